#pragma once
// The rounded objects: the quadric base (normal generation and orientation), the sphere drawn from its
// own strips and fans, and the family drawn with GLU quadrics: disk, cone, cylinder, annulus and the
// arrow line (the program's wind indicator).
#include "render/GLUWrapper.h"
#include "scene/SceneObjects.h"

#include <cstdint>

namespace tl::scene {

enum class TNormalSmoothing : std::uint8_t
{
    nsFlat,
    nsSmooth,
    nsNone
};
enum class TNormalDirection : std::uint8_t
{
    ndInside,
    ndOutside
};

class TGLQuadricObject : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLQuadricObject"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TNormalSmoothing Normals() const { return FNormals; }
    void SetNormals(TNormalSmoothing value);
    [[nodiscard]] TNormalDirection NormalDirection() const { return FNormalDirection; }
    void SetNormalDirection(TNormalDirection value);
    void ApplyQuadricSettings(GLUquadric* quadric) const;
    void ApplyNormalOrientation(GLUquadric* quadric) const;
    void ApplyInvertedOrientation(GLUquadric* quadric) const;

protected:
    /// Writes and reads the quadric's part after the scene object's.
    void WriteQuadricProperties(tl::foundation::TVirtualWriter& writer) const;
    void ReadQuadricProperties(tl::foundation::TVirtualReader& reader);

private:
    TNormalSmoothing FNormals = TNormalSmoothing::nsSmooth;
    TNormalDirection FNormalDirection = TNormalDirection::ndOutside;
};

/// A GLU quadric set up from its object for one drawing, deleted also when the drawing raises.
class TQuadric
{
public:
    explicit TQuadric(const TGLQuadricObject& owner) : FQuadric(tl::render::GLU().NewQuadric())
    {
        owner.ApplyQuadricSettings(FQuadric);
    }
    ~TQuadric() { tl::render::GLU().DeleteQuadric(FQuadric); }
    TQuadric(const TQuadric&) = delete;
    TQuadric& operator=(const TQuadric&) = delete;
    operator GLUquadric*() const { return FQuadric; }

private:
    GLUquadric* FQuadric;
};

enum class TCapType : std::uint8_t
{
    ctNone,
    ctCenter,
    ctFlat
};

/// The sphere's and the superellipsoid's shared part: the radius, the tessellation, the latitude and
/// longitude range and the caps. Each keeps its own Assign, so neither copies from the other.
class TGLSphericalObject : public TGLQuadricObject
{
public:
    using TGLQuadricObject::TGLQuadricObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLSphericalObject"; }
    [[nodiscard]] TVector4f AxisAlignedDimensionsUnscaled() override;
    /// Against the sphere of the radius.
    [[nodiscard]] bool RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint = nullptr,
                                        TVector4f* intersectNormal = nullptr) override;
    /// The sphere's outline.
    [[nodiscard]] std::unique_ptr<TGLSilhouette> GenerateSilhouette(const TGLSilhouetteParameters& p) override;

    [[nodiscard]] float Radius() const { return FRadius; }
    void SetRadius(float value);
    [[nodiscard]] std::int32_t Slices() const { return FSlices; }
    void SetSlices(std::int32_t value);
    [[nodiscard]] std::int32_t Stacks() const { return FStacks; }
    void SetStacks(std::int32_t value);
    [[nodiscard]] std::int8_t Top() const { return FTop; }
    void SetTop(std::int8_t value);
    [[nodiscard]] std::int8_t Bottom() const { return FBottom; }
    void SetBottom(std::int8_t value);
    [[nodiscard]] std::int16_t Start() const { return FStart; }
    /// Asserts that the new start does not exceed the stop.
    void SetStart(std::int16_t value);
    [[nodiscard]] std::int16_t Stop() const { return FStop; }
    /// Asserts that the new stop is not below the start.
    void SetStop(std::int16_t value);
    [[nodiscard]] TCapType TopCap() const { return FTopCap; }
    void SetTopCap(TCapType value);
    [[nodiscard]] TCapType BottomCap() const { return FBottomCap; }
    void SetBottomCap(TCapType value);

protected:
    /// The range as a stream holds it, checked by the reader before it is applied.
    struct TSphericalRange
    {
        std::int32_t Slices, Stacks, Top, Bottom, Start, Stop;
        TCapType TopCap, BottomCap;
    };
    /// Copies the radius, the tessellation and the angular range (not the caps).
    void AssignSpherical(const TGLSphericalObject& source);
    /// Writes the tessellation, the range and the caps as integers, in that order.
    void WriteSphericalRange(tl::foundation::TVirtualWriter& writer) const;
    /// Sets a range that the reader has already checked, then signals one more change.
    void ApplySphericalRange(const TSphericalRange& range);

    float FRadius = 0.5f;
    std::int32_t FSlices = 16;
    std::int32_t FStacks = 16;
    std::int8_t FTop = 90;
    std::int8_t FBottom = -90;
    std::int16_t FStart = 0;
    std::int16_t FStop = 360;
    TCapType FTopCap = TCapType::ctNone;
    TCapType FBottomCap = TCapType::ctNone;
};

