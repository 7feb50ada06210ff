// A close asked for while the window's own work pumps messages, and input while the close runs
// (headless window, null viewer). The long computations that pump (the spring and anchor commands,
// the soft selection's rings, the spring lengths, the box selection, the self-collision commands,
// the flood growth) stop at the pump that brought the close, undone, and open nothing (no box, no
// history page); the close then runs once, back in the event loop, and writes the world as it
// was. While the close waits for the host, clicks and keys on the window change nothing; a click on
// the frame's close button (a spontaneous close) is seen as a second close, and the host that answers
// still keeps its time and gets its stop script.
#include "tests/app/WindowTestSupport.h"

#include <algorithm>
#include <numeric>
#include <sstream>

#include <unistd.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QTest>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include "app/window/MainWindow.h"
#include "app/window/panels/SelectionPanel.h"
#include "foundation/LogSession.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "tests/app/editing/selection/SelectionFixtures.h"
#include "tests/support/GpuScenes.h"

namespace tl::app::testing {
namespace {

constexpr std::int32_t cGridSide = 50; ///< 2500 vertices: the commands and the box selection pump again

class TCloseDuringWorkTest : public TFormFixture
{
protected:
    TCloseDuringWorkTest()
    {
        Start();
        Window = std::make_unique<TMainWindow>(*Created);
        Window->show();
        simulation::TSimulationWorld& world = Form->World();
        world.AddCollisionItem(testsupport::MakeSphereItem({1, -2, 1}, 1.0f, 0.7f));
        auto actor = std::make_unique<simulation::TDynamicActor>();
        editing::test::AddGrid(*actor, cGridSide, 0.1f);
        actor->BuildVertexFaces();
        actor->ComputeNormals();
        Cloth = &world.SetClothActor(std::move(actor));
        Cloth->CreateParticlesAndSprings(world);
        Cloth->BuildNeighbourLists(); // the soft selection's rings
        Form->FActiveSceneItem = Cloth;
        Form->HeaderClick(TPanelId::piVerticesSelection); // the selection points of the cloth
        Form->FHistory = {"Import;Dress"};
        // Counts the closes, and whether one ran inside the work.
        Form->FSaveSettings = [this, save = Form->FSaveSettings](TMainForm& form) {
            ++Closes;
            ClosedInsideWork = ClosedInsideWork || InWork;
            save(form);
        };
    }
    ~TCloseDuringWorkTest() override
    {
        Services.OnPump = nullptr;
        Window.reset();
        Form->FormDestroy();
    }

public: // the table's rows reach these
    using TFormFixture::Form;
    [[nodiscard]] editing::TSelectionPoints& Points() { return Window->Selection().Binding().Editor().Points(); }
    /// The selection as the selection's own model paints it, mirrored on the viewer's points.
    void SelectOnly(const std::vector<std::int32_t>& vertices) { Form->FPaintSelection(*Form, vertices); }
    void SelectAll()
    {
        std::vector<std::int32_t> all(std::size_t(Cloth->VertexCount()));
        std::iota(all.begin(), all.end(), 0);
        SelectOnly(all);
    }
    /// What the work may change: the springs and anchors, the self-collision lists, the history, the
    /// fields, the selection, and the pages a stop opens.
    [[nodiscard]] std::string World()
    {
        std::ostringstream out;
        out << Form->World().FSprings.Count() << ' ' << Form->World().FAnchorSprings.Count() << '|';
        const simulation::TParticleArrays& particles = Form->World().FParticles;
        std::size_t listed = 0;
        for (const std::vector<std::int32_t>& list : particles.FSelfCollisionList)
            listed += list.size();
        out << Cloth->FSelfCollision << Form->Control("Self collision apply distance").Checked() << ' '
            << std::count(particles.FNoSelfCollision.begin(), particles.FNoSelfCollision.end(), 1)
            << " excluded, " << listed << " listed|";
        out << (Form->Panels().Visible(TPanelId::piSimulationHistory) ? "history shown|" : "|");
        for (const std::string& line : Form->FHistory)
            out << line.substr(0, 30) << ';';
        out << '|' << Form->FSpringLengths.Min << ' ' << Form->FSpringLengths.Avg << '|';
        std::int64_t selected = 0, indexSum = 0, ramp = 0;
        for (std::int32_t i = 0; i < Points().Count(); ++i) {
            selected += Points().IsSelected(i) ? 1 : 0;
            indexSum += Points().IsSelected(i) ? i : 0;
            ramp += Points().IsSelected(i) || Points().IsNormal(i) ? 0 : 1;
        }
        out << selected << " selected (index sum " << indexSum << "), " << ramp << " in a ramp";
        return out.str();
    }

