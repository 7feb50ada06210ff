/*
 * Stores control points and turns them into notices, geometry and filled polygons. Edits end in
 * TGLNodes::NotifyChange, which passes them to the owning scene object unless an update block is
 * open; Add and direct writes to FCoords are silent, so the method around them must send the
 * notice. Bulk edits therefore either write the coordinates directly and notify once, or sit
 * between BeginUpdate and EndUpdate. Drawing feeds the nodes, or points on a cubic spline through
 * them, to the GLU tessellator, whose callbacks issue the GL calls and share one TTessellation
 * that lives for a single call.
 */
#include "scene/objects/Nodes.h"

#include "foundation/Assert.h"
#include "render/GLUWrapper.h"
#include "render/OpenGLAdapter.h"
#include "scene/BaseSceneObject.h"
#include "scene/Coordinates.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <array>

namespace tl::scene {

using namespace tl::foundation;
using tl::render::CurrentGL;

namespace {

constexpr const char* cUnit = "GLNodes";
constexpr float cDegToRad = 3.14159265358979323846f / 180.0f; // held in single precision, as the angles are

/// One tessellation's own storage: the vertices handed to the tessellator and the ones it combines.
/// Deques keep every address stable while the polygon is built, whatever the number of crossings.
struct TTessellation
{
    bool Textured = false;
    std::deque<std::array<double, 3>> Locations;
    std::deque<TVector3f> Vertices;
    // Zero means that no error has been reported, which matches GL_NO_ERROR.
    GLenum Error = 0;
};

// The tessellator picks the primitive for each batch it emits, so the mode is passed on unchanged.
void TessBegin(GLenum mode)
{
    CurrentGL().Begin(mode);
}

void TessEnd()
{
    CurrentGL().End();
}

void TessVertexData(void* vertex, void* polygon)
{
    // The pointer is the X of a TVector3f held in the TTessellation, so three consecutive floats
    // can be read from it. With texturing on, X and Y double as the texture coordinates, and these
    // must be set before the vertex call that uses them.
    auto* v = static_cast<const float*>(vertex);
    auto* t = static_cast<TTessellation*>(polygon);
    if (t->Textured)
        CurrentGL().TexCoord2f(v[0], v[1]);
    CurrentGL().Vertex3fv(v);
}

void TessErrorData(GLenum error, void* polygon)
{
    // Raising through the tessellator's C frames is not safe: the error is kept and raised once the
    // polygon is closed.
    auto* t = static_cast<TTessellation*>(polygon);
    // Only the first error is kept; later ones do not overwrite it.
    if (t->Error == 0)
        t->Error = error;
}

// Called where contour edges cross or vertices merge and a new vertex is needed. The weights can
// be ignored because a vertex carries nothing but its position, and texture coordinates are
// derived from that. The new vertex is stored in the TTessellation since GLU hands its address
// back to TessVertexData later.
void TessCombineData(GLdouble coords[3], void* /*vertexData*/[4], GLfloat /*weight*/[4], void** outData, void* polygon)
{
    auto* t = static_cast<TTessellation*>(polygon);
    t->Vertices.push_back({float(coords[0]), float(coords[1]), float(coords[2])});
    *outData = &t->Vertices.back().X;
}

} // namespace

// ---- TGLNode -------------------------------------------------------------------------------------

void TGLNode::Assign(const TPersistent* source)
{
    if (auto* node = dynamic_cast<const TGLNode*>(source))
        FCoords = node->FCoords;
    else
        TPersistent::Assign(source);
}

std::string TGLNode::DisplayName() const
{
    char text[96];
    // The size limit matters: a float near 3.4e38 prints 39 digits before the point, so three of
    // them exceed the buffer and the text is cut short instead of overrunning it.
    std::snprintf(text, sizeof text, "%.4f; %.4f; %.4f", double(FCoords.X), double(FCoords.Y), double(FCoords.Z));
    return text;
}

// Searches by address, so the cost grows with the number of nodes; -1 means the collection does
// not hold this node.
std::int32_t TGLNode::Index() const
{
    for (std::int32_t i = 0; i < FCollection->Count(); ++i)
        if (&FCollection->Items(i) == this)
            return i;
    return -1;
}

void TGLNode::SetAsVector(TVector4f value)
{
    FCoords = value;
    FCollection->NotifyChange();
}

void TGLNode::SetAsAffineVector(TVector3f value)
{
    FCoords = Vector4(value);
    FCollection->NotifyChange();
}

// Treats X, Y, Z and W as four consecutive floats, so index must lie between 0 and 3; it is not
// checked.
void TGLNode::SetCoordinate(int index, float value)
{
    (&FCoords.X)[index] = value;
    FCollection->NotifyChange();
}

// ---- TGLNodes ------------------------------------------------------------------------------------

TGLNodes::TGLNodes(TPersistent* owner, TNodeFactory itemClass) : FOwner(owner), FItemClass(std::move(itemClass))
{
    // Filling in a default here lets Add call the factory without testing it.
    if (!FItemClass)
        FItemClass = [](TGLNodes& c) { return std::make_unique<TGLNode>(c); };
}

TGLNodes::~TGLNodes() = default;

// The result is a TGLNodes even when called on a derived collection, but the node type carries
// over with the factory. The copying sends one notice to the new owner if that is a scene object.
std::unique_ptr<TGLNodes> TGLNodes::CreateCopy(TPersistent* owner) const
{
    auto copy = std::make_unique<TGLNodes>(owner, FItemClass);
    copy->Assign(this);
    return copy;
}

void TGLNodes::Assign(const TPersistent* source)
{
    auto* nodes = dynamic_cast<const TGLNodes*>(source);
    if (!nodes) {
        TPersistent::Assign(source);
        return;
    }
    // Without this test, clearing the items below would destroy the very nodes about to be copied.
    if (nodes == this)
        return;
    BeginUpdate();
    FItems.clear();
    // The nodes are made by this collection's own factory and receive new IDs; only what the
    // node's Assign copies comes from the source.
    for (const auto& n : nodes->FItems)
        Add().Assign(n.get());
    EndUpdate();
}

TGLNode& TGLNodes::Items(std::int32_t index) const
{
    TL_ASSERT_IN(cUnit, index >= 0 && index < Count(), "List index out of bounds");
    return *FItems[std::size_t(index)];
}

// An ID is not a position: the two drift apart as soon as nodes are deleted, hence the search.
TGLNode* TGLNodes::FindItemID(std::int32_t id) const
{
    for (const auto& n : FItems)
        if (n->FID == id)
            return n.get();
    return nullptr;
}

// Sends no notice, so the caller must do so once the node is filled in. IDs are never handed out
// again: after three calls give 0, 1 and 2 and node 1 is deleted, the next is 3. The returned
// reference survives growth of the vector because the vector holds pointers.
TGLNode& TGLNodes::Add()
{
    FItems.push_back(FItemClass(*this));
    FItems.back()->FID = FNextID++;
    return *FItems.back();
}

// Items is called just for its range assertion, which has to come before the erase.
void TGLNodes::Delete(std::int32_t index)
{
    (void)Items(index);
    FItems.erase(FItems.begin() + index);
    NotifyChange();
}

void TGLNodes::Clear()
{
    FItems.clear();
    NotifyChange();
}

void TGLNodes::AddNode(const TGLCustomCoordinates* coords)
{
    TGLNode& n = Add();
    if (coords)
        n.SetAsVector(coords->AsVector());
}

void TGLNodes::AddNode(float x, float y, float z)
{
    // W is 1 here, whereas the TVector3f overload goes through SetAsAffineVector and ends with W
    // at 0.
    Add().SetAsVector({x, y, z, 1.0f});
}

void TGLNodes::AddNode(TVector4f value)
{
    Add().SetAsVector(value);
}

void TGLNodes::AddNode(TVector3f value)
{
    Add().SetAsAffineVector(value);
}

void TGLNodes::AddXYArc(float xRadius, float yRadius, float startAngle, float stopAngle, std::int32_t nbSegments,
                        TVector3f center)
{
    BeginUpdate();
    // Closes the update block on every way out. If an exception skipped EndUpdate, the count would
    // stay raised and later changes would no longer reach the owner.
    struct TEnd
    {
        TGLNodes& N;
        ~TEnd() { N.EndUpdate(); }
    } end{*this};
    const float a0 = startAngle * cDegToRad;
    const float a1 = stopAngle * cDegToRad;
    // Both ends are included, so nbSegments segments give nbSegments + 1 nodes. From 0 to 90
    // degrees with 2 segments the angles are 0, 45 and 90; with both radii 2 and the centre at the
    // origin the nodes are about (2, 0), (1.41, 1.41) and (0, 2).
    for (std::int32_t c = 0; c <= nbSegments; ++c) {
        const float angle = a0 + ((a1 - a0) / float(nbSegments)) * float(c);
        Add().FCoords = {xRadius * std::cos(angle) + center.X, yRadius * std::sin(angle) + center.Y, center.Z, 1.0f};
    }
}

// The plain mean of the node positions, without regard to W. An empty collection gives the origin,
// which also avoids dividing by zero.
TVector3f TGLNodes::Barycenter() const
{
    TVector3f sum{0, 0, 0};
    if (FItems.empty())
        return sum;
    for (const auto& n : FItems) {
        sum.X += n->FCoords.X;
        sum.Y += n->FCoords.Y;
        sum.Z += n->FCoords.Z;
    }
    const float inv = 1.0f / float(FItems.size());
    return {sum.X * inv, sum.Y * inv, sum.Z * inv};
}

// Uses only the first three nodes, so it describes the whole outline only if that is flat. Their
// order sets the side: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
TVector3f TGLNodes::Normal() const
{
    if (FItems.size() < 3)
        return {0, 0, 0};
    const TVector3f p0 = FItems[0]->AsAffineVector();
    return NormalizeVector3f(CrossVector3f(SubtractVector3f(FItems[1]->AsAffineVector(), p0),
                                              SubtractVector3f(FItems[2]->AsAffineVector(), p0)));
}

TVector3f TGLNodes::Vector(std::int32_t index) const
{
    TL_ASSERT_IN(cUnit, index >= 0 && index < Count(), nullptr);
    const std::int32_t count = Count();
    auto p = [this](std::int32_t i) { return FItems[std::size_t(i)]->AsAffineVector(); };
    TVector3f r{0, 0, 0};
    if (count == 1)
        return r;
    // Inner nodes use the chord between both neighbours, which smooths the direction at a corner;
    // the end nodes have one neighbour and use that single edge.
    if (index == 0)
        r = SubtractVector3f(p(1), p(0));
    else if (index == count - 1)
        r = SubtractVector3f(p(index), p(index - 1));
    else
        r = SubtractVector3f(p(index + 1), p(index - 1));
    // Compared with a squared length, so it stands for a distance of about 0.0032.
    constexpr float cMinSqr = 1e-5f;
    // The chord vanishes when the neighbours coincide, as in a line that doubles back. For X
    // values 0, 1, 0 and index 1 the chord is 0, so the forward search takes node 2 minus node 1
    // and the tangent becomes (-1, 0, 0).
    if (SquaredLengthVector3f(r) < cMinSqr) {
        bool found = false;
        for (std::int32_t d = 1; index + d < count && !found; ++d) {
            r = SubtractVector3f(p(index + d), p(index));
            found = SquaredLengthVector3f(r) > cMinSqr;
        }
        for (std::int32_t c = 1; index - c > 0 && !found; ++c) {
            r = SubtractVector3f(p(index), p(index - c));
            found = SquaredLengthVector3f(r) > cMinSqr;
        }
        if (!found)
            return {0, 0, 0};
    }
    return NormalizeVector3f(r);
}

// Starts inverted so that the first node sets both bounds. With no nodes Min stays at plus
// infinity and Max at minus infinity, which callers must expect.
TGLNodes::TExtents TGLNodes::GetExtents() const
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    TExtents e{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const auto& n : FItems)
        for (int k = 0; k < 3; ++k) {
            const float v = (&n->FCoords.X)[k];
            (&e.Min.X)[k] = std::min((&e.Min.X)[k], v);
            (&e.Max.X)[k] = std::max((&e.Max.X)[k], v);
        }
    return e;
}

