#pragma once
// The thin layer between the library and the operating system: clocks, the processor test, the
// process's folder, memory and processors, the decimal separator, colours and rectangles, and the
// system error exception. Every routine here is safe to call from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "foundation/VectorGeometry.h"  // TPoint

namespace tl::foundation {

/// Milliseconds since an arbitrary fixed point (monotonic: never jumps with the wall clock).
[[nodiscard]] std::uint64_t TickCountMilliseconds();

/// The high-resolution counter and its ticks per second (always available here).
[[nodiscard]] std::int64_t ReadPerformanceCounter();
struct TPerformanceFrequency
{
    std::int64_t Frequency; ///< ticks per second
    bool Available;
};
[[nodiscard]] TPerformanceFrequency ReadPerformanceFrequency();

/// Milliseconds since start-up as a Double. Calls within one millisecond return strictly
/// increasing values (t, t + 0.1, t + 0.2, ...) so that they can serve as ordering stamps.
[[nodiscard]] double ElapsedMilliseconds();

/// The clock behind ElapsedMilliseconds, with an injectable source of whole milliseconds. The
/// default source is monotonic, so the clock does not drop at midnight.
class TElapsedClock
{
public:
    using TTimeSource = std::function<std::int64_t()>;
    explicit TElapsedClock(TTimeSource source = {});
    TElapsedClock(const TElapsedClock&) = delete;
    TElapsedClock& operator=(const TElapsedClock&) = delete;

    [[nodiscard]] double Read();

private:
    TTimeSource FSource;
    std::mutex FLock;
    std::int64_t FZero = 0;
    std::int64_t FBase = 0;
    bool FHasBase = false;
    double FIncrement = 0.1;
};

/// Sets the fast-path flag when the processor has the packed-single 3D extensions. Runs once per
/// process (at start-up); later calls change nothing.
void ProcessorFeatureTest();
/// True when the optional packed-single code paths may be taken. Decided once per process.
[[nodiscard]] bool FastPathFlag();

/// The full path of the running program file.
[[nodiscard]] std::filesystem::path ProgramFilePath();
/// Makes the program's folder the current directory.
void SetWorkingDirToExeDir();

/// The process-wide decimal separator ('.' by default). The number texts of files never use it:
/// they always write and read '.'.
[[nodiscard]] char GetDecimalSeparator();
void SetDecimalSeparator(char separator);

/// The resident memory of the process, in bytes; 0 when it cannot be read.
[[nodiscard]] std::uint64_t WorkingSetBytes();
/// The processors available to the process (at least 1).
[[nodiscard]] int ProcessorCount();
/// Blocks the calling thread for the given milliseconds (nothing for 0 or less).
void SleepMilliseconds(int milliseconds);

/// The operating-system error exception: "OS Error : " followed by the system's text.
class EOSError : public std::runtime_error
{
public:
    EOSError(int errorCode, const std::string& message);
    [[nodiscard]] int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};
/// Throws EOSError for the calling thread's last error code (errno).
[[noreturn]] void RaiseSystemErrorException();

/// Red in bits 0-7, green in 8-15, blue in 16-23.
[[nodiscard]] constexpr std::int32_t MakeRGBColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return std::int32_t(red) | (std::int32_t(green) << 8) | (std::int32_t(blue) << 16);
}

struct TRect
{
    std::int32_t Left, Top, Right, Bottom;
};
/// Half-open: Left <= X < Right and Top <= Y < Bottom.
[[nodiscard]] constexpr bool PointInRect(const TRect& rect, TPoint point)
{
    return rect.Left <= point.X && point.X < rect.Right && rect.Top <= point.Y && point.Y < rect.Bottom;
}

} // namespace tl::foundation
