/*
 * Fills the function slots of the run commands and the send commands with lambdas that hold a
 * reference to the other side, so no slot may be called once the object it refers to is gone.
 */
#include "app/window/commands/HostSeams.h"

#include "app/window/commands/RunCommands.h"
#include "app/window/commands/SendCommands.h"

namespace tl::app {

void ConnectHostSeams(TRunCommands& runs, TSendCommands& sends)
{
    runs.FFetchHostFrame = [&sends](const std::string& node, std::int32_t frame,
                                    std::span<foundation::TVector3f> into) {
        return sends.FetchHostFrame(node, frame, into);
    };
    runs.FHideSourceInHost = [&sends] { sends.HideSourceInHost(); };
    runs.FHandOver = [&sends](bool morphs, bool animation) { sends.HandOver(morphs, animation); };

    sends.FSetTimelinePosition = [&runs](std::int32_t frame) { runs.SetTimelinePosition(frame); };
    sends.FSetTimelineEnabled = [&runs](bool on) { runs.Run().SetTimelineEnabled(on); };
    sends.FCloseWindow = [&runs] {
        // Tested at each call: a close asked for while no window is bound does nothing.
        if (runs.FCloseWindow)
            runs.FCloseWindow();
    };
}

} // namespace tl::app
