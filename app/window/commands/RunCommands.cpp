// The run control bound to the window: buttons, cadencer, playback timer, timeline, keys, recorder.
#include "app/window/commands/RunCommands.h"

#include <QApplication>
#include <QComboBox>
#include <QMetaObject>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/controls/SpinEditWidget.h"
#include "app/window/Application.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/MainForm.h"
#include "app/window/MainWindow.h"
#include "app/window/panels/SelectionPanel.h"
#include "app/window/commands/VertexCommands.h"
#include "app/window/panels/ViewportMouse.h"
#include "app/window/panels/WindPanel.h"
#include "mesh/BaseMesh.h"
#include "scene/Camera.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Quadrics.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/Cadencer.h"
#include "scene/view/SceneViewer.h"

namespace tl::app {

namespace c = control;

namespace {

/// The panel headers a run disables, by the name the run control gives them.
const TPanelId* HeaderPanel(std::string_view control)
{
    static constexpr TPanelId collision = TPanelId::piCollisionParameters;
    static constexpr TPanelId dynamic = TPanelId::piDynamicParameters;
    static constexpr TPanelId hair = TPanelId::piHairAttachment;
    if (control == c::cCollisionParameters)
        return &collision;
    if (control == c::cDynamicParameters)
        return &dynamic;
    if (control == c::cHairAttachment)
        return &hair;
    return nullptr;
}

bool IsChoice(const TControl& control)
{
    return control.Kind() == TControlKind::ckCheckBox || control.Kind() == TControlKind::ckRadioButton ||
           control.Kind() == TControlKind::ckToggleButton;
}

/// The text boxes keep their keys (preset names, file names): line edits and the editable boxes,
/// which hold the focus for their own text field. Spin edits are no text boxes.
bool KeepsItsKeys(const QWidget* focus)
{
    if (const auto* box = qobject_cast<const QComboBox*>(focus))
        return box->isEditable();
    return focus != nullptr && focus->inherits("QLineEdit") &&
           dynamic_cast<const TSpinTextField*>(focus) == nullptr;
}

} // namespace

// ---- The panel on the form --------------------------------------------------------------------------

double TFormRunPanel::Value(std::string_view control) const
{
    if (const TControl* row = FForm.Controls().Find(control))
        return IsChoice(*row) ? (row->Checked() ? 1.0 : 0.0) : row->Value();
    const auto it = FValues.find(control);
    return it == FValues.end() ? 0.0 : it->second;
}

void TFormRunPanel::SetValue(std::string_view control, double value)
{
    if (TControl* row = FForm.Controls().Find(control)) {
        if (IsChoice(*row))
            row->SetChecked(value != 0.0);
        else
            row->SetValue(value);
        return;
    }
    FValues.insert_or_assign(std::string(control), value);
}

bool TFormRunPanel::Enabled(std::string_view control) const
{
    if (const TControl* row = FForm.Controls().Find(control))
        return row->Enabled();
    if (const TPanelId* panel = HeaderPanel(control))
        return FForm.Panels().Enabled(*panel);
    const auto it = FEnabled.find(control);
    return it == FEnabled.end() || it->second;
}

void TFormRunPanel::SetEnabled(std::string_view control, bool enabled)
{
    if (TControl* row = FForm.Controls().Find(control)) {
        row->SetEnabled(enabled);
        return;
    }
    if (const TPanelId* panel = HeaderPanel(control)) {
        FForm.Panels().SetEnabled(*panel, enabled);
        return;
    }
    FEnabled.insert_or_assign(std::string(control), enabled);
}

void TMainForm::SetTimelinePosition(std::int32_t position)
{
    if (FRunCommands)
        FRunCommands->SetTimelinePosition(position);
    else
        FTimelinePosition = position;
}

// ---- The commands --------------------------------------------------------------------------------------

TRunCommands::TRunCommands(TMainForm& form) : FForm(form), FPanel(form)
{
    FRun = std::make_unique<TRunControl>(form.World(), FPanel, MakeSeams());
    // The program's application holds every event that may reach the world until the steps running
    // ahead are done; without it (a plain QApplication) no step runs ahead.
    if (auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance()))
        app->SetWorkAhead(this, [this] { FRun->FinishStepsAhead(); });
    // A control changed from code outside any event (a driver of the window) meets no step either.
    form.Controls().SetBeforeHandlers([this] { FRun->FinishStepsAhead(); });
    SyncFromForm();
    scene::TGLCadencer& cadencer = form.Cadencer();
    cadencer.SetMode(scene::TGLCadencerMode::cmASAP);
    cadencer.OnProgress = [this](foundation::TObject&, double, double) { Progress(); };
    FPlaybackConnection = QObject::connect(&form.PlaybackTimer(), &QTimer::timeout, [this] {
        FRun->AdvancePlayback();
        MirrorState();
    });
    WireButtons();
    FollowCaptions();
    // The timeline's frames carry the generated wind of the wind panel.
    if (form.FWindPanel)
        FRun->SetWind(&form.WindPanel().Wind());
}


