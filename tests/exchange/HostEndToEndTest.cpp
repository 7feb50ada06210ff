// End to end through the host stand-ins of tools/: the program's own scripts and library texts run in
// the DAZ Studio stand-in (QJSEngine) and the Poser stand-in (python3), and the program reads what
// they reply.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "exchange/HostExchange.h"
#include "exchange/ObjTools.h"
#include "exchange/SendResults.h"
#include "foundation/FloatText.h"
#include "foundation/ProcessRunner.h"
#include "simulation/EngineRoutines.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/exchange/HostCallList.h"
#include "tests/support/EventWait.h"
#include "tests/support/ProcessGuard.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/UsersFile.h"

namespace tl::exchange {
namespace {

using testing::ReadBytes;
using testing::TRealClockPort;
using testing::TRecordingPort;
using testing::TTempFolder;
using testing::WriteBytes;
using testsupport::Ended;
namespace fs = std::filesystem;

/// A stand-in that hangs ends here and fails its test: only a safety net, each test ends its stand-ins
/// by what they do (a close script, a script run once), or gives them a limit of its own.
constexpr int cStandInLimitMs = testsupport::cEventWaitMs;
/// The time limit of a Poser stand-in whose loop is to end at it, counted from its process start: far
/// beyond a cold interpreter's start on a loaded machine, so that the script waiting is always taken
/// first. The DAZ Studio stand-in counts from its loop's start, where it takes the waiting script.
constexpr int cPoserEndsAtMs = 20'000;
constexpr int cDazEndsAtMs = 5'000;

// A small garment: two materials (one with a space, as hosts name them), a quad and a triangle,
// coordinates that no scale round trip keeps by accident.
constexpr const char* cShirtObj =
    "v 0.123456 0.75 -0.0625\nv 0.31 0.7071 -0.05\nv 0.3 0.5 0.0123\n"
    "v 0.1 0.52 0.02\nv 0.2 0.9 0.001\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
    "usemtl Cloth_Front\nf 1/1/1 2/2/1 3/3/1 4/4/1\nusemtl Trim_Skirt\nf 1/1/1 5/2/1 2/3/1\n";

std::vector<TVector3f> ObjVertices(const fs::path& path, float scale)
{
    std::vector<TVector3f> v;
    std::istringstream in(ReadBytes(path));
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> p = simulation::SplitToSharedList(line, " \r");
        if (p.size() == 4 && p[0] == "v")
            v.push_back({foundation::ParseSingle(p[1]) * scale, foundation::ParseSingle(p[2]) * scale,
                         foundation::ParseSingle(p[3]) * scale});
    }
    return v;
}

void ExpectSameVertices(const std::vector<TVector3f>& a, const std::vector<TVector3f>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].X, b[i].X, 1e-4f * (1 + std::fabs(b[i].X))) << what << " vertex " << i;
        EXPECT_NEAR(a[i].Y, b[i].Y, 1e-4f * (1 + std::fabs(b[i].Y))) << what << " vertex " << i;
        EXPECT_NEAR(a[i].Z, b[i].Z, 1e-4f * (1 + std::fabs(b[i].Z))) << what << " vertex " << i;
    }
}

/// A program folder with its exchange folder, and runs of the stand-ins on it.
class THostEndToEndTest : public ::testing::Test
{
protected:
    THostEndToEndTest() : FFolders(TExchangeFolders::Under(FDir.Path())) { FFolders.CreateAll(); }

    fs::path E(const std::string& name) const { return FFolders.FExchangeFolder / name; }
    fs::path Fixture(const std::string& name, const char* text) const
    {
        return WriteBytes(FDir.Path() / name, text);
    }

    /// A stand-in's run on the test's exchange folder, or on the folder "Exchange" in `dir` (its log and
    /// dump then in `dir` too, for runs side by side); its own time limit ends its loop.
    foundation::TProgramRun StandIn(bool daz, std::vector<std::string> args,
                                    int limitMs = cStandInLimitMs - 5000, const fs::path& dir = {}) const
    {
        const fs::path home = dir.empty() ? FDir.Path() : dir;
        foundation::TProgramRun run;
        run.Program = daz ? TL_DAZHOST_EXE : TL_PYTHON_EXE;
        if (!daz)
            run.Arguments.push_back(TL_POSERHOST_SCRIPT);
        for (const std::string& a :
             {std::string("--exchange"), (dir.empty() ? FFolders.FExchangeFolder : dir / "Exchange").string(),
              std::string("--time-limit-ms"), std::to_string(limitMs), std::string("--dump"),
              (home / "dump.txt").string()})
            run.Arguments.push_back(a);
        run.Arguments.insert(run.Arguments.end(), args.begin(), args.end());
        run.TimeLimitMs = cStandInLimitMs;
        run.OutputFile = home / "host.log";
        return run;
    }

    /// Saves the script as the host's command script and lets the stand-in run it once.
    void RunOnce(bool daz, const TScriptLines& script, std::vector<std::string> args)
    {
        SaveCommandScript(script, E(std::string(CommandScriptName(daz))));
        args.push_back("--once");
        args.push_back("--run-waiting");
        const foundation::TProgramResult r = foundation::RunProgram(StandIn(daz, args));
        ASSERT_TRUE(r.Succeeded()) << r.Error << " exit " << r.ExitCode << "\n" << HostLog();
        EXPECT_FALSE(fs::exists(E(std::string(CommandScriptName(daz)))))
            << "the host removes the script it ran";
    }

    std::string HostLog() const { return ReadBytes(FDir.Path() / "host.log"); }
    /// The files the host libraries made under names of their own and left in the exchange folder.
    std::set<std::string> LeftTemporaries() const
    {
        std::set<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(FFolders.FExchangeFolder))
            if (entry.path().filename().string().find(".new") != std::string::npos)
                left.insert(entry.path().filename().string());
        return left;
    }
    std::string Dump() const { return ReadBytes(FDir.Path() / "dump.txt"); }

    TTempFolder FDir;
    TExchangeFolders FFolders;
};

TEST_F(THostEndToEndTest, DazHostListFromTheLibrary)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    RunOnce(true, HostListScript(true),
            {"--node", "Shirt.001=" + shirt.string(), "--node", "Camera 1=", "--node",
             "Genesis=" + shirt.string(), "--scene-file", "/scenes/My Scene.duf", "--frames", "48"});
    EXPECT_EQ(HostLog(), "") << "the library runs without an error";
    const THostObjectList list = ReadHostObjectList(E("nom_objects.txt"), true);
    EXPECT_EQ(list.FSceneFileName, "/scenes/My Scene.duf");
    EXPECT_EQ(list.FSceneFrameCount, 48);
    EXPECT_EQ(list.TimelineMax, 48);
    EXPECT_EQ(list.FSceneTimeStep, 160);
    EXPECT_EQ(list.Entries, (std::vector<std::string>{"Shirt_001", "Genesis"}));
    EXPECT_FALSE(fs::exists(E("nom_objects.txt.tmp")));
}

