// The material library: names and their hash, texture matrices, texture paths, freeing unused
// materials, look-ups by name, and the archive: round trips, hand-made archives of every version the
// library reads, and damaged archives refused with the library unchanged.
#include "render/MaterialLibrary.h"
#include "render/TextureImage.h"
#include "tests/render/RecordingPass.h"
#include "tests/support/CaseNames.h"

#include "foundation/Classes.h"
#include "foundation/PersistentClasses.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

using namespace tl::render;
using namespace tl::foundation;

namespace {

using tl::testsupport::PrintTo;

TEST(TGLMaterialLibraryTest, NamesAreMadeUnique)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& a = library.Materials().Add();
    TGLLibMaterial& b = library.Materials().Add();
    TGLLibMaterial& c = library.Materials().Add();
    EXPECT_EQ(a.Name(), "LibMaterial");
    EXPECT_EQ(b.Name(), "LibMaterial1");
    EXPECT_EQ(c.Name(), "LibMaterial2");
    // The plain name and the suffixes 1 and 2 are all in use, 2 by this very material, so the next
    // free one is 3. A material's own old name counts as taken while its new one is chosen.
    c.SetName("LibMaterial");
    EXPECT_EQ(c.Name(), "LibMaterial3");
    // A pinned value: any change to the hash function shows up here.
    EXPECT_EQ(NameHashOf("abc"), 707);
    EXPECT_EQ(library.LibMaterialByName("LibMaterial3"), &c);
    // The look-up is case-sensitive, so the lower-case spelling finds nothing.
    EXPECT_EQ(library.LibMaterialByName("libmaterial3"), nullptr);
}

TEST(TGLMaterialLibraryTest, TextureMatrixFollowsOffsetScaleAndRotation)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& m = library.Materials().Add();
    EXPECT_TRUE(m.TextureMatrixIsIdentity());
    m.SetTextureOffset({0.5f, 0, 0, 0});
    EXPECT_FALSE(m.TextureMatrixIsIdentity());
    // The translation sits in the W row of the matrix, so an x offset of 0.5 appears as W.X.
    EXPECT_FLOAT_EQ(m.TextureMatrix().W.X, 0.5f);
    // Setting the offset back to zero must make the matrix the identity again: the answer depends
    // on the present values, not on whether a setter has been called.
    m.SetTextureOffset({0, 0, 0, 0});
    EXPECT_TRUE(m.TextureMatrixIsIdentity());
    m.SetTextureRotate(90);
    EXPECT_FALSE(m.TextureMatrixIsIdentity());
    // At 90 degrees the X row is (cos, sin) = (0, 1). The comparison allows 1e-6 because the
    // cosine of a rounded angle need not come out as exactly zero.
    EXPECT_NEAR(m.TextureMatrix().X.Y, 1.0f, 1e-6f) << "x turns into y";
    EXPECT_NEAR(m.TextureMatrix().X.X, 0.0f, 1e-6f);
}

TEST(TGLMaterialLibraryTest, TexturePathsFindTextureFiles)
{
    const tl::testsupport::TTestFolder ownFolder("tl-texture-paths");
    const std::filesystem::path& root = ownFolder.Path();
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b");
    {
        // The file exists only in the second folder, so the search has to go on past the first.
        // The temporary stream closes at the end of the statement, which puts the file on disk
        // before the first look-up.
        std::ofstream((root / "b" / "wall.bmp").string()) << "x";
    }
    TGLMaterialLibrary library;
    // The list carries leading and trailing blanks, blanks around the separators and an empty
    // entry between two semicolons. Entries must come out trimmed, the empty one dropped, and each
    // ending in a slash.
    library.SetTexturePaths("  " + (root / "a").string() + " ;; " + (root / "b").string() + " ");
    ASSERT_EQ(library.TexturePathList(),
              (std::vector<std::string>{(root / "a").string() + "/", (root / "b").string() + "/"}));
    TGLLibMaterial& m = library.Materials().Add();
    // The hook edits the name in place, so the lambda takes its own copy and returns what the hook
    // made of it.
    auto resolve = [&](std::string name) {
        const TTextureNeededEvent& hook = m.Material().Texture().OnTextureNeeded();
        hook(library, name);
        return name;
    };
    EXPECT_EQ(resolve("wall.bmp"), (root / "b" / "wall.bmp").string());
    // A name that starts with a backslash or carries a drive letter is left as it is, although
    // wall.bmp itself could be found. The last case shows that a name found in no folder is left
    // unchanged as well.
    EXPECT_EQ(resolve("\\wall.bmp"), "\\wall.bmp");
    EXPECT_EQ(resolve("c:wall.bmp"), "c:wall.bmp");
    EXPECT_EQ(resolve("none.bmp"), "none.bmp");
}

