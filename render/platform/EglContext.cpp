/*
 * Opens one EGL display for the whole process and creates, activates, presents and destroys
 * desktop OpenGL contexts on it. The display opens on first use, over X11 or surfaceless, so
 * SetEglNativeDisplay has to come before that, and the choice holds until ReleaseEglDisplay.
 * Creation chooses a config by relaxing the request step by step, makes the context and its
 * surface, then loads the entry points with the context current and gives the thread its previous
 * binding back. A window context drawn in software may trade its window surface for a pbuffer,
 * whose picture SwapBuffers then reads back and hands to an X11 presenter.
 */
#include "render/platform/EglContext.h"

#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/PipelineTransformation.h"
#include "render/RenderLog.h"
#include "render/platform/ParentDestroyHook.h"
#include "render/platform/X11Presenter.h"

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>

// EGL's own context type shares its name with the rendering core's exception class.
static const ::EGLContext cNoEglContext = EGL_NO_CONTEXT;

namespace tl::render::platform {

namespace {

// The one display that all contexts share. Lock covers opening, release and the setting of
// NativeX11, but ReadyDisplay hands out a reference that is read after the lock is let go, so a
// release must not overlap with other use.
struct TDisplayState
{
    std::mutex Lock;
    // Survives ReleaseEglDisplay, so a later reopening goes to the same X11 display unless another
    // is set.
    void* NativeX11 = nullptr;
    EGLDisplay Display = EGL_NO_DISPLAY;
    TEglPlatform Platform = TEglPlatform::epSurfaceless;
    std::string Extensions;
    // Set before the attempt to open, so a failed opening is not repeated: later calls throw at
    // once until ReleaseEglDisplay clears it.
    bool Tried = false;
};

TDisplayState& DisplayState()
{
    // Never destroyed: contexts and the display's release may still need it while statics end.
    static TDisplayState& state = *new TDisplayState;
    return state;
}

// Upper-case hexadecimal without a prefix, the way EGL codes are listed: EGL_BAD_MATCH, 0x3009,
// becomes "3009".
std::string HexError(EGLint code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", unsigned(code));
    return text;
}

const char* EglErrorName(EGLint code)
{
    switch (code) {
    case EGL_SUCCESS: return "success";
    case EGL_NOT_INITIALIZED: return "EGL is not initialised";
    case EGL_BAD_ACCESS: return "the context is current on another thread";
    case EGL_BAD_ALLOC: return "out of resources";
    case EGL_BAD_ATTRIBUTE: return "bad attribute";
    case EGL_BAD_CONFIG: return "bad config";
    case EGL_BAD_CONTEXT: return "bad context";
    case EGL_BAD_CURRENT_SURFACE: return "the current surface is no longer valid";
    case EGL_BAD_DISPLAY: return "bad display";
    case EGL_BAD_MATCH: return "surface and context do not match";
    case EGL_BAD_NATIVE_WINDOW: return "bad native window";
    case EGL_BAD_PARAMETER: return "bad parameter";
    case EGL_BAD_SURFACE: return "bad surface";
    case EGL_CONTEXT_LOST: return "context lost";
    default: return "unknown EGL error";
    }
}

// Ends a failed EGL step with a log entry and a silent exception. eglGetError tells of the
// thread's most recent EGL call, so the code logged belongs to whichever EGL call came last before
// this one.
[[noreturn]] void LogAndAbort(const std::string& what)
{
    const EGLint code = eglGetError();
    RenderLogError(what + ": " + HexError(code) + ", " + EglErrorName(code));
    throw ESilentAbort();
}

// Only the exact value "surfaceless" counts. Unset or with other text, the choice falls to whether
// an X11 display was given.
bool ForcedSurfaceless()
{
    const char* value = std::getenv("TL_EGL_PLATFORM");
    return value && std::string_view(value) == "surfaceless";
}

// Opens the display on the first call and returns the shared state, or throws when there is no
// display. Holding the lock for the whole opening makes other threads wait for the result instead
// of initialising a second time.
TDisplayState& ReadyDisplay()
{
    TDisplayState& s = DisplayState();
    const std::lock_guard lock(s.Lock);
    if (!s.Tried) {
        s.Tried = true;
        // X11 needs both a native display and no override. Window contexts depend on this branch,
        // since DoCreateContext refuses them on the surfaceless platform.
        if (s.NativeX11 && !ForcedSurfaceless()) {
            s.Display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, s.NativeX11, nullptr);
            s.Platform = TEglPlatform::epX11;
        } else {
            s.Display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            s.Platform = TEglPlatform::epSurfaceless;
        }
        EGLint major = 0, minor = 0;
        if (s.Display != EGL_NO_DISPLAY && eglInitialize(s.Display, &major, &minor)) {
            const char* ext = eglQueryString(s.Display, EGL_EXTENSIONS);
            s.Extensions = ext ? ext : "";
        } else {
            // A display that was found but would not initialise is dropped too, so the one test
            // below covers both failures.
            s.Display = EGL_NO_DISPLAY;
            RenderLogError("EGL display could not be initialised: " + HexError(eglGetError()));
        }
    }
    // Outside the block above, so that calls after a failed opening throw as well instead of
    // returning a dead display.
    if (s.Display == EGL_NO_DISPLAY)
        throw EGLContext("No EGL display");
    return s;
}

void BindApi()
{
    // The bound API is per thread: every thread that creates or activates a context needs it.
    eglBindAPI(EGL_OPENGL_API);
}

struct TColorSizes
{
    EGLint Red, Green, Blue;
};

// Splits total colour bits into the least size asked of each channel: 128 gives 32 each, 64 gives
// 16 each, 24 up to 63 gives 8 each, 15 up to 23 gives 5, 6, 5. Below 15 the zeros leave the size
// to EGL.
TColorSizes ColorSizes(int colorBits)
{
    if (colorBits >= 64)
        return {colorBits / 4, colorBits / 4, colorBits / 4};
    if (colorBits >= 24)
        return {8, 8, 8};
    if (colorBits >= 15)
        return {5, 6, 5};
    return {0, 0, 0};
}

// Turns a request into an EGL attribute list and returns the matches in EGL's own order of
// preference, each with its sample buffer count so that ChooseConfig can tell plain configs from
// multisampled ones. No match and a failed call both come back as an empty list.
std::vector<TEglConfigCandidate> EglChoose(EGLDisplay display, const TEglConfigRequest& r, bool floatColor)
{
    std::vector<EGLint> attributes;
    auto add = [&attributes](EGLint key, EGLint value) {
        attributes.push_back(key);
        attributes.push_back(value);
    };
    const TColorSizes sizes = ColorSizes(r.ColorBits);
    add(EGL_RED_SIZE, sizes.Red);
    add(EGL_GREEN_SIZE, sizes.Green);
    add(EGL_BLUE_SIZE, sizes.Blue);
    // Alpha and stencil are named only when wanted, zero being EGL's default for both.
    if (r.AlphaBits > 0)
        add(EGL_ALPHA_SIZE, r.AlphaBits);
    add(EGL_DEPTH_SIZE, r.DepthBits);
    if (r.StencilBits > 0)
        add(EGL_STENCIL_SIZE, r.StencilBits);
    // EGL takes the sample buffer count as a minimum, so asking for 0 does not shut out
    // multisampled configs.
    if (r.SampleAttributes) {
        add(EGL_SAMPLE_BUFFERS, r.SampleBuffers);
        if (r.SampleBuffers > 0)
            add(EGL_SAMPLES, r.Samples);
    }
    // The caveat is matched exactly: EGL_NONE keeps slow configs out, EGL_SLOW_CONFIG lets in
    // nothing else. An acceleration that is neither hardware nor software adds no condition.
    if (r.AccelerationAttribute) {
        if (r.Acceleration == TGLContextAcceleration::chaHardware)
            add(EGL_CONFIG_CAVEAT, EGL_NONE);
        else if (r.Acceleration == TGLContextAcceleration::chaSoftware)
            add(EGL_CONFIG_CAVEAT, EGL_SLOW_CONFIG);
    }
    // Without this attribute the extension's default applies, which matches fixed-point configs
    // only.
    if (floatColor)
        add(EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT);
    add(EGL_SURFACE_TYPE, r.WindowSurface ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT);
    add(EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT);
    // EGL reads the list up to this terminator, so nothing may be added after it.
    attributes.push_back(EGL_NONE);

    // At most 32 matches are looked at. As EGL sorts before it cuts, these are the ones it ranks
    // highest.
    EGLConfig configs[32];
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes.data(), configs, 32, &count))
        count = 0;
    std::vector<TEglConfigCandidate> result;
    for (EGLint i = 0; i < count; ++i) {
        EGLint sampleBuffers = 0;
        eglGetConfigAttrib(display, configs[i], EGL_SAMPLE_BUFFERS, &sampleBuffers);
        result.push_back({configs[i], sampleBuffers});
    }
    return result;
}

} // namespace

