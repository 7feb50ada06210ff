#include "exchange/SavedScene.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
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

/// What the clean-up of crashed saves could not settle: the older files stay, and the user learns where.
std::string KeptFilesMessage(const std::vector<fs::path>& kept)
{
    std::string folders;
    for (const fs::path& folder : kept)
        folders += (folders.empty() ? "" : ", ") + ShownFileName(folder.string());
    return "A save that did not finish left files that could not be put back in their places: they are "
           "kept in the folder" +
           std::string(kept.size() > 1 ? "s " : " ") + folders + ".";
}

constexpr std::string_view cStagingPrefix = ".JYX saving.";
constexpr std::string_view cOldAsidePrefix =
    ".JYX replaced."; ///< where older saves moved the files they replaced

/// The journal of a commit, in its staging folder from before the first rename on: the names it
/// puts in place, each with its new file's inode, which tells after a crash whether the name holds
/// the new file (and the staging folder the file it replaced) or not yet. Its name tells the way to
/// finish: forward while the save was committing, back once it had failed and was putting names back.
constexpr const char* cJournalForward = ".JYX commit";
constexpr const char* cJournalBack = ".JYX undo";
constexpr const char* cJournalDraft = ".JYX commit.part"; ///< written whole before it takes its name
constexpr std::string_view cJournalMagic = "JYX commit 1";
constexpr off_t cJournalMaxSize = off_t(1) << 20;

bool IsJournalName(std::string_view name)
{
    return name == cJournalForward || name == cJournalBack || name == cJournalDraft;
}

using TStepHook = std::function<void()>;

void Step(const TStepHook& onStep)
{
    if (onStep)
        onStep();
}

/// Removes the files and links the folder holds and then the folder when that empties it: anything
/// else in it (a user's folder a crash left there) stays. A journal goes last: until it goes, what
/// a crash leaves of the other files is still known for what it is.
void RemoveOwnFiles(int parent, const std::string& name, const TStepHook& onStep = nullptr)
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
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return !IsJournalName(n); });
    for (const std::string& child : names)
        if (child != "." && child != ".." && Replaceable(KindAt(folder.Get(), child))) {
            Step(onStep);
            ::unlinkat(folder.Get(), child.c_str(), 0);
        }
    Step(onStep);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

std::optional<ino_t> InodeAt(int folder, const std::string& name)
{
    struct stat status = {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status.st_ino;
}

struct TCommitEntry
{
    std::string Name;
    ino_t NewFile = 0; ///< the staged file's inode, which a rename keeps
};

/// Where a commit's new file is: in the staging folder, under its name in the scene's folder, or in
/// neither (taken away by someone else).
enum class TNameState : std::uint8_t
{
    nsStaged,
    nsPlaced,
    nsLost
};

/// A scene's folder and a staging folder in it, opened, between which a commit moves names; the hook
/// runs before each step that changes a name.
struct TCommitFolders
{
    int Folder = -1;
    int Staging = -1;
    fs::path FolderPath;
    std::string StagingName;
    TStepHook OnStep;

    [[nodiscard]] TNameState StateOf(const TCommitEntry& entry) const
    {
        if (InodeAt(Folder, entry.Name) == entry.NewFile)
            return TNameState::nsPlaced;
        if (InodeAt(Staging, entry.Name) == entry.NewFile)
            return TNameState::nsStaged;
        return TNameState::nsLost;
    }
    [[nodiscard]] std::string SomethingElse(const std::string& name) const
    {
        return "The file " + ShownFileName((FolderPath / name).string()) +
               " cannot be written: something other than a file has that name.";
    }
    [[nodiscard]] std::string StagingShown() const
    {
        return ShownFileName((FolderPath / StagingName).string());
    }
};

/// Puts the staged file under its name: true when it took the place of a namesake (now in the
/// staging folder), false when the name was free; nullopt with the message when it could not.
std::optional<bool> Place(const TCommitFolders& f, const std::string& name, std::string& failure)
{
    const char* n = name.c_str();
    const auto fail = [&](int error) {
        failure = "The file " + ShownFileName((f.FolderPath / name).string()) +
                  " cannot be written: " + Reason(error) + ".";
        return std::nullopt;
    };
    // A namesake may come or go between two steps: each step is atomic, and a few turns settle it.
    for (int turn = 0; turn < 3; ++turn) {
        Step(f.OnStep);
        if (::renameat2(f.Staging, n, f.Folder, n, RENAME_NOREPLACE) == 0)
            return false;
        if (errno != EEXIST)
            return fail(errno);
        Step(f.OnStep);
        if (::renameat2(f.Staging, n, f.Folder, n, RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT)
                continue;
            return fail(errno);
        }
        // What came out is what stood there: a file of ours, or the user's, which goes straight back.
        if (Replaceable(KindAt(f.Staging, name)))
            return true;
        Step(f.OnStep);
        if (::renameat2(f.Staging, n, f.Folder, n, RENAME_EXCHANGE) != 0)
            failure =
                f.SomethingElse(name) + " It is in the folder " + f.StagingShown() + ": put it back by hand.";
        else
            failure = f.SomethingElse(name);
        return std::nullopt;
    }
    return fail(EEXIST);
}

/// Puts every name the commit changed back as it was: the replaced file in its place again, the new
/// one back in the staging folder. False when one could not be: the staging folder then holds what
/// is still out of place and must stay.
bool RollBack(const TCommitFolders& f, const std::vector<TCommitEntry>& entries)
{
    bool whole = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const char* n = it->Name.c_str();
        const bool taken = KindAt(f.Staging, it->Name) != 0;
        switch (f.StateOf(*it)) {
        case TNameState::nsStaged:
            break;
        case TNameState::nsLost:
            // The new file is gone: what the staging folder holds under the name has no known place.
            whole = whole && !taken;
            break;
        case TNameState::nsPlaced:
            Step(f.OnStep);
            whole = (taken ? ::renameat2(f.Staging, n, f.Folder, n, RENAME_EXCHANGE)
                           : ::renameat2(f.Folder, n, f.Staging, n, RENAME_NOREPLACE)) == 0 &&
                    whole;
            break;
        }
    }
    return whole;
}

