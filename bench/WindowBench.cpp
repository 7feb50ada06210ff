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
std::unique_ptr<tl::foundation::TPrivateFolder> FreshRoot()
{
    auto root = std::make_unique<tl::foundation::TPrivateFolder>("tl-windowbench");
    if (root->Path().empty())
        throw std::runtime_error("no folder of its own could be made in the temporary folder");
    fs::create_directories(root->Path() / "Exchange");
    std::ofstream(root->Path() / "Exchange" / "Daz Host.txt");
    return root;
}

/// Waits (at most 30 s) for the line; the stand-in host answers a host-list request meanwhile.
bool WaitForFirstFrame(QProcess& process, const fs::path& root)
{
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (TClock::now() < deadline) {
        if (!root.empty() && fs::exists(root / "Exchange" / "JYX.dsa")) {
            fs::remove(root / "Exchange" / "JYX.dsa");
            std::ofstream(root / "Exchange" / "nom_objects.txt") << "NumFrames : 30\n";
        }
        if (process.canReadLine() || process.waitForReadyRead(2)) {
            if (process.readLine().startsWith("first frame"))
                return true;
        }
        if (process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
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
        const std::unique_ptr<tl::foundation::TPrivateFolder> rootFolder = program ? FreshRoot() : nullptr;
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
        const auto start = TClock::now();
        if (program)
            process.start(TL_TRESSLOOM_EXE, {});
        else
            process.start(QCoreApplication::applicationFilePath(), {"--empty-window"});
        if (!WaitForFirstFrame(process, root)) {
            state.SkipWithError("no first frame within 30 s");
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
