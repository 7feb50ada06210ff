// The built `tressloom`'s end after its close, as a process on the X server with the DAZ Studio
// stand-in `tl_dazhost` holding the demo scene: a dynamic run recorded to a video is closed, and
// - a slow end (its main thread held twice, well within the bound each time) still finishes the
//   video and closes the log;
// - work that never returns is ended by the bound, with status 0 and a line on standard error;
// - a box the end opens after the quit (the video's name taken by a folder) is not shown: its
//   message goes to the log and to standard error, and the program ends by itself;
// - the program's own end held past the bound once the event loop has ended (TRESSLOOM_HOLD_END)
//   is not cut by the bound: it finishes the video and closes the log.
// The program's main thread is held as any driver that stops reading its answers holds it: its
// answers fill the pipe of its standard output, and it waits in the write.
#include "tests/app/WindowSession.h"
#include "tests/app/gui/GuiTestSupport.h"
#include "tests/app/gui/XReader.h"
#include "tests/support/VideoReadBack.h"

#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/editing/history/HistoryList.h"
#include "app/editing/history/OperationRecords.h"
#include "app/window/panels/HistoryPage.h"

namespace tl::app::testing {
namespace {

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

const fs::path cFigure = fs::path(TL_SOURCE_DIR) / "assets" / "demo_figure.obj";
const fs::path cCape = fs::path(TL_SOURCE_DIR) / "assets" / "demo_cape.obj";
constexpr std::string_view cFilesWritten = "Close: the session's files are written";
constexpr std::string_view cBoundLine = "without a step of the close";

/// How the program's standard output is read once the close has written its files.
enum class TAnswersRead : std::uint8_t
{
    arAlways,  ///< read as they come
    arTwice,   ///< held twice for cHoldMs (each well within the bound), read in between and after
    arNever    ///< held until the program has ended
};

struct TEndCase
{
    const char* Name;
    TAnswersRead Answers;
    bool CloseButton = false;   ///< the frame's close button (and "Yes" to the question), else SIGTERM
    bool VideoNameTaken = false; ///< a folder stands where the video is to go
    bool HoldEnd = false;        ///< the program's own end is held past the bound
};

class TProgramEndTest : public ::testing::TestWithParam<TEndCase>
{
protected:
    /// A hold of the program's main thread: half the bound, so two of them outlast it.
    static constexpr int cHoldMs = 15000;
    static constexpr int cQuestionsPerFlood = 4000; ///< 80 KB of answers: more than a pipe holds
    /// A hold of the program's own end: longer than the whole bound (30 s) on its own.
    static constexpr int cOutlastBoundMs = 36000;

    TProgramEndTest()
    {
        (void)TestApp();
        fs::create_directories(Exchange());
        fs::create_directories(Root.Path() / "Recorded Imports");
    }
    ~TProgramEndTest() override
    {
        KillStillRunning({&Program, &Host});
        if (FAnswers >= 0)
            ::close(FAnswers);
    }
    [[nodiscard]] fs::path Exchange() const { return Root.Path() / "Exchange"; }
    [[nodiscard]] fs::path HoldFile() const { return Root.Path() / "hold"; }
    [[nodiscard]] fs::path Video() const { return Root.Path() / "Recorded simulation.avi"; }
    [[nodiscard]] std::string ProgramLog() const { return ReadFile(Root.Path() / "tressloom.log"); }

