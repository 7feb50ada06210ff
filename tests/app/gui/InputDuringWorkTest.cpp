// The user's input while the program's work pumps messages (run under Xvfb): the window stays live,
// but no key, click or drag starts other work beneath the work under way or changes the world it
// works on. The cloth's tetrahedral filling waits for a stand-in mesher that ends only once the test
// has pressed the keys and dragged in the viewer; the cloth comes with its filling, and nothing the
// input would have done happened. An Escape refused so still reaches the key state the computations
// read to stop themselves.
#include "tests/app/gui/GuiTestSupport.h"

#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include <functional>
#include <utility>

#include "app/window/commands/RunCommands.h"
#include "platform/gui/QtGuiServices.h"
#include "scene/Camera.h"
#include "scene/objects/Objects.h"
#include "tests/support/StandInMesher.h"
#include "tools/dazhost/DazHost.h"

namespace tl::app::testing {
namespace {

/// A closed box in host units, its sides quads: a cloth the stand-in mesher fills.
constexpr const char* cBoxObj = "v -0.2 0.8 -0.2\nv 0.2 0.8 -0.2\nv 0.2 1.2 -0.2\nv -0.2 1.2 -0.2\n"
                                "v -0.2 0.8 0.2\nv 0.2 0.8 0.2\nv 0.2 1.2 0.2\nv -0.2 1.2 0.2\n"
                                "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

/// What the input changed, read the moment it was given.
struct TAfterTheInput
{
    bool Given = false;
    std::int32_t RunMode = 0; ///< 0 none, 1 static, 2 dynamic
    bool Deforming = false;
    bool Playing = false;
    std::int32_t Timeline = 0;
    bool CameraMoved = false;
};

// While the mesher fills the cloth, Shift (a deformation's run), the viewer's keys (the playback,
// the timeline's next frame, a letter's toggle), a drag in the viewer and a click on the timeline
// all come and go: none starts anything, and once the mesher ends the cloth is imported with its
// filling, no box shown, no run started.
TEST(TInputDuringWorkTest, KeysClicksAndDragsWhileTheMesherRunsChangeNothingAndTheFillingComes)
{
    (void)GuiApp();
    TTempRoot root;
    const fs::path exchange = root.Path() / "Exchange";
    fs::create_directories(exchange);
    WriteFile(root.Path() / "box.obj", cBoxObj);
    const fs::path running = root.Path() / "mesher.running", release = root.Path() / "release";
    const fs::path mesher = root.Path() / "gmsh";
    testsupport::WriteStandInMesher(mesher, running, release);
    struct TRelease
    {
        fs::path File;
        ~TRelease() { WriteFile(File, ""); } // a mesher the test left waiting ends with it
    } releaseAtTheEnd{release};

    TScriptedServices services(root.Path());
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = QString::fromStdString(exchange.string());
    tools::TDazHost host(options);
    QString error;
    ASSERT_TRUE(host.LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Box", QString::fromStdString((root.Path() / "box.obj").string()), error))
        << error.toStdString();
    host.Prepare();
    services.HostListReply.clear();
    // The input, given once in the pump that finds the mesher waiting, then the mesher's release.
    std::function<void()> giveTheInput;
    services.OnPump = [&] {
        host.RunPendingScript();
        if (giveTheInput && fs::exists(running))
            std::exchange(giveTheInput, nullptr)();
    };

    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = program->Form();
    TMainWindow& window = program->Window();
    QWidget& viewer = window.ViewerWidget();
    QSlider& timeline = window.Timeline();
    const TRunControl& run = form.RunCommands()->Run();
    form.FGmshPath = mesher.string();
    const auto button = [&window](const char* id) { return window.findChild<QPushButton*>(id); };

    TAfterTheInput after;
    giveTheInput = [&] {
        after.Given = true;
        const TVector3f camera = form.Camera().Position().AsAffineVector();
        QTest::keyPress(&viewer, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::keyClick(&viewer, Qt::Key_Space);
        QTest::keyClick(&viewer, Qt::Key_Right);
        QTest::keyClick(&viewer, Qt::Key_G);
        QTest::keyClick(&timeline, Qt::Key_End);
        const QPoint from(viewer.width() / 3, viewer.height() / 3),
            to(2 * viewer.width() / 3, viewer.height() / 2);
        QTest::mousePress(&viewer, Qt::LeftButton, {}, from);
        // A move with the button held (QTest's own moves carry no buttons on a widget).
        QMouseEvent move(QEvent::MouseMove, QPointF(to), viewer.mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(&viewer, &move);
        QTest::mouseRelease(&viewer, Qt::LeftButton, {}, to);
        QTest::mouseClick(&timeline, Qt::LeftButton, {}, QPoint(timeline.width() - 2, timeline.height() / 2));
        after.RunMode = run.RunMode();
        after.Deforming = run.Deforming();
        after.Playing = form.PlaybackTimer().isActive();
        after.Timeline = timeline.value();
        const TVector3f now = form.Camera().Position().AsAffineVector();
        after.CameraMoved = now.X != camera.X || now.Y != camera.Y || now.Z != camera.Z;
        QTest::keyRelease(&viewer, Qt::Key_Shift);
        WriteFile(release, "");
    };

    window.activateWindow();
    viewer.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == &viewer; }));
    const bool gravity = form.Control("Gravity").Checked();
    button("Host List")->click();
    button("Cloth")->click();
    form.Control("Tetra meshing").SetChecked(true);
    button("Cloth")->click();

    ASSERT_TRUE(after.Given) << "the mesher never waited: "
                             << (services.ScriptedGui.Messages.empty()
                                     ? form.StatusText()
                                     : services.ScriptedGui.Messages.back());
    EXPECT_EQ(after.RunMode, 0) << "the input started a run inside the import";
    EXPECT_FALSE(after.Deforming);
    EXPECT_FALSE(after.Playing) << "the input started the playback";
    EXPECT_EQ(after.Timeline, 0) << "the input moved the timeline";
    EXPECT_FALSE(after.CameraMoved) << "the drag turned the view";
    EXPECT_EQ(form.Control("Gravity").Checked(), gravity) << "a letter toggled its box";

    EXPECT_TRUE(services.ScriptedGui.Messages.empty()) << services.ScriptedGui.Messages.back();
    const simulation::TDynamicActor* cloth = form.World().ClothActor();
    ASSERT_NE(cloth, nullptr);
    EXPECT_EQ(cloth->FInteriorCount, 1) << "the cloth came without its filling";
    ASSERT_FALSE(form.FHistory.empty());
    EXPECT_NE(form.FHistory.back().find(";Tetras:true;"), std::string::npos) << form.FHistory.back();
    EXPECT_EQ(run.RunMode(), 0);
    EXPECT_EQ(form.BusyDepth(), 0);
    services.OnPump = nullptr;
}

// The computations that stop at Escape read it from a key state the application keeps in a filter of
// its own, made before the window as the program makes it. An Escape the window refuses while the
// work pumps still reaches that state, and never the window's own keys (which would give up a
// pending import or stop a run).
TEST(TInputDuringWorkTest, AnEscapeRefusedWhileTheWorkPumpsStillReachesTheKeyStateTheWorkReads)
{
    (void)GuiApp();
    platform::TQtGuiServices keys;
    TTempRoot root;
    TScriptedServices services(root.Path());
    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    TMainWindow& window = program->Window();
    bool previewed = false;
    window.FOnKeyPreview =
        [&previewed, preview = window.FOnKeyPreview](int key, Qt::KeyboardModifiers modifiers, bool pressed) {
            previewed = previewed || key == Qt::Key_Escape;
            return preview ? preview(key, modifiers, pressed) : false;
        };
    bool heldInTheWork = false, pumped = false;
    services.OnPump = [&] {
        if (pumped)
            return;
        pumped = true;
        QTest::keyPress(&window.ViewerWidget(), Qt::Key_Escape);
        heldInTheWork = keys.KeyIsPressed(foundation::cVkEscape);
        QTest::keyRelease(&window.ViewerWidget(), Qt::Key_Escape);
    };
    program->Form().ProcessMessages(); // a computation's pump
    services.OnPump = nullptr;
    ASSERT_TRUE(pumped);
    EXPECT_TRUE(heldInTheWork) << "the work cannot see Escape to stop itself";
    EXPECT_FALSE(keys.KeyIsPressed(foundation::cVkEscape)) << "the release did not reach the key state";
    EXPECT_FALSE(previewed) << "the window's keys took Escape while the work pumped";

    // Out of the work the window's keys take it again.
    QTest::keyClick(&window.ViewerWidget(), Qt::Key_Escape);
    EXPECT_TRUE(previewed);
}

} // namespace
} // namespace tl::app::testing
