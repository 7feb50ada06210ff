/*
 * Builds the excerpt in one pass over at most 40 source bytes; escapes lengthen the result but do
 * not count toward that limit.
 */
#include "foundation/TextExcerpt.h"

namespace tl::foundation {

std::string QuotedExcerpt(std::string_view text)
{
    static constexpr char cHex[] = "0123456789ABCDEF";
    std::string quoted(1, '\'');
    for (const char c : text.substr(0, 40)) {
        // Where char is signed, 0xE9 is negative: without the cast it would index cHex below zero.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r')
            quoted += "\\r";
        else if (byte == '\n')
            quoted += "\\n";
        else if (byte == '\t')
            quoted += "\\t";
        else if (byte == '\\')
            quoted += "\\\\";
        else if (byte < 0x20 || byte > 0x7E)
            quoted.append({'\\', 'x', cHex[byte >> 4], cHex[byte & 15]});
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

} // namespace tl::foundation
