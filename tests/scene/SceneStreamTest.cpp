/*
 * Builds one small scene, saves it in binary, in text or behind a resource header, and loads the
 * result into a second scene that already holds objects of its own. Success is judged mainly by
 * saving the copy again and comparing the bytes with those of the source, then by asking for
 * single properties. The other half feeds in damaged, unknown or too deeply nested data and
 * expects an exception, with the objects the target held before still in place. The scene builder
 * and the temporary file class serve several of these tests, so a change to the built scene also
 * moves the text that some of them search for.
 */
#include "scene/Behaviours.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/SceneObjects.h"
#include "tests/scene/SceneTestUtil.h"

#include "foundation/ObjectText.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;

namespace {

/// root > "group" (moved, turned, one behaviour) > "cube" (scaled); a camera looking at the cube;
/// a light under the camera.
void BuildSmallScene(TGLScene& scene)
{
    TGLBaseSceneObject& group = scene.Objects().AddNewChild<TGLBaseSceneObject>();
    group.SetName("group");
    group.Position().SetPoint(1, 2, 3);
    group.Turn(30);
    group.Behaviours().CreateItem(TGLBehaviour::StaticClass()).SetName("spin");
    TGLBaseSceneObject& cube = group.AddNewChild<TGLBaseSceneObject>();
    cube.SetName("cube");
    cube.Scale().SetVector(2, 3, 4);
    cube.SetPickable(false);
    TGLCamera& camera = scene.Objects().AddNewChild<TGLCamera>();
    camera.SetName("camera");
    camera.Position().SetPoint(0, 5, 20);
    camera.SetFocalLength(35);
    camera.SetCameraStyle(TGLCameraStyle::csPerspectiveKeepFOV);
    // The target lies in another branch of the tree than the camera, so the reference has to
    // survive as a link between objects, not as a parent and child relation.
    camera.SetTargetObject(&cube);
    // Hanging the light under the camera puts it one level deeper, which the text test relies on
    // when it looks for indentation.
    TGLLightSource& light = camera.AddNewChild<TGLLightSource>();
    light.SetName("light");
    light.SetLightStyle(TLightStyle::lsOmni);
    light.Diffuse().SetColor(0.5f, 0.25f, 1, 1);
    light.SetSpotCutOff(45);
    scene.SetVisibilityCulling(TGLVisibilityCulling::vcObjectBased);
    TGLProxyObject& proxy = scene.Objects().AddNewChild<TGLProxyObject>();
    proxy.SetName("proxy");
    proxy.SetMasterObject(&cube);
    proxy.SetProxyOptions({TGLProxyObjectOption::pooObjects});
}

TEST(TSceneStreamTest, SmallSceneRoundTrips)
{
    TGLScene scene;
    BuildSmallScene(scene);
    const std::string bytes = Saved(scene);

    TGLScene copy;
    copy.Objects().AddNewChild<TGLBaseSceneObject>().SetName("old");
    // This camera has the same name as the one in the stream, so the viewer holding it must be
    // moved on to its loaded namesake when the old objects go.
    TGLCamera& oldCamera = copy.Objects().AddNewChild<TGLCamera>();
    oldCamera.SetName("camera");
    // A minimal viewer that just remembers its camera, so the test can see which one the scene
    // hands over while loading.
    struct TViewer : IGLSceneViewer
    {
        void SceneChanged(TGLScene&) override {}
        TGLCamera* Camera() override { return Current; }
        void SetCamera(TGLCamera* camera) override { Current = camera; }
        TGLCamera* Current = nullptr;
    } viewer;
    viewer.Current = &oldCamera;
    copy.AddBuffer(viewer);
    TMemoryStream in(bytes);
    copy.LoadFromStream(in);
    EXPECT_EQ(copy.FindSceneObject("old"), nullptr);
    // Equal bytes prove that whatever was written comes back. A property missing from the stream
    // altogether would not show up here, which is why single properties are checked as well.
    EXPECT_EQ(Saved(copy), bytes);

    auto* cube = copy.FindSceneObject("cube");
    auto* camera = dynamic_cast<TGLCamera*>(copy.FindSceneObject("camera"));
    auto* light = dynamic_cast<TGLLightSource*>(copy.FindSceneObject("light"));
    // Either the name is not found or the cast fails, and the pointer is null; stopping here keeps
    // the checks below from dereferencing it.
    ASSERT_TRUE(cube && camera && light);
    ExpectNear(cube->AbsoluteMatrix(), scene.FindSceneObject("cube")->AbsoluteMatrix());
    EXPECT_FALSE(cube->Pickable());
    // Comparing with the copy's own cube shows that the link was rebuilt inside the copy and does
    // not point into the source scene.
    EXPECT_EQ(camera->TargetObject(), cube);
    EXPECT_EQ(viewer.Current, camera) << "the viewer looks through the loaded camera of the same name";
    // The viewer is declared after the scene and so is destroyed before it; it is taken off the
    // scene while both still exist.
    copy.RemoveBuffer(viewer);
    EXPECT_FLOAT_EQ(camera->FocalLength(), 35.0f);
    EXPECT_EQ(camera->CameraStyle(), TGLCameraStyle::csPerspectiveKeepFOV);
    EXPECT_EQ(copy.Lights()[0], light);
    EXPECT_EQ(light->LightStyle(), TLightStyle::lsOmni);
    EXPECT_FLOAT_EQ(light->SpotCutOff(), 45.0f);
    ExpectNear(light->Diffuse().Color(), {0.5f, 0.25f, 1, 1});
    EXPECT_EQ(copy.FindSceneObject("group")->Behaviours().GetItems(0).GetName(), "spin");
    EXPECT_EQ(copy.VisibilityCulling(), TGLVisibilityCulling::vcObjectBased);
    auto* proxy = dynamic_cast<TGLProxyObject*>(copy.FindSceneObject("proxy"));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->MasterObject(), cube);
    EXPECT_TRUE(proxy->ProxyOptions() == TGLProxyObjectOptions{TGLProxyObjectOption::pooObjects});
}

