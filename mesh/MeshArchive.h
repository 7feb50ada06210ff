#pragma once
// The binary mesh archive: the mesh objects with their class names, lists and face groups, written
// with the tagged filer. A read checks every version, every list and every corner index against the
// lists it names before the mesh objects reach the caller.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/PersistentClasses.h"
#include "mesh/MeshObject.h"
#include "mesh/MorphMesh.h"
#include "mesh/Skeleton.h"

namespace tl::mesh {

/// The classes an archive can create by the name it holds: the mesh objects and face groups of this
/// library are registered from the start; another class joins under its ClassName.
void RegisterMeshObjectClass(const std::string& className, std::function<std::unique_ptr<TMeshObject>()> create);
void RegisterFaceGroupClass(const std::string& className, std::function<std::unique_ptr<TFaceGroup>()> create);
/// Null for a name no class was registered under.
[[nodiscard]] std::unique_ptr<TMeshObject> CreateMeshObjectByName(const std::string& className);
[[nodiscard]] std::unique_ptr<TFaceGroup> CreateFaceGroupByName(const std::string& className);

void WriteMeshObjects(const TMeshObjectList& meshObjects, foundation::TVirtualWriter& writer);
/// Appends the archive's mesh objects to target; on a damaged archive (foundation::EFilerException
/// or the archive-version error) target is left as it was.
void ReadMeshObjects(foundation::TVirtualReader& reader, TMeshObjectList& target);

/// The skeleton's bones (with their children) and frames. A damaged archive raises and leaves the
/// skeleton as it was.
void WriteSkeleton(const TSkeleton& skeleton, foundation::TVirtualWriter& writer);
void ReadSkeleton(foundation::TVirtualReader& reader, TSkeleton& skeleton);
[[nodiscard]] std::string SaveSkeletonToString(const TSkeleton& skeleton);
void LoadSkeletonFromString(const std::string& data, TSkeleton& skeleton);

/// The archive as bytes, and back.
[[nodiscard]] std::string SaveMeshObjectsToString(const TMeshObjectList& meshObjects);
void LoadMeshObjectsFromString(const std::string& data, TMeshObjectList& target);

} // namespace tl::mesh
