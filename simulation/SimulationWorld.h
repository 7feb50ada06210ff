#pragma once
// The single simulation state: every particle, spring and anchor spring (flat arrays owned here),
// the collision items, the cloth and hair actors, the force objects and the floor, advanced one
// step at a time (integrate, forces, constraint iterations). Each pass is a plain function over a
// range [first, last); the worker pools and the device solver plug in beside the plain loops
// through TPassExecutor. The step allocates nothing. Passes whose ranges share particles (anchors,
// springs, self-collision) take an access policy: plain on one thread, relaxed atomics on the pools.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/Forces.h"
#include "simulation/Particle.h"
#include "simulation/SharedAccess.h"
#include "simulation/SpringBlocks.h"

namespace tl::simulation {

/// The largest springs cache the loader reads, as large as the mesh text it belongs to may be: its
/// 64 Mi keys are more springs than the program's memory limit lets a world hold.
inline constexpr std::uintmax_t cMaxSpringsCacheBytes = std::uintmax_t(512) << 20;

class TEngineHost;
class TMorphWire;
class TPoolExecutor;
class TSimulationWorld;

/// A named group of anchor springs nailed to one collision item.
class TAnchorGroup
{
public:
    std::string FGroupName; ///< e.g. "Nail to collision group"
    TCollisionItem* FBaseItem = nullptr;
    TDynamicActor* FOwnerActor = nullptr;
    std::int32_t FFirstAnchor = -1; ///< index in the world's anchor springs, -1 none
    std::int32_t FAnchorCount = -1;
};

/// The passes of one step, as a pool or a device solver sees them.
enum class TStepPass : std::uint8_t
{
    spIntegrate,
    spForces,
    spAnchors,
    spSprings,
    spSelfCollision,
    spItem,
    spFloor
};

/// Runs a pass in another way than the plain loop (worker pools, OpenCL). Returns false when it
/// did not run the pass (below its threshold, not ready); the world then runs the plain loop.
class TPassExecutor
{
public:
    virtual ~TPassExecutor() = default;
    virtual bool RunPass(TSimulationWorld& world, TStepPass pass, std::int32_t itemIndex) = 0;
    /// Integration and the force pass in one go, range by range: the forces of a particle read only
    /// that particle, so this gives what the two passes one after the other give. False (the
    /// default): not taken, the world runs the two passes.
    virtual bool RunIntegrateAndForces(TSimulationWorld& world)
    {
        (void)world;
        return false;
    }
};

class TSimulationWorld
{
public:
    explicit TSimulationWorld(TEngineHost& host);
    ~TSimulationWorld();
    TSimulationWorld(const TSimulationWorld&) = delete;
    TSimulationWorld& operator=(const TSimulationWorld&) = delete;

    [[nodiscard]] TEngineHost& Host() const { return *FHost; }

    // ---- Creation ------------------------------------------------------------------------------
    /// A particle at rest at the position, with the node weight as mass; returns its world index.
    std::int32_t AddParticle(TVector3f pos);
    /// A spring at its current length; cNoIndex (nothing changed) for the same particle twice or
    /// two pinned particles.
    std::int32_t AddSpring(std::int32_t a, std::int32_t b, float slack);
    /// An anchor spring from a particle to a vertex of a collision item, at its current length;
    /// cNoIndex (nothing changed) when the particle, the item or the vertex does not exist.
    std::int32_t AddAnchorSpring(std::int32_t particle, std::int32_t targetVertex, float slack,
                                 std::int32_t targetItem);
    void UpdateRestLength(std::int32_t spring);
    void UpdateAnchorRestLength(std::int32_t anchor);

    /// Stores an item in the next slot (FSlot = its position) and returns it.
    TCollisionItem& AddCollisionItem(std::unique_ptr<TCollisionItem> item);
    [[nodiscard]] std::span<const std::unique_ptr<TCollisionItem>> CollisionItems() const
    {
        return FCollisionItems;
    }
    TAnchorGroup& AddAnchorGroup(std::unique_ptr<TAnchorGroup> group);
    [[nodiscard]] std::span<const std::unique_ptr<TAnchorGroup>> AnchorGroups() const
    {
        return FAnchorGroups;
    }

