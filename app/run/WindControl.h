#pragma once
// The wind of the "Wind and Force Field" panel: the one-line wind files (the current wind and the
// named ".wnd" presets), the generated per-frame wind that the timeline replays, and the values
// they carry into the panel and the world's air resistance. Numbers are written locale-free and
// without digit grouping, so every file written here reads back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/RunPanel.h"
#include "foundation/VectorGeometry.h"

namespace tl::simulation {
class TSimulationWorld;
}

namespace tl::app {

/// A wind file that cannot be read or used; the message names the file and what is wrong.
class EWindFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* cSavedWindFile = "Saved wind.rwd";
inline constexpr const char* cAnimatedWindFile = "Animated hair.rwd";
inline constexpr const char* cWindPresetExtension = ".wnd";

struct TWindValues
{
    std::int32_t Turn = 0;  ///< -180 .. 180
    std::int32_t Pitch = 0; ///< -90 .. 90
    foundation::TVector3f Direction{0.0f, 0.0f, 0.0f};
    double Strength = 0.0;      ///< 0 .. 50
    double Random = 0.0;        ///< 0 .. 3
    double DeltaStrength = 0.1; ///< 0.1 .. 30
    std::int32_t DeltaTurn = 1;  ///< 1 .. 150
    std::int32_t DeltaPitch = 1; ///< 1 .. 45
    std::int32_t DeltaTime = 1;  ///< 1 .. 60
};

/// One frame of the generated wind.
struct TWindFrame
{
    double Strength = 0.0;
    double Random = 0.0;
    std::int32_t Turn = 0;
    std::int32_t Pitch = 0;
};

/// The eleven "key:value" pairs joined by ";".
[[nodiscard]] std::string FormatWindLine(const TWindValues& values);
/// Reads the values by position (keys are not checked); throws EWindFileError for a line without
/// eleven values, a value that is no number, an integer that is not whole, or a value past its
/// control's range. `source` names the file in the message.
[[nodiscard]] TWindValues ParseWindLine(std::string_view line, const std::string& source);

/// "Strength:s;Random:r;Turn:t;Pitch:p", s and r to 5 significant digits with exactly 3 decimals.
[[nodiscard]] std::string FormatWindFrameLine(const TWindFrame& frame);
[[nodiscard]] TWindFrame ParseWindFrameLine(std::string_view line, const std::string& source);

/// A one-line wind file ("Saved wind.rwd", a ".wnd" preset) holds eleven short values: far below this.
inline constexpr std::uintmax_t cMaxWindFileBytes = 4096;
/// The longest frame line ("Strength:-1000000000.000;Random:...;Turn:-180;Pitch:-90" and its line end).
inline constexpr std::uintmax_t cMaxWindFrameLineBytes = 72;
/// Frames of a generated wind read back: over nine hours of animation at 30 frames a second.
inline constexpr std::uintmax_t cMaxWindFrames = 1'000'000;

/// The lines of one file (CR LF or LF), an empty last line dropped. The name is opened once, without
/// blocking; throws EWindFileError for what is not a regular file and for a file of more than maxBytes,
/// whose memory is never taken.
[[nodiscard]] std::vector<std::string> ReadTextLines(const std::filesystem::path& file,
                                                     std::uintmax_t maxBytes);
/// The first line of a one-line wind file, read and checked.
[[nodiscard]] TWindValues ReadWindFile(const std::filesystem::path& file);

/// Gusts rising and falling around the values until more lines than `timelineMax` exist. With a
/// strength of 0 the random ratio is 0: there is no strength for the random part to follow.
[[nodiscard]] std::vector<std::string> GenerateWindFrames(const TWindValues& values, std::int32_t timelineMax,
                                                          std::mt19937& random);

/// The force field's centre for the X and Y track bars: the base moved by X / 4 along the camera's
/// right and Y / 4 along its up vector (both unit, in absolute space).
[[nodiscard]] foundation::TVector3f ForceFieldCentre(foundation::TVector3f base, foundation::TVector3f cameraRight,
                                                     foundation::TVector3f cameraUp, std::int32_t x, std::int32_t y);

/// A preset name stays one file in the presets folder: not empty, no path separator, no leading dot.
[[nodiscard]] bool IsSafePresetName(std::string_view name);

class TWindControl
{
public:
    TWindControl(TRunPanel& panel, simulation::TSimulationWorld& world);

    /// The values of the controls (the direction is the wind arrow's, kept here).
    [[nodiscard]] TWindValues Values() const;
    /// Into the controls and the world's air resistance (direction as stored).
    void ApplyValues(const TWindValues& values);

    /// Writes the controls' wind as the only line of <folder>/<name>.wnd. Throws EWindFileError.
    void SavePreset(const std::filesystem::path& folder, std::string_view name) const;
    /// Reads <folder>/<name>.wnd and applies it; nothing changes when it cannot be used. Throws EWindFileError.
    void SelectPreset(const std::filesystem::path& folder, std::string_view name);
    /// Writes "Saved wind.rwd" and "Animated hair.rwd" in the folder and keeps the frame lines.
    void GenerateDynamicWind(const std::filesystem::path& folder, std::int32_t timelineMax, std::mt19937& random);
    /// False, with the warning, when "Saved wind.rwd" is missing. Throws EWindFileError for a damaged file.
    bool LoadLastDynamicWind(const std::filesystem::path& folder);
    /// The timeline's frame: its wind line when there is one; later frames leave the wind as it is.
    void ApplyFrame(std::int32_t frame);

    /// The turn and pitch track bars moved the wind arrow: the world's wind blows along its absolute
    /// direction, made unit length (a zero direction stays zero); the files keep the arrow's own
    /// direction, under the indicator's turn.
    void SetArrowDirection(foundation::TVector3f absoluteDirection, foundation::TVector3f ownDirection);
    /// The arrow's own direction for the files, the world's wind left as it is (the arrow as first drawn).
    void KeepArrowDirection(foundation::TVector3f ownDirection) { FDirection = ownDirection; }
    /// "Reset wind": strength, "Random" and the deltas to 0 (each spin edit then keeps its minimum).
    void ResetWind();
    /// The force field's centre (the indicator's position) into the world.
    void SetForceFieldCentre(foundation::TVector3f centre);

    [[nodiscard]] const std::vector<std::string>& FrameLines() const { return FFrameLines; }

    std::function<void(const std::string&)> FShowMessage;
    /// A message with the warning icon; FShowMessage shows it when this is not set.
    std::function<void(const std::string&)> FShowWarning;
    std::function<void(const std::string&)> FShowStatus;
    /// The wind or the field changed: in GPU mode the window uploads them (TRunControl::UploadWind).
    std::function<void()> FWindChanged;

private:
    TRunPanel& FPanel;
    simulation::TSimulationWorld& FWorld;
    foundation::TVector3f FDirection{0.0f, 0.0f, 0.0f};
    std::vector<std::string> FFrameLines;
    std::vector<TWindFrame> FFrames; ///< the lines, checked and read

    /// The world's wind strength and turbulence := the "Strength" and "Random" controls.
    void TakeStrengthFromPanel();
    void WindChanged() const
    {
        if (FWindChanged)
            FWindChanged();
    }
};

} // namespace tl::app
