// Results back to the host, end to end through the stand-ins: the pose, a dynamic run handed over
// with its morph keys and played back frame by frame in the DAZ Studio stand-in (inside this
// process, the bridge plug-in loaded), the recording by both routes, the saved scene replayed from
// another folder, and the Poser pose and hand-over with the Poser stand-in as its own process.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <future>
#include <sstream>

#include "app/run/RunControl.h"
#include "exchange/HostAnimation.h"
#include "exchange/SavedScene.h"
#include "exchange/SendResults.h"
#include "foundation/FloatText.h"
#include "foundation/ProcessRunner.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/Forces.h"
#include "simulation/MorphWire.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/exchange/MorphWireFixture.h"
#include "tests/exchange/SceneImportFixtures.h"
#include "tools/dazhost/DazHost.h"

namespace tl::exchange {
namespace {

using foundation::TVector3f;
using testing::ReadBytes;
using testing::TRealClockPort;
using testing::WriteBytes;
namespace fs = std::filesystem;

constexpr int cStandInLimitMs = testsupport::cEventWaitMs; ///< a safety net: the close script ends a loop
constexpr float cDazPoseScale = 2.4384f; ///< host units per program unit

// A floor-like body of four quads and a cape of one quad above it, in OBJ units.
constexpr const char* cBodyObj = "v -0.3 0 -0.3\nv 0 0 -0.3\nv 0.3 0 -0.3\nv -0.3 0 0\nv 0 0 0\nv 0.3 0 0\n"
                                 "v -0.3 0 0.3\nv 0 0 0.3\nv 0.3 0 0.3\nusemtl Skin\n"
                                 "f 1 4 5 2\nf 2 5 6 3\nf 4 7 8 5\nf 5 8 9 6\n";
constexpr const char* cCapeObj = "v -0.1 0.1 -0.1\nv -0.1 0.1 0.1\nv 0.1 0.1 0.1\nv 0.1 0.1 -0.1\nvt 0 0\n"
                                 "usemtl Silk\nf 1/1 2/1 3/1 4/1\n";

void ExpectNear(const std::vector<TVector3f>& a, const std::vector<TVector3f>& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (const auto& [x, y] : {std::pair(a[i].X, b[i].X), std::pair(a[i].Y, b[i].Y), std::pair(a[i].Z, b[i].Z)})
            ASSERT_NEAR(x, y, 1e-4f * (1 + std::fabs(y))) << what << " vertex " << i;
}

/// The node's positions as the host has them now, divided by the scale.
std::vector<TVector3f> HostPositions(tools::TDazHost& host, const char* label, float scale)
{
    const auto* node = qobject_cast<tools::TStubNode*>(host.Scene().findNodeByLabel(label));
    EXPECT_NE(node, nullptr) << label;
    std::vector<TVector3f> v;
    if (node == nullptr || node->FObject == nullptr)
        return v;
    const tools::TStubVec o = node->FObject->Offset();
    for (const tools::TStubVec& p : node->FObject->FMesh.Positions)
        v.push_back({(p.X + o.X) / scale, (p.Y + o.Y) / scale, (p.Z + o.Z) / scale});
    return v;
}

/// "frame<TAB>actor<TAB>x y z ..." lines of a stand-in's playback: the actor's positions at the frame.
std::vector<TVector3f> Played(const std::string& playback, std::int32_t frame, const std::string& actor)
{
    std::istringstream in(playback);
    const std::string head = std::to_string(frame) + "\t" + actor + "\t";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(head))
            continue;
        std::istringstream values(line.substr(head.size()));
        std::vector<TVector3f> v;
        for (float x, y, z; values >> x >> y >> z;)
            v.push_back({x, y, z});
        return v;
    }
    return {};
}

