// Materials against the recording table: what Apply leaves in the state cache for each blending mode
// and switch of the pass, that an apply and unapply pair repeated costs no state call, the library
// link with its cycle check, and copies that keep custom blending and depth clamping.
#include "render/Material.h"
#include "render/MaterialLibrary.h"
#include "render/TextureImage.h"
#include "tests/render/RecordingPass.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tl::render;
using tl::foundation::TVector4f;

namespace {

using tl::testsupport::PrintTo;

// Exact on purpose: the cache is expected to hold the very values the material was given, without
// any arithmetic in between.
bool Same(TVector4f a, TVector4f b)
{
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}

class TMaterialTest : public tl::testsupport::TRecordingPass
{
};

TEST_F(TMaterialTest, NewMaterialAppliesTheDefaultLook)
{
    // A new material leaves face culling to the pass, so the cached state must follow
    // bufferFaceCull in both directions. The second round also starts from the state the first one
    // left.
    for (const bool faceCull : {false, true}) {
        TGLMaterial material(nullptr);
        Rci.bufferFaceCull = faceCull;
        material.Apply(Rci);
        const TGLStateCache& s = Context.GLStates();
        EXPECT_TRUE(s.IsEnabled(TGLState::stLighting));
        EXPECT_EQ(s.IsEnabled(TGLState::stCullFace), faceCull);
        EXPECT_FALSE(s.IsEnabled(TGLState::stBlend));
        EXPECT_FALSE(s.IsEnabled(TGLState::stAlphaTest));
        EXPECT_TRUE(s.IsEnabled(TGLState::stDepthTest));
        EXPECT_EQ(s.DepthFunc(), TComparisonFunction::cfLEqual);
        for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack}) {
            EXPECT_TRUE(Same(s.MaterialAmbient(face), {0.2f, 0.2f, 0.2f, 1}));
            EXPECT_TRUE(Same(s.MaterialDiffuse(face), {0.8f, 0.8f, 0.8f, 1}));
            EXPECT_TRUE(Same(s.MaterialSpecular(face), {0, 0, 0, 1}));
            EXPECT_TRUE(Same(s.MaterialEmission(face), {0, 0, 0, 1}));
            EXPECT_EQ(s.MaterialShininess(face), 0);
        }
        // False means that one pass was enough, so a caller looping on UnApply stops here.
        EXPECT_FALSE(material.UnApply(Rci));
    }
}

struct TBlendCase
{
    const char* Name;
    TBlendingMode Mode;
    // Blend and AlphaTest are states expected in the cache, whereas Blended is the material's own
    // answer. They can differ: bmCustom switches blending on but does not report itself as
    // blended.
    bool Blend, AlphaTest, Blended;
    TBlendFunction Src, Dst;
};

class TBlendingModeTest : public tl::testsupport::TRecordingPass,
                          public ::testing::WithParamInterface<TBlendCase>
{
};

TEST_P(TBlendingModeTest, SetsBlendAndAlphaTest)
{
    const TBlendCase& c = GetParam();
    TGLMaterial material(nullptr);
    material.SetBlendingMode(c.Mode);
    material.Apply(Rci);
    const TGLStateCache& s = Context.GLStates();
    EXPECT_EQ(s.IsEnabled(TGLState::stBlend), c.Blend);
    EXPECT_EQ(s.IsEnabled(TGLState::stAlphaTest), c.AlphaTest);
    EXPECT_EQ(material.Blended(), c.Blended);
    // The factors are compared only while blending is on; the rows without blending fill in Src
    // and Dst merely to complete the initializer.
    if (c.Blend) {
        EXPECT_EQ(s.BlendSrcRGB(), c.Src);
        EXPECT_EQ(s.BlendDstRGB(), c.Dst);
    }
    if (c.Mode == TBlendingMode::bmAlphaTest50) {
        // 518 is GL_GEQUAL, so a fragment with an alpha of exactly 0.5 is still drawn.
        EXPECT_EQ(Recording.CallsOf("AlphaFunc"), (std::vector<std::string>{"AlphaFunc(518, 0.5)"}));
    }
}

