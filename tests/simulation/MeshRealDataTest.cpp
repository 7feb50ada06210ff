// Real meshes of the shared asset folder loaded as a collision item and as an actor.
#include <gtest/gtest.h>

#include <fstream>

#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "tests/support/TestData.h"

namespace tl::simulation {
namespace {

constexpr float cDecimetresToHostUnits = 10.0f / 243.84f;

struct TFileCounts
{
    std::int32_t Vertices = 0;
    std::int32_t Triangles = 0; ///< after splitting quads
};

TFileCounts CountObj(const std::filesystem::path& path)
{
    TFileCounts counts;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (IsObjVertexLine(line))
            ++counts.Vertices;
        else if (line.rfind("f ", 0) == 0) {
            std::int32_t corners = 0;
            for (std::size_t i = 1; i < line.size(); ++i)
                corners += line[i - 1] == ' ' && line[i] != ' ' && line[i] != '\r';
            counts.Triangles += corners >= 4 ? 2 : 1;
        }
    }
    return counts;
}

class TMeshRealDataTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(TMeshRealDataTest, RealDataLoadsAsItemAndActorWithConsistentCounts)
{
    const std::filesystem::path path = testsupport::SharedAsset(GetParam());
    TL_REQUIRE_SHARED_ASSET(path);
    const TFileCounts counts = CountObj(path);
    TEngineHost host;

    TCollisionItem item;
    item.SetHost(host);
    item.LoadObj(path);
    ASSERT_EQ(item.VertexCount(), counts.Vertices);
    ASSERT_EQ(item.FaceCount(), counts.Triangles);
    for (TVector3f& p : item.FVertexPositions)
        p = foundation::ScaleVector3f(p, cDecimetresToHostUnits);
    item.ComputeNormals();
    item.ListNormalVertices();
    item.BuildGrid();
    item.FindBoundaryEdges();
    EXPECT_EQ(std::int64_t(item.FGridItems.size()), std::int64_t(item.FNormalVertices.size()));
    EXPECT_EQ(item.FGridCellStarts.back(), std::int32_t(item.FGridItems.size()));
    EXPECT_EQ(item.FVertexFaces.size(), item.FTriangles.size());
    EXPECT_EQ(item.FBoundaryEdges.size() % 2, 0u);

    TDynamicActor actor;
    actor.SetHost(host);
    actor.LoadObj(path);
    TParticleArrays particles;
    for (const TVector3f& p : actor.FVertexPositions)
        particles.Append(foundation::ScaleVector3f(p, cDecimetresToHostUnits), 1.0f, 0.0f);
    actor.AttachParticles(particles, 0);
    actor.PullParticlePositions();
    actor.ComputeNormals();
    actor.BuildGrid();
    actor.LoadNeighboursFromObj(path);
    actor.MeasureEdges();
    EXPECT_EQ(actor.VertexCount(), counts.Vertices);
    EXPECT_EQ(std::int64_t(actor.FGridItems.size()), std::int64_t(actor.VertexCount()));
    EXPECT_GT(actor.FMeanEdge, 0.0f);
    EXPECT_LE(actor.FMinEdge, actor.FMeanEdge);
    EXPECT_LE(actor.FMeanEdge, actor.FMaxEdge);
    // Every vertex in a face finds itself among its near vertices.
    std::vector<std::int32_t> list{actor.FTriangles[0]};
    actor.CollectNearbyVertices(list, 1.0f);
    EXPECT_NE(std::find(list.begin() + 1, list.end(), actor.FTriangles[0]), list.end());
}

INSTANTIATE_TEST_SUITE_P(Assets, TMeshRealDataTest,
                         ::testing::Values("female_generic.obj", "female_casualsuit01.obj"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
} // namespace tl::simulation
