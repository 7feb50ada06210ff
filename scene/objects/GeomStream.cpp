// The scene-stream properties of the primitives, the geometric objects, the height field and the
// mesh, and their registration by class name. Each reads everything first and changes the object
// only once the whole part was read.
#include "foundation/Classes.h"
#include "scene/Scene.h"
#include "scene/StreamHelpers.h"
#include "scene/objects/GeomObjects.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"
#include "scene/objects/VertexListMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::scene::stream;

namespace {

// The lambda runs during static initialisation, so the names are known without anyone calling a
// setup function; the returned true just gives the constant a value. A streamable class added to
// this file needs its own line, with the string that stands for it in a stream. TGLPolygonBase has
// none because it only supplies the leading part of TGLPolygon.
const bool cRegistered = [] {
    RegisterSceneObjectClass("TGLPlane", &MakeSceneObject<TGLPlane>);
    RegisterSceneObjectClass("TGLSprite", &MakeSceneObject<TGLSprite>);
    RegisterSceneObjectClass("TGLCube", &MakeSceneObject<TGLCube>);
    RegisterSceneObjectClass("TGLSuperellipsoid", &MakeSceneObject<TGLSuperellipsoid>);
    RegisterSceneObjectClass("TGLDodecahedron", &MakeSceneObject<TGLDodecahedron>);
    RegisterSceneObjectClass("TGLIcosahedron", &MakeSceneObject<TGLIcosahedron>);
    RegisterSceneObjectClass("TGLOctahedron", &MakeSceneObject<TGLOctahedron>);
    RegisterSceneObjectClass("TGLTetrahedron", &MakeSceneObject<TGLTetrahedron>);
    RegisterSceneObjectClass("TGLDisk", &MakeSceneObject<TGLDisk>);
    RegisterSceneObjectClass("TGLCone", &MakeSceneObject<TGLCone>);
    RegisterSceneObjectClass("TGLCylinder", &MakeSceneObject<TGLCylinder>);
    RegisterSceneObjectClass("TGLAnnulus", &MakeSceneObject<TGLAnnulus>);
    RegisterSceneObjectClass("TGLTorus", &MakeSceneObject<TGLTorus>);
    RegisterSceneObjectClass("TGLFrustrum", &MakeSceneObject<TGLFrustrum>);
    RegisterSceneObjectClass("TGLPolygon", &MakeSceneObject<TGLPolygon>);
    RegisterSceneObjectClass("TGLCapsule", &MakeSceneObject<TGLCapsule>);
    RegisterSceneObjectClass("TGLArrowArc", &MakeSceneObject<TGLArrowArc>);
    RegisterSceneObjectClass("TGLHeightField", &MakeSceneObject<TGLHeightField>);
    RegisterSceneObjectClass("TGLMesh", &MakeSceneObject<TGLMesh>);
    return true;
}();

} // namespace

// ---- Primitives ----------------------------------------------------------------------------------

void TGLPlane::WriteProperties(TVirtualWriter& writer) const
{
    // The inherited part comes first, and ReadProperties takes it first. The values are written
    // here without names, so position alone tells them apart: a change of order or type needs the
    // same change in the reader.
    TGLBaseSceneObject::WriteProperties(writer);
    // Version of this class's own part, taken by ReadVersion. A changed layout needs a new number
    // here and a reader that can tell the two apart.
    writer.WriteInteger(0);
    // The six singles travel as one blob and are found again by index: v[0] is FXOffset, v[2] is
    // FXScope and v[5] is FHeight. A further value also needs the 6 in UnpackSingles raised.
    WriteBlob(writer, PackSingles({FXOffset, FYOffset, FXScope, FYScope, FWidth, FHeight}));
    writer.WriteInteger(std::int32_t(FXTiles));
    writer.WriteInteger(std::int32_t(FYTiles));
    WriteSet(writer, FStyle);
}

