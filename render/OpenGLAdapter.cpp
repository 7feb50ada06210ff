/*
 * Fills a table of GL function pointers for a context and keeps track of which table each thread
 * uses. Initialize first resolves four query functions and reads the version through them, then
 * sets the extension flags, and only then resolves the rest, because the lookups depend on version
 * and flags. Maps built from the macro lists tell the resolvers which core version or extension
 * can supply a function. A slot without an address holds a trap that IsTrap and Available
 * recognise, so optional functions must be tested before use. Close turns the slots back into
 * traps, and CurrentGL falls back to a shared table when the thread has none.
 */
#include "render/OpenGLAdapter.h"

#include "foundation/Assert.h"
#include "render/RenderLog.h"

#include <dlfcn.h>
#include <fenv.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tl::render {

namespace {

constexpr GLenum cGLDontCare = 0x1100;
constexpr GLenum cGLDebugOutputSynchronous = 0x8242;

// Empty until SetGLProcLookup is called; the resolvers treat an empty lookup as one that finds
// nothing. Being local to the function, the object is built at first use, whatever the order of
// static initialization.
TGLProcLookup& ProcLookupSlot()
{
    static TGLProcLookup lookup;
    return lookup;
}

TGLProcLookup& LibraryLookupSlot()
{
    // By default this searches the libraries already loaded into the process and opens none
    // itself.
    static TGLProcLookup lookup = [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
    return lookup;
}

using TFlag = bool TGLExtensionsAndEntryPoints::*;

/// The ways one GL function can be reached: its core version, and the extensions that give it.
struct TEntryForms
{
    // 9.9 stands for "in no core version": no real context reaches it, so such a function is found
    // through its extensions alone.
    int Major = 9;
    int Minor = 9;
    std::vector<std::pair<TFlag, std::string>> Variants; ///< flag, suffix
};

// The keys are views of string literals made by the macros, so they stay valid for the whole run.
// After construction the map is only read.
const std::unordered_map<std::string_view, TEntryForms>& EntryForms()
{
    static const std::unordered_map<std::string_view, TEntryForms> forms = [] {
        std::unordered_map<std::string_view, TEntryForms> m;
#define TL_FORMS_SLOT(name, major, minor, ext, suffix)                                                       \
    m[#name] = {major, minor, {{&TGLExtensionsAndEntryPoints::ext, suffix}}};
        // This pass has to come first, since it assigns whole entries and would wipe out variants
        // that had been appended before it. The pair pass uses try_emplace, so a second name that
        // already has an entry of its own keeps it.
        TL_GL_FUNCTIONS(TL_FORMS_SLOT)
#undef TL_FORMS_SLOT
#define TL_FORMS_VARIANT(name, ext, suffix) m[#name].Variants.emplace_back(&TGLExtensionsAndEntryPoints::ext, suffix);
        TL_GL_FUNCTION_VARIANTS(TL_FORMS_VARIANT)
#undef TL_FORMS_VARIANT
#define TL_FORMS_SECOND(name, second, ext, suffix)                                                          \
    m.try_emplace(#second, TEntryForms{9, 9, {{&TGLExtensionsAndEntryPoints::ext, suffix}}});
        TL_GL_FUNCTION_PAIRS(TL_FORMS_SECOND)
#undef TL_FORMS_SECOND
        return m;
    }();
    return forms;
}

// Gives the alternative name under which a slot may also be resolved, or null when the slot has no
// pair.
const char* SecondNameOf(TGLSlot slot)
{
    switch (slot) {
#define TL_PAIR_CASE(name, second, ext, suffix)                                                             \
    case TGLSlot::name:                                                                                    \
        return #second;
        TL_GL_FUNCTION_PAIRS(TL_PAIR_CASE)
#undef TL_PAIR_CASE
    default:
        return nullptr;
    }
}

// Starts true and is cleared by the first context that reports its renderer, so the log holds that
// block once per process.
std::atomic<bool>& RendererInfoPending()
{
    static std::atomic<bool> pending{true};
    return pending;
}

thread_local TGLExtensionsAndEntryPoints* vCurrentGL = nullptr;

// Indexed directly by slot value, so the order of the list must match the order of TGLSlot.
constexpr std::array<const char*, cGLSlotCount> cSlotNames = {
#define TL_SLOT_NAME(name, major, minor, ext, suffix) "gl" #name,
    TL_GL_FUNCTIONS(TL_SLOT_NAME)
#undef TL_SLOT_NAME
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Turns a null result of glGetString into an empty string; building a std::string from a null
// pointer is undefined.
std::string Text(const GLubyte* s)
{
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

void GLAPIENTRY DebugOutputCallbackARB(GLenum, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message,
                                       const void*)
{
    // The view is bounded by the given length and does not look for a terminator. Empty messages
    // are dropped.
    if (length > 0 && message)
        RenderLogDebug(std::string_view(message, std::size_t(length)));
}

void GLAPIENTRY DebugOutputCallbackAMD(GLuint, GLenum, GLenum, GLsizei length, const GLchar* message, void*)
{
    if (length > 0 && message)
        RenderLogDebug(std::string_view(message, std::size_t(length)));
}

} // namespace

void SetGLProcLookup(TGLProcLookup lookup)
{
    ProcLookupSlot() = std::move(lookup);
}

const TGLProcLookup& GLProcLookup()
{
    return ProcLookupSlot();
}

void SetGLLibraryLookup(TGLProcLookup lookup)
{
    LibraryLookupSlot() = std::move(lookup);
}

const TGLProcLookup& GLLibraryLookup()
{
    return LibraryLookupSlot();
}

// Tries the sources in a fixed order: the core name from the platform, ARB forms, the core name
// from the library, then EXT, NV, ATI and OES forms. For a 2.0 function on a 1.5 context both core
// steps are skipped, and only an extension whose flag is set can supply it. Returns null for an
// unknown name or when nothing is found, so version and flags must be set beforehand.
void* ResolveGLEntryPoint(const TGLExtensionsAndEntryPoints& table, std::string_view name,
                          const TGLProcLookup& platform, const TGLProcLookup& library)
{
    const auto& forms = EntryForms();
    const auto found = forms.find(name);
    if (found == forms.end())
        return nullptr;
    const TEntryForms& entry = found->second;
    const TGLVersion version = table.Version();
    // The required version goes first and the actual one second.
    const bool core = VersionNotBelow(entry.Major, entry.Minor, version.Major, version.Minor);
    const std::string plain = "gl" + std::string(name);
    auto ask = [](const TGLProcLookup& lookup, const std::string& full) -> void* {
        return lookup ? lookup(full.c_str()) : nullptr;
    };
    // An extension that gives the function under its plain name (ARB_framebuffer_object) is an ARB form.
    auto variant = [&](std::string_view suffix) -> void* {
        // The flag is tested before the lookup because a platform may return an address for a
        // function the context does not support.
        for (const auto& [flag, s] : entry.Variants) {
            const bool arb = s.empty() || s == "ARB";
            if ((suffix == "ARB" ? arb : s == suffix) && table.*flag)
                if (void* address = ask(platform, plain + s))
                    return address;
        }
        return nullptr;
    };
    if (core)
        if (void* address = ask(platform, plain))
            return address;
    if (void* address = variant("ARB"))
        return address;
    if (core)
        if (void* address = ask(library, plain))
            return address;
    for (std::string_view suffix : {"EXT", "NV", "ATI", "OES"})
        if (void* address = variant(suffix))
            return address;
    return nullptr;
}

// The first name goes through its whole chain of sources before the second is tried, so even a
// late extension form of the first wins over a core form of the second.
void* ResolveGLEntryPointPair(const TGLExtensionsAndEntryPoints& table, std::string_view first,
                              std::string_view second, const TGLProcLookup& platform, const TGLProcLookup& library)
{
    if (void* address = ResolveGLEntryPoint(table, first, platform, library))
        return address;
    return ResolveGLEntryPoint(table, second, platform, library);
}

// For functions that exist only as extensions. Their names already carry the suffix, as in
// ResizeBuffersMESA, so just "gl" is put in front. One set flag is enough, and the library is not
// consulted.
void* ResolveVendorEntryPoint(const TGLExtensionsAndEntryPoints& table, std::string_view name,
                              const TGLProcLookup& platform)
{
    const auto& forms = EntryForms();
    const auto found = forms.find(name);
    if (found == forms.end() || !platform)
        return nullptr;
    for (const auto& [flag, suffix] : found->second.Variants)
        if (table.*flag)
            return platform(("gl" + std::string(name)).c_str());
    return nullptr;
}

const char* GLSlotName(TGLSlot slot)
{
    return cSlotNames[std::size_t(slot)];
}

// Looks at the first dot and requires a digit on each side. "OpenGL ES 3.2 Mesa" gives 3.2, and
// "4.6.0" gives 4.6 because the minor run stops at the second dot. Anything else yields a default
// version.
TGLVersion ParseGLVersion(std::string_view text)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot < 1 || dot + 1 >= text.size() || !IsDigit(text[dot - 1]) ||
        !IsDigit(text[dot + 1]))
        return {};
    std::size_t first = dot;
    while (first > 0 && IsDigit(text[first - 1]))
        --first;
    std::size_t last = dot + 1;
    while (last < text.size() && IsDigit(text[last]))
        ++last;
    TGLVersion version;
    const auto [p1, e1] = std::from_chars(text.data() + first, text.data() + dot, version.Major);
    const auto [p2, e2] = std::from_chars(text.data() + dot + 1, text.data() + last, version.Minor);
    // An error code covers numbers too large for the field; the pointer tests make sure both digit
    // runs were used up completely.
    if (e1 != std::errc() || e2 != std::errc() || p1 != text.data() + dot || p2 != text.data() + last)
        return {};
    return version;
}

bool ExtensionPresent(std::string_view text, std::string_view name)
{
    if (name.empty())
        return false;
    // A match counts only if a space or the end of the text follows, so a longer name does not
    // pass for a shorter one. Seeking GL_EXT_texture in "GL_EXT_texture3D GL_EXT_texture", the hit
    // at 0 is followed by '3' and rejected; the hit at 17 ends at 31, the end of the text.
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end == text.size() || text[end] == ' ')
            return true;
    }
    return false;
}

bool DriverIsMesa()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if (gl.Available(TGLSlot::ResizeBuffersMESA))
        return true;
    // Without a resolved glGetString the version text cannot be read, so the answer is no instead
    // of a call into the trap.
    if (TGLExtensionsAndEntryPoints::IsTrap(gl.GetString))
        return false;
    return Text(gl.GetString(GL_VERSION)).find("Mesa") != std::string::npos;
}

