/*
 * Animates a mesh through frames taken from its morph targets or its skeleton, and keeps the named
 * frame ranges that can be played, with a text form for storing them. Elapsed time gathers in
 * FCurrentFrameDelta; once that passes one, NextFrame moves through SetCurrentFrame to whatever
 * NextFrameIndex picks for the mode. Drawing calls PoseMesh first, which blends FCurrentFrame
 * towards that same next frame by the same fraction. A smooth switch parks a pointer to its range
 * in FTargetSmoothAnimation until DoProgress completes it, so replacing the ranges has to clear
 * that pointer. Actor and controllers point at each other, and SetActor keeps both sides in step.
 */
#include "mesh/ActorAnimation.h"
#include "scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "foundation/FloatText.h"
#include "foundation/GLUtils.h"
#include "foundation/ObjText.h"
#include "foundation/SafeFiles.h"
#include "foundation/TextExcerpt.h"

namespace tl::mesh {

using namespace foundation;

namespace {

// Changes only A to Z, whatever the locale: bytes of accented or multi-byte characters stay as
// they are, so names differing in the case of such letters do not match.
std::string LowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

/// Items of a comma text: separated by commas or blanks, an item in double quotes may hold both
/// ("" inside stands for one quote).
std::vector<std::string> SplitCommaText(std::string_view text)
{
    std::vector<std::string> items;
    std::size_t i = 0;
    // A run of separators counts as one, so a,,b gives two items, not three. An empty item can
    // only come from a pair of quotes.
    const auto skipSeparators = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
    };
    skipSeparators();
    while (i < text.size()) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    // A doubled quote is looked for before the closing one: "a ""b""" gives a "b"
                    // as one item. A text that ends before its closing quote simply ends the item
                    // there.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
                item += text[i++];
        }
        items.push_back(std::move(item));
        skipSeparators();
    }
    return items;
}

// The range is checked before narrowing, so 3000000000 is refused instead of turning into another
// frame number.
std::int32_t ParseFrame(const std::string& text)
{
    const auto value = TryParseInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        throw EActorAnimationError(QuotedExcerpt(text) + " is not a frame number");
    return std::int32_t(*value);
}

} // namespace

// ---- TActorAnimation ------------------------------------------------------------------------------

std::int32_t TActorAnimation::FrameCount() const
{
    // A range without an actor counts no frames, which makes the setters below clamp to 0.
    return FOwner != nullptr ? FOwner->FrameCount(FReference) : 0;
}

// Clamps to the frames of the current source, then pushes the end up if needed so that start <=
// end. With 10 frames and a range of 2..4, setting 7 gives 7..7 and setting 12 gives 9..9; with no
// frames the value becomes 0.
void TActorAnimation::SetStartFrame(std::int32_t value)
{
    const std::int32_t count = FrameCount();
    value = std::clamp(value, 0, std::max(count - 1, 0));
    FStartFrame = value;
    FEndFrame = std::max(FEndFrame, value);
}

// The mirror of SetStartFrame: here the start gives way, so 2..4 with the end set to 1 becomes
// 1..1.
void TActorAnimation::SetEndFrame(std::int32_t value)
{
    const std::int32_t count = FrameCount();
    value = std::clamp(value, 0, std::max(count - 1, 0));
    FEndFrame = value;
    FStartFrame = std::min(FStartFrame, value);
}

void TActorAnimation::SetReference(TActorAnimationReference value)
{
    if (value == FReference)
        return;
    // Stored before the setters run, since they clamp against the frame count of FReference. A
    // range of 12..20 moved to a source with 10 frames ends as 9..9.
    FReference = value;
    SetStartFrame(FStartFrame);
    SetEndFrame(FEndFrame);
}

