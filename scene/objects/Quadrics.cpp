/*
 * Builds round scene objects: spheres, superellipsoids, a cylinder base with its silhouette, and
 * arrows. Most setters store a value and signal a structure change, and BuildList later turns the
 * stored values into geometry. The sphere and the superellipsoid compute their own vertices from
 * latitude and longitude, while the arrow line is put together from GLU cylinders and disks.
 * Assign copies the fields of a matching source directly and then hands the source to the parent
 * class. Face orientation is state, both in GL and in a GLU quadric, so the drawing code must
 * restore it or set it again before the next part.
 */
#include "scene/objects/Quadrics.h"

#include "foundation/Assert.h"
#include "foundation/ScalarHelpers.h"
#include "render/GLState.h"
#include "render/OpenGLAdapter.h"
#include "scene/Silhouette.h"

#include <cmath>
#include <numbers>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "GLObjects";
constexpr float cDegToRad = std::numbers::pi_v<float> / 180.0f;

} // namespace

// ---- TGLQuadricObject ----------------------------------------------------------------------------

void TGLQuadricObject::Assign(const TPersistent* source)
{
    // The cast gives null for a source of another class, and then only the parent's part is
    // copied.
    if (auto* q = dynamic_cast<const TGLQuadricObject*>(source)) {
        FNormals = q->FNormals;
        FNormalDirection = q->FNormalDirection;
    }
    TGLSceneObject::Assign(source);
}

void TGLQuadricObject::SetNormals(TNormalSmoothing value)
{
    SetAndRebuild(*this, FNormals, value);
}

void TGLQuadricObject::SetNormalDirection(TNormalDirection value)
{
    SetAndRebuild(*this, FNormalDirection, value);
}

void TGLQuadricObject::ApplyQuadricSettings(GLUquadric* quadric) const
{
    TGLUWrapper& glu = GLU();
    glu.QuadricDrawStyle(quadric, GLU_FILL);
    // Indexed by the numeric value of FNormals, so the entries must stay in the order of
    // TNormalSmoothing.
    static constexpr GLenum cNormals[] = {GLU_FLAT, GLU_SMOOTH, GLU_NONE};
    glu.QuadricNormals(quadric, cNormals[std::size_t(FNormals)]);
    ApplyNormalOrientation(quadric);
    glu.QuadricTexture(quadric, GL_TRUE);
}

// The orientation stays on the quadric until it is set again, so code that mixes this with
// ApplyInvertedOrientation must call one of them before each part whose side differs from the
// last.
void TGLQuadricObject::ApplyNormalOrientation(GLUquadric* quadric) const
{
    GLU().QuadricOrientation(quadric, FNormalDirection == TNormalDirection::ndOutside ? GLU_OUTSIDE : GLU_INSIDE);
}

// For disks that must face down the axis. GLU draws a disk facing +Z when the orientation is
// outside, so the underside of a solid needs the opposite setting.
void TGLQuadricObject::ApplyInvertedOrientation(GLUquadric* quadric) const
{
    GLU().QuadricOrientation(quadric, FNormalDirection == TNormalDirection::ndOutside ? GLU_INSIDE : GLU_OUTSIDE);
}

// ---- TGLSphericalObject --------------------------------------------------------------------------

void TGLSphericalObject::AssignSpherical(const TGLSphericalObject& source)
{
    FRadius = source.FRadius;
    FSlices = source.FSlices;
    FStacks = source.FStacks;
    FTop = source.FTop;
    FBottom = source.FBottom;
    FStart = source.FStart;
    FStop = source.FStop;
}

void TGLSphericalObject::SetRadius(float value)
{
    SetAndRebuild(*this, FRadius, value);
}

void TGLSphericalObject::SetSlices(std::int32_t value)
{
    if (value != FSlices) {
        // At least one slice is kept because BuildList divides the longitude range by this count;
        // 0 or a negative value becomes 1.
        FSlices = value <= 0 ? 1 : value;
        StructureChanged();
    }
}

void TGLSphericalObject::SetStacks(std::int32_t value)
{
    if (value != FStacks) {
        FStacks = value <= 0 ? 1 : value;
        StructureChanged();
    }
}

void TGLSphericalObject::SetTop(std::int8_t value)
{
    if (value != FTop) {
        // An int8 reaches from -128 to 127, so a latitude beyond the poles is possible: 100 is
        // stored as 90. The clamp works on int, which is why the result is cast back.
        FTop = std::int8_t(std::clamp<int>(value, -90, 90));
        StructureChanged();
    }
}

