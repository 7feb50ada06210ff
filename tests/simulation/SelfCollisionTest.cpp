// Self-collision of a dynamic actor: the response (sides, methods, exclusions, skip lists, the
// grid's edge), the skip lists by neighbourhood and by ring extension, their packing, and the
// ".rsc" cache with its validation. Actors sit after other particles in the world unless a test
// says otherwise, so every lookup must go through the actor's base.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/ClosingHost.h"

namespace tl::simulation {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TTempFolder;

constexpr std::int32_t cBase = 3; ///< world particles before the actor's

// Keeps each status text in order so tests can compare the whole sequence. The memory figure is
// fixed at 7 << 20 bytes, which the builders show as "7M"; a real reading would differ from run to
// run.
class TRecordingHost : public THeadlessEngineHost
{
public:
    void ShowStatus(const std::string& text) override { FTexts.push_back(text); }
    [[nodiscard]] std::uint64_t MemoryUsage() const override { return std::uint64_t(7) << 20; }
    std::vector<std::string> FTexts;
};

// Opened in binary so that carriage returns survive and a test can check the exact line ends. A
// file that can't be opened yields an empty string, not an error.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

/// An actor loaded from OBJ text into a world where `base` other particles come first; its cache
/// folder lives under `folder`, so two fixtures on one folder share their caches.
class TSelfFixture
{
public:
    TSelfFixture(const std::filesystem::path& folder, std::string_view obj, std::int32_t base) : FBase(base)
    {
        // The cache folder derives from the program folder, so it can be created only once that is
        // set.
        FHost.SetProgramFolder(folder);
        std::filesystem::create_directories(FHost.SelfCollisionCacheFolder());
        FActor.SetHost(FHost);
        // Every fixture uses the same label, which is what lets a second fixture on the same
        // folder find the first one's cache.
        FActor.FLabel = "Shirt";
        // The base is part of the name, so fixtures with different bases on one folder don't
        // overwrite each other's OBJ.
        const std::filesystem::path objPath = folder / ("actor" + std::to_string(base) + ".obj");
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before LoadObj opens it.
        std::ofstream(objPath, std::ios::binary).write(obj.data(), std::streamsize(obj.size()));
        FActor.LoadObj(objPath);
        FActor.ComputeNormals();
        for (std::int32_t i = 0; i < base; ++i)
            FParticles.Append({-50.0f, -50.0f, -50.0f}, 1.0f, 0.0f);
        // Appended in vertex order straight after the fillers, which is what makes vertex v the
        // world particle base + v. All the accessors below rely on this.
        for (const TVector3f& p : FActor.FVertexPositions)
            FParticles.Append(p, 1.0f, 0.0f);
        FActor.AttachParticles(FParticles, base);
        FActor.BuildGrid();
        FActor.MeasureEdges();
        FActor.BuildNeighbourLists();
    }

    // The accessors take a vertex index of the actor and return a reference into the particle
    // arrays, so a test writes the live state directly. Appending particles afterwards could leave
    // such a reference dangling.
    TVector3f& Pos(std::int32_t v) { return FParticles.FPos[std::size_t(FBase + v)]; }
    std::vector<std::int32_t>& List(std::int32_t v)
    {
        return FParticles.FSelfCollisionList[std::size_t(FBase + v)];
    }
    std::uint8_t& Excluded(std::int32_t v) { return FParticles.FNoSelfCollision[std::size_t(FBase + v)]; }
    std::int32_t World(std::int32_t v) const { return FBase + v; }

