// The scene-stream properties of the objects of this library, and their registration by class name.
#include "foundation/Classes.h"
#include "scene/Scene.h"
#include "scene/StreamHelpers.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Lines.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Quadrics.h"

#include <algorithm>
#include <cmath>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::scene::stream;

namespace {

// The lambda runs during static initialisation, and the constant exists only to trigger it. A
// class added to the stream needs its own line here, pairing its name with the function that makes
// an instance.
const bool cRegistered = [] {
    RegisterSceneObjectClass("TGLDummyCube", &MakeSceneObject<TGLDummyCube>);
    RegisterSceneObjectClass("TGLPoints", &MakeSceneObject<TGLPoints>);
    RegisterSceneObjectClass("TGLLines", &MakeSceneObject<TGLLines>);
    RegisterSceneObjectClass("TGLXYZGrid", &MakeSceneObject<TGLXYZGrid>);
    RegisterSceneObjectClass("TGLSphere", &MakeSceneObject<TGLSphere>);
    RegisterSceneObjectClass("TGLArrowLine", &MakeSceneObject<TGLArrowLine>);
    return true;
}();

} // namespace

// ---- Dummy cube and points -----------------------------------------------------------------------

void TGLDummyCube::WriteProperties(TVirtualWriter& writer) const
{
    // Base properties come first, then this class's own version number, then its values.
    // ReadProperties consumes them in exactly this order, and as nothing in the stream labels a
    // value, a change on one side needs the same change on the other.
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(CamInvarianceMode()));
    // "CubeSize": the edge as one little-endian single.
    WriteBlob(writer, PackSingles({FCubeSize}));
    WriteColor(writer, FEdgeColor);
    writer.WriteBoolean(FVisibleAtRunTime);
    writer.WriteBoolean(FAmalgamate);
}

// The size and both flags wait in locals until the whole record has been read, so a bad size
// raises before any of the three changes. The invariance mode and the edge colour are applied as
// they are read.
void TGLDummyCube::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLDummyCube");
    SetCamInvarianceMode(ReadEnum(reader, TGLCameraInvarianceMode::cimOrientation, "camera invariance mode"));
    // UnpackSingles raises unless the blob holds exactly one single, so size[0] below exists.
    const std::vector<float> size = UnpackSingles(ReadBlob(reader), 1, "CubeSize");
    // Four bytes of the right length can still encode a NaN or an infinity, which would spoil the
    // geometry and the bounds computed from the edge.
    if (!std::isfinite(size[0]))
        throw EReadError("CubeSize: not a finite number");
    ReadColor(reader, FEdgeColor);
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
    // The flag tells the reader whether a PointParams blob follows. At default sizes only the
    // false flag is written and the next item is already the attenuation.
    const bool stored = FPointParameters.PointParamsStored();
    writer.WriteBoolean(stored);
    if (stored)
        WriteBlob(writer, FPointParameters.WritePointParams());
    // DistanceAttenuation has only a non-const accessor, so the const is cast away merely to read
    // the vector; nothing is modified.
    const TVector4f a = const_cast<TGLPointParameters&>(FPointParameters).DistanceAttenuation().AsVector();
    WriteBlob(writer, PackSingles({a.X, a.Y, a.Z}));
}

// Size, style and the three flags are held back until the attenuation blob has been accepted. The
// point parameter sizes are set on the way, as soon as their optional blob is read.
void TGLPoints::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLPoints");
    const float size = ReadSingle(reader, "point size");
    const TGLPointStyle style = ReadEnum(reader, TGLPointStyle::psSquareAdditive, "point style");
    const bool isStatic = reader.ReadBoolean();
    const bool noZWrite = reader.ReadBoolean();
    const bool enabled = reader.ReadBoolean();
    // After a false flag no blob follows and the object keeps its current sizes, which for a newly
    // made one are the defaults.
    if (reader.ReadBoolean())
        FPointParameters.ReadPointParams(ReadBlob(reader));
    const std::vector<float> a = UnpackSingles(ReadBlob(reader), 3, "DistanceAttenuation");
    // Indices 0 to 2 exist because UnpackSingles insisted on three singles; the fourth component
    // was not saved and becomes 0.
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
    // These values are the first layer of every line object's record: the noded lines and the grid
    // both call this before writing their own version number and values.
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteColor(writer, FLineColor);
    writer.WriteInteger(FLinePattern);
    writer.WriteFloat(FLineWidth);
    writer.WriteBoolean(FAntiAliased);
}

void TGLLineBase::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLLineBase");
    ReadColor(reader, FLineColor);
    // The range makes the narrowing cast below lossless: 0xFFFF fits a 16-bit pattern, whereas
    // 0x10000 would wrap to 0.
    const std::int32_t pattern = ReadRange(reader, 0, 0xFFFF, "line pattern");
    const float width = ReadSingle(reader, "line width");
    const bool antiAliased = reader.ReadBoolean();
    SetLinePattern(std::uint16_t(pattern));
    SetLineWidth(width);
    SetAntiAliased(antiAliased);
}