void AssertFloatingPointState()
{
    // fegetexcept returns the exceptions that are enabled to trap, so zero means all are masked.
    // These settings belong to the calling thread, and the check says nothing about other threads.
    TL_ASSERT(fegetexcept() == 0, "Floating-point exceptions must stay masked");
    TL_ASSERT(fegetround() == FE_TONEAREST, "Floating-point rounding must be to nearest");
#if defined(__x86_64__) || defined(__i386__)
    constexpr unsigned cFlushToZero = 0x8000, cDenormalsAreZero = 0x0040;
    TL_ASSERT((_mm_getcsr() & (cFlushToZero | cDenormalsAreZero)) == 0, "Denormals must not be flushed to zero");
#endif
}

// Ends the call with an exception instead of a jump to a null address. Close catches this type
// around its debug calls.
void UndefinedEntryPointTrap()
{
    RenderLogError("Call OpenGL function with undefined entry point");
    throw ESilentAbort();
}

// Puts a trap in each slot, so a table that was never initialized reports every function as
// unavailable.
TGLExtensionsAndEntryPoints::TGLExtensionsAndEntryPoints()
{
#define TL_SLOT_TRAP(name, major, minor, ext, suffix) name = TrapOf<decltype(name)>();
    TL_GL_FUNCTIONS(TL_SLOT_TRAP)
#undef TL_SLOT_TRAP
}

