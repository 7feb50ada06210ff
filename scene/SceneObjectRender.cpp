// How a scene object draws itself and its subtree: culling against the frustum, its place on the
// transformation stack, its display list (compiled once per structure change and context), its
// effects, and the order of its children.
#include "foundation/Assert.h"
#include "render/GLContextHandles.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "scene/BaseSceneObject.h"
#include "scene/Behaviours.h"

#include <algorithm>
#include <vector>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "SceneGraph";
// The object whose own drawing is under way on this thread, null outside of Render; each thread
// has its own.
thread_local TGLBaseSceneObject* tCurrentRenderingObject = nullptr;

// Puts a variable back to its value at construction when the scope ends, also on an early return
// or an exception. The variable must outlive the guard.
template <typename T>
class TRestore
{
public:
    explicit TRestore(T& value) : FValue(value), FSaved(value) {}
    ~TRestore() { FValue = FSaved; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& FValue;
    T FSaved;
};

struct TSortEntry
{
    // The list is drawn from the largest key to the smallest.
    float Key;
    TGLBaseSceneObject* Object;
};

} // namespace

TGLBaseSceneObject* TGLBaseSceneObject::CurrentRenderingObject()
{
    return tCurrentRenderingObject;
}

void TGLBaseSceneObject::DestroyHandles()
{
    // The handle object itself stays, so GetHandle can allocate a new name in it later.
    if (FListHandle)
        FListHandle->DestroyHandle();
}

bool TGLBaseSceneObject::ListHandleAllocated()
{
    // A list with a structure change pending counts as not allocated, since its contents are out
    // of date.
    return FListHandle && FListHandle->Handle() != 0 && !FChanges.Contains(TObjectChange::ocStructure);
}

// Returns a list name that is ready to call, compiling the list first when its data is stale.
// GL_COMPILE only records, so nothing is drawn here; DoRender calls the list afterwards.
std::uint32_t TGLBaseSceneObject::GetHandle(TRenderContextInfo& rci)
{
    if (!FListHandle)
        FListHandle = std::make_unique<TGLListHandle>();
    GLuint name = FListHandle->Handle();
    if (name == 0)
        name = FListHandle->AllocateHandle();
    if (FChanges.Contains(TObjectChange::ocStructure)) {
        // Cleared before BuildList runs, so a structure change raised during the build stays
        // pending and leads to another compilation next time.
        ClearStructureChanged();
        FListHandle->NotifyChangesOfData();
    }
    if (FListHandle->IsDataNeedUpdate()) {
        rci.GLStates->NewList(name, GL_COMPILE);
        // A failed build must still close the list, or later GL commands would go on being
        // recorded into it. NotifyDataUpdated is then not reached, so the next call compiles
        // again.
        try {
            BuildList(rci);
        } catch (...) {
            rci.GLStates->EndList();
            throw;
        }
        rci.GLStates->EndList();
        FListHandle->NotifyDataUpdated();
    }
    return name;
}

void TGLBaseSceneObject::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren)
{
    if (renderSelf) {
        // While amalgamating, the commands are issued directly instead of through a list of the
        // object's own: GL does not allow one list to be started inside another.
        if (FObjectStyle.Contains(TGLObjectStyle::osDirectDraw) || rci.amalgamating)
            BuildList(rci);
        else
            rci.GLStates->CallList(GetHandle(rci));
    }
    if (renderChildren)
        RenderChildren(0, Count() - 1, rci);
}

