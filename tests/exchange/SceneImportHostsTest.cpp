// The scene import end to end through the host stand-ins: the DAZ Studio one inside the test's own
// process (its loop turned in the message pump, the bridge plug-in loaded) and both as separate
// processes, with the program's own library texts and command scripts.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <future>
#include <thread>

#include "exchange/SceneImport.h"
#include "foundation/ProcessRunner.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/exchange/SceneImportFixtures.h"
#include "tests/support/TestData.h"
#include "tools/dazhost/DazHost.h"

namespace tl::exchange {
namespace {

using testing::ReadBytes;
using testing::TFakeDisplay;
using testing::TRealClockPort;
using testing::TRecordingPort;
using testing::TTempFolder;
using testing::WriteBytes;
namespace fs = std::filesystem;
using foundation::TVector3f;

constexpr int cStandInLimitMs = testsupport::cEventWaitMs; ///< a safety net: the close script ends a loop

// A garment of two triangles and a quad, and a hair cap whose roots are the "Scalp" group.
constexpr const char* cShirtObj =
    "v 0.1 0.75 -0.06\nv 0.31 0.7 -0.05\nv 0.3 0.5 0.01\nv 0.1 0.52 0.02\n"
    "v 0.2 0.9 0.001\nvt 0 0\nvn 0 0 1\nusemtl Front\nf 1/1/1 2/1/1 3/1/1 4/1/1\n"
    "usemtl Trim\nf 1/1/1 5/1/1 2/1/1\n";
constexpr const char* cHairObj = "v 0 1 0\nv 0.05 1 0\nv 0 1 0.05\nv 0 0.9 0\nv 0.05 0.9 0\nusemtl Scalp\n"
                                 "f 1 2 3\nusemtl Strands\nf 1 4 5\nf 1 5 2\n";

/// A shared mesh written as a host file (units of 243.84 cm); empty without the asset folder.
fs::path HostUnitsCopy(const char* asset, const fs::path& to)
{
    const std::string text = testsupport::SharedAssetInHostUnits(asset);
    return text.empty() ? fs::path() : WriteBytes(to, text);
}

void ExpectSameVertices(const std::vector<TVector3f>& a, const std::vector<TVector3f>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (const auto& [x, y] :
             {std::pair(a[i].X, b[i].X), std::pair(a[i].Y, b[i].Y), std::pair(a[i].Z, b[i].Z)})
            if (std::fabs(x - y) > 1e-3f * (1 + std::fabs(y)) && bad++ < 5)
                ADD_FAILURE() << what << " vertex " << i << ": " << x << " against " << y;
}

/// A program folder, the world and the controller; the host is set up by each test.
class THostEndToEndImportTest : public ::testing::Test, protected testing::TSceneImportBed<TRealClockPort>
{
protected:
    THostEndToEndImportTest()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_exchange";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

    fs::path Fixture(const std::string& name, const char* text) const
    {
        return WriteBytes(FDir.Path() / name, text);
    }

    foundation::TProgramRun StandIn(bool daz, const std::vector<std::string>& args) const
    {
        foundation::TProgramRun run;
        run.Program = daz ? TL_DAZHOST_EXE : TL_PYTHON_EXE;
        if (!daz)
            run.Arguments.push_back(TL_POSERHOST_SCRIPT);
        for (const std::string& a :
             {std::string("--exchange"), FFolders.FExchangeFolder.string(), std::string("--time-limit-ms"),
              std::to_string(cStandInLimitMs - 5000), std::string("--poll-ms"), std::string("5"),
              std::string("--dump"), (FDir.Path() / "dump.txt").string()})
            run.Arguments.push_back(a);
        run.Arguments.insert(run.Arguments.end(), args.begin(), args.end());
        run.TimeLimitMs = cStandInLimitMs;
        run.OutputFile = FDir.Path() / "host.log";
        return run;
    }
    /// Starts the stand-in as its own process and the program's exchange with it.
    std::future<foundation::TProgramResult> StartLoop(bool daz, const std::vector<std::string>& args)
    {
        auto loop = std::async(std::launch::async,
                               [run = StandIn(daz, args)] { return foundation::RunProgram(run); });
        if (daz) {
            EXPECT_TRUE(WaitForFile(FPort, E("Daz Host.txt"), testsupport::cEventWaitMs / 10, 10))
                << ReadBytes(FDir.Path() / "host.log");
        }
        // The program's own poll interval: each reply then has the program's own time.
        FExchange.Start();
        EXPECT_EQ(FExchange.FDazHost(), daz);
        if (!daz) {
            EXPECT_TRUE(testing::WaitForPoserLoop(FExchange)) << ReadBytes(FDir.Path() / "host.log");
        }
        return loop;
    }
    void EndLoop(std::future<foundation::TProgramResult>& loop)
    {
        FExchange.SendCloseScript(true);
        const foundation::TProgramResult r = loop.get();
        EXPECT_TRUE(r.Succeeded()) << r.Error << " " << r.ExitCode << "\n"
                                   << ReadBytes(FDir.Path() / "host.log");
    }
    std::string Dump() const { return ReadBytes(FDir.Path() / "dump.txt"); }
};

// The DAZ Studio stand-in inside this process, the bridge plug-in loaded: Host List, the shared
// female body as a collision item through the OBJ route and again through the plug-in's vertex
// file, the casual suit as the cloth with its copy made in the host and the source hidden.
TEST_F(THostEndToEndImportTest, DazInProcessRealMeshes)
{
    const fs::path body = HostUnitsCopy("female_generic.obj", FDir.Path() / "body.obj");
    const fs::path suit = HostUnitsCopy("female_casualsuit01.obj", FDir.Path() / "suit.obj");
    TL_REQUIRE_SHARED_ASSET(body);
    TL_REQUIRE_SHARED_ASSET(suit);
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = QString::fromStdString(FFolders.FExchangeFolder.string());
    tools::TDazHost host(options);
    QString error;
    ASSERT_TRUE(host.LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Body", QString::fromStdString(body.string()), error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Camera 1", "", error));
    ASSERT_TRUE(host.AddObjNode("Suit", QString::fromStdString(suit.string()), error)) << error.toStdString();
    host.Scene().FFileName = "/scenes/try=1.duf";
    host.Scene().FFrameCount = 48;
    host.Prepare();
    FExchange.Start();
    ASSERT_TRUE(FExchange.FDazHost());
    FPort.FOnPump = [&](std::int32_t) { host.RunPendingScript(); };
    TRecordingPort& port = FPort;

