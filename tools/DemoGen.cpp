// Writes the demo scene into a folder, in host units (y up): a figure-like closed collision mesh
// about 0.7 units tall made from stacked rings, and a cape (an open surface) around its neck, resting
// on its shoulders once draped. Both are fine enough (about 1 program unit between vertices after the x100
// import) for the nearest-vertex collision, which searches one grid cell around a particle.
#include "foundation/CommandLine.h"
#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"
#include "foundation/VectorGeometry.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <numbers>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using tl::foundation::TVector3f;

namespace {

struct TRingMesh
{
    std::vector<TVector3f> Vertices;
    std::vector<std::vector<int>> Faces; // 1-based OBJ indices
};

/// The profile's radius at height y, linear between its (height, radius) pairs.
float RadiusAt(const std::vector<std::pair<float, float>>& profile, float y)
{
    for (std::size_t k = 0; k + 1 < profile.size(); ++k) {
        const auto [y0, r0] = profile[k];
        const auto [y1, r1] = profile[k + 1];
        if (y <= y1)
            return r0 + (r1 - r0) * (y - y0) / (y1 - y0);
    }
    return profile.back().second;
}

/// Rings of `segments` vertices around y at the given (height, radius) pairs, joined by quads;
/// with `closed`, a fan caps each end. Faces wind counter-clockwise seen from outside, so the
/// vertex normals point out of the body: the collision pushes along them.
TRingMesh Revolve(const std::vector<std::pair<float, float>>& rings, int segments, bool closed)
{
    TRingMesh m;
    for (auto [y, r] : rings)
        for (int s = 0; s < segments; ++s) {
            const double a = 2.0 * std::numbers::pi * s / segments;
            m.Vertices.push_back({float(r * std::cos(a)), y, float(r * std::sin(a))});
        }
    const int count = int(rings.size());
    for (int k = 0; k + 1 < count; ++k)
        for (int s = 0; s < segments; ++s) {
            const int a = k * segments + s + 1, b = k * segments + (s + 1) % segments + 1;
            m.Faces.push_back({a, a + segments, b + segments, b}); // counter-clockwise seen from outside
        }
    if (!closed)
        return m;
    const int bottom = int(m.Vertices.size()) + 1;
    m.Vertices.push_back({0.0f, rings.front().first, 0.0f});
    const int top = bottom + 1;
    m.Vertices.push_back({0.0f, rings.back().first, 0.0f});
    for (int s = 0; s < segments; ++s) {
        m.Faces.push_back({bottom, s + 1, (s + 1) % segments + 1});
        const int base = (count - 1) * segments;
        m.Faces.push_back({top, base + (s + 1) % segments + 1, base + s + 1});
    }
    return m;
}

/// A flat open ring in the plane y = height from radius `inner` to `outer`: `rings` circles of
/// `segments` vertices joined by quads, facing up.
TRingMesh Disc(float height, float inner, float outer, int rings, int segments)
{
    TRingMesh m;
    for (int k = 0; k < rings; ++k) {
        const double r = inner + (outer - inner) * k / (rings - 1);
        for (int s = 0; s < segments; ++s) {
            const double a = 2.0 * std::numbers::pi * s / segments;
            m.Vertices.push_back({float(r * std::cos(a)), height, float(r * std::sin(a))});
        }
    }
    for (int k = 0; k + 1 < rings; ++k)
        for (int s = 0; s < segments; ++s) {
            const int a = k * segments + s + 1, b = k * segments + (s + 1) % segments + 1;
            m.Faces.push_back({a, b, b + segments, a + segments});
        }
    return m;
}

/// `count` evenly spaced heights from `bottom` to `top`, each with the radius radiusOf(height).
template <typename TRadius>
std::vector<std::pair<float, float>> Rings(float bottom, float top, int count, TRadius&& radiusOf)
{
    std::vector<std::pair<float, float>> rings;
    for (int k = 0; k < count; ++k) {
        const float y = bottom + (top - bottom) * float(k) / float(count - 1);
        rings.emplace_back(y, radiusOf(y));
    }
    return rings;
}

std::string Num(float v)
{
    return tl::foundation::FormatGeneralFloat(double(v), 9); // 9 digits give every single back exactly
}

std::string ObjText(const TRingMesh& m, const char* name)
{
    std::ostringstream f;
    f << "# Tressloom demo scene\ng " << name << "\n";
    for (const TVector3f& v : m.Vertices)
        f << "v " << Num(v.X) << ' ' << Num(v.Y) << ' ' << Num(v.Z) << '\n';
    for (const auto& face : m.Faces) {
        f << 'f';
        for (int i : face)
            f << ' ' << i;
        f << '\n';
    }
    return f.str();
}

int DemoGenMain(int argc, char** argv)
{
    // One folder at most, and no option: "--help" would otherwise become a folder of that name.
    constexpr const char* cUsage =
        "usage: tl_demogen [FOLDER]   (writes demo_figure.obj and demo_cape.obj into FOLDER, default assets)\n";
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("%s", cUsage); // asked for, the usage is the report
        return 0;
    }
    if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0'))) {
        std::fprintf(stderr, "%s", cUsage);
        return 2;
    }
    const std::filesystem::path dir = argc > 1 ? argv[1] : "assets";
    // The folder and both files are judged before anything is made or written: a file given as the
    // folder, a folder that cannot be made, a file there made read-only.
    std::error_code ec;
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "tl_demogen: \"%s\" is a file, not a folder\n%s", dir.string().c_str(), cUsage);
        return 2;
    }
    if (std::filesystem::create_directories(dir, ec); ec) {
        std::fprintf(stderr, "tl_demogen: the folder \"%s\" cannot be made (%s)\n%s", dir.string().c_str(),
                     ec.message().c_str(), cUsage);
        return 2;
    }
    for (const char* file : {"demo_figure.obj", "demo_cape.obj"})
        if (const std::optional<std::string> fault = tl::foundation::OutputFault(dir / file, {})) {
            std::fprintf(stderr, "tl_demogen: %s %s\n", (dir / file).string().c_str(), fault->c_str());
            return 2;
        }
    // Legs, hips, waist, chest, shoulders, neck, head: a rough standing figure 0.7 units tall.
    const std::vector<std::pair<float, float>> figure = {
        {0.00f, 0.040f}, {0.10f, 0.045f}, {0.20f, 0.055f}, {0.33f, 0.070f}, {0.38f, 0.075f},
        {0.44f, 0.062f}, {0.50f, 0.072f}, {0.55f, 0.080f}, {0.58f, 0.060f}, {0.60f, 0.022f},
        {0.62f, 0.022f}, {0.64f, 0.045f}, {0.68f, 0.045f}, {0.70f, 0.020f}};
    // Rings 0.0125 apart and 48 around: edges of about one program unit.
    const TRingMesh body =
        Revolve(Rings(0.0f, 0.7f, 57, [&](float y) { return RadiusAt(figure, y); }), 48, true);
    // A cape: a flat ring of cloth around the neck, just above the shoulders. Under gravity it
    // settles on the shoulders and its outer part hangs down around the chest.
    const TRingMesh cape = Disc(0.61f, 0.032f, 0.2f, 32, 96);

    int failures = 0;
    for (const auto& [mesh, name, file] :
         {std::tuple{&body, "figure", "demo_figure.obj"}, std::tuple{&cape, "cape", "demo_cape.obj"}}) {
        const auto path = dir / file;
        if (const std::optional<std::string> fault = tl::foundation::ReplaceFileWith(path, ObjText(*mesh, name))) {
            std::fprintf(stderr, "tl_demogen: %s %s\n", path.string().c_str(), fault->c_str());
            ++failures;
            continue;
        }
        std::printf("wrote %s (%zu vertices, %zu faces)\n", path.string().c_str(), mesh->Vertices.size(),
                    mesh->Faces.size());
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return tl::foundation::RunToolMain("tl_demogen", [&] { return DemoGenMain(argc, argv); });
}
