// The saved scene's folder: all of the program's files or none, whatever appears in the folder while
// they are written and wherever a crash ends the save; nothing the save did not make is ever removed,
// nor an older file that cannot go back; a link is never followed; what a crashed save left is settled
// by the next one; a failure names the scene's file and the system's reason, and the save's own
// working folder only when it keeps older files there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <map>
#include <memory>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "exchange/SavedScene.h"
#include "tests/exchange/ExchangeFixtures.h"

/// Runs before the next mkdir of the process that the hook takes (it clears itself then): tests make
/// another save's folder appear at that very moment.
namespace {
std::function<bool(const char*)> gBeforeMkdir; ///< true when it did its work
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    if (gBeforeMkdir && gBeforeMkdir(path))
        gBeforeMkdir = nullptr;
    return int(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

namespace tl::exchange {
namespace {

using testing::ReadBytes;
using testing::TRecordingPort;
using testing::TTempFolder;
using testing::WriteBytes;
namespace fs = std::filesystem;

/// Every entry under the folder, hidden ones too: a file's bytes, "<folder>" or the link's target.
std::map<std::string, std::string> Contents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink())
            contents[name] = "<link to " + fs::read_symlink(it->path()).string() + ">";
        else if (it->is_directory())
            contents[name] = "<folder>";
        else
            contents[name] = ReadBytes(it->path());
    }
    return contents;
}

/// The names under the folder that the save uses for its own work.
std::vector<std::string> WorkingNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Contents(folder))
        if (name.find(".JYX") != std::string::npos)
            names.push_back(name);
    return names;
}

/// The hook that ends the process with SIGKILL at its n-th call (from 0), as a crash there would.
std::function<void()> KillAtStep(int n)
{
    auto calls = std::make_shared<int>(0);
    return [calls, n] {
        if ((*calls)++ == n)
            ::raise(SIGKILL);
    };
}

/// Runs the work in a child process: true when SIGKILL ended it, false when it ran to its end.
bool KilledInChild(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_GT(child, 0) << std::strerror(errno);
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
    return WIFSIGNALED(status);
}

class TSavedSceneTest : public ::testing::Test
{
protected:
    TSavedSceneTest()
        : FFolders(TExchangeFolders::Under(FDir.Path())), FExchange(FPort, FFolders), FSaved(FExchange, FPort)
    {
        MakeFiles();
    }

    /// The program's folders, with a scene, its wind files and an animation to save.
    void MakeFiles()
    {
        FFolders.CreateAll();
        FScene = WriteBytes(FDir.Path() / "My Dress.duf", "scene 1");
        WriteBytes(FFolders.FExchangeFolder / "Animated hair.rwd", "hair 1");
        WriteBytes(FFolders.FExchangeFolder / "Saved wind.rwd", "wind 1");
        WriteBytes(FFolders.FSceneFolder / "NewScene_SimDress_JYX_Dress_JYX.dyn", "frames 1");
    }

    [[nodiscard]] fs::path Folder() const { return FFolders.FSceneFolder / "My Dress"; }
    bool Save()
    {
        FPort.FMessages.clear();
        FPort.FStatus.clear();
        return FSaved.SaveFullDazScene(FScene.string(), {"Dress", "Dress_JYX"});
    }
    /// What the save told after its question.
    [[nodiscard]] std::string Told() const
    {
        return FPort.FMessages.size() == 2 ? FPort.FMessages[1]
                                           : "(" + std::to_string(FPort.FMessages.size()) + " messages)";
    }
    /// A first save, then new contents for the next one: every name of the folder holds an older file.
    void SaveOnceThenChange()
    {
        WriteBytes(FScene, "scene 1");
        WriteBytes(FFolders.FExchangeFolder / "Animated hair.rwd", "hair 1");
        WriteBytes(FFolders.FExchangeFolder / "Saved wind.rwd", "wind 1");
        WriteBytes(FFolders.FSceneFolder / "NewScene_SimDress_JYX_Dress_JYX.dyn", "frames 1");
        ASSERT_TRUE(Save()) << Told();
        WriteBytes(FScene, "scene 2");
        WriteBytes(FFolders.FExchangeFolder / "Animated hair.rwd", "hair 2");
        WriteBytes(FFolders.FExchangeFolder / "Saved wind.rwd", "wind 2");
        WriteBytes(FFolders.FSceneFolder / "NewScene_SimDress_JYX_Dress_JYX.dyn", "frames 2");
    }

    TTempFolder FDir;
    TExchangeFolders FFolders;
    TRecordingPort FPort;
    THostExchange FExchange;
    TSavedScene FSaved;
    fs::path FScene;
};

// A folder the user makes under one of the file names while the save runs (a large "Animated
// hair.rwd" makes it last) stays, with what it holds; the save says it failed and names it, and the
// names it had already replaced hold their older files again.
TEST_F(TSavedSceneTest, AFolderMadeUnderAFileNameDuringTheSaveStaysAndTheSaveFails)
{
    struct TCase
    {
        const char* Name;
        const char* File;
        bool FileBefore; ///< an older file had the name before the user's folder took it
    };
    const TCase cases[] = {{"WhereNothingWas", "Animated hair.rwd", false},
                           {"InPlaceOfAnOlderFile", "Saved wind.rwd", true},
                           {"AtTheLastFile", "My Dress.dsa", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder());
        SaveOnceThenChange();
        if (!c.FileBefore)
            fs::remove(Folder() / c.File);
        const std::map<std::string, std::string> before = Contents(Folder());
        const fs::path users = Folder() / c.File;
        FSaved.FOnPlacing = [&](const std::string& name) {
            if (name != c.File)
                return;
            fs::remove(users);
            fs::create_directory(users);
            WriteBytes(users / "take 3.rwd", "the user's");
        };
        EXPECT_FALSE(Save());
        FSaved.FOnPlacing = nullptr;
        EXPECT_NE(Told().find(users.string()), std::string::npos) << Told();
        EXPECT_NE(Told().find("something other than a file"), std::string::npos) << Told();
        EXPECT_TRUE(std::find(FPort.FStatus.begin(), FPort.FStatus.end(), cSceneSaved) ==
                    FPort.FStatus.end());
        EXPECT_EQ(ReadBytes(users / "take 3.rwd"), "the user's");
        std::map<std::string, std::string> after = Contents(Folder());
        after.erase(c.File);
        after.erase(std::string(c.File) + "/take 3.rwd");
        std::map<std::string, std::string> expected = before;
        expected.erase(c.File);
        EXPECT_EQ(after, expected) << "every other name holds what it held before the save";
    }
}

