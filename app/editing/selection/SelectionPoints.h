#pragma once
// The selection lives in the colours of the selection points: one point per vertex of the active
// mesh, point index = vertex index. Positions and colours always have the same length; every
// index that comes from elsewhere (memories, records, mesh walks) is checked before it is painted.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {
class TSimMesh;
}

namespace tl::app::editing {

using foundation::TVector3f;
using foundation::TVector4f;

inline constexpr TVector4f cSelectedColor{1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr TVector4f cNormalColor{0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr TVector4f cFlashColor{1.0f, 0.5f, 0.0f, 1.0f};

inline constexpr float cSoftThreshold1 = 1.0f / 3.0f; ///< the single nearest to 1/3
inline constexpr float cSoftThreshold2 = 2.0f / 3.0f; ///< the single nearest to 2/3

/// Bit-exact comparison of all four components: the colour is the state, so no tolerance.
[[nodiscard]] bool SameColor(TVector4f a, TVector4f b);
/// The ramp colour of a weight: 0 blue, 1/3 green, 2/3 yellow, 1 red; alpha 1.
[[nodiscard]] TVector4f SoftSelectionColor(float w);
/// The weight of a point colour: selected 1, normal 0, ramp colours their weight (pure green, which
/// a ring weight of exactly the first threshold gives, weighs the first threshold). The flash colour
/// and any other colour is a programming error: no rebuild ever sees one.
[[nodiscard]] float SoftSelectionWeight(TVector4f c);
/// The weight of ring i (1-based) of n: 1 - i/n, worked out in long double, stored as single.
[[nodiscard]] float RingWeight(std::int32_t i, std::int32_t n);

/// Reports of a long selection walk: the status line, and the event pump between rings.
struct TSelectionProgress
{
    virtual ~TSelectionProgress() = default;
    virtual void ShowStatus(const std::string& text) = 0;
    /// The program's pump for long computations: true when it brought (or found) the program's
    /// close, and the walk then stops, undone.
    [[nodiscard]] virtual bool PumpMessages() { return false; }
};

class TSelectionPoints
{
public:
    /// One normal-coloured point per position.
    void Fill(std::span<const TVector3f> positions);
    void Clear();
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FPositions.size()); }
    [[nodiscard]] std::span<const TVector3f> Positions() const { return FPositions; }
    [[nodiscard]] std::span<const TVector4f> Colors() const { return FColors; }
    [[nodiscard]] TVector4f Color(std::int32_t i) const;
    void SetColor(std::int32_t i, TVector4f c);
    [[nodiscard]] bool IsSelected(std::int32_t i) const { return SameColor(Color(i), cSelectedColor); }
    [[nodiscard]] bool IsNormal(std::int32_t i) const { return SameColor(Color(i), cNormalColor); }

    void PaintAll(TVector4f c);
    /// Paints the listed points; indices outside the points are skipped. Returns how many were.
    std::int32_t PaintIndices(std::span<const std::int32_t> indices, TVector4f c);
    /// Every selected point becomes normal and every other one selected (ramps become unselected).
    void Invert();

    [[nodiscard]] std::int32_t CountSelectedVertices() const;
    /// The selected points in ascending order.
    [[nodiscard]] std::vector<std::int32_t> SelectedIndices() const;
    /// Every point that is not normal (selected and ramp), ascending: for the weighted commands.
    [[nodiscard]] std::vector<std::int32_t> MarkedIndices() const;

    /// Keeps the selected points, turns every other one normal, then with `rings` > 1 paints ring i
    /// around the selection (grown through the mesh's own one-ring) with RingWeight(i, rings); the
    /// first ring to reach a point wins. Without a mesh only the first step is done. A close asked for
    /// during the walk leaves the colours as they were before it.
    void ApplySoftSelection(const simulation::TSimMesh* mesh, std::int32_t rings,
                            TSelectionProgress* progress = nullptr);

private:
    std::vector<TVector3f> FPositions;
    std::vector<TVector4f> FColors;
};

} // namespace tl::app::editing
