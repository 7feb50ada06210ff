// Each selection tool on a small mesh with a known answer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "tests/app/editing/selection/SelectionFixtures.h"

namespace tl::app::editing::test {
namespace {

// Row-major index into the 7 x 7 grid, so v / 7 gives the row back and v % 7 the column: V(3, 4)
// is 25. A column of 7 would run on into the next row.
std::int32_t V(std::int32_t r, std::int32_t c)
{
    return r * 7 + c;
}

class TSelectionToolsTest : public TSelectionEditorTest
{
protected:
    /// The block of rows and columns first..last.
    static std::vector<std::int32_t> Block(std::int32_t first, std::int32_t last)
    {
        // Filled row by row, so the indices ascend; the tests compare this list element by element
        // with SelectedIndices().
        std::vector<std::int32_t> out;
        for (std::int32_t r = first; r <= last; ++r)
            for (std::int32_t c = first; c <= last; ++c)
                out.push_back(V(r, c));
        return out;
    }
    /// The rim of that block.
    static std::vector<std::int32_t> Rim(std::int32_t first, std::int32_t last)
    {
        std::vector<std::int32_t> out;
        // Filtering the block keeps its ascending order. Rim(1, 5) drops the inner 3 x 3 of 25
        // points and leaves 16.
        for (std::int32_t v : Block(first, last))
            if (v / 7 == first || v / 7 == last || v % 7 == first || v % 7 == last)
                out.push_back(v);
        return out;
    }
};

TEST_F(TSelectionToolsTest, SimpleGrowsOneRing)
{
    Select({V(3, 3)});
    FEditor.SelectSimple();
    // Six neighbours, not eight: the grid's quads are split along the diagonal from (r, c) to (r +
    // 1, c + 1), so (2, 2) and (4, 4) share an edge with (3, 3) while (2, 4) and (4, 2) do not.
    EXPECT_EQ(FEditor.Points().SelectedIndices(),
              (std::vector<std::int32_t>{V(2, 2), V(2, 3), V(3, 2), V(3, 3), V(3, 4), V(4, 3), V(4, 4)}));
    EXPECT_EQ(FServices.FStatus.back(), "7 selected vertices");
}

TEST_F(TSelectionToolsTest, InvertTurnsRampsUnselected)
{
    Select({V(3, 3)});
    FEditor.Points().ApplySoftSelection(FMesh.get(), 3); // ramps of 6 + 12 points
    FEditor.InvertSelection();
    // Only the 30 points that were neither selected nor on a ramp become selected. The marked
    // count below must be the same 30, which shows that no ramp colour is left over.
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 49 - 1 - 6 - 12);
    EXPECT_EQ(FEditor.Points().MarkedIndices().size(), std::size_t(49 - 1 - 6 - 12));
    EXPECT_TRUE(FEditor.Points().IsNormal(V(3, 4)));
}

TEST_F(TSelectionToolsTest, HalfKeepsTheEvenPlaces)
{
    // Given out of order on purpose: the places count in ascending index order, 3, 7, 8, 10, 12,
    // and the second and fourth stay. With an odd count the last point goes too.
    Select({12, 3, 10, 8, 7});
    FEditor.SelectHalf();
    EXPECT_EQ(FEditor.Points().SelectedIndices(), (std::vector<std::int32_t>{7, 10}));
}

TEST_F(TSelectionToolsTest, FreeEdgesSelectTheBorderOfAnOpenMesh)
{
    Select({V(3, 3)});
    FEditor.SelectFreeEdges();
    // The seed in the middle is not part of the result: the border replaces the earlier selection
    // instead of adding to it.
    EXPECT_EQ(FEditor.Points().SelectedIndices(), Rim(0, 6));
    EXPECT_FALSE(FEditor.Busy().Busy());
}

TEST_F(TSelectionToolsTest, FreeEdgesOnAClosedMeshSelectNothing)
{
    // Every edge of an octahedron is shared by two faces, so there is no free edge, and the seed
    // must be cleared all the same.
    UseMesh(MakeOctahedron);
    Select({2});
    FEditor.SelectFreeEdges();
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 0);
    EXPECT_EQ(FServices.FStatus.back(), "0 selected vertices");
}

