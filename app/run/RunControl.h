#pragma once
// The run control: the static and dynamic runs of the Simulate panel, the cadencer's progress
// event that steps the world, the frame counter of a dynamic run with the host animation of the
// collision items, the timeline and its playback. Headless: tl_drape, the benchmarks and the tests
// drive the same object without a window. The window binds it so:
// - its control model through a TRunPanel adapter (controls named by caption, RunPanel.h);
// - the button clicks to ToggleStaticSimulation / ToggleDynamicSimulation with Alt from the
//   keyboard state, the mouse move over the dynamic button to DynamicButtonMouseMove, the cadencer's
//   event to CadencerProgress, the playback timer to AdvancePlayback, the timeline slider to
//   SetTimelinePosition and Escape to RequestStop;
// - the seams of TRunSeams: the viewer's repaint, the cadencer and playback timer switches, the
//   message box and question, the status label, the captions and the timeline widget following the
//   state, the AVI recorder, the host fetch and hand-over (CloseWindow must be a queued call);
// - TRunEngineHost as the world's host: the free forms' update and the memory probe.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/run/RunPanel.h"
#include "foundation/RecordedFrames.h"
#include "simulation/EngineHost.h"
#include "simulation/EngineRoutines.h"
#include "simulation/GpuExecutor.h"
#include "simulation/SimulationWorld.h"

namespace tl::app {

class TAheadWorker;
class TWindControl;

namespace caption {
inline constexpr std::string_view cStartStatic = "Start static simulation";
inline constexpr std::string_view cStopStatic = "Stop static simulation";
inline constexpr std::string_view cStartDynamic = "Start dynamic simulation";
inline constexpr std::string_view cStopDynamic = "Stop dynamic simulation";
inline constexpr std::string_view cSendAnimation = "Send animation to Host";
} // namespace caption

inline constexpr const char* cNoActorMessage = "You must import a cloth or hair-actor before starting a simulation.";
inline constexpr std::int32_t cAnimationFileMagic = foundation::cRecordingMagic;
inline constexpr std::int32_t cAnimationHeaderSize = foundation::cRecordingHeaderSize;
inline constexpr float cProgressTime = 0.033f;      ///< simulated seconds per progress event
inline constexpr double cCadencerMaxDeltaTime = 0.02;
inline constexpr float cConnectionSpringLimit = 0.05f;
inline constexpr std::int32_t cGpuItemSlots = 5;    ///< collision items the device holds

/// What the run asks of the window and of the host. Every member may stay empty: headless, nothing
/// is shown, questions are answered No, nothing is fetched and nothing is handed over.
struct TRunSeams
{
    std::function<void()> Repaint;                 ///< the viewer draws the scene
    /// The viewer draws the scene before returning. With it a static run's host frame is drawn
    /// while a worker thread runs the steps of the events up to and including the next host frame.
    std::function<void()> PaintNow;
    /// Whether PaintNow draws now (a real viewer); without it, or answering false, every step keeps its
    /// event, as it must where nothing is drawn (headless runs, the tests that compare runs step by step).
    std::function<bool()> CanPaintNow;
    /// On while a run's progress events are: the viewer keeps a drawing that fails, whichever paint
    /// drew it, for TakeDrawingFailure instead of showing it; off, it shows one nobody took.
    std::function<void(bool hold)> HoldDrawingFailures;
    /// The drawing failure the viewer kept since the last call; null when none. The run stops with it.
    std::function<std::exception_ptr()> TakeDrawingFailure;
    /// Whether steps may run on a worker thread while the event loop goes on: only where every event
    /// that may reach the world finishes them first (FinishStepsAhead) and keeps them from starting
    /// again until it is handled. Without it no step runs beyond the event that started it.
    std::function<bool()> MayStepAhead;
    std::function<void(bool)> EnableCadencer;      ///< progress events on or off
    std::function<void(const std::string&)> ShowMessage;
    /// A Yes/No box with its title; `warning`: with the exclamation icon.
    std::function<bool(const std::string& title, const std::string& text, bool warning)> AskYesNo;
    std::function<void(const std::string&)> ShowStatus; ///< the status label
    std::function<void(bool)> EnablePlaybackTimer;
    /// Host frame `frame` of the node into the vectors; false (vectors kept) when the host did not answer.
    std::function<bool(const std::string& node, std::int32_t frame, std::span<foundation::TVector3f>)> FetchHostFrame;
    std::function<void(std::int32_t milliseconds)> Pause;
    std::function<void()> HideSourceInHost;
    /// One hand-over to the host: the morphs script when `morphs`, the actors' animation when `animation`.
    std::function<void(bool morphs, bool animation)> HandOver;
    /// Closes the window; the window queues it, so the caller's event returns first.
    std::function<void()> CloseWindow;
    std::function<void()> CreateAviFile; ///< throws when the file cannot be made
    std::function<void()> AddAviFrame;
    std::function<bool()> ViewerCollapsed;
    std::function<void()> ToggleFullScreenViewer;
    std::function<void(bool)> SetStayOnTop;
    /// "Follow": the camera target moves to the barycentre of the active display mesh, when there is one.
    std::function<void()> Follow;
    /// The timeline's position, maximum or enabled state changed; the widget follows.
    std::function<void()> TimelineChanged;
    /// A caption changed; the buttons follow.
    std::function<void()> CaptionsChanged;
    /// The deformation's drag marker, influence sphere and nail points are shown.
    std::function<void()> ShowDragMarkers;
    /// A deformation starts: the actors' display meshes become the active ones (cloth, then hair).
    std::function<void()> ActivateActors;
};

/// The program's engine host: control values from the panel, the display through the window's seam,
/// the working set through an injectable probe (the memory rule's measure).
class TRunEngineHost : public simulation::TEngineHost
{
public:
    [[nodiscard]] std::uint64_t MemoryUsage() const override
    {
        return FMemoryProbe ? FMemoryProbe() : TEngineHost::MemoryUsage();
    }
    [[nodiscard]] bool InertiaBox() const override { return FPanel ? FPanel->Checked(control::cInertia) : true; }
    [[nodiscard]] float SubdivideLength() const override { return FSubdivideLength; }
    void ShowStatus(const std::string& text) override
    {
        if (FStatus)
            FStatus(text);
    }
    void UpdateDisplayMesh(const simulation::TSimMesh& mesh, std::span<const foundation::TVector3f> vertices,
                           std::span<const foundation::TVector3f> normals) override
    {
        if (FDisplay)
            FDisplay(mesh, vertices, normals);
    }
    void ShowStressColors() override {} // headless runs show no stress points
    /// The run control's scenes have no layer item (it is made by the window's editing commands).
    void SyncLayerItem(std::int32_t itemIndex) override { (void)itemIndex; }

