// The scene stream: the object tree in the tagged binary filer. Each object is its class name, its
// properties (the parent class's part first, then the class's version and fields; the binary
// properties as their exact bytes behind a length) and the list of its children.
#include "foundation/ObjectText.h"
#include "foundation/PersistentClasses.h"
#include "foundation/TextExcerpt.h"
#include "render/GLContextHandles.h"
#include "scene/Behaviours.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"
#include "scene/StreamHelpers.h"

#include <map>
#include <mutex>
#include <string>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::scene::stream;

namespace {

constexpr std::string_view cSceneSignature = "TGLScene";

// Maps the class names found in a stream to their factories. Lock guards Classes, and std::less<>
// lets a string_view be looked up without building a std::string.
struct TSceneClassRegistry
{
    std::mutex Lock;
    std::map<std::string, TSceneObjectFactory, std::less<>> Classes;
};

TSceneClassRegistry& Registry()
{
    static TSceneClassRegistry registry;
    static std::once_flag builtIns;
    // The built-in classes go in before any caller gets the registry. Other threads wait in
    // call_once meanwhile, so Lock is not taken here. A later RegisterSceneObjectClass under a
    // built-in name therefore replaces the built-in factory.
    std::call_once(builtIns, [] {
        registry.Classes.emplace("TGLBaseSceneObject", &MakeSceneObject<TGLBaseSceneObject>);
        registry.Classes.emplace("TGLCamera", &MakeSceneObject<TGLCamera>);
        registry.Classes.emplace("TGLLightSource", &MakeSceneObject<TGLLightSource>);
        registry.Classes.emplace("TGLProxyObject", &MakeSceneObject<TGLProxyObject>);
        registry.Classes.emplace("TGLDirectOpenGL", &MakeSceneObject<TGLDirectOpenGL>);
        registry.Classes.emplace("TGLRenderPoint", &MakeSceneObject<TGLRenderPoint>);
        RegisterXCollectionItemClass(TGLBehaviour::StaticClass());
        RegisterXCollectionItemClass(TGLObjectEffect::StaticClass());
    });
    return registry;
}

void WriteObject(TVirtualWriter& writer, const TGLBaseSceneObject& object);

// Begin and end marks enclose the list, so no count is stored. A childless object still writes an
// empty list, because ReadChildren expects one after each object's properties.
void WriteChildren(TVirtualWriter& writer, const TGLBaseSceneObject& parent)
{
    writer.WriteListBegin();
    for (std::int32_t i = 0; i < parent.Count(); ++i)
        WriteObject(writer, parent.Children(i));
    writer.WriteListEnd();
}

// Class name, properties, children: ReadChildren takes them in this same order, so the two must
// change together. An object can be read back only if its ClassName is registered.
void WriteObject(TVirtualWriter& writer, const TGLBaseSceneObject& object)
{
    writer.WriteString(object.ClassName());
    object.WriteProperties(writer);
    WriteChildren(writer, object);
}

/// Deeper trees are refused: reading, drawing and freeing them recurse once per level.
constexpr std::int32_t cMaxSceneDepth = 256;

// Fills parent from one list and goes down into each child. The objects are also noted in read, a
// parent ahead of its children, for the calls LoadFromStream makes once the tree is complete.
// Those pointers do not own anything.
void ReadChildren(TVirtualReader& reader, TGLBaseSceneObject& parent, std::vector<TGLBaseSceneObject*>& read,
                  std::int32_t depth = 1)
{
    // Tested before anything of the list is read. The scene's top list has depth 1 and each level
    // adds 1, so a list at depth 257 throws.
    if (depth > cMaxSceneDepth)
        throw EReadError("Scene stream: objects nest deeper than " + std::to_string(cMaxSceneDepth) + " levels");
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        const std::string className = reader.ReadString();
        const TSceneObjectFactory factory = FindSceneObjectClass(className);
        // An unknown class has to end the load: an object's properties carry no overall length by
        // which they could be skipped.
        if (!factory)
            throw EClassNotFound("Scene stream: unknown scene object class " + QuotedExcerpt(className));
        std::unique_ptr<TGLBaseSceneObject> object = factory();
        // Comes before ReadProperties so that the setters used there find the object already
        // loading. The matching Loaded call is made in LoadFromStream.
        object->BeginLoading();
        object->ReadProperties(reader);
        // Ownership passes to the parent here, so object is empty afterwards and the rest works on
        // added.
        TGLBaseSceneObject& added = parent.AddChild(std::move(object));
        read.push_back(&added);
        ReadChildren(reader, added, read, depth + 1);
    }
    reader.ReadListEnd();
}

} // namespace

