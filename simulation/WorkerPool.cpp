#include "simulation/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "foundation/Assert.h"

namespace tl::simulation {
namespace {

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/// Polls until `done` answers true or spinMicroseconds have passed; the clock is read once per 64 polls.
template <class F> bool Poll(std::int32_t spinMicroseconds, F&& done)
{
    if (spinMicroseconds <= 0)
        return done();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
    }
}

/// Waits until `value` differs from `old` and returns the new value: polls first, then sleeps.
std::uint32_t AwaitChange(const std::atomic<std::uint32_t>& value, std::uint32_t old, std::int32_t spinMicroseconds)
{
    std::uint32_t now = old;
    if (Poll(spinMicroseconds, [&] { return (now = value.load(std::memory_order_acquire)) != old; }))
        return now;
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != old)
            return now;
    }
}

} // namespace

std::int32_t ActiveWorkerCount(std::int32_t count, std::int32_t workerCount)
{
    TL_ASSERT(count >= 0 && workerCount >= 1, "worker count of a pass");
    return std::clamp(count / cMinElementsPerWorker, 1, workerCount);
}

TWorkRange WorkRange(std::int32_t count, std::int32_t activeCount, std::int32_t workerIndex)
{
    TL_ASSERT(count >= 0 && activeCount >= 1 && workerIndex >= 0 && workerIndex < activeCount, "work range");
    // 64 bits: count + activeCount and k·chunk may pass 2^31 for counts near the limit.
    const std::int64_t n = count;
    const std::int64_t chunk = (n + activeCount) / activeCount;
    const std::int64_t first = std::min(workerIndex * chunk, n);
    const std::int64_t end = workerIndex == activeCount - 1 ? n : std::min((workerIndex + 1) * chunk, n);
    return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(end - 1)};
}

std::string WorkerThreadName(std::string_view poolName, std::int32_t workerIndex)
{
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, workerIndex);
    TL_ASSERT(ec == std::errc() && workerIndex >= 0, "worker index");
    std::string suffix = "-";
    if (end - digits < 2)
        suffix += '0';
    suffix.append(digits, end);
    const std::string prefix = "tl-";
    const std::size_t room =
        cMaxThreadNameLength - std::min(cMaxThreadNameLength, prefix.size() + suffix.size());
    return prefix + std::string(poolName.substr(0, room)) + suffix;
}

// ---- TWorkerPool ----

TWorkerPool::TWorkerPool(std::string name, std::int32_t workerCount, std::int32_t spinMicroseconds)
    : FName(std::move(name)), FWorkerCount(std::max(workerCount, 1)),
      FSpinMicroseconds(std::max(spinMicroseconds, 0)),
      FSlots(std::make_unique<TWorkerSlot[]>(static_cast<std::size_t>(FWorkerCount)))
{
    FThreads.reserve(static_cast<std::size_t>(FWorkerCount - 1));
    try {
        for (std::int32_t k = 1; k < FWorkerCount; ++k) {
            FThreads.emplace_back([this, k] { Execute(k); });
            // The name only helps debuggers and profilers; a refusal changes nothing.
            pthread_setname_np(FThreads.back().native_handle(), WorkerThreadName(FName, k).c_str());
        }
    } catch (...) {
        // The destructor does not run for a half-built pool: stop the threads already started.
        FStopping.store(true, std::memory_order_relaxed);
        FGeneration.fetch_add(1, std::memory_order_release);
        FGeneration.notify_all();
        for (std::thread& thread : FThreads)
            thread.join();
        throw;
    }
}

