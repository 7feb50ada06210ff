// tl_drape's scratch folder: a killed drape leaves it behind (nothing runs at a SIGKILL) and the next
// drape removes it, as it is provably a dead run's; a temporary folder that takes none is named.
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"
#include "simulation/TetraMesher.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/EventWait.h"
#include "tests/support/TemporaryFolderVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tl::app {
namespace {

namespace fs = std::filesystem;

/// The scratch folder of a drape in the temporary folder once the drape has put something in it (so
/// the folder is wholly made); none before.
std::optional<fs::path> DrapeScratchFolder(const fs::path& temporary)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary, error))
        if (entry.path().filename().string().starts_with("tl-drape-") && entry.is_directory(error))
            for (const fs::directory_entry& inside : fs::directory_iterator(entry.path(), error))
                if (!inside.path().filename().string().starts_with("."))
                    return entry.path();
    return std::nullopt;
}

/// The demo's figure and cape, made by the demo generator in the folder.
void MakeDemo(const fs::path& folder)
{
    const foundation::TProgramResult made =
        foundation::RunProgram({TL_DEMOGEN_EXE, {folder.string()}, {}, 0, {}});
    ASSERT_TRUE(made.Succeeded()) << made.Error;
}

TEST(TDrapeScratchTest, TheNextDrapeRemovesTheScratchFolderAKilledDrapeLeft)
{
    simulation::testing::TTempFolder folder;
    const fs::path temporary = folder.Path() / "tmp";
    fs::create_directory(temporary);
    const testsupport::TTemporaryFolderVariable tmpdir(temporary.string());

    ASSERT_NO_FATAL_FAILURE(MakeDemo(folder.Path()));
    const std::string figure = (folder.Path() / "demo_figure.obj").string(),
                      cape = (folder.Path() / "demo_cape.obj").string();

    foundation::TProgramRun killed{
        TL_DRAPE_EXE,
        {figure, cape, (folder.Path() / "killed.obj").string(), "--frames", "100000"},
        {},
        testsupport::cEventWaitMs,
        {}};
    killed.KeepWaiting = [&] { return !DrapeScratchFolder(temporary); };
    const foundation::TProgramResult stopped = foundation::RunProgram(killed);
    ASSERT_TRUE(stopped.Stopped) << stopped.Error;
    const std::optional<fs::path> left = DrapeScratchFolder(temporary);
    ASSERT_TRUE(left);

    const foundation::TProgramResult next = foundation::RunProgram(
        {TL_DRAPE_EXE, {figure, cape, (folder.Path() / "next.obj").string(), "--frames", "1"}, {}, 0, {}});
    EXPECT_TRUE(next.Succeeded()) << next.Error;
    EXPECT_FALSE(fs::exists(*left)) << "the killed drape's scratch folder is left";
    EXPECT_TRUE(fs::is_empty(temporary)) << "a drape left something in the temporary folder";
}

// The mesher's folder of a killed program (a process that ends without its destructors, as a kill
// leaves it) is removed by the next start of a tool that meshes, whatever that start then does: it
// does not wait for the next meshing.
TEST(TDrapeScratchTest, AToolsStartRemovesTheMeshersFolderAKilledProgramLeft)
{
    simulation::testing::TTempFolder folder;
    const fs::path temporary = folder.Path() / "tmp";
    fs::create_directory(temporary);
    const testsupport::TTemporaryFolderVariable tmpdir(temporary.string());
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        const foundation::TPrivateFolder mesher(simulation::cTetraFolderStem);
        const bool made = !mesher.Path().empty() &&
                          !foundation::ReplaceFileWith(mesher.Path() / "figure.msh", "the mesher's output");
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(fs::is_empty(temporary));

    const foundation::TProgramResult usage = foundation::RunProgram({TL_DRAPE_EXE, {}, {}, 0, {}});
    EXPECT_EQ(usage.ExitCode, 2) << usage.Error;
    EXPECT_TRUE(fs::is_empty(temporary)) << "the killed program's mesher folder is left";
}

