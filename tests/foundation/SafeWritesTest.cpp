// The writers of files in folders that other programs and users share: what a second name, a
// read-only file, another user's file, another thread or a killed save can and cannot make them do.
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "tests/support/CaseNames.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/EventWait.h"
#include "tests/support/ProcessGuard.h"
#include "tests/support/TemporaryFolderVariable.h"

namespace tl::foundation {
namespace {

namespace fs = std::filesystem;

/// Runs before each rename the program asks for (not those it makes itself): another process acting
/// at that very moment. None: renames go straight to the kernel.
std::function<void(const fs::path& to)> gBeforeRename;

int RenameHooked(const char* from, const char* to, unsigned flags) noexcept
{
    static bool inHook = false;
    if (gBeforeRename && !inHook) {
        inHook = true;
        gBeforeRename(to);
        inHook = false;
    }
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
}

} // namespace
} // namespace tl::foundation

// The program's renames pass through here in this test program, so a test can put a file under a
// name at the very moment the program is about to rename over it.
extern "C" int rename(const char* from, const char* to) noexcept
{
    return tl::foundation::RenameHooked(from, to, 0);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) noexcept
{
    if (fromFolder != AT_FDCWD || toFolder != AT_FDCWD)
        return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
    return tl::foundation::RenameHooked(from, to, flags);
}

