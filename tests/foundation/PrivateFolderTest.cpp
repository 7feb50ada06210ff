// The scratch folders of a computation or a tool: a later start removes those its own killed runs
// left, and nothing else, and a temporary folder that cannot take one is named with the reason.
#include "foundation/GLUtils.h"
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"
#include "tests/support/CaseNames.h"
#include "tests/support/EventWait.h"
#include "tests/support/TemporaryFolderVariable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
    lfKilledRuns,  ///< as the killed run left it
    lfRenamed,     ///< the killed run's folder under another name
    lfLink,        ///< a link under the stem's name to the killed run's folder, moved elsewhere
    lfOtherRights, ///< the killed run's folder opened to the group
    lfNoLock,      ///< the killed run's folder emptied, its lock file gone
    lfOtherUsers,  ///< the killed run's folder given to another user
    lfLiveRuns,    ///< the folder of a run still holding it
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

// Only what a killed run of the same stem provably left goes: a folder, not a link, of this user's
// alone, under the stem's exact name shape, with its lock file there and held by no process.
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
    switch (c.Kind) {
    case TLeftFolder::lfRenamed:
        fs::rename(entry, FRoot / c.Entry);
        entry = FRoot / c.Entry;
        break;
    case TLeftFolder::lfLink:
        moved = FRoot / "elsewhere";
        fs::rename(entry, moved);
        entry = FRoot / c.Entry;
        fs::create_directory_symlink(moved, entry);
        break;
    case TLeftFolder::lfOtherRights:
        fs::permissions(entry, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
        break;
    case TLeftFolder::lfNoLock:
        for (const fs::directory_entry& inside : fs::directory_iterator(entry))
            fs::remove_all(inside.path());
        break;
    case TLeftFolder::lfOtherUsers:
        ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
        break;
    case TLeftFolder::lfKilledRuns:
    case TLeftFolder::lfLiveRuns:
        break;
    }

    const TPrivateFolder next(cStem);
    ASSERT_FALSE(next.Path().empty()) << next.Fault();
    EXPECT_TRUE(fs::is_directory(next.Path()));
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.Removed) << entry;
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
                      TLeftFolderCase{"Link", TLeftFolder::lfLink, "tl-test-Lk12Cd", false},
                      TLeftFolderCase{"OtherRights", TLeftFolder::lfOtherRights, nullptr, false},
                      TLeftFolderCase{"NoLockFile", TLeftFolder::lfNoLock, nullptr, false},
                      TLeftFolderCase{"AnotherUsers", TLeftFolder::lfOtherUsers, nullptr, false}),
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
