#include <gtest/gtest.h>

#include <fstream>

#include "app/DisplayMeshes.h"
#include "simulation/CollisionItem.h"
#include "tests/support/TestFolder.h"

namespace tl::app {
namespace {

struct TTempFile
{
    explicit TTempFile(const std::string& text) : Path(Folder / "item.obj")
    {
        std::ofstream(Path, std::ios::binary) << text;
    }
    testsupport::TTestFolder Folder{"tl-app"}; ///< first: the file's name is in it
    std::filesystem::path Path;
};

TEST(TDisplayMeshesTest, ItemsShowTheEnginesPositions)
{
    const TTempFile obj(" v 0 0 0\nv 1 0 0\n\tv 0 1 0\nv 1 1 0\nf 1 2 4 3\n");
    scene::TGLSceneObject parent;
    TDisplayMeshes meshes(parent);
    TDisplayEngineHost host(meshes);
    simulation::TCollisionItem item;
    item.SetHost(host);
    item.LoadObj(obj.Path);

    mesh::TGLFreeForm& shown = meshes.Add(item, obj.Path, "Body", {0.8f, 0.6f, 0.5f, 1});
    EXPECT_EQ(parent.Count(), 1);
    EXPECT_EQ(shown.Material().FrontProperties().Diffuse().Red(), 0.8f);
    const mesh::TMeshObject& mo = shown.MeshObjects()[0];
    ASSERT_EQ(mo.Vertices().Count(), item.VertexCount()); // one vertex rule for both readers

    item.RefreshMesh();
    for (std::int32_t i = 0; i < item.VertexCount(); ++i) {
        EXPECT_EQ(mo.Vertices()[i].X, item.FVertexPositions[std::size_t(i)].X) << i;
        EXPECT_EQ(mo.Vertices()[i].Y, item.FVertexPositions[std::size_t(i)].Y) << i;
    }
    EXPECT_EQ(shown.MeshObjects()[0].GetExtents().Max.X, 100.0f); // the box follows the copy
    // Every corner shows its own vertex's normal from the engine.
    const auto& group = dynamic_cast<const mesh::TFGVertexNormalTexIndexList&>(mo.FaceGroups()[0]);
    for (std::int32_t c = 0; c < group.VertexIndices().Count(); ++c) {
        const std::int32_t v = group.VertexIndices()[c];
        EXPECT_EQ(mo.Normals()[group.NormalIndices()[c]].Z, item.FVertexNormals[std::size_t(v)].Z) << c;
    }

    // Positions of another mesh are refused with a message and nothing is copied.
    const std::vector<foundation::TVector3f> three(3, foundation::TVector3f{7, 7, 7});
    EXPECT_THROW(host.UpdateDisplayMesh(item, three, {}), mesh::EDisplayMeshMismatch);
    EXPECT_EQ(mo.Vertices()[0].X, 0.0f);

    meshes.Remove(item);
    EXPECT_EQ(parent.Count(), 0);
    item.RefreshMesh(); // no free form any more: nothing happens

    // A file that is not the engine's mesh is refused before it joins the scene.
    const TTempFile other(" v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_THROW((void)meshes.Add(item, other.Path, "Body", {1, 1, 1, 1}), mesh::EDisplayMeshMismatch);
    EXPECT_EQ(parent.Count(), 0);
    EXPECT_EQ(meshes.Find(item), nullptr);
}

} // namespace
} // namespace tl::app