class TLibraryPassTest : public tl::testsupport::TRecordingPass
{
};

TEST_F(TLibraryPassTest, UnusedMaterialsAreFreedInAsManyWalksAsNeeded)
{
    // The used material is held only by its user, so it becomes unused once the user is gone.
    // Whichever direction the list is walked in, one of the two orders meets the used one first
    // and needs a second walk.
    for (const bool usedOneFirst : {true, false}) {
        TGLMaterialLibrary library;
        TGLLibMaterial* first = &library.Materials().Add();
        TGLLibMaterial* second = &library.Materials().Add();
        // The used one is named by the other's second texture, resolved at its first apply.
        TGLLibMaterial& used = usedOneFirst ? *first : *second;
        TGLLibMaterial& user = usedOneFirst ? *second : *first;
        used.Material().Texture().SetDisabled(false);
        user.SetTexture2Name(used.Name());
        user.Apply(Rci);
        (void)user.UnApply(Rci);
        // Checks the premise: without a resolved second texture both materials would be unused
        // from the start and a single walk would be enough.
        ASSERT_EQ(user.SecondTextureMaterial(), &used);
        // Declared after the library, so it is destroyed first and its link is gone before the
        // library is. Its link is what makes one material survive the clean-up.
        TGLMaterial keeper(nullptr);
        TGLLibMaterial& kept = library.Materials().Add();
        keeper.QuickAssignMaterial(&library, &kept);
        library.Materials().DeleteUnusedMaterials();
        EXPECT_EQ(library.SetNamesToTStrings(), (std::vector<std::string>{kept.Name()}));
    }
}

TEST(TGLMaterialLibraryTest, SecondTextureChainThatComesBackEnds)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& a = library.Materials().Add();
    TGLLibMaterial& b = library.Materials().Add();
    // The two name each other as second texture, so a walk that follows the names comes back to
    // where it began. The test succeeds by returning from both calls below.
    a.SetTexture2Name(b.Name());
    b.SetTexture2Name(a.Name());
    a.DestroyHandles();
    library.DestroyHandles();
    SUCCEED() << "each library material of the chain once";
}

TEST(TGLMaterialLibraryTest, LookUpsByName)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& m = library.Materials().Add();
    EXPECT_EQ(library.TextureByName(m.Name()), &m.Material().Texture());
    // An empty name means no texture and gives null, whereas a name that is not in the library
    // throws.
    EXPECT_EQ(library.TextureByName(""), nullptr);
    try {
        (void)library.TextureByName("Nope");
        // Reached only when the look-up did not throw.
        ADD_FAILURE();
    } catch (const ETexture& e) {
        EXPECT_STREQ(e.what(), "Error: Material \"Nope\" not found in current Material Library!");
    }
    EXPECT_EQ(library.GetNameOfTexture(&m.Material().Texture()), m.Name());
    // Null is accepted here and gives an empty name.
    EXPECT_EQ(library.GetNameOfLibMaterial(nullptr), "");
}

class TApplyByNameTest : public tl::testsupport::TRecordingPass
{
};

TEST_F(TApplyByNameTest, UnknownNameAppliesNothing)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& m = library.Materials().Add();
    // Blending serves as the marker: the pass shows stBlend only if this material was really
    // applied.
    m.Material().SetBlendingMode(TBlendingMode::bmTransparency);
    EXPECT_FALSE(library.ApplyMaterial("Nope", Rci));
    EXPECT_FALSE(Context.GLStates().IsEnabled(TGLState::stBlend));
    // After a failed apply there is no material to undo, so the answer is false. The same answer
    // at the end of the test, after a successful apply, means that no further pass is wanted.
    EXPECT_FALSE(library.UnApplyMaterial(Rci));
    EXPECT_TRUE(library.ApplyMaterial(m.Name(), Rci));
    EXPECT_TRUE(Context.GLStates().IsEnabled(TGLState::stBlend));
    EXPECT_FALSE(library.UnApplyMaterial(Rci));
}

