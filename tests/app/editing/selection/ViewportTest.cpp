// The viewport's selection maths on projected points given directly: the rectangle's edges and
// direction, a concave lasso, Alt, points behind the camera, the visible-only test on a closed box,
// the wheel's factor and the nail stepping.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/editing/selection/Viewport.h"

namespace tl::app::editing {
namespace {

using foundation::TPoint;

constexpr std::int32_t cHeight = 100;

/// One point per screen position given (window coordinates, depth 0.5), all normal.
struct TScreenPoints
{
    explicit TScreenPoints(std::vector<TVector3f> screen) : Screen(std::move(screen))
    {
        Points.Fill(std::vector<TVector3f>(Screen.size(), TVector3f{0, 0, 0}));
    }
    std::vector<std::int32_t> Select(const TViewSelection& selection)
    {
        EXPECT_EQ(SelectInView(Points, Screen, selection), TViewSelectionEnd::veDone);
        return Points.SelectedIndices();
    }
    std::vector<TVector3f> Screen;
    TSelectionPoints Points;
};

TEST(TLassoTest, EndsWithItsFirstPointAndGrowsOnlyWhileDrawn)
{
    TLasso lasso;
    lasso.Grow({5, 5}); // a move before any drag adds nothing
    EXPECT_TRUE(lasso.Points().empty());
    lasso.Start({1, 2});
    lasso.Grow({3, 4});
    lasso.Grow({5, 6});
    EXPECT_EQ(std::vector<TPoint>(lasso.Points().begin(), lasso.Points().end()),
              (std::vector<TPoint>{{1, 2}, {3, 4}, {5, 6}, {1, 2}}));
    lasso.Stop();
    lasso.Grow({7, 8}); // moves after the drag leave it alone, however many
    EXPECT_EQ(lasso.Points().size(), 4u);
    EXPECT_EQ(lasso.WindowPolygon(cHeight)[1], (TPoint{3, cHeight - 4}));
}

struct TRectCase
{
    const char* Name;
    TPoint Down, Up;
};
class TSelectionRectTest : public ::testing::TestWithParam<TRectCase>
{
};

TEST_P(TSelectionRectTest, LeftAndTopEdgesInRightAndBottomOut)
{
    // Mouse rectangle x 10..20, y 30..40, that is window y 60..70 (y up).
    TScreenPoints s({{10, 65, 0.5f},       // on the left edge: in
                     {20, 65, 0.5f},       // on the right edge: out
                     {15, 70, 0.5f},       // window y 70 (mouse y 30): out
                     {15, 60, 0.5f},       // window y 60 (mouse y 40): in
                     {15, 65, 0.5f},       // inside
                     {15.4f, 65.4f, 0.5f}, // rounded to whole pixels: inside
                     {25, 65, 0.5f}});     // outside
    TViewSelection selection;
    selection.Rect = SelectionRect(GetParam().Down, GetParam().Up, cHeight);
    EXPECT_EQ(s.Select(selection), (std::vector<std::int32_t>{0, 3, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(AnyDirection, TSelectionRectTest,
                         ::testing::Values(TRectCase{"TopLeftToBottomRight", {10, 30}, {20, 40}},
                                           TRectCase{"BottomRightToTopLeft", {20, 40}, {10, 30}},
                                           TRectCase{"BottomLeftToTopRight", {10, 40}, {20, 30}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TSelectInViewTest, ConcaveLassoLeavesItsNotchOut)
{
    // A U drawn in mouse coordinates: two arms x 0..10 and 20..30 joined at the bottom y 20..30.
    TLasso lasso;
    lasso.Start({0, 0});
    for (TPoint p : {TPoint{10, 0}, TPoint{10, 20}, TPoint{20, 20}, TPoint{20, 0}, TPoint{30, 0},
                     TPoint{30, 30}, TPoint{0, 30}})
        lasso.Grow(p);
    const auto at = [](int x, int y) { return TVector3f{float(x), float(cHeight - y), 0.5f}; };
    TScreenPoints s({at(5, 5), at(15, 5), at(25, 5), at(15, 25), at(15, 15), at(40, 5)});
    TViewSelection selection;
    selection.Shape = TSelectionShape::ssLasso;
    selection.Lasso = lasso.WindowPolygon(cHeight);
    EXPECT_EQ(s.Select(selection), (std::vector<std::int32_t>{0, 2, 3}));
}

TEST(TSelectInViewTest, AltTakesPointsAwayAndPointsOutOfDepthAreNeverInside)
{
    TScreenPoints s({{5, 5, 0.5f}, {6, 6, 1.5f}, {7, 7, -0.1f}, {50, 50, 0.5f}});
    s.Points.PaintAll(cSelectedColor);
    TViewSelection selection;
    selection.Rect = SelectionRect({0, 80}, {20, 100}, cHeight); // window y 0..20
    selection.Subtract = true;
    EXPECT_EQ(s.Select(selection), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(TSelectInViewTest, EscapeKeepsThePointsDoneSoFar)
{
    TScreenPoints s({{5, 5, 0.5f}, {6, 6, 0.5f}, {7, 7, 0.5f}});
    TViewSelection selection;
    selection.Rect = SelectionRect({0, 80}, {20, 100}, cHeight);
    std::int32_t checks = 0;
    EXPECT_EQ(SelectInView(s.Points, s.Screen, selection, [&] { return ++checks == 3; }),
              TViewSelectionEnd::veEscaped);
    EXPECT_EQ(s.Points.SelectedIndices(), (std::vector<std::int32_t>{0, 1}));
}

/// A closed box from -1 to 1 with outward normals at its 8 corners, and a far wall behind it.
struct TBox
{
    TBox()
    {
        for (int i = 0; i < 8; ++i)
            Positions.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
        for (const TVector3f& p : Positions) {
            const float l = std::sqrt(3.0f);
            Normals.push_back({p.X / l, p.Y / l, p.Z / l});
        }
        // Two triangles per face (winding does not matter to the occlusion test).
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        for (const auto& f : faces)
            Triangles.insert(Triangles.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    }
    std::vector<TVector3f> Positions, Normals;
    std::vector<std::int32_t> Triangles;
};

TEST(TVisibilityTesterTest, SeesTheCornersFacingTheCameraWhereverTheTargetIs)
{
    TBox box;
    const TVisibilityTester tester(box.Positions, box.Triangles);
    ASSERT_EQ(tester.TriangleCount(), 12);
    // The camera in front of the +z face: only the four +z corners face it, and nothing is between.
    const TVector3f camera{0, 0, 10};
    std::vector<std::int32_t> seen;
    for (std::int32_t i = 0; i < 8; ++i)
        if (tester.VertexVisible(box.Positions[std::size_t(i)], box.Normals[std::size_t(i)], camera))
            seen.push_back(i);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{4, 5, 6, 7}));
    // A wall between the camera and the box hides everything.
    std::vector<TVector3f> positions = box.Positions;
    std::vector<std::int32_t> triangles = box.Triangles;
    const auto base = std::int32_t(positions.size());
    for (TVector3f p : {TVector3f{-5, -5, 5}, TVector3f{5, -5, 5}, TVector3f{5, 5, 5}, TVector3f{-5, 5, 5}})
        positions.push_back(p);
    triangles.insert(triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    const TVisibilityTester walled(positions, triangles);
    for (std::int32_t i = 4; i < 8; ++i)
        EXPECT_FALSE(walled.VertexVisible(box.Positions[std::size_t(i)], box.Normals[std::size_t(i)], camera))
            << i;
    // Removed faces and indices outside the positions are left out, never read.
    const TVisibilityTester damaged(box.Positions, std::vector<std::int32_t>{-1, -1, -1, 0, 1, 99});
    EXPECT_EQ(damaged.TriangleCount(), 0);
}

TEST(TVisibilityTesterTest, AgreesWithEveryTriangleTestedOnAManyTriangleMesh)
{
    // A wavy 40 x 40 sheet over a ball of segments: the hierarchy's answer is the brute force's.
    std::vector<TVector3f> positions;
    std::vector<std::int32_t> triangles;
    const int n = 40;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            positions.push_back({float(c) * 0.1f,
                                 std::sin(float(c) * 0.7f) * std::cos(float(r) * 0.5f) * 0.3f,
                                 float(r) * 0.1f});
    for (int r = 0; r + 1 < n; ++r)
        for (int c = 0; c + 1 < n; ++c) {
            const int a = r * n + c;
            triangles.insert(triangles.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
        }
    const TVisibilityTester tester(positions, triangles);
    int blocked = 0;
    for (int i = 0; i < 200; ++i) {
        const TVector3f from{float(i % 20) * 0.2f, -1.0f, float(i / 20) * 0.4f};
        const TVector3f to{4.0f - from.X, 1.0f, 4.0f - from.Z};
        bool brute = false;
        for (std::size_t f = 0; f < triangles.size(); f += 3) {
            const TVisibilityTester single(positions, std::span(triangles).subspan(f, 3));
            brute = brute || single.SegmentBlocked(from, to);
        }
        EXPECT_EQ(tester.SegmentBlocked(from, to), brute) << i;
        blocked += brute;
    }
    EXPECT_GT(blocked, 100) << "the sheet lies across most segments";
}

TEST(TViewportWheelTest, ANotchZoomsByTheFactorAndStepsANailEveryThirdNotch)
{
    EXPECT_FLOAT_EQ(WheelDistanceFactor(120, false), 1.1f);
    EXPECT_FLOAT_EQ(WheelDistanceFactor(120, true), 1.02f);
    EXPECT_NEAR(WheelDistanceFactor(-240, false), 1 / (1.1 * 1.1), 1e-6);
    EXPECT_FLOAT_EQ(ViewScale(210, 100), 1.0f);

    TNailWheel wheel;
    std::int32_t cursor = 0;
    std::vector<std::int32_t> visited;
    for (int notch = 0; notch < 9; ++notch)
        if (wheel.Notch()) {
            cursor = TNailWheel::Step(cursor, 3, true);
            visited.push_back(cursor);
        }
    EXPECT_EQ(visited, (std::vector<std::int32_t>{1, 2, 0})) << "nine notches go round three nails once";
    EXPECT_EQ(TNailWheel::Step(0, 3, false), 2);
}

} // namespace
} // namespace tl::app::editing
