#pragma once
// The rendering context on EGL: one display for the whole process (the X11 platform when the program
// runs with a window system, the surfaceless platform otherwise, or always when TL_EGL_PLATFORM is
// "surfaceless"), compatibility-profile contexts on window surfaces, pbuffers or no surface at all,
// each sharing names with the service context from its creation on. The config choice walks a chain
// of relaxed requests, written as a pure function over a chooser so that it can be tested alone.
#include "render/GLContext.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tl::render::platform {

/// Which EGL platform the process display uses.
enum class TEglPlatform : std::uint8_t
{
    epSurfaceless,
    epX11
};

/// Gives the process display an X11 connection (a Display*) before its first use; without one, or
/// with TL_EGL_PLATFORM=surfaceless in the environment, the display is surfaceless.
void SetEglNativeDisplay(void* x11Display);
[[nodiscard]] TEglPlatform EglDisplayPlatform();
/// The EGLDisplay of the process (initialised on first use); throws EGLContext when there is none.
[[nodiscard]] void* EglDisplay();
[[nodiscard]] std::string EglDisplayExtensions();
/// Installs eglGetProcAddress as the process's GL lookup and registers TGLEglContext as the context
/// class of the manager.
void RegisterEglContextClass();

/// Start-up of the rendering core, after the GUI toolkit's own and before the first window: installs
/// the EGL context class, makes the calling thread the GUI thread and starts the service context.
void StartRenderingCore();
/// Shut-down: ends the service thread, which destroys the service context, then releases the display.
void StopRenderingCore();
/// Terminates the process display and releases the calling thread's EGL state, so that the driver
/// joins its own threads. Contexts still alive lose their EGL side; the next use opens the display anew.
void ReleaseEglDisplay();

/// One request of the config chain.
struct TEglConfigRequest
{
    int ColorBits = 32;
    int AlphaBits = 0;
    int DepthBits = 0;
    int StencilBits = 0;
    TGLAntiAliasing AntiAliasing = TGLAntiAliasing::aaDefault;
    bool SampleAttributes = false; ///< sample-buffer and sample counts are part of the request
    int SampleBuffers = 0;
    int Samples = 0;
    bool AccelerationAttribute = true; ///< the acceleration is part of the request
    TGLContextAcceleration Acceleration = TGLContextAcceleration::chaUnknown;
    bool WindowSurface = false; ///< a window surface, else a pbuffer
    bool DoubleBuffered = false;
    bool operator==(const TEglConfigRequest&) const = default;
};

/// A config the chooser found: its handle and whether it is multisampled.
struct TEglConfigCandidate
{
    void* Config = nullptr;
    int SampleBuffers = 0;
};

using TEglConfigChooser = std::function<std::vector<TEglConfigCandidate>(const TEglConfigRequest&)>;

struct TEglConfigChoice
{
    bool Found = false;
    void* Config = nullptr;
    TEglConfigRequest Obtained;                                   ///< the request that found it
    TGLAntiAliasing AntiAliasing = TGLAntiAliasing::aaDefault; ///< the mode reached
};

/// Samples per anti-aliasing mode (aaDefault and aaNone 1).
[[nodiscard]] int AntiAliasingSamples(TGLAntiAliasing mode);
/// The first request as the context asks for it.
[[nodiscard]] TEglConfigRequest InitialConfigRequest(int colorBits, int alphaBits, int depthBits, int stencilBits,
                                                     TGLAntiAliasing antiAliasing,
                                                     TGLContextAcceleration acceleration, bool windowSurface,
                                                     bool doubleBuffered);
/// Asks the chooser until it finds a config: the request as given; lower depth (32 to 24 to 16); 16-bit
/// colour; fewer samples, mode by mode down to none; lower depth and colour again; at last any
/// acceleration. Without anti-aliasing asked for, a multisampled config is taken only when no other is
/// offered.
[[nodiscard]] TEglConfigChoice ChooseConfig(const TEglConfigRequest& first, const TEglConfigChooser& chooser);