// A replace that fails halfway (the file to put in place is gone) puts every name back as it was:
// the older files where they were, nothing new where nothing was; the save says it failed.
TEST_F(TSavedSceneTest, AReplaceThatFailsHalfwayPutsEveryNameBack)
{
    for (const char* failing : {"My Dress.duf", "Saved wind.rwd", "My Dress.dsa"}) {
        SCOPED_TRACE(failing);
        fs::remove_all(Folder());
        SaveOnceThenChange();
        fs::remove(Folder() / "Animated hair.rwd"); // placed before the failure where nothing was
        const std::map<std::string, std::string> before = Contents(Folder());
        FSaved.FOnPlacing = [&](const std::string& name) {
            if (name != failing)
                return;
            for (const fs::directory_entry& entry : fs::directory_iterator(Folder()))
                if (entry.path().filename().string().starts_with(".JYX"))
                    fs::remove(entry.path() / name);
        };
        EXPECT_FALSE(Save());
        FSaved.FOnPlacing = nullptr;
        EXPECT_NE(Told().find((Folder() / failing).string()), std::string::npos) << Told();
        EXPECT_NE(Told().find("was left as it was"), std::string::npos) << Told();
        EXPECT_EQ(Contents(Folder()), before);
    }
}

// The scene's folder as a link, to a folder or to nothing, is refused: nothing is written through
// it. A link in the folder under a file's name is replaced as the link it is: what it points to stays.
TEST_F(TSavedSceneTest, LinksAreNeverFollowed)
{
    const fs::path elsewhere = FDir.Path() / "elsewhere";
    fs::create_directory(elsewhere);
    WriteBytes(elsewhere / "mine.txt", "mine");
    for (const fs::path& target : {elsewhere, FDir.Path() / "nothing"}) {
        SCOPED_TRACE(target.string());
        fs::create_directory_symlink(target, Folder());
        EXPECT_FALSE(Save());
        EXPECT_NE(Told().find("is a link"), std::string::npos) << Told();
        EXPECT_TRUE(fs::is_symlink(Folder()));
        EXPECT_EQ(Contents(elsewhere), (std::map<std::string, std::string>{{"mine.txt", "mine"}}));
        EXPECT_FALSE(fs::exists(FDir.Path() / "nothing"));
        fs::remove(Folder());
    }

    fs::create_directory(Folder());
    fs::create_symlink(elsewhere / "mine.txt", Folder() / "Saved wind.rwd");
    ASSERT_TRUE(Save()) << Told();
    EXPECT_FALSE(fs::is_symlink(Folder() / "Saved wind.rwd"));
    EXPECT_EQ(ReadBytes(Folder() / "Saved wind.rwd"), "wind 1");
    EXPECT_EQ(ReadBytes(elsewhere / "mine.txt"), "mine");
    EXPECT_EQ(WorkingNames(Folder()), std::vector<std::string>{});
}

// What saves ended by a crash left is settled by the next save, in every scene's folder: a file moved
// aside whose name the crash left empty goes back first, and a working folder that holds nothing goes.
// A save still running holds its folder locked and keeps it. Whatever cannot be proved a superseded
// copy stays, and the save names where: an older file whose name holds a newer one, a working folder
// without a journal (an earlier program's, which may hold the older scene file) or with one of the
// earlier program's, and anything that is not a file.
TEST_F(TSavedSceneTest, TheNextSaveCleansWhatACrashedSaveLeft)
{
    ASSERT_TRUE(Save()) << Told();
    const fs::path other = FFolders.FSceneFolder / "Other";
    fs::create_directory(other);
    WriteBytes(other / "Other.duf", "other scene");
    const fs::path aside = other / ".JYX replaced.a1b2c3";
    fs::create_directory(aside);
    WriteBytes(aside / "Other.dsa", "other script"); // its name left empty
    WriteBytes(aside / "Other.duf", "older scene");  // its name holds the new one
    const fs::path earlier = other / ".JYX saving.d4e5f6";
    fs::create_directory(earlier);
    WriteBytes(earlier / "Other.duf", "the scene before");
    const fs::path damaged = other / ".JYX saving.m3n4o5";
    fs::create_directory(damaged);
    WriteBytes(damaged / ".JYX commit", "JYX commit 1");
    WriteBytes(damaged / "Other.rwd", "older wind");
    fs::create_directory(other / ".JYX saving.p6q7r8"); // a crash as the working folder was made
    const fs::path mixed = Folder() / ".JYX saving.g7h8i9";
    fs::create_directory(mixed);
    WriteBytes(mixed / "Animation.dsa", "staged");
    fs::create_directory(mixed / "kept");
    WriteBytes(mixed / "kept" / "notes.txt", "mine");

    // A save that runs in another process holds its working folder locked.
    const fs::path running = other / ".JYX saving.j0k1l2";
    fs::create_directory(running);
    WriteBytes(running / "Other.duf", "being written");
    const int lock = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    WriteBytes(FScene, "scene 2");
    EXPECT_TRUE(Save()) << Told();
    ::close(lock);
    EXPECT_EQ(Contents(other),
              (std::map<std::string, std::string>{{"Other.duf", "other scene"},
                                                  {"Other.dsa", "other script"},
                                                  {".JYX replaced.a1b2c3", "<folder>"},
                                                  {".JYX replaced.a1b2c3/Other.duf", "older scene"},
                                                  {".JYX saving.d4e5f6", "<folder>"},
                                                  {".JYX saving.d4e5f6/Other.duf", "the scene before"},
                                                  {".JYX saving.m3n4o5", "<folder>"},
                                                  {".JYX saving.m3n4o5/.JYX commit", "JYX commit 1"},
                                                  {".JYX saving.m3n4o5/Other.rwd", "older wind"},
                                                  {".JYX saving.j0k1l2", "<folder>"},
                                                  {".JYX saving.j0k1l2/Other.duf", "being written"}}));
    EXPECT_NE(Told().find("could not be put back"), std::string::npos) << Told();
    for (const fs::path& kept : {aside, earlier, damaged, mixed})
        EXPECT_NE(Told().find(kept.string()), std::string::npos) << kept << ": " << Told();
    EXPECT_EQ(Told().find(running.string()), std::string::npos) << Told();
    EXPECT_EQ(WorkingNames(Folder()),
              (std::vector<std::string>{".JYX saving.g7h8i9", ".JYX saving.g7h8i9/Animation.dsa",
                                        ".JYX saving.g7h8i9/kept", ".JYX saving.g7h8i9/kept/notes.txt"}));
    EXPECT_EQ(ReadBytes(Folder() / "My Dress.duf"), "scene 2");
}

