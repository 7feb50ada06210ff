#include "mesh/MeshArchive.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/Assert.h"
#include "foundation/Classes.h"
#include "foundation/TextExcerpt.h"
#include "mesh/MorphMesh.h"
#include "mesh/ObjFile.h"

namespace tl::mesh {

using namespace foundation;

namespace {

void CheckVersion(const char* className, std::int32_t version, std::int32_t highest)
{
    if (version < 0 || version > highest)
        TPersistentObject::RaiseUnknownArchiveVersion(className, version);
}

/// An object list: each item's class name the first time it comes, then the index of that name.
template <class TItem>
void WriteObjectList(TVirtualWriter& writer, std::int32_t count, const std::function<const TItem&(std::int32_t)>& item,
                     const std::function<void(const TItem&)>& writeItem)
{
    writer.WriteInteger(0);
    writer.WriteListBegin();
    std::vector<std::string> classes;
    for (std::int32_t i = 0; i < count; ++i) {
        const TItem& object = item(i);
        const std::string name = object.ClassName();
        const auto known = std::find(classes.begin(), classes.end(), name);
        if (known == classes.end()) {
            writer.WriteString(name);
            classes.push_back(name);
        } else {
            writer.WriteInteger(std::int32_t(known - classes.begin()));
        }
        writeItem(object);
    }
    writer.WriteListEnd();
}

/// Reads an object list, creating each item by its class name through create (null: unknown class).
template <class TItem>
std::vector<std::unique_ptr<TItem>> ReadObjectList(TVirtualReader& reader,
                                                   const std::function<std::unique_ptr<TItem>(const std::string&)>& create,
                                                   const std::function<void(TItem&)>& readItem)
{
    CheckVersion("TPersistentObjectList", reader.ReadInteger(), 0);
    reader.ReadListBegin();
    std::vector<std::string> classes;
    std::vector<std::unique_ptr<TItem>> items;
    while (!reader.EndOfList()) {
        std::string name;
        if (IsIntegerTag(reader.NextValue())) {
            const std::int32_t index = reader.ReadInteger();
            if (index < 0 || index >= std::int32_t(classes.size()))
                throw EReadError("Broken ObjectList archive");
            name = classes[std::size_t(index)];
        } else {
            name = reader.ReadString();
            classes.push_back(name);
        }
        std::unique_ptr<TItem> object = create(name);
        if (!object)
            throw EClassNotFound("Class " + QuotedExcerpt(name) + " not found");
        readItem(*object);
        items.push_back(std::move(object));
    }
    reader.ReadListEnd();
    return items;
}

void WriteBaseMeshObject(TVirtualWriter& writer, const TBaseMeshObject& mo)
{
    writer.WriteInteger(1);
    writer.WriteString(mo.FName);
    mo.Vertices().WriteToFiler(writer);
    mo.Normals().WriteToFiler(writer);
    writer.WriteBoolean(mo.FVisible);
}

void ReadBaseMeshObject(TVirtualReader& reader, TBaseMeshObject& mo)
{
    const std::int32_t version = reader.ReadInteger();
    CheckVersion("TBaseMeshObject", version, 1);
    mo.FName = reader.ReadString();
    mo.Vertices().ReadFromFiler(reader);
    mo.Normals().ReadFromFiler(reader);
    mo.FVisible = version >= 1 ? reader.ReadBoolean() : true;
}

void WriteFaceGroup(TVirtualWriter& writer, const TFaceGroup& group)
{
    const auto& indexed = dynamic_cast<const TFGVertexIndexList&>(group);
    writer.WriteInteger(group.FLightMapIndex < 0 ? 0 : 1);
    writer.WriteString(group.FMaterialName);
    if (group.FLightMapIndex >= 0)
        writer.WriteInteger(group.FLightMapIndex);
    writer.WriteInteger(0);
    indexed.VertexIndices().WriteToFiler(writer);
    writer.WriteInteger(std::int32_t(indexed.Mode()));
    if (const auto* n = dynamic_cast<const TFGVertexNormalTexIndexList*>(&group)) {
        writer.WriteInteger(0);
        n->NormalIndices().WriteToFiler(writer);
        n->TexCoordIndices().WriteToFiler(writer);
        if (const auto* obj = dynamic_cast<const TOBJFGVertexNormalTexIndexList*>(&group)) {
            writer.WriteInteger(0);
            writer.WriteInteger(std::int32_t(obj->Mode()));
            writer.WriteString(obj->FName);
            writer.WriteInteger(0); // no polygon is open between reads
            writer.WriteBoolean(obj->FShowNormals);
            if (obj->Mode() == TOBJFGMode::objfgmmPolygons)
                obj->PolygonVertices()->WriteToFiler(writer);
        }
    } else if (const auto* t = dynamic_cast<const TFGIndexTexCoordList*>(&group)) {
        writer.WriteInteger(0);
        t->TexCoords().WriteToFiler(writer);
    }
}

template <class TItem>
using TFactories = std::map<std::string, std::function<std::unique_ptr<TItem>()>, std::less<>>;

/// The classes an archive may name, each registered once at first use.
TFactories<TFaceGroup>& FaceGroupClasses()
{
    static TFactories<TFaceGroup> classes = [] {
        TFactories<TFaceGroup> c;
        c["TFGVertexIndexList"] = [] { return std::make_unique<TFGVertexIndexList>(nullptr); };
        c["TFGVertexNormalTexIndexList"] = [] { return std::make_unique<TFGVertexNormalTexIndexList>(nullptr); };
        c["TFGIndexTexCoordList"] = [] { return std::make_unique<TFGIndexTexCoordList>(nullptr); };
        c["TOBJFGVertexNormalTexIndexList"] = [] { return std::make_unique<TOBJFGVertexNormalTexIndexList>(nullptr); };
        return c;
    }();
    return classes;
}

TFactories<TMeshObject>& MeshObjectClasses()
{
    static TFactories<TMeshObject> classes = [] {
        TFactories<TMeshObject> c;
        c["TMeshObject"] = [] { return std::make_unique<TMeshObject>(); };
        c["TMorphableMeshObject"] = [] { return std::make_unique<TMorphableMeshObject>(); };
        c["TSkeletonMeshObject"] = [] { return std::make_unique<TSkeletonMeshObject>(); };
        return c;
    }();
    return classes;
}

std::unique_ptr<TFaceGroup> NewFaceGroup(const std::string& name)
{
    return CreateFaceGroupByName(name);
}

void ReadFaceGroup(TVirtualReader& reader, TFaceGroup& group)
{
    const std::int32_t version = reader.ReadInteger();
    CheckVersion("TFaceGroup", version, 1);
    group.FMaterialName = reader.ReadString();
    group.FLightMapIndex = version >= 1 ? reader.ReadInteger() : -1;
    auto& indexed = dynamic_cast<TFGVertexIndexList&>(group);
    CheckVersion("TFGVertexIndexList", reader.ReadInteger(), 0);
    indexed.VertexIndices().ReadFromFiler(reader);
    const std::int32_t mode = reader.ReadInteger();
    if (mode < 0 || mode > std::int32_t(TFaceGroupMeshMode::fgmmQuads))
        throw EReadError("face group mode " + std::to_string(mode) + " does not exist");
    indexed.SetMode(TFaceGroupMeshMode(mode));
    if (auto* n = dynamic_cast<TFGVertexNormalTexIndexList*>(&group)) {
        CheckVersion("TFGVertexNormalTexIndexList", reader.ReadInteger(), 0);
        n->NormalIndices().ReadFromFiler(reader);
        n->TexCoordIndices().ReadFromFiler(reader);
        if (auto* obj = dynamic_cast<TOBJFGVertexNormalTexIndexList*>(&group)) {
            CheckVersion("TOBJFGVertexNormalTexIndexList", reader.ReadInteger(), 0);
            const std::int32_t objMode = reader.ReadInteger();
            if (objMode < 0 || objMode > std::int32_t(TOBJFGMode::objfgmmTriangleStrip))
                throw EReadError("OBJ face group mode " + std::to_string(objMode) + " does not exist");
            // The index lists are already read: the mode is set on a copy of them.
            TIntegerList v, nn, t;
            v.Assign(&obj->VertexIndices()), nn.Assign(&obj->NormalIndices()), t.Assign(&obj->TexCoordIndices());
            obj->VertexIndices().Clear();
            obj->SetMode(TOBJFGMode(objMode));
            obj->VertexIndices().Assign(&v), obj->NormalIndices().Assign(&nn), obj->TexCoordIndices().Assign(&t);
            obj->FName = reader.ReadString();
            (void)reader.ReadInteger();
            obj->FShowNormals = reader.ReadBoolean();
            if (obj->Mode() == TOBJFGMode::objfgmmPolygons)
                obj->PolygonVertices()->ReadFromFiler(reader);
        }
    } else if (auto* t = dynamic_cast<TFGIndexTexCoordList*>(&group)) {
        CheckVersion("TFGIndexTexCoordList", reader.ReadInteger(), 0);
        t->TexCoords().ReadFromFiler(reader);
    }
}

void WriteMeshObject(TVirtualWriter& writer, const TMeshObject& mo)
{
    WriteBaseMeshObject(writer, mo);
    writer.WriteInteger(3);
    mo.TexCoords().WriteToFiler(writer);
    const_cast<TMeshObject&>(mo).LightMapTexCoords().WriteToFiler(writer);
    mo.Colors().WriteToFiler(writer);
    WriteObjectList<TFaceGroup>(
        writer, mo.FaceGroups().Count(), [&](std::int32_t i) -> const TFaceGroup& { return mo.FaceGroups()[i]; },
        [&](const TFaceGroup& g) { WriteFaceGroup(writer, g); });
    writer.WriteInteger(std::int32_t(mo.Mode()));
    writer.WriteInteger(1);
    const std::uint8_t options = mo.FGroupByMaterial ? 1 : 0;
    writer.Write(&options, 1);
    auto& m = const_cast<TMeshObject&>(mo);
    writer.WriteInteger(mo.TexCoordsExCount());
    for (std::int32_t i = 0; i < mo.TexCoordsExCount(); ++i)
        m.TexCoordsEx(i).WriteToFiler(writer);
    writer.WriteInteger(mo.BinormalsTexCoordIndex());
    writer.WriteInteger(mo.TangentsTexCoordIndex());
    if (const auto* morph = dynamic_cast<const TMorphableMeshObject*>(&mo)) {
        writer.WriteInteger(0);
        WriteObjectList<TMeshMorphTarget>(
            writer, morph->MorphTargets().Count(),
            [&](std::int32_t i) -> const TMeshMorphTarget& { return morph->MorphTargets()[i]; },
            [&](const TMeshMorphTarget& t) {
                WriteBaseMeshObject(writer, t);
                writer.WriteInteger(0);
            });
    }
    if (const auto* skin = dynamic_cast<const TSkeletonMeshObject*>(&mo)) {
        writer.WriteInteger(0);
        writer.WriteInteger(skin->VerticeBoneWeightCount());
        writer.WriteInteger(skin->BonesPerVertex());
        writer.WriteInteger(skin->VerticeBoneWeightCapacity());
        for (std::int32_t i = 0; skin->BonesPerVertex() > 0 && i < skin->VerticeBoneWeightCount(); ++i)
            writer.Write(&skin->Weight(i, 0), std::int64_t(skin->BonesPerVertex()) * std::int64_t(sizeof(TVertexBoneWeight)));
    }
}

/// Corner indices name items of their lists (-1 for none where a corner may lack one).
void CheckCorners(const TMeshObject& mo)
{
    const auto check = [](const TIntegerList& indices, std::int32_t count, bool noneAllowed, const char* what) {
        for (std::int32_t k = 0; k < indices.Count(); ++k) {
            const std::int32_t i = indices[k];
            if ((i < 0 && !(noneAllowed && i == -1)) || i >= count)
                throw EReadError(std::string("corner ") + std::to_string(k) + " names " + what + " " +
                                 std::to_string(i) + " of " + std::to_string(count));
        }
    };
    for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g) {
        const auto& group = dynamic_cast<const TFGVertexIndexList&>(mo.FaceGroups()[g]);
        check(group.VertexIndices(), mo.Vertices().Count(), false, "vertex");
        if (const auto* n = dynamic_cast<const TFGVertexNormalTexIndexList*>(&group)) {
            check(n->NormalIndices(), mo.Normals().Count(), true, "normal");
            check(n->TexCoordIndices(), mo.TexCoords().Count(), true, "texture coordinate");
        }
        if (const auto* obj = dynamic_cast<const TOBJFGVertexNormalTexIndexList*>(&group)) {
            const std::int32_t corners = group.VertexIndices().Count();
            if (obj->NormalIndices().Count() != corners || obj->TexCoordIndices().Count() != corners)
                throw EReadError("OBJ face group lists of different lengths");
            if (obj->Mode() == TOBJFGMode::objfgmmPolygons) {
                std::int64_t sum = 0;
                for (std::int32_t p = 0; p < obj->PolygonVertices()->Count(); ++p) {
                    const std::int32_t n = (*obj->PolygonVertices())[p];
                    if (n < 0)
                        throw EReadError("a polygon of " + std::to_string(n) + " corners");
                    sum += n;
                }
                if (sum != corners)
                    throw EReadError("the polygons name " + std::to_string(sum) + " corners of " +
                                     std::to_string(corners));
            }
        }
    }
}

std::unique_ptr<TMeshObject> NewMeshObject(const std::string& name)
{
    return CreateMeshObjectByName(name);
}

void ReadMeshObject(TVirtualReader& reader, TMeshObject& mo)
{
    ReadBaseMeshObject(reader, mo);
    const std::int32_t version = reader.ReadInteger();
    CheckVersion("TMeshObject", version, 3);
    mo.TexCoords().ReadFromFiler(reader);
    if (version == 0) {
        mo.LightMapTexCoords().Clear();
    } else if (version <= 2) {
        TTexPointList points;
        points.ReadFromFiler(reader);
        mo.LightMapTexCoords().Clear();
        for (std::int32_t i = 0; i < points.Count(); ++i)
            mo.LightMapTexCoords().Add(points[i].S, points[i].T, 0.0f);
    } else {
        mo.LightMapTexCoords().ReadFromFiler(reader);
    }
    mo.Colors().ReadFromFiler(reader);
    for (auto& group : ReadObjectList<TFaceGroup>(reader, NewFaceGroup, [&](TFaceGroup& g) { ReadFaceGroup(reader, g); }))
        mo.FaceGroups().Add(std::move(group));
    const std::int32_t mode = reader.ReadInteger();
    if (mode < 0 || mode > std::int32_t(TMeshObjectMode::momFaceGroups))
        throw EReadError("mesh object mode " + std::to_string(mode) + " does not exist");
    mo.SetMode(TMeshObjectMode(mode));
    const std::int32_t setSize = reader.ReadInteger();
    if (setSize < 0 || setSize > 4)
        throw EReadError("rendering options of " + std::to_string(setSize) + " bytes");
    std::uint8_t options[4] = {};
    reader.Read(options, setSize);
    mo.FGroupByMaterial = (options[0] & 1) != 0;
    if (version >= 2) {
        constexpr std::int32_t cMostTexCoordSets = 64;
        const std::int32_t sets = reader.ReadInteger();
        if (sets < 0 || sets > cMostTexCoordSets)
            throw EReadError(std::to_string(sets) + " texture coordinate sets");
        for (std::int32_t i = 0; i < sets; ++i)
            mo.TexCoordsEx(i).ReadFromFiler(reader);
        const std::int32_t binormals = reader.ReadInteger();
        const std::int32_t tangents = reader.ReadInteger();
        if (binormals < 0 || tangents < 0)
            throw EReadError("a negative texture coordinate set index");
        // Binormals() and Tangents() grow the sets up to the index: one past the most sets there
        // can be would make lists no archive holds.
        if (binormals >= cMostTexCoordSets || tangents >= cMostTexCoordSets)
            throw EReadError("texture coordinate set index " + std::to_string(std::max(binormals, tangents)) +
                             " (at most " + std::to_string(cMostTexCoordSets) + " sets)");
        mo.SetBinormalsTexCoordIndex(binormals);
        mo.SetTangentsTexCoordIndex(tangents);
    }
    if (auto* morph = dynamic_cast<TMorphableMeshObject*>(&mo)) {
        CheckVersion("TMorphableMeshObject", reader.ReadInteger(), 0);
        const auto targets = ReadObjectList<TMeshMorphTarget>(
            reader,
            [](const std::string& name) {
                return name == "TMeshMorphTarget" ? std::make_unique<TMeshMorphTarget>() : nullptr;
            },
            [&](TMeshMorphTarget& t) {
                ReadBaseMeshObject(reader, t);
                CheckVersion("TMeshMorphTarget", reader.ReadInteger(), 0);
            });
        for (const auto& t : targets)
            morph->MorphTargets().Add().Assign(*t);
    }
    if (auto* skin = dynamic_cast<TSkeletonMeshObject*>(&mo)) {
        CheckVersion("TSkeletonMeshObject", reader.ReadInteger(), 0);
        const std::int32_t count = reader.ReadInteger();
        const std::int32_t bonesPerVertex = reader.ReadInteger();
        const std::int32_t capacity = reader.ReadInteger();
        // Sizes are checked before any table is made: a damaged one never asks for gigabytes.
        constexpr std::int32_t cMostBonesPerVertex = 64;
        constexpr std::int64_t cMostEntries = std::int64_t(1) << 26;
        if (count < 0 || bonesPerVertex < 0 || bonesPerVertex > cMostBonesPerVertex || capacity < count ||
            std::int64_t(count) * std::max(bonesPerVertex, 1) > cMostEntries)
            throw EReadError("a bone weight table of " + std::to_string(count) + " rows of " +
                             std::to_string(bonesPerVertex) + " (room for " + std::to_string(capacity) + ")");
        // The rows must be in the stream before room is made for them.
        const std::int64_t bytes =
            std::int64_t(count) * bonesPerVertex * std::int64_t(sizeof(TVertexBoneWeight));
        if (const std::int64_t remaining = reader.Stream().Remaining(); bytes > remaining)
            throw EReadError("a bone weight table of " + std::to_string(count) + " rows of " +
                             std::to_string(bonesPerVertex) + " needs " + std::to_string(bytes) +
                             " bytes, the stream holds " + std::to_string(remaining));
        std::vector<TVertexBoneWeight> rows(std::size_t(count) * std::size_t(bonesPerVertex));
        if (!rows.empty())
            reader.Read(rows.data(), std::int64_t(rows.size() * sizeof(TVertexBoneWeight)));
        for (const TVertexBoneWeight& w : rows)
            if (!std::isfinite(w.Weight))
                throw EReadError("a bone weight that is not a number");
        skin->SetBonesPerVertex(bonesPerVertex);
        // The stored capacity is only the writer's spare room: the table holds what was read.
        skin->SetVerticeBoneWeightCapacity(count);
        skin->SetVerticeBoneWeightCount(count);
        for (std::int32_t i = 0; i < count; ++i)
            for (std::int32_t j = 0; j < bonesPerVertex; ++j)
                skin->Weight(i, j) = rows[std::size_t(i) * std::size_t(bonesPerVertex) + std::size_t(j)];
    }
}

} // namespace