TRunCommands::~TRunCommands()
{
    if (auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance()))
        app->ClearWorkAhead(this);
    FForm.Controls().SetBeforeHandlers(nullptr);
    *FAlive = false;
    FForm.Cadencer().SetEnabled(false);
    FForm.Cadencer().OnProgress = nullptr;
    FForm.PlaybackTimer().stop();
    QObject::disconnect(FPlaybackConnection);
    if (FViewerBound)
        FForm.AviRecorder().SetSceneViewer(nullptr);
}

TRunSeams TRunCommands::MakeSeams()
{
    TMainForm& form = FForm;
    TRunSeams seams;
    seams.Repaint = [&form] { form.Viewer().Repaint(); };
    seams.PaintNow = [&form] { form.Viewer().PaintNow(); };
    seams.CanPaintNow = [&form] { return form.Viewer().PaintsNow(); };
    seams.HoldDrawingFailures = [&form](bool hold) { form.Viewer().HoldDrawingFailures(hold); };
    seams.TakeDrawingFailure = [&form] { return form.Viewer().TakeDrawingFailure(); };
    seams.MayStepAhead = [this] {
        const auto* app = dynamic_cast<const TApplication*>(QCoreApplication::instance());
        return app != nullptr && app->WorkAheadAllowed(this);
    };
    seams.EnableCadencer = [this, &form](bool on) {
        form.Cadencer().SetMaxDeltaTime(FRun ? FRun->CadencerMaxDeltaTime() : cCadencerMaxDeltaTime);
        form.Cadencer().SetEnabled(on);
    };
    seams.ShowMessage = [&form](const std::string& text) { form.ShowMessage(text); };
    seams.AskYesNo = [&form](const std::string& title, const std::string& text, bool warning) {
        return form.Services().Gui().AskYesNoMessageBox(text, title, warning);
    };
    seams.ShowStatus = [&form](const std::string& text) { form.ShowStatus(text); };
    seams.EnablePlaybackTimer = [&form](bool on) {
        if (on)
            form.PlaybackTimer().start();
        else
            form.PlaybackTimer().stop();
    };
    seams.FetchHostFrame = [this](const std::string& node, std::int32_t frame, std::span<foundation::TVector3f> into) {
        return FFetchHostFrame && FFetchHostFrame(node, frame, into);
    };
    seams.Pause = [&form](std::int32_t ms) { form.Sleep(ms); };
    seams.HideSourceInHost = [this] {
        if (FHideSourceInHost)
            FHideSourceInHost();
    };
    seams.HandOver = [this, &form](bool morphs, bool animation) {
        if (FHandOver)
            FHandOver(morphs, animation);
        form.FHandedOver = true; // the close asks nothing after a hand-over
    };
    seams.CloseWindow = [this] {
        // The event that ended the run returns first; the window closes from the event loop.
        QMetaObject::invokeMethod(
            qApp,
            [this, alive = std::weak_ptr<bool>(FAlive)] {
                if (!alive.expired() && FCloseWindow)
                    FCloseWindow();
            },
            Qt::QueuedConnection);
    };
    seams.CreateAviFile = [&form] {
        scene::TAVIRecorder& recorder = form.AviRecorder();
        recorder.SetFilename(form.FAviFileName.string());
        if (!recorder.CreateAVIFile())
            throw std::runtime_error("The video file \"" + form.FAviFileName.string() + "\" could not be created.");
    };
    seams.AddAviFrame = [&form] {
        if (form.AviRecorder().Recording())
            form.AviRecorder().AddAVIFrame();
    };
    seams.ViewerCollapsed = [&form] { return form.Panels().Collapsed(TPanelId::piSceneViewer); };
    seams.ToggleFullScreenViewer = [&form] { form.ToggleFullScreenViewer(); };
    seams.SetStayOnTop = [&form](bool on) {
        if (form.FSetStayOnTop)
            form.FSetStayOnTop(on);
    };
    seams.Follow = [&form] {
        scene::TGLBaseSceneObject* target = form.Camera().TargetObject();
        if (form.FActiveItemMesh != nullptr && target != nullptr)
            target->Position().SetPoint(form.FActiveItemMesh->GetBarycenter());
    };
    seams.TimelineChanged = [this] { FollowTimeline(); };
    seams.CaptionsChanged = [this] { FollowCaptions(); };
    seams.ShowDragMarkers = [this, &form] {
        if (FShowNailPoints)
            FShowNailPoints(true); // nails freed since the last deformation are gone
        form.DragMarker().SetVisible(true);
        form.DragSphere().SetVisible(form.Control("Extended selection").Checked());
    };
    seams.ActivateActors = [this] { ActivateActors(); };
    return seams;
}

