#pragma once
// Each context's stack of model, view and projection matrices. The top record also caches the
// matrices derived from them (inverses, normal matrix, model-view, view-projection, frustum), each
// recomputed only when read after a change of a matrix it depends on (one stale bit each). With
// loading enabled, every change is also loaded into the fixed-function pipeline.
#include "foundation/VectorGeometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tl::render {

using tl::foundation::TFrustum;
using tl::foundation::TMatrix3f;
using tl::foundation::TMatrix4f;

enum class TGLPipelineTransformationState : std::uint8_t
{
    trsModelViewChanged,
    trsInvModelViewChanged,
    trsInvModelChanged,
    trsNormalModelChanged,
    trsViewProjChanged,
    trsFrustum
};
inline constexpr std::uint32_t cAllTransformationStates = 0x3F;

struct TTransformationRec
{
    std::uint32_t FStates; ///< bit n set: the value of state n is stale
    TMatrix4f FModelMatrix;
    TMatrix4f FViewMatrix;
    TMatrix4f FProjectionMatrix;
    TMatrix4f FInvModelMatrix;
    TMatrix3f FNormalModelMatrix;
    TMatrix4f FModelViewMatrix;
    TMatrix4f FInvModelViewMatrix;
    TMatrix4f FViewProjectionMatrix;
    TFrustum FFrustum;

    [[nodiscard]] bool Stale(TGLPipelineTransformationState s) const { return (FStates >> unsigned(s)) & 1u; }
};
static_assert(sizeof(TTransformationRec) == 584 && offsetof(TTransformationRec, FNormalModelMatrix) == 260 &&
              offsetof(TTransformationRec, FFrustum) == 488);

using TOnMatricesPush = std::function<void()>;

class TGLTransformation
{
public:
    static constexpr int cMaxStackDepth = 128; ///< records above the bottom before the overflow warning

    TGLTransformation();

    void IdentityAll();
    /// Pushes a copy of the top record (null) or of `value`; a given record is loaded into GL and
    /// fires the push event.
    void Push(const TTransformationRec* value = nullptr);
    void Pop();
    /// Copies the matrices of the record below into the top one and marks every derived value stale.
    void ReplaceFromStack();
    [[nodiscard]] TTransformationRec StackTop() const { return FStack[std::size_t(FStackPos)]; }
    [[nodiscard]] int StackPos() const { return FStackPos; }

    [[nodiscard]] const TMatrix4f& ModelMatrix() const { return Top().FModelMatrix; }
    void SetModelMatrix(const TMatrix4f& m);
    [[nodiscard]] const TMatrix4f& ViewMatrix() const { return Top().FViewMatrix; }
    void SetViewMatrix(const TMatrix4f& m);
    [[nodiscard]] const TMatrix4f& ProjectionMatrix() const { return Top().FProjectionMatrix; }
    void SetProjectionMatrix(const TMatrix4f& m);

    [[nodiscard]] const TMatrix4f& ModelViewMatrix();
    [[nodiscard]] const TMatrix4f& InvModelViewMatrix();
    [[nodiscard]] const TMatrix4f& InvModelMatrix();
    [[nodiscard]] const TMatrix3f& NormalModelMatrix();
    [[nodiscard]] const TMatrix4f& ViewProjectionMatrix();
    [[nodiscard]] const TFrustum& Frustum();

    [[nodiscard]] bool LoadMatricesEnabled() const { return FLoadMatricesEnabled; }
    void SetLoadMatricesEnabled(bool value) { FLoadMatricesEnabled = value; }
    TOnMatricesPush FOnPush;

private:
    TTransformationRec& Top() { return FStack[std::size_t(FStackPos)]; }
    const TTransformationRec& Top() const { return FStack[std::size_t(FStackPos)]; }
    void LoadModelView();
    void LoadProjection();

    int FStackPos = 0;
    std::vector<TTransformationRec> FStack; ///< only grows; records above the top are reused
    bool FLoadMatricesEnabled = true;
};

/// Pushes the stack for a scope and pops it on every path out, a throwing draw included.
class TStackPush
{
public:
    explicit TStackPush(TGLTransformation& stack) : FStack(stack) { FStack.Push(); }
    ~TStackPush() { FStack.Pop(); }
    TStackPush(const TStackPush&) = delete;
    TStackPush& operator=(const TStackPush&) = delete;

private:
    TGLTransformation& FStack;
};

} // namespace tl::render
