/*
 * Carries settings between the controls of a target and an ini file, driven by tables whose rows
 * name a section, a key, a kind, a default and a control. LoadSettings walks the read table,
 * parses the text found for a row and sets the control to it or to the default, then switches off
 * what cannot work without a GPU device or a mesher. SaveSettings reads the file again, writes the
 * current control values into it in the save order and replaces it, so lines outside the tables
 * survive. ParseSettingValue and SettingValueText are the two directions of the text conversion
 * and have to agree on each kind.
 */
#include "app/settings/SettingsFile.h"

#include "foundation/FloatText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tl::app {

namespace {

using enum TSettingKind;

// Section names are part of a setting's identity: "Softness Value" stands in the dynamic, hair and
// vertices groups sections, with a different control in each.
constexpr std::string_view cScene = "Scene";
constexpr std::string_view cSimulation = "Simulation parameters";
constexpr std::string_view cCollision = "Collision parameters";
constexpr std::string_view cDynamic = "Dynamic parameters";
constexpr std::string_view cHair = "Hair parameters";
constexpr std::string_view cVerticesTools = "Vertices tools";
constexpr std::string_view cVerticesGroups = "Vertices groups";

// Derives the kind from T, so a row's Kind and the alternative held by its default agree;
// LoadSettings relies on that when it calls std::get by kind. A type other than bool, std::int32_t
// or float counts as skString.
template <typename T>
constexpr TSettingsKey Row(std::string_view section, std::string_view key, T value, std::string_view control)
{
    constexpr TSettingKind kind = std::is_same_v<T, bool>           ? skBool
                                  : std::is_same_v<T, std::int32_t> ? skInteger
                                  : std::is_same_v<T, float>        ? skFloat
                                                                    : skString;
    return {section, key, kind, TSettingValue(std::in_place_type<T>, value), control};
}
// Naming the instantiation fixes T, so arguments convert to it. With T deduced, a string literal
// would give a character pointer, not the std::string_view that the value holds.
constexpr auto Bool = Row<bool>;
constexpr auto Integer = Row<std::int32_t>;
constexpr auto Float = Row<float>;
constexpr auto String = Row<std::string_view>;

// The save order refers to these rows by position, counted from 1, so a row inserted or removed
// above others shifts their numbers there. LoadSettings sets controls in this order.
constexpr std::array<TSettingsKey, 62> cSettingsTable = {{
    Bool(cScene, "Use springs reduction", false, "Spring reduction"),
    String(cScene, "style", cWindowsStyle, cStyleControl),
    Bool(cSimulation, "Floor collision", true, "Floor collision in Y"),
    Float(cSimulation, "Floor collision Value", 0.0f, "Floor height"),
    Bool(cSimulation, "Gravity", true, "Gravity"),
    Float(cSimulation, "Gravity Value", 1.0f, "Gravity value"),
    Bool(cSimulation, "Air resistance", true, "Air resistance"),
    Float(cSimulation, "Air resistance Value", 0.02f, "Air resistance value"),
    Bool(cSimulation, "Inflate", false, "Inflate"),
    Float(cSimulation, "Inflate Value", 10.0f, "Inflate value"),
    Integer(cSimulation, "Nb Sub Samples Value", 4, "Nb Sub Samples"),
    Integer(cSimulation, "Nb iterations Value", 2, "Nb iterations"),
    Bool(cSimulation, "Fast move", true, "Fast animation"),
    Integer(cSimulation, "Fast move Value", 1, "Fast animation refinement"),
    Bool(cSimulation, "Stop at end", true, "Stop at end"),
    Bool(cSimulation, "Use Multithread", true, "Use Multithread"),
    Integer(cSimulation, "Use Multithread Value", 4, "Thread count"),
    Bool(cSimulation, "Use GPU", true, cUseGpuControl),
    Integer(cSimulation, "Carte GPU", 0, "GPU list"),
    Bool(cSimulation, "Use double stick", false, "Double sticks"),
    Float(cCollision, "Collision distance", 0.2f, "Collision distance"),
    Bool(cCollision, "Friction", true, "Friction"),
    Float(cCollision, "Friction Value", 0.6f, "Friction value"),
    Float(cDynamic, "Stretch", 0.1f, "Stretch"),
    Float(cDynamic, "Softness", 0.01f, "Softness"),
    Float(cDynamic, "Node weight", 1.0f, "Node weight"),
    Bool(cDynamic, "Self collision", false, "Self collision apply distance"),
    Float(cDynamic, "Self collision Value", 0.5f, "Self collision distance"),
    Float(cDynamic, "Detection distance Value", 1.0f, "Detection distance"),
    Integer(cDynamic, "Self collision Method", 0, "Self collision method"),
    Integer(cDynamic, "Self collision Direction", 2, "Self collision direction"),
    Bool(cDynamic, "SubDivide", false, "Dynamic SubDivide"),
    Float(cDynamic, "SubDivide Value", 1.0f, "Dynamic subdivision length"),
    Bool(cDynamic, "Use vertices extension", false, "Use vertices extension"),
    Integer(cDynamic, "Extension count Value", 3, "Extension count"),
    Float(cDynamic, "Extension Softness Value", 0.1f, "Extension softness"),
    Bool(cDynamic, "Use vertices neighborhood", true, "Use vertices neighborhood"),
    Float(cDynamic, "Distance Value", 1.0f, "Neighborhood distance"),
    Float(cDynamic, "Softness Value", 0.1f, "Neighborhood softness"),
    Bool(cDynamic, "Distance min", false, "Distance min"),
    Float(cDynamic, "Distance min Value", 0.5f, "Minimum distance"),
    Bool(cDynamic, "Tetras meshing", false, cTetraMeshingControl),
    Float(cDynamic, "Tetras meshing Value", 0.01f, cTetraSoftnessControl),
    Float(cHair, "Selection distance Value", 0.5f, "Hair selection distance"),
    Float(cHair, "Softness Value", 0.1f, "Hair softness"),
    Bool(cVerticesTools, "Extension iterations", false, "Soft selection extension iterations"),
    Integer(cVerticesTools, "Extension iterations value", 10, "Soft selection iterations"),
    Float(cVerticesGroups, "Soft Value", 0.1f, "Group soft"),
    Float(cVerticesGroups, "Collision distance Value", 0.4f, "Group collision distance"),
    Float(cVerticesGroups, "Node weight Value", 1.0f, "Group node weight"),
    Bool(cVerticesGroups, "Scale pour cent", false, "Scale per cent"),
    Bool(cVerticesGroups, "Softness pour cent", false, "Softness per cent"),
    Integer(cVerticesGroups, "Scale Value", 90, "Per cent value"),
    Bool(cVerticesGroups, "Scale Horizontal", false, "Scale horizontal"),
    Bool(cVerticesGroups, "Scale Vertical", false, "Scale vertical"),
    Integer(cVerticesGroups, "Extension count Value", 3, "Rigidify extension count"),
    Float(cVerticesGroups, "Extension Softness Value", 0.1f, "Rigidify extension softness"),
    Float(cVerticesGroups, "Distance Value", 1.0f, "Rigidify neighborhood distance"),
    Float(cVerticesGroups, "Softness Value", 0.1f, "Rigidify neighborhood softness"),
    Bool(cVerticesGroups, "Distance min", false, "Rigidify distance min"),
    Float(cVerticesGroups, "Distance min Value", 0.5f, "Rigidify minimum distance"),
    String(cDynamic, "Programme GMSH", "", cGmshPathControl),
}};

// Their defaults are the form's start states; nothing reads them back.
constexpr std::array<TSettingsKey, 5> cWriteOnlySettings = {{
    Bool(cSimulation, "Inertia", true, "Inertia"),
    Bool(cCollision, "Use animation", false, "Use animation"),
    Bool(cCollision, "SubDivide", false, "Collision SubDivide"),
    Float(cCollision, "SubDivide Value", 1.0f, "Collision subdivision length"),
    Bool(cCollision, "New animation", false, "New animation"),
}};

// The save order as rows of the two tables: n > 0 is row n of the read table, n < 0 row -n of the
// write-only table.
constexpr std::array<int, 67> cSaveOrder = {
    2,  1,                                                                          // Scene
    -1, 3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,     // Simulation
    21, 22, 23, -2, -3, -4, -5,                                                     // Collision
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, // Dynamic
    44, 45, 46, 47,                                                                 // Hair, tools
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61,                         // groups
    62,                                                                             // mesher last
};

// Decodes each sequence and checks the code point, since well-formed lead and continuation bytes
// alone do not make valid UTF-8. An empty text is valid.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin an overlong form of an ASCII character, and leads above
        // 0xF4 only code points past 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, code = lead & 0x1Fu;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, code = lead & 0x0Fu;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, code = lead & 0x07u;
        else
            return false;
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 2 * 64 + 2 =
            // 130 and then 130 * 64 + 44 = 8364, which is U+20AC.
            code = (code << 6) | (next & 0x3Fu);
        }
        // Refuses code points written longer than needed, such as E0 80 AF, which decodes to 0x2F
        // but takes three bytes, and the surrogates, which UTF-8 may not encode.
        const std::uint32_t smallest = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
        if (code < smallest || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu))
            return false;
        i += length;
    }
    return true;
}

