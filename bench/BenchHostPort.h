#pragma once
// The window as a host request sees it in the benchmarks: no widgets, the real clock, and the time
// spent waiting for the host added up, so a benchmark can split a request into host and program.
#include <chrono>
#include <string>
#include <thread>

#include "exchange/HostExchange.h"

namespace tl::bench {

class TRealClockPort : public exchange::THostExchangePort
{
public:
    void BeginBusy() override {}
    void EndBusy() override {}
    void ShowStatus(const std::string&) override {}
    void ShowMessage(const std::string& text) override { FLastMessage = text; }
    bool AskYesNo(const std::string&) override { return true; }
    void ProcessMessages() override {}
    void Sleep(std::int32_t milliseconds) override
    {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        FWaiting += std::chrono::steady_clock::now() - start;
    }
    std::string FLastMessage;
    std::chrono::steady_clock::duration FWaiting{};
};

} // namespace tl::bench
