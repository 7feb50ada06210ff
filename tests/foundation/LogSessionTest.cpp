#include "foundation/GLUtils.h"
#include "foundation/LogSession.h"
#include "foundation/ProcessRunner.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/EventWait.h"
#include "tests/support/UsersFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tl::foundation;

namespace {

std::vector<std::string> ReadLines(const std::filesystem::path& file)
{
    TMemoryStream stream(LoadByteStringFromFile(file));
    std::vector<std::string> lines;
    while (stream.Remaining() > 0)
        lines.push_back(ReadCRLFLine(stream));
    return lines;
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Text shaped like the pattern, where '9' stands for any digit and every other character for itself.
bool LooksLike(std::string_view text, std::string_view pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i])
            return false;
    return true;
}

// A line with thread id and stamp: "\tThread ID <id>\t<stamp>\t<rest>".
struct TStampedLine
{
    bool Ok = false;
    std::string ThreadId, Stamp, Rest;
};

TStampedLine SplitStamped(const std::string& line)
{
    TStampedLine parsed;
    const std::string prefix = "\tThread ID ";
    if (line.rfind(prefix, 0) != 0)
        return parsed;
    const std::size_t idEnd = line.find('\t', prefix.size());
    if (idEnd == std::string::npos)
        return parsed;
    const std::size_t stampEnd = line.find('\t', idEnd + 1);
    if (stampEnd == std::string::npos)
        return parsed;
    parsed.ThreadId = line.substr(prefix.size(), idEnd - prefix.size());
    parsed.Stamp = line.substr(idEnd + 1, stampEnd - idEnd - 1);
    parsed.Rest = line.substr(stampEnd + 1);
    parsed.Ok = AllDigits(parsed.ThreadId) && AllDigits(parsed.Stamp);
    return parsed;
}

// Lines after the thread id and the elapsed stamp.
std::string Body(const std::string& line)
{
    const TStampedLine parsed = SplitStamped(line);
    return parsed.Ok ? parsed.Rest : "<" + line + ">";
}

const char* const cAllLevelsLine =
    " (i)  Logging [debug info (D), info (i), notices (M), warnings (W), errors (Er), fatal errors (!!)]";

/// Whatever fails, every helper run waiting for the release ends before the case is left.
struct TRelease
{
    const std::filesystem::path& Release;
    ~TRelease() { SaveByteStringToFile(Release, ""); }
};

/// The lines of the helper's log (tl_killed_run_helper log) and whose they are: each "process <pid>"
/// line's process, and how many there are.
struct THelpersLog
{
    std::vector<std::string> Lines;
    std::set<std::string> Processes;
    int Own = 0;
};

THelpersLog ReadHelpersLog(const std::filesystem::path& log)
{
    THelpersLog read{ReadLines(log), {}, 0};
    for (const std::string& line : read.Lines)
        if (const std::size_t at = line.find(" (i)  process "); at != std::string::npos) {
            read.Processes.insert(line.substr(at, line.find(' ', at + 14) - at));
            ++read.Own;
        }
    return read;
}

} // namespace

class TLogSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tl-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    // A session with the halt and display actions recorded instead of done.
    std::unique_ptr<TLogSession> Open(const char* name, TLogTimeFormat format = TLogTimeFormat::lfNone,
                                      bool threadId = false, bool internal = false, bool clear = true,
                                      bool buffered = false, std::int64_t maxSize = 0, bool backUp = false)
    {
        auto session = std::make_unique<TLogSession>(FDir / name, format, TLogLevels::All(), threadId, buffered,
                                                     maxSize, backUp, clear, internal);
        session->SetOnHalt([this](TLogSession&) { ++FHalts; });
        session->SetOnDisplayLog([this](const std::filesystem::path& file) { FDisplayed.push_back(file); });
        return session;
    }

    std::filesystem::path FDir;
    int FHalts = 0;
    std::vector<std::filesystem::path> FDisplayed;
};

TEST_F(TLogSessionTest, DefaultSessionStartsWithItsThreeLines)
{
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(FDir);
    // Concurrent first uses still make one session.
    std::vector<TLogSession*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[std::size_t(i)] = &DefaultLogSession(); });
    for (auto& t : threads)
        t.join();
    for (TLogSession* s : seen)
        EXPECT_EQ(s, seen[0]);
    TLogSession& session = DefaultLogSession();
    session.SetOnDisplayLog({});
    EXPECT_EQ(session.CurrentLogFileName(), FDir / "test_foundation.log");
    session.LogWarning("careful");
    FreeDefaultLogSession();
    std::filesystem::current_path(old);

    const std::vector<std::string> lines = ReadLines(FDir / "test_foundation.log");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Body(lines[0]), " (i)  Log subsystem started in elapsed time mode.");
    EXPECT_EQ(SplitStamped(lines[3]).ThreadId, std::to_string(gettid()));
    EXPECT_EQ(Body(lines[1]), cAllLevelsLine);
    EXPECT_EQ(Body(lines[2]), " (i)  Buffered mode: False");
    EXPECT_EQ(Body(lines[3]), " (W)  careful");
    EXPECT_EQ(Body(lines[4]),
              " (i)  Logged fatal_errors: 0, errors: 0, warnings: 1, notices: 0, info: 3, debug: 0");
    EXPECT_EQ(Body(lines[5]), " (i)  Log session shutdown");
}

