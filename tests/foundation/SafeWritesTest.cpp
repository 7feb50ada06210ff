// The writers of files in folders that other programs and users share: what a second name, a
// read-only file, another user's file, another thread or a killed save can and cannot make them do.
#include "foundation/SafeFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/CaseNames.h"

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
    ASSERT_FALSE(ReplaceFileWith(target, "newer", false));
    EXPECT_EQ(Entries(), Sorted({".Last.rip.backup", otherLeft[0], "Last.rip", "sub"}));
}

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
