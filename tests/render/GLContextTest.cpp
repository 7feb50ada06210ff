// Contexts, the manager and handles on fake contexts that record their GL calls: nested activation,
// sharing groups, names shared or made per context, and data-change marks.
#include "foundation/Assert.h"
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/RenderLog.h"
#include "tests/support/FakeContext.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>

using namespace tl::render;
using tl::testsupport::TFakeContext;
using tl::testsupport::TRecordingGL;

namespace {

// Tests the context bookkeeping without a driver: each TFakeContext is built over the fixture's
// TRecordingGL, which notes GL calls by name so that a test can check what was sent or that
// nothing was. Many tests activate a context, allocate a handle, clear the record and then look
// only at the calls of the next step. The fixture also collects log lines through the render log
// sink. Its members outlive the contexts local to a test body, so calls made while those are
// destroyed still have a recorder.
class TGLContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FGL.Install();
        // The lambda points at this fixture, so TearDown has to put the previous sink back before
        // the fixture is destroyed.
        FPrevious = SetRenderLogSink([this](tl::foundation::TLogLevel, std::string_view t) { FLog.emplace_back(t); });
    }
    void TearDown() override { SetRenderLogSink(FPrevious); }
    TRecordingGL FGL;
    std::vector<std::string> FLog;
    TRenderLogSink FPrevious;
};

TEST_F(TGLContextTest, NestedActivationTouchesThePlatformOnce)
{
    TFakeContext context(FGL);
    context.Activate();
    context.Activate();
    EXPECT_EQ(ThreadCurrentContext(), &context);
    context.Deactivate();
    context.Deactivate();
    // Two activations and two deactivations reach the platform once each: only the first level in
    // and the last level out count.
    EXPECT_EQ(context.FPlatformActivations, 1);
    EXPECT_EQ(context.FPlatformDeactivations, 1);
    EXPECT_EQ(ThreadCurrentGL(), &NoContextGL());
    // One deactivation more than activations is an error, not a silent no-op.
    EXPECT_THROW(context.Deactivate(), EGLContext);
}

TEST_F(TGLContextTest, ActiveFalseUndoesEveryLevel)
{
    TFakeContext context(FGL);
    for (int i = 0; i < 3; ++i)
        context.Activate();
    // All three levels end at once, with a single platform deactivation.
    context.SetActive(false);
    EXPECT_FALSE(context.Active());
    EXPECT_EQ(context.FPlatformDeactivations, 1);
}

TEST_F(TGLContextTest, FormatIsFrozenWhileActiveAndCreationIsOnce)
{
    TFakeContext context(FGL);
    context.Activate();
    EXPECT_THROW(context.SetColorBits(16), EGLContext);
    context.Deactivate();
    // The same call that threw above is accepted once the context is inactive, although the
    // context has already been created.
    context.SetColorBits(16);
    EXPECT_EQ(context.ColorBits(), 16);
    EXPECT_THROW(context.CreateContext(0), EGLContext);
    // The second argument leaves this fake uncreated, so Activate must refuse it.
    TFakeContext notCreated(FGL, false);
    EXPECT_THROW(notCreated.Activate(), EGLContext);
    EXPECT_FALSE(notCreated.Active()) << "the failed activation left nothing behind";
    EXPECT_THROW(GLContextManager().AddContext(context), EGLContext);
}

TEST_F(TGLContextTest, AnotherThreadWaitsForTheLastDeactivation)
{
    TFakeContext context(FGL);
    context.Activate();
    std::atomic<bool> otherActivated{false};
    // Makes sure the other thread is running before the wait below begins.
    std::latch started(1);
    std::thread other([&] {
        started.count_down();
        // Blocks here until the main thread gives up its last level.
        context.Activate();
        otherActivated = true;
        context.Deactivate();
    });
    started.wait();
    // Gives the other thread time to reach Activate. On a slow machine this can only make the
    // check weaker; it cannot fail a correct run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must not become an ASSERT: returning here would destroy a joinable thread and end the
    // process.
    EXPECT_FALSE(otherActivated.load());
    context.Deactivate();
    // Joining before the deactivation above would deadlock, as the other thread waits for it.
    other.join();
    EXPECT_TRUE(otherActivated.load());
}

TEST_F(TGLContextTest, SharingGroupsJoinWhole)
{
    TFakeContext a(FGL), b(FGL), c(FGL);
    EXPECT_TRUE(a.ShareLists(b));
    // Joining b and c also brings in a, so all nine pairs below must share, each context with
    // itself included.
    EXPECT_TRUE(b.ShareLists(c));
    for (TFakeContext* x : {&a, &b, &c})
        for (TFakeContext* y : {&a, &b, &c})
            EXPECT_TRUE(x->SharesWith(*y));
    // Only b leaves; a and c stay together though b was the link between them.
    b.DestroyContext();
    EXPECT_FALSE(a.SharesWith(b));
    EXPECT_TRUE(a.SharesWith(c));
}