bool TRunCommands::AltHeld() const
{
    return FForm.FAltDown || FForm.Services().Gui().KeyIsPressed(foundation::cVkAlt);
}

void TRunCommands::UploadToDevice(simulation::TGpuBuffer buffer)
{
    simulation::TGpuExecutor* device = FRun ? FRun->Gpu() : nullptr;
    if (!device || !device->Ready())
        return;
    // A failed write has turned GPU mode off and told why; the box follows.
    if (!device->Upload(buffer))
        FPanel.SetChecked(control::cUseGpu, false);
}

void TRunCommands::ShuffleSecondSpringSetOnDevice()
{
    simulation::TGpuExecutor* device = FRun ? FRun->Gpu() : nullptr;
    if (!device || !device->Ready())
        return;
    if (!device->ShuffleSecondSpringSet())
        FPanel.SetChecked(control::cUseGpu, false);
}

void TRunCommands::SyncFromForm()
{
    TRunControl& run = *FRun;
    run.SetDazHost(FForm.FDazHost);
    run.SetSceneGravity(FForm.FSceneSettings.FGravity);
    // The host list, once read, gives the frames; until then the scene settings do. Only a change of
    // them reaches the run, so frames set here directly stay until the host says otherwise.
    const exchange::THostObjectList& list = FForm.FHostList;
    const std::int32_t frames = list.HasFrameCount ? list.FSceneFrameCount : FForm.FSceneSettings.FSceneFrameCount;
    const std::int32_t maximum = list.HasFrameCount ? list.TimelineMax : frames;
    if (frames != FSyncedFrames || maximum != FSyncedMaximum) {
        FSyncedFrames = frames;
        FSyncedMaximum = maximum;
        run.SetSceneFrameCount(std::max(0, frames));
        run.SetTimelineMax(maximum);
    }
}

