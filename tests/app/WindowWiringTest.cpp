// The window's parts joined: a history of imports made with the window's buttons replays on a fresh
// program (its own root and host) to the same scene, world and history; the replay stops where the
// import buttons are disabled; "With assistant" sends the "Cloth" and "Hair" clicks through the
// assistants after the entry's tests; a host list's frames reach the run control's timeline.
#include "tests/app/WindowSession.h"

#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "app/assistants/ClothAssistant.h"
#include "app/editing/selection/SelectionPoints.h"
#include "app/window/ControlWidgets.h"
#include "app/window/panels/HairPresetBox.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/SelectionPanel.h"
#include "app/window/commands/VertexCommands.h"
#include "scene/objects/Objects.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/Particle.h"
#include "simulation/SimulationWorld.h"

namespace tl::app::testing {
namespace {

constexpr const char* cBodyObj = "v 0 0 0\nv 0.1 0 0\nv 0 0.7 0\nv 0.1 0.7 0\nf 1 2 3\nf 2 4 3\n";
constexpr const char* cSuitObj = "v 0 0.3 0.02\nv 0.1 0.3 0.02\nv 0 0.5 0.02\nv 0.1 0.5 0.02\n"
                                 "usemtl Cotton\nf 1 2 4 3\n";

/// The host's two nodes, written once for the process.
std::vector<std::pair<std::string, fs::path>> BodyAndSuit()
{
    static const TTempRoot folder;
    WriteFile(folder.Path() / "Body.obj", cBodyObj);
    WriteFile(folder.Path() / "Suit.obj", cSuitObj);
    return {{"Body", folder.Path() / "Body.obj"}, {"Suit", folder.Path() / "Suit.obj"}};
}

/// One program, with the window's widgets, on a scene of a body and a suit.
struct TSession : TWindowSession
{
    explicit TSession(std::int32_t frames = 30) : TWindowSession(BodyAndSuit(), {frames, {}, {}, true}) {}