// creer_obj, creer_obj_cloth and transfert_materials in one persistent context, as the host loop
// keeps what the Host List request defined; the OBJ keeps its coordinates through the host
// (x 243.84 there) and back to the program (x 100).
TEST_F(THostEndToEndTest, DazExportsClothCopyAndMaterials)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    const fs::path skirt =
        Fixture("skirt.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Trim\nf 1 2 3\nusemtl Hem\nf 1 3 2\n");
    TScriptLines script;
    AddDazScriptLibrary(script);
    for (const char* line :
         {"creer_obj(\"Shirt\");", "creer_obj_cloth(\"Shirt\", \"Shirt_JYX\");", "creer_obj(\"Shirt_JYX\");",
          "transfert_materials(\"Skirt\", \"Shirt_JYX\");", "creer_obj(\"Nobody\");"})
        script.emplace_back(line);
    // A label with a quote and a backslash stays one string in the script.
    const std::string odd = "Say \"hi\" \\";
    script.push_back(ScriptCall("creer_obj", {odd}, true));
    RunOnce(true, script,
            {"--node", "Shirt=" + shirt.string(), "--node", "Skirt=" + skirt.string(), "--node",
             odd + "=" + skirt.string()});
    EXPECT_EQ(HostLog(), "");

    const std::vector<TVector3f> original = ObjVertices(shirt, 100.0f);
    ExpectSameVertices(ObjVertices(E("Shirt.obj"), 100.0f), original, "creer_obj_cloth reply");
    ExpectSameVertices(ObjVertices(E("Shirt_JYX.obj"), 100.0f), original, "the imported copy exported again");
    EXPECT_EQ(ReadBytes(E("Shirt.obj")).find("usemtl Cloth_Front"), ReadBytes(E("Shirt.obj")).find("usemtl"));
    EXPECT_TRUE(fs::exists(E(odd + ".obj")));
    for (const char* gone : {"tmpShirt.obj", "Nobody.obj", "Shirt.obj.part"})
        EXPECT_FALSE(fs::exists(E(gone))) << gone;
    EXPECT_EQ(LeftTemporaries(), std::set<std::string>{});
    // The source is hidden, the copy carries the source's materials, then Skirt's "Trim" through the
    // name + "_" + source fallback (its "Hem" matches nothing).
    EXPECT_NE(Dump().find("Shirt\thidden\t-\t5\tCloth_Front@Shirt\tTrim_Skirt@Shirt\n"), std::string::npos)
        << Dump();
    EXPECT_NE(Dump().find("Shirt_JYX\tvisible\t-\t5\tCloth_Front@Shirt\tTrim@Skirt\n"), std::string::npos)
        << Dump();
}

TEST_F(THostEndToEndTest, PoserExportsAndImportVerts)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    TScriptLines script = HostListScript(false);
    for (const TScriptLines& part :
         {PoserSelectionLines(":Ball"), TScriptLines{"creer_obj()"}, PoserSelectionLines(":Hat \"2\" \\"),
          TScriptLines{"creer_obj()"}, PoserSelectionLines("Vicky"),
          TScriptLines{"creer_obj()", "modif_verts()"}})
        script.insert(script.end(), part.begin(), part.end());
    // The program's pose for the simulated copy, written x 0.01, applied by import_verts, read back
    // by the vertex fetch x 100.
    std::vector<TVector3f> pose = ObjVertices(shirt, 100.0f);
    for (TVector3f& v : pose)
        v.Y += 10.0f;
    WriteVertexFile(E("Ball_JYX.pts"), pose, 0.01f);
    for (const char* line :
         {"JYX_scene.SelectActor(JYX_scene.Actor(\"Ball_JYX\"))", "import_verts()", "modif_verts()"})
        script.emplace_back(line);
    RunOnce(false, script,
            {"--prop", "Ball=" + shirt.string(), "--prop", "Hat \"2\" \\=" + shirt.string(), "--prop",
             "Ball_JYX=" + shirt.string(), "--figure", "Vicky=" + shirt.string(), "--frames", "30"});
    EXPECT_EQ(HostLog(), "");

    const THostObjectList list = ReadHostObjectList(E("nom_objects.txt"), false);
    EXPECT_EQ(list.TimelineMax, 29);
    EXPECT_EQ(list.Entries, (std::vector<std::string>{"Vicky", ":Ball", ":Hat \"2\" \\", ":Ball_JYX"}));
    EXPECT_TRUE(fs::exists(E("Hat \"2\" \\.obj")));
    const std::vector<TVector3f> original = ObjVertices(shirt, 100.0f);
    ExpectSameVertices(ObjVertices(E("Ball.obj"), 100.0f), original, "prop export");
    ExpectSameVertices(ObjVertices(E("Vicky.obj"), 100.0f), original, "figure export");
    std::vector<TVector3f> fetched(original.size());
    ReadVertexFile(E("Vicky.pts"), fetched, 100.0f);
    ExpectSameVertices(fetched, original, "figure vertices");
    ReadVertexFile(E("Ball_JYX.pts"), fetched, 100.0f);
    ExpectSameVertices(fetched, pose, "pose sent and fetched back");
    for (const char* gone : {"Ball_tmp.obj", "Vicky.pts.tmp"})
        EXPECT_FALSE(fs::exists(E(gone))) << gone;
    EXPECT_EQ(LeftTemporaries(), std::set<std::string>{});
}

// Both libraries write each reply under a new name of their own, then give it its name: a link or a
// second name to a user's notes, put at the reply's name or at the temporary name the libraries once
// wrote through, never takes the reply's bytes, and the program gets its list all the same.
TEST_F(THostEndToEndTest, ALinkAtAReplysNameNeverTakesTheReply)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    const fs::path notes = FDir.Path() / "notes.txt";
    const std::string bytes = "the user's notes\n";
    for (const bool daz : {true, false})
        for (const char* name : {"nom_objects.txt", "nom_objects.txt.tmp"})
            for (const char* at : {"link", "hard link"}) {
                SCOPED_TRACE(std::string(daz ? "DAZ Studio, " : "Poser, ") + at + " at " + name);
                ::tl::testing::PlaceUsersFile(at, E(name), notes, bytes);
                RunOnce(daz, HostListScript(daz), {daz ? "--node" : "--prop", "Shirt=" + shirt.string()});
                EXPECT_EQ(HostLog(), "");
                EXPECT_EQ(ReadBytes(notes), bytes);
                EXPECT_EQ(ReadHostObjectList(E("nom_objects.txt"), daz).Entries,
                          std::vector<std::string>{daz ? "Shirt" : ":Shirt"});
                EXPECT_EQ(LeftTemporaries(), std::set<std::string>{});
                fs::remove(E(name));
                fs::remove(E("nom_objects.txt"));
            }
}

// A reply the disk refuses (here past the file size limit, which a full disk refuses alike) is never
// put at its name as complete: the DAZ Studio library's file holds only what reached the disk, so the
// program finds no list rather than a short one, and nothing is left beside it.
TEST_F(THostEndToEndTest, DazReplyTheDiskRefusesIsNeverPlaced)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    SaveCommandScript(HostListScript(true), E(std::string(CommandScriptName(true))));
    foundation::TProgramRun run = StandIn(true, {"--node", "Shirt=" + shirt.string(), "--once", "--run-waiting"});
    // SIGXFSZ ignored: a write past the limit fails (EFBIG). The mark "Daz Host.txt" (11 bytes) fits;
    // the list does not. The messages go through a pipe, which knows no such limit.
    run.Arguments.insert(run.Arguments.begin(),
                         {"-c", "trap '' XFSZ; prlimit --fsize=16 \"$0\" \"$@\" 2>&1 | cat", run.Program});
    run.Program = "/bin/bash";
    const foundation::TProgramResult r = foundation::RunProgram(run);
    ASSERT_TRUE(r.Started && !r.TimedOut) << r.Error << "\n" << HostLog();
    EXPECT_EQ(ReadBytes(E("Daz Host.txt")), "DAZ Studio\n") << HostLog();
    EXPECT_FALSE(fs::exists(E("nom_objects.txt"))) << ReadBytes(E("nom_objects.txt")) << "\n" << HostLog();
    EXPECT_EQ(LeftTemporaries(), std::set<std::string>{});
}

// The DAZ Studio mesh fetch exports through a new file of the library's own: what a user put at the
// temporary name the fetch once exported to and renamed (a read-only file, a second name, a link) stays
// there with its bytes, and the reply is the mesh, never the user's file moved into the reply's place.
TEST_F(THostEndToEndTest, WhatAUserPutAtTheMeshFetchsOldTemporaryStaysAndTheReplyIsTheMesh)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    const fs::path notes = FDir.Path() / "notes.txt";
    const std::string bytes = "the user's notes\n";
    for (const char* at : ::tl::testing::cUsersFileCases) {
        SCOPED_TRACE(at);
        const bool readOnly = ::tl::testing::PlaceUsersFile(at, E("tmpTmp.obj"), notes, bytes);
        TScriptLines script;
        AddDazScriptLibrary(script);
        const TScriptLines fetch = DazObjFetchScript("Shirt", 2);
        script.insert(script.end(), fetch.begin(), fetch.end());
        RunOnce(true, script, {"--node", "Shirt=" + shirt.string()});
        EXPECT_EQ(HostLog(), "");
        EXPECT_EQ(ReadBytes(E("tmpTmp.obj")), bytes) << "the user's entry keeps its name and bytes";
        if (!readOnly) {
            EXPECT_EQ(ReadBytes(notes), bytes);
        }
        ExpectSameVertices(ObjVertices(E("Tmp.obj"), 100.0f), ObjVertices(shirt, 100.0f), "the fetched mesh");
        EXPECT_EQ(LeftTemporaries(), std::set<std::string>{});
        fs::remove(E("tmpTmp.obj"));
        fs::remove(E("Tmp.obj"));
    }
}

