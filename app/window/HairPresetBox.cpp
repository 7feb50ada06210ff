/*
 * Hands each name the hair preset box passes back to SaveHairPresetFromBox.
 */
#include "app/window/HairPresetBox.h"

#include "app/window/VertexCommands.h"
#include "app/window/WindPresetBox.h"

namespace tl::app {

void BindHairPresetBox(TMainForm& form, QWidget& panel)
{
    // The callback keeps a reference to the form, which must outlive it.
    BindEditablePresetBox(panel, cHairPresetsBox,
                          [&form](const std::string& name) { SaveHairPresetFromBox(form, name); });
}

} // namespace tl::app