void TGLNodes::Translate(TVector3f tv)
{
    for (auto& n : FItems) {
        n->FCoords.X += tv.X;
        n->FCoords.Y += tv.Y;
        n->FCoords.Z += tv.Z;
    }
    NotifyChange();
}

// Scales about the origin rather than the barycentre, so nodes away from the origin also move.
void TGLNodes::Scale(TVector3f fv)
{
    for (auto& n : FItems) {
        n->FCoords.X *= fv.X;
        n->FCoords.Y *= fv.Y;
        n->FCoords.Z *= fv.Z;
    }
    NotifyChange();
}

void TGLNodes::Scale(float f)
{
    Scale(TVector3f{f, f, f});
}

void TGLNodes::RotateInPlane(float angle, float TVector4f::*u, float TVector4f::*v)
{
    const float a = angle * cDegToRad, s = std::sin(a), c = std::cos(a);
    for (auto& n : FItems) {
        // Both old values are read first, because each new coordinate depends on both.
        const float u0 = n->FCoords.*u, v0 = n->FCoords.*v;
        n->FCoords.*u = c * u0 + s * v0;
        n->FCoords.*v = c * v0 - s * u0;
    }
    NotifyChange();
}

void TGLNodes::RotateAroundX(float angle)
{
    RotateInPlane(angle, &TVector4f::Y, &TVector4f::Z);
}