    /// The short history a user keeps (Host List, the figure as collision item, the cape as cloth),
    /// which the program's restore replays.
    void WriteRestoreHistory()
    {
        const std::vector<std::string> history = FigureThenCapeHistory(cFigure, cCape);
        ASSERT_FALSE(HasFailure());
        ASSERT_FALSE(WriteHistoryFile(Root.Path() / "Recorded Imports" / "Restore.rip", history));
    }
    void StartHost()
    {
        Host.start(TL_DAZHOST_EXE, QStringList{"--exchange", Q(Exchange()), "--plugin", TL_SPANLINK_LIBRARY,
                                               "--frames", "30", "--poll-ms", "20", "--node", "Figure=" + Q(cFigure),
                                               "--node", "Cape=" + Q(cCape), "--hold", Q(HoldFile())});
        ASSERT_TRUE(Host.waitForStarted(testsupport::cEventWaitMs));
        ASSERT_TRUE(SpinUntil([&] { return fs::exists(Exchange() / "Daz Host.txt"); }))
            << Host.readAllStandardError().toStdString();
    }
    /// Starts the program with its standard output on a pipe of the test's own, read only when the
    /// test reads it; it restores the history.
    void StartProgram()
    {
        const fs::path fifo = Root.Path() / "answers";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        FAnswers = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // a reader before the writer
        ASSERT_GE(FAnswers, 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TRESSLOOM_ROOT", Q(Root.Path()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("TL_LOG_DISPLAY", "0");
        environment.insert("TRESSLOOM_REPORT_FIRST_FRAME", "1");
        environment.insert("TRESSLOOM_RANDOM_SEED", "1");
        environment.insert(cReportRestoreVariable, "1");
        environment.insert("TRESSLOOM_ANSWER_QUERIES", "1");
        if (GetParam().HoldEnd)
            environment.insert("TRESSLOOM_HOLD_END", "1");
        Program.setProcessEnvironment(environment);
        Program.setWorkingDirectory(Q(Root.Path()));
        Program.setStandardOutputFile(Q(fifo));
        Program.start(TL_TRESSLOOM_EXE, {cRestoreArgument});
        ASSERT_TRUE(Program.waitForStarted(testsupport::cEventWaitMs));
    }
    /// Reads what the program has written to its standard output so far.
    void ReadAnswers()
    {
        char buffer[65536];
        for (ssize_t got; (got = ::read(FAnswers, buffer, sizeof buffer)) > 0;)
            Output.append(buffer, std::size_t(got));
    }
    bool OutputHolds(std::string_view text, int seconds = testsupport::cEventWaitSeconds)
    {
        SpinUntil(
            [&] {
                ReadAnswers();
                return Output.find(text) != std::string::npos || Program.state() == QProcess::NotRunning;
            },
            seconds);
        return Output.find(text) != std::string::npos;
    }
    bool LogSays(std::string_view text)
    {
        SpinUntil([&] {
            ReadAnswers();
            return ProgramLog().find(text) != std::string::npos || Program.state() == QProcess::NotRunning;
        });
        return ProgramLog().find(text) != std::string::npos;
    }
    /// Asks "where <subject>"; the answer after the colon, empty when none came.
    std::string Where(const std::string& subject)
    {
        const std::string question = "where " + subject;
        const std::size_t from = Output.size();
        Program.write((question + "\n").c_str());
        std::string answer;
        SpinUntil(
            [&] {
                ReadAnswers();
                const std::size_t at = Output.find(question + ": ", from);
                const std::size_t end = at == std::string::npos ? at : Output.find('\n', at);
                if (end != std::string::npos)
                    answer = Output.substr(at + question.size() + 2, end - at - question.size() - 2);
                return !answer.empty() || Program.state() == QProcess::NotRunning;
            },
            10);
        return answer == "none" ? std::string() : answer;
    }
    /// Waits until the program shows the button, and clicks its middle as a user would (a check box
    /// at its box: the rest of its width beyond the caption takes no click).
    ::testing::AssertionResult ClickOn(const std::string& caption, bool checkBox = false)
    {
        int x = 0, y = 0, width = 0, height = 0;
        const bool shown = SpinUntil([&] {
            std::istringstream answer(Where(caption));
            return static_cast<bool>(answer >> x >> y >> width >> height);
        });
        if (!shown)
            return ::testing::AssertionFailure() << "no button \"" << caption << "\" shown\n" << Output;
        if (!X.Click(x + (checkBox ? std::min(8, width / 2) : width / 2), y + height / 2))
            return ::testing::AssertionFailure() << "the X server has no test extension to click with";
        return ::testing::AssertionSuccess();
    }
    /// Clicks the button, opening its panel first when the panel does not show it.
    ::testing::AssertionResult ClickInPanel(const std::string& panel, const std::string& button,
                                            bool checkBox = false)
    {
        for (int attempt = 0; attempt < 4 && Where(button).empty(); ++attempt) {
            if (auto header = ClickOn(panel); !header)
                return header;
            (void)SpinUntil([&] { return !Where(button).empty(); });
        }
        return ClickOn(button, checkBox);
    }
    /// The run's video as it is being written (a temporary beside the video's name); empty when none.
    [[nodiscard]] fs::path VideoBeingWritten() const
    {
        for (const auto& entry : fs::directory_iterator(Root.Path()))
            if (entry.path().filename().string().starts_with("Recorded simulation.avi.") &&
                entry.path().extension() == ".part")
                return entry.path();
        return {};
    }
    /// Sends a flood of questions the program does not know: their answers fill the pipe, and the
    /// program waits in its write until the test reads them.
    void AskMany()
    {
        std::string questions;
        for (int k = 0; k < cQuestionsPerFlood; ++k)
            questions += "?\n";
        Program.write(questions.c_str());
        Program.waitForBytesWritten(testsupport::cEventWaitMs);
    }

    std::string Windows() const
    {
        std::string titles;
        for (const TXReader::TTopLevel& window : X.TopLevels(Program.processId()))
            titles += "window \"" + window.Title + "\"\n";
        return titles;
    }
    std::string Files() const
    {
        std::string names;
        for (const auto& entry : fs::directory_iterator(Root.Path()))
            names += entry.path().filename().string() + "\n";
        return names;
    }

    TTempRoot Root;
    TXReader X;
    QProcess Host, Program;
    std::string Output;
    int FAnswers = -1;
};

TEST_P(TProgramEndTest, TheProgramEndsByItselfUnlessWorkNeverReturns)
{
    const TEndCase& c = GetParam();
    ASSERT_TRUE(X.Open()) << "no X server";
    WriteRestoreHistory();
    ASSERT_FALSE(HasFatalFailure());
    StartHost();
    ASSERT_FALSE(HasFatalFailure());
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(OutputHolds("first frame in X window ", 60)) << Output;
    ASSERT_TRUE(OutputHolds(std::string(cRestoreReportPrefix) + "completed", 180)) << Output;

    // A dynamic run recorded to a video, closed once the video holds a few frames.
    ASSERT_TRUE(ClickInPanel("Simulate", "Video", true));
    ASSERT_TRUE(ClickInPanel("Simulate", "Start dynamic simulation"));
    std::uintmax_t started = 0;
    ASSERT_TRUE(SpinUntil([&] {
        ReadAnswers();
        const fs::path part = VideoBeingWritten();
        std::error_code error;
        const std::uintmax_t size = part.empty() ? 0 : fs::file_size(part, error);
        if (started == 0 && size > 0)
            started = size;
        return started > 0 && size >= 4 * started;
    })) << "no video recorded\n" << Output << ProgramLog() << Windows() << Files();
    if (c.VideoNameTaken)
        fs::create_directory(Video());
    // The host holds every script from now on: the close gives it its time, polling.
    WriteFile(HoldFile(), "");
    if (c.CloseButton) {
        bool asked = false;
        for (const TXReader::TTopLevel& window : X.TopLevels(Program.processId()))
            if (window.Title == cWindowCaption)
                asked = X.AskToClose(window.Window);
        ASSERT_TRUE(asked) << "no main window to close";
        ASSERT_TRUE(ClickOn("Yes")); // after a run the close asks first
    } else {
        ::kill(pid_t(Program.processId()), SIGTERM);
    }
    ASSERT_TRUE(LogSays(cFilesWritten)) << ProgramLog();

    // The holds are the fault the test makes, not waits for an event: their length is the point.
    if (c.Answers != TAnswersRead::arAlways) {
        AskMany();
        std::this_thread::sleep_for(std::chrono::milliseconds(cHoldMs));
    }
    if (c.Answers == TAnswersRead::arTwice) {
        ReadAnswers();
        AskMany();
        std::this_thread::sleep_for(std::chrono::milliseconds(cHoldMs));
    }
    if (c.HoldEnd) {
        // The event loop has ended and the program's own end waits: held longer than the bound.
        ASSERT_TRUE(OutputHolds("end: held")) << Output << ProgramLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(cOutlastBoundMs));
        Program.write("\n");
        Program.waitForBytesWritten(testsupport::cEventWaitMs);
    }
    const bool ended = SpinUntil([&] {
        if (c.Answers != TAnswersRead::arNever)
            ReadAnswers();
        return Program.state() == QProcess::NotRunning;
    });
    fs::remove(HoldFile());
    const std::string errors = Program.readAllStandardError().toStdString();
    const std::string log = ProgramLog();
    ASSERT_TRUE(ended) << "the program did not end after its close\n" << errors << log;
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << "the program was killed";
    EXPECT_EQ(Program.exitCode(), 0) << errors;
    EXPECT_NE(ReadFile(Root.Path() / "tressloom.ini").find("Nb iterations"), std::string::npos);

