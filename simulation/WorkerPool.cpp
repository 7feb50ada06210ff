#include "simulation/WorkerPool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "foundation/Assert.h"

namespace tl::simulation {
namespace {

constexpr std::int32_t cPurePollMicroseconds = 50;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/// Polls until `done` answers true or spinMicroseconds have passed; the clock is read once per 64 polls.
/// After the first cPurePollMicroseconds each round of polls also yields the processor: on an idle
/// machine the yield returns at once, on a busy one it lets a thread that waits for a processor run
/// (a worker still busy with its range, or another program) instead of this poll.
template <class F> bool Poll(std::int32_t spinMicroseconds, F&& done)
{
    if (spinMicroseconds <= 0)
        return done();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::microseconds(spinMicroseconds);
    const auto yieldFrom = start + std::chrono::microseconds(std::min(spinMicroseconds, cPurePollMicroseconds));
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            CpuRelax();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return done();
        if (now >= yieldFrom)
            sched_yield();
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
      FSlots(std::make_unique<TWorkerSlot[]>(static_cast<std::size_t>(FWorkerCount))),
      FClaims(std::make_unique<TUnitClaim[]>(static_cast<std::size_t>(FWorkerCount)))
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

std::int32_t TWorkerPool::TPass::UnitCount() const
{
    if (FChunk > 0)
        return static_cast<std::int32_t>((std::int64_t(FCount) + FChunk - 1) / FChunk);
    return FActiveCount;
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
    TL_ASSERT(!FDispatching.exchange(true, std::memory_order_acquire),
              "dispatch inside a pass of its own pool");
    struct TDispatchEnd
    {
        std::atomic<bool>& FFlag;
        ~TDispatchEnd() { FFlag.store(false, std::memory_order_release); }
    } dispatchEnd{FDispatching};

    const std::int32_t unitCount = pass.UnitCount();
    if (pass.FActiveCount == 1) { // nothing to share: waking the threads would only cost time
        for (std::int32_t unit = 0; unit < unitCount; ++unit)
            RunUnit(pass, unit, 0);
        if (FFailed.load(std::memory_order_relaxed))
            RethrowWorkerError();
        return;
    }

    // Every unit of the last pass is done, so no thread still works on it; a thread that has not yet
    // woken for it finds its generation gone below and takes nothing.
    const std::uint32_t generation = FGeneration.load(std::memory_order_relaxed) + 1;
    // The pass's fields are a sequence lock: the tag is cleared before they change and set to the
    // generation after, so a thread that read them while they changed knows to drop them.
    // Release stores: a thread that loads one of the new values then also sees the cleared tag.
    FPassTag.store(0, std::memory_order_relaxed);
    FPassFunction.store(&fn, std::memory_order_release);
    FPassCount.store(pass.FCount, std::memory_order_release);
    FPassActiveCount.store(pass.FActiveCount, std::memory_order_release);
    FPassChunk.store(pass.FChunk, std::memory_order_release);
    FPassBatches.store(pass.FBatches, std::memory_order_release);
    FPassTag.store(generation, std::memory_order_release);
    const std::uint64_t tag = std::uint64_t(generation) << 32;
    for (std::int32_t k = 0; k < FWorkerCount; ++k) // taken already: the units this pass does not have
        FClaims[static_cast<std::size_t>(k)].FClaim.store(
            tag | (pass.FChunk == 0 && k < unitCount ? 0u : 1u), std::memory_order_relaxed);
    FNextChunk.store(tag, std::memory_order_relaxed);
    FUnitsDone.store(0, std::memory_order_relaxed);
    FGeneration.store(generation, std::memory_order_release);
    FGeneration.notify_all();

    RunUnits(pass, generation, 0);
    WaitForUnits(static_cast<std::uint32_t>(unitCount));
    if (FFailed.load(std::memory_order_relaxed))
        RethrowWorkerError();
}

bool TWorkerPool::ClaimUnit(std::int32_t unit, std::uint32_t generation)
{
    const std::uint64_t open = std::uint64_t(generation) << 32;
    std::uint64_t expected = open;
    return FClaims[static_cast<std::size_t>(unit)].FClaim.compare_exchange_strong(
        expected, open | 1u, std::memory_order_acquire, std::memory_order_relaxed);
}

std::int32_t TWorkerPool::ClaimChunk(std::int32_t chunkCount, std::uint32_t generation)
{
    std::uint64_t next = FNextChunk.load(std::memory_order_relaxed);
    for (;;) {
        if (std::uint32_t(next >> 32) != generation || std::int64_t(std::uint32_t(next)) >= chunkCount)
            return -1;
        if (FNextChunk.compare_exchange_weak(next, next + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return static_cast<std::int32_t>(std::uint32_t(next));
    }
}

void TWorkerPool::RunUnits(const TPass& pass, std::uint32_t generation, std::int32_t workerIndex)
{
    const std::int32_t unitCount = pass.UnitCount();
    const auto finished = [this, unitCount] {
        // acq_rel: the last unit's increment carries every earlier unit's writes to the dispatcher.
        if (FUnitsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == std::uint32_t(unitCount))
            FUnitsDone.notify_one();
    };
    if (pass.FChunk > 0) {
        for (std::int32_t chunk; (chunk = ClaimChunk(unitCount, generation)) >= 0; finished())
            RunUnit(pass, chunk, workerIndex);
        return;
    }
    for (std::int32_t step = 0; step < FWorkerCount; ++step) {
        const std::int32_t unit = (workerIndex + step) % FWorkerCount;
        if (unit < unitCount && ClaimUnit(unit, generation)) {
            RunUnit(pass, unit, workerIndex);
            finished();
        }
    }
}

void TWorkerPool::RunUnit(const TPass& pass, std::int32_t unit, std::int32_t workerIndex)
{
    try {
        if (pass.FBatches) {
            (*pass.FFunction)(unit, unit + 1, unit);
        } else if (pass.FChunk > 0) {
            const std::int64_t first = std::int64_t(unit) * pass.FChunk;
            (*pass.FFunction)(std::int32_t(first), std::int32_t(std::min<std::int64_t>(pass.FCount, first + pass.FChunk)),
                              workerIndex);
        } else {
            const TWorkRange range = WorkRange(pass.FCount, pass.FActiveCount, unit);
            if (!range.IsEmpty())
                (*pass.FFunction)(range.debut, range.fin + 1, unit);
        }
    } catch (...) {
        std::exception_ptr& error = FSlots[static_cast<std::size_t>(workerIndex)].FError;
        if (!error)
            error = std::current_exception();
        FFailed.store(true, std::memory_order_relaxed);
    }
}

void TWorkerPool::Execute(std::int32_t workerIndex)
{
    std::uint32_t seen = 0; // the generation at construction; no pass can precede the thread's start
    for (;;) {
        seen = AwaitChange(FGeneration, seen, FSpinMicroseconds);
        if (FStopping.load(std::memory_order_relaxed))
            return;
        if (FPassTag.load(std::memory_order_acquire) != seen)
            continue; // woken so late that the next pass is being written: this one is done
        const TPass pass{FPassFunction.load(std::memory_order_acquire), FPassCount.load(std::memory_order_acquire),
                         FPassActiveCount.load(std::memory_order_acquire),
                         FPassBatches.load(std::memory_order_acquire), FPassChunk.load(std::memory_order_acquire)};
        if (FPassTag.load(std::memory_order_relaxed) != seen)
            continue; // read while the next pass was written
        RunUnits(pass, seen, workerIndex);
    }
}

void TWorkerPool::WaitForUnits(std::uint32_t unitCount)
{
    std::uint32_t done = 0;
    Poll(FSpinMicroseconds, [&] { return (done = FUnitsDone.load(std::memory_order_acquire)) == unitCount; });
    while (done != unitCount) {
        FUnitsDone.wait(done, std::memory_order_acquire);
        done = FUnitsDone.load(std::memory_order_acquire);
    }
}

void TWorkerPool::RethrowWorkerError()
{
    std::exception_ptr first;
    for (std::int32_t k = 0; k < FWorkerCount; ++k) {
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
