/*
 * Draws four regular polyhedra from shared vertex and face tables, and supplies the plane, sprite
 * and cube with their drawing, bounds and copying, plus the node handling that polygon objects
 * inherit. Setters store a value and signal a change; BuildList then turns the stored state into
 * immediate-mode GL calls. The plane and the cube answer ray tests by moving the ray into local
 * space, solving there and moving the hit back. The cube draws its faces and derives its
 * silhouette from one table, so an edit there changes both, while the plane caches its tiled grid
 * until a setter discards it.
 */
#include "scene/objects/Primitives.h"

#include "foundation/Classes.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "scene/Silhouette.h"
#include "scene/StreamHelpers.h"
#include "scene/view/SceneBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tl::scene {

using namespace tl::foundation;
using tl::render::CurrentGL;

namespace {

// Coordinates of the dodecahedron (a, b, c) and the icosahedron (p, q). Their proportions matter:
// if one changed alone, the pentagons would no longer be flat and a normal taken from three
// corners would not suit the rest. Several functions below declare locals or parameters with these
// names, which hide the constants there.
constexpr float a = 0.48541018f, b = 0.1854102f, c = 0.3f, p = 0.309017f, q = 0.5f;

/// Each face: its normal from its first three vertices, then its triangles as a fan.
void DrawTable(const TPolyhedronTable& t)
{
    tl::render::TGLExtensionsAndEntryPoints& gl = CurrentGL();
    for (const std::vector<int>& f : t.Faces) {
        // Each face needs at least three indices, listed counter-clockwise seen from outside, for
        // this normal to point outwards.
        const TVector3f n = TriangleNormal(t.Vertices[std::size_t(f[0])], t.Vertices[std::size_t(f[1])],
                                           t.Vertices[std::size_t(f[2])]);
        // Set once per face, so all its triangles share the normal and the face looks flat.
        gl.Normal3fv(&n.X);
        gl.Begin(GL_TRIANGLES);
        // A pentagon gives k = 1, 2, 3 and so the corners (0,1,2), (0,2,3) and (0,3,4). Comparing
        // k + 1 with the size avoids a subtraction that would wrap round on an unsigned value.
        for (std::size_t k = 1; k + 1 < f.size(); ++k)
            for (int i : {f[0], f[k], f[k + 1]})
                gl.Vertex3fv(&t.Vertices[std::size_t(i)].X);
        gl.End();
    }
}

} // namespace

// Built on the first call and kept until the program ends, so the reference can be held on to.
// Twenty corners form twelve pentagons, which DrawTable splits into 36 triangles.
const TPolyhedronTable& DodecahedronTable()
{
    static const TPolyhedronTable t{
        {{-a, 0, b}, {-a, 0, -b}, {a, 0, -b}, {a, 0, b}, {b, -a, 0}, {-b, -a, 0}, {-b, a, 0}, {b, a, 0},
         {0, b, -a}, {0, -b, -a}, {0, -b, a}, {0, b, a}, {-c, -c, c}, {-c, -c, -c}, {c, -c, -c}, {c, -c, c},
         {-c, c, c}, {-c, c, -c}, {c, c, -c}, {c, c, c}},
        {{0, 12, 10, 11, 16}, {1, 17, 8, 9, 13}, {2, 14, 9, 8, 18}, {3, 19, 11, 10, 15}, {4, 14, 2, 3, 15},
         {5, 12, 0, 1, 13}, {6, 17, 1, 0, 16}, {7, 19, 3, 2, 18}, {8, 17, 6, 7, 18}, {9, 14, 4, 5, 13},
         {10, 12, 5, 4, 15}, {11, 19, 7, 6, 16}}};
    return t;
}