    std::int32_t FBase;
    testsupport::TClosingAt<TRecordingHost> FHost;
    TParticleArrays FParticles;
    // Declared last and so destroyed first, before the particle arrays and the host it was
    // attached to.
    TDynamicActor FActor;
};

// ---- Response ------------------------------------------------------------------------------------

// Vertex 0 is the obstacle at the origin (normal +z) of a large triangle 0-1-2; vertex 3 is the
// particle P, placed per case. The grid spans z -1 .. 3, so P's cell is inside it for z in
// [-0.5, 2.5) and x, y in [-0.5, 2.5).
constexpr std::string_view cResponseObj = "v 0 0 0\nv 0.02 0 0\nv 0 0.02 0\nv 0 0 0.02\nf 1 2 3\n";

// One row of the table. The flags default to false and the obstacle to the origin, so a row names
// only what it changes. Start and Expected are positions of vertex 3; D is the collision distance.
struct TResponseCase
{
    const char* Name;
    std::uint8_t Method; ///< 0 "By distance", 1 "By normals"
    std::uint8_t Side;   ///< 0 "Interior", 1 "Exterior", 2 "Both directions"
    float D;
    TVector3f Start;
    TVector3f Expected;
    bool ParticleExcluded = false;
    bool ObstacleExcluded = false;
    bool ObstacleListed = false;             ///< vertex 0 in P's skip list
    TVector3f Obstacle = {0.0f, 0.0f, 0.0f}; ///< live position of vertex 0's particle
};

// Found by GoogleTest through the argument's namespace; a failure then shows the case name instead
// of the bytes of the struct.
void PrintTo(const TResponseCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TSelfCollisionResponseTest : public ::testing::TestWithParam<TResponseCase>
{
protected:
    /// The fixture with P placed and the lists packed as the case says.
    void Prepare(TSelfFixture& f) const
    {
        const TResponseCase& c = GetParam();
        f.FActor.FVertexNormals[0] = {0.0f, 0.0f, 1.0f};
        f.FActor.FCollisionDistance = c.D;
        f.FActor.FSelfCollisionMethod = c.Method;
        f.FActor.FSelfCollisionSide = c.Side;
        f.Pos(3) = c.Start;
        // Only the particle moves; the actor's FVertexPositions keep the loaded place. That
        // difference is what the live obstacle case depends on.
        f.Pos(0) = c.Obstacle;
        f.Excluded(3) = c.ParticleExcluded;
        f.Excluded(0) = c.ObstacleExcluded;
        // A skip list starts with the vertex it belongs to, followed by the vertices that must not
        // push it.
        if (c.ObstacleListed)
            f.List(3) = {3, 0};
        // Comes after the lists are set, because packing moves them from the particles into the
        // actor, where the collision looks them up. A list set later would not be in the packed
        // arrays.
        f.FActor.PackSelfCollisionLists();
    }
    TTempFolder FFolder;
};

void ExpectNear(TVector3f actual, TVector3f expected)
{
    EXPECT_NEAR(actual.X, expected.X, 1e-6f);
    EXPECT_NEAR(actual.Y, expected.Y, 1e-6f);
    EXPECT_NEAR(actual.Z, expected.Z, 1e-6f);
}

TEST_P(TSelfCollisionResponseTest, MovesOnlyTheParticleAsTheCaseSays)
{
    TSelfFixture f(FFolder.Path(), cResponseObj, cBase);
    Prepare(f);
    // A full copy, so the loop can compare every other particle, the obstacle and the fillers
    // included. The response is one-sided: the obstacle takes no share of the push.
    const TParticleArrays before = f.FParticles;
    f.FActor.CollideSelf(f.FParticles, f.World(3));
    ExpectNear(f.Pos(3), GetParam().Expected);
    for (std::int32_t i = 0; i < f.FParticles.Count(); ++i)
        if (i != f.World(3))
            ExpectNear(f.FParticles.FPos[std::size_t(i)], before.FPos[std::size_t(i)]);
}

TEST_P(TSelfCollisionResponseTest, PoolVariantGivesThePlainResult)
{
    TSelfFixture f(FFolder.Path(), cResponseObj, cBase);
    Prepare(f);
    // The end is exclusive and both bounds are world indices, so this range holds vertex 3 alone
    // and the table's expected positions apply unchanged.
    f.FActor.CollideSelfShared(f.FParticles, f.World(3), f.World(4));
    ExpectNear(f.Pos(3), GetParam().Expected);
}

// By distance, P moves along the line from the obstacle: (0.18, 0, 0.24) is 0.3 away and is scaled
// by 0.5 / 0.3 to (0.3, 0, 0.4). With the live obstacle at z 0.1, P ends at 0.1 + 0.5 = 0.6; using
// the loaded position would give 0.5. The two edge cases differ only in the cell: x -0.4 still
// lies in the grid and is pushed to -1, while x -0.6 is outside and stays, although it is nearer
// than the distance of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TSelfCollisionResponseTest,
    ::testing::Values(
        TResponseCase{"InteriorByNormalsPullsThroughToDBehind", 1, 0, 0.5f, {0, 0, 0.3f}, {0, 0, -0.5f}},
        TResponseCase{"ExteriorByNormalsPushesOutToDInFront", 1, 1, 0.5f, {0, 0, -0.3f}, {0, 0, 0.5f}},
        TResponseCase{"BothByNormalsKeepsTheFrontSide", 1, 2, 0.5f, {0, 0, 0.3f}, {0, 0, 0.5f}},
        TResponseCase{"BothByNormalsKeepsTheBackSide", 1, 2, 0.5f, {0, 0, -0.3f}, {0, 0, -0.5f}},
        TResponseCase{"ByDistancePushesStraightAwayToD", 0, 2, 0.5f, {0.18f, 0, 0.24f}, {0.3f, 0, 0.4f}},
        TResponseCase{"BeyondDByDistanceNothing", 0, 2, 0.5f, {0, 0, 0.7f}, {0, 0, 0.7f}},
        TResponseCase{"BeyondDByNormalsNothing", 1, 2, 0.5f, {0, 0, 0.7f}, {0, 0, 0.7f}},
        TResponseCase{"ExcludedParticleStays", 0, 2, 0.5f, {0, 0, 0.3f}, {0, 0, 0.3f}, true},
        TResponseCase{"ExcludedObstacleDoesNotPush", 0, 2, 0.5f, {0, 0, 0.3f}, {0, 0, 0.3f}, false, true},
        TResponseCase{
            "ListedNeighbourDoesNotPush", 0, 2, 0.5f, {0, 0, 0.3f}, {0, 0, 0.3f}, false, false, true},
        TResponseCase{"ObstacleIsTheLiveParticle",
                      0,
                      2,
                      0.5f,
                      {0, 0, 0.3f},
                      {0, 0, 0.6f},
                      false,
                      false,
                      false,
                      {0, 0, 0.1f}},
        TResponseCase{"InsideTheGridEdgeIsPushed", 0, 2, 1.0f, {-0.4f, 0, 0}, {-1.0f, 0, 0}},
        TResponseCase{"OutsideTheGridNothing", 0, 2, 1.0f, {-0.6f, 0, 0}, {-0.6f, 0, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Ten obstacle vertices at one place (more than a vector's lanes) tie for nearest; the first in grid order
// is the obstacle, so whether it is excluded decides the push. Every path settles the tie alike.
TEST(TSelfCollisionTest, TiedObstaclesAreSettledByGridOrderOnEveryPath)
{
    std::string obj;
    for (int k = 0; k < 10; ++k)
        obj += "v 0 0 0\n";
    // Vertex 10 is the particle, at z 0.3 after the scale of 100. The face uses vertices 0, 11 and
    // 12, so the other nine obstacles belong to no face.
    obj += "v 0 0 0.003\nv 0.02 0 0\nv 0 0.02 0\nf 1 12 13\n";
    for (const bool firstExcluded : {false, true}) {
        for (int path = 0; path < 3; ++path) {
            TTempFolder folder;
            TSelfFixture f(folder.Path(), obj, cBase);
            // Set for all vertices, so the push has the same direction whichever of the tied
            // obstacles is picked and only the exclusion can change the result.
            for (TVector3f& n : f.FActor.FVertexNormals)
                n = {0.0f, 0.0f, 1.0f};
            f.FActor.FCollisionDistance = 0.5f;
            f.FActor.FSelfCollisionMethod = 1;
            f.FActor.FSelfCollisionSide = 2;
            // The cell's entry in the starts is the position of its first item, and that item is a
            // vertex index. Asking the grid avoids assuming that the cell lists its vertices in
            // any particular order.
            const std::int32_t first = f.FActor.FGridItems[std::size_t(
                f.FActor.FGridCellStarts[std::size_t(f.FActor.CellIndex(f.FActor.CellOf({0, 0, 0})))])];
            f.Excluded(first) = firstExcluded;
            f.FActor.PackSelfCollisionLists();
            // The single call, the range and the shared form must agree. Each round has a fresh
            // fixture, because a push moves the particle and would change the next path's starting
            // point.
            if (path == 0)
                f.FActor.CollideSelf(f.FParticles, f.World(10));
            else if (path == 1)
                f.FActor.CollideSelfRange(f.FParticles, f.World(10), f.World(11));
            else
                f.FActor.CollideSelfShared(f.FParticles, f.World(10), f.World(11));
            // With the first obstacle excluded, P stays at 0.3 even though nine others at the same
            // place could push it: the nearest is chosen first and the exclusion is looked at
            // afterwards. Filtering before the choice would give 0.5 in both cases.
            EXPECT_FLOAT_EQ(f.Pos(10).Z, firstExcluded ? 0.3f : 0.5f) << "path " << path;
        }
    }
}

TEST(TSelfCollisionTest, WideSearchExtentStaysInsideTheGrid)
{
    TTempFolder folder;
    TSelfFixture f(folder.Path(), cResponseObj, cBase);
    f.FActor.FVertexNormals[0] = {0.0f, 0.0f, 1.0f};
    f.FActor.FCollisionDistance = 0.5f;
    f.FActor.FSelfCollisionSide = 2;
    // Fifty cells in each direction reach far past this small grid, so the search must be cut off
    // at the grid's bounds or it would read cell starts that don't exist. The vertex near P is
    // still found, and P goes from 0.3 to 0.5 as with a small extent.
    f.FActor.FSearchExtent = 50;
    f.FActor.PackSelfCollisionLists();
    f.Pos(3) = {0.0f, 0.0f, 0.3f};
    f.FActor.CollideSelf(f.FParticles, f.World(3));
    ExpectNear(f.Pos(3), {0.0f, 0.0f, 0.5f});
}

// ---- Lists ---------------------------------------------------------------------------------------

// One small face (edges 0.2 and 0.28), far from anything else.
constexpr std::string_view cSmallFaceObj = "v 0 0 0\nv 0.002 0 0\nv 0 0.002 0\nf 1 2 3\n";

enum class TBuild
{
    Neighbourhood,
    Extension
};

// Runs the builder a test is instantiated for, over all vertices. True means that the build ran to
// its end; a build stopped by a close returns false.
void Build(TDynamicActor& actor, TBuild build)
{
    if (build == TBuild::Neighbourhood)
        EXPECT_TRUE(actor.BuildSelfCollisionByNeighbourhood());
    else
        EXPECT_TRUE(actor.BuildSelfCollisionByExtension());
}

class TSelfCollisionBuildTest : public ::testing::TestWithParam<TBuild>
{
protected:
    TTempFolder FFolder;
};

TEST_P(TSelfCollisionBuildTest, VerticesOfOneSmallFaceSkipEachOther)
{
    TSelfFixture f(FFolder.Path(), cSmallFaceObj, cBase);
    // The distance of 0.5 is longer than the longest edge, 0.28, so each vertex reaches both
    // others. The equal collision distance means that any pair missing from the lists would push.
    f.FActor.FSelfSearchDistance = 0.5f;
    f.FActor.FCollisionDistance = 0.5f;
    Build(f.FActor, GetParam());
    EXPECT_THAT(f.List(0), Contains(1));
    EXPECT_THAT(f.List(1), Contains(0));
    f.FActor.PackSelfCollisionLists();
    EXPECT_TRUE(f.FActor.IsNeighbour(0, 1));
    EXPECT_TRUE(f.FActor.IsNeighbour(1, 0));
    // Taken before any collision, because each call in the loop moves particles in place and a
    // later vertex would see an earlier one's push.
    const std::vector<TVector3f> start = f.FParticles.FPos;
    for (std::int32_t v = 0; v < 3; ++v)
        f.FActor.CollideSelf(f.FParticles, f.World(v));
    for (std::size_t i = 0; i < start.size(); ++i)
        ExpectNear(f.FParticles.FPos[i], start[i]);

    // Without the lists the same face pushes itself apart.
    f.FActor.FSelfCollisionStarts.clear();
    // Clearing the starts takes the packed lists out of use. Vertex 1 is 0.2 from vertex 0, well
    // inside 0.5, so it now moves; this shows that the lists, and not the geometry, kept the face
    // still above.
    f.FActor.CollideSelf(f.FParticles, f.World(1));
    EXPECT_NE(f.Pos(1).X, start[std::size_t(f.World(1))].X);
}

TEST_P(TSelfCollisionBuildTest, ShowsItsProgressAndTheMemoryUsage)
{
    TSelfFixture f(FFolder.Path(), cSmallFaceObj, cBase);
    f.FActor.FSelfSearchDistance = 0.5f;
    Build(f.FActor, GetParam());
    // The total shown is the last vertex index, so three vertices read "0 / 2". With so few
    // vertices progress is reported only at vertex 0, which makes exactly two texts.
    const char* progress =
        GetParam() == TBuild::Neighbourhood ? "Self Collision 0 / 2" : "Self Collision Ext 0 / 2";
    EXPECT_THAT(f.FHost.FTexts, ElementsAre(progress, "Memory usage : 7M"));
}

TEST_P(TSelfCollisionBuildTest, SelectionFormExcludesEveryOtherParticle)
{
    TSelfFixture f(FFolder.Path(), cSmallFaceObj, cBase);
    f.FActor.FSelfSearchDistance = 0.5f;
    const std::vector<std::int32_t> selection{1};
    if (GetParam() == TBuild::Neighbourhood)
        EXPECT_TRUE(f.FActor.BuildSelfCollisionByNeighbourhoodFor(selection));
    else
        EXPECT_TRUE(f.FActor.BuildSelfCollisionByExtensionFor(selection));
    // Vertices outside the selection get an empty list and the exclusion flag. The selected vertex
    // still lists vertex 0, so the selection decides who gets a list, not who may appear in one.
    EXPECT_EQ(f.Excluded(0), 1);
    EXPECT_EQ(f.Excluded(2), 1);
    EXPECT_TRUE(f.List(0).empty());
    EXPECT_EQ(f.Excluded(1), 0);
    EXPECT_THAT(f.List(1), Contains(0));
}

TEST_P(TSelfCollisionBuildTest, ListOverTheCellFactorExcludesTheParticle)
{
    TSelfFixture f(FFolder.Path(), cSmallFaceObj, cBase);
    f.FActor.FSelfSearchDistance = 0.5f;
    // Each list would hold the vertex itself and its two neighbours, three entries against a limit
    // of 2. An overfull list is dropped whole and its particle excluded; a shortened list would
    // let the missing neighbours push.
    f.FActor.FCellFactor = 2;
    Build(f.FActor, GetParam());
    for (std::int32_t v = 0; v < 3; ++v) {
        EXPECT_TRUE(f.List(v).empty());
        EXPECT_EQ(f.Excluded(v), 1);
    }
}

/// A flat grid of side × side vertices 0.1 apart, in triangles, as OBJ text.
std::string GridObj(std::int32_t side)
{
    std::ostringstream obj;
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x)
            obj << "v " << 0.1f * float(x) << ' ' << 0.1f * float(y) << " 0\n";
    for (std::int32_t y = 0; y + 1 < side; ++y)
        for (std::int32_t x = 0; x + 1 < side; ++x) {
            // OBJ indices start at 1, hence the + 1. For side 40 the first cell has a = 1, b = 2,
            // c = 41 and d = 42 and becomes the faces 1 2 42 and 1 42 41, both with the same
            // winding.
            const std::int32_t a = y * side + x + 1, b = a + 1, c = a + side, d = c + 1;
            obj << "f " << a << ' ' << b << ' ' << d << "\nf " << a << ' ' << d << ' ' << c << '\n';
        }
    return obj.str();
}

TEST_P(TSelfCollisionBuildTest, TheCloseAtAPumpPutsTheListsAndTheExclusionsBack)
{
    TSelfFixture f(FFolder.Path(), GridObj(40), cBase); // 1600 vertices: pumps at 0 and 1000
    f.FActor.FSelfSearchDistance = 0.15f;
    // Values that differ from the cleared state, so a build that merely empties everything when it
    // stops is told apart from one that restores what it found.
    f.List(5) = {6}; // what an earlier build left
    f.Excluded(7) = 1;
    const std::vector<std::vector<std::int32_t>> lists = f.FParticles.FSelfCollisionList;
    const std::vector<std::uint8_t> excluded = f.FParticles.FNoSelfCollision;
    std::vector<std::int32_t> all(1600);
    std::iota(all.begin(), all.end(), 0);
    for (const bool forSelection : {false, true}) {
        // The count runs on across builds, so it is reset for the second round; otherwise the
        // close would not fall at vertex 1000 again.
        f.FHost.FPumps = 0;
        f.FHost.FCloseAtPump = 2; // the lists of the first thousand vertices are built by then
        const bool neighbourhood = GetParam() == TBuild::Neighbourhood;
        const bool built = forSelection ? (neighbourhood ? f.FActor.BuildSelfCollisionByNeighbourhoodFor(all)
                                                         : f.FActor.BuildSelfCollisionByExtensionFor(all))
                                        : (neighbourhood ? f.FActor.BuildSelfCollisionByNeighbourhood()
                                                         : f.FActor.BuildSelfCollisionByExtension());
        EXPECT_FALSE(built) << forSelection;
        // Exactly two: the build stops at the pump that reports the close. The snapshots stay
        // valid for the second round only because the first round put everything back.
        EXPECT_EQ(f.FHost.FPumps, 2) << forSelection;
        // Compared over all world particles, so a write to one of the fillers before the actor
        // would show as well.
        EXPECT_EQ(f.FParticles.FSelfCollisionList, lists) << forSelection;
        EXPECT_EQ(f.FParticles.FNoSelfCollision, excluded) << forSelection;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, TSelfCollisionBuildTest,
                         ::testing::Values(TBuild::Neighbourhood, TBuild::Extension), [](const auto& info) {
                             return info.param == TBuild::Neighbourhood ? "Neighbourhood" : "Extension";
                         });

// A strip of quads 1 unit apart (0..5 at y = 0, 6..11 at y = 1) and a loose triangle 12-13-14
// hovering 0.5 above vertex 0: near, but no ring reaches it.
constexpr std::string_view cStripObj =
    "v 0 0 0\nv 0.01 0 0\nv 0.02 0 0\nv 0.03 0 0\nv 0.04 0 0\nv 0.05 0 0\n"
    "v 0 0.01 0\nv 0.01 0.01 0\nv 0.02 0.01 0\nv 0.03 0.01 0\nv 0.04 0.01 0\nv 0.05 0.01 0\n"
    "v 0 0 0.005\nv 0.001 0 0.005\nv 0 0.001 0.005\n"
    "f 1 2 8 7\nf 2 3 9 8\nf 3 4 10 9\nf 4 5 11 10\nf 5 6 12 11\nf 13 14 15\n";

TEST(TSelfCollisionTest, RingSearchKeepsTheReachableVerticesWithinTheDistance)
{
    TTempFolder folder;
    TSelfFixture f(folder.Path(), cStripObj, cBase);
    f.FActor.FCellFactor = 0; // no cap
    // The list is both input and output: it goes in with the start vertex alone and comes back
    // with that vertex still first and the others in ascending order.
    std::vector<std::int32_t> ring{7};
    f.FActor.CollectRingWithinDistance(ring, 1.5f);
    // Vertex 7 is at (1,1). Vertices 1, 6 and 8 are 1 away and the diagonal ones 0 and 2 about
    // 1.41, all within 1.5; vertex 3 at (3,0) is about 2.24 away and stays out.
    EXPECT_THAT(ring, ElementsAre(7, 0, 1, 2, 6, 8));

    std::vector<std::int32_t> corner{0};
    f.FActor.CollectRingWithinDistance(corner, 1.5f);
    EXPECT_THAT(corner, ElementsAre(0, 1, 6, 7)); // the loose triangle is near but unreachable

    std::vector<std::int32_t> near{0};
    f.FActor.CollectNearbyVertices(near, 1.5f);
    EXPECT_THAT(near, Contains(12)); // while the distance query finds it
}

TEST(TSelfCollisionTest, RingSearchOverTheCellFactorComesBackEmpty)
{
    TTempFolder folder;
    TSelfFixture f(folder.Path(), cStripObj, cBase);
    // The ring of vertex 7 has six entries counting itself, over the limit of 5, and comes back
    // without even its start vertex. That makes the overflow distinct from a lonely vertex, whose
    // list would still hold itself. The corner's four entries fit and are kept.
    f.FActor.FCellFactor = 5;
    std::vector<std::int32_t> ring{7};
    f.FActor.CollectRingWithinDistance(ring, 1.5f);
    EXPECT_TRUE(ring.empty());
    std::vector<std::int32_t> corner{0};
    f.FActor.CollectRingWithinDistance(corner, 1.5f);
    EXPECT_THAT(corner, ElementsAre(0, 1, 6, 7));
}

TEST(TSelfCollisionTest, PackingLaysTheActorsListsEndToEnd)
{
    TTempFolder folder;
    TSelfFixture f(folder.Path(), cSmallFaceObj, cBase);
    f.List(0) = {0, 1};
    f.List(2) = {2, 0, 1};
    f.FParticles.FSelfCollisionList[0] = {7}; // a particle of no actor keeps its list
    f.FActor.PackSelfCollisionLists();
    EXPECT_THAT(f.FActor.FSelfCollisionList, ElementsAre(0, 1, 2, 0, 1));
    // One entry more than there are vertices, so vertex v's list runs from starts[v] to
    // starts[v+1]. Vertex 1 has the empty range 2 to 2, and vertex 2 has entries 2 to 4.
    EXPECT_THAT(f.FActor.FSelfCollisionStarts, ElementsAre(0, 2, 2, 5));
    for (std::int32_t v = 0; v < 3; ++v)
        EXPECT_TRUE(f.List(v).empty());
    EXPECT_THAT(f.FParticles.FSelfCollisionList[0], ElementsAre(7));
    // The lookup reads the first vertex's list only and is not symmetric: 2 lists 0, but 0 does
    // not list 2. A vertex with an empty list isn't even its own neighbour.
    EXPECT_TRUE(f.FActor.IsNeighbour(2, 1));
    EXPECT_FALSE(f.FActor.IsNeighbour(1, 1));
    EXPECT_FALSE(f.FActor.IsNeighbour(0, 2));
    EXPECT_FALSE(f.FActor.IsNeighbour(3, 0)); // beyond the packed vertices
    EXPECT_FALSE(f.FActor.IsNeighbour(-1, 0));
}

// ---- Cache ---------------------------------------------------------------------------------------

TEST(TSelfCollisionTest, CacheRoundTripGivesANewActorTheSameLists)
{
    TTempFolder folder;
    // Base 0 here and 3 for the second actor: the file holds the actor's own vertex indices, so it
    // stays usable wherever the actor's particles lie in the world.
    TSelfFixture first(folder.Path(), cSmallFaceObj, 0);
    first.List(0) = {0, 1};
    first.List(2) = {2, 0, 1};
    first.FActor.PackSelfCollisionLists();
    first.FActor.SaveSelfCollisionCache();
    // One line per vertex in order, a comma after every index including the last, and a CRLF after
    // every line. The vertex without a list still gets its empty line; leaving it out would shift
    // the later lists.
    EXPECT_EQ(ReadText(first.FActor.SelfCollisionCachePath()), "0,1,\r\n\r\n2,0,1,\r\n");

    // Another import of the label reads the cache instead of building, whatever its distances.
    TSelfFixture second(folder.Path(), cSmallFaceObj, cBase);
    // A build at this distance would put all three vertices in every list, so the empty list of
    // vertex 1 proves that the lists came from the file.
    second.FActor.FSelfSearchDistance = 100.0f;
    EXPECT_TRUE(second.FActor.BuildSelfCollisionByNeighbourhood());
    EXPECT_THAT(second.List(0), ElementsAre(0, 1));
    EXPECT_TRUE(second.List(1).empty());
    EXPECT_THAT(second.List(2), ElementsAre(2, 0, 1));
    EXPECT_EQ(second.Excluded(0), 0);
    // An empty line reads back as an exclusion: the first actor never set the flag, it follows
    // from the missing list.
    EXPECT_EQ(second.Excluded(1), 1);
    EXPECT_EQ(second.Excluded(2), 0);
    // Neither progress nor a refusal was shown, so nothing was built and the cache was accepted.
    EXPECT_TRUE(second.FHost.FTexts.empty());
}

TEST(TSelfCollisionTest, NoCacheIsWrittenBeforePacking)
{
    TTempFolder folder;
    TSelfFixture f(folder.Path(), cSmallFaceObj, cBase);
    f.FActor.FSelfSearchDistance = 0.5f;
    EXPECT_TRUE(f.FActor.BuildSelfCollisionByNeighbourhood());
    // The builder leaves its lists on the particles, while the cache is written from the packed
    // arrays. Before packing there is nothing to write, and no file may appear that a later import
    // would find.
    f.FActor.SaveSelfCollisionCache();
    EXPECT_FALSE(std::filesystem::exists(f.FActor.SelfCollisionCachePath()));
}

TEST(TSelfCollisionTest, ACacheLargerThanTheBoundIsRefusedUnread)
{
    TTempFolder folder;
    TSelfFixture f(folder.Path(), cSmallFaceObj, cBase);
    const std::filesystem::path cache = f.FActor.SelfCollisionCachePath();
    std::ofstream(cache, std::ios::binary) << "";
    // The bound is 536870912 bytes, so 8 more gives the 536870920 in the message. The size alone
    // must decide, before any content is loaded into memory.
    std::filesystem::resize_file(cache, cMaxObjTextBytes + 8); // sparse: nothing is written
    const TDynamicActor::TSelfCollisionCacheLoad load = f.FActor.LoadSelfCollisionCache();
    EXPECT_FALSE(load.Applied);
    EXPECT_THAT(load.Refusal, HasSubstr("its size of 536870920 bytes is more than the 536870912 bytes"));
    // The refused file is left in place at its full size; the loader neither deletes nor truncates
    // it.
    EXPECT_EQ(std::filesystem::file_size(cache), cMaxObjTextBytes + 8);
}

struct TCacheText
{
    const char* Name;
    const char* Text;
};

void PrintTo(const TCacheText& c, std::ostream* os)
{
    *os << c.Name;
}

class TSelfCollisionCacheTextTest : public ::testing::TestWithParam<TCacheText>
{
protected:
    TTempFolder FFolder;
};

TEST_P(TSelfCollisionCacheTextTest, LineEndsOfEveryKindAreRead)
{
    TSelfFixture f(FFolder.Path(), cSmallFaceObj, cBase);
    std::ofstream(f.FActor.SelfCollisionCachePath(), std::ios::binary) << GetParam().Text;
    // Called directly instead of through a builder, so that a refusal shows up with its reason; a
    // builder would fall back to building.
    const TDynamicActor::TSelfCollisionCacheLoad load = f.FActor.LoadSelfCollisionCache();
    EXPECT_TRUE(load.Applied) << load.Refusal;
    EXPECT_THAT(f.List(0), ElementsAre(0, 1));
    EXPECT_EQ(f.Excluded(1), 1);
    EXPECT_THAT(f.List(2), ElementsAre(2));
}

// Three lines for three vertices in each text. A CRLF must count as one line end, while two
// carriage returns in a row enclose the empty line of vertex 1; mixing these up would change the
// line count and have the file refused.
INSTANTIATE_TEST_SUITE_P(Texts, TSelfCollisionCacheTextTest,
                         ::testing::Values(TCacheText{"CrLf", "0,1,\r\n\r\n2,\r\n"},
                                           TCacheText{"Lf", "0,1,\n\n2,\n"},
                                           TCacheText{"CrOnly", "0,1,\r\r2,\r"}),
                         [](const auto& info) { return std::string(info.param.Name); });

class TSelfCollisionDamagedCacheTest : public ::testing::TestWithParam<TCacheText>
{
protected:
    TTempFolder FFolder;
};

TEST_P(TSelfCollisionDamagedCacheTest, IsIgnoredAndTheListsAreBuilt)
{
    // The damaged texts have an empty second line: applied even in part, they would exclude vertex 1.
    TTempFolder clean;
    // Built in a folder of its own, so it can't pick up the damaged file and gives the lists that
    // a plain build produces at the same distance.
    TSelfFixture reference(clean.Path(), cSmallFaceObj, cBase);
    reference.FActor.FSelfSearchDistance = 0.5f;
    EXPECT_TRUE(reference.FActor.BuildSelfCollisionByNeighbourhood());

    TSelfFixture f(FFolder.Path(), cSmallFaceObj, cBase);
    f.FActor.FSelfSearchDistance = 0.5f;
    std::ofstream(f.FActor.SelfCollisionCachePath(), std::ios::binary) << GetParam().Text;
    EXPECT_TRUE(f.FActor.BuildSelfCollisionByNeighbourhood());

    // Fatal, because front() on an empty vector is undefined. The notice must come first, ahead of
    // the progress texts of the build that follows.
    ASSERT_FALSE(f.FHost.FTexts.empty());
    EXPECT_THAT(f.FHost.FTexts.front(), HasSubstr("ignored"));
    for (std::int32_t v = 0; v < 3; ++v) {
        // Equality with the reference shows that no line of the damaged file was kept, not even
        // the readable ones before the damage.
        EXPECT_EQ(f.List(v), reference.List(v));
        EXPECT_EQ(f.Excluded(v), 0);
    }
}

// Valid indices are 0 to 2, so the 3 in "2,3," is out of range. Both cut texts end without a line
// end and are refused for it: "2," would otherwise pass as a complete list. The last text has good
// numbers, but its first line starts with 1 where vertex 0's own index must stand.
INSTANTIATE_TEST_SUITE_P(Texts, TSelfCollisionDamagedCacheTest,
                         ::testing::Values(TCacheText{"TooFewLines", "0,\r\n\r\n"},
                                           TCacheText{"TooManyLines", "0,\r\n\r\n2,\r\n0,\r\n"},
                                           TCacheText{"NotANumber", "0,\r\n\r\n2,x,\r\n"},
                                           TCacheText{"BlankInANumber", "0,\r\n\r\n2, 1,\r\n"},
                                           TCacheText{"IndexOutOfRange", "0,\r\n\r\n2,3,\r\n"},
                                           TCacheText{"NegativeIndex", "0,\r\n\r\n-1,\r\n"},
                                           TCacheText{"NumberTooLarge", "0,\r\n\r\n99999999999,\r\n"},
                                           TCacheText{"EmptyFile", ""},
                                           // Cut short by a stop during a write, or left by another mesh.
                                           TCacheText{"CutInALine", "0,1,\r\n\r\n2,0,1"},
                                           TCacheText{"CutAfterAComma", "0,1,\r\n\r\n2,"},
                                           TCacheText{"ListOfAnotherVertex", "1,0,\r\n\r\n2,\r\n"}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::simulation
