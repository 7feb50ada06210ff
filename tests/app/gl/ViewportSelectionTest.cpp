// The viewport's selection through a real viewer's screen conversions, headless on llvmpipe: a 5 x 5
// grid seen head-on by a fixed camera; a rectangle and a concave lasso drawn in mouse coordinates
// select the vertices known to lie inside, and the brush's ray under a vertex's pixel finds it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/DrapeView.h"
#include "app/editing/selection/Viewport.h"
#include "app/window/MainForm.h"
#include "mesh/BaseMesh.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "scene/view/SceneBuffer.h"
#include "tests/support/TestFolder.h"

namespace tl::app::editing {
namespace {

namespace fs = std::filesystem;
using foundation::TPoint;

constexpr int cSide = 100;
constexpr int cGrid = 5; ///< vertices per row, at -2 .. 2 on x and y

class TViewportSelectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareHeadlessRendering();
        std::ofstream obj(Folder / "grid.obj");
        for (int r = 0; r < cGrid; ++r)
            for (int c = 0; c < cGrid; ++c) {
                obj << "v " << c - 2 << ' ' << r - 2 << " 0\n";
                Positions.push_back({float(c - 2), float(r - 2), 0});
            }
        for (int r = 0; r + 1 < cGrid; ++r)
            for (int c = 0; c + 1 < cGrid; ++c) {
                const int a = r * cGrid + c + 1; // OBJ indices start at 1
                obj << "f " << a << ' ' << a + 1 << ' ' << a + cGrid + 1 << "\nf " << a << ' '
                    << a + cGrid + 1 << ' ' << a + cGrid << '\n';
            }
        obj.close();
        Scene = std::make_unique<scene::TGLScene>();
        auto& target = Scene->Objects().AddNewChild<scene::TGLDummyCube>();
        Camera = &Scene->Objects().AddNewChild<scene::TGLCamera>();
        Camera->SetTargetObject(&target);
        Camera->Position().SetPoint(0, 0, 25); // the whole grid in view, with a margin
        Camera->SetDepthOfView(100);
        FreeForm = &Scene->Objects().AddNewChild<mesh::TGLFreeForm>();
        FreeForm->LoadFromFile(Folder / "grid.obj");
        Viewer = std::make_unique<scene::TGLMemoryViewer>();
        Viewer->SetWidth(cSide);
        Viewer->SetHeight(cSide);
        Viewer->SetCamera(Camera);
        Viewer->Render();
        Points.Fill(Positions);
        // The last frame's projection of every vertex, as the viewer's mouse takes it.
        std::vector<TVector4f> projected;
        for (const TVector3f& p : Positions)
            projected.push_back({p.X, p.Y, p.Z, 1});
        Viewer->Buffer().WorldToScreen(projected);
        for (const TVector4f& p : projected)
            Screen.push_back({p.X, p.Y, p.Z});
    }
    void TearDown() override
    {
        Viewer.reset();
        Scene.reset();
    }
    /// Where a world point shows, in mouse coordinates (y down), rounded.
    TPoint Mouse(TVector3f world)
    {
        const TVector3f s = Viewer->Buffer().WorldToScreen(world);
        return {int(std::lround(s.X)), cSide - int(std::lround(s.Y))};
    }
    /// The vertices (x, y) of the grid for which the predicate holds, ascending.
    template <typename F> std::vector<std::int32_t> Where(F inside)
    {
        std::vector<std::int32_t> result;
        for (std::int32_t i = 0; i < std::int32_t(Positions.size()); ++i)
            if (inside(Positions[std::size_t(i)].X, Positions[std::size_t(i)].Y))
                result.push_back(i);
        return result;
    }

    testsupport::TTestFolder OwnFolder{"tl-viewport"};
    fs::path Folder = OwnFolder.Path();
    std::vector<TVector3f> Positions, Screen;
    std::unique_ptr<scene::TGLScene> Scene;
    scene::TGLCamera* Camera = nullptr;
    mesh::TGLFreeForm* FreeForm = nullptr;
    std::unique_ptr<scene::TGLMemoryViewer> Viewer;
    TSelectionPoints Points;
};

TEST_F(TViewportSelectionTest, ARectangleSelectsTheVerticesSeenInsideIt)
{
    // From the middle of the columns x = 0 and x = 1 to beyond the top right corner, dragged
    // from the top right: the columns x = 1 and x = 2 above the row y = 0.
    const TPoint a = Mouse({0.5f, -0.5f, 0}), b = Mouse({2.5f, 2.5f, 0});
    TViewSelection selection;
    selection.Rect = SelectionRect(b, a, cSide);
    ASSERT_EQ(SelectInView(Points, Screen, selection), TViewSelectionEnd::veDone);
    EXPECT_EQ(Points.SelectedIndices(), Where([](float x, float y) { return x > 0 && y > -0.5f; }));
}

TEST_F(TViewportSelectionTest, AConcaveLassoLeavesOutTheVerticesOfItsNotch)
{
    // An L: the bottom row band and the left column band; the notch (x >= 0, y >= 0) stays out.
    TLasso lasso;
    lasso.Start(Mouse({-2.5f, -2.5f, 0}));
    for (TVector3f corner : {TVector3f{2.5f, -2.5f, 0}, TVector3f{2.5f, -1.5f, 0}, TVector3f{-0.5f, -1.5f, 0},
                             TVector3f{-0.5f, 2.5f, 0}, TVector3f{-2.5f, 2.5f, 0}})
        lasso.Grow(Mouse(corner));
    TViewSelection selection;
    selection.Shape = TSelectionShape::ssLasso;
    selection.Lasso = lasso.WindowPolygon(cSide);
    ASSERT_EQ(SelectInView(Points, Screen, selection), TViewSelectionEnd::veDone);
    EXPECT_EQ(Points.SelectedIndices(), Where([](float x, float y) { return y < -1.5f || x < -0.5f; }));
}

TEST_F(TViewportSelectionTest, TheBrushRayUnderAVertexPixelFindsThatVertex)
{
    scene::TGLSceneBuffer& buffer = Viewer->Buffer();
    for (std::int32_t v : {6, 8, 12, 16, 18}) { // inner vertices: a corner ray may graze the border
        const TPoint mouse = Mouse(Positions[std::size_t(v)]);
        TVector4f direction = buffer.ScreenToVector(TVector4f{float(mouse.X), float(cSide - mouse.Y), 0, 0});
        direction = foundation::NormalizeVector4f(direction);
        TVector4f hit{};
        ASSERT_TRUE(FreeForm->RayCastIntersect(Camera->AbsolutePosition(), direction, &hit)) << v;
        EXPECT_EQ(TMainForm::NearestVertex(*FreeForm, {hit.X, hit.Y, hit.Z}), v);
    }
    // Beside the mesh the ray finds nothing, and says so.
    TVector4f direction = foundation::NormalizeVector4f(buffer.ScreenToVector(TVector4f{2, 2, 0, 0}));
    TVector4f untouched{7, 7, 7, 1};
    EXPECT_FALSE(FreeForm->RayCastIntersect(Camera->AbsolutePosition(), direction, &untouched));
    EXPECT_EQ(untouched.X, 7);
}

} // namespace
} // namespace tl::app::editing