// Parses in 64 bits and checks the range afterwards, so 2147483648 gives no value instead of
// wrapping to a negative one.
std::optional<std::int32_t> ParseInteger32(std::string_view text)
{
    const std::optional<std::int64_t> value = foundation::TryParseInteger(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(*value);
}

// The text a control's current value is stored as.
std::string ControlText(const TSettingsTarget& target, const TSettingsKey& row)
{
    // A string control needs no conversion, so skString leaves the switch for the return below it.
    switch (row.Kind) {
    case skBool:
        return SettingValueText(target.GetBool(row.Control));
    case skInteger:
        return SettingValueText(target.GetInteger(row.Control));
    case skFloat:
        return SettingValueText(target.GetFloat(row.Control));
    case skString:
        break;
    }
    return target.GetString(row.Control);
}

} // namespace

std::span<const TSettingsKey> SettingsTable()
{
    return cSettingsTable;
}

std::span<const TSettingsKey> WriteOnlySettings()
{
    return cWriteOnlySettings;
}

std::span<const TSettingsKey* const> SettingsSaveOrder()
{
    // Built once, on the first call. The pointers stay valid because both tables have static
    // storage, and so does the span returned.
    static const std::array<const TSettingsKey*, cSaveOrder.size()> order = [] {
        std::array<const TSettingsKey*, cSaveOrder.size()> rows{};
        // Entry 2 gives cSettingsTable[1], the style, and entry -1 gives cWriteOnlySettings[0],
        // the inertia. Counting from 1 leaves the sign free to choose the table; 0 names no row
        // and must not appear.
        for (std::size_t i = 0; i < cSaveOrder.size(); ++i)
            rows[i] = cSaveOrder[i] > 0 ? &cSettingsTable[std::size_t(cSaveOrder[i] - 1)]
                                        : &cWriteOnlySettings[std::size_t(-cSaveOrder[i] - 1)];
        return rows;
    }();
    return order;
}