// Twelve corners and twenty triangles, already wound counter-clockwise from outside, so no
// reversal is needed.
const TPolyhedronTable& IcosahedronTable()
{
    static const TPolyhedronTable t{
        {{0, -p, -q}, {0, -p, q}, {0, p, -q}, {0, p, q}, {-q, 0, -p}, {-q, 0, p}, {q, 0, -p}, {q, 0, p},
         {-p, -q, 0}, {-p, q, 0}, {p, -q, 0}, {p, q, 0}},
        {{2, 9, 11}, {3, 11, 9}, {3, 5, 1}, {3, 1, 7}, {2, 6, 0}, {2, 0, 4}, {1, 8, 10}, {0, 10, 8}, {9, 4, 5},
         {8, 5, 4}, {11, 7, 6}, {10, 6, 7}, {3, 9, 5}, {3, 7, 11}, {2, 4, 9}, {2, 11, 6}, {0, 8, 4}, {0, 6, 10},
         {1, 5, 8}, {1, 10, 7}}};
    return t;
}

namespace {

/// The octahedron's and tetrahedron's faces as listed wind clockwise seen from outside, which would
/// give them inward normals and light them from inside: each is taken in reverse.
TPolyhedronTable Reversed(TPolyhedronTable t)
{
    // Octahedron face 0, 4, 2 joins (1,0,0), (0,0,1) and (0,1,0), whose normal points along
    // (-1,-1,-1) into the solid. Taken as 2, 4, 0 it points along (1,1,1), away from the centre.
    for (std::vector<int>& f : t.Faces)
        std::reverse(f.begin(), f.end());
    return t;
}

} // namespace

// The corners lie at distance 1 from the centre, so this solid spans 2 units along each axis,
// while the dodecahedron and icosahedron span about 1. Scale accordingly when swapping one for
// another.
const TPolyhedronTable& OctahedronTable()
{
    static const TPolyhedronTable t = Reversed({{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                                                {{0, 4, 2}, {1, 2, 4}, {0, 3, 4}, {1, 4, 3}, {0, 2, 5}, {1, 5, 2},
                                                 {0, 5, 3}, {1, 3, 5}}});
    return t;
}

// The corners are four alternate corners of a cube of edge 2 centred on the origin.
const TPolyhedronTable& TetrahedronTable()
{
    static const TPolyhedronTable t = Reversed({{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}},
                                                {{0, 1, 3}, {2, 1, 0}, {3, 2, 0}, {1, 2, 3}}});
    return t;
}

// Like its three siblings, this needs a current GL context and issues its calls at once, so inside
// a display list being compiled they are recorded there.
void DrawDodecahedron()
{
    DrawTable(DodecahedronTable());
}
void DrawIcosahedron()
{
    DrawTable(IcosahedronTable());
}
void DrawOctahedron()
{
    DrawTable(OctahedronTable());
}
void DrawTetrahedron()
{
    DrawTable(TetrahedronTable());
}

} // namespace tl::scene

