/*
 * Builds the geometry of disks, cones, cylinders, annuli, tori, frustums, polygons, capsules and
 * arrow arcs, and answers ray casts for several of them. Round shapes with a GLU equivalent draw
 * through a temporary quadric. The torus and the arrow arc keep rows of vertices in FMesh, which a
 * change empties and the next BuildList fills again, while the frustum and the capsule send their
 * vertices directly. The ray casts on solids take the ray into local space, look for a ray
 * parameter t, and turn the chosen point and normal back to absolute space. Their output pointers
 * may be null and are written only on a hit.
 */
#include "scene/objects/GeomObjects.h"

#include "foundation/Classes.h"
#include "foundation/Polynomials.h"
#include "render/OpenGLAdapter.h"
#include "scene/StreamHelpers.h"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

// Single precision, to match the float angles used for the vertices.
constexpr float cPi = std::numbers::pi_v<float>;

/// GLU draws along +Z: turned so that the axis is the object's +Y.
void AxisAlongY()
{
    // Turning -90 degrees about X takes (0, 0, 1) to (0, 1, 0), so a later Translatef along Z
    // moves the shape along the object's Y. This changes the current matrix, so callers put it
    // between PushMatrix and PopMatrix.
    CurrentGL().Rotatef(-90, 1, 0, 0);
}

// The point at parameter t of the ray. W is set to 1 whatever s and d hold, so that
// LocalToAbsolute treats the result as a position and applies the translation.
TVector4f At(TVector4f s, TVector4f d, double t)
{
    return {s.X + float(t) * d.X, s.Y + float(t) * d.Y, s.Z + float(t) * d.Z, 1};
}

// Solves c0 + c1*t + c2*t*t = 0, constant term first. The result is empty if no root is zero or
// more, which the callers take as a miss, since a negative t lies behind the ray's start.
std::optional<double> SmallestRoot(double c0, double c1, double c2)
{
    return MinNonNegativeRoot(QuadraticRoots({c0, c1, c2}));
}

} // namespace

// ---- TGLDisk -------------------------------------------------------------------------------------

void TGLDisk::Assign(const TPersistent* source)
{
    // A source of another type, or a null one, fails the cast. The disk's own fields then stay as
    // they are, and the base class decides what to do with the source.
    if (auto* d = dynamic_cast<const TGLDisk*>(source)) {
        FStartAngle = d->FStartAngle;
        FSweepAngle = d->FSweepAngle;
        FOuterRadius = d->FOuterRadius;
        FInnerRadius = d->FInnerRadius;
        FSlices = d->FSlices;
        FLoops = d->FLoops;
    }
    TGLQuadricObject::Assign(source);
}

void TGLDisk::SetStartAngle(float value)
{
    SetAndRebuild(*this, FStartAngle, value);
}
void TGLDisk::SetSweepAngle(float value)
{
    SetAndRebuild(*this, FSweepAngle, value);
}
void TGLDisk::SetOuterRadius(float value)
{
    SetAndRebuild(*this, FOuterRadius, value);
}
void TGLDisk::SetInnerRadius(float value)
{
    SetAndRebuild(*this, FInnerRadius, value);
}
void TGLDisk::SetSlices(std::int32_t value)
{
    SetAndRebuild(*this, FSlices, value);
}
void TGLDisk::SetLoops(std::int32_t value)
{
    SetAndRebuild(*this, FLoops, value);
}

// The disk lies in the local XY plane, where GLU draws it, so no turn to the Y axis is needed
// here, unlike for the cone and the cylinder.
void TGLDisk::BuildList(TRenderContextInfo&)
{
    TQuadric quadric(*this);
    GLU().PartialDisk(quadric, FInnerRadius, FOuterRadius, FSlices, FLoops, FStartAngle, FSweepAngle);
}

TVector4f TGLDisk::AxisAlignedDimensionsUnscaled()
{
    // The radius setter takes negative values, while extents must not be negative.
    const float r = std::abs(FOuterRadius);
    return {r, r, 0, 0};
}

// Meets the ray with the disk's plane in absolute space, then checks the radius and the swept
// angle of the point in local space.
bool TGLDisk::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                               TVector4f* intersectNormal)
{
    // An empty or negative sweep leaves no surface to hit, and the angle test below assumes a
    // positive one.
    if (FSweepAngle <= 0)
        return false;
    TVector4f point;
    if (!RayPlaneHit(rayStart, rayVector, AbsolutePosition(), AbsoluteDirection(), &point))
        return false;
    const TVector4f local = AbsoluteToLocal(point);
    // Squared distances are compared, which saves a square root and makes the sign of a radius
    // irrelevant.
    const float d2 = local.X * local.X + local.Y * local.Y + local.Z * local.Z;
    if (d2 < FInnerRadius * FInnerRadius || d2 > FOuterRadius * FOuterRadius)
        return false;
    // From 360 degrees up the ring is closed, and the modulo below would fold both ends onto the
    // same angle, so the test is skipped.
    if (FSweepAngle < 360) {
        float a = std::atan2(local.Y, local.X) * 180.0f / cPi;
        // atan2 gives -180 to 180, while the limits are held in 0 to 360: -90 becomes 270.
        if (a < 0)
            a += 360;
        const int a1 = int(std::trunc(FStartAngle)) % 360;
        const int a2 = int(std::trunc(FStartAngle + FSweepAngle)) % 360;
        // A sector that crosses 0 degrees has its end below its start. With a start of 350 and a
        // sweep of 20, a1 is 350 and a2 is 10, so 355 passes by the first half of the test and 5
        // by the second.
        const bool inside = a1 <= a2 ? (float(a1) < a && a < float(a2)) : (a > float(a1) || a < float(a2));
        if (!inside)
            return false;
    }
    if (intersectPoint)
        *intersectPoint = point;
    if (intersectNormal)
        *intersectNormal = AbsoluteDirection();
    return true;
}

// ---- TGLCone -------------------------------------------------------------------------------------

void TGLCone::Assign(const TPersistent* source)
{
    if (auto* c = dynamic_cast<const TGLCone*>(source))
        FParts = c->FParts;
    TGLCylinderBase::Assign(source);
}

void TGLCone::SetParts(TConeParts value)
{
    SetAndRebuild(*this, FParts, value);
}

// After the turn, the shift by half the height puts the base at -FHeight/2 and the tip at
// +FHeight/2 on the object's Y. The ray cast relies on the same placement.
void TGLCone::BuildList(TRenderContextInfo&)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TQuadric quadric(*this);
    gl.PushMatrix();
    AxisAlongY();
    gl.Translatef(0, 0, -FHeight * 0.5f);
    // A cylinder whose far radius is 0 is a cone.
    if (FParts.Contains(TConePart::coSides))
        GLU().Cylinder(quadric, FBottomRadius, 0, FHeight, FSlices, FStacks);
    if (FParts.Contains(TConePart::coBottom)) {
        // GLU faces a disk along +Z, which here points into the cone, so the orientation is
        // inverted for the base. That alters the quadric for later calls too, which is why the
        // base comes after the sides.
        ApplyInvertedOrientation(quadric);
        GLU().Disk(quadric, 0, FBottomRadius, FSlices, FLoops);
    }
    gl.PopMatrix();
}

TVector4f TGLCone::AxisAlignedDimensionsUnscaled()
{
    const float r = std::abs(FBottomRadius);
    // These are half sizes from the centre: radius, half the height, radius.
    return {r, FHeight * 0.5f, r, 0};
}

