// The user's input while the program's work pumps messages (run under Xvfb): the window stays live,
// but no key, click or drag starts other work beneath the work under way or changes the world it
// works on. The cloth's tetrahedral filling waits for a stand-in mesher that ends only once the test
// has pressed the keys and dragged in the viewer; the cloth comes with its filling, and nothing the
// input would have done happened. An Escape refused so still reaches the key state the computations
// read to stop themselves.
#include "tests/app/gui/GuiTestSupport.h"

#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/window/commands/RunCommands.h"
#include "platform/gui/QtGuiServices.h"
#include "scene/Camera.h"
#include "scene/objects/Objects.h"
#include "tests/support/CaseNames.h"
#include "tests/support/StandInMesher.h"
#include "tools/dazhost/DazHost.h"

namespace tl::app::testing {
namespace {

using testsupport::PrintTo;

/// A closed box in host units, its sides quads: a cloth the stand-in mesher fills.
constexpr const char* cBoxObj = "v -0.2 0.8 -0.2\nv 0.2 0.8 -0.2\nv 0.2 1.2 -0.2\nv -0.2 1.2 -0.2\n"
                                "v -0.2 0.8 0.2\nv 0.2 0.8 0.2\nv 0.2 1.2 0.2\nv -0.2 1.2 0.2\n"
                                "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

/// What the input changed, read the moment it was given.
/// The stand-in DAZ Studio host with the box as its one node and its exchange folder in the root;
/// none, with the reason, when it cannot load the plug-in or the box.
std::unique_ptr<tools::TDazHost> OpenBoxHost(const fs::path& root, QString& error)
{
    const fs::path exchange = root / "Exchange";
    fs::create_directories(exchange);
    WriteFile(root / "box.obj", cBoxObj);
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = QString::fromStdString(exchange.string());
    auto host = std::make_unique<tools::TDazHost>(options);
    if (!host->LoadPlugin(TL_SPANLINK_LIBRARY, error) ||
        !host->AddObjNode("Box", QString::fromStdString((root / "box.obj").string()), error))
        return nullptr;
    host->Prepare();
    return host;
}

/// The stand-in mesher in the root: it marks its start, then waits for its release, which comes at
/// the end whatever happened (a mesher the test left waiting ends with it).
struct TWaitingMesher
{
    explicit TWaitingMesher(const fs::path& root)
        : Running(root / "mesher.running"), Release(root / "release"), Program(root / "gmsh")
    {
        testsupport::WriteStandInMesher(Program, Running, Release);
    }
    ~TWaitingMesher() { WriteFile(Release, ""); }
    TWaitingMesher(const TWaitingMesher&) = delete;
    TWaitingMesher& operator=(const TWaitingMesher&) = delete;
    fs::path Running, Release, Program;
};

/// What the tests of a cloth's import run on: the waiting mesher and the box's host in a root of
/// their own, the host's list answered by the host alone.
struct TMesherBed
{
    TMesherBed() : Mesher(Root.Path()), Services(Root.Path())
    {
        (void)GuiApp();
        Host = OpenBoxHost(Root.Path(), Error);
        Services.HostListReply.clear();
    }
    TTempRoot Root;
    TWaitingMesher Mesher;
    TScriptedServices Services;
    QString Error;
    std::unique_ptr<tools::TDazHost> Host; ///< none when it could not be made, for Error's reason
};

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
    TMesherBed bed;
    ASSERT_TRUE(bed.Host) << bed.Error.toStdString();
    const TWaitingMesher& mesher = bed.Mesher;
    const fs::path &running = mesher.Running, &release = mesher.Release;
    TScriptedServices& services = bed.Services;
    tools::TDazHost& host = *bed.Host;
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
    form.FGmshPath = mesher.Program.string();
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
    TMainForm& form = program->Form();
    form.ProcessMessages(); // a computation's pump
    services.OnPump = nullptr;
    ASSERT_TRUE(pumped);
    EXPECT_TRUE(heldInTheWork) << "the work cannot see Escape to stop itself";
    EXPECT_FALSE(keys.KeyIsPressed(foundation::cVkEscape)) << "the release did not reach the key state";
    EXPECT_FALSE(previewed) << "the window's keys took Escape while the work pumped";
    // Pressed and let go within that turn, the key is up when the work looks after it: the press is
    // kept for the work, which takes it once.
    EXPECT_TRUE(form.EscapeHeld()) << "a short Escape during the work was lost";
    EXPECT_FALSE(form.EscapeHeld()) << "the press was taken, yet it stops the next work too";

