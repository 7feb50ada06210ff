// Texture image sources: the blank image's target and size rules, its descriptor file, link files of
// picture-file images, a missing picture reported once per name, cube-map files, and the registries.
#include "render/TextureImage.h"
#include "render/Texture.h"
#include "tests/support/CaseNames.h"

#include "foundation/Assert.h"
#include "foundation/GLUtils.h"
#include "foundation/GuiServices.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

using namespace tl::render;
namespace fs = std::filesystem;

namespace {

using tl::testsupport::PrintTo;

// Binary mode keeps line ends and zero bytes as they are on disk, which the exact comparisons
// need. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TTempFolder
{
public:
    // Only builds the path and creates nothing, so a test can also use it to name a file that must
    // be missing.
    [[nodiscard]] std::string File(const std::string& name) const { return (FFolder / name).string(); }

private:
    tl::testsupport::TTestFolder FFolder{"tl-texture-image"};
};

struct TTargetCase
{
    const char* Name;
    // Shapes a fresh image. It is run on two of them, one standing alone and one owned by a
    // texture, so it must not depend on anything outside its argument.
    std::function<void(TGLBlankImage&)> Set;
    TGLTextureTarget Target;
};

class TBlankTargetTest : public ::testing::TestWithParam<TTargetCase>
{
};

TEST_P(TBlankTargetTest, TargetFollowsTheShape)
{
    TGLBlankImage image(nullptr);
    GetParam().Set(image);
    EXPECT_EQ(image.NativeTextureTarget(), GetParam().Target);
    TGLTexture floatTexture(nullptr);
    // The cast below is unchecked, so the image must have been made as this class first.
    floatTexture.SetImageClassName("TGLBlankImage");
    auto& owned = static_cast<TGLBlankImage&>(floatTexture.Image());
    GetParam().Set(owned);
    // Set after the shape, on the texture and not on the image: the target then becomes a
    // rectangle for each of the shapes, so an owned image has to take its owner's format into
    // account when asked.
    floatTexture.SetTextureFormatEx(TGLInternalFormat::tfFLOAT_RGBA16);
    EXPECT_EQ(owned.NativeTextureTarget(), TGLTextureTarget::ttTextureRect);
}

// The cases fix which property wins. Height 1 turns the default 2D target into 1D, and a depth of
// 2 outranks the cube flag and gives 3D. With the array flag, depth 1 gives a 1D array and depth 4
// a 2D array, while array and cube together give a cube array.
INSTANTIATE_TEST_SUITE_P(Shapes, TBlankTargetTest,
                         ::testing::Values(TTargetCase{"Default", [](TGLBlankImage&) {},
                                                       TGLTextureTarget::ttTexture2D},
                                           TTargetCase{"OneRow", [](TGLBlankImage& i) { i.SetHeight(1); },
                                                       TGLTextureTarget::ttTexture1D},
                                           TTargetCase{"Cube", [](TGLBlankImage& i) { i.SetCubeMap(true); },
                                                       TGLTextureTarget::ttTextureCube},
                                           TTargetCase{"CubeWithDepth",
                                                       [](TGLBlankImage& i) {
                                                           i.SetCubeMap(true);
                                                           i.SetDepth(2);
                                                       },
                                                       TGLTextureTarget::ttTexture3D},
                                           TTargetCase{"ArrayDepth1",
                                                       [](TGLBlankImage& i) {
                                                           i.SetTextureArray(true);
                                                           i.SetDepth(1);
                                                       },
                                                       TGLTextureTarget::ttTexture1DArray},
                                           TTargetCase{"ArrayDepth4",
                                                       [](TGLBlankImage& i) {
                                                           i.SetTextureArray(true);
                                                           i.SetDepth(4);
                                                       },
                                                       TGLTextureTarget::ttTexture2DArray},
                                           TTargetCase{"CubeArray",
                                                       [](TGLBlankImage& i) {
                                                           i.SetTextureArray(true);
                                                           i.SetCubeMap(true);
                                                       },
                                                       TGLTextureTarget::ttTextureCubeArray}));

TEST(TGLBlankImageTest, SettersKeepSizesUsable)
{
    TGLBlankImage image(nullptr);
    EXPECT_EQ(image.Width(), 256);
    EXPECT_EQ(image.ColorFormat(), std::uint32_t(GL_RGBA));
    // Width and height are held at 1 or more, depth at 0 or more, since a depth of 0 stands for a
    // flat image.
    image.SetWidth(0);
    EXPECT_EQ(image.Width(), 1);
    image.SetHeight(-5);
    EXPECT_EQ(image.Height(), 1);
    image.SetDepth(-1);
    EXPECT_EQ(image.Depth(), 0);
}

TEST(TGLBlankImageTest, DescriptorFileRoundTrip)
{
    TTempFolder folder;
    TGLBlankImage image(nullptr);
    image.SetWidth(64);
    image.SetHeight(64);
    const std::string file = folder.File("blank.txt");
    image.SaveToFile(file);
    // Compared byte for byte: lines end in CR LF and the last one has no line end.
    EXPECT_EQ(ReadFile(file), "[BlankImage]\r\nWidth=64\r\nHeight=64\r\nDepth=0");

    struct TLoadCase
    {
        const char* Text;
        int Width, Height, Depth;
    };
    // Reading accepts a bare LF as well as CR LF, and goes through the same limits as the setters:
    // 0 and -3 both become 1, a depth of -2 becomes 0.
    const TLoadCase cases[] = {
        {"[BlankImage]\r\nWidth=8\r\nHeight=4", 8, 4, 0},        // no Depth line: a flat image
        {"[BlankImage]\nWidth=0\nHeight=-3\nDepth=-2", 1, 1, 0}, // the setters' limits hold
        {"[BlankImage]\r\nWidth=16\r\nHeight=2\r\nDepth=3", 16, 2, 3},
    };
    for (const TLoadCase& c : cases) {
        tl::foundation::SaveByteStringToFile(file, c.Text);
        // A new image for each case, so a value missing from the file cannot be filled by the case
        // before.
        TGLBlankImage loaded(nullptr);
        loaded.LoadFromFile(file);
        EXPECT_EQ(loaded.Width(), c.Width) << c.Text;
        EXPECT_EQ(loaded.Height(), c.Height) << c.Text;
        EXPECT_EQ(loaded.Depth(), c.Depth) << c.Text;
    }
    // Width is required and must be a number, unlike Depth, which may be left out. The file has to
    // be judged before anything is assigned: the second text has a good Height, yet the image must
    // stay as it was.
    for (const char* bad : {"[BlankImage]\r\nWidth=abc\r\nHeight=4", "[BlankImage]\r\nHeight=4"}) {
        tl::foundation::SaveByteStringToFile(file, bad);
        TGLBlankImage loaded(nullptr);
        EXPECT_THROW(loaded.LoadFromFile(file), ETexture) << bad;
        EXPECT_EQ(loaded.Width(), 256) << "nothing changes";
    }
    // A missing file is told apart from a badly written one: it raises an assertion, not ETexture.
    EXPECT_THROW(TGLBlankImage(nullptr).LoadFromFile(folder.File("missing.txt")),
                 tl::foundation::EAssertionFailed);
}

struct TToBitmapCase
{
    const char* Name;
    bool VerticalReverse;
    // Entry y is the store row expected in row y of the picture; {2, 1, 0} means that the store's
    // last row comes out on top.
    std::array<int, 3> ImageRowOfPictureRow; ///< from the picture's top row down
};

class TAssignToBitmapTest : public ::testing::TestWithParam<TToBitmapCase>
{
};

TEST_P(TAssignToBitmapTest, PixelsLandInRowOrderWithTheirColours)
{
    // Every pixel of the 2 x 3 store differs in each channel, alpha included.
    const auto rgba = [](int x, int row) {
        // Column and row both enter the value, so a swapped row, column or channel shows up.
        // Column 1 of row 2, for example, is 10 + 40 + 2 = 52, then 102, 170 and 170.
        return std::array<std::uint8_t, 4>{std::uint8_t(10 + 40 * x + row), std::uint8_t(100 + row),
                                           std::uint8_t(200 - 30 * x), std::uint8_t(50 + 60 * row)};
    };
    TGLBlankImage source(nullptr);
    source.SetWidth(2);
    source.SetHeight(3);
    TGLImage& store = *source.GetBitmap32();
    store.SetBlank(false);
    store.SetVerticalReverseOnAssignFromBitmap(GetParam().VerticalReverse);
    // The store is filled by hand, four bytes to a pixel in the order red, green, blue, alpha, so
    // column x begins 4 * x bytes into its row.
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 2; ++x)
            std::memcpy(store.GetScanLine(row) + 4 * x, rgba(x, row).data(), 4);

