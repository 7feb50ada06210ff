#pragma once
// Coordinates: four Singles (X, Y, Z, W) owned by a scene object, light or material, with a style
// fixed at construction that decides what W (and for 2D points Z) becomes under the style-aware
// setters. Every setter except the Direct ones tells the owner: first CoordinateChanged (when the
// owner listens for it, even inside an update), then the update-able owner's change notice.
#include "foundation/BaseClasses.h"
#include "foundation/Classes.h"
#include "scene/SceneTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tl::scene {

using tl::foundation::TVector2f;

enum class TGLCoordinatesStyle : std::uint8_t
{
    CsPoint2D,
    CsPoint,
    CsVector,
    CsUnknown
};
static_assert(std::uint8_t(TGLCoordinatesStyle::CsUnknown) == 3);

class TGLCustomCoordinates;

/// Owners that rebuild what depends on their coordinates.
class IGLCoordinatesUpdateAble
{
public:
    virtual void CoordinateChanged(TGLCustomCoordinates& sender) = 0;

protected:
    ~IGLCoordinatesUpdateAble() = default;
};

class TGLCustomCoordinates : public tl::foundation::TGLUpdateAbleObject
{
public:
    TGLCustomCoordinates(tl::foundation::TPersistent* owner, TVector4f value, TGLCoordinatesStyle style);
    [[nodiscard]] const char* ClassName() const override { return "TGLCustomCoordinates"; }

    /// Copies the four values without style rule or notice.
    void Initialize(TVector4f value) { FCoords = value; }
    /// From other coordinates: the four values, no style rule, no notice.
    void Assign(const tl::foundation::TPersistent* source) override;
    void NotifyChange(tl::foundation::TObject* sender) override;

    [[nodiscard]] TGLCoordinatesStyle Style() const { return FStyle; }

    void Translate(TVector4f v);
    void Translate(TVector3f v);
    void AddScaledVector(TVector4f v, float factor); ///< W too
    void AddScaledVector(TVector3f v, float factor);
    void Rotate(TVector3f axis, float angle); ///< radians
    void Rotate(TVector4f axis, float angle); ///< radians
    void Normalize();                         ///< W := 0
    void Invert();                            ///< all four, W too
    void Scale(float factor);                 ///< X, Y, Z
    void SetVector(float x, float y, float z);
    void SetVector(float x, float y, float z, float w);
    void SetVector(TVector3f v);
    void SetVector(TVector4f v);
    void SetPoint(float x, float y, float z);
    void SetPoint(TVector3f v);
    void SetPoint(TVector4f v);
    void SetPoint2D(float x, float y);
    void SetPoint2D(TVector2f v);
    void SetPoint2D(TVector3f v);
    void SetPoint2D(TVector4f v);
    void SetToZero();

    [[nodiscard]] TVector4f AsVector() const { return FCoords; }
    void SetAsVector(TVector4f value);
    [[nodiscard]] TVector3f AsAffineVector() const { return Affine(FCoords); }
    void SetAsAffineVector(TVector3f value);
    [[nodiscard]] TVector2f AsPoint2D() const { return {FCoords.X, FCoords.Y}; }
    void SetAsPoint2D(TVector2f value);

    [[nodiscard]] float X() const { return FCoords.X; }
    [[nodiscard]] float Y() const { return FCoords.Y; }
    [[nodiscard]] float Z() const { return FCoords.Z; }
    [[nodiscard]] float W() const { return FCoords.W; }
    void SetX(float v) { SetCoordinate(0, v); }
    void SetY(float v) { SetCoordinate(1, v); }
    void SetZ(float v) { SetCoordinate(2, v); }
    void SetW(float v) { SetCoordinate(3, v); }
    // Raw writes: no style rule, no notice.
    void SetDirectX(float v) { FCoords.X = v; }
    void SetDirectY(float v) { FCoords.Y = v; }
    void SetDirectZ(float v) { FCoords.Z = v; }
    void SetDirectW(float v) { FCoords.W = v; }
    [[nodiscard]] TVector4f DirectVector() const { return FCoords; }
    void SetDirectVector(TVector4f v) { FCoords = v; }
    /// The stored floats; writes through it send no notice.
    [[nodiscard]] float* AsAddress() { return FCoords.V(); }

    /// Bit-for-bit: +0 and -0 differ, identical NaNs are equal.
    [[nodiscard]] bool Equals(TVector4f v) const;
    [[nodiscard]] float VectorLength() const;
    [[nodiscard]] float VectorNorm() const;
    [[nodiscard]] float MaxXYZ() const;
    [[nodiscard]] std::string AsString() const;

    /// The stream property: 16 bytes, the little-endian Singles X, Y, Z, W.
    static constexpr std::string_view cCoordinatesPropertyName = "Coordinates";
    void WriteCoordinatesProperty(tl::foundation::TWriter& writer) const;
    /// Refuses anything but 16 bytes of binary data with EReadError, leaving the values as they were.
    void ReadCoordinatesProperty(tl::foundation::TReader& reader);
    /// Archive: integer 0, a Boolean "values follow", then the 16 bytes.
    void WriteToFiler(tl::foundation::TWriter& writer) const;
    void ReadFromFiler(tl::foundation::TReader& reader);

private:
    void SetCoordinate(int index, float value);
    void Changed() { NotifyChange(this); }

    TVector4f FCoords;
    TGLCoordinatesStyle FStyle;
};

// The published classes differ only in which components they show for editing.
class TGLCoordinates2 : public TGLCustomCoordinates
{
public:
    using TGLCustomCoordinates::TGLCustomCoordinates;
    [[nodiscard]] const char* ClassName() const override { return "TGLCoordinates2"; }
};
class TGLCoordinates3 : public TGLCustomCoordinates
{
public:
    using TGLCustomCoordinates::TGLCustomCoordinates;
    [[nodiscard]] const char* ClassName() const override { return "TGLCoordinates3"; }
};
class TGLCoordinates4 : public TGLCustomCoordinates
{
public:
    using TGLCustomCoordinates::TGLCustomCoordinates;
    [[nodiscard]] const char* ClassName() const override { return "TGLCoordinates4"; }
};
using TGLCoordinates = TGLCoordinates3;

/// A component that listens to its coordinates.
class TGLCoordinatesUpdateAbleComponent : public tl::foundation::TGLUpdateAbleComponent,
                                          public IGLCoordinatesUpdateAble
{
public:
    using tl::foundation::TGLUpdateAbleComponent::TGLUpdateAbleComponent;
    [[nodiscard]] const char* ClassName() const override { return "TGLCoordinatesUpdateAbleComponent"; }
};

} // namespace tl::scene
