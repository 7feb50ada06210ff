#pragma once
// Fixtures of the exchange tests: a scratch program folder, and a recording port to the main window
// whose clock is fake (sleeping only advances it) and whose message pump can play the host.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exchange/HostExchange.h"
#include "tests/support/EventWait.h"

namespace tl::exchange::testing {

class TTempFolder
{
public:
    TTempFolder()
    {
        static std::atomic<int> counter{0};
        FPath = std::filesystem::temp_directory_path() /
                ("tl_exchange_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(FPath);
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

/// Writes the bytes as they are and returns the path.
inline std::filesystem::path WriteBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The main window as the exchange sees it, with a fake clock. OnPump runs at every message pump
/// (the n-th pump of the current wait is passed): tests play the host there, or re-enter.
class TRecordingPort : public THostExchangePort
{
public:
    void BeginBusy() override { ++FBusyDepth, ++FBusyPhases; }
    void EndBusy() override { --FBusyDepth; }
    void ShowStatus(const std::string& text) override { FStatus.push_back(text); }
    void ShowMessage(const std::string& text) override { FMessages.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        FMessages.push_back(text);
        return FAnswer;
    }
    void ProcessMessages() override
    {
        ++FPumps;
        if (FOnPump)
            FOnPump(FPumps);
    }
    void Sleep(std::int32_t milliseconds) override { FClockMs += milliseconds; }
    bool StopWaiting() const override { return FClosing; }

    bool FClosing = false; ///< the program closes: no wait goes on, no request goes out
    std::int32_t FBusyDepth = 0;
    std::int32_t FBusyPhases = 0;
    std::int32_t FPumps = 0;
    std::int64_t FClockMs = 0;
    bool FAnswer = true;
    std::vector<std::string> FStatus;
    std::vector<std::string> FMessages;
    std::function<void(std::int32_t)> FOnPump;
};

/// The same port on the real clock, for the stand-ins running as loops beside the test.
class TRealClockPort : public TRecordingPort
{
public:
    void Sleep(std::int32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        FClockMs += milliseconds;
    }
};

/// A Poser stand-in started as its own process can take seconds to come up on a loaded machine (a
/// cold interpreter), longer than a reply wait allows: a no-op command script, and a wait until
/// the loop has taken it (run it, or removed it unrun as an earlier session's when the loop started
/// after it; bounded by limitMs on the exchange's poll interval), tell that the loop runs before the
/// first request starts its reply wait. False, the user told, when it never came.
inline bool WaitForPoserLoop(THostExchange& exchange, std::int32_t limitMs = testsupport::cEventWaitMs)
{
    return exchange.SendScript({"pass"}) && exchange.WaitUntilIdle(limitMs / exchange.PollInterval());
}

} // namespace tl::exchange::testing
