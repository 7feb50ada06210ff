#pragma once
// The commands' test scene: a small cloth grid (with its one-ring neighbour lists) over one sphere
// collision item, a context that keeps the records and uploads, a memory probe that passes the
// limit at a chosen call, and a snapshot of everything a command may change, to check that a refused
// or stopped command left the world exactly as it was.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/editing/commands/CommandContext.h"
#include "tests/support/GpuScenes.h"
#include "tests/support/TestFolder.h"

namespace tl::testsupport {

/// Everything of the world a per-vertex command may change.
struct TWorldSnapshot
{
    explicit TWorldSnapshot(const simulation::TSimulationWorld& w)
        : SpringA(w.FSprings.FParticleA), SpringB(w.FSprings.FParticleB), SpringSlack(w.FSprings.FSlack),
          SpringRest(w.FSprings.FRestLength), SpringActive(w.FSprings.FIsActive),
          AnchorParticle(w.FAnchorSprings.FParticleA), AnchorVertex(w.FAnchorSprings.FTargetVertex),
          AnchorItem(w.FAnchorSprings.FTargetItem), AnchorSlack(w.FAnchorSprings.FSlack),
          AnchorActive(w.FAnchorSprings.FIsActive), Pinned(w.FParticles.FIsPinned),
          NoSelf(w.FParticles.FNoSelfCollision), NoCollide(w.FParticles.FNoCollide), Mass(w.FParticles.FMass),
          ParticleSprings(w.FParticles.FSpringCount), SpringCount(w.FSpringCount),
          Groups(w.AnchorGroups().size()), Items(w.CollisionItems().size()), LayerMode(w.FLayerMode),
          Keys(w.FSpringKeys.size())
    {
    }
    bool operator==(const TWorldSnapshot&) const = default;

    std::vector<std::int32_t> SpringA, SpringB;
    std::vector<float> SpringSlack, SpringRest;
    std::vector<std::uint8_t> SpringActive;
    std::vector<std::int32_t> AnchorParticle, AnchorVertex, AnchorItem;
    std::vector<float> AnchorSlack;
    std::vector<std::uint8_t> AnchorActive, Pinned, NoSelf, NoCollide;
    std::vector<float> Mass;
    std::vector<std::int32_t> ParticleSprings;
    std::int32_t SpringCount;
    std::size_t Groups, Items;
    bool LayerMode;
    std::size_t Keys;
};

class TCommandScene
{
    // The springs cache of a reduction goes to a folder of this scene's own: never the build tree, nor
    // a folder the other test processes of a ctest -j run share. Made before the world, gone after it.
    TTestFolder FProgramFolder{"tl-commands"};
    TPatchScene FScene; // before the context: it refers to its world

public:
    /// A side x side cloth of spacing 0.5 (host units x100 scale ignored) above a sphere.
    explicit TCommandScene(std::int32_t side = 6)
        : FScene(TPatchOptions{side, 0.5f, 1.5f, true, false, false}), Context(FScene.World())
    {
        Cloth().BuildNeighbourLists();
        Cloth().FLabel = "Grid";
        World().Host().SetProgramFolder(FProgramFolder.Path());
        Context.Record = [this](const std::string& line) { Records.push_back(line); };
        Context.Upload = [this](simulation::TGpuBuffer buffer) { Uploads.push_back(buffer); };
        Context.MemoryUsage = [this]() -> std::uint64_t {
            return ++FProbeCalls > FFailAfter ? Context.MemoryLimit + 1 : 0;
        };
    }

    [[nodiscard]] simulation::TSimulationWorld& World() const { return FScene.World(); }
    [[nodiscard]] simulation::TDynamicActor& Cloth() const { return FScene.Cloth(); }
    [[nodiscard]] simulation::TCollisionItem& Sphere() const { return *World().CollisionItems()[0]; }
    [[nodiscard]] simulation::TParticleArrays& Particles() const { return World().FParticles; }
    [[nodiscard]] std::int32_t Side() const
    {
        return std::int32_t(std::lround(std::sqrt(Cloth().VertexCount())));
    }
    /// A hair actor of `strands` strands of `points` points each over the top of the sphere (its
    /// scalp), 0.25 apart, strand after strand; faces join neighbouring strands, springs follow the
    /// strands and join their neighbours. It becomes the active actor.
    simulation::THairActor& AddHair(std::int32_t strands = 4, std::int32_t points = 5)
    {
        using simulation::TVector3f;
        simulation::TSimulationWorld& w = World();
        auto hair = std::make_unique<simulation::THairActor>();
        hair->FNodeName = "Hair";
        hair->FLabel = "Strip";
        const TVector3f top = Sphere().FVertexPositions[0];
        const std::int32_t base = w.FParticles.Count();
        for (std::int32_t j = 0; j < strands; ++j)
            for (std::int32_t i = 0; i < points; ++i) {
                const TVector3f p{top.X + 0.25f * float(j) - 0.4f, top.Y + 0.05f + 0.25f * float(i), top.Z};
                hair->FVertexPositions.push_back(p);
                const std::int32_t particle = w.AddParticle(p);
                w.FParticles.FOwnerActor[std::size_t(particle)] = hair.get();
            }
        for (std::int32_t j = 0; j + 1 < strands; ++j)
            for (std::int32_t i = 0; i + 1 < points; ++i) {
                const std::int32_t v = j * points + i;
                hair->FTriangles.insert(hair->FTriangles.end(),
                                        {v, v + 1, v + points, v + 1, v + points + 1, v + points});
            }
        for (std::int32_t v = 0; v < strands * points; ++v) {
            if ((v + 1) % points != 0)
                w.AddSpring(base + v, base + v + 1, 0.0f);
            if (v + points < strands * points)
                w.AddSpring(base + v, base + v + points, 0.0f);
        }
        hair->AttachParticles(w.FParticles, base);
        hair->BuildVertexFaces();
        hair->ComputeNormals();
        hair->BuildGrid();
        simulation::THairActor& added = w.SetHairActor(std::move(hair));
        added.BuildNeighbourLists();
        w.FSpringCount = w.FSprings.Count();
        return added;
    }

    /// The world host's pump brings the program's close at its n-th call from now on.
    void CloseAtPump(std::int32_t n)
    {
        FScene.Host().FPumps = 0;
        FScene.Host().FCloseAtPump = n;
    }
    [[nodiscard]] std::int32_t Pumps() const { return FScene.Host().FPumps; }

    /// The memory probe reports the limit passed from its (calls + 1)-th reading on.
    void FailMemoryAfter(std::int32_t calls)
    {
        FProbeCalls = 0;
        FFailAfter = calls;
    }

    app::editing::TCommandContext Context;
    std::vector<std::string> Records;
    std::vector<simulation::TGpuBuffer> Uploads;

private:
    std::int32_t FProbeCalls = 0;
    std::int32_t FFailAfter = 1 << 30;
};

} // namespace tl::testsupport