// Mirrors WriteProperties value by value into locals, then hands them to the setters. If a read or
// check throws, the plane's own properties stay as they were, although the inherited part has been
// read by then.
void TGLPlane::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLPlane");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 6, "Plane");
    const std::int32_t xTiles = ReadTessellation(reader, "plane tiles", 1);
    const std::int32_t yTiles = ReadTessellation(reader, "plane tiles", 1);
    // Two counts can be acceptable alone and still multiply to far too many tiles, as 10,000 by
    // 10,000 makes 100 million. The product is therefore checked as well, before a setter runs.
    CheckTessellationProduct(xTiles, yTiles, "the plane's tiles");
    const TPlaneStyles style = ReadSet<TPlaneStyle>(reader, 2, "plane style");
    SetXOffset(v[0]);
    SetYOffset(v[1]);
    SetXScope(v[2]);
    SetYScope(v[3]);
    SetWidth(v[4]);
    SetHeight(v[5]);
    SetXTiles(std::uint32_t(xTiles));
    SetYTiles(std::uint32_t(yTiles));
    SetStyle(style);
}

void TGLSprite::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteBlob(writer, PackSingles({FWidth, FHeight, FRotation, FAlphaChannel}));
    writer.WriteBoolean(FMirrorU);
    writer.WriteBoolean(FMirrorV);
}

void TGLSprite::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLSprite");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 4, "Sprite");
    // Declarators in one declaration are initialised from left to right, so mirrorU takes the
    // first boolean and mirrorV the second. As two arguments of one call they could be read in
    // either order.
    const bool mirrorU = reader.ReadBoolean(), mirrorV = reader.ReadBoolean();
    SetSize(v[0], v[1]);
    SetRotation(v[2]);
    SetAlphaChannel(v[3]);
    SetMirrorU(mirrorU);
    SetMirrorV(mirrorV);
}

void TGLCube::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    // The flag tells the reader whether a size blob follows. Without it, a left-out size would
    // make the reader take the parts set for the blob.
    writer.WriteBoolean(CubeSizeStored());
    if (CubeSizeStored())
        WriteBlob(writer, WriteCubeSize());
    WriteSet(writer, FParts);
    writer.WriteInteger(std::int32_t(FNormalDirection));
}

void TGLCube::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLCube");
    const std::string size = reader.ReadBoolean() ? ReadBlob(reader) : WriteCubeSize();
    const TCubeParts parts = ReadSet<TCubePart>(reader, 6, "cube parts");
    const TNormalDirection direction = ReadEnum(reader, TNormalDirection::ndOutside, "normal direction");
    // Parts and direction lie behind the size in the stream, so the size waits in a local and is
    // parsed only after both have been read.
    ReadCubeSize(size);
    SetParts(parts);
    SetNormalDirection(direction);
}

void TGLPolygonBase::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(FDivision);
    writer.WriteInteger(std::int32_t(FSplineMode));
    // The count goes ahead of the nodes, since the blobs that follow have no end mark. A polygon
    // without nodes is written as a plain 0.
    writer.WriteInteger(FNodes->Count());
    for (std::int32_t i = 0; i < FNodes->Count(); ++i) {
        // W is kept along with the coordinates, which is why the reader asks ReadNodeRecords for
        // records of 4 values.
        const TVector4f v = FNodes->Items(i).AsVector();
        WriteBlob(writer, PackSingles({v.X, v.Y, v.Z, v.W}));
    }
}