    using TDisplayCall = std::function<void(const simulation::TSimMesh&, std::span<const foundation::TVector3f>,
                                            std::span<const foundation::TVector3f>)>;
    TDisplayCall FDisplay;                       ///< positions and normals into the free forms
    std::function<std::uint64_t()> FMemoryProbe; ///< resident bytes; empty: /proc/self/statm
    std::function<void(const std::string&)> FStatus;
    const TRunPanel* FPanel = nullptr;
    float FSubdivideLength = 1.5f;
};

class TRunControl
{
public:
    /// The world and the panel outlive the run control.
    TRunControl(simulation::TSimulationWorld& world, TRunPanel& panel, TRunSeams seams = {});
    ~TRunControl();
    TRunControl(const TRunControl&) = delete;
    TRunControl& operator=(const TRunControl&) = delete;

    // ---- The buttons and events ---------------------------------------------------------------
    void ToggleStaticSimulation(bool altHeld = false);
    void ToggleDynamicSimulation(bool altHeld = false);
    void DynamicButtonMouseMove(bool ctrlHeld, bool altHeld);
    /// One progress event of the cadencer.
    void CadencerProgress();
    /// The running check box.
    void SetRunningState(bool running);
    /// Shortens the connection springs longer than the limit; true when any changed.
    bool DecayItemValues(float limit);
    /// The timeline's change event, for its position now.
    void ShowTimelineFrame();
    /// The playback timer's tick.
    void AdvancePlayback();
    /// In GPU mode, the wind (direction, strength, turbulence) and the force field's centre to the device.
    void UploadWind();
    /// Escape: the run ends at the next progress event.
    void RequestStop() { FStopRequested = true; }
    /// The button that stops the run going now: the static one while a static run goes, the dynamic
    /// one while a dynamic run goes, each showing its stop caption; none while no run goes (a run that
    /// ended, a deformation's relaxation, which no button started).
    [[nodiscard]] std::string_view StopButton() const;
    /// The stop that a click on StopButton makes (its caption back, the run ending at the next
    /// progress event), without the start's side of a click (its questions, the video, the floor);
    /// nothing while no run goes. For a click that a wait kept for the run.
    void StopByItsButton();
    /// The window closes: the progress events end with the steps running ahead, and a step ahead
    /// that failed is reported before the close writes the session's files, as any end of a run does.
    /// A dynamic run's recording then says the frames it holds; EInOutError when it cannot.
    void EndForClose();
    /// The steps running ahead on the worker end after the one under way (they are kept, and the
    /// coming progress events take them); the world is the caller's again. Nothing when none run.
    void FinishStepsAhead();
    /// The steps the worker has finished since it was last started (read while it runs).
    [[nodiscard]] std::int32_t StepsDoneAhead() const { return FAheadDone.load(std::memory_order_relaxed); }
    /// Shift pressed: on the recording's shown frame (or frame 0 before any recording) the actors
    /// take that frame and a static relaxation runs while Shift is held, asking first when a
    /// recording would change. Nothing while the selection points are shown or Shift is down already.
    void StartDeformation(bool selectionShown);
    /// Shift released: the deformed actors replace the shown frame of their recordings.
    void CommitDeformation(bool selectionShown);
    [[nodiscard]] bool Deforming() const { return FShiftDown; }

