// Writes the demo scene into a folder: a figure-like collision mesh in host units
// (a standing figure about 0.7 units tall, y up), made from stacked rings.
#include "foundation/VectorGeometry.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

using tl::foundation::TVector3f;

namespace {

struct TRingMesh
{
    std::vector<TVector3f> Vertices;
    std::vector<std::vector<int>> Faces;  // 1-based OBJ indices
};

// A closed surface of revolution around y: profile gives (height, radius) pairs from bottom to top.
TRingMesh Revolve(const std::vector<std::pair<float, float>>& profile, int segments)
{
    TRingMesh m;
    for (auto [y, r] : profile)
        for (int s = 0; s < segments; ++s) {
            const double a = 2.0 * std::numbers::pi * s / segments;
            m.Vertices.push_back({float(r * std::cos(a)), y, float(r * std::sin(a))});
        }
    const int rings = int(profile.size());
    for (int k = 0; k + 1 < rings; ++k)
        for (int s = 0; s < segments; ++s) {
            const int a = k * segments + s + 1, b = k * segments + (s + 1) % segments + 1;
            m.Faces.push_back({a, b, b + segments, a + segments});
        }
    // Caps as fans so the surface is closed.
    const int bottom = int(m.Vertices.size()) + 1;
    m.Vertices.push_back({0.0f, profile.front().first, 0.0f});
    const int top = bottom + 1;
    m.Vertices.push_back({0.0f, profile.back().first, 0.0f});
    for (int s = 0; s < segments; ++s) {
        m.Faces.push_back({bottom, (s + 1) % segments + 1, s + 1});
        const int base = (rings - 1) * segments;
        m.Faces.push_back({top, base + s + 1, base + (s + 1) % segments + 1});
    }
    return m;
}

std::string Num(float v)
{
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

bool WriteObj(const std::filesystem::path& path, const TRingMesh& m, const char* name)
{
    std::ofstream f(path, std::ios::binary);
    f << "# Tressloom demo scene\ng " << name << "\n";
    for (const TVector3f& v : m.Vertices)
        f << "v " << Num(v.X) << ' ' << Num(v.Y) << ' ' << Num(v.Z) << '\n';
    for (const auto& face : m.Faces) {
        f << 'f';
        for (int i : face)
            f << ' ' << i;
        f << '\n';
    }
    return bool(f);
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = argc > 1 ? argv[1] : "assets";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Legs, hips, waist, chest, shoulders, neck, head: a rough standing figure 0.7 units tall.
    const std::vector<std::pair<float, float>> figure = {
        {0.00f, 0.040f}, {0.10f, 0.045f}, {0.20f, 0.055f}, {0.33f, 0.070f}, {0.38f, 0.075f},
        {0.44f, 0.062f}, {0.50f, 0.072f}, {0.55f, 0.080f}, {0.58f, 0.060f}, {0.60f, 0.022f},
        {0.62f, 0.022f}, {0.64f, 0.045f}, {0.68f, 0.045f}, {0.70f, 0.020f}};
    const TRingMesh body = Revolve(figure, 24);
    const auto path = dir / "demo_figure.obj";
    if (!WriteObj(path, body, "figure")) {
        std::fprintf(stderr, "tl_demogen: cannot write %s\n", path.string().c_str());
        return 1;
    }
    std::printf("wrote %s (%zu vertices, %zu faces)\n", path.string().c_str(), body.Vertices.size(),
                body.Faces.size());
    return 0;
}