// Only stores the pointer. A display that is already open stays as it is, and the new value counts
// at the next opening, after ReleaseEglDisplay.
void SetEglNativeDisplay(void* x11Display)
{
    TDisplayState& s = DisplayState();
    const std::lock_guard lock(s.Lock);
    s.NativeX11 = x11Display;
}

// Like the two getters after it, opens the display if need be and throws when that fails.
TEglPlatform EglDisplayPlatform()
{
    return ReadyDisplay().Platform;
}

void* EglDisplay()
{
    return ReadyDisplay().Display;
}

std::string EglDisplayExtensions()
{
    return ReadyDisplay().Extensions;
}

// Points the core's entry point lookup at eglGetProcAddress and gives it a factory that makes
// TGLEglContext objects.
void RegisterEglContextClass()
{
    SetGLProcLookup([](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); });
    RegisterContextClass([] { return std::make_unique<TGLEglContext>(); });
}

// Registration comes before the service context is started, so that the lookup and the factory are
// in place by then.
void StartRenderingCore()
{
    AssertFloatingPointState();
    RegisterEglContextClass();
    GLContextManager().StartServiceContext();
}

// Contexts go before the display: once the display is released, PlatformDestroyContext returns
// without destroying any EGL object.
void StopRenderingCore()
{
    GLContextManager().Terminate();
    ReleaseEglDisplay();
}

// Puts the shared state back to unopened, so the next ReadyDisplay starts afresh, also after an
// opening that failed. With no display open, only the thread's EGL state and the flags are reset.
void ReleaseEglDisplay()
{
    TDisplayState& s = DisplayState();
    const std::lock_guard lock(s.Lock);
    if (s.Display != EGL_NO_DISPLAY) {
        // The driver's screen, and with it its rasteriser and compute threads, goes only when no
        // context is current anywhere: the calling thread lets go of its own first.
        eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, cNoEglContext);
        if (!eglTerminate(s.Display))
            RenderLogError("EGL display could not be terminated: " + HexError(eglGetError()));
    }
    // Resets the thread's EGL state, the bound API included. BindApi, called on each creation and
    // activation, sets it again.
    eglReleaseThread();
    s.Display = EGL_NO_DISPLAY;
    s.Extensions.clear();
    s.Tried = false;
}