// A file the user made read-only at the name the cloth copy's OBJ takes ("Shirt_JYX.obj", which the
// program never clears) stays with its bytes through every step of the cloth import in both hosts: the
// step stops, nothing is imported or hidden, and its reply tells the user why at once.
TEST_F(THostEndToEndTest, AUsersReadOnlyFileAtTheCopysNameStaysAndTheClothStepSaysWhy)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    TScriptLines poserCompatible = PoserSelectionLines(":Shirt");
    poserCompatible.emplace_back("creer_obj_cloth_compatible(\"Shirt_JYX\")");
    TScriptLines poserCopy = PoserSelectionLines(":Shirt");
    poserCopy.emplace_back("creer_obj_cloth(\"Shirt_JYX\")");
    const TScriptLines dazCopy = {"creer_obj_cloth(\"Shirt\", \"Shirt_JYX\");"};
    const TScriptLines poserReadBack = {"relire_obj_cloth_compatible(\"Shirt_JYX\")"};
    struct TCase
    {
        const char* Name;
        bool Daz;
        TScriptLines Before; ///< a step that goes through before the user's file is there
        std::string BeforeReply;
        TScriptLines Step;
        std::string Reply;
    };
    const TCase cases[] = {
        {"DAZ Studio's cloth copy", true, {}, "", dazCopy, "Shirt.obj"},
        {"Poser's cloth copy", false, {}, "", poserCopy, "Shirt.obj"},
        {"Poser's compatible export", false, {}, "", poserCompatible, "Temp.obj"},
        {"Poser's compatible read-back", false, poserCompatible, "Temp.obj", poserReadBack, "Shirt.obj"},
    };
    const std::string bytes = "the user's own shirt\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto loop = std::async(
            std::launch::async,
            [run = StandIn(c.Daz, {"--poll-ms", "5", c.Daz ? "--node" : "--prop",
                                   "Shirt=" + shirt.string()})] { return foundation::RunProgram(run); });
        TRealClockPort port;
        THostExchange exchange(port, FFolders);
        if (c.Daz) {
            ASSERT_TRUE(WaitForFile(port, E("Daz Host.txt"), testsupport::cEventWaitMs / 10, 10))
                << HostLog();
        }
        exchange.Start();
        exchange.FinishStart();
        if (!c.Daz) {
            ASSERT_TRUE(testing::WaitForPoserLoop(exchange)) << HostLog();
        }
        THostObjectList list; // the Host List brings the library into the host
        ASSERT_EQ(exchange.RequestHostList(list), TRequestStatus::rsReplied) << HostLog();
        if (!c.Before.empty()) {
            ASSERT_EQ(exchange.Request(c.Before, c.BeforeReply, 1000), TRequestStatus::rsReplied)
                << HostLog();
        }
        (void)::tl::testing::PlaceUsersFile("read-only", E("Shirt_JYX.obj"), FDir.Path() / "unused", bytes);

        EXPECT_EQ(exchange.Request(c.Step, c.Reply, 1000), TRequestStatus::rsRefused) << HostLog();
        EXPECT_EQ(port.FMessages,
                  std::vector<std::string>{"The file \"Shirt_JYX.obj\" in the exchange folder is "
                                           "read-only: the host keeps it, and the request was not "
                                           "carried out."});
        EXPECT_EQ(ReadBytes(E("Shirt_JYX.obj")), bytes);
        EXPECT_EQ(port.FBusyDepth, 0);
        exchange.SendCloseScript(true);
        const foundation::TProgramResult r = loop.get();
        EXPECT_TRUE(r.Succeeded()) << r.Error << " exit " << r.ExitCode << "\n" << HostLog();
        EXPECT_EQ(HostLog(), "");
        EXPECT_EQ(Dump().find("Shirt_JYX"), std::string::npos) << "no copy in the host\n" << Dump();
        EXPECT_NE(Dump().find(c.Daz ? "Shirt\tvisible" : "actor\tShirt\t:\ton"), std::string::npos) << Dump();
        EXPECT_EQ(LeftTemporaries(), std::set<std::string>{});
        fs::remove(E("Shirt_JYX.obj"));
    }
}

// The pose the program sends Poser is read from the exchange folder, where anyone can put a file: a
// FIFO at the vertex file's name is refused at once with a message, never waited on (a host that
// waits is ended by the stand-in's time limit, and its run fails).
TEST_F(THostEndToEndTest, AFifoAtPosersVertexFileIsRefusedWithoutWaiting)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    ASSERT_EQ(::mkfifo(E("Ball_JYX.pts").c_str(), 0600), 0);
    TScriptLines script;
    AddPoserScriptLibrary(script);
    script.emplace_back("JYX_scene.SelectActor(JYX_scene.Actor(\"Ball_JYX\"))");
    script.emplace_back("import_verts()");
    RunOnce(false, script, {"--prop", "Ball_JYX=" + shirt.string()});
    EXPECT_NE(HostLog().find("The file \"Ball_JYX.pts\" in the exchange folder is not a regular file"),
              std::string::npos)
        << HostLog();
}

// Item names past ASCII, as each host lists them (UTF-8), come back through the program's quoting
// to the same item: the host finds it and writes its export under the name.
TEST_F(THostEndToEndTest, NamesPastAsciiReachTheSameItemInBothHosts)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    const std::vector<std::string> names = {"Robe \xC3\xA9t\xC3\xA9", "Hut \xF0\x9F\x8E\xA9"};
    for (const bool daz : {true, false}) {
        SCOPED_TRACE(daz ? "DAZ Studio" : "Poser");
        std::vector<std::string> args;
        for (const std::string& name : names)
            for (const std::string& a : {std::string(daz ? "--node" : "--prop"), name + "=" + shirt.string()})
                args.push_back(a);
        RunOnce(daz, HostListScript(daz), args);
        EXPECT_EQ(HostLog(), "");
        const THostObjectList list = ReadHostObjectList(E("nom_objects.txt"), daz);
        ASSERT_EQ(list.Entries.size(), names.size());
        TScriptLines script;
        if (daz)
            AddDazScriptLibrary(script);
        else
            AddPoserScriptLibrary(script);
        for (const std::string& entry : list.Entries) {
            EXPECT_EQ(entry.find_first_of("\\"), std::string::npos);
            if (daz) {
                script.push_back(ScriptCall("creer_obj", {entry}, true));
            } else {
                const TScriptLines select = PoserSelectionLines(entry);
                script.insert(script.end(), select.begin(), select.end());
                script.emplace_back("creer_obj()");
            }
        }
        for (const std::string& line : script)
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; }))
                << line;
        RunOnce(daz, script, args);
        EXPECT_EQ(HostLog(), "");
        for (const std::string& name : names) {
            EXPECT_TRUE(fs::exists(E(name + ".obj"))) << name;
            fs::remove(E(name + ".obj"));
        }
    }
}

