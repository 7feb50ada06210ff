// The scratch folders of a computation or a tool: a later start removes those its own killed runs
// left, and nothing else, and a temporary folder that cannot take one is named with the reason.
#include "foundation/GLUtils.h"
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"
#include "tests/support/CaseNames.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/EventWait.h"
#include "tests/support/TemporaryFolderVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::foundation {
namespace {

namespace fs = std::filesystem;
using testsupport::PrintTo;

constexpr const char* cStem = "tl-test";

/// A temporary folder of the test's own, given to the code under test as TMPDIR.
class TPrivateFolderTest : public ::testing::Test
{
protected:
    ~TPrivateFolderTest() override
    {
        std::error_code ignored;
        fs::remove_all(FRoot, ignored);
    }

    /// The private folder of the stem that a run killed while it held it left behind.
    [[nodiscard]] fs::path KilledRunsFolder() const
    {
        const fs::path named = FRoot / "folder.txt";
        TProgramRun run{
            TL_KILLED_RUN_HELPER, {"folder", cStem, named.string()}, {}, testsupport::cEventWaitMs, {}};
        run.KeepWaiting = [&] { return !fs::exists(named); };
        const TProgramResult killed = RunProgram(run);
        EXPECT_TRUE(killed.Stopped) << killed.Error;
        std::string path = LoadByteStringFromFile(named);
        fs::remove(named);
        if (!path.empty())
            path.pop_back();
        EXPECT_TRUE(fs::is_directory(path)) << path;
        return path;
    }

    /// The pattern is the folder once mkdtemp made it.
    static fs::path NewFolder(std::string pattern)
    {
        return ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }

