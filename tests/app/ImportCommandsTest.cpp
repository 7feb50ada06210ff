// The "Scene import" panel's commands on the window's core, through the DAZ Studio stand-in running
// inside the test's process: Host List, the two-click imports with the panels they open and close,
// the history records, the active item, and failed imports that leave everything as it was.
#include "tests/app/WindowTestSupport.h"

#include <gmock/gmock.h>

#include "app/ItemDisplays.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/commands/VertexCommands.h"
#include "foundation/ProcessRunner.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "scene/objects/Objects.h"
#include "tools/dazhost/DazHost.h"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <tuple>

namespace tl::app::testing {
namespace {

// A body of two triangles and a garment in front of it, in host units.
constexpr const char* cBodyObj = "v 0 0 0\nv 0.1 0 0\nv 0 0.7 0\nv 0.1 0.7 0\nf 1 2 3\nf 2 4 3\n";
constexpr const char* cSuitObj = "v 0 0.3 0.02\nv 0.1 0.3 0.02\nv 0 0.5 0.02\nv 0.1 0.5 0.02\n"
                                 "usemtl Cotton\nf 1 2 4 3\n";

class TImportCommandsTest : public TFormFixture
{
protected:
    TImportCommandsTest()
    {
        fs::create_directories(Exchange());
        tools::TDazHost::TOptions options;
        options.ExchangeFolder = QString::fromStdString(Exchange().string());
        Host = std::make_unique<tools::TDazHost>(options);
        QString error;
        EXPECT_TRUE(Host->LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
        WriteFile(Root.Path() / "body.obj", cBodyObj);
        WriteFile(Root.Path() / "suit.obj", cSuitObj);
        WriteFile(Root.Path() / "empty.obj", "g nothing\n");
        for (const auto& [label, file] : {std::pair("Body", "body.obj"), std::pair("Suit", "suit.obj"),
                                          std::pair("Empty", "empty.obj"), std::pair("Hair", "suit.obj")})
            EXPECT_TRUE(Host->AddObjNode(label, QString::fromStdString((Root.Path() / file).string()), error))
                << error.toStdString();
        Host->Scene().FFileName = "/scenes/a=b.duf";
        Host->Scene().FFrameCount = 30;
        Host->Prepare();
        Services.HostListReply.clear(); // the stand-in answers
        Services.OnPump = [this] {
            if (HostAnswers)
                Host->RunPendingScript();
        };
        Start();
    }
    void Click(const char* id) { Form->Control(id).UserActivate(); }
    void Select(std::int32_t index) { Form->Control("Host item list").UserActivate(index); }
    [[nodiscard]] std::vector<std::string> Entries() { return Form->Control("Host item list").Items(); }
    [[nodiscard]] std::string LastMessage() const
    {
        return Services.ScriptedGui.Messages.empty() ? "" : Services.ScriptedGui.Messages.back();
    }
    void ExpectPanelsAsAtStart()
    {
        EXPECT_EQ(Form->BusyDepth(), 0);
        EXPECT_EQ(Form->FPendingImport, TImportKind::ikNone);
        for (int i = 0; i < cStackPanelCount; ++i)
            EXPECT_TRUE(Form->Panels().Visible(TPanelId(i))) << i;
        for (const char* id : {"Host List", "Host item list"})
            EXPECT_TRUE(Form->Control(id).Enabled()) << id;
        for (const char* id : {"Collision", "Cloth", "Hair", "With assistant"})
            EXPECT_TRUE(Form->Control(id).Visible()) << id;
    }

    std::unique_ptr<tools::TDazHost> Host;
    bool HostAnswers = true;
};

TEST_F(TImportCommandsTest, HostListThenCollisionAndClothInTwoClicks)
{
    // The window's show asked already; the button asks again.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Body", "Suit", "Empty", "Hair"}));
    Form->FHistory.clear();
    Click("Host List");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Body", "Suit", "Empty", "Hair"}));
    EXPECT_EQ(Form->Control("Host item list").ItemIndex(), 0);
    EXPECT_EQ(Form->FSceneSettings.FSceneFileName, "/scenes/a=b.duf") << "a path with '=' is kept whole";
    EXPECT_EQ(Form->FSceneSettings.FSceneFrameCount, 30);
    ASSERT_EQ(Form->FHistory.size(), 1u);

    // The first click opens the collision parameters and hides what does not belong to them.
    Click("Collision");
    EXPECT_EQ(Form->FPendingImport, TImportKind::ikCollision);
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piCollisionParameters));
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piSimulate));
    EXPECT_FALSE(Form->Control("Cloth").Visible());
    EXPECT_FALSE(Form->Control("Host List").Enabled());
    EXPECT_TRUE(Form->World().CollisionItems().empty());
    EXPECT_EQ(Form->BusyDepth(), 0);

    Click("Collision");
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << LastMessage();
    simulation::TCollisionItem& item = *Form->World().CollisionItems()[0];
    EXPECT_EQ(Entries()[0], "Body[Collision]");
    EXPECT_EQ(Form->FActiveSceneItem, &item);
    ASSERT_NE(Form->FActiveItemMesh, nullptr);
    EXPECT_EQ(Form->FActiveItemMesh->MeshObjects()[0].Vertices().Count(), item.VertexCount());
    EXPECT_NEAR(Form->FActiveItemMesh->MeshObjects()[0].GetExtents().Max.Y, 70.0f, 1e-3f) << "shown x100";
    EXPECT_FALSE(Form->Control("Collision").Enabled());
    ExpectPanelsAsAtStart();
    ASSERT_EQ(Form->FHistory.size(), 2u);
    EXPECT_NE(Form->FHistory[1], Form->FHistory[0]);

    // A click on the garment, then the cloth: its copy is made in the host.
    Select(1);
    EXPECT_TRUE(Form->Control("Cloth").Enabled());
    Click("Cloth");
    EXPECT_EQ(Form->FPendingImport, TImportKind::ikCloth);
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piDynamicParameters));
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piCollisionParameters));
    Click("Cloth");
    simulation::TDynamicActor* cloth = Form->World().ClothActor();
    ASSERT_NE(cloth, nullptr) << LastMessage();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Body[Collision]", "Suit[Cloth]", "Empty", "Hair"}));
    EXPECT_EQ(Form->FActiveSceneItem, cloth);
    EXPECT_EQ(Form->FActorOfFreeForm, cloth);
    EXPECT_EQ(Form->FActiveActorMesh, Form->FActiveItemMesh);
    EXPECT_NE(Host->Scene().findNodeByLabel("Suit_JYX"), nullptr);
    for (const char* id : {"Collision", "Cloth", "Hair"})
        EXPECT_FALSE(Form->Control(id).Enabled()) << id;
    ExpectPanelsAsAtStart();
    EXPECT_EQ(Form->FHistory.size(), 4u) << "the garment's click and its import";

    // A click on the body makes it the active item again; "Change color for current" recolours it.
    Select(0);
    EXPECT_EQ(Form->FActiveSceneItem, &item);
    Form->ChangeItemColor();
    render::TGLLibMaterial* material = Form->Imports()->Displays().MaterialOf(item);
    ASSERT_NE(material, nullptr);
    const foundation::TVector4f colour = material->Material().FrontProperties().Diffuse().Color();
    EXPECT_GE(std::min({colour.X, colour.Y, colour.Z}), 0.5f);
    EXPECT_EQ(colour.W, 0.5f);
    EXPECT_TRUE(Services.ScriptedGui.Messages.empty()) << LastMessage();
}