    ASSERT_TRUE(FImport.RequestHostList());
    EXPECT_EQ(FImport.SceneList().Entries(), (std::vector<std::string>{"Body", "Suit"}));
    EXPECT_EQ(FImport.Scene().TimelineMax, 48);
    EXPECT_EQ(FImport.Scene().FSceneFileName, "/scenes/try=1.duf");

    ASSERT_TRUE(FImport.ImportCollisionItem(FParameters))
        << (port.FMessages.empty() ? "" : port.FMessages.back());
    const simulation::TCollisionItem& item = *FWorld.CollisionItems()[0];
    EXPECT_EQ(item.VertexCount(), 13868);
    std::vector<TVector3f> fetched;
    ASSERT_TRUE(FImport.FetchItemVertices(item, 0, fetched))
        << (port.FMessages.empty() ? "" : port.FMessages.back());
    ExpectSameVertices(fetched, item.FVertexPositions, "vertex route against OBJ route");
    // A standing figure of about 1.7 m: about 70 program units.
    float top = -1e9f, bottom = 1e9f;
    for (const TVector3f& v : item.FVertexPositions)
        top = std::max(top, v.Y), bottom = std::min(bottom, v.Y);
    EXPECT_NEAR(top - bottom, 70.0f, 10.0f);

    ASSERT_TRUE(SelectEntry("Suit"));
    ASSERT_TRUE(FImport.ImportCloth(FParameters)) << (port.FMessages.empty() ? "" : port.FMessages.back());
    const auto* source = qobject_cast<tools::TStubNode*>(host.Scene().findNodeByLabel("Suit"));
    const auto* copy = qobject_cast<tools::TStubNode*>(host.Scene().findNodeByLabel("Suit_JYX"));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(source->FVisible);
    EXPECT_TRUE(copy->FVisible);
    ASSERT_NE(FWorld.ClothActor(), nullptr);
    EXPECT_EQ(FWorld.ClothActor()->VertexCount(), copy->FObject->FMesh.Positions.size());
    EXPECT_EQ(FDisplay.FShown.size(), 2u);
    EXPECT_EQ(FImport.SceneList().Entries(), (std::vector<std::string>{"Body[Collision]", "Suit[Cloth]"}));
    EXPECT_EQ(port.FBusyDepth, 0);
}

// The Poser stand-in as its own process: the figure as a collision item by both routes, hair with its
// scalp group, and a garment through the compatible path, subdivided before the host reads it back.
TEST_F(THostEndToEndImportTest, PoserProcessItemHairAndCompatibleCloth)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    const fs::path hair = Fixture("hair.obj", cHairObj);
    auto loop = StartLoop(false, {"--figure", "Vicky=" + shirt.string(), "--prop", "Hair=" + hair.string(),
                                  "--prop", "Dress=" + shirt.string(), "--frames", "30"});
    ASSERT_TRUE(FImport.RequestHostList());
    EXPECT_EQ(FImport.Scene().TimelineMax, 29);
    EXPECT_EQ(FImport.SceneList().Entries(), (std::vector<std::string>{"Vicky", ":Hair", ":Dress"}));

    ASSERT_TRUE(FImport.ImportCollisionItem(FParameters)) << FPort.FMessages.back();
    const simulation::TCollisionItem& item = *FWorld.CollisionItems()[0];
    std::vector<TVector3f> fetched;
    ASSERT_TRUE(FImport.FetchItemVertices(item, 0, fetched));
    ExpectSameVertices(fetched, item.FVertexPositions, "vertex route against OBJ route");