/// Finishes a commit a crash cut short, the way its journal says when that way is still open: forward
/// puts the remaining new files in place, unless one would push aside something that is not a file
/// (which would then be hidden in the staging folder); otherwise the commit is turned back. True when
/// every name is settled and the staging folder holds only what may go.
bool FinishCommit(const TCommitFolders& f, const std::vector<TCommitEntry>& entries, bool forward)
{
    const auto finishable = [&](const TCommitEntry& e) {
        switch (f.StateOf(e)) {
        case TNameState::nsStaged:
            return KindAt(f.Folder, e.Name) == 0 || Replaceable(KindAt(f.Folder, e.Name));
        case TNameState::nsPlaced:
            return KindAt(f.Staging, e.Name) == 0 || Replaceable(KindAt(f.Staging, e.Name));
        case TNameState::nsLost:
            break;
        }
        return false;
    };
    if (forward && std::all_of(entries.begin(), entries.end(), finishable)) {
        std::string failure;
        const bool placed = std::all_of(entries.begin(), entries.end(), [&](const TCommitEntry& e) {
            return f.StateOf(e) != TNameState::nsStaged || Place(f, e.Name, failure).has_value();
        });
        if (placed) {
            ::fsync(f.Folder);
            return true;
        }
    }
    if (forward) {
        Step(f.OnStep);
        ::renameat(f.Staging, cJournalForward, f.Staging, cJournalBack);
    }
    const bool back = RollBack(f, entries);
    ::fsync(f.Folder);
    return back;
}

struct TJournal
{
    bool Found = false; ///< false: no commit began, the staging folder holds only new files
    bool Valid = false;
    bool Forward = true;
    std::vector<TCommitEntry> Entries;
};

