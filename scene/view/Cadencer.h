#pragma once
// TGLCadencer: the time source. While enabled and given a scene it measures elapsed time, advances the
// scene by it, ticks its subscribers and fires OnProgress. In cmASAP mode one driver object on the Qt
// event loop runs one pass per trip through the loop: it posts itself a tick event after each pass,
// and the pass first lets the loop handle everything pending. Passes that come faster than the
// millisecond clock turns fall back to a 1 ms timer after 5000 in a row.
#include "foundation/BaseClasses.h"
#include "scene/FreeNotification.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

class QObject;

namespace tl::scene {

class TGLScene;

enum class TGLCadencerMode : std::uint8_t
{
    cmManual,
    cmASAP,
    cmApplicationIdle
};
enum class TGLCadencerTimeReference : std::uint8_t
{
    cmRTC,
    cmPerformanceCounter,
    cmExternal
};

using TGLCadencerProgressEvent = std::function<void(tl::foundation::TObject& sender, double deltaTime, double newTime)>;

/// Seconds of a monotonic clock; the cadencer's performance-counter reference.
using TCadencerClock = std::function<double()>;
/// Milliseconds of the tick counter that the drive compares the stamp of each tick event with.
using TCadencerTickCount = std::function<std::int64_t()>;
/// Where an exception escaping a driven pass is reported (the cadencer is then disabled).
using TCadencerExceptionReport = std::function<void(std::exception_ptr error)>;

/// Replaces the clock of every cadencer (null: the steady clock).
void SetCadencerClock(TCadencerClock clock);
/// Replaces the drive's millisecond tick counter (null: the steady clock).
void SetCadencerTickCount(TCadencerTickCount tickCount);
/// Replaces the drive's exception report (null: the information box of the GUI services).
void SetCadencerExceptionReport(TCadencerExceptionReport report);
/// Whether the drive exists (it frees itself when no cadencer is attached any more).
[[nodiscard]] bool CadencerDriveActive();
/// Passes the drive ran from its 1 ms timer since the process started.
[[nodiscard]] std::int64_t CadencerTimerPasses();
/// Whether the object is the drive itself, whose events are the cadencers' passes.
[[nodiscard]] bool IsCadencerDrive(const QObject* object);

class TGLCadencer : public tl::foundation::TGLComponent
{
public:
    explicit TGLCadencer(tl::foundation::TComponent* owner = nullptr);
    ~TGLCadencer() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLCadencer"; }

    void Subscribe(tl::foundation::TGLCadenceAbleComponent& component);
    void UnSubscribe(tl::foundation::TGLCadenceAbleComponent& component);

    [[nodiscard]] TGLScene* Scene() const;
    void SetScene(TGLScene* value);
    [[nodiscard]] bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    [[nodiscard]] TGLCadencerMode Mode() const { return FMode; }
    void SetMode(TGLCadencerMode value);
    [[nodiscard]] TGLCadencerTimeReference TimeReference() const { return FTimeReference; }
    void SetTimeReference(TGLCadencerTimeReference value) { FTimeReference = value; }
    [[nodiscard]] double TimeMultiplier() const { return FTimeMultiplier; }
    void SetTimeMultiplier(double value);
    [[nodiscard]] double MaxDeltaTime() const { return FMaxDeltaTime; }
    void SetMaxDeltaTime(double value) { FMaxDeltaTime = value; }
    [[nodiscard]] double MinDeltaTime() const { return FMinDeltaTime; }
    void SetMinDeltaTime(double value) { FMinDeltaTime = value; }
    [[nodiscard]] double FixedDeltaTime() const { return FFixedDeltaTime; }
    void SetFixedDeltaTime(double value) { FFixedDeltaTime = value; }
    [[nodiscard]] std::int32_t SleepLength() const { return FSleepLength; }
    void SetSleepLength(std::int32_t value) { FSleepLength = value; }
    [[nodiscard]] double OriginTime() const { return FOriginTime; }
    void SetOriginTime(double value) { FOriginTime = value; }
    [[nodiscard]] double CurrentTime() const { return FCurrentTime; }
    void SetCurrentTime(double value);
    /// (reference time - origin) x multiplier, also stored as the current time.
    double GetCurrentTime();
    [[nodiscard]] bool IsBusy() const { return FProgressing != 0; }
    void Reset();
    /// One pass (see the class comment).
    void Progress();
    /// Streaming is over: attaches to the drive when the settings say so.
    void Loaded();
    void SetLoading(bool value) { FLoading = value; }

    TGLCadencerProgressEvent OnProgress;
    TGLCadencerProgressEvent OnTotalProgress;

protected:
    /// A subscriber being destroyed leaves the list before the next step could reach it.
    void Notification(tl::foundation::TComponent* component, tl::foundation::TOperation operation) override;

private:
    friend class TASAPHandler;
    [[nodiscard]] double ReferenceTime() const;
    void UpdateCadencerRegistration();
    void AttachCadencer();
    void DetachCadencer();

    struct TSubscriber
    {
        tl::foundation::TGLCadenceAbleComponent* Component;
        /// The same object as a component: what a free notification names it by.
        const tl::foundation::TComponent* Key;
    };
    std::vector<TSubscriber> FSubscribedCadenceableComponents;
    TFreeLink FScene;
    double FTimeMultiplier = 1.0;
    double lastTime = 0;
    double downTime = 0;
    double lastMultiplier = 0;
    bool FEnabled = false;
    bool FLoading = false;
    std::int32_t FSleepLength = -1;
    TGLCadencerMode FMode = TGLCadencerMode::cmManual;
    TGLCadencerTimeReference FTimeReference = TGLCadencerTimeReference::cmPerformanceCounter;
    double FCurrentTime = 0;
    double FOriginTime = 0;
    double FMaxDeltaTime = 0;
    double FMinDeltaTime = 0;
    double FFixedDeltaTime = 0;
    std::int32_t FProgressing = 0;
};

} // namespace tl::scene
