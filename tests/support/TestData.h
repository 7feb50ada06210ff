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
/// exports for it, in host units, raised by `lift` host units; empty when the asset is missing.
[[nodiscard]] std::string SharedAssetInHostUnits(const char* name, float lift = 0.0f);

/// The lift (host units) that stands the shared mesh on the floor at y = 0, as a host's figure
/// stands: the assets are centred on the origin, so the floor would cut the body at the hips.
[[nodiscard]] float SharedAssetFloorLift(const char* name);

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
