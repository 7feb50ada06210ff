#include "app/DisplayMeshes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tl::app {

mesh::TGLFreeForm& TDisplayMeshes::Add(const simulation::TSimMesh& item, const std::filesystem::path& objFile,
                                       const std::string& name, foundation::TVector4f colour)
{
    auto freeForm = std::make_unique<mesh::TGLFreeForm>();
    freeForm->LoadFromFile(objFile); // refused files throw before anything joins the scene
    // A file that is not the engine's mesh would be refused at the first update, with the free form
    // already shown: it is refused here instead, before it joins the scene.
    const std::size_t vertexCount =
        freeForm->MeshObjects().Count() > 0 ? std::size_t(freeForm->MeshObjects()[0].Vertices().Count()) : 0;
    if (vertexCount != item.FVertexPositions.size())
        throw mesh::EDisplayMeshMismatch("the file " + objFile.filename().string() + " has " +
                                         std::to_string(vertexCount) + " vertices, the engine's mesh " +
                                         std::to_string(item.FVertexPositions.size()));
    freeForm->SetName(name);
    freeForm->Material().FrontProperties().Diffuse().SetColor(colour);
    Remove(item);
    auto& added = static_cast<mesh::TGLFreeForm&>(FParent.AddChild(std::move(freeForm)));
    FEntries.push_back({&item, &added, false});
    return added;
}

mesh::TGLFreeForm* TDisplayMeshes::Find(const simulation::TSimMesh& item) const
{
    for (const TEntry& e : FEntries)
        if (e.Item == &item)
            return e.FreeForm;
    return nullptr;
}

void TDisplayMeshes::Remove(const simulation::TSimMesh& item)
{
    const auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Item == &item; });
    if (it == FEntries.end())
        return;
    (void)FParent.Remove(*it->FreeForm, false);
    FEntries.erase(it);
}

void TDisplayMeshes::Update(const simulation::TSimMesh& item, std::span<const foundation::TVector3f> vertices,
                            std::span<const foundation::TVector3f> normals)
{
    const auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Item == &item; });
    if (it == FEntries.end())
        return;
    // A mesh that has not moved since its last copy (a collision item during a static run) keeps
    // the display lists it has: rebuilding them costs more than the step itself.
    if (it->Copied && SameAsShown(*it->FreeForm, vertices, normals))
        return;
    it->FreeForm->CopyEngineVertices(vertices, normals);
    it->Copied = true;
}

bool TDisplayMeshes::SameAsShown(mesh::TGLFreeForm& freeForm, std::span<const foundation::TVector3f> vertices,
                                 std::span<const foundation::TVector3f> normals)
{
    if (freeForm.MeshObjects().Count() == 0)
        return false;
    mesh::TMeshObject& mo = freeForm.MeshObjects()[0];
    const auto same = [](auto& list, std::span<const foundation::TVector3f> values) {
        return std::size_t(list.Count()) == values.size() &&
               (values.empty() || std::memcmp(list.List(), values.data(), values.size_bytes()) == 0);
    };
    return same(mo.Vertices(), vertices) && (normals.empty() || same(mo.Normals(), normals));
}

} // namespace tl::app
