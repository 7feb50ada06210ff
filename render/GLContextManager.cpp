/*
 * Keeps the registry of rendering contexts and their handles, and runs a service context on a
 * thread of its own. The GUI thread puts work in a queue and signals an event; the service thread
 * takes one task at a time, activates its context around it, then signals the task's own event.
 * Calls from other threads skip the queue and run the task in place. Context list, handle list and
 * queue each have their own non-recursive lock, so foreign code is mostly called after the lock is
 * released. Starting opens the queue before the thread exists, and the ending thread closes it
 * before destroying the context.
 */
#include "render/GLContextManager.h"

#include "foundation/GLCrossPlatform.h"
#include "render/GLContextHandles.h"
#include "render/RenderLog.h"

#include <algorithm>
#include <chrono>

namespace tl::render {

namespace {
// The GUI thread: the one that initialised the rendering core's units (static initialisation runs on
// the process's main thread) until StartServiceContext names its own caller.
std::atomic<std::thread::id>& MainThreadId()
{
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
// Forces the first call of MainThreadId during static initialisation; otherwise the id would be
// that of whichever thread happened to ask first.
[[maybe_unused]] const bool cMainThreadNoted = (MainThreadId(), true);

// A function-local static exists from its first use, so a static initialiser in another unit can
// register a class whatever the initialisation order.
std::mutex& ClassLock()
{
    static std::mutex lock;
    return lock;
}
TContextFactory& RegisteredClass()
{
    static TContextFactory factory;
    return factory;
}
} // namespace

void TFinishTaskEvent::Set()
{
    {
        const std::lock_guard lock(FLock);
        FSignalled = true;
    }
    // Wakes every waiter, and the flag stays set until Reset, so a Wait that begins after Set
    // returns at once.
    FChanged.notify_all();
}

void TFinishTaskEvent::Reset()
{
    const std::lock_guard lock(FLock);
    FSignalled = false;
}

void TFinishTaskEvent::Wait()
{
    std::unique_lock lock(FLock);
    // The predicate covers both a Set that came before the wait and spurious wake-ups.
    FChanged.wait(lock, [this] { return FSignalled; });
}

bool TFinishTaskEvent::WaitFor(int milliseconds)
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FSignalled; });
}

bool TFinishTaskEvent::IsSet() const
{
    const std::lock_guard lock(FLock);
    return FSignalled;
}

void RegisterContextClass(TContextFactory factory)
{
    const std::lock_guard lock(ClassLock());
    RegisteredClass() = std::move(factory);
}

bool IsMainThread()
{
    return MainThreadId().load() == std::this_thread::get_id();
}

TGLContextManager& GLContextManager()
{
    static TGLContextManager manager;
    return manager;
}

TGLContext* GetServiceContext()
{
    return GLContextManager().ServiceContext();
}

bool QueueServiceContextTask(std::shared_ptr<TFinishTaskEvent> event, TTaskProcedure task)
{
    return GLContextManager().QueueServiceContextTask(std::move(event), std::move(task));
}

TGLContextManager::TGLContextManager() = default;

TGLContextManager::~TGLContextManager()
{
    // Joins the service thread first, because destroying a std::thread that is still joinable ends
    // the process.
    Terminate();
}

std::unique_ptr<TGLContext> TGLContextManager::CreateContext() const
{
    TContextFactory factory;
    {
        const std::lock_guard lock(ClassLock());
        factory = RegisteredClass();
    }
    // The factory is called on a copy, outside the lock, so it may itself register a class without
    // deadlocking.
    return factory ? factory() : nullptr;
}

int TGLContextManager::ContextCount() const
{
    const std::lock_guard lock(FListLock);
    return int(FList.size());
}

void TGLContextManager::AddContext(TGLContext& context)
{
    const std::lock_guard lock(FListLock);
    if (std::find(FList.begin(), FList.end(), &context) != FList.end())
        throw EGLContext("Invalid context registration");
    FList.push_back(&context);
}

void TGLContextManager::RemoveContext(TGLContext& context)
{
    const std::lock_guard lock(FListLock);
    const auto it = std::find(FList.begin(), FList.end(), &context);
    if (it == FList.end())
        throw EGLContext("Invalid context registration");
    FList.erase(it);
}

void TGLContextManager::ContextCreated()
{
    const std::lock_guard lock(FListLock);
    ++FCreatedRCCount;
}

void TGLContextManager::ContextDestroyed()
{
    std::vector<std::pair<const void*, std::function<void()>>> toCall;
    {
        const std::lock_guard lock(FListLock);
        --FCreatedRCCount;
        if (FCreatedRCCount == 0) {
            // Notifications fire once, when the count returns to 0: added as A, B, C they run as
            // C, B, A. The list is emptied first, so a later RemoveNotification for one of these
            // objects throws.
            toCall.assign(FNotifications.rbegin(), FNotifications.rend());
            FNotifications.clear();
        }
    }
    // Runs without FListLock, so a callback may call back into the manager's list methods.
    for (auto& [object, event] : toCall)
        if (event)
            event();
}

