#pragma once
// The morph wires as the window shows them: one line object per wire under the wires' dummy cube,
// and the wire's reference vertices marked on the selection points. The lines belong to the scene
// and their handles to the wires, which the world frees after the scene: when this object goes
// (before the scene), every handle still held lets go of its lines and does nothing afterwards.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/VectorGeometry.h"
#include "simulation/MorphWire.h"

namespace tl::scene {
class TGLDummyCube;
class TGLLines;
} // namespace tl::scene

namespace tl::app {

class TMainForm;
using foundation::TVector3f;
using foundation::TVector4f;

class TMorphWireDisplays final : public simulation::TMorphWireDisplay
{
public:
    /// Adds the wires' dummy cube to the form's scene.
    explicit TMorphWireDisplays(TMainForm& form);
    /// Detaches the lines the wires still hold and takes the cube, with the lines, out of the scene.
    ~TMorphWireDisplays() override;
    TMorphWireDisplays(const TMorphWireDisplays&) = delete;
    TMorphWireDisplays& operator=(const TMorphWireDisplays&) = delete;

    /// The main window's list becomes the grown selection.
    void SelectionGrown(std::span<const std::int32_t> vertices) override;
    void ColourSelectionPoint(std::int32_t vertex, TVector4f colour) override;
    [[nodiscard]] std::unique_ptr<simulation::TMorphWireLines>
    CreateLines(std::span<const TVector3f> nodes, const simulation::TMorphWireLinesStyle& style) override;

    /// Shows or hides the lines of every wire (the page's "Wire visible" box).
    void SetWireVisible(bool visible);
    [[nodiscard]] scene::TGLDummyCube& WiresCube() { return *FCube; }

private:
    class TLines;
    void Forget(TLines& lines);

    TMainForm& FForm;
    scene::TGLDummyCube* FCube; ///< in the form's scene, which owns it
    std::vector<TLines*> FLines; ///< the handles the wires hold, each taking itself out when freed
};

} // namespace tl::app