TEST(TSceneStreamTest, DamagedStreamLeavesTheSceneAsItWas)
{
    TGLScene source;
    BuildSmallScene(source);
    const std::string bytes = Saved(source);
    // The class names are stored as UTF-16: change the first letter of the light's class.
    std::string wide;
    // Each letter is followed by a zero byte, low byte first: 'T' becomes 54 00, and the 14
    // letters give a 28-byte pattern.
    for (char c : std::string("TGLLightSource"))
        wide += {c, '\0'};
    std::string unknownClass = bytes;
    const std::size_t at = unknownClass.find(wide);
    ASSERT_NE(at, std::string::npos);
    // Only the low byte of the first letter changes, giving "XGLLightSource". The length stays the
    // same, so the rest of the stream remains well formed and the class name is the sole error.
    unknownClass[at] = 'X';

    // The four cases fail at different depths: halfway through the objects, within the first ten
    // bytes, at a class name deep in the tree, and at the very start.
    const std::string cases[] = {bytes.substr(0, bytes.size() / 2), bytes.substr(0, 10), unknownClass,
                                 std::string("garbage")};
    for (const std::string& damaged : cases) {
        TGLScene target;
        TGLBaseSceneObject& kept = target.Objects().AddNewChild<TGLBaseSceneObject>();
        kept.SetName("kept");
        TGLLightSource& keptLight = target.Objects().AddNewChild<TGLLightSource>();
        TMemoryStream in(damaged);
        // EXPECT_THROW also accepts classes derived from the named one, so different kinds of read
        // error can pass through this one line.
        EXPECT_THROW(target.LoadFromStream(in), EFilerException);
        // Comparing addresses shows that the very same object is still there, not a rebuilt one
        // with the same name.
        EXPECT_EQ(target.FindSceneObject("kept"), &kept);
        // A count of two also rules out objects from the broken stream left behind next to the
        // kept ones.
        EXPECT_EQ(target.Objects().Count(), 2);
        EXPECT_TRUE(keptLight.Shining());
        // The broken streams may carry a light too, so the slot table has to end up pointing at
        // the light that was there first.
        EXPECT_EQ(target.Lights()[0], &keptLight);
    }
}

