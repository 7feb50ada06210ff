/*
 * Writes log lines to a file that the session opens, locks and then addresses by its descriptor. A
 * message passes the level and enabled tests, is composed with thread, time and tag, goes to the
 * file or into a buffer that a flush thread empties, and is then counted against its level's
 * limit. A second thread starts a numbered file when the current one grows too big. Where the file
 * lock and the buffer lock are both needed, the file lock comes first. The default session is made
 * on first use and hands its held files to its successor.
 */
#include "foundation/LogSession.h"

#include "foundation/FloatText.h"
#include "foundation/GLCrossPlatform.h"
#include "foundation/GuiServices.h"
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::foundation {

namespace {

// The constructor indexes this table with the numeric value of the time format, so each text has
// to stand at its enumerator's position.
constexpr std::array<const char*, 6> cTimeFormatTexts = {"no timestamp mode.",          "date only mode.",
                                                         "time only mode.",
                                                         "time mode with milliseconds.", "date and time mode.",
                                                         "elapsed time mode."};

std::mutex& ShutdownHandlerLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void()>& ShutdownHandler()
{
    // Never destroyed: the default session's last lines, at the very end of the program, may halt.
    static auto* const handler = new std::function<void()>;
    return *handler;
}

void RequestShutdown()
{
    // The handler is copied under the lock and called after its release, so a handler that itself
    // calls SetShutdownRequestHandler does not lock the same mutex twice.
    std::function<void()> handler;
    {
        const std::lock_guard lock(ShutdownHandlerLock());
        handler = ShutdownHandler();
    }
    if (handler)
        handler();
}

// Upper-case hexadecimal, padded with zeros to at least `width` digits and never cut: 0x1f with
// width 4 gives 001F, and 0x12345 with width 4 gives 12345.
std::string Hex(std::uintptr_t value, int width)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string digits(buffer, end);
    for (char& c : digits)
        if (c >= 'a' && c <= 'f')
            c = char(c - 'a' + 'A');
    if (int(digits.size()) < width)
        digits.insert(0, std::size_t(width) - digits.size(), '0');
    return digits;
}

// Strips spaces only, so tabs stay; a text of nothing but spaces becomes empty.
std::string Trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// Fixed or scientific text of a value, locale-free; scientific as "d.dddE+ddd".
std::string FormatFixedOrScientific(long double value, char type, int precision)
{
    // The longest fixed text of a double has 309 digits before the point. With the 100 decimals
    // FormatLogText allows, a sign and the point, that makes 411 characters, which fit.
    char buffer[512];
    const double v = double(value);
    if (type == 'f') {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, precision);
        return ec == std::errc() ? std::string(buffer, end) : FormatGeneralFloat(v);
    }
    // For scientific text the precision counts all significant digits, hence one less after the
    // point: 1500 with precision 4 comes out as 1.500e+03 and is returned as 1.500E+003.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific,
                                   std::max(precision - 1, 0));
    if (ec != std::errc())
        return FormatGeneralFloat(v);
    std::string text(buffer, end);
    // Infinity and NaN are written as words without an 'e' and are returned as they are.
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    // A sign always follows the 'e', so the exponent's digits start two characters after it.
    std::string exponent = text.substr(e + 2);
    while (exponent.size() < 3)
        exponent.insert(0, 1, '0');
    const char sign = text[e + 1];
    text.resize(e);
    text += 'E';
    text += sign;
    text += exponent;
    return text;
}

/// How many numbered names a session tries for a log of its own before it gives up logging.
constexpr int cMaxNumberedLogs = 1000;

// The number goes in front of the last dot: "tool.log" with 2 gives "tool_2.log" and "a.b.log"
// gives "a.b_2.log". A name without a dot gets the number at its end.
std::filesystem::path NumberedName(const std::filesystem::path& original, int n)
{
    const std::string name = original.filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string numbered = dot == std::string::npos
                                     ? name + "_" + std::to_string(n)
                                     : name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
    return original.parent_path() / numbered;
}

/// The log's line for what a clean-up kept.
std::string KeptByCleanUp(std::string_view cleanUp, const std::filesystem::path& path, const std::string& reason)
{
    return std::string(cleanUp) + ": kept \"" + path.string() + "\", which " + reason;
}

/// True while another running process (or session) holds the log at the path as its own
/// (TakeLogFile), or when that cannot be told (no lock can be had there): it may be that process's
/// to write, and no clean-up moves or removes it.
bool HeldByAnotherProcess(const std::filesystem::path& path)
{
    const int fd = OpenToLock(AT_FDCWD, path.c_str());
    // A missing file is held by nobody. Another failure to open, such as a lack of permission,
    // counts as held, so that a clean-up leaves the file alone.
    if (fd < 0)
        return errno != ENOENT && errno != ELOOP; // a link is no process's log
    // Only a lock obtained here shows that the file is free; a busy lock and a refused one both
    // count as held.
    const bool held = LockWhileOpen(fd) != TFileLock::flHeld;
    ::close(fd);
    return held;
}

/// The program's name, as its messages on standard error begin.
std::string ProgramName()
{
    const std::string name = ProgramFilePath().filename().string();
    return name.empty() ? "tressloom" : name;
}