// A script the host cannot read as text (a byte above 0x7F that is no UTF-8), or one that never
// returns, is reported and removed; the loop goes on, and its time limit ends it all the same, even
// when the script catches the interruption. The cases run side by side, each in a folder of its own:
// each waits for its whole time limit, which is long enough for a slow start.
TEST_F(THostEndToEndTest, BrokenAndEndlessScriptsAreReportedAndTheLimitHolds)
{
    struct TCase
    {
        const char* Name;
        std::string Script;
        const char* Report;
        int ExitCode = 3;
        [[nodiscard]] bool Daz() const { return std::string_view(Name).ends_with("Daz"); }
    };
    const TCase cases[] = {
        {"NotUtf8", "x = \"Caf\xE9\"\n", "error in jyx.py"},
        {"NeverReturns", "while True:\n    pass\n", "time limit reached"},
        {"CatchesTheInterruptionAndEndsTheLoop",
         "try:\n    while True:\n        pass\nexcept BaseException:\n    pass\nJYX = 0\n",
         "time limit reached"},
        {"KeepsCatchingTheInterruption",
         "while True:\n    try:\n        while True:\n            pass\n"
         "    except BaseException:\n        pass\n",
         "time limit reached"},
        // One call that never gives the interpreter back: ended by the watchdog, with its traceback.
        {"StuckInOneCall", "sum(range(10**15))\n", "Timeout", 1},
        {"NeverReturnsDaz", "while (true) {}\n", "time limit reached"},
        {"NotUtf8Daz", "var x = \"Caf\xE9\"; JYX_bad(;\n", "JYX.dsa line"},
    };
    std::vector<std::future<foundation::TProgramResult>> runs;
    for (const TCase& c : cases) {
        const fs::path dir = FDir.Path() / c.Name;
        fs::create_directories(dir / "Exchange");
        WriteBytes(dir / "Exchange" / CommandScriptName(c.Daz()), c.Script);
        runs.push_back(
            std::async(std::launch::async, [run = StandIn(c.Daz(), {"--poll-ms", "10", "--run-waiting"},
                                                          c.Daz() ? cDazEndsAtMs : cPoserEndsAtMs, dir)] {
                return foundation::RunProgram(run);
            }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const fs::path dir = FDir.Path() / c.Name;
        const foundation::TProgramResult r = runs[i].get();
        const std::string log = ReadBytes(dir / "host.log");
        EXPECT_FALSE(r.TimedOut) << "the stand-in ends at its own limit";
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Error << "\n" << log;
        EXPECT_FALSE(fs::exists(dir / "Exchange" / CommandScriptName(c.Daz()))) << "the script is removed";
        EXPECT_NE(log.find(c.Report), std::string::npos) << log;
    }
}

// The Poser stand-in's limit counts from its process start: a launcher (or a cold interpreter on a
// loaded machine) that spends the limit before the loop starts leaves no time for any script.
TEST_F(THostEndToEndTest, PoserLimitCountsFromTheProcessStart)
{
    WriteBytes(E("jyx.py"), "open(JYX_dir + 'ran', 'w').close()\n");
    foundation::TProgramRun run = StandIn(false, {"--poll-ms", "10", "--run-waiting"});
    run.Arguments[4] = "1000"; // --time-limit-ms
    run.Arguments.insert(run.Arguments.begin(), {"-c", "sleep 1.5; exec \"$0\" \"$@\"", run.Program});
    run.Program = "/bin/sh";
    const foundation::TProgramResult r = foundation::RunProgram(run);
    EXPECT_EQ(r.ExitCode, 3) << r.Error << "\n" << HostLog();
    EXPECT_NE(HostLog().find("time limit reached"), std::string::npos) << HostLog();
    EXPECT_FALSE(fs::exists(E("ran"))) << "a script ran past the limit";
}

// A damaged OBJ given to the Poser stand-in is refused with a message naming the line.
TEST_F(THostEndToEndTest, PoserStandInRefusesADamagedObjWithAMessage)
{
    const fs::path bad = Fixture("bad.obj", "v 0 0 0\nv 1\n");
    foundation::TProgramRun run = StandIn(false, {"--prop", "Bad=" + bad.string(), "--once"});
    const foundation::TProgramResult r = foundation::RunProgram(run);
    EXPECT_EQ(r.ExitCode, 2) << HostLog();
    EXPECT_NE(HostLog().find("line 2: 'v' needs 3 numbers"), std::string::npos) << HostLog();
    EXPECT_EQ(HostLog().find("Traceback"), std::string::npos) << HostLog();
}

// The stand-ins as loops: the program's controller writes each request, polls for the reply and
// reads it; state set by one script (the compatible cloth path) is there for the next.
TEST_F(THostEndToEndTest, LoopsServeTheControllerUntilTheCloseScript)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    for (const bool daz : {true, false}) {
        SCOPED_TRACE(daz ? "DAZ Studio" : "Poser");
        std::vector<std::string> args = {"--poll-ms", "5"};
        for (const std::string& a : daz ? std::vector<std::string>{"--node", "Shirt=" + shirt.string()}
                                        : std::vector<std::string>{"--figure", "Vicky=" + shirt.string()})
            args.push_back(a);
        auto loop = std::async(std::launch::async,
                               [run = StandIn(daz, args)] { return foundation::RunProgram(run); });
        TRealClockPort port;
        THostExchange exchange(port, FFolders);
        if (daz) {
            ASSERT_TRUE(WaitForFile(port, E("Daz Host.txt"), testsupport::cEventWaitMs / 10, 10))
                << HostLog();
        }
        exchange.Start();
        EXPECT_EQ(exchange.FDazHost(), daz);
        exchange.FinishStart();
        if (!daz) {
            ASSERT_TRUE(testing::WaitForPoserLoop(exchange)) << HostLog();
        }

        THostObjectList list;
        ASSERT_EQ(exchange.RequestHostList(list), TRequestStatus::rsReplied) << HostLog();
        ASSERT_EQ(list.Entries.size(), 1u);
        const std::vector<TVector3f> original = ObjVertices(shirt, 100.0f);
        if (daz) {
            ASSERT_EQ(exchange.Request({"creer_obj_cloth(\"Shirt\", \"Shirt_JYX\");"}, "Shirt.obj", 1000),
                      TRequestStatus::rsReplied);
            ExpectSameVertices(ObjVertices(E("Shirt.obj"), 100.0f), original, "cloth export");
        } else {
            TScriptLines select = PoserSelectionLines("Vicky");
            select.emplace_back("creer_obj_cloth_compatible(\"Vicky_JYX\")");
            ASSERT_EQ(exchange.Request(select, "Temp.obj", 1000), TRequestStatus::rsReplied) << HostLog();
            SubdivideObjFile(E("Temp.obj"), 10.0f); // edges up to 0.1 OBJ units
            ASSERT_EQ(exchange.Request({"relire_obj_cloth_compatible(\"Vicky_JYX\")"}, "Vicky.obj", 1000),
                      TRequestStatus::rsReplied)
                << HostLog();
            const TSubdivisionObj result = ReadSubdivisionObj(E("Vicky.obj"));
            EXPECT_GT(result.Positions.size(), original.size()) << "the subdivided copy came back";
        }
        EXPECT_EQ(port.FBusyDepth, 0);
        exchange.SendCloseScript(true);
        const foundation::TProgramResult r = loop.get();
        EXPECT_TRUE(r.Succeeded()) << "the close script ends the loop " << r.Error << " " << r.ExitCode
                                   << HostLog();
        EXPECT_EQ(HostLog(), "");
        if (!daz) {
            EXPECT_NE(Dump().find("simulator\tSimVicky_JYX\tVicky_JYX"), std::string::npos) << Dump();
        }
    }
}

// A host loop is started before the program; a command script waiting then was left by an earlier
// session (its host died before taking the close's stop script, or the hand-over). The new loop does
// not run it: it serves the program until this session's own close, and plays no earlier hand-over.
TEST_F(THostEndToEndTest, ALoopDoesNotRunWhatAnEarlierSessionLeft)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    const std::string pz3 = EscapeBackslashes((FFolders.FSceneFolder / "NewScene.pz3").string());
    TScriptLines dazHandOver = CallbackRegistrationLines("JYX_echange + \"Animation.dsa\"");
    dazHandOver.emplace_back("JYX = false;");
    WriteBytes(E("Animation.dsa"), "  var fig = Scene.findNodeByLabel(\"Gone_JYX\");\n  fig.getObject();\n");
    const TScriptLines poserHandOver = {"MontreTousGenesis()", "poser.SaveDocument(\"" + pz3 + "\")",
                                        "poser.OpenDocument(\"" + pz3 + "\")", "JYX = 0"};
    for (const bool daz : {true, false})
        for (const bool handOver : {false, true}) {
            SCOPED_TRACE(std::string(daz ? "DAZ Studio" : "Poser") +
                         (handOver ? ", hand-over" : ", stop script"));
            const fs::path stale = E(std::string(CommandScriptName(daz)));
            SaveCommandScript(handOver ? (daz ? dazHandOver : poserHandOver) : CloseHostScript(daz, true),
                              stale);
            auto loop = std::async(
                std::launch::async,
                [run = StandIn(daz, {"--poll-ms", "5", daz ? "--node" : "--prop",
                                     "Shirt=" + shirt.string()})] { return foundation::RunProgram(run); });
            TRealClockPort port;
            // The loop has started once the script is gone, run or not; only then does the program.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(stale); }, [&] { port.Sleep(10); }))
                << HostLog();
            if (daz) {
                ASSERT_TRUE(WaitForFile(port, E("Daz Host.txt"), testsupport::cEventWaitMs / 10, 10))
                    << HostLog();
            }
            THostExchange exchange(port, FFolders);
            exchange.Start();
            exchange.FinishStart();
            THostObjectList list;
            EXPECT_EQ(exchange.RequestHostList(list), TRequestStatus::rsReplied) << HostLog();
            EXPECT_EQ(list.Entries, std::vector<std::string>{daz ? "Shirt" : ":Shirt"});
            exchange.SendCloseScript(true);
            const foundation::TProgramResult r = loop.get();
            EXPECT_TRUE(r.Succeeded()) << r.Error << " exit " << r.ExitCode << "\n" << HostLog();
            EXPECT_EQ(HostLog(), "");
            EXPECT_EQ(Dump().find("callback\t"), std::string::npos) << Dump();
            EXPECT_FALSE(fs::exists(FFolders.FSceneFolder / "NewScene.pz3"));
        }
}

