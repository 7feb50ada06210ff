// The parent-destroy hook's bookkeeping without a window system: which registrations a going window
// calls, in which order, and what an event that unregisters or raises does to the others.
#include "render/RenderLog.h"
#include "render/platform/ParentDestroyHook.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tl::render;
using namespace tl::render::platform;

namespace {

class TParentDestroyHookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPrevious = SetRenderLogSink([this](tl::foundation::TLogLevel, std::string_view t) { FLog.emplace_back(t); });
    }
    void TearDown() override
    {
        // The registrations live outside the fixture and their callbacks capture this, so an entry
        // left behind would write into a destroyed fixture when a later test runs the hook. A
        // window number used by a new test has to be added here.
        for (TNativeDevice w : {10, 11, 12, 20, 21})
            UnregisterParentDestroyCallback(w);
        SetRenderLogSink(FPrevious);
    }
    void Register(TNativeDevice window, char mark, std::function<void()> also = {})
    {
        RegisterParentDestroyCallback(window, [this, mark, also] {
            FCalls += mark;
            if (also)
                also();
        }, this);
    }
    std::string FCalls;
    std::vector<std::string> FLog;
    TRenderLogSink FPrevious;
};

TEST_F(TParentDestroyHookTest, CallsTheEntriesOnTheGoingWindowsLastFirst)
{
    Register(10, 'A');
    Register(11, 'B');
    Register(12, 'C');
    Register(11, 'D');
    const TNativeDevice going[] = {11, 12};
    // Entries are walked from the last registration back: D on 11, C on 12, B on 11. A stays
    // silent because window 10 is not going.
    ParentDestroyHook(going);
    EXPECT_EQ(FCalls, "DCB");
    // Unregistering goes by window, so B and D both leave. C answers again below, as a call does
    // not use up its entry.
    UnregisterParentDestroyCallback(11);
    FCalls.clear();
    ParentDestroyHook(going);
    EXPECT_EQ(FCalls, "C");
}

TEST_F(TParentDestroyHookTest, AnEventThatUnregistersOrRaisesLeavesTheRestRight)
{
    Register(21, 'F');
    Register(20, 'E', [] { UnregisterParentDestroyCallback(21); });
    Register(12, 'R', [] { throw std::runtime_error("broken"); });
    Register(10, 'A');
    const TNativeDevice going[] = {10, 12, 20, 21};
    // The walk runs A, R, E. R's exception becomes the single log line and the walk goes on to E,
    // which removes F.
    ParentDestroyHook(going);
    EXPECT_EQ(FCalls, "ARE") << "F was unregistered by E before its turn";
    ASSERT_EQ(FLog.size(), 1u);
    EXPECT_EQ(FLog[0], "Delete context failed: broken");
}

} // namespace
