#pragma once
// The diagnostic log session: one CR LF line per message with an optional thread id, a time stamp and
// a level tag. Any thread may log: every file access is under one lock and the counters are atomic.
// Reaching a level's message limit never ends the process from inside a log call: the halt action
// only requests the program's orderly shut-down through a hook.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/SafeFiles.h"

namespace tl::foundation {

enum class TLogLevel : std::uint8_t
{
    lkDebug,
    lkInfo,
    lkNotice,
    lkWarning,
    lkError,
    lkFatalError
};
inline constexpr int cLogLevelCount = 6;

/// A set of log levels.
class TLogLevels
{
public:
    constexpr TLogLevels() = default;
    constexpr TLogLevels(std::initializer_list<TLogLevel> levels)
    {
        for (TLogLevel level : levels)
            FBits |= Bit(level);
    }
    [[nodiscard]] static constexpr TLogLevels All()
    {
        TLogLevels all;
        all.FBits = (1u << cLogLevelCount) - 1;
        return all;
    }
    [[nodiscard]] constexpr bool Contains(TLogLevel level) const { return (FBits & Bit(level)) != 0; }
    [[nodiscard]] constexpr bool Empty() const { return FBits == 0; }
    [[nodiscard]] constexpr std::uint8_t Bits() const { return FBits; }
    [[nodiscard]] static constexpr TLogLevels FromBits(std::uint8_t bits)
    {
        TLogLevels levels;
        levels.FBits = std::uint8_t(bits & ((1u << cLogLevelCount) - 1));
        return levels;
    }
    constexpr bool operator==(const TLogLevels&) const = default;

private:
    static constexpr std::uint8_t Bit(TLogLevel level) { return std::uint8_t(1u << unsigned(level)); }
    std::uint8_t FBits = 0;
};

enum class TLogTimeFormat : std::uint8_t
{
    lfNone,
    lfDate,
    lfTime,
    lfTimeExact,
    lfDateTime,
    lfElapsed
};

enum class TLogMessageLimitAction : std::uint8_t
{
    mlaContinue,
    mlaStopLogging,
    mlaHalt
};

/// One value given to LogAdv, LogException or a Fmt routine.
class TLogArg
{
public:
    struct TPointer
    {
        const void* Address;
    };
    using TValue = std::variant<std::int64_t, bool, char, std::string, long double, TPointer>;

    TLogArg(bool value) : FValue(value) {}
    TLogArg(char value) : FValue(value) {}
    TLogArg(const char* value) : FValue(std::string(value ? value : "")) {}
    TLogArg(std::string_view value) : FValue(std::string(value)) {}
    TLogArg(const std::string& value) : FValue(value) {}
    TLogArg(std::nullptr_t) : FValue(TPointer{nullptr}) {}
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    TLogArg(T value) : FValue(std::int64_t(value))
    {
    }
    template <typename T>
        requires std::is_floating_point_v<T>
    TLogArg(T value) : FValue(static_cast<long double>(value))
    {
    }
    template <typename T>
        requires(!std::is_same_v<std::remove_cv_t<T>, char>)
    TLogArg(T* value) : FValue(TPointer{value})
    {
    }