void TGLPolygonBase::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLPolygonBase");
    const std::int32_t division = ReadTessellation(reader, "division");
    const TLineSplineMode mode = ReadEnum(reader, TLineSplineMode::lsmLoop, "spline mode");
    const std::vector<std::vector<float>> nodes = ReadNodeRecords(reader, 4);
    // For lsmLines the division is left out of the check. In the other modes nodes and division
    // are multiplied, so 200 nodes with a division of 30 count as 6000. A division below 1 counts
    // as 1, so that it cannot hide a large number of nodes.
    if (mode != TLineSplineMode::lsmLines)
        CheckTessellationProduct(double(nodes.size()), std::max(division, 1),
                                 "the polygon's nodes and division");
    // Clearing and refilling happen inside one update bracket, so the list can treat the
    // replacement as a single change instead of one per node.
    FNodes->BeginUpdate();
    FNodes->Clear();
    for (const std::vector<float>& n : nodes)
        FNodes->AddNode(TVector4f{n[0], n[1], n[2], n[3]});
    FNodes->EndUpdate();
    SetDivision(division);
    SetSplineMode(mode);
}

// ---- Quadrics and geometric objects --------------------------------------------------------------

void TGLSuperellipsoid::WriteProperties(TVirtualWriter& writer) const
{
    // Here the leading part comes from WriteQuadricProperties and not from a direct call to the
    // base class. ReadQuadricProperties has to take exactly that part, or the version after it is
    // read from the wrong place.
    WriteQuadricProperties(writer);
    writer.WriteInteger(0);
    WriteBlob(writer, PackSingles({FRadius, FxyCurve, FzCurve}));
    // Has to write slices, stacks, top, bottom, start, stop and the two caps in just this order,
    // because ReadProperties reads them one by one and not through a matching helper.
    WriteSphericalRange(writer);
}

void TGLSuperellipsoid::ReadProperties(TVirtualReader& reader)
{
    ReadQuadricProperties(reader);
    ReadVersion(reader, "TGLSuperellipsoid");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 3, "Superellipsoid");
    const std::int32_t slices = ReadTessellation(reader, "slices"), stacks = ReadTessellation(reader, "stacks");
    CheckTessellationProduct(slices, stacks, "the superellipsoid's slices and stacks");
    const std::int32_t top = ReadRange(reader, -90, 90, "latitude"), bottom = ReadRange(reader, -90, 90, "latitude");
    const std::int32_t start = ReadRange(reader, 0, 360, "longitude"), stop = ReadRange(reader, 0, 360, "longitude");
    // Both ends were read with the bounds 0 and 360, but their order is still open: 270 followed
    // by 90 is refused, while 90 and 90 passes.
    if (start > stop)
        throw EReadError("Scene stream: the superellipsoid's longitudes are not an interval");
    const TCapType topCap = ReadEnum(reader, TCapType::ctFlat, "cap type");
    const TCapType bottomCap = ReadEnum(reader, TCapType::ctFlat, "cap type");
    SetRadius(v[0]);
    SetxyCurve(v[1]);
    SetzCurve(v[2]);
    // The values go in by position, so the braces must follow the member order of the type that
    // ApplySphericalRange takes. The first six are integers, and a swap among them would still
    // compile.
    ApplySphericalRange({slices, stacks, top, bottom, start, stop, topCap, bottomCap});
}

void TGLDisk::WriteProperties(TVirtualWriter& writer) const
{
    WriteQuadricProperties(writer);
    writer.WriteInteger(0);
    // Outer radius before inner. As both are singles, a swap on one side alone would still read
    // without an error and exchange the two radii.
    WriteBlob(writer, PackSingles({FStartAngle, FSweepAngle, FOuterRadius, FInnerRadius}));
    writer.WriteInteger(FSlices);
    writer.WriteInteger(FLoops);
}

void TGLDisk::ReadProperties(TVirtualReader& reader)
{
    ReadQuadricProperties(reader);
    ReadVersion(reader, "TGLDisk");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 4, "Disk");
    const std::int32_t slices = ReadTessellation(reader, "slices", 1),
                       loops = ReadTessellation(reader, "loops", 1);
    CheckTessellationProduct(slices, loops, "the disk's slices and loops");
    SetStartAngle(v[0]);
    SetSweepAngle(v[1]);
    SetOuterRadius(v[2]);
    SetInnerRadius(v[3]);
    SetSlices(slices);
    SetLoops(loops);
}