// Gives a line such as "walk",0,9,morph. The name is quoted so that blanks and commas in it do not
// split it on reading; a range with neither source ends at the last comma.
std::string TActorAnimation::AsString() const
{
    const char* reference = FReference == TActorAnimationReference::aarMorph      ? "morph"
                            : FReference == TActorAnimationReference::aarSkeleton ? "skeleton"
                                                                                  : "";
    return "\"" + FName + "\"," + std::to_string(FStartFrame) + "," + std::to_string(FEndFrame) + "," + reference;
}

// Everything is parsed before the first field is written, so a bad text throws and leaves the
// range as it was. The frames are stored as read, without the clamping of the setters, and so do
// not depend on what the mesh holds at that moment.
void TActorAnimation::SetAsString(const std::string& text)
{
    const std::vector<std::string> items = SplitCommaText(text);
    if (items.size() < 3)
        throw EActorAnimationError(QuotedExcerpt(text) + " is not an animation range (name, start, end)");
    // The fourth item may be missing, and the range then refers to morph targets.
    TActorAnimationReference reference = TActorAnimationReference::aarMorph;
    if (items.size() >= 4) {
        const std::string kind = LowerAscii(items[3]);
        if (kind == "skeleton")
            reference = TActorAnimationReference::aarSkeleton;
        else if (kind != "morph")
            throw EActorAnimationError(QuotedExcerpt(items[3]) +
                                       " is not a frame source (morph or skeleton)");
    }
    const std::int32_t start = ParseFrame(items[1]);
    const std::int32_t end = ParseFrame(items[2]);
    FName = items[0];
    FStartFrame = start;
    FEndFrame = end;
    FReference = reference;
}

// ---- TActorAnimations -----------------------------------------------------------------------------

void TActorAnimations::Replace(std::vector<std::unique_ptr<TActorAnimation>> items)
{
    // The smooth target may point into the items about to be freed. It is cleared while they still
    // exist; otherwise NextFrameIndex would read a destroyed range at the next step or draw.
    if (FOwner != nullptr && FOwner->FTargetSmoothAnimation != nullptr)
        for (const auto& a : FItems)
            if (a.get() == FOwner->FTargetSmoothAnimation)
                FOwner->FTargetSmoothAnimation = nullptr;
    FItems = std::move(items);
}

void TActorAnimations::Assign(const TActorAnimations& source)
{
    // Copying onto itself would free the present items and so end pointers to them, a pending
    // smooth switch included.
    if (&source == this)
        return;
    std::vector<std::unique_ptr<TActorAnimation>> copies;
    for (const auto& a : source.FItems) {
        // Each copy belongs to this list's actor, not the source's. Fields are copied directly, so
        // the frames are not clamped to this actor's mesh, which may have fewer.
        auto copy = std::make_unique<TActorAnimation>(FOwner);
        copy->FName = a->FName;
        copy->FStartFrame = a->FStartFrame;
        copy->FEndFrame = a->FEndFrame;
        copy->FReference = a->FReference;
        copies.push_back(std::move(copy));
    }
    Replace(std::move(copies));
}

TActorAnimation& TActorAnimations::Add()
{
    // Items live on the heap, so the returned reference stays valid while the list grows, until
    // the item itself is removed or replaced.
    FItems.push_back(std::make_unique<TActorAnimation>(FOwner));
    return *FItems.back();
}

// Ignores ASCII case. Names need not be unique: the first match in list order wins, and null means
// none.
TActorAnimation* TActorAnimations::FindName(const std::string& aName) const
{
    const std::string key = LowerAscii(aName);
    for (const auto& a : FItems)
        if (LowerAscii(a->FName) == key)
            return a.get();
    return nullptr;
}

TActorAnimation* TActorAnimations::FindFrame(std::int32_t aFrame, TActorAnimationReference aReference) const
{
    for (const auto& a : FItems)
        if (a->StartFrame() <= aFrame && aFrame <= a->EndFrame() && a->Reference() == aReference)
            return a.get();
    return nullptr;
}

void TActorAnimations::SetToStrings(std::vector<std::string>& aStrings) const
{
    aStrings.clear();
    for (const auto& a : FItems)
        aStrings.push_back(a->FName);
}

