#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/Assert.h"
#include "simulation/SharedAccess.h"
#include "simulation/WorkerPool.h"
#include "tests/simulation/AllocationCount.h"
#include "tests/support/CaseNames.h"

// Every allocation of this test program is counted, so that a test can show a stretch of code
// allocates nothing. Sized and unsized deletes both go to free, as the default ones do.
std::atomic<std::int64_t> tl::simulation::gAllocationCount{0};

[[gnu::noinline]] void* operator new(std::size_t size)
{
    tl::simulation::gAllocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace tl::simulation {
namespace {

using foundation::TVector3f;
using testsupport::PrintTo;

std::int32_t HardwareThreads()
{
    return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

/// Runs body on its own thread; a lost wake-up would hang it, so after a very generous wait the whole
/// test program stops with a message instead of hanging the test run.
void FinishesOrStops(const char* what, const std::function<void()>& body)
{
    std::future<void> done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
        std::fputs("worker pool hung: ", stderr);
        std::fputs(what, stderr);
        std::fputs("\n", stderr);
        std::_Exit(EXIT_FAILURE);
    }
    done.get();
}

// ---- Ranges ----

struct TRangeCase
{
    const char* Name;
    std::int32_t Count;
    std::int32_t WorkerCount;
    std::vector<TWorkRange> Ranges; ///< one per active worker, in worker order
};

class TWorkerPoolRangeTest : public ::testing::TestWithParam<TRangeCase>
{
};

TEST_P(TWorkerPoolRangeTest, SplitsTheArrayAsTheTableGives)
{
    const TRangeCase& c = GetParam();
    const std::int32_t active = ActiveWorkerCount(c.Count, c.WorkerCount);
    ASSERT_EQ(active, static_cast<std::int32_t>(c.Ranges.size()));
    for (std::int32_t k = 0; k < active; ++k) {
        const TWorkRange r = WorkRange(c.Count, active, k);
        EXPECT_EQ(r.debut, c.Ranges[k].debut) << "worker " << k;
        EXPECT_EQ(r.fin, c.Ranges[k].fin) << "worker " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TWorkerPoolRangeTest,
    ::testing::Values(
        TRangeCase{"Thousand_4", 1000, 4, {{0, 250}, {251, 501}, {502, 752}, {753, 999}}},
        TRangeCase{"ThreeHundredFifty_8_UsesThree", 350, 8, {{0, 116}, {117, 233}, {234, 349}}},
        TRangeCase{"ExactlyDivisible_800_4", 800, 4, {{0, 200}, {201, 401}, {402, 602}, {603, 799}}},
        TRangeCase{"Remainder_1003_4", 1003, 4, {{0, 250}, {251, 501}, {502, 752}, {753, 1002}}},
        TRangeCase{"NoElements_StillOneWorker", 0, 4, {{0, -1}}}, TRangeCase{"OneElement", 1, 4, {{0, 0}}},
        TRangeCase{"UnderHundred_StillOneWorker", 99, 8, {{0, 98}}},
        TRangeCase{"TwoHundred_8_UsesTwo", 200, 8, {{0, 100}, {101, 199}}},
        TRangeCase{"OneWorker", 500, 1, {{0, 499}}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TClipCase
{
    const char* Name;
    std::int32_t Count;
    std::int32_t ActiveCount;
    std::vector<TWorkRange> Ranges;
};

class TWorkerPoolRangeClipTest : public ::testing::TestWithParam<TClipCase>
{
};

// Fewer elements than workers: the plain chunk formula would hand the last workers indices past the end.
TEST_P(TWorkerPoolRangeClipTest, NeverReachesPastTheArray)
{
    const TClipCase& c = GetParam();
    for (std::int32_t k = 0; k < c.ActiveCount; ++k)
        EXPECT_EQ(WorkRange(c.Count, c.ActiveCount, k), c.Ranges[k]) << "worker " << k;
}

INSTANTIATE_TEST_SUITE_P(Table, TWorkerPoolRangeClipTest,
                         ::testing::Values(TClipCase{"Two_4", 2, 4, {{0, 0}, {1, 1}, {2, 1}, {2, 1}}},
                                           TClipCase{"Five_4", 5, 4, {{0, 1}, {2, 3}, {4, 4}, {5, 4}}},
                                           TClipCase{"None_3", 0, 3, {{0, -1}, {0, -1}, {0, -1}}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TWorkerPoolRangeTilingTest, RangesCoverEveryArrayOnceInWorkerOrder)
{
    for (std::int32_t count = 0; count <= 300; ++count) {
        for (std::int32_t active = 1; active <= 16; ++active) {
            std::int32_t next = 0;
            for (std::int32_t k = 0; k < active; ++k) {
                const TWorkRange r = WorkRange(count, active, k);
                ASSERT_EQ(r.debut, next) << count << " over " << active << ", worker " << k;
                ASSERT_GE(r.Count(), 0);
                next = r.fin + 1;
            }
            ASSERT_EQ(next, count) << count << " over " << active;
        }
    }
}

// ---- Dispatch ----

class TWorkerPoolTest : public ::testing::TestWithParam<std::int32_t>
{
};

TEST_P(TWorkerPoolTest, EveryElementOnceWorkerKOnRangeKForChangingCounts)
{
    TWorkerPool pool("test", GetParam());
    const std::vector<std::int32_t> counts{0, 1, 99, 100, 250, 1000, 1003, 5, 7919, 0, 350, 40000, 3};
    std::vector<int> hits(40000, 0);
    std::vector<TWorkRange> seen(static_cast<std::size_t>(pool.WorkerCount()));
    for (const std::int32_t count : counts) {
        std::fill(hits.begin(), hits.end(), 0);
        std::fill(seen.begin(), seen.end(), TWorkRange{0, -1});
        pool.Dispatch(count, [&](std::int32_t first, std::int32_t last, std::int32_t workerIndex) {
            seen[static_cast<std::size_t>(workerIndex)] = {first, last - 1};
            for (std::int32_t i = first; i < last; ++i)
                ++hits[static_cast<std::size_t>(i)];
        });
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(hits.size()); ++i)
            ASSERT_EQ(hits[static_cast<std::size_t>(i)], i < count ? 1 : 0)
                << "element " << i << " of " << count;
        const std::int32_t active = ActiveWorkerCount(count, pool.WorkerCount());
        for (std::int32_t k = 0; k < pool.WorkerCount(); ++k) {
            const TWorkRange expected = k < active ? WorkRange(count, active, k) : TWorkRange{0, -1};
            if (expected.IsEmpty())
                EXPECT_TRUE(seen[static_cast<std::size_t>(k)].IsEmpty()) << "worker " << k << ", " << count;
            else
                EXPECT_EQ(seen[static_cast<std::size_t>(k)], expected) << "worker " << k << ", " << count;
        }
    }
}

TEST_P(TWorkerPoolTest, ChunkedDispatchRunsEveryElementOnceInChunksWithinTheArray)
{
    TWorkerPool pool("chunks", GetParam());
    struct TChunkCase
    {
        std::int32_t Count, Chunk;
    };
    const TChunkCase cases[] = {{0, 128}, {1, 128}, {127, 128}, {128, 128}, {129, 128}, {1000, 1},
                                {40000, 128}, {7919, 64}, {350, 1000}};
    std::vector<std::atomic<int>> hits(40000);
    for (const TChunkCase c : cases) {
        for (auto& h : hits)
            h.store(0, std::memory_order_relaxed);
        std::atomic<bool> chunkOutOfShape{false};
        pool.DispatchChunks(c.Count, c.Chunk, [&](std::int32_t first, std::int32_t last, std::int32_t) {
            // Chunks start on a multiple of the chunk size and end at the next one or at the count.
            if (first % c.Chunk != 0 || last != std::min(c.Count, first + c.Chunk))
                chunkOutOfShape.store(true, std::memory_order_relaxed);
            for (std::int32_t i = first; i < last; ++i)
                hits[static_cast<std::size_t>(i)].fetch_add(1, std::memory_order_relaxed);
        });
        EXPECT_FALSE(chunkOutOfShape.load()) << c.Count << " in chunks of " << c.Chunk;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(hits.size()); ++i)
            ASSERT_EQ(hits[static_cast<std::size_t>(i)].load(), i < c.Count ? 1 : 0)
                << "element " << i << " of " << c.Count << " in chunks of " << c.Chunk;
    }
}

TEST_P(TWorkerPoolTest, DispatchAllocatesNothing)
{
    TWorkerPool pool("alloc", GetParam());
    std::vector<int> hits(5000, 0);
    std::int64_t before = 0;
    std::int64_t after = 0;
    {
        auto count = [&](std::int32_t first, std::int32_t last, std::int32_t) {
            for (std::int32_t i = first; i < last; ++i)
                ++hits[static_cast<std::size_t>(i)];
        };
        pool.Dispatch(5000, count); // the first pass may touch lazily built runtime state
        before = gAllocationCount.load();
        for (const std::int32_t n : {5000, 0, 50, 5000, 1234})
            pool.Dispatch(n, count);
        after = gAllocationCount.load();
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(hits[0], 5); // the passes did run
}

TEST_P(TWorkerPoolTest, ErrorOnAWorkerIsRethrownAndThePoolRunsOn)
{
    TWorkerPool pool("error", GetParam());
    const std::int32_t count = 100 * pool.WorkerCount();
    const std::int32_t failing = pool.WorkerCount() - 1; // a thread when there is one, else the dispatcher
    std::vector<int> hits(static_cast<std::size_t>(count), 0);
    EXPECT_THROW(pool.Dispatch(count,
                               [&](std::int32_t first, std::int32_t last, std::int32_t workerIndex) {
                                   if (workerIndex == failing)
                                       throw std::runtime_error("range failed");
                                   for (std::int32_t i = first; i < last; ++i)
                                       ++hits[static_cast<std::size_t>(i)];
                               }),
                 std::runtime_error);
    std::fill(hits.begin(), hits.end(), 0);
    pool.Dispatch(count, [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t i = first; i < last; ++i)
            ++hits[static_cast<std::size_t>(i)];
    });
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }));
}

TEST_P(TWorkerPoolTest, DispatchFromInsideItsOwnPassIsRefused)
{
    TWorkerPool pool("nested", GetParam());
    EXPECT_THROW(pool.Dispatch(100 * pool.WorkerCount(),
                               [&](std::int32_t, std::int32_t, std::int32_t workerIndex) {
                                   if (workerIndex == 0)
                                       pool.Dispatch(1, [](std::int32_t, std::int32_t) {});
                               }),
                 foundation::EAssertionFailed);
}

TEST_P(TWorkerPoolTest, DestroysCleanlyIdleOrAfterWork)
{
    const std::int32_t workers = GetParam();
    FinishesOrStops("pool destruction", [workers] {
        for (int round = 0; round < 20; ++round) {
            TWorkerPool idle("idle", workers);
            TWorkerPool used("used", workers);
            std::vector<int> hits(1000, 0);
            used.Dispatch(round % 2 == 0 ? 1000 : 10, [&](std::int32_t first, std::int32_t last) {
                for (std::int32_t i = first; i < last; ++i)
                    ++hits[static_cast<std::size_t>(i)];
            });
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Workers, TWorkerPoolTest, ::testing::Values(1, 2, 3, HardwareThreads()),
                         [](const auto& info) {
                             return "W" + std::to_string(info.index) + "_" + std::to_string(info.param);
                         });

// Spin time 0 puts every wake-up through the futex, where a lost wake-up would show; the default
// catches most passes while polling, where a pass published twice or read torn would show.
class TWorkerPoolWakeUpTest : public ::testing::TestWithParam<std::tuple<std::int32_t, std::int32_t>>
{
};

TEST_P(TWorkerPoolWakeUpTest, TenThousandDispatchesLoseNoWakeUp)
{
    const auto [workers, spinMicroseconds] = GetParam();
    FinishesOrStops("10,000 dispatches", [workers, spinMicroseconds] {
        TWorkerPool pool("wake", workers, spinMicroseconds);
        // Counts that alternate between running on the dispatcher alone and waking every thread, so that
        // threads go to sleep and get woken in every order.
        const std::int32_t counts[] = {2000, 0, 150, 37, 1000, 100 * 64, 1};
        std::vector<std::int32_t> hits(100 * 64, 0);
        std::vector<std::int32_t> expected(hits.size(), 0);
        for (int pass = 0; pass < 10000; ++pass) {
            const std::int32_t count = counts[pass % std::size(counts)];
            pool.Dispatch(count, [&](std::int32_t first, std::int32_t last) {
                for (std::int32_t i = first; i < last; ++i)
                    ++hits[static_cast<std::size_t>(i)];
            });
            for (std::int32_t i = 0; i < count; ++i)
                ++expected[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(hits, expected);
    });
}

INSTANTIATE_TEST_SUITE_P(Workers, TWorkerPoolWakeUpTest,
                         ::testing::Combine(::testing::Values(2, 3, HardwareThreads()),
                                            ::testing::Values(0, cDefaultSpinMicroseconds)),
                         [](const auto& info) {
                             return "W" + std::to_string(std::get<0>(info.param)) + "_Spin" +
                                    std::to_string(std::get<1>(info.param));
                         });

struct TNameCase
{
    const char* Pool;
    std::int32_t WorkerIndex;
    const char* Expected;
};

// ---- A worker the system keeps waiting ----

namespace {

int gStallPipe[2] = {-1, -1};
std::atomic<bool> gStalled{false};

/// Holds the thread it interrupts until a byte arrives on the pipe (read is safe in a signal handler).
void StallHandler(int)
{
    gStalled.store(true);
    char byte = 0;
    while (read(gStallPipe[0], &byte, 1) < 0) {
    }
}

/// The kernel's id of the thread named `name` in this process, or -1.
pid_t ThreadIdNamed(const std::string& name)
{
    DIR* tasks = opendir("/proc/self/task");
    pid_t found = -1;
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found = static_cast<pid_t>(std::atoi(entry->d_name));
    }
    if (tasks)
        closedir(tasks);
    return found;
}

} // namespace

// A worker held up outside the pool (as by a machine busy with other programs) holds no pass up: the
// others take over its range and its batch, every element still runs once, and once it runs again it
// takes part as before.
TEST(TWorkerPoolStallTest, PassesFinishWhileAWorkerIsHeldUp)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back until the thread next enters a call it intercepts: a worker
    // asleep on the pool's futex never takes it, and one that takes it inside a range holds a claimed
    // range, so the hold-up this test needs cannot be made there. The other trees run it.
    GTEST_SKIP() << "ThreadSanitizer delays signals to intercepted calls; this stall cannot be made under it";
#endif
    ASSERT_EQ(pipe(gStallPipe), 0);
    struct sigaction action = {}, previous = {};
    action.sa_handler = StallHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    FinishesOrStops("a held-up worker", [] {
        TWorkerPool pool("stall", 4, 0);
        std::vector<std::atomic<int>> hits(4000);
        const auto count = [&](std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i)
                hits[static_cast<std::size_t>(i)].fetch_add(1);
        };
        pool.Dispatch(4000, count); // every thread has started and named itself
        const pid_t held = ThreadIdNamed(WorkerThreadName("stall", 2));
        ASSERT_GT(held, 0);
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), held, SIGUSR1), 0);
        while (!gStalled.load())
            std::this_thread::yield();
        for (int pass = 0; pass < 50; ++pass) {
            pool.Dispatch(4000, count);
            pool.DispatchChunks(4000, 128, count);
        }
        std::vector<int> batches(4, 0);
        pool.DispatchBatches(4, [&](std::int32_t first, std::int32_t, std::int32_t k) {
            ++batches[static_cast<std::size_t>(first)];
            EXPECT_EQ(first, k);
        });
        EXPECT_EQ(batches, std::vector<int>(4, 1));
        for (const auto& h : hits)
            ASSERT_EQ(h.load(), 101);
        ASSERT_EQ(write(gStallPipe[1], "x", 1), 1); // the worker goes on
        for (int pass = 0; pass < 50; ++pass)
            pool.Dispatch(4000, count);
        for (const auto& h : hits)
            ASSERT_EQ(h.load(), 151);
    });
    sigaction(SIGUSR1, &previous, nullptr);
    close(gStallPipe[0]);
    close(gStallPipe[1]);
}

TEST(TWorkerPoolThreadNameTest, FitsTheSystemLimit)
{
    const TNameCase cases[] = {{"integ", 1, "tl-integ-01"},
                               {"spring", 12, "tl-spring-12"},
                               {"item1234", 7, "tl-item1234-07"},
                               {"averyverylongpoolname", 3, "tl-averyvery-03"},
                               {"anchor", 123, "tl-anchor-123"}};
    for (const TNameCase& c : cases) {
        const std::string name = WorkerThreadName(c.Pool, c.WorkerIndex);
        EXPECT_EQ(name, c.Expected);
        EXPECT_LE(name.size(), cMaxThreadNameLength);
    }
}

// ---- The pool set ----

TEST(TWorkerPoolsTest, EveryPassHasAPoolWithAtLeastOneWorker)
{
    for (const std::int32_t threads : {0, 1, 3}) {
        TWorkerPools pools;
        pools.CreateWorkerPools(threads);
        const std::int32_t expected = std::max(threads, 1);
        for (TWorkerPool* pool :
             {&pools.IntegrationPool(), &pools.ForcePool(), &pools.SpringPool(), &pools.AnchorPool(),
              &pools.SelfCollisionPool(), &pools.ItemPool(0), &pools.ItemPool(1), &pools.FloorPool()})
            EXPECT_EQ(pool->WorkerCount(), expected) << pool->Name() << " with " << threads;
    }
}

TEST(TWorkerPoolsTest, ItemAddedAfterThePoolsWereBuiltHasItsPool)
{
    TWorkerPools pools;
    pools.CreateWorkerPools(3);
    for (const std::int32_t item : {0, 1, 4}) { // items the pools never heard of when they were built
        std::vector<int> hits(700, 0);
        pools.ItemPool(item).Dispatch(700, [&](std::int32_t first, std::int32_t last) {
            for (std::int32_t i = first; i < last; ++i)
                ++hits[static_cast<std::size_t>(i)];
        });
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; })) << "item " << item;
    }
}

