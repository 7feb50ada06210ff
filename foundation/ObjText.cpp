/*
 * Splits OBJ text into lines and picks out each line's first word, working on views into the
 * caller's buffer without copying. A caller strips the byte-order mark first, then calls
 * NextTextLine until it returns false, carrying pos from call to call, and hands each line to
 * IsObjVertexLine.
 */
#include "foundation/ObjText.h"

#include <algorithm>
#include <cstring>

namespace tl::foundation {

std::string_view WithoutByteOrderMark(std::string_view text)
{
    constexpr std::string_view cUtf8Mark = "\xEF\xBB\xBF";
    return text.starts_with(cUtf8Mark) ? text.substr(cUtf8Mark.size()) : text;
}

bool NextTextLine(std::string_view text, std::size_t& pos, std::string_view& line)
{
    // A final line end opens no further line: "a\n" gives "a", then false. Blank lines in between
    // still come back as empty views with true.
    if (pos >= text.size())
        return false;
    // Two vectorised scans (LF, then a CR before it) instead of a test of every byte.
    const char* first = text.data() + pos;
    const std::size_t rest = text.size() - pos;
    const auto* lf = static_cast<const char*>(std::memchr(first, '\n', rest));
    const std::size_t untilLf = lf != nullptr ? std::size_t(lf - first) : rest;
    const auto* cr = static_cast<const char*>(std::memchr(first, '\r', untilLf));
    const std::size_t end = pos + (cr != nullptr ? std::size_t(cr - first) : untilLf);
    line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size()) {
        // With "a\r\nb", the line ends at 1 and pos moves to 3; counting CR and LF separately
        // would add an empty line.
        const bool crlf = text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n';
        pos += crlf ? 2 : 1;
    }
    return true;
}

std::string_view ObjLineKeyword(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t')
        ++j;
    return line.substr(i, j - i);
}

bool IsObjVertexLine(std::string_view line)
{
    return ObjLineKeyword(line) == "v";
}

} // namespace tl::foundation