// Tests the base first and returns at once if it is hit. That is sound because the base is
// considered only for a ray starting below it, where it is the first part of the cone in reach.
bool TGLCone::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                               TVector4f* intersectNormal)
{
    const TVector4f s = AbsoluteToLocal(rayStart);
    // W is 0 so that the vector is transformed as a direction, without the object's translation.
    const TVector4f d = NormalizeVector4f(AbsoluteToLocal(TVector4f{rayVector.X, rayVector.Y, rayVector.Z, 0}));
    const float h = FHeight * 0.5f, r = FBottomRadius;
    if (FParts.Contains(TConePart::coBottom) && s.Y < -h && d.Y != 0) {
        // The base is the plane y = -h, so t follows from Y alone; the X and Z of the point then
        // decide whether it falls within the radius.
        const float t = (-h - s.Y) / d.Y;
        const TVector4f p = At(s, d, t);
        if (t > 0 && p.X * p.X + p.Z * p.Z <= r * r) {
            if (intersectPoint)
                *intersectPoint = LocalToAbsolute(p);
            if (intersectNormal) {
                const TVector4f up = AbsoluteUp();
                *intersectNormal = {-up.X, -up.Y, -up.Z, 0};
            }
            return true;
        }
    }
    if (!FParts.Contains(TConePart::coSides))
        return false;
    // The cone satisfies x*x + z*z + a*(y - h)*(y - h) = 0, with its tip at y = h. For a height of
    // 2 and a radius of 1, a is -0.25, and at y = 0 the circle has radius 0.5.
    const double a = -double(r) * r / (double(FHeight) * FHeight);
    // Height measured from the tip, which removes h from the quadratic's coefficients.
    const double y0 = double(s.Y) - h;
    const std::optional<double> t =
        SmallestRoot(double(s.X) * s.X + double(s.Z) * s.Z + a * y0 * y0,
                     2 * (double(s.X) * d.X + a * y0 * d.Y + double(s.Z) * d.Z),
                     double(d.X) * d.X + a * double(d.Y) * d.Y + double(d.Z) * d.Z);
    if (!t)
        return false;
    const TVector4f p = At(s, d, *t);
    // The equation describes an endless double cone, so points past the tip or below the base are
    // dropped.
    if (!(-h < p.Y && p.Y < h))
        return false;
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(p);
    if (intersectNormal) {
        // The gradient of the cone equation. With height 2 and radius 1, the point (0.5, 0, 0)
        // gives (0.5, 0.25, 0), which leans upwards as the slope requires.
        const TVector3f n = NormalizeVector3f({p.X, float(a * (double(p.Y) - h)), p.Z});
        *intersectNormal = LocalToAbsolute(Vector4(n));
    }
    return true;
}

// ---- TGLCylinder ---------------------------------------------------------------------------------

void TGLCylinder::Assign(const TPersistent* source)
{
    if (auto* c = dynamic_cast<const TGLCylinder*>(source)) {
        FParts = c->FParts;
        FTopRadius = c->FTopRadius;
    }
    TGLCylinderBase::Assign(source);
}

void TGLCylinder::SetTopRadius(float value)
{
    SetAndRebuild(*this, FTopRadius, value);
}
void TGLCylinder::SetParts(TCylinderParts value)
{
    SetAndRebuild(*this, FParts, value);
}
void TGLCylinder::SetAlignment(TCylinderAlignment value)
{
    SetAndRebuild(*this, FAlignment, value);
}

// Draws along the object's Y in the order sides, top, bottom. The bottom has to stay last because
// it inverts the quadric that the others share.
void TGLCylinder::BuildList(TRenderContextInfo&)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TGLUWrapper& glu = GLU();
    TQuadric quadric(*this);
    gl.PushMatrix();
    AxisAlongY();
    // The quadric grows from 0 to FHeight. Centred, that becomes -FHeight/2 to FHeight/2; with
    // caTop it becomes -FHeight to 0; otherwise it stays, with the bottom at the origin.
    if (FAlignment == TCylinderAlignment::caCenter)
        gl.Translatef(0, 0, -FHeight * 0.5f);
    else if (FAlignment == TCylinderAlignment::caTop)
        gl.Translatef(0, 0, -FHeight);
    if (FParts.Contains(TCylinderPart::cySides))
        glu.Cylinder(quadric, FBottomRadius, FTopRadius, FHeight, FSlices, FStacks);
    if (FParts.Contains(TCylinderPart::cyTop)) {
        // The inner push keeps the move to the top end away from the bottom disk, which belongs at
        // the start of the axis.
        gl.PushMatrix();
        gl.Translatef(0, 0, FHeight);
        glu.Disk(quadric, 0, FTopRadius, FSlices, FLoops);
        gl.PopMatrix();
    }
    if (FParts.Contains(TCylinderPart::cyBottom)) {
        ApplyInvertedOrientation(quadric);
        glu.Disk(quadric, 0, FBottomRadius, FSlices, FLoops);
    }
    gl.PopMatrix();
}

TVector4f TGLCylinder::AxisAlignedDimensionsUnscaled()
{
    // The wider end decides the extent, since either may be the larger.
    const float r = std::max(std::abs(FBottomRadius), std::abs(FTopRadius));
    return {r, FHeight * 0.5f, r, 0};
}

// Places the cylinder between two absolute points. Without a parent, (0, 0, 0) and (0, 4, 0) give
// an up vector along Y, a height of 4, a lift of 2 and so a centre at (0, 2, 0).
void TGLCylinder::Align(TVector4f startPoint, TVector4f endPoint)
{
    SetAbsolutePosition(startPoint);
    // W is 0, so the change to the parent's space below turns and scales the vector but adds no
    // offset.
    TVector4f v{endPoint.X - startPoint.X, endPoint.Y - startPoint.Y, endPoint.Z - startPoint.Z, 0};
    if (Parent())
        v = Parent()->AbsoluteToLocal(v);
    Up().SetVector(v.X, v.Y, v.Z);
    // The length is measured after the change to the parent's space, because FHeight is in those
    // units. Both the up vector and the height must be set before Lift, which uses half of the new
    // height.
    SetHeight(LengthVector3f(Affine(v)));
    Lift(FHeight * 0.5f);
    // The position is now the midpoint, so the shape must be centred on it.
    SetAlignment(TCylinderAlignment::caCenter);
}

void TGLCylinder::Align(TGLBaseSceneObject& startObj, TGLBaseSceneObject& endObj)
{
    Align(startObj.AbsolutePosition(), endObj.AbsolutePosition());
}

void TGLCylinder::Align(TVector3f startPoint, TVector3f endPoint)
{
    Align(Point4(startPoint), Point4(endPoint));
}

