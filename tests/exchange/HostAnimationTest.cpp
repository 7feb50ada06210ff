// Host frames and results without a host: the fetch and recording faults with a fake clock (the
// test plays the host in the message pump), the animation correction against the run control's
// reading of the actor's file, the dynamic-morph keys, and the saved scene's names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app/run/RunControl.h"
#include "exchange/HostAnimation.h"
#include "exchange/SavedScene.h"
#include "exchange/SendResults.h"
#include "foundation/SafeFiles.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineRoutines.h"
#include "simulation/MorphWire.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/exchange/MorphWireFixture.h"
#include "tests/exchange/SceneImportFixtures.h"
#include "tests/support/ClosingHost.h"

namespace tl::exchange {
namespace {

using foundation::TVector3f;
using testing::ReadBytes;
using testing::TRecordingPort;
using testing::WriteBytes;
namespace fs = std::filesystem;

constexpr const char* cQuadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

std::string VertexBytes(const std::vector<TVector3f>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(TVector3f));
}

std::vector<TVector3f> Frame(std::int32_t f, std::size_t n)
{
    std::vector<TVector3f> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = {float(i) + 0.25f, 10.0f * float(f) + 0.5f, -float(i) - 0.125f};
    return v;
}

/// The window's engine host: its pump (between the correction's frames) plays the user, and its
/// FCloseAtPump-th pump may bring the close.
class TAnimationHost : public testsupport::TClosingAt<testing::TBedEngineHost>
{
public:
    std::function<void(std::int32_t pump)> FOnPump;

protected:
    void ProcessMessages() override
    {
        TClosingAt::ProcessMessages();
        if (FOnPump)
            FOnPump(FPumps);
    }
};

using TAnimationBed = testing::TSceneImportBed<TRecordingPort, TAnimationHost>;

class THostAnimationTest : public ::testing::Test, protected TAnimationBed
{
protected:
    THostAnimationTest() : FAnimation(FExchange, FPort, FWorld, Seams()) {}

    TAnimationSeams Seams()
    {
        TAnimationSeams s;
        s.SetTimelinePosition = [this](std::int32_t f) { FPositions.push_back(f); };
        s.SetTimelineEnabled = [this](bool on) { FTimelineEnabled = on; };
        s.UncheckNewAnimation = [this] { FNewAnimationUnchecked = true; };
        return s;
    }
    fs::path Script() const { return FExchange.CommandScriptPath(); }
    /// The host takes each script; `answer` writes the reply of the n-th request (from 0), or nothing.
    void PlayHost(std::function<void(std::int32_t request, const std::string& script)> answer)
    {
        FPort.FOnPump = [this, answer](std::int32_t) {
            if (!fs::exists(Script()))
                return;
            const std::string text = ReadBytes(Script());
            fs::remove(Script());
            FScripts.push_back(text);
            answer(std::int32_t(FScripts.size()) - 1, text);
        };
    }
    simulation::TCollisionItem& AddItem(const std::string& name, std::size_t n)
    {
        auto item = std::make_unique<simulation::TCollisionItem>();
        item->SetHost(FWorld.Host());
        item->FNodeName = name;
        item->FObjBaseName = ItemPlace(name);
        std::string obj;
        for (std::size_t i = 0; i < n; ++i)
            obj += "v " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
        obj += "f 1 2 3\n";
        item->LoadObj(WriteBytes(FDir.Path() / (ItemPlace(name) + ".obj"), obj));
        item->ComputeNormals();
        item->FAnimationFileName = CacheLayoutFor(name, FFolders).FAnimationFileName;
        return FWorld.AddCollisionItem(std::move(item));
    }
    /// A four-vertex item whose cache holds frames 0 to lastFrame.
    simulation::TCollisionItem& AddCachedItem(const std::string& name, std::int32_t lastFrame)
    {
        simulation::TCollisionItem& item = AddItem(name, 4);
        std::string cache;
        for (std::int32_t f = 0; f <= lastFrame; ++f)
            cache += VertexBytes(Frame(f, 4));
        WriteBytes(item.FAnimationFileName, cache);
        return item;
    }

