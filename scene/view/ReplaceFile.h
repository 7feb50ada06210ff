#pragma once
// Writing a file that replaces another only once it is complete: the new content goes to a fresh
// file beside the target, under a name no file had, and is renamed over the target at the end. An
// old target therefore stays as it was through a failed or cancelled write, and no file of the user's
// is ever taken for the temporary one.
#include <string>

#include "foundation/SafeFiles.h"

namespace tl::scene {

/// Creates an empty file beside the target under a new name and returns that name; its permissions
/// are those of a new file. Raises std::runtime_error with the reason when no such file can be made.
[[nodiscard]] std::string CreateTemporaryBeside(const std::string& target);
/// Renames the complete temporary file over the target, unless the target is a file made read-only
/// (or a folder), or the name no longer holds what it held when the writer judged it (`judged`,
/// taken before the writing began): the rule of every file the program writes. On failure or refusal
/// the temporary file is removed and std::runtime_error raised with the reason; the target stays as
/// it was.
void ReplaceWithTemporary(const std::string& temporary, const std::string& target,
                          const foundation::TJudgedName& judged);
/// Removes the temporary file; quiet when it is gone already.
void DiscardTemporary(const std::string& temporary);

} // namespace tl::scene
