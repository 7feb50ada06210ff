#pragma once
// Small meshes written as OBJ text into a temporary folder that the fixture removes again, and the
// collision item fixture that loads them.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "simulation/CollisionItem.h"
#include "simulation/EngineHost.h"
#include "tests/support/TestFolder.h"

namespace tl::simulation::testing {

class TTempFolder
{
public:
    TTempFolder() = default;
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return FFolder.Path(); }

    /// Writes the bytes as they are (no line-end translation) and returns the file's path.
    std::filesystem::path Write(const std::string& name, std::string_view text) const
    {
        const std::filesystem::path p = FFolder / name;
        std::ofstream(p, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        return p;
    }

private:
    testsupport::TTestFolder FFolder{"tl-mesh"};
};

/// A unit quad in the XY plane (two triangles) at OBJ scale 0.01: 1 unit per edge in the engine.
inline constexpr std::string_view cQuadObj = "v 0 0 0\nv 0.01 0 0\nv 0.01 0.01 0\nv 0 0.01 0\nf 1 2 3 4\n";

/// An n x n grid of quads in the plane y = height (OBJ units), side `size`, centred on the origin.
inline void WriteQuadGrid(const std::filesystem::path& file, int n, float size, float height)
{
    std::ofstream out(file);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            out << "v " << (float(j) / float(n - 1) - 0.5f) * size << ' ' << height << ' '
                << (float(i) / float(n - 1) - 0.5f) * size << '\n';
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            const int a = i * n + j + 1;
            out << "f " << a << ' ' << a + n << ' ' << a + n + 1 << ' ' << a + 1 << '\n';
        }
}

/// Loads OBJ text into an item as an import leaves it: normals, normal-vertex list and grid built.
inline void LoadCollisionItem(TCollisionItem& item, const TTempFolder& folder, std::string_view text)
{
    item.LoadObj(folder.Write("item.obj", text));
    item.ComputeNormals();
    item.ListNormalVertices();
    item.BuildGrid();
}

/// A collision item with a headless host, loaded from OBJ text by each test.
class TCollisionItemFixture : public ::testing::Test
{
protected:
    TCollisionItemFixture() { FItem.SetHost(FHost); }
    void Load(std::string_view text) { LoadCollisionItem(FItem, FFolder, text); }

    TTempFolder FFolder;
    THeadlessEngineHost FHost;
    TCollisionItem FItem;
};

} // namespace tl::simulation::testing