void TRunCommands::WireButtons()
{
    // The buttons' captions are the runs' state: a click acts by the caption it shows.
    const auto bind = [this](std::string_view button, void (TRunControl::*toggle)(bool)) {
        FForm.Control(button).SetOnChange([this, toggle](TControl&) {
            FKeptClick = FKeptEscape = false; // the click itself says what becomes of the run
            SyncFromForm();
            try {
                ((*FRun).*toggle)(AltHeld());
            } catch (const std::exception& e) {
                FForm.ShowMessage(e.what());
            }
            MirrorState();
        });
    };
    bind(c::cStaticButton, &TRunControl::ToggleStaticSimulation);
    bind(c::cDynamicButton, &TRunControl::ToggleDynamicSimulation);
}

bool TRunCommands::ShowCtrlCaption(std::string_view button, bool ctrl, bool over)
{
    // A disabled button (a static run is going) sees no mouse.
    if (button != c::cDynamicButton || !FForm.Control(button).Enabled())
        return false;
    // Let go, it keeps its caption: an Alt-Tab away does not take the hand-over back.
    if (over)
        FRun->DynamicButtonMouseMove(ctrl, AltHeld());
    return true;
}

void TRunCommands::FollowCaptions()
{
    FForm.Control(c::cStaticButton).SetCaption(FRun->StaticCaption());
    FForm.Control(c::cDynamicButton).SetCaption(FRun->DynamicCaption());
}

void TRunCommands::FollowTimeline()
{
    FForm.FTimelinePosition = FRun->TimelinePosition();
    if (FTimeline == nullptr)
        return;
    FSyncingTimeline = true;
    const QSignalBlocker block(FTimeline);
    FTimeline->setRange(0, FRun->TimelineMax());
    FTimeline->setValue(FRun->TimelinePosition());
    FTimeline->setEnabled(FRun->TimelineEnabled());
    FSyncingTimeline = false;
}

void TRunCommands::MirrorState()
{
    TRunControl& run = *FRun;
    FForm.FRunMode = run.RunMode();
    FForm.FSubStep = run.SubStep();
    FForm.FHostFrame = run.HostFrame();
    FForm.FSimulationTime = run.SimulationTime();
    FForm.FStopRequested = run.StopRequested();
    FForm.FSimulationStarted = FForm.FSimulationStarted || run.SimulationStarted();
    FForm.FHandedOver = FForm.FHandedOver || run.HandedOver();
    FForm.FTimelinePosition = run.TimelinePosition();
}

bool TRunCommands::KeepStop(bool escape)
{
    if (FRun->StopButton().empty())
        return false;
    (escape ? FKeptEscape : FKeptClick) = true;
    return true;
}

void TRunCommands::MakeKeptStop()
{
    const bool click = std::exchange(FKeptClick, false), escape = std::exchange(FKeptEscape, false);
    if (!(click || escape) || FRun->StopButton().empty())
        return; // the run has ended since: the stop was its own
    FRun->FinishStepsAhead(); // as before any click's handler
    if (escape) // as the key preview gives it, where a text box keeps its Escape
        (void)FormKeyDown(Qt::Key_Escape, Qt::NoModifier, false, KeepsItsKeys(QApplication::focusWidget()));
    if (click)
        FRun->StopByItsButton();
}

void TRunCommands::Progress()
{
    // A stop the run's wait kept in the last event acts here, outside any wait, before the step: the
    // run ends in this event as at the event after a stop given outside the wait.
    MakeKeptStop();
    // Floor changes asked for during the step wait for its end.
    FRun->SetSceneGravity(FForm.FSceneSettings.FGravity); // what the running box gives back
    FForm.FStepRunning = true;
    FRun->CadencerProgress();
    FForm.FStepRunning = false;
    if (FRun->StopButton().empty())
        FKeptClick = FKeptEscape = false; // the run ended in this event: a stop kept in it was its own
    if (FForm.FloorChangePending()) {
        FRun->FinishStepsAhead(); // the floor is the world's: no step may run beside its change
        FForm.ApplyPendingFloor();
    }
    MirrorState();
}

void TRunCommands::SetTimelinePosition(std::int32_t position)
{
    FRun->SetTimelinePosition(position);
    MirrorState();
}