    fs::path FRoot = NewFolder("/tmp/tl-private-XXXXXX");
    testsupport::TTemporaryFolderVariable FTmpdir{FRoot.string()};
};

enum class TLeftFolder : std::uint8_t
{
    lfKilledRuns,       ///< as the killed run left it
    lfRenamed,          ///< the killed run's folder under another name
    lfCopied,           ///< a copy of the killed run's folder (cp -a) under another name of the shape
    lfLink,             ///< a link under the stem's name to the killed run's folder, moved elsewhere
    lfOtherRights,      ///< the killed run's folder opened to the group
    lfEmptied,          ///< nothing left in it (a kill before the lock file, or after it was removed)
    lfOnlyUnrecorded,   ///< only an empty lock file (a kill before the lock file had its record)
    lfOnlyTheLock,      ///< only the lock file with its record (a removal killed before its last steps)
    lfFilesWithoutLock, ///< the killed run's files without its lock file
    lfOtherUsers,       ///< the killed run's folder given to another user
    lfLiveRuns,         ///< the folder of a run still holding it
};

struct TLeftFolderCase
{
    const char* Name;
    TLeftFolder Kind;
    const char* Entry; ///< the name it is given in the temporary folder, for a renamed folder or a link
    bool Removed;
};

class TLeftFolderTest : public TPrivateFolderTest, public ::testing::WithParamInterface<TLeftFolderCase>
{
};

/// Every name under the folder.
std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Only what a killed run of the same stem provably left goes: a folder, not a link, of this user's
// alone, under the stem's exact name shape, whose lock file no process holds and records this very
// folder (a copy or a moved folder is the user's, with what it holds), or one that a kill at the
// run's first or last moments left holding nothing of anyone's.
TEST_P(TLeftFolderTest, TheNextFolderOfTheStemRemovesOnlyWhatAKilledRunOfItLeft)
{
    const TLeftFolderCase& c = GetParam();
    if (c.Kind == TLeftFolder::lfOtherUsers && ::geteuid() != 0)
        GTEST_SKIP() << "only a privileged user can give a folder to another user";
    std::optional<TPrivateFolder> live;
    fs::path entry, moved;
    if (c.Kind == TLeftFolder::lfLiveRuns) {
        live.emplace(cStem);
        entry = live->Path();
    } else {
        entry = KilledRunsFolder();
    }
    ASSERT_FALSE(entry.empty());
    fs::create_directory(entry / "Exchange");
    SaveByteStringToFile(entry / "Exchange" / "work.obj", "the run's work");
    const fs::path lock = entry / ".tressloom-owner";
    ASSERT_TRUE(fs::is_regular_file(lock));
    const auto removeAllBut = [&](const fs::path& kept) {
        for (const fs::directory_entry& inside : fs::directory_iterator(entry))
            if (inside.path() != kept)
                fs::remove_all(inside.path());
    };
    switch (c.Kind) {
    case TLeftFolder::lfRenamed:
        fs::rename(entry, FRoot / c.Entry);
        entry = FRoot / c.Entry;
        break;
    case TLeftFolder::lfCopied: {
        const TProgramResult copied =
            RunProgram({"cp", {"-a", entry.string(), (FRoot / c.Entry).string()}, {}, 0, {}});
        ASSERT_TRUE(copied.Succeeded()) << copied.Error;
        SaveByteStringToFile(FRoot / c.Entry / "added.txt", "the user's");
        entry = FRoot / c.Entry;
        break;
    }
    case TLeftFolder::lfLink:
        moved = FRoot / "elsewhere";
        fs::rename(entry, moved);
        entry = FRoot / c.Entry;
        fs::create_directory_symlink(moved, entry);
        break;
    case TLeftFolder::lfOtherRights:
        fs::permissions(entry, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
        break;
    case TLeftFolder::lfEmptied:
        removeAllBut({});
        break;
    case TLeftFolder::lfOnlyUnrecorded:
        removeAllBut(lock);
        fs::resize_file(lock, 0);
        break;
    case TLeftFolder::lfOnlyTheLock:
        removeAllBut(lock);
        break;
    case TLeftFolder::lfFilesWithoutLock:
        fs::remove(lock);
        break;
    case TLeftFolder::lfOtherUsers:
        ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
        break;
    case TLeftFolder::lfKilledRuns:
    case TLeftFolder::lfLiveRuns:
        break;
    }
    const std::vector<std::string> before = Listing(entry);

    const TPrivateFolder next(cStem);
    ASSERT_FALSE(next.Path().empty()) << next.Fault();
    EXPECT_TRUE(fs::is_directory(next.Path()));
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.Removed) << entry;
    if (!c.Removed) {
        EXPECT_EQ(Listing(entry), before) << "a kept folder lost some of what it holds";
    }
    if (!moved.empty()) {
        EXPECT_TRUE(fs::is_directory(moved)) << "the link's target was removed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TLeftFolderTest,
    ::testing::Values(TLeftFolderCase{"KilledRuns", TLeftFolder::lfKilledRuns, nullptr, true},
                      TLeftFolderCase{"LiveRuns", TLeftFolder::lfLiveRuns, nullptr, false},
                      TLeftFolderCase{"AnotherStem", TLeftFolder::lfRenamed, "tl-other-Ab12Cd", false},
                      TLeftFolderCase{"ALongerStem", TLeftFolder::lfRenamed, "tl-test-garment-Ab12Cd", false},
                      TLeftFolderCase{"SevenLetters", TLeftFolder::lfRenamed, "tl-test-Ab12Cd7", false},
                      TLeftFolderCase{"RenamedInTheShape", TLeftFolder::lfRenamed, "tl-test-backup", false},
                      TLeftFolderCase{"Copied", TLeftFolder::lfCopied, "tl-test-Cp12Cd", false},
                      TLeftFolderCase{"Link", TLeftFolder::lfLink, "tl-test-Lk12Cd", false},
                      TLeftFolderCase{"OtherRights", TLeftFolder::lfOtherRights, nullptr, false},
                      TLeftFolderCase{"Emptied", TLeftFolder::lfEmptied, nullptr, true},
                      TLeftFolderCase{"OnlyAnUnrecordedLockFile", TLeftFolder::lfOnlyUnrecorded, nullptr, true},
                      TLeftFolderCase{"OnlyTheLockFile", TLeftFolder::lfOnlyTheLock, nullptr, true},
                      TLeftFolderCase{"FilesWithoutTheLockFile", TLeftFolder::lfFilesWithoutLock, nullptr, false},
                      TLeftFolderCase{"AnotherUsers", TLeftFolder::lfOtherUsers, nullptr, false}),
    [](const auto& info) { return std::string(info.param.Name); });

using testsupport::TVariable;

/// The programs the test starts run on a file system like FUSE's (tests/support/FuseLike.c).
struct TFuseLike
{
    TVariable Preload{"LD_PRELOAD", TL_FUSE_LIKE_LIBRARY};
    TVariable Asan{"ASAN_OPTIONS", testsupport::TPreloadedLocks::AsanOptions()};
};

// A run whose start sweeps a killed run's folder and that then fills and removes its own, killed at
// each removal of the two in turn, leaves what the next start removes: the lock file with its record
// or an empty folder, never files without their proof. The run is on a file system like FUSE's, which
// keeps an open removed file under a hidden name: the one left unkilled leaves nothing either.
TEST_F(TPrivateFolderTest, AKillAtAnyStepOfARemovalLeavesWhatTheNextStartRemoves)
{
    const std::string under = (FRoot / cStem).string() + "-";
    bool ended = false;
    for (int step = 1; !ended && step < 60; ++step) {
        SCOPED_TRACE("killed before removal " + std::to_string(step));
        (void)KilledRunsFolder();
        TProgramResult run;
        {
            const TFuseLike fuseLike;
            const TVariable kill("TL_KILL_AT_REMOVAL", std::to_string(step));
            const TVariable killUnder("TL_KILL_UNDER", under);
            run = RunProgram({TL_KILLED_RUN_HELPER, {"ended", cStem}, {}, 0, {}});
        }
        ended = run.Signal != SIGKILL;
        EXPECT_TRUE(ended ? run.Succeeded() : run.Started) << run.Error;
        {
            const TPrivateFolder next(cStem);
            ASSERT_FALSE(next.Path().empty()) << next.Fault();
        }
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(FRoot))
            for (const std::string& name : Listing(entry.path()))
                left.push_back(entry.path().filename().string() + "/" + name);
        for (const fs::directory_entry& entry : fs::directory_iterator(FRoot))
            if (fs::is_empty(entry.path()))
                left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(ended) << "the run was killed at each of 60 removals";
}

struct TRefusedRemovalCase
{
    const char* Name;
    bool KilledRuns; ///< the refused folder is a killed run's, which the run's start sweeps; else the run's own
};

class TRefusedRemovalTest : public TPrivateFolderTest, public ::testing::WithParamInterface<TRefusedRemovalCase>
{
};

// A removal that cannot take everything (a sub-folder the user made read-only) keeps the lock file with
// its record beside what stays, so a later start takes the whole folder once the user opens the
// sub-folder again: files left without their lock file would never be taken. The removal says once, on
// the run's standard error, which folder stayed and what in it; the run's own work is whole, so its
// status stays 0. So for a start's sweep of a killed run's folder and for the owner's removal at its end.
TEST_P(TRefusedRemovalTest, ARemovalThatCannotTakeEverythingKeepsTheLockFileForALaterStart)
{
    const TRefusedRemovalCase& c = GetParam();
    // The run fills its own folder with these too.
    const std::vector<std::string> filled{".tressloom-owner", "Exchange", "Exchange/undo.jyx", "scratch.obj"};
    fs::path killed;
    std::string refused = (FRoot / cStem).string() + "-*/Exchange";
    if (c.KilledRuns) {
        killed = KilledRunsFolder();
        ASSERT_FALSE(killed.empty());
        fs::create_directory(killed / "Exchange");
        for (const char* name : {"scratch.obj", "Exchange/undo.jyx"})
            SaveByteStringToFile(killed / name, "scratch\n");
        ASSERT_EQ(Listing(killed), filled);
        refused = (killed / "Exchange").string();
    }
    const fs::path said = FRoot.string() + "-said.txt"; // beside the temporary folder, not in it
    TProgramResult run;
    {
        const TFuseLike fuseLike;
        const TVariable refuse("TL_REFUSE_REMOVAL_UNDER", refused);
        run = RunProgram({TL_KILLED_RUN_HELPER, {"ended", cStem}, {}, 0, said});
    }
    const std::string told = LoadByteStringFromFile(said);
    fs::remove(said);
    ASSERT_TRUE(run.Succeeded()) << run.Error << told;
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(FRoot))
        left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1U) << ::testing::PrintToString(left);
    if (c.KilledRuns) {
        EXPECT_EQ(left.front(), killed);
    }
    EXPECT_EQ(Listing(left.front()),
              (std::vector<std::string>{".tressloom-owner", "Exchange", "Exchange/undo.jyx"}))
        << "all but the refused sub-folder goes, and the lock file stays with it";
    EXPECT_EQ(told,
              "tl_killed_run_helper: the scratch folder \"" + left.front().string() + "\"" +
                  (c.KilledRuns ? " that a killed run left" : "") +
                  " was not removed whole: \"Exchange/undo.jyx\" (Permission denied) stays; a later start "
                  "removes the folder once it can\n");

