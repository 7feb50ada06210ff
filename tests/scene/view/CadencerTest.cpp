// The cadencer's time logic on a fake clock, and its drive on the Qt event loop (no display needed).
#include "scene/view/Cadencer.h"
#include "scene/Scene.h"
#include "tests/support/EventWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tl::scene;

namespace {

// The time the fixture's cadencer reads through the clock installed in SetUp. It moves only where
// a test or a progress handler adds to it, so expected deltas follow from the additions alone and
// not from the speed of the machine.
double gNow = 0;

// Reuses the application object if one exists and otherwise creates it on the first call. Qt keeps
// referring to argc and argv for as long as the application lives, so both are static. The created
// object is never deleted.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_scene";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

/// Turns the event loop until the condition holds, at most `turns` times; returns the condition.
template <typename F>
bool TurnLoopUntil(F condition, int turns = 20000)
{
    // The condition is tested before each turn, so one that already holds handles no events.
    // processEvents does not wait for new events here, which makes the bound a number of turns and
    // not a length of time.
    for (int i = 0; i < turns && !condition(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return condition();
}

// One recorded progress call. The test of the pass totals reuses it with newTime holding the time
// before the pass.
struct TStep
{
    double delta, newTime;
};

// Gives each test a cadencer in manual mode, attached to a scene and reset at clock 100, so
// nothing advances until the test calls Progress or switches the mode to start the drive.
class TCadencerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        (void)App();
        // Not zero, so that times counted from Reset differ from the raw clock: one and a half
        // seconds later the cadencer must say 1.5 and not 101.5.
        gNow = 100;
        SetCadencerClock([] { return gNow; });
        Cadencer = std::make_unique<TGLCadencer>();
        // Must come before SetScene: a new cadencer is enabled and in cmASAP, and attaching a
        // scene in that state starts the drive.
        Cadencer->SetMode(TGLCadencerMode::cmManual);
        Cadencer->SetScene(&Scene);
        Cadencer->Reset();
        Cadencer->OnProgress = [this](tl::foundation::TObject&, double d, double t) { Steps.push_back({d, t}); };
        Scene.SetOnProgress([this](tl::foundation::TObject&, double, double) { ++SceneSteps; });
    }
    void TearDown() override
    {
        // The cadencer goes before the loop is turned, because its handlers may refer to locals of
        // the test body, which no longer exist here. The hooks are global to the process and are
        // put back last, once the drive has had its turns to stop.
        Cadencer.reset();
        TurnLoopUntil([] { return !CadencerDriveActive(); }, 100);
        SetCadencerClock(nullptr);
        SetCadencerTickCount(nullptr);
        SetCadencerExceptionReport(nullptr);
    }

    TGLScene Scene;
    std::unique_ptr<TGLCadencer> Cadencer;
    std::vector<TStep> Steps;
    // Counted apart from Steps, since a step of zero length reaches OnProgress but does not
    // advance the scene.
    int SceneSteps = 0;
};

TEST_F(TCadencerTest, PassTakesStepsByTheDeltaLimits)
{
    struct Case
    {
        const char* name;
        // A limit of 0 is off. The elapsed value is how far the clock moves before the single
        // pass.
        double min, max, fixed, elapsed;
        std::vector<double> deltas;
        // How far the origin moves when time is dropped. With a maximum of 0.1 and 1.0 elapsed,
        // one step of 0.1 is taken and the other 0.9 goes into the origin, so it is not made up
        // later. Time that is merely carried leaves the origin alone.
        double originShift;
    };
    const Case cases[] = {
        {"one step of the whole delta", 0, 0, 0, 0.5, {0.5}, 0},
        {"min above the elapsed time: nothing", 1, 0, 0, 0.5, {}, 0},
        {"max drops the excess", 0, 0.1, 0, 1.0, {0.1}, 0.9},
        {"fixed steps, remainder carried", 0, 0, 0.2, 0.7, {0.2, 0.2, 0.2}, 0},
        {"zero delta: one step", 0, 0, 0, 0.0, {0.0}, 0},
    };
    for (const Case& c : cases) {
        Steps.clear();
        SceneSteps = 0;
        // Discards what the case before left unstepped, such as the 0.5 held back by the minimum,
        // which would otherwise add to this case's delta.
        Cadencer->Reset();
        Cadencer->SetMinDeltaTime(c.min);
        Cadencer->SetMaxDeltaTime(c.max);
        Cadencer->SetFixedDeltaTime(c.fixed);
        const double origin = Cadencer->OriginTime();
        gNow += c.elapsed;
        Cadencer->Progress();
        // Stops the test on a mismatch, because the loop below indexes both lists by the same
        // counter.
        ASSERT_EQ(Steps.size(), c.deltas.size()) << c.name;
        for (std::size_t i = 0; i < Steps.size(); ++i)
            EXPECT_NEAR(Steps[i].delta, c.deltas[i], 1e-9) << c.name;
        EXPECT_NEAR(Cadencer->OriginTime() - origin, c.originShift, 1e-9) << c.name;
        // The scene is advanced by every step but a zero one.
        int expectedScene = 0;
        for (double d : c.deltas)
            expectedScene += d != 0 ? 1 : 0;
        EXPECT_EQ(SceneSteps, expectedScene) << c.name;
    }
}

// Two advances of 0.75 against a minimum of 1: the first pass takes no step, the second takes one
// of 1.5, so the time held back is not lost.
TEST_F(TCadencerTest, TimeNotSteppedIsCarriedIntoTheNextPass)
{
    Cadencer->SetMinDeltaTime(1);
    gNow += 0.75;
    Cadencer->Progress();
    EXPECT_TRUE(Steps.empty());
    gNow += 0.75;
    Cadencer->Progress();
    ASSERT_EQ(Steps.size(), 1u);
    EXPECT_NEAR(Steps[0].delta, 1.5, 1e-9);

    // Binary fractions, so that the carried remainder adds up exactly.
    Steps.clear();
    // With the minimum still at 1, the 0.625 that follows would give no step at all.
    Cadencer->SetMinDeltaTime(0);
    Cadencer->SetFixedDeltaTime(0.25);
    gNow += 0.625; // two steps, 0.125 left over
    Cadencer->Progress();
    gNow += 0.125;
    Cadencer->Progress();
    // The 0.125 left over and the new 0.125 make exactly one more step of 0.25, the third.
    EXPECT_EQ(Steps.size(), 3u);
}

TEST_F(TCadencerTest, PausesAndSpeedChangesKeepTheTimeContinuous)
{
    gNow += 1;
    Cadencer->Progress();
    Cadencer->SetEnabled(false);
    gNow += 10;
    Cadencer->SetEnabled(true);
    gNow += 0.5;
    // Drops the step taken before the pause, so that only the pass after it is examined.
    Steps.clear();
    Cadencer->Progress();
    ASSERT_EQ(Steps.size(), 1u);
    EXPECT_NEAR(Steps[0].delta, 0.5, 1e-9) << "the pause is not measured";
    EXPECT_NEAR(Cadencer->CurrentTime(), 1.5, 1e-9);

    // The new factor applies from here on: 1.5 so far plus 1 second at double speed is 3.5.
    // Scaling the whole run afresh would make the time jump.
    Cadencer->SetTimeMultiplier(2);
    gNow += 1;
    // No pass has run since the clock moved, so this value comes from the clock at the moment of
    // the call.
    EXPECT_NEAR(Cadencer->GetCurrentTime(), 3.5, 1e-9);
    // A factor of zero disables the cadencer and a later nonzero one enables it again. The 5
    // seconds between count as a pause, so the time is still 3.5.
    Cadencer->SetTimeMultiplier(0);
    EXPECT_FALSE(Cadencer->Enabled());
    gNow += 5;
    Cadencer->SetTimeMultiplier(2);
    EXPECT_TRUE(Cadencer->Enabled());
    EXPECT_NEAR(Cadencer->GetCurrentTime(), 3.5, 1e-9);
}

TEST_F(TCadencerTest, ProgressEventsCarryThePassTimesAndNestedCallsReturn)
{
    Cadencer->SetFixedDeltaTime(0.25);
    std::vector<TStep> totals;
    Cadencer->OnTotalProgress = [&](tl::foundation::TObject&, double d, double t) { totals.push_back({d, t}); };
    int nested = 0;
    Scene.SetOnProgress([&](tl::foundation::TObject&, double, double) {
        ++nested;
        Cadencer->Progress(); // returns at once while the scene is advanced
    });
    gNow += 1;
    Cadencer->Progress();
    // One scene step for each 0.25 of the elapsed 1.0. A nested call that took steps of its own
    // would raise this count.
    EXPECT_EQ(nested, 4);
    ASSERT_EQ(Steps.size(), 4u);
    for (const TStep& s : Steps)
        EXPECT_NEAR(s.newTime, 1.0, 1e-9) << "the time of the whole pass";
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_NEAR(totals[0].delta, 1.0, 1e-9);
    EXPECT_NEAR(totals[0].newTime, 0.0, 1e-9) << "the time before the pass";
    EXPECT_FALSE(Cadencer->IsBusy());
}

/// Records the order of passes and of user events.
class TRecorder : public QObject
{
public:
    // Holds the log by reference, so the log must outlive the recorder.
    explicit TRecorder(std::vector<std::string>& log) : FLog(log) {}
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            FLog.push_back("event");
            return true;
        }
        return QObject::event(e);
    }

