// The world: creation of particles and constraints, actor replacement with index repair, the
// step's passes as range functions with their dispatch, and the shuffle, stress and look-ups.
#include "simulation/SimulationWorld.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <utility>

#include "foundation/Assert.h"
#include "simulation/EngineHost.h"
#include "simulation/MorphWire.h"
#include "simulation/PoolExecutor.h"
#include "simulation/SpringProjection.h"
#include "simulation/StepMath.h"

namespace tl::simulation {

namespace {

constexpr std::uint32_t cPhaseSeed = 20240613u;
constexpr std::uint32_t cShuffleSeed = 19700101u;
constexpr std::int32_t cMaxShuffleKey = 2147483646; ///< 2^31 - 2
constexpr float cAnchorSubstituteLength = 0.01f; ///< a degenerate anchor pushes farther than a spring

/// A float in [0, 1) from 24 random bits: exact, and never 1.
float NextUnitFloat(std::mt19937& random)
{
    return static_cast<float>(random() >> 8) * (1.0f / 16777216.0f);
}

} // namespace

TSimulationWorld::TSimulationWorld(TEngineHost& host)
    : FHost(&host), FPhaseRandom(cPhaseSeed), FShuffleRandom(cShuffleSeed)
{
}

TSimulationWorld::~TSimulationWorld() = default;

// ---- Creation ----------------------------------------------------------------------------------

std::int32_t TSimulationWorld::AddParticle(TVector3f pos)
{
    const float phase = NextUnitFloat(FPhaseRandom);
    return FParticles.Append(pos, FHost->NodeWeight(), phase);
}

std::int32_t TSimulationWorld::AddSpring(std::int32_t a, std::int32_t b, float slack)
{
    TL_ASSERT(a >= 0 && a < FParticles.Count() && b >= 0 && b < FParticles.Count(), "spring end");
    if (a == b || (FParticles.FIsPinned[a] && FParticles.FIsPinned[b]))
        return cNoIndex;
    const std::int32_t index = FSprings.Append(a, b, slack, 0.0f);
    ++FSpringRevision;
    UpdateRestLength(index);
    ++FParticles.FSpringCount[a];
    ++FParticles.FSpringCount[b];
    return index;
}

std::int32_t TSimulationWorld::AddAnchorSpring(std::int32_t particle, std::int32_t targetVertex, float slack,
                                               std::int32_t targetItem)
{
    // Nail tools pass indices from the selection; one that does not exist would read out of
    // bounds in every iteration, so it is refused here once.
    if (particle < 0 || particle >= FParticles.Count() || targetItem < 0 ||
        targetItem >= static_cast<std::int32_t>(FCollisionItems.size()))
        return cNoIndex;
    const auto& vertices = FCollisionItems[targetItem]->FVertexPositions;
    if (targetVertex < 0 || targetVertex >= static_cast<std::int32_t>(vertices.size()))
        return cNoIndex;
    const std::int32_t index = FAnchorSprings.Append(particle, targetVertex, targetItem, slack, 0.0f);
    UpdateAnchorRestLength(index);
    return index;
}

void TSimulationWorld::UpdateRestLength(std::int32_t spring)
{
    FSprings.FRestLength[spring] = Length(
        Sub(FParticles.FPos[FSprings.FParticleB[spring]], FParticles.FPos[FSprings.FParticleA[spring]]));
}

void TSimulationWorld::UpdateAnchorRestLength(std::int32_t anchor)
{
    const TCollisionItem& item = *FCollisionItems[FAnchorSprings.FTargetItem[anchor]];
    const TVector3f target = item.FVertexPositions[FAnchorSprings.FTargetVertex[anchor]];
    FAnchorSprings.FRestLength[anchor] =
        Length(Sub(target, FParticles.FPos[FAnchorSprings.FParticleA[anchor]]));
}

TCollisionItem& TSimulationWorld::AddCollisionItem(std::unique_ptr<TCollisionItem> item)
{
    TL_ASSERT(item != nullptr, "collision item");
    item->FSlot = static_cast<std::int32_t>(FCollisionItems.size());
    if (!item->HasHost())
        item->SetHost(*FHost);
    FCollisionItems.push_back(std::move(item));
    ShareWorkerPool();
    return *FCollisionItems.back();
}

TAnchorGroup& TSimulationWorld::AddAnchorGroup(std::unique_ptr<TAnchorGroup> group)
{
    TL_ASSERT(group != nullptr, "anchor group");
    FAnchorGroups.push_back(std::move(group));
    return *FAnchorGroups.back();
}

TDynamicActor& TSimulationWorld::SetClothActor(std::unique_ptr<TDynamicActor> actor)
{
    TL_ASSERT(actor != nullptr, "cloth actor");
    if (FClothActor)
        RemoveActor(*FClothActor);
    FClothActor = std::move(actor);
    FActiveActor = FClothActor.get();
    JoinActor(*FClothActor);
    return *FClothActor;
}

THairActor& TSimulationWorld::SetHairActor(std::unique_ptr<THairActor> actor)
{
    TL_ASSERT(actor != nullptr, "hair actor");
    if (FHairActor)
        RemoveActor(*FHairActor);
    FHairActor = std::move(actor);
    FActiveActor = FHairActor.get();
    JoinActor(*FHairActor);
    return *FHairActor;
}

TDynamicActor& TSimulationWorld::StageClothActor(std::unique_ptr<TDynamicActor> actor)
{
    TL_ASSERT(actor != nullptr && !FStaged.Active, "staged cloth actor");
    FStaged = {true, false, std::move(FClothActor), FActiveActor, FSpringCount};
    FClothActor = std::move(actor);
    FActiveActor = FClothActor.get();
    JoinActor(*FClothActor);
    return *FClothActor;
}

THairActor& TSimulationWorld::StageHairActor(std::unique_ptr<THairActor> actor)
{
    TL_ASSERT(actor != nullptr && !FStaged.Active, "staged hair actor");
    FStaged = {true, true, std::move(FHairActor), FActiveActor, FSpringCount};
    FHairActor = std::move(actor);
    FActiveActor = FHairActor.get();
    JoinActor(*FHairActor);
    return *FHairActor;
}

void TSimulationWorld::CommitStagedActor()
{
    TL_ASSERT(FStaged.Active, "no staged actor");
    FStaged.Active = false;
    if (FStaged.Previous) {
        // The new actor is the world's own now, so its base follows the removal.
        TDynamicActor* active = FActiveActor;
        RemoveActor(*FStaged.Previous);
        FActiveActor = active;
        FStaged.Previous.reset();
    }
}

void TSimulationWorld::RollBackStagedActor()
{
    TL_ASSERT(FStaged.Active, "no staged actor");
    FStaged.Active = false;
    RejectNewSprings();
    // The new actor's particles come after every particle of the previous state, so nothing that
    // stays moves; springs and anchors that reach them go with them.
    // An actor whose particle creation was refused owns none: removing it by its vertex count
    // would take the previous actor's.
    const auto removeNew = [this](TDynamicActor& actor) {
        if (actor.HasParticles())
            RemoveActor(actor);
        else if (FActiveActor == &actor)
            FActiveActor = nullptr;
    };
    if (FStaged.Hair) {
        removeNew(*FHairActor);
        FHairActor.reset(static_cast<THairActor*>(FStaged.Previous.release()));
    } else {
        removeNew(*FClothActor);
        FClothActor = std::move(FStaged.Previous);
    }
    FActiveActor = FStaged.PreviousActive;
    FSpringCount = std::min(FStaged.SpringCount, FSprings.Count());
}

void TSimulationWorld::JoinActor(TDynamicActor& actor)
{
    if (!actor.HasHost())
        actor.SetHost(*FHost);
    ShareWorkerPool();
    // The stress display of the actor's mesh refresh is the world's stress over every spring.
    actor.SetOnComputeStress([this](TDynamicActor&) { ComputeStress(); });
}

void TSimulationWorld::RemoveActor(TDynamicActor& actor)
{
    // The actor's particles are the contiguous run from its base; when the actor code tagged its
    // particles with their owner the run ends at the last tagged one, otherwise it is one per vertex.
    const std::int32_t first = std::clamp(actor.FParticleBase, 0, FParticles.Count());
    std::int32_t count = 0;
    while (first + count < FParticles.Count() && FParticles.FOwnerActor[first + count] == &actor)
        ++count;
    if (count == 0)
        count = std::min(actor.VertexCount(), FParticles.Count() - first);
    std::erase_if(FAnchorGroups, [&](const auto& group) { return group->FOwnerActor == &actor; });
    // The filling's particles belong to no actor but exist only for this one; they go first, so
    // the actor's own range is fixed by the removal.
    if (actor.FInteriorCount > 0 && actor.FInteriorFirst >= first + count &&
        actor.FInteriorFirst + actor.FInteriorCount <= FParticles.Count())
        RemoveParticles(actor.FInteriorFirst, actor.FInteriorCount);
    actor.FInteriorFirst = cNoIndex;
    actor.FInteriorCount = 0;
    RemoveParticles(first, count);
    std::replace(FParticles.FOwnerActor.begin(), FParticles.FOwnerActor.end(), &actor,
                 static_cast<TDynamicActor*>(nullptr)); // the actor is about to be freed
    if (FActiveActor == &actor)
        FActiveActor = nullptr;
}

void TSimulationWorld::RemoveParticles(std::int32_t first, std::int32_t count)
{
    TL_ASSERT(first >= 0 && count >= 0 && first + count <= FParticles.Count(), "particle range");
    if (count == 0)
        return;
    const std::int32_t end = first + count;
    const auto removed = [&](std::int32_t i) { return i >= first && i < end; };
    const auto moved = [&](std::int32_t i) { return i >= end ? i - count : i; };
    for (auto& wire : FMorphWires) // wires own no actor's particles; theirs only move down
        wire->ParticlesRemoved(first, count);

    // Springs: drop those touching the range, renumber the rest; the committed count follows.
    std::vector<bool> keepSpring(FSprings.FParticleA.size());
    std::int32_t committed = 0;
    for (std::int32_t s = 0; s < FSprings.Count(); ++s) {
        keepSpring[s] = !removed(FSprings.FParticleA[s]) && !removed(FSprings.FParticleB[s]);
        if (keepSpring[s] && s < FSpringCount)
            ++committed;
        FSprings.FParticleA[s] = moved(FSprings.FParticleA[s]);
        FSprings.FParticleB[s] = moved(FSprings.FParticleB[s]);
    }
    FSprings.Compact(keepSpring);
    ++FSpringRevision;
    FSpringCount = committed;

    // Anchors, and the groups that point into them.
    std::vector<bool> keepAnchor(FAnchorSprings.FParticleA.size());
    std::vector<std::int32_t> newAnchorIndex(FAnchorSprings.FParticleA.size() + 1);
    std::int32_t kept = 0;
    for (std::int32_t a = 0; a < FAnchorSprings.Count(); ++a) {
        newAnchorIndex[a] = kept;
        keepAnchor[a] = !removed(FAnchorSprings.FParticleA[a]);
        kept += keepAnchor[a] ? 1 : 0;
        FAnchorSprings.FParticleA[a] = moved(FAnchorSprings.FParticleA[a]);
    }
    newAnchorIndex[FAnchorSprings.FParticleA.size()] = kept;
    FAnchorSprings.Compact(keepAnchor);
    for (auto& group : FAnchorGroups) {
        if (group->FFirstAnchor < 0 || group->FAnchorCount <= 0)
            continue;
        const std::int32_t total = static_cast<std::int32_t>(newAnchorIndex.size()) - 1;
        const std::int32_t from = std::min(group->FFirstAnchor, total);
        const std::int32_t to = std::min(group->FFirstAnchor + group->FAnchorCount, total);
        group->FAnchorCount = newAnchorIndex[to] - newAnchorIndex[from];
        group->FFirstAnchor = group->FAnchorCount > 0 ? newAnchorIndex[from] : -1;
        if (group->FAnchorCount == 0)
            group->FAnchorCount = -1;
    }

    // Per-particle data held outside the particle arrays.
    for (auto& item : FCollisionItems) {
        auto& flags = item->FCollideFlags;
        const auto size = static_cast<std::int32_t>(flags.size());
        if (size > first)
            flags.erase(flags.begin() + first, flags.begin() + std::min(end, size));
    }
    for (TDynamicActor* actor :
         {static_cast<TDynamicActor*>(FClothActor.get()), static_cast<TDynamicActor*>(FHairActor.get())})
        if (actor != nullptr) {
            if (actor->FParticleBase >= end)
                actor->FParticleBase -= count;
            if (actor->FInteriorCount > 0 && actor->FInteriorFirst >= end)
                actor->FInteriorFirst -= count;
        }
    FSpringKeys.clear(); // collected keys name particles by index; a reduction collects them afresh

    FParticles.Erase(first, count);
}

// ---- The step ----------------------------------------------------------------------------------

void TSimulationWorld::AdvanceStep(double time, double increment)
{
    (void)time, (void)increment;
    // The pools may run both passes in one dispatch; the device solver, when it takes the passes,
    // runs them as two.
    const bool onDevice = FUseGpu && FGpuExecutor != nullptr;
    if (onDevice || !FMultiThreaded || FPoolExecutor == nullptr || !FPoolExecutor->RunIntegrateAndForces(*this)) {
        Integrate();
        AccumulateForces();
    }
    SatisfyConstraints();
}

void TSimulationWorld::Integrate()
{
    RunPass(TStepPass::spIntegrate, cNoIndex);
}

void TSimulationWorld::AccumulateForces()
{
    RunPass(TStepPass::spForces, cNoIndex);
}

void TSimulationWorld::SatisfyConstraints()
{
    for (std::int32_t iteration = 0; iteration < FIterations; ++iteration) {
        if (FAnchorSprings.Count() > 0)
            RunPass(TStepPass::spAnchors, cNoIndex);
        RunPass(TStepPass::spSprings, cNoIndex);
        if (FClothActor && FClothActor->FSelfCollision)
            RunPass(TStepPass::spSelfCollision, cNoIndex);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(FCollisionItems.size()); ++i) {
            if (FLayerMode)
                ApplyLayerFlags(i);
            RunPass(TStepPass::spItem, i);
        }
        if (FFloor)
            RunPass(TStepPass::spFloor, cNoIndex);
    }
}