// Looks the sample count up by the enumerator's value, so the table has to follow the order of
// TGLAntiAliasing. The value 7, for example, gives 8 samples.
int AntiAliasingSamples(TGLAntiAliasing mode)
{
    constexpr int cSamples[cAntiAliasingCount] = {1, 1, 2, 2, 4, 4, 6, 8, 16, 8, 8, 16, 16};
    return cSamples[int(mode)];
}

// Looks for the names of Mesa's software rasterisers anywhere in the string, since the driver adds
// details around them. The match is case-sensitive.
bool RendererIsSoftware(std::string_view renderer)
{
    return renderer.find("llvmpipe") != std::string_view::npos ||
           renderer.find("softpipe") != std::string_view::npos || renderer.find("swrast") != std::string_view::npos;
}

// Builds the strictest request, from which ChooseConfig then backs off. aaNone asks for zero
// sample buffers by name, a real mode asks for one buffer with its sample count, and aaDefault
// leaves the sample fields untouched.
TEglConfigRequest InitialConfigRequest(int colorBits, int alphaBits, int depthBits, int stencilBits,
                                       TGLAntiAliasing antiAliasing, TGLContextAcceleration acceleration,
                                       bool windowSurface, bool doubleBuffered)
{
    TEglConfigRequest r;
    r.ColorBits = colorBits;
    r.AlphaBits = alphaBits;
    r.DepthBits = depthBits;
    r.StencilBits = stencilBits;
    r.AntiAliasing = antiAliasing;
    r.Acceleration = acceleration;
    r.WindowSurface = windowSurface;
    r.DoubleBuffered = doubleBuffered;
    if (antiAliasing == TGLAntiAliasing::aaNone) {
        r.SampleAttributes = true;
        r.SampleBuffers = 0;
    } else if (antiAliasing != TGLAntiAliasing::aaDefault) {
        r.SampleAttributes = true;
        r.SampleBuffers = 1;
        r.Samples = AntiAliasingSamples(antiAliasing);
    }
    return r;
}

// Tries the request as given, then with less depth and colour, then with weaker antialiasing, then
// with less depth and colour again, and at last without the acceleration condition. The first
// request that the chooser can meet wins. EGL is reached only through the chooser, so the order of
// the steps stands apart from the display.
TEglConfigChoice ChooseConfig(const TEglConfigRequest& first, const TEglConfigChooser& chooser)
{
    TEglConfigChoice choice;
    TEglConfigRequest r = first;
    TGLAntiAliasing mode = first.AntiAliasing;
    // Does nothing once a config is found, which lets the steps below run on without testing for
    // success each time.
    auto choose = [&]() {
        if (choice.Found)
            return;
        const std::vector<TEglConfigCandidate> found = chooser(r);
        if (found.empty())
            return;
        // The chooser's first candidate is taken, except for aaDefault. There the first one
        // without sample buffers wins, and the last of the list if all have them.
        const TEglConfigCandidate* pick = &found.front();
        if (mode == TGLAntiAliasing::aaDefault) {
            // Unasked-for multisampling only when nothing else is offered.
            const auto plain = std::find_if(found.begin(), found.end(),
                                            [](const TEglConfigCandidate& c) { return c.SampleBuffers == 0; });
            pick = plain != found.end() ? &*plain : &found.back();
        }
        choice.Found = true;
        choice.Config = pick->Config;
        // Records the request that succeeded, not the sizes of the config, which may be larger.
        choice.Obtained = r;
        choice.AntiAliasing = mode;
    };
    // Each step keeps what the step before lowered. With 32 depth and 32 colour bits it tries
    // depth 24, then depth 16, then depth 16 with colour 16. The conditions look at the original
    // request, so a second call goes through the same steps.
    auto relaxDepthAndColor = [&]() {
        if (first.DepthBits >= 32) {
            r.DepthBits = 24;
            choose();
        }
        if (first.DepthBits >= 24) {
            r.DepthBits = 16;
            choose();
        }
        if (first.ColorBits >= 24) {
            r.ColorBits = 16;
            choose();
        }
    };
    // Keeps the mode and the sample fields of the request in step. Here aaNone drops the sample
    // attributes altogether, where the first request names a count of zero.
    auto setMode = [&](TGLAntiAliasing m) {
        mode = m;
        r.AntiAliasing = m;
        if (m == TGLAntiAliasing::aaNone) {
            r.SampleAttributes = false;
            r.SampleBuffers = 0;
            r.Samples = 0;
        } else {
            r.SampleAttributes = true;
            r.SampleBuffers = 1;
            r.Samples = AntiAliasingSamples(m);
        }
    };

    choose();
    relaxDepthAndColor();
    // aaDefault has no mode to step down from, so it skips this part.
    if (!choice.Found && first.AntiAliasing != TGLAntiAliasing::aaDefault) {
        // Depth starts again from the request, while colour keeps what the relaxation above left
        // it at.
        r.DepthBits = first.DepthBits;
        // The csa modes are first turned into aa8x or aa16x, and the countdown below goes on from
        // there.
        if (mode == TGLAntiAliasing::csa8x || mode == TGLAntiAliasing::csa8xHQ)
            setMode(TGLAntiAliasing::aa8x);
        else if (mode == TGLAntiAliasing::csa16x || mode == TGLAntiAliasing::csa16xHQ)
            setMode(TGLAntiAliasing::aa16x);
        choose();
        // Walks down one enumerator at a time, so it counts on the weaker modes lying between
        // aaNone and the starting mode. The last round tries aaNone itself, after which the
        // condition ends the loop.
        while (!choice.Found && mode > TGLAntiAliasing::aaNone) {
            setMode(TGLAntiAliasing(int(mode) - 1));
            choose();
        }
    }
    relaxDepthAndColor();
    // Last resort: the full colour and depth again, with the acceleration condition gone. The
    // antialiasing stays at the mode reached above. If this fails too, Found stays false and the
    // callers throw.
    if (!choice.Found) {
        r.ColorBits = first.ColorBits;
        r.DepthBits = first.DepthBits;
        r.AccelerationAttribute = false;
        choose();
    }
    return choice;
}