// The format is a line AAF, a line with the number of ranges, then one AsString line for each, all
// ended by CR LF.
std::string TActorAnimations::SaveToText() const
{
    std::string out = "AAF\r\n" + std::to_string(FItems.size()) + "\r\n";
    for (const auto& a : FItems)
        out += a->AsString() + "\r\n";
    return out;
}

void TActorAnimations::LoadFromText(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    std::string_view line;
    while (NextTextLine(text, pos, line))
        lines.emplace_back(line);
    if (lines.empty() || lines[0] != "AAF")
        throw EActorAnimationError("not an animation range file (the first line is not \"AAF\")");
    // A text of one line yields no count and is refused here, so lines.size() - 2 below cannot
    // wrap round.
    const auto count = lines.size() >= 2 ? TryParseInteger(lines[1]) : std::nullopt;
    if (!count || *count < 0)
        throw EActorAnimationError("the range count of the animation file is missing or not a number");
    // A count above the lines present is refused before any range is read. Lines beyond the count
    // are ignored.
    if (std::size_t(*count) > lines.size() - 2)
        throw EActorAnimationError("the animation file names " + std::to_string(*count) + " ranges and holds " +
                                   std::to_string(lines.size() - 2));
    // Ranges are gathered apart and swapped in at the end, so a fault in any line leaves the
    // present list, and a pending smooth switch, untouched.
    std::vector<std::unique_ptr<TActorAnimation>> read;
    for (std::int64_t i = 0; i < *count; ++i) {
        auto a = std::make_unique<TActorAnimation>(FOwner);
        a->SetAsString(lines[std::size_t(i) + 2]);
        read.push_back(std::move(a));
    }
    Replace(std::move(read));
}

void TActorAnimations::SaveToFile(const std::filesystem::path& fileName) const
{
    const std::string text = SaveToText();
    // Replaced whole: a file made read-only is refused, a link or a second name keeps its bytes.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(fileName, text))
        throw EActorAnimationError("\"" + fileName.string() + "\" " + *fault);
}

void TActorAnimations::LoadFromFile(const std::filesystem::path& fileName)
{
    // With the error code, a path that cannot be examined gives false instead of a filesystem
    // exception, and ends in the same message as a missing file or a directory.
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error))
        throw EActorAnimationError("\"" + fileName.string() + "\" cannot be opened");
    try {
        LoadFromText(LoadByteStringFromFile(fileName));
    } catch (const EActorAnimationError& e) {
        // Puts the file name before the parser's message. Exceptions of other types pass through
        // unchanged.
        throw EActorAnimationError("\"" + fileName.string() + "\": " + e.what());
    }
}

// ---- TGLActor -------------------------------------------------------------------------------------

namespace {

// Registration is a side effect of initialising this constant, which happens during static
// initialisation; the value itself carries nothing.
const bool cActorRegistered = [] {
    scene::RegisterSceneObjectClass("TGLActor", []() -> std::unique_ptr<scene::TGLBaseSceneObject> {
        return std::make_unique<TGLActor>();
    });
    return true;
}();

} // namespace

TGLActor::TGLActor(foundation::TComponent* owner) : TGLBaseMesh(owner), FAnimations(this)
{
    // The pose changes every frame: never through a display list.
    FObjectStyle.Include(scene::TGLObjectStyle::osDirectDraw);
}

// A source that is not an actor gives only its base mesh part. The ranges are copied before
// Synchronize, which looks up the pending smooth target by name among this actor's own ranges.
void TGLActor::Assign(const foundation::TPersistent* source)
{
    TGLBaseMesh::Assign(source);
    auto* src = const_cast<TGLActor*>(dynamic_cast<const TGLActor*>(source));
    if (src == nullptr || src == this)
        return;
    FAnimations.Assign(src->FAnimations);
    FAnimationMode = src->FAnimationMode;
    Synchronize(src);
}

