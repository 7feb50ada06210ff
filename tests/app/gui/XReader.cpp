#include "tests/app/gui/XReader.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tl::app::testing {
namespace {

Display* D(void* display)
{
    return static_cast<Display*>(display);
}

/// Other clients' windows come and go while they are read: a window gone is read as nothing, not as
/// the end of the process (Xlib's default handler exits).
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

TXReader::TXReader() : FDisplay(XOpenDisplay(nullptr))
{
    XSetErrorHandler(IgnoreError);
}

TXReader::~TXReader()
{
    if (FDisplay != nullptr)
        XCloseDisplay(D(FDisplay));
}

QImage TXReader::Grab(unsigned long window) const
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(D(FDisplay), window, &attributes) || attributes.map_state != IsViewable)
        return {};
    XImage* image = XGetImage(D(FDisplay), window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.setPixel(x, y, qRgb(int((pixel & image->red_mask) >> 16), int((pixel & image->green_mask) >> 8),
                                        int(pixel & image->blue_mask)));
        }
    XDestroyImage(image);
    return picture;
}

std::vector<TXReader::TTopLevel> TXReader::TopLevels(long long pid) const
{
    std::vector<TTopLevel> titles;
    Display* display = D(FDisplay);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return titles;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return titles;
    for (unsigned i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr && items == 1 && (long long)(*reinterpret_cast<unsigned long*>(data)) == pid) {
            XWindowAttributes attributes{};
            XTextProperty name{};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                XGetWMName(display, children[i], &name) && name.value != nullptr) {
                titles.push_back({children[i], std::string(reinterpret_cast<const char*>(name.value), name.nitems)});
                XFree(name.value);
            }
        }
        if (data != nullptr)
            XFree(data);
    }
    if (children != nullptr)
        XFree(children);
    return titles;
}

bool TXReader::Click(int x, int y, bool alt) const
{
    Display* display = D(FDisplay);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    const KeyCode altKey = XKeysymToKeycode(display, XK_Alt_L);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    if (alt)
        XTestFakeKeyEvent(display, altKey, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    if (alt)
        XTestFakeKeyEvent(display, altKey, False, CurrentTime);
    XFlush(display);
    return true;
}

} // namespace tl::app::testing
