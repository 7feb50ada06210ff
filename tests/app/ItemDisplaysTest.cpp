// The display meshes of imported host items: material, colour, shader, scale, target, flash and the
// colour command, on free forms under plain parents (no window, no GL).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/ItemDisplays.h"
#include "simulation/CollisionItem.h"
#include "tests/support/TestFolder.h"

namespace tl::app {
namespace {

namespace fs = std::filesystem;

// Holds one model file for the length of a test. Folder is declared before Path because members
// initialise in declaration order and Path is built from it.
struct TTempObj
{
    explicit TTempObj(const std::string& text) : Path(Folder / "item.obj")
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the next one reopens the file by its path.
        std::ofstream(Path, std::ios::binary) << text;
        exchange::TSceneImport::SimplifyObjNormals(Path); // as the imports leave the file
    }
    testsupport::TTestFolder Folder{"tl-items"}; ///< first: the file's name is in it
    fs::path Path;
};

class TItemDisplaysTest : public ::testing::Test
{
protected:
    // The last argument seeds the colour draws, so the colours repeat from run to run.
    TItemDisplaysTest() : FDisplays(FItemsCube, FActorsCube, FLibrary, FTarget, 1234)
    {
        FDisplays.SetRepaint([this] { ++FRepaints; });
        // Stands in for a real timer: it records the delay and keeps the callback, which a test
        // then runs by hand. Only the latest callback is held, so a second flash replaces the
        // first one's.
        FDisplays.SetSingleShot([this](std::int32_t ms, std::function<void()> done) {
            FTimerMs = ms;
            FPending = std::move(done);
        });
    }
    // Normals are computed here, before AddDisplay is called, because the first test compares the
    // shown normals with the item's own.
    void Load(simulation::TCollisionItem& item, const TTempObj& obj)
    {
        item.LoadObj(obj.Path);
        item.ComputeNormals();
    }

    // Declared ahead of FDisplays, which is constructed from them. Destruction runs in reverse, so
    // the displays go while the cubes, target and library still exist.
    scene::TGLSceneObject FItemsCube, FActorsCube, FTarget;
    render::TGLMaterialLibrary FLibrary;
    TItemDisplays FDisplays;
    int FRepaints = 0;
    std::int32_t FTimerMs = 0;
    std::function<void()> FPending;
};

TEST_F(TItemDisplaysTest, ImportedItemHasItsMaterialScaleAndTarget)
{
    const TTempObj obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    simulation::TCollisionItem item;
    Load(item, obj);
    FDisplays.AddDisplay(item, obj.Path, "Tri", false);
    ASSERT_EQ(FItemsCube.Count(), 1);
    EXPECT_EQ(FActorsCube.Count(), 0);
    mesh::TGLFreeForm& shown = *FDisplays.Find(item);
    EXPECT_EQ(shown.Name(), "Tri");
    EXPECT_EQ(shown.MeshObjects()[0].GetExtents().Max.X, 1.0f) << "file units until the import scales it";
    // The engine's normals went in, one per vertex.
    EXPECT_EQ(shown.MeshObjects()[0].Normals()[0].Z, item.FVertexNormals[0].Z);
    // Guards the comparison above, which would also pass if both normals were zero.
    EXPECT_NE(item.FVertexNormals[0].Z, 0.0f);

    render::TGLLibMaterial* material = FDisplays.MaterialOf(item);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->Name(), "Tri");
    EXPECT_EQ(shown.Material().LibMaterialName(), "Tri");
    EXPECT_EQ(shown.Material().MaterialLibrary(), &FLibrary);
    const foundation::TVector4f front = material->Material().FrontProperties().Diffuse().Color();
    const foundation::TVector4f back = material->Material().BackProperties().Diffuse().Color();
    EXPECT_EQ(front.X, back.X);
    EXPECT_EQ(front.W, 0.5f);
    // The cast gives null for any other kind of shader, so the assertion below checks the type as
    // well as the presence.
    auto* shader = dynamic_cast<scene::TGLHiddenLineShader*>(material->Shader());
    ASSERT_NE(shader, nullptr);
    EXPECT_FALSE(shader->Enabled());
    EXPECT_TRUE(shader->Solid());
    EXPECT_EQ(shader->FrontLine().Width(), 1.0f);

    FDisplays.ScaleDisplay(item);
    EXPECT_EQ(shown.MeshObjects()[0].GetExtents().Max.X, 100.0f) << "a one-unit triangle spans 100";
    FDisplays.TargetDisplay(item);
    // The target lands in the middle of the extents, not on the triangle's centroid: after
    // scaling, X and Y each run from 0 to 100, giving 50, while the centroid would be near 33.3.
    EXPECT_EQ(FTarget.Position().AsVector().X, 50.0f);
    EXPECT_EQ(FTarget.Position().AsVector().Y, 50.0f);

