// The scene-stream properties of the objects of this library, and their registration by class name.
#include "scene/objects/ObjectsStream.h"

#include "foundation/Classes.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Lines.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Quadrics.h"
#include "scene/Scene.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::scene::stream;

std::string PackSingles(std::initializer_list<float> values)
{
    static_assert(std::endian::native == std::endian::little);
    std::string bytes(values.size() * 4, '\0');
    std::size_t i = 0;
    for (float v : values)
        std::memcpy(bytes.data() + 4 * i++, &v, 4);
    return bytes;
}

std::vector<float> UnpackSingles(const std::string& bytes, std::size_t count, const char* property)
{
    if (bytes.size() != count * 4)
        throw EReadError(std::string(property) + ": " + std::to_string(bytes.size()) + " bytes where " +
                         std::to_string(count * 4) + " were expected");
    std::vector<float> values(count);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

namespace stream {

void WriteBlob(TVirtualWriter& writer, const std::string& bytes)
{
    writer.WriteInteger(std::int32_t(bytes.size()));
    writer.Write(bytes.data(), std::int64_t(bytes.size()));
}

std::string ReadBlob(TVirtualReader& reader)
{
    const std::int32_t size = reader.ReadInteger();
    if (size < 0 || size > reader.Stream().Remaining())
        throw EReadError("Scene stream: a binary property of " + std::to_string(size) +
                         " bytes does not fit in the stream");
    std::string bytes(std::size_t(size), '\0');
    reader.Read(bytes.data(), size);
    return bytes;
}

void ReadVersion(TVirtualReader& reader, const char* className)
{
    if (const std::int32_t version = reader.ReadInteger(); version != 0)
        TPersistentObject::RaiseUnknownArchiveVersion(className, version);
}

std::int32_t ReadEnumValue(TVirtualReader& reader, std::int32_t last, const char* what)
{
    const std::int32_t value = reader.ReadInteger();
    if (value < 0 || value > last)
        throw EReadError(std::string("Scene stream: ") + what + " " + std::to_string(value) + " is out of range");
    return value;
}

float ReadSingle(TVirtualReader& reader, const char* what)
{
    const auto value = float(reader.ReadFloat());
    if (!std::isfinite(value))
        throw EReadError(std::string("Scene stream: ") + what + " is not a finite number");
    return value;
}

std::int32_t ReadTessellation(TVirtualReader& reader, const char* what)
{
    const std::int32_t value = reader.ReadInteger();
    if (value > cMaxTessellation)
        throw EReadError(std::string("Scene stream: ") + what + " " + std::to_string(value) + " is above " +
                         std::to_string(cMaxTessellation));
    return value;
}

void CheckSamplingScale(const std::vector<float>& v)
{
    for (float f : v)
        if (!std::isfinite(f))
            throw EReadError("SamplingScale: a value is not a finite number");
    if (v[3] <= 0)
        throw EReadError("SamplingScale: the step must be above 0");
    // Every step is a sample drawn each frame.
    if (v[1] > v[0] && (double(v[1]) - double(v[0])) / double(v[3]) > double(cMaxTessellation) * cMaxTessellation)
        throw EReadError("SamplingScale: the step gives more samples than a grid can draw");
}

} // namespace stream

namespace {

std::string ColorBytes(const tl::render::TGLColor& c)
{
    TMemoryStream s;
    TWriter w(s);
    c.WriteColorProperty(w);
    return s.DataString();
}

void ReadColorBlob(TVirtualReader& reader, tl::render::TGLColor& c)
{
    TMemoryStream s(ReadBlob(reader));
    TReader r(s);
    c.ReadColorProperty(r);
    if (s.Position() != s.Size())
        throw EReadError("Scene stream: a colour property has bytes left over");
}

template <class T>
std::unique_ptr<TGLBaseSceneObject> Make()
{
    return std::make_unique<T>(nullptr);
}

const bool cRegistered = [] {
    RegisterSceneObjectClass("TGLDummyCube", &Make<TGLDummyCube>);
    RegisterSceneObjectClass("TGLPoints", &Make<TGLPoints>);
    RegisterSceneObjectClass("TGLLines", &Make<TGLLines>);
    RegisterSceneObjectClass("TGLXYZGrid", &Make<TGLXYZGrid>);
    RegisterSceneObjectClass("TGLSphere", &Make<TGLSphere>);
    RegisterSceneObjectClass("TGLArrowLine", &Make<TGLArrowLine>);
    return true;
}();

} // namespace

// ---- Dummy cube and points -----------------------------------------------------------------------

void TGLDummyCube::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(CamInvarianceMode()));
    // "CubeSize": the edge as one little-endian single.
    WriteBlob(writer, PackSingles({FCubeSize}));
    WriteBlob(writer, ColorBytes(FEdgeColor));
    writer.WriteBoolean(FVisibleAtRunTime);
    writer.WriteBoolean(FAmalgamate);
}

