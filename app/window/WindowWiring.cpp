/*
 * Joins the cloth and hair assistants to the window's import commands and to the history's replay
 * of imports. The constructor fills the command table and builds both assistants, and AddWidgets
 * puts their controls into the two assistant pages. Attach then installs hooks and replay handlers
 * that hold this object, so the destructor has to take them out. A replayed import goes through
 * the same clicks as a user's, with FReplayingImport set so that no assistant takes it over.
 */
#include "app/window/WindowWiring.h"

#include <QBoxLayout>
#include <QWidget>

#include "app/assistants/AssistantPageWidgets.h"
#include "app/assistants/ClothAssistant.h"
#include "app/assistants/HairAssistant.h"
#include "app/run/RunPanel.h"
#include "app/window/HistoryPage.h"
#include "app/window/ImportCommands.h"
#include "app/window/MainWindow.h"
#include "app/window/RunCommands.h"

namespace tl::app {
namespace {

constexpr TOperation cImportOperations[] = {TOperation::opImportCollision, TOperation::opImportCloth,
                                             TOperation::opImportHair};

/// The layout of a page's body (the panel's child that holds one; the other child is its header).
QBoxLayout* BodyLayout(QWidget& panel)
{
    // The first direct child with a box layout is taken, so a layout nested deeper in the page
    // cannot be mistaken for the body. A child without a layout gives a null cast and is passed
    // by.
    for (QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* layout = qobject_cast<QBoxLayout*>(child->layout()))
            return layout;
    // The panel's own layout is the fallback; it may be null too, which AddWidgets tests for.
    return qobject_cast<QBoxLayout*>(panel.layout());
}

} // namespace

TWindowWiring::TWindowWiring(TMainForm& form, THistoryPage& history)
    : FForm(form), FHistory(history), FCommands(assistants::FormCommands(form))
{
    // Each command is the window's own: its button's handler runs, with its checks and records.
    FCommands.ImportCloth = [&form] {
        // Looked up at each call, so the table can be filled before the import commands exist;
        // until then the command does nothing.
        if (TImportCommands* imports = form.Imports())
            imports->ImportCloth();
    };
    FCommands.ToggleStaticSimulation = [&form] { form.Control(control::cStaticButton).UserActivate(); };
    FCommands.ToggleDynamicSimulation = [&form] { form.Control(control::cDynamicButton).UserActivate(); };
    FCommands.SelectNeighbors = [&form] {
        if (form.FRunSelectionCommand)
            form.FRunSelectionCommand(form, "Neighbors");
    };
    FCloth = std::make_unique<assistants::TClothAssistant>(form, FCommands);
    FHair = std::make_unique<assistants::THairAssistant>(form, FCommands);
}

TWindowWiring::~TWindowWiring()
{
    // Without a successful Attach the hooks are not this object's to clear.
    if (!FAttached)
        return;
    if (TImportCommands* imports = FForm.Imports()) {
        imports->FWithAssistant = nullptr;
        imports->FOnSceneChanged = nullptr;
    }
    FHistory.FImportEnabled = nullptr;
    for (TOperation operation : cImportOperations)
        FHistory.Dispatcher().Unregister(operation);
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
    // Set only once the import commands were found, so an Attach that came too early can be
    // repeated.
    FAttached = true;
    imports->FWithAssistant = [this](TImportKind kind) {
        if (FReplayingImport)
            return false; // a replayed import is the recorded one, not an assistant's set-up
        if (kind == TImportKind::ikHair)
            FHair->ImportWithAssistant();
        else
            FCloth->ImportWithAssistant();
        // True tells the click that the assistant has taken the import, so no parameter panel
        // opens.
        return true;
    };
    // The timeline takes the host's frames with the list, not at the next run's start.
    imports->FOnSceneChanged = [this] {
        if (TRunCommands* runs = FForm.RunCommands())
            runs->SyncFromForm();
    };
    FHistory.FImportEnabled = [this](TOperation operation) {
        return FForm.Control(operation == TOperation::opImportHair ? "Hair" : "Cloth").Enabled();
    };
    FHistory.Dispatcher().Register(TOperation::opImportCollision,
                                   {nullptr, [this](const TRecord&) { ReplayImport(TImportKind::ikCollision); }});
    FHistory.Dispatcher().Register(TOperation::opImportCloth,
                                   {nullptr, [this](const TRecord&) { ReplayImport(TImportKind::ikCloth); }});
    FHistory.Dispatcher().Register(TOperation::opImportHair,
                                   {nullptr, [this](const TRecord&) { ReplayImport(TImportKind::ikHair); }});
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
        // Cleared in a destructor, so an import that throws does not leave the assistants shut out
        // of later clicks.
        ~TReplaying() { Flag = false; }
    } replaying{FReplayingImport};
    // Two clicks, as the user makes them: the first opens the parameter panel, the second imports.
    if (FForm.FPendingImport != kind)
        click();
    // If the first click's tests refused the import, nothing is pending and there is no second
    // click. With the panel already open for this kind, the first click is skipped and this one
    // imports.
    if (FForm.FPendingImport == kind)
        click();
}

} // namespace tl::app