class THostEndToEndResultsTest : public ::testing::Test, protected testing::TSceneImportBed<TRealClockPort>
{
protected:
    THostEndToEndResultsTest()
        : FAnimation(FExchange, FPort, FWorld), FSender(FExchange, FPort, FWorld), FSaved(FExchange, FPort)
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_exchange";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
        FSender.FOnHandedOver = [this] { ++FHandOvers; };
    }

    fs::path Fixture(const std::string& name, const char* text) const { return WriteBytes(FDir.Path() / name, text); }

    /// A DAZ Studio stand-in in this process, turned in the message pump, with the nodes given.
    tools::TDazHost& StartDazHost(const std::vector<std::pair<QString, fs::path>>& nodes, int frames)
    {
        tools::TDazHost::TOptions options;
        options.ExchangeFolder = QString::fromStdString(FFolders.FExchangeFolder.string());
        FHost = std::make_unique<tools::TDazHost>(options);
        QString error;
        EXPECT_TRUE(FHost->LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
        for (const auto& [label, obj] : nodes)
            EXPECT_TRUE(FHost->AddObjNode(label, QString::fromStdString(obj.string()), error)) << error.toStdString();
        FHost->Scene().FFrameCount = frames;
        FHost->Prepare();
        FExchange.Start();
        FExchange.SetPollInterval(1);
        FPort.FOnPump = [this](std::int32_t) { FHost->RunPendingScript(); };
        return *FHost;
    }
    /// A DAZ host of `frames` frames whose body moves at each, imported as an animated collision
    /// item, and the cape imported as cloth; the body moves up by the pose's scale each frame.
    tools::TDazHost& ImportMovingBodyAndCape(int frames)
    {
        tools::TDazHost& host = StartDazHost(
            {{"Body", Fixture("body.obj", cBodyObj)}, {"Cape", Fixture("cape.obj", cCapeObj)}}, frames);
        qobject_cast<tools::TStubNode*>(host.Scene().findNodeByLabel("Body"))->FObject->FMotion = {0, cDazPoseScale, 0};
        EXPECT_TRUE(FImport.RequestHostList());
        FParameters.Collision.UseAnimation = true;
        EXPECT_TRUE(FImport.ImportCollisionItem(FParameters)) << LastMessage();
        EXPECT_TRUE(SelectEntry("Cape"));
        EXPECT_TRUE(FImport.ImportCloth(FParameters)) << LastMessage();
        return host;
    }
    std::string Dump()
    {
        FHost->WriteDump(QString::fromStdString((FDir.Path() / "dump.txt").string()));
        return ReadBytes(FDir.Path() / "dump.txt");
    }
    std::string LastMessage() const { return FPort.FMessages.empty() ? "" : FPort.FMessages.back(); }
    /// A dynamic run of the imported cape at one sub-sample, stopped once its counter reached the
    /// frame; its hand-over goes through the sender.
    app::TRunControl& StopARunAtFrame(std::int32_t frame)
    {
        FWorld.FGravity = std::make_unique<simulation::TGravityForce>();
        FWorld.FGravity->FGravity = {0, -40, 0};
        namespace ctl = app::control;
        FRunPanel.SetChecked(ctl::cUseMultithread, false);
        FRunPanel.SetChecked(ctl::cFloorCollision, false);
        FRunPanel.SetChecked(ctl::cStopAtEnd, false);
        FRunPanel.SetValue(ctl::cSubSamples, 1);
        app::TRunSeams seams;
        seams.FetchHostFrame = [this](const std::string& node, std::int32_t f, std::span<TVector3f> into) {
            return FAnimation.FetchHostVertices(node, f, into) == TRequestStatus::rsReplied;
        };
        seams.HandOver = [this](bool morphs, bool animation) {
            (void)FSender.HandOver(morphs, animation, FRun->TimelineMax(), FImport.Scene().FSceneTimeStep, {});
        };
        seams.CloseWindow = [this] { FRunClosed = true; };
        FRun = std::make_unique<app::TRunControl>(FWorld, FRunPanel, seams);
        FRun->SetTimelineMax(FImport.Scene().TimelineMax);
        FRun->SetSceneFrameCount(FImport.Scene().FSceneFrameCount);
        FRun->ToggleDynamicSimulation(true);
        FRunPanel.SetChecked(ctl::cFastAnimation, false);
        FRun->ToggleDynamicSimulation();
        for (int events = 0; events < 1000 && FRun->FrameCounter() < frame; ++events)
            FRun->CadencerProgress();
        FRun->ToggleDynamicSimulation(); // Stop
        FRun->CadencerProgress();
        return *FRun;
    }

    std::unique_ptr<tools::TDazHost> FHost;
    app::TRunPanelValues FRunPanel;
    std::unique_ptr<app::TRunControl> FRun;
    bool FRunClosed = false;
    THostAnimation FAnimation;
    TResultSender FSender;
    TSavedScene FSaved;
    int FHandOvers = 0;
};