constexpr auto bfSA = TBlendFunction::bfSrcAlpha, bfOMSA = TBlendFunction::bfOneMinusSrcAlpha;
// Additive adds source * alpha to what is drawn, and Modulate multiplies the two: source *
// destination + 0. Custom shows no alpha test because UseAlphaFunc has not been set on its
// parameters.
INSTANTIATE_TEST_SUITE_P(
    Modes, TBlendingModeTest,
    ::testing::Values(
        TBlendCase{"Opaque", TBlendingMode::bmOpaque, false, false, false, bfSA, bfOMSA},
        TBlendCase{"Transparency", TBlendingMode::bmTransparency, true, true, true, bfSA, bfOMSA},
        TBlendCase{"Additive", TBlendingMode::bmAdditive, true, true, true, bfSA, TBlendFunction::bfOne},
        TBlendCase{"AlphaTest50", TBlendingMode::bmAlphaTest50, false, true, false, bfSA, bfOMSA},
        TBlendCase{"AlphaTest100", TBlendingMode::bmAlphaTest100, false, true, false, bfSA, bfOMSA},
        TBlendCase{"Modulate", TBlendingMode::bmModulate, true, true, true, TBlendFunction::bfDstColor,
                   TBlendFunction::bfZero},
        TBlendCase{"Custom", TBlendingMode::bmCustom, true, false, false, bfSA, bfOMSA}));

struct TPairCase
{
    const char* Name;
    // Configures a fresh material before its first apply.
    std::function<void(TGLMaterial&)> Set;
};

class TApplyPairTest : public tl::testsupport::TRecordingPass, public ::testing::WithParamInterface<TPairCase>
{
};

