#include <gtest/gtest.h>

#include <cmath>

#include "exchange/ObjTools.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/SimMesh.h"
#include "tests/exchange/ExchangeFixtures.h"

namespace tl::exchange {
namespace {

using testing::ReadBytes;
using testing::TTempFolder;
using testing::WriteBytes;
namespace fs = std::filesystem;

TEST(TObjCornerTest, EmptyFieldsAreKept)
{
    struct
    {
        const char* Text;
        const char *V, *T, *N;
        int Fields;
    } cases[] = {{"12", "12", "", "", 1},
                 {"12/7", "12", "7", "", 2},
                 {"12//3", "12", "", "3", 3},
                 {"12/7/3", "12", "7", "3", 3},
                 {"1/2/3/4", "1", "2", "3", 4}};
    for (const auto& c : cases) {
        const TObjCorner corner = ParseObjCorner(c.Text);
        EXPECT_EQ(corner.Vertex, c.V) << c.Text;
        EXPECT_EQ(corner.Texture, c.T) << c.Text;
        EXPECT_EQ(corner.Normal, c.N) << c.Text;
        EXPECT_EQ(corner.FieldCount, c.Fields) << c.Text;
    }
    EXPECT_EQ(ObjToolNormalField("5//9"), "9");
}

// The triangle's corners put the longest edge at 0-1, 1-2 or 2-0; the split must give the table's two
// triangles with the winding kept.
TEST(TSubdivisionTest, SplitsTheLongestEdgeKeepingTheWinding)
{
    struct
    {
        const char* Name;
        const char* Face;
        std::vector<std::int32_t> Expected; // 0-based vertex indices of the two new triangles
    } cases[] = {
        {"Edge01", "f 1/1/1 2/2/1 3/3/1", {2, 0, 3, 2, 3, 1}},
        {"Edge12", "f 3/3/1 1/1/1 2/2/1", {2, 0, 3, 2, 3, 1}},
        {"Edge20", "f 2/2/1 3/3/1 1/1/1", {2, 0, 3, 2, 3, 1}},
    };
    for (const auto& c : cases) {
        // A 3-4-5 triangle: (0,0,0)-(4,0,0) is 4, (4,0,0)-(0,3,0) is 5, (0,3,0)-(0,0,0) is 3.
        TSubdivisionObj obj =
            ParseSubdivisionObj(std::string("v 0 3 0\nv 4 0 0\nv 0 0 0\nvt 0 1\nvt 1 0\nvt 0 0\n"
                                            "vn 0 0 1\nusemtl Cloth\n") +
                                c.Face + "\n");
        ASSERT_TRUE(SplitLongTriangles(obj, 4.0f)) << c.Name;
        SubdivideAndCompact(obj, 4.0f);
        ASSERT_EQ(obj.Positions.size(), 4u) << c.Name;
        EXPECT_FLOAT_EQ(obj.Positions[3].X, 2.0f);
        EXPECT_FLOAT_EQ(obj.Positions[3].Y, 1.5f);
        ASSERT_EQ(obj.Groups[0].Vertices.size(), 6u);
        // The same two triangles, up to the rotation of each.
        auto canonical = [](std::vector<std::int32_t> t) {
            for (std::size_t k = 0; k < t.size(); k += 3)
                while (t[k] != std::min({t[k], t[k + 1], t[k + 2]}))
                    std::rotate(t.begin() + std::ptrdiff_t(k), t.begin() + std::ptrdiff_t(k) + 1,
                                t.begin() + std::ptrdiff_t(k) + 3);
            return t;
        };
        auto sorted = [&](std::vector<std::int32_t> t) {
            t = canonical(t);
            if (t[0] > t[3])
                std::swap_ranges(t.begin(), t.begin() + 3, t.begin() + 3);
            return t;
        };
        EXPECT_EQ(sorted(obj.Groups[0].Vertices), sorted(c.Expected)) << c.Name;
        // Texture midpoint of the split corners, normal normalised.
        EXPECT_FLOAT_EQ(obj.TexCoords[3].X, 0.5f);
        EXPECT_FLOAT_EQ(obj.TexCoords[3].Y, 0.5f);
        EXPECT_FLOAT_EQ(obj.Normals[1].Z, 1.0f);
    }
}

TEST(TSubdivisionTest, FileRoundTripKeepsCornerFormsAndGroups)
{
    TTempFolder dir;
    // Faces before any material, a v//n quad, a plain-v triangle, a five-corner face and a two-corner
    // line: nothing may read past the pieces or make up an index.
    const fs::path path = WriteBytes(dir.Path() / "Temp.obj",
                                     "v 0 0 0\nv 0.001 0 0\nv 0.001 0.001 0\nv 0 0.001 0\nv 0.0005 0.0015 0\n"
                                     "vn 0 0 1\n"
                                     "f 1//1 2//1 3//1 4//1\nusemtl Skin\nf 1 2 3\nf 1 2 3 5 4\nf 1 2\n");
    SubdivideObjFile(path, 1.0f); // limit 0.01: nothing splits
    EXPECT_EQ(ReadBytes(path),
              "v 0 0 0\nv 0.00100000004749745 0 0\nv 0.00100000004749745 0.00100000004749745 0\n"
              "v 0 0.00100000004749745 0\nv 0.000500000023748726 0.00150000001303852 0\n"
              "vn 0 0 1\nusemtl default\nf 1//1 2//1 3//1\nf 3//1 4//1 1//1\nusemtl Skin\n"
              "f 1 2 3\nf 1 2 3\nf 3 5 1\nf 5 4 1\n");
    // Two runs on two files give what each gives alone: no state is kept between runs.
    const std::string big =
        "v 0 0 0\nv 0.05 0 0\nv 0 0.05 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nusemtl A\nf 1/1/1 2/2/1 3/3/1\n";
    const fs::path a = WriteBytes(dir.Path() / "a.obj", big);
    const fs::path b = WriteBytes(dir.Path() / "b.obj", big);
    SubdivideObjFile(a, 1.0f);
    SubdivideObjFile(path, 1.0f);
    SubdivideObjFile(b, 1.0f);
    EXPECT_EQ(ReadBytes(a), ReadBytes(b));
    const TSubdivisionObj reread = ReadSubdivisionObj(a);
    for (std::size_t k = 0; k < reread.Groups[0].Vertices.size(); k += 3)
        for (std::size_t e = 0; e < 3; ++e) {
            const TVector3f p = reread.Positions[std::size_t(reread.Groups[0].Vertices[k + e])];
            const TVector3f q = reread.Positions[std::size_t(reread.Groups[0].Vertices[k + (e + 1) % 3])];
            EXPECT_LE(std::hypot(p.X - q.X, p.Y - q.Y), 0.01f);
        }
}

TEST(TSubdivisionTest, BadInputIsRefusedAndTheFileKept)
{
    TTempFolder dir;
    const std::pair<const char*, const char*> cases[] = {
        {"IndexPastTheEnd", "v 0 0 0\nv 1 0 0\nf 1 2 3\n"},
        {"NormalPastTheEnd", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//2 2//2 3//2\n"},
        {"NotANumber", "v 0 x 0\n"},
        {"RelativeIndex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\n"},
    };
    for (const auto& [name, text] : cases) {
        const fs::path path = WriteBytes(dir.Path() / "bad.obj", text);
        EXPECT_THROW(SubdivideObjFile(path, 1.0f), EObjToolError) << name;
        EXPECT_EQ(ReadBytes(path), text) << name;
    }
    const fs::path ok = WriteBytes(dir.Path() / "ok.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_THROW(SubdivideObjFile(ok, 0.0f), EObjToolError);
    TSubdivisionObj obj = ReadSubdivisionObj(ok);
    EXPECT_THROW(SubdivideAndCompact(obj, 0.001f, 1000), EObjToolError);
}

// One triangle of side 1e5 with a length of 1 would need about 1e14 splits: refused from the estimate,
// with the object and the file as they were, long before anything is split.
TEST(TSubdivisionTest, FarCornerIsRefusedBeforeAnythingIsSplit)
{
    TSubdivisionObj obj = ParseSubdivisionObj("v 0 0 0\nv 100000 0 0\nv 0 100000 0\nf 1 2 3\n");
    try {
        SubdivideAndCompact(obj, 0.01f, 1000);
        ADD_FAILURE() << "subdivided";
    } catch (const EObjToolError& e) {
        EXPECT_NE(std::string(e.what()).find("Nothing was subdivided"), std::string::npos) << e.what();
    }
    EXPECT_EQ(obj.Positions.size(), 3u);
    ASSERT_EQ(obj.Groups.size(), 1u);
    EXPECT_EQ(obj.Groups[0].Vertices, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(obj.Groups[0].Removed, std::vector<bool>{false});
}

// The subdivided export goes back to the host and returns as the actor's mesh, which the engine
// holds only below 2^20 vertices: a length that would pass that (a right triangle of legs 8 at a
// length of 0.01 needs 2^21 - 1 splits) is refused from the count, with the file as it was.
TEST(TSubdivisionTest, ExportBeyondTheEnginesVertexLimitIsRefusedUnsplit)
{
    TTempFolder dir;
    const std::string text = "v 0 0 0\nv 8 0 0\nv 0 8 0\nf 1 2 3\n";
    const fs::path path = WriteBytes(dir.Path() / "Temp.obj", text);
    try {
        SubdivideObjFile(path, 1.0f);
        ADD_FAILURE() << "subdivided";
    } catch (const EObjToolError& e) {
        EXPECT_NE(std::string(e.what()).find("Nothing was subdivided"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(path), text);
}

// The estimate is the count the passes then make, on every group, so a run that fits is never refused.
TEST(TSubdivisionTest, EstimateMatchesTheSplitsMade)
{
    TSubdivisionObj obj = ParseSubdivisionObj("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 3 0.2 0.1\n"
                                              "usemtl A\nf 1 2 3 4\nusemtl B\nf 2 5 3\n");
    const std::size_t before = obj.Positions.size();
    std::int64_t estimate = 0;
    for (const TSubdivisionGroup& g : obj.Groups)
        estimate += simulation::CountLongestEdgeSplits(obj.Positions, g.Vertices, 0.3f, 1'000'000);
    SubdivideAndCompact(obj, 0.3f, before + std::size_t(estimate));
    EXPECT_GT(estimate, 10);
    EXPECT_EQ(obj.Positions.size() - before, std::size_t(estimate));
    TSubdivisionObj again = ParseSubdivisionObj("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 3 0.2 0.1\n"
                                                "usemtl A\nf 1 2 3 4\nusemtl B\nf 2 5 3\n");
    EXPECT_THROW(SubdivideAndCompact(again, 0.3f, before + std::size_t(estimate) - 1), EObjToolError);
    EXPECT_EQ(again.Positions.size(), before);
}

// A damaged line is quoted with its control bytes escaped.
TEST(TSubdivisionTest, RefusalQuotesDamagedTextEscaped)
{
    const std::pair<const char*, std::string> cases[] = {
        {"Coordinate", std::string("v 0 \x1B[2J 0\n")},
        {"Corner", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3/\x7F/4/5\n")},
        {"Index", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\x1B\n")},
    };
    for (const auto& [name, text] : cases) {
        try {
            (void)ParseSubdivisionObj(text);
            ADD_FAILURE() << name;
        } catch (const EObjToolError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.find_first_of("\x1B\x7F"), std::string::npos) << name << ": " << m;
            EXPECT_NE(m.find("\\x"), std::string::npos) << name << ": " << m;
        }
    }
}

struct TWeldCase
{
    const char* Name;
    std::vector<TVector3f> Positions;
    std::vector<std::int32_t> Removed;
};

TEST(TWeldTest, OnlyVerticesWithExactlyOnePartnerWeld)
{
    const float d = 0.01f;
    const TWeldCase cases[] = {
        {"TwoCoincident", {{0, 0, 0}, {5, 5, 5}, {0, 0, 0}}, {2}},
        {"ThreeCoincident", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {}},
        {"JustUnder", {{0, 0, 0}, {0.0099f, 0, 0}}, {1}},
        {"JustOver", {{0, 0, 0}, {0.0101f, 0, 0}}, {}},
        {"AcrossACellBorder", {{0.4999f, 0, 0}, {0.5001f, 0, 0}}, {1}},
        // A dense grid over this extent would need about 10^18 cells.
        {"HugeExtent", {{-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}, {1e6f, 1e6f, 1e6f}}, {2}},
    };
    for (const TWeldCase& c : cases) {
        const TWeldResult r = WeldVertices(c.Positions, d);
        EXPECT_EQ(r.Removed, c.Removed) << c.Name;
        for (const std::int32_t v : r.Removed)
            EXPECT_LT(r.Map[std::size_t(v)], v) << c.Name;
    }
    EXPECT_THROW((void)WeldVertices(cases[0].Positions, 0.0f), EObjToolError);
}

// The grid search must find exactly what a search over all pairs finds, at distances below, near and
// above the cell size of one unit.
TEST(TWeldTest, GridFindsWhatAllPairsFind)
{
    std::vector<TVector3f> points;
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 600; ++i)
        points.push_back({next() * 4.0f, next() * 4.0f, next() * 0.5f});
    for (const float d : {0.01f, 0.12f, 0.9f, 2.6f}) {
        std::vector<std::int32_t> expected;
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::vector<std::size_t> partners;
            for (std::size_t j = 0; j < points.size(); ++j) {
                const float dx = points[j].X - points[i].X, dy = points[j].Y - points[i].Y,
                            dz = points[j].Z - points[i].Z;
                if (j != i && std::sqrt(dx * dx + dy * dy + dz * dz) < d)
                    partners.push_back(j);
            }
            if (partners.size() == 1 && partners[0] < i)
                expected.push_back(std::int32_t(i));
        }
        EXPECT_EQ(WeldVertices(points, d).Removed, expected) << "distance " << d;
    }
}

TEST(TWeldTest, FileKeepsEachCornersFieldsAndMapsItsVertex)
{
    TTempFolder dir;
    const fs::path path = WriteBytes(dir.Path() / "Shirt.obj",
                                     "# seam\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 1 0 0\nvt 0 0\nvn 0 0 1\n"
                                     "usemtl A\nf 1/1/1 2/1/1 3/1/1 4/1/1\nf 5//1 3//1 1//1\nf 5 3 4\r\n");
    const TWeldResult r = WeldObjFile(path, 0.01f);
    EXPECT_EQ(r.Written, dir.Path() / "Shirt_Weld.OBJ");
    EXPECT_EQ(ReadBytes(r.Written), "# seam\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 1 0 0\nvt 0 0\nvn 0 0 1\n"
                                    "usemtl A\nf 1/1/1 2/1/1 3/1/1 4/1/1\nf 2//1 3//1 1//1\nf 2 3 4\n");
    const fs::path bad = WriteBytes(dir.Path() / "Bad.obj", "v 0 0 0\nf 1 2 3\n");
    EXPECT_THROW((void)WeldObjFile(bad, 0.01f), EObjToolError);
    EXPECT_FALSE(fs::exists(dir.Path() / "Bad_Weld.OBJ"));
}

// The lines are those the engine reads: a byte-order mark does not hide the first vertex, and a file
// ended by lone CRs is not one long line (which would weld nothing).
TEST(TWeldTest, ByteOrderMarkAndLoneCarriageReturnsAreReadAsTheEngineReadsThem)
{
    TTempFolder dir;
    for (const std::string& text : {std::string("\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\nf 4 3 1\n"),
                                    std::string("v 0 0 0\rv 1 0 0\rv 0 1 0\rv 1 0 0\rf 1 2 3\rf 4 3 1\r")}) {
        const fs::path path = WriteBytes(dir.Path() / "Seam.obj", text);
        const TWeldResult r = WeldObjFile(path, 0.01f);
        EXPECT_EQ(ReadBytes(r.Written), "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\nf 2 3 1\n");
    }
}

TEST(TUVMapTest, TransfersXAndZOfTheUVFileAsTextureCoordinates)
{
    TTempFolder dir;
    const fs::path model =
        WriteBytes(dir.Path() / "Dress.obj",
                   "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\nvt 9 9\ng x\nf 1/1/1 2/1/1 3/1/1\nf 3 2 1\n");
    EXPECT_THROW((void)ModifyObjUVMap(model), EObjToolError);
    WriteBytes(dir.Path() / "Dress_uv.obj", "v 50 7 25\nv 100 7 0\n");
    try {
        (void)ModifyObjUVMap(model);
        FAIL() << "different vertex counts must be refused";
    } catch (const EObjToolError& e) {
        EXPECT_STREQ(e.what(), "The vertices count is not the same in the two files!");
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "Dress_Modif.OBJ"));
    WriteBytes(dir.Path() / "Dress_uv.obj", "v 50 7 25\nv 100 7 0\nv 0 7 100\n");
    const fs::path written = ModifyObjUVMap(model);
    EXPECT_EQ(written, dir.Path() / "Dress_Modif.OBJ");
    EXPECT_EQ(ReadBytes(written), "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\nvt 0.5 0.25\nvt 1 0\nvt 0 1\n"
                                  "f 1/1/1 2/2/1 3/3/1\nf 3/3 2/2 1/1\n");
}

TEST(TLengthStatisticsTest, SegmentsOfTheFacesAroundTheSelection)
{
    TTempFolder dir;
    simulation::THeadlessEngineHost host;
    host.SetProgramFolder(dir.Path());
    simulation::TDynamicActor actor;
    actor.SetHost(host);
    // A 3-4-5 triangle and a far unit triangle (OBJ units; the actor holds them x 100).
    actor.LoadObj(WriteBytes(dir.Path() / "a.obj", "v 0 0 0\nv 4 0 0\nv 0 3 0\nv 10 0 0\nv 11 0 0\nv 10 1 0\n"
                                                   "f 1 2 3\nf 4 5 6\n"));
    const TLengthStatistics all = SegmentLengthStatistics(actor, {});
    EXPECT_EQ(all.Count, 2);
    EXPECT_FLOAT_EQ(all.Min, 100.0f);
    EXPECT_FLOAT_EQ(all.Max, 500.0f);
    const std::vector<std::int32_t> selection = {1};
    const TLengthStatistics around = SegmentLengthStatistics(actor, selection);
    EXPECT_EQ(around.Count, 1);
    EXPECT_FLOAT_EQ(around.Min, 300.0f);
    EXPECT_FLOAT_EQ(around.Mean, 400.0f);
}

TEST(TLengthStatisticsTest, SpringsWithBothEndsSelected)
{
    const std::vector<std::int32_t> a = {0, 1, 2, 0};
    const std::vector<std::int32_t> b = {1, 2, 3, 3};
    const std::vector<float> rest = {1.0f, 2.0f, 4.0f, 8.0f};
    const TLengthStatistics all = SpringLengthStatistics(a, b, rest, {}, true);
    EXPECT_EQ(all.Count, 4);
    EXPECT_EQ(all.Min, 1.0f);
    EXPECT_EQ(all.Max, 8.0f);
    EXPECT_EQ(all.Mean, 3.75f);
    const std::vector<std::int32_t> selection = {1, 2, 3};
    const TLengthStatistics some = SpringLengthStatistics(a, b, rest, selection, false);
    EXPECT_EQ(some.Count, 2);
    EXPECT_EQ(some.Mean, 3.0f);
    const std::vector<std::int32_t> none = {0, 2};
    EXPECT_TRUE(SpringLengthStatistics(a, b, rest, none, false).Empty());
    EXPECT_EQ(FormatLengthField(std::nullopt), "");
    EXPECT_EQ(FormatLengthField(1.234567f), "1.23460");
    EXPECT_EQ(FormatLengthField(12345.678f), "12,346.00000");
}

} // namespace
} // namespace tl::exchange