TEST_F(TSelectionToolsTest, SelectionEdgesGiveTheBorderWithOrWithoutSoftSelection)
{
    for (bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        FEditor.SetActiveMesh(FMesh.get());
        // Arbitrary contents that must come through unchanged: the tool may not leave its own
        // working data in the user's memory buffer.
        FEditor.FMemory1 = {40, 41};
        for (std::int32_t v : Block(1, 5))
            FEditor.Points().SetColor(v, cSelectedColor);
        FEditor.SetSoftSelectionOn(soft);
        FEditor.SelectSelectionEdges();
        EXPECT_EQ(FEditor.Points().SelectedIndices(), Rim(1, 5));
        EXPECT_EQ(FEditor.FMemory1, (std::vector<std::int32_t>{40, 41}));
        // With soft selection the ramp runs outwards and inwards from the border.
        EXPECT_EQ(!FEditor.Points().IsNormal(V(3, 3)), soft);
        FEditor.SetSoftSelectionOn(false);
    }
}

TEST_F(TSelectionToolsTest, ElementFillsOnePatchAndEscapeKeepsTheRingsReached)
{
    // Two 4 x 4 patches with no common vertex: 0 to 15, then 16 to 31. The fill runs along the
    // faces, so it cannot cross from one to the other.
    UseMesh([](simulation::TCollisionItem& mesh) {
        AddGrid(mesh, 4, 0.4f);
        AddGrid(mesh, 4, 0.4f, 10.0f);
    });
    Select({0});
    FEditor.SelectElement();
    std::vector<std::int32_t> first(16);
    std::iota(first.begin(), first.end(), 0);
    EXPECT_EQ(FEditor.Points().SelectedIndices(), first);
    // rfind with position 0 tests for a prefix only; the figure that follows varies from run to
    // run.
    EXPECT_EQ(FServices.FStatus.back().rfind("Memory usage : ", 0), 0u);
    EXPECT_FALSE(FEditor.Busy().Busy());

    FEditor.SetActiveMesh(FMesh.get());
    Select({16});
    // Counted from the checks made so far, because the first fill has already advanced the
    // counter.
    FServices.FEscapeAtCheck = FServices.FEscapeChecks + 2; // Escape after the first ring
    FEditor.SelectElement();
    // The corner 16 with its ring: 17 beside it, 20 in the next row and 21 across the diagonal.
    EXPECT_EQ(FEditor.Points().SelectedIndices(), (std::vector<std::int32_t>{16, 17, 20, 21}));
}

TEST_F(TSelectionToolsTest, PlanarStopsAtTheFold)
{
    // A 7 x 7 grid folded upright along column 3: columns 4 to 6 rise in y.
    simulation::THeadlessEngineHost host; // its selection angle: 30 degrees
    UseMesh([&](simulation::TCollisionItem& mesh) {
        mesh.SetHost(host);
        AddGrid(mesh, 7, 0.4f);
        for (TVector3f& p : mesh.FVertexPositions)
            if (p.X > 1.3f) {
                // Y has to be taken before X is overwritten. Column 4 at x = 1.6 goes to x = 1.2,
                // y = 0.4, which keeps the spacing and makes a fold of 90 degrees.
                p.Y = p.X - 1.2f;
                p.X = 1.2f;
            }
    });
    Select({V(3, 0)});
    FEditor.SelectPlanar();
    for (std::int32_t r = 0; r < 7; ++r) {
        EXPECT_TRUE(FEditor.Points().IsSelected(V(r, 1))) << r;
        EXPECT_FALSE(FEditor.Points().IsSelected(V(r, 5))) << r;
    }
}

TEST_F(TSelectionToolsTest, NeighborsTakeThePointsWithinTheDistance)
{
    Select({V(3, 3)});
    FEditor.SelectNeighbors(0.5f); // the axis neighbours at 0.4, not the diagonals at 0.57
    // Distance decides here, not edges: (2, 2) and (4, 4), which SelectSimple takes, are left out.
    EXPECT_EQ(FEditor.Points().SelectedIndices(),
              (std::vector<std::int32_t>{V(2, 3), V(3, 2), V(3, 3), V(3, 4), V(4, 3)}));
    EXPECT_EQ(FServices.FStatus.back(), "5 selected vertices");
}