/// Vertical synchronisation of the viewer.
enum class TVSyncMode : std::uint8_t
{
    vsmSync,
    vsmNoSync
};
/// Sets the swap interval of the calling thread's current context when it differs from the last one set.
void ApplySwapInterval(TVSyncMode mode);

/// The version a forward context asks for: the highest of 4.2, 4.1, 4.0, 3.3, 3.2, 3.1 and 3.0 whose
/// flag the table has; none below 3.0.
[[nodiscard]] std::optional<TGLVersion> ForwardContextVersion(const TGLExtensionsAndEntryPoints& table);

/// Whether a GL_RENDERER text names a software rasteriser (llvmpipe, softpipe, swrast).
[[nodiscard]] bool RendererIsSoftware(std::string_view renderer);

class TX11Presenter;

class TGLEglContext : public TGLContext
{
public:
    TGLEglContext() = default;
    ~TGLEglContext() override;

    [[nodiscard]] bool IsValid() const override { return FContext != nullptr; }
    void SwapBuffers() override;
    [[nodiscard]] TNativeDevice RenderOutputDevice() const override { return FWindow; }

    /// Asks for a core, forward-compatible context at the next creation (as the state cache's
    /// ForwardContext does), of the highest version the driver's flags give.
    void SetForwardContext(bool value) { FForwardRequested = value; }
    /// Destroys the context when it is valid: a window holding its window is about to go.
    void ParentDestroyed();
    /// The attribute list (key, value pairs ending with EGL_NONE) of the last creation.
    [[nodiscard]] const std::vector<int>& ContextAttributes() const { return FAttributes; }
    [[nodiscard]] void* EglContextHandle() const { return FContext; }
    [[nodiscard]] void* EglSurfaceHandle() const { return FSurface; }
    [[nodiscard]] bool IsSurfaceless() const { return FContext && !FSurface; }
    [[nodiscard]] int SwapInterval() const { return FSwapInterval; }
    /// Whether a window context draws into a pbuffer whose picture it puts on the window itself.
    [[nodiscard]] bool PresentsItself() const { return FPresenter != nullptr; }
    /// Whether that picture goes through shared memory rather than the X socket.
    [[nodiscard]] bool PresentsThroughSharedMemory() const;
    void SetSwapIntervalValue(int value) { FSwapInterval = value; }

protected:
    void DoCreateContext(TNativeDevice device) override;
    void PlatformCreateMemoryContext(TNativeDevice outputDevice, int width, int height, int bufferCount) override;
    bool PlatformShareLists(TGLContext& other) override;
    void PlatformDestroyContext() override;
    void PlatformActivate() override;
    void PlatformDeactivate() override;

private:
    enum class TSurfaceKind : std::uint8_t { skNone, skWindow, skPbuffer };
    TEglConfigChoice ChooseFor(TSurfaceKind kind);
    void LogUnsupported();
    void CreateEglContext(void* config, TSurfaceKind kind);
    /// The version flags of the driver behind `config`, read in a temporary compatibility context.
    [[nodiscard]] std::optional<TGLVersion> ProbeForwardVersion(void* config);
    void FinishCreation(bool memory);
    /// A software rasteriser's window surface sends the picture through the X socket and waits for
    /// the server at every activation: where the config allows, the context draws into a pbuffer of the
    /// window's size instead and puts the picture on the window itself.
    void TryPresentingItself();
    /// The pbuffer follows the window's size; true when `FSurface` changed.
    bool FollowWindowSize();
    void PresentPicture();

    void* FContext = nullptr;
    void* FSurface = nullptr;
    void* FConfig = nullptr;
    TNativeDevice FWindow = 0;
    TGLContext* FShareContext = nullptr; ///< partner recorded for the next creation
    bool FForwardRequested = false;
    bool FForward = false;
    bool FDoubleBufferedSurface = false;
    int FSwapInterval = -1; ///< last interval set; EGL cannot read it back
    std::vector<int> FAttributes;
    std::unique_ptr<TX11Presenter> FPresenter;
    int FPresentWidth = 0, FPresentHeight = 0; ///< the pbuffer's size
    int FPackInvert = -1;                      ///< whether GL_MESA_pack_invert works; -1 untried
};

} // namespace tl::render::platform
