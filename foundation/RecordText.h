#pragma once
// The record lines of the program's own text files (dynamic-morph presets, wind files): fields
// separated by ':' and ';'.
#include <string_view>
#include <vector>

namespace tl::foundation {

/// The pieces between ':' and ';', empty ones dropped.
[[nodiscard]] std::vector<std::string_view> SplitRecordPieces(std::string_view line);

} // namespace tl::foundation