namespace tl::scene {

using namespace tl::render;

// ---- Plane, sprite, cube and the polygon base ---------------------------------------------------

// ---- TGLPlane ------------------------------------------------------------------------------------

TGLPlane::TGLPlane(TComponent* owner) : TGLSceneObject(owner)
{
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
}

// For fields that shape the cached grid. BuildList fills FMesh only when it is empty, so the old
// points must be dropped before the change is signalled, or they would be drawn again. Setting an
// equal value keeps the cache and signals nothing.
template <typename T>
void TGLPlane::SetDiscarding(T& field, T value)
{
    if (value != field) {
        field = value;
        FMesh.clear();
        StructureChanged();
    }
}

void TGLPlane::SetWidth(float value)
{
    SetDiscarding(FWidth, value);
}
void TGLPlane::SetHeight(float value)
{
    SetDiscarding(FHeight, value);
}
void TGLPlane::SetXOffset(float value)
{
    SetDiscarding(FXOffset, value);
}
void TGLPlane::SetYOffset(float value)
{
    SetDiscarding(FYOffset, value);
}
void TGLPlane::SetXScope(float value)
{
    // The limit is applied before the comparison, so setting 1.5 on a scope that is already 1
    // changes nothing. Values below 1, negative ones included, pass through.
    SetDiscarding(FXScope, std::min(value, 1.0f));
}
void TGLPlane::SetYScope(float value)
{
    SetDiscarding(FYScope, std::min(value, 1.0f));
}
// The count is a divisor for the grid's point spacing. With zero tiles in either direction the
// drawing loops of the tiled mesh have no cell to emit.
void TGLPlane::SetXTiles(std::uint32_t value)
{
    SetDiscarding(FXTiles, value);
}
void TGLPlane::SetYTiles(std::uint32_t value)
{
    SetDiscarding(FYTiles, value);
}

void TGLPlane::SetStyle(TPlaneStyles value)
{
    if (value != FStyle) {
        FStyle = value;
        StructureChanged();
    }
}

void TGLPlane::Assign(const TPersistent* source)
{
    if (auto* p = dynamic_cast<const TGLPlane*>(source)) {
        FWidth = p->FWidth;
        FHeight = p->FHeight;
        FXOffset = p->FXOffset;
        FYOffset = p->FYOffset;
        FXScope = p->FXScope;
        FYScope = p->FYScope;
        FXTiles = p->FXTiles;
        FYTiles = p->FYTiles;
        FStyle = p->FStyle;
        StructureChanged();
    }
    TGLSceneObject::Assign(source);
}

// These are half extents: a width of 4 and a height of 2 give {2, 1, 0, 0}. The absolute values
// keep the extents non-negative when a size is negative.
TVector4f TGLPlane::AxisAlignedDimensionsUnscaled()
{
    return {std::abs(FWidth) * 0.5f, std::abs(FHeight) * 0.5f, 0, 0};
}

void TGLPlane::BuildList(TRenderContextInfo&)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Normal3f(0, 0, 1);
    float s0 = 0, s1 = FXScope, t0 = 0, t1 = FYScope;
    // With 4 tiles, a scope of 1 and an offset of 0.25, s runs from 0.25 to 4.25 and the texture
    // repeats four times. Without the style it runs from 0 to the scope.
    if (FStyle.Contains(TPlaneStyle::psTileTexture)) {
        s0 = FXOffset;
        s1 = float(FXTiles) * FXScope + FXOffset;
        t0 = FYOffset;
        t1 = float(FYTiles) * FYScope + FYOffset;
    }
    const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
    gl.Begin(GL_TRIANGLES);
    if (FStyle.Contains(TPlaneStyle::psSingleQuad)) {
        // Two triangles, counter-clockwise seen from +Z to agree with the normal, with two corners
        // repeated because no index list is used.
        const float v[6][4] = {{hw, hh, s1, t1},   {-hw, hh, s0, t1},  {-hw, -hh, s0, t0},
                               {-hw, -hh, s0, t0}, {hw, -hh, s1, t0}, {hw, hh, s1, t1}};
        for (const auto& p : v) {
            gl.TexCoord2f(p[2], p[3]);
            gl.Vertex3f(p[0], p[1], 0);
        }
    } else {
        // The grid is built once and reused by later draws. It has one more point than tiles in
        // each direction, so 3 by 2 tiles give 3 rows of 4 points and neighbouring cells share
        // their borders.
        if (FMesh.empty()) {
            // The tiled mesh starts its texture coordinates at 0, without the offsets.
            for (std::uint32_t i = 0; i <= FYTiles; ++i) {
                std::vector<TMeshPoint> row;
                for (std::uint32_t j = 0; j <= FXTiles; ++j)
                    row.push_back({{float(j) * FWidth / float(FXTiles) - hw, float(i) * FHeight / float(FYTiles) - hh, 0},
                                   {float(j) * (s1 - s0) / float(FXTiles), float(i) * (t1 - t0) / float(FYTiles)}});
                FMesh.push_back(std::move(row));
            }
        }
        // Each cell becomes two counter-clockwise triangles that meet on the diagonal between its
        // lower right and upper left points; 3 by 2 tiles therefore send 36 vertices.
        for (std::uint32_t i = 0; i < FYTiles; ++i)
            for (std::uint32_t j = 0; j < FXTiles; ++j)
                for (auto [di, dj] : {std::pair{0u, 0u}, {0u, 1u}, {1u, 0u}, {1u, 1u}, {1u, 0u}, {0u, 1u}}) {
                    const TMeshPoint& m = FMesh[i + di][j + dj];
                    gl.TexCoord2f(m.TexCoord.S, m.TexCoord.T);
                    gl.Vertex3fv(&m.Position.X);
                }
    }
    gl.End();
}