// A destructor must not let an exception out, as that would end the program, so a failure here is
// only logged.
TGLEglContext::~TGLEglContext()
{
    try {
        if (IsValid())
            DestroyContext();
    } catch (const std::exception&) {
        RenderLogError("Delete context failed");
    }
}

void TGLEglContext::LogUnsupported()
{
    // What this platform has no counterpart for: asked for, logged, and ignored.
    if (AccumBits() > 0)
        RenderLogWarning("Accumulation buffers are not supported on EGL - ignored");
    if (AuxBuffers() > 0)
        RenderLogWarning("Auxiliary buffers are not supported on EGL - ignored");
    if (Options().Contains(TGLRCOption::rcoStereo))
        RenderLogWarning("Stereo buffers are not supported on EGL - ignored");
    if (Layer() != TGLContextLayer::clMainPlane) {
        RenderLogWarning("Layer planes are not supported on EGL - the main plane is used");
        SetLayer(TGLContextLayer::clMainPlane);
    }
    if (Options().Contains(TGLRCOption::rcoOGL_ES))
        RenderLogWarning("Driver not support creating of OpenGL ES 2.0 context");
}

// Runs ChooseConfig against the open display for a window or a pbuffer. Colour depths of 64 and
// 128 bits stand for floating-point buffers.
TEglConfigChoice TGLEglContext::ChooseFor(TSurfaceKind kind)
{
    TDisplayState& s = ReadyDisplay();
    const bool floatColor = ColorBits() == 64 || ColorBits() == 128;
    const bool floatSupported = ExtensionPresent(s.Extensions, "EGL_EXT_pixel_format_float");
    if (floatColor && !floatSupported)
        RenderLogWarning("Floating-point colour buffers are not supported by this display - ignored");
    const TEglConfigRequest first =
        InitialConfigRequest(ColorBits(), AlphaBits(), DepthBits(), StencilBits(), AntiAliasing(), Acceleration(),
                             kind == TSurfaceKind::skWindow, Options().Contains(TGLRCOption::rcoDoubleBuffered));
    EGLDisplay display = s.Display;
    return ChooseConfig(first, [display, floatColor, floatSupported](const TEglConfigRequest& r) {
        TEglConfigRequest asked = r;
        // Without float support 8 bits per channel are asked for instead of 16 or 32. Only the
        // copy sent to EGL changes, so this holds for each relaxed request as well, and
        // ChooseConfig goes on from the caller's numbers.
        if (floatColor && !floatSupported)
            asked.ColorBits = 32;
        return EglChoose(display, asked, floatColor && floatSupported);
    });
}

std::optional<TGLVersion> ForwardContextVersion(const TGLExtensionsAndEntryPoints& table)
{
    const std::pair<bool, TGLVersion> versions[] = {
        {table.VERSION_4_2, {4, 2}}, {table.VERSION_4_1, {4, 1}}, {table.VERSION_4_0, {4, 0}},
        {table.VERSION_3_3, {3, 3}}, {table.VERSION_3_2, {3, 2}}, {table.VERSION_3_1, {3, 1}},
        {table.VERSION_3_0, {3, 0}}};
    for (const auto& [flag, version] : versions)
        if (flag)
            return version;
    return std::nullopt;
}

// Learns which version to ask for by making a throwaway compatibility context, loading a local
// table in it and reading the version flags. The result is empty when the context cannot be made
// or activated, when loading throws, or below OpenGL 3.0. The caller must have bound the OpenGL
// API already.
std::optional<TGLVersion> TGLEglContext::ProbeForwardVersion(void* config)
{
    TDisplayState& s = ReadyDisplay();
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    ::EGLContext temporary = eglCreateContext(s.Display, static_cast<EGLConfig>(config), cNoEglContext, attributes);
    if (temporary == cNoEglContext)
        return std::nullopt;
    RenderLogInfo("Temporary rendering context created");
    // A 1x1 pbuffer where the display cannot make a context current without a surface.
    EGLSurface surface = EGL_NO_SURFACE;
    if (!ExtensionPresent(s.Extensions, "EGL_KHR_surfaceless_context")) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(s.Display, static_cast<EGLConfig>(config), size);
    }
    // The thread may have a context current already, so its binding is noted here and put back
    // after the probe.
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    ::EGLContext previousContext = eglGetCurrentContext();
    EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    std::optional<TGLVersion> version;
    if (eglMakeCurrent(s.Display, surface, surface, temporary)) {
        TGLExtensionsAndEntryPoints table;
        try {
            table.Initialize(true, s.Extensions);
            version = ForwardContextVersion(table);
        } catch (const std::exception&) {
        }
        // eglMakeCurrent wants a valid display even to unbind. If nothing was current, the saved
        // display is EGL_NO_DISPLAY and ours takes its place, with the empty handles letting go of
        // the temporary context.
        eglMakeCurrent(previousDisplay == EGL_NO_DISPLAY ? s.Display : previousDisplay, previousDraw, previousRead,
                       previousContext);
    }
    // Destroyed only after the binding is back: EGL puts off destroying a context or surface that
    // is still current.
    if (surface != EGL_NO_SURFACE)
        eglDestroySurface(s.Display, surface);
    eglDestroyContext(s.Display, temporary);
    RenderLogInfo("Temporary rendering context destroyed");
    return version;
}

