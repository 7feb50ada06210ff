/*
 * Keeps a mesh's vertices as interleaved records in one growable array and draws them through
 * OpenGL client arrays. Edits to the list that end in NotifyChange make the mesh, when it is the
 * notified owner, call StructureChanged, which also drops its cached dimensions; code that writes
 * records directly has to signal the change itself. BuildList hands OpenGL pointers into the
 * record array, so the field order inside a record decides which interleaved formats can be used.
 * CalcNormals rewrites the normals from the positions, according to the primitive mode and the
 * front-face winding.
 */
#include "scene/objects/VertexListMesh.h"

#include "foundation/Assert.h"
#include "render/OpenGLAdapter.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "GLMesh";

} // namespace

// ---- TVertexList ---------------------------------------------------------------------------------

void TVertexList::Assign(const TPersistent* source)
{
    // Only the records in use are copied, and the capacity shrinks to match: a source with 3
    // records and room for 256 gives a list of 3 with no spare room. No change is signalled on
    // this path, so TGLMesh calls StructureChanged itself after assigning.
    if (auto* list = dynamic_cast<const TVertexList*>(source)) {
        FValues.assign(list->FValues.begin(), list->FValues.begin() + list->FCount);
        FCount = FCapacity = list->FCount;
        return;
    }
    TGLUpdateAbleObject::Assign(source);
}

void TVertexList::SetCapacity(std::int32_t value)
{
    TL_ASSERT_IN(cUnit, !Locked(), "Cannot change locked list capacity !");
    // A value below the count is raised to it, so this can trim spare room but never drops a
    // record: with 10 records, asking for 4 leaves a capacity of 10.
    FCapacity = std::max(value, FCount);
    FValues.resize(std::size_t(FCapacity));
}

// Makes room for the given number of extra records without changing the count. The capacity rises
// in steps of FGrowth, which must be positive for the loop to end: with 10 records, a capacity of
// 10, 3 needed and a step of 4, it becomes 14. The lock is tested only when the capacity has to
// rise, so a locked list still takes records that fit.
void TVertexList::Grow(std::int32_t needed)
{
    while (FCount + needed > FCapacity) {
        TL_ASSERT_IN(cUnit, !Locked(), "Cannot add to a locked list !");
        FCapacity += FGrowth;
    }
    // The vector's size follows the capacity, not the count, so slots past FCount exist but hold
    // no valid vertex; loops must stop at FCount.
    FValues.resize(std::size_t(FCapacity));
}

// The argument must not refer to a record of this same list, because Grow may move the storage
// before the record is read.
void TVertexList::AddVertex(const TVertexData& vertexData)
{
    Grow(1);
    FValues[std::size_t(FCount++)] = vertexData;
    NotifyChange(this);
}

void TVertexList::AddVertex3(const TVertexData& vd1, const TVertexData& vd2, const TVertexData& vd3)
{
    // Room for all three is made at once and one notification follows, so the owner reacts once
    // per triangle rather than once per vertex.
    Grow(3);
    for (const TVertexData* v : {&vd1, &vd2, &vd3})
        FValues[std::size_t(FCount++)] = *v;
    NotifyChange(this);
}

void TVertexList::AddVertex(TVector3f vertex, TVector3f normal, TVector4f color, TTexPoint texPoint)
{
    // The initialiser follows the record's field order: texture point, colour, normal, position.
    // BuildList relies on the same order.
    AddVertex(TVertexData{texPoint, color, normal, vertex});
}

void TVertexList::AddVertex(TVector3f vertex, TVector3f normal, TVector4f color)
{
    AddVertex(vertex, normal, color, {0, 0});
}

void TVertexList::AddVertex(TVector3f vertex, TVector3f normal)
{
    // Without a colour the vertex becomes opaque black, with its texture point at the origin.
    AddVertex(vertex, normal, {0, 0, 0, 1}, {0, 0});
}

void TVertexList::DuplicateVertex(std::int32_t index)
{
    TL_ASSERT_IN(cUnit, index >= 0 && index < FCount, nullptr);
    // Copied out first, since growing the list could move the storage and leave a reference to the
    // old record dangling.
    const TVertexData copy = FValues[std::size_t(index)];
    AddVertex(copy);
}

