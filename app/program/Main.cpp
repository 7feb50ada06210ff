// tressloom: the program. Makes the application and the program as its users start it, runs the event
// loop and the orderly close.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <xmmintrin.h>

#include "app/program/Program.h"
#include "app/program/ScreenQueries.h"
#include "app/window/Application.h"
#include "app/window/MainForm.h"
#include "app/window/MainWindow.h"
#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/LogSession.h"
#include "foundation/SafeFiles.h"
#include "platform/gui/QtGuiServices.h"
#include "scene/view/SceneBuffer.h"
#include "simulation/gpu/GpuSolver.h"
#include "simulation/TetraMesher.h"

namespace {

using namespace tl::app;

std::optional<std::string> Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

class TProgramServices final : public TWindowServices
{
public:
    TProgramServices()
    {
        FRoot = ChooseProgramRoot(QCoreApplication::applicationDirPath().toStdString(), Env("TRESSLOOM_ROOT"),
                                  Env("XDG_DATA_HOME"), Env("HOME"));
    }
    [[nodiscard]] std::filesystem::path ProgramRoot() override { return FRoot.Root; }
    [[nodiscard]] const std::string& RootMessage() const { return FRoot.Message; }
    [[nodiscard]] const std::string& RootFault() const { return FRoot.Fault; }
    [[nodiscard]] TScreenArea Screen() override
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        return {screen->geometry().width(), screen->geometry().height(),
                screen->availableGeometry().height()};
    }
    [[nodiscard]] std::vector<std::string> Arguments() override
    {
        std::vector<std::string> arguments;
        const QStringList all = QCoreApplication::arguments(); // Qt has taken its own options
        for (qsizetype i = 1; i < all.size(); ++i)
            arguments.push_back(all[i].toStdString());
        return arguments;
    }
    [[nodiscard]] std::vector<tl::simulation::TComputeDevice> InitGpuSolver() override
    {
        // The runs' own solver, so that the device chosen in the list is the one they run on.
        tl::simulation::TGpuSolver& solver = tl::simulation::GpuSolver();
        (void)solver.InitGpuSolver();
        return solver.ListDevices();
    }
    [[nodiscard]] std::uint32_t RandomSeed() override
    {
        // TRESSLOOM_RANDOM_SEED repeats a session's random choices (the imports' colours): what a
        // test that reads the screen from outside the program needs.
        if (const std::optional<std::string> seed = Env("TRESSLOOM_RANDOM_SEED"))
            if (const auto value = tl::foundation::TryParseInteger(*seed);
                value && *value >= 0 && *value <= 0xFFFFFFFF)
                return std::uint32_t(*value);
        return TWindowServices::RandomSeed();
    }
    bool SelectComputeDevice(std::int32_t index) override
    {
        return tl::simulation::GpuSolver().SelectComputeDevice(index);
    }

private:
    TProgramRootChoice FRoot;
};

/// With TRESSLOOM_REPORT_START set, one line on standard output at each step of the start (for a
/// test that signals the program at that step).
void ReportStart(const char* step)
{
    if (!qEnvironmentVariableIsSet("TRESSLOOM_REPORT_START"))
        return;
    std::printf("start: %s\n", step);
    std::fflush(stdout);
}

/// The net under the close's end, for work that never returns: once the close has written the
/// session's files, the program ends with status 0 should the close not move on for this long. Each
/// step of the close counts it anew (each poll of the host's time, the close's end), so the host's
/// bounded time is never cut; once the event loop has ended, the program's own end (the video
/// finished, the window and the log closed) is never cut either.
constexpr std::chrono::seconds cEndBound{30};

class TEndBound
{
public:
    TEndBound() = default;
    ~TEndBound() { Stop(); }
    TEndBound(const TEndBound&) = delete;
    TEndBound& operator=(const TEndBound&) = delete;

    /// The close moved on: the bound counts from now.
    void Renew()
    {
        const std::lock_guard lock(FLock);
        if (FStopped)
            return;
        FDeadline = std::chrono::steady_clock::now() + cEndBound;
        if (!FWatcher.joinable())
            FWatcher = std::thread([this] { Watch(); });
        FChanged.notify_all();
    }
    /// The event loop has ended: the program's own end runs to its end.
    void Stop()
    {
        {
            const std::lock_guard lock(FLock);
            FStopped = true;
        }
        FChanged.notify_all();
        if (FWatcher.joinable())
            FWatcher.join();
    }

private:
    void Watch()
    {
        pthread_setname_np(pthread_self(), "tl-endbound");
        std::unique_lock lock(FLock);
        while (!FStopped) {
            if (std::chrono::steady_clock::now() >= FDeadline) {
                std::fprintf(stderr,
                             "tressloom: held %lld s without a step of the close after the close wrote its files "
                             "(work that never returns): ended\n",
                             static_cast<long long>(cEndBound.count()));
                std::_Exit(0);
            }
            FChanged.wait_until(lock, FDeadline);
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::chrono::steady_clock::time_point FDeadline;
    bool FStopped = false;
    std::thread FWatcher;
};

/// With TRESSLOOM_HOLD_END set, the program's own end waits once the event loop has ended: it says
/// "end: held" on standard output and waits for a line on standard input (or its end), at most
/// cHoldEndLimit. A test makes the end outlast the close's bound with it.
constexpr std::chrono::seconds cHoldEndLimit{300};

void HoldEndWhenAsked()
{
    if (!qEnvironmentVariableIsSet("TRESSLOOM_HOLD_END"))
        return;
    std::printf("end: held\n");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + cHoldEndLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::fprintf(stderr, "tressloom: no line on standard input to end the hold: the end goes on\n");
            return;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, int(left.count())) <= 0)
            continue; // a signal, or the time is up (told above)
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) || byte == '\n')
            return;
    }
}

