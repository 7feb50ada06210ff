/*
 * Turns clock readings into time steps and hands them to a scene, to subscribed components and to
 * callbacks. One shared event handler, created when the first cadencer attaches, drives the
 * enabled cadencers that have a scene and are not manual: a pass calls their Progress, then posts
 * the next tick, or retires the handler once its list is empty. A cadencer's time is (reference -
 * FOriginTime) * FTimeMultiplier, so pausing, rescaling and clamping work by moving FOriginTime.
 * The handler pointer and the replaceable hooks are plain globals without locking, so this belongs
 * on the thread running the event loop.
 */
#include "scene/view/Cadencer.h"

#include "foundation/Assert.h"
#include "foundation/GuiServices.h"
#include "scene/Scene.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace tl::scene {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "GLCadencer";

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The hooks live in function-local statics, so they exist from their first use, even when that
// comes from another file's static initialisation. An empty hook means the built-in behaviour.
TCadencerClock& Clock()
{
    static TCadencerClock clock;
    return clock;
}
TCadencerTickCount& TickCount()
{
    static TCadencerTickCount tick;
    return tick;
}
TCadencerExceptionReport& ExceptionReport()
{
    static TCadencerExceptionReport report;
    return report;
}

double ClockSeconds()
{
    return Clock() ? Clock()() : SteadySeconds();
}

std::int64_t TickMilliseconds()
{
    return TickCount() ? TickCount()() : SteadyMilliseconds();
}

/// Local wall-clock time in seconds (days x 86400), followed through the monotonic clock from the
/// first reading: a change of the system clock or of daylight saving neither stalls nor jumps the time.
double LocalWallSeconds()
{
    // Adding tm_gmtoff turns UTC seconds into local ones; 25569 is the number of days from
    // 1899-12-30 to 1970-01-01.
    static const double start = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return double(now + local.tm_gmtoff) + 25569.0 * 86400.0; // days since 1899-12-30
    }();
    static const double steadyStart = SteadySeconds();
    return start + (SteadySeconds() - steadyStart);
}

std::int64_t gTimerPasses = 0;

} // namespace

// Running cadencers keep their FOriginTime, so a clock with a different zero makes the time of
// those on cmPerformanceCounter jump.
void SetCadencerClock(TCadencerClock clock) { Clock() = std::move(clock); }
void SetCadencerTickCount(TCadencerTickCount tickCount) { TickCount() = std::move(tickCount); }
void SetCadencerExceptionReport(TCadencerExceptionReport report) { ExceptionReport() = std::move(report); }
std::int64_t CadencerTimerPasses() { return gTimerPasses; }

// ---- The drive -----------------------------------------------------------------------------------

/// The tick: a posted event stamped with the tick count of its posting.
class TTickEvent : public QEvent
{
public:
    static QEvent::Type TypeId()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    // The stamp is taken at posting; the handler compares it with the tick count at delivery to
    // see whether a whole trip through the loop took less than a millisecond.
    TTickEvent() : QEvent(TypeId()), Stamp(TickMilliseconds()) {}
    std::int64_t Stamp;
};

// Keeps itself going with one posted tick at a time: each completed pass posts the next. Detaching
// only nulls a slot, so indices stay valid while a pass is walking the list.
class TASAPHandler : public QObject
{
public:
    // Posting rather than running at once lets AttachCadencer add the first cadencer before the
    // first pass.
    TASAPHandler() { QCoreApplication::postEvent(this, new TTickEvent); }
    ~TASAPHandler() override { FTimer.stop(); }