bool TGLCylinder::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                   TVector4f* intersectNormal)
{
    // A straight tube of the top radius between the caps: the taper is not followed.
    const TVector4f s = AbsoluteToLocal(rayStart);
    const TVector4f d = AbsoluteToLocal(TVector4f{rayVector.X, rayVector.Y, rayVector.Z, 0});
    const float r = FTopRadius;
    // The span on Y has to agree with the shifts made in BuildList for each alignment.
    float top = FHeight * 0.5f, bottom = -FHeight * 0.5f;
    if (FAlignment == TCylinderAlignment::caTop) {
        top = 0;
        bottom = -FHeight;
    } else if (FAlignment == TCylinderAlignment::caBottom) {
        top = FHeight;
        bottom = 0;
    }
    bool hit = false;
    TVector4f point{}, normal{};
    // These limits stay infinite for a ray level with the caps, so that its start height alone
    // decides whether it can meet the side.
    double tMin = -std::numeric_limits<double>::infinity(), tMax = std::numeric_limits<double>::infinity();
    if (d.Y != 0) {
        // Where the ray crosses the top plane. With the top at 1, the bottom at -1, a start at y =
        // 3 and a direction Y of -1, tTop is 2 and tBottom is 4.
        const double tTop = (double(top) - s.Y) / d.Y;
        const bool hasTop = FParts.Contains(TCylinderPart::cyTop);
        if (tTop > 0 && hasTop) {
            const TVector4f p = At(s, d, tTop);
            if (p.X * p.X + p.Z * p.Z <= r * r) {
                hit = true;
                point = p;
                normal = {0, 1, 0, 0};
            }
        }
        const double tBottom = (double(bottom) - s.Y) / d.Y;
        if (tBottom > 0 && FParts.Contains(TCylinderPart::cyBottom) && (tBottom < tTop || !hasTop)) {
            const TVector4f p = At(s, d, tBottom);
            if (p.X * p.X + p.Z * p.Z <= r * r) {
                hit = true;
                point = p;
                normal = {0, -1, 0, 0};
            }
        }
        // Between these two parameters the ray is between the cap planes. Sorting them makes the
        // side test independent of the ray going up or down.
        tMin = std::min(tTop, tBottom);
        tMax = std::max(tTop, tBottom);
    } else if (s.Y > top || s.Y < bottom) {
        // A level ray above or below the tube can never enter it.
        return false;
    }
    if (FParts.Contains(TCylinderPart::cySides)) {
        // Puts the ray into x*x + z*z = r*r. Y has no part in it, so the root belongs to an
        // endless tube and still has to be checked against tMin and tMax.
        const std::optional<double> t =
            SmallestRoot(double(s.X) * s.X + double(s.Z) * s.Z - double(r) * r, 2 * (double(s.X) * d.X + double(s.Z) * d.Z),
                         double(d.X) * d.X + double(d.Z) * d.Z);
        if (t && tMin <= *t && *t < tMax) {
            hit = true;
            point = At(s, d, *t);
            // On the side the normal points straight away from the axis, hence no Y part.
            normal = {point.X, 0, point.Z, 0};
        }
    }
    if (!hit)
        return false;
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(point);
    if (intersectNormal)
        *intersectNormal = LocalToAbsolute(normal);
    return true;
}

// ---- TGLAnnulus ----------------------------------------------------------------------------------

void TGLAnnulus::Assign(const TPersistent* source)
{
    if (auto* a = dynamic_cast<const TGLAnnulus*>(source)) {
        FParts = a->FParts;
        FTopRadius = a->FTopRadius;
        FTopInnerRadius = a->FTopInnerRadius;
        FBottomInnerRadius = a->FBottomInnerRadius;
        FBottomRadius = a->FBottomRadius;
    }
    TGLCylinderBase::Assign(source);
}

void TGLAnnulus::SetBottomInnerRadius(float value)
{
    SetAndRebuild(*this, FBottomInnerRadius, value);
}
void TGLAnnulus::SetTopInnerRadius(float value)
{
    SetAndRebuild(*this, FTopInnerRadius, value);
}
void TGLAnnulus::SetTopRadius(float value)
{
    SetAndRebuild(*this, FTopRadius, value);
}
void TGLAnnulus::SetParts(TAnnulusParts value)
{
    SetAndRebuild(*this, FParts, value);
}

// Draws the faces that look outwards or up first, then inverts the quadric once for the two that
// look the other way.
void TGLAnnulus::BuildList(TRenderContextInfo&)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TGLUWrapper& glu = GLU();
    TQuadric quadric(*this);
    gl.PushMatrix();
    AxisAlongY();
    gl.Translatef(0, 0, -FHeight * 0.5f);
    if (FParts.Contains(TAnnulusPart::anOuterSides))
        glu.Cylinder(quadric, FBottomRadius, FTopRadius, FHeight, FSlices, FStacks);
    if (FParts.Contains(TAnnulusPart::anTop)) {
        gl.PushMatrix();
        gl.Translatef(0, 0, FHeight);
        // A disk with an inner radius is a ring, which leaves the bore open.
        glu.Disk(quadric, FTopInnerRadius, FTopRadius, FSlices, FLoops);
        gl.PopMatrix();
    }
    // The bottom must face down and the bore must face the axis, both opposite to GLU's usual
    // side. The inversion is applied once for the pair and stays out of the outer side and the
    // top, already drawn.
    if (FParts.Contains(TAnnulusPart::anBottom) || FParts.Contains(TAnnulusPart::anInnerSides)) {
        ApplyInvertedOrientation(quadric);
        if (FParts.Contains(TAnnulusPart::anBottom))
            glu.Disk(quadric, FBottomInnerRadius, FBottomRadius, FSlices, FLoops);
        if (FParts.Contains(TAnnulusPart::anInnerSides))
            glu.Cylinder(quadric, FBottomInnerRadius, FTopInnerRadius, FHeight, FSlices, FStacks);
    }
    gl.PopMatrix();
}

TVector4f TGLAnnulus::AxisAlignedDimensionsUnscaled()
{
    const float r = std::max(std::abs(FBottomRadius), std::abs(FTopRadius));
    // The inner radii do not count towards the extent.
    return {r, FHeight * 0.5f, r, 0};
}

// Tests the ring-shaped caps, then looks for the sides within the part of the ray that lies
// between the cap planes.
bool TGLAnnulus::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                  TVector4f* intersectNormal)
{
    const TVector4f s = AbsoluteToLocal(rayStart);
    const TVector4f d = AbsoluteToLocal(TVector4f{rayVector.X, rayVector.Y, rayVector.Z, 0});
    const float h = FHeight * 0.5f, outer = FTopRadius, inner = FTopInnerRadius;
    bool hit = false;
    double tHit = 0;
    TVector4f point{}, normal{};
    double tMin = -std::numeric_limits<double>::infinity(), tMax = std::numeric_limits<double>::infinity();
    // Tries one cap plane at height y, with ny as the Y of its normal. A level ray is turned away
    // before the division by d.Y.
    auto tryCap = [&](float y, bool present, float ny) {
        if (!present || d.Y == 0)
            return;
        const double t = (double(y) - s.Y) / d.Y;
        if (t <= 0)
            return;
        const TVector4f p = At(s, d, t);
        const float r2 = p.X * p.X + p.Z * p.Z;
        // Inside the bore or beyond the rim there is no cap material, so the ray passes on.
        if (r2 < inner * inner || r2 > outer * outer)
            return;
        // Keeps the nearer of the two caps, whichever was tried first.
        if (!hit || t < tHit) {
            hit = true;
            tHit = t;
            point = p;
            normal = {0, ny, 0, 0};
        }
    };
    // The cap facing the ray is tried first: the bottom for a ray going up, the top for one going
    // down.
    if (d.Y >= 0) {
        tryCap(-h, FParts.Contains(TAnnulusPart::anBottom), -1);
        tryCap(h, FParts.Contains(TAnnulusPart::anTop), 1);
    } else {
        tryCap(h, FParts.Contains(TAnnulusPart::anTop), 1);
        tryCap(-h, FParts.Contains(TAnnulusPart::anBottom), -1);
    }
    if (d.Y != 0) {
        const double t1 = (double(h) - s.Y) / d.Y, t2 = (-double(h) - s.Y) / d.Y;
        tMin = std::min(t1, t2);
        tMax = std::max(t1, t2);
    } else if (s.Y > h || s.Y < -h) {
        // A level ray outside the height misses altogether. One within it keeps the infinite
        // limits, and its side roots are judged by sign alone.
        return false;
    }
    if (!hit) {
        TDoubleArray candidates;
        // Collects both crossings of one endless tube, since the ray may enter the ring through
        // its outer wall or its bore.
        auto side = [&](float r, bool present) {
            if (!present)
                return;
            TDoubleArray roots = QuadraticRoots({double(s.X) * s.X + double(s.Z) * s.Z - double(r) * r,
                                                 2 * (double(s.X) * d.X + double(s.Z) * d.Z),
                                                 double(d.X) * d.X + double(d.Z) * d.Z});
            // A crossing outside the cap planes is stored as -1, which MinNonNegativeRoot passes
            // over just as it does a crossing behind the start.
            for (double t : roots)
                candidates.push_back(tMin < t && t < tMax ? t : -1);
        };
        side(outer, FParts.Contains(TAnnulusPart::anOuterSides));
        side(inner, FParts.Contains(TAnnulusPart::anInnerSides));
        const std::optional<double> t = MinNonNegativeRoot(candidates);
        if (!t)
            return false;
        hit = true;
        point = At(s, d, *t);
        normal = {point.X, 0, point.Z, 0};
    }
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(point);
    if (intersectNormal)
        *intersectNormal = LocalToAbsolute(normal);
    return true;
}