    // ---- State the window shows -----------------------------------------------------------------
    [[nodiscard]] const std::string& StaticCaption() const { return FStaticCaption; }
    [[nodiscard]] const std::string& DynamicCaption() const { return FDynamicCaption; }
    [[nodiscard]] std::int32_t RunMode() const { return FRunMode; } ///< 0 none, 1 static, 2 dynamic
    [[nodiscard]] bool CadencerEnabled() const { return FCadencerEnabled; }
    [[nodiscard]] double CadencerMaxDeltaTime() const { return FMaxDeltaTime; }
    [[nodiscard]] bool Running() const { return FRunning; }
    [[nodiscard]] bool PlaybackTimerEnabled() const { return FPlaybackTimer; }
    [[nodiscard]] std::int32_t FrameCounter() const { return FFrameCounter; }
    [[nodiscard]] std::int32_t FrameCounterMax() const { return FFrameCounterMax; }
    [[nodiscard]] std::int32_t SubStep() const { return FSubStep; }
    [[nodiscard]] std::int32_t HostFrame() const { return FHostFrame; }
    [[nodiscard]] float SimulationTime() const { return FSimulationTime; }
    [[nodiscard]] bool StopRequested() const { return FStopRequested; }
    [[nodiscard]] bool HandedOver() const { return FHandedOver; }
    [[nodiscard]] bool SimulationStarted() const { return FSimulationStarted; }
    [[nodiscard]] std::int32_t TimelinePosition() const { return FTimelinePosition; }
    [[nodiscard]] std::int32_t TimelineMax() const { return FTimelineMax; }
    [[nodiscard]] bool TimelineEnabled() const { return FTimelineEnabled; }
    [[nodiscard]] simulation::TSimulationWorld& World() const { return FWorld; }
    /// The device solver of a GPU run, null until the first GPU start.
    [[nodiscard]] simulation::TGpuExecutor* Gpu() const { return FGpu.get(); }

