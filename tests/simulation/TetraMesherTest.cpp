/*
 * Checks how a closed cloth surface is filled with tetrahedra, from the text handed to Gmsh to the
 * particles and springs that reach the world. The separate steps (surface check, surface and
 * script text, output parsing, edge list, applying the mesh) are called directly with small
 * inputs, many of them the cube of the fixtures and the canned output that belongs to it.
 * TTetraRunTest drives GenerateTetraSprings as a whole, with shell scripts in the mesher's place
 * that write canned output, fail, hang or wait for a pump. The recording sink and host show what
 * reached the world and the user. The scripts find their files at argument positions 10 and 11, so
 * they and the order of GmshArguments must change together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include "foundation/Assert.h"
#include "foundation/Classes.h"
#include "foundation/GLUtils.h"
#include "simulation/TetraMesher.h"
#include "tests/simulation/TetraFixtures.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ClosingHost.h"
#include "tests/support/EventWait.h"
#include "tests/support/ProcessGuard.h"
#include "tests/support/TemporaryFolderVariable.h"

namespace tl::simulation {
namespace {

using namespace tetratest;
using TEdge = std::pair<std::int32_t, std::int32_t>;
using testsupport::PrintTo;

// What the mesher (4.8.4) writes for the unit cube of the fixtures: the 8 surface nodes kept,
// one interior node, the surface triangles and 12 tetrahedra.
constexpr const char* cCubeOutput =
    "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"
    "$Nodes\n9\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n5 0 0 1\n6 1 0 1\n"
    "7 1 1 1\n8 0 1 1\n9 0.3333333333333333 0.6666666666666666 0.5000000000000001\n"
    "$EndNodes\n"
    "$Elements\n24\n"
    "1 2 2 0 1 1 3 2\n2 2 2 0 1 1 2 6\n3 2 2 0 1 1 4 3\n4 2 2 0 1 4 1 5\n"
    "5 2 2 0 1 1 6 5\n6 2 2 0 1 2 3 7\n7 2 2 0 1 2 7 6\n8 2 2 0 1 3 4 8\n"
    "9 2 2 0 1 3 8 7\n10 2 2 0 1 4 5 8\n11 2 2 0 1 5 6 7\n12 2 2 0 1 5 7 8\n"
    "13 4 2 0 1 4 5 1 9\n14 4 2 0 1 8 5 4 9\n15 4 2 0 1 3 8 4 9\n"
    "16 4 2 0 1 7 8 3 9\n17 4 2 0 1 3 4 1 9\n18 4 2 0 1 8 7 5 9\n"
    "19 4 2 0 1 5 9 6 1\n20 4 2 0 1 6 9 5 7\n21 4 2 0 1 9 2 6 1\n"
    "22 4 2 0 1 6 2 9 7\n23 4 2 0 1 9 3 2 1\n24 4 2 0 1 2 3 9 7\n"
    "$EndElements\n";

// Replaces the first match alone. A missing match throws, since a case that left the good text
// unaltered would no longer test the fault its name promises.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("fixture text lacks " + from);
    return text.replace(at, from.size(), to);
}

// TrianglesOfFaces and GmshSurfaceText are checked in sequence, because the triangles of the first
// are the input of the second.
TEST(TGmshTextTest, QuadMeshSurfaceSplitsEachQuadAtItsThirdCorner)
{
    // Two quads side by side:  4---5---6
    //                          |   |   |
    //                          1---2---3
    const std::vector<TVector3f> vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, -0.25f},
                                             {0, 1, 0}, {1, 1, 0}, {2, 1, 2.5f}};
    // The third face already has three corners and must pass through unsplit, so one list covers
    // both kinds of face.
    const std::vector<std::vector<std::int32_t>> faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {0, 3, 4}};
    const std::vector<std::int32_t> triangles = TrianglesOfFaces(faces);
    // A quad a b c d becomes a b c and c d a, which keeps its winding: 0 1 4 3 gives 0 1 4 and 4 3
    // 0.
    EXPECT_EQ(triangles, (std::vector<std::int32_t>{0, 1, 4, 4, 3, 0, 1, 2, 5, 5, 4, 1, 0, 3, 4}));
    // Node numbers in the file start at 1, so triangle 0 1 4 is written as 1 2 5. Each element
    // line holds its number, type 2 for a triangle, the count of tags, here 3, the tags 0 1 0 and
    // then the nodes. The second tag is the surface entity 1 that the script's Surface Loop refers
    // to.
    EXPECT_EQ(GmshSurfaceText(vertices, triangles), "$MeshFormat\n"
                                                    "2 0 8\n"
                                                    "$EndMeshFormat\n"
                                                    "$Nodes\n"
                                                    "6\n"
                                                    "1 0 0 0\n"
                                                    "2 1 0 0\n"
                                                    "3 2 0 -0.25\n"
                                                    "4 0 1 0\n"
                                                    "5 1 1 0\n"
                                                    "6 2 1 2.5\n"
                                                    "$EndNodes\n"
                                                    "$Elements\n"
                                                    "5\n"
                                                    "1 2 3 0 1 0 1 2 5\n"
                                                    "2 2 3 0 1 0 5 4 1\n"
                                                    "3 2 3 0 1 0 2 3 6\n"
                                                    "4 2 3 0 1 0 6 5 2\n"
                                                    "5 2 3 0 1 0 1 4 5\n"
                                                    "$EndElements\n");
}

TEST(TGmshTextTest, ScriptMergesTheSurfaceByItsFullName)
{
    // The name stands in quotes, so the space in its folder needs no escape. A quote inside the
    // name has no such way out and is refused, as NameThatCannotBeQuotedInTheScriptIsRefused
    // checks.
    EXPECT_EQ(GmshScriptText("/tmp/my cloth/Cloth.msh"),
              "Merge \"/tmp/my cloth/Cloth.msh\";\nSurface Loop(1) = {1};\nVolume(1) = {1};\n");
    // Each argument is an element of its own, so the space in the folder needs no shell quoting.
    // Counted from 1, the output is argument 10 and the script 11, which is what the shell scripts
    // of TTetraRunTest read.
    EXPECT_EQ(GmshArguments("/a b/C.msh.geo", "/a b/C.msh.msh"),
              (std::vector<std::string>{"-3", "-format", "msh2", "-clmin", "1e20", "-clmax", "1e20",
                                        "-optimize", "-o", "/a b/C.msh.msh", "/a b/C.msh.geo"}));
}

// Parsing takes the surface's vertices as well as the text: they tell how many leading nodes
// belong to the surface, and the rest are interior. Here 9 nodes less 8 vertices leave one.
TEST(TGmshOutputTest, CannedCubeOutputGivesTheInteriorNodeAndEveryEdgeOnce)
{
    const TSurface cube = Cube();
    const TTetraResult r = ParseGmshOutput(cCubeOutput, cube.Vertices);
    ASSERT_TRUE(r.Succeeded) << r.Detail;
    EXPECT_EQ(r.Mesh.SurfaceNodeCount, 8);
    ASSERT_EQ(r.Mesh.InteriorNodes().size(), 1u);
    EXPECT_FLOAT_EQ(r.Mesh.InteriorNodes()[0].X, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(r.Mesh.InteriorNodes()[0].Y, 2.0f / 3.0f);
    // The file's 0.5000000000000001 is narrowed to single precision on reading, where it is
    // exactly 0.5.
    EXPECT_FLOAT_EQ(r.Mesh.InteriorNodes()[0].Z, 0.5f);
    EXPECT_EQ(r.Mesh.Tetrahedra.size(), 12u);
    // Element 13, the first tetrahedron, names nodes 4 5 1 9. Each number drops by one and the
    // order of the corners stays.
    EXPECT_EQ(r.Mesh.Tetrahedra[0], (std::array<std::int32_t, 4>{3, 4, 0, 8}));
    // 12 cube edges, 6 side diagonals and 8 spokes to the interior node.
    EXPECT_EQ(r.Mesh.Edges.size(), 26u);
    // The order is part of the result, and std::binary_search below gives meaningful answers on a
    // sorted range only.
    EXPECT_TRUE(std::is_sorted(r.Mesh.Edges.begin(), r.Mesh.Edges.end()));
    // The interior node has index 8, above every corner's, so each spoke is stored as (corner, 8)
    // with the smaller index first.
    for (std::int32_t corner = 0; corner < 8; ++corner)
        EXPECT_TRUE(std::binary_search(r.Mesh.Edges.begin(), r.Mesh.Edges.end(), TEdge{corner, 8})) << corner;
}

// Two harmless variations go into one text: a section the parser has no use for, placed before the
// nodes, and a carriage return ahead of each line feed. The edge count must come out as for the
// plain text.
TEST(TGmshOutputTest, UnusedSectionsAndCrLfLinesAreAccepted)
{
    std::string text;
    for (char c :
         Replaced(cCubeOutput, "$Nodes\n", "$PhysicalNames\n1\n3 1 \"inside\"\n$EndPhysicalNames\n$Nodes\n"))
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const TTetraResult r = ParseGmshOutput(text, Cube().Vertices);
    ASSERT_TRUE(r.Succeeded) << r.Detail;
    EXPECT_EQ(r.Mesh.Edges.size(), 26u);
}

// One faulty output. The text is derived from the good one by a single kind of change where
// possible, so that a refusal can be put down to that change.
struct TBadOutput
{
    const char* Name;
    std::string Text;
    /// The output reads well but its nodes are not the surface's: the program's own check refuses it.
    bool Mismatch = false;
};
class TGmshOutputRefusalTest : public ::testing::TestWithParam<TBadOutput>
{
};

// A refused output has to explain itself in Detail and leave the mesh empty, so that a caller
// cannot pick up nodes read before the fault was met. The text in Error depends on who found the
// fault: a mismatch carries the detail within the message, other refusals show the mesher's fixed
// message.
TEST_P(TGmshOutputRefusalTest, RefusesWithTheFailureMessage)
{
    const TTetraResult r = ParseGmshOutput(GetParam().Text, Cube().Vertices);
    EXPECT_FALSE(r.Succeeded);
    if (GetParam().Mismatch)
        EXPECT_EQ(r.Error, "The tetrahedral mesh does not match the cloth's surface: " + r.Detail);
    else
        EXPECT_EQ(r.Error, "GMSH was not able to generate Tetra elements!");
    EXPECT_FALSE(r.Detail.empty());
    EXPECT_TRUE(r.Mesh.Nodes.empty());
    EXPECT_TRUE(r.Mesh.Edges.empty());
}

// The same text as a std::string, for the cases that cut it with substr and find. It is defined
// ahead of the instantiations that use it, since dynamic initialisation within one source file
// follows the order of definition.
const std::string cCube = cCubeOutput;

// In FewerNodesThanSurface the seven nodes agree with their count while elements still name nodes
// 8 and 9. The mismatch is nevertheless the expected message, so the comparison with the surface
// must take precedence over the range check of the elements. SurfaceRenumbered is refused for its
// node numbers running 1, 3, 2, not as a mismatch. TagCountBeyondTheLine claims 7 tags: 3 leading
// fields, 7 tags and 4 nodes need 14 fields where the line has 9. CoordinateBeyondSingle is a
// valid double that no float can hold.
INSTANTIATE_TEST_SUITE_P(
    Outputs, TGmshOutputRefusalTest,
    ::testing::Values(
        TBadOutput{"Empty", ""}, TBadOutput{"Version41", Replaced(cCube, "2.2 0 8", "4.1 0 8")},
        TBadOutput{"Binary", Replaced(cCube, "2.2 0 8", "2.2 1 8")},
        TBadOutput{"TruncatedInElements", cCube.substr(0, cCube.find("19 4 2"))},
        TBadOutput{"TruncatedInNodes", cCube.substr(0, cCube.find("5 0 0 1"))},
        TBadOutput{"NoEndElements", Replaced(cCube, "$EndElements\n", "")},
        TBadOutput{"NodeCountAboveLines", Replaced(cCube, "$Nodes\n9\n", "$Nodes\n10\n")},
        TBadOutput{"NodeCountBelowLines", Replaced(cCube, "$Nodes\n9\n", "$Nodes\n8\n")},
        TBadOutput{"FewerNodesThanSurface",
                   Replaced(Replaced(cCube, "$Nodes\n9\n", "$Nodes\n7\n"),
                            "8 0 1 1\n9 0.3333333333333333 0.6666666666666666 0.5000000000000001\n", ""),
                   true},
        TBadOutput{"ElementCountAboveLines", Replaced(cCube, "$Elements\n24\n", "$Elements\n25\n")},
        TBadOutput{"TetraNodeOutOfRange", Replaced(cCube, "24 4 2 0 1 2 3 9 7", "24 4 2 0 1 2 3 10 7")},
        TBadOutput{"TetraNodeZero", Replaced(cCube, "24 4 2 0 1 2 3 9 7", "24 4 2 0 1 2 3 0 7")},
        TBadOutput{"TetraRepeatsANode", Replaced(cCube, "24 4 2 0 1 2 3 9 7", "24 4 2 0 1 2 3 9 2")},
        TBadOutput{"TetraWithThreeNodes", Replaced(cCube, "24 4 2 0 1 2 3 9 7", "24 4 2 0 1 2 3 9")},
        TBadOutput{"TriangleNodeOutOfRange", Replaced(cCube, "1 2 2 0 1 1 3 2", "1 2 2 0 1 1 3 12")},
        TBadOutput{"NoTetrahedra",
                   Replaced(cCube.substr(0, cCube.find("13 4 2")), "$Elements\n24\n", "$Elements\n12\n") +
                       "$EndElements\n"},
        TBadOutput{"SurfaceNodeMoved", Replaced(cCube, "3 1 1 0\n", "3 1 1.001 0\n"), true},
        TBadOutput{"SurfaceRenumbered", Replaced(cCube, "2 1 0 0\n3 1 1 0\n", "3 1 1 0\n2 1 0 0\n")},
        TBadOutput{"NodeAddedOnTheSurface", Replaced(cCube, "12 2 2 0 1 5 7 8", "12 2 2 0 1 5 7 9"), true},
        TBadOutput{"CoordinateNotANumber", Replaced(cCube, "0.5000000000000001", "0,5")},
        TBadOutput{"CoordinateBeyondSingle", Replaced(cCube, "0.5000000000000001", "1e300")},
        TBadOutput{"ElementFieldNotAnInteger", Replaced(cCube, "24 4 2 0 1 2 3 9 7", "24 4 2 0 1 2 3 9 7x")},
        TBadOutput{"SectionNeverEnds", Replaced(cCube, "$Nodes\n", "$Comments\nsomething\n$Nodes\n")},
        TBadOutput{"NoNodes", cCube.substr(0, cCube.find("$Nodes")) + cCube.substr(cCube.find("$Elements"))},
        // Counts no output of this size can hold: refused before they reach memory or arithmetic.
        TBadOutput{"TagCountAtTheInt64Limit",
                   Replaced(cCube, "24 4 2 0 1 2 3 9 7", "24 4 9223372036854775807 0 1 2 3 9 7")},
        TBadOutput{"TagCountBeyondTheLine", Replaced(cCube, "24 4 2 0 1 2 3 9 7", "24 4 7 0 1 2 3 9 7")},
        TBadOutput{"HugeNodeCount", Replaced(cCube, "$Nodes\n9\n", "$Nodes\n1073741823\n")}),
    [](const auto& info) { return std::string(info.param.Name); });

// Tetrahedra and the exact list TetraEdges must return for them: pairs with the smaller index
// first, in ascending order, without repeats.
struct TEdgeCase
{
    const char* Name;
    std::vector<std::array<std::int32_t, 4>> Tetrahedra;
    std::vector<TEdge> Edges;
};
class TTetraEdgesTest : public ::testing::TestWithParam<TEdgeCase>
{
};

// Whole lists are compared, so a wrong order, a reversed pair or a repeated edge fails as surely
// as a missing one.
TEST_P(TTetraEdgesTest, EachEdgeOnce)
{
    EXPECT_EQ(TetraEdges(GetParam().Tetrahedra), GetParam().Edges);
}

// The lone tetrahedron lists its corners as 3 1 0 2, so an edge taken straight from that order
// would appear as 3-1 instead of 1-3. The second pair names its shared face in opposite
// directions, 0 1 2 and 2 1 0, as neighbours may.
INSTANTIATE_TEST_SUITE_P(
    Cases, TTetraEdgesTest,
    ::testing::Values(
        TEdgeCase{"OneTetrahedron", {{3, 1, 0, 2}}, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
        // The shared face 0-1-2 gives its three edges once: 6 + 6 - 3 = 9.
        TEdgeCase{"TwoSharingAFace",
                  {{0, 1, 2, 3}, {2, 1, 0, 4}},
                  {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}}},
        TEdgeCase{"None", {}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The mesh is built by hand, with three surface nodes and one interior node, so that each expected
// index and position can be worked out on paper.
TEST(TTetraApplyTest, InteriorParticlesFirstThenOneSpringPerEdgeInWorldIndices)
{
    TTetraMesh mesh;
    mesh.SurfaceNodeCount = 3;
    mesh.Nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25f, 0.5f, 2}};
    mesh.Tetrahedra = {{0, 1, 2, 3}};
    mesh.Edges = TetraEdges(mesh.Tetrahedra);
    TRecordingSink sink;
    TRecordingHost host;
    // The surface's particles start at world index 40, positions are scaled by 100 and each spring
    // gets slack 0.125. The interior node (0.25, 0.5, 2) must therefore arrive at (25, 50, 200).
    // The three surface nodes are already particles and must not be added again.
    ASSERT_TRUE(ApplyTetraMesh(mesh, sink, 40, 100.0f, 0.125f, host));

    ASSERT_EQ(sink.FParticles.size(), 1u);
    EXPECT_FLOAT_EQ(sink.FParticles[0].X, 25.0f);
    EXPECT_FLOAT_EQ(sink.FParticles[0].Y, 50.0f);
    EXPECT_FLOAT_EQ(sink.FParticles[0].Z, 200.0f);
    // Surface node k is the actor's particle 40 + k; the interior node is the first new particle.
    std::set<TEdge> springs;
    // The set forgets order and repeats, so the list's own size is checked as well: six different
    // pairs from six calls mean that no edge was sent twice.
    for (const auto& s : sink.FSprings) {
        EXPECT_LT(s.A, s.B);
        EXPECT_EQ(s.Slack, 0.125f);
        springs.insert({s.A, s.B});
    }
    const std::int32_t i = cFirstNewParticle;
    EXPECT_EQ(springs, (std::set<TEdge>{{40, 41}, {40, 42}, {41, 42}, {40, i}, {41, i}, {42, i}}));
    EXPECT_EQ(sink.FSprings.size(), 6u);
    // A spring to an interior node needs the world index that AddParticle returns, so the
    // particles have to be added before the springs.
    EXPECT_EQ(sink.FEvents.front(), "particle");
    // The status is followed by a pump, which lets the window show it and gives a close its chance
    // before anything is added.
    EXPECT_EQ(host.FEvents, (std::vector<std::string>{"status:Generating springs...", "messages"}));
}

struct TSurfaceCase
{
    const char* Name;
    TSurface Surface;
    bool Closed;
};
class TClosedSurfaceTest : public ::testing::TestWithParam<TSurfaceCase>
{
};

// CheckClosedSurface returns the reason for a refusal, and an empty text means the surface is
// closed. The reason is printed when a case fails, as the comparison alone would show just true or
// false.
TEST_P(TClosedSurfaceTest, OnlyAClosedManifoldSurfaceIsMeshed)
{
    const TSurface& s = GetParam().Surface;
    EXPECT_EQ(CheckClosedSurface(s.Vertices, s.Triangles).empty(), GetParam().Closed)
        << CheckClosedSurface(s.Vertices, s.Triangles);
}

// Counts in whole triangles, three indices each: triangle 4 of the cube is indices 12 to 14, the
// corners 0 1 5. Its three edges are then left with one triangle apiece.
TSurface Without(TSurface s, std::size_t triangle)
{
    s.Triangles.erase(s.Triangles.begin() + std::ptrdiff_t(triangle * 3),
                      s.Triangles.begin() + std::ptrdiff_t(triangle * 3 + 3));
    return s;
}

// Here the position counts single indices, not triangles as in Without: position 7 of the cube is
// the middle corner of its third triangle.
TSurface With(TSurface s, std::size_t at, std::int32_t value)
{
    s.Triangles[at] = value;
    return s;
}

// Two closed tetrahedron surfaces joined at one edge: every edge has two triangles but 0-1 has four.
TSurface TwoTetrahedraOnAnEdge()
{
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}},
            {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 0, 1, 4, 0, 5, 1, 0, 4, 5, 1, 5, 4}};
}

// One index too many, 37 for the cube, so the list no longer divides into threes although the
// added index is itself a valid vertex.
TSurface PlusIndex(TSurface s, std::int32_t index)
{
    s.Triangles.push_back(index);
    return s;
}

// Adds a vertex that no triangle names; the triangles themselves stay closed.
TSurface WithVertex(TSurface s, TVector3f v)
{
    s.Vertices.push_back(v);
    return s;
}

// One coordinate of a used vertex is not a number while the triangles stay intact, so only a look
// at the positions can find the fault.
TSurface NanCube()
{
    TSurface s = Cube();
    s.Vertices[5].Y = std::nanf("");
    return s;
}

// The cube's vertices run from 0 to 7, which makes 8 the nearest index out of range.
// RepeatedCorner turns the first triangle, 0 2 1, into 0 0 1. In SingleQuad the diagonal 0-2 has
// two triangles, but the four outer edges have one each.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, TClosedSurfaceTest,
    ::testing::Values(
        TSurfaceCase{"Cube", Cube(), true}, TSurfaceCase{"Icosphere", Icosphere(1, 2.0f), true},
        TSurfaceCase{"SingleQuad", {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 2, 3, 0}}, false},
        TSurfaceCase{"CubeWithAHole", Without(Cube(), 4), false},
        TSurfaceCase{"NonManifoldEdge", TwoTetrahedraOnAnEdge(), false},
        TSurfaceCase{"CornerOutOfRange", With(Cube(), 7, 8), false},
        TSurfaceCase{"NegativeCorner", With(Cube(), 7, -1), false},
        TSurfaceCase{"RepeatedCorner", With(Cube(), 1, 0), false},
        TSurfaceCase{"PartTriangle", PlusIndex(Cube(), 0), false},
        TSurfaceCase{"NotFinite", NanCube(), false},
        TSurfaceCase{"VertexOnNoTriangle", WithVertex(Cube(), {0.5f, 0.5f, 5}), false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The whole operation against stand-in meshers: shell scripts given as the program's path.
class TTetraRunTest : public TScratchFolderTest
{
protected:
    // A stand-in mesher that records its arguments, then runs the body (its output file is ${10}).
    std::string FakeMesher(const std::string& body)
    {
        // The program's name holds a space too, so a command line put together without quoting
        // would fail to find it.
        const std::filesystem::path script = FRoot / "fake gmsh";
        // The arguments are saved one per line before the body runs. That makes the existence of
        // args.txt proof that the mesher was started, even if the body fails at once, and tests of
        // an early refusal rely on its absence.
        foundation::SaveByteStringToFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                     (FRoot / "args.txt").string() + "\"\n" + body + "\n");
        // The file is started as a program by its path, which needs the execute permission.
        chmod(script.c_str(), 0755);
        return script.string();
    }
    // Saves the text beside the script and returns the shell command that copies it to the
    // mesher's output path. A test has one such file, so a second call replaces the text of the
    // first. The braces in ${10} are needed: the shell reads $10 as $1 followed by a zero.
    std::string CannedOutput(const std::string& text)
    {
        foundation::SaveByteStringToFile(FRoot / "canned.msh", text);
        return "cat \"" + (FRoot / "canned.msh").string() + "\" > \"${10}\"";
    }
    // Runs the cube with base index 0, scale 100 and slack 0.5. An empty program leaves the choice
    // to the host's setting. The default limit is the long one meant for waiting on events; tests
    // of the limit itself pass their own.
    TTetraResult Run(const std::string& program, int timeLimitMs = testsupport::cEventWaitMs)
    {
        const TSurface cube = Cube();
        return GenerateTetraSprings(cube.Vertices, cube.Triangles, {FDir / "Cloth.obj", program, timeLimitMs},
                                    0, 100.0f, 0.5f, FSink, FHost);
    }
    /// The mesher's own failure shows its message; one the program met before the mesher ran says
    /// what it was (the message and the detail), never the mesher's text.
    void ExpectRefusedAndNothingApplied(const TTetraResult& r, bool mesherRan = true,
                                        const std::string& reason = {})
    {
        // Shared by the failure tests: no particle or spring may have been added, the user sees
        // one error status followed by a pump, and the work folder is left empty. Pumps before
        // that status are skipped, as their number depends on how long the mesher ran.
        EXPECT_FALSE(r.Succeeded);
        if (mesherRan)
            EXPECT_EQ(r.Error, "GMSH was not able to generate Tetra elements!" + reason);
        else
            EXPECT_EQ(r.Error, "The tetrahedral filling could not run the mesher: " + r.Detail);
        EXPECT_TRUE(FSink.FEvents.empty());
        EXPECT_EQ(FHost.EventsAfterTheMesher(),
                  (std::vector<std::string>{"status:Error in Tetra generation", "messages"}));
        EXPECT_TRUE(Leftovers().empty());
    }

    // Googletest builds a new fixture object for each test, so both recorders start empty.
    TRecordingSink FSink;
    testsupport::TClosingAt<TRecordingHost> FHost;
};

// The close brought by the pump before the filling: nothing reaches the world and nothing is to be
// shown, and the mesher's files are gone.
TEST_F(TTetraRunTest, TheCloseAtItsPumpAddsNothing)
{
    // The close comes at the pump that follows "Generating springs...", after the mesher's end.
    FHost.FOnPump = [this] {
        // FOnPump is called after "messages" has been recorded, so the status it looks for is the
        // last event but one, and the size check keeps that index from wrapping below zero. The
        // close is set once, while FCloseAtPump is still 0; otherwise a later pump could move it
        // on.
        if (FHost.FCloseAtPump == 0 && FHost.FEvents.size() >= 2 &&
            FHost.FEvents[FHost.FEvents.size() - 2] == "status:Generating springs...")
            FHost.FCloseAtPump = FHost.FPumps + 1;
    };
    const TTetraResult r = Run(FakeMesher(CannedOutput(cCubeOutput)));
    // A stop is an outcome of its own, neither success nor failure: Error stays empty and no error
    // status follows the one for the springs.
    EXPECT_TRUE(r.Stopped);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.Error, "");
    EXPECT_TRUE(FSink.FEvents.empty());
    EXPECT_EQ(FHost.EventsAfterTheMesher(),
              (std::vector<std::string>{"status:Generating springs...", "messages"}));
    EXPECT_TRUE(Leftovers().empty());
}

// The host's pump turns while the mesher runs, so the window stays live: this mesher ends only once a
// pump has made its mark, and a wait without the pump would end at the time limit.
TEST_F(TTetraRunTest, TheHostPumpsWhileTheMesherRuns)
{
    const std::filesystem::path mark = FRoot / "pumped";
    // Each pump writes the mark again, which does no harm, as the script asks only whether the
    // file exists.
    FHost.FOnPump = [&mark] { foundation::SaveByteStringToFile(mark, ""); };
    const TTetraResult r = Run(FakeMesher("while [ ! -e \"" + mark.string() + "\" ]; do sleep 0.01; done\n" +
                                          CannedOutput(cCubeOutput)));
    ASSERT_TRUE(r.Succeeded) << r.Detail;
    EXPECT_EQ(FSink.FParticles.size(), 1u);
    EXPECT_TRUE(Leftovers().empty());
}

// The close brought by a pump while the mesher runs stops it: the mesher and what it started are
// killed and reaped, nothing reaches the world, no failure is shown, the mesher's files are gone.
TEST_F(TTetraRunTest, TheCloseWhileTheMesherRunsStopsItAndAddsNothing)
{
    // The script writes both process ids outside the work folder, so they survive the run and do
    // not count among the leftovers.
    const std::filesystem::path mesherPid = FRoot / "mesher.pid", childPid = FRoot / "child.pid";
    // The close comes once the mesher has started its child: both are known to run.
    FHost.FOnPump = [&] {
        // The newline that echo writes last shows that the whole number has arrived; a file just
        // created or half written must not trigger the close. The mesher's own id is written
        // earlier in the script, so it is complete by then as well.
        if (FHost.FCloseAtPump == 0 && foundation::LoadByteStringFromFile(childPid).ends_with('\n'))
            FHost.FCloseAtPump = FHost.FPumps + 1;
    };
    // The closing wait keeps the shell alive beside its child. Without it the script would end at
    // once and there would be no running mesher to stop.
    const TTetraResult r = Run(FakeMesher("echo $$ > \"" + mesherPid.string() +
                                          "\"\nsleep 1000 &\necho $! > \"" + childPid.string() + "\"\nwait"));
    EXPECT_TRUE(r.Stopped);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.Error, "");
    EXPECT_TRUE(FSink.FEvents.empty());
    // Unlike a close at the filling, this one comes before any status was shown, so the list must
    // be empty altogether.
    EXPECT_TRUE(FHost.EventsAfterTheMesher().empty()) << "a status after the close";
    EXPECT_TRUE(Leftovers().empty());

    const std::string mesher = foundation::LoadByteStringFromFile(mesherPid);
    const std::string child = foundation::LoadByteStringFromFile(childPid);
    ASSERT_FALSE(mesher.empty());
    ASSERT_FALSE(child.empty());
    // What the close missed (the fault) ends with the test all the same: the child sleeps long.
    testsupport::TProcessGuard mesherLeft(pid_t(std::stol(mesher)), false);
    testsupport::TProcessGuard childLeft(pid_t(std::stol(child)), false);
    // kill sets errno only when it fails, so an old value must not be mistaken for its answer.
    // Signal 0 sends nothing and merely asks whether the process exists. A zombie still counts as
    // existing, so ESRCH shows that the mesher was reaped and not just killed.
    errno = 0;
    EXPECT_EQ(::kill(pid_t(std::stol(mesher)), 0), -1) << "the mesher is still there, running or a zombie";
    EXPECT_EQ(errno, ESRCH);
    if (errno == ESRCH)
        mesherLeft.Reaped();
    // The sleeping child belongs to the shell, not to this process, so the test cannot wait for it
    // as a parent would. Its state is read from /proc instead.
    const std::string statFile = "/proc/" + child.substr(0, child.find('\n')) + "/stat";
    const bool childEnded = testsupport::WaitUntil(
        [&] {
            const std::string stat = foundation::LoadByteStringFromFile(statFile);
            // The state letter stands two places after the parenthesis that closes the command
            // name. The search runs from the end because the name may itself contain a
            // parenthesis. An empty text means the entry is gone, and Z is a process that has
            // ended but is not yet reaped by its new parent.
            return stat.empty() || stat[stat.rfind(')') + 2] == 'Z';
        },
        [] { usleep(10'000); });
    EXPECT_TRUE(childEnded) << "the mesher's child outlived the close";
    if (childEnded)
        childLeft.Reaped(); // nothing of it runs
}

TEST_F(TTetraRunTest, MesherGetsAnArgumentVectorAndItsOutputIsApplied)
{
    const TTetraResult r = Run(FakeMesher(CannedOutput(cCubeOutput)));
    ASSERT_TRUE(r.Succeeded) << r.Detail;
    const std::string args = foundation::LoadByteStringFromFile(FRoot / "args.txt");
    // The nine arguments ahead of the two paths, as the script printed them, one per line. A path
    // split at a space would shift the lines after it.
    const std::string fixed = "-3\n-format\nmsh2\n-clmin\n1e20\n-clmax\n1e20\n-optimize\n-o\n";
    ASSERT_TRUE(args.starts_with(fixed)) << args;
    // The files are named after the OBJ, in a folder of the run's own that is gone afterwards.
    const std::size_t outputEnd = args.find('\n', fixed.size());
    const std::filesystem::path output = args.substr(fixed.size(), outputEnd - fixed.size());
    // The 2 taken off leaves out the newline after the output path and the one that ends the file,
    // so that the script's name is compared without it.
    const std::filesystem::path script = args.substr(outputEnd + 1, args.size() - outputEnd - 2);
    EXPECT_EQ(output.filename(), "Cloth.msh.msh");
    EXPECT_EQ(script.filename(), "Cloth.msh.geo");
    EXPECT_EQ(output.parent_path(), script.parent_path());
    EXPECT_NE(output.parent_path(), FDir);
    // The files' folder must be gone after a success too, not just after a refusal.
    EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
    EXPECT_EQ(FSink.FParticles.size(), 1u);
    EXPECT_EQ(FSink.FSprings.size(), 26u);
    EXPECT_EQ(FHost.EventsAfterTheMesher(),
              (std::vector<std::string>{"status:Generating springs...", "messages"}));
    EXPECT_TRUE(Leftovers().empty());
}

// The mesher's files are removed when the run ends, so the script itself has to copy them while it
// runs. Here ${11%.geo} strips the ending from the last argument, turning Cloth.msh.geo into
// Cloth.msh.
TEST_F(TTetraRunTest, MesherSeesTheSurfaceAndTheScript)
{
    // The script is the last argument; the surface is its name without ".geo".
    const TTetraResult r = Run(FakeMesher("cat \"${11%.geo}\" \"${11}\" > \"" + (FRoot / "seen.txt").string() +
                                          "\"\necho \"${11%.geo}\" > \"" + (FRoot / "surface.txt").string() +
                                          "\"\n" + CannedOutput(cCubeOutput)));
    ASSERT_TRUE(r.Succeeded) << r.Detail;
    const TSurface cube = Cube();
    std::string surface = foundation::LoadByteStringFromFile(FRoot / "surface.txt");
    // Drops the newline added by echo, which would otherwise end up inside the quoted name of the
    // expected script.
    surface.pop_back();
    // cat joined the surface and the script in that order, so the expected text is the two joined
    // likewise.
    EXPECT_EQ(foundation::LoadByteStringFromFile(FRoot / "seen.txt"),
              GmshSurfaceText(cube.Vertices, cube.Triangles) + GmshScriptText(surface));
}

TEST_F(TTetraRunTest, HostPathSettingIsUsedWhenNoneIsGiven)
{
    // Set on the host alone; the empty program passed to Run is what makes this path count.
    FHost.FGmshPath = FakeMesher(CannedOutput(cCubeOutput));
    const TTetraResult r = Run("");
    EXPECT_TRUE(r.Succeeded) << r.Detail;
}

TEST_F(TTetraRunTest, MissingProgramIsRefused)
{
    const TTetraResult r = Run((FRoot / "no such gmsh").string());
    ExpectRefusedAndNothingApplied(r, false);
    // Only the start of the message is compared, as the system's reason follows the colon.
    EXPECT_TRUE(r.Detail.starts_with("cannot start \"" + (FRoot / "no such gmsh").string() + "\": "))
        << r.Detail;
}

TEST_F(TTetraRunTest, HangingMesherIsStoppedAtTheTimeLimit)
{
    // The script writes a complete, good output before it hangs, so a finished file must not
    // rescue a run that overran its limit. With exec the sleep takes the shell's place and leaves
    // a single process to stop.
    const std::string mesher = FakeMesher(CannedOutput(cCubeOutput) + "\nexec sleep 60");
    const TTetraResult r = Run(mesher, 300);
    // The box says why: the time ran out, not that the cloth cannot be filled.
    ExpectRefusedAndNothingApplied(r, true,
                                   " \"" + mesher + "\" did not finish within 300 ms and was stopped.");
    EXPECT_NE(r.Detail.find("did not finish"), std::string::npos) << r.Detail;
}

// A script body and the text it may copy to the output. Every case must end with the mesher's own
// failure message, whatever went wrong.
struct TFakeCase
{
    const char* Name;
    std::string Body; ///< with CANNED standing for the copy of a canned output
    std::string Output;
};
class TTetraFakeMesherTest : public TTetraRunTest, public ::testing::WithParamInterface<TFakeCase>
{
};

TEST_P(TTetraFakeMesherTest, FailingMesherIsRefused)
{
    std::string body = GetParam().Body;
    // Bodies without the word stay as they are and write no output at all.
    if (const std::size_t at = body.find("CANNED"); at != std::string::npos)
        body.replace(at, 6, CannedOutput(GetParam().Output));
    ExpectRefusedAndNothingApplied(Run(FakeMesher(body)));
}

// The first case has a good output but a bad exit code, the cases with CANNED alone exit with 0
// but leave a bad output. Both the exit and the file therefore have to be checked.
INSTANTIATE_TEST_SUITE_P(
    Meshers, TTetraFakeMesherTest,
    ::testing::Values(
        // The real mesher writes a file without tetrahedra and exits with 1 when it cannot mesh.
        TFakeCase{"ExitsNonZeroAfterWriting", "CANNED\nexit 1", cCubeOutput},
        TFakeCase{"ExitsNonZero", "exit 3", ""}, TFakeCase{"WritesNothing", "exit 0", ""},
        TFakeCase{"WritesVersion41", "CANNED", Replaced(cCubeOutput, "2.2 0 8", "4.1 0 8")},
        TFakeCase{"WritesTruncated", "CANNED", cCube.substr(0, cCube.size() / 2)},
        TFakeCase{"WritesAnEmptyFile", "CANNED", ""}, TFakeCase{"KilledBySignal", "kill -9 $$", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// The quad's outer edges have one triangle each, so there is no inside to fill. The program would
// have produced a good output, which means the refusal can only come from the check made before it
// starts.
TEST_F(TTetraRunTest, OpenSurfaceIsRefusedBeforeTheMesherRuns)
{
    const std::string program = FakeMesher(CannedOutput(cCubeOutput));
    const std::vector<TVector3f> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<std::int32_t> triangles = {0, 1, 2, 2, 3, 0};
    const TTetraResult r = GenerateTetraSprings(quad, triangles, {FDir / "Cloth.obj", program, 20'000}, 0,
                                                100.0f, 0.5f, FSink, FHost);
    ExpectRefusedAndNothingApplied(r, false);
    EXPECT_NE(r.Detail.find("to enclose a volume"), std::string::npos) << r.Detail;
    EXPECT_FALSE(std::filesystem::exists(FRoot / "args.txt"));
}

TEST_F(TTetraRunTest, FilesOfTheUsersBesideTheObjAreNeitherReadNorTouched)
{
    // Files of the names the mesher's files once had beside the OBJ: a stale output among them
    // must not pass for this run's, and none of them may be overwritten or removed.
    const std::vector<std::string> names = {"Cloth.msh", "Cloth.msh.geo", "Cloth.msh.msh", "Cloth.msh.log"};
    for (const std::string& name : names)
        foundation::SaveByteStringToFile(FDir / name, name == "Cloth.msh.msh" ? cCubeOutput : "mine " + name);
    // The mesher reports success without writing anything, while a perfectly good mesh lies beside
    // the OBJ under the output's name. If that file were read, the run would succeed.
    const TTetraResult r = Run(FakeMesher("exit 0"));
    EXPECT_FALSE(r.Succeeded);
    EXPECT_TRUE(FSink.FEvents.empty());
    for (const std::string& name : names)
        EXPECT_EQ(foundation::LoadByteStringFromFile(FDir / name),
                  name == "Cloth.msh.msh" ? cCubeOutput : "mine " + name)
            << name;
    // As many files as were put there: none removed, and none added by the run.
    EXPECT_EQ(Leftovers().size(), names.size());
}

TEST_F(TTetraRunTest, ObjInAFolderThatDoesNotExistStillMeshes)
{
    const TSurface cube = Cube();
    // The OBJ path serves to name the mesher's files, so its folder need not exist, and the run
    // must not create it either.
    const TTetraResult r = GenerateTetraSprings(
        cube.Vertices, cube.Triangles,
        {FDir / "no folder" / "Cloth.obj", FakeMesher(CannedOutput(cCubeOutput)), 20'000}, 0, 100.0f, 0.5f,
        FSink, FHost);
    EXPECT_TRUE(r.Succeeded) << r.Detail;
    EXPECT_FALSE(std::filesystem::exists(FDir / "no folder"));
}

TEST(TTetraApplyTest, MeshWithAnEdgeBeyondItsNodesAddsNothing)
{
    TTetraMesh mesh;
    mesh.SurfaceNodeCount = 3;
    mesh.Nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25f, 0.5f, 2}};
    // Four nodes have indices 0 to 3, so 4 is one too far. The bad edge comes second, after a good
    // one, to show that all the edges are checked before the first particle or spring is added.
    mesh.Edges = {{0, 1}, {2, 4}};
    TRecordingSink sink;
    TRecordingHost host;
    EXPECT_THROW((void)ApplyTetraMesh(mesh, sink, 0, 100.0f, 0.5f, host), foundation::EAssertionFailed);
    EXPECT_TRUE(sink.FEvents.empty());
}

TEST_F(TTetraRunTest, NameThatCannotBeQuotedInTheScriptIsRefused)
{
    // The quote in the OBJ's name would carry over to the surface's name and end the string of the
    // script's Merge line too early. The refusal comes before the mesher is started.
    const TSurface cube = Cube();
    const TTetraResult r = GenerateTetraSprings(
        cube.Vertices, cube.Triangles, {FDir / "Clo\"th.obj", FakeMesher(CannedOutput(cCubeOutput)), 20'000},
        0, 100.0f, 0.5f, FSink, FHost);
    ExpectRefusedAndNothingApplied(r, false);
    EXPECT_NE(r.Detail.find("cannot be quoted"), std::string::npos) << r.Detail;
}

using testsupport::TTemporaryFolderVariable;

struct TNoScratchCase
{
    const char* Name;
    bool AFile; ///< the temporary folder's name holds a file; else nothing
};
class TTetraNoScratchTest : public TTetraRunTest, public ::testing::WithParamInterface<TNoScratchCase>
{
};

// Without a scratch folder the mesher never runs, and the message says where the folder was to be made.
TEST_P(TTetraNoScratchTest, SaysWhichFolderTheScratchFolderCouldNotBeMadeIn)
{
    // The script is written to FRoot before the variable changes, so a program that works is at
    // hand and the missing scratch folder is the one thing wrong.
    const std::string program = FakeMesher(CannedOutput(cCubeOutput));
    const std::filesystem::path temporary = FRoot / "temporary";
    if (GetParam().AFile)
        foundation::SaveByteStringToFile(temporary, "a file");
    TTetraResult r;
    {
        // The inner block limits the changed variable to the run itself; the checks come after its
        // scope has ended.
        const TTemporaryFolderVariable variable(temporary.string());
        r = Run(program);
    }
    ExpectRefusedAndNothingApplied(r, false);
    EXPECT_EQ(r.Detail, "cannot make a scratch folder: the temporary folder \"" + temporary.string() + "\" (TMPDIR) " +
                            (GetParam().AFile ? "is not a folder" : "does not exist"));
    EXPECT_FALSE(std::filesystem::exists(FRoot / "args.txt")) << "the mesher ran";
}

INSTANTIATE_TEST_SUITE_P(Folders, TTetraNoScratchTest,
                         ::testing::Values(TNoScratchCase{"Missing", false}, TNoScratchCase{"AFile", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The positions the caller gave may be live ones that the host's pump moves while the mesher runs (a
// window's run): the mesher's output is checked against what it was given, and the filling is made.
TEST_F(TTetraRunTest, PositionsMovedDuringTheWaitDoNotRefuseTheMeshersOutput)
{
    // The script waits for this mark, and the pump writes it after moving the vertices. The output
    // therefore cannot appear before the live positions differ from the given ones by at least
    // 0.25 in X.
    const std::filesystem::path mark = FRoot / "pumped";
    TSurface live = Cube();
    FHost.FOnPump = [&] {
        for (TVector3f& v : live.Vertices)
            v.X += 0.25f;
        foundation::SaveByteStringToFile(mark, "");
    };
    const std::string program = FakeMesher("while [ ! -e \"" + mark.string() + "\" ]; do sleep 0.01; done\n" +
                                           CannedOutput(cCubeOutput));
    const TTetraResult r = GenerateTetraSprings(live.Vertices, live.Triangles,
                                                {FDir / "Cloth.obj", program, testsupport::cEventWaitMs}, 0,
                                                100.0f, 0.5f, FSink, FHost);
    ASSERT_TRUE(r.Succeeded) << r.Error << "\n" << r.Detail;
    // Guards the test itself: vertex 0 starts at X = 0, and had it stayed there the success above
    // would prove nothing.
    ASSERT_NE(live.Vertices[0].X, 0.0f) << "the pump did not move the positions";
    ASSERT_EQ(FSink.FParticles.size(), 1u);
    EXPECT_FLOAT_EQ(FSink.FParticles[0].Z, 50.0f); // the interior node as the mesher placed it, scaled
    EXPECT_EQ(FSink.FSprings.size(), 26u);
}

} // namespace
} // namespace tl::simulation
