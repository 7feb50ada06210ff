/*
 * Declares solids and flat shapes that share one scene-object contract: BuildList draws the shape
 * from its fields, and WriteProperties and ReadProperties carry those fields to and from storage.
 * Where a class declares its own size and RayCastIntersect overrides, they answer from the same
 * fields; the frustrum, polygon and arc arrow leave ray casting to their bases. Most shapes hold a
 * set of parts that selects which surfaces exist. The torus and the arc arrow also keep a mesh of
 * TVertexRec rows, which a shape change empties and the next drawing fills again. The capsule
 * borrows the cylinder's part and alignment types without deriving from its base.
 */
#pragma once
// The parametric objects drawn with GLU quadrics (disk, cone, cylinder, annulus; the arrow line is in
// Quadrics.h) and the torus, which emits its own mesh; each with its analytic ray cast.
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"

#include <string>

#include <vector>

namespace tl::scene {

// A flat ring or a sector of one. The defaults give a full disk without a hole: the sweep is 360
// and the inner radius is 0.
class TGLDisk : public TGLQuadricObject
{
public:
    using TGLQuadricObject::TGLQuadricObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLDisk"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        // Hands back an object with default values, not a copy of this one; nothing of this
        // instance passes into it. The null owner leaves the unique_ptr as the holder that
        // destroys it.
        return std::make_unique<TGLDisk>(nullptr);
    }
    // The source arrives as the general persistent type, so it may be some other class; its type
    // has to be established before any disk field is read from it.
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    // Both result pointers default to null, so a caller who needs only hit or miss can leave them
    // out. The body therefore has to test each pointer before writing through it.
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    [[nodiscard]] float StartAngle() const { return FStartAngle; }
    void SetStartAngle(float value);
    [[nodiscard]] float SweepAngle() const { return FSweepAngle; }
    void SetSweepAngle(float value);
    [[nodiscard]] float OuterRadius() const { return FOuterRadius; }
    void SetOuterRadius(float value);
    [[nodiscard]] float InnerRadius() const { return FInnerRadius; }
    void SetInnerRadius(float value);
    [[nodiscard]] std::int32_t Slices() const { return FSlices; }
    void SetSlices(std::int32_t value);
    [[nodiscard]] std::int32_t Loops() const { return FLoops; }
    void SetLoops(std::int32_t value);

    // Writer and reader form a pair. A field added to one needs its match in the other, or a saved
    // object comes back with that value lost or the stream misread.
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // The sweep is an extent counted from the start angle, not an end angle: start 90 with sweep
    // 90 covers 90 to 180.
    float FStartAngle = 0, FSweepAngle = 360, FOuterRadius = 0.5f, FInnerRadius = 0;
    // Slices divide the disk around its centre, loops divide it between the inner and outer
    // radius. They set how finely it is drawn; the analytic ray cast works on the ideal shape and
    // does not need them.
    std::int32_t FSlices = 16, FLoops = 2;
};

// The values count up from 0 in the order written. A member inserted ahead of another shifts the
// later numbers, which matters wherever a set is kept or stored by number, so new members belong
// at the end.
enum class TConePart : std::uint8_t
{
    coSides,
    coBottom
};
using TConeParts = TSet<TConePart>;