    // Out of the work the window's keys take it again.
    QTest::keyClick(&window.ViewerWidget(), Qt::Key_Escape);
    EXPECT_TRUE(previewed);
    EXPECT_FALSE(form.EscapeHeld()) << "an Escape out of any work is kept for the next";

    // A press no work took (the work ended another way) is dropped once the user goes on in the
    // window: it never stops the next work.
    services.OnPump = [&] { QTest::keyClick(&window.ViewerWidget(), Qt::Key_Escape); };
    form.ProcessMessages();
    services.OnPump = nullptr;
    QTest::mouseClick(&window.ViewerWidget(), Qt::LeftButton);
    EXPECT_FALSE(form.EscapeHeld()) << "a press from an earlier work stops the next";
}

/// The wait for the choice of a collision item, as the test gives its end: the list, its "Validate"
/// and the window the input comes through.
struct TChooser
{
    QListWidget& List;
    QPushButton& Validate;
    QWindow& Window;
};

struct TChoiceEndCase
{
    const char* Name;
    std::function<void(TChooser&)> End;
    std::optional<std::int32_t> Expected;
};

class TChoiceInputTest : public ::testing::TestWithParam<TChoiceEndCase>
{
};

// A command waits, busy, for the user to choose a collision item, the viewer still shown: Shift and
// the run keys in the viewer, a drag and the wheel there and a click on the timeline start nothing
// and leave the cloth as it is; the chooser's own list and "Validate" (by mouse or by keys, Shift
// there included) still make the choice, and Escape still gives the wait up.
TEST_P(TChoiceInputTest, OnlyTheChooserTakesInputWhileACommandWaitsForTheChoice)
{
    (void)GuiApp();
    platform::TQtGuiServices keys; // the key state the program's Escape is read from, as it makes it
    TTempRoot root;
    TScriptedServices services(root.Path());
    QString error;
    const std::unique_ptr<tools::TDazHost> boxHost = OpenBoxHost(root.Path(), error);
    ASSERT_TRUE(boxHost) << error.toStdString();
    tools::TDazHost& host = *boxHost;
    services.HostListReply.clear();
    services.OnPump = [&] { host.RunPendingScript(); };

    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = program->Form();
    TMainWindow& window = program->Window();
    QWidget& viewer = window.ViewerWidget();
    QSlider& timeline = window.Timeline();
    const TRunControl& run = form.RunCommands()->Run();
    const auto button = [&window](const char* id) { return window.findChild<QPushButton*>(id); };
    button("Host List")->click();
    button("Cloth")->click();
    form.Control("Tetra meshing").SetChecked(false);
    button("Cloth")->click();
    const simulation::TDynamicActor* cloth = form.World().ClothActor();
    ASSERT_NE(cloth, nullptr) << (services.ScriptedGui.Messages.empty()
                                      ? form.StatusText()
                                      : services.ScriptedGui.Messages.back());
    window.activateWindow();
    ASSERT_TRUE(SpinUntil([&] { return QApplication::activeWindow() == &window; }));
    const bool gravity = form.Control("Gravity").Checked();
    const std::int32_t historyLength = std::int32_t(form.FHistory.size());

    // The input comes through the window as the X server's does: a key goes to the focus widget, or
    // to the window when none has it (the command's busy phase has disabled the viewer); a click goes
    // to the widget under the pointer.
    QWindow& native = *window.windowHandle();
    TChooser chooser{window.CollisionItemList(), *button("Validate"), native};
    TAfterTheInput after;
    bool ended = false;
    std::int32_t turnsAfterTheEnd = 0;
    services.OnPump = [&] {
        // The form reads Escape through the test's scripted key state: it follows the real one.
        services.ScriptedGui.EscapeDown = keys.KeyIsPressed(foundation::cVkEscape);
        // The end given, the wait ends at its next turn (Escape's at the one after): one that goes on
        // far past it took nothing of the chooser's, and is given up.
        if (ended && ++turnsAfterTheEnd == 100)
            QTest::keyPress(&native, Qt::Key_Escape);
        if (after.Given || chooser.List.count() != 2 || !chooser.List.isVisible())
            return;
        after.Given = true;
        // The view's input first, then the run keys, Shift last: each would show on its own.
        const TVector3f camera = form.Camera().Position().AsAffineVector();
        const QPoint from = viewer.mapTo(&window, QPoint(viewer.width() / 3, viewer.height() / 3)),
                     to = viewer.mapTo(&window, QPoint(2 * viewer.width() / 3, viewer.height() / 2));
        QTest::mousePress(&native, Qt::LeftButton, {}, from);
        QTest::mouseMove(&native, to);
        QTest::mouseRelease(&native, Qt::LeftButton, {}, to);
        const QPointF over(viewer.mapFrom(&window, to));
        QWheelEvent wheel(over, viewer.mapToGlobal(over), {}, {0, -240}, Qt::NoButton, {}, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(&viewer, &wheel);
        const TVector3f moved = form.Camera().Position().AsAffineVector();
        after.CameraMoved = moved.X != camera.X || moved.Y != camera.Y || moved.Z != camera.Z;
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_G, Qt::Key_Tab, Qt::Key_End})
            QTest::keyClick(&native, key);
        QTest::keyClick(&timeline, Qt::Key_End);
        QTest::mouseClick(&native, Qt::LeftButton, {},
                          timeline.mapTo(&window, QPoint(timeline.width() - 2, timeline.height() / 2)));
        after.Playing = form.PlaybackTimer().isActive();
        after.Timeline = timeline.value();
        QTest::keyPress(&native, Qt::Key_Shift, Qt::ShiftModifier);
        after.Deforming = run.Deforming();
        GetParam().End(chooser);
        ended = true;
        after.RunMode = run.RunMode();
        after.Deforming = after.Deforming || run.Deforming();
        QTest::keyRelease(&native, Qt::Key_Shift, Qt::ShiftModifier);
    };