void RegisterSceneObjectClass(std::string_view className, TSceneObjectFactory factory)
{
    TSceneClassRegistry& r = Registry();
    std::scoped_lock lock(r.Lock);
    r.Classes.insert_or_assign(std::string(className), factory);
}

TSceneObjectFactory FindSceneObjectClass(std::string_view className)
{
    TSceneClassRegistry& r = Registry();
    std::scoped_lock lock(r.Lock);
    const auto it = r.Classes.find(className);
    // Null means the name is not registered. The caller runs the factory after the lock is
    // released, so a constructor that registers classes itself does not block on Lock.
    return it == r.Classes.end() ? nullptr : it->second;
}

// ---- Object properties ------------------------------------------------------------------------

void TGLBaseSceneObject::WriteProperties(TVirtualWriter& writer) const
{
    // The version of this class's part. Each class writes its own, so one can change its fields
    // without disturbing the numbering of the others.
    writer.WriteInteger(0);
    writer.WriteString(FName);
    writer.WriteBoolean(FVisible);
    writer.WriteBoolean(FPickable);
    writer.WriteBoolean(FShowAxes);
    writer.WriteInteger(std::int32_t(FObjectsSorting));
    writer.WriteInteger(std::int32_t(FVisibilityCulling));
    writer.WriteInteger(FTag);
    writer.WriteFloat(FTagFloat);
    // Nothing in the stream says which of the five is which, so this order must match the one in
    // ReadProperties.
    for (const TGLCustomCoordinates* c : {&FPosition, &FDirection, &FUp, &FScaling, &FRotation})
        WriteBlob(writer, BytesOf([c](TWriter& w) { c->WriteCoordinatesProperty(w); }));
    // "BehavioursData" and "EffectsData": written only when the collection holds items.
    for (TXCollection* collection : {static_cast<TXCollection*>(FGLBehaviours.get()),
                                     static_cast<TXCollection*>(FGLObjectEffects.get())}) {
        // The flag is written in either case, as the reader has to know whether a blob follows. A
        // collection that was never created counts as empty.
        const bool stored = collection && collection->Count() > 0;
        writer.WriteBoolean(stored);
        if (stored)
            WriteBlob(writer, BytesOf([collection](TWriter& w) { collection->WriteToFiler(w); }));
    }
}

void TGLBaseSceneObject::ReadProperties(TVirtualReader& reader)
{
    ReadVersion(reader, "TGLBaseSceneObject");
    FName = reader.ReadString();
    FVisible = reader.ReadBoolean();
    FPickable = reader.ReadBoolean();
    FShowAxes = reader.ReadBoolean();
    FObjectsSorting = ReadEnum(reader, TGLObjectsSorting::osRenderNearestFirst, "objects sorting");
    FVisibilityCulling = ReadEnum(reader, TGLVisibilityCulling::vcHierarchical, "visibility culling");
    FTag = reader.ReadInteger();
    FTagFloat = float(reader.ReadFloat());
    for (TGLCustomCoordinates* c : {&FPosition, &FDirection, &FUp, &FScaling, &FRotation})
        ReadBlobWith(reader, "Coordinates", [c](TReader& r) { c->ReadCoordinatesProperty(r); });
    if (reader.ReadBoolean())
        ReadBlobWith(reader, "BehavioursData", [this](TReader& r) { Behaviours().ReadFromFiler(r); });
    if (reader.ReadBoolean())
        ReadBlobWith(reader, "EffectsData", [this](TReader& r) { Effects().ReadFromFiler(r); });
    // The coordinates have just been replaced, so the object is marked as moved and its absolute
    // matrices are invalidated. Without this, matrices worked out earlier could still be used.
    FChanges.Include(TObjectChange::ocTransformation);
    InvalidateAbsoluteMatrices();
}

void TGLCamera::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteFloat(FFocalLength);
    writer.WriteFloat(FDepthOfView);
    writer.WriteFloat(FNearPlaneBias);
    writer.WriteFloat(FSceneScale);
    writer.WriteInteger(std::int32_t(FCameraStyle));
    writer.WriteInteger(std::int32_t(FKeepFOVMode));
    // The target is stored by name. No target and a target without a name both give an empty
    // string, so only a named target comes back on loading.
    writer.WriteString(FTargetObject ? FTargetObject->Name() : std::string());
}