// The pose sent back: the copy in the host takes the program's positions under the scale chain.
// Then a dynamic run against a body the host animates, with a morph wire: at its end one script
// keys the morphs, registers the callback and stops the host loop; playing the host's timeline
// then shows, at every host frame f, frame f of the run, with the body at its own frame f.
TEST_F(THostEndToEndResultsTest, DazPoseThenDynamicRunHandedOver)
{
    constexpr int cFrames = 6;
    tools::TDazHost& host = ImportMovingBodyAndCape(cFrames);
    ASSERT_FALSE(HasFailure());
    simulation::TDynamicActor& cape = *FWorld.ClothActor();
    simulation::TCollisionItem& body = *FWorld.CollisionItems().front();

    // The pose.
    for (TVector3f& v : cape.FVertexPositions)
        v = {v.X + 1.5f, v.Y - 2.25f, v.Z + 0.125f};
    ASSERT_TRUE(FSender.SendPoseToHost(&cape)) << LastMessage();
    EXPECT_FALSE(FSender.SendPoseToHost(&body));
    EXPECT_EQ(LastMessage(), cClothActorNeeded);
    FPort.FMessages.clear();
    host.RunPendingScript();
    ExpectNear(HostPositions(host, "Cape_JYX", cDazPoseScale), cape.FVertexPositions, "the pose in the host");
    cape.FVertexPositions = cape.FStartVertices;
    cape.PushVerticesToParticles();

    // A wire on the body, keyed at the end of the run.
    body.ComputeNormals();
    simulation::TMorphWire::Create(FWorld, testing::FixedWireSettings(4, 7, 5, cFrames + 1), 0.05f);

    FWorld.FGravity = std::make_unique<simulation::TGravityForce>();
    FWorld.FGravity->FGravity = {0, -40, 0};
    FWorld.FAirResistance = std::make_unique<simulation::TAirResistance>();
    FWorld.FInflate = std::make_unique<simulation::TInflateForce>();
    FWorld.FForceField = std::make_unique<simulation::TForceField>();
    app::TRunPanelValues panel;
    namespace c = app::control;
    panel.SetChecked(c::cUseMultithread, false);
    panel.SetChecked(c::cFloorCollision, false);
    panel.SetChecked(c::cFastAnimation, false);
    panel.SetChecked(c::cStopAtEnd, false);
    panel.SetValue(c::cSubSamples, 2);
    std::unique_ptr<app::TRunControl> run;
    bool closed = false;
    app::TRunSeams seams;
    seams.FetchHostFrame = [this](const std::string& node, std::int32_t frame, std::span<TVector3f> into) {
        return FAnimation.FetchHostVertices(node, frame, into) == TRequestStatus::rsReplied;
    };
    seams.HideSourceInHost = [this] { (void)FSender.HideSourceInHost(); };
    seams.HandOver = [&](bool morphs, bool animation) {
        (void)FSender.HandOver(morphs, animation, run->TimelineMax(), FImport.Scene().FSceneTimeStep,
                               [&](std::int32_t p) { run->SetTimelinePosition(p); });
    };
    seams.CloseWindow = [&] { closed = true; };
    run = std::make_unique<app::TRunControl>(FWorld, panel, seams);
    run->SetTimelineMax(FImport.Scene().TimelineMax);
    run->SetSceneFrameCount(FImport.Scene().FSceneFrameCount);
    run->ToggleDynamicSimulation();
    for (int events = 0; events < 1000 && !closed; ++events)
        run->CadencerProgress();
    ASSERT_TRUE(closed) << LastMessage();
    EXPECT_EQ(FHandOvers, 1);
    EXPECT_TRUE(FPort.FMessages.empty()) << LastMessage();
    EXPECT_EQ(FPort.FBusyDepth, 0);

    // The one hand-over script: the morph keys, the callback and one stop.
    ASSERT_TRUE(fs::exists(E("JYX.dsa")));
    const std::string script = ReadBytes(E("JYX.dsa"));
    EXPECT_EQ(script.find("JYX = false;"), script.rfind("JYX = false;")) << script;
    EXPECT_NE(script.find("curHelper = DzSceneHelper();"), std::string::npos);
    EXPECT_NE(script.find("createCallBack(\"JYX Animation\""), std::string::npos);
    EXPECT_TRUE(ReadBytes(E("Dynamic Morphs.dsa")).ends_with("JYX = false;\n"));
    ASSERT_TRUE(host.RunPendingScript());
    EXPECT_FALSE(host.Engine().globalObject().property("JYX").toBool()) << "the host loop ends";
    const std::string dump = Dump();
    EXPECT_NE(dump.find("Cape\thidden"), std::string::npos) << dump;
    EXPECT_NE(dump.find("callback\tJYX Animation\t" + E("Animation.dsa").string()), std::string::npos) << dump;
    std::size_t keys = 0;
    for (std::size_t at = dump.find("\nkey\t"); at != std::string::npos; at = dump.find("\nkey\t", at + 1))
        ++keys;
    EXPECT_EQ(keys, std::size_t(6 * (cFrames + 1))) << "four resets and two keys per frame\n" << dump;

    const std::int64_t n = cape.VertexCount();
    const std::int64_t frames = (std::int64_t(fs::file_size(cape.FAnimationFileName)) - 20) / (n * 12);
    EXPECT_EQ(frames, cFrames + 1) << "a frame for every host frame";
    EXPECT_EQ(ReadActorAnimationHeader(cape.FAnimationFileName), TActorAnimationHeader::ForTimeline(cFrames));
    std::vector<TVector3f> previous;
    for (std::int32_t f = 0; f <= cFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        host.Scene().setFrame(f);
        run->SetTimelinePosition(f);
        const std::vector<TVector3f> played = HostPositions(host, "Cape_JYX", cDazPoseScale);
        ExpectNear(played, cape.FVertexPositions, "the copy at the host frame against the run's frame");
        ExpectNear(HostPositions(host, "Body", cDazPoseScale), body.FVertexPositions,
                   "the body at the host frame against the run's frame");
        if (f > 1) {
            EXPECT_GT(std::fabs(played[0].Y - previous[0].Y), 1e-3f) << "the copy moves";
        }
        previous = played;
    }
}

/// Frame f of an actor animation file in program units.
std::vector<TVector3f> DynFrame(const fs::path& file, std::int64_t n, std::int64_t f)
{
    const std::string bytes = ReadBytes(file);
    std::vector<TVector3f> v(static_cast<std::size_t>(n));
    const std::size_t at = std::size_t(20 + f * n * 12);
    if (bytes.size() < at + std::size_t(n * 12))
        return {};
    std::memcpy(v.data(), bytes.data() + at, std::size_t(n * 12));
    for (TVector3f& p : v)
        p = {p.X * 100, p.Y * 100, p.Z * 100};
    return v;
}

struct THandOverCase
{
    const char* Name;
    std::int32_t SubSamples;
    bool FastAnimation;
    std::int32_t StopAtCounter; ///< 0: the run goes to its end
    std::int32_t FramesHeld;    ///< frames the hand-over gives the host
};

class THandOverFramesTest : public THostEndToEndResultsTest, public ::testing::WithParamInterface<THandOverCase>
{
};

constexpr int cHandOverFrames = 4;

