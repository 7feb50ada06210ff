/*
 * Keeps a free form, a library material and a hidden-line shader together for imported meshes.
 * AddDisplay gives the free form and the material one unique name; later calls find the free form
 * by the mesh's address and the material by the free form's name. Renaming either one, or moving
 * the mesh in memory, breaks that link for recolouring, flashing and removal. Collision items and
 * actors sit in two separate lists, and lookups ask the items first. The flash ends in a delayed
 * call, which tests a shared flag before it touches this object.
 */
#include "app/ItemDisplays.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

namespace tl::app {

TItemDisplays::TItemDisplays(scene::TGLBaseSceneObject& itemsCube, scene::TGLBaseSceneObject& actorsCube,
                             render::TGLMaterialLibrary& library, scene::TGLBaseSceneObject& target,
                             std::uint32_t seed)
    : FItems(itemsCube), FActors(actorsCube), FLibrary(library), FTarget(target), FRandom(seed),
      FSingleShot([](std::int32_t milliseconds, std::function<void()> done) {
          QTimer::singleShot(milliseconds, std::move(done));
      })
{
}

TItemDisplays::~TItemDisplays()
{
    *FAlive = false;
    // The library may outlive the shaders owned here: no material keeps one.
    render::TGLLibMaterials& materials = FLibrary.Materials();
    // This runs before the members are destroyed, while FShaders still holds the pointers to
    // compare with. The materials stay in the library and the free forms stay under their cubes.
    for (int i = 0; i < materials.Count(); ++i)
        if (std::any_of(FShaders.begin(), FShaders.end(),
                        [&](const auto& owned) { return owned.get() == materials.Items(i).Shader(); }))
            materials.Items(i).SetShader(nullptr);
}

foundation::TVector4f TItemDisplays::DrawColour()
{
    return DrawColour(FRandom);
}

foundation::TVector4f TItemDisplays::DrawColour(std::mt19937& random)
{
    // 24 random bits: exactly representable, so a component never rounds up to 1.
    const auto component = [&random] { return float(random() >> 8) * 0x1.0p-24f / 2.0f + 0.5f; };
    // A colour takes three numbers from the generator, red first. A draw of 0x80000000 becomes
    // 2^23 after the shift, 0.5 after scaling and 0.75 as a component. ChangeItemColor draws from
    // the same sequence as the imports, so a recolouring shifts the colours of later ones.
    const float r = component();
    const float g = component();
    const float b = component();
    return {r, g, b, 0.5f};
}

mesh::TGLFreeForm* TItemDisplays::Find(const simulation::TSimMesh& mesh) const
{
    mesh::TGLFreeForm* found = FItems.Find(mesh);
    return found != nullptr ? found : FActors.Find(mesh);
}

// Null when the mesh has no display.
render::TGLLibMaterial* TItemDisplays::MaterialOf(const simulation::TSimMesh& mesh) const
{
    const mesh::TGLFreeForm* freeForm = Find(mesh);
    return freeForm != nullptr ? FLibrary.LibMaterialByName(freeForm->Name()) : nullptr;
}

void TItemDisplays::AddDisplay(const simulation::TSimMesh& mesh, const std::filesystem::path& objFile,
                               const std::string& name, bool actor)
{
    // A second display of the same name (a re-import, before the first goes) gets a name of its own,
    // so the mesh and its material keep finding each other.
    const std::string unique = FLibrary.Materials().MakeUniqueName(name);
    const foundation::TVector4f colour = DrawColour();
    // Add throws for a refused file or a wrong vertex count. It comes before the material is made,
    // so a failed import leaves no material behind, though its colour has been drawn.
    mesh::TGLFreeForm& freeForm = (actor ? FActors : FItems).Add(mesh, objFile, unique, colour);

    render::TGLLibMaterial& material = FLibrary.Materials().Add();
    material.SetName(unique);
    render::TGLFaceProperties& front = material.Material().FrontProperties();
    front.Diffuse().SetColor(colour);
    material.Material().BackProperties().Assign(&front);
    auto shader = std::make_unique<scene::TGLHiddenLineShader>();
    // The material gets a plain pointer; FShaders becomes the owner below. Moving the unique_ptr
    // does not move the shader, so the pointer stays good until RemoveDisplay or the destructor
    // clears it.
    material.SetShader(shader.get());
    shader->SetEnabled(false);
    shader->SetSolid(true);
    shader->FrontLine().SetWidth(1.0f);
    FShaders.push_back(std::move(shader));
    freeForm.Material().SetMaterialLibrary(&FLibrary);
    freeForm.Material().SetLibMaterialName(unique);
    freeForm.StructureChanged();

    // The engine's normals, one per vertex, only where the file gave one normal per vertex too.
    mesh::TMeshObject& mo = freeForm.MeshObjects()[0];
    // The equal counts are what keep the block copy within both arrays. Positions are not copied
    // here: they stay in file coordinates until ScaleDisplay or Update changes them.
    if (std::size_t(mo.Normals().Count()) == mesh.FVertexNormals.size() && !mesh.FVertexNormals.empty())
        std::memcpy(mo.Normals().List(), mesh.FVertexNormals.data(),
                    mesh.FVertexNormals.size() * sizeof(foundation::TVector3f));
}

void TItemDisplays::RemoveDisplay(const simulation::TSimMesh& mesh)
{
    const mesh::TGLFreeForm* freeForm = Find(mesh);
    if (freeForm == nullptr)
        return;
    // A copy, taken while the free form is still in its list: the material is looked up by this
    // name after the removal.
    const std::string name = freeForm->Name();
    // The list that does not hold the mesh ignores the call.
    FItems.Remove(mesh);
    FActors.Remove(mesh);
    render::TGLLibMaterials& materials = FLibrary.Materials();
    if (render::TGLLibMaterial* material = materials.GetLibMaterialByName(name)) {
        const render::TGLShader* shader = material->Shader();
        // The order matters: the material lets go of the shader, then leaves the library, and then
        // the shader is destroyed, so no material points to a freed one.
        material->SetShader(nullptr);
        materials.Delete(materials.IndexOf(material));
        std::erase_if(FShaders, [&](const auto& owned) { return owned.get() == shader; });
    }
}

void TItemDisplays::ScaleDisplay(const simulation::TSimMesh& mesh)
{
    if (mesh::TGLFreeForm* freeForm = Find(mesh)) {
        // Scales the stored vertices in place, so calls add up: 0.5 becomes 50, and a second call
        // makes it 5000.
        freeForm->MeshObjects()[0].Vertices().Scale(100.0f);
        freeForm->StructureChanged();
    }
}

void TItemDisplays::TargetDisplay(const simulation::TSimMesh& mesh)
{
    // The target takes the barycentre as it is now; it does not follow the mesh afterwards.
    if (mesh::TGLFreeForm* freeForm = Find(mesh))
        FTarget.Position().SetAsVector(freeForm->MeshObjects()[0].GetBarycenter());
}

void TItemDisplays::ShowDisplay(const simulation::TSimMesh& mesh, bool visible)
{
    if (mesh::TGLFreeForm* freeForm = Find(mesh))
        freeForm->SetVisible(visible);
}

void TItemDisplays::FlashDisplay(const simulation::TSimMesh& mesh)
{
    const mesh::TGLFreeForm* freeForm = Find(mesh);
    if (freeForm == nullptr || FLibrary.LibMaterialByName(freeForm->Name()) == nullptr)
        return;
    const std::string name = freeForm->Name();
    FLibrary.LibMaterialByName(name)->Material().FrontProperties().SetEmission({1, 0, 0, 1});
    if (FRepaint)
        FRepaint();
    // The end comes from a timer, not a sleep, so the window keeps answering meanwhile. The
    // material is looked up again then: the item may have gone.
    FSingleShot(cFlashMs, [this, name, alive = FAlive] {
        if (!*alive)
            return;
        // Emission goes to black, not to an earlier value. Flashes are not counted: after a second
        // one 150 ms into the first, the first timer ends the red at 200 ms.
        if (render::TGLLibMaterial* material = FLibrary.LibMaterialByName(name))
            material->Material().FrontProperties().SetEmission({0, 0, 0, 1});
        if (FRepaint)
            FRepaint();
    });
}

void TItemDisplays::ChangeItemColor(const simulation::TSimMesh* mesh)
{
    if (mesh == nullptr)
        return;
    mesh::TGLFreeForm* freeForm = Find(*mesh);
    render::TGLLibMaterial* material =
        freeForm != nullptr ? FLibrary.LibMaterialByName(freeForm->Name()) : nullptr;
    if (material == nullptr)
        return;
    render::TGLFaceProperties& front = material->Material().FrontProperties();
    front.Diffuse().SetColor(DrawColour());
    // Both faces get the new colour, as in AddDisplay. The free form's own material, coloured by
    // Add, is left as it was.
    material->Material().BackProperties().Assign(&front);
    freeForm->StructureChanged();
}

void TItemDisplays::Update(const simulation::TSimMesh& mesh, std::span<const foundation::TVector3f> vertices,
                           std::span<const foundation::TVector3f> normals)
{
    FItems.Update(mesh, vertices, normals);
    FActors.Update(mesh, vertices, normals);
}

} // namespace tl::app
