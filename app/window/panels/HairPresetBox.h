#pragma once
// The "Hair attachment" panel's presets box in the window: a choice loads the preset (the control's
// own handler); the box is editable and Enter saves the selection under the typed name.
class QWidget;

namespace tl::app {

class TMainForm;

/// Makes the "Hair presets" box found among the panel's children editable, with Enter saving.
void BindHairPresetBox(TMainForm& form, QWidget& panel);

} // namespace tl::app
