#pragma once
// The window's side of the per-vertex commands: their buttons on the "Forces and Springs" panel,
// the "Vertices interactions" page and the "Hair attachment" panel, and the handlers that read the
// control rows and the selection points, call the commands and show what they answer.
namespace tl::app {

class TControlModel;
class TMainForm;

/// Adds the command buttons (and the page's own "Soft") that the model does not hold yet.
void AddVertexCommandControls(TControlModel& model);
/// Hooks the buttons to the commands.
void WireVertexCommands(TMainForm& form);

} // namespace tl::app