    std::unique_ptr<TMainWindow> Window;
    simulation::TDynamicActor* Cloth = nullptr;
    bool InWork = false;
    bool ClosedInsideWork = false;
    int Closes = 0;
};

struct TWorkCase
{
    const char* Name;
    void (*Prepare)(TCloseDuringWorkTest&);
    void (*Run)(TCloseDuringWorkTest&);
};

class TCloseDuringWorkTableTest : public TCloseDuringWorkTest, public ::testing::WithParamInterface<TWorkCase>
{
};

TEST_P(TCloseDuringWorkTableTest, TheWorkStopsAtItsNextPumpAndTheCloseRunsOnceAfterIt)
{
    const TWorkCase& c = GetParam();
    c.Prepare(*this);
    const std::string before = World();
    int pumpsAfterTheClose = 0;
    bool asked = false;
    Services.OnPump = [&] {
        if (!InWork)
            return;
        if (asked) {
            ++pumpsAfterTheClose;
            return;
        }
        asked = true;
        Window->close(); // the close button, at the work's first pump
    };
    InWork = true;
    c.Run(*this);
    InWork = false;
    ASSERT_TRUE(asked) << "the work pumped no message";
    EXPECT_EQ(pumpsAfterTheClose, 0) << "the work went on after the pump that brought the close";
    EXPECT_FALSE(Form->Closed()) << "the close ran inside the work";
    EXPECT_EQ(World(), before) << "the work left the world changed";
    ASSERT_TRUE(SpinUntil([this] { return Form->Closed(); })) << "the close never ran";
    EXPECT_EQ(Closes, 1);
    EXPECT_FALSE(ClosedInsideWork);
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Imports" / "Last.rip"), "Import;Dress\r\n");
    EXPECT_TRUE(fs::exists(Root.Path() / "tressloom.ini"));
    // What the stopped work says goes to the log, never into a box over the closing window.
    EXPECT_EQ(Services.ScriptedGui.Messages, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Works, TCloseDuringWorkTableTest,
    ::testing::Values(
        TWorkCase{"AnchorsOfNailToCollision", [](TCloseDuringWorkTest& t) { t.SelectAll(); },
                  [](TCloseDuringWorkTest& t) { t.Form->Control("Nail to collision").UserActivate(); }},
        // Rings drawn already: the walk's first step turns them normal before its first pump.
        TWorkCase{"SoftSelectionRings",
                  [](TCloseDuringWorkTest& t) {
                      t.SelectOnly({1275});
                      t.Form->Control("Soft selection iterations").SetValue(3);
                      t.Form->Control("Soft selection extension iterations").SetChecked(true);
                  },
                  [](TCloseDuringWorkTest& t) { t.Form->Control("Soft selection iterations").SetValue(20); }},
        TWorkCase{"SpringLengths", [](TCloseDuringWorkTest& t) { t.SelectAll(); },
                  [](TCloseDuringWorkTest& t) { t.Form->ComputeSpringLengths(); }},
        TWorkCase{"BoxSelection",
                  [](TCloseDuringWorkTest& t) {
                      t.SelectOnly({7, 8});
                  },
                  [](TCloseDuringWorkTest& t) {
                      TViewportMouse& mouse = t.Window->Selection().Mouse();
                      mouse.ViewerMouseDown({10, 10, Qt::LeftButton, Qt::LeftButton, {}, 0});
                      mouse.ViewerMouseUp({90, 90, Qt::LeftButton, {}, {}, 0});
                  }},
        // Lists of an earlier build on part of the cloth, which the stopped build must give back.
        TWorkCase{
            "SelfCollisionByExtension",
            [](TCloseDuringWorkTest& t) {
                t.Cloth->FSelfSearchDistance = 0.15f;
                t.SelectOnly({0, 1, 2});
                t.Form->Control("Self collision by extension").UserActivate();
                t.Form->FHistory = {"Import;Dress"};
                t.SelectOnly({});
            },
            [](TCloseDuringWorkTest& t) { t.Form->Control("Self collision by extension").UserActivate(); }},
        TWorkCase{"FloodGrowth", [](TCloseDuringWorkTest& t) { t.SelectOnly({1275}); },
                  [](TCloseDuringWorkTest& t) { t.Window->Selection().Binding().Click("Element", false); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Input while the close waits for the host -------------------------------------------------

/// One thing the user does at the window while its close waits for the host.
struct TInputCase
{
    const char* Name;
    void (*Do)(TMainWindow&);
    bool AsksAgain; ///< a second close: seen, and the host keeps its time
};

class TInputDuringCloseTest : public TCloseDuringWorkTest, public ::testing::WithParamInterface<TInputCase>
{
protected:
    /// What a click or a key could change: the open panels, the boxes the keys toggle, the world.
    [[nodiscard]] std::string State()
    {
        std::string state = World() + '|';
        for (int i = 0; i < cPanelCount; ++i)
            state += Form->Panels().Collapsed(TPanelId(i)) ? 'c' : 'o';
        for (const char* box : {"Floor collision in Y", "Gravity"})
            state += Form->Control(box).Checked() ? '1' : '0';
        return state;
    }
};

constexpr const char* cAskedAgain = "Close asked again while the close runs";

// The host holds the script in hand for a few of the close's polls and takes the stop script after
// it; the input comes in the close's second poll, after the session's files were written.
TEST_P(TInputDuringCloseTest, ChangesNothingAndTheHostKeepsItsTime)
{
    const TInputCase& c = GetParam();
    Services.HostListReply.clear();
    ASSERT_TRUE(Form->HostExchange().SendScript({"var held = 1;"}));
    const fs::path script = Exchange() / "jyx.py"; // the Poser host's script, as the start found
    ASSERT_TRUE(fs::exists(script));
    const std::string held = ReadFile(script);
    const std::string before = State();
    const fs::path log = foundation::DefaultLogSession().CurrentLogFileName();
    // The suite's processes share one log file: only this process's main thread's lines count.
    const std::string thisThread = "Thread ID " + std::to_string(::getpid()) + '\t';
    const auto askedAgain = [&] {
        std::istringstream lines(ReadFile(log));
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.find(thisThread) != std::string::npos && line.find(cAskedAgain) != std::string::npos;
        return count;
    };
    const std::size_t askedAgainBefore = askedAgain();
    std::string atTheInput;
    std::vector<std::string> taken;
    int pumps = 0;
    Services.OnPump = [&] {
        if (!Form->Closed())
            return;
        if (++pumps == 2) {
            atTheInput = ReadFile(Root.Path() / "Recorded Imports" / "Last.rip");
            c.Do(*Window);
        }
        if (!fs::exists(script))
            return;
        if (ReadFile(script) != held) {
            taken.push_back(ReadFile(script)); // the stop script, taken at once
            fs::remove(script);
        } else if (pumps >= 6) {
            taken.push_back("held");
            fs::remove(script);
        }
    };
    Window->close();
    Services.OnPump = nullptr;
    ASSERT_TRUE(Form->Closed());
    EXPECT_EQ(atTheInput, "Import;Dress\r\n") << "the input came before the files were written";
    EXPECT_EQ(State(), before) << "the input changed the world after its files were written";
    EXPECT_EQ(ReadFile(Root.Path() / "Recorded Imports" / "Last.rip"), "Import;Dress\r\n");
    EXPECT_TRUE(fs::exists(Root.Path() / "tressloom.ini"));
    EXPECT_EQ(askedAgain() > askedAgainBefore, c.AsksAgain) << "a second close: seen only at the frame's button";
    EXPECT_EQ(taken, (std::vector<std::string>{"held", "JYX = 0\n"})) << "the host lost its stop script";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TInputDuringCloseTest,
    ::testing::Values(
        TInputCase{"HeaderClick",
                   [](TMainWindow& w) { QTest::mouseClick(&w.Header(TPanelId::piSimulate), Qt::LeftButton); },
                   false},
        TInputCase{"CheckBoxClick",
                   [](TMainWindow& w) {
                       auto* box = w.findChild<QAbstractButton*>("Floor collision in Y");
                       ASSERT_NE(box, nullptr);
                       QTest::mouseClick(box, Qt::LeftButton);
                   },
                   false},
        TInputCase{"GravityKeyInTheViewer",
                   [](TMainWindow& w) {
                       w.activateWindow();
                       w.ViewerWidget().setFocus();
                       QTest::keyClick(&w.ViewerWidget(), Qt::Key_G);
                   },
                   false},
        // A real click on the frame's close button comes from the window system: spontaneous.
        TInputCase{"FramesCloseButton",
                   [](TMainWindow& w) {
                       ASSERT_NE(w.windowHandle(), nullptr);
                       QCloseEvent close;
                       QSpontaneKeyEvent::setSpontaneous(&close); // sendEvent would clear it
                       QCoreApplication::instance()->notify(w.windowHandle(), &close);
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app::testing
