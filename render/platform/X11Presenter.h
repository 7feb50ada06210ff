#pragma once
// Puts a picture read back from GL on an X11 window through MIT-SHM, or through the socket where the
// server has no shared memory for this client. A software rasteriser's own window surface sends every
// frame through the socket and waits for the server at each activation; this presenter lets the
// context draw into a pbuffer instead and never waits for the server while frames go on: it has an
// X connection of its own, learns the window's size from the events on it, and fills two segments
// in turn, each only once the server has said it is done with it.
#include <cstdint>
#include <memory>

namespace tl::render::platform {

class TX11Presenter
{
public:
    /// A presenter for `window` of the X server behind the Display* `x11Display`, or none when the
    /// window's visual is not true colour with 8-bit channels in BGRX byte order (as GL_BGRA reads).
    [[nodiscard]] static std::unique_ptr<TX11Presenter> Create(void* x11Display, unsigned long window);
    ~TX11Presenter();
    TX11Presenter(const TX11Presenter&) = delete;
    TX11Presenter& operator=(const TX11Presenter&) = delete;

    /// The window's size as the events received so far tell it; false once the window is gone.
    [[nodiscard]] bool WindowSize(int& width, int& height);
    /// Room for a width x height picture, rows from the top, 4 bytes a pixel in BGRX order.
    [[nodiscard]] std::uint8_t* Pixels(int width, int height);
    /// Sends the picture last written into Pixels to the window's top-left corner.
    void Put();
    [[nodiscard]] bool SharedMemory() const;

private:
    struct TImpl;
    explicit TX11Presenter(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> FImpl;
};

} // namespace tl::render::platform
