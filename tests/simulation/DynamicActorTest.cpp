// The dynamic actor: neighbours and selections through its particles (which start at a base index
// in the world's arrays), radius queries, edge statistics, animation frames and the undo file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/CaseNames.h"

namespace tl::simulation {
namespace {

using ::testing::ElementsAre;
using testing::TTempFolder;
using ::testing::UnorderedElementsAre;
using testsupport::PrintTo;

// 3 x 3 vertices 1 unit apart in the XY plane, four quads:  6 7 8
//                                                           3 4 5
//                                                           0 1 2
constexpr std::string_view cPatchObj =
    "usemtl Skin_Main\n"
    "v 0 0 0\nv 0.01 0 0\nv 0.02 0 0\nv 0 0.01 0\nv 0.01 0.01 0\nv 0.02 0.01 0\n"
    "v 0 0.02 0\nv 0.01 0.02 0\nv 0.02 0.02 0\n"
    "f 1 2 5 4\nf 2 3 6 5\nf 4 5 8 7\nf 5 6 9 8\n";

// Not zero, so that code which mixes up vertex and particle numbers is caught: vertex 3 is
// particle 5, and without the base the work would land on another particle.
constexpr std::int32_t cBase = 2; ///< world particles before the actor's

// An actor wired up as in a world: host first, then the mesh, then the particles, then the grid
// that the vertex searches use. FActor is declared after the folder, host and particles it works
// with, so it is destroyed before them.
template <typename TActor> class TActorFixture
{
public:
    explicit TActorFixture(std::string_view obj = cPatchObj)
    {
        FHost.SetProgramFolder(FFolder.Path());
        // The host derives the exchange folder from the program folder, hence the order. The undo
        // tests write there, so it has to exist.
        std::filesystem::create_directories(FHost.ExchangeFolder());
        FActor.SetHost(FHost);
        FObjPath = FFolder.Write("actor.obj", obj);
        FActor.LoadObj(FObjPath);
        FActor.ComputeNormals();
        for (std::int32_t i = 0; i < cBase; ++i)
            FParticles.Append({-50.0f, -50.0f, -50.0f}, 1.0f, 0.0f);
        // The vertices are appended in mesh order directly after the foreign particles, so vertex
        // v is particle cBase + v. Loading has already turned 0.01 in the file into 1 program
        // unit.
        for (const TVector3f& p : FActor.FVertexPositions)
            FParticles.Append(p, 1.0f, 0.0f);
        FActor.AttachParticles(FParticles, cBase);
        FActor.BuildGrid();
    }
    TTempFolder FFolder;
    THeadlessEngineHost FHost;
    TParticleArrays FParticles;
    TActor FActor;
    std::filesystem::path FObjPath;
};

// Takes a copy, so the list under test keeps its order. It is used where the order of a result is
// not part of what is checked.
std::vector<std::int32_t> Sorted(std::vector<std::int32_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The lists are found by particle number but hold vertex numbers: the list at cBase + 0 reads 1,
// 2, 3, not 3, 4, 5. The corner across the diagonal counts as a neighbour too.
TEST(TDynamicActorTest, QuadMakesEachCornerANeighbourOfTheOtherThree)
{
    TActorFixture<TDynamicActor> f("v 0 0 0\nv 0.01 0 0\nv 0.01 0.01 0\nv 0 0.01 0\nf 1 2 3 4\n");
    f.FActor.LoadNeighboursFromObj(f.FObjPath);
    EXPECT_THAT(f.FParticles.FNeighbours[cBase + 0], UnorderedElementsAre(1, 2, 3));
    EXPECT_THAT(f.FParticles.FNeighbours[cBase + 2], UnorderedElementsAre(0, 1, 3));
    EXPECT_TRUE(f.FParticles.FNeighbours[0].empty()); // particles of no actor are left alone
    EXPECT_TRUE(f.FParticles.FNeighbours[1].empty());
}

TEST(TDynamicActorTest, NeighboursFromAFileOfAnotherMeshAreRefused)
{
    TActorFixture<TDynamicActor> f;
    TTempFolder other;
    // The refusal must come before the first list is filled; the fixture loads no neighbours, so a
    // list with anything in it would be left from the failed load.
    EXPECT_THROW(f.FActor.LoadNeighboursFromObj(other.Write("o.obj", testing::cQuadObj)), EObjFileError);
    for (const auto& list : f.FParticles.FNeighbours)
        EXPECT_TRUE(list.empty());
}

TEST(TDynamicActorTest, GrowSelectionAddsParticleNeighboursSortedWithoutRepeats)
{
    TActorFixture<TDynamicActor> f;
    f.FActor.LoadNeighboursFromObj(f.FObjPath);
    std::vector<std::int32_t> list{1}; // in two quads: vertex 4 is a neighbour twice
    f.FActor.GrowSelection(list);
    // Vertex 1 lies in the quads 0 1 4 3 and 1 2 5 4, whose corners together are 0 to 5.
    EXPECT_THAT(list, ElementsAre(0, 1, 2, 3, 4, 5));
    std::vector<std::int32_t> grown;
    std::vector<std::int32_t> known{3, 4};
    std::vector<std::int32_t> seed{0};
    f.FActor.GrowByParticleNeighbours(seed, known, grown);
    // Vertex 0 has the neighbours 1, 4 and 3. The one not yet known, 1, joins the seed; the known
    // ones, 4 and 3, go to the grown list in the order they are met.
    EXPECT_THAT(seed, ElementsAre(0, 1));
    EXPECT_THAT(grown, ElementsAre(4, 3));
}

TEST(TDynamicActorTest, FaceRingNeighbourListsMatchTheFaces)
{
    TActorFixture<TDynamicActor> f;
    f.FActor.BuildNeighbourLists();
    // Unlike the lists read from the OBJ's quads, these include the vertex itself.
    EXPECT_THAT(Sorted(f.FParticles.FNeighbours[cBase + 0]), ElementsAre(0, 1, 3, 4));
    // Vertices 2 and 6 are absent: their quads are split along 1-5 and 3-7, so neither shares a
    // triangle with vertex 4.
    EXPECT_THAT(Sorted(f.FParticles.FNeighbours[cBase + 4]),
                ElementsAre(0, 1, 3, 4, 5, 7, 8)); // quads split 0-4, 4-8
}

class TNearbyTest : public ::testing::TestWithParam<float>
{
};

TEST_P(TNearbyTest, CollectNearbyVerticesFindsEveryVertexWithinTheDistance)
{
    // A scattered cloud: the grid search must find exactly what a full scan finds.
    std::string obj;
    // A fixed seed gives the same cloud in each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, as many as a float holds exactly, so the result is at least 0
        // and stays below 1.
        return float(seed >> 8) / float(1u << 24);
    };
    // The coordinates reach up to 0.05 in the file, a cloud 5 program units wide. It has no faces,
    // as the search needs only positions.
    for (int i = 0; i < 300; ++i)
        obj += "v " + std::to_string(0.05f * next()) + ' ' + std::to_string(0.05f * next()) + ' ' +
               std::to_string(0.05f * next()) + '\n';
    TActorFixture<TDynamicActor> f(obj);
    const float distance = GetParam();
    for (std::int32_t centre : {0, 17, 123}) {
        std::vector<std::int32_t> list{centre};
        f.FActor.CollectNearbyVertices(list, distance);
        // The centre ends up in the list twice, once as the seed and once from the scan, where its
        // distance of 0 is below the limit. The search keeps the seed and finds it again, and the
        // comparison counts that.
        std::vector<std::int32_t> expected{centre};
        for (std::int32_t v = 0; v < f.FActor.VertexCount(); ++v)
            if (foundation::DistanceVector3f(f.FActor.FVertexPositions[v],
                                             f.FActor.FVertexPositions[centre]) < distance)
                expected.push_back(v);
        EXPECT_EQ(Sorted(list), Sorted(expected)) << centre;
        // Pinned particles are left out of the free search.
        f.FParticles.FIsPinned[cBase + expected.back()] = 1;
        // Just one particle is pinned, so the result is one entry shorter. Should the last vertex
        // found be the centre itself, its seed entry stays and only the found one goes.
        std::vector<std::int32_t> free{centre};
        f.FActor.CollectNearbyFreeVertices(free, distance);
        EXPECT_EQ(free.size() + 1, list.size()) << centre;
        // Unpinned again, or the next centre's count could be short by one more.
        f.FParticles.FIsPinned[cBase + expected.back()] = 0;
    }
}

// Both distances are well below the cloud's width of 5, so a search has vertices to leave out as
// well as to find.
INSTANTIATE_TEST_SUITE_P(Distances, TNearbyTest, ::testing::Values(1.0f, 2.0f));

TEST(TDynamicActorTest, FloodWithinDistanceGivesEveryCloserVertexButTheSeed)
{
    TActorFixture<TDynamicActor> f;
    // From the middle vertex the four straight neighbours are 1 away, while the diagonal ones are
    // 1.41 away and beyond the limit.
    EXPECT_THAT(Sorted(f.FActor.FloodWithinDistance(4, 1.2f)), ElementsAre(1, 3, 5, 7));
}

TEST(TDynamicActorTest, PointQueriesFindNothingOnTheGridsOuterLayer)
{
    TActorFixture<THairActor> f;
    f.FActor.CollectVerticesNearPoint({1.1f, 0.9f, 0.2f});
    EXPECT_THAT(f.FActor.FFoundVertices, ElementsAre(4));
    // The point is off vertex 4 by 0.1, 0.1 and 0.2, so the squares add up to 0.06. The stored
    // distance is the root, not the square.
    EXPECT_NEAR(f.FActor.FFoundDistances[0], std::sqrt(0.06f), 1e-6f);
    // Emptied by hand so that the check for no result sees only the two queries that follow.
    f.FActor.FFoundVertices.clear();
    f.FActor.FFoundDistances.clear();
    // Vertex 0 is only 0.6 away and so within the radius of 1 below, yet it must not be found,
    // because the point lies in the grid's outermost cells.
    f.FActor.CollectVerticesNearPoint({-0.6f, 0.0f, 0.0f}); // cell x = 0
    f.FActor.CollectVerticesWithinRadius({-0.6f, 0.0f, 0.0f}, 1.0f);
    EXPECT_TRUE(f.FActor.FFoundVertices.empty());
    // A radius far beyond the grid stays inside it and finds every vertex.
    f.FActor.CollectVerticesWithinRadius({1.0f, 1.0f, 0.0f}, 1000.0f);
    EXPECT_THAT(Sorted(f.FActor.FFoundVertices), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
}

TEST(TDynamicActorTest, EdgeStatisticsOverEveryFaceEdge)
{
    TActorFixture<TDynamicActor> f;
    f.FActor.MeasureEdges();
    EXPECT_FLOAT_EQ(f.FActor.FMinEdge, 1.0f);
    EXPECT_FLOAT_EQ(f.FActor.FMaxEdge, std::sqrt(2.0f));
    // The edges are counted per triangle, so a shared one counts twice. Each triangle has sides 1,
    // 1 and 1.414, which gives 1.138; counting each edge once would give 12 straight and 4
    // diagonal ones and a mean of 1.104.
    EXPECT_NEAR(f.FActor.FMeanEdge, (2.0f + std::sqrt(2.0f)) / 3.0f, 1e-6f);
    EXPECT_EQ(f.FActor.FCellFactor, 88);
    // Both triangles at vertex 0 have the same three side lengths, so the local mean equals the
    // mean of the whole patch.
    EXPECT_NEAR(f.FActor.MeanEdgeLengthAround(std::vector<std::int32_t>{0}), (2.0f + std::sqrt(2.0f)) / 3.0f,
                1e-6f);
}

TEST(TDynamicActorTest, MeshWithoutFacesLeavesEdgeStatisticsAtZero)
{
    TActorFixture<TDynamicActor> f("v 0 0 0\nv 0.01 0 0\n");
    f.FActor.MeasureEdges();
    // With no edges the mean would be 0 divided by 0; the result has to be a plain 0 and not a
    // NaN.
    EXPECT_EQ(f.FActor.FMeanEdge, 0.0f);
    EXPECT_EQ(f.FActor.FMinEdge, 0.0f);
    EXPECT_EQ(f.FActor.FCellFactor, 0);
    EXPECT_EQ(f.FActor.MeanEdgeLengthAround(std::vector<std::int32_t>{0, 1}), 0.0f);
}

TEST(TDynamicActorTest, MaterialGroupLookupsIgnoreCase)
{
    TActorFixture<TDynamicActor> f;
    EXPECT_EQ(f.FActor.IndexOfMaterialGroup("skin_main"), 0);
    // The first lookup needs the whole name, so a prefix finds nothing, while the second accepts a
    // piece from the middle.
    EXPECT_EQ(f.FActor.IndexOfMaterialGroup("skin"), -1);
    EXPECT_EQ(f.FActor.FindMaterialGroupContaining("KIN_M"), 0);
    EXPECT_EQ(f.FActor.FindMaterialGroupContaining("cloth"), -1);
}

TEST(TDynamicActorTest, PushAndPullUseTheActorsOwnParticles)
{
    TActorFixture<TDynamicActor> f;
    f.FActor.FVertexPositions[3] = {7, 8, 9};
    f.FActor.PushVerticesToParticles();
    EXPECT_EQ(f.FParticles.FPos[cBase + 3].Y, 8.0f);
    // Vertex 3 started at Y = 1, which is still the previous position after the push.
    EXPECT_EQ(f.FParticles.FPrevPos[cBase + 3].Y, 1.0f); // the previous position is left alone
    // Particle 1 belongs to no actor; a push that ignored the base would have written vertex 1
    // here.
    EXPECT_EQ(f.FParticles.FPos[1].X, -50.0f);
    f.FParticles.FPos[cBase + 8] = {4, 5, 6};
    f.FActor.PullParticlePositions();
    EXPECT_EQ(f.FActor.FVertexPositions[8].Z, 6.0f);
}

TEST(TDynamicActorTest, AnimationFrameIsTwelveBytesPerVertexInHostUnits)
{
    std::string obj;
    for (int i = 0; i < 10; ++i)
        obj += "v " + std::to_string(i) + " 0.5 -2\n";
    TActorFixture<TDynamicActor> f(obj);
    const auto path = f.FFolder.Path() / "anim.dyn";
    f.FActor.FAnimationFile = std::make_unique<TUntypedFile>(path, TUntypedFile::TOpenMode::omCreate);
    ASSERT_TRUE(f.FActor.AnimationFileOpen());
    f.FActor.AppendAnimationFrame();
    // Three floats for each of 10 vertices make 120 bytes. The size is read while the file is
    // still open, so a frame must reach the disk when it is appended and not at the close.
    ASSERT_EQ(std::filesystem::file_size(path), 120u);
    f.FActor.AppendAnimationFrame();
    // Closes the file before it is read back.
    f.FActor.FAnimationFile.reset();
    ASSERT_EQ(std::filesystem::file_size(path), 240u);
    std::vector<float> values(60);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(values.data()), 240);
    // The second frame starts at float 30, after the 10 times 3 values of the first. The factor
    // 0.01 undoes the import: x = 9 in the OBJ is 900 units in the actor and 9 again in the file.
    for (int v = 0; v < 10; ++v)
        for (int a = 0; a < 3; ++a)
            EXPECT_FLOAT_EQ(values[30 + 3 * v + a], f.FActor.FVertexPositions[v][a] * 0.01f) << v << ' ' << a;
}

TEST(TDynamicActorTest, UndoRestoresTheSavedMeshWithTheWholeWorldAtRest)
{
    TActorFixture<TDynamicActor> f;
    const auto saved = f.FActor.FVertexPositions;
    f.FActor.SaveUndoMesh();
    EXPECT_TRUE(std::filesystem::exists(f.FHost.ExchangeFolder() / "undo.jyx"));
    // A run moves everything.
    for (std::int32_t i = 0; i < f.FParticles.Count(); ++i) {
        // Position and previous position move by different amounts, so they can agree afterwards
        // only if the restore has set them.
        f.FParticles.FPos[i].Z += 3.0f;
        f.FParticles.FPrevPos[i].Z += 2.0f;
        f.FParticles.FForce[i] = {1, 2, 3};
    }
    // Moves the actor's vertices as well; otherwise they would still hold the saved positions and
    // the check on them would prove nothing.
    f.FActor.PullParticlePositions();
    f.FActor.RestoreUndoMesh();
    for (std::int32_t v = 0; v < f.FActor.VertexCount(); ++v) {
        EXPECT_EQ(f.FActor.FVertexPositions[v].Z, saved[v].Z);
        EXPECT_EQ(f.FParticles.FPos[cBase + v].Z, saved[v].Z);
    }
    // Runs over the foreign particles too. Their positions are not in the undo file, but they also
    // have to lose their speed and force, so that nothing in the world goes on moving.
    for (std::int32_t i = 0; i < f.FParticles.Count(); ++i) {
        EXPECT_EQ(f.FParticles.FPrevPos[i].Z, f.FParticles.FPos[i].Z) << i;
        EXPECT_EQ(f.FParticles.FSavedPos[i].Z, f.FParticles.FPos[i].Z) << i;
        EXPECT_EQ(f.FParticles.FForce[i].X, 0.0f) << i;
    }
    EXPECT_FLOAT_EQ(f.FActor.FVertexNormals[4].Z, 1.0f);
}

TEST(TDynamicActorTest, ClothAndHairKeepTheirOwnUndoFiles)
{
    TActorFixture<TDynamicActor> cloth;
    THairActor hair;
    hair.SetHost(cloth.FHost);
    hair.LoadObj(cloth.FFolder.Write("hair.obj", "v 1 1 1\nv 2 2 2\n"));
    cloth.FActor.SaveUndoMesh();
    // Saved after the cloth into the same folder: under a shared name the hair's two vertices
    // would replace the cloth's nine, and the restore below could not bring vertex 0 back.
    hair.SaveUndoMesh();
    EXPECT_TRUE(std::filesystem::exists(cloth.FHost.ExchangeFolder() / "undo_hair.jyx"));
    cloth.FActor.FVertexPositions[0] = {5, 5, 5};
    cloth.FActor.RestoreUndoMesh();
    EXPECT_EQ(cloth.FActor.FVertexPositions[0].X, 0.0f);
}

struct TDamagedUndoCase
{
    const char* Name;
    std::int64_t SizeChange; ///< bytes added to (or cut from) a good file; 0 deletes the file
};

class TDamagedUndoTest : public ::testing::TestWithParam<TDamagedUndoCase>
{
};

// Vertex 2 and a foreign particle's previous position are changed after the save, so a restore
// that begins its work before it has checked the file shows in one or the other.
TEST_P(TDamagedUndoTest, IsRefusedWithTheMeshUnchanged)
{
    TActorFixture<TDynamicActor> f;
    f.FActor.SaveUndoMesh();
    const auto path = f.FActor.UndoFilePath();
    if (GetParam().SizeChange == 0)
        std::filesystem::remove(path);
    else
        std::filesystem::resize_file(
            path, std::uintmax_t(std::int64_t(std::filesystem::file_size(path)) + GetParam().SizeChange));
    f.FActor.FVertexPositions[2] = {5, 6, 7};
    f.FParticles.FPrevPos[0] = {1, 1, 1};
    EXPECT_THROW(f.FActor.RestoreUndoMesh(), EMeshError);
    EXPECT_EQ(f.FActor.FVertexPositions[2].Y, 6.0f);
    EXPECT_EQ(f.FParticles.FPrevPos[0].X, 1.0f);
}

// A record is 12 bytes, three floats. Cutting 1 byte breaks a record, but cutting or adding 12
// leaves whole ones, 8 or 10 for 9 vertices, so the size has to be checked against the vertex
// count.
INSTANTIATE_TEST_SUITE_P(Files, TDamagedUndoTest,
                         ::testing::Values(TDamagedUndoCase{"Missing", 0}, TDamagedUndoCase{"Truncated", -1},
                                           TDamagedUndoCase{"OneRecordShort", -12},
                                           TDamagedUndoCase{"TooLong", 12}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TDynamicActorTest, UndoFileWithANonNumberIsRefused)
{
    TActorFixture<TDynamicActor> f;
    f.FActor.FVertexPositions[1].X = std::nanf("");
    f.FActor.SaveUndoMesh();
    // A real number is put back so that the last check can compare: a NaN is unequal even to
    // itself.
    f.FActor.FVertexPositions[1].X = 4.0f;
    EXPECT_THROW(f.FActor.RestoreUndoMesh(), EMeshError);
    EXPECT_EQ(f.FActor.FVertexPositions[1].X, 4.0f);
}

// The undo file has the right size and finite numbers, so the refusal comes only from the grid its
// box would need. By then the actor must still have its old vertices, particles and grid.
TEST(TDynamicActorTest, UndoFileWhoseBoxTheGridRefusesLeavesTheActorAsItWas)
{
    TActorFixture<TDynamicActor> f;
    f.FActor.BuildGrid();
    f.FActor.FVertexPositions[1] = {4.0e4f, -4.0e4f, 4.0e4f}; // 5e14 cells of one unit
    f.FActor.SaveUndoMesh();
    // Differs both from the saved value and from the vertex as loaded, so a return to either would
    // be noticed.
    f.FActor.FVertexPositions[1] = {4.0f, 0.0f, 0.0f};
    const auto vertices = f.FActor.FVertexPositions;
    const auto positions = f.FParticles.FPos;
    // A restore would overwrite this with the particle's own position, so the value shows whether
    // the world was put to rest despite the refusal.
    f.FParticles.FPrevPos[0] = {1, 1, 1};
    const auto previous = f.FParticles.FPrevPos;
    const auto gridItems = f.FActor.FGridItems;
    const std::int32_t gridSize = f.FActor.FGridSizeX;
    try {
        f.FActor.RestoreUndoMesh();
        FAIL() << "restored";
    } catch (const EMeshError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("undo.jyx"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("too large a box"));
    }
    // The vectors are compared by their components. Passing both end iterators makes lists of
    // different length unequal too.
    const auto same = [](const std::vector<TVector3f>& a, const std::vector<TVector3f>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](TVector3f p, TVector3f q) {
            return p.X == q.X && p.Y == q.Y && p.Z == q.Z;
        });
    };
    EXPECT_TRUE(same(f.FActor.FVertexPositions, vertices));
    EXPECT_TRUE(same(f.FParticles.FPos, positions));
    EXPECT_TRUE(same(f.FParticles.FPrevPos, previous));
    // The grid's contents and size are compared with the earlier ones, since a rebuild that fails
    // halfway could leave a grid that no longer fits the vertices.
    EXPECT_EQ(f.FActor.FGridItems, gridItems);
    EXPECT_EQ(f.FActor.FGridSizeX, gridSize);
}

TEST(TDynamicActorTest, StressDisplayRunsTheStressHookWhenShown)
{
    // Stands in for the host's display: Show switches the stress view, and Colours counts how
    // often the actor asks for the colours. It is declared before the fixture, so it outlives the
    // actor that uses it.
    struct TStressHost : THeadlessEngineHost
    {
        bool ShowStress() const override { return Show; }
        void ShowStressColors() override { ++Colours; }
        bool Show = false;
        int Colours = 0;
    } host;
    TActorFixture<TDynamicActor> f;
    f.FActor.SetHost(host);
    int computed = 0;
    f.FActor.SetOnComputeStress([&computed](TDynamicActor&) { ++computed; });
    f.FActor.RefreshMesh();
    // Neither count can be negative, so a sum of 0 means that neither the hook nor the colouring
    // has run.
    EXPECT_EQ(computed + host.Colours, 0);
    host.Show = true;
    f.FActor.RefreshMesh();
    // One refresh computes the stress once and colours once.
    EXPECT_EQ(computed, 1);
    EXPECT_EQ(host.Colours, 1);
}

} // namespace
} // namespace tl::simulation
