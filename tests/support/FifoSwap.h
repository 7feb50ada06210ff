#pragma once
// A FIFO swapped in and out under a file's name while a reader reads it: whatever a reader checks
// by name before its open, a FIFO can be what it opens. A reader that opens the name once and checks
// what it opened never blocks; one that blocks is released, so its test fails instead of hanging.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tl::testsupport {

/// Calls `read` `reads` times on its own thread while another thread puts, by renames and over and
/// over, a FIFO with no writer and a regular file holding `bytes` under `path` (the name is never
/// missing). True when every call came back within a generous time limit; otherwise the blocked
/// reader is released (a writer opens the FIFO and goes) and the answer is false. An exception from
/// `read` counts as a call that came back. The helper files sit beside `path` and are removed after.
[[nodiscard]] bool ReadsReturnWhileAFifoSwapsIn(const std::filesystem::path& path, std::string_view bytes,
                                                const std::function<void()>& read, std::int32_t reads = 300);

} // namespace tl::testsupport