void TGLCone::WriteProperties(TVirtualWriter& writer) const
{
    // Cone, cylinder, annulus and arrow arc all begin with this shared part, so a change to it
    // moves the format of the four together.
    WriteCylinderBaseProperties(writer);
    writer.WriteInteger(0);
    WriteSet(writer, FParts);
}

void TGLCone::ReadProperties(TVirtualReader& reader)
{
    ReadCylinderBaseProperties(reader);
    ReadVersion(reader, "TGLCone");
    // With a single value no local is needed: ReadSet has returned or thrown before SetParts is
    // entered.
    SetParts(ReadSet<TConePart>(reader, 2, "cone parts"));
}

void TGLCylinder::WriteProperties(TVirtualWriter& writer) const
{
    WriteCylinderBaseProperties(writer);
    writer.WriteInteger(0);
    // A lone number goes out through WriteFloat and not as a packed blob, so the reader must use
    // ReadSingle in place of ReadBlob and UnpackSingles.
    writer.WriteFloat(FTopRadius);
    WriteSet(writer, FParts);
    writer.WriteInteger(std::int32_t(FAlignment));
}

void TGLCylinder::ReadProperties(TVirtualReader& reader)
{
    ReadCylinderBaseProperties(reader);
    ReadVersion(reader, "TGLCylinder");
    const float top = ReadSingle(reader, "top radius");
    const TCylinderParts parts = ReadSet<TCylinderPart>(reader, 3, "cylinder parts");
    const TCylinderAlignment alignment = ReadEnum(reader, TCylinderAlignment::caBottom, "cylinder alignment");
    SetTopRadius(top);
    SetParts(parts);
    SetAlignment(alignment);
}

void TGLAnnulus::WriteProperties(TVirtualWriter& writer) const
{
    WriteCylinderBaseProperties(writer);
    writer.WriteInteger(0);
    // The bottom's inner radius leads, then the top's inner radius, then FTopRadius. The reader
    // depends on it: v[1] goes to SetTopInnerRadius and v[2] to SetTopRadius.
    WriteBlob(writer, PackSingles({FBottomInnerRadius, FTopInnerRadius, FTopRadius}));
    WriteSet(writer, FParts);
}

void TGLAnnulus::ReadProperties(TVirtualReader& reader)
{
    ReadCylinderBaseProperties(reader);
    ReadVersion(reader, "TGLAnnulus");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 3, "Annulus");
    const TAnnulusParts parts = ReadSet<TAnnulusPart>(reader, 4, "annulus parts");
    SetBottomInnerRadius(v[0]);
    SetTopInnerRadius(v[1]);
    SetTopRadius(v[2]);
    SetParts(parts);
}

void TGLTorus::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteBlob(writer, PackSingles({FMajorRadius, FMinorRadius, FStartAngle, FStopAngle}));
    writer.WriteInteger(FRings);
    writer.WriteInteger(FSides);
    WriteSet(writer, FParts);
}

void TGLTorus::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLTorus");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 4, "Torus");
    const std::int32_t rings = ReadTessellation(reader, "rings", 1),
                       sides = ReadTessellation(reader, "sides", 1);
    // Tests the product, 5000 for 100 rings and 50 sides, while both counts are still locals.
    CheckTessellationProduct(rings, sides, "the torus's rings and sides");
    const TTorusParts parts = ReadSet<TTorusPart>(reader, 3, "torus parts");
    SetMajorRadius(v[0]);
    SetMinorRadius(v[1]);
    SetStartAngle(v[2]);
    SetStopAngle(v[3]);
    SetRings(rings);
    SetSides(sides);
    SetParts(parts);
}