    THostAnimation FAnimation;
    std::vector<std::string> FScripts;
    std::vector<std::int32_t> FPositions;
    bool FTimelineEnabled = true;
    bool FNewAnimationUnchecked = false;
};

// Every way a fetch can fail leaves its destination as it was and tells the user once, without a
// busy phase of its own; the host's answer is taken only whole and of the item's vertex count.
TEST_F(THostAnimationTest, FetchFaultTable)
{
    struct TCase
    {
        const char* What;
        bool Daz, Obj;
        std::function<void(THostAnimationTest&, const fs::path& reply)> Answer; ///< null: no answer
        bool PendingBefore; ///< a script the host never takes
        TRequestStatus Status;
        std::string Message; ///< part of the one message; empty: none
    };
    const auto pts = [](std::size_t n, float scale) {
        return [n, scale](THostAnimationTest&, const fs::path& reply) {
            std::vector<TVector3f> v = Frame(3, n);
            for (TVector3f& p : v)
                p = {p.X / scale, p.Y / scale, p.Z / scale};
            WriteBytes(reply, VertexBytes(v));
        };
    };
    const auto obj = [](const std::string& text) {
        return [text](THostAnimationTest&, const fs::path& reply) { WriteBytes(reply, text); };
    };
    const auto folder = [](THostAnimationTest&, const fs::path& reply) { fs::create_directory(reply); };
    const auto fifo = [](THostAnimationTest&, const fs::path& reply) { ::mkfifo(reply.c_str(), 0600); };
    // Sparse: no disk is written for it.
    const auto huge = [](THostAnimationTest&, const fs::path& reply) {
        WriteBytes(reply, "v 0 0 0\n");
        fs::resize_file(reply, cMaxObjFileBytes + 1);
    };
    const std::string goodObj = "v 0.0025 0.305 -0.00125\nvt 1 2\nvn 0 0 1\nv 0.0125 0.305 -0.01125\n"
                                "vx 1\nv 0.0225 0.305 -0.02125\nf 1 2 3\n";
    const std::vector<TCase> cases = {
        {"DAZ vertices", true, false, pts(3, 1.0f), false, TRequestStatus::rsReplied, ""},
        {"Poser vertices", false, false, pts(3, 100.0f), false, TRequestStatus::rsReplied, ""},
        {"DAZ OBJ, vt and vn ignored", true, true, obj(goodObj), false, TRequestStatus::rsReplied, ""},
        {"Poser OBJ", false, true, obj(goodObj), false, TRequestStatus::rsReplied, ""},
        {"no answer", true, false, nullptr, false, TRequestStatus::rsNoReply,
         "The host did not answer within 50 s: the file verts.pts does not exist."},
        {"Poser no answer", false, true, nullptr, false, TRequestStatus::rsNoReply,
         "Shirt.obj does not exist."},
        {"one vertex more", true, false, pts(4, 1.0f), false, TRequestStatus::rsRefused, "same vertex count"},
        {"empty reply", false, false, obj(""), false, TRequestStatus::rsRefused, "is empty"},
        {"OBJ with a vertex more", true, true, obj(goodObj + "v 1 1 1\n"), false, TRequestStatus::rsRefused,
         "same vertex count"},
        {"OBJ vertex not a number", true, true, obj("v 1 x 1\nv 1 1 1\nv 1 1 1\n"), false,
         TRequestStatus::rsRefused, "line 1"},
        {"pending script", true, false, pts(3, 1.0f), true, TRequestStatus::rsHostBusy,
         "The host has not run the previous request."},
        // Finite as written, infinite once scaled to program units.
        {"OBJ vertex too large once scaled", true, true, obj("v 1 1 1\nv 1e37 0 0\nv 1 1 1\n"), false,
         TRequestStatus::rsRefused, "line 2"},
        {"vertex reply is a folder", true, false, folder, false, TRequestStatus::rsRefused, "is a folder"},
        {"vertex reply is a FIFO", false, false, fifo, false, TRequestStatus::rsRefused,
         "not a regular file"},
        {"OBJ reply is a FIFO", true, true, fifo, false, TRequestStatus::rsRefused, "not a regular file"},
        {"OBJ reply is a folder", false, true, folder, false, TRequestStatus::rsRefused, "is a folder"},
        {"OBJ reply too large", true, true, huge, false, TRequestStatus::rsRefused, "bytes, more than"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        FPort.FMessages.clear();
        FPort.FBusyPhases = 0;
        FScripts.clear();
        FExchange.SetDazHost(c.Daz);
        const std::string reply = c.Daz ? (c.Obj ? "Tmp.obj" : "verts.pts") : (c.Obj ? "Shirt.obj" : "Shirt.pts");
        // What an earlier row's host left there (a FIFO, a folder) is no reply the request removes.
        std::error_code ignored;
        fs::remove(E(reply), ignored);
        if (c.PendingBefore) {
            WriteBytes(Script(), "earlier request\n");
            FPort.FOnPump = nullptr;
        } else {
            PlayHost([&](std::int32_t, const std::string&) {
                if (c.Answer)
                    c.Answer(*this, E(reply));
            });
        }
        std::vector<TVector3f> destination = Frame(-1, 3);
        const TRequestStatus status = c.Obj ? FAnimation.FetchHostObj("Fig:Shirt", 3, destination)
                                            : FAnimation.FetchHostVertices("Fig:Shirt", 3, destination);
        EXPECT_EQ(status, c.Status);
        EXPECT_EQ(FPort.FBusyDepth, 0);
        EXPECT_EQ(FPort.FBusyPhases, 0) << "a fetch opens no busy phase of its own";
        if (c.Message.empty()) {
            EXPECT_TRUE(FPort.FMessages.empty()) << FPort.FMessages.front();
            const std::vector<TVector3f> expected = Frame(3, 3);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(destination[i].X, expected[i].X, 1e-4f);
                EXPECT_NEAR(destination[i].Y, expected[i].Y, 1e-3f);
                EXPECT_NEAR(destination[i].Z, expected[i].Z, 1e-4f);
            }
            continue;
        }
        ASSERT_EQ(FPort.FMessages.size(), 1u);
        EXPECT_NE(FPort.FMessages[0].find(c.Message), std::string::npos) << FPort.FMessages[0];
        EXPECT_EQ(VertexBytes(destination), VertexBytes(Frame(-1, 3))) << "destination untouched";
        if (c.PendingBefore) {
            EXPECT_EQ(ReadBytes(Script()), "earlier request\n") << "the pending script is not overwritten";
            fs::remove(Script());
        } else {
            EXPECT_FALSE(fs::exists(Script())) << "no request is left behind";
        }
        if (c.Status == TRequestStatus::rsNoReply) {
            EXPECT_EQ(FScripts.size(), std::size_t(cFetchTries)) << "five tries";
        }
    }
}

// The Poser OBJ fetch sets the weld option itself before it exports: a cloth import before it left
// the option welded, which gives another vertex count.
TEST_F(THostAnimationTest, PoserObjFetchSetsItsWeldOption)
{
    FExchange.SetDazHost(false);
    PlayHost([&](std::int32_t, const std::string&) { WriteBytes(E("Shirt.obj"), "v 0 0 0\n"); });
    std::vector<TVector3f> one(1);
    ASSERT_EQ(FAnimation.FetchHostObj("Fig:Shirt", 7, one), TRequestStatus::rsReplied);
    ASSERT_EQ(FScripts.size(), 1u);
    EXPECT_EQ(FScripts[0], "JYX_scene.SetFrame(7)\nJYX_scene.DrawAll()\nJYX_Options[poser.kExOptCodeWELDSEAMS] = 0\n"
                           "JYX_scene.SelectFigure(JYX_scene.Figure(\"Fig\"))\n"
                           "JYX_scene.SelectActor(JYX_scene.Actor(\"Shirt\"))\ncreer_obj()\n");
}

// A request nobody waits for any more is taken back, so that a host waking up later does not answer
// it: the scene import's (the host list, an item's vertices) and the animation's fetches alike. Only
// this session's own script goes: a request another session renamed over it while the reply was
// waited for, or a file the host put under the name after it took this one, stays for the host.
TEST_F(THostAnimationTest, AnUnansweredRequestIsWithdrawnButNoScriptPutUnderItsNameSince)
{
    const simulation::TCollisionItem& item = AddItem("Body", 3);
    struct TSite
    {
        const char* Name;
        std::int32_t Pumps; ///< the polls of the whole wait, every attempt's
        std::function<bool()> Ask;
    };
    const TSite sites[] = {
        {"HostList", cShortReplyTries, [&] { return FImport.RequestHostList(); }},
        {"ItemVertices", cShortReplyTries,
         [&] {
             std::vector<TVector3f> v;
             return FImport.FetchItemVertices(item, 2, v);
         }},
        {"AnimationVertices", cFetchTries * cShortReplyTries,
         [&] {
             std::vector<TVector3f> v(3);
             return FAnimation.FetchHostVertices("Body", 2, v) == TRequestStatus::rsReplied;
         }},
    };
    constexpr const char* cNewer = "creer_obj()\n";
    constexpr const char* cHostsOwn = "the host's own\n";
    struct TTiming
    {
        const char* Name;
        std::int32_t Takes; ///< polls before the last at which the host takes the script; -1: never
        std::int32_t Newer; ///< polls before the last at which another session renames its request
                            ///< over the name (after a take in the same poll); -1: never
        std::int32_t Puts;  ///< polls before the last at which the host writes a file of its own
                            ///< under the name, after it took the script; -1: never
        const char* Left;   ///< what the name holds at the end; null: nothing
    };
    const TTiming timings[] = {
        {"NothingElseComes", -1, -1, -1, nullptr},
        {"NewerRequestDuringTheWait", -1, 40, -1, cNewer},
        {"NewerRequestAtTheLastPoll", -1, 0, -1, cNewer},
        {"NewerRequestOnceTheHostTookIt", 30, 20, -1, cNewer},
        {"HostsFileAfterItTookIt", 30, -1, 20, cHostsOwn},
        {"HostsFileAtTheLastPoll", 0, -1, 0, cHostsOwn},
        {"HostTookItAndNothingCame", 10, -1, -1, nullptr},
    };
    for (const TSite& site : sites)
        for (const TTiming& t : timings) {
            SCOPED_TRACE(std::string(site.Name) + " " + t.Name);
            FPort.FPumps = 0;
            FPort.FOnPump = [&](std::int32_t pump) {
                const std::int32_t before = site.Pumps - pump;
                if (before == t.Takes)
                    fs::remove(Script());
                if (before == t.Newer)
                    SaveCommandScript({"creer_obj()"}, Script()); // as every session writes: renamed over
                if (before == t.Puts)
                    WriteBytes(Script(), cHostsOwn);
            };
            EXPECT_FALSE(site.Ask());
            EXPECT_EQ(FPort.FPumps, site.Pumps);
            if (t.Left) {
                EXPECT_EQ(ReadBytes(Script()), t.Left);
            } else {
                EXPECT_FALSE(fs::exists(Script())) << "the unanswered request is left behind";
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(FFolders.FExchangeFolder))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".jyx.py")) << entry.path();
            fs::remove(Script());
        }
    FPort.FOnPump = nullptr;
}

