// The built `tressloom` as its users start it, a process on the X server, read from outside through
// Xlib as any other X client would see it: the viewer's own X window shows the floor grid after the
// start, and the figure and the cape in their colours after a restore of a short history, with the DAZ
// Studio stand-in `tl_dazhost` as a process of its own holding the demo scene; during a static run,
// clicked through the X server, the viewer shows the cape falling, and during a dynamic run the figure
// moving with the host's animation. A termination signal closes it at once with its files written,
// also while a message box waits and during a run, and so does the same signal sent twice at once. A
// close of any kind while the program waits for a host (DAZ Studio's or Poser's stand-in holding the
// script it was given) ends the program and then the host's loop, with no script put over the one the
// host runs. A click on "Stop dynamic simulation" while the run waits for the host stops the run.
#include "tests/app/WindowSession.h"
#include "tests/app/gui/GuiTestSupport.h"
#include "tests/app/gui/XReader.h"
#include "tests/support/CaseNames.h"

#include <QColor>
#include <QImage>
#include <QProcess>


#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "app/ItemDisplays.h"
#include "app/editing/history/HistoryList.h"
#include "app/editing/history/OperationRecords.h"
#include "app/editing/selection/SelectionEditor.h"
#include "app/program/Program.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/HistoryPage.h"
#include "foundation/RecordedFrames.h"
#include "scene/view/Cadencer.h"

namespace tl::app::testing {
namespace {

using testsupport::PrintTo;

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

const fs::path cFigure = fs::path(TL_SOURCE_DIR) / "assets" / "demo_figure.obj";
const fs::path cCape = fs::path(TL_SOURCE_DIR) / "assets" / "demo_cape.obj";

/// The most frequent colour of the picture: the viewer's background.
QRgb Background(const QImage& picture)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            ++counts[picture.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
}

/// Pixels of the floor grid's white lines: near white and not the background.
int GridPixels(const QImage& picture)
{
    const QRgb background = Background(picture);
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            count += p != background && qRed(p) >= 250 && qGreen(p) >= 250 && qBlue(p) >= 250 ? 1 : 0;
        }
    return count;
}

/// Whether the pixel is plainly of the colour's hue (shading changes the value, not the hue).
bool OfHue(const QColor& pixel, const QColor& colour)
{
    const int d = std::abs(pixel.hsvHue() - colour.hsvHue());
    return pixel.hsvSaturationF() >= 0.15f && std::min(d, 360 - d) <= 12;
}

/// The picture's pixels of the colour's hue: how many, the mean column, and per row how many.
struct THuePixels
{
    int Count = 0;
    double MeanColumn = -1; ///< -1 when there are none
    std::vector<int> PerRow;
};
THuePixels PixelsOf(const QImage& picture, const QColor& colour)
{
    THuePixels found;
    found.PerRow.assign(std::size_t(picture.height()), 0);
    double columns = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (OfHue(picture.pixelColor(x, y), colour)) {
                ++found.Count;
                ++found.PerRow[std::size_t(y)];
                columns += x;
            }
    if (found.Count > 0)
        found.MeanColumn = columns / found.Count;
    return found;
}

int PixelsOfHue(const QImage& picture, const QColor& colour)
{
    return PixelsOf(picture, colour).Count;
}

/// The lowest picture row holding a few pixels of the colour's hue (stray ones do not count); -1
/// when none does.
int LowestRowOfHue(const QImage& picture, const QColor& colour)
{
    const std::vector<int> rows = PixelsOf(picture, colour).PerRow;
    for (int y = int(rows.size()) - 1; y >= 0; --y)
        if (rows[std::size_t(y)] >= 3)
            return y;
    return -1;
}

double MeanColumnOfHue(const QImage& picture, const QColor& colour)
{
    return PixelsOf(picture, colour).MeanColumn;
}

/// Pixels that differ between two pictures of one size.
int ChangedPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

QColor ToColour(const foundation::TVector4f& c)
{
    return QColor::fromRgbF(c.X, c.Y, c.Z);
}

/// A seed whose first two import colours, the figure's and the cape's, are plainly apart in hue.
struct TSeededColours
{
    std::uint32_t Seed = 0;
    QColor Figure, Cape;
};
TSeededColours DistinctColours()
{
    for (std::uint32_t seed = 1;; ++seed) {
        std::mt19937 random(seed);
        const QColor figure = ToColour(TItemDisplays::DrawColour(random));
        const QColor cape = ToColour(TItemDisplays::DrawColour(random));
        const int d = std::abs(figure.hsvHue() - cape.hsvHue());
        if (figure.hsvSaturationF() > 0.3f && cape.hsvSaturationF() > 0.3f && std::min(d, 360 - d) > 60)
            return {seed, figure, cape};
    }
}

/// The program and the host as separate processes on one program root; both are ended with the test.
class TProgramProcessTest : public ::testing::Test
{
protected:
    TProgramProcessTest()
    {
        (void)TestApp();
        fs::create_directories(Exchange());
        fs::create_directories(Root.Path() / "Recorded Imports");
    }
    ~TProgramProcessTest() override
    {
        KillStillRunning({&Program, &Host});
    }
    [[nodiscard]] fs::path Exchange() const { return Root.Path() / "Exchange"; }

