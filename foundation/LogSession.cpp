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
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::foundation {

namespace {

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
    static std::function<void()> handler;
    return handler;
}

void RequestShutdown()
{
    std::function<void()> handler;
    {
        const std::lock_guard lock(ShutdownHandlerLock());
        handler = ShutdownHandler();
    }
    if (handler)
        handler();
}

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
    char buffer[512];
    const double v = double(value);
    if (type == 'f') {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, precision);
        return ec == std::errc() ? std::string(buffer, end) : FormatGeneralFloat(v);
    }
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific,
                                   std::max(precision - 1, 0));
    if (ec != std::errc())
        return FormatGeneralFloat(v);
    std::string text(buffer, end);
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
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

/// True while another running process holds the log at the path as its own (TakeLogFile): it is
/// that process's to write, and no clean-up moves or removes it.
bool HeldByAnotherProcess(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = !LockWhileOpen(fd);
    ::close(fd);
    return held;
}

// Files of the folder named base + anything + extension, as the log's siblings and old copies.
std::vector<std::filesystem::path> MatchingLogs(const std::filesystem::path& logName)
{
    std::vector<std::filesystem::path> found;
    const std::string base = logName.stem().string();
    const std::string extension = logName.extension().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logName.parent_path(), ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        const std::string name = entry.path().filename().string();
        if (name.size() >= base.size() + extension.size() && name.compare(0, base.size(), base) == 0 &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            found.push_back(entry.path());
    }
    return found;
}

struct TDefaultSessionHolder
{
    ~TDefaultSessionHolder()
    {
        // Module finalisation: the session ends while the holder is still whole.
        Current.store(nullptr);
        Session.reset();
    }
    std::mutex Lock;
    std::unique_ptr<TLogSession> Session;
    std::atomic<TLogSession*> Current{nullptr};
};

TDefaultSessionHolder& DefaultHolder()
{
    static TDefaultSessionHolder holder;
    return holder;
}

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
        std::string operator()(TPointer v) const
        {
            return v.Address ? "^(" + Hex(reinterpret_cast<std::uintptr_t>(v.Address), 16) + ")" : "^(NIL)";
        }
    };
    return std::visit(TVisitor{}, FValue);
}