    QImage picture(5, 5, QImage::Format_RGB16); // whatever it held is replaced
    source.AssignToBitmap(picture);
    // The picture must take over the store's size. It stops the test here, as the loop below would
    // otherwise read pixels that are not there.
    ASSERT_EQ(picture.size(), QSize(2, 3));
    // The picture began in a format without alpha, so its format has to change along with its
    // size.
    EXPECT_TRUE(picture.hasAlphaChannel());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
            const auto c = rgba(x, GetParam().ImageRowOfPictureRow[std::size_t(y)]);
            EXPECT_EQ(picture.pixel(x, y), qRgba(c[0], c[1], c[2], c[3])) << "x " << x << ", y " << y;
        }
}

// Without the flag, store row 0 is the bottom of the picture; with it, store and picture run in
// the same direction.
INSTANTIATE_TEST_SUITE_P(RowOrder, TAssignToBitmapTest,
                         ::testing::Values(TToBitmapCase{"BottomRowFirst", false, {2, 1, 0}},
                                           TToBitmapCase{"VerticalReverse", true, {0, 1, 2}}));

TEST(TGLPicFileImageTest, LinkFileNamesThePicture)
{
    TTempFolder folder;
    const std::string link = folder.File("link.pic");
    tl::foundation::SaveByteStringToFile(link, "  pictures/wall.bmp ");
    TGLPicFileImage image(nullptr);
    image.LoadFromFile(link);
    EXPECT_EQ(image.PictureFileName(), "  pictures/wall.bmp ") << "kept as written";
    // Long enough and with a zero at index 10, so it cannot pass for a line of text holding a
    // path.
    std::string binary(300, 'x');
    binary[10] = '\0';
    tl::foundation::SaveByteStringToFile(link, binary);
    image.LoadFromFile(link);
    EXPECT_EQ(image.PictureFileName(), link) << "a file with a zero byte is the picture itself";
}