// ---- TGLTorus ------------------------------------------------------------------------------------

TGLTorus::TGLTorus(TComponent* owner) : TGLSceneObject(owner) {}

// FMesh depends on the properties whose setters end here, so it is emptied before the change is
// announced. BuildList takes an empty mesh as the sign to build it again.
void TGLTorus::MeshChanged()
{
    FMesh.clear();
    StructureChanged();
}

void TGLTorus::SetMajorRadius(float value)
{
    if (value != FMajorRadius) {
        FMajorRadius = value;
        MeshChanged();
    }
}
void TGLTorus::SetMinorRadius(float value)
{
    if (value != FMinorRadius) {
        FMinorRadius = value;
        MeshChanged();
    }
}
void TGLTorus::SetRings(std::int32_t value)
{
    // Clamped before the comparison, so asking for 1 when 2 is already set changes nothing and
    // keeps the mesh. The clamp also keeps the division by FRings in BuildMesh valid.
    value = std::max(value, 2);
    if (value != FRings) {
        FRings = value;
        MeshChanged();
    }
}
void TGLTorus::SetSides(std::int32_t value)
{
    // Three sides are the fewest that enclose a tube.
    value = std::max(value, 3);
    if (value != FSides) {
        FSides = value;
        MeshChanged();
    }
}
void TGLTorus::SetStartAngle(float value)
{
    if (value != FStartAngle) {
        FStartAngle = value;
        MeshChanged();
    }
}
void TGLTorus::SetStopAngle(float value)
{
    if (value != FStopAngle) {
        FStopAngle = value;
        MeshChanged();
    }
}
void TGLTorus::SetParts(TTorusParts value)
{
    if (value != FParts) {
        FParts = value;
        MeshChanged();
    }
}

TVector4f TGLTorus::AxisAlignedDimensionsUnscaled()
{
    const float r = std::abs(FMajorRadius) + std::abs(FMinorRadius);
    // The ring lies in the XY plane, so X and Y reach the major plus the minor radius, while Z
    // reaches only the minor one.
    return {r, r, std::abs(FMinorRadius), 0};
}

// Fills FMesh with FRings + 1 rows for the sides, if present, followed by one row for each end
// disk. BuildList depends on this order to tell strips from fans.
void TGLTorus::BuildMesh()
{
    FMesh.clear();
    // Degrees become radians here: 0 to 360 with 4 rings gives a step of pi/2.
    const float ringStep = (FStopAngle - FStartAngle) / 360.0f * 2 * cPi / float(FRings);
    const float sideStep = 2 * cPi / float(FSides);
    const float start = FStartAngle * cPi / 180.0f;
    // Makes one vertex: t runs round the ring, p round the tube, and s and u are the texture
    // coordinates.
    auto record = [&](float t, float p, float s, float u) {
        TVertexRec v{};
        const float ring = FMajorRadius + FMinorRadius * std::cos(p);
        // The minus on Y makes growing angles run clockwise seen from +Z. With radii 1 and 0.25, t
        // = 0 and p = 0 give (1.25, 0, 0), and p = pi gives (0.75, 0, 0).
        v.Position = {ring * std::cos(t), -ring * std::sin(t), FMinorRadius * std::sin(p)};
        v.Normal = {std::cos(t) * std::cos(p), -std::sin(t) * std::cos(p), std::sin(p)};
        v.Tangent = {std::sin(t), std::cos(t), 0};
        v.Binormal = CrossVector3f(v.Normal, v.Tangent);
        v.TexCoord = {s, u};
        return v;
    };
    auto diskRow = [&](float t, float sign) {
        // The centre, then the closed rim; the normal is the ring direction at that end.
        std::vector<TVertexRec> row;
        // Takes the other fields from a normal vertex, then moves it to the middle of the tube,
        // with the middle of the texture.
        TVertexRec centre = record(t, 0, 0.5f, 0.5f);
        centre.Position = {FMajorRadius * std::cos(t), -FMajorRadius * std::sin(t), 0};
        const TVector3f n{sign * std::sin(t), sign * std::cos(t), 0};
        centre.Normal = n;
        row.push_back(centre);
        // The rim repeats its first point at j = FSides to close the fan. A disk row therefore has
        // FSides + 2 records, the centre included.
        for (std::int32_t j = 0; j <= FSides; ++j) {
            TVertexRec v = record(t, float(j) * sideStep, 0.5f + 0.5f * std::cos(float(j) * sideStep),
                                  0.5f + 0.5f * std::sin(float(j) * sideStep));
            // A flat disk needs one normal throughout, so the rounded one from record is replaced.
            v.Normal = n;
            row.push_back(v);
        }
        return row;
    };
    // Both loops run one past the count. The repeated edge has the same position on a full turn
    // but the texture coordinate 1 instead of 0, so the texture does not run backwards over the
    // last quad.
    if (FParts.Contains(TTorusPart::toSides))
        for (std::int32_t i = 0; i <= FRings; ++i) {
            std::vector<TVertexRec> row;
            for (std::int32_t j = 0; j <= FSides; ++j)
                row.push_back(record(start + float(i) * ringStep, float(j) * sideStep, float(i) / float(FRings),
                                     float(j) / float(FSides)));
            FMesh.push_back(std::move(row));
        }
    if (FParts.Contains(TTorusPart::toStartDisk))
        FMesh.push_back(diskRow(start, -1));
    if (FParts.Contains(TTorusPart::toStopDisk))
        FMesh.push_back(diskRow(start + float(FRings) * ringStep, 1));
}

