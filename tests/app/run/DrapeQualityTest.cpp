// The program's own judge of a drape, used where the independent checker is missing: a garment
// resting above the body passes, one sunk into it or stretched past the pass line fails, and it
// measures as the checker does (face edges, exact signed distances), so that on real drapes its
// figures are the checker's.
#include "app/run/DrapeQuality.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FloatText.h"
#include "foundation/ProcessRunner.h"
#include "simulation/CollisionItem.h"
#include "simulation/SimMesh.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/TemporaryFolderVariable.h"
#include "tests/support/TestData.h"

namespace tl::app {
namespace {

using foundation::TVector3f;

/// A closed slab 40 x 40 program units wide and 10 deep under the plane y = 0, its top an 9 x 9
/// quad grid with one corner raised to 20 units so that the body's box has the garment's height in
/// it, as a figure has.
void WriteSlab(const std::filesystem::path& file)
{
    constexpr int n = 9;
    std::ofstream out(file);
    for (const float y : {0.0f, -0.1f})
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                out << "v " << (float(j) / float(n - 1) - 0.5f) * 0.4f << ' '
                    << (i + j == 0 && y == 0 ? 0.2f : y) << ' ' << (float(i) / float(n - 1) - 0.5f) * 0.4f
                    << '\n';
    const auto top = [](int i, int j) { return i * n + j + 1; };
    const auto bottom = [&](int i, int j) { return n * n + top(i, j); };
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            out << "f " << top(i, j) << ' ' << top(i + 1, j) << ' ' << top(i + 1, j + 1) << ' '
                << top(i, j + 1) << '\n';
            out << "f " << bottom(i, j) << ' ' << bottom(i, j + 1) << ' ' << bottom(i + 1, j + 1) << ' '
                << bottom(i + 1, j) << '\n';
        }
    // The rim, walked the way the top's faces walk it, each wall facing out.
    std::vector<std::pair<int, int>> rim;
    for (int i = 0; i + 1 < n; ++i)
        rim.emplace_back(i, 0);
    for (int j = 0; j + 1 < n; ++j)
        rim.emplace_back(n - 1, j);
    for (int i = n - 1; i > 0; --i)
        rim.emplace_back(i, n - 1);
    for (int j = n - 1; j > 0; --j)
        rim.emplace_back(0, j);
    for (std::size_t k = 0; k < rim.size(); ++k) {
        const auto [pi, pj] = rim[k];
        const auto [qi, qj] = rim[(k + 1) % rim.size()];
        out << "f " << top(qi, qj) << ' ' << top(pi, pj) << ' ' << bottom(pi, pj) << ' ' << bottom(qi, qj)
            << '\n';
    }
}

/// A closed L-shaped prism (program units 0 .. 200 across, -200 .. 200 along z, rings every 100):
///
///   y 200 +----+
///         |    |  notch
///     100 |    +----+ (100, 100): the inner corner, whose normal points into the notch
///         |         |
///       0 +---------+
///         0   100  200 x
void WriteLPrism(const std::filesystem::path& file)
{
    constexpr float outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}; // counter-clockwise
    constexpr int rings = 5;                                                          // z = -2 .. 2
    std::ofstream out(file);
    for (int r = 0; r < rings; ++r)
        for (const auto& p : outline)
            out << "v " << p[0] << ' ' << p[1] << ' ' << float(r - 2) << '\n';
    const auto at = [](int ring, int corner) { return ring * 6 + corner % 6 + 1; };
    for (int r = 0; r + 1 < rings; ++r)
        for (int c = 0; c < 6; ++c)
            out << "f " << at(r, c) << ' ' << at(r, c + 1) << ' ' << at(r + 1, c + 1) << ' ' << at(r + 1, c)
                << '\n';
    // The caps, fanned from the corner at the origin, which sees the whole outline.
    for (int c = 1; c + 1 < 6; ++c) {
        out << "f " << at(rings - 1, 0) << ' ' << at(rings - 1, c) << ' ' << at(rings - 1, c + 1) << '\n';
        out << "f " << at(0, 0) << ' ' << at(0, c + 1) << ' ' << at(0, c) << '\n';
    }
}