// Stands in for the GUI so that no box opens and the messages can be counted. Only
// ShowOkMessageBox records; the other members give fixed answers or do nothing.
class TMessageRecorder : public tl::foundation::TGuiServices
{
public:
    tl::foundation::TScreenDeviceCaps ReadScreenDeviceCaps() override { return {96, 96, 32, -1}; }
    void ShowOkMessageBox(const std::string& text, const std::string& caption) override
    {
        Messages.push_back(caption + ": " + text);
    }
    void ShowInformationBox(const std::string&) override {}
    bool AskYesNoQuestion(const std::string&) override { return false; }
    std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
    {
        return {};
    }
    bool KeyIsPressed(int) override { return false; }
    std::vector<std::string> Messages;
};

TEST(TGLPicFileImageTest, MissingPictureIsReportedOncePerNameAndReadAgainLater)
{
    TTempFolder folder;
    TMessageRecorder messages;
    // The services keep a pointer to this local, so it is taken out again at the end of the test,
    // before the recorder is destroyed.
    tl::foundation::SetGuiServices(&messages);
    TGLPicFileImage image(nullptr);
    image.SetPictureFileName(folder.File("absent.bmp"));
    const fs::path workingDir = fs::current_path();
    // Each round asks for the picture and lets it go again, so the missing file is met more than
    // once while the message may appear only the first time.
    for (int frame = 0; frame < 3; ++frame) {
        TGLImage* store = image.GetBitmap32();
        EXPECT_EQ(store->Width(), 64) << "the error image";
        image.ReleaseBitmap32();
    }
    EXPECT_EQ(fs::current_path(), workingDir) << "reading a texture leaves the working folder alone";
    // Stops here if the list is empty, as the next line reads its first entry.
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_TRUE(messages.Messages[0].starts_with("Error!: Could not open file: ")) << messages.Messages[0];

    // Once the file exists it is read at the next use, also after the store was released.
    QImage picture(8, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(folder.File("absent.bmp"))));
    image.Invalidate();
    // Width 8 is the real picture; the error image would give 64.
    EXPECT_EQ(image.GetBitmap32()->Width(), 8);
    image.ReleaseBitmap32();
    EXPECT_EQ(image.GetBitmap32()->Width(), 8);
    // This file is missing too, so a second message is due: the warning is held back per name, not
    // for the life of the image.
    image.SetPictureFileName(folder.File("other.bmp"));
    (void)image.GetBitmap32();
    EXPECT_EQ(messages.Messages.size(), 2u) << "a new name re-arms the warning";
    tl::foundation::SetGuiServices(nullptr);
}

