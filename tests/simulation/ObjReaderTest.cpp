// The engine's OBJ reader: what it makes of good files, and how it refuses bad ones with the mesh
// left as it was. The corrupt-file table takes bytes from files, so it belongs under the sanitizers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/CaseNames.h"
#include "tests/support/FifoSwap.h"

namespace tl::simulation {
namespace {

using ::testing::ElementsAre;
using testing::TTempFolder;
using testsupport::PrintTo;

TEST(TObjReaderTest, QuadSplitsIntoTwoTrianglesSharingItsDiagonal)
{
    TTempFolder folder;
    TCollisionItem item;
    item.LoadObj(folder.Write("quad.obj", testing::cQuadObj));
    // The four corners become triangles (0,1,2) and (2,3,0). The second starts at the third corner
    // and closes at the first, so both keep the winding of the face line and share edge 0-2.
    EXPECT_THAT(item.FTriangles, ElementsAre(0, 1, 2, 2, 3, 0));
    EXPECT_FLOAT_EQ(item.FVertexPositions[2].X, 1.0f); // x100
    EXPECT_FLOAT_EQ(item.FVertexPositions[2].Y, 1.0f);
    // The starts hold one entry more than there are vertices: the faces of vertex v are
    // FVertexFaces from starts[v] up to, but not including, starts[v+1]. Vertex 2 owns entries 3
    // and 4, which are faces 0 and 1. Vertex 3 owns entry 5 alone, face 1.
    EXPECT_THAT(item.FVertexFaceStarts, ElementsAre(0, 2, 3, 5, 6));
    EXPECT_THAT(item.FVertexFaces, ElementsAre(0, 1, 0, 0, 1, 1));
}

TEST(TObjReaderTest, CornerTakesItsVertexField)
{
    TTempFolder folder;
    TCollisionItem item;
    item.LoadObj(folder.Write("c.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 1 1\n"
                                       "vt 0 0\nvn 0 0 1\nf 5/2/7 1//3 2/1\n"));
    // Only the number before the first slash counts, less one: 5/2/7 gives 4, 1//3 gives 0 and 2/1
    // gives 1. The file has a single vt and a single vn, so the indices 2, 7 and 3 in the other
    // fields point at nothing, and the face is still accepted.
    EXPECT_THAT(item.FTriangles, ElementsAre(4, 0, 1));
}

TEST(TObjReaderTest, FacesGoToTheirMaterialGroupAndEarlyFacesToADefaultGroup)
{
    TTempFolder folder;
    TDynamicActor actor;
    TCollisionItem item;
    const auto path =
        folder.Write("m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                              "f 1 2 3\nusemtl Skin\nf 3 2 4\nusemtl Cloth\nf 1 2 4\nusemtl Skin\nf 1 3 4\n");
    item.LoadObj(path);
    // Groups stand in order of first use, and the second "usemtl Skin" reopens the existing group
    // instead of adding a fourth. The assertion is fatal because the lines below index the groups.
    ASSERT_EQ(item.FMaterialGroups.size(), 3u);
    EXPECT_EQ(item.FMaterialGroups[0].FGroupName, "default");
    EXPECT_THAT(item.FMaterialGroups[0].FMaterialVertices, ElementsAre(0, 1, 2));
    EXPECT_EQ(item.FMaterialGroups[1].FGroupName, "Skin");
    // The item keeps the corners in file order with repeats: face 3 2 4 gives 2, 1, 3 and the
    // later face 1 3 4 appends 0, 2, 3.
    EXPECT_THAT(item.FMaterialGroups[1].FMaterialVertices, ElementsAre(2, 1, 3, 0, 2, 3));
    // The actor keeps each group's vertices sorted without repeats.
    actor.LoadObj(path);
    EXPECT_THAT(actor.FMaterialGroups[1].FMaterialVertices, ElementsAre(0, 1, 2, 3));
}

TEST(TObjReaderTest, ManyMaterialNamesKeepTheirOrderAndTheirFaces)
{
    // Every name twice, the second time in reverse order: each group gets both of its faces.
    constexpr int cNames = 5000;
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // The first 5000 rounds write m0 to m4999. After that the name is 9999 - k, so round 5000
    // repeats m4999 and round 9999 ends with m0. A lookup that remembers only the latest group
    // would fail here.
    for (int k = 0; k < 2 * cNames; ++k)
        text += "usemtl m" + std::to_string(k < cNames ? k : 2 * cNames - 1 - k) + "\nf 1 2 3\n";
    TTempFolder folder;
    TCollisionItem item;
    item.LoadObj(folder.Write("many.obj", text));
    ASSERT_EQ(item.FMaterialGroups.size(), std::size_t(cNames));
    // A stride of 997 samples the groups 0, 997, 1994, 2991, 3988 and 4985, enough to show a shift
    // in the order without thousands of matcher runs.
    for (int k = 0; k < cNames; k += 997) {
        EXPECT_EQ(item.FMaterialGroups[std::size_t(k)].FGroupName, "m" + std::to_string(k));
        EXPECT_THAT(item.FMaterialGroups[std::size_t(k)].FMaterialVertices, ElementsAre(0, 1, 2, 0, 1, 2));
    }
}

TEST(TObjReaderTest, LinesOfOtherKindsAreIgnored)
{
    TTempFolder folder;
    TCollisionItem item;
    // Besides the foreign keywords, the text has vertex lines that start with a tab or blanks and
    // one with a fourth number, 7, which is dropped. The vn line must not count as a vertex, or
    // the total below would be 4.
    item.LoadObj(folder.Write(
        "g.obj", "# comment\r\nmtllib x.mtl\r\no body\r\n\tv 0 0 0\r\n  v\t1 0 0 7\r\n"
                 "v 0 1 0\r\nvn 0 0 1\r\ng grp\r\ns off\r\nxyz 1 2\r\n\r\nl 1 2\r\nf 1 2 3\r\n"));
    EXPECT_EQ(item.VertexCount(), 3);
    EXPECT_THAT(item.FTriangles, ElementsAre(0, 1, 2));
}

struct TTextCase
{
    const char* Name;
    const char* Text;
};

class TObjLineEndTest : public ::testing::TestWithParam<TTextCase>
{
};

TEST_P(TObjLineEndTest, EveryConventionGivesTheSameMesh)
{
    TTempFolder folder;
    TCollisionItem item;
    item.LoadObj(folder.Write("e.obj", GetParam().Text));
    // Fatal, because the next lines index the positions. A reader that missed the lone carriage
    // returns would see one long line and arrive here with the wrong count.
    ASSERT_EQ(item.VertexCount(), 4);
    EXPECT_FLOAT_EQ(item.FVertexPositions[0].X, 0.0f);
    EXPECT_FLOAT_EQ(item.FVertexPositions[1].X, 100.0f);
    EXPECT_THAT(item.FTriangles, ElementsAre(0, 1, 2, 2, 3, 0));
}

// Every text describes the same four vertices and one quad. "Mixed" also has an empty line between
// two carriage returns and no line end after its last face, so the final line must be taken at the
// end of the file too.
INSTANTIATE_TEST_SUITE_P(
    Texts, TObjLineEndTest,
    ::testing::Values(TTextCase{"Lf", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
                      TTextCase{"CrLf", "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nf 1 2 3 4\r\n"},
                      TTextCase{"CrOnly", "v 0 0 0\rv 1 0 0\rv 1 1 0\rv 0 1 0\rf 1 2 3 4\r"},
                      TTextCase{"Mixed", "v 0 0 0\rv 1 0 0\r\nv 1 1 0\nv 0 1 0\r\rf 1 2 3 4"},
                      // A byte-order mark must not hide the first vertex and shift every face index.
                      TTextCase{"ByteOrderMarkLf", "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
                      TTextCase{"ByteOrderMarkCrOnly", "\xEF\xBB\xBFv 0 0 0\rv 1 0 0\rv 1 1 0\rv 0 1 0\rf 1 2 3 4\r"},
                      TTextCase{"Tabs", "\tv\t0\t0 0\nv 1\t0\t0\t\nv\t1 1 0\n \tv 0 1 0\nf\t1 2\t3 4\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TObjReaderTest, MessageShowsControlCharactersEscaped)
{
    TTempFolder folder;
    TCollisionItem item;
    try {
        item.LoadObj(folder.Write("esc.obj", "v 0 0 0\nv 1 \x1B[2J\x7F\xFF 0\nv 0 1 0\nf 1 2 3\n"));
        // FAIL records the failure and returns from the test, so a reader that accepts the text
        // never reaches the checks on the message.
        FAIL() << "accepted";
    } catch (const EObjFileError& e) {
        const std::string message = e.what();
        // The bad word appears in quotes with each unprintable byte as a backslash, x and two hex
        // digits, while the printable "[2J" stays as it is. The doubled backslashes here stand for
        // single ones in the message.
        EXPECT_NE(message.find("'\\x1B[2J\\x7F\\xFF'"), std::string::npos) << message;
        // The pair of bounds works for either signedness of char: byte 0xFF is -1 where char is
        // signed and fails the lower bound, or 255 where it is unsigned and fails the upper one. A
        // line break would fail as well, so the message must stay on one line.
        for (const char c : message)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "raw byte " << int(static_cast<unsigned char>(c));
    }
}

TEST(TObjReaderTest, VertexLineRuleIsSharedWithTheDisplayReader)
{
    // The keyword must be the whole word "v" in lower case, after optional blanks or tabs. Testing
    // the first letter alone would count vn and vt lines as vertices and shift the numbering that
    // faces refer to.
    EXPECT_TRUE(IsObjVertexLine("v 1 2 3"));
    EXPECT_TRUE(IsObjVertexLine(" \tv\t1 2 3"));
    EXPECT_FALSE(IsObjVertexLine("vn 0 0 1"));
    EXPECT_FALSE(IsObjVertexLine("vt 0 0"));
    EXPECT_TRUE(IsObjVertexLine("v")); // a vertex without coordinates: both readers refuse the file
    EXPECT_FALSE(IsObjVertexLine("V 1 2 3"));
    EXPECT_FALSE(IsObjVertexLine("# v 1 2 3"));
}

TEST(TObjReaderTest, ReloadLeavesNothingOfTheFirstMesh)
{
    TTempFolder folder;
    THeadlessEngineHost host;
    TCollisionItem item;
    item.SetHost(host);
    item.LoadObj(folder.Write("a.obj", "usemtl A\n" + std::string(testing::cQuadObj)));
    // These four calls fill the data derived from the quad: normals, normal vertices, grid and
    // boundary edges. Without them the checks after the second load would pass on containers that
    // had never been filled.
    item.ComputeNormals();
    item.ListNormalVertices();
    item.BuildGrid();
    item.FindBoundaryEdges();
    item.LoadObj(folder.Write("b.obj", "v 0 0 0\nv 0.02 0 0\nv 0 0.02 0\nf 1 2 3\n"));
    EXPECT_EQ(item.VertexCount(), 3);
    EXPECT_THAT(item.FTriangles, ElementsAre(0, 1, 2));
    ASSERT_EQ(item.FMaterialGroups.size(), 1u);
    EXPECT_EQ(item.FMaterialGroups[0].FGroupName, "default");
    // Edges, normal vertices and grid come back empty, since their indices referred to the old
    // mesh; they must be computed again after a load. The normals and face starts are instead
    // sized for the new mesh: 3 vertices give 3 normals and 3 + 1 starts.
    EXPECT_TRUE(item.FBoundaryEdges.empty());
    EXPECT_TRUE(item.FNormalVertices.empty());
    EXPECT_TRUE(item.FGridItems.empty());
    EXPECT_EQ(item.FVertexNormals.size(), 3u);
    EXPECT_EQ(item.FVertexFaceStarts.size(), 4u);
}

struct TCorruptCase
{
    const char* Name;
    const char* Text;
    std::int32_t Line; ///< line the error names; 0 for the whole file
};

class TObjCorruptFileTest : public ::testing::TestWithParam<TCorruptCase>
{
};

TEST_P(TObjCorruptFileTest, IsRefusedWithTheMeshUnchanged)
{
    TTempFolder folder;
    TCollisionItem item;
    item.LoadObj(folder.Write("good.obj", testing::cQuadObj));
    // Copies, not references: they must hold the state from before the bad load for the comparison
    // at the end.
    const auto positions = item.FVertexPositions;
    const auto triangles = item.FTriangles;
    const auto faces = item.FVertexFaces;
    const auto path = folder.Write("bad.obj", GetParam().Text);
    try {
        item.LoadObj(path);
        FAIL() << "accepted";
    } catch (const EObjFileError& e) {
        EXPECT_EQ(e.LineNumber(), GetParam().Line) << e.what();
        EXPECT_EQ(e.FileName(), path);
        EXPECT_NE(std::string(e.what()).find("bad.obj"), std::string::npos);
    }
    // Reached after the refusal was caught. A reader that filled the item while still parsing
    // would leave fewer vertices or new faces here, so the text must be accepted as a whole before
    // the item changes.
    EXPECT_EQ(item.VertexCount(), 4);
    EXPECT_EQ(item.FVertexPositions[2].X, positions[2].X);
    EXPECT_EQ(item.FTriangles, triangles);
    EXPECT_EQ(item.FVertexFaces, faces);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TObjCorruptFileTest,
    ::testing::Values(TCorruptCase{"BadNumber", "v 0 0 0\nv 1 0 0\nv 0 1,5 0\nf 1 2 3\n", 3},
                      TCorruptCase{"NumberWithTrailingText", "v 0 0 0\nv 1 0 0\nv 0 1.5x 0\nf 1 2 3\n", 3},
                      TCorruptCase{"NotANumber", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n", 2},
                      TCorruptCase{"Infinite", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n", 2},
                      TCorruptCase{"MissingCoordinate", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n", 2},
                      TCorruptCase{"IndexZero", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", 4},
                      TCorruptCase{"NegativeIndex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\n", 4},
                      TCorruptCase{"IndexBeyondVertexCount", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", 4},
                      TCorruptCase{"IndexBeyondInt32", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999\n", 4},
                      TCorruptCase{"BadIndex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x/1\n", 4},
                      TCorruptCase{"EmptyVertexField", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 /1/1\n", 4},
                      TCorruptCase{"FaceWithOneCorner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1\n", 4},
                      TCorruptCase{"FaceWithTwoCorners", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\nf 1 2 3\n", 4},
                      TCorruptCase{"FaceWithoutCorners", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf\n", 4},
                      TCorruptCase{"BadCornerAfterTheFourth",
                                   "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4 0\n", 5},
                      TCorruptCase{"TruncatedVertexLine", "v 0 0 0\nv 1 0 0\nv 0 1", 3},
                      TCorruptCase{"TruncatedAfterKeyword", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nv", 5},
                      TCorruptCase{"TruncatedNumber", "v 0 0 0\nv 1 0 0\nv 0 1e", 3},
                      TCorruptCase{"UsemtlWithoutName", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl\nf 1 2 3\n", 4},
                      TCorruptCase{"EmptyFile", "", 0},
                      TCorruptCase{"CrOnlyBadNumber", "v 0 0 0\rv 1 x 0\rv 0 1 0\rf 1 2 3\r", 2},
                      TCorruptCase{"OnlyAByteOrderMark", "\xEF\xBB\xBF", 0},
                      TCorruptCase{"OnlyComments", "# nothing\n\n   \nvn 0 0 1\n", 0},
                      TCorruptCase{"FacesWithoutVertices", "f 1 2 3\n", 0},
                      TCorruptCase{"BinaryGarbage",
                                   "\x7f"
                                   "ELF\x01\x02\xff\xfe\nv\x01",
                                   0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TObjReaderTest, MissingFileIsRefused)
{
    TTempFolder folder;
    TCollisionItem item;
    // A file that can't be opened raises the same exception type as a malformed one, so a caller
    // needs a single handler for both.
    EXPECT_THROW(item.LoadObj(folder.Path() / "none.obj"), EObjFileError);
}

// The file is opened once and checked as opened: a FIFO put at its name at any moment (a host's
// export folder is anyone's to write in) is refused at once and never waited on.
TEST(TObjReaderTest, AFifoSwappedInNeverHoldsTheReader)
{
    TTempFolder folder;
    const std::filesystem::path path = folder.Path() / "swapped.obj";
    const bool returned =
        testsupport::ReadsReturnWhileAFifoSwapsIn(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", [&] {
            // Either outcome is right, depending on when the swap happens: the regular file gives
            // its three positions, the FIFO gives the refusal. What must not happen is a read that
            // never returns, which the helper reports through its result.
            try {
                EXPECT_EQ(ReadObjFile(path).Positions.size(), 3u);
            } catch (const EObjFileError& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr("the file is not a regular file"));
            }
        });
    EXPECT_TRUE(returned) << "a read stayed blocked at the FIFO";
}

TEST(TObjReaderTest, SaveObjThenLoadObjGivesTheSameMesh)
{
    TTempFolder folder;
    TCollisionItem item;
    item.LoadObj(folder.Write("a.obj", "v 0.123 -4.5678 1e-7\nv 12.3456789 0.1 -0.3333333\nv 7 8 9\n"
                                       "v -1 -2 -3\nf 1 2 3 4\n"));
    const auto path = folder.Path() / "saved.obj";
    item.SaveObj(path);
    TCollisionItem copy;
    copy.LoadObj(path);
    ASSERT_EQ(copy.VertexCount(), item.VertexCount());
    // Compared exactly, without a tolerance: the saved text must carry enough digits to restore
    // every float, and the factor of 100 must cancel between saving and loading. Values such as
    // 1e-7 and 12.3456789 would expose a fixed or short number of decimals.
    for (std::int32_t v = 0; v < item.VertexCount(); ++v)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(copy.FVertexPositions[v][a], item.FVertexPositions[v][a]) << v << ' ' << a;
    EXPECT_EQ(copy.FTriangles, item.FTriangles);
}

// The OBJ rewritten in the exchange folder (a subdivided collision item) replaces what is under its
// name: a link left there to a user's file gives way, the user's file keeps its bytes.
TEST(TObjReaderTest, SaveObjReplacesALinkUnderItsNameAndWritesNothingThroughIt)
{
    TTempFolder folder;
    TCollisionItem item;
    item.LoadObj(folder.Write("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    const std::filesystem::path user = folder.Write("user.txt", "keep");
    const std::filesystem::path path = folder.Path() / "Chair.obj";
    std::filesystem::create_symlink(user, path);
    item.SaveObj(path);
    // Read through the file's own name, so the check doesn't depend on what now stands at the
    // link's path. Had the save followed the link, this would hold OBJ text.
    std::ifstream in(user, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    // is_symlink looks at the entry itself and doesn't follow it, so this shows that the link is
    // gone; the load below shows that a complete mesh took its place.
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    TCollisionItem copy;
    copy.LoadObj(path);
    EXPECT_EQ(copy.VertexCount(), 3);
}

} // namespace
} // namespace tl::simulation