// ---- Archives ------------------------------------------------------------------------------------

QImage TestPicture()
{
    // Red grows with x and green with y, so no two pixels are alike and a flipped or shifted
    // picture is noticed: pixel (3, 1) is (90, 150, 131). Alpha is 255 throughout, so a bitmap
    // that drops alpha loses nothing.
    QImage picture(4, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, qRgba(30 * x, 100 + 50 * y, 0x80 + x, 255));
    return picture;
}

std::string Save(TGLMaterialLibrary& library)
{
    TMemoryStream stream;
    library.SaveToStream(stream);
    return stream.DataString();
}

// Whatever the library throws on bad bytes passes through to the caller, which the tests of
// damaged archives depend on.
void Load(TGLMaterialLibrary& library, const std::string& bytes)
{
    TMemoryStream stream(bytes);
    library.LoadFromStream(stream);
}

// The values are kept away from the defaults, such as a shininess of 17 where a new material has
// 0, so that a field lost on the way comes back visibly different.
void FillLibrary(TGLMaterialLibrary& library)
{
    TGLLibMaterial& plain = library.Materials().Add();
    plain.SetName("Plain");
    TGLMaterial& m = plain.Material();
    m.FrontProperties().SetDiffuse({0.1f, 0.2f, 0.3f, 0.4f});
    m.FrontProperties().SetAmbient({0.5f, 0.6f, 0.7f, 1});
    m.FrontProperties().SetShininess(17);
    // The back face gets other values than the front (shininess 99 against 17), which would expose
    // the two faces being swapped in the archive.
    m.BackProperties().SetSpecular({0.9f, 0.8f, 0.7f, 1});
    m.BackProperties().SetShininess(99);
    m.SetPolygonMode(TPolygonMode::pmLines);
    m.SetBlendingMode(TBlendingMode::bmCustom);
    m.BlendingParams().SetUseAlphaFunc(true);
    m.BlendingParams().SetAlphaFuncRef(0.25f);
    m.BlendingParams().SetBlendFuncDFactor(TBlendFunction::bfOne);
    m.SetFaceCulling(TFaceCulling::fcNoCull);
    m.SetMaterialOptions({TMaterialOption::moNoLighting});
    plain.SetTextureOffset({0.5f, 0.25f, 0, 0});
    plain.SetTextureScale({2, 3, 1, 0});
    plain.SetTextureRotate(30);
    // This names a material that is added only afterwards, so on loading the name is read before
    // the material it refers to exists.
    plain.SetTexture2Name("Pictured");
    TGLLibMaterial& pictured = library.AddTextureMaterial("Pictured", TestPicture());
    pictured.Material().Texture().SetTextureWrap(TGLTextureWrap::twNone);
    pictured.Material().Texture().SetImageGamma(1.5f);
    // The extra texture has its own picture, index and offset, which makes the archive cover the
    // nested items as well as the main texture.
    TGLTextureExItem& extra = pictured.Material().TextureEx().Add();
    extra.Texture().AssignPicture(TestPicture());
    extra.Texture().SetEnabled(true);
    extra.SetTextureIndex(2);
    extra.SetTextureOffset({0.5f, 0, 0, 0});
}