void TGLTorus::BuildList(TRenderContextInfo&)
{
    // The mesh is built on first use and reused until a setter empties it. With no parts chosen it
    // stays empty, and nothing is drawn.
    if (FMesh.empty())
        BuildMesh();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    auto send = [&](const TVertexRec& v) {
        gl.TexCoord2f(v.TexCoord.S, v.TexCoord.T);
        gl.Normal3fv(&v.Normal.X);
        gl.Vertex3fv(&v.Position.X);
    };
    std::size_t row = 0;
    if (FParts.Contains(TTorusPart::toSides)) {
        gl.Begin(GL_TRIANGLES);
        // Joins row i to row i + 1, two triangles to a quad; the j + 1 index is valid because each
        // row has FSides + 1 records.
        for (std::int32_t i = 0; i < FRings; ++i)
            for (std::int32_t j = 0; j < FSides; ++j) {
                const auto& a = FMesh[std::size_t(i)];
                const auto& b = FMesh[std::size_t(i + 1)];
                for (const TVertexRec* v : {&a[std::size_t(j)], &b[std::size_t(j)], &b[std::size_t(j + 1)],
                                            &a[std::size_t(j)], &b[std::size_t(j + 1)], &a[std::size_t(j + 1)]})
                    send(*v);
            }
        gl.End();
        // Skips the rows used for the sides. Those left are the end disks, each drawn as a fan
        // from its first record.
        row = std::size_t(FRings) + 1;
    }
    for (; row < FMesh.size(); ++row) {
        gl.Begin(GL_TRIANGLE_FAN);
        for (const TVertexRec& v : FMesh[row])
            send(v);
        gl.End();
    }
}

// Walks along the ray in steps as long as the distance to the surface, which can never jump over
// it. The steps are lengths, so the direction has to be normalised in local space.
bool TGLTorus::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                TVector4f* intersectNormal)
{
    const TVector4f o = AbsoluteToLocal(rayStart);
    const TVector4f d = NormalizeVector4f(AbsoluteToLocal(TVector4f{rayVector.X, rayVector.Y, rayVector.Z, 0}));
    const double R = FMajorRadius, r = std::abs(FMinorRadius);
    // The first surface point ahead, found by stepping the exact distance to the tube: the closed-form
    // quartic loses the roots of rays through the tube (its resolvent is solved in single precision).
    auto distance = [&](double t) {
        const double x = o.X + t * d.X, y = o.Y + t * d.Y, z = o.Z + t * d.Z;
        // How far the point is, within the XY plane, from the circle at the centre of the tube.
        // Together with z it gives the distance to that circle, and less r the distance to the
        // surface, negative inside the tube.
        const double ring = std::sqrt(x * x + y * y) - R;
        return std::sqrt(ring * ring + z * z) - r;
    };
    // No point of the torus is farther from the ray's start than this, so a walk beyond it has
    // missed.
    const double tMax = std::sqrt(double(o.X) * o.X + double(o.Y) * o.Y + double(o.Z) * o.Z) + std::abs(R) + r;
    constexpr double cTolerance = 1e-7;
    double t = 0;
    double f = distance(t);
    if (std::abs(f) <= cTolerance) { // on the surface: the root at 0 is not ahead, look past it
        t = 1e-5;
        f = distance(t);
    }
    // Fixed once, before the walk. From inside, the distance is negative and its sign is turned,
    // so the steps still lead forwards to the wall.
    const bool inside = f < 0;
    bool found = false;
    // The count ends walks that creep along close to the surface without reaching it.
    for (int i = 0; i < 500 && t <= tMax; ++i) {
        const double step = inside ? -f : f;
        if (step <= cTolerance) {
            found = true;
            break;
        }
        // With radii 1 and 0.25 and a ray from (3, 0, 0) along -X, the first step is 3 - 1 - 0.25
        // = 1.75. That lands on (1.25, 0, 0), where the distance is 0 and the walk ends.
        t += step;
        f = distance(t);
    }
    if (!found)
        return false;
    const TVector4f p = At(o, d, t);
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(p);
    if (intersectNormal) {
        // The small addition prevents a division by zero for a point on the axis.
        const float len = std::sqrt(p.X * p.X + p.Y * p.Y) + 1e-6f;
        // Scales the point's X and Y onto the centre circle; the normal is the point minus that.
        // For (1.25, 0, 0) and a major radius of 1 the factor is 0.8, which leaves (0.25, 0, 0).
        const float f2 = float(R) / len;
        *intersectNormal = LocalToAbsolute(TVector4f{p.X - p.X * f2, p.Y - p.Y * f2, p.Z, 0});
    }
    return true;
}

} // namespace tl::scene

// ---- Frustum, polygon, capsule -------------------------------------------------------------------

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

// ---- TGLFrustrum ---------------------------------------------------------------------------------

void TGLFrustrum::Assign(const TPersistent* source)
{
    // The fields are copied directly. Through the setters, a new height could raise the apex and a
    // new apex could cut the height on the way.
    if (auto* f = dynamic_cast<const TGLFrustrum*>(source)) {
        FApexHeight = f->FApexHeight;
        FBaseDepth = f->FBaseDepth;
        FBaseWidth = f->FBaseWidth;
        FHeight = f->FHeight;
        FParts = f->FParts;
        FNormalDirection = f->FNormalDirection;
    }
    TGLSceneObject::Assign(source);
}

// Ignores negative values. Together with SetHeight it keeps FHeight at or below FApexHeight, which
// TopWidth and TopDepth need in order not to go negative.
void TGLFrustrum::SetApexHeight(float value)
{
    if (value < 0 || value == FApexHeight)
        return;
    FApexHeight = value;
    // Lowering the apex takes the height down with it: with a height of 0.5, an apex of 0.3 leaves
    // both at 0.3.
    if (FHeight > value)
        FHeight = value;
    StructureChanged();
}

void TGLFrustrum::SetBaseDepth(float value)
{
    if (value >= 0 && value != FBaseDepth) {
        FBaseDepth = value;
        StructureChanged();
    }
}

void TGLFrustrum::SetBaseWidth(float value)
{
    if (value >= 0 && value != FBaseWidth) {
        FBaseWidth = value;
        StructureChanged();
    }
}

void TGLFrustrum::SetHeight(float value)
{
    if (value < 0 || value == FHeight)
        return;
    FHeight = value;
    // The reverse case: a height above the apex lifts the apex to meet it, rather than being cut.
    if (FApexHeight < value)
        FApexHeight = value;
    StructureChanged();
}

void TGLFrustrum::SetParts(TFrustrumParts value)
{
    if (value != FParts) {
        FParts = value;
        StructureChanged();
    }
}

void TGLFrustrum::SetNormalDirection(TNormalDirection value)
{
    if (value != FNormalDirection) {
        FNormalDirection = value;
        StructureChanged();
    }
}

float TGLFrustrum::TopWidth() const
{
    // By similar triangles the width shrinks evenly from the base to the apex. A base of 1, an
    // apex at 1 and a height of 0.5 give 0.5. An apex height of 0 would divide by zero, so it
    // yields 0.
    return FApexHeight == 0 ? 0 : (FApexHeight - FHeight) * FBaseWidth / FApexHeight;
}

float TGLFrustrum::TopDepth() const
{
    return FApexHeight == 0 ? 0 : (FApexHeight - FHeight) * FBaseDepth / FApexHeight;
}

TVector4f TGLFrustrum::AxisAlignedDimensionsUnscaled()
{
    // The top is never wider than the base, so the base alone sets the extent.
    return {FBaseWidth * 0.5f, FHeight * 0.5f, FBaseDepth * 0.5f, 0};
}