void TRunCommands::SetSceneFrames(std::int32_t frames, bool poser)
{
    frames = std::max(0, frames);
    FRun->SetSceneFrameCount(frames);
    FRun->SetTimelineMax(poser ? std::max(0, frames - 1) : frames);
}

void TRunCommands::BindWindow(TMainWindow& window, QSlider& timeline)
{
    FTimeline = &timeline;
    FollowTimeline();
    QObject::connect(&timeline, &QSlider::valueChanged, &timeline, [this](int value) {
        if (!FSyncingTimeline)
            SetTimelinePosition(value);
    });
    if (auto* viewer = dynamic_cast<scene::TGLSceneViewer*>(&window.ViewerWidget())) {
        FForm.AviRecorder().SetSceneViewer(viewer);
        FViewerBound = true;
        // The recorder must not keep a viewer that is gone.
        QObject::connect(viewer, &QObject::destroyed, [this, alive = std::weak_ptr<bool>(FAlive)] {
            if (alive.expired())
                return;
            FForm.AviRecorder().SetSceneViewer(nullptr);
            FViewerBound = false;
        });
    }
    FCloseWindow = [window = QPointer<TMainWindow>(&window)] {
        if (window)
            window->close();
    };
    FShowNailPoints = [window = QPointer<TMainWindow>(&window)](bool shown) {
        if (!window || !window->Selection().Bind())
            return; // no form yet: no nails
        TViewportMouse& mouse = window->Selection().Mouse();
        if (shown) {
            mouse.RefreshDragNails();
        } else {
            mouse.NailPoints().Positions().Clear();
            mouse.NailPoints().Colors().Clear();
            mouse.NailPoints().StructureChanged();
        }
        mouse.NailPoints().SetVisible(shown);
    };
    FCommitPainting = [window = QPointer<TMainWindow>(&window)](bool alt) {
        if (window && window->Selection().Bind())
            window->Selection().Mouse().CommitPaintedPoints(alt);
    };
    // Keys the runs do not use go on to whoever previewed them before.
    auto previous = window.FOnKeyPreview;
    window.FOnKeyPreview = [this, &window, previous](int key, Qt::KeyboardModifiers modifiers, bool pressed) {
        QWidget* focus = QApplication::focusWidget();
        const bool viewerOrTimeline = focus == &window.ViewerWidget() || focus == FTimeline;
        const bool textEntry = KeepsItsKeys(focus);
        if (textEntry) // a Shift typed into a text box is no deformation's: the mouse must not paint
            FForm.FShiftDown = FRun->Deforming();
        bool used = pressed ? FormKeyDown(key, modifiers, viewerOrTimeline, textEntry)
                            : FormKeyUp(key, modifiers, textEntry);
        // The letter and digit shortcuts act only while the viewer has the focus; Qt's codes of
        // letters, digits, '#', '+' and '-' are their characters.
        if (!used && pressed && focus == &window.ViewerWidget() && key > 0x20 && key < 0x7F &&
            !(modifiers & (Qt::ControlModifier | Qt::AltModifier)))
            used = FormKeyPress(char32_t(key));
        if (used)
            return true;
        return previous ? previous(key, modifiers, pressed) : false;
    };
}

// ---- Keys --------------------------------------------------------------------------------------------------