TGLActor::~TGLActor()
{
    // Walks a copy, because SetActor(nullptr) erases the controller from FControlers during the
    // loop. Without this, controllers outliving the actor would keep a dangling pointer.
    for (TGLAnimationControler* c : std::vector<TGLAnimationControler*>(FControlers))
        c->SetActor(nullptr);
}

// ---- TGLAnimationControler ------------------------------------------------------------------------

TGLAnimationControler::~TGLAnimationControler()
{
    SetActor(nullptr);
}

// Keeps both directions of the link: the controller leaves the old actor's list before joining the
// new one's. The early return prevents a second entry in the same list, which would blend the
// controller twice.
void TGLAnimationControler::SetActor(TGLActor* actor)
{
    if (actor == FActor)
        return;
    if (FActor != nullptr)
        std::erase(FActor->FControlers, this);
    FActor = actor;
    if (FActor != nullptr) {
        FActor->FControlers.push_back(this);
        NotifyActorChange();
    }
}

void TGLAnimationControler::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    NotifyActorChange();
}

void TGLAnimationControler::SetAnimationName(const std::string& value)
{
    if (value == FAnimationName)
        return;
    FAnimationName = value;
    NotifyActorChange();
}

void TGLAnimationControler::SetRatio(float value)
{
    // Clamped before the comparison, so setting 1.5 on a ratio already at 1 changes nothing and
    // causes no redraw. It also lets FillBlendEntry test for exactly 0 and 1.
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == FRatio)
        return;
    FRatio = value;
    NotifyActorChange();
}

void TGLAnimationControler::NotifyActorChange()
{
    if (FActor != nullptr && !FAnimationName.empty())
        FActor->StructureChanged();
}

// Turns the ratio into a fixed position within the named range. Returns false, with lerpInfo
// untouched, when disabled, without an actor or when the name is not found; PoseMesh then leaves
// the controller out.
bool TGLAnimationControler::FillBlendEntry(TBlendedLerpInfo& lerpInfo) const
{
    if (!FEnabled || FActor == nullptr)
        return false;
    const TActorAnimation* range = FActor->Animations().FindName(FAnimationName);
    if (range == nullptr)
        return false;
    const std::int32_t s = range->StartFrame(), e = range->EndFrame();
    lerpInfo = TBlendedLerpInfo{};
    if (FRatio == 0) {
        lerpInfo.frameIndex1 = lerpInfo.frameIndex2 = s;
    } else if (FRatio == 1) {
        // Taken apart because the general branch would name e + 1 as the second frame here.
        lerpInfo.frameIndex1 = lerpInfo.frameIndex2 = e;
    } else {
        // For a range of 10..20 and a ratio of 0.25, f is 12.5: frames 12 and 13 with a factor of
        // 0.5.
        const float f = float(e - s) * FRatio + float(s);
        lerpInfo.frameIndex1 = std::int32_t(std::trunc(f));
        lerpInfo.frameIndex2 = lerpInfo.frameIndex1 + 1;
        lerpInfo.lerpFactor = f - std::trunc(f);
    }
    lerpInfo.weight = 1;
    return true;
}

std::int32_t TGLActor::FrameCount(TActorAnimationReference reference) const
{
    switch (reference) {
    case TActorAnimationReference::aarMorph:
        return MeshObjects().MorphTargetCount();
    case TActorAnimationReference::aarSkeleton:
        return std::int32_t(const_cast<TGLActor*>(this)->Skeleton().Frames().size());
    case TActorAnimationReference::aarNone:
        return 0;
    }
    return 0;
}

std::int32_t TGLActor::FrameCount() const
{
    return FrameCount(FReference);
}

