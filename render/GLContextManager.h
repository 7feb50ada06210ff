#pragma once
// The one process-wide manager of rendering contexts and context handles, and the service context:
// a context on its own thread that runs queued rendering tasks and is the sharing anchor of every
// context made after it. The service thread activates its context only while a task runs, so any
// other thread can activate it (to release names) between tasks.
#include "render/GLContext.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tl::render {

class TGLContextHandle;

/// A manual-reset event, initially not signalled.
class TFinishTaskEvent
{
public:
    void Set();
    void Reset();
    void Wait();
    /// True when signalled within the time.
    bool WaitFor(int milliseconds);
    [[nodiscard]] bool IsSet() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FSignalled = false;
};

using TTaskProcedure = std::function<void()>;
using TContextFactory = std::function<std::unique_ptr<TGLContext>()>;

struct TServiceContextTask
{
    TTaskProcedure Task;
    std::shared_ptr<TFinishTaskEvent> Event; // shared: the queueing thread may stop waiting for it
};

/// Makes `factory` the class that CreateContext builds (the last registered wins).
void RegisterContextClass(TContextFactory factory);

class TGLContextManager
{
public:
    TGLContextManager();
    ~TGLContextManager();
    TGLContextManager(const TGLContextManager&) = delete;
    TGLContextManager& operator=(const TGLContextManager&) = delete;

    /// A new context of the registered class, or null when none is registered.
    [[nodiscard]] std::unique_ptr<TGLContext> CreateContext() const;
    [[nodiscard]] int ContextCount() const;
    void AddContext(TGLContext& context);
    void RemoveContext(TGLContext& context);
    void ContextCreated();
    void ContextDestroyed();
    [[nodiscard]] int CreatedRCCount() const;
    void NotifyPreparationNeed();
    /// Called (most recently added first) when the last platform context is destroyed.
    void LastContextDestroyNotification(const void* object, std::function<void()> event);
    void RemoveNotification(const void* object);
    void DestroyAllHandles();

    void AddHandle(TGLContextHandle& handle);
    void RemoveHandle(TGLContextHandle& handle);
    /// A copy of the handle list, to walk without holding its lock.
    [[nodiscard]] std::vector<TGLContextHandle*> Handles() const;

    /// Marks the calling thread as the GUI thread, makes the service context on its own thread and
    /// waits until that thread has tried to create it.
    void StartServiceContext();
    /// Ends the service thread (which destroys the service context) and waits for it.
    void Terminate();
    [[nodiscard]] TGLContext* ServiceContext() const;
    /// Runs `task` with the service context current. From the GUI thread it is queued: without an
    /// event the call waits until the task ran, with one it returns at once and the event is set
    /// when the task has run; a service context that was never started is started first. From any
    /// other thread the task runs at once on the calling thread. False when the task was refused
    /// (logged: on the GUI thread after the service context was stopped, or without a context class).
    bool QueueServiceContextTask(std::shared_ptr<TFinishTaskEvent> event, TTaskProcedure task);
    /// How long the idle service thread waits before it checks its queue again (30 s by default).
    void SetServiceIdleWait(int milliseconds);
    /// The clock of the idle notice (milliseconds; ElapsedMilliseconds when empty).
    void SetServiceClock(std::function<double()> clock);

private:
    void RunTaskLoop();
    void InitServiceContext();
    /// Under the queue lock: takes the first task, or when none is left resets the starter, clears
    /// the queue and writes the idle notice once.
    bool TakeTask(TServiceContextTask& task);
    static void RunTask(TGLContext* context, TServiceContextTask& task);
    [[nodiscard]] double Now() const; ///< under FQueueLock

    mutable std::mutex FListLock;
    std::vector<TGLContext*> FList;
    int FCreatedRCCount = 0;
    std::vector<std::pair<const void*, std::function<void()>>> FNotifications;
    mutable std::mutex FHandlesLock;
    std::vector<TGLContextHandle*> FHandles;

    std::unique_ptr<TGLContext> FServiceContext;
    std::atomic<TGLContext*> FServiceContextView{nullptr};
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    TFinishTaskEvent FServiceStarter;
    std::mutex FQueueLock;
    std::vector<TServiceContextTask> FThreadTask;
    double FLastTaskStartTime = 0; ///< guarded by FQueueLock
    bool FReported = false;        ///< guarded by FQueueLock
    bool FQueueClosed = true;      ///< no thread takes tasks; guarded by FQueueLock
    std::atomic<int> FIdleWait{30000};
    std::function<double()> FClock; ///< guarded by FQueueLock
};

/// The process's manager, created on first use.
[[nodiscard]] TGLContextManager& GLContextManager();
/// The service context, or null.
[[nodiscard]] TGLContext* GetServiceContext();
/// Shorthand for GLContextManager().QueueServiceContextTask.
bool QueueServiceContextTask(std::shared_ptr<TFinishTaskEvent> event, TTaskProcedure task);
/// Whether the calling thread is the GUI thread: the process's main thread, or the thread that
/// started the service context.
[[nodiscard]] bool IsMainThread();

} // namespace tl::render
