// Deliberate races for the program's ThreadSanitizer stage: the stage runs this with its own options
// and suppressions and requires each race to be reported, so a suppression that hides our own code
// whenever Qt's event loop or the GL driver is on the stack fails the stage.
//   tl_tsan_canary timer: a QTimer's handler and a std::thread write one variable with no ordering.
//   tl_tsan_canary freed: a QTimer's handler frees a block that a std::thread writes afterwards.
//   tl_tsan_canary deleted: Qt's event loop deletes an object of ours (deleteLater) that a std::thread
//   writes afterwards.
//   tl_tsan_canary upload data|subdata|texture: a std::thread writes an array that a QTimer's handler
//   then hands to the GL driver on a context of ours (glBufferData, glBufferSubData or glTexImage2D,
//   as the display meshes and pictures are uploaded): the driver's copy of it is the racing read.
//   tl_tsan_canary condition heap|stack|static: a std::thread notifies a std::condition_variable that
//   is then destroyed with no ordering: by a QTimer's handler (heap), as the function that ran the
//   event loop returns (stack), or by the destructor of a static object at exit (static).
//   tl_tsan_canary mutex: a std::thread locks a std::mutex that a QTimer's handler then deletes.
// The hand-over flags are relaxed atomics: the sanitizer sees no ordering in them, so each shape is
// reported on every run, whatever the machine's timing.
#include <QApplication>
#include <QTimer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/OpenGLAdapter.h"
#include "render/platform/EglContext.h"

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

// The condition variable the worker notifies, set before the worker starts.
std::condition_variable* GCondition = nullptr;
[[gnu::noinline]] void NotifyFromWorker() { GCondition->notify_one(); }
[[gnu::noinline]] void DestroyConditionFromTimer(std::unique_ptr<std::condition_variable>& condition)
{
    condition.reset();
}

// Destroyed at exit, after main has returned and with the worker never joined.
struct TConditionAtExit {
    [[gnu::noinline]] ~TConditionAtExit() {}
    std::condition_variable FWake;
};
TConditionAtExit GConditionAtExit;

// The worker reads only the plain pointer, set before it starts, so the race is on the mutex itself.
std::unique_ptr<std::mutex> GMutex;
std::mutex* GLockedMutex = nullptr;
[[gnu::noinline]] void LockFromWorker() { std::lock_guard<std::mutex> lock(*GLockedMutex); }
[[gnu::noinline]] void DestroyMutexFromTimer() { GMutex.reset(); }

// A 16 by 16 RGBA picture's bytes, or a vertex array of as many floats.
std::array<float, 256> GArray{};
[[gnu::noinline]] void WriteArrayFromWorker()
{
    for (float& value : GArray)
        value = 1.0f;
}
// The driver reads the whole array inside the call, on the GUI thread. The driver is not instrumented:
// a report names our frames by the calls they made, so the call into the driver is made one level down.
[[gnu::noinline]] void UploadTexture()
{
    tl::render::TGLExtensionsAndEntryPoints& gl = tl::render::CurrentGL();
    GLuint name = 0;
    gl.GenTextures(1, &name);
    gl.BindTexture(GL_TEXTURE_2D, name);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, GArray.data());
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.DeleteTextures(1, &name);
}
[[gnu::noinline]] void UploadFromTimer(const std::string& call)
{
    if (call == "texture") {
        UploadTexture();
        return;
    }
    tl::render::TGLVBOArrayBufferHandle buffer;
    buffer.AllocateHandle();
    buffer.Bind();
    if (call == "data") {
        buffer.BufferData(GArray.data(), sizeof(GArray), GL_STREAM_DRAW);
    } else {
        buffer.BufferData(nullptr, sizeof(GArray), GL_STREAM_DRAW);
        buffer.BufferSubData(0, sizeof(GArray), GArray.data());
    }
    buffer.UnBind();
    buffer.DestroyHandle();
}

/// Runs the event loop until the worker has written.
void RunEventLoopUntilTheWorkerWrote(QApplication& app)
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (GWorkerWrote.load(std::memory_order_relaxed))
            app.quit();
    });
    timer.start(1);
    app.exec();
}

