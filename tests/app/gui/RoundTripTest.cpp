// The main job's round trip (tl_roundtrip, as ./run.sh runs it without a display) on the demo scene,
// short: the program drives the real window on this test's X server and checks the host's vertices
// against its own; here its report and what it leaves behind are checked.
#include "tests/app/WindowTestSupport.h"

#include <cstdio>
#include <sstream>

#include <sys/wait.h>

namespace tl::app::testing {
namespace {

TEST(TRoundTripTest, DemoCapeGoesToTheHostAsAPoseAndAsAnAnimationThroughTheWindowsButtons)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const std::string command = std::string("'") + TL_ROUNDTRIP_EXE + "' --spanlink '" + TL_SPANLINK_LIBRARY +
                                "' --figure '" TL_SOURCE_DIR "/assets/demo_figure.obj' --cape '" TL_SOURCE_DIR
                                "/assets/demo_cape.obj' --out '" + out.Path().string() +
                                "' --frames 6 --settle-s 60 --set Stretch=0.0001 --set Softness=0.0001 "
                                "--set 'Nb iterations=16' --set 'Nb Sub Samples=16' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        report += buffer;
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    for (const char* step : {"host node: Figure", "host node: Cape", "collision item: 2738 vertices",
                             "cloth: 3072 vertices", "the host received 3072 vertices", "ms per host frame",
                             "handed over; the window closed", "verdict: PASS", "the host played 7 frames", "round trip: OK"})
        EXPECT_NE(report.find(step), std::string::npos) << step << "\n" << report;
    for (const char* file : {"roundtrip_scene_dump.txt", "roundtrip_window.png", "roundtrip_viewer.png",
                             "roundtrip_dynamic.avi", "roundtrip_playback.txt"})
        EXPECT_GT(fs::exists(out.Path() / file) ? fs::file_size(out.Path() / file) : 0u, 0u) << file;
    std::ifstream dump(out.Path() / "roundtrip_scene_dump.txt");
    std::stringstream text;
    text << dump.rdbuf();
    EXPECT_NE(text.str().find("Cape_JYX"), std::string::npos) << text.str();
#endif
}

} // namespace
} // namespace tl::app::testing
