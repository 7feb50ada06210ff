#pragma once
// Worker-thread pools that split one pass of the step over contiguous index ranges. A dispatch runs
// every range of [0, count) exactly once, the calling thread working range 0 itself, and returns
// when all ranges are done; ranges come from the count given to that dispatch, never from the past.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tl::simulation {

/// Fewest elements a worker gets before the pass is split over fewer workers: below it the cost of
/// waking a thread outweighs the work it would take over.
inline constexpr std::int32_t cMinElementsPerWorker = 100;

/// How long a thread polls the gate before it sleeps on it, in microseconds. The passes of one step and
/// the steps of one host frame follow each other within tens of microseconds, so a worker that polls
/// that long catches the next pass without a system call on either side; waking seven sleeping threads
/// costs a few hundred microseconds on a virtual machine, more than a whole pass. Between host frames
/// it falls asleep and costs nothing. A time rather than a count of polls: the pause instruction
/// takes from a few to over a hundred cycles from one processor to the next.
inline constexpr std::int32_t cDefaultSpinMicroseconds = 1000;

/// Longest thread name the system keeps, without its terminating zero.
inline constexpr std::size_t cMaxThreadNameLength = 15;

/// One worker's share of an array: indices `debut` .. `fin`, both inclusive; empty when fin < debut.
struct TWorkRange
{
    std::int32_t debut; ///< first index
    std::int32_t fin;   ///< last index, inclusive; debut - 1 when the range is empty

    [[nodiscard]] std::int32_t Count() const { return fin - debut + 1; }
    [[nodiscard]] bool IsEmpty() const { return fin < debut; }
    friend bool operator==(TWorkRange, TWorkRange) = default;
};

/// How many of a pool's workers share `count` elements: every worker gets at least
/// cMinElementsPerWorker elements, and there is always at least one worker, even for no elements.
[[nodiscard]] std::int32_t ActiveWorkerCount(std::int32_t count, std::int32_t workerCount);

/// The range of worker `workerIndex` when `count` elements are split over `activeCount` workers:
/// chunk = (count + activeCount) div activeCount, worker k takes [k·chunk, (k+1)·chunk − 1] and the
/// last one the rest. Every range is clipped to the array, so with few elements the last workers
/// get empty ranges instead of indices past the end.
[[nodiscard]] TWorkRange WorkRange(std::int32_t count, std::int32_t activeCount, std::int32_t workerIndex);

/// "tl-<pool>-NN", the pool's name shortened so that the whole fits the system's limit.
[[nodiscard]] std::string WorkerThreadName(std::string_view poolName, std::int32_t workerIndex);

/// A non-owning reference to a range function: (first, last, workerIndex) over [first, last).
/// Dispatching through it allocates nothing; the referenced callable must outlive the dispatch.
class TRangeFunction
{
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TRangeFunction>) explicit TRangeFunction(F& fn)
        : FObject(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))), FCall(&Call<F>)
    {
    }

    void operator()(std::int32_t first, std::int32_t last, std::int32_t workerIndex) const
    {
        FCall(FObject, first, last, workerIndex);
    }

private:
    template <class F>
    static void Call(void* object, std::int32_t first, std::int32_t last, std::int32_t workerIndex)
    {
        static_assert(std::is_invocable_v<F&, std::int32_t, std::int32_t, std::int32_t> ||
                          std::is_invocable_v<F&, std::int32_t, std::int32_t>,
                      "a range function takes (first, last) or (first, last, workerIndex)");
        F& fn = *static_cast<F*>(object);
        if constexpr (std::is_invocable_v<F&, std::int32_t, std::int32_t, std::int32_t>)
            fn(first, last, workerIndex);
        else
            fn(first, last);
    }

    void* FObject;
    void (*FCall)(void*, std::int32_t, std::int32_t, std::int32_t);
};

