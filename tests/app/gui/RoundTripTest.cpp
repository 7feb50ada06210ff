// The main job's round trip (tl_roundtrip, as ./run.sh runs it without a display) on the demo scene,
// short: the program drives the real window on this test's X server and checks the host's vertices
// against its own; here its report and what it leaves behind are checked.
#include "tests/app/WindowTestSupport.h"

#include "app/run/DrapeQuality.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/wait.h>

namespace tl::app::testing {
namespace {

#ifdef TL_ROUNDTRIP_EXE
/// tl_roundtrip with the arguments (started through `environment`, an env command, when given);
/// its report (with its errors) and exit status.
std::pair<std::string, int> RunTool(const std::string& arguments, const std::string& environment = "")
{
    const std::string command = environment + " '" + TL_ROUNDTRIP_EXE + "' " + arguments + " 2>&1";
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

/// tl_roundtrip on the demo scene with the drape settings of ./run.sh and the further options
/// (started through `environment` when given).
std::pair<std::string, int> RunRoundTrip(const fs::path& out, const std::string& options,
                                         const std::string& environment = "")
{
    return RunTool(std::string("--spanlink '") + TL_SPANLINK_LIBRARY + "' --figure '" TL_SOURCE_DIR
                       "/assets/demo_figure.obj' --cape '" TL_SOURCE_DIR "/assets/demo_cape.obj' --out '" +
                       out.string() + "' --frames 6 " + options +
                       " --set Stretch=0.0001 --set Softness=0.0001 --set 'Nb iterations=16' --set 'Nb Sub Samples=16'",
                   environment);
}

/// Every file under the folder with its bytes.
std::map<std::string, std::string> FilesIn(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? bytes.str() : "<folder>";
    }
    return files;
}
#endif

TEST(TRoundTripTest, DemoCapeGoesToTheHostAsAPoseAndAsAnAnimationThroughTheWindowsButtons)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    // The independent checker, where there is one, runs from a folder whose name holds a quote: the
    // tool hands its paths on as they are.
    std::string checker;
    if (fs::exists(DefaultDrapeChecker())) {
        const fs::path folder = out.Path() / "the user's checker";
        fs::create_directories(folder);
        fs::copy_file(DefaultDrapeChecker(), folder / "drape_check.py");
        checker = "--checker \"" + (folder / "drape_check.py").string() + "\"";
    }
    // The checker's report goes to a folder of the tool's own: a read-only file of the user's at a
    // name made of the tool's process number in the temporary folder is neither the report nor removed.
    const fs::path temporary = out.Path() / "temporary";
    fs::create_directories(temporary);
    const std::string userFile = R"(printf "the user notes" > "$TMPDIR/tl-roundtrip-checker-$$.txt"; )"
                                 R"(chmod a-w "$TMPDIR/tl-roundtrip-checker-$$.txt"; )";
    const auto [report, status] = RunRoundTrip(
        out.Path(), checker, "TMPDIR='" + temporary.string() + "' sh -c '" + userFile + R"(exec "$0" "$@"')");
    ASSERT_EQ(status, 0) << report;
    if (!checker.empty()) {
        EXPECT_NE(report.find("judge: the independent checker"), std::string::npos) << report;
        int users = 0;
        for (const auto& [name, bytes] : FilesIn(temporary))
            if (name.starts_with("tl-roundtrip-checker")) {
                EXPECT_EQ(bytes, "the user notes") << name << "\n" << report;
                ++users;
            }
        EXPECT_EQ(users, 1) << "the user's file is gone, or the tool left its own\n" << report;
    }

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

// The wait for the drape ends by the run's own progress: a drape not settled within the simulated
// time the round trip gives it is a failure that says so, not a pose sent as if it had settled.
TEST(TRoundTripTest, ADrapeNotSettledWhenTheWaitGivesUpFailsAndSaysSo)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] = RunRoundTrip(out.Path(), "--settle-sim-s 3");
    EXPECT_EQ(status, 1) << report;
    for (const char* line : {"not settled after ", "FAILED: the drape did not settle in 3 simulated s",
                             "(--settle-sim-s)", "round trip: FAILED"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("step 5"), std::string::npos) << report;
#endif
}

// A run that stands still (its passes held back 1 simulated second in) is given up once its simulated
// time has not advanced for the no-progress limit, with a message that says so; however long the
// machine takes to get there, the wall clock alone never ends the wait. The limit holds for every
// wait of the round trip: short, a busy machine's slow start of the window would end it before the run.
TEST(TRoundTripTest, ARunThatStandsStillIsGivenUpAndSaysSo)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] = RunRoundTrip(out.Path(), "--settle-s 20 --stall-at 1");
    EXPECT_EQ(status, 1) << report;
    for (const char* line : {"held back from here on (--stall-at)",
                             "FAILED: the static run made no progress: its simulated time stood still at",
                             "s for 20 s of wall time (--settle-s)", "round trip: FAILED"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("step 5"), std::string::npos) << report;
#endif
}