TEST(TGLMaterialLibraryArchiveTest, RoundTripKeepsEveryArchivedField)
{
    TGLMaterialLibrary library;
    FillLibrary(library);
    const std::string bytes = Save(library);
    TGLMaterialLibrary loaded;
    // Loading replaces the contents: "Old" must be missing from the names afterwards.
    loaded.Materials().Add().SetName("Old");
    Load(loaded, bytes);
    ASSERT_EQ(loaded.SetNamesToTStrings(), (std::vector<std::string>{"Plain", "Pictured"}));
    TGLLibMaterial& plain = *loaded.LibMaterialByName("Plain");
    TGLMaterial& m = plain.Material();
    // Exact comparison is meant here: a float stored in binary must come back with the same bits.
    EXPECT_EQ(m.FrontProperties().Diffuse().Color().W, 0.4f);
    EXPECT_EQ(m.FrontProperties().Ambient().Color().Z, 0.7f);
    EXPECT_EQ(m.FrontProperties().Shininess(), 17);
    EXPECT_EQ(m.BackProperties().Specular().Color().X, 0.9f);
    EXPECT_EQ(m.BackProperties().Shininess(), 99);
    EXPECT_EQ(m.PolygonMode(), TPolygonMode::pmLines);
    EXPECT_EQ(m.BlendingMode(), TBlendingMode::bmCustom);
    EXPECT_TRUE(m.BlendingParams().UseAlphaFunc());
    EXPECT_EQ(m.BlendingParams().AlphaFuncRef(), 0.25f);
    EXPECT_EQ(m.BlendingParams().BlendFuncDFactor(), TBlendFunction::bfOne);
    EXPECT_EQ(m.FaceCulling(), TFaceCulling::fcNoCull);
    EXPECT_EQ(m.MaterialOptions(), TMaterialOptions({TMaterialOption::moNoLighting}));
    EXPECT_EQ(plain.TextureOffset().Y, 0.25f);
    EXPECT_EQ(plain.TextureScale().Y, 3.0f);
    EXPECT_EQ(plain.TextureRotate(), 30.0f);
    EXPECT_EQ(plain.Texture2Name(), "Pictured");
    // The matrix is derived from offset, scale and rotation, so loading must bring it up to date;
    // the next check compares it with the matrix of the source library.
    EXPECT_FALSE(plain.TextureMatrixIsIdentity()) << "the matrix is computed from what was read";
    EXPECT_FLOAT_EQ(plain.TextureMatrix().W.X, library.LibMaterialByName("Plain")->TextureMatrix().W.X);

    TGLLibMaterial& pictured = *loaded.LibMaterialByName("Pictured");
    TGLTexture& t = pictured.Material().Texture();
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(t.TextureWrap(), TGLTextureWrap::twNone);
    EXPECT_EQ(t.ImageGamma(), 1.5f);
    EXPECT_EQ(t.TextureMode(), TGLTextureMode::tmModulate);
    // QImage's equality takes the pixel format into account, so the loaded picture is converted to
    // the format of TestPicture first.
    const QImage picture =
        static_cast<TGLPersistentImage&>(t.Image()).Picture().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(picture, TestPicture()) << "the picture comes back byte for byte";
    ASSERT_EQ(pictured.Material().TextureEx().Count(), 1);
    TGLTextureExItem& extra = pictured.Material().TextureEx().Items(0);
    EXPECT_EQ(extra.TextureIndex(), 2);
    EXPECT_TRUE(extra.Texture().Enabled());
    EXPECT_FALSE(extra.TextureMatrixIsIdentity());

    // Comparing the whole archive also covers written fields that are not checked one by one
    // above. A field that the writer leaves out would not be noticed this way.
    EXPECT_EQ(Save(loaded), bytes) << "saving again gives the same archive";
}

TEST(TGLMaterialLibraryArchiveTest, AddingReusesMaterialsOfTheSameName)
{
    TGLMaterialLibrary library;
    FillLibrary(library);
    const std::string bytes = Save(library);
    TGLMaterialLibrary target;
    // The reference is kept across the load: the existing "Plain" must be filled in place, not
    // replaced by a new object. Materials with new names are appended, and "Other" is left where
    // it was.
    TGLLibMaterial& own = target.Materials().Add();
    own.SetName("Plain");
    TGLLibMaterial& other = target.Materials().Add();
    other.SetName("Other");
    TMemoryStream stream(bytes);
    target.AddMaterialsFromStream(stream);
    EXPECT_EQ(target.SetNamesToTStrings(), (std::vector<std::string>{"Plain", "Other", "Pictured"}));
    EXPECT_EQ(own.Material().FrontProperties().Shininess(), 17);
}

/// A hand-written archive of one material in the layout of the given version.
struct THandArchive
{
    // Decides which fields Bytes writes; each later version adds some to the layout of the one
    // before.
    std::int32_t Version = 4;
    // Written as it stands, while Bytes writes exactly one material whatever the number, so any
    // other value makes the archive contradict itself.
    std::int32_t Count = 1;
    // The stated size of the option set in bytes. The bytes that really follow are limited to
    // four.
    std::int32_t OptionBytes = 1;
    // 1 is read back as bmTransparency.
    std::int32_t BlendingMode = 1;
    // 2 is read back as fcNoCull; written from version 3 on.
    std::int32_t FaceCulling = 2;
    // Only this count is written and no item after it, so a value above zero promises data that is
    // not there.
    std::int32_t ExtraCount = 0;
    std::string Picture; ///< BMP bytes; empty for no picture
    // 1 is read back as tfRGB; written from version 3 on, and only together with a picture.
    std::int32_t TextureFormat = 1;
    std::string Name = "Hand";