// Every change of frame by playing or switching passes here, so this is where modes turn and the
// change is announced. Setting the frame already shown does nothing and keeps the fraction
// gathered so far.
void TGLActor::SetCurrentFrame(std::int32_t value)
{
    if (value == FCurrentFrame)
        return;
    value = std::clamp(value, 0, std::max(FrameCount() - 1, 0));
    FCurrentFrame = value;
    FCurrentFrameDelta = 0;
    // Playing once stops on the end frame, except while a smooth switch is pending: DoProgress
    // does nothing in aamNone, so stopping would leave the switch unfinished.
    if (FAnimationMode == TActorAnimationMode::aamPlayOnce && value == FEndFrame && !FTargetSmoothAnimation)
        FAnimationMode = TActorAnimationMode::aamNone;
    else if (FAnimationMode == TActorAnimationMode::aamBounceForward && value == FEndFrame)
        FAnimationMode = TActorAnimationMode::aamBounceBackward;
    else if (FAnimationMode == TActorAnimationMode::aamBounceBackward && value == FStartFrame)
        FAnimationMode = TActorAnimationMode::aamBounceForward;
    StructureChanged();
    if (FOnFrameChanged)
        FOnFrameChanged(*this);
}

// Unlike the setter of a range, a value outside the mesh's frames is ignored, not clamped. The end
// moves up and the current frame moves in when the new start passes them.
void TGLActor::SetStartFrame(std::int32_t value)
{
    if (value < 0 || value >= FrameCount() || value == FStartFrame)
        return;
    FStartFrame = value;
    FEndFrame = std::max(FEndFrame, value);
    if (FCurrentFrame < value)
        SetCurrentFrame(value);
}

void TGLActor::SetEndFrame(std::int32_t value)
{
    if (value < 0 || value >= FrameCount() || value == FEndFrame)
        return;
    FEndFrame = value;
    if (FCurrentFrame > value)
        SetCurrentFrame(value);
}

// Changes nothing, so that NextFrame can step to the result and PoseMesh can blend towards it,
// both agreeing on the frame that follows.
std::int32_t TGLActor::NextFrameIndex() const
{
    const std::int32_t c = FCurrentFrame, s = FStartFrame, e = FEndFrame;
    // A pending smooth switch overrides the mode: the pose heads from the current frame straight
    // to the first frame of the target range.
    if (FTargetSmoothAnimation != nullptr && FAnimationMode != TActorAnimationMode::aamExternal)
        return FTargetSmoothAnimation->StartFrame();
    switch (FAnimationMode) {
    case TActorAnimationMode::aamNone:
    case TActorAnimationMode::aamPlayOnce:
        return std::min(c + 1, e);
    case TActorAnimationMode::aamLoop:
    case TActorAnimationMode::aamBounceForward: {
        std::int32_t n = c + 1;
        // Wraps past the end: with 2..5 and the current frame at 5, 6 is too far and 5 + 2 - 5
        // gives 2. The min keeps the result at or below the end if the current frame lies well
        // beyond it.
        if (n > e)
            n = std::min(c + s - e, e);
        return n;
    }
    case TActorAnimationMode::aamBounceBackward:
    case TActorAnimationMode::aamLoopBackward: {
        std::int32_t n = c - 1;
        // The same wrap downwards: with 2..5 and the current frame at 2, 1 is too low and 5 + 2 -
        // 2 gives 5.
        if (n < s)
            n = std::max(e + c - s, s);
        return n;
    }
    case TActorAnimationMode::aamExternal:
        return c;
    }
    return c;
}

// Steps one frame at a time, since a single jump would miss events and turns on the way. Bouncing
// forward in 0..5, two steps from frame 4 reach 5, where the mode turns, and come back to 4.
void TGLActor::NextFrame(std::int32_t nbSteps)
{
    for (std::int32_t i = 0; i < nbSteps; ++i) {
        SetCurrentFrame(NextFrameIndex());
        if (FCurrentFrame == FEndFrame && FOnEndFrameReached)
            FOnEndFrameReached(*this);
        if (FCurrentFrame == FStartFrame && FOnStartFrameReached)
            FOnStartFrameReached(*this);
    }
}

