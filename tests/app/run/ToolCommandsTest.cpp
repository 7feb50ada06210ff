// The README's command-line tools started as processes, as run.sh and a user start them: the demo
// generator writes the figure and the cape, the mesh report reads one, and tl_drape drapes the cape on
// the figure headless, writing the draped cape (the cape file with its vertices moved) and its picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <string>
#include <sys/wait.h>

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
    for (const std::string arguments : {"--help", "'first' 'second'", "''"}) {
        SCOPED_TRACE(arguments);
        const TRun run = RunCommand("cd " + Command({folder.Path().string()}) + " && " +
                                    Command({TL_DEMOGEN_EXE}) + " " + arguments);
        EXPECT_EQ(run.Status, 2) << run.Output;
        EXPECT_NE(run.Output.find("usage: tl_demogen [FOLDER]"), std::string::npos) << run.Output;
        EXPECT_TRUE(fs::is_empty(folder.Path())) << run.Output;
    }
}

} // namespace
} // namespace tl::app