// Creates the EGL context for a chosen config and records it in FContext and FConfig. When it
// throws, FContext has not been set by this call, so the cleanup in the callers has no new context
// to destroy.
void TGLEglContext::CreateEglContext(void* config, TSurfaceKind kind)
{
    TDisplayState& s = ReadyDisplay();
    // Has to come before the probe and the creation, because EGL starts each thread on OpenGL ES
    // and eglCreateContext follows the bound API.
    BindApi();
    std::vector<EGLint> attributes;
    // A forward context is asked for here or through the state cache.
    FForward = FForwardRequested || GLStates().ForwardContext();
    if (FForward) {
        const std::optional<TGLVersion> version = ProbeForwardVersion(config);
        if (!version) {
            FForward = false;
            RenderLogError("Can not create forward compatible context: the driver has no OpenGL 3.0");
            throw ESilentAbort();
        }
        if (Options().Contains(TGLRCOption::rcoOGL_ES))
            RenderLogWarning("OpenGL ES 2.0 context incompatible with Forward context - flag ignored");
        // Asks for the very version the probe found, as a core, forward-compatible context.
        attributes.insert(attributes.end(), {EGL_CONTEXT_MAJOR_VERSION, version->Major, EGL_CONTEXT_MINOR_VERSION,
                                             version->Minor, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                             EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
    } else {
        attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                             EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT});
    }
    GL().FDebug = Options().Contains(TGLRCOption::rcoDebug);
    if (GL().FDebug)
        attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
    attributes.push_back(EGL_NONE);
    FAttributes.assign(attributes.begin(), attributes.end());

    // Names are shared only at creation: with the partner asked for, else with the service context.
    TGLEglContext* partner = dynamic_cast<TGLEglContext*>(FShareContext);
    // An absent or invalid partner, or one of another context class, for which the cast gives
    // null, is replaced by the service context.
    if (!partner || !partner->IsValid())
        partner = dynamic_cast<TGLEglContext*>(GetServiceContext());
    // A context cannot share with itself, and an invalid service context has nothing to share. In
    // both cases creation goes on alone.
    if (partner == this || (partner && !partner->IsValid()))
        partner = nullptr;

    ::EGLContext shareWith = partner ? static_cast<::EGLContext>(partner->FContext) : cNoEglContext;
    ::EGLContext context = eglCreateContext(s.Display, static_cast<EGLConfig>(config), shareWith, attributes.data());
    // Sharing may be refused where the context alone would be fine, so a second try goes without
    // it. Clearing partner also keeps the two from being listed as shared below.
    if (context == cNoEglContext && partner) {
        RenderLogWarning("DoCreateContext - Failed to share contexts with resource context");
        partner = nullptr;
        context = eglCreateContext(s.Display, static_cast<EGLConfig>(config), cNoEglContext, attributes.data());
    }
    if (context == cNoEglContext) {
        FForward = false;
        LogAndAbort(FForwardRequested ? "Can not create forward compatible context: #"
                                      : "Can not create backward compatible context: #");
    }
    FContext = context;
    FConfig = config;
    (void)kind;
    if (partner)
        AddSharedContext(*partner);
    // The sharing request is used up: a later creation needs PlatformShareLists again.
    FShareContext = nullptr;
}

