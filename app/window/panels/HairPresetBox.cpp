/*
 * Makes the hair presets box editable and hands each name entered there to the hair preset's save
 * command.
 */
#include "app/window/panels/HairPresetBox.h"

#include "app/window/commands/VertexCommands.h"
#include "app/window/panels/WindPresetBox.h"

namespace tl::app {

void BindHairPresetBox(TMainForm& form, QWidget& panel)
{
    BindEditablePresetBox(panel, cHairPresetsBox,
                          [&form](const std::string& name) { SaveHairPresetFromBox(form, name); });
}

} // namespace tl::app
