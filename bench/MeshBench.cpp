// Reading the female body OBJ with this system's display reader, with the engine's reader and with
// tinyobjloader (a fast OBJ parser, as the reference), side by side; the display reader on files of
// 40,000 group names and of 4,000 materials; ray casts against the body with
// and without the octree. The label carries what was read, so a fast but wrong run shows.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <tiny_obj_loader.h>

#include "mesh/BaseMesh.h"
#include "mesh/ObjFile.h"
#include "simulation/SimMesh.h"
#include "tests/support/TestData.h"
#include "foundation/SafeFiles.h"

namespace {

using namespace tl;

std::filesystem::path BodyPath()
{
    return testsupport::SharedAsset("female_generic.obj");
}

bool RequireBody(benchmark::State& state)
{
    if (!BodyPath().empty())
        return true;
    state.SkipWithError("the shared asset folder is missing");
    return false;
}

void Rates(benchmark::State& state, std::size_t vertices)
{
    const auto bytes = std::int64_t(std::filesystem::file_size(BodyPath()));
    state.SetBytesProcessed(bytes * std::int64_t(state.iterations()));
    state.SetLabel(std::to_string(vertices) + " vertices");
}

void BenchReadThisReader(benchmark::State& state)
{
    if (!RequireBody(state))
        return;
    std::size_t vertices = 0;
    for (auto _ : state) {
        mesh::TMeshObjectList list;
        mesh::ReadObjFile(BodyPath(), list);
        vertices = std::size_t(list[0].Vertices().Count());
        benchmark::DoNotOptimize(list);
    }
    Rates(state, vertices);
}
BENCHMARK(BenchReadThisReader)->Name("ReadObj/display_reader")->Unit(benchmark::kMillisecond)->UseRealTime();

/// A generated OBJ of n faces, each in a group of its own name ("g" lines), or each under a
/// material of its own ("usemtl" lines) from one MTL file of n materials beside it.
std::filesystem::path ManyNamesFile(std::int32_t n, bool materials)
{
    // A folder of the benchmark's own, gone at its end: no name in the temporary folder that another
    // can know, and the files made once serve every run.
    static const tl::foundation::TPrivateFolder scratch("tl-bench-mesh");
    if (scratch.Path().empty())
        throw std::runtime_error("no folder of its own could be made in the temporary folder");
    const std::filesystem::path& folder = scratch.Path();
    const std::filesystem::path obj =
        folder / (std::string(materials ? "materials_" : "groups_") + std::to_string(n) + ".obj");
    if (std::filesystem::exists(obj))
        return obj;
    std::string text = materials ? "mtllib many.mtl\n" : "";
    std::string mtl;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::string name = "name" + std::to_string(i);
        text += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\nv " + std::to_string(i) +
                " 0 1\n" + (materials ? "usemtl " : "g ") + name + "\nf -3 -2 -1\n";
        mtl += "newmtl " + name + "\nKa 0.1 0.1 0.1\nKd 0.5 0.5 0.5\nKs 0 0 0\nNs 10\nd 1\nillum 2\n";
    }
    if (materials)
        std::ofstream(folder / "many.mtl", std::ios::binary) << mtl;
    std::ofstream(obj, std::ios::binary) << text;
    return obj;
}