// Needs FContext, and FSurface unless the context is surfaceless. Makes the context current for as
// long as it takes to load its table and settle its starting state. Whether it succeeds or throws
// after activation, the thread gets back its former EGL binding and its former table, which are
// kept apart and restored one by one.
void TGLEglContext::FinishCreation(bool memory)
{
    TDisplayState& s = ReadyDisplay();
    // Fill the table with the new context current, then give the thread its previous binding back.
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    ::EGLContext previousContext = eglGetCurrentContext();
    EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    TGLExtensionsAndEntryPoints* previousTable = ThreadCurrentGL();
    BindApi();
    if (!eglMakeCurrent(s.Display, FSurface, FSurface, FContext))
        LogAndAbort("Context activation failed");
    try {
        GL().Initialize(false, s.Extensions);
        MakeGLCurrent();
        GLStates().SetForwardContext(FForward);
        // A forward-compatible core context has no fixed-function matrix stacks, so nothing may be
        // loaded into them.
        PipelineTransformation().SetLoadMatricesEnabled(!FForward);
        const TGLAntiAliasing aa = AntiAliasing();
        THintType hint = THintType::hintDontCare;
        // The listed HQ modes ask for the nicest filter. The listed plain modes ask for the
        // fastest, but only in memory contexts; everything else leaves the choice to the driver.
        if (aa == TGLAntiAliasing::aa2xHQ || aa == TGLAntiAliasing::aa4xHQ || aa == TGLAntiAliasing::csa8xHQ ||
            aa == TGLAntiAliasing::csa16xHQ)
            hint = THintType::hintNicest;
        else if (memory && (aa == TGLAntiAliasing::aa2x || aa == TGLAntiAliasing::aa4x ||
                            aa == TGLAntiAliasing::csa8x || aa == TGLAntiAliasing::csa16x))
            hint = THintType::hintFastest;
        GLStates().SetMultisampleFilterHint(hint);
        // Starts as EGL_NONE, so a failed query does not count as slow.
        EGLint caveat = EGL_NONE;
        eglGetConfigAttrib(s.Display, static_cast<EGLConfig>(FConfig), EGL_CONFIG_CAVEAT, &caveat);
        const GLubyte* renderer = GL().GetString(GL_RENDERER);
        // Either sign is enough: a config marked slow or a renderer with a known software name. A
        // null renderer string matches no name.
        const bool software =
            caveat == EGL_SLOW_CONFIG || RendererIsSoftware(renderer ? reinterpret_cast<const char*>(renderer) : "");
        // Corrects the acceleration to what was really obtained. A hardware request that ended in
        // software is changed with a warning, and an unknown one is settled either way.
        // TryPresentingItself relies on this value.
        if (software && Acceleration() == TGLContextAcceleration::chaHardware) {
            SetAchievedAcceleration(TGLContextAcceleration::chaSoftware);
            RenderLogWarning("Unable to create rendering context with hardware acceleration - down to software");
        } else if (Acceleration() == TGLContextAcceleration::chaUnknown) {
            SetAchievedAcceleration(software ? TGLContextAcceleration::chaSoftware
                                             : TGLContextAcceleration::chaHardware);
        }
        // Errors left over from loading must not show up in a later check.
        GL().ClearError();
    } catch (...) {
        // The restore comes before the rethrow, so the context is no longer current here when the
        // caller destroys it.
        SetThreadCurrentGL(previousTable);
        eglMakeCurrent(previousDisplay == EGL_NO_DISPLAY ? s.Display : previousDisplay, previousDraw, previousRead,
                       previousContext);
        throw;
    }
    SetThreadCurrentGL(previousTable);
    eglMakeCurrent(previousDisplay == EGL_NO_DISPLAY ? s.Display : previousDisplay, previousDraw, previousRead,
                   previousContext);
    if (FForward)
        RenderLogInfo("Forward core context seccussfuly created");
}

// Creates a context for a window, or a surfaceless one when device is zero. The order is config,
// context, surface, parent hook, then FinishCreation, and a failure in that last step undoes all
// of it through PlatformDestroyContext.
void TGLEglContext::DoCreateContext(TNativeDevice device)
{
    TDisplayState& s = ReadyDisplay();
    LogUnsupported();
    const TSurfaceKind kind = device ? TSurfaceKind::skWindow : TSurfaceKind::skNone;
    if (kind == TSurfaceKind::skWindow && s.Platform != TEglPlatform::epX11)
        throw EGLContext("A window context needs the X11 display");
    if (kind == TSurfaceKind::skNone && !ExtensionPresent(s.Extensions, "EGL_KHR_surfaceless_context"))
        throw EGLContext("Surfaceless contexts are not supported by this display");
    // A surfaceless context still needs a config to be created with, and is given one that suits
    // pbuffers.
    const TEglConfigChoice choice = ChooseFor(kind == TSurfaceKind::skWindow ? TSurfaceKind::skWindow
                                                                             : TSurfaceKind::skPbuffer);
    if (!choice.Found)
        throw EGLContext("No EGL config for the requested format");
    SetAchievedAntiAliasing(choice.AntiAliasing);
    CreateEglContext(choice.Config, kind);
    if (kind == TSurfaceKind::skWindow) {
        const EGLAttrib attributes[] = {EGL_RENDER_BUFFER,
                                        Options().Contains(TGLRCOption::rcoDoubleBuffered) ? EGL_BACK_BUFFER
                                                                                           : EGL_SINGLE_BUFFER,
                                        EGL_NONE};
        // On X11 the platform call expects a pointer to the window id, not the id itself, hence
        // the local variable.
        unsigned long nativeWindow = static_cast<unsigned long>(device);
        EGLSurface surface = eglCreatePlatformWindowSurface(s.Display, static_cast<EGLConfig>(choice.Config),
                                                            &nativeWindow, attributes);
        if (surface == EGL_NO_SURFACE) {
            eglDestroyContext(s.Display, static_cast<::EGLContext>(FContext));
            FContext = nullptr;
            LogAndAbort("Unable to create window surface");
        }
        FSurface = surface;
        FWindow = device;
        FDoubleBufferedSurface = Options().Contains(TGLRCOption::rcoDoubleBuffered);
        // The context goes before its window does, or any window holding it.
        if (ParentDestroyHookEnabled())
            RegisterParentDestroyCallback(device, [this] { ParentDestroyed(); }, this);
    }
    try {
        FinishCreation(false);
    } catch (...) {
        PlatformDestroyContext();
        throw;
    }
    // Comes after FinishCreation, which settles whether the context is drawn in software.
    if (kind == TSurfaceKind::skWindow)
        TryPresentingItself();
}