    // The fields carry no tags: the reader knows them by position alone. The order and width of
    // each write therefore are the format, and moving one would shift all that follow.
    [[nodiscard]] std::string Bytes() const
    {
        TMemoryStream stream;
        TBinaryWriter w(stream);
        const float rgb[3] = {0.25f, 0.5f, 0.75f};
        const float rgba[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        const float zero[4] = {0, 0, 0, 0};
        const float one[3] = {1, 1, 1};
        w.WriteInteger(Version);
        w.WriteInteger(Count);
        // Runs exactly once for any Count: with -3 the bound is max(-3, 1) = 1, and with 1000000
        // the second condition stops it after the first material.
        for (int k = 0; k < std::max(Count, 1) && k < 1; ++k) {
            w.WriteString(Name);
            w.WriteBoolean(!Picture.empty());
            if (!Picture.empty()) {
                // A bitmap holds arbitrary bytes, which need not be valid UTF-8, so they are
                // converted before they are written as a string.
                w.WriteString(AnsiToUtf8(Picture));
                // Versions below 3 store the picture alone, so the texture's settings stay at
                // their defaults. That is what the version test expects of V2 and V0Picture.
                if (Version >= 3) {
                    w.Write(zero, 16);
                    w.WriteInteger(1);
                    w.WriteInteger(0);
                    w.Write(zero, 16);
                    w.WriteInteger(0);
                    w.WriteInteger(0);
                    w.WriteFloat(1);
                    w.WriteFloat(1);
                    w.WriteInteger(0);
                    w.WriteInteger(0);
                    for (int i = 0; i < 4; ++i)
                        w.Write(zero, 16);
                    w.WriteInteger(1);
                    w.WriteFloat(0.125);
                    w.WriteInteger(3);
                    w.WriteInteger(0);
                    w.WriteInteger(TextureFormat);
                    w.WriteInteger(1);
                    w.WriteInteger(0);
                    for (int i = 0; i < 3; ++i)
                        w.WriteInteger(0);
                }
            }
            // Colours written with 12 bytes have no alpha; the 16-byte one is the diffuse colour,
            // whose alpha of 0.4 the version test reads back.
            w.Write(rgb, 12);
            w.Write(rgba, 16);
            w.Write(rgb, 12);
            w.Write(rgb, 12);
            // A version 0 material has nothing from here on, so its shininess stays 0 and its
            // blending mode bmOpaque.
            if (Version >= 1) {
                const std::uint8_t shininess = 40;
                w.Write(&shininess, 1);
                w.WriteInteger(1);
                // The other face follows in the same layout: four colours, the shininess as a
                // single byte and one integer.
                w.Write(rgb, 12);
                w.Write(rgba, 16);
                w.Write(rgb, 12);
                w.Write(rgb, 12);
                w.Write(&shininess, 1);
                w.WriteInteger(1);
                w.WriteInteger(BlendingMode);
                // These two fields were inserted between the blending mode and the options, not
                // appended, so a reader that mistakes the version loses its place from here on.
                if (Version >= 3) {
                    w.WriteBoolean(false);
                    w.WriteInteger(FaceCulling);
                }
                w.WriteInteger(OptionBytes);
                const std::uint8_t options[4] = {2, 0, 0, 0};
                // The clamp keeps the write within the four-byte array: for OptionBytes = 5 the
                // archive states five bytes but holds four. The first byte is 2, which sets bit 1,
                // read back as moNoLighting.
                w.Write(options, std::clamp(OptionBytes, 0, 4));
                // The offset (0.25, 0.5, 0.75) is followed by a scale of one, so it is the offset
                // alone that keeps the matrix from being the identity before version 4.
                w.Write(rgb, 12);
                w.Write(one, 12);
                w.WriteString("");
                // The rotation ends this block from version 4 on; earlier archives load with a
                // rotation of 0.
                if (Version >= 4)
                    w.WriteFloat(45);
            }
            if (Version >= 2) {
                w.WriteInteger(ExtraCount);
            }
        }
        return stream.DataString();
    }
};

std::string BmpOf(const QImage& picture)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    // The length is passed explicitly because a bitmap contains zero bytes, at which a plain C
    // string would end.
    return std::string(data.constData(), std::size_t(data.size()));
}

