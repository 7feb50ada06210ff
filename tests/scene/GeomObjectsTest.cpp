// The geometric objects: analytic ray casts (hit point and normal, and misses), dimensions, the
// quadric calls they draw, the cylinder's alignment between two points and the torus's mesh.
#include "scene/GeomObjects.h"
#include "scene/Scene.h"
#include "scene/Silhouette.h"
#include "tests/scene/SceneTestUtil.h"
#include "tests/support/RecordingGL.h"
#include "tests/support/RecordingGLU.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;
using tl::testsupport::TRecordingGL;
using tl::testsupport::TRecordingGLU;

namespace {

// One ray against one object. Make creates the object in the test's own scene, and the ray, point
// and normal are given in world coordinates, with W 1 for points and 0 for directions. A row that
// expects a miss leaves Point and Normal empty, as they are not compared.
struct TGeomRayCase
{
    const char* Name;
    std::function<TGLBaseSceneObject&(TGLScene&)> Make;
    TVector4f Start, Direction;
    bool Hit;
    TVector4f Point, Normal; ///< the normal's direction (compared after normalising)
};

class TGeomRayTest : public ::testing::TestWithParam<TGeomRayCase>
{
};

TEST_P(TGeomRayTest, HitPointAndNormal)
{
    TGLScene scene;
    TGLBaseSceneObject& object = GetParam().Make(scene);
    TVector4f point{}, normal{};
    // A wrong hit or miss ends the test here, because the point and normal mean nothing to compare
    // after a mismatch.
    ASSERT_EQ(object.RayCastIntersect(GetParam().Start, GetParam().Direction, &point, &normal), GetParam().Hit);
    if (GetParam().Hit) {
        ExpectNear(point, GetParam().Point, 1e-4f);
        // The cast need not return a normal of unit length, so only its direction counts.
        ExpectNear(NormalizeVector4f(normal), GetParam().Normal, 1e-4f);
    }
}

template <class T>
std::function<TGLBaseSceneObject&(TGLScene&)> Placed(std::function<void(T&)> set = {})
{
    // The setup function is captured by value because the returned factory is stored in the table
    // and run long after this call has ended.
    return [set](TGLScene& scene) -> TGLBaseSceneObject& {
        T& o = scene.Objects().AddNewChild<T>();
        // All shapes stand at X = 1, so a cast that skipped the change between world and local
        // coordinates would miss or report a shifted point.
        o.Position().SetPoint(1, 0, 0);
        // Without a setup the std::function is empty, and calling it would throw.
        if (set)
            set(o);
        return o;
    };
}

// Shapes a disk into a sector that crosses the zero angle: 300 + 90 = 390, so it covers 300 to 360
// and 0 to 30 degrees. Seen from the centre at X = 1, the rows that use it aim at about 333, 17
// and 90 degrees. All three points lie within the radius of 2, so the angle alone decides, and
// only the last one misses.
TGLDisk& Sector(TGLDisk& d)
{
    d.SetOuterRadius(2);
    d.SetStartAngle(300);
    d.SetSweepAngle(90);
    return d;
}

// The expected values follow from the default sizes. The cone has radius 0.5 and height 1 around
// its centre, so at half height its radius is 0.25, and the side's normal leans upwards in the
// ratio 1 to 2. The torus has radii 0.4 and 0.1, which puts its outer rim at 1 + 0.5. Rays that
// start inside a solid report where they leave it, and directions of length 2 and 3 must give the
// same kind of hit point as unit ones.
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
    // The size comes from the larger radius by magnitude, so -0.7 counts as 0.7. The middle value
    // is half the height of 1, and aligning the cylinder on its bottom does not change it.
    ExpectNear(c.AxisAlignedDimensionsUnscaled(), {0.7f, 0.5f, 0.7f, 0});
    c.SetLoops(0);
    EXPECT_EQ(c.Loops(), 1);

    // The two points differ by (0, 3, 4), which gives a height of 5, an up direction of (0, 0.6,
    // 0.8) and a midpoint of (1, 2.5, 3). The cylinder is placed at that midpoint, so the bottom
    // alignment set earlier has to give way to the centred one.
    c.Align(TVector3f{1, 1, 1}, TVector3f{1, 4, 5});
    EXPECT_FLOAT_EQ(c.Height(), 5);
    EXPECT_EQ(c.Alignment(), TCylinderAlignment::caCenter);
    ExpectNear(c.AbsolutePosition(), {1, 2.5f, 3, 1});
    ExpectNear(c.AbsoluteUp(), {0, 0.6f, 0.8f, 0});

    TGLDisk& d = scene.Objects().AddNewChild<TGLDisk>();
    d.SetOuterRadius(-2);
    ExpectNear(d.AxisAlignedDimensionsUnscaled(), {2, 2, 0, 0});
    TGLTorus& t = scene.Objects().AddNewChild<TGLTorus>();
    // In its plane the torus reaches 0.4 + 0.1 from the centre; across it, only the tube's 0.1.
    ExpectNear(t.AxisAlignedDimensionsUnscaled(), {0.5f, 0.5f, 0.1f, 0});

