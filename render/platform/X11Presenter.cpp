/*
 * Puts pictures from client memory onto an X11 window over a connection of its own. Create accepts
 * only windows with one particular pixel layout; after that, Pixels hands out the buffer of one of
 * two slots, the caller fills it, and Put sends that same slot. A slot is a shared memory segment
 * where the server accepts it and an ordinary XImage otherwise. Size changes, the window's
 * destruction and finished shared puts arrive as events, which WindowSize reads on each call and
 * Pixels reads when its slot is still pending.
 */
#include "render/platform/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdlib>

namespace tl::render::platform {

namespace {

// An Xlib error handler gets no user pointer, so the result of the attach comes back through this
// flag.
std::atomic<bool> vAttachFailed{false};

int NoteAttachError(Display*, XErrorEvent*)
{
    vAttachFailed.store(true);
    return 0;
}

// A slot without Image is empty; Segment describes live memory only while Shared is true.
struct TSlot
{
    XImage* Image = nullptr;
    XShmSegmentInfo Segment{};
    bool Shared = false;
    bool Pending = false; ///< the server has not yet said it is done with the segment
};

} // namespace

struct TX11Presenter::TImpl
{
    Display* Dpy = nullptr; ///< the presenter's own connection
    Window Win = 0;
    Visual* Vis = nullptr;
    int Depth = 0;
    GC Gc = nullptr;
    int Width = 0, Height = 0;
    // Set once by DestroyNotify and never cleared; from then on Pixels returns null and Put does
    // nothing.
    bool Gone = false;
    bool ShmAvailable = false;
    // Stays -1 without the extension, which no X event type equals.
    int CompletionEvent = -1;
    TSlot Slots[2];
    int Current = 0; ///< the slot Pixels last handed out

    // Slots and the graphics context are released through the connection, so it is closed last.
    // Dpy is null when opening it failed.
    ~TImpl()
    {
        if (!Dpy)
            return;
        for (TSlot& slot : Slots)
            Release(slot);
        if (Gc)
            XFreeGC(Dpy, Gc);
        XCloseDisplay(Dpy);
    }

    void Release(TSlot& slot)
    {
        if (!slot.Image)
            return;
        if (slot.Shared) {
            XShmDetach(Dpy, &slot.Segment);
            XSync(Dpy, False); // the server lets go of the segment before it goes
            // These pixels belong to the segment, not the heap: the image gives up its pointer,
            // and shmdt unmaps them afterwards.
            slot.Image->data = nullptr;
            XDestroyImage(slot.Image);
            shmdt(slot.Segment.shmaddr);
        } else {
            XDestroyImage(slot.Image); // frees the pixels too
        }
        slot = TSlot{};
    }

    void Handle(const XEvent& e)
    {
        if (e.type == ConfigureNotify && e.xconfigure.window == Win) {
            Width = e.xconfigure.width;
            Height = e.xconfigure.height;
        } else if (e.type == DestroyNotify && e.xdestroywindow.window == Win) {
            Gone = true;
        } else if (e.type == CompletionEvent) {
            const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
            // The segment id tells which of the two slots the server has finished reading.
            for (TSlot& slot : Slots)
                if (slot.Shared && slot.Segment.shmseg == done.shmseg)
                    slot.Pending = false;
        }
    }

    void Drain()
    {
        while (XPending(Dpy) > 0) { // reads what has come without waiting
            XEvent e;
            XNextEvent(Dpy, &e);
            Handle(e);
        }
    }

