// The scene stream of every object class in both stored forms: whatever saves as binary saves as
// text and reads back to the same bytes.
#include "foundation/Classes.h"
#include "scene/Scene.h"
#include "tests/scene/SceneTestUtil.h"
#include "tests/scene/objects/EveryObjectScene.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace tl::scene;
using namespace tl::scene::testing;
using namespace tl::foundation;

namespace {

std::string TextPath()
{
    static const tl::testsupport::TTestFolder folder("tl-scene-forms"); // the process's own
    return (folder / "scene.txt").string();
}

/// Saves the scene as text to a file of its own and reads it into a new scene.
std::string TextRoundTrip(const TGLScene& scene, TGLScene& copy)
{
    const std::string path = TextPath();
    scene.SaveToTextFile(path);
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    copy.LoadFromTextFile(path);
    std::filesystem::remove(path);
    return text;
}

TEST(TSceneStreamFormsTest, EveryObjectClassSavesAsTextAndReadsBackEqual)
{
    const char* classes[] = {"TGLBaseSceneObject",
                             "TGLCamera",
                             "TGLLightSource",
                             "TGLProxyObject",
                             "TGLDirectOpenGL",
                             "TGLRenderPoint",
                             "TGLDummyCube",
                             "TGLPoints",
                             "TGLLines",
                             "TGLXYZGrid",
                             "TGLSphere",
                             "TGLArrowLine",
                             "TGLPlane",
                             "TGLSprite",
                             "TGLCube",
                             "TGLSuperellipsoid",
                             "TGLDodecahedron",
                             "TGLIcosahedron",
                             "TGLOctahedron",
                             "TGLTetrahedron",
                             "TGLDisk",
                             "TGLCone",
                             "TGLCylinder",
                             "TGLAnnulus",
                             "TGLTorus",
                             "TGLFrustrum",
                             "TGLPolygon",
                             "TGLCapsule",
                             "TGLArrowArc",
                             "TGLHeightField",
                             "TGLMesh"};
    for (const char* name : classes) {
        SCOPED_TRACE(name);
        const TSceneObjectFactory factory = FindSceneObjectClass(name);
        ASSERT_NE(factory, nullptr);
        TGLScene scene;
        scene.Objects().AddChild(factory());
        TGLScene copy;
        ASSERT_NO_THROW(TextRoundTrip(scene, copy));
        ASSERT_EQ(copy.Objects().Count(), 1);
        EXPECT_STREQ(copy.Objects().Children(0).ClassName(), name);
        EXPECT_EQ(Saved(copy), Saved(scene));
    }

    // Away from their defaults, nested, with behaviours, effects and references between objects.
    TGLScene scene;
    AddEveryObject(scene);
    TGLScene copy;
    copy.Objects().AddNewChild<TGLBaseSceneObject>().SetName("old");
    const std::string text = TextRoundTrip(scene, copy);
    EXPECT_EQ(Saved(copy), Saved(scene));
    EXPECT_EQ(copy.FindSceneObject("old"), nullptr);
    EXPECT_NE(text.find("binary {"), std::string::npos) << "binary properties read as bytes";
}

// A binary property of the text form with bytes missing, or with a size the stream does not hold, is
// refused and the scene stays as it was.
TEST(TSceneStreamFormsTest, DamagedBinaryPropertyOfTheTextFormIsRefused)
{
    TGLScene source;
    AddEveryObject(source);
    TGLScene copy;
    const std::string text = TextRoundTrip(source, copy);
    const std::size_t open = text.find("binary {");
    ASSERT_NE(open, std::string::npos);
    const std::size_t close = text.find('}', open);
    std::string shortened = text;
    shortened.erase(close - 2, 2);
    // The first binary property cut to one byte, and the rest of the file gone.
    const std::string cut = text.substr(0, open) + "binary {FF}\n";
    for (const std::string& damaged : {shortened, cut}) {
        {
            std::ofstream(TextPath(), std::ios::binary) << damaged;
        }
        TGLScene target;
        target.Objects().AddNewChild<TGLBaseSceneObject>().SetName("kept");
        EXPECT_THROW(target.LoadFromTextFile(TextPath()), EFilerException);
        EXPECT_NE(target.FindSceneObject("kept"), nullptr);
        EXPECT_EQ(target.Objects().Count(), 1);
    }
    std::filesystem::remove(TextPath());
}

} // namespace
