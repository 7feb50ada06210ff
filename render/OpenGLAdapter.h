#pragma once
// The capability table of one rendering context: its GL version flags, its extension flags, the
// platform's extension flags and one entry point per GL function the renderer calls. Whether a slot
// may be called is decided by the version and extension flags, never by a non-null address (a
// dispatching loader answers any name); a slot that is not available holds a typed trap that logs
// and abandons the current operation. Also the version and extension text parsing, the error checks
// and the driver debug output.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include "render/GLExtensionList.h"
#include "render/GLFunctionList.h"

// The AMDX debug-output calls have no prototypes in glext.h: declared here for their slots' types
// only (they take the AMD forms' arguments) and never called by name.
extern "C" {
GLAPI void APIENTRY glDebugMessageEnableAMDX(GLenum category, GLenum severity, GLsizei count, const GLuint* ids,
                                             GLboolean enabled);
GLAPI void APIENTRY glDebugMessageCallbackAMDX(GLDEBUGPROCAMD callback, void* userParam);
}

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tl::render {

/// Ends the current operation without a message to the user: the application's top-level handlers
/// and the service task runner swallow it.
class ESilentAbort : public std::exception
{
public:
    const char* what() const noexcept override { return "Silent abort"; }
};

/// Misuse of a rendering context (message only).
class EGLContext : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The process's lookup of GL functions by full name ("glBindTexture"); the platform installs it
/// (eglGetProcAddress). A null answer means missing; a non-null one proves nothing on its own.
using TGLProcLookup = std::function<void*(const char* name)>;
void SetGLProcLookup(TGLProcLookup lookup);
[[nodiscard]] const TGLProcLookup& GLProcLookup();
/// The lookup in the GL library's own exports (dlsym by default), for the core functions a platform
/// lookup may not answer.
void SetGLLibraryLookup(TGLProcLookup lookup);
[[nodiscard]] const TGLProcLookup& GLLibraryLookup();

struct TGLVersion
{
    int Major = 0;
    int Minor = 0;
    bool operator==(const TGLVersion&) const = default;
};

/// Major and minor of a GL_VERSION text ("4.5 (Compatibility Profile) Mesa 22.3.6" gives 4.5,
/// "OpenGL ES 3.2 Mesa" 3.2); 0.0 for anything that does not parse. Never reports an error.
[[nodiscard]] TGLVersion ParseGLVersion(std::string_view text);
[[nodiscard]] constexpr bool VersionNotBelow(int reqMajor, int reqMinor, int major, int minor)
{
    return major > reqMajor || (major == reqMajor && minor >= reqMinor);
}
/// Whether `name` occurs in the space-separated extension text followed by a space or the end of the
/// text. Every occurrence counts, so a name listed after a longer name it prefixes is still found.
[[nodiscard]] bool ExtensionPresent(std::string_view text, std::string_view name);

/// Whether the driver of the calling thread's current context is Mesa: it has glResizeBuffersMESA
/// (decided by the MESA_resize_buffers flag, as every entry point is), or, since current Mesa no longer
/// offers that function, its version text names Mesa.
[[nodiscard]] bool DriverIsMesa();

/// Asserts the process's floating-point state that drawing and simulation rely on: every
/// floating-point exception masked, rounding to nearest, no flushing of denormals to zero (the SSE
/// default on x86-64). The rendering core checks it when it starts.
void AssertFloatingPointState();

/// Logs "Call OpenGL function with undefined entry point" and throws ESilentAbort.
[[noreturn]] void UndefinedEntryPointTrap();

namespace detail {
template <typename TFunc>
struct TTrap;
template <typename TResult, typename... TArgs>
struct TTrap<TResult (*)(TArgs...)>
{
    static TResult Call(TArgs...) { UndefinedEntryPointTrap(); }
};
} // namespace detail

/// The trap of a slot's signature.
template <typename TFunc>
[[nodiscard]] constexpr TFunc TrapOf()
{
    return &detail::TTrap<TFunc>::Call;
}

// The platform's extension flags, tested against the EGL display's extension text.
// clang-format off
#define TL_EGL_EXTENSION_FLAGS(X) \
    X(E_KHR_create_context, "EGL_KHR_create_context") \
    X(E_KHR_surfaceless_context, "EGL_KHR_surfaceless_context") \
    X(E_KHR_no_config_context, "EGL_KHR_no_config_context") \
    X(E_EXT_pixel_format_float, "EGL_EXT_pixel_format_float") \
    X(E_KHR_create_context_no_error, "EGL_KHR_create_context_no_error") \
    X(E_EXT_create_context_robustness, "EGL_EXT_create_context_robustness") \
    X(E_MESA_platform_surfaceless, "EGL_MESA_platform_surfaceless") \
    X(E_EXT_platform_x11, "EGL_EXT_platform_x11")
// clang-format on

/// Identifies one slot of the table for the resolution routines and for fakes.
enum class TGLSlot : std::uint16_t
{
#define TL_SLOT_ENUM(name, major, minor, ext, suffix) name,
    TL_GL_FUNCTIONS(TL_SLOT_ENUM)
#undef TL_SLOT_ENUM
};
inline constexpr int cGLSlotCount = 0
#define TL_SLOT_COUNT(name, major, minor, ext, suffix) +1
    TL_GL_FUNCTIONS(TL_SLOT_COUNT)
#undef TL_SLOT_COUNT
    ;
/// "gl" + slot name.
[[nodiscard]] const char* GLSlotName(TGLSlot slot);

class TGLExtensionsAndEntryPoints;

/// The address of the GL function `name` (without "gl") in `table`'s context, or null when it has
/// none (its slot takes the trap). The forms are tried in this order, each only when the table's
/// version (plain name) or the form's extension flag says the context has it: "gl" + name, its ARB
/// form, "gl" + name in the GL library, its EXT, NV, ATI and OES forms.
[[nodiscard]] void* ResolveGLEntryPoint(const TGLExtensionsAndEntryPoints& table, std::string_view name,
                                        const TGLProcLookup& platform, const TGLProcLookup& library);
/// ResolveGLEntryPoint of `first`; when that gives nothing, of `second`.
[[nodiscard]] void* ResolveGLEntryPointPair(const TGLExtensionsAndEntryPoints& table, std::string_view first,
                                            std::string_view second, const TGLProcLookup& platform,
                                            const TGLProcLookup& library);
/// A vendor function whose name carries its suffix: "gl" + name through the platform lookup, when the
/// table has its extension; else null.
[[nodiscard]] void* ResolveVendorEntryPoint(const TGLExtensionsAndEntryPoints& table, std::string_view name,
                                            const TGLProcLookup& platform);

class TGLExtensionsAndEntryPoints
{
public:
    /// An empty table: every flag false, every GL slot the trap, not initialised.
    TGLExtensionsAndEntryPoints();
    TGLExtensionsAndEntryPoints(const TGLExtensionsAndEntryPoints&) = delete;
    TGLExtensionsAndEntryPoints& operator=(const TGLExtensionsAndEntryPoints&) = delete;

    /// Fills the table from the context current on the calling thread, through `lookup` and
    /// `libraryLookup` (the process lookups when `lookup` is empty; no library lookup when only
    /// `lookup` is given). `platformExtensions` is the display's extension text. A temporary table
    /// gets its version and platform flags only.
    void Initialize(bool temporary, std::string_view platformExtensions = {}, const TGLProcLookup& lookup = {},
                    const TGLProcLookup& libraryLookup = {});
    /// Switches debug output off, clears the version and GL extension flags, binds every GL slot to
    /// its trap; the platform flags stay.
    void Close();
    /// Reads and drains pending GL errors and logs the first one ("OpenGL error - %s"); never raises.
    void CheckError();
    /// Discards pending GL errors (at most seven reads).
    void ClearError();

    /// Whether a slot may be called in this context.
    template <typename TFunc>
    [[nodiscard]] static bool IsTrap(TFunc slot)
    {
        return slot == TrapOf<TFunc>();
    }
    [[nodiscard]] bool Available(TGLSlot slot) const;
    [[nodiscard]] TGLVersion Version() const { return FVersion; }

    bool FInitialized = false;
    bool FDebug = false;       ///< debug output requested before Initialize; cleared when unavailable
    GLuint FDebugIds = 0;      ///< id array handed to the debug control calls

    bool VERSION_1_0 = false, VERSION_1_1 = false, VERSION_1_2 = false, VERSION_1_3 = false,
         VERSION_1_4 = false, VERSION_1_5 = false, VERSION_2_0 = false, VERSION_2_1 = false,
         VERSION_3_0 = false, VERSION_3_1 = false, VERSION_3_2 = false, VERSION_3_3 = false,
         VERSION_4_0 = false, VERSION_4_1 = false, VERSION_4_2 = false;

#define TL_EXT_FIELD(flag, text) bool flag = false;
    TL_GL_EXTENSION_FLAGS(TL_EXT_FIELD)
    TL_EGL_EXTENSION_FLAGS(TL_EXT_FIELD)
#undef TL_EXT_FIELD
    bool FNoExtension = false; ///< requirement of slots that have no extension form; never set
    /// EGL sets the swap interval on every display; kept as a flag for the callers that test it.
    bool E_swap_control = true;

#define TL_SLOT_FIELD(name, major, minor, ext, suffix) decltype(&::gl##name) name;
    TL_GL_FUNCTIONS(TL_SLOT_FIELD)
#undef TL_SLOT_FIELD

private:
    void ResolveEntryPoints(const TGLProcLookup& lookup, const TGLProcLookup& library, bool onlyQueries);
    void SetUpDebugOutput();

    std::string FBuffer; ///< scratch: the version text, then the extension text; empty afterwards
    TGLVersion FVersion;
};

/// The process-wide table of threads without a current context: closed, every GL slot a trap.
[[nodiscard]] TGLExtensionsAndEntryPoints& NoContextGL();

/// The table of the calling thread's current context; NoContextGL after its last deactivation and
/// before its first activation (so a stray GL call ends in the trap, never in a null call).
[[nodiscard]] TGLExtensionsAndEntryPoints& CurrentGL();
/// The calling thread's table, or null before the thread's first activation.
[[nodiscard]] TGLExtensionsAndEntryPoints* ThreadCurrentGL();
/// Makes `table` the calling thread's table without touching its current context (context creation,
/// and tests that install a recording table). Returns the previous one.
TGLExtensionsAndEntryPoints* SetThreadCurrentGL(TGLExtensionsAndEntryPoints* table);

} // namespace tl::render
