// Materials on llvmpipe: a textured quad and a blended quad probed at known pixels, and one texture
// drawn in two contexts that share names (uploaded in the first, used as it is in the second).
#include "render/GLContext.h"
#include "render/Material.h"
#include "render/MultitextureCoordinator.h"
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace tl::render;
using tl::testsupport::PixelNear;
using tl::testsupport::TRGBA8;

namespace {

// With 64 pixels for two texels a side, one texel covers 32 pixels, so probes at 16 and 48 fall in
// the middle of a quarter, well away from the seam at 32.
constexpr int cSize = 64;

// The result holds pointers into the context's own state cache and transformation, so it must not
// outlive the context. Lighting and depth testing are off so that a probed colour depends on the
// material alone.
TRenderContextInfo PassOf(TGLContext& context)
{
    TRenderContextInfo rci;
    rci.GLStates = &context.GLStates();
    rci.PipelineTransformation = &context.PipelineTransformation();
    rci.bufferLighting = false;
    rci.bufferDepthTest = false;
    return rci;
}

/// A quad over the whole view with texture coordinates 0..1 through the context's dispatcher.
void DrawQuad()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TGLMultitextureCoordinator& tc = ThreadMultitextureCoordinator();
    // In immediate mode a vertex takes the texture coordinate current when it is sent, so each
    // TexCoord2f has to come before its Vertex2f.
    gl.Begin(GL_QUADS);
    tc.TexCoord2f(0, 0);
    gl.Vertex2f(-1, -1);
    tc.TexCoord2f(1, 0);
    gl.Vertex2f(1, -1);
    tc.TexCoord2f(1, 1);
    gl.Vertex2f(1, 1);
    tc.TexCoord2f(0, 1);
    gl.Vertex2f(-1, 1);
    gl.End();
}

void Clear()
{
    CurrentGL().Viewport(0, 0, cSize, cSize);
    // Alpha is cleared to 1, not 0.
    CurrentGL().ClearColor(0, 0, 0, 1);
    CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
}

/// Red, green / blue, white: the picture's top row is drawn at the top.
QImage Quadrants()
{
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 255, 0));
    picture.setPixel(0, 1, qRgb(0, 0, 255));
    picture.setPixel(1, 1, qRgb(255, 255, 255));
    return picture;
}

void MakeTextured(TGLMaterial& material)
{
    TGLTexture& texture = material.Texture();
    texture.AssignPicture(Quadrants());
    // Nearest filtering keeps each quarter one flat colour, and tmReplace shows the texel without
    // mixing in the material's diffuse colour.
    texture.SetMinFilter(TGLMinFilter::miNearest);
    texture.SetMagFilter(TGLMagFilter::maNearest);
    texture.SetTextureMode(TGLTextureMode::tmReplace);
    texture.SetDisabled(false);
}

void DrawAndProbeQuadrants(TGLMaterial& material, TGLContext& context)
{
    TRenderContextInfo rci = PassOf(context);
    Clear();
    // The coordinator is fetched without naming a context, so the mapping is set afresh before
    // each draw instead of relying on what the previous draw, perhaps in another context, left.
    ThreadMultitextureCoordinator().MapTexCoordToNull();
    ThreadMultitextureCoordinator().MapTexCoordToMain();
    material.Apply(rci);
    DrawQuad();
    // UnApply answers true while a further pass is wanted. The loop runs it until it answers
    // false, so that the material is fully released before the pixels are read.
    while (material.UnApply(rci)) {
    }
    // The probe counts y from the bottom: (16, 48) is the upper left quarter and must show the red
    // of picture pixel (0, 0), while (16, 16) shows the blue of (0, 1).
    EXPECT_TRUE(PixelNear(16, 48, {255, 0, 0, 255}));
    EXPECT_TRUE(PixelNear(48, 48, {0, 255, 0, 255}));
    EXPECT_TRUE(PixelNear(16, 16, {0, 0, 255, 255}));
    EXPECT_TRUE(PixelNear(48, 16, {255, 255, 255, 255}));
}

class TMaterialGLTest : public tl::testsupport::TEglFixture
{
};

TEST_F(TMaterialGLTest, TexturedQuadShowsItsPicture)
{
    TGLMaterial material(nullptr);
    MakeTextured(material);
    DrawAndProbeQuadrants(material, *FContext);
    EXPECT_EQ(material.Texture().TexWidth(), 2);
    EXPECT_FALSE(FContext->GLStates().ActiveTextureEnabled(TGLTextureTarget::ttTexture2D));
}

TEST_F(TMaterialGLTest, TransparentQuadBlendsOverWhatIsDrawn)
{
    TRenderContextInfo rci = PassOf(*FContext);
    Clear();
    TGLMaterial red(nullptr);
    red.FrontProperties().SetDiffuse({1, 0, 0, 1});
    red.Apply(rci);
    DrawQuad();
    (void)red.UnApply(rci);
    TGLMaterial glass(nullptr);
    glass.SetBlendingMode(TBlendingMode::bmTransparency);
    glass.FrontProperties().SetDiffuse({0, 0, 1, 0.5f});
    glass.Apply(rci);
    DrawQuad();
    (void)glass.UnApply(rci);
    // Source alpha blending gives red 1 * 0.5 = 0.5 and blue 1 * 0.5 = 0.5, about 128 each. Alpha
    // is 0.5 * 0.5 + 1 * 0.5 = 0.75, about 191. The tolerance of 3 absorbs rounding.
    EXPECT_TRUE(PixelNear(32, 32, {128, 0, 128, 191}, 3));
    TGLMaterial ghost(nullptr);
    ghost.SetBlendingMode(TBlendingMode::bmAlphaTest50);
    // Opaque green would be plain to see if it got through; alpha 0.25 fails the test at 0.5, so
    // the earlier blend result must remain.
    ghost.FrontProperties().SetDiffuse({0, 1, 0, 0.25f});
    ghost.Apply(rci);
    DrawQuad();
    (void)ghost.UnApply(rci);
    EXPECT_TRUE(PixelNear(32, 32, {128, 0, 128, 191}, 3)) << "alpha below one half is discarded";
}

TEST(TMaterialSharedGLTest, TextureIsSharedBetweenTwoContexts)
{
    tl::testsupport::EnsureServiceContext();
    auto first = tl::testsupport::MakeMemoryContext(cSize, cSize);
    auto second = tl::testsupport::MakeMemoryContext(cSize, cSize);
    TGLMaterial material(nullptr);
    MakeTextured(material);
    // As the image is not to be kept after the upload, the second context depends on the texels
    // already held by the shared texture object.
    material.Texture().SetKeepImageAfterTransfer(false);
    first->Activate();
    DrawAndProbeQuadrants(material, *first);
    const GLuint name = material.Texture().TextureHandle().Handle();
    first->Deactivate();
    second->Activate();
    DrawAndProbeQuadrants(material, *second);
    EXPECT_EQ(material.Texture().TextureHandle().Handle(), name) << "the same texture object";
    // Deleting a GL texture needs a current context, so this comes before the second context is
    // deactivated.
    material.DestroyHandles();
    second->Deactivate();
}

} // namespace
