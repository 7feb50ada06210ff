#include "foundation/GeometryBB.h"
#include "foundation/Assert.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tl::foundation;
// The case tables of this file stand outside the anonymous namespace.
using tl::testsupport::PrintTo;

namespace {

const TAABB cUnitBox{{-1, -1, -1}, {1, 1, 1}};

bool SameBox(const TAABB& a, const TAABB& b)
{
    return IdenticalVector3f(a.Min, b.Min) && IdenticalVector3f(a.Max, b.Max);
}

} // namespace

TEST(TGeometryBBTest, HomogeneousBoxRoundTripAndCornerOrder)
{
    const TAABB box{{-1, 2, -3}, {4, 5, 6}};
    const THmgBoundingBox hmg = HmgBoundingBoxFromAABB(box);
    EXPECT_TRUE(IdenticalVector4f(hmg.BBox[0], TVector4f{4, 5, 6, 1}));
    EXPECT_TRUE(IdenticalVector4f(hmg.BBox[2], TVector4f{4, 2, -3, 1}));
    EXPECT_TRUE(IdenticalVector4f(hmg.BBox[5], TVector4f{-1, 2, 6, 1}));
    EXPECT_TRUE(IdenticalVector4f(hmg.BBox[7], TVector4f{-1, 5, -3, 1}));
    EXPECT_TRUE(SameBox(AABBFromHmgBoundingBox(hmg), box));
    EXPECT_TRUE(IdenticalHmgBoundingBox(hmg, HmgBoundingBoxFromAABB(box)));
    THmgBoundingBox other = hmg;
    other.BBox[3].W = -0.0f;
    EXPECT_FALSE(IdenticalHmgBoundingBox(hmg, other));
    EXPECT_THROW(SetHmgBoundingBoxFace(other, 6, 0.0f), EAssertionFailed);

    const TAABBCorners corners = AABBCorners(box);
    EXPECT_TRUE(IdenticalVector3f(corners[0], box.Min));
    EXPECT_TRUE(IdenticalVector3f(corners[6], box.Max));
    EXPECT_TRUE(IdenticalVector3f(corners[3], TVector3f{-1, 5, -3}));
    // Each face plane holds four corners; the other four lie at the box's extent on one side.
    const TBoxFacePlanes planes = BoxFacePlanes(corners);
    const float extent[6] = {5, 3, 9, 5, 3, 9}; // faces at max X, max Y, min Z, min X, min Y, max Z
    for (int f = 0; f < 6; ++f) {
        int onPlane = 0;
        for (const TVector3f& c : corners) {
            const float v = std::fabs(PlaneValueAtPoint(planes[f], c));
            if (v == 0.0f)
                ++onPlane;
            else
                EXPECT_NEAR(v, extent[f], 1e-5f) << "face " << f;
        }
        EXPECT_EQ(onPlane, 4) << "face " << f;
    }
}

TEST(TGeometryBBTest, UnionsGrowToEncloseBoth)
{
    THmgBoundingBox a = HmgBoundingBoxFromAABB({{0, 0, 0}, {1, 1, 1}});
    const THmgBoundingBox b = HmgBoundingBoxFromAABB({{-2, 0.5f, 0.5f}, {0.5f, 3, 0.7f}});
    const THmgBoundingBox r = UniteHmgBoundingBoxes(a, b);
    EXPECT_TRUE(IdenticalHmgBoundingBox(r, a));
    EXPECT_TRUE(SameBox(AABBFromHmgBoundingBox(r), TAABB{{-2, 0, 0}, {1, 3, 1}}));

    TAABB box{{0, 0, 0}, {1, 1, 1}};
    UniteAABBInPlace(box, {{-1, 0.5f, 0.5f}, {0.5f, 2, 0.5f}});
    EXPECT_TRUE(SameBox(box, TAABB{{-1, 0, 0}, {1, 2, 1}}));
    ExtendAABBByPoint(box, {0, 0, -5});
    EXPECT_EQ(box.Min.Z, -5.0f);
    EXPECT_TRUE(SameBox(AABBFromHalfExtents({-1, 2, -3}), TAABB{{-1, -2, -3}, {1, 2, 3}}));
}