int TGLContextManager::CreatedRCCount() const
{
    const std::lock_guard lock(FListLock);
    return FCreatedRCCount;
}

void TGLContextManager::NotifyPreparationNeed()
{
    const std::lock_guard lock(FListLock);
    // FListLock is held across these calls, so SetPreparationNeed must not reach a manager method
    // that takes it.
    for (TGLContext* c : FList)
        c->SetPreparationNeed();
}

void TGLContextManager::LastContextDestroyNotification(const void* object, std::function<void()> event)
{
    const std::lock_guard lock(FListLock);
    FNotifications.emplace_back(object, std::move(event));
}

void TGLContextManager::RemoveNotification(const void* object)
{
    const std::lock_guard lock(FListLock);
    // Removes the earliest entry for the object; if it was added twice, the second stays.
    const auto it = std::find_if(FNotifications.begin(), FNotifications.end(),
                                 [object](const auto& n) { return n.first == object; });
    if (it == FNotifications.end())
        throw EGLContext("Invalid notification removal");
    FNotifications.erase(it);
}

void TGLContextManager::DestroyAllHandles()
{
    std::vector<TGLContext*> contexts;
    {
        const std::lock_guard lock(FListLock);
        contexts = FList;
    }
    // Walks a copy, newest context first, with the lock released; the pointers are not owned, so
    // the contexts must outlive the walk.
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it)
        if ((*it)->IsValid())
            (*it)->DestroyAllHandles();
}

void TGLContextManager::AddHandle(TGLContextHandle& handle)
{
    const std::lock_guard lock(FHandlesLock);
    FHandles.push_back(&handle);
}

void TGLContextManager::RemoveHandle(TGLContextHandle& handle)
{
    const std::lock_guard lock(FHandlesLock);
    // Unlike RemoveContext, an unknown handle is silently ignored.
    std::erase(FHandles, &handle);
}

std::vector<TGLContextHandle*> TGLContextManager::Handles() const
{
    const std::lock_guard lock(FHandlesLock);
    return FHandles;
}

TGLContext* TGLContextManager::ServiceContext() const
{
    // Reads the atomic view rather than FServiceContext, which the service thread resets when it
    // ends. The pointer is not owning.
    return FServiceContextView.load();
}

void TGLContextManager::SetServiceIdleWait(int milliseconds)
{
    FIdleWait.store(milliseconds);
}

void TGLContextManager::SetServiceClock(std::function<double()> clock)
{
    const std::lock_guard lock(FQueueLock);
    FClock = std::move(clock);
}

double TGLContextManager::Now() const
{
    return FClock ? FClock() : tl::foundation::ElapsedMilliseconds();
}

void TGLContextManager::StartServiceContext()
{
    if (FThread.joinable())
        return;
    // Must precede the queueing below: QueueServiceContextTask runs a task inline on any thread
    // but this one, which would create the context on the caller instead of the service thread.
    MainThreadId().store(std::this_thread::get_id());
    FServiceContext = CreateContext();
    if (!FServiceContext)
        return;
    FServiceContextView.store(FServiceContext.get());
    FTerminated.store(false);
    {
        const std::lock_guard lock(FQueueLock);
        FThreadTask.clear();
        FQueueClosed = false;
    }
    FServiceStarter.Reset();
    FThread = std::thread([this] { RunTaskLoop(); });
    // With no event given, this blocks until InitServiceContext has run, so it comes before any
    // task the caller queues afterwards.
    QueueServiceContextTask(nullptr, [this] { InitServiceContext(); });
}

void TGLContextManager::InitServiceContext()
{
    // Runs on the service thread as its first task, before the context exists.
    TGLContext& context = *FServiceContext;
    context.SetAcceleration(TGLContextAcceleration::chaHardware);
    try {
        // Only EPBuffer leads to the second attempt with a common context. Failures are logged,
        // not thrown, and the service thread keeps running.
        context.CreateMemoryContext(0, 1, 1, 1);
    } catch (const EPBuffer&) {
        RenderLogWarning("TServiceContextThread: can't initialize memory rendering context. Try initialize "
                         "common context.");
        try {
            context.CreateContext(0);
        } catch (const std::exception&) {
            RenderLogError("TServiceContextThread: can't initialize rendering context");
            return;
        }
    } catch (const std::exception&) {
        RenderLogError("TServiceContextThread: can't initialize rendering context");
        return;
    }
    RenderLogNotice("Service context successfuly initialized");
}

