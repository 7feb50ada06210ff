/*
 * Stores the selection as one colour per mesh vertex and converts between those colours and
 * weights. Filling sizes positions and colours together, so one index serves both; painting,
 * inverting and listing then work on the colours alone. The soft selection keeps the red points,
 * walks outward over the mesh ring by ring and paints each ring with the colour of its weight.
 * SoftSelectionWeight reads such a weight back from the colour, so the two conversions have to
 * change together.
 */
#include "app/editing/selection/SelectionPoints.h"

#include <bit>
#include <cstring>

#include "foundation/Assert.h"
#include "simulation/SimMesh.h"

namespace tl::app::editing {

static_assert(cSoftThreshold1 == 0.33333334f && cSoftThreshold2 == 0.6666667f);

bool SameColor(TVector4f a, TVector4f b)
{
    // Comparing bits makes 0.0 and -0.0 differ and identical NaN patterns match, so a point counts
    // as selected or normal only when it holds exactly the bits of that constant.
    return std::bit_cast<std::uint32_t>(a.X) == std::bit_cast<std::uint32_t>(b.X) &&
           std::bit_cast<std::uint32_t>(a.Y) == std::bit_cast<std::uint32_t>(b.Y) &&
           std::bit_cast<std::uint32_t>(a.Z) == std::bit_cast<std::uint32_t>(b.Z) &&
           std::bit_cast<std::uint32_t>(a.W) == std::bit_cast<std::uint32_t>(b.W);
}

TVector4f SoftSelectionColor(float w)
{
    if (w < cSoftThreshold1) {
        const float g = w * 3.0f;
        return {0.0f, g, 1.0f - g, 1.0f};
    }
    // Weight 0.5 gives red (0.5 - 1/3) * 3 = 0.5 with full green; SoftSelectionWeight turns that
    // back into 1/3 + 0.5 * 1/3 = 0.5.
    if (w < cSoftThreshold2)
        return {(w - cSoftThreshold1) * 3.0f, 1.0f, 0.0f, 1.0f};
    return {1.0f, 1.0f - (w - cSoftThreshold2) * 3.0f, 0.0f, 1.0f};
}

float SoftSelectionWeight(TVector4f c)
{
    // The flash would read as a ramp colour; it only lasts while a command ends, so reading it is a slip.
    TL_ASSERT(!SameColor(c, cFlashColor), "the flash colour has no selection weight");
    const float r = c.X, g = c.Y, b = c.Z;
    if (r == 1.0f && g == 0.0f && b == 0.0f)
        return 1.0f;
    if (r == 0.0f && g == 0.0f && b == 1.0f)
        return 0.0f;
    if (r == 0.0f && g > 0.0f && b > 0.0f)
        return g * cSoftThreshold1;
    if (r == 0.0f && g == 1.0f && b == 0.0f)
        return cSoftThreshold1; // a ring weight of exactly the first threshold
    // Yellow, with red and green both 1, is taken here as 1/3 + 1/3 = 2/3, so the next branch sees
    // ramp colours with green below 1.
    if (r > 0.0f && g == 1.0f && b == 0.0f)
        return cSoftThreshold1 + r * cSoftThreshold1;
    if (r == 1.0f && g > 0.0f && b == 0.0f)
        return (1.0f - g) * cSoftThreshold1 + cSoftThreshold2;
    TL_ASSERT(false, "no selection weight for this point colour");
    return 0.0f;
}

float RingWeight(std::int32_t i, std::int32_t n)
{
    // n must not be 0. ApplySoftSelection passes i from 1 to n - 1, which keeps the weight between
    // 0 and 1: ring 1 of 10 weighs 0.9.
    return float(1.0L - static_cast<long double>(i) / static_cast<long double>(n));
}

void TSelectionPoints::Fill(std::span<const TVector3f> positions)
{
    FPositions.assign(positions.begin(), positions.end());
    FColors.assign(FPositions.size(), cNormalColor);
}

void TSelectionPoints::Clear()
{
    FPositions.clear();
    FColors.clear();
}

TVector4f TSelectionPoints::Color(std::int32_t i) const
{
    TL_ASSERT(i >= 0 && i < Count(), "selection point out of range");
    return FColors[std::size_t(i)];
}

void TSelectionPoints::SetColor(std::int32_t i, TVector4f c)
{
    TL_ASSERT(i >= 0 && i < Count(), "selection point out of range");
    FColors[std::size_t(i)] = c;
}

void TSelectionPoints::PaintAll(TVector4f c)
{
    std::fill(FColors.begin(), FColors.end(), c);
}

std::int32_t TSelectionPoints::PaintIndices(std::span<const std::int32_t> indices, TVector4f c)
{
    std::int32_t skipped = 0;
    for (std::int32_t i : indices) {
        if (i < 0 || i >= Count())
            ++skipped;
        else
            FColors[std::size_t(i)] = c;
    }
    return skipped;
}

void TSelectionPoints::Invert()
{
    // A second call does not bring ramp points back: the first makes them normal, the second
    // selected.
    for (TVector4f& c : FColors)
        c = SameColor(c, cNormalColor) ? cSelectedColor : cNormalColor;
}

std::int32_t TSelectionPoints::CountSelectedVertices() const
{
    std::int32_t n = 0;
    for (const TVector4f& c : FColors)
        n += SameColor(c, cSelectedColor) ? 1 : 0;
    return n;
}

std::vector<std::int32_t> TSelectionPoints::SelectedIndices() const
{
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameColor(FColors[std::size_t(i)], cSelectedColor))
            out.push_back(i);
    return out;
}

