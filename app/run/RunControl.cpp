// The run control: starts, stops and resets of both runs, the progress event, the frame counter of a
// dynamic run, the end of a run with its one hand-over, and the timeline with its playback.
#include "app/run/RunControl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "app/run/AheadWorker.h"
#include "app/run/WindControl.h"
#include "simulation/MorphWire.h"

namespace tl::app {

using namespace simulation;
using foundation::TVector3f;
namespace c = control;

namespace {

/// Restores the window's stay-on-top state on every path out of the video start.
class TStayOnTopGuard
{
public:
    explicit TStayOnTopGuard(const std::function<void(bool)>& set) : FSet(set)
    {
        if (FSet)
            FSet(false);
    }
    ~TStayOnTopGuard()
    {
        if (FSet)
            FSet(true);
    }
    TStayOnTopGuard(const TStayOnTopGuard&) = delete;
    TStayOnTopGuard& operator=(const TStayOnTopGuard&) = delete;

private:
    const std::function<void(bool)>& FSet;
};

bool IsLayer(const TCollisionItem& item)
{
    return item.FNodeName == cLayerItemName;
}

std::string Reason(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

/// The one message of a run that failures ended: the first one's reason, with those of the others
/// that came with it (a drawing and a step ahead may fail in one event; the world holds what the
/// step left).
std::string StoppedMessage(const std::vector<std::exception_ptr>& failures)
{
    const std::string first = Reason(failures.front());
    std::string also;
    for (std::size_t i = 1; i < failures.size(); ++i)
        if (const std::string reason = Reason(failures[i]); reason != first)
            also += (also.empty() ? "" : "; ") + reason;
    return "The simulation stopped: " + first + (also.empty() ? "" : " (also: " + also + ")");
}

} // namespace

TRunControl::TRunControl(TSimulationWorld& world, TRunPanel& panel, TRunSeams seams)
    : FWorld(world), FPanel(panel), FSeams(std::move(seams))
{
    if (world.FGravity)
        FSceneGravity = world.FGravity->FGravity;
}

TRunControl::~TRunControl()
{
    FinishStepsAhead();
}

// ---- Small helpers -------------------------------------------------------------------------------

void TRunControl::EnableCadencer(bool enabled)
{
    if (const std::vector<std::exception_ptr> failures = SwitchCadencer(enabled); !failures.empty())
        Message(StoppedMessage(failures));
}

std::exception_ptr TRunControl::TakeDrawingFailure()
{
    return FSeams.TakeDrawingFailure ? FSeams.TakeDrawingFailure() : nullptr;
}

std::vector<std::exception_ptr> TRunControl::SwitchCadencer(bool enabled)
{
    // A run that starts or stops has no event left whose step ran ahead. A step ahead that failed
    // before its event came (a stop, a reset or a deformation came first) is reported all the
    // same: the world holds what that step left. So is a drawing that failed since the last event
    // (first: the host frame it drew came before the steps ahead).
    FinishStepsAhead();
    FSteppedAhead = 0;
    std::vector<std::exception_ptr> failures;
    if (!enabled) {
        if (std::exception_ptr drawing = TakeDrawingFailure())
            failures.push_back(std::move(drawing));
    }
    if (FAheadFailure)
        failures.push_back(std::exchange(FAheadFailure, nullptr));
    // A static run brings the device's positions back only at host frames, and no run brings back
    // the previous positions or forces: a run that ends on the device leaves the world where the
    // device took it, so the next run (on the processor, or on the device from the world's upload)
    // goes on from there.
    if (!enabled && FCadencerEnabled && GpuMode())
        FGpu->PullParticleState();
    FCadencerEnabled = enabled;
    // A drawing that fails while the run goes is the run's, whichever paint drew it.
    if (FSeams.HoldDrawingFailures)
        FSeams.HoldDrawingFailures(enabled);
    if (FSeams.EnableCadencer)
        FSeams.EnableCadencer(enabled);
    return failures;
}

void TRunControl::EnablePlayback(bool enabled)
{
    FPlaybackTimer = enabled;
    if (FSeams.EnablePlaybackTimer)
        FSeams.EnablePlaybackTimer(enabled);
}

void TRunControl::Message(const std::string& text)
{
    if (FSeams.ShowMessage)
        FSeams.ShowMessage(text);
}

void TRunControl::Status(const std::string& text)
{
    if (FSeams.ShowStatus)
        FSeams.ShowStatus(text);
}

void TRunControl::Repaint()
{
    if (FSeams.Repaint)
        FSeams.Repaint();
}

void TRunControl::CaptionsChanged()
{
    if (FSeams.CaptionsChanged)
        FSeams.CaptionsChanged();
}

void TRunControl::TimelineChanged()
{
    if (FSeams.TimelineChanged)
        FSeams.TimelineChanged();
}

void TRunControl::SetCaptions(std::string staticCaption, std::string dynamicCaption)
{
    FStaticCaption = std::move(staticCaption);
    FDynamicCaption = std::move(dynamicCaption);
    CaptionsChanged();
}

bool TRunControl::GpuMode() const
{
    return FWorld.FUseGpu && FGpu && FGpu->Ready();
}

std::int32_t TRunControl::SubSamples() const
{
    return std::max(1, std::int32_t(FPanel.Value(c::cSubSamples)));
}

std::vector<TDynamicActor*> TRunControl::Actors() const
{
    std::vector<TDynamicActor*> actors;
    if (FWorld.ClothActor())
        actors.push_back(FWorld.ClothActor());
    if (FWorld.HairActor())
        actors.push_back(FWorld.HairActor());
    return actors;
}

std::filesystem::path TRunControl::ItemCacheFile(const TCollisionItem& item) const
{
    if (!item.FAnimationFileName.empty())
        return item.FAnimationFileName;
    return FWorld.Host().ExchangeFolder() / (item.FNodeName + ".cache");
}

void TRunControl::StartAnimationFile(TDynamicActor& actor, const std::filesystem::path& file)
{
    // The one frame it is made with: a reset leaves a recording that says what it holds.
    actor.StartAnimationFile(file);
}

// ---- Starts ----------------------------------------------------------------------------------------

void TRunControl::CommonStart()
{
    FSimulationStarted = true;
    FPanel.SetEnabled(c::cCollisionImport, false);
    FWorld.FMultiThreaded = FPanel.Checked(c::cUseMultithread);
    FWorld.FUseGpu = FPanel.Checked(c::cUseGpu);
    if (FWorld.FUseGpu)
        FWorld.FMultiThreaded = true;
    if (FPanel.Checked(c::cFloorCollision)) {
        FWorld.FFloor = std::make_unique<TFloorPlane>();
        FWorld.FFloor->FNodeName = "Floor";
        FWorld.FFloor->FCollisionDistance = 0.1f;
        FWorld.FFloor->FFriction = 0.6f;
        FWorld.FFloor->FFloorHeight = float(FPanel.Value(c::cFloorHeight));
    }
}

void TRunControl::SolverSetUp()
{
    if (FSolverSetupPending) {
        FWorld.ShuffleSprings();
        TDynamicActor* active = FWorld.ActiveActor() ? FWorld.ActiveActor() : FWorld.ClothActor();
        if (active && active->FSelfCollision)
            active->PackSelfCollisionLists();
        FSolverSetupPending = false;
    }
    if (!FWorld.FUseGpu)
        return;
    const char* failure = nullptr;
    const char* const secondSetFailure =
        "Use GPU: the second spring set could not be uploaded; the simulation runs on the processor.";
    if (FGpu && FGpu->Ready()) {
        // The device sat idle since its last run while the world may have moved on without it (a run
        // on the processor, edits with GPU mode off): this run starts from the world as it is.
        if (!FGpu->UploadAllBuffers())
            failure = "Use GPU: the device could not take the scene; the simulation runs on the processor.";
        else if (FWorld.FSecondSpringPass && !FGpu->ShuffleSecondSpringSet())
            failure = secondSetFailure;
    } else {
        // The device is set up from the world as it now is; without one the run goes on on the processor.
        if (!FGpu)
            FGpu = std::make_unique<TGpuExecutor>(FWorld, GpuSolver());
        if (!GpuSolver().GpuAvailable() && !GpuSolver().InitOpenCL())
            failure = "Use GPU: no OpenCL device is available; the simulation runs on the processor.";
        else if (!FGpu->StartGpu())
            failure = "Use GPU: the device solver could not start; the simulation runs on the processor.";
        else if (FWorld.FSecondSpringPass && !FGpu->UploadSecondSpringSet())
            failure = secondSetFailure;
    }
    if (failure) {
        FWorld.FUseGpu = false;
        FWorld.SetGpuExecutor(nullptr);
        FPanel.SetChecked(c::cUseGpu, false);
        Message(failure);
    }
}

void TRunControl::RunStartTail()
{
    // A stop asked for while no run was going (Escape) must not end this one at its first event.
    FStopRequested = false;
    FWorld.FSecondSpringPass = FPanel.Checked(c::cDoubleSticks);
    if (FWorld.FMultiThreaded && !FWorkerPoolsCreated) {
        try {
            FWorld.CreateWorkerPools(std::max(1, std::int32_t(FPanel.Value(c::cThreadCount))));
            FWorkerPoolsCreated = true;
        } catch (const std::system_error& e) {
            FWorld.FMultiThreaded = false;
            FPanel.SetChecked(c::cUseMultithread, false);
            Message("The machine cannot start " + std::to_string(std::int32_t(FPanel.Value(c::cThreadCount))) +
                    " threads for the step (" + e.what() + "); the simulation runs on one thread.");
        }
    }
    FWorld.FFirstStepPending = true;
    FWorld.FKeepInertia = false;
    for (TDynamicActor* actor : Actors())
        actor->SaveUndoMesh();
    EnableCadencer(true);
}

void TRunControl::SetRunControlsEnabled(bool staticRun, bool enabled)
{
    for (std::string_view name : {c::cSubSamples, c::cUseMultithread, c::cThreadCount, c::cShowDialogBox,
                                  c::cVerticesInteractions, c::cCollisionParameters, c::cDynamicParameters,
                                  c::cHairAttachment, c::cFastAnimation, c::cFastAnimationRefinement, c::cVideo})
        FPanel.SetEnabled(name, enabled);
    FPanel.SetEnabled(staticRun ? c::cDynamicButton : c::cStaticButton, enabled);
    if (!staticRun || enabled)
        FPanel.SetEnabled(c::cIterations, enabled);
    if (!staticRun && !enabled)
        FPanel.SetEnabled(c::cSendPoseToHost, false); // the stop gives it back, not the reset
}

void TRunControl::StartStatic()
{
    FRunMode = 1;
    SolverSetUp();
    FWorld.FIterations = 3 * std::int32_t(FPanel.Value(c::cIterations));
    FMaxDeltaTime = cCadencerMaxDeltaTime;
    FFrameCounter = 0;
    // A dynamic run stopped between two host frames leaves a sub-step that the static run would
    // otherwise wait on before it shows anything.
    FSubStep = 0;
    FStaticEvents = 0;
    RunStartTail();
    FStaticCaption = caption::cStopStatic;
    CaptionsChanged();
    FPanel.SetChecked(c::cFastAnimation, false);
    FPanel.SetChecked(c::cVideo, false);
    SetRunControlsEnabled(true, false);
}

void TRunControl::ToggleStaticSimulation(bool altHeld)
{
    if (!FWorld.ClothActor() && !FWorld.HairActor()) {
        Message(cNoActorMessage);
        return;
    }
    if (altHeld) {
        Reset(false);
        return;
    }
    CommonStart();
    if (FStaticCaption != caption::cStartStatic) {
        ButtonStop(false);
        return;
    }
    StartStatic();
}

void TRunControl::StartDynamic()
{
    FRunMode = 2;
    SolverSetUp();
    FWorld.FIterations = std::int32_t(FPanel.Value(c::cIterations));
    FEditConfirmed = false;
    // The position is kept: a stopped run goes on from the frame it reached. Whatever frame count a
    // host list gave, the product stays a counter position.
    FFrameCounterMax = std::int32_t(std::clamp<std::int64_t>(
        std::int64_t(FSceneFrameCount) * SubSamples() - 1, 0, std::numeric_limits<std::int32_t>::max()));
    SetTimelineEnabled(false);
    FMaxDeltaTime = cCadencerMaxDeltaTime;
    FDynamicCaption = caption::cStopDynamic;
    CaptionsChanged();
    RunStartTail();
    SetRunControlsEnabled(false, false);
}

void TRunControl::ToggleDynamicSimulation(bool altHeld)
{
    EnablePlayback(false);
    if (!FWorld.ClothActor() && !FWorld.HairActor() && FWorld.FMorphWires.empty() &&
        FDynamicCaption != caption::cSendAnimation) {
        Message(cNoActorMessage);
        return;
    }
    if (!FPanel.Checked(c::cInertia) && !FPanel.Checked(c::cFastAnimation) && FSeams.AskYesNo &&
        FSeams.AskYesNo("Tressloom",
                        "The Inertia and Fastmove parameters are unchecked.\r\nDo you want to check them?",
                        false)) {
        FPanel.SetChecked(c::cInertia, true);
        FPanel.SetChecked(c::cFastAnimation, true);
    }
    if (altHeld) {
        Reset(true);
        return;
    }
    FSimulationStarted = true;
    const bool viewerOpen = !(FSeams.ViewerCollapsed && FSeams.ViewerCollapsed());
    if (FPanel.Checked(c::cVideo) && !FAviCreated && FSeams.CreateAviFile) {
        if (viewerOpen && FSeams.ToggleFullScreenViewer)
            FSeams.ToggleFullScreenViewer();
        const TStayOnTopGuard guard(FSeams.SetStayOnTop);
        FSeams.CreateAviFile();
        FAviCreated = true;
    }
    if (FPanel.Checked(c::cVideo) && FPanel.Checked(c::cShowDialogBox) &&
        !(FSeams.ViewerCollapsed && FSeams.ViewerCollapsed()) && FSeams.ToggleFullScreenViewer)
        FSeams.ToggleFullScreenViewer();
    CommonStart();

    if (FDynamicCaption == caption::cSendAnimation) {
        HandOverAndClose();
    } else if (FDynamicCaption == caption::cStartDynamic) {
        StartDynamic();
    } else {
        ButtonStop(true);
    }
}

void TRunControl::ButtonStop(bool dynamic)
{
    FStopRequested = true;
    (dynamic ? FDynamicCaption : FStaticCaption) = dynamic ? caption::cStartDynamic : caption::cStartStatic;
    CaptionsChanged();
    if (dynamic) {
        FPanel.SetEnabled(c::cVerticesInteractions, true);
        FPanel.SetEnabled(c::cSendPoseToHost, true);
    }
}

std::string_view TRunControl::StopButton() const
{
    if (!FCadencerEnabled)
        return {};
    if (FRunMode == 1 && FStaticCaption == caption::cStopStatic)
        return c::cStaticButton;
    if (FRunMode == 2 && FDynamicCaption == caption::cStopDynamic)
        return c::cDynamicButton;
    return {};
}

void TRunControl::StopByItsButton()
{
    const std::string_view button = StopButton();
    if (!button.empty())
        ButtonStop(button == c::cDynamicButton);
}

void TRunControl::DynamicButtonMouseMove(bool ctrlHeld, bool altHeld)
{
    if (ctrlHeld) {
        FDynamicCaption = caption::cSendAnimation;
        FPanel.SetEnabled(c::cFastAnimation, true);
        CaptionsChanged();
    } else if (altHeld) {
        FDynamicCaption = caption::cStartDynamic;
        CaptionsChanged();
    }
}

// ---- Resets -----------------------------------------------------------------------------------------

void TRunControl::ResetActor(TDynamicActor& actor, bool dynamic)
{
    if (actor.FStartVertices.size() != actor.FVertexPositions.size())
        throw EMeshError("The import positions of \"" + actor.FNodeName + "\" do not match its mesh; it was not reset");
    actor.FVertexPositions = actor.FStartVertices;
    actor.PushVerticesToParticles();
    actor.ComputeNormals();
    actor.RefreshMesh();
    actor.BuildGrid();
    if (!dynamic)
        return;
    const std::filesystem::path file =
        !actor.FAnimationFileName.empty() ? actor.FAnimationFileName
                                          : FWorld.Host().ExchangeFolder() / (actor.FExchangeName + ".anim");
    StartAnimationFile(actor, file);
    if (actor.FHostAnimationFile) {
        const std::filesystem::path host = actor.FHostAnimationFile->Path();
        actor.FHostAnimationFile.reset();
        actor.FHostAnimationFile = std::make_unique<TUntypedFile>(host, TUntypedFile::TOpenMode::omRead);
    }
}

namespace {

/// Every particle at rest where it stands.
void SetParticlesAtRest(TParticleArrays& p)
{
    p.FPrevPos = p.FPos;
    p.FSavedPos = p.FPos;
    std::fill(p.FForce.begin(), p.FForce.end(), TVector3f{0.0f, 0.0f, 0.0f});
}

} // namespace

void TRunControl::Reset(bool dynamic)
{
    EnableCadencer(false);
    FStopRequested = true;
    if (dynamic) {
        SetTimelineEnabled(true);
        if (FPanel.Checked(c::cStartAtZero))
            SetTimelinePosition(0);
        ShowTimelineFrame();
        for (const auto& item : FWorld.CollisionItems())
            item->BuildGrid();
        if (!FRunning)
            SetRunningState(true);
        FFrameCounter = 0;
    }
    for (TDynamicActor* actor : Actors())
        ResetActor(*actor, dynamic);
    // The actor (the hair over the cloth) and its display mesh become the active ones together.
    if (!Actors().empty() && FSeams.ActivateActors)
        FSeams.ActivateActors();
    SetParticlesAtRest(FWorld.FParticles);
    if (GpuMode())
        FGpu->UploadAllBuffers();
    (dynamic ? FDynamicCaption : FStaticCaption) = dynamic ? caption::cStartDynamic : caption::cStartStatic;
    CaptionsChanged();
    SetRunControlsEnabled(!dynamic, true);
    FPanel.SetChecked(c::cFastAnimation, true);
    // "Video" comes back usable but unchecked: a reset never starts a recording nobody asked for.
    FPanel.SetEnabled(c::cVideo, true);
    Repaint();
    FStopRequested = false;
    if (dynamic)
        FWorld.FFirstStepPending = true;
}

// ---- The progress event --------------------------------------------------------------------------------

bool TRunControl::DecayItemValues(float limit)
{
    TSpringArrays& s = FWorld.FSprings;
    bool changed = false;
    for (std::int32_t i = 0; i < s.Count(); ++i)
        if (s.FIsActive[i] >= 2 && s.FRestLength[i] > limit) {
            s.FRestLength[i] *= 0.99f;
            changed = true;
        }
    return changed;
}

void TRunControl::SetRunningState(bool running)
{
    FRunning = running;
    if (FWorld.FGravity)
        FWorld.FGravity->FGravity = running ? FSceneGravity : TVector3f{0.0f, 0.0f, 0.0f};
    FWorld.FKeepInertia = running;
    const bool gpu = GpuMode();
    if (running) {
        FWorld.RestorePreviousPositions();
        if (gpu) {
            FGpu->UploadGravity();
            FGpu->UploadKeepInertiaFlag();
            FGpu->UploadPreviousPositions();
        }
    } else {
        if (gpu) {
            FGpu->UploadGravity();
            FGpu->UploadKeepInertiaFlag();
            FGpu->DownloadPreviousPositions();
        }
        FWorld.SavePreviousPositions();
    }
}

void TRunControl::CadencerProgress()
{
    FinishStepsAhead();
    // An event already on its way when the cadencer was switched off (the end of a run, a failure).
    if (!FCadencerEnabled)
        return;
    // Steps that ran ahead while the viewer drew ran before the stop was asked: the run keeps
    // them and ends here all the same.
    if (FStopRequested) {
        EnableCadencer(false);
        FStopRequested = false;
        FStaticCaption = caption::cStartStatic;
        if (FDynamicCaption != caption::cSendAnimation)
            FDynamicCaption = caption::cStartDynamic;
        CaptionsChanged();
        // From the stop on, the recording says what it holds to whoever reads it.
        if (FRunMode == 2)
            if (const std::string faults = SettleRecordings(); !faults.empty())
                Message("The recording could not be made to say the frames it holds: " + faults);
        return;
    }
    try {
        // A paint since the last event failed (the viewer kept it): the run ends with it here, the
        // steps that ran ahead beside it left untaken.
        if (std::exception_ptr drawing = TakeDrawingFailure())
            std::rethrow_exception(drawing);
        if (FSteppedAhead > 0) {
            --FSteppedAhead;
            FSimulationTime += cProgressTime; // the step ran ahead at this time
        } else if (FAheadFailure)
            std::rethrow_exception(std::exchange(FAheadFailure, nullptr));
        else
            Step();
        if (FWorld.FFirstStepPending) {
            FWorld.FKeepInertia = FPanel.Checked(c::cInertia);
            FWorld.FFirstStepPending = false;
        }
        bool hostFrameReached = false;
        if (FRunMode == 2 && FFrameCounter < FFrameCounterMax && FRunning) {
            ++FFrameCounter;
            RecordDynamicFrame();
            hostFrameReached = FSubStep == 0;
        }
        // A host frame at the counter's maximum (every position at one sub-sample) is recorded by its
        // own event, after a fast-animation pause when one begins there; the run ends at the next
        // event, whose end appends the last frame.
        if (FRunMode == 2 && FFrameCounter >= FFrameCounterMax && !hostFrameReached && FRunning) {
            // The end may hand over and close the window: nothing of this event runs after it.
            EndDynamicRun();
            return;
        }
        if (FRunMode == 1) {
            // A static run has no frame counter; its host frames come every "Nb Sub Samples" events.
            FSubStep = FStaticEvents % SubSamples();
            FStaticEvents = FSubStep + 1;
        }
        // A fast-animation pause, once begun, runs its course even when the box is unchecked
        // meanwhile (unchecking "Inertia" unchecks it, also during a run): the hidden running box
        // has no other way back, and a run left without it would step on without gravity, its frame
        // counter and display standing still.
        if (!FRunning) {
            if (FFastMoveCountdown <= 0)
                SetRunningState(true);
            else
                --FFastMoveCountdown;
        } else if (FPanel.Checked(c::cFastAnimation)) {
            FFastMoveCountdown = std::int32_t(FPanel.Value(c::cFastAnimationRefinement));
            SetRunningState(false);
        }
        if (FRunning)
            RefreshAfterStep();
        if (FSubStep == 0) {
            RecordMorphWires();
            RepaintHostFrame();
        } else {
            (void)StartStepsAhead();
        }
    } catch (...) {
        // A failed step, write or drawing ends the run with the reason, not one message per event,
        // and not one more for a step ahead or a drawing that failed beside it: the one message
        // names them as well.
        std::vector<std::exception_ptr> failures = SwitchCadencer(false);
        failures.insert(failures.begin(), std::current_exception());
        FStaticCaption = caption::cStartStatic;
        if (FDynamicCaption != caption::cSendAnimation)
            FDynamicCaption = caption::cStartDynamic;
        CaptionsChanged();
        // A failed write may have left part of a frame: the recording loses it here.
        std::string text = StoppedMessage(failures);
        if (FRunMode == 2)
            if (const std::string faults = SettleRecordings(); !faults.empty())
                text += " The recording could not be made to say the frames it holds: " + faults;
        Message(text);
    }
}

void TRunControl::Step()
{
    FSimulationTime += cProgressTime;
    StepWorld(FSimulationTime);
}

void TRunControl::StepWorld(float time)
{
    // The device solves with its own copy of the rest lengths.
    if (DecayItemValues(cConnectionSpringLimit) && GpuMode())
        FGpu->UploadSpringRestLengths();
    FWorld.AdvanceStep(time, cProgressTime);
}

std::int32_t TRunControl::StepsAllowedAhead() const
{
    // A static run on the processor without self collision, fast animation or a deformation: the
    // events up to the next host frame only step the world and count, and the next host frame's
    // own step comes before anything of it is shown. A stop request, the first step's inertia, a
    // dynamic run's host frames and the GPU's own thread keep every step in its event, and so does
    // a window whose events could meet the steps (a handler under way, or nothing to hold them off).
    // So does layer mode: its step has the window move the layer item with its cloth (through the
    // window's command context), which runs on the GUI thread only.
    const TDynamicActor* cloth = FWorld.ClothActor();
    if (!FSeams.PaintNow || (FSeams.CanPaintNow && !FSeams.CanPaintNow()) || !FSeams.MayStepAhead ||
        !FSeams.MayStepAhead() || FRunMode != 1 || !FCadencerEnabled || FStopRequested || !FRunning || FShiftDown ||
        FWorld.FFirstStepPending || FPanel.Checked(c::cFastAnimation) || GpuMode() ||
        (cloth && cloth->FSelfCollision) || FWorld.FLayerMode || FAheadFailure)
        return 0;
    // The events after this one up to the host frame: a static run's host frames come when its
    // sub-step count comes round to 0.
    return std::max(0, SubSamples() - FSubStep - FSteppedAhead);
}

bool TRunControl::StartStepsAhead()
{
    const std::int32_t ahead = StepsAllowedAhead();
    if (ahead <= 0 || FAheadGoing)
        return false;
    if (!FAheadWorker)
        FAheadWorker = std::make_unique<TAheadWorker>();
    FAheadYield.store(false, std::memory_order_relaxed);
    FAheadDone.store(0, std::memory_order_relaxed);
    FAheadError = nullptr;
    // The simulated time goes on as the events that take these steps will count it, in the same
    // sums, so the steps are the ones those events would have run.
    float time = FSimulationTime;
    for (std::int32_t k = 0; k < FSteppedAhead; ++k)
        time += cProgressTime;
    FAheadGoing = FAheadWorker->Start([this, ahead, time]() mutable noexcept {
        try {
            for (std::int32_t done = 0; done < ahead && !FAheadYield.load(std::memory_order_relaxed);) {
                time += cProgressTime;
                StepWorld(time);
                FAheadDone.store(++done, std::memory_order_relaxed);
            }
        } catch (...) {
            FAheadError = std::current_exception();
        }
    });
    return FAheadGoing;
}

void TRunControl::FinishStepsAhead()
{
    if (!FAheadGoing)
        return;
    FAheadYield.store(true, std::memory_order_relaxed);
    FAheadWorker->Wait();
    FAheadGoing = false;
    FSteppedAhead += FAheadDone.load(std::memory_order_relaxed);
    if (FAheadError)
        FAheadFailure = std::exchange(FAheadError, nullptr);
}

void TRunControl::RepaintHostFrame()
{
    // The host frame is drawn while the worker runs the steps of the events up to the next one; the
    // event loop then goes on beside them, and the next event that needs the world finishes them.
    // The viewer reads only its own copies of the positions, made before.
    if (StartStepsAhead())
        FSeams.PaintNow();
    else
        Repaint();
}

void TRunControl::RefreshAfterStep()
{
    const bool hostFrame = FSubStep == 0;
    for (TDynamicActor* actor : Actors()) {
        const bool self = actor == FWorld.ClothActor() && actor->FSelfCollision;
        if (hostFrame || self)
            actor->PullParticlePositions(); // once, for the normals and the self-collision grid alike
        // The self-collision reads the normals: a static run, whose every event the original
        // treated as a host frame, keeps them as fresh as the positions.
        if (hostFrame || (self && FRunMode == 1))
            actor->ComputeNormals();
        if (self)
            actor->BuildGrid();
        if (hostFrame) {
            actor->RefreshMesh();
            if (FRunMode == 2)
                AppendRecordedFrame(*actor);
        }
    }
    if (!hostFrame)
        return;
    // One picture and one camera move per host frame, whether one actor or two are shown.
    if (FPanel.Checked(c::cVideo) && FSeams.AddAviFrame)
        FSeams.AddAviFrame();
    if (FPanel.Checked(c::cFollow) && FSeams.Follow && !Actors().empty())
        FSeams.Follow();
    for (const auto& item : FWorld.CollisionItems())
        if (!IsLayer(*item))
            item->RefreshMesh();
}

void TRunControl::RecordMorphWires()
{
    for (const auto& wire : FWorld.FMorphWires)
        (void)wire->RecordFrame(FTimelinePosition); // a frame beyond the wire's recording is not stored
}

// ---- The end of a dynamic run ------------------------------------------------------------------------------

std::int64_t TRunControl::FramesRecorded(const TDynamicActor& actor)
{
    const std::int64_t frameBytes = std::int64_t(actor.VertexCount()) * std::int64_t(sizeof(TVector3f));
    if (!actor.AnimationFileOpen() || frameBytes <= 0)
        return 0;
    return std::max<std::int64_t>(0, actor.FAnimationFile->Size() - cAnimationHeaderSize) / frameBytes;
}

void TRunControl::AppendRecordedFrame(TDynamicActor& actor)
{
    // A recording holds one frame per timeline frame: a run whose counter passes the timeline's
    // last host frame (a Poser scene, one frame shorter than its count) has it recorded already.
    if (!actor.AnimationFileOpen() || FramesRecorded(actor) >= std::int64_t(FTimelineMax) + 1)
        return;
    OwnRunFile(*actor.FAnimationFile);
    // Right after the whole frames: part of one, left by a write or a stop that failed, is no frame.
    const std::int64_t frameBytes = std::int64_t(actor.VertexCount()) * std::int64_t(sizeof(TVector3f));
    actor.FAnimationFile->Seek(cAnimationHeaderSize + FramesRecorded(actor) * frameBytes);
    actor.AppendAnimationFrame();
    // A small write per frame, never flushed to the disk: a run killed any time after leaves a
    // header that says the whole frames before it.
    const foundation::TRecordingHeader header = foundation::RecordingHeader(FramesRecorded(actor));
    actor.FAnimationFile->WriteAt(0, header.data(), sizeof header);
}

void TRunControl::OwnRunFile(TUntypedFile& file)
{
    if (const std::optional<std::string> told = simulation::OwnBeforeWrite(
            file, {"The animation file " + file.Path().string(), "the run", "recording"}))
        Status(*told);
}

void TRunControl::FinishActorRecording(TDynamicActor& actor)
{
    actor.PullParticlePositions();
    AppendRecordedFrame(actor);
    actor.ComputeNormals();
    actor.RefreshMesh();
    if (actor.AnimationFileOpen())
        (void)SettleRecording(actor);
}

void TRunControl::FinishItemCaches()
{
    for (const auto& item : FWorld.CollisionItems()) {
        const auto writer = FItemWriters.find(item.get());
        if (IsLayer(*item) || writer == FItemWriters.end())
            continue;
        if (FDazHost) {
            OwnRunFile(*writer->second);
            WriteVectorBlocks(item->FVertexPositions, item->VertexCount() - 1, *writer->second, 1.0f, -1);
        }
        const std::filesystem::path file = writer->second->Path();
        FItemWriters.erase(writer);
        item->FAnimationFile = std::make_unique<TUntypedFile>(file, TUntypedFile::TOpenMode::omRead);
        item->FAnimationFileName = file;
        item->FCacheHeaderSize = 0;
        item->FCacheScale = 1.0f;
    }
}

void TRunControl::EndDynamicRun()
{
    EnableCadencer(false);
    FPanel.SetChecked(c::cNewAnimation, false);
    if (FSeams.HideSourceInHost)
        FSeams.HideSourceInHost();
    const bool stopAtEnd = FPanel.Checked(c::cStopAtEnd);
    // Every recording is finished before the one hand-over: both actors, then the items' caches.
    for (TDynamicActor* actor : Actors()) {
        FinishActorRecording(*actor);
        if (stopAtEnd) {
            FPanel.SetEnabled(c::cSendPoseToHost, true);
            SetTimelineEnabled(true);
            if (actor == FWorld.ClothActor()) {
                FPanel.SetEnabled(c::cVideo, true);
                FPanel.SetEnabled(c::cShowDialogBox, true);
            }
        }
    }
    FinishItemCaches();
    if (!FWorld.FMorphWires.empty()) {
        RecordMorphWires();
        SetTimelineEnabled(true);
    }
    FDynamicCaption = caption::cSendAnimation;
    CaptionsChanged();
    EnablePlayback(true);
    FPanel.SetChecked(c::cShowStress, false);
    Repaint();
    if (!stopAtEnd)
        HandOverAndClose();
}

std::int64_t TRunControl::SettleRecording(TDynamicActor& actor)
{
    // Through the run's own descriptor: the name may lead to another file since (a link, a file
    // renamed over it), which is never cut or rewritten.
    OwnRunFile(*actor.FAnimationFile);
    TUntypedFile& file = *actor.FAnimationFile;
    const std::string shown = "The animation file " + file.Path().string();
    const std::int64_t frameBytes = std::int64_t(actor.VertexCount()) * std::int64_t(sizeof(TVector3f));
    const std::int64_t size = file.Size();
    if (size < cAnimationHeaderSize || frameBytes <= 0)
        throw EInOutError(shown + " holds no frame");
    const std::int64_t held = (size - cAnimationHeaderSize) / frameBytes;
    if (held < 1)
        throw EInOutError(shown + " holds no frame");
    if (held > std::numeric_limits<std::int32_t>::max())
        throw EInOutError(shown + " holds more frames than its header can count");
    // A frame cut short by a failed write is no frame: the hosts read whole frames only.
    const std::int64_t whole = cAnimationHeaderSize + held * frameBytes;
    if (size != whole)
        file.Truncate(whole);
    const foundation::TRecordingHeader announced = foundation::RecordingHeader(held);
    // Read from the file itself: another process may have written over the header since.
    std::array<std::int32_t, 5> header{};
    file.ReadAt(0, header.data(), sizeof header);
    if (header != announced)
        file.WriteAt(0, announced.data(), sizeof announced);
    file.Seek(whole); // a run that goes on appends at the end
    return held;
}

std::string TRunControl::SettleRecordings()
{
    std::string faults;
    for (TDynamicActor* actor : Actors()) {
        if (!actor->AnimationFileOpen())
            continue;
        try {
            (void)SettleRecording(*actor);
        } catch (const std::exception& e) {
            faults += (faults.empty() ? "" : "; ") + std::string(e.what());
        }
    }
    return faults;
}

void TRunControl::EndForClose()
{
    EnableCadencer(false);
    if (FRunMode != 2)
        return;
    if (const std::string faults = SettleRecordings(); !faults.empty())
        throw EInOutError("The recording could not be made to say the frames it holds: " + faults);
}

std::string TRunControl::SettleHandedRecording(TDynamicActor& actor)
{
    // The host reads the recording by its name: the settle refuses a name that leads elsewhere.
    const std::int64_t held = SettleRecording(actor);
    if (held >= std::int64_t(FTimelineMax) + 1)
        return {};
    return "\"" + actor.FNodeName + "\": frames 0 to " + std::to_string(held - 1) + " of 0 to " +
           std::to_string(FTimelineMax);
}

void TRunControl::HandOverAndClose()
{
    if (FCloseRequested)
        return;
    // The recording stands still from here: a run stopped early, or still going (a Ctrl-click), hands
    // over the frames it made, and the files say so.
    EnableCadencer(false);
    std::vector<std::string> partial;
    for (TDynamicActor* actor : Actors()) {
        if (!actor->AnimationFileOpen())
            continue;
        try {
            if (std::string part = SettleHandedRecording(*actor); !part.empty())
                partial.push_back(std::move(part));
        } catch (const std::exception& e) {
            Message(std::string("Nothing was handed over: ") + e.what());
            return;
        }
    }
    if (!partial.empty()) {
        std::string text = "The run did not reach the end of the scene; the host receives the frames it made:";
        for (std::size_t i = 0; i < partial.size(); ++i)
            text += (i == 0 ? " " : "; ") + partial[i];
        text += FDazHost ? ". Past the last of them the host shows that frame." : ".";
        Message(text);
    }
    if (FSeams.HandOver)
        FSeams.HandOver(!FWorld.FMorphWires.empty(), FWorld.ClothActor() || FWorld.HairActor());
    FHandedOver = true;
    FCloseRequested = true;
    if (FSeams.CloseWindow)
        FSeams.CloseWindow();
}

// ---- The frame counter --------------------------------------------------------------------------------------

bool TRunControl::ReadFrameChecked(TUntypedFile& file, std::int64_t offset, std::span<TVector3f> into, float scale,
                                   const std::string& name)
{
    const std::int64_t bytes = std::int64_t(into.size()) * std::int64_t(sizeof(TVector3f));
    if (into.empty())
        return true;
    if (offset < 0 || offset + bytes > file.Size()) {
        Status("The animation of \"" + name + "\" holds no frame at byte " + std::to_string(offset) +
               " (the file has " + std::to_string(file.Size()) + " bytes): the last good frame is kept");
        return false;
    }
    file.Seek(offset);
    ReadVectorBlocks(into, std::int32_t(into.size()) - 1, file, scale, -1);
    return true;
}

bool TRunControl::ReadRecordedFrame(TDynamicActor& actor, std::int64_t frame)
{
    TUntypedFile& file = *actor.FAnimationFile;
    const std::int64_t n = actor.VertexCount();
    const std::int64_t size = file.Size();
    std::optional<foundation::TRecordingHeader> header;
    if (size >= cAnimationHeaderSize) {
        header.emplace();
        file.ReadAt(0, header->data(), sizeof *header);
    }
    const foundation::TRecordedPlay play =
        foundation::RecordedFramesToPlay(header, size - cAnimationHeaderSize, n);
    const std::string shown = "The recording of \"" + actor.FNodeName + "\"";
    using enum foundation::TRecordingFault;
    if (header && play.Fault == rfDamagedHeader) {
        Status(shown + " has a damaged header: it is not a recording's, so no frame of it is shown");
        return false;
    }
    if (header && play.Fault == rfAnotherMesh) {
        Status(shown + " ends in part of a frame of " + std::to_string(n) +
               " vertices that its header announces: it was not written for this mesh, so no frame of it is "
               "shown");
        return false;
    }
    // Whole frames only, past them the last good frame is kept.
    const std::int64_t offset = cAnimationHeaderSize + frame * n * std::int64_t(sizeof(TVector3f));
    return ReadFrameChecked(file, offset, actor.FVertexPositions, 100.0f, actor.FNodeName);
}

void TRunControl::ReadItemFrame(TCollisionItem& item, std::span<TVector3f> into)
{
    const auto writer = FItemWriters.find(&item);
    if (writer == FItemWriters.end() && item.FAnimationFile) {
        ReadFrameChecked(*item.FAnimationFile, item.FAnimationFile->Position(), into, item.FCacheScale, item.FNodeName);
        return;
    }
    if (FSeams.FetchHostFrame)
        (void)FSeams.FetchHostFrame(item.FNodeName, FHostFrame, into); // no answer: the frame keeps what it held
    if (writer != FItemWriters.end()) {
        OwnRunFile(*writer->second);
        WriteVectorBlocks(into, std::int32_t(into.size()) - 1, *writer->second, 1.0f, -1);
    }
}

void TRunControl::UploadItemSlot(const TCollisionItem& item)
{
    // The device holds five items; the others collide on the processor's copy only.
    if (GpuMode() && item.FSlot >= 0 && item.FSlot < cGpuItemSlots)
        FGpu->UploadItemVertices(item.FSlot);
}

void TRunControl::RecordDynamicFrame()
{
    const std::int32_t p = FFrameCounter;
    if (p == 0)
        return;
    const std::int32_t samples = SubSamples();
    FSubStep = p % samples;
    if (p == 1)
        FHostFrame = 2; // whatever the scene holds: at host frame h, FHostFrame - 2 = h
    for (const auto& owned : FWorld.CollisionItems()) {
        TCollisionItem& item = *owned;
        if (IsLayer(item) || !item.FAnimated)
            continue;
        const std::size_t n = std::size_t(item.VertexCount());
        item.FFrameA.resize(n);
        item.FFrameB.resize(n);
        if (p == 1) {
            if (item.FAnimationFile && !FItemWriters.contains(&item)) {
                ReadFrameChecked(*item.FAnimationFile, item.FCacheHeaderSize, item.FFrameA, item.FCacheScale,
                                 item.FNodeName);
                ReadFrameChecked(*item.FAnimationFile, item.FAnimationFile->Position(), item.FFrameB,
                                 item.FCacheScale, item.FNodeName);
            } else {
                const std::filesystem::path file = ItemCacheFile(item);
                item.FAnimationFile.reset();
                FItemWriters[&item] = std::make_unique<TUntypedFile>(file, TUntypedFile::TOpenMode::omCreate);
                TUntypedFile& out = *FItemWriters[&item];
                if (FSeams.FetchHostFrame)
                    (void)FSeams.FetchHostFrame(item.FNodeName, 0, item.FFrameA);
                WriteVectorBlocks(item.FFrameA, std::int32_t(n) - 1, out, 1.0f, 0);
                if (FSeams.Pause)
                    FSeams.Pause(200);
                if (FSeams.FetchHostFrame)
                    (void)FSeams.FetchHostFrame(item.FNodeName, 1, item.FFrameB);
                OwnRunFile(out);
                WriteVectorBlocks(item.FFrameB, std::int32_t(n) - 1, out, 1.0f, -1);
            }
        }
        if (FSubStep == 0) {
            TSimMesh::CopyVectors(item.FFrameB, std::int32_t(n) - 1, item.FFrameA);
            ReadItemFrame(item, item.FFrameB);
            SetTimelinePosition(p / samples);
        }
        const float a = float(samples - FSubStep), b = float(FSubStep), s = float(samples);
        for (std::size_t j = 0; j < n; ++j) {
            const TVector3f fa = item.FFrameA[j], fb = item.FFrameB[j];
            item.FVertexPositions[j] = {(fa.X * a + fb.X * b) / s, (fa.Y * a + fb.Y * b) / s, (fa.Z * a + fb.Z * b) / s};
        }
        item.BuildGrid();
        UploadItemSlot(item);
        if (FSubStep == 0)
            item.ComputeNormals();
    }
    if (FSubStep == 0)
        ++FHostFrame;
    if (TDynamicActor* cloth = FWorld.ClothActor(); cloth != nullptr && cloth->FAnimatedByHost)
        FollowHostFrame(*cloth, p);
    if (FWorld.CollisionItems().empty())
        SetTimelinePosition(p / samples);
    // Morph wires stand on their seed vertex of the first item.
    if (!FWorld.FMorphWires.empty() && !FWorld.CollisionItems().empty()) {
        const TCollisionItem& first = *FWorld.CollisionItems().front();
        for (const auto& wire : FWorld.FMorphWires) {
            if (wire->FSeedVertex < 0 || wire->FSeedVertex >= first.VertexCount() || wire->FWireParticles.size() < 3)
                continue;
            const TVector3f v = first.FVertexPositions[std::size_t(wire->FSeedVertex)];
            const TVector3f nrm = first.FVertexNormals[std::size_t(wire->FSeedVertex)];
            wire->FWireParticles[0].Pos() = {v.X - nrm.X, v.Y - nrm.Y, v.Z - nrm.Z};
            wire->FWireParticles[1].Pos() = {v.X - 0.5f * nrm.X, v.Y - 0.5f * nrm.Y, v.Z - 0.5f * nrm.Z};
            wire->FWireParticles[2].Pos() = v;
        }
    }
}

void TRunControl::FollowHostFrame(TDynamicActor& actor, std::int32_t p)
{
    const std::size_t n = std::size_t(actor.VertexCount());
    actor.FHostFrameVertices.resize(n);
    // The next frame of its host animation file, or the host frame the collision items have just
    // reached (at host frame h, FHostFrame - 2 = h); a frame that does not come keeps what it held.
    const auto readFrame = [&] {
        if (actor.FHostAnimated && actor.FHostAnimationFile)
            ReadFrameChecked(*actor.FHostAnimationFile, actor.FHostAnimationFile->Position(),
                             actor.FHostFrameVertices, 1.0f, actor.FNodeName);
        else if (FSeams.FetchHostFrame)
            (void)FSeams.FetchHostFrame(actor.FNodeName, FHostFrame - 2, actor.FHostFrameVertices);
    };
    if (p == 1)
        readFrame();
    if (FSubStep != 0)
        return;
    readFrame();
    const bool gpu = GpuMode() && FGpu->DownloadParticlePositions();
    TParticleArrays& particles = FWorld.FParticles;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = std::size_t(actor.FParticleBase) + j;
        if (i < particles.FAnimatedByHost.size() && particles.FAnimatedByHost[i] != 0)
            particles.FPos[i] = actor.FHostFrameVertices[j];
    }
    if (gpu)
        FGpu->UploadParticlePositions();
}

// ---- The deformation with the Shift key ----------------------------------------------------------------------

bool TRunControl::DeformationApplies() const
{
    return (FDynamicCaption == caption::cStartDynamic && FTimelinePosition == 0) ||
           FDynamicCaption == caption::cSendAnimation;
}

void TRunControl::LoadDeformationFrame(TDynamicActor& actor, bool grid)
{
    if (actor.AnimationFileOpen() && ReadRecordedFrame(actor, FTimelinePosition) && GpuMode())
        FGpu->UploadActorVertices();
    actor.ComputeNormals();
    actor.RefreshMesh();
    // The particles at rest on the frame.
    actor.PushVerticesToParticles();
    TParticleArrays& p = FWorld.FParticles;
    for (std::int32_t i = actor.FParticleBase; i < actor.FParticleBase + actor.VertexCount(); ++i) {
        p.FPrevPos[i] = p.FPos[i];
        p.FSavedPos[i] = p.FPos[i];
    }
    if (GpuMode()) {
        FGpu->UploadParticlePositions();
        FGpu->UploadPreviousPositions();
    }
    if (grid)
        actor.BuildGrid();
}

void TRunControl::StartDeformation(bool selectionShown)
{
    if (FShiftDown)
        return; // the key's repeat
    const auto showMarkers = [this] {
        if (FSeams.ShowDragMarkers)
            FSeams.ShowDragMarkers();
    };
    if (!selectionShown && DeformationApplies()) {
        if (Actors().empty())
            return;
        if (!FEditConfirmed && FDynamicCaption == caption::cSendAnimation &&
            !(FSeams.AskYesNo &&
              FSeams.AskYesNo("Tressloom", "This action will modify your animation! Do you want to continue?",
                              true)))
            return;
        if (FSeams.ActivateActors)
            FSeams.ActivateActors();
        for (TDynamicActor* actor : Actors())
            LoadDeformationFrame(*actor, actor == FWorld.ClothActor());
        FRunMode = 1;
        // The first press after a dynamic start only loads the frame: the relaxation stops at once.
        FStopRequested = !FEditConfirmed;
        FEditConfirmed = true;
        FWorld.FIterations = 3 * std::int32_t(FPanel.Value(c::cIterations));
        if (!FRunning)
            SetRunningState(true);
        FPanel.SetChecked(c::cFastAnimation, false);
        FSubStep = 0;
        FStaticEvents = 0;
        showMarkers();
        for (TDynamicActor* actor : Actors())
            actor->SaveUndoMesh();
        EnableCadencer(true);
    }
    // A static run going on: the markers for a drag during the run.
    if (!selectionShown && FStaticCaption == caption::cStopStatic)
        showMarkers();
    FShiftDown = true;
}

void TRunControl::CommitDeformation(bool selectionShown)
{
    if (!FShiftDown)
        return;
    FShiftDown = false;
    if (selectionShown || !DeformationApplies())
        return;
    try {
        for (TDynamicActor* actor : Actors()) {
            // Only a recording that exists takes the frame (Shift before any run has none).
            if (!actor->AnimationFileOpen())
                continue;
            actor->PullParticlePositions();
            const std::int64_t offset = std::int64_t(actor->VertexCount()) * std::int64_t(FTimelinePosition) *
                                            std::int64_t(sizeof(TVector3f)) +
                                        cAnimationHeaderSize;
            if (offset + std::int64_t(actor->VertexCount()) * std::int64_t(sizeof(TVector3f)) >
                actor->FAnimationFile->Size()) {
                Status("The recording of \"" + actor->FNodeName + "\" holds no frame " +
                       std::to_string(FTimelinePosition) + ": the deformation was not written");
                continue;
            }
            // Written through the file the run holds (open for reading only, it is made writable
            // through its own descriptor), never by its name.
            OwnRunFile(*actor->FAnimationFile);
            actor->FAnimationFile->ReopenForWriting();
            WriteVectorBlocks(actor->FVertexPositions, actor->VertexCount() - 1, *actor->FAnimationFile, 0.01f,
                              offset);
            actor->FAnimationFile->Seek(actor->FAnimationFile->Size()); // a recording goes on at its end
        }
    } catch (const std::exception& e) {
        Message(std::string("The deformation was not written: ") + e.what());
    }
    EnableCadencer(false);
    FStaticCaption = caption::cStartStatic;
    CaptionsChanged();
}

// ---- The timeline ---------------------------------------------------------------------------------------------

void TRunControl::SetTimelinePosition(std::int32_t position)
{
    position = std::clamp(position, 0, std::max(0, FTimelineMax));
    if (position == FTimelinePosition)
        return;
    FTimelinePosition = position;
    TimelineChanged();
    ShowTimelineFrame();
}

void TRunControl::SetTimelineMax(std::int32_t maximum)
{
    FTimelineMax = std::max(0, maximum);
    TimelineChanged();
    if (FTimelinePosition > FTimelineMax)
        SetTimelinePosition(FTimelineMax);
}

void TRunControl::SetTimelineEnabled(bool enabled)
{
    FTimelineEnabled = enabled;
    FPanel.SetEnabled(c::cTimeline, enabled);
    TimelineChanged();
}

void TRunControl::ShowTimelineFrame()
{
    const std::int32_t f = FTimelinePosition;
    if (FWind)
        FWind->ApplyFrame(f);
    const std::string of = std::to_string(f) + " / " + std::to_string(FTimelineMax);
    if (!FTimelineEnabled) {
        Status("Simulation " + of);
        return;
    }
    Status("Animation " + of);
    const std::int64_t frame = f;
    for (const auto& owned : FWorld.CollisionItems()) {
        TCollisionItem& item = *owned;
        if (IsLayer(item) || !item.FAnimated)
            continue;
        if (item.FAnimationFile) {
            const std::int64_t offset =
                std::int64_t(item.VertexCount()) * frame * std::int64_t(sizeof(TVector3f)) + item.FCacheHeaderSize;
            ReadFrameChecked(*item.FAnimationFile, offset, item.FVertexPositions, item.FCacheScale, item.FNodeName);
        } else if (FSeams.FetchHostFrame) {
            (void)FSeams.FetchHostFrame(item.FNodeName, f, item.FVertexPositions);
        }
        UploadItemSlot(item);
        item.ComputeNormals();
        item.RefreshMesh();
    }
    for (TDynamicActor* actor : Actors()) {
        if (actor->AnimationFileOpen() && ReadRecordedFrame(*actor, frame) && GpuMode())
            FGpu->UploadActorVertices();
        actor->PushVerticesToParticles();
        actor->ComputeNormals();
        actor->RefreshMesh();
    }
    if (FPanel.Checked(c::cFollow) && FSeams.Follow)
        FSeams.Follow();
    for (const auto& wire : FWorld.FMorphWires) {
        const std::size_t count = wire->FWireParticles.size();
        if (wire->FWireLines && f < wire->FrameCount())
            wire->FWireLines->MoveNodes(std::span(wire->FFramePositions).subspan(std::size_t(f) * count, count));
    }
    Repaint();
    if (FPanel.Checked(c::cVideo) && FDynamicCaption == caption::cSendAnimation && FSeams.AddAviFrame)
        FSeams.AddAviFrame();
}

void TRunControl::AdvancePlayback()
{
    if (!FTimelineEnabled)
        return;
    if (FTimelinePosition >= FTimelineMax) {
        if (FPanel.Checked(c::cStartAtZero))
            SetTimelinePosition(0);
        // A recording of the playback covers one pass.
        FPanel.SetChecked(c::cVideo, false);
        return;
    }
    SetTimelinePosition(FTimelinePosition + 1);
}

} // namespace tl::app