namespace {

void WriteBoneList(TVirtualWriter& writer, const TSkeletonBoneList& list);

void WriteBone(TVirtualWriter& writer, const TSkeletonBone& bone)
{
    WriteBoneList(writer, bone);
    writer.WriteInteger(0);
    writer.WriteString(bone.FName);
    writer.WriteInteger(bone.FBoneID);
    writer.WriteInteger(std::int32_t(bone.FColor));
}

static_assert(sizeof(TMatrix4f) == 64);

/// An object list whose items are all of one class: the name first, then its index.
template <class TWriteItem>
void WriteOneClassList(TVirtualWriter& writer, std::size_t count, const char* className, TWriteItem writeItem)
{
    writer.WriteInteger(0);
    writer.WriteListBegin();
    for (std::size_t i = 0; i < count; ++i) {
        if (i == 0)
            writer.WriteString(className);
        else
            writer.WriteInteger(0);
        writeItem(i);
    }
    writer.WriteListEnd();
}

void WriteBoneList(TVirtualWriter& writer, const TSkeletonBoneList& list)
{
    WriteOneClassList(writer, std::size_t(list.Count()), "TSkeletonBone",
                      [&](std::size_t i) { WriteBone(writer, list[std::int32_t(i)]); });
    writer.WriteInteger(0);
}

/// A bone as read, before it joins a skeleton.
struct TBoneRecord
{
    std::string Name;
    std::int32_t ID = 0;
    std::uint32_t Color = 0;
    std::vector<std::unique_ptr<TBoneRecord>> Children;
};

std::vector<std::unique_ptr<TBoneRecord>> ReadBoneList(TVirtualReader& reader, std::int32_t depth);

void ReadBone(TVirtualReader& reader, TBoneRecord& bone, std::int32_t depth)
{
    bone.Children = ReadBoneList(reader, depth + 1);
    CheckVersion("TSkeletonBone", reader.ReadInteger(), 0);
    bone.Name = reader.ReadString();
    bone.ID = reader.ReadInteger();
    // The skeleton's bone lookup makes a table as long as the largest ID: a damaged ID would ask
    // for gigabytes. -1 is a bone without an ID.
    constexpr std::int32_t cMostBoneID = 1 << 20;
    if (bone.ID < -1 || bone.ID > cMostBoneID)
        throw EReadError("bone ID " + std::to_string(bone.ID) + " (IDs run from -1 to " +
                         std::to_string(cMostBoneID) + ")");
    bone.Color = std::uint32_t(reader.ReadInteger());
}

std::vector<std::unique_ptr<TBoneRecord>> ReadBoneList(TVirtualReader& reader, std::int32_t depth)
{
    // A damaged archive could nest lists without end: a skeleton deeper than this is refused.
    constexpr std::int32_t cMostBoneDepth = 256;
    if (depth > cMostBoneDepth)
        throw EReadError("bones nested deeper than " + std::to_string(cMostBoneDepth));
    auto bones = ReadObjectList<TBoneRecord>(
        reader,
        [](const std::string& name) { return name == "TSkeletonBone" ? std::make_unique<TBoneRecord>() : nullptr; },
        [&](TBoneRecord& bone) { ReadBone(reader, bone, depth); });
    CheckVersion("TSkeletonBoneList", reader.ReadInteger(), 0);
    return bones;
}

void AddBones(TSkeletonBoneList& list, const std::vector<std::unique_ptr<TBoneRecord>>& records)
{
    for (const auto& record : records) {
        TSkeletonBone& bone = list.AddBone(record->ID, record->Name);
        bone.FColor = record->Color;
        AddBones(bone, record->Children);
    }
}

struct TFrameRecord : TSkeletonFrame
{
};

} // namespace

