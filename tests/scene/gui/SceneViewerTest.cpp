// The viewer in a real window (run under Xvfb): it shows the scene, follows resizes and a change of
// parent, and hands a mouse click to picking.
#include "scene/view/SceneViewer.h"
#include "render/OpenGLAdapter.h"
#include "scene/SceneObjects.h"
#include "scene/view/AVIRecorder.h"
#include "tests/support/EventWait.h"
#include "tests/support/TestFolder.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <cmath>

using namespace tl::scene;
using namespace tl::render;

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_scene_gui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "xcb");
        auto* a = new QApplication(argc, argv);
        PrepareViewerPlatform();
        return a;
    }();
    return *app;
}

/// Lets Qt handle events for a while, until the condition holds (bounded).
template <typename F>
bool SpinUntil(F condition)
{
    return tl::testsupport::WaitUntil(condition,
                                      [] { QApplication::processEvents(QEventLoop::AllEvents, 10); });
}

class TFlatCube : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    void BuildList(TRenderContextInfo&) override
    {
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        gl.Begin(GL_QUADS);
        gl.Normal3f(0, 0, 1);
        gl.Vertex3f(-0.5f, -0.5f, 0.5f);
        gl.Vertex3f(0.5f, -0.5f, 0.5f);
        gl.Vertex3f(0.5f, 0.5f, 0.5f);
        gl.Vertex3f(-0.5f, 0.5f, 0.5f);
        gl.End();
    }
};

/// An object whose drawing fails while Fail is set.
class TFailingObject : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override
    {
        ++Drawings;
        if (Fail)
            throw std::runtime_error("the drawing failed");
        TGLSceneObject::DoRender(rci, renderSelf, renderChildren);
    }
    bool Fail = false;
    int Drawings = 0;
};

class TSceneViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        (void)App();
        Camera = &Scene.Objects().AddNewChild<TGLCamera>();
        Camera->Position().SetPoint(0, 0, 10);
        Cube = &Scene.Objects().AddNewChild<TFlatCube>();
        Cube->Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
        Cube->Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
        Cube->Scale().SetVector(2, 2, 2);
        Window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(Window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Viewer = new TGLSceneViewer(Window.get());
        layout->addWidget(Viewer);
        Viewer->SetCamera(Camera);
        Viewer->Buffer().SetBackgroundColor(0x00FF0000); // blue
        Viewer->OnError = [this](const std::string& m) { Errors.push_back(m); };
        Window->resize(160, 120);
        Window->show();
        ASSERT_TRUE(SpinUntil([&] { return Viewer->isVisible() && Viewer->IsRenderingContextAvailable(); }));
    }
    void TearDown() override
    {
        Window.reset();
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }
    /// The viewer's pixel as the X server shows it, once it shows `expected` (bounded), else the
    /// last one seen. The software picture reaches the window through the presenter's own X
    /// connection a moment after the swap: a grab taken at once can still show the frame before.
    QRgb ScreenPixel(int x, int y, QRgb expected)
    {
        QRgb pixel = 0;
        SpinUntil([&] {
            Viewer->Refresh();
            const QImage grab = Viewer->screen()->grabWindow(Viewer->winId()).toImage();
            pixel = grab.isNull() ? 0 : grab.pixel(x, y) & 0xFFFFFF;
            return pixel == expected;
        });
        return pixel;
    }

    TGLScene Scene;
    TGLCamera* Camera = nullptr;
    TFlatCube* Cube = nullptr;
    std::unique_ptr<QWidget> Window;
    TGLSceneViewer* Viewer = nullptr;
    std::vector<std::string> Errors;
};

TEST_F(TSceneViewerTest, WindowShowsTheSceneAndFollowsResizes)
{
    EXPECT_EQ(ScreenPixel(80, 60, 0xFF0000u), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(3, 3, 0x0000FFu), 0x0000FFu);
    const QImage snapshot = Viewer->CreateSnapShotBitmap();
    EXPECT_EQ(snapshot.pixel(80, 60) & 0xFFFFFF, 0xFF0000u);

    Window->resize(240, 200);
    ASSERT_TRUE(SpinUntil([&] { return Viewer->width() == 240 && Viewer->height() == 200; }));
    EXPECT_EQ(Viewer->Buffer().Width(), 240);
    EXPECT_EQ(Viewer->Buffer().Height(), 200);
    EXPECT_EQ(ScreenPixel(120, 100, 0xFF0000u), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(236, 196, 0x0000FFu), 0x0000FFu);
}