// The hair goes on to its attachment: the base item alone in view and active, "Hair attachment" open
// and enabled, the other imports kept away until the attachment is finished.
TEST_F(TImportCommandsTest, HairImportLeavesTheAttachmentOpenOnItsBaseItem)
{
    Click("Collision");
    Click("Collision");
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << LastMessage();
    simulation::TCollisionItem& body = *Form->World().CollisionItems()[0];
    Select(3);
    // A host that does not answer: the attachment closes again and the panels come back.
    Click("Hair");
    HostAnswers = false;
    Click("Hair");
    HostAnswers = true;
    EXPECT_EQ(Form->World().HairActor(), nullptr);
    EXPECT_TRUE(Form->Panels().Collapsed(TPanelId::piHairAttachment));
    ExpectPanelsAsAtStart();

    Click("Hair");
    EXPECT_FALSE(Form->Control("Self collision apply distance").Enabled()) << "hair has no self-collision";
    Click("Hair");
    simulation::THairActor* hair = Form->World().HairActor();
    ASSERT_NE(hair, nullptr) << LastMessage();
    EXPECT_EQ(hair->FBaseItem, &body);
    EXPECT_EQ(Entries()[3], "Hair[Hair]");
    EXPECT_EQ(Form->FActiveSceneItem, &body);
    EXPECT_EQ(Form->FActorOfFreeForm, hair);
    EXPECT_FALSE(Form->Imports()->Displays().Find(*hair)->Visible());
    EXPECT_TRUE(Form->Imports()->Displays().Find(body)->Visible());
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piHairAttachment));
    EXPECT_TRUE(Form->Panels().Enabled(TPanelId::piHairAttachment));
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piVerticesSelection));
    EXPECT_FALSE(Form->Control("Host List").Enabled());
    EXPECT_FALSE(Form->Control("Cloth").Visible());
    EXPECT_TRUE(Form->Control("Host item list").Enabled());
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// Each "Hair" click that passes its tests lists the hair presets again, the one that closes too.
TEST_F(TImportCommandsTest, EveryHairClickListsTheHairPresets)
{
    Click("Apply collision parameters");
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << LastMessage();
    Select(3);
    const fs::path folder = Root.Path() / "Hair Vertices";
    WriteFile(folder / "Long.hrv", "x");
    Click("Hair");
    EXPECT_EQ(Form->Control(cHairPresetsBox).Items(), std::vector<std::string>{"Long"});
    WriteFile(folder / "Short.hrv", "x");
    Services.ScriptedGui.AltDown = true;
    Click("Hair");
    Services.ScriptedGui.AltDown = false;
    EXPECT_EQ(Form->FPendingImport, TImportKind::ikNone);
    EXPECT_EQ(Form->Control(cHairPresetsBox).Items(), (std::vector<std::string>{"Long", "Short"}));
}