/// A body as the import leaves it.
void LoadBody(simulation::TCollisionItem& body, const std::filesystem::path& file)
{
    body.LoadObj(file);
    body.ComputeNormals();
    body.ListNormalVertices();
}

void AddFace(TObjFaces& faces, std::initializer_list<std::int32_t> corners)
{
    faces.Corners.insert(faces.Corners.end(), corners);
    faces.Starts.push_back(std::int32_t(faces.Corners.size()));
}

/// A garment of (columns + 1) x (rows + 1) vertices `spacing` apart in the plane y = height,
/// centred over the origin, with quads (a, a + 1 row, a + 1 row + 1, a + 1) as the OBJ writes them.
struct TGarment
{
    std::vector<TVector3f> Rest, Draped;
    TObjFaces Faces;
};

TGarment GridGarment(int columns, int rows, float spacing, float height)
{
    TGarment g;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= columns; ++j)
            g.Rest.push_back({(float(j) - 0.5f * float(columns)) * spacing, height,
                              (float(i) - 0.5f * float(rows)) * spacing});
    g.Draped = g.Rest;
    const int m = columns + 1;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const int a = i * m + j;
            AddFace(g.Faces, {a, a + m, a + m + 1, a + 1});
        }
    return g;
}

struct TJudgeCase
{
    const char* Name;
    float Lift;     ///< draped garment's distance from the body along its normal, program units
    float StretchX; ///< draped garment's scale along x
    bool Pass;
};

class TJudgeDrapeTest : public ::testing::TestWithParam<TJudgeCase>
{
};

TEST_P(TJudgeDrapeTest, PassesADrapeAboveTheBodyAndFailsOneInsideOrStretched)
{
    const TJudgeCase& c = GetParam();
    simulation::testing::TTempFolder folder;
    WriteSlab(folder.Path() / "body.obj");
    simulation::TCollisionItem body;
    LoadBody(body, folder.Path() / "body.obj");
    const float up = body.FVertexNormals[40].Y > 0 ? 1.0f : -1.0f; // the side the normals face

    // A 5 x 5 garment of 20 x 20 units resting 8 units above the body, and how it was draped.
    TGarment garment = GridGarment(4, 4, 5.0f, 8.0f * up);
    for (TVector3f& p : garment.Draped)
        p = {p.X * c.StretchX, c.Lift * up, p.Z};

    const TDrapeVerdict verdict = JudgeDrape(body, garment.Faces, garment.Rest, garment.Draped);
    EXPECT_TRUE(verdict.Ran);
    EXPECT_EQ(verdict.Pass, c.Pass) << verdict.Line;
    EXPECT_NE(verdict.Line.find(c.Pass ? "verdict: PASS" : "verdict: FAIL"), std::string::npos)
        << verdict.Line;
    EXPECT_NE(verdict.Line.find("own measure"), std::string::npos) << verdict.Line;
}

