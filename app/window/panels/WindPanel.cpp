// The "Wind and Force Field" panel's handlers, its indicators and its wind files.
#include "app/window/panels/WindPanel.h"

#include <exception>

#include "app/window/MainForm.h"
#include "app/window/commands/RunCommands.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"
#include "simulation/Forces.h"

namespace tl::app {

using simulation::TGpuBuffer;

/// The run control's view of the panel: its controls in the form's model, boxes as 0 and 1.
class TWindPanel::TControlsPanel final : public TRunPanel
{
public:
    explicit TControlsPanel(TMainForm& form) : FForm(form) {}
    // Each call looks the control up by name in the form's model and keeps no copy, so a value set
    // through the window is what the run control reads next.
    [[nodiscard]] double Value(std::string_view control) const override
    {
        const TControl& c = FForm.Controls()[control];
        return c.Kind() == TControlKind::ckCheckBox ? (c.Checked() ? 1.0 : 0.0) : c.Value();
    }
    // Any non-zero value ticks a box, so 0.5 written here reads back through Value as 1.0; other
    // kinds of control are handed the number unchanged.
    void SetValue(std::string_view control, double value) override
    {
        TControl& c = FForm.Controls()[control];
        if (c.Kind() == TControlKind::ckCheckBox)
            c.SetChecked(value != 0.0);
        else
            c.SetValue(value);
    }
    [[nodiscard]] bool Enabled(std::string_view control) const override
    {
        return FForm.Controls()[control].Enabled();
    }
    void SetEnabled(std::string_view control, bool enabled) override
    {
        FForm.Controls()[control].SetEnabled(enabled);
    }

private:
    TMainForm& FForm;
};

// Members are built in declaration order, so FPanel exists before FWind receives it, and on
// destruction FWind goes first. Keep that order in the class.
TWindPanel::TWindPanel(TMainForm& form)
    : FForm(form), FPanel(std::make_unique<TControlsPanel>(form)),
      FWind(std::make_unique<TWindControl>(*FPanel, form.World())), FRandom(form.FRandomSeed)
{
    FWindIndicator = &form.Scene().Objects().AddNewChild<scene::TGLDummyCube>();
    // The arrow is a child of the indicator: the turn is put on the parent and the pitch on the
    // arrow, and the arrow's absolute direction combines the two.
    FWindArrow = &FWindIndicator->AddNewChild<scene::TGLArrowLine>();
    FWindArrow->SetVisible(false);
    FWindArrow->Direction().SetVector(0, 0, 1);
    FWindArrow->Scale().SetVector(5, 5, 5);
    // Set as a stored form sets it: the turn angle is kept without turning the arrow, which points
    // along (0, 0, 1) until the track bars move it.
    FWindArrow->BeginLoading();
    FWindArrow->SetTurnAngle(42);
    FWindArrow->Loaded();
    FWindArrow->SetBottomRadius(0.1f);
    FWindArrow->SetTopRadius(0.1f);
    FWindArrow->SetHeight(1);
    // A head at both ends (height 0.5 and radius 0.2 each, the arrow's own defaults).
    FWindArrow->SetParts({scene::TArrowLinePart::alLine, scene::TArrowLinePart::alTopArrow,
                          scene::TArrowLinePart::alBottomArrow});
    FWindArrow->Material().FrontProperties().Diffuse().SetColor(103.0f / 255, 204.0f / 255, 204.0f / 255, 1);
    // Added beside the wind's indicator rather than under it, so turning or moving the wind leaves
    // the force field's marker in place.
    FForceFieldIndicator = &form.Scene().Objects().AddNewChild<scene::TGLDodecahedron>();
    FForceFieldIndicator->SetVisible(false);
    FForceFieldIndicator->Scale().SetVector(5, 5, 5);
    FForceFieldIndicator->Material().FrontProperties().Ambient().SetColor(0.8f, 0.2f, 0.2f, 1);
    FForceFieldIndicator->Material().FrontProperties().Diffuse().SetColor(0.8f, 0.2f, 0.2f, 1);
    // The files written before the first turn carry the arrow as it is drawn.
    FWind->KeepArrowDirection(FWindArrow->Direction().AsAffineVector());
    // These callbacks capture this; the panel owns FWind and cannot be copied, so the captured
    // pointer stays valid as long as FWind does.
    FWind->FShowMessage = [this](const std::string& text) { FForm.ShowMessage(text); };
    FWind->FShowWarning = [this](const std::string& text) { FForm.ShowWarning(text); };
    FWind->FShowStatus = [this](const std::string& text) { FForm.ShowStatus(text); };
    // Wired last, because the handlers use both indicators and FWind.
    WireControls();
}

// Defined here because TControlsPanel is complete only in this file, and unique_ptr needs the
// complete type to delete it.
TWindPanel::~TWindPanel() = default;

void TWindPanel::Upload(TGpuBuffer buffer)
{
    FForm.Upload(buffer);
}

void TWindPanel::UploadWind()
{
    Upload(TGpuBuffer::gbWindDirection);
    Upload(TGpuBuffer::gbWindStrength);
    Upload(TGpuBuffer::gbWindTurbulence);
}

// Catches what derives from std::exception and shows its text. Steps finished before the throw are
// not undone, so an operation has to do its checks before it changes anything.
template <class F> void TWindPanel::Guarded(F&& operation)
{
    try {
        operation();
    } catch (const std::exception& e) {
        FForm.ShowMessage(e.what());
    }
}

// The handlers stored in the form's controls capture this, so the panel must live as long as those
// controls can still change.
void TWindPanel::WireControls()
{
    TMainForm& f = FForm;
    f.Control("Wind turn").SetOnChange([this](TControl&) { WindTurnChange(); });
    f.Control("Wind pitch").SetOnChange([this](TControl&) { WindPitchChange(); });
    f.Control("Strength").SetOnChange([this](TControl& c) {
        // The world may have no air resistance force; the value is then not stored, while the
        // upload is requested either way.
        if (FForm.World().FAirResistance)
            FForm.World().FAirResistance->FWindStrength = float(c.Value());
        Upload(TGpuBuffer::gbWindStrength);
    });
    f.Control("Random").SetOnChange([this](TControl& c) {
        if (FForm.World().FAirResistance)
            FForm.World().FAirResistance->FTurbulence = float(c.Value());
        Upload(TGpuBuffer::gbWindTurbulence);
    });
    f.Control("Force").SetOnChange([this](TControl& c) {
        if (FForm.World().FForceField)
            FForm.World().FForceField->FStrength = float(c.Value());
        Upload(TGpuBuffer::gbForceFieldStrength);
    });
    // Only the drawn indicator is scaled, equally on the three axes; the field's strength and
    // centre are not touched.
    f.Control("Force field scale").SetOnChange([this](TControl& c) {
        const float s = float(c.Value());
        FForceFieldIndicator->Scale().SetVector(s, s, s);
    });
    f.Control("Show wind").SetOnChange([this](TControl&) { ShowWindClick(); });
    f.Control("Show Force Field").SetOnChange([this](TControl&) { ShowForceFieldClick(); });
    f.Control("Force field X").SetOnChange([this](TControl&) { ForceFieldXChange(); });
    f.Control("Force field Y").SetOnChange([this](TControl&) { ForceFieldYChange(); });
    f.Control("Reset wind").SetOnChange([this](TControl&) { ResetWind(); });
    f.Control("Reset rotation").SetOnChange([this](TControl&) { ResetWindRotation(); });
    f.Control("Center wind").SetOnChange([this](TControl&) { CenterWind(); });
    f.Control("Move wind left").SetOnChange([this](TControl&) { MoveWindIndicatorLeft(); });
    f.Control("Move wind right").SetOnChange([this](TControl&) { MoveWindIndicatorRight(); });
    f.Control("Generate dynamic wind").SetOnChange([this](TControl&) { GenerateDynamicWind(); });
    f.Control("Load last dynamic wind").SetOnChange([this](TControl&) { LoadLastDynamicWind(); });
    f.Control("Center Force Field").SetOnChange([this](TControl&) { CenterForceField(); });
    f.Control("Wind presets").SetOnChange([this](TControl& c) {
        // The box's own entries come first, with the form's preset list as the fallback when the
        // box has none. The index is checked against whichever list was taken: with three names, 0
        // to 2 pass, and a negative index selects nothing.
        const std::vector<std::string>& names = c.Items().empty() ? FForm.WindPresets() : c.Items();
        if (c.ItemIndex() >= 0 && std::size_t(c.ItemIndex()) < names.size())
            SelectWindPreset(names[std::size_t(c.ItemIndex())]);
    });
}

void TWindPanel::WindTurnChange()
{
    // The sign is flipped: a bar at 30 turns the indicator to -30, and the arrow is carried round
    // with it.
    FWindIndicator->SetTurnAngle(-float(FForm.Control("Wind turn").Value()));
    DirectionChanged();
}

void TWindPanel::WindPitchChange()
{
    // Pitch goes on the arrow itself, so it stays independent of the turn held by its parent.
    FWindArrow->SetPitchAngle(float(FForm.Control("Wind pitch").Value()));
    DirectionChanged();
}

void TWindPanel::ShowWindClick()
{
    // Visibility only; hiding the arrow does not stop the wind.
    FWindArrow->SetVisible(FForm.Control("Show wind").Checked());
}

void TWindPanel::ShowForceFieldClick()
{
    FForceFieldIndicator->SetVisible(FForm.Control("Show Force Field").Checked());
}

void TWindPanel::DirectionChanged()
{
    // Two vectors are passed: the absolute one includes the indicator's turn and is what the wind
    // follows, while the arrow's own one leaves the turn out and is what wind files hold.
    FWind->SetArrowDirection(FWindArrow->AbsoluteAffineDirection(), FWindArrow->Direction().AsAffineVector());
    Upload(TGpuBuffer::gbWindDirection);
}

void TWindPanel::ResetWindRotation()
{
    // The bars go to 0 before the vectors are straightened, so a handler set off by them cannot
    // overwrite the result below.
    FForm.Control("Wind turn").SetValue(0);
    FForm.Control("Wind pitch").SetValue(0);
    for (scene::TGLBaseSceneObject* object : {static_cast<scene::TGLBaseSceneObject*>(FWindArrow),
                                              static_cast<scene::TGLBaseSceneObject*>(FWindIndicator)}) {
        // On both the arrow and its parent, Direction loses its X and Y and Up loses its X and Z,
        // which leaves Direction along Z and Up along Y.
        object->Direction().SetX(0);
        object->Direction().SetY(0);
        object->Up().SetX(0);
        object->Up().SetZ(0);
    }
    // The wind takes the arrow's direction as it is stored, not made unit length.
    TWindValues values = FWind->Values();
    // Only the direction is replaced; the other wind values go back as they were read.
    values.Direction = FWindArrow->Direction().AsAffineVector();
    FWind->ApplyValues(values);
    Upload(TGpuBuffer::gbWindDirection);
}

void TWindPanel::ResetWind()
{
    FWind->ResetWind();
    // Direction is not uploaded here; ResetWindRotation deals with it.
    Upload(TGpuBuffer::gbWindStrength);
    Upload(TGpuBuffer::gbWindTurbulence);
}

void TWindPanel::MoveWindIndicator(bool right)
{
    scene::TGLCamera& camera = FForm.Camera();
    // At least 1, so a viewer with no width yet cannot cause a division by zero.
    const float width = float(std::max(1, FForm.Viewer().Width()));
    // The step grows with the camera's distance, so it looks about the same size on screen at any
    // zoom. At distance 21 and width 1000 it is 100 * 21 / 2100 = 1 unit, negative for left.
    const float step = (right ? 100.0f : -100.0f) * camera.DistanceToTarget() / (width * 2.1f);
    foundation::TVector4f offset = camera.AbsoluteEyeSpaceVector(0, step, 0);
    // The offset is in world axes while Position is relative to the parent, so it is converted
    // before being added.
    if (scene::TGLBaseSceneObject* parent = FWindIndicator->Parent())
        offset = parent->AbsoluteToLocal(offset);
    const foundation::TVector3f p = FWindIndicator->Position().AsAffineVector();
    FWindIndicator->Position().SetPoint(p.X + offset.X, p.Y + offset.Y, p.Z + offset.Z);
}

void TWindPanel::CenterWind()
{
    // Without a camera target the indicator stays where it is.
    if (scene::TGLBaseSceneObject* target = FForm.Camera().TargetObject())
        FWindIndicator->Position().SetPoint(target->Position().AsAffineVector());
}

void TWindPanel::SelectWindPreset(const std::string& name)
{
    // The name is checked first because it is joined to the folder to make a path. The trial
    // read's result is discarded: it is there to throw before anything has changed.
    Guarded([&] {
        // The file is read and checked before the rotation is reset: a damaged preset changes nothing.
        if (!IsSafePresetName(name))
            throw EWindFileError("\"" + name + "\" cannot name a wind preset: it must be one file name");
        (void)ReadWindFile(FForm.FRecordedWindFolder / (name + cWindPresetExtension));
        ResetWindRotation();
        FWind->SelectPreset(FForm.FRecordedWindFolder, name);
        // The file holds the arrow's own direction; the wind blows along it as drawn, under the
        // indicator's turn (taking the stored vector as the wind would drop the turn).
        FWindArrow->Direction().SetVector(FWind->Values().Direction);
        // Must precede UploadWind, so that the direction uploaded is the turned one and not the
        // vector stored in the file.
        DirectionChanged();
        UploadWind();
    });
}

void TWindPanel::SaveWindPreset(const std::string& name)
{
    Guarded([&] { FWind->SavePreset(FForm.FRecordedWindFolder, name); });
}

void TWindPanel::GenerateDynamicWind()
{
    // The random generator is seeded once, in the constructor, and not again for each generation.
    Guarded([&] { FWind->GenerateDynamicWind(FForm.FExchangeFolder, TimelineMaximum(FForm), FRandom); });
}

void TWindPanel::LoadLastDynamicWind()
{
    Guarded([&] {
        // A false result leaves the arrow and the buffers alone. Unlike a preset, a loaded wind
        // does not reset the rotation, so the indicator's present turn still applies to the loaded
        // direction.
        if (FWind->LoadLastDynamicWind(FForm.FExchangeFolder)) {
            FWindArrow->Direction().SetVector(FWind->Values().Direction);
            DirectionChanged();
            UploadWind();
        }
    });
}

void TWindPanel::ApplyWindFrame(std::int32_t frame)
{
    FWind->ApplyFrame(frame);
}

void TWindPanel::ForceFieldMoved()
{
    const float x = float(FForm.Control("Force field X").Value());
    const float y = float(FForm.Control("Force field Y").Value());
    // The first component, along the view, is 0, so the field keeps its depth. X = 8 and Y = 4
    // give 2 units sideways and 1 unit up in the view.
    const foundation::TVector4f offset = FForm.Camera().AbsoluteEyeSpaceVector(0, x / 4, y / 4);
    const foundation::TVector3f base = FForm.FForceFieldBase;
    // Measured from the base and not from the current place, so repeated changes do not add up and
    // both bars at 0 bring the indicator back to the base.
    FForceFieldIndicator->Position().SetPoint(base.X + offset.X, base.Y + offset.Y, base.Z + offset.Z);
    FWind->SetForceFieldCentre(FForceFieldIndicator->Position().AsAffineVector());
    Upload(TGpuBuffer::gbForceFieldCentre);
}

void TWindPanel::RebaseForceField()
{
    // Taken before the bars are cleared, since their handlers may move the indicator while they
    // run.
    FForm.FForceFieldBase = FForceFieldIndicator->Position().AsAffineVector();
    FForm.Control("Force field X").SetValue(0);
    FForm.Control("Force field Y").SetValue(0);
    // Puts the indicator exactly on the new base, whatever clearing the bars one after the other
    // did to it.
    FForceFieldIndicator->Position().SetPoint(FForm.FForceFieldBase);
}

void TWindPanel::CenterForceField()
{
    // Cleared while the old base still holds; any move this sets off is overwritten by the centre
    // set below.
    FForm.Control("Force field X").SetValue(0);
    FForm.Control("Force field Y").SetValue(0);
    // The origin is used when the camera has no target.
    foundation::TVector3f centre{0, 0, 0};
    if (scene::TGLBaseSceneObject* target = FForm.Camera().TargetObject())
        centre = target->Position().AsAffineVector();
    FForceFieldIndicator->Position().SetPoint(centre);
    // The base moves too; otherwise the next change of a bar would send the field back to its old
    // surroundings.
    FForm.FForceFieldBase = centre;
    FWind->SetForceFieldCentre(centre);
    Upload(TGpuBuffer::gbForceFieldCentre);
}

} // namespace tl::app
