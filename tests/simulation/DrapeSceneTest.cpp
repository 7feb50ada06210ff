// The headless drape scene on the demo: the cape settles on the figure, a run repeats exactly, and
// a bad file is refused before anything is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include "simulation/SimMesh.h"
#include "app/run/DrapeArguments.h"
#include "app/run/DrapeScene.h"
#include "tests/support/TestFolder.h"

namespace tl::simulation {
namespace {

using app::TDrapeScene;
using app::TDrapeSettings;
using testsupport::TTestFolder;

// The demo files are only read here; what the tests write goes to a TTestFolder, so a run leaves
// the assets as they were.
const std::filesystem::path cDemoFolder = TL_DEMO_ASSETS_DIR;

// An exception from Load passes straight through to the caller, which the test of the oversized
// scale relies on.
std::unique_ptr<TDrapeScene> LoadDemo(const TDrapeSettings& settings = {})
{
    return TDrapeScene::Load(cDemoFolder / "demo_figure.obj", cDemoFolder / "demo_cape.obj", settings);
}

// The return type is void because the ASSERT macro returns from the function it stands in. A
// failed assertion therefore ends this helper, not the test that called it.
void ExpectCapeOnShoulders(const TDrapeScene& scene)
{
    // Non-finite particles are ruled out first, since the distances and heights checked after them
    // mean little once a position is not a number.
    const auto m = scene.Measure();
    ASSERT_EQ(m.NonFiniteParticles, 0);
    // The limit comes from the scene's own settings, so the helper holds for whatever collision
    // distance the caller loaded with; 0.05 is slack for particles resting on the limit.
    EXPECT_GE(m.MinPlaneDistance, scene.Settings().CollisionDistance - 0.05f);
    // Shoulders at 58 units, the figure's feet (and the floor) at 0: the cape rests on the one
    // and hangs well clear of the other.
    EXPECT_GT(m.GarmentTop, 55.0f);
    // The window is 3 units either side of the shoulders at 58: a cape that slipped off falls
    // below it, one thrown upwards passes above it.
    EXPECT_LT(m.GarmentTop, 61.0f);
    EXPECT_GT(m.GarmentBottom, 30.0f);
}

TEST(TDrapeSceneTest, CapeSettlesOnTheShoulders)
{
    const auto scene = LoadDemo();
    scene->Drape(30);
    ExpectCapeOnShoulders(*scene);
}

TEST(TDrapeSceneTest, WorkerPoolsDrapeAsWell)
{
    // The pools may lose an update where two workers meet on a particle, so the state is not the
    // one thread's to the bit; the drape must meet the same checks.
    TDrapeSettings settings;
    // Only the thread count differs from the default run, so a failure here and not in the test
    // before points at the pools.
    settings.Threads = 4;
    const auto scene = LoadDemo(settings);
    scene->Drape(30);
    ExpectCapeOnShoulders(*scene);
}

TEST(TDrapeSceneTest, SameSceneGivesTheSameState)
{
    // Two scenes are loaded instead of one being draped twice, so the load and the start have to
    // repeat as well as the steps. The default settings are used because the result of several
    // workers may differ in its last bits.
    const auto first = LoadDemo();
    const auto second = LoadDemo();
    first->Drape(3);
    second->Drape(3);
    EXPECT_EQ(first->StateHash(), second->StateHash());
}

// One file that Load must refuse, with the side it is passed on.
struct TBadFileCase
{
    // Serves as the file's name and as the test's name, so it must be unique and hold only
    // characters that googletest accepts in a test name.
    const char* Name;
    const char* Text; ///< null: no file
    bool IsGarment;   ///< the garment file is bad, else the item file
};

// googletest finds this overload through the argument's type. Without it a failure would print the
// struct's raw bytes, pointers included.
void PrintTo(const TBadFileCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TDrapeSceneBadFileTest : public ::testing::TestWithParam<TBadFileCase>
{
};

// One of the two files is always the good demo file, so the bad one is the only reason for a
// refusal, and the error has to name exactly that path.
TEST_P(TDrapeSceneBadFileTest, IsRefusedWithItsFileNamed)
{
    const TBadFileCase& c = GetParam();
    const TTestFolder folder("tl-drape-bad");
    const auto bad = folder / (std::string(c.Name) + ".obj");
    if (c.Text != nullptr) { // none: the file does not exist
        // Binary mode keeps the line ends as they stand in the case, on Windows too.
        std::ofstream out(bad, std::ios::binary);
        out << c.Text;
    }
    const auto item = c.IsGarment ? cDemoFolder / "demo_figure.obj" : bad;
    const auto garment = c.IsGarment ? bad : cDemoFolder / "demo_cape.obj";
    try {
        (void)TDrapeScene::Load(item, garment, {});
        // Reached only if Load returns. An exception of another type is not caught below, and
        // googletest reports it as a failure of the test.
        ADD_FAILURE() << "the file was accepted";
    } catch (const EObjFileError& e) {
        // The full path is compared, so an error that names the good file of the pair fails as
        // well.
        EXPECT_EQ(e.FileName(), bad);
    }
}

// The cases go from text that cannot be read to meshes that read well but are of no use.
// FaceBeyondVertices asks for vertex 4 of 3. GarmentOfDegenerateFaces has its corners at x = 0, 1
// and 2 on one line, and BodyWithoutArea has them along one diagonal, so their faces exist but
// cover no area.
INSTANTIATE_TEST_SUITE_P(
    Files, TDrapeSceneBadFileTest,
    ::testing::Values(TBadFileCase{"EmptyGarment", "", true},
                      TBadFileCase{"TruncatedVertex", "v 0.1 0.2\nv 0 0 0\nv 1 0 0\nf 1 2 3\n", true},
                      TBadFileCase{"FaceBeyondVertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", true},
                      TBadFileCase{"CoordinateNotANumber", "v 0 0 0\nv 1 nan 0\nv 0 1 0\nf 1 2 3\n", true},
                      TBadFileCase{"ItemWithTextCoordinate", "v 0 0 0\nv 1 0 0\nv 0 x 0\nf 1 2 3\n", false},
                      TBadFileCase{"MissingItem", nullptr, false},
                      // Nothing to drape, or nothing to drape it on: refused, never "draped".
                      TBadFileCase{"GarmentWithoutFaces", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", true},
                      TBadFileCase{"GarmentOfDegenerateFaces", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n", true},
                      TBadFileCase{"BodyWithoutFaces", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", false},
                      TBadFileCase{"BodyWithoutArea", "v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\nf 3 2 1\n", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TDrapeSceneTest, ScaleThatTakesCoordinatesBeyondFloatIsRefused)
{
    TDrapeSettings settings;
    // A position is the file's coordinate times 100 times the scale, and a float ends near 3.4e38,
    // so a coordinate of 0.4 would become 4e38.
    settings.GarmentScale = 1.0e37f; // finite itself; the cape's coordinates times it are not
    try {
        (void)LoadDemo(settings);
        ADD_FAILURE() << "the scale was accepted";
    } catch (const EObjFileError& e) {
        // The item keeps its default scale, so the garment's file is the one to be named.
        EXPECT_EQ(e.FileName(), cDemoFolder / "demo_cape.obj");
    }
}

// ---- The drape command's output -----------------------------------------------------------------

std::string FileText(const std::filesystem::path& path)
{
    // Binary mode hands over the bytes untranslated. A file that cannot be opened gives an empty
    // text, which the line counts of the callers then show.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line end, and a newline at the end of the text adds no empty last line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The draped garment goes back in the units of the garment file, with its own quads, groups and
// comments: only the vertex lines change, so it lies over the body file it was draped on.
TEST(TDrapeSceneTest, DrapedGarmentKeepsTheGarmentFilesUnitsAndFaces)
{
    TDrapeSettings settings;
    // Both scales change together so that the cape still fits the figure. A value other than 1 is
    // needed: with 1, a writer that forgot to divide by the scale would pass.
    settings.ItemScale = settings.GarmentScale = 2.5f;
    const auto scene = LoadDemo(settings);
    scene->Drape(3);
    const TTestFolder folder("tl-drape-out");
    const auto out = folder / "draped.obj";
    scene->SaveGarment(out);
    const std::vector<std::string> written = Lines(FileText(out));
    const std::vector<std::string> original = Lines(FileText(cDemoFolder / "demo_cape.obj"));

    // The loop below pairs the files by line number, which needs equal line counts.
    ASSERT_EQ(written.size(), original.size());
    std::size_t vertex = 0;
    const auto& particles = scene->Garment().FVertexPositions;
    bool moved = false;
    for (std::size_t i = 0; i < written.size(); ++i) {
        // The space matters: "vt" and "vn" lines do not match and are compared word for word like
        // faces and comments.
        if (!original[i].starts_with("v ")) {
            EXPECT_EQ(written[i], original[i]) << "line " << i + 1;
            continue;
        }
        ASSERT_LT(vertex, particles.size());
        std::istringstream was(original[i].substr(2)), now(written[i].substr(2));
        float a[3], b[3];
        ASSERT_TRUE(was >> a[0] >> a[1] >> a[2]);
        ASSERT_TRUE(now >> b[0] >> b[1] >> b[2]) << written[i];
        const TVector3f p = particles[vertex++];
        for (int k = 0; k < 3; ++k) {
            // 250 is 100 program units per file unit times the scale of 2.5. The tolerance grows
            // with the coordinate because the file holds rounded text: at 58 units it is about
            // 0.006.
            EXPECT_NEAR(b[k] * 250.0f, p[k], 1e-4f * (1.0f + std::fabs(p[k]))) << "line " << i + 1;
            // 1e-4 in the file is 0.025 program units, well above what rounding in the text would
            // give. Without this check, a plain copy of the input after a drape that did nothing
            // would pass.
            moved = moved || std::fabs(b[k] - a[k]) > 1e-4f;
        }
    }
    // Vertex lines and particles must run out together, or part of the garment was not written.
    EXPECT_EQ(vertex, particles.size());
    EXPECT_TRUE(moved) << "the drape moved the cape";
}

// A subdivided garment has vertices the file lacks: its own triangles are written, in the file's units.
TEST(TDrapeSceneTest, SubdividedGarmentIsWrittenInTheGarmentFilesUnits)
{
    TDrapeSettings settings;
    settings.ItemScale = settings.GarmentScale = 2.5f;
    settings.GarmentSubdivideLength = 1.0f;
    // The garment is saved without a drape, so the subdivision has to be done by the load itself.
    const auto scene = LoadDemo(settings);
    const TTestFolder folder("tl-drape-out");
    const auto out = folder / "subdivided.obj";
    scene->SaveGarment(out);
    const std::vector<std::string> written = Lines(FileText(out));
    const auto& particles = scene->Garment().FVertexPositions;
    ASSERT_GT(particles.size(), 3072u);
    std::size_t vertex = 0;
    for (const std::string& line : written) {
        // Faces are not compared with the garment file, as the subdivided mesh has its own; only
        // the positions can be checked against the particles.
        if (!line.starts_with("v "))
            continue;
        std::istringstream now(line.substr(2));
        float b[3];
        ASSERT_TRUE(now >> b[0] >> b[1] >> b[2]) << line;
        const TVector3f p = particles[vertex++];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(b[k] * 250.0f, p[k], 1e-4f * (1.0f + std::fabs(p[k])));
    }
    EXPECT_EQ(vertex, particles.size());
}

// ---- The drape command's arguments -------------------------------------------------------------

struct TArgumentCase
{
    const char* Name;
    // The views point at string literals, which outlive the test.
    std::vector<std::string_view> Options; ///< after "<item> <garment> <out>"
    const char* Error;                     ///< part of the message; null: accepted
};

void PrintTo(const TArgumentCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TDrapeArgumentsTest : public ::testing::TestWithParam<TArgumentCase>
{
};

// A refused value is reported through Error with the option's name, and does not set ShowUsage;
// that is kept for a command line that cannot be understood.
TEST_P(TDrapeArgumentsTest, AreCheckedBeforeTheRun)
{
    const TTestFolder folder("tl-drape-arguments");
    const auto out = folder / "out.obj";
    std::vector<std::string_view> arguments = {"item.obj", "garment.obj"};
    // The argument list holds views, so the text of the path needs a named string that lives until
    // parsing is done.
    const std::string outText = out.string();
    arguments.push_back(outText);
    arguments.insert(arguments.end(), GetParam().Options.begin(), GetParam().Options.end());
    // The 8 is the highest thread count allowed: the cases accept "--threads 8" and refuse 9.
    const app::TDrapeArguments parsed = app::ParseDrapeArguments(arguments, 8);
    EXPECT_FALSE(parsed.ShowUsage);
    if (GetParam().Error == nullptr)
        EXPECT_EQ(parsed.Error, "");
    else
        EXPECT_THAT(parsed.Error, ::testing::HasSubstr(GetParam().Error));
    EXPECT_FALSE(std::filesystem::exists(out)); // the check leaves no file behind
}

INSTANTIATE_TEST_SUITE_P(
    Options, TDrapeArgumentsTest,
    ::testing::Values(
        TArgumentCase{"AllAccepted",
                      {"--scale", "0.041", "--frames", "3", "--iterations", "2", "--subdivide", "0.5", "--threads",
                       "8", "--no-floor", "--self-collision"},
                      nullptr},
        TArgumentCase{"ScaleUnderflowsAFloat", {"--scale", "1e-50"}, "--scale"},
        TArgumentCase{"ScaleBelowTheNormalFloats", {"--scale", "1e-40"}, "--scale"},
        TArgumentCase{"ScaleOverflowsAFloat", {"--scale", "1e39"}, "--scale"},
        TArgumentCase{"ScaleZero", {"--scale", "0"}, "--scale"},
        TArgumentCase{"ScaleMissing", {"--scale"}, "--scale"},
        TArgumentCase{"SubdivideBelowTheControl", {"--subdivide", "0.49"}, "--subdivide"},
        TArgumentCase{"SubdivideAboveTheControl", {"--subdivide", "3.01"}, "--subdivide"},
        TArgumentCase{"ThreadsBeyondTheMachine", {"--threads", "9"}, "--threads"},
        TArgumentCase{"ThreadsZero", {"--threads", "0"}, "--threads"},
        TArgumentCase{"FramesNotWhole", {"--frames", "2.5"}, "--frames"},
        TArgumentCase{"IterationsBeyondTheLimit", {"--iterations", "100001"}, "--iterations"},
        TArgumentCase{"QualitySweepZero", {"--time-to-quality", "0"}, "--time-to-quality"},
        TArgumentCase{"CheckerMissing", {"--checker"}, "--checker"},
        TArgumentCase{"CheckerNamesNoFile", {"--checker", "/nonexistent-folder/drape_check.py"},
                      "--checker needs the drape checker's file"},
        TArgumentCase{"OptionGivenTwice", {"--frames", "3", "--frames", "4"}, "--frames is given twice"},
        TArgumentCase{"PictureAccepted", {"--picture", "tl-drape-arguments-picture.PNG"}, nullptr},
        TArgumentCase{"PictureMissing", {"--picture"}, "--picture"},
        TArgumentCase{"PictureNotPng", {"--picture", "drape.bmp"}, ".png"},
        TArgumentCase{"PictureInAMissingFolder", {"--picture", "/nonexistent-folder/drape.png"}, "does not exist"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TDrapeArgumentsTest, UnknownOptionOrTooFewArgumentsShowTheUsage)
{
    // The output path is absent, so the three fixed arguments are incomplete.
    const std::vector<std::string_view> few = {"item.obj", "garment.obj"};
    EXPECT_TRUE(app::ParseDrapeArguments(few, 8).ShowUsage);
    const std::vector<std::string_view> unknown = {"item.obj", "garment.obj", "out.obj", "--fast"};
    EXPECT_TRUE(app::ParseDrapeArguments(unknown, 8).ShowUsage);
}

// CheckOutputWritable answers with a message, or an empty one if the path will do.
TEST(TDrapeArgumentsTest, OutputIsCheckedBeforeTheRun)
{
    const TTestFolder folder("tl-drape-arguments");
    EXPECT_THAT(app::CheckOutputWritable(folder.Path()), ::testing::HasSubstr("is a folder"));
    EXPECT_THAT(app::CheckOutputWritable(folder / "no such folder" / "out.obj"),
                ::testing::HasSubstr("does not exist"));
    // An existing file keeps its bytes until the drape writes it.
    const auto existing = folder / "existing.obj";
    { std::ofstream(existing, std::ios::binary) << "v 1 2 3\n"; }
    EXPECT_EQ(app::CheckOutputWritable(existing), "");
    // "v 1 2 3" and its newline are 8 bytes; a check that opened the file for truncation would
    // leave 0.
    EXPECT_EQ(std::filesystem::file_size(existing), 8u);
}

} // namespace
} // namespace tl::simulation