/// Shows the window and runs the event loop until the program closes; its exit status.
int ShowAndRun(TApplication& app, TProgram& program, const TProgramServices& services)
{
    TMainForm& form = program.Form();
    // The event loop ends at the quit the close gives once its files are written, never because no
    // window of the program happens to be shown.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (!services.RootMessage().empty())
        QTimer::singleShot(0, &program.Window(), [&] { form.ShowMessage(services.RootMessage()); });
    program.Show();
    // For a driver outside the program (a test clicking through the X server): where things are.
    std::unique_ptr<TScreenQueries> queries;
    if (qEnvironmentVariableIsSet("TRESSLOOM_ANSWER_QUERIES"))
        queries = std::make_unique<TScreenQueries>([&]() -> QWidget& { return program.Window().ViewerWidget(); });
    // For the start-up benchmark: one line on standard output once the viewer has drawn a frame.
    QTimer frameWatch;
    if (qEnvironmentVariableIsSet("TRESSLOOM_REPORT_FIRST_FRAME")) {
        QObject::connect(&frameWatch, &QTimer::timeout, [&] {
            if (form.Viewer().Buffer() && form.Viewer().Buffer()->FrameCount() > 0) {
                frameWatch.stop();
                // The viewer's X window, for a reader outside the program.
                std::printf("first frame in X window %llu\n",
                            static_cast<unsigned long long>(program.Window().ViewerWidget().winId()));
                std::fflush(stdout);
            }
        });
        frameWatch.start(1);
    }
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // First of all, before any thread exists: SIGINT, SIGTERM and SIGHUP ask for the orderly close from
    // now on, whenever and however often they come, whatever the libraries loaded later install.
    TApplication::InstallTerminationHandlers();
    ReportStart("signals caught");
    // Floating-point exceptions stay masked for the whole process (overflow gives infinities, invalid
    // operations NaNs) and denormals are kept: the SSE default, checked once.
    TL_ASSERT((_mm_getcsr() & 0xFFC0u) == 0x1F80u, "floating-point control state");
    TApplication app(argc, argv);
    // A signal before the window is made ends the start here: nothing is made, nothing is written.
    if (TApplication::TerminationRequested())
        return 0;
    tl::platform::TQtGuiServices gui;
    tl::foundation::SetGuiServices(&gui);

    // What a scratch folder's removal could not take goes in the log, as each file a clean-up keeps
    // does: the mesher's folders during the session, a home-less session's own at its end.
    tl::foundation::SetKeptFolderTeller(
        [](std::string_view text) { tl::foundation::DefaultLogSession().LogWarning(text); });
    TProgramServices services;
    // No folder to keep the program's files in: nothing is made, and the user learns why.
    if (!services.RootFault().empty()) {
        std::fprintf(stderr, "tressloom: %s\n", services.RootFault().c_str());
        tl::foundation::SetGuiServices(nullptr);
        return 1;
    }
    // Where the files go is a start-up fact: on standard error too, for a start without a desktop to
    // read the box (which the log keeps as well). Without a home, it says that nothing is kept.
    if (!services.RootMessage().empty())
        std::fprintf(stderr, "tressloom: %s\n", services.RootMessage().c_str());
    // The log taken now: a second program started from the same folder keeps a log of its own, and
    // the session says which on standard error (OwnLogNote), here beside the start's other facts.
    (void)tl::foundation::DefaultLogSession();
    // The mesher's folders a killed program left (tens of MB each) go now, not at the next meshing, and
    // so does a killed home-less session's folder, whether or not this start has a home.
    tl::foundation::RemoveLeftPrivateFolders({tl::simulation::cTetraFolderStem, tl::app::cSessionFolderStem});
    int status = 0;
    {
        TEndBound bound;
        TProgram program(services);
        program.Form().FOnFilesWritten = [&](TMainForm&) {
            program.Quit();
            bound.Renew();
        };
        program.Form().FOnCloseMovesOn = [&](TMainForm&) { bound.Renew(); };
        program.CatchTerminationSignals(app);
        ReportStart("window made");
        // A signal while the window was made closes it before it is shown: the program's end writes
        // the close's files.
        if (!TApplication::TerminationRequested())
            status = ShowAndRun(app, program, services);
        // Nothing runs beneath the close any more: what is left is the program's own end.
        bound.Stop();
        HoldEndWhenAsked();
    }
    tl::foundation::SetGuiServices(nullptr);
    return status;
}
