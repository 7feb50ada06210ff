// The scene-import controller against a host played in the message pump: the scripts it writes,
// the scene list, the imports into the world, and every damaged reply refused with the world, the
// list and the display as they were.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "exchange/SceneImport.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/exchange/SceneImportFixtures.h"
#include "tests/support/CaseNames.h"

namespace tl::exchange {
namespace {

using testing::ReadBytes;
using testing::TRecordingPort;
using testing::TTempFolder;
using testing::WriteBytes;
using testsupport::PrintTo;
namespace fs = std::filesystem;
using simulation::TSimMesh;
using testing::TFakeDisplay;

// Two triangles sharing an edge (4 vertices), with texture and normal lines the import drops.
constexpr const char* cQuadObj = "v 0 0 0\nv 0.1 0 0\nv 0.1 0.1 0\nv 0 0.1 0\nvt 0 0\nvn 0 0 1\n"
                                 "usemtl Front\nf 1/1/1 2/1/1 3/1/1\nf 1/1/1 3/1/1 4/1/1\n";

/// A program folder, an engine world and the controller, with a host played in the pump: it takes
/// the command script and writes the replies set for it.
class TSceneImportTest : public ::testing::Test, protected testing::TSceneImportBed<TRecordingPort>
{
protected:
    TSceneImportTest()
    {
        FExchange.Start();
        FImport.SetHistoryWriter([this](const THistoryRecord& r) -> THistoryTakeBack {
            FHistory.push_back(r);
            return
                [this, at = FHistory.size() - 1] { FHistory.erase(FHistory.begin() + std::ptrdiff_t(at)); };
        });
        FPort.FOnPump = [this](std::int32_t) { PlayHost(); };
    }

    void SetDaz(bool daz) { FExchange.SetDazHost(daz); }
    fs::path Script() const { return FExchange.CommandScriptPath(); }

    void PlayHost()
    {
        if (!fs::exists(Script()) || FHostAsleep)
            return;
        const std::string script = ReadBytes(Script());
        FScripts.push_back(script);
        fs::remove(Script());
        // Only the replies the script asks for: an earlier request gets none of them.
        for (auto it = FReplies.begin(); it != FReplies.end();) {
            const std::string stem = it->first.substr(0, it->first.rfind('.'));
            const bool asked =
                script.find(stem == "nom_objects" ? std::string("ecrit_objects") : stem) != std::string::npos;
            if (asked) {
                WriteBytes(E(it->first), it->second);
                it = FReplies.erase(it);
            } else {
                ++it;
            }
        }
    }

    /// Host List answered with these entries (DAZ Studio: the node labels).
    void ListScene(const std::string& entries, std::int32_t frames = 30)
    {
        FReplies["nom_objects.txt"] =
            "NomScene=/s/a.duf\nNumFrames : " + std::to_string(frames) + "\nFrameRate : 160\n" + entries;
        ASSERT_TRUE(FImport.RequestHostList());
    }
    void Select(const std::string& text) { ASSERT_TRUE(SelectEntry(text)) << text; }
    bool ImportItem(const std::string& entry, const std::string& obj)
    {
        Select(entry);
        FReplies[Place(entry) + ".obj"] = obj;
        return FImport.ImportCollisionItem(FParameters);
    }
    bool ImportCloth(const std::string& entry, const std::string& obj)
    {
        Select(entry);
        FReplies[Place(entry) + ".obj"] = obj;
        return FImport.ImportCloth(FParameters);
    }
    std::string Place(const std::string& entry) const
    {
        return FExchange.FDazHost() ? StripKindTag(entry) : ItemPlace(StripKindTag(entry));
    }

    /// The import records the history holds (its "Change item index" records left out).
    std::vector<std::string> ImportRecords() const
    {
        std::vector<std::string> names;
        for (const THistoryRecord& r : FHistory)
            if (r.Kind != THistoryRecord::TKind::hkChangeItemIndex)
                names.push_back(r.ItemName);
        return names;
    }