void TGLActor::PrevFrame(std::int32_t nbSteps)
{
    std::int32_t v = FCurrentFrame - nbSteps;
    if (v < FStartFrame) {
        v += FEndFrame - FStartFrame;
        if (v < FStartFrame)
            v = FStartFrame;
    }
    SetCurrentFrame(v);
}

void TGLActor::DoProgress(const foundation::TProgressTimes& progressTime)
{
    TGLBaseMesh::DoProgress(progressTime);
    // An interval below 1 is refused before it serves as divisor. A range of one frame or a mesh
    // with fewer than two has nothing to step to.
    if (FAnimationMode == TActorAnimationMode::aamNone || FInterval < 1 || FStartFrame == FEndFrame ||
        FrameCount() < 2)
        return;
    // Measured in frames: a deltaTime of 0.05 with an interval of 100 adds 0.5.
    double delta = double(FCurrentFrameDelta) + progressTime.deltaTime * 1000.0 / double(FInterval);
    if (delta > 1) {
        if (FTargetSmoothAnimation != nullptr) {
            TActorAnimation* target = FTargetSmoothAnimation;
            // Cleared before stepping, otherwise NextFrameIndex would keep returning the target's
            // first frame.
            FTargetSmoothAnimation = nullptr;
            SwitchToAnimation(target, false);
        }
        const double whole = std::trunc(delta);
        NextFrame(std::int32_t(std::min(whole, double(INT32_MAX))));
        // Stored after NextFrame, because SetCurrentFrame zeroes the fraction. A delta of 2.3
        // makes two steps and leaves 0.3 for the next call.
        FCurrentFrameDelta = float(delta - whole);
        StructureChanged();
    } else {
        FCurrentFrameDelta = float(delta);
        if (FFrameInterpolation == TActorFrameInterpolation::afpLinear)
            StructureChanged(); // the in-between pose is drawn
    }
}

void TGLActor::SwitchToAnimation(TActorAnimation* anAnimation, bool smooth)
{
    // The overload taking a name passes null for an unknown one, so such a switch leaves the
    // animation as it is.
    if (anAnimation == nullptr)
        return;
    if (smooth) {
        // Only notes the target. The fraction restarts at 0 so that the blend begins at the
        // current frame, and DoProgress makes the real switch once it passes one.
        FTargetSmoothAnimation = anAnimation;
        FCurrentFrameDelta = 0;
        return;
    }
    // Comes first because the frame setters check their values against the frame count of this
    // source.
    FReference = anAnimation->Reference();
    SetStartFrame(anAnimation->StartFrame());
    SetEndFrame(anAnimation->EndFrame());
    SetCurrentFrame(anAnimation->StartFrame());
}

void TGLActor::SwitchToAnimation(const std::string& animationName, bool smooth)
{
    SwitchToAnimation(FAnimations.FindName(animationName), smooth);
}

void TGLActor::SwitchToAnimation(std::int32_t animationIndex, bool smooth)
{
    if (animationIndex >= 0 && animationIndex < FAnimations.Count())
        SwitchToAnimation(&FAnimations[animationIndex], smooth);
}

// Found from the current frame, not remembered from the last switch: with overlapping ranges it
// may name an earlier one than the one being played. Empty when no range holds the frame.
std::string TGLActor::CurrentAnimation() const
{
    const TActorAnimation* a = FAnimations.FindFrame(FCurrentFrame, FReference);
    return a != nullptr ? a->FName : std::string();
}

