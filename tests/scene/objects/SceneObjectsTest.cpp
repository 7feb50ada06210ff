// The scene objects: property rules, dimensions and ray casts, and the GL and GLU calls each family
// draws, against the recording GL table and the recording GLU wrapper.
#include "foundation/Assert.h"
#include "foundation/Classes.h"
#include "render/GLContext.h"
#include "render/GLState.h"
#include "render/PipelineTransformation.h"
#include "scene/Scene.h"
#include "scene/Silhouette.h"
#include "scene/StreamHelpers.h"
#include "scene/objects/Canvas.h"
#include "scene/objects/GeomObjects.h"
#include "scene/objects/Grids.h"
#include "scene/objects/HiddenLineShader.h"
#include "scene/objects/Lines.h"
#include "scene/objects/Nodes.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Primitives.h"
#include "scene/objects/Quadrics.h"
#include "scene/objects/VertexListMesh.h"
#include "tests/scene/RecordedSceneFixture.h"
#include "tests/scene/SceneTestUtil.h"
#include "tests/support/FakeContext.h"
#include "tests/support/RecordingGL.h"
#include "tests/support/RecordingGLU.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::render;
using namespace tl::foundation;
using tl::testsupport::TRecordingGL;
using tl::testsupport::TStandInContext;
using tl::testsupport::TRecordingGLU;

namespace {

/// The calls of a drawing, with the state cache and stand-in context behind it.
class TRecordedTest : public TRecordedSceneFixture
{
protected:
    /// The calls of BuildList alone.
    std::vector<std::string> Build(TGLBaseSceneObject& object)
    {
        // Emptying the recording first leaves just what BuildList sends, not what an earlier frame
        // or a constructor sent. The state cache behind Rci is not reset, so settings made by an
        // earlier build in the same test still hold. The calls come back as a copy, which a later
        // Clear does not touch.
        Recording.Clear();
        object.BuildList(Rci);
        return Recording.Calls();
    }
    // Keeps the calls in recorded order, whatever the order of the names asked for. The opening
    // parenthesis is part of the match, so "Color4f" does not pick up "Color4fv(p)", nor "Begin" a
    // longer name that starts with it.
    [[nodiscard]] std::vector<std::string> Only(const std::vector<std::string>& calls,
                                                std::initializer_list<const char*> names) const
    {
        std::vector<std::string> r;
        for (const std::string& c : calls)
            for (const char* n : names)
                if (c.starts_with(std::string(n) + "("))
                    r.push_back(c);
        return r;
    }
    /// The number of vertices between each Begin and its End.
    [[nodiscard]] static std::vector<std::pair<std::string, int>> Blocks(const std::vector<std::string>& calls)
    {
        // Begin opens a new entry, and any call whose name starts with Vertex adds to the latest
        // one, so Vertex2i, Vertex2f and Vertex3f count alike. Vertices before the first Begin are
        // dropped. The full text of the Begin call is kept, so a test compares the primitive mode
        // together with the count.
        std::vector<std::pair<std::string, int>> blocks;
        for (const std::string& c : calls) {
            if (c.starts_with("Begin("))
                blocks.push_back({c, 0});
            else if (c.starts_with("Vertex") && !blocks.empty())
                ++blocks.back().second;
        }
        return blocks;
    }
};

// ---- Nodes ---------------------------------------------------------------------------------------

TEST(TGLNodesTest, AddNodeFormsArcAndGeometry)
{
    // The three ways to add a node differ in W: three floats give 1, an affine vector gives 0, and
    // a homogeneous vector keeps its own, here 2. The barycentre averages the stored X, Y and Z
    // without dividing by W: (1 + 4 + 7) / 3 = 4.
    TGLNodes nodes(nullptr);
    nodes.AddNode(1.0f, 2.0f, 3.0f);
    nodes.AddNode(TVector3f{4, 5, 6});
    nodes.AddNode(TVector4f{7, 8, 9, 2});
    ExpectNear(nodes[0].AsVector(), {1, 2, 3, 1});
    ExpectNear(nodes[1].AsVector(), {4, 5, 6, 0});
    ExpectNear(nodes[2].AsVector(), {7, 8, 9, 2});
    // The display name shows X, Y and Z with four decimals and leaves W out.
    EXPECT_EQ(nodes[0].DisplayName(), "1.0000; 2.0000; 3.0000");
    ExpectNear(nodes.Barycenter(), {4, 5, 6});

    TGLNodes arc(nullptr);
    // Radii 2 in X and 3 in Y, from 0 to 90 degrees in 4 segments about (10, 20, 5). Four segments
    // need five nodes, both ends included: the first is at 10 + 2 = 12 in X, the last at 20 + 3 =
    // 23 in Y.
    arc.AddXYArc(2, 3, 0, 90, 4, {10, 20, 5});
    ASSERT_EQ(arc.Count(), 5);
    ExpectNear(arc[0].AsVector(), {12, 20, 5, 1});
    ExpectNear(arc[4].AsVector(), {10, 23, 5, 1});

    // With no nodes the bounds stay inverted, the minimum at plus infinity and the maximum at
    // minus infinity, so that the first point merged into them replaces both. Code that reads the
    // extents of an empty list has to expect this and not a box at the origin.
    const TGLNodes::TExtents empty = TGLNodes(nullptr).GetExtents();
    EXPECT_EQ(empty.Min.X, std::numeric_limits<float>::infinity());
    EXPECT_EQ(empty.Max.Z, -std::numeric_limits<float>::infinity());

    TGLNodes r(nullptr);
    r.AddNode(0.0f, 1.0f, 0.0f);
    r.AddNode(0.0f, 0.0f, 1.0f);
    r.RotateAroundX(90);
    ExpectNear(r[0].AsAffineVector(), {0, 0, -1});
    ExpectNear(r[1].AsAffineVector(), {0, 1, 0});
}

/// A quarter turn about each axis takes the first of the other two axes onto the second, or onto its
/// opposite, as each rotation's sign convention gives.
struct TQuarterTurnCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    // A pointer to the member that turns the nodes, so that one test body serves the three axes.
    void (TGLNodes::*Rotate)(float);
    TVector3f From, To;
};

class TGLNodesQuarterTurnTest : public ::testing::TestWithParam<TQuarterTurnCase>
{
};

TEST_P(TGLNodesQuarterTurnTest, MovesTheNodeOntoTheNextAxis)
{
    TGLNodes nodes(nullptr);
    // The affine overload stores a W of 0, which is why the result is compared as an affine
    // vector, without W.
    nodes.AddNode(GetParam().From);
    (nodes.*GetParam().Rotate)(90);
    ExpectNear(nodes[0].AsAffineVector(), GetParam().To);
}

