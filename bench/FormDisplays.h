#pragma once
// Shows an engine mesh in the form's own item displays, as an import does: in a unit of its own,
// since the item displays' header and the viewer's do not meet in one unit.
#include <filesystem>
#include <string>

namespace tl::simulation {
class TSimMesh;
}
namespace tl::app {
class TMainForm;
}

namespace tl::bench {

/// The mesh's display made from its OBJ file, under the form's items (actor false) or actors.
void ShowOnForm(app::TMainForm& form, const simulation::TSimMesh& mesh, const std::filesystem::path& objFile,
                const std::string& name, bool actor);

} // namespace tl::bench
