#include "tests/support/TestData.h"

namespace tl::testsupport {

std::filesystem::path SharedAssetsDir()
{
    return std::filesystem::path(TL_SHARED_ASSETS_DIR);
}

std::filesystem::path SharedAsset(const char* name)
{
    std::filesystem::path p = SharedAssetsDir() / name;
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p : std::filesystem::path();
}

} // namespace tl::testsupport
