/*
 * Start hands over one piece of work under FMutex and wakes Loop, which runs it unlocked and then
 * clears FBusy, the flag Wait sleeps on.
 */
#include "app/run/AheadWorker.h"

#include <system_error>
#include <utility>

namespace tl::app {

TAheadWorker::~TAheadWorker()
{
    if (!FThread.joinable())
        return;
    {
        const std::lock_guard lock(FMutex);
        FQuit = true;
    }
    FWake.notify_one();
    FThread.join();
}

bool TAheadWorker::Start(std::function<void()> work)
{
    if (!FThread.joinable()) {
        try {
            FThread = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    {
        const std::lock_guard lock(FMutex);
        FWork = std::move(work);
        FBusy = true;
    }
    FWake.notify_one();
    return true;
}

void TAheadWorker::Wait()
{
    std::unique_lock lock(FMutex);
    FDone.wait(lock, [this] { return !FBusy; });
}

void TAheadWorker::Loop()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FBusy || FQuit; });
        // FQuit ends the loop only when no work is pending, so work already started is finished
        // before the destructor's join returns.
        if (!FBusy)
            return;
        std::function<void()> work = std::move(FWork);
        lock.unlock();
        work();
        // The work's captures are destroyed before FBusy falls, so none outlives Wait.
        work = nullptr;
        lock.lock();
        FBusy = false;
        FDone.notify_one();
    }
}

} // namespace tl::app
