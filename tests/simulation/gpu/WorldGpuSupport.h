#pragma once
// What the world-on-the-device tests share: the process's solver on the machine's OpenCL device,
// float comparisons in ulps, and a folded cloth: one actor of two sheets lying within the
// self-collision distance of each other, placed after a few particles of no actor so that its
// particle base is not zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::simulation::testing {

/// The process's solver: PoCL builds the program once per process, and every test reuses it.
inline TGpuSolver& SharedSolver()
{
    static TGpuSolver solver(false); // released by the process end: releasing it during static destruction races with the driver's own shut-down
    static const bool ready = [] {
        solver.SetOnReport([](TGpuReportLevel level, const std::string& text) {
            if (level == TGpuReportLevel::grError)
                ADD_FAILURE() << text;
        });
        return solver.InitOpenCL();
    }();
    EXPECT_TRUE(ready) << "no OpenCL device: install pocl-opencl-icd";
    return solver;
}

/// Distance in units in the last place between two floats.
inline std::int64_t UlpDistance(float a, float b)
{
    const auto key = [](float f) {
        const auto bits = std::bit_cast<std::int32_t>(f);
        return bits < 0 ? std::int64_t(std::int32_t(0x80000000u - std::uint32_t(bits))) : std::int64_t(bits);
    };
    return std::llabs(key(a) - key(b));
}

inline constexpr std::int64_t cMaxUlps = 4;

inline bool Same(TVector3f a, TVector3f b)
{
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

inline void ExpectWithinUlps(const std::vector<TVector3f>& gpu, const std::vector<TVector3f>& cpu,
                             const char* what, std::int64_t maxUlps = cMaxUlps)
{
    ASSERT_EQ(gpu.size(), cpu.size());
    for (std::size_t i = 0; i < cpu.size(); ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_LE(UlpDistance(gpu[i][a], cpu[i][a]), maxUlps)
                << what << " of particle " << i << ", axis " << a << ": " << gpu[i][a] << " vs " << cpu[i][a];
}

inline void ExpectSame(const std::vector<TVector3f>& actual, const std::vector<TVector3f>& expected,
                       const char* what)
{
    ExpectWithinUlps(actual, expected, what, 0);
}

inline float MaxDistance(const std::vector<TVector3f>& a, const std::vector<TVector3f>& b)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, foundation::DistanceVector3f(a[i], b[i]));
    return worst;
}

inline constexpr std::int32_t cFoldBase = 3; ///< particles of no actor before the fold
inline constexpr std::int32_t cFoldSide = 6; ///< vertices per sheet side
inline constexpr float cFoldSpacing = 0.5f;  ///< host units between sheet neighbours
inline constexpr float cFoldGap = 0.12f;     ///< between the sheets, under the distance
inline constexpr float cFoldDistance = 0.2f; ///< self-collision distance

/// Two sheets of cFoldSide^2 vertices (the upper one shifted sideways), each triangulated with
/// upward normals, every coordinate jittered so that none lies halfway between two grid cells. Each
/// vertex's skip list is its face ring in its own sheet, packed; every seventh particle is
/// excluded from self-collision. Vertices, particles, normals and grid agree.
inline TDynamicActor& AddFoldedActor(TSimulationWorld& world, std::uint8_t method, std::uint8_t side,
                                     float gap = cFoldGap, float distance = cFoldDistance)
{
    std::mt19937 random(20261212);
    std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
    for (std::int32_t k = 0; k < cFoldBase; ++k)
        world.AddParticle({-5.0f - float(k), 3.0f, 0.0f});
    auto actor = std::make_unique<TDynamicActor>();
    actor->FNodeName = "Fold";
    const std::int32_t n = cFoldSide;
    for (int sheet = 0; sheet < 2; ++sheet)
        for (std::int32_t row = 0; row < n; ++row)
            for (std::int32_t col = 0; col < n; ++col) {
                const float shift = sheet == 0 ? 0.0f : 0.06f;
                actor->FVertexPositions.push_back(
                    {float(col) * cFoldSpacing + shift + jitter(random),
                     (sheet == 0 ? 0.0f : gap) + jitter(random) * 0.3f,
                     float(row) * cFoldSpacing + shift * 1.4f + jitter(random)});
                world.AddParticle(actor->FVertexPositions.back());
            }
    for (int sheet = 0; sheet < 2; ++sheet)
        for (std::int32_t row = 0; row + 1 < n; ++row)
            for (std::int32_t col = 0; col + 1 < n; ++col) {
                const std::int32_t i = sheet * n * n + row * n + col;
                actor->FTriangles.insert(actor->FTriangles.end(), {i, i + n, i + 1, i + 1, i + n, i + n + 1});
            }
    actor->AttachParticles(world.FParticles, cFoldBase);
    actor->BuildVertexFaces();
    actor->ComputeNormals();
    actor->BuildGrid();
    actor->FSelfCollision = true;
    actor->FCollisionDistance = distance;
    actor->FSelfCollisionMethod = method;
    actor->FSelfCollisionSide = side;
    for (std::int32_t v = 0; v < actor->VertexCount(); ++v) {
        std::vector<std::int32_t> ring{v};
        actor->GrowSelectionByFaces(ring);
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        world.FParticles.FSelfCollisionList[std::size_t(cFoldBase + v)] = ring;
        world.FParticles.FNoSelfCollision[std::size_t(cFoldBase + v)] = v % 7 == 3 ? 1 : 0;
    }
    actor->PackSelfCollisionLists();
    return world.SetClothActor(std::move(actor));
}

} // namespace tl::simulation::testing
