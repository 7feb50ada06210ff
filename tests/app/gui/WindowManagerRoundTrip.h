#pragma once
// A round trip through the window manager on the program's own X connection: the tests judge a window
// manager's work by its progress, never by a moment's look while it still works through the program's
// requests (under load it takes them late, one after another).
#include <memory>

namespace tl::app::testing {

class TWindowManagerRoundTrip
{
public:
    TWindowManagerRoundTrip();
    ~TWindowManagerRoundTrip();
    TWindowManagerRoundTrip(const TWindowManagerRoundTrip&) = delete;
    TWindowManagerRoundTrip& operator=(const TWindowManagerRoundTrip&) = delete;

    /// Returns once the window manager has handled everything the program asked of it before the call
    /// and the program has handled each event the window manager sent it until then (the fits it queues
    /// in answer run too): a request of the frame extents of an unmapped window of the tests' own
    /// (_NET_REQUEST_FRAME_EXTENTS), sent after the program's requests on the program's connection,
    /// which the window manager handles after them and answers by setting the extents, an event that
    /// reaches the program after every earlier one. The request also wakes a window manager that holds
    /// a request unlooked at. False when no answer came within the tests' safety net.
    [[nodiscard]] bool Run();

private:
    struct TProbe;
    std::unique_ptr<TProbe> FProbe;
};

} // namespace tl::app::testing
