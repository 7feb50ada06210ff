#pragma once
// The "Dynamic Morphs" page: its opening from the Utilities panel, its "Exit", and "Generate the
// wire": a morph wire on the active collision item's one selected vertex, with the page's vertices,
// names, ranges and softness.
#include <filesystem>
#include <string>
#include <vector>

namespace tl::app {

class TMainForm;

/// The names the page's presets list shows: the "*.dmo" files of the folder without their extension,
/// sorted; none for a folder that cannot be read.
[[nodiscard]] std::vector<std::string> DynamicMorphPresetNames(const std::filesystem::path& folder);
/// "Dynamic Morphs" of the Utilities panel: the page alone beside the viewer and the open
/// "Vertices selection" (the window refills the page's presets list).
void OpenDynamicMorphs(TMainForm& form);
/// The page's "Exit": the panels back, collapsed, "Simulate" opened and "Double sticks" off.
void CloseDynamicMorphs(TMainForm& form);

/// The first reason the page's values cannot make a wire (the active item, the selection, the four
/// names), or empty when they can.
[[nodiscard]] std::string MorphWireRefusal(TMainForm& form);
/// Makes the wire; false, with the reason shown, when the page's values or the engine refuse it. A
/// made wire also sets the run for it: one thread on the processor, 4 sub-samples, 2 iterations and
/// no fast animation.
bool GenerateMorphWire(TMainForm& form);

} // namespace tl::app
