/*
 * Counts nested busy phases and switches the editing buttons off and on again as a set. Busy
 * phases go to the window's own count when one is wired in, and otherwise to a local depth that
 * reports only the change between idle and busy. The button functions work as a pair through the
 * caller's `disabled` list: the first notes what it turned off, the second turns on just those and
 * empties the list.
 */
#include "app/editing/selection/CommandFrame.h"

#include <array>

#include "app/controls/ControlModel.h"
#include "foundation/Assert.h"

namespace tl::app::editing {

// The owner takes over only when both its Begin and End are set. End makes the same test afresh,
// so the owner must not change while a phase is open, or the two counts drift apart.
void TBusyState::Begin()
{
    if (FOwner.Begin && FOwner.End) {
        FOwner.Begin();
        return;
    }
    // Only the step from 0 to 1 is reported: two nested Begins followed by two Ends call the
    // handler once with true and once with false.
    if (FDepth++ == 0 && FOnBusyChanged)
        FOnBusyChanged(true);
}

void TBusyState::End()
{
    if (FOwner.Begin && FOwner.End) {
        FOwner.End();
        return;
    }
    TL_ASSERT(FDepth > 0, "busy state ended more often than begun");
    if (--FDepth == 0 && FOnBusyChanged)
        FOnBusyChanged(false);
}

namespace {
constexpr std::array<std::string_view, 12> cNamedEditButtons{"No collide for current cloth",
                                                             "No self collide for current cloth",
                                                             "Apply fixed vertices",
                                                             "Nail to collision",
                                                             "No collide for current collision",
                                                             "Self collision by extension",
                                                             "Apply collision distance",
                                                             "Apply react to wind",
                                                             "Apply inflate",
                                                             "Apply force Field",
                                                             "Rigidify by extension",
                                                             "Rigidify by neighborhood"};

// The direct buttons of "Simulate", "Collision parameters" and "Dynamic parameters"; "Record current
// animation" sits in the " Use animation" group box.
constexpr std::array<std::string_view, 7> cPanelEditButtons{"Static run",
                                                            "Dynamic run",
                                                            "Send pose to Host",
                                                            "Vertices interactions",
                                                            "Simulation history",
                                                            "Apply collision parameters",
                                                            "Apply dynamic parameters"};
} // namespace

std::span<const std::string_view> NamedEditButtons()
{
    return cNamedEditButtons;
}

std::span<const std::string_view> PanelEditButtons()
{
    return cPanelEditButtons;
}

// Ids are appended to what the list already holds. A second call before EnableEditButtons finds
// the buttons disabled and adds nothing, so no id is listed twice.
void DisableEditButtons(TControlModel& controls, std::vector<std::string>& disabled)
{
    for (const std::span<const std::string_view> ids : {NamedEditButtons(), PanelEditButtons()})
        for (std::string_view id : ids)
            if (TControl* c = controls.Find(id); c != nullptr && c->Enabled()) {
                c->SetEnabled(false);
                disabled.emplace_back(id);
            }
}

// Each control is looked up again by id, so one that has left the model since is skipped.
void EnableEditButtons(TControlModel& controls, std::vector<std::string>& disabled)
{
    for (const std::string& id : disabled)
        if (TControl* c = controls.Find(id))
            c->SetEnabled(true);
    disabled.clear();
}

} // namespace tl::app::editing