void WriteSkeleton(const TSkeleton& skeleton, TVirtualWriter& writer)
{
    auto& frames = const_cast<TSkeleton&>(skeleton).Frames();
    const auto& colliders = skeleton.Colliders();
    writer.WriteInteger(colliders.empty() ? 0 : 1);
    WriteBoneList(writer, skeleton.RootBones());
    writer.WriteInteger(0); // the root list's own version
    WriteOneClassList(writer, frames.size(), "TSkeletonFrame", [&](std::size_t f) {
        const TSkeletonFrame& frame = *frames[f];
        writer.WriteInteger(1);
        writer.WriteString(frame.FName);
        frame.FPosition.WriteToFiler(writer);
        frame.FRotation.WriteToFiler(writer);
        frame.FQuaternion.WriteToFiler(writer);
        writer.WriteInteger(std::int32_t(frame.FTransformMode));
    });
    if (!colliders.empty())
        WriteOneClassList(writer, colliders.size(), "TSkeletonCollider", [&](std::size_t i) {
            const TSkeletonCollider& collider = *colliders[i];
            writer.WriteInteger(0);
            writer.WriteInteger(collider.Bone() != nullptr ? collider.Bone()->FBoneID : -1);
            writer.Write(&collider.LocalMatrix(), sizeof(TMatrix4f));
        });
}