    if (c.Answers == TAnswersRead::arNever) {
        EXPECT_NE(errors.find(cBoundLine), std::string::npos) << "not ended by the bound\n" << errors;
        return;
    }
    // Ended by its own end: the event loop returned, the video was finished and the log closed.
    EXPECT_EQ(errors.find(cBoundLine), std::string::npos) << errors;
    EXPECT_NE(log.find("Log session shutdown"), std::string::npos) << "the log was not closed\n" << log;
    if (c.VideoNameTaken) {
        const std::string message = "Cannot create AVI file";
        EXPECT_NE(errors.find("tressloom: " + message), std::string::npos) << errors;
        EXPECT_NE(log.find("Not shown (the program has quit): " + message), std::string::npos) << log;
        return;
    }
    EXPECT_TRUE(VideoBeingWritten().empty()) << "the video's temporary is left";
    const testsupport::TReadBack video = testsupport::ReadBack(Video().string());
    EXPECT_GE(video.Frames, 2) << "the video was not finished";
    EXPECT_GT(video.Width, 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, TProgramEndTest,
                         ::testing::Values(TEndCase{"SlowEndFinishesTheVideo", TAnswersRead::arTwice},
                                           TEndCase{"WorkThatNeverReturnsEndsAtTheBound",
                                                    TAnswersRead::arNever},
                                           TEndCase{"BoxAfterTheQuitGoesToTheLogAndStandardError",
                                                    TAnswersRead::arAlways, true, true},
                                           TEndCase{"OwnEndOutlastingTheBoundIsNotCut",
                                                    TAnswersRead::arAlways, false, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app::testing