void TGLNodes::RotateAroundY(float angle)
{
    RotateInPlane(angle, &TVector4f::X, &TVector4f::Z);
}

void TGLNodes::RotateAroundZ(float angle)
{
    // The order of the two members sets the direction of turn. With Y as u and X as v, 90 degrees
    // takes (1, 0) to (0, 1), which is counterclockwise seen from +Z.
    RotateInPlane(angle, &TVector4f::Y, &TVector4f::X);
}

std::unique_ptr<TCubicSpline> TGLNodes::CreateNewCubicSpline() const
{
    std::vector<float> x, y, z;
    for (const auto& n : FItems) {
        x.push_back(n->FCoords.X);
        y.push_back(n->FCoords.Y);
        z.push_back(n->FCoords.Z);
    }
    return std::make_unique<TCubicSpline>(x.data(), y.data(), z.data(), nullptr, Count());
}

void TGLNodes::RenderTesselatedPolygon(bool textured, const TVector3f* normal, std::int32_t splineDivisions,
                                       bool invertNormals) const
{
    if (Count() < 3)
        return;
    tl::render::TGLUWrapper& glu = tl::render::GLU();
    TTessellation t;
    t.Textured = textured;
    GLUtesselator* tess = glu.NewTess();
    // Deletes the tessellator on every way out, including an exception thrown while the contour is
    // being fed.
    struct TDelete
    {
        tl::render::TGLUWrapper& Glu;
        GLUtesselator* Tess;
        ~TDelete() { Glu.DeleteTess(Tess); }
    } deleteTess{glu, tess};
    // The DATA variants receive the polygon pointer given to TessBeginPolygon, which is how they
    // reach the TTessellation; begin and end need no such state.
    glu.TessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&TessBegin));
    glu.TessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&TessVertexData));
    glu.TessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&TessEnd));
    glu.TessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&TessErrorData));
    glu.TessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&TessCombineData));
    // The normal serves twice: GL uses it for lighting, and GLU uses it as the projection
    // direction instead of working one out from the contour.
    if (normal) {
        CurrentGL().Normal3fv(&normal->X);
        glu.TessNormal(tess, normal->X, normal->Y, normal->Z);
    }
    glu.TessBeginPolygon(tess, &t);
    glu.TessBeginContour(tess);
    // GLU wants the location as doubles, while the float copy is the vertex data that
    // TessVertexData gets back.
    auto pass = [&](TVector3f v) {
        t.Vertices.push_back(v);
        t.Locations.push_back({double(v.X), double(v.Y), double(v.Z)});
        glu.TessVertex(tess, t.Locations.back().data(), &t.Vertices.back().X);
    };
    const std::int32_t count = Count();
    if (splineDivisions <= 1) {
        for (std::int32_t i = 0; i < count; ++i)
            pass(FItems[std::size_t(invertNormals ? count - 1 - i : i)]->AsAffineVector());
    } else {
        const std::unique_ptr<TCubicSpline> spline = CreateNewCubicSpline();
        // There are splineDivisions steps between neighbouring nodes. Four nodes with 5 divisions
        // give last = 15, so 16 points at parameters 0, 0.2 and so on up to 3. Counting down
        // instead reverses the winding.
        const std::int32_t last = splineDivisions * (count - 1);
        for (std::int32_t i = 0; i <= last; ++i) {
            const std::int32_t k = invertNormals ? last - i : i;
            pass(spline->SplineAffineVector(float(k) / float(splineDivisions)));
        }
    }
    glu.TessEndContour(tess);
    glu.TessEndPolygon(tess);
    if (t.Error != 0) {
        const std::string message = std::to_string(t.Error) + ": " +
                                    reinterpret_cast<const char*>(glu.ErrorString(t.Error));
        TL_ASSERT_IN(cUnit, false, message.c_str());
    }
}

// Blocks may nest: only the outermost EndUpdate sends the notice, and a call without a matching
// BeginUpdate does nothing.
void TGLNodes::EndUpdate()
{
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        NotifyChange();
}

// Gives null both for a missing owner and for one that is not a scene object; NotifyChange then
// has nobody to tell.
TGLBaseSceneObject* TGLNodes::OwnerObject() const
{
    return dynamic_cast<TGLBaseSceneObject*>(FOwner);
}

void TGLNodes::NotifyChange()
{
    if (FUpdateCount != 0)
        return;
    if (TGLBaseSceneObject* owner = OwnerObject())
        owner->NotifyChange(this);
}

void TGLNodes::Update(TGLNode& /*item*/)
{
    NotifyChange();
}

} // namespace tl::scene
