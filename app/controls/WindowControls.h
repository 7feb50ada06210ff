#pragma once
// The rows of the window's parameter controls: one row per control, holding its caption, kind, start
// value, range and hint. The panels, the settings file and the resets read these rows, so a range or
// a start value is written only here.
#include <span>
#include <string>

#include "app/controls/ControlModel.h"

namespace tl::app {

/// Every row, in panel order.
[[nodiscard]] std::span<const TControlRow> WindowControlRows();
/// A model holding one control per row.
void AddWindowControls(TControlModel& model);
/// The hint shown on a control: its purpose, and for a bounded spin edit its range.
[[nodiscard]] std::string HintText(const TControl& control);

} // namespace tl::app
