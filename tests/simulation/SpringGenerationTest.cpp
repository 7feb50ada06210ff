// Particles and springs of an actor: face springs, the generators, spring reduction, the springs
// cache and its refusal of files that do not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "simulation/TetraMesher.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/ClosingHost.h"
#include "tests/support/StandInMesher.h"

namespace tl::simulation {
namespace {

using TPair = std::pair<std::int32_t, std::int32_t>;

// This slack and the next are 1/100 and 1/2, which key codes hold exactly, so a cache made of
// these two alone needs no separate slacks: the square's six springs take 6 * 8 = 48 bytes. They
// differ so that CountWithSlack can tell edge springs from bending springs.
constexpr float cStretch = 0.01f; ///< code 100
constexpr float cSoftness = 0.5f; ///< code 2
// Usage reported while the host counts as below its limit. It must stay above zero, because a test
// sets the limit to 0 and expects the very first read to be over it.
constexpr std::uint64_t cSmallUsage = 1 << 20;

// Host whose switches a test flips between calls, usually after the particles exist, so that
// creating the actor and running a generator can see different settings. Status texts are
// collected instead of shown, and the memory usage is scripted by the number of reads.
class TSpringHost : public THeadlessEngineHost
{
public:
    [[nodiscard]] bool SpringReduction() const override { return FReduction; }
    [[nodiscard]] bool UseCachedSprings() const override { return FUseCache; }
    void ShowStatus(const std::string& text) override { FStatus.push_back(text); }
    [[nodiscard]] std::uint64_t MemoryUsage() const override
    {
        // Below the limit for the first FReadsBeforeFull reads, above it from then on.
        ++FMemoryReads;
        // One byte over the current limit counts as full, whatever the limit is. With
        // FReadsBeforeFull set to FMemoryReads + 1500, the next 1500 reads return the small usage
        // and the one after them is over.
        return FMemoryReads > FReadsBeforeFull ? MemoryLimit() + 1 : cSmallUsage;
    }
    // Searches all statuses so far, not just the last one, because generating springs after a
    // refused cache can add further texts.
    [[nodiscard]] bool SaidIgnored() const
    {
        return std::any_of(FStatus.begin(), FStatus.end(),
                           [](const std::string& s) { return s.find("ignored") != std::string::npos; });
    }

    [[nodiscard]] std::string GmshPath() const override { return FGmshPath; }

    bool FReduction = false;
    bool FUseCache = false;
    std::string FGmshPath;
    // The default is far beyond the reads a test makes, so memory fills up only where a test
    // lowers this number. Set it relative to FMemoryReads, since creating the actor may already
    // have used some reads.
    std::int64_t FReadsBeforeFull = 1'000'000'000;
    // Mutable because MemoryUsage is const in the interface yet has to count its own calls.
    mutable std::int64_t FMemoryReads = 0;
    std::vector<std::string> FStatus;
    std::function<void()> FOnPump; ///< at each pump (a window's pump may run anything)

protected:
    void ProcessMessages() override
    {
        if (FOnPump)
            FOnPump();
    }
};

struct TMesh
{
    std::vector<TVector3f> Vertices;
    // Three vertex indices per face, one face after another; empty for a mesh of loose vertices.
    std::vector<std::int32_t> Triangles;
};

TMesh OneTriangle()
{
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
}
/// The unit square as triangles (0, 1, 2) and (0, 2, 3): the diagonal 0-2 is shared.
TMesh Square()
{
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}};
}
// A closed surface: each of the six edges lies between two faces, and the two vertices opposite an
// edge are joined by an edge themselves. So every pair of vertices gets both an edge spring and a
// bending spring, which makes this the mesh for testing merges.
TMesh Tetrahedron()
{
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}};
}
/// A row of `n` vertices one unit apart, without faces.
TMesh Row(std::int32_t n)
{
    // With no faces there are no face springs, so a test on a row starts from zero springs and
    // adds just the ones it wants to follow.
    TMesh m;
    for (std::int32_t i = 0; i < n; ++i)
        m.Vertices.push_back({float(i), 0, 0});
    return m;
}

/// A world on a scratch program folder, with `freeParticles` particles of no actor before the cloth.
class TSpringWorld
{
public:
    // The free particles take the first indices, so the cloth's FParticleBase equals their number.
    // Code that mixes up actor vertices and world particles then fails instead of passing by luck
    // at base 0. They lie at height 50, far from the cloth meshes at the origin.
    explicit TSpringWorld(std::int32_t freeParticles = 0)
    {
        FHost.SetProgramFolder(FFolder.Path());
        for (std::int32_t i = 0; i < freeParticles; ++i)
            FWorld.AddParticle({float(i) * 10.0f, 50.0f, 0.0f});
    }

    // Fills the actor directly instead of loading a file. The vertex faces are built once the
    // triangles are in place, and ownership then passes to the world, so the returned reference is
    // valid only as long as the world keeps this actor. No particles exist yet: tests change
    // slacks, switches or the cache file before calling CreateParticlesAndSprings.
    TDynamicActor& AddCloth(const TMesh& mesh, const std::string& label = "Cloth")
    {
        auto actor = std::make_unique<TDynamicActor>();
        actor->SetHost(FHost);
        actor->FVertexPositions = mesh.Vertices;
        actor->FTriangles = mesh.Triangles;
        actor->FLabel = label;
        actor->FStretchSlack = cStretch;
        actor->FSoftnessSlack = cSoftness;
        actor->BuildVertexFaces();
        return FWorld.SetClothActor(std::move(actor));
    }

