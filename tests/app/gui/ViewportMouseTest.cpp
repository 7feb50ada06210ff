// The viewer's mouse on a real X server (run under Xvfb): the shared casual suit is the active item
// with the selection panel open; mouse events from QTest draw rectangles over the real viewer, the
// expected vertices turn selected, and a grab of the viewer shows the selection points in red.
#include "tests/app/gui/GuiTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <chrono>

#include "app/DisplayMeshes.h"
#include "app/window/MainWindow.h"
#include "app/window/panels/SelectionPanel.h"
#include "mesh/BaseMesh.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/objects/Objects.h"
#include "scene/view/SceneViewer.h"
#include "simulation/CollisionItem.h"
#include "tests/support/TestData.h"

namespace tl::app::testing {
namespace {

class TViewportMouseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string suit = testsupport::SharedAssetInHostUnits("female_casualsuit01.obj");
        TL_REQUIRE_SHARED_ASSET(suit);
        (void)GuiApp();
        Program = OpenProgram(Services);
        Form = &Program->Form();
        Window = &Program->Window();
        Viewer = static_cast<scene::TGLSceneViewer*>(&Window->ViewerWidget());
        ASSERT_FALSE(HasFailure());

        // The suit as the active collision item, shown by its free form.
        const fs::path obj = Root.Path() / "suit.obj";
        WriteFile(obj, suit);
        auto item = std::make_unique<simulation::TCollisionItem>();
        item->SetHost(*Form);
        item->LoadObj(obj);
        item->BuildVertexFaces();
        item->ComputeNormals();
        Item = &Form->World().AddCollisionItem(std::move(item));
        Displays =
            std::make_unique<TDisplayMeshes>(Form->Scene().Objects().AddNewChild<scene::TGLDummyCube>());
        mesh::TGLFreeForm& freeForm = Displays->Add(*Item, obj, "Suit", {0.8f, 0.8f, 0.8f, 1});
        Displays->Update(*Item, Item->FVertexPositions, Item->FVertexNormals);
        Form->FActiveSceneItem = Item;
        Form->FActiveItemMesh = &freeForm;
        // Seen from the front, the whole suit in view.
        const TVector3f centre = freeForm.GetBarycenter();
        Form->Camera().TargetObject()->Position().SetPoint(centre);
        Form->Camera().Position().SetPoint(centre.X, centre.Y, centre.Z + 260);
        Form->ToggleVerticesSelectionPanel();
        // The open panel makes the column scroll: the panels, the viewer's among them, narrow by the
        // scroll bar once the layouts have run.
        QScrollArea& column = Window->Column();
        ASSERT_TRUE(SpinUntil([&] {
            return column.verticalScrollBar()->isVisible() &&
                   Viewer->width() + 6 == column.viewport()->width();
        })) << Viewer->width();
        Viewer->Refresh();
        ASSERT_EQ(Form->SelectionPoints().Positions().Count(), Item->VertexCount());
    }
    void TearDown() override
    {
        Displays.reset();
        Program.reset();
    }
    /// A left-button drag from one corner to the other, through the middle.
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(Viewer, Qt::LeftButton, modifiers, from);
        for (QPoint at : {(from + to) / 2, to}) {
            // A move with the button held (QTest's own moves carry no buttons on a widget).
            QMouseEvent move(QEvent::MouseMove, QPointF(at), Viewer->mapToGlobal(QPointF(at)), Qt::NoButton,
                             Qt::LeftButton, modifiers);
            QApplication::sendEvent(Viewer, &move);
        }
        QTest::mouseRelease(Viewer, Qt::LeftButton, modifiers, to);
    }
    /// Where the last frame shows each vertex, in mouse coordinates (y down).
    std::vector<QPointF> Projected()
    {
        std::vector<TVector4f> points;
        for (const TVector3f& p : Item->FVertexPositions)
            points.push_back({p.X, p.Y, p.Z, 1});
        Viewer->Buffer().WorldToScreen(points);
        std::vector<QPointF> mouse;
        for (const TVector4f& p : points)
            mouse.emplace_back(p.X, double(Viewer->height()) - p.Y);
        return mouse;
    }

    TTempRoot Root;
    TScriptedServices Services{Root.Path()};
    std::unique_ptr<TProgram> Program;
    TMainForm* Form = nullptr;
    TMainWindow* Window = nullptr;
    std::unique_ptr<TDisplayMeshes> Displays;
    scene::TGLSceneViewer* Viewer = nullptr;
    simulation::TCollisionItem* Item = nullptr;
};