// Once a material has been applied, applying and unapplying it again changes no cached state and
// sends no state call: the cache absorbs all of it.
TEST_P(TApplyPairTest, RepeatedPairSendsNoStateCall)
{
    TGLMaterial material(nullptr);
    GetParam().Set(material);
    // The first pair may send whatever it needs to bring the cache to this material's values. The
    // recording is cleared afterwards, so only the second pair is measured.
    material.Apply(Rci);
    material.UnApply(Rci);
    const TGLStateCache& s = Context.GLStates();
    const std::uint32_t states = s.States();
    Recording.Clear();
    material.Apply(Rci);
    material.UnApply(Rci);
    EXPECT_EQ(s.States(), states);
    // The bracket in "Enable(" and "Disable(" keeps longer names such as EnableClientState out,
    // while open prefixes such as "Materialf" and "TexParameter" take in their variants. 3553,
    // filtered out below, is GL_TEXTURE_2D.
    std::vector<std::string> stateCalls =
        CallsStartingWith({"Enable(", "Disable(", "BlendFunc", "AlphaFunc", "Materialf", "DepthFunc",
                           "DepthRange", "DepthMask", "PolygonMode", "TexImage", "TexParameter"});
    // A texture is switched on for the draw and off again by every pair: that is its whole cost.
    std::erase_if(stateCalls,
                  [](const std::string& c) { return c == "Enable(3553)" || c == "Disable(3553)"; });
    // On failure all recorded calls are printed, not only the filtered ones, to show where the
    // stray call came from.
    EXPECT_TRUE(stateCalls.empty()) << ::testing::PrintToString(Recording.Calls());
    if (material.HasTexture() && material.Texture().Enabled()) {
        EXPECT_FALSE(s.ActiveTextureEnabled(TGLTextureTarget::ttTexture2D))
            << "the texture is switched off again";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Materials, TApplyPairTest,
    ::testing::Values(TPairCase{"Default", [](TGLMaterial&) {}},
                      TPairCase{"Transparent",
                                [](TGLMaterial& m) { m.SetBlendingMode(TBlendingMode::bmTransparency); }},
                      TPairCase{"CustomBlend",
                                [](TGLMaterial& m) {
                                    m.SetBlendingMode(TBlendingMode::bmCustom);
                                    m.BlendingParams().SetUseAlphaFunc(true);
                                }},
                      TPairCase{"Wireframe", [](TGLMaterial& m) { m.SetPolygonMode(TPolygonMode::pmLines); }},
                      TPairCase{"Textured", [](TGLMaterial& m) {
                                    // The class name has to be set first: it is what makes Image()
                                    // a TGLBlankImage, and the static_cast below does not check
                                    // it.
                                    m.Texture().SetImageClassName("TGLBlankImage");
                                    static_cast<TGLBlankImage&>(m.Texture().Image()).SetWidth(4);
                                    static_cast<TGLBlankImage&>(m.Texture().Image()).SetHeight(4);
                                    m.Texture().SetDisabled(false);
                                }}));

TEST_F(TMaterialTest, UnlitMaterialSendsOnlyItsDiffuseColour)
{
    TGLMaterial material(nullptr);
    material.SetMaterialOptions({TMaterialOption::moNoLighting});
    material.FrontProperties().SetDiffuse({1, 0, 0, 1});
    material.SetFaceCulling(TFaceCulling::fcCull);
    material.Apply(Rci);
    EXPECT_FALSE(Context.GLStates().IsEnabled(TGLState::stLighting));
    // Without lighting the colour goes out as the current colour, not as a material parameter. The
    // recording shows "p" for the pointer argument, so this checks that one call was made, not its
    // value.
    EXPECT_EQ(Recording.CallsOf("Color4fv"), (std::vector<std::string>{"Color4fv(p)"}));
    EXPECT_TRUE(Recording.CallsOf("Materialfv").empty());
}

TEST_F(TMaterialTest, IgnoredRequestsLeaveTheirStatesAlone)
{
    TGLStateCache& s = Context.GLStates();
    // Both settings are the opposite of what a default apply leaves, depth test on with cfLEqual,
    // so a request that was not ignored would show. The transparent material does the same for
    // blending and the alpha test.
    s.Disable(TGLState::stDepthTest);
    s.SetDepthFunc(TComparisonFunction::cfAlways);
    TGLMaterial material(nullptr);
    material.SetBlendingMode(TBlendingMode::bmTransparency);
    Rci.ignoreBlendingRequests = true;
    Rci.ignoreDepthRequests = true;
    material.Apply(Rci);
    EXPECT_FALSE(s.IsEnabled(TGLState::stBlend));
    EXPECT_FALSE(s.IsEnabled(TGLState::stAlphaTest));
    EXPECT_FALSE(s.IsEnabled(TGLState::stDepthTest));
    EXPECT_EQ(s.DepthFunc(), TComparisonFunction::cfAlways);
}

TEST_F(TMaterialTest, DepthRangeIsClampedToZeroOne)
{
    TGLDepthProperties depth(nullptr);
    // Pairs of the value given and the value stored: -1 becomes 0, 2 becomes 1, and 0.25, already
    // within the range, is unchanged.
    const std::pair<float, float> cases[] = {{-1.0f, 0.0f}, {2.0f, 1.0f}, {0.25f, 0.25f}};
    for (const auto& [given, stored] : cases) {
        depth.SetZNear(given);
        depth.SetZFar(given);
        EXPECT_EQ(depth.ZNear(), stored);
        EXPECT_EQ(depth.ZFar(), stored);
    }
}

TEST_F(TMaterialTest, CopyKeepsCustomBlendingAndDepthClamp)
{
    TGLMaterial source(nullptr);
    source.SetBlendingMode(TBlendingMode::bmCustom);
    // The nested blending, depth and back face objects each get at least one changed value, so a
    // copy that skipped one of them would be noticed.
    source.BlendingParams().SetSeparateBlendFunc(true);
    source.BlendingParams().SetBlendFuncSFactor(TBlendFunction::bfOne);
    source.BlendingParams().SetAlphaBlendFuncDFactor(TBlendFunction::bfZero);
    source.BlendingParams().SetUseAlphaFunc(true);
    source.DepthProperties().SetDepthClamp(true);
    source.BackProperties().SetShininess(64);
    TGLMaterial copy(nullptr);
    copy.Assign(&source);
    EXPECT_EQ(copy.BlendingMode(), TBlendingMode::bmCustom);
    EXPECT_TRUE(copy.BlendingParams().SeparateBlendFunc());
    EXPECT_EQ(copy.BlendingParams().BlendFuncSFactor(), TBlendFunction::bfOne);
    EXPECT_EQ(copy.BlendingParams().AlphaBlendFuncDFactor(), TBlendFunction::bfZero);
    EXPECT_TRUE(copy.BlendingParams().UseAlphaFunc());
    EXPECT_TRUE(copy.DepthProperties().DepthClamp());
    EXPECT_EQ(copy.BackProperties().Shininess(), 64);
    // Null is refused with an exception and is not taken as a request to reset.
    EXPECT_THROW(copy.Assign(nullptr), std::exception);
}

TEST_F(TMaterialTest, LinkResolvesWhenTheLibraryArrives)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& red = library.Materials().Add();
    red.SetName("Red");
    // Only the library's material is transparent. The linked one keeps its own default mode, so
    // Blended() can answer true only through the link.
    red.Material().SetBlendingMode(TBlendingMode::bmTransparency);
    TGLMaterial material(nullptr);
    // The name is set while there is no library yet, so it has to be remembered and looked up
    // again when the library is assigned.
    material.SetLibMaterialName("Red");
    EXPECT_FALSE(material.MaterialIsLinkedToLib());
    material.SetMaterialLibrary(&library);
    ASSERT_TRUE(material.MaterialIsLinkedToLib());
    EXPECT_TRUE(material.Blended()) << "the linked material answers";
    // A name that the library does not know is kept as written, but it ends the link to "Red".
    material.SetLibMaterialName("Blue");
    EXPECT_EQ(material.LibMaterialName(), "Blue");
    EXPECT_FALSE(material.MaterialIsLinkedToLib());
    material.SetLibMaterialName("Red");
    // Clearing frees the library material while the other material still refers to it. The link
    // must be dropped, and the reference to the library with it, or a dangling pointer would
    // remain.
    library.Materials().Clear();
    EXPECT_FALSE(material.MaterialIsLinkedToLib()) << "a freed library material lets go of its users";
    EXPECT_EQ(material.MaterialLibrary(), nullptr);
}