/// Runs the event loop until the worker has written, then joins it.
int RunUntilTheWorkerWrote(QApplication& app, std::thread& worker)
{
    RunEventLoopUntilTheWorkerWrote(app);
    worker.join();
    return 0;
}

/// Runs `write` on a worker, then `handle` in a Qt timer's handler once the worker has written (the
/// sanitizer sees no order between the two: the flag is relaxed), and joins the worker.
void RunWorkerThenTimer(QApplication& app, void (*write)(), const std::function<void()>& handle)
{
    std::thread worker([write] {
        write();
        GWorkerWrote.store(true, std::memory_order_relaxed);
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (!GWorkerWrote.load(std::memory_order_relaxed))
            return;
        handle();
        app.quit();
    });
    timer.start(1);
    app.exec();
    worker.join();
}

int RunTimerShape(QApplication& app)
{
    RunWorkerThenTimer(app, WriteFromWorker, WriteFromTimer);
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

/// Starts a worker that notifies `condition` once and says so.
std::thread StartNotifier(std::condition_variable& condition)
{
    GCondition = &condition;
    return std::thread([] {
        NotifyFromWorker();
        GWorkerWrote.store(true, std::memory_order_relaxed);
    });
}

/// The condition variable lives in this frame and is destroyed as it returns, the worker not joined.
[[gnu::noinline]] std::thread RunWithConditionOnStack(QApplication& app)
{
    std::condition_variable wake;
    std::thread worker = StartNotifier(wake);
    RunEventLoopUntilTheWorkerWrote(app);
    return worker;
}

int RunConditionShape(QApplication& app, const std::string& place)
{
    if (place == "heap") {
        auto condition = std::make_unique<std::condition_variable>();
        GCondition = condition.get();
        RunWorkerThenTimer(app, NotifyFromWorker, [&condition] { DestroyConditionFromTimer(condition); });
    } else if (place == "stack") {
        RunWithConditionOnStack(app).join();
    } else {
        // Never joined: a join would order the notify before the destruction at exit.
        StartNotifier(GConditionAtExit.FWake).detach();
        RunEventLoopUntilTheWorkerWrote(app);
    }
    return 0;
}

int RunMutexShape(QApplication& app)
{
    GMutex = std::make_unique<std::mutex>();
    GLockedMutex = GMutex.get();
    RunWorkerThenTimer(app, LockFromWorker, DestroyMutexFromTimer);
    return 0;
}

int RunUploadShape(QApplication& app, const std::string& call)
{
    // The program's own start of its rendering: headless EGL, the service context, and a pbuffer
    // context current on the GUI thread.
    setenv("TL_EGL_PLATFORM", "surfaceless", 1);
    tl::render::platform::StartRenderingCore();
    std::unique_ptr<tl::render::TGLContext> context = tl::render::GLContextManager().CreateContext();
    context->SetAlphaBits(8);
    context->CreateMemoryContext(0, 16, 16, 1);
    context->Activate();
    RunWorkerThenTimer(app, WriteArrayFromWorker, [&call] { UploadFromTimer(call); });
    context->Deactivate();
    context.reset();
    tl::render::platform::StopRenderingCore();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string shape = argc >= 2 ? argv[1] : "";
    const std::string variant = argc == 3 ? argv[2] : "";
    const bool upload =
        shape == "upload" && (variant == "data" || variant == "subdata" || variant == "texture");
    const bool condition =
        shape == "condition" && (variant == "heap" || variant == "stack" || variant == "static");
    const bool single = argc == 2
        && (shape == "timer" || shape == "freed" || shape == "deleted" || shape == "mutex");
    if (!upload && !condition && !single) {
        std::fprintf(stderr, "usage: %s timer|freed|deleted|mutex|upload data|subdata|texture\n"
                             "       %s condition heap|stack|static\n", argv[0], argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    if (upload)
        return RunUploadShape(app, variant);
    if (condition)
        return RunConditionShape(app, variant);
    if (shape == "mutex")
        return RunMutexShape(app);
    if (shape == "timer")
        return RunTimerShape(app);
    return shape == "freed" ? RunFreedShape(app) : RunDeletedShape(app);
}