// A value the window takes is typed into its field and checked as the control holds it: a single
// holds 0.3 only nearly, and a detection distance is judged by its rule once typed whole, not at its
// "0". (The static run is held back at once: the settings are what is looked at.)
TEST(TRoundTripTest, ASettingTheWindowTakesIsTypedAndTakenAsTheControlHoldsIt)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] = RunRoundTrip(
        out.Path(), "--settle-s 2 --stall-at 0 --set 'Sphere size=0.3' --set 'Detection distance=0.8'");
    EXPECT_EQ(status, 1) << report;
    for (const char* line : {"set \"Sphere size\" to 0.3 in its control",
                             "set \"Detection distance\" to 0.8 in its control", "step 4:", "held back from here on"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("did not take"), std::string::npos) << report;
#endif
}

// A disk that takes no more (every file limited to 480 kB: more than any file the steps before the
// video write, less than the video) fails the step whose writer it stops, with the step's name and
// the writer's reason ("Cannot create AVI file. Disk full or file in use?") and status 1, never an
// abort; the host's scene is written all the same.
TEST(TRoundTripTest, AFullDiskFailsItsStepWithTheReasonNotAnAbort)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] =
        RunRoundTrip(out.Path(), "", "sh -c 'trap \"\" XFSZ; exec prlimit --fsize=480000 -- \"$0\" \"$@\"'");
    EXPECT_EQ(status, 1) << report;
    // The video's encoder writes as it goes: the disk's refusal comes at a frame or at the file's end,
    // as the machine's pace has it, and either fails the step.
    for (const char* line :
         {"step 5: Send pose to Host", "FAILED: step 6 (the dynamic run recorded to video): ", "round trip: FAILED"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("terminate called"), std::string::npos) << report;
    std::ifstream dump(out.Path() / "roundtrip_scene_dump.txt");
    std::stringstream text;
    text << dump.rdbuf();
    EXPECT_NE(text.str().find("Cape_JYX"), std::string::npos) << report;
    // The report names what this run wrote, and no file the disk refused: the video stopped, and the
    // host's playback of every frame is larger than the disk takes.
    EXPECT_NE(report.find("host scene dump: " + (out.Path() / "roundtrip_scene_dump.txt").string()),
              std::string::npos)
        << report;
    for (const char* unwritten : {"host playback of every frame: ", "video of the dynamic run: "})
        EXPECT_EQ(report.find(unwritten), std::string::npos) << unwritten << "\n" << report;
    EXPECT_FALSE(fs::exists(out.Path() / "roundtrip_playback.txt")) << report;
#endif
}

// A step that throws fails as any step does: said with the step's name and the reason, the window
// closed and the host's scene written all the same, status 1.
TEST(TRoundTripTest, AStepThatThrowsFailsWithItsNameAndTheRestIsWritten)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] = RunRoundTrip(out.Path(), "", "env TL_ROUNDTRIP_THROW_AT=2");
    EXPECT_EQ(status, 1) << report;
    for (const char* line : {"step 1: Host List", "FAILED: step 2 (the figure's import): thrown as asked",
                             "host scene dump: ", "round trip: FAILED"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("step 3"), std::string::npos) << report;
    EXPECT_EQ(report.find("video of the dynamic run: "), std::string::npos) << report;
    EXPECT_TRUE(fs::exists(out.Path() / "roundtrip_scene_dump.txt")) << report;
#endif
}