// A cylinder whose top has shrunk to a point. That is why it has no top radius field and no top
// part: there is no upper cap to draw or hit.
class TGLCone : public TGLCylinderBase
{
public:
    using TGLCylinderBase::TGLCylinderBase;
    [[nodiscard]] const char* ClassName() const override { return "TGLCone"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLCone>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    // Fixed at zero through the virtual getter, so code in the base that asks for the top radius
    // sees a cone without knowing the class.
    [[nodiscard]] float GetTopRadius() const override { return 0; }
    // The set is returned by value. Changing the returned copy leaves the cone as it was; a change
    // has to go back through SetParts.
    [[nodiscard]] TConeParts Parts() const { return FParts; }
    void SetParts(TConeParts value);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    TConeParts FParts{TConePart::coSides, TConePart::coBottom};
};

// Shared with the capsule, where the bottom and top parts stand for rounded ends instead of flat
// caps. A new member here affects both classes.
enum class TCylinderPart : std::uint8_t
{
    cySides,
    cyBottom,
    cyTop
};
using TCylinderParts = TSet<TCylinderPart>;
// Tells where the shape sits along its axis relative to the local origin. The capsule uses the
// same type, so a new value needs handling in both classes.
enum class TCylinderAlignment : std::uint8_t
{
    caCenter,
    caTop,
    caBottom
};

// Only the top radius is held here; the remaining dimensions come from TGLCylinderBase. A top
// radius that differs from the bottom one gives a truncated cone, so the sides cannot be assumed
// parallel to the axis when normals or hits are computed.
class TGLCylinder : public TGLCylinderBase
{
public:
    using TGLCylinderBase::TGLCylinderBase;
    [[nodiscard]] const char* ClassName() const override { return "TGLCylinder"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLCylinder>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    // The virtual form serves code that knows only the base, while TopRadius serves callers that
    // hold a cylinder. Both read the same field and have to keep agreeing.
    [[nodiscard]] float GetTopRadius() const override { return FTopRadius; }
    [[nodiscard]] float TopRadius() const { return FTopRadius; }
    void SetTopRadius(float value);
    [[nodiscard]] TCylinderParts Parts() const { return FParts; }
    void SetParts(TCylinderParts value);
    [[nodiscard]] TCylinderAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TCylinderAlignment value);
    /// Spans the cylinder from one absolute point to the other.
    void Align(TVector4f startPoint, TVector4f endPoint);
    // Takes the two ends from objects instead of points. The class has no field that remembers
    // either object, so this is a one-time placement: if one of them moves later, the call has to
    // be made again.
    void Align(TGLBaseSceneObject& startObj, TGLBaseSceneObject& endObj);
    void Align(TVector3f startPoint, TVector3f endPoint);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    float FTopRadius = 0.5f;
    TCylinderParts FParts{TCylinderPart::cySides, TCylinderPart::cyBottom, TCylinderPart::cyTop};
    TCylinderAlignment FAlignment = TCylinderAlignment::caCenter;
};

// A tube has four separate surfaces, so the inner and outer walls can be switched apart from each
// other and from the ring-shaped ends.
enum class TAnnulusPart : std::uint8_t
{
    anInnerSides,
    anOuterSides,
    anBottom,
    anTop
};
using TAnnulusParts = TSet<TAnnulusPart>;

// A tube that can taper inside and outside independently, since each end has its own inner and
// outer radius. The ends are rings, so a ray that passes through the hole must not count as a hit
// on them.
class TGLAnnulus : public TGLCylinderBase
{
public:
    using TGLCylinderBase::TGLCylinderBase;
    [[nodiscard]] const char* ClassName() const override { return "TGLAnnulus"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLAnnulus>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    [[nodiscard]] float BottomInnerRadius() const { return FBottomInnerRadius; }
    void SetBottomInnerRadius(float value);
    [[nodiscard]] float TopInnerRadius() const { return FTopInnerRadius; }
    void SetTopInnerRadius(float value);
    [[nodiscard]] float TopRadius() const { return FTopRadius; }
    void SetTopRadius(float value);
    [[nodiscard]] TAnnulusParts Parts() const { return FParts; }
    void SetParts(TAnnulusParts value);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // With these defaults the wall at the top is 0.5 - 0.3 = 0.2 thick. An inner radius equal to
    // the outer one would leave no wall at that end.
    float FBottomInnerRadius = 0.3f, FTopInnerRadius = 0.3f, FTopRadius = 0.5f;
    TAnnulusParts FParts{TAnnulusPart::anInnerSides, TAnnulusPart::anOuterSides, TAnnulusPart::anBottom,
                         TAnnulusPart::anTop};
};

// The two disks close the cut ends of the tube when the angles leave a gap. Over a full turn the
// ends meet, and the disks would lie inside the solid.
enum class TTorusPart : std::uint8_t
{
    toSides,
    toStartDisk,
    toStopDisk
};
using TTorusParts = TSet<TTorusPart>;

/// One vertex of the torus's cached mesh.
struct TVertexRec
{
    // Four vectors of three floats take 48 bytes and the texture coordinate takes 8, which makes
    // the 56 checked below.
    TVector3f Position, Normal, Binormal, Tangent;
    tl::foundation::TTexPoint TexCoord;
};
// Stops the build if a member is added or padding appears, so code that steps through vertices by
// a fixed stride cannot silently fall out of step.
static_assert(sizeof(TVertexRec) == 56);

// Changing a dimension makes the cached rows stale; drawing then has to find the cache empty and
// build it again before it can emit anything.
class TGLTorus : public TGLSceneObject
{
public:
    explicit TGLTorus(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLTorus"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLTorus>(nullptr);
    }
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    [[nodiscard]] float MajorRadius() const { return FMajorRadius; }
    void SetMajorRadius(float value);
    [[nodiscard]] float MinorRadius() const { return FMinorRadius; }
    void SetMinorRadius(float value);
    [[nodiscard]] std::int32_t Rings() const { return FRings; }
    /// At least 2.
    void SetRings(std::int32_t value);
    [[nodiscard]] std::int32_t Sides() const { return FSides; }
    /// At least 3.
    void SetSides(std::int32_t value);
    [[nodiscard]] float StartAngle() const { return FStartAngle; }
    void SetStartAngle(float value);
    [[nodiscard]] float StopAngle() const { return FStopAngle; }
    void SetStopAngle(float value);
    [[nodiscard]] TTorusParts Parts() const { return FParts; }
    void SetParts(TTorusParts value);
    /// The cached rows (empty until the next drawing after a change).
    [[nodiscard]] const std::vector<std::vector<TVertexRec>>& Mesh() const { return FMesh; }
    // Public, so the rows can be filled without waiting for a drawing, for example by a caller
    // about to read Mesh().
    void BuildMesh();

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // Any setter whose value shapes the rows has to come through here. A new shape field that
    // skips it would keep the old mesh on screen.
    void MeshChanged();
    // The major radius runs from the centre to the middle of the tube, the minor one is the tube's
    // own radius. The defaults reach out to 0.4 + 0.1 = 0.5 and leave a hole of radius 0.4 - 0.1 =
    // 0.3.
    float FMajorRadius = 0.4f, FMinorRadius = 0.1f;
    // Three sides are the fewest that enclose a cross-section, and two rings the fewest that bound
    // a stretch of tube; hence the lower limits on the setters.
    std::int32_t FRings = 25, FSides = 15;
    // Here the second angle is an end, not an extent as on the disk: 90 and 180 span 90.
    float FStartAngle = 0, FStopAngle = 360;
    TTorusParts FParts{TTorusPart::toSides, TTorusPart::toStartDisk, TTorusPart::toStopDisk};
    // Mesh() exposes this by reference, so row and vertex references taken from it do not outlive
    // a clear or rebuild.
    std::vector<std::vector<TVertexRec>> FMesh;
};

enum class TFrustrumPart : std::uint8_t
{
    fpTop,
    fpBottom,
    fpFront,
    fpBack,
    fpLeft,
    fpRight
};
using TFrustrumParts = TSet<TFrustrumPart>;

/// A truncated pyramid: its base at -Height/2, its apex (cut at Height) at ApexHeight above the base.
class TGLFrustrum : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLFrustrum"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLFrustrum>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    // Measured from the base, not from the local origin. By default the base lies at -0.25, the
    // cut at 0.25 and the apex at -0.25 + 1 = 0.75.
    [[nodiscard]] float ApexHeight() const { return FApexHeight; }
    /// Negative values are ignored; a lower apex lowers the height with it.
    void SetApexHeight(float value);
    [[nodiscard]] float BaseDepth() const { return FBaseDepth; }
    void SetBaseDepth(float value);
    [[nodiscard]] float BaseWidth() const { return FBaseWidth; }
    void SetBaseWidth(float value);
    [[nodiscard]] float Height() const { return FHeight; }
    /// Negative values are ignored; a greater height raises the apex with it.
    void SetHeight(float value);
    // No field holds the top size; it follows from similar triangles as base × (apex - height) /
    // apex. The defaults give 1 × (1 - 0.5) / 1 = 0.5, and a height equal to the apex gives 0, a
    // full pyramid. An apex of 0 leaves the ratio undefined.
    [[nodiscard]] float TopWidth() const;
    [[nodiscard]] float TopDepth() const;
    [[nodiscard]] TFrustrumParts Parts() const { return FParts; }
    void SetParts(TFrustrumParts value);
    [[nodiscard]] TNormalDirection NormalDirection() const { return FNormalDirection; }
    void SetNormalDirection(TNormalDirection value);
    /// "FrustrumSize": ApexHeight, BaseDepth, BaseWidth, Height as little-endian singles (16 bytes),
    /// stored when one differs from its default.
    [[nodiscard]] bool FrustrumSizeStored() const;
    // The string is a byte container, not text. A default of 1.0 is stored as 00 00 80 3F, so zero
    // bytes occur inside it and its length must come from size(), never from a terminator.
    [[nodiscard]] std::string WriteFrustrumSize() const;
    /// Refuses anything but 16 bytes of finite, non-negative sizes with the height within the apex.
    void ReadFrustrumSize(const std::string& bytes);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    // The height stays between 0 and the apex height, and each setter moves the other value to
    // keep it so. Call order therefore matters: from the defaults, SetHeight(2) then
    // SetApexHeight(1) ends with both at 1, while the reverse order ends with both at 2. The
    // fields stand in the same order as the four stored singles.
    float FApexHeight = 1, FBaseDepth = 1, FBaseWidth = 1, FHeight = 0.5f;
    TFrustrumParts FParts{TFrustrumPart::fpTop,  TFrustrumPart::fpBottom, TFrustrumPart::fpFront,
                          TFrustrumPart::fpBack, TFrustrumPart::fpLeft,   TFrustrumPart::fpRight};
    TNormalDirection FNormalDirection = TNormalDirection::ndOutside;
};

// The two sides of one flat outline, not two separate pieces; they differ in the way they face.
enum class TPolygonPart : std::uint8_t
{
    ppTop,
    ppBottom
};
using TPolygonParts = TSet<TPolygonPart>;

/// A flat polygon through its nodes, with two faces.
class TGLPolygon : public TGLPolygonBase
{
public:
    using TGLPolygonBase::TGLPolygonBase;
    [[nodiscard]] const char* ClassName() const override { return "TGLPolygon"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLPolygon>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TPolygonParts Parts() const { return FParts; }
    void SetParts(TPolygonParts value);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    TPolygonParts FParts{TPolygonPart::ppTop, TPolygonPart::ppBottom};
};

// The arc body and the head at either end are chosen separately.
enum class TArrowArcPart : std::uint8_t
{
    aaArc,
    aaTopArrow,
    aaBottomArrow
};
using TArrowArcParts = TSet<TArrowArcPart>;

/// An arrow bent along a circular arc in the local XY plane, with its own cached mesh.
class TGLArrowArc : public TGLArrowBase
{
public:
    explicit TGLArrowArc(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLArrowArc"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLArrowArc>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] float ArcRadius() const { return FArcRadius; }
    void SetArcRadius(float value);
    [[nodiscard]] float StartAngle() const { return FStartAngle; }
    void SetStartAngle(float value);
    [[nodiscard]] float StopAngle() const { return FStopAngle; }
    void SetStopAngle(float value);
    [[nodiscard]] TArrowArcParts Parts() const { return FParts; }
    void SetParts(TArrowArcParts value);
    /// The cached rows (empty until the next drawing after a change).
    [[nodiscard]] const std::vector<std::vector<TVertexRec>>& Mesh() const { return FMesh; }
    // Fills the same kind of vertex rows as the torus, but for the bent shaft and whichever heads
    // the parts ask for.
    void BuildMesh();

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

protected:
    /// The cached mesh no longer fits.
    void ArrowChanged() override;

private:
    float FArcRadius = 0.5f, FStartAngle = 0, FStopAngle = 360;
    // The one part set here that does not start full: an arrow has a head at one end unless the
    // second is asked for.
    TArrowArcParts FParts{TArrowArcPart::aaArc, TArrowArcPart::aaTopArrow};
    // Depends on the fields above and on the arrow dimensions kept in the base. ArrowChanged
    // overrides a base hook so that a change made there reaches this cache as well.
    std::vector<std::vector<TVertexRec>> FMesh;
};

/// A cylinder with rounded ends, drawn, bounded and hit along its local Y axis.
class TGLCapsule : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLCapsule"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLCapsule>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    [[nodiscard]] float Height() const { return FHeight; }
    void SetHeight(float value);
    [[nodiscard]] std::int32_t Slices() const { return FSlices; }
    void SetSlices(std::int32_t value);
    [[nodiscard]] std::int32_t Stacks() const { return FStacks; }
    void SetStacks(std::int32_t value);
    [[nodiscard]] float Radius() const { return FRadius; }
    void SetRadius(float value);
    [[nodiscard]] TCylinderParts Parts() const { return FParts; }
    void SetParts(TCylinderParts value);
    [[nodiscard]] TCylinderAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TCylinderAlignment value);
    // Points only; there is no overload for objects as on the cylinder. The axis being placed is
    // the local Y axis, so direction and length both have to come from the two points.
    void Align(TVector4f startPoint, TVector4f endPoint);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    /// The axis's bottom and top by the alignment.
    [[nodiscard]] std::pair<float, float> AxisRange() const;
    float FHeight = 1;
    // Coarse by default, with 4 against the disk's 16 slices, so a capsule shown large needs
    // higher values to look round.
    std::int32_t FSlices = 4, FStacks = 4;
    float FRadius = 0.5f;
    TCylinderParts FParts{TCylinderPart::cySides, TCylinderPart::cyBottom, TCylinderPart::cyTop};
    // AxisRange turns this and the height into the two ends on the Y axis. Drawing, bounds and ray
    // test need the same pair, or hits would land away from the visible shape.
    TCylinderAlignment FAlignment = TCylinderAlignment::caCenter;
};

} // namespace tl::scene
