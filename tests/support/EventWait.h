#pragma once
// How long a test waits for what another thread, a timer or another process does. The verdict is the
// event itself; the limit is only a safety net against a hang, far beyond what the event takes on a
// machine loaded several times over its cores (a cold Python interpreter alone took 4 s at load 20).
#include <chrono>

namespace tl::testsupport {

inline constexpr std::chrono::seconds cEventWaitLimit{120};
inline constexpr int cEventWaitSeconds = int(cEventWaitLimit.count());
inline constexpr int cEventWaitMs = cEventWaitSeconds * 1000;

/// Turns `turn` (an event loop's turn, a short sleep) until the condition holds, at most `limit` of
/// wall time; the condition's last value.
template <typename Condition, typename Turn>
bool WaitUntil(Condition condition, Turn turn, std::chrono::milliseconds limit = cEventWaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        turn();
    return condition();
}

} // namespace tl::testsupport
