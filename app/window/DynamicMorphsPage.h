#pragma once
// The "Dynamic Morphs" page's "Generate the wire": a morph wire on the active collision item's one
// selected vertex, with the page's vertices, names, ranges and softness.
#include <string>

namespace tl::app {

class TMainForm;

/// The first reason the page's values cannot make a wire (the active item, the selection, the four
/// names), or empty when they can.
[[nodiscard]] std::string MorphWireRefusal(TMainForm& form);
/// Makes the wire; false, with the reason shown, when the page's values or the engine refuse it. A
/// made wire also sets the run for it: one thread on the processor, 4 sub-samples, 2 iterations and
/// no fast animation.
bool GenerateMorphWire(TMainForm& form);

} // namespace tl::app