TEST_F(TLogSessionTest, LineFormatsAndLevels)
{
    auto session = Open("plain.log");
    session->SetLogLevels({TLogLevel::lkInfo, TLogLevel::lkNotice, TLogLevel::lkError});
    session->LogDebug("hidden");
    session->LogWarning("hidden too");
    session->LogNoticeFmt("%d items of %s at %g (%5.2f%%)", 3, "cloth", 0.25, 99.5);
    session->LogEmtryLine();
    session->LogAdv({42, true, 'c', "two words", 1.5, nullptr}, TLogLevel::lkError);
    session->LogException(std::runtime_error("bad size"), "TLoader.Load", TLogLevel::lkError, {"a.obj", -1});
    session->LogInfoFmt("%d then %d", 1); // too few values: nothing is lost
    EXPECT_EQ(session->LogKindCount(TLogLevel::lkDebug), 0);
    EXPECT_EQ(session->LogKindCount(TLogLevel::lkWarning), 0);
    EXPECT_EQ(session->LogKindCount(TLogLevel::lkError), 2);
    session.reset();
    const std::vector<std::string> expected = {
        " (i)  Logging [info (i), notices (M), errors (Er)]",
        " (M)  3 items of cloth at 0.25 (99.50%)",
        "",
        " (Er)  (42; True; c; two words; 1.5; ^(NIL));",
        " (Er)  Exception in TLoader.Load: bad size",
        "Input parameters:",
        "(a.obj; -1);",
        " (i)  %d then %d (1);",
    };
    EXPECT_EQ(ReadLines(FDir / "plain.log"), expected);
    EXPECT_EQ(FDisplayed, std::vector<std::filesystem::path>{FDir / "plain.log"});
}

TEST_F(TLogSessionTest, TimeStampFormats)
{
    auto stampOf = [this](TLogTimeFormat format) {
        auto session = Open("stamps.log", format);
        session->LogInfo("x");
        session.reset();
        const auto lines = ReadLines(FDir / "stamps.log");
        EXPECT_EQ(lines.size(), 1u);
        const std::string line = lines.empty() ? "" : lines[0];
        const std::size_t tab = line.find('\t');
        EXPECT_EQ(line.substr(tab == std::string::npos ? 0 : tab + 1), " (i)  x");
        return tab == std::string::npos ? std::string("<none>") : line.substr(0, tab);
    };
    EXPECT_EQ(stampOf(TLogTimeFormat::lfNone), "<none>");
    EXPECT_TRUE(AllDigits(stampOf(TLogTimeFormat::lfElapsed)));
    const std::string exact = stampOf(TLogTimeFormat::lfTimeExact);
    EXPECT_TRUE(LooksLike(exact, "99:99:99 999 ms")) << exact;
    EXPECT_NE(stampOf(TLogTimeFormat::lfDateTime).find(' '), std::string::npos);
    EXPECT_FALSE(stampOf(TLogTimeFormat::lfDate).empty());
}

TEST_F(TLogSessionTest, The501stWarningRequestsTheHaltOnce)
{
    auto session = Open("limit.log");
    for (int i = 1; i <= 500; ++i)
        session->LogWarningFmt("w%d", i);
    EXPECT_EQ(FHalts, 0);
    session->LogWarning("w501");
    EXPECT_EQ(FHalts, 1);
    session->LogWarning("w502");
    EXPECT_EQ(FHalts, 1);
    EXPECT_EQ(session->LogKindCount(TLogLevel::lkWarning), 502);
    session.reset();
    const auto lines = ReadLines(FDir / "limit.log");
    ASSERT_EQ(lines.size(), 503u);
    EXPECT_EQ(lines[499], " (W)  w500");
    EXPECT_EQ(lines[500], " (W)  w501");
    EXPECT_EQ(lines[501], " (i)  Application halted due to reaching log message limit (warnings = 501)");
    EXPECT_EQ(lines[502], " (W)  w502");
}

TEST_F(TLogSessionTest, DefaultHaltOnlyRequestsTheProgramsShutDown)
{
    int requests = 0;
    SetShutdownRequestHandler([&requests] { ++requests; });
    {
        TLogSession session(FDir / "halt.log", TLogTimeFormat::lfNone, TLogLevels::All(), false, true, 0, false, true,
                            false);
        session.SetOnDisplayLog({});
        for (int i = 1; i <= 12; ++i)
            session.LogFatalError("f");
        EXPECT_EQ(requests, 1);
    }
    SetShutdownRequestHandler({});
    // Still running, and the buffered lines were all written out.
    const auto lines = ReadLines(FDir / "halt.log");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[11], " (i)  Application halted due to reaching log message limit (fatal errors = 11)");
}

