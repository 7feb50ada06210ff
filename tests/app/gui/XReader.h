#pragma once
// The tests' own X client: reads the server's windows as any other client does, from outside the
// program that made them, and clicks as a user's mouse does. Xlib stays in its own unit: its macros clash
// with the project's names.
#include <QImage>
#include <QRect>

#include <string>
#include <vector>

namespace tl::app::testing {

class TXReader
{
public:
    TXReader();
    ~TXReader();
    TXReader(const TXReader&) = delete;
    TXReader& operator=(const TXReader&) = delete;
    [[nodiscard]] bool Open() const { return FDisplay != nullptr; }
    /// The window's picture as the server holds it; null when the window is gone or not viewable.
    [[nodiscard]] QImage Grab(unsigned long window) const;
    /// The screen's picture in the rectangle (root coordinates, cut to the screen), as the user sees
    /// it: whatever window is on top there. Read from the root window in one piece; a reader that
    /// puts the picture together window by window (xwd does, once windows have colormaps of their
    /// own, as every Qt window has) may take a box's area from a window under it, which the server
    /// reads back black.
    [[nodiscard]] QImage GrabScreen(QRect area) const;
    struct TTopLevel
    {
        unsigned long Window = 0;
        std::string Title;
    };
    /// The process's viewable top-level windows (its main window, its boxes) with their titles; under
    /// a window manager, the clients inside its frames.
    [[nodiscard]] std::vector<TTopLevel> TopLevels(long long pid) const;
    /// A click of the left button at the screen point, as the user's mouse gives it (through the
    /// server's test extension), with the Alt key held when asked; false when the server has no
    /// such extension.
    [[nodiscard]] bool Click(int x, int y, bool alt = false) const;
    /// What the window manager does when the user clicks the close button of the window's frame:
    /// asks the client to close it (WM_DELETE_WINDOW). False when the window does not take that request.
    [[nodiscard]] bool AskToClose(unsigned long window) const;
    /// The name the running window manager gives itself (_NET_SUPPORTING_WM_CHECK); empty when none runs.
    [[nodiscard]] std::string WindowManagerName() const;
    struct TFrameExtents
    {
        int Left = 0, Right = 0, Top = 0, Bottom = 0;
        bool Known = false; ///< the window manager has set them
    };
    /// The window's own rectangle (without a frame) in the root window's coordinates; empty when gone.
    [[nodiscard]] QRect Geometry(unsigned long window) const;
    /// The frame the window manager put round the window (_NET_FRAME_EXTENTS).
    [[nodiscard]] TFrameExtents FrameExtents(unsigned long window) const;
    /// Says a new frame of the window, as a window manager does when it changes the window's
    /// decorations (the property alone: the frame drawn stays as it is).
    void SetFrameExtents(unsigned long window, const TFrameExtents& extents) const;

    /// Asks to move the window's own rectangle to the point (root coordinates), as any client may: a
    /// window manager takes the request and places the window as it moves it itself.
    void Move(unsigned long window, QPoint where) const;

    /// Maps a plain window of the tests' own client at the place given, as another program opens
    /// one: the window manager gives it the focus. Gone with the reader, or by DestroyWindow.
    [[nodiscard]] unsigned long OpenWindow(const std::string& title, QRect where);
    void DestroyWindow(unsigned long window);
    /// Changes a property of the root window of the tests' own: every client that listens on the
    /// root (the window manager) gets an event.
    void TouchRoot() const;

private:
    void* FDisplay; ///< the Display
};

} // namespace tl::app::testing