    std::optional<std::int32_t> choice;
    {
        TMainForm::TBusyGuard busy(form); // the command that asks, busy as it works
        choice = form.ChooseCollisionItem({"Body", "Chair"});
    }
    services.OnPump = nullptr;
    QTest::keyRelease(&native, Qt::Key_Escape); // an Escape case's key comes up out of the wait
    services.ScriptedGui.EscapeDown = false;

    ASSERT_TRUE(after.Given) << "the chooser never showed";
    EXPECT_TRUE(ended);
    EXPECT_EQ(choice, GetParam().Expected);
    EXPECT_LT(turnsAfterTheEnd, 100) << "the chooser took nothing";
    EXPECT_EQ(after.RunMode, 0) << "the input started a run inside the command";
    EXPECT_FALSE(after.Deforming) << "Shift started a deformation inside the command";
    EXPECT_FALSE(after.Playing) << "the input started the playback";
    EXPECT_EQ(after.Timeline, 0) << "the input moved the timeline";
    EXPECT_FALSE(after.CameraMoved) << "the drag or the wheel moved the view";
    EXPECT_EQ(form.Control("Gravity").Checked(), gravity) << "a letter toggled its box";
    EXPECT_EQ(std::int32_t(form.FHistory.size()), historyLength) << "the input recorded a change";
    EXPECT_EQ(form.World().ClothActor(), cloth);
    EXPECT_EQ(run.RunMode(), 0);
    EXPECT_EQ(form.BusyDepth(), 0);
    EXPECT_TRUE(services.ScriptedGui.Messages.empty()) << services.ScriptedGui.Messages.back();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TChoiceInputTest,
    ::testing::Values(
        TChoiceEndCase{"ClickInTheListThenValidate",
                       [](TChooser& c) {
                           const QWidget& top = *c.List.window();
                           QTest::mouseClick(&c.Window, Qt::LeftButton, {},
                                             c.List.viewport()->mapTo(
                                                 &top, c.List.visualItemRect(c.List.item(1)).center()));
                           QTest::mouseClick(&c.Window, Qt::LeftButton, {},
                                             c.Validate.mapTo(&top, c.Validate.rect().center()));
                       },
                       1},
        // Keys go to the focus widget: the list's arrow, then Space on "Validate"; a Shift pressed
        // in the list is the list's, no deformation's.
        TChoiceEndCase{"KeysInTheChooser",
                       [](TChooser& c) {
                           c.List.setFocus(Qt::OtherFocusReason);
                           QTest::keyPress(&c.Window, Qt::Key_Shift, Qt::ShiftModifier);
                           QTest::keyRelease(&c.Window, Qt::Key_Shift, Qt::ShiftModifier);
                           QTest::keyClick(&c.Window, Qt::Key_Down);
                           c.Validate.setFocus(Qt::OtherFocusReason);
                           QTest::keyClick(&c.Window, Qt::Key_Space);
                       },
                       1},
        TChoiceEndCase{"EscapeOutsideTheChooser",
                       [](TChooser& c) { QTest::keyPress(&c.Window, Qt::Key_Escape); }, std::nullopt},
        TChoiceEndCase{"EscapeInTheList",
                       [](TChooser& c) {
                           c.List.setFocus(Qt::OtherFocusReason);
                           QTest::keyPress(&c.Window, Qt::Key_Escape);
                       },
                       std::nullopt},
        // Pressed and let go within one turn of the wait: the key is up when the wait looks.
        TChoiceEndCase{"AShortEscape",
                       [](TChooser& c) {
                           QTest::keyPress(&c.Window, Qt::Key_Escape);
                           QTest::keyRelease(&c.Window, Qt::Key_Escape);
                       },
                       std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

/// The waits that refuse input: the mesher's, the host's reply to "Host List", and the choice of a
/// collision item.
enum class TWait
{
    wMesher,
    wHostReply,
    wChoice
};

struct TLetGoCase
{
    const char* Name;
    TWait Wait;
    Qt::Key Key;
};

class TModifierLetGoDuringWaitTest : public ::testing::TestWithParam<TLetGoCase>
{
};

// Shift or Alt held as a command starts and let go while its wait refuses the release is not held
// after the wait: no Shift deformation goes on, and a plain click on "Start static simulation" starts
// a drape, not Alt's reset.
TEST_P(TModifierLetGoDuringWaitTest, AModifierLetGoDuringTheWaitIsNotHeldAfterIt)
{
    TMesherBed bed;
    ASSERT_TRUE(bed.Host) << bed.Error.toStdString();
    TScriptedServices& services = bed.Services;
    bool hostHolds = false;           // the host keeps its reply until the key is let go
    std::function<bool()> waiting;    // the wait is under way
    std::function<void()> duringWait; // given once, in the pump that finds the wait under way
    services.OnPump = [&] {
        if (duringWait && waiting())
            std::exchange(duringWait, nullptr)();
        if (!hostHolds)
            bed.Host->RunPendingScript();
    };

    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = program->Form();
    TMainWindow& window = program->Window();
    QWindow& native = *window.windowHandle();
    const TRunControl& run = form.RunCommands()->Run();
    const auto button = [&window](const char* id) { return window.findChild<QPushButton*>(id); };
    const auto told = [&] {
        return services.ScriptedGui.Messages.empty() ? form.StatusText()
                                                     : services.ScriptedGui.Messages.back();
    };
    button("Host List")->click();
    button("Cloth")->click();
    if (GetParam().Wait != TWait::wMesher) { // the mesher fills the first cloth: no other may come
        form.Control("Tetra meshing").SetChecked(false);
        button("Cloth")->click();
        ASSERT_NE(form.World().ClothActor(), nullptr) << told();
    }
    window.activateWindow();
    window.ViewerWidget().setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == &window.ViewerWidget(); }));

