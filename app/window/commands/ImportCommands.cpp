/*
 * Runs the host list, the item selection and the imports of collision items, cloth and hair behind
 * the form's controls. An import takes two clicks: Click first opens the parameter panel and notes
 * the kind in the form's FPendingImport, and on the second click calls Import, which reads the
 * controls and hands them to FImport. FPendingImport is ikNone while no import waits for its
 * second click. SyncList then carries FImport's list and button states back to the form. The
 * constructor hangs handlers holding this object on the form, and the destructor removes them
 * before the objects they use.
 */
#include "app/window/commands/ImportCommands.h"

#include <algorithm>
#include <exception>
#include <span>

#include "app/ItemDisplays.h"
#include "app/editing/history/OperationRecords.h"
#include "app/editing/history/SceneReplay.h"
#include "app/window/commands/VertexCommands.h"
#include "foundation/GuiServices.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"

namespace tl::app {

using exchange::TClickModifier;

namespace {

/// The panels a first click hides; the open parameter panel and "Scene import" stay.
constexpr TPanelId cHiddenByCollision[] = {TPanelId::piSimulate,          TPanelId::piWindAndForceField,
                                           TPanelId::piDynamicParameters, TPanelId::piHairAttachment,
                                           TPanelId::piVerticesSelection, TPanelId::piForcesAndSprings,
                                           TPanelId::piUtilities,         TPanelId::piAbout};
// Hair attachment is missing here because cloth and hair treat it differently: OpenParameters
// hides it for cloth but only collapses it for hair.
constexpr TPanelId cHiddenByActor[] = {TPanelId::piSimulate,
                                       TPanelId::piWindAndForceField,
                                       TPanelId::piCollisionParameters,
                                       TPanelId::piVerticesSelection,
                                       TPanelId::piForcesAndSprings,
                                       TPanelId::piUtilities,
                                       TPanelId::piAbout};

// The names are also the control ids, so they must match those wired in the constructor.
const char* ButtonOf(TImportKind kind)
{
    return kind == TImportKind::ikCollision ? "Collision" : kind == TImportKind::ikCloth ? "Cloth" : "Hair";
}

// Cloth and hair share one parameter panel, so a change from one to the other closes and reopens
// the same panel.
TPanelId PanelOf(TImportKind kind)
{
    return kind == TImportKind::ikCollision ? TPanelId::piCollisionParameters : TPanelId::piDynamicParameters;
}

} // namespace

TImportCommands::TImportCommands(TMainForm& form) : FForm(form)
{
    scene::TGLBaseSceneObject* target = form.Camera().TargetObject();
    TL_ASSERT(target != nullptr, "the camera has no target");
    // The two cubes are the parents of the free forms. They are made first because the displays
    // take references to them, and the import in turn takes the displays.
    FItemsCube = &form.Scene().Objects().AddNewChild<scene::TGLDummyCube>();
    FActorsCube = &form.Scene().Objects().AddNewChild<scene::TGLDummyCube>();
    FDisplays =
        std::make_unique<TItemDisplays>(*FItemsCube, *FActorsCube, FLibrary, *target, form.FRandomSeed);
    FDisplays->SetRepaint([&form] { form.Viewer().Repaint(); });
    FImport = std::make_unique<exchange::TSceneImport>(form.HostExchange(), form, form.World(), *FDisplays);
    // The records are written from the controls the replay sets again, so both read the same values.
    FImport->SetHistoryWriter(HistoryWriter(form.Controls(), form.FHistory));

    // Each command ends here whatever it meets: a fault is told, never thrown into the toolkit.
    const auto wire = [this](const char* id, void (TImportCommands::*command)()) {
        FForm.Control(id).SetOnChange([this, command](TControl&) {
            try {
                (this->*command)();
            } catch (const std::exception& e) {
                FForm.ShowMessage(e.what());
            }
        });
    };
    wire("Host List", &TImportCommands::RequestHostList);
    wire("Show all", &TImportCommands::ShowAllItems);
    wire("Collision", &TImportCommands::ImportCollisionItem);
    wire("Cloth", &TImportCommands::ImportCloth);
    wire("Hair", &TImportCommands::ImportHair);
    // The list is wired apart from the buttons because its command needs the chosen index.
    form.Control("Host item list").SetOnChange([this](TControl& list) {
        try {
            SelectSceneItem(list.ItemIndex());
        } catch (const std::exception& e) {
            FForm.ShowMessage(e.what());
        }
    });
    // This route comes from the form and skips the two clicks, so it needs its own catch.
    form.FRunImport = [this](TMainForm&, TImportKind kind) {
        try {
            ApplyParameters(kind);
        } catch (const std::exception& e) {
            FForm.ShowMessage(e.what());
        }
    };
    form.FSetItemColor = [this](TMainForm&, simulation::TSimMesh& item) {
        FDisplays->ChangeItemColor(&item);
    };
}

// The order matters. The handlers go first because they hold this object, then the mesh pointers
// into the displays are cleared, and the import goes before the displays it refers to.
TImportCommands::~TImportCommands()
{
    for (const char* id : {"Host List", "Show all", "Collision", "Cloth", "Hair", "Host item list"})
        FForm.Control(id).SetOnChange(nullptr);
    FForm.FRunImport = nullptr;
    FForm.FSetItemColor = nullptr;
    FForm.FActiveItemMesh = FForm.FActiveActorMesh = nullptr;
    FImport.reset();
    FDisplays.reset();
    // The free forms go with their cubes, before the library their materials name.
    (void)FForm.Scene().Objects().Remove(*FItemsCube, false);
    (void)FForm.Scene().Objects().Remove(*FActorsCube, false);
}

void TMainForm::UpdateDisplayMesh(const simulation::TSimMesh& mesh, std::span<const TVector3f> vertices,
                                  std::span<const TVector3f> normals)
{
    // The imports make every display mesh the viewer shows; before them there is none to move.
    if (FImports)
        FImports->Displays().Update(mesh, vertices, normals);
}

bool TImportCommands::Held(int key) const
{
    return FForm.Services().Gui().KeyIsPressed(key);
}

// Gathers the parameters at the moment of the import. They come from the controls, except for the
// search extent, which is a scene setting, and KeepAnimation, which is read off the run button: a
// caption other than the one in its row means that an earlier animation is to be kept.
exchange::TImportParameters TImportCommands::ReadParameters() const
{
    exchange::TImportParameters p = ImportParametersFromControls(FForm.Controls());
    p.SearchExtent = FForm.FSceneSettings.FSearchExtent;
    // A run that ended (or a Ctrl-click) keeps the animation file the next cloth import appends to.
    p.Dynamic.KeepAnimation =
        FForm.Control("Dynamic run").Caption() != FForm.Control("Dynamic run").Row().Caption;
    return p;
}

// Called after each step that may change FImport's list or its button states. The items are set
// before the index, since the index counts in the new list.
void TImportCommands::SyncList()
{
    const exchange::TSceneList& list = FImport->SceneList();
    FForm.FHostList.Entries = list.Entries();
    TControl& control = FForm.Control("Host item list");
    control.SetItems(list.Entries());
    control.SetItemIndex(list.ItemIndex());
    const exchange::TImportButtons& buttons = FImport->Buttons();
    FForm.Control("Collision").SetEnabled(buttons.Collision);
    FForm.Control("Cloth").SetEnabled(buttons.Cloth);
    FForm.Control("Hair").SetEnabled(buttons.Hair);
}

// Item and mesh change together, so the active mesh is never left over from an earlier item; a
// null item clears both.
void TImportCommands::SetActive(simulation::TSimMesh* item)
{
    FForm.FActiveSceneItem = item;
    FForm.FActiveItemMesh = item != nullptr ? FDisplays->Find(*item) : nullptr;
}

// ---- Host List and the scene list ---------------------------------------------------------------

void TImportCommands::TakeHostList(exchange::THostObjectList list)
{
    // The import reads the list before it is moved into the form. SyncList has to follow the move,
    // because it overwrites the entries in the form's copy with the import's own.
    FImport->TakeHostList(list);
    FForm.FHostList = std::move(list);
    SyncList();
    FForm.FSceneSettings.FSceneFileName = FImport->Scene().FSceneFileName;
    // A list without a frame count or a time step leaves the form's earlier value standing.
    if (FForm.FHostList.HasFrameCount)
        FForm.FSceneSettings.FSceneFrameCount = FImport->Scene().FSceneFrameCount;
    if (FForm.FHostList.HasTimeStep)
        FForm.FSceneSettings.FFrameRate = FImport->Scene().FSceneTimeStep;
    if (FOnSceneChanged)
        FOnSceneChanged();
}

void TImportCommands::RequestHostList()
{
    // A copy, not a reference: the request changes the scene values in place, and the comparisons
    // below need the old ones.
    const exchange::TSceneSettings before = FImport->Scene();
    if (!FImport->RequestHostList())
        return; // told; the list and the scene values stay
    const exchange::TSceneSettings& scene = FImport->Scene();
    FForm.FHostList.FSceneFileName = scene.FSceneFileName;
    FForm.FSceneSettings.FSceneFileName = scene.FSceneFileName;
    // A reply without a frame count leaves the scene's as it was.
    if (scene.FSceneFrameCount != before.FSceneFrameCount || scene.TimelineMax != before.TimelineMax) {
        FForm.FHostList.FSceneFrameCount = FForm.FSceneSettings.FSceneFrameCount = scene.FSceneFrameCount;
        FForm.FHostList.TimelineMax = scene.TimelineMax;
        FForm.FHostList.HasFrameCount = true; // the runs take the host's frames from here on
    }
    // The time step is likewise passed on only when the request changed it.
    if (scene.FSceneTimeStep != before.FSceneTimeStep)
        FForm.FHostList.FSceneTimeStep = FForm.FSceneSettings.FFrameRate = scene.FSceneTimeStep;
    SyncList();
    if (FOnSceneChanged)
        FOnSceneChanged();
}

// Only a plain click makes the item the active one; Ctrl and Alt are passed to the import as
// modifiers and leave the active item alone. With both keys held, Ctrl wins.
void TImportCommands::SelectSceneItem(std::int32_t index)
{
    FForm.ResetPlayback();
    const bool ctrl = Held(foundation::cVkControl);
    const TClickModifier modifier = ctrl                       ? TClickModifier::cmCtrl
                                    : Held(foundation::cVkAlt) ? TClickModifier::cmAlt
                                                               : TClickModifier::cmNone;
    FImport->SelectSceneItem(index, modifier);
    SyncList();
    if (modifier == TClickModifier::cmNone) {
        SetActive(FImport->ActiveItem());
        if (FForm.FActiveSceneItem != nullptr && FForm.FOnActiveItemSelected)
            FForm.FOnActiveItemSelected(FForm);
        // An open selection panel shows the new item's vertices: closed and opened again.
        TPanelModel& panels = FForm.Panels();
        if (!panels.Collapsed(TPanelId::piVerticesSelection)) {
            FForm.ToggleVerticesSelectionPanel();
            FForm.ToggleVerticesSelectionPanel();
        }
        if (!panels.Collapsed(TPanelId::piHairAttachment)) {
            FForm.ToggleHairAttachmentPanel();
            FForm.ToggleHairAttachmentPanel();
        }
    }
    FForm.Viewer().Repaint();
}

void TImportCommands::ShowAllItems()
{
    FImport->ShowAllItems(Held(foundation::cVkAlt));
    FForm.Viewer().Repaint();
}

// ---- The imports --------------------------------------------------------------------------------

void TImportCommands::ImportCollisionItem()
{
    Click(TImportKind::ikCollision);
}

void TImportCommands::ImportCloth()
{
    Click(TImportKind::ikCloth);
}

void TImportCommands::ImportHair()
{
    Click(TImportKind::ikHair);
}

// Click asks this on the opening click and again on the importing one, so a change of the scene
// between the two is noticed.
bool TImportCommands::CanImport(TImportKind kind)
{
    return kind == TImportKind::ikCollision ? FImport->CanImportCollisionItem()
           : kind == TImportKind::ikCloth   ? FImport->CanImportCloth()
                                            : FImport->CanImportHair();
}

// Imports at once if the tests pass, without looking at the assistant option, the modifier keys or
// the pending kind. The busy guard lasts until the import has returned.
void TImportCommands::ApplyParameters(TImportKind kind)
{
    TMainForm::TBusyGuard busy(FForm);
    if (CanImport(kind))
        Import(kind);
}

// Decides what one click on an import button means. With nothing pending, a Hair click opens the
// parameters and the next one imports; Alt on that second click closes them without importing. If
// cloth is pending when hair is clicked, the cloth parameters are closed and those for hair
// opened, and nothing is imported yet.
void TImportCommands::Click(TImportKind kind)
{
    TMainForm::TBusyGuard busy(FForm);
    // The assistant route is taken after the entry's tests and before the cloth's same-name test.
    if (kind != TImportKind::ikCollision && FWithAssistant && FForm.Control("With assistant").Checked()) {
        if (!FImport->CanStartAssistant(kind == TImportKind::ikHair))
            return;
        // A hook that returns false, as during a replay, lets the click go on along the ordinary
        // way.
        if (FWithAssistant(kind))
            return;
    }
    if (!CanImport(kind))
        return;
    // Every hair click that passes its tests lists the figure presets again, the closing one too.
    if (kind == TImportKind::ikHair)
        if (TControl* presets = FForm.Controls().Find(cHairPresetsBox))
            presets->SetItems(FImport->HairPresetNames());
    // Placed after the tests, so a refused click changes neither the caption nor FReplaying. The
    // new caption is what ReadParameters later turns into KeepAnimation.
    if (kind == TImportKind::ikCloth && Held(foundation::cVkControl)) {
        // The run that follows sends the animation recorded before to the host.
        FForm.Control("Dynamic run").SetCaption(cSendAnimationCaption);
        FForm.FReplaying = true;
    }
    if (FForm.FPendingImport != kind) {
        // The old kind is closed first: CloseParameters clears FPendingImport and shows all
        // panels, which would undo the opening if it came second.
        if (FForm.FPendingImport != TImportKind::ikNone)
            CloseParameters(FForm.FPendingImport);
        OpenParameters(kind);
    } else if (Held(foundation::cVkAlt)) {
        CloseParameters(kind);
    } else {
        Import(kind);
    }
}

// Puts the form into the state between the two clicks. What is hidden or disabled here is brought
// back by CloseParameters or by Import, so a control added here needs its counterpart there.
void TImportCommands::OpenParameters(TImportKind kind)
{
    TPanelModel& panels = FForm.Panels();
    const bool collision = kind == TImportKind::ikCollision;
    if (kind == TImportKind::ikCloth) {
        FForm.Control("Detection by extension")
            .SetChecked(!FForm.Control("Use vertices neighborhood").Checked());
        // Switched on again in case an earlier hair import had disabled them.
        FForm.Control("Self collision apply distance").SetEnabled(true);
        FForm.Control("Self collision distance").SetEnabled(true);
    } else if (kind == TImportKind::ikHair) {
        // Hair has no self-collision.
        FForm.Control("Self collision apply distance").SetChecked(false);
        FForm.Control("Self collision apply distance").SetEnabled(false);
        FForm.Control("Self collision distance").SetEnabled(false);
    }
    FForm.FPendingImport = kind;
    panels.OpenWithExtra(PanelOf(kind), 4);
    // The list is locked so that the item chosen for this import stays selected until the second
    // click.
    FForm.Control("Host List").SetEnabled(false);
    FForm.Control("Host item list").SetEnabled(false);
    // The lists hold eight and seven panels and so are arrays of different types; the spans give
    // the conditional one common type.
    for (TPanelId id : collision ? std::span<const TPanelId>(cHiddenByCollision)
                                 : std::span<const TPanelId>(cHiddenByActor))
        panels.SetVisible(id, false);
    if (kind == TImportKind::ikCloth)
        panels.SetVisible(TPanelId::piHairAttachment, false);
    else if (kind == TImportKind::ikHair)
        panels.Collapse(TPanelId::piHairAttachment);
    // The button of this kind stays visible, since it takes the second click.
    for (TImportKind other : {TImportKind::ikCollision, TImportKind::ikCloth, TImportKind::ikHair})
        if (other != kind)
            FForm.Control(ButtonOf(other)).SetVisible(false);
    FForm.Control("With assistant").SetVisible(false);
    if (!collision)
        panels.SetEnabled(TPanelId::piHairAttachment, false);
}

// Takes back OpenParameters without importing. It serves a cancel, a change to another kind, and a
// hair import that failed after Import had already opened the attachment panel.
void TImportCommands::CloseParameters(TImportKind kind)
{
    TPanelModel& panels = FForm.Panels();
    FForm.FPendingImport = TImportKind::ikNone;
    panels.Collapse(PanelOf(kind));
    for (const char* id : {"Host List", "Show all", "Host item list"})
        FForm.Control(id).SetEnabled(true);
    for (const char* id : {"Collision", "Cloth", "Hair", "With assistant"})
        FForm.Control(id).SetVisible(true);
    if (kind == TImportKind::ikHair) {
        FForm.Control("Self collision apply distance").SetEnabled(true);
        FForm.EnableSelfCollisionControls();
        // The toggle closes the panel only because it is known to be open here; on a collapsed one
        // it would open it.
        if (!panels.Collapsed(TPanelId::piHairAttachment))
            FForm.ToggleHairAttachmentPanel(); // opened by the import that did not finish
    }
    panels.SetEnabled(TPanelId::piHairAttachment, true);
    panels.ShowAllPanels();
}

// Does nothing when no import is pending, so it can be called at any time.
void TImportCommands::CancelPendingImport()
{
    if (FForm.FPendingImport != TImportKind::ikNone)
        CloseParameters(FForm.FPendingImport);
}

void TImportCommands::Import(TImportKind kind)
{
    // Read before anything below closes panels or changes controls, so the import gets the values
    // as they stood at the click.
    const exchange::TImportParameters parameters = ReadParameters();
    TPanelModel& panels = FForm.Panels();
    const TPanelId panel = PanelOf(kind);
    // Cleared before the import runs: if it fails or throws, the next click opens the parameters
    // again instead of importing straight away.
    FForm.FPendingImport = TImportKind::ikNone;
    panels.Collapse(panel);
    panels.SetVisible(panel, false);
    FForm.Control("Host item list").SetEnabled(true);
    if (kind == TImportKind::ikHair) {
        // The hair goes on to its attachment: "Hair attachment" opens, disabled until the actor is in.
        panels.Collapse(TPanelId::piHairAttachment);
        // Collapsed just before, so the toggle is sure to open it. The import buttons stay hidden
        // for hair; if the import fails, CloseParameters shows them again.
        FForm.ToggleHairAttachmentPanel();
        panels.SetEnabled(TPanelId::piHairAttachment, false);
    } else {
        for (const char* id : {"Host List", "Show all"})
            FForm.Control(id).SetEnabled(true);
        for (const char* id : {"Collision", "Cloth", "Hair", "With assistant"})
            FForm.Control(id).SetVisible(true);
    }
    if (kind == TImportKind::ikCollision)
        FForm.Control("Record current animation").SetEnabled(true);

    // Declared outside the block because the guard refers to it and the code after the block reads
    // it.
    bool imported = false;
    {
        // The panels a first click hid come back on every way out but a finished hair import.
        struct TRestore
        {
            TImportCommands& Self;
            TImportKind Kind;
            // A reference, so the destructor sees the result assigned in the switch. If the import
            // throws, it is still false and the hair parameters are closed.
            bool& Imported;
            ~TRestore()
            {
                if (Kind != TImportKind::ikHair)
                    Self.FForm.Panels().ShowAllPanels();
                else if (!Imported)
                    Self.CloseParameters(Kind);
            }
        } restore{*this, kind, imported};
        // The block ends right after the switch, so the panels are back before the code below
        // opens or shows others. An exception leaves by the guard too and skips the rest of the
        // method.
        switch (kind) {
        case TImportKind::ikCollision:
            imported = FImport->ImportCollisionItem(parameters);
            break;
        case TImportKind::ikCloth:
            imported = FImport->ImportCloth(parameters);
            break;
        default:
            imported = FImport->ImportHair(parameters);
            break;
        }
    }
    // Done for a failed import as well, since the form must show the state the import left behind.
    SyncList();
    if (!imported && kind != TImportKind::ikCollision && FImport->SpringsRejected()) {
        // The host's list is asked again (the import changed the host's scene) and the history
        // shows where to change the parameters.
        RequestHostList();
        if (FForm.FShowSimulationHistory)
            FForm.FShowSimulationHistory(FForm);
        else {
            panels.SetVisible(TPanelId::piSimulationHistory, true);
            panels.Open(TPanelId::piSimulationHistory);
        }
    }
    if (imported) {
        simulation::TSimulationWorld& world = FForm.World();
        if (kind == TImportKind::ikCollision) {
            SetActive(FImport->ActiveItem());
            auto* item = dynamic_cast<simulation::TCollisionItem*>(FImport->ActiveItem());
            // A simulated copy plays the frames of its earlier run: no new recording follows it.
            if (item != nullptr && item->FNodeName.find(exchange::cExchangeSuffix) != std::string::npos)
                FForm.Control("New animation").SetChecked(false);
            // Playback starts only for a collision item that has its animation file open and was
            // imported with StartAtZero; the parameters are those read before the import.
            if (item != nullptr && item->AnimationFileOpen() && parameters.StartAtZero) {
                FForm.PlaybackTimer().start();
                FForm.Control("Show stress").SetChecked(false);
            }
        } else {
            // The cast brings both actors to their common base, which the conditional needs.
            simulation::TDynamicActor* actor =
                kind == TImportKind::ikCloth ? world.ClothActor()
                                             : static_cast<simulation::TDynamicActor*>(world.HairActor());
            FForm.FActorOfFreeForm = actor;
            FForm.FActiveActorMesh = actor != nullptr ? FDisplays->Find(*actor) : nullptr;
            SetActive(FImport->ActiveItem());
            if (kind == TImportKind::ikHair) {
                // Ends the lock set before the import: the actor now exists, so its attachment can
                // be worked on.
                panels.SetEnabled(TPanelId::piHairAttachment, true);
                panels.SetVisible(TPanelId::piVerticesSelection, true);
                // Toggled only when collapsed, as a toggle would close a panel that is already
                // open.
                if (panels.Collapsed(TPanelId::piVerticesSelection))
                    FForm.ToggleVerticesSelectionPanel();
            }
        }
    }
    FForm.Viewer().Repaint();
}

} // namespace tl::app