// A recording fetches frames 0 .. maximum + 1 and frame 0 again; the cache then has the size the
// collision import accepts. A host that stops answering on the way leaves an empty cache that is
// not in use; a simulated copy is never recorded over.
TEST_F(THostAnimationTest, RecordingAndItsFaults)
{
    FExchange.SetDazHost(true);
    simulation::TCollisionItem& item = AddItem("Body", 3);
    const auto answerFrames = [&](std::int32_t stopAt) {
        PlayHost([&, stopAt](std::int32_t request, const std::string& script) {
            if (stopAt >= 0 && request >= stopAt)
                return;
            const std::size_t at = script.find("setFrame(") + 9;
            WriteBytes(E("verts.pts"), VertexBytes(Frame(std::stoi(script.substr(at)), 3)));
        });
    };

    answerFrames(-1);
    ASSERT_TRUE(FAnimation.RecordHostAnimation("Body", {3, false, true})) << FPort.FMessages.back();
    EXPECT_EQ(FScripts.size(), 6u) << "frames 0 to 4, then 0";
    EXPECT_EQ(FPositions, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 0}));
    EXPECT_TRUE(FTimelineEnabled);
    EXPECT_TRUE(FNewAnimationUnchecked);
    EXPECT_TRUE(CacheUsable(CacheLayoutFor("Body", FFolders), 3, 3));
    ASSERT_NE(item.FAnimationFile, nullptr);
    std::string expected;
    for (std::int32_t f = 0; f <= 4; ++f)
        expected += VertexBytes(Frame(f, 3));
    EXPECT_EQ(ReadBytes(E("Body.jyx")), expected);
    EXPECT_EQ(VertexBytes(item.FVertexPositions), VertexBytes(Frame(0, 3)));
    EXPECT_EQ(FPort.FBusyDepth, 0);

    // The host stops answering at the third request: nothing of the half recording stays usable.
    FPort.FMessages.clear();
    FScripts.clear();
    FNewAnimationUnchecked = false;
    answerFrames(2);
    EXPECT_FALSE(FAnimation.RecordHostAnimation("Body", {3, false, true}));
    ASSERT_EQ(FPort.FMessages.size(), 2u);
    EXPECT_EQ(FPort.FMessages[0], "The host did not answer within 50 s: the file verts.pts does not exist.");
    EXPECT_EQ(FPort.FMessages[1], "The recording stopped at frame 2: the host gave no vertices. The animation "
                                  "cache was emptied.");
    EXPECT_EQ(fs::file_size(E("Body.jyx")), 0u);
    EXPECT_EQ(item.FAnimationFile, nullptr);
    EXPECT_FALSE(FNewAnimationUnchecked);
    EXPECT_TRUE(FTimelineEnabled);
    EXPECT_EQ(FPort.FBusyDepth, 0);

    // A copy, and a name that is no collision item.
    AddItem("Shirt_JYX", 3);
    WriteBytes(FFolders.FSceneFolder / "NewScene_SimShirt_JYX_Shirt_JYX.dyn", "earlier run");
    FPort.FMessages.clear();
    FScripts.clear();
    EXPECT_FALSE(FAnimation.RecordHostAnimation("Shirt_JYX", {3, false, true}));
    EXPECT_FALSE(FAnimation.RecordHostAnimation("Nothing", {3, false, true}));
    EXPECT_EQ(FPort.FMessages, (std::vector<std::string>{cCopyNotRecorded, cCollisionItemNeeded}));
    EXPECT_TRUE(FScripts.empty());
    EXPECT_EQ(ReadBytes(FFolders.FSceneFolder / "NewScene_SimShirt_JYX_Shirt_JYX.dyn"), "earlier run");
}

