#pragma once
// The wind's "[ Presets ]" box in the window: choosing a preset applies it (the control's own
// handler); the box is editable and Enter saves the panel's wind under the typed name. The wind
// panel's groups.
#include <array>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tl::app {

class TMainForm;

/// Makes the presets box of that id found among the panel's children editable, Enter handing its
/// text to `save`; its list stays as it is.
void BindEditablePresetBox(QWidget& panel, const char* id, std::function<void(const std::string&)> save);

/// Makes the "Wind presets" box found among the panel's children editable, with Enter saving.
void BindWindPresetBox(TMainForm& form, QWidget& panel);

/// The number controls the wind panel shows as track bars, with no text field to type into.
inline constexpr std::array<std::string_view, 4> cTrackBarControls = {"Wind turn", "Wind pitch", "Force field X",
                                                                      "Force field Y"};

/// The wind's turn and pitch and the force field's X and Y become track bars. The mouse moving over the
/// force field's group (not over its controls) or over "Center Force Field" makes the indicator's place the
/// base of the X and Y track bars again.
void GroupWindPanel(TMainForm& form, QWidget& panel);

} // namespace tl::app