    /// Springs as actor-relative pairs (lower first) with their slacks, sorted.
    [[nodiscard]] std::vector<std::pair<TPair, float>> Springs(const TDynamicActor& actor) const
    {
        std::vector<std::pair<TPair, float>> out;
        const auto& s = FWorld.FSprings;
        for (std::int32_t k = 0; k < s.Count(); ++k) {
            // Ordering the ends makes a spring 7-3 equal to 3-7, and subtracting the base makes
            // lists from worlds with different numbers of free particles comparable. Two springs
            // on one pair stay two entries, so duplicates show up in a comparison.
            const auto [a, b] = std::minmax(s.FParticleA[k], s.FParticleB[k]);
            out.push_back({{a - actor.FParticleBase, b - actor.FParticleBase}, s.FSlack[k]});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    [[nodiscard]] std::int32_t CountWithSlack(float slack) const
    {
        // Exact comparison of floats is intended: a spring has to carry the very slack it was
        // given, not one close to it.
        const auto& s = FWorld.FSprings.FSlack;
        return std::int32_t(std::count(s.begin(), s.end(), slack));
    }

    // The order of these members matters. The world refers to the host, so the host is built
    // before it and destroyed after it, and the folder outlives both.
    testing::TTempFolder FFolder;
    testsupport::TClosingAt<TSpringHost> FHost;
    TSimulationWorld FWorld{FHost};
};

// ---- Face springs ------------------------------------------------------------------------------

struct TFaceCase
{
    const char* Name;
    TMesh Mesh;
    std::int32_t EdgeSprings;
    // Pairs of actor vertices, lower first and in ascending order, because they are compared with
    // the sorted output of Springs.
    std::vector<TPair> Bending;
};
// GoogleTest finds this overload by its name and signature and prints the case by it; otherwise a
// failure would show the raw bytes of the struct.
void PrintTo(const TFaceCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TFaceSpringTest : public ::testing::TestWithParam<TFaceCase>
{
};

// Edge springs are told from bending springs by slack alone, which works because AddCloth gives
// the two kinds different values. The final total then rules out springs with any third slack.
TEST_P(TFaceSpringTest, EveryEdgeGetsOneSpringAndEveryFacePairAcrossAnEdgeOneBendingSpring)
{
    TSpringWorld w(3); // the actor's particles do not start at 0
    TDynamicActor& actor = w.AddCloth(GetParam().Mesh);
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    w.FWorld.Validate();

    EXPECT_EQ(actor.FParticleBase, 3);
    for (std::int32_t v = 0; v < actor.VertexCount(); ++v) {
        // The three free particles come first, so vertex v must be particle 3 + v, owned by this
        // actor and placed at the vertex's position.
        EXPECT_EQ(w.FWorld.FParticles.FOwnerActor[std::size_t(3 + v)], &actor);
        EXPECT_EQ(w.FWorld.FParticles.FPos[std::size_t(3 + v)].X, actor.FVertexPositions[std::size_t(v)].X);
    }
    EXPECT_EQ(w.CountWithSlack(cStretch), GetParam().EdgeSprings);
    std::vector<TPair> bending;
    for (const auto& [pair, slack] : w.Springs(actor))
        if (slack == cSoftness)
            bending.push_back(pair);
    EXPECT_EQ(bending, GetParam().Bending);
    EXPECT_EQ(w.FWorld.FSprings.Count(), GetParam().EdgeSprings + std::int32_t(GetParam().Bending.size()));
}

// The square has 2 * 3 = 6 face edges, of which 0-2 occurs twice, leaving 5 edge springs; the
// vertices opposite that shared edge are 1 and 3, hence one bending spring. The last two cases
// each leave a single usable triangle: 3 edges and no pair of faces. Indices of -1 stand for a
// face that was taken out.
INSTANTIATE_TEST_SUITE_P(
    Meshes, TFaceSpringTest,
    ::testing::Values(
        TFaceCase{"OneTriangle", OneTriangle(), 3, {}}, TFaceCase{"TwoTriangles", Square(), 5, {{1, 3}}},
        TFaceCase{"ClosedTetrahedron", Tetrahedron(), 6, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
        // A face repeating vertex 0 must not pair with anything.
        TFaceCase{"DegenerateFaceOnVertexZero", {Square().Vertices, {0, 0, 1, 0, 1, 2}}, 3, {}},
        TFaceCase{"RemovedFace", {Square().Vertices, {-1, -1, -1, 0, 1, 2}}, 3, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each of the six pairs of the tetrahedron gets slack 0.01 as an edge and 0.5 as a bending pair,
// 12 springs in all. The merge leaves one per pair with the larger value, so no 0.01 survives.
TEST(TSpringGenerationTest, ReductionMergesTheEdgeAndBendingSpringOfOnePairKeepingTheLargerSlack)
{
    TSpringWorld w;
    w.FHost.FReduction = true;
    TDynamicActor& actor = w.AddCloth(Tetrahedron());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    const std::vector<std::pair<TPair, float>> expected{{{0, 1}, 0.5f}, {{0, 2}, 0.5f}, {{0, 3}, 0.5f},
                                                        {{1, 2}, 0.5f}, {{1, 3}, 0.5f}, {{2, 3}, 0.5f}};
    EXPECT_EQ(w.Springs(actor), expected);
    // The keys are working storage of the merge and must be gone afterwards, or the next merge
    // would take them in again.
    EXPECT_TRUE(w.FWorld.FSpringKeys.empty());
    // Nothing here calls SaveSpringsCache: with reduction on, the merge writes the cache by
    // itself.
    EXPECT_TRUE(std::filesystem::exists(w.FWorld.SpringsCacheFile("Cloth")));
}

// ---- Keys --------------------------------------------------------------------------------------

struct TKeyCase
{
    // The ends may be given in either order; the key must come out the same.
    std::int32_t A, B;
    float Slack;
    std::int64_t Key;
};

// The slack code is 1 / slack rounded to a whole number, so 0.25 gives 4, and 3 gives 0.33 and
// thus 0. The pair 7, 3 with slack 0.25 becomes 3 * 2^39 + 7 * 2^14 + 4. A slack of 0.00001 would
// need code 100000 and is held at 16383, the largest that 14 bits can store.
TEST(TSpringGenerationTest, KeysPackLowerHigherAndSlackCode)
{
    // Bits 0 to 13 hold the code, bits 14 to 38 the higher index and the bits from 39 up the lower
    // index. Cache files contain these keys, so moving a field would change the meaning of files
    // already written.
    constexpr std::int64_t cLow = std::int64_t(1) << 39, cHigh = std::int64_t(1) << 14;
    for (const TKeyCase& c :
         {TKeyCase{7, 3, 0.25f, 3 * cLow + 7 * cHigh + 4}, TKeyCase{3, 7, 0.25f, 3 * cLow + 7 * cHigh + 4},
          TKeyCase{0, 1, 0.0001f, cHigh + 10000}, TKeyCase{0, 1, 3.0f, cHigh + 0}, // above 2: code 0
          TKeyCase{0, 1, 0.0f, cHigh + 16383},      // no slack: the stiffest code
          TKeyCase{0, 1, 0.00001f, cHigh + 16383}}) // kept to 14 bits
        EXPECT_EQ(TSimulationWorld::SpringKey(c.A, c.B, c.Slack), c.Key)
            << c.A << " " << c.B << " " << c.Slack;
}

// The size has to be checked before the first particle is made: only the two free particles may
// exist after the refusal, so the caller has nothing to clean up.
TEST(TSpringGenerationTest, MeshesBeyondTheKeyLimitsAreRefusedWithNothingCreated)
{
    TSpringWorld w(2);
    TDynamicActor& actor = w.AddCloth(Row((1 << 20) + 1));
    try {
        actor.CreateParticlesAndSprings(w.FWorld);
        FAIL() << "a mesh beyond 2^20 vertices was accepted";
    } catch (const EMeshError& e) {
        // 1048576 is 2^20, the largest vertex count accepted; the message has to name the limit.
        // The mesh here has just one vertex more.
        EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
    EXPECT_EQ(w.FWorld.FParticles.Count(), 2);

    // The bound is inclusive: 2^25 itself passes and one more throws. It matches the 25 bits a key
    // has for the higher index.
    EXPECT_NO_THROW(TSimulationWorld::CheckSpringKeyLimit(std::int64_t(1) << 25));
    EXPECT_THROW(TSimulationWorld::CheckSpringKeyLimit((std::int64_t(1) << 25) + 1), EMeshError);
}

// ---- Generators --------------------------------------------------------------------------------

TEST(TSpringGenerationTest, NeighbourhoodWithoutReductionGivesTwoSpringsPerClosePair)
{
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Square());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    ASSERT_TRUE(actor.GenerateSpringsByNeighbourhood(w.FWorld, false, 1.2f, 0.2f, 0.0f));
    // The four sides are closer than 1.2, the diagonals (1.41) are not; each side is visited from
    // both of its ends.
    EXPECT_EQ(w.CountWithSlack(0.2f), 8);
    // The 6 are the face springs made before, 5 edges and 1 bending spring. Without reduction the
    // generator adds to them and merges nothing, even where a side already has its edge spring.
    EXPECT_EQ(w.FWorld.FSprings.Count(), 6 + 8);
    EXPECT_TRUE(w.FHost.SpringsGenerated());
    // Calling rfind with position 0 tests only for a prefix, so the amount that follows in the
    // text does not matter.
    EXPECT_EQ(w.FHost.FStatus.back().rfind("Memory usage : ", 0), 0u);
}

// The generated 0.2 beats the sides' 0.01. The diagonals are out of reach at 1.41, so 0-2 keeps
// its edge slack of 0.01 and 1-3 its bending slack of 0.5: a merge takes in the springs that
// already exist, not just the new ones.
TEST(TSpringGenerationTest, NeighbourhoodWithReductionGivesOneSpringPerPairWithTheLargerSlack)
{
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Square());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    // Switched on only now, so the face springs above were made unmerged and go into the
    // generator's merge as they are.
    w.FHost.FReduction = true;
    ASSERT_TRUE(actor.GenerateSpringsByNeighbourhood(w.FWorld, false, 1.2f, 0.2f, 0.0f));
    const std::vector<std::pair<TPair, float>> expected{{{0, 1}, 0.2f}, {{0, 2}, 0.01f}, {{0, 3}, 0.2f},
                                                        {{1, 2}, 0.2f}, {{1, 3}, 0.5f},  {{2, 3}, 0.2f}};
    EXPECT_EQ(w.Springs(actor), expected);
}

// Distances in the row are 1, 2 and 3. Between the minimum 1.5 and the maximum 2.5 only distance 2
// fits, which leaves the pairs 0-2 and 1-3.
TEST(TSpringGenerationTest, NeighbourhoodMinimumSkipsPairsCloserThanIt)
{
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Row(4));
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    w.FHost.FReduction = true;
    ASSERT_TRUE(actor.GenerateSpringsByNeighbourhood(w.FWorld, true, 2.5f, 0.25f, 1.5f));
    const std::vector<std::pair<TPair, float>> expected{{{0, 2}, 0.25f}, {{1, 3}, 0.25f}};
    EXPECT_EQ(w.Springs(actor), expected);
}

struct TRingCase
{
    std::int32_t Rings;
    std::int32_t Added;
};

class TExtensionTest : public ::testing::TestWithParam<TRingCase>
{
};

// The springs are counted as a difference, because the face springs made before stay in the
// arrays. Without reduction each pair is counted from both of its ends.
TEST_P(TExtensionTest, EveryVertexGetsASpringToEveryVertexWithinTheRings)
{
    // Triangles (0, 1, 2) and (1, 3, 2): 0 and 3 are two rings apart.
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth({Square().Vertices, {0, 1, 2, 1, 3, 2}});
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    // Every extension run in this file follows a call of BuildNeighbourLists, while the
    // neighbourhood generator is also run without one. Keep this order when adding a case.
    actor.BuildNeighbourLists();
    const std::int32_t before = w.FWorld.FSprings.Count();
    ASSERT_TRUE(actor.GenerateSpringsByExtension(w.FWorld, GetParam().Rings, 0.2f));
    EXPECT_EQ(w.FWorld.FSprings.Count() - before, GetParam().Added);
    EXPECT_EQ(w.CountWithSlack(0.2f), GetParam().Added);
}

// Within one ring, vertices 0 to 3 reach 2, 3, 3 and 2 others, which gives 10 springs. Two rings
// join each vertex to the other three, 4 * 3 = 12, and a third ring finds nobody new. Zero rings
// add nothing and still count as success.
INSTANTIATE_TEST_SUITE_P(Rings, TExtensionTest,
                         ::testing::Values(TRingCase{0, 0}, TRingCase{1, 10}, TRingCase{2, 12},
                                           TRingCase{3, 12}));

struct TGeneratorCase
{
    const char* Name;
    bool Reduction;
    bool Extension;
};
void PrintTo(const TGeneratorCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TMemoryLimitTest : public ::testing::TestWithParam<TGeneratorCase>
{
};

// Both generators have to look at the memory before they make their first spring. The arguments
// would otherwise produce springs: 5.0 reaches every pair of the square, and two rings cover it
// completely.
TEST_P(TMemoryLimitTest, LimitAlreadyPassedStopsBeforeAnySpringWithTheWorldUnchanged)
{
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Square());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    actor.BuildNeighbourLists();
    w.FWorld.AcceptSprings();
    const auto before = w.Springs(actor);
    w.FHost.FReduction = GetParam().Reduction;
    // Any usage is above a limit of 0, so the 1 MiB the host reports is already too much at the
    // first read. It is set after the actor was created, so that step is not affected.
    w.FHost.SetMemoryLimit(0);
    const bool done = GetParam().Extension
                          ? actor.GenerateSpringsByExtension(w.FWorld, 2, 0.2f)
                          : actor.GenerateSpringsByNeighbourhood(w.FWorld, false, 5.0f, 0.2f, 0.0f);
    EXPECT_FALSE(done);
    EXPECT_EQ(w.Springs(actor), before);
    // The reduced variants collect keys rather than springs, so an unchanged spring list alone
    // would not show that they left nothing behind.
    EXPECT_TRUE(w.FWorld.FSpringKeys.empty());
    EXPECT_FALSE(w.FHost.SpringsGenerated());
}

INSTANTIATE_TEST_SUITE_P(Generators, TMemoryLimitTest,
                         ::testing::Values(TGeneratorCase{"Neighbourhood", false, false},
                                           TGeneratorCase{"NeighbourhoodReduced", true, false},
                                           TGeneratorCase{"Extension", false, true},
                                           TGeneratorCase{"ExtensionReduced", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// At the memory limit a generator returns false but leaves the springs it has made, and the caller
// decides with AcceptSprings or RejectNewSprings. This differs from a close at a pump, where the
// generator removes them itself.
TEST(TSpringGenerationTest, RejectingAGenerationStoppedAtTheLimitFreesOnlyItsSprings)
{
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Row(3000));
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    w.FWorld.AddSpring(0, 1, 0.1f);
    w.FWorld.AcceptSprings();
    w.FHost.FReadsBeforeFull = w.FHost.FMemoryReads + 1500; // full half-way through the vertices
    EXPECT_FALSE(actor.GenerateSpringsByNeighbourhood(w.FWorld, false, 1.5f, 0.2f, 0.0f));
    // Makes sure that the generator really stopped part of the way through; with nothing made, the
    // rejection below would prove nothing.
    EXPECT_GT(w.FWorld.FSprings.Count(), 1);
    w.FWorld.RejectNewSprings();
    const std::vector<std::pair<TPair, float>> expected{{{0, 1}, 0.1f}};
    EXPECT_EQ(w.Springs(actor), expected);
}

// ---- The close at a pump -----------------------------------------------------------------------

/// One computation of the springs, run on a row of 3000 vertices (the generators and the cache pump
/// every 1000) with its first springs accepted.
struct TCloseCase
{
    const char* Name;
    // Counted from 1, starting after the setup, because the test sets the pump counter to zero
    // just before Run.
    std::int32_t CloseAtPump;
    bool Reduction;
    // A plain function pointer is enough, as the lambdas below capture nothing. The result is that
    // of the computation, and false is expected in every case.
    bool (*Run)(TSpringWorld&, TDynamicActor&);
};
void PrintTo(const TCloseCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TCloseAtPumpTest : public ::testing::TestWithParam<TCloseCase>
{
};

// A close must undo more than the spring list: the number of springs per particle, the pending
// keys and the flag that springs were generated all have to be as if the computation had never
// started.
TEST_P(TCloseAtPumpTest, StopsThereWithTheSpringsAsBefore)
{
    const TCloseCase& c = GetParam();
    TSpringWorld w(2);
    TDynamicActor& actor = w.AddCloth(Row(3000));
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    actor.BuildNeighbourLists();
    w.FWorld.AddSpring(actor.FParticleBase, actor.FParticleBase + 1, 0.1f);
    w.FWorld.AcceptSprings();
    // Saved while the world holds only the accepted spring, so the cache differs from what the
    // world holds later. A load that replaced the springs before it was stopped would be noticed.
    w.FWorld.SaveSpringsCache(actor);
    for (std::int32_t i = 2; i + 1 < 3002; ++i) // a spring the cache does not hold, beyond the accepted
        w.FWorld.AddSpring(i, i + 1, 0.3f);
    // The springs just added were never accepted. Since they must survive too, a stopped
    // computation has to return to the state at its own start, not to the last accepted one.
    const auto before = w.Springs(actor);
    std::vector<std::int32_t> springCounts = w.FWorld.FParticles.FSpringCount;
    const std::int32_t particles = w.FWorld.FParticles.Count();
    w.FHost.FReduction = c.Reduction;
    // Creating 3000 particles has pumped already, so the counter starts again here and CloseAtPump
    // counts only the pumps of the computation under test.
    w.FHost.FPumps = 0;
    w.FHost.FCloseAtPump = c.CloseAtPump;

    EXPECT_FALSE(c.Run(w, actor));
    EXPECT_EQ(w.FHost.FPumps, c.CloseAtPump) << "it pumped on after the close";
    EXPECT_EQ(w.Springs(actor), before);
    EXPECT_EQ(w.FWorld.FParticles.FSpringCount, springCounts);
    EXPECT_EQ(w.FWorld.FParticles.Count(), particles);
    EXPECT_TRUE(w.FWorld.FSpringKeys.empty());
    EXPECT_FALSE(w.FHost.SpringsGenerated());
}

INSTANTIATE_TEST_SUITE_P(
    Computations, TCloseAtPumpTest,
    ::testing::Values(
        // The second pump: the springs of the first thousand vertices are made and must go again.
        TCloseCase{"Neighbourhood", 2, false,
                   [](TSpringWorld& w, TDynamicActor& a) {
                       return a.GenerateSpringsByNeighbourhood(w.FWorld, false, 1.5f, 0.2f, 0.0f);
                   }},
        TCloseCase{"NeighbourhoodReduced", 2, true,
                   [](TSpringWorld& w, TDynamicActor& a) {
                       return a.GenerateSpringsByNeighbourhood(w.FWorld, false, 1.5f, 0.2f, 0.0f);
                   }},
        TCloseCase{"Extension", 3, false,
                   [](TSpringWorld& w, TDynamicActor& a) {
                       return a.GenerateSpringsByExtension(w.FWorld, 1, 0.2f);
                   }},
        // The generation's three pumps, then the merge's first.
        TCloseCase{"ExtensionMerge", 4, true,
                   [](TSpringWorld& w, TDynamicActor& a) {
                       return a.GenerateSpringsByExtension(w.FWorld, 1, 0.2f);
                   }},
        TCloseCase{"Merge", 1, true,
                   [](TSpringWorld& w, TDynamicActor& a) {
                       // Since 6k + 1 is odd it is never a multiple of 3000, so no key joins a
                       // particle to itself. The base is added because keys name world particles
                       // here, while the cache file names vertices of the actor.
                       for (std::int32_t k = 0; k < 3000; ++k)
                           w.FWorld.AddSpringKey(a.FParticleBase + k, a.FParticleBase + (k * 7 + 1) % 3000,
                                                 0.2f);
                       return w.FWorld.BuildSpringsFromKeys(a);
                   }},
        TCloseCase{"CacheLoad", 1, false,
                   [](TSpringWorld& w, TDynamicActor& a) { return w.FWorld.LoadSpringsCache(a); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The close at a pump while the mesher fills the actor: the mesher is stopped and the world stays as
// it was, without the filling and without a failure to show.
TEST(TSpringGenerationTest, ACloseWhileTheMesherRunsLeavesTheWorldAsItWas)
{
    TSpringWorld w(2);
    TDynamicActor& actor = w.AddCloth(Tetrahedron());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    const auto springs = w.Springs(actor);
    const std::int32_t particles = w.FWorld.FParticles.Count();
    const std::filesystem::path mesher = w.FFolder.Path() / "gmsh";
    {
        std::ofstream script(mesher);
        // With exec the shell becomes the sleep process instead of its parent, so stopping the
        // mesher stops the sleep as well and no child is left behind.
        script << "#!/bin/sh\nexec sleep 1000\n"; // never ends by itself
    }
    std::filesystem::permissions(mesher, std::filesystem::perms::owner_all);
    w.FHost.FGmshPath = mesher.string();
    // Relative to the pumps so far, because creating the particles has already pumped.
    w.FHost.FCloseAtPump = w.FHost.FPumps + 1; // the first pump of the wait on the mesher
    w.FHost.FStatus.clear();

    const TTetraResult r = actor.GenerateTetraSprings(w.FWorld, w.FFolder.Path() / "Cloth.obj", 0.25f);
    // A stop is a third outcome besides success and failure: both flags have to be looked at, and
    // Error stays empty so that the caller has no failure to show.
    EXPECT_TRUE(r.Stopped);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(w.FHost.FPumps, w.FHost.FCloseAtPump) << "it pumped on after the close";
    EXPECT_EQ(w.FWorld.FParticles.Count(), particles);
    EXPECT_EQ(w.Springs(actor), springs);
    EXPECT_EQ(actor.FInteriorCount, 0);
    // The streamed front() is evaluated only when the check fails, and then the list has at least
    // one entry.
    EXPECT_TRUE(w.FHost.FStatus.empty()) << w.FHost.FStatus.front();
}

// The host's pump may move the actor's positions while the mesher runs (a run started in the window
// did): the mesher's output is checked against the positions it was given, and the filling comes.
TEST(TSpringGenerationTest, PositionsMovedWhileTheMesherRunsStillGetTheFilling)
{
    TSpringWorld w(2);
    TDynamicActor& actor = w.AddCloth(Tetrahedron());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    const std::filesystem::path mesher = w.FFolder.Path() / "gmsh", release = w.FFolder.Path() / "release";
    testsupport::WriteStandInMesher(mesher, {}, release);
    w.FHost.FGmshPath = mesher.string();
    // Each pump shifts the whole mesh by 0.125 and then creates the release file whose path the
    // mesher was given. Writing the file last means that the positions have moved by the time it
    // exists.
    w.FHost.FOnPump = [&] {
        for (TVector3f& v : actor.FVertexPositions)
            v.X += 0.125f;
        std::ofstream{release};
    };

    const TTetraResult r = actor.GenerateTetraSprings(w.FWorld, w.FFolder.Path() / "Cloth.obj", 0.25f);
    ASSERT_TRUE(r.Succeeded) << r.Error << "\n" << r.Detail;
    // Vertex 0 starts at X = 0, so any value above that shows that the pump ran; without this
    // check the test could pass with nothing moved.
    EXPECT_GT(actor.FVertexPositions[0].X, 0.0f) << "the pump did not move the positions";
    EXPECT_EQ(actor.FInteriorCount, 1);
}

// A good mesh that the world cannot take as it stands is the program's own refusal, said as such and
// never as the mesher's failure; nothing is added.
TEST(TSpringGenerationTest, AFillingTheWorldCannotTakeIsRefusedAsTheProgramsOwn)
{
    TSpringWorld w(2);
    TDynamicActor& actor = w.AddCloth(Tetrahedron());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    const std::filesystem::path mesher = w.FFolder.Path() / "gmsh";
    testsupport::WriteStandInMesher(mesher);
    w.FHost.FGmshPath = mesher.string();
    // The first filling succeeds and adds one interior particle at the end. The second call would
    // have to replace it, which the extra particle added behind it prevents.
    const TTetraResult first = actor.GenerateTetraSprings(w.FWorld, w.FFolder.Path() / "Cloth.obj", 0.25f);
    ASSERT_TRUE(first.Succeeded) << first.Error << "\n" << first.Detail;
    (void)w.FWorld.AddParticle({0, 50, 0}); // the filling is no longer at the end of the particles
    const std::int32_t particles = w.FWorld.FParticles.Count();
    const auto springs = w.Springs(actor);

    const TTetraResult r = actor.GenerateTetraSprings(w.FWorld, w.FFolder.Path() / "Cloth.obj", 0.25f);
    EXPECT_FALSE(r.Succeeded);
    // Error is a fixed introduction followed by Detail, so the reason is shown as the program's
    // own and can also be read by itself in Detail.
    EXPECT_EQ(r.Error, "The tetrahedral filling cannot be added: " + r.Detail);
    EXPECT_NE(r.Detail.find("no longer at the end"), std::string::npos) << r.Detail;
    EXPECT_EQ(w.FWorld.FParticles.Count(), particles);
    EXPECT_EQ(w.Springs(actor), springs);
    // The refused attempt leaves the earlier filling in place, so the actor still counts its one
    // interior particle.
    EXPECT_EQ(actor.FInteriorCount, 1);
}

// The first thousand particles exist when the second pump closes the host. They must be taken
// back, leaving the two free ones, and the actor must report that it has no particles so that
// nothing relies on a partial range.
TEST(TSpringGenerationTest, ACloseWhileTheParticlesAreMadeLeavesTheActorWithoutAny)
{
    TSpringWorld w(2);
    TDynamicActor& actor = w.AddCloth(Row(3000));
    w.FHost.FCloseAtPump = 2; // at particle 1000
    EXPECT_FALSE(actor.CreateParticlesAndSprings(w.FWorld));
    EXPECT_EQ(w.FHost.FPumps, 2);
    EXPECT_FALSE(actor.HasParticles());
    EXPECT_EQ(w.FWorld.FParticles.Count(), 2);
    EXPECT_EQ(w.FWorld.FSprings.Count(), 0);
}

// ---- Reduction ---------------------------------------------------------------------------------

TEST(TSpringGenerationTest, MergeStoppedAtTheMemoryLimitKeepsTheOldSprings)
{
    // Here the merge itself runs into the limit. It has to finish its result before touching the
    // old springs, otherwise a stop would lose them.
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Row(100));
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    for (std::int32_t i = 0; i + 1 < 100; ++i)
        w.FWorld.AddSpring(i, i + 1, 0.1f);
    w.FWorld.AcceptSprings();
    const auto before = w.Springs(actor);
    for (std::int32_t k = 0; k < 3000; ++k)
        w.FWorld.AddSpringKey(k % 100, (k * 7 + 1) % 100, 0.2f);
    // One more read stays below the limit and the next is over it. The count starts from the
    // current number of reads, since the setup may have read the usage too.
    w.FHost.FReadsBeforeFull = w.FHost.FMemoryReads + 1; // passed at the merge's first check

    EXPECT_FALSE(w.FWorld.BuildSpringsFromKeys(actor));
    EXPECT_EQ(w.Springs(actor), before);
    EXPECT_TRUE(w.FWorld.FSpringKeys.empty());
    // The failed merge must not have moved the mark of accepted springs: if it had been lowered,
    // this rejection would delete the old springs.
    w.FWorld.RejectNewSprings();
    EXPECT_EQ(w.Springs(actor), before);
}

// No keys and no springs are a valid input: the result is true with an empty list, not a failure
// like a stop at the limit.
TEST(TSpringGenerationTest, MergeOfNothingGivesNoSpringsAndSucceeds)
{
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Row(3));
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    EXPECT_TRUE(w.FWorld.BuildSpringsFromKeys(actor));
    EXPECT_EQ(w.FWorld.FSprings.Count(), 0);
}

// ---- Cache -------------------------------------------------------------------------------------

TEST(TSpringGenerationTest, CacheRoundTripGivesTheSamePairsAndSlacksWhereverTheActorStarts)
{
    TSpringWorld first(2);
    TDynamicActor& source = first.AddCloth(Square(), "Dress");
    // 1 / 0.3 is 3.33 and rounds to code 3, which alone would come back as 0.333; likewise 0.07
    // gives code 14 and would return as 0.0714. Equality at the end therefore holds only if the
    // exact slacks travel in the file too.
    source.FStretchSlack = 0.3f;   // code 3
    source.FSoftnessSlack = 0.07f; // code 14
    ASSERT_TRUE(source.CreateParticlesAndSprings(first.FWorld));
    ASSERT_TRUE(source.GenerateSpringsByNeighbourhood(first.FWorld, false, 1.2f, 0.2f, 0.0f));
    // The file should take 14 * 8 = 112 bytes of keys, 8 for the marker and 14 * 4 = 56 of slacks,
    // 176 in all.
    first.FWorld.SaveSpringsCache(source);
    // The file names actor vertices: 14 springs, none of them touching the free particles; 0.3 and
    // 0.07 are no 1 / n, so their slacks follow the keys and the marker.
    EXPECT_EQ(std::filesystem::file_size(first.FWorld.SpringsCacheFile("Dress")), 14u * 8u + 8u + 14u * 4u);

    TSpringWorld second(5);
    std::filesystem::create_directories(second.FHost.SpringsCacheFolder());
    std::filesystem::copy_file(first.FWorld.SpringsCacheFile("Dress"),
                               second.FWorld.SpringsCacheFile("Dress"));
    // The file has to be in place and the switch on before CreateParticlesAndSprings, because that
    // is where the cache is loaded.
    second.FHost.FUseCache = true;
    TDynamicActor& copy = second.AddCloth(Square(), "Dress");
    // With slacks unlike the source's, springs generated anew instead of loaded would differ in
    // the comparison below.
    copy.FStretchSlack = copy.FSoftnessSlack = 0.9f; // must not be used
    ASSERT_TRUE(copy.CreateParticlesAndSprings(second.FWorld));
    EXPECT_EQ(copy.FParticleBase, 5);
    second.FWorld.Validate();

    EXPECT_EQ(second.Springs(copy), first.Springs(source));
    EXPECT_FALSE(second.FHost.SaidIgnored());
}

TEST(TSpringGenerationTest, CacheWritesReplaceTheFileWholeAndLeaveNothingBeside)
{
    TSpringWorld w;
    TDynamicActor& actor = w.AddCloth(Square(), "Dress");
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    const auto path = w.FWorld.SpringsCacheFile("Dress");
    std::filesystem::create_directories(path.parent_path());
    // At 1000 bytes the old file is longer than the 48 bytes that replace it, so a write over it
    // without cutting it would leave a tail and show in the size.
    std::ofstream(path, std::ios::binary) << std::string(1000, 'x'); // an older, longer cache
    w.FWorld.SaveSpringsCache(actor);
    EXPECT_EQ(std::filesystem::file_size(path), 6u * 8u);
    std::int32_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        ++files;
    // Counts everything in the folder, so a temporary file left behind by the write would be found
    // as well.
    EXPECT_EQ(files, 1);
}

std::string KeyBytes(std::vector<std::int64_t> keys)
{
    return std::string(reinterpret_cast<const char*>(keys.data()), keys.size() * sizeof(std::int64_t));
}

// Packs the three numbers without the ordering and clamping of SpringKey, so tests can also build
// keys that SpringKey would not return, such as one with its ends swapped.
std::int64_t RawKey(std::int64_t lower, std::int64_t higher, std::int64_t code)
{
    return (lower << 39) + (higher << 14) + code;
}

// Returns an empty string for a file that cannot be opened, so comparing with known bytes also
// fails when the file is missing.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/// What follows the keys of a cache that carries its slacks: the marker, then one slack per key.
std::string ExactSlacks(std::vector<float> slacks)
{
    // The marker is -1 because a valid key is never negative, so it cannot be mistaken for another
    // spring. A loader can tell from it where the keys end, without a count in the file.
    return KeyBytes({-1}) +
           std::string(reinterpret_cast<const char*>(slacks.data()), slacks.size() * sizeof(float));
}

struct TDamagedCase
{
    const char* Name;
    std::string Bytes;
    // False means that no file is put there at all, which is different from an empty file: an
    // empty one is accepted as a cache with no springs.
    bool Write = true;
};
void PrintTo(const TDamagedCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TDamagedCacheTest : public ::testing::TestWithParam<TDamagedCase>
{
};

// Whatever is wrong with the file, the actor ends up with the springs the square gets without a
// cache, 5 edges and 1 bending spring, so none of the file's keys may have been added before the
// fault was found.
TEST_P(TDamagedCacheTest, IsIgnoredWithAMessageAndTheSpringsAreGenerated)
{
    TSpringWorld w(1);
    w.FHost.FUseCache = true;
    if (GetParam().Write) {
        std::filesystem::create_directories(w.FHost.SpringsCacheFolder());
        std::ofstream(w.FWorld.SpringsCacheFile("Cloth"), std::ios::binary) << GetParam().Bytes;
    }
    TDynamicActor& actor = w.AddCloth(Square());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    EXPECT_TRUE(w.FHost.SaidIgnored());
    EXPECT_EQ(w.CountWithSlack(cStretch), 5);
    EXPECT_EQ(w.CountWithSlack(cSoftness), 1);
    EXPECT_EQ(w.FWorld.FSprings.Count(), 6);
    if (GetParam().Write) { // moved aside whole
        EXPECT_EQ(ReadFile(w.FWorld.SpringsCacheFile("Cloth").string() + ".refused"), GetParam().Bytes);
    }
}

// The cases aim at one rule each. Index 4 is the first beyond a mesh of 4 vertices; "abcd" leaves
// half a key at the end; a slack of 0.7 has code 1 and contradicts the key's code 5; the last file
// has two keys but only one slack.
INSTANTIATE_TEST_SUITE_P(
    Files, TDamagedCacheTest,
    ::testing::Values(TDamagedCase{"Missing", "", false},
                      TDamagedCase{"NotWholeKeys", KeyBytes({RawKey(0, 1, 5)}) + "abcd"},
                      TDamagedCase{"IndexBeyondTheMesh", KeyBytes({RawKey(0, 1, 5), RawKey(1, 4, 5)})},
                      TDamagedCase{"LowerEqualsHigher", KeyBytes({RawKey(2, 2, 5)})},
                      TDamagedCase{"LowerAboveHigher", KeyBytes({RawKey(0, 1, 5), RawKey(3, 2, 5)})},
                      TDamagedCase{"CodeZero", KeyBytes({RawKey(0, 1, 0)})},
                      TDamagedCase{"NegativeKey", KeyBytes({-1})},
                      TDamagedCase{"SlackOfAnotherCode", KeyBytes({RawKey(0, 1, 100), RawKey(1, 2, 5)}) +
                                                             ExactSlacks({0.01f, 0.7f})},
                      TDamagedCase{"NegativeSlack", KeyBytes({RawKey(0, 1, 16383)}) + ExactSlacks({-1.0f})},
                      TDamagedCase{"InfiniteSlack", KeyBytes({RawKey(0, 1, 1)}) +
                                                        ExactSlacks({std::numeric_limits<float>::infinity()})},
                      TDamagedCase{"SlacksCut",
                                   KeyBytes({RawKey(0, 1, 1), RawKey(1, 2, 1)}) + ExactSlacks({3.0f})}),
    [](const auto& info) { return std::string(info.param.Name); });

// A refused cache is the user's: the springs made in its place (and the merge of a reduction, which
// writes the cache) never overwrite it, and a second refusal keeps the first one's file too.
TEST(TSpringGenerationTest, ARefusedCacheIsKeptAsideAndNeverOverwritten)
{
    const std::string first = KeyBytes({RawKey(0, 1, 5), RawKey(1, 9, 5)});
    // Eight bytes of a valid key and three more make 11, which is not a whole number of keys, so
    // this file is refused for another reason than the first.
    const std::string second = KeyBytes({RawKey(0, 1, 5)}) + "cut";
    TSpringWorld w;
    // Both switches matter: the cache is read and refused first, and then the merge writes a new
    // one under the same name. Had the old file not been moved aside by then, that write would
    // destroy it.
    w.FHost.FUseCache = w.FHost.FReduction = true;
    const auto cache = w.FWorld.SpringsCacheFile("Cloth");
    std::filesystem::create_directories(cache.parent_path());
    const auto aside = [&](const char* suffix) { return cache.string() + suffix; };

    WriteFile(cache, first);
    ASSERT_TRUE(w.AddCloth(Square()).CreateParticlesAndSprings(w.FWorld));
    EXPECT_EQ(w.FWorld.FSprings.Count(), 6);
    EXPECT_EQ(ReadFile(aside(".refused")), first);
    EXPECT_NE(ReadFile(cache), first) << "the merge wrote the springs it made";
    // Keys are numbered from 0 in the message: key 1 is the second one, whose higher index 9 is
    // beyond the mesh's 4 vertices.
    EXPECT_NE(w.FHost.FStatus.end(),
              std::find(w.FHost.FStatus.begin(), w.FHost.FStatus.end(),
                        "Springs cache \"Cloth.rsp\" ignored: key 1 does not fit this mesh of 4 vertices; "
                        "kept as \"Cloth.rsp.refused\""));

    WriteFile(cache, second);
    ASSERT_TRUE(w.AddCloth(Square()).CreateParticlesAndSprings(w.FWorld));
    EXPECT_EQ(ReadFile(aside(".refused")), first);
    // The first name is taken by the earlier refusal, so the second file gets a numbered suffix,
    // starting at 2.
    EXPECT_EQ(ReadFile(aside(".refused-2")), second);
}

// Whatever holds the first name beside the cache, even a link to nothing, is never replaced: the
// refused cache takes the next free name.
TEST(TSpringGenerationTest, ARefusedCacheNeverTakesTheNameOfALink)
{
    const std::string refused = KeyBytes({RawKey(0, 9, 5)});
    TSpringWorld w;
    w.FHost.FUseCache = true;
    const auto cache = w.FWorld.SpringsCacheFile("Cloth");
    std::filesystem::create_directories(cache.parent_path());
    WriteFile(cache, refused);
    const std::filesystem::path link = cache.string() + ".refused";
    // The link points to nothing, and std::filesystem::exists follows links and would call the
    // name free. The search for a free name must therefore look at the link itself, or the move
    // would replace it.
    std::filesystem::create_symlink("nowhere", link);

    ASSERT_TRUE(w.AddCloth(Square()).CreateParticlesAndSprings(w.FWorld));
    EXPECT_EQ(w.FWorld.FSprings.Count(), 6);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "nowhere");
    EXPECT_EQ(ReadFile(cache.string() + ".refused-2"), refused);
}

// A file larger than any springs cache is refused from its size, unread, and kept aside whole.
TEST(TSpringGenerationTest, ACacheLargerThanTheBoundIsRefusedUnread)
{
    TSpringWorld w;
    w.FHost.FUseCache = true;
    const auto cache = w.FWorld.SpringsCacheFile("Cloth");
    std::filesystem::create_directories(cache.parent_path());
    WriteFile(cache, "");
    // The bound is 2^29 bytes, and one key more is still a whole number of keys, so only the size
    // can be the reason for the refusal.
    std::filesystem::resize_file(cache, cMaxSpringsCacheBytes + 8); // sparse: nothing is written
    ASSERT_TRUE(w.AddCloth(Square()).CreateParticlesAndSprings(w.FWorld));
    EXPECT_EQ(w.FWorld.FSprings.Count(), 6);
    EXPECT_NE(w.FHost.FStatus.end(),
              std::find(w.FHost.FStatus.begin(), w.FHost.FStatus.end(),
                        "Springs cache \"Cloth.rsp\" ignored: its size of 536870920 bytes is more than the "
                        "536870912 bytes a springs cache may have; kept as \"Cloth.rsp.refused\""));
    // Moving the file aside must keep its full length, even though its contents were never read.
    EXPECT_EQ(std::filesystem::file_size(cache.string() + ".refused"), cMaxSpringsCacheBytes + 8);
}

struct TSlackCase
{
    const char* Name;
    float Slack;
    bool KeysAlone; ///< the key's code holds it: the file is keys only, as it has always been
};
void PrintTo(const TSlackCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TCachedSlackTest : public ::testing::TestWithParam<TSlackCase>
{
};

// Every slack a spring can have comes back from the cache as it was, and the cache is taken: a
// softness of 1 at "Softness per cent" 300 gives 3, whose code would be 0, and 0.7 would come back
// as 1.
TEST_P(TCachedSlackTest, ComesBackAsItWasFromACacheTheLoaderTakes)
{
    TSpringWorld first;
    TDynamicActor& source = first.AddCloth(Square());
    ASSERT_TRUE(source.CreateParticlesAndSprings(first.FWorld));
    // Changed after creation so that only one spring has the slack under test. A single slack that
    // its code cannot hold is enough to make the file carry exact slacks for all six springs.
    first.FWorld.FSprings.FSlack[0] = GetParam().Slack; // beside springs of 0.01 and 0.5
    first.FWorld.SaveSpringsCache(source);
    const auto cache = first.FWorld.SpringsCacheFile("Cloth");
    // Six keys take 48 bytes; with the marker's 8 and six slacks of 4 bytes each the file has 80.
    EXPECT_EQ(std::filesystem::file_size(cache), GetParam().KeysAlone ? 6u * 8u : 6u * 8u + 8u + 6u * 4u);

    TSpringWorld second(2);
    std::filesystem::create_directories(second.FHost.SpringsCacheFolder());
    WriteFile(second.FWorld.SpringsCacheFile("Cloth"), ReadFile(cache));
    second.FHost.FUseCache = true;
    TDynamicActor& copy = second.AddCloth(Square());
    ASSERT_TRUE(copy.CreateParticlesAndSprings(second.FWorld));
    EXPECT_FALSE(second.FHost.SaidIgnored());
    EXPECT_EQ(second.Springs(copy), first.Springs(source));
    // Loading must leave the file as it is, neither moved aside nor rewritten in another form.
    EXPECT_EQ(ReadFile(second.FWorld.SpringsCacheFile("Cloth")), ReadFile(cache));
}

INSTANTIATE_TEST_SUITE_P(
    Slacks, TCachedSlackTest,
    ::testing::Values(TSlackCase{"OneAtThreeHundredPerCent", 3.0f, false},
                      TSlackCase{"ThreeTimesAThousandPerCent", 1000.0f, false},
                      TSlackCase{"JustAboveTwo", 2.01f, false}, TSlackCase{"OnePointFive", 1.5f, false},
                      TSlackCase{"SevenTenths", 0.7f, false}, TSlackCase{"ThreeHundredths", 0.03f, false},
                      TSlackCase{"BelowTheSmallestCode", 0.00001f, false}, TSlackCase{"None", 0.0f, false},
                      TSlackCase{"One", 1.0f, true}, TSlackCase{"Quarter", 0.25f, true},
                      TSlackCase{"TenThousandth", 0.0001f, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The writer holds the cache to the loader's own rule: a slack the next load would refuse (and the
// springs then be made anew) is never written, and an older cache stays as it was.
TEST(TSpringGenerationTest, ASlackTheLoaderWouldRefuseIsNeverWritten)
{
    const std::string older = KeyBytes({RawKey(0, 1, 5)});
    for (const auto& [slack, says] : {std::pair{std::numeric_limits<float>::infinity(), "is infinite"},
                                      std::pair{std::numeric_limits<float>::quiet_NaN(), "is not a number"},
                                      std::pair{-0.5f, "is negative"}}) {
        TSpringWorld w;
        TDynamicActor& actor = w.AddCloth(Square());
        ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
        const auto cache = w.FWorld.SpringsCacheFile("Cloth");
        std::filesystem::create_directories(cache.parent_path());
        // A valid older cache is placed first, so the check at the end shows that the refusal
        // comes before the file is touched.
        WriteFile(cache, older);
        // Spring 3 is written as key 3, which is the number the message has to name.
        w.FWorld.FSprings.FSlack[3] = slack;
        try {
            w.FWorld.SaveSpringsCache(actor);
            // ADD_FAILURE lets the loop go on to the remaining slacks, where FAIL would leave the
            // test at the first one.
            ADD_FAILURE() << "a slack of " << slack << " was written";
        } catch (const EMeshError& e) {
            EXPECT_NE(std::string(e.what()).find("the slack of key 3 " + std::string(says)),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(cache.string()), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "a slack of " << slack << ": " << e.what();
        }
        EXPECT_EQ(ReadFile(cache), older) << slack;
    }
}

// A merge keeps the slack of a spring that its key would change (3 after "Softness per cent" would
// be code 0, a stiff spring; 0.7 would be 1), and the cache it writes gives the merged springs back.
TEST(TSpringGenerationTest, AMergeKeepsTheSlacksAKeyCannotHold)
{
    TSpringWorld first;
    TDynamicActor& source = first.AddCloth(Square());
    ASSERT_TRUE(source.CreateParticlesAndSprings(first.FWorld));
    TSpringArrays& springs = first.FWorld.FSprings;
    for (std::int32_t k = 0; k < springs.Count(); ++k) {
        // Stored as a TPair of values, because std::minmax returns references into the spring
        // arrays.
        const TPair pair = std::minmax(springs.FParticleA[k], springs.FParticleB[k]);
        if (pair == TPair{0, 1})
            springs.FSlack[k] = 0.7f; // above the ring's 0.25: it stays
        else if (pair == TPair{1, 3})
            springs.FSlack[k] = 3.0f; // the bending spring, in no ring
    }
    first.FWorld.AcceptSprings();
    first.FHost.FReduction = true;
    source.BuildNeighbourLists();
    // One ring joins the four sides and the diagonal 0-2 with slack 0.25, which beats their 0.01
    // except on 0-1, where the larger 0.7 stays. The pair 1-3 is in no ring and keeps 3, though
    // its key alone would say something else.
    ASSERT_TRUE(source.GenerateSpringsByExtension(first.FWorld, 1, 0.25f));
    const std::vector<std::pair<TPair, float>> expected{{{0, 1}, 0.7f},  {{0, 2}, 0.25f}, {{0, 3}, 0.25f},
                                                        {{1, 2}, 0.25f}, {{1, 3}, 3.0f},  {{2, 3}, 0.25f}};
    EXPECT_EQ(first.Springs(source), expected);

    TSpringWorld second;
    std::filesystem::create_directories(second.FHost.SpringsCacheFolder());
    WriteFile(second.FWorld.SpringsCacheFile("Cloth"), ReadFile(first.FWorld.SpringsCacheFile("Cloth")));
    // Reduction stays off in this world, so the springs compared below come from the loaded file
    // and not from another merge.
    second.FHost.FUseCache = true;
    TDynamicActor& copy = second.AddCloth(Square());
    ASSERT_TRUE(copy.CreateParticlesAndSprings(second.FWorld));
    EXPECT_FALSE(second.FHost.SaidIgnored());
    EXPECT_EQ(second.Springs(copy), expected);
}

struct TWholeCacheCase
{
    const char* Name;
    std::vector<std::int64_t> Keys;
};
void PrintTo(const TWholeCacheCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TWholeCacheTest : public ::testing::TestWithParam<TWholeCacheCase>
{
};

// Whole keys that fit the mesh make one spring each, whatever face edges they leave out: a pair of
// pinned particles has no spring, so the program's own cache lacks those edges.
TEST_P(TWholeCacheTest, GivesOneSpringPerKeyAndIsKeptAsItIs)
{
    TSpringWorld w(1);
    w.FHost.FUseCache = true;
    const auto cache = w.FWorld.SpringsCacheFile("Cloth");
    std::filesystem::create_directories(cache.parent_path());
    WriteFile(cache, KeyBytes(GetParam().Keys));
    TDynamicActor& actor = w.AddCloth(Square());
    ASSERT_TRUE(actor.CreateParticlesAndSprings(w.FWorld));
    EXPECT_FALSE(w.FHost.SaidIgnored());
    std::vector<std::pair<TPair, float>> expected;
    // Takes each key apart again: the bits from 39 up are the lower vertex, the next 25 the higher
    // one and the last 14 the code. RawKey(1, 3, 2) gives the pair 1-3 with slack 1 / 2 = 0.5.
    for (const std::int64_t key : GetParam().Keys)
        expected.push_back({{std::int32_t(key >> 39), std::int32_t((key >> 14) & ((1 << 25) - 1))},
                            1.0f / float(key & ((1 << 14) - 1))});
    // Springs returns a sorted list, while the keys of a case may stand in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(w.Springs(actor), expected);
    EXPECT_EQ(ReadFile(cache), KeyBytes(GetParam().Keys));
}

// A cache is judged only by whether its keys fit the mesh, not by whether they cover it. An empty
// file therefore means no springs, and keys that never name vertex 3 pass as well, as nothing in
// the file tells the size of the mesh it was made for.
INSTANTIATE_TEST_SUITE_P(
    Files, TWholeCacheTest,
    ::testing::Values(TWholeCacheCase{"NoKey", {}}, TWholeCacheCase{"OneKey", {RawKey(0, 1, 100)}},
                      TWholeCacheCase{"EdgeZeroOneLeftOut",
                                      {RawKey(1, 3, 2), RawKey(1, 2, 100), RawKey(0, 2, 100),
                                       RawKey(2, 3, 100), RawKey(0, 3, 100)}},
                      TWholeCacheCase{"KeysOfASmallerMesh",
                                      {RawKey(0, 1, 100), RawKey(1, 2, 100), RawKey(0, 2, 100)}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The springs cache a reduction writes after "Apply fixed vertices" lacks the pinned pairs; a fresh
// import of the same mesh takes it as it is, with the same pairs and slacks.
TEST(TSpringGenerationTest, TheCacheOfAnActorWithPinnedVerticesLoadsIntoAFreshActor)
{
    TSpringWorld first;
    TDynamicActor& source = first.AddCloth(Square(), "Dress");
    ASSERT_TRUE(source.CreateParticlesAndSprings(first.FWorld));
    // The two ends of side 0-1 are pinned after its edge spring was made, so the merge has to drop
    // that existing spring and not merely avoid adding a new one.
    first.FWorld.FParticles.FIsPinned[std::size_t(source.FParticleBase + 0)] = 1;
    first.FWorld.FParticles.FIsPinned[std::size_t(source.FParticleBase + 1)] = 1;
    first.FHost.FReduction = true;
    source.BuildNeighbourLists();
    ASSERT_TRUE(source.GenerateSpringsByExtension(first.FWorld, 1, 0.25f));
    const auto cache = first.FWorld.SpringsCacheFile("Dress");
    const std::string written = ReadFile(cache);
    // What remains is 0-2, 0-3, 1-2, 1-3 and 2-3. Their slacks of 0.25 and 0.5 have the codes 4
    // and 2, so the file holds the five keys and nothing else.
    ASSERT_EQ(written.size(), 5u * 8u) << "every pair of the square but the pinned 0-1";

    TSpringWorld second(3);
    std::filesystem::create_directories(second.FHost.SpringsCacheFolder());
    WriteFile(second.FWorld.SpringsCacheFile("Dress"), written);
    second.FHost.FUseCache = true;
    TDynamicActor& copy = second.AddCloth(Square(), "Dress");
    // The fresh actor has no pinned vertices, yet it must not add the missing 0-1 spring: a cache
    // that is taken replaces the face springs completely.
    ASSERT_TRUE(copy.CreateParticlesAndSprings(second.FWorld));
    EXPECT_FALSE(second.FHost.SaidIgnored());
    EXPECT_EQ(second.Springs(copy), first.Springs(source));
    EXPECT_EQ(ReadFile(second.FWorld.SpringsCacheFile("Dress")), written);
}

} // namespace
} // namespace tl::simulation

namespace tl::simulation {
namespace {

// Turns the stress display on and counts the requests to show the colours, so the test can see
// that one refresh asks for them exactly once.
class TStressHost : public THeadlessEngineHost
{
public:
    [[nodiscard]] bool ShowStress() const override { return true; }
    void ShowStressColors() override { ++FShown; }
    int FShown = 0;
};

TEST(TSpringGenerationTest, ClothRefreshShowsTheStressOfTheWorldsSprings)
{
    testing::TTempFolder folder;
    // Declared before the world, which keeps a reference to it, so the host is also destroyed
    // after the world.
    TStressHost host;
    TSimulationWorld world(host);
    auto actor = std::make_unique<TDynamicActor>();
    actor->LoadObj(folder.Write("quad.obj", testing::cQuadObj));
    TDynamicActor& cloth = world.SetClothActor(std::move(actor)); // the world lends its host
    cloth.FStretchSlack = cStretch;
    cloth.FSoftnessSlack = cSoftness;
    ASSERT_TRUE(cloth.CreateParticlesAndSprings(world));
    // Stretch the quad to twice its width: springs along x double, the diagonal grows.
    for (std::int32_t v : {1, 2})
        world.FParticles.FPos[std::size_t(cloth.FParticleBase + v)].X = 2.0f;
    // The particles were moved directly and no simulation step ran, so the stress checked below
    // has to be computed during this refresh.
    cloth.RefreshMesh();
    EXPECT_EQ(host.FShown, 1);
    // All four vertices are checked, including the two that were not moved: a stretched spring
    // counts at both of its ends.
    for (std::int32_t v = 0; v < 4; ++v)
        EXPECT_GT(world.FParticles.FStress[std::size_t(cloth.FParticleBase + v)], 1.0f) << v;
}

} // namespace
} // namespace tl::simulation