// Swaps the window surface of a software context for a pbuffer of the same size plus a presenter.
// TL_EGL_PRESENT set to "surface" prevents it. Where a requirement is missing it returns early,
// and the window surface stays in use.
void TGLEglContext::TryPresentingItself()
{
    TDisplayState& s = ReadyDisplay();
    const char* choice = std::getenv("TL_EGL_PRESENT");
    if ((choice && std::string_view(choice) == "surface") || Acceleration() != TGLContextAcceleration::chaSoftware)
        return;
    EGLint surfaceTypes = 0;
    eglGetConfigAttrib(s.Display, static_cast<EGLConfig>(FConfig), EGL_SURFACE_TYPE, &surfaceTypes);
    // The config was chosen for windows, and the pbuffer must use the same one, so it has to allow
    // both.
    if (!(surfaceTypes & EGL_PBUFFER_BIT))
        return;
    std::unique_ptr<TX11Presenter> presenter = TX11Presenter::Create(s.NativeX11, static_cast<unsigned long>(FWindow));
    int width = 0, height = 0;
    if (!presenter || !presenter->WindowSize(width, height))
        return;
    width = std::max(width, 1);
    height = std::max(height, 1);
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface pbuffer = eglCreatePbufferSurface(s.Display, static_cast<EGLConfig>(FConfig), size);
    if (pbuffer == EGL_NO_SURFACE)
        return;
    // The old surface goes only once its replacement exists. It is not current on this thread
    // through this context, since FinishCreation has put the previous binding back.
    eglDestroySurface(s.Display, static_cast<EGLSurface>(FSurface));
    FSurface = pbuffer;
    FPresenter = std::move(presenter);
    FPresentWidth = width;
    FPresentHeight = height;
    RenderLogInfo(std::string("The window's picture is put on it through ") +
                  (FPresenter->SharedMemory() ? "shared memory" : "the X socket"));
}

bool TGLEglContext::PresentsThroughSharedMemory() const
{
    return FPresenter && FPresenter->SharedMemory();
}

// Replaces the pbuffer when the window's size has changed and returns true only then. FPresenter
// must be set. On failure the old pbuffer and its recorded size stay, so drawing goes on at the
// old size.
bool TGLEglContext::FollowWindowSize()
{
    int width = 0, height = 0;
    if (!FPresenter->WindowSize(width, height))
        return false;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == FPresentWidth && height == FPresentHeight)
        return false;
    TDisplayState& s = ReadyDisplay();
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface pbuffer = eglCreatePbufferSurface(s.Display, static_cast<EGLConfig>(FConfig), size);
    if (pbuffer == EGL_NO_SURFACE)
        return false; // the old size is drawn on
    // If the context is current on this thread, it must move to the new pbuffer before the old one
    // is destroyed. Otherwise the test stops at the first half, and the next activation binds the
    // new surface.
    if (eglGetCurrentContext() == static_cast<::EGLContext>(FContext) &&
        !eglMakeCurrent(s.Display, pbuffer, pbuffer, static_cast<::EGLContext>(FContext))) {
        eglDestroySurface(s.Display, pbuffer);
        return false;
    }
    eglDestroySurface(s.Display, static_cast<EGLSurface>(FSurface));
    FSurface = pbuffer;
    FPresentWidth = width;
    FPresentHeight = height;
    return true;
}

// Copies the pbuffer's picture into the presenter's memory and puts it on the window. It does
// nothing unless this context is current on the calling thread. The size is the pbuffer's, which
// may lag behind the window until the next activation. The read framebuffer and the pack settings
// stay as set here; the read buffer and the row inversion are put back.
void TGLEglContext::PresentPicture()
{
    if (eglGetCurrentContext() != static_cast<::EGLContext>(FContext))
        return;
    const int width = FPresentWidth, height = FPresentHeight;
    std::uint8_t* pixels = FPresenter->Pixels(width, height);
    if (!pixels)
        return;
    TGLExtensionsAndEntryPoints& gl = GL();
    TGLStateCache& states = GLStates();
    // The picture is the default framebuffer's, read tightly packed into the presenter's rows.
    states.SetReadFrameBuffer(0);
    // With a pack buffer bound, ReadPixels would take the pointer as an offset into that buffer.
    states.SetPixelPackBufferBinding(0);
    states.SetPackAlignment(4);
    states.SetPackRowLength(0);
    states.SetPackSkipRows(0);
    states.SetPackSkipPixels(0);
    states.SetPackSwapBytes(false);
    GLint readBuffer = 0, drawBuffer = 0;
    gl.GetIntegerv(GL_READ_BUFFER, &readBuffer);
    gl.GetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    // The read follows the buffer that is drawn to, and the former read buffer comes back at the
    // end.
    if (readBuffer != drawBuffer)
        gl.ReadBuffer(GLenum(drawBuffer));
    // X wants the top row first: the driver turns the rows round where it can.
    if (FPackInvert < 0) {
        // FPackInvert is -1 until tried, then 1 if the driver takes the setting and 0 if not.
        // Older errors are cleared first so that they are not mistaken for a refusal. When the
        // setting is accepted, it already holds for the read below.
        gl.ClearError();
        gl.PixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        FPackInvert = gl.GetError() == GL_NO_ERROR ? 1 : 0;
    } else if (FPackInvert == 1) {
        gl.PixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    }
    // Four bytes per pixel: a 640 by 480 picture fills 640 * 480 * 4 = 1228800 bytes.
    gl.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    if (FPackInvert == 1) {
        // Switched off again, or other reads in this context would come out upside down.
        gl.PixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    } else {
        // Turns the picture by swapping rows from the outside in, through one spare row. With 5
        // rows, 0 and 4 change places, then 1 and 3, and row 2 stays.
        const std::size_t row = std::size_t(width) * 4;
        std::vector<std::uint8_t> spare(row);
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            std::uint8_t* a = pixels + std::size_t(top) * row;
            std::uint8_t* b = pixels + std::size_t(bottom) * row;
            std::memcpy(spare.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, spare.data(), row);
        }
    }
    if (readBuffer != drawBuffer)
        gl.ReadBuffer(GLenum(readBuffer));
    FPresenter->Put();
}