/// A file system in memory over the folder, in a mount namespace of this thread's own: nothing outside
/// the test sees it, and it goes with the test.
class TSmallFileSystem
{
public:
    TSmallFileSystem(const fs::path& at, const char* size) : FAt(at)
    {
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            FError = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            FError = std::string("no small file system: ") + std::strerror(errno);
            return;
        }
        FMounted = true;
    }
    ~TSmallFileSystem()
    {
        if (FMounted)
            ::umount2(FAt.c_str(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
    [[nodiscard]] const std::string& Error() const { return FError; }

private:
    fs::path FAt;
    bool FMounted = false;
    std::string FError;
};

/// Writes into a file of the folder until the disk is full.
void FillTheDisk(const fs::path& folder)
{
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(1 << 16, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    const int more = ::open((folder / "one more").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_LT(::write(more, "x", 1), 0) << "the disk is full";
    ::close(more);
}

// A crash (SIGKILL) at any step of a save, and again at any step of the clean-up that follows it,
// leaves the folder, once cleaned, holding wholly the older save or wholly the newer one: never a mix,
// and no older file is lost. A save whose commit fails (a folder the user makes under one of its
// names) is turned back however the crash cuts it. The clean-up needs no room on the disk for it: it
// settles a folder as well when the disk filled up after the crash.
TEST_F(TSavedSceneTest, ACrashAnywhereLeavesTheOlderOrTheNewerSave)
{
    struct TCase
    {
        const char* Name;
        bool UsersFolder; ///< the user puts a folder for "Animated hair.rwd" as the save places it
        bool FullDisk;    ///< the disk is full from the crash on
    };
    const TCase cases[] = {{"Succeeding", false, false},
                           {"TurnedBack", true, false},
                           {"SucceedingOnAFullDisk", false, true},
                           {"TurnedBackOnAFullDisk", true, true}};
    // Hundreds of saves: in memory, where a sync costs nothing and a crash of the process keeps all.
    TSmallFileSystem memory(FDir.Path(), "16m");
    ASSERT_EQ(memory.Error(), "");
    MakeFiles();
    const fs::path users = Folder() / "Animated hair.rwd";
    const auto reset = [&](bool usersFolder) {
        FSaved.FOnPlacing = nullptr;
        fs::remove_all(Folder());
        SaveOnceThenChange();
        FSaved.FOnPlacing = [&, usersFolder](const std::string& name) {
            if (usersFolder && name == users.filename()) {
                fs::remove(users);
                fs::create_directory(users);
            }
        };
    };
    reset(false);
    const std::map<std::string, std::string> older = Contents(Folder());
    ASSERT_TRUE(Save()) << Told();
    const std::map<std::string, std::string> newer = Contents(Folder());
    std::map<std::string, std::string> olderBesideUsers = older; // the user's folder took that name
    olderBesideUsers[users.filename().string()] = "<folder>";
    const auto whole = [&](const std::map<std::string, std::string>& contents, bool usersFolder) {
        return contents == older || contents == newer || (usersFolder && contents == olderBesideUsers);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int mixes = 0;
        for (int step = 0, saveEnded = true; saveEnded; ++step) {
            SCOPED_TRACE("save ended at step " + std::to_string(step));
            // -1: the clean-up runs through. When the crash left a mix of the two saves, the clean-up
            // that settles it is ended first at each of its own steps in turn.
            bool mixed = false;
            for (int cleanStep = -1; cleanStep < 0 || mixed; ++cleanStep) {
                SCOPED_TRACE("clean-up ended at step " + std::to_string(cleanStep));
                fs::remove(FDir.Path() / "filler");
                reset(c.UsersFolder);
                FSaved.FOnStep = KillAtStep(step);
                saveEnded = KilledInChild([&] { Save(); });
                FSaved.FOnStep = nullptr;
                if (!saveEnded)
                    break;
                if (c.FullDisk)
                    FillTheDisk(FDir.Path());
                if (cleanStep < 0) {
                    std::map<std::string, std::string> names = Contents(Folder());
                    std::erase_if(names, [](const auto& entry) { return entry.first.starts_with(".JYX"); });
                    mixed = !whole(names, c.UsersFolder);
                    mixes += mixed ? 1 : 0;
                } else if (!KilledInChild(
                               [&] { CleanCrashedSaves(FFolders.FSceneFolder, KillAtStep(cleanStep)); }))
                    break;
                EXPECT_EQ(CleanCrashedSaves(FFolders.FSceneFolder), std::vector<fs::path>{});
                const std::map<std::string, std::string> now = Contents(Folder());
                EXPECT_TRUE(whole(now, c.UsersFolder)) << ::testing::PrintToString(now);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
        EXPECT_GT(mixes, 2) << "crashes in the middle of the commit were tried";
    }
    fs::remove(FDir.Path() / "filler");
}

/// The journal of a working folder a crashed save left: the file the clean-up reads first.
fs::path JournalIn(const fs::path& working)
{
    for (const char* name : {".JYX journal", ".JYX commit", ".JYX undo"})
        if (fs::is_regular_file(working / name))
            return working / name;
    return {};
}

/// Flips one bit of the file in place.
void FlipBit(const fs::path& file, std::size_t bit)
{
    std::string bytes = ReadBytes(file);
    bytes[(bit / 8) % bytes.size()] = char(bytes[(bit / 8) % bytes.size()] ^ (1 << (bit % 8)));
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    WriteBytes(file, bytes);
}

/// The top-level working folders under the folder.
std::vector<fs::path> WorkingFolders(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".JYX"))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

/// Where the journal of the working folder left in the folder says its save stood ("staging",
/// "commit", "done", "undo"), empty when no working folder holds one.
std::string JournalStage(const fs::path& folder)
{
    for (const fs::path& working : WorkingFolders(folder))
        if (fs::is_regular_file(working / ".JYX journal")) {
            const std::string bytes = ReadBytes(working / ".JYX journal");
            const std::size_t first = bytes.find('\0');
            return first == std::string::npos
                       ? ""
                       : bytes.substr(first + 1, bytes.find('\0', first + 1) - first - 1);
        }
    return {};
}

ino_t InodeOf(const fs::path& path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

/// Writes other bytes of the same size over the file in place, then sets its times back as they were,
/// as a tool that keeps a file's dates does: only the inode's change time tells. Returns the bytes.
std::string RewriteInPlaceWithItsTimesSetBack(const fs::path& file)
{
    struct stat before = {};
    EXPECT_EQ(::stat(file.c_str(), &before), 0) << file;
    // A kernel that stamps inodes by the coarse clock gives the rewrite a change time of its own only
    // once that clock has passed the file's.
    for (timespec now = {}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                            std::pair(now.tv_sec, now.tv_nsec) <= std::pair(before.st_ctim.tv_sec, before.st_ctim.tv_nsec);)
        std::this_thread::yield();
    const std::string bytes(std::size_t(before.st_size), 'u');
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << std::strerror(errno);
    return bytes;
}

/// What the user does to the saved scene's folder between a crashed save and the clean-up after it.
struct TUsersChange
{
    const char* Name;
    const char* File; ///< the scene's file it deletes, replaces, or makes read-only
    enum : std::uint8_t
    {
        ucNothing,
        ucDelete,
        ucReplace, ///< as an editor saves: a new file renamed over the name
        ucRewriteInPlace, ///< same size, its modification time set back
        ucReadOnly,
        ucFlipJournalBit,
    } Change;
};

// A crash at any step of a save, then the user's own change in the folder (a saved file deleted or
// replaced, a file made read-only, a bit of the journal flipped), then the clean-up: nothing is lost.
// The clean-up removes a file only when it is a superseded copy of a file whole under its name; the
// other names hold wholly the older save or wholly the newer one; what it keeps it names; a journal
// that does not read back whole leaves its folder and the scene's names untouched; a file the user
// replaced or made read-only keeps the user's bytes. A commit the crash cut short goes forward even
// where the user deleted or replaced a name it had placed, and is turned back only when a name still
// to be placed holds a file it did not see or a read-only one; a commit done is never turned back.
TEST_F(TSavedSceneTest, TheUsersChangesAfterACrashNeverLoseAFile)
{
    const TUsersChange changes[] = {
        {"Nothing", "", TUsersChange::ucNothing},
        {"DeletedTheSceneFile", "My Dress.duf", TUsersChange::ucDelete},
        {"ReplacedTheSceneFile", "My Dress.duf", TUsersChange::ucReplace},
        {"DeletedTheLastFile", "My Dress.dsa", TUsersChange::ucDelete},
        {"ReplacedTheLastFile", "My Dress.dsa", TUsersChange::ucReplace},
        {"RewroteTheLastFileInPlaceWithItsTimeSetBack", "My Dress.dsa", TUsersChange::ucRewriteInPlace},
        {"MadeAFileReadOnly", "Saved wind.rwd", TUsersChange::ucReadOnly},
        {"FlippedAJournalBit", "", TUsersChange::ucFlipJournalBit},
    };
    TSmallFileSystem memory(FDir.Path(), "16m");
    ASSERT_EQ(memory.Error(), "");
    MakeFiles();
    SaveOnceThenChange();
    const std::map<std::string, std::string> older = Contents(Folder());
    ASSERT_TRUE(Save()) << Told();
    const std::map<std::string, std::string> newer = Contents(Folder());
    for (const TUsersChange& c : changes) {
        SCOPED_TRACE(c.Name);
        int flipped = 0;
        for (int step = 0;; ++step) {
            SCOPED_TRACE("save ended at step " + std::to_string(step));
            fs::remove_all(Folder());
            SaveOnceThenChange();
            const fs::path file = Folder() / c.File;
            const ino_t olderFile = InodeOf(file);
            FSaved.FOnStep = KillAtStep(step);
            const bool ended = KilledInChild([&] { Save(); });
            FSaved.FOnStep = nullptr;
            if (!ended)
                break;
            const std::string stage = JournalStage(Folder());
            const bool placed = *c.File != '\0' && InodeOf(file) != olderFile;
            std::string usersBytes = "the user's " + std::string(c.File);
            switch (c.Change) {
            case TUsersChange::ucNothing:
                break;
            case TUsersChange::ucDelete:
                fs::remove(file);
                break;
            case TUsersChange::ucReplace:
                WriteBytes(Folder() / "edited.tmp", usersBytes);
                fs::rename(Folder() / "edited.tmp", file);
                break;
            case TUsersChange::ucRewriteInPlace:
                usersBytes = RewriteInPlaceWithItsTimesSetBack(file);
                break;
            case TUsersChange::ucReadOnly:
                fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                break;
            case TUsersChange::ucFlipJournalBit:
                for (const fs::path& working : WorkingFolders(Folder()))
                    if (const fs::path journal = JournalIn(working); !journal.empty()) {
                        FlipBit(journal, std::size_t(step) * 37);
                        ++flipped;
                    }
                break;
            }
            const std::map<std::string, std::string> before = Contents(Folder());
            std::vector<fs::path> kept = CleanCrashedSaves(FFolders.FSceneFolder);
            std::sort(kept.begin(), kept.end());
            const std::map<std::string, std::string> after = Contents(Folder());

            EXPECT_EQ(kept, WorkingFolders(Folder())) << "every working folder left is named";
            const bool damaged = c.Change == TUsersChange::ucFlipJournalBit && !kept.empty();
            if (damaged) {
                EXPECT_EQ(after, before) << "nothing is changed after a damaged journal";
            }
            std::map<std::string, std::string> names = after;
            std::erase_if(names, [](const auto& entry) { return entry.first.starts_with(".JYX"); });
            std::map<std::string, std::string> olderNames = older;
            std::map<std::string, std::string> newerNames = newer;
            const bool usersFile = c.Change == TUsersChange::ucReplace || c.Change == TUsersChange::ucRewriteInPlace;
            if (c.Change == TUsersChange::ucDelete || usersFile) {
                const auto at = names.find(c.File);
                if (usersFile) {
                    EXPECT_TRUE(at != names.end() && at->second == usersBytes) << "the user's file stays";
                } else {
                    EXPECT_TRUE(at == names.end() || at->second == older.at(c.File) ||
                                at->second == newer.at(c.File));
                }
                for (auto* contents : {&names, &olderNames, &newerNames})
                    contents->erase(c.File);
            }
            if (c.Change == TUsersChange::ucReadOnly) {
                EXPECT_EQ(after.at(c.File), before.at(c.File)) << "a read-only file keeps its bytes";
            }
            if (!damaged) {
                EXPECT_TRUE(names == olderNames || names == newerNames) << ::testing::PrintToString(names);
                const bool usersFileToCome = !placed && (usersFile || c.Change == TUsersChange::ucReadOnly);
                if (stage == "done" || (stage == "commit" && !usersFileToCome)) {
                    EXPECT_EQ(names, newerNames) << "a commit goes forward from the stage " << stage;
                } else if (!stage.empty()) {
                    EXPECT_EQ(names, olderNames) << "a save is turned back from the stage " << stage;
                }
            }
            // A file gone is superseded (its name holds a file) or a new file of a save that did not
            // commit (the names hold the older save).
            for (const auto& [path, bytes] : before) {
                const std::string name = fs::path(path).filename().string();
                if (bytes == "<folder>" || name.starts_with(".JYX") ||
                    std::any_of(after.begin(), after.end(), [&](const auto& e) { return e.second == bytes; }))
                    continue;
                const bool superseded = fs::is_regular_file(fs::symlink_status(Folder() / name));
                const bool uncommitted =
                    newer.contains(name) && newer.at(name) == bytes && names == olderNames;
                EXPECT_TRUE(superseded || uncommitted)
                    << path << " (" << bytes << ") was removed and nothing holds its name";
            }
            if (::testing::Test::HasFailure())
                return;
        }
        if (c.Change == TUsersChange::ucFlipJournalBit) {
            EXPECT_GT(flipped, 10) << "journals at many steps were damaged";
        }
    }
}

// A bit flipped in any byte of the journal of a commit a crash cut short is seen: the clean-up then
// changes nothing, neither the mixed names nor the older files beside them, and names the folder.
TEST_F(TSavedSceneTest, AJournalWithABitFlippedInAnyByteIsKeptAndNothingChanged)
{
    TSmallFileSystem memory(FDir.Path(), "16m");
    ASSERT_EQ(memory.Error(), "");
    MakeFiles();
    SaveOnceThenChange();
    FSaved.FOnPlacing = [](const std::string& name) {
        if (name == "NewScene_SimDress_JYX_Dress_JYX.dyn")
            ::raise(SIGKILL);
    };
    ASSERT_TRUE(KilledInChild([&] { Save(); }));
    FSaved.FOnPlacing = nullptr;
    const std::vector<fs::path> working = WorkingFolders(Folder());
    ASSERT_EQ(working.size(), 1u);
    const fs::path journal = JournalIn(working.front());
    ASSERT_FALSE(journal.empty());
    const std::map<std::string, std::string> before = Contents(Folder());
    ASSERT_EQ(before.at("My Dress.duf"), "scene 2") << "the crash left the two saves mixed";
    ASSERT_EQ(before.at("NewScene_SimDress_JYX_Dress_JYX.dyn"), "frames 1")
        << "the crash left the saves mixed";
    const std::size_t bytes = ReadBytes(journal).size();
    for (std::size_t byte = 0; byte < bytes; ++byte) {
        const std::size_t bit = byte * 8 + byte % 8;
        FlipBit(journal, bit);
        const std::map<std::string, std::string> damaged = Contents(Folder());
        EXPECT_EQ(CleanCrashedSaves(FFolders.FSceneFolder), working) << "bit " << bit;
        EXPECT_EQ(Contents(Folder()), damaged) << "bit " << bit;
        if (::testing::Test::HasFailure())
            return;
        FlipBit(journal, bit);
    }
    // Whole again, it finishes the commit.
    EXPECT_EQ(CleanCrashedSaves(FFolders.FSceneFolder), std::vector<fs::path>{});
    EXPECT_EQ(ReadBytes(Folder() / "NewScene_SimDress_JYX_Dress_JYX.dyn"), "frames 2");
    EXPECT_EQ(WorkingFolders(Folder()), std::vector<fs::path>{});
}

// An older file of the scene's folder that the user made read-only is refused, in the words of the
// program's other writers, and the folder is left as it was: made so before the save, or while the
// save made its files (checked again before the first name changes).
TEST_F(TSavedSceneTest, AReadOnlyOlderFileIsRefusedAndTheFolderLeftAsItWas)
{
    for (const bool whileSaving : {false, true}) {
        SCOPED_TRACE(whileSaving ? "made read-only while the save made its files" : "read-only before");
        fs::remove_all(Folder());
        SaveOnceThenChange();
        const fs::path wind = Folder() / "Saved wind.rwd";
        const auto readOnly = [&] { ::chmod(wind.c_str(), 0444); };
        if (whileSaving)
            FSaved.FOnStep = [&] {
                for (const std::string& name : WorkingNames(Folder()))
                    if (name.ends_with("/Saved wind.rwd"))
                        readOnly();
            };
        else
            readOnly();
        const std::map<std::string, std::string> before = Contents(Folder());
        EXPECT_FALSE(Save());
        FSaved.FOnStep = nullptr;
        EXPECT_NE(Told().find(wind.string() + " is read-only."), std::string::npos) << Told();
        EXPECT_NE(Told().find("was left as it was"), std::string::npos) << Told();
        EXPECT_EQ(Contents(Folder()), before);
        ::chmod(wind.c_str(), 0644);
    }
}

// Two saves of one scene at once never mix their files: the second one's commit waits for the
// first one's to end, and then the folder holds wholly the second save; both say they saved.
TEST_F(TSavedSceneTest, TwoSavesAtOnceDoNotMixTheirFiles)
{
    SaveOnceThenChange();
    int waiting[2] = {-1, -1};
    ASSERT_EQ(::pipe(waiting), 0);
    pid_t second = -1;
    FSaved.FOnPlacing = [&](const std::string& name) {
        if (name != "Saved wind.rwd")
            return;
        // The first save has put its first files in place: the second one starts now (another
        // program's, as this one runs no save inside another), with files of its own, and runs until
        // it waits or ends.
        WriteBytes(FScene, "scene 3");
        WriteBytes(FFolders.FExchangeFolder / "Animated hair.rwd", "hair 3");
        WriteBytes(FFolders.FExchangeFolder / "Saved wind.rwd", "wind 3");
        WriteBytes(FFolders.FSceneFolder / "NewScene_SimDress_JYX_Dress_JYX.dyn", "frames 3");
        second = ::fork();
        if (second == 0) {
            ::close(waiting[0]);
            TSavedScene other(FExchange, FPort);
            other.FOnWaiting = [&] {
                if (waiting[1] >= 0)
                    ::write(waiting[1], "w", 1), ::close(std::exchange(waiting[1], -1));
            };
            // The port's clock is a fake one: each turn of the wait takes real time here, as long as
            // the program's own turn, so that a first save slowed by a busy machine still ends first.
            FPort.FOnPump = [](std::int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
            ::_exit(other.SaveFullDazScene(FScene.string(), {"Dress", "Dress_JYX"}) ? 0 : 1);
        }
        ::close(std::exchange(waiting[1], -1));
        char got = 0;
        (void)::read(waiting[0], &got, 1); // a byte when it waits, nothing when it ended first
    };
    EXPECT_TRUE(Save()) << Told();
    FSaved.FOnPlacing = nullptr;
    ::close(waiting[0]);
    ASSERT_GT(second, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second save said it failed";
    std::map<std::string, std::string> names = Contents(Folder());
    std::erase_if(names, [](const auto& entry) { return entry.first.starts_with(".JYX"); });
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"My Dress.duf", "scene 3"},
                                                         {"Animated hair.rwd", "hair 3"},
                                                         {"Saved wind.rwd", "wind 3"},
                                                         {"NewScene_SimDress_JYX_Dress_JYX.dyn", "frames 3"},
                                                         {"Animation.dsa", names["Animation.dsa"]},
                                                         {"My Dress.dsa", names["My Dress.dsa"]}}));
    EXPECT_EQ(WorkingNames(Folder()), std::vector<std::string>{});
}

// The scene's folder made by another save between this save's look and its own making of it is
// the folder to save into, not a failure.
TEST_F(TSavedSceneTest, AFolderAnotherSaveMakesAtTheSameMomentIsSavedInto)
{
    gBeforeMkdir = [&](const char* path) {
        return fs::path(path) == Folder() && ::syscall(SYS_mkdirat, AT_FDCWD, path, 0777) == 0;
    };
    EXPECT_TRUE(Save()) << Told();
    const bool raced = !gBeforeMkdir;
    gBeforeMkdir = nullptr;
    EXPECT_TRUE(raced) << "the folder was made by the save";
    EXPECT_EQ(ReadBytes(Folder() / "My Dress.duf"), "scene 1");
    EXPECT_EQ(WorkingNames(Folder()), std::vector<std::string>{});
}

// A failed save that cannot put the names back (the folder turned read-only, as for a user without
// rights to it) keeps the older files in its working folder and names it; the next save that can puts
// them back.
TEST_F(TSavedSceneTest, OlderFilesThatCannotGoBackAreKeptAndNamed)
{
    SaveOnceThenChange();
    const std::map<std::string, std::string> older = Contents(Folder());
    // As root the folder's rights do not bite: the save runs as nobody, in a child, on files of its own.
    constexpr uid_t cNobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(FDir.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), cNobody, cNobody), 0);
    }
    int told[2] = {-1, -1};
    ASSERT_EQ(::pipe(told), 0);
    FSaved.FOnPlacing = [&](const std::string& name) {
        if (name == "Animation.dsa") // the scene file and its animation are in place by then
            ::chmod(Folder().c_str(), 0555);
    };
    const bool ended = KilledInChild([&] {
        if (root && (::setgid(cNobody) != 0 || ::setuid(cNobody) != 0))
            ::_exit(2);
        const bool saved = Save();
        const std::string text = Told() + (saved ? " (saved)" : "");
        ::write(told[1], text.data(), text.size());
        ::_exit(0);
    });
    ::close(told[1]);
    std::string message(4096, '\0');
    const ssize_t got = ::read(told[0], message.data(), message.size());
    message.resize(std::size_t(std::max<ssize_t>(got, 0)));
    ::close(told[0]);
    ::chmod(Folder().c_str(), 0755);
    FSaved.FOnPlacing = nullptr;
    ASSERT_FALSE(ended);

    const std::vector<std::string> working = WorkingNames(Folder());
    ASSERT_FALSE(working.empty()) << message;
    const fs::path staging = Folder() / working.front();
    EXPECT_NE(message.find("cannot be written: Permission denied."), std::string::npos) << message;
    EXPECT_NE(message.find("kept in the folder " + staging.string()), std::string::npos) << message;
    for (const auto& [name, bytes] : older)
        EXPECT_TRUE(ReadBytes(Folder() / name) == bytes || ReadBytes(staging / name) == bytes) << name;
    EXPECT_EQ(ReadBytes(staging / "My Dress.duf"), "scene 1");
    EXPECT_EQ(ReadBytes(staging / "NewScene_SimDress_JYX_Dress_JYX.dyn"), "frames 1");

    EXPECT_EQ(CleanCrashedSaves(FFolders.FSceneFolder), std::vector<fs::path>{});
    EXPECT_EQ(Contents(Folder()), older);
}

// Another save's clean-up of crashed saves that runs between this save's making of its working folder
// and its lock cannot end this save: it goes on, whole. When the clean-up takes the folder after the
// save opened it, the save's lock holds a folder no longer under its name, which it must see, even
// where another folder of the same name was made since (that one is not the save's, and stays).
TEST_F(TSavedSceneTest, ACleanUpBetweenMakingTheWorkingFolderAndLockingItLeavesTheSaveGoing)
{
    struct TCase
    {
        const char* Name;
        int Step;      ///< the step, counted from the working folder's making, where the clean-up runs
        bool MadeAnew; ///< a folder of the same name is made after the clean-up
    };
    for (const TCase& c :
         {TCase{"BeforeItIsOpened", 0, false}, TCase{"BetweenItsOpeningAndItsLock", 1, false},
          TCase{"AndAFolderOfTheSameNameMadeAnew", 1, true}}) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder());
        SaveOnceThenChange();
        int steps = 0;
        int cleanUps = 0;
        std::vector<std::string> madeAnew;
        FSaved.FOnStep = [&] {
            const std::vector<std::string> working = WorkingNames(Folder());
            if (cleanUps == 0 && !working.empty() && steps++ == c.Step) {
                ++cleanUps;
                EXPECT_EQ(CleanCrashedSaves(FFolders.FSceneFolder), std::vector<fs::path>{});
                EXPECT_EQ(WorkingNames(Folder()), std::vector<std::string>{}) << "taken by the clean-up";
                if (c.MadeAnew) {
                    fs::create_directory(Folder() / working.front());
                    madeAnew = working;
                }
            }
        };
        EXPECT_TRUE(Save()) << Told();
        FSaved.FOnStep = nullptr;
        EXPECT_EQ(cleanUps, 1);
        EXPECT_EQ(ReadBytes(Folder() / "My Dress.duf"), "scene 2");
        EXPECT_EQ(ReadBytes(Folder() / "Animated hair.rwd"), "hair 2");
        EXPECT_EQ(WorkingNames(Folder()), madeAnew);
    }
}

