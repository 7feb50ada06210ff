// The README's command-line tools started as processes, as run.sh and a user start them: the demo
// generator writes the figure and the cape, the mesh report reads one, and tl_drape drapes the cape on
// the figure headless, writing the draped cape (the cape file with its vertices moved) and its picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/simulation/MeshFixtures.h"

namespace tl::app {
namespace {

namespace fs = std::filesystem;

struct TRun
{
    int Status = -1;
    std::string Output;
};

TRun RunCommand(const std::string& command)
{
    TRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        run.Output += buffer;
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int VertexLines(const fs::path& file)
{
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.rfind("v ", 0) == 0 ? 1 : 0;
    return count;
}

/// The words as one shell command line, each quoted.
std::string Command(std::initializer_list<std::string> words)
{
    std::string line;
    for (const std::string& word : words) {
        line += line.empty() ? "'" : " '";
        line += word;
        line += '\'';
    }
    return line;
}

TEST(TToolCommandsTest, TheDemoIsMadeReportedAndDrapedByTheCommands)
{
    simulation::testing::TTempFolder folder;
    const fs::path figure = folder.Path() / "demo_figure.obj", cape = folder.Path() / "demo_cape.obj";
    const TRun made = RunCommand(Command({TL_DEMOGEN_EXE, folder.Path().string()}));
    ASSERT_EQ(made.Status, 0) << made.Output;
    ASSERT_GT(VertexLines(figure), 0) << made.Output;
    ASSERT_GT(VertexLines(cape), 0) << made.Output;

    const TRun info = RunCommand(Command({TL_MESHINFO_EXE, cape.string()}));
    EXPECT_EQ(info.Status, 0) << info.Output;
    EXPECT_NE(info.Output.find(std::to_string(VertexLines(cape))), std::string::npos) << info.Output;

    const fs::path draped = folder.Path() / "draped.obj", picture = folder.Path() / "draped.png";
    const TRun drape = RunCommand(Command({TL_DRAPE_EXE, figure.string(), cape.string(), draped.string(), "--frames",
                                           "3", "--picture", picture.string()}));
    ASSERT_EQ(drape.Status, 0) << drape.Output;
    EXPECT_EQ(VertexLines(draped), VertexLines(cape)) << drape.Output;
    EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0u, 1000u) << drape.Output;

    // A garment file that is not there: a message and a failure status, no output file.
    const fs::path none = folder.Path() / "none.obj", refused = folder.Path() / "refused.obj";
    const TRun missing = RunCommand(Command({TL_DRAPE_EXE, figure.string(), none.string(), refused.string()}));
    EXPECT_NE(missing.Status, 0) << missing.Output;
    EXPECT_FALSE(missing.Output.empty());
    EXPECT_FALSE(fs::exists(refused));
}

// The demo generator takes one folder: an option or a second folder is refused with its usage, and no
// folder is made for it.
TEST(TToolCommandsTest, TheDemoGeneratorRefusesAnOptionOrASecondFolder)
{
    simulation::testing::TTempFolder folder;
    for (const std::string arguments : {"--frames", "--help 'first'", "'first' 'second'", "''"}) {
        SCOPED_TRACE(arguments);
        const TRun run = RunCommand("cd " + Command({folder.Path().string()}) + " && " +
                                    Command({TL_DEMOGEN_EXE}) + " " + arguments);
        EXPECT_EQ(run.Status, 2) << run.Output;
        EXPECT_NE(run.Output.find("usage: tl_demogen [FOLDER]"), std::string::npos) << run.Output;
        EXPECT_TRUE(fs::is_empty(folder.Path())) << run.Output;
    }
}

// A tool's report is its work: one that cannot be written (standard output on a full device) fails
// the run with the reason on standard error, where the same run to /dev/null succeeds.
TEST(TToolCommandsTest, AReportThatCannotBeWrittenFailsTheTool)
{
    simulation::testing::TTempFolder folder;
    const fs::path dir = folder.Path();
    const TRun made = RunCommand(Command({TL_DEMOGEN_EXE, dir.string()}));
    ASSERT_EQ(made.Status, 0) << made.Output;
    struct TCase
    {
        const char* Name;
        std::string Command;
        const char* Tool;
    };
    const TCase cases[] = {
        {"MeshInfo", Command({TL_MESHINFO_EXE, (dir / "demo_cape.obj").string()}), "tl_meshinfo"},
        {"PoserHostHelp", Command({TL_PYTHON_EXE, TL_POSERHOST_SCRIPT, "--help"}), "poserhost"},
        {"DemoGen", Command({TL_DEMOGEN_EXE, (dir / "again").string()}), "tl_demogen"},
        {"Drape", Command({TL_DRAPE_EXE, (dir / "demo_figure.obj").string(), (dir / "demo_cape.obj").string(),
                           (dir / "draped.obj").string(), "--frames", "1"}),
         "tl_drape"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun kept = RunCommand("{ " + c.Command + " >/dev/null; }");
        EXPECT_EQ(kept.Status, 0) << kept.Output;
        // Standard error stays on the pipe; only standard output goes to the full device.
        const TRun lost = RunCommand("{ " + c.Command + " >/dev/full; }");
        EXPECT_EQ(lost.Status, 1) << lost.Output;
        EXPECT_NE(lost.Output.find(std::string(c.Tool) +
                                   ": the report could not be written to standard output: No space left on device"),
                  std::string::npos)
            << lost.Output;
        EXPECT_EQ(lost.Output.find("Traceback"), std::string::npos) << lost.Output;
        EXPECT_EQ(lost.Output.find("Exception ignored"), std::string::npos) << lost.Output;
    }
}

// Every tool's --help is its report: the usage on standard output, nothing on standard error, status
// 0, and nothing made in the folder it runs in.
TEST(TToolCommandsTest, EveryToolsHelpIsItsReportOnStandardOutput)
{
    simulation::testing::TTempFolder folder;
    const struct
    {
        const char* Name;
        std::string Command;
        const char* Says;
    } cases[] = {
        {"Drape", Command({TL_DRAPE_EXE, "--help"}), "usage: tl_drape"},
        {"DrapeAmongFiles", Command({TL_DRAPE_EXE, "a.obj", "b.obj", "c.obj", "--help"}), "usage: tl_drape"},
        {"DemoGen", Command({TL_DEMOGEN_EXE, "--help"}), "usage: tl_demogen"},
        {"MeshInfo", Command({TL_MESHINFO_EXE, "--help"}), "usage: tl_meshinfo"},
        {"DazHost", Command({TL_DAZHOST_EXE, "--help"}), "--exchange"},
        // Whatever the environment says of bytecode: the stand-in writes none into the source tree.
        {"PoserHost", "env -u PYTHONDONTWRITEBYTECODE " + Command({TL_PYTHON_EXE, TL_POSERHOST_SCRIPT, "--help"}),
         "usage: poserhost.py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string inFolder = "cd " + Command({folder.Path().string()}) + " && " + c.Command;
        const TRun run = RunCommand(inFolder + " 2>/dev/null");
        EXPECT_EQ(run.Status, 0) << run.Output;
        EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
        const TRun errors = RunCommand(inFolder + " >/dev/null");
        EXPECT_EQ(errors.Output, "");
        EXPECT_TRUE(fs::is_empty(folder.Path()));
    }
    EXPECT_FALSE(fs::exists(fs::path(TL_POSERHOST_SCRIPT).parent_path() / "__pycache__"));
}

// On a file system that has neither the no-replace rename nor second names (some FUSE file systems,
// the shared folders of virtual machines; the preloaded library refuses both calls as they do), each
// tool that saves writes its files the first time, as a plain rename still can.
TEST(TToolCommandsTest, EachToolWritesItsFilesWhereNeitherTheNoReplaceRenameNorHardLinksExist)
{
    simulation::testing::TTempFolder folder;
    const fs::path dir = folder.Path();
    const TRun made = RunCommand(Command({TL_DEMOGEN_EXE, dir.string()}));
    ASSERT_EQ(made.Status, 0) << made.Output;
    // The stand-in host runs the one script it finds waiting, its close, and ends.
    fs::create_directory(dir / "exchange");
    std::ofstream(dir / "exchange" / "JYX.dsa") << "JYX = false;\n";
    const std::string preload = "LD_PRELOAD=" + Command({TL_FUSE_LIKE_LIBRARY}) +
                                " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    struct TCase
    {
        const char* Name;
        std::string Command;
        fs::path Written;
    };
    const TCase cases[] = {
        {"DemoGen", Command({TL_DEMOGEN_EXE, (dir / "demo").string()}), dir / "demo" / "demo_cape.obj"},
        {"Drape",
         Command({TL_DRAPE_EXE, (dir / "demo_figure.obj").string(), (dir / "demo_cape.obj").string(),
                  (dir / "draped.obj").string(), "--frames", "1"}),
         dir / "draped.obj"},
        {"DazHostDump",
         Command({TL_DAZHOST_EXE, "--exchange", (dir / "exchange").string(), "--once", "--run-waiting", "--poll-ms",
                  "10", "--dump", (dir / "dump.txt").string()}),
         dir / "dump.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = RunCommand(preload + c.Command);
        EXPECT_EQ(run.Status, 0) << run.Output;
        EXPECT_TRUE(fs::is_regular_file(c.Written)) << run.Output;
    }
}

/// Every entry under the folder: a file's bytes (a link's text for a link), "<folder>" for a folder.
std::map<std::string, std::string> Entries(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string& seen = entries[fs::relative(entry.path(), folder).string()];
        if (entry.is_symlink()) {
            seen = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            seen = "<folder>";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            seen = bytes.str();
        }
    }
    return entries;
}

// A bad argument of any tool is refused with its reason and status 2 before anything is made, written
// or removed: an output that is one of the inputs under any name (the same spelling, "./", a hard
// link, a symbolic link), a file made read-only, an option where a value or a file belongs, a folder
// or a missing file to report on, a file given as the demo's folder.
TEST(TToolCommandsTest, BadArgumentsAreRefusedBeforeAnythingIsMadeOrRemoved)
{
    simulation::testing::TTempFolder folder;
    const fs::path dir = folder.Path();
    const TRun made = RunCommand(Command({TL_DEMOGEN_EXE, dir.string()}));
    ASSERT_EQ(made.Status, 0) << made.Output;
    fs::rename(dir / "demo_figure.obj", dir / "figure.obj");
    fs::rename(dir / "demo_cape.obj", dir / "cape.obj");
    fs::create_hard_link(dir / "cape.obj", dir / "second name.obj");
    fs::create_symlink("figure.obj", dir / "link.obj");
    fs::create_symlink("figure.obj", dir / "figure.png");
    { std::ofstream(dir / "empty.obj") << "# an OBJ without a vertex\n"; }
    { std::ofstream(dir / "kept.obj") << "v 0 0 0\n"; }
    fs::create_directories(dir / "kept");
    { std::ofstream(dir / "kept" / "demo_figure.obj") << "v 1 1 1\n"; }
    for (const fs::path& file : {dir / "kept.obj", dir / "kept" / "demo_figure.obj"})
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::map<std::string, std::string> before = Entries(dir);

    struct TCase
    {
        const char* Name;
        std::vector<std::string> Words; ///< "{drape}", "{info}", "{demo}" the tools; "{dir}/" the folder
        int Status;
        const char* Says;
    };
    const TCase cases[] = {
        {"DrapeOutputIsTheItem", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/figure.obj"}, 2,
         "which the tool reads (the same file)"},
        {"DrapeOutputIsTheGarmentThroughDot", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/./cape.obj"}, 2,
         "which the tool reads (the same file)"},
        {"DrapeOutputIsAHardLinkOfTheGarment",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/second name.obj"}, 2, "which the tool reads"},
        {"DrapeOutputIsALinkToTheItem", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/link.obj"}, 2,
         "which the tool reads"},
        {"DrapePictureIsALinkToTheItem",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--picture", "{dir}/figure.png"}, 2,
         "--picture: the output"},
        {"DrapeOutputReadOnly", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/kept.obj"}, 2,
         "is read-only"},
        {"DrapeOptionForAValue",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--checker", "--no-floor"}, 2,
         "--checker needs its value, not the option \"--no-floor\""},
        {"DrapeOptionForTheOutput", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "--no-floor"}, 2,
         "usage: tl_drape"},
        // A count is digits alone, as every tool reads one: a sign, a blank or an exponent is refused.
        {"DrapeFramesWithAPlus", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--frames", "+5"},
         2, "--frames needs a whole number from 1 to 100000"},
        {"DrapeIterationsWithABlank",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--iterations", " 5"}, 2,
         "--iterations needs a whole number"},
        {"DrapeFramesWithAnExponent",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--frames", "1e1"}, 2,
         "--frames needs a whole number"},
        {"DrapeThreadsWithAPlus", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--threads", "+1"},
         2, "--threads needs a whole number"},
        {"DrapeSweepWithAnExponent",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--time-to-quality", "1e1"}, 2,
         "--time-to-quality needs a whole number"},
        // A scale whose mesh overflows is refused by its option, not found by the drape as faces without area.
        {"DrapeScaleOverflowsTheMesh",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--scale", "1e20"}, 2,
         "--scale 1e20 makes the item's coordinates reach"},
        // ... and one whose faces' areas underflow, as the overflowing one.
        {"DrapeScaleUnderflowsTheFaces",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--scale", "1e-20"}, 2,
         "--scale 1e-20 makes the item's faces so small that their areas fall below the single-precision "
         "range"},
        // An output below a file: its folder is said to be a file, for the drape's output and picture alike.
        {"DrapeOutputBelowAFile", {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/kept.obj/out.obj"}, 2,
         "kept.obj\" is a file, not a folder"},
        {"DrapePictureBelowAFile",
         {"{drape}", "{dir}/figure.obj", "{dir}/cape.obj", "{dir}/out.obj", "--picture", "{dir}/kept.obj/a/out.png"}, 2,
         "lies under \""},
        {"MeshInfoHelp", {"{info}", "--help"}, 0, "usage: tl_meshinfo"},
        {"MeshInfoOption", {"{info}", "--frames"}, 2, "usage: tl_meshinfo"},
        {"MeshInfoFolder", {"{info}", "{dir}/kept"}, 2, "is a folder"},
        {"MeshInfoMissingFile", {"{info}", "{dir}/none.obj"}, 2, "does not exist"},
        {"MeshInfoNoVertex", {"{info}", "{dir}/empty.obj"}, 1, "holds no vertices"},
        {"DemoFolderIsAFile", {"{demo}", "{dir}/cape.obj"}, 2, "is a file, not a folder"},
        {"DemoFolderUnderAFile", {"{demo}", "{dir}/cape.obj/demo"}, 2, "cannot be made"},
        {"DemoFileReadOnly", {"{demo}", "{dir}/kept"}, 2, "demo_figure.obj is read-only"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string line;
        for (std::string word : c.Words) {
            for (const auto& [name, value] : {std::pair<std::string, std::string>{"{drape}", TL_DRAPE_EXE},
                                              {"{info}", TL_MESHINFO_EXE}, {"{demo}", TL_DEMOGEN_EXE},
                                              {"{dir}", dir.string()}})
                if (const std::size_t at = word.find(name); at != std::string::npos)
                    word.replace(at, name.size(), value);
            line += (line.empty() ? "'" : " '") + word + "'";
        }
        const TRun run = RunCommand("cd " + Command({dir.string()}) + " && " + line);
        EXPECT_EQ(run.Status, c.Status) << run.Output;
        EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
        EXPECT_EQ(Entries(dir), before) << run.Output;
    }
}

} // namespace
} // namespace tl::app
