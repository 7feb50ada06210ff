#pragma once
// What every OBJ reader of the system agrees on: how the text splits into lines, what the keyword of
// a line is, and so which lines are vertices. The engine's reader and the display reader both use
// these, so both count the same vertices in every file and vertex i of one is vertex i of the other.
#include <cstddef>
#include <string_view>

namespace tl::foundation {

/// The text without a leading UTF-8 byte-order mark, which would otherwise glue itself to the first
/// line's keyword and hide that line.
[[nodiscard]] std::string_view WithoutByteOrderMark(std::string_view text);

/// The line of the text that starts at pos, without its end, and pos moved past that end. A line
/// ends at LF, CR LF or a lone CR; false when pos is at the end of the text.
bool NextTextLine(std::string_view text, std::size_t& pos, std::string_view& line);

/// The first word of an OBJ line: blanks and tabs may lead, the word ends at a blank or tab.
[[nodiscard]] std::string_view ObjLineKeyword(std::string_view line);

/// An OBJ vertex line: its keyword is exactly "v" (lower case).
[[nodiscard]] bool IsObjVertexLine(std::string_view line);

} // namespace tl::foundation