// The stand-ins offer exactly the host calls of the list that the library texts are held to.
TEST_F(THostEndToEndTest, StandInsOfferTheListedCalls)
{
    const THostCallList list = ParseHostCallList(HostCallsText());
    for (const bool daz : {true, false}) {
        foundation::TProgramRun run = StandIn(daz, {});
        run.Arguments.resize(daz ? 0 : 1);
        run.Arguments.push_back("--list-calls");
        run.OutputFile = FDir.Path() / "calls.txt";
        ASSERT_TRUE(foundation::RunProgram(run).Succeeded());
        std::set<std::string> offered;
        std::istringstream in(ReadBytes(run.OutputFile));
        for (std::string line; std::getline(in, line);)
            offered.insert(line);
        EXPECT_EQ(offered, list.Sections.at(daz ? "daz" : "poser")) << (daz ? "DAZ Studio" : "Poser");
    }
}

// A file the stand-in cannot write at the end (here past the file size limit, which a full disk
// refuses alike) ends it with status 1 and its option, file and reason, also when its loop ended at the
// time limit (status 3 otherwise): the playback, written as it is made, and the dump alike. Nothing is
// left at the name or beside it. The cases run side by side: each waits for its whole time limit, which
// leaves a slow start far behind (the scene is read before the limit).
TEST_F(THostEndToEndTest, AnEndFileThatCannotBeWrittenEndsWithItsOwnStatus)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    std::vector<std::tuple<std::string, fs::path, std::future<foundation::TProgramResult>>> runs;
    for (const bool daz : {true, false})
        for (const std::string option : {"--dump", "--play"}) {
            const fs::path dir = FDir.Path() / (std::string(daz ? "Daz" : "Poser") + option);
            fs::create_directories(dir / "out");
            foundation::TProgramRun run;
            // SIGXFSZ ignored: a write past the limit fails (EFBIG) instead of killing the stand-in. Its
            // messages go through a pipe, which knows no such limit.
            run.Program = "/bin/bash";
            run.Arguments = {"-c", "set -o pipefail; trap '' XFSZ; prlimit --fsize=8 \"$0\" \"$@\" 2>&1 | cat",
                             daz ? TL_DAZHOST_EXE : TL_PYTHON_EXE};
            if (!daz)
                run.Arguments.push_back(TL_POSERHOST_SCRIPT);
            for (const std::string& a :
                 {std::string("--exchange"), (dir / "Exchange").string(), std::string(daz ? "--node" : "--prop"),
                  "Shirt=" + shirt.string(), std::string("--poll-ms"), std::string("10"),
                  std::string("--time-limit-ms"), std::to_string(daz ? cDazEndsAtMs : cPoserEndsAtMs), option,
                  (dir / "out" / "file.txt").string()})
                run.Arguments.push_back(a);
            run.TimeLimitMs = cStandInLimitMs;
            run.OutputFile = dir / "host.log";
            runs.emplace_back(std::string(daz ? "DAZ Studio " : "Poser ") + option, dir,
                              std::async(std::launch::async, [run] { return foundation::RunProgram(run); }));
        }
    for (auto& [name, dir, result] : runs) {
        SCOPED_TRACE(name);
        const foundation::TProgramResult r = result.get();
        const std::string log = ReadBytes(dir / "host.log");
        const std::string option = name.substr(name.find("--"));
        EXPECT_EQ(r.ExitCode, 1) << r.Error << "\n" << log;
        const std::string says = option + ": \"" + (dir / "out" / "file.txt").string() + "\" cannot be";
        EXPECT_NE(log.find(says), std::string::npos) << log;
        EXPECT_NE(log.find("File too large"), std::string::npos) << log;
        EXPECT_TRUE(fs::is_empty(dir / "out")) << log;
    }
}

// The playback of the most frames a stand-in takes is written as it is played, never held whole: it
// runs within a data limit (32 MiB) that the playback's text alone (17 MB, held as text and bytes)
// would pass. Each stand-in ends its loop by a stop script waiting at its start.
TEST_F(THostEndToEndTest, APlaybackOfTheMostFramesIsWrittenWithinABoundedMemory)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory alone passes any data limit: the DAZ Studio stand-in built with
    // it cannot start under one. The other trees run it.
    constexpr bool cDazToo = false;
#else
    constexpr bool cDazToo = true;
#endif
    std::vector<std::tuple<bool, fs::path, std::future<foundation::TProgramResult>>> runs;
    for (const bool daz : {true, false}) {
        if (daz && !cDazToo)
            continue;
        const fs::path dir = FDir.Path() / (daz ? "Daz" : "Poser");
        fs::create_directories(dir / "Exchange");
        WriteBytes(dir / "Exchange" / CommandScriptName(daz), daz ? "JYX = false;\n" : "JYX = 0\n");
        foundation::TProgramRun run;
        run.Program = "prlimit";
        run.Arguments = {"--data=33554432", daz ? TL_DAZHOST_EXE : TL_PYTHON_EXE};
        if (!daz)
            run.Arguments.push_back(TL_POSERHOST_SCRIPT);
        for (const std::string& a :
             {std::string("--exchange"), (dir / "Exchange").string(), std::string(daz ? "--node" : "--prop"),
              "Shirt=" + shirt.string(), std::string("--frames"), std::string("100000"), std::string("--run-waiting"),
              std::string("--play"), (dir / "play.txt").string()})
            run.Arguments.push_back(a);
        run.TimeLimitMs = cStandInLimitMs;
        run.OutputFile = dir / "host.log";
        runs.emplace_back(daz, dir, std::async(std::launch::async, [run] { return foundation::RunProgram(run); }));
    }
    for (auto& [daz, dir, result] : runs) {
        SCOPED_TRACE(daz ? "DAZ Studio" : "Poser");
        const foundation::TProgramResult r = result.get();
        EXPECT_TRUE(r.Succeeded()) << r.Error << " exit " << r.ExitCode << "\n" << ReadBytes(dir / "host.log");
        const std::string played = ReadBytes(dir / "play.txt");
        EXPECT_EQ(std::count(played.begin(), played.end(), '\n'), 100001);
        EXPECT_NE(played.find("\n100000\tShirt\t"), std::string::npos);
    }
}