    /// The body as the collision item, then the suit as the cloth, each in the buttons' two clicks.
    void ImportBodyAndSuit()
    {
        Click("Collision");
        Click("Collision");
        Select(1);
        Click("Cloth");
        Click("Cloth");
    }
    /// What the imports built: the entries, every item's and actor's vertices, the active item.
    [[nodiscard]] std::string Fingerprint()
    {
        std::string print;
        for (const std::string& entry : Entries())
            print += entry + ";";
        for (const auto& item : Form->World().CollisionItems())
            print += item->FNodeName + ":" + std::to_string(item->VertexCount()) + ";";
        if (const simulation::TDynamicActor* cloth = Form->World().ClothActor())
            print += "cloth:" + std::to_string(cloth->VertexCount()) + ";";
        print += "springs:" + std::to_string(Form->World().FSpringCount) + ";";
        print += Form->FActiveSceneItem ? "active" : "none";
        return print;
    }
};

TEST(TWindowWiringTest, ImportsMadeWithTheButtonsReplayOnAFreshProgram)
{
    std::vector<std::string> history;
    std::string fingerprint;
    {
        TSession first;
        first.Form->Control("Stretch").SetValue(0.05);
        first.ImportBodyAndSuit();
        ASSERT_NE(first.Form->World().ClothActor(), nullptr) << first.LastMessage();
        history = first.Form->FHistory;
        fingerprint = first.Fingerprint();
    }
    TSession second;
    const TReplayResult result = second.Replay(history);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
    EXPECT_EQ(second.Fingerprint(), fingerprint);
    EXPECT_FLOAT_EQ(float(second.Form->Control("Stretch").Value()), 0.05f);
    EXPECT_EQ(second.Form->FHistory, history) << "the replay records what it rebuilt, line for line";
    EXPECT_EQ(second.Form->FPendingImport, TImportKind::ikNone);
    EXPECT_EQ(second.Form->BusyDepth(), 0);
    EXPECT_TRUE(second.Services.ScriptedGui.Messages.empty()) << second.LastMessage();

    // The cloth button is disabled now: a further cloth line stops the replay silently.
    const std::vector<std::string> again{history.back()};
    EXPECT_FALSE(second.Form->Control("Cloth").Enabled());
    EXPECT_EQ(second.History->Dispatcher().Replay(*second.History, again).End, TReplayEnd::reStoppedSilent);
    EXPECT_EQ(second.Fingerprint(), fingerprint);
}

/// The cloth's particles as the commands leave them, and the world's springs.
std::string CommandsFingerprint(TMainForm& form)
{
    const simulation::TDynamicActor* cloth = form.World().ClothActor();
    if (cloth == nullptr)
        return "no cloth";
    const simulation::TParticleArrays& p = form.World().FParticles;
    std::string print = "springs " + std::to_string(form.World().FSpringCount) + ";";
    for (std::int32_t v = 0; v < cloth->VertexCount(); ++v) {
        const std::size_t i = std::size_t(cloth->FParticleBase + v);
        print += std::to_string(p.FIsPinned[i]) + std::to_string(p.FReactsToInflate[i]) +
                 std::to_string(p.FNoCollide[i]) + std::to_string(p.FNoSelfCollision[i]) + " " +
                 std::to_string(p.FMass[i]) + " " + std::to_string(p.FSelfCollisionList[i].size()) + ";";
    }
    return print;
}

// The per-vertex commands made with their buttons (plain and Ctrl-clicks) replay through the same
// buttons: the same particles, springs and history on a fresh program.
TEST(TWindowWiringTest, VertexCommandsMadeWithTheButtonsReplayOnAFreshProgram)
{
    struct TStep
    {
        std::vector<std::int32_t> Selection;
        const char* Button;
        bool Ctrl;
    };
    const TStep steps[] = {{{0, 1}, "Apply fixed vertices", false},
                           {{2}, "Apply inflate", true},
                           {{3}, "Apply node weight", false},
                           {{0, 1, 2, 3}, "Self collision by extension", true},
                           {{3}, "Apply inflate", false},
                           {{0, 1, 2, 3}, "Rigidify by extension", false}};
    std::vector<std::string> history;
    std::string fingerprint;
    {
        TSession first;
        first.ImportBodyAndSuit();
        ASSERT_NE(first.Form->World().ClothActor(), nullptr) << first.LastMessage();
        first.Form->Control("Group node weight").SetValue(2.5);
        const std::string imported = CommandsFingerprint(*first.Form);
        for (const TStep& step : steps) {
            first.History->SelectVertices(step.Selection, true);
            first.Services.ScriptedGui.CtrlDown = step.Ctrl;
            first.Click(step.Button);
            first.Services.ScriptedGui.CtrlDown = false;
        }
        for (const std::string& m : first.Services.ScriptedGui.Messages) ADD_FAILURE() << m;
        history = first.Form->FHistory;
        fingerprint = CommandsFingerprint(*first.Form);
        ASSERT_NE(fingerprint, imported);
    }
    TSession second;
    const TReplayResult result = second.Replay(history);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
    EXPECT_EQ(CommandsFingerprint(*second.Form), fingerprint);
    EXPECT_EQ(second.Form->FHistory, history);
    EXPECT_EQ(second.Form->BusyDepth(), 0);
}

// A command stopped at the memory limit opens the history page as its button does: the main panels
// hidden, the list filled, the editing buttons disabled; "Exit" gives back those it disabled.
TEST(TWindowWiringTest, TheMemoryLimitOpensTheHistoryPageWithTheEditingButtonsDisabled)
{
    TSession session;
    session.ImportBodyAndSuit();
    ASSERT_NE(session.Form->World().ClothActor(), nullptr) << session.LastMessage();
    TMainForm& form = *session.Form;
    form.Control("Dynamic run").SetEnabled(false); // as a static run leaves it
    session.History->SelectVertices({0, 1}, true);
    session.Services.Memory = form.FMemoryLimit + 1;
    session.Click("Nail to collision");
    session.Services.Memory = 100u << 20;
    EXPECT_EQ(session.LastMessage(), "Too many springs generated, you must change the parameters!");
    EXPECT_TRUE(form.Panels().Visible(TPanelId::piSimulationHistory));
    EXPECT_FALSE(form.Panels().Visible(TPanelId::piForcesAndSprings));
    EXPECT_FALSE(session.History->Entries().empty()) << "the imports are listed";
    for (const char* id :
         {"Nail to collision", "Apply fixed vertices", "Static run", "Apply dynamic parameters"})
        EXPECT_FALSE(form.Control(id).Enabled()) << id;
    EXPECT_TRUE(form.Control("Add layer").Enabled());
    form.CloseSimulationHistory();
    for (const char* id :
         {"Nail to collision", "Apply fixed vertices", "Static run", "Apply dynamic parameters"})
        EXPECT_TRUE(form.Control(id).Enabled()) << id;
    EXPECT_FALSE(form.Control("Dynamic run").Enabled());
    EXPECT_EQ(form.BusyDepth(), 0);
}

// The hair tied to its head: "Generate springs" replays with its base item, its head vertices and
// its selection taken from the record.
TEST(TWindowWiringTest, HairSpringsReplayOnTheirBaseItem)
{
    const auto anchors = [](TMainForm& form) { return form.World().FAnchorSprings.Count(); };
    std::vector<std::string> history;
    std::int32_t made = 0;
    {
        TSession first;
        first.Click("Collision");
        first.Click("Collision");
        first.Select(1);
        first.Click("Hair");
        first.Click("Hair");
        ASSERT_NE(first.Form->World().HairActor(), nullptr) << first.LastMessage();
        first.History->SelectVertices({0, 1, 2, 3}, true); // on the body, the hair's base item
        first.Click("Compute head vertices");
        first.Click("Show hair vertices");
        ASSERT_EQ(first.Form->FActiveSceneItem, first.Form->World().HairActor()) << first.LastMessage();
        first.History->SelectVertices({1, 3}, true);
        EXPECT_FALSE(first.Form->Control("Collision").Visible()) << "restricted while the hair is tied";
        first.Form->Control("Soft selection extension iterations").SetChecked(true);
        first.Click("Generate springs and Finish");
        for (const std::string& m : first.Services.ScriptedGui.Messages)
            ADD_FAILURE() << m;
        // "Finish" gives the Scene import controls back.
        for (const char* id : {"Host List", "Show all", "Host item list"})
            EXPECT_TRUE(first.Form->Control(id).Enabled()) << id;
        for (const char* id : {"Collision", "Cloth", "Hair"})
            EXPECT_TRUE(first.Form->Control(id).Visible()) << id;
        EXPECT_TRUE(first.Form->Panels().Collapsed(TPanelId::piHairAttachment));
        EXPECT_FALSE(first.Form->Control("Soft selection extension iterations").Checked());
        history = first.Form->FHistory;
        made = anchors(*first.Form);
        ASSERT_GT(made, 0);
    }
    TSession second;
    const TReplayResult result = second.Replay(history);
    EXPECT_EQ(result.End, TReplayEnd::reCompleted) << result.Message;
    EXPECT_EQ(anchors(*second.Form), made);
    EXPECT_EQ(second.Form->FHistory, history);
}

// The hair presets box: filled by the hair import's first click, a choice selects the preset's head
// vertices on the base item, Enter saves the selection; a bad preset or name is told.
TEST(TWindowWiringTest, HairPresetsLoadAndSaveHeadVertices)
{
    TSession s;
    const fs::path folder = s.Form->FHairVerticesFolder;
    fs::create_directories(folder);
    WriteFile(folder / "Head.hrv", "1\r\n3\r\n");
    WriteFile(folder / "Big.hrv", "1\r\n9\r\n");
    s.Click("Collision");
    s.Click("Collision");
    s.Select(1);
    s.Click("Hair");
    EXPECT_EQ(s.Form->Control(cHairPresetsBox).Items(), (std::vector<std::string>{"Big", "Head"}));
    s.Click("Hair");
    ASSERT_NE(s.Form->World().HairActor(), nullptr) << s.LastMessage();
    const auto selected = [&s] {
        std::vector<std::int32_t> red;
        auto& colors = s.Form->SelectionPoints().Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i)
            if (editing::SameColor(colors[i], editing::cSelectedColor))
                red.push_back(i);
        return red;
    };
    s.Form->Control(cHairPresetsBox).UserActivate(1);
    EXPECT_EQ(selected(), (std::vector<std::int32_t>{1, 3})) << s.LastMessage();
    EXPECT_EQ(s.Form->World().HairActor()->FBaseItem, s.Form->World().CollisionItems().front().get());
    QWidget panel; // Enter in the window's box
    (void)MakeControlWidget(*s.Form, s.Form->Control(cHairPresetsBox), &panel);
    BindHairPresetBox(*s.Form, panel);
    auto* combo = panel.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->setEditText("Copy");
    emit combo->lineEdit()->returnPressed();
    EXPECT_EQ(ReadFile(folder / "Copy.hrv"), "1\r\n3\r\n");

