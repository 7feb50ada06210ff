// The results' buttons on the headless core: each reaches the exchange with its checks, and every
// hand-over (a run's end, "Pose to animation") keeps the close from overwriting it with a stop.
#include "tests/app/WindowTestSupport.h"

#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/window/commands/RunCommands.h"
#include "app/window/commands/SendCommands.h"
#include "exchange/HostAnimation.h"
#include "exchange/SavedScene.h"
#include "exchange/SendResults.h"
#include "simulation/CollisionItem.h"

namespace tl::app::testing {
namespace {

class TSendCommandsTest : public TFormFixture
{
protected:
    TSendCommandsTest() { Start(); }
    const std::vector<std::string>& Messages() { return Services.ScriptedGui.Messages; }
};

TEST_F(TSendCommandsTest, ButtonsRefuseWhatTheyCannotSend)
{
    Form->HostExchange().SetDazHost(true);
    Form->Control("Send pose to Host").SetEnabled(true);
    Form->Control("Record current animation").SetEnabled(true);
    const std::vector<std::pair<const char*, const char*>> table = {
        {"Send pose to Host", exchange::cClothActorNeeded},
        {"Save full JYX Daz Scene", exchange::cSceneHasNoName},
        {"Record current animation", exchange::cCollisionItemNeeded},
    };
    for (const auto& [button, message] : table) {
        Form->Control(button).UserActivate();
        ASSERT_FALSE(Messages().empty()) << button;
        EXPECT_EQ(Messages().back(), message) << button;
    }
    Form->HostExchange().SetDazHost(false);
    Form->Control("Pose to animation").UserActivate();
    EXPECT_EQ(Messages().back(), exchange::cDazOnly);
    EXPECT_EQ(Form->BusyDepth(), 0);
    EXPECT_FALSE(Form->FHandedOver);
}

// A save that finds another save's commit in its folder waits with the busy panels shown and the
// window answering its events; a click on the save button then asks nothing and starts nothing.
// The saved scene and the restore bound a copy's callback by the mesh the window holds for it: the
// cloth's own, or that of a copy imported back as a collision item; a name the window lacks has none.
TEST_F(TSendCommandsTest, TheVertexCountOfACopyIsTheMeshTheWindowHoldsForIt)
{
    auto& item = Form->World().AddCollisionItem(std::make_unique<simulation::TCollisionItem>());
    item.FNodeName = "Dress_JYX";
    item.FVertexPositions.resize(7);
    const std::function<std::int64_t(const std::string&)>& vertexCountOf =
        Form->SendCommands()->SavedScene().FVertexCountOf;
    ASSERT_TRUE(vertexCountOf);
    const std::vector<std::pair<const char*, std::int64_t>> table = {{"Dress_JYX", 7}, {"Shirt_JYX", 0}};
    for (const auto& [copy, vertices] : table)
        EXPECT_EQ(vertexCountOf(copy), vertices) << copy;
}

TEST_F(TSendCommandsTest, ASaveWaitingForAnotherSavesCommitKeepsTheWindowAnswering)
{
    const fs::path scene = Root.Path() / "My Dress.duf";
    WriteFile(scene, "scene 1");
    Form->FHostList.FSceneFileName = scene.string();
    const fs::path folder = Form->HostExchange().Folders().FSceneFolder / "My Dress";
    fs::create_directories(folder);
    int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "another save commits";
    bool answered = false;
    QTimer::singleShot(0, [&] { answered = true; });
    std::int32_t pumps = 0;
    std::int32_t busy = -1;
    Services.OnPump = [&] {
        if (++pumps == 1) {
            busy = Form->BusyDepth();
            Form->Control("Save full JYX Daz Scene").UserActivate();
        }
        if (pumps == 3)
            ::close(std::exchange(lock, -1));
    };
    Services.ScriptedGui.Answers = {true, true};
    Form->Control("Save full JYX Daz Scene").UserActivate();
    Services.OnPump = nullptr;
    if (lock >= 0)
        ::close(lock);
    EXPECT_EQ(pumps, 3);
    EXPECT_GT(busy, 0) << "the busy panels are shown during the wait";
    EXPECT_TRUE(answered) << "the window's events were processed during the wait";
    EXPECT_EQ(Services.ScriptedGui.Questions.size(), 1u) << "the click during the wait asked nothing";
    EXPECT_EQ(Form->BusyDepth(), 0);
    EXPECT_EQ(Form->StatusText(), exchange::cSceneSaved);
    EXPECT_EQ(ReadFile(folder / "My Dress.duf"), "scene 1");
}

TEST_F(TSendCommandsTest, HandOversAreNotOverwrittenByTheClose)
{
    Form->HostExchange().SetDazHost(true);
    Services.HostListReply.clear(); // the host takes no script from now on
    Form->SendCommands()->HandOver(false, true);
    EXPECT_TRUE(Form->FHandedOver);
    const std::string handOver = ReadFile(Exchange() / "JYX.dsa");
    EXPECT_NE(handOver.find("createCallBack(\"JYX Animation\""), std::string::npos) << handOver;
    Services.HostListReply = "NumFrames : 30\n"; // the host takes the hand-over during the close
    Services.TakenScripts.clear();
    Form->FormClose();
    EXPECT_EQ(Services.TakenScripts, std::vector<std::string>{handOver});
}

TEST_F(TSendCommandsTest, PoseToAnimationIsAHandOver)
{
    Form->HostExchange().SetDazHost(true);
    bool closed = false;
    Form->SendCommands()->FCloseWindow = [&] { closed = true; };
    Services.ScriptedGui.Answers = {true};
    Form->Control("Frame count").SetValue(12);
    Form->Control("Pose to animation").UserActivate();
    EXPECT_EQ(Services.ScriptedGui.Questions.back(), exchange::cPoseToAnimationQuestion);
    EXPECT_EQ(Services.ScriptedGui.QuestionTitles.back(), "Tressloom") << "the program's name as caption";
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Form->FHandedOver);
    EXPECT_TRUE(Form->Control("New animation").Checked());
    EXPECT_NE(ReadFile(Exchange() / "JYX.dsa").find("var JYX_NumFrames = 12;"), std::string::npos);
}

TEST_F(TSendCommandsTest, RunsAndSendsReachEachOther)
{
    Form->HostExchange().SetDazHost(true);
    Services.HostListReply.clear();
    TRunCommands& runs = *Form->RunCommands();
    TSendCommands& sends = *Form->SendCommands();
    // The run's end hands over through the results' sender.
    ASSERT_TRUE(runs.FHandOver);
    runs.FHandOver(false, true);
    EXPECT_TRUE(Form->FHandedOver);
    EXPECT_NE(ReadFile(Exchange() / "JYX.dsa").find("createCallBack(\"JYX Animation\""), std::string::npos);
    // The hand-over's timeline moves and locks the run's timeline, and its close is the window's.
    sends.FSetTimelinePosition(3);
    EXPECT_EQ(runs.Run().TimelinePosition(), 3);
    EXPECT_EQ(Form->FTimelinePosition, 3);
    sends.FSetTimelineEnabled(false);
    EXPECT_FALSE(runs.Run().TimelineEnabled());
    bool closed = false;
    runs.FCloseWindow = [&] { closed = true; };
    sends.FCloseWindow();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(runs.FFetchHostFrame && runs.FHideSourceInHost);
}

} // namespace
} // namespace tl::app::testing
