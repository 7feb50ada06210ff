// The morph wire: its inputs checked in full before the world is touched, then the particles,
// springs, recorded positions and display made in one go.
#include "simulation/MorphWire.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "simulation/CollisionItem.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"

namespace tl::simulation {

namespace {

constexpr std::int32_t cAutomaticVertex = -1;
constexpr float cParticleSpacing = 0.5f; ///< along the normal
constexpr float cLineWidth = 5.0f;
constexpr TVector4f cLineColour{1.0f, 0.0f, 0.0f, 1.0f};
constexpr TVector4f cReferencePointColour{1.0f, 0.5f, 0.0f, 1.0f};
constexpr float cNoCoordinate = -1000000.0f; ///< below any reference vertex's coordinate

/// A whole text as a 32-bit integer: blanks around it and a sign allowed, nothing else.
std::int32_t ParseVertexText(const std::string& text, const char* what)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    if (first != std::string::npos) {
        std::string_view number(text.data() + first, last + 1 - first);
        if (number.size() > 1 && number.front() == '+' && number[1] != '-')
            number.remove_prefix(1);
        const std::optional<std::int64_t> value = foundation::TryParseInteger(number);
        if (value && *value >= INT32_MIN && *value <= INT32_MAX)
            return std::int32_t(*value);
    }
    throw EMorphWireError(std::string(what) + ": '" + text + "' is not a valid integer value");
}
void CheckVertex(std::int32_t vertex, const TCollisionItem& item, const char* what)
{
    if (vertex < 0 || vertex >= item.VertexCount())
        throw EMorphWireError(std::string(what) + " " + std::to_string(vertex) +
                              " is out of range: the collision item has " +
                              std::to_string(item.VertexCount()) + " vertices (0 to " +
                              std::to_string(item.VertexCount() - 1) + ").");
}

} // namespace

struct TMorphWire::TPlan
{
    std::int32_t Seed;
    std::int32_t Up;
    std::int32_t Right;
    bool Automatic;                           ///< the reference vertices came from the face ring
    std::vector<std::int32_t> GrownSelection; ///< the selection with its face ring, when automatic
    std::int32_t FrameCount;
};

TMorphWire& TMorphWire::Create(TSimulationWorld& world, const TMorphWireSettings& settings, float slack)
{
    // Everything that can refuse the wire is decided here, before the world changes.
    const auto items = world.CollisionItems();
    if (items.empty())
        throw EMorphWireError("The morph wire needs a collision item.");
    const TCollisionItem& item = *items.front();
    if (settings.SelectedVertices.empty())
        throw EMorphWireError("The morph wire needs a selected vertex of the collision item.");
    TPlan plan{};
    plan.Seed = settings.SelectedVertices.front();
    CheckVertex(plan.Seed, item, "The selected vertex");
    TL_ASSERT(item.FVertexNormals.size() == item.FVertexPositions.size(), "collision item normals");
    const TVector3f normal = item.FVertexNormals[plan.Seed];
    if (normal.X == 0.0f && normal.Y == 0.0f && normal.Z == 0.0f)
        throw EMorphWireError("The selected vertex " + std::to_string(plan.Seed) +
                              " belongs to no face of the collision item: it has no normal to stand on.");

    const std::int32_t side = ParseVertexText(settings.SideVertexText, "Side vertex");
    const std::int32_t up = ParseVertexText(settings.UpVertexText, "Up vertex");
    plan.Automatic = side == cAutomaticVertex || up == cAutomaticVertex;
    if (!plan.Automatic) {
        CheckVertex(up, item, "The up vertex");
        CheckVertex(side, item, "The side vertex");
        plan.Up = up;
        plan.Right = side;
    } else {
        for (std::int32_t v : settings.SelectedVertices)
            CheckVertex(v, item, "The selected vertex");
        plan.GrownSelection = settings.SelectedVertices;
        item.GrowSelection(plan.GrownSelection);
        // The seed has faces, so its ring holds at least the seed; the first of equal values wins.
        float highest = cNoCoordinate, rightmost = cNoCoordinate;
        plan.Up = plan.Right = plan.Seed;
        for (std::int32_t v : plan.GrownSelection) {
            const TVector3f p = item.FVertexPositions[v];
            if (p.Y > highest) {
                highest = p.Y;
                plan.Up = v;
            }
            if (p.X > rightmost) {
                rightmost = p.X;
                plan.Right = v;
            }
        }
    }

    // A scene without frames still keeps the wire's start positions.
    plan.FrameCount = std::max(settings.SceneFrameCount, 1);
    const std::uint64_t bytes =
        std::uint64_t(plan.FrameCount) * std::uint64_t(cWireParticleCount) * sizeof(TVector3f);
    if (bytes > world.Host().MemoryLimit())
        throw EMorphWireError(
            "The scene's " + std::to_string(plan.FrameCount) +
            " frames need more memory for the wire's recorded positions than the limit allows.");

    world.FMorphWires.reserve(world.FMorphWires.size() + 1); // the append below cannot fail
    auto wire = std::make_unique<TMorphWire>(TPassKey{}, world, settings, plan, slack);
    world.FMorphWires.push_back(std::move(wire));
    return *world.FMorphWires.back();
}

