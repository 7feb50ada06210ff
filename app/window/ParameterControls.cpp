// The parameter controls' handlers (each carries its value into the world, and onto the device in
// GPU mode), their couplings and guards, and the three resets that read the control rows.
#include <algorithm>
#include <cmath>

#include "app/controls/WindowControls.h"
#include "app/window/panels/DynamicMorphsPage.h"
#include "app/window/MainForm.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/WindPanel.h"
#include "app/window/commands/VertexCommands.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Quadrics.h"
#include "scene/view/AVIRecorder.h"

namespace tl::app {

using simulation::TGpuBuffer;

namespace {

// The kinds whose reset number ApplyReset reads as a yes or no: 0 unchecks, any other value
// checks. Combo boxes, plain buttons and value fields take other paths there.
bool IsChoice(const TControl& control)
{
    return control.Kind() == TControlKind::ckCheckBox || control.Kind() == TControlKind::ckRadioButton ||
           control.Kind() == TControlKind::ckToggleButton;
}

} // namespace

// Gives the controls their handlers, group by group. The handlers capture this form and look the
// other controls up by id at each call, so an id used here must match a control row exactly.
void TMainForm::WireControls()
{
    WireSimulateControls();
    WireImportControls();
    WireToolControls();
    WireUtilityControls();
    FWindPanel = std::make_unique<TWindPanel>(*this);
    // Set only when nothing has been installed yet, so a function supplied beforehand stays in
    // place.
    if (!FGenerateMorphWire)
        FGenerateMorphWire = [](TMainForm& form) { return GenerateMorphWire(form); };
    Control("Dynamic Morphs").SetOnChange([this](TControl&) { OpenDynamicMorphs(*this); });
    WireVertexCommands(*this);
}

// Carries one changed buffer to the device, through the form's services and then through the run
// commands when these exist. Handlers may call it freely: without a world, or in CPU mode, it does
// nothing.
void TMainForm::Upload(TGpuBuffer buffer)
{
    if (!FWorld || !FWorld->FUseGpu)
        return;
    FServices.UploadToDevice(buffer);
    // Without a started device there is nothing to write: a run's start uploads every buffer.
    if (FRunCommands)
        FRunCommands->UploadToDevice(buffer);
}

// ---- Simulate ----------------------------------------------------------------------------------

void TMainForm::WireSimulateControls()
{
    Control("Inertia").SetOnChange([this](TControl& c) {
        FWorld->FKeepInertia = c.Checked();
        // Fast animation cannot stay checked without inertia, so dropping inertia drops it too.
        // Checking inertia again does not bring it back.
        if (!c.Checked())
            Control("Fast animation").SetChecked(false);
        Upload(TGpuBuffer::gbKeepInertiaFlag);
    });
    Control("Show stress").SetOnChange([this](TControl& c) {
        // The stress is computed and coloured at the moment the box is ticked. Unticking hides the
        // points and leaves the colours as they are.
        FStressPoints->SetVisible(c.Checked());
        if (c.Checked()) {
            FWorld->ComputeStress();
            ShowStressColors();
        }
    });
    Control("Floor collision in Y").SetOnChange([this](TControl& c) {
        // While a step runs SetFloor puts the change off, but the height field is enabled or
        // disabled at once.
        SetFloor(c.Checked());
        Control("Floor height").SetEnabled(c.Checked());
    });
    Control("Floor height").SetOnChange([this](TControl& c) {
        // The grid moves whether or not the world has a floor. A height set while there is none is
        // not lost, because SetFloor reads this control when it builds the floor.
        FFloorGrid->Position().SetY(float(c.Value()));
        if (FWorld->FFloor)
            FWorld->FFloor->FFloorHeight = float(c.Value());
    });
    Control("Nb Sub Samples").SetOnChange([this](TControl& c) {
        FSceneSettings.FSubSamples = std::int32_t(c.Value());
        // Gravity is scaled by the sub-sample count, so it must be worked out again from the new
        // count. The count is stored first because ApplyGravity reads it from the settings.
        ApplyGravity();
    });
    Control("Nb iterations").SetOnChange([this](TControl& c) {
        FSceneSettings.FIterationCount = std::int32_t(c.Value());
        // The count is kept twice, in the scene settings and in the world, and both must change
        // together.
        FWorld->FIterations = FSceneSettings.FIterationCount;
    });
    Control("Gravity").SetOnChange([this](TControl&) { ApplyGravity(); });
    Control("Gravity value").SetOnChange([this](TControl&) { ApplyGravity(); });
    Control("Air resistance").SetOnChange([this](TControl& c) {
        ApplyAirResistance();
        Control("Air resistance value").SetEnabled(c.Checked());
    });
    Control("Air resistance value").SetOnChange([this](TControl&) {
        // A value changed while the box is off has no effect yet. It is read when the box is
        // ticked, since ApplyAirResistance takes both controls afresh.
        if (Control("Air resistance").Checked())
            ApplyAirResistance();
    });
    Control("Inflate").SetOnChange([this](TControl&) { ApplyInflate(); });
    Control("Inflate value").SetOnChange([this](TControl&) { ApplyInflate(); });
    Control("Fast animation").SetOnChange([this](TControl& c) {
        Control("Fast animation refinement").SetEnabled(c.Checked());
    });
    Control("Use Multithread").SetOnChange([this](TControl& c) {
        // Multithread and GPU exclude each other. Each handler unchecks the other box only when
        // its own has just been checked, so the unchecking that results goes no further. Both may
        // be off at once.
        Control("Thread count").SetEnabled(c.Checked());
        if (c.Checked())
            Control("Use GPU").SetChecked(false);
    });
    Control("Use GPU").SetOnChange([this](TControl& c) {
        // Without a device GPU mode cannot be chosen: the box goes back and stays disabled. The
        // settings file sets the box before the devices are known; the show settles it then.
        if (c.Checked() && FGpuProbed && Control("GPU list").Items().empty()) {
            c.SetChecked(false);
            c.SetEnabled(false);
            return;
        }
        Control("GPU list").SetEnabled(c.Checked());
        if (c.Checked())
            Control("Use Multithread").SetChecked(false);
    });
    Control("GPU list").SetOnChange([this](TControl& c) {
        // A negative index means that no device is chosen, and nothing is selected then. A refused
        // device is reported, but the list keeps showing it.
        if (c.ItemIndex() >= 0 && !FServices.SelectComputeDevice(c.ItemIndex()))
            ShowMessage("The OpenCL device cannot be used.");
    });
    Control("Double sticks").SetOnChange([this](TControl& c) { FWorld->FSecondSpringPass = c.Checked(); });
    Control("Sticks CPU").SetOnChange([this](TControl& c) { FWorld->FSpringsOnCpu = c.Checked(); });
    Control("Show dialog box").SetOnChange([this](TControl& c) {
        FAviRecorder->SetCompressor(c.Checked() ? scene::TAVICompressor::acShowDialog
                                                : scene::TAVICompressor::acDefault);
    });
    Control("Video").SetOnChange([this](TControl& c) {
        // Checked after a finished dynamic run: the playback is recorded. Otherwise the next dynamic
        // run reads the box.
        if (!c.Checked() || Control("Dynamic run").Caption() != cSendAnimationCaption)
            return;
        // The rewind comes before the recording starts, so that the recorded playback begins at
        // position 0.
        if (Control("Start at 0").Checked())
            SetTimelinePosition(0);
        // Playback stands still while the file is created, which can take as long as the user
        // needs for the encoder's dialog. The timer starts again below once there is a file to
        // record into.
        FPlaybackTimer.stop();
        FAviRecorder->SetFilename(FAviFileName.string());
        if (FSetStayOnTop)
            FSetStayOnTop(false); // the encoder dialog must not hide behind the window
        bool created = false;
        // An exception is caught here and shown, so that the lines below run in either case: the
        // window gets its stay-on-top state back, and "created" stays false.
        try {
            created = FAviRecorder->CreateAVIFile();
        } catch (const std::exception& e) {
            ShowMessage(e.what());
        }
        if (FSetStayOnTop)
            FSetStayOnTop(true);
        if (created)
            FPlaybackTimer.start();
        else
            c.SetChecked(false); // nothing is recorded: the box says so
    });
    Control("On the fly").SetOnChange([this](TControl&) {
        Control("Inertia").SetChecked(false);
        // The flag is written directly as well as through the box, so it is down even if the box
        // was unchecked already and its handler has nothing to react to.
        FWorld->FKeepInertia = false;
        Control("Free nail at end").SetChecked(false);
        Control("Free nail at end").SetEnabled(false);
    });
    // The counterpart of "On the fly", which unchecks and disables this box. Here it becomes
    // available again but stays unchecked until the user ticks it.
    Control("Nailed").SetOnChange([this](TControl&) { Control("Free nail at end").SetEnabled(true); });
    Control("Extended selection").SetOnChange([this](TControl& c) { FDragSphere->SetVisible(c.Checked()); });
    Control("Sphere size").SetOnChange([this](TControl& c) { FDragSphere->SetRadius(float(c.Value())); });
    Control("Start at 0").SetOnChange([this](TControl& c) {
        Control("Dynamic run").SetEnabled(c.Checked());
    });
}

// Works out the gravity vector from its two controls and the sub-sample count, then stores it in
// the settings, the world and, in GPU mode, the device. The settings are written even without a
// world. An unchecked box gives a zero vector and leaves the world's gravity object in place.
void TMainForm::ApplyGravity()
{
    TVector3f gravity{0, 0, 0};
    if (Control("Gravity").Checked()) {
        const float g = float(Control("Gravity value").Value());
        // The divisor is the square of a quarter of the sub-sample count. With a gravity value of
        // 10, 4 sub-samples give d = 1 and Y = -400, while 8 give d = 2 and Y = -100. The count is
        // turned into a float before the division, so 6 gives 1.5 and not 1. It must not be zero.
        const float d = float(FSceneSettings.FSubSamples) / 4;
        gravity.Y = -(g * 40) / (d * d);
    }
    FSceneSettings.FGravity = gravity;
    if (FWorld && FWorld->FGravity)
        FWorld->FGravity->FGravity = gravity;
    Control("Gravity value").SetEnabled(Control("Gravity").Checked());
    Upload(TGpuBuffer::gbGravity);
}

void TMainForm::ApplyAirResistance()
{
    const bool on = Control("Air resistance").Checked();
    // The control holds a percentage and the settings a fraction: 25 becomes 0.25. An unchecked
    // box stores 0, which the world's drag then takes over.
    FSceneSettings.FAirResistance = on ? float(Control("Air resistance value").Value()) / 100 : 0.0f;
    if (FWorld && FWorld->FAirResistance)
        FWorld->FAirResistance->FDrag = FSceneSettings.FAirResistance;
}

// Switching off sets the strength to 0 and keeps the world's inflate object. The strength is not
// copied into the scene settings, so the controls are where it is read from each time.
void TMainForm::ApplyInflate()
{
    const bool on = Control("Inflate").Checked();
    if (FWorld && FWorld->FInflate)
        FWorld->FInflate->FStrength = on ? float(Control("Inflate value").Value()) : 0.0f;
    Control("Inflate value").SetEnabled(on);
    Upload(TGpuBuffer::gbInflateStrength);
}

void TMainForm::SetFloor(bool on)
{
    // The step reads the floor: while one runs, the change waits for its end.
    if (FStepRunning) {
        // Only the last request is kept: on and then off during one step leaves "off" waiting.
        // ApplyPendingFloor carries it out.
        FPendingFloor = on;
        return;
    }
    // A change made now outdates one still waiting. Left in place, the old request would undo this
    // one at the next ApplyPendingFloor.
    FPendingFloor.reset();
    if (!on) {
        FWorld->FFloor.reset();
        return;
    }
    // The new floor stands where the height control says, as the grid shows it.
    auto floor = std::make_unique<simulation::TFloorPlane>();
    // Switching on builds a fresh floor even when one exists, so the distance and friction return
    // to the values below and only the height comes from a control.
    floor->FNodeName = "Floor";
    floor->FCollisionDistance = 0.1f;
    floor->FFriction = 0.6f;
    floor->FFloorHeight = float(Control("Floor height").Value());
    // The world receives the floor once all its fields are set, and any earlier floor is destroyed
    // here. That is why this must not happen while a step reads it.
    FWorld->FFloor = std::move(floor);
}

// To be called after FStepRunning has been cleared. Called earlier, it returns and the request
// goes on waiting.
void TMainForm::ApplyPendingFloor()
{
    if (!FPendingFloor || FStepRunning)
        return;
    // The value is passed as a copy, so SetFloor may clear FPendingFloor while it works on it.
    SetFloor(*FPendingFloor);
}

std::int32_t TMainForm::ThreadCount() const
{
    // The value is cut to a whole number and held to at least 1, so that a caller gets a usable
    // count even from 0 or a fraction below 1.
    return std::max(1, std::int32_t(FControls["Thread count"].Value()));
}

// ---- Import parameters -------------------------------------------------------------------------

simulation::TCollisionItem* TMainForm::GuardedCollisionItem()
{
    // Null has two meanings for the user. With nothing active, or while a collision import is
    // pending, the handler stays silent, as the controls can be set ahead of the import. An active
    // item of another kind brings up the message. Callers must test the result in both cases.
    if (FActiveSceneItem == nullptr || FPendingImport == TImportKind::ikCollision)
        return nullptr;
    auto* item = dynamic_cast<simulation::TCollisionItem*>(FActiveSceneItem);
    if (item == nullptr)
        ShowMessage(cCollisionItemRequired);
    return item;
}

// The same guard for the cloth controls, with the message worded by the caller. It needs a cloth
// in the world, yet what it returns is the active scene item as a dynamic actor, not the result of
// ClothActor().
simulation::TDynamicActor* TMainForm::GuardedClothActor(const char* message)
{
    if (FWorld->ClothActor() == nullptr || FActiveSceneItem == nullptr ||
        FPendingImport == TImportKind::ikCloth)
        return nullptr;
    auto* actor = dynamic_cast<simulation::TDynamicActor*>(FActiveSceneItem);
    if (actor == nullptr)
        ShowMessage(message);
    return actor;
}

void TMainForm::EnableSelfCollisionControls()
{
    const bool on = Control("Self collision apply distance").Checked();
    for (const char* id :
         {"Self collision distance", "Self collision method", "Detection distance", "Detection by extension"})
        Control(id).SetEnabled(on);
    // The direction also needs method index 1, "By normals". With "By distance" it stays disabled
    // even when self collision is on.
    Control("Self collision direction").SetEnabled(on && Control("Self collision method").ItemIndex() == 1);
}

void TMainForm::WireImportControls()
{
    Control("Direct springs").SetOnChange([this](TControl& c) { FUseCachedSprings = c.Checked(); });
    // "Apply parameters and generate": the collision panel imports a collision item; the dynamic
    // panel imports the cloth while the cloth import is pending, the hair otherwise.
    Control("Apply collision parameters").SetOnChange([this](TControl&) {
        if (FRunImport)
            FRunImport(*this, TImportKind::ikCollision);
    });
    Control("Apply dynamic parameters").SetOnChange([this](TControl&) {
        if (FRunImport)
            FRunImport(*this,
                       FPendingImport == TImportKind::ikCloth ? TImportKind::ikCloth : TImportKind::ikHair);
    });
    Control("No collisions").SetOnChange([this](TControl& c) { FNoCollisions = c.Checked(); });

    Control("Collision distance").SetOnChange([this](TControl& c) {
        if (simulation::TCollisionItem* item = GuardedCollisionItem())
            item->FCollisionDistance = float(c.Value());
    });
    // Called for the message it may show. This box writes nothing to the item; the friction comes
    // from "Friction value".
    Control("Friction").SetOnChange([this](TControl&) { (void)GuardedCollisionItem(); });
    Control("Friction value").SetOnChange([this](TControl& c) {
        if (simulation::TCollisionItem* item = GuardedCollisionItem())
            item->FFriction = float(c.Value());
    });
    Control("Collision SubDivide").SetOnChange([this](TControl& c) {
        // Subdividing and using the animation exclude each other, in the same one-way manner as
        // multithread and GPU: a tick clears the other box, an untick leaves it alone.
        if (c.Checked())
            Control("Use animation").SetChecked(false);
    });
    Control("Use animation").SetOnChange([this](TControl& c) {
        if (c.Checked())
            Control("Collision SubDivide").SetChecked(false);
        Control("Record current animation").SetEnabled(c.Checked());
        if (simulation::TCollisionItem* item = GuardedCollisionItem())
            item->FAnimated = c.Checked();
    });
    Control("New animation").SetOnChange([this](TControl& c) {
        // Only a tick asks for a new cache: the untick that ends a recording or a run must not close
        // the cache it has just made.
        if (!c.Checked() || FHostList.Entries.empty())
            return;
        // Lives until the handler returns, so it covers the playback reset and the closing of the
        // file.
        TBusyGuard busy(*this);
        ResetPlayback();
        // The active collision item's cache is made again: its open file is closed first, so that
        // nothing goes on writing to it.
        if (auto* item = dynamic_cast<simulation::TCollisionItem*>(FActiveSceneItem))
            item->FAnimationFile.reset();
        // The box stays ticked but can no longer be clicked, so the request cannot be withdrawn or
        // repeated from here.
        c.SetEnabled(false);
    });

    // The order of the items matters: the handlers below store the index itself in the actor, and
    // EnableSelfCollisionControls tests for index 1. The items are set before the index that
    // selects among them.
    Control("Self collision method").SetItems({"By distance", "By normals"});
    Control("Self collision method").SetItemIndex(0);
    Control("Self collision direction").SetItems({"Interior", "Exterior", "Both directions"});
    Control("Self collision direction").SetItemIndex(2);
    Control("Self collision apply distance").SetOnChange([this](TControl&) {
        EnableSelfCollisionControls();
    });
    Control("Self collision distance").SetOnChange([this](TControl& c) {
        // The fields that follow this one are brought up to date first, so that the detection
        // distance read below is the value after any such change. Both distances then reach the
        // actor together.
        SetFollowingFields(c, Controls());
        if (simulation::TDynamicActor* actor = GuardedClothActor(cClothActorRequired)) {
            actor->FCollisionDistance = float(c.Value());
            actor->FSelfSearchDistance = float(Control("Detection distance").Value());
        }
    });
    // The control's own rule keeps it above 1.5 x the self-collision distance (AddWindowControls).
    Control("Detection distance").SetOnChange([this](TControl& c) {
        // Unlike the self-collision distance, this goes to the world's cloth whatever item is
        // active, and shows no message when there is none.
        if (simulation::TDynamicActor* cloth = FWorld->ClothActor())
            cloth->FSelfSearchDistance = float(c.Value());
    });
    Control("Self collision method").SetOnChange([this](TControl& c) {
        EnableSelfCollisionControls();
        // With no item chosen the index is -1. It is raised to 0 before the narrowing, which would
        // otherwise turn it into 255.
        if (simulation::TDynamicActor* actor = GuardedClothActor(cClothActorRequiredDot))
            actor->FSelfCollisionMethod = std::uint8_t(std::max(0, c.ItemIndex()));
    });
    Control("Self collision direction").SetOnChange([this](TControl& c) {
        if (simulation::TDynamicActor* actor = GuardedClothActor(cClothActorRequiredDot))
            actor->FSelfCollisionSide = std::uint8_t(std::max(0, c.ItemIndex()));
    });
    Control("Dynamic SubDivide").SetOnChange([this](TControl& c) {
        Control("Dynamic subdivision length").SetEnabled(c.Checked());
    });
    Control("Use vertices extension").SetOnChange([this](TControl& c) {
        Control("Extension count").SetEnabled(c.Checked());
        Control("Extension softness").SetEnabled(c.Checked());
    });
    Control("Use vertices neighborhood").SetOnChange([this](TControl& c) {
        for (const char* id : {"Neighborhood distance", "Neighborhood softness", "Distance min"})
            Control(id).SetEnabled(c.Checked());
        // The minimum distance needs both boxes. Each of the two handlers tests the other box as
        // well, so the order in which they are ticked makes no difference.
        Control("Minimum distance").SetEnabled(c.Checked() && Control("Distance min").Checked());
        // The two detection ways are kept opposite from this side: using the neighborhood unchecks
        // detection by extension, and giving it up checks it.
        Control("Detection by extension").SetChecked(!c.Checked());
    });
    Control("Distance min").SetOnChange([this](TControl& c) {
        Control("Minimum distance").SetEnabled(c.Checked() && Control("Use vertices neighborhood").Checked());
    });
}

// A click with Ctrl fits the detection distance to the cloth's mesh. A plain click, or one without
// a cloth, changes nothing.
void TMainForm::DetectionDistanceClick(bool ctrl)
{
    simulation::TDynamicActor* cloth = FWorld->ClothActor();
    if (!ctrl || cloth == nullptr)
        return;
    // Measured first, because FMaxEdge is read from this result below.
    cloth->MeasureEdges();
    TControl& detection = Control("Detection distance");
    // A fifth more than the longest edge, but at least 1: an edge of 5 gives 6, while one of 0.5
    // gives 0.6 and so 1.
    detection.SetValue(std::max(1.0, double(cloth->FMaxEdge * 1.2f)));
    // Read back from the control instead of using the computed number, since the control's own
    // limits may have changed it. Field and cloth then agree.
    cloth->FSelfSearchDistance = float(detection.Value());
}

// ---- Tool parameters ---------------------------------------------------------------------------

void TMainForm::WireToolControls()
{
    Control("Soft selection extension iterations").SetOnChange([this](TControl& c) {
        // Without an active item the box has no effect: FSoftSelectionOn keeps its value and no
        // point is recoloured.
        if (FActiveSceneItem == nullptr)
            return;
        FSoftSelectionOn = c.Checked();
        if (c.Checked()) {
            if (FApplySoftSelection)
                FApplySoftSelection(*this);
        } else {
            // The gradient goes; the fully selected (red) points stay selected.
            auto& colors = FSelectionPoints->Colors();
            for (std::int32_t i = 0; i < colors.Count(); ++i) {
                const TVector4f color = colors[i];
                // Exactly opaque red counts as fully selected. Any other colour, such as a halfway
                // (0.5, 0, 0.5, 1), becomes opaque blue. The comparison is exact, so a red written
                // with other numbers would be lost.
                if (!(color.X == 1 && color.Y == 0 && color.Z == 0 && color.W == 1))
                    colors.Put(i, TVector4f{0, 0, 1, 1});
            }
            // Announced once after the loop, not for every point, and before the repaint that
            // shows the new colours.
            FSelectionPoints->StructureChanged();
        }
        FViewer->Repaint();
    });
    Control("Soft selection iterations").SetOnChange([this](TControl&) {
        if (FSoftSelectionOn && FApplySoftSelection)
            FApplySoftSelection(*this);
    });
    Control("Lasso").SetOnChange([this](TControl& c) { FSelectionShape = c.Checked() ? 2 : 1; });
    Control("Scale horizontal").SetOnChange([this](TControl& c) {
        if (c.Checked())
            Control("Scale vertical").SetChecked(false);
    });
    Control("Scale vertical").SetOnChange([this](TControl& c) {
        if (c.Checked())
            Control("Scale horizontal").SetChecked(false);
    });
    Control("Rigidify distance min").SetOnChange([this](TControl& c) {
        Control("Rigidify minimum distance").SetEnabled(c.Checked());
    });
    // Checking the second of "Selection" and "Neighbors" leaves both unchecked.
    for (const char* id : {"Rigidify selection", "Rigidify neighbors"})
        Control(id).SetOnChange([this](TControl&) {
            // Both boxes share this handler, so it reads the two of them instead of the one that
            // was clicked.
            TControl& selection = Control("Rigidify selection");
            TControl& neighbors = Control("Rigidify neighbors");
            // Unchecking the first leaves one checked at most, so if that runs this handler again
            // the test fails and nothing loops.
            if (selection.Checked() && neighbors.Checked()) {
                selection.SetChecked(false);
                neighbors.SetChecked(false);
            }
        });
}

// ---- Resets ------------------------------------------------------------------------------------

void TMainForm::ApplyReset(TControl& control, const TResetValue& reset)
{
    // The reset's rule first settles the number, then the control's kind decides how it is
    // applied. A rule of rrNone returns before the control is touched.
    double value = reset.Value;
    switch (reset.Rule) {
    case TResetRule::rrNone:
        return;
    case TResetRule::rrValue:
        break;
    case TResetRule::rrProcessors: {
        const std::int32_t processors = std::max(1, FServices.ProcessorCount());
        // The range is set before the value, so that the processor count lies within it when it is
        // applied below. With a minimum of 0 and 8 processors, the range becomes 1 to 8 and the
        // value 8. A reported count of 0 is taken as 1.
        control.SetRange(std::max(1.0, control.Min()), processors);
        value = processors;
        break;
    }
    case TResetRule::rrHairPending:
        // The same control has a second default for hair, used while a hair import is pending.
        // Otherwise the ordinary value stands.
        if (FPendingImport == TImportKind::ikHair)
            value = reset.HairValue;
        break;
    case TResetRule::rrTwiceSelfDistance:
        // Twice the self-collision distance as it is now, but at least 1: 3 gives 6, and 0.2 gives
        // 1. The result therefore depends on whether that distance has been reset before this
        // control.
        value = std::max(1.0, 2 * Control("Self collision distance").Value());
        break;
    }
    if (IsChoice(control)) {
        if (control.Kind() != TControlKind::ckRadioButton || value != 0)
            control.SetChecked(value != 0);
        else
            control.SetChecked(false);
    } else if (control.Kind() == TControlKind::ckComboBox) {
        control.SetItemIndex(std::int32_t(value));
        if (control.Id() == "Self collision method")
            EnableSelfCollisionControls(); // the index from code runs no handler
    } else if (control.Kind() != TControlKind::ckButton) {
        // Plain buttons are left out, as they hold no value to put back.
        control.SetValue(value);
    }
}

// Resets one control and the companion its row names. A row without an alternative reset does
// nothing, and its companion is left alone too.
void TMainForm::ResetControl(std::string_view id)
{
    TControl& control = Control(id);
    const TControlRow& row = control.Row();
    if (!row.AltReset.Has())
        return;
    ApplyReset(control, row.AltReset);
    if (!row.Companion.empty()) {
        TControl& companion = Control(row.Companion);
        const TControlRow& other = companion.Row();
        // The companion uses its own alternative reset, or its header reset when it has none.
        // Going through ApplyReset and not ResetControl, the companion's own companion is not
        // followed, so two rows that name each other do not loop.
        ApplyReset(companion, other.AltReset.Has() ? other.AltReset : other.HeaderReset);
    }
}

void TMainForm::ControlRightClick(std::string_view id, bool alt)
{
    // The reset comes first, so that the upload below sends the value it has just set.
    if (alt)
        ResetControl(id);
    ControlMouseDown(id);
}

// Sends the control's buffer to the device again even when its value has not changed. Ids not
// listed here have no buffer to send and are ignored.
void TMainForm::ControlMouseDown(std::string_view id)
{
    if (id == "Gravity")
        Upload(TGpuBuffer::gbGravity);
    else if (id == "Inflate")
        Upload(TGpuBuffer::gbInflateStrength);
    else if (id == "Strength")
        Upload(TGpuBuffer::gbWindStrength);
    else if (id == "Random")
        Upload(TGpuBuffer::gbWindTurbulence);
}

// Puts one panel's controls back to their header values through ApplyReset, so checking a box can
// set off its handler just as a click does. Rows without a header reset keep their values.
void TMainForm::ResetPanel(TPanelId id)
{
    // A handler may move a control reset before it ("Use vertices neighborhood" flips "Detection by
    // extension"): the second pass puts such a control back; the others are at their values already.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& control : FControls.Controls())
            if (control->Row().Panel == std::uint8_t(id))
                ApplyReset(*control, control->Row().HeaderReset);
}

// Goes over the controls of all panels once, in their stored order, with each row's default. Where
// a default depends on another control, such as twice the self-collision distance, that order
// decides which value it sees.
void TMainForm::RestoreDefaultParameters()
{
    for (const auto& control : FControls.Controls())
        ApplyReset(*control, control->Row().Default);
}

} // namespace tl::app