void ReadSkeleton(TVirtualReader& reader, TSkeleton& skeleton)
{
    // Everything is read and checked before the skeleton changes.
    const std::int32_t version = reader.ReadInteger();
    CheckVersion("TSkeleton", version, 1);
    const auto bones = ReadBoneList(reader, 0);
    CheckVersion("TSkeletonRootBoneList", reader.ReadInteger(), 0);
    const auto frames = ReadObjectList<TFrameRecord>(
        reader,
        [](const std::string& name) { return name == "TSkeletonFrame" ? std::make_unique<TFrameRecord>() : nullptr; },
        [&](TFrameRecord& frame) {
            const std::int32_t version = reader.ReadInteger();
            CheckVersion("TSkeletonFrame", version, 1);
            frame.FName = reader.ReadString();
            frame.FPosition.ReadFromFiler(reader);
            frame.FRotation.ReadFromFiler(reader);
            if (version >= 1) {
                frame.FQuaternion.ReadFromFiler(reader);
                const std::int32_t mode = reader.ReadInteger();
                if (mode < 0 || mode > std::int32_t(TSkeletonFrameTransform::sftQuaternion))
                    throw EReadError("frame transform mode " + std::to_string(mode) + " does not exist");
                frame.FTransformMode = TSkeletonFrameTransform(mode);
            }
        });
    struct TColliderRecord
    {
        std::int32_t BoneID = -1;
        TMatrix4f Local = foundation::cIdentityMatrix4f;
    };
    std::vector<std::unique_ptr<TColliderRecord>> colliders;
    if (version >= 1)
        colliders = ReadObjectList<TColliderRecord>(
            reader,
            [](const std::string& name) {
                return name == "TSkeletonCollider" ? std::make_unique<TColliderRecord>() : nullptr;
            },
            [&](TColliderRecord& c) {
                CheckVersion("TSkeletonCollider", reader.ReadInteger(), 0);
                c.BoneID = reader.ReadInteger();
                reader.Read(&c.Local, sizeof(TMatrix4f));
            });
    skeleton.Clear();
    AddBones(skeleton.RootBones(), bones);
    for (const auto& frame : frames)
        skeleton.Frames().push_back(frame->Clone());
    for (const auto& record : colliders) {
        auto collider = std::make_unique<TSkeletonCollider>(&skeleton);
        collider->SetBone(record->BoneID != -1 ? skeleton.BoneByID(record->BoneID) : nullptr);
        collider->SetLocalMatrix(record->Local);
        skeleton.Colliders().push_back(std::move(collider));
    }
}

