// Prints the vertex count and the bounding box of an OBJ file's "v" lines.
#include "foundation/VectorGeometry.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

using tl::foundation::TVector3f;

namespace {

bool ParseVertex(const std::string& line, TVector3f& v)
{
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (end - p < 2 || p[0] != 'v' || (p[1] != ' ' && p[1] != '\t'))
        return false;
    p += 2;
    for (int i = 0; i < 3; ++i) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        auto [next, ec] = std::from_chars(p, end, v[i]);
        if (ec != std::errc())
            return false;
        p = next;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tl_meshinfo FILE.obj\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "tl_meshinfo: cannot open %s\n", argv[1]);
        return 1;
    }
    const float inf = std::numeric_limits<float>::infinity();
    TVector3f lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    long count = 0, lineNo = 0;
    std::string line;
    while (std::getline(f, line)) {
        ++lineNo;
        TVector3f v;
        if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == 'v' &&
            line.size() > 1 && (line[line.find_first_not_of(" \t") + 1] == ' ' ||
                                line[line.find_first_not_of(" \t") + 1] == '\t')) {
            if (!ParseVertex(line, v)) {
                std::fprintf(stderr, "tl_meshinfo: %s:%ld: bad vertex line\n", argv[1], lineNo);
                return 1;
            }
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], v[i]);
                hi[i] = std::max(hi[i], v[i]);
            }
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "tl_meshinfo: %s has no vertices\n", argv[1]);
        return 1;
    }
    std::printf("%s: %ld vertices, box min (%g, %g, %g) max (%g, %g, %g)\n", argv[1], count, lo.X, lo.Y, lo.Z, hi.X,
                hi.Y, hi.Z);
    return 0;
}
