/*
 * Finds the shared OBJ assets and rescales their vertices by 10 / 243.84 for the tests.
 * SharedAssetFloorLift measures with the same factor that SharedAssetInHostUnits applies, so
 * passing its result as the lift puts the lowest vertex at y = 0.
 */
#include "tests/support/TestData.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "foundation/FloatText.h"
#include "simulation/EngineRoutines.h"

namespace tl::testsupport {

std::filesystem::path SharedAssetsDir()
{
    return std::filesystem::path(TL_SHARED_ASSETS_DIR);
}

std::filesystem::path SharedAsset(const char* name)
{
    std::filesystem::path p = SharedAssetsDir() / name;
    // The error_code overload makes a failed lookup return an empty path instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p : std::filesystem::path();
}

std::string SharedAssetInHostUnits(const char* name, float lift)
{
    const std::filesystem::path source = SharedAsset(name);
    if (source.empty())
        return {};
    std::ifstream in(source, std::ios::binary);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> p = simulation::SplitToSharedList(line, " \r");
        // Plain three-coordinate vertex lines are rewritten; normals, faces and other lines pass
        // through unchanged.
        if (p.size() == 4 && p[0] == "v") {
            out += "v";
            for (int k = 1; k <= 3; ++k) {
                out += ' ';
                // Only y receives the lift: 243.84 with a lift of 0.5 becomes 10.5.
                out += foundation::FormatGeneralFloat(
                    foundation::ParseSingle(p[k]) * (10.0f / 243.84f) + (k == 2 ? lift : 0.0f), 9);
            }
            out += '\n';
        } else {
            out += line;
            out += '\n';
        }
    }
    return out;
}

float SharedAssetFloorLift(const char* name)
{
    const std::filesystem::path source = SharedAsset(name);
    std::ifstream in(source, std::ios::binary);
    float lowest = 0.0f;
    // Without this flag, a model entirely above zero would report 0 as its lowest point.
    bool any = false;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> p = simulation::SplitToSharedList(line, " \r");
        if (p.size() == 4 && p[0] == "v") {
            const float y = foundation::ParseSingle(p[2]) * (10.0f / 243.84f);
            lowest = any ? std::min(lowest, y) : y;
            any = true;
        }
    }
    return -lowest;
}

} // namespace tl::testsupport
