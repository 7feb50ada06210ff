/*
 * Keeps the settings of two scene objects, and of the point-size parameters that one of them holds
 * by value, in private fields. Simple values change through setters, while the colour, the lists
 * and the parameters can also be edited through the references their accessors hand out. Saving
 * and loading run through the WriteProperties and ReadProperties pairs, which must visit the same
 * values in the same order. CreateSameClass yields a new ownerless object with default settings,
 * so duplicating an object takes an Assign afterwards.
 */
#pragma once
// The dummy cube (an invisible group that may draw itself as a stippled wire cube and may compile its
// whole subtree into one display list), point clouds, and the wire-cube drawing shared with the node
// markers of line objects.
#include "foundation/BaseClasses.h"
#include "foundation/VectorLists.h"
#include "render/Color.h"
#include "scene/Coordinates.h"
#include "scene/SceneObjects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tl::render {
// A forward declaration is enough here because the dummy cube holds only a unique_ptr to this
// type; code that destroys or resets that pointer needs the full definition.
class TGLListHandle;
}

namespace tl::scene {

using tl::render::TGLColor;

/// The twelve edges of an axis-aligned cube of edge `size` centred on the origin.
void DrawWireCube(TRenderContextInfo& rci, bool stippled, TVector4f color, float size);

using TGLVisibilityDeterminationEvent = std::function<bool(tl::foundation::TObject& sender, TRenderContextInfo& rci)>;

// The display list is held by unique_ptr, so the compiler generates no copy operations for this
// class: settings are copied through Assign and the list stays with its object.
class TGLDummyCube : public TGLCameraInvariantObject
{
public:
    explicit TGLDummyCube(tl::foundation::TComponent* owner = nullptr);
    // Declared without a body because the FGroupList member cannot be destroyed where
    // TGLListHandle is still incomplete.
    ~TGLDummyCube() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLDummyCube"; }
    // The null owner leaves the returned unique_ptr as the sole owner of the new cube.
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLDummyCube>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TVector4f BarycenterAbsolutePosition() override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    /// A dummy cube is never hit.
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    void BuildList(TRenderContextInfo& rci) override;
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
    void StructureChanged() override;
    void DestroyHandles() override;

    [[nodiscard]] float CubeSize() const { return FCubeSize; }
    void SetCubeSize(float value);
    // Editing the colour through this reference bypasses SetEdgeColor.
    [[nodiscard]] TGLColor& EdgeColor() { return FEdgeColor; }
    void SetEdgeColor(const TGLColor& value);
    [[nodiscard]] bool VisibleAtRunTime() const { return FVisibleAtRunTime; }
    void SetVisibleAtRunTime(bool value);
    [[nodiscard]] bool Amalgamate() const { return FAmalgamate; }
    void SetAmalgamate(bool value);
    // Replaces the previous handler, and an empty function removes it. The handler is not written
    // to the stream, so it has to be set again after loading.
    void SetOnVisibilityDetermination(TGLVisibilityDeterminationEvent handler)
    {
        FOnVisibilityDetermination = std::move(handler);
    }
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    // Full edge length, not the half size.
    float FCubeSize = 1.0f;
    TGLColor FEdgeColor;
    bool FVisibleAtRunTime = false;
    bool FAmalgamate = false;
    // Runtime state only: the stream carries the Amalgamate flag but not the list.
    std::unique_ptr<tl::render::TGLListHandle> FGroupList;
    TGLVisibilityDeterminationEvent FOnVisibilityDetermination;
};

// Only the three sizes travel in the PointParams bytes. The enabled flag and the attenuation are
// streamed separately by TGLPoints.
class TGLPointParameters : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLPointParameters(tl::foundation::TPersistent* owner);
    [[nodiscard]] const char* ClassName() const override { return "TGLPointParameters"; }
    /// The three sizes and the attenuation (not Enabled).
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    [[nodiscard]] float MinSize() const { return FMinSize; }
    void SetMinSize(float value);
    [[nodiscard]] float MaxSize() const { return FMaxSize; }
    void SetMaxSize(float value);
    [[nodiscard]] float FadeTresholdSize() const { return FFadeTresholdSize; }
    void SetFadeTresholdSize(float value);
    [[nodiscard]] TGLCoordinates3& DistanceAttenuation() { return FDistanceAttenuation; }
    // Copies into the existing coordinates instead of replacing the object, so references obtained
    // from DistanceAttenuation stay valid.
    void SetDistanceAttenuation(const TGLCoordinates3& value) { FDistanceAttenuation.Assign(&value); }
    void Apply();
    void UnApply();
    /// Whether the "PointParams" property differs from its defaults and so is written.
    [[nodiscard]] bool PointParamsStored() const;
    /// "PointParams": MinSize, MaxSize, FadeTresholdSize as little-endian singles (12 bytes).
    [[nodiscard]] std::string WritePointParams() const;
    /// Refuses anything but exactly 12 bytes of finite sizes, changing nothing then.
    void ReadPointParams(const std::string& bytes);

private:
    bool FEnabled = false;
    float FMinSize = 0.0f;
    float FMaxSize = 128.0f;
    float FFadeTresholdSize = 1.0f;
    // Only X, Y and Z are saved; loading sets the fourth component to 0.
    TGLCoordinates3 FDistanceAttenuation;
};

// The stream stores these as their numeric values, so reordering them would change the meaning of
// saved scenes. TGLPoints::ReadProperties names the last enumerator as its upper bound, which must
// move when a style is appended.
enum class TGLPointStyle : std::uint8_t
{
    psSquare,
    psRound,
    psSmooth,
    psSmoothAdditive,
    psSquareAdditive
};

// One size and one style apply to the whole cloud. Neither the positions nor the colours are
// streamed, so code has to supply them again after loading.
class TGLPoints : public TGLImmaterialSceneObject
{
public:
    explicit TGLPoints(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLPoints"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLPoints>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;

    /// Callers may change the lists in place and then signal the structure change themselves.
    [[nodiscard]] tl::foundation::TAffineVectorList& Positions() { return FPositions; }
    void SetPositions(const tl::foundation::TAffineVectorList& value);
    [[nodiscard]] tl::foundation::TVectorList& Colors() { return FColors; }
    void SetColors(const tl::foundation::TVectorList& value);
    [[nodiscard]] float Size() const { return FSize; }
    void SetSize(float value);
    [[nodiscard]] TGLPointStyle Style() const { return FStyle; }
    void SetStyle(TGLPointStyle value);
    [[nodiscard]] TGLPointParameters& PointParameters() { return FPointParameters; }
    // Since Assign leaves Enabled out, this copies the sizes and the attenuation without switching
    // the parameters on or off.
    void SetPointParameters(const TGLPointParameters& value) { FPointParameters.Assign(&value); }
    [[nodiscard]] bool Static() const { return FStatic; }
    void SetStatic(bool value);
    [[nodiscard]] bool NoZWrite() const { return FNoZWrite; }
    void SetNoZWrite(bool value);
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    tl::foundation::TAffineVectorList FPositions;
    tl::foundation::TVectorList FColors;
    float FSize = 1.0f;
    TGLPointStyle FStyle = TGLPointStyle::psSquare;
    TGLPointParameters FPointParameters;
    bool FStatic = false;
    bool FNoZWrite = false;
};

} // namespace tl::scene
