// A run's stop while the run waits for the host (run under Xvfb): the cape over the demo figure, the
// figure's frames fetched from the DAZ Studio stand-in inside the test's process at each host frame
// ("Use animation" on, as the import sets it; the figure does not move). The window refuses input
// while the run waits, yet the run's own stop (its button, Escape) given inside that wait is never
// lost: the run ends at its next event, nothing else starts, and every other click stays refused. An
// Escape given to a box shown during a work is the box's.
#include "tests/app/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/window/commands/RunCommands.h"
#include "platform/gui/QtGuiServices.h"
#include "scene/view/Cadencer.h"
#include "tests/support/CaseNames.h"
#include "tools/dazhost/DazHost.h"

namespace tl::app::testing {
namespace {

namespace c = control;
using testsupport::PrintTo;

const fs::path cFigure = fs::path(TL_SOURCE_DIR) / "assets" / "demo_figure.obj";
const fs::path cCape = fs::path(TL_SOURCE_DIR) / "assets" / "demo_cape.obj";

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

/// The program with the demo figure imported as a collision item and the cape as the cloth through
/// the stand-in host, which runs the request in hand at each turn of the window's pumps: the turn
/// that finds the run's request out gives the test's input first, the host's answer after it.
struct TCapeOverFigure
{
    TCapeOverFigure() : Services(Root.Path())
    {
        (void)GuiApp();
        fs::create_directories(Root.Path() / "Exchange");
        tools::TDazHost::TOptions options;
        options.ExchangeFolder = Q(Root.Path() / "Exchange");
        Host = std::make_unique<tools::TDazHost>(options);
        QString error;
        if (!Host->LoadPlugin(TL_SPANLINK_LIBRARY, error) || !Host->AddObjNode("Figure", Q(cFigure), error) ||
            !Host->AddObjNode("Cape", Q(cCape), error)) {
            Error = error.toStdString();
            return;
        }
        Host->Prepare();
        Services.HostListReply.clear();
        Services.OnPump = [this] {
            if (InTheWait && Waiting())
                std::exchange(InTheWait, nullptr)();
            Host->RunPendingScript();
        };
        Program = OpenProgram(Services);
        TMainForm& form = Form();
        ImportCollisionAndCloth(form);
        if (form.World().CollisionItems().size() != 1 || form.World().ClothActor() == nullptr) {
            Error = "the imports failed: " + Told();
            return;
        }
        if (!form.World().CollisionItems().front()->FAnimated)
            Error = "the figure's import did not set \"Use animation\"";
        // The run's button shown in the column, where the pointer clicks it.
        if (form.Panels().Collapsed(TPanelId::piSimulate))
            form.ToggleSimulatePanel();
        Window().SyncFromModel();
        Window().activateWindow();
        Window().Column().ensureWidgetVisible(&Button(c::cDynamicButton));
        if (!SpinUntil([&] { return Button(c::cDynamicButton).isVisible(); }))
            Error = "the run's button is not shown";
    }

