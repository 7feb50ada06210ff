#pragma once
// The window's side of the per-vertex commands: their buttons on the "Forces and Springs" panel,
// the "Vertices interactions" page and the "Hair attachment" panel, and the handlers that read the
// control rows and the selection points, call the commands and show what they answer.
#include <string>
#include <string_view>

namespace tl::app {

class TControlModel;
class TMainForm;

/// The "Hair attachment" panel's figure presets box: the hair import fills it, a choice loads one.
inline constexpr const char* cHairPresetsBox = "Hair presets";

/// The command buttons whose caption changes while Ctrl is held over them; a click acts by the
/// caption shown.
struct TCtrlCaptionRow
{
    std::string_view Id;
    std::string_view Caption;     ///< shown at rest
    std::string_view CtrlCaption; ///< shown while Ctrl is held over the button
};
inline constexpr TCtrlCaptionRow cCtrlCaptionRows[] = {
    {"Apply fixed vertices", "Apply fixed vertices", "Remove fixed vertices"},
    {"Apply react to wind", "Apply react to wind", "Remove react to wind"},
    {"Apply inflate", "Apply inflate", "Remove inflate"},
    {"Apply force Field", "Apply force Field", "Remove force Field"},
    {"Self collision by extension", "Self collision by extension", "Self collision by neighborhood"},
};
/// The command button `id` shows its Ctrl caption or its resting one; false for a button whose
/// caption Ctrl leaves alone.
bool ShowVertexCommandCaption(TMainForm& form, std::string_view id, bool ctrl);

/// Adds the command buttons (and the page's own "Soft") that the model does not hold yet.
void AddVertexCommandControls(TControlModel& model);
/// Hooks the buttons to the commands.
void WireVertexCommands(TMainForm& form);
/// A command button clicked from code (the replay, the assistants) as a Ctrl-click or a plain one,
/// whatever the keyboard holds: the records name the variant they were made with.
void ClickVertexCommand(TMainForm& form, std::string_view id, bool ctrl = false);
/// Enter in the hair presets box: the selected points saved as the typed preset (a refused name or
/// a failed write is told). The box's list is not refreshed.
void SaveHairPresetFromBox(TMainForm& form, const std::string& name);
/// Key C: the selected particles of the active actor are fixed no longer (no record, no memory).
void ReleaseSelectedFixedVertices(TMainForm& form);
/// "Select vertices from collision" of the hair assistant: the cloth actor's vertices near the
/// selected ones of the first collision item become the selection.
void SelectVerticesFromCollisionItem(TMainForm& form);

} // namespace tl::app
