/*
 * Keeps the current transformation in the record at FStackPos, which the setters, getters and GL
 * loads all reach through Top(). A setter stores its matrix and raises the stale bits of the
 * values computed from it; a getter recomputes a value whose bit is set, clears the bit and
 * returns a reference into the top record. Loading model-view therefore goes through
 * ModelViewMatrix(), so the multiplication happens during the load and later readers find it done.
 * The loads go to CurrentGL(), so the owning context has to be current on the calling thread while
 * loading is enabled.
 */
#include "render/PipelineTransformation.h"

#include "render/OpenGLAdapter.h"
#include "render/RenderLog.h"

#include <string>

namespace tl::render {

using namespace tl::foundation;

namespace {
constexpr std::uint32_t Bit(TGLPipelineTransformationState s)
{
    return 1u << unsigned(s);
}
using S = TGLPipelineTransformationState;
} // namespace

TGLTransformation::TGLTransformation() : FStack(1)
{
    // Made before its context can be current: nothing is loaded until the context enables loading.
    FLoadMatricesEnabled = false;
    IdentityAll();
    FLoadMatricesEnabled = true;
}

void TGLTransformation::IdentityAll()
{
    TTransformationRec& top = Top();
    top.FModelMatrix = cIdentityMatrix4f;
    top.FViewMatrix = cIdentityMatrix4f;
    top.FProjectionMatrix = cIdentityMatrix4f;
    top.FStates = cAllTransformationStates;
    if (FLoadMatricesEnabled) {
        LoadModelView();
        LoadProjection();
    }
}

void TGLTransformation::LoadModelView()
{
    // Loads into whichever matrix stack is selected, so GL_MODELVIEW must be the current matrix
    // mode. LoadProjection switches back to it for this reason.
    CurrentGL().LoadMatrixf(&ModelViewMatrix().X.X);
}

void TGLTransformation::LoadProjection()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadMatrixf(&Top().FProjectionMatrix.X.X);
    gl.MatrixMode(GL_MODELVIEW);
}

void TGLTransformation::Push(const TTransformationRec* value)
{
    if (FStackPos > cMaxStackDepth)
        RenderLogWarning("Transformation stack overflow, more then " + std::to_string(cMaxStackDepth) + " values");
    // Copied before the resize below, which may reallocate the vector and leave a reference to the
    // old top dangling.
    const TTransformationRec previous = Top();
    ++FStackPos;
    if (FStack.size() < std::size_t(FStackPos) + 1)
        FStack.resize(std::size_t(FStackPos) + 1);
    // The copy carries the cached values and their stale bits along, so nothing already computed
    // is lost. The three matrices are unchanged, so there is nothing to load and no event to fire.
    if (!value) {
        Top() = previous;
        return;
    }
    // The stale bits of the given record are taken as they are: a clear bit promises that the
    // matching derived value in it is already right.
    Top() = *value;
    if (FLoadMatricesEnabled) {
        LoadModelView();
        LoadProjection();
    }
    if (FOnPush)
        FOnPush();
}

void TGLTransformation::Pop()
{
    if (FStackPos == 0) {
        RenderLogError("Transformation stack underflow");
        return;
    }
    // The abandoned record stays in the vector for the next Push. GL still holds its matrices,
    // hence the reload from the record now on top.
    --FStackPos;
    if (FLoadMatricesEnabled) {
        LoadModelView();
        LoadProjection();
    }
}

void TGLTransformation::ReplaceFromStack()
{
    if (FStackPos == 0) {
        RenderLogError("Transformation stack underflow");
        return;
    }
    const TTransformationRec& below = FStack[std::size_t(FStackPos - 1)];
    TTransformationRec& top = Top();
    top.FModelMatrix = below.FModelMatrix;
    top.FViewMatrix = below.FViewMatrix;
    top.FProjectionMatrix = below.FProjectionMatrix;
    // Only the three source matrices were copied, so the derived values in the top record still
    // belong to its old matrices and must all be recomputed.
    top.FStates = cAllTransformationStates;
    if (FLoadMatricesEnabled) {
        LoadModelView();
        LoadProjection();
    }
}