const TVertexData& TVertexList::Vertices(std::int32_t index) const
{
    TL_ASSERT_IN(cUnit, index >= 0 && index < FCount, nullptr);
    return FValues[std::size_t(index)];
}

void TVertexList::SetVertices(std::int32_t index, const TVertexData& value)
{
    TL_ASSERT_IN(cUnit, index >= 0 && index < FCount, nullptr);
    FValues[std::size_t(index)] = value;
    NotifyChange(this);
}

const TVertexData& TVertexList::Record(std::int32_t index) const
{
    // Checked like Vertices: a field index past the records in use would reach memory the list
    // does not hold.
    TL_ASSERT_IN(cUnit, index >= 0 && index < FCount, nullptr);
    return FValues[std::size_t(index)];
}

TVertexData& TVertexList::Record(std::int32_t index)
{
    // Reuses the const overload so the range check exists once; casting const away is legal
    // because this list is itself not const.
    return const_cast<TVertexData&>(std::as_const(*this).Record(index));
}

void TVertexList::SetVertexCoord(std::int32_t index, TVector3f value)
{
    Record(index).coord = value;
    NotifyChange(this);
}

void TVertexList::SetVertexNormal(std::int32_t index, TVector3f value)
{
    Record(index).normal = value;
    NotifyChange(this);
}

void TVertexList::SetVertexTexCoord(std::int32_t index, TTexPoint value)
{
    Record(index).textCoord = value;
    NotifyChange(this);
}

void TVertexList::SetVertexColor(std::int32_t index, TVector4f value)
{
    Record(index).color = value;
    NotifyChange(this);
}

void TVertexList::Clear()
{
    TL_ASSERT_IN(cUnit, !Locked(), "Cannot clear a locked list !");
    FValues.clear();
    // Gives the memory back as well, as far as the library honours the request; clear alone would
    // keep the allocation.
    FValues.shrink_to_fit();
    FCount = FCapacity = 0;
    NotifyChange(this);
}

TVector3f TVertexList::SumVertexCoords() const
{
    TVector3f sum{0, 0, 0};
    for (std::int32_t i = 0; i < FCount; ++i) {
        const TVector3f& c = FValues[std::size_t(i)].coord;
        sum = {sum.X + c.X, sum.Y + c.Y, sum.Z + c.Z};
    }
    return sum;
}

TVertexList::TExtents TVertexList::GetExtents() const
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starting from inverted infinities lets the first vertex set both corners. An empty list
    // returns them unchanged, with Min above Max.
    TExtents e{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (std::int32_t i = 0; i < FCount; ++i) {
        const TVector3f& c = FValues[std::size_t(i)].coord;
        e.Min = {std::min(e.Min.X, c.X), std::min(e.Min.Y, c.Y), std::min(e.Min.Z, c.Z)};
        e.Max = {std::max(e.Max.X, c.X), std::max(e.Max.Y, c.Y), std::max(e.Max.Z, c.Z)};
    }
    return e;
}

void TVertexList::Translate(TVector3f v)
{
    // Only positions move; normals are directions and stay valid under a shift.
    for (std::int32_t i = 0; i < FCount; ++i) {
        TVector3f& c = FValues[std::size_t(i)].coord;
        c = {c.X + v.X, c.Y + v.Y, c.Z + v.Z};
    }
}

std::unique_ptr<TVertexList> TVertexList::CreateInterpolatedCoords(const TVertexList& list2, float lerpFactor) const
{
    // Vertices are paired by index, so both lists must have the same count.
    TL_ASSERT_IN(cUnit, FCount == list2.FCount, nullptr);
    auto r = std::make_unique<TVertexList>(nullptr);
    // Normals, colours and texture points come from this list unblended; the loop then replaces
    // only the positions. The caller owns the result.
    r->Assign(this);
    for (std::int32_t i = 0; i < FCount; ++i)
        r->FValues[std::size_t(i)].coord =
            LerpVector3f(FValues[std::size_t(i)].coord, list2.FValues[std::size_t(i)].coord, lerpFactor);
    return r;
}

