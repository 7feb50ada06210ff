// Deliberate races for the program's ThreadSanitizer stage: the stage runs this with its own options
// and suppressions and requires each race to be reported, so a suppression that hides our own code
// whenever Qt's event loop is on the stack fails the stage.
//   tl_tsan_canary timer: a QTimer's handler and a std::thread write one variable with no ordering.
//   tl_tsan_canary freed: a QTimer's handler frees a block that a std::thread writes afterwards.
//   tl_tsan_canary deleted: Qt's event loop deletes an object of ours (deleteLater) that a std::thread
//   writes afterwards.
// The hand-over flags are relaxed atomics: the sanitizer sees no ordering in them, so each shape is
// reported on every run, whatever the machine's timing.
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

int GShared = 0;
std::atomic<bool> GWorkerWrote{false};
std::atomic<bool> GHandlerFreed{false};
std::atomic<int*> GBlock{nullptr};

// Called from the event loop's timer, as the window's own handlers are.
[[gnu::noinline]] void WriteFromTimer() { GShared = 2; }
[[gnu::noinline]] void FreeFromTimer()
{
    delete[] GBlock.load(std::memory_order_relaxed);
    GHandlerFreed.store(true, std::memory_order_relaxed);
}
[[gnu::noinline]] void WriteFromWorker() { GShared = 1; }
[[gnu::noinline]] void WriteFreedFromWorker(int* block) { block[0] = 3; }

class TDeletedLater : public QObject
{
public:
    ~TDeletedLater() override { GHandlerFreed.store(true, std::memory_order_relaxed); }
    int FValue = 0;
};
[[gnu::noinline]] void WriteDeletedFromWorker(TDeletedLater* object) { object->FValue = 4; }

/// Runs the event loop until the worker has written, then joins it.
int RunUntilTheWorkerWrote(QApplication& app, std::thread& worker)
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (GWorkerWrote.load(std::memory_order_relaxed))
            app.quit();
    });
    timer.start(1);
    app.exec();
    worker.join();
    return 0;
}

int RunTimerShape(QApplication& app)
{
    std::thread worker([] {
        WriteFromWorker();
        GWorkerWrote.store(true, std::memory_order_relaxed);
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (!GWorkerWrote.load(std::memory_order_relaxed))
            return;
        WriteFromTimer();
        app.quit();
    });
    timer.start(1);
    app.exec();
    worker.join();
    std::printf("%d\n", GShared);  // read, so that neither write is left out as dead
    return 0;
}

int RunFreedShape(QApplication& app)
{
    GBlock.store(new int[16](), std::memory_order_relaxed);
    std::thread worker([] {
        int* block = GBlock.load(std::memory_order_relaxed);
        while (!GHandlerFreed.load(std::memory_order_relaxed))
            std::this_thread::yield();
        WriteFreedFromWorker(block);
        GWorkerWrote.store(true, std::memory_order_relaxed);
    });
    QTimer::singleShot(1, &app, [] { FreeFromTimer(); });
    return RunUntilTheWorkerWrote(app, worker);
}

int RunDeletedShape(QApplication& app)
{
    auto* object = new TDeletedLater;
    std::thread worker([object] {
        while (!GHandlerFreed.load(std::memory_order_relaxed))
            std::this_thread::yield();
        WriteDeletedFromWorker(object);
        GWorkerWrote.store(true, std::memory_order_relaxed);
    });
    object->deleteLater();
    return RunUntilTheWorkerWrote(app, worker);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string shape = argc == 2 ? argv[1] : "";
    if (shape != "timer" && shape != "freed" && shape != "deleted") {
        std::fprintf(stderr, "usage: %s timer|freed|deleted\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    if (shape == "timer")
        return RunTimerShape(app);
    return shape == "freed" ? RunFreedShape(app) : RunDeletedShape(app);
}
