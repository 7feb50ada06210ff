/*
 * Asks the X server directly, over Qt's own xcb connection, about a top-level window's place,
 * frame and state, and sends it requests to move or resize. The queries wait for the server's
 * reply and read a failed one as no answer: an empty optional, empty margins or false. The event
 * filter decides from the native event alone which window and property changed, so a caller can
 * then query the new values. Every entry point gives up quietly when there is no X connection.
 */
#include "platform/gui/WindowManagerFrame.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tl::platform {
namespace {

xcb_connection_t* Connection()
{
    // nativeInterface returns null when Qt runs on another platform plug-in than xcb, and qApp is
    // null before the application exists; both end as a null connection.
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// xcb allocates replies with malloc and leaves them to the caller, so they need free, not delete.
template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

// Passing 0 for only-if-exists makes the server create an unknown name, so XCB_ATOM_NONE comes
// back only when the request itself fails.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const TReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

struct TAtoms
{
    xcb_atom_t FrameExtents, State, MaximisedVertically, MaximisedHorizontally, FullScreen;
};

/// The program has one X connection, Qt's, for its whole life.
const TAtoms& Atoms(xcb_connection_t* connection)
{
    // Filled on the first call, at five round trips to the server, and kept from then on; the
    // connection passed to later calls is not looked at.
    static const TAtoms atoms{Atom(connection, "_NET_FRAME_EXTENTS"), Atom(connection, "_NET_WM_STATE"),
                              Atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT"),
                              Atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                              Atom(connection, "_NET_WM_STATE_FULLSCREEN")};
    return atoms;
}

} // namespace

std::optional<TServerPlace> ServerPlace(WId window)
{
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return std::nullopt;
    const auto id = xcb_window_t(window);
    // The x and y in this reply are relative to the parent window, which is the frame once a
    // window manager has reparented the window. Only the size and the root are taken from it.
    const TReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    if (!geometry)
        return std::nullopt;
    // Translating the client's own corner (0, 0) to the root gives its screen position however
    // deeply it is nested in frame windows.
    const TReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0),
                                        nullptr),
        &std::free);
    if (!origin)
        return std::nullopt;
    TServerPlace place{QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height), QMargins()};
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    const TReply<xcb_get_property_reply_t> extents(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, Atoms(connection).FrameExtents, XCB_ATOM_CARDINAL, 0, 4),
            nullptr),
        &std::free);
    // Four 32-bit values make 16 bytes. A property that is absent or has another shape leaves the
    // margins at zero, and the place is still returned.
    if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
        const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
        // QMargins takes left, top, right, bottom, so the middle two are swapped: extents 1, 2,
        // 30, 4 become QMargins(1, 30, 2, 4).
        place.Frame = QMargins(int(sides[0]), int(sides[2]), int(sides[1]), int(sides[3]));
    }
    return place;
}

void AskPlace(WId window, const QRect& client)
{
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return;
    // The values must follow the order of the mask bits: x, y, width, height. A negative position
    // keeps its bit pattern as unsigned, so -5 is sent as 4294967291 and the server reads it as -5
    // again.
    const std::uint32_t values[] = {std::uint32_t(client.x()), std::uint32_t(client.y()),
                                    std::uint32_t(client.width()), std::uint32_t(client.height())};
    xcb_configure_window(connection, xcb_window_t(window),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // xcb only queues the request; without the flush it could stay in the buffer until something
    // else is sent.
    xcb_flush(connection);
}

bool IsFrameOrStateChange(const QByteArray& eventType, const void* message, WId window)
{
    if (eventType != "xcb_generic_event_t" || message == nullptr)
        return false;
    // The top bit of response_type marks an event sent by another client, so it is masked off
    // before comparing: a synthetic ConfigureNotify arrives as 150, and 150 & 0x7F is 22, the
    // plain code.
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The window manager's own word on the place and size (a synthetic one when it moved the frame
    // alone): Qt passes one on as a move or resize only when it differs from what Qt already holds.
    if ((event->response_type & 0x7F) == XCB_CONFIGURE_NOTIFY)
        return static_cast<const xcb_configure_notify_event_t*>(message)->window == window;
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    const TAtoms& atoms = Atoms(connection);
    return property->window == window &&
           (property->atom == atoms.FrameExtents || property->atom == atoms.State);
}

// Reads the state list from the server on each call, so the answer does not depend on which events
// Qt has handled. One maximised direction is enough.
bool HeldMaximised(WId window)
{
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return false;
    const TAtoms& atoms = Atoms(connection);
    // A window manager's state list is a few atoms; 64 is far more than any holds.
    const TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, xcb_window_t(window), atoms.State, XCB_ATOM_ATOM, 0, 64),
            nullptr),
        &std::free);
    // A window without the property gives a reply of format 0, which counts as not maximised.
    if (!reply || reply->format != 32)
        return false;
    const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes hold three atoms.
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i)
        if (states[i] == atoms.MaximisedVertically || states[i] == atoms.MaximisedHorizontally ||
            states[i] == atoms.FullScreen)
            return true;
    return false;
}

} // namespace tl::platform
