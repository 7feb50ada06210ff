#pragma once
// The "Scene import" panel's commands in the window: "Host List", the scene list's clicks, "Show
// all", and the imports of collision items, cloth and hair in two clicks (the first opens the
// parameter panel, the second imports). The requests and the world's changes belong to the scene
// import; this class reads its parameters from the control rows and keeps the form (host list,
// active item, history, panels, buttons) in step with it. It owns the display meshes of the items.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/window/MainForm.h"
#include "exchange/SceneImport.h"
#include "render/MaterialLibrary.h"
#include "scene/BaseSceneObject.h"

namespace tl::app {

class TItemDisplays; // its header and the viewer's cannot meet in one unit: both name the shade model

class TImportCommands
{
public:
    /// Made once the form holds its world, its exchange and its scene; wires the panel's controls.
    explicit TImportCommands(TMainForm& form);
    ~TImportCommands();
    TImportCommands(const TImportCommands&) = delete;
    TImportCommands& operator=(const TImportCommands&) = delete;

    [[nodiscard]] exchange::TSceneImport& SceneImport() { return *FImport; }
    [[nodiscard]] TItemDisplays& Displays() { return *FDisplays; }

    /// "Host List".
    void RequestHostList();
    /// The list asked for when the window shows.
    void TakeHostList(exchange::THostObjectList list);
    /// A click on the entry; Ctrl and Alt are read from the keyboard.
    void SelectSceneItem(std::int32_t index);
    /// "Show all"; with Alt, hide all.
    void ShowAllItems();
    /// The import buttons: the first click opens the parameters, Alt closes them, the next imports.
    void ImportCollisionItem();
    void ImportCloth();
    void ImportHair();
    /// "Apply parameters and generate" of the collision or the dynamic panel: the import at once.
    void ApplyParameters(TImportKind kind);
    /// Escape: an import waiting for its parameters is given up, the panel and the buttons as they
    /// were before its first click. Nothing when none waits.
    void CancelPendingImport();

    /// Every value an import reads, from the controls as they stand.
    [[nodiscard]] exchange::TImportParameters ReadParameters() const;

    /// A "Cloth" or "Hair" click with "With assistant" checked, once the entry's tests passed: true
    /// when the assistant took the click (the import then goes through it). Empty: no assistant.
    std::function<bool(TImportKind)> FWithAssistant;
    /// The host's scene values (frames, timeline maximum) changed with a host list.
    std::function<void()> FOnSceneChanged;

private:
    [[nodiscard]] bool Held(int key) const;
    /// The tests of the import before anything else; false after telling why.
    [[nodiscard]] bool CanImport(TImportKind kind);
    void Click(TImportKind kind);
    void OpenParameters(TImportKind kind);
    /// The panels and buttons as they were before the first click.
    void CloseParameters(TImportKind kind);
    void Import(TImportKind kind);
    /// The form's host list, the list control and the import buttons from the scene import.
    void SyncList();
    void SetActive(simulation::TSimMesh* item);

    TMainForm& FForm;
    render::TGLMaterialLibrary FLibrary;
    scene::TGLBaseSceneObject* FItemsCube = nullptr;  ///< in the form's scene, which owns it
    scene::TGLBaseSceneObject* FActorsCube = nullptr; ///< in the form's scene, which owns it
    std::unique_ptr<TItemDisplays> FDisplays;
    std::unique_ptr<exchange::TSceneImport> FImport;
};

} // namespace tl::app