std::string SaveSkeletonToString(const TSkeleton& skeleton)
{
    TMemoryStream stream;
    {
        TBinaryWriter writer(stream);
        WriteSkeleton(skeleton, writer);
    }
    return stream.DataString();
}

void LoadSkeletonFromString(const std::string& data, TSkeleton& skeleton)
{
    TMemoryStream stream(data);
    TBinaryReader reader(stream);
    ReadSkeleton(reader, skeleton);
}

void RegisterMeshObjectClass(const std::string& className, std::function<std::unique_ptr<TMeshObject>()> create)
{
    MeshObjectClasses()[className] = std::move(create);
}

void RegisterFaceGroupClass(const std::string& className, std::function<std::unique_ptr<TFaceGroup>()> create)
{
    FaceGroupClasses()[className] = std::move(create);
}

std::unique_ptr<TMeshObject> CreateMeshObjectByName(const std::string& className)
{
    const auto& classes = MeshObjectClasses();
    const auto it = classes.find(className);
    return it == classes.end() ? nullptr : it->second();
}

std::unique_ptr<TFaceGroup> CreateFaceGroupByName(const std::string& className)
{
    const auto& classes = FaceGroupClasses();
    const auto it = classes.find(className);
    return it == classes.end() ? nullptr : it->second();
}

