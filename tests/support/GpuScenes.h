#pragma once
// Drape scenes shared by the device solver's tests and benchmark: a square cloth patch (an actor
// with triangles, structural and shear springs) above a sphere-like collision item and a floor.
// Everything is built from code, so the same arguments always give the same world.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "tests/support/ClosingHost.h"

namespace tl::testsupport {

/// An item built from code with its normals made, readied as an import leaves it: grid, collision
/// distance and friction, active.
inline void ReadyItem(simulation::TCollisionItem& item, float distance, float friction)
{
    item.ListNormalVertices();
    item.BuildGrid();
    item.FIsActive = true;
    item.FCollisionDistance = distance;
    item.FFriction = friction;
}

/// A UV sphere whose edges are at most about `edge` long, with normals and grid, active.
inline std::unique_ptr<simulation::TCollisionItem> MakeSphereItem(simulation::TVector3f centre, float radius,
                                                                  float edge)
{
    using simulation::TVector3f;
    auto item = std::make_unique<simulation::TCollisionItem>();
    item->FNodeName = "Sphere";
    const auto around =
        std::max<std::int32_t>(8, std::int32_t(std::ceil(2.0f * std::numbers::pi_v<float> * radius / edge)));
    const std::int32_t rings = std::max<std::int32_t>(4, around / 2);
    item->FVertexPositions.push_back({centre.X, centre.Y + radius, centre.Z});
    for (std::int32_t r = 1; r < rings; ++r) {
        const float theta = std::numbers::pi_v<float> * float(r) / float(rings);
        for (std::int32_t a = 0; a < around; ++a) {
            const float phi = 2.0f * std::numbers::pi_v<float> * float(a) / float(around);
            item->FVertexPositions.push_back({centre.X + radius * std::sin(theta) * std::cos(phi),
                                              centre.Y + radius * std::cos(theta),
                                              centre.Z + radius * std::sin(theta) * std::sin(phi)});
        }
    }
    const auto bottom = static_cast<std::int32_t>(item->FVertexPositions.size());
    item->FVertexPositions.push_back({centre.X, centre.Y - radius, centre.Z});
    const auto ringVertex = [around](std::int32_t r, std::int32_t a) {
        return 1 + (r - 1) * around + a % around;
    };
    auto& t = item->FTriangles;
    for (std::int32_t a = 0; a < around; ++a) {
        t.insert(t.end(), {0, ringVertex(1, a + 1), ringVertex(1, a)});
        t.insert(t.end(), {bottom, ringVertex(rings - 1, a), ringVertex(rings - 1, a + 1)});
        for (std::int32_t r = 1; r + 1 < rings; ++r) {
            t.insert(t.end(), {ringVertex(r, a), ringVertex(r, a + 1), ringVertex(r + 1, a)});
            t.insert(t.end(), {ringVertex(r, a + 1), ringVertex(r + 1, a + 1), ringVertex(r + 1, a)});
        }
    }
    item->BuildVertexFaces();
    item->ComputeNormals();
    if (item->FVertexNormals.front().Y < 0.0f) { // the winding made the normals point inwards
        for (std::size_t f = 0; f < t.size(); f += 3)
            std::swap(t[f + 1], t[f + 2]);
        item->BuildVertexFaces();
        item->ComputeNormals();
    }
    ReadyItem(*item, 0.2f, 0.3f);
    return item;
}

struct TPatchOptions
{
    std::int32_t Side = 20; ///< particles per side
    float Spacing = 0.5f;   ///< host units between neighbours
    float Height = 6.0f;    ///< of the patch above the sphere's centre
    bool Sphere = true;
    bool Floor = true;
    bool SelfCollision = false;
};

/// A world with a cloth patch of Side x Side particles centred above a sphere of radius
/// Side * Spacing / 3, and a floor below the sphere.
class TPatchScene
{
public:
    explicit TPatchScene(const TPatchOptions& options = {})
        : FHost(std::make_unique<TClosingAt<simulation::THeadlessEngineHost>>()),
          FWorld(std::make_unique<simulation::TSimulationWorld>(*FHost))
    {
        using namespace simulation;
        TSimulationWorld& w = *FWorld;
        w.FGravity = std::make_unique<TGravityForce>();
        const std::int32_t n = options.Side;
        const float width = float(n - 1) * options.Spacing;
        const float radius = width / 3.0f;
        const TVector3f centre{width / 2.0f, 0.0f, width / 2.0f};
        if (options.Sphere)
            w.AddCollisionItem(MakeSphereItem(centre, radius, 0.7f));
        if (options.Floor) {
            w.FFloor = std::make_unique<TFloorPlane>();
            w.FFloor->FFloorHeight = -radius - 1.0f;
        }
        auto actor = std::make_unique<TDynamicActor>();
        actor->FNodeName = "Cloth";
        const std::int32_t base = w.FParticles.Count();
        for (std::int32_t row = 0; row < n; ++row)
            for (std::int32_t col = 0; col < n; ++col) {
                const TVector3f p{float(col) * options.Spacing, options.Height, float(row) * options.Spacing};
                actor->FVertexPositions.push_back(p);
                w.AddParticle(p);
            }
        for (std::int32_t row = 0; row + 1 < n; ++row)
            for (std::int32_t col = 0; col + 1 < n; ++col) {
                const std::int32_t i = row * n + col;
                actor->FTriangles.insert(actor->FTriangles.end(), {i, i + n, i + 1, i + 1, i + n, i + n + 1});
            }
        for (std::int32_t row = 0; row < n; ++row)
            for (std::int32_t col = 0; col < n; ++col) {
                const std::int32_t i = base + row * n + col;
                if (col + 1 < n)
                    w.AddSpring(i, i + 1, 0.0f);
                if (row + 1 < n)
                    w.AddSpring(i, i + n, 0.0f);
                if (col + 1 < n && row + 1 < n) {
                    w.AddSpring(i, i + n + 1, 0.0f);
                    w.AddSpring(i + 1, i + n, 0.0f);
                }
            }
        actor->AttachParticles(w.FParticles, base);
        actor->BuildVertexFaces();
        actor->ComputeNormals();
        actor->BuildGrid();
        actor->FSelfCollision = options.SelfCollision;
        actor->FCollisionDistance = 0.2f;
        w.SetClothActor(std::move(actor));
        w.FSpringCount = w.FSprings.Count();
    }

    [[nodiscard]] simulation::TSimulationWorld& World() const { return *FWorld; }
    [[nodiscard]] simulation::TDynamicActor& Cloth() const { return *FWorld->ClothActor(); }
    /// The world's host: its pump brings the close when a test asks it to.
    [[nodiscard]] TClosingAt<simulation::THeadlessEngineHost>& Host() const { return *FHost; }

private:
    std::unique_ptr<TClosingAt<simulation::THeadlessEngineHost>> FHost;
    std::unique_ptr<simulation::TSimulationWorld> FWorld;
};

} // namespace tl::testsupport