    // ---- Set by the window and the imports --------------------------------------------------------
    /// The timeline moves (its change event runs when the position changes).
    void SetTimelinePosition(std::int32_t position);
    /// The host's frame count sets the maximum (Poser: count - 1).
    void SetTimelineMax(std::int32_t maximum);
    void SetTimelineEnabled(bool enabled);
    void SetSceneFrameCount(std::int32_t frames) { FSceneFrameCount = frames; }
    [[nodiscard]] std::int32_t SceneFrameCount() const { return FSceneFrameCount; }
    /// The gravity of the scene settings, which the running box gives back to the world.
    void SetSceneGravity(foundation::TVector3f gravity) { FSceneGravity = gravity; }
    void SetDazHost(bool daz) { FDazHost = daz; }
    void SetWind(TWindControl* wind) { FWind = wind; }
    void SetCaptions(std::string staticCaption, std::string dynamicCaption);
    /// Where an item's own animation cache is written during a dynamic run; empty: the exchange
    /// folder, "<node name>.cache".
    [[nodiscard]] std::filesystem::path ItemCacheFile(const simulation::TCollisionItem& item) const;
    /// Creates the actor's animation file anew with the actor's current frame, its header announcing
    /// that one frame (five 32-bit integers: 64188, 1, 1, 0, 0) once it is whole; each frame the run
    /// adds is announced once it is whole.
    void StartAnimationFile(simulation::TDynamicActor& actor, const std::filesystem::path& file);

private:
    void CommonStart();
    void SolverSetUp();
    void RunStartTail();
    void StartStatic();
    void StartDynamic();
    /// The Alt-click of either button: the actors back at their import positions, at rest.
    void Reset(bool dynamic);
    void ResetActor(simulation::TDynamicActor& actor, bool dynamic);
    void SetRunControlsEnabled(bool staticRun, bool enabled);
    /// The stop branch of either button's click.
    void ButtonStop(bool dynamic);
    void EndDynamicRun();
    void FinishActorRecording(simulation::TDynamicActor& actor);
    void FinishItemCaches();
    void HandOverAndClose();
    /// Whole frames of the actor's recording.
    [[nodiscard]] static std::int64_t FramesRecorded(const simulation::TDynamicActor& actor);
    /// Appends the actor's frame unless its recording holds every timeline frame already; the header
    /// then announces the whole frames, so a run that never stops leaves a file that says them.
    void AppendRecordedFrame(simulation::TDynamicActor& actor);
    /// Before any write to a file the run writes (an actor's recording, an item's cache): its name
    /// must still hold it, a file made read-only is refused, and a file with a second name (a hard
    /// link) gives way to a file of the run's own at its name, said in the status line; the other
    /// name's bytes are never written. Throws EInOutError when the name leads elsewhere or the file
    /// was made read-only.
    void OwnRunFile(simulation::TUntypedFile& file);
    /// The recording as a stopped run leaves it, through the descriptor the run holds (reading the file
    /// itself, not what a buffer kept): whole
    /// frames only (a frame cut short is cut off), its header announcing them, positioned at its end.
    /// Returns the frames it holds; EInOutError when it holds none or cannot be written.
    std::int64_t SettleRecording(simulation::TDynamicActor& actor);
    /// SettleRecording for every actor whose recording is open; the faults, joined, or empty.
    std::string SettleRecordings();
    /// The recording as it is handed over: settled, and still the file at its name. Returns the
    /// frames it holds when they are fewer than the timeline's, else nothing; throws when it holds
    /// no frame or its name leads elsewhere now.
    std::string SettleHandedRecording(simulation::TDynamicActor& actor);
    void RecordDynamicFrame();
    /// The actor's vertices that the host drives take the host's frame at each host frame.
    void FollowHostFrame(simulation::TDynamicActor& actor, std::int32_t p);
    [[nodiscard]] bool DeformationApplies() const;
    void LoadDeformationFrame(simulation::TDynamicActor& actor, bool grid);
    void RecordMorphWires();
    /// Steps 2 to 4 of a progress event: the simulated time, the connection springs, one world step.
    void Step();
    /// The connection springs and one world step at the simulated time given.
    void StepWorld(float time);
    /// The repaint of a host frame, the following events' steps running meanwhile when they may.
    void RepaintHostFrame();
    /// The coming progress events, up to and including the next host frame, whose steps may run
    /// ahead on another thread and have not: their steps touch nothing but the world, and nothing of
    /// those events comes before the step. None while anything else may reach the world.
    [[nodiscard]] std::int32_t StepsAllowedAhead() const;
    /// Starts the steps allowed ahead on the worker; false when none were started.
    bool StartStepsAhead();
    void RefreshAfterStep();
    void ReadItemFrame(simulation::TCollisionItem& item, std::span<foundation::TVector3f> into);
    bool ReadFrameChecked(simulation::TUntypedFile& file, std::int64_t offset, std::span<foundation::TVector3f> into,
                          float scale, const std::string& name);
    /// Frame `frame` of the actor's recording into its vertices, when the one rule of every reader of
    /// a recording (foundation/RecordedFrames.h) plays it; otherwise the status line says why and
    /// the last good frame is kept.
    bool ReadRecordedFrame(simulation::TDynamicActor& actor, std::int64_t frame);
    void UploadItemSlot(const simulation::TCollisionItem& item);
    /// Switches the progress events, reporting a failure the run left (a step ahead, a drawing).
    void EnableCadencer(bool enabled);
    /// Switches the progress events; the failures the run left (a drawing's, then a step ahead's),
    /// not reported: a run that ends with a reason of its own tells them in its one message.
    [[nodiscard]] std::vector<std::exception_ptr> SwitchCadencer(bool enabled);
    /// The viewer's drawing failure since the last take; null when none.
    [[nodiscard]] std::exception_ptr TakeDrawingFailure();
    void EnablePlayback(bool enabled);
    void Message(const std::string& text);
    void Status(const std::string& text);
    void Repaint();
    void CaptionsChanged();
    void TimelineChanged();
    [[nodiscard]] bool GpuMode() const;
    [[nodiscard]] std::int32_t SubSamples() const;
    [[nodiscard]] std::vector<simulation::TDynamicActor*> Actors() const;

