#pragma once
// The window's selection part: the selection binding, the viewer's mouse, and the buttons of the
// "Vertices selection" panel (the extension tools, "Free edges", "INV", "N", the memories with their
// count label, the selection by material). Buttons whose caption changes with Ctrl ("Element",
// "Free edges", "MR", "M1R") show it while the mouse is over them and act by the caption shown.
#include <QObject>

#include <memory>

#include "app/window/SelectionBinding.h"
#include "app/window/ViewportMouse.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tl::app {

class TSelectionPanel final : public QObject
{
public:
    /// body: the panel's layout the buttons go in; viewer: the real viewer, or null without one.
    TSelectionPanel(TMainForm& form, QVBoxLayout& body, scene::TGLSceneViewer* viewer);
    ~TSelectionPanel() override;

    [[nodiscard]] TSelectionBinding& Binding() { return *FBinding; }
    [[nodiscard]] TViewportMouse& Mouse() { return *FMouse; }
    [[nodiscard]] QPushButton& Button(std::string_view caption);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TMainForm& FForm;
    std::unique_ptr<TSelectionBinding> FBinding;
    std::unique_ptr<TViewportMouse> FMouse;
    std::vector<std::pair<std::string_view, QPushButton*>> FButtons;
    QPushButton* FNormalsButton = nullptr;
    QLabel* FMemoryCount = nullptr;
    QComboBox* FMaterials = nullptr;
};

} // namespace tl::app