    void StartHost(const QStringList& more = {})
    {
        Host.start(TL_DAZHOST_EXE, QStringList{"--exchange", Q(Exchange()), "--plugin", TL_SPANLINK_LIBRARY, "--frames",
                                               "30", "--poll-ms", "20", "--node", "Figure=" + Q(cFigure), "--node",
                                               "Cape=" + Q(cCape)} +
                                       more);
        ASSERT_TRUE(Host.waitForStarted(testsupport::cEventWaitMs));
        // The host's mark, written as its loop starts, tells the program which host it talks to.
        ASSERT_TRUE(SpinUntil([&] { return fs::exists(Exchange() / "Daz Host.txt"); }))
            << Host.readAllStandardError().toStdString();
    }
    /// Starts the program; the viewer's X window once it has drawn its first frame.
    unsigned long StartProgram(const QStringList& arguments, std::uint32_t seed = 1)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TRESSLOOM_ROOT", Q(Root.Path()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("TL_LOG_DISPLAY", "0");
        environment.insert("TRESSLOOM_REPORT_FIRST_FRAME", "1");
        environment.insert("TRESSLOOM_RANDOM_SEED", QString::number(seed));
        environment.insert(cReportRestoreVariable, "1");
        environment.insert("TRESSLOOM_ANSWER_QUERIES", "1");
        if (FEnvironment)
            FEnvironment(environment);
        Program.setProcessEnvironment(environment);
        Program.setWorkingDirectory(Q(Root.Path()));
        Program.start(TL_TRESSLOOM_EXE, arguments);
        EXPECT_TRUE(Program.waitForStarted(testsupport::cEventWaitMs));
        constexpr std::string_view cFirstFrame = "first frame in X window ";
        unsigned long viewer = 0;
        EXPECT_TRUE(SpinUntil(
            [&] {
                Output += Program.readAllStandardOutput().toStdString();
                // The window's number is read once its line is whole: a piece of it names another.
                if (HoldsWholeLine(Output, cFirstFrame))
                    viewer = static_cast<unsigned long>(
                        std::stoull(Output.substr(Output.find(cFirstFrame) + cFirstFrame.size())));
                return viewer != 0 || Program.state() == QProcess::NotRunning;
            },
            60))
            << "no first frame: " << Output << Program.readAllStandardError().toStdString();
        return viewer;
    }
    /// Waits for the program's output to hold the text.
    bool OutputHolds(std::string_view text, int seconds)
    {
        return SpinUntil(
            [&] {
                Output += Program.readAllStandardOutput().toStdString();
                return Output.find(text) != std::string::npos || Program.state() == QProcess::NotRunning;
            },
            seconds) &&
               Output.find(text) != std::string::npos;
    }
    /// The program's answer to "where <subject>" (what follows the colon); empty when none came.
    std::string Where(const std::string& subject)
    {
        const std::string question = "where " + subject;
        const std::size_t from = Output.size();
        Program.write((question + "\n").c_str());
        std::string answer;
        SpinUntil(
            [&] {
                Output += Program.readAllStandardOutput().toStdString();
                const std::size_t at = Output.find(question + ": ", from);
                const std::size_t end = at == std::string::npos ? at : Output.find('\n', at);
                if (end != std::string::npos)
                    answer = Output.substr(at + question.size() + 2, end - at - question.size() - 2);
                return !answer.empty() || Program.state() == QProcess::NotRunning;
            },
            10);
        return answer;
    }
    struct TPlace
    {
        int X = 0, Y = 0, Width = 0, Height = 0;
        unsigned long Window = 0;
    };
    /// Where the program shows the button of the caption (or "viewer"); none while it is not shown.
    std::optional<TPlace> Place(const std::string& subject)
    {
        std::istringstream answer(Where(subject));
        TPlace place;
        std::string word;
        if (!(answer >> place.X >> place.Y >> place.Width >> place.Height))
            return std::nullopt;
        if (answer >> word && word == "window")
            answer >> place.Window;
        return place;
    }
    /// Waits until the program shows the button, and clicks its middle as a user would (Alt held
    /// when asked).
    ::testing::AssertionResult ClickOn(const std::string& caption, bool alt = false)
    {
        std::optional<TPlace> place;
        if (!SpinUntil([&] { return (place = Place(caption)).has_value(); }))
            return ::testing::AssertionFailure() << "no button \"" << caption << "\" shown\n" << Output;
        if (!X.Click(place->X + place->Width / 2, place->Y + place->Height / 2, alt))
            return ::testing::AssertionFailure() << "the X server has no test extension to click with";
        return ::testing::AssertionSuccess();
    }
    /// Clicks the button, opening its panel first when the panel is closed.
    ::testing::AssertionResult ClickInPanel(const std::string& panel, const std::string& button)
    {
        // A header click toggles its panel: one that lands while the window still lays its panels out
        // after the restore can leave the panel shut, so a panel that does not show the button is
        // clicked again.
        for (int attempt = 0; attempt < 4 && !Place(button); ++attempt) {
            if (auto header = ClickOn(panel); !header)
                return header;
            (void)SpinUntil([&] { return Place(button).has_value(); });
        }
        if (!Place(button))
            return ::testing::AssertionFailure() << "\"" << panel << "\" does not show \"" << button << "\"";
        return ClickOn(button);
    }
    /// Writes the short history a user keeps: Host List, the figure as collision item, the cape as
    /// cloth, as the window's buttons record them; the program's restore replays it.
    void WriteRestoreHistory()
    {
        const std::vector<std::string> history = FigureThenCapeHistory(cFigure, cCape);
        ASSERT_FALSE(HasFailure());
        ASSERT_FALSE(WriteHistoryFile(Root.Path() / "Recorded Imports" / "Restore.rip", history));
    }
    /// SIGTERM; true when the program ended by itself with status 0 within the seconds.
    ::testing::AssertionResult Terminate(int seconds)
    {
        ::kill(pid_t(Program.processId()), SIGTERM);
        if (!Program.waitForFinished(seconds * 1000))
            return ::testing::AssertionFailure() << "still running " << seconds << " s after SIGTERM";
        if (Program.exitStatus() != QProcess::NormalExit || Program.exitCode() != 0)
            return ::testing::AssertionFailure() << "exit code " << Program.exitCode() << "\n"
                                                 << Program.readAllStandardError().toStdString();
        return ::testing::AssertionSuccess();
    }
    /// Grabs the window until the picture shows what is wanted, within 30 s; the last grab.
    template <typename Wanted> QImage GrabWhen(unsigned long window, Wanted wanted)
    {
        QImage picture;
        SpinUntil(
            [&] {
                picture = X.Grab(window);
                return !picture.isNull() && wanted(picture);
            },
            30);
        return picture;
    }

    TTempRoot Root;
    TXReader X;
    QProcess Host, Program;
    std::string Output;
    std::function<void(QProcessEnvironment&)> FEnvironment; ///< the test's own changes, made last
};

// Without a home and with a root that cannot be written, the session's files go to a new folder of
// its own that no later start can find: the start says on standard error and in the log that nothing
// of the session is kept, and the folder goes when the program ends, so none piles up.
TEST_F(TProgramProcessTest, WithoutAHomeTheStartSaysNothingIsKeptAndTheEndRemovesTheFolder)
{
    const fs::path temporary = Root.Path() / "temporary";
    fs::create_directories(temporary);
    WriteFile(Root.Path() / "plain file", "");
    FEnvironment = [&](QProcessEnvironment& environment) {
        environment.remove("HOME");
        environment.remove("XDG_DATA_HOME");
        environment.insert("TRESSLOOM_ROOT", Q(Root.Path() / "plain file" / "root")); // under a file
        environment.insert("TMPDIR", Q(temporary));
    };
    ASSERT_NE(StartProgram({}), 0u);
    std::vector<fs::path> sessions;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary))
        if (entry.path().filename().string().starts_with("tressloom-"))
            sessions.push_back(entry.path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(fs::is_directory(sessions[0] / "Exchange"));
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));
    const std::string errors = Program.readAllStandardError().toStdString();
    const std::string said = "keeps this session's files in " + sessions[0].string() +
                             " and removes them when it ends. Nothing of this session";
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    EXPECT_NE(ReadFile(Root.Path() / "tressloom.log").find(said), std::string::npos);
    EXPECT_FALSE(fs::exists(sessions[0]));
}

// A second program started from the folder the first runs from, on a root of its own (a user's
// second session): the first's log stays whole and its own, and the second writes a log of its own
// and says which on standard error.
TEST_F(TProgramProcessTest, ASecondProgramFromTheSameFolderWritesALogOfItsOwn)
{
    ASSERT_NE(StartProgram({}), 0u);
    QProcess second;
    QProcessEnvironment environment = Program.processEnvironment();
    environment.insert("TRESSLOOM_ROOT", Q(Root.Path() / "second"));
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(Q(Root.Path()));
    second.start(TL_TRESSLOOM_EXE, {});
    ASSERT_TRUE(second.waitForStarted(testsupport::cEventWaitMs));
    std::string secondOutput;
    EXPECT_TRUE(SpinUntil(
        [&] {
            secondOutput += second.readAllStandardOutput().toStdString();
            return HoldsWholeLine(secondOutput, "first frame in X window ") || second.state() == QProcess::NotRunning;
        },
        60))
        << "the second program drew no frame";
    ::kill(pid_t(second.processId()), SIGTERM);
    EXPECT_TRUE(second.waitForFinished(testsupport::cEventWaitMs));
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));

    const fs::path firstLog = Root.Path() / "tressloom.log", secondLog = Root.Path() / "tressloom_1.log";
    const std::string errors = second.readAllStandardError().toStdString();
    EXPECT_NE(errors.find("tressloom: The log \"" + firstLog.string() +
                          "\" is written by another running process: this one's log is \"" + secondLog.string() + "\""),
              std::string::npos)
        << errors;
    const auto count = [](const std::string& text, std::string_view line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(errors, "this one's log is"), 1u) << "said once: " << errors;
    for (const fs::path& log : {firstLog, secondLog}) {
        SCOPED_TRACE(log.string());
        const std::string text = ReadFile(log);
        EXPECT_EQ(count(text, "Log subsystem started"), 1u) << "emptied or shared";
        EXPECT_EQ(count(text, "Log session shutdown"), 1u) << "emptied or shared";
    }
}