    simulation::TSimulationWorld& FWorld;
    TRunPanel& FPanel;
    TRunSeams FSeams;
    TWindControl* FWind = nullptr;
    std::unique_ptr<simulation::TGpuExecutor> FGpu;
    std::unique_ptr<TAheadWorker> FAheadWorker; ///< made at the first steps run ahead
    std::map<const simulation::TCollisionItem*, std::unique_ptr<simulation::TUntypedFile>> FItemWriters;

    std::string FStaticCaption{caption::cStartStatic};
    std::string FDynamicCaption{caption::cStartDynamic};
    std::int32_t FRunMode = 0;
    float FSimulationTime = 0.0f;
    std::int32_t FSubStep = 0;
    std::int32_t FStaticEvents = 0; ///< progress events of a static run, for its host frames
    std::int32_t FSteppedAhead = 0; ///< coming progress events whose step already ran
    std::exception_ptr FAheadFailure; ///< the failure of the step after them, raised in its own event
    // The worker's own while it runs (FAheadGoing); the GUI thread reads them once it has finished.
    bool FAheadGoing = false;
    std::atomic<bool> FAheadYield{false}; ///< the worker stops after the step under way
    std::atomic<std::int32_t> FAheadDone{0};
    std::exception_ptr FAheadError;
    std::int32_t FFastMoveCountdown = 0;
    std::int32_t FHostFrame = 0;
    bool FStopRequested = false;
    bool FSimulationStarted = false;
    bool FHandedOver = false;
    bool FCloseRequested = false;
    bool FWorkerPoolsCreated = false;
    bool FSolverSetupPending = true;
    bool FEditConfirmed = true; ///< false from a dynamic start until a deformation confirmed it
    bool FShiftDown = false; ///< a deformation began with the Shift key
    bool FDazHost = true;
    bool FAviCreated = false; ///< the recorder has its file: later starts go on recording into it
    bool FRunning = true;
    bool FCadencerEnabled = false;
    bool FPlaybackTimer = false;
    double FMaxDeltaTime = cCadencerMaxDeltaTime;
    std::int32_t FFrameCounter = 0;
    std::int32_t FFrameCounterMax = 0;
    std::int32_t FSceneFrameCount = 30;
    std::int32_t FTimelinePosition = 0;
    std::int32_t FTimelineMax = 30;
    bool FTimelineEnabled = true;
    foundation::TVector3f FSceneGravity{0.0f, -40.0f, 0.0f};
};

} // namespace tl::app