TMorphWire::TMorphWire(TPassKey, TSimulationWorld& world, const TMorphWireSettings& settings,
                       const TPlan& plan, float slack)
    : FSeedVertex(plan.Seed), FUpVertex(plan.Up), FRightVertex(plan.Right), FWireSlack(slack),
      FUpMorph(settings.UpMorph), FDownMorph(settings.DownMorph), FLeftMorph(settings.LeftMorph),
      FRightMorph(settings.RightMorph), FUpRange(settings.UpRange), FDownRange(settings.DownRange),
      FLeftRange(settings.LeftRange), FRightRange(settings.RightRange), FWorld(&world)
{
    const TCollisionItem& item = *world.CollisionItems().front();
    TMorphWireDisplay* display = settings.Display;
    if (display != nullptr) {
        if (plan.Automatic)
            display->SelectionGrown(plan.GrownSelection);
        display->ColourSelectionPoint(FUpVertex, cReferencePointColour);
        display->ColourSelectionPoint(FRightVertex, cReferencePointColour);
    }

    // From half a unit below the surface to two and a half above it:  k = 1 .. 7
    //   p_k = S - n + k * 0.5 * n        pinned: k = 1, 2, 3 (-0.5, 0, +0.5 along n)
    const TVector3f s = item.FVertexPositions[FSeedVertex];
    const TVector3f n = item.FVertexNormals[FSeedVertex];
    std::vector<TVector3f> nodes;
    for (std::int32_t k = 1; k <= cWireParticleCount; ++k) {
        const TVector3f p = foundation::AddVector3f(
            foundation::SubtractVector3f(s, n), foundation::ScaleVector3f(n, float(k) * cParticleSpacing));
        nodes.push_back(p);
        const std::int32_t index = world.AddParticle(p);
        world.FParticles.FIsPinned[index] = k <= cPinnedParticleCount ? 1 : 0;
        FWireParticles.emplace_back(world.FParticles, index);
    }
    // Every pair, top down; the spring constructor refuses the three pinned pairs.
    for (std::int32_t a = cWireParticleCount; a >= 2; --a)
        for (std::int32_t b = a - 1; b >= 1; --b)
            world.AddSpring(FWireParticles[a - 1].ParticleIndex(), FWireParticles[b - 1].ParticleIndex(),
                            slack);
    // The wire's springs are accepted with it: a later spring command that stops at the memory
    // limit drops only its own springs.
    world.FSpringCount = world.FSprings.Count();

    FFramePositions.assign(std::size_t(cWireParticleCount) * std::size_t(plan.FrameCount), TVector3f{});
    std::copy(nodes.begin(), nodes.end(), FFramePositions.begin());

    if (display != nullptr)
        FWireLines =
            display->CreateLines(nodes, TMorphWireLinesStyle{cLineWidth, cLineColour, /*NodesVisible*/ false,
                                                             settings.WireVisible});
}

bool TMorphWire::RecordFrame(std::int32_t frame)
{
    if (frame < 0 || frame >= FrameCount())
        return false;
    const auto count = FWireParticles.size();
    auto* out = FFramePositions.data() + std::size_t(frame) * count;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = FWireParticles[i].Pos();
    if (FWireLines)
        FWireLines->MoveNodes(std::span<const TVector3f>(out, count));
    return true;
}

void TMorphWire::ParticlesRemoved(std::int32_t first, std::int32_t count)
{
    for (const TParticle& p : FWireParticles)
        TL_ASSERT(p.ParticleIndex() < first || p.ParticleIndex() >= first + count,
                  "morph wire particle removed");
    for (TParticle& p : FWireParticles)
        if (p.ParticleIndex() >= first + count)
            p = TParticle(FWorld->FParticles, p.ParticleIndex() - count);
}

} // namespace tl::simulation