void TGLSphericalObject::SetBottom(std::int8_t value)
{
    if (value != FBottom) {
        FBottom = std::int8_t(std::clamp<int>(value, -90, 90));
        StructureChanged();
    }
}

void TGLSphericalObject::SetStart(std::int16_t value)
{
    if (value != FStart) {
        // Checked before anything is stored: a refused start leaves the object as it was.
        TL_ASSERT_IN(cUnit, value <= FStop, nullptr);
        FStart = value;
        StructureChanged();
    }
}

// The start must never exceed the stop, but the two may be equal. To move a range from 0..90 to
// 180..360, set the stop first: SetStart(180) would be refused while the stop is still 90.
void TGLSphericalObject::SetStop(std::int16_t value)
{
    if (value != FStop) {
        TL_ASSERT_IN(cUnit, value >= FStart, nullptr);
        FStop = value;
        StructureChanged();
    }
}

void TGLSphericalObject::SetTopCap(TCapType value)
{
    SetAndRebuild(*this, FTopCap, value);
}

void TGLSphericalObject::SetBottomCap(TCapType value)
{
    SetAndRebuild(*this, FBottomCap, value);
}

void TGLSphericalObject::ApplySphericalRange(const TSphericalRange& range)
{
    // These four have no rule that ties one to another, so the setters can run in any order and
    // still apply their limits.
    SetSlices(range.Slices);
    SetStacks(range.Stacks);
    SetTop(std::int8_t(range.Top));
    SetBottom(std::int8_t(range.Bottom));
    // Stored together: the reader checked the pair, and one at a time through the setters could
    // cross the other's old value.
    FStart = std::int16_t(range.Start);
    // With an old range of 0..90 and a new one of 180..360, start first would fail; with the two
    // ranges swapped, stop first would fail. No fixed order of setters suits both.
    FStop = std::int16_t(range.Stop);
    SetTopCap(range.TopCap);
    SetBottomCap(range.BottomCap);
    // Start and stop were stored without a signal, so it is given here, even if none of the
    // setters saw a change.
    StructureChanged();
}

TVector4f TGLSphericalObject::AxisAlignedDimensionsUnscaled()
{
    // Half extents of the full sphere, whatever part of it is drawn. The absolute value keeps them
    // positive for a negative radius.
    const float r = std::abs(FRadius);
    return {r, r, r, 0};
}

bool TGLSphericalObject::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                          TVector4f* intersectNormal)
{
    // The test runs in local space, where the sphere sits at the origin with its plain radius, so
    // the object's position and scale need no handling of their own. The direction is normalised
    // after the transform because a scaled object changes its length.
    const TVector4f localStart = AbsoluteToLocal(rayStart);
    const TVector4f localVector = NormalizeVector4f(AbsoluteToLocal(Vector4(Affine(rayVector))));
    const TRaySphereHits hits = RaySphereHits(localStart, localVector, {0, 0, 0, 1}, FRadius);
    if (hits.Count <= 0)
        return false;
    // The 1 in W makes this a point, so the way back to absolute space includes the object's
    // translation.
    const TVector4f p{hits.I1.X, hits.I1.Y, hits.I1.Z, 1};
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(p);
    // On a sphere around the origin the hit position is also the direction of the normal. W is 0
    // here so that the translation does not shift it.
    if (intersectNormal)
        *intersectNormal = LocalToAbsolute(TVector4f{p.X, p.Y, p.Z, 0});
    return true;
}