void TGLDummyCube::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLDummyCube");
    SetCamInvarianceMode(ReadEnum(reader, TGLCameraInvarianceMode::cimOrientation, "camera invariance mode"));
    const std::vector<float> size = UnpackSingles(ReadBlob(reader), 1, "CubeSize");
    if (!std::isfinite(size[0]))
        throw EReadError("CubeSize: not a finite number");
    ReadColorBlob(reader, FEdgeColor);
    const bool visible = reader.ReadBoolean();
    const bool amalgamate = reader.ReadBoolean();
    SetCubeSize(size[0]);
    SetVisibleAtRunTime(visible);
    SetAmalgamate(amalgamate);
}

void TGLPoints::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteFloat(FSize);
    writer.WriteInteger(std::int32_t(FStyle));
    writer.WriteBoolean(FStatic);
    writer.WriteBoolean(FNoZWrite);
    writer.WriteBoolean(FPointParameters.Enabled());
    const bool stored = FPointParameters.PointParamsStored();
    writer.WriteBoolean(stored);
    if (stored)
        WriteBlob(writer, FPointParameters.WritePointParams());
    const TVector4f a = const_cast<TGLPointParameters&>(FPointParameters).DistanceAttenuation().AsVector();
    WriteBlob(writer, PackSingles({a.X, a.Y, a.Z}));
}

void TGLPoints::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLPoints");
    const float size = ReadSingle(reader, "point size");
    const TGLPointStyle style = ReadEnum(reader, TGLPointStyle::psSquareAdditive, "point style");
    const bool isStatic = reader.ReadBoolean();
    const bool noZWrite = reader.ReadBoolean();
    const bool enabled = reader.ReadBoolean();
    if (reader.ReadBoolean())
        FPointParameters.ReadPointParams(ReadBlob(reader));
    const std::vector<float> a = UnpackSingles(ReadBlob(reader), 3, "DistanceAttenuation");
    FPointParameters.DistanceAttenuation().SetAsVector({a[0], a[1], a[2], 0});
    FPointParameters.SetEnabled(enabled);
    SetSize(size);
    SetStyle(style);
    SetStatic(isStatic);
    SetNoZWrite(noZWrite);
}

// ---- Lines and the grid ---------------------------------------------------------------------------

void TGLLineBase::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteBlob(writer, ColorBytes(FLineColor));
    writer.WriteInteger(FLinePattern);
    writer.WriteFloat(FLineWidth);
    writer.WriteBoolean(FAntiAliased);
}

void TGLLineBase::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLLineBase");
    ReadColorBlob(reader, FLineColor);
    const std::int32_t pattern = ReadEnumValue(reader, 0xFFFF, "line pattern");
    const float width = ReadSingle(reader, "line width");
    const bool antiAliased = reader.ReadBoolean();
    SetLinePattern(std::uint16_t(pattern));
    SetLineWidth(width);
    SetAntiAliased(antiAliased);
}

void TGLNodedLines::WriteProperties(TVirtualWriter& writer) const
{
    TGLLineBase::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(FNodesAspect));
    WriteBlob(writer, ColorBytes(FNodeColor));
    writer.WriteFloat(FNodeSize);
    writer.WriteInteger(FNodes->Count());
    for (std::int32_t i = 0; i < FNodes->Count(); ++i) {
        const TVector4f v = FNodes->Items(i).AsVector();
        const TVector4f c = FNodes->Node(i).Color().Color();
        WriteBlob(writer, PackSingles({v.X, v.Y, v.Z, v.W, c.X, c.Y, c.Z, c.W}));
    }
}

