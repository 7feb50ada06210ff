// The saved scene's folder: all of the program's files or none, whatever appears in the folder while
// they are written; nothing the save did not make is ever removed; a link is never followed; what a
// crashed save left is cleaned by the next one; a failure names the scene's file and the system's
// reason, never the save's own working names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include "exchange/SavedScene.h"
#include "tests/exchange/ExchangeFixtures.h"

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

class TSavedSceneTest : public ::testing::Test
{
protected:
    TSavedSceneTest()
        : FFolders(TExchangeFolders::Under(FDir.Path())), FExchange(FPort, FFolders), FSaved(FExchange, FPort)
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
        ASSERT_TRUE(Save()) << Told();
        WriteBytes(FScene, "scene 2");
        WriteBytes(FFolders.FExchangeFolder / "Animated hair.rwd", "hair 2");
        WriteBytes(FFolders.FExchangeFolder / "Saved wind.rwd", "wind 2");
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

// What saves ended by a crash left (their working folders, the older files they had moved aside) is
// cleaned by the next save, in every scene's folder: a file moved aside whose name the crash left
// empty goes back first. A save still running holds its folder locked and keeps it, and whatever in
// a leftover is not a file stays.
TEST_F(TSavedSceneTest, TheNextSaveCleansWhatACrashedSaveLeft)
{
    ASSERT_TRUE(Save()) << Told();
    const fs::path other = FFolders.FSceneFolder / "Other";
    fs::create_directory(other);
    WriteBytes(other / "Other.duf", "other scene");
    fs::create_directory(other / ".JYX replaced.a1b2c3");
    WriteBytes(other / ".JYX replaced.a1b2c3" / "Other.dsa", "other script"); // its name left empty
    WriteBytes(other / ".JYX replaced.a1b2c3" / "Other.duf", "older scene");  // its name holds the new one
    fs::create_directory(other / ".JYX saving.d4e5f6");
    WriteBytes(other / ".JYX saving.d4e5f6" / "Other.duf", "half a sce");
    fs::create_directory(Folder() / ".JYX saving.g7h8i9");
    WriteBytes(Folder() / ".JYX saving.g7h8i9" / "Animation.dsa", "staged");
    fs::create_directory(Folder() / ".JYX saving.g7h8i9" / "kept");
    WriteBytes(Folder() / ".JYX saving.g7h8i9" / "kept" / "notes.txt", "mine");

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
                                                  {".JYX saving.j0k1l2", "<folder>"},
                                                  {".JYX saving.j0k1l2/Other.duf", "being written"}}));
    EXPECT_EQ(WorkingNames(Folder()),
              (std::vector<std::string>{".JYX saving.g7h8i9", ".JYX saving.g7h8i9/kept",
                                        ".JYX saving.g7h8i9/kept/notes.txt"}));
    EXPECT_EQ(ReadBytes(Folder() / "My Dress.duf"), "scene 2");
}

/// A file system of a few pages over the folder, in a mount namespace of this thread's own: nothing
/// outside the test sees it, and it goes with the test.
class TSmallFileSystem
{
public:
    explicit TSmallFileSystem(const fs::path& at) : FAt(at)
    {
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            FError = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0) {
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

// A disk that fills up during the save: the user learns which of the scene's files could not be
// written and why, in the system's words; the save's working names appear nowhere, and the folder
// it made is gone again.
TEST_F(TSavedSceneTest, AFullDiskNamesTheScenesFileAndTheReason)
{
    TSmallFileSystem small(FFolders.FSceneFolder);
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

} // namespace
} // namespace tl::exchange