std::string FormatLogArguments(std::span<const TLogArg> values)
{
    std::string text = "(";
    for (const TLogArg& value : values) {
        std::string item = value.Text();
        const bool isText = std::holds_alternative<std::string>(value.Value()) ||
                            std::holds_alternative<char>(value.Value());
        if (!isText)
            if (const std::size_t space = item.find(' '); space != std::string::npos)
                item.resize(space);
        text += item;
        text += "; ";
    }
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "; ") == 0)
        text.resize(text.size() - 2);
    text += ");";
    return text;
}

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
        while (k < format.size() && format[k] >= '0' && format[k] <= '9')
            width = std::min(width * 10 + (format[k++] - '0'), 1000);
        if (k < format.size() && format[k] == '.') {
            precision = 0;
            ++k;
            while (k < format.size() && format[k] >= '0' && format[k] <= '9')
                precision = std::min(precision * 10 + (format[k++] - '0'), 100);
        }
        if (k >= format.size() || next >= values.size()) {
            fits = false;
            break;
        }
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
            if (const auto* integer = std::get_if<std::int64_t>(&value))
                item = type == 'x' ? Hex(std::uintptr_t(*integer), std::max(precision, 0)) : std::to_string(*integer);
            else
                fits = false;
            break;
        case 'g':
        case 'f':
        case 'e':
            if (const auto* real = std::get_if<long double>(&value)) {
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
    : FLogThreadId(logThreadId), FWriteInternalMessages(writeInternalMessages), FBuffered(buffered),
      FLogLevels(levels.Bits()), FTimeFormat(timeFormat), FStartedMs(TickCountMilliseconds()),
      FOnHalt([](TLogSession&) { RequestShutdown(); }), FOnDisplayLog(OpenLogInEditor)
{
    std::error_code ec;
    FOriginalLogFileName = fileName.has_parent_path() ? std::filesystem::absolute(fileName, ec)
                                                      : std::filesystem::current_path(ec) / fileName;
    if (backUpOldLogs)
        MoveOldLogsToBackupFolder(FOriginalLogFileName);
    FEnabled.store(TakeOwnLogFile(clearOldLogs));
    if (maxSize > 0)
        DeleteSiblingLogs();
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
    if (buffered)
        StartFlushThread();
}

TLogSession::~TLogSession()
{
    FDestroying.store(true);
    if (FWriteInternalMessages.load()) {
        LogMessageCounts();
        LogInfo("Log session shutdown");
    }
    SetBuffered(false);
    WriteBufferToFile();
    SetLogFileMaxSize(0);
    for (int level = 0; level < cLogLevelCount; ++level)
        if (FDisplayLogOnExitIfItContains.Contains(TLogLevel(level)) && FLogKindCount[std::size_t(level)].load() > 0) {
            DisplayLog();
            break;
        }
    TDefaultSessionHolder& holder = DefaultHolder();
    TLogSession* self = this;
    holder.Current.compare_exchange_strong(self, nullptr);
}

void TLogSession::Log(std::string_view desc, TLogLevel level)
{
    WriteLogLine(desc, level);
}

void TLogSession::LogFmt(TLogLevel level, std::string_view format, std::initializer_list<TLogArg> values)
{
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
    WriteLogLine("Exception in " + std::string(where) + ": " + exception.what() + "\r\nInput parameters:\r\n" +
                     FormatLogArguments(std::span<const TLogArg>(values.begin(), values.size())),
                 level);
}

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
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[128];
    switch (FTimeFormat) {
    case TLogTimeFormat::lfDate:
        return std::strftime(buffer, sizeof buffer, "%x", &local) ? buffer : "";
    case TLogTimeFormat::lfTime:
        return std::strftime(buffer, sizeof buffer, "%X", &local) ? buffer : "";
    case TLogTimeFormat::lfDateTime:
        return std::strftime(buffer, sizeof buffer, "%x %X", &local) ? buffer : "";
    case TLogTimeFormat::lfTimeExact: {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d %03d ms", local.tm_hour, local.tm_min, local.tm_sec,
                      int(ms));
        return buffer;
    }
    case TLogTimeFormat::lfElapsed:
        return std::to_string(std::int64_t(TickCountMilliseconds() - FStartedMs));
    case TLogTimeFormat::lfNone:
        break;
    }
    return {};
}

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
    std::string line = ComposeLine(desc, level);
    if (Buffered()) {
        const std::lock_guard lock(FBufferCriticalSection);
        FBuffer.push_back(std::move(line));
    } else {
        AppendLineToFile(line);
    }
    const std::int64_t count = ++FLogKindCount[std::size_t(level)];
    if (count <= cLogLevelLimits[std::size_t(level)])
        return;
    const std::string title = cModeTitles[std::size_t(level)];
    switch (FMessageLimitAction.load()) {
    case TLogMessageLimitAction::mlaStopLogging:
        LogInfo("Logging stopped due to reaching message limit (" + title + " = " + std::to_string(count) + ")");
        SetEnabled(false);
        break;
    case TLogMessageLimitAction::mlaHalt:
        // Once per session: the request is queued, and messages logged before the shut-down come in
        // are still written.
        if (!FHaltRequested.exchange(true)) {
            LogInfo("Application halted due to reaching log message limit (" + title + " = " +
                    std::to_string(count) + ")");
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

namespace {

/// The log opened at its end by the rule of every file the program writes: a file made read-only or
/// a link at the name is refused, and a second name (hard link) keeps its bytes, the log being first
/// copied to a file of its own; a missing log is made anew. None when refused.
std::FILE* OpenLogAtEnd(const std::filesystem::path& path)
{
    struct stat entry
    {
    };
    const bool exists = ::lstat(path.c_str(), &entry) == 0;
    const TOpenedFile opened = OpenRegularFile(path, exists ? TFileOpen::foReadWrite : TFileOpen::foCreate);
    if (opened.Fd < 0)
        return nullptr;
    std::FILE* file = ::lseek(opened.Fd, 0, SEEK_END) < 0 ? nullptr : ::fdopen(opened.Fd, "ab");
    if (file == nullptr)
        ::close(opened.Fd);
    return file;
}

} // namespace

bool TLogSession::AppendLinesLocked(std::span<const std::string> lines)
{
    std::FILE* file = OpenLogAtEnd(FCurrentLogFileName);
    if (!file)
        return false;
    bool ok = true;
    for (const std::string& line : lines) {
        ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size();
        ok = ok && std::fwrite("\r\n", 1, 2, file) == 2;
    }
    return std::fclose(file) == 0 && ok;
}

bool TLogSession::AppendLineToFile(std::string_view line)
{
    const std::lock_guard lock(FFileAccessCriticalSection);
    const std::string text(line);
    return AppendLinesLocked(std::span<const std::string>(&text, 1));
}

bool TLogSession::WriteBufferToFile()
{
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
    const std::lock_guard lock(FFileAccessCriticalSection);
    // Emptied through what was opened: a link or a second name gives way to a new file and keeps its
    // bytes, a file made read-only is refused and kept.
    const TOpenedFile opened = OpenRegularFile(FCurrentLogFileName, TFileOpen::foCreate);
    return opened.Fd >= 0 && ::close(opened.Fd) == 0;
}

void TLogSession::FlushBuffer()
{
    if (Buffered())
        WriteBufferToFile();
}

void TLogSession::DisplayLog()
{
    if (FOnDisplayLog)
        FOnDisplayLog(CurrentLogFileName());
}

TLogSession::TLogTake TLogSession::TakeLogFile(const std::filesystem::path& path, bool clear)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Held before anything of it is emptied or written: processes of one program started from one
    // folder would otherwise share the log, each start emptying what the running ones wrote. The lock
    // goes with the process, however it ends.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 && !LockWhileOpen(fd)) {
        ::close(fd);
        return TLogTake::ltBusy;
    }
    THeldFile held(fd);
    bool ok = false;
    {
        const std::lock_guard lock(FFileAccessCriticalSection);
        FCurrentLogFileName = path;
        FUsedLogFileNames.push_back(path);
        if (!clear) {
            std::FILE* file = OpenLogAtEnd(path);
            ok = file && std::fclose(file) == 0;
        }
    }
    if (clear)
        ok = ClearLogFile();
    // A link or a second name at the name gave way to a new file of the session's own: that one is held.
    if (ok && !held.IsAt(path)) {
        const int own = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (own >= 0)
            (void)LockWhileOpen(own);
        held = THeldFile(own);
    }
    if (!ok)
        return TLogTake::ltRefused;
    if (held.Held()) {
        const std::lock_guard lock(FFileAccessCriticalSection);
        FHeldLogs.push_back(std::move(held));
    }
    return TLogTake::ltTaken;
}