    std::vector<THistoryRecord> FHistory;
    std::map<std::string, std::string> FReplies;
    std::vector<std::string> FScripts;
    bool FHostAsleep = false;
};

TEST(TSceneListTest, TagsAreStrippedAndNeverDoubled)
{
    for (const auto& [entry, name] :
         std::vector<std::pair<std::string, std::string>>{{"Dress[Cloth]", "Dress"},
                                                          {"A[x]B", "A[x]B"},
                                                          {"Dress", "Dress"},
                                                          {"[Hair]", ""},
                                                          {"A]", "A]"},
                                                          {"Hat[2][Collision]", "Hat[2]"}})
        EXPECT_EQ(StripKindTag(entry), name) << entry;
    TSceneList list;
    list.Replace({"Shirt", "Hat"});
    EXPECT_EQ(list.SelectedItemName(), "");
    list.SetItemIndex(0);
    list.TagSelected(cClothTag);
    list.TagSelected(cClothTag);
    EXPECT_EQ(list.Entries()[0], "Shirt[Cloth]");
    list.TagSelected(cCollisionTag);
    EXPECT_EQ(list.Entries()[0], "Shirt[Collision]");
    EXPECT_EQ(list.SelectedItemName(), "Shirt");
    list.SetItemIndex(5); // refused
    EXPECT_EQ(list.ItemIndex(), 0);
}

TEST_F(TSceneImportTest, HostListFillsTheListAndTheScene)
{
    SetDaz(false);
    FReplies["nom_objects.txt"] = "NumFrames : 30\r\nVicky\r\n:Ball\r\n:GROUND\r\nVicky:CenterOfMass\r\n";
    ASSERT_TRUE(FImport.RequestHostList());
    EXPECT_EQ(FImport.SceneList().Entries(), (std::vector<std::string>{"Vicky", ":Ball"}));
    EXPECT_EQ(FImport.SceneList().ItemIndex(), 0);
    EXPECT_EQ(FImport.Scene().TimelineMax, 29);
    EXPECT_EQ(FImport.Scene().FSceneFrameCount, 30);
    ASSERT_EQ(FHistory.size(), 1u);
    EXPECT_EQ(FHistory[0].Kind, THistoryRecord::TKind::hkChangeItemIndex);
    EXPECT_TRUE(FScripts.back().ends_with("\necrit_objects()\n"));
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

TEST_F(TSceneImportTest, CollisionImportBuildsTheItemAndTagsOnce)
{
    SetDaz(true);
    ListScene("Body\nShirt\n");
    ASSERT_TRUE(ImportItem("Body", cQuadObj));
    EXPECT_EQ(FScripts.back(), "Scene.setFrame(0);\ncreer_obj(\"Body\")\n");
    ASSERT_EQ(FWorld.CollisionItems().size(), 1u);
    const simulation::TCollisionItem& item = *FWorld.CollisionItems()[0];
    EXPECT_EQ(item.VertexCount(), 4);
    EXPECT_FLOAT_EQ(item.FVertexPositions[2].X, 10.0f);
    EXPECT_EQ(item.FFriction, 0.6f);
    EXPECT_EQ(item.FFrameA.size(), 4u);
    EXPECT_TRUE(item.FIsActive);
    EXPECT_EQ(FDisplay.FShown.at(&item).Name, "Body");
    EXPECT_TRUE(FDisplay.FShown.at(&item).Scaled);
    EXPECT_EQ(FDisplay.FTarget, &item);
    EXPECT_EQ(FImport.ActiveItem(), &item);
    EXPECT_EQ(FImport.SceneList().Entries()[0], "Body[Collision]");
    // The own recording did not fit (there is none): it is there, empty, for the next recording.
    EXPECT_EQ(fs::file_size(E("Body.jyx")), 0u);
    EXPECT_FALSE(item.AnimationFileOpen());
    // SimplifyObjNormals made the file one normal per vertex.
    EXPECT_EQ(ReadBytes(E("Body.obj")),
              "v 0 0 0\nv 0.1 0 0\nv 0.1 0.1 0\nv 0 0.1 0\nusemtl Front\nvn 1 0 0\nvn 1 0 0\nvn 1 0 0\n"
              "vn 1 0 0\nf 1//1 2//2 3//3 \nf 1//1 3//3 4//4 \n");

    // The same item again: asked, then nothing more; the tag stays single.
    ASSERT_FALSE(ImportItem("Body[Collision]", cQuadObj));
    EXPECT_EQ(FWorld.CollisionItems().size(), 1u);
    EXPECT_EQ(FImport.SceneList().Entries()[0], "Body[Collision]");
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

// With "SubDivide" the engine reads the host's export before the exchange rewrites it: an export
// larger than any the exchange takes from a host is refused unread, and left as the host wrote it.
TEST_F(TSceneImportTest, SubdividedCollisionImportRefusesAnOversizedExportUnread)
{
    SetDaz(true);
    ListScene("Body\n");
    FParameters.Collision.SubDivide = true;
    const fs::path obj = E("Body.obj");
    FPort.FOnPump = [this, obj](std::int32_t) {
        PlayHost();
        // The export passes the bound as it is written (a sparse file: no disk is used).
        std::error_code error;
        if (fs::exists(obj, error) && fs::file_size(obj, error) <= cMaxObjFileBytes)
            fs::resize_file(obj, cMaxObjFileBytes + 1, error);
    };
    EXPECT_FALSE(ImportItem("Body", cQuadObj));
    ASSERT_FALSE(FPort.FMessages.empty());
    EXPECT_NE(FPort.FMessages.back().find("holds 536870913 bytes, more than the 536870912"),
              std::string::npos)
        << FPort.FMessages.back();
    EXPECT_TRUE(FWorld.CollisionItems().empty());
    EXPECT_TRUE(FDisplay.FShown.empty());
    EXPECT_EQ(fs::file_size(obj), cMaxObjFileBytes + 1);
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

TEST_F(TSceneImportTest, PoserCollisionScriptAndASixthItemIsRefusedBeforeAnyRequest)
{
    SetDaz(false);
    ListScene("Vicky\n:Ball\n:B2\n:B3\n:B4\n:B5\n");
    ASSERT_TRUE(ImportItem("Vicky", cQuadObj));
    EXPECT_EQ(FScripts.back(), "JYX_scene.SetFrame(0)\nJYX_Options[poser.kExOptCodeWELDSEAMS] = 0\n"
                               "JYX_scene.SelectFigure(JYX_scene.Figure(\"Vicky\"))\n"
                               "JYX_scene.SelectActor(JYX_scene.Actor(\"Body\"))\n"
                               "CacheGenesis(JYX_scene.CurrentFigure())\ncreer_obj()\n");
    for (const char* prop : {":Ball", ":B2", ":B3", ":B4"})
        ASSERT_TRUE(ImportItem(prop, cQuadObj)) << prop;
    EXPECT_EQ(FWorld.CollisionItems()[1]->FObjBaseName, "Ball");
    const std::size_t scripts = FScripts.size();
    EXPECT_FALSE(ImportItem(":B5", cQuadObj));
    EXPECT_EQ(FPort.FMessages.back(), "Cannot create more than 5 collision-items!");
    EXPECT_EQ(FScripts.size(), scripts);
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

// A cache is used only at exactly its size for the scene's frames: 4 vertices, Max 30, an own
// recording of Max + 2 frames; "New animation" empties even a fitting one. A copy's cache is its
// recording, of Max + 1 frames, read by the one rule of every reader: a damaged header is not used,
// and the status says why.
TEST_F(TSceneImportTest, CacheIsUsedOnlyAtItsExactSize)
{
    SetDaz(true);
    ListScene("A\nB\nC\nD_JYX\nE_JYX\n", 30);
    TActorAnimationHeader header = TActorAnimationHeader::ForTimeline(30);
    const auto copy = [this, &header](const char* name) {
        const std::string bytes = std::string(reinterpret_cast<const char*>(&header), sizeof header) +
                                  std::string(std::size_t(4 * 31 * 12), '\0');
        return WriteBytes(FFolders.FSceneFolder / ActorAnimationFileName(name), bytes);
    };
    (void)copy("D_JYX");
    header.One = 7;
    const fs::path damaged = copy("E_JYX");
    ASSERT_TRUE(ImportItem("D_JYX", cQuadObj));
    EXPECT_TRUE(FWorld.FindCollisionItem("D_JYX")->AnimationFileOpen());
    ASSERT_TRUE(ImportItem("E_JYX", cQuadObj));
    EXPECT_FALSE(FWorld.FindCollisionItem("E_JYX")->AnimationFileOpen());
    EXPECT_NE(
        std::find(FPort.FStatus.begin(), FPort.FStatus.end(),
                  "The animation cache " + ShownFileName(damaged.filename().string()) +
                      " has a damaged header: it is not a recording's, so none of its frames can be trusted; "
                      "it is not used."),
        FPort.FStatus.end())
        << ::testing::PrintToString(FPort.FStatus);
    EXPECT_EQ(fs::file_size(damaged), std::uintmax_t(20 + 4 * 31 * 12))
        << "a copy's recording is never emptied";
    const std::int64_t fits = 4 * 32 * 12;
    WriteBytes(E("A.jyx"), std::string(std::size_t(fits), '\0'));
    WriteBytes(E("B.jyx"), std::string(std::size_t(fits - 12), '\0'));
    WriteBytes(E("C.jyx"), std::string(std::size_t(fits), '\0'));
    ASSERT_TRUE(ImportItem("A", cQuadObj));
    ASSERT_TRUE(ImportItem("B", cQuadObj));
    EXPECT_NE(std::find(FPort.FStatus.begin(), FPort.FStatus.end(),
                        "The animation cache B.jyx does not fit B and this scene; it is not used."),
              FPort.FStatus.end());
    FParameters.NewAnimation = true;
    ASSERT_TRUE(ImportItem("C", cQuadObj));
    EXPECT_TRUE(FWorld.FindCollisionItem("A")->AnimationFileOpen());
    EXPECT_EQ(fs::file_size(E("A.jyx")), std::uintmax_t(fits));
    EXPECT_FALSE(FWorld.FindCollisionItem("B")->AnimationFileOpen());
    EXPECT_EQ(fs::file_size(E("B.jyx")), 0u);
    EXPECT_FALSE(FWorld.FindCollisionItem("C")->AnimationFileOpen());
    EXPECT_EQ(fs::file_size(E("C.jyx")), 0u);
}

TEST_F(TSceneImportTest, AltClickRemovesACopyInTheHostsOwnLanguage)
{
    SetDaz(false);
    ListScene("Vicky\n:Ball\nVicky:Ball hat\n:Ball_JYX\n");
    FHostAsleep = true;                                // keep the script to read it
    FImport.SelectSceneItem(1, TClickModifier::cmAlt); // not a copy: nothing
    EXPECT_FALSE(fs::exists(Script()));
    FImport.SelectSceneItem(3, TClickModifier::cmAlt);
    EXPECT_EQ(ReadBytes(E("jyx.py")), "scene = poser.Scene()\nscene.Actor(\"Ball_JYX\").Delete()\n"
                                      "scene.Actor(\"Ball\").SetOnOff(1)\n"
                                      "scene.Figure(\"Vicky\").Actor(\"Ball hat\").SetOnOff(1)\n");
    EXPECT_EQ(FImport.SceneList().Entries().size(), 3u);
    EXPECT_EQ(FImport.SceneList().ItemIndex(), 0);
    fs::remove(E("jyx.py"));

    // DAZ Studio: the same through JYX.dsa, lookups guarded; never a "jyx.py".
    SetDaz(true);
    FHostAsleep = false;
    ListScene("Shirt\nShirt_JYX\nBody\n");
    FHostAsleep = true;
    FImport.SelectSceneItem(1, TClickModifier::cmAlt);
    EXPECT_FALSE(fs::exists(E("jyx.py")));
    EXPECT_EQ(ReadBytes(E("JYX.dsa")),
              "var JYX_copie = Scene.findNodeByLabel(\"Shirt_JYX\"); if (JYX_copie != null) "
              "Scene.removeNode(JYX_copie);\n"
              "var JYX_source = Scene.findNodeByLabel(\"Shirt\"); if (JYX_source != null) "
              "JYX_source.setVisible(true);\n");
    EXPECT_EQ(FImport.SceneList().Entries(), (std::vector<std::string>{"Shirt", "Body"}));
}

// The Alt-click's script is this session's as every request is: the close's withdrawal takes it back
// when no host ran it.
TEST_F(TSceneImportTest, TheCloseTakesBackAnAltClicksScriptNoHostRan)
{
    SetDaz(false);
    ListScene("Vicky\n:Ball\nVicky:Ball hat\n:Ball_JYX\n");
    FHostAsleep = true;
    FImport.SelectSceneItem(3, TClickModifier::cmAlt);
    ASSERT_TRUE(fs::exists(Script()));
    EXPECT_FALSE(FExchange.WithdrawUntakenScript(3, [] { return true; })) << "the script was not held as this session's";
    EXPECT_FALSE(fs::exists(Script()));
}

TEST_F(TSceneImportTest, ClothImportRequestsTheCopyAndWritesTheAnimationHeader)
{
    SetDaz(true);
    ListScene("Shirt\nShirt_JYX\n", 30);
    ASSERT_TRUE(ImportCloth("Shirt", cQuadObj));
    // The old copy goes through a guarded lookup; the reply is read under the name asked for.
    EXPECT_EQ(FScripts.back(),
              "var JYX_ancienne = Scene.findNodeByLabel(\"Shirt_JYX\"); if (JYX_ancienne != null) "
              "Scene.removeNode(JYX_ancienne);\n"
              "var JYX_origine = Scene.findNodeByLabel(\"Shirt\"); if (JYX_origine != null) "
              "JYX_origine.setVisible(true);\n"
              "creer_obj_cloth(\"Shirt\", \"Shirt_JYX\");\n");
    const simulation::TDynamicActor* cloth = FWorld.ClothActor();
    ASSERT_NE(cloth, nullptr);
    EXPECT_EQ(cloth->FExchangeName, "Shirt_JYX");
    EXPECT_EQ(FWorld.FParticles.Count(), 4);
    EXPECT_EQ(FWorld.FSpringCount, FWorld.FSprings.Count());
    EXPECT_EQ(ReadBytes(E("Shirt_cut.obj")), cQuadObj) << "the cut tools get the host's export as it came";
    const fs::path dyn = FFolders.FSceneFolder / "NewScene_SimShirt_JYX_Shirt_JYX.dyn";
    EXPECT_EQ(ReadActorAnimationHeader(dyn), TActorAnimationHeader::ForTimeline(0)) << "the one frame it holds";
    EXPECT_EQ(fs::file_size(dyn), std::uintmax_t(20 + 4 * 12));
    EXPECT_EQ(FImport.SceneList().Entries()[0], "Shirt[Cloth]");
    EXPECT_EQ(FImport.Buttons().Cloth, false);
    EXPECT_EQ(FHistory.back().Kind, THistoryRecord::TKind::hkImportCloth);
}

// The copy of the export for the cut tools replaces its file whole: a second name (hard link) the
// user gave the earlier copy keeps its bytes.
TEST_F(TSceneImportTest, TheCutToolsCopyKeepsASecondName)
{
    SetDaz(true);
    ListScene("Shirt\nShirt_JYX\n", 30);
    WriteBytes(E("Shirt_cut.obj"), "mine");
    const fs::path link = FDir.Path() / "my cut.obj";
    fs::create_hard_link(E("Shirt_cut.obj"), link);
    ASSERT_TRUE(ImportCloth("Shirt", cQuadObj));
    EXPECT_EQ(ReadBytes(E("Shirt_cut.obj")), cQuadObj);
    EXPECT_EQ(ReadBytes(link), "mine");
}

// The cloth import hides its source in the host, which then exports nothing of it: chosen again as
// a collision item, the user learns the item is hidden; an item never hidden that comes empty is
// only an empty file. The world gains nothing either way.
TEST_F(TSceneImportTest, EmptyExportOfASourceTheClothImportHidSaysItIsHidden)
{
    SetDaz(true);
    ListScene("Shirt\nShirt_JYX\nBody\n", 30);
    ASSERT_TRUE(ImportCloth("Shirt", cQuadObj));
    const auto emptyExport = [&](const std::string& entry) {
        FPort.FMessages.clear();
        EXPECT_FALSE(ImportItem(entry, "# exported by the host\n")) << entry;
        EXPECT_TRUE(FWorld.CollisionItems().empty());
        return FPort.FMessages.empty() ? std::string() : FPort.FMessages.back();
    };
    EXPECT_NE(emptyExport("Shirt[Cloth]").find("is hidden"), std::string::npos);
    const std::string plain = emptyExport("Body");
    EXPECT_NE(plain.find("holds no vertices"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("is hidden"), std::string::npos) << plain;
    // Taking the copy away (Alt-click) shows its source again.
    FImport.SelectSceneItem(1, TClickModifier::cmAlt);
    EXPECT_EQ(emptyExport("Shirt[Cloth]").find("is hidden"), std::string::npos);
}

// Labels with ":" and "(2)" are whole DAZ Studio labels: files (the own recording too) under the
// label, safe names for the copy and the display.
TEST_F(TSceneImportTest, LabelsWithColonAndCopyNumberImport)
{
    SetDaz(true);
    ListScene("Shirt:Top (2)\nBody.1 (2)\nFig:Body\n");
    ASSERT_TRUE(ImportCloth("Shirt:Top (2)", cQuadObj)) << FPort.FMessages.back();
    EXPECT_NE(FScripts.back().find("creer_obj_cloth(\"Shirt:Top (2)\", \"Shirt_Top__2__JYX\");"),
              std::string::npos)
        << FScripts.back();
    EXPECT_EQ(FWorld.ClothActor()->FExchangeName, "Shirt_Top__2__JYX");
    EXPECT_EQ(FDisplay.FShown.at(FWorld.ClothActor()).Name, "Shirt_Top__2_");
    EXPECT_TRUE(fs::exists(FFolders.FSceneFolder / "NewScene_SimShirt_Top__2__JYX_Shirt_Top__2__JYX.dyn"));
    ASSERT_TRUE(ImportItem("Body.1 (2)", cQuadObj)) << FPort.FMessages.back();
    EXPECT_TRUE(fs::exists(E("Body.1 (2).jyx")));
    ASSERT_TRUE(ImportItem("Fig:Body", cQuadObj)) << FPort.FMessages.back();
    EXPECT_EQ(FWorld.CollisionItems().back()->FAnimationFileName, E("Fig:Body.jyx"));
    EXPECT_FALSE(fs::exists(E("Body.jyx")));
    EXPECT_EQ(
        FImport.SceneList().Entries(),
        (std::vector<std::string>{"Shirt:Top (2)[Cloth]", "Body.1 (2)[Collision]", "Fig:Body[Collision]"}));
}

TEST_F(TSceneImportTest, ReimportAndFailedSpringsLeaveOneActorAndOneDisplay)
{
    SetDaz(true);
    ListScene("Shirt\nSkirt\n");
    ASSERT_TRUE(ImportCloth("Shirt", cQuadObj));
    const std::string triangle = "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nf 1 2 3\n";
    ASSERT_TRUE(ImportCloth("Skirt", triangle));
    EXPECT_FALSE(FImport.SpringsRejected());
    ASSERT_NE(FWorld.ClothActor(), nullptr);
    EXPECT_EQ(FWorld.ClothActor()->FNodeName, "Skirt");
    EXPECT_EQ(FWorld.FParticles.Count(), 3);
    EXPECT_EQ(FWorld.FSprings.Count(), 3);
    EXPECT_EQ(FDisplay.FShown.size(), 1u);
    EXPECT_EQ(FDisplay.FShown.begin()->first, FWorld.ClothActor());
    FWorld.Validate();

    // A spring generation past the memory limit: the new actor goes with everything it added.
    const simulation::TDynamicActor* before = FWorld.ClothActor();
    FParameters.Dynamic.UseNeighbourhood = true;
    FEngineHost.SetMemoryLimit(1);
    const std::vector<std::string> entries = FImport.SceneList().Entries();
    EXPECT_FALSE(ImportCloth("Shirt[Cloth]", cQuadObj));
    EXPECT_EQ(FPort.FMessages.back(), "Too many springs generated, you must change the parameters!");
    EXPECT_TRUE(FImport.SpringsRejected());
    EXPECT_EQ(FWorld.ClothActor(), before);
    EXPECT_EQ(FWorld.ActiveActor(), before);
    EXPECT_EQ(FWorld.FParticles.Count(), 3);
    EXPECT_EQ(FWorld.FSprings.Count(), 3);
    EXPECT_EQ(FWorld.FSpringCount, 3);
    EXPECT_EQ(before->FParticleBase, 0);
    EXPECT_EQ(FDisplay.FShown.size(), 1u);
    EXPECT_EQ(FDisplay.FShown.begin()->first, before);
    EXPECT_EQ(FImport.SceneList().Entries(), entries);
    EXPECT_EQ(FPort.FBusyDepth, 0);
    FWorld.Validate();
}

// "Direct springs" without a springs cache for the actor: the import generates them and clears the
// flag, so that a replay goes on to the rigidity records.
TEST_F(TSceneImportTest, DirectSpringsWithoutACacheAreCleared)
{
    SetDaz(true);
    ListScene("Shirt\n");
    FEngineHost.FUseCachedSprings = true;
    ASSERT_TRUE(ImportCloth("Shirt", cQuadObj));
    EXPECT_FALSE(FEngineHost.FUseCachedSprings);
}

TEST_F(TSceneImportTest, HairNeedsAnItemAndLeavesOnlyItsBaseInView)
{
    SetDaz(true);
    ListScene("Body\nLayer\nHair\n");
    Select("Hair");
    EXPECT_FALSE(FImport.ImportHair(FParameters));
    EXPECT_EQ(FPort.FMessages.back(), "You must import a collision-item before importing a hair-actor!");
    ASSERT_TRUE(ImportItem("Body", cQuadObj));
    ASSERT_TRUE(ImportItem("Layer", cQuadObj));
    Select("Hair");
    FReplies["Hair.obj"] = "v 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nusemtl Scalp\nf 1 2 3\n";
    WriteBytes(FFolders.FHairVerticesFolder / "Genesis 8.hrv", "");
    WriteBytes(FFolders.FHairVerticesFolder / "Adam.hrv", "");
    WriteBytes(FFolders.FHairVerticesFolder / "notes.txt", "");
    EXPECT_EQ(FImport.HairPresetNames(), (std::vector<std::string>{"Adam", "Genesis 8"}));
    ASSERT_TRUE(FImport.ImportHair(FParameters));
    const simulation::THairActor* hair = FWorld.HairActor();
    ASSERT_NE(hair, nullptr);
    EXPECT_EQ(hair->FBaseItem, FWorld.CollisionItems()[0].get());
    EXPECT_EQ(FImport.ActiveItem(), hair->FBaseItem);
    EXPECT_TRUE(FDisplay.FShown.at(FWorld.CollisionItems()[0].get()).Visible);
    EXPECT_TRUE(FDisplay.FShown.at(FWorld.CollisionItems()[1].get()).Visible); // "Layer" stays
    EXPECT_FALSE(FDisplay.FShown.at(hair).Visible);
    EXPECT_EQ(FImport.SceneList().Entries()[2], "Hair[Hair]");
    // A copy is refused as hair; Ctrl isolates; "Show all" shows everything again.
    FImport.ShowAllItems(false);
    EXPECT_TRUE(FDisplay.FShown.at(hair).Visible);
    FImport.SelectSceneItem(0, TClickModifier::cmCtrl);
    EXPECT_FALSE(FDisplay.FShown.at(hair).Visible);
    EXPECT_TRUE(FDisplay.FShown.at(FWorld.CollisionItems()[0].get()).Visible);
    FImport.SelectSceneItem(0, TClickModifier::cmNone);
    EXPECT_EQ(FDisplay.FFlashed, FWorld.CollisionItems()[0].get());
}

// Every reply is outside input: each damaged one is refused with a message, the busy phase ends, and
// the scene list, the world and the display are exactly as before.
struct TDamagedImportCase
{
    const char* Name;
    const char* Entry;
    bool Cloth;
    const char* ReplyFile; ///< nullptr: the host never answers
    std::string Reply;
    const char* Message;
};

class TDamagedImportTest : public TSceneImportTest, public ::testing::WithParamInterface<TDamagedImportCase>
{
};

TEST_P(TDamagedImportTest, RefusedWithTheWorldAndTheListAsBefore)
{
    const TDamagedImportCase& c = GetParam();
    SetDaz(true);
    ListScene("Body\nShirt\nShirt:Top (2)\nBad/Name\n");
    ASSERT_TRUE(ImportItem("Body", cQuadObj));
    const std::vector<std::string> entries = FImport.SceneList().Entries();
    const std::int32_t particles = FWorld.FParticles.Count();
    const std::size_t shown = FDisplay.FShown.size();
    const std::size_t scripts = FScripts.size();
    const std::vector<std::string> records = ImportRecords();
    Select(c.Entry);
    if (c.ReplyFile != nullptr)
        FReplies[c.ReplyFile] = c.Reply;
    const bool done = c.Cloth ? FImport.ImportCloth(FParameters) : FImport.ImportCollisionItem(FParameters);
    EXPECT_FALSE(done);
    ASSERT_FALSE(FPort.FMessages.empty());
    EXPECT_NE(FPort.FMessages.back().find(c.Message), std::string::npos) << FPort.FMessages.back();
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EXPECT_EQ(FImport.SceneList().Entries(), entries);
    EXPECT_EQ(FWorld.CollisionItems().size(), 1u);
    EXPECT_EQ(FWorld.ClothActor(), nullptr);
    EXPECT_EQ(FWorld.FParticles.Count(), particles);
    EXPECT_EQ(FDisplay.FShown.size(), shown);
    EXPECT_FALSE(fs::exists(Script())) << "no request is left for a host that starts later";
    EXPECT_EQ(ImportRecords(), records) << "an import that made nothing leaves no record";
    if (std::string_view(c.Message).find("cannot be used") != std::string_view::npos) {
        EXPECT_EQ(FScripts.size(), scripts) << "nothing was asked";
    }
    // A reply that comes after the wait gave up changes nothing either.
    if (c.ReplyFile == nullptr) {
        WriteBytes(E(std::string(c.Entry) + ".obj"), cQuadObj);
        EXPECT_EQ(FWorld.CollisionItems().size(), 1u);
        EXPECT_EQ(FImport.SceneList().Entries(), entries);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TDamagedImportTest,
    ::testing::Values(
        TDamagedImportCase{"MissingNode", "Shirt", false, nullptr, "",
                           "The host did not answer within 60 s: the file Shirt.obj does not exist."},
        TDamagedImportCase{"MissingNodeCloth", "Shirt", true, nullptr, "",
                           "The host did not answer within 30 s: the file Shirt.obj does not exist."},
        TDamagedImportCase{"EmptyObj", "Shirt", false, "Shirt.obj", "", "Shirt.obj"},
        TDamagedImportCase{"EmptyObjCloth", "Shirt", true, "Shirt.obj", "", "Shirt.obj"},
        TDamagedImportCase{"NoVertices", "Shirt", true, "Shirt.obj", "g only\nusemtl x\n", "Shirt.obj"},
        TDamagedImportCase{"FaceOutOfRange", "Shirt", false, "Shirt.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n",
                           "Shirt"},
        TDamagedImportCase{"FaceOutOfRangeCloth", "Shirt", true, "Shirt.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n",
                           "Shirt"},
        TDamagedImportCase{"NotANumber", "Shirt", true, "Shirt.obj",
                           "v 0 nan? 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "Shirt"},
        TDamagedImportCase{"ColonAndCopyNumberNeverAnswered", "Shirt:Top (2)", true, nullptr, "",
                           "The host did not answer within 30 s: the file Shirt:Top (2).obj does not exist."},
        TDamagedImportCase{"UnsafeLabel", "Bad/Name", false, nullptr, "", "cannot be used"},
        TDamagedImportCase{"UnsafeLabelCloth", "Bad/Name", true, nullptr, "", "cannot be used"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The close asked for while an import waits for the host's export: the import gives up without a
// word, and the world, the list and the history are as before it (the collision import's record,
// written before its request, is taken back).
class TClosedImportTest : public TSceneImportTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TClosedImportTest, LeavesNoItemAndNoRecord)
{
    const bool cloth = GetParam();
    SetDaz(true);
    ListScene("Body\nShirt\n");
    ASSERT_TRUE(ImportItem("Body", cQuadObj));
    const std::vector<std::string> entries = FImport.SceneList().Entries();
    const std::size_t shown = FDisplay.FShown.size();
    FPort.FOnPump = [this](std::int32_t) { FPort.FClosing = FPort.FClosing || fs::exists(Script()); };
    Select("Shirt");
    FReplies["Shirt.obj"] = cQuadObj; // what the host would write, had the close not come
    EXPECT_FALSE(cloth ? FImport.ImportCloth(FParameters) : FImport.ImportCollisionItem(FParameters));
    EXPECT_EQ(ImportRecords(), std::vector<std::string>{"Body"});
    EXPECT_EQ(FWorld.CollisionItems().size(), 1u);
    EXPECT_EQ(FWorld.ClothActor(), nullptr);
    EXPECT_EQ(FImport.SceneList().Entries(), entries);
    EXPECT_EQ(FDisplay.FShown.size(), shown);
    EXPECT_TRUE(FPort.FMessages.empty()) << FPort.FMessages.front();
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Imports, TClosedImportTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Cloth" : "Collision"); });

TEST_F(TSceneImportTest, HostThatHasNotRunThePreviousRequestIsReported)
{
    SetDaz(true);
    ListScene("Body\n");
    FHostAsleep = true;
    WriteBytes(Script(), "creer_obj(\"Earlier\");\n");
    FImport.SetIdleTries(5);
    Select("Body");
    EXPECT_FALSE(FImport.ImportCollisionItem(FParameters));
    EXPECT_EQ(FPort.FMessages.back(), "The host has not run the previous request.");
    EXPECT_EQ(ReadBytes(Script()), "creer_obj(\"Earlier\");\n") << "the earlier request is left to the host";
    EXPECT_EQ(FImport.SceneList().Entries()[0], "Body");
    EXPECT_EQ(FPort.FBusyDepth, 0);
    // The host takes it during the wait: the import goes on.
    FHostAsleep = false;
    FImport.SetIdleTries(100);
    FReplies["Body.obj"] = cQuadObj;
    EXPECT_TRUE(FImport.ImportCollisionItem(FParameters));
}

TEST_F(TSceneImportTest, VertexFetchRefusesAReplyOfAnotherCount)
{
    SetDaz(false);
    ListScene(":Ball\n");
    ASSERT_TRUE(ImportItem(":Ball", cQuadObj));
    const simulation::TCollisionItem& item = *FWorld.CollisionItems()[0];
    std::vector<foundation::TVector3f> fetched(4, {7, 7, 7});
    const std::vector<foundation::TVector3f> pose = {{0, 0, 0}, {0.1f, 0, 0}, {0.1f, 0.1f, 0}, {0, 0.1f, 0}};
    for (const std::size_t count : {std::size_t(3), std::size_t(5), std::size_t(0)}) {
        WriteVertexFile(FDir.Path() / "short.pts", std::span(pose).first(std::min<std::size_t>(count, 4)),
                        1.0f);
        FReplies["Ball.pts"] =
            ReadBytes(FDir.Path() / "short.pts") + (count == 5 ? std::string(12, '\0') : "");
        EXPECT_FALSE(FImport.FetchItemVertices(item, 3, fetched)) << count;
        EXPECT_EQ(fetched[0].X, 7.0f) << "untouched";
        EXPECT_EQ(FPort.FBusyDepth, 0);
    }
    WriteVertexFile(FDir.Path() / "ok.pts", pose, 1.0f);
    FReplies["Ball.pts"] = ReadBytes(FDir.Path() / "ok.pts");
    ASSERT_TRUE(FImport.FetchItemVertices(item, 3, fetched));
    EXPECT_FLOAT_EQ(fetched[2].X, 10.0f);
    EXPECT_NE(FScripts.back().find("JYX_scene.SetFrame(3)\nJYX_scene.DrawAll()\n"), std::string::npos);
}

TEST(TSimplifyObjNormalsTest, OneNormalPerVertexBeforeEachFaceBlock)
{
    TTempFolder dir;
    const fs::path obj = WriteBytes(
        dir.Path() / "m.obj", "# head\r\nv 0 0 0\nv 1 0 0\n\tv 1 1 0\n\nvt 0 0\nvn 0 0 1\ng a\nusemtl M\n"
                              "f 1/1/1 2/1/1 3/1/1\nv 0 1 0\nv 0 2 0\nf 3//1 4//1 5//1 1//1\nf 1 2 3\n");
    TSceneImport::SimplifyObjNormals(obj);
    EXPECT_EQ(ReadBytes(obj),
              "# head\nv 0 0 0\nv 1 0 0\n\tv 1 1 0\ng a\nusemtl M\nvn 1 0 0\nvn 1 0 0\nvn 1 0 0\n"
              "f 1//1 2//2 3//3 \nv 0 1 0\nv 0 2 0\nvn 1 0 0\nvn 1 0 0\n"
              "f 3//3 4//4 5//5 1//1 \nf 1//1 2//2 3//3 \n");
    EXPECT_THROW(TSceneImport::SimplifyObjNormals(dir.Path() / "none.obj"), EExchangeError);
}

// The export is whatever the host left under its name: a FIFO is refused at once, a folder and a
// file larger than any OBJ it can make are refused unread, each saying what is wrong.
TEST(TSimplifyObjNormalsTest, RefusesWhatIsNoObjTextAtOnce)
{
    TTempFolder dir;
    const fs::path fifo = dir.Path() / "fifo.obj";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir.Path() / "folder.obj";
    fs::create_directory(folder);
    const fs::path huge = WriteBytes(dir.Path() / "huge.obj", "v 0 0 0\n");
    fs::resize_file(huge, cMaxObjFileBytes + 1); // sparse: no disk is written for it
    const std::vector<std::pair<fs::path, const char*>> cases = {
        {fifo, "is not a regular file"}, {folder, "is a folder"}, {huge, "bytes, more than"}};
    for (const auto& [path, says] : cases) {
        try {
            TSceneImport::SimplifyObjNormals(path);
            ADD_FAILURE() << path << " was rewritten";
        } catch (const EExchangeError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(fs::file_size(huge), cMaxObjFileBytes + 1);
}

} // namespace
} // namespace tl::exchange
