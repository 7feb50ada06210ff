#pragma once
// The display meshes of imported host items: each a free form under the collision items' cube or
// the actors' cube, with a library material of its own in the window's material library (a random
// light colour, half transparent, and a hidden-line shader that stays off until a command enables
// it), shown x100 like the engine's mesh. The scene-list click flashes the active item red for a
// moment; "Change color for current" gives it a new colour. Nothing here needs a window: repaint
// and the flash's timer are seams.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/DisplayMeshes.h"
#include "exchange/SceneImport.h"
#include "render/MaterialLibrary.h"
#include "scene/objects/HiddenLineShader.h"

namespace tl::app {

class TItemDisplays : public exchange::TImportDisplay
{
public:
    static constexpr std::int32_t cFlashMs = 200;
    /// Starts a single-shot timer that calls the function once after the milliseconds.
    using TSingleShot = std::function<void(std::int32_t milliseconds, std::function<void()> done)>;

    /// itemsCube, actorsCube: the dummy cubes the free forms hang under; target: the viewer's
    /// target object; seed: the colours' random sequence.
    TItemDisplays(scene::TGLBaseSceneObject& itemsCube, scene::TGLBaseSceneObject& actorsCube,
                  render::TGLMaterialLibrary& library, scene::TGLBaseSceneObject& target, std::uint32_t seed);
    ~TItemDisplays() override;

    /// The viewer's immediate repaint; none by default.
    void SetRepaint(std::function<void()> repaint) { FRepaint = std::move(repaint); }
    /// The flash's timer; by default a Qt single-shot timer on the GUI thread's event loop.
    void SetSingleShot(TSingleShot singleShot) { FSingleShot = std::move(singleShot); }

    void AddDisplay(const simulation::TSimMesh& mesh, const std::filesystem::path& objFile,
                    const std::string& name, bool actor) override;
    void RemoveDisplay(const simulation::TSimMesh& mesh) override;
    void ScaleDisplay(const simulation::TSimMesh& mesh) override;
    void TargetDisplay(const simulation::TSimMesh& mesh) override;
    void ShowDisplay(const simulation::TSimMesh& mesh, bool visible) override;
    void FlashDisplay(const simulation::TSimMesh& mesh) override;

    /// "Change color for current": a new random colour for the mesh's material; nothing for null.
    void ChangeItemColor(const simulation::TSimMesh* mesh);
    /// The engine's display call for any item or actor shown here.
    void Update(const simulation::TSimMesh& mesh, std::span<const foundation::TVector3f> vertices,
                std::span<const foundation::TVector3f> normals);

    [[nodiscard]] mesh::TGLFreeForm* Find(const simulation::TSimMesh& mesh) const;
    [[nodiscard]] render::TGLLibMaterial* MaterialOf(const simulation::TSimMesh& mesh) const;
    /// A colour as the imports draw it: each of r, g, b in [0.5, 1), alpha 0.5.
    [[nodiscard]] foundation::TVector4f DrawColour();
    /// The same from a generator of its own: the program seeded with s draws its imports in the
    /// colours of a generator seeded with s, in the order of the imports.
    [[nodiscard]] static foundation::TVector4f DrawColour(std::mt19937& random);

private:
    TDisplayMeshes FItems;
    TDisplayMeshes FActors;
    render::TGLMaterialLibrary& FLibrary;
    scene::TGLBaseSceneObject& FTarget;
    std::mt19937 FRandom;
    std::vector<std::unique_ptr<scene::TGLHiddenLineShader>> FShaders; ///< owned, one per material
    std::function<void()> FRepaint;
    TSingleShot FSingleShot;
    /// Cleared when this object goes, so a pending flash end touches nothing freed.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace tl::app