    // The user opened the sub-folder again: the next start's sweep takes the folder, which it does
    // only for a lock file that records this very folder.
    {
        const TPrivateFolder next(cStem);
        ASSERT_FALSE(next.Path().empty()) << next.Fault();
        EXPECT_FALSE(fs::exists(left.front())) << "the folder stays for good";
    }
    EXPECT_TRUE(fs::is_empty(FRoot)) << ::testing::PrintToString(Listing(FRoot));
}

INSTANTIATE_TEST_SUITE_P(Removals, TRefusedRemovalTest,
                         ::testing::Values(TRefusedRemovalCase{"AStartsSweep", true},
                                           TRefusedRemovalCase{"TheOwnersRemoval", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TTemporaryRootCase
{
    const char* Name;
    const char* Tmpdir; ///< below the test's folder; empty: TMPDIR set to the empty string
    const char* Fault;  ///< after the folder's name in quotes, or the whole fault for an empty TMPDIR
};

class TTemporaryRootTest : public TPrivateFolderTest, public ::testing::WithParamInterface<TTemporaryRootCase>
{
};

// A temporary folder that cannot take a private folder is named, with the variable that named it and
// the reason; nothing is made anywhere. A folder without write rights is refused whoever the process
// runs as, as the program's outputs are.
TEST_P(TTemporaryRootTest, AFolderThatCannotBeMadeSaysWhichAndWhy)
{
    const TTemporaryRootCase& c = GetParam();
    SaveByteStringToFile(FRoot / "file", "a file");
    fs::create_directory(FRoot / "read-only");
    fs::permissions(FRoot / "read-only", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    const std::string tmpdir = *c.Tmpdir == '\0' ? "" : (FRoot / c.Tmpdir).string();
    testsupport::TTemporaryFolderVariable::Set(tmpdir);

    const TPrivateFolder folder(cStem);
    EXPECT_TRUE(folder.Path().empty()) << folder.Path();
    const std::string fault =
        tmpdir.empty() ? c.Fault : "the temporary folder \"" + tmpdir + "\" (TMPDIR) " + c.Fault;
    EXPECT_EQ(folder.Fault(), fault);
    EXPECT_TRUE(!fs::is_directory(tmpdir) || fs::is_empty(tmpdir)) << "something was made";
    fs::permissions(FRoot / "read-only", fs::perms::owner_write, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(Roots, TTemporaryRootTest,
                         ::testing::Values(TTemporaryRootCase{"Missing", "none", "does not exist"},
                                           TTemporaryRootCase{
                                               "Empty", "", "TMPDIR is empty: it names no temporary folder"},
                                           TTemporaryRootCase{"AFile", "file", "is not a folder"},
                                           TTemporaryRootCase{"ReadOnly", "read-only", "is read-only"}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::foundation