void TSimulationWorld::RunPass(TStepPass pass, std::int32_t itemIndex)
{
    // The device solver, then the pools, may take the pass; whatever they decline runs here.
    if (FUseGpu && FGpuExecutor != nullptr && FGpuExecutor->RunPass(*this, pass, itemIndex))
        return;
    if (FMultiThreaded && FPoolExecutor != nullptr && FPoolExecutor->RunPass(*this, pass, itemIndex))
        return;
    RunPlainPass(pass, itemIndex);
}

void TSimulationWorld::RunPlainPass(TStepPass pass, std::int32_t itemIndex)
{
    switch (pass) {
    case TStepPass::spIntegrate:
        IntegrateRange(0, FParticles.Count());
        break;
    case TStepPass::spForces:
        AccumulateForcesRange(0, FParticles.Count());
        break;
    case TStepPass::spAnchors:
        SatisfyAnchorsRange(0, FAnchorSprings.Count());
        break;
    case TStepPass::spSprings:
        SatisfySpringsInBlocks();
        break;
    case TStepPass::spSelfCollision: {
        const auto [first, last] = SelfCollisionRange();
        CollideSelfRange(first, last);
        break;
    }
    case TStepPass::spItem:
        CollideItemRange(*FCollisionItems[itemIndex], 0, FParticles.Count());
        break;
    case TStepPass::spFloor:
        CollideFloorRange(0, FParticles.Count());
        break;
    }
}

