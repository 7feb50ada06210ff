#pragma once
// The runs meet the host here: the run control's frame fetches, source hiding and hand-over go to the
// send commands, and the send commands move the timeline and close the window through the runs.
namespace tl::app {

class TRunCommands;
class TSendCommands;

/// Both live as long as the form; the links look each other up at call time, so a window bound
/// later (the close) is the one used.
void ConnectHostSeams(TRunCommands& runs, TSendCommands& sends);

} // namespace tl::app
