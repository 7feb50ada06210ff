#pragma once
// TAheadWorker: one thread kept for the steps a static run takes ahead while the viewer draws. It
// waits between host frames, so a host frame pays a wake-up, not a thread's creation and first
// scheduling.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tl::app {

class TAheadWorker
{
public:
    TAheadWorker() = default;
    ~TAheadWorker();
    TAheadWorker(const TAheadWorker&) = delete;
    TAheadWorker& operator=(const TAheadWorker&) = delete;

    /// Runs work on the thread (made at the first call); false, and nothing started, when no thread
    /// could be made. work must not throw. One work at a time: Wait before the next Start.
    [[nodiscard]] bool Start(std::function<void()> work);
    /// Returns once the work started last has finished (at once when none is going).
    void Wait();

private:
    void Loop();

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::function<void()> FWork;
    bool FBusy = false;
    bool FQuit = false;
    std::thread FThread;
};

} // namespace tl::app
