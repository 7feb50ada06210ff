/*
 * Writes history lines from the current control values, and carries out replayed lines on the
 * scene import, the vertex selection and the same controls. When recording, values come from the
 * controls unless the command reports what it really made, and the writer hands back a function
 * that removes the line again. When replaying, the controls are set first and the registered
 * import then reads its parameters from them, so that order matters. After a click or an import,
 * the selection is moved to the import's active item. WireHistory and RegisterCommands must have
 * run before a replay can record and run imports.
 */
#include "app/editing/history/SceneReplay.h"

#include <algorithm>

#include "app/controls/ControlModel.h"
#include "app/editing/selection/SelectionEditor.h"
#include "foundation/Assert.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimMesh.h"
#include "simulation/SimulationWorld.h"

namespace tl::app {
namespace {

using enum TOperation;

/// Removes the line written at `at`; should lines before it have gone since, the last line equal
/// to it (the one written last is the nearest the end).
void TakeBackLine(std::vector<std::string>& history, std::size_t at, const std::string& line)
{
    // The remembered position is tried first because equal lines may stand elsewhere. It misses
    // once an earlier line is gone: a line written at 5 sits at 4 after one removal before it.
    if (at >= history.size() || history[at] != line) {
        const auto found = std::find(history.rbegin(), history.rend(), line);
        // The line has already left the history, so nothing is removed.
        if (found == history.rend())
            return;
        // The distance to rend counts the found line itself, hence the minus one: in a history of
        // 6 lines with the match at index 4, the distance is 5.
        at = std::size_t(history.rend() - found) - 1;
    }
    history.erase(history.begin() + std::ptrdiff_t(at));
}

} // namespace

// Each pair of the schema takes its value from the first source that has one: a made value with
// the same key, the selection for a vertex list, or the control named at the same position of the
// replay row. `selection` may be null as long as no vertex list has to be filled from it.
std::string RecordFromControls(TOperation operation, const TControlModel& controls,
                               const TVertexList* selection, std::span<const TRecordedPair> made)
{
    const TOperationSchema& schema = OperationSchema(operation);
    const TReplayRow& row = ReplayRow(operation);
    // Controls are looked up by pair position below, so a shorter row would be read past its end.
    TL_ASSERT(row.Controls.size() == schema.Pairs.size(), "every pair of the record has its row");
    std::vector<TRecordValue> values;
    values.reserve(schema.Pairs.size());
    for (std::size_t i = 0; i < schema.Pairs.size(); ++i) {
        const auto madeValue = std::find_if(made.begin(), made.end(), [&](const TRecordedPair& pair) {
            return pair.Key == schema.Pairs[i].Key;
        });
        if (madeValue != made.end()) {
            values.push_back(madeValue->Value);
            continue;
        }
        if (schema.Pairs[i].Kind == TRecordValueKind::rvVertexList) {
            TL_ASSERT(selection != nullptr, "a record with a vertex list needs the selection");
            values.emplace_back(*selection);
            continue;
        }
        // The replay row gives "Soft selection" no control id, as the replay sets it separately,
        // so its box is named here; otherwise the assert below would fire.
        const std::string_view id =
            schema.Pairs[i].Key == "Soft selection" ? cSoftSelectionBox : row.Controls[i];
        TL_ASSERT(!id.empty(), "every pair of the record is a control");
        const TControl& control = controls[id];
        switch (schema.Pairs[i].Kind) {
        case TRecordValueKind::rvReal:
            values.emplace_back(float(control.Value()));
            break;
        case TRecordValueKind::rvInteger:
            // A combo box is recorded by its chosen index. Another control's value is cut toward
            // zero, so 2.9 is written as 2.
            values.emplace_back(control.Kind() == TControlKind::ckComboBox ? control.ItemIndex()
                                                                           : std::int32_t(control.Value()));
            break;
        case TRecordValueKind::rvBoolean:
            values.emplace_back(control.Checked());
            break;
        default:
            TL_ASSERT(false, "a control record holds no label or vertex list");
        }
    }
    return WriteRecord(operation, values);
}

// Takes a snapshot of the controls at the moment of the call. User clicks and replayed lines both
// pass through here, so a replayed record acts only through the controls it has set beforehand.
exchange::TImportParameters ImportParametersFromControls(const TControlModel& c)
{
    exchange::TImportParameters p;
    p.Collision.CollisionDistance = float(c["Collision distance"].Value());
    p.Collision.FrictionOn = c["Friction"].Checked();
    p.Collision.Friction = float(c["Friction value"].Value());
    p.Collision.InvertNormals = c["Invert normals"].Checked();
    p.Collision.UseAnimation = c["Use animation"].Checked();
    p.Collision.SubDivide = c["Collision SubDivide"].Checked();
    exchange::TDynamicImportParameters& d = p.Dynamic;
    d.StretchSlack = float(c["Stretch"].Value());
    d.SoftnessSlack = float(c["Softness"].Value());
    d.ApplyDistance = c["Self collision apply distance"].Checked();
    d.CollisionDistance = float(c["Self collision distance"].Value());
    d.SelfSearchDistance = float(c["Detection distance"].Value());
    d.DetectionByExtension = c["Detection by extension"].Checked();
    // A negative item index would wrap in the unsigned byte, -1 becoming 255, so it is raised to 0
    // first.
    d.SelfCollisionMethod = std::uint8_t(std::max(0, c["Self collision method"].ItemIndex()));
    d.SelfCollisionSide = std::uint8_t(std::max(0, c["Self collision direction"].ItemIndex()));
    d.UseNeighbourhood = c["Use vertices neighborhood"].Checked();
    d.NeighbourhoodDistance = float(c["Neighborhood distance"].Value());
    d.NeighbourhoodSoftness = float(c["Neighborhood softness"].Value());
    d.NeighbourhoodUseMinimum = c["Distance min"].Checked();
    d.NeighbourhoodMinimum = float(c["Minimum distance"].Value());
    d.UseExtension = c["Use vertices extension"].Checked();
    d.ExtensionRings = std::int32_t(c["Extension count"].Value());
    d.ExtensionSoftness = float(c["Extension softness"].Value());
    d.TetraMeshing = c["Tetra meshing"].Checked();
    d.TetraSoftness = float(c["Tetra softness"].Value());
    d.SubDivide = c["Dynamic SubDivide"].Checked();
    d.SubdivideLength = float(c["Dynamic subdivision length"].Value());
    p.StartAtZero = c["Start at 0"].Checked();
    p.NewAnimation = c["New animation"].Checked();
    return p;
}

// The returned check keeps a reference to the world, which must outlive it. The actor and the item
// are looked up on each call, so it judges the scene as it is when the line is reached, not when
// the check was made.
std::function<std::optional<std::string>(const TRecord&)>
HairSpringsCheck(const simulation::TSimulationWorld& world)
{
    return [&world](const TRecord& record) -> std::optional<std::string> {
        const simulation::THairActor* hair = world.HairActor();
        if (hair == nullptr)
            return std::string("there is no hair actor");
        // Pair 1 names the collision item; pairs 4 and 5 hold the hair and head vertices.
        const simulation::TCollisionItem* item = world.FindCollisionItem(record.Label(1));
        if (item == nullptr) {
            std::string reason = "\"";
            reason += record.Label(1);
            reason += "\" is no collision item of the scene";
            return reason;
        }
        // The two lists index different meshes, so each is held against its own vertex count.
        if (auto outside = FirstIndexOutside(record.Vertices(4), std::size_t(hair->VertexCount())))
            return "hair vertex " + std::to_string(*outside) + " is beyond the hair's " +
                   std::to_string(hair->VertexCount()) + " vertices";
        if (auto outside = FirstIndexOutside(record.Vertices(5), std::size_t(item->VertexCount())))
            return "head vertex " + std::to_string(*outside) + " is beyond the " +
                   std::to_string(item->VertexCount()) + " vertices of \"" + item->FNodeName + "\"";
        return std::nullopt;
    };
}

TSceneReplay::TSceneReplay(TControlModel& controls, exchange::TSceneImport& import,
                           editing::TSelectionEditor& selection, exchange::THostExchangePort& port,
                           std::vector<std::string>& history)
    : FControls(controls), FImport(import), FSelection(selection), FPort(port), FHistory(history)
{
}

// The writer and the take-back functions it returns refer to `history`, and the writer also to
// `controls`, so both must outlive them. A line holds the control values of the moment the writer
// is called.
exchange::THistoryWriter HistoryWriter(const TControlModel& controls, std::vector<std::string>& history)
{
    return [&controls, &history](const exchange::THistoryRecord& record) -> exchange::THistoryTakeBack {
        using K = exchange::THistoryRecord::TKind;
        std::string line;
        switch (record.Kind) {
        case K::hkChangeItemIndex:
            line = RecordChangeItemIndex(record.ItemName);
            break;
        case K::hkImportCollision:
            line = RecordFromControls(opImportCollision, controls);
            break;
        case K::hkImportCloth: {
            // The box asks for the filling; the record says whether the import built it, so that a
            // replay never asks for a filling that the world did not have.
            const TRecordedPair made[] = {{"Tetras", record.TetrasBuilt}};
            line = RecordFromControls(opImportCloth, controls, nullptr, made);
            break;
        }
        case K::hkImportHair:
            line = RecordFromControls(opImportHair, controls);
            break;
        }
        // The line is copied in, because the take-back keeps its own copy to recognise it later.
        // The position is taken after the push, when the new line is the last.
        history.push_back(line);
        return
            [&history, at = history.size() - 1, line = std::move(line)] { TakeBackLine(history, at, line); };
    };
}

void TSceneReplay::WireHistory()
{
    FImport.SetHistoryWriter(HistoryWriter(FControls, FHistory));
}

// With these handlers in place, a replay that sets the two controls also changes the soft
// selection itself. They capture this object, so they must not fire after it is gone.
void TSceneReplay::WireSoftSelection()
{
    FControls[cSoftSelectionBox].SetOnChange(
        [this](TControl& c) { FSelection.SetSoftSelectionOn(c.Checked()); });
    FControls[cSoftSelectionIterations].SetOnChange(
        [this](TControl& c) { FSelection.SetSoftRings(std::int32_t(c.Value())); });
}

// No check is given, so these imports refuse nothing beforehand. Run ignores the record because
// its values are already in the controls, and drops the import's result. The handlers capture this
// object, which must outlive their use by the dispatcher.
void TSceneReplay::RegisterCommands(TReplayDispatcher& dispatcher)
{
    dispatcher.Register(opImportCollision, {nullptr, [this](const TRecord&) { ImportCollisionItem(); }});
    dispatcher.Register(opImportCloth, {nullptr, [this](const TRecord&) { ImportCloth(); }});
    dispatcher.Register(opImportHair, {nullptr, [this](const TRecord&) { ImportHair(); }});
}

// Setting the mesh rebuilds its points, so an unchanged item is left alone to keep the selection
// painted on it.
void TSceneReplay::FollowActiveItem()
{
    if (FImport.ActiveItem() != FSelection.ActiveMesh())
        FSelection.SetActiveMesh(FImport.ActiveItem());
}

void TSceneReplay::ClickSceneItem(std::int32_t index)
{
    // The import must switch items first, since the next call reads its active item.
    FImport.SelectSceneItem(index, exchange::TClickModifier::cmNone);
    FollowActiveItem();
}

bool TSceneReplay::ImportCollisionItem()
{
    const bool done = FImport.ImportCollisionItem(ImportParametersFromControls(FControls));
    // Runs whether or not the import succeeded, so the selection matches whatever item is active
    // afterwards.
    FollowActiveItem();
    return done;
}

bool TSceneReplay::ImportCloth()
{
    const bool done = FImport.ImportCloth(ImportParametersFromControls(FControls));
    FollowActiveItem();
    return done;
}

bool TSceneReplay::ImportHair()
{
    const bool done = FImport.ImportHair(ImportParametersFromControls(FControls));
    FollowActiveItem();
    return done;
}

std::vector<std::string> TSceneReplay::SceneEntries()
{
    return FImport.SceneList().Entries();
}

void TSceneReplay::SelectSceneItem(std::size_t index)
{
    ClickSceneItem(std::int32_t(index));
}

void TSceneReplay::SetControlValue(std::string_view id, double value)
{
    FControls[id].SetValue(value);
}

void TSceneReplay::SetControlChecked(std::string_view id, bool checked)
{
    FControls[id].SetChecked(checked);
}

void TSceneReplay::SetControlItemIndex(std::string_view id, std::int32_t index)
{
    FControls[id].SetItemIndex(index);
}

bool TSceneReplay::IsComboBox(std::string_view id)
{
    return FControls[id].Kind() == TControlKind::ckComboBox;
}

// The selection catches up with the import first, so the count belongs to the item active now. A
// missing mesh gives nullopt, which is distinct from a mesh with 0 vertices.
std::optional<std::size_t> TSceneReplay::ActiveVertexCount()
{
    FollowActiveItem();
    if (FSelection.ActiveMesh() == nullptr)
        return std::nullopt;
    return std::size_t(FSelection.Points().Count());
}

// Sets the mesh even when it is unchanged, unlike FollowActiveItem, so that paint from an earlier
// selection does not mix with the new list. The indexes must already have been checked against
// this mesh.
void TSceneReplay::SelectVertices(const TVertexList& indexes, bool show)
{
    // Positions and colours are rebuilt together from the active mesh, so they never differ in length.
    FSelection.SetActiveMesh(FImport.ActiveItem());
    FSelection.Points().PaintIndices(indexes, editing::cSelectedColor);
    // Read back from the painted points instead of copied from `indexes`, so the stored list
    // agrees with the colours.
    FSelection.FSelectedVertices = FSelection.Points().SelectedIndices();
    // A false `show` does not hide points that are already shown.
    if (show)
        FPointsShown = true;
}

bool TSceneReplay::NoCollisions()
{
    return FControls["No collisions"].Checked();
}

bool TSceneReplay::UseCachedSprings()
{
    return FControls["Direct springs"].Checked();
}

// Every operation other than opImportHair, opImportCollision included, gets the state of the cloth
// button.
bool TSceneReplay::ImportEnabled(TOperation operation)
{
    return operation == opImportHair ? FImport.Buttons().Hair : FImport.Buttons().Cloth;
}

} // namespace tl::app
