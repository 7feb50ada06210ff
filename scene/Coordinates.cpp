/*
 * Holds four floats under a style fixed at construction and reports edits to the owner. The
 * mutators change FCoords first and then call Changed, which runs NotifyChange, so a listener
 * already reads the new values. The style matters in three ways: SetVector, SetPoint and
 * SetPoint2D assert that it matches, the SetAs setters and SetToZero use it to choose W, and
 * AsString uses it to choose how many components to print. Assign and the two readers store values
 * without a notice, so a caller that needs dependants rebuilt must trigger that itself.
 */
#include "scene/Coordinates.h"

#include "foundation/Assert.h"
#include "foundation/FloatText.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tl::scene {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "GLCoordinates";
// Each text is shown by the assertion of the opposite setter: this one appears when SetVector is
// called on coordinates that are not CsVector, and points the caller to SetPoint.
constexpr const char* cCsPointHelp = "If you are getting assertions here, consider using the SetPoint procedure";
constexpr const char* cCsVectorHelp = "If you are getting assertions here, consider using the SetVector procedure";
constexpr const char* cCsPoint2DHelp =
    "If you are getting assertions here, consider using one of the SetVector or SetPoint procedures";
constexpr std::int32_t cCoordinatesSize = 16;
// The stream code writes and reads FCoords as one raw block, so the struct must be exactly four
// packed floats and the host must share the stored byte order.
static_assert(sizeof(TVector4f) == cCoordinatesSize);
static_assert(std::endian::native == std::endian::little, "the stored Singles are little-endian");

// Emits the one-byte type tag and then the length, lowest byte first. A size of 16 gives the
// length bytes 16, 0, 0, 0. ReadCoordinatesProperty undoes the same five bytes, so the two must
// change together.
void WriteBinaryHeader(TWriter& writer, std::int32_t size)
{
    const auto tag = TValueType::vaBinary;
    writer.Write(&tag, 1);
    std::uint8_t bytes[4];
    for (int k = 0; k < 4; ++k)
        bytes[k] = std::uint8_t(std::uint32_t(size) >> (8 * k));
    writer.Write(bytes, 4);
}

} // namespace

// The value is stored exactly as given: no style rule is applied to W, and the owner is not told.
TGLCustomCoordinates::TGLCustomCoordinates(TPersistent* owner, TVector4f value, TGLCoordinatesStyle style)
    : TGLUpdateAbleObject(owner), FCoords(value), FStyle(style)
{
}