void TGLFrustrum::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    // FrustrumSizeStored is asked twice and must answer the same both times, or the flag and the
    // blob after it disagree.
    writer.WriteBoolean(FrustrumSizeStored());
    if (FrustrumSizeStored())
        WriteBlob(writer, WriteFrustrumSize());
    WriteSet(writer, FParts);
    writer.WriteInteger(std::int32_t(FNormalDirection));
}

void TGLFrustrum::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLFrustrum");
    // A missing blob stands for the default size, which is taken from a newly made frustum because
    // this object's size may have been changed already. The temporary is built only when the flag
    // is false, as the conditional evaluates just one branch.
    const std::string size = reader.ReadBoolean() ? ReadBlob(reader) : TGLFrustrum().WriteFrustrumSize();
    const TFrustrumParts parts = ReadSet<TFrustrumPart>(reader, 6, "frustum parts");
    const TNormalDirection direction = ReadEnum(reader, TNormalDirection::ndOutside, "normal direction");
    ReadFrustrumSize(size);
    SetParts(parts);
    SetNormalDirection(direction);
}

void TGLPolygon::WriteProperties(TVirtualWriter& writer) const
{
    // Nodes, division and spline mode come from the base under a version of their own. The polygon
    // adds a second version for its parts, so the two layouts can change independently.
    TGLPolygonBase::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteSet(writer, FParts);
}

void TGLPolygon::ReadProperties(TVirtualReader& reader)
{
    TGLPolygonBase::ReadProperties(reader);
    ReadVersion(reader, "TGLPolygon");
    // The base part has been applied by this point. If the set cannot be read, the object holds
    // the new nodes together with its old parts.
    SetParts(ReadSet<TPolygonPart>(reader, 2, "polygon parts"));
}

void TGLCapsule::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteBlob(writer, PackSingles({FHeight, FRadius}));
    writer.WriteInteger(FSlices);
    writer.WriteInteger(FStacks);
    // Parts and alignment use the cylinder's types, so a change to those enums alters this format
    // as well as the cylinder's.
    WriteSet(writer, FParts);
    writer.WriteInteger(std::int32_t(FAlignment));
}

void TGLCapsule::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLCapsule");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 2, "Capsule");
    const std::int32_t slices = ReadTessellation(reader, "slices", 1),
                       stacks = ReadTessellation(reader, "stacks", 1);
    CheckTessellationProduct(slices, stacks, "the capsule's slices and stacks");
    const TCylinderParts parts = ReadSet<TCylinderPart>(reader, 3, "capsule parts");
    const TCylinderAlignment alignment = ReadEnum(reader, TCylinderAlignment::caBottom, "capsule alignment");
    SetHeight(v[0]);
    SetRadius(v[1]);
    SetSlices(slices);
    SetStacks(stacks);
    SetParts(parts);
    SetAlignment(alignment);
}

void TGLArrowArc::WriteProperties(TVirtualWriter& writer) const
{
    WriteCylinderBaseProperties(writer);
    writer.WriteInteger(0);
    // Arc radius, the two angles and FTopRadius, then height and radius of the top head and of the
    // bottom head. An inserted value shifts the ones behind it, so the indices v[0] to v[7] in the
    // reader and its count of 8 have to move along.
    WriteBlob(writer, PackSingles({FArcRadius, FStartAngle, FStopAngle, FTopRadius, FTopArrowHeadHeight,
                                   FTopArrowHeadRadius, FBottomArrowHeadHeight, FBottomArrowHeadRadius}));
    writer.WriteInteger(std::int32_t(FHeadStackingStyle));
    WriteSet(writer, FParts);
}