    [[nodiscard]] const TValue& Value() const { return FValue; }
    /// The value's text: integers in decimal, True/False, floats in the general format, pointers as
    /// "^(" hexadecimal ")".
    [[nodiscard]] std::string Text() const;

private:
    TValue FValue;
};

/// "(" each value's text followed by "; ", the last "; " becoming ");". Values other than strings
/// and characters are cut at their first space.
[[nodiscard]] std::string FormatLogArguments(std::span<const TLogArg> values);
/// Formats %s, %d, %u, %x, %g, %f, %e (with optional width and .precision) and %%, locale-free. A
/// format that does not fit its values is kept as it is, followed by the rendered values.
[[nodiscard]] std::string FormatLogText(std::string_view format, std::span<const TLogArg> values);

class TLogSession;
using TLogHaltEvent = std::function<void(TLogSession& sender)>;
using TLogDisplayEvent = std::function<void(const std::filesystem::path& logFile)>;

/// The program's orderly shut-down request (a queued close of the main window, with its saving).
/// The default halt action of every session calls it; without one the halt only writes its line.
void SetShutdownRequestHandler(std::function<void()> handler);

/// The default way to show a log: `xdg-open` started detached, on a desktop only. It does nothing
/// when TL_LOG_DISPLAY is 0, when CI is set or without a display, so batch runs never open editors.
void OpenLogInEditor(const std::filesystem::path& logFile);

class TLogSession
{
public:
    /// Opens (or creates) the log and writes the start lines. The log is the session's own while it
    /// lives: it holds the file open for writing and locked, and writes every line through what it
    /// holds, never by the name again, so a log moved, removed or given a second name meanwhile is
    /// still the one written. A log that another running process (or session) holds is neither
    /// emptied nor written, and one that cannot be written (made read-only, a folder, a FIFO) is
    /// passed over: the session takes the first numbered name ("run_1.log", as the size limit makes)
    /// that it can, saying which (OwnLogNote). Where no lock can be had (ENOLCK, a file system
    /// without locks) it takes only a file it makes anew (O_EXCL), which no other process writes.
    /// Where no log can be made at all the session is disabled and says so on standard error.
    TLogSession(const std::filesystem::path& fileName, TLogTimeFormat timeFormat, TLogLevels levels,
                bool logThreadId, bool buffered, std::int64_t maxSize, bool backUpOldLogs, bool clearOldLogs,
                bool writeInternalMessages);
    /// Writes the totals, flushes, ends the threads and shows the log when it holds a level of
    /// DisplayLogOnExitIfItContains.
    virtual ~TLogSession();
    TLogSession(const TLogSession&) = delete;
    TLogSession& operator=(const TLogSession&) = delete;

    void Log(std::string_view desc, TLogLevel level = TLogLevel::lkInfo);
    void LogDebug(std::string_view desc) { Log(desc, TLogLevel::lkDebug); }
    void LogInfo(std::string_view desc) { Log(desc, TLogLevel::lkInfo); }
    void LogNotice(std::string_view desc) { Log(desc, TLogLevel::lkNotice); }
    void LogWarning(std::string_view desc) { Log(desc, TLogLevel::lkWarning); }
    void LogError(std::string_view desc) { Log(desc, TLogLevel::lkError); }
    void LogFatalError(std::string_view desc) { Log(desc, TLogLevel::lkFatalError); }

    template <typename... TArgs>
    void LogDebugFmt(std::string_view format, const TArgs&... args) { LogFmt(TLogLevel::lkDebug, format, {TLogArg(args)...}); }
    template <typename... TArgs>
    void LogInfoFmt(std::string_view format, const TArgs&... args) { LogFmt(TLogLevel::lkInfo, format, {TLogArg(args)...}); }
    template <typename... TArgs>
    void LogNoticeFmt(std::string_view format, const TArgs&... args) { LogFmt(TLogLevel::lkNotice, format, {TLogArg(args)...}); }
    template <typename... TArgs>
    void LogWarningFmt(std::string_view format, const TArgs&... args) { LogFmt(TLogLevel::lkWarning, format, {TLogArg(args)...}); }
    template <typename... TArgs>
    void LogErrorFmt(std::string_view format, const TArgs&... args) { LogFmt(TLogLevel::lkError, format, {TLogArg(args)...}); }
    template <typename... TArgs>
    void LogFatalErrorFmt(std::string_view format, const TArgs&... args) { LogFmt(TLogLevel::lkFatalError, format, {TLogArg(args)...}); }

    void LogAdv(std::initializer_list<TLogArg> values, TLogLevel level = TLogLevel::lkError);
    void LogException(const std::exception& exception, std::string_view where, TLogLevel level,
                      std::initializer_list<TLogArg> values);
    /// An empty line, without stamp or tag.
    void LogEmtryLine();

    /// "Logging [" the enabled levels "]" or "Logging nothing", at info level.
    void LogEnabledLevels();
    /// "Logged fatal_errors: ..., debug: ..." at info level.
    void LogMessageCounts();

    void FlushBuffer();
    void DisplayLog();
    /// Starts a numbered file when the current one has reached LogFileMaxSize (the size thread's work).
    void CheckLogFileSize();