TEST_F(TGLContextTest, LastPlatformContextGoneCallsNotificationsNewestFirst)
{
    const int before = GLContextManager().CreatedRCCount();
    // The notifications run when the last created context goes, so a context left alive elsewhere
    // would keep them from running here.
    ASSERT_EQ(before, 0) << "no context of another test is alive";
    // Declared outside the block because the callbacks write to it while the context is being
    // destroyed.
    std::vector<int> order;
    {
        TFakeContext context(FGL);
        // The first argument serves only as a key; two distinct addresses are enough.
        GLContextManager().LastContextDestroyNotification(&order, [&] { order.push_back(1); });
        GLContextManager().LastContextDestroyNotification(&before, [&] { order.push_back(2); });
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    // A notification is dropped once it has been called, so its key is no longer found.
    EXPECT_THROW(GLContextManager().RemoveNotification(&order), EGLContext);
}

TEST_F(TGLContextTest, SharedListNameIsReusedAndSurvivesTheFirstContext)
{
    // Held by pointer so that it can be destroyed in the middle of the test while b lives on.
    auto a = std::make_unique<TFakeContext>(FGL);
    TFakeContext b(FGL);
    ASSERT_TRUE(a->ShareLists(b));
    TGLListHandle list;
    a->Activate();
    const GLuint name = list.AllocateHandle();
    a->Deactivate();
    // Drops the first GenLists, so one found later could only come from b.
    FGL.Clear();
    b.Activate();
    EXPECT_EQ(list.AllocateHandle(), name);
    b.Deactivate();
    EXPECT_TRUE(FGL.CallsOf("GenLists").empty());
    // Allocating in b made no new name, yet b now counts as an owner, which is what keeps the name
    // alive when a goes.
    EXPECT_EQ(b.OwnedHandlesCount(), 1);
    a.reset();
    EXPECT_TRUE(FGL.CallsOf("DeleteLists").empty()) << "b still holds the name";
    b.Activate();
    EXPECT_EQ(list.Handle(), name);
    b.Deactivate();
}

TEST_F(TGLContextTest, VirtualHandleAllocatesInEveryContext)
{
    TFakeContext a(FGL), b(FGL);
    ASSERT_TRUE(a.ShareLists(b));
    TGLVirtualHandle handle;
    // Counting up from 40 gives each allocation its own non-zero name: 40 in a, 41 in b.
    GLuint next = 40;
    int allocations = 0;
    handle.FOnAllocate = [&](TGLVirtualHandle&, GLuint& n) {
        n = next++;
        ++allocations;
    };
    for (TFakeContext* c : {&a, &b}) {
        c->Activate();
        handle.AllocateHandle();
        c->Deactivate();
    }
    // Two allocations despite the shared group: unlike a list name, a virtual handle is made anew
    // for each context.
    EXPECT_EQ(allocations, 2);
}

TEST_F(TGLContextTest, DataMarksFollowTheSharingGroup)
{
    TFakeContext a(FGL), b(FGL), loner(FGL);
    ASSERT_TRUE(a.ShareLists(b));
    TGLTextureHandle texture;
    for (TFakeContext* c : {&a, &b, &loner}) {
        c->Activate();
        texture.AllocateHandle();
        c->Deactivate();
    }
    // Marks the data as changed for every holder, here the group of a and b and the separate
    // loner.
    texture.NotifyChangesOfData();
    a.Activate();
    EXPECT_TRUE(texture.IsDataNeedUpdate());
    texture.NotifyDataUpdated();
    EXPECT_FALSE(texture.IsDataNeedUpdate());
    a.Deactivate();
    b.Activate();
    // The update made in a counts for b too, because both see the same texture object.
    EXPECT_FALSE(texture.IsDataNeedUpdate());
    b.Deactivate();
    loner.Activate();
    EXPECT_TRUE(texture.IsDataNeedUpdate());
    loner.Deactivate();
    // Still false, since loner has not taken the new data.
    EXPECT_FALSE(texture.IsDataComplitelyUpdated());
}

TEST_F(TGLContextTest, FreeingATextureForgetsItsBindingsOnEveryUnit)
{
    TFakeContext context(FGL);
    context.Activate();
    {
        TGLTextureHandle texture;
        const GLuint name = texture.AllocateHandle();
        context.GLStates().SetTextureBinding(0, TGLTextureTarget(2), name);
        // A second unit and another target, so that clearing just one binding would not pass.
        context.GLStates().SetTextureBinding(7, TGLTextureTarget(8), name);
        FGL.Clear();
        texture.DestroyHandle();
        // GL resets the current context's bindings of a deleted texture to zero, and the cached
        // state has to say the same.
        EXPECT_EQ(context.GLStates().TextureBinding(0, TGLTextureTarget(2)), 0u);
        EXPECT_EQ(context.GLStates().TextureBinding(7, TGLTextureTarget(8)), 0u);
        EXPECT_EQ(FGL.CallsOf("DeleteTextures").size(), 1u);
    }
    EXPECT_EQ(ThreadCurrentContext(), &context) << "destroying a handle keeps the current context";
    context.Deactivate();
}

TEST_F(TGLContextTest, ASharedTextureDestroyedLeavesNoBindingInAnyHolder)
{
    TFakeContext a(FGL), b(FGL);
    ASSERT_TRUE(a.ShareLists(b));
    TGLTextureHandle texture;
    GLuint name = 0;
    for (TFakeContext* c : {&a, &b}) {
        c->Activate();
        // Both rounds give the same name, as a and b share.
        name = texture.AllocateHandle();
        c->GLStates().SetTextureBinding(1, TGLTextureTarget(2), name);
        c->Deactivate();
    }
    // No context is active here, so the handle has to reach its holders itself. GL unbinds a
    // deleted texture only in the context that is current, so the cached binding of the other one
    // needs clearing separately.
    texture.DestroyHandle();
    EXPECT_EQ(a.GLStates().TextureBinding(1, TGLTextureTarget(2)), 0u);
    EXPECT_EQ(b.GLStates().TextureBinding(1, TGLTextureTarget(2)), 0u);
}

// A handle or a context activated lower down, under another context's activation, is freed from its
// destructor like any other: the name is deleted in its own context and the top context stays current.
TEST_F(TGLContextTest, HandlesAndContextsUnderAnotherActivationAreFreed)
{
    auto a = std::make_unique<TFakeContext>(FGL);
    TFakeContext b(FGL);
    a->Activate();
    auto list = std::make_unique<TGLListHandle>();
    const GLuint listName = list->AllocateHandle();
    // Not freed by hand: its name has to be deleted when a is destroyed.
    TGLListHandle kept;
    const GLuint keptName = kept.AllocateHandle();
    // Puts b on top while a is still active below, so neither deletion that follows may use the
    // current context as it stands.
    b.Activate();
    FGL.Clear();
    list.reset();
    // Comparing the whole list demands one deletion with exactly this name and a count of one.
    EXPECT_EQ(FGL.CallsOf("DeleteLists"), (std::vector<std::string>{TRecordingGL::Call("DeleteLists", listName, 1)}));
    EXPECT_EQ(ThreadCurrentContext(), &b);
    // The GL table must return to b together with the current context; if only one did, later
    // calls would go to the wrong context.
    EXPECT_EQ(ThreadCurrentGL(), &b.GL());
    EXPECT_TRUE(a->Active()) << "a's own activation is untouched";

    FGL.Clear();
    a.reset(); // its activation under b ends with it
    EXPECT_EQ(FGL.CallsOf("DeleteLists"), (std::vector<std::string>{TRecordingGL::Call("DeleteLists", keptName, 1)}));
    EXPECT_EQ(ThreadCurrentContext(), &b);
    EXPECT_EQ(ThreadCurrentGL(), &b.GL());
    // With a destroyed, leaving b must end with no context instead of going back to the level
    // recorded below it.
    b.Deactivate();
    EXPECT_EQ(ThreadCurrentContext(), nullptr) << "no record of the destroyed context is left on the thread";
    EXPECT_EQ(ThreadCurrentGL(), &NoContextGL());
}

TEST_F(TGLContextTest, IndexedBindingsOfAPlainBufferFailAndBindNothing)
{
    TFakeContext context(FGL);
    context.Activate();
    {
        TGLVBOArrayBufferHandle buffer;
        buffer.AllocateHandle();
        // Removes the allocation's own calls, so the empty record expected at the end covers the
        // three requests alone.
        FGL.Clear();
        const std::function<void()> requests[] = {[&] { buffer.BindRange(0, 0, 16); },
                                                  [&] { buffer.BindBase(1); }, [&] { buffer.UnBindBase(1); }};
        for (const auto& request : requests) {
            // Caught by hand instead of with EXPECT_THROW because the message is checked too.
            try {
                request();
                ADD_FAILURE() << "an indexed binding of an array buffer went through";
            } catch (const tl::foundation::EAssertionFailed& e) {
                // rfind with position 0 tests for a prefix, which leaves room for further text
                // after it.
                EXPECT_EQ(std::string(e.what()).rfind("BindRange only XBO and UBO", 0), 0u) << e.what();
            }
        }
        EXPECT_EQ(FGL.Calls(), std::vector<std::string>{});
    }
    context.Deactivate();
}

TEST_F(TGLContextTest, AllocatingWithoutAContextLogsAndGivesNoName)
{
    TGLListHandle list;
    EXPECT_EQ(list.AllocateHandle(), 0u);
    // ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(FLog.empty());
    EXPECT_EQ(FLog.back(), "Failed to allocate OpenGL identifier - no active rendering context!");
    // The same lack of a context that AllocateHandle reports with a zero name is an exception
    // here.
    EXPECT_THROW(list.CreateAndAllocate(true), EGLContext);
}

} // namespace