// A disk that fills up during the save: the user learns which of the scene's files could not be
// written and why, in the system's words; the save's working names appear nowhere, and the folder
// it made is gone again.
TEST_F(TSavedSceneTest, AFullDiskNamesTheScenesFileAndTheReason)
{
    TSmallFileSystem small(FFolders.FSceneFolder, "64k");
    ASSERT_EQ(small.Error(), "")
        << "the full disk is made with a small tmpfs (as root or in a user namespace)";
    WriteBytes(FScene, std::string(256 * 1024, 's'));
    EXPECT_FALSE(Save());
    EXPECT_NE(
        Told().find((Folder() / "My Dress.duf").string() + " cannot be written: No space left on device."),
        std::string::npos)
        << Told();
    EXPECT_EQ(Told().find(".JYX"), std::string::npos) << Told();
    EXPECT_FALSE(fs::exists(Folder()));
}

// A file put under a name still to be placed while the commit runs, or made read-only there, is never
// replaced: it goes straight back as it is placed, the save turns every name back and says so at once,
// naming the file, and leaves no working folder for the next start to name.
TEST_F(TSavedSceneTest, AFileChangedAtANameStillToBePlacedTurnsTheCommitBack)
{
    struct TCase
    {
        const char* Name;
        const char* File;
        enum : std::uint8_t
        {
            ucReplace, ///< as an editor saves: a new file renamed over the name
            ucPutWhereNothingWas,
            ucReadOnly,
            ucRewriteInPlace ///< same size, its modification time set back
        } Change;
        const char* Told;
    };
    const TCase cases[] = {{"Replaced", "My Dress.dsa", TCase::ucReplace,
                            " was changed while the scene was saved: it stays as it is."},
                           {"RewrittenInPlaceWithItsTimeSetBack", "Saved wind.rwd", TCase::ucRewriteInPlace,
                            " was changed while the scene was saved: it stays as it is."},
                           {"PutWhereNothingWas", "Animated hair.rwd", TCase::ucPutWhereNothingWas,
                            " was changed while the scene was saved: it stays as it is."},
                           {"MadeReadOnly", "Saved wind.rwd", TCase::ucReadOnly, " is read-only."}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder());
        SaveOnceThenChange();
        const fs::path file = Folder() / c.File;
        if (c.Change == TCase::ucPutWhereNothingWas)
            fs::remove(file);
        std::map<std::string, std::string> before = Contents(Folder());
        std::string users = "the user's";
        FSaved.FOnPlacing = [&](const std::string& name) {
            if (name != c.File)
                return;
            if (c.Change == TCase::ucReadOnly) {
                ::chmod(file.c_str(), 0444);
                return;
            }
            if (c.Change == TCase::ucRewriteInPlace) {
                users = RewriteInPlaceWithItsTimesSetBack(file);
                return;
            }
            WriteBytes(Folder() / "edited.tmp", users);
            fs::rename(Folder() / "edited.tmp", file);
        };
        EXPECT_FALSE(Save());
        FSaved.FOnPlacing = nullptr;
        EXPECT_NE(Told().find(file.string() + c.Told), std::string::npos) << Told();
        EXPECT_NE(Told().find("was left as it was"), std::string::npos) << Told();
        EXPECT_TRUE(FPort.FStatus.empty()) << FPort.FStatus.front();
        if (c.Change != TCase::ucReadOnly)
            before[c.File] = users;
        EXPECT_EQ(Contents(Folder()), before);
        ::chmod(file.c_str(), 0644);
    }
}