private:
    std::vector<std::string>& FLog;
};

TEST_F(TCadencerTest, DriveRunsOnePassPerTripAndStopsWhenDisabledFromAPass)
{
    std::vector<std::string> log;
    TRecorder recorder(log);
    int passes = 0;
    Cadencer->OnProgress = [&](tl::foundation::TObject&, double, double) {
        log.push_back("pass");
        // Posted from inside the first pass, so it waits in the queue when that pass ends. Its
        // place before the second pass in the log shows that the drive goes back through the loop
        // between passes. Qt owns the event once it is posted.
        if (++passes == 1)
            QCoreApplication::postEvent(&recorder, new QEvent(QEvent::User));
        if (passes == 3)
            Cadencer->SetEnabled(false);
        gNow += 0.01;
    };
    Cadencer->SetMode(TGLCadencerMode::cmASAP);
    EXPECT_TRUE(CadencerDriveActive());
    ASSERT_TRUE(TurnLoopUntil([] { return !CadencerDriveActive(); }));
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"pass", "event", "pass", "pass"}));
    // Further turns show that no tick left in the queue leads to another pass.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(passes, 3);
}

TEST_F(TCadencerTest, FailingCadencerIsReportedAndDisabledWhileOthersRun)
{
    TGLCadencer other;
    other.SetMode(TGLCadencerMode::cmManual);
    other.SetScene(&Scene);
    int otherPasses = 0;
    other.OnProgress = [&](tl::foundation::TObject&, double, double) { ++otherPasses; };
    std::vector<std::string> reports;
    // Rethrowing is the way to reach the message behind an exception_ptr. The hook is installed
    // before either cadencer is driven, so the first failure is already caught by it.
    SetCadencerExceptionReport([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            reports.push_back(ex.what());
        }
    });
    Cadencer->OnProgress = [](tl::foundation::TObject&, double, double) { throw std::runtime_error("step failed"); };
    Cadencer->SetMode(TGLCadencerMode::cmASAP);
    other.SetMode(TGLCadencerMode::cmASAP);
    ASSERT_TRUE(TurnLoopUntil([&] { return otherPasses >= 5; }));
    // Exactly one report although the other cadencer passes at least five times: the failing one
    // is disabled at its first exception and not tried again.
    EXPECT_EQ(reports, (std::vector<std::string>{"step failed"}));
    EXPECT_FALSE(Cadencer->Enabled());
    EXPECT_TRUE(other.Enabled());
    // The drive stays active while an enabled cadencer needs it, so this one has to be disabled
    // before the wait below can succeed.
    other.SetEnabled(false);
    EXPECT_TRUE(TurnLoopUntil([] { return !CadencerDriveActive(); }));
}

