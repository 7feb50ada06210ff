/*
 * Registers the mesh with the form's import displays first, because the actor branch then looks
 * that same mesh up to make it both active actor and active item.
 */
#include "bench/FormDisplays.h"

#include "app/ItemDisplays.h"
#include "app/window/MainForm.h"
#include "app/window/commands/ImportCommands.h"

namespace tl::bench {

void ShowOnForm(app::TMainForm& form, const simulation::TSimMesh& mesh, const std::filesystem::path& objFile,
                const std::string& name, bool actor)
{
    form.Imports()->Displays().AddDisplay(mesh, objFile, name, actor);
    if (actor) {
        form.FActiveActorMesh = form.Imports()->Displays().Find(mesh);
        form.FActiveItemMesh = form.FActiveActorMesh;
    }
}

} // namespace tl::bench
