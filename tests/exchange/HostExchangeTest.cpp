#include <gtest/gtest.h>

#include <array>

#include "exchange/HostExchange.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/support/CaseNames.h"

namespace tl::exchange {
namespace {

using testing::TRecordingPort;
using testing::TTempFolder;
using testing::WriteBytes;
using testsupport::PrintTo;
namespace fs = std::filesystem;

struct TWaitCase
{
    const char* Name;
    std::int32_t Tries;
    std::int32_t CreatedAtTry; ///< 0: never
    bool Found;
    std::int32_t Pumps;
    std::int64_t ClockMs;
};

class TWaitForFileTest : public ::testing::TestWithParam<TWaitCase>
{
};

TEST_P(TWaitForFileTest, PollsOnTheInjectedClock)
{
    const TWaitCase& c = GetParam();
    TTempFolder dir;
    const fs::path reply = dir.Path() / "nom_objects.txt";
    TRecordingPort port;
    port.FOnPump = [&](std::int32_t pump) {
        if (pump == c.CreatedAtTry)
            WriteBytes(reply, "x");
    };
    EXPECT_EQ(WaitForFile(port, reply, c.Tries), c.Found);
    EXPECT_EQ(port.FPumps, c.Pumps);
    EXPECT_EQ(port.FClockMs, c.ClockMs);
}

INSTANTIATE_TEST_SUITE_P(Waits, TWaitForFileTest,
                         ::testing::Values(TWaitCase{"FoundAtOnce", 100, 1, true, 1, 200},
                                           TWaitCase{"CreatedDuringTheLastTry", 100, 100, true, 100, 10'100},
                                           TWaitCase{"NeverComes", 100, 0, false, 100, 10'100},
                                           TWaitCase{"RetriedUntilItComes", 600, 37, true, 37, 3'800},
                                           TWaitCase{"ZeroTriesStillTestsOnce", 0, 0, false, 1, 200}),
                         [](const auto& info) { return std::string(info.param.Name); });

class THostExchangeTest : public ::testing::Test
{
protected:
    THostExchangeTest() : FExchange(FPort, TExchangeFolders::Under(FDir.Path())) { FExchange.Start(); }
    fs::path Exchange(const char* name) const { return FDir.Path() / "Exchange" / name; }

    TTempFolder FDir;
    TRecordingPort FPort;
    THostExchange FExchange;
};

TEST_F(THostExchangeTest, BusyPhaseEndsOnEveryPath)
{
    FPort.FOnPump = [&](std::int32_t) { throw std::runtime_error("viewer failed"); };
    EXPECT_THROW((void)FExchange.Request({"ecrit_objects()"}, "nom_objects.txt", 5), std::runtime_error);
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EXPECT_FALSE(FExchange.Waiting());
    FPort.FOnPump = nullptr;
    EXPECT_EQ(FExchange.Request({"ecrit_objects()"}, "nom_objects.txt", 5), TRequestStatus::rsNoReply);
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EXPECT_EQ(FPort.FMessages.back(),
              "The host did not answer within 0.5 s: the file nom_objects.txt does not exist.");
}

// The wait pumps messages, so a timer or a click can start a second request inside the first: it
// must answer as a busy host and leave the first request's script alone.
TEST_F(THostExchangeTest, RequestDuringAWaitAnswersAsABusyHost)
{
    TRequestStatus nested = TRequestStatus::rsReplied;
    FPort.FOnPump = [&](std::int32_t pump) {
        if (pump == 1)
            nested = FExchange.Request({"modif_verts()"}, "Chair.pts", 100);
        if (pump == 2)
            WriteBytes(Exchange("Chair.obj"), "v 0 0 0\n");
    };
    EXPECT_EQ(FExchange.Request({"creer_obj()"}, "Chair.obj", 100), TRequestStatus::rsReplied);
    EXPECT_EQ(nested, TRequestStatus::rsHostBusy);
    EXPECT_EQ(testing::ReadBytes(Exchange("jyx.py")), "creer_obj()\n");
    EXPECT_EQ(FPort.FBusyPhases, 1);
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

// Once a close is asked, no request goes to the host, whichever way it would go out: the host may be
// running the one before, and a script written now would replace it or keep the host busy after the
// close. Nothing is written, nobody is told, and a reply already there stays unread.
TEST_F(THostExchangeTest, NoRequestGoesOutOnceTheProgramCloses)
{
    FPort.FClosing = true;
    WriteBytes(Exchange("nom_objects.txt"), "NumFrames : 3\n");
    THostObjectList list;
    std::array<TVector3f, 1> vertices{};
    bool read = false;
    EXPECT_EQ(FExchange.Request({"creer_obj()"}, "Chair.obj", 3), TRequestStatus::rsNoReply);
    EXPECT_EQ(FExchange.RequestHostList(list), TRequestStatus::rsNoReply);
    EXPECT_TRUE(list.Entries.empty());
    EXPECT_EQ(FExchange.RequestVertices({"modif_verts()"}, "Chair.pts", 3, 1.0f, vertices),
              TRequestStatus::rsNoReply);
    EXPECT_EQ(FExchange.RequestRepeated({"creer_obj()"}, "nom_objects.txt", 3, 5, {},
                                        [&](const fs::path&) { read = true; }),
              TRequestStatus::rsNoReply);
    EXPECT_FALSE(read);
    EXPECT_FALSE(FExchange.SendScript({"JYX_CallBack.setConnection()"}));
    EXPECT_FALSE(fs::exists(Exchange("jyx.py")));
    EXPECT_TRUE(FPort.FMessages.empty()) << FPort.FMessages.front();
    EXPECT_EQ(FPort.FBusyDepth, 0);
}

TEST_F(THostExchangeTest, OldReplyIsDeletedBeforeTheRequest)
{
    WriteBytes(Exchange("Chair.obj"), "an old reply");
    EXPECT_EQ(FExchange.Request({"creer_obj()"}, "Chair.obj", 3), TRequestStatus::rsNoReply);
    EXPECT_FALSE(fs::exists(Exchange("Chair.obj")));
}

// The old reply goes by the one rule of every clean-up: one the user made read-only, or a folder at
// its name, stays, and the request is refused with why (it would be read as the new reply); no script
// goes to the host.
TEST_F(THostExchangeTest, AnOldReplyTheUserProtectedIsKeptAndTheRequestRefused)
{
    WriteBytes(Exchange("Chair.obj"), "an old reply");
    fs::permissions(Exchange("Chair.obj"), fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(Exchange("Hat.obj"));
    const struct
    {
        const char* Reply;
        const char* Said;
    } cases[] = {{"Chair.obj", "is read-only"}, {"Hat.obj", "is a folder, not a regular file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        FPort.FMessages.clear();
        EXPECT_EQ(FExchange.Request({"creer_obj()"}, c.Reply, 3), TRequestStatus::rsRefused);
        ASSERT_EQ(FPort.FMessages.size(), 1u);
        EXPECT_NE(FPort.FMessages[0].find(c.Said), std::string::npos) << FPort.FMessages[0];
        EXPECT_FALSE(FExchange.HostScriptPending());
    }
    EXPECT_EQ(testing::ReadBytes(Exchange("Chair.obj")), "an old reply");
    EXPECT_TRUE(fs::is_directory(Exchange("Hat.obj")));
}

// Every reply is outside input. Each damaged one is refused with a message naming the file; the
// destination keeps its old contents and the busy phase ends.
struct TDamagedReplyCase
{
    const char* Name;
    const char* ReplyFile;
    std::string
        Bytes; ///< written by the "host" on the first pump; "<none>": nothing comes; "<folder>": a folder
    bool VertexReply; ///< a 4-vertex ".pts" reply; otherwise a host object list
    const char* MessagePart;
};

class TDamagedReplyTest : public THostExchangeTest, public ::testing::WithParamInterface<TDamagedReplyCase>
{
};

TEST_P(TDamagedReplyTest, RefusedWithAMessageAndNothingApplied)
{
    const TDamagedReplyCase& c = GetParam();
    FPort.FOnPump = [&](std::int32_t pump) {
        if (pump == 1 && c.Bytes == "<folder>")
            fs::create_directory(Exchange(c.ReplyFile));
        else if (pump == 1 && c.Bytes != "<none>")
            WriteBytes(Exchange(c.ReplyFile), c.Bytes);
    };
    TRequestStatus status;
    if (c.VertexReply) {
        std::vector<TVector3f> vertices(4, TVector3f{1, 2, 3});
        status =
            FExchange.RequestVertices({"modif_verts()"}, c.ReplyFile, cShortReplyTries, 100.0f, vertices);
        for (const TVector3f& v : vertices)
            EXPECT_EQ(v.X, 1.0f) << "nothing half-applied";
    } else {
        THostObjectList list;
        list.Entries = {"Before"};
        status = FExchange.RequestHostList(list);
        EXPECT_EQ(list.Entries, std::vector<std::string>{"Before"});
    }
    EXPECT_NE(status, TRequestStatus::rsReplied);
    ASSERT_FALSE(FPort.FMessages.empty());
    EXPECT_NE(FPort.FMessages.back().find(c.MessagePart), std::string::npos) << FPort.FMessages.back();
    EXPECT_EQ(FPort.FBusyDepth, 0);
    EXPECT_FALSE(FExchange.Waiting());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TDamagedReplyTest,
    ::testing::Values(
        TDamagedReplyCase{"EmptyVertexFile", "Chair.pts", "", true, "empty"},
        TDamagedReplyCase{"ShortVertexFile", "Chair.pts", std::string(36, '\0'), true, "holds 36 bytes"},
        TDamagedReplyCase{"LongVertexFile", "Chair.pts", std::string(60, '\0'), true, "48"},
        TDamagedReplyCase{"NotANumberInVertexFile", "Chair.pts",
                          std::string(44, '\0') + std::string("\x00\x00\xc0\x7f", 4), true, "not numbers"},
        TDamagedReplyCase{"NoVertexReply", "Chair.pts", "<none>", true,
                          "The host did not answer within 10 s: the file Chair.pts does not exist."},
        TDamagedReplyCase{"NoHostList", "nom_objects.txt", "<none>", false,
                          "The host did not answer within 10 s: the file nom_objects.txt does not exist."},
        TDamagedReplyCase{"BinaryGarbageList", "nom_objects.txt",
                          std::string("NumFrames : 3\n\x01\x02\0x\n", 19), false, "damaged"},
        TDamagedReplyCase{"HostListIsAFolder", "nom_objects.txt", "<folder>", false, "not a regular file"},
        TDamagedReplyCase{"FramesNotANumber", "nom_objects.txt", "NumFrames : many\nShirt\n", false,
                          "frame value"},
        TDamagedReplyCase{"PathInReplyName", "../outside.pts", "x", true, "outside the exchange folder"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(THostExchangeTest, BadItemNameWritesAndDeletesNothing)
{
    const fs::path outside = FDir.Path() / "victim.obj";
    WriteBytes(outside, "keep");
    EXPECT_EQ(FExchange.Request({"creer_obj()"}, "../victim.obj", 3), TRequestStatus::rsRefused);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(Exchange("jyx.py")));
    EXPECT_EQ(FPort.FBusyPhases, 0);
}

TEST_F(THostExchangeTest, StaleScriptOfAnEarlierRunIsGoneAtStart)
{
    WriteBytes(Exchange("jyx.py"), "creer_obj()\n");
    EXPECT_TRUE(FExchange.HostScriptPending());
    FExchange.Start();
    EXPECT_FALSE(FExchange.HostScriptPending());
    FExchange.SendCloseScript(true);
    EXPECT_EQ(testing::ReadBytes(Exchange("jyx.py")), "MontreTousGenesis()\nJYX = 0\n");
}

// The close's script left to no one would be run by the next host loop as it starts: the host has
// its polls to take it (when it answered in this session at all), then it is removed. Only that very
// script goes: a request a newer session wrote under the same name, before or during the polls, or
// after the host took this one, stays for the host.
TEST_F(THostExchangeTest, TheCloseLeavesNoScriptTheHostDidNotTake)
{
    constexpr const char* cNewer = "creer_obj()\n";
    struct
    {
        const char* Name;
        bool Answered;      ///< the host answered a request earlier in the session
        std::int32_t Takes; ///< the poll at which the host takes the script; 0: never
        std::int32_t Newer; ///< the poll at which a newer session writes its request (after a take
                            ///< in the same poll); 0: before the withdrawal; -1: never
        bool Taken;         ///< the name no longer held this session's script
        std::int32_t Polls;
        const char* Left; ///< the script under the name at the end; null: none
    } cases[] = {{"NoHostInTheSession", false, 1, -1, false, 0, nullptr},
                 {"HostTakesIt", true, 3, -1, true, 3, nullptr},
                 {"HostDied", true, 0, -1, false, cCloseTakeTries, nullptr},
                 {"NewerRequestBeforeTheWithdrawal", false, 0, 0, true, 0, cNewer},
                 {"NewerRequestDuringThePolls", true, 0, 2, true, 2, cNewer},
                 {"NewerRequestOnceTheHostTookIt", true, 1, 1, true, 1, cNewer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THostExchange exchange(FPort, TExchangeFolders::Under(FDir.Path()));
        FPort.FOnPump = [&](std::int32_t) { WriteBytes(Exchange("nom_objects.txt"), "NumFrames : 3\n"); };
        THostObjectList list;
        if (c.Answered) {
            ASSERT_EQ(exchange.RequestHostList(list), TRequestStatus::rsReplied);
        }
        FPort.FOnPump = nullptr;
        exchange.SendCloseScript(false);
        // The newer session writes as every session does: a whole script renamed over the name.
        const auto newer = [&] { SaveCommandScript({"creer_obj()"}, Exchange("jyx.py")); };
        if (c.Newer == 0)
            newer();
        std::int32_t polls = 0;
        EXPECT_EQ(exchange.WithdrawUntakenScript(cCloseTakeTries,
                                                 [&] {
                                                     if (++polls == c.Takes)
                                                         fs::remove(Exchange("jyx.py"));
                                                     if (polls == c.Newer)
                                                         newer();
                                                     return true;
                                                 }),
                  c.Taken);
        EXPECT_EQ(polls, c.Polls);
        if (c.Left) {
            EXPECT_EQ(testing::ReadBytes(Exchange("jyx.py")), c.Left);
        } else {
            EXPECT_FALSE(fs::exists(Exchange("jyx.py")));
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(FDir.Path() / "Exchange"))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".jyx.py")) << entry.path();
        fs::remove(Exchange("jyx.py"));
    }
}

} // namespace
} // namespace tl::exchange
