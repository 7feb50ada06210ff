#pragma once
// What the command-line tools share in reading their options: an option's value is never another
// option, and a count is a whole number in its range, written whole.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tl::foundation {

/// True for an option's name ("--frames"): never taken as another option's value, so that a value
/// left out is told, not taken from the next option ("--out --frames 30" makes no folder "--frames").
/// A file whose name starts so is given as "./--name".
[[nodiscard]] bool IsOptionName(std::string_view text);

/// The text as a whole number from least to most: an optional '-' and digits, nothing else; none
/// otherwise.
[[nodiscard]] std::optional<std::int64_t> WholeNumberIn(std::string_view text, std::int64_t least,
                                                        std::int64_t most);

/// A tool's whole run: whatever escapes it (memory running out, a full disk under a writer, a
/// reader's refusal) is said as "<tool>: <reason>" on standard error and ends with `failure`, never in
/// an abort. A run that succeeded but whose standard output could not be written ends with `failure`
/// too, the reason said on standard error.
[[nodiscard]] int RunToolMain(std::string_view tool, const std::function<int()>& run, int failure = 1);

} // namespace tl::foundation