void TGLNodedLines::ReadProperties(TVirtualReader& reader)
{
    TGLLineBase::ReadProperties(reader);
    ReadVersion(reader, "TGLNodedLines");
    const TLineNodesAspect aspect = ReadEnum(reader, TLineNodesAspect::lnaDodecahedron, "node aspect");
    ReadColorBlob(reader, FNodeColor);
    FOldNodeColor = FNodeColor.Color();
    const float size = ReadSingle(reader, "node size");
    const std::int32_t count = reader.ReadInteger();
    if (count < 0 || count > reader.Stream().Remaining() / 32)
        throw EReadError("Scene stream: a node count of " + std::to_string(count) + " does not fit in the stream");
    std::vector<std::vector<float>> nodes;
    for (std::int32_t i = 0; i < count; ++i) {
        nodes.push_back(UnpackSingles(ReadBlob(reader), 8, "Nodes"));
        for (float f : nodes.back())
            if (!std::isfinite(f))
                throw EReadError("Scene stream: a node holds a value that is not a finite number");
    }
    FNodes->BeginUpdate();
    FNodes->Clear();
    for (const std::vector<float>& n : nodes) {
        TGLLinesNode& node = static_cast<TGLLinesNode&>(FNodes->Add());
        node.AsAddress()[0] = n[0];
        node.AsAddress()[1] = n[1];
        node.AsAddress()[2] = n[2];
        node.AsAddress()[3] = n[3];
        node.Color().SetDirectColor({n[4], n[5], n[6], n[7]});
    }
    FNodes->EndUpdate();
    SetNodesAspect(aspect);
    SetNodeSize(size);
}

void TGLLines::WriteProperties(TVirtualWriter& writer) const
{
    TGLNodedLines::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(FDivision);
    writer.WriteInteger(std::int32_t(FSplineMode));
    writer.WriteInteger(std::int32_t(FOptions.Bits()));
}

void TGLLines::ReadProperties(TVirtualReader& reader)
{
    TGLNodedLines::ReadProperties(reader);
    ReadVersion(reader, "TGLLines");
    const std::int32_t division = ReadTessellation(reader, "division");
    const TLineSplineMode mode = ReadEnum(reader, TLineSplineMode::lsmLoop, "spline mode");
    const std::int32_t options = ReadEnumValue(reader, 3, "line options");
    SetDivision(division);
    SetSplineMode(mode);
    TLinesOptions o;
    for (TLinesOption e : {TLinesOption::loUseNodeColorForLines, TLinesOption::loColorLogicXor})
        if (options & (1 << int(e)))
            o.Include(e);
    SetOptions(o);
}

namespace {

void WriteScale(TVirtualWriter& writer, const TGLSamplingScale& s)
{
    WriteBlob(writer, PackSingles({s.Min(), s.Max(), s.Origin(), s.Step()}));
}

void ReadScale(TVirtualReader& reader, TGLSamplingScale& s)
{
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 4, "SamplingScale");
    CheckSamplingScale(v);
    s.BeginUpdate();
    s.SetMin(v[0]);
    s.SetMax(v[1]);
    s.SetOrigin(v[2]);
    s.SetStep(v[3]);
    s.EndUpdate();
}

} // namespace

void TGLXYZGrid::WriteProperties(TVirtualWriter& writer) const
{
    TGLLineBase::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteScale(writer, FXSamplingScale);
    WriteScale(writer, FYSamplingScale);
    WriteScale(writer, FZSamplingScale);
    writer.WriteInteger(std::int32_t(FParts.Bits()));
    writer.WriteInteger(std::int32_t(FLinesStyle));
}

void TGLXYZGrid::ReadProperties(TVirtualReader& reader)
{
    TGLLineBase::ReadProperties(reader);
    ReadVersion(reader, "TGLXYZGrid");
    ReadScale(reader, FXSamplingScale);
    ReadScale(reader, FYSamplingScale);
    ReadScale(reader, FZSamplingScale);
    const std::int32_t parts = ReadEnumValue(reader, 7, "grid parts");
    TXYZGridParts p;
    for (TXYZGridPart e : {TXYZGridPart::gpX, TXYZGridPart::gpY, TXYZGridPart::gpZ})
        if (parts & (1 << int(e)))
            p.Include(e);
    SetParts(p);
    SetLinesStyle(ReadEnum(reader, TXYZGridLinesStyle::glsSegments, "grid lines style"));
}

// ---- Quadrics ------------------------------------------------------------------------------------

void TGLQuadricObject::WriteQuadricProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(FNormals));
    writer.WriteInteger(std::int32_t(FNormalDirection));
}

void TGLQuadricObject::ReadQuadricProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLQuadricObject");
    SetNormals(ReadEnum(reader, TNormalSmoothing::nsNone, "normal smoothing"));
    SetNormalDirection(ReadEnum(reader, TNormalDirection::ndOutside, "normal direction"));
}

void TGLSphericalObject::WriteSphericalRange(TVirtualWriter& writer) const
{
    for (std::int32_t v : {FSlices, FStacks, std::int32_t(FTop), std::int32_t(FBottom), std::int32_t(FStart),
                           std::int32_t(FStop), std::int32_t(FTopCap), std::int32_t(FBottomCap)})
        writer.WriteInteger(v);
}

