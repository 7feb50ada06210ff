// The service context thread on llvmpipe: queued tasks run on it in order with its context current,
// callers wait or not as they ask, other threads run tasks inline, failures are logged and the thread
// carries on, and it stops cleanly and can start again. These tests also run under ThreadSanitizer.
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/RenderLog.h"
#include "tests/support/EglFixture.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace tl::render;
using namespace tl::testsupport;

namespace {

// EnsureServiceContext comes before the sink is swapped, so lines written during that call go to
// the earlier sink and the counts in a test start from zero. The service context itself is shared
// by the tests; only the log is per test.
class TServiceContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureServiceContext();
        FPrevious = SetRenderLogSink([this](tl::foundation::TLogLevel, std::string_view t) {
            // The service thread can log while the test thread counts, so both sides take the
            // lock. The text arrives as a view and is copied into a string, because the view need
            // not outlive the call.
            const std::lock_guard lock(FLogLock);
            FLog.emplace_back(t);
        });
    }
    // The sink captures this, so the earlier one has to be back in place before the fixture and
    // its log are destroyed.
    void TearDown() override { SetRenderLogSink(FPrevious); }
    // Compares whole lines: a message with anything added before or after the text does not count.
    [[nodiscard]] int Count(std::string_view line)
    {
        const std::lock_guard lock(FLogLock);
        return int(std::count(FLog.begin(), FLog.end(), line));
    }
    std::mutex FLogLock;
    std::vector<std::string> FLog;
    TRenderLogSink FPrevious;
};

TEST_F(TServiceContextTest, QueuedTasksRunInOrderOnTheServiceThreadWithItsContext)
{
    ASSERT_NE(GetServiceContext(), nullptr);
    ASSERT_TRUE(GetServiceContext()->IsValid()) << "the service context was made on the surfaceless display";
    std::vector<int> order;
    std::thread::id ranOn;
    TGLContext* currentThere = nullptr;
    auto first = std::make_shared<TFinishTaskEvent>();
    // With an event the call need not wait for the task, while a null event makes the caller wait.
    // The test never waits on first; it relies on the second call returning only after both tasks
    // have run, which is also why order can be read afterwards without a lock.
    QueueServiceContextTask(first, [&] { order.push_back(1); });
    QueueServiceContextTask(nullptr, [&] {
        order.push_back(2);
        ranOn = std::this_thread::get_id();
        currentThere = ThreadCurrentContext();
    });
    EXPECT_TRUE(first->IsSet());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(currentThere, GetServiceContext());
    EXPECT_EQ(ThreadCurrentContext(), nullptr);
}

TEST_F(TServiceContextTest, ATextureMadeByATaskIsKnownToALaterContext)
{
    TGLTextureHandle texture;
    GLuint name = 0;
    QueueServiceContextTask(nullptr, [&] {
        name = texture.AllocateHandle();
        CurrentGL().BindTexture(GL_TEXTURE_2D, name); // a name becomes a texture when first bound
        // The commands must be complete before another context asks about the name.
        CurrentGL().Finish();
    });
    ASSERT_NE(name, 0u);
    auto viewer = MakeMemoryContext(4, 4);
    viewer->Activate();
    EXPECT_TRUE(CurrentGL().IsTexture(name));
    // In the viewer's context the handle gives back the name it already has, because the two
    // contexts share their textures; a second name here would mean the handle treats them as
    // unrelated.
    EXPECT_EQ(texture.AllocateHandle(), name);
    viewer->Deactivate();
}

TEST_F(TServiceContextTest, ATaskQueuedFromAnotherThreadRunsThereAtOnce)
{
    std::thread::id ranOn;
    bool eventSetBeforeReturn = false;
    std::thread worker([&] {
        auto event = std::make_shared<TFinishTaskEvent>();
        QueueServiceContextTask(event, [&] { ranOn = std::this_thread::get_id(); });
        // Read straight after the call with no Wait, so true can only mean that the task had
        // finished inside it.
        eventSetBeforeReturn = event->IsSet();
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    });
    worker.join();
    EXPECT_TRUE(eventSetBeforeReturn);
}