bool TGLExtensionsAndEntryPoints::Available(TGLSlot slot) const
{
    switch (slot) {
#define TL_SLOT_AVAILABLE(name, major, minor, ext, suffix)                                                  \
    case TGLSlot::name:                                                                                    \
        return !IsTrap(name);
        TL_GL_FUNCTIONS(TL_SLOT_AVAILABLE)
#undef TL_SLOT_AVAILABLE
    }
    return false;
}

// Fills slots from the version and flags the table holds at this moment. With onlyQueries set, the
// slots outside the four query functions are left untouched.
void TGLExtensionsAndEntryPoints::ResolveEntryPoints(const TGLProcLookup& lookup, const TGLProcLookup& library,
                                                     bool onlyQueries)
{
    auto isQuery = [](TGLSlot s) {
        return s == TGLSlot::GetError || s == TGLSlot::GetString || s == TGLSlot::GetStringi ||
               s == TGLSlot::GetIntegerv;
    };
    auto resolve = [&](auto& slot, TGLSlot which, std::string_view name, int major) {
        using TFunc = std::remove_reference_t<decltype(slot)>;
        void* address = nullptr;
        // A major version of 9 marks a function without a core version, which takes the
        // extension-only route.
        if (major == 9)
            address = ResolveVendorEntryPoint(*this, name, lookup);
        else if (const char* second = SecondNameOf(which))
            address = ResolveGLEntryPointPair(*this, name, second, lookup, library);
        else
            address = ResolveGLEntryPoint(*this, name, lookup, library);
        // A failed lookup overwrites the slot with a trap, so no slot is ever null and no address
        // from an earlier run survives.
        slot = address ? reinterpret_cast<TFunc>(address) : TrapOf<TFunc>();
    };
#define TL_SLOT_RESOLVE(name, reqMajor, reqMinor, ext, suffix)                                              \
    if (!onlyQueries || isQuery(TGLSlot::name))                                                             \
        resolve(name, TGLSlot::name, #name, reqMajor);
    TL_GL_FUNCTIONS(TL_SLOT_RESOLVE)
#undef TL_SLOT_RESOLVE
}

void TGLExtensionsAndEntryPoints::Initialize(bool temporary, std::string_view platformExtensions,
                                             const TGLProcLookup& lookup, const TGLProcLookup& libraryLookup)
{
    const TGLProcLookup& use = lookup ? lookup : GLProcLookup();
    static const TGLProcLookup cNone;
    // A caller that passes its own platform lookup but no library lookup gets no library search at
    // all, so the process-wide default cannot supply addresses behind its back. cNone is static
    // because a reference to it is kept.
    const TGLProcLookup& library = libraryLookup ? libraryLookup : lookup ? cNone : GLLibraryLookup();
    RenderLogNotice("Getting OpenGL entry points and extension");

    FBuffer.assign(platformExtensions);
#define TL_EGL_FLAG(flag, text) flag = ExtensionPresent(FBuffer, text);
    TL_EGL_EXTENSION_FLAGS(TL_EGL_FLAG)
#undef TL_EGL_FLAG

    // The four query entry points exist in every version: resolve them as 1.0 functions first.
    FVersion = {3, 0};
    // The provisional 3.0 lets glGetStringi, a 3.0 function, pass the core test before the real
    // version is known.
    ResolveEntryPoints(use, library, true);
    FBuffer = IsTrap(GetString) ? std::string() : Text(GetString(GL_VERSION));
    FVersion = ParseGLVersion(FBuffer);
    // An address may have been found for a function the context does not have, so below 3.0 it is
    // withdrawn again.
    if (FVersion.Major < 3 && !IsTrap(GetStringi))
        GetStringi = TrapOf<decltype(GetStringi)>();
    const int ma = FVersion.Major, mi = FVersion.Minor;
    VERSION_1_0 = true;
    VERSION_1_1 = VersionNotBelow(1, 1, ma, mi);
    VERSION_1_2 = VersionNotBelow(1, 2, ma, mi);
    VERSION_1_3 = VersionNotBelow(1, 3, ma, mi);
    VERSION_1_4 = VersionNotBelow(1, 4, ma, mi);
    VERSION_1_5 = VersionNotBelow(1, 5, ma, mi);
    VERSION_2_0 = VersionNotBelow(2, 0, ma, mi);
    VERSION_2_1 = VersionNotBelow(2, 1, ma, mi);
    VERSION_3_0 = VersionNotBelow(3, 0, ma, mi);
    VERSION_3_1 = VersionNotBelow(3, 1, ma, mi);
    VERSION_3_2 = VersionNotBelow(3, 2, ma, mi);
    VERSION_3_3 = VersionNotBelow(3, 3, ma, mi);
    VERSION_4_0 = VersionNotBelow(4, 0, ma, mi);
    VERSION_4_1 = VersionNotBelow(4, 1, ma, mi);
    VERSION_4_2 = VersionNotBelow(4, 2, ma, mi);

    // The trap test comes first, so a context without glGetString does not use up the single
    // report.
    if (!IsTrap(GetString) && RendererInfoPending().exchange(false)) {
        RenderLogNotice("");
        RenderLogInfo("OpenGL rendering context information:");
        RenderLogInfo("Renderer     : " + Text(GetString(GL_RENDERER)));
        RenderLogInfo("Vendor       : " + Text(GetString(GL_VENDOR)));
        RenderLogInfo("Version      : " + Text(GetString(GL_VERSION)));
        if (VERSION_2_0)
            RenderLogInfo("GLSL version : " + Text(GetString(GL_SHADING_LANGUAGE_VERSION)));
        else
            RenderLogWarning("GLSL version : not supported");
        RenderLogNotice("");
    }

    // A temporary context needs just the version and the query functions. The extension flags and
    // the remaining slots stay as they were.
    if (temporary) {
        FBuffer.clear();
        FInitialized = true;
        return;
    }

    FBuffer.clear();
    // From 3.0 on the extensions are read one by one, because core profiles no longer accept
    // GL_EXTENSIONS in glGetString. Each name gets a trailing space, which gives ExtensionPresent
    // the same format as the old single string.
    if (VERSION_3_0) {
        // Stays zero if glGetIntegerv is missing, so the loop then does nothing.
        GLint count = 0;
        if (!IsTrap(GetIntegerv))
            GetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count && !IsTrap(GetStringi); ++i) {
            FBuffer += Text(GetStringi(GL_EXTENSIONS, GLuint(i)));
            FBuffer += ' ';
        }
    } else if (!IsTrap(GetString)) {
        FBuffer = Text(GetString(GL_EXTENSIONS));
    }
#define TL_GL_FLAG(flag, text) flag = ExtensionPresent(FBuffer, text);
    TL_GL_EXTENSION_FLAGS(TL_GL_FLAG)
#undef TL_GL_FLAG

    ResolveEntryPoints(use, library, false);
    // Comes after the full resolve, since the debug functions are not among the four queries.
    if (FDebug)
        SetUpDebugOutput();
    FBuffer.clear();
    FInitialized = true;
}