// The hand-over of a dynamic run at the sub-sample counts the control allows, with and without
// fast animation, and of a run stopped part-way (then Ctrl over the button, as "#" twice, and a
// click): the file holds every frame its header announces, the callback asks for no other, and the
// host plays each of its frames (past a stopped run's last frame, that frame) with no refusal.
TEST_P(THandOverFramesTest, DazHostPlaysEveryFrameItsHeaderAndCallbackAnnounce)
{
    const THandOverCase& c = GetParam();
    tools::TDazHost& host = ImportMovingBodyAndCape(cHandOverFrames);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(FImport.Scene().TimelineMax, cHandOverFrames);
    simulation::TDynamicActor& cape = *FWorld.ClothActor();
    FWorld.FGravity = std::make_unique<simulation::TGravityForce>();
    FWorld.FGravity->FGravity = {0, -40, 0};
    const std::int64_t n = cape.VertexCount();

    app::TRunPanelValues panel;
    namespace ctl = app::control;
    panel.SetChecked(ctl::cUseMultithread, false);
    panel.SetChecked(ctl::cFloorCollision, false);
    panel.SetChecked(ctl::cStopAtEnd, false);
    panel.SetValue(ctl::cSubSamples, c.SubSamples);
    std::unique_ptr<app::TRunControl> run;
    bool closed = false;
    std::vector<std::string> messages;
    app::TRunSeams seams;
    seams.FetchHostFrame = [this](const std::string& node, std::int32_t frame, std::span<TVector3f> into) {
        return FAnimation.FetchHostVertices(node, frame, into) == TRequestStatus::rsReplied;
    };
    seams.HandOver = [&](bool morphs, bool animation) {
        (void)FSender.HandOver(morphs, animation, run->TimelineMax(), FImport.Scene().FSceneTimeStep, {});
    };
    seams.ShowMessage = [&](const std::string& m) { messages.push_back(m); };
    seams.CloseWindow = [&] { closed = true; };
    run = std::make_unique<app::TRunControl>(FWorld, panel, seams);
    run->SetTimelineMax(FImport.Scene().TimelineMax);
    run->SetSceneFrameCount(FImport.Scene().FSceneFrameCount);
    run->ToggleDynamicSimulation(true); // the dynamic reset: the header and frame 0
    panel.SetChecked(ctl::cFastAnimation, c.FastAnimation);
    run->ToggleDynamicSimulation();
    int events = 0;
    for (; events < 5000 && !closed && (c.StopAtCounter == 0 || run->FrameCounter() < c.StopAtCounter); ++events)
        run->CadencerProgress();
    if (c.StopAtCounter > 0) {
        ASSERT_FALSE(closed);
        run->ToggleDynamicSimulation(); // Stop
        run->CadencerProgress();
        ASSERT_FALSE(run->CadencerEnabled());
        run->DynamicButtonMouseMove(true, false); // Ctrl over the button: "Send animation to Host"
        run->ToggleDynamicSimulation();
    }
    ASSERT_TRUE(closed) << "after " << events << " events";
    EXPECT_EQ(FHandOvers, 1);
    EXPECT_EQ(FPort.FMessages, std::vector<std::string>{}) << "the hand-over went through";
    if (c.StopAtCounter > 0) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("\"Cape\": frames 0 to " + std::to_string(c.FramesHeld - 1) + " of 0 to " +
                                   std::to_string(cHandOverFrames)),
                  std::string::npos)
            << messages[0];
    } else {
        EXPECT_EQ(messages, std::vector<std::string>{});
    }

    const fs::path file = cape.FAnimationFileName;
    EXPECT_EQ(std::int64_t(fs::file_size(file)), 20 + c.FramesHeld * n * 12) << "whole frames, every one of them";
    EXPECT_EQ(ReadActorAnimationHeader(file), TActorAnimationHeader::ForTimeline(c.FramesHeld - 1));
    ASSERT_TRUE(host.RunPendingScript());
    platform::DzApp& dz = *platform::DzApp::instance();
    dz.clearLog();
    for (std::int32_t f = 0; f <= cHandOverFrames; ++f) {
        SCOPED_TRACE("host frame " + std::to_string(f));
        host.Scene().setFrame(f);
        ExpectNear(HostPositions(host, "Cape_JYX", cDazPoseScale), DynFrame(file, n, std::min(f, c.FramesHeld - 1)),
                   "the copy against the file's frame");
    }
    EXPECT_TRUE(dz.log().isEmpty()) << "the plug-in refused a frame:\n" << dz.log().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    SubSamplesAndStops, THandOverFramesTest,
    ::testing::Values(THandOverCase{"One", 1, false, 0, cHandOverFrames + 1},
                      THandOverCase{"OneFastAnimation", 1, true, 0, cHandOverFrames + 1},
                      THandOverCase{"Two", 2, false, 0, cHandOverFrames + 1},
                      THandOverCase{"ThreeFastAnimation", 3, true, 0, cHandOverFrames + 1},
                      THandOverCase{"Sixteen", 16, false, 0, cHandOverFrames + 1},
                      THandOverCase{"ThirtyTwo", 32, false, 0, cHandOverFrames + 1},
                      // frames 0 to 2: the counter stopped on host frame 2, then between 2 and 3
                      THandOverCase{"OneStoppedPartWay", 1, false, 2, 3},
                      THandOverCase{"ThreeStoppedPartWay", 3, false, 7, 3}),
    [](const ::testing::TestParamInfo<THandOverCase>& info) { return std::string(info.param.Name); });

enum class TReader : std::uint8_t
{
    rdHandOver,
    rdSaveFull,
    rdRestore
};

struct TStoppedRunCase
{
    const char* Name;
    TReader Reader;
    bool FreshSession; ///< the reader's session has not imported the garment: it knows no vertex count
};

class TStoppedRunTest : public THostEndToEndResultsTest, public ::testing::WithParamInterface<TStoppedRunCase>
{
};

