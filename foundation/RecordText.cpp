/*
 * Splits a line in one pass into views of the caller's text, which must outlive them.
 */
#include "foundation/RecordText.h"

namespace tl::foundation {

std::vector<std::string_view> SplitRecordPieces(std::string_view line)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The extra step at line.size() closes a last piece that no separator follows.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ':' || line[i] == ';') {
            if (i > start)
                pieces.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

} // namespace tl::foundation