// The window with its host (./run.sh with a display): the window opens only once the host's loop has
// marked the exchange folder in this run, never on an earlier session's mark; a host that ends before
// its mark is told with its status and last words, and the scene file is named only when the host
// wrote it in this run. The program is a stand-in that says it was opened, and closes the host or not.
TEST_F(THostEndToEndTest, StartHostOpensTheWindowOnlyOnTheHostsMarkAndNamesOnlyItsOwnScene)
{
    struct TCase
    {
        const char* Name;
        bool ReadOnlyDump;
        bool WindowClosesTheHost;
        int ExitCode;
        const char* Says;
        bool WindowOpened;
    };
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    const std::string earlierDump = "the scene of an earlier session\n";
    for (const TCase& c : {TCase{"ReadOnlyDump", true, true, 1, "ended (status 2) before it was ready", false},
                           TCase{"WindowClosesTheHost", false, true, 0, "the host's scene: ", true},
                           TCase{"HostLeftRunning", false, false, 1, "did not write its scene", true}}) {
        SCOPED_TRACE(c.Name);
        const fs::path dir = FDir.Path() / c.Name;
        fs::create_directories(dir / "root" / "Exchange");
        // An earlier session's mark and scene.
        WriteBytes(dir / "root" / "Exchange" / "Daz Host.txt", "DAZ Studio\n");
        const fs::path dump = WriteBytes(dir / "dump.txt", earlierDump);
        if (c.ReadOnlyDump)
            fs::permissions(dump, fs::perms::owner_read | fs::perms::group_read);
        const fs::path window = dir / "window.sh";
        const std::string closesTheHost = "printf 'JYX = false;\\n' > \"$TRESSLOOM_ROOT/Exchange/JYX.dsa\"\n";
        WriteBytes(window, "#!/bin/sh\n: > \"$0.opened\"\n" + (c.WindowClosesTheHost ? closesTheHost : ""));
        fs::permissions(window, fs::perms::owner_all);
        foundation::TProgramRun run;
        run.Program = "/usr/bin/env";
        run.Arguments = {std::string("TL_DAZHOST=") + TL_DAZHOST_EXE, "TL_PROGRAM=" + window.string(),
                         TL_START_HOST_SCRIPT, (dir / "root").string(), dump.string(), "--node",
                         "Shirt=" + shirt.string(), "--time-limit-ms", std::to_string(cStandInLimitMs - 5000)};
        run.TimeLimitMs = cStandInLimitMs;
        run.OutputFile = dir / "out.txt";
        const foundation::TProgramResult r = foundation::RunProgram(run);
        const std::string out = ReadBytes(run.OutputFile);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Error << "\n" << out;
        EXPECT_NE(out.find(c.Says), std::string::npos) << out;
        EXPECT_EQ(fs::exists(dir / "window.sh.opened"), c.WindowOpened) << out;
        EXPECT_EQ(out.find("the host's scene: ") != std::string::npos, c.ExitCode == 0) << out;
        if (c.ReadOnlyDump) {
            EXPECT_NE(out.find("is read-only"), std::string::npos) << "the host's last words: " << out;
        }
        EXPECT_EQ(ReadBytes(dump) == earlierDump, c.ExitCode != 0) << out;
    }
}