    std::vector<TGLCadencer*> Cadencers; ///< slots of detached cadencers are null until packed

protected:
    bool event(QEvent* e) override
    {
        const bool isTimer = e->type() == QEvent::Timer && static_cast<QTimerEvent*>(e)->timerId() == FTimer.timerId();
        const bool isTick = e->type() == TTickEvent::TypeId();
        if (!isTimer && !isTick)
            return QObject::event(e);
        // The timer is single-shot in effect: left active, it would make the check below drop this
        // very pass.
        if (isTimer)
            FTimer.stop();
        // Counts ticks delivered in the millisecond they were posted. After 5001 in a row the loop
        // is spinning idle, so a 1 ms timer takes over for one pass; any slower tick starts the
        // count again.
        if (isTimer || static_cast<TTickEvent*>(e)->Stamp != TickMilliseconds())
            FTooFastCounter = 0;
        else if (++FTooFastCounter > 5000) {
            if (!FTimer.isActive())
                FTimer.start(1, this);
            FTooFastCounter = 0;
        }
        // With the timer pending, its event resumes the chain. FBusy is set when Progress pumps
        // events inside a pass; the outer pass posts the next tick itself, so posting here would
        // double the chain.
        if (FTimer.isActive() || FBusy)
            return true;
        FBusy = true;
        if (isTimer)
            ++gTimerPasses;
        // No exception leaves an event handler: each pass's failure is reported and that
        // cadencer disabled, the others still run.
        for (std::size_t i = Cadencers.size(); i-- > 0;) {
            // Walking backwards by index lets a pass append cadencers: they land behind i and wait
            // for the next pass.
            if (i >= Cadencers.size())
                continue;
            TGLCadencer* c = Cadencers[i];
            // The idle mode has no idle event to hang on in Qt: it is driven here like cmASAP.
            if (!c || c->FMode == TGLCadencerMode::cmManual || !c->FEnabled || c->FProgressing != 0)
                continue;
            if (QCoreApplication::closingDown()) {
                c->SetEnabled(false);
                continue;
            }
            try {
                c->Progress();
            } catch (...) {
                Report(std::current_exception());
                // The cadencer may have been freed by the failing pass only through its slot.
                if (i < Cadencers.size() && Cadencers[i] == c)
                    c->SetEnabled(false);
            }
        }
        // Nulled slots are packed only here, after the walk, when no index into the list is in
        // use.
        std::erase(Cadencers, nullptr);
        FBusy = false;
        if (!Cadencers.empty())
            QCoreApplication::postEvent(this, new TTickEvent);
        else
            Retire();
        return true;
    }

private:
    static void Report(std::exception_ptr error)
    {
        // A reporter that throws is silenced too, since this runs inside an event handler.
        try {
            if (ExceptionReport())
                ExceptionReport()(error);
            else {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& ex) {
                    ShowInformationBox(ex.what());
                } catch (...) {
                    ShowInformationBox("Unknown error in a cadencer pass");
                }
            }
        } catch (...) {
        }
    }
    void Retire();

    QBasicTimer FTimer;
    int FTooFastCounter = 0;
    bool FBusy = false;
};

namespace {
TASAPHandler* gHandler = nullptr;
}

void TASAPHandler::Retire()
{
    // Freed after this handler has returned.
    gHandler = nullptr;
    deleteLater();
}

bool CadencerDriveActive()
{
    return gHandler != nullptr;
}

// Without the null test a null object would match while no handler exists.
bool IsCadencerDrive(const QObject* object)
{
    return object != nullptr && object == gHandler;
}

// ---- The cadencer --------------------------------------------------------------------------------

TGLCadencer::TGLCadencer(TComponent* owner) : TGLComponent(owner)
{
    FScene.SetOnFreed([this] {
        // The scene went: the cadencer stays attached and runs without scene steps.
    });
    // Both times must be set before SetEnabled, which moves FOriginTime by the time passed since
    // downTime.
    downTime = ReferenceTime();
    FOriginTime = downTime;
    FTimeMultiplier = 1.0;
    FSleepLength = -1;
    SetMode(TGLCadencerMode::cmASAP);
    SetEnabled(true);
}

TGLCadencer::~TGLCadencer()
{
    if (FProgressing != 0)
        std::fprintf(stderr, "TGLCadencer destroyed while progressing (%s)\n", cUnit);
    // The handler holds raw pointers, so the slot has to be cleared before the object goes.
    DetachCadencer();
}

TGLScene* TGLCadencer::Scene() const
{
    return static_cast<TGLScene*>(FScene.Target());
}