// Every field is read back once all are typed: typing a field that sets another passes through the
// values of its text on the way ("0", "0.", "0.5"), each setting the other, even when it ends at the
// value it held. "Self collision distance" typed at its own value so leaves "Detection distance" at
// twice it, not at the 0.8 typed before: the round trip refuses before the host list.
TEST(TRoundTripTest, AFieldALaterFieldChangedWhileTypedIsRefusedBeforeTheImports)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    TTempRoot out;
    const auto [report, status] = RunRoundTrip(
        out.Path(), "--settle-s 2 --stall-at 0 --set 'Detection distance=0.8' --set 'Self collision distance=0.5'");
    EXPECT_EQ(status, 1) << report;
    for (const char* line : {"set \"Self collision distance\" to 0.5 in its control",
                             "FAILED: \"Detection distance\" holds 1, not the 0.8 typed: a field typed after it",
                             "round trip: FAILED"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("step 1"), std::string::npos) << report;
#endif
}

struct TOptionCase
{
    const char* Name;
    /// {spanlink}, {figure} and {cape} stand for the demo scene's files, {out} for a folder holding
    /// the last run's outputs.
    const char* Arguments;
    const char* Says;
    /// Given after the demo scene's paths, with --out, last, at that folder.
    bool WithScene = false;
    const char* Environment = ""; ///< an env command the tool is started through
};

