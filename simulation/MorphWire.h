#pragma once
// A morph wire: a strand of seven world particles standing on a vertex of the first collision item
// along its normal, the lower three pinned, springs between every pair. Its recorded positions
// drive four morph controllers. Creation checks every input first: a refused wire changes nothing.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/VectorGeometry.h"
#include "simulation/Particle.h"

namespace tl::simulation {

using foundation::TVector4f;

class TSimulationWorld;

/// A morph wire that cannot be made from the given inputs; nothing was changed.
class EMorphWireError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The wire's line display, made by the scene under its wire parent. The engine only moves the
/// nodes; destroying it removes the lines from the scene.
class TMorphWireLines
{
public:
    virtual ~TMorphWireLines() = default;
    /// One node per wire particle, bottom to top.
    virtual void MoveNodes(std::span<const TVector3f> nodes) = 0;
};

struct TMorphWireLinesStyle
{
    float LineWidth;
    TVector4f LineColour;
    bool NodesVisible;
    bool Visible;
};

/// What a new wire shows in the window. The defaults show nothing, so the engine runs headless.
class TMorphWireDisplay
{
public:
    virtual ~TMorphWireDisplay() = default;
    /// The selected-vertex list after the automatic choice of the reference vertices grew it.
    virtual void SelectionGrown(std::span<const std::int32_t> vertices) { (void)vertices; }
    virtual void ColourSelectionPoint(std::int32_t vertex, TVector4f colour) { (void)vertex, (void)colour; }
    /// New lines with one node per position; null when nothing is shown.
    virtual std::unique_ptr<TMorphWireLines> CreateLines(std::span<const TVector3f> nodes,
                                                         const TMorphWireLinesStyle& style)
    {
        (void)nodes, (void)style;
        return nullptr;
    }
};

/// The Dynamic Morphs page's values and the scene state a new wire is made from.
struct TMorphWireSettings
{
    std::vector<std::int32_t> SelectedVertices; ///< the first entry is the seed vertex
    std::string UpVertexText = "-1";            ///< "-1": automatic
    std::string SideVertexText = "-1";          ///< "-1": automatic
    std::string UpMorph, DownMorph, LeftMorph, RightMorph;
    float UpRange = 1.0f, DownRange = 1.0f, LeftRange = 1.0f, RightRange = 1.0f; ///< may be negative
    bool WireVisible = true;
    std::int32_t SceneFrameCount = 1;
    TMorphWireDisplay* Display = nullptr; ///< null: nothing shown
};

class TMorphWire
{
    struct TPassKey
    {
        explicit TPassKey() = default;
    };

public:
    static constexpr std::int32_t cWireParticleCount = 7;
    static constexpr std::int32_t cPinnedParticleCount = 3; ///< the lowest ones

    /// Builds a wire on the first collision item of the world and appends it to FMorphWires.
    /// Throws EMorphWireError, with the world unchanged, when there is no collision item, no seed
    /// vertex, a reference vertex text that is not an integer, or a vertex out of range.
    static TMorphWire& Create(TSimulationWorld& world, const TMorphWireSettings& settings, float slack);

    struct TPlan; // the checked inputs
    TMorphWire(TPassKey, TSimulationWorld& world, const TMorphWireSettings& settings, const TPlan& plan,
               float slack);
    TMorphWire(const TMorphWire&) = delete;
    TMorphWire& operator=(const TMorphWire&) = delete;

    [[nodiscard]] std::int32_t FrameCount() const
    {
        return static_cast<std::int32_t>(FFramePositions.size() / FWireParticles.size());
    }
    /// Stores the particles' positions as the frame and moves the line nodes; false, with nothing
    /// stored, for a frame outside [0, FrameCount()).
    bool RecordFrame(std::int32_t frame);
    /// The world removed the particles [first, first + count), none of them the wire's.
    void ParticlesRemoved(std::int32_t first, std::int32_t count);

    std::vector<TParticle> FWireParticles; ///< bottom to top
    std::int32_t FSeedVertex = 0;          ///< vertex of the first collision item
    std::int32_t FUpVertex = 0;
    std::int32_t FRightVertex = 0; ///< the page's side (left) vertex
    float FWireSlack = 0.0f;
    std::string FUpMorph, FDownMorph, FLeftMorph, FRightMorph;
    float FUpRange = 0.0f, FDownRange = 0.0f, FLeftRange = 0.0f, FRightRange = 0.0f;
    std::unique_ptr<TMorphWireLines> FWireLines; ///< null when not shown
    std::vector<TVector3f> FFramePositions;      ///< particle count x frame count, frame after frame

private:
    TSimulationWorld* FWorld; ///< the owner
};

} // namespace tl::simulation