TEST_F(TSelectionToolsTest, ByMaterialSelectsTheGroupAndAddsAMissingOne)
{
    FMesh->FMaterialGroups.push_back({"Sleeve", {1, 2, 3}});
    Select({40});
    FEditor.SelectByMaterial("Sleeve");
    EXPECT_EQ(FEditor.Points().SelectedIndices(), (std::vector<std::int32_t>{1, 2, 3}));
    FEditor.SelectByMaterial("Collar");
    // An unknown name still replaces the selection, here with nothing, and the new group goes to
    // the end of the mesh's list.
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 0);
    EXPECT_EQ(FMesh->FMaterialGroups.back().FGroupName, "Collar");
}

TEST_F(TSelectionToolsTest, NormalLinesComeFromTheActiveMeshOnly)
{
    Select({3, 40});
    std::vector<TNormalLine> lines = FEditor.SelectedNormalLines();
    ASSERT_EQ(lines.size(), 2u);
    // The lines follow ascending vertex index, so lines[1] belongs to vertex 40, which is row 5,
    // column 5.
    EXPECT_FLOAT_EQ(lines[1].From.X, 5 * 0.4f);
    EXPECT_FLOAT_EQ(std::abs(lines[1].To.Y - lines[1].From.Y), 1.0f); // a flat grid's normal is vertical
    // The mesh loses vertices behind the points' back: what it lacks draws nothing.
    FMesh->FVertexNormals.resize(10);
    lines = FEditor.SelectedNormalLines();
    // Vertex 40 is still selected but lies beyond the 10 normals left, so only vertex 3 gives a
    // line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FLOAT_EQ(lines[0].From.X, 3 * 0.4f);
}