    ASSERT_TRUE(SelectEntry(":Hair"));
    ASSERT_TRUE(FImport.ImportHair(FParameters)) << FPort.FMessages.back();
    ASSERT_NE(FWorld.HairActor(), nullptr);
    EXPECT_GE(FWorld.HairActor()->IndexOfMaterialGroup("Scalp"), 0);
    EXPECT_EQ(FWorld.HairActor()->FBaseItem, &item);

    ASSERT_TRUE(SelectEntry(":Dress"));
    FParameters.Dynamic.SubDivide = true;
    FParameters.Dynamic.SubdivideLength = 5.0f; // edges up to 0.05 OBJ units
    ASSERT_TRUE(FImport.ImportCloth(FParameters)) << FPort.FMessages.back();
    ASSERT_NE(FWorld.ClothActor(), nullptr);
    EXPECT_GT(FWorld.ClothActor()->VertexCount(), 5);
    EXPECT_EQ(FWorld.FParticles.Count(),
              FWorld.ClothActor()->VertexCount() + FWorld.HairActor()->VertexCount());
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EndLoop(loop);
    EXPECT_NE(Dump().find("simulator\tSimDress_JYX\tDress_JYX"), std::string::npos) << Dump();
}

// A cloth import hides its source in the host; that source chosen as a collision item then exports
// nothing, and both hosts say so at once with an OBJ that holds no vertices: the user learns the item
// is hidden, rather than waiting for a file that never comes. The world gains nothing.
TEST_F(THostEndToEndImportTest, ASourceTheClothImportHidIsToldHiddenByBothHosts)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    for (const bool daz : {true, false}) {
        SCOPED_TRACE(daz ? "DAZ Studio" : "Poser");
        auto loop = StartLoop(daz, {daz ? "--node" : "--prop", "Dress=" + shirt.string()});
        ASSERT_TRUE(FImport.RequestHostList()) << FPort.FMessages.back();
        const std::string entry = daz ? "Dress" : ":Dress";
        ASSERT_TRUE(SelectEntry(entry));
        ASSERT_TRUE(FImport.ImportCloth(FParameters)) << FPort.FMessages.back();
        ASSERT_TRUE(SelectEntry(entry + "[Cloth]"));
        FPort.FMessages.clear();
        EXPECT_FALSE(FImport.ImportCollisionItem(FParameters));
        ASSERT_EQ(FPort.FMessages.size(), 1u);
        EXPECT_NE(FPort.FMessages[0].find("is hidden"), std::string::npos) << FPort.FMessages[0];
        EXPECT_TRUE(FWorld.CollisionItems().empty());
        EXPECT_EQ(FPort.FBusyDepth, 0);
        EndLoop(loop);
        FExchange.FinishStart(); // the DAZ Studio loop's mark goes, as at the end of a start
    }
}

// The DAZ Studio stand-in as its own process: a re-import and then a spring generation that fails
// each leave one actor, one display mesh, and one copy in the host.
TEST_F(THostEndToEndImportTest, DazProcessReimportAndFailedSprings)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    auto loop = StartLoop(true, {"--node", "Shirt=" + shirt.string()});
    ASSERT_TRUE(FImport.RequestHostList());
    ASSERT_TRUE(FImport.ImportCloth(FParameters)) << FPort.FMessages.back();
    ASSERT_TRUE(FImport.RequestHostList()); // the copy is listed now
    EXPECT_EQ(FImport.SceneList().Entries(), (std::vector<std::string>{"Shirt", "Shirt_JYX"}));
    ASSERT_TRUE(FImport.ImportCloth(FParameters)) << FPort.FMessages.back();
    const simulation::TDynamicActor* second = FWorld.ClothActor();
    EXPECT_EQ(FWorld.FParticles.Count(), 5);
    EXPECT_EQ(FDisplay.FShown.size(), 1u);

    FParameters.Dynamic.UseNeighbourhood = true;
    FEngineHost.SetMemoryLimit(1);
    EXPECT_FALSE(FImport.ImportCloth(FParameters));
    EXPECT_EQ(FPort.FMessages.back(), "Too many springs generated, you must change the parameters!");
    EXPECT_EQ(FWorld.ClothActor(), second);
    EXPECT_EQ(FWorld.FParticles.Count(), 5);
    EXPECT_EQ(FDisplay.FShown.size(), 1u);
    EXPECT_EQ(FDisplay.FShown.begin()->first, second);
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EndLoop(loop);
    const std::string dump = Dump();
    EXPECT_EQ(dump.find("Shirt_JYX"), dump.rfind("Shirt_JYX")) << "one copy in the host\n" << dump;
    EXPECT_NE(dump.find("Shirt\thidden"), std::string::npos) << dump;
}

} // namespace
} // namespace tl::exchange
