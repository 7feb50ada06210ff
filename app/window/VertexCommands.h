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
