#pragma once
// The animated mesh: named frame ranges (kept in "AAF" text files), a current frame with a fraction
// towards the next, stepping with scene time in the play modes, and the pose drawn from morph
// targets or skeleton frames. Ranges and files from outside are checked, never asserted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/BaseMesh.h"

namespace tl::mesh {

class TGLActor;
class TGLAnimationControler;

enum class TActorAnimationReference : std::uint8_t
{
    aarMorph,
    aarSkeleton,
    aarNone
};

enum class TActorFrameInterpolation : std::uint8_t
{
    afpNone,
    afpLinear
};

enum class TActorAnimationMode : std::uint8_t
{
    aamNone,
    aamPlayOnce,
    aamLoop,
    aamBounceForward,
    aamBounceBackward,
    aamLoopBackward,
    aamExternal
};

/// A range text or animation file that cannot be used.
class EActorAnimationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TActorAnimation
{
public:
    explicit TActorAnimation(TGLActor* owner) : FOwner(owner) {}

    [[nodiscard]] std::int32_t StartFrame() const { return FStartFrame; }
    [[nodiscard]] std::int32_t EndFrame() const { return FEndFrame; }
    [[nodiscard]] TActorAnimationReference Reference() const { return FReference; }
    /// Clamped to the owner's frames of the range's reference; the end follows when lower.
    void SetStartFrame(std::int32_t value);
    void SetEndFrame(std::int32_t value);
    void SetReference(TActorAnimationReference value);
    /// "\"name\",start,end,morph|skeleton".
    [[nodiscard]] std::string AsString() const;
    /// Raises EActorAnimationError for a text that is not a range.
    void SetAsString(const std::string& text);

    std::string FName;

private:
    [[nodiscard]] std::int32_t FrameCount() const;

    TGLActor* FOwner;
    std::int32_t FStartFrame = 0;
    std::int32_t FEndFrame = 0;
    TActorAnimationReference FReference = TActorAnimationReference::aarMorph;
    friend class TActorAnimations;
};

class TActorAnimations
{
public:
    explicit TActorAnimations(TGLActor* owner) : FOwner(owner) {}
    TActorAnimations(const TActorAnimations&) = delete;
    TActorAnimations& operator=(const TActorAnimations&) = delete;
    TActorAnimation& Add();
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FItems.size()); }
    [[nodiscard]] TActorAnimation& operator[](std::int32_t i) const { return *FItems.at(std::size_t(i)); }
    /// A range the owner was about to switch to goes with the others: the switch is dropped.
    void Clear() { Replace({}); }
    /// Copies of the source's ranges (name, frames, reference).
    void Assign(const TActorAnimations& source);
    /// Case-blind; null when none.
    [[nodiscard]] TActorAnimation* FindName(const std::string& aName) const;
    [[nodiscard]] TActorAnimation* FindFrame(std::int32_t aFrame, TActorAnimationReference aReference) const;
    /// The strings become the ranges' names, in order (what a list of ranges to pick from shows).
    void SetToStrings(std::vector<std::string>& aStrings) const;
    /// "AAF", the count, one range per line, CR LF.
    [[nodiscard]] std::string SaveToText() const;
    /// The whole text is checked before the collection changes (LF or CR LF lines).
    void LoadFromText(const std::string& text);
    void SaveToFile(const std::filesystem::path& fileName) const;
    void LoadFromFile(const std::filesystem::path& fileName);

private:
    void Replace(std::vector<std::unique_ptr<TActorAnimation>> items);

    TGLActor* FOwner;
    std::vector<std::unique_ptr<TActorAnimation>> FItems;
};

/// A controller that blends one more named range on top of an actor's skeletal animation.
class TGLAnimationControler
{
public:
    TGLAnimationControler() = default;
    ~TGLAnimationControler();
    TGLAnimationControler(const TGLAnimationControler&) = delete;
    TGLAnimationControler& operator=(const TGLAnimationControler&) = delete;

    [[nodiscard]] TGLActor* Actor() const { return FActor; }
    /// Leaves the old actor's controllers, joins the new one's.
    void SetActor(TGLActor* actor);
    [[nodiscard]] bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    [[nodiscard]] const std::string& AnimationName() const { return FAnimationName; }
    void SetAnimationName(const std::string& value);
    [[nodiscard]] float Ratio() const { return FRatio; }
    /// Kept within 0..1.
    void SetRatio(float value);
    /// The pose at the ratio of the named range; false when disabled or the actor has no such range.
    bool FillBlendEntry(TBlendedLerpInfo& lerpInfo) const;

private:
    void NotifyActorChange();

    TGLActor* FActor = nullptr;
    bool FEnabled = true;
    std::string FAnimationName;
    float FRatio = 0;
};