TEST_F(TSceneViewerTest, ViewerKeepsRenderingAfterAChangeOfParentAndOfFormat)
{
    QWidget other;
    auto* layout = new QHBoxLayout(&other);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Viewer); // re-parents: Qt makes a new native window
    other.resize(120, 100);
    other.show();
    ASSERT_TRUE(SpinUntil([&] { return Viewer->isVisible() && Viewer->IsRenderingContextAvailable(); }));
    EXPECT_EQ(ScreenPixel(60, 50, 0xFF0000u), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(2, 2, 0x0000FFu), 0x0000FFu);

    Viewer->Buffer().SetContextOptions(Viewer->Buffer().ContextOptions().With(TContextOption::roStencilBuffer));
    ASSERT_TRUE(Viewer->IsRenderingContextAvailable());
    EXPECT_EQ(ScreenPixel(60, 50, 0xFF0000u), 0xFF0000u);
    Window->layout()->addWidget(Viewer); // back, before `other` goes
}

TEST_F(TSceneViewerTest, MouseClickReachesPicking)
{
    Viewer->Refresh();
    std::vector<TGLBaseSceneObject*> picked;
    Viewer->OnMouseDown = [&](TGLSceneViewer& v, const TViewerMouseEvent& e) {
        picked.push_back(v.Buffer().GetPickedObject(e.X, e.Y));
    };
    for (const QPoint p : {QPoint(80, 60), QPoint(3, 3)}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), Viewer->mapToGlobal(QPointF(p)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Viewer, &press);
    }
    EXPECT_EQ(picked, (std::vector<TGLBaseSceneObject*>{Cube, nullptr}));
}

TEST_F(TSceneViewerTest, FailureInAHandlerIsReportedNotThrown)
{
    Viewer->OnMouseDown = [](TGLSceneViewer&, const TViewerMouseEvent&) { throw std::runtime_error("handler failed"); };
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Viewer->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewer, &press);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "handler failed");
    // The same failure again is not reported again until something has succeeded in between.
    QApplication::sendEvent(Viewer, &press);
    EXPECT_EQ(Errors.size(), 1u);
    const auto failing = Viewer->OnMouseDown;
    Viewer->OnMouseDown = [](TGLSceneViewer&, const TViewerMouseEvent&) {};
    QApplication::sendEvent(Viewer, &press);
    Viewer->OnMouseDown = failing;
    QApplication::sendEvent(Viewer, &press);
    EXPECT_EQ(Errors.size(), 2u);
    Errors.clear();
}

// A drawing asked for now hands its failure to the caller (a run, which stops with it) instead of
// reporting it; the paints that follow do not report the same failure again until one succeeds.
TEST_F(TSceneViewerTest, PaintNowThrowsAFailedDrawingToItsCaller)
{
    auto& failing = Scene.Objects().AddNewChild<TFailingObject>();
    // Qt paints at once only a window the X server has exposed.
    ASSERT_TRUE(SpinUntil([&] { return Viewer->windowHandle() && Viewer->windowHandle()->isExposed(); }));
    const std::int64_t before = Viewer->Buffer().FrameCount();
    Viewer->PaintNow();
    const std::int64_t frames = Viewer->Buffer().FrameCount();
    EXPECT_GT(frames, before) << "PaintNow draws before it returns";
    failing.Fail = true;
    try {
        Viewer->PaintNow();
        ADD_FAILURE() << "the failed drawing did not reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the drawing failed");
    }
    Viewer->Refresh();
    EXPECT_TRUE(Errors.empty()) << "reported again: " << Errors.front();
    failing.Fail = false;
    Viewer->PaintNow();
    EXPECT_GT(Viewer->Buffer().FrameCount(), frames) << "the viewer draws again once the failure is gone";
    failing.Fail = true;
    Viewer->Refresh();
    EXPECT_EQ(Errors, std::vector<std::string>{"the drawing failed"}) << "a paint of its own reports";
    Errors.clear();
    failing.Fail = false;
}

// While a run holds them, a failed drawing, whichever paint drew it, is kept for the run and shows
// no box; one nobody took is shown when the hold ends. The same failure is told once: a handler that
// succeeds between two failing frames does not make the viewer tell it again, a drawing that
// succeeds does.
TEST_F(TSceneViewerTest, AHeldDrawingFailureIsKeptForTheRunAndToldOnce)
{
    auto& failing = Scene.Objects().AddNewChild<TFailingObject>();
    ASSERT_TRUE(SpinUntil([&] { return Viewer->windowHandle() && Viewer->windowHandle()->isExposed(); }));
    Viewer->HoldDrawingFailures(true);
    failing.Fail = true;
    const int drawings = failing.Drawings;
    Viewer->update(); // a paint Qt delivers later
    ASSERT_TRUE(SpinUntil([&] { return failing.Drawings > drawings; }));
    EXPECT_TRUE(Errors.empty()) << "a held failure was reported: " << Errors.front();
    std::exception_ptr kept = Viewer->TakeDrawingFailure();
    ASSERT_TRUE(kept);
    try {
        std::rethrow_exception(kept);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the drawing failed");
    }
    EXPECT_FALSE(Viewer->TakeDrawingFailure()) << "taken once";
    try {
        Viewer->PaintNow();
        ADD_FAILURE() << "the failed drawing did not reach PaintNow's caller";
    } catch (const std::runtime_error&) {
    }

    // Kept, not taken, then released: the viewer tells it, once.
    Viewer->Refresh();
    EXPECT_TRUE(Errors.empty());
    Viewer->HoldDrawingFailures(false);
    EXPECT_EQ(Errors, std::vector<std::string>{"the drawing failed"});
    Viewer->OnMouseDown = [](TGLSceneViewer&, const TViewerMouseEvent&) {};
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Viewer->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewer, &press);
    Viewer->Refresh();
    EXPECT_EQ(Errors.size(), 1u) << "told again after a mouse handler succeeded";
    failing.Fail = false;
    Viewer->Refresh();
    failing.Fail = true;
    Viewer->Refresh();
    EXPECT_EQ(Errors.size(), 2u) << "a new failure after a good frame is told";
    Errors.clear();
    failing.Fail = false;
}