namespace {

/// A circle of the radius facing the viewpoint, with n edges; capped by a fan from the centre.
std::unique_ptr<TGLSilhouette> CircleSilhouette(const TGLSilhouetteParameters& p, float radius, std::int32_t n)
{
    // Two axes across the viewing direction span the circle's plane. The cross product with X
    // vanishes when the viewpoint lies on the X axis, so Y is used then: for (5, 0, 0) a becomes
    // (0, 0, 5) and b (0, -25, 0), which gives a circle in the YZ plane.
    TVector3f a = CrossVector3f(p.SeenFrom, {1, 0, 0});
    if (LengthVector3f(a) < 0.001f)
        a = CrossVector3f(p.SeenFrom, {0, 1, 0});
    TVector3f b = CrossVector3f(p.SeenFrom, a);
    a = NormalizeVector3f(a);
    b = NormalizeVector3f(b);
    auto s = std::make_unique<TGLSilhouette>();
    for (std::int32_t i = 0; i < n; ++i) {
        const float angle = 2 * std::numbers::pi_v<float> * float(i) / float(n);
        const float sa = radius * std::sin(angle), ca = radius * std::cos(angle);
        s->Vertices().Add(TVector4f{sa * a.X + ca * b.X, sa * a.Y + ca * b.Y, sa * a.Z + ca * b.Z, 1});
        s->Indices().Add(i);
        // The modulo closes the loop: with n = 4 the last edge runs from 3 back to 0.
        s->Indices().Add((i + 1) % n);
        if (p.CappingRequired) {
            // Index n is the centre, which does not exist yet at this point; it is added once the
            // loop has placed vertices 0 to n - 1.
            s->CapIndices().Add(n);
            s->CapIndices().Add(i);
            s->CapIndices().Add((i + 1) % n);
        }
    }
    // Must come after the loop, since the cap triangles expect the centre right behind the n rim
    // vertices.
    if (p.CappingRequired)
        s->Vertices().Add(TVector4f{0, 0, 0, 1});
    return s;
}

} // namespace

std::unique_ptr<TGLSilhouette> TGLSphericalObject::GenerateSilhouette(const TGLSilhouetteParameters& p)
{
    // Uses the finer of the two subdivisions, so the outline is not coarser than the drawn mesh in
    // either direction.
    return CircleSilhouette(p, FRadius, std::max(FSlices, FStacks));
}

// ---- TGLSphere -----------------------------------------------------------------------------------

void TGLSphere::Assign(const TPersistent* source)
{
    if (auto* s = dynamic_cast<const TGLSphere*>(source))
        AssignSpherical(*s);
    TGLQuadricObject::Assign(source);
}

void TGLSphere::BuildList(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // Drawing from the inside needs two changes that belong together: the front face is inverted,
    // and each normal is multiplied by -1.
    const bool inverted = NormalDirection() == TNormalDirection::ndInside;
    const float sign = inverted ? -1.0f : 1.0f;
    states.PushAttrib(StateTypeBit(TGLStateType::sttPolygon));
    if (inverted)
        states.InvertGLFrontFace();
    const float t = float(FTop) * cDegToRad, b = float(FBottom) * cDegToRad;
    const float s = float(FStart) * cDegToRad, e = float(FStop) * cDegToRad;
    // Angle steps per slice and per stack. From top 90 to bottom -90 with 16 stacks, dP is 180 /
    // 16 = 11.25 degrees, held in radians.
    const float dA = (e - s) / float(FSlices), dP = (t - b) / float(FStacks);
    gl.PushMatrix();
    // Everything below is computed for a radius of 1 and sized by the matrix, which lets a rim
    // point serve as its own normal.
    gl.Scalef(FRadius, FRadius, FRadius);
    // Y is the polar axis, and the angle a runs from +Z towards +X: at latitude 0, a = 0 gives (0,
    // 0, 1) and a = 90 degrees gives (1, 0, 0).
    auto rimPoint = [](float lat, float a) {
        return TVector3f{std::cos(lat) * std::sin(a), std::sin(lat), std::cos(lat) * std::cos(a)};
    };
    // Closes the opening left by a cut-off pole with a fan. A centre cap is a cone down to the
    // origin; a flat cap has its middle at the height of the rim.
    auto cap = [&](float lat, TCapType type, float up, bool backwards) {
        gl.Begin(GL_TRIANGLE_FAN);
        gl.TexCoord2f(0.5f, 0.5f);
        gl.Normal3f(0, up * sign, 0);
        if (type == TCapType::ctCenter)
            gl.Vertex3f(0, 0, 0);
        else
            gl.Vertex3f(0, std::sin(lat), 0);
        for (std::int32_t i = 0; i <= FSlices; ++i) {
            // The bottom cap is seen from below, so its rim is walked from stop to start;
            // otherwise its triangles would wind the wrong way and count as back faces.
            const float a = backwards ? e - float(i) * dA : s + float(i) * dA;
            const TVector3f p = rimPoint(lat, a);
            if (type == TCapType::ctFlat) {
                gl.Normal3f(0, up * sign, 0);
            } else {
                // The axis with its component along p removed.
                const float d = up * p.Y;
                // At latitude 30 and a = 0, p is (0, 0.5, 0.866) and d is 0.5, so the normal is
                // (0, 0.75, -0.433). Its dot product with p is 0, as it must be for a cone whose
                // sides run along p.
                gl.Normal3f(-d * p.X * sign, (up - d * p.Y) * sign, -d * p.Z * sign);
            }
            gl.TexCoord2f(std::sin(a) * 0.5f + 0.5f, std::cos(a) * 0.5f + 0.5f);
            gl.Vertex3fv(&p.X);
        }
        gl.End();
    };
    // At 90 degrees the rim shrinks to a point at the pole and there is nothing to close. The same
    // holds for the bottom at -90.
    if (FTop < 90 && FTopCap != TCapType::ctNone)
        cap(t, FTopCap, 1.0f, false);
    for (std::int32_t j = 0; j < FStacks; ++j) {
        // Stacks run from the top latitude downwards. Each strip alternates upper and lower rim
        // points, which makes its triangles face outwards.
        const float p0 = t - float(j) * dP, p1 = p0 - dP;
        gl.Begin(GL_TRIANGLE_STRIP);
        for (std::int32_t i = 0; i <= FSlices; ++i) {
            const float a = s + float(i) * dA;
            const TVector3f q0 = rimPoint(p0, a), q1 = rimPoint(p1, a);
            gl.TexCoord2f(float(i) / float(FSlices), 1 - float(j) / float(FStacks));
            gl.Normal3f(q0.X * sign, q0.Y * sign, q0.Z * sign);
            gl.Vertex3fv(&q0.X);
            gl.TexCoord2f(float(i) / float(FSlices), 1 - float(j + 1) / float(FStacks));
            gl.Normal3f(q1.X * sign, q1.Y * sign, q1.Z * sign);
            gl.Vertex3fv(&q1.X);
        }
        gl.End();
    }
    if (FBottom > -90 && FBottomCap != TCapType::ctNone)
        cap(b, FBottomCap, -1.0f, true);
    // A second inversion undoes the first, so the objects drawn after this one find the front face
    // as it was.
    if (inverted)
        states.InvertGLFrontFace();
    gl.PopMatrix();
    states.PopAttrib();
}