// Files of the folder named base + anything + extension, as the log's siblings and old copies.
std::vector<std::filesystem::path> MatchingLogs(const std::filesystem::path& logName)
{
    std::vector<std::filesystem::path> found;
    const std::string base = logName.stem().string();
    const std::string extension = logName.extension().string();
    // With an error code the iterator does not throw on a folder that is missing or unreadable;
    // the loop then has no entries and the result is empty.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logName.parent_path(), ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        const std::string name = entry.path().filename().string();
        // The length test keeps prefix and suffix from sharing characters. For "tool.log" this
        // accepts "tool_1.log" and "tool-old.log", but also "tool.log" itself, which
        // DeleteSiblingLogs therefore has to leave out.
        if (name.size() >= base.size() + extension.size() && name.compare(0, base.size(), base) == 0 &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// Session owns the default session and is touched only under Lock. Current repeats its address so
// that DefaultLogSession can usually answer without locking, and it is cleared before the session
// is destroyed.
struct TDefaultSessionHolder
{
    std::mutex Lock;
    std::unique_ptr<TLogSession> Session;
    std::atomic<TLogSession*> Current{nullptr};
};

TDefaultSessionHolder& DefaultHolder()
{
    // Never destroyed: a line logged at the very end of the program still finds it whole.
    static TDefaultSessionHolder* const holder = new TDefaultSessionHolder;
    return *holder;
}

/// Ends the default session at exit. Made before any other static object of the program, it goes
/// after all of them: the lines their ends log (a render service thread's last ones) come before the
/// session's end, not into a session begun after it.
struct TDefaultSessionEnd
{
    ~TDefaultSessionEnd() { FreeDefaultLogSession(); }
};
// Smaller numbers are constructed earlier, and 101 is the smallest one open to programs; those
// below are reserved for the implementation.
[[gnu::init_priority(101)]] TDefaultSessionEnd gDefaultSessionEnd;

} // namespace

std::string TLogArg::Text() const
{
    struct TVisitor
    {
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(bool v) const { return v ? "True" : "False"; }
        std::string operator()(char v) const { return std::string(1, v); }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(long double v) const { return FormatGeneralFloat(double(v)); }
        // A pointer is written with 16 digits, so 0x1000 gives ^(0000000000001000).
        std::string operator()(TPointer v) const
        {
            return v.Address ? "^(" + Hex(reinterpret_cast<std::uintptr_t>(v.Address), 16) + ")" : "^(NIL)";
        }
    };
    return std::visit(TVisitor{}, FValue);
}

// Gives "(5; abc; True);" for the values 5, "abc" and true, and "();" for an empty list.
std::string FormatLogArguments(std::span<const TLogArg> values)
{
    std::string text = "(";
    for (const TLogArg& value : values) {
        std::string item = value.Text();
        // Text values are written in full, while the text of another type is cut at its first
        // space.
        const bool isText = std::holds_alternative<std::string>(value.Value()) ||
                            std::holds_alternative<char>(value.Value());
        if (!isText)
            if (const std::size_t space = item.find(' '); space != std::string::npos)
                item.resize(space);
        text += item;
        text += "; ";
    }
    // The loop puts a separator after each value, so the last one comes off here. An empty list
    // has only the bracket, which the length test spares.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "; ") == 0)
        text.resize(text.size() - 2);
    text += ");";
    return text;
}

// Expands placeholders made of %, an optional minus, width, point with precision, and a type
// letter, using the values in order; %% gives a percent sign. A placeholder that lacks a value,
// has an unknown letter or meets a value of another type voids the whole expansion: "%d items"
// with the text abc returns "%d items (abc);", so the data still reaches the log. Values left over
// are ignored.
std::string FormatLogText(std::string_view format, std::span<const TLogArg> values)
{
    std::string text;
    std::size_t next = 0;
    bool fits = true;
    for (std::size_t i = 0; i < format.size() && fits; ++i) {
        if (format[i] != '%') {
            text += format[i];
            continue;
        }
        std::size_t k = i + 1;
        if (k < format.size() && format[k] == '%') {
            text += '%';
            i = k;
            continue;
        }
        const bool leftAlign = k < format.size() && format[k] == '-';
        if (leftAlign)
            ++k;
        int width = 0, precision = -1;
        // Clamped at each digit, so that a long run of digits cannot overflow the int: the width
        // stops at 1000 and the precision below at 100.
        while (k < format.size() && format[k] >= '0' && format[k] <= '9')
            width = std::min(width * 10 + (format[k++] - '0'), 1000);
        if (k < format.size() && format[k] == '.') {
            precision = 0;
            ++k;
            while (k < format.size() && format[k] >= '0' && format[k] <= '9')
                precision = std::min(precision * 10 + (format[k++] - '0'), 100);
        }
        // Reached when the format ends inside a placeholder, as with a lone "%", or when the
        // values are used up.
        if (k >= format.size() || next >= values.size()) {
            fits = false;
            break;
        }
        // Setting this bit turns an upper-case letter into its lower-case form, so %D and %d mean
        // the same.
        const char type = char(format[k] | 0x20);
        const TLogArg::TValue& value = values[next++].Value();
        std::string item;
        switch (type) {
        case 's':
            item = values[next - 1].Text();
            if (precision >= 0 && int(item.size()) > precision)
                item.resize(std::size_t(precision));
            break;
        case 'd':
        case 'u':
        case 'x':
            // For hexadecimal the integer is taken as unsigned, so -1 gives sixteen F digits on a
            // 64-bit platform, and the precision is the least number of digits.
            if (const auto* integer = std::get_if<std::int64_t>(&value))
                item = type == 'x' ? Hex(std::uintptr_t(*integer), std::max(precision, 0)) : std::to_string(*integer);
            else
                fits = false;
            break;
        case 'g':
        case 'f':
        case 'e':
            if (const auto* real = std::get_if<long double>(&value)) {
                // The precision passed on is limited to 17, the number of digits that tells any
                // two doubles apart; zero or none means 15.
                if (type == 'g')
                    item = FormatGeneralFloat(double(*real), precision > 0 ? std::min(precision, 17) : 15);
                else
                    item = FormatFixedOrScientific(*real, type, precision >= 0 ? precision : (type == 'f' ? 2 : 15));
            } else {
                fits = false;
            }
            break;
        default:
            fits = false;
        }
        // Spaces go in front, or behind with a minus: "%6.2f" of 3.14159 gives 3.14 after two
        // spaces. A longer item is not cut.
        if (int(item.size()) < width)
            item.insert(leftAlign ? item.size() : 0, std::size_t(width) - item.size(), ' ');
        text += item;
        i = k;
    }
    if (!fits)
        return std::string(format) + " " + FormatLogArguments(values);
    return text;
}

void SetShutdownRequestHandler(std::function<void()> handler)
{
    const std::lock_guard lock(ShutdownHandlerLock());
    ShutdownHandler() = std::move(handler);
}

void OpenLogInEditor(const std::filesystem::path& logFile)
{
    // Each of three conditions keeps the viewer closed: TL_LOG_DISPLAY set to exactly 0, a
    // non-empty CI, or neither an X11 nor a Wayland display. If the viewer fails to start, the
    // error text is dropped.
    const char* setting = std::getenv("TL_LOG_DISPLAY");
    if (setting && std::string_view(setting) == "0")
        return;
    const char* ci = std::getenv("CI");
    if (ci && *ci)
        return;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return;
    std::string error;
    (void)StartDetachedProgram({"xdg-open", logFile.string()}, error);
}

TLogSession::TLogSession(const std::filesystem::path& fileName, TLogTimeFormat timeFormat, TLogLevels levels,
                         bool logThreadId, bool buffered, std::int64_t maxSize, bool backUpOldLogs,
                         bool clearOldLogs, bool writeInternalMessages)
    : TLogSession(fileName, timeFormat, levels, logThreadId, buffered, maxSize, backUpOldLogs, clearOldLogs,
                  writeInternalMessages, false)
{
}

// Keeps the files of an ended default session until the next one takes them over. It outlives the
// sessions that use it, so it has a lock of its own.
TLogSession::TProcessLog& TLogSession::KeptProcessLog()
{
    // Never destroyed, as the default session's holder: its files stay held to the process's end.
    static TProcessLog* const kept = new TProcessLog;
    return *kept;
}

// Does the work for both constructors; the public one passes false for processLog, and
// DefaultLogSession passes true.
TLogSession::TLogSession(const std::filesystem::path& fileName, TLogTimeFormat timeFormat, TLogLevels levels,
                         bool logThreadId, bool buffered, std::int64_t maxSize, bool backUpOldLogs,
                         bool clearOldLogs, bool writeInternalMessages, bool processLog)
    : FLogThreadId(logThreadId), FWriteInternalMessages(writeInternalMessages), FBuffered(buffered),
      FLogLevels(levels.Bits()), FTimeFormat(timeFormat), FStartedMs(TickCountMilliseconds()),
      FOnHalt([](TLogSession&) { RequestShutdown(); }), FOnDisplayLog(OpenLogInEditor)
{
    std::error_code ec;
    // The name is made absolute once, so that a later change of the working directory does not
    // send numbered logs to another folder.
    FOriginalLogFileName = fileName.has_parent_path() ? std::filesystem::absolute(fileName, ec)
                                                      : std::filesystem::current_path(ec) / fileName;
    bool continued = false;
    if (processLog) {
        FProcessLog = true;
        // The process's log, which an ended default session left held: continued, never begun anew.
        TProcessLog& kept = KeptProcessLog();
        const std::lock_guard lock(kept.Lock);
        // Only a session with the same original name takes the kept files over. The clear() after
        // the move makes sure that the next session's emptiness test does not find them again.
        if (!kept.Held.empty() && kept.Original == FOriginalLogFileName) {
            FHeldLogs = std::move(kept.Held);
            kept.Held.clear();
            FCurrentLogFileName = kept.Current;
            FUsedLogFileNames.push_back(kept.Current);
            continued = true;
        }
    }
    if (!continued) {
        // Old logs leave before the session takes its own file, which would otherwise be carried
        // off with them. Siblings are deleted afterwards, when the current name is known and can
        // be spared.
        if (backUpOldLogs)
            MoveOldLogsToBackupFolder(FOriginalLogFileName);
        // Stored directly, since SetEnabled would also try to log the change. Without a file the
        // session starts disabled and drops its messages.
        FEnabled.store(TakeOwnLogFile(clearOldLogs));
        if (maxSize > 0)
            DeleteSiblingLogs();
    } else {
        FEnabled.store(true);
    }
    // Said on standard error too, once for the process's log: a log elsewhere, or none, is a start-up
    // fact the user needs without the log.
    static std::atomic<bool> processLogSaid{false};
    if (!FOwnLogNote.empty() && (!FProcessLog || !processLogSaid.exchange(true)))
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), FOwnLogNote.c_str());
    SetLogFileMaxSize(maxSize);
    for (auto& count : FLogKindCount)
        count.store(0);
    if (writeInternalMessages) {
        LogInfo(std::string("Log subsystem started in ") + cTimeFormatTexts[std::size_t(timeFormat)]);
        LogEnabledLevels();
        LogInfo(std::string("Buffered mode: ") + (buffered ? "True" : "False"));
        if (!FOwnLogNote.empty())
            LogNotice(FOwnLogNote);
    }
    // FBuffered is already true here, so SetBuffered(true) would see no change and start no
    // thread.
    if (buffered)
        StartFlushThread();
}