    const Qt::Key key = GetParam().Key;
    const Qt::KeyboardModifier modifier = key == Qt::Key_Shift ? Qt::ShiftModifier : Qt::AltModifier;
    bool& keyboard = key == Qt::Key_Shift ? services.ScriptedGui.ShiftDown : services.ScriptedGui.AltDown;
    const auto press = [&] {
        QTest::keyPress(&native, key, modifier);
        keyboard = true;
        EXPECT_TRUE(key == Qt::Key_Shift ? run.Deforming() : form.FAltDown) << "the key held starts nothing";
    };
    bool letGo = false;
    const auto letGoInTheWait = [&] {
        QTest::keyRelease(&native, key, Qt::NoModifier);
        keyboard = false;
        letGo = true;
    };
    switch (GetParam().Wait) {
    case TWait::wMesher:
        // The cloth's import starts from its parameters' button: a click on "Cloth" with Alt held
        // would close them.
        form.FGmshPath = bed.Mesher.Program.string();
        form.Control("Tetra meshing").SetChecked(true);
        waiting = [&] { return fs::exists(bed.Mesher.Running); };
        duringWait = [&] {
            letGoInTheWait();
            WriteFile(bed.Mesher.Release, "");
        };
        press();
        form.Control("Apply dynamic parameters").UserActivate();
        break;
    case TWait::wHostReply:
        hostHolds = true;
        waiting = [&] { return form.HostExchange().HostScriptPending(); };
        duringWait = [&] {
            letGoInTheWait();
            hostHolds = false;
        };
        press();
        button("Host List")->click();
        break;
    case TWait::wChoice: {
        QListWidget& list = window.CollisionItemList();
        waiting = [&list] { return list.isVisible() && list.count() == 2; };
        duringWait = [&] {
            letGoInTheWait();
            form.ValidateItemChoice(1);
        };
        press();
        TMainForm::TBusyGuard busy(form); // the command that asks, busy as it works
        EXPECT_EQ(form.ChooseCollisionItem({"Body", "Chair"}), 1);
        break;
    }
    }
    services.OnPump = [&] { bed.Host->RunPendingScript(); };
    ASSERT_TRUE(letGo) << "the wait never came: " << told();
    EXPECT_TRUE(services.ScriptedGui.Messages.empty()) << told();
    EXPECT_EQ(form.BusyDepth(), 0);
    ASSERT_NE(form.World().ClothActor(), nullptr) << told();

    EXPECT_FALSE(run.Deforming()) << "the deformation goes on after Shift was let go";
    form.Control(control::cStaticButton).UserActivate();
    EXPECT_EQ(run.StaticCaption(), caption::cStopStatic)
        << "the plain click did not start a drape: " << told();
    if (run.StaticCaption() == caption::cStopStatic)
        form.Control(control::cStaticButton).UserActivate();
    services.OnPump = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, TModifierLetGoDuringWaitTest,
    // No Shift in the mesher's wait: it fills the first cloth, and Shift without one starts nothing.
    ::testing::Values(TLetGoCase{"AltInTheMesher", TWait::wMesher, Qt::Key_Alt},
                      TLetGoCase{"ShiftInTheHostReply", TWait::wHostReply, Qt::Key_Shift},
                      TLetGoCase{"AltInTheHostReply", TWait::wHostReply, Qt::Key_Alt},
                      TLetGoCase{"ShiftInTheChoice", TWait::wChoice, Qt::Key_Shift},
                      TLetGoCase{"AltInTheChoice", TWait::wChoice, Qt::Key_Alt}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app::testing