// The recording writes, empties and hands the item only the cache it made, by the rule of every
// file the program holds: what the user puts at the name before or during the recording (a file
// made read-only, a FIFO, a second name, a file renamed over it) is never written, emptied or
// removed, and a recording whose bytes did not stay at the name is no success.
TEST_F(THostAnimationTest, RecordingKeepsTheUsersFiles)
{
    FExchange.SetDazHost(true);
    simulation::TCollisionItem& item = AddItem("Body", 3);
    const fs::path cache = E("Body.jyx");
    const fs::path link = FDir.Path() / "my link.jyx";
    const std::string mine(55, 'u'); // the user's file
    const auto frames = [](std::int32_t count) {
        std::string bytes;
        for (std::int32_t f = 0; f < count; ++f)
            bytes += VertexBytes(Frame(f, 3));
        return bytes;
    };
    using TAct = std::function<void(const fs::path&)>;
    const TAct readOnly = [&](const fs::path& at) {
        fs::permissions(at, fs::perms::owner_read | fs::perms::group_read);
    };
    const TAct hardLink = [&](const fs::path& at) { fs::create_hard_link(at, link); };
    const TAct renamedOver = [&](const fs::path& at) {
        fs::rename(WriteBytes(FDir.Path() / "mine", mine), at);
    };
    const TAct usersReadOnly = [&](const fs::path& at) {
        WriteBytes(at, mine);
        readOnly(at);
    };
    const TAct fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
    constexpr const char* cFifo = "FIFO";
    struct TCase
    {
        const char* Name;
        TAct Before;         ///< null: nothing at the name
        std::int32_t At;     ///< the request (frame 0 .. 4, then 0 again) at which During acts
        TAct During;         ///< null: nothing
        std::int32_t StopAt; ///< the host stops answering from this request; -1 never
        bool Recorded;       ///< the command's answer; the item plays the cache then
        const char* Said;    ///< part of a message or status
        std::string Left;    ///< what the cache's name holds at the end (cFifo: the FIFO)
        std::string Linked;  ///< what the hard link holds at the end, when one was made
    };
    const TCase cases[] = {
        {"read-only before", usersReadOnly, -1, nullptr, -1, false, "is read-only", mine, ""},
        {"FIFO at the name", fifo, -1, nullptr, -1, false, "is not a regular file", cFifo, ""},
        {"made read-only during", nullptr, 2, readOnly, -1, false, "was made read-only", frames(2), ""},
        {"hard link made during", nullptr, 2, hardLink, -1, true, "had a second name", frames(5), frames(2)},
        {"renamed over during", nullptr, 2, renamedOver, -1, false, "is no longer the recording's cache",
         mine, ""},
        {"renamed over at the last fetch", nullptr, 5, renamedOver, -1, false,
         "is no longer the recording's cache", mine, ""},
        {"host stops once made read-only", nullptr, 2, readOnly, 2, false, "was made read-only", frames(2),
         ""},
        {"host stops once renamed over", nullptr, 2, renamedOver, 2, false,
         "is no longer the recording's cache", mine, ""},
        {"host stops once hard-linked", nullptr, 2, hardLink, 2, false, "The animation cache was emptied.",
         "", frames(2)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(cache);
        fs::remove(link);
        item.FAnimationFile.reset();
        FPort.FMessages.clear();
        FPort.FStatus.clear();
        FScripts.clear();
        if (c.Before)
            c.Before(cache);
        PlayHost([&](std::int32_t request, const std::string& script) {
            if (request == c.At)
                c.During(cache);
            if (c.StopAt >= 0 && request >= c.StopAt)
                return;
            const std::size_t at = script.find("setFrame(") + 9;
            WriteBytes(E("verts.pts"), VertexBytes(Frame(std::stoi(script.substr(at)), 3)));
        });
        EXPECT_EQ(FAnimation.RecordHostAnimation("Body", {3, false, true}), c.Recorded);
        std::string said;
        for (const std::string& text : FPort.FMessages)
            said += text + "\n";
        for (const std::string& text : FPort.FStatus)
            said += text + "\n";
        EXPECT_NE(said.find(c.Said), std::string::npos) << said;
        if (c.Before) {
            EXPECT_TRUE(FScripts.empty()) << "refused before the host is asked";
        }
        if (c.Left == cFifo) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(cache)));
        } else {
            EXPECT_EQ(ReadBytes(cache), c.Left);
        }
        if (!c.Linked.empty()) {
            EXPECT_EQ(ReadBytes(link), c.Linked) << "the second name keeps its bytes";
        }
        EXPECT_EQ(item.FAnimationFile != nullptr, c.Recorded);
        if (c.Recorded) {
            std::string played(c.Left.size(), '\0');
            item.FAnimationFile->ReadAt(0, played.data(), played.size());
            EXPECT_EQ(played, c.Left) << "the item plays the cache at the name";
        }
        EXPECT_EQ(FPort.FBusyDepth, 0);
        EXPECT_TRUE(FTimelineEnabled);
    }
    FPort.FOnPump = nullptr;
}

/// A cloth actor of the quad in the world, its animation file as an import and a run left it.
simulation::TDynamicActor& AddCloth(TAnimationBed& bed, std::int32_t timelineMax)
{
    const fs::path obj = WriteBytes(bed.FDir.Path() / "cape.obj", cQuadObj);
    auto made = std::make_unique<simulation::TDynamicActor>();
    simulation::TDynamicActor& actor = *made;
    actor.SetHost(bed.FWorld.Host());
    actor.FNodeName = "Cape";
    actor.FExchangeName = "Cape_JYX";
    actor.LoadObj(obj);
    actor.FStretchSlack = actor.FSoftnessSlack = 0.01f;
    actor.FAnimationFileName = bed.FFolders.FSceneFolder / ActorAnimationFileName("Cape_JYX");
    bed.FWorld.StageClothActor(std::move(made));
    EXPECT_TRUE(actor.CreateParticlesAndSprings(bed.FWorld));
    actor.BuildGrid();
    actor.ComputeNormals();
    bed.FWorld.CommitStagedActor();
    bed.FWorld.AcceptSprings();
    actor.FAnimationFile = std::make_unique<simulation::TUntypedFile>(actor.FAnimationFileName,
                                                                      simulation::TUntypedFile::TOpenMode::omCreate);
    const TActorAnimationHeader header = TActorAnimationHeader::ForTimeline(timelineMax);
    actor.FAnimationFile->Write(&header, sizeof header);
    actor.AppendAnimationFrame();
    actor.AppendAnimationFrame(); // the import's frame and a frame of an earlier run
    return actor;
}

