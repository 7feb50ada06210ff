#pragma once
// A capability table whose every entry point records its call ("Enable(3042)") instead of drawing, with
// scripted answers for the queries (version, extensions, limits, pending errors, new names). Install it
// as the calling thread's table to check the exact GL call sequence of code under test.
#include "render/OpenGLAdapter.h"

#include <array>
#include <charconv>
#include <deque>
#include <type_traits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tl::testsupport {

class TRecordingGL
{
public:
    /// A table initialised as a context of `version` with the given extension words.
    explicit TRecordingGL(std::string version = "4.5 (Compatibility Profile) Recording",
                          std::vector<std::string> extensions = DefaultExtensions());
    ~TRecordingGL();
    TRecordingGL(const TRecordingGL&) = delete;
    TRecordingGL& operator=(const TRecordingGL&) = delete;

    [[nodiscard]] static std::vector<std::string> DefaultExtensions();
    /// Makes this the calling thread's table (and the recorder its calls report to) until Uninstall or
    /// destruction; the table that was current before comes back then.
    void Install();
    void Uninstall();

    [[nodiscard]] render::TGLExtensionsAndEntryPoints& Table() { return FTable; }
    /// Fills another table (a fake context's) with this recorder's entry points and answers; its calls
    /// report to whichever recorder is installed on the calling thread.
    void InitializeTable(render::TGLExtensionsAndEntryPoints& table);
    [[nodiscard]] const std::vector<std::string>& Calls() const { return FCalls; }
    /// The calls whose name is `name`.
    [[nodiscard]] std::vector<std::string> CallsOf(std::string_view name) const;
    void Clear()
    {
        FCalls.clear();
        FLoadedMatrices.clear();
    }

    /// The text a call records: "Name(a, b)", integers in decimal, floats shortest, pointers "p".
    template <typename... TArgs>
    [[nodiscard]] static std::string Call(std::string_view name, TArgs... args)
    {
        std::string text(name);
        text += '(';
        bool first = true;
        ((text += (first ? "" : ", "), text += FormatArg(args), first = false), ...);
        text += ')';
        return text;
    }
    template <typename T>
    [[nodiscard]] static std::string FormatArg(T value)
    {
        if constexpr (std::is_pointer_v<T>) {
            return value ? "p" : "0";
        } else if constexpr (std::is_floating_point_v<T>) {
            char buffer[64];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
            return std::string(buffer, result.ptr);
        } else {
            return std::to_string(static_cast<long long>(value));
        }
    }

    std::deque<GLenum> FErrors;          ///< answers of glGetError, then GL_NO_ERROR
    std::map<GLenum, GLint> FIntegers;   ///< answers of glGetIntegerv (0 when absent)
    GLuint FNextName = 1;                ///< the next name glGen* gives
    std::vector<std::array<GLfloat, 16>> FLoadedMatrices; ///< the values of every glLoadMatrixf, in order
    std::string FVersion;
    std::vector<std::string> FExtensions;
    std::string FExtensionText;

    void Record(std::string text) { FCalls.push_back(std::move(text)); }
    [[nodiscard]] static TRecordingGL& Active();

private:
    render::TGLExtensionsAndEntryPoints FTable;
    std::vector<std::string> FCalls;
    render::TGLExtensionsAndEntryPoints* FPrevious = nullptr;
    TRecordingGL* FPreviousRecorder = nullptr;
    bool FInstalled = false;
};

} // namespace tl::testsupport