void TGLArrowArc::ReadProperties(TVirtualReader& reader)
{
    ReadCylinderBaseProperties(reader);
    ReadVersion(reader, "TGLArrowArc");
    const std::vector<float> v = UnpackSingles(ReadBlob(reader), 8, "ArrowArc");
    const TArrowHeadStackingStyle style = ReadEnum(reader, TArrowHeadStackingStyle::ahssIncluded, "head stacking");
    const TArrowArcParts parts = ReadSet<TArrowArcPart>(reader, 3, "arrow arc parts");
    SetArcRadius(v[0]);
    SetStartAngle(v[1]);
    SetStopAngle(v[2]);
    SetTopRadius(v[3]);
    SetTopArrowHeadHeight(v[4]);
    SetTopArrowHeadRadius(v[5]);
    SetBottomArrowHeadHeight(v[6]);
    SetBottomArrowHeadRadius(v[7]);
    SetHeadStackingStyle(style);
    SetParts(parts);
}

// ---- Height field and mesh -----------------------------------------------------------------------

void TGLHeightField::WriteProperties(TVirtualWriter& writer) const
{
    // The height handlers are not written here. After loading, one has to be attached again, or
    // BuildList falls back to its built-in surface.
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    for (const TGLSamplingScale* scale : {&FXSamplingScale, &FYSamplingScale})
        WriteSamplingScale(writer, *scale);
    WriteSet(writer, FOptions);
    writer.WriteInteger(std::int32_t(FColorMode));
}

void TGLHeightField::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLHeightField");
    const TSamplingValues x = ReadSamplingScale(reader, "XSamplingScale");
    const TSamplingValues y = ReadSamplingScale(reader, "YSamplingScale");
    // BuildList visits the full grid of samples, so the counts of both scales are multiplied
    // before either scale is touched. A range of 0 to 1000 in steps of 0.1 has about 10,000
    // samples, and two such axes make 100 million.
    CheckTessellationProduct(SampleCount(x, true), SampleCount(y, true), "the height field's samples");
    const THeightFieldOptions options = ReadSet<THeightFieldOption>(reader, 2, "height field options");
    const THeightFieldColorMode mode = ReadEnum(reader, THeightFieldColorMode::hfcmAmbientAndDiffuse, "colour mode");
    ApplySamplingScale(FXSamplingScale, x);
    ApplySamplingScale(FYSamplingScale, y);
    SetOptions(options);
    SetColorMode(mode);
}

void TGLMesh::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(FMode));
    writer.WriteInteger(std::int32_t(FVertexMode));
    // The cast is there to call FirstEntry on a const mesh; the vertices are just read through the
    // pointer.
    const auto* first = const_cast<TVertexList&>(FVertices).FirstEntry();
    // The records are stored as they lie in memory. The format therefore hangs on the size, member
    // order and byte order of TVertexData, and a change to that struct changes what stored meshes
    // mean.
    WriteBlob(writer, std::string(reinterpret_cast<const char*>(first), std::size_t(FVertices.Count()) * sizeof(TVertexData)));
}

void TGLMesh::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLMesh");
    const TMeshMode mode = ReadEnum(reader, TMeshMode::mmPolygon, "mesh mode");
    const TVertexMode vertexMode = ReadEnum(reader, TVertexMode::vmVT, "vertex mode");
    const std::string bytes = ReadBlob(reader);
    // A remainder means that the blob ends inside a record, and the loop below would copy past its
    // end. An empty blob passes and gives a list without vertices.
    if (bytes.size() % sizeof(TVertexData) != 0)
        throw EReadError("Scene stream: the mesh's vertex data is not a whole number of records");
    // The vertices gather in a local list, so the object keeps its old mesh until the last record
    // has been copied.
    TVertexList list(nullptr);
    for (std::size_t i = 0; i < bytes.size(); i += sizeof(TVertexData)) {
        TVertexData v;
        // Copied with memcpy because the string's bytes need not be aligned for TVertexData, and
        // reading them through a cast pointer would be undefined behaviour.
        std::memcpy(&v, bytes.data() + i, sizeof v);
        list.AddVertex(v);
    }
    SetVertices(list);
    SetMode(mode);
    SetVertexMode(vertexMode);
}

} // namespace tl::scene