TEST(TWorkerPoolsTest, RebuildKeepsTheThreadCountAndFreedPoolsAreRefused)
{
    TWorkerPools pools;
    pools.CreateWorkerPools(2);
    pools.RebuildWorkerPools();
    EXPECT_EQ(pools.SpringPool().WorkerCount(), 2);
    pools.FreeWorkerPools();
    EXPECT_FALSE(pools.Exist());
    EXPECT_THROW(pools.FloorPool(), foundation::EAssertionFailed);
    EXPECT_FALSE(pools.AnchorsOnPool(100000));
}

TEST(TWorkerPoolsTest, AnchorsGoToTheirPoolOnlyAboveHundredPerWorker)
{
    struct TAnchorCase
    {
        std::int32_t Threads;
        std::int32_t Anchors;
        bool OnPool;
    };
    for (const TAnchorCase c :
         {TAnchorCase{2, 150, false}, TAnchorCase{2, 200, false}, TAnchorCase{2, 201, true},
          TAnchorCase{1, 101, true}, TAnchorCase{4, 0, false}}) {
        TWorkerPools pools;
        pools.CreateWorkerPools(c.Threads);
        EXPECT_EQ(pools.AnchorsOnPool(c.Anchors), c.OnPool) << c.Anchors << " anchors, " << c.Threads;
    }
}