void TGLExtensionsAndEntryPoints::SetUpDebugOutput()
{
    if (ARB_debug_output && !IsTrap(DebugMessageCallback)) {
        DebugMessageCallback(&DebugOutputCallbackARB, nullptr);
        // A count of zero means the setting applies to all messages and that FDebugIds is not
        // read; the pointer merely fills the parameter.
        DebugMessageControl(cGLDontCare, cGLDontCare, cGLDontCare, 0, &FDebugIds, GL_TRUE);
        // Makes the driver deliver a message inside the GL call that caused it, so a call stack
        // taken in the callback shows the culprit.
        Enable(cGLDebugOutputSynchronous);
    } else if (AMDX_debug_output && !IsTrap(DebugMessageCallbackAMDX)) {
        DebugMessageCallbackAMDX(&DebugOutputCallbackAMD, nullptr);
        DebugMessageEnableAMDX(0, 0, 0, &FDebugIds, GL_TRUE);
    } else {
        // With no debug extension the flag is dropped, so Close and CheckError do not count on a
        // callback.
        FDebug = false;
    }
}

// The callback is unregistered first, while the debug slots still hold real addresses; this needs
// the context to be current. Afterwards version, GL flags and slots return to their uninitialized
// state.
void TGLExtensionsAndEntryPoints::Close()
{
    if (FDebug) {
        try {
            if (ARB_debug_output && !IsTrap(DebugMessageCallback)) {
                DebugMessageCallback(nullptr, nullptr);
                DebugMessageControl(cGLDontCare, cGLDontCare, cGLDontCare, 0, &FDebugIds, GL_FALSE);
            } else if (AMDX_debug_output && !IsTrap(DebugMessageCallbackAMDX)) {
                DebugMessageCallbackAMDX(nullptr, nullptr);
                DebugMessageEnableAMDX(0, 0, 0, &FDebugIds, GL_FALSE);
            }
        } catch (const ESilentAbort&) {
        }
    }
    VERSION_1_0 = VERSION_1_1 = VERSION_1_2 = VERSION_1_3 = VERSION_1_4 = VERSION_1_5 = false;
    VERSION_2_0 = VERSION_2_1 = VERSION_3_0 = VERSION_3_1 = VERSION_3_2 = VERSION_3_3 = false;
    VERSION_4_0 = VERSION_4_1 = VERSION_4_2 = false;
    FVersion = {};
#define TL_GL_CLEAR(flag, text) flag = false;
    TL_GL_EXTENSION_FLAGS(TL_GL_CLEAR)
#undef TL_GL_CLEAR
#define TL_SLOT_TRAP(name, major, minor, ext, suffix) name = TrapOf<decltype(name)>();
    TL_GL_FUNCTIONS(TL_SLOT_TRAP)
#undef TL_SLOT_TRAP
    FInitialized = false;
}