void TGLActor::Synchronize(TGLActor* referenceActor)
{
    if (referenceActor == nullptr || referenceActor == this)
        return;
    const TGLActor& ref = *referenceActor;
    const std::int32_t frames = FrameCount();
    if (ref.FStartFrame < frames)
        FStartFrame = ref.FStartFrame;
    if (ref.FEndFrame < frames)
        FEndFrame = ref.FEndFrame;
    FReference = ref.FReference;
    if (ref.FCurrentFrame < frames)
        FCurrentFrame = ref.FCurrentFrame;
    FCurrentFrameDelta = ref.FCurrentFrameDelta;
    FAnimationMode = ref.FAnimationMode;
    FFrameInterpolation = ref.FFrameInterpolation;
    // The other actor's pointer refers to a range that actor owns, so the range of the same name
    // here is taken instead, or none if there is no such name.
    FTargetSmoothAnimation =
        ref.FTargetSmoothAnimation != nullptr ? FAnimations.FindName(ref.FTargetSmoothAnimation->FName) : nullptr;
    if (!Skeleton().Frames().empty() && !referenceActor->Skeleton().Frames().empty())
        Skeleton().Synchronize(referenceActor->Skeleton());
}

void TGLActor::BuildList(render::TRenderContextInfo& rci)
{
    // The pose has to be in the mesh before the base class draws it; the skeleton overlay goes on
    // top afterwards.
    PoseMesh();
    TGLBaseMesh::BuildList(rci);
    DrawOverlaySkeleton(rci);
}

void TGLActor::PoseMesh()
{
    const std::int32_t n = NextFrameIndex();
    if (FReference == TActorAnimationReference::aarMorph) {
        if (n < 0 || FrameCount() == 0)
            return;
        if (FFrameInterpolation == TActorFrameInterpolation::afpLinear)
            MeshObjects().Lerp(FCurrentFrame, n, FCurrentFrameDelta);
        else
            MeshObjects().MorphTo(FCurrentFrame);
    } else if (FReference == TActorAnimationReference::aarSkeleton && !Skeleton().Frames().empty()) {
        if (!FControlers.empty() && FAnimationMode != TActorAnimationMode::aamExternal) {
            // The first entry is the actor's own animation; each controller that has a range to
            // offer adds one after it. Without interpolation both frames of the first entry are
            // the current one.
            std::vector<TBlendedLerpInfo> entries(1);
            entries[0].frameIndex1 = FCurrentFrame;
            if (FFrameInterpolation == TActorFrameInterpolation::afpLinear && n >= 0) {
                entries[0].frameIndex2 = n;
                entries[0].lerpFactor = FCurrentFrameDelta;
            } else {
                entries[0].frameIndex2 = FCurrentFrame;
            }
            for (const TGLAnimationControler* c : FControlers) {
                TBlendedLerpInfo entry;
                if (c->FillBlendEntry(entry))
                    entries.push_back(entry);
            }
            Skeleton().BlendedLerps(entries);
        } else if (n >= 0 && FAnimationMode != TActorAnimationMode::aamExternal) {
            if (FFrameInterpolation == TActorFrameInterpolation::afpLinear)
                Skeleton().Lerp(FCurrentFrame, n, FCurrentFrameDelta);
            else
                Skeleton().MorphTo(FCurrentFrame);
        }
        // Runs in aamExternal too, where the branches above leave the skeleton alone, so a pose
        // set from outside still reaches the mesh.
        Skeleton().MorphMesh(FSkeletonNormalizeNormals);
    }
}

void TGLActor::LoadFromStream(const std::string& fileName, std::string_view data)
{
    // Ranges belong to the file read before. Loading without a file name keeps them.
    if (!fileName.empty())
        FAnimations.Clear();
    TGLBaseMesh::LoadFromStream(fileName, data);
}

void TGLActor::AfterMeshRead()
{
    // The fields are set directly, as the old frame numbers mean nothing for the new mesh. That
    // bypasses SetCurrentFrame, so the handler is called here, even if the frame was already 0.
    FStartFrame = 0;
    FEndFrame = std::max(FrameCount() - 1, 0);
    FCurrentFrame = 0;
    FCurrentFrameDelta = 0;
    if (FOnFrameChanged)
        FOnFrameChanged(*this);
    TGLBaseMesh::AfterMeshRead();
}

} // namespace tl::mesh