// Tests the finite rectangle from either side. Both result pointers may be null, and on a miss
// neither is written.
bool TGLPlane::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                TVector4f* intersectNormal)
{
    const TVector4f s = AbsoluteToLocal(rayStart);
    // A fourth component of 0 makes this a direction, so the object's position does not shift it.
    const TVector4f d = AbsoluteToLocal(TVector4f{rayVector.X, rayVector.Y, rayVector.Z, 0});
    // Accepts only a ray heading towards the plane. A parallel ray has d.Z equal to 0 and is
    // refused, which keeps the division below valid.
    if (!((s.Z >= 0 && d.Z < 0) || (s.Z < 0 && d.Z > 0)))
        return false;
    // This t has the opposite sign to the usual ray parameter, hence the subtractions after it.
    // From Z = 5 with d.Z = -1, t is -5 and x becomes s.X + 5 * d.X.
    const float t = s.Z / d.Z;
    const float x = s.X - t * d.X, y = s.Y - t * d.Y;
    // A point exactly on the border still counts as a hit.
    if (std::abs(x) > FWidth * 0.5f || std::abs(y) > FHeight * 0.5f)
        return false;
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(TVector4f{x, y, 0, 1});
    if (intersectNormal) {
        // The normal is turned towards the side the ray came from, so a hit from behind reports
        // the reversed direction.
        const TVector4f n = AbsoluteDirection();
        *intersectNormal = s.Z >= 0 ? n : TVector4f{-n.X, -n.Y, -n.Z, 0};
    }
    return true;
}

std::unique_ptr<TGLSilhouette> TGLPlane::GenerateSilhouette(const TGLSilhouetteParameters& p)
{
    auto s = std::make_unique<TGLSilhouette>();
    const float hw = FWidth * 0.5f, hh = FHeight * 0.5f;
    // The corners must stay in order round the border, because the index loop joins each one to
    // the next.
    for (TVector4f v : {TVector4f{hw, hh, 0, 1}, {hw, -hh, 0, 1}, {-hw, -hh, 0, 1}, {-hw, hh, 0, 1}})
        s->Vertices().Add(v);
    // Yields the edges 0-1, 1-2, 2-3 and 3-0; the remainder closes the outline.
    for (int i = 0; i < 4; ++i) {
        s->Indices().Add(i);
        s->Indices().Add((i + 1) % 4);
    }
    // The cap is the rectangle itself, as two triangles sharing the diagonal between corners 0 and
    // 2.
    if (p.CappingRequired)
        for (int i : {0, 1, 2, 2, 3, 0})
            s->CapIndices().Add(i);
    return s;
}

// Projects the offset from the plane's position onto its direction, so the result is positive on
// the side the direction points to and negative behind. It measures to the endless plane, ignoring
// width and height, and is a true distance only while the direction has unit length.
float TGLPlane::PointDistance(TVector4f point)
{
    const TVector4f p = AbsolutePosition();
    const TVector4f n = AbsoluteDirection();
    return (point.X - p.X) * n.X + (point.Y - p.Y) * n.Y + (point.Z - p.Z) * n.Z;
}

// Without a buffer there is nothing to project with, and the result is an all-zero rectangle.
TRect TGLPlane::ScreenRect(TGLSceneBuffer* buffer)
{
    if (!buffer)
        return {0, 0, 0, 0};
    const float w = 0.5f * FWidth, h = 0.5f * FHeight;
    std::array<TVector4f, 4> corners{LocalToAbsolute(TVector4f{-w, -h, 0, 1}), LocalToAbsolute(TVector4f{w, -h, 0, 1}),
                                     LocalToAbsolute(TVector4f{w, h, 0, 1}), LocalToAbsolute(TVector4f{-w, h, 0, 1})};
    // Replaces the world positions in the array with screen positions, which the loop below reads.
    buffer->WorldToScreen(corners);
    // Rotation and perspective can make any corner the outermost one, so all four take part.
    // Starting from the first corner avoids an arbitrary initial limit.
    float minX = corners[0].X, maxX = corners[0].X, minY = corners[0].Y, maxY = corners[0].Y;
    for (const TVector4f& c : corners) {
        minX = std::min(minX, c.X);
        maxX = std::max(maxX, c.X);
        minY = std::min(minY, c.Y);
        maxY = std::max(maxY, c.Y);
    }
    return {RoundToInteger(minX), RoundToInteger(minY), RoundToInteger(maxX), RoundToInteger(maxY)};
}