void TGLCadencer::Subscribe(TGLCadenceAbleComponent& component)
{
    // Notification receives a plain TComponent pointer, so entries are keyed by that address and
    // found without a downcast. A repeated Subscribe adds no second entry, which keeps it to one
    // DoProgress per step.
    const TComponent* key = &component;
    if (std::none_of(FSubscribedCadenceableComponents.begin(), FSubscribedCadenceableComponents.end(),
                     [key](const TSubscriber& s) { return s.Key == key; }))
        FSubscribedCadenceableComponents.push_back({&component, key});
    component.FreeNotification(this);
}

void TGLCadencer::UnSubscribe(TGLCadenceAbleComponent& component)
{
    const TComponent* key = &component;
    if (std::erase_if(FSubscribedCadenceableComponents, [key](const TSubscriber& s) { return s.Key == key; }) > 0)
        component.RemoveFreeNotification(this);
}

void TGLCadencer::Notification(TComponent* component, TOperation operation)
{
    if (operation == TOperation::opRemove)
        std::erase_if(FSubscribedCadenceableComponents, [component](const TSubscriber& s) { return s.Key == component; });
    TGLComponent::Notification(component, operation);
}

double TGLCadencer::ReferenceTime() const
{
    switch (FTimeReference) {
    case TGLCadencerTimeReference::cmRTC: return LocalWallSeconds();
    case TGLCadencerTimeReference::cmPerformanceCounter: return ClockSeconds();
    case TGLCadencerTimeReference::cmExternal: return FCurrentTime;
    }
    TL_ASSERT_IN(cUnit, false, nullptr);
    return 0;
}

void TGLCadencer::SetEnabled(bool value)
{
    if (FEnabled == value)
        return;
    FEnabled = value;
    // Skips the time spent disabled. With origin 100, disabled at 130 and enabled at 150, the
    // origin becomes 120 and time goes on from 30 at multiplier 1.
    if (FEnabled)
        FOriginTime = FOriginTime + ReferenceTime() - downTime;
    else
        downTime = ReferenceTime();
    UpdateCadencerRegistration();
}

void TGLCadencer::SetScene(TGLScene* value)
{
    if (Scene() == value)
        return;
    FScene.Reset(value);
    UpdateCadencerRegistration();
}

void TGLCadencer::SetMode(TGLCadencerMode value)
{
    if (FMode == value)
        return;
    if (FMode != TGLCadencerMode::cmManual)
        DetachCadencer();
    FMode = value;
    UpdateCadencerRegistration();
}

void TGLCadencer::SetTimeMultiplier(double value)
{
    if (value == FTimeMultiplier)
        return;
    if (value == 0) {
        // Zero pauses the cadencer; the old factor is kept because the rescaling on resume would
        // otherwise multiply the elapsed time by 0.
        lastMultiplier = FTimeMultiplier;
        SetEnabled(false);
    } else {
        const double r = ReferenceTime();
        if (FTimeMultiplier == 0) {
            SetEnabled(true);
            FOriginTime = r - (r - FOriginTime) * lastMultiplier / value;
        } else
            FOriginTime = r - (r - FOriginTime) * FTimeMultiplier / value;
    }
    FTimeMultiplier = value;
}

void TGLCadencer::SetCurrentTime(double value)
{
    const double c = FCurrentTime;
    // Keeps the step still pending: at time 10 with lastTime 9.5, setting 3 gives lastTime 2.5.
    lastTime = value - (c - lastTime);
    FOriginTime = FOriginTime + c - value;
    FCurrentTime = value;
}

double TGLCadencer::GetCurrentTime()
{
    FCurrentTime = (ReferenceTime() - FOriginTime) * FTimeMultiplier;
    return FCurrentTime;
}

void TGLCadencer::Reset()
{
    lastTime = 0;
    // downTime moves as well, so a cadencer reset while disabled resumes from 0.
    downTime = ReferenceTime();
    FOriginTime = downTime;
}

void TGLCadencer::Loaded()
{
    FLoading = false;
    UpdateCadencerRegistration();
}

void TGLCadencer::UpdateCadencerRegistration()
{
    // Properties arrive one by one during loading; Loaded clears the flag and registers once with
    // the final values.
    if (FLoading)
        return;
    if ((FMode == TGLCadencerMode::cmASAP || FMode == TGLCadencerMode::cmApplicationIdle) && Scene() && FEnabled)
        AttachCadencer();
    else
        DetachCadencer();
}