TLogSession::~TLogSession()
{
    // The order matters: the closing lines are logged first, then the flush thread is joined, then
    // what is left in the buffer is written. The size thread ends after that, so the current file
    // name no longer changes when the log is displayed.
    FDestroying.store(true);
    if (FWriteInternalMessages.load()) {
        LogMessageCounts();
        LogInfo("Log session shutdown");
    }
    SetBuffered(false);
    WriteBufferToFile();
    SetLogFileMaxSize(0);
    // The log is displayed at most once, at the first chosen level that has a message.
    for (int level = 0; level < cLogLevelCount; ++level)
        if (FDisplayLogOnExitIfItContains.Contains(TLogLevel(level)) && FLogKindCount[std::size_t(level)].load() > 0) {
            DisplayLog();
            break;
        }
    TDefaultSessionHolder& holder = DefaultHolder();
    TLogSession* self = this;
    // Clears the shared pointer only if it still names this session, so the end of an ordinary
    // session leaves the default one in place.
    holder.Current.compare_exchange_strong(self, nullptr);
    if (FProcessLog) {
        // Held to the process's end: no other process takes the log meanwhile, and a later default
        // session continues it.
        const std::lock_guard fileLock(FFileAccessCriticalSection);
        TProcessLog& kept = KeptProcessLog();
        const std::lock_guard lock(kept.Lock);
        if (!FHeldLogs.empty()) {
            kept.Original = FOriginalLogFileName;
            kept.Current = FCurrentLogFileName;
            // Moved in order, because lines go to the last entry: the file written last must also
            // be last for the session that continues it.
            for (THeldFile& held : FHeldLogs)
                kept.Held.push_back(std::move(held));
            FHeldLogs.clear();
        }
    }
}