// Draws the chosen faces as quads around the centre, with the base at -h. If the height reaches
// the apex, the top corners meet in a point and the side quads shrink to triangles.
void TGLFrustrum::BuildList(TRenderContextInfo&)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const float n = FNormalDirection == TNormalDirection::ndOutside ? 1.0f : -1.0f;
    const float h = FHeight * 0.5f, bw = FBaseWidth * 0.5f, bd = FBaseDepth * 0.5f;
    const float tw = TopWidth() * 0.5f, td = TopDepth() * 0.5f;
    // Slopes of the faces, taken from the full pyramid up to its apex; cutting off the top does
    // not alter them. With an apex height of 1 and a base depth of 1, a is about 63.4 degrees and
    // the front normal about (0, 0.45, 0.89).
    const float a = std::atan2(FApexHeight, bd), b = std::atan2(FApexHeight, bw);
    static constexpr float cTex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Sends one face if its part is chosen. Corners are listed counter-clockwise as seen from
    // outside, so new faces must keep to that order.
    auto face = [&](TFrustrumPart part, TVector3f normal, std::array<TVector3f, 4> corners) {
        if (!FParts.Contains(part))
            return;
        gl.Normal3f(normal.X, normal.Y, normal.Z);
        for (int k = 0; k < 4; ++k) {
            // Inside out, the corners run the other way round.
            const TVector3f& c = corners[std::size_t(n > 0 ? k : 3 - k)];
            gl.TexCoord2f(cTex[k][0], cTex[k][1]);
            gl.Vertex3f(c.X, c.Y, c.Z);
        }
    };
    gl.Begin(GL_QUADS);
    face(TFrustrumPart::fpFront, {0, n * std::cos(a), n * std::sin(a)},
         {{{-bw, -h, bd}, {bw, -h, bd}, {tw, h, td}, {-tw, h, td}}});
    face(TFrustrumPart::fpBack, {0, n * std::cos(a), -n * std::sin(a)},
         {{{bw, -h, -bd}, {-bw, -h, -bd}, {-tw, h, -td}, {tw, h, -td}}});
    face(TFrustrumPart::fpLeft, {-n * std::sin(b), n * std::cos(b), 0},
         {{{-bw, -h, -bd}, {-bw, -h, bd}, {-tw, h, td}, {-tw, h, -td}}});
    face(TFrustrumPart::fpRight, {n * std::sin(b), n * std::cos(b), 0},
         {{{bw, -h, bd}, {bw, -h, -bd}, {tw, h, -td}, {tw, h, td}}});
    // At full height the top has no area and is left out.
    if (FHeight < FApexHeight)
        face(TFrustrumPart::fpTop, {0, n, 0}, {{{-tw, h, td}, {tw, h, td}, {tw, h, -td}, {-tw, h, -td}}});
    face(TFrustrumPart::fpBottom, {0, -n, 0}, {{{-bw, -h, -bd}, {bw, -h, -bd}, {bw, -h, bd}, {-bw, -h, bd}}});
    gl.End();
}

bool TGLFrustrum::FrustrumSizeStored() const
{
    // The four sizes travel as one block, so a single differing value is enough.
    return FApexHeight != 1 || FBaseDepth != 1 || FBaseWidth != 1 || FHeight != 0.5f;
}

std::string TGLFrustrum::WriteFrustrumSize() const
{
    // The order apex height, depth, width, height is a format: ReadFrustrumSize takes the values
    // back by position.
    return PackSingles({FApexHeight, FBaseDepth, FBaseWidth, FHeight});
}

// Checks the whole block before touching a field, so a rejected one leaves the object as it was.
void TGLFrustrum::ReadFrustrumSize(const std::string& bytes)
{
    const std::vector<float> v = UnpackSingles(bytes, 4, "FrustrumSize");
    // A NaN compares false with everything and would slip past the test for negatives, hence the
    // separate test for finite values.
    for (float f : v)
        if (!std::isfinite(f) || f < 0)
            throw EReadError("FrustrumSize: the sizes must be finite and not negative");
    // The same bound the setters keep. An apex of 0.5 with a height of 0.6 would give a top width
    // of -0.2 on a base of 1.
    if (v[3] > v[0])
        throw EReadError("FrustrumSize: the height exceeds the apex height");
    FApexHeight = v[0];
    FBaseDepth = v[1];
    FBaseWidth = v[2];
    FHeight = v[3];
    StructureChanged();
}

// ---- TGLPolygon ----------------------------------------------------------------------------------

void TGLPolygon::Assign(const TPersistent* source)
{
    if (auto* p = dynamic_cast<const TGLPolygon*>(source))
        FParts = p->FParts;
    TGLPolygonBase::Assign(source);
}

void TGLPolygon::SetParts(TPolygonParts value)
{
    if (value != FParts) {
        FParts = value;
        StructureChanged();
    }
}

void TGLPolygon::BuildList(TRenderContextInfo&)
{
    TGLNodes& nodes = Nodes();
    if (nodes.Count() < 2)
        return;
    const TVector3f n = nodes.Normal();
    // A zero normal says nothing about the facing, so a null pointer is passed in its place.
    const bool hasNormal = n.X != 0 || n.Y != 0 || n.Z != 0;
    // Straight edges need no points in between, so Division() matters only for the curved modes.
    const std::int32_t divisions = SplineMode() == TLineSplineMode::lsmLines ? 1 : Division();
    if (FParts.Contains(TPolygonPart::ppTop))
        nodes.RenderTesselatedPolygon(true, hasNormal ? &n : nullptr, divisions, false);
    if (FParts.Contains(TPolygonPart::ppBottom)) {
        // The underside is the same outline with the opposite normal, and it differs from the top
        // in the last argument as well.
        const TVector3f down{-n.X, -n.Y, -n.Z};
        nodes.RenderTesselatedPolygon(true, hasNormal ? &down : nullptr, divisions, true);
    }
}

// ---- TGLCapsule ----------------------------------------------------------------------------------

void TGLCapsule::Assign(const TPersistent* source)
{
    if (auto* c = dynamic_cast<const TGLCapsule*>(source)) {
        FParts = c->FParts;
        FRadius = c->FRadius;
    }
    TGLSceneObject::Assign(source);
}

void TGLCapsule::SetHeight(float value)
{
    SetAndRebuild(*this, FHeight, value);
}
void TGLCapsule::SetSlices(std::int32_t value)
{
    // At least 1, because BuildList multiplies slices by stacks and divides by the product.
    SetAndRebuild(*this, FSlices, std::max(value, 1));
}
void TGLCapsule::SetStacks(std::int32_t value)
{
    SetAndRebuild(*this, FStacks, std::max(value, 1));
}
void TGLCapsule::SetRadius(float value)
{
    SetAndRebuild(*this, FRadius, value);
}
void TGLCapsule::SetParts(TCylinderParts value)
{
    SetAndRebuild(*this, FParts, value);
}
void TGLCapsule::SetAlignment(TCylinderAlignment value)
{
    SetAndRebuild(*this, FAlignment, value);
}

// The two ends of the straight part on local Y, lower first. BuildList and the ray cast both take
// their ends from here, so a change of alignment reaches the drawing and the hits alike.
std::pair<float, float> TGLCapsule::AxisRange() const
{
    switch (FAlignment) {
    case TCylinderAlignment::caTop:
        return {-FHeight, 0.0f};
    case TCylinderAlignment::caBottom:
        return {0.0f, FHeight};
    default:
        return {-FHeight * 0.5f, FHeight * 0.5f};
    }
}