// Ctrl on a click shows that item alone; "Show all" brings the others back, Alt on it hides them all.
TEST_F(TImportCommandsTest, CtrlClickIsolatesAndShowAllBringsEveryItemBack)
{
    Click("Collision");
    Click("Collision");
    Select(1);
    Click("Cloth");
    Click("Cloth");
    ASSERT_NE(Form->World().ClothActor(), nullptr) << LastMessage();
    const TItemDisplays& displays = Form->Imports()->Displays();
    const simulation::TSimMesh& body = *Form->World().CollisionItems()[0];
    const simulation::TSimMesh& suit = *Form->World().ClothActor();
    const std::vector<std::string> history = Form->FHistory;
    Services.ScriptedGui.CtrlDown = true;
    Select(1);
    Services.ScriptedGui.CtrlDown = false;
    EXPECT_FALSE(displays.Find(body)->Visible());
    EXPECT_TRUE(displays.Find(suit)->Visible());
    EXPECT_EQ(Form->FHistory, history) << "only a plain click is recorded";
    Click("Show all");
    EXPECT_TRUE(displays.Find(body)->Visible());
    Services.ScriptedGui.AltDown = true;
    Click("Show all");
    Services.ScriptedGui.AltDown = false;
    EXPECT_FALSE(displays.Find(body)->Visible());
    EXPECT_FALSE(displays.Find(suit)->Visible());
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// Alt on a simulated copy removes it from the host and from the list, in DAZ Studio's own script.
TEST_F(TImportCommandsTest, AltClickOnTheCopyRemovesItFromTheHostAndTheList)
{
    Select(1);
    Click("Cloth");
    Click("Cloth");
    ASSERT_NE(Form->World().ClothActor(), nullptr) << LastMessage();
    Click("Host List");
    ASSERT_EQ(Entries(), (std::vector<std::string>{"Body", "Suit", "Empty", "Hair", "Suit_JYX"}));
    Services.ScriptedGui.AltDown = true;
    Select(4);
    Services.ScriptedGui.AltDown = false;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Body", "Suit", "Empty", "Hair"}));
    EXPECT_EQ(Form->FHostList.Entries, Entries());
    EXPECT_FALSE(fs::exists(Exchange() / "jyx.py")) << "DAZ Studio runs its own script";
    Host->RunPendingScript();
    EXPECT_EQ(Host->Scene().findNodeByLabel("Suit_JYX"), nullptr);
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// A simulated copy imported as a collision item plays its earlier run: "New animation" goes off.
TEST_F(TImportCommandsTest, ACopyImportedAsACollisionItemUnchecksNewAnimation)
{
    Select(1);
    Click("Cloth");
    Click("Cloth");
    ASSERT_NE(Form->World().ClothActor(), nullptr) << LastMessage();
    Click("Host List");
    ASSERT_EQ(Entries().back(), "Suit_JYX");
    Form->Control("New animation").SetChecked(true);
    Select(4);
    Click("Apply collision parameters");
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << LastMessage();
    EXPECT_FALSE(Form->Control("New animation").Checked());
}

// "Apply parameters and generate" imports at once, without the first click.
TEST_F(TImportCommandsTest, ApplyParametersImportsAtOnce)
{
    Click("Apply collision parameters");
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << LastMessage();
    EXPECT_EQ(Entries()[0], "Body[Collision]");
    ExpectPanelsAsAtStart();
}

// " SubDivide" splits the item's edges down to the panel's edge length, not to a fixed one.
TEST_F(TImportCommandsTest, CollisionSubdivisionUsesThePanelsEdgeLength)
{
    Form->Control("Collision SubDivide").SetChecked(true);
    Form->Control("Collision subdivision length").SetValue(3.0);
    Click("Apply collision parameters");
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << LastMessage();
    const simulation::TCollisionItem& item = *Form->World().CollisionItems()[0];
    float longest = 0.0f;
    for (std::size_t f = 0; f + 2 < item.FTriangles.size(); f += 3)
        for (std::size_t c = 0; c < 3; ++c) {
            const foundation::TVector3f a = item.FVertexPositions[std::size_t(item.FTriangles[f + c])];
            const foundation::TVector3f b =
                item.FVertexPositions[std::size_t(item.FTriangles[f + (c + 1) % 3])];
            longest = std::max(longest, std::hypot(a.X - b.X, a.Y - b.Y, a.Z - b.Z));
        }
    EXPECT_GT(longest, 1.5f);
    EXPECT_LE(longest, 3.0f + 1e-4f);
}

TEST_F(TImportCommandsTest, AltOnTheSecondClickClosesWithoutImporting)
{
    Click("Cloth");
    ASSERT_EQ(Form->FPendingImport, TImportKind::ikCloth);
    Services.ScriptedGui.AltDown = true;
    Click("Cloth");
    Services.ScriptedGui.AltDown = false;
    EXPECT_EQ(Form->World().ClothActor(), nullptr);
    EXPECT_TRUE(Form->Panels().Collapsed(TPanelId::piDynamicParameters));
    EXPECT_FALSE(fs::exists(Exchange() / "JYX.dsa"));
    ExpectPanelsAsAtStart();
}

TEST_F(TImportCommandsTest, EscapeGivesUpTheWaitingImportAndTheNextClickOpensItsParametersAgain)
{
    for (const auto& [button, kind, panel] :
         {std::tuple("Collision", TImportKind::ikCollision, TPanelId::piCollisionParameters),
          std::tuple("Cloth", TImportKind::ikCloth, TPanelId::piDynamicParameters)}) {
        Click(button);
        ASSERT_EQ(Form->FPendingImport, kind) << button;
        EXPECT_FALSE(Form->RunCommands()->FormKeyDown(Qt::Key_Escape, {}, false, false));
        EXPECT_TRUE(Form->Panels().Collapsed(panel)) << button;
        ExpectPanelsAsAtStart();
        Click(button);
        EXPECT_EQ(Form->FPendingImport, kind) << button << ": the parameters open again";
        EXPECT_TRUE(Form->World().CollisionItems().empty());
        EXPECT_EQ(Form->World().ClothActor(), nullptr);
        Form->RunCommands()->FormKeyDown(Qt::Key_Escape, {}, false, false);
    }
    EXPECT_FALSE(fs::exists(Exchange() / "JYX.dsa"));
}

struct TFailedImportCase
{
    const char* Name;
    std::int32_t Entry;
    const char* Button;
    bool HostAnswers;
    const char* Message;               ///< what the box says, in part
    std::uint64_t Memory = 100u << 20; ///< the process's memory use as the engine sees it
};

class TFailedImportTest : public TImportCommandsTest, public ::testing::WithParamInterface<TFailedImportCase>
{
};

// A host that never answers, or an export with no vertices: told, and nothing changed.
TEST_P(TFailedImportTest, LeavesTheListTheWorldAndThePanelsAsTheyWere)
{
    const TFailedImportCase& c = GetParam();
    Select(c.Entry);
    const std::vector<std::string> before = Entries();
    Click(c.Button);
    HostAnswers = c.HostAnswers;
    Services.Memory = c.Memory;
    Click(c.Button);
    EXPECT_THAT(LastMessage(), ::testing::HasSubstr(c.Message));
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(Form->Control("Host item list").ItemIndex(), c.Entry);
    EXPECT_TRUE(Form->World().CollisionItems().empty());
    EXPECT_EQ(Form->World().ClothActor(), nullptr);
    EXPECT_EQ(Form->FActiveSceneItem, nullptr);
    EXPECT_EQ(Form->FActiveItemMesh, nullptr);
    EXPECT_TRUE(Form->Control(c.Button).Enabled());
    ExpectPanelsAsAtStart();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TFailedImportTest,
    ::testing::Values(
        TFailedImportCase{"CollisionNoReply", 0, "Collision", false,
                          "The host did not answer within 60 s: the file Body.obj does not exist."},
        TFailedImportCase{"ClothNoReply", 1, "Cloth", false,
                          "The host did not answer within 30 s: the file Suit.obj does not exist."},
        TFailedImportCase{"CollisionNoVertices", 2, "Collision", true, "holds no vertices"},
        TFailedImportCase{"ClothNoVertices", 2, "Cloth", true, "holds no vertices"},
        TFailedImportCase{"HairWithoutCollisionItem", 3, "Hair", true,
                          "You must import a collision-item before importing a hair-actor!"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Springs beyond the memory limit reject the cloth: the world is as before, the host's list is asked
// again (the host made the copy meanwhile) and the Simulation history page opens.
TEST_F(TImportCommandsTest, RejectedSpringsAskTheListAgainAndOpenTheHistory)
{
    Select(1);
    Click("Cloth");
    Services.Memory = 2000u << 20;
    Click("Cloth");
    EXPECT_EQ(LastMessage(), "Too many springs generated, you must change the parameters!");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Body", "Suit", "Empty", "Hair", "Suit_JYX"}));
    EXPECT_EQ(Form->World().ClothActor(), nullptr);
    EXPECT_EQ(Form->FActiveItemMesh, nullptr);
    EXPECT_EQ(Form->BusyDepth(), 0);
    EXPECT_EQ(Form->FPendingImport, TImportKind::ikNone);
    EXPECT_TRUE(Form->Control("Cloth").Enabled());
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piSimulationHistory));
}

// "Animated by Host" without a frames file of the right size shows the cloth's source again in the
// host, which then delivers the frames; with one, the host is left alone.
TEST_F(TImportCommandsTest, AnimatedByHostShowsTheSourceWhenTheHostDeliversTheFrames)
{
    Select(1);
    Click("Cloth");
    Click("Cloth");
    simulation::TDynamicActor* cloth = Form->World().ClothActor();
    ASSERT_NE(cloth, nullptr) << LastMessage();
    ASSERT_EQ(cloth->FNodeName, "Suit");
    auto* source = static_cast<tools::TStubNode*>(Host->Scene().findNodeByLabel("Suit"));
    ASSERT_NE(source, nullptr);
    auto& points = Form->SelectionPoints();
    for (const auto& p : cloth->FVertexPositions) {
        points.Positions().Add(p);
        points.Colors().Add({});
    }
    for (const bool framesFile : {false, true}) {
        const fs::path frames = Exchange() / "Suit.jyx";
        fs::remove(frames);
        if (framesFile) // every vertex for timeline positions 0 .. max + 1, 12 bytes each
            WriteFile(frames, std::string(std::size_t(cloth->VertexCount()) *
                                              std::size_t(Form->FSceneSettings.FSceneFrameCount + 2) * 12,
                                          '\0'));
        for (std::int32_t v = 0; v < cloth->VertexCount(); ++v) // every vertex selected
            points.Colors().Put(v, foundation::TVector4f{1, 0, 0, 1});
        source->setVisible(false);
        Click("Animated by Host");
        Services.ProcessMessages();
        EXPECT_EQ(source->FVisible, !framesFile) << LastMessage();
        EXPECT_EQ(cloth->FHostAnimated, framesFile);
        EXPECT_TRUE(cloth->FAnimatedByHost);
        EXPECT_TRUE(Services.ScriptedGui.Messages.empty()) << LastMessage();
        EXPECT_EQ(Form->BusyDepth(), 0);
        cloth->FHostAnimationFile.reset();
        cloth->FHostAnimated = false;
    }
}

// The Poser stand-in as its own process: the window lists the figure and the prop and imports them.
class TImportCommandsPoserTest : public TFormFixture
{
};

TEST_F(TImportCommandsPoserTest, FigureAndPropImportThroughThePoserStandIn)
{
    WriteFile(Root.Path() / "body.obj", cBodyObj);
    WriteFile(Root.Path() / "suit.obj", cSuitObj);
    fs::create_directories(Exchange());
    foundation::TProgramRun run;
    run.Program = TL_PYTHON_EXE;
    run.Arguments = {TL_POSERHOST_SCRIPT,
                     "--exchange",
                     Exchange().string(),
                     "--poll-ms",
                     "5",
                     "--time-limit-ms",
                     std::to_string(testsupport::cEventWaitMs - 5000),
                     "--figure",
                     "Vicky=" + (Root.Path() / "body.obj").string(),
                     "--prop",
                     "Dress=" + (Root.Path() / "suit.obj").string(),
                     "--frames",
                     "30"};
    run.TimeLimitMs = testsupport::cEventWaitMs; // a safety net: the program's close ends the loop
    run.OutputFile = Root.Path() / "host.log";
    auto loop = std::async(std::launch::async, [run] { return foundation::RunProgram(run); });
    // The host loop runs before the program starts, as it must: a script waiting as it starts is an
    // earlier session's, removed unrun. This one is gone once the loop runs.
    WriteFile(Exchange() / "jyx.py", "pass\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(Exchange() / "jyx.py"); },
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }))
        << ReadFile(Root.Path() / "host.log");
    Services.HostListReply.clear(); // the stand-in answers, in its own time
    // Each turn of a wait as long as the program's own poll: each reply has the program's own time.
    Services.OnPump = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(exchange::cPollIntervalMs));
    };
    Start();
    Form->Control("Host List").UserActivate();
    EXPECT_FALSE(Form->FDazHost);
    ASSERT_EQ(Form->Control("Host item list").Items(), (std::vector<std::string>{"Vicky", ":Dress"}))
        << ReadFile(Root.Path() / "host.log");
    EXPECT_EQ(Form->FSceneSettings.FSceneFrameCount, 30);

    Form->Control("Collision").UserActivate();
    Form->Control("Collision").UserActivate();
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << ReadFile(Root.Path() / "host.log");
    Form->Control("Host item list").UserActivate(1);
    Form->Control("Cloth").UserActivate();
    Form->Control("Cloth").UserActivate();
    ASSERT_NE(Form->World().ClothActor(), nullptr) << ReadFile(Root.Path() / "host.log");
    EXPECT_EQ(Form->Control("Host item list").Items(),
              (std::vector<std::string>{"Vicky[Collision]", ":Dress[Cloth]"}));
    EXPECT_EQ(Form->FActiveSceneItem, Form->World().ClothActor());
    EXPECT_EQ(Form->BusyDepth(), 0);

    Form->FormClose(); // its stop script ends the host's loop
    const foundation::TProgramResult result = loop.get();
    EXPECT_TRUE(result.Succeeded()) << result.Error << "\n" << ReadFile(Root.Path() / "host.log");
}

} // namespace
} // namespace tl::app::testing
