// Real meshes of the shared asset folder loaded as a collision item and as an actor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/VectorPath.h"
#include "simulation/WorkerPool.h"
#include "tests/support/TestData.h"

namespace tl::simulation {
namespace {

constexpr float cDecimetresToHostUnits = 10.0f / 243.84f;

struct TFileCounts
{
    std::int32_t Vertices = 0;
    std::int32_t Triangles = 0; ///< after splitting quads
};

// Counts the file's vertices and triangles straight from its text, so the loaders are checked
// against a count they did not make. A face with four or more corners counts as two triangles and
// a smaller one as one.
TFileCounts CountObj(const std::filesystem::path& path)
{
    TFileCounts counts;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (IsObjVertexLine(line))
            ++counts.Vertices;
        else if (line.rfind("f ", 0) == 0) {
            std::int32_t corners = 0;
            // A corner starts where a character follows a blank. The carriage return is left out
            // because the binary stream keeps it: a line "f 1 2 3 " ending in one still has three
            // corners.
            for (std::size_t i = 1; i < line.size(); ++i)
                corners += line[i - 1] == ' ' && line[i] != ' ' && line[i] != '\r';
            counts.Triangles += corners >= 4 ? 2 : 1;
        }
    }
    return counts;
}

/// The file as a collision item in host units, with its normals and normal vertices.
void LoadScaledItem(TCollisionItem& item, TEngineHost& host, const std::filesystem::path& path)
{
    item.SetHost(host);
    item.LoadObj(path);
    // The scaling comes before the normals are computed. The grid is left to the caller, because
    // it must be built from the final positions and a test may still change some.
    for (TVector3f& p : item.FVertexPositions)
        p = foundation::ScaleVector3f(p, cDecimetresToHostUnits);
    item.ComputeNormals();
    item.ListNormalVertices();
}

/// The file as an actor over particles in host units, its vertices taken from them.
void LoadScaledActor(TDynamicActor& actor, TParticleArrays& particles, TEngineHost& host,
                     const std::filesystem::path& path)
{
    actor.SetHost(host);
    actor.LoadObj(path);
    // One particle is appended per vertex in vertex order, so the particles from index 0 on match
    // the vertices. The actor keeps its unscaled positions until PullParticlePositions.
    for (const TVector3f& p : actor.FVertexPositions)
        particles.Append(foundation::ScaleVector3f(p, cDecimetresToHostUnits), 1.0f, 0.0f);
    actor.AttachParticles(particles, 0);
    actor.PullParticlePositions();
}

class TMeshRealDataTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(TMeshRealDataTest, RealDataLoadsAsItemAndActorWithConsistentCounts)
{
    const std::filesystem::path path = testsupport::SharedAsset(GetParam());
    TL_REQUIRE_SHARED_ASSET(path);
    const TFileCounts counts = CountObj(path);
    THeadlessEngineHost host;

    TCollisionItem item;
    LoadScaledItem(item, host, path);
    ASSERT_EQ(item.VertexCount(), counts.Vertices);
    ASSERT_EQ(item.FaceCount(), counts.Triangles);
    item.BuildGrid();
    item.FindBoundaryEdges();
    // An item's grid holds its normal vertices, one entry for each, and the last cell start equals
    // the number of entries.
    EXPECT_EQ(std::int64_t(item.FGridItems.size()), std::int64_t(item.FNormalVertices.size()));
    EXPECT_EQ(item.FGridCellStarts.back(), std::int32_t(item.FGridItems.size()));
    EXPECT_EQ(item.FVertexFaces.size(), item.FTriangles.size());
    EXPECT_EQ(item.FBoundaryEdges.size() % 2, 0u);