// Options that are not what they should be are refused before anything runs, each with its reason,
// and the last run's outputs stay as they were; --help says what the limits mean.
TEST(TRoundTripTest, BadOptionsAreRefusedAndHelpSaysWhatTheLimitsMean)
{
#ifndef TL_ROUNDTRIP_EXE
    GTEST_SKIP() << "built without the tools";
#else
    const TOptionCase cases[] = {
        {"NotANumber", "--settle-s soon", "--settle-s wants a number of 1 or more, not \"soon\""},
        {"NoProgressLimitTooShort", "--settle-s 0", "--settle-s wants a number of 1 or more, not \"0\""},
        {"SimulatedBoundBelowTheLeastRun", "--settle-sim-s 1.5", "--settle-sim-s wants a number of 2 or more"},
        {"NumberWithTrailingText", "--settle-sim-s 300s", "not \"300s\""},
        {"StallBeforeTheStart", "--stall-at -1", "--stall-at wants a number of 0 or more"},
        {"OptionWithoutItsValue", "--out x --settle-s", "--settle-s needs a value"},
        {"UnknownOption", "--settle-minutes 5", "unknown option --settle-minutes"},
        {"FramesNotANumber", "--frames abc", "--frames wants a whole number from 2 to 1000, not \"abc\""},
        {"FramesBelowZero", "--frames -5", "--frames wants a whole number from 2 to 1000, not \"-5\""},
        {"FramesTooFewForAnAnimation", "--frames 1", "--frames wants a whole number from 2 to 1000, not \"1\""},
        {"FramesNotWhole", "--frames 2.5", "--frames wants a whole number from 2 to 1000, not \"2.5\""},
        {"FramesBeyondAnInt", "--frames 99999999999", "not \"99999999999\""},
        {"FramesBeyondTheMost", "--frames 1001", "not \"1001\""},
        // A count is digits alone, as every tool reads one.
        {"FramesWithAPlus", "--frames +5", "--frames wants a whole number from 2 to 1000, not \"+5\""},
        {"FramesWithABlank", "--frames ' 5'", "not \" 5\""},
        {"FramesWithAnExponent", "--frames 1e1", "not \"1e1\""},
        {"SettingWithoutItsValue", "--set Stretch", "--set wants NAME=VALUE, a control's name and a number, not \"Stretch\""},
        {"SettingWithoutItsName", "--set =0.5", "--set wants NAME=VALUE"},
        {"SettingNotANumber", "--set Stretch=soft", "not \"Stretch=soft\""},
        {"EmptyPath", "--out ''", "--out wants a path, not \"\""},
        {"PathsMissing", "--out x --frames 30", "--spanlink, --figure, --cape missing"},
        // A setting the window would not take, found before the last run's outputs go.
        {"SettingOfANameTheWindowLacks", "--set Bogus=5",
         "--set wants NAME=VALUE with NAME one of the window's number fields", true},
        {"SettingOfACheckBox", "--set Inertia=1", "not \"Inertia=1\"", true},
        {"SettingOfATrackBar", "--set 'Wind turn=10'", "not \"Wind turn=10\"", true},
        {"SettingOfAFieldDisabledAtTheStart", "--set 'Inflate value=5'",
         "(\"Inflate value\" is disabled then), not \"Inflate value=5\"", true},
        {"SettingWithAnExponent", "--set Stretch=1e2",
         "--set wants a number from 0.0001 to 1 for \"Stretch\", typed as its field takes it", true},
        {"SettingBelowTheRange", "--set Stretch=-5", "not \"Stretch=-5\"", true},
        {"SettingBeyondASingle", "--set Stretch=1e308", "not \"Stretch=1e308\"", true},
        {"SettingWithABlank", "--set 'Stretch=5 '", "not \"Stretch=5 \"", true},
        {"SettingBeyondTheRange", "--set Stretch=1.5", "not \"Stretch=1.5\"", true},
        {"WholeSettingNotWhole", "--set 'Nb iterations=2.5'",
         "--set wants a whole number from 1 to 32 for \"Nb iterations\"", true},
        {"WholeSettingBeyondTheRange", "--set 'Nb iterations=33'", "not \"Nb iterations=33\"", true},
        {"FramesTwice", "--frames 5 --frames 7", "--frames is given twice (\"5\", then \"7\")", true},
        {"OutTwice", "--out elsewhere", "--out is given twice", true},
        // Paths that name nothing the round trip can use, found before the last run's outputs go.
        {"OutNamesAFile", "--spanlink {spanlink} --figure {figure} --cape {cape} --out {out}/roundtrip_draped.obj",
         "--out wants a folder, and this is a file, not \""},
        {"FigureMissing", "--spanlink {spanlink} --figure {out}/figure.obj --cape {cape} --out {out}",
         "--figure wants an existing file, and there is none, not \""},
        {"CapeMissing", "--spanlink {spanlink} --figure {figure} --cape {out}/cape.obj --out {out}",
         "--cape wants an existing file, and there is none"},
        {"CapeNotAFile", "--spanlink {spanlink} --figure {figure} --cape {out} --out {out}",
         "--cape wants a file, and this is not one"},
        {"CheckerMissing", "--checker {out}/drape_check.py", "--checker wants an existing file, and there is none",
         true},
        {"PlugInTheHostCannotLoad", "--spanlink {out}/empty.obj --figure {figure} --cape {cape} --out {out}",
         "the host could not be set up"},
        // A mesh the window's import cannot use, an input among the outputs the round trip removes, an
        // output made read-only, a folder it cannot write in, an option where a value belongs.
        {"CapeHoldsNoVertex", "--spanlink {spanlink} --figure {figure} --cape {out}/empty.obj --out {out}",
         "--cape wants an OBJ file the import reads ("},
        {"FigureIsNoObj", "--spanlink {spanlink} --figure {spanlink} --cape {cape} --out {out}",
         "--figure wants an OBJ file"},
        {"CapeIsTheLastRunsDrapedCape",
         "--spanlink {spanlink} --figure {figure} --cape {out}/./roundtrip_draped.obj --out {out}",
         "roundtrip_draped.obj is \""},
        {"AnOutputIsReadOnly", "--spanlink {spanlink} --figure {figure} --cape {cape} --out {out}/kept",
         "roundtrip_playback.txt is read-only: it is left as it is"},
        {"OutIsAReadOnlyFolder", "--spanlink {spanlink} --figure {figure} --cape {cape} --out {out}/locked/new",
         "--out wants a folder it can write in, and \""},
        // A roundtrip_root the round trip did not make (no mark of an earlier run) is never emptied.
        {"RootFolderNotTheRoundTripsOwn",
         "--spanlink {spanlink} --figure {figure} --cape {cape} --out {out}/used",
         "/used/roundtrip_root is a folder the round trip did not make"},
        {"OutsValueIsAnOption", "--out --frames 30", "--out needs a value, not the option \"--frames\"", true},
        // Each field is typed once; a value the field's own rule replaces as the typing ends is refused
        // with what the window would make of it, judged after the settings typed before it.
        {"SameSettingTwice", "--set Stretch=0.1 --set Stretch=0.2",
         "--set wants each field once (\"Stretch=0.1\" is given already), not \"Stretch=0.2\"", true},
        {"SettingTheFieldsRuleReplaces", "--set 'Detection distance=0.7'",
         "the window replaces 0.7 by 1 as the typing ends, not \"Detection distance=0.7\"", true},
        {"SettingALaterFieldChanges", "--set 'Detection distance=0.8' --set 'Self collision distance=0.3'",
         "(\"Self collision distance\" sets \"Detection distance\", typed 0.8 before it, to 0.6; give \"Self "
         "collision distance\" first)",
         true},
        {"SettingTheFieldsRuleReplacesAfterAnEarlierSetting",
         "--set 'Self collision distance=0.9' --set 'Detection distance=1.2'",
         "(it takes only values above 1.5 times \"Self collision distance\"): the window replaces 1.2 by 1.8", true},
        {"NoDisplay", "", "the window cannot be shown: DISPLAY is not set", true,
         "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb"},
    };
    const std::map<std::string, std::string> lastRun = {
        {"roundtrip_draped.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"roundtrip_dynamic.avi", "the last video"},
        {"roundtrip_viewer.png", "the last picture"},
        {"empty.obj", "# no vertex\n"},
        {"kept", "<folder>"},
        {"kept/roundtrip_playback.txt", "the last playback, kept by the user"},
        {"kept/roundtrip_window.png", "the last window"},
        {"locked", "<folder>"},
        {"used", "<folder>"},
        {"used/roundtrip_root", "<folder>"},
        {"used/roundtrip_root/notes.txt", "the user's notes"}};
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const TOptionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempRoot out;
        for (const auto& [name, bytes] : lastRun)
            if (bytes == "<folder>")
                fs::create_directories(out.Path() / name);
            else
                std::ofstream(out.Path() / name, std::ios::binary) << bytes;
        fs::permissions(out.Path() / "kept" / "roundtrip_playback.txt", readOnly);
        fs::permissions(out.Path() / "locked", readOnly | fs::perms::owner_exec);
        // Should a refusal fail, the round trip it starts gives up soon.
        const std::string scene = std::string("--spanlink '") + TL_SPANLINK_LIBRARY + "' --figure '" TL_SOURCE_DIR
                                  "/assets/demo_figure.obj' --cape '" TL_SOURCE_DIR "/assets/demo_cape.obj' "
                                  "--settle-sim-s 2 --settle-s 1 ";
        std::string arguments = c.Arguments;
        for (const auto& [name, path] :
             {std::pair<std::string, std::string>{"{spanlink}", TL_SPANLINK_LIBRARY},
              {"{figure}", TL_SOURCE_DIR "/assets/demo_figure.obj"},
              {"{cape}", TL_SOURCE_DIR "/assets/demo_cape.obj"},
              {"{out}", out.Path().string()}})
            for (std::size_t at = arguments.find(name); at != std::string::npos; at = arguments.find(name))
                arguments.replace(at, name.size(), "'" + path + "'");
        const auto [report, status] = RunTool(
            c.WithScene ? scene + arguments + " --out '" + out.Path().string() + "'" : arguments, c.Environment);
        EXPECT_EQ(status, 2) << report;
        EXPECT_NE(report.find(c.Says), std::string::npos) << report;
        EXPECT_EQ(FilesIn(out.Path()), lastRun) << report;
        EXPECT_FALSE(fs::exists("--frames")) << report;
        fs::permissions(out.Path() / "locked", fs::perms::owner_all);
    }
    const auto [help, status] = RunTool("--help");
    EXPECT_EQ(status, 0) << help;
    for (const char* line : {"--settle-s S", "the no-progress limit", "no limit on the total", "--settle-sim-s T",
                             "NaN or infinite", "--frames N", "a whole number from 2", "to 1000 (the host's",
                             "the pose's script, the hand-over"})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
    // A report that cannot be written (standard output on a full device) fails the run with the reason.
    const auto [lost, lostStatus] = RunTool("--help", "sh -c 'exec \"$0\" \"$@\" >/dev/full'");
    EXPECT_EQ(lostStatus, 1) << lost;
    EXPECT_NE(lost.find("tl_roundtrip: the report could not be written to standard output: No space left on device"),
              std::string::npos)
        << lost;
#endif
}

} // namespace
} // namespace tl::app::testing