TEST_F(TProgramProcessTest, TheViewerShowsTheFloorAtStartAndTheRestoredFigureAndCapeInTheirColours)
{
    ASSERT_TRUE(X.Open()) << "no X server";
    WriteRestoreHistory();
    ASSERT_FALSE(HasFatalFailure());

    // Started plainly: the floor grid is drawn.
    StartHost();
    const unsigned long started = StartProgram({});
    ASSERT_NE(started, 0u);
    const QImage floor = GrabWhen(started, [](const QImage& picture) { return GridPixels(picture) > 200; });
    ASSERT_FALSE(floor.isNull()) << "the viewer's window cannot be read";
    EXPECT_GT(GridPixels(floor), 200) << "no floor grid in the viewer";
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));
    // The close's stop script ends the host's loop.
    EXPECT_TRUE(Host.waitForFinished(testsupport::cEventWaitMs)) << "the host was not stopped by the close";

    // Started as the restart helper starts it: the restore brings the figure and the cape in, each
    // drawn in the colour its import gave it.
    StartHost();
    const TSeededColours colours = DistinctColours();
    const unsigned long restored = StartProgram({cRestoreArgument}, colours.Seed);
    ASSERT_NE(restored, 0u);
    ASSERT_TRUE(OutputHolds(std::string(cRestoreReportPrefix) + "completed", 120)) << Output;
    // The restore ends with the viewer full screen in the main window, on a native window of its own
    // made anew: the main window's picture holds it.
    unsigned long main = 0;
    for (const TXReader::TTopLevel& window : X.TopLevels(Program.processId()))
        if (window.Title == cWindowCaption)
            main = window.Window;
    ASSERT_NE(main, 0u) << "no main window titled \"" << cWindowCaption << "\"";
    const auto shown = [&](const QImage& picture) {
        const int least = picture.width() * picture.height() / 200;
        return PixelsOfHue(picture, colours.Figure) > least && PixelsOfHue(picture, colours.Cape) > least;
    };
    const QImage scene = GrabWhen(main, shown);
    ASSERT_FALSE(scene.isNull());
    const int least = scene.width() * scene.height() / 200;
    EXPECT_GT(PixelsOfHue(scene, colours.Figure), least) << "the figure is not drawn in its colour";
    EXPECT_GT(PixelsOfHue(scene, colours.Cape), least) << "the cape is not drawn in its colour";
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));
}

// An exchange folder on a file system without the no-replace rename and without hard links (some
// FUSE file systems, the shared folders of virtual machines; the preloaded library refuses both calls
// as they do): the restore's host requests and a "Host List" clicked after it are written and
// answered, and the program closes as always.
TEST_F(TProgramProcessTest, TheHostRequestsWorkWhereNeitherTheNoReplaceRenameNorHardLinksExist)
{
    ASSERT_TRUE(X.Open()) << "no X server";
    WriteRestoreHistory();
    ASSERT_FALSE(HasFatalFailure());
    StartHost();
    const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("LD_PRELOAD", TL_FUSE_LIKE_LIBRARY, 1);
    ::setenv("ASAN_OPTIONS", (asan + ":verify_asan_link_order=0").c_str(), 1);
    const unsigned long viewer = StartProgram({cRestoreArgument});
    ::unsetenv("LD_PRELOAD");
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_NE(viewer, 0u);
    ASSERT_TRUE(OutputHolds(std::string(cRestoreReportPrefix) + "completed", 120)) << Output;
    // The restore's reply is taken: the one a click now brings is the host's answer to its request.
    fs::remove(Exchange() / "nom_objects.txt");
    ASSERT_TRUE(ClickInPanel("Scene import", "Host List"));
    EXPECT_TRUE(SpinUntil(
        [&] { return fs::exists(Exchange() / "nom_objects.txt") || Program.state() != QProcess::Running; }))
        << "the host got no request";
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));
    EXPECT_TRUE(Host.waitForFinished(testsupport::cEventWaitMs)) << "the host was not stopped by the close";
}

// What a user sees of a run: the restored figure and cape, then "Start static simulation" clicked in
// the window. The viewer's picture changes while the run goes, and after "Stop static simulation" the
// cape hangs lower on the screen than it lay at rest. Then a dynamic run: the host moves the figure
// sideways frame by frame, and the figure moves across the viewer with it.
TEST_F(TProgramProcessTest, TheViewerShowsTheClothFallingAndTheFigureMovingDuringTheRuns)
{
    ASSERT_TRUE(X.Open()) << "no X server";
    WriteRestoreHistory();
    ASSERT_FALSE(HasFatalFailure());
    StartHost({"--motion", "Figure=0.5,0,0"});
    const TSeededColours colours = DistinctColours();
    ASSERT_NE(StartProgram({cRestoreArgument}, colours.Seed), 0u);
    ASSERT_TRUE(OutputHolds(std::string(cRestoreReportPrefix) + "completed", 120)) << Output;

    std::optional<TPlace> viewer;
    ASSERT_TRUE(SpinUntil([&] { return (viewer = Place("viewer")).has_value() && viewer->Window != 0; }))
        << Output;
    const auto both = [&](const QImage& picture) {
        return LowestRowOfHue(picture, colours.Figure) >= 0 && LowestRowOfHue(picture, colours.Cape) >= 0;
    };
    const QImage rest = GrabWhen(viewer->Window, both);
    ASSERT_TRUE(both(rest)) << "the restored figure and cape are not drawn";
    const int restBottom = LowestRowOfHue(rest, colours.Cape);

    ASSERT_TRUE(ClickOn("Start static simulation"));
    ASSERT_TRUE(SpinUntil([&] { return Place("Stop static simulation").has_value(); }))
        << "the run did not start: " << Output;
    // While it runs, the picture keeps changing.
    int changes = 0;
    QImage last = rest;
    SpinUntil(
        [&] {
            const QImage now = X.Grab(viewer->Window);
            if (!now.isNull() && ChangedPixels(now, last) > 50) {
                ++changes;
                last = now;
            }
            return changes >= 5;
        },
        60);
    EXPECT_GE(changes, 5) << "the viewer did not follow the run";
    ASSERT_TRUE(ClickOn("Stop static simulation"));
    ASSERT_TRUE(SpinUntil([&] { return Place("Start static simulation").has_value(); }));
    const QImage draped = GrabWhen(viewer->Window, both);
    EXPECT_GT(LowestRowOfHue(draped, colours.Cape), restBottom + 5)
        << "the cape does not hang lower than it lay at rest";

    // The static reset (Alt-click) gives the dynamic run its button back.
    ASSERT_TRUE(ClickOn("Start static simulation", true));
    const double figureBefore = MeanColumnOfHue(draped, colours.Figure);
    ASSERT_GE(figureBefore, 0);
    ASSERT_TRUE(ClickOn("Start dynamic simulation"));
    const QImage moved = GrabWhen(viewer->Window, [&](const QImage& picture) {
        const double now = MeanColumnOfHue(picture, colours.Figure);
        return now >= 0 && std::abs(now - figureBefore) > 10;
    });
    EXPECT_GT(std::abs(MeanColumnOfHue(moved, colours.Figure) - figureBefore), 10)
        << "the figure does not move with the host's animation";
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));
}