void TGLCamera::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLCamera");
    SetFocalLength(float(reader.ReadFloat()));
    SetDepthOfView(float(reader.ReadFloat()));
    SetNearPlaneBias(float(reader.ReadFloat()));
    SetSceneScale(float(reader.ReadFloat()));
    SetCameraStyle(ReadEnum(reader, TGLCameraStyle::csPerspectiveKeepFOV, "camera style"));
    SetKeepFOVMode(ReadEnum(reader, TGLCameraKeepFOVMode::ckmVerticalFOV, "keep field of view mode"));
    // Only noted for now: the target may stand further on in the stream and not exist yet.
    // ResolveReferences looks it up.
    FTargetName = reader.ReadString();
}

void TGLCamera::ResolveReferences(TGLBaseSceneObject& root)
{
    if (!FTargetName.empty())
        SetTargetObject(root.FindChild(FTargetName, false));
    // Cleared after use, so a second call leaves the target alone.
    FTargetName.clear();
}

void TGLLightSource::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(FLightStyle));
    writer.WriteBoolean(FShining);
    writer.WriteFloat(FSpotExponent);
    writer.WriteFloat(FSpotCutOff);
    writer.WriteFloat(FConstAttenuation);
    writer.WriteFloat(FLinearAttenuation);
    writer.WriteFloat(FQuadraticAttenuation);
    // The colours carry no names either. Reading them in another order would swap them without an
    // error.
    for (const TGLColor* c : {&FAmbient, &FDiffuse, &FSpecular})
        WriteColor(writer, *c);
    WriteBlob(writer, BytesOf([this](TWriter& w) { FSpotDirection.WriteCoordinatesProperty(w); }));
}

void TGLLightSource::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLLightSource");
    FLightStyle = ReadEnum(reader, TLightStyle::lsParallelSpot, "light style");
    FShining = reader.ReadBoolean();
    FSpotExponent = float(reader.ReadFloat());
    SetSpotCutOff(float(reader.ReadFloat()));
    FConstAttenuation = float(reader.ReadFloat());
    FLinearAttenuation = float(reader.ReadFloat());
    FQuadraticAttenuation = float(reader.ReadFloat());
    for (TGLColor* c : {&FAmbient, &FDiffuse, &FSpecular})
        ReadColor(reader, *c);
    ReadBlobWith(reader, "Coordinates", [this](TReader& r) { FSpotDirection.ReadCoordinatesProperty(r); });
}

// The render handler is code and is not stored. After a load the program has to set it again, and
// until then BuildList draws nothing.
void TGLDirectOpenGL::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    writer.WriteBoolean(FUseBuildList);
    writer.WriteBoolean(FBlend);
}

void TGLDirectOpenGL::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLDirectOpenGL");
    // The setter also switches osDirectDraw. Setting FUseBuildList alone would leave DrawSelf on
    // its former path.
    SetUseBuildList(reader.ReadBoolean());
    FBlend = reader.ReadBoolean();
}

void TGLProxyObject::WriteProperties(TVirtualWriter& writer) const
{
    TGLBaseSceneObject::WriteProperties(writer);
    writer.WriteInteger(0);
    WriteSet(writer, FProxyOptions);
    writer.WriteString(FMasterObject ? FMasterObject->Name() : std::string());
}

void TGLProxyObject::ReadProperties(TVirtualReader& reader)
{
    TGLBaseSceneObject::ReadProperties(reader);
    ReadVersion(reader, "TGLProxyObject");
    // The 3 matches the number of values in TGLProxyObjectOption, so it has to follow when that
    // enum grows.
    FProxyOptions = ReadSet<TGLProxyObjectOption>(reader, 3, "proxy options");
    FMasterName = reader.ReadString();
}

// Works like the camera's target: the name read earlier is looked up once the tree is complete,
// and SetMasterObject marks the structure as changed if the master differs.
void TGLProxyObject::ResolveReferences(TGLBaseSceneObject& root)
{
    if (!FMasterName.empty())
        SetMasterObject(root.FindChild(FMasterName, false));
    FMasterName.clear();
}

// ---- Scene ------------------------------------------------------------------------------------

namespace {

// Only the children of the scene's root go out, not the root itself. Binary and text saving share
// this function and differ just in the writer they pass.
void WriteScene(TVirtualWriter& writer, const TGLScene& scene)
{
    writer.WriteString(cSceneSignature);
    writer.WriteInteger(0);
    writer.WriteInteger(std::int32_t(scene.ObjectsSorting()));
    writer.WriteInteger(std::int32_t(scene.VisibilityCulling()));
    WriteChildren(writer, scene.Objects());
}

} // namespace

void TGLScene::SaveToStream(TStream& stream) const
{
    TBinaryWriter writer(stream);
    WriteScene(writer, *this);
}

