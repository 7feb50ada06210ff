/*
 * Checks that BitmapScanLine gives direct access to the bytes of one picture row. Writing through
 * it changes the picture it was asked for but not a copy sharing its pixels, and a row number
 * outside the picture throws EAssertionFailed.
 */
#include "platform/gui/Bitmap.h"

#include "foundation/Assert.h"

#include <gtest/gtest.h>

#include <QImage>

using tl::foundation::EAssertionFailed;
using tl::platform::BitmapScanLine;

TEST(BitmapScanLineTest, RowsArePaddedAndWritesStayInTheirPicture)
{
    QImage bitmap(3, 4, QImage::Format_RGB888); // 9 bytes of pixels per row, padded to 12
    bitmap.fill(Qt::black);
    // QImage copies share one pixel buffer until one of them is written, so this copy shows
    // whether taking a writable row separates the two first.
    const QImage sharing = bitmap;

    std::uint8_t* row2 = BitmapScanLine(bitmap, 2);
    EXPECT_EQ(BitmapScanLine(bitmap, 3) - row2, 12);
    row2[3] = 255; // pixel 1 of row 2, bytes in red, green, blue order
    row2[4] = 128;
    row2[5] = 1;
    EXPECT_EQ(bitmap.pixel(1, 2), qRgb(255, 128, 1));
    EXPECT_EQ(bitmap.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(sharing.pixel(1, 2), qRgb(0, 0, 0));
    EXPECT_EQ(BitmapScanLine(sharing, 2)[3], 0);
}

TEST(BitmapScanLineTest, RowOutsideThePictureFailsTheAssertion)
{
    QImage bitmap(2, 2, QImage::Format_RGB32);
    const QImage& view = bitmap;
    EXPECT_THROW((void)BitmapScanLine(bitmap, 2), EAssertionFailed);
    EXPECT_THROW((void)BitmapScanLine(bitmap, -1), EAssertionFailed);
    EXPECT_THROW((void)BitmapScanLine(view, 2), EAssertionFailed);
    // A null image has no rows, so even row 0 is out of range.
    EXPECT_THROW((void)BitmapScanLine(QImage(), 0), EAssertionFailed);
}