// A drape whose scratch folder cannot be removed whole (its files refused, as under a folder the user
// made read-only) still succeeds, as its drape is whole, and says once on standard error which folder
// stayed and what in it; the lock file stays too, so the next drape takes the folder once it can.
TEST(TDrapeScratchTest, ADrapeWhoseScratchFolderStaysSaysWhichAndWhat)
{
    simulation::testing::TTempFolder folder;
    const fs::path temporary = folder.Path() / "tmp", output = folder.Path() / "output.txt";
    fs::create_directory(temporary);
    const testsupport::TTemporaryFolderVariable tmpdir(temporary.string());
    ASSERT_NO_FATAL_FAILURE(MakeDemo(folder.Path()));
    const std::string figure = (folder.Path() / "demo_figure.obj").string(),
                      cape = (folder.Path() / "demo_cape.obj").string();
    const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";

    // The drape's own folder only (six letters after the stem): not its garment's or mesher's.
    const foundation::TProgramResult drape = foundation::RunProgram(
        {"env",
         {"LD_PRELOAD=" TL_FUSE_LIKE_LIBRARY, "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0",
          "TL_REFUSE_REMOVAL_UNDER=" + (temporary / "tl-drape-??????").string(), TL_DRAPE_EXE, figure, cape,
          (folder.Path() / "draped.obj").string(), "--frames", "1"},
         {},
         0,
         output});
    std::ifstream in(output);
    std::vector<std::string> told; // the report's lines go to the same file
    for (std::string line; std::getline(in, line);)
        if (line.find("scratch folder") != std::string::npos)
            told.push_back(line);
    EXPECT_TRUE(drape.Succeeded()) << drape.Error << ::testing::PrintToString(told);
    EXPECT_TRUE(fs::exists(folder.Path() / "draped.obj"));
    const std::optional<fs::path> left = DrapeScratchFolder(temporary);
    ASSERT_TRUE(left) << "the refused folder went";
    EXPECT_TRUE(fs::exists(*left / ".tressloom-owner"));
    EXPECT_EQ(told,
              std::vector<std::string>{"tl_drape: the scratch folder \"" + left->string() +
                                       "\" was not removed whole: \"Exchange/undo.jyx\" (Permission denied) "
                                       "stays; a later start removes the folder once it can"});

    const foundation::TProgramResult next =
        foundation::RunProgram({TL_DRAPE_EXE,
                                {figure, cape, (folder.Path() / "next.obj").string(), "--frames", "1"},
                                {},
                                0,
                                output});
    EXPECT_TRUE(next.Succeeded()) << next.Error;
    EXPECT_TRUE(fs::is_empty(temporary)) << "the next drape left the folder";
}

// A temporary folder that cannot take the drape's scratch folder is named, with why.
TEST(TDrapeScratchTest, ATemporaryFolderThatTakesNoScratchFolderIsNamed)
{
    simulation::testing::TTempFolder folder;
    ASSERT_NO_FATAL_FAILURE(MakeDemo(folder.Path()));
    const fs::path notAFolder = folder.Path() / "demo_cape.obj", output = folder.Path() / "output.txt";
    const testsupport::TTemporaryFolderVariable tmpdir(notAFolder.string());
    const foundation::TProgramResult drape =
        foundation::RunProgram({TL_DRAPE_EXE,
                                {(folder.Path() / "demo_figure.obj").string(), notAFolder.string(),
                                 (folder.Path() / "draped.obj").string(), "--frames", "1"},
                                {},
                                0,
                                output});
    EXPECT_EQ(drape.ExitCode, 1) << drape.Error;
    std::ifstream in(output);
    const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(said, "tl_drape: cannot make a temporary folder for the drape: the temporary folder \"" +
                        notAFolder.string() + "\" (TMPDIR) is not a folder\n");
    EXPECT_FALSE(fs::exists(folder.Path() / "draped.obj"));
}

} // namespace
} // namespace tl::app
