#include "exchange/SavedScene.h"

#include <algorithm>
#include <array>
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
#include "foundation/SafeFiles.h"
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
    // Opened without waiting and refused unless a regular file: a FIFO at one of the host's or the
    // exchange folder's names, there before the save looked or put there since, never holds the window.
    const foundation::TOpenedFile opened = foundation::OpenRegularFile(from, foundation::TFileOpen::foRead);
    if (opened.Fd < 0)
        throw TReadFault{from, "it " + opened.Fault};
    const TFd in(opened.Fd);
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

/// Something is at the name, links followed: the save copies it, or refuses naming it when it is no
/// regular file (a FIFO, a folder), rather than leave it out of the saved scene unsaid.
bool Present(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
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

constexpr std::string_view cStagingPrefix = ".JYX saving.";
constexpr std::string_view cOldAsidePrefix =
    ".JYX replaced."; ///< where older saves moved the files they replaced

/// The journal of a save, in its staging folder from the moment the folder is locked: its stage and,
/// from the commit on, the names the commit puts in place, each with its new file and the file the
/// name held when the commit began, known by inode, time and size (which a rename keeps: after a
/// crash they tell whether the name holds the new file and the staging folder the file it replaced,
/// or not yet, and whether a file is one the commit replaced or someone else's). An entry count and
/// a checksum end it: a damaged journal is known as such, and its folder is kept untouched.
/// Each stage is written whole under another name and then renamed over the journal, so a crash
/// leaves one stage whole or the one before it.
constexpr const char* cJournal = ".JYX journal";
constexpr const char* cJournalDraft = ".JYX journal.part";
/// The commit's later stages, written before its first rename: taking the journal's name then needs
/// no room on the disk.
constexpr const char* cJournalDone = ".JYX journal.done";
constexpr const char* cJournalUndo = ".JYX journal.undo";
/// An earlier program's journals: their folders are kept and named, never followed nor removed.
constexpr std::array<const char*, 3> cOldJournals = {".JYX commit", ".JYX undo", ".JYX commit.part"};
constexpr std::string_view cJournalMagic = "JYX journal 3";
constexpr off_t cJournalMaxSize = off_t(1) << 20;

/// Where a save stood: making its files (no name touched yet), putting them in place, done (every
/// name holds its new file; the staging folder holds the files they replaced), or turning back.
enum class TSaveStage : std::uint8_t
{
    ssStaging,
    ssCommit,
    ssDone,
    ssUndo
};
constexpr std::array<std::string_view, 4> cStageNames = {"staging", "commit", "done", "undo"};
static_assert(cStageNames.size() == std::size_t(TSaveStage::ssUndo) + 1);

/// A second save of the same folder waits this long at most for the first one's commit (a few renames).
constexpr int cCommitWaitTurns = 600;
constexpr std::int32_t cCommitWaitTurnMs = 50;

bool IsJournalName(std::string_view name)
{
    return name == cJournal || name == cJournalDraft || name == cJournalDone || name == cJournalUndo ||
           std::find(cOldJournals.begin(), cOldJournals.end(), name) != cOldJournals.end();
}

using TStepHook = std::function<void()>;

void Step(const TStepHook& onStep)
{
    if (onStep)
        onStep();
}

/// The names a folder holds, "." and ".." aside.
std::vector<std::string> Listing(int folder)
{
    std::vector<std::string> names;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(entries))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(entries);
    return names;
}