void TGLTransformation::SetModelMatrix(const TMatrix4f& m)
{
    Top().FModelMatrix = m;
    // View-projection and frustum do not involve the model matrix and stay valid.
    Top().FStates |= Bit(S::trsModelViewChanged) | Bit(S::trsInvModelViewChanged) | Bit(S::trsInvModelChanged) |
                     Bit(S::trsNormalModelChanged);
    if (FLoadMatricesEnabled)
        LoadModelView();
}

void TGLTransformation::SetViewMatrix(const TMatrix4f& m)
{
    Top().FViewMatrix = m;
    // The inverse model and normal matrices depend on the model matrix alone, so their bits are
    // left as they are.
    Top().FStates |= Bit(S::trsModelViewChanged) | Bit(S::trsInvModelViewChanged) | Bit(S::trsViewProjChanged) |
                     Bit(S::trsFrustum);
    if (FLoadMatricesEnabled)
        LoadModelView();
}

void TGLTransformation::SetProjectionMatrix(const TMatrix4f& m)
{
    Top().FProjectionMatrix = m;
    Top().FStates |= Bit(S::trsViewProjChanged) | Bit(S::trsFrustum);
    if (FLoadMatricesEnabled)
        LoadProjection();
}

const TMatrix4f& TGLTransformation::ModelViewMatrix()
{
    TTransformationRec& top = Top();
    if (top.FStates & Bit(S::trsModelViewChanged)) {
        top.FModelViewMatrix = MultiplyMatrix4f(top.FModelMatrix, top.FViewMatrix);
        top.FStates &= ~Bit(S::trsModelViewChanged);
    }
    return top.FModelViewMatrix;
}

const TMatrix4f& TGLTransformation::InvModelViewMatrix()
{
    TTransformationRec& top = Top();
    if (top.FStates & Bit(S::trsInvModelViewChanged)) {
        // Taken through the getter, not the field, because the cached model-view may itself be
        // stale. The inversion then works on the copy.
        top.FInvModelViewMatrix = ModelViewMatrix();
        InvertMatrix4fInPlace(top.FInvModelViewMatrix);
        top.FStates &= ~Bit(S::trsInvModelViewChanged);
    }
    return top.FInvModelViewMatrix;
}

const TMatrix4f& TGLTransformation::InvModelMatrix()
{
    TTransformationRec& top = Top();
    if (top.FStates & Bit(S::trsInvModelChanged)) {
        top.FInvModelMatrix = InvertedMatrix4f(top.FModelMatrix);
        top.FStates &= ~Bit(S::trsInvModelChanged);
    }
    return top.FInvModelMatrix;
}

const TMatrix3f& TGLTransformation::NormalModelMatrix()
{
    TTransformationRec& top = Top();
    if (top.FStates & Bit(S::trsNormalModelChanged)) {
        // Orthonormalised on a copy, so the model matrix keeps its scale while the normal matrix
        // loses it.
        TMatrix4f m = top.FModelMatrix;
        OrthonormalizeMatrix4f(m);
        top.FNormalModelMatrix = Matrix3fFromMatrix4f(m);
        top.FStates &= ~Bit(S::trsNormalModelChanged);
    }
    return top.FNormalModelMatrix;
}

const TMatrix4f& TGLTransformation::ViewProjectionMatrix()
{
    TTransformationRec& top = Top();
    if (top.FStates & Bit(S::trsViewProjChanged)) {
        top.FViewProjectionMatrix = MultiplyMatrix4f(top.FViewMatrix, top.FProjectionMatrix);
        top.FStates &= ~Bit(S::trsViewProjChanged);
    }
    return top.FViewProjectionMatrix;
}

const TFrustum& TGLTransformation::Frustum()
{
    TTransformationRec& top = Top();
    if (top.FStates & Bit(S::trsFrustum)) {
        // A view or projection change raises both bits, and this call refreshes the combined
        // matrix before the planes are taken from it.
        top.FFrustum = FrustumFromCombinedMatrix(ViewProjectionMatrix());
        top.FStates &= ~Bit(S::trsFrustum);
    }
    return top.FFrustum;
}

} // namespace tl::render
