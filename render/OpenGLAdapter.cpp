#include "render/OpenGLAdapter.h"

#include "render/RenderLog.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>

namespace tl::render {

namespace {

constexpr GLenum cGLDontCare = 0x1100;
constexpr GLenum cGLDebugOutputSynchronous = 0x8242;

TGLProcLookup& ProcLookupSlot()
{
    static TGLProcLookup lookup;
    return lookup;
}

std::atomic<bool>& RendererInfoPending()
{
    static std::atomic<bool> pending{true};
    return pending;
}

thread_local TGLExtensionsAndEntryPoints* vCurrentGL = nullptr;

constexpr std::array<const char*, cGLSlotCount> cSlotNames = {
#define TL_SLOT_NAME(name, major, minor, ext, suffix) "gl" #name,
    TL_GL_FUNCTIONS(TL_SLOT_NAME)
#undef TL_SLOT_NAME
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Text(const GLubyte* s)
{
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

void GLAPIENTRY DebugOutputCallbackARB(GLenum, GLenum, GLuint, GLenum, GLsizei length, const GLchar* message,
                                       const void*)
{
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

const char* GLSlotName(TGLSlot slot)
{
    return cSlotNames[std::size_t(slot)];
}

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
    if (e1 != std::errc() || e2 != std::errc() || p1 != text.data() + dot || p2 != text.data() + last)
        return {};
    return version;
}

bool ExtensionPresent(std::string_view text, std::string_view name)
{
    if (name.empty())
        return false;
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
    if (TGLExtensionsAndEntryPoints::IsTrap(gl.GetString))
        return false;
    return Text(gl.GetString(GL_VERSION)).find("Mesa") != std::string::npos;
}

void UndefinedEntryPointTrap()
{
    RenderLogError("Call OpenGL function with undefined entry point");
    throw ESilentAbort();
}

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

void TGLExtensionsAndEntryPoints::ResolveEntryPoints(const TGLProcLookup& lookup, bool onlyQueries)
{
    const int major = FVersion.Major;
    const int minor = FVersion.Minor;
    // The core name when the version has it, the suffixed name when only the extension does; a
    // lookup that answers null also leaves the trap.
    auto resolve = [&](auto& slot, const char* coreName, bool core, bool extension, const char* suffix) {
        using TFunc = std::remove_reference_t<decltype(slot)>;
        slot = TrapOf<TFunc>();
        std::string name;
        if (core)
            name = coreName;
        else if (extension)
            name = std::string(coreName) + suffix;
        else
            return;
        if (void* address = lookup ? lookup(name.c_str()) : nullptr)
            slot = reinterpret_cast<TFunc>(address);
    };
    auto isQuery = [](TGLSlot s) {
        return s == TGLSlot::GetError || s == TGLSlot::GetString || s == TGLSlot::GetStringi ||
               s == TGLSlot::GetIntegerv;
    };
#define TL_SLOT_RESOLVE(name, reqMajor, reqMinor, ext, suffix)                                              \
    if (!onlyQueries || isQuery(TGLSlot::name))                                                             \
        resolve(name, "gl" #name, VersionNotBelow(reqMajor, reqMinor, major, minor), ext, suffix);
    TL_GL_FUNCTIONS(TL_SLOT_RESOLVE)
#undef TL_SLOT_RESOLVE
}

void TGLExtensionsAndEntryPoints::Initialize(bool temporary, std::string_view platformExtensions,
                                             const TGLProcLookup& lookup)
{
    const TGLProcLookup& use = lookup ? lookup : GLProcLookup();
    RenderLogNotice("Getting OpenGL entry points and extension");

    FBuffer.assign(platformExtensions);
#define TL_EGL_FLAG(flag, text) flag = ExtensionPresent(FBuffer, text);
    TL_EGL_EXTENSION_FLAGS(TL_EGL_FLAG)
#undef TL_EGL_FLAG

    // The four query entry points exist in every version: resolve them as 1.0 functions first.
    FVersion = {3, 0};
    ResolveEntryPoints(use, true);
    FBuffer = IsTrap(GetString) ? std::string() : Text(GetString(GL_VERSION));
    FVersion = ParseGLVersion(FBuffer);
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

    if (temporary) {
        FBuffer.clear();
        FInitialized = true;
        return;
    }

    FBuffer.clear();
    if (VERSION_3_0) {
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

    ResolveEntryPoints(use, false);
    if (FDebug)
        SetUpDebugOutput();
    FBuffer.clear();
    FInitialized = true;
}

void TGLExtensionsAndEntryPoints::SetUpDebugOutput()
{
    if (ARB_debug_output && !IsTrap(DebugMessageCallback)) {
        DebugMessageCallback(&DebugOutputCallbackARB, nullptr);
        DebugMessageControl(cGLDontCare, cGLDontCare, cGLDontCare, 0, &FDebugIds, GL_TRUE);
        Enable(cGLDebugOutputSynchronous);
    } else if (AMDX_debug_output && !IsTrap(DebugMessageCallbackAMD)) {
        DebugMessageCallbackAMD(&DebugOutputCallbackAMD, nullptr);
        DebugMessageEnableAMD(0, 0, 0, &FDebugIds, GL_TRUE);
    } else {
        FDebug = false;
    }
}

void TGLExtensionsAndEntryPoints::Close()
{
    if (FDebug) {
        try {
            if (ARB_debug_output && !IsTrap(DebugMessageCallback)) {
                DebugMessageCallback(nullptr, nullptr);
                DebugMessageControl(cGLDontCare, cGLDontCare, cGLDontCare, 0, &FDebugIds, GL_FALSE);
            } else if (AMDX_debug_output && !IsTrap(DebugMessageCallbackAMD)) {
                DebugMessageCallbackAMD(nullptr, nullptr);
                DebugMessageEnableAMD(0, 0, 0, &FDebugIds, GL_FALSE);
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
            while (GetError() != GL_NO_ERROR && count < 6)
                ++count;
        } catch (...) {
        }
        if (FDebug && ARB_debug_output)
            return;
        const char* text = nullptr;
        switch (error) {
        case GL_INVALID_ENUM: text = "Invalid enum"; break;
        case GL_INVALID_VALUE: text = "Invalid value"; break;
        case GL_INVALID_OPERATION: text = "Invalid Operation"; break;
        case GL_OUT_OF_MEMORY: text = "Out of memory"; break;
        default: break;
        }
        if (text)
            RenderLogError(std::string("OpenGL error - ") + text);
    } catch (...) {
        RenderLogError("OpenGL error - Exception in glGetError");
    }
}

void TGLExtensionsAndEntryPoints::ClearError()
{
    std::uint16_t count = 0;
    while (GetError() != GL_NO_ERROR && count < 6)
        ++count;
}

TGLExtensionsAndEntryPoints& NoContextGL()
{
    static TGLExtensionsAndEntryPoints table;
    return table;
}

TGLExtensionsAndEntryPoints& CurrentGL()
{
    return vCurrentGL ? *vCurrentGL : NoContextGL();
}

TGLExtensionsAndEntryPoints* ThreadCurrentGL()
{
    return vCurrentGL;
}

TGLExtensionsAndEntryPoints* SetThreadCurrentGL(TGLExtensionsAndEntryPoints* table)
{
    TGLExtensionsAndEntryPoints* previous = vCurrentGL;
    vCurrentGL = table;
    return previous;
}

} // namespace tl::render