// The node count is followed by one blob per node, each holding position and colour as eight
// singles. A node at (1, 2, 3, 1) in opaque white is written as 1 2 3 1 1 1 1 1, which takes 32
// bytes.
void TGLNodedLines::WriteProperties(TVirtualWriter& writer) const
{
    TGLLineBase::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(FNodesAspect));
    WriteColor(writer, FNodeColor);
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
    ReadColor(reader, FNodeColor);
    // ReadColor fills FNodeColor directly, so the remembered copy is brought into step by hand.
    FOldNodeColor = FNodeColor.Color();
    const float size = ReadSingle(reader, "node size");
    // All records are read before the present nodes are cleared, so an exception here leaves the
    // node list as it was. The 8 must match the number of singles the writer packs per node.
    const std::vector<std::vector<float>> nodes = ReadNodeRecords(reader, 8);
    // Clearing and refilling belong to one update, so every BeginUpdate needs the EndUpdate after
    // the loop.
    FNodes->BeginUpdate();
    FNodes->Clear();
    for (const std::vector<float>& n : nodes) {
        // The cast relies on the collection creating TGLLinesNode items; with any other node type,
        // using the colour below would be undefined behaviour.
        TGLLinesNode& node = static_cast<TGLLinesNode&>(FNodes->Add());
        // Components go straight into the node's storage, which restores W exactly as saved along
        // with X, Y and Z.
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
    WriteSet(writer, FOptions);
}

// The base call must come first, not only for the stream order: the check below needs the node
// count that it loads.
void TGLLines::ReadProperties(TVirtualReader& reader)
{
    TGLNodedLines::ReadProperties(reader);
    ReadVersion(reader, "TGLLines");
    const std::int32_t division = ReadTessellation(reader, "division");
    const TLineSplineMode mode = ReadEnum(reader, TLineSplineMode::lsmLoop, "spline mode");
    const TLinesOptions options = ReadSet<TLinesOption>(reader, 2, "line options");
    // In these two spline modes the point count grows with nodes times division, so 100 nodes at
    // division 50 mean about 5000 points. A division of 0 counts as 1 here so that it cannot turn
    // the product into zero. Other modes skip this check.
    if (mode == TLineSplineMode::lsmCubicSpline || mode == TLineSplineMode::lsmBezierSpline)
        CheckTessellationProduct(Nodes().Count(), std::max(division, 1), "the line's nodes and division");
    SetDivision(division);
    SetSplineMode(mode);
    SetOptions(options);
}

void TGLXYZGrid::WriteProperties(TVirtualWriter& writer) const
{
    TGLLineBase::WriteProperties(writer);
    writer.WriteInteger(0);
    // The scales go out in the order X, Y, Z, and the reader tells them apart by position alone.
    for (const TGLSamplingScale* scale : {&FXSamplingScale, &FYSamplingScale, &FZSamplingScale})
        WriteSamplingScale(writer, *scale);
    WriteSet(writer, FParts);
    writer.WriteInteger(std::int32_t(FLinesStyle));
}

// Nothing of the grid's own is changed until its three scales, parts and style have been read and
// the resulting number of points has been checked.
void TGLXYZGrid::ReadProperties(TVirtualReader& reader)
{
    TGLLineBase::ReadProperties(reader);
    ReadVersion(reader, "TGLXYZGrid");
    const TSamplingValues x = ReadSamplingScale(reader, "SamplingScale");
    const TSamplingValues y = ReadSamplingScale(reader, "SamplingScale");
    const TSamplingValues z = ReadSamplingScale(reader, "SamplingScale");
    const TXYZGridParts parts = ReadSet<TXYZGridPart>(reader, 3, "grid parts");
    const TXYZGridLinesStyle style = ReadEnum(reader, TXYZGridLinesStyle::glsSegments, "grid lines style");
    // One strip along each sampled axis for every pair of samples of the other two.
    const bool segments = style == TXYZGridLinesStyle::glsSegments;
    // Kept as doubles so that multiplying two large counts cannot overflow an integer before the
    // check sees the result.
    const double n[3] = {SampleCount(x, parts.Contains(TXYZGridPart::gpX)),
                         SampleCount(y, parts.Contains(TXYZGridPart::gpY)),
                         SampleCount(z, parts.Contains(TXYZGridPart::gpZ))};
    // Lines along one axis number the product of the other two counts. With 11, 21 and 5 samples,
    // the X axis has 21 * 5 = 105 lines, giving 105 * 11 = 1155 points in the segment style or 105
    // * 2 = 210 otherwise.
    for (int axis = 0; axis < 3; ++axis)
        if (parts.Contains(TXYZGridPart(axis)))
            CheckTessellationProduct(n[(axis + 1) % 3] * n[(axis + 2) % 3], segments ? n[axis] : 2,
                                     "the grid's lines and their points");
    ApplySamplingScale(FXSamplingScale, x);
    ApplySamplingScale(FYSamplingScale, y);
    ApplySamplingScale(FZSamplingScale, z);
    SetParts(parts);
    SetLinesStyle(style);
}