TEST_F(TLogSessionTest, StopLoggingAtTheErrorLimit)
{
    auto session = Open("stop.log");
    session->FMessageLimitAction = TLogMessageLimitAction::mlaStopLogging;
    for (int i = 1; i <= 105; ++i)
        session->LogError("e");
    EXPECT_FALSE(session->Enabled());
    EXPECT_EQ(FHalts, 0);
    session.reset();
    const auto lines = ReadLines(FDir / "stop.log");
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[101], " (i)  Logging stopped due to reaching message limit (errors = 101)");
}

TEST_F(TLogSessionTest, ExistingLogIsKeptOrCleared)
{
    SaveByteStringToFile(FDir / "old.log", "earlier\r\n");
    Open("old.log", TLogTimeFormat::lfNone, false, false, false)->LogInfo("appended");
    EXPECT_EQ(ReadLines(FDir / "old.log"), (std::vector<std::string>{"earlier", " (i)  appended"}));
    Open("old.log", TLogTimeFormat::lfNone, false, false, true)->LogInfo("fresh");
    EXPECT_EQ(ReadLines(FDir / "old.log"), (std::vector<std::string>{" (i)  fresh"}));
}

// The log follows the rule of every file the program writes, whoever the process runs as: a second
// name (hard link) or a link at the log's name keeps its bytes, a log made read-only is neither
// emptied nor written, and a sibling log made read-only is not deleted with the others.
TEST_F(TLogSessionTest, TheLogKeepsTheUsersFiles)
{
    namespace fs = std::filesystem;
    const fs::path log = FDir / "run.log", mine = FDir / "mine.log";
    for (const bool clear : {true, false})
        for (const char* at : tl::testing::cUsersFileCases) {
            SCOPED_TRACE(std::string(at) + (clear ? ", cleared" : ", kept"));
            const bool readOnly = tl::testing::PlaceUsersFile(at, log, mine, "mine\r\n");
            Open("run.log", TLogTimeFormat::lfNone, false, false, clear)->LogInfo("new");
            EXPECT_EQ(LoadByteStringFromFile(readOnly ? log : mine), "mine\r\n") << "the user's bytes";
        }
    fs::remove(log);
    for (const char* name : {"run.log", "run_3.log", "run_4.log"})
        SaveByteStringToFile(FDir / name, name);
    fs::permissions(FDir / "run_3.log", fs::perms::owner_read | fs::perms::group_read);
    Open("run.log", TLogTimeFormat::lfNone, false, false, false, false, 1'000'000).reset();
    EXPECT_EQ(LoadByteStringFromFile(FDir / "run_3.log"), "run_3.log");
    EXPECT_FALSE(fs::exists(FDir / "run_4.log"));
}

// Every append follows the rule, not only the log's opening: a user's file put at the log's name
// while the program runs (a second name, a link, the log made read-only) keeps its bytes.
TEST_F(TLogSessionTest, EachAppendKeepsAUsersFilePutAtTheLogsName)
{
    namespace fs = std::filesystem;
    const fs::path log = FDir / "run.log", mine = FDir / "mine.log";
    for (const char* at : tl::testing::cUsersFileCases) {
        SCOPED_TRACE(at);
        std::error_code ignored;
        fs::remove(log, ignored); // the last case's read-only log
        const std::unique_ptr<TLogSession> session = Open("run.log");
        session->LogInfo("before");
        ASSERT_TRUE(session->Enabled());
        const bool readOnly = tl::testing::PlaceUsersFile(at, log, mine, "mine\r\n");
        session->LogInfo("after");
        EXPECT_EQ(LoadByteStringFromFile(readOnly ? log : mine), "mine\r\n") << "the user's bytes";
    }
}

TEST_F(TLogSessionTest, UnwritableLogLeavesTheSessionDisabled)
{
    SaveByteStringToFile(FDir / "blocker", "a file where a folder should be");
    auto session = Open("blocker/x.log");
    EXPECT_FALSE(session->Enabled());
    session->LogError("lost quietly");
    EXPECT_EQ(session->LogKindCount(TLogLevel::lkError), 0);
}

TEST_F(TLogSessionTest, LogIsShownAtExitOnlyAfterErrors)
{
    struct TCase
    {
        TLogLevel Level;
        bool Shown;
    };
    for (const TCase c : {TCase{TLogLevel::lkWarning, false}, TCase{TLogLevel::lkError, true},
                          TCase{TLogLevel::lkFatalError, true}}) {
        FDisplayed.clear();
        auto session = Open("show.log");
        session->Log("m", c.Level);
        session->Log("m", c.Level);
        session.reset();
        EXPECT_EQ(FDisplayed.size(), c.Shown ? 1u : 0u) << int(c.Level);
    }
}