TEST(TGeometryBBTest, TransformsScaleAndTranslate)
{
    TAABB box = cUnitBox;
    TransformAABB(box, RotationMatrixZFromAngle(std::numbers::pi_v<float> / 4));
    EXPECT_NEAR(box.Max.X, std::numbers::sqrt2_v<float>, 1e-6f);
    EXPECT_NEAR(box.Min.Y, -std::numbers::sqrt2_v<float>, 1e-6f);
    EXPECT_NEAR(box.Max.Z, 1.0f, 1e-6f);

    TAABB scaled{{1, 2, 3}, {4, 5, 6}};
    ScaleAABB(scaled, {-1, 2, 1});
    EXPECT_GT(scaled.Min.X, scaled.Max.X); // no reordering
    EXPECT_EQ(scaled.Max.Y, 10.0f);
    TranslateAABB(scaled, {1, 1, 1});
    EXPECT_EQ(scaled.Min.Z, 4.0f);

    THmgBoundingBox hmg = HmgBoundingBoxFromAABB(cUnitBox);
    TransformHmgBoundingBox(hmg, TranslationMatrixFromVector3f({10, 0, 0}));
    EXPECT_EQ(hmg.BBox[6].X, 9.0f);
    hmg.BBox[1].W = 7;
    TranslateHmgBoundingBox(hmg, {0, 0, 1, 5});
    EXPECT_TRUE(IdenticalVector4f(hmg.BBox[1], TVector4f{11, -1, 2, 1}));
}

TEST(TGeometryBBTest, OverlapAndContainmentIncludeBounds)
{
    EXPECT_TRUE(AABBsOverlap(cUnitBox, {{1, -1, -1}, {3, 1, 1}})); // a shared face
    EXPECT_FALSE(AABBsOverlap(cUnitBox, {{1.001f, -1, -1}, {3, 1, 1}}));
    EXPECT_FALSE(AABBsOverlap({{-1, -1, 2}, {1, 1, 3}}, cUnitBox));
    EXPECT_TRUE(AABBContainsPoint({1, -1, 0, 1}, cUnitBox));
    EXPECT_FALSE(AABBContainsPoint({1, -1, 1.01f, 1}, cUnitBox));
}

TEST(TGeometryBBTest, RayAgainstBoxSlabs)
{
    const auto inside = RayAABBHit({0, 0, 0, 1}, {1, 0, 0, 0}, cUnitBox);
    ASSERT_TRUE(inside);
    EXPECT_LT(inside->TNear, 0.0f);
    EXPECT_GT(inside->TFar, 0.0f);
    const auto ahead = RayAABBHit({-5, 0.5f, 0.5f, 1}, {2, 0, 0, 0}, cUnitBox);
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->TNear, 2.0f);
    EXPECT_EQ(ahead->TFar, 3.0f);
    EXPECT_FALSE(RayAABBHit({-5, 2, 0, 1}, {1, 0, 0, 0}, cUnitBox));     // parallel to the Y slab, outside it
    EXPECT_FALSE(RayAABBHit({5, 0, 0, 1}, {1, 0, 0, 0}, cUnitBox));      // box behind the start
    EXPECT_FALSE(RayAABBHit({-5, -5, 0, 1}, {1, 0.1f, 0, 0}, cUnitBox)); // passes beside
    EXPECT_TRUE(RayAABBHit({-5, -5, 0, 1}, {1, 1, 0, 0}, cUnitBox));
}

struct TTriangleBoxCase
{
    const char* Name;
    TVector3f P1, P2, P3;
    bool Touches;
};

class TTriangleBoxTest : public ::testing::TestWithParam<TTriangleBoxCase>
{
};