// The program as the user runs it, the host a process of its own: a click on "Stop dynamic
// simulation" that comes while the run waits for the host's frame (the host holds the run's request,
// the window refusing input meanwhile) stops the run once the host has answered: the button reads
// "Start dynamic simulation" again, and the run does not go on to the scene's end.
TEST_F(TProgramProcessTest, AStopClickedWhileTheRunWaitsForTheHostStopsTheRun)
{
    ASSERT_TRUE(X.Open()) << "no X server";
    WriteRestoreHistory();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path hold = Root.Path() / "hold";
    StartHost({"--hold", Q(hold)});
    ASSERT_NE(StartProgram({cRestoreArgument}), 0u);
    ASSERT_TRUE(OutputHolds(std::string(cRestoreReportPrefix) + "completed", 120)) << Output;
    ASSERT_TRUE(ClickOn("Start dynamic simulation"));
    // The run has recorded host frames (the cape's recording in the scene folder announces each
    // whole one in its header), then the host holds the run's next request: the run waits for it.
    const auto recorded = [&] {
        std::int32_t frames = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(Exchange() / "Scene", error), end; !error && it != end;
             it.increment(error)) {
            std::array<std::int32_t, 5> header{};
            std::ifstream file(it->path(), std::ios::binary);
            if (file.read(reinterpret_cast<char*>(header.data()), sizeof header) &&
                header[0] == foundation::cRecordingMagic && header[1] == 1)
                frames = std::max(frames, header[2]);
        }
        return frames;
    };
    ASSERT_TRUE(SpinUntil([&] { return recorded() >= 3 || Program.state() == QProcess::NotRunning; }))
        << "the run recorded no host frame: " << Output;
    WriteFile(hold, "");
    std::string hostLog;
    ASSERT_TRUE(SpinUntil([&] {
        hostLog += Host.readAllStandardError().toStdString();
        return hostLog.find(" held\n") != std::string::npos;
    })) << "the host held no request";
    ASSERT_TRUE(ClickOn("Stop dynamic simulation"));
    // Answered from a turn of the wait's pump, which takes the click sent before it (one taken only
    // after the hold would stop the run all the same).
    (void)Place("viewer");
    fs::remove(hold);
    ASSERT_TRUE(SpinUntil(
        [&] { return Place("Start dynamic simulation").has_value() || Place("Send animation to Host").has_value(); },
        60))
        << Output;
    EXPECT_TRUE(Place("Start dynamic simulation").has_value()) << "the click in the wait was lost: the run went on";
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));
}

TEST_F(TProgramProcessTest, ASignalWhileAMessageBoxWaitsClosesWithTheFilesWritten)
{
    ASSERT_TRUE(X.Open()) << "no X server";
    // No host answers: after its wait the program tells so in a box titled with its name.
    ASSERT_NE(StartProgram({}), 0u);
    const auto boxShown = [&] {
        for (const TXReader::TTopLevel& window : X.TopLevels(Program.processId()))
            if (window.Title == cProductName)
                return true;
        return false;
    };
    ASSERT_TRUE(SpinUntil(boxShown, 60)) << "no box titled \"" << cProductName << "\"";
    ASSERT_TRUE(Terminate(testsupport::cEventWaitSeconds));
    EXPECT_TRUE(fs::exists(Root.Path() / "tressloom.ini"));
    EXPECT_TRUE(fs::exists(Root.Path() / "Recorded Imports" / "Last.rip"));
}

// A close asked for while the program waits for the host, at every kind of place it waits, by each
// kind of close: the window's close button (as the window manager asks for it), SIGTERM, SIGHUP, and
// the same signal twice at once. The host stand-in holds the script it was given under its name, as a
// host busy with it; the close comes once the host says it holds it, and the host lets go once the
// close has written its files. Every row: the program ends with status 0, the host's loop ends on the
// stop script, no script of the program replaced one the host was running, and the session's files
// are whole.
enum class TWaitPlace : std::uint8_t
{
    wpHostList,        ///< "Host List" clicked
    wpCollisionExport, ///< the second click of "Collision": the item's OBJ export
    wpClothExport,     ///< the second click of "Cloth"
    wpRestore,         ///< "tressloom restore": the collision item's export during the replay
    wpAnimationFetch,  ///< "Record current animation": the collision item's first frame
    wpVerticesFetch,   ///< a dynamic run: the collision item's vertices at its first frame
    wpMaterials,       ///< "Restore DAZ Mats + Anims" while the host runs the one clicked before
    wpStartHostList    ///< the start-up's host list, before the restore begins
};

constexpr const char* cMaterials = "Restore DAZ Mats + Anims";

enum class THowClosed : std::uint8_t
{
    hcCloseButton,
    hcSigterm,
    hcSighup,
    hcSigtermTwice,
    hcSighupTwice
};

/// How the host treats the script it is given (the close comes while it has it in hand).
enum class THostPace : std::uint8_t
{
    hpAtOnce, ///< held until the close has written its files (or a second close came), then run
    hpSlow,   ///< every script takes a set time before it runs
    hpNever   ///< the script in hand is held until the program has ended
};

/// The closes asked for, one after the other.
enum class TCloseSequence : std::uint8_t
{
    csOnce,            ///< the row's close alone
    csTwiceWithAGap,   ///< SIGTERM, then SIGHUP once the program's log says the close runs
    csClickThenSignal, ///< the frame's close button, then SIGTERM once the program shows the close
};

struct TCloseDuringWaitCase
{
    const char* Name;
    TWaitPlace Place;
    THowClosed Close;
    bool Poser = false; ///< the Poser stand-in (Host List and the collision export), else DAZ Studio's
    int HeldScript = 2; ///< the restore's rows: the host's script (counted from 1) the close comes at
    THostPace Pace = THostPace::hpAtOnce;
    TCloseSequence Sequence = TCloseSequence::csOnce;
};

