#pragma once
// What the X window manager says of a top-level window: when it changes the window's frame or state,
// and whether it still holds the window maximised. Qt takes the new frame's extents in but tells the
// widget nothing, and its own window state follows the program's requests, not the window manager.
// On any other platform (Qt's offscreen one) there is no such window manager: nothing changes and
// nothing is held.
#include <QByteArray>
#include <QWidget>

namespace tl::platform {

/// True for the native event by which the window manager changed the extents of this window's frame
/// or its state (maximised, full screen).
[[nodiscard]] bool IsFrameOrStateChange(const QByteArray& eventType, const void* message, WId window);

/// True while the window manager holds the window maximised in either direction or full screen.
[[nodiscard]] bool HeldMaximised(WId window);

} // namespace tl::platform