// ---- TGLSprite -----------------------------------------------------------------------------------

TGLSprite::TGLSprite(TComponent* owner) : TGLSceneObject(owner)
{
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
    FObjectStyle.Include(TGLObjectStyle::osNoVisibilityCulling);
}

void TGLSprite::Assign(const TPersistent* source)
{
    if (auto* s = dynamic_cast<const TGLSprite*>(source)) {
        FWidth = s->FWidth;
        FHeight = s->FHeight;
        FRotation = s->FRotation;
        FAlphaChannel = s->FAlphaChannel;
    }
    TGLSceneObject::Assign(source);
}

void TGLSprite::SetWidth(float value)
{
    if (value != FWidth) {
        FWidth = value;
        NotifyChange(this);
    }
}
void TGLSprite::SetHeight(float value)
{
    if (value != FHeight) {
        FHeight = value;
        NotifyChange(this);
    }
}
void TGLSprite::SetRotation(float value)
{
    if (value != FRotation) {
        FRotation = value;
        NotifyChange(this);
    }
}
void TGLSprite::SetAlphaChannel(float value)
{
    // Clamping comes before the comparison, so asking for 2 when the alpha is already 1 causes no
    // notification.
    value = std::clamp(value, 0.0f, 1.0f);
    if (value != FAlphaChannel) {
        FAlphaChannel = value;
        NotifyChange(this);
    }
}
// Unlike the size and rotation setters, both mirror setters notify even when the value stays the
// same.
void TGLSprite::SetMirrorU(bool value)
{
    FMirrorU = value;
    NotifyChange(this);
}
void TGLSprite::SetMirrorV(bool value)
{
    FMirrorV = value;
    NotifyChange(this);
}
// Changes both sides with a single notification, where SetWidth followed by SetHeight could send
// two.
void TGLSprite::SetSize(float width, float height)
{
    FWidth = width;
    FHeight = height;
    NotifyChange(this);
}
void TGLSprite::SetSquareSize(float size)
{
    SetSize(size, size);
}

// The quad turns to face the viewer and can extend along local Z, so half the width stands in for
// the depth.
TVector4f TGLSprite::AxisAlignedDimensionsUnscaled()
{
    return {std::abs(FWidth) * 0.5f, std::abs(FHeight) * 0.5f, std::abs(FWidth) * 0.5f, 0};
}

void TGLSprite::BuildList(TRenderContextInfo& rci)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // At an alpha of exactly 1 the material's own alpha is left as it is.
    if (FAlphaChannel != 1) // the state cache mirrors each face on its own: one call per face
        for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack})
            rci.GLStates->SetGLMaterialAlphaChannel(face, FAlphaChannel);
    const TMatrix4f& m = rci.PipelineTransformation->ModelViewMatrix();
    // Reading one component across the first three matrix rows gives the view's right and up axes
    // in local coordinates, so the quad ends up parallel to the screen. Normalising drops the
    // scale these vectors carry; the model-view matrix applies it when drawing, and it would
    // otherwise count twice.
    TVector3f r = NormalizeVector3f({m[0].X, m[1].X, m[2].X});
    TVector3f u = NormalizeVector3f({m[0].Y, m[1].Y, m[2].Y});
    const float w = FWidth * 0.5f, h = FHeight * 0.5f;
    // Scales the axes to half the size: a width of 4 under an identity matrix gives r = (2, 0, 0),
    // and the corners below are sums and differences of r and u.
    r = {r.X * w, r.Y * w, r.Z * w};
    u = {u.X * h, u.Y * h, u.Z * h};
    // Mirroring only swaps the two texture limits; the corner positions and their winding stay the
    // same.
    const float sa = FMirrorU ? 1.0f : 0.0f, sb = FMirrorU ? 0.0f : 1.0f;
    const float ta = FMirrorV ? 1.0f : 0.0f, tb = FMirrorV ? 0.0f : 1.0f;
    const bool rotated = FRotation != 0;
    if (rotated) {
        gl.PushMatrix();
        // The axis is the view direction in local coordinates, so the sprite turns in the plane of
        // the screen, by an angle in degrees. The matrix pushed before it must be popped after
        // drawing, or the rotation would carry over to whatever is drawn next.
        gl.Rotatef(FRotation, m[0].Z, m[1].Z, m[2].Z);
    }
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(sb, tb);
    gl.Vertex3f(r.X + u.X, r.Y + u.Y, r.Z + u.Z);
    gl.TexCoord2f(sa, tb);
    gl.Vertex3f(u.X - r.X, u.Y - r.Y, u.Z - r.Z);
    gl.TexCoord2f(sa, ta);
    gl.Vertex3f(-r.X - u.X, -r.Y - u.Y, -r.Z - u.Z);
    gl.TexCoord2f(sb, ta);
    gl.Vertex3f(r.X - u.X, r.Y - u.Y, r.Z - u.Z);
    gl.End();
    if (rotated)
        gl.PopMatrix();
}