// ---- TGLSuperellipsoid --------------------------------------------------------------------------

void TGLSuperellipsoid::Assign(const TPersistent* source)
{
    if (auto* s = dynamic_cast<const TGLSuperellipsoid*>(source))
        AssignSpherical(*s);
    TGLQuadricObject::Assign(source);
}

void TGLSuperellipsoid::SetxyCurve(float value)
{
    SetAndRebuild(*this, FxyCurve, value);
}

void TGLSuperellipsoid::SetzCurve(float value)
{
    SetAndRebuild(*this, FzCurve, value);
}

void TGLSuperellipsoid::BuildList(TRenderContextInfo& rci)
{
    TGLStateCache& states = *rci.GLStates;
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool inverted = NormalDirection() == TNormalDirection::ndInside;
    const float sign = inverted ? -1.0f : 1.0f;
    // Even whole curves are nudged off the even value for drawing only: changing the stored curves
    // here would signal a change from inside the list build and never let the list settle.
    const float ixy = std::trunc(FxyCurve), iz = std::trunc(FzCurve);
    const float xyCurve = std::fmod(ixy, 2.0f) == 0 ? FxyCurve + 1e-6f : FxyCurve;
    const float zCurve = std::fmod(iz, 2.0f) == 0 ? FzCurve - 1e-6f : FzCurve;
    // Raises to a power while keeping the sign of x. An odd whole exponent does so by itself; an
    // even one would turn -0.5 into +0.25 and fold the shape onto one side. Because of the nudge
    // an even curve no longer equals its whole part, so it takes the second branch and gives about
    // -0.25.
    auto power = [](float x, float e, float whole) {
        return x > 0 || whole == e ? PowerSingle(x, e) : -PowerSingle(-x, e);
    };
    auto pxy = [&](float x) { return power(x, xyCurve, ixy); };
    auto pz = [&](float x) { return power(x, zCurve, iz); };
    // The sphere formula with each sine and cosine raised to a power: the xy curve shapes the
    // profile from pole to pole, the z curve the outline around the axis. With both curves at 1 it
    // is a plain sphere.
    auto surface = [&](float lat, float a) {
        const float c = pxy(std::cos(lat));
        return TVector3f{c * pz(std::sin(a)), pxy(std::sin(lat)), c * pz(std::cos(a))};
    };
    if (inverted)
        states.InvertGLFrontFace();
    const float t = float(FTop) * cDegToRad, b = float(FBottom) * cDegToRad;
    const float s = float(FStart) * cDegToRad, e = float(FStop) * cDegToRad;
    const float dA = (e - s) / float(FSlices), dP = (t - b) / float(FStacks);
    // The radius is applied to each vertex here, not by the matrix, so points from surface are
    // still unscaled and must pass through this; the fan's middle is multiplied separately.
    auto vertex = [&](TVector3f p) { gl.Vertex3f(p.X * FRadius, p.Y * FRadius, p.Z * FRadius); };
    auto cap = [&](float lat, TCapType type, float up, bool top) {
        gl.Begin(GL_TRIANGLE_FAN);
        gl.TexCoord2f(0.5f, 0.5f);
        gl.Normal3f(0, up * sign, 0);
        if (type == TCapType::ctCenter)
            gl.Vertex3f(0, 0, 0);
        else
            gl.Vertex3f(0, FRadius * pxy(std::sin(lat)), 0);
        for (std::int32_t i = 0; i <= FSlices; ++i) {
            const float a = top ? s + float(i) * dA : e - float(i) * dA;
            const TVector3f p = surface(lat, a);
            // A flat bottom cap sets no normal at its rim: the one given before the middle vertex
            // stays current in GL and applies to the whole fan.
            if (type == TCapType::ctFlat && top) {
                gl.Normal3f(0, up * sign, 0);
            } else if (type == TCapType::ctCenter) {
                const float d = up * p.Y;
                gl.Normal3f(-d * p.X * sign, (up - d * p.Y) * sign, -d * p.Z * sign);
            }
            gl.TexCoord2f(pz(std::sin(a)) * 0.5f + 0.5f, pz(std::cos(a)) * 0.5f + 0.5f);
            vertex(p);
        }
        gl.End();
    };
    if (FTop < 90 && FTopCap != TCapType::ctNone)
        cap(t, FTopCap, 1.0f, true);
    for (std::int32_t j = 0; j < FStacks; ++j) {
        const float p0 = t - float(j) * dP, p1 = p0 - dP;
        gl.Begin(GL_TRIANGLE_STRIP);
        for (std::int32_t i = 0; i <= FSlices; ++i) {
            const float a = s + float(i) * dA;
            const TVector3f q0 = surface(p0, a), q1 = surface(p1, a);
            gl.TexCoord2f(float(i) / float(FSlices), 1 - float(j) / float(FStacks));
            gl.Normal3f(q0.X * sign, q0.Y * sign, q0.Z * sign);
            vertex(q0);
            gl.TexCoord2f(float(i) / float(FSlices), 1 - float(j + 1) / float(FStacks));
            gl.Normal3f(q1.X * sign, q1.Y * sign, q1.Z * sign);
            vertex(q1);
        }
        gl.End();
    }
    if (FBottom > -90 && FBottomCap != TCapType::ctNone)
        cap(b, FBottomCap, -1.0f, false);
    // Mirrors the inversion made before drawing; the two tests must stay the same, or the front
    // face remains flipped for later objects.
    if (inverted)
        states.InvertGLFrontFace();
}

