// Prints the vertex count and the bounding box of an OBJ file, read as the engine reads it, in the
// file's own units.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/CommandLine.h"
#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"
#include "simulation/SimMesh.h"

using tl::foundation::FormatGeneralFloat;
using tl::foundation::TVector3f;

namespace {

std::string Point(const TVector3f& v)
{
    // The engine reads coordinates x100; the report speaks the file's units.
    std::string text = "(";
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            text += ", ";
        text += FormatGeneralFloat(double(v[i]) / 100.0, 6);
    }
    text += ')';
    return text;
}
int MeshInfoMain(int argc, char** argv)
{
    constexpr const char* cUsage = "usage: tl_meshinfo FILE.obj   (prints its vertex count and bounding box)\n";
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("%s", cUsage);
        return 0;
    }
    // One file, and no option: an option is never read as a file's name.
    if (argc != 2 || tl::foundation::IsOptionName(argv[1]) || *argv[1] == '\0') {
        std::fprintf(stderr, "%s", cUsage);
        return 2;
    }
    if (const std::optional<std::string> fault = tl::foundation::NotARegularFile(argv[1])) {
        std::fprintf(stderr, "tl_meshinfo: \"%s\" %s\n%s", argv[1], fault->c_str(), cUsage);
        return 2;
    }
    try {
        const tl::simulation::TObjData data = tl::simulation::ReadObjFile(argv[1]);
        const float inf = std::numeric_limits<float>::infinity();
        TVector3f lo{inf, inf, inf}, hi{-inf, -inf, -inf};
        for (const TVector3f& v : data.Positions)
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], v[i]);
                hi[i] = std::max(hi[i], v[i]);
            }
        std::printf("%s: %zu vertices, box min %s max %s\n", argv[1], data.Positions.size(), Point(lo).c_str(),
                    Point(hi).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tl_meshinfo: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    return tl::foundation::RunToolMain("tl_meshinfo", [&] { return MeshInfoMain(argc, argv); });
}