// A run stopped part-way (frames 0 to 2 of 0 to 4), then read by the hand-over, "Save full JYX Daz
// Scene" or "Restore DAZ Mats + Anims", in the session that ran it or in one that never imported the
// garment: the recording (and the saved copy of it) says the frames it holds, and the host plays each
// of them, past the last one that one, with no frame refused.
TEST_P(TStoppedRunTest, EveryReaderPlaysTheFramesTheStoppedRunHolds)
{
    const TStoppedRunCase& c = GetParam();
    tools::TDazHost& host = ImportMovingBodyAndCape(cHandOverFrames);
    ASSERT_FALSE(HasFailure());
    simulation::TDynamicActor& cape = *FWorld.ClothActor();
    const std::int64_t n = cape.VertexCount();
    app::TRunControl& run = StopARunAtFrame(2);
    ASSERT_FALSE(run.CadencerEnabled());
    constexpr std::int64_t cHeld = 3;
    const fs::path file = cape.FAnimationFileName;
    EXPECT_EQ(std::int64_t(fs::file_size(file)), 20 + cHeld * n * 12);
    EXPECT_EQ(ReadActorAnimationHeader(file), TActorAnimationHeader::ForTimeline(cHeld - 1)) << "from the stop on";

    TSavedScene fresh(FExchange, FPort);
    if (!c.FreshSession)
        FSaved.FVertexCountOf = [n](const std::string& copy) { return copy == "Cape_JYX" ? n : 0; };
    TSavedScene& saved = c.FreshSession ? fresh : FSaved;
    const std::vector<std::string> entries = {"Body", "Cape", "Cape_JYX"};
    tools::TDazHost* player = &host;
    std::unique_ptr<tools::TDazHost> other;
    switch (c.Reader) {
    case TReader::rdHandOver:
        run.DynamicButtonMouseMove(true, false);
        run.ToggleDynamicSimulation();
        ASSERT_TRUE(FRunClosed);
        ASSERT_TRUE(host.RunPendingScript());
        break;
    case TReader::rdRestore:
        ASSERT_TRUE(saved.RestoreDazMaterialsAndAnimations(entries)) << LastMessage();
        ASSERT_TRUE(host.RunPendingScript());
        break;
    case TReader::rdSaveFull: {
        fs::create_directories(FDir.Path() / "Scenes");
        const fs::path cape = FDir.Path() / "cape.obj";
        const fs::path scene = WriteBytes(FDir.Path() / "Scenes" / "My.Cape.duf",
                                          "node\tCape\t" + cape.string() + "\nnode\tCape_JYX\t" + cape.string() + "\n");
        ASSERT_TRUE(saved.SaveFullDazScene(scene.string(), entries)) << LastMessage();
        ASSERT_FALSE(FPort.FMessages.empty());
        FPort.FMessages.erase(FPort.FMessages.begin()); // the save's question
        const fs::path copy = FFolders.FSceneFolder / "My.Cape" / file.filename();
        EXPECT_EQ(std::int64_t(fs::file_size(copy)), 20 + cHeld * n * 12);
        EXPECT_EQ(ReadActorAnimationHeader(copy), TActorAnimationHeader::ForTimeline(cHeld - 1))
            << "the saved copy says the frames it holds";
        tools::TDazHost::TOptions options;
        options.ExchangeFolder = QString::fromStdString((FDir.Path() / "elsewhere").string());
        fs::create_directories(FDir.Path() / "elsewhere");
        other = std::make_unique<tools::TDazHost>(options);
        QString error;
        ASSERT_TRUE(other->LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
        other->Scene().FFrameCount = cHandOverFrames;
        ASSERT_TRUE(other->RunScriptFile(QString::fromStdString((copy.parent_path() / "My.Cape.dsa").string())));
        player = other.get();
        break;
    }
    }
    EXPECT_EQ(FPort.FMessages, std::vector<std::string>{});
    for (const std::string& status : FPort.FStatus)
        EXPECT_EQ(status.find("plays nothing"), std::string::npos) << status;
    platform::DzApp& dz = *platform::DzApp::instance();
    dz.clearLog();
    for (std::int32_t f = 0; f <= cHandOverFrames; ++f) {
        SCOPED_TRACE("host frame " + std::to_string(f));
        player->Scene().setFrame(f);
        ExpectNear(HostPositions(*player, "Cape_JYX", cDazPoseScale), DynFrame(file, n, std::min<std::int64_t>(f, cHeld - 1)),
                   "the copy against the file's frame");
    }
    EXPECT_TRUE(dz.log().isEmpty()) << "the plug-in refused a frame:\n" << dz.log().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Readers, TStoppedRunTest,
    ::testing::Values(TStoppedRunCase{"HandOver", TReader::rdHandOver, false},
                      TStoppedRunCase{"SaveFull", TReader::rdSaveFull, false},
                      TStoppedRunCase{"SaveFullFreshSession", TReader::rdSaveFull, true},
                      TStoppedRunCase{"Restore", TReader::rdRestore, false},
                      TStoppedRunCase{"RestoreFreshSession", TReader::rdRestore, true}),
    [](const ::testing::TestParamInfo<TStoppedRunCase>& info) { return std::string(info.param.Name); });

// "Restore DAZ Mats + Anims" and the hand-over in one host session, in either order: the host holds
// one "JYX Animation" callback, which applies each frame once, and warns of nothing.
class TRegistrationOrderTest : public THostEndToEndResultsTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TRegistrationOrderTest, TheCallbackIsRegisteredOncePerHostSession)
{
    const bool restoreFirst = GetParam();
    {
        tools::TDazHost& host = ImportMovingBodyAndCape(cHandOverFrames);
        ASSERT_FALSE(HasFailure());
        platform::DzApp& dz = *platform::DzApp::instance();
        dz.clearLog();
        const fs::path file = FWorld.ClothActor()->FAnimationFileName;
        const std::int64_t n = FWorld.ClothActor()->VertexCount();
        app::TRunControl& run = StopARunAtFrame(2);
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == restoreFirst) {
                ASSERT_TRUE(FSaved.RestoreDazMaterialsAndAnimations({"Body", "Cape", "Cape_JYX"})) << LastMessage();
            } else {
                run.DynamicButtonMouseMove(true, false);
                run.ToggleDynamicSimulation();
                ASSERT_TRUE(FRunClosed);
            }
            ASSERT_TRUE(host.RunPendingScript());
        }
        const std::string dump = Dump();
        std::size_t callbacks = 0;
        for (std::size_t at = dump.find("callback\tJYX Animation\t"); at != std::string::npos;
             at = dump.find("callback\tJYX Animation\t", at + 1))
            ++callbacks;
        EXPECT_EQ(callbacks, 1u) << dump;
        for (std::int32_t f = 0; f <= cHandOverFrames; ++f) {
            host.Scene().setFrame(f);
            ExpectNear(HostPositions(host, "Cape_JYX", cDazPoseScale), DynFrame(file, n, std::min(f, 2)),
                       "host frame " + std::to_string(f));
        }
        EXPECT_TRUE(dz.log().isEmpty()) << dz.log().join("\n").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, TRegistrationOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RestoreThenHandOver" : "HandOverThenRestore");
                         });