void TGLBaseSceneObject::Render(TRenderContextInfo& rci)
{
    // An unpickable object takes its whole subtree out of picking, as the children are reached
    // only from here.
    if (rci.drawState == TDrawState::dsPicking && !FPickable)
        return;
    const bool noCulling = FObjectStyle.Contains(TGLObjectStyle::osNoVisibilityCulling);
    bool renderSelf = true;
    bool renderChildren = Count() > 0;
    switch (rci.visibilityCulling) {
    case TGLVisibilityCulling::vcInherited:
    case TGLVisibilityCulling::vcNone:
        break;
    case TGLVisibilityCulling::vcObjectBased:
        // Only the object's own sphere is tested. Children may lie far outside it, so they are
        // still visited and judged by themselves.
        renderSelf = noCulling || !IsSphereOutsideFrustum(Affine(BarycenterAbsolutePosition()), rci.rcci.frustum,
                                                          BoundingSphereRadius());
        break;
    case TGLVisibilityCulling::vcHierarchical: {
        // The subtree's box in world space, as the frustum is.
        const TAABB box = AxisAlignedBoundingBoxAbsoluteEx();
        renderSelf = noCulling || !IsBoxSphereOutsideFrustum(box.Min, box.Max, rci.rcci.frustum);
        // The box encloses the descendants too, so when it is outside the frustum they are dropped
        // without a test. With osNoVisibilityCulling set, both the object and its children go on.
        renderChildren = renderSelf && renderChildren;
        break;
    }
    default:
        TL_ASSERT_IN(cUnit, false, "Unknown visibility culling option");
    }
    if (!renderSelf && !renderChildren)
        return;

    TTraversal pass;
    TGLTransformation& stack = *rci.PipelineTransformation;
    TStackPush push(stack);
    RecomputeLocalMatrix();
    // Under a proxy the object is placed relative to the matrix already on the stack, not to its
    // own parents. With a local offset of 1, a parent at 10 and a stack offset of 5, it lands at 6
    // instead of 11.
    stack.SetModelMatrix(rci.proxySubObject ? MultiplyMatrix4f(FLocalMatrix, stack.ModelMatrix()) : AbsoluteMatrix());

    IGLSelectTechnique* selection = rci.drawState == TDrawState::dsPicking ? rci.selection : nullptr;
    TObject* rememberedObject = nullptr;
    // Under a proxy the selection's earlier object is put back at the end, so what is drawn after
    // this subtree is again recorded for that object.
    const bool remember = selection && rci.proxySubObject;
    if (selection) {
        if (remember)
            rememberedObject = selection->CurrentObject();
        selection->SetCurrentObject(this);
    }

    const bool ignoreDepth = FObjectStyle.Contains(TGLObjectStyle::osIgnoreDepthBuffer);
    const auto drawWithDepthRule = [&](bool self) {
        // The object and its children go through the same DoRender call, so the depth test is
        // already off when the children start.
        if (ignoreDepth && (self || rci.bufferDepthTest)) {
            rci.GLStates->Disable(TGLState::stDepthTest);
            DoRender(rci, self, renderChildren);
            rci.GLStates->Enable(TGLState::stDepthTest);
        } else {
            DoRender(rci, self, renderChildren);
        }
    };
    if (renderSelf) {
        // Children are drawn inside this block and set the variable to themselves; their own
        // guards bring it back to this object before its post effects run.
        TRestore<TGLBaseSceneObject*> current(tCurrentRenderingObject);
        tCurrentRenderingObject = this;
        if (FShowAxes)
            DrawDottedAxes(rci, 0xCCCC, rci.rcci.farClippingDistance - rci.rcci.nearClippingDistance);
        if (HasEffects()) {
            {
                // The inner scope ends this push before the object is drawn, so matrix changes
                // made by pre effects do not move the object.
                TStackPush pre(stack);
                FGLObjectEffects->RenderPreEffects(rci);
            }
            TStackPush post(stack);
            drawWithDepthRule(true);
            // Checked again because drawing may have run code that removed the effects since
            // HasEffects was asked.
            if (FGLObjectEffects)
                FGLObjectEffects->RenderPostEffects(rci);
        } else {
            drawWithDepthRule(true);
        }
        tCurrentRenderingObject = nullptr;
    } else {
        // Reached when object-based culling rejected the object itself but it still has children
        // to visit.
        drawWithDepthRule(false);
    }
    if (remember)
        selection->SetCurrentObject(rememberedObject);
}

