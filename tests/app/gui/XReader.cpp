/*
 * Reads windows and sends input over one X connection, which the constructor opens, the methods
 * share and the destructor closes. Protocol errors go to a handler that ignores them, so a call
 * that waits for a reply shows a vanished window by its return value, and the readers turn that
 * into an empty result. Property lists pass through WindowList and Cardinals, and both grabs end
 * in ReadPixels. Requests without a reply wait in Xlib's buffer until a flush or sync sends them.
 * Open() must be true before the other methods are used.
 */
#include "tests/app/gui/XReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

namespace tl::app::testing {
namespace {

// The header holds the connection as void* so that it needs no Xlib include; the cast back happens
// here.
Display* D(void* display)
{
    return static_cast<Display*>(display);
}

/// Other clients' windows come and go while they are read: a window gone is read as nothing, not as
/// the end of the process (Xlib's default handler exits).
int IgnoreError(Display*, XErrorEvent*)
{
    // Xlib ignores this value. The handler covers protocol errors only; a lost connection goes to
    // Xlib's separate I/O error handler.
    return 0;
}

/// A property of 32-bit items (CARDINAL, WINDOW) as a list; empty when the window lacks it.
std::vector<unsigned long> Cardinals(Display* display, Window window, Atom property, Atom wantedType)
{
    std::vector<unsigned long> values;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 1024 items are read. A property of another type
    // also returns Success, but with zero items, and so gives an empty list.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, wantedType, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* item = reinterpret_cast<const unsigned long*>(data); // Xlib hands 32-bit items as longs
        values.assign(item, item + items);
    }
    // Xlib allocates the buffer even for an empty property, so it is freed whether or not its
    // content was used.
    if (data != nullptr)
        XFree(data);
    return values;
}

std::vector<unsigned long> WindowList(Display* display, Window window, const char* property)
{
    // True means the atom is looked up and not created: None says that no client has named this
    // property yet, so no window can carry it.
    const Atom atom = XInternAtom(display, property, True);
    return atom == None ? std::vector<unsigned long>() : Cardinals(display, window, atom, XA_WINDOW);
}

} // namespace

TXReader::TXReader() : FDisplay(XOpenDisplay(nullptr))
{
    // The handler is set for the whole process, not for this connection alone, and stays after the
    // reader is gone.
    XSetErrorHandler(IgnoreError);
}

TXReader::~TXReader()
{
    if (FDisplay != nullptr)
        XCloseDisplay(D(FDisplay));
}

