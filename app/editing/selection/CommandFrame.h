#pragma once
// What every editing command shares: the busy state (a nesting count, so that inner commands of a
// replay never end the outer busy phase, and an RAII guard, so that an error never leaves the panels
// disabled), the seams the selection asks of the window, and the set of editing buttons.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/editing/selection/SelectionPoints.h"

namespace tl::app {
class TControlModel;
}

namespace tl::app::editing {

/// The busy state: the panels are disabled and the cursor waits from the first Begin to the last End.
class TBusyState
{
public:
    using TBusyChangedEvent = std::function<void(bool busy)>;
    /// The window's own busy count: with one given, Begin and End go to it, so commands, host waits
    /// and replays share one count and the panels come back only at the outermost end.
    struct TOwner
    {
        std::function<void()> Begin, End;
        std::function<std::int32_t()> Depth;
    };
    void Begin();
    void End();
    [[nodiscard]] std::int32_t Depth() const { return FOwner.Depth ? FOwner.Depth() : FDepth; }
    [[nodiscard]] bool Busy() const { return Depth() > 0; }
    void SetOnBusyChanged(TBusyChangedEvent handler) { FOnBusyChanged = std::move(handler); }
    void SetOwner(TOwner owner) { FOwner = std::move(owner); }

private:
    std::int32_t FDepth = 0;
    TBusyChangedEvent FOnBusyChanged;
    TOwner FOwner;
};

class TBusyGuard
{
public:
    explicit TBusyGuard(TBusyState& state) : FState(state) { FState.Begin(); }
    ~TBusyGuard() { FState.End(); }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    TBusyState& FState;
};

/// The window as the selection sees it; tests replace it.
class TSelectionServices : public TSelectionProgress
{
public:
    /// A plain message box.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void Repaint() {}
    /// The pause that lets the user see the command flash (200 ms in the window).
    virtual void FlashDelay() {}
    [[nodiscard]] virtual bool EscapePressed() { return false; }
    /// The process's working set in bytes.
    [[nodiscard]] virtual std::uint64_t MemoryUsage() { return 0; }
    /// The memory count label of the selection panel.
    virtual void ShowMemoryCount(std::int32_t count) { (void)count; }
};

inline constexpr std::string_view cNoSelectionRefusal =
    "You must select some cloth vertices before pressing this button!";
inline constexpr std::string_view cNoWeightedSelectionRefusal =
    "Some vertices must be selected before using this function!";
inline constexpr std::string_view cNotClothRefusal = "The active-item must be a cloth-actor.";
inline constexpr std::string_view cNotCollisionRefusal = "The active-item must be a collision-item.";
inline constexpr std::string_view cNotActorRefusal = "The active-item must be a cloth or hair-actor.";

/// The editing buttons: the named ones of "Forces and Springs" (node-weight "Apply", "Animated by
/// Host" and "Add layer" are not among them) and the buttons that sit directly on the panels
/// "Simulate", "Collision parameters" and "Dynamic parameters" (those inside a group box are not).
[[nodiscard]] std::span<const std::string_view> NamedEditButtons();
[[nodiscard]] std::span<const std::string_view> PanelEditButtons();
/// Disables the editing buttons that are enabled and adds their ids to `disabled`: the ones
/// EnableEditButtons gives back, so a button something else holds disabled (a run's) stays so.
/// Ids the model does not hold are passed over.
void DisableEditButtons(TControlModel& controls, std::vector<std::string>& disabled);
/// Enables the buttons `disabled` lists and empties it.
void EnableEditButtons(TControlModel& controls, std::vector<std::string>& disabled);

} // namespace tl::app::editing