// Reports the first pending error and discards the rest. No exception leaves it: a throwing
// glGetError ends up as a log line.
void TGLExtensionsAndEntryPoints::CheckError()
{
    if (!FInitialized)
        return;
    try {
        const GLenum error = GetError();
        if (error == GL_NO_ERROR)
            return;
        try {
            std::uint16_t count = 0;
            // GL can hold several error flags at once. The bound stops the loop when glGetError
            // keeps returning an error: the count reaches 6 and the seventh call is the last.
            while (GetError() != GL_NO_ERROR && count < 6)
                ++count;
        } catch (...) {
        }
        // The debug callback already receives a message for the error, so a second log line would
        // repeat it.
        if (FDebug && ARB_debug_output)
            return;
        const char* text = nullptr;
        switch (error) {
        case GL_INVALID_ENUM: text = "Invalid enum"; break;
        case GL_INVALID_VALUE: text = "Invalid value"; break;
        case GL_INVALID_OPERATION: text = "Invalid Operation"; break;
        case GL_OUT_OF_MEMORY: text = "Out of memory"; break;
        // Codes outside the four named ones leave text null and are consumed without a log entry.
        default: break;
        }
        if (text)
            RenderLogError(std::string("OpenGL error - ") + text);
    } catch (...) {
        RenderLogError("OpenGL error - Exception in glGetError");
    }
}

