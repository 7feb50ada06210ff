#pragma once
// Where the real meshes of the shared asset folder are, for tests labelled `realdata`.
#include <filesystem>

namespace tl::testsupport {

/// The shared asset folder (real OBJ meshes made by others, read-only).
[[nodiscard]] std::filesystem::path SharedAssetsDir();

/// A file of the shared asset folder; empty when the folder is missing.
[[nodiscard]] std::filesystem::path SharedAsset(const char* name);

} // namespace tl::testsupport