/// A pool of `workerCount` workers: the thread that dispatches is worker 0, and workerCount − 1
/// threads, named "tl-<name>-NN", are workers 1 .. workerCount − 1. Range or batch k goes to worker k,
/// unless worker k has not started on it when another worker is free: that one takes it over, so that a
/// thread the system keeps waiting (a busy machine) does not hold the pass up. The index a range function
/// is given is that of its range or batch (for chunks, of the thread), so scratch slot [index] is never
/// used by two calls at once. Between passes the threads wait on the pool's generation counter (polling
/// for a while, then a futex wait) and use no processor time.
class TWorkerPool
{
public:
    /// spinMicroseconds: how long the threads poll between passes, and the dispatcher while it waits
    /// for them, before sleeping; 0 sleeps at once.
    TWorkerPool(std::string name, std::int32_t workerCount,
                std::int32_t spinMicroseconds = cDefaultSpinMicroseconds);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    [[nodiscard]] const std::string& Name() const { return FName; }
    [[nodiscard]] std::int32_t WorkerCount() const { return FWorkerCount; }

    /// Runs fn over every range of [0, count) once and returns when every range is done. fn is
    /// called as fn(first, last, k) for range k, or fn(first, last), never with an empty range. An
    /// exception thrown by fn on any worker is rethrown here once every range has finished.
    /// Called from one thread at a time, never from inside a pass of the same pool.
    template <class F> void Dispatch(std::int32_t count, F&& fn) { DispatchRef(count, TRangeFunction(fn)); }

    void DispatchRef(std::int32_t count, TRangeFunction fn);

    /// Like Dispatch, but the workers take [0, count) in chunks of `chunk` elements from a shared
    /// counter, each as soon as it is free: for passes whose cost per element varies (a particle far
    /// from an item leaves at once, one near it searches its cells), so that no worker waits on the
    /// others' longer ranges. Which worker runs a chunk is not fixed; every chunk runs exactly once.
    template <class F> void DispatchChunks(std::int32_t count, std::int32_t chunk, F&& fn)
    {
        DispatchChunksRef(count, chunk, TRangeFunction(fn));
    }
    void DispatchChunksRef(std::int32_t count, std::int32_t chunk, TRangeFunction fn);
    /// Runs fn(k, k + 1, k) for every k < batchCount (at most WorkerCount(), at least one), batch k on
    /// worker k unless another takes it over: one batch per worker, for passes whose work was split per
    /// worker at plan time. Same rules as Dispatch otherwise.
    template <class F> void DispatchBatches(std::int32_t batchCount, F&& fn)
    {
        DispatchBatchesRef(batchCount, TRangeFunction(fn));
    }

    void DispatchBatchesRef(std::int32_t batchCount, TRangeFunction fn);

private:
    /// One pass as a thread sees it.
    struct TPass
    {
        const TRangeFunction* FFunction = nullptr;
        std::int32_t FCount = 0;
        std::int32_t FActiveCount = 1;
        bool FBatches = false; ///< unit k is batch k instead of range k of [0, FCount)
        std::int32_t FChunk = 0; ///< above 0: the units are chunks of this size, taken in order

        /// Ranges, batches or chunks: what the threads claim one by one.
        [[nodiscard]] std::int32_t UnitCount() const;
    };

    // One per thread, on its own cache line so that a worker storing its error never disturbs another.
    struct alignas(64) TWorkerSlot
    {
        std::exception_ptr FError;
    };

    // (generation << 32) | 1 once range or batch k of that generation's pass is taken: a thread that
    // wakes late finds its generation gone and takes nothing.
    struct alignas(64) TUnitClaim
    {
        std::atomic<std::uint64_t> FClaim{0};
    };

    void Execute(std::int32_t workerIndex);
    void Run(const TRangeFunction& fn, const TPass& pass);
    /// Takes and runs units of the pass of `generation` until none is left: its own range or batch
    /// first, then any other not yet taken, or chunk after chunk.
    void RunUnits(const TPass& pass, std::uint32_t generation, std::int32_t workerIndex);
    void RunUnit(const TPass& pass, std::int32_t unit, std::int32_t workerIndex);
    [[nodiscard]] bool ClaimUnit(std::int32_t unit, std::uint32_t generation);
    /// The next chunk of the pass of `generation`, or -1 when none is left.
    [[nodiscard]] std::int32_t ClaimChunk(std::int32_t chunkCount, std::uint32_t generation);
    void WaitForUnits(std::uint32_t unitCount);
    void RethrowWorkerError();