    s.Form->Control(cHairPresetsBox).UserActivate(0);
    EXPECT_EQ(s.LastMessage(), "This hair selection cannot be used with the current collision-item!");
    SaveHairPresetFromBox(*s.Form, "../Out");
    EXPECT_FALSE(fs::exists(folder.parent_path() / "Out.hrv"));
    EXPECT_NE(s.LastMessage(), "This hair selection cannot be used with the current collision-item!");
    EXPECT_EQ(s.Form->BusyDepth(), 0);
}

// "Select vertices from collision": the cloth's vertices near the body's selected ones become the
// selection, on the cloth made active through its "[Cloth]" entry.
TEST(TWindowWiringTest, VerticesFromCollisionSelectOnTheClothEntry)
{
    TSession s;
    s.ImportBodyAndSuit();
    ASSERT_NE(s.Form->World().ClothActor(), nullptr) << s.LastMessage();
    s.Select(0);
    ASSERT_EQ(s.Form->FActiveSceneItem, s.Form->World().CollisionItems().front().get());
    s.History->SelectVertices({0, 1}, true); // the body's bottom edge, 0.3 below the suit's
    SelectVerticesFromCollisionItem(*s.Form);
    EXPECT_EQ(s.Form->FActiveSceneItem, s.Form->World().ClothActor()) << s.LastMessage();
    EXPECT_NE(s.Entries()[std::size_t(s.Form->Control("Host item list").ItemIndex())].find("[Cloth]"),
              std::string::npos);
    EXPECT_EQ(s.Form->SelectionPoints().Colors().Count(), 4);
    EXPECT_EQ(s.Form->BusyDepth(), 0);
}

// Each scene-list click fills "Selection by material" with the new active item's groups, whether the
// "Vertices selection" panel is open or not.
TEST(TWindowWiringTest, ASceneListClickFillsTheSelectionByMaterial)
{
    TSession s;
    s.ImportBodyAndSuit();
    ASSERT_NE(s.Form->World().ClothActor(), nullptr) << s.LastMessage();
    auto* materials = s.Window->findChild<QComboBox*>("Selection by material");
    ASSERT_NE(materials, nullptr);
    const auto listed = [materials] {
        std::vector<std::string> names;
        for (int i = 0; i < materials->count(); ++i)
            names.push_back(materials->itemText(i).toStdString());
        return names;
    };
    for (const bool panelOpen : {false, true}) {
        if (s.Form->Panels().Collapsed(TPanelId::piVerticesSelection) == panelOpen)
            s.Form->ToggleVerticesSelectionPanel();
        for (const std::int32_t entry : {1, 0, 1}) {
            s.Select(entry);
            ASSERT_NE(s.Form->FActiveSceneItem, nullptr);
            std::vector<std::string> groups;
            for (const simulation::TMaterialGroup& group : s.Form->FActiveSceneItem->FMaterialGroups)
                groups.push_back(group.FGroupName);
            EXPECT_EQ(listed(), groups) << "entry " << entry << (panelOpen ? ", panel open" : "");
            const bool cotton = std::find(groups.begin(), groups.end(), "Cotton") != groups.end();
            EXPECT_EQ(cotton, entry == 1) << "the suit's groups, and only the suit's";
        }
    }
}

// "With assistant": after the entry's tests the click goes to the assistant, which presets the
// controls, imports through the window's two clicks and shows its page; a refused click changes nothing.
TEST(TWindowWiringTest, WithAssistantClicksGoThroughTheAssistants)
{
    struct TCase
    {
        const char* Button;
        bool CollisionFirst;
        TPanelId Page;
        const char* Refusal; ///< empty when the import is made
    };
    for (const TCase& c : {TCase{"Cloth", false, TPanelId::piClothAssistant, ""},
                           TCase{"Hair", true, TPanelId::piHairAssistant, ""},
                           TCase{"Hair", false, TPanelId::piHairAssistant,
                                 "You must import a collision-item before importing a hair-actor!"}}) {
        SCOPED_TRACE(std::string(c.Button) + (c.CollisionFirst ? " after a collision item" : ""));
        TSession s;
        if (c.CollisionFirst) {
            s.Click("Collision");
            s.Click("Collision");
        }
        s.Select(1);
        s.Form->Control("Nb iterations").SetValue(7);
        s.Form->Control("With assistant").SetChecked(true);
        s.Form->FHistory.clear();
        s.Click(c.Button);
        EXPECT_EQ(s.Form->BusyDepth(), 0);
        if (*c.Refusal) {
            EXPECT_EQ(s.LastMessage(), c.Refusal);
            EXPECT_EQ(s.Form->World().ClothActor(), nullptr);
            EXPECT_TRUE(s.Form->Control("With assistant").Checked());
            EXPECT_EQ(s.Form->Control("Nb iterations").Value(), 7) << "nothing preset before the tests";
            EXPECT_FALSE(s.Form->Panels().Visible(c.Page));
            continue;
        }
        ASSERT_NE(s.Form->World().ClothActor(), nullptr) << s.LastMessage();
        EXPECT_FALSE(s.Form->Control("With assistant").Checked());
        EXPECT_EQ(s.Form->Control("Nb iterations").Value(), 2);
        EXPECT_TRUE(s.Form->Panels().Visible(c.Page));
        EXPECT_FALSE(s.Form->Panels().Visible(TPanelId::piDynamicParameters));
        ASSERT_FALSE(s.Form->FHistory.empty());
        EXPECT_EQ(s.Form->FHistory.back().rfind("Import cloth", 0), 0u) << "the assistant imports cloth";
    }
}

// With the window's selection bound, the vertex groups the cloth assistant selects are the
// selection its soft selection spreads and its commands see, not what the selection held before.
TEST(TWindowWiringTest, AssistantGroupsBecomeTheWindowsSelection)
{
    TSession s;
    s.ImportBodyAndSuit();
    ASSERT_NE(s.Form->World().ClothActor(), nullptr) << s.LastMessage();
    ASSERT_TRUE(s.Window->Selection().Bind());
    s.History->SelectVertices({3}, true); // the user's own selection
    s.Form->FAssistantTiedVertices.Add(1);
    s.Form->FAssistantRigidVertices.Add(0);
    std::vector<std::string> seen;
    const auto record = [&](const char* name) {
        return [&seen, &s, name] {
            std::string selected = name;
            const auto& colors = s.Form->SelectionPoints().Colors();
            for (std::int32_t i = 0; i < colors.Count(); ++i)
                if (editing::SameColor(colors[i], editing::cSelectedColor))
                    selected += " " + std::to_string(i);
            seen.push_back(selected);
        };
    };
    s.Wiring->Commands().NailToCollision = record("nail");
    s.Wiring->Commands().RigidifyByNeighborhood = record("rigidify");
    assistants::TClothAssistant& cloth = s.Wiring->ClothAssistant();
    for (const char* choice : {"Static", "No", "Reference (Cotton)"})
        cloth.Control(choice).SetChecked(true);
    cloth.Control("Start").SetChecked(false);
    cloth.Control("Simulate").UserActivate();
    EXPECT_EQ(seen, (std::vector<std::string>{"nail 1", "rigidify 0"}));
}

// The assistants' run commands are the window's run buttons.
TEST(TWindowWiringTest, AssistantCommandsRunTheWindowsButtons)
{
    TSession s;
    s.ImportBodyAndSuit();
    ASSERT_NE(s.Form->World().ClothActor(), nullptr) << s.LastMessage();
    TControl& button = s.Form->Control("Static run");
    const std::string resting = button.Caption();
    s.Wiring->Commands().ToggleStaticSimulation();
    EXPECT_NE(button.Caption(), resting) << s.LastMessage();
    s.Wiring->Commands().ToggleStaticSimulation();
    EXPECT_EQ(button.Caption(), resting);
}

// The pages' widgets sit in their panels of the window and act on their assistant.
TEST(TWindowWiringTest, TheAssistantPagesHaveTheirWidgetsInTheWindow)
{
    TSession s;
    TMainWindow window(*s.Created);
    s.Wiring->AddWidgets(window);
    auto* dynamic = window.Panel(TPanelId::piClothAssistant).findChild<QRadioButton*>("Dynamic");
    ASSERT_NE(dynamic, nullptr);
    dynamic->click();
    EXPECT_TRUE(s.Wiring->ClothAssistant().Control("Dynamic").Checked());
    EXPECT_NE(window.Panel(TPanelId::piHairAssistant).findChild<QLineEdit*>("Search distance"), nullptr);
    EXPECT_EQ(window.Panel(TPanelId::piClothAssistant).findChild<QLineEdit*>("Search distance"), nullptr);
}

// A host list sets the timeline's maximum at once (DAZ Studio: the frame count itself).
TEST(TWindowWiringTest, AHostListSetsTheTimelineMaximum)
{
    TSession s(30);
    TRunControl& run = s.Form->RunCommands()->Run();
    EXPECT_EQ(run.TimelineMax(), 30);
    s.Host->Scene().FFrameCount = 72;
    s.Click("Host List");
    EXPECT_EQ(run.TimelineMax(), 72) << s.LastMessage();
}

} // namespace
} // namespace tl::app::testing
