#pragma once
// The simulated vertices back to the host: one pose, the hand-over of a finished dynamic run (the
// DAZ Studio time-change callback with its dynamic-morph keys, or the saved and reopened Poser
// scene), "Pose to animation", and hiding or showing the source items in the host. Every text goes
// through THostExchange::SendScript, so a script the host has not taken yet is never overwritten.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "exchange/HostExchange.h"

namespace tl::simulation {
class TSimMesh;
class TSimulationWorld;
} // namespace tl::simulation

namespace tl::exchange {

inline constexpr const char* cClothActorNeeded = "The active-item must be a cloth-actor!";
inline constexpr const char* cDazOnly = "Sorry, this function works only in Daz Studio!";
inline constexpr const char* cPoseToAnimationQuestion =
    "This function will modify your current scene in Daz Studio. Do you accept?";
inline constexpr const char* cSelectCharacterNow =
    "The character must be selected in Daz Studio when you run this function! You can select it now!";
/// The first line of every callback script: the host frame of the current time.
inline constexpr const char* cCallbackFrameLine = "  var frame = Scene.getTime() / Scene.getTimeStep().valueOf();";
inline constexpr std::int32_t cHandOverPauseMs = 500;

/// The two lines that apply frame `frame` of an animation file to the host node of the label; the
/// variable is "fig_" + the variable name, the file a script expression. With a last frame (>= 0) the
/// frames past it apply that one: the callback asks for no frame the file does not hold.
[[nodiscard]] TScriptLines AffectVerticesLines(std::string_view variable, std::string_view label,
                                               std::string_view fileExpression, std::int32_t lastFrame = -1);
/// The last frame a callback may ask of a recording of `vertexCount` vertices (0 when the mesh is
/// not known), by the one rule of foundation/RecordedFrames.h; -1 when the file holds no whole frame.
/// EExchangeError with the true reason when the rule plays none of it (a damaged header, part of a
/// frame its header announces, or, without the mesh, frames that cannot be told).
[[nodiscard]] std::int32_t RecordedLastFrame(const std::filesystem::path& file, std::int64_t vertexCount);
/// What a host copy's callback plays of its recording `dyn`: the last frame it may ask for, or -1
/// with the status line that says why the copy plays nothing.
struct TCopyPlay
{
    std::int32_t LastFrame = -1;
    std::string Refusal; ///< "\"<copy>\" plays nothing: <why>"; empty when it plays
};
[[nodiscard]] TCopyPlay CopyPlay(const std::string& copy, const std::filesystem::path& dyn, std::int64_t vertexCount);
/// The lines that register the script of the expression as the "JYX Animation" callback of every
/// time change, once per host session: a script registered already in the session is not again.
[[nodiscard]] TScriptLines CallbackRegistrationLines(std::string_view scriptExpression);
/// A float in its shortest decimal form that reads back as the same float, with ".".
[[nodiscard]] std::string ShortestDecimal(float value);

/// Replays frame p of the finished run (the run control's timeline): the first collision item and
/// the wires then stand as they did at that frame.
using TReplayFrame = std::function<void(std::int32_t frame)>;

class TResultSender
{
public:
    TResultSender(THostExchange& exchange, THostExchangePort& port, simulation::TSimulationWorld& world);

    /// Called whenever a hand-over script was sent (the window's FHandedOver).
    std::function<void()> FOnHandedOver;

    /// "Send pose to Host": the active item must be a cloth or hair actor. True when sent.
    bool SendPoseToHost(const simulation::TSimMesh* active);
    /// "Pose to animation" (DAZ Studio): asks, then sends the scene preparation, which ends the host
    /// loop: a hand-over. True when sent (the caller checks "New animation" and closes the window).
    bool PoseToAnimation(std::int32_t frameCount);
    /// The end of a dynamic run: one script with the morph keys when `morphs` (DAZ Studio) and the
    /// actors' animation when `animation`, then the stop. True when sent.
    bool HandOver(bool morphs, bool animation, std::int32_t timelineMax, std::int32_t timeStep,
                  const TReplayFrame& replay);
    /// The sources of the cloth and hair actors hidden in the host (never a copy, never an item).
    bool HideSourceInHost();
    /// The item of the name shown again in the host.
    bool ShowSourceInHost(const std::string& name);

    struct TAnimationScript
    {
        TScriptLines Lines;
        std::string Refusals; ///< the status line of the copies left out, empty when none is
    };
    /// The callback script "Animation.dsa" of the hand-over: every actor's and every earlier copy's
    /// animation file, read from the host's animation folder.
    [[nodiscard]] TAnimationScript DazAnimationScript() const;
    /// The dynamic-morph keys of frames 0 .. timelineMax, without the stop.
    [[nodiscard]] TScriptLines DynamicMorphLines(std::int32_t timelineMax, std::int32_t timeStep,
                                                 const TReplayFrame& replay) const;
    [[nodiscard]] TScriptLines PoserHandOverScript() const;

private:
    void HandedOver();
    [[nodiscard]] bool Daz() const { return FExchange.FDazHost(); }

    THostExchange& FExchange;
    THostExchangePort& FPort;
    simulation::TSimulationWorld& FWorld;
};

} // namespace tl::exchange