// ---- TGLCylinderBase -----------------------------------------------------------------------------

void TGLCylinderBase::Assign(const TPersistent* source)
{
    if (auto* c = dynamic_cast<const TGLCylinderBase*>(source)) {
        FBottomRadius = c->FBottomRadius;
        FSlices = c->FSlices;
        FStacks = c->FStacks;
        FLoops = c->FLoops;
        FHeight = c->FHeight;
    }
    TGLQuadricObject::Assign(source);
}

void TGLCylinderBase::SetBottomRadius(float value)
{
    SetAndRebuild(*this, FBottomRadius, value);
}

void TGLCylinderBase::SetSlices(std::int32_t value)
{
    // Stored as given, with no lower limit, unlike the slices of the spherical objects;
    // GenerateSilhouette applies its own minimum.
    SetAndRebuild(*this, FSlices, value);
}

void TGLCylinderBase::SetStacks(std::int32_t value)
{
    SetAndRebuild(*this, FStacks, value);
}

void TGLCylinderBase::SetLoops(std::int32_t value)
{
    // A loop count below 1 is ignored and the old one stays; it is not raised to 1.
    if (value >= 1 && value != FLoops) {
        FLoops = value;
        StructureChanged();
    }
}

void TGLCylinderBase::SetHeight(float value)
{
    SetAndRebuild(*this, FHeight, value);
}