// The recording through the plug-in's vertex file and through the OBJ export give the same cache,
// frame f holding the host's frame f; a simulated copy is refused.
TEST_F(THostEndToEndResultsTest, DazRecordingByBothRoutes)
{
    constexpr int cFrames = 3;
    tools::TDazHost& host = StartDazHost({{"Body", Fixture("body.obj", cBodyObj)}}, cFrames);
    qobject_cast<tools::TStubNode*>(host.Scene().findNodeByLabel("Body"))->FObject->FMotion = {0.5f, -1.0f, 2.0f};
    ASSERT_TRUE(FImport.RequestHostList());
    ASSERT_TRUE(FImport.ImportCollisionItem(FParameters)) << LastMessage();
    simulation::TCollisionItem& body = *FWorld.CollisionItems().front();
    const std::int64_t n = body.VertexCount();

    std::vector<std::string> caches;
    for (const bool obj : {false, true}) {
        ASSERT_TRUE(FAnimation.RecordHostAnimation("Body", {cFrames, obj, true})) << LastMessage();
        EXPECT_EQ(fs::file_size(E("Body.jyx")), std::uintmax_t(n * 12 * (cFrames + 2)));
        EXPECT_TRUE(CacheUsable(CacheLayoutFor("Body", FFolders), n, cFrames));
        caches.push_back(ReadBytes(E("Body.jyx")));
    }
    for (std::int32_t f = 0; f <= cFrames + 1; ++f) {
        host.Scene().setFrame(f);
        std::vector<TVector3f> fromVertices(static_cast<std::size_t>(n));
        std::vector<TVector3f> fromObj(static_cast<std::size_t>(n));
        std::memcpy(fromVertices.data(), caches[0].data() + f * n * 12, std::size_t(n * 12));
        std::memcpy(fromObj.data(), caches[1].data() + f * n * 12, std::size_t(n * 12));
        ExpectNear(fromVertices, HostPositions(host, "Body", cDazPoseScale), "vertex route, frame " + std::to_string(f));
        ExpectNear(fromObj, fromVertices, "OBJ route against vertex route, frame " + std::to_string(f));
    }
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

// "Save full JYX Daz Scene" makes a folder that works wherever it is: moved elsewhere and run from
// yet another working folder in a fresh host, its script opens the scene, gives the copy its
// source's materials and plays the copy's animation from the files beside it.
TEST_F(THostEndToEndResultsTest, DazSavedSceneReplaysFromAnotherFolder)
{
    StartDazHost({}, 4);
    const fs::path dress = Fixture("dress.obj", cCapeObj);
    fs::create_directories(FDir.Path() / "Scenes");
    const fs::path scene = WriteBytes(FDir.Path() / "Scenes" / "My.Dress.duf",
                                      "node\tDress\t" + dress.string() + "\nnode\tDress_JYX\t" + dress.string() + "\n");
    WriteBytes(scene.string() + ".png", "picture");
    WriteBytes(FFolders.FRecordedImportsFolder / "Dress.rip", "history");
    const std::vector<std::string> entries = {"Dress", "Dress_JYX", "Body[Collision]"};
    // Three frames of the copy, as a run leaves them: OBJ units behind the 20-byte header.
    {
        TActorAnimationFile animation(FFolders.FSceneFolder / ActorAnimationFileName("Dress_JYX"), 2);
        for (int f = 0; f < 3; ++f)
            animation.AppendFrame(std::vector<TVector3f>(4, TVector3f{float(f), 2.0f * float(f), -1.0f}));
    }

    EXPECT_FALSE(FSaved.SaveFullDazScene("", entries));
    EXPECT_EQ(LastMessage(), cSceneHasNoName);
    FPort.FAnswer = false;
    EXPECT_FALSE(FSaved.SaveFullDazScene(scene.string(), entries));
    EXPECT_FALSE(fs::exists(FFolders.FSceneFolder / "My.Dress"));
    FPort.FAnswer = true;
    ASSERT_TRUE(FSaved.SaveFullDazScene(scene.string(), entries)) << LastMessage();
    EXPECT_EQ(FPort.FStatus.back(), cSceneSaved);
    const fs::path saved = FFolders.FSceneFolder / "My.Dress";
    for (const char* file : {"My.Dress.duf", "My.Dress.duf.png", "Dress.rip", "Animation.dsa", "My.Dress.dsa",
                             "NewScene_SimDress_JYX_Dress_JYX.dyn"})
        EXPECT_TRUE(fs::exists(saved / file)) << file;
    EXPECT_FALSE(fs::exists(FFolders.FSceneFolder / "My.Dress.part"));

    const fs::path moved = FDir.Path() / "moved" / "My.Dress";
    fs::create_directories(moved.parent_path());
    fs::rename(saved, moved);
    fs::create_directories(FDir.Path() / "elsewhere");
    const fs::path before = fs::current_path();
    fs::current_path(FDir.Path() / "elsewhere");
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = QString::fromStdString((FDir.Path() / "elsewhere").string());
    tools::TDazHost fresh(options);
    QString error;
    ASSERT_TRUE(fresh.LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    const bool ran = fresh.RunScriptFile(QString::fromStdString((moved / "My.Dress.dsa").string()));
    std::vector<std::vector<TVector3f>> frames;
    for (int f = 0; f < 3; ++f) {
        fresh.Scene().setFrame(f);
        frames.push_back(HostPositions(fresh, "Dress_JYX", 243.84f));
    }
    fs::current_path(before);
    ASSERT_TRUE(ran);
    // The file holds OBJ units (the run's positions times 0.01); the host applies them times 243.84.
    for (int f = 0; f < 3; ++f)
        ExpectNear(frames[std::size_t(f)],
                   std::vector<TVector3f>(4, TVector3f{0.01f * float(f), 0.02f * float(f), -0.01f}),
                   "saved frame " + std::to_string(f));
    const auto* copy = qobject_cast<tools::TStubNode*>(fresh.Scene().findNodeByLabel("Dress_JYX"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->FObject->FShape->FMaterials.front()->FOrigin, "Dress") << "the source's material";
}

/// A recording of the copy "Dress_JYX" (4 vertices) as a run stopped early leaves it: its header
/// announces frames 0 to 5, the file holds frames 0 to 2, frame f at (f, 2f, -1).
void WriteStoppedRecording(const fs::path& sceneFolder)
{
    TActorAnimationFile animation(sceneFolder / ActorAnimationFileName("Dress_JYX"), 5);
    for (int f = 0; f < 3; ++f)
        animation.AppendFrame(std::vector<TVector3f>(4, TVector3f{float(f), 2.0f * float(f), -1.0f}));
}

/// Frames 0 to 5 played by the host: each the file's frame, past its last one that frame, and no
/// frame refused by the plug-in.
void ExpectTheHeldFramesPlayed(tools::TDazHost& host)
{
    platform::DzApp& dz = *platform::DzApp::instance();
    dz.clearLog();
    for (int f = 0; f <= 5; ++f) {
        host.Scene().setFrame(f);
        const float held = float(std::min(f, 2));
        ExpectNear(HostPositions(host, "Dress_JYX", 243.84f),
                   std::vector<TVector3f>(4, TVector3f{0.01f * held, 0.02f * held, -0.01f}),
                   "host frame " + std::to_string(f));
    }
    EXPECT_TRUE(dz.log().isEmpty()) << "the plug-in refused a frame:\n" << dz.log().join("\n").toStdString();
}

// A run stopped early, never handed over, then "Save full JYX Daz Scene" or "Restore DAZ Mats +
// Anims": the recording is shorter than its header says, and the callback asks for no frame it lacks.
TEST_F(THostEndToEndResultsTest, ARecordingShorterThanItsHeaderPlaysTheFramesItHolds)
{
    FSaved.FVertexCountOf = [](const std::string& copy) { return copy == "Dress_JYX" ? 4 : 0; };
    const fs::path dress = Fixture("dress.obj", cCapeObj);
    WriteStoppedRecording(FFolders.FSceneFolder);
    {
        SCOPED_TRACE("the restore");
        tools::TDazHost& host = StartDazHost({{"Dress", dress}, {"Dress_JYX", dress}}, 6);
        ASSERT_TRUE(FImport.RequestHostList());
        ASSERT_TRUE(FSaved.RestoreDazMaterialsAndAnimations({"Dress", "Dress_JYX"})) << LastMessage();
        ASSERT_TRUE(host.RunPendingScript());
        ExpectTheHeldFramesPlayed(host);
    }
    SCOPED_TRACE("the saved scene");
    fs::create_directories(FDir.Path() / "Scenes");
    const fs::path scene = WriteBytes(FDir.Path() / "Scenes" / "My.Dress.duf",
                                      "node\tDress\t" + dress.string() + "\nnode\tDress_JYX\t" + dress.string() + "\n");
    ASSERT_TRUE(FSaved.SaveFullDazScene(scene.string(), {"Dress", "Dress_JYX"})) << LastMessage();
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = QString::fromStdString((FDir.Path() / "elsewhere").string());
    fs::create_directories(FDir.Path() / "elsewhere");
    tools::TDazHost fresh(options);
    QString error;
    ASSERT_TRUE(fresh.LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    fresh.Scene().FFrameCount = 6;
    ASSERT_TRUE(fresh.RunScriptFile(QString::fromStdString((FFolders.FSceneFolder / "My.Dress" / "My.Dress.dsa").string())));
    ExpectTheHeldFramesPlayed(fresh);
}

// "Restore DAZ Mats + Anims" in the running host: the materials again, and the callback that plays
// the copies that have an animation file; the host loop goes on.
TEST_F(THostEndToEndResultsTest, DazRestoreMaterialsAndAnimations)
{
    const fs::path dress = Fixture("dress.obj", cCapeObj);
    tools::TDazHost& host = StartDazHost({{"Dress", dress}, {"Dress_JYX", dress}, {"Hat", dress}, {"Hat_JYX", dress}}, 2);
    ASSERT_TRUE(FImport.RequestHostList()); // the library with transfert_materials
    {
        TActorAnimationFile animation(FFolders.FSceneFolder / ActorAnimationFileName("Dress_JYX"), 1);
        animation.AppendFrame(std::vector<TVector3f>(4, TVector3f{1, 1, 1}));
        animation.AppendFrame(std::vector<TVector3f>(4, TVector3f{2, 3, 4}));
    }
    ASSERT_TRUE(FSaved.RestoreDazMaterialsAndAnimations({"Dress", "Dress_JYX", "Hat", "Hat_JYX"}));
    const std::string script = ReadBytes(E("JYX.dsa"));
    EXPECT_TRUE(script.starts_with("transfert_materials(\"Dress\", \"Dress_JYX\");\n"
                                   "transfert_materials(\"Hat\", \"Hat_JYX\");\n"))
        << script;
    EXPECT_EQ(script.find("JYX = false;"), std::string::npos);
    EXPECT_EQ(ReadBytes(E("Animation.dsa")).find("Hat_JYX"), std::string::npos) << "no animation file, no line";
    ASSERT_TRUE(host.RunPendingScript());
    EXPECT_TRUE(host.Engine().globalObject().property("JYX").toBool());
    host.Scene().setFrame(1);
    ExpectNear(HostPositions(host, "Dress_JYX", 243.84f), std::vector<TVector3f>(4, TVector3f{0.02f, 0.03f, 0.04f}),
               "frame 1");
}

// The Poser stand-in as its own process: the pose goes to the copy prop, then the hand-over saves and
// reopens the scene, and the copy's cloth simulator plays the run's frames.
TEST_F(THostEndToEndResultsTest, PoserPoseAndHandOver)
{
    const fs::path shirt = Fixture("shirt.obj", cCapeObj);
    foundation::TProgramRun run;
    run.Program = TL_PYTHON_EXE;
    run.Arguments = {TL_POSERHOST_SCRIPT, "--exchange", FFolders.FExchangeFolder.string(), "--time-limit-ms",
                     std::to_string(cStandInLimitMs - 5000), "--poll-ms", "5", "--frames", "3", "--prop",
                     "Dress=" + shirt.string(), "--play", (FDir.Path() / "play.txt").string()};
    run.TimeLimitMs = cStandInLimitMs;
    run.OutputFile = FDir.Path() / "host.log";
    auto loop = std::async(std::launch::async, [run] { return foundation::RunProgram(run); });
    FExchange.Start();
    ASSERT_FALSE(FExchange.FDazHost());
    // The program's own poll interval: each reply then has the program's own time.
    ASSERT_TRUE(testing::WaitForPoserLoop(FExchange)) << LastMessage();
    ASSERT_TRUE(FImport.RequestHostList()) << LastMessage();
    ASSERT_TRUE(SelectEntry(":Dress"));
    ASSERT_TRUE(FImport.ImportCloth(FParameters)) << LastMessage();
    simulation::TDynamicActor& dress = *FWorld.ClothActor();

    for (TVector3f& v : dress.FVertexPositions)
        v = {v.X * 2.0f, v.Y + 3.0f, v.Z - 1.0f};
    ASSERT_TRUE(FSender.SendPoseToHost(&dress)) << LastMessage();
    EXPECT_TRUE(FExchange.WaitUntilIdle(1000));
    std::vector<TVector3f> pose;
    for (const TVector3f& v : dress.FVertexPositions)
        pose.push_back({v.X * 0.01f, v.Y * 0.01f, v.Z * 0.01f});

    // The run's frames, as the run control writes them, then the hand-over.
    {
        TActorAnimationFile animation(dress.FAnimationFileName, 3);
        for (int f = 0; f <= 3; ++f) {
            std::vector<TVector3f> frame = dress.FVertexPositions;
            for (TVector3f& v : frame)
                v.Y += 10.0f * float(f);
            animation.AppendFrame(frame);
        }
    }
    ASSERT_TRUE(FSender.HandOver(false, true, 3, 0, nullptr)) << LastMessage();
    EXPECT_EQ(FHandOvers, 1);
    const foundation::TProgramResult result = loop.get();
    ASSERT_TRUE(result.Succeeded()) << result.Error << "\n" << ReadBytes(FDir.Path() / "host.log");
    EXPECT_TRUE(fs::exists(FFolders.FSceneFolder / "NewScene.pz3"));
    const std::string played = ReadBytes(FDir.Path() / "play.txt");
    for (int f = 0; f <= 3; ++f) {
        std::vector<TVector3f> expected = pose;
        for (TVector3f& v : expected)
            v.Y += 0.1f * float(f);
        ExpectNear(Played(played, f, "Dress_JYX"), expected, "Poser frame " + std::to_string(f));
    }
}

} // namespace
} // namespace tl::exchange