void TVertexList::NormalizeNormals()
{
    for (std::int32_t i = 0; i < FCount; ++i)
        NormalizeVector3fInPlace(FValues[std::size_t(i)].normal);
    NotifyChange(this);
}

void TVertexList::DefineOpenGLArrays()
{
    // The pointers reach into the list's own storage, so they hold only until it is reallocated,
    // and the list must outlive the drawing. The three client states stay enabled on return, and
    // no colour array is set up.
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    constexpr GLsizei stride = sizeof(TVertexData);
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.VertexPointer(3, GL_FLOAT, stride, FirstVertex());
    gl.EnableClientState(GL_NORMAL_ARRAY);
    gl.NormalPointer(GL_FLOAT, stride, FirstNormal());
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.TexCoordPointer(2, GL_FLOAT, stride, FirstTexPoint());
}

// ---- TGLMesh -------------------------------------------------------------------------------------

TGLMesh::TGLMesh(TComponent* owner) : TGLCustomSceneObject(owner)
{
    // A new mesh starts with one triangle across the three unit axis points, so it has something
    // to draw before vertices are supplied.
    for (TVector3f p : {TVector3f{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
        FVertices.AddVertex(p, {0, 0, 1}, {0, 0, 0, 0});
}

void TGLMesh::Assign(const TPersistent* source)
{
    if (auto* m = dynamic_cast<const TGLMesh*>(source)) {
        FVertices.Assign(&m->FVertices);
        FMode = m->FMode;
        FVertexMode = m->FVertexMode;
        StructureChanged();
        return;
    }
    TGLCustomSceneObject::Assign(source);
}

void TGLMesh::NotifyChange(TObject* sender)
{
    if (sender == &FVertices)
        StructureChanged();
    TGLCustomSceneObject::NotifyChange(sender);
}

void TGLMesh::StructureChanged()
{
    // Dimensions are absolute values and cannot be negative, so -1 in X marks the cache as stale.
    FAxisAlignedDimensionsCache.X = -1;
    TGLCustomSceneObject::StructureChanged();
}

void TGLMesh::SetVertices(const TVertexList& value)
{
    // Assigning the list to itself is skipped, as the copy would fill the vector from its own
    // elements.
    if (&value != &FVertices) {
        FVertices.Assign(&value);
        StructureChanged();
    }
}

void TGLMesh::SetMode(TMeshMode value)
{
    if (value != FMode) {
        FMode = value;
        StructureChanged();
    }
}

void TGLMesh::SetVertexMode(TVertexMode value)
{
    if (value != FVertexMode) {
        FVertexMode = value;
        StructureChanged();
    }
}

TVector4f TGLMesh::AxisAlignedDimensionsUnscaled()
{
    if (FAxisAlignedDimensionsCache.X < 0) {
        const TVertexList::TExtents e = FVertices.GetExtents();
        // Half sizes measured from the local origin, not from the mesh's middle: X running from -2
        // to 1 gives 2. The box is therefore symmetric about the origin and may be larger than the
        // mesh.
        FAxisAlignedDimensionsCache = {std::max(std::abs(e.Min.X), std::abs(e.Max.X)),
                                       std::max(std::abs(e.Min.Y), std::abs(e.Max.Y)),
                                       std::max(std::abs(e.Min.Z), std::abs(e.Max.Z)), 0};
    }
    return FAxisAlignedDimensionsCache;
}

void TGLMesh::BuildList(TRenderContextInfo& rci)
{
    if (FVertices.Count() == 0)
        return;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TVertexData* first = FVertices.FirstEntry();
    constexpr GLsizei stride = sizeof(TVertexData);
    // Each format starts at the first field it needs and relies on the following fields being
    // adjacent in the record; the stride then skips the fields left out.
    switch (FVertexMode) {
    case TVertexMode::vmV:
        gl.InterleavedArrays(GL_V3F, stride, &first->coord);
        break;
    case TVertexMode::vmVN:
        gl.InterleavedArrays(GL_N3F_V3F, stride, &first->normal);
        break;
    case TVertexMode::vmVNC:
        gl.InterleavedArrays(GL_C4F_N3F_V3F, stride, &first->color);
        break;
    case TVertexMode::vmVNCT:
    case TVertexMode::vmVNT:
        // A stride of 0 means tightly packed, which requires the record to be exactly 2 + 4 + 3 +
        // 3 floats with no padding. The mode without colour shares this format, but color material
        // is not enabled for it below.
        gl.InterleavedArrays(GL_T2F_C4F_N3F_V3F, 0, first);
        break;
    case TVertexMode::vmVT:
        gl.InterleavedArrays(GL_T2F_V3F, stride, &first->textCoord);
        // The position does not follow the texture point in the record: its own pointer.
        gl.VertexPointer(3, GL_FLOAT, stride, &first->coord);
        break;
    default:
        TL_ASSERT_IN(cUnit, false, "Interleaved Array format not supported yet. Sorry.");
    }
    if (FVertexMode == TVertexMode::vmVNC || FVertexMode == TVertexMode::vmVNCT) {
        rci.GLStates->Enable(TGLState::stColorMaterial);
        gl.ColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
        // The state cache mirrors each face on its own: one call per face.
        for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack})
            rci.GLStates->SetGLMaterialColors(face, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1},
                                              {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}, 0);
    }
    // Indexed by the mode's numeric value, so the entries must stay in the order of the TMeshMode
    // enumerators.
    static constexpr GLenum cModes[] = {GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_TRIANGLES,
                                        GL_QUAD_STRIP,     GL_QUADS,        GL_POLYGON};
    gl.DrawArrays(cModes[std::size_t(FMode)], 0, FVertices.Count());
    // InterleavedArrays switched on the arrays its format needs; left enabled, they would make
    // later draws read this mesh's memory.
    for (GLenum a : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY})
        gl.DisableClientState(a);
}