TVector4f TGLCapsule::AxisAlignedDimensionsUnscaled()
{
    const float r = std::abs(FRadius);
    return {r, FHeight * 0.5f, r, 0};
}

void TGLCapsule::Align(TVector4f startPoint, TVector4f endPoint)
{
    SetAbsolutePosition(startPoint);
    TVector4f v{endPoint.X - startPoint.X, endPoint.Y - startPoint.Y, endPoint.Z - startPoint.Z, 0};
    if (Parent())
        v = Parent()->AbsoluteToLocal(v);
    // The up vector and the height come first, then Lift moves the capsule from the start point by
    // half that height. The centred alignment at the end makes the span run from start to end.
    Up().SetVector(v.X, v.Y, v.Z);
    SetHeight(LengthVector3f(Affine(v)));
    Lift(FHeight * 0.5f);
    SetAlignment(TCylinderAlignment::caCenter);
}

void TGLCapsule::BuildList(TRenderContextInfo&)
{
    // Along local Y, the axis its extents and its ray cast use.
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const auto [y0, y1] = AxisRange();
    // Segments round the axis: 4 slices and 4 stacks make 16, a step of 22.5 degrees.
    const std::int32_t n = FSlices * FStacks;
    const float step = 2 * cPi / float(n);
    if (FParts.Contains(TCylinderPart::cySides)) {
        gl.Begin(GL_TRIANGLE_STRIP);
        // The strip needs the first pair of points again at i = n to close the side, there with
        // the texture coordinate 1.
        for (std::int32_t i = 0; i <= n; ++i) {
            const float a = float(i) * step, ux = std::sin(a), uz = std::cos(a);
            gl.Normal3f(ux, 0, uz);
            gl.TexCoord2f(float(i) / float(n), 1);
            gl.Vertex3f(ux * FRadius, y1, uz * FRadius);
            gl.Normal3f(ux, 0, uz);
            gl.TexCoord2f(float(i) / float(n), 0);
            gl.Vertex3f(ux * FRadius, y0, uz * FRadius);
        }
        gl.End();
    }
    // Each dome: bands of latitude from its rim to its pole.
    auto dome = [&](float y, float up) {
        // A quarter turn shared among the stacks: with 2 of them the bands are 0 to 45 and 45 to
        // 90 degrees.
        const float dLat = cPi * 0.5f / float(FStacks);
        for (std::int32_t k = 0; k < FStacks; ++k) {
            const float l0 = float(k) * dLat, l1 = l0 + dLat;
            gl.Begin(GL_TRIANGLE_STRIP);
            for (std::int32_t i = 0; i <= n; ++i) {
                // The lower dome is a mirror image, which would reverse its winding. Running the
                // angle the other way round restores it, so both domes show their outer side.
                const float a = float(i) * step * up;
                for (float lat : {l1, l0}) {
                    const TVector3f d{std::cos(lat) * std::sin(a), up * std::sin(lat), std::cos(lat) * std::cos(a)};
                    gl.Normal3f(d.X, d.Y, d.Z);
                    gl.TexCoord2f(float(i) / float(n), lat / (cPi * 0.5f));
                    gl.Vertex3f(d.X * FRadius, y + d.Y * FRadius, d.Z * FRadius);
                }
            }
            gl.End();
        }
    };
    if (FParts.Contains(TCylinderPart::cyTop))
        dome(y1, 1);
    if (FParts.Contains(TCylinderPart::cyBottom))
        dome(y0, -1);
}

// Gathers candidates from the side and the domes and keeps the nearest, so the order of the tests
// does not matter.
bool TGLCapsule::RayCastIntersect(TVector4f rayStart, TVector4f rayVector, TVector4f* intersectPoint,
                                  TVector4f* intersectNormal)
{
    // The surfaces drawn: the side between the ends and a half sphere on each present end.
    const TVector4f s = AbsoluteToLocal(rayStart);
    // Unit length is needed by the dome equation, whose leading coefficient is written as 1.0.
    const TVector4f d = NormalizeVector4f(AbsoluteToLocal(TVector4f{rayVector.X, rayVector.Y, rayVector.Z, 0}));
    const auto [y0, y1] = AxisRange();
    const double r = FRadius;
    std::optional<double> best;
    TVector4f normal{};
    // Accepts a crossing at or ahead of the start if it is the first or nearer than the best so
    // far, and keeps its normal with it.
    auto consider = [&](double t, TVector4f n) {
        if (t >= 0 && (!best || t < *best)) {
            best = t;
            normal = n;
        }
    };
    if (FParts.Contains(TCylinderPart::cySides))
        for (double t : QuadraticRoots({double(s.X) * s.X + double(s.Z) * s.Z - r * r,
                                        2 * (double(s.X) * d.X + double(s.Z) * d.Z), double(d.X) * d.X + double(d.Z) * d.Z})) {
            const TVector4f p = At(s, d, t);
            // The quadratic is for an endless tube; only crossings between the two ends lie on the
            // side.
            if (y0 <= p.Y && p.Y <= y1)
                consider(t, {p.X, 0, p.Z, 0});
        }
    auto cap = [&](float cy, float up) {
        // Height measured from the dome's centre, which turns the test into one for a sphere about
        // the origin.
        const double oy = double(s.Y) - cy;
        for (double t : QuadraticRoots({double(s.X) * s.X + oy * oy + double(s.Z) * s.Z - r * r,
                                        2 * (double(s.X) * d.X + oy * d.Y + double(s.Z) * d.Z), 1.0})) {
            const TVector4f p = At(s, d, t);
            // Keeps the half of the sphere beyond the end. For a lower end at -1, a point at y =
            // -1.5 gives 0.5 and stays, while one at -0.5 gives -0.5 and would lie inside the
            // tube.
            if ((p.Y - cy) * up >= 0)
                consider(t, {p.X, p.Y - cy, p.Z, 0});
        }
    };
    if (FParts.Contains(TCylinderPart::cyTop))
        cap(y1, 1);
    if (FParts.Contains(TCylinderPart::cyBottom))
        cap(y0, -1);
    if (!best)
        return false;
    if (intersectPoint)
        *intersectPoint = LocalToAbsolute(At(s, d, *best));
    if (intersectNormal)
        *intersectNormal = LocalToAbsolute(normal);
    return true;
}

} // namespace tl::scene

// ---- Arrow arc -----------------------------------------------------------------------------------

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

TGLArrowArc::TGLArrowArc(TComponent* owner) : TGLArrowBase(owner)
{
    // Here the stacks divide the arc along its length, so the bend needs several of them to look
    // round.
    FStacks = 16;
}

void TGLArrowArc::Assign(const TPersistent* source)
{
    if (auto* a = dynamic_cast<const TGLArrowArc*>(source)) {
        FArcRadius = a->FArcRadius;
        FStartAngle = a->FStartAngle;
        FStopAngle = a->FStopAngle;
        FParts = a->FParts;
        AssignArrowHeads(*a);
        // The cached vertices belong to the old values, so they are dropped along with the copy.
        FMesh.clear();
    }
    TGLCylinderBase::Assign(source);
}

void TGLArrowArc::ArrowChanged()
{
    FMesh.clear();
    StructureChanged();
}