void BenchReadManyNames(benchmark::State& state)
{
    const bool materials = state.range(1) != 0;
    const std::filesystem::path file = ManyNamesFile(std::int32_t(state.range(0)), materials);
    std::int32_t groups = 0, found = 0;
    for (auto _ : state) {
        mesh::TMeshObjectList list;
        mesh::TObjMaterialLibrary library;
        mesh::ReadObjFile(file, list, materials ? &library : nullptr);
        groups = list[0].FaceGroups().Count();
        found = library.Count();
        benchmark::DoNotOptimize(list);
    }
    state.SetLabel(std::to_string(groups) + " groups, " + std::to_string(found) + " materials");
}
BENCHMARK(BenchReadManyNames)
    ->Name("ReadObj/display_reader_groups")
    ->Args({40000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BenchReadManyNames)
    ->Name("ReadObj/display_reader_materials")
    ->Args({4000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BenchReadEngineReader(benchmark::State& state)
{
    if (!RequireBody(state))
        return;
    std::size_t vertices = 0;
    for (auto _ : state) {
        const simulation::TObjData data = simulation::ReadObjFile(BodyPath());
        vertices = data.Positions.size();
        benchmark::DoNotOptimize(data);
    }
    Rates(state, vertices);
}
BENCHMARK(BenchReadEngineReader)->Name("ReadObj/engine_reader")->Unit(benchmark::kMillisecond)->UseRealTime();

void BenchReadTinyObjLoader(benchmark::State& state)
{
    if (!RequireBody(state))
        return;
    std::size_t vertices = 0;
    tinyobj::ObjReaderConfig config;
    config.triangulate = false; // polygons kept, as the display reader keeps them
    config.vertex_color = false;
    for (auto _ : state) {
        tinyobj::ObjReader reader;
        if (!reader.ParseFromFile(BodyPath().string(), config)) {
            state.SkipWithError(reader.Error().c_str());
            return;
        }
        vertices = reader.GetAttrib().vertices.size() / 3;
        benchmark::DoNotOptimize(reader);
    }
    Rates(state, vertices);
}
BENCHMARK(BenchReadTinyObjLoader)->Name("ReadObj/tinyobjloader")->Unit(benchmark::kMillisecond)->UseRealTime();

/// Rays from points around the body towards points on its axis; about two in three hit.
struct TRaySet
{
    std::vector<foundation::TVector4f> Starts, Directions;
};

TRaySet MakeRays(const mesh::TGLFreeForm& body, std::size_t count)
{
    foundation::TVector3f min, max;
    body.GetExtents(min, max);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(0, 1);
    TRaySet rays;
    const float cx = (min.X + max.X) / 2, cz = (min.Z + max.Z) / 2;
    const float reach = 2 * std::max(max.X - min.X, max.Z - min.Z);
    for (std::size_t i = 0; i < count; ++i) {
        const float angle = 6.2831853f * u(random);
        const float y = min.Y + (max.Y - min.Y) * u(random);
        const foundation::TVector4f start{cx + reach * std::cos(angle), y, cz + reach * std::sin(angle), 1};
        const foundation::TVector4f target{cx + 0.2f * (u(random) - 0.5f), y, cz, 1};
        foundation::TVector3f d{target.X - start.X, target.Y - start.Y, target.Z - start.Z};
        foundation::NormalizeVector3fInPlace(d);
        rays.Starts.push_back(start);
        rays.Directions.push_back({d.X, d.Y, d.Z, 0});
    }
    return rays;
}

void BenchRayCast(benchmark::State& state)
{
    if (!RequireBody(state))
        return;
    const std::int32_t depth = std::int32_t(state.range(0)); // -1: no octree
    mesh::TGLFreeForm body;
    body.LoadFromFile(BodyPath());
    if (depth >= 0)
        body.BuildOctree(depth);
    const TRaySet rays = MakeRays(body, 256);
    (void)body.CachedTriangles(); // warm-up: the cached triangle list is built once
    std::size_t next = 0, hits = 0, casts = 0;
    for (auto _ : state) {
        const std::size_t i = next++ % rays.Starts.size();
        const bool hit = depth >= 0 ? body.OctreeRayCastIntersect(rays.Starts[i], rays.Directions[i])
                                    : body.RayCastIntersect(rays.Starts[i], rays.Directions[i]);
        hits += hit;
        ++casts;
    }
    state.counters["casts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel((depth >= 0 ? "octree depth " + std::to_string(depth) : std::string("every triangle")) + ", " +
                   std::to_string(100 * hits / std::max<std::size_t>(casts, 1)) + "% hit");
}
BENCHMARK(BenchRayCast)->Name("RayCast/body")->Arg(-1)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