    TGLCylinder& thin = scene.Objects().AddNewChild<TGLCylinder>();
    thin.SetSlices(3);
    const std::unique_ptr<TGLSilhouette> s = thin.GenerateSilhouette({{0, 0, 10}, {0, 0, -1}, TGLSilhouetteStyle::ssOmni, false});
    ASSERT_TRUE(s);
    // Indices come in pairs, one pair for an edge, so eight of them make four edges. The
    // silhouette is built with more slices than the three that were set.
    EXPECT_GE(s->Indices().Count(), 2 * 4) << "seen from the side, at least the outline of five slices";
    // The finer division is meant for the silhouette alone, so the cylinder must have its own
    // setting back afterwards.
    EXPECT_EQ(thin.Slices(), 3);
}

TEST(TGeomObjectsTest, QuadricFamilyDrawsItsParts)
{
    TRecordingGL gl;
    // The recorder has to be in place before the first BuildList, as it takes the GL calls that
    // the shapes make.
    gl.Install();
    TRecordingGLU glu;
    TGLScene scene;
    tl::render::TRenderContextInfo rci;
    TGLCylinder& c = scene.Objects().AddNewChild<TGLCylinder>();
    c.BuildList(rci);
    // The whole sequence is compared, since order matters: the quadric's settings must precede the
    // parts, the orientation is switched between the two disks, and the quadric is deleted last.
    EXPECT_EQ(glu.FCalls, (std::vector<std::string>{"NewQuadric", "QuadricDrawStyle(100012)", "QuadricNormals(100000)",
                                                    "QuadricOrientation(100020)", "QuadricTexture(1)", "Cylinder(16, 4)",
                                                    "Disk(16, 1)", "QuadricOrientation(100021)", "Disk(16, 1)",
                                                    "DeleteQuadric"}));
    // GLU builds its cylinder along Z. A turn of -90 degrees about X carries +Z to +Y, the axis
    // these shapes use.
    EXPECT_EQ(gl.CallsOf("Rotatef"), (std::vector<std::string>{"Rotatef(-90, 1, 0, 0)"}));
    // Clearing the list makes the indices below start again with the new object. Entries 0 to 4
    // are the creation and settings of the quadric, so index 5 is the first call that depends on
    // the shape.
    glu.FCalls.clear();
    TGLAnnulus& a = scene.Objects().AddNewChild<TGLAnnulus>();
    // With the inner wall as the only part, the first thing after the settings must be a switch to
    // the other orientation, because that wall faces the axis.
    a.SetParts({TAnnulusPart::anInnerSides});
    a.BuildList(rci);
    EXPECT_EQ(glu.FCalls[5], "QuadricOrientation(100021)");
    EXPECT_EQ(glu.FCalls[6], "Cylinder(16, 4)");
    glu.FCalls.clear();
    TGLDisk& d = scene.Objects().AddNewChild<TGLDisk>();
    d.BuildList(rci);
    EXPECT_EQ(glu.FCalls[5], "PartialDisk(16, 2)");
    // The checks above are EXPECTs, which do not leave the function, so this line is reached and
    // the recorder removed even when one of them fails.
    gl.Uninstall();
}

TEST(TGeomObjectsTest, TorusMeshFollowsItsParts)
{
    TGLTorus torus;
    torus.SetRings(1);
    torus.SetSides(2);
    // Values too small to form a torus are raised to the least allowed, 2 rings and 3 sides, and
    // the mesh sizes below rest on these.
    EXPECT_EQ(torus.Rings(), 2);
    EXPECT_EQ(torus.Sides(), 3);
    torus.BuildMesh();
    // Three entries belong to the tube and two to the remaining parts, as the rebuild with toSides
    // alone shows.
    EXPECT_EQ(torus.Mesh().size(), 3u + 2u);
    // A record on the outer equator of the first ring: (R + r, 0, 0), normal +X.
    const TVertexRec& v = torus.Mesh()[0][0];
    // With the default radii R + r is 0.4 + 0.1. These checks must come before SetParts, because v
    // refers into the mesh that it empties.
    ExpectNear(v.Position, {0.5f, 0, 0});
    ExpectNear(v.Normal, {1, 0, 0});
    ExpectNear(v.Tangent, {0, 1, 0});
    torus.SetParts({TTorusPart::toSides});
    // Changing the parts discards the mesh at once without building a new one, so BuildMesh has to
    // be called again before the mesh is read.
    EXPECT_TRUE(torus.Mesh().empty());
    torus.BuildMesh();
    EXPECT_EQ(torus.Mesh().size(), 3u);
}

} // namespace
