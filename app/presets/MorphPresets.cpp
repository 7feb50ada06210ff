#include "app/presets/MorphPresets.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "foundation/Classes.h"
#include "foundation/FloatText.h"
#include "foundation/RecordText.h"
#include "foundation/SafeFiles.h"
#include "foundation/TextExcerpt.h"

namespace tl::app {

namespace {

constexpr std::array<std::string_view, 14> cKeys = {
    "Reference Node", "Left Node",           "Up Node",     "Softness",
    "Up Morph",       "Maximum Deformation", "Down Morph",  "Maximum Deformation",
    "Left Morph",     "Maximum Deformation", "Right Morph", "Maximum Deformation",
    "Gravity",        "Iterations"};

std::string Real(float value)
{
    return foundation::FormatGeneralFloat(double(value), 15);
}

/// Text of a file or a name as a message shows it: plain UTF-8 text as it stands, anything else (a
/// control byte, a byte that is no text) escaped, so that nothing of a file reaches the box raw.
bool IsPlainText(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == 0x7F || !foundation::DecodeUtf8(text, at))
            return false;
    }
    return true;
}

std::string ShownName(std::string_view name)
{
    return IsPlainText(name) ? std::string(name) : foundation::QuotedExcerpt(name);
}

/// A piece of a line in double quotes, or escaped and cut when it is no short plain text.
std::string ShownPiece(std::string_view piece)
{
    constexpr std::size_t cLongestShown = 40; ///< bytes, as the escaped form cuts
    if (piece.size() > cLongestShown || !IsPlainText(piece))
        return foundation::QuotedExcerpt(piece);
    std::string shown(1, '"');
    return shown.append(piece).append(1, '"');
}

std::optional<std::int32_t> Integer(std::string_view text)
{
    const std::optional<std::int64_t> value = foundation::TryParseInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return std::int32_t(*value);
}

} // namespace

std::string MorphNameError(std::string_view name)
{
    if (name.find_first_of(":;") != std::string_view::npos) {
        std::string error = "The morph-controller name ";
        return error.append(ShownPiece(name)).append(" must not contain ':' or ';'.");
    }
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return "A morph-controller name must hold one line.";
    for (std::size_t at = 0; at < name.size();) {
        const auto c = static_cast<unsigned char>(name[at]);
        if (c < 0x20 || c == 0x7F) {
            std::string error = "The morph-controller name ";
            return error.append(foundation::QuotedExcerpt(name))
                .append(" must not contain control characters.");
        }
        if (!foundation::DecodeUtf8(name, at)) {
            std::string error = "The morph-controller name ";
            return error.append(foundation::QuotedExcerpt(name)).append(" is not UTF-8 text.");
        }
    }
    return {};
}

std::string PresetNameError(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return "The preset needs a name.";
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        std::string error = "The preset name ";
        return error.append(ShownPiece(name)).append(" must not contain '/' or '\\'.");
    }
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return "The preset name must not contain control characters.";
    return {};
}

std::string FormatMorphPresetLine(const TMorphPresetLine& line)
{
    const std::array<std::string, 14> values = {std::to_string(line.ReferenceNode),
                                                std::to_string(line.LeftNode),
                                                std::to_string(line.UpNode),
                                                Real(line.Softness),
                                                line.Morphs[0],
                                                Real(line.MaximumDeformations[0]),
                                                line.Morphs[1],
                                                Real(line.MaximumDeformations[1]),
                                                line.Morphs[2],
                                                Real(line.MaximumDeformations[2]),
                                                line.Morphs[3],
                                                Real(line.MaximumDeformations[3]),
                                                Real(line.Gravity),
                                                std::to_string(line.Iterations)};
    std::string text;
    for (std::size_t i = 0; i < cKeys.size(); ++i)
        text.append(cKeys[i]).append(":").append(values[i]).append(";");
    return text;
}

