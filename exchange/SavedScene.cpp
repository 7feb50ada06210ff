#include "exchange/SavedScene.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "exchange/SendResults.h"
#include "simulation/EngineRoutines.h"

namespace tl::exchange {

namespace fs = std::filesystem;

namespace {

/// The saved scripts' own folder, learnt from the host when they run: the folder may have been
/// moved, and the host's working folder is not it.
const TScriptLines cOwnFolderLines = {
    "var JYX_ici = getScriptFileName();",
    "var JYX_dossier = JYX_ici.substring(0, JYX_ici.lastIndexOf(\"/\") + 1);"};

/// The library's transfert_materials function, as the host list request sends it.
TScriptLines TransferMaterialsFunction()
{
    TScriptLines library;
    AddDazScriptLibrary(library);
    TScriptLines lines;
    bool inside = false;
    for (const std::string& line : library) {
        if (line.starts_with("transfert_materials = function"))
            inside = true;
        if (!inside)
            continue;
        lines.push_back(line);
        if (line == "};")
            break;
    }
    return lines;
}

void Append(TScriptLines& lines, const TScriptLines& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
}

/// A file descriptor closed on every way out.
class TFd
{
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd& operator=(TFd&&) = delete;
    [[nodiscard]] int Get() const { return FFd; }
    void Reset(int fd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }
    /// Closes it now; the system's reason when the close itself fails (a full disk may show only here).
    [[nodiscard]] std::optional<std::string> Close()
    {
        const int fd = std::exchange(FFd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            return std::strerror(errno);
        return std::nullopt;
    }

private:
    int FFd;
};

std::string Reason(int error)
{
    return std::strerror(error);
}

/// A step of the save that failed on a file it reads (outside the saved folder) or on the file it
/// makes; the message then names the scene's file, never the staging folder it was made in.
struct TReadFault
{
    fs::path Source;
    std::string Reason;
};
struct TWriteFault
{
    std::string Reason;
};

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw TWriteFault{Reason(written < 0 ? errno : ENOSPC)};
        data += written;
        size -= std::size_t(written);
    }
}

/// Makes the file whole on the disk: with delayed allocation a full disk shows only at the sync.
void Finish(TFd& file)
{
    if (::fsync(file.Get()) != 0)
        throw TWriteFault{Reason(errno)};
    if (const std::optional<std::string> fault = file.Close())
        throw TWriteFault{*fault};
}

TFd CreateFile(const fs::path& to)
{
    TFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.Get() < 0)
        throw TWriteFault{Reason(errno)};
    return out;
}

void CopyInto(const fs::path& from, const fs::path& to)
{
    const TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        throw TReadFault{from, Reason(errno)};
    TFd out = CreateFile(to);
    std::vector<char> buffer(std::size_t(1) << 16);
    for (;;) {
        const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw TReadFault{from, Reason(errno)};
        if (got == 0)
            break;
        WriteAll(out.Get(), buffer.data(), std::size_t(got));
    }
    Finish(out);
}

/// The lines as a command script holds them, each ended by "\n".
void WriteScriptInto(const TScriptLines& lines, const fs::path& to)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    TFd out = CreateFile(to);
    WriteAll(out.Get(), text.data(), text.size());
    Finish(out);
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

/// What a name of the folder holds, the name itself when it is a link: 0 when there is nothing.
mode_t KindAt(int folder, const std::string& name)
{
    struct stat status = {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return status.st_mode & S_IFMT;
}

/// The only kinds a save replaces: a file, or a link in place of one (the link itself goes).
bool Replaceable(mode_t kind)
{
    return kind == S_IFREG || kind == S_IFLNK;
}

std::string NotSaved(const fs::path& folder)
{
    return " The scene was not saved; the folder " + ShownFileName(folder.string()) + " was left as it was.";
}

/// Removes the files and links the folder holds and then the folder when that empties it: anything
/// else in it (a user's folder a crash left there) stays.
void RemoveOwnFiles(int parent, const std::string& name)
{
    const TFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0)
        return;
    const int listed = ::dup(folder.Get());
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries))
        names.emplace_back(entry->d_name);
    ::closedir(entries);
    for (const std::string& child : names)
        if (child != "." && child != ".." && Replaceable(KindAt(folder.Get(), child)))
            ::unlinkat(folder.Get(), child.c_str(), 0);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

