// An actor filled through the real mesher, into a world where it is not the first: interior
// particles after everything else, one spring per distinct pair, and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"
#include "simulation/TetraMesher.h"
#include "tests/simulation/TetraFixtures.h"

namespace tl::simulation {
namespace {

using namespace tetratest;
using TEdge = std::pair<std::int32_t, std::int32_t>;

// These particles enter the world before any cloth, so cloth indices start above 0 and a mesh node
// number cannot pass for a world index.
constexpr std::int32_t cFreeParticles = 2;
constexpr float cScale = 20.0f;

// Lets a test choose the answer to SpringReduction; SetUp copies the test parameter into it before
// any actor exists.
class TReductionHost : public TRecordingHost
{
public:
    [[nodiscard]] bool SpringReduction() const override { return FReduction; }
    bool FReduction = false;
};

class TActorTetraTest : public TScratchFolderTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        TScratchFolderTest::SetUp();
        FHost.FReduction = GetParam();
        FHost.SetProgramFolder(FRoot);
        for (std::int32_t i = 0; i < cFreeParticles; ++i)
            FWorld.AddParticle({-50.0f, float(i), 0.0f});
    }

    // Hands a cube, scaled by 20, to the world, which owns it from then on; the result refers to
    // that actor. A second call replaces the earlier cloth together with its filling, so
    // references from before it should not be used again.
    TDynamicActor& AddCube()
    {
        auto actor = std::make_unique<TDynamicActor>();
        actor->SetHost(FHost);
        for (const TVector3f& v : Cube().Vertices)
            actor->FVertexPositions.push_back({v.X * cScale, v.Y * cScale, v.Z * cScale});
        actor->FTriangles = Cube().Triangles;
        actor->FLabel = "Cube";
        actor->FStretchSlack = 0.01f;
        actor->FSoftnessSlack = 0.5f;
        TDynamicActor& added = FWorld.SetClothActor(std::move(actor));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(added.CreateParticlesAndSprings(FWorld));
        return added;
    }

    // Collects the springs from index `from` to the end as sorted pairs, so (5, 3) and (3, 5) are
    // the same. Repeated springs collapse in the set, which is why the callers also compare its
    // size with the spring count.
    [[nodiscard]] std::set<TEdge> SpringPairs(std::int32_t from) const
    {
        std::set<TEdge> pairs;
        for (std::int32_t s = from; s < FWorld.FSprings.Count(); ++s)
            pairs.insert(std::minmax(FWorld.FSprings.FParticleA[s], FWorld.FSprings.FParticleB[s]));
        return pairs;
    }

    // Must stay declared before FWorld, whose constructor receives a reference to it.
    TReductionHost FHost;
    TSimulationWorld FWorld{FHost};
};

TEST_P(TActorTetraTest, InteriorParticlesFollowTheWorldAndEveryDistinctEdgeIsOneSpring)
{
    TDynamicActor& actor = AddCube();
    // Both counts are read before the filling: springs from faceSprings on, and particles from
    // `before` on, are the ones it added.
    const std::int32_t faceSprings = FWorld.FSprings.Count();
    const std::set<TEdge> facePairs = SpringPairs(0);
    const std::int32_t before = FWorld.FParticles.Count();

    const TTetraResult r = actor.GenerateTetraSprings(FWorld, FDir / "Cube.obj", 0.25f);
    ASSERT_TRUE(r.Succeeded) << r.Error << "\n" << r.Detail;
    FWorld.Validate();
    EXPECT_TRUE(Leftovers().empty());

    const std::int32_t n = actor.VertexCount();
    // The mesh lists the cloth's n vertices first, so whatever exceeds n is interior.
    const auto interior = std::int32_t(r.Mesh.Nodes.size()) - n;
    ASSERT_GT(interior, 0);
    EXPECT_EQ(FWorld.FParticles.Count(), before + interior);
    EXPECT_EQ(actor.FInteriorFirst, before);
    EXPECT_EQ(actor.FInteriorCount, interior);
    for (std::int32_t k = 0; k < interior; ++k) {
        EXPECT_EQ(FWorld.FParticles.FOwnerActor[std::size_t(before + k)], nullptr);
        EXPECT_EQ(FWorld.FParticles.FPos[std::size_t(before + k)].X, r.Mesh.Nodes[std::size_t(n + k)].X);
    }

    // Maps a mesh node to its world index: node 0 is the cloth's first particle, node n is
    // `before`, node n + 1 is `before` + 1.
    const auto world = [&](std::int32_t node) {
        return node < n ? actor.FParticleBase + node : before + node - n;
    };
    std::set<TEdge> edges;
    // minmax returns references to the two temporaries; insert copies them within the same
    // expression, so the result must not be kept in an auto variable.
    for (const auto& [a, b] : r.Mesh.Edges)
        edges.insert(std::minmax(world(a), world(b)));
    // Equal sizes show that the mesh lists no edge twice, not even reversed.
    ASSERT_EQ(edges.size(), r.Mesh.Edges.size());

    if (GetParam()) {
        // Reduced: the face springs and the tetrahedron edges merge into one spring per pair.
        std::set<TEdge> all = facePairs;
        all.insert(edges.begin(), edges.end());
        EXPECT_EQ(SpringPairs(0), all);
        EXPECT_EQ(std::size_t(FWorld.FSprings.Count()), all.size());
    } else {
        // Without reduction the face springs stay as they were, and a tetrahedron edge on the
        // surface gets a spring of its own beside the face spring.
        EXPECT_EQ(SpringPairs(faceSprings), edges);
        EXPECT_EQ(std::size_t(FWorld.FSprings.Count() - faceSprings), edges.size());
    }

    // A new cloth takes the old one's filling out of the world with it.
    AddCube();
    // `actor` refers to the replaced cloth here, so the check uses n, read earlier.
    EXPECT_EQ(FWorld.FParticles.Count(), cFreeParticles + n);
    FWorld.Validate();
}

TEST_P(TActorTetraTest, MesherThatCannotStartLeavesTheWorldUnchanged)
{
    TDynamicActor& actor = AddCube();
    const std::int32_t particles = FWorld.FParticles.Count();
    const std::int32_t springs = FWorld.FSprings.Count();
    FHost.FGmshPath = (FDir / "no such gmsh").string();
    // Drops the events recorded while the cube was set up, so that the comparison below sees those
    // of the filling alone.
    FHost.FEvents.clear();

    const TTetraResult r = actor.GenerateTetraSprings(FWorld, FDir / "Cube.obj", 0.25f);
    EXPECT_FALSE(r.Succeeded);
    // The mesher never ran: the message says so, and why.
    EXPECT_EQ(r.Error, "The tetrahedral filling could not run the mesher: " + r.Detail);
    EXPECT_TRUE(r.Detail.starts_with("cannot start \"" + (FDir / "no such gmsh").string() + "\": ")) << r.Detail;
    EXPECT_EQ(FWorld.FParticles.Count(), particles);
    EXPECT_EQ(FWorld.FSprings.Count(), springs);
    EXPECT_EQ(actor.FInteriorCount, 0);
    EXPECT_EQ(FHost.EventsAfterTheMesher(),
              (std::vector<std::string>{"status:Error in Tetra generation", "messages"}));
}

// Bool() runs both tests with false and true, so the failed start is checked in either mode too.
INSTANTIATE_TEST_SUITE_P(Reduction, TActorTetraTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reduced" : "Plain"; });

} // namespace
} // namespace tl::simulation
