#pragma once
// How a message shows a piece of outside text (a line of a damaged file, a name from a host's
// reply): every reader and every message of the system quotes through this one function, so no raw
// control byte of a file ever reaches a message box, a log or a terminal.
#include <string>
#include <string_view>

namespace tl::foundation {

/// The text in single quotes, cut to its first 40 bytes, control characters, the backslash and
/// bytes above 126 written as escapes ("\\r", "\\t", "\\\\", "\\x1B", "\\x00"): a NUL neither
/// cuts the excerpt nor reaches the message.
[[nodiscard]] std::string QuotedExcerpt(std::string_view text);

} // namespace tl::foundation