struct TVersionCase
{
    const char* Name;
    std::int32_t Version;
    bool WithPicture;
};

class TArchiveVersionTest : public ::testing::TestWithParam<TVersionCase>
{
};

TEST_P(TArchiveVersionTest, ReadsTheFieldsOfItsVersion)
{
    const TVersionCase& c = GetParam();
    // The other members keep their defaults, so all cases expect the same values and differ only
    // in which of them their version stores.
    THandArchive archive;
    archive.Version = c.Version;
    if (c.WithPicture)
        archive.Picture = BmpOf(TestPicture());
    TGLMaterialLibrary library;
    Load(library, archive.Bytes());
    TGLLibMaterial* m = library.LibMaterialByName("Hand");
    ASSERT_NE(m, nullptr);
    TGLMaterial& material = m->Material();
    EXPECT_EQ(material.FrontProperties().Diffuse().Color().W, 0.4f);
    EXPECT_EQ(material.FrontProperties().Ambient().Color().Y, 0.5f);
    EXPECT_EQ(material.FrontProperties().Shininess(), c.Version >= 1 ? 40 : 0);
    EXPECT_EQ(material.BlendingMode(),
              c.Version >= 1 ? TBlendingMode::bmTransparency : TBlendingMode::bmOpaque);
    EXPECT_EQ(material.FaceCulling(),
              c.Version >= 3 ? TFaceCulling::fcNoCull : TFaceCulling::fcBufferDefault);
    EXPECT_EQ(m->TextureRotate(), c.Version >= 4 ? 45.0f : 0.0f);
    EXPECT_EQ(material.MaterialOptions().Contains(TMaterialOption::moNoLighting), c.Version >= 1);
    EXPECT_EQ(m->TextureMatrixIsIdentity(), c.Version == 0) << "offset (0.25, 0.5, 0.75) from version 1 on";
    if (c.WithPicture) {
        EXPECT_TRUE(material.Texture().Enabled());
        EXPECT_EQ(material.Texture().TextureFormat(),
                  c.Version >= 3 ? TGLTextureFormat::tfRGB : TGLTextureFormat::tfDefault);
        EXPECT_EQ(material.Texture().MinFilter(),
                  c.Version >= 3 ? TGLMinFilter::miLinear : TGLMinFilter::miLinearMipmapLinear);
    }
}

// V0Picture and V2 carry a picture without texture settings, V3 and V4 one with them, so both
// sides of the version 3 boundary are read.
INSTANTIATE_TEST_SUITE_P(Versions, TArchiveVersionTest,
                         ::testing::Values(TVersionCase{"V0", 0, false}, TVersionCase{"V1", 1, false},
                                           TVersionCase{"V2", 2, true}, TVersionCase{"V3", 3, true},
                                           TVersionCase{"V4", 4, true}, TVersionCase{"V0Picture", 0, true}));

struct TDamageCase
{
    const char* Name;
    // A function rather than a finished string, so the archive is built when its test runs and not
    // while the cases are being registered.
    std::function<std::string()> Bytes;
};

class TDamagedArchiveTest : public ::testing::TestWithParam<TDamageCase>
{
};

// Runs under the address sanitizer too: nothing read past the bytes, nothing half-applied.
TEST_P(TDamagedArchiveTest, IsRefusedAndTheLibraryStaysAsItWas)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& kept = library.Materials().Add();
    kept.SetName("Kept");
    // The name alone would not reveal a load that had already changed properties before failing,
    // so a property is checked too.
    kept.Material().FrontProperties().SetShininess(7);
    EXPECT_THROW(Load(library, GetParam().Bytes()), EFilerException);
    EXPECT_EQ(library.SetNamesToTStrings(), (std::vector<std::string>{"Kept"}));
    EXPECT_EQ(kept.Material().FrontProperties().Shininess(), 7);
}