std::vector<std::int32_t> TSelectionPoints::MarkedIndices() const
{
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < Count(); ++i) {
        const TVector4f c = FColors[std::size_t(i)];
        TL_ASSERT(!SameColor(c, cFlashColor), "a flash colour left on the selection points");
        if (!SameColor(c, cNormalColor))
            out.push_back(i);
    }
    return out;
}

void TSelectionPoints::ApplySoftSelection(const simulation::TSimMesh* mesh, std::int32_t rings,
                                          TSelectionProgress* progress)
{
    // The reached points are exactly the non-normal ones, so a frontier walk gives the rings that
    // regrowing the whole selection would give: every neighbour of an inner point is reached already.
    const std::vector<TVector4f> before = progress != nullptr ? FColors : std::vector<TVector4f>();
    std::vector<std::int32_t> frontier;
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (SameColor(FColors[std::size_t(i)], cSelectedColor))
            frontier.push_back(i);
        else
            FColors[std::size_t(i)] = cNormalColor;
    }
    if (mesh == nullptr)
        return;
    // The selection itself counts as the first of the rings, so 4 rings paint three around it,
    // with weights 0.75, 0.5 and 0.25, and 1 ring paints none. An empty frontier ends the walk
    // early, as no further point can be reached.
    for (std::int32_t i = 1; i < rings && !frontier.empty(); ++i) {
        if (progress != nullptr) {
            progress->ShowStatus("Iteration " + std::to_string(i + 1) + " / " + std::to_string(rings));
            if (progress->PumpMessages()) {
                // Earlier rings and the reset of the old ramp are already in the colours, so only
                // the whole copy taken at the start undoes the walk.
                FColors = before;
                return;
            }
        }
        std::vector<std::int32_t> grown = frontier;
        mesh->GrowSelection(grown);
        const TVector4f color = SoftSelectionColor(RingWeight(i, rings));
        frontier.clear();
        for (std::int32_t v : grown) {
            // Painting at once makes the point non-normal, so repeats in the grown list and points
            // of earlier rings are passed over and the nearest ring's weight stays.
            if (v >= 0 && v < Count() && SameColor(FColors[std::size_t(v)], cNormalColor)) {
                FColors[std::size_t(v)] = color;
                frontier.push_back(v);
            }
        }
    }
}

} // namespace tl::app::editing
