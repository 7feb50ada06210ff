#pragma once
// Small meshes and recording services for the selection tests.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/editing/selection/SelectionEditor.h"
#include "simulation/CollisionItem.h"
#include "tests/support/TestFolder.h"

namespace tl::app::editing::test {

/// Records what the selection shows; Escape goes down at the given check (0: never).
class TRecordingServices : public TSelectionServices
{
public:
    void ShowStatus(const std::string& text) override { FStatus.push_back(text); }
    void ShowMessage(const std::string& text) override { FMessages.push_back(text); }
    void Repaint() override { ++FRepaints; }
    void FlashDelay() override
    {
        if (FOnFlash)
            FOnFlash();
    }
    bool EscapePressed() override { return FEscapeAtCheck > 0 && ++FEscapeChecks >= FEscapeAtCheck; }
    void ShowMemoryCount(std::int32_t count) override { FMemoryCounts.push_back(count); }

    std::vector<std::string> FStatus, FMessages;
    std::vector<std::int32_t> FMemoryCounts;
    std::int32_t FRepaints = 0;
    std::int32_t FEscapeAtCheck = 0, FEscapeChecks = 0;
    std::function<void()> FOnFlash;
};

/// An n x n grid in the plane y = 0, spacing `spacing`, vertex r * n + c at (c, 0, r) x spacing;
/// quad (r, c) splits along its diagonal (r, c)-(r + 1, c + 1), so a vertex has six neighbours.
/// Further grids go beside it, `offset` apart on x, as disconnected patches.
inline void AddGrid(simulation::TSimMesh& mesh, std::int32_t n, float spacing, float offset = 0.0f)
{
    const auto base = std::int32_t(mesh.FVertexPositions.size());
    for (std::int32_t r = 0; r < n; ++r)
        for (std::int32_t c = 0; c < n; ++c)
            mesh.FVertexPositions.push_back({offset + float(c) * spacing, 0.0f, float(r) * spacing});
    for (std::int32_t r = 0; r + 1 < n; ++r)
        for (std::int32_t c = 0; c + 1 < n; ++c) {
            const std::int32_t a = base + r * n + c, b = a + 1, d = a + n + 1, e = a + n;
            mesh.FTriangles.insert(mesh.FTriangles.end(), {a, d, b, a, e, d});
        }
}

/// Vertex lists and normals, and the grid for the distance queries.
inline void FinishMesh(simulation::TCollisionItem& mesh)
{
    mesh.BuildVertexFaces();
    mesh.ComputeNormals();
    mesh.ListNormalVertices();
    mesh.BuildGrid();
}

/// A closed octahedron around the origin.
inline void MakeOctahedron(simulation::TCollisionItem& mesh)
{
    mesh.FVertexPositions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    mesh.FTriangles = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    FinishMesh(mesh);
}

/// An editor on a collision item, a 7 x 7 grid unless a test builds another mesh; its exchange
/// folder is named after the test and made by the tests that write files.
class TSelectionEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseMesh([](simulation::TCollisionItem& mesh) { AddGrid(mesh, 7, 0.4f); });
    }
    void UseMesh(const std::function<void(simulation::TCollisionItem&)>& build)
    {
        FMesh = std::make_unique<simulation::TCollisionItem>();
        build(*FMesh);
        FinishMesh(*FMesh);
        FEditor.SetActiveMesh(FMesh.get());
    }
    void Select(std::initializer_list<std::int32_t> vertices)
    {
        for (std::int32_t v : vertices)
            FEditor.Points().SetColor(v, cSelectedColor);
    }
    testsupport::TTestFolder FOwnFolder{"tl-selection"};
    std::filesystem::path FFolder = FOwnFolder.Path(); ///< the memories' folder, the test's own
    std::unique_ptr<simulation::TCollisionItem> FMesh;
    TRecordingServices FServices;
    TSelectionEditor FEditor{FServices, FFolder};
};

} // namespace tl::app::editing::test