TEST_F(TLogSessionTest, SizeLimitStartsNumberedFiles)
{
    SaveByteStringToFile(FDir / "run_1.log", "taken");
    auto session = Open("run.log");
    session->FWriteInternalMessages = true; // the rotation note is an internal message
    for (int i = 0; i < 20; ++i)
        session->LogInfo("0123456789"); // 18 bytes a line
    session->SetCheckFileSizePeriod(1'000'000);
    session->SetLogFileMaxSize(200);
    session->CheckLogFileSize(); // the size thread may have been first: the outcome is the same
    EXPECT_EQ(session->CurrentLogFileName(), FDir / "run_2.log");
    session->LogInfo("after");
    session.reset();
    const auto oldLines = ReadLines(FDir / "run.log");
    EXPECT_EQ(oldLines.back(), " (i)  Creating new log file \"" + (FDir / "run_2.log").string() +
                                   "\" because old one became too big (360 bytes)");
    EXPECT_EQ(ReadLines(FDir / "run_2.log").front(), " (i)  after");
    EXPECT_EQ(LoadByteStringFromFile(FDir / "run_1.log"), "taken");
}

TEST_F(TLogSessionTest, SizeLimitDeletesSiblingsAndBackupMovesOldLogs)
{
    for (const char* name : {"run.log", "run_3.log", "run-old.log", "other.log"})
        SaveByteStringToFile(FDir / name, name);
    Open("run.log", TLogTimeFormat::lfNone, false, false, false, false, 1'000'000).reset();
    EXPECT_TRUE(std::filesystem::exists(FDir / "run.log"));
    EXPECT_FALSE(std::filesystem::exists(FDir / "run_3.log"));
    EXPECT_FALSE(std::filesystem::exists(FDir / "run-old.log"));
    EXPECT_TRUE(std::filesystem::exists(FDir / "other.log"));

    SaveByteStringToFile(FDir / "run_5.log", "five");
    Open("run.log", TLogTimeFormat::lfNone, false, false, true, false, 0, true)->LogInfo("new");
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(FDir))
        if (entry.is_directory())
            folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(LooksLike(folders[0].filename().string(), "9999-99-99  99-99-99")) << folders[0];
    EXPECT_EQ(LoadByteStringFromFile(folders[0] / "run.log"), "run.log");
    EXPECT_EQ(LoadByteStringFromFile(folders[0] / "run_5.log"), "five");
    EXPECT_TRUE(std::filesystem::exists(FDir / "other.log"));
    EXPECT_EQ(ReadLines(FDir / "run.log"), std::vector<std::string>{" (i)  new"});
}

// A log that a running session holds is that session's alone: a second session on the same name,
// in this process or another, neither empties it nor writes into it, but takes the first numbered
// name free and says so; a name is free again once its session has ended.
TEST_F(TLogSessionTest, ALogARunningSessionHoldsIsNeitherEmptiedNorShared)
{
    namespace fs = std::filesystem;
    const auto open = [this](bool clear) { return Open("run.log", TLogTimeFormat::lfNone, false, true, clear); };
    auto first = open(true);
    first->LogInfo("first");
    auto second = open(false); // one that would keep an old log's lines does not keep the running one's
    second->LogInfo("second");
    auto third = open(true);
    first->LogInfo("first again");
    EXPECT_EQ(first->CurrentLogFileName(), FDir / "run.log");
    EXPECT_EQ(second->CurrentLogFileName(), FDir / "run_1.log");
    EXPECT_EQ(third->CurrentLogFileName(), FDir / "run_2.log");
    EXPECT_EQ(first->OwnLogNote(), "");
    const std::string note = "The log \"" + (FDir / "run.log").string() +
                             "\" is written by another running process: this one's log is \"" +
                             (FDir / "run_1.log").string() + "\"";
    EXPECT_EQ(second->OwnLogNote(), note);
    second.reset();
    auto fourth = open(true); // the second's name is free again, and begun anew
    fourth->LogInfo("fourth");
    EXPECT_EQ(fourth->CurrentLogFileName(), FDir / "run_1.log");
    first.reset();
    third.reset();
    fourth.reset();

    const std::vector<std::string> start = {" (i)  Log subsystem started in no timestamp mode.", cAllLevelsLine,
                                            " (i)  Buffered mode: False"};
    const auto withStart = [&](std::vector<std::string> own, const std::string& said) {
        own.insert(own.begin(), start.begin(), start.end());
        if (!said.empty())
            own.insert(own.begin() + 3, " (M)  " + said);
        own.push_back(" (i)  Log session shutdown");
        return own;
    };
    std::vector<std::string> firsts = ReadLines(FDir / "run.log");
    ASSERT_GE(firsts.size(), 2u);
    firsts.erase(firsts.end() - 2); // the counts
    EXPECT_EQ(firsts, withStart({" (i)  first", " (i)  first again"}, ""));
    std::vector<std::string> fourths = ReadLines(FDir / "run_1.log");
    ASSERT_GE(fourths.size(), 2u);
    fourths.erase(fourths.end() - 2);
    EXPECT_EQ(fourths, withStart({" (i)  fourth"}, note));

    auto fifth = open(true); // every session ended: the asked name again, begun anew
    EXPECT_EQ(fifth->CurrentLogFileName(), FDir / "run.log");
    EXPECT_EQ(fifth->OwnLogNote(), "");
    fifth.reset();
    EXPECT_EQ(ReadLines(FDir / "run.log").front(), start.front());
    EXPECT_EQ(ReadLines(FDir / "run.log").size(), 5u);
}

