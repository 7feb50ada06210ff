/*
 * Answers clock, processor, path and memory queries from POSIX calls, cpuid and the /proc folder.
 * Process-wide state sits in function-local statics, so a static initialiser elsewhere that calls
 * in early still finds it constructed. Start-up code reads the clock once, which fixes its zero,
 * and runs the processor test, whose result FastPathFlag then looks up. Failed path, memory and
 * processor-count queries give an empty path, 0 or 1 instead of throwing.
 */
#include "foundation/GLCrossPlatform.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cpuid.h>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace tl::foundation {

namespace {

std::int64_t MonotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t MonotonicMilliseconds()
{
    return MonotonicNanoseconds() / 1'000'000;
}

TElapsedClock& ProcessClock()
{
    static TElapsedClock clock;
    return clock;
}

std::atomic<std::uint8_t>& FastPathFlagStore()
{
    static std::atomic<std::uint8_t> flag{0};
    return flag;
}

std::once_flag& ProcessorTestOnce()
{
    static std::once_flag once;
    return once;
}

std::atomic<char>& DecimalSeparatorStore()
{
    static std::atomic<char> separator{'.'};
    return separator;
}

// Module start-up: the clock's zero and the processor test happen before anything else runs.
[[maybe_unused]] const bool cStartedUp = [] {
    (void)ElapsedMilliseconds();
    ProcessorFeatureTest();
    return true;
}();

} // namespace

std::uint64_t TickCountMilliseconds()
{
    return std::uint64_t(MonotonicMilliseconds());
}

std::int64_t ReadPerformanceCounter()
{
    return MonotonicNanoseconds();
}

TPerformanceFrequency ReadPerformanceFrequency()
{
    return {1'000'000'000, true};
}

TElapsedClock::TElapsedClock(TTimeSource source) : FSource(source ? std::move(source) : MonotonicMilliseconds)
{
    FZero = FSource();
}

double TElapsedClock::Read()
{
    // The lock covers the source call as well, so threads cannot store their readings in FBase out
    // of order.
    const std::lock_guard lock(FLock);
    const std::int64_t t = FSource() - FZero;
    // Readings of 7, 7, 7 and 8 ms give 7.0, 7.1, 7.2 and 8.0. FHasBase makes the first call
    // return its plain reading even when that is 0, the initial FBase.
    if (!FHasBase || t != FBase) {
        FHasBase = true;
        FBase = t;
        FIncrement = 0.1;
        return double(t);
    }
    const double result = double(t) + FIncrement;
    FIncrement += 0.1;
    return result;
}

double ElapsedMilliseconds()
{
    return ProcessClock().Read();
}

void ProcessorFeatureTest()
{
    std::call_once(ProcessorTestOnce(), [] {
        // Leaf 0x80000000 returns the highest extended leaf in eax, so the feature leaf is queried
        // only where it exists.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Leaf 0x80000001 EDX bit 31: the packed-single 3D extensions. Absent on current processors.
        if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) && eax > 0x80000000u &&
            __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (edx & 0x80000000u) != 0)
            FastPathFlagStore().store(1);
    });
}

bool FastPathFlag()
{
    // Running the test here settles the flag even for a caller that comes before this module's own
    // start-up.
    ProcessorFeatureTest();
    return FastPathFlagStore().load() != 0;
}

std::filesystem::path ProgramFilePath()
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

void SetWorkingDirToExeDir()
{
    const std::filesystem::path program = ProgramFilePath();
    if (program.empty())
        return;
    // The error-code overload keeps a failed change from throwing; the current directory then
    // stays as it was.
    std::error_code ec;
    std::filesystem::current_path(program.parent_path(), ec);
}

char GetDecimalSeparator()
{
    return DecimalSeparatorStore().load();
}

void SetDecimalSeparator(char separator)
{
    DecimalSeparatorStore().store(separator);
}

std::uint64_t WorkingSetBytes()
{
    // statm: size resident shared text lib data dt, in pages. Read without any stream locale.
    std::ifstream statm("/proc/self/statm", std::ios::binary);
    std::string line;
    if (!std::getline(statm, line))
        return 0;
    const char* p = line.data();
    const char* end = p + line.size();
    std::uint64_t sizePages = 0, residentPages = 0;
    auto r = std::from_chars(p, end, sizePages);
    // The first number must end at a blank, after which the second starts: "1200 300 ..." with
    // 4096-byte pages gives 300 * 4096 = 1,228,800 bytes.
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ')
        return 0;
    r = std::from_chars(r.ptr + 1, end, residentPages);
    if (r.ec != std::errc())
        return 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    return residentPages * std::uint64_t(pageSize > 0 ? pageSize : 4096);
}

int ProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

void SleepMilliseconds(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

EOSError::EOSError(int errorCode, const std::string& message) : std::runtime_error(message), FErrorCode(errorCode)
{
}

void RaiseSystemErrorException()
{
    // errno is copied before the message is built, since library calls may change it. Call this
    // straight after the failing call.
    const int code = errno;
    throw EOSError(code, "OS Error : " + std::generic_category().message(code));
}

} // namespace tl::foundation