    /// Replace the cloth or hair actor. An actor already there takes its particles, springs and
    /// anchor springs out of the world with it; every index that moves is fixed. The new actor
    /// becomes the active one.
    TDynamicActor& SetClothActor(std::unique_ptr<TDynamicActor> actor);
    THairActor& SetHairActor(std::unique_ptr<THairActor> actor);
    /// A replacement that can still be undone (an import whose spring generation may fail): the
    /// new actor becomes the cloth or hair actor with its particles after all others, while the
    /// previous one keeps its particles, springs and anchors untouched. CommitStagedActor then
    /// removes the previous actor as SetClothActor would; RollBackStagedActor removes the new one
    /// with everything it added and puts the previous one back exactly as it was.
    TDynamicActor& StageClothActor(std::unique_ptr<TDynamicActor> actor);
    THairActor& StageHairActor(std::unique_ptr<THairActor> actor);
    void CommitStagedActor();
    void RollBackStagedActor();
    [[nodiscard]] bool HasStagedActor() const { return FStaged.Active; }
    [[nodiscard]] TDynamicActor* ClothActor() const { return FClothActor.get(); }
    [[nodiscard]] THairActor* HairActor() const { return FHairActor.get(); }
    [[nodiscard]] TDynamicActor* ActiveActor() const { return FActiveActor; }
    void SetActiveActor(TDynamicActor* actor) { FActiveActor = actor; }

    /// Removes the particles [first, first + count), every spring and anchor spring that uses one
    /// of them, and moves every later index down: springs, anchors, anchor groups, actor bases,
    /// the items' per-particle flags and the committed spring count.
    void RemoveParticles(std::int32_t first, std::int32_t count);

    // ---- Spring keys, reduction and the springs cache (SpringGeneration.cpp) -------------------
    /// lower · 2^39 + higher · 2^14 + round(1 / slack), the code kept to 0 .. 16383.
    [[nodiscard]] static std::int64_t SpringKey(std::int32_t a, std::int32_t b, float slack);
    /// Appends the pair's key to FSpringKeys (both indices below 2^25).
    void AddSpringKey(std::int32_t a, std::int32_t b, float slack);
    /// Throws EMeshError when `particles` world particles cannot be named in spring keys.
    static void CheckSpringKeyLimit(std::int64_t particles);
    /// Merges every spring and the collected keys into one spring per pair with the largest slack
    /// (a spring whose slack a key's code would change keeps its own through the merge), and writes
    /// the actor's springs to its cache. False when the memory limit was passed or the host's pump
    /// brought the close: the springs are then as before. FSpringKeys is empty afterwards either way.
    [[nodiscard]] bool BuildSpringsFromKeys(const TDynamicActor& actor);
    /// Writes one key per spring of the actor (both ends among its particles, actor-relative). A key
    /// holds a slack as 1 / slack rounded: when that would change any slack (0.7, or 3 after
    /// "Softness per cent"), the marker and every spring's own slack follow the keys.
    void SaveSpringsCache(const TDynamicActor& actor) const;
    /// One spring per key of the actor's cache file; the pairs a cache lacks (pinned pairs) get none.
    /// A missing file, one larger than cMaxSpringsCacheBytes (refused unread), or one whose size,
    /// keys or slacks do not fit the mesh, is ignored with a status message and false, and nothing
    /// is added; a refused file is moved to "<label>.rsp.refused" (or "-2", ...: never over
    /// anything) first, so the springs made instead never overwrite it. Also false, with nothing
    /// added, when the host's pump brought the close (the host's CloseAsked tells the two apart).
    [[nodiscard]] bool LoadSpringsCache(const TDynamicActor& actor);
    [[nodiscard]] std::filesystem::path SpringsCacheFile(const std::string& label) const;
    /// The springs as they are now become the accepted ones (FSpringCount).
    void AcceptSprings();
    /// Frees every spring beyond the accepted FSpringCount and any collected keys.
    void RejectNewSprings();
    /// Removes every spring and anchor spring beyond the counts given (the particles' spring
    /// counters with them) and any collected keys: the world as it was when it held those counts.
    void CutSpringsBackTo(std::int32_t springs, std::int32_t anchors);