// Processes of one program started from one folder at once, some killed while they run: each writes a
// log of its own from its start lines to its end, and a killed one's name is free for the next start
// while the running ones keep theirs whole.
TEST_F(TLogSessionTest, ProcessesStartedTogetherAndKilledKeepEachItsOwnLog)
{
    namespace fs = std::filesystem;
    constexpr int cFirst = 12, cKilled = 6, cSecond = 6;
    const fs::path log = FDir / "tool.log", release = FDir / "release";
    struct TRun
    {
        fs::path Report;
        std::future<TProgramResult> Result;
    };
    std::atomic<int> killBelow{0}; // runs with a smaller index are killed; it outlives every run
    std::vector<TRun> runs;
    const auto start = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int index = int(runs.size());
            const fs::path report = FDir / ("report" + std::to_string(index));
            TProgramRun run{TL_KILLED_RUN_HELPER,
                            {"log", log.string(), report.string(), release.string()},
                            {},
                            tl::testsupport::cEventWaitMs,
                            {}};
            run.KeepWaiting = [&killBelow, index] { return index >= killBelow; };
            runs.push_back({report, std::async(std::launch::async, [run] { return RunProgram(run); })});
        }
        return tl::testsupport::WaitUntil(
            [&] {
                return std::all_of(runs.begin(), runs.end(), [](const TRun& r) {
                    return fs::exists(r.Report) || r.Result.wait_for(std::chrono::seconds(0)) ==
                                                       std::future_status::ready;
                });
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    };
    // Whatever fails below, every run ends before the case is left.
    const struct TRelease
    {
        const fs::path& Release;
        ~TRelease() { SaveByteStringToFile(Release, ""); }
    } releaseAtTheEnd{release};
    ASSERT_TRUE(start(cFirst));
    killBelow = cKilled;
    for (int i = 0; i < cKilled; ++i)
        EXPECT_TRUE(runs[std::size_t(i)].Result.get().Stopped);
    ASSERT_TRUE(start(cSecond));
    SaveByteStringToFile(release, "");

    std::map<std::string, int> logOf; // a log's name and the run that wrote it last
    for (int i = 0; i < int(runs.size()); ++i) {
        TRun& run = runs[std::size_t(i)];
        const std::string name = LoadByteStringFromFile(run.Report);
        ASSERT_FALSE(name.empty()) << "run " << i << " never said its log";
        if (i >= cKilled) {
            const TProgramResult result = run.Result.get();
            EXPECT_TRUE(result.Succeeded()) << "run " << i << ": " << result.Error;
        }
        // The first runs all at once, then the second beside the first's survivors: no two of them
        // share a log, a second run may take a killed one's.
        const auto [at, added] = logOf.emplace(name, i);
        EXPECT_TRUE(added || at->second < cKilled) << name << " written by runs " << at->second << " and " << i;
        at->second = i;
    }
    for (const auto& [name, index] : logOf) {
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = ReadLines(name.substr(0, name.size() - 1));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), " (i)  Log subsystem started in no timestamp mode.") << "emptied by another";
        std::set<std::string> processes;
        int own = 0;
        for (const std::string& line : lines) {
            if (const std::size_t at = line.find("process "); at != std::string::npos) {
                processes.insert(line.substr(at, line.find(' ', at + 8) - at));
                ++own;
            }
        }
        EXPECT_EQ(processes.size(), 1u) << "the log holds the lines of more than one process";
        const bool killed = index < cKilled;
        EXPECT_EQ(own, killed ? 50 : 51);
        EXPECT_EQ(lines.back() == " (i)  Log session shutdown", !killed);
    }
}

