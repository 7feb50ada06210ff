#pragma once
// The free forms that show the engine's collision items and actors, and the program's side of the
// engine's display call: a refresh copies the engine's positions and normals into mesh object 0 of
// the item's free form in one block. Counts that disagree are refused with a message, never copied.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "mesh/BaseMesh.h"
#include "simulation/EngineHost.h"
#include "simulation/SimMesh.h"

namespace tl::app {

class TDisplayMeshes
{
public:
    /// parent: the scene object (a dummy cube) the free forms hang under; it owns them.
    explicit TDisplayMeshes(scene::TGLBaseSceneObject& parent) : FParent(parent) {}
    TDisplayMeshes(const TDisplayMeshes&) = delete;
    TDisplayMeshes& operator=(const TDisplayMeshes&) = delete;

    /// The free form of an engine mesh: its OBJ file loaded (file coordinates), named after the item,
    /// in the item's colour. A file the display reader refuses throws, and nothing is added.
    mesh::TGLFreeForm& Add(const simulation::TSimMesh& item, const std::filesystem::path& objFile,
                           const std::string& name, foundation::TVector4f colour);
    [[nodiscard]] mesh::TGLFreeForm* Find(const simulation::TSimMesh& item) const;
    void Remove(const simulation::TSimMesh& item);

    /// The engine's display call: the positions and normals into the item's free form, then its
    /// structure changed; positions and normals as shown already change nothing. An item without a
    /// free form is left alone.
    void Update(const simulation::TSimMesh& item, std::span<const foundation::TVector3f> vertices,
                std::span<const foundation::TVector3f> normals);

private:
    struct TEntry
    {
        const simulation::TSimMesh* Item;
        mesh::TGLFreeForm* FreeForm;
        bool Copied = false; ///< the engine's positions went in at least once
    };
    [[nodiscard]] static bool SameAsShown(mesh::TGLFreeForm& freeForm, std::span<const foundation::TVector3f> vertices,
                                          std::span<const foundation::TVector3f> normals);
    scene::TGLBaseSceneObject& FParent;
    std::vector<TEntry> FEntries;
};

/// The engine host of a program that shows its meshes: the display call goes to the free forms.
class TDisplayEngineHost : public simulation::TEngineHost
{
public:
    explicit TDisplayEngineHost(TDisplayMeshes& meshes) : FMeshes(meshes) {}
    void UpdateDisplayMesh(const simulation::TSimMesh& mesh, std::span<const foundation::TVector3f> vertices,
                           std::span<const foundation::TVector3f> normals) override
    {
        FMeshes.Update(mesh, vertices, normals);
    }
    void ShowStressColors() override {} // no stress points here
    void SyncLayerItem(std::int32_t itemIndex) override { (void)itemIndex; } // no layer item here

private:
    TDisplayMeshes& FMeshes;
};

} // namespace tl::app
