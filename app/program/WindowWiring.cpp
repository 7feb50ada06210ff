#include "app/program/WindowWiring.h"

#include <QBoxLayout>
#include <QWidget>

#include "app/assistants/AssistantPageWidgets.h"
#include "app/assistants/ClothAssistant.h"
#include "app/assistants/HairAssistant.h"
#include "app/editing/history/SceneReplay.h"
#include "app/run/RunPanel.h"
#include "app/window/panels/HistoryPage.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/commands/VertexCommands.h"
#include "app/window/panels/WindPanel.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"

namespace tl::app {
namespace {

using enum TOperation;

constexpr TOperation cImportOperations[] = {opImportCollision, opImportCloth, opImportHair};

/// The records the replay runs as a click on a command button (a Ctrl-click where the record names
/// that variant).
struct TButtonRecord
{
    TOperation Operation;
    std::string_view Button;
    bool Ctrl = false;
};
constexpr TButtonRecord cButtonRecords[] = {
    {opNailToCollision, "Nail to collision"},
    {opApplyCollisionDistance, "Apply collision distance"},
    {opChangeNodeWeight, "Apply node weight"},
    {opCreateElastic, "Apply scale and softness"},
    {opCreateSoftnessPourCent, "Apply scale and softness"},
    {opRigidityVerticesExtension, "Rigidify by extension"},
    {opRigidityVerticesNeighborhood, "Rigidify by neighborhood"},
    {opSelfCollisionByExtension, "Self collision by extension"},
    {opSelfCollisionByNeighborhood, "Self collision by extension", true},
    {opAddLayer, "Add layer"},
    {opFixedVertices, "Apply fixed vertices"},
    {opAnimatedByHost, "Animated by Host"},
    {opReactToInflate, "Apply inflate"},
    {opNoInflate, "Apply inflate", true},
    {opNoCollideForCurrentCollision, "No collide for current collision"},
    {opNoCollideForCurrentCloth, "No collide for current cloth"},
    {opNoSelfCollideForCurrentCloth, "No self collide for current cloth"},
    {opCollisionVerticesSelection, "Collision vertices selection"},
    {opClothVerticesSelection, "Cloth vertices selection"},
};

/// The layout of a page's body (the panel's child that holds one; the other child is its header).
QBoxLayout* BodyLayout(QWidget& panel)
{
    for (QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* layout = qobject_cast<QBoxLayout*>(child->layout()))
            return layout;
    return qobject_cast<QBoxLayout*>(panel.layout());
}

/// The commands the window has today: the wind panel's two wind commands and the form's selection
/// command seam. The others are wired where the window's editing commands are.
assistants::TAssistantCommands FormCommands(TMainForm& form)
{
    assistants::TAssistantCommands commands;
    commands.LoadLastDynamicWind = [&form] { form.WindPanel().LoadLastDynamicWind(); };
    commands.GenerateDynamicWind = [&form] { form.WindPanel().GenerateDynamicWind(); };
    commands.RunSelectionCommand = [&form](const std::string& command) {
        if (form.FRunSelectionCommand)
            form.FRunSelectionCommand(form, command);
    };
    return commands;
}

} // namespace

TWindowWiring::TWindowWiring(TMainForm& form, THistoryPage& history)
    : FForm(form), FHistory(history), FCommands(FormCommands(form))
{
    // Each command is the window's own: its button's handler runs, with its checks and records.
    FCommands.ImportCloth = [&form] {
        if (TImportCommands* imports = form.Imports())
            imports->ImportCloth();
    };
    FCommands.ToggleStaticSimulation = [&form] { form.Control(control::cStaticButton).UserActivate(); };
    FCommands.ToggleDynamicSimulation = [&form] { form.Control(control::cDynamicButton).UserActivate(); };
    FCommands.SelectNeighbors = [run = FCommands.RunSelectionCommand] { run("Neighbors"); };
    const auto click = [&form](std::string_view button) {
        return [&form, button] { ClickVertexCommand(form, button); };
    };
    FCommands.BuildSelfCollisionForSelection = click("Self collision by extension");
    FCommands.RigidifyByExtension = click("Rigidify by extension");
    FCommands.RigidifyByNeighborhood = click("Rigidify by neighborhood");
    FCommands.NailToCollision = click("Nail to collision");
    FCommands.AddLayer = click("Add layer");
    FCommands.SetAnimatedByHost = click("Animated by Host");
    FCommands.SelectVerticesFromCollision = [&form] { SelectVerticesFromCollisionItem(form); };
    FCloth = std::make_unique<assistants::TClothAssistant>(form, FCommands);
    FHair = std::make_unique<assistants::THairAssistant>(form, FCommands);
}

TWindowWiring::~TWindowWiring()
{
    if (!FAttached)
        return;
    if (TImportCommands* imports = FForm.Imports()) {
        imports->FWithAssistant = nullptr;
        imports->FOnSceneChanged = nullptr;
    }
    FHistory.FImportEnabled = nullptr;
    for (TOperation operation : cImportOperations)
        FHistory.Dispatcher().Unregister(operation);
    for (const TButtonRecord& record : cButtonRecords)
        FHistory.Dispatcher().Unregister(record.Operation);
    FHistory.Dispatcher().Unregister(opVerticesInteraction);
    FHistory.Dispatcher().Unregister(opGenerateSprings);
}

void TWindowWiring::AddWidgets(TMainWindow& window)
{
    if (QBoxLayout* layout = BodyLayout(window.Panel(TPanelId::piClothAssistant)))
        assistants::AddAssistantPageWidgets(*FCloth, *layout);
    if (QBoxLayout* layout = BodyLayout(window.Panel(TPanelId::piHairAssistant)))
        assistants::AddAssistantPageWidgets(*FHair, *layout);
}

void TWindowWiring::Attach()
{
    TImportCommands* imports = FForm.Imports();
    if (imports == nullptr || FAttached)
        return;
    FAttached = true;
    imports->FWithAssistant = [this](TImportKind kind) {
        if (FReplayingImport)
            return false; // a replayed import is the recorded one, not an assistant's set-up
        if (kind == TImportKind::ikHair)
            FHair->ImportWithAssistant();
        else
            FCloth->ImportWithAssistant();
        return true;
    };
    // The timeline takes the host's frames with the list, not at the next run's start.
    imports->FOnSceneChanged = [this] {
        if (TRunCommands* runs = FForm.RunCommands())
            runs->SyncFromForm();
    };
    FHistory.FImportEnabled = [this](TOperation operation) {
        return FForm.Control(operation == opImportHair ? "Hair" : "Cloth").Enabled();
    };
    FHistory.Dispatcher().Register(opImportCollision,
                                   {nullptr, [this](const TRecord&) { ReplayImport(TImportKind::ikCollision); }});
    FHistory.Dispatcher().Register(opImportCloth,
                                   {nullptr, [this](const TRecord&) { ReplayImport(TImportKind::ikCloth); }});
    FHistory.Dispatcher().Register(opImportHair,
                                   {nullptr, [this](const TRecord&) { ReplayImport(TImportKind::ikHair); }});
    RegisterVertexCommands();
}

void TWindowWiring::RegisterVertexCommands()
{
    TReplayDispatcher& dispatcher = FHistory.Dispatcher();
    // The controls and the selection are set by the replay: the button's own handler does the rest.
    for (const TButtonRecord& record : cButtonRecords)
        dispatcher.Register(record.Operation, {nullptr, [this, record](const TRecord&) {
                                                   ClickVertexCommand(FForm, record.Button, record.Ctrl);
                                               }});
    // The page's "Soft" takes the record's value; the page's nail command then runs.
    dispatcher.Register(opVerticesInteraction, {nullptr, [this](const TRecord& record) {
                                                    FForm.Control("Interaction soft").SetValue(record.Real(0));
                                                    ClickVertexCommand(FForm, "Nail interaction vertices");
                                                }});
    // The hair's base item and head vertices from the record, its listed vertices as the selection
    // (the points neither shown nor hidden), then "Generate springs and Finish".
    dispatcher.Register(opGenerateSprings,
                        {HairSpringsCheck(FForm.World()), [this](const TRecord& record) {
                             simulation::THairActor* hair = FForm.World().HairActor();
                             hair->FBaseItem = FForm.World().FindCollisionItem(record.Label(1));
                             hair->FItemVertexLinks = record.Vertices(5);
                             simulation::TSimMesh* active = FForm.FActiveSceneItem;
                             FForm.FActiveSceneItem = hair;
                             FHistory.SelectVertices(record.Vertices(4), false);
                             FForm.FActiveSceneItem = active;
                             ClickVertexCommand(FForm, "Generate springs and Finish");
                         }});
}

void TWindowWiring::ReplayImport(TImportKind kind)
{
    TImportCommands* imports = FForm.Imports();
    if (imports == nullptr)
        return;
    const auto click = [imports, kind] {
        if (kind == TImportKind::ikCollision)
            imports->ImportCollisionItem();
        else if (kind == TImportKind::ikCloth)
            imports->ImportCloth();
        else
            imports->ImportHair();
    };
    FReplayingImport = true;
    struct TReplaying
    {
        bool& Flag;
        ~TReplaying() { Flag = false; }
    } replaying{FReplayingImport};
    // Two clicks, as the user makes them: the first opens the parameter panel, the second imports.
    if (FForm.FPendingImport != kind)
        click();
    if (FForm.FPendingImport == kind)
        click();
}

} // namespace tl::app