// The log is the session's file, not its name's: moved, removed or given a second name while the
// session runs, it is still the one written, and no file put at the name is written unheld for the
// next start to empty.
TEST_F(TLogSessionTest, TheLogIsWrittenThroughTheFileItHoldsWhateverIsDoneToItsName)
{
    namespace fs = std::filesystem;
    const fs::path log = FDir / "run.log", other = FDir / "other.log";
    for (const char* done : {"moved", "removed", "second name"}) {
        SCOPED_TRACE(done);
        for (const fs::path& name : {log, other, FDir / "run_1.log"})
            fs::remove(name);
        auto session = Open("run.log");
        session->LogInfo("before");
        if (std::string_view(done) == "moved")
            fs::rename(log, other);
        else if (std::string_view(done) == "removed")
            fs::remove(log);
        else
            fs::create_hard_link(log, other);
        session->LogInfo("after");
        if (std::string_view(done) != "second name") {
            EXPECT_FALSE(fs::exists(log)) << "a file the session does not hold made at the name";
        }
        // The next start meets the log where the user left it: it is the running session's still.
        auto next = Open("run.log");
        next->LogInfo("next");
        if (std::string_view(done) == "second name") {
            EXPECT_EQ(next->CurrentLogFileName(), FDir / "run_1.log");
        }
        session->LogInfo("last");
        session.reset();
        next.reset();
        if (std::string_view(done) != "removed") {
            EXPECT_EQ(ReadLines(other), (std::vector<std::string>{" (i)  before", " (i)  after", " (i)  last"}));
        }
    }
}

// The default session ended (FreeDefaultLogSession, or at exit) and made again by a later line of the
// process continues the process's log, held meanwhile: never begun anew, never another process's.
TEST_F(TLogSessionTest, ALaterDefaultSessionOfTheProcessContinuesItsLog)
{
    namespace fs = std::filesystem;
    const fs::path old = fs::current_path();
    fs::current_path(FDir);
    DefaultLogSession().SetOnDisplayLog({});
    DefaultLogSession().LogInfo("the run's line");
    FreeDefaultLogSession();
    // Between the two, a session of another start meets the log held still.
    auto between = Open("test_foundation.log");
    EXPECT_EQ(between->CurrentLogFileName(), FDir / "test_foundation_1.log");
    between.reset();
    DefaultLogSession().SetOnDisplayLog({});
    DefaultLogSession().LogInfo("a late line");
    FreeDefaultLogSession();
    fs::current_path(old);
    std::vector<std::string> bodies;
    for (const std::string& line : ReadLines(FDir / "test_foundation.log"))
        bodies.push_back(Body(line));
    // The later session's own start lines follow the first's end.
    const auto run = std::find(bodies.begin(), bodies.end(), " (i)  the run's line");
    const auto late = std::find(bodies.begin(), bodies.end(), " (i)  a late line");
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.front(), " (i)  Log subsystem started in elapsed time mode.");
    EXPECT_TRUE(run != bodies.end() && late != bodies.end() && run < late) << "the run's lines lost";
    EXPECT_EQ(bodies.back(), " (i)  Log session shutdown");
}

// A static object made before the log's first use ends after the program's own code (as the render's
// service context does, whose thread logs its last lines then): those lines are the log's, before its
// end, and the run's lines stay.
TEST_F(TLogSessionTest, LinesLoggedAtTheProgramsEndComeBeforeTheLogsEnd)
{
    const TProgramResult result = RunProgram({TL_KILLED_RUN_HELPER, {"late", FDir.string()}, {}, 0, {}});
    ASSERT_TRUE(result.Succeeded()) << result.Error;
    std::vector<std::string> bodies;
    for (const std::string& line : ReadLines(FDir / "tl_killed_run_helper.log"))
        bodies.push_back(Body(line));
    const std::vector<std::string> expected = {
        " (i)  Log subsystem started in elapsed time mode.",
        cAllLevelsLine,
        " (i)  Buffered mode: False",
        " (i)  the run's line",
        " (i)  the late service's last line",
        " (i)  Logged fatal_errors: 0, errors: 0, warnings: 0, notices: 0, info: 5, debug: 0",
        " (i)  Log session shutdown"};
    EXPECT_EQ(bodies, expected);
}

// A name the session cannot write (the user's file made read-only, a folder, a FIFO) is passed over
// for the next numbered name, and the note names the log written; where no log can be made at all,
// the session says so once on standard error.
TEST_F(TLogSessionTest, ANameThatCannotBeWrittenIsPassedOver)
{
    namespace fs = std::filesystem;
    const std::string asked = (FDir / "run.log").string();
    for (const char* at : {"read-only", "folder", "FIFO"}) {
        SCOPED_TRACE(at);
        const fs::path blocked = FDir / "run_1.log";
        fs::remove_all(blocked);
        fs::remove(FDir / "run_2.log");
        if (std::string_view(at) == "read-only") {
            SaveByteStringToFile(blocked, "mine");
            fs::permissions(blocked, fs::perms::owner_read);
        } else if (std::string_view(at) == "folder") {
            fs::create_directory(blocked);
        } else {
            ASSERT_EQ(::mkfifo(blocked.c_str(), 0666), 0);
        }
        auto first = Open("run.log");
        auto second = Open("run.log", TLogTimeFormat::lfNone, false, true);
        EXPECT_TRUE(second->Enabled());
        EXPECT_EQ(second->CurrentLogFileName(), FDir / "run_2.log");
        const std::string note = "The log \"" + asked + "\" is written by another running process: this one's log "
                                 "is \"" + (FDir / "run_2.log").string() + "\"";
        EXPECT_EQ(second->OwnLogNote(), note);
        second.reset();
        EXPECT_EQ(ReadLines(FDir / "run_2.log").at(3), " (M)  " + note);
        if (std::string_view(at) == "read-only") {
            EXPECT_EQ(LoadByteStringFromFile(blocked), "mine");
        }
    }
    // The asked log made read-only, with no process running: the next name, and why.
    fs::remove_all(FDir / "run_1.log");
    SaveByteStringToFile(FDir / "run.log", "mine");
    fs::permissions(FDir / "run.log", fs::perms::owner_read);
    auto session = Open("run.log");
    session->LogInfo("logged");
    EXPECT_EQ(session->OwnLogNote(),
              "The log \"" + asked + "\" is read-only: this one's log is \"" + (FDir / "run_1.log").string() + "\"");
    session.reset();
    EXPECT_EQ(LoadByteStringFromFile(FDir / "run.log"), "mine");
    EXPECT_EQ(ReadLines(FDir / "run_1.log"), std::vector<std::string>{" (i)  logged"});
}