bool TLogSession::TakeOwnLogFile(bool clear)
{
    for (int n = 0; n <= cMaxNumberedLogs; ++n) {
        const std::filesystem::path name = n == 0 ? FOriginalLogFileName : NumberedName(FOriginalLogFileName, n);
        // A numbered log of this start is begun anew, as the asked one would have been.
        const TLogTake taken = TakeLogFile(name, clear || n > 0);
        if (taken == TLogTake::ltBusy)
            continue;
        if (n > 0)
            FOwnLogNote = "The log \"" + FOriginalLogFileName.string() +
                          "\" is written by another running process: this one's log is \"" + name.string() + "\"";
        return taken == TLogTake::ltTaken;
    }
    FOwnLogNote = "The log \"" + FOriginalLogFileName.string() + "\" and its " + std::to_string(cMaxNumberedLogs) +
                  " numbered names are written by other running processes: this one logs nothing";
    return false;
}

void TLogSession::CheckLogFileSize()
{
    // One check at a time, so that the size thread and a direct call never both start a file.
    const std::lock_guard check(FSizeCheckLock);
    const std::int64_t maxSize = LogFileMaxSize();
    if (maxSize <= 0)
        return;
    std::int64_t size = -1;
    {
        const std::lock_guard lock(FFileAccessCriticalSection);
        std::error_code ec;
        const std::uintmax_t s = std::filesystem::file_size(FCurrentLogFileName, ec);
        if (!ec)
            size = std::int64_t(s);
    }
    if (size < maxSize)
        return;
    std::error_code ec;
    for (int n = 1; n <= cMaxNumberedLogs; ++n) {
        // Never over an earlier log, this run's, an earlier run's or another running process's.
        const std::filesystem::path next = NumberedName(FOriginalLogFileName, n);
        if (std::filesystem::exists(std::filesystem::symlink_status(next, ec)))
            continue;
        if (FWriteInternalMessages.load())
            LogInfoFmt("Creating new log file \"%s\" because old one became too big (%d bytes)", next.string(),
                       size);
        if (TakeLogFile(next, true) != TLogTake::ltBusy)
            return;
    }
}