// FStyle is not copied. Values from a CsPoint source keep their W of 1 even when the target is a
// CsVector. Sources of another class go to the base.
void TGLCustomCoordinates::Assign(const TPersistent* source)
{
    if (const auto* other = dynamic_cast<const TGLCustomCoordinates*>(source)) {
        FCoords = other->FCoords;
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TGLCustomCoordinates::NotifyChange(TObject* sender)
{
    // The coordinate owner hears first, even during an update; then the ordinary change notice.
    if (auto* listener = dynamic_cast<IGLCoordinatesUpdateAble*>(Owner()))
        listener->CoordinateChanged(*this);
    TGLUpdateAbleObject::NotifyChange(sender);
}

// W of the argument is ignored, so a point stays a point: (1, 2, 3, 1) moved by (1, 0, 0, 5)
// becomes (2, 2, 3, 1).
void TGLCustomCoordinates::Translate(TVector4f v)
{
    FCoords.X += v.X;
    FCoords.Y += v.Y;
    FCoords.Z += v.Z;
    Changed();
}

void TGLCustomCoordinates::Translate(TVector3f v)
{
    Translate(Vector4(v));
}

void TGLCustomCoordinates::AddScaledVector(TVector4f v, float factor)
{
    AddScaledVector4fInPlace(FCoords, v, factor);
    Changed();
}

void TGLCustomCoordinates::AddScaledVector(TVector3f v, float factor)
{
    AddScaledVector4fXYZInPlace(FCoords, v, factor);
    Changed();
}

void TGLCustomCoordinates::Rotate(TVector3f axis, float angle)
{
    RotateVector4fAroundAxis3f(FCoords, axis, angle);
    Changed();
}

void TGLCustomCoordinates::Rotate(TVector4f axis, float angle)
{
    RotateVector4fAroundAxis4f(FCoords, axis, angle);
    Changed();
}

void TGLCustomCoordinates::Normalize()
{
    NormalizeVector4fInPlace(FCoords);
    Changed();
}

void TGLCustomCoordinates::Invert()
{
    NegateVector4fInPlace(FCoords);
    Changed();
}

void TGLCustomCoordinates::Scale(float factor)
{
    FCoords.X *= factor;
    FCoords.Y *= factor;
    FCoords.Z *= factor;
    Changed();
}

void TGLCustomCoordinates::SetVector(float x, float y, float z)
{
    SetVector(x, y, z, 0.0f);
}

// The other SetVector overloads end here, so the style check and the notice happen once per call.
// W is stored as passed, while the three-component forms pass 0.
void TGLCustomCoordinates::SetVector(float x, float y, float z, float w)
{
    TL_ASSERT_IN(cUnit, FStyle == TGLCoordinatesStyle::CsVector, cCsPointHelp);
    FCoords = {x, y, z, w};
    Changed();
}

void TGLCustomCoordinates::SetVector(TVector3f v)
{
    SetVector(v.X, v.Y, v.Z, 0.0f);
}

void TGLCustomCoordinates::SetVector(TVector4f v)
{
    SetVector(v.X, v.Y, v.Z, v.W);
}

void TGLCustomCoordinates::SetPoint(float x, float y, float z)
{
    TL_ASSERT_IN(cUnit, FStyle == TGLCoordinatesStyle::CsPoint, cCsVectorHelp);
    FCoords = {x, y, z, 1.0f};
    Changed();
}

void TGLCustomCoordinates::SetPoint(TVector3f v)
{
    SetPoint(v.X, v.Y, v.Z);
}

// W of the argument is dropped; the overload reached from here always stores 1.
void TGLCustomCoordinates::SetPoint(TVector4f v)
{
    SetPoint(v.X, v.Y, v.Z);
}

void TGLCustomCoordinates::SetPoint2D(float x, float y)
{
    SetPoint2D(TVector3f{x, y, 0.0f});
}

void TGLCustomCoordinates::SetPoint2D(TVector2f v)
{
    SetPoint2D(TVector3f{v.X, v.Y, 0.0f});
}

// All SetPoint2D forms end here. Z is kept as given, unlike in SetAsVector, which clears it for
// this style; the two-component forms supply 0.
void TGLCustomCoordinates::SetPoint2D(TVector3f v)
{
    TL_ASSERT_IN(cUnit, FStyle == TGLCoordinatesStyle::CsPoint2D, cCsPoint2DHelp);
    FCoords = {v.X, v.Y, v.Z, 0.0f};
    Changed();
}

void TGLCustomCoordinates::SetPoint2D(TVector4f v)
{
    SetPoint2D(Affine(v));
}

void TGLCustomCoordinates::SetToZero()
{
    // A point needs W = 1 to be the origin; with W = 0 it would be a direction of no length.
    FCoords = {0, 0, 0, FStyle == TGLCoordinatesStyle::CsPoint ? 1.0f : 0.0f};
    Changed();
}

// Takes any W and forces it to suit the style. From (5, 6, 7, 8), CsPoint2D stores (5, 6, 0, 0),
// CsPoint (5, 6, 7, 1) and CsVector (5, 6, 7, 0).
void TGLCustomCoordinates::SetAsVector(TVector4f value)
{
    FCoords = value;
    switch (FStyle) {
    case TGLCoordinatesStyle::CsPoint2D:
        FCoords.Z = 0.0f;
        FCoords.W = 0.0f;
        break;
    case TGLCoordinatesStyle::CsPoint:
        FCoords.W = 1.0f;
        break;
    case TGLCoordinatesStyle::CsVector:
        FCoords.W = 0.0f;
        break;
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    Changed();
}

void TGLCustomCoordinates::SetAsAffineVector(TVector3f value)
{
    switch (FStyle) {
    case TGLCoordinatesStyle::CsPoint2D:
    case TGLCoordinatesStyle::CsVector:
        FCoords = Vector4(value);
        break;
    case TGLCoordinatesStyle::CsPoint:
        FCoords = Point4(value);
        break;
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    Changed();
}

// Accepts each style except CsUnknown and stores Z and W as 0 in all of them, CsPoint included.
void TGLCustomCoordinates::SetAsPoint2D(TVector2f value)
{
    TL_ASSERT_IN(cUnit, FStyle != TGLCoordinatesStyle::CsUnknown, nullptr);
    FCoords = {value.X, value.Y, 0.0f, 0.0f};
    Changed();
}

// Shared by SetX to SetW, with index 0 to 3. No style rule applies, so SetW can give a point a W
// other than 1.
void TGLCustomCoordinates::SetCoordinate(int index, float value)
{
    FCoords[index] = value;
    Changed();
}

bool TGLCustomCoordinates::Equals(TVector4f v) const
{
    return IdenticalVector4f(FCoords, v);
}

float TGLCustomCoordinates::VectorLength() const
{
    return LengthVector4fXYZ(FCoords);
}

// This is the squared length, without the square root: (3, 4, 0) gives 25 where VectorLength gives
// 5. W takes no part in either.
float TGLCustomCoordinates::VectorNorm() const
{
    return SquaredLengthVector4fXYZ(FCoords);
}

// Compares signed values, not magnitudes: (-5, 1, 2) gives 2.
float TGLCustomCoordinates::MaxXYZ() const
{
    return std::max({FCoords.X, FCoords.Y, FCoords.Z});
}

// Prints two components for CsPoint2D, three for CsPoint and four for CsVector, so W shows only
// for vectors.
std::string TGLCustomCoordinates::AsString() const
{
    int count = 0;
    switch (FStyle) {
    case TGLCoordinatesStyle::CsPoint2D:
        count = 2;
        break;
    case TGLCoordinatesStyle::CsPoint:
        count = 3;
        break;
    case TGLCoordinatesStyle::CsVector:
        count = 4;
        break;
    default:
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    std::string text = "(";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text.append("; ");
        text.append(FormatGeneralFloat(double(FCoords[i])));
    }
    text.push_back(')');
    return text;
}

void TGLCustomCoordinates::WriteCoordinatesProperty(TWriter& writer) const
{
    WriteBinaryHeader(writer, cCoordinatesSize);
    writer.Write(&FCoords, cCoordinatesSize);
}

void TGLCustomCoordinates::ReadCoordinatesProperty(TReader& reader)
{
    // NextValue only peeks: the tag byte is still in the stream and is read again as header[0],
    // which is why the length starts at header[1].
    if (const TValueType tag = reader.NextValue(); tag != TValueType::vaBinary)
        throw EReadError("Coordinates property: binary data expected, found value type " +
                         std::to_string(int(tag)));
    std::uint8_t header[1 + 4];
    reader.Read(header, sizeof header);
    std::uint32_t size = 0;
    for (int k = 0; k < 4; ++k)
        size |= std::uint32_t(header[1 + k]) << (8 * k);
    if (size != std::uint32_t(cCoordinatesSize))
        throw EReadError("Coordinates property: " + std::to_string(size) + " bytes instead of 16");
    // Reading into a local first means that an exception during the read leaves FCoords untouched.
    TVector4f v;
    reader.Read(&v, cCoordinatesSize);
    FCoords = v;
}

// This layout differs from the Coordinates property: it has a version and a flag but no binary tag
// or length, so neither reader can take the other's data.
void TGLCustomCoordinates::WriteToFiler(TWriter& writer) const
{
    writer.WriteInteger(0); // archive version
    const auto valuesFollow = TValueType::vaTrue;
    writer.Write(&valuesFollow, 1);
    writer.Write(&FCoords, cCoordinatesSize);
}

void TGLCustomCoordinates::ReadFromFiler(TReader& reader)
{
    if (const std::int32_t version = reader.ReadInteger(); version != 0)
        throw EReadError(std::string(ClassName()) + " : unknown archive version " + std::to_string(version));
    const TValueType flag = reader.NextValue();
    if (flag != TValueType::vaTrue && flag != TValueType::vaFalse)
        throw EReadError("Coordinates archive: Boolean expected, found value type " + std::to_string(int(flag)));
    // The flag was only peeked above. Its byte has to be consumed in both cases, or the next read
    // from the archive would start one byte early.
    std::uint8_t tag;
    reader.Read(&tag, 1);
    if (flag == TValueType::vaFalse)
        return; // no default copy is kept: the values stay
    TVector4f v;
    reader.Read(&v, cCoordinatesSize);
    FCoords = v;
}

} // namespace tl::scene