void TGLBaseSceneObject::RenderChildren(std::int32_t first, std::int32_t last, TRenderContextInfo& rci)
{
    if (FChildren.empty())
        return;
    // The object's own culling mode holds for its children and what lies below them; the guard
    // gives the caller's mode back, so siblings are unaffected.
    TRestore<TGLVisibilityCulling> culling(rci.visibilityCulling);
    if (FVisibilityCulling != TGLVisibilityCulling::vcInherited)
        rci.visibilityCulling = FVisibilityCulling;
    if (first > last)
        return;
    TL_ASSERT_IN(cUnit, first >= 0 && last < Count(), "Child index out of range");
    // A single child needs neither sorting nor a copy of the list.
    if (first == last) {
        TGLBaseSceneObject& child = *FChildren[std::size_t(first)];
        if (child.VisibleState())
            child.Render(rci);
        return;
    }
    TRestore<TGLObjectsSorting> sorting(rci.objectsSorting);
    // Unless inherited, this object's order replaces the one from above, and it passes on to
    // descendants that inherit.
    if (FObjectsSorting != TGLObjectsSorting::osInherited)
        rci.objectsSorting = FObjectsSorting;
    // Drawing a child may change this list (a callback freeing or adding objects): work on the
    // children as they were when the pass reached them.
    std::vector<TGLBaseSceneObject*> children;
    children.reserve(std::size_t(last - first + 1));
    for (std::int32_t i = first; i <= last; ++i)
        children.push_back(FChildren[std::size_t(i)].get());
    const auto drawIfStill = [&](TGLBaseSceneObject* child) {
        if (StillChild(child))
            child->Render(rci);
    };
    std::vector<TSortEntry> collected;
    // Squared distances order the children just as true distances would, without a square root.
    const auto distanceKey = [&](TGLBaseSceneObject* child) {
        return child->BarycenterSqrDistanceTo(rci.cameraPosition);
    };
    switch (rci.objectsSorting) {
    case TGLObjectsSorting::osNone:
        for (TGLBaseSceneObject* child : children)
            if (child->VisibleState())
                drawIfStill(child);
        return;
    // Squared distances 4, 9 and 1 give keys 5, 10 and 2, so the children are drawn in the order
    // 9, 4, 1.
    case TGLObjectsSorting::osRenderFarthestFirst:
        for (TGLBaseSceneObject* child : children)
            if (child->VisibleState())
                collected.push_back({distanceKey(child) + 1.0f, child});
        break;
    case TGLObjectsSorting::osRenderBlendedLast:
        for (TGLBaseSceneObject* child : children) {
            if (!child->VisibleState() || !StillChild(child))
                continue;
            // Opaque children are drawn at once in list order. Blended ones wait and follow from
            // far to near, because blending mixes with what is already in the frame buffer.
            if (!child->Blended())
                child->Render(rci);
            else
                collected.push_back({distanceKey(child) + 1.0f, child});
        }
        break;
    // Squared distances 4 and 9 give keys -4 and -9; the larger, -4, is drawn first.
    case TGLObjectsSorting::osRenderNearestFirst:
        // Keys negated: the list is drawn from its largest key down.
        for (TGLBaseSceneObject* child : children)
            if (child->VisibleState())
                collected.push_back({-distanceKey(child), child});
        break;
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    if (collected.size() > 1)
        std::stable_sort(collected.begin(), collected.end(),
                         [](const TSortEntry& a, const TSortEntry& b) { return a.Key < b.Key; });
    // The ascending list is walked backwards. Children with equal keys are therefore drawn in the
    // reverse of their order in the child list.
    for (auto it = collected.rbegin(); it != collected.rend(); ++it)
        drawIfStill(it->Object);
}

void TGLBaseSceneObject::DrawDottedAxes(TRenderContextInfo& rci, std::uint16_t pattern, float length)
{
    TGLStateCache& states = *rci.GLStates;
    // With lighting on, GL would ignore the plain colours set below. The states changed here are
    // not put back by this method.
    states.Disable(TGLState::stLighting);
    if (!rci.ignoreBlendingRequests) {
        states.Enable(TGLState::stBlend);
        states.SetBlendFunc(TBlendFunction::bfSrcAlpha, TBlendFunction::bfOneMinusSrcAlpha);
    }
    states.SetLineWidth(1.0f);
    states.Enable(TGLState::stLineStipple);
    // With factor 1 each pattern bit covers one pixel, lowest bit first: 0xCCCC gives two pixels
    // off, two on, repeated.
    states.SetLineStippleFactor(1);
    states.SetLineStipplePattern(pattern);
    states.SetDepthWriteMask(true);
    states.SetDepthFunc(TComparisonFunction::cfLEqual);
    if (rci.bufferDepthTest)
        states.Enable(TGLState::stDepthTest);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Begin(GL_LINES);
    // Each axis is two lines from the origin, the negative half at half brightness and the
    // positive at full. For axis 0 that is (0.5, 0, 0) to -length and (1, 0, 0) to +length; axes 1
    // and 2 use green and blue.
    for (int axis = 0; axis < 3; ++axis) {
        float end[3] = {0, 0, 0};
        end[axis] = -length;
        float colour[3] = {0, 0, 0};
        colour[axis] = 0.5f;
        gl.Color3f(colour[0], colour[1], colour[2]);
        gl.Vertex3f(0, 0, 0);
        gl.Vertex3f(end[0], end[1], end[2]);
        end[axis] = length;
        colour[axis] = 1.0f;
        gl.Color3f(colour[0], colour[1], colour[2]);
        gl.Vertex3f(0, 0, 0);
        gl.Vertex3f(end[0], end[1], end[2]);
    }
    gl.End();
}

void TGLObjectEffects::RenderPostEffects(TRenderContextInfo& rci)
{
    for (std::int32_t i = 0; i < Count(); ++i) {
        TGLObjectEffect& e = GetEffect(i);
        // Post effects draw now, in list order. After effects are only queued by address, so they
        // must stay alive until the queue is worked off; without a queue they are skipped, as are
        // the remaining kinds.
        if (e.Kind() == TGLEffectKind::ekPost)
            e.Render(rci);
        else if (e.Kind() == TGLEffectKind::ekAfter && rci.afterRenderEffects)
            rci.afterRenderEffects->push_back(&e);
    }
}

} // namespace tl::scene