void TSimulationWorld::CreateWorkerPools(std::int32_t threadCount)
{
    // The old threads are joined before the new ones start, so a rebuild never doubles the threads.
    if (FPoolExecutor == FWorkerPools.get())
        FPoolExecutor = nullptr;
    FWorkerPools.reset();
    ShareWorkerPool(); // no mesh keeps the old pool should the new one fail to start
    FWorkerPools = std::make_unique<TPoolExecutor>(threadCount);
    FPoolExecutor = FWorkerPools.get();
    ShareWorkerPool();
    FWorkerPools->PlanSprings(*this);
    PlanSpringBlocks(); // for the passes the pools decline
}

void TSimulationWorld::RebuildWorkerPools()
{
    if (FWorkerPools)
        CreateWorkerPools(FWorkerPools->Pools().ThreadCount());
}

void TSimulationWorld::FreeWorkerPools()
{
    if (FPoolExecutor == FWorkerPools.get())
        FPoolExecutor = nullptr;
    FWorkerPools.reset();
    ShareWorkerPool();
}

void TSimulationWorld::ShareWorkerPool()
{
    TWorkerPool* pool = FWorkerPools ? &FWorkerPools->Pools().MeshPool() : nullptr;
    for (auto& item : FCollisionItems)
        item->SetWorkerPool(pool);
    if (FClothActor)
        FClothActor->SetWorkerPool(pool);
    if (FHairActor)
        FHairActor->SetWorkerPool(pool);
}