// ---- Shared particle writes ----

// Every worker corrects the same few particles: the writes race by design, and must do so without
// undefined behaviour (the ThreadSanitizer build checks this) and without tearing a value.
TEST(TWorkerPoolSharedAccessTest, WorkersCorrectingTheSameParticlesStayDefined)
{
    TWorkerPool pool("shared", std::max(4, HardwareThreads()));
    std::vector<TVector3f> pos(8, TVector3f{0.0f, 0.0f, 0.0f});
    const std::int32_t springs = 100 * pool.WorkerCount();
    pool.Dispatch(springs, [&](std::int32_t first, std::int32_t last) {
        for (std::int32_t s = first; s < last; ++s) {
            TVector3f& p = pos[static_cast<std::size_t>(s) % pos.size()];
            AddScaledShared(p, TVector3f{1.0f, 2.0f, 4.0f}, 1.0f);
        }
    });
    const float perParticle = static_cast<float>(springs) / static_cast<float>(pos.size());
    for (const TVector3f& p : pos) {
        const TVector3f v = LoadShared(p);
        // Lost updates may make a sum smaller, never larger, and each component stays a whole sum.
        EXPECT_GE(v.X, 1.0f);
        EXPECT_LE(v.X, perParticle);
        EXPECT_EQ(v.X, std::floor(v.X));
        EXPECT_LE(v.Y, 2.0f * perParticle);
        EXPECT_LE(v.Z, 4.0f * perParticle);
    }
}

} // namespace
} // namespace tl::simulation