bool TRunCommands::FormKeyDown(int key, Qt::KeyboardModifiers, bool viewerOrTimeline, bool textEntry)
{
    if (textEntry)
        return false;
    TRunControl& run = *FRun;
    const auto stopPlayback = [&] { FForm.PlaybackTimer().stop(); };
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!viewerOrTimeline)
            return false;
        stopPlayback();
        if (key == Qt::Key_Right)
            SetTimelinePosition(run.TimelinePosition() + 1);
        else if (key == Qt::Key_Left)
            SetTimelinePosition(run.TimelinePosition() - 1);
        else if (key == Qt::Key_Up) {
            if (FPanel.Checked(c::cStartAtZero))
                SetTimelinePosition(0);
        } else {
            SetTimelinePosition(run.TimelineMax());
        }
        return true; // the slider must not move a second frame
    case Qt::Key_Escape:
        stopPlayback();
        run.RequestStop();
        FPanel.SetEnabled(c::cVerticesInteractions, true);
        if (FForm.FPendingImport != TImportKind::ikNone && FForm.Imports() != nullptr) {
            // The import waiting for its parameters is given up: its panel collapses, the buttons
            // and the list come back, and the next click opens the parameters again.
            FForm.Imports()->CancelPendingImport();
            FForm.EndBusy();
        }
        MirrorState();
        return false; // the viewer's own Escape goes on
    case Qt::Key_Space:
        if (!viewerOrTimeline)
            return false;
        if (FForm.PlaybackTimer().isActive()) {
            stopPlayback();
        } else {
            FForm.PlaybackTimer().start();
            FPanel.SetChecked(c::cShowStress, false);
        }
        return true;
    case Qt::Key_Control:
        FForm.FCtrlDown = true;
        return false;
    case Qt::Key_Alt:
        FForm.FAltDown = true;
        return false;
    case Qt::Key_Shift:
        run.StartDeformation(FForm.SelectionPoints().Visible());
        FForm.FShiftDown = run.Deforming();
        MirrorState();
        return false;
    case Qt::Key_Tab: {
        if (FForm.PlaybackTimer().isActive()) {
            stopPlayback();
            return true;
        }
        // Playing needs every recording open; an actor that is not there needs none.
        simulation::TSimulationWorld& world = FForm.World();
        bool open = true;
        for (const auto& item : world.CollisionItems())
            open = open && item->FAnimationFile != nullptr;
        for (const simulation::TDynamicActor* actor : std::initializer_list<const simulation::TDynamicActor*>{world.ClothActor(), world.HairActor()})
            open = open && (actor == nullptr || actor->AnimationFileOpen());
        if (!open)
            return false;
        FForm.PlaybackTimer().start();
        FPanel.SetChecked(c::cShowStress, false);
        return true;
    }
    default:
        return false;
    }
}

bool TRunCommands::FormKeyUp(int key, Qt::KeyboardModifiers modifiers, bool textEntry)
{
    if (textEntry)
        return false;
    // Any key: the drag marker and the influence sphere go.
    FForm.DragMarker().SetVisible(false);
    FForm.DragSphere().SetVisible(false);
    // The nails themselves stay: a pinned particle is a nail again at the next deformation.
    if (FShowNailPoints)
        FShowNailPoints(false);
    if (key == Qt::Key_Shift) {
        FRun->CommitDeformation(FForm.SelectionPoints().Visible());
        FForm.FShiftDown = false;
        MirrorState();
    }
    if (key == Qt::Key_Control || !modifiers.testFlag(Qt::ControlModifier))
        FForm.FCtrlDown = QApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    if (key == Qt::Key_Alt || !modifiers.testFlag(Qt::AltModifier))
        FForm.FAltDown = QApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    if (FCommitPainting)
        FCommitPainting(FForm.FAltDown);
    return false;
}

void TRunCommands::CameraView(float x, float y, float z, bool scaled)
{
    scene::TGLCamera& camera = FForm.Camera();
    foundation::TVector3f target{0, 0, 0};
    if (scene::TGLBaseSceneObject* object = camera.TargetObject())
        target = object->AbsoluteAffinePosition();
    const foundation::TVector3f eye = camera.AbsoluteAffinePosition();
    const float dx = eye.X - target.X, dy = eye.Y - target.Y, dz = eye.Z - target.Z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The camera stands at the offset from its target; the top view keeps a small x and z so that
    // its up vector is not along the view.
    const float sx = scaled ? x * d : x, sz = scaled ? z * d : z;
    camera.Position().SetPoint(target.X + sx, target.Y + y * d, target.Z + sz);
    FForm.Viewer().Repaint();
}