/// tools/start-host.sh on a folder of the test's, with a window stand-in that says its pid and its
/// parent's (the script's) once open, and stays open. Asked to close (SIGTERM, SIGINT or SIGHUP, as the
/// program), it writes its stop script as the program's close does and says whether the host took it
/// (a generous bound: a host that is gone never takes it); a further signal during the close (the
/// script's SIGTERM after a job's signal) changes nothing. Its sleeper, ended by a job's signal too, is
/// started anew until the close. Whatever fails, the processes the script started are ended with the
/// run.
class TWindowWithHost
{
public:
    /// The window's files and the host's scene in `dir`, the program root `root` (default: dir/root).
    TWindowWithHost(const fs::path& dir, const fs::path& shirt, fs::path root = {}) : FDir(dir)
    {
        if (root.empty())
            root = dir / "root";
        fs::create_directories(root / "Exchange");
        fs::create_directories(dir);
        const fs::path window = WriteBytes(dir / "window.sh", R"(#!/bin/sh
ex="$TRESSLOOM_ROOT/Exchange"
close() {
    trap '' TERM INT HUP
    kill "$sleeper" 2>/dev/null
    printf 'JYX = false;\n' > "$ex/stop.part" && mv "$ex/stop.part" "$ex/JYX.dsa"
    n=0
    while [ -e "$ex/JYX.dsa" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
    if [ -e "$ex/JYX.dsa" ]; then echo left > "$0.close"; else echo taken > "$0.close"; fi
    exit 0
}
trap close TERM INT HUP
echo $$ $PPID > "$0.part" && mv "$0.part" "$0.pids"
while :; do
    sleep 600 &
    sleeper=$!
    wait "$sleeper"
done
)");
        fs::permissions(window, fs::perms::owner_all);
        FRun.Program = "/usr/bin/env";
        FRun.Arguments = {std::string("TL_DAZHOST=") + TL_DAZHOST_EXE, "TL_PROGRAM=" + window.string(),
                          TL_START_HOST_SCRIPT, root.string(), (dir / "dump.txt").string(),
                          "--node", "Shirt=" + shirt.string(), "--time-limit-ms",
                          std::to_string(cStandInLimitMs - 5000)};
        FRun.TimeLimitMs = cStandInLimitMs;
        FRun.OutputFile = dir / "out.txt";
        FRun.KeepWaiting = [this] { return !FLeaving; };
        FScript = std::async(std::launch::async, [run = FRun] { return foundation::RunProgram(run); });
    }
    ~TWindowWithHost()
    {
        FLeaving = true;
        if (FScript.valid())
            FScript.wait();
        // A window the killed script left keeps the script's process group, and with it its sleeper:
        // while the window runs, the group's number is no other process's.
        if (FWindowPid != 0 && !Ended(FWindowPid))
            ::kill(-FScriptPid, SIGKILL);
    }
    TWindowWithHost(const TWindowWithHost&) = delete;
    TWindowWithHost& operator=(const TWindowWithHost&) = delete;

    /// Waits until the window is open; then the script's children (the window, the host and the
    /// follower of its log) are known and guarded. False, with the script's output said, when the
    /// window never opened or a child is missing.
    ::testing::AssertionResult Open()
    {
        const fs::path pids = FDir / "window.sh.pids";
        testsupport::WaitUntil(
            [&] { return fs::exists(pids) || FScript.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
        if (!fs::exists(pids))
            return ::testing::AssertionFailure() << "the window never opened\n" << Output();
        std::istringstream(ReadBytes(pids)) >> FWindowPid >> FScriptPid;
        FChildren = testsupport::RunningChildren(FScriptPid);
        std::string names;
        for (const auto& [pid, name] : FChildren) {
            FGuards.try_emplace(pid, pid, false);
            names += " " + name;
            if (name == "tl_dazhost")
                FHostPid = pid;
        }
        if (!FChildren.contains(FWindowPid) ||
            std::count_if(FChildren.begin(), FChildren.end(), [](const auto& p) { return p.second == "tl_dazhost"; }) != 1)
            return ::testing::AssertionFailure() << "the script's children:" << names;
        // The script leads its process group (RunProgram's child, which env replaced): a job's signal
        // reaches whatever the script left in it.
        if (::getpgid(FScriptPid) != FScriptPid)
            return ::testing::AssertionFailure() << "the script leads no process group";
        return ::testing::AssertionSuccess();
    }
    /// The signal to the script alone, or to its whole job; the script's end.
    foundation::TProgramResult Signal(int signal, bool wholeJob)
    {
        EXPECT_EQ(::kill(wholeJob ? -FScriptPid : FScriptPid, signal), 0);
        return FScript.get();
    }
    /// Waits until each of these children has ended; those that did are no more the guards'.
    void AwaitEnded(const std::set<pid_t>& pids)
    {
        testsupport::WaitUntil([&] { return std::all_of(pids.begin(), pids.end(), Ended); },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
        for (const pid_t pid : pids)
            if (Ended(pid))
                FGuards.at(pid).Reaped(); // its pid may be another's from now on
    }
    [[nodiscard]] std::string Output() const { return ReadBytes(FRun.OutputFile); }

    fs::path FDir;
    foundation::TProgramRun FRun;
    std::atomic<bool> FLeaving{false};
    std::future<foundation::TProgramResult> FScript;
    pid_t FWindowPid = 0, FScriptPid = 0, FHostPid = 0;
    std::map<pid_t, std::string> FChildren;
    std::map<pid_t, testsupport::TProcessGuard> FGuards;
};

// A signal to the window's script (a CI step's time-out, a kill of run.sh) ends the window and the
// host with it, with the status of a shell ended by that signal: neither goes on without the other,
// nor the follower of the host's log. The window is ended first, and the host only after it, so that
// the window's close can give the host its stop script: the host takes it and writes its scene. The
// same holds for a signal to the whole job (a terminal's hangup, `timeout`, `kill -- -PGID`), which
// the window gets too: the host is out of its reach until the window has closed.
TEST_F(THostEndToEndTest, StartHostEndsTheWindowAndTheHostWhenItIsSignalled)
{
    struct TCase
    {
        const char* Name;
        int Signal;
        bool WholeJob; // to the script's process group, not to the script alone
        int ExitCode;
    };
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    for (const TCase& c :
         {TCase{"Terminated", SIGTERM, false, 143}, TCase{"Interrupted", SIGINT, false, 130},
          TCase{"HungUp", SIGHUP, false, 129}, TCase{"JobTerminated", SIGTERM, true, 143},
          TCase{"JobInterrupted", SIGINT, true, 130}, TCase{"JobHungUp", SIGHUP, true, 129}}) {
        SCOPED_TRACE(c.Name);
        const fs::path dir = FDir.Path() / c.Name;
        TWindowWithHost started(dir, shirt);
        ASSERT_TRUE(started.Open());
        const foundation::TProgramResult r = started.Signal(c.Signal, c.WholeJob);
        const std::string out = started.Output();
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Error << "\n" << out;
        std::set<pid_t> children;
        for (const auto& [pid, name] : started.FChildren)
            children.insert(pid);
        started.AwaitEnded(children);
        for (const auto& [pid, name] : started.FChildren)
            EXPECT_TRUE(Ended(pid)) << name << (pid == started.FWindowPid ? " (the window)" : "")
                                    << " outlived the script\n"
                                    << out;
        EXPECT_EQ(ReadBytes(dir / "window.sh.close"), "taken\n")
            << "the host did not take the closing window's stop script\n"
            << out;
        EXPECT_TRUE(fs::exists(dir / "dump.txt")) << "the host's loop did not end by the stop script\n" << out;
    }
}

// Killed with SIGKILL, the script can end nothing in order, yet the host, out of the job's reach,
// never outlives it: it ends with the script, whether the SIGKILL went to the script alone or to its
// whole job (`kill -9 %1`, `timeout -s KILL`), and the follower of its log with it. The window ends
// with a kill of the job and otherwise runs on until closed. No host is left to take the scripts of a
// later start on the same folder: that one's host takes its own window's stop script.
TEST_F(THostEndToEndTest, StartHostKilledWithSigkillLeavesNoHostRunning)
{
    const fs::path shirt = Fixture("shirt.obj", cShirtObj);
    for (const bool wholeJob : {false, true}) {
        SCOPED_TRACE(wholeJob ? "the whole job" : "the script alone");
        const fs::path dir = FDir.Path() / (wholeJob ? "JobKilled" : "ScriptKilled");
        {
            TWindowWithHost killed(dir, shirt);
            ASSERT_TRUE(killed.Open());
            const foundation::TProgramResult r = killed.Signal(SIGKILL, wholeJob);
            EXPECT_EQ(r.Signal, SIGKILL) << r.Error;
            std::set<pid_t> mustEnd;
            for (const auto& [pid, name] : killed.FChildren)
                if (wholeJob || pid != killed.FWindowPid)
                    mustEnd.insert(pid);
            killed.AwaitEnded(mustEnd);
            for (const pid_t pid : mustEnd)
                EXPECT_TRUE(Ended(pid)) << killed.FChildren.at(pid) << " outlived the script killed with SIGKILL";
            EXPECT_FALSE(fs::exists(dir / "window.sh.close")) << "nothing asked the window to close";
        } // the window the script left is ended with the case

        // A later start on the same folder: its window's close goes to its own host, which writes
        // its scene; nothing took it on the way.
        TWindowWithHost later(dir / "later", shirt, dir / "root");
        ASSERT_TRUE(later.Open());
        const foundation::TProgramResult r = later.Signal(SIGTERM, false);
        EXPECT_EQ(r.ExitCode, 143) << r.Error << "\n" << later.Output();
        EXPECT_EQ(ReadBytes(dir / "later" / "window.sh.close"), "taken\n") << later.Output();
        EXPECT_TRUE(fs::exists(dir / "later" / "dump.txt")) << "the later host did not take its stop script\n"
                                                          << later.Output();
        EXPECT_FALSE(fs::exists(dir / "dump.txt")) << "the killed run's host took the later run's stop script";
    }
}

/// The option and its value's name of a help line "  --name [VALUE]  what it does", if it is one.
std::optional<std::pair<std::string, std::string>> ListedOption(const std::string& line)
{
    if (!line.starts_with("  --"))
        return std::nullopt;
    std::size_t end = 2;
    while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-'))
        ++end;
    const std::size_t nameEnd = end;
    std::string value;
    if (line.compare(end, 1, " ") == 0 && end + 1 < line.size() && line[end + 1] != ' ') {
        const std::size_t valueEnd = line.find(' ', end + 1);
        value = line.substr(end + 1, valueEnd - end - 1);
        if (valueEnd == std::string::npos)
            return std::nullopt;
        end = valueEnd;
    }
    // At least two blanks, then the description.
    const std::size_t text = line.find_first_not_of(' ', end);
    if (line.compare(end, 2, "  ") != 0 || text == std::string::npos)
        return std::nullopt;
    return std::pair{line.substr(2, nameEnd - 2), value};
}

// Each stand-in's --help lists every option its command line takes, each with a line of what it
// does, and every option it lists is one the command line takes.
TEST_F(THostEndToEndTest, StandInsHelpListsEveryOptionTheyTake)
{
    const std::set<std::string> common = {"--exchange", "--frames",      "--poll-ms",    "--time-limit-ms",
                                          "--once",     "--run-waiting", "--dump",       "--play",
                                          "--hold",     "--slow-ms",     "--list-calls", "--help"};
    for (const bool daz : {true, false}) {
        SCOPED_TRACE(daz ? "DAZ Studio" : "Poser");
        std::set<std::string> taken = common;
        if (daz)
            taken.insert({"--node", "--plugin", "--scene-file", "--time-step", "--motion"});
        else
            taken.insert({"--prop", "--figure"});
        const auto run = [&](std::vector<std::string> args) {
            foundation::TProgramRun r = StandIn(daz, {});
            r.Arguments.resize(daz ? 0 : 1);
            r.Arguments.insert(r.Arguments.end(), args.begin(), args.end());
            r.OutputFile = FDir.Path() / "help.txt";
            return foundation::RunProgram(r);
        };
        const foundation::TProgramResult help = run({"--help"});
        ASSERT_TRUE(help.Succeeded()) << help.Error << " exit " << help.ExitCode;
        std::map<std::string, std::string> values; // each listed option and its value's name
        std::istringstream in(ReadBytes(FDir.Path() / "help.txt"));
        for (std::string line; std::getline(in, line);)
            if (const auto option = ListedOption(line))
                values[option->first] = option->second;
        std::set<std::string> names;
        for (const auto& [name, value] : values)
            names.insert(name);
        EXPECT_EQ(names, taken);
        // A listed option the parser refused would end the run with status 2 before --list-calls.
        for (const auto& [name, value] : values) {
            std::vector<std::string> args{name};
            if (!value.empty())
                args.push_back(value == "N" || value == "TICKS" ? "1" : "a=1");
            args.push_back("--list-calls");
            const foundation::TProgramResult r = run(args);
            EXPECT_TRUE(r.Succeeded()) << name << " " << value << ": exit " << r.ExitCode << "\n"
                                       << ReadBytes(FDir.Path() / "help.txt");
        }
    }
}

// A stand-in started before the program's first run finds no exchange folder: it makes it (the DAZ
// Studio one puts its mark there, so the program knows its host) and serves it until told to stop,
// or says it cannot and ends. However slowly it starts (a cold interpreter on a busy machine).
TEST_F(THostEndToEndTest, StandInsMakeAMissingExchangeFolderOrSayTheyCannot)
{
    struct TCase
    {
        const char* Name;
        bool Daz;
        bool Blocked;           // a file stands where the folder's parent should be
        bool SlowStart = false; // started through a launcher that takes a second and a half first
    };
    for (const TCase& c : {TCase{"DazMakesIt", true, false}, TCase{"PoserMakesIt", false, false},
                           TCase{"PoserSlowToStartMakesIt", false, false, true},
                           TCase{"DazCannot", true, true}, TCase{"PoserCannot", false, true}}) {
        SCOPED_TRACE(c.Name);
        const fs::path parent = FDir.Path() / c.Name;
        if (c.Blocked)
            WriteBytes(parent, "a file, not a folder");
        const fs::path folder = parent / "Exchange";
        foundation::TProgramRun r = StandIn(c.Daz, {});
        r.Arguments.resize(c.Daz ? 0 : 1);
        // No time limit of its own: the stop script put in the folder it made ends the loop (one
        // waiting at the start is run, so it cannot be taken for an earlier session's).
        for (const std::string& a :
             {std::string("--exchange"), folder.string(), std::string("--run-waiting")})
            r.Arguments.push_back(a);
        if (c.SlowStart) {
            r.Arguments.insert(r.Arguments.begin(), {"-c", "sleep 1.5; exec \"$0\" \"$@\"", r.Program});
            r.Program = "/bin/sh";
        }
        if (c.Blocked) {
            const foundation::TProgramResult result = foundation::RunProgram(r);
            EXPECT_EQ(result.ExitCode, 2) << HostLog();
            // With the reason: the folder it goes in is a file.
            EXPECT_NE(HostLog().find("cannot be made: "), std::string::npos) << HostLog();
            EXPECT_NE(HostLog().find("Not a directory"), std::string::npos) << HostLog();
            continue;
        }
        auto loop = std::async(std::launch::async, [r] { return foundation::RunProgram(r); });
        const auto made = [&] {
            return fs::is_directory(folder) && (!c.Daz || fs::exists(folder / "Daz Host.txt"));
        };
        const bool ready = testsupport::WaitUntil(
            [&] { return made() || loop.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
        if (ready && made())
            SaveCommandScript(CloseHostScript(c.Daz, false), folder / CommandScriptName(c.Daz));
        const foundation::TProgramResult result = loop.get();
        EXPECT_TRUE(made()) << HostLog();
        EXPECT_TRUE(result.Succeeded())
            << "the loop ran until its stop script: " << result.Error << " exit " << result.ExitCode << "\n"
            << HostLog();
    }
}

// A bad option or a mesh a stand-in cannot read ends it with status 2 and its reason before it touches
// the exchange folder (a missing one is not made) or any file: a number out of its range, an option
// given twice, an option where a value belongs, a node that is no OBJ, a file to write at the end that
// is read-only or one the stand-in reads.
TEST_F(THostEndToEndTest, StandInsRefuseABadOptionOrAnUnreadableMeshBeforeMakingTheExchangeFolder)
{
    struct TCase
    {
        const char* Name;
        std::vector<std::string> Args; ///< after --exchange; {node} stands for the mesh option, {dir}/ the folder
        const char* Says;
        bool PoserToo = true; ///< the Poser stand-in takes the option too
    };
    const TCase cases[] = {
        {"MeshMissing", {"{node}", "Figure={dir}/none.obj"}, "none.obj"},
        {"MeshNoObj", {"{node}", "Figure={dir}/picture.png"}, "holds no vertex"},
        {"FramesBelowOne", {"--frames", "-5"}, "--frames"},
        {"FramesZero", {"--frames", "0"}, "--frames"},
        {"TimeStepNaN", {"--time-step", "nan"}, "--time-step wants", false},
        {"TimeStepInfinite", {"--time-step", "inf"}, "--time-step wants", false},
        {"TimeStepNegative", {"--time-step", "-160"}, "--time-step wants", false},
        {"TimeStepZero", {"--time-step", "0"}, "--time-step wants", false},
        {"PollZero", {"--poll-ms", "0"}, "--poll-ms"},
        {"PollNegative", {"--poll-ms", "-1"}, "--poll-ms"},
        {"TimeLimitNegative", {"--time-limit-ms", "-5"}, "--time-limit-ms"},
        {"SlowNotWhole", {"--slow-ms", "2.5"}, "--slow-ms"},
        {"OptionTwice", {"--frames", "3", "--frames", "4"}, "--frames is given twice"},
        {"ValueIsAnOption", {"--dump", "--once"}, "--dump needs"},
        {"DumpIsTheMesh", {"{node}", "Figure={dir}/figure.obj", "--dump", "{dir}/./figure.obj"},
         "which the tool reads (the same file)"},
        {"DumpReadOnly", {"--dump", "{dir}/kept.txt"}, "is read-only"},
        {"PlayInAMissingFolder", {"--play", "{dir}/none/play.txt"}, "does not exist"},
        {"DumpAndPlayOneFile", {"--dump", "{dir}/out.txt", "--play", "{dir}/out.txt"}, "--play"},
    };
    for (const TCase& c : cases)
        for (const bool daz : {true, false}) {
            if (!daz && !c.PoserToo)
                continue;
            SCOPED_TRACE(std::string(c.Name) + (daz ? " DAZ Studio" : " Poser"));
            const fs::path dir = FDir.Path() / (std::string(c.Name) + (daz ? "Daz" : "Poser"));
            fs::create_directories(dir);
            WriteBytes(dir / "figure.obj", cShirtObj);
            WriteBytes(dir / "picture.png", "\x89PNG\r\n not a mesh\n");
            WriteBytes(dir / "kept.txt", "the user's, read-only");
            fs::permissions(dir / "kept.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            const std::set<fs::path> before = {dir / "figure.obj", dir / "picture.png", dir / "kept.txt"};
            foundation::TProgramRun run;
            run.Program = daz ? TL_DAZHOST_EXE : TL_PYTHON_EXE;
            if (!daz)
                run.Arguments.push_back(TL_POSERHOST_SCRIPT);
            run.Arguments.push_back("--exchange");
            run.Arguments.push_back((dir / "Exchange").string());
            for (std::string a : c.Args) {
                if (a == "{node}")
                    a = daz ? "--node" : "--figure";
                if (const std::size_t at = a.find("{dir}"); at != std::string::npos)
                    a.replace(at, 5, dir.string());
                run.Arguments.push_back(a);
            }
            run.TimeLimitMs = cStandInLimitMs; // a net: a refusal ends the stand-in at once
            run.OutputFile = FDir.Path() / "host.log";
            const foundation::TProgramResult result = foundation::RunProgram(run);
            const std::string log = ReadBytes(FDir.Path() / "host.log");
            EXPECT_EQ(result.ExitCode, 2) << log;
            EXPECT_NE(log.find(c.Says), std::string::npos) << log;
            EXPECT_FALSE(fs::exists(dir / "Exchange"));
            std::set<fs::path> after;
            for (const fs::directory_entry& entry : fs::directory_iterator(dir))
                after.insert(entry.path());
            EXPECT_EQ(after, before) << log;
            EXPECT_EQ(ReadBytes(dir / "figure.obj"), cShirtObj);
            EXPECT_EQ(ReadBytes(dir / "kept.txt"), "the user's, read-only");
        }
}

} // namespace
} // namespace tl::exchange