TEST_F(TMaterialTest, CyclicLinksAreRefusedAndLongChainsAccepted)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& a = library.Materials().Add();
    TGLLibMaterial& b = library.Materials().Add();
    a.Material().SetMaterialLibrary(&library);
    b.Material().SetMaterialLibrary(&library);
    // The first link, a to b, is legal. The second would close the circle, so the order decides
    // which of the two is refused. The refused name is emptied, unlike an unknown name, which is
    // kept.
    a.Material().SetLibMaterialName(b.Name());
    b.Material().SetLibMaterialName(a.Name());
    EXPECT_TRUE(a.Material().MaterialIsLinkedToLib());
    EXPECT_FALSE(b.Material().MaterialIsLinkedToLib()) << "the link back is refused";
    EXPECT_TRUE(b.Material().LibMaterialName().empty());

    // A straight chain of 15 library materials: m0 -> m1 -> ... -> m14.
    TGLMaterialLibrary chain;
    std::vector<TGLLibMaterial*> links;
    for (int i = 0; i < 15; ++i)
        links.push_back(&chain.Materials().Add());
    // Linking starts at the far end, m13 to m14 first, so each new link is made to a chain that is
    // already complete and the cycle check has a longer way to follow each time.
    for (int i = 14; i > 0; --i) {
        links[std::size_t(i - 1)]->Material().SetMaterialLibrary(&chain);
        links[std::size_t(i - 1)]->Material().SetLibMaterialName(links[std::size_t(i)]->Name());
    }
    TGLMaterial user(nullptr);
    user.SetMaterialLibrary(&chain);
    // With this link the chain is 15 links long: one from the user to m0 and 14 between the
    // library materials. A cycle check that took mere length for a circle would refuse it.
    user.SetLibMaterialName(links[0]->Name());
    EXPECT_TRUE(user.MaterialIsLinkedToLib());
}

} // namespace
