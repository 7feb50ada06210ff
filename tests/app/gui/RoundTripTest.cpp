// The main job's round trip (tl_roundtrip, as ./run.sh runs it without a display) on the demo scene,
// short: the program drives the real window on this test's X server and checks the host's vertices
// against its own; here its report and what it leaves behind are checked.
#include "tests/app/WindowTestSupport.h"

#include <cstdio>
#include <sstream>

#include <sys/wait.h>

namespace tl::app::testing {
namespace {

#ifdef TL_ROUNDTRIP_EXE
/// tl_roundtrip on the demo scene with the drape settings of ./run.sh; its report and exit status.
std::pair<std::string, int> RunRoundTrip(const fs::path& out, const std::string& settleSeconds)
{
    const std::string command = std::string("'") + TL_ROUNDTRIP_EXE + "' --spanlink '" + TL_SPANLINK_LIBRARY +
                                "' --figure '" TL_SOURCE_DIR "/assets/demo_figure.obj' --cape '" TL_SOURCE_DIR
                                "/assets/demo_cape.obj' --out '" + out.string() + "' --frames 6 --settle-s " +
                                settleSeconds +
                                " --set Stretch=0.0001 --set Softness=0.0001 "
                                "--set 'Nb iterations=16' --set 'Nb Sub Samples=16' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"popen failed", -1};
    std::string report;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        report += buffer;
    const int status = pclose(pipe);
    return {report, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}
#endif

TEST(TRoundTripTest, DemoCapeGoesToTheHostAsAPoseAndAsAnAnimationThroughTheWindowsButtons)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] = RunRoundTrip(out.Path(), "300");
    ASSERT_EQ(status, 0) << report;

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

// The wall clock only bounds the wait for the drape: a drape not settled by then is a failure that
// says so, not a pose sent as if it had settled.
TEST(TRoundTripTest, ADrapeNotSettledWhenTheWaitGivesUpFailsAndSaysSo)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] = RunRoundTrip(out.Path(), "1");
    EXPECT_EQ(status, 1) << report;
    for (const char* line : {"not settled after", "FAILED: the drape did not settle in the 1 s",
                             "(--settle-s)", "round trip: FAILED"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("step 5"), std::string::npos) << report;
#endif
}

} // namespace
} // namespace tl::app::testing