void TLogSession::Log(std::string_view desc, TLogLevel level)
{
    WriteLogLine(desc, level);
}

void TLogSession::LogFmt(TLogLevel level, std::string_view format, std::initializer_list<TLogArg> values)
{
    // Tested before formatting, so that a message to be dropped costs no text work. WriteLogLine
    // tests again for its other callers.
    if (!LogLevels().Contains(level) || !Enabled())
        return;
    WriteLogLine(FormatLogText(format, std::span<const TLogArg>(values.begin(), values.size())), level);
}

void TLogSession::LogAdv(std::initializer_list<TLogArg> values, TLogLevel level)
{
    WriteLogLine(FormatLogArguments(std::span<const TLogArg>(values.begin(), values.size())), level);
}

void TLogSession::LogException(const std::exception& exception, std::string_view where, TLogLevel level,
                               std::initializer_list<TLogArg> values)
{
    // This is one message spread over several lines, so it carries one stamp and one tag and
    // counts once against its level.
    WriteLogLine("Exception in " + std::string(where) + ": " + exception.what() + "\r\nInput parameters:\r\n" +
                     FormatLogArguments(std::span<const TLogArg>(values.begin(), values.size())),
                 level);
}

// Goes past WriteLogLine, so the line has no stamp or tag, is not filtered by level and is not
// counted.
void TLogSession::LogEmtryLine()
{
    if (!Enabled())
        return;
    if (Buffered()) {
        const std::lock_guard lock(FBufferCriticalSection);
        FBuffer.emplace_back();
    } else {
        AppendLineToFile("");
    }
}

void TLogSession::LogEnabledLevels()
{
    // Read once, so that the text describes one consistent set even if another thread changes the
    // levels meanwhile.
    const TLogLevels levels = LogLevels();
    if (levels.Empty()) {
        LogInfo("Logging nothing");
        return;
    }
    std::string text = "Logging [";
    bool first = true;
    for (int level = 0; level < cLogLevelCount; ++level) {
        if (!levels.Contains(TLogLevel(level)))
            continue;
        if (!first)
            text += ", ";
        first = false;
        text += cModeTitles[std::size_t(level)];
        text += ' ';
        text += Trimmed(cModeTags[std::size_t(level)]);
    }
    text += ']';
    LogInfo(text);
}

void TLogSession::LogMessageCounts()
{
    auto count = [this](TLogLevel level) { return std::to_string(LogKindCount(level)); };
    LogInfo("Logged fatal_errors: " + count(TLogLevel::lkFatalError) + ", errors: " + count(TLogLevel::lkError) +
            ", warnings: " + count(TLogLevel::lkWarning) + ", notices: " + count(TLogLevel::lkNotice) +
            ", info: " + count(TLogLevel::lkInfo) + ", debug: " + count(TLogLevel::lkDebug));
}

std::string TLogSession::TimeStamp() const
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // localtime_r fills a structure of the caller's own, whereas localtime would share one among
    // the threads that log.
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[128];
    switch (FTimeFormat) {
    case TLogTimeFormat::lfDate:
        // strftime returns 0 when the text does not fit, and the buffer's content is then
        // undefined, hence the empty string.
        return std::strftime(buffer, sizeof buffer, "%x", &local) ? buffer : "";
    case TLogTimeFormat::lfTime:
        return std::strftime(buffer, sizeof buffer, "%X", &local) ? buffer : "";
    case TLogTimeFormat::lfDateTime:
        return std::strftime(buffer, sizeof buffer, "%x %X", &local) ? buffer : "";
    case TLogTimeFormat::lfTimeExact: {
        // The remainder is the part within the second, so 14:05:09 and 7 ms is written as
        // "14:05:09 007 ms".
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d %03d ms", local.tm_hour, local.tm_min, local.tm_sec,
                      int(ms));
        return buffer;
    }
    case TLogTimeFormat::lfElapsed:
        // Counted from the construction of this session, so the figures start near 0 again when a
        // later session continues the same file.
        return std::to_string(std::int64_t(TickCountMilliseconds() - FStartedMs));
    case TLogTimeFormat::lfNone:
        break;
    }
    return {};
}