std::string FormatMorphPreset(const std::vector<TMorphPresetLine>& lines)
{
    std::string text;
    for (const TMorphPresetLine& line : lines) {
        for (const std::string& morph : line.Morphs)
            if (const std::string error = MorphNameError(morph); !error.empty())
                throw std::invalid_argument(error);
        text += FormatMorphPresetLine(line) + "\r\n";
    }
    return text;
}

TMorphPresetParse ParseMorphPreset(std::string_view text)
{
    TMorphPresetParse result;
    std::int32_t number = 0;
    const auto fail = [&](const std::string& why) {
        result.Lines.clear();
        result.Error = "Line ";
        result.Error.append(std::to_string(number)).append(": ").append(why);
        return result;
    };
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::vector<std::string_view> pieces = foundation::SplitRecordPieces(line);
        if (pieces.size() != 28) {
            std::string why = "28 pieces expected, ";
            why.append(std::to_string(pieces.size())).append(" found.");
            return fail(why);
        }
        for (std::size_t k = 0; k < cKeys.size(); ++k)
            if (pieces[2 * k] != cKeys[k]) {
                std::string why = "\"";
                why.append(cKeys[k])
                    .append("\" expected, ")
                    .append(ShownPiece(pieces[2 * k]))
                    .append(" found.");
                return fail(why);
            }
        TMorphPresetLine wire;
        const auto integer = [&](std::size_t piece, std::int32_t& target) {
            const std::optional<std::int32_t> value = Integer(pieces[piece]);
            if (value)
                target = *value;
            return value.has_value();
        };
        const auto real = [&](std::size_t piece, float& target) {
            const std::optional<float> value = foundation::TryParseSingle(pieces[piece]);
            if (!value || !std::isfinite(*value))
                return false;
            target = *value;
            return true;
        };
        bool ok = integer(1, wire.ReferenceNode) && integer(3, wire.LeftNode) && integer(5, wire.UpNode) &&
                  real(7, wire.Softness) && real(25, wire.Gravity) && integer(27, wire.Iterations);
        for (std::size_t d = 0; ok && d < 4; ++d) {
            wire.Morphs[d] = std::string(pieces[9 + 4 * d]);
            ok = real(11 + 4 * d, wire.MaximumDeformations[d]);
        }
        if (!ok)
            return fail("a value is not a number.");
        for (const std::string& morph : wire.Morphs)
            if (const std::string error = MorphNameError(morph); !error.empty())
                return fail(error);
        if (wire.ReferenceNode < 0)
            return fail("the reference node is negative.");
        result.Lines.push_back(std::move(wire));
    }
    return result;
}

TMorphPresetParse ReadMorphPresetFile(const std::filesystem::path& file)
{
    const std::string name = ShownName(file.filename().string());
    TMorphPresetParse refused;
    // Opened once and checked as opened: a FIFO at the name, whenever it came, is refused at once.
    const foundation::TBoundedRead read = foundation::ReadFileBounded(file, cMaxMorphPresetBytes);
    switch (read.Kind) {
    case foundation::TReadFault::rfNone: {
        TMorphPresetParse parsed = ParseMorphPreset(read.Bytes);
        if (!parsed.Ok())
            parsed.Error = name + ": " + parsed.Error;
        return parsed;
    }
    case foundation::TReadFault::rfMissing:
        refused.Error = "The file " + name + " cannot be read.";
        break;
    case foundation::TReadFault::rfFolder:
    case foundation::TReadFault::rfNotRegular:
        refused.Error = "The file " + name + " cannot be read: it " + read.Fault + ".";
        break;
    case foundation::TReadFault::rfTooLarge:
        refused.Error = "The file " + name + " holds " + std::to_string(read.Size) +
                        " bytes, more than a dynamic-morph preset can (" +
                        std::to_string(cMaxMorphPresetBytes) + ").";
        break;
    case foundation::TReadFault::rfGrew:
        refused.Error = "The file " + name + " grew past " + std::to_string(cMaxMorphPresetBytes) +
                        " bytes while it was read.";
        break;
    case foundation::TReadFault::rfUnreadable:
        refused.Error = "The file " + name + " " + read.Fault + ".";
        break;
    }
    return refused;
}

} // namespace tl::app
