#pragma once
// The binary mesh archive: the mesh objects with their class names, lists and face groups, written
// with the tagged filer. A read checks every version, every list and every corner index against the
// lists it names before the mesh objects reach the caller.
#include <string>
#include <string_view>

#include "foundation/PersistentClasses.h"
#include "mesh/MeshObject.h"

namespace tl::mesh {

void WriteMeshObjects(const TMeshObjectList& meshObjects, foundation::TVirtualWriter& writer);
/// Appends the archive's mesh objects to target; on a damaged archive (foundation::EFilerException
/// or the archive-version error) target is left as it was.
void ReadMeshObjects(foundation::TVirtualReader& reader, TMeshObjectList& target);

/// The archive as bytes, and back.
[[nodiscard]] std::string SaveMeshObjectsToString(const TMeshObjectList& meshObjects);
void LoadMeshObjectsFromString(const std::string& data, TMeshObjectList& target);

} // namespace tl::mesh