TEST_F(TViewportMouseTest, RectanglesFromQTestSelectTheVerticesDrawnInside_RealData)
{
    const std::vector<QPointF> seen = Projected();
    const int w = Viewer->width(), h = Viewer->height();
    for (const QPointF& p : seen)
        ASSERT_TRUE(p.x() > 1 && p.x() < w - 2 && p.y() > 1 && p.y() < h - 2) << "the whole suit is in view";

    // Over the whole view: every vertex. (QTest reads the point (0, 0) as "the widget's centre".)
    Drag({1, 1}, {w - 1, h - 1});
    EXPECT_EQ(Form->SelectionPoints().Colors().Count(), Item->VertexCount());
    EXPECT_EQ(Form->FSelectedVertices.Count(), Item->VertexCount());
    EXPECT_EQ(Form->StatusText(), std::to_string(Item->VertexCount()) + " vertices selected");

    // The left half, drawn from bottom right to top left: the vertices seen left of the middle, and
    // those only; a pixel's rounding either way is allowed at the border.
    const int middle = w / 2;
    Drag({middle, h - 1}, {1, 1});
    const auto& selected = Form->FSelectedVertices;
    ASSERT_GT(selected.Count(), 0);
    ASSERT_LT(selected.Count(), Item->VertexCount());
    std::vector<bool> isSelected(seen.size());
    for (std::int32_t i = 0; i < selected.Count(); ++i)
        isSelected[std::size_t(selected[i])] = true;
    for (std::size_t v = 0; v < seen.size(); ++v) {
        if (std::abs(seen[v].x() - middle) < 1)
            continue;
        EXPECT_EQ(isSelected[v], seen[v].x() < middle) << v;
    }

    // Ctrl adds the right half; "INV" then leaves nothing.
    const std::int32_t left = selected.Count();
    Drag({middle, 1}, {w - 1, h - 1}, Qt::ControlModifier);
    EXPECT_EQ(Form->FSelectedVertices.Count(), Item->VertexCount()) << left;
    Window->Selection().Button("INV").click();
    EXPECT_EQ(Form->FSelectedVertices.Count(), 0);
}

TEST_F(TViewportMouseTest, VisibleOnlyKeepsTheVerticesFacingTheCameraAwayFromTheOrigin_RealData)
{
    // The camera target is the suit's barycentre, not the origin: the direction to the camera is
    // taken from each vertex, so no vertex whose normal faces away is selected.
    Form->Control("Visible only").SetChecked(true);
    Drag({1, 1}, {Viewer->width() - 1, Viewer->height() - 1});
    const auto& selected = Form->FSelectedVertices;
    EXPECT_GT(selected.Count(), Item->VertexCount() / 4);
    EXPECT_LT(selected.Count(), Item->VertexCount() * 3 / 4);
    const TVector4f camera = Form->Camera().AbsolutePosition();
    for (std::int32_t i = 0; i < selected.Count(); ++i) {
        const TVector3f v = Item->FVertexPositions[std::size_t(selected[i])];
        const TVector3f n = Item->FVertexNormals[std::size_t(selected[i])];
        EXPECT_GE((camera.X - v.X) * n.X + (camera.Y - v.Y) * n.Y + (camera.Z - v.Z) * n.Z, 0) << selected[i];
    }
}

TEST_F(TViewportMouseTest, AGrabShowsTheSelectionPointsInRed_RealData)
{
    const auto redPixels = [&] {
        Viewer->Refresh();
        const QImage image = Viewer->CreateSnapShotBitmap().convertToFormat(QImage::Format_RGB32);
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return red;
    };
    EXPECT_EQ(redPixels(), 0) << "every point is blue before a selection";
    // While the rectangle is drawn, the overlay frames it: its left edge runs down by column 2 (a
    // pixel either way for the line's rasterisation).
    const int w = Viewer->width(), h = Viewer->height();
    QTest::mousePress(Viewer, Qt::LeftButton, {}, {2, 2});
    QMouseEvent move(QEvent::MouseMove, QPointF(w / 2, h / 2), Viewer->mapToGlobal(QPointF(w / 2, h / 2)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(Viewer, &move);
    Viewer->Refresh();
    const QImage during = Viewer->CreateSnapShotBitmap().convertToFormat(QImage::Format_RGB32);
    int dark = 0;
    for (int y = 10; y < h / 2 - 10; ++y)
        dark += std::min({QColor(during.pixel(1, y)).lightness(), QColor(during.pixel(2, y)).lightness(),
                          QColor(during.pixel(3, y)).lightness()}) < 60;
    EXPECT_GT(dark, (h / 2 - 20) / 2) << "the outline shows while the mouse moves";
    QTest::mouseRelease(Viewer, Qt::LeftButton, {}, {w / 2, h / 2});
    Drag({1, 1}, {Viewer->width() - 1, Viewer->height() - 1});
    EXPECT_GT(redPixels(), 50);
    // A click without a move turns everything back to normal.
    QTest::mouseClick(Viewer, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(redPixels(), 0);
}

} // namespace
} // namespace tl::app::testing
