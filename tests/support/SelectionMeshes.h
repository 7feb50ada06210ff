#pragma once
// The shared casual suit as a collision item subdivided to about 10,000 vertices, for the
// selection's real-mesh test and its benchmark; false when the shared asset is missing.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/editing/selection/SelectionPoints.h"
#include "app/run/DrapeScene.h"

#include "simulation/CollisionItem.h"
#include "simulation/EngineHost.h"
#include "tests/support/TestData.h"

namespace tl::testsupport {

/// A host that subdivides to edges of 1.05 item units.
class TSuitHost : public simulation::THeadlessEngineHost
{
public:
    [[nodiscard]] float SubdivideLength() const override { return 1.05f; }
};

inline bool LoadSubdividedSuit(simulation::TCollisionItem& item, TSuitHost& host)
{
    const std::filesystem::path path = SharedAsset("female_casualsuit01.obj");
    if (path.empty() || !std::filesystem::exists(path))
        return false;
    item.SetHost(host);
    item.LoadObj(path);
    for (foundation::TVector3f& p : item.FVertexPositions) // decimetres, as the drape scene takes it
        p = {p.X * app::cDecimetresToHostUnits, p.Y * app::cDecimetresToHostUnits,
             p.Z * app::cDecimetresToHostUnits};
    item.SubdivideLongEdges();
    item.BuildVertexFaces();
    return true;
}

/// Soft selection the slow way, as the reference: the whole selection regrown every ring, each
/// newly reached point painted with that ring's weight.
inline void RegrowSoftSelection(app::editing::TSelectionPoints& points, const simulation::TSimMesh& mesh,
                                std::int32_t rings)
{
    using namespace app::editing;
    points.ApplySoftSelection(nullptr, 1);
    std::vector<std::int32_t> grown = points.SelectedIndices();
    for (std::int32_t i = 1; i < rings; ++i) {
        mesh.GrowSelection(grown);
        const TVector4f color = SoftSelectionColor(RingWeight(i, rings));
        for (std::int32_t v : grown)
            if (points.IsNormal(v))
                points.SetColor(v, color);
    }
}

/// Every 500th vertex selected.
inline void SelectEvery500th(app::editing::TSelectionPoints& points)
{
    for (std::int32_t v = 0; v < points.Count(); v += 500)
        points.SetColor(v, app::editing::cSelectedColor);
}

} // namespace tl::testsupport