// The sense of the turn is not the same on every axis. About Y and Z a positive angle follows the
// right-hand rule (Z to X, X to Y), while about X it runs the other way and takes Y to minus Z.
// Making the three agree would break the X rows here and the rotation checked in
// AddNodeFormsArcAndGeometry.
INSTANTIATE_TEST_SUITE_P(
    Axes, TGLNodesQuarterTurnTest,
    ::testing::Values(TQuarterTurnCase{"XTakesYToMinusZ", &TGLNodes::RotateAroundX, {0, 1, 0}, {0, 0, -1}},
                      TQuarterTurnCase{"XTakesZToY", &TGLNodes::RotateAroundX, {0, 0, 1}, {0, 1, 0}},
                      TQuarterTurnCase{"YTakesXToMinusZ", &TGLNodes::RotateAroundY, {1, 0, 0}, {0, 0, -1}},
                      TQuarterTurnCase{"YTakesZToX", &TGLNodes::RotateAroundY, {0, 0, 1}, {1, 0, 0}},
                      TQuarterTurnCase{"ZTakesXToY", &TGLNodes::RotateAroundZ, {1, 0, 0}, {0, 1, 0}},
                      TQuarterTurnCase{"ZTakesYToMinusX", &TGLNodes::RotateAroundZ, {0, 1, 0}, {-1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TGLNodesTest, TangentLooksPastCoincidentNeighbours)
{
    // Five nodes, of which 1, 2 and 3 share one place. A plain difference of neighbours would give
    // node 2 a null direction; looking further finds (1, 3, 0) - (1, 0, 0) = (0, 3, 0), returned
    // with length 1.
    TGLNodes nodes(nullptr);
    for (TVector3f p : {TVector3f{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 3, 0}})
        nodes.AddNode(p);
    ExpectNear(nodes.Vector(0), {1, 0, 0});
    // Node 2's neighbours coincide with it: the search runs forward to node 4.
    ExpectNear(nodes.Vector(2), {0, 1, 0});
    // When every node lies at the same point the search finds no direction, and the result is the
    // null vector, not a division by a zero length. Index 3 is one past the end of the three nodes
    // and is stopped by an assertion.
    TGLNodes same(nullptr);
    for (int i = 0; i < 3; ++i)
        same.AddNode(TVector3f{2, 2, 2});
    ExpectNear(same.Vector(1), {0, 0, 0});
    ExpectAssertion([&] { (void)same.Vector(3); }, "Echec de l'assertion");
}

TEST(TGLNodesTest, ChangesInsideAnUpdateNotifyTheOwnerOnce)
{
    TGLScene scene;
    TCountingViewer viewer(scene);
    TGLLines& lines = scene.Objects().AddNewChild<TGLLines>();
    // Creating the lines already marks their structure as changed and may notify the viewer. Both
    // traces are wiped here, so whatever is seen below comes from the node edits.
    lines.ClearStructureChanged();
    viewer.Notices = 0;
    TGLLinesNodes& nodes = lines.Nodes();
    // Between BeginUpdate and EndUpdate two additions and one coordinate write reach the viewer as
    // no notice at all; EndUpdate then sends a single one and marks the structure changed, which
    // is what makes the lines rebuild.
    nodes.BeginUpdate();
    nodes.AddNode(1.0f, 2.0f, 3.0f);
    nodes.AddNode(4.0f, 5.0f, 6.0f);
    nodes[0].SetX(9);
    EXPECT_EQ(viewer.Notices, 0);
    nodes.EndUpdate();
    EXPECT_EQ(viewer.Notices, 1);
    EXPECT_TRUE(lines.Changes().Contains(TObjectChange::ocStructure));
}

TEST_F(TRecordedTest, TessellatedPolygonPassesEveryNodeInOrderOrReversed)
{
    // From here on the GLU calls land in this recorder, while the GL calls still go to the
    // fixture's recording. The recorded "TessVertex" carries no coordinates, so the test sees how
    // many vertices were passed and where they stand among the other calls.
    TRecordingGLU glu;
    TGLNodes nodes(nullptr);
    for (TVector3f p : {TVector3f{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})
        nodes.AddNode(p);
    const TVector3f normal{0, 0, 1};
    nodes.RenderTesselatedPolygon(false, &normal, 1, true);
    // The order matters to GLU: the callbacks are registered before the polygon opens, the contour
    // is nested in the polygon, and the tessellator is deleted once the polygon has ended. The
    // given normal goes to the tessellator and, once for the whole polygon, to GL.
    EXPECT_EQ(glu.FCalls,
              (std::vector<std::string>{"NewTess", "TessCallback(100100)", "TessCallback(100107)",
                                        "TessCallback(100102)", "TessCallback(100109)", "TessCallback(100111)",
                                        "TessNormal", "TessBeginPolygon", "TessBeginContour", "TessVertex",
                                        "TessVertex", "TessVertex", "TessVertex", "TessEndContour",
                                        "TessEndPolygon", "DeleteTess"}));
    EXPECT_EQ(Recording.CallsOf("Normal3fv").size(), 1u);
    glu.FCalls.clear();
    // A division of 4 runs a curve through the nodes: four nodes leave three spans of 4 steps,
    // plus the last point, so 4 * 3 + 1 = 13 vertices. The normal is null here, which the call
    // accepts.
    nodes.RenderTesselatedPolygon(false, nullptr, 4);
    int vertices = 0;
    for (const std::string& c : glu.FCalls)
        vertices += c == "TessVertex";
    EXPECT_EQ(vertices, 4 * 3 + 1);
    glu.FCalls.clear();
    // The higher index goes first, so that index 2 still names the intended node. Two nodes
    // remain; they enclose no area, and the drawing returns before it even creates a tessellator.
    nodes.Delete(3);
    nodes.Delete(2);
    nodes.RenderTesselatedPolygon(false);
    EXPECT_TRUE(glu.FCalls.empty());
}

// ---- Dummy cube and points -----------------------------------------------------------------------

TEST(TGLDummyCubeTest, DimensionsBarycentreAndRayCast)
{
    TGLScene scene;
    TGLDummyCube& cube = scene.Objects().AddNewChild<TGLDummyCube>();
    // The sign of the size is dropped and the dimensions are half sizes: -3 gives 1.5 on each
    // axis.
    cube.SetCubeSize(-3);
    ExpectNear(cube.AxisAlignedDimensionsUnscaled(), {1.5f, 1.5f, 1.5f, 0});
    cube.Position().SetPoint(5, 0, 0);
    ExpectNear(cube.BarycenterAbsolutePosition(), {5, 0, 0, 1});
    // Without children the barycentre is the cube's own position. With them it is the mean of the
    // children's absolute positions, the cube itself not counted: 5 - 5 = 0 and 5 - 3 = 2 average
    // to 1.
    cube.AddNewChild<TGLDummyCube>().Position().SetPoint(-5, 0, 0);
    cube.AddNewChild<TGLDummyCube>().Position().SetPoint(-3, 0, 0);
    ExpectNear(cube.BarycenterAbsolutePosition(), {1, 0, 0, 1});
    // The ray passes straight through the middle of the cube and still misses: a dummy cube takes
    // no part in picking by its own shape.
    EXPECT_FALSE(cube.RayCastIntersect({5, 0, 10, 1}, {0, 0, -1, 0}));
}

TEST_F(TRecordedTest, DummyCubeDrawsItsStippledEdgesOnlyWhenVisibleAtRunTime)
{
    TGLDummyCube& cube = Scene->Objects().AddNewChild<TGLDummyCube>();
    cube.SetCubeSize(2);
    cube.EdgeColor().SetColor(1, 0, 0, 1);
    // A new dummy cube is not visible at run time, so building it issues no GL call at all, not
    // even a change of state.
    EXPECT_TRUE(Build(cube).empty());
    cube.SetVisibleAtRunTime(true);
    const std::vector<std::string> calls = Build(cube);
    // Pointer arguments are recorded as "p", so the colour's values are not compared, just that
    // one colour was sent. The stipple pattern 52428 is 0xCCCC, two bits on and two off.
    EXPECT_EQ(Only(calls, {"LineStipple", "Color4fv"}),
              (std::vector<std::string>{"LineStipple(1, 52428)", "Color4fv(p)"}));
    // A strip of 10 vertices draws 9 edges and 6 loose vertices draw 3 more, which makes the 12
    // edges of a cube. With a size of 2 the corners lie at plus and minus 1.
    EXPECT_EQ(Blocks(calls), (std::vector<std::pair<std::string, int>>{{"Begin(3)", 10}, {"Begin(1)", 6}}));
    EXPECT_EQ(Only(calls, {"Vertex3f"}).front(), "Vertex3f(1, -1, -1)");
}

TEST_F(TRecordedTest, AmalgamatedGroupKeepsItsListUntilAStructureChange)
{
    TGLDummyCube& group = Scene->Objects().AddNewChild<TGLDummyCube>();
    group.SetAmalgamate(true);
    TGLPoints& child = group.AddNewChild<TGLPoints>();
    // Renders one whole frame from the scene's root and keeps the calls that tell compiling a list
    // apart from replaying one. DrawArrays is the child's own drawing and shows up just while the
    // list is compiled.
    auto frame = [&] {
        Recording.Clear();
        Scene->Objects().Render(Rci);
        return Only(Recording.Calls(), {"NewList", "CallList", "DrawArrays"});
    };
    EXPECT_EQ(frame(), (std::vector<std::string>{"NewList(1, 4864)", "DrawArrays(0, 0, 1)", "CallList(1)"}));
    // Moving a child does not invalidate the group's list: the second frame replays list 1 with
    // the child's old place baked in. Whoever changes something inside an amalgamated group has to
    // call StructureChanged on the group, after which a new list, number 2, is compiled.
    child.Position().SetPoint(1, 0, 0);
    EXPECT_EQ(frame(), (std::vector<std::string>{"CallList(1)"}));
    group.StructureChanged();
    EXPECT_EQ(frame().front(), "NewList(2, 4864)");
}

TEST_F(TRecordedTest, PointsTakeTheirColoursFromNoneOneOrAnArray)
{
    TGLPoints& points = Scene->Objects().AddNewChild<TGLPoints>();
    // A new points object starts with one position, as the single point drawn in the amalgamated
    // group above shows, so the list is emptied before three known points go in.
    points.Positions().Clear();
    for (int i = 0; i < 3; ++i)
        points.Positions().Add(float(i), 0.0f, 0.0f);
    EXPECT_EQ(Only(Build(points), {"Color4f", "DrawArrays"}),
              (std::vector<std::string>{"Color4f(1, 1, 1, 1)", "DrawArrays(0, 0, 3)"}));
    // Two colours for three positions: the shorter of the two arrays decides, and 2 points are
    // drawn. Drawing 3 would make GL read past the end of the colours.
    points.Colors().Add(TVector4f{1, 0, 0, 1});
    points.Colors().Add(TVector4f{0, 1, 0, 1});
    const std::vector<std::string> two = Build(points);
    EXPECT_EQ(Only(two, {"DrawArrays", "ColorPointer"}),
              (std::vector<std::string>{"ColorPointer(4, 5126, 0, p)", "DrawArrays(0, 0, 2)"}));
    // The client state goes off as the last call, or the next object drawn would still read its
    // colours from this array.
    EXPECT_EQ(two.back(), "DisableClientState(32886)");
    // Round points add an alpha test at 0.5 besides the point size. The expected list also fixes
    // that the size is sent before the test.
    points.SetStyle(TGLPointStyle::psRound);
    points.SetSize(12);
    EXPECT_EQ(Only(Build(points), {"PointSize", "AlphaFunc"}),
              (std::vector<std::string>{"PointSize(12)", "AlphaFunc(516, 0.5)"}));
}

TEST(TGLPointParametersTest, SizesAndTheirBinaryProperty)
{
    TGLPointParameters p(nullptr);
    // A negative size is raised to 0. Since that leaves the parameters at their defaults, there is
    // nothing to write yet; the property counts as stored once the other two sizes are set.
    p.SetMinSize(-3);
    EXPECT_EQ(p.MinSize(), 0.0f);
    EXPECT_FALSE(p.PointParamsStored());
    p.SetMaxSize(64);
    p.SetFadeTresholdSize(2.5f);
    EXPECT_TRUE(p.PointParamsStored());
    const std::string bytes = p.WritePointParams();
    // Three singles of four bytes each: the minimum 0, the maximum 64 and the threshold 2.5. The
    // length 12 must be given, because the literal holds zero bytes and a string built without it
    // would end at the first.
    EXPECT_EQ(bytes, std::string("\0\0\0\0\0\0\x80\x42\0\0\x20\x40", 12));
    TGLPointParameters q(nullptr);
    q.ReadPointParams(bytes);
    EXPECT_EQ(q.MaxSize(), 64.0f);
    EXPECT_EQ(q.FadeTresholdSize(), 2.5f);
    // Two damaged forms are refused: 8 bytes, one single too few, and a full-length value with a
    // NaN in the middle. The reader has to check the whole value before it stores anything, which
    // the maximum still being 64 confirms.
    EXPECT_THROW(q.ReadPointParams(bytes.substr(0, 8)), EReadError);
    EXPECT_THROW(q.ReadPointParams(PackSingles({1, std::nanf(""), 1})), EReadError);
    EXPECT_EQ(q.MaxSize(), 64.0f) << "a refused property changes nothing";
}

// ---- Lines ---------------------------------------------------------------------------------------

TEST(TGLLinesTest, PropertyRules)
{
    TGLScene scene;
    TCountingViewer viewer(scene);
    TGLLines& lines = scene.Objects().AddNewChild<TGLLines>();
    lines.AddNode(TVector3f{1, 2, 3});
    lines.ClearStructureChanged();
    viewer.Notices = 0;
    // A width equal to the current one and a NaN are both ignored, with no notice and no structure
    // change. A NaN compares unequal to everything, so a plain test for "different from the
    // current value" would let it through.
    lines.SetLineWidth(1.0f);
    lines.SetLineWidth(std::nanf(""));
    EXPECT_EQ(viewer.Notices, 0);
    EXPECT_FALSE(lines.Changes().Contains(TObjectChange::ocStructure));
    lines.SetLineWidth(5.0f);
    EXPECT_EQ(viewer.Notices, 1);
    EXPECT_TRUE(lines.Changes().Contains(TObjectChange::ocStructure));

    lines.AddNode(TVector3f{0, 0, 0});
    // Node 1 gets a colour of its own. Changing the lines' node colour afterwards reaches node 0,
    // which still follows the lines, and leaves node 1 green.
    lines.Nodes().Node(1).Color().SetColor(0, 1, 0, 1);
    TGLColor red(nullptr);
    red.SetColor(1, 0, 0, 1);
    lines.SetNodeColor(red);
    ExpectNear(lines.Nodes().Node(0).Color().Color(), {1, 0, 0, 1});
    ExpectNear(lines.Nodes().Node(1).Color().Color(), {0, 1, 0, 1});
    // Out-of-range values do not raise an error here: a node size of 0 leaves the size at 1, and a
    // division of -5 becomes 1.
    lines.SetNodeSize(0);
    EXPECT_EQ(lines.NodeSize(), 1.0f);
    lines.SetDivision(-5);
    EXPECT_EQ(lines.Division(), 1);
    // The dimensions are the largest absolute coordinates of the nodes, (1, 2, 3) and the origin,
    // measured from the object's own origin and not as half of a bounding box.
    ExpectNear(lines.AxisAlignedDimensionsUnscaled(), {1, 2, 3, 0});
    TGLNodes plain(&lines);
    // Line nodes take settings from the lines that own them, so adding one to a list whose owner
    // is another kind of object fails the cast. A plain TGLNodes list, as above, accepts the lines
    // as its owner.
    EXPECT_THROW(TGLLinesNodes(&scene.Objects()).Add(), std::bad_cast);
}

struct TLinesCase
{
    const char* Name;
    TLineSplineMode Mode;
    int Nodes;
    int Division;
    // The expected Begin calls with their vertex counts, in drawing order; empty when nothing may
    // be drawn.
    std::vector<std::pair<std::string, int>> Blocks;
};

class TLinesDrawTest : public TRecordedTest, public ::testing::WithParamInterface<TLinesCase>
{
};

TEST_P(TLinesDrawTest, BlocksAndVertexCounts)
{
    TGLLines& lines = Scene->Objects().AddNewChild<TGLLines>();
    // Node markers would open blocks of their own and spoil the count, so they are switched off.
    // The nodes zigzag between Y 0 and 1, so no three in a row lie on one line.
    lines.SetNodesAspect(TLineNodesAspect::lnaInvisible);
    lines.SetSplineMode(GetParam().Mode);
    lines.SetDivision(GetParam().Division);
    for (int i = 0; i < GetParam().Nodes; ++i)
        lines.AddNode(float(i), float(i % 2), 0.0f);
    EXPECT_EQ(Blocks(Build(lines)), GetParam().Blocks);
}

// A cubic spline yields (nodes - 1) * division + 1 vertices: 3 * 10 + 1 = 31, and with division 1
// just the 4 nodes. The Bezier curve is one curve over the whole list, so its count depends on the
// division alone: 8 + 1 = 9 for 40 nodes. Segments pass an odd last node on as it is, and GL drops
// it.
INSTANTIATE_TEST_SUITE_P(
    Modes, TLinesDrawTest,
    ::testing::Values(TLinesCase{"OneNodeDrawsNothing", TLineSplineMode::lsmLines, 1, 10, {}},
                      TLinesCase{"Strip", TLineSplineMode::lsmLines, 3, 10, {{"Begin(3)", 3}}},
                      TLinesCase{"SegmentsOddCount", TLineSplineMode::lsmSegments, 3, 10, {{"Begin(1)", 3}}},
                      TLinesCase{"Loop", TLineSplineMode::lsmLoop, 4, 10, {{"Begin(2)", 4}}},
                      TLinesCase{"SplineDivisionOne", TLineSplineMode::lsmCubicSpline, 4, 1, {{"Begin(3)", 4}}},
                      TLinesCase{"SplineDivisionTen", TLineSplineMode::lsmCubicSpline, 4, 10, {{"Begin(3)", 31}}},
                      TLinesCase{"BezierOfManyNodes", TLineSplineMode::lsmBezierSpline, 40, 8, {{"Begin(3)", 9}}},
                      TLinesCase{"NurbsWithoutOrder", TLineSplineMode::lsmNURBSCurve, 4, 10, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TRecordedTest, LineMarkersAndTheNurbsCurve)
{
    TRecordingGLU glu;
    TGLLines& lines = Scene->Objects().AddNewChild<TGLLines>();
    lines.SetSplineMode(TLineSplineMode::lsmNURBSCurve);
    lines.SetNodesAspect(TLineNodesAspect::lnaCube);
    for (int i = 0; i < 4; ++i)
        lines.AddNode(float(i), 0.0f, 0.0f);
    // Without an order no curve is drawn, but each node still gets its wire cube.
    std::vector<std::string> calls = Build(lines);
    EXPECT_TRUE(glu.FCalls.empty());
    // One translation per marker and two blocks per wire cube, the same two that a dummy cube's
    // edges take, make 4 and 8 for four nodes.
    EXPECT_EQ(Only(calls, {"Translatef"}).size(), 4u);
    EXPECT_EQ(Blocks(calls).size(), 8u);
    // A NURBS curve needs as many knots as control points plus its order: 4 + 4 = 8. The repeated
    // 0s and 1s clamp the curve to its first and last node.
    lines.SetNURBSOrder(4);
    for (float k : {0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f})
        lines.NURBSKnots().Add(k);
    (void)Build(lines);
    // The recorder was still empty after the first build, so these calls belong to the second
    // alone. The renderer is created and deleted within one build, and nothing of it outlives the
    // drawing.
    EXPECT_EQ(glu.FCalls, (std::vector<std::string>{"NewNurbsRenderer", "NurbsProperty(100203)",
                                                    "NurbsProperty(100204)", "BeginCurve", "NurbsCurve(8, 4)",
                                                    "EndCurve", "DeleteNurbsRenderer"}));
}

// ---- Sphere --------------------------------------------------------------------------------------

TEST(TGLSphereTest, PropertyRulesAndDimensions)
{
    TGLSphere sphere;
    // Slices and stacks are raised to 1 silently, whereas the angles are guarded by assertions.
    sphere.SetSlices(0);
    sphere.SetStacks(-2);
    EXPECT_EQ(sphere.Slices(), 1);
    EXPECT_EQ(sphere.Stacks(), 1);
    ExpectAssertion([&] { sphere.SetStart(400); }, "Echec de l'assertion");
    EXPECT_EQ(sphere.Start(), 0) << "a refused start is not stored";
    // The start may not pass the stop: with the stop at 200, a start of 250 is refused, though it
    // would be a valid angle by itself.
    sphere.SetStop(200);
    ExpectAssertion([&] { sphere.SetStart(250); }, "Echec de l'assertion");
    // A negative radius counts by its size. Cutting the sphere at the bottom angle 0 does not
    // shrink the dimensions: they stay those of the whole sphere, 2 on each axis.
    sphere.SetRadius(-2);
    sphere.SetBottom(0);
    ExpectNear(sphere.AxisAlignedDimensionsUnscaled(), {2, 2, 2, 0});
    sphere.SetSlices(6);
    // The outline has one point per slice, plus one centre for the cap: 6 + 1 vertices. Its 6
    // edges take 2 indices each, 12 in all, and the cap's 6 triangles take 3 each, 18 in all. The
    // loop below stops at 6 because the last vertex is the centre and does not lie on the circle.
    const std::unique_ptr<TGLSilhouette> s = sphere.GenerateSilhouette({{0, 0, 5}, {0, 0, -1}, TGLSilhouetteStyle::ssOmni, true});
    EXPECT_EQ(s->Vertices().Count(), 6 + 1);
    EXPECT_EQ(s->Indices().Count(), 12);
    EXPECT_EQ(s->CapIndices().Count(), 18);
    for (std::int32_t i = 0; i < 6; ++i) {
        const TVector4f v = s->Vertices()[i];
        EXPECT_NEAR(std::hypot(v.X, v.Y), 2.0f, 1e-5f);
        EXPECT_NEAR(v.Z, 0.0f, 1e-6f) << "the circle faces the viewpoint";
    }
}

struct TRayCase
{
    const char* Name;
    TVector4f Start, Direction;
    bool Hit;
    // Read just when Hit is true; the rows that miss leave them empty.
    TVector4f Point, Normal;
};

class TSphereRayTest : public ::testing::TestWithParam<TRayCase>
{
};

TEST_P(TSphereRayTest, HitPointAndNormal)
{
    TGLScene scene;
    TGLSphere& sphere = scene.Objects().AddNewChild<TGLSphere>();
    sphere.Position().SetPoint(1, 0, 0);
    sphere.SetRadius(0.5f);
    TVector4f point{}, normal{};
    const TRayCase& c = GetParam();
    // An ASSERT and not an EXPECT: after a wrong answer the point and normal would be meaningless,
    // and comparing them would add noise.
    ASSERT_EQ(sphere.RayCastIntersect(c.Start, c.Direction, &point, &normal), c.Hit);
    if (c.Hit) {
        ExpectNear(point, c.Point);
        ExpectNear(normal, c.Normal);
    }
}

// The sphere stands at (1, 0, 0) with radius 0.5. The normal is the hit point less the centre and
// is not brought to length 1: (1, 0, 0.5) - (1, 0, 0) = (0, 0, 0.5). The direction need not have
// length 1 either, as the -2 shows. From inside, the exit point is reported.
INSTANTIATE_TEST_SUITE_P(
    Rays, TSphereRayTest,
    ::testing::Values(TRayCase{"ThroughTheCentre", {1, 0, 5, 1}, {0, 0, -2, 0}, true, {1, 0, 0.5f, 1}, {0, 0, 0.5f, 0}},
                      TRayCase{"FromInsideOnlyTheExit", {1, 0, 0, 1}, {1, 0, 0, 0}, true, {1.5f, 0, 0, 1}, {0.5f, 0, 0, 0}},
                      TRayCase{"Misses", {1, 0.6f, 5, 1}, {0, 0, -1, 0}, false, {}, {}},
                      TRayCase{"PointsAway", {1, 0, 5, 1}, {0, 0, 1, 0}, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TRecordedTest, SphereSlicesStacksAndCaps)
{
    TGLSphere& sphere = Scene->Objects().AddNewChild<TGLSphere>();
    sphere.SetSlices(8);
    sphere.SetStacks(4);
    sphere.SetTopCap(TCapType::ctFlat);
    sphere.SetBottomCap(TCapType::ctCenter);
    // A whole sphere has no caps to draw, whatever their type.
    std::vector<std::string> calls = Build(sphere);
    // One strip per stack, each with two vertices at 8 + 1 slice positions, the first repeated to
    // close the ring: 2 * 9 = 18.
    EXPECT_EQ(Blocks(calls), (std::vector<std::pair<std::string, int>>(4, {"Begin(5)", 18})));
    EXPECT_EQ(Only(calls, {"Scalef", "PushAttrib"}), (std::vector<std::string>{"PushAttrib(8)", "Scalef(0.5, 0.5, 0.5)"}));

    // Cutting at angle 0 opens the sphere at its equator, and now the cap is drawn, after the
    // stacks: a fan of one centre and 9 ring points, 10 vertices. It faces down, out of the
    // remaining upper half.
    sphere.SetBottom(0);
    sphere.SetBottomCap(TCapType::ctFlat);
    calls = Build(sphere);
    ASSERT_EQ(Blocks(calls).back(), (std::pair<std::string, int>{"Begin(6)", 10}));
    const std::vector<std::string> normals = Only(calls, {"Normal3f"});
    EXPECT_EQ(normals.back(), "Normal3f(0, -1, 0)");
    EXPECT_EQ(Only(calls, {"Vertex3f"}).back(), "Vertex3f(0, 0, 0)");
    // Turning the sphere inside out negates the normals and also swaps which winding counts as the
    // front. The second FrontFace call puts the winding back; without it everything drawn
    // afterwards would be culled the wrong way round.
    sphere.SetNormalDirection(TNormalDirection::ndInside);
    calls = Build(sphere);
    EXPECT_EQ(Only(calls, {"Normal3f"}).back(), "Normal3f(0, 1, 0)");
    EXPECT_EQ(Only(calls, {"FrontFace"}), (std::vector<std::string>{"FrontFace(2304)", "FrontFace(2305)"}));
}

// ---- Arrow line ----------------------------------------------------------------------------------

TEST_F(TRecordedTest, ArrowLineHeadsAndShaft)
{
    TRecordingGLU glu;
    TGLArrowLine& arrow = Scene->Objects().AddNewChild<TGLArrowLine>();
    arrow.SetParts({TArrowLinePart::alLine, TArrowLinePart::alTopArrow, TArrowLinePart::alBottomArrow});
    // Clears the GLU recorder, builds the arrow and keeps the quadric shapes. After each call the
    // recorder therefore holds the complete GLU calls of the last build, which the checks at the
    // end of the test use.
    auto quadrics = [&] {
        glu.FCalls.clear();
        (void)Build(arrow);
        std::vector<std::string> r;
        for (const std::string& c : glu.FCalls)
            if (c.starts_with("Cylinder") || c.starts_with("Disk"))
                r.push_back(c);
        return r;
    };
    // Each head is a cylinder call with a disk to close it, and the shaft comes last as a single
    // cylinder. That is why the shorter list below, which equals the first four entries, proves
    // that the shaft is the part left out.
    EXPECT_EQ(quadrics(), (std::vector<std::string>{"Cylinder(16, 4)", "Disk(16, 1)", "Cylinder(16, 4)", "Disk(16, 1)",
                                                    "Cylinder(16, 4)"}));
    EXPECT_EQ(Only(Recording.Calls(), {"Translatef"}),
              (std::vector<std::string>{"Translatef(0, 0, 0.5)", "Translatef(0, 0, 0.5)", "Translatef(0, 0, -0.5)"}));
    // Included heads whose heights reach the whole height leave no shaft.
    arrow.SetHeadStackingStyle(TArrowHeadStackingStyle::ahssIncluded);
    EXPECT_EQ(quadrics(), (std::vector<std::string>{"Cylinder(16, 4)", "Disk(16, 1)", "Cylinder(16, 4)", "Disk(16, 1)"}));
    arrow.SetLoops(0);
    EXPECT_EQ(arrow.Loops(), 1);
    // One quadric serves all the parts: it is created before the first shape and freed after the
    // last.
    EXPECT_EQ(glu.FCalls.front(), "NewQuadric");
    EXPECT_EQ(glu.FCalls.back(), "DeleteQuadric");
}

// ---- Canvas --------------------------------------------------------------------------------------

TEST_F(TRecordedTest, CanvasSharesBlocksBetweenShapesOfOneKind)
{
    {
        // The canvas lives in a scope of its own so that its destructor runs before the last check
        // of the test.
        TGLCanvas canvas(200, 100);
        Recording.Clear();
        // Both lines go into one open block, the change of pen colour between them included, since
        // GL allows a colour inside Begin and End. The pixel is of another kind, so it closes the
        // block and opens its own. That one stays open until StopPrimitive; without this call the
        // last End would be missing from the recording.
        canvas.LineTo(10, 10);
        canvas.SetPenColor(0x0000FF);
        canvas.LineTo(20, 10);
        canvas.PlotPixel(5, 5);
        canvas.StopPrimitive();
        EXPECT_EQ(Only(Recording.Calls(), {"Begin", "End", "Color4fv"}),
                  (std::vector<std::string>{"Begin(1)", "Color4fv(p)", "End()", "Begin(0)", "End()"}));
        Recording.Clear();
        // A single point makes no line, so not even an empty block is opened.
        const TPoint one[] = {{1, 1}};
        canvas.Polyline(one);
        EXPECT_TRUE(Recording.Calls().empty());
        const TPoint two[] = {{1, 1}, {5, 5}};
        canvas.Polyline(two);
        EXPECT_EQ(Blocks(Recording.Calls()), (std::vector<std::pair<std::string, int>>{{"Begin(3)", 2}}));
        Recording.Clear();
        // A width of 0 is raised to 1 and sends nothing to GL, as the complete list of calls below
        // shows. The frame is a closed loop of four corners, each passed exactly as given.
        canvas.SetPenWidth(0);
        EXPECT_EQ(canvas.PenWidth(), 1);
        canvas.FrameRect(2, 3, 40, 30);
        EXPECT_EQ(Recording.Calls(), (std::vector<std::string>{"Begin(2)", "Vertex2i(2, 3)", "Vertex2i(40, 3)",
                                                               "Vertex2i(40, 30)", "Vertex2i(2, 30)", "End()"}));
        // Cleared just before the scope ends, so the list compared below holds what the destructor
        // sends: it pops both matrices, undoing what the canvas set up, and leaves matrix mode
        // 5888 selected.
        Recording.Clear();
    }
    EXPECT_EQ(Recording.Calls(),
              (std::vector<std::string>{"MatrixMode(5889)", "PopMatrix()", "MatrixMode(5888)", "PopMatrix()"}));
}

TEST_F(TRecordedTest, CanvasEllipsesArcsAndGradients)
{
    TGLCanvas canvas(200, 100);
    // Runs one drawing against an empty recording and returns its blocks. The calls stay in the
    // recording, so the check of the first vertex further down can still read them.
    auto vertices = [&](auto draw) {
        Recording.Clear();
        draw();
        return Blocks(Recording.Calls());
    };
    // The number of points grows with the radius but has a floor: radius 0 still gives 17, radius
    // 100 gives 57. The outline begins on the positive X side, at 50 + 100 = 150.
    EXPECT_EQ(vertices([&] { canvas.Ellipse(50.0f, 50.0f, 0.0f); }),
              (std::vector<std::pair<std::string, int>>{{"Begin(3)", 17}}));
    EXPECT_EQ(vertices([&] { canvas.Ellipse(50.0f, 50.0f, 100.0f); }),
              (std::vector<std::pair<std::string, int>>{{"Begin(3)", 57}}));
    EXPECT_EQ(Only(Recording.Calls(), {"Vertex2f"}).front(), "Vertex2f(150, 50)");
    // Equal angles make a full turn: n + 1 steps and the end point, which meets the start.
    const auto arc = vertices([&] { canvas.Arc(0.0f, 0.0f, 100.0f, 100.0f, 0.0f, 0.0f); });
    // Here n is 10: the 11 points of n + 1 steps and the end point make 12.
    EXPECT_EQ(arc, (std::vector<std::pair<std::string, int>>{{"Begin(3)", 12}}));
    // Both X values are 5, so the box of this arc has no width, and nothing is drawn.
    EXPECT_EQ(vertices([&] { canvas.Arc(5.0f, 0.0f, 5.0f, 100.0f, 0.0f, 1.0f); }).size(), 0u);
    Recording.Clear();
    // Four colours for the corners and a fifth after them. The last one restores the pen colour,
    // or the next shape would inherit the colour of the last corner.
    canvas.FillRectGradient(0.0f, 0.0f, 10.0f, 10.0f, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1});
    EXPECT_EQ(Only(Recording.Calls(), {"Color4fv"}).size(), 5u);
    EXPECT_EQ(Recording.Calls().back(), "Color4fv(p)");
}

// ---- Grid ----------------------------------------------------------------------------------------

struct TScaleCase
{
    float Min, Max, Origin, Step;
    // The expected first sample, derived from the four values above.
    float StepBase;
};

TEST(TGLSamplingScaleTest, RulesAndFirstSample)
{
    TGLSamplingScale s(nullptr);
    // A step of 0 would never get from the minimum to the maximum, so it becomes 1.
    s.SetStep(0);
    EXPECT_EQ(s.Step(), 1.0f);
    // Raising the minimum above the maximum takes the maximum along, so the range is never
    // inverted: 5 becomes 10.
    s.SetMax(5);
    s.SetMin(10);
    EXPECT_EQ(s.Max(), 10.0f);
    // An origin at or above the minimum is walked down in whole steps while it stays in range: 2
    // stays 2, and 0 goes to -50. An origin below it is walked up by its whole steps plus one, so
    // it lands strictly beyond the minimum: -7 gives 3, and -10 gives 5 even though 0 would lie on
    // the same raster.
    for (const TScaleCase& c : {TScaleCase{0, 10, 2, 5, 2}, TScaleCase{0, 10, -10, 5, 5}, TScaleCase{0, 10, -7, 5, 3},
                                TScaleCase{-50, 50, 0, 5, -50}, TScaleCase{3, 10, 3, 5, 3}}) {
        // The minimum goes in before the maximum, because setting it can push the maximum up; in
        // this order the maximum of the case has the last word.
        s.SetMin(c.Min);
        s.SetMax(c.Max);
        s.SetOrigin(c.Origin);
        s.SetStep(c.Step);
        EXPECT_FLOAT_EQ(s.StepBase(), c.StepBase) << c.Origin;
    }
    s.SetMin(-50);
    s.SetMax(50);
    // The step is still 5 from the last case: (50 + 50) / 5 = 20. This counts steps, so a run over
    // the range can have 21 samples.
    EXPECT_EQ(s.MaxStepCount(), 20);
    // With false the run shrinks to the origin alone, first and last sample being the same: an
    // axis that is not to be sampled still gives one position to draw at.
    const TGLSamplingScale::TRun off = s.SetBaseStepMaxToVars(false);
    EXPECT_EQ(off.Base, s.Origin());
    EXPECT_EQ(off.Max, s.Origin());
}

TEST_F(TRecordedTest, FloorGridDrawsTwentyOneLinesAlongXAndAlongZ)
{
    TGLXYZGrid& grid = AddFloorGrid(Scene->Objects());
    std::vector<std::string> calls = Build(grid);
    // From -50 to 50 by 5 makes 21 samples on each axis, hence 21 lines along X and 21 along Z,
    // and each line has a vertex at every sample.
    EXPECT_EQ(Blocks(calls), (std::vector<std::pair<std::string, int>>(42, {"Begin(3)", 21})));
    const std::vector<std::string> v = Only(calls, {"Vertex3f"});
    EXPECT_EQ(v.front(), "Vertex3f(-50, 0, -50)");
    EXPECT_EQ(v[20], "Vertex3f(50, 0, -50)");
    // The first 21 * 21 vertices are the lines along X; at this index the lines along Z begin, and
    // from here it is Z that advances by 5 from one vertex to the next.
    EXPECT_EQ(v[21 * 21], "Vertex3f(-50, 0, -50)");
    EXPECT_EQ(v[21 * 21 + 1], "Vertex3f(-50, 0, -45)");
    EXPECT_EQ(v.back(), "Vertex3f(50, 0, 50)");

    // In this style a line is just its two end points. With the origin at -48 the X samples run
    // from -48 to 47, which is 20 and not 21, so there are 21 + 20 lines. The lines along X still
    // reach from -50 to 50: their ends come from the range, not from the samples.
    grid.SetLinesStyle(TXYZGridLinesStyle::glsLine);
    grid.XSamplingScale().SetOrigin(-48);
    calls = Build(grid);
    const std::vector<std::string> line = Only(calls, {"Vertex3f"});
    EXPECT_EQ(line.size(), (21u + 20u) * 2);
    EXPECT_EQ(line[0], "Vertex3f(-50, 0, -50)");
    EXPECT_EQ(line[1], "Vertex3f(50, 0, -50)");
}

TEST_F(TRecordedTest, HeightFieldStripsAndTriangleCount)
{
    TGLHeightField& field = Scene->Objects().AddNewChild<TGLHeightField>();
    // Without a height function there is nothing to sample, and the build sends no call.
    EXPECT_TRUE(Build(field).empty());
    // X has the samples 0 to 2 and Y the samples 0 to 3. Three strips run between the four rows,
    // each with two vertices per X sample, so 6. That makes 3 * 4 = 12 triangles, the same as two
    // for each of the 2 * 3 cells.
    field.XSamplingScale().SetMax(2);
    field.XSamplingScale().SetStep(1);
    field.YSamplingScale().SetMax(3);
    field.YSamplingScale().SetStep(1);
    field.SetOnGetHeight([](float x, float y, float& z, TVector4f&, TTexPoint&) { z = x + 10 * y; });
    const std::vector<std::string> calls = Build(field);
    EXPECT_EQ(Blocks(calls), (std::vector<std::pair<std::string, int>>(3, {"Begin(5)", 6})));
    EXPECT_EQ(field.TriangleCount(), 2 * (2 * 4 - 2));
}

// Colours tracked by colour material (a mesh's vertex colours, a height field's colour mode) draw
// over the default material colours on both faces, whatever material the pass held before; the
// state cache mirrors each face on its own and must hold them for both.
TEST_F(TRecordedTest, TrackedColoursSetTheDefaultMaterialOnBothFaces)
{
    TGLMesh& colouredMesh = Scene->Objects().AddNewChild<TGLMesh>(); // vmVNCT, one default triangle
    TGLMesh& plainColours = Scene->Objects().AddNewChild<TGLMesh>();
    plainColours.SetVertexMode(TVertexMode::vmVNC);
    TGLHeightField& field = Scene->Objects().AddNewChild<TGLHeightField>();
    field.XSamplingScale().SetMax(1);
    field.YSamplingScale().SetMax(1);
    // The callback fills in the height and the colour through its references, giving the field a
    // green of its own that is none of the default material colours.
    field.SetOnGetHeight([](float, float, float& z, TVector4f& color, TTexPoint&) {
        z = 0;
        color = {0, 1, 0, 1};
    });
    field.SetColorMode(THeightFieldColorMode::hfcmAmbientAndDiffuse);
    const std::pair<const char*, TGLBaseSceneObject*> objects[] = {
        {"mesh VNCT", &colouredMesh}, {"mesh VNC", &plainColours}, {"height field", &field}};
    TGLStateCache& states = *Rci.GLStates;
    for (const auto& [name, object] : objects) {
        SCOPED_TRACE(name);
        // Both faces are preloaded with values that differ from the defaults in every component,
        // shininess included. An object that forgot a component or a face would leave one of these
        // values in the cache and fail below.
        for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack})
            states.SetGLMaterialColors(face, {0.1f, 0, 0, 1}, {0, 0.3f, 0, 1}, {0, 0, 0.5f, 1}, {1, 1, 1, 1},
                                       64);
        std::vector<std::string> calls;
        ASSERT_NO_THROW(calls = Build(*object));
        EXPECT_EQ(Only(calls, {"ColorMaterial"}).size(), 1u);
        EXPECT_TRUE(states.IsEnabled(TGLState::stColorMaterial));
        for (const TCullFaceMode face : {TCullFaceMode::cmFront, TCullFaceMode::cmBack}) {
            ExpectNear(states.MaterialEmission(face), {0, 0, 0, 1});
            ExpectNear(states.MaterialAmbient(face), {0.2f, 0.2f, 0.2f, 1});
            ExpectNear(states.MaterialDiffuse(face), {0.8f, 0.8f, 0.8f, 1});
            ExpectNear(states.MaterialSpecular(face), {0, 0, 0, 1});
            EXPECT_EQ(states.MaterialShininess(face), 0);
        }
        // GL itself got them for each face.
        EXPECT_EQ(Only(calls, {"Materialfv"}).size(), 8u);
        EXPECT_EQ(Only(calls, {"Materiali"}).size(), 2u);
    }
}

// A translucent sprite under lighting draws with its alpha in the diffuse colour of both faces, each
// face keeping its own colour: the state cache takes the faces one at a time.
TEST_F(TRecordedTest, ATranslucentSpriteUnderLightingSetsTheAlphaOfBothFaces)
{
    TGLSprite& sprite = Scene->Objects().AddNewChild<TGLSprite>();
    sprite.SetAlphaChannel(0.25f);
    TGLStateCache& states = *Rci.GLStates;
    states.Enable(TGLState::stLighting);
    // The faces get different diffuse colours on purpose: code that read one face and wrote the
    // result to both would pass with equal colours, but not with these.
    states.SetGLMaterialColors(TCullFaceMode::cmFront, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1},
                               {0.1f, 0.2f, 0.3f, 1}, {0, 0, 0, 1}, 0);
    states.SetGLMaterialColors(TCullFaceMode::cmBack, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1},
                               {0.4f, 0.5f, 0.6f, 1}, {0, 0, 0, 1}, 0);
    std::vector<std::string> calls;
    ASSERT_NO_THROW(calls = Build(sprite));
    ExpectNear(states.MaterialDiffuse(TCullFaceMode::cmFront), {0.1f, 0.2f, 0.3f, 0.25f});
    ExpectNear(states.MaterialDiffuse(TCullFaceMode::cmBack), {0.4f, 0.5f, 0.6f, 0.25f});
    // One diffuse colour per face. Ambient, emission and specular keep their values and are not
    // sent again.
    EXPECT_EQ(Only(calls, {"Materialfv"}).size(), 2u);
    EXPECT_EQ(Blocks(calls), (std::vector<std::pair<std::string, int>>{{"Begin(7)", 4}}));
}

// ---- Polyhedra -----------------------------------------------------------------------------------

TEST(TPolyhedraTest, FacesPointOutwardAndVerticesLieOnOneSphere)
{
    for (const TPolyhedronTable* t : {&DodecahedronTable(), &IcosahedronTable(), &OctahedronTable(), &TetrahedronTable()}) {
        // The first vertex sets the radius that the others have to match. The solids differ in
        // size, so no fixed value is used.
        const float radius = LengthVector3f(t->Vertices[0]);
        for (TVector3f v : t->Vertices)
            EXPECT_NEAR(LengthVector3f(v), radius, 1e-5f);
        for (const std::vector<int>& f : t->Faces) {
            // The first three vertices of a face, in their stored order, give its normal, so the
            // test pins the winding as well as the shape.
            const TVector3f n = TriangleNormal(t->Vertices[std::size_t(f[0])], t->Vertices[std::size_t(f[1])],
                                               t->Vertices[std::size_t(f[2])]);
            // The vertices are summed and not averaged, since just the sign of the dot product
            // counts. For a solid around the origin the sum points from the middle out through the
            // face, so a positive product means that the normal points outward.
            TVector3f centre{0, 0, 0};
            for (int i : f)
                centre = {centre.X + t->Vertices[std::size_t(i)].X, centre.Y + t->Vertices[std::size_t(i)].Y,
                          centre.Z + t->Vertices[std::size_t(i)].Z};
            EXPECT_GT(DotVector3f(n, centre), 0.0f);
        }
    }
}

// ---- Scene stream --------------------------------------------------------------------------------

TEST(TSceneObjectsStreamTest, ObjectsRoundTripThroughTheSceneStream)
{
    TGLScene scene;
    TGLDummyCube& cube = scene.Objects().AddNewChild<TGLDummyCube>();
    // Each object gets a name because the checks after loading find it by name.
    cube.SetName("cube");
    cube.SetCubeSize(2.5f);
    cube.SetVisibleAtRunTime(true);
    cube.EdgeColor().SetColor(1, 0, 0, 1);
    TGLPoints& points = cube.AddNewChild<TGLPoints>();
    points.SetName("points");
    points.SetSize(12);
    points.SetStyle(TGLPointStyle::psRound);
    points.PointParameters().SetMaxSize(64);
    TGLLines& lines = scene.Objects().AddNewChild<TGLLines>();
    lines.SetName("lines");
    lines.AddNode(TVector3f{1, 2, 3});
    lines.AddNode(4.0f, 5.0f, 6.0f);
    lines.Nodes().Node(1).Color().SetColor(0, 1, 0, 1);
    lines.SetLineWidth(5);
    lines.SetNodesAspect(TLineNodesAspect::lnaInvisible);
    lines.SetSplineMode(TLineSplineMode::lsmCubicSpline);
    TGLXYZGrid& grid = scene.Objects().AddNewChild<TGLXYZGrid>();
    grid.SetName("grid");
    grid.XSamplingScale().SetMin(-50);
    grid.XSamplingScale().SetMax(50);
    grid.XSamplingScale().SetStep(5);
    grid.SetParts({TXYZGridPart::gpX, TXYZGridPart::gpZ});
    TGLSphere& sphere = scene.Objects().AddNewChild<TGLSphere>();
    sphere.SetName("sphere");
    sphere.SetRadius(2);
    sphere.SetBottom(-30);
    sphere.SetBottomCap(TCapType::ctFlat);
    TGLArrowLine& arrow = scene.Objects().AddNewChild<TGLArrowLine>();
    arrow.SetName("arrow");
    arrow.SetParts({TArrowLinePart::alLine, TArrowLinePart::alBottomArrow});
    arrow.SetTopArrowHeadRadius(0.3f);

    TMemoryStream stream;
    scene.SaveToStream(stream);
    TGLScene loaded;
    // Saving leaves the position at the end of the stream, so it has to go back to the start
    // before loading.
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    // Casting to a reference throws when the loaded object has another class, so the class is
    // tested along with the properties.
    auto& c = dynamic_cast<TGLDummyCube&>(*loaded.Objects().FindChild("cube", true));
    EXPECT_EQ(c.CubeSize(), 2.5f);
    EXPECT_TRUE(c.VisibleAtRunTime());
    ExpectNear(c.EdgeColor().Color(), {1, 0, 0, 1});
    // The points hang under the cube and not directly under the root, so the search has to pass
    // false to go below the root's own children. The other objects are found with true.
    auto& p = dynamic_cast<TGLPoints&>(*loaded.Objects().FindChild("points", false));
    EXPECT_EQ(p.Size(), 12.0f);
    EXPECT_EQ(p.Style(), TGLPointStyle::psRound);
    EXPECT_EQ(p.PointParameters().MaxSize(), 64.0f);
    auto& l = dynamic_cast<TGLLines&>(*loaded.Objects().FindChild("lines", true));
    ASSERT_EQ(l.Nodes().Count(), 2);
    // The W of each node survives as well: 0 from the affine overload and 1 from the three floats.
    ExpectNear(l.Nodes()[0].AsVector(), {1, 2, 3, 0});
    ExpectNear(l.Nodes()[1].AsVector(), {4, 5, 6, 1});
    ExpectNear(l.Nodes().Node(1).Color().Color(), {0, 1, 0, 1});
    EXPECT_EQ(l.LineWidth(), 5.0f);
    EXPECT_EQ(l.NodesAspect(), TLineNodesAspect::lnaInvisible);
    EXPECT_EQ(l.SplineMode(), TLineSplineMode::lsmCubicSpline);
    auto& g = dynamic_cast<TGLXYZGrid&>(*loaded.Objects().FindChild("grid", true));
    EXPECT_EQ(g.XSamplingScale().Min(), -50.0f);
    EXPECT_EQ(g.XSamplingScale().Step(), 5.0f);
    EXPECT_EQ(g.Parts(), (TXYZGridParts{TXYZGridPart::gpX, TXYZGridPart::gpZ}));
    auto& s = dynamic_cast<TGLSphere&>(*loaded.Objects().FindChild("sphere", true));
    EXPECT_EQ(s.Radius(), 2.0f);
    EXPECT_EQ(s.Bottom(), -30);
    EXPECT_EQ(s.BottomCap(), TCapType::ctFlat);
    auto& a = dynamic_cast<TGLArrowLine&>(*loaded.Objects().FindChild("arrow", true));
    EXPECT_EQ(a.Parts(), (TArrowLineParts{TArrowLinePart::alLine, TArrowLinePart::alBottomArrow}));
    EXPECT_EQ(a.TopArrowHeadRadius(), 0.3f);
    // This radius was not set above. It checks that a property left alone comes back with its
    // default.
    EXPECT_EQ(a.BottomRadius(), 0.1f);
}

TEST(TSceneObjectsStreamTest, DamagedPropertiesAreRefusedWhole)
{
    TGLScene scene;
    TGLSphere& sphere = scene.Objects().AddNewChild<TGLSphere>();
    sphere.SetStart(10);
    sphere.SetStop(20);
    TMemoryStream stream;
    scene.SaveToStream(stream);
    std::string bytes = stream.DataString();
    // Cut anywhere: a clear error, never a crash or a half-read scene.
    for (std::size_t cut : {bytes.size() - 1, bytes.size() - 9, bytes.size() / 2}) {
        TMemoryStream damaged(bytes.substr(0, cut));
        TGLScene target;
        // An object that is in the target before loading. That it can still be found afterwards
        // shows that a failed load does not empty the scene it was called on.
        target.Objects().AddNewChild<TGLDummyCube>().SetName("kept");
        EXPECT_THROW(target.LoadFromStream(damaged), EFilerException) << cut;
        EXPECT_NE(target.Objects().FindChild("kept", true), nullptr) << cut;
    }
}

/// Two counts of an object whose product is what it draws.
template <class T, class B>
std::function<void(TGLScene&)> Pair(void (B::*first)(std::int32_t), void (B::*second)(std::int32_t),
                                    std::int32_t n = 2048)
{
    // Captured by value, because the returned function runs long after the arguments of Pair are
    // gone. T is named by the caller, while B is deduced as the class that declares the setters,
    // which may be a base of T. Both setters must come from the same class.
    return [=](TGLScene& s) {
        T& object = s.Objects().AddNewChild<T>();
        (object.*first)(n);
        (object.*second)(n);
    };
}

/// A sampling scale from 0 to n by 1.
void Samples(TGLSamplingScale& scale, float n)
{
    // Both ends are samples, so n steps give n + 1 of them: 2048 makes 2049.
    scale.SetMin(0);
    scale.SetMax(n);
    scale.SetStep(1);
}

// Sizes a file asks for that no one could draw (every slice or sample is drawn each frame) are refused
// at load, the scene left as it was: single counts, and the products of counts that multiply, each
// within the single cap.
TEST(TSceneObjectsStreamTest, UndrawableSizesAreRefusedWhole)
{
    // Each entry builds a scene that can be made and saved without complaint; the refusal belongs
    // to loading. An entry should hold one undrawable object, so that a failure names its cause
    // through the index in the trace.
    const std::function<void(TGLScene&)> builds[] = {
        [](TGLScene& s) { s.Objects().AddNewChild<TGLSphere>().SetSlices(stream::cMaxTessellation + 1); },
        [](TGLScene& s) { s.Objects().AddNewChild<TGLSuperellipsoid>().SetStacks(100000); },
        [](TGLScene& s) {
            TGLXYZGrid& grid = s.Objects().AddNewChild<TGLXYZGrid>();
            // The range divided by the step is 2e33, far more than a 32-bit integer holds. The
            // check has to judge the count before it is narrowed to an integer.
            grid.XSamplingScale().SetMin(-1e30f);
            grid.XSamplingScale().SetMax(1e30f);
            grid.XSamplingScale().SetStep(1e-3f);
        },
        Pair<TGLTorus>(&TGLTorus::SetRings, &TGLTorus::SetSides, 1 << 20),
        Pair<TGLTorus>(&TGLTorus::SetRings, &TGLTorus::SetSides),
        [](TGLScene& s) {
            TGLPlane& plane = s.Objects().AddNewChild<TGLPlane>();
            // The product is 2 to the 40th, whose low 32 bits are zero. Multiplied in 32 bits it
            // would look like no tiles at all, so a check on the product needs a wider type.
            plane.SetXTiles(1 << 20);
            plane.SetYTiles(1 << 20);
        },
        [](TGLScene& s) {
            TGLPlane& plane = s.Objects().AddNewChild<TGLPlane>();
            // Here the product is 4194304, which fits in 32 bits with ease, so this entry tests
            // the cap on the product and not an overflow.
            plane.SetXTiles(2048);
            plane.SetYTiles(2048);
        },
        Pair<TGLSphere>(&TGLSphere::SetSlices, &TGLSphere::SetStacks),
        Pair<TGLSuperellipsoid>(&TGLSuperellipsoid::SetSlices, &TGLSuperellipsoid::SetStacks),
        Pair<TGLDisk>(&TGLDisk::SetSlices, &TGLDisk::SetLoops),
        Pair<TGLCapsule>(&TGLCapsule::SetSlices, &TGLCapsule::SetStacks),
        Pair<TGLCylinder>(&TGLCylinder::SetSlices, &TGLCylinder::SetStacks),
        Pair<TGLCone>(&TGLCone::SetSlices, &TGLCone::SetLoops),
        Pair<TGLAnnulus>(&TGLAnnulus::SetSlices, &TGLAnnulus::SetStacks),
        Pair<TGLArrowLine>(&TGLArrowLine::SetSlices, &TGLArrowLine::SetLoops),
        Pair<TGLArrowArc>(&TGLArrowArc::SetSlices, &TGLArrowArc::SetStacks),
        [](TGLScene& s) {
            TGLLines& lines = s.Objects().AddNewChild<TGLLines>();
            // The nodes multiply with the division: 300 nodes leave 299 spans, each with as many
            // steps as a single count may have.
            for (int i = 0; i < 300; ++i)
                lines.AddNode(float(i), 0.0f, 0.0f);
            lines.SetSplineMode(TLineSplineMode::lsmCubicSpline);
            lines.SetDivision(stream::cMaxTessellation);
        },
        [](TGLScene& s) {
            TGLPolygon& polygon = s.Objects().AddNewChild<TGLPolygon>();
            for (int i = 0; i < 300; ++i)
                polygon.AddNode(float(i), float(i % 2), 0.0f);
            polygon.SetSplineMode(TLineSplineMode::lsmCubicSpline);
            polygon.SetDivision(stream::cMaxTessellation);
        },
        [](TGLScene& s) {
            TGLPolygon& polygon = s.Objects().AddNewChild<TGLPolygon>();
            polygon.AddNode(0.0f, 0.0f, 0.0f);
            // Not a size but a coordinate: a NaN in one node is refused at load as well.
            polygon.AddNode(std::nanf(""), 1.0f, 0.0f);
            polygon.AddNode(1.0f, 0.0f, 0.0f);
        },
        [](TGLScene& s) {
            TGLHeightField& field = s.Objects().AddNewChild<TGLHeightField>();
            Samples(field.XSamplingScale(), 2048);
            Samples(field.YSamplingScale(), 2048);
        },
        [](TGLScene& s) {
            TGLXYZGrid& grid = s.Objects().AddNewChild<TGLXYZGrid>();
            // Three axes of 201 samples: every line along one axis needs a vertex at each of its
            // samples, so one axis alone comes to 201 * 201 * 201 = 8120601 vertices.
            for (TGLSamplingScale* scale :
                 {&grid.XSamplingScale(), &grid.YSamplingScale(), &grid.ZSamplingScale()})
                Samples(*scale, 200);
            grid.SetParts({TXYZGridPart::gpX, TXYZGridPart::gpY, TXYZGridPart::gpZ});
        },
    };
    for (std::size_t i = 0; i < std::size(builds); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        TGLScene scene;
        builds[i](scene);
        TMemoryStream stream;
        scene.SaveToStream(stream);
        stream.SetPosition(0);
        TGLScene target;
        target.Objects().AddNewChild<TGLDummyCube>().SetName("kept");
        // The stream itself is whole and was written by the same code, so the error comes from the
        // check on the values and not from broken data.
        EXPECT_THROW(target.LoadFromStream(stream), EReadError);
        EXPECT_NE(target.Objects().FindChild("kept", true), nullptr);
    }

    // At the cap, and a grid of the same samples that draws single lines, still load.
    TGLScene scene;
    // 1024 * 1024 = 1048576 is still accepted, against the refused 2048 * 2048 above. The grid has
    // the samples of the last refused entry, but with two vertices per line it needs about 40401 *
    // 2 for an axis, so its limit has to depend on the line style.
    Pair<TGLTorus>(&TGLTorus::SetRings, &TGLTorus::SetSides, 1024)(scene);
    TGLXYZGrid& grid = scene.Objects().AddNewChild<TGLXYZGrid>();
    for (TGLSamplingScale* scale : {&grid.XSamplingScale(), &grid.YSamplingScale(), &grid.ZSamplingScale()})
        Samples(*scale, 200);
    grid.SetParts({TXYZGridPart::gpX, TXYZGridPart::gpY, TXYZGridPart::gpZ});
    grid.SetLinesStyle(TXYZGridLinesStyle::glsLine);
    TMemoryStream stream(Saved(scene));
    TGLScene target;
    target.LoadFromStream(stream);
    EXPECT_EQ(target.Objects().Count(), 2);
}

} // namespace

namespace {

TEST_F(TRecordedTest, TessellatorCombinesTheCrossingsOfAStarInItsOwnStorage)
{
    // The system's tessellator, drawing into the recording table: a star of 31 points joined every
    // 15th crosses itself hundreds of times, each crossing a combined vertex kept until the end.
    TGLNodes nodes(nullptr);
    constexpr int n = 31;
    for (int i = 0; i < n; ++i) {
        // 31 is prime, so stepping by 15 visits every point once before it returns to the start,
        // which gives one closed outline. No GLU recorder is set up in this test, so the
        // tessellation really runs.
        const float a = 2 * 3.14159265f * float(i * 15 % n) / float(n);
        nodes.AddNode(TVector3f{std::cos(a), std::sin(a), 0});
    }
    const TVector3f normal{0, 0, 1};
    nodes.RenderTesselatedPolygon(true, &normal);
    const std::vector<std::pair<std::string, int>> blocks = Blocks(Recording.Calls());
    int vertices = 0;
    for (const auto& b : blocks)
        vertices += b.second;
    // More vertices than the 31 nodes could account for by a simple triangulation, so the
    // crossings did take part. Passing true asks for texture coordinates, and each vertex drawn,
    // combined ones included, has to come with one.
    EXPECT_GT(vertices, 3 * n);
    EXPECT_EQ(Recording.CallsOf("TexCoord2f").size(), std::size_t(vertices));
}

} // namespace

// ---- Plane, sprite, cube -------------------------------------------------------------------------

namespace {

TEST_F(TRecordedTest, PlaneTilesAndItsCachedMesh)
{
    TGLPlane& plane = Scene->Objects().AddNewChild<TGLPlane>();
    // The scope cannot exceed 1, so the 2 leaves it at 1. An untiled plane is two triangles, 6
    // vertices.
    plane.SetXScope(2);
    EXPECT_EQ(plane.XScope(), 1.0f);
    EXPECT_EQ(Blocks(Build(plane)), (std::vector<std::pair<std::string, int>>{{"Begin(4)", 6}}));
    plane.SetXTiles(2);
    plane.SetYTiles(3);
    plane.SetXOffset(0.25f);
    plane.SetYScope(0.5f);
    plane.SetStyle({TPlaneStyle::psTileTexture});
    const std::vector<std::string> calls = Build(plane);
    EXPECT_EQ(Blocks(calls), (std::vector<std::pair<std::string, int>>{{"Begin(4)", 2 * 3 * 6}}));
    const std::vector<std::string> tex = Only(calls, {"TexCoord2f"});
    EXPECT_EQ(tex.front(), "TexCoord2f(0, 0)") << "the tiled mesh starts at 0 whatever the offsets";
    // The far corner is tiles times scope: 2 * 1 in X and 3 * 0.5 = 1.5 in Y.
    EXPECT_NE(std::find(tex.begin(), tex.end(), "TexCoord2f(2, 1.5)"), tex.end());
    ASSERT_TRUE(plane.HasMesh());
    // A change of style keeps the cached mesh, while a change of width alters the vertices and has
    // to drop it. A new property that shapes the tiles needs to drop it too, or the old mesh would
    // go on being drawn.
    plane.SetStyle({TPlaneStyle::psTileTexture, TPlaneStyle::psSingleQuad});
    EXPECT_TRUE(plane.HasMesh());
    plane.SetWidth(3);
    EXPECT_FALSE(plane.HasMesh());
}

TEST(TGLPlaneTest, RayCastsFromEitherSide)
{
    TGLScene scene;
    TGLPlane& plane = scene.Objects().AddNewChild<TGLPlane>();
    // The plane lies at Z 1 and reaches 0.5 to either side of its centre. So X 0.2 and Y 0.4 hit
    // and X 0.6 misses.
    plane.Position().SetPoint(0, 0, 1);
    TVector4f point{}, normal{};
    EXPECT_FALSE(plane.RayCastIntersect({0, 0, 3, 1}, {0, 0, 1, 0}, &point, &normal)) << "above, pointing up";
    ASSERT_TRUE(plane.RayCastIntersect({0.2f, 0, -3, 1}, {0, 0, 1, 0}, &point, &normal));
    ExpectNear(point, {0.2f, 0, 1, 1});
    ExpectNear(normal, {0, 0, -1, 0}); // from below the normal is negated
    ASSERT_TRUE(plane.RayCastIntersect({0, 0.4f, 3, 1}, {0, 0, -1, 0}, &point, &normal));
    ExpectNear(normal, {0, 0, 1, 0});
    EXPECT_FALSE(plane.RayCastIntersect({0.6f, 0, 3, 1}, {0, 0, -1, 0}));
    // The distance is to the endless plane: (5, 5) lies far outside the rectangle, and the answer
    // is still 4 - 1 = 3.
    EXPECT_FLOAT_EQ(plane.PointDistance({5, 5, 4, 1}), 3);
}

TEST_F(TRecordedTest, CubePartsWindingAndRotatedSprite)
{
    TGLCube& cube = Scene->Objects().AddNewChild<TGLCube>();
    cube.SetParts({TCubePart::cpTop});
    std::vector<std::string> calls = Build(cube);
    EXPECT_EQ(Blocks(calls), (std::vector<std::pair<std::string, int>>{{"Begin(4)", 6}}));
    const std::vector<std::string> outside = Only(calls, {"Vertex3f"});
    cube.SetNormalDirection(TNormalDirection::ndInside);
    calls = Build(cube);
    const std::vector<std::string> inside = Only(calls, {"Vertex3f"});
    // The minus signs before the zeros come from negating the whole normal; they are part of the
    // recorded text and have to be matched.
    EXPECT_EQ(Only(calls, {"Normal3f"}), (std::vector<std::string>{"Normal3f(-0, -1, -0)"}));
    // A face is two triangles of three vertices, and inside out they trade their middle ones,
    // numbers 1 and 4, which reverses the winding of both. The other vertices stay where they
    // were.
    EXPECT_EQ(inside[1], outside[4]);
    EXPECT_EQ(inside[4], outside[1]);
    EXPECT_EQ(inside[2], outside[2]);

    TGLSprite& sprite = Scene->Objects().AddNewChild<TGLSprite>();
    // An unrotated sprite leaves the matrix stack alone. With a rotation the matrix is pushed and
    // popped again, so that the turn does not reach whatever is drawn next.
    EXPECT_TRUE(Only(Build(sprite), {"PushMatrix"}).empty());
    sprite.SetRotation(30);
    EXPECT_EQ(Only(Build(sprite), {"PushMatrix", "PopMatrix"}), (std::vector<std::string>{"PushMatrix()", "PopMatrix()"}));
}

TEST(TGLCubeTest, RayCastAndItsSizeProperty)
{
    TGLScene scene;
    TGLCube& cube = scene.Objects().AddNewChild<TGLCube>();
    // A depth of 2 puts the front face at Z 1, while width and height stay 1 and reach 0.5. The
    // ray at X 0.6 therefore passes the cube by, and the hit at (0.1, 0.2) lies at Z 1 whatever
    // the length of the direction.
    cube.SetCubeDepth(2);
    TVector4f point{}, normal{};
    ASSERT_TRUE(cube.RayCastIntersect({0.1f, 0.2f, 5, 1}, {0, 0, -3, 0}, &point, &normal));
    ExpectNear(point, {0.1f, 0.2f, 1, 1});
    ExpectNear(normal, {0, 0, 1, 0});
    EXPECT_FALSE(cube.RayCastIntersect({0.6f, 0, 5, 1}, {0, 0, -1, 0}));
    EXPECT_FALSE(cube.RayCastIntersect({0, 0, 5, 1}, {0, 0, 1, 0}));
    EXPECT_TRUE(cube.CubeSizeStored());
    TGLCube copy;
    copy.ReadCubeSize(cube.WriteCubeSize());
    EXPECT_EQ(copy.CubeDepth(), 2.0f);
    // Width 1, height 1 and depth 2 as singles, 12 bytes in all. A value one byte short is refused
    // and leaves the copy's depth at 2.
    EXPECT_EQ(cube.WriteCubeSize(), std::string("\0\0\x80\x3f\0\0\x80\x3f\0\0\0\x40", 12));
    EXPECT_THROW(copy.ReadCubeSize(std::string(11, '\0')), EReadError);
    EXPECT_EQ(copy.CubeDepth(), 2.0f);
}

} // namespace

namespace {

TEST_F(TRecordedTest, SuperellipsoidOfUnitCurvesIsTheSphereAndEvenCurvesStaySettled)
{
    TGLSuperellipsoid& shape = Scene->Objects().AddNewChild<TGLSuperellipsoid>();
    shape.SetStacks(2);
    shape.SetSlices(4);
    std::vector<std::string> v = Only(Build(shape), {"Vertex3f"});
    // Two stacks, each with a pair of vertices at 4 + 1 slice positions: 2 * 5 * 2 = 20. Vertex 10
    // thus opens the second stack, on the equator, and 12 is the next slice, a quarter turn on.
    // Its tiny Z is what single precision leaves of a cosine of 90 degrees, so the text depends on
    // how the angles are computed.
    ASSERT_EQ(v.size(), 2u * 5 * 2);
    EXPECT_EQ(v[10], "Vertex3f(0, 0, 0.5)");
    EXPECT_EQ(v[12], "Vertex3f(0.5, 0, -2.1855694e-08)");
    // An even curve is nudged for drawing only: the property keeps its value and the list its state.
    shape.SetxyCurve(2.0f);
    // Cleared before the build, so that a mark found afterwards can come from nothing but the
    // build. If drawing marked the structure as changed, the list would be rebuilt in every frame.
    shape.ClearStructureChanged();
    (void)Build(shape);
    EXPECT_EQ(shape.xyCurve(), 2.0f);
    EXPECT_FALSE(shape.Changes().Contains(TObjectChange::ocStructure));
    ExpectAssertion([&] { shape.SetStop(-1); }, "Echec de l'assertion");
}

} // namespace

// ---- Vertex-list mesh ----------------------------------------------------------------------------


namespace {

TEST(TVertexListTest, GrowthCapacityAndExtents)
{
    TVertexList list(nullptr);
    for (int i = 0; i < 257; ++i)
        list.AddVertex(TVector3f{float(i), 0, 0}, {0, 0, 1});
    // One vertex more than 256 takes the capacity to 512. A growth below 16 is raised to 16.
    EXPECT_EQ(list.Capacity(), 512);
    list.SetGrowth(8);
    EXPECT_EQ(list.Growth(), 16);
    TVertexList ten(nullptr);
    for (int i = 0; i < 10; ++i)
        ten.AddVertex(TVector3f{1, 2, 3}, {0, 0, 1});
    // The capacity does not fall below the number of records, so asking for 0 keeps the ten.
    ten.SetCapacity(0);
    EXPECT_EQ(ten.Capacity(), 10);
    ExpectNear(ten.SumVertexCoords(), {10, 20, 30});
    ten.NormalizeNormals();
    ExpectNear(ten.Vertices(0).coord, {1, 2, 3}); // normalising leaves the positions alone
    EXPECT_EQ(TVertexList(nullptr).GetExtents().Min.X, std::numeric_limits<float>::infinity());
    ExpectAssertion([&] { (void)ten.Vertices(10); }, "Echec de l'assertion");
    // The two lists are paired record by record, so they need equal counts: 257 with itself works,
    // 257 with 10 is stopped by an assertion.
    const std::unique_ptr<TVertexList> half = list.CreateInterpolatedCoords(list, 0.5f);
    EXPECT_EQ(half->Count(), 257);
    ExpectAssertion([&] { (void)list.CreateInterpolatedCoords(ten, 0.5f); }, "Echec de l'assertion");
}

TEST(TVertexListTest, FieldsOfOneRecordAndArrayAddressesOfTheFirst)
{
    TGLMesh mesh; // the triangle (1, 0, 0), (0, 1, 0), (0, 0, 1)
    TVertexList& list = mesh.Vertices();
    ExpectNear(mesh.AxisAlignedDimensionsUnscaled(), {1, 1, 1, 0});
    list.SetVertexCoord(1, {0, -3, 0});
    list.SetVertexNormal(1, {1, 0, 0});
    list.SetVertexTexCoord(1, {0.25f, 0.75f});
    list.SetVertexColor(1, {1, 0.5f, 0, 1});
    ExpectNear(mesh.AxisAlignedDimensionsUnscaled(), {1, 3, 1, 0}); // the write told the mesh
    const TVertexData& record = list.Vertices(1);
    ExpectNear(record.coord, {0, -3, 0});
    ExpectNear(list.VertexNormal(1), {1, 0, 0});
    EXPECT_EQ(list.VertexTexCoord(1).T, 0.75f);
    ExpectNear(list.VertexColor(1), {1, 0.5f, 0, 1});
    ExpectNear(list.VertexCoord(0), {1, 0, 0}); // its neighbours keep theirs
    ExpectNear(list.VertexCoord(2), {0, 0, 1});
    ExpectAssertion([&] { list.SetVertexCoord(3, {0, 0, 0}); }, "Echec de l'assertion");

    // Each first address steps one record size to the same field of the next record.
    const auto second = [](float* first) {
        // The step is in bytes, hence the detour through char. 48 is the size of a record: 12
        // singles, four for the colour, two for the texture point, three for the normal and three
        // for the position. The position comes last, at (4 + 2 + 3) * 4 = 36. A change of the
        // record's layout has to change these numbers and the strides given to GL.
        return reinterpret_cast<float*>(reinterpret_cast<char*>(first) + 48);
    };
    EXPECT_EQ(second(list.FirstVertex())[1], -3.0f);
    EXPECT_EQ(second(list.FirstNormal())[0], 1.0f);
    EXPECT_EQ(second(list.FirstTexPoint())[1], 0.75f);
    EXPECT_EQ(second(list.FirstColor())[1], 0.5f);
    EXPECT_EQ(reinterpret_cast<char*>(list.FirstEntry()) + 36, reinterpret_cast<char*>(list.FirstVertex()));

    TRecordingGL gl;
    // This test has no recording fixture, so it installs its own GL table before the list makes
    // any GL call.
    gl.Install();
    TVertexList empty(nullptr);
    EXPECT_EQ(empty.FirstVertex(), nullptr);
    empty.DefineOpenGLArrays(); // no record: the arrays point at nothing
    // A typed null, so that Call formats it the way it formats the address passed to GL.
    const void* none = nullptr;
    EXPECT_EQ(gl.CallsOf("VertexPointer"),
              std::vector<std::string>{TRecordingGL::Call("VertexPointer", 3, GL_FLOAT, 48, none)});
    EXPECT_EQ(gl.CallsOf("NormalPointer"),
              std::vector<std::string>{TRecordingGL::Call("NormalPointer", GL_FLOAT, 48, none)});
}

TEST(TGLMeshTest, DimensionsCacheAndNormals)
{
    TGLMesh mesh;
    ExpectNear(mesh.AxisAlignedDimensionsUnscaled(), {1, 1, 1, 0});
    // The dimensions were just computed and cached; adding a vertex has to drop them. X then
    // becomes 3, the absolute value of -3.
    mesh.Vertices().AddVertex(TVector3f{-3, 0, 0}, {0, 0, 1});
    ExpectNear(mesh.AxisAlignedDimensionsUnscaled(), {3, 1, 1, 0});

    TGLMesh strip;
    strip.Vertices().Clear();
    // Two triangles of a strip in the XY plane, both facing +Z when wound counter-clockwise.
    for (TVector3f p : {TVector3f{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}})
        strip.Vertices().AddVertex(p, {0, 0, 0});
    strip.SetMode(TMeshMode::mmTriangleStrip);
    strip.CalcNormals(TFaceWinding::fwCounterClockWise);
    // In a strip each vertex takes the normal of the triangle that starts at it. The second
    // triangle, 1-2-3, runs clockwise as stored, so every other triangle has to be flipped for
    // vertex 1 to get plus Z too. No triangle starts at the last two vertices.
    ExpectNear(strip.Vertices().Vertices(0).normal, {0, 0, 1});
    ExpectNear(strip.Vertices().Vertices(1).normal, {0, 0, 1});
    ExpectNear(strip.Vertices().Vertices(3).normal, {0, 0, 0}); // the last two keep theirs
    strip.SetMode(TMeshMode::mmTriangles);
    strip.CalcNormals(TFaceWinding::fwCounterClockWise);
    ExpectNear(strip.Vertices().Vertices(0).normal, {0, 0, 1});
    ExpectNear(strip.Vertices().Vertices(3).normal, {0, 0, 0}); // no complete second triangle
    // A fan is not supported here: asking for its normals ends in an assertion and not in wrong
    // values.
    strip.SetMode(TMeshMode::mmTriangleFan);
    ExpectAssertion([&] { strip.CalcNormals(TFaceWinding::fwClockWise); }, "Echec de l'assertion");
}

} // namespace

// ---- Hidden-line shader --------------------------------------------------------------------------

namespace {

TEST_F(TRecordedTest, HiddenLineShaderPasses)
{
    TGLHiddenLineShader shader;
    shader.BackLine().SetPattern(0x00FF);
    shader.BackLine().SetForceMaterial(true);
    // Starts as false, so that both the change made by Apply and its undoing by UnApply can be
    // seen.
    Rci.ignoreMaterials = false;
    Recording.Clear();
    shader.Apply(Rci, nullptr);
    EXPECT_TRUE(Rci.ignoreMaterials);
    // The first pass draws the back lines with their pattern, 0x00FF being 255. Forcing the
    // material makes the pass ignore the objects' own materials, which would otherwise replace the
    // line's colour.
    EXPECT_EQ(Only(Recording.Calls(), {"LineStipple", "PolygonMode", "CullFace", "PolygonOffset"}),
              (std::vector<std::string>{"LineStipple(1, 255)", "CullFace(1028)", "PolygonMode(1032, 6913)",
                                        "PolygonOffset(1, 2)"}));
    Recording.Clear();
    // True asks the caller to draw the object once more, now with the front lines and their full
    // pattern of 65535; false ends the sequence. Callers have to repeat the drawing until they get
    // false.
    EXPECT_TRUE(shader.UnApply(Rci));
    EXPECT_FALSE(Rci.ignoreMaterials) << "restored before the second pass";
    EXPECT_EQ(Only(Recording.Calls(), {"LineStipple"}), (std::vector<std::string>{"LineStipple(1, 65535)"}));
    const auto blendOn = [&] { return std::count(Recording.Calls().begin(), Recording.Calls().end(), "Enable(3042)"); };
    EXPECT_EQ(blendOn(), 0) << "opaque lines need no blending";
    EXPECT_FALSE(shader.UnApply(Rci));
    shader.SetEnabled(false);
    Recording.Clear();
    shader.Apply(Rci, nullptr);
    EXPECT_FALSE(shader.UnApply(Rci)) << "a disabled shader draws once, untouched";
    EXPECT_TRUE(Only(Recording.Calls(), {"PolygonMode", "LineStipple"}).empty());
    shader.SetEnabled(true);

    // A front line with alpha 0.5 needs blending, and just in the second pass. The recording is
    // cleared after Apply for that reason, and the last UnApply ends the sequence, so that the
    // shader is not left between two passes.
    shader.FrontLine().Color().SetAlpha(0.5f);
    shader.Apply(Rci, nullptr);
    Recording.Clear();
    EXPECT_TRUE(shader.UnApply(Rci));
    EXPECT_EQ(blendOn(), 1);
    (void)shader.UnApply(Rci);
}

TEST(TGLHiddenLineShaderTest, WidthNotifiesEvenUnchanged)
{
    TGLHiddenLineShader shader;
    int notices = 0;
    // Setting the same width twice gives two notices, while the pattern 0xFFFF, which the line
    // already has, gives none. The expected 2 would become 3 or 1 if the two setters followed the
    // same rule.
    shader.FrontLine().SetOnNotifyChange([&](TObject&) { ++notices; });
    shader.FrontLine().SetWidth(2.0f);
    shader.FrontLine().SetWidth(2.0f);
    shader.FrontLine().SetPattern(0xFFFF);
    EXPECT_EQ(notices, 2);
}

} // namespace