// The correction writes corrected host frame f as frame f of the actor's file, as the run control
// reads it back and the host's callback plays it; a cache of another vertex count is refused before
// anything is written.
TEST_F(THostAnimationTest, CorrectionFramesAlignWithTheRunControl)
{
    constexpr std::int32_t cMax = 3;
    simulation::TDynamicActor& actor = AddCloth(*this, cMax);
    simulation::TCollisionItem& garment = AddItem("Cape", 4);
    FPort.FMessages.clear();

    // Another vertex count: refused, the actor's file as it was.
    std::string cache;
    for (std::int32_t f = 0; f <= cMax + 1; ++f)
        cache += VertexBytes(Frame(f, 3));
    WriteBytes(garment.FAnimationFileName, cache);
    const std::string before = ReadBytes(actor.FAnimationFileName);
    EXPECT_FALSE(FAnimation.ApplyAnimationCorrection(&garment, 16, cMax));
    ASSERT_EQ(FPort.FMessages.size(), 2u);
    EXPECT_EQ(FPort.FMessages[0], cSelfCollisionAdvice);
    EXPECT_NE(FPort.FMessages[1].find("Cape.jyx holds 180 bytes"), std::string::npos) << FPort.FMessages[1];
    EXPECT_EQ(ReadBytes(actor.FAnimationFileName), before);

    cache.clear();
    for (std::int32_t f = 0; f <= cMax + 1; ++f)
        cache += VertexBytes(Frame(f, 4));
    WriteBytes(garment.FAnimationFileName, cache);
    ASSERT_TRUE(FAnimation.ApplyAnimationCorrection(&garment, 16, cMax));
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EXPECT_EQ(fs::file_size(actor.FAnimationFileName), std::uintmax_t(ActorAnimationFrameOffset(cMax + 2, 4)));
    EXPECT_EQ(ReadActorAnimationHeader(actor.FAnimationFileName), TActorAnimationHeader::ForTimeline(cMax));

    // The run control shows frame f of the file at timeline position f.
    app::TRunPanelValues panel;
    app::TRunControl run(FWorld, panel);
    run.SetTimelineMax(cMax);
    run.SetTimelineEnabled(true);
    for (std::int32_t f = cMax; f >= 0; --f) {
        run.SetTimelinePosition(f);
        const std::vector<TVector3f> expected = Frame(f, 4);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(actor.FVertexPositions[i].X, expected[i].X, 1e-3f) << "frame " << f;
            EXPECT_NEAR(actor.FVertexPositions[i].Y, expected[i].Y, 1e-3f) << "frame " << f;
        }
    }

    // A copy's recording of the right size under a damaged header: read by the one rule of every
    // reader, none of its frames is used, and the actor's file stays as it was.
    simulation::TCollisionItem& copy = AddItem("Hat_JYX", 4);
    TActorAnimationHeader damaged = TActorAnimationHeader::ForTimeline(cMax);
    damaged.One = 7;
    WriteBytes(copy.FAnimationFileName, std::string(reinterpret_cast<const char*>(&damaged), sizeof damaged) +
                                            cache.substr(0, std::size_t(4 * 12 * (cMax + 1))));
    FPort.FMessages.clear();
    const std::string corrected = ReadBytes(actor.FAnimationFileName);
    EXPECT_FALSE(FAnimation.ApplyAnimationCorrection(&copy, 16, cMax));
    EXPECT_EQ(FPort.FMessages.back(),
              "The animation cache " + ShownFileName(copy.FAnimationFileName.filename().string()) +
                  " has a damaged header: it is not a recording's, so none of its frames can be trusted.");
    EXPECT_EQ(ReadBytes(actor.FAnimationFileName), corrected);

    // No cache at all.
    FPort.FMessages.clear();
    fs::remove(garment.FAnimationFileName);
    EXPECT_FALSE(FAnimation.ApplyAnimationCorrection(&garment, 16, cMax));
    EXPECT_EQ(FPort.FMessages.back(), cCacheNeeded);
}

/// What the user does while the correction's new recording is written and synced.
std::function<void(const fs::path&)> gWhileWritten;

void ActWhileWritten(const fs::path& path)
{
    gWhileWritten(path);
}

// "Apply the correction" replaces the actor's recording by the rule of every file the program
// writes: never one made read-only or another file put at its name (before the frames, while they
// are computed, between the pumps, or while the new file is written), with the world put back; a second name keeps the old bytes; and
// nothing beside the recording (a file of the user's named like a temporary) is emptied or removed.
TEST_F(THostAnimationTest, CorrectionKeepsTheUsersFiles)
{
    constexpr std::int32_t cMax = 3;
    simulation::TDynamicActor& actor = AddCloth(*this, cMax);
    simulation::TCollisionItem& garment = AddCachedItem("Cape", cMax + 1);
    const fs::path target = actor.FAnimationFileName;
    actor.FAnimationFile.reset();
    const std::string recorded = ReadBytes(target);
    const fs::path link = FDir.Path() / "my link.dyn";
    const fs::path beside = target.string() + ".tmp";
    const std::string mine(55, 'u');
    using TAct = std::function<void()>;
    const TAct readOnly = [&] { fs::permissions(target, fs::perms::owner_read | fs::perms::group_read); };
    const TAct hardLink = [&] { fs::create_hard_link(target, link); };
    const TAct renamedOver = [&] { fs::rename(WriteBytes(FDir.Path() / "mine", mine), target); };
    const TAct unheld = [&] { actor.FAnimationFile.reset(); };
    bool besideMade = false;
    const TAct tmpBeside = [&] {
        WriteBytes(beside, mine);
        besideMade = true;
    };
    struct TCase
    {
        const char* Name;
        TAct Before; ///< null: nothing
        TAct During; ///< at the second pump; null: nothing
        TAct Written; ///< while the new recording is written and synced; null: nothing
        bool Corrected;
        const char* Said; ///< part of the message; "": none
        std::string Left; ///< the recording's name at the end; "": the corrected file
        bool Computed;    ///< false: refused before the first frame, the world never touched
    };
    const TCase cases[] = {
        {"read-only recording", readOnly, nullptr, nullptr, false, "is read-only", recorded, false},
        {"renamed over before", renamedOver, nullptr, nullptr, false, "is no longer the cloth-actor's recording",
         mine, false},
        {"made read-only during", nullptr, readOnly, nullptr, false, "is read-only", recorded, true},
        {"renamed over during", nullptr, renamedOver, nullptr, false,
         "is no longer the cloth-actor's recording", mine, true},
        {"renamed over during, the recording not held", unheld, renamedOver, nullptr, false,
         "is no longer the cloth-actor's recording", mine, true},
        {"made read-only while written", nullptr, nullptr, readOnly, false,
         "was made read-only while it was written", recorded, true},
        {"renamed over while written", nullptr, nullptr, renamedOver, false, "was replaced while it was written",
         mine, true},
        {"hard link before", hardLink, nullptr, nullptr, true, "", "", true},
        {"hard link made during", nullptr, hardLink, nullptr, true, "", "", true},
        {"a file of the user's named like a temporary", tmpBeside, nullptr, nullptr, true, "", "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        actor.FAnimationFile.reset();
        fs::remove(target);
        fs::remove(link);
        fs::remove(beside);
        WriteBytes(target, recorded);
        actor.FAnimationFile =
            std::make_unique<simulation::TUntypedFile>(target, simulation::TUntypedFile::TOpenMode::omRead);
        const std::string vertices = VertexBytes(actor.FVertexPositions);
        const std::string particles = VertexBytes(FWorld.FParticles.FPos);
        const std::vector<float> restLengths = FWorld.FSprings.FRestLength;
        besideMade = false;
        if (c.Before)
            c.Before();
        FEngineHost.FPumps = 0;
        FEngineHost.FOnPump = [&](std::int32_t pump) {
            if (pump == 2 && c.During)
                c.During();
        };
        FPort.FMessages.clear();
        gWhileWritten = [&](const fs::path& at) {
            if (c.Written && at == target)
                c.Written();
        };
        foundation::SetBeforeRenameHookForTests(&ActWhileWritten);
        EXPECT_EQ(FAnimation.ApplyAnimationCorrection(&garment, 16, cMax), c.Corrected);
        foundation::SetBeforeRenameHookForTests(nullptr);
        gWhileWritten = nullptr;
        FEngineHost.FOnPump = nullptr;
        // A recording that cannot be replaced is refused before the frames are computed, not after.
        EXPECT_EQ(FEngineHost.FPumps > 0, c.Computed) << FEngineHost.FPumps << " frames computed";
        std::vector<std::string> messages;
        for (const std::string& m : FPort.FMessages)
            if (m != cSelfCollisionAdvice)
                messages.push_back(m);
        if (std::string(c.Said).empty()) {
            EXPECT_TRUE(messages.empty()) << messages.front();
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.Said), std::string::npos) << messages[0];
        }
        if (c.Corrected) {
            EXPECT_EQ(fs::file_size(target), std::uintmax_t(ActorAnimationFrameOffset(cMax + 2, 4)));
            EXPECT_EQ(fs::hard_link_count(target), 1u);
            ASSERT_NE(actor.FAnimationFile, nullptr);
            EXPECT_EQ(actor.FAnimationFile->Size(), std::int64_t(fs::file_size(target)));
        } else {
            EXPECT_EQ(ReadBytes(target), c.Left);
            EXPECT_EQ(VertexBytes(actor.FVertexPositions), vertices) << "the world as it was";
            EXPECT_EQ(VertexBytes(FWorld.FParticles.FPos), particles);
            EXPECT_EQ(FWorld.FSprings.FRestLength, restLengths);
        }
        if (fs::exists(link)) {
            EXPECT_EQ(ReadBytes(link), recorded) << "the second name keeps its bytes";
        }
        if (besideMade) {
            EXPECT_EQ(ReadBytes(beside), mine) << "a file of the user's";
        }
        EXPECT_EQ(FPort.FBusyDepth, 0);
        EXPECT_TRUE(FTimelineEnabled);
    }
}

