// Shaders: balanced apply and unapply, extra passes asked for by the pass, per-context initialisation
// that runs again after a change, batched notification of the users, and the failure messages.
#include "render/Shader.h"
#include "render/MaterialLibrary.h"
#include "tests/render/RecordingPass.h"

#include "foundation/Assert.h"

#include <gtest/gtest.h>

using namespace tl::render;

namespace {

// Counts the calls the base class makes to its hooks. The counters are never reset by the shader
// itself, so a test that draws again has to set Passes back to 0.
class TCountingShader : public TGLShader
{
public:
    TCountingShader() : TGLShader(nullptr) {}
    int Inits = 0, Finishes = 0, Applies = 0, Passes = 0, PassesWanted = 1;

protected:
    void InitForContext(TRenderContextInfo&, tl::foundation::TObject*) override { ++Inits; }
    void FinishForContext() override { ++Finishes; }
    void ApplyShaderPass(TRenderContextInfo&, tl::foundation::TObject*) override { ++Applies; }
    // With PassesWanted at 2 the first unapply gives 1 < 2 and asks for another pass, the second
    // gives 2 < 2 and stops.
    bool UnApplyShaderPass(TRenderContextInfo&) override { return ++Passes < PassesWanted; }
};

class TShaderTest : public tl::testsupport::TRecordingPass
{
protected:
    /// Draws like an owner: apply, then draw and unapply while another pass is asked for.
    int Draw(TGLShader& shader)
    {
        // The body runs before the first UnApply, so even a disabled shader counts one draw.
        int draws = 0;
        shader.Apply(Rci, nullptr);
        do
            ++draws;
        while (shader.UnApply(Rci));
        return draws;
    }
};

TEST_F(TShaderTest, PassesRunInOrderAndStopWhenTold)
{
    TCountingShader shader;
    shader.PassesWanted = 2;
    EXPECT_EQ(Draw(shader), 2);
    EXPECT_FALSE(shader.ShaderActive());
    // Passes still stands at 2; left there, the next unapply would give 3 < 2 and stop after a
    // single draw.
    shader.Passes = 0;
    EXPECT_EQ(Draw(shader), 2);
    EXPECT_EQ(shader.Inits, 1) << "initialised once in this context";
    // Several changes between two draws cost one initialisation: the shader is only marked here,
    // and the next draw raises Inits from 1 to 2. Enabled ends as true, since a disabled shader
    // would not initialise at all.
    shader.SetShaderStyle(TGLShaderStyle::ssHighLevel);
    shader.BeginUpdate();
    shader.SetEnabled(false);
    shader.SetEnabled(true);
    shader.EndUpdate();
    shader.Passes = 0;
    (void)Draw(shader);
    EXPECT_EQ(shader.Inits, 2) << "a change initialises again";
}

TEST_F(TShaderTest, DisabledShaderStaysBalancedButRunsNothing)
{
    TCountingShader shader;
    shader.SetEnabled(false);
    EXPECT_EQ(Draw(shader), 1);
    EXPECT_EQ(shader.Inits + shader.Applies + shader.Passes, 0);
    // Draw has already unapplied the shader, so this one has no Apply to match.
    EXPECT_THROW((void)shader.UnApply(Rci), tl::foundation::EAssertionFailed);
    // Left applied on purpose: the next two checks need an active shader, and being disabled does
    // not excuse it from the balance rule.
    shader.Apply(Rci, nullptr);
    EXPECT_THROW(shader.Apply(Rci, nullptr), tl::foundation::EAssertionFailed);
    EXPECT_THROW(shader.SetEnabled(true), tl::foundation::EAssertionFailed) << "Shader is active.";
}

TEST_F(TShaderTest, ChangesReachTheUsersOnceAfterAnUpdate)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& libMaterial = library.Materials().Add();
    TCountingShader shader;
    libMaterial.SetShader(&shader);
    int notices = 0;
    TGLMaterial user(nullptr);
    user.SetOnNotifyChange([&](tl::foundation::TObject&) { ++notices; });
    user.QuickAssignMaterial(&library, &libMaterial);
    // Assigning the library material may itself notify, so counting starts here.
    notices = 0;
    shader.BeginUpdate();
    shader.SetEnabled(false);
    shader.SetEnabled(true);
    // The notice travels from the shader through the library material to the material using it,
    // and the open update holds it back until EndUpdate.
    EXPECT_EQ(notices, 0);
    shader.EndUpdate();
    EXPECT_EQ(notices, 1);
}

TEST_F(TShaderTest, LibraryMaterialDrawsTwiceForATwoPassShader)
{
    TGLMaterialLibrary library;
    TGLLibMaterial& libMaterial = library.Materials().Add();
    TCountingShader shader;
    shader.PassesWanted = 2;
    libMaterial.SetShader(&shader);
    TGLMaterial material(nullptr);
    material.QuickAssignMaterial(&library, &libMaterial);
    material.Apply(Rci);
    // Apply has set up the first draw already, so the count starts at 1 and each true from UnApply
    // adds one.
    int draws = 1;
    while (material.UnApply(Rci))
        ++draws;
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(shader.Applies, 1);
}

TEST_F(TShaderTest, ShaderWithoutPassesOfItsOwnDrawsOnce)
{
    TGLShader shader(nullptr);
    EXPECT_EQ(Draw(shader), 1);
}

// Until a name is set, the class name stands in for it in the message.
TEST(TGLShaderMessageTest, NamesTheShader)
{
    TGLShader shader(nullptr);
    EXPECT_EQ(shader.NotSupportedMessage(), "Your hardware/driver doesn't support shader \"TGLShader\"!");
    shader.SetName("Lines");
    EXPECT_EQ(shader.NotSupportedMessage(), "Your hardware/driver doesn't support shader \"Lines\"!");
}

} // namespace