TEST_P(TTriangleBoxTest, SeparatingAxes)
{
    const TTriangleBoxCase& c = GetParam();
    EXPECT_EQ(TriangleTouchesAABB(cUnitBox, c.P1, c.P2, c.P3), c.Touches);
    // The answer does not depend on which vertex comes first.
    EXPECT_EQ(TriangleTouchesAABB(cUnitBox, c.P2, c.P3, c.P1), c.Touches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TTriangleBoxTest,
    ::testing::Values(
        TTriangleBoxCase{"InFacePlane", {-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0, 0.5f, 1}, true},
        TTriangleBoxCase{
            "JustBeyondFace", {-0.5f, -0.5f, 1.01f}, {0.5f, -0.5f, 1.01f}, {0, 0.5f, 1.01f}, false},
        TTriangleBoxCase{"Inside", {-0.1f, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, true},
        TTriangleBoxCase{"Enclosing", {-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, true},
        // Beside a corner: only the cross-edge axes separate it.
        TTriangleBoxCase{"BesideEdge", {1.5f, 0.6f, -5}, {0.6f, 1.5f, -5}, {1.05f, 1.05f, 5}, false},
        TTriangleBoxCase{"CrossingEdge", {1.5f, 0.4f, -5}, {0.4f, 1.5f, -5}, {0.95f, 0.95f, 5}, true},
        // The plane misses the box though every projection on the box axes overlaps.
        TTriangleBoxCase{"PlaneMisses", {3, 0, 0}, {0, 3, 0}, {0, 0, 3.1f}, false},
        TTriangleBoxCase{"PlaneCuts", {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TGeometryBBTest, TransformedBoxesIntersect)
{
    const TAABB unit{{0, 0, 0}, {1, 1, 1}};
    EXPECT_TRUE(IntersectTransformedBoxes(unit, unit, cIdentityMatrix4f, cIdentityMatrix4f));
    const TMatrix4f away = TranslationMatrixFromVector3f({5, 0, 0});
    const TMatrix4f back = TranslationMatrixFromVector3f({-5, 0, 0});
    EXPECT_FALSE(IntersectTransformedBoxes(unit, unit, away, back));

    // A thin bar through a slab: no corner of either lies inside the other; only the bar's edges
    // cross the slab's faces, whichever box comes first.
    const TAABB bar{{-0.1f, -0.1f, -5}, {0.1f, 0.1f, 5}};
    const TAABB slab{{-5, -5, -0.25f}, {5, 5, 0.25f}};
    EXPECT_TRUE(IntersectTransformedBoxes(bar, slab, cIdentityMatrix4f, cIdentityMatrix4f));
    EXPECT_TRUE(IntersectTransformedBoxes(slab, bar, cIdentityMatrix4f, cIdentityMatrix4f));
    // The same bar moved beside the slab misses it.
    const TMatrix4f aside = TranslationMatrixFromVector3f({6, 0, 0});
    const TMatrix4f aback = TranslationMatrixFromVector3f({-6, 0, 0});
    EXPECT_FALSE(IntersectTransformedBoxes(bar, slab, aside, aback));
    EXPECT_FALSE(IntersectTransformedBoxes(slab, bar, aback, aside));
    // The slab turned a quarter about X stands upright (thin along Y); a bar along Y pierces it, and
    // only the bar's edges, carried into the slab's space, cross faces.
    const TMatrix4f turn = RotationMatrixXFromSinCos(1, 0);
    TMatrix4f unturn = turn;
    TransposeMatrix4fInPlace(unturn);
    const TAABB barAlongY{{-0.1f, -5, -0.1f}, {0.1f, 5, 0.1f}};
    EXPECT_TRUE(IntersectTransformedBoxes(slab, barAlongY, turn, unturn));
    EXPECT_FALSE(IntersectTransformedBoxes(slab, barAlongY, MultiplyMatrix4f(turn, aside),
                                           MultiplyMatrix4f(aback, unturn)));
}