// Builds a closed low-detail solid around the Y axis and lets the connectivity object derive the
// silhouette from it. The ends are centred on the origin, at plus and minus half the height.
std::unique_ptr<TGLSilhouette> TGLCylinderBase::GenerateSilhouette(const TGLSilhouetteParameters& p)
{
    TConnectivity connectivity(true);
    // At least five sides, so that the solid keeps some volume even when the slice count is very
    // low or not positive.
    const std::int32_t s = std::max(FSlices, 5);
    const float h = FHeight * 0.5f, rb = FBottomRadius, rt = GetTopRadius();
    const float da = 2 * std::numbers::pi_v<float> / float(s);
    const TVector3f bottomCentre{0, -h, 0}, topCentre{0, h, 0};
    for (std::int32_t i = 0; i < s; ++i) {
        const float a0 = float(i) * da, a1 = a0 + da;
        const TVector3f b0{rb * std::sin(a0), -h, rb * std::cos(a0)}, b1{rb * std::sin(a1), -h, rb * std::cos(a1)};
        const TVector3f t0{rt * std::sin(a0), h, rt * std::cos(a0)}, t1{rt * std::sin(a1), h, rt * std::cos(a1)};
        // Two side triangles, one bottom and one top triangle per segment, all wound to face
        // outwards. Neighbours therefore run through a shared edge in opposite directions: this
        // face goes from b0 to b1, the bottom one from b1 to b0. Turning one of them around breaks
        // that pairing.
        connectivity.AddFace(t0, b0, b1);
        connectivity.AddFace(t1, t0, b1);
        connectivity.AddFace(bottomCentre, b1, b0);
        connectivity.AddFace(t0, t1, topCentre);
    }
    std::unique_ptr<TGLSilhouette> silhouette;
    connectivity.CreateSilhouette(p, silhouette, false);
    return silhouette;
}

// ---- TGLArrowBase --------------------------------------------------------------------------------

TGLArrowBase::TGLArrowBase(TComponent* owner) : TGLCylinderBase(owner)
{
    // Set in the body because the field belongs to the parent class and cannot appear in this
    // initializer list.
    FBottomRadius = 0.1f;
}

// Takes over the top radius as well as the heads. The bottom radius is left to the Assign of the
// cylinder base.
void TGLArrowBase::AssignArrowHeads(const TGLArrowBase& source)
{
    FTopRadius = source.FTopRadius;
    FTopArrowHeadHeight = source.FTopArrowHeadHeight;
    FTopArrowHeadRadius = source.FTopArrowHeadRadius;
    FBottomArrowHeadHeight = source.FBottomArrowHeadHeight;
    FBottomArrowHeadRadius = source.FBottomArrowHeadRadius;
    FHeadStackingStyle = source.FHeadStackingStyle;
}

void TGLArrowBase::SetTopRadius(float value)
{
    SetArrowProperty(FTopRadius, value);
}
void TGLArrowBase::SetTopArrowHeadHeight(float value)
{
    SetArrowProperty(FTopArrowHeadHeight, value);
}
void TGLArrowBase::SetTopArrowHeadRadius(float value)
{
    SetArrowProperty(FTopArrowHeadRadius, value);
}
void TGLArrowBase::SetBottomArrowHeadHeight(float value)
{
    SetArrowProperty(FBottomArrowHeadHeight, value);
}
void TGLArrowBase::SetBottomArrowHeadRadius(float value)
{
    SetArrowProperty(FBottomArrowHeadRadius, value);
}
void TGLArrowBase::SetHeadStackingStyle(TArrowHeadStackingStyle value)
{
    SetArrowProperty(FHeadStackingStyle, value);
}

// ---- TGLArrowLine --------------------------------------------------------------------------------

void TGLArrowLine::Assign(const TPersistent* source)
{
    if (auto* a = dynamic_cast<const TGLArrowLine*>(source)) {
        FParts = a->FParts;
        AssignArrowHeads(*a);
    }
    TGLCylinderBase::Assign(source);
}