    virtual bool AppendLineToFile(std::string_view line);
    virtual bool WriteBufferToFile();
    virtual bool ClearLogFile();

    [[nodiscard]] bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool value);
    [[nodiscard]] bool Buffered() const { return FBuffered.load(); }
    void SetBuffered(bool value);
    [[nodiscard]] TLogLevels LogLevels() const { return TLogLevels::FromBits(FLogLevels.load()); }
    void SetLogLevels(TLogLevels levels);
    [[nodiscard]] std::int64_t LogFileMaxSize() const { return FLogFileMaxSize.load(); }
    void SetLogFileMaxSize(std::int64_t bytes);

    [[nodiscard]] int FlushBufferPeriod() const { return FFlushBufferPeriod.load(); }
    void SetFlushBufferPeriod(int milliseconds) { FFlushBufferPeriod.store(milliseconds); }
    [[nodiscard]] int CheckFileSizePeriod() const { return FCheckFileSizePeriod.load(); }
    void SetCheckFileSizePeriod(int milliseconds) { FCheckFileSizePeriod.store(milliseconds); }

    // Plain settings, read by the writing threads.
    std::atomic<bool> FLogThreadId;
    std::atomic<TLogMessageLimitAction> FMessageLimitAction{TLogMessageLimitAction::mlaHalt};
    std::atomic<bool> FWriteInternalMessages;
    std::atomic<bool> FDisplayErrorDialogs{true};
    TLogLevels FDisplayLogOnExitIfItContains{TLogLevel::lkError, TLogLevel::lkFatalError};

    /// The halt action (default: the program's shut-down request). Set it before logging starts.
    void SetOnHalt(TLogHaltEvent handler) { FOnHalt = std::move(handler); }
    /// How DisplayLog shows the file (default: OpenLogInEditor); empty: never shown.
    void SetOnDisplayLog(TLogDisplayEvent handler) { FOnDisplayLog = std::move(handler); }

    [[nodiscard]] std::int64_t LogKindCount(TLogLevel level) const
    {
        return FLogKindCount[std::size_t(level)].load();
    }
    [[nodiscard]] std::filesystem::path CurrentLogFileName() const;
    [[nodiscard]] std::vector<std::filesystem::path> UsedLogFileNames() const;
    [[nodiscard]] const std::filesystem::path& OriginalLogFileName() const { return FOriginalLogFileName; }
    /// Why the session writes under another name than the one asked (that log is another running
    /// process's, cannot be written or locked), naming both, or keeps no log; empty when it writes
    /// the name asked. Also the log's first notice and, for the process's log, said on standard error.
    [[nodiscard]] const std::string& OwnLogNote() const { return FOwnLogNote; }
    [[nodiscard]] TLogTimeFormat TimeFormat() const { return FTimeFormat; }