TEST_F(TSceneViewerTest, ZeroSizeDrawsNothingAndNoCameraHasNoFieldOfView)
{
    EXPECT_GT(Viewer->FieldOfView(), 0);
    Viewer->Refresh();
    const int frames = Viewer->Buffer().FrameCount();
    Viewer->setMinimumSize(0, 0);
    Viewer->resize(0, 40);
    Viewer->Refresh();
    EXPECT_EQ(Viewer->Buffer().FrameCount(), frames);

    Viewer->SetCamera(nullptr);
    EXPECT_EQ(Viewer->FieldOfView(), 0);
    Viewer->SetFieldOfView(90); // ignored
    EXPECT_EQ(Viewer->FieldOfView(), 0);
    EXPECT_EQ(Viewer->FramesPerSecondText(2).substr(Viewer->FramesPerSecondText(2).size() - 4), " FPS");
}

TEST_F(TSceneViewerTest, PortraitViewerDrawsTheFieldOfViewItReportsAndIsSet)
{
    Window->resize(640, 800);
    ASSERT_TRUE(SpinUntil([&] { return Viewer->width() == 640 && Viewer->height() == 800; }));
    // Degrees the last frame's projection spans across the smaller side (the width).
    const auto drawn = [&] {
        Viewer->Refresh();
        return float(2.0 * std::atan(1.0 / double(Viewer->Buffer().ProjectionMatrix()[0][0])) * 180.0 / M_PI);
    };
    EXPECT_NEAR(drawn(), 80.5f, 0.1f);
    EXPECT_NEAR(Viewer->FieldOfView(), drawn(), 0.01f);
    Viewer->SetFieldOfView(30);
    EXPECT_NEAR(drawn(), 30.0f, 0.01f);
    EXPECT_NEAR(Viewer->FieldOfView(), 30.0f, 0.01f);
}

TEST_F(TSceneViewerTest, RecorderTakesTheFrameTheViewerHasDrawn)
{
    const tl::testsupport::TTestFolder folder("tl-viewer");
    const std::filesystem::path file = folder / "viewer.avi";
    Viewer->Refresh(); // the window's surface takes its new size at its first swap
    int frames = 0;
    Viewer->Buffer().BeforeRender = [&](tl::foundation::TObject&) { ++frames; };
    std::vector<QRgb> centres, corners;
    TAVIRecorder recorder;
    recorder.SetWidth(160);
    recorder.SetHeight(120);
    recorder.SetImageRetrievalMode(TAVIImageRetrievalMode::irmSnapShot);
    recorder.SetSceneViewer(Viewer);
    recorder.SetFilename(file.string());
    recorder.OnPostProcessEvent = [&](tl::foundation::TObject&, QImage& frame) {
        centres.push_back(frame.pixel(80, 60) & 0xFFFFFF);
        corners.push_back(frame.pixel(3, 3) & 0xFFFFFF);
    };
    ASSERT_TRUE(recorder.CreateAVIFile());
    for (int i = 0; i < 3; ++i) {
        Viewer->Refresh();
        // What the viewer shows is recorded, not the scene as it has become since.
        Cube->SetVisible(false);
        recorder.AddAVIFrame();
        Cube->SetVisible(true);
    }
    recorder.CloseAVIFile();
    EXPECT_EQ(frames, 3) << "one frame drawn per recorded frame";
    EXPECT_EQ(centres, std::vector<QRgb>(3, 0xFF0000u));
    EXPECT_EQ(corners, std::vector<QRgb>(3, 0x0000FFu));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    std::filesystem::remove(file);
}