class TCloseDuringHostWaitTest : public TProgramProcessTest,
                                 public ::testing::WithParamInterface<TCloseDuringWaitCase>
{
protected:
    [[nodiscard]] fs::path HoldFile() const { return Root.Path() / "hold"; }
    /// The history a restore replays for the place: the host list and the figure chosen; the figure
    /// imported as the collision item and the cape chosen; the cape imported as cloth.
    void WriteHistory(TWaitPlace place, bool poser)
    {
        if (poser) {
            const std::vector<std::string> figure{RecordChangeItemIndex("Figure")};
            ASSERT_FALSE(WriteHistoryFile(Root.Path() / "Recorded Imports" / "Restore.rip", figure));
            return;
        }
        if (place == TWaitPlace::wpVerticesFetch)
            return WriteRestoreHistory();
        std::vector<std::string> history;
        {
            TWindowSession session({{"Figure", cFigure}, {"Cape", cCape}});
            session.Click("Host List");
            session.Select(0);
            if (place != TWaitPlace::wpHostList && place != TWaitPlace::wpCollisionExport) {
                session.Click("Collision");
                session.Click("Collision");
                session.Select(place == TWaitPlace::wpAnimationFetch ? 0 : 1);
                ASSERT_FALSE(session.Form->World().CollisionItems().empty()) << session.LastMessage();
            }
            history = session.Form->FHistory;
        }
        ASSERT_FALSE(WriteHistoryFile(Root.Path() / "Recorded Imports" / "Restore.rip", history));
    }
    /// Opens the import's parameters (the other import's button gives way to them) and clicks it again:
    /// the export.
    ::testing::AssertionResult ClickImport(const std::string& import, const std::string& other)
    {
        if (auto opened = ClickInPanel("Scene import", import); !opened)
            return opened;
        if (!SpinUntil([&] { return !Place(other).has_value(); }))
            return ::testing::AssertionFailure() << "no parameters of \"" << import << "\"";
        return ClickOn(import);
    }
    /// The click after the restore that makes the program wait on the host at the place.
    ::testing::AssertionResult ClickToWait(TWaitPlace place)
    {
        switch (place) {
        case TWaitPlace::wpHostList:
            return ClickInPanel("Scene import", "Host List");
        case TWaitPlace::wpCollisionExport:
            return ClickImport("Collision", "Cloth");
        case TWaitPlace::wpClothExport:
            return ClickImport("Cloth", "Collision");
        case TWaitPlace::wpAnimationFetch:
            return ClickInPanel("Collision parameters", "Record current animation");
        case TWaitPlace::wpVerticesFetch:
            return ClickInPanel("Simulate", "Start dynamic simulation");
        default:
            return ClickInPanel("Utilities", cMaterials);
        }
    }
    /// The Poser stand-in leaves no mark as its loop starts: the program's first request may come
    /// before, and is run then rather than taken for an earlier session's.
    void StartPoserHost(const QStringList& more)
    {
        Host.start("python3", QStringList{TL_POSERHOST_SCRIPT, "--exchange", Q(Exchange()), "--figure",
                                          "Figure=" + Q(cFigure), "--prop", "Cape=" + Q(cCape), "--frames", "30",
                                          "--poll-ms", "20", "--run-waiting"} +
                                  more);
        ASSERT_TRUE(Host.waitForStarted(testsupport::cEventWaitMs));
    }
    /// Waits until the host says it holds a script; that script's text.
    std::string HostHolds(int seconds)
    {
        const bool held = SpinUntil(
            [&] {
                HostLog += Host.readAllStandardError().toStdString();
                return HostLog.find(" held\n") != std::string::npos || Host.state() == QProcess::NotRunning ||
                       Program.state() == QProcess::NotRunning;
            },
            seconds);
        if (!held || HostLog.find(" held\n") == std::string::npos)
            return {};
        return ReadFile(Exchange() / (GetParam().Poser ? "jyx.py" : "JYX.dsa"));
    }
    ::testing::AssertionResult Close(THowClosed how)
    {
        const pid_t pid = pid_t(Program.processId());
        switch (how) {
        case THowClosed::hcCloseButton:
            for (const TXReader::TTopLevel& window : X.TopLevels(Program.processId()))
                if (window.Title == cWindowCaption && X.AskToClose(window.Window))
                    return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "no main window to close";
        case THowClosed::hcSigterm:
            ::kill(pid, SIGTERM);
            break;
        case THowClosed::hcSighup:
            ::kill(pid, SIGHUP);
            break;
        case THowClosed::hcSigtermTwice:
            ::kill(pid, SIGTERM);
            ::kill(pid, SIGTERM);
            break;
        case THowClosed::hcSighupTwice:
            ::kill(pid, SIGHUP);
            ::kill(pid, SIGHUP);
            break;
        }
        return ::testing::AssertionSuccess();
    }

    std::string HostLog;
};

TEST_P(TCloseDuringHostWaitTest, TheProgramEndsTheHostStopsAndTheFilesAreWhole)
{
    const TCloseDuringWaitCase& c = GetParam();
    ASSERT_TRUE(X.Open()) << "no X server";
    const bool restore = c.Place == TWaitPlace::wpRestore;
    WriteHistory(c.Place, c.Poser);
    ASSERT_FALSE(HasFatalFailure());
    // The restore's scripts: the start-up's host list, then the figure's export.
    if (restore)
        WriteFile(HoldFile(), std::to_string(c.HeldScript));
    if (c.Poser)
        StartPoserHost({"--hold", Q(HoldFile())});
    else
        StartHost({"--hold", Q(HoldFile())});
    ASSERT_FALSE(HasFatalFailure());
    // The hang-up as a terminal's shell starts the program, whatever the test itself was started with.
    Program.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
    ASSERT_NE(StartProgram({cRestoreArgument}), 0u);
    if (!restore) {
        ASSERT_TRUE(OutputHolds(std::string(cRestoreReportPrefix) + "completed", 120)) << Output;
        // The restore ends on the Simulate panel: a panel's header opens it again.
        WriteFile(HoldFile(), "");
        ASSERT_TRUE(ClickToWait(c.Place));
        if (c.Place == TWaitPlace::wpMaterials) {
            // The host holds the first; the second click waits for the host to finish it.
            ASSERT_FALSE(HostHolds(60).empty()) << HostLog;
            ASSERT_TRUE(ClickOn(cMaterials));
        }
    }
    const std::string held = HostHolds(60);
    if (held.empty()) {
        std::string files;
        for (const auto& entry : fs::directory_iterator(Exchange()))
            files += entry.path().filename().string() + " ";
        FAIL() << "the host holds no script\n"
               << HostLog << Output << Program.readAllStandardError().toStdString() << "\nexchange: " << files
               << " host running " << (Host.state() == QProcess::Running);
    }
    ASSERT_TRUE(Close(c.Close));
    if (c.Place == TWaitPlace::wpVerticesFetch && c.Close == THowClosed::hcCloseButton) {
        // After a run the close asks whether to exit.
        EXPECT_TRUE(ClickOn("Yes"));
    }
    // The close writes the session's files first; then the host finishes the script in hand.
    const fs::path ini = Root.Path() / "tressloom.ini";
    const bool written = SpinUntil([&] { return fs::exists(ini) || Program.state() == QProcess::NotRunning; });
    fs::remove(HoldFile());
    EXPECT_TRUE(written && fs::exists(ini)) << "the close wrote no settings";

    const bool ended = Program.state() == QProcess::NotRunning || Program.waitForFinished(testsupport::cEventWaitMs);
    Output += Program.readAllStandardOutput().toStdString();
    EXPECT_TRUE(ended) << "the program did not end after the close";
    if (ended) {
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << "the program was killed";
        EXPECT_EQ(Program.exitCode(), 0);
    }
    EXPECT_TRUE(Host.waitForFinished(testsupport::cEventWaitMs)) << "the host's loop did not end";
    HostLog += Host.readAllStandardError().toStdString();
    EXPECT_EQ(HostLog.find("was replaced while it was being run"), std::string::npos) << HostLog;
    if (Host.state() == QProcess::NotRunning) {
        EXPECT_EQ(Host.exitCode(), 0) << HostLog;
    }

    // Whole files: the settings, the history as far as it went (never a line the host did not
    // answer), both selection memories.
    EXPECT_NE(ReadFile(ini).find("Nb iterations"), std::string::npos);
    const THistoryFileRead last = ReadHistoryFile(Root.Path() / "Recorded Imports" / "Last.rip");
    EXPECT_TRUE(last.Ok()) << last.Fault;
    EXPECT_FALSE(last.Lines.empty());
    for (const char* memory : {editing::cMemory1FileName, editing::cMemory2FileName})
        EXPECT_TRUE(fs::exists(Exchange() / memory)) << memory;
    if (c.Place == TWaitPlace::wpCollisionExport) {
        // The import clicked by hand that the close cut short made no item: no line of it.
        for (const std::string& line : last.Lines)
            EXPECT_FALSE(line.starts_with("Import collision(")) << line;
    }
    if (restore) {
        // The restore stopped at the export the close cut short: no later line ran, and the import
        // that made no item is neither counted nor in "Last.rip" (only the lines before it ran).
        const THistoryFileRead restored = ReadHistoryFile(Root.Path() / "Recorded Imports" / "Restore.rip");
        const auto import =
            std::find_if(restored.Lines.begin(), restored.Lines.end(),
                         [](const std::string& line) { return line.starts_with("Import collision("); });
        ASSERT_NE(import, restored.Lines.end());
        EXPECT_NE(Output.find(std::string(cRestoreReportPrefix) + "stopped after " +
                              std::to_string(import - restored.Lines.begin()) + " lines"),
                  std::string::npos)
            << Output;
        for (const std::string& line : last.Lines)
            EXPECT_FALSE(line.starts_with("Import collision(")) << line;
    }
}