void TSimulationWorld::PlanSpringBlocks()
{
    if (FSpringBlocksParticles == FParticles.Count() && FSpringBlocksRevision == FSpringRevision &&
        FSpringBlocks.SpringCount() == FSprings.Count())
        return;
    std::vector<std::int32_t> all(static_cast<std::size_t>(FSprings.Count()));
    for (std::int32_t s = 0; s < FSprings.Count(); ++s)
        all[static_cast<std::size_t>(s)] = s;
    FSpringBlocks.Build(all, FSprings);
    FSpringBlocksRevision = FSpringRevision;
    FSpringBlocksParticles = FParticles.Count();
}

std::int32_t TSimulationWorld::WorkerThreadCount() const
{
    return FWorkerPools ? FWorkerPools->Pools().ThreadCount() : 0;
}

void TSimulationWorld::ApplyLayerFlags(std::int32_t itemIndex)
{
    // The "Layer" item collides only with the particles its flags name; every other item sees the
    // no-collide flags the user set.
    const TCollisionItem& item = *FCollisionItems[itemIndex];
    auto& noCollide = FParticles.FNoCollide;
    const std::int32_t n = FParticles.Count();
    if (item.FNodeName == "Layer") {
        const auto flagCount = static_cast<std::int32_t>(std::min<std::size_t>(item.FCollideFlags.size(), n));
        for (std::int32_t j = 0; j < flagCount; ++j)
            noCollide[j] = item.FCollideFlags[j] ? 0 : 1;
        for (std::int32_t j = flagCount; j < n; ++j) // a particle the flags do not cover is not named
            noCollide[j] = 1;
        FHost->SyncLayerItem(itemIndex);
    } else {
        std::copy(FParticles.FNoCollideSaved.begin(), FParticles.FNoCollideSaved.end(), noCollide.begin());
    }
}

