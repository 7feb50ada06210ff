// The transformation stack: derived matrices computed lazily and only after a change they depend on,
// push and pop restoring and reloading, and the logged underflow and overflow.
#include "render/PipelineTransformation.h"
#include "render/RenderLog.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tl::render;
using namespace tl::foundation;
using tl::testsupport::TRecordingGL;

namespace {

using S = TGLPipelineTransformationState;
const float cAnyMatrix = 0; // a pointer argument records as "p"

class TGLTransformationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FGL.Install();
        // The sink captures this and appends to FLog, so TearDown has to put the previous sink
        // back before the fixture goes away.
        FPrevious = SetRenderLogSink([this](TLogLevel, std::string_view t) { FLog.emplace_back(t); });
    }
    void TearDown() override { SetRenderLogSink(FPrevious); }
    TRecordingGL FGL;
    TGLTransformation FStack;
    std::vector<std::string> FLog;
    TRenderLogSink FPrevious;
};

// Reads each matrix as 16 floats in a row starting at X.X, which relies on the four rows lying
// next to each other without padding. The first element further apart than eps ends the
// comparison.
bool Near(const TMatrix4f& a, const TMatrix4f& b, float eps = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs((&a.X.X)[r * 4 + c] - (&b.X.X)[r * 4 + c]) > eps)
                return false;
    return true;
}

TEST_F(TGLTransformationTest, DerivedValuesAreIdentityAfterCreationAndClearTheirBits)
{
    EXPECT_TRUE(Near(FStack.ModelViewMatrix(), cIdentityMatrix4f));
    EXPECT_TRUE(Near(FStack.ViewProjectionMatrix(), cIdentityMatrix4f));
    (void)FStack.InvModelMatrix();
    (void)FStack.InvModelViewMatrix();
    (void)FStack.NormalModelMatrix();
    (void)FStack.Frustum();
    // Each derived value has its own stale bit, cleared when the value is read. The six reads
    // above cover them all, so the whole mask has to be 0.
    EXPECT_EQ(FStack.StackTop().FStates, 0u);
}

TEST_F(TGLTransformationTest, ViewChangeLeavesTheInverseModelCached)
{
    FStack.SetLoadMatricesEnabled(false); // loading reads the model-view matrix, which would clear its bit
    FStack.SetModelMatrix(TranslationMatrixFromVector3f({1, 2, 3}));
    (void)FStack.InvModelMatrix();
    FStack.SetViewMatrix(TranslationMatrixFromVector3f({0, 0, -5}));
    // The inverse model matrix depends on the model matrix alone, so its value computed before the
    // view change stays valid, while model-view has to be computed again.
    EXPECT_FALSE(FStack.StackTop().Stale(S::trsInvModelChanged));
    EXPECT_TRUE(FStack.StackTop().Stale(S::trsModelViewChanged));
    FStack.SetProjectionMatrix(PerspectiveProjectionMatrix(60, 1, 1, 100));
    EXPECT_FALSE(FStack.StackTop().Stale(S::trsInvModelChanged));
    EXPECT_TRUE(FStack.StackTop().Stale(S::trsFrustum));
}

TEST_F(TGLTransformationTest, InverseModelViewUndoesModelView)
{
    FStack.SetModelMatrix(MultiplyMatrix4f(RotationMatrixZFromAngle(0.7f), TranslationMatrixFromVector3f({1, 2, 3})));
    FStack.SetViewMatrix(TranslationMatrixFromVector3f({0, 0, -5}));
    const TMatrix4f product = MultiplyMatrix4f(FStack.ModelViewMatrix(), FStack.InvModelViewMatrix());
    // The tolerance is wider than Near's default because the product gathers the rounding of the
    // multiplication and of the inversion.
    EXPECT_TRUE(Near(product, cIdentityMatrix4f, 1e-4f));
}

TEST_F(TGLTransformationTest, SettersLoadTheFixedFunctionMatrices)
{
    FGL.Clear();
    FStack.SetModelMatrix(cIdentityMatrix4f);
    FStack.SetProjectionMatrix(cIdentityMatrix4f);
    // The model setter loads without choosing a matrix mode, so it relies on GL_MODELVIEW being
    // current. The projection setter therefore has to switch back after its own load, or the next
    // model-view load would land in the projection matrix.
    const std::vector<std::string> expected{
        TRecordingGL::Call("LoadMatrixf", &cAnyMatrix), TRecordingGL::Call("MatrixMode", GL_PROJECTION),
        TRecordingGL::Call("LoadMatrixf", &cAnyMatrix), TRecordingGL::Call("MatrixMode", GL_MODELVIEW)};
    EXPECT_EQ(FGL.Calls(), expected);
    FStack.SetLoadMatricesEnabled(false);
    FGL.Clear();
    FStack.SetViewMatrix(cIdentityMatrix4f);
    EXPECT_TRUE(FGL.Calls().empty());
}

TEST_F(TGLTransformationTest, PushThenPopRestoresAndReloadsBothMatrices)
{
    const TMatrix4f model = TranslationMatrixFromVector3f({4, 5, 6});
    FStack.SetModelMatrix(model);
    FStack.Push();
    FStack.SetModelMatrix(cIdentityMatrix4f);
    FGL.Clear();
    FStack.Pop();
    EXPECT_TRUE(Near(FStack.ModelMatrix(), model));
    // One load is for the model-view matrix and one for the projection; the setter calls before
    // Clear are not counted.
    EXPECT_EQ(FGL.CallsOf("LoadMatrixf").size(), 2u);
}

TEST_F(TGLTransformationTest, ReplaceFromStackRecomputesFromTheRecordBelow)
{
    FStack.SetModelMatrix(TranslationMatrixFromVector3f({1, 0, 0}));
    FStack.SetViewMatrix(TranslationMatrixFromVector3f({0, 1, 0}));
    FStack.Push();
    FStack.SetModelMatrix(cIdentityMatrix4f);
    (void)FStack.ModelViewMatrix();
    // The read just above cached a model-view of (0, 1, 0) for the identity model. That value must
    // not survive the replacement: the record below has model (1, 0, 0) and view (0, 1, 0), which
    // combine to (1, 1, 0).
    FStack.ReplaceFromStack();
    EXPECT_TRUE(Near(FStack.ModelViewMatrix(), TranslationMatrixFromVector3f({1, 1, 0})));
}

TEST_F(TGLTransformationTest, UnderflowAndOverflowAreLoggedAndTheStackStaysUsable)
{
    // On an empty stack both calls log one line each and leave the position at 0.
    FStack.Pop();
    FStack.ReplaceFromStack();
    EXPECT_EQ(FStack.StackPos(), 0);
    ASSERT_EQ(FLog.size(), 2u);
    EXPECT_EQ(FLog[0], "Transformation stack underflow");
    for (int i = 0; i < 129; ++i)
        FStack.Push();
    EXPECT_EQ(FLog.size(), 2u);
    // The overflow is only reported, not refused: the push still takes place and the position goes
    // on to 130.
    FStack.Push(); // the 130th push
    ASSERT_EQ(FLog.size(), 3u);
    EXPECT_EQ(FLog[2], "Transformation stack overflow, more then 128 values");
    EXPECT_EQ(FStack.StackPos(), 130);
}

} // namespace