// Runs in the thread that logs and at that moment, so a buffered line keeps its own thread ID and
// time however late it is written. Tabs divide the fields: with both on, a line holds a tab,
// "Thread ID 4711", a tab, "1250", a tab, then the tag and the text.
std::string TLogSession::ComposeLine(std::string_view desc, TLogLevel level) const
{
    std::string line;
    if (FLogThreadId.load()) {
        line += "\tThread ID ";
        line += std::to_string(gettid());
        line += '\t';
    }
    if (FTimeFormat != TLogTimeFormat::lfNone) {
        line += TimeStamp();
        line += '\t';
    }
    line += cModeTags[std::size_t(level)];
    line += desc;
    return line;
}

void TLogSession::WriteLogLine(std::string_view desc, TLogLevel level)
{
    if (!LogLevels().Contains(level) || !Enabled())
        return;
    // Composed before the buffer lock is taken, so that logging threads hold that lock only for
    // the push.
    std::string line = ComposeLine(desc, level);
    if (Buffered()) {
        const std::lock_guard lock(FBufferCriticalSection);
        FBuffer.push_back(std::move(line));
    } else {
        AppendLineToFile(line);
    }
    // The increment is atomic, so each message of a level gets its own number. The limit is tested
    // after the writing: with a limit of 3, the fourth message is still logged and then sets off
    // the action.
    const std::int64_t count = ++FLogKindCount[std::size_t(level)];
    if (count <= cLogLevelLimits[std::size_t(level)])
        return;
    const std::string title = cModeTitles[std::size_t(level)];
    switch (FMessageLimitAction.load()) {
    case TLogMessageLimitAction::mlaStopLogging:
        // Logged before the switch, because a disabled session would drop it.
        LogInfo("Logging stopped due to reaching message limit (" + title + " = " + std::to_string(count) + ")");
        SetEnabled(false);
        break;
    case TLogMessageLimitAction::mlaHalt:
        // Once per session: the request is queued, and messages logged before the shut-down come in
        // are still written.
        if (!FHaltRequested.exchange(true)) {
            LogInfo("Application halted due to reaching log message limit (" + title + " = " +
                    std::to_string(count) + ")");
            // The buffer goes to the file before the handler is called, since the handler may end
            // the program. From here on lines are written directly.
            SetBuffered(false);
            WriteBufferToFile();
            if (FOnHalt)
                FOnHalt(*this);
        }
        break;
    case TLogMessageLimitAction::mlaContinue:
        break;
    }
}