namespace tl::foundation {
namespace {

namespace fs = std::filesystem;
using testsupport::PrintTo;

class TSafeWritesTest : public ::testing::Test
{
protected:
    TSafeWritesTest()
    {
        char pattern[] = "/tmp/tl-safe-writes-XXXXXX";
        FDir = ::mkdtemp(pattern);
    }
    ~TSafeWritesTest() override
    {
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
    }
    static void Write(const fs::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static struct stat Status(const fs::path& path)
    {
        struct stat info
        {
        };
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }
    /// The folder's entries, hidden ones too, sorted.
    [[nodiscard]] std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(FDir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    /// The entries that start with the prefix.
    [[nodiscard]] std::vector<std::string> EntriesStarting(const std::string& prefix) const
    {
        std::vector<std::string> names = Entries();
        std::erase_if(names, [&](const std::string& name) { return !name.starts_with(prefix); });
        return names;
    }

    fs::path FDir;
};

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

/// Writes the bytes over the start of the file the mode opens; the fault when it opens none.
std::optional<std::string> WriteThroughOpen(const fs::path& path, TFileOpen mode, std::string_view bytes)
{
    const TOpenedFile file = OpenRegularFile(path, mode);
    if (file.Fd < 0)
        return file.Fault;
    const bool written = ::pwrite(file.Fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    ::close(file.Fd);
    return written ? std::nullopt : std::optional<std::string>("was not written");
}

struct TWriterCase
{
    const char* Name;
    std::function<std::optional<std::string>(const fs::path&, std::string_view)> Write;
};

const TWriterCase cWriters[] = {
    {"Replace", [](const fs::path& p, std::string_view b) { return ReplaceFileWith(p, b, false); }},
    {"Create",
     [](const fs::path& p, std::string_view b) { return WriteThroughOpen(p, TFileOpen::foCreate, b); }},
    {"ReadWrite",
     [](const fs::path& p, std::string_view b) { return WriteThroughOpen(p, TFileOpen::foReadWrite, b); }},
};

class TSafeWriterTest : public TSafeWritesTest, public ::testing::WithParamInterface<TWriterCase>
{
};

// A second name of the file (a hard link someone made to a file of theirs) is a file of its own to
// the program: the program's name gets the new bytes, the other name keeps its own.
TEST_P(TSafeWriterTest, AFileWithASecondNameIsNeverWrittenThrough)
{
    const fs::path outside = FDir / "user's file";
    const fs::path name = FDir / "Shirt.jyx";
    Write(outside, "keep");
    fs::create_hard_link(outside, name);
    const std::optional<std::string> fault = GetParam().Write(name, "mine");
    ASSERT_FALSE(fault) << *fault;
    EXPECT_EQ(Read(outside), "keep");
    EXPECT_EQ(Read(name), "mine");
    EXPECT_EQ(Status(name).st_nlink, 1u);
    EXPECT_EQ(Status(outside).st_nlink, 1u);
}

// A file made read-only is kept as it is, by every writer, whoever the program runs as.
TEST_P(TSafeWriterTest, AReadOnlyFileIsRefusedAndKept)
{
    const fs::path name = FDir / "Memory1.verts";
    Write(name, "keep");
    fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::optional<std::string> fault = GetParam().Write(name, "mine");
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, "is read-only");
    EXPECT_EQ(Read(name), "keep");
    EXPECT_EQ(Status(name).st_mode & 07777, 0444u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Memory1.verts"});
}

INSTANTIATE_TEST_SUITE_P(Writers, TSafeWriterTest, ::testing::ValuesIn(cWriters),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- Rights of a replaced file --------------------------------------------------------------------

struct TRightsCase
{
    const char* Name;
    bool OtherOwner;
    mode_t Before;
    mode_t After; ///< under the umask 027
};

class TReplacedRightsTest : public TSafeWritesTest, public ::testing::WithParamInterface<TRightsCase>
{
};

// A file of the same user keeps its plain rights; the set-user-ID, set-group-ID and sticky bits
// never pass to the new file, nor anything of another user's file: that one gets the umask's default.
TEST_P(TReplacedRightsTest, OnlyTheOwnersPlainRightsPassToTheNewFile)
{
    const TRightsCase& c = GetParam();
    const fs::path name = FDir / "Last.rip";
    Write(name, "old");
    if (c.OtherOwner && ::chown(name.c_str(), ::geteuid() + 1, ::getegid()) != 0)
        GTEST_SKIP() << "only a privileged user can give a file to another user";
    ASSERT_EQ(::chmod(name.c_str(), c.Before), 0);
    const mode_t umask = ::umask(027);
    const std::optional<std::string> fault = ReplaceFileWith(name, "new", false);
    ::umask(umask);
    ASSERT_FALSE(fault) << *fault;
    EXPECT_EQ(Read(name), "new");
    EXPECT_EQ(Status(name).st_uid, ::geteuid());
    EXPECT_EQ(Status(name).st_mode & 07777, c.After);
}

INSTANTIATE_TEST_SUITE_P(Owners, TReplacedRightsTest,
                         ::testing::Values(TRightsCase{"OwnPlainRights", false, 0604, 0604},
                                           TRightsCase{"OwnSpecialBits", false, 07775, 0775},
                                           TRightsCase{"AnotherUsersFile", true, 06777, 0640}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The umask is the process's: a save never changes it, so a file another thread makes meanwhile
// gets the rights it asked for under the umask, never more.
TEST_F(TSafeWritesTest, ASaveLeavesTheUmaskOfOtherThreadsAlone)
{
    const mode_t umask = ::umask(022);
    const fs::path others = FDir / "others";
    fs::create_directory(others);
    std::atomic<bool> saving{true};
    std::atomic<int> widened{0};
    std::atomic<int> made{0};
    std::thread maker([&] {
        for (int i = 0; saving.load() || made.load() == 0; ++i) {
            const fs::path file = others / std::to_string(i % 8);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            struct stat info
            {
            };
            if (::fstat(fd, &info) == 0 && (info.st_mode & 022) != 0)
                ++widened;
            ::close(fd);
            ::unlink(file.c_str());
            ++made;
        }
    });
    for (int i = 0; i < 1000 && widened.load() == 0; ++i)
        ASSERT_FALSE(ReplaceFileWith(FDir / "tressloom.ini", "[A]\r\n", false));
    saving = false;
    maker.join();
    ::umask(umask);
    EXPECT_EQ(widened.load(), 0) << "files made with group or world write rights";
}

// ---- Temporaries of a save that never ended ---------------------------------------------------------

/// A save in a child process whose file-size limit stops its write half-way: SIGXFSZ kills the child
/// (stopped is false) or stops it (stopped is true), its temporary left on the disk either way.
pid_t SaveCutShort(const fs::path& path, bool stopped)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (stopped)
        std::signal(SIGXFSZ, [](int) { ::raise(SIGSTOP); });
    const rlimit fourBytes{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &fourBytes);
    (void)ReplaceFileWith(path, std::string(100, 'x'), false);
    ::_exit(0);
}

// A killed save leaves its hidden temporary: the next save of the same file removes it, and only
// it. The temporary of a save still running in a live process, another file's temporary and a
// user's hidden file of a like name stay.
TEST_F(TSafeWritesTest, TheNextSaveRemovesWhatAKilledSaveOfTheSameFileLeft)
{
    const fs::path target = FDir / "Last.rip";
    Write(target, "old");
    Write(FDir / ".Last.rip.backup", "the user's own");
    fs::create_directory(FDir / "sub");

    int status = 0;
    const pid_t killed = SaveCutShort(target, false);
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const pid_t other = SaveCutShort(FDir / "Other.rip", false);
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    const std::vector<std::string> killedLeft = EntriesStarting(".Last.rip.");
    ASSERT_EQ(killedLeft.size(), 2u) << "the killed save's temporary beside the user's file";
    const std::vector<std::string> otherLeft = EntriesStarting(".Other.rip.");
    ASSERT_EQ(otherLeft.size(), 1u);

    const pid_t running = SaveCutShort(target, true);
    testsupport::TProcessGuard runningUntilTheEnd(running); // a failed check leaves no stopped save
    ASSERT_EQ(::waitpid(running, &status, WUNTRACED), running);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    std::vector<std::string> runningLeft = EntriesStarting(".Last.rip.");
    std::erase_if(runningLeft, [&](const std::string& name) {
        return std::find(killedLeft.begin(), killedLeft.end(), name) != killedLeft.end();
    });
    ASSERT_EQ(runningLeft.size(), 1u);
    EXPECT_EQ(Read(target), "old");

    ASSERT_FALSE(ReplaceFileWith(target, "new", false));
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Entries(), Sorted({".Last.rip.backup", runningLeft[0], otherLeft[0], "Last.rip", "sub"}));

    ::kill(running, SIGKILL);
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    runningUntilTheEnd.Reaped();
    ASSERT_FALSE(ReplaceFileWith(target, "newer", false));
    EXPECT_EQ(Entries(), Sorted({".Last.rip.backup", otherLeft[0], "Last.rip", "sub"}));
}

enum class TLeftKind : std::uint8_t
{
    lkKilledSave, ///< the killed save's own temporary
    lkFile,       ///< a regular file of this user
    lkFolder,
    lkLink,       ///< a symbolic link to a file elsewhere
    lkSecondName, ///< a second name of a file elsewhere
    lkLocked,     ///< a file a live save holds locked
};

// The clean-up takes only what it can prove a killed save of the program left: a regular file of
// this user with a single name, under the exact temporary shape, that no live process holds. A
// user's hidden file of a like name, the shape of a pid and six letters, or of a pid and twelve
// letters without the program's mark, a folder, a link, a second name and the temporary a live save
// holds stay, whatever pid their names show: a process in another pid namespace sees other pids than
// the writer's.
TEST_F(TSafeWritesTest, TheCleanUpRemovesOnlyTheProgramsOwnDeadTemporaries)
{
    const fs::path target = FDir / "Memory1.verts";
    Write(target, "old");
    int status = 0;
    const pid_t killed = SaveCutShort(target, false);
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    const std::vector<std::string> left = EntriesStarting(".Memory1.verts.");
    ASSERT_EQ(left.size(), 1u);
    const std::string& temporary = left[0];
    // Other names of the killed save's shape, with a pid that has ended too.
    std::string spare = "PQRSTU";
    std::erase(spare, temporary.back());
    const auto alike = [&](std::size_t i) { return temporary.substr(0, temporary.size() - 1) + spare[i]; };
    const std::string dead = std::to_string(killed);
    fs::create_directory(FDir / "elsewhere");
    Write(FDir / "elsewhere" / "file", "a user's");

    const struct
    {
        const char* Name;
        std::string Entry;
        TLeftKind Kind;
        bool Removed;
    } cases[] = {
        {"KilledSavesTemporary", temporary, TLeftKind::lkKilledSave, true},
        {"UsersBackupOfAPid", ".Memory1.verts." + dead + ".backup", TLeftKind::lkFile, false},
        {"PidAndSixLetters", ".Memory1.verts." + dead + ".Ab3dE9", TLeftKind::lkFile, false},
        {"PidAndTwelveLettersWithoutTheMark", ".Memory1.verts." + dead + ".Q7xLm2Pz8Kd4", TLeftKind::lkFile,
         false},
        {"AnotherMarkPidAndTwelveLetters", ".Memory1.verts.backup-" + dead + ".Q7xLm2Pz8Kd4",
         TLeftKind::lkFile, false},
        {"LongerLetters", temporary + "0", TLeftKind::lkFile, false},
        {"Folder", alike(0), TLeftKind::lkFolder, false},
        {"Link", alike(1), TLeftKind::lkLink, false},
        {"SecondName", alike(2), TLeftKind::lkSecondName, false},
        {"LiveSavesTemporary", alike(3), TLeftKind::lkLocked, false},
    };
    int held = -1;
    for (const auto& c : cases) {
        const fs::path entry = FDir / c.Entry;
        switch (c.Kind) {
        case TLeftKind::lkKilledSave:
            break;
        case TLeftKind::lkFile:
            Write(entry, "a user's");
            break;
        case TLeftKind::lkFolder:
            fs::create_directory(entry);
            break;
        case TLeftKind::lkLink:
            fs::create_symlink(FDir / "elsewhere" / "file", entry);
            break;
        case TLeftKind::lkSecondName:
            fs::create_hard_link(FDir / "elsewhere" / "file", entry);
            break;
        case TLeftKind::lkLocked:
            held = ::open(entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            break;
        }
    }
    ASSERT_FALSE(ReplaceFileWith(target, "new", false));
    EXPECT_EQ(Read(target), "new");
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_EQ(fs::exists(fs::symlink_status(FDir / c.Entry, error)), !c.Removed) << c.Name;
    }
    EXPECT_EQ(Read(FDir / "elsewhere" / "file"), "a user's");
    ::close(held);
}

// Where a file is locked exclusively only through a descriptor open for writing (NFS), the clean-ups
// still take what killed runs left, as they lock it through such a descriptor: a killed save's
// temporary at the next save of the file, a killed run's scratch folder at the next start.
TEST_F(TSafeWritesTest, OnNfsTheCleanUpsStillTakeWhatKilledRunsLeft)
{
    const fs::path target = FDir / "Last.rip", scratch = FDir / "scratch", named = FDir / "folder.txt";
    fs::create_directory(scratch);
    int status = 0;
    const pid_t killed = SaveCutShort(target, false);
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_EQ(EntriesStarting(".Last.rip.").size(), 1u);
    const testsupport::TTemporaryFolderVariable tmpdir(scratch.string());
    TProgramRun folderRun{TL_KILLED_RUN_HELPER, {"folder", "tl-nfs", named.string()}, {}, testsupport::cEventWaitMs, {}};
    folderRun.KeepWaiting = [&] { return !fs::exists(named); };
    EXPECT_TRUE(RunProgram(folderRun).Stopped);
    ASSERT_FALSE(fs::is_empty(scratch)) << "the killed run left no folder";
    {
        const testsupport::TPreloadedLocks nfs(TL_FUSE_LIKE_LIBRARY, "nfs", FDir.string());
        const TProgramResult save = RunProgram({TL_KILLED_RUN_HELPER, {"save", "tl-nfs", target.string()}, {}, 0, {}});
        ASSERT_TRUE(save.Succeeded()) << save.Error;
    }
    EXPECT_EQ(Read(target), "saved\n");
    EXPECT_TRUE(EntriesStarting(".Last.rip.").empty()) << "the killed save's temporary stays";
    EXPECT_TRUE(fs::is_empty(scratch)) << "the killed run's folder stays";
}

// A save in another pid namespace sees none of this namespace's processes: the temporary of a save
// still running here stays, and the other save goes through. Once the running save is gone, the
// next save removes what it left.
TEST_F(TSafeWritesTest, ASaveInAnotherPidNamespaceKeepsALiveSavesTemporary)
{
    constexpr int cNoNamespace = 77;
    constexpr int cSeesTheWriter = 78;
    const fs::path target = FDir / "Last.rip";
    Write(target, "old");
    int status = 0;
    const pid_t running = SaveCutShort(target, true);
    testsupport::TProcessGuard runningUntilTheEnd(running); // a failed check leaves no stopped save
    ASSERT_EQ(::waitpid(running, &status, WUNTRACED), running);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    const std::vector<std::string> live = EntriesStarting(".Last.rip.");
    ASSERT_EQ(live.size(), 1u);

    const pid_t outer = ::fork();
    if (outer == 0) {
        // A pid namespace of its own; one without privileges comes with a user namespace that maps
        // this user to itself.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWPID) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
                ::_exit(cNoNamespace);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
            std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
        }
        const pid_t inner = ::fork(); // the namespace's first process
        if (inner == 0) {
            if (::kill(running, 0) == 0)
                ::_exit(cSeesTheWriter);
            ::_exit(ReplaceFileWith(target, "from the other namespace", false) ? 1 : 0);
        }
        int innerStatus = 0;
        ::_exit(inner > 0 && ::waitpid(inner, &innerStatus, 0) == inner && WIFEXITED(innerStatus)
                    ? WEXITSTATUS(innerStatus)
                    : 2);
    }
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == cNoNamespace)
        GTEST_SKIP() << "this system makes no pid namespace for this user";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(target), "from the other namespace");
    EXPECT_EQ(EntriesStarting(".Last.rip."), live);

    ::kill(running, SIGKILL);
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    runningUntilTheEnd.Reaped();
    ASSERT_FALSE(ReplaceFileWith(target, "newer", false));
    EXPECT_EQ(Entries(), std::vector<std::string>{"Last.rip"});
}

// ---- A name given another file while a shared one is copied --------------------------------------

struct TRenamedDuringCopyCase
{
    const char* Name;
    bool Removes;       ///< the host removes the name; otherwise it puts a new file there
    bool SecondName;    ///< the host's new file has a second name too
    int Acts;           ///< how many of the program's renames over the name the host comes before
    const char* AtName; ///< the bytes under the name at the end; null: nothing there
    const char* Fault;  ///< null: opened
};

class TRenamedDuringCopyTest : public TSafeWritesTest,
                               public ::testing::WithParamInterface<TRenamedDuringCopyCase>
{
};

// A file with a second name is copied before it is written; a file the host puts under the name (or
// its removal) while the bytes are copied is never undone by the copy taking the name: the host's
// newer file is the file opened, made the program's own in its turn when it is shared too.
TEST_P(TRenamedDuringCopyTest, TheHostsNewerFileIsKept)
{
    const TRenamedDuringCopyCase& c = GetParam();
    const fs::path outside = FDir / "user's file";
    const fs::path name = FDir / "Shirt.dyn";
    Write(outside, "keep");
    fs::create_hard_link(outside, name);
    int acts = 0;
    gBeforeRename = [&](const fs::path& to) {
        struct stat info
        {
        };
        if (to != name || acts == c.Acts || ::lstat(name.c_str(), &info) != 0 || info.st_nlink < 2)
            return;
        ++acts;
        if (c.Removes) {
            ::unlink(name.c_str());
            return;
        }
        const fs::path host = FDir / ("host's " + std::to_string(acts));
        Write(host, "host's animation " + std::to_string(acts));
        if (c.SecondName)
            fs::create_hard_link(host, FDir / ("host's other " + std::to_string(acts)));
        ::rename(host.c_str(), name.c_str());
    };
    const std::optional<std::string> fault = WriteThroughOpen(name, TFileOpen::foReadWrite, "mine");
    gBeforeRename = nullptr;
    EXPECT_EQ(fault.value_or(""), c.Fault ? c.Fault : "");
    EXPECT_EQ(acts, c.Acts);
    std::error_code error;
    if (c.AtName) {
        EXPECT_EQ(Read(name), c.AtName);
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(name, error)));
    }
    EXPECT_EQ(Read(outside), "keep");
    for (int act = 1; c.SecondName && act <= acts; ++act)
        EXPECT_EQ(Read(FDir / ("host's other " + std::to_string(act))),
                  "host's animation " + std::to_string(act));
    EXPECT_EQ(EntriesStarting(".Shirt.dyn."), std::vector<std::string>{}) << "no temporary is left";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, TRenamedDuringCopyTest,
    ::testing::Values(TRenamedDuringCopyCase{"NewFile", false, false, 1, "mine's animation 1", nullptr},
                      TRenamedDuringCopyCase{"NewSharedFile", false, true, 1, "mine's animation 1", nullptr},
                      TRenamedDuringCopyCase{"Removed", true, false, 1, nullptr, "does not exist"},
                      TRenamedDuringCopyCase{
                          "NewSharedFileEachTime", false, true, 3, "host's animation 3",
                          "is shared with another name and was replaced by another file each time it "
                          "was copied"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- A name changed while the bytes are written -------------------------------------------------

/// What another program does while a save writes and syncs its bytes.
std::function<void(const fs::path&)> gWhileWritten;

void ActWhileWritten(const fs::path& path)
{
    if (gWhileWritten)
        gWhileWritten(path);
}

enum class TChange : std::uint8_t
{
    chMadeReadOnly,
    chRenamedOver,  ///< another file renamed over the name
    chRemoved,
    chLinkPut,      ///< a symbolic link to a file elsewhere put at the name
    chHardLinkMade, ///< a second name made of the file
    chFilePut,      ///< a file put at the name
};

struct TChangedCase
{
    const char* Name;
    bool Held;     ///< the name held a file when the save judged it
    TChange Change;
    bool AtRename; ///< at the very rename (after the save's second look); otherwise during the write
    const char* Fault; ///< null: written
};

class TChangedWhileWrittenTest : public TSafeWritesTest, public ::testing::WithParamInterface<TChangedCase>
{
};

// The save looks at the name again right before its rename: a change made while the bytes were
// written and synced is refused with its reason, the temporary removed and the name left as it is;
// a name that held nothing is never given over a file put there even at the very rename. A second
// name made meanwhile keeps the old bytes. Both overloads of the writer follow it.
TEST_P(TChangedWhileWrittenTest, AChangedNameIsRefusedAndKept)
{
    const TChangedCase& c = GetParam();
    const fs::path name = FDir / "Shirt.jyx";
    const fs::path elsewhere = FDir / "elsewhere";
    const fs::path second = FDir / "second name";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held overload" : "plain overload");
        std::error_code ignored;
        for (const fs::path& p : {name, elsewhere, second})
            fs::remove(p, ignored);
        if (c.Held)
            Write(name, "the user's");
        Write(elsewhere, "another's");
        const auto change = [&](const fs::path& at) {
            if (at != name)
                return;
            switch (c.Change) {
            case TChange::chMadeReadOnly:
                fs::permissions(name, fs::perms::owner_read | fs::perms::group_read);
                break;
            case TChange::chRenamedOver:
                fs::copy_file(elsewhere, FDir / "moved");
                fs::rename(FDir / "moved", name);
                break;
            case TChange::chRemoved:
                fs::remove(name);
                break;
            case TChange::chLinkPut:
                fs::remove(name, ignored);
                fs::create_symlink(elsewhere, name);
                break;
            case TChange::chHardLinkMade:
                fs::create_hard_link(name, second);
                break;
            case TChange::chFilePut:
                Write(name, "another's");
                break;
            }
        };
        if (c.AtRename)
            gBeforeRename = change;
        else
            gWhileWritten = change;
        SetBeforeRenameHookForTests(&ActWhileWritten);
        THeldFile written;
        const std::optional<std::string> fault =
            held ? ReplaceFileWith(name, "mine", true, written) : ReplaceFileWith(name, "mine", true);
        SetBeforeRenameHookForTests(nullptr);
        gWhileWritten = nullptr;
        gBeforeRename = nullptr;
        EXPECT_EQ(fault.value_or("written"), c.Fault ? c.Fault : "written");
        EXPECT_EQ(written.Held(), held && !c.Fault);
        EXPECT_EQ(EntriesStarting(".Shirt.jyx."), std::vector<std::string>{}) << "no temporary is left";
        EXPECT_EQ(Read(elsewhere), "another's");
        if (!c.Fault) {
            EXPECT_EQ(Read(name), "mine");
        } else if (c.Change == TChange::chMadeReadOnly) {
            EXPECT_EQ(Read(name), "the user's");
            EXPECT_EQ(Status(name).st_mode & 0777, 0440u);
        } else if (c.Change == TChange::chRemoved) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
        } else {
            EXPECT_EQ(Read(name), "another's");
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(name)), c.Change == TChange::chLinkPut);
        }
        if (c.Change == TChange::chHardLinkMade) {
            EXPECT_EQ(Read(second), "the user's");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TChangedWhileWrittenTest,
    ::testing::Values(
        TChangedCase{"MadeReadOnly", true, TChange::chMadeReadOnly, false,
                     "was made read-only while it was written"},
        TChangedCase{"RenamedOver", true, TChange::chRenamedOver, false, "was replaced while it was written"},
        TChangedCase{"Removed", true, TChange::chRemoved, false, "was removed while it was written"},
        TChangedCase{"LinkPutOverTheFile", true, TChange::chLinkPut, false, "was replaced while it was written"},
        TChangedCase{"HardLinkMade", true, TChange::chHardLinkMade, false, nullptr},
        TChangedCase{"FilePutWhereNothingWas", false, TChange::chFilePut, false,
                     "was made by someone else while it was written"},
        TChangedCase{"LinkPutWhereNothingWas", false, TChange::chLinkPut, false,
                     "was made by someone else while it was written"},
        TChangedCase{"FilePutWhereNothingWasAtTheRename", false, TChange::chFilePut, true,
                     "was made by someone else while it was written"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Faults --------------------------------------------------------------------------------------

// A file that cannot be made says which folder is missing, so the message names both.
TEST_F(TSafeWritesTest, AMissingFolderIsNamedInTheFault)
{
    Write(FDir / "plain", "");
    const struct
    {
        fs::path File;
        std::string Fault;
    } cases[] = {
        {FDir / "gone" / "jyx.py",
         "cannot be written: its folder \"" + (FDir / "gone").string() + "\" does not exist"},
        {FDir / "plain" / "jyx.py",
         "cannot be written: its folder \"" + (FDir / "plain").string() + "\" is not a folder"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> fault = ReplaceFileWith(c.File, "JYX = 0\n", false);
        ASSERT_TRUE(fault) << c.File;
        EXPECT_EQ(*fault, c.Fault);
    }
}

} // namespace
} // namespace tl::foundation
