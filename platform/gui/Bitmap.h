#pragma once
// Row access to pictures. QImage stands in for the toolkit's bitmap: its rows are stored top to
// bottom and padded to 4 bytes, as the pixel converters expect.
#include <cstdint>

class QImage;

namespace tl::platform {

/// The address of a row's pixels; the row must lie within the picture. Writing through the
/// non-const form first gives the picture its own pixels, so images sharing them are unchanged.
[[nodiscard]] std::uint8_t* BitmapScanLine(QImage& bitmap, int row);
[[nodiscard]] const std::uint8_t* BitmapScanLine(const QImage& bitmap, int row);

} // namespace tl::platform
