// Textures against the recording table: the format names, the memory estimate, which changes tell the
// owner about texture mapping, an image uploaded once and again only after a change, parameters sent
// without a new upload, and a texture that fails its upload showing the error image.
#include "render/Texture.h"
#include "tests/render/RecordingPass.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

using namespace tl::render;

namespace {

using tl::testsupport::PrintTo;

struct TFormatCase
{
    const char* Name;
    // What is assigned and what is read back are kept apart, since they differ for some formats.
    TGLTextureFormat Set, Read;
    TGLInternalFormat Stored;
};

class TTextureFormatNameTest : public ::testing::TestWithParam<TFormatCase>
{
};

TEST_P(TTextureFormatNameTest, ReadsBackAsMapped)
{
    TGLTexture texture(nullptr);
    texture.SetTextureFormat(GetParam().Set);
    EXPECT_EQ(texture.TextureFormat(), GetParam().Read);
    EXPECT_EQ(texture.TextureFormatEx(), GetParam().Stored);
}

// tfRGBA reads back as tfDefault because both stand for RGBA8. RGB and the normal map are both
// stored as RGB8, so the stored format alone cannot tell them apart and the name has to be
// remembered. Assigning tfExtended is ignored, which leaves a new texture at its default.
INSTANTIATE_TEST_SUITE_P(
    Formats, TTextureFormatNameTest,
    ::testing::Values(TFormatCase{"RGBAIsTheDefault", TGLTextureFormat::tfRGBA, TGLTextureFormat::tfDefault,
                                  TGLInternalFormat::tfRGBA8},
                      TFormatCase{"RGB", TGLTextureFormat::tfRGB, TGLTextureFormat::tfRGB,
                                  TGLInternalFormat::tfRGB8},
                      TFormatCase{"NormalMapKeepsItsName", TGLTextureFormat::tfNormalMap,
                                  TGLTextureFormat::tfNormalMap, TGLInternalFormat::tfRGB8},
                      TFormatCase{"ExtendedChangesNothing", TGLTextureFormat::tfExtended,
                                  TGLTextureFormat::tfDefault, TGLInternalFormat::tfRGBA8},
                      TFormatCase{"Float16", TGLTextureFormat::tfRGBAFloat16, TGLTextureFormat::tfRGBAFloat16,
                                  TGLInternalFormat::tfRGBA_FLOAT16}));

struct TMemoryCase
{
    const char* Name;
    bool Mipmaps, Cube;
    std::int64_t Bytes;
};

class TTextureMemoryTest : public ::testing::TestWithParam<TMemoryCase>
{
};

TEST_P(TTextureMemoryTest, EstimateCountsLevelsAndFaces)
{
    TGLTexture texture(nullptr);
    texture.SetImageClassName("TGLBlankImage");
    static_cast<TGLBlankImage&>(texture.Image()).SetCubeMap(GetParam().Cube);
    // The filter decides whether levels are counted: only one that uses mipmaps adds the smaller
    // ones.
    texture.SetMinFilter(GetParam().Mipmaps ? TGLMinFilter::miLinearMipmapLinear : TGLMinFilter::miLinear);
    EXPECT_EQ(texture.TextureImageRequiredMemory(), GetParam().Bytes);
}

// The blank image starts at 256 x 256 with 4 bytes per texel, which gives 262144. With mipmaps the
// levels from 256 down to 1 hold 65536 + 16384 + ... + 4 + 1 = 87381 texels, or 349524 bytes. A
// cube map counts six times as much.
INSTANTIATE_TEST_SUITE_P(Sizes, TTextureMemoryTest,
                         ::testing::Values(TMemoryCase{"Plain", false, false, 262144},
                                           TMemoryCase{"Mipmapped", true, false, 349524},
                                           TMemoryCase{"CubePlain", false, true, 6 * 262144},
                                           TMemoryCase{"CubeMipmapped", true, true, 6 * 349524}));

// An owner that can take both kinds of notice. They are counted apart, so a test can tell which of
// the two a change sent.
class TNoticeCounter : public tl::foundation::TGLUpdateAbleObject, public IGLTextureNotifyAble
{
public:
    TNoticeCounter() : TGLUpdateAbleObject(nullptr) {}
    void NotifyChange(tl::foundation::TObject*) override { ++Changes; }
    void NotifyTexMapChange(tl::foundation::TObject*) override { ++TexMapChanges; }
    int Changes = 0, TexMapChanges = 0;
};

TEST(TGLTextureNoticeTest, MappingModeChangesTellTheOwner)
{
    TNoticeCounter owner;
    TGLTexture texture(&owner);
    // Moving between tmmUser and a generated mode is a texture mapping change, while a move from
    // one generated mode to another is not.
    texture.SetMappingMode(TGLTextureMappingMode::tmmObjectLinear);
    EXPECT_EQ(owner.TexMapChanges, 1);
    texture.SetMappingMode(TGLTextureMappingMode::tmmSphere);
    EXPECT_EQ(owner.TexMapChanges, 1);
    EXPECT_EQ(owner.Changes, 1) << "between generated modes an ordinary change";
    texture.SetMappingMode(TGLTextureMappingMode::tmmUser);
    EXPECT_EQ(owner.TexMapChanges, 2);
    // Switching the texture on affects mapping as well, so it raises the same notice.
    texture.SetDisabled(false);
    EXPECT_EQ(owner.TexMapChanges, 3);
}

// A texture with a small blank image, switched on and ready to apply. Changes made in the
// constructor come before the first Apply, so they cost no upload of their own.
class TTextureUploadTest : public tl::testsupport::TRecordingPass
{
protected:
    TTextureUploadTest()
    {
        Texture.SetImageClassName("TGLBlankImage");
        auto& image = static_cast<TGLBlankImage&>(Texture.Image());
        image.SetWidth(4);
        image.SetHeight(4);
        Texture.SetDisabled(false);
    }
    // Counts since the last Clear, so a test that clears the recording starts again from 0.
    std::size_t Uploads() const { return Recording.CallsOf("TexImage2D").size(); }
    TGLTexture Texture{nullptr};
};

TEST_F(TTextureUploadTest, ImageIsUploadedOnceAndAgainOnlyAfterAChange)
{
    Texture.Apply(Rci);
    Texture.UnApply(Rci);
    EXPECT_EQ(Uploads(), 1u);
    EXPECT_EQ(Texture.TexWidth(), 4);
    // Applying again with nothing changed must reuse what was uploaded, so the count stays at 1.
    for (int frame = 0; frame < 3; ++frame) {
        Texture.Apply(Rci);
        Texture.UnApply(Rci);
    }
    EXPECT_EQ(Uploads(), 1u);
    // Brightness alters the pixels that are sent, so the image has to go up again.
    Texture.SetImageBrightness(0.5f);
    Texture.Apply(Rci);
    EXPECT_EQ(Uploads(), 2u);
    Recording.Clear();
    // Compression is treated as a parameter here: the next Apply sends parameters and leaves the
    // image alone.
    Texture.SetCompression(TGLInternalCompression::tcNone);
    Texture.Apply(Rci);
    EXPECT_EQ(Uploads(), 0u) << "parameters only";
    EXPECT_FALSE(Recording.CallsOf("TexParameteri").empty());
}

TEST_F(TTextureUploadTest, RectangleTextureDropsMipmapFiltering)
{
    // The float format moves the blank image to the rectangle target, which has no mipmaps in
    // OpenGL. The mipmap filter asked for next must therefore be replaced by a plain one when the
    // parameters are sent.
    Texture.SetTextureFormatEx(TGLInternalFormat::tfFLOAT_RGBA16);
    Texture.SetMinFilter(TGLMinFilter::miLinearMipmapLinear);
    Texture.Apply(Rci);
    const auto params = Recording.CallsOf("TexParameteri");
    // Calls are recorded as text with their enums in decimal, so the whole string has to match;
    // where it stands among the other parameters does not matter.
    EXPECT_NE(std::find(params.begin(), params.end(), "TexParameteri(34037, 10241, 9729)"), params.end())
        << ::testing::PrintToString(Recording.Calls());
}

TEST_F(TTextureUploadTest, FailedUploadShowsTheErrorImage)
{
    // Errors beyond what the clearing before the upload drains stand for the upload's own error.
    for (int i = 0; i < 8; ++i)
        Recording.FErrors.push_back(GL_OUT_OF_MEMORY);
    Texture.Apply(Rci);
    // The class name is the same as before the failure, so it cannot show the switch alone; the
    // changed filter and the upload size below do.
    EXPECT_EQ(Texture.ImageClassName(), "TGLBlankImage");
    EXPECT_EQ(Texture.MinFilter(), TGLMinFilter::miNearest);
    // Drops the failed attempt from the recording, so the single upload found below belongs to the
    // second Apply.
    Recording.Clear();
    Texture.Apply(Rci);
    const auto uploads = Recording.CallsOf("TexImage2D");
    ASSERT_EQ(uploads.size(), 1u);
    // The test's own image is 4 x 4, so 64 by 64 can only be the error image. The commas on both
    // sides keep the match to whole arguments.
    EXPECT_NE(uploads[0].find(", 64, 64, "), std::string::npos) << uploads[0];
}

} // namespace