TEST_F(TCadencerTest, TicksWithinOneMillisecondFallBackToTheTimer)
{
    SetCadencerTickCount([] { return std::int64_t(42); }); // every tick handled in the tick it was posted
    int passes = 0;
    // The clock stands still in this test, so the steps have zero length, and those still reach
    // OnProgress and are counted.
    Cadencer->OnProgress = [&](tl::foundation::TObject&, double, double) { ++passes; };
    // A running count that earlier tests may have raised, so only the difference from here is
    // compared.
    const std::int64_t timerPasses = CadencerTimerPasses();
    Cadencer->SetMode(TGLCadencerMode::cmASAP);
    // The timer pass needs a millisecond of real time: the loop waits for it, bounded.
    (void)tl::testsupport::WaitUntil([&] { return CadencerTimerPasses() != timerPasses; },
                                     [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    EXPECT_EQ(CadencerTimerPasses(), timerPasses + 1);
    // Thousands of passes come from the event loop before the single timer pass, so the fallback
    // sets in only after a long run within one tick.
    EXPECT_GT(passes, 5000);
    Cadencer->SetEnabled(false);
    EXPECT_TRUE(TurnLoopUntil([] { return !CadencerDriveActive(); }));
}

TEST_F(TCadencerTest, FreedSceneLeavesTheCadencerRunningWithoutSceneSteps)
{
    auto scene = std::make_unique<TGLScene>();
    int sceneSteps = 0, passes = 0;
    scene->SetOnProgress([&](tl::foundation::TObject&, double, double) { ++sceneSteps; });
    Cadencer->SetScene(scene.get());
    Cadencer->OnProgress = [&](tl::foundation::TObject&, double, double) {
        ++passes;
        gNow += 0.01;
    };
    Cadencer->SetMode(TGLCadencerMode::cmASAP);
    // Two passes, because the first finds the clock unmoved and its zero step does not advance the
    // scene. The second sees the 0.01 added by the handler.
    ASSERT_TRUE(TurnLoopUntil([&] { return passes >= 2; }));
    EXPECT_GE(sceneSteps, 1);
    scene.reset();
    // The scene's destruction clears the cadencer's pointer to it. The cadencer stays enabled, and
    // the passes counted below go on without a scene.
    EXPECT_EQ(Cadencer->Scene(), nullptr);
    const int before = passes;
    ASSERT_TRUE(TurnLoopUntil([&] { return passes >= before + 3; }));
    Cadencer->SetEnabled(false);
    EXPECT_TRUE(TurnLoopUntil([] { return !CadencerDriveActive(); }));
}

/// Counts its steps.
class TCountingSubscriber : public tl::foundation::TGLCadenceAbleComponent
{
public:
    using TGLCadenceAbleComponent::TGLCadenceAbleComponent;
    void DoProgress(const tl::foundation::TProgressTimes&) override
    {
        ++Steps;
        // Calling an empty std::function throws, so the hook is optional. It runs after the count,
        // so a step that frees another subscriber is already recorded.
        if (OnStep)
            OnStep();
    }
    int Steps = 0;
    std::function<void()> OnStep;
};

TEST_F(TCadencerTest, FreedSubscribersLeaveTheListInManualAndDrivenPasses)
{
    auto first = std::make_unique<TCountingSubscriber>(nullptr);
    auto second = std::make_unique<TCountingSubscriber>(nullptr);
    TCountingSubscriber last(nullptr);
    Cadencer->Subscribe(*first);
    Cadencer->Subscribe(*second);
    Cadencer->Subscribe(last);
    // The first frees the second during a step: the list is read afresh, the freed one is not reached.
    first->OnStep = [&] { second.reset(); };
    gNow += 0.1;
    Cadencer->Progress();
    EXPECT_EQ(first->Steps, 1);
    EXPECT_EQ(last.Steps, 1);
    first.reset();
    gNow += 0.1;
    Cadencer->Progress();
    EXPECT_EQ(last.Steps, 2);
    // And in the drive's passes.
    auto driven = std::make_unique<TCountingSubscriber>(nullptr);
    Cadencer->Subscribe(*driven);
    int passes = 0;
    Cadencer->OnProgress = [&](tl::foundation::TObject&, double, double) {
        // Frees a subscriber from within a driven pass, while the cadencer still has it in its
        // list.
        if (++passes == 2)
            driven.reset();
        gNow += 0.01;
    };
    Cadencer->SetMode(TGLCadencerMode::cmASAP);
    ASSERT_TRUE(TurnLoopUntil([&] { return passes >= 5; }));
    // Two steps from the manual passes and at least five from the driven ones.
    EXPECT_GE(last.Steps, 7);
    Cadencer->SetEnabled(false);
    EXPECT_TRUE(TurnLoopUntil([] { return !CadencerDriveActive(); }));
    // A cadencer that goes first leaves nothing behind in its subscribers.
    TCountingSubscriber outliving(nullptr);
    // The cadencer is destroyed first here, and the subscribers still on its list are destroyed
    // afterwards, at the end of the test. The reset in TearDown then finds an empty pointer and
    // does nothing.
    Cadencer->Subscribe(outliving);
    Cadencer.reset();
}

TEST_F(TCadencerTest, ApplicationIdleModeRunsFromTheLoopLikeASAP)
{
    int passes = 0;
    Cadencer->OnProgress = [&](tl::foundation::TObject&, double, double) {
        ++passes;
        gNow += 0.01;
    };
    Cadencer->SetMode(TGLCadencerMode::cmApplicationIdle);
    EXPECT_TRUE(CadencerDriveActive());
    ASSERT_TRUE(TurnLoopUntil([&] { return passes >= 3; }));
    Cadencer->SetEnabled(false);
    EXPECT_TRUE(TurnLoopUntil([] { return !CadencerDriveActive(); }));
    const int stopped = passes;
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(passes, stopped);
}

// Runs without the fixture to see the defaults: a new cadencer is enabled and in cmASAP, yet the
// drive starts only when a scene is attached. Detaching it lets the drive stop, for which the loop
// is given some turns.
TEST(CadencerAttachment, NoSceneNoDrive)
{
    (void)App();
    TGLCadencer cadencer;
    EXPECT_TRUE(cadencer.Enabled());
    EXPECT_EQ(cadencer.Mode(), TGLCadencerMode::cmASAP);
    EXPECT_FALSE(CadencerDriveActive());
    TGLScene scene;
    cadencer.SetScene(&scene);
    EXPECT_TRUE(CadencerDriveActive());
    cadencer.SetScene(nullptr);
    EXPECT_TRUE(TurnLoopUntil([] { return !CadencerDriveActive(); }));
}

} // namespace
