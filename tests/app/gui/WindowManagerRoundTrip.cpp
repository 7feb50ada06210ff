/*
 * Sends a frame-extents request for a private, never-mapped window over the connection Qt itself
 * uses, then runs the event loop until the reply shows up as a property change. Sharing that
 * connection is what gives the order: the request queues behind the program's earlier ones, and
 * the answer arrives behind the earlier events. The probe window and its event filter are made on
 * the first successful connection lookup and reused by later trips.
 */
#include "tests/app/gui/WindowManagerRoundTrip.h"

#include "tests/app/WindowTestSupport.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tl::app::testing {
namespace {

// Null without an application object or when Qt does not run on X11; Run then returns false and
// looks again at its next call.
xcb_connection_t* ProgramConnection()
{
    const auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The 0 passed for only_if_exists makes the server create a name it does not know yet, so
// XCB_ATOM_NONE comes back only when the request fails. The reply is allocated by xcb and must be
// freed here.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

/// The unmapped window of the tests' own whose extents are asked, and the filter that sees the
/// answer's event as Qt hands the program its events, in order.
struct TWindowManagerRoundTrip::TProbe : QAbstractNativeEventFilter
{
    explicit TProbe(xcb_connection_t* connection) : Connection(connection)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data;
        Root = screen->root;
        Request = Atom(Connection, "_NET_REQUEST_FRAME_EXTENTS");
        Extents = Atom(Connection, "_NET_FRAME_EXTENTS");
        Window = xcb_generate_id(Connection);
        // Without this mask the server would not report property changes on the window, and Run
        // would wait until its time limit.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(Connection, XCB_COPY_FROM_PARENT, Window, Root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_flush(Connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TProbe() override
    {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_destroy_window(Connection, Window);
        xcb_flush(Connection);
    }
    TProbe(const TProbe&) = delete;
    TProbe& operator=(const TProbe&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || message == nullptr)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client, so it is masked off before the type is
        // compared.
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        // Run's own deletion of the property also raises a notify, with the state
        // XCB_PROPERTY_DELETE; testing for a new value keeps it from counting as the answer.
        if (property->window == Window && property->atom == Extents &&
            property->state == XCB_PROPERTY_NEW_VALUE)
            Answered = true;
        return false;
    }

    xcb_connection_t* Connection;
    xcb_window_t Root = 0, Window = 0;
    xcb_atom_t Request = 0, Extents = 0;
    bool Answered = false;
};

// Defined here, where TProbe is complete, as the unique_ptr needs to delete it.
TWindowManagerRoundTrip::TWindowManagerRoundTrip() = default;
TWindowManagerRoundTrip::~TWindowManagerRoundTrip() = default;

bool TWindowManagerRoundTrip::Run()
{
    // Made at the first trip, on the connection the program's application has by then.
    if (!FProbe) {
        xcb_connection_t* connection = ProgramConnection();
        if (connection == nullptr)
            return false;
        FProbe = std::make_unique<TProbe>(connection);
    }
    TProbe& probe = *FProbe;
    // The last answer goes first, so that only this request's answer counts.
    probe.Answered = false;
    xcb_delete_property(probe.Connection, probe.Window, probe.Extents);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = probe.Window;
    request.type = probe.Request;
    // The message goes to the root with the substructure masks, which is how a window manager
    // receives client requests.
    xcb_send_event(probe.Connection, 0, probe.Root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(probe.Connection);
    if (!SpinUntil([&] { return probe.Answered; }))
        return false;
    // What the program queued in answer to the events before the answer's (its fits) runs now.
    QApplication::processEvents();
    return true;
}

} // namespace tl::app::testing
