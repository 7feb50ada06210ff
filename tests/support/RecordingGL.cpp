/*
 * Stands in for a GL driver by generating one static function per GL entry point, each of which
 * logs its call as text and then returns a scripted answer. The functions carry no object, so they
 * find their recorder through a thread-local pointer that Install sets and Uninstall puts back.
 * Filling a table looks these functions up by name and borrows the same pointer for that time. A
 * call made through a filled table therefore needs a recorder installed on the calling thread.
 */
#include "tests/support/RecordingGL.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace tl::testsupport {

using render::TGLSlot;

namespace {
// Null while no recorder is active on this thread; code reaches it through Active(), which throws
// in that case.
thread_local TRecordingGL* vRecorder = nullptr;

template <TGLSlot S, typename TFunc>
struct TRecorder;

// Takes the function pointer type apart, so that Call has the very parameters and result of the GL
// function it replaces.
template <TGLSlot S, typename TResult, typename... TArgs>
struct TRecorder<S, TResult (*)(TArgs...)>
{
    static TResult Call(TArgs... args)
    {
        TRecordingGL& r = TRecordingGL::Active();
        // Skips the two letters "gl" of the slot's name. The call is logged before the answer is
        // worked out, so queries appear in the log too.
        r.Record(TRecordingGL::Call(render::GLSlotName(S) + 2, args...));
        if constexpr (S == TGLSlot::GetError) {
            // Scripted errors are handed out oldest first, one per call.
            if (r.FErrors.empty())
                return GL_NO_ERROR;
            const GLenum e = r.FErrors.front();
            r.FErrors.pop_front();
            return e;
        } else if constexpr (S == TGLSlot::GetString) {
            const GLenum what = std::get<0>(std::tuple<TArgs...>(args...));
            if (what == GL_VERSION)
                return reinterpret_cast<const GLubyte*>(r.FVersion.c_str());
            if (what == GL_EXTENSIONS)
                return reinterpret_cast<const GLubyte*>(r.FExtensionText.c_str());
            return reinterpret_cast<const GLubyte*>("Recording");
        } else if constexpr (S == TGLSlot::GetStringi) {
            const GLuint index = std::get<1>(std::tuple<TArgs...>(args...));
            // An index past the list throws std::out_of_range.
            return reinterpret_cast<const GLubyte*>(r.FExtensions.at(index).c_str());
        } else if constexpr (S == TGLSlot::GetIntegerv) {
            auto [what, out] = std::tuple<TArgs...>(args...);
            *out = what == GL_NUM_EXTENSIONS ? GLint(r.FExtensions.size()) : r.FIntegers[what];
        } else if constexpr (S == TGLSlot::GenLists) {
            const GLsizei count = std::get<0>(std::tuple<TArgs...>(args...));
            // Reserves a run of names: with the next name at 1 and a count of 3, it returns 1 and
            // leaves 4. Lists, textures and buffers share the counter, so their names do not
            // collide.
            const GLuint first = r.FNextName;
            r.FNextName += GLuint(count);
            return first;
        } else if constexpr (S == TGLSlot::GenTextures || S == TGLSlot::GenBuffers) {
            auto [count, out] = std::tuple<TArgs...>(args...);
            for (GLsizei i = 0; i < count; ++i)
                out[i] = r.FNextName++;
        } else if constexpr (S == TGLSlot::IsList || S == TGLSlot::IsTexture || S == TGLSlot::IsBuffer) {
            return GL_TRUE;
        } else if constexpr (S == TGLSlot::LoadMatrixf) {
            const GLfloat* m = std::get<0>(std::tuple<TArgs...>(args...));
            // The sixteen values are copied because the log shows a pointer only as "p" and the
            // caller may reuse its array.
            std::array<GLfloat, 16>& kept = r.FLoadedMatrices.emplace_back();
            std::copy(m, m + 16, kept.begin());
        } else if constexpr (!std::is_void_v<TResult>) {
            return TResult{};
        }
    }
};

// Built once, on first use. Each function is entered under its plain name and again with its
// suffix, so either spelling finds the same recorder; an empty suffix just writes the same key
// twice.
const std::unordered_map<std::string, void*>& RecorderAddresses()
{
    static const std::unordered_map<std::string, void*> map = [] {
        std::unordered_map<std::string, void*> m;
#define TL_RECORDER(name, major, minor, ext, suffix)                                                           \
    {                                                                                                          \
        void* address = reinterpret_cast<void*>(&TRecorder<TGLSlot::name, decltype(&::gl##name)>::Call);       \
        m["gl" #name] = address;                                                                               \
        m[std::string("gl" #name) + suffix] = address;                                                        \
    }
        TL_GL_FUNCTIONS(TL_RECORDER)
#undef TL_RECORDER
        return m;
    }();
    return map;
}
} // namespace


TRecordingGL& TRecordingGL::Active()
{
    if (!vRecorder)
        throw std::logic_error("no recording GL table is installed on this thread");
    return *vRecorder;
}

std::vector<std::string> TRecordingGL::DefaultExtensions()
{
    return {"GL_ARB_multitexture", "GL_ARB_vertex_buffer_object", "GL_ARB_debug_output",
            "GL_EXT_compiled_vertex_array", "GL_ARB_framebuffer_object", "GL_ARB_point_parameters"};
}

TRecordingGL::TRecordingGL(std::string version, std::vector<std::string> extensions)
    : FVersion(std::move(version)), FExtensions(std::move(extensions))
{
    // The joined text is made only here, so a later change to FExtensions does not reach the
    // GL_EXTENSIONS string.
    for (const std::string& e : FExtensions)
        FExtensionText += e + ' ';
    // The limits are set before the table is initialised, so a query made meanwhile already gets
    // them.
    FIntegers[GL_MAX_TEXTURE_UNITS] = 8;
    FIntegers[GL_MAX_TEXTURE_IMAGE_UNITS] = 32;
    FIntegers[GL_MAX_LIGHTS] = 8;
    FIntegers[GL_MAX_TEXTURE_SIZE] = 16384;
    InitializeTable(FTable);
}

// Makes this object the active recorder while the table initialises, so the version and extension
// answers are its own, then puts the former one back. The log is cut to its earlier length, which
// keeps the set-up queries out of Calls().
void TRecordingGL::InitializeTable(render::TGLExtensionsAndEntryPoints& table)
{
    TRecordingGL* previous = vRecorder;
    vRecorder = this;
    const std::size_t before = FCalls.size();
    table.Initialize(false, "", [](const char* name) -> void* {
        const auto& map = RecorderAddresses();
        const auto it = map.find(name);
        return it == map.end() ? nullptr : it->second;
    });
    vRecorder = previous;
    FCalls.resize(before);
}

TRecordingGL::~TRecordingGL()
{
    // Otherwise the thread would keep pointers to a destroyed table and recorder.
    Uninstall();
}

void TRecordingGL::Install()
{
    // A second Install would save this object as its own predecessor, and Uninstall could no
    // longer bring back the earlier table.
    if (FInstalled)
        return;
    // Table and recorder are saved together, so nested recorders work when they are uninstalled in
    // reverse order on the same thread.
    FPrevious = render::SetThreadCurrentGL(&FTable);
    FPreviousRecorder = vRecorder;
    vRecorder = this;
    FInstalled = true;
}

void TRecordingGL::Uninstall()
{
    if (!FInstalled)
        return;
    render::SetThreadCurrentGL(FPrevious);
    vRecorder = FPreviousRecorder;
    FInstalled = false;
}

std::vector<std::string> TRecordingGL::CallsOf(std::string_view name) const
{
    std::vector<std::string> result;
    // The bracket must follow the name at once, so "Enable" finds "Enable(3042)" but not
    // "EnableClientState(...)".
    for (const std::string& c : FCalls)
        if (c.compare(0, name.size(), name) == 0 && c.size() > name.size() && c[name.size()] == '(')
            result.push_back(c);
    return result;
}

} // namespace tl::testsupport