TEST_F(TLogSessionTest, WithoutAnyLogTheSessionSaysSoOnceOnStandardError)
{
    SaveByteStringToFile(FDir / "blocker", "a file where a folder should be");
    ::testing::internal::CaptureStderr();
    auto session = Open("blocker/x.log");
    session->LogError("lost");
    session.reset();
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string note = "The log \"" + (FDir / "blocker/x.log").string() + "\" cannot be made (";
    EXPECT_NE(said.find("test_foundation: " + note), std::string::npos) << said;
    EXPECT_EQ(said.find(note), said.rfind(note)) << "said more than once: " << said;
}

// The clean-ups of older logs (the backup's move and the size limit's deletion) pass over a log that
// another running session holds: it stays at its name, written on.
TEST_F(TLogSessionTest, TheCleanUpsPassOverALogAnotherSessionHolds)
{
    namespace fs = std::filesystem;
    for (const char* cleanUp : {"backup", "deletion"}) {
        SCOPED_TRACE(cleanUp);
        const bool backUp = std::string_view(cleanUp) == "backup";
        auto holder = Open("run_3.log");
        holder->LogInfo("held");
        SaveByteStringToFile(FDir / "run_4.log", "old");
        Open("run.log", TLogTimeFormat::lfNone, false, false, true, false, backUp ? 0 : 1'000'000, backUp).reset();
        EXPECT_FALSE(fs::exists(FDir / "run_4.log")) << "the clean-up did not run";
        holder->LogInfo("written on");
        holder.reset();
        EXPECT_EQ(ReadLines(FDir / "run_3.log"), (std::vector<std::string>{" (i)  held", " (i)  written on"}));
    }
}

struct TLockCase
{
    const char* Name;
    const char* Locks;  ///< TL_LOCKS of the preloaded library: "nfs" or "none"
    const char* Option; ///< the second process's: "backup", "trim" or none
    const char* FirstLog = "tool.log"; ///< the first process's: one of the second's older logs with "trim"
};

void PrintTo(const TLockCase& lockCase, std::ostream* out)
{
    *out << lockCase.Name;
}

class TLogLocksTest : public TLogSessionTest, public ::testing::WithParamInterface<TLockCase>
{
};