void TSimulationWorld::IntegrateRange(std::int32_t first, std::int32_t last)
{
    TL_ASSERT(0 <= first && first <= last && last <= FParticles.Count(), "particle range");
    auto& pos = FParticles.FPos;
    auto& prev = FParticles.FPrevPos;
    const float keep = 1.0f - FDamping;
    for (std::int32_t i = first; i < last; ++i) {
        if (FParticles.FIsPinned[i]) {
            prev[i] = pos[i];
            continue;
        }
        const TVector3f push = Scale(FParticles.FForce[i], FTimeStepSq * FParticles.FInvMass[i]);
        if (FKeepInertia) {
            const TVector3f next = Add(Add(pos[i], Scale(Sub(pos[i], prev[i]), keep)), push);
            prev[i] = pos[i];
            pos[i] = next;
        } else {
            // Every step starts from rest: no velocity survives.
            pos[i] = Add(pos[i], push);
            prev[i] = pos[i];
        }
    }
}

void TSimulationWorld::AccumulateForcesRange(std::int32_t first, std::int32_t last)
{
    TL_ASSERT(0 <= first && first <= last && last <= FParticles.Count(), "particle range");
    const TVector3f gravity = FGravity ? FGravity->FGravity : TVector3f{0.0f, 0.0f, 0.0f};
    const float invTimeStep = 1.0f / FTimeStep;
    const TAirResistance* air = FAirResistance.get();
    const bool wind = air != nullptr && air->FWindStrength != 0.0f;
    const float windTurbulence = wind ? air->FWindStrength * air->FTurbulence : 0.0f;
    const TVector3f windBase =
        wind ? Scale(air->FWindDirection, air->FWindStrength) : TVector3f{0.0f, 0.0f, 0.0f};
    // Inflate pushes along the cloth's vertex normals: only particles of the cloth's range have one.
    const float inflate = FInflate ? FInflate->FStrength : 0.0f;
    const TDynamicActor* cloth = FClothActor.get();
    const std::int32_t clothBase = cloth ? cloth->FParticleBase : 0;
    const std::int32_t clothNormals = cloth ? static_cast<std::int32_t>(cloth->FVertexNormals.size()) : 0;

    for (std::int32_t i = first; i < last; ++i) {
        const TVector3f x = FParticles.FPos[i];
        TVector3f force = Scale(gravity, FParticles.FMass[i]);
        TVector3f v = Scale(Sub(x, FParticles.FPrevPos[i]), invTimeStep);
        if (wind && FParticles.FReactsToWind[i]) {
            // One scalar on all three components, fixed per particle: the gusts differ between
            // particles, not between steps.
            const float gust = windTurbulence * ((FParticles.FRandomPhase[i] - 0.5f) * 2.0f);
            v = Sub(v, Add(windBase, TVector3f{gust, gust, gust}));
        }
        if (air != nullptr) {
            // Drag against the velocity relative to the air, growing with its cube:
            // F = -v |v|^2 (r + 1)^2 pi drag.
            const float speed = Length(v);
            const float k = FParticles.FFrictionRadius[i] + 1.0f;
            if (speed != 0.0f) {
                const double s = speed;
                const double r = k;
                const double factor = -(s * s) * (r * r) * std::numbers::pi * air->FDrag;
                // The explicit cubic term overshoots once a step's drag displacement exceeds the
                // motion it opposes (a particle thrown far in one step): the positions then grow
                // without bound to NaN. So the factor is held to -share (1 - damping) m / h: air
                // takes at most that share of the relative motion within the step (cMostDragShare);
                // below that limit nothing changes.
                const double limit = cMostDragShare * (1.0 - double(FDamping)) /
                                     (double(FTimeStep) * double(FParticles.FInvMass[i]));
                force = Add(force, Scale(v, static_cast<float>(std::max(factor, -limit))));
            }
        }
        if (FParticles.FReactsToInflate[i] && cloth != nullptr) {
            const std::int32_t vertex = i - clothBase;
            if (vertex >= 0 && vertex < clothNormals)
                force = Add(force, Scale(cloth->FVertexNormals[vertex], inflate));
        }
        if (FParticles.FInForceField[i] && FForceField) {
            const TVector3f away = Sub(x, FForceField->FCentre);
            const float length = Length(away);
            if (length > 0.0f)
                force = Add(force, Scale(away, FForceField->FStrength / length));
        }
        FParticles.FForce[i] = force;
    }
}

