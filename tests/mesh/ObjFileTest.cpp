/*
 * Tests reading and writing OBJ text and the material files it names. Tables of short texts drive
 * the two main tests: one lists accepted input with the geometry it must give, the other damaged
 * input with the line and reason to be reported. Both also run the simulation's own reader on a
 * temporary copy, to pin down where the two readers agree and where they differ. The remaining
 * tests cover skipped lines, index resolution, FIFOs and folders in place of a file, a write and
 * read round trip, and materials. A refused read must leave the caller's list as it was.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "mesh/ObjFile.h"
#include "simulation/SimMesh.h"
#include "tests/support/FifoSwap.h"
#include "tests/support/TestFolder.h"

namespace tl::mesh {
namespace {

/// A file of the test's own in the temporary folder, removed at the end.
class TTempObj
{
public:
    explicit TTempObj(std::string_view text, const char* name = "mesh.obj") : FPath(FFolder / name)
    {
        // Binary mode keeps line breaks and zero bytes as given. The stream is a temporary, so the
        // file is closed and complete once this statement ends.
        std::ofstream(FPath, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }

private:
    testsupport::TTestFolder FFolder{"tl-obj"}; ///< first: the file's name is in it
    std::filesystem::path FPath;
};

/// Groups as "name:corners,corners|name:corners" in list order; strip groups as "name:strip<n>".
std::string GroupSignature(const TMeshObject& mo)
{
    std::string s;
    for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g) {
        // The cast to a reference throws std::bad_cast for a group of another type, which fails
        // the test instead of reading wrong data.
        const auto& group = dynamic_cast<const TOBJFGVertexNormalTexIndexList&>(mo.FaceGroups()[g]);
        if (g > 0)
            s += "|";
        // A group without a name adds nothing here, so one unnamed triangle reads ":3".
        s += group.FName;
        s += ':';
        if (group.Mode() == TOBJFGMode::objfgmmTriangleStrip) {
            s += "strip";
            s += std::to_string(group.VertexIndices().Count());
            continue;
        }
        // One number per polygon: a pentagon gives "5", not three triangles, and two triangles in
        // one group give "3,3". A group without faces ends at its colon, as "b:" does.
        for (std::int32_t p = 0; p < group.PolygonVertices()->Count(); ++p) {
            if (p > 0)
                s += ',';
            s += std::to_string((*group.PolygonVertices())[p]);
        }
    }
    return s;
}

struct TReadCase
{
    const char* Name;
    std::string Text;
    std::int32_t Vertices;
    TVector3f Last;            ///< the last vertex
    std::string Groups;        ///< GroupSignature
    std::int32_t Normals;      ///< file normals plus computed ones
    std::int32_t TexCoords;
    bool EngineReads = true; ///< the engine's reader takes no relative indices
};

class TObjReadTest : public ::testing::TestWithParam<TReadCase>
{
};

TEST_P(TObjReadTest, GivesExactlyTheFilesGeometry)
{
    const TReadCase& c = GetParam();
    TMeshObjectList list;
    ReadObjText(c.Text, "case.obj", list);
    // However many groups a text names, it becomes one mesh object; the groups are face groups
    // within it.
    ASSERT_EQ(list.Count(), 1);
    const TMeshObject& mo = list[0];
    EXPECT_EQ(mo.Mode(), TMeshObjectMode::momFaceGroups);
    ASSERT_EQ(mo.Vertices().Count(), c.Vertices);
    // Needs at least one vertex, so a case in the table cannot expect zero.
    const TVector3f last = mo.Vertices()[c.Vertices - 1];
    // Compared exactly, since parsing must give the nearest single-precision value. Negative zero
    // equals zero here, so its sign is not checked.
    EXPECT_EQ(last.X, c.Last.X);
    EXPECT_EQ(last.Y, c.Last.Y);
    EXPECT_EQ(last.Z, c.Last.Z);
    EXPECT_EQ(GroupSignature(mo), c.Groups);
    // A normal is computed for each face corner that names none: with one vn and the face "1//1
    // 2//1 3" there is 1 + 1 = 2. Two triangles on the same vertices add six, and strips add none.
    EXPECT_EQ(mo.Normals().Count(), c.Normals);
    EXPECT_EQ(mo.TexCoords().Count(), c.TexCoords);
    // Holds for files without faces as well, where both sides are 0.
    EXPECT_EQ(mo.ExtractTriangles(nullptr, nullptr)->Count(), 3 * mo.TriangleCount());

    // The engine's reader sees the same vertices in the same file.
    const TTempObj file(c.Text);
    // The display reader has accepted this text above; the engine's reader must refuse it with its
    // own error type.
    if (!c.EngineReads) {
        EXPECT_THROW((void)simulation::ReadObjFile(file.Path()), simulation::EObjFileError);
        return;
    }
    const simulation::TObjData engine = simulation::ReadObjFile(file.Path());
    EXPECT_EQ(std::int32_t(engine.Positions.size()), c.Vertices);
}

const std::string cTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// A repeated group name opens a second group once the first has faces; before that, it returns to
// the empty one. RoundedOnceToSingle lies just above the midpoint between 1 and the next float:
// going through double would land on the midpoint and round down to 1, while direct rounding gives
// 1.00000012. In NegativeIndices, -4 with four vertices read is the first vertex. ForwardReference
// shows that a face may name vertices that come later in the file.
INSTANTIATE_TEST_SUITE_P(
    Texts, TObjReadTest,
    ::testing::Values(
        TReadCase{"FaceWithoutGroup", cTriangle + "f 1 2 3\n", 3, {0, 1, 0}, ":3", 3, 0},
        TReadCase{"ExtraNumbersDropped", "v 1 2 3 4 5\nv 1 2 3 0.5 0.5 0.5\n", 2, {1, 2, 3}, "", 0, 0},
        TReadCase{"TexCoordKeepsTwo", cTriangle + "vt 0.5 0.25 0.75\nf 1/1 2/1 3/1\n", 3, {0, 1, 0}, ":3", 3, 1},
        TReadCase{"PentagonIsFanned", cTriangle + "v 1 1 0\nv 2 2 0\nf 1 2 4 5 3\n", 5, {2, 2, 0}, ":5", 5, 0},
        TReadCase{"SameGroupNameTwice", cTriangle + "g a\nf 1 2 3\ng a\nf 1 3 2\n", 3, {0, 1, 0}, "a:3|a:3", 6,
                  0},
        TReadCase{"GroupContinuesUntilFaces", cTriangle + "g a\ng b\ng a\nf 1 2 3\nf 3 2 1\n", 3, {0, 1, 0},
                  "a:3,3|b:", 6, 0},
        TReadCase{"MaterialsWithoutLibrary", cTriangle + "usemtl skin\nf 1 2 3\nusemtl cloth\nf 1 3 2\n", 3,
                  {0, 1, 0}, ":3|:3", 6, 0},
        TReadCase{"FileNormalsKept", cTriangle + "vn 0 0 2\nf 1//1 2//1 3\n", 3, {0, 1, 0}, ":3", 2, 0},
        TReadCase{"CommentsAndDollarLines", "#v 9 9 9\n$v 9 9 9\n   # v 9\n" + cTriangle, 3, {0, 1, 0}, "", 0, 0},
        TReadCase{"NoFinalLineBreak", cTriangle + "f 1 2 3", 3, {0, 1, 0}, ":3", 3, 0},
        TReadCase{"ByteOrderMark", "\xEF\xBB\xBFv 1 2 3\nv 4 5 6\n", 2, {4, 5, 6}, "", 0, 0},
        TReadCase{"IndentedAndTabbed", " \tv\t1 2 3\n\tv 4\t5   6  \n", 2, {4, 5, 6}, "", 0, 0},
        TReadCase{"CrLfAndLoneCr", "v 1 2 3\r\nv 4 5 6\rv 7 8 9\r", 3, {7, 8, 9}, "", 0, 0},
        TReadCase{"NumberForms", "v 1e-005 .5 5.\nv -0 +2 1E+02\n", 2, {-0.0f, 2, 100}, "", 0, 0},
        TReadCase{"UpperCaseIsNoVertex", "V 9 9 9\nv 1 2 3\n", 1, {1, 2, 3}, "", 0, 0},
        TReadCase{"OtherKeywordsInAnyCase", cTriangle + "VN 0 0 1\nVt 0.5 0.5\nG Upper\nF 1/1/1 2/1/1 3/1/1\n", 3,
                  {0, 1, 0}, "Upper:3", 1, 1},
        TReadCase{"RoundedOnceToSingle", "v 1.0000000596046447753906251 0 0\n", 1, {1.00000012f, 0, 0}, "", 0, 0},
        TReadCase{"NegativeIndices", cTriangle + "v 1 1 0\nf -4 -3 -1\n", 4, {1, 1, 0}, ":3", 3, 0, false},
        TReadCase{"ForwardReference", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n", 3, {0, 1, 0}, ":3", 3, 0},
        TReadCase{"StripThenFace", cTriangle + "v 1 1 0\nt 1 2 3\nq 4\nf 1 2 3\n", 4, {1, 1, 0}, ":strip4|:3",
                  3, 0},
        TReadCase{"IgnoredStatements", cTriangle + "o body\ns off\nvp 1\nl 1 2\nmtllib x.mtl\nf 1 2 3\n", 3,
                  {0, 1, 0}, ":3", 3, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TObjReaderTest, ReportsTheLinesItSkips)
{
    TMeshObjectList list;
    const TObjReadReport report =
        ReadObjText("V 9 9 9\no body\ns off\nl 1 2\ns 1\n\x1B[2J 0\n" + cTriangle + "f 1 2 3\n", "case.obj", list);
    EXPECT_EQ(report.FSkippedLines, 6);
    EXPECT_EQ(report.FSkippedKeywords.at("V"), 1);
    EXPECT_EQ(report.FSkippedKeywords.at("s"), 2);
    // Keywords come in byte order, so the escape character is first and capitals precede small
    // letters. Unprintable bytes are written as \x codes, which keeps control sequences in a file
    // from reaching a terminal raw.
    EXPECT_EQ(report.Text(), "6 lines skipped: 1 '\\x1B[2J', 1 'V', 1 'l', 1 'o', 2 's'");
    EXPECT_EQ(list[0].Vertices().Count(), 3);
    // Empties the list before the second read, whose text has nothing to skip and so gives an
    // empty report.
    list.Clear();
    EXPECT_EQ(ReadObjText(cTriangle, "case.obj", list).Text(), "");
}

TEST(TObjReaderTest, CornersNameTheItemsReadSoFar)
{
    TMeshObjectList list;
    ReadObjText(cTriangle + "v 1 1 0\nvn 0 0 1\nvn 0 1 0\nvt 0 0\nf -1 2//-1 3/1/1\n", "case.obj", list);
    const auto& group = dynamic_cast<const TOBJFGVertexNormalTexIndexList&>(list[0].FaceGroups()[0]);
    // Four vertices have been read when the face comes, so -1 means 4 - 1 = index 3. Positive
    // numbers count from 1 in the file and from 0 in the lists.
    EXPECT_EQ(group.VertexIndices()[0], 3);
    EXPECT_EQ(group.VertexIndices()[1], 1);
    EXPECT_EQ(group.NormalIndices()[1], 1);
    // The corner "2//-1" leaves its texture coordinate out, which is stored as -1.
    EXPECT_EQ(group.TexCoordIndices()[1], -1);
    EXPECT_EQ(group.NormalIndices()[2], 0);
    EXPECT_EQ(group.TexCoordIndices()[2], 0);
    EXPECT_EQ(group.NormalIndices()[0], 2); // computed, after the file's two
    // With v3 = (1, 1, 0), v1 = (1, 0, 0) and v2 = (0, 1, 0), the edges are (1, 0, 0) and (1, -1,
    // 0), whose cross product is (0, 0, -1).
    const TVector3f n = list[0].Normals()[2];
    EXPECT_EQ(n.Z, -1.0f); // corner 0 of (3, 1, 2): (v3 - v2) x (v1 - v2)
}

struct TCorruptCase
{
    const char* Name;
    std::string Text;
    // Counted from 1; 0 means the fault is the file's as a whole, such as having no vertices.
    std::int32_t Line;
    const char* Reason; ///< part of the message
    bool EngineRefuses; ///< a damaged vertex list: the engine's reader refuses the file too
};

class TObjCorruptTest : public ::testing::TestWithParam<TCorruptCase>
{
};

TEST_P(TObjCorruptTest, RefusedWithFileAndLineAndNothingRead)
{
    const TCorruptCase& c = GetParam();
    const TTempObj file(c.Text, "damaged.obj");
    TMeshObjectList list;
    // An object already in the list, to show that a failed read neither adds to the list nor
    // clears it.
    TMeshObject::CreateOwned(list).FName = "kept";
    try {
        ReadObjFile(file.Path(), list);
        FAIL() << "accepted";
    } catch (const EGLOBJFileError& e) {
        EXPECT_EQ(e.LineNo(), c.Line);
        EXPECT_NE(e.Reason().find(c.Reason), std::string::npos) << e.Reason();
        const std::string what = e.what();
        // The message carries the file's path and, where there is one, the line, so that it can be
        // understood without the exception's other members.
        EXPECT_NE(what.find(file.Path().string()), std::string::npos) << what;
        if (c.Line > 0) {
            EXPECT_NE(what.find("line " + std::to_string(c.Line)), std::string::npos) << what;
        }
        // Bytes from the file must appear escaped. The range test also rejects bytes of 0x80 and
        // above whether char is signed or not. The path is part of the message, so it has to be
        // plain ASCII too.
        for (const char ch : what)
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "raw byte in the message";
    }
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].FName, "kept");

    // A damaged vertex or face list is refused by the engine's reader as well; damage it does not
    // read (texture coordinates, normals, strips) leaves it the same vertices.
    bool engineRefused = false;
    try {
        (void)simulation::ReadObjFile(file.Path());
    } catch (const simulation::EObjFileError&) {
        engineRefused = true;
    }
    EXPECT_EQ(engineRefused, c.EngineRefuses);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TObjCorruptTest,
    ::testing::Values(
        TCorruptCase{"CommaDecimal", "v 1,5 2 3\n", 1, "'1,5' is not a valid floating-point constant.", true},
        TCorruptCase{"NotANumber", cTriangle + "v nan 0 0\n", 4, "'nan' is not a valid", true},
        TCorruptCase{"Infinite", cTriangle + "v 0 -inf 0\n", 4, "'-inf' is not a valid", true},
        TCorruptCase{"Overflow", "v 1e39 0 0\n", 1, "'1e39' is not a valid", true},
        TCorruptCase{"TruncatedVertex", cTriangle + "v 4 5", 4, "needs 3 numbers and has 2", true},
        TCorruptCase{"BareVertex", "v\n" + cTriangle, 1, "needs 3 numbers and has 0", true},
        TCorruptCase{"EmptyFile", "", 0, "holds no vertices", true},
        TCorruptCase{"OnlyComments", "# nothing\n\n", 0, "holds no vertices", true},
        TCorruptCase{"BinaryGarbage", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\n\0\0v\0\xFF", 16), 0,
                     "holds no vertices", true},
        TCorruptCase{"GarbageCoordinate", "v 1 \x01\xFE 3\n", 1, "'\\x01\\xFE' is not a valid", true},
        TCorruptCase{"EscapeInCoordinate", "v 1\x1B[31m\\ 2 3\n", 1, "'1\\x1B[31m\\\\' is not a valid", true},
        TCorruptCase{"IndexZero", cTriangle + "f 0 1 2\n", 4, "number 0 does not exist", true},
        TCorruptCase{"NegativeBeyondStart", cTriangle + "f -4 1 2\n", 4, "names no vertex", true},
        TCorruptCase{"IndexBeyondCount", cTriangle + "f 1 2 9\n", 4, "vertex 9 does not exist", true},
        TCorruptCase{"NotAnIndex", cTriangle + "f 1.0 2 3\n", 4, "'1.0' is not a vertex number", true},
        TCorruptCase{"OneCorner", cTriangle + "f 1\n", 4, "at least three corners", true},
        TCorruptCase{"TwoCorners", cTriangle + "f 1 2\n", 4, "at least three corners", true},
        TCorruptCase{"TexCoordBeyondCount", cTriangle + "vt 0 0\nf 1/1 2/2 3/1\n", 5, "texture coordinate 2", false},
        TCorruptCase{"NormalBeyondCount", cTriangle + "f 1//1 2//1 3//1\n", 4, "normal 1 does not exist", false},
        TCorruptCase{"StripContinuedWithoutStart", cTriangle + "q 1 2 3\n", 4, "q-line without preceding t-line.",
                     false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The display reader opens the name once and checks what it opened: a FIFO put under an OBJ's name
// at any moment (the exchange folder is the host's) is refused at once, never waited on, and a folder
// is refused saying what it is.
TEST(TObjFileReadTest, AFifoSwappedInNeverHoldsTheReaderAndAFolderIsNamed)
{
    const testsupport::TTestFolder ownFolder("tl-obj-fifo");
    const std::filesystem::path& folder = ownFolder.Path();
    const std::filesystem::path path = folder / "reply.obj";
    // Each read may meet either the file or the FIFO, so the callback accepts both a full mesh and
    // a refusal. What counts is that each call returns.
    const bool returned = testsupport::ReadsReturnWhileAFifoSwapsIn(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", [&] {
        // A fresh list per read, so that a successful one leaves exactly one object.
        TMeshObjectList list;
        try {
            (void)ReadObjFile(path, list);
            EXPECT_EQ(list.Count(), 1);
        } catch (const EGLOBJFileError& e) {
            EXPECT_NE(e.Reason().find("is not a regular file"), std::string::npos) << e.Reason();
        }
    });
    EXPECT_TRUE(returned) << "a read stayed blocked at the FIFO";

    std::filesystem::create_directory(folder / "folder.obj");
    TMeshObjectList list;
    try {
        (void)ReadObjFile(folder / "folder.obj", list);
        ADD_FAILURE() << "a folder was read";
    } catch (const EGLOBJFileError& e) {
        EXPECT_NE(e.Reason().find("is a folder"), std::string::npos) << e.Reason();
    }
}

TEST(TObjWriterTest, RoundTripKeepsVerticesCornersAndGroups)
{
    // Mixes the corner forms: full, without normal, without texture coordinate, and vertex only.
    // Relative indices in the second group must come back as the same vertices.
    const std::string text = "v 0.5 1 2\nv 0.1 -3 1e-06\nv 4 5 6\nv 7 8 9\nvt 0.25 0.75\nvn 0 0 1\n"
                             "g a\nf 1/1/1 2/1 3//1 4\ng b\nf -1 -2 -3\n";
    TMeshObjectList first;
    ReadObjText(text, "in.obj", first);
    const std::string written = WriteObjText(first);
    // The leading line break shows that lines end in CR LF and that the vertex begins its own
    // line.
    EXPECT_NE(written.find("\r\nv 0.5 1 2\r\n"), std::string::npos);
    // The float nearest to 0.1 is written with 15 significant digits, enough to read back the
    // identical value, as the exact comparison below requires.
    EXPECT_NE(written.find("\r\nv 0.100000001490116 -3 "), std::string::npos);

    TMeshObjectList second;
    ReadObjText(written, "out.obj", second);
    const TMeshObject& a = first[0];
    const TMeshObject& b = second[0];
    ASSERT_EQ(a.Vertices().Count(), b.Vertices().Count());
    for (std::int32_t i = 0; i < a.Vertices().Count(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(a.Vertices()[i][k], b.Vertices()[i][k]);
    // Both sides have 6: the file's one normal, two for the quad's corners without one and three
    // for the triangle.
    EXPECT_EQ(b.Normals().Count(), a.Normals().Count()); // computed ones were written as file normals
    EXPECT_EQ(b.TexCoords().Count(), 1);
    // The file keeps one group per mesh object: the corners follow each other as before.
    const auto corners = [](const TMeshObject& mo) {
        std::vector<std::array<std::int32_t, 3>> all;
        for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g) {
            const auto& group = dynamic_cast<const TOBJFGVertexNormalTexIndexList&>(mo.FaceGroups()[g]);
            for (std::int32_t c = 0; c < group.VertexIndices().Count(); ++c)
                all.push_back({group.VertexIndices()[c], group.NormalIndices()[c], group.TexCoordIndices()[c]});
        }
        return all;
    };
    EXPECT_EQ(corners(a), corners(b));
    // The corner lists do not show where one polygon ends. The count does: the quad gives 2
    // triangles and the triangle 1, so 3 on both sides.
    EXPECT_EQ(a.TriangleCount(), b.TriangleCount());
}

TEST(TMtlTest, MaterialsComeFromTheLibraryFileBesideTheObj)
{
    const testsupport::TTestFolder ownFolder("tl-obj-mtl");
    const std::filesystem::path& folder = ownFolder.Path();
    // Not a real image: reading the material needs the file to exist but does not decode it.
    std::ofstream(folder / "skin.png") << "png";
    std::ofstream(folder / "suit.mtl") << "# made by hand\nnewmtl Skin\n\tKd 0.5 0.25 1\nd 0.5\nillum 2\n"
                                          "Ks 1 1 1\nNs 20\nmap_Kd skin.png\nfrobnicate 7\n"
                                          "newmtl Cloth\nmap_Kd missing.png\n";
    const std::string obj = "mtllib suit.mtl\n" + cTriangle + "usemtl Skin\nf 1 2 3\n";

    TObjMaterialLibrary library;
    TMeshObjectList list;
    // The OBJ itself is never written to disk; its name only tells the reader in which folder to
    // look for suit.mtl. Cloth's missing texture does no harm here, as this text uses only Skin.
    ReadObjText(obj, (folder / "suit.obj").string(), list, &library);
    EXPECT_EQ(list[0].FaceGroups()[0].FMaterialName, "Skin");
    const TMtlMaterial* skin = library.Find("Skin");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->Diffuse.X, 0.5f);
    EXPECT_EQ(skin->Diffuse.Y, 0.25f);
    // The d value becomes the alpha of the diffuse colour, and being below 1 it also marks the
    // material as blended.
    EXPECT_EQ(skin->Diffuse.W, 0.5f);
    EXPECT_TRUE(skin->Blended);
    EXPECT_EQ(skin->Specular.X, 1.0f);
    EXPECT_EQ(skin->Shininess, 20);
    EXPECT_EQ(skin->Texture, folder / "skin.png"); // the name keeps its case

    // A texture that does not exist: the MTL file and line, and neither mesh nor library changed.
    TMeshObjectList other;
    try {
        ReadObjText("mtllib suit.mtl\n" + cTriangle + "usemtl Cloth\nf 1 2 3\n", (folder / "b.obj").string(), other,
                    &library);
        FAIL() << "accepted";
    } catch (const EGLOBJFileError& e) {
        // The line is one of the MTL file, not of the OBJ text, and the message names that file.
        EXPECT_EQ(e.LineNo(), 11);
        EXPECT_NE(std::string(e.what()).find("suit.mtl"), std::string::npos);
    }
    EXPECT_EQ(other.Count(), 0);
    EXPECT_EQ(library.Find("Cloth"), nullptr);

    // A missing MTL file leaves the material at its defaults and says so.
    ReadObjText("mtllib none.mtl\n" + cTriangle + "usemtl Hair\nf 1 2 3\n", (folder / "c.obj").string(), other,
                &library);
    ASSERT_NE(library.Find("Hair"), nullptr);
    // The default diffuse, used because no MTL file gave another.
    EXPECT_EQ(library.Find("Hair")->Diffuse.X, 0.8f);
    ASSERT_EQ(library.FWarnings.size(), 1u);
    EXPECT_NE(library.FWarnings[0].find("none.mtl"), std::string::npos);
}

TEST(TMtlTest, ShininessOutOfRangeIsClampedToTheMaterials)
{
    const testsupport::TTestFolder ownFolder("tl-obj-mtl");
    const std::filesystem::path& folder = ownFolder.Path();
    // Covers both ends of the range, a value that is no number and a fraction. 1e30 does not fit
    // an integer, so it has to be clamped before conversion.
    std::ofstream(folder / "shine.mtl") << "newmtl Glaring\nNs 1e30\nnewmtl Dull\nNs -1e30\n"
                                           "newmtl Odd\nNs nan\nnewmtl Half\nNs 64.5\n";
    TObjMaterialLibrary library;
    TMeshObjectList list;
    ReadObjText("mtllib shine.mtl\n" + cTriangle + "usemtl Glaring\nf 1 2 3\nusemtl Dull\nf 1 2 3\n"
                "usemtl Odd\nf 1 2 3\nusemtl Half\nf 1 2 3\n",
                (folder / "shine.obj").string(), list, &library);
    const auto shininess = [&](const std::string& name) {
        const TMtlMaterial* m = library.Find(name);
        // A material that was not found gives -1, which lies outside the range 0 to 128 and so
        // cannot pass for a real value.
        return m == nullptr ? -1 : m->Shininess;
    };
    EXPECT_EQ(shininess("Glaring"), 128);
    EXPECT_EQ(shininess("Dull"), 0);
    EXPECT_EQ(shininess("Odd"), 1); // not a number: the default
    EXPECT_EQ(shininess("Half"), 64);
}

} // namespace
} // namespace tl::mesh