void TLogSession::MoveOldLogsToBackupFolder(const std::filesystem::path& name)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d  %02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::filesystem::path folder = name.parent_path() / stamp;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        return;
    for (const std::filesystem::path& file : MatchingLogs(name)) {
        if (HeldByAnotherProcess(file))
            continue; // a running process's log stays where it writes it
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
    if (FBuffered.exchange(value) == value)
        return;
    if (value)
        StartFlushThread();
    else
        StopFlushThread();
}

void TLogSession::SetLogLevels(TLogLevels levels)
{
    FLogLevels.store(levels.Bits());
    LogEnabledLevels();
}

void TLogSession::SetLogFileMaxSize(std::int64_t bytes)
{
    if (FLogFileMaxSize.exchange(bytes) == bytes)
        return;
    if (bytes <= 0)
        StopSizeThread();
    else
        StartSizeThread();
}

void TLogSession::StartFlushThread()
{
    const std::lock_guard ownership(FThreadOwnership);
    if (FBufferProcessingThread.joinable())
        return;
    {
        const std::lock_guard lock(FThreadControl);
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
    if (!FBufferProcessingThread.joinable() || FBufferProcessingThread.get_id() == std::this_thread::get_id())
        return;
    {
        const std::lock_guard lock(FThreadControl);
        FStopFlushThread = true;
    }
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
    if (TLogSession* session = holder.Current.load())
        return *session;
    const std::lock_guard lock(holder.Lock);
    if (!holder.Session) {
        std::filesystem::path name = ProgramFilePath().filename();
        if (name.empty())
            name = "tressloom";
        name.replace_extension(".log");
        holder.Session = std::make_unique<TLogSession>(name, TLogTimeFormat::lfElapsed, TLogLevels::All(), true,
                                                       false, 0, false, true, true);
    }
    holder.Current.store(holder.Session.get());
    return *holder.Session;
}

void FreeDefaultLogSession()
{
    TDefaultSessionHolder& holder = DefaultHolder();
    std::unique_ptr<TLogSession> session;
    {
        const std::lock_guard lock(holder.Lock);
        holder.Current.store(nullptr);
        session = std::move(holder.Session);
    }
}

bool RemoveOwnedFileOrSayWhy(const std::filesystem::path& path, std::string_view cleanUp)
{
    const std::optional<std::string> kept = RemoveOwnedFile(path);
    if (kept)
        DefaultLogSession().LogNotice(KeptByCleanUp(cleanUp, path, *kept));
    return !kept;
}

} // namespace tl::foundation