// The correction pumps between its frames through the engine host's pump: a close brought there
// stops it with the world and the actor's recording as they were, and nothing is written.
TEST_F(THostAnimationTest, CorrectionStopsAtTheClose)
{
    constexpr std::int32_t cMax = 3;
    simulation::TDynamicActor& actor = AddCloth(*this, cMax);
    simulation::TCollisionItem& garment = AddCachedItem("Cape", cMax + 1);
    const std::string recorded = ReadBytes(actor.FAnimationFileName);
    const std::string vertices = VertexBytes(actor.FVertexPositions);
    const std::string particles = VertexBytes(FWorld.FParticles.FPos);
    const std::vector<float> restLengths = FWorld.FSprings.FRestLength;
    const auto names = [&] {
        std::vector<fs::path> all;
        for (const fs::directory_entry& entry : fs::directory_iterator(FFolders.FSceneFolder))
            all.push_back(entry.path());
        std::sort(all.begin(), all.end());
        return all;
    };
    const std::vector<fs::path> before = names();
    FEngineHost.FPumps = 0;
    FEngineHost.FCloseAtPump = 2;
    EXPECT_FALSE(FAnimation.ApplyAnimationCorrection(&garment, 16, cMax));
    EXPECT_EQ(FEngineHost.FPumps, 2) << "no frame after the close";
    EXPECT_EQ(ReadBytes(actor.FAnimationFileName), recorded);
    EXPECT_EQ(names(), before) << "no file left beside the recording";
    EXPECT_EQ(VertexBytes(actor.FVertexPositions), vertices);
    EXPECT_EQ(VertexBytes(FWorld.FParticles.FPos), particles);
    EXPECT_EQ(FWorld.FSprings.FRestLength, restLengths);
    ASSERT_NE(actor.FAnimationFile, nullptr);
    EXPECT_EQ(actor.FAnimationFile->Size(), std::int64_t(recorded.size()));
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EXPECT_TRUE(FTimelineEnabled);
}