TWorkerPool::~TWorkerPool()
{
    // The stop request is published by the same generation bump that wakes the threads, so a thread
    // either sees both or is still polling and sees both on its next poll.
    FStopping.store(true, std::memory_order_relaxed);
    FGeneration.fetch_add(1, std::memory_order_release);
    FGeneration.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

void TWorkerPool::DispatchRef(std::int32_t count, TRangeFunction fn)
{
    TL_ASSERT(count >= 0, "element count of a pass");
    Run(fn, TPass{&fn, count, ActiveWorkerCount(count, FWorkerCount), false, 0});
}

void TWorkerPool::DispatchChunksRef(std::int32_t count, std::int32_t chunk, TRangeFunction fn)
{
    TL_ASSERT(count >= 0 && chunk >= 1, "element count and chunk of a pass");
    Run(fn, TPass{&fn, count, ActiveWorkerCount(count, FWorkerCount), false, chunk});
}

void TWorkerPool::DispatchBatchesRef(std::int32_t batchCount, TRangeFunction fn)
{
    TL_ASSERT(batchCount >= 1 && batchCount <= FWorkerCount, "batch count of a pass");
    Run(fn, TPass{&fn, batchCount, batchCount, true, 0});
}

void TWorkerPool::Run(const TRangeFunction& fn, const TPass& pass)
{
    const std::int32_t activeCount = pass.FActiveCount;
    TL_ASSERT(!FDispatching.exchange(true, std::memory_order_acquire),
              "dispatch inside a pass of its own pool");
    struct TDispatchEnd
    {
        std::atomic<bool>& FFlag;
        ~TDispatchEnd() { FFlag.store(false, std::memory_order_release); }
    } dispatchEnd{FDispatching};

    FNextChunk.store(0, std::memory_order_relaxed); // published by the generation's release below
    if (activeCount == 1) { // nothing to share: waking the threads would only cost time
        RunRange(fn, pass, 0);
        return;
    }

    // No thread reads FPass now: each finished reading it before it counted itself done last pass.
    FPass = pass;
    FDoneCount.store(0, std::memory_order_relaxed);
    FGeneration.fetch_add(1, std::memory_order_release);
    FGeneration.notify_all();

    std::exception_ptr error;
    try {
        RunRange(fn, pass, 0);
    } catch (...) {
        error = std::current_exception(); // the threads still use fn and FPass: wait before leaving
    }
    WaitForWorkers();
    if (error)
        std::rethrow_exception(error);
    if (FFailed.load(std::memory_order_relaxed))
        RethrowWorkerError();
}

void TWorkerPool::RunRange(const TRangeFunction& fn, const TPass& pass, std::int32_t workerIndex)
{
    if (pass.FBatches) {
        fn(workerIndex, workerIndex + 1, workerIndex);
        return;
    }
    if (pass.FChunk > 0) {
        for (;;) {
            const std::int64_t first =
                std::int64_t(FNextChunk.fetch_add(1, std::memory_order_relaxed)) * pass.FChunk;
            if (first >= pass.FCount)
                return;
            fn(std::int32_t(first), std::int32_t(std::min<std::int64_t>(pass.FCount, first + pass.FChunk)),
               workerIndex);
        }
    }
    const TWorkRange range = WorkRange(pass.FCount, pass.FActiveCount, workerIndex);
    if (!range.IsEmpty())
        fn(range.debut, range.fin + 1, workerIndex);
}

void TWorkerPool::Execute(std::int32_t workerIndex)
{
    const auto threadCount = static_cast<std::uint32_t>(FWorkerCount - 1);
    std::uint32_t seen = 0; // the generation at construction; no pass can precede the thread's start
    for (;;) {
        seen = AwaitChange(FGeneration, seen, FSpinMicroseconds);
        if (FStopping.load(std::memory_order_relaxed))
            return;
        // Every thread takes part in every pass, also with an empty range: the dispatcher then knows
        // that no thread still reads FPass when it writes the next one.
        const TPass pass = FPass;
        if (workerIndex < pass.FActiveCount) {
            try {
                RunRange(*pass.FFunction, pass, workerIndex);
            } catch (...) {
                FSlots[static_cast<std::size_t>(workerIndex)].FError = std::current_exception();
                FFailed.store(true, std::memory_order_relaxed);
            }
        }
        // acq_rel: the last thread's increment carries every earlier thread's writes to the dispatcher.
        if (FDoneCount.fetch_add(1, std::memory_order_acq_rel) + 1 == threadCount)
            FDoneCount.notify_one();
    }
}

void TWorkerPool::WaitForWorkers()
{
    const auto threadCount = static_cast<std::uint32_t>(FWorkerCount - 1);
    std::uint32_t done = 0;
    Poll(FSpinMicroseconds, [&] { return (done = FDoneCount.load(std::memory_order_acquire)) == threadCount; });
    while (done != threadCount) {
        FDoneCount.wait(done, std::memory_order_acquire);
        done = FDoneCount.load(std::memory_order_acquire);
    }
}

void TWorkerPool::RethrowWorkerError()
{
    std::exception_ptr first;
    for (std::int32_t k = 1; k < FWorkerCount; ++k) {
        std::exception_ptr& error = FSlots[static_cast<std::size_t>(k)].FError;
        if (error && !first)
            first = error;
        error = nullptr;
    }
    FFailed.store(false, std::memory_order_relaxed);
    if (first)
        std::rethrow_exception(first);
}

// ---- TWorkerPools ----

void TWorkerPools::CreateWorkerPools(std::int32_t threadCount)
{
    FreeWorkerPools();
    FStepPool = std::make_unique<TWorkerPool>("step", std::max(threadCount, 1));
}

void TWorkerPools::FreeWorkerPools()
{
    FStepPool.reset();
}

void TWorkerPools::RebuildWorkerPools()
{
    TL_ASSERT(Exist(), "worker pools not built");
    const std::int32_t threadCount = ThreadCount();
    FreeWorkerPools();
    CreateWorkerPools(threadCount);
}

bool TWorkerPools::AnchorsOnPool(std::int32_t anchorCount) const
{
    return Exist() && static_cast<std::int64_t>(anchorCount) >
                          static_cast<std::int64_t>(cMinElementsPerWorker) * FStepPool->WorkerCount();
}

TWorkerPool& TWorkerPools::ItemPool(std::int32_t indice)
{
    TL_ASSERT(indice >= 0, "collision item index");
    return Pool();
}

TWorkerPool& TWorkerPools::Pool()
{
    TL_ASSERT(Exist(), "worker pools not built");
    return *FStepPool;
}

} // namespace tl::simulation