constexpr std::string_view cStagingPrefix = ".JYX saving.";
constexpr std::string_view cOldAsidePrefix =
    ".JYX replaced."; ///< where older saves moved the files they replaced

/// The program's files of a saved scene folder, written all or none: each is made in a staging
/// folder inside the scene's folder (so every rename stays on one file system), then the commit
/// swaps each one with its namesake atomically (or puts it where nothing is), looks at what it took
/// out and, should that not be a file of the kind a save replaces or a step fail, puts every name
/// back as it was. Nothing the save did not make is ever removed: what the commit took out stays in
/// the staging folder until the save has succeeded, and only files and links are removed from it.
/// The staging folder stays locked for the whole save, which tells a later save (CleanCrashedSaves)
/// a save still running from one a crash ended. A failure before the commit leaves the folder as it
/// was, or removes it when this write made it and it is empty again.
class TSceneFolderWrite
{
public:
    TSceneFolderWrite(fs::path folder, std::function<void(const std::string&)> onPlacing)
        : FFolder(std::move(folder)), FOnPlacing(std::move(onPlacing))
    {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(FFolder, error);
        if (fs::is_symlink(status))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " is a link: the scene is saved only into a folder of its own.");
        if (fs::exists(status) && !fs::is_directory(status))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be made: a file of that name is in the way.");
        FMadeFolder = !fs::exists(status);
        if (FMadeFolder && (!fs::create_directories(FFolder, error) || error))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) + " cannot be made" +
                                 (error ? ": " + error.message() : std::string()) + ".");
        try {
            Open();
        } catch (...) {
            Release();
            throw;
        }
    }
    ~TSceneFolderWrite() { Release(); }
    TSceneFolderWrite(const TSceneFolderWrite&) = delete;
    TSceneFolderWrite& operator=(const TSceneFolderWrite&) = delete;

    /// Makes one file in the staging folder through the writer. A folder or anything but a file or
    /// a link under the same name in the scene's folder is refused: it is the user's, not ours.
    template <typename TWriter> void Stage(const std::string& name, TWriter&& writer)
    {
        const mode_t kind = KindAt(FFolderFd.Get(), name);
        if (kind != 0 && !Replaceable(kind))
            throw EExchangeError(SomethingElse(name) + NotSaved(FFolder));
        try {
            writer(FFolder / FStagingName / name);
        } catch (const TWriteFault& fault) {
            throw EExchangeError("The file " + ShownFileName((FFolder / name).string()) +
                                 " cannot be written: " + fault.Reason + "." + NotSaved(FFolder));
        } catch (const TReadFault& fault) {
            throw EExchangeError("The file " + ShownFileName(fault.Source.string()) +
                                 " cannot be read: " + fault.Reason + "." + NotSaved(FFolder));
        }
        if (std::find(FNames.begin(), FNames.end(), name) == FNames.end())
            FNames.push_back(name);
    }

    void Commit()
    {
        struct TPlaced
        {
            std::string Name;
            bool HadOld = false; ///< the namesake it replaced waits in the staging folder
        };
        std::vector<TPlaced> placed;
        std::string failure;
        for (const std::string& name : FNames) {
            if (FOnPlacing)
                FOnPlacing(name);
            const std::optional<bool> hadOld = Place(name, failure);
            if (!hadOld)
                break;
            placed.push_back({name, *hadOld});
        }
        if (failure.empty()) {
            FCommitted = true;
            ::fsync(FFolderFd.Get());
            return;
        }
        bool restored = true;
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            const char* name = it->Name.c_str();
            // The namesake back in its place, or the new file back in the staging folder.
            const int back =
                it->HadOld ? ::renameat2(FStagingFd.Get(), name, FFolderFd.Get(), name, RENAME_EXCHANGE)
                           : ::renameat2(FFolderFd.Get(), name, FStagingFd.Get(), name, RENAME_NOREPLACE);
            restored = restored && back == 0;
        }
        throw EExchangeError(failure +
                             (restored ? NotSaved(FFolder)
                                       : " The scene was not saved, and some of its new files are in the "
                                         "folder " +
                                             ShownFileName(FFolder.string()) + "."));
    }

