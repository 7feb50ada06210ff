// Start-up and close of the real program under an X server (run under xvfb-run): from the process's
// start to the viewer's first drawn frame, and from SIGTERM to the process's end, beside an empty
// Qt window's start to its first paint in the same run. Each start uses a fresh program root, and a
// stand-in host answers the host-list request at once and takes the close's stop script.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

#include "foundation/SafeFiles.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

/// The empty window: prints one line at its first paint, then waits to be ended.
class TEmptyWindow final : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (FPainted)
            return;
        FPainted = true;
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
    }

private:
    bool FPainted = false;
};

int RunEmptyWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    TEmptyWindow window;
    window.resize(186, 985);
    window.show();
    return app.exec();
}

/// A program root of the start's own, with the stand-in's mark in its exchange folder; gone with it.
/// Throws, with the reason, when it cannot be made.
std::unique_ptr<tl::foundation::TPrivateFolder> FreshRoot()
{
    auto root = std::make_unique<tl::foundation::TPrivateFolder>("tl-windowbench");
    if (root->Path().empty())
        throw std::runtime_error("no program root: " + root->Fault());
    fs::create_directories(root->Path() / "Exchange");
    const fs::path mark = root->Path() / "Exchange" / "Daz Host.txt";
    std::ofstream written(mark);
    written.close();
    if (written.fail())
        throw std::runtime_error("the stand-in's mark " + mark.string() + " could not be written");
    return root;
}

/// How the process ended, or why it did not start.
std::string EndOf(const QProcess& process)
{
    if (process.error() == QProcess::FailedToStart)
        return "did not start: " + process.errorString().toStdString();
    if (process.exitStatus() == QProcess::CrashExit)
        return "crashed: " + process.errorString().toStdString();
    return "ended with exit status " + std::to_string(process.exitCode());
}

/// Waits (at most 30 s) for the line; the stand-in host answers a host-list request meanwhile. Empty
/// when the line came; otherwise why not.
std::string WaitForFirstFrame(QProcess& process, const fs::path& root)
{
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (TClock::now() < deadline) {
        std::error_code error;
        const fs::path request = root / "Exchange" / "JYX.dsa";
        if (!root.empty() && fs::exists(request, error)) {
            if (!fs::remove(request, error) && error)
                return "the host-list request " + request.string() +
                       " could not be taken: " + error.message();
            const fs::path answer = root / "Exchange" / "nom_objects.txt";
            std::ofstream reply(answer);
            reply << "NumFrames : 30\n";
            reply.close();
            if (reply.fail())
                return "the stand-in's answer " + answer.string() + " could not be written";
        }
        if (process.canReadLine() || process.waitForReadyRead(2)) {
            if (process.readLine().startsWith("first frame"))
                return {};
        }
        if (process.state() == QProcess::NotRunning)
            return "the window " + EndOf(process) + " before its first frame";
    }
    return "no first frame within 30 s";
}

/// The started window ends with this process, however this one ends (a Ctrl-C, a SIGTERM, a crash of
/// the benchmark): it gets SIGKILL as its parent's death signal; a parent gone before that sent
/// nothing, and the child goes at once.
void EndWithThisProcess(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
}

/// Waits (at most 30 s) for the process to end. The stand-in host takes the close's stop script as a
/// host's loop does: a host that marked the exchange folder gets its time for it, and a stop script
/// left lying would measure that wait rather than the program's own close.
void WaitForEnd(QProcess& process, const fs::path& root)
{
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (TClock::now() < deadline && !process.waitForFinished(2)) {
        std::error_code error;
        if (!root.empty())
            fs::remove(root / "Exchange" / "JYX.dsa", error);
    }
}

void BenchStart(benchmark::State& state, bool program)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X server: run under xvfb-run");
        return;
    }
    double closeSeconds = 0;
    for (auto _ : state) {
        std::unique_ptr<tl::foundation::TPrivateFolder> rootFolder;
        try {
            if (program)
                rootFolder = FreshRoot();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        const fs::path root = rootFolder ? rootFolder->Path() : fs::path();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("TL_LOG_DISPLAY", "0");
        environment.insert("TRESSLOOM_REPORT_FIRST_FRAME", "1");
        if (program) {
            environment.insert("TRESSLOOM_ROOT", QString::fromStdString(root.string()));
            process.setWorkingDirectory(QString::fromStdString(root.string()));
        }
        process.setProcessEnvironment(environment);
        EndWithThisProcess(process);
        const auto start = TClock::now();
        if (program)
            process.start(TL_TRESSLOOM_EXE, {});
        else
            process.start(QCoreApplication::applicationFilePath(), {"--empty-window"});
        if (const std::string fault = WaitForFirstFrame(process, root); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            process.kill();
            process.waitForFinished();
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
        const auto closeStart = TClock::now();
        ::kill(pid_t(process.processId()), SIGTERM);
        WaitForEnd(process, root);
        closeSeconds += std::chrono::duration<double>(TClock::now() - closeStart).count();
    }
    if (state.iterations() > 0)
        state.counters["close_ms"] = 1000 * closeSeconds / double(state.iterations());
}

void BenchProgramStart(benchmark::State& state)
{
    BenchStart(state, true);
}
void BenchEmptyWindowStart(benchmark::State& state)
{
    BenchStart(state, false);
}

BENCHMARK(BenchEmptyWindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BenchProgramStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--empty-window")
        return RunEmptyWindow(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