// Creates a context that draws to a pbuffer of at least 1 by 1. The device is not used, and more
// than one buffer only brings a warning.
void TGLEglContext::PlatformCreateMemoryContext(TNativeDevice, int width, int height, int bufferCount)
{
    TDisplayState& s = ReadyDisplay();
    LogUnsupported();
    if (bufferCount > 1)
        RenderLogWarning("Auxiliary draw buffers of memory contexts are not supported on EGL - ignored");
    const TEglConfigChoice choice = ChooseFor(TSurfaceKind::skPbuffer);
    if (!choice.Found)
        throw EPBuffer("Format not supported for pbuffer operation.");
    const EGLint attributes[] = {EGL_WIDTH, std::max(width, 1), EGL_HEIGHT, std::max(height, 1), EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(s.Display, static_cast<EGLConfig>(choice.Config), attributes);
    if (surface == EGL_NO_SURFACE)
        throw EPBuffer("Unabled to create pbuffer.");
    // Stored before the context is created, so that the cleanup below also destroys the surface
    // when creation fails.
    FSurface = surface;
    SetAchievedAntiAliasing(choice.AntiAliasing);
    try {
        CreateEglContext(choice.Config, TSurfaceKind::skPbuffer);
        FinishCreation(true);
    } catch (...) {
        PlatformDestroyContext();
        throw;
    }
    RenderLogInfo(std::string("PBuffer ") + (FForward ? "Forward core context seccussfuly created"
                                                      : "Backward compatible core PBuffer context successfully created"));
}

// EGL can share only while a context is being created, so this just remembers the partner for
// CreateEglContext. The partner must therefore live until then. The result is false in either
// case.
bool TGLEglContext::PlatformShareLists(TGLContext& other)
{
    if (IsValid()) {
        RenderLogWarning("Sharing with a context after its creation is not supported on EGL - ignored");
        return false;
    }
    FShareContext = &other;
    return false;
}

// Called by the parent hook before the window goes. A context that is already destroyed is left
// alone.
void TGLEglContext::ParentDestroyed()
{
    if (IsValid())
        DestroyContext();
}

// Also cleans up after a creation that failed halfway, so each handle is tested before it is
// destroyed.
void TGLEglContext::PlatformDestroyContext()
{
    if (FWindow)
        UnregisterParentDestroyCallback(FWindow);
    FPresenter.reset();
    FPresentWidth = FPresentHeight = 0;
    FPackInvert = -1;
    // Takes the state as it is instead of calling ReadyDisplay, which could reopen a released
    // display or throw in the middle of a cleanup.
    TDisplayState& s = DisplayState();
    if (s.Display == EGL_NO_DISPLAY)
        return;
    if (FSurface)
        eglDestroySurface(s.Display, static_cast<EGLSurface>(FSurface));
    if (FContext && !eglDestroyContext(s.Display, static_cast<::EGLContext>(FContext)))
        RenderLogError("Delete context failed");
    FSurface = nullptr;
    FContext = nullptr;
    FConfig = nullptr;
    FWindow = 0;
    FShareContext = nullptr;
    // Matches neither 0 nor 1, so the first ApplySwapInterval on a new context is not skipped.
    FSwapInterval = -1;
}

void TGLEglContext::PlatformActivate()
{
    TDisplayState& s = ReadyDisplay();
    BindApi();
    // Before the context is made current, so that a pbuffer of the new size is bound at once. The
    // result does not matter, as the old pbuffer still serves.
    if (FPresenter)
        FollowWindowSize();
    if (!eglMakeCurrent(s.Display, static_cast<EGLSurface>(FSurface), static_cast<EGLSurface>(FSurface),
                        static_cast<::EGLContext>(FContext)))
        LogAndAbort("Context activation failed");
}

void TGLEglContext::PlatformDeactivate()
{
    TDisplayState& s = ReadyDisplay();
    if (!eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, cNoEglContext)) {
        RenderLogError("Context deactivation failed");
        throw ESilentAbort();
    }
}

// Shows the finished picture, through the presenter if there is one. Otherwise only a
// double-buffered window surface is swapped; for memory, surfaceless and single-buffered contexts
// the call does nothing.
void TGLEglContext::SwapBuffers()
{
    if (FPresenter) {
        PresentPicture();
        return;
    }
    if (!FSurface || !FWindow || !FDoubleBufferedSurface)
        return;
    eglSwapBuffers(DisplayState().Display, static_cast<EGLSurface>(FSurface));
}

// Sets the swap interval of the context current on this thread, and does nothing if there is none
// or it is of another class.
void ApplySwapInterval(TVSyncMode mode)
{
    auto* context = dynamic_cast<TGLEglContext*>(ThreadCurrentContext());
    if (!context)
        return;
    // vsmSync waits for one vertical blank; any other mode swaps at once.
    const int interval = mode == TVSyncMode::vsmSync ? 1 : 0;
    // Skips the driver call when the value is already in force. It is recorded only after success,
    // so a refused interval is tried again next time.
    if (context->SwapInterval() == interval)
        return;
    // A picture put on the window by the context itself waits for no vertical blank.
    if (context->PresentsItself())
        context->SetSwapIntervalValue(interval);
    else if (eglSwapInterval(DisplayState().Display, interval))
        context->SetSwapIntervalValue(interval);
}

} // namespace tl::render::platform