// A save that finds another save's commit in its folder waits for it as the host waits do: the busy
// panels are shown and the window's messages processed, where a click that saves again is answered
// as busy; the wait ends when the other commit does, or after its bound, the folder left as it was.
TEST_F(TSavedSceneTest, ASaveWaitingForAnotherOneKeepsTheWindowAnswering)
{
    struct TCase
    {
        const char* Name;
        std::int32_t ReleaseAtPump; ///< the other save's commit ends there; 0: never
    };
    for (const TCase& c : {TCase{"TheOtherEnds", 3}, TCase{"TheOtherNeverEnds", 0}}) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder());
        SaveOnceThenChange();
        const std::map<std::string, std::string> before = Contents(Folder());
        int lock = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        FPort.FPumps = 0;
        FPort.FClockMs = 0;
        std::int32_t busyAtPump = -1;
        int nested = -1;
        FPort.FOnPump = [&](std::int32_t pump) {
            if (pump == 1) {
                busyAtPump = FPort.FBusyDepth;
                const std::size_t told = FPort.FMessages.size();
                nested = FSaved.SaveFullDazScene(FScene.string(), {"Dress", "Dress_JYX"}) ? 1 : 0;
                EXPECT_EQ(FPort.FMessages.size(), told) << "the click during the wait asked nothing";
            }
            if (pump == c.ReleaseAtPump)
                ::close(std::exchange(lock, -1));
        };
        const bool saved = Save();
        FPort.FOnPump = nullptr;
        if (lock >= 0)
            ::close(lock);
        EXPECT_EQ(busyAtPump, 1) << "the busy panels are shown while the save waits";
        EXPECT_EQ(nested, 0) << "a save clicked during the wait is answered as busy";
        EXPECT_EQ(FPort.FBusyDepth, 0);
        if (c.ReleaseAtPump > 0) {
            EXPECT_TRUE(saved) << Told();
            EXPECT_EQ(FPort.FPumps, c.ReleaseAtPump);
            EXPECT_EQ(ReadBytes(Folder() / "My Dress.duf"), "scene 2");
        } else {
            EXPECT_FALSE(saved);
            EXPECT_NE(Told().find("is being saved by another save, which has not finished."),
                      std::string::npos)
                << Told();
            EXPECT_EQ(FPort.FClockMs, 30000) << "the wait's bound, on the window's clock";
            EXPECT_EQ(Contents(Folder()), before);
        }
    }
}