void TGLArrowLine::SetParts(TArrowLineParts value)
{
    SetArrowProperty(FParts, value);
}

// Draws up to three parts along the Z axis: top head, bottom head and shaft. The heads come first
// because each can shorten the shaft, and only then are its length and starting point known.
void TGLArrowLine::BuildList(TRenderContextInfo& /*rci*/)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TGLUWrapper& glu = GLU();
    // The share of a head's height that is taken from the shaft: none when stacked, half when
    // centred, all of it otherwise.
    const float k = FHeadStackingStyle == TArrowHeadStackingStyle::ahssStacked    ? 0.0f
                    : FHeadStackingStyle == TArrowHeadStackingStyle::ahssCentered ? 0.5f
                                                                                  : 1.0f;
    const float h = FHeight;
    float length = h;
    float z0 = -h * 0.5f;
    const bool line = FParts.Contains(TArrowLinePart::alLine);
    const bool top = FParts.Contains(TArrowLinePart::alTopArrow);
    const bool bottom = FParts.Contains(TArrowLinePart::alBottomArrow);
    TQuadric quadric(*this);
    // With a height of 1 and a head of 0.3 taken wholly from the shaft, the head's base lies at
    // 0.5 - 0.3 = 0.2 and its tip at 0.5, and the shaft keeps a length of 0.7.
    if (top) {
        length -= FTopArrowHeadHeight * k;
        gl.PushMatrix();
        gl.Translatef(0, 0, h * 0.5f - FTopArrowHeadHeight * k);
        glu.Cylinder(quadric, FTopArrowHeadRadius, 0, FTopArrowHeadHeight, FSlices, FStacks);
        // The base of the head faces back along the shaft, away from the tip, so its disk needs
        // the other orientation.
        ApplyInvertedOrientation(quadric);
        // With a shaft the base is a ring whose hole has the shaft's radius; without one it is a
        // full disk.
        if (line)
            glu.Disk(quadric, FTopRadius, FTopArrowHeadRadius, FSlices, FLoops);
        else
            glu.Disk(quadric, 0, FTopArrowHeadRadius, FSlices, FLoops);
        gl.PopMatrix();
    }
    if (bottom) {
        length -= FBottomArrowHeadHeight * k;
        // Only the bottom head moves the shaft's start. With two heads of 0.3 on a height of 1,
        // the shaft begins at -0.5 + 0.3 = -0.2 and is 0.4 long, ending at 0.2.
        z0 += FBottomArrowHeadHeight * k;
        gl.PushMatrix();
        // Half a turn around X points Z downwards, so the head can be built like the top one and
        // still ends up at the lower end.
        gl.Rotatef(180, 1, 0, 0);
        gl.Translatef(0, 0, h * 0.5f - FBottomArrowHeadHeight * k);
        // Needed because the top head, if drawn, left the quadric inverted.
        ApplyNormalOrientation(quadric);
        glu.Cylinder(quadric, FBottomArrowHeadRadius, 0, FBottomArrowHeadHeight, FSlices, FStacks);
        ApplyInvertedOrientation(quadric);
        if (line)
            glu.Disk(quadric, FBottomRadius, FBottomArrowHeadRadius, FSlices, FLoops);
        else
            glu.Disk(quadric, 0, FBottomArrowHeadRadius, FSlices, FLoops);
        gl.PopMatrix();
    }
    // Heads that use up the whole height leave no shaft to draw.
    if (length > 0 && line) {
        gl.PushMatrix();
        gl.Translatef(0, 0, z0);
        ApplyNormalOrientation(quadric);
        glu.Cylinder(quadric, FBottomRadius, FTopRadius, length, FSlices, FStacks);
        // An end without a head is closed by a disk of the shaft's own radius. It faces up the
        // axis, so the orientation set for the shaft's side still fits.
        if (!top) {
            gl.PushMatrix();
            gl.Translatef(0, 0, length);
            glu.Disk(quadric, 0, FTopRadius, FSlices, FLoops);
            gl.PopMatrix();
        }
        // Comes last, since it inverts the quadric: this disk faces down the axis, and the shaft
        // and its upper disk must be drawn before that change.
        if (!bottom) {
            ApplyInvertedOrientation(quadric);
            glu.Disk(quadric, 0, FBottomRadius, FSlices, FLoops);
        }
        gl.PopMatrix();
    }
}

} // namespace tl::scene