void TGLMesh::CalcNormals(TFaceWinding frontface)
{
    const std::int32_t n = FVertices.Count();
    TVertexData* v = FVertices.FirstEntry();
    const bool ccw = frontface == TFaceWinding::fwCounterClockWise;
    // Reversing the corner order flips the normal: (0,0,0), (1,0,0), (0,1,0) faces +Z
    // counter-clockwise and -Z when taken backwards.
    auto normal = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        return ccw ? TriangleNormal(v[a].coord, v[b].coord, v[c].coord)
                   : TriangleNormal(v[c].coord, v[b].coord, v[a].coord);
    };
    switch (FMode) {
    case TMeshMode::mmTriangles:
        // Vertices left over after the last full triangle keep their normals: with 7 vertices, the
        // last one is untouched.
        for (std::int32_t i = 0; i + 2 < n; i += 3) {
            const TVector3f nn = normal(i, i + 1, i + 2);
            for (int k = 0; k < 3; ++k)
                v[i + k].normal = nn;
        }
        break;
    case TMeshMode::mmQuads:
        for (std::int32_t i = 0; i + 3 < n; i += 4) {
            // The first three corners speak for the whole quad, which is exact only when the quad
            // is flat.
            const TVector3f nn = normal(i, i + 1, i + 2);
            for (int k = 0; k < 4; ++k)
                v[i + k].normal = nn;
        }
        break;
    case TMeshMode::mmPolygon:
        if (n > 2) {
            const TVector3f nn = normal(0, 1, 2);
            for (std::int32_t i = 0; i < n; ++i)
                v[i].normal = nn;
        }
        break;
    case TMeshMode::mmTriangleStrip:
        // Every other triangle of a strip is wound the other way: taken back in order, each gets the
        // normal its face shows, of the same sign as the other modes give.
        for (std::int32_t i = 0; i + 2 < n; ++i)
            v[i].normal = i % 2 == 0 ? normal(i, i + 1, i + 2) : normal(i + 1, i, i + 2);
        break;
    default:
        // Modes without a case above have no normal calculation and end in this assertion.
        TL_ASSERT_IN(cUnit, false, nullptr);
    }
    // The normals were written straight into the records, bypassing the list's notification, so
    // the change is signalled here.
    StructureChanged();
}

} // namespace tl::scene