    // ---- The step ------------------------------------------------------------------------------
    /// One step; both arguments are ignored (the step is FTimeStep long).
    void AdvanceStep(double time, double increment);
    void Integrate();
    void AccumulateForces();
    void SatisfyConstraints();

    // Passes over ranges; the pools call them on their own ranges. Integration, forces, items and the
    // floor touch only the particle of their index. Anchors, springs and self-collision move particles
    // that other ranges move too: they take TPlainAccess on one thread (the exact plain loop) and
    // TSharedAccess on the pools (defined when two workers meet on a particle; instantiated for both).
    void IntegrateRange(std::int32_t first, std::int32_t last);
    void AccumulateForcesRange(std::int32_t first, std::int32_t last);
    template <class Access = TPlainAccess> void SatisfyAnchorsRange(std::int32_t first, std::int32_t last);
    template <class Access = TPlainAccess> void SatisfySpringsRange(std::int32_t first, std::int32_t last);
    /// Every spring as the one-thread step solves them: in blocks that keep about the world's order.
    void SatisfySpringsInBlocks();
    /// The listed springs in list order, plain access: a worker's batch of a spring plan, whose
    /// springs share no particle with another worker's batch, or a list solved by one thread.
    void SatisfySpringList(std::span<const std::int32_t> springs);
    /// The same on a worker's own copy of the particles' positions: spring springs[k] joins
    /// positions[localA[k]] and positions[localB[k]]; masses and pins are read from the world.
    void SatisfySpringListLocal(std::span<const std::int32_t> springs, std::span<const std::int32_t> localA,
                                std::span<const std::int32_t> localB, std::span<TVector3f> positions);
    /// Cloth self-collision over world particles [first, last) of the cloth actor's range: plain access on one
    /// thread, shared on the pools.
    template <class Access = TPlainAccess> void CollideSelfRange(std::int32_t first, std::int32_t last);
    void CollideItemRange(const TCollisionItem& item, std::int32_t first, std::int32_t last);
    void CollideFloorRange(std::int32_t first, std::int32_t last);
    /// The cloth actor's world particle range [first, last); empty without a self-colliding cloth.
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> SelfCollisionRange() const;

    void SetPoolExecutor(TPassExecutor* executor) { FPoolExecutor = executor; }
    void SetGpuExecutor(TPassExecutor* executor) { FGpuExecutor = executor; }

    // ---- Worker pools --------------------------------------------------------------------------
    /// Builds the world's worker pools with threadCount threads (at least one, the calling thread
    /// included) and makes them the pool executor: with FMultiThreaded set, the step runs on them.
    /// Pools already there are replaced. A run's start calls it when FMultiThreaded is set.
    void CreateWorkerPools(std::int32_t threadCount);
    /// Rebuilds the pools with their thread count; nothing when none exist. The ranges follow the
    /// counts at every pass anyway, so tools that change springs or anchors need not call it.
    void RebuildWorkerPools();
    /// Stops the pool threads; with FMultiThreaded set, the step then runs the plain loops.
    void FreeWorkerPools();
    [[nodiscard]] std::int32_t WorkerThreadCount() const;