// ---- TGLCube -------------------------------------------------------------------------------------

namespace {

// One face as two triangles of six entries. Entries 3 and 5 repeat the positions of 2 and 0, so
// the four distinct corners are 0, 1, 2 and 4; the silhouette code depends on that layout.
struct TCubeFace
{
    TCubePart Part;
    TVector3f Normal;
    float Tex[6][2];
    float Pos[6][3]; ///< factors of the half sizes, for the outside normal
};

// Front, back, left, right, top, bottom.
const TCubeFace cCubeFaces[6] = {
    {TCubePart::cpFront, {0, 0, 1}, {{1, 1}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {1, 1}},
     {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}}},
    {TCubePart::cpBack, {0, 0, -1}, {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}},
     {{1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},
    {TCubePart::cpLeft, {-1, 0, 0}, {{1, 1}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {1, 1}},
     {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}}},
    {TCubePart::cpRight, {1, 0, 0}, {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}},
     {{1, 1, 1}, {1, -1, 1}, {1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}}},
    {TCubePart::cpTop, {0, 1, 0}, {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}},
     {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}}},
    {TCubePart::cpBottom, {0, -1, 0}, {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}},
     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}}},
};

} // namespace

TGLCube::TGLCube(TComponent* owner) : TGLSceneObject(owner)
{
    FObjectStyle.Include(TGLObjectStyle::osDirectDraw);
}

void TGLCube::Assign(const TPersistent* source)
{
    if (auto* c = dynamic_cast<const TGLCube*>(source)) {
        FCubeSize = c->FCubeSize;
        FParts = c->FParts;
        FNormalDirection = c->FNormalDirection;
    }
    TGLSceneObject::Assign(source);
}

void TGLCube::SetCubeWidth(float value)
{
    if (value != FCubeSize.X) {
        FCubeSize.X = value;
        StructureChanged();
    }
}
void TGLCube::SetCubeHeight(float value)
{
    if (value != FCubeSize.Y) {
        FCubeSize.Y = value;
        StructureChanged();
    }
}
void TGLCube::SetCubeDepth(float value)
{
    if (value != FCubeSize.Z) {
        FCubeSize.Z = value;
        StructureChanged();
    }
}
void TGLCube::SetParts(TCubeParts value)
{
    if (value != FParts) {
        FParts = value;
        StructureChanged();
    }
}
void TGLCube::SetNormalDirection(TNormalDirection value)
{
    if (value != FNormalDirection) {
        FNormalDirection = value;
        StructureChanged();
    }
}

TVector4f TGLCube::AxisAlignedDimensionsUnscaled()
{
    return {FCubeSize.X * 0.5f, FCubeSize.Y * 0.5f, FCubeSize.Z * 0.5f, 0};
}