    // Creates the image header, a segment, its mapping here and the server's attachment, in that
    // order. Each failure undoes the earlier steps and leaves slot.Image null, so that Pixels
    // falls back to PlainImage. The segment takes row length times height: 640 by 480 at 4 bytes a
    // pixel gives 2560 * 480 = 1228800 bytes.
    bool Attach(TSlot& slot, int width, int height)
    {
        XImage* image = XShmCreateImage(Dpy, Vis, unsigned(Depth), ZPixmap, nullptr, &slot.Segment,
                                        unsigned(width), unsigned(height));
        if (!image)
            return false;
        slot.Segment.shmid =
            shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
        if (slot.Segment.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        slot.Segment.shmaddr = image->data = static_cast<char*>(shmat(slot.Segment.shmid, nullptr, 0));
        slot.Segment.readOnly = False;
        if (slot.Segment.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(slot.Segment.shmid, IPC_RMID, nullptr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        // A server that cannot see this segment refuses the attach asynchronously: its answer is
        // awaited under a handler of our own.
        XSync(Dpy, False);
        // The sync before this delivers errors of earlier requests to the previous handler; the
        // one after the attach brings in the attach's own error before that handler returns.
        vAttachFailed.store(false);
        XErrorHandler previous = XSetErrorHandler(NoteAttachError);
        XShmAttach(Dpy, &slot.Segment);
        XSync(Dpy, False);
        XSetErrorHandler(previous);
        // Marked for removal now: it goes once both sides have let go, even after a crash.
        shmctl(slot.Segment.shmid, IPC_RMID, nullptr);
        if (vAttachFailed.load()) {
            shmdt(slot.Segment.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            slot = TSlot{};
            return false;
        }
        slot.Image = image;
        slot.Shared = true;
        return true;
    }

    // The pixels come from malloc because XDestroyImage releases them with free. If no image is
    // made, they still belong to this function.
    XImage* PlainImage(int width, int height)
    {
        char* data = static_cast<char*>(std::malloc(std::size_t(width) * std::size_t(height) * 4));
        if (!data)
            return nullptr;
        XImage* image = XCreateImage(Dpy, Vis, unsigned(Depth), ZPixmap, 0, data, unsigned(width), unsigned(height),
                                     32, width * 4);
        if (!image)
            std::free(data);
        return image;
    }
};

TX11Presenter::TX11Presenter(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

// Defined here, where TImpl is complete, as deleting it through the unique_ptr requires.
TX11Presenter::~TX11Presenter() = default;

std::unique_ptr<TX11Presenter> TX11Presenter::Create(void* x11Display, unsigned long window)
{
    auto* shared = static_cast<Display*>(x11Display);
    if (!shared || !window)
        return nullptr;
    auto impl = std::make_unique<TImpl>();
    // Window ids hold for the whole server, so the window can be used from this second connection,
    // whose events and syncs stay apart from the caller's. Every later early return closes it
    // through ~TImpl.
    impl->Dpy = XOpenDisplay(DisplayString(shared));
    if (!impl->Dpy)
        return nullptr;
    Display* dpy = impl->Dpy;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window, &attributes) || !attributes.visual)
        return nullptr;
    const Visual* v = attributes.visual;
    // Pixels must be 0xRRGGBB with the low byte first: 0x112233 lies in memory as 33 22 11 and a
    // fourth byte.
    if (v->c_class != TrueColor || v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff ||
        (attributes.depth != 24 && attributes.depth != 32) || ImageByteOrder(dpy) != LSBFirst)
        return nullptr;
    impl->Win = window;
    impl->Vis = attributes.visual;
    impl->Depth = attributes.depth;
    impl->Width = attributes.width;
    impl->Height = attributes.height;
    // Every row of the picture must be exactly 4 bytes a pixel, as GL writes it.
    XImage* probe = impl->PlainImage(2, 1);
    const bool fits = probe && probe->bits_per_pixel == 32 && probe->bytes_per_line == 8;
    if (probe)
        XDestroyImage(probe);
    if (!fits)
        return nullptr;
    impl->Gc = XCreateGC(dpy, window, 0, nullptr);
    if (!impl->Gc)
        return nullptr;
    // This one mask brings both the ConfigureNotify and the DestroyNotify that Handle looks for.
    XSelectInput(dpy, window, StructureNotifyMask);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    impl->ShmAvailable = XShmQueryVersion(dpy, &major, &minor, &pixmaps) == True;
    // The server assigns extension event numbers at run time, so the completion type is the base
    // plus its offset.
    if (impl->ShmAvailable)
        impl->CompletionEvent = XShmGetEventBase(dpy) + ShmCompletion;
    // A resize made before the selection took effect is read here rather than missed.
    XGetWindowAttributes(dpy, window, &attributes);
    impl->Width = attributes.width;
    impl->Height = attributes.height;
    return std::unique_ptr<TX11Presenter>(new TX11Presenter(std::move(impl)));
}

// Returns false once the window is destroyed; width and height then hold the last size known.
bool TX11Presenter::WindowSize(int& width, int& height)
{
    FImpl->Drain();
    width = FImpl->Width;
    height = FImpl->Height;
    return !FImpl->Gone;
}

std::uint8_t* TX11Presenter::Pixels(int width, int height)
{
    TImpl& d = *FImpl;
    if (width <= 0 || height <= 0 || d.Gone)
        return nullptr;
    // The slots alternate, so the caller can fill one while the server still reads the other.
    // Current starts at 0: the first call gives slot 1, the next slot 0.
    d.Current = 1 - d.Current;
    TSlot& slot = d.Slots[d.Current];
    // Each slot is resized only at its own turn, so after a resize the other keeps its old size
    // until the next call.
    if (slot.Image && (slot.Image->width != width || slot.Image->height != height))
        d.Release(slot);
    if (!slot.Image) {
        if (d.ShmAvailable)
            d.ShmAvailable = d.Attach(slot, width, height); // a refused attach is not tried again
        if (!slot.Image)
            slot.Image = d.PlainImage(width, height);
        if (!slot.Image)
            return nullptr;
    }
    if (slot.Pending) {
        d.Drain();
        if (slot.Pending) {
            // Every earlier request is done once the server answers; a put it refused sends nothing.
            XSync(d.Dpy, False);
            d.Drain();
            slot.Pending = false;
        }
    }
    return reinterpret_cast<std::uint8_t*>(slot.Image->data);
}

void TX11Presenter::Put()
{
    TImpl& d = *FImpl;
    TSlot& slot = d.Slots[d.Current];
    if (!slot.Image || d.Gone)
        return;
    const unsigned w = unsigned(slot.Image->width), h = unsigned(slot.Image->height);
    if (slot.Shared) {
        // The final True asks for the completion event that clears Pending; until then the server
        // may still be reading these pixels.
        XShmPutImage(d.Dpy, d.Win, d.Gc, slot.Image, 0, 0, 0, 0, w, h, True);
        slot.Pending = true;
    } else {
        XPutImage(d.Dpy, d.Win, d.Gc, slot.Image, 0, 0, 0, 0, w, h); // Xlib copies the pixels out
    }
    // Sends the buffered request now, without waiting for an answer.
    XFlush(d.Dpy);
}

// Before the first Pixels call this only says that the server has the extension; a failed attach
// turns it false for good.
bool TX11Presenter::SharedMemory() const
{
    return FImpl->ShmAvailable;
}

} // namespace tl::render::platform