std::vector<TCloseDuringWaitCase> EveryPlaceByEveryClose()
{
    static const std::pair<TWaitPlace, const char*> places[] = {
        {TWaitPlace::wpHostList, "HostList"},
        {TWaitPlace::wpCollisionExport, "CollisionExport"},
        {TWaitPlace::wpClothExport, "ClothExport"},
        {TWaitPlace::wpRestore, "Restore"},
        {TWaitPlace::wpAnimationFetch, "AnimationFetch"},
        {TWaitPlace::wpVerticesFetch, "VerticesFetch"},
        {TWaitPlace::wpMaterials, "RestoreMaterials"}};
    static const std::pair<THowClosed, const char*> closes[] = {{THowClosed::hcCloseButton, "CloseButton"},
                                                                {THowClosed::hcSigterm, "Sigterm"},
                                                                {THowClosed::hcSighup, "Sighup"},
                                                                {THowClosed::hcSigtermTwice, "SigtermTwice"},
                                                                {THowClosed::hcSighupTwice, "SighupTwice"}};
    static std::vector<std::string> names;
    std::vector<TCloseDuringWaitCase> cases;
    names.reserve(std::size(places) * std::size(closes) + 6); // the names stay where the cases point
    for (const auto& [place, placeName] : places)
        for (const auto& [close, closeName] : closes) {
            names.push_back(std::string(placeName) + closeName);
            cases.push_back({names.back().c_str(), place, close});
        }
    // Poser: Host List and the collision export, by the close button, SIGTERM and SIGHUP twice.
    for (const auto& [place, placeName] : {places[0], places[1]})
        for (const auto& [close, closeName] : {closes[0], closes[1], closes[4]}) {
            names.push_back(std::string("Poser") + placeName + closeName);
            cases.push_back({names.back().c_str(), place, close, true});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PlacesAndCloses, TCloseDuringHostWaitTest, ::testing::ValuesIn(EveryPlaceByEveryClose()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A close always ends the program, and the host's loop wherever the host answers: the restore closed
// at its first, a middle and its last host wait (the last one's import used to lay the window out
// again after the close, which then never ended), an import, a dynamic run's vertices fetch, the
// start-up's host list; with a host that answers at once, one that takes its time over every script,
// and one that never finishes the script in hand; closed once, twice with a real gap (the second once
// the program's log says the close runs) and by the frame's close button then a signal. Every step
// waits for what the program or the host says, never for a time. Every row: status 0 through the
// program's own end, the host's loop ended where the host answers, no script removed or replaced
// while the host runs it, the session's files written once and whole, the restore's report true.
class TCloseAlwaysEndsTest : public TCloseDuringHostWaitTest
{
protected:
    static constexpr int cSlowScriptMs = 1000; ///< the slow host's time over each script

    /// The restore of three imports, each a wait on the host: the figure and a stand of the same mesh
    /// as collision items, the cape as cloth (the host's scripts 2, 3 and 4 after its host list).
    void WriteThreeImports()
    {
        std::vector<std::string> history;
        {
            TWindowSession session({{"Figure", cFigure}, {"Stand", cFigure}, {"Cape", cCape}});
            session.Click("Host List");
            for (const std::int32_t item : {0, 1}) {
                session.Select(item);
                session.Click("Collision");
                session.Click("Collision");
            }
            session.Select(2);
            session.Click("Cloth");
            session.Click("Cloth");
            ASSERT_EQ(session.Form->World().CollisionItems().size(), 2u) << session.LastMessage();
            ASSERT_NE(session.Form->World().ClothActor(), nullptr) << session.LastMessage();
            history = session.Form->FHistory;
        }
        ASSERT_FALSE(WriteHistoryFile(Root.Path() / "Recorded Imports" / "Restore.rip", history));
    }

    [[nodiscard]] std::string ProgramLog() const { return ReadFile(Root.Path() / "tressloom.log"); }
    static std::size_t Count(const std::string& text, std::string_view what)
    {
        std::size_t count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }
    /// Waits until the program's log holds the text (false when the program ended without it).
    bool LogSays(std::string_view text)
    {
        return SpinUntil(
                   [&] {
                       return ProgramLog().find(text) != std::string::npos ||
                              Program.state() == QProcess::NotRunning;
                   },
                   120) &&
               ProgramLog().find(text) != std::string::npos;
    }
    /// Waits until the host's log holds the text past its first `from` characters.
    bool HostSays(std::string_view text, std::size_t from = 0)
    {
        const auto said = [&] { return HostLog.find(text, from) != std::string::npos; };
        SpinUntil(
            [&] {
                HostLog += Host.readAllStandardError().toStdString();
                return said() || Host.state() == QProcess::NotRunning ||
                       Program.state() == QProcess::NotRunning;
            },
            120);
        return said();
    }
    /// The signal to the program, while it runs (a finished program's id is no process of ours).
    void Signal(int signal)
    {
        if (Program.state() == QProcess::Running)
            ::kill(pid_t(Program.processId()), signal);
    }
    bool BoxShown()
    {
        for (const TXReader::TTopLevel& window : X.TopLevels(Program.processId()))
            if (window.Title == cProductName)
                return true;
        return false;
    }
    /// The count in the restore's report "restore: <end> after N lines"; -1 without one.
    int ReportedLines(const std::string& end) const
    {
        const std::string prefix = std::string(cRestoreReportPrefix) + end + " after ";
        const std::size_t at = Output.find(prefix);
        return at == std::string::npos ? -1 : std::atoi(Output.c_str() + at + prefix.size());
    }
};

TEST_P(TCloseAlwaysEndsTest, TheProgramEndsAndTheHostLoopEndsWhereItAnswers)
{
    const TCloseDuringWaitCase& c = GetParam();
    ASSERT_TRUE(X.Open()) << "no X server";
    const bool atStart = c.Place == TWaitPlace::wpRestore || c.Place == TWaitPlace::wpStartHostList;
    if (atStart)
        WriteThreeImports();
    else
        WriteHistory(c.Place, c.Poser);
    ASSERT_FALSE(HasFatalFailure());
    const bool slow = c.Pace == THostPace::hpSlow;
    // The script the close comes at is held until the program has taken the close, the slow host's
    // too: its time alone would let the program, slowed by a loaded machine, go past that script.
    if (atStart)
        WriteFile(HoldFile(), std::to_string(c.HeldScript));
    QStringList pace = {"--hold", Q(HoldFile())};
    if (slow)
        pace << "--slow-ms" << QString::number(cSlowScriptMs);
    if (atStart)
        pace << "--node" << "Stand=" + Q(cFigure);
    if (c.Poser)
        StartPoserHost(pace);
    else
        StartHost(pace);
    ASSERT_FALSE(HasFatalFailure());
    Program.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
    ASSERT_NE(StartProgram({cRestoreArgument}), 0u);

    const std::string script = c.Poser ? "jyx.py #" : "JYX.dsa #";
    if (atStart) {
        ASSERT_TRUE(HostSays(script + std::to_string(c.HeldScript) + " held\n")) << HostLog << Output;
    } else {
        ASSERT_TRUE(OutputHolds(std::string(cRestoreReportPrefix) + "completed", 180)) << Output;
        HostLog += Host.readAllStandardError().toStdString(); // what the host said during the restore
        const std::size_t before = HostLog.size();
        if (!slow)
            WriteFile(HoldFile(), ""); // every script from now on
        ASSERT_TRUE(ClickToWait(c.Place));
        ASSERT_TRUE(HostSays(" held\n", before)) << HostLog << Output;
    }

    // The first close, then the second once the program shows the close.
    const bool click = c.Sequence == TCloseSequence::csClickThenSignal;
    ASSERT_TRUE(Close(click ? THowClosed::hcCloseButton : c.Close));
    bool askedAgain = false;
    if (click && c.Place == TWaitPlace::wpVerticesFetch) {
        // After a run the close button asks first: the signal comes while the question waits.
        ASSERT_TRUE(SpinUntil([&] { return BoxShown() || Program.state() == QProcess::NotRunning; }));
        Signal(SIGTERM);
    } else if (c.Sequence != TCloseSequence::csOnce) {
        ASSERT_TRUE(LogSays("Close: the session's files are written")) << ProgramLog();
        Signal(click ? SIGTERM : SIGHUP);
        askedAgain = true;
    }
    if (c.Pace == THostPace::hpAtOnce) {
        // The host goes on once the close waits for it (and the second close has reached it).
        EXPECT_TRUE(LogSays(askedAgain ? "Close asked again" : "Close: the session's files are written"))
            << ProgramLog();
        fs::remove(HoldFile());
    } else if (slow && atStart) {
        // The slow host goes on once the program has taken the close, and may answer while it runs.
        EXPECT_TRUE(LogSays("Close asked:")) << ProgramLog();
        fs::remove(HoldFile());
    }

    // Ended by its own close: the event loop returned, not the bound's last resort.
    const bool ended = Program.waitForFinished(180000);
    Output += Program.readAllStandardOutput().toStdString();
    const std::string errors = Program.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "the program did not end after the close\n" << ProgramLog();
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << "the program was killed";
    EXPECT_EQ(Program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("after the close wrote its files"), std::string::npos) << errors;
    fs::remove(HoldFile());
    if (c.Pace != THostPace::hpNever) {
        EXPECT_TRUE(Host.waitForFinished(testsupport::cEventWaitMs)) << "the host's loop did not end\n" << ProgramLog();
        EXPECT_EQ(Host.exitCode(), 0);
    } else {
        // The host finishes its script now: nothing of the program's is left to it.
        EXPECT_TRUE(SpinUntil(
            [&] {
                HostLog += Host.readAllStandardError().toStdString();
                return HostLog.find(" runs\n") != std::string::npos || Host.state() == QProcess::NotRunning;
            },
            60))
            << HostLog;
    }
    HostLog += Host.readAllStandardError().toStdString();
    EXPECT_EQ(HostLog.find("was replaced while it was being run"), std::string::npos) << HostLog;
    EXPECT_EQ(HostLog.find("disappeared while it was being run"), std::string::npos) << HostLog;

    // The session's files, once and whole.
    const std::string log = ProgramLog();
    EXPECT_EQ(Count(log, "Close: the session's files are written"), 1u) << log;
    EXPECT_NE(ReadFile(Root.Path() / "tressloom.ini").find("Nb iterations"), std::string::npos);
    const THistoryFileRead last = ReadHistoryFile(Root.Path() / "Recorded Imports" / "Last.rip");
    EXPECT_TRUE(last.Ok()) << last.Fault;
    for (const char* memory : {editing::cMemory1FileName, editing::cMemory2FileName})
        EXPECT_TRUE(fs::exists(Exchange() / memory)) << memory;
    // The restore's report says where it stopped: the history ends with the lines it reports applied
    // (after the start-up's own choice of an item), and none after them.
    if (c.Place == TWaitPlace::wpRestore) {
        EXPECT_EQ(ReportedLines("completed"), -1) << Output;
        const int applied = ReportedLines("stopped");
        const THistoryFileRead restored = ReadHistoryFile(Root.Path() / "Recorded Imports" / "Restore.rip");
        ASSERT_TRUE(applied >= 0 && std::size_t(applied) < restored.Lines.size()) << Output;
        ASSERT_GE(last.Lines.size(), std::size_t(applied));
        EXPECT_EQ(std::vector<std::string>(last.Lines.end() - applied, last.Lines.end()),
                  std::vector<std::string>(restored.Lines.begin(), restored.Lines.begin() + applied))
            << Output;
        EXPECT_EQ(last.Lines.size(), std::size_t(applied) + 1) << "one line for the start-up's item";
        // Each import before the one the close cut short (the host's script N is the restore's
        // import N - 1) made its item and counts; the cut one made none and neither counts nor is in
        // "Last.rip": the report ends right before its line.
        std::size_t cut = 0;
        for (int imports = 0; cut < restored.Lines.size(); ++cut)
            if (restored.Lines[cut].starts_with("Import ") && ++imports == c.HeldScript - 1)
                break;
        EXPECT_EQ(std::size_t(applied), cut) << Output;
    }
    // Closed before the restore began: it says so, with no line applied.
    if (c.Place == TWaitPlace::wpStartHostList) {
        EXPECT_EQ(ReportedLines("stopped"), 0) << Output;
    }
}

std::vector<TCloseDuringWaitCase> PlacesHostsAndCloses()
{
    using enum TWaitPlace;
    using enum THostPace;
    using enum TCloseSequence;
    constexpr THowClosed term = THowClosed::hcSigterm;
    // The restore's host scripts: 1 the start-up's host list, 2 the figure's export, 3 the stand's, 4
    // the cape's.
    return {{"StartHostListSlowOnce", wpStartHostList, term, false, 1, hpSlow, csOnce},
            {"StartHostListAtOnceTwice", wpStartHostList, term, false, 1, hpAtOnce, csTwiceWithAGap},
            {"RestoreFirstAtOnceOnce", wpRestore, term, false, 2, hpAtOnce, csOnce},
            {"RestoreFirstSlowTwice", wpRestore, term, false, 2, hpSlow, csTwiceWithAGap},
            {"RestoreMiddleNeverClickThenSignal", wpRestore, term, false, 3, hpNever, csClickThenSignal},
            {"RestoreMiddleAtOnceTwice", wpRestore, term, false, 3, hpAtOnce, csTwiceWithAGap},
            {"RestoreLastAtOnceOnce", wpRestore, term, false, 4, hpAtOnce, csOnce},
            {"RestoreLastSlowOnce", wpRestore, term, false, 4, hpSlow, csOnce},
            {"RestoreLastSlowClickThenSignal", wpRestore, term, false, 4, hpSlow, csClickThenSignal},
            {"RestoreLastNeverOnce", wpRestore, term, false, 4, hpNever, csOnce},
            {"ImportAtOnceTwice", wpClothExport, term, false, 0, hpAtOnce, csTwiceWithAGap},
            {"ImportSlowOnce", wpClothExport, term, false, 0, hpSlow, csOnce},
            {"PoserImportSlowTwice", wpCollisionExport, term, true, 0, hpSlow, csTwiceWithAGap},
            {"VerticesFetchAtOnceClick", wpVerticesFetch, term, false, 0, hpAtOnce, csClickThenSignal},
            {"VerticesFetchSlowTwice", wpVerticesFetch, term, false, 0, hpSlow, csTwiceWithAGap},
            {"VerticesFetchNeverOnce", wpVerticesFetch, term, false, 0, hpNever, csOnce}};
}

INSTANTIATE_TEST_SUITE_P(AlwaysEnds, TCloseAlwaysEndsTest, ::testing::ValuesIn(PlacesHostsAndCloses()),
                         [](const auto& info) { return std::string(info.param.Name); });

// During a run the window's close asks whether to exit; a signal has nobody to answer, so it closes
// at once, through the same close, with the same files written: SIGTERM (a logout, `kill`), SIGINT
// (Ctrl-C) and SIGHUP (the terminal closed, the remote session dropped) alike, during a static and a
// dynamic run.
struct TSignalDuringARunCase
{
    const char* Name;
    int Signal;
    bool Dynamic;
};

class TProgramSignalTest : public ::testing::TestWithParam<TSignalDuringARunCase>
{
};

TEST_P(TProgramSignalTest, ClosesWithoutTheQuestionAndWritesTheFiles)
{
    const TSignalDuringARunCase& c = GetParam();
    TApplication& app = GuiApp();
    TTempRoot root;
    TScriptedServices services(root.Path());
    fs::create_directories(root.Path() / "Exchange");
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = Q(root.Path() / "Exchange");
    tools::TDazHost host(options);
    QString error;
    ASSERT_TRUE(host.LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Figure", Q(cFigure), error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Cape", Q(cCape), error)) << error.toStdString();
    host.Prepare();
    services.HostListReply.clear();
    services.OnPump = [&host] { host.RunPendingScript(); };

    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    HangUpAsFromATerminal();
    program->CatchTerminationSignals(app);
    TMainForm& form = program->Form();
    ImportCollisionAndCloth(form);
    ASSERT_NE(form.World().ClothActor(), nullptr);
    form.Control(c.Dynamic ? "Dynamic run" : "Static run").UserActivate();
    ASSERT_TRUE(form.Cadencer().Enabled()) << "the run did not start";
    // Under way: the run has stepped.
    const TRunControl& run = form.RunCommands()->Run();
    ASSERT_TRUE(SpinUntil([&] { return run.SimulationTime() > 0 || !form.Cadencer().Enabled(); }));
    ASSERT_TRUE(form.Cadencer().Enabled()) << "the run ended before the signal";
    services.ScriptedGui.Questions.clear(); // the run's own, before the signal

    ::raise(c.Signal);
    EXPECT_TRUE(SpinUntil([&] { return !program->Window().isVisible(); })) << "the window stayed open";
    EXPECT_TRUE(services.ScriptedGui.Questions.empty()) << services.ScriptedGui.Questions.front();
    EXPECT_FALSE(form.Cadencer().Enabled());
    EXPECT_TRUE(fs::exists(root.Path() / "tressloom.ini"));
    EXPECT_TRUE(fs::exists(root.Path() / "Recorded Imports" / "Last.rip"));
    program.reset();
    // The selection memories are written as the program's form goes.
    EXPECT_TRUE(fs::exists(root.Path() / "Exchange" / editing::cMemory1FileName));
    EXPECT_TRUE(fs::exists(root.Path() / "Exchange" / editing::cMemory2FileName));
}

INSTANTIATE_TEST_SUITE_P(Runs, TProgramSignalTest,
                         ::testing::Values(TSignalDuringARunCase{"SigtermDuringAStaticRun", SIGTERM, false},
                                           TSignalDuringARunCase{"SigintDuringAStaticRun", SIGINT, false},
                                           TSignalDuringARunCase{"SighupDuringAStaticRun", SIGHUP, false},
                                           TSignalDuringARunCase{"SigtermDuringADynamicRun", SIGTERM, true},
                                           TSignalDuringARunCase{"SighupDuringADynamicRun", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The same signal twice with no gap between them, as a terminal that closes (its shell and then the
// system hang up the session), a shutdown or a repeated `kill` send it, once the program runs with the
// GL driver and the OpenCL platform loaded: it closes with status 0 and every file of the session
// whole. Also with both waiting for it when it goes on after a stop (one sent to its main thread, one
// to the process: two of one signal cannot wait on one of them).
struct TDoubleSignalCase
{
    const char* Name;
    int Signal;
    bool WhileStopped;
};

/// The process's state letter in /proc ('T' when stopped); 0 when it cannot be read.
char ProcessState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')'); // the name may hold blanks and brackets
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

class TDoubleSignalProcessTest : public TProgramProcessTest,
                                 public ::testing::WithParamInterface<TDoubleSignalCase>
{
};

TEST_P(TDoubleSignalProcessTest, ClosesWithStatusZeroAndTheFilesWritten)
{
    const TDoubleSignalCase& c = GetParam();
    StartHost();
    // The hang-up as a terminal's shell starts the program, whatever the test itself was started with.
    Program.setChildProcessModifier([] { ::signal(SIGHUP, SIG_DFL); });
    ASSERT_NE(StartProgram({}), 0u);
    // The form's start takes the host's mark away last, once the OpenCL platform is loaded.
    const fs::path mark = Exchange() / "Daz Host.txt";
    ASSERT_TRUE(SpinUntil([&] { return !fs::exists(mark) || Program.state() == QProcess::NotRunning; }) &&
                !fs::exists(mark))
        << "the start did not end: " << Output;

    const pid_t pid = pid_t(Program.processId());
    if (c.WhileStopped) {
        ::kill(pid, SIGSTOP);
        ASSERT_TRUE(SpinUntil([&] { return ProcessState(pid) == 'T'; })) << "not stopped";
        ::syscall(SYS_tgkill, pid, pid, c.Signal);
        ::kill(pid, c.Signal);
        ::kill(pid, SIGCONT);
    } else {
        ::kill(pid, c.Signal);
        ::kill(pid, c.Signal);
    }
    ASSERT_TRUE(Program.waitForFinished(testsupport::cEventWaitMs)) << "still running long after the signals";
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << "ended by the signal";
    EXPECT_EQ(Program.exitCode(), 0) << Program.readAllStandardError().toStdString();
    EXPECT_NE(ReadFile(Root.Path() / "tressloom.ini").find("[Simulation parameters]"), std::string::npos);
    EXPECT_TRUE(fs::exists(Root.Path() / "Recorded Imports" / "Last.rip"));
    EXPECT_TRUE(fs::exists(Exchange() / editing::cMemory1FileName));
    EXPECT_TRUE(fs::exists(Exchange() / editing::cMemory2FileName));
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Root.Path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Twice, TDoubleSignalProcessTest,
                         ::testing::Values(TDoubleSignalCase{"Sigterm", SIGTERM, false},
                                           TDoubleSignalCase{"Sighup", SIGHUP, false},
                                           TDoubleSignalCase{"Sigint", SIGINT, false},
                                           TDoubleSignalCase{"SigtermWhileStopped", SIGTERM, true},
                                           TDoubleSignalCase{"SighupWhileStopped", SIGHUP, true},
                                           TDoubleSignalCase{"SigintWhileStopped", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app::testing