void TGLContextManager::RunTask(TGLContext* context, TServiceContextTask& task)
{
    bool activated = false;
    try {
        // With a null or not yet valid context the task still runs, with nothing activated; the
        // initialising task depends on this.
        if (context && context->IsValid()) {
            context->Activate();
            activated = true;
        }
        task.Task();
    } catch (const std::exception&) {
        RenderLogError("Service thread task raised exception");
    }
    // A separate try, so the context is released even after the task threw.
    try {
        if (activated)
            context->Deactivate();
    } catch (const std::exception&) {
        RenderLogError("Service thread task raised exception");
    }
    // Signalled last, after deactivation, so a woken waiter can activate the context itself. A
    // task that threw signals too.
    if (task.Event)
        task.Event->Set();
}

bool TGLContextManager::TakeTask(TServiceContextTask& task)
{
    const std::lock_guard lock(FQueueLock);
    for (TServiceContextTask& entry : FThreadTask) {
        if (entry.Task) {
            task = std::move(entry);
            // Taken entries are blanked in place and skipped by later scans; the vector is cleared
            // once no runnable entry remains.
            entry = {};
            return true;
        }
    }
    // Resetting under the same lock as the scan loses no wake-up from queueing: a task pushed
    // earlier is found above, and one pushed later calls Set after this reset.
    FServiceStarter.Reset();
    FThreadTask.clear();
    // The time counts from the last queueing. With a task queued at 1000 ms, a check at 31000
    // stays quiet and one at 31001 logs; FReported then mutes it until another task is queued.
    if (Now() - FLastTaskStartTime > 30000 && !FReported) {
        FReported = true;
        RenderLogInfo("Service context queue task depleted");
    }
    return false;
}

void TGLContextManager::RunTaskLoop()
{
    RenderLogNotice("Service thread started");
    while (!FTerminated.load()) {
        TServiceContextTask task;
        if (TakeTask(task)) {
            RunTask(FServiceContext.get(), task);
            continue; // look for the next task at once
        }
        // The result does not matter, since the loop checks the flag and the queue again either
        // way; a timeout also gives the idle notice its chance.
        FServiceStarter.WaitFor(FIdleWait.load());
    }
    // The thread owns the service context's platform side: it goes here, before the thread ends.
    // Queued tasks that never ran still release their waiters.
    {
        const std::lock_guard lock(FQueueLock);
        for (TServiceContextTask& entry : FThreadTask)
            if (entry.Task && entry.Event)
                entry.Event->Set();
        FThreadTask.clear();
        // Closed under the lock that released the waiters, so a later caller is refused instead of
        // waiting for a thread that has gone.
        FQueueClosed = true;
    }
    // Cleared before destruction, so new callers of ServiceContext get null rather than a context
    // being torn down.
    FServiceContextView.store(nullptr);
    try {
        if (FServiceContext && FServiceContext->IsValid())
            FServiceContext->DestroyContext();
    } catch (const std::exception&) {
        RenderLogError("Service thread task raised exception");
    }
    FServiceContext.reset();
    RenderLogNotice("Service thread finished");
}

bool TGLContextManager::QueueServiceContextTask(std::shared_ptr<TFinishTaskEvent> event, TTaskProcedure task)
{
    if (!task)
        return false;
    // Covers the service thread too: a task that queues another runs it nested, where waiting on
    // its own queue would deadlock. No context is activated here, and a task that throws is logged
    // but still returns true.
    if (!IsMainThread()) {
        try {
            task();
        } catch (const std::exception&) {
            RenderLogError("Service thread task raised exception");
        }
        if (event)
            event->Set();
        return true;
    }
    // On the GUI thread a task goes through the service context, never inline: the context is started
    // here when nobody has started it yet; after a shut-down (or without a context class) the task is
    // refused.
    if (!FThread.joinable() && !FTerminated.load())
        StartServiceContext();
    const bool waitHere = !event;
    if (waitHere)
        event = std::make_shared<TFinishTaskEvent>();
    {
        const std::lock_guard lock(FQueueLock);
        if (FQueueClosed || FTerminated.load()) {
            RenderLogError("Service context task refused: the service context is not running");
            return false; // nothing runs and nobody waits
        }
        // The queue shares ownership of the event. It is not reset here, so a caller reusing one
        // must Reset it first.
        FThreadTask.push_back({std::move(task), event});
        FLastTaskStartTime = Now();
        FReported = false;
    }
    FServiceStarter.Set();
    if (waitHere)
        event->Wait();
    return true;
}

void TGLContextManager::Terminate()
{
    // Set even if no thread was started, which stops QueueServiceContextTask from starting one; an
    // explicit StartServiceContext clears it. The task in progress finishes, the remaining ones do
    // not run. Must not be called from the service thread, which cannot join itself.
    FTerminated.store(true);
    if (FThread.joinable()) {
        FServiceStarter.Set();
        FThread.join();
        RenderLogDebug("Service thread destroyed");
    }
}

} // namespace tl::render
