#pragma once
// The settings file: one row per stored key (section, key, kind, default when missing, the control it
// feeds), read into the window's controls and written back from them through TSettingsTarget, so
// the same rows can serve resets, history and assistants.
#include "app/settings/IniFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tl::app {

enum class TSettingKind : std::uint8_t
{
    skBool,    ///< written 1 or 0, read as true when the integer is not 0
    skInteger, ///< decimal, 32 bits
    skFloat,   ///< single, general format with 15 significant digits
    skString
};

using TSettingValue = std::variant<bool, std::int32_t, float, std::string_view>;

struct TSettingsKey
{
    std::string_view Section;
    std::string_view Key;
    TSettingKind Kind;
    TSettingValue Default; ///< what a missing or unreadable value gives
    std::string_view Control;
};

/// The window side of the settings: the controls' values by control name. Setting a value runs the
/// control's change handler and clamps it to the control's range, as a user edit would.
class TSettingsTarget
{
public:
    virtual ~TSettingsTarget() = default;
    [[nodiscard]] virtual bool GetBool(std::string_view control) const = 0;
    [[nodiscard]] virtual std::int32_t GetInteger(std::string_view control) const = 0;
    [[nodiscard]] virtual float GetFloat(std::string_view control) const = 0;
    [[nodiscard]] virtual std::string GetString(std::string_view control) const = 0;
    virtual void SetBool(std::string_view control, bool value) = 0;
    virtual void SetInteger(std::string_view control, std::int32_t value) = 0;
    virtual void SetFloat(std::string_view control, float value) = 0;
    virtual void SetString(std::string_view control, std::string_view value) = 0;
    virtual void SetEnabled(std::string_view control, bool enabled) = 0;
};

// Control names the loader itself refers to.
inline constexpr std::string_view cStyleControl = "Interface style";
inline constexpr std::string_view cUseGpuControl = "Use GPU";
inline constexpr std::string_view cGmshPathControl = "GMSH path";
inline constexpr std::string_view cTetraMeshingControl = "Tetra meshing";
inline constexpr std::string_view cTetraSoftnessControl = "Tetra softness";

inline constexpr std::string_view cCarbonStyle = "Carbon";
inline constexpr std::string_view cWindowsStyle = "Windows";

/// The 62 keys in the order they are read.
[[nodiscard]] std::span<const TSettingsKey> SettingsTable();
/// Keys written with the others and never read back.
[[nodiscard]] std::span<const TSettingsKey> WriteOnlySettings();
/// Every written key, in the order the file receives them.
[[nodiscard]] std::span<const TSettingsKey* const> SettingsSaveOrder();

/// The value a stored text gives for a row, or none when the text does not hold one (the caller then
/// takes the default). Strings holding control characters or broken UTF-8 do not hold one.
[[nodiscard]] std::optional<TSettingValue> ParseSettingValue(TSettingKind kind, std::string_view text);
/// The stored text of a value: "1"/"0", decimal, 15 significant digits, or the string itself.
[[nodiscard]] std::string SettingValueText(const TSettingValue& value);

struct TSettingsLoadResult
{
    TIniFileState State = TIniFileState::ifsMissing;
    std::string Message;                       ///< why a present file was not read
    std::vector<const TSettingsKey*> Rejected; ///< present values that did not parse
};

/// Sets every control of the table from the file, the default standing in for what is missing or
/// unreadable. Without a started OpenCL device "Use GPU" is set unticked and disabled whatever the
/// file holds; an empty mesher path leaves tetra meshing unticked and disabled.
TSettingsLoadResult LoadSettings(TSettingsTarget& target, const TIniFile& file, bool gpuDeviceStarted);
TSettingsLoadResult LoadSettings(TSettingsTarget& target, const std::filesystem::path& iniPath,
                                 bool gpuDeviceStarted);

/// For callers that start OpenCL after loading: without a device, "Use GPU" is unticked and
/// disabled; with one it is enabled (the device start-up ticks it).
void ApplyGpuAvailability(TSettingsTarget& target, bool gpuDeviceStarted);

struct TSettingsSaveResult
{
    bool Saved = false;
    std::string Message; ///< why nothing was saved, or which values could not be
};

/// Reads the file afresh, rewrites the keys of the save order from the controls and writes it back
/// whole (temporary name, then rename); other keys and sections stay. A file that cannot be read or
/// written is reported and left as it was.
[[nodiscard]] TSettingsSaveResult SaveSettings(const TSettingsTarget& target,
                                               const std::filesystem::path& iniPath);

} // namespace tl::app