namespace {

/// The drawable's pixels in the rectangle (its own coordinates); null when the server refuses.
QImage ReadPixels(Display* display, Drawable drawable, QRect area)
{
    XImage* image = XGetImage(display, drawable, area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    QImage picture(area.width(), area.height(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            // The shifts fit masks of 0xff0000, 0xff00 and 0xff: pixel 0x336699 gives red 0x33,
            // green 0x66 and blue 0x99.
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.setPixel(x, y,
                             qRgb(int((pixel & image->red_mask) >> 16), int((pixel & image->green_mask) >> 8),
                                  int(pixel & image->blue_mask)));
        }
    // Frees the pixel data together with the XImage; the picture holds its own copy.
    XDestroyImage(image);
    return picture;
}

} // namespace

QImage TXReader::Grab(unsigned long window) const
{
    XWindowAttributes attributes{};
    // XGetImage fails on a window that is not viewable, so that case is sorted out first. The
    // window may still vanish before the read, which then gives a null picture too.
    if (!XGetWindowAttributes(D(FDisplay), window, &attributes) || attributes.map_state != IsViewable)
        return {};
    return ReadPixels(D(FDisplay), window, QRect(0, 0, attributes.width, attributes.height));
}

QImage TXReader::GrabScreen(QRect area) const
{
    Display* display = D(FDisplay);
    const int screen = DefaultScreen(display);
    // The server refuses a rectangle that reaches past the root window, so it is cut first. An
    // area at (-10, 0) of 100x50 becomes (0, 0) of 90x50, and the picture's first pixel is then
    // screen point (0, 0), not the corner asked for.
    const QRect shown =
        area.intersected(QRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
    if (shown.isEmpty())
        return {};
    return ReadPixels(display, DefaultRootWindow(display), shown);
}

std::vector<TXReader::TTopLevel> TXReader::TopLevels(long long pid) const
{
    std::vector<TTopLevel> titles;
    Display* display = D(FDisplay);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return titles;
    // Without a window manager the program's windows are the root's children; a window manager
    // puts them inside frames of its own and lists them as its clients.
    std::vector<Window> candidates;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        candidates.assign(children, children + count);
        if (children != nullptr)
            XFree(children);
    }
    // A client without a frame is both a child of the root and in the list; the search keeps it
    // from being reported twice. Children A, B and clients B, C give A, B, C.
    for (unsigned long client : WindowList(display, DefaultRootWindow(display), "_NET_CLIENT_LIST"))
        if (std::find(candidates.begin(), candidates.end(), Window(client)) == candidates.end())
            candidates.push_back(Window(client));
    for (Window candidate : candidates) {
        const std::vector<unsigned long> owner = Cardinals(display, candidate, pidAtom, XA_CARDINAL);
        // A window without the property gives an empty list and is skipped, as is one that
        // vanished since the tree was read.
        if (owner.size() != 1 || (long long)owner.front() != pid)
            continue;
        XWindowAttributes attributes{};
        XTextProperty name{};
        // A window without a WM_NAME is left out, so a viewable window is reported only once it
        // has a title.
        if (XGetWindowAttributes(display, candidate, &attributes) && attributes.map_state == IsViewable &&
            XGetWMName(display, candidate, &name) && name.value != nullptr) {
            titles.push_back(
                {candidate, std::string(reinterpret_cast<const char*>(name.value), name.nitems)});
            XFree(name.value);
        }
    }
    return titles;
}

bool TXReader::Click(int x, int y, bool alt) const
{
    Display* display = D(FDisplay);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    const KeyCode altKey = XKeysymToKeycode(display, XK_Alt_L);
    // Screen -1 means the one the pointer is on. The pointer moves first because the button events
    // carry no position, and Alt goes down before the button and up after it, so that the click
    // falls within the held key.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    if (alt)
        XTestFakeKeyEvent(display, altKey, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    if (alt)
        XTestFakeKeyEvent(display, altKey, False, CurrentTime);
    // Sends the events without waiting: true means they were handed over, not that a program has
    // handled the click.
    XFlush(display);
    return true;
}

bool TXReader::AskToClose(unsigned long window) const
{
    Display* display = D(FDisplay);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* taken = nullptr;
    int count = 0;
    bool takes = false;
    if (XGetWMProtocols(display, window, &taken, &count) != 0) {
        // The window's own protocol list decides; a client that does not name WM_DELETE_WINDOW
        // there gets no message.
        takes = std::find(taken, taken + count, deleteWindow) != taken + count;
        XFree(taken);
    }
    if (!takes)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. The result true says the request was sent; the client may still keep the window
    // open.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return true;
}

std::string TXReader::WindowManagerName() const
{
    Display* display = D(FDisplay);
    // The root's property names a window of the window manager, and that window carries the name;
    // the root itself does not.
    const std::vector<unsigned long> check =
        WindowList(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    if (check.size() != 1)
        return {};
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // With format 8 the item count is the name's length in bytes, while the limit of 256 is in
    // 32-bit units, which makes 1024 bytes.
    if (XGetWindowProperty(display, Window(check.front()), nameAtom, 0, 256, False, utf8, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr && format == 8)
        name.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr)
        XFree(data);
    return name;
}

QRect TXReader::Geometry(unsigned long window) const
{
    Display* display = D(FDisplay);
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame, so the window's origin (0, 0) is translated to the root instead.
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

unsigned long TXReader::OpenWindow(const std::string& title, QRect where)
{
    Display* display = D(FDisplay);
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), where.x(), where.y(),
                                              unsigned(where.width()), unsigned(where.height()), 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, title.c_str());
    XMapWindow(display, window);
    // Sends the requests without waiting, so the window may not be viewable yet on return.
    XFlush(display);
    return window;
}

void TXReader::DestroyWindow(unsigned long window)
{
    XDestroyWindow(D(FDisplay), window);
    XFlush(D(FDisplay));
}

void TXReader::TouchRoot() const
{
    Display* display = D(FDisplay);
    const unsigned char value = 1;
    // The value stays 1 on later calls; the server reports a property change even when the new
    // value equals the old.
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_TL_TOUCH", False), XA_INTEGER,
                    8, PropModeReplace, &value, 1);
    XFlush(display);
}

TXReader::TFrameExtents TXReader::FrameExtents(unsigned long window) const
{
    Display* display = D(FDisplay);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (extents == None)
        return {};
    const std::vector<unsigned long> sides = Cardinals(display, Window(window), extents, XA_CARDINAL);
    // The four values stand in the order left, right, top, bottom; with another count Known stays
    // false.
    if (sides.size() != 4)
        return {};
    return {int(sides[0]), int(sides[1]), int(sides[2]), int(sides[3]), true};
}

void TXReader::SetFrameExtents(unsigned long window, const TFrameExtents& extents) const
{
    Display* display = D(FDisplay);
    // Xlib takes 32-bit property items as longs, whatever the size of long, so an int array would
    // be misread where long is wider.
    const long sides[4] = {extents.Left, extents.Right, extents.Top, extents.Bottom};
    XChangeProperty(display, Window(window), XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(sides), 4);
    XSync(display, False);
}

void TXReader::Move(unsigned long window, QPoint where) const
{
    Display* display = D(FDisplay);
    XMoveWindow(display, Window(window), where.x(), where.y());
    // Waits until the server has processed the request. A window manager that intercepts it acts
    // in its own time, so the window may still be at its old place.
    XSync(display, False);
}

} // namespace tl::app::testing
