// The geometric objects: analytic ray casts (hit point and normal, and misses), dimensions, the
// quadric calls they draw, the cylinder's alignment between two points and the torus's mesh.
#include "scene/objects/GeomObjects.h"
#include "foundation/Classes.h"
#include "scene/Scene.h"
#include "scene/Silhouette.h"
#include "scene/StreamHelpers.h"
#include "scene/objects/Grids.h"
#include "scene/objects/VertexListMesh.h"
#include "tests/scene/SceneTestUtil.h"
#include "tests/scene/objects/EveryObjectScene.h"
#include "tests/support/RecordingGL.h"
#include "tests/support/RecordingGLU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;
using tl::testsupport::TRecordingGL;
using tl::testsupport::TRecordingGLU;

namespace {

// One row of the ray table. Positions carry 1 as their fourth component and directions 0, and all
// are in scene coordinates, not the object's own. Rows that expect a miss leave Point and Normal
// empty because the test doesn't look at them then.
struct TGeomRayCase
{
    const char* Name;
    // A factory instead of an object, because the rows are built before any test has a scene to
    // put an object in.
    std::function<TGLBaseSceneObject&(TGLScene&)> Make;
    // The direction needn't have unit length: one cylinder row uses (0, 0, -2) and one torus row
    // (0, 0, 3), and the expected hit point doesn't scale with it.
    TVector4f Start, Direction;
    bool Hit;
    TVector4f Point, Normal; ///< the normal's direction (compared after normalising)
};

// Empty because each case makes its own scene in the test body, so no state passes from one row to
// the next.
class TGeomRayTest : public ::testing::TestWithParam<TGeomRayCase>
{
};

TEST_P(TGeomRayTest, HitPointAndNormal)
{
    TGLScene scene;
    TGLBaseSceneObject& object = GetParam().Make(scene);
    TVector4f point{}, normal{};
    // An ASSERT, so that a wrong hit or miss ends the case before point and normal are compared
    // with values the cast may not have filled in.
    ASSERT_EQ(object.RayCastIntersect(GetParam().Start, GetParam().Direction, &point, &normal), GetParam().Hit);
    if (GetParam().Hit) {
        ExpectNear(point, GetParam().Point, 1e-4f);
        ExpectNear(NormalizeVector4f(normal), GetParam().Normal, 1e-4f);
    }
}

// Makes a factory that adds a T to the scene, moves it to x = 1 and then applies the optional
// settings. The shift means a ray cast that forgot to convert between scene and object coordinates
// would give wrong points: a default disk of radius 0.5 is missed at x = 1.6, which is 0.6 from
// its centre.
template <class T>
std::function<TGLBaseSceneObject&(TGLScene&)> Placed(std::function<void(T&)> set = {})
{
    // The settings are captured by copy since the factory outlives this call. The return type is
    // spelled out because a lambda would otherwise deduce T by value instead of a reference to the
    // object in the scene.
    return [set](TGLScene& scene) -> TGLBaseSceneObject& {
        T& o = scene.Objects().AddNewChild<T>();
        o.Position().SetPoint(1, 0, 0);
        // Calling an empty std::function throws, and rows that want the plain defaults pass none.
        if (set)
            set(o);
        return o;
    };
}

// Gives a disk of radius 2 whose sector runs from 300 to 390 degrees, so it wraps past zero and
// ends at 30. With the centre at x = 1, the point (2, -0.5) lies at about 333 degrees and (2, 0.3)
// at about 17, both inside, while (1, 1) lies at 90 and misses.
TGLDisk& Sector(TGLDisk& d)
{
    d.SetOuterRadius(2);
    d.SetStartAngle(300);
    d.SetSweepAngle(90);
    return d;
}

// The expected values follow from the default sizes. The cone has height 1 and base radius 0.5, so
// halfway up its radius is 0.25 and its side normal is (0, 1, 2) divided by the root of 5. The
// torus has radii 0.4 and 0.1, which puts its rim at 1 + 0.5 and the top of its tube at z = 0.1.
// The annulus is solid between 0.3 and 0.5 from its axis. Row names become test names, so they
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TGeomRayTest,
    ::testing::Values(
        TGeomRayCase{"DiskThroughTheCentre", Placed<TGLDisk>(), {1, 0, 5, 1}, {0, 0, -1, 0}, true, {1, 0, 0, 1}, {0, 0, 1, 0}},
        TGeomRayCase{"DiskOutsideItsRadius", Placed<TGLDisk>(), {1.6f, 0, 5, 1}, {0, 0, -1, 0}, false, {}, {}},
        TGeomRayCase{"DiskSectorBelowZero", Placed<TGLDisk>([](TGLDisk& d) { Sector(d); }), {2, -0.5f, 5, 1}, {0, 0, -1, 0},
                     true, {2, -0.5f, 0, 1}, {0, 0, 1, 0}},
        TGeomRayCase{"DiskSectorPastZero", Placed<TGLDisk>([](TGLDisk& d) { Sector(d); }), {2, 0.3f, 5, 1}, {0, 0, -1, 0},
                     true, {2, 0.3f, 0, 1}, {0, 0, 1, 0}},
        TGeomRayCase{"DiskSectorOutside", Placed<TGLDisk>([](TGLDisk& d) { Sector(d); }), {1, 1, 5, 1}, {0, 0, -1, 0},
                     false, {}, {}},
        TGeomRayCase{"ConeFromBelowHitsTheBase", Placed<TGLCone>(), {1, -5, 0, 1}, {0, 1, 0, 0}, true, {1, -0.5f, 0, 1},
                     {0, -1, 0, 0}},
        TGeomRayCase{"ConeSide", Placed<TGLCone>(), {1, 0, 5, 1}, {0, 0, -1, 0}, true, {1, 0, 0.25f, 1},
                     {0, 0.4472136f, 0.8944272f, 0}},
        TGeomRayCase{"ConeAboveItsApex", Placed<TGLCone>(), {1, 0.6f, 5, 1}, {0, 0, -1, 0}, false, {}, {}},
        TGeomRayCase{"CylinderParallelToTheCapsHitsTheSide", Placed<TGLCylinder>(), {1, 0.2f, 5, 1}, {0, 0, -2, 0},
                     true, {1, 0.2f, 0.5f, 1}, {0, 0, 1, 0}},
        TGeomRayCase{"CylinderFromInsideLeavesThroughTheTop", Placed<TGLCylinder>(), {1, 0, 0, 1}, {0, 1, 0, 0}, true,
                     {1, 0.5f, 0, 1}, {0, 1, 0, 0}},
        TGeomRayCase{"CylinderBesideItsHeight", Placed<TGLCylinder>(), {1, 0.7f, 5, 1}, {0, 0, -1, 0}, false, {}, {}},
        TGeomRayCase{"CylinderAlignedOnItsBottom", Placed<TGLCylinder>([](TGLCylinder& c) { c.SetAlignment(TCylinderAlignment::caBottom); }),
                     {1, 5, 0, 1}, {0, -1, 0, 0}, true, {1, 1, 0, 1}, {0, 1, 0, 0}},
        TGeomRayCase{"AnnulusTopRing", Placed<TGLAnnulus>(), {1.4f, 5, 0, 1}, {0, -1, 0, 0}, true, {1.4f, 0.5f, 0, 1},
                     {0, 1, 0, 0}},
        TGeomRayCase{"AnnulusHoleThenInnerSide", Placed<TGLAnnulus>(), {1, 0, 0, 1}, {1, 0, 0, 0}, true, {1.3f, 0, 0, 1},
                     {1, 0, 0, 0}},
        TGeomRayCase{"AnnulusThroughTheHole", Placed<TGLAnnulus>(), {1, 5, 0, 1}, {0, -1, 0, 0}, false, {}, {}},
        TGeomRayCase{"TorusTube", Placed<TGLTorus>(), {1.4f, 0, 5, 1}, {0, 0, -1, 0}, true, {1.4f, 0, 0.1f, 1},
                     {0, 0, 1, 0}},
        TGeomRayCase{"TorusAlongItsPlaneEntersTheOuterRim", Placed<TGLTorus>(), {6, 0, 0, 1}, {-1, 0, 0, 0}, true,
                     {1.5f, 0, 0, 1}, {1, 0, 0, 0}},
        TGeomRayCase{"TorusFromInsideTheTube", Placed<TGLTorus>(), {1.4f, 0, 0, 1}, {0, 0, 3, 0}, true,
                     {1.4f, 0, 0.1f, 1}, {0, 0, 1, 0}},
        TGeomRayCase{"TorusCentreHole", Placed<TGLTorus>(), {1, 0, 5, 1}, {0, 0, -1, 0}, false, {}, {}},
        TGeomRayCase{"TorusBehindTheStart", Placed<TGLTorus>(), {1.4f, 0, 5, 1}, {0, 0, 1, 0}, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TGeomObjectsTest, DimensionsAlignmentAndSilhouette)
{
    TGLScene scene;
    TGLCylinder& c = scene.Objects().AddNewChild<TGLCylinder>();
    c.SetBottomRadius(0.2f);
    c.SetTopRadius(-0.7f);
    c.SetAlignment(TCylinderAlignment::caBottom);
    // Half extents: the larger radius by size, 0.7, counts in X and Z even though it was set
    // negative, and half the height of 1 gives 0.5. Resting on the bottom moves the cylinder but
    // leaves these unchanged.
    ExpectNear(c.AxisAlignedDimensionsUnscaled(), {0.7f, 0.5f, 0.7f, 0});
    c.SetLoops(0);
    EXPECT_EQ(c.Loops(), 1);

    // The two points differ by (0, 3, 4), so the height becomes 5, the centre their midpoint (1,
    // 2.5, 3) and the up axis (0, 0.6, 0.8). Align also switches the alignment back to the centre,
    // without which the midpoint would not be the middle of the body.
    c.Align(TVector3f{1, 1, 1}, TVector3f{1, 4, 5});
    EXPECT_FLOAT_EQ(c.Height(), 5);
    EXPECT_EQ(c.Alignment(), TCylinderAlignment::caCenter);
    ExpectNear(c.AbsolutePosition(), {1, 2.5f, 3, 1});
    ExpectNear(c.AbsoluteUp(), {0, 0.6f, 0.8f, 0});

    TGLDisk& d = scene.Objects().AddNewChild<TGLDisk>();
    d.SetOuterRadius(-2);
    ExpectNear(d.AxisAlignedDimensionsUnscaled(), {2, 2, 0, 0});
    TGLTorus& t = scene.Objects().AddNewChild<TGLTorus>();
    // The two radii add up across the ring, 0.4 + 0.1, while the thickness along Z is the tube's
    // 0.1 alone.
    ExpectNear(t.AxisAlignedDimensionsUnscaled(), {0.5f, 0.5f, 0.1f, 0});

    TGLCylinder& thin = scene.Objects().AddNewChild<TGLCylinder>();
    // Fewer slices than the outline is taken with, so the last check shows that GenerateSilhouette
    // leaves the object's own count at 3.
    thin.SetSlices(3);
    const std::unique_ptr<TGLSilhouette> s = thin.GenerateSilhouette({{0, 0, 10}, {0, 0, -1}, TGLSilhouetteStyle::ssOmni, false});
    ASSERT_TRUE(s);
    EXPECT_GE(s->Indices().Count(), 2 * 4) << "seen from the side, at least the outline of five slices";
    EXPECT_EQ(thin.Slices(), 3);
}

// BuildList is called directly, without a renderer, and the recorded calls are compared by name,
// argument and order.
TEST(TGeomObjectsTest, QuadricFamilyDrawsItsParts)
{
    TRecordingGL gl;
    gl.Install();
    TRecordingGLU glu;
    TGLScene scene;
    tl::render::TRenderContextInfo rci;
    TGLCylinder& c = scene.Objects().AddNewChild<TGLCylinder>();
    c.BuildList(rci);
    // The orientation changes between the two disks because the caps must face opposite ways. The
    // quadric is also created and deleted within the one build.
    EXPECT_EQ(glu.FCalls, (std::vector<std::string>{"NewQuadric", "QuadricDrawStyle(100012)", "QuadricNormals(100000)",
                                                    "QuadricOrientation(100020)", "QuadricTexture(1)", "Cylinder(16, 4)",
                                                    "Disk(16, 1)", "QuadricOrientation(100021)", "Disk(16, 1)",
                                                    "DeleteQuadric"}));
    // GLU builds its cylinder along Z, and this single turn of -90 degrees about X brings that
    // axis onto Y.
    EXPECT_EQ(gl.CallsOf("Rotatef"), (std::vector<std::string>{"Rotatef(-90, 1, 0, 0)"}));
    // Clearing here makes the indices below count from this object's own first call: 0 to 4 are
    // the quadric's creation and its four settings, so 5 is the first call that depends on the
    // shape.
    glu.FCalls.clear();
    TGLAnnulus& a = scene.Objects().AddNewChild<TGLAnnulus>();
    a.SetParts({TAnnulusPart::anInnerSides});
    a.BuildList(rci);
    // The inner side is seen from within the hole, so the orientation is switched before the
    // cylinder is drawn.
    EXPECT_EQ(glu.FCalls[5], "QuadricOrientation(100021)");
    EXPECT_EQ(glu.FCalls[6], "Cylinder(16, 4)");
    glu.FCalls.clear();
    TGLDisk& d = scene.Objects().AddNewChild<TGLDisk>();
    d.BuildList(rci);
    EXPECT_EQ(glu.FCalls[5], "PartialDisk(16, 2)");
    gl.Uninstall();
}

// The torus stands alone here, with no scene or GL table, as BuildMesh only computes vertices.
TEST(TGeomObjectsTest, TorusMeshFollowsItsParts)
{
    TGLTorus torus;
    torus.SetRings(1);
    torus.SetSides(2);
    // Counts too small to enclose a volume are raised to the least allowed, 2 rings and 3 sides.
    EXPECT_EQ(torus.Rings(), 2);
    EXPECT_EQ(torus.Sides(), 3);
    torus.BuildMesh();
    // Three rows belong to the sides and two to the other parts, as the check with toSides alone
    // confirms below.
    EXPECT_EQ(torus.Mesh().size(), 3u + 2u);
    // A record on the outer equator of the first ring: (R + r, 0, 0), normal +X.
    const TVertexRec& v = torus.Mesh()[0][0];
    ExpectNear(v.Position, {0.5f, 0, 0});
    ExpectNear(v.Normal, {1, 0, 0});
    // The ring lies in the XY plane, so at a point on the X axis its direction of travel is +Y.
    ExpectNear(v.Tangent, {0, 1, 0});
    torus.SetParts({TTorusPart::toSides});
    // Changing the parts drops the mesh, and Mesh() doesn't rebuild it, so BuildMesh has to run
    // again before the rows are read.
    EXPECT_TRUE(torus.Mesh().empty());
    torus.BuildMesh();
    EXPECT_EQ(torus.Mesh().size(), 3u);
}

} // namespace

namespace {

/// The vertices the recording table saw, parsed back from "Vertex3f(x, y, z)".
std::vector<TVector3f> RecordedVertices(const TRecordingGL& gl)
{
    std::vector<TVector3f> v;
    // The recorded order is kept, since the frustrum test takes each run of four vertices as one
    // quad.
    for (const std::string& c : gl.CallsOf("Vertex3f")) {
        TVector3f p{};
        std::sscanf(c.c_str(), "Vertex3f(%f, %f, %f)", &p.X, &p.Y, &p.Z);
        v.push_back(p);
    }
    return v;
}

TEST(TGLFrustrumTest, SizesFacesAndItsSizeProperty)
{
    TRecordingGL gl;
    gl.Install();
    tl::render::TRenderContextInfo rci;
    TGLFrustrum f;
    f.SetHeight(-1);
    // A negative height is not taken over: the default 0.5 stays, and with every size still at its
    // default the property needs no storing.
    EXPECT_EQ(f.Height(), 0.5f);
    EXPECT_FALSE(f.FrustrumSizeStored());
    f.SetBaseWidth(2);
    // The sides narrow in straight lines towards the apex, so at half the apex height the width is
    // half the base: 2 * (1 - 0.5 / 1) = 1.
    EXPECT_FLOAT_EQ(f.TopWidth(), 1);
    f.BuildList(rci);
    // Six quads, each wound counter-clockwise seen from outside.
    const std::vector<TVector3f> v = RecordedVertices(gl);
    ASSERT_EQ(v.size(), 24u);
    // The origin lies inside the body, so an outward normal makes a positive dot product with the
    // face's centre. The midpoint of two opposite corners serves as that centre.
    for (std::size_t q = 0; q < v.size(); q += 4) {
        const TVector3f n = TriangleNormal(v[q], v[q + 1], v[q + 2]);
        const TVector3f c{(v[q].X + v[q + 2].X) / 2, (v[q].Y + v[q + 2].Y) / 2, (v[q].Z + v[q + 2].Z) / 2};
        EXPECT_GT(DotVector3f(n, c), 0.0f) << q / 4;
    }
    // Without this the 24 vertices of the first build would be counted again below.
    gl.Clear();
    // At the apex height the top shrinks to a point, leaving the base and four sides, and 5 * 4 =
    // 20 vertices.
    f.SetHeight(1);
    EXPECT_EQ(f.ApexHeight(), 1.0f);
    f.BuildList(rci);
    EXPECT_EQ(gl.CallsOf("Vertex3f").size(), 20u) << "a pointed top draws no top face";
    f.SetApexHeight(0.25f);
    // The height may not exceed the apex height, so lowering the apex to 0.25 pulls the height
    // down from 1.
    EXPECT_EQ(f.Height(), 0.25f);
    TGLFrustrum g;
    g.ReadFrustrumSize(f.WriteFrustrumSize());
    EXPECT_EQ(g.BaseWidth(), 2.0f);
    EXPECT_EQ(g.Height(), 0.25f);
    // The length is given explicitly because the text holds zero bytes, and a plain C string would
    // stop at the first.
    EXPECT_EQ(TGLFrustrum().WriteFrustrumSize(), std::string("\0\0\x80\x3f\0\0\x80\x3f\0\0\x80\x3f\0\0\0\x3f", 16));
    // Both reads must fail: the first has a height of 2 above an apex height of 1, the second is
    // one byte short of four singles.
    EXPECT_THROW(g.ReadFrustrumSize(PackSingles({1, 1, 1, 2})), EReadError);
    EXPECT_THROW(g.ReadFrustrumSize(std::string(15, '\0')), EReadError);
    // Still the value read earlier, so a rejected read leaves the object as it was.
    EXPECT_EQ(g.Height(), 0.25f);
    gl.Uninstall();
}

TEST(TGLPolygonTest, FacesThroughTheTessellator)
{
    TRecordingGL gl;
    gl.Install();
    TRecordingGLU glu;
    tl::render::TRenderContextInfo rci;
    TGLPolygon polygon;
    polygon.AddNode(0.0f, 0.0f, 0.0f);
    polygon.BuildList(rci);
    // One node can't span a face, so BuildList returns without touching the tessellator, and the
    // list needs no clearing before the next build.
    EXPECT_TRUE(glu.FCalls.empty());
    polygon.AddNode(1.0f, 0.0f, 0.0f);
    polygon.AddNode(0.0f, 1.0f, 0.0f);
    polygon.BuildList(rci);
    int polygons = 0;
    for (const std::string& c : glu.FCalls)
        polygons += c == "TessBeginPolygon";
    // By default the top and the bottom are each tessellated as a polygon of their own, with one
    // normal apiece.
    EXPECT_EQ(polygons, 2);
    EXPECT_EQ(gl.CallsOf("Normal3fv").size(), 2u);
    gl.Uninstall();
}

TEST(TGLCapsuleTest, RaysMeetTheSurfacesDrawnAlongOneAxis)
{
    TGLScene scene;
    TGLCapsule& capsule = scene.Objects().AddNewChild<TGLCapsule>();
    ExpectNear(capsule.AxisAlignedDimensionsUnscaled(), {0.5f, 0.5f, 0.5f, 0});
    TVector4f point{}, normal{};
    ASSERT_TRUE(capsule.RayCastIntersect({0, 5, 0, 1}, {0, -1, 0, 0}, &point, &normal));
    ExpectNear(point, {0, 1, 0, 1}); // the top of the dome, half a height plus the radius
    ExpectNear(NormalizeVector4f(normal), {0, 1, 0, 0});
    ASSERT_TRUE(capsule.RayCastIntersect({5, 0.2f, 0, 1}, {-1, 0, 0, 0}, &point, &normal));
    ExpectNear(point, {0.5f, 0.2f, 0, 1});
    // Each coordinate alone is within the radius of 0.5, but together they lie about 0.64 from the
    // axis, so a test per coordinate would wrongly report a hit.
    EXPECT_FALSE(capsule.RayCastIntersect({0.45f, 5, 0.45f, 1}, {0, -1, 0, 0})) << "past the dome's shoulder";
    // With the domes gone, a ray parallel to the axis and 0.1 away from it runs down the open tube
    // without meeting the sides.
    capsule.SetParts({TCylinderPart::cySides});
    ASSERT_TRUE(capsule.RayCastIntersect({0, 5, 0.1f, 1}, {0, -1, 0, 0}, &point, &normal) == false);
}

} // namespace

namespace {

// Looks at direct children only, in order, and also accepts classes derived from T. The parent
// keeps ownership of the result, which is null when none matches.
template <class T> T* FirstChildOf(TGLBaseSceneObject& parent)
{
    for (std::int32_t i = 0; i < parent.Count(); ++i)
        if (auto* child = dynamic_cast<T*>(&parent.Children(i)))
            return child;
    return nullptr;
}

// Saves, loads and saves again, so that comparing the two byte strings covers nested objects and
// every stored property at once.
TEST(TGeomStreamTest, EveryObjectWritesBackWhatItRead)
{
    TGLScene scene;
    AddEveryObject(scene);

    const std::string bytes = Saved(scene);
    TMemoryStream stream(bytes);
    TGLScene loaded;
    loaded.LoadFromStream(stream);
    // An ASSERT, because the loop below indexes both scenes by the same position.
    ASSERT_EQ(loaded.Objects().Count(), scene.Objects().Count());
    for (std::int32_t i = 0; i < scene.Objects().Count(); ++i)
        EXPECT_STREQ(loaded.Objects().Children(i).ClassName(), scene.Objects().Children(i).ClassName());
    EXPECT_EQ(Saved(loaded), bytes);
    // Equal bytes would not reveal a property that is neither written nor read, so two values are
    // checked against what AddEveryObject set.
    const auto* cube = FirstChildOf<TGLCube>(loaded.Objects());
    const auto* frustum = FirstChildOf<TGLFrustrum>(loaded.Objects());
    ASSERT_TRUE(cube && frustum);
    EXPECT_EQ(cube->CubeHeight(), 3.0f);
    EXPECT_EQ(frustum->BaseDepth(), 4.0f);

    // Cuts the stream at about two dozen places, each a true prefix of the whole, and expects a
    // filer error every time.
    for (std::size_t cut = 40; cut < bytes.size(); cut += bytes.size() / 23) {
        TMemoryStream damaged(bytes.substr(0, cut));
        // A fresh scene for each cut, so an object count of zero shows that the failed load itself
        // left nothing behind.
        TGLScene target;
        EXPECT_THROW(target.LoadFromStream(damaged), EFilerException) << cut;
        EXPECT_EQ(target.Objects().Count(), 0) << cut;
    }
}

} // namespace

namespace {

TEST(TGLArrowArcTest, MeshRowsFollowItsPartsAndHeads)
{
    TGLArrowArc arc;
    arc.SetStacks(8);
    // A quarter turn is chosen so that two included heads of 45 degrees each use it up exactly.
    arc.SetStopAngle(90);
    arc.BuildMesh();
    // The shaft's rows, three for the top head, one cap at the bottom.
    EXPECT_EQ(arc.Mesh().size(), 9u + 3u + 1u);
    // Stacked heads leave the whole angle range to the shaft: it starts on the X axis.
    ExpectNear(arc.Mesh()[0][0].Position, {0.6f, 0, 0});
    arc.SetParts({TArrowArcPart::aaArc, TArrowArcPart::aaTopArrow, TArrowArcPart::aaBottomArrow});
    // As with the torus, new parts discard the mesh until the next BuildMesh. The bottom head then
    // brings three rows where the cap had one.
    EXPECT_TRUE(arc.Mesh().empty());
    arc.SetHeadStackingStyle(TArrowHeadStackingStyle::ahssIncluded);
    arc.BuildMesh();
    EXPECT_EQ(arc.Mesh().size(), 9u + 3u + 3u);
    // Included heads take atan(0.5 / 0.5) = 45 degrees at each end: the shaft shrinks to nothing.
    const TVector3f first = arc.Mesh()[0][0].Position, last = arc.Mesh()[8][0].Position;
    // Rows 0 and 8 are the first and last of the shaft's nine, and both end up at the same angle
    // of 45 degrees.
    EXPECT_NEAR(first.X, last.X, 1e-5f);
    EXPECT_NEAR(first.Y, last.Y, 1e-5f);
}

} // namespace