template <class Access> void TSimulationWorld::SatisfyAnchorsRange(std::int32_t first, std::int32_t last)
{
    TL_ASSERT(0 <= first && first <= last && last <= FAnchorSprings.Count(), "anchor range");
    auto& pos = FParticles.FPos;
    const auto itemCount = static_cast<std::int32_t>(FCollisionItems.size());
    for (std::int32_t a = first; a < last; ++a) {
        if (!FAnchorSprings.FIsActive[a])
            continue;
        // Items can be re-imported with fewer vertices after an anchor was made: one compare here
        // keeps such an anchor from reading past the item.
        const std::int32_t itemIndex = FAnchorSprings.FTargetItem[a];
        const std::int32_t vertex = FAnchorSprings.FTargetVertex[a];
        if (itemIndex >= itemCount)
            continue;
        const auto& vertices = FCollisionItems[itemIndex]->FVertexPositions;
        if (vertex >= static_cast<std::int32_t>(vertices.size()))
            continue;
        // Several anchors may hold one particle, and their ranges may lie on different workers.
        const std::int32_t p = FAnchorSprings.FParticleA[a];
        TVector3f e = Sub(vertices[vertex], Access::Load(pos[p]));
        float length = Length(e);
        if (length < cMinSpringLength) {
            e = {cAnchorSubstituteLength, 0.0f, 0.0f};
            length = cAnchorSubstituteLength;
        }
        const float stretch = (length - FAnchorSprings.FRestLength[a]) / length;
        const float slack = FAnchorSprings.FSlack[a];
        if (std::fabs(stretch) <= slack)
            continue;
        // The item vertex weighs as a unit inverse mass but never moves.
        const float w = FParticles.FInvMass[p];
        const float k = ProjectionFactor(stretch, slack, w + 1.0f);
        if (!FParticles.FIsPinned[p])
            Access::Store(pos[p], Add(Access::Load(pos[p]), Scale(e, w * k)));
    }
}

void TSimulationWorld::SatisfySpringsInBlocks()
{
    PlanSpringBlocks();
    FSpringBlocks.Solve(FSprings, FParticles, FParticles.FPos);
}

template <class Access> void TSimulationWorld::SatisfySpringsRange(std::int32_t first, std::int32_t last)
{
    TL_ASSERT(0 <= first && first <= last && last <= FSprings.Count(), "spring range");
    for (std::int32_t s = first; s < last; ++s)
        SatisfySpring<Access>(FSprings, FParticles, s);
}

void TSimulationWorld::SatisfySpringList(std::span<const std::int32_t> springs)
{
    // The lists come from a spring plan fitted to these springs: their indices were checked there.
    for (const std::int32_t s : springs)
        SatisfySpring<TPlainAccess>(FSprings, FParticles, s);
}