void WriteMeshObjects(const TMeshObjectList& meshObjects, TVirtualWriter& writer)
{
    for (std::int32_t i = 0; i < meshObjects.Count(); ++i)
        TL_ASSERT(NewMeshObject(meshObjects[i].ClassName()) != nullptr, "mesh object class the archive does not know");
    WriteObjectList<TMeshObject>(
        writer, meshObjects.Count(), [&](std::int32_t i) -> const TMeshObject& { return meshObjects[i]; },
        [&](const TMeshObject& mo) { WriteMeshObject(writer, mo); });
}

void ReadMeshObjects(TVirtualReader& reader, TMeshObjectList& target)
{
    auto objects = ReadObjectList<TMeshObject>(reader, NewMeshObject, [&](TMeshObject& mo) {
        ReadMeshObject(reader, mo);
        CheckCorners(mo);
    });
    for (auto& mo : objects)
        target.Add(std::move(mo));
}

std::string SaveMeshObjectsToString(const TMeshObjectList& meshObjects)
{
    TMemoryStream stream;
    {
        TBinaryWriter writer(stream);
        WriteMeshObjects(meshObjects, writer);
    }
    return stream.DataString();
}

void LoadMeshObjectsFromString(const std::string& data, TMeshObjectList& target)
{
    TMemoryStream stream(data);
    TBinaryReader reader(stream);
    ReadMeshObjects(reader, target);
}

} // namespace tl::mesh
