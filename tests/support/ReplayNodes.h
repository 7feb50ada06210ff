#pragma once
// The replay tests' scene, small and hand-checkable: a closed "Body" about a figure's size (host
// units: a box, or an ellipsoid of 146 vertices where a command needs more than a hundred), a 12 x 12
// cloth grid in front of it with two material groups, labelled with the record separators "(", ")"
// and ";", and a hair strip with a "Scalp" group.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tl::testsupport {

inline constexpr const char* cDressLabel = "Dress (2); blue";

/// The ellipsoid's OBJ text: 9 rings of 16 vertices between its two poles, in the box's place.
inline std::string RoundBodyObj()
{
    constexpr int rings = 10, segments = 16;
    constexpr double pi = 3.14159265358979323846;
    const auto vertex = [](double x, double y, double z) {
        return "v " + std::to_string(0.15 * x) + " " + std::to_string(0.35 + 0.35 * y) + " " +
               std::to_string(0.1 * z) + "\n";
    };
    std::string obj = vertex(0, 1, 0);
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const double polar = pi * r / rings, around = 2 * pi * s / segments;
            obj += vertex(std::sin(polar) * std::cos(around), std::cos(polar),
                          std::sin(polar) * std::sin(around));
        }
    obj += vertex(0, -1, 0) + "usemtl Skin\n";
    const int bottom = 2 + (rings - 1) * segments; // 1-based OBJ indexes
    const auto at = [](int r, int s) { return std::to_string(2 + (r - 1) * segments + s % segments); };
    for (int s = 0; s < segments; ++s) {
        obj += "f 1 " + at(1, s + 1) + " " + at(1, s) + "\n";
        for (int r = 1; r + 1 < rings; ++r)
            obj += "f " + at(r, s) + " " + at(r, s + 1) + " " + at(r + 1, s + 1) + " " + at(r + 1, s) + "\n";
        obj += "f " + std::to_string(bottom) + " " + at(rings - 1, s) + " " + at(rings - 1, s + 1) + "\n";
    }
    return obj;
}

/// Writes the three OBJ files into the folder; the host's nodes as (label, file).
inline std::vector<std::pair<std::string, std::filesystem::path>>
WriteReplayNodes(const std::filesystem::path& folder, bool roundBody = false)
{
    std::string box;
    for (int i = 0; i < 8; ++i)
        box += "v " + std::to_string((i & 1) ? 0.15 : -0.15) + " " + std::to_string((i & 2) ? 0.7 : 0.0) +
               " " + std::to_string((i & 4) ? 0.1 : -0.1) + "\n";
    box += "usemtl Skin\nf 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    if (roundBody)
        box = RoundBodyObj();
    std::string grid;
    constexpr int n = 12;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            grid += "v " + std::to_string(-0.2 + 0.4 * x / (n - 1)) + " " +
                    std::to_string(0.65 - 0.4 * y / (n - 1)) + " 0.15\n";
    grid += "usemtl Front\n";
    for (int y = 0; y + 1 < n; ++y) {
        if (y == n / 2)
            grid += "usemtl Back\n";
        for (int x = 0; x + 1 < n; ++x) {
            const int v = y * n + x + 1;
            grid += "f " + std::to_string(v) + " " + std::to_string(v + 1) + " " + std::to_string(v + n + 1) +
                    " " + std::to_string(v + n) + "\n";
        }
    }
    std::ofstream(folder / "body.obj") << box;
    std::ofstream(folder / "dress.obj") << grid;
    std::ofstream(folder / "hair.obj")
        << "v 0 0.75 0\nv 0.05 0.75 0\nv 0 0.75 0.05\nv 0 0.65 0\nv 0.05 0.65 0\n"
           "usemtl Scalp\nf 1 2 3\nusemtl Strands\nf 1 4 5\nf 1 5 2\n";
    return {
        {"Body", folder / "body.obj"}, {cDressLabel, folder / "dress.obj"}, {"Hair", folder / "hair.obj"}};
}

} // namespace tl::testsupport