void TGLSphere::WriteProperties(TVirtualWriter& writer) const
{
    WriteQuadricProperties(writer);
    writer.WriteInteger(0);
    writer.WriteFloat(FRadius);
    WriteSphericalRange(writer);
}

void TGLSphere::ReadProperties(TVirtualReader& reader)
{
    ReadQuadricProperties(reader);
    ReadVersion(reader, "TGLSphere");
    const float radius = ReadSingle(reader, "sphere radius");
    const std::int32_t slices = ReadTessellation(reader, "slices");
    const std::int32_t stacks = ReadTessellation(reader, "stacks");
    const std::int32_t top = reader.ReadInteger() + 90, bottom = reader.ReadInteger() + 90;
    const std::int32_t start = reader.ReadInteger(), stop = reader.ReadInteger();
    if (top < 0 || top > 180 || bottom < 0 || bottom > 180)
        throw EReadError("Scene stream: a sphere latitude is outside -90..90");
    if (start < 0 || stop > 360 || start > stop)
        throw EReadError("Scene stream: the sphere's longitudes are not an interval within 0..360");
    const TCapType topCap = ReadEnum(reader, TCapType::ctFlat, "cap type");
    const TCapType bottomCap = ReadEnum(reader, TCapType::ctFlat, "cap type");
    SetRadius(radius);
    ApplySphericalRange({slices, stacks, top - 90, bottom - 90, start, stop, topCap, bottomCap});
}

void TGLCylinderBase::WriteCylinderBaseProperties(TVirtualWriter& writer) const
{
    WriteQuadricProperties(writer);
    writer.WriteInteger(0);
    writer.WriteFloat(FBottomRadius);
    writer.WriteInteger(FSlices);
    writer.WriteInteger(FStacks);
    writer.WriteInteger(FLoops);
    writer.WriteFloat(FHeight);
}

void TGLCylinderBase::ReadCylinderBaseProperties(TVirtualReader& reader)
{
    ReadQuadricProperties(reader);
    ReadVersion(reader, "TGLCylinderBase");
    const float radius = ReadSingle(reader, "bottom radius");
    const std::int32_t slices = ReadTessellation(reader, "slices"), stacks = ReadTessellation(reader, "stacks"),
                       loops = ReadTessellation(reader, "loops");
    const float height = ReadSingle(reader, "height");
    if (slices < 1 || stacks < 1 || loops < 1)
        throw EReadError("Scene stream: slices, stacks and loops must be at least 1");
    SetBottomRadius(radius);
    SetSlices(slices);
    SetStacks(stacks);
    SetLoops(loops);
    SetHeight(height);
}

void TGLArrowLine::WriteProperties(TVirtualWriter& writer) const
{
    WriteCylinderBaseProperties(writer);
    writer.WriteInteger(0);
    writer.WriteFloat(FTopRadius);
    writer.WriteFloat(FTopArrowHeadHeight);
    writer.WriteFloat(FTopArrowHeadRadius);
    writer.WriteFloat(FBottomArrowHeadHeight);
    writer.WriteFloat(FBottomArrowHeadRadius);
    writer.WriteInteger(std::int32_t(FHeadStackingStyle));
    writer.WriteInteger(std::int32_t(FParts.Bits()));
}

void TGLArrowLine::ReadProperties(TVirtualReader& reader)
{
    ReadCylinderBaseProperties(reader);
    ReadVersion(reader, "TGLArrowLine");
    const float v[5] = {ReadSingle(reader, "top radius"), ReadSingle(reader, "arrow head height"),
                        ReadSingle(reader, "arrow head radius"), ReadSingle(reader, "arrow head height"),
                        ReadSingle(reader, "arrow head radius")};
    const TArrowHeadStackingStyle style = ReadEnum(reader, TArrowHeadStackingStyle::ahssIncluded, "head stacking");
    const std::int32_t parts = ReadEnumValue(reader, 7, "arrow parts");
    SetTopRadius(v[0]);
    SetTopArrowHeadHeight(v[1]);
    SetTopArrowHeadRadius(v[2]);
    SetBottomArrowHeadHeight(v[3]);
    SetBottomArrowHeadRadius(v[4]);
    SetHeadStackingStyle(style);
    TArrowLineParts p;
    for (TArrowLinePart e : {TArrowLinePart::alLine, TArrowLinePart::alTopArrow, TArrowLinePart::alBottomArrow})
        if (parts & (1 << int(e)))
            p.Include(e);
    SetParts(p);
}

} // namespace tl::scene
