#pragma once
// Where the real meshes of the shared asset folder are, for tests labelled `realdata`.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tl::testsupport {

/// The shared asset folder (real OBJ meshes made by others, read-only).
[[nodiscard]] std::filesystem::path SharedAssetsDir();

/// A file of the shared asset folder; empty when the folder is missing.
[[nodiscard]] std::filesystem::path SharedAsset(const char* name);

/// The text of a shared mesh (decimetres) with every "v" line times 10 / 243.84: the file a host
/// exports for it, in host units; empty when the asset is missing.
[[nodiscard]] std::string SharedAssetInHostUnits(const char* name);

/// Skips the current test when the shared asset folder is missing, except under CI (the
/// environment variable CI set), where the folder is always laid beside the clone: there a
/// missing folder fails the test instead of hiding it.
#define TL_REQUIRE_SHARED_ASSET(path)                                                                 \
    do {                                                                                              \
        if ((path).empty()) {                                                                         \
            if (std::getenv("CI") != nullptr)                                                         \
                FAIL() << "the shared asset folder " << ::tl::testsupport::SharedAssetsDir()           \
                       << " is missing";                                                              \
            GTEST_SKIP() << "the shared asset folder " << ::tl::testsupport::SharedAssetsDir()         \
                         << " is missing";                                                            \
        }                                                                                             \
    } while (false)

} // namespace tl::testsupport
