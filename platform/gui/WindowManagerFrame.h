#pragma once
// What the X window manager says of a top-level window: when it changes the window's place, frame or
// state, whether it still holds the window maximised, and the place and frame as they are now. Qt
// takes the new frame's extents in but tells the widget nothing, its own window state follows the
// program's requests, not the window manager, and its copies of all of them follow its events late.
// On any other platform (Qt's offscreen one) there is no such window manager: nothing changes and
// nothing is held.
#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <optional>

namespace tl::platform {

/// True for the native event by which the window manager said this window's place or size (a
/// ConfigureNotify, real or synthetic) or changed the extents of its frame or its state (maximised,
/// full screen).
[[nodiscard]] bool IsFrameOrStateChange(const QByteArray& eventType, const void* message, WId window);

/// True while the window manager holds the window maximised in either direction or full screen.
[[nodiscard]] bool HeldMaximised(WId window);

/// The window's place and size on the screen (without the frame) and the extents of the frame the
/// window manager says it put round it, as the X server holds them now: Qt's own copies of both are
/// taken from events it handles later and may be older. None without an X server; no frame before
/// the window manager has said one.
struct TServerPlace
{
    QRect Client;
    QMargins Frame;
};
[[nodiscard]] std::optional<TServerPlace> ServerPlace(WId window);

/// Asks the window manager for the window's place and size (the client's, without the frame), even
/// when Qt holds them for given already and would ask nothing.
void AskPlace(WId window, const QRect& client);

} // namespace tl::platform
