#pragma once
// Host frames: a collision item's vertices at one host frame, fetched through a vertex file or an
// OBJ export; the recording of an item's whole host animation into its cache; and the correction
// that relaxes a recorded garment through the cloth actor's springs into the actor's animation
// file. A fetch reports what happened and changes its destination only with a whole, fitting reply.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "exchange/HostExchange.h"

namespace tl::simulation {
class TCollisionItem;
class TSimulationWorld;
} // namespace tl::simulation

namespace tl::exchange {

inline constexpr std::int32_t cFetchTries = 5;
inline constexpr const char* cCollisionItemNeeded = "The active-item must be a collision-item.";
inline constexpr const char* cCopyNotRecorded =
    "This collision-item is a simulated copy: it plays the frames of its earlier run and cannot be recorded.";
inline constexpr const char* cSelfCollisionAdvice =
    "Self collision must be activated with the options \"By Normals\" and \"Exterior\".";
inline constexpr const char* cCacheNeeded =
    "This collision-item needs an animation cache-file. Please use the \"record\" button.";

/// What the recording and the correction move in the window while they run.
struct TAnimationSeams
{
    std::function<void(std::int32_t)> SetTimelinePosition;
    std::function<void(bool)> SetTimelineEnabled;
    std::function<void()> Repaint;
    std::function<void()> UncheckNewAnimation;
};

struct TRecordSettings
{
    std::int32_t TimelineMax = 30;
    bool ImportWithObj = false; ///< "Import with Obj files"
    bool StartAtZero = true;    ///< "Start at 0"
};

class THostAnimation
{
public:
    THostAnimation(THostExchange& exchange, THostExchangePort& port, simulation::TSimulationWorld& world,
                   TAnimationSeams seams = {});

    /// The vertices of the host item at the frame through a vertex file. The destination (the
    /// item's vertex count) changes only on rsReplied; otherwise the user was told why.
    TRequestStatus FetchHostVertices(const std::string& name, std::int32_t frame, std::span<TVector3f> destination);
    /// The same through an OBJ export of the item.
    TRequestStatus FetchHostObj(const std::string& name, std::int32_t frame, std::span<TVector3f> destination);

    /// "Record current animation" for the collision item of the name. False when refused or
    /// aborted: then the cache is empty and not in use, and the user was told.
    bool RecordHostAnimation(const std::string& name, const TRecordSettings& settings);
    /// "Apply the correction" with the cache of the item (the selected collision item). True when
    /// the actor's animation file holds the corrected frames.
    bool ApplyAnimationCorrection(const simulation::TCollisionItem* item, std::int32_t iterations,
                                  std::int32_t timelineMax);

private:
    template <typename TReader>
    TRequestStatus Fetch(const TScriptLines& script, const std::string& replyFile, const std::string& shownName,
                         TReader&& reader);
    [[nodiscard]] bool Daz() const { return FExchange.FDazHost(); }

    THostExchange& FExchange;
    THostExchangePort& FPort;
    simulation::TSimulationWorld& FWorld;
    TAnimationSeams FSeams;
};

/// The "v" lines of an OBJ text, times the scale; EExchangeError for a "v" line without three
/// numbers.
[[nodiscard]] std::vector<TVector3f> ReadObjVertexLines(const std::filesystem::path& path, float scale);

} // namespace tl::exchange