void TSimulationWorld::SatisfySpringListLocal(std::span<const std::int32_t> springs,
                                              std::span<const std::int32_t> localA,
                                              std::span<const std::int32_t> localB, std::span<TVector3f> positions)
{
    TL_ASSERT(localA.size() == springs.size() && localB.size() == springs.size(), "local spring ends");
    for (std::size_t k = 0; k < springs.size(); ++k)
        SatisfySpring<TPlainAccess>(FSprings, FParticles, springs[k], positions[static_cast<std::size_t>(localA[k])],
                                    positions[static_cast<std::size_t>(localB[k])]);
}

std::pair<std::int32_t, std::int32_t> TSimulationWorld::SelfCollisionRange() const
{
    if (!FClothActor || !FClothActor->FSelfCollision)
        return {0, 0};
    const std::int32_t first = std::clamp(FClothActor->FParticleBase, 0, FParticles.Count());
    const std::int32_t last = std::min(first + FClothActor->VertexCount(), FParticles.Count());
    return {first, last};
}

template <class Access> void TSimulationWorld::CollideSelfRange(std::int32_t first, std::int32_t last)
{
    TL_ASSERT(0 <= first && first <= last && last <= FParticles.Count(), "particle range");
    if (!FClothActor)
        return;
    if constexpr (std::is_same_v<Access, TSharedAccess>)
        FClothActor->CollideSelfShared(FParticles, first, last);
    else
        FClothActor->CollideSelfRange(FParticles, first, last);
}

template void TSimulationWorld::SatisfyAnchorsRange<TPlainAccess>(std::int32_t, std::int32_t);
template void TSimulationWorld::SatisfyAnchorsRange<TSharedAccess>(std::int32_t, std::int32_t);
template void TSimulationWorld::SatisfySpringsRange<TPlainAccess>(std::int32_t, std::int32_t);
template void TSimulationWorld::SatisfySpringsRange<TSharedAccess>(std::int32_t, std::int32_t);
template void TSimulationWorld::CollideSelfRange<TPlainAccess>(std::int32_t, std::int32_t);
template void TSimulationWorld::CollideSelfRange<TSharedAccess>(std::int32_t, std::int32_t);

void TSimulationWorld::CollideItemRange(const TCollisionItem& item, std::int32_t first, std::int32_t last)
{
    TL_ASSERT(0 <= first && first <= last && last <= FParticles.Count(), "particle range");
    if (!item.FIsActive)
        return;
    TL_ASSERT(item.FGridPositions.size() == item.FGridItems.size(), "item grid built without its positions");
    item.CollideParticles(FParticles, first, last);
}

void TSimulationWorld::CollideFloorRange(std::int32_t first, std::int32_t last)
{
    TL_ASSERT(0 <= first && first <= last && last <= FParticles.Count(), "particle range");
    if (!FFloor)
        return;
    for (std::int32_t i = first; i < last; ++i)
        FFloor->CollideParticle(FParticles, i);
}

// ---- Other operations --------------------------------------------------------------------------

void TSimulationWorld::SavePreviousPositions()
{
    FParticles.FSavedPos = FParticles.FPrevPos;
}

void TSimulationWorld::RestorePreviousPositions()
{
    FParticles.FPrevPos = FParticles.FSavedPos;
}

void TSimulationWorld::ShuffleSprings(std::vector<std::int32_t>* previous)
{
    // Random keys sorted with the spring numbers; ties fall back to the old order, so one seed
    // always gives one order.
    std::uniform_int_distribution<std::int32_t> keyOf(0, cMaxShuffleKey);
    const std::int32_t n = FSprings.Count();
    std::vector<std::pair<std::int32_t, std::int32_t>> order(n);
    for (std::int32_t s = 0; s < n; ++s)
        order[s] = {keyOf(FShuffleRandom), s};
    std::sort(order.begin(), order.end());

    TSpringArrays shuffled;
    shuffled.FParticleA.reserve(n);
    shuffled.FParticleB.reserve(n);
    shuffled.FSlack.reserve(n);
    shuffled.FRestLength.reserve(n);
    shuffled.FIsActive.reserve(n);
    for (const auto& [key, s] : order) {
        (void)key;
        shuffled.FParticleA.push_back(FSprings.FParticleA[s]);
        shuffled.FParticleB.push_back(FSprings.FParticleB[s]);
        shuffled.FSlack.push_back(FSprings.FSlack[s]);
        shuffled.FRestLength.push_back(FSprings.FRestLength[s]);
        shuffled.FIsActive.push_back(FSprings.FIsActive[s]);
    }
    FSprings = std::move(shuffled);
    ++FSpringRevision;
    if (previous) {
        previous->resize(std::size_t(n));
        for (std::int32_t s = 0; s < n; ++s)
            (*previous)[std::size_t(s)] = order[std::size_t(s)].second;
    }
}

