#pragma once
// The window's selection part: the selection binding, the viewer's mouse, and the buttons of the
// "Vertices selection" panel (the extension tools, "Free edges", "INV", "N", the memories with their
// count label, the selection by material). Buttons whose caption changes with Ctrl ("Element",
// "Free edges", "MR", "M1R", and the command buttons of the "Forces and Springs" panel that
// remove with Ctrl) show it while Ctrl is held over them and act by the caption shown; the dynamic
// run button takes the hand-over caption from Ctrl over it and keeps it.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "app/controls/CtrlCaptions.h"
#include "app/window/panels/SelectionBinding.h"
#include "app/window/panels/ViewportMouse.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl::app {

class TSelectionPanel final : public QObject
{
public:
    /// body: the panel's layout the buttons go in; viewer: the real viewer, or null without one. The
    /// window is made before the form creates its scene: the selection binds to the form at the first
    /// event after that (or at the first use).
    TSelectionPanel(TMainForm& form, QVBoxLayout& body, scene::TGLSceneViewer* viewer);
    ~TSelectionPanel() override;

    /// Binds the selection and the mouse to the form once it is created; false before.
    bool Bind();
    [[nodiscard]] TSelectionBinding& Binding();
    [[nodiscard]] TViewportMouse& Mouse();
    [[nodiscard]] QPushButton& Button(std::string_view caption);

private:
    /// The "Selection by material" list := the item's material group names (empty without an item).
    void FillMaterials(const simulation::TSimMesh* mesh);

    TMainForm& FForm;
    scene::TGLSceneViewer* FViewer;
    std::unique_ptr<TSelectionBinding> FBinding;
    std::unique_ptr<TViewportMouse> FMouse;
    std::vector<std::pair<std::string_view, QPushButton*>> FButtons;
    QPushButton* FNormalsButton = nullptr;
    QLabel* FMemoryCount = nullptr;
    QComboBox* FMaterials = nullptr; ///< "Selection by material": the active item's material groups
    TCtrlCaptions* FCtrlCaptions = nullptr;
};

} // namespace tl::app