    {
        // Displays that go before the library leave no material with a freed shader.
        scene::TGLSceneObject items, actors;
        // Shares FLibrary but has its own cubes, so leaving this block destroys the displays while
        // their material stays in the library. That material must then have a null shader, and
        // "Tri", owned by the other displays, must keep its own.
        TItemDisplays shortLived(items, actors, FLibrary, FTarget, 7);
        simulation::TCollisionItem copy;
        Load(copy, obj);
        shortLived.AddDisplay(copy, obj.Path, "Copy", false);
        ASSERT_NE(FLibrary.LibMaterialByName("Copy")->Shader(), nullptr);
    }
    EXPECT_EQ(FLibrary.LibMaterialByName("Copy")->Shader(), nullptr);
    EXPECT_EQ(FLibrary.LibMaterialByName("Tri")->Shader(), shader);

    // Hiding leaves the form in place, so it can still be read; removal takes the form out of its
    // cube and the material out of the library.
    FDisplays.ShowDisplay(item, false);
    EXPECT_FALSE(shown.Visible());
    FDisplays.RemoveDisplay(item);
    EXPECT_EQ(FItemsCube.Count(), 0);
    EXPECT_EQ(FLibrary.LibMaterialByName("Tri"), nullptr);
}

TEST_F(TItemDisplaysTest, ColoursAreLightAndHalfTransparent)
{
    // One draw could land in range by luck, so many are checked. Each channel lies in the
    // half-open range from 0.5 up to 1, while alpha is exactly 0.5.
    for (int i = 0; i < 1000; ++i) {
        const foundation::TVector4f c = FDisplays.DrawColour();
        for (const float v : {c.X, c.Y, c.Z}) {
            EXPECT_GE(v, 0.5f);
            EXPECT_LT(v, 1.0f);
        }
        EXPECT_EQ(c.W, 0.5f);
    }
    // The same seed, the same colours.
    scene::TGLSceneObject a, b, t;
    render::TGLMaterialLibrary library;
    // Two fresh objects are needed because FDisplays has already drawn a thousand colours and its
    // sequence has moved on.
    TItemDisplays again(a, b, library, t, 1234);
    TItemDisplays first(a, b, library, t, 1234);
    EXPECT_EQ(again.DrawColour().X, first.DrawColour().X);
}

TEST_F(TItemDisplaysTest, FlashEndsDarkAndColourChangesOnlyTheActiveItem)
{
    const TTempObj obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    simulation::TCollisionItem item, other;
    Load(item, obj);
    Load(other, obj);
    FDisplays.AddDisplay(item, obj.Path, "Body", true);
    FDisplays.AddDisplay(other, obj.Path, "Body", true); // a re-import before the first goes
    // Both were added as "Body", so the lookup has to go by item; a lookup by name alone would
    // give the same material twice.
    ASSERT_NE(FDisplays.MaterialOf(other), FDisplays.MaterialOf(item));
    render::TGLFaceProperties& face = FDisplays.MaterialOf(item)->Material().FrontProperties();
    // A non-black emission shows that the flash ends at black rather than restoring the earlier
    // value: X goes from 0.2 to 1, then to 0.
    face.SetEmission({0.2f, 0.3f, 0.4f, 1});

    FDisplays.FlashDisplay(item);
    EXPECT_EQ(face.Emission().Color().X, 1.0f);
    EXPECT_EQ(FRepaints, 1);
    EXPECT_EQ(FTimerMs, 200);
    ASSERT_TRUE(FPending);
    FPending();
    const foundation::TVector4f after = face.Emission().Color();
    EXPECT_EQ(after.X, 0.0f);
    EXPECT_EQ(after.Z, 0.0f);
    EXPECT_EQ(after.W, 1.0f);
    EXPECT_EQ(FRepaints, 2);
    // A flash whose item went before the timer ends touches nothing.
    FDisplays.FlashDisplay(other);
    FDisplays.RemoveDisplay(other);
    // No expectation follows; the late callback only has to return without using the removed
    // display.
    FPending();

    const foundation::TVector4f before = face.Diffuse().Color();
    FDisplays.ChangeItemColor(nullptr);
    EXPECT_EQ(face.Diffuse().Color().X, before.X);
    FDisplays.ChangeItemColor(&item);
    const foundation::TVector4f changed = face.Diffuse().Color();
    // One differing channel is enough, since a new random draw may repeat a single value.
    EXPECT_TRUE(changed.X != before.X || changed.Y != before.Y || changed.Z != before.Z);
    EXPECT_EQ(changed.W, 0.5f);
    EXPECT_EQ(FDisplays.MaterialOf(item)->Material().BackProperties().Diffuse().Color().X, changed.X);
}

} // namespace
} // namespace tl::app