TCollisionItem* TSimulationWorld::FindCollisionItem(const std::string& name) const
{
    for (const auto& item : FCollisionItems)
        if (item->FNodeName == name)
            return item.get();
    return nullptr;
}

TAnchorGroup* TSimulationWorld::FindAnchorGroup(const std::string& name) const
{
    for (const auto& group : FAnchorGroups)
        if (group->FGroupName == name)
            return group.get();
    return nullptr;
}

void TSimulationWorld::ComputeStress()
{
    // The mean over the springs actually summed here: the particles' FSpringCount also counts
    // springs freed since (a reduction or a rejected generation), which would dilute the mean.
    auto& stress = FParticles.FStress;
    std::fill(stress.begin(), stress.end(), 0.0f);
    std::vector<std::int32_t> summed(FParticles.FPos.size(), 0);
    for (std::int32_t s = 0; s < FSprings.Count(); ++s) {
        const float rest = FSprings.FRestLength[s];
        if (!(rest > 0.0f))
            continue; // a spring made between coincident particles has no ratio
        const std::int32_t a = FSprings.FParticleA[s];
        const std::int32_t b = FSprings.FParticleB[s];
        const float ratio = Length(Sub(FParticles.FPos[b], FParticles.FPos[a])) / rest;
        stress[a] += ratio;
        stress[b] += ratio;
        ++summed[a];
        ++summed[b];
    }
    for (std::size_t i = 0; i < stress.size(); ++i)
        stress[i] = summed[i] > 0 ? stress[i] / static_cast<float>(summed[i]) : 0.0f;
}

void TSimulationWorld::Validate() const
{
    const std::int32_t n = FParticles.Count();
    const auto sameLength = [n](const auto& field) { return static_cast<std::int32_t>(field.size()) == n; };
    TL_ASSERT(sameLength(FParticles.FForce) && sameLength(FParticles.FPrevPos) &&
                  sameLength(FParticles.FSavedPos) && sameLength(FParticles.FInvMass) &&
                  sameLength(FParticles.FIsPinned) && sameLength(FParticles.FNoCollide) &&
                  sameLength(FParticles.FOwnerActor) && sameLength(FParticles.FRandomPhase) &&
                  sameLength(FParticles.FSpringCount),
              "particle field lengths");
    const auto springCount = static_cast<std::size_t>(FSprings.Count());
    TL_ASSERT(FSprings.FParticleB.size() == springCount && FSprings.FSlack.size() == springCount &&
                  FSprings.FRestLength.size() == springCount && FSprings.FIsActive.size() == springCount,
              "spring field lengths");
    for (std::int32_t s = 0; s < FSprings.Count(); ++s)
        TL_ASSERT(FSprings.FParticleA[s] >= 0 && FSprings.FParticleA[s] < n && FSprings.FParticleB[s] >= 0 &&
                      FSprings.FParticleB[s] < n,
                  "spring end out of range");
    for (std::int32_t a = 0; a < FAnchorSprings.Count(); ++a) {
        TL_ASSERT(FAnchorSprings.FParticleA[a] >= 0 && FAnchorSprings.FParticleA[a] < n,
                  "anchor particle out of range");
        TL_ASSERT(FAnchorSprings.FTargetItem[a] >= 0 &&
                      FAnchorSprings.FTargetItem[a] < static_cast<std::int32_t>(FCollisionItems.size()),
                  "anchor item out of range");
    }
    for (std::size_t i = 0; i < FCollisionItems.size(); ++i)
        TL_ASSERT(FCollisionItems[i]->FSlot == static_cast<std::int32_t>(i), "item slot");
    for (const TDynamicActor* actor : {static_cast<const TDynamicActor*>(FClothActor.get()),
                                       static_cast<const TDynamicActor*>(FHairActor.get())})
        if (actor != nullptr)
            TL_ASSERT(actor->FParticleBase >= 0 && actor->FParticleBase <= n, "actor base out of range");
    TL_ASSERT(FSpringCount >= 0 && FSpringCount <= FSprings.Count(), "committed spring count");
}

} // namespace tl::simulation