// Starts from an intact version 4 archive with a picture and applies one change, so that a refusal
// can be put down to that change.
THandArchive With(std::function<void(THandArchive&)> change)
{
    THandArchive a;
    a.Picture = BmpOf(TestPicture());
    change(a);
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TDamagedArchiveTest,
    ::testing::Values(
        TDamageCase{"Empty", [] { return std::string(); }},
        TDamageCase{"VersionFive", [] { return With([](auto& a) { a.Version = 5; }).Bytes(); }},
        TDamageCase{"VersionMinusOne", [] { return With([](auto& a) { a.Version = -1; }).Bytes(); }},
        TDamageCase{"CountBeyondTheBytes", [] { return With([](auto& a) { a.Count = 1000000; }).Bytes(); }},
        TDamageCase{"NegativeCount", [] { return With([](auto& a) { a.Count = -3; }).Bytes(); }},
        TDamageCase{"TwoMaterialsButOneWritten", [] { return With([](auto& a) { a.Count = 2; }).Bytes(); }},
        TDamageCase{"NoOptionBytes", [] { return With([](auto& a) { a.OptionBytes = 0; }).Bytes(); }},
        TDamageCase{"FiveOptionBytes", [] { return With([](auto& a) { a.OptionBytes = 5; }).Bytes(); }},
        TDamageCase{"UnknownBlendingMode", [] { return With([](auto& a) { a.BlendingMode = 7; }).Bytes(); }},
        TDamageCase{"UnknownFaceCulling", [] { return With([](auto& a) { a.FaceCulling = -1; }).Bytes(); }},
        TDamageCase{"UnknownTextureFormat",
                    [] { return With([](auto& a) { a.TextureFormat = 13; }).Bytes(); }},
        TDamageCase{"ExtraCountBeyondTheBytes",
                    [] { return With([](auto& a) { a.ExtraCount = 99999; }).Bytes(); }},
        TDamageCase{"PictureNotABitmap",
                    [] { return With([](auto& a) { a.Picture = "BMxxxxxxxxxxxxxxxxx"; }).Bytes(); }},
        TDamageCase{
            "TruncatedPicture", [] {
                // The picture is cut before it is written, so the string in the archive is
                // complete in itself and the damage lies inside the bitmap.
                return With([](auto& a) { a.Picture = a.Picture.substr(0, a.Picture.size() / 2); }).Bytes();
            }},
        TDamageCase{
            "PictureWithoutItsLastBytes", [] {
                // Here the header is whole and only the end of the pixel data is missing, so
                // checking the header alone would not find the damage.
                return With([](auto& a) { a.Picture = a.Picture.substr(0, a.Picture.size() - 4); }).Bytes();
            }}));

TEST(TGLMaterialLibraryArchiveTest, MessagesQuoteTheArchivesNamesEscaped)
{
    THandArchive archive = With([](auto& a) { a.Picture = "BMxxxxxxxxxxxxxxxxx"; });
    // The name contains an escape character and a carriage return, which printed raw could clear a
    // terminal or overwrite its line.
    archive.Name = "Ha\x1B[2J\rnd";
    TGLMaterialLibrary library;
    try {
        Load(library, archive.Bytes());
        FAIL() << "accepted";
    } catch (const EFilerException& e) {
        const std::string what = e.what();
        // The doubled backslashes stand for single ones: the message must contain the escapes as
        // visible text, inside single quotes.
        EXPECT_NE(what.find("'Ha\\x1B[2J\\rnd'"), std::string::npos) << what;
        // Only printable ASCII may appear. Bytes from 0x80 up fail whether char is signed or not,
        // being either negative or above the upper bound.
        for (const char ch : what)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "raw byte in " << what;
    }
}

TEST(TGLMaterialLibraryArchiveTest, EveryTruncationIsRefused)
{
    TGLMaterialLibrary source;
    FillLibrary(source);
    const std::string bytes = Save(source);
    // Below 64 each length is tried. From there the step grows with the length, 2 from 64 and 3
    // from 128, which keeps the number of loads small. The full length is left out because that
    // archive is valid.
    for (std::size_t length = 0; length < bytes.size(); length += 1 + length / 64) {
        TGLMaterialLibrary library;
        library.Materials().Add().SetName("Kept");
        EXPECT_THROW(Load(library, bytes.substr(0, length)), EFilerException) << length;
        EXPECT_EQ(library.SetNamesToTStrings(), (std::vector<std::string>{"Kept"})) << length;
    }
}

} // namespace