    TDynamicActor actor;
    TParticleArrays particles;
    LoadScaledActor(actor, particles, host, path);
    actor.ComputeNormals();
    actor.BuildGrid();
    actor.LoadNeighboursFromObj(path);
    actor.MeasureEdges();
    EXPECT_EQ(actor.VertexCount(), counts.Vertices);
    // Unlike the item, the actor puts all its vertices into the grid, not just the listed ones.
    EXPECT_EQ(std::int64_t(actor.FGridItems.size()), std::int64_t(actor.VertexCount()));
    EXPECT_GT(actor.FMeanEdge, 0.0f);
    EXPECT_LE(actor.FMinEdge, actor.FMeanEdge);
    EXPECT_LE(actor.FMeanEdge, actor.FMaxEdge);
    // Every vertex in a face finds itself among its near vertices.
    std::vector<std::int32_t> list{actor.FTriangles[0]};
    actor.CollectNearbyVertices(list, 1.0f);
    // The search skips the first entry, which is the starting vertex put there above, so only an
    // entry added by CollectNearbyVertices counts.
    EXPECT_NE(std::find(list.begin() + 1, list.end(), actor.FTriangles[0]), list.end());
}

INSTANTIATE_TEST_SUITE_P(Assets, TMeshRealDataTest,
                         ::testing::Values("female_generic.obj", "female_casualsuit01.obj"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

/// What the normals and the grid of a mesh came to, compared bit for bit.
struct TMeshResult
{
    std::vector<TVector3f> Normals;
    std::vector<std::int32_t> Items, Starts;
    std::int32_t Bounds[9] = {};

    explicit TMeshResult(const TSimMesh& mesh)
        : Normals(mesh.FVertexNormals), Items(mesh.FGridItems), Starts(mesh.FGridCellStarts),
          Bounds{mesh.FGridMinX, mesh.FGridMaxX, mesh.FGridMinY, mesh.FGridMaxY, mesh.FGridMinZ,
                 mesh.FGridMaxZ, mesh.FGridSizeX, mesh.FGridSizeY, mesh.FGridSizeZ}
    {
    }
    // The sizes are compared first so that memcmp does not read past the shorter array. Comparing
    // bytes tells 0 from -0 and lets a NaN equal the same NaN, which operator== on floats would
    // not.
    bool operator==(const TMeshResult& other) const
    {
        return Normals.size() == other.Normals.size() &&
               std::memcmp(Normals.data(), other.Normals.data(), Normals.size() * sizeof(TVector3f)) == 0 &&
               Items == other.Items && Starts == other.Starts &&
               std::memcmp(Bounds, other.Bounds, sizeof Bounds) == 0;
    }
};

class TWorkerPoolMeshTest : public ::testing::TestWithParam<std::tuple<const char*, std::int32_t, TVectorPath>>
{
};

// The world's pool computes the normals and builds the grid in ranges and runs of cells; every result is
// the plain loop's to the bit, on the item's vertex list (lost vertices and a removed entry in it) and
// on all of an actor's vertices.
TEST_P(TWorkerPoolMeshTest, NormalsAndGridMatchThePlainLoopsToTheBit)
{
    const auto [asset, workers, path] = GetParam();
    // SetVectorPath returns the path now in use. Where that is not the one asked for, the
    // processor's own path is put back by hand, since the guard below does not exist yet.
    if (SetVectorPath(path) != path) {
        SetVectorPath(ProcessorVectorPath());
        GTEST_SKIP() << "this processor has no AVX2: only the plain path runs here";
    }
    struct TPathGuard
    {
        // Runs on each way out of the test, a failed assertion included, so later tests do not
        // inherit the path chosen here.
        ~TPathGuard() { SetVectorPath(ProcessorVectorPath()); }
    } guard;
    const std::filesystem::path file = testsupport::SharedAsset(asset);
    TL_REQUIRE_SHARED_ASSET(file);
    THeadlessEngineHost host;
    TWorkerPool pool("mesh", workers);

    TCollisionItem item;
    LoadScaledItem(item, host, file);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Three of the list's entries are spoiled: a NaN, an infinity and a -1 in place of an index.
    // The grid must leave out all three, hence the count less 3 below.
    item.FVertexPositions[std::size_t(item.FNormalVertices[5])] = {nan, 0.0f, 0.0f};
    item.FVertexPositions[std::size_t(item.FNormalVertices[700])] = {0.0f, INFINITY, 0.0f};
    item.FNormalVertices[9] = -1;
    // Runs the loops with the given pool, or plainly for nullptr, and returns copies of the
    // results, so a second run on the same mesh cannot change the first result.
    const auto once = [](TSimMesh& mesh, TWorkerPool* on) {
        mesh.SetWorkerPool(on);
        mesh.ComputeNormals();
        mesh.BuildGrid();
        return TMeshResult(mesh);
    };
    const TMeshResult plainItem = once(item, nullptr);
    EXPECT_EQ(std::int64_t(plainItem.Items.size()), std::int64_t(item.FNormalVertices.size()) - 3);
    EXPECT_TRUE(once(item, &pool) == plainItem);

    TDynamicActor actor;
    TParticleArrays particles;
    LoadScaledActor(actor, particles, host, file);
    const TMeshResult plainActor = once(actor, nullptr);
    EXPECT_EQ(std::int64_t(plainActor.Items.size()), std::int64_t(actor.VertexCount()));
    EXPECT_TRUE(once(actor, &pool) == plainActor);
}

// Two files, three worker counts and two vector paths make twelve cases, named like
// female_generic_W3_Avx2.
INSTANTIATE_TEST_SUITE_P(Assets, TWorkerPoolMeshTest,
                         ::testing::Combine(::testing::Values("female_generic.obj", "female_casualsuit01.obj"),
                                            ::testing::Values(2, 3, 8),
                                            ::testing::Values(TVectorPath::vpPlain, TVectorPath::vpAvx2)),
                         [](const auto& info) {
                             const std::string name = std::get<0>(info.param);
                             return name.substr(0, name.find('.')) + "_W" + std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) == TVectorPath::vpAvx2 ? "_Avx2" : "_Plain");
                         });

} // namespace
} // namespace tl::simulation