void TGLArrowArc::SetArcRadius(float value)
{
    SetArrowProperty(FArcRadius, value);
}
void TGLArrowArc::SetStartAngle(float value)
{
    SetArrowProperty(FStartAngle, value);
}
void TGLArrowArc::SetStopAngle(float value)
{
    SetArrowProperty(FStopAngle, value);
}
void TGLArrowArc::SetParts(TArrowArcParts value)
{
    SetArrowProperty(FParts, value);
}

// Lays out FMesh as FStacks + 1 rings for the shaft, if present, then the fans of the two ends.
// BuildList reads the rows back in that order.
void TGLArrowArc::BuildMesh()
{
    FMesh.clear();
    const float toRad = cPi / 180.0f;
    const float R = FArcRadius;
    // How much of the arc a head takes inside the angle range, and how long it is, in degrees.
    auto headAngle = [&](float height) {
        switch (FHeadStackingStyle) {
        case TArrowHeadStackingStyle::ahssCentered:
            // With an arc radius of 10 and a head height of 2, a centred head takes atan(0.1),
            // about 5.7 degrees, and an included one atan(0.2), about 11.3. Any other style leaves
            // the shaft at its full range.
            return std::atan(height * 0.5f / R) / toRad;
        case TArrowHeadStackingStyle::ahssIncluded:
            return std::atan(height / R) / toRad;
        default:
            return 0.0f;
        }
    };
    const bool top = FParts.Contains(TArrowArcPart::aaTopArrow), bottom = FParts.Contains(TArrowArcPart::aaBottomArrow);
    // The shaft's range after the heads have taken their share. The fans at the ends use the same
    // angles, so they meet the shaft without a gap.
    const float a0 = FStartAngle + (bottom ? headAngle(FBottomArrowHeadHeight) : 0.0f);
    const float a1 = FStopAngle - (top ? headAngle(FTopArrowHeadHeight) : 0.0f);
    const std::int32_t sides = std::max(FSlices, 3);
    // One closed circle of the tube at a given angle, as in the torus: the last record repeats the
    // first position with the texture coordinate 1.
    auto ring = [&](float angleDeg, float r, float v) {
        const float t = angleDeg * toRad;
        std::vector<TVertexRec> row;
        for (std::int32_t j = 0; j <= sides; ++j) {
            const float p = 2 * cPi * float(j) / float(sides);
            TVertexRec rec{};
            const float radial = R + r * std::cos(p);
            rec.Position = {radial * std::cos(t), -radial * std::sin(t), r * std::sin(p)};
            rec.Normal = {std::cos(t) * std::cos(p), -std::sin(t) * std::cos(p), std::sin(p)};
            rec.Tangent = {std::sin(t), std::cos(t), 0};
            rec.Binormal = CrossVector3f(rec.Normal, rec.Tangent);
            rec.TexCoord = {float(j) / float(sides), v};
            row.push_back(rec);
        }
        return row;
    };
    // A fan: its first record the centre (or the tip), then a ring.
    auto fan = [&](TVector3f centre, TVector3f normal, std::vector<TVertexRec> rim) {
        // Copied from the rim so that the tangent, binormal and texture coordinates hold usable
        // values; position and normal are then replaced.
        TVertexRec c = rim.front();
        c.Position = centre;
        c.Normal = normal;
        rim.insert(rim.begin(), c);
        // A zero normal is a signal: the rim keeps its rounded normals, as the head's cone needs.
        // Any other normal is given to the whole fan, which makes it flat.
        if (normal.X != 0 || normal.Y != 0 || normal.Z != 0)
            for (std::size_t k = 1; k < rim.size(); ++k)
                rim[k].Normal = normal;
        return rim;
    };
    auto onArc = [&](float angleDeg) {
        const float t = angleDeg * toRad;
        return TVector3f{R * std::cos(t), -R * std::sin(t), 0};
    };
    auto direction = [&](float angleDeg, float sign) {
        const float t = angleDeg * toRad;
        return TVector3f{sign * std::sin(t), sign * std::cos(t), 0};
    };
    if (FParts.Contains(TArrowArcPart::aaArc))
        for (std::int32_t i = 0; i <= FStacks; ++i) {
            const float f = float(i) / float(FStacks);
            // The radius goes from FTopRadius at a0 to FBottomRadius at a1: radii of 0.1 and 0.3
            // give 0.2 halfway.
            FMesh.push_back(ring(a0 + (a1 - a0) * f, FTopRadius + (FBottomRadius - FTopRadius) * f, f));
        }
    // Each end: a head (its base, its cone to the tip, the shaft's end inside it) or a flat cap.
    auto end = [&](bool head, float angle, float sign, float shaftRadius, float headHeight, float headRadius) {
        const TVector3f outward = direction(angle, sign);
        if (!head) {
            // Without a head the end adds one row; with a head it adds three. BuildList needs no
            // count, since it draws whatever rows remain.
            FMesh.push_back(fan(onArc(angle), outward, ring(angle, shaftRadius, 0)));
            return;
        }
        const float tip = angle + sign * std::atan(headHeight / FArcRadius) / toRad;
        const TVector3f inward{-outward.X, -outward.Y, -outward.Z};
        FMesh.push_back(fan(onArc(angle), inward, ring(angle, headRadius, 0)));
        FMesh.push_back(fan(onArc(tip), {0, 0, 0}, ring(angle, headRadius, 1)));
        FMesh.push_back(fan(onArc(angle), outward, ring(angle, shaftRadius, 0)));
    };
    // The shaft radii look crossed but follow the blend above: at a1 the tube has FBottomRadius,
    // and at a0 it has FTopRadius.
    end(top, a1, -1, FBottomRadius, FTopArrowHeadHeight, FTopArrowHeadRadius);
    end(bottom, a0, 1, FTopRadius, FBottomArrowHeadHeight, FBottomArrowHeadRadius);
}

void TGLArrowArc::BuildList(TRenderContextInfo&)
{
    // Each end adds at least one row, so a mesh that has been built is never empty and this test
    // cannot rebuild it needlessly.
    if (FMesh.empty())
        BuildMesh();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    auto send = [&](const TVertexRec& v) {
        gl.TexCoord2f(v.TexCoord.S, v.TexCoord.T);
        gl.Normal3fv(&v.Normal.X);
        gl.Vertex3fv(&v.Position.X);
    };
    std::size_t row = 0;
    if (FParts.Contains(TArrowArcPart::aaArc)) {
        gl.Begin(GL_TRIANGLES);
        // Reads rows 0 to FStacks, so the mesh must have been built with the current FStacks and
        // FParts. A change to either has to empty FMesh first.
        for (std::int32_t i = 0; i < FStacks; ++i) {
            const auto& a = FMesh[std::size_t(i)];
            const auto& b = FMesh[std::size_t(i + 1)];
            for (std::size_t j = 0; j + 1 < a.size(); ++j)
                for (const TVertexRec* v : {&a[j], &b[j], &b[j + 1], &a[j], &b[j + 1], &a[j + 1]})
                    send(*v);
        }
        gl.End();
        // The rows after the rings are fans, each starting with its centre or tip.
        row = std::size_t(FStacks) + 1;
    }
    for (; row < FMesh.size(); ++row) {
        gl.Begin(GL_TRIANGLE_FAN);
        for (const TVertexRec& v : FMesh[row])
            send(v);
        gl.End();
    }
}

} // namespace tl::scene