// ---- Quadrics ------------------------------------------------------------------------------------

void TGLQuadricObject::WriteQuadricProperties(TVirtualWriter& writer) const
{
    // The shared first layer of spheres and cylinder-based objects. It has a name of its own so
    // that each of them calls it explicitly from its writer.
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(FNormals));
    writer.WriteInteger(std::int32_t(FNormalDirection));
}

// Both values are applied as they are read, so a failure later in a derived class's record does
// not undo them. Each ReadEnum names the highest enumerator it accepts.
void TGLQuadricObject::ReadQuadricProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLQuadricObject");
    SetNormals(ReadEnum(reader, TNormalSmoothing::nsNone, "normal smoothing"));
    SetNormalDirection(ReadEnum(reader, TNormalDirection::ndOutside, "normal direction"));
}

// Writes eight integers with no version of their own: slices, stacks, top, bottom, start, stop,
// top cap, bottom cap. TGLSphere::ReadProperties takes them back one at a time in that order.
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
    // Each count alone may reach 4096, and together that would be 16,777,216 patches, so the
    // product is limited as well.
    CheckTessellationProduct(slices, stacks, "the sphere's slices and stacks");
    // Latitudes are shifted from -90..90 to 0..180 for the range test: a full sphere's 90 and -90
    // become 180 and 0. Declarators in one declaration are evaluated in order, so top is read
    // before bottom.
    const std::int32_t top = reader.ReadInteger() + 90, bottom = reader.ReadInteger() + 90;
    const std::int32_t start = reader.ReadInteger(), stop = reader.ReadInteger();
    if (top < 0 || top > 180 || bottom < 0 || bottom > 180)
        throw EReadError("Scene stream: a sphere latitude is outside -90..90");
    // The three tests bound both ends, since 0 <= start <= stop <= 360. An interval of zero width
    // is accepted.
    if (start < 0 || stop > 360 || start > stop)
        throw EReadError("Scene stream: the sphere's longitudes are not an interval within 0..360");
    const TCapType topCap = ReadEnum(reader, TCapType::ctFlat, "cap type");
    const TCapType bottomCap = ReadEnum(reader, TCapType::ctFlat, "cap type");
    SetRadius(radius);
    // Takes the 90 degree shift back out and hands over the whole range in one call, once all the
    // values have been validated.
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

// Collects and checks the five values before calling a setter, so a refused record leaves the
// radius, counts and height as they were.
void TGLCylinderBase::ReadCylinderBaseProperties(TVirtualReader& reader)
{
    ReadQuadricProperties(reader);
    ReadVersion(reader, "TGLCylinderBase");
    const float radius = ReadSingle(reader, "bottom radius");
    const std::int32_t slices = ReadTessellation(reader, "slices"), stacks = ReadTessellation(reader, "stacks"),
                       loops = ReadTessellation(reader, "loops");
    // Stacks and loops each multiply with the slices but never with each other, which is why there
    // are two separate products.
    CheckTessellationProduct(slices, stacks, "the slices and stacks");
    CheckTessellationProduct(slices, loops, "the slices and loops");
    const float height = ReadSingle(reader, "height");
    // ReadTessellation supplies the upper limit; this adds the lower one, because a surface cut
    // into zero pieces has no geometry.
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
    WriteSet(writer, FParts);
}

void TGLArrowLine::ReadProperties(TVirtualReader& reader)
{
    ReadCylinderBaseProperties(reader);
    ReadVersion(reader, "TGLArrowLine");
    // A braced list is evaluated from left to right, so the five reads follow the stream: top
    // radius, top head height and radius, bottom head height and radius. The same calls as
    // function arguments would have no guaranteed order.
    const float v[5] = {ReadSingle(reader, "top radius"), ReadSingle(reader, "arrow head height"),
                        ReadSingle(reader, "arrow head radius"), ReadSingle(reader, "arrow head height"),
                        ReadSingle(reader, "arrow head radius")};
    const TArrowHeadStackingStyle style = ReadEnum(reader, TArrowHeadStackingStyle::ahssIncluded, "head stacking");
    const TArrowLineParts parts = ReadSet<TArrowLinePart>(reader, 3, "arrow parts");
    // The setters run only after the stacking style and the parts have been read too, so an
    // exception up to here leaves the arrow's own settings unchanged.
    SetTopRadius(v[0]);
    SetTopArrowHeadHeight(v[1]);
    SetTopArrowHeadRadius(v[2]);
    SetBottomArrowHeadHeight(v[3]);
    SetBottomArrowHeadRadius(v[4]);
    SetHeadStackingStyle(style);
    SetParts(parts);
}

} // namespace tl::scene
