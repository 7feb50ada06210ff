#pragma once
// The window's parts joined to one another: the replay runs the window's own import clicks and
// stops where the import buttons are disabled; the cloth and hair assistants run the window's
// commands (imports, runs, selection) and take the "Cloth" and "Hair" clicks made with "With
// assistant"; a host list's frames reach the run control and its timeline at once.
#include <memory>

#include "app/assistants/AssistantPage.h"
#include "app/window/MainForm.h"

namespace tl::app {

class TMainWindow;
class THistoryPage;

namespace assistants {
class TClothAssistant;
class THairAssistant;
} // namespace assistants

class TWindowWiring
{
public:
    /// Made with the form and its history page, before the window that shows the assistants' pages;
    /// both must outlive the wiring.
    TWindowWiring(TMainForm& form, THistoryPage& history);
    ~TWindowWiring();
    TWindowWiring(const TWindowWiring&) = delete;
    TWindowWiring& operator=(const TWindowWiring&) = delete;

    /// The assistants' pages in the window's column; the wiring must outlive the window.
    void AddWidgets(TMainWindow& window);
    /// Once the form is created (its imports and run commands exist): the joins that need them.
    void Attach();

    [[nodiscard]] assistants::TAssistantCommands& Commands() { return FCommands; }
    [[nodiscard]] assistants::TClothAssistant& ClothAssistant() { return *FCloth; }
    [[nodiscard]] assistants::THairAssistant& HairAssistant() { return *FHair; }

private:
    /// The import as the replay makes it: the button's clicks, the assistant never taking them.
    void ReplayImport(TImportKind kind);
    /// The per-vertex commands' records: each runs its command button's handler.
    void RegisterVertexCommands();

    TMainForm& FForm;
    THistoryPage& FHistory;
    assistants::TAssistantCommands FCommands;
    std::unique_ptr<assistants::TClothAssistant> FCloth;
    std::unique_ptr<assistants::THairAssistant> FHair;
    bool FReplayingImport = false;
    bool FAttached = false;
};

} // namespace tl::app