TEST_F(TServiceContextTest, AFailingTaskIsLoggedItsEventSetAndTheThreadGoesOn)
{
    auto event = std::make_shared<TFinishTaskEvent>();
    QueueServiceContextTask(event, [] { throw std::runtime_error("broken task"); });
    // Returns only if the event is set for a task that threw; otherwise the test would hang here.
    event->Wait();
    bool ran = false;
    // Once this waited-for task has run, the thread has finished with the failed one, so the log
    // can be counted without polling.
    QueueServiceContextTask(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(Count("Service thread task raised exception"), 1);
}

TEST_F(TServiceContextTest, IdleNoticeIsWrittenOnceAndReArmedByANewTask)
{
    // Atomic because the service thread reads the clock while this thread moves it. Time passes
    // only when the test says so: from 0 to 30001, then on to 60002, the same step of 30001 for
    // each idle spell.
    std::atomic<double> now{0};
    GLContextManager().SetServiceClock([&now] { return now.load(); });
    GLContextManager().SetServiceIdleWait(5);
    QueueServiceContextTask(nullptr, [] {});
    now = 30001;
    // The wait ends at n notices or more and the count is then read afresh, so the exact
    // comparisons below catch an extra notice as well as a missing one.
    const auto waitForNotices = [&](int n) {
        (void)WaitUntil([&] { return Count("Service context queue task depleted") >= n; },
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        return Count("Service context queue task depleted");
    };
    EXPECT_EQ(waitForNotices(1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Count("Service context queue task depleted"), 1) << "written once per idle spell";
    // Queued and finished while the clock still reads 30001, so the jump to 60002 falls wholly in
    // the new idle spell.
    QueueServiceContextTask(nullptr, [] {});
    now = 60002;
    EXPECT_EQ(waitForNotices(2), 2);
    GLContextManager().SetServiceIdleWait(30000);
    // The clock lambda refers to the local now, so it must be replaced before the test returns.
    // The checks above are EXPECTs, which let the test run on to this line after a failure.
    GLContextManager().SetServiceClock({});
}

TEST_F(TServiceContextTest, StopsCleanlyAndStartsAgain)
{
    GLContextManager().Terminate();
    EXPECT_EQ(GetServiceContext(), nullptr);
    // Counted with no wait: Terminate has to return after the thread has written its last line.
    EXPECT_EQ(Count("Service thread finished"), 1);
    bool ran = false;
    // No thread after a stop: the task is refused with a message, nothing runs, nobody waits.
    EXPECT_FALSE(QueueServiceContextTask(nullptr, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(Count("Service context task refused: the service context is not running"), 1);
    GLContextManager().StartServiceContext();
    ASSERT_NE(GetServiceContext(), nullptr);
    QueueServiceContextTask(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(TServiceContextTest, AnyThreadCanActivateTheServiceContextBetweenTasks)
{
    TGLContext* service = GetServiceContext();
    ASSERT_NE(service, nullptr);
    QueueServiceContextTask(nullptr, [] {});
    service->Activate(); // it is held only while a task runs
    EXPECT_EQ(ThreadCurrentContext(), service);
    service->Deactivate();
}

// In a fresh process (no fixture: it would start the service context first), the GUI thread's first
// task starts the service context and runs there, never inline.
TEST(TServiceContextTestFreshProcess, TheGuiThreadsFirstTaskStartsTheServiceContextAndRunsThere)
{
    // In this style the child runs the test binary again from the start for this one test, so no
    // service context from an earlier test exists in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PrepareHeadlessEgl();
            std::thread::id ranOn;
            TGLContext* currentThere = nullptr;
            const bool queued = QueueServiceContextTask(nullptr, [&] {
                // ranOn starts as the id of no thread, so the check below can tell a task that
                // never ran from one that ran inline on the calling thread.
                ranOn = std::this_thread::get_id();
                currentThere = ThreadCurrentContext();
            });
            const bool viaService = queued && ranOn != std::thread::id() && ranOn != std::this_thread::get_id() &&
                                    currentThere && currentThere == GetServiceContext();
            std::_Exit(viaService ? 0 : 1); // no exit-time teardown in the child
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
