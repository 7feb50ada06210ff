#pragma once
// The "Dynamic Morphs" page's wire fields as widgets: the left and up vertex edits, the wire
// softness, "Wire visible", the four morph-controller names with their maximum deformations,
// "Generate the wire" and the page's "Exit". They edit the form's page values (TMorphWirePage); numbers are
// read locale-free and a text that does not parse gives the last good value back.
class QBoxLayout;

namespace tl::app {

class TMainForm;

/// Adds the fields and the button to the page's layout; a preset chosen in the page's "Presets" box
/// (the combo box of that name on the layout's widget) shows the values it filled in.
void AddMorphWireFields(TMainForm& form, QBoxLayout& layout);

} // namespace tl::app
