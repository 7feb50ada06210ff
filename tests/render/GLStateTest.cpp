// The state cache against the recording table: a redundant request makes no GL call, a needed one is
// never dropped, display lists are compiled without touching the mirror and called inside a push and
// pop of the groups they change, and a forward context skips the fixed-function calls.
#include "render/GLState.h"
#include "tests/support/CaseNames.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace tl::render;
using tl::testsupport::TRecordingGL;

namespace {

using tl::testsupport::PrintTo;

// Both targets are cast from their number, so they rely on the order of the enumerators. The
// binding test below expects 2 to reach GL as GL_TEXTURE_2D and 0 to cause no GL call at all.
const TGLTextureTarget ttTexture2D = TGLTextureTarget(2);
const TGLTextureTarget ttNoShape = TGLTextureTarget(0);

// googletest builds a new fixture object for every test, so each test starts from the cache's
// default mirror. Expected calls in the tests below are therefore counted from the defaults, not
// from what an earlier test left behind.
class TGLStateCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The recorder has to be in place before a test touches the cache, otherwise the requests
        // would not land in its list. The list is emptied afterwards so that whole-list
        // comparisons start from nothing.
        FGL.Install();
        FGL.Clear();
    }
    // Declared before the cache, so it is destroyed after it.
    TRecordingGL FGL;
    TGLStateCache FCache;
};

// One cached setter, described by two requests with different values and the GL function that both
// must end in.
struct TSetterCase
{
    const char* Name;
    // If this value equalled the default, the first request would be dropped and the test would
    // count two calls instead of three.
    std::function<void(TGLStateCache&)> Set;       ///< sets a value that differs from the default
    // What the count depends on is that this differs from the value in Set. DepthMask has just two
    // values, so there it is simply the opposite one.
    std::function<void(TGLStateCache&)> SetOther;  ///< then a third, different one
    // Spelled as the recorder spells it, without the gl prefix.
    const char* Call;                              ///< the GL function that each needed change calls
};

class TStateSetterTest : public ::testing::TestWithParam<TSetterCase>
{
};

// With A for Set and B for SetOther, the requests run A, A, B, B, A. The first, third and fifth
// change the value and are sent; the second and fourth repeat it and are dropped, which gives
// three calls.
TEST_P(TStateSetterTest, RedundantCallIsDroppedNeededCallIsMade)
{
    TRecordingGL gl;
    gl.Install();
    TGLStateCache cache;
    const TSetterCase& c = GetParam();
    c.Set(cache);
    c.Set(cache);
    c.SetOther(cache);
    c.SetOther(cache);
    // Going back to the first value shows that the cache compares with the latest value, not with
    // any value it has sent before.
    c.Set(cache);
    // The count goes by function name and ignores the arguments. The full list is printed on
    // failure to show which request was dropped or doubled.
    EXPECT_EQ(gl.CallsOf(c.Call).size(), 3u) << ::testing::PrintToString(gl.Calls());
}