    // ---- Other operations ----------------------------------------------------------------------
    void SavePreviousPositions();
    void RestorePreviousPositions();
    /// Puts the springs in a pseudo-random order (all their fields move together). With previous
    /// given, (*previous)[s] is the index spring s had before.
    void ShuffleSprings(std::vector<std::int32_t>* previous = nullptr);
    /// Bumped whenever springs are added, removed or reordered, so that plans made from the springs
    /// (the pools' per-worker batches) know they must be made again.
    [[nodiscard]] std::uint64_t SpringRevision() const { return FSpringRevision; }
    /// Code that edits FSprings' ends or order directly calls this afterwards. Switching a spring on or
    /// off, or changing its rest length or slack, needs no call.
    void SpringsChanged() { ++FSpringRevision; }
    /// Regroups the springs for the one-thread spring pass (blocks that share no particle, in about the
    /// world's order) unless that grouping still fits: at a run's start and after editing, so that the
    /// step has nothing to allocate. The pass makes it itself when a change was not announced.
    void PlanSpringBlocks();
    [[nodiscard]] TCollisionItem* FindCollisionItem(const std::string& name) const;
    [[nodiscard]] TAnchorGroup* FindAnchorGroup(const std::string& name) const;
    /// Every particle's FStress := the mean of length / rest length over the springs that touch it.
    void ComputeStress();
    /// Checks every index of the world (spring ends, anchors, actor ranges, array lengths);
    /// throws the assertion exception at the first broken one.
    void Validate() const;

    // ---- Data ----------------------------------------------------------------------------------
    std::int32_t FIterations = 2;
    TParticleArrays FParticles;
    TSpringArrays FSprings; ///< after editing ends or order directly, call SpringsChanged()
    TAnchorSpringArrays FAnchorSprings;
    std::vector<std::int64_t> FSpringKeys;   ///< collected for spring reduction
    std::unique_ptr<TGravityForce> FGravity; ///< null: no gravity
    std::unique_ptr<TInflateForce> FInflate;
    std::unique_ptr<TForceField> FForceField;
    std::unique_ptr<TAirResistance> FAirResistance;
    std::unique_ptr<TFloorPlane> FFloor; ///< null: no floor
    // Made and appended by TMorphWire::Create.
    std::vector<std::unique_ptr<TMorphWire>> FMorphWires;
    float FDamping = 0.0001f;
    float FTimeStep = 0.02f; ///< seconds
    float FInvTimeStep = 1.0f / 0.02f;
    float FTimeStepSq = 0.02f * 0.02f;
    float FInvTimeStepSq = 1.0f / (0.02f * 0.02f);
    bool FKeepInertia = true;
    bool FMultiThreaded = false;
    bool FUseGpu = false;
    bool FSecondSpringPass = false;
    bool FSpringsOnCpu = false;
    bool FLayerMode = false;
    std::int32_t FSpringCount = 0; ///< springs at the last accepted spring operation
    bool FFirstStepPending = false;

private:
    void RunPass(TStepPass pass, std::int32_t itemIndex);
    void RunPlainPass(TStepPass pass, std::int32_t itemIndex);
    void ApplyLayerFlags(std::int32_t itemIndex);
    void JoinActor(TDynamicActor& actor);
    void RemoveActor(TDynamicActor& actor);
    /// Gives every mesh of the world the pools' pool, or none without pools.
    void ShareWorkerPool();

    TEngineHost* FHost;
    std::vector<std::unique_ptr<TCollisionItem>> FCollisionItems;
    std::unique_ptr<TDynamicActor> FClothActor;
    std::unique_ptr<THairActor> FHairActor;
    TDynamicActor* FActiveActor = nullptr;
    /// The actor a staged replacement put aside, and what a roll-back restores.
    struct TStagedReplacement
    {
        bool Active = false;
        bool Hair = false;
        std::unique_ptr<TDynamicActor> Previous;
        TDynamicActor* PreviousActive = nullptr;
        std::int32_t SpringCount = 0;
    } FStaged;
    std::vector<std::unique_ptr<TAnchorGroup>> FAnchorGroups;
    TPassExecutor* FPoolExecutor = nullptr;
    TPassExecutor* FGpuExecutor = nullptr;
    std::unique_ptr<TPoolExecutor> FWorkerPools; ///< null until CreateWorkerPools
    std::mt19937 FPhaseRandom;                   ///< random phases of new particles
    std::mt19937 FShuffleRandom;                 ///< spring shuffle keys
    std::uint64_t FSpringRevision = 0;
    TSpringBlocks FSpringBlocks; ///< the one-thread spring pass's order
    std::uint64_t FSpringBlocksRevision = 0;
    std::int32_t FSpringBlocksParticles = -1; ///< particle count the blocks were made for; -1 none
};

} // namespace tl::simulation