TEST(TGLCubeMapImageTest, FileRoundTripAndMismatchedFaces)
{
    TTempFolder folder;
    TGLCubeMapImage cube(nullptr);
    for (int face = 0; face < 6; ++face) {
        QImage picture(4, 4, QImage::Format_ARGB32);
        // Red marks the face, from 0 to 200 in steps of 40, so faces saved or loaded in the wrong
        // order are noticed. The values must come back exactly, which needs a lossless format in
        // the file.
        picture.fill(QColor(40 * face, 10, 200));
        cube.SetPicture(TGLCubeMapTarget(face), picture);
    }
    const std::string file = folder.File("cube.cub");
    cube.SaveToFile(file);
    TGLCubeMapImage loaded(nullptr);
    loaded.LoadFromFile(file);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(loaded.GetPicture(TGLCubeMapTarget(face)).pixelColor(1, 1).red(), 40 * face);
    TGLImage* store = loaded.GetBitmap32();
    EXPECT_TRUE(store->CubeMap());
    EXPECT_EQ(store->Width(), 4);

    // Only one face is replaced, so five of 4 x 4 meet one of 8 x 8. The mismatch shows when the
    // store is built, not when the picture is set.
    QImage larger(8, 8, QImage::Format_ARGB32);
    larger.fill(Qt::green);
    loaded.SetPicture(TGLCubeMapTarget::cmtNZ, larger);
    EXPECT_FALSE(loaded.GetBitmap32()->CubeMap()) << "a face that does not fit gives the error image";

    std::string bytes = ReadFile(file);
    // A changed first byte is refused by an assertion, before any face is read.
    bytes[0] = 2;
    tl::foundation::SaveByteStringToFile(file, bytes);
    EXPECT_THROW(loaded.LoadFromFile(file), tl::foundation::EAssertionFailed);
    // Puts back the first two bytes, as the first was changed above, and keeps just 40 of those
    // that follow. The explicit length 2 is needed because the literal starts with a zero byte and
    // would otherwise give an empty string.
    tl::foundation::SaveByteStringToFile(file, std::string("\x00\x01", 2) + bytes.substr(2, 40));
    EXPECT_THROW(loaded.LoadFromFile(file), ETexture) << "a truncated face";
}

TEST(TTextureImageRegistryTest, ClassesAndPictureFormats)
{
    // Class names must match in case. Picture extensions need not, and may carry a leading dot. An
    // unknown extension gives an empty string.
    EXPECT_NE(TextureImageClassByName("TGLBlankImage"), nullptr);
    EXPECT_EQ(TextureImageClassByName("tglblankimage"), nullptr);
    for (const char* ext : {"bmp", ".BMP", "Bmp"})
        EXPECT_EQ(LookUpGraphicClass(ext), "bmp") << ext;
    EXPECT_EQ(LookUpGraphicClass(".nope"), "");
}

} // namespace