void TGLScene::LoadFromStream(TStream& stream)
{
    TBinaryReader reader(stream);
    // Looks at the type of the first value without consuming it, so a stream that starts with
    // anything but a string gets the signature error before ReadString is tried.
    if (reader.NextValue() != TValueType::vaString && reader.NextValue() != TValueType::vaLString &&
        reader.NextValue() != TValueType::vaWString && reader.NextValue() != TValueType::vaUTF8String)
        throw EInvalidFileSignature("Invalid file signature");
    if (reader.ReadString() != cSceneSignature)
        throw EInvalidFileSignature("Invalid file signature");
    ReadVersion(reader, "TGLScene");
    const TGLObjectsSorting sorting = ReadEnum(reader, TGLObjectsSorting::osRenderNearestFirst, "objects sorting");
    const TGLVisibilityCulling culling =
        ReadEnum(reader, TGLVisibilityCulling::vcHierarchical, "visibility culling");

    // The whole tree is read aside first; the scene changes only once it is complete.
    TGLBaseSceneObject loaded;
    std::vector<TGLBaseSceneObject*> objects;
    ReadChildren(reader, loaded, objects);
    // Two separate passes: Loaded has run for all objects before the first reference is set, so a
    // camera or proxy is not linked to an object that is still loading.
    for (TGLBaseSceneObject* o : objects)
        o->Loaded();
    for (TGLBaseSceneObject* o : objects)
        o->ResolveReferences(loaded);

    // Each viewer keeps looking through the camera of the same name in the new tree.
    std::vector<std::pair<IGLSceneViewer*, std::string>> viewerCameras;
    // The names are copied now, because DeleteChildren below removes the cameras they belong to.
    for (IGLSceneViewer* buffer : FBuffers)
        if (TGLCamera* camera = buffer->Camera())
            viewerCameras.emplace_back(buffer, camera->Name());

    // All reading is done by now, so a damaged stream has thrown earlier and left the old scene in
    // place.
    BeginUpdate();
    ShutdownAllLights();
    FObjects->DeleteChildren();
    // Taking child 0 each time keeps the order: from A, B, C it moves A, then B, then C, until
    // Count is 0. Only ownership moves, so the references resolved above still point to the same
    // objects.
    while (loaded.Count() > 0)
        FObjects->AddChild(loaded.Remove(loaded.Children(0), false));
    SetObjectsSorting(sorting);
    SetVisibilityCulling(culling);
    // Has to follow the move, as the search runs over the scene's own tree. If the name is gone,
    // or now belongs to something other than a camera, the viewer is given no camera here.
    for (const auto& [buffer, name] : viewerCameras)
        if (auto* camera = dynamic_cast<TGLCamera*>(FindSceneObject(name)))
            buffer->SetCamera(camera);
    EndUpdate();
}

void TGLScene::SaveToFile(const std::string& fileName) const
{
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

void TGLScene::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    std::uint8_t first = 0;
    // One byte tells the two formats apart. An empty file yields no byte and counts as having no
    // header, so LoadFromStream deals with it.
    const bool hasHeader = stream.Read(&first, 1) == 1 && first == cResourceHeaderMark;
    // The byte just examined belongs to the data in both formats, so reading starts over from the
    // beginning.
    stream.SetPosition(0);
    if (!hasHeader) {
        LoadFromStream(stream);
        return;
    }
    // Only the announced data is the scene: whatever follows it in the file is not read.
    const TResourceHeader header = ReadResourceHeader(stream);
    std::string data(header.DataSize, '\0');
    stream.ReadBuffer(data.data(), std::int64_t(data.size()));
    TMemoryStream resource(std::move(data));
    LoadFromStream(resource);
}

void TGLScene::SaveToTextFile(const std::string& fileName) const
{
    // Binary properties go out as tagged binary values: the text form shows them as their bytes and
    // reads them back as they were.
    TMemoryStream binary;
    TTextFormWriter writer(binary);
    WriteScene(writer, *this);
    // The text is complete before the file is opened. As fmCreate empties an existing file, an
    // error while writing or converting the scene leaves the old file alone.
    const std::string text = ObjectBinaryToText(binary.DataString());
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(text.data(), std::int64_t(text.size()));
}

void TGLScene::LoadFromTextFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    TMemoryStream binary;
    ObjectTextToBinary(file, binary);
    // The conversion leaves the position behind what it wrote. Without going back, LoadFromStream
    // would start at the end of the data.
    binary.SetPosition(0);
    LoadFromStream(binary);
}

} // namespace tl::scene