// A leftover working folder that another folder takes the place of between the clean-up's opening of
// it and its lock is not the one the clean-up locked: the folder now under its name (a running save's)
// keeps what it holds.
TEST_F(TSavedSceneTest, TheCleanUpLeavesAFolderPutUnderALeftoversNameBeforeItsLock)
{
    ASSERT_TRUE(Save()) << Told();
    const fs::path leftover = Folder() / ".JYX saving.a1b2c3"; // a crash as it was made: it holds nothing
    fs::create_directory(leftover);
    int running = -1;
    int steps = 0;
    EXPECT_EQ(CleanCrashedSaves(FFolders.FSceneFolder,
                                [&] {
                                    if (steps++ != 0)
                                        return;
                                    fs::remove(leftover);
                                    fs::create_directory(leftover);
                                    WriteBytes(leftover / "My Dress.duf", "being written");
                                    running = ::open(leftover.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                                    ASSERT_EQ(::flock(running, LOCK_EX | LOCK_NB), 0);
                                }),
              std::vector<fs::path>{});
    ::close(running);
    EXPECT_GT(steps, 0);
    EXPECT_EQ(ReadBytes(leftover / "My Dress.duf"), "being written");
}

// A FIFO put at one of the files the save copies, after the save looked at it, never holds the
// window: the save is refused at once, naming the file, and the older save stays as it was.
TEST_F(TSavedSceneTest, AFifoPutAtACopiedFileRefusesTheSaveAndNeverHoldsIt)
{
    const fs::path sources[] = {FScene, FFolders.FExchangeFolder / "Saved wind.rwd",
                                FFolders.FSceneFolder / "NewScene_SimDress_JYX_Dress_JYX.dyn"};
    for (const fs::path& source : sources) {
        SCOPED_TRACE(source.filename().string());
        fs::remove_all(Folder());
        SaveOnceThenChange();
        const std::map<std::string, std::string> before = Contents(Folder());
        // At the save's first step: past its look at the scene, before any file is copied.
        FSaved.FOnStep = [&, swapped = false]() mutable {
            if (std::exchange(swapped, true))
                return;
            const fs::path fifo = source.parent_path() / "fifo.tmp";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            fs::rename(fifo, source);
        };
        std::packaged_task<bool()> task([&] { return Save(); });
        std::future<bool> saved = task.get_future();
        std::thread saving(std::move(task));
        // A save that opened the FIFO blocks without a step more: it is let go (a writer comes and
        // goes) so that the test fails instead of hanging.
        const bool returned = saved.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!returned)
            ::close(::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        saving.join();
        FSaved.FOnStep = nullptr;
        ASSERT_TRUE(returned) << "the save stayed blocked at the FIFO";
        EXPECT_FALSE(saved.get());
        EXPECT_NE(Told().find("The file " + source.string() + " cannot be read: it is not a regular file."),
                  std::string::npos)
            << Told();
        EXPECT_NE(Told().find("was left as it was"), std::string::npos) << Told();
        EXPECT_EQ(Contents(Folder()), before);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(source)));
        fs::remove(source);
        WriteBytes(source, "restored");
    }
}

} // namespace
} // namespace tl::exchange