/// Removes the files and links the folder holds and then the folder when that empties it: anything
/// else in it (a user's folder a crash left there) stays. The journals go last, the journal itself
/// after its drafts: until it goes, what a crash leaves of the other files is still known for what it is.
void RemoveOwnFiles(int parent, const std::string& name, const TStepHook& onStep = nullptr)
{
    const TFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0)
        return;
    std::vector<std::string> names = Listing(folder.Get());
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return !IsJournalName(n); });
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n != cJournal; });
    for (const std::string& child : names)
        if (Replaceable(KindAt(folder.Get(), child))) {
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

/// A regular file made read-only (no write right for anyone) or that this process cannot write: the
/// user wants it kept, as the program's other writers do.
bool ReadOnlyAt(int folder, const std::string& name)
{
    struct stat status = {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return false;
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0;
}

/// A file as a rename keeps it: an inode number alone may be taken again by a file made after one
/// is deleted, with its own time and size. The inode's change time tells a file rewritten in place
/// (whose modification time its writer may set back), but every rename sets it too: it is compared
/// only for a file the commit has not moved since it noted it (Untouched).
struct TFileId
{
    ino_t Inode = 0;
    std::int64_t Modified = 0; ///< ns since the epoch
    off_t Size = 0;
    std::int64_t Changed = 0; ///< the inode's change time, ns since the epoch
    bool operator==(const TFileId&) const = default;
    /// The same file, wherever the commit's renames took it.
    [[nodiscard]] bool SameFile(const TFileId& other) const
    {
        return Inode == other.Inode && Modified == other.Modified && Size == other.Size;
    }
};

std::optional<TFileId> IdAt(int folder, const std::string& name)
{
    struct stat status = {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return TFileId{status.st_ino, std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                   status.st_size, std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
}

/// True when the folder holds under the name the very file noted, moved by nobody and unchanged since.
bool Untouched(int folder, const std::string& name, const TFileId& noted)
{
    return IdAt(folder, name) == noted;
}

/// True when the folder holds under the name the file noted, as the commit's own renames leave it.
bool SameFileAt(int folder, const std::string& name, const TFileId& noted)
{
    const std::optional<TFileId> id = IdAt(folder, name);
    return id && id->SameFile(noted);
}

struct TCommitEntry
{
    std::string Name;
    TFileId NewFile;              ///< the staged file
    std::optional<TFileId> Older; ///< what the name held when the commit began, if anything
    bool operator==(const TCommitEntry&) const = default;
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
        if (SameFileAt(Folder, entry.Name, entry.NewFile))
            return TNameState::nsPlaced;
        if (SameFileAt(Staging, entry.Name, entry.NewFile))
            return TNameState::nsStaged;
        return TNameState::nsLost;
    }
    /// True when the folder holds under the entry's name the file the commit replaces, moved there by
    /// the commit (out of its name).
    [[nodiscard]] bool HoldsOlder(int folder, const TCommitEntry& entry) const
    {
        return entry.Older && SameFileAt(folder, entry.Name, *entry.Older);
    }
    /// True when the entry's name, still to be placed, holds the file the commit saw there, as it was:
    /// neither replaced nor rewritten in place since.
    [[nodiscard]] bool HoldsOlderUntouched(const TCommitEntry& entry) const
    {
        return entry.Older && Untouched(Folder, entry.Name, *entry.Older);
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

/// FNV-1a: any change of one byte changes it, whatever the bytes after.
std::string Checksum(std::string_view bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string IdText(const std::optional<TFileId>& id)
{
    return id ? std::to_string(id->Inode) + ' ' + std::to_string(id->Modified) + ' ' +
                    std::to_string(id->Size) + ' ' + std::to_string(id->Changed)
              : "-";
}

bool ReadNumber(std::string_view text, auto& value)
{
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && fault == std::errc() && end == text.data() + text.size();
}

bool ReadId(std::string_view text, TFileId& id)
{
    // Four numbers, a blank between each.
    std::array<std::string_view, 4> fields;
    std::size_t at = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t end = i + 1 < fields.size() ? text.find(' ', at) : text.size();
        if (end == std::string_view::npos)
            return false;
        fields[i] = text.substr(at, end - at);
        at = end + 1;
    }
    return ReadNumber(fields[0], id.Inode) && ReadNumber(fields[1], id.Modified) && ReadNumber(fields[2], id.Size) &&
           ReadNumber(fields[3], id.Changed);
}

/// Fields end with a NUL, which no file name holds: the magic, the stage, the entry count, then per
/// entry the new file, the file it replaces ("-" for none) and the name, then the checksum of all
/// that comes before it.
std::string JournalText(TSaveStage stage, const std::vector<TCommitEntry>& entries)
{
    std::string text = std::string(cJournalMagic) + '\0' + std::string(cStageNames[std::size_t(stage)]) +
                       '\0' + std::to_string(entries.size()) + '\0';
    for (const TCommitEntry& e : entries)
        text += IdText(e.NewFile) + '\0' + IdText(e.Older) + '\0' + e.Name + '\0';
    return text + Checksum(text) + '\0';
}

/// Writes the journal of the stage whole on the disk under the name; the system's reason when it cannot.
std::optional<std::string> WriteJournalFile(int staging, const char* name, TSaveStage stage,
                                            const std::vector<TCommitEntry>& entries)
{
    const std::string text = JournalText(stage, entries);
    try {
        TFd out(::openat(staging, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.Get() < 0)
            throw TWriteFault{Reason(errno)};
        WriteAll(out.Get(), text.data(), text.size());
        Finish(out);
    } catch (const TWriteFault& fault) {
        return fault.Reason;
    }
    return std::nullopt;
}

/// The journal file takes the journal's name, which stays whole on the disk.
std::optional<std::string> TakeJournal(int staging, const char* name, const TStepHook& onStep)
{
    Step(onStep);
    if (::renameat(staging, name, staging, cJournal) != 0 || ::fsync(staging) != 0)
        return Reason(errno);
    return std::nullopt;
}

std::optional<std::string> SetJournal(int staging, TSaveStage stage, const std::vector<TCommitEntry>& entries,
                                      const TStepHook& onStep)
{
    if (std::optional<std::string> fault = WriteJournalFile(staging, cJournalDraft, stage, entries))
        return fault;
    return TakeJournal(staging, cJournalDraft, onStep);
}

struct TJournal
{
    bool Found = false; ///< a journal, whole or not, is in the folder
    bool Valid = false; ///< it reads back whole: its checksum, count and every entry hold
    TSaveStage Stage = TSaveStage::ssStaging;
    std::vector<TCommitEntry> Entries;
};

/// The journal of a staging folder (or one of its drafts), checked: any fault makes it invalid, and
/// the folder is then kept.
TJournal ReadJournal(int staging, const char* name = cJournal)
{
    TJournal journal;
    if (KindAt(staging, name) == 0)
        return journal;
    journal.Found = true;
    const TFd in(::openat(staging, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (in.Get() < 0 || ::fstat(in.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > cJournalMaxSize || status.st_size < 2)
        return journal;
    std::string text(std::size_t(status.st_size), '\0');
    if (::pread(in.Get(), text.data(), text.size(), 0) != ssize_t(text.size()) || text.back() != '\0')
        return journal;
    const std::size_t sumAt = text.rfind('\0', text.size() - 2);
    if (sumAt == std::string::npos || std::string_view(text).substr(sumAt + 1, text.size() - sumAt - 2) !=
                                          Checksum(std::string_view(text).substr(0, sumAt + 1)))
        return journal;
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= sumAt;) {
        const std::size_t end = text.find('\0', at);
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::size_t count = 0;
    const auto stage = std::find(cStageNames.begin(), cStageNames.end(), fields.size() > 1 ? fields[1] : "");
    if (fields.size() < 3 || fields[0] != cJournalMagic || stage == cStageNames.end() ||
        !ReadNumber(fields[2], count) || count > fields.size() || fields.size() != 3 + 3 * count)
        return journal;
    journal.Stage = TSaveStage(stage - cStageNames.begin());
    for (std::size_t i = 3; i < fields.size(); i += 3) {
        TCommitEntry entry;
        entry.Name = fields[i + 2];
        const std::string& older = fields[i + 1];
        if (older != "-")
            entry.Older.emplace();
        if (!ReadId(fields[i], entry.NewFile) || (entry.Older && !ReadId(older, *entry.Older)) ||
            entry.Name.empty() || entry.Name == "." || entry.Name == ".." ||
            entry.Name.find('/') != std::string::npos || IsJournalName(entry.Name) ||
            std::any_of(journal.Entries.begin(), journal.Entries.end(),
                        [&](const TCommitEntry& e) { return e.Name == entry.Name; }))
            return journal;
        journal.Entries.push_back(std::move(entry));
    }
    journal.Valid = true;
    return journal;
}

/// Takes the stage the save wrote before its first rename, when its draft reads back whole with the
/// same entries: settling a crashed commit then needs no room on the disk, which may be full. Only
/// without such a draft is the stage written anew.
std::optional<std::string> TakeStage(int staging, TSaveStage stage, const std::vector<TCommitEntry>& entries,
                                     const TStepHook& onStep)
{
    const char* draft = stage == TSaveStage::ssDone ? cJournalDone : cJournalUndo;
    if (const TJournal written = ReadJournal(staging, draft);
        written.Valid && written.Stage == stage && written.Entries == entries)
        return TakeJournal(staging, draft, onStep);
    return SetJournal(staging, stage, entries, onStep);
}

/// Puts the staged file under its name: true when it took the place of a namesake (now in the
/// staging folder), false when the name was free; nullopt with the message when it could not. Only
/// the file the commit saw under the name, still writable, is replaced: anything else found there as
/// it is placed (a file the user put or made read-only since) goes straight back, and the commit is
/// turned back.
std::optional<bool> Place(const TCommitFolders& f, const TCommitEntry& entry, std::string& failure)
{
    const std::string& name = entry.Name;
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
        // Looked at just before the swap, which sets the change time of what it moves: a file the
        // user rewrote in place, whatever its modification time says, is not the one to replace.
        const bool untouched = f.HoldsOlderUntouched(entry);
        if (::renameat2(f.Staging, n, f.Folder, n, RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT)
                continue;
            return fail(errno);
        }
        // What came out is what stood there: the file the commit replaces, or the user's, which goes
        // straight back.
        const bool file = Replaceable(KindAt(f.Staging, name));
        if (untouched && file && f.HoldsOlder(f.Staging, entry) && !ReadOnlyAt(f.Staging, name))
            return true;
        const std::string shown = "The file " + ShownFileName((f.FolderPath / name).string());
        failure = !file ? f.SomethingElse(name)
                  : ReadOnlyAt(f.Staging, name)
                      ? shown + " is read-only."
                      : shown + " was changed while the scene was saved: it stays as it is.";
        Step(f.OnStep);
        if (::renameat2(f.Staging, n, f.Folder, n, RENAME_EXCHANGE) != 0)
            failure += " It is in the folder " + f.StagingShown() + ": put it back by hand.";
        return std::nullopt;
    }
    return fail(EEXIST);
}

/// True when the staging folder holds nothing but the journals and the commit's new files.
bool HoldsOnlyNewFiles(const TCommitFolders& f, const std::vector<TCommitEntry>& entries)
{
    const std::vector<std::string> names = Listing(f.Staging);
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return IsJournalName(name) || std::any_of(entries.begin(), entries.end(), [&](const TCommitEntry& e) {
                   return e.Name == name && SameFileAt(f.Staging, name, e.NewFile);
               });
    });
}

/// Puts every name the commit changed back as it was: what it took out of the name (in the staging
/// folder under that name) in its place again, the new file back in the staging folder (where it goes
/// with the folder). A name is left as it is where turning it back is not sure to lose nothing: a new
/// file whose replaced file is no longer beside it, a replaced file whose name now holds something
/// else. False when a name was left so or the staging folder holds anything but the new files: the
/// folder then stays.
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
            // The new file is gone (the user deleted or replaced it): what it replaced goes back only
            // to an empty name.
            if (taken) {
                Step(f.OnStep);
                whole = KindAt(f.Folder, it->Name) == 0 &&
                        ::renameat2(f.Staging, n, f.Folder, n, RENAME_NOREPLACE) == 0 && whole;
            }
            break;
        case TNameState::nsPlaced:
            if (!taken && it->Older) {
                whole = false; // what it replaced is not beside it: it stays, the name's only copy
                break;
            }
            Step(f.OnStep);
            whole = (taken ? ::renameat2(f.Staging, n, f.Folder, n, RENAME_EXCHANGE)
                           : ::renameat2(f.Folder, n, f.Staging, n, RENAME_NOREPLACE)) == 0 &&
                    whole;
            break;
        }
    }
    return whole && HoldsOnlyNewFiles(f, entries);
}

/// After a finished commit the staging folder holds the files it replaced: each goes once its name
/// holds a file, which supersedes it. One whose name is now empty (the user deleted the saved file)
/// or holds something else, and anything the journal does not name, stays, and so does the folder.
/// True when the folder holds nothing more.
bool SettleDone(const TCommitFolders& f, const std::vector<TCommitEntry>& entries)
{
    bool whole = true;
    for (const std::string& name : Listing(f.Staging)) {
        if (IsJournalName(name))
            continue;
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const TCommitEntry& e) { return e.Name == name; });
        const bool superseded =
            entry != entries.end() && f.HoldsOlder(f.Staging, *entry) && KindAt(f.Folder, name) == S_IFREG;
        if (!superseded) {
            whole = false;
            continue;
        }
        Step(f.OnStep);
        whole = ::unlinkat(f.Staging, name.c_str(), 0) == 0 && whole;
    }
    return whole;
}

/// Finishes a commit a crash cut short. It goes forward whenever every name still to take its new
/// file holds nothing or the file the commit saw there, still writable: a saved file the user deleted
/// or replaced since never turns a commit back. Otherwise (the user put a file of their own, or
/// something else, where a new file was still to go), or when a placing fails, it is turned back, and
/// the user's file stays. True when every name is settled and the staging folder holds only what may go.
bool FinishCommit(const TCommitFolders& f, const std::vector<TCommitEntry>& entries)
{
    const auto placeable = [&](const TCommitEntry& e) {
        switch (f.StateOf(e)) {
        case TNameState::nsStaged:
            return KindAt(f.Folder, e.Name) == 0 || (f.HoldsOlderUntouched(e) && !ReadOnlyAt(f.Folder, e.Name));
        case TNameState::nsPlaced:
            // What it took out must not be hidden in the staging folder: a user's folder goes back.
            return KindAt(f.Staging, e.Name) == 0 || Replaceable(KindAt(f.Staging, e.Name));
        case TNameState::nsLost:
            break;
        }
        return true;
    };
    if (std::all_of(entries.begin(), entries.end(), placeable)) {
        std::string failure;
        const bool placed = std::all_of(entries.begin(), entries.end(), [&](const TCommitEntry& e) {
            return f.StateOf(e) != TNameState::nsStaged || Place(f, e, failure).has_value();
        });
        if (placed) {
            ::fsync(f.Folder);
            return !TakeStage(f.Staging, TSaveStage::ssDone, entries, f.OnStep) && SettleDone(f, entries);
        }
    }
    if (TakeStage(f.Staging, TSaveStage::ssUndo, entries, f.OnStep))
        return false;
    const bool back = RollBack(f, entries);
    ::fsync(f.Folder);
    return back;
}

/// Settles a crashed save's staging folder, locked, as its journal says: true when what it still
/// holds may go. A folder without a journal (an earlier program's, whose files may be older ones)
/// or with one that does not read back whole, or an earlier program's, is kept as it is, unless it
/// holds nothing but journal drafts (a crash as the folder was made, or as it was being removed).
bool SettleStaging(const TCommitFolders& f)
{
    for (const char* old : cOldJournals)
        if (KindAt(f.Staging, old) != 0)
            return false;
    const TJournal journal = ReadJournal(f.Staging);
    if (!journal.Found) {
        const std::vector<std::string> names = Listing(f.Staging);
        return std::all_of(names.begin(), names.end(), [](const std::string& n) {
            return n == cJournalDraft || n == cJournalDone || n == cJournalUndo;
        });
    }
    if (!journal.Valid)
        return false;
    switch (journal.Stage) {
    case TSaveStage::ssStaging:
        return true; // no name was touched yet: it holds only the save's own new files
    case TSaveStage::ssCommit:
        return FinishCommit(f, journal.Entries);
    case TSaveStage::ssDone:
        return SettleDone(f, journal.Entries);
    case TSaveStage::ssUndo: {
        const bool back = RollBack(f, journal.Entries);
        ::fsync(f.Folder);
        return back;
    }
    }
    return false;
}

/// A crash between moving a file aside and putting the new one in its place (an earlier program's
/// save): the old one, whole, goes back where nothing took its name; one whose name holds a newer
/// file has no place and stays.
bool PutAsideFilesBack(int folder, int aside, const TStepHook& onStep)
{
    bool settled = true;
    for (const std::string& file : Listing(aside)) {
        if (!Replaceable(KindAt(aside, file)))
            continue;
        Step(onStep);
        if (::renameat2(aside, file.c_str(), folder, file.c_str(), RENAME_NOREPLACE) != 0)
            settled = false;
    }
    return settled;
}

/// The program's files of a saved scene folder, written all or none: each is made in a staging
/// folder inside the scene's folder (so every rename stays on one file system), then the commit,
/// with the scene's folder locked against another save's, writes its journal, swaps each file with
/// its namesake atomically (or puts it where nothing is), looks at what it took out and, should that
/// not be the file it saw there when it began (a file the user put there or made read-only since, or
/// anything but a file) or a step fail, puts every name back as it was. Nothing
/// the save did not make is ever removed: what the commit took out stays in the staging folder until
/// the commit is marked done, and then goes only where its name holds a file; when a name cannot be
/// put back the staging folder stays, named to the user. The staging folder is locked for the whole
/// save, which tells a later save (CleanCrashedSaves) a save still running from one a crash ended,
/// whose journal it then follows. A failure before the commit leaves the folder as it was, or
/// removes it when this write made it and it is empty again.
class TSceneFolderWrite
{
public:
    /// `waitTurn` is one turn of the wait for another save's commit: false when the wait is to end.
    TSceneFolderWrite(fs::path folder, std::function<void(const std::string&)> onPlacing, TStepHook onStep,
                      std::function<bool()> waitTurn)
        : FFolder(std::move(folder)), FOnPlacing(std::move(onPlacing)), FOnStep(std::move(onStep)),
          FWaitTurn(std::move(waitTurn))
    {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(FFolder, error);
        if (fs::is_symlink(status))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " is a link: the scene is saved only into a folder of its own.");
        if (fs::exists(status) && !fs::is_directory(status))
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be made: a file of that name is in the way.");
        // Another save may make it at the same moment: a folder made by it is as good (the open
        // below refuses a link in its place).
        if (!fs::exists(status)) {
            FMadeFolder = fs::create_directories(FFolder, error);
            if (error)
                throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                     " cannot be made: " + error.message() + ".");
        }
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
    /// a link under the same name in the scene's folder is refused: it is the user's, not ours; so is
    /// a file the user made read-only.
    template <typename TWriter> void Stage(const std::string& name, TWriter&& writer)
    {
        CheckReplaceable(name);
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
        LockFolder();
        // Checked again with the folder locked, before the first change.
        for (const std::string& name : FNames)
            CheckReplaceable(name);
        const TCommitFolders f = Folders();
        FEntries = WriteJournals();
        std::string failure;
        for (const TCommitEntry& e : FEntries) {
            if (FOnPlacing)
                FOnPlacing(e.Name);
            if (!Place(f, e, failure))
                break;
        }
        if (failure.empty()) {
            FCommitted = true;
            ::fsync(FFolderFd.Get());
            FDone = !TakeJournal(FStagingFd.Get(), cJournalDone, FOnStep);
            return;
        }
        // From here a crash leaves the commit to be turned back, as this save does.
        (void)TakeJournal(FStagingFd.Get(), cJournalUndo, FOnStep);
        if (RollBack(f, FEntries)) {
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
    void CheckReplaceable(const std::string& name) const
    {
        const mode_t kind = KindAt(FFolderFd.Get(), name);
        if (kind != 0 && !Replaceable(kind))
            throw EExchangeError(Folders().SomethingElse(name) + NotSaved(FFolder));
        if (ReadOnlyAt(FFolderFd.Get(), name))
            throw EExchangeError("The file " + ShownFileName((FFolder / name).string()) + " is read-only." +
                                 NotSaved(FFolder));
    }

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
            Step(FOnStep);
            if (FStagingFd.Get() >= 0 && ::flock(FStagingFd.Get(), LOCK_EX | LOCK_NB) != 0)
                error = errno;
            else if (FStagingFd.Get() >= 0) {
                struct stat locked = {};
                struct stat named = {};
                if (::fstat(FStagingFd.Get(), &locked) == 0 &&
                    ::fstatat(FFolderFd.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
                    FStagingName = name;
                    if (const std::optional<std::string> fault =
                            SetJournal(FStagingFd.Get(), TSaveStage::ssStaging, {}, FOnStep))
                        throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                             " cannot be written: " + *fault + "." + NotSaved(FFolder));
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

    /// Waits for another save's commit in the folder (or a clean-up's), a bounded time: two saves
    /// never mix their names.
    void LockFolder()
    {
        for (int turn = 0; ::flock(FFolderFd.Get(), LOCK_EX | LOCK_NB) != 0; ++turn) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                     " cannot be locked: " + Reason(errno) + "." + NotSaved(FFolder));
            if (turn == cCommitWaitTurns || !FWaitTurn())
                throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                     " is being saved by another save, which has not finished." +
                                     NotSaved(FFolder));
        }
        FLocked = true;
    }

    [[nodiscard]] TCommitFolders Folders() const
    {
        return {FFolderFd.Get(), FStagingFd.Get(), FFolder, FStagingName, FOnStep};
    }

    /// Notes the names about to be committed with their new files, and the journals of the stages
    /// after, whole on the disk before the first rename: from then on a crash leaves what finishes
    /// the commit, never a folder of mixed saves.
    std::vector<TCommitEntry> WriteJournals()
    {
        std::vector<TCommitEntry> entries;
        for (const std::string& name : FNames) {
            const std::optional<TFileId> file = IdAt(FStagingFd.Get(), name);
            if (!file)
                throw EExchangeError("The file " + ShownFileName((FFolder / name).string()) +
                                     " cannot be written: " + Reason(errno) + "." + NotSaved(FFolder));
            entries.push_back({name, *file, IdAt(FFolderFd.Get(), name)});
        }
        std::optional<std::string> fault =
            WriteJournalFile(FStagingFd.Get(), cJournalDone, TSaveStage::ssDone, entries);
        if (!fault)
            fault = WriteJournalFile(FStagingFd.Get(), cJournalUndo, TSaveStage::ssUndo, entries);
        if (!fault)
            fault = SetJournal(FStagingFd.Get(), TSaveStage::ssCommit, entries, FOnStep);
        if (fault)
            throw EExchangeError("The folder " + ShownFileName(FFolder.string()) +
                                 " cannot be written: " + *fault + "." + NotSaved(FFolder));
        return entries;
    }

    /// The staging folder goes, with what the commit replaced once it is done, unless it holds files
    /// that could not go back; a done commit whose replaced files are not all superseded leaves it to
    /// the next clean-up, which names it. The scene's folder goes too when this write made it and the
    /// save failed.
    void Release()
    {
        if (!FStagingName.empty() && !FKeepStaging &&
            (!FCommitted || (FDone && SettleDone(Folders(), FEntries))))
            RemoveOwnFiles(FFolderFd.Get(), FStagingName, FOnStep);
        if (FLocked)
            ::flock(FFolderFd.Get(), LOCK_UN);
        if (!FCommitted && FMadeFolder) {
            std::error_code ignored;
            fs::remove(FFolder, ignored); // only when empty again: the user may have put something in it
        }
    }

    fs::path FFolder;
    std::function<void(const std::string&)> FOnPlacing;
    TStepHook FOnStep;
    std::function<bool()> FWaitTurn;
    TFd FFolderFd; ///< locked (flock) for the commit
    std::string FStagingName;
    TFd FStagingFd; ///< held locked until the staging folder is gone or left
    std::vector<std::string> FNames;
    std::vector<TCommitEntry> FEntries;
    bool FMadeFolder = false;
    bool FLocked = false;
    bool FCommitted = false;
    bool FDone = false;        ///< the journal says the commit is done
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
        std::vector<std::string> leftovers = Listing(folder.Get());
        std::erase_if(leftovers, [](const std::string& name) {
            return !name.starts_with(cStagingPrefix) && !name.starts_with(cOldAsidePrefix);
        });
        // A save that is committing holds the scene's folder locked: its folder is settled later.
        if (leftovers.empty() || ::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        for (const std::string& name : leftovers) {
            const TFd leftover(
                ::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Step(onStep);
            // A save that still runs holds its folder locked: only a crashed one's is free, and only
            // while it is still the one under its name.
            if (leftover.Get() < 0 || ::flock(leftover.Get(), LOCK_EX | LOCK_NB) != 0 ||
                InodeAt(folder.Get(), name) != InodeAt(leftover.Get(), "."))
                continue;
            const bool settled =
                name.starts_with(cOldAsidePrefix)
                    ? PutAsideFilesBack(folder.Get(), leftover.Get(), onStep)
                    : SettleStaging({folder.Get(), leftover.Get(), it->path(), name, onStep});
            if (settled)
                RemoveOwnFiles(folder.Get(), name, onStep);
            if (KindAt(folder.Get(), name) != 0)
                kept.push_back(it->path() / name);
        }
    }
    return kept;
}

std::string KeptFilesMessage(const std::vector<fs::path>& kept)
{
    std::string folders;
    for (const fs::path& folder : kept)
        folders += (folders.empty() ? "" : ", ") + ShownFileName(folder.string());
    return "A save that did not finish left files that could not be put back in their places: they are "
           "kept in the folder" +
           std::string(kept.size() > 1 ? "s " : " ") + folders + ".";
}

TSavedScene::TSavedScene(THostExchange& exchange, THostExchangePort& port) : FExchange(exchange), FPort(port)
{
}

TSavedScene::TPlayLines TSavedScene::PlayLines(const std::string& copy, const fs::path& dyn,
                                               const std::string& file) const
{
    const std::int64_t vertices = FVertexCountOf ? std::max<std::int64_t>(0, FVertexCountOf(copy)) : 0;
    TCopyPlay play = CopyPlay(copy, dyn, vertices);
    if (play.LastFrame < 0)
        return {{}, std::move(play.Refusal)};
    return {AffectVerticesLines(copy, copy, file, play.LastFrame), {}};
}

namespace {

/// The one status line for the copies whose animation is not played, empty when every one is.
void AddRefusal(std::string& refusals, const std::string& refusal)
{
    if (!refusal.empty())
        refusals += (refusals.empty() ? "" : " ") + refusal;
}

} // namespace

bool TSavedScene::RestoreDazMaterialsAndAnimations(const std::vector<std::string>& entries)
{
    const TExchangeFolders& folders = FExchange.Folders();
    const std::vector<TSourceWithCopy> sources = SourcesWithCopy(entries);
    TScriptLines animation = {cCallbackFrameLine};
    TScriptLines script;
    std::string refusals;
    try {
        for (const TSourceWithCopy& s : sources) {
            if (const fs::path dyn = ExchangeFilePath(folders.FSceneFolder, s.AnimationFile); Exists(dyn)) {
                TPlayLines play = PlayLines(s.Copy, dyn, "JYX_anim + " + QuoteScriptString(s.AnimationFile, true));
                Append(animation, play.Lines);
                AddRefusal(refusals, play.Refusal);
            }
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
    if (!refusals.empty())
        FPort.ShowStatus(refusals);
    return true;
}

bool TSavedScene::SaveFullDazScene(const std::string& scenePath, const std::vector<std::string>& entries)
{
    // The wait for another save's commit processes messages: a click there that saves again is
    // answered as busy, never run inside this save.
    if (FSaving)
        return false;
    struct TSavingFlag
    {
        bool& Flag;
        explicit TSavingFlag(bool& flag) : Flag(flag) { Flag = true; }
        ~TSavingFlag() { Flag = false; }
    } saving(FSaving);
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
    std::string refusals;
    try {
        if (const std::string refusal = CheckHostItemName(fileName); !refusal.empty())
            throw EExchangeError(refusal);
        folder = ExchangeFilePath(folders.FSceneFolder, baseName);
        if (!Present(fs::path(scenePath)))
            throw EExchangeError("The scene file " + ShownFileName(scenePath) + " does not exist.");

        // Every file is made whole in a staging folder first; only then do they replace their
        // namesakes in the scene's folder, all or none. Whatever else the user keeps there stays.
        if (const std::vector<fs::path> kept = CleanCrashedSaves(folders.FSceneFolder, FOnStep);
            !kept.empty())
            FPort.ShowMessage(KeptFilesMessage(kept));
        // The wait for another save's commit keeps the window answering, busy, as the host waits do.
        std::optional<TBusyPhase> busy;
        const auto waitTurn = [&] {
            if (!busy)
                busy.emplace(FPort);
            if (FOnWaiting)
                FOnWaiting();
            FPort.ProcessMessages();
            FPort.Sleep(cCommitWaitTurnMs);
            return !FPort.StopWaiting();
        };
        TSceneFolderWrite write(folder, FOnPlacing, FOnStep, waitTurn);
        write.Stage(fileName, [&](const fs::path& to) { CopyInto(scenePath, to); });
        if (Present(scenePath + ".png"))
            write.Stage(fileName + ".png", [&](const fs::path& to) { CopyInto(scenePath + ".png", to); });
        for (const char* wind : {"Animated hair.rwd", "Saved wind.rwd"})
            if (const fs::path file = folders.FExchangeFolder / wind; Present(file))
                write.Stage(wind, [&](const fs::path& to) { CopyInto(file, to); });

        TScriptLines animation = {cCallbackFrameLine};
        Append(animation, {"  " + cOwnFolderLines[0], "  " + cOwnFolderLines[1]});
        TScriptLines script = TransferMaterialsFunction();
        Append(script, {"support = new JYXPluginExchangeLib;", "content = App.getContentMgr();"});
        Append(script, cOwnFolderLines);
        script.push_back("content.openFile(JYX_dossier + " + QuoteScriptString(fileName, true) + ");");
        for (const TSourceWithCopy& s : sources) {
            const fs::path dyn = ExchangeFilePath(folders.FSceneFolder, s.AnimationFile);
            if (Present(dyn)) {
                write.Stage(s.AnimationFile, [&](const fs::path& to) { CopyInto(dyn, to); });
                TPlayLines play = PlayLines(s.Copy, dyn, "JYX_dossier + " + QuoteScriptString(s.AnimationFile, true));
                Append(animation, play.Lines);
                AddRefusal(refusals, play.Refusal);
            }
            const fs::path rip = ExchangeFilePath(folders.FRecordedImportsFolder, s.Entry + ".rip");
            if (Present(rip))
                write.Stage(s.Entry + ".rip", [&](const fs::path& to) { CopyInto(rip, to); });
            script.push_back(ScriptCall("transfert_materials", {s.Entry, s.Copy}, true));
        }
        Append(script, CallbackRegistrationLines("JYX_dossier + \"Animation.dsa\""));
        write.Stage(std::string(cAnimationScript),
                    [&](const fs::path& to) { WriteScriptInto(animation, to); });
        write.Stage(baseName + ".dsa", [&](const fs::path& to) { WriteScriptInto(script, to); });
        write.Commit();
    } catch (const EExchangeError& e) {
        if (!FPort.StopWaiting()) // a save the window's close cut short ends without a box over it
            FPort.ShowMessage(e.what());
        return false;
    }
    // One status line: a second one would replace the first before anyone read it.
    FPort.ShowStatus(refusals.empty() ? std::string(cSceneSaved) : std::string(cSceneSaved) + " " + refusals);
    return true;
}

} // namespace tl::exchange
