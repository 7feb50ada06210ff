/*
 * Asserts that the row index is in range, then returns a pointer into the image's own pixel
 * memory.
 */
#include "platform/gui/Bitmap.h"

#include "foundation/Assert.h"

#include <QImage>

namespace tl::platform {

std::uint8_t* BitmapScanLine(QImage& bitmap, int row)
{
    TL_ASSERT(0 <= row && row < bitmap.height(), "Scan line out of range");
    return bitmap.scanLine(row);
}

const std::uint8_t* BitmapScanLine(const QImage& bitmap, int row)
{
    TL_ASSERT(0 <= row && row < bitmap.height(), "Scan line out of range");
    // Unlike scanLine, constScanLine never detaches, so reading shared pixels copies nothing.
    return bitmap.constScanLine(row);
}

} // namespace tl::platform
