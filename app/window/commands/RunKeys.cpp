// The run keys that reach the display meshes of the imports: the deformation's active actor and the
// A, H and O switches of the active mesh's material. Apart from RunCommands.cpp because the item
// displays and the viewer cannot meet in one unit.
#include "app/window/commands/RunCommands.h"

#include <initializer_list>

#include "app/ItemDisplays.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/MainForm.h"
#include "mesh/BaseMesh.h"
#include "render/Material.h"
#include "render/MaterialLibrary.h"
#include "render/Shader.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimulationWorld.h"

namespace tl::app {

void TRunCommands::ActivateActors()
{
    simulation::TSimulationWorld& world = FForm.World();
    for (simulation::TDynamicActor* actor :
         std::initializer_list<simulation::TDynamicActor*>{world.ClothActor(), world.HairActor()}) {
        if (actor == nullptr)
            continue;
        // Without a display the active mesh is none, never another item's mesh under the actor's
        // indices: the mouse's picks would name the wrong particles.
        mesh::TGLFreeForm* display = FForm.Imports() ? FForm.Imports()->Displays().Find(*actor) : nullptr;
        FForm.FActiveItemMesh = FForm.FActiveActorMesh = display;
        FForm.FActorOfFreeForm = actor;
        FForm.FActiveSceneItem = actor;
    }
}

void TRunCommands::ToggleActiveMaterial(char32_t key)
{
    if (FForm.FActiveItemMesh == nullptr)
        return;
    render::TGLLibMaterial* entry = FForm.FActiveItemMesh->Material().GetLibMaterial();
    if (entry == nullptr)
        return;
    render::TGLMaterial& material = entry->Material();
    switch (key) {
    case U'A':
        material.SetPolygonMode(material.PolygonMode() == render::TPolygonMode::pmFill ? render::TPolygonMode::pmLines
                                                                                       : render::TPolygonMode::pmFill);
        break;
    case U'H':
        if (render::TGLShader* shader = entry->Shader())
            shader->SetEnabled(!shader->Enabled());
        break;
    case U'O':
        material.SetBlendingMode(material.BlendingMode() == render::TBlendingMode::bmOpaque
                                     ? render::TBlendingMode::bmTransparency
                                     : render::TBlendingMode::bmOpaque);
        break;
    default:
        return;
    }
    FForm.FActiveItemMesh->StructureChanged();
    FForm.Viewer().Repaint();
}

} // namespace tl::app