// Drains pending errors without logging, with the same bound as CheckError. It neither tests
// FInitialized nor catches anything, so it expects a table with glGetError resolved.
void TGLExtensionsAndEntryPoints::ClearError()
{
    std::uint16_t count = 0;
    while (GetError() != GL_NO_ERROR && count < 6)
        ++count;
}

// One table shared by all threads that have no current one.
TGLExtensionsAndEntryPoints& NoContextGL()
{
    static TGLExtensionsAndEntryPoints table;
    return table;
}

// Always yields a usable reference, so callers need no null test; ThreadCurrentGL is the one to
// ask whether a table is really set.
TGLExtensionsAndEntryPoints& CurrentGL()
{
    return vCurrentGL ? *vCurrentGL : NoContextGL();
}

TGLExtensionsAndEntryPoints* ThreadCurrentGL()
{
    return vCurrentGL;
}

// Returns the previous table so that a caller can switch briefly and restore it. Null puts the
// thread back on the shared table. The pointer is not owned, so a table must be unset here before
// it is destroyed.
TGLExtensionsAndEntryPoints* SetThreadCurrentGL(TGLExtensionsAndEntryPoints* table)
{
    TGLExtensionsAndEntryPoints* previous = vCurrentGL;
    vCurrentGL = table;
    return previous;
}

} // namespace tl::render