TEST_F(TSceneViewerTest, RecordedFileIsTheSameWithAndWithoutAFrameHandler)
{
    // Without a handler the recorder writes the captured rows straight into the file; with one it
    // goes through the frame picture. Both must give the same bytes: a file smaller than the viewer
    // (its top left part) and a larger one (the rest black).
    namespace avi = tl::platform::avi;
    Viewer->Refresh();
    const auto record = [&](int width, int height, bool handler) {
        const tl::testsupport::TTestFolder folder("tl-viewer");
        const std::filesystem::path file = folder / (std::string(handler ? "handler" : "dialog") + ".avi");
        TAVIRecorder recorder;
        recorder.SetWidth(width);
        recorder.SetHeight(height);
        recorder.SetImageRetrievalMode(TAVIImageRetrievalMode::irmSnapShot);
        recorder.SetCompressor(TAVICompressor::acShowDialog);
        recorder.EncoderChooser = [](const std::vector<avi::TAviEncoderInfo>&) {
            return std::optional(avi::TAviEncoder::aeUncompressed);
        };
        recorder.SetSceneViewer(Viewer);
        recorder.SetFilename(file.string());
        if (handler)
            recorder.OnPostProcessEvent = [](tl::foundation::TObject&, QImage&) {};
        EXPECT_TRUE(recorder.CreateAVIFile());
        for (int i = 0; i < 2; ++i) {
            Viewer->Refresh();
            recorder.AddAVIFrame();
        }
        recorder.CloseAVIFile();
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(file);
        return bytes;
    };
    const int viewerWidth = Viewer->width(), viewerHeight = Viewer->height();
    for (const auto& [width, height] : {std::pair{160, 120}, std::pair{viewerWidth + 40, viewerHeight + 30}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::string direct = record(width, height, false);
        EXPECT_GT(direct.size(), std::size_t(width) * std::size_t(height) * 3);
        EXPECT_TRUE(direct == record(width, height, true));
    }
}

TEST_F(TSceneViewerTest, TouchPointsReachTheirHandlers)
{
    Viewer->RegisterTouch();
    EXPECT_TRUE(Viewer->testAttribute(Qt::WA_AcceptTouchEvents));
    struct TTouch
    {
        std::string Kind;
        int X, Y;
        std::uint32_t ID;
        bool Multi;
    };
    std::vector<TTouch> seen;
    const auto record = [&](const char* kind) {
        return [&seen, kind](TGLSceneViewer&, int x, int y, int, int, std::uint32_t id, bool multi) {
            seen.push_back({kind, x, y, id, multi});
        };
    };
    Viewer->OnTouchDown = record("down");
    Viewer->OnTouchMove = record("move");
    Viewer->OnTouchUp = record("up");
    QPointingDevice device("test touch screen", 4711, QInputDevice::DeviceType::TouchScreen,
                           QPointingDevice::PointerType::Finger,
                           QInputDevice::Capability::Position | QInputDevice::Capability::Area, 10, 0);
    const auto point = [&](int id, QEventPoint::State state, QPointF at) {
        return QEventPoint(id, state, at, Viewer->mapToGlobal(at));
    };
    QTouchEvent two(QEvent::TouchBegin, &device, Qt::NoModifier,
                    {point(1, QEventPoint::State::Pressed, {10, 20}), point(2, QEventPoint::State::Updated, {30, 40})});
    QApplication::sendEvent(Viewer, &two);
    QTouchEvent one(QEvent::TouchEnd, &device, Qt::NoModifier, {point(2, QEventPoint::State::Released, {31, 41})});
    QApplication::sendEvent(Viewer, &one);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Kind, "down");
    EXPECT_EQ(seen[0].X, 10);
    EXPECT_EQ(seen[0].Y, 20);
    EXPECT_EQ(seen[0].ID, 1u);
    EXPECT_TRUE(seen[0].Multi);
    EXPECT_EQ(seen[1].Kind, "move");
    EXPECT_EQ(seen[1].ID, 2u);
    EXPECT_EQ(seen[2].Kind, "up");
    EXPECT_EQ(seen[2].X, 31);
    EXPECT_FALSE(seen[2].Multi);

    // A handler that raises is reported and nothing leaves the event handler.
    Viewer->OnTouchUp = [](TGLSceneViewer&, int, int, int, int, std::uint32_t, bool) {
        throw std::runtime_error("touch handler failed");
    };
    QTouchEvent begin(QEvent::TouchBegin, &device, Qt::NoModifier, {point(3, QEventPoint::State::Pressed, {5, 5})});
    QApplication::sendEvent(Viewer, &begin);
    QTouchEvent failing(QEvent::TouchEnd, &device, Qt::NoModifier, {point(3, QEventPoint::State::Released, {5, 5})});
    EXPECT_NO_THROW(QApplication::sendEvent(Viewer, &failing));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "touch handler failed");
    Errors.clear();
}

} // namespace
