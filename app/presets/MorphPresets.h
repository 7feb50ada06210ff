#pragma once
// Dynamic-morph preset files (".dmo" under "Dynamic Morphs"): one line per morph wire, fourteen
// "key:value;" pairs in a fixed order, CR LF line ends. Numbers are written and read with '.'
// whatever the locale. A whole file is checked before anything of it is used, so a damaged line
// applies nothing; names holding ':' or ';' are refused because they would shift every later value.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::app {

/// One wire as a preset line holds it. Directions in the order up, down, left, right.
struct TMorphPresetLine
{
    std::int32_t ReferenceNode = 0;
    std::int32_t LeftNode = -1; ///< the wire's side vertex (the page's "left")
    std::int32_t UpNode = -1;
    float Softness = 0;
    std::array<std::string, 4> Morphs;
    std::array<float, 4> MaximumDeformations{};
    float Gravity = 1;
    std::int32_t Iterations = 2;

    friend bool operator==(const TMorphPresetLine&, const TMorphPresetLine&) = default;
};

/// A preset file holds a line of some hundred bytes per wire: more than this is no preset.
inline constexpr std::uintmax_t cMaxMorphPresetBytes = 4u << 20;

/// Why a morph-controller name cannot be used (a separator, a line end or another control character,
/// bytes that are not UTF-8); empty when it can.
[[nodiscard]] std::string MorphNameError(std::string_view name);
/// Why a preset name cannot be a file name under the presets folder; empty when it can.
[[nodiscard]] std::string PresetNameError(std::string_view name);

/// The line of a wire, without its line end.
[[nodiscard]] std::string FormatMorphPresetLine(const TMorphPresetLine& line);
/// The file's text: every line followed by CR LF. Throws std::invalid_argument naming the morph when a
/// name cannot be written.
[[nodiscard]] std::string FormatMorphPreset(const std::vector<TMorphPresetLine>& lines);

struct TMorphPresetParse
{
    std::vector<TMorphPresetLine> Lines;
    std::string Error; ///< empty when every line was read; else what is wrong and on which line
    [[nodiscard]] bool Ok() const { return Error.empty(); }
};
/// Every non-empty line of the text (CR LF or LF ends). On the first bad line (a morph name the writer
/// would refuse included): no lines, and the error with the line's number (from 1).
[[nodiscard]] TMorphPresetParse ParseMorphPreset(std::string_view text);
/// The preset file read and parsed; the error names the file. What is not a regular file or holds more
/// than cMaxMorphPresetBytes is refused before it is read.
[[nodiscard]] TMorphPresetParse ReadMorphPresetFile(const std::filesystem::path& file);

} // namespace tl::app