void TRunCommands::RestoreUndoMeshes()
{
    // Each actor has its own undo file; a file that does not fit its mesh is refused whole.
    std::vector<simulation::TDynamicActor*> actors;
    for (simulation::TDynamicActor* actor :
         std::initializer_list<simulation::TDynamicActor*>{FForm.World().ClothActor(), FForm.World().HairActor()}) {
        std::error_code error;
        if (actor && std::filesystem::exists(actor->UndoFilePath(), error))
            actors.push_back(actor);
    }
    if (actors.empty() || !FForm.Services().Gui().AskYesNoMessageBox("Do you want to restore the saved mesh?",
                                                                     cProductName, false))
        return;
    for (simulation::TDynamicActor* actor : actors) {
        try {
            actor->RestoreUndoMesh();
        } catch (const std::exception& e) {
            FForm.ShowMessage(e.what());
        }
    }
    FForm.Viewer().Repaint();
}

bool TRunCommands::FormKeyPress(char32_t character)
{
    const char32_t upper = character >= U'a' && character <= U'z' ? character - 32 : character;
    const auto toggle = [&](std::string_view id) {
        TControl& control = FForm.Control(id);
        control.SetChecked(!control.Checked());
    };
    switch (upper) {
    case U'#':
        // A dynamic run that goes on keeps its button: the caption is the run's state, and a click
        // on another would start the running run again or hand over a part of it and close.
        if (FRun->DynamicCaption() != caption::cStopDynamic &&
            !(FRun->RunMode() == 2 && FRun->CadencerEnabled() && !FRun->StopRequested()))
            FRun->SetCaptions(FRun->StaticCaption(), FRun->DynamicCaption() == caption::cStartDynamic
                                                         ? std::string(caption::cSendAnimation)
                                                         : std::string(caption::cStartDynamic));
        return true;
    case U'L':
        toggle("Lasso");
        return true;
    case U'V':
        toggle("Visible only");
        return true;
    case U'F':
        toggle(c::cFollow);
        return true;
    case U'I':
        toggle(c::cInertia);
        return true;
    case U'C':
        ReleaseSelectedFixedVertices(FForm);
        return true;
    case U'X':
        ClickVertexCommand(FForm, "Apply fixed vertices");
        return true;
    case U'A':
    case U'H':
    case U'O':
        ToggleActiveMaterial(upper);
        return true;
    case U'+':
    case U'-':
        // The memory's buttons; without a bound selection there is no memory to change.
        if (FForm.FRunSelectionCommand)
            FForm.FRunSelectionCommand(FForm, upper == U'+' ? "M+" : "M-");
        return true;
    case U'G':
        toggle("Gravity");
        return true;
    case U'E':
        toggle("Free nail at end");
        return true;
    case U'S':
        FForm.ToggleSimulatePanel();
        return true;
    case U'T':
        FForm.ToggleForcesAndSpringsPanel();
        return true;
    case U'N':
        FForm.Control(FForm.Control("Nailed").Checked() ? "On the fly" : "Nailed").SetChecked(true);
        return true;
    case U'R':
        FForm.RestoreDefaultParameters();
        return true;
    case U'Z':
        RestoreUndoMeshes();
        return true;
    case U'6':
        CameraView(-1, 0, 0, true);
        return true;
    case U'4':
        CameraView(1, 0, 0, true);
        return true;
    case U'8':
        CameraView(0, 0, 1, true);
        return true;
    case U'2':
        CameraView(0, 0, -1, true);
        return true;
    case U'5':
        CameraView(0.001f, 1, 0.001f, false);
        return true;
    default:
        return false;
    }
}

std::int32_t TimelineMaximum(TMainForm& form)
{
    TRunCommands* runs = form.RunCommands();
    if (runs == nullptr)
        return form.FSceneSettings.FSceneFrameCount;
    runs->SyncFromForm();
    return runs->Run().TimelineMax();
}

} // namespace tl::app