// A class name from a damaged file reaches the message with its control bytes as escapes, uncut.
TEST(TSceneStreamTest, UnknownClassIsQuotedWithEscapes)
{
    // The stream is written by hand up to the class name of the first child, because a saved scene
    // could not contain such a name.
    TMemoryStream stream;
    TBinaryWriter writer(stream);
    writer.WriteString("TGLScene");
    for (int i = 0; i < 3; ++i)
        writer.WriteInteger(0);
    writer.WriteListBegin();
    // The length is given because the name holds a zero byte, at which a plain literal would end:
    // 3 + 1 + 3 + 1 + 1 + 1 + 1 = 11 characters.
    writer.WriteString(std::string("TGL\x1B[2J\r\x7F\0X", 11));
    stream.SetPosition(0);
    TGLScene target;
    try {
        target.LoadFromStream(stream);
        // Without this line the test would pass silently if nothing were thrown.
        ADD_FAILURE() << "an unknown class was accepted";
    } catch (const EClassNotFound& e) {
        // The doubled backslashes stand for single ones in the message. As the zero byte appears
        // as the four characters \x00, the C string is not cut there and the final X can be
        // compared.
        EXPECT_STREQ(e.what(), "Scene stream: unknown scene object class 'TGL\\x1B[2J\\r\\x7F\\x00X'");
    }
}

// Reading, drawing and freeing recurse once per level: a file nesting deeper than the reader allows is
// refused, the scene left as it was.
TEST(TSceneStreamTest, NestingTooDeepIsRefused)
{
    TGLScene source;
    TGLBaseSceneObject* parent = &source.Objects();
    // Each pass steps down into the child it has just added, giving a single chain of 300 levels
    // and not 300 siblings.
    for (int level = 0; level < 300; ++level)
        parent = &parent->AddNewChild<TGLBaseSceneObject>();
    const std::string bytes = Saved(source);
    TGLScene target;
    target.Objects().AddNewChild<TGLBaseSceneObject>().SetName("kept");
    TMemoryStream in(bytes);
    EXPECT_THROW(target.LoadFromStream(in), EReadError);
    EXPECT_NE(target.FindSceneObject("kept"), nullptr);
}

/// A file of its own in the temporary directory, removed again when the test ends.
class TTempFile
{
public:
    explicit TTempFile(const std::string& name) : FPath((FFolder / name).string()) {}
    [[nodiscard]] const std::string& Path() const { return FPath; }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller loads it. Opening it truncates, which lets a test reuse one path for
    // several contents.
    void Write(const std::string& bytes) const { std::ofstream(FPath, std::ios::binary) << bytes; }
    [[nodiscard]] std::string Read() const
    {
        std::ostringstream bytes;
        // Copies the whole file unchanged, line ends included. A file that is empty or cannot be
        // opened gives an empty string.
        bytes << std::ifstream(FPath, std::ios::binary).rdbuf();
        return bytes.str();
    }

private:
    tl::testsupport::TTestFolder FFolder{"tl-scene"}; ///< first: the file's name is in it
    std::string FPath;
};

TEST(TSceneStreamTest, TextFileRoundTripsLikeTheStream)
{
    TGLScene scene;
    BuildSmallScene(scene);
    TTempFile file("text.scene");
    scene.SaveToTextFile(file.Path());
    const std::string text = file.Read();
    // Searching backwards from position 0 can match only at position 0, so this tests how the text
    // begins.
    EXPECT_EQ(text.rfind("wstring \"TGLScene\"\n", 0), 0u) << text;
    EXPECT_NE(text.find("    wstring \"TGLLightSource\"\n"), std::string::npos)
        << "nested objects are indented";

    TGLScene copy;
    copy.Objects().AddNewChild<TGLBaseSceneObject>().SetName("old");
    copy.LoadFromTextFile(file.Path());
    EXPECT_EQ(copy.FindSceneObject("old"), nullptr);
    // Both scenes are saved in binary, so the text form must keep everything the binary form does.
    EXPECT_EQ(Saved(copy), Saved(scene));
    auto* camera = dynamic_cast<TGLCamera*>(copy.FindSceneObject("camera"));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->TargetObject(), copy.FindSceneObject("cube"));
}