TEST_F(TSelectionToolsTest, LoopsAndLinesWantAnActor)
{
    // Two vertices are the number these tools ask for, so the refusal can only come from the kind
    // of mesh.
    Select({1, 2});
    FEditor.SelectCircular();
    FEditor.SelectLinear(30.0f);
    EXPECT_EQ(FServices.FMessages, (std::vector<std::string>(2, std::string(cNotActorRefusal))));
    EXPECT_EQ(FEditor.Points().SelectedIndices(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(TSelectionToolsTest, NoActiveMeshIsANoOpWithAStatus)
{
    FEditor.SetActiveMesh(nullptr);
    FEditor.SelectSimple();
    FEditor.SelectElement();
    FEditor.InvertSelection();
    // One status line per tool called, and none from clearing the active mesh.
    EXPECT_EQ(FServices.FStatus.size(), 3u);
    EXPECT_TRUE(FServices.FMessages.empty());
}

TEST(TSelectedVertsTest, ScriptLine)
{
    EXPECT_EQ(SelectedVertsText({}), "$.selectedverts = #()\n");
    const std::int32_t v[] = {0, 5, 12};
    EXPECT_EQ(SelectedVertsText(v), "$.selectedverts = #(0,5,12)\n");
}

/// A dynamic actor on its own particles, its neighbour lists built from its faces.
class TActorToolsTest : public TSelectionEditorTest
{
protected:
    void SetUp() override {} // each test builds its actor
    // Call it once positions and triangles are complete. One particle is appended per vertex in
    // vertex order, from offset 0, so particle i belongs to vertex i. The vertex faces come before
    // the neighbour lists, and the editor gets the actor last, when it is ready.
    void Attach()
    {
        FActor.BuildVertexFaces();
        for (const TVector3f& p : FActor.FVertexPositions)
            FParticles.Append(p, 1.0f, 0.0f);
        FActor.AttachParticles(FParticles, 0);
        FActor.BuildNeighbourLists();
        FEditor.SetActiveMesh(&FActor);
    }
    /// Three rows of eight vertices round the y axis, row k at height k; vertex 8k + i.
    void MakeBand()
    {
        for (std::int32_t k = 0; k < 3; ++k)
            for (std::int32_t i = 0; i < 8; ++i) {
                // Steps of 45 degrees, eight to the turn: i = 2 lies at about (0, k, 1).
                const float a = float(i) * 0.785398163f;
                FActor.FVertexPositions.push_back({std::cos(a), float(k), std::sin(a)});
            }
        for (std::int32_t k = 0; k < 2; ++k)
            for (std::int32_t i = 0; i < 8; ++i) {
                // The % 8 closes the band: for k = 0, i = 7 the corners are a = 7, b = 0, c = 15,
                // d = 8. Without it b would be 8, a vertex of the next row.
                const std::int32_t a = 8 * k + i, b = 8 * k + (i + 1) % 8, c = a + 8, d = b + 8;
                FActor.FTriangles.insert(FActor.FTriangles.end(), {a, b, d, a, d, c});
            }
        Attach();
    }
    // Declared before the actor: members are destroyed in reverse order, so the particles outlive
    // the actor attached to them.
    simulation::TParticleArrays FParticles;
    simulation::TDynamicActor FActor;
};

TEST_F(TActorToolsTest, CircularFollowsTheEdgeLoop)
{
    MakeBand();
    // Two neighbours on the middle row give the loop its direction; it goes round to 15 and closes
    // at 8, without straying to the rows above and below.
    Select({8, 9});
    FEditor.SelectCircular();
    std::vector<std::int32_t> loop(8);
    std::iota(loop.begin(), loop.end(), 8);
    EXPECT_EQ(FEditor.Points().SelectedIndices(), loop);
    EXPECT_EQ(FServices.FStatus.back(), "8 selected vertices");
}

TEST_F(TActorToolsTest, CircularAndLinearWantExactlyTwoVertices)
{
    MakeBand();
    Select({8, 9, 10});
    FEditor.SelectCircular();
    FEditor.SelectLinear(30.0f);
    EXPECT_EQ(FServices.FMessages,
              std::vector<std::string>(2, "Exactly two (2) vertices must be selected to use this function."));
    // A refused call leaves the selection as it was.
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 3);
}

TEST_F(TActorToolsTest, LinearRunsOnWhileTheLineStaysStraight)
{
    AddGrid(FActor, 7, 0.4f);
    // Row 3 bends up by 40 degrees after column 4: Angle 30 stops there.
    for (std::int32_t c = 5; c < 7; ++c)
        FActor.FVertexPositions[std::size_t(V(3, c))].Y = float(c - 4) * 0.4f * 0.8391f;
    // Only after the bend, since the particles are filled from the positions here.
    Attach();
    Select({V(3, 1), V(3, 2)});
    FEditor.SelectLinear(30.0f);
    // The line runs both ways from the pair: to the border at column 0, and to column 4, where the
    // next segment turns by 40 degrees, more than the 30 allowed.
    EXPECT_EQ(FEditor.Points().SelectedIndices(),
              (std::vector<std::int32_t>{V(3, 0), V(3, 1), V(3, 2), V(3, 3), V(3, 4)}));
}

TEST_F(TActorToolsTest, SelectionWithinMemoryStopsAtTheBarrierAndAddsItsHits)
{
    AddGrid(FActor, 7, 0.4f);
    Attach();
    Select({V(0, 0)});
    // The memory is still empty, so this call is refused. The seed stays selected and serves the
    // second call below.
    FEditor.SelectElementWithinMemory();
    EXPECT_EQ(FServices.FMessages,
              std::vector<std::string>{
                  "You must select some vertices in the first memory buffer before pressing this button!"});
    for (std::int32_t r = 6; r >= 0; --r)
        FEditor.FMemory1.push_back(V(r, 3)); // column 3, unsorted, as a wall
    FEditor.SelectElementWithinMemory();
    // The fill from column 0 takes the wall's own vertices, the hits, but nothing beyond them: 28
    // points in all.
    for (std::int32_t r = 0; r < 7; ++r)
        for (std::int32_t c = 0; c < 7; ++c)
            EXPECT_EQ(FEditor.Points().IsSelected(V(r, c)), c <= 3) << r << ", " << c;
    EXPECT_FALSE(FEditor.Busy().Busy());
}

} // namespace
} // namespace tl::app::editing::test