    std::string FName;
    std::int32_t FWorkerCount;
    std::int32_t FSpinMicroseconds;
    // The current pass, written by the dispatching thread before it bumps the generation and read by
    // the threads after they see it. Atomics under a sequence lock (FPassTag), because a thread that
    // wakes late may read them while the next pass is being written: it then drops what it read.
    std::atomic<const TRangeFunction*> FPassFunction{nullptr};
    std::atomic<std::int32_t> FPassCount{0};
    std::atomic<std::int32_t> FPassActiveCount{1};
    std::atomic<std::int32_t> FPassChunk{0};
    std::atomic<bool> FPassBatches{false};
    std::atomic<std::uint32_t> FPassTag{0}; ///< the generation the fields hold; 0 while they change
    alignas(64) std::atomic<std::uint32_t> FGeneration{0}; ///< bumped once per pass and at shutdown
    // Units finished, not threads: the dispatcher returns once every unit is done, whether or not every
    // thread has woken up for the pass. A thread the system has not scheduled holds nobody up: the others
    // take its range. The last unit to finish wakes the dispatcher if it sleeps.
    alignas(64) std::atomic<std::uint32_t> FUnitsDone{0};
    alignas(64) std::atomic<std::uint64_t> FNextChunk{0}; ///< (generation << 32) | next chunk of a chunked pass
    alignas(64) std::atomic<bool> FStopping{false};
    std::atomic<bool> FFailed{false};      ///< some thread stored an error during the current pass
    std::atomic<bool> FDispatching{false}; ///< catches a dispatch from inside a pass
    std::unique_ptr<TWorkerSlot[]> FSlots; ///< [workerIndex]
    std::unique_ptr<TUnitClaim[]> FClaims; ///< [range or batch]
    std::vector<std::thread> FThreads;     ///< [workerIndex - 1]
};

/// The pools of the step under the names of their passes. No two passes ever run at the same time, so
/// every name is served by one set of threads: a thread that has just finished one pass is still
/// polling when the next pass of the step comes. A set of threads per kind of pass would wake sleeping
/// threads for nearly every pass while the previous set still polls on the same cores, which costs
/// tens of times the dispatch overhead per step (bench_workerpool, BenchStepDispatches).
class TWorkerPools
{
public:
    TWorkerPools() = default;
    TWorkerPools(const TWorkerPools&) = delete;
    TWorkerPools& operator=(const TWorkerPools&) = delete;

    /// Builds the pools with threadCount workers (at least one), the dispatching thread included.
    void CreateWorkerPools(std::int32_t threadCount);
    /// Stops and joins every worker thread.
    void FreeWorkerPools();
    /// FreeWorkerPools, then CreateWorkerPools with the same thread count.
    void RebuildWorkerPools();

    [[nodiscard]] bool Exist() const { return FStepPool != nullptr; }
    [[nodiscard]] std::int32_t ThreadCount() const { return Exist() ? FStepPool->WorkerCount() : 0; }

    /// The anchor pass goes to its pool only above cMinElementsPerWorker anchors per worker; below, the
    /// dispatching thread's plain loop is cheaper than waking the pool.
    [[nodiscard]] bool AnchorsOnPool(std::int32_t anchorCount) const;

    TWorkerPool& IntegrationPool() { return Pool(); }
    TWorkerPool& ForcePool() { return Pool(); }
    TWorkerPool& SpringPool() { return Pool(); }
    TWorkerPool& AnchorPool() { return Pool(); }
    /// Exists whether or not self-collision is on, so that turning it on never finds it missing.
    TWorkerPool& SelfCollisionPool() { return Pool(); }
    /// Every collision item has its pool, also an item added after the pools were built.
    TWorkerPool& ItemPool(std::int32_t indice);
    TWorkerPool& FloorPool() { return Pool(); }
    /// The meshes' normals and grids, between steps.
    TWorkerPool& MeshPool() { return Pool(); }

private:
    TWorkerPool& Pool();

    std::unique_ptr<TWorkerPool> FStepPool;
};

} // namespace tl::simulation
