// A cube-map texture that follows light 0 of the scene being drawn, against the recording GL table:
// the texture matrix loaded is the light's world rotation seen from the camera, and nothing is loaded
// while the scene has no light 0.
#include "render/Texture.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "tests/render/RecordingPass.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

using namespace tl::scene;
using namespace tl::render;
using tl::foundation::TMatrix4f;

namespace {

using tl::testsupport::PrintTo;

/// Rows as the matrices store them: X, Y, Z axes, then the translation.
using TRows = std::array<float, 16>;

struct TLight0Case
{
    const char* Name;
    std::function<void(TGLBaseSceneObject& holder)> AddLights;
    std::optional<TRows> TextureMatrix;
};

class TSceneLightsTest : public tl::testsupport::TRecordingPass,
                         public ::testing::WithParamInterface<TLight0Case>
{
};

TEST_P(TSceneLightsTest, CubeMapFollowsLightZero)
{
    TGLScene scene;
    // The holder turns its children a quarter turn about Z and moves them, so the light's world
    // matrix differs from its local one.
    TGLBaseSceneObject& holder = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    holder.SetMatrix(TMatrix4f{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {4, 0, 0, 1}});
    GetParam().AddLights(holder);

    // The camera turned a quarter about X and moved back; only the turn reaches the texture.
    Context.PipelineTransformation().SetViewMatrix(
        TMatrix4f{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, -5, 1}});
    Rci.sceneLights = &scene;

    TGLTexture texture(nullptr);
    texture.SetImageClassName("TGLBlankImage");
    auto& image = static_cast<TGLBlankImage&>(texture.Image());
    image.SetWidth(4);
    image.SetHeight(4);
    image.SetCubeMap(true);
    texture.SetMappingMode(TGLTextureMappingMode::tmmCubeMapLight0);
    texture.SetDisabled(false);
    Recording.Clear();
    texture.Apply(Rci);

    if (!GetParam().TextureMatrix) {
        EXPECT_TRUE(Recording.FLoadedMatrices.empty());
        EXPECT_TRUE(Recording.CallsOf("MatrixMode").empty());
        return;
    }
    EXPECT_EQ(Recording.CallsOf("MatrixMode"),
              (std::vector<std::string>{"MatrixMode(" + std::to_string(GL_TEXTURE) + ")",
                                        "MatrixMode(" + std::to_string(GL_MODELVIEW) + ")"}));
    ASSERT_EQ(Recording.FLoadedMatrices.size(), 1u);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(Recording.FLoadedMatrices[0][i], (*GetParam().TextureMatrix)[i], 1e-6f)
            << "element " << i;
}

void AddScaledLight(TGLBaseSceneObject& holder)
{
    // Scaled by 2 and moved: neither reaches the texture matrix.
    holder.AddNewChild<TGLLightSource>().SetMatrix(
        TMatrix4f{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}});
}

// The light's world rotation R (X to Y) times the camera's rotation transposed V':
//   R  = rows (0,1,0) (-1,0,0) (0,0,1)      V' = rows (1,0,0) (0,0,-1) (0,1,0)
//   R V' = rows (0,0,-1) (-1,0,0) (0,1,0), translation none.
INSTANTIATE_TEST_SUITE_P(Lights, TSceneLightsTest,
                         ::testing::Values(TLight0Case{"OneLight", AddScaledLight,
                                                       TRows{0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                                             1}},
                                           TLight0Case{"NoLight", [](TGLBaseSceneObject&) {}, std::nullopt},
                                           TLight0Case{"FirstSlotFreedLaterSlotHeld",
                                                       [](TGLBaseSceneObject& holder) {
                                                           TGLLightSource& first =
                                                               holder.AddNewChild<TGLLightSource>();
                                                           AddScaledLight(holder);
                                                           first.Free();
                                                       },
                                                       std::nullopt}));

} // namespace