INSTANTIATE_TEST_SUITE_P(Drapes, TJudgeDrapeTest,
                         ::testing::Values(TJudgeCase{"Resting", 8.0f, 1.0f, true},
                                           TJudgeCase{"SlightlyStretched", 8.0f, 1.05f, true},
                                           TJudgeCase{"Sunk", -3.0f, 1.0f, false},
                                           TJudgeCase{"Stretched", 8.0f, 1.2f, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TJudgeDrapeTest, MeshesThatDoNotMatchAreAnErrorNotAPass)
{
    simulation::TCollisionItem body; // no vertices
    const std::vector<TVector3f> rest(3, TVector3f{0, 0, 0}), draped(2, TVector3f{0, 0, 0});
    const TDrapeVerdict verdict = JudgeDrape(body, TObjFaces{{0, 1, 2}, {0, 3}, 3, 0, {}}, rest, draped);
    EXPECT_FALSE(verdict.Ran);
    EXPECT_FALSE(verdict.Pass);
}

// Drapes the tangent plane of the nearest body vertex and the engine's triangles judge otherwise:
// the judge's figures are the checker's on each.
struct TMeasureCase
{
    const char* Name;
    void (*WriteBody)(const std::filesystem::path&);
    std::function<TGarment()> Garment;
    float InsidePercent;
    float StretchPercent;
    bool Pass;
};

class TJudgeMeasureTest : public ::testing::TestWithParam<TMeasureCase>
{
};

TEST_P(TJudgeMeasureTest, MeasuresAsTheCheckerDoes)
{
    const TMeasureCase& c = GetParam();
    simulation::testing::TTempFolder folder;
    c.WriteBody(folder.Path() / "body.obj");
    simulation::TCollisionItem body;
    LoadBody(body, folder.Path() / "body.obj");
    const TGarment garment = c.Garment();
    const TDrapeVerdict verdict = JudgeDrape(body, garment.Faces, garment.Rest, garment.Draped);
    ASSERT_TRUE(verdict.Ran) << verdict.Line;
    EXPECT_NEAR(verdict.InsidePercent, c.InsidePercent, 1e-4f) << verdict.Line;
    EXPECT_NEAR(verdict.StretchPercent, c.StretchPercent, 1e-4f) << verdict.Line;
    EXPECT_EQ(verdict.Pass, c.Pass) << verdict.Line;
}

/// One quad above the slab sheared into a rhombus of the same sides: its diagonal from the first
/// corner to the third grows by 16 %, no edge does.
TGarment ShearedQuad()
{
    TGarment g;
    const float angle = 70.0f * 3.14159265f / 180.0f;
    g.Rest = {{-5, 8, -5}, {-5, 8, 5}, {5, 8, 5}, {5, 8, -5}};
    const TVector3f b{-5 + 10 * std::cos(angle), 8, -5 + 10 * std::sin(angle)};
    g.Draped = {{-5, 8, -5}, b, {b.X + 10, 8, b.Z}, {5, 8, -5}};
    AddFace(g.Faces, {0, 1, 2, 3});
    return g;
}

/// 10 x 10 quads 2 units apart above the slab, three vertices of the first row pulled along it by
/// 0.3 of the spacing: three of the 220 face edges stretch by 30 %, no diagonal does.
TGarment GridWithThreeStretchedEdges()
{
    TGarment g = GridGarment(10, 10, 2.0f, 8.0f);
    for (const int j : {2, 5, 8})
        g.Draped[std::size_t(j)].X += 0.6f;
    return g;
}

/// A quad at the L's inner corner: three corners in the notch, one inside the upper arm 10 units
/// behind its wall, yet above the tangent plane of the inner corner, its nearest body vertex.
TGarment QuadAtTheInnerCorner()
{
    TGarment g;
    g.Rest = {{90, 130, 0}, {120, 110, 0}, {130, 130, 0}, {110, 130, 10}};
    g.Draped = g.Rest;
    AddFace(g.Faces, {0, 1, 2, 3});
    return g;
}

/// A quad with three corners just outside the L's right wall, below the tangent planes of the convex
/// corners nearest to them, and one in the notch.
TGarment QuadBesideTheWall()
{
    TGarment g;
    g.Rest = {{210, 50, 0}, {230, 50, 0}, {220, 60, 10}, {120, 140, 0}};
    g.Draped = g.Rest;
    AddFace(g.Faces, {0, 1, 2, 3});
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TJudgeMeasureTest,
    ::testing::Values(TMeasureCase{"QuadDiagonalStretchedNoEdge", WriteSlab, ShearedQuad, 0.0f, 0.0f, true},
                      TMeasureCase{"EdgesStretchedNoDiagonal", WriteSlab, GridWithThreeStretchedEdges, 0.0f,
                                   100.0f * 3.0f / 220.0f, false},
                      TMeasureCase{"InsideAboveTheNearestVertexPlane", WriteLPrism, QuadAtTheInnerCorner,
                                   25.0f, 0.0f, false},
                      TMeasureCase{"OutsideBelowTheNearestVertexPlane", WriteLPrism, QuadBesideTheWall, 0.0f,
                                   0.0f, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TReadObjFacesTest, ReadsEveryCornerAsTheCheckerDoes)
{
    simulation::testing::TTempFolder folder;
    const std::filesystem::path file = folder.Write(
        "garment.obj", "# a comment line\nv 0 0 0\nv 1 0 0\nv 1 1 0 # a comment after the vertex\nv 0 1 0\n"
                       "vt 0 0\nf 1/1 2/1 3/1 4/1\nf -4 -3 \\\n -1\nf 1 2\n  v 2 0 0\nv 2 1 0\n"
                       "f 2 5 6 3 # a quad\nf 2 5 0\nf 1 2 9\n");
    const TObjFaces faces = ReadObjFaces(file);
    EXPECT_EQ(faces.Error, "");
    EXPECT_EQ(faces.VertexCount, 6);
    EXPECT_EQ(faces.Corners, (std::vector<std::int32_t>{0, 1, 2, 3, 0, 1, 3, 1, 4, 5, 2}));
    EXPECT_EQ(faces.Starts, (std::vector<std::int32_t>{0, 4, 7, 11}));
    EXPECT_EQ(faces.BadFaces, 2); // vertex 0, and vertex 9 of 6
}

// A continued line is joined as it is read, not by moving the rest of the file up once per backslash:
// these chains of a few MB take moments, where the moves took minutes.
TEST(TReadObjFacesTest, LongChainsOfContinuedLinesAreReadWhole)
{
    constexpr int cFaces = 500000, cCorners = 2000000;
    std::string manyFaces = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    for (int f = 0; f < cFaces; ++f)
        manyFaces += "f 1 \\\n2 \\\r\n3\n";
    std::string oneFace = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf";
    for (int c = 0; c < cCorners; ++c) {
        oneFace += ' ';
        oneFace += char('1' + c % 3);
        oneFace += " \\\n";
    }
    oneFace += "\n";

    simulation::testing::TTempFolder folder;
    const TObjFaces many = ReadObjFaces(folder.Write("many.obj", manyFaces));
    EXPECT_EQ(many.Error, "");
    ASSERT_EQ(many.Starts.size(), std::size_t(cFaces) + 1);
    ASSERT_EQ(many.Corners.size(), std::size_t(3 * cFaces));
    EXPECT_EQ(std::vector<std::int32_t>(many.Corners.end() - 3, many.Corners.end()),
              (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(many.BadFaces, 0);

    const TObjFaces one = ReadObjFaces(folder.Write("one.obj", oneFace));
    EXPECT_EQ(one.Error, "");
    EXPECT_EQ(one.Starts, (std::vector<std::int32_t>{0, cCorners}));
    ASSERT_EQ(one.Corners.size(), std::size_t(cCorners));
    EXPECT_EQ(one.Corners[cCorners - 1], (cCorners - 1) % 3);
    EXPECT_EQ(one.BadFaces, 0);
}

TEST(TReadObjFacesTest, FacesThatNameNoVertexOrAFileThatCannotBeReadAreAnError)
{
    simulation::testing::TTempFolder folder;
    WriteSlab(folder.Path() / "body.obj");
    simulation::TCollisionItem body;
    LoadBody(body, folder.Path() / "body.obj");
    const TGarment garment = GridGarment(1, 1, 5.0f, 8.0f);
    for (const std::filesystem::path& file :
         {folder.Write("bad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 2 7\n"),
          folder.Path() / "missing.obj"}) {
        const TDrapeVerdict verdict = JudgeDrape(body, ReadObjFaces(file), garment.Rest, garment.Draped);
        EXPECT_FALSE(verdict.Ran) << file;
        EXPECT_FALSE(verdict.Pass) << file;
        EXPECT_EQ(verdict.Line.rfind("verdict: ERROR", 0), 0u) << verdict.Line;
    }
}

/// `read()` run on a thread of its own: a reader that waits at the FIFO `file` is let go (a writer
/// opens the FIFO and closes it, so that it reads an empty file) and the test fails instead of hanging.
template <typename TRead>
auto LettingGoOfAFifo(const std::filesystem::path& file, TRead read)
{
    auto reading = std::async(std::launch::async, read);
    struct stat info
    {
    };
    const bool fifo = ::lstat(file.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    while (reading.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        if (const int writer = fifo ? ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            writer >= 0)
            ::close(writer); // the open fails at once while nobody has the FIFO open to read
    return reading.get();
}

TObjFaces ReadLettingGoOfAFifo(const std::filesystem::path& file)
{
    return LettingGoOfAFifo(file, [&] { return ReadObjFaces(file); });
}

struct TFaceFileCase
{
    const char* Name;
    std::function<void(const std::filesystem::path&)> Make;
    const char* Says; ///< in the error; empty for a file that is read
};
void PrintTo(const TFaceFileCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TReadObjFacesFileTest : public ::testing::TestWithParam<TFaceFileCase>
{
};

// The judge reads the garment's OBJ as every other reader of a host's file does: what the name opens
// is checked at once, so a FIFO never holds it and a file larger than any garment is refused from its
// size, unread.
TEST_P(TReadObjFacesFileTest, OnlyARegularFileWithinTheBoundIsRead)
{
    const TFaceFileCase& c = GetParam();
    simulation::testing::TTempFolder folder;
    const std::filesystem::path file = folder.Path() / "garment.obj";
    c.Make(file);
    const TObjFaces faces = ReadLettingGoOfAFifo(file);
    if (*c.Says == '\0') {
        EXPECT_EQ(faces.Error, "");
        EXPECT_EQ(faces.Corners, (std::vector<std::int32_t>{0, 1, 2}));
        return;
    }
    EXPECT_NE(faces.Error.find(c.Says), std::string::npos) << faces.Error;
    EXPECT_NE(faces.Error.find(file.string()), std::string::npos) << faces.Error;
    EXPECT_TRUE(faces.Corners.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, TReadObjFacesFileTest,
    ::testing::Values(
        TFaceFileCase{"Fifo", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
                      "is not a regular file"},
        TFaceFileCase{"SparseOverTheBound",
                      [](const auto& file) {
                          std::ofstream{file};
                          // Sparse: the size shows the bound passed with no byte written.
                          std::filesystem::resize_file(file, simulation::cMaxObjTextBytes + 1);
                      },
                      "bytes, more than the"},
        TFaceFileCase{"Folder", [](const auto& file) { std::filesystem::create_directory(file); },
                      "is a folder"},
        TFaceFileCase{"Triangle",
                      [](const auto& file) { std::ofstream{file} << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"; },
                      ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- The checker's meshes and the checker itself on real drapes ---------------------------------

std::string ReadText(const std::filesystem::path& file)
{
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

/// The coordinates of the "v" lines of OBJ text.
std::vector<TVector3f> ReadVertices(const std::string& text)
{
    std::vector<TVector3f> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("v ", 0) != 0)
            continue;
        std::istringstream words(line.substr(2));
        std::string x, y, z;
        words >> x >> y >> z;
        out.push_back({float(*foundation::TryParseFloat(x)), float(*foundation::TryParseFloat(y)),
                       float(*foundation::TryParseFloat(z))});
    }
    return out;
}

/// The slab as "body.obj" and a triangle above it as "garment.obj" in the folder; the garment's path.
std::filesystem::path WriteSlabAndTriangle(const simulation::testing::TTempFolder& folder)
{
    WriteSlab(folder.Path() / "body.obj");
    return folder.Write("garment.obj", "v -0.05 0.08 -0.05\nv -0.05 0.08 0.05\nv 0.05 0.08 0.05\nf 1 2 3\n");
}

TEST(TWriteCheckerMeshesTest, TheGarmentIsWrittenInItsFilesOwnUnits)
{
    simulation::testing::TTempFolder folder;
    WriteSlab(folder.Path() / "body.obj");
    const std::string garmentText =
        "v -0.05 0.08 -0.05\nv -0.05 0.08 0.05\nv 0.05 0.08 0.05\nv 0.05 0.08 -0.05\n"
        "f 1 2 3 4\n";
    const std::filesystem::path garmentFile = folder.Write("garment.obj", garmentText);
    for (const float scale : {1.0f, 0.5f}) {
        TDrapeSettings settings;
        settings.ItemScale = settings.GarmentScale = scale;
        const auto scene = TDrapeScene::Load(folder.Path() / "body.obj", garmentFile, settings);
        EXPECT_EQ(WriteCheckerMeshes(*scene, garmentFile, scale, folder.Path() / "rest.obj",
                                     folder.Path() / "draped.obj"),
                  "");
        const std::vector<TVector3f> expected = ReadVertices(garmentText);
        for (const char* name : {"rest.obj", "draped.obj"}) {
            const std::string text = ReadText(folder.Path() / name);
            const std::vector<TVector3f> written = ReadVertices(text);
            ASSERT_EQ(written.size(), expected.size()) << name;
            for (std::size_t v = 0; v < written.size(); ++v)
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(written[v][a], expected[v][a], 1e-6f) << name << " vertex " << v;
            EXPECT_NE(text.find("f 1 2 3 4"), std::string::npos) << name;
        }
    }
}

// The checker's meshes read the garment's faces from its name again, after the load: a FIFO put under
// the name meanwhile is refused at once with the name, and no mesh is written.
TEST(TWriteCheckerMeshesTest, AGarmentNameTakenByAFifoSinceTheLoadIsRefused)
{
    simulation::testing::TTempFolder folder;
    const std::filesystem::path garmentFile = WriteSlabAndTriangle(folder);
    const auto scene = TDrapeScene::Load(folder.Path() / "body.obj", garmentFile, TDrapeSettings{});
    std::filesystem::remove(garmentFile);
    ASSERT_EQ(::mkfifo(garmentFile.c_str(), 0600), 0);
    const std::string fault = LettingGoOfAFifo(garmentFile, [&] {
        return WriteCheckerMeshes(*scene, garmentFile, 1.0f, folder.Path() / "rest.obj", folder.Path() / "draped.obj");
    });
    EXPECT_NE(fault.find("is not a regular file"), std::string::npos) << fault;
    EXPECT_NE(fault.find(garmentFile.string()), std::string::npos) << fault;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "draped.obj"));
}

// The drape's and the checker's scratch files live in folders of their own: a folder or a link that
// stands in the temporary folder under a name an earlier version used is neither removed nor written
// through.
TEST(TWriteCheckerMeshesTest, TheScratchFilesNeverMeetAFileUnderALikeName)
{
    simulation::testing::TTempFolder folder;
    const std::filesystem::path garmentFile = WriteSlabAndTriangle(folder);
    const std::filesystem::path user = folder.Write("user.txt", "the user's\n");
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(::getpid());
    std::vector<std::filesystem::path> planted;
    for (int n = 0; n < 16; ++n) {
        const std::string id = pid + "-" + std::to_string(n);
        planted.push_back(temp / ("tl-drape-" + id));
        std::filesystem::create_directory(planted.back());
        std::filesystem::copy_file(user, planted.back() / "kept.txt");
        for (const std::string suffix : {"-rest.obj", "-draped.obj", ".txt"}) {
            planted.push_back(temp / ("tl-check-" + id + suffix));
            std::filesystem::create_symlink(user, planted.back());
        }
    }
    {
        const auto scene = TDrapeScene::Load(folder.Path() / "body.obj", garmentFile, TDrapeSettings{});
        const TDrapeVerdict verdict =
            CheckDrape(*scene, folder.Path() / "body.obj", garmentFile, 1.0f, folder.Path() / "no-checker.py");
        EXPECT_FALSE(verdict.Ran);
    }
    for (const std::filesystem::path& p : planted) {
        if (std::filesystem::is_symlink(p))
            EXPECT_TRUE(std::filesystem::exists(p)) << p << " was removed";
        else
            EXPECT_EQ(ReadText(p / "kept.txt"), "the user's\n") << p << " was removed";
        std::filesystem::remove_all(p);
    }
    EXPECT_EQ(ReadText(user), "the user's\n") << "written through a link";
}

// A temporary folder that takes no folder of the checker's own is named in the verdict, with why.
TEST(TWriteCheckerMeshesTest, ATemporaryFolderThatTakesNoScratchFolderIsNamed)
{
    simulation::testing::TTempFolder folder;
    const std::filesystem::path garmentFile = WriteSlabAndTriangle(folder);
    const auto scene = TDrapeScene::Load(folder.Path() / "body.obj", garmentFile, TDrapeSettings{});
    const testsupport::TTemporaryFolderVariable tmpdir(garmentFile.string());
    const TDrapeVerdict verdict =
        CheckDrape(*scene, folder.Path() / "body.obj", garmentFile, 1.0f, folder.Path() / "no-checker.py");
    EXPECT_FALSE(verdict.Ran);
    EXPECT_EQ(verdict.Line,
              "the drape checker did not run: cannot make a temporary folder: the temporary folder \"" +
                  garmentFile.string() + "\" (TMPDIR) is not a folder");
}

// The checker's verdict line counts only when its end bears it out (0 on PASS, 1 on FAIL): a checker
// that prints a verdict and then fails or is killed gave none, and says how it ended.
struct TCheckerEndCase
{
    const char* Name;
    const char* Script; ///< the stand-in checker, run by python3
    bool Ran;
    bool Pass;
    const char* Line; ///< found in the verdict's line
};

class TCheckerEndTest : public ::testing::TestWithParam<TCheckerEndCase>
{
};

TEST_P(TCheckerEndTest, AVerdictCountsOnlyWhenTheCheckersEndBearsItOut)
{
    const TCheckerEndCase& c = GetParam();
    simulation::testing::TTempFolder folder;
    const std::filesystem::path garmentFile = WriteSlabAndTriangle(folder);
    const std::filesystem::path checker = folder.Write("checker.py", c.Script);
    const auto scene = TDrapeScene::Load(folder.Path() / "body.obj", garmentFile, TDrapeSettings{});
    const TDrapeVerdict verdict = CheckDrape(*scene, folder.Path() / "body.obj", garmentFile, 1.0f, checker);
    EXPECT_EQ(verdict.Ran, c.Ran) << verdict.Line;
    EXPECT_EQ(verdict.Pass, c.Pass) << verdict.Line;
    EXPECT_NE(verdict.Line.find(c.Line), std::string::npos) << verdict.Line;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TCheckerEndTest,
    ::testing::Values(
        TCheckerEndCase{"PassEndingZero", "print('verdict: PASS')\n", true, true, "verdict: PASS"},
        TCheckerEndCase{"FailEndingOne", "import sys\nprint('verdict: FAIL (stretch)')\nsys.exit(1)\n", true, false,
                        "verdict: FAIL (stretch)"},
        TCheckerEndCase{"PassEndingOne", "import sys\nprint('verdict: PASS')\nsys.exit(1)\n", false, false,
                        "the drape checker failed: it ended with exit status 1 after printing \"verdict: PASS\""},
        TCheckerEndCase{"PassThenKilled",
                        "import os, signal\nprint('verdict: PASS', flush=True)\nos.kill(os.getpid(), signal.SIGKILL)\n",
                        false, false, "the drape checker failed: it was ended by signal 9"},
        TCheckerEndCase{"FailEndingZero", "print('verdict: FAIL (stretch)')\n", false, false,
                        "it ended with exit status 0 after printing \"verdict: FAIL (stretch)\""}),
    [](const auto& info) { return std::string(info.param.Name); });

/// The number after `key` in the checker's report, up to a blank, '%' or ';'.
double FigureAfter(const std::string& report, const std::string& key)
{
    const std::size_t at = report.find(key);
    if (at == std::string::npos)
        return -1.0;
    std::size_t last = at + key.size();
    while (last < report.size() && report[last] != ' ' && report[last] != '%' && report[last] != ';')
        ++last;
    return foundation::TryParseFloat(report.substr(at + key.size(), last - at - key.size())).value_or(-1.0);
}

struct TRealDrapeCase
{
    const char* Name;
    std::filesystem::path (*Item)();
    std::filesystem::path (*Garment)();
    float Scale;
    bool Floor;
    std::int32_t Iterations;
    std::int32_t Frames;
};

class TJudgeDrapeRealDataTest : public ::testing::TestWithParam<TRealDrapeCase>
{
};

// The drape as tl_drape drapes it, judged by the checker (its own pass lines) and by the judge: the
// same figures within the checker's rounding, and the same verdict.
TEST_P(TJudgeDrapeRealDataTest, FiguresEqualTheCheckersOnARealDrape)
{
    const TRealDrapeCase& c = GetParam();
    const std::filesystem::path item = c.Item(), garment = c.Garment();
    const std::filesystem::path checker =
        std::filesystem::exists(DefaultDrapeChecker()) ? DefaultDrapeChecker() : std::filesystem::path();
    TL_REQUIRE_SHARED_ASSET(item);
    TL_REQUIRE_SHARED_ASSET(checker);
    TDrapeSettings settings;
    settings.ItemScale = settings.GarmentScale = c.Scale;
    settings.Floor = c.Floor;
    settings.Iterations = c.Iterations;
    const auto scene = TDrapeScene::Load(item, garment, settings);
    scene->Drape(c.Frames);

    simulation::testing::TTempFolder folder;
    ASSERT_EQ(WriteCheckerMeshes(*scene, garment, c.Scale, folder.Path() / "rest.obj", folder.Path() / "draped.obj"), "");
    foundation::TProgramRun run;
    run.Program = "/usr/bin/python3";
    run.Arguments = {checker.string(), item.string(), (folder.Path() / "draped.obj").string(), "--rest",
                     (folder.Path() / "rest.obj").string()};
    run.TimeLimitMs = 120000;
    run.OutputFile = folder.Path() / "report.txt";
    const foundation::TProgramResult result = foundation::RunProgram(run);
    const std::string report = ReadText(run.OutputFile);
    ASSERT_TRUE(result.Started && !result.TimedOut) << result.Error << report;
    const double checkerInside = FigureAfter(report.substr(report.find("penetration:")), "vertices (");
    const double checkerStretch = FigureAfter(report, "beyond 1.10: ");
    ASSERT_GE(checkerInside, 0.0) << report;
    ASSERT_GE(checkerStretch, 0.0) << report;

    const simulation::TDynamicActor& cloth = scene->Garment();
    const auto& positions = scene->World().FParticles.FPos;
    const std::vector<TVector3f> draped(positions.begin() + cloth.FParticleBase,
                                        positions.begin() + cloth.FParticleBase + cloth.VertexCount());
    const TDrapeVerdict verdict =
        JudgeDrape(scene->Item(), ReadObjFaces(garment), cloth.FStartVertices, draped);
    ASSERT_TRUE(verdict.Ran) << verdict.Line;
    ::testing::Test::RecordProperty("Checker", report.substr(report.rfind("verdict:")));
    ::testing::Test::RecordProperty("Judge", verdict.Line);
    EXPECT_NEAR(verdict.InsidePercent, checkerInside, 0.0006) << verdict.Line << "\n" << report;
    EXPECT_NEAR(verdict.StretchPercent, checkerStretch, 0.0006) << verdict.Line << "\n" << report;
    EXPECT_EQ(verdict.Pass, result.ExitCode == 0) << verdict.Line << "\n" << report;
}

std::filesystem::path DemoFigure()
{
    return std::filesystem::path(TL_SOURCE_DIR) / "assets" / "demo_figure.obj";
}
std::filesystem::path DemoCape()
{
    return std::filesystem::path(TL_SOURCE_DIR) / "assets" / "demo_cape.obj";
}
std::filesystem::path FemaleBody()
{
    return testsupport::SharedAsset("female_generic.obj");
}
std::filesystem::path CasualSuit()
{
    return testsupport::SharedAsset("female_casualsuit01.obj");
}

INSTANTIATE_TEST_SUITE_P(
    Drapes, TJudgeDrapeRealDataTest,
    ::testing::Values(
        // The demo cape at 64 iterations: 1.47 % of its face edges stretched, 0.99 % of the engine's.
        TRealDrapeCase{"DemoCape", DemoFigure, DemoCape, 1.0f, true, 64, 30},
        // The suit fitted a little inside the body in places, after ten frames.
        TRealDrapeCase{"CasualSuit", FemaleBody, CasualSuit, cDecimetresToHostUnits, false, 2, 10},
        // The suit as fitted, before any step: 13 % of its vertices inside the body.
        TRealDrapeCase{"CasualSuitAsFitted", FemaleBody, CasualSuit, cDecimetresToHostUnits, false, 2, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app
