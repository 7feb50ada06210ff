#include "app/editing/selection/CommandFrame.h"

#include <array>

#include "app/controls/ControlModel.h"
#include "foundation/Assert.h"

namespace tl::app::editing {

void TBusyState::Begin()
{
    if (FOwner.Begin && FOwner.End) {
        FOwner.Begin();
        return;
    }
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
}

std::span<const std::string_view> NamedEditButtons()
{
    return cNamedEditButtons;
}

void SetEditButtonsEnabled(TControlModel& controls, std::span<const std::string_view> panelButtons,
                           bool enabled)
{
    for (std::string_view id : cNamedEditButtons)
        if (TControl* c = controls.Find(id))
            c->SetEnabled(enabled);
    for (std::string_view id : panelButtons)
        if (TControl* c = controls.Find(id))
            c->SetEnabled(enabled);
}

} // namespace tl::app::editing