private:
    void Open()
    {
        // Every step after this one works in the folder as it was opened, whatever link may take its
        // name later.
        FFolderFd.Reset(::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (FFolderFd.Get() < 0)
            throw EExchangeError(
                "The folder " + ShownFileName(FFolder.string()) +
                (errno == ELOOP || errno == ENOTDIR
                     ? std::string(" is a link: the scene is saved only into a folder of its own.")
                     : " cannot be written: " + Reason(errno) + "."));
        std::string pattern = (FFolder / (std::string(cStagingPrefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be written: " + Reason(errno) + ".");
        FStagingName = fs::path(pattern).filename().string();
        FStagingFd.Reset(
            ::openat(FFolderFd.Get(), FStagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (FStagingFd.Get() < 0 || ::flock(FStagingFd.Get(), LOCK_EX | LOCK_NB) != 0)
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be written: " + Reason(errno) + ".");
    }

    /// The staging folder goes (with what the commit took out, when it succeeded), and so does the
    /// scene's folder when this write made it and the save failed.
    void Release()
    {
        if (!FStagingName.empty())
            RemoveOwnFiles(FFolderFd.Get(), FStagingName);
        if (!FCommitted && FMadeFolder) {
            std::error_code ignored;
            fs::remove(FFolder, ignored); // only when empty again: the user may have put something in it
        }
    }

    std::string SomethingElse(const std::string& name) const
    {
        return "The file " + ShownFileName((FFolder / name).string()) +
               " cannot be written: something other than a file has that name.";
    }

    /// Puts the staged file under its name: true when it took the place of a namesake (now in the
    /// staging folder), false when the name was free; nullopt with the message when it could not.
    std::optional<bool> Place(const std::string& name, std::string& failure)
    {
        const char* n = name.c_str();
        const auto fail = [&](int error) {
            failure = "The file " + ShownFileName((FFolder / name).string()) +
                      " cannot be written: " + Reason(error) + ".";
            return std::nullopt;
        };
        // A namesake may come or go between two steps: each step is atomic, and a few turns settle it.
        for (int turn = 0; turn < 3; ++turn) {
            if (::renameat2(FStagingFd.Get(), n, FFolderFd.Get(), n, RENAME_NOREPLACE) == 0)
                return false;
            if (errno != EEXIST)
                return fail(errno);
            if (::renameat2(FStagingFd.Get(), n, FFolderFd.Get(), n, RENAME_EXCHANGE) != 0) {
                if (errno == ENOENT)
                    continue;
                return fail(errno);
            }
            // What came out is what stood there: a file of ours, or the user's, which goes straight back.
            if (Replaceable(KindAt(FStagingFd.Get(), name)))
                return true;
            if (::renameat2(FStagingFd.Get(), n, FFolderFd.Get(), n, RENAME_EXCHANGE) != 0)
                failure = SomethingElse(name) + " It is in the folder " +
                          ShownFileName((FFolder / FStagingName).string()) + ": put it back by hand.";
            else
                failure = SomethingElse(name);
            return std::nullopt;
        }
        return fail(EEXIST);
    }

    fs::path FFolder;
    std::function<void(const std::string&)> FOnPlacing;
    TFd FFolderFd;
    std::string FStagingName;
    TFd FStagingFd; ///< held locked until the staging folder is gone
    std::vector<std::string> FNames;
    bool FMadeFolder = false;
    bool FCommitted = false;
};

} // namespace

std::string ScenePathFileName(std::string_view path)
{
    const std::vector<std::string> pieces = simulation::SplitToSharedList(path, "/");
    return pieces.empty() ? std::string() : pieces.back();
}

std::string ScenePathBaseName(std::string_view path)
{
    // The last extension only: "My.Dress.duf" and "My.Dress.dsf" stay two scenes.
    const std::string file = ScenePathFileName(path);
    const std::size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

std::vector<TSourceWithCopy> SourcesWithCopy(const std::vector<std::string>& entries)
{
    std::vector<TSourceWithCopy> sources;
    for (const std::string& entry : entries) {
        if (entry.find(cExchangeSuffix) != std::string::npos)
            continue;
        const std::string copy = MakeSafeName(entry) + std::string(cExchangeSuffix);
        if (std::find(entries.begin(), entries.end(), copy) != entries.end())
            sources.push_back({entry, copy, ActorAnimationFileName(copy)});
    }
    return sources;
}

void CleanCrashedSaves(const fs::path& sceneFolder)
{
    std::error_code error;
    for (fs::directory_iterator it(sceneFolder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_directory(error) || it->is_symlink(error))
            continue;
        const TFd folder(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0)
            continue;
        std::vector<std::string> leftovers;
        std::error_code inner;
        for (fs::directory_iterator child(it->path(), inner), last; !inner && child != last;
             child.increment(inner)) {
            const std::string name = child->path().filename().string();
            if (name.starts_with(cStagingPrefix) || name.starts_with(cOldAsidePrefix))
                leftovers.push_back(name);
        }
        for (const std::string& name : leftovers) {
            const TFd leftover(
                ::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // A save that still runs holds its folder locked: only a crashed one's is free.
            if (leftover.Get() < 0 || ::flock(leftover.Get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            if (name.starts_with(cOldAsidePrefix)) {
                // A crash between moving a file aside and putting the new one in its place: the old
                // one, whole, goes back where nothing took its name.
                std::error_code listing;
                for (fs::directory_iterator old(it->path() / name, listing), last; !listing && old != last;
                     old.increment(listing)) {
                    const std::string file = old->path().filename().string();
                    if (Replaceable(KindAt(leftover.Get(), file)))
                        ::renameat2(leftover.Get(), file.c_str(), folder.Get(), file.c_str(),
                                    RENAME_NOREPLACE);
                }
            }
            RemoveOwnFiles(folder.Get(), name);
        }
    }
}

TSavedScene::TSavedScene(THostExchange& exchange, THostExchangePort& port) : FExchange(exchange), FPort(port)
{
}

bool TSavedScene::RestoreDazMaterialsAndAnimations(const std::vector<std::string>& entries)
{
    const TExchangeFolders& folders = FExchange.Folders();
    const std::vector<TSourceWithCopy> sources = SourcesWithCopy(entries);
    TScriptLines animation = {cCallbackFrameLine};
    TScriptLines script;
    try {
        for (const TSourceWithCopy& s : sources) {
            if (Exists(ExchangeFilePath(folders.FSceneFolder, s.AnimationFile)))
                Append(animation,
                       AffectVerticesLines(s.Copy, s.Copy,
                                           "JYX_anim + " + QuoteScriptString(s.AnimationFile, true)));
            script.push_back(ScriptCall("transfert_materials", {s.Entry, s.Copy}, true));
        }
        Append(script, CallbackRegistrationLines("JYX_echange + \"Animation.dsa\""));
        if (!FExchange.WaitUntilIdle(cShortReplyTries))
            return false;
        SaveCommandScript(animation, ExchangeFilePath(folders.FExchangeFolder, cAnimationScript));
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return false;
    }
    // The host loop goes on: no stop line.
    if (!FExchange.SendScript(script))
        return false;
    FPort.Sleep(cHandOverPauseMs);
    return true;
}

bool TSavedScene::SaveFullDazScene(const std::string& scenePath, const std::vector<std::string>& entries)
{
    if (scenePath.empty()) {
        FPort.ShowMessage(cSceneHasNoName);
        return false;
    }
    if (!FPort.AskYesNo(cSaveSceneQuestion))
        return false;
    const TExchangeFolders& folders = FExchange.Folders();
    const std::string fileName = ScenePathFileName(scenePath);
    const std::string baseName = ScenePathBaseName(scenePath);
    const std::vector<TSourceWithCopy> sources = SourcesWithCopy(entries);
    fs::path folder;
    try {
        if (const std::string refusal = CheckHostItemName(fileName); !refusal.empty())
            throw EExchangeError(refusal);
        folder = ExchangeFilePath(folders.FSceneFolder, baseName);
        if (!Exists(fs::path(scenePath)))
            throw EExchangeError("The scene file " + ShownFileName(scenePath) + " does not exist.");

        // Every file is made whole in a staging folder first; only then do they replace their
        // namesakes in the scene's folder, all or none. Whatever else the user keeps there stays.
        CleanCrashedSaves(folders.FSceneFolder);
        TSceneFolderWrite write(folder, FOnPlacing);
        write.Stage(fileName, [&](const fs::path& to) { CopyInto(scenePath, to); });
        if (Exists(scenePath + ".png"))
            write.Stage(fileName + ".png", [&](const fs::path& to) { CopyInto(scenePath + ".png", to); });
        for (const char* wind : {"Animated hair.rwd", "Saved wind.rwd"})
            if (const fs::path file = folders.FExchangeFolder / wind; Exists(file))
                write.Stage(wind, [&](const fs::path& to) { CopyInto(file, to); });

        TScriptLines animation = {cCallbackFrameLine};
        Append(animation, {"  " + cOwnFolderLines[0], "  " + cOwnFolderLines[1]});
        TScriptLines script = TransferMaterialsFunction();
        Append(script, {"support = new JYXPluginExchangeLib;", "content = App.getContentMgr();"});
        Append(script, cOwnFolderLines);
        script.push_back("content.openFile(JYX_dossier + " + QuoteScriptString(fileName, true) + ");");
        for (const TSourceWithCopy& s : sources) {
            const fs::path dyn = ExchangeFilePath(folders.FSceneFolder, s.AnimationFile);
            if (Exists(dyn)) {
                write.Stage(s.AnimationFile, [&](const fs::path& to) { CopyInto(dyn, to); });
                Append(animation,
                       AffectVerticesLines(s.Copy, s.Copy,
                                           "JYX_dossier + " + QuoteScriptString(s.AnimationFile, true)));
            }
            const fs::path rip = ExchangeFilePath(folders.FRecordedImportsFolder, s.Entry + ".rip");
            if (Exists(rip))
                write.Stage(s.Entry + ".rip", [&](const fs::path& to) { CopyInto(rip, to); });
            script.push_back(ScriptCall("transfert_materials", {s.Entry, s.Copy}, true));
        }
        Append(script, CallbackRegistrationLines("JYX_dossier + \"Animation.dsa\""));
        write.Stage(std::string(cAnimationScript),
                    [&](const fs::path& to) { WriteScriptInto(animation, to); });
        write.Stage(baseName + ".dsa", [&](const fs::path& to) { WriteScriptInto(script, to); });
        write.Commit();
    } catch (const EExchangeError& e) {
        FPort.ShowMessage(e.what());
        return false;
    }
    FPort.ShowStatus(cSceneSaved);
    return true;
}

} // namespace tl::exchange