// Puts a 17-byte header before the data: FF, the type byte, a zero, the name with its closing
// zero, and the size in four bytes. The size is a parameter of its own so that a test can make it
// disagree with the data.
std::string WithResourceHeader(const std::string& data, std::uint32_t size)
{
    std::string s = "\xFF";
    s += char(cResourceTypeData);
    s += '\0';
    s += std::string("MAINSCENE") + '\0';
    // Lowest byte first: a size of 0x1234 is written as 34 12 00 00.
    for (int k = 0; k < 4; ++k)
        s += char(std::uint8_t(size >> (8 * k)));
    return s + data;
}

TEST(TSceneStreamTest, FileWithResourceHeaderLoads)
{
    TGLScene scene;
    BuildSmallScene(scene);
    const std::string bytes = Saved(scene);
    TTempFile file("resource.scene");
    // The size counts the scene's bytes alone, so the loader has to cope with more data following
    // them.
    file.Write(WithResourceHeader(bytes, std::uint32_t(bytes.size())) + "trailing bytes of another resource");
    TGLScene copy;
    copy.LoadFromFile(file.Path());
    EXPECT_EQ(Saved(copy), bytes);

    // A plain stream file still loads as it is.
    scene.SaveToFile(file.Path());
    TGLScene plain;
    plain.LoadFromFile(file.Path());
    EXPECT_EQ(Saved(plain), bytes);

    // A header that claims more data than the file holds is refused before the scene changes.
    file.Write(WithResourceHeader(bytes, std::uint32_t(bytes.size() + 1)));
    TGLScene target;
    target.Objects().AddNewChild<TGLBaseSceneObject>().SetName("kept");
    try {
        target.LoadFromFile(file.Path());
        ADD_FAILURE() << "a damaged header was accepted";
    } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find("Damaged resource header"), std::string::npos) << e.what();
    }
    EXPECT_NE(target.FindSceneObject("kept"), nullptr);
}

TEST(TSceneStreamTest, DamagedTextFileLeavesTheSceneAsItWas)
{
    TGLScene source;
    BuildSmallScene(source);
    TTempFile file("damaged.scene");
    source.SaveToTextFile(file.Path());
    const std::string text = file.Read();
    // Replaces the first match only. If the text is not found, the test is marked as failed and
    // the undamaged text returned, so a change in the text format cannot turn a case into an
    // unnoticed no-op.
    auto replaced = [&text](const std::string& from, const std::string& to) {
        std::string damaged = text;
        const std::size_t at = damaged.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? damaged : damaged.replace(at, from.size(), to);
    };
    const std::string cases[] = {
        replaced("\"TGLLightSource\"", "\"XGLLightSource\""), // well-formed text, unknown class
        replaced("extended 35", "extended 35,5"),             // a bad number
        text.substr(0, text.rfind("end")),                    // the last list left open
        replaced("true", "maybe"),                            // an unknown word
    };
    for (const std::string& damaged : cases) {
        file.Write(damaged);
        // A new target for each case keeps the outcome of one from affecting the next.
        TGLScene target;
        TGLBaseSceneObject& kept = target.Objects().AddNewChild<TGLBaseSceneObject>();
        kept.SetName("kept");
        TGLLightSource& keptLight = target.Objects().AddNewChild<TGLLightSource>();
        EXPECT_THROW(target.LoadFromTextFile(file.Path()), EFilerException);
        EXPECT_EQ(target.FindSceneObject("kept"), &kept);
        EXPECT_EQ(target.Objects().Count(), 2);
        EXPECT_TRUE(keptLight.Shining());
        EXPECT_EQ(target.Lights()[0], &keptLight);
    }
}

} // namespace