// The morph keys of a wire on a flat item: up is +Y, right is +X from the seed; the tip's signed
// distances choose the controllers, a tip on the up plane keys "down" with 0.
TEST_F(THostAnimationTest, DynamicMorphKeys)
{
    FExchange.SetDazHost(true);
    TResultSender sender(FExchange, FPort, FWorld);
    EXPECT_EQ(sender.DynamicMorphLines(2, 160, nullptr),
              (TScriptLines{"curHelper = DzSceneHelper();", "curNode = Scene.getPrimarySelection();"}));

    auto item = std::make_unique<simulation::TCollisionItem>();
    item->SetHost(FWorld.Host());
    item->FNodeName = "Face";
    item->LoadObj(WriteBytes(FDir.Path() / "face.obj", cQuadObj));
    item->ComputeNormals();
    FWorld.AddCollisionItem(std::move(item));
    simulation::TMorphWireSettings settings = testing::FixedWireSettings(0, 3, 1, 2);
    settings.UpMorph = "Brow \"Up\"";
    settings.UpRange = 2.0f;
    settings.DownRange = 3.0f;
    settings.LeftRange = 4.0f;
    settings.RightRange = 5.0f;
    simulation::TMorphWire& wire = simulation::TMorphWire::Create(FWorld, settings, 0.05f);
    const std::size_t count = wire.FWireParticles.size();
    wire.FFramePositions.assign(2 * count, TVector3f{});
    wire.FFramePositions[count - 1] = {0.5f, 0.25f, 2.0f};
    wire.FFramePositions[2 * count - 1] = {-0.4f, 0.0f, 1.0f};
    std::vector<std::int32_t> replayed;
    const TScriptLines lines = sender.DynamicMorphLines(1, 160, [&](std::int32_t p) { replayed.push_back(p); });
    EXPECT_EQ(replayed, (std::vector<std::int32_t>{0, 1}));
    std::vector<std::string> keys;
    for (const std::string& line : lines)
        if (line.find(".setValue(") != std::string::npos && line.find(", 0);") == std::string::npos)
            keys.push_back(line);
    EXPECT_EQ(keys, (std::vector<std::string>{"  propTop.setValue(0, 0.25);", "  propLeft.setValue(0, 1);",
                                              "  propRight.setValue(160, 1);"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "propTop = curHelper.findControlProperty(\"Brow \\\"Up\\\"\", curNode, 1, 1);"),
              lines.end());
    // Frame 1: the tip lies on the up plane, the down controller is keyed with 0 after its reset.
    const auto frame1 = std::find(lines.begin(), lines.end(), "  propRight.setValue(160, 0);");
    ASSERT_NE(frame1, lines.end());
    EXPECT_NE(std::find(frame1, lines.end(), "  propBottom.setValue(160, 0);"), lines.end());
    EXPECT_EQ(lines.size(), 2u + 2u * (4u * 5u + 2u * 4u));
}

// The hand-over's callback asks for the frames up to the recording's last whole frame, whatever its
// header says (a run killed before its stop leaves a header that may say fewer); a recording with no
// whole frame is not handed over, and an actor without one gets no line.
TEST_F(THostAnimationTest, TheCallbackAsksOnlyForFramesTheRecordingHolds)
{
    FExchange.SetDazHost(true);
    simulation::TDynamicActor& actor = AddCloth(*this, 3); // a header of 4 frames over 2 of them
    const TResultSender sender(FExchange, FPort, FWorld);
    const auto affect = [&] {
        for (const std::string& line : sender.DazAnimationScript().Lines)
            if (line.find("affectVertices") != std::string::npos)
                return line;
        return std::string();
    };
    EXPECT_NE(affect().find(", Math.min(frame, 1), 20, 243.84);"), std::string::npos) << affect();
    actor.AppendAnimationFrame();
    actor.AppendAnimationFrame();
    actor.AppendAnimationFrame(); // 5 frames now, past the header's 4
    EXPECT_NE(affect().find(", Math.min(frame, 4), 20, 243.84);"), std::string::npos) << affect();
    actor.FAnimationFile.reset();
    fs::resize_file(actor.FAnimationFileName, 20 + 4 * 12 - 1);
    EXPECT_THROW((void)sender.DazAnimationScript(), EExchangeError);
    fs::remove(actor.FAnimationFileName);
    EXPECT_EQ(affect(), "") << "an actor with no recording plays nothing";
}

/// An animation file: a header announcing `announced` frames, then `bytes` bytes of frames.
std::string AnimationBytes(std::int32_t announced, std::size_t bytes)
{
    const TActorAnimationHeader header = TActorAnimationHeader::ForTimeline(announced - 1);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(bytes, '\0');
}

/// The same with a header that is no recording's (its constant 1 written over).
std::string DamagedAnimationBytes(std::int32_t announced, std::size_t bytes)
{
    std::string file = AnimationBytes(announced, bytes);
    file[4] = 7;
    return file;
}

// A simulated copy's callback line, in the restore (whether or not the session knows the copy's
// mesh) and in the hand-over (a copy imported as a collision item), asks only for frames its file
// holds: a file whose frames cannot be told gets no line, and the restore and the hand-over say so.
TEST_F(THostAnimationTest, ACopysCallbackLineIsBoundedByItsFileOrLeftOut)
{
    FExchange.SetDazHost(true);
    constexpr std::size_t cFrame = 4 * 12; // four vertices
    struct TCase
    {
        const char* Name;
        std::string Bytes;
        std::int64_t KnownVertices; ///< what the session knows of the copy's mesh; 0 nothing
        const char* Restore;        ///< the restore's bound, "" no line
        const char* HandOver;       ///< the hand-over's bound, "" no line
        const char* Why = "";       ///< in the status of the restore and the saved scene that leave it out
    };
    const TCase cases[] = {
        {"a header saying its frames", AnimationBytes(3, 3 * cFrame), 0, "Math.min(frame, 2)", "Math.min(frame, 2)"},
        {"the same, the mesh known", AnimationBytes(3, 3 * cFrame), 4, "Math.min(frame, 2)", "Math.min(frame, 2)"},
        {"a header longer than the frames, the mesh known", AnimationBytes(5, 3 * cFrame), 4, "Math.min(frame, 2)",
         "Math.min(frame, 2)"},
        {"a header longer than the frames", AnimationBytes(5, 3 * cFrame), 0, "", "Math.min(frame, 2)"},
        {"a killed run's header saying one frame of three, the mesh known", AnimationBytes(1, 3 * cFrame), 4,
         "Math.min(frame, 2)", "Math.min(frame, 2)"},
        {"part of a frame only", AnimationBytes(1, cFrame - 5), 4, "", ""},
        {"the header only", AnimationBytes(1, 0), 0, "", ""},
        {"a damaged header", "frames 1", 0, "", ""},
        // A run killed between its first frame and that frame's header.
        {"a header of no frame over one whole frame", AnimationBytes(0, cFrame), 0, "", "Math.min(frame, 0)",
         "has a header that announces no frame, and without the mesh the 48 bytes after its header cannot be "
         "told to be a whole frame."},
        {"the same, the mesh known", AnimationBytes(0, cFrame), 4, "Math.min(frame, 0)",
         "Math.min(frame, 0)"},
        // A run killed during the write of the frame after its header's: without the mesh, frames of
        // three, four and five vertices all fit.
        {"part of a frame after the announced ones", AnimationBytes(1, cFrame + 13), 0, "",
         "Math.min(frame, 0)",
         "holds 61 bytes after its header, which are neither the 1 frame(s) it announces nor those and one "
         "more, all of one size: they may be those frames and part of the next, but without the mesh the "
         "size of a frame cannot be told."},
        {"the same, the mesh known", AnimationBytes(1, cFrame + 13), 4, "Math.min(frame, 0)",
         "Math.min(frame, 0)"},
        {"part of a frame that only one frame size fits", AnimationBytes(4, 4 * cFrame + 5), 0,
         "Math.min(frame, 3)", "Math.min(frame, 3)"},
        {"frames too few for the header at any size", AnimationBytes(4, 2 * cFrame + 5), 0, "", "",
         "does not match its header: the 101 bytes after its header are not the 4 frame(s) it announces "
         "(with at most one more, whole or in part) at any frame size."},
        {"a damaged header over whole frames", DamagedAnimationBytes(3, 3 * cFrame), 0, "", "",
         "has a damaged header: it is not a recording's, so none of its frames can be trusted."},
        {"the same, the mesh known", DamagedAnimationBytes(3, 3 * cFrame), 4, "", "",
         "has a damaged header: it is not a recording's, so none of its frames can be trusted."},
    };
    TSavedScene saved(FExchange, FPort);
    simulation::TCollisionItem& copy = AddItem("Dress_JYX", 4);
    TResultSender sender(FExchange, FPort, FWorld);
    const fs::path dyn = FFolders.FSceneFolder / ActorAnimationFileName("Dress_JYX");
    ASSERT_EQ(copy.FAnimationFileName, dyn);
    const auto played = [](const TScriptLines& lines) {
        for (const std::string& line : lines)
            if (line.find("affectVertices") != std::string::npos) {
                const std::size_t from = line.find("Math.min"), to = line.find(')', from);
                return from == std::string::npos ? std::string("unbounded") : line.substr(from, to + 1 - from);
            }
        return std::string();
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(dyn, c.Bytes);
        saved.FVertexCountOf = [&c](const std::string& name) { return name == "Dress_JYX" ? c.KnownVertices : 0; };
        FPort.FStatus.clear();
        fs::remove(Script());
        ASSERT_TRUE(saved.RestoreDazMaterialsAndAnimations({"Dress", "Dress_JYX"}));
        std::string restore = ReadBytes(E("Animation.dsa"));
        EXPECT_EQ(played({restore}), c.Restore) << restore;
        const bool told = std::ranges::any_of(FPort.FStatus, [&c](const std::string& status) {
            return status.starts_with("\"Dress_JYX\" plays nothing: The animation file ") &&
                   status.find(c.Why) != std::string::npos;
        });
        EXPECT_EQ(told, std::string(c.Restore).empty()) << ::testing::PrintToString(FPort.FStatus);
        FPort.FStatus.clear();
        fs::remove(Script());
        ASSERT_TRUE(sender.HandOver(false, true, 3, 160, nullptr));
        EXPECT_EQ(played({ReadBytes(E("Animation.dsa"))}), c.HandOver);
        EXPECT_EQ(std::ranges::any_of(FPort.FStatus,
                                      [](const std::string& status) {
                                          return status.starts_with("\"Dress_JYX\" plays nothing: ");
                                      }),
                  std::string(c.HandOver).empty())
            << "the hand-over says which copy it leaves out";
        // The saved scene's one closing status says it too.
        FPort.FStatus.clear();
        ASSERT_TRUE(saved.SaveFullDazScene(WriteBytes(FDir.Path() / "My Dress.duf", "scene").string(),
                                           {"Dress", "Dress_JYX"}));
        ASSERT_FALSE(FPort.FStatus.empty());
        EXPECT_TRUE(FPort.FStatus.back().starts_with(cSceneSaved)) << FPort.FStatus.back();
        EXPECT_EQ(FPort.FStatus.back().find("\"Dress_JYX\" plays nothing: ") != std::string::npos &&
                      FPort.FStatus.back().find(c.Why) != std::string::npos,
                  std::string(c.Restore).empty())
            << FPort.FStatus.back();
    }
}

// A send while the host has not taken the previous script waits, then tells the user: the pending
// script and the files it may read stay as they are.
TEST_F(THostAnimationTest, SendWhileAScriptIsPendingTellsTheUser)
{
    FExchange.SetDazHost(true);
    simulation::TDynamicActor& actor = AddCloth(*this, 3);
    FPort.FMessages.clear();
    WriteBytes(Script(), "earlier request\n");
    TResultSender sender(FExchange, FPort, FWorld);
    bool handedOver = false;
    sender.FOnHandedOver = [&] { handedOver = true; };
    EXPECT_FALSE(sender.SendPoseToHost(&actor));
    EXPECT_FALSE(sender.HandOver(false, true, 3, 160, nullptr));
    EXPECT_EQ(FPort.FMessages, std::vector<std::string>(2, "The host has not run the previous request."));
    EXPECT_EQ(ReadBytes(Script()), "earlier request\n");
    EXPECT_FALSE(fs::exists(E("send_verts.pts")));
    EXPECT_FALSE(handedOver);
    EXPECT_GE(FPort.FClockMs, 2 * cShortReplyTries * FExchange.PollInterval()) << "each waited";
}

// A scene that cannot be saved leaves no folder, whole or half, and says why.
TEST_F(THostAnimationTest, SavedSceneRefusals)
{
    const fs::path scene = WriteBytes(FDir.Path() / "Dress.duf", "scene");
    TExchangeFolders blocked = FFolders;
    blocked.FSceneFolder = WriteBytes(FDir.Path() / "not a folder", "");
    THostExchange exchange(FPort, blocked);
    TSavedScene saved(exchange, FPort);
    const std::vector<std::pair<std::string, std::string>> table = {
        {(FDir.Path() / "Missing.duf").string(), "does not exist"},
        {(FDir.Path() / "..duf").string(), "cannot be used"},
        {scene.string(), "cannot be made"},
    };
    for (const auto& [path, message] : table) {
        FPort.FMessages.clear();
        EXPECT_FALSE(saved.SaveFullDazScene(path, {"Dress", "Dress_JYX"})) << path;
        ASSERT_EQ(FPort.FMessages.size(), 2u) << path; // the question, then the reason
        EXPECT_NE(FPort.FMessages[1].find(message), std::string::npos) << FPort.FMessages[1];
    }
    EXPECT_EQ(ReadBytes(blocked.FSceneFolder), "");
    EXPECT_TRUE(fs::is_empty(FFolders.FSceneFolder));
}

// Saving again into a scene's folder replaces only the program's files there: what the user keeps
// beside them stays. A save that cannot put every file in place puts none, and says so.
TEST_F(THostAnimationTest, SavedSceneKeepsTheUsersFilesAndReplacesAllOrNone)
{
    const fs::path scene = WriteBytes(FDir.Path() / "My Dress.duf", "scene 2");
    TSavedScene saved(FExchange, FPort);
    const fs::path folder = FFolders.FSceneFolder / "My Dress";
    fs::create_directories(folder);
    WriteBytes(folder / "notes.txt", "mine");
    WriteBytes(folder / "My Dress.duf", "scene 1");
    ASSERT_TRUE(saved.SaveFullDazScene(scene.string(), {"Dress", "Dress_JYX"})) << FPort.FMessages.back();
    EXPECT_EQ(ReadBytes(folder / "notes.txt"), "mine");
    EXPECT_EQ(ReadBytes(folder / "My Dress.duf"), "scene 2");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Animation.dsa", "My Dress.dsa", "My Dress.duf", "notes.txt"}));

    // A folder of the user's under the name of the callback script: refused, and the scene file
    // saved before stays as it was.
    const std::string script = ReadBytes(folder / "My Dress.dsa");
    fs::remove(folder / "Animation.dsa");
    fs::create_directory(folder / "Animation.dsa");
    WriteBytes(scene, "scene 3");
    FPort.FMessages.clear();
    EXPECT_FALSE(saved.SaveFullDazScene(scene.string(), {"Dress", "Dress_JYX"}));
    ASSERT_EQ(FPort.FMessages.size(), 2u);
    EXPECT_NE(FPort.FMessages[1].find("Animation.dsa"), std::string::npos) << FPort.FMessages[1];
    EXPECT_EQ(ReadBytes(folder / "My Dress.duf"), "scene 2");
    EXPECT_EQ(ReadBytes(folder / "My Dress.dsa"), script);
    EXPECT_EQ(ReadBytes(folder / "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_directory(folder / "Animation.dsa"));
}

// Scene paths: the folder and script are named after the file less its last extension; only
// untagged entries whose copy is listed are sources with a copy.
TEST(TSavedSceneNamesTest, PathsAndSources)
{
    const std::vector<std::array<std::string, 3>> paths = {
        {"C:/Users/me/Scenes/My Dress.duf", "My Dress.duf", "My Dress"},
        {"/a/b.c/Scenes/My.Dress.duf", "My.Dress.duf", "My.Dress"},
        {"/x.y/Scenes/Dress", "Dress", "Dress"},
        {"Dress.duf", "Dress.duf", "Dress"},
        {"/scenes//end.duf/", "end.duf", "end"},
    };
    for (const auto& [path, file, base] : paths) {
        EXPECT_EQ(ScenePathFileName(path), file) << path;
        EXPECT_EQ(ScenePathBaseName(path), base) << path;
    }
    const std::vector<TSourceWithCopy> sources =
        SourcesWithCopy({"Dress", "Body[Collision]", "Dress_JYX", "Hat[Cloth]", "Hat_JYX", "Coat", "Shirt 2",
                         "Shirt_2_JYX"});
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].Entry, "Dress");
    EXPECT_EQ(sources[0].AnimationFile, "NewScene_SimDress_JYX_Dress_JYX.dyn");
    EXPECT_EQ(sources[1].Entry, "Shirt 2");
    EXPECT_EQ(sources[1].Copy, "Shirt_2_JYX");
}

} // namespace
} // namespace tl::exchange
