#pragma once
// The selection bound to the window: the selection editor works on its own points model, and every
// repaint mirrors the model's colours into the scene's selection points. The editor's busy state is
// the window's own busy count, its messages and status go through the form, its flash sleeps
// through the form, Escape is the key state the window's key preview keeps. The form's selection
// seams, the soft-selection controls and the normals display ("N") are filled here; the memories go
// back to the form when the binding ends, so the form writes them at its close.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/editing/selection/SelectionEditor.h"

namespace tl::scene {
class TGLDummyCube;
}

namespace tl::app {

class TMainForm;

/// The selection panel's buttons, by their resting caption.
inline constexpr std::string_view cSelectionButtons[] = {
    "Simple", "Circular", "Linear", "Element", "Neighbors", "Planar", "1/2", "Free edges", "INV",
    "M+",     "M-",       "MC",     "MR",      "M1+",       "M1C",    "M1R", "M<->M1"};

/// The caption a button shows with Ctrl held or not: "Element" reads "Selection", "Free edges"
/// "Sel edges", and the recall buttons "Fic" while Ctrl is held.
[[nodiscard]] std::string_view SelectionButtonCaption(std::string_view button, bool ctrl);

class TSelectionBinding final : public editing::TSelectionServices
{
public:
    explicit TSelectionBinding(TMainForm& form);
    ~TSelectionBinding() override;
    TSelectionBinding(const TSelectionBinding&) = delete;
    TSelectionBinding& operator=(const TSelectionBinding&) = delete;

    [[nodiscard]] editing::TSelectionEditor& Editor() { return FEditor; }
    /// The selection points were filled again (a selection panel opened): the model takes the
    /// active item, every point normal.
    void PointsFilled();
    /// The model takes the form's active item when that changed since (the model never works on an
    /// item the form has let go of); every selection operation starts with it.
    void FollowActiveItem();
    /// A click on a selection button (its resting caption), Ctrl held or not: the button acts by the
    /// caption it shows (SelectionButtonCaption); "Linear" with Ctrl writes the outside script's file.
    void Click(std::string_view button, bool ctrl);
    /// "N" down: one line per selected vertex along its normal; up: none.
    void ShowSelectedNormals(bool down);
    /// "N" goes up (the button follows) and its lines go; nothing when it is up.
    void RaiseNormals();
    [[nodiscard]] bool NormalsShown() const { return FNormalsDown; }
    /// A material group's vertices become the selection.
    void SelectByMaterial(const std::string& name);
    /// The normals display (a dummy cube whose children are the lines).
    [[nodiscard]] scene::TGLDummyCube& NormalsDisplay() { return *FNormals; }
    /// The memory count label changed.
    std::function<void(std::int32_t)> FOnMemoryCount;
    /// "N" was set up by a tool or a recall: the button follows.
    std::function<void(bool)> FOnNormalsShown;

    // ---- The window as the editor sees it ------------------------------------------------------
    void ShowStatus(const std::string& text) override;
    [[nodiscard]] bool PumpMessages() override;
    void ShowMessage(const std::string& text) override;
    void Repaint() override;
    void FlashDelay() override;
    [[nodiscard]] bool EscapePressed() override;
    [[nodiscard]] std::uint64_t MemoryUsage() override;
    void ShowMemoryCount(std::int32_t count) override;

private:
    TMainForm& FForm;
    editing::TSelectionEditor FEditor;
    scene::TGLDummyCube* FNormals = nullptr;
    bool FNormalsDown = false;
};

} // namespace tl::app