/// The journal of a staging folder, checked: any fault makes it invalid, and the folder is then kept.
TJournal ReadJournal(int staging)
{
    TJournal journal;
    const bool forward = KindAt(staging, cJournalForward) != 0;
    const bool back = KindAt(staging, cJournalBack) != 0;
    journal.Found = forward || back;
    if (!journal.Found || (forward && back))
        return journal;
    journal.Forward = forward;
    const TFd in(
        ::openat(staging, forward ? cJournalForward : cJournalBack, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (in.Get() < 0 || ::fstat(in.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > cJournalMaxSize)
        return journal;
    std::string text(std::size_t(status.st_size), '\0');
    if (::pread(in.Get(), text.data(), text.size(), 0) != ssize_t(text.size()))
        return journal;
    // Fields end with a NUL, which no file name holds: the magic, then an inode and a name per file.
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            return journal;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 3 || fields.size() % 2 == 0 || fields[0] != cJournalMagic)
        return journal;
    for (std::size_t i = 1; i < fields.size(); i += 2) {
        const std::string& number = fields[i];
        const std::string& name = fields[i + 1];
        ino_t file = 0;
        const auto [end, fault] = std::from_chars(number.data(), number.data() + number.size(), file);
        if (number.empty() || fault != std::errc() || end != number.data() + number.size() || name.empty() ||
            name == "." || name == ".." || name.find('/') != std::string::npos || IsJournalName(name))
            return journal;
        journal.Entries.push_back({name, file});
    }
    journal.Valid = true;
    return journal;
}

/// The program's files of a saved scene folder, written all or none: each is made in a staging
/// folder inside the scene's folder (so every rename stays on one file system), then the commit
/// writes its journal, swaps each file with its namesake atomically (or puts it where nothing is),
/// looks at what it took out and, should that not be a file of the kind a save replaces or a step
/// fail, puts every name back as it was. Nothing the save did not make is ever removed: what the
/// commit took out stays in the staging folder until the save has succeeded, only files and links
/// are removed from it, and when a name cannot be put back the staging folder stays, named to the
/// user. The staging folder is locked for the whole save, which tells a later save
/// (CleanCrashedSaves) a save still running from one a crash ended, whose journal it then follows.
/// A failure before the commit leaves the folder as it was, or removes it when this write made it
/// and it is empty again.
class TSceneFolderWrite
{
public:
    TSceneFolderWrite(fs::path folder, std::function<void(const std::string&)> onPlacing, TStepHook onStep)
        : FFolder(std::move(folder)), FOnPlacing(std::move(onPlacing)), FOnStep(std::move(onStep))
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
            throw EExchangeError(Folders().SomethingElse(name) + NotSaved(FFolder));
        if (IsJournalName(name))
            throw EExchangeError("The file " + ShownFileName((FFolder / name).string()) +
                                 " cannot be written: the save keeps its own notes under that name." +
                                 NotSaved(FFolder));
        Step(FOnStep);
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
        const TCommitFolders f = Folders();
        const std::vector<TCommitEntry> entries = WriteJournal();
        std::string failure;
        for (const TCommitEntry& e : entries) {
            if (FOnPlacing)
                FOnPlacing(e.Name);
            if (!Place(f, e.Name, failure))
                break;
        }
        if (failure.empty()) {
            FCommitted = true;
            ::fsync(FFolderFd.Get());
            return;
        }
        // From here a crash leaves the commit to be turned back, as this save does.
        Step(FOnStep);
        ::renameat(FStagingFd.Get(), cJournalForward, FStagingFd.Get(), cJournalBack);
        if (RollBack(f, entries)) {
            ::fsync(FFolderFd.Get());
            throw EExchangeError(failure + NotSaved(FFolder));
        }
        // The files that could not go back stay where they are, and the user learns where.
        FKeepStaging = true;
        throw EExchangeError(
            failure + " The scene was not saved, and some of its new files are in the folder " +
            ShownFileName(FFolder.string()) + "; the files they replaced are kept in the folder " +
            f.StagingShown() + ", from where the next save puts them back.");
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
        // Until it is locked, a new staging folder looks like a crashed save's to another save's
        // clean-up, which may take it (it is still empty): the lock counts only once the folder is
        // seen still standing under its name, and a folder taken is made anew.
        for (int turn = 0;; ++turn) {
            std::string pattern = (FFolder / (std::string(cStagingPrefix) + "XXXXXX")).string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                     " cannot be written: " + Reason(errno) + ".");
            const std::string name = fs::path(pattern).filename().string();
            Step(FOnStep);
            FStagingFd.Reset(
                ::openat(FFolderFd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            int error = errno;
            if (FStagingFd.Get() >= 0 && ::flock(FStagingFd.Get(), LOCK_EX | LOCK_NB) != 0)
                error = errno;
            else if (FStagingFd.Get() >= 0) {
                struct stat locked = {};
                struct stat named = {};
                if (::fstat(FStagingFd.Get(), &locked) == 0 &&
                    ::fstatat(FFolderFd.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
                    FStagingName = name;
                    return;
                }
                error = ENOENT; // taken and removed before the lock
            }
            FStagingFd.Reset();
            if (turn == 2)
                throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                     " cannot be written: " + Reason(error) + ".");
        }
    }

    [[nodiscard]] TCommitFolders Folders() const
    {
        return {FFolderFd.Get(), FStagingFd.Get(), FFolder, FStagingName, FOnStep};
    }

    /// Notes the names about to be committed with their new files, whole on the disk before the first
    /// rename: from then on a crash leaves what finishes the commit, never a folder of mixed saves.
    std::vector<TCommitEntry> WriteJournal()
    {
        std::vector<TCommitEntry> entries;
        std::string text = std::string(cJournalMagic) + '\0';
        for (const std::string& name : FNames) {
            const std::optional<ino_t> file = InodeAt(FStagingFd.Get(), name);
            if (!file)
                throw EExchangeError("The file " + ShownFileName((FFolder / name).string()) +
                                     " cannot be written: " + Reason(errno) + "." + NotSaved(FFolder));
            entries.push_back({name, *file});
            text += std::to_string(*file) + '\0' + name + '\0';
        }
        try {
            TFd out(::openat(FStagingFd.Get(), cJournalDraft,
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (out.Get() < 0)
                throw TWriteFault{Reason(errno)};
            WriteAll(out.Get(), text.data(), text.size());
            Finish(out);
            Step(FOnStep);
            if (::renameat(FStagingFd.Get(), cJournalDraft, FStagingFd.Get(), cJournalForward) != 0 ||
                ::fsync(FStagingFd.Get()) != 0)
                throw TWriteFault{Reason(errno)};
        } catch (const TWriteFault& fault) {
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be written: " + fault.Reason + "." + NotSaved(FFolder));
        }
        return entries;
    }

    /// The staging folder goes (with what the commit took out, when it succeeded) unless it holds
    /// files that could not go back, and so does the scene's folder when this write made it and the
    /// save failed.
    void Release()
    {
        if (!FStagingName.empty() && !FKeepStaging)
            RemoveOwnFiles(FFolderFd.Get(), FStagingName, FOnStep);
        if (!FCommitted && FMadeFolder) {
            std::error_code ignored;
            fs::remove(FFolder, ignored); // only when empty again: the user may have put something in it
        }
    }

    fs::path FFolder;
    std::function<void(const std::string&)> FOnPlacing;
    TStepHook FOnStep;
    TFd FFolderFd;
    std::string FStagingName;
    TFd FStagingFd; ///< held locked until the staging folder is gone or left
    std::vector<std::string> FNames;
    bool FMadeFolder = false;
    bool FCommitted = false;
    bool FKeepStaging = false; ///< it holds files that could not go back to their names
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

std::vector<fs::path> CleanCrashedSaves(const fs::path& sceneFolder, const std::function<void()>& onStep)
{
    std::vector<fs::path> kept;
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
            bool settled = true;
            if (name.starts_with(cOldAsidePrefix)) {
                // A crash between moving a file aside and putting the new one in its place: the old
                // one, whole, goes back where nothing took its name; one whose name holds a newer
                // file has no place and stays.
                std::error_code listing;
                for (fs::directory_iterator old(it->path() / name, listing), last; !listing && old != last;
                     old.increment(listing)) {
                    const std::string file = old->path().filename().string();
                    if (!Replaceable(KindAt(leftover.Get(), file)))
                        continue;
                    Step(onStep);
                    if (::renameat2(leftover.Get(), file.c_str(), folder.Get(), file.c_str(),
                                    RENAME_NOREPLACE) != 0)
                        settled = false;
                }
            } else if (const TJournal journal = ReadJournal(leftover.Get()); journal.Found) {
                // A commit had begun: it is finished one way or the other before anything goes.
                settled =
                    journal.Valid && FinishCommit({folder.Get(), leftover.Get(), it->path(), name, onStep},
                                                  journal.Entries, journal.Forward);
            }
            if (settled)
                RemoveOwnFiles(folder.Get(), name, onStep);
            else
                kept.push_back(it->path() / name);
        }
    }
    return kept;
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
        if (const std::vector<fs::path> kept = CleanCrashedSaves(folders.FSceneFolder, FOnStep);
            !kept.empty())
            FPort.ShowMessage(KeptFilesMessage(kept));
        TSceneFolderWrite write(folder, FOnPlacing, FOnStep);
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