// Several pairs differ in a single argument, such as the reference of AlphaFunc (0.5 and 0.25),
// the factor of PolygonOffset or the height of Scissor. A setter that left one argument out of its
// comparison would drop the second request and fail here.
INSTANTIATE_TEST_SUITE_P(
    Setters, TStateSetterTest,
    ::testing::Values(
        TSetterCase{"DepthFunc", [](auto& s) { s.SetDepthFunc(TComparisonFunction::cfLEqual); },
                    [](auto& s) { s.SetDepthFunc(TComparisonFunction::cfGreater); }, "DepthFunc"},
        TSetterCase{"DepthMask", [](auto& s) { s.SetDepthWriteMask(false); }, [](auto& s) { s.SetDepthWriteMask(true); },
                    "DepthMask"},
        TSetterCase{"ClearColor", [](auto& s) { s.SetColorClearValue({0.5f, 0, 0, 1}); },
                    [](auto& s) { s.SetColorClearValue({0, 0.5f, 0, 1}); }, "ClearColor"},
        TSetterCase{"Viewport", [](auto& s) { s.SetViewPort({0, 0, 640, 480}); },
                    [](auto& s) { s.SetViewPort({0, 0, 320, 240}); }, "Viewport"},
        TSetterCase{"BlendFunc", [](auto& s) { s.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha); },
                    [](auto& s) { s.SetBlendFunc(TBlendFunction::bfOne, TBlendFunction::bfOne); }, "BlendFunc"},
        TSetterCase{"CullFace", [](auto& s) { s.SetCullFaceMode(TCullFaceMode::cmFront); },
                    [](auto& s) { s.SetCullFaceMode(TCullFaceMode::cmFrontAndBack); }, "CullFace"},
        TSetterCase{"PolygonMode", [](auto& s) { s.SetPolygonMode(TPolygonMode::pmLines); },
                    [](auto& s) { s.SetPolygonMode(TPolygonMode::pmPoints); }, "PolygonMode"},
        TSetterCase{"LineWidth", [](auto& s) { s.SetLineWidth(2); }, [](auto& s) { s.SetLineWidth(3); }, "LineWidth"},
        TSetterCase{"PointSize", [](auto& s) { s.SetPointSize(4); }, [](auto& s) { s.SetPointSize(5); }, "PointSize"},
        TSetterCase{"LineStipple", [](auto& s) { s.SetLineStipplePattern(0x00FF); },
                    [](auto& s) { s.SetLineStipplePattern(0x0F0F); }, "LineStipple"},
        TSetterCase{"AlphaFunc", [](auto& s) { s.SetGLAlphaFunction(TComparisonFunction::cfGreater, 0.5f); },
                    [](auto& s) { s.SetGLAlphaFunction(TComparisonFunction::cfGreater, 0.25f); }, "AlphaFunc"},
        TSetterCase{"PolygonOffset", [](auto& s) { s.SetPolygonOffset(1, 1); }, [](auto& s) { s.SetPolygonOffset(2, 1); },
                    "PolygonOffset"},
        TSetterCase{"Scissor", [](auto& s) { s.SetScissorBox({1, 2, 3, 4}); }, [](auto& s) { s.SetScissorBox({1, 2, 3, 5}); },
                    "Scissor"},
        TSetterCase{"StencilFunc", [](auto& s) { s.SetStencilFunc(TComparisonFunction::cfEqual, 1, 0xFF); },
                    [](auto& s) { s.SetStencilFunc(TComparisonFunction::cfEqual, 2, 0xFF); }, "StencilFunc"},
        TSetterCase{"LineSmoothHint", [](auto& s) { s.SetLineSmoothHint(THintType::hintNicest); },
                    [](auto& s) { s.SetLineSmoothHint(THintType::hintFastest); }, "Hint"},
        TSetterCase{"LightDiffuse", [](auto& s) { s.SetLightDiffuse(1, {1, 0, 0, 1}); },
                    [](auto& s) { s.SetLightDiffuse(1, {0, 1, 0, 1}); }, "Lightfv"},
        TSetterCase{"ArrayBuffer", [](auto& s) { s.SetArrayBufferBinding(7); }, [](auto& s) { s.SetArrayBufferBinding(8); },
                    "BindBuffer"},
        TSetterCase{"Program", [](auto& s) { s.SetCurrentProgram(3); }, [](auto& s) { s.SetCurrentProgram(4); },
                    "UseProgram"},
        TSetterCase{"UnpackAlignment", [](auto& s) { s.SetUnpackAlignment(1); }, [](auto& s) { s.SetUnpackAlignment(8); },
                    "PixelStoref"},
        TSetterCase{"TextureBinding", [](auto& s) { s.SetTextureBinding(0, ttTexture2D, 5); },
                    [](auto& s) { s.SetTextureBinding(0, ttTexture2D, 6); }, "BindTexture"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A boolean switch with its own setter and getter, held as member pointers so that one test body
// can drive every pair.
struct TSwitchCase
{
    const char* Name;
    void (TGLStateCache::*Set)(bool);
    bool (TGLStateCache::*Get)() const;
    GLenum Capability;
};

class TCapabilitySwitchTest : public ::testing::TestWithParam<TSwitchCase>
{
};

// The four requests are off, on, on, off. The first matches the default and the third repeats the
// second, so just one Enable and one Disable remain.
TEST_P(TCapabilitySwitchTest, SwitchesOnceEachWayAndTheMirrorFollows)
{
    TRecordingGL gl;
    gl.Install();
    TGLStateCache cache;
    const TSwitchCase& c = GetParam();
    (cache.*c.Set)(false); // already off
    (cache.*c.Set)(true);
    (cache.*c.Set)(true);
    EXPECT_TRUE((cache.*c.Get)());
    (cache.*c.Set)(false);
    EXPECT_FALSE((cache.*c.Get)());
    const std::vector<std::string> expected{TRecordingGL::Call("Enable", c.Capability),
                                            TRecordingGL::Call("Disable", c.Capability)};
    // The whole list is compared, so an extra call of another kind fails as well as a wrong order.
    EXPECT_EQ(gl.Calls(), expected);
}

// An entry added here must be a switch that is off by default, because the first request of the
// test turns it off and expects no call.
INSTANTIATE_TEST_SUITE_P(
    Switches, TCapabilitySwitchTest,
    ::testing::Values(TSwitchCase{"SampleAlphaToCoverage", &TGLStateCache::SetEnableSampleAlphaToCoverage,
                                  &TGLStateCache::EnableSampleAlphaToCoverage, GL_SAMPLE_ALPHA_TO_COVERAGE},
                      TSwitchCase{"SampleCoverage", &TGLStateCache::SetEnableSampleCoverage,
                                  &TGLStateCache::EnableSampleCoverage, GL_SAMPLE_COVERAGE},
                      TSwitchCase{"SampleMask", &TGLStateCache::SetEnableSampleMask,
                                  &TGLStateCache::EnableSampleMask, GL_SAMPLE_MASK},
                      TSwitchCase{"SampleAlphaToOne", &TGLStateCache::SetEnableSampleAlphaToOne,
                                  &TGLStateCache::EnableSampleAlphaToOne, GL_SAMPLE_ALPHA_TO_ONE},
                      TSwitchCase{"ProgramPointSize", &TGLStateCache::SetEnableProgramPointSize,
                                  &TGLStateCache::EnableProgramPointSize, GL_PROGRAM_POINT_SIZE},
                      TSwitchCase{"TextureCubeMapSeamless", &TGLStateCache::SetEnableTextureCubeMapSeamless,
                                  &TGLStateCache::EnableTextureCubeMapSeamless,
                                  GL_TEXTURE_CUBE_MAP_SEAMLESS}),
    [](const auto& info) { return std::string(info.param.Name); });

// glDepthRange takes both ends at once, so a change of one end has to resend the mirrored other.
// From the default 0 to 1, setting near sends (0.25, 1.0) and setting far sends (0.25, 0.75). The
// third request then asks for what is already set and sends nothing.
TEST_F(TGLStateCacheTest, EachEndOfTheDepthRangeKeepsTheOther)
{
    FCache.SetDepthRangeNear(0.25);
    FCache.SetDepthRangeFar(0.75);
    FCache.SetDepthRange(0.25, 0.75);
    // 0.25 and 0.75 are exact in binary, so comparing them for equality is sound.
    EXPECT_EQ(FCache.DepthRangeNear(), 0.25);
    EXPECT_EQ(FCache.DepthRangeFar(), 0.75);
    const std::vector<std::string> expected{TRecordingGL::Call("DepthRange", 0.25, 1.0),
                                            TRecordingGL::Call("DepthRange", 0.25, 0.75)};
    EXPECT_EQ(FGL.Calls(), expected);
}

TEST_F(TGLStateCacheTest, EnablingTwiceMakesOneCall)
{
    FCache.Enable(TGLState::stBlend);
    FCache.Enable(TGLState::stBlend);
    FCache.Disable(TGLState::stBlend);
    FCache.Disable(TGLState::stBlend);
    const std::vector<std::string> expected{TRecordingGL::Call("Enable", GL_BLEND), TRecordingGL::Call("Disable", GL_BLEND)};
    EXPECT_EQ(FGL.Calls(), expected);
}

// GL_COMPILE stores commands without running them. The cache therefore can't drop a request by
// comparing it with the present state, which may differ when the list is called, and it must not
// update the mirror, because the context has not changed.
TEST_F(TGLStateCacheTest, InsideAListEveryRequestIsSentAndTheMirrorStays)
{
    FCache.NewList(1, GL_COMPILE);
    FCache.Enable(TGLState::stBlend);
    FCache.Enable(TGLState::stBlend);
    FCache.SetDepthFunc(TComparisonFunction::cfLEqual);
    FCache.EndList();
    // Both identical requests went into the list; outside a list the second would have been
    // dropped.
    EXPECT_EQ(FGL.CallsOf("Enable").size(), 2u);
    EXPECT_FALSE(FCache.IsEnabled(TGLState::stBlend));
    EXPECT_EQ(FCache.DepthFunc(), TComparisonFunction::cfLess);
    // The cache does note which state groups the list touches. CallList needs this mask to know
    // what to push and pop.
    EXPECT_EQ(FCache.ListStates(1), StateTypeBit(TGLStateType::sttEnable) | StateTypeBit(TGLStateType::sttDepthBuffer));
}

// List 1 changes the depth group, so its call is wrapped in a push and pop of that group, and GL
// is back at the mirrored values afterwards. List 2 is empty and is called bare.
TEST_F(TGLStateCacheTest, CallingAListPushesAndPopsExactlyTheGroupsItChanges)
{
    FCache.NewList(1, GL_COMPILE);
    FCache.SetDepthFunc(TComparisonFunction::cfAlways);
    FCache.EndList();
    FCache.NewList(2, GL_COMPILE);
    FCache.EndList();
    // Drops the calls made while compiling, so that the list holds just what the two CallList
    // requests send.
    FGL.Clear();
    FCache.CallList(1);
    FCache.CallList(2);
    const std::vector<std::string> expected{TRecordingGL::Call("PushAttrib", GL_DEPTH_BUFFER_BIT),
                                            TRecordingGL::Call("CallList", 1), TRecordingGL::Call("PopAttrib"),
                                            TRecordingGL::Call("CallList", 2)};
    EXPECT_EQ(FGL.Calls(), expected);
}

// Name 300 does not fit into 128 entries, nor into 256 after one doubling, so the table ends at
// 512.
TEST_F(TGLStateCacheTest, AListNamePastTheTableGrowsItByDoubling)
{
    EXPECT_EQ(FCache.ListStatesLength(), 128u);
    FCache.NewList(300, GL_COMPILE);
    FCache.EndList();
    EXPECT_EQ(FCache.ListStatesLength(), 512u);
}

// Lighting and materials belong to the fixed-function pipeline, which a forward context lacks, so
// these requests must not reach GL. The depth test exists in both kinds of context and is still
// sent.
TEST_F(TGLStateCacheTest, ForwardContextSkipsFixedFunctionStatesOnly)
{
    FCache.SetForwardContext(true);
    FCache.Enable(TGLState::stLighting);
    FCache.Enable(TGLState::stDepthTest);
    // Ambient, diffuse and shininess differ from the defaults, so outside a forward context this
    // request would not be redundant. Its silence comes from the context kind.
    FCache.SetGLMaterialColors(TCullFaceMode::cmFront, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, 5);
    EXPECT_EQ(FGL.Calls(), std::vector<std::string>{TRecordingGL::Call("Enable", GL_DEPTH_TEST)});
    EXPECT_FALSE(FCache.FixedFunctionPipeLight());
}

// While colour material is on, glColor overwrites material values inside GL without the mirror
// noticing. Switching it off therefore resends everything: four colours for two faces make 8
// Materialfv calls, and one shininess for each face makes 2 Materiali calls.
TEST_F(TGLStateCacheTest, DisablingColourMaterialSendsBothFacesMaterialsBack)
{
    FCache.Enable(TGLState::stColorMaterial);
    FGL.Clear();
    FCache.Disable(TGLState::stColorMaterial);
    EXPECT_EQ(FGL.CallsOf("Materialfv").size(), 8u);
    EXPECT_EQ(FGL.CallsOf("Materiali").size(), 2u);
}

// glBlendFunc sets the colour and the alpha factors together, so the cache has to mirror both
// pairs. If it stored the colour pair alone, the separate request below would be sent although GL
// already holds these values.
TEST_F(TGLStateCacheTest, BlendFuncSetsBothPairsSoTheSameSeparateRequestIsRedundant)
{
    FCache.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
    EXPECT_EQ(FCache.BlendSrcAlpha(), TBlendFunction::bfSrcAlpha);
    EXPECT_EQ(FCache.BlendDstAlpha(), TBlendFunction::bfOneMinusSrcAlpha);
    FGL.Clear();
    FCache.SetBlendFuncSeparate(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha,
                                TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
    EXPECT_TRUE(FGL.Calls().empty());
}

TEST_F(TGLStateCacheTest, AfterResettingMaterialsAnyMaterialRequestIsSentWhole)
{
    // These are the values the cache starts with, in the order emission, ambient, diffuse,
    // specular. A wrong digit would make the first request below send calls.
    const TVector4f e{0, 0, 0, 1}, a{0.2f, 0.2f, 0.2f, 1}, d{0.8f, 0.8f, 0.8f, 1}, s{0, 0, 0, 1};
    FCache.SetGLMaterialColors(TCullFaceMode::cmFront, e, a, d, s, 0);
    EXPECT_TRUE(FGL.Calls().empty()) << "the defaults are mirrored";
    // After the reset the mirrored colours no longer match this request, so all four are sent
    // again for the one face. Shininess 0 still matches and stays silent.
    FCache.ResetGLMaterialColors();
    FGL.Clear();
    FCache.SetGLMaterialColors(TCullFaceMode::cmFront, e, a, d, s, 0);
    EXPECT_EQ(FGL.CallsOf("Materialfv").size(), 4u);
    EXPECT_EQ(FGL.CallsOf("Materiali").size(), 0u) << "shininess is mirrored as 0 after the reset";
}

// glBindTexture acts on the active unit. Binding on unit 3 while unit 0 is active therefore takes
// a switch to 3, the bind, and a switch back to 0.
TEST_F(TGLStateCacheTest, TextureBindingRestoresTheActiveUnitAndIgnoresNoShape)
{
    FCache.SetTextureBinding(0, ttNoShape, 9);
    EXPECT_TRUE(FGL.Calls().empty());
    FCache.SetTextureBinding(3, ttTexture2D, 9);
    const std::vector<std::string> expected{TRecordingGL::Call("ActiveTexture", GL_TEXTURE0 + 3),
                                            TRecordingGL::Call("BindTexture", GL_TEXTURE_2D, 9),
                                            TRecordingGL::Call("ActiveTexture", GL_TEXTURE0)};
    EXPECT_EQ(FGL.Calls(), expected);
    // Clears the mirrored binding on unit 3 although unit 0 is active. If the name stayed, a later
    // texture given the same name would be taken as already bound and its bind dropped.
    FCache.ForgetTextureName(9);
    EXPECT_EQ(FCache.TextureBinding(3, ttTexture2D), 0u);
}

TEST_F(TGLStateCacheTest, ShaderLightsAreTheEnabledLightsPacked)
{
    // Light 3 is set up and enabled before light 1, yet the indices below come out as 1, 3. They
    // follow the light number, not the order of enabling.
    FCache.SetLightDiffuse(3, {0, 0, 1, 1});
    FCache.SetLightDiffuse(1, {0, 1, 0, 1});
    FCache.SetLightEnabling(3, true);
    FCache.SetLightEnabling(1, true);
    EXPECT_EQ(FCache.LightNumber(), 2);
    EXPECT_EQ(FCache.LightIndices()[0], 1);
    EXPECT_EQ(FCache.LightIndices()[1], 3);
    // With light 1 off, light 3 moves from slot 1 to slot 0. Its blue diffuse colour, set before
    // the light was enabled, is what slot 0 must show.
    FCache.SetLightEnabling(1, false);
    const TShaderLightStates& lights = FCache.GetLightStateAsAddress();
    EXPECT_EQ(lights.Diffuse[0].Z, 1.0f) << "slot 0 is light 3, the only one on";
}

TEST_F(TGLStateCacheTest, TextureMatrixOfAUnitAboveFourIsTrackedAndReset)
{
    FCache.SetActiveTexture(6);
    // Even an identity matrix clears the flag: the cache notes that a matrix was set and does not
    // look at its contents.
    FCache.SetGLTextureMatrix(tl::foundation::cIdentityMatrix4f);
    EXPECT_FALSE(FCache.TextureMatrixIsIdentity(6));
    FCache.SetActiveTexture(0);
    FGL.Clear();
    // The reset has to visit unit 6 to load its matrix and then return to unit 0, which was active
    // before. Both are checked below.
    FCache.ResetAllGLTextureMatrix();
    EXPECT_TRUE(FCache.TextureMatrixIsIdentity(6));
    EXPECT_EQ(FCache.ActiveTexture(), 0);
    const auto units = FGL.CallsOf("ActiveTexture");
    EXPECT_NE(std::find(units.begin(), units.end(), TRecordingGL::Call("ActiveTexture", GL_TEXTURE0 + 6)), units.end());
}

// The limit can't change during the life of a context, so the first answer is kept and the second
// request makes no query.
TEST_F(TGLStateCacheTest, LimitsAreQueriedOnce)
{
    EXPECT_EQ(FCache.MaxLights(), 8);
    EXPECT_EQ(FCache.MaxLights(), 8);
    EXPECT_EQ(FGL.CallsOf("GetIntegerv").size(), 1u);
}

} // namespace