// Where a file is locked only through a descriptor open for writing (NFS) or no lock can be had at
// all (ENOLCK), a process started while another runs never takes that one's log: it neither writes nor
// empties it, nor moves or deletes it with the old logs, and writes a log of its own, saying which.
TEST_P(TLogLocksTest, ASecondProcessNeverTakesTheFirstsLog)
{
    namespace fs = std::filesystem;
    const TLockCase lockCase = GetParam();
    const tl::testsupport::TPreloadedLocks locks(TL_FUSE_LIKE_LIBRARY, lockCase.Locks, FDir.string());
    const fs::path log = FDir / "tool.log", release = FDir / "release";
    const TRelease releaseAtTheEnd{release};
    std::vector<fs::path> reports;
    std::vector<std::future<TProgramResult>> results;
    for (int i = 0; i < 2; ++i) {
        reports.push_back(FDir / ("report" + std::to_string(i)));
        const fs::path asked = i == 0 ? FDir / lockCase.FirstLog : log;
        std::vector<std::string> arguments = {"log", asked.string(), reports.back().string(), release.string()};
        if (i == 1 && *lockCase.Option != '\0')
            arguments.emplace_back(lockCase.Option);
        const TProgramRun run{TL_KILLED_RUN_HELPER, arguments, {}, tl::testsupport::cEventWaitMs, {}};
        results.push_back(std::async(std::launch::async, [run] { return RunProgram(run); }));
        ASSERT_TRUE(tl::testsupport::WaitUntil(
            [&] {
                return fs::exists(reports.back()) ||
                       results.back().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
    }
    SaveByteStringToFile(release, "");
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("process " + std::to_string(i));
        const TProgramResult result = results[std::size_t(i)].get();
        EXPECT_TRUE(result.Succeeded()) << result.Error;
        std::string name = LoadByteStringFromFile(reports[std::size_t(i)]);
        ASSERT_FALSE(name.empty()) << "never said its log";
        name.pop_back();
        names.push_back(name);
        const THelpersLog read = ReadHelpersLog(name);
        ASSERT_FALSE(read.Lines.empty()) << name << " is gone";
        EXPECT_EQ(read.Lines.front(), " (i)  Log subsystem started in no timestamp mode.") << "emptied by another";
        EXPECT_EQ(read.Processes.size(), 1u) << "the log holds the lines of more than one process";
        EXPECT_EQ(read.Own, 51);
        EXPECT_EQ(read.Lines.back(), " (i)  Log session shutdown");
        if (i == 1 && lockCase.FirstLog == std::string_view("tool.log")) {
            EXPECT_EQ(read.Lines.at(3).rfind(" (M)  The log \"" + log.string() + "\" ", 0), 0u) << read.Lines.at(3);
        }
    }
    EXPECT_EQ(names.front(), (FDir / lockCase.FirstLog).string());
    EXPECT_NE(names.back(), names.front());
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, TLogLocksTest,
    ::testing::Values(TLockCase{"WritableDescriptorsOnly", "nfs", ""},
                      TLockCase{"WritableDescriptorsOnlyWithTheBackup", "nfs", "backup"},
                      TLockCase{"WritableDescriptorsOnlyWithTheSizeLimit", "nfs", "trim", "tool_7.log"},
                      TLockCase{"NoLocks", "none", ""}, TLockCase{"NoLocksWithTheBackup", "none", "backup"},
                      TLockCase{"NoLocksWithTheSizeLimit", "none", "trim", "tool_7.log"}),
    [](const auto& info) { return std::string(info.param.Name); });

class TLogSessionThreadsTest : public TLogSessionTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TLogSessionThreadsTest, EightWritersLoseNoLine)
{
    constexpr int cThreads = 8, cLines = 1000;
    auto session = Open("threads.log", TLogTimeFormat::lfElapsed, true, true, true, GetParam());
    session->SetFlushBufferPeriod(1);
    std::vector<std::thread> writers;
    for (int t = 0; t < cThreads; ++t)
        writers.emplace_back([&session, t] {
            for (int i = 0; i < cLines; ++i)
                session->LogNoticeFmt("writer %d line %d", t, i);
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(session->LogKindCount(TLogLevel::lkNotice), cThreads * cLines);
    session.reset();

    const auto lines = ReadLines(FDir / "threads.log");
    ASSERT_EQ(lines.size(), std::size_t(3 + cThreads * cLines + 2));
    std::set<std::string> threadIds;
    std::vector<int> nextLine(cThreads, 0);
    for (std::size_t i = 3; i < 3 + cThreads * cLines; ++i) {
        const TStampedLine parsed = SplitStamped(lines[i]);
        const std::string head = " (M)  writer ";
        ASSERT_TRUE(parsed.Ok && parsed.Rest.rfind(head, 0) == 0) << lines[i];
        threadIds.insert(parsed.ThreadId);
        const int writer = parsed.Rest[head.size()] - '0';
        ASSERT_TRUE(writer >= 0 && writer < cThreads) << lines[i];
        // Whole lines, each writer's in its own order.
        ASSERT_EQ(parsed.Rest.substr(head.size() + 1), " line " + std::to_string(nextLine[std::size_t(writer)]++));
    }
    EXPECT_EQ(threadIds.size(), std::size_t(cThreads));
    EXPECT_EQ(Body(lines[lines.size() - 2]),
              " (i)  Logged fatal_errors: 0, errors: 0, warnings: 0, notices: 8000, info: 3, debug: 0");
}

INSTANTIATE_TEST_SUITE_P(Modes, TLogSessionThreadsTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Buffered" : "Direct"); });

TEST(TLogArgumentsTest, RenderedValues)
{
    int anchor = 0;
    const std::string pointer = FormatLogArguments(std::vector<TLogArg>{&anchor});
    ASSERT_EQ(pointer.size(), 22u) << pointer;
    EXPECT_EQ(pointer.substr(0, 3), "(^(");
    EXPECT_EQ(pointer.find_first_not_of("0123456789ABCDEF", 3), 19u) << pointer;
    EXPECT_EQ(pointer.substr(19), "));");
    EXPECT_EQ(FormatLogArguments(std::vector<TLogArg>{}), "();");
    EXPECT_EQ(FormatLogArguments(std::vector<TLogArg>{std::int64_t(-5000000000), 'x', "a b", false, 0.1f}),
              "(-5000000000; x; a b; False; 0.100000001490116);");
    EXPECT_EQ(FormatLogText("%-4s|%3d|%x|%e|%%", std::vector<TLogArg>{"ab", 7, 255, 1500.0}),
              "ab  |  7|FF|1.50000000000000E+003|%");
}