// The caller must hold FFileAccessCriticalSection, which guards FHeldLogs and keeps the lines of
// different threads apart.
bool TLogSession::AppendLinesLocked(std::span<const std::string> lines)
{
    // Through the file held, never by the name: a log moved, removed or given a second name since
    // is still the one written, and a file put at its name is never the session's.
    if (FHeldLogs.empty())
        return false;
    // Joined into one text, so that a batch normally needs one system call instead of one for each
    // line.
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        // A write may take only part of the text, and the loop goes on with the rest. A call
        // interrupted by a signal is repeated; a result of zero counts as failure, since repeating
        // it might never end.
        const ssize_t n = ::write(FHeldLogs.back().Fd(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        rest.remove_prefix(std::size_t(n));
    }
    return true;
}

bool TLogSession::AppendLineToFile(std::string_view line)
{
    const std::lock_guard lock(FFileAccessCriticalSection);
    const std::string text(line);
    return AppendLinesLocked(std::span<const std::string>(&text, 1));
}

bool TLogSession::WriteBufferToFile()
{
    // The file lock is held from taking the lines until they are written, so two flushes cannot
    // put their batches into the file in the wrong order. The buffer lock is held only for the
    // swap, so other threads go on logging while the disk is busy.
    const std::lock_guard fileLock(FFileAccessCriticalSection);
    std::vector<std::string> lines;
    {
        const std::lock_guard bufferLock(FBufferCriticalSection);
        lines.swap(FBuffer);
    }
    if (lines.empty())
        return true;
    if (AppendLinesLocked(lines))
        return true;
    // Keep what could not be written, ahead of anything added meanwhile.
    const std::lock_guard bufferLock(FBufferCriticalSection);
    FBuffer.insert(FBuffer.begin(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    return false;
}

bool TLogSession::ClearLogFile()
{
    // The file is open for appending, so the next line starts at offset 0 and leaves no gap where
    // the old text was. Lines still in the buffer are kept and written later, and the message
    // counts do not change.
    const std::lock_guard lock(FFileAccessCriticalSection);
    // The file held, whatever its name holds now.
    return !FHeldLogs.empty() && ::ftruncate(FHeldLogs.back().Fd(), 0) == 0;
}

void TLogSession::FlushBuffer()
{
    // Without buffering the lines have already gone to the file.
    if (Buffered())
        WriteBufferToFile();
}

void TLogSession::DisplayLog()
{
    if (FOnDisplayLog)
        FOnDisplayLog(CurrentLogFileName());
}

// Opens or creates the file, locks it and makes it the current log. ltBusy, ltRefused and
// ltUnlockable concern this name alone, so the caller may try another; ltNoFile means that no file
// can be made there and ends the search. `clear` drops the old content, and `fresh` accepts only a
// file that this call creates. `fault` receives the reason, except for ltBusy, where the result
// says enough.
TLogSession::TLogTake TLogSession::TakeLogFile(const std::filesystem::path& path, bool clear, bool fresh,
                                               std::string& fault)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const auto reason = [](int error) { return std::string(std::strerror(error)); };
    // A folder, a FIFO, a device or a file made read-only at the name is the user's: passed over,
    // never opened.
    struct stat info
    {
    };
    // lstat looks at a link itself, not at its target. A fresh call needs no such look, as the
    // exclusive creation below fails on whatever stands at the name.
    if (!fresh && ::lstat(path.c_str(), &info) == 0) {
        std::optional<std::string> refused = NotReplaceable(path);
        if (!refused && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            refused = "is not a regular file";
        if (refused) {
            fault = *refused;
            return TLogTake::ltRefused;
        }
    }
    // Open for writing, as NFS locks a file only through such a descriptor, and held before anything
    // of it is emptied or written: processes of one program started from one folder would otherwise
    // share the log, each start emptying what the running ones wrote. The lock goes with the process,
    // however it ends.
    constexpr int cCommon = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps the open from hanging on a FIFO
    // put there since the check, and is taken off again once the log is ready.
    int fd = fresh ? -1 : ::open(path.c_str(), cCommon);
    bool made = false; // by this open, with O_EXCL: no other process writes it
    // O_EXCL makes test and creation one step: of two processes starting together only one creates
    // the file.
    if (fresh || (fd < 0 && errno == ENOENT)) {
        fd = ::open(path.c_str(), cCommon | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            return TLogTake::ltBusy; // another start made it a moment ago
        if (fd < 0) {
            fault = "cannot be made (" + reason(errno) + ")";
            return TLogTake::ltNoFile;
        }
    } else if (fd < 0 && errno == ELOOP && clear) {
        // A link is the folder's entry, not the file it names: a new file takes its place.
        const TOpenedFile opened = OpenRegularFile(path, TFileOpen::foCreate);
        fd = opened.Fd;
        made = fd >= 0;
        if (fd < 0) {
            fault = opened.Fault;
            return TLogTake::ltRefused;
        }
    } else if (fd < 0) {
        // Kept in a variable because building the message could change errno.
        const int error = errno;
        // A part of the path is a file instead of a folder, so a numbered name beside it could not
        // work either.
        if (error == ENOTDIR) {
            fault = "cannot be made (" + reason(error) + ")";
            return TLogTake::ltNoFile;
        }
        fault = error == ELOOP ? "is a link: the program writes no file through a link"
                               : "cannot be written (" + reason(error) + ")";
        return TLogTake::ltRefused;
    }
    // The descriptor is examined and not the name, which may have come to mean another file
    // between the first look and the open. The link count read here is used below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fault = "is not a regular file";
        return TLogTake::ltRefused;
    }
    const TFileLock lock = LockWhileOpen(fd);
    // Saved before the close, which may set errno itself.
    const int lockError = errno;
    if (lock == TFileLock::flBusy) {
        ::close(fd);
        return TLogTake::ltBusy;
    }
    // A file created by this call is kept even without a lock. An older one is given up, because a
    // process using it could not be noticed.
    if (lock == TFileLock::flRefused && !made) {
        ::close(fd);
        fault = "cannot be locked on its file system (" + reason(lockError) + ")";
        return TLogTake::ltUnlockable;
    }
    if (info.st_nlink > 1) {
        // A second name is someone else's entry onto the same bytes: it keeps them, and a file of
        // the session's own takes the name, held in its turn.
        const TOpenedFile own = clear ? OpenRegularFile(path, TFileOpen::foCreate) : OwnCopyOf(path, fd);
        ::close(fd);
        if (own.Fd < 0) {
            fault = own.Fault;
            return TLogTake::ltRefused;
        }
        fd = own.Fd;
        if (LockWhileOpen(fd) == TFileLock::flBusy) {
            ::close(fd);
            return TLogTake::ltBusy;
        }
    } else if (clear && ::ftruncate(fd, 0) != 0) {
        fault = "cannot be emptied (" + reason(errno) + ")";
        ::close(fd);
        return TLogTake::ltRefused;
    }
    // Every line at the end, and a write never returns early.
    (void)::fcntl(fd, F_SETFL, O_APPEND);
    // Locked only for the switch, so other threads write to the previous file until now. Earlier
    // entries stay in FHeldLogs, and their files stay held with them.
    const std::lock_guard fileLock(FFileAccessCriticalSection);
    FCurrentLogFileName = path;
    FUsedLogFileNames.push_back(path);
    FHeldLogs.emplace_back(fd);
    return TLogTake::ltTaken;
}

// Tries the asked name and then up to 1000 numbered ones. If "tool.log" is busy and "tool_1.log"
// is free, the second is emptied and used, and FOwnLogNote says which file was taken and why.
bool TLogSession::TakeOwnLogFile(bool clear)
{
    std::string why; // why the asked name was passed over
    // Set once locks are refused and not reset. With "tool.log" unlockable and "tool_1.log"
    // present, the first gives ltUnlockable, the second ltBusy because it cannot be created, and
    // "tool_2.log" is made.
    bool fresh = false;
    for (int n = 0; n <= cMaxNumberedLogs; ++n) {
        const std::filesystem::path name = n == 0 ? FOriginalLogFileName : NumberedName(FOriginalLogFileName, n);
        std::string fault;
        // A numbered log of this start is begun anew, as the asked one would have been.
        const TLogTake taken = TakeLogFile(name, clear || n > 0, fresh, fault);
        if (taken == TLogTake::ltTaken) {
            if (n > 0)
                FOwnLogNote = "The log \"" + FOriginalLogFileName.string() + "\" " + why + ": this one's log is \"" +
                              name.string() + "\"" + (fresh ? ", a new file that no other process writes" : "");
            return true;
        }
        // Only the reason for the asked name is remembered, since the note speaks of that name.
        if (n == 0)
            why = taken == TLogTake::ltBusy ? "is written by another running process" : fault;
        if (taken == TLogTake::ltNoFile) {
            FOwnLogNote = "The log \"" + name.string() + "\" " + fault + ": this process keeps no log";
            return false;
        }
        // Where no lock can be had, only a file made now is the process's alone.
        fresh = fresh || taken == TLogTake::ltUnlockable;
    }
    FOwnLogNote = "The log \"" + FOriginalLogFileName.string() + "\" and its " + std::to_string(cMaxNumberedLogs) +
                  " numbered names are written by other running processes or cannot be written: this process "
                  "keeps no log";
    return false;
}

void TLogSession::CheckLogFileSize()
{
    // One check at a time, so that the size thread and a direct call never both start a file.
    const std::lock_guard check(FSizeCheckLock);
    const std::int64_t maxSize = LogFileMaxSize();
    if (maxSize <= 0)
        return;
    // Stays at -1 when no file is held or its size cannot be read; that is below each positive
    // limit and ends the check.
    std::int64_t size = -1;
    {
        // The file held, wherever its name went.
        const std::lock_guard lock(FFileAccessCriticalSection);
        struct stat info
        {
        };
        if (!FHeldLogs.empty() && ::fstat(FHeldLogs.back().Fd(), &info) == 0)
            size = std::int64_t(info.st_size);
    }
    // A size equal to the limit already starts a new file.
    if (size < maxSize)
        return;
    std::error_code ec;
    for (int n = 1; n <= cMaxNumberedLogs; ++n) {
        // Never over an earlier log, this run's, an earlier run's or another running process's.
        const std::filesystem::path next = NumberedName(FOriginalLogFileName, n);
        // symlink_status does not follow links, so even a link to nothing counts as a name in use.
        // With _1 and _2 present, the next log is _3.
        if (std::filesystem::exists(std::filesystem::symlink_status(next, ec)))
            continue;
        // Logged before the switch, so that without buffering the line stands in the old file and
        // names its successor.
        if (FWriteInternalMessages.load())
            LogInfoFmt("Creating new log file \"%s\" because old one became too big (%d bytes)", next.string(),
                       size);
        std::string fault;
        // ltBusy means that the name was created since the test, so the next one is tried. After
        // another failure the session goes on in the old file until a later check.
        if (TakeLogFile(next, true, true, fault) != TLogTake::ltBusy)
            return;
    }
}

void TLogSession::MoveOldLogsToBackupFolder(const std::filesystem::path& name)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0. The fields run from year to second, so the
    // folders sort by time.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d  %02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::filesystem::path folder = name.parent_path() / stamp;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Without the folder the old logs stay where they are and the start goes on.
    if (!std::filesystem::is_directory(folder, ec))
        return;
    for (const std::filesystem::path& file : MatchingLogs(name)) {
        if (HeldByAnotherProcess(file))
            continue; // a running process's log stays where it writes it
        // Repeats while the move fails and the user asks for another try. The headless services
        // answer No, so without a desktop the first failure ends it.
        for (;;) {
            // Never over a file already in the folder (a second start within the same second).
            const int error = MoveWithoutReplacing(file, folder / file.filename());
            if (error == 0 || !FDisplayErrorDialogs.load())
                break;
            std::string question = "Renaming of \"";
            question += file.string();
            question += "\" failed with error : ";
            question += std::to_string(error);
            question += ". Try again?";
            if (!AskYesNoQuestion(question))
                break;
        }
    }
}

void TLogSession::DeleteSiblingLogs()
{
    const std::filesystem::path current = CurrentLogFileName();
    for (const std::filesystem::path& file : MatchingLogs(current)) {
        std::error_code ec;
        // equivalent compares the files and not the spelling of their paths, so the current log is
        // recognised under a different path too.
        if (std::filesystem::equivalent(file, current, ec) || HeldByAnotherProcess(file))
            continue;
        // The one rule of every clean-up: a log the user made read-only is kept, and said.
        if (const std::optional<std::string> kept = RemoveOwnedFile(file))
            LogNotice(KeptByCleanUp("The old logs' clean-up", file, *kept));
    }
}

void TLogSession::SetEnabled(bool value)
{
    if (FEnabled.exchange(value) == value)
        return;
    LogInfo(value ? "Logging session resumed" : "Logging session paused");
}

void TLogSession::SetBuffered(bool value)
{
    // The exchange sets and compares in one step, so only a real change starts or stops the
    // thread.
    if (FBuffered.exchange(value) == value)
        return;
    if (value)
        StartFlushThread();
    else
        StopFlushThread();
}

void TLogSession::SetLogLevels(TLogLevels levels)
{
    // Stored first, so the line that reports the levels is itself filtered by the new ones.
    FLogLevels.store(levels.Bits());
    LogEnabledLevels();
}

void TLogSession::SetLogFileMaxSize(std::int64_t bytes)
{
    // Zero or less switches the check off. Going from one positive limit to another keeps the
    // running thread, which reads the limit anew at each check.
    if (FLogFileMaxSize.exchange(bytes) == bytes)
        return;
    if (bytes <= 0)
        StopSizeThread();
    else
        StartSizeThread();
}

void TLogSession::StartFlushThread()
{
    // FThreadOwnership guards the thread objects, FThreadControl the stop flags. The flush thread
    // takes only the second, so it can be joined while the first is held.
    const std::lock_guard ownership(FThreadOwnership);
    if (FBufferProcessingThread.joinable())
        return;
    {
        const std::lock_guard lock(FThreadControl);
        // The flag is still true after an earlier stop and would end the new thread after its
        // first pass.
        FStopFlushThread = false;
    }
    FBufferProcessingThread = std::thread([this] {
        for (;;) {
            WriteBufferToFile();
            std::unique_lock lock(FThreadControl);
            // Stops once asked even when the last write failed, so that shut-down never hangs.
            if (FStopFlushThread)
                return;
            FThreadWake.wait_for(lock, std::chrono::milliseconds(FlushBufferPeriod()),
                                 [this] { return FStopFlushThread; });
            if (FStopFlushThread) {
                // Released so that a slow write does not hold up others at FThreadControl. This
                // last write picks up lines added since the previous pass.
                lock.unlock();
                WriteBufferToFile();
                return;
            }
        }
    });
}

void TLogSession::StopFlushThread()
{
    const std::lock_guard ownership(FThreadOwnership);
    // There is nothing to stop, or the call comes from the flush thread, which cannot join itself.
    if (!FBufferProcessingThread.joinable() || FBufferProcessingThread.get_id() == std::this_thread::get_id())
        return;
    {
        // Set under the mutex the thread waits with; otherwise the change could fall between its
        // test and its sleep, and the wake-up would be lost.
        const std::lock_guard lock(FThreadControl);
        FStopFlushThread = true;
    }
    // Both threads wait on this condition variable, so waking a single one might wake the wrong
    // one.
    FThreadWake.notify_all();
    FBufferProcessingThread.join();
}

void TLogSession::StartSizeThread()
{
    const std::lock_guard ownership(FThreadOwnership);
    if (FCheckLogSizeThread.joinable())
        return;
    {
        const std::lock_guard lock(FThreadControl);
        FStopSizeThread = false;
    }
    FCheckLogSizeThread = std::thread([this] {
        for (;;) {
            {
                // The wait below ends alike on a stop and on a timeout, so the flags are tested
                // here before each check.
                const std::lock_guard lock(FThreadControl);
                if (FStopSizeThread || FDestroying.load())
                    return;
            }
            CheckLogFileSize();
            std::unique_lock lock(FThreadControl);
            FThreadWake.wait_for(lock, std::chrono::milliseconds(CheckFileSizePeriod()),
                                 [this] { return FStopSizeThread; });
        }
    });
}

// Works as StopFlushThread does; a check in progress is finished before the join returns.
void TLogSession::StopSizeThread()
{
    const std::lock_guard ownership(FThreadOwnership);
    if (!FCheckLogSizeThread.joinable() || FCheckLogSizeThread.get_id() == std::this_thread::get_id())
        return;
    {
        const std::lock_guard lock(FThreadControl);
        FStopSizeThread = true;
    }
    FThreadWake.notify_all();
    FCheckLogSizeThread.join();
}

std::filesystem::path TLogSession::CurrentLogFileName() const
{
    // A copy made under the lock, since the size thread may change the name meanwhile.
    const std::lock_guard lock(FFileAccessCriticalSection);
    return FCurrentLogFileName;
}

std::vector<std::filesystem::path> TLogSession::UsedLogFileNames() const
{
    const std::lock_guard lock(FFileAccessCriticalSection);
    return FUsedLogFileNames;
}

TLogSession& DefaultLogSession()
{
    TDefaultSessionHolder& holder = DefaultHolder();
    // The usual path takes no lock. Threads that find null look at Session under the lock, so two
    // arriving together still make one session.
    if (TLogSession* session = holder.Current.load())
        return *session;
    const std::lock_guard lock(holder.Lock);
    if (!holder.Session) {
        std::filesystem::path name = ProgramFilePath().filename();
        if (name.empty())
            name = "tressloom";
        // A program "tool" logs to "tool.log"; the name has no folder, so the constructor puts it
        // in the current working directory.
        name.replace_extension(".log");
        // Built while holder.Lock is held and Current is still null, so nothing the constructor
        // calls may use DefaultLogSession: it would lock the same mutex again.
        holder.Session.reset(new TLogSession(name, TLogTimeFormat::lfElapsed, TLogLevels::All(), true, false, 0,
                                             false, true, true, true));
    }
    holder.Current.store(holder.Session.get());
    return *holder.Session;
}

void FreeDefaultLogSession()
{
    TDefaultSessionHolder& holder = DefaultHolder();
    // Destroyed at the end of the function, after the lock is released, because the destructor
    // writes files and may call the display handler. A handler that uses the default session then
    // does not block.
    std::unique_ptr<TLogSession> session;
    {
        const std::lock_guard lock(holder.Lock);
        holder.Current.store(nullptr);
        session = std::move(holder.Session);
    }
}

// Returns true when nothing was kept. The default session is asked for only when there is a reason
// to log, so a removal that succeeds does not create a log file.
bool RemoveOwnedFileOrSayWhy(const std::filesystem::path& path, std::string_view cleanUp)
{
    const std::optional<std::string> kept = RemoveOwnedFile(path);
    if (kept)
        DefaultLogSession().LogNotice(KeptByCleanUp(cleanUp, path, *kept));
    return !kept;
}

} // namespace tl::foundation