void TGLCadencer::AttachCadencer()
{
    // Qt has no idle event: the idle mode is driven like cmASAP, one pass per trip through the loop.
    if (FMode == TGLCadencerMode::cmManual)
        return;
    if (!gHandler)
        gHandler = new TASAPHandler;
    if (std::find(gHandler->Cadencers.begin(), gHandler->Cadencers.end(), this) == gHandler->Cadencers.end())
        gHandler->Cadencers.push_back(this);
}

void TGLCadencer::DetachCadencer()
{
    if (!gHandler)
        return;
    for (TGLCadencer*& slot : gHandler->Cadencers)
        if (slot == this)
            slot = nullptr;
}

void TGLCadencer::Progress()
{
    // A negative count means scene->Progress is running further up the stack, so a nested call is
    // refused.
    if (FProgressing < 0)
        return;
    if (FEnabled) {
        if (FSleepLength >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(FSleepLength));
        if (FMode != TGLCadencerMode::cmManual) {
            if (QCoreApplication::instance())
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            // The events just pumped may have detached or even destroyed this cadencer. The test
            // therefore compares only the address with the handler's slots and reads no member
            // first.
            if (!gHandler || std::find(gHandler->Cadencers.begin(), gHandler->Cadencers.end(), this) ==
                                 gHandler->Cadencers.end())
                return;
        }
    }
    struct TProgressingGuard
    {
        std::int32_t& Value;
        explicit TProgressingGuard(std::int32_t& v) : Value(v) { ++Value; }
        ~TProgressingGuard() { --Value; }
    } guard(FProgressing);
    if (!FEnabled)
        return;
    double newTime = GetCurrentTime();
    double deltaTime = newTime - lastTime;
    // lastTime stays put on this return, so short intervals add up until they reach the limit.
    if (deltaTime < FMinDeltaTime || deltaTime < FFixedDeltaTime)
        return;
    if (FMaxDeltaTime > 0 && deltaTime > FMaxDeltaTime) {
        // Drops the excess for good instead of catching up later. With a delta of 0.5, a maximum
        // of 0.1 and multiplier 2, the origin moves 0.2 reference seconds, which takes 0.4 off the
        // time.
        FOriginTime = FOriginTime + (deltaTime - FMaxDeltaTime) / FTimeMultiplier;
        deltaTime = FMaxDeltaTime;
        newTime = lastTime + deltaTime;
    }
    double totalDelta = deltaTime;
    const double startTime = lastTime;
    if (FFixedDeltaTime > 0)
        deltaTime = FFixedDeltaTime;
    const double wholeDelta = totalDelta;
    // Without a fixed step this runs once. With a fixed step of 0.1 and 0.25 elapsed it runs
    // twice, lastTime advances by 0.2, and the remaining 0.05 counts towards the next call.
    while (totalDelta >= deltaTime) {
        lastTime = lastTime + deltaTime;
        if (TGLScene* scene = Scene(); scene && deltaTime != 0) {
            // Flips the count to negative for the scene step only and restores it even on an
            // exception, before the outer guard decrements it.
            struct TNegate
            {
                std::int32_t& Value;
                explicit TNegate(std::int32_t& v) : Value(v) { Value = -Value; }
                ~TNegate() { Value = -Value; }
            } negate(FProgressing);
            scene->Progress(deltaTime, lastTime);
        }
        const TProgressTimes times{deltaTime, lastTime};
        // The index and the re-read size allow a component to subscribe another from DoProgress,
        // which may reallocate the vector.
        for (std::size_t i = 0; i < FSubscribedCadenceableComponents.size(); ++i)
            FSubscribedCadenceableComponents[i].Component->DoProgress(times);
        if (OnProgress)
            OnProgress(*this, deltaTime, newTime);
        // A zero delta would never use up totalDelta; subscribers and OnProgress have had their
        // one call by now.
        if (deltaTime <= 0)
            break;
        totalDelta -= deltaTime;
    }
    // Fires once per call with the whole delta after clamping, including a remainder that no fixed
    // step covered.
    if (OnTotalProgress)
        OnTotalProgress(*this, wholeDelta, startTime);
}

} // namespace tl::scene