void TGLCube::BuildList(TRenderContextInfo&)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // A negative factor flips the normals for a cube meant to be seen from inside.
    const float s = FNormalDirection == TNormalDirection::ndOutside ? 1.0f : -1.0f;
    const float hw = FCubeSize.X * 0.5f, hh = FCubeSize.Y * 0.5f, hd = FCubeSize.Z * 0.5f;
    gl.Begin(GL_TRIANGLES);
    for (const TCubeFace& f : cCubeFaces) {
        if (!FParts.Contains(f.Part))
            continue;
        gl.Normal3f(f.Normal.X * s, f.Normal.Y * s, f.Normal.Z * s);
        // Facing outwards, the positions run 0, 1, 2 and 3, 4, 5. Facing inwards they run 0, 4, 2
        // and 3, 1, 5, which traces both triangles the other way round.
        for (int k = 0; k < 6; ++k) {
            // Inside out, the second and fifth positions trade places: the winding turns with the normal.
            const int pk = s < 0 && (k == 1 || k == 4) ? 5 - k : k;
            gl.TexCoord2f(f.Tex[k][0], f.Tex[k][1]);
            gl.Vertex3f(f.Pos[pk][0] * hw, f.Pos[pk][1] * hh, f.Pos[pk][2] * hd);
        }
    }
    gl.End();
}

bool TGLCube::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                               TVector4f* intersectNormal)
{
    const TVector4f s = AbsoluteToLocal(rayStart);
    // The zero fourth component keeps the object's position out of the direction, and unit length
    // makes t below a local distance.
    const TVector4f d = NormalizeVector4f(AbsoluteToLocal(TVector4f{rayVector.X, rayVector.Y, rayVector.Z, 0}));
    // Bounds slightly beyond the half size, because rounding can place a point computed on a face
    // just outside it: an edge of 2 allows 1.0002 instead of 1.
    const float e[3] = {0.5001f * FCubeSize.X, 0.5001f * FCubeSize.Y, 0.5001f * FCubeSize.Z};
    const float size[3] = {FCubeSize.X, FCubeSize.Y, FCubeSize.Z};
    // The first three passes test the faces on the negative side of X, Y and Z, the last three
    // those on the positive side. All six take part, whichever parts are drawn.
    for (int i = 0; i < 6; ++i) {
        const int axis = i % 3;
        const float sign = i < 3 ? 1.0f : -1.0f;
        const float nd = sign * (&d.X)[axis];
        // Skips faces the ray runs parallel to or would leave through, so only an entry face can
        // be hit and the divisor below is above zero.
        if (nd <= 0)
            continue;
        // With an edge of 2, a start at X = -5 and a direction of +X, t is -(-5 + 1) / 1 = 4 and
        // the hit lies at X = -1.
        const float t = -(sign * (&s.X)[axis] + size[axis] * 0.5f) / nd;
        const TVector4f p{s.X + t * d.X, s.Y + t * d.Y, s.Z + t * d.Z, 1};
        // The point must lie within the box on all axes and ahead of the start. From inside the
        // cube the entry faces are all behind, so such a ray reports no hit.
        if (std::abs(p.X) <= e[0] && std::abs(p.Y) <= e[1] && std::abs(p.Z) <= e[2] &&
            (p.X - s.X) * d.X + (p.Y - s.Y) * d.Y + (p.Z - s.Z) * d.Z > 0) {
            if (intersectPoint)
                *intersectPoint = LocalToAbsolute(p);
            if (intersectNormal) {
                // The outward normal of the entry face is opposite to the sign used for the test;
                // its fourth component of 0 marks it as a direction.
                TVector4f n{0, 0, 0, 0};
                (&n.X)[axis] = -sign;
                *intersectNormal = LocalToAbsolute(n);
            }
            return true;
        }
    }
    return false;
}