    TMainForm& Form() { return Program->Form(); }
    TMainWindow& Window() { return Program->Window(); }
    const TRunControl& Run() { return Form().RunCommands()->Run(); }
    QAbstractButton& Button(std::string_view id)
    {
        return *Window().findChild<QAbstractButton*>(QString::fromUtf8(id.data(), qsizetype(id.size())));
    }
    /// A click as the X server gives it: to the window, at the button's place.
    void Click(QAbstractButton& button, QTest::KeyAction action = QTest::Click)
    {
        QWindow& native = *Window().windowHandle();
        const QPoint at = button.mapTo(&Window(), button.rect().center());
        if (action == QTest::Press)
            QTest::mousePress(&native, Qt::LeftButton, {}, at);
        else if (action == QTest::Release)
            QTest::mouseRelease(&native, Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(&native, Qt::LeftButton, {}, at);
    }
    /// The run's progress event waits for the host's frame: the counter has passed the first host
    /// frame and the request is out, not yet run by the host.
    bool Waiting()
    {
        return Form().FStepRunning && Run().FrameCounter() > SubSamples &&
               Form().HostExchange().Waiting() && Form().HostExchange().HostScriptPending();
    }
    void StartTheRun()
    {
        Form().Control(c::cSubSamples).SetValue(SubSamples);
        Form().Control(c::cDynamicButton).UserActivate();
    }
    std::string Told()
    {
        return Services.ScriptedGui.Messages.empty() ? Form().StatusText() : Services.ScriptedGui.Messages.back();
    }

    TTempRoot Root;
    TScriptedServices Services;
    std::unique_ptr<tools::TDazHost> Host;
    std::unique_ptr<TProgram> Program;
    std::string Error; ///< why the scene could not be made; empty when it was
    /// Given once, in the pump that finds the run waiting for the host (before the host answers).
    std::function<void()> InTheWait;
    static constexpr int SubSamples = 2;
};

struct TStopCase
{
    const char* Name;
    /// Before the run starts (the focus where the stop's key goes).
    std::function<void(TCapeOverFigure&)> Prepare;
    /// Out of any wait, the run under way (a press the button takes).
    std::function<void(TCapeOverFigure&)> BeforeTheWait;
    /// Inside the run's wait for the host.
    std::function<void(TCapeOverFigure&)> Stop;
};

class TStopDuringTheHostWaitTest : public ::testing::TestWithParam<TStopCase>
{
};

// The stop given while the run's event waits for the host's frame (the window refusing input there)
// ends the run at its next event: the frame counter stays where the waiting event left it, the button
// reads "Start dynamic simulation" again, nothing is handed over, played or started, and the click on
// "Follow" given in the same wait stays refused.
TEST_P(TStopDuringTheHostWaitTest, TheRunsStopGivenInTheWaitEndsTheRunAtItsNextEvent)
{
    TCapeOverFigure scene;
    ASSERT_TRUE(scene.Error.empty()) << scene.Error;
    TMainForm& form = scene.Form();
    const TRunControl& run = scene.Run();
    QAbstractButton& stop = scene.Button(c::cDynamicButton);
    QAbstractButton& follow = scene.Button(c::cFollow);
    ASSERT_TRUE(follow.isEnabled() && follow.isVisible());
    const bool following = form.Control(c::cFollow).Checked();
    if (GetParam().Prepare)
        GetParam().Prepare(scene);

    std::int32_t waitingAt = -1;
    bool refusedWhileWaiting = false;
    const auto stopInTheWait = [&] {
        scene.InTheWait = [&] {
            waitingAt = run.FrameCounter();
            refusedWhileWaiting = form.RefusesInput();
            GetParam().Stop(scene);
            scene.Click(follow);
        };
    };
    if (!GetParam().BeforeTheWait)
        stopInTheWait();
    scene.StartTheRun();
    ASSERT_EQ(stop.text().toStdString(), caption::cStopDynamic) << scene.Told();
    if (GetParam().BeforeTheWait) {
        // Between two of the run's events, where the window takes the input.
        ASSERT_TRUE(SpinUntil([&] { return run.FrameCounter() > TCapeOverFigure::SubSamples; }));
        ASSERT_FALSE(form.RefusesInput());
        GetParam().BeforeTheWait(scene);
        stopInTheWait();
    }
    ASSERT_TRUE(SpinUntil([&] { return waitingAt >= 0 || !form.Cadencer().Enabled(); }));
    ASSERT_GE(waitingAt, 0) << "the run ended before it waited for the host: " << scene.Told();
    EXPECT_TRUE(refusedWhileWaiting);
    ASSERT_TRUE(SpinUntil([&] { return !form.Cadencer().Enabled(); })) << "the run never ended";

    EXPECT_EQ(run.FrameCounter(), waitingAt) << "the stop was lost: the run went on past its next event";
    EXPECT_EQ(stop.text().toStdString(), caption::cStartDynamic);
    EXPECT_EQ(run.StaticCaption(), caption::cStartStatic);
    EXPECT_EQ(run.RunMode(), 2);
    EXPECT_FALSE(stop.isDown()) << "the button stayed down";
    EXPECT_FALSE(run.HandedOver());
    EXPECT_FALSE(form.PlaybackTimer().isActive());
    EXPECT_TRUE(scene.Window().isVisible());
    EXPECT_EQ(form.Control(c::cFollow).Checked(), following) << "a click beside the stop was taken in the wait";
    EXPECT_TRUE(scene.Services.ScriptedGui.Messages.empty()) << scene.Told();
    EXPECT_TRUE(scene.Services.ScriptedGui.Questions.empty()) << scene.Services.ScriptedGui.Questions.front();

    // The next start is a plain start that no stop of the run before ends.
    scene.InTheWait = nullptr;
    form.Control(c::cDynamicButton).UserActivate();
    ASSERT_TRUE(form.Cadencer().Enabled());
    EXPECT_TRUE(SpinUntil([&] { return run.FrameCounter() > waitingAt + 2 * TCapeOverFigure::SubSamples; }))
        << "a stop from the run before ended the next: " << scene.Told();
    EXPECT_TRUE(form.Cadencer().Enabled());
    form.Control(c::cDynamicButton).UserActivate();
    EXPECT_TRUE(SpinUntil([&] { return !form.Cadencer().Enabled(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, TStopDuringTheHostWaitTest,
    ::testing::Values(
        TStopCase{"AClickOnTheButton", nullptr, nullptr,
                  [](TCapeOverFigure& s) { s.Click(s.Button(c::cDynamicButton)); }},
        // The figure's frames fetched as OBJ files: the wait for the host's export.
        TStopCase{"AClickInTheObjFetch",
                  [](TCapeOverFigure& s) { s.Form().Control("Import with Obj files").SetChecked(true); }, nullptr,
                  [](TCapeOverFigure& s) { s.Click(s.Button(c::cDynamicButton)); }},
        // Pressed out of the wait (the button takes the press), let go inside it.
        TStopCase{"APressBeforeTheWaitLetGoInIt", nullptr,
                  [](TCapeOverFigure& s) { s.Click(s.Button(c::cDynamicButton), QTest::Press); },
                  [](TCapeOverFigure& s) { s.Click(s.Button(c::cDynamicButton), QTest::Release); }},
        TStopCase{"SpaceOnTheFocusedButton",
                  [](TCapeOverFigure& s) {
                      QAbstractButton& stop = s.Button(c::cDynamicButton);
                      stop.setFocus(Qt::OtherFocusReason);
                      ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == &stop; }));
                  },
                  nullptr, [](TCapeOverFigure& s) { QTest::keyClick(s.Window().windowHandle(), Qt::Key_Space); }},
        // Pressed and let go within one turn of the wait's pump: the key is up when the run looks.
        TStopCase{"AShortEscape",
                  [](TCapeOverFigure& s) {
                      s.Window().ViewerWidget().setFocus(Qt::OtherFocusReason);
                      ASSERT_TRUE(
                          SpinUntil([&] { return QApplication::focusWidget() == &s.Window().ViewerWidget(); }));
                  },
                  nullptr,
                  [](TCapeOverFigure& s) {
                      QTest::keyPress(s.Window().windowHandle(), Qt::Key_Escape);
                      QTest::keyRelease(s.Window().windowHandle(), Qt::Key_Escape);
                  }}),
    [](const auto& info) { return std::string(info.param.Name); });

/// Gives Escape to the box the work shows, once it is up, as the X server gives a key: to the box's
/// focus widget.
void EscapeTheBoxOnceShown()
{
    auto* look = new QTimer;
    look->setInterval(0);
    QObject::connect(look, &QTimer::timeout, look, [look] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || !box->isVisible())
            return;
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QTest::keyPress(focus, Qt::Key_Escape);
        QTest::keyRelease(focus, Qt::Key_Escape);
        look->deleteLater();
    });
    look->start();
}

// A box the run shows while it waits for the host (a message, a question) takes Escape for itself:
// the message closes, the question is answered No, and the run goes on past its wait; the press is
// not kept for any work either.
TEST(TBoxDuringWorkTest, AnEscapeGivenToABoxShownInTheRunsWaitIsTheBoxsAlone)
{
    TCapeOverFigure scene;
    ASSERT_TRUE(scene.Error.empty()) << scene.Error;
    platform::TQtGuiServices boxes; // the program's own boxes
    TMainForm& form = scene.Form();
    const TRunControl& run = scene.Run();
    std::int32_t waitingAt = -1;
    std::optional<bool> answer;
    scene.InTheWait = [&] {
        waitingAt = run.FrameCounter();
        EscapeTheBoxOnceShown();
        boxes.ShowInformationBox("The host said something.");
        EscapeTheBoxOnceShown();
        answer = boxes.AskYesNoMessageBox("Go on?", cProductName, false);
    };
    scene.StartTheRun();
    ASSERT_TRUE(SpinUntil([&] { return waitingAt >= 0 || !form.Cadencer().Enabled(); }));
    ASSERT_GE(waitingAt, 0) << "the run ended before it waited for the host: " << scene.Told();
    EXPECT_EQ(answer, false) << "Escape did not answer the question No";
    EXPECT_TRUE(SpinUntil([&] {
        return run.FrameCounter() > waitingAt + 2 * TCapeOverFigure::SubSamples || !form.Cadencer().Enabled();
    }));
    EXPECT_TRUE(form.Cadencer().Enabled()) << "the box's Escape stopped the run beneath it";
    EXPECT_EQ(scene.Button(c::cDynamicButton).text().toStdString(), caption::cStopDynamic);
    EXPECT_FALSE(form.EscapeHeld()) << "the box's Escape was kept for a work";
    form.Control(c::cDynamicButton).UserActivate();
    EXPECT_TRUE(SpinUntil([&] { return !form.Cadencer().Enabled(); }));
    EXPECT_TRUE(scene.Services.ScriptedGui.Messages.empty()) << scene.Told();
}

// The same in a computation's pump, which reads Escape to stop itself: the box's Escape closes the
// box, and the computation does not see it.
TEST(TBoxDuringWorkTest, AnEscapeGivenToABoxShownInAComputationIsNotKeptForIt)
{
    (void)GuiApp();
    platform::TQtGuiServices boxes;
    TTempRoot root;
    TScriptedServices services(root.Path());
    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = program->Form();
    std::optional<bool> answer;
    services.OnPump = [&] {
        if (answer)
            return;
        EscapeTheBoxOnceShown();
        answer = boxes.AskYesNoMessageBox("Go on?", cProductName, true);
    };
    form.ProcessMessages(); // a computation's pump
    services.OnPump = nullptr;
    EXPECT_EQ(answer, false) << "Escape did not answer the question No";
    EXPECT_FALSE(form.EscapeHeld()) << "the box's Escape stops the computation beneath it";
}

} // namespace
} // namespace tl::app::testing