/// Frame events of an actor.
using TGLActorEvent = std::function<void(TGLActor& sender)>;

class TGLActor : public TGLBaseMesh
{
public:
    explicit TGLActor(foundation::TComponent* owner = nullptr);
    ~TGLActor() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLActor"; }
    [[nodiscard]] std::unique_ptr<scene::TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLActor>(nullptr);
    }
    /// The mesh, then from an actor its ranges, its mode and its play (Synchronize).
    void Assign(const foundation::TPersistent* source) override;

    [[nodiscard]] std::int32_t FrameCount() const;
    [[nodiscard]] std::int32_t FrameCount(TActorAnimationReference reference) const;
    [[nodiscard]] std::int32_t CurrentFrame() const { return FCurrentFrame; }
    /// Clamped to the frames; the play modes turn at the range's ends; OnFrameChanged follows.
    void SetCurrentFrame(std::int32_t value);
    /// Stores the frame as it is: no clamping, no mode change, no event.
    void SetCurrentFrameDirect(std::int32_t value) { FCurrentFrame = value; }
    [[nodiscard]] std::int32_t StartFrame() const { return FStartFrame; }
    void SetStartFrame(std::int32_t value);
    [[nodiscard]] std::int32_t EndFrame() const { return FEndFrame; }
    void SetEndFrame(std::int32_t value);
    [[nodiscard]] float CurrentFrameDelta() const { return FCurrentFrameDelta; }
    [[nodiscard]] TActorAnimationReference Reference() const { return FReference; }
    void SetReference(TActorAnimationReference value) { FReference = value; }

    [[nodiscard]] std::int32_t NextFrameIndex() const;
    void NextFrame(std::int32_t nbSteps = 1);
    void PrevFrame(std::int32_t nbSteps = 1);
    /// The scene object's progress (children, behaviours), then the frames advance by the step's
    /// time in the play mode.
    void DoProgress(const foundation::TProgressTimes& progressTime) override;
    void SwitchToAnimation(TActorAnimation* anAnimation, bool smooth = false);
    void SwitchToAnimation(const std::string& animationName, bool smooth = false);
    /// Nothing for an index outside the ranges.
    void SwitchToAnimation(std::int32_t animationIndex, bool smooth = false);
    [[nodiscard]] std::string CurrentAnimation() const;
    [[nodiscard]] bool IsSwitchingAnimation() const { return FTargetSmoothAnimation != nullptr; }
    /// The pose of the current frame (and the fraction towards the next) into the mesh objects.
    void PoseMesh();
    /// Poses the mesh for the frame, draws it, and the skeleton over it when asked.
    void BuildList(render::TRenderContextInfo& rci) override;

    [[nodiscard]] TActorAnimations& Animations() { return FAnimations; }
    /// Plays in step with the reference: its range, frame, fraction, mode, interpolation and
    /// pending switch (by name) where this actor has such frames, and its skeleton's pose. Null:
    /// nothing.
    void Synchronize(TGLActor* referenceActor);
    [[nodiscard]] const std::vector<TGLAnimationControler*>& Controlers() const { return FControlers; }
    void LoadFromStream(const std::string& fileName, std::string_view data) override;

    void SetOnFrameChanged(TGLActorEvent handler) { FOnFrameChanged = std::move(handler); }
    /// After a step of NextFrame that lands on the range's end (or start).
    void SetOnEndFrameReached(TGLActorEvent handler) { FOnEndFrameReached = std::move(handler); }
    void SetOnStartFrameReached(TGLActorEvent handler) { FOnStartFrameReached = std::move(handler); }

    TActorFrameInterpolation FFrameInterpolation = TActorFrameInterpolation::afpLinear;
    std::int32_t FInterval = 100; ///< ms per frame
    TActorAnimationMode FAnimationMode = TActorAnimationMode::aamNone;
    bool FSkeletonNormalizeNormals = true;

protected:
    void AfterMeshRead() override;

private:
    std::int32_t FStartFrame = 0;
    std::int32_t FEndFrame = 0;
    TActorAnimationReference FReference = TActorAnimationReference::aarMorph;
    std::int32_t FCurrentFrame = 0;
    float FCurrentFrameDelta = 0;
    TActorAnimations FAnimations;
    TActorAnimation* FTargetSmoothAnimation = nullptr;
    std::vector<TGLAnimationControler*> FControlers; ///< registered, not owned
    TGLActorEvent FOnFrameChanged;
    TGLActorEvent FOnEndFrameReached;
    TGLActorEvent FOnStartFrameReached;
    friend class TGLAnimationControler;
    friend class TActorAnimations;
};

} // namespace tl::mesh
