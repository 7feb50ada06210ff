#pragma once
// What the run control reads and sets of the window's controls, named as the window's control rows
// name them: the window binds it to its control model, headless runs use the plain store below.
// Check boxes are values of 0 and 1.
#include <map>
#include <string>
#include <string_view>

namespace tl::app {

namespace control {
// Simulate panel.
inline constexpr std::string_view cInertia = "Inertia";
inline constexpr std::string_view cFastAnimation = "Fast animation";
inline constexpr std::string_view cFastAnimationRefinement = "Fast animation refinement"; ///< its spin edit
inline constexpr std::string_view cStopAtEnd = "Stop at end";
inline constexpr std::string_view cVideo = "Video";
inline constexpr std::string_view cShowDialogBox = "Show dialog box";
inline constexpr std::string_view cFollow = "Follow";
inline constexpr std::string_view cShowStress = "Show stress";
inline constexpr std::string_view cUseMultithread = "Use Multithread";
inline constexpr std::string_view cThreadCount = "Thread count";
inline constexpr std::string_view cUseGpu = "Use GPU"; ///< the box of the "[ Use GPU ]" group
inline constexpr std::string_view cDoubleSticks = "Double sticks";
inline constexpr std::string_view cFloorCollision = "Floor collision in Y";
inline constexpr std::string_view cFloorHeight = "Floor height";
inline constexpr std::string_view cSubSamples = "Nb Sub Samples";
inline constexpr std::string_view cIterations = "Nb iterations";
inline constexpr std::string_view cStartAtZero = "Start at 0";
inline constexpr std::string_view cNewAnimation = "New animation";
inline constexpr std::string_view cVerticesInteractions = "Vertices interactions";
inline constexpr std::string_view cSendPoseToHost = "Send pose to Host";
inline constexpr std::string_view cCollisionImport = "Collision"; ///< the import button
inline constexpr std::string_view cStaticButton = "Static run";
inline constexpr std::string_view cDynamicButton = "Dynamic run";
inline constexpr std::string_view cTimeline = "Timeline";
// Panel headers the runs disable.
inline constexpr std::string_view cCollisionParameters = "Collision parameters";
inline constexpr std::string_view cDynamicParameters = "Dynamic parameters";
inline constexpr std::string_view cHairAttachment = "Hair attachment";
// Wind and force field.
inline constexpr std::string_view cWindTurn = "Wind turn";
inline constexpr std::string_view cWindPitch = "Wind pitch";
inline constexpr std::string_view cWindStrength = "Strength";
inline constexpr std::string_view cWindRandom = "Random";
inline constexpr std::string_view cDeltaStrength = "Delta strength";
inline constexpr std::string_view cDeltaTurn = "Delta turn";
inline constexpr std::string_view cDeltaPitch = "Delta pitch";
inline constexpr std::string_view cDeltaTime = "Delta time";
} // namespace control

class TRunPanel
{
public:
    virtual ~TRunPanel() = default;
    [[nodiscard]] virtual double Value(std::string_view control) const = 0;
    /// Sets the value; the control's own change handler runs when it changes.
    virtual void SetValue(std::string_view control, double value) = 0;
    [[nodiscard]] virtual bool Enabled(std::string_view control) const = 0;
    virtual void SetEnabled(std::string_view control, bool enabled) = 0;

    [[nodiscard]] bool Checked(std::string_view control) const { return Value(control) != 0.0; }
    void SetChecked(std::string_view control, bool checked) { SetValue(control, checked ? 1.0 : 0.0); }
};

/// The controls' values in memory, at the form's defaults: the headless program and the tests.
class TRunPanelValues : public TRunPanel
{
public:
    TRunPanelValues();
    [[nodiscard]] double Value(std::string_view control) const override;
    void SetValue(std::string_view control, double value) override;
    [[nodiscard]] bool Enabled(std::string_view control) const override;
    void SetEnabled(std::string_view control, bool enabled) override;

private:
    std::map<std::string, double, std::less<>> FValues;
    std::map<std::string, bool, std::less<>> FEnabled; ///< absent: enabled
};

} // namespace tl::app