    static constexpr std::array<const char*, cLogLevelCount> cModeTags = {" (D)  ", " (i)  ", " (M)  ",
                                                                          " (W)  ", " (Er)  ", " (!!)  "};
    static constexpr std::array<const char*, cLogLevelCount> cModeTitles = {
        "debug info", "info", "notices", "warnings", "errors", "fatal errors"};
    static constexpr std::array<std::int64_t, cLogLevelCount> cLogLevelLimits = {
        2147483647, 2147483647, 2147483647, 500, 100, 10};

private:
    void LogFmt(TLogLevel level, std::string_view format, std::initializer_list<TLogArg> values);
    void WriteLogLine(std::string_view desc, TLogLevel level);
    std::string ComposeLine(std::string_view desc, TLogLevel level) const;
    std::string TimeStamp() const;
    enum class TLogTake : std::uint8_t
    {
        ltTaken,
        ltBusy,       ///< another running process (or session) holds the log at that name
        ltRefused,    ///< the name's file cannot be written (read-only, a folder, a FIFO, a link)
        ltUnlockable, ///< no lock can be had on it: it may be anyone's
        ltNoFile      ///< no file can be made at the name (its folder is missing or refuses new files)
    };
    /// Makes the log at the name the session's current one: held open for writing and locked, then
    /// emptied or written at its end. Fresh: only a file made here and now (O_EXCL). Fault: why not.
    TLogTake TakeLogFile(const std::filesystem::path& name, bool clear, bool fresh, std::string& fault);
    /// The asked name, or else the first numbered one the session can take.
    bool TakeOwnLogFile(bool clear);
    /// The process's log: what an ended default session holds (its logs, still locked), kept to
    /// the process's end, so the log stays the process's own and a later default session continues
    /// it (never begins it anew).
    struct TProcessLog
    {
        std::mutex Lock;
        std::filesystem::path Original, Current;
        std::vector<THeldFile> Held;
    };
    static TProcessLog& KeptProcessLog();
    friend TLogSession& DefaultLogSession();
    TLogSession(const std::filesystem::path& fileName, TLogTimeFormat timeFormat, TLogLevels levels,
                bool logThreadId, bool buffered, std::int64_t maxSize, bool backUpOldLogs, bool clearOldLogs,
                bool writeInternalMessages, bool processLog);
    void MoveOldLogsToBackupFolder(const std::filesystem::path& name);
    void DeleteSiblingLogs();
    void StartFlushThread();
    void StopFlushThread();
    void StartSizeThread();
    void StopSizeThread();
    bool AppendLinesLocked(std::span<const std::string> lines);

    std::vector<std::string> FBuffer;
    std::atomic<bool> FBuffered{false};
    std::thread FBufferProcessingThread;
    std::thread FCheckLogSizeThread;
    bool FStopFlushThread = false;
    bool FStopSizeThread = false;
    std::mutex FThreadOwnership; // guards starting and joining the two thread objects
    std::mutex FThreadControl;   // guards the stop flags; the threads sleep on FThreadWake
    std::condition_variable FThreadWake;
    std::mutex FSizeCheckLock;
    std::atomic<int> FFlushBufferPeriod{5000};
    std::atomic<int> FCheckFileSizePeriod{4000};
    std::atomic<bool> FDestroying{false};
    std::filesystem::path FOriginalLogFileName; // absolute, so rotation does not follow the current directory
    std::filesystem::path FCurrentLogFileName;
    std::vector<std::filesystem::path> FUsedLogFileNames;
    /// Each log taken, open for writing and locked, the current one last: let go with the session's
    /// members, after its last line (the process's log keeps them: KeptProcessLog).
    std::vector<THeldFile> FHeldLogs;
    bool FProcessLog = false;
    std::string FOwnLogNote;
    std::atomic<std::uint8_t> FLogLevels;
    std::atomic<bool> FEnabled{false};
    mutable std::mutex FBufferCriticalSection;
    mutable std::mutex FFileAccessCriticalSection;
    std::array<std::atomic<std::int64_t>, cLogLevelCount> FLogKindCount{};
    TLogTimeFormat FTimeFormat;
    std::uint64_t FStartedMs;
    std::atomic<std::int64_t> FLogFileMaxSize{0};
    std::atomic<bool> FHaltRequested{false};
    TLogHaltEvent FOnHalt;
    TLogDisplayEvent FOnDisplayLog;
};

/// The process-wide session, created on first use (safely from any thread): the program's name with
/// ".log" in the current directory (or, while another running process writes that one, the first
/// numbered name it can take), elapsed-time stamps, all levels, thread ids, old log cleared. Its
/// note (OwnLogNote) is said on standard error too, once.
[[nodiscard]] TLogSession& DefaultLogSession();
/// Ends the process-wide session now. It is otherwise ended at exit, after every other static object
/// of the program has gone, so the lines their ends log are still the session's. A later use makes
/// a new session that continues the log this one wrote (held by the process meanwhile), never
/// begins it anew.
void FreeDefaultLogSession();

/// A clean-up's removal by the one rule (RemoveOwnedFile): what it keeps is said in the default log,
/// after the clean-up's name ("The start's clean-up: kept \"<path>\", which is read-only"). True when
/// the name holds nothing now.
bool RemoveOwnedFileOrSayWhy(const std::filesystem::path& path, std::string_view cleanUp);

} // namespace tl::foundation