std::unique_ptr<TGLSilhouette> TGLCube::GenerateSilhouette(const TGLSilhouetteParameters& p)
{
    TConnectivity connectivity(true);
    const float hw = FCubeSize.X * 0.5f, hh = FCubeSize.Y * 0.5f, hd = FCubeSize.Z * 0.5f;
    // Only the enabled parts contribute, so leaving a face out opens the solid and its border can
    // appear in the outline.
    for (const TCubeFace& f : cCubeFaces) {
        if (!FParts.Contains(f.Part))
            continue;
        auto corner = [&](int k) { return TVector3f{f.Pos[k][0] * hw, f.Pos[k][1] * hh, f.Pos[k][2] * hd}; };
        // Four corners suffice, since entries 3 and 5 of a face repeat two of them.
        connectivity.AddQuad(corner(0), corner(1), corner(2), corner(4));
    }
    // Starts empty and is passed to CreateSilhouette to receive the result, which the caller then
    // owns.
    std::unique_ptr<TGLSilhouette> silhouette;
    connectivity.CreateSilhouette(p, silhouette, false);
    return silhouette;
}

// True as soon as one dimension differs from the default of 1, using exact comparison.
bool TGLCube::CubeSizeStored() const
{
    return FCubeSize.X != 1 || FCubeSize.Y != 1 || FCubeSize.Z != 1;
}

std::string TGLCube::WriteCubeSize() const
{
    return PackSingles({FCubeSize.X, FCubeSize.Y, FCubeSize.Z});
}

void TGLCube::ReadCubeSize(const std::string& bytes)
{
    // Any length other than three singles raises here, so the indices used below are valid.
    const std::vector<float> v = UnpackSingles(bytes, 3, "CubeSize");
    // All three values are checked before the size is assigned, so a bad one leaves the cube
    // unchanged.
    for (float f : v)
        if (!std::isfinite(f))
            throw EReadError("CubeSize: a size is not a finite number");
    FCubeSize = {v[0], v[1], v[2]};
    StructureChanged();
}

// ---- TGLPolygonBase ------------------------------------------------------------------------------

TGLPolygonBase::TGLPolygonBase(TComponent* owner) : TGLSceneObject(owner)
{
    // During this constructor the call reaches this class's own CreateNodes even if a derived
    // class overrides it, so a derived class that needs another node type has to replace FNodes
    // itself.
    FNodes = CreateNodes();
}

std::unique_ptr<TGLNodes> TGLPolygonBase::CreateNodes()
{
    return std::make_unique<TGLNodes>(this);
}

void TGLPolygonBase::Assign(const TPersistent* source)
{
    if (auto* p = dynamic_cast<const TGLPolygonBase*>(source)) {
        // Copies into this object's own collection, so the two polygons never share a node list.
        SetNodes(*p->FNodes);
        FDivision = p->FDivision;
        FSplineMode = p->FSplineMode;
    }
    TGLSceneObject::Assign(source);
}

// Compares the sender by address: a change reported by the node list alters the shape, so the
// structure is signalled first. The base class is told in every case.
void TGLPolygonBase::NotifyChange(TObject* sender)
{
    if (sender == FNodes.get())
        StructureChanged();
    TGLSceneObject::NotifyChange(sender);
}

void TGLPolygonBase::SetNodes(const TGLNodes& value)
{
    FNodes->Assign(&value);
    StructureChanged();
}

void TGLPolygonBase::SetDivision(std::int32_t value)
{
    // Zero and negative divisions become 1 before the comparison, so setting 0 on a polygon whose
    // division is already 1 has no effect.
    value = value <= 0 ? 1 : value;
    if (value != FDivision) {
        FDivision = value;
        StructureChanged();
    }
}

void TGLPolygonBase::SetSplineMode(TLineSplineMode value)
{
    if (value != FSplineMode) {
        FSplineMode = value;
        StructureChanged();
    }
}

// Each of the four overloads forwards its form of coordinates to the node list and then signals
// the structure change itself.
void TGLPolygonBase::AddNode(const TGLCustomCoordinates* coords)
{
    FNodes->AddNode(coords);
    StructureChanged();
}
void TGLPolygonBase::AddNode(float x, float y, float z)
{
    FNodes->AddNode(x, y, z);
    StructureChanged();
}
void TGLPolygonBase::AddNode(TVector4f value)
{
    FNodes->AddNode(value);
    StructureChanged();
}
void TGLPolygonBase::AddNode(TVector3f value)
{
    FNodes->AddNode(value);
    StructureChanged();
}

} // namespace tl::scene