class TGLSphere : public TGLSphericalObject
{
public:
    using TGLSphericalObject::TGLSphericalObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLSphere"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLSphere>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
};

/// The sphere's construction with its sines and cosines raised to the curve exponents.
class TGLSuperellipsoid : public TGLSphericalObject
{
public:
    using TGLSphericalObject::TGLSphericalObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLSuperellipsoid"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLSuperellipsoid>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;

    [[nodiscard]] float xyCurve() const { return FxyCurve; }
    void SetxyCurve(float value);
    [[nodiscard]] float zCurve() const { return FzCurve; }
    void SetzCurve(float value);

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;
private:
    float FxyCurve = 1.0f, FzCurve = 1.0f;
};

class TGLCylinderBase : public TGLQuadricObject
{
public:
    using TGLQuadricObject::TGLQuadricObject;
    [[nodiscard]] const char* ClassName() const override { return "TGLCylinderBase"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] std::unique_ptr<TGLSilhouette> GenerateSilhouette(const TGLSilhouetteParameters& p) override;
    [[nodiscard]] virtual float GetTopRadius() const { return FBottomRadius; }

    [[nodiscard]] float BottomRadius() const { return FBottomRadius; }
    void SetBottomRadius(float value);
    [[nodiscard]] std::int32_t Slices() const { return FSlices; }
    void SetSlices(std::int32_t value);
    [[nodiscard]] std::int32_t Stacks() const { return FStacks; }
    void SetStacks(std::int32_t value);
    [[nodiscard]] std::int32_t Loops() const { return FLoops; }
    /// Values below 1 are ignored.
    void SetLoops(std::int32_t value);
    [[nodiscard]] float Height() const { return FHeight; }
    void SetHeight(float value);

protected:
    void WriteCylinderBaseProperties(tl::foundation::TVirtualWriter& writer) const;
    void ReadCylinderBaseProperties(tl::foundation::TVirtualReader& reader);

    float FBottomRadius = 0.5f;
    std::int32_t FSlices = 16;
    std::int32_t FStacks = 4;
    std::int32_t FLoops = 1;
    float FHeight = 1.0f;
};

enum class TArrowHeadStackingStyle : std::uint8_t
{
    ahssStacked,
    ahssCentered,
    ahssIncluded
};
enum class TArrowLinePart : std::uint8_t
{
    alLine,
    alTopArrow,
    alBottomArrow
};
using TArrowLineParts = TSet<TArrowLinePart>;

/// The arrows' shared part: the top radius and the two heads. Every change of it goes through
/// ArrowChanged, so an arrow that caches its mesh can drop it there.
class TGLArrowBase : public TGLCylinderBase
{
public:
    explicit TGLArrowBase(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLArrowBase"; }

    [[nodiscard]] float TopRadius() const { return FTopRadius; }
    void SetTopRadius(float value);
    [[nodiscard]] float TopArrowHeadHeight() const { return FTopArrowHeadHeight; }
    void SetTopArrowHeadHeight(float value);
    [[nodiscard]] float TopArrowHeadRadius() const { return FTopArrowHeadRadius; }
    void SetTopArrowHeadRadius(float value);
    [[nodiscard]] float BottomArrowHeadHeight() const { return FBottomArrowHeadHeight; }
    void SetBottomArrowHeadHeight(float value);
    [[nodiscard]] float BottomArrowHeadRadius() const { return FBottomArrowHeadRadius; }
    void SetBottomArrowHeadRadius(float value);
    [[nodiscard]] TArrowHeadStackingStyle HeadStackingStyle() const { return FHeadStackingStyle; }
    void SetHeadStackingStyle(TArrowHeadStackingStyle value);

protected:
    /// Copies the top radius, the heads and the stacking style.
    void AssignArrowHeads(const TGLArrowBase& source);
    virtual void ArrowChanged() { StructureChanged(); }
    template <typename T>
    void SetArrowProperty(T& field, T value)
    {
        if (value != field) {
            field = value;
            ArrowChanged();
        }
    }

    float FTopRadius = 0.1f;
    TArrowHeadStackingStyle FHeadStackingStyle = TArrowHeadStackingStyle::ahssStacked;
    float FTopArrowHeadHeight = 0.5f;
    float FTopArrowHeadRadius = 0.2f;
    float FBottomArrowHeadHeight = 0.5f;
    float FBottomArrowHeadRadius = 0.2f;
};

class TGLArrowLine : public TGLArrowBase
{
public:
    using TGLArrowBase::TGLArrowBase;
    [[nodiscard]] const char* ClassName() const override { return "TGLArrowLine"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLArrowLine>(nullptr);
    }
    void Assign(const tl::foundation::TPersistent* source) override;
    void BuildList(TRenderContextInfo& rci) override;

    [[nodiscard]] TArrowLineParts Parts() const { return FParts; }
    void SetParts(TArrowLineParts value);
    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    TArrowLineParts FParts{TArrowLinePart::alLine, TArrowLinePart::alTopArrow};
};

} // namespace tl::scene