// Gives no value for text that does not fit the kind, and leaves the fallback to the caller. A
// string result is a view into the text passed in, so that text must outlive it.
std::optional<TSettingValue> ParseSettingValue(TSettingKind kind, std::string_view text)
{
    switch (kind) {
    case skBool:
        // A flag is stored as a number, and one other than 0 counts as set: "2" reads as true and
        // is saved again as "1".
        if (const std::optional<std::int32_t> value = ParseInteger32(text))
            return TSettingValue(*value != 0);
        return std::nullopt;
    case skInteger:
        if (const std::optional<std::int32_t> value = ParseInteger32(text))
            return TSettingValue(*value);
        return std::nullopt;
    case skFloat:
        // The parser also knows "INF" and "NAN"; no control holds either.
        if (const std::optional<float> value = foundation::TryParseSingle(text);
            value && std::isfinite(*value))
            return TSettingValue(*value);
        return std::nullopt;
    case skString:
        // A tab is the one control character a string may hold; DEL is refused along with those
        // below 0x20.
        for (const char c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F')
                return std::nullopt;
        if (!IsValidUtf8(text))
            return std::nullopt;
        return TSettingValue(text);
    }
    return std::nullopt;
}

// The visitor has one overload for each alternative, so a bool is written as "1" or "0", the form
// that ParseSettingValue reads as an integer.
std::string SettingValueText(const TSettingValue& value)
{
    struct TVisitor
    {
        std::string operator()(bool v) const { return v ? "1" : "0"; }
        std::string operator()(std::int32_t v) const
        {
            // Room for the longest value, "-2147483648", with its 11 characters. std::to_chars
            // writes no closing NUL, so the string is built up to the end pointer it returns.
            char digits[16];
            return std::string(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
        }
        std::string operator()(float v) const { return foundation::FormatGeneralFloat(double(v)); }
        std::string operator()(std::string_view v) const { return std::string(v); }
    };
    return std::visit(TVisitor{}, value);
}

// Sets the control of each row in the read table, from the file or from the default, so a key
// missing from the file resets its control and does not leave the former value. The write-only
// rows are not touched.
TSettingsLoadResult LoadSettings(TSettingsTarget& target, const TIniFile& file, bool gpuDeviceStarted)
{
    TSettingsLoadResult result;
    for (const TSettingsKey& row : cSettingsTable) {
        // Has to live as long as the value below, which for a string is a view into it.
        const std::optional<std::string> text = file.ReadString(row.Section, row.Key);
        std::optional<TSettingValue> value = text ? ParseSettingValue(row.Kind, *text) : std::nullopt;
        // Only text that is present but does not parse is reported; an absent key takes its
        // default silently. The pointer leads into the static table and outlives this call.
        if (text && !value)
            result.Rejected.push_back(&row);
        const TSettingValue& v = value ? *value : row.Default;
        if (row.Control == cUseGpuControl && !gpuDeviceStarted) {
            // The tick would send runs to a device that is not there.
            target.SetBool(row.Control, false);
            target.SetEnabled(row.Control, false);
            continue;
        }
        switch (row.Kind) {
        case skBool:
            target.SetBool(row.Control, std::get<bool>(v));
            break;
        case skInteger:
            target.SetInteger(row.Control, std::get<std::int32_t>(v));
            break;
        case skFloat:
            target.SetFloat(row.Control, std::get<float>(v));
            break;
        case skString:
            // The style is one of two: text that is not exactly cCarbonStyle selects
            // cWindowsStyle, and is not listed as rejected.
            if (row.Control == cStyleControl)
                target.SetString(row.Control, std::get<std::string_view>(v) == cCarbonStyle ? cCarbonStyle
                                                                                            : cWindowsStyle);
            else
                target.SetString(row.Control, std::get<std::string_view>(v));
            break;
        }
    }
    // Without a mesher there are no tetrahedra to make.
    if (target.GetString(cGmshPathControl).empty()) {
        target.SetBool(cTetraMeshingControl, false);
        target.SetEnabled(cTetraMeshingControl, false);
        target.SetEnabled(cTetraSoftnessControl, false);
    }
    return result;
}

// A missing or unreadable file yields no keys, so the controls get their defaults, and State and
// Message tell the caller why.
TSettingsLoadResult LoadSettings(TSettingsTarget& target, const std::filesystem::path& iniPath,
                                 bool gpuDeviceStarted)
{
    TIniReadResult read = ReadIniFile(iniPath);
    TSettingsLoadResult result = LoadSettings(target, read.File, gpuDeviceStarted);
    result.State = read.State;
    result.Message = std::move(read.Message);
    return result;
}

// Unlike LoadSettings, which only disables the control, this sets its enabled state both ways, so
// the control can come back once a device has started. A started device does not set the tick
// itself.
void ApplyGpuAvailability(TSettingsTarget& target, bool gpuDeviceStarted)
{
    if (!gpuDeviceStarted)
        target.SetBool(cUseGpuControl, false);
    target.SetEnabled(cUseGpuControl, gpuDeviceStarted);
}

TSettingsSaveResult SaveSettings(const TSettingsTarget& target, const std::filesystem::path& iniPath)
{
    TSettingsSaveResult result;
    // Read afresh at each save, so that changes made to other lines of the file since it was
    // loaded are kept. A missing file reads as an empty one, and the save then creates it.
    TIniReadResult read = ReadIniFile(iniPath);
    // The parsed file is empty in this case, and writing it would replace the unread content with
    // these keys alone.
    if (read.State == TIniFileState::ifsUnreadable) {
        result.Message = read.Message + " The settings were not saved, so that nothing in it is lost.";
        return result;
    }
    std::string refused;
    for (const TSettingsKey* row : SettingsSaveOrder()) {
        const std::string text = ControlText(target, *row);
        // A refused value leaves its old line as it was, and the remaining rows are still written.
        // The names are joined for the message, as in "a", "b".
        if (!read.File.WriteString(row->Section, row->Key, text))
            refused += (refused.empty() ? "" : ", ") + std::string("\"") + std::string(row->Key) + "\"";
    }
    const TIniWriteResult written = WriteIniFile(iniPath, read.File);
    result.Saved = written.Written;
    result.Message = written.Message;
    // Only after a successful write, so that the reason for a failed one is not replaced. Saved
    // can therefore be true while Message holds text.
    if (written.Written && !refused.empty())
        result.Message = "These settings hold a line break and kept their former value: " + refused + ".";
    return result;
}

} // namespace tl::app
