/*
 * Exercises reading, writing, copying, moving and querying meshes on models small enough to check
 * by hand. Most tests load OBJ text through LoadFromStream, where the given name chooses the
 * format, and then inspect the mesh objects that result. The ray tests compare a cast over the
 * mesh with one through its octree, which has to be built after the load. The octree tests also
 * fill TOctree directly from a flat list with three corners to a triangle. The format registry is
 * shared by the whole process, so a test that adds a format takes it out again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <unistd.h>

#include "foundation/Assert.h"
#include "mesh/ActorAnimation.h"
#include "mesh/BaseMesh.h"
#include "mesh/MeshArchive.h"
#include "mesh/MorphMesh.h"
#include "mesh/ObjFile.h"
#include "render/MaterialLibrary.h"
#include "render/TextureImage.h"
#include "scene/Scene.h"
#include "tests/mesh/MeshRayCast.h"
#include "tests/support/UsersFile.h"
#include "tests/support/TestFolder.h"

namespace tl::mesh {
namespace {

// A 4 by 1 rectangle in the plane z = 0, facing +Z, whose centre lies at x = 4 and not at the
// origin, so that centring and placing show in the numbers. The text ends in a newline so that
// tests can append lines, and faces appended later can refer to vertices 1 to 4.
const std::string cQuad = "v 2 0 0\nv 6 0 0\nv 6 1 0\nv 2 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n";

// The lookup ignores case and takes the extension after the last dot of the file name, so the dot
// in the folder name dir.v2 does not count.
TEST(TVectorFileFormatsTest, ExtensionsChooseTheFormat)
{
    const TVectorFileFormatsList& registry = VectorFileFormatRegistry();
    EXPECT_EQ(registry.FindFromFileName("model.OBJ").Extension, "obj");
    EXPECT_EQ(registry.FindFromFileName("dir.v2/strip.objf").Extension, "objf");
    // Index 2 lands on the second entry of the filter list below, so the count starts at 1 and
    // index 0 yields an empty string.
    EXPECT_EQ(registry.FindExtByIndex(2, true, false), "obj");
    EXPECT_EQ(registry.FindExtByIndex(0, true, false), "");
    std::string descriptions, filters;
    registry.BuildFilterStrings(descriptions, filters, true, false);
    // The combined filter comes in the same order as the single entries. In the descriptions it
    // stands first, and a bar separates each text from its pattern.
    EXPECT_EQ(filters, "*.glsm;*.obj;*.objf");
    EXPECT_EQ(descriptions, " (*.glsm;*.obj;*.objf)|*.glsm;*.obj;*.objf|Tressloom Mesh (*.glsm)|*.glsm|"
                            "WaveFront model file (*.obj)|*.obj|Stripe model file (*.objf)|*.objf");
    // A plain try block, because the message is compared as well as the type. FAIL is reached only
    // when nothing was thrown.
    try {
        (void)registry.FindFromFileName("model.xyz");
        FAIL();
    } catch (const EInvalidVectorFile& e) {
        EXPECT_STREQ(e.what(),
                     "Unknown file extension (xyz), maybe you forgot to add the support unit to your uses? (GLFileXYZ?)");
    }
}

// Saves two mesh objects to bytes and reads them back, then feeds the reader shortened and
// inconsistent data. The copy is compared as OBJ text, which covers the geometry in one step, and
// the name, visibility, mode and light map coordinates are checked one by one.
TEST(TGLBaseMeshTest, BinaryArchiveRoundTrip)
{
    TGLFreeForm mesh;
    mesh.LoadFromStream("quad.obj", cQuad + "vt 0.5 0.25\nt 1/1 2 3\nq 4\n");
    // The list takes the object over and hands back a reference, so the fields can still be filled
    // in after the call.
    TMeshObject& extra = mesh.MeshObjects().Add(std::make_unique<TMeshObject>());
    extra.FName = "strip";
    extra.SetMode(TMeshObjectMode::momTriangleStrip);
    extra.Vertices().Add(1.0f, 2.0f, 3.0f);
    extra.FVisible = false;
    extra.LightMapTexCoords().Add(0.25f, 0.5f, 0.0f);
    std::string bytes;
    // The extension picks the binary format. The bytes stay in memory, which lets the loop below
    // cut them at chosen places.
    mesh.SaveToStream("copy.glsm", bytes);

    TGLFreeForm copy;
    copy.LoadFromStream("copy.glsm", bytes);
    ASSERT_EQ(copy.MeshObjects().Count(), 2);
    EXPECT_EQ(WriteObjText(copy.MeshObjects()), WriteObjText(mesh.MeshObjects()));
    EXPECT_EQ(copy.MeshObjects()[1].FName, "strip");
    EXPECT_FALSE(copy.MeshObjects()[1].FVisible);
    EXPECT_EQ(copy.MeshObjects()[1].Mode(), TMeshObjectMode::momTriangleStrip);
    EXPECT_EQ(copy.MeshObjects()[1].LightMapTexCoords()[0].Y, 0.5f);

    // Cut short anywhere, or with a corner index bent out of range: refused, nothing half-read.
    for (std::size_t cut : {std::size_t(0), bytes.size() / 3, bytes.size() - 1}) {
        // Each round begins with a loaded quad, so a count of 0 afterwards shows that the failed
        // load removed the old object too and kept no part of the new one.
        TGLFreeForm damaged;
        damaged.LoadFromStream("quad.obj", cQuad);
        // The three cuts are an empty input, about a third of the bytes and everything but the
        // last byte. Any exception type will do, since the reader can run out of data at different
        // stages.
        EXPECT_ANY_THROW(damaged.LoadFromStream("cut.glsm", bytes.substr(0, cut))) << cut;
        EXPECT_EQ(damaged.MeshObjects().Count(), 0);
    }
    TMeshObjectList bent;
    TMeshObject& mo = TMeshObject::CreateOwned(bent);
    mo.Vertices().Add(0.0f, 0.0f, 0.0f);
    // Index 99 with a single vertex in the object. Saving accepts it, and the range check happens
    // on reading, which must throw EReadError and leave the target list empty.
    mo.FaceGroups().Add<TFGVertexIndexList>().Add(99);
    TMeshObjectList target;
    EXPECT_THROW(LoadMeshObjectsFromString(SaveMeshObjectsToString(bent), target), foundation::EReadError);
    EXPECT_EQ(target.Count(), 0);
}

// The mesh library's writers (a mesh saved to a file, an OBJ of mesh objects, an actor's animation
// ranges) replace the file whole by the rule of every file the program writes, whoever the process
// runs as: a file made read-only is refused and kept, a second name and a link's target keep their
// bytes.
TEST(TGLBaseMeshTest, WritersKeepTheUsersFiles)
{
    namespace fs = std::filesystem;
    const testsupport::TTestFolder ownFolder("tl-mesh-writers");
    const fs::path& folder = ownFolder.Path();
    const fs::path file = folder / "saved.glsm", other = folder / "mine.glsm";
    TGLFreeForm mesh;
    mesh.LoadFromStream("quad.obj", cQuad);
    TGLActor actor;
    actor.Animations().Add().SetAsString("\"walk\",10,20,Skeleton");
    // Every writer gets the same path, so each one is run against each way of placing the user's
    // file there.
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"mesh", [&] { mesh.SaveToFile(file); }},
        {"OBJ", [&] { WriteObjFile(file, mesh.MeshObjects()); }},
        {"animation ranges", [&] { actor.Animations().SaveToFile(file); }},
    };
    for (const auto& [name, write] : writers)
        for (const char* at : tl::testing::cUsersFileCases) {
            SCOPED_TRACE(std::string(name) + ", " + at);
            // The flag returned decides which half of the rule applies: a refusal with the file
            // kept, or a replacement that leaves the other name alone.
            const bool readOnly = tl::testing::PlaceUsersFile(at, file, other, "mine");
            if (readOnly) {
                EXPECT_ANY_THROW(write());
            } else {
                EXPECT_NO_THROW(write());
                // A link must be replaced by a regular file. Writing through it would have changed
                // the bytes of its target.
                EXPECT_FALSE(fs::is_symlink(file));
                // The placed content, mine, is 4 bytes long, so a larger size shows that new
                // content has arrived.
                EXPECT_GT(fs::file_size(file), 4u);
            }
            // After a refusal the original file must still hold the old bytes. After a replacement
            // they are looked for under the second name.
            std::ifstream in(readOnly ? file : other);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine") << "the user's bytes";
        }
}

// Fixes what is left after each kind of failure. A problem found before the old contents are
// dropped keeps the mesh, a problem found while reading a replacement empties it, and a failed
// append removes only what it had added.
TEST(TGLBaseMeshTest, FailedLoadsLeaveConsistentMeshes)
{
    TGLFreeForm mesh;
    mesh.LoadFromStream("quad.obj", cQuad);
    ASSERT_EQ(mesh.MeshObjects().Count(), 1);
    EXPECT_EQ(mesh.LastLoadedFilename(), "quad.obj");

    // An unknown format is found out before anything goes.
    EXPECT_THROW(mesh.LoadFromStream("quad.xyz", cQuad), EInvalidVectorFile);
    EXPECT_EQ(mesh.MeshObjects().Count(), 1);
    // Appending a damaged file changes nothing.
    EXPECT_THROW(mesh.AddDataFromStream("bad.obj", "v 1 2\n"), EGLOBJFileError);
    // The appended vertex has two coordinates instead of three, which the reader refuses.
    EXPECT_EQ(mesh.MeshObjects().Count(), 1);
    // Loading one leaves an empty mesh, with no half-read object.
    EXPECT_THROW(mesh.LoadFromStream("bad.obj", cQuad + "f 1 2 7\n"), EGLOBJFileError);
    // The text starts with a valid quad and then asks for vertex 7 of 4, so the error comes after
    // an object has already been partly read.
    EXPECT_EQ(mesh.MeshObjects().Count(), 0);
    EXPECT_EQ(mesh.LastLoadedFilename(), "");
    // This ray would strike the quad at (4, 0.5, 0). A miss shows that no triangles of the old or
    // the refused model are still being cast against.
    EXPECT_FALSE(Cast(mesh, {4, 0.5f, 5, 1}, {0, 0, -1, 0}));
    // A missing file changes nothing; an empty name does nothing.
    mesh.LoadFromStream("quad.obj", cQuad);
    // The file is missed before the mesh is cleared, so the quad loaded just above is still the
    // one object counted at the end.
    EXPECT_THROW(mesh.LoadFromFile("/nonexistent/quad.obj"), EGLOBJFileError);
    mesh.LoadFromFile("");
    EXPECT_EQ(mesh.MeshObjects().Count(), 1);
}

/// A format whose reader notes whether the mesh's scene was holding its notices, and may refuse.
std::vector<bool> gSceneUpdating;
struct TProbeReader : TVectorFile
{
    using TVectorFile::TVectorFile;
    void LoadFromStream(std::string_view data, TMeshObjectList&) override
    {
        // Noted before the refusal below, so a failed read leaves an entry too. A mesh outside any
        // scene counts as not updating.
        gSceneUpdating.push_back(FOwner.Scene() != nullptr && FOwner.Scene()->IsUpdating());
        if (data == "bad")
            throw EInvalidVectorFile("refused");
    }
    void SaveToStream(std::string&) const override {}
};

// Loading and appending must both put the scene into its updating state before the reader runs,
// and must end that state even when the reader throws.
TEST(TGLBaseMeshTest, LoadsInASceneHoldItsNoticesUntilTheEnd)
{
    VectorFileFormatRegistry().Add("probe", "Probe", 0, "TProbeReader",
                                   [](TGLBaseMesh& owner) { return std::make_unique<TProbeReader>(owner); });
    scene::TGLScene scene;
    // The mesh has to be in the scene before it loads, otherwise the probe finds no scene and
    // records false.
    TGLFreeForm& mesh = scene.Objects().AddNewChild<TGLFreeForm>();
    mesh.LoadFromStream("a.probe", "good");
    EXPECT_THROW(mesh.LoadFromStream("b.probe", "bad"), EInvalidVectorFile);
    EXPECT_THROW(mesh.AddDataFromStream("c.probe", "bad"), EInvalidVectorFile);
    // The registry outlives this test. A probe format left in it would turn up in the filter
    // strings that ExtensionsChooseTheFormat compares in full.
    VectorFileFormatRegistry().Remove("TProbeReader");
    // One entry for each read: the good load, the refused load and the refused append.
    EXPECT_EQ(gSceneUpdating, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(scene.IsUpdating()); // ended after the failed reads too
}

// Follows materials from an MTL file into the library set on the mesh: how their values are
// mapped, what happens when a name is already taken, when a texture is missing, and in which order
// the face groups end up.
TEST(TGLBaseMeshTest, MtlMaterialsJoinTheMeshsLibrary)
{
    const testsupport::TTestFolder ownFolder("tl-mesh-lib");
    const std::filesystem::path& folder = ownFolder.Path();
    // The content is no real picture. The load needs the file to exist, and nothing here asks for
    // its pixels.
    std::ofstream(folder / "skin.png") << "png";
    std::ofstream(folder / "m.mtl") << "newmtl Skin\nKa 0.1 0.2 0.3\nKd 0.5 0.25 1\nd 0.5\nillum 2\nKs 1 1 1\n"
                                       "Ns 20\nmap_Kd skin.png\nnewmtl Flat\nKd 0 1 0\nillum 0\n"
                                       "newmtl Cloth\nmap_Kd gone.png\n";
    // Uses Skin and Flat but not Cloth, so the missing picture that Cloth names does not stop this
    // load.
    std::ofstream(folder / "a.obj") << "mtllib m.mtl\n" << cQuad << "usemtl Skin\nf 1 2 3\nusemtl Flat\nf 1 3 4\n";
    std::ofstream(folder / "b.obj") << "mtllib m.mtl\n" << cQuad << "usemtl Cloth\nf 1 2 3\n";

    render::TGLMaterialLibrary library;
    render::TGLLibMaterial& kept = library.Materials().Add();
    kept.SetName("Flat");
    // Blue, while the MTL file gives Flat a green diffuse colour, so the check further down can
    // tell whose colours survived.
    kept.Material().FrontProperties().Diffuse().SetColor(TVector4f{0, 0, 1, 1});
    TGLFreeForm mesh;
    mesh.SetMaterialLibrary(&library);
    mesh.LoadFromFile(folder / "a.obj");
    // Flat was there already and Skin came with the load. Cloth is not added, because no face in
    // a.obj uses it.
    ASSERT_EQ(library.Materials().Count(), 2);
    render::TGLLibMaterial* skin = library.LibMaterialByName("Skin");
    ASSERT_NE(skin, nullptr);
    render::TGLFaceProperties& front = skin->Material().FrontProperties();
    EXPECT_EQ(front.Ambient().Color().Z, 0.3f);
    EXPECT_EQ(front.Diffuse().Color().Y, 0.25f);
    // The value of d, 0.5, becomes the alpha of the diffuse colour, and being below 1 it also
    // switches the material to transparent blending.
    EXPECT_EQ(front.Diffuse().Color().W, 0.5f);
    EXPECT_EQ(front.Specular().Color().X, 1.0f);
    EXPECT_EQ(front.Shininess(), 20);
    EXPECT_EQ(skin->Material().BlendingMode(), render::TBlendingMode::bmTransparency);
    ASSERT_TRUE(skin->Material().HasTexture());
    EXPECT_TRUE(skin->Material().Texture().Enabled());
    EXPECT_EQ(skin->Material().Texture().TextureMode(), render::TGLTextureMode::tmModulate);
    // A cast to a reference throws if the image is of another class, so the test fails here
    // instead of reading through a wrong type.
    const auto& image = dynamic_cast<render::TGLPicFileImage&>(skin->Material().Texture().Image());
    // The MTL file names the picture without a folder, and the material ends up with the path
    // beside the model.
    EXPECT_EQ(std::filesystem::path(image.PictureFileName()), folder / "skin.png");
    // A material the library had keeps its own colours.
    EXPECT_EQ(kept.Material().FrontProperties().Diffuse().Color().Z, 1.0f);

    // A texture that does not exist: the MTL file and line, an empty mesh and the library as it was.
    EXPECT_THROW(mesh.LoadFromFile(folder / "b.obj"), EGLOBJFileError);
    EXPECT_EQ(mesh.MeshObjects().Count(), 0);
    // Still Flat and Skin. Cloth must not stay behind from the load that failed on its picture.
    EXPECT_EQ(library.Materials().Count(), 2);
    // Told to ignore it, the material names the file and its drawing reports it.
    mesh.FIgnoreMissingTextures = true;
    mesh.LoadFromFile(folder / "b.obj");
    ASSERT_NE(library.LibMaterialByName("Cloth"), nullptr);
    EXPECT_TRUE(library.LibMaterialByName("Cloth")->Material().HasTexture());

    // A see-through material's faces are drawn after the opaque ones, whatever their names.
    std::ofstream(folder / "n.mtl") << "newmtl Amber\nd 0.5\nnewmtl Wool\nKd 1 1 1\n";
    // Amber comes before Wool both in the file and by name, so only its opacity of 0.5 can move it
    // to the end.
    std::ofstream(folder / "c.obj") << "mtllib n.mtl\n" << cQuad << "usemtl Amber\nf 1 2 3\nusemtl Wool\nf 1 3 4\n";
    render::TGLMaterialLibrary ownLibrary;
    TGLFreeForm sorted;
    sorted.SetMaterialLibrary(&ownLibrary);
    sorted.LoadFromFile(folder / "c.obj");
    std::vector<std::string> order; // cQuad's face has no material
    for (std::int32_t g = 0; g < sorted.MeshObjects()[0].FaceGroups().Count(); ++g)
        order.push_back(sorted.MeshObjects()[0].FaceGroups()[g].FMaterialName);
    // The empty name belongs to the face in cQuad, read before any usemtl line. Opaque groups come
    // first by name, then the blended one.
    EXPECT_EQ(order, (std::vector<std::string>{"", "Wool", "Amber"}));
}

// A mesh only refers to its libraries, so either side may be destroyed first. A library that goes
// must reset the mesh's pointer, and a mesh that goes must no longer be known to the library.
TEST(TGLBaseMeshTest, LibrariesFreedWhileInUseLeaveTheMeshWithout)
{
    TGLFreeForm mesh;
    mesh.LoadFromStream("quad.obj", cQuad + "usemtl Skin\nf 1 2 3\n");
    {
        render::TGLMaterialLibrary library, lightMaps;
        mesh.SetMaterialLibrary(&library);
        mesh.SetLightmapLibrary(&lightMaps);
        // Setting the libraries may itself mark the structure as changed. Clearing the mark here
        // means the one checked below comes from the libraries' destruction.
        mesh.ClearStructureChanged();
    }
    EXPECT_EQ(mesh.MaterialLibrary(), nullptr);
    EXPECT_EQ(mesh.LightmapLibrary(), nullptr);
    EXPECT_TRUE(mesh.Changes().Contains(scene::TObjectChange::ocStructure)); // drawn again without
    // A mesh that goes first leaves the library nothing to tell.
    render::TGLMaterialLibrary library;
    // The temporary mesh dies at the end of this statement and the library at the end of the test.
    // There is nothing to compare: the library's destruction must simply not reach for the dead
    // mesh.
    std::make_unique<TGLFreeForm>()->SetMaterialLibrary(&library);
}

// Copies a group whose child is a mesh, so the mesh data has to travel through the copying of
// children. Classes are checked with casts, since a copy made as a base class would lose its face
// or morph data.
TEST(TGLBaseMeshTest, CopiedSubtreesKeepTheirMeshesAndMeshObjects)
{
    scene::TGLScene scene;
    render::TGLMaterialLibrary library;
    scene::TGLBaseSceneObject& group = scene.Objects().AddNewChild<scene::TGLBaseSceneObject>();
    TGLFreeForm& mesh = group.AddNewChild<TGLFreeForm>();
    mesh.LoadFromStream("quad.obj", "g Front\n" + cQuad);
    // A second object of a derived class, with data that only this class holds, to show that the
    // copy keeps the class of each mesh object.
    mesh.MeshObjects()
        .Add(std::make_unique<TMorphableMeshObject>())
        .MorphTargets()
        .Add()
        .Vertices()
        .Add(1.0f, 2.0f, 3.0f);
    mesh.SetMaterialLibrary(&library);
    mesh.FNormalsOrientation = TMeshNormalsOrientation::mnoInvert;
    mesh.FAutoScaling = {2, 1, 1};
    mesh.Position().SetPoint(5, 0, 0);

    // The new object has the group's class but none of its content until Assign brings over the
    // properties and the children.
    const std::unique_ptr<scene::TGLBaseSceneObject> copy = group.CreateSameClass();
    copy->Assign(&group);
    ASSERT_EQ(copy->Count(), 1);
    auto* copied = dynamic_cast<TGLFreeForm*>(&copy->Children(0));
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->MeshObjects().Count(), 2);
    const TMeshObject& first = copied->MeshObjects()[0];
    EXPECT_EQ(first.Vertices().Count(), 4);
    EXPECT_EQ(first.Vertices()[1].X, 6.0f);
    ASSERT_EQ(first.FaceGroups().Count(), 1);
    const auto* group0 = dynamic_cast<const TOBJFGVertexNormalTexIndexList*>(&first.FaceGroups()[0]);
    ASSERT_NE(group0, nullptr);
    EXPECT_EQ(group0->FName, "Front");
    // A polygon of n corners counts as n - 2 triangles, so the quad gives 2.
    EXPECT_EQ(group0->TriangleCount(), 2);
    const auto* morph = dynamic_cast<const TMorphableMeshObject*>(&copied->MeshObjects()[1]);
    ASSERT_NE(morph, nullptr);
    EXPECT_EQ(morph->MorphTargets()[0].Vertices()[0].Z, 3.0f);
    // The library is referred to and not duplicated, so both meshes point to the same one.
    EXPECT_EQ(copied->MaterialLibrary(), &library);
    EXPECT_EQ(copied->FNormalsOrientation, TMeshNormalsOrientation::mnoInvert);
    EXPECT_EQ(copied->FAutoScaling.X, 2.0f);
    EXPECT_EQ(copied->Position().X(), 5.0f);
    // Copies, not shared lists.
    copied->MeshObjects()[0].Vertices().Put(0, TVector3f{9, 9, 9});
    // Vertex 0 of the copy is now at 9. The source still reading 2 shows that the two vertex lists
    // are separate.
    EXPECT_EQ(mesh.MeshObjects()[0].Vertices()[0].X, 2.0f);
}

// Scaling and centring are applied during the load, so the options must be set before it.
TEST(TGLBaseMeshTest, ScalingAndCentringMoveVerticesOnly)
{
    TGLFreeForm mesh;
    mesh.FAutoScaling = {2, 1, 1};
    mesh.LoadFromStream("quad.obj", cQuad);
    // The second vertex has x = 6, doubled to 12. The normal keeps its length of 1.
    EXPECT_EQ(mesh.MeshObjects()[0].Vertices()[1].X, 12.0f);
    EXPECT_EQ(mesh.MeshObjects()[0].Normals()[0].Z, 1.0f);

    TGLFreeForm centred;
    // The quad's x range of 2 to 6 has its centre at 4, so vertices move by -4 and the first goes
    // from 2 to -2. Restoring the position puts those 4 units into the object's own position,
    // which leaves the quad where it stood. Y was not asked for and stays at 0.
    centred.FAutoCentering = AutoCenteringBit(TMeshAutoCentering::macCenterX) |
                             AutoCenteringBit(TMeshAutoCentering::macRestorePosition);
    centred.LoadFromStream("quad.obj", cQuad);
    EXPECT_EQ(centred.MeshObjects()[0].Vertices()[0].X, -2.0f);
    EXPECT_EQ(centred.MeshObjects()[0].Vertices()[0].Y, 0.0f);
    EXPECT_EQ(centred.Position().X(), 4.0f);

    // The mesh's barycentre is the mean of its vertices; a mesh object's is the centre of its box.
    TGLFreeForm lopsided;
    // Two vertices share one place and both count: the mean of x is (0 + 0 + 4) / 3, while the box
    // from 0 to 4 has its centre at 2.
    lopsided.LoadFromStream("l.obj", "v 0 0 0\nv 0 0 0\nv 4 0 0\n");
    EXPECT_NEAR(lopsided.GetBarycenter().X, 4.0f / 3, 1e-6f);
    EXPECT_EQ(lopsided.MeshObjects()[0].GetBarycenter().X, 2.0f);
}

struct TRayCase
{
    // Used as the test's name suffix, for which googletest accepts only letters, digits and
    // underscores.
    const char* Name;
    TVector4f Start, Direction;
    bool Hit;
    // Read only when Hit is true, so the cases that miss leave it empty.
    TVector3f Point;
};

class TRayCastTest : public ::testing::TestWithParam<TRayCase>
{
};

/// Two squares facing +Z at z = 2 and z = 0, each of two triangles.
const std::string cTwoSquares = "v -1 -1 2\nv 1 -1 2\nv 1 1 2\nv -1 1 2\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                "f 1 2 3 4\nf 5 6 7 8\n";

// Sends one ray through both casts and expects the same nearest point and a normal of +Z from
// each.
TEST_P(TRayCastTest, NearestHitAlongTheRay)
{
    const TRayCase& c = GetParam();
    TGLFreeForm mesh;
    mesh.LoadFromStream("squares.obj", cTwoSquares);
    // The octree is made from the loaded triangles and must exist before OctreeCast is called.
    mesh.BuildOctree(2);
    const auto brute = Cast(mesh, c.Start, c.Direction);
    const auto tree = OctreeCast(mesh, c.Start, c.Direction);
    // Both results are asserted first, because the loop below dereferences them.
    ASSERT_EQ(bool(brute), c.Hit);
    ASSERT_EQ(bool(tree), c.Hit);
    if (!c.Hit)
        return;
    for (const auto& hit : {*brute, *tree}) {
        EXPECT_NEAR(hit.Point.X, c.Point.X, 1e-5f);
        EXPECT_NEAR(hit.Point.Y, c.Point.Y, 1e-5f);
        EXPECT_NEAR(hit.Point.Z, c.Point.Z, 1e-5f);
        EXPECT_NEAR(hit.Normal.Z, 1.0f, 1e-6f);
    }
}

// The slanted ray starts at (-3, 0.5, 5) and moves by (1, 0, -1), so after 3 steps it meets z = 2
// at x = 0. The ray from between starts at z = 1 with the near square behind it and must pass on
// to z = 0. The last one runs at x = 3, outside the squares' range of -1 to 1.
INSTANTIATE_TEST_SUITE_P(
    Rays, TRayCastTest,
    ::testing::Values(TRayCase{"FromAboveHitsTheNearSquare", {0.25f, 0.5f, 5, 1}, {0, 0, -1, 0}, true, {0.25f, 0.5f, 2}},
                      TRayCase{"FromBetweenHitsTheFarOne", {0.5f, -0.5f, 1, 1}, {0, 0, -1, 0}, true, {0.5f, -0.5f, 0}},
                      TRayCase{"Slanted", {-3, 0.5f, 5, 1}, {1, 0, -1, 0}, true, {0, 0.5f, 2}},
                      TRayCase{"PointingAway", {0, 0, 5, 1}, {0, 0, 1, 0}, false, {}},
                      TRayCase{"Beside", {3, 0, 5, 1}, {0, 0, -1, 0}, false, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TGLBaseMeshTest, RayCastsFollowCopiedEnginePositions)
{
    TGLFreeForm mesh;
    mesh.FNormalsOrientation = TMeshNormalsOrientation::mnoInvert;
    mesh.LoadFromStream("quad.obj", cQuad);
    ASSERT_TRUE(Cast(mesh, {4, 0.5f, 5, 1}, {0, 0, -1, 0}));
    // The file gives the normal as +Z. With inverted orientation the cast reports it turned round.
    EXPECT_EQ(Cast(mesh, {4, 0.5f, 5, 1}, {0, 0, -1, 0})->Normal.Z, -1.0f);

    const std::vector<TVector3f> lifted = {{2, 0, 3}, {6, 0, 3}, {6, 1, 3}, {2, 1, 3}};
    // An empty list of normals is accepted, so positions can be copied alone.
    mesh.CopyEngineVertices(lifted, {});
    // The same ray now stops at the lifted height, and the barycentre has followed too, so neither
    // is still working from the loaded positions.
    EXPECT_EQ(Cast(mesh, {4, 0.5f, 5, 1}, {0, 0, -1, 0})->Point.Z, 3.0f);
    EXPECT_EQ(mesh.BarycenterOffset().Z, 3.0f);

    // Positions of another mesh are refused and nothing is copied.
    const std::vector<TVector3f> three(3, TVector3f{9, 9, 9});
    EXPECT_THROW(mesh.CopyEngineVertices(three, {}), EDisplayMeshMismatch);
    // The positions fit here and only the count of normals is wrong, which must be refused as
    // well.
    EXPECT_THROW(mesh.CopyEngineVertices(lifted, three), EDisplayMeshMismatch);
    // The refused positions would have put 9 here.
    EXPECT_EQ(mesh.MeshObjects()[0].Vertices()[0].Z, 3.0f);
}

// Two faces share vertices and the file has no normals. After the copy, each corner's normal index
// must lead to the normal of that corner's own vertex.
TEST(TGLBaseMeshTest, CopiedVertexNormalsReachEveryCornerOfTheirVertex)
{
    TGLFreeForm mesh;
    mesh.LoadFromStream("quad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 4 3\nf 2 4 1\n");
    const std::vector<TVector3f> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The x values 1 to 4 are marks, not unit normals: vertex i gets i + 1, which the loop
    // recovers from each corner's vertex index.
    const std::vector<TVector3f> normals = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    mesh.CopyEngineVertices(positions, normals);
    const TMeshObject& mo = mesh.MeshObjects()[0];
    EXPECT_EQ(mo.Normals().Count(), 4);
    for (std::int32_t g = 0; g < mo.FaceGroups().Count(); ++g) {
        const auto& group = dynamic_cast<const TFGVertexNormalTexIndexList&>(mo.FaceGroups()[g]);
        for (std::int32_t c = 0; c < group.VertexIndices().Count(); ++c)
            EXPECT_EQ(mo.Normals()[group.NormalIndices()[c]].X, float(group.VertexIndices()[c] + 1)) << c;
    }
}

// Pins down the layout of a tree of depth 2: which child covers which part, how a triangle on a
// boundary is stored, and how often it is counted and returned.
TEST(TOctreeTest, CompleteTreeWithBoundaryTrianglesInBothHalves)
{
    TAffineVectorList triangles; // one triangle in the plane x = 0, the boundary of the root's halves
    triangles.Add(TVector3f{0, -0.5f, -0.5f}, TVector3f{0, 0.5f, -0.5f}, TVector3f{0, 0, 0.5f});
    TOctree octree;
    octree.InitializeTree({-1, -1, -1}, {1, 1, 1}, triangles, 2);
    // 8 children and 64 grandchildren make 72, so the root is not included in the count.
    EXPECT_EQ(octree.FNodeCount, 72);
    const TOctreeNode& root = *octree.RootNode();
    EXPECT_FALSE(root.ChildArray[1]->ChildArray[0]->ChildArray[0]);
    EXPECT_EQ(root.ChildArray[0]->ChildArray[1]->MaxExtent.X, 0.0f); // lower X half's upper quarter
    // Children 0 and 1 differ only in X: the triangle on x = 0 is listed under both.
    const auto listed = [](const TOctreeNode& n) {
        std::int32_t sum = 0;
        for (const auto& c : n.ChildArray)
            sum += std::int32_t(c->TriArray.size());
        return sum;
    };
    EXPECT_GT(listed(*root.ChildArray[0]), 0);
    EXPECT_GT(listed(*root.ChildArray[1]), 0);
    // Listed under several nodes, the triangle still counts once, and the query over the whole box
    // returns its 3 corners once.
    EXPECT_EQ(octree.FTriCountOctree, 1);
    EXPECT_EQ(octree.GetTrianglesFromNodesIntersectingAABB({{-1, -1, -1}, {1, 1, 1}})->Count(), 3);
    EXPECT_THROW(octree.InitializeTree({-1, -1, -1}, {1, 1, 1}, triangles, cMaxOctreeDepth + 1), std::out_of_range);
    // The depth is refused before the existing tree is touched, so its nodes are still there.
    EXPECT_EQ(octree.FNodeCount, 72);
}

TEST(TOctreeTest, BoxOfAnotherSpaceFindsTheTrianglesItReaches)
{
    // One small triangle near each of two opposite corners; the box is a cube of half size 0.1 about
    // its own origin, moved by objToSelf onto the triangle at (0.8, 0.8).
    TAffineVectorList triangles;
    triangles.Add(TVector3f{-0.9f, -0.9f, 0}, TVector3f{-0.7f, -0.9f, 0}, TVector3f{-0.8f, -0.7f, 0});
    triangles.Add(TVector3f{0.7f, 0.7f, 0}, TVector3f{0.9f, 0.7f, 0}, TVector3f{0.8f, 0.9f, 0});
    TOctree octree;
    octree.InitializeTree({-1, -1, -1}, {1, 1, 1}, triangles, 2);
    const TAABB box{{-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}};
    // The queries take a matrix and its inverse. For a translation the inverse is the opposite
    // move, hence the pairs with reversed signs.
    const auto move = [](float x, float y) { return foundation::TranslationMatrixFromVector3f({x, y, 0}); };

    const auto found = octree.GetTrianglesFromNodesIntersectingCube(box, move(0.8f, 0.8f), move(-0.8f, -0.8f));
    ASSERT_EQ(found->Count(), 3);
    // These corners are in the octree's own space, where the triangle begins at x = 0.7.
    EXPECT_EQ((*found)[0].X, 0.7f);

    TAffineVectorList touching;
    EXPECT_TRUE(octree.AABBIntersect(box, move(0.8f, 0.8f), move(-0.8f, -0.8f)));
    EXPECT_TRUE(octree.AABBIntersect(box, move(0.8f, 0.8f), move(-0.8f, -0.8f), &touching));
    ASSERT_EQ(touching.Count(), 3);
    // 0.7 - 0.8 gives -0.1 for the first corner, and 0.9 - 0.8 gives 0.1 for the top of the third.
    EXPECT_NEAR(touching[0].X, -0.1f, 1e-6f); // given back in the box's space
    EXPECT_NEAR(touching[2].Y, 0.1f, 1e-6f);
    // Moved to an empty corner, or near the triangle without touching it: nothing.
    EXPECT_EQ(octree.GetTrianglesFromNodesIntersectingCube(box, move(0.8f, -0.8f), move(-0.8f, 0.8f))->Count(), 0);
    // The box covers x from 0.45 to 0.65 and the triangle starts at 0.7. Both reach the same leaf,
    // so only the exact test against the triangle can tell them apart.
    EXPECT_FALSE(octree.AABBIntersect(box, move(0.55f, 0.95f), move(-0.55f, -0.95f)));
}

TEST(TOctreeTest, AgreesWithTheBruteForceCast)
{
    // The fixed seed repeats the same draws from run to run, so the ray number in a failure
    // message can be followed up.
    std::mt19937 random(7); // a crumpled sheet of triangles, rays from random points
    std::uniform_real_distribution<float> u(-1, 1);
    std::string text;
    for (int y = 0; y <= 10; ++y)
        for (int x = 0; x <= 10; ++x)
            text += "v " + std::to_string(x * 0.2 - 1) + " " + std::to_string(y * 0.2 - 1) + " " +
                    std::to_string(0.2 * u(random)) + "\n";
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // OBJ counts vertices from 1 and a row has 11 of them, so a + 11 lies one row up. The
            // first cell becomes the face 1 2 13 12.
            const int a = y * 11 + x + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 12) + " " +
                    std::to_string(a + 11) + "\n";
        }
    TGLFreeForm mesh;
    mesh.LoadFromStream("sheet.obj", text);
    mesh.BuildOctree(3);
    for (int i = 0; i < 200; ++i) {
        // Values in braces are evaluated from left to right, which keeps the order of the random
        // draws fixed. Heights run from 0 to 2, so some rays may start level with the sheet.
        const TVector4f start{u(random), u(random), 1 + u(random), 1};
        const TVector4f direction{0.3f * u(random), 0.3f * u(random), -1, 0};
        const auto brute = Cast(mesh, start, direction);
        const auto tree = OctreeCast(mesh, start, direction);
        // Rays may miss the sheet, and then both casts have to miss.
        ASSERT_EQ(bool(brute), bool(tree)) << i;
        if (brute) {
            // Comparing z is enough: both points lie on the same ray, whose z falls by 1 per step,
            // so equal z means equal x and y.
            EXPECT_NEAR(brute->Point.Z, tree->Point.Z, 1e-6f) << i;
        }
    }
}

} // namespace
} // namespace tl::mesh

namespace tl::mesh {
namespace {

struct TTriTriCase
{
    const char* Name;
    TVector3f B[3];
    bool Meet;
};

class TTrianglesIntersectTest : public ::testing::TestWithParam<TTriTriCase>
{
};

// Each pair is tested in both orders, because the answer must not depend on which triangle is
// given first.
TEST_P(TTrianglesIntersectTest, AgainstTheUnitTriangleInXY)
{
    const TTriTriCase& c = GetParam();
    const TVector3f a[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(TrianglesIntersect(a[0], a[1], a[2], c.B[0], c.B[1], c.B[2]), c.Meet);
    EXPECT_EQ(TrianglesIntersect(c.B[0], c.B[1], c.B[2], a[0], a[1], a[2]), c.Meet);
}

// In the first case the edge at x = y = 0.2 goes through the inside of the unit triangle. In
// PiercingBeside the plane is crossed at (2, 2), beyond the line x + y = 1. CoplanarInside has no
// crossing edges, so it needs a containment check. Sharing an edge or a single point counts as
// meeting.
INSTANTIATE_TEST_SUITE_P(
    Pairs, TTrianglesIntersectTest,
    ::testing::Values(TTriTriCase{"Crossing", {{0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, {2, 2, 0.5f}}, true},
                      TTriTriCase{"Above", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, false},
                      TTriTriCase{"PiercingBeside", {{2, 2, -1}, {2, 2, 1}, {3, 3, 0}}, false},
                      TTriTriCase{"CoplanarOverlap", {{0.2f, 0.2f, 0}, {2, 0.2f, 0}, {0.2f, 2, 0}}, true},
                      TTriTriCase{"CoplanarInside", {{0.1f, 0.1f, 0}, {0.2f, 0.1f, 0}, {0.1f, 0.2f, 0}}, true},
                      TTriTriCase{"CoplanarApart", {{2, 2, 0}, {3, 2, 0}, {2, 3, 0}}, false},
                      TTriTriCase{"SharedEdge", {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, true},
                      TTriTriCase{"TouchingVertex", {{0, 0, 0}, {-1, 0, 1}, {0, -1, 1}}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TOctreeTest, SphereSweepsOntoAFloor)
{
    TAffineVectorList floor; // one large triangle in z = 0, facing +Z
    floor.Add(TVector3f{-10, -10, 0}, TVector3f{10, -10, 0}, TVector3f{0, 10, 0});
    TOctree octree;
    octree.InitializeTree({-10, -10, -1}, {10, 10, 1}, floor, 1);

    // The centre starts at z = 2 with radius 0.5, so contact comes after 1.5 of the 2 units
    // allowed. With only 1 unit the lowest point stops at z = 0.5.
    const auto falling = octree.SphereSweepIntersect({0, 0, 2, 1}, {0, 0, -1, 0}, 2, 0.5f);
    ASSERT_TRUE(falling);
    EXPECT_NEAR(falling->first.Z, 0.0f, 1e-6f);
    EXPECT_NEAR(falling->second.Z, 0.5f, 1e-6f); // the normal scaled to the radius
    EXPECT_FALSE(octree.SphereSweepIntersect({0, 0, 2, 1}, {0, 0, -1, 0}, 1, 0.5f)); // stops short
    EXPECT_FALSE(octree.SphereSweepIntersect({0, 0, 2, 1}, {0, 0, -1, 0}, 0, 0.5f)); // no velocity
    // At height 0.3 the sphere already reaches the floor, although it moves parallel to it. The
    // contact lies straight below the centre at the start.
    const auto touching = octree.SphereSweepIntersect({1, 1, 0.3f, 1}, {1, 0, 0, 0}, 1, 0.5f);
    ASSERT_TRUE(touching);
    EXPECT_NEAR(touching->first.X, 1.0f, 1e-6f);

    EXPECT_TRUE(octree.TriangleIntersect({0, 0, -1}, {0, 0, 1}, {1, 1, 0}));
    // Parallel to the floor and half a unit above it, while the triangle before it crosses the
    // plane z = 0.
    EXPECT_FALSE(octree.TriangleIntersect({0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}));
}

} // namespace
} // namespace tl::mesh

namespace tl::mesh {
namespace {

// The matrices relate the box to the world, so the mesh's own position has to be taken into
// account as well before its octree is asked.
TEST(TGLFreeFormTest, BoxesOfOtherObjectsMeetTheMeshWhereItStands)
{
    TGLFreeForm mesh; // the quad x 2..6, y 0..1 at z 0, placed at x + 10
    mesh.LoadFromStream("quad.obj", cQuad);
    mesh.Position().SetPoint(10, 0, 0);
    mesh.BuildOctree(2);
    const TAABB around{{-0.5f, 0.25f, -0.5f}, {0.5f, 0.75f, 0.5f}};
    const auto at = [](float x) { return foundation::TranslationMatrixFromVector3f({x, 0, 0}); };
    // Placed at x + 10, the quad covers x from 12 to 16. The box at 14 spans 13.5 to 14.5 and
    // meets it, while the one at 17 begins at 16.5.
    EXPECT_TRUE(mesh.OctreeAABBIntersect(around, at(14), at(-14)));
    EXPECT_FALSE(mesh.OctreeAABBIntersect(around, at(4), at(-4))); // where the quad would be unplaced
    EXPECT_FALSE(mesh.OctreeAABBIntersect(around, at(17), at(-17)));
    TAffineVectorList touching;
    EXPECT_TRUE(mesh.OctreeAABBIntersect(around, at(14), at(-14), &touching));
    ASSERT_GT(touching.Count(), 0);
    for (std::int32_t i = 0; i < touching.Count(); ++i) { // in the box's space: the quad is at x -2..2
        EXPECT_GE(touching[i].X, -2.0f);
        EXPECT_LE(touching[i].X, 2.0f);
    }
    // A mesh without an octree refuses the query by an assertion instead of answering false.
    EXPECT_THROW((void)TGLFreeForm().OctreeAABBIntersect(around, at(0), at(0)), foundation::EAssertionFailed);
}

// Asks for points inside and outside a closed surface, then sweeps a sphere onto it through the
// mesh's own methods.
TEST(TGLFreeFormTest, PointInMeshCountsTheSurfacesCrossed)
{
    // A closed cube of side 2 around the origin, faces wound outwards.
    const std::string cube = "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                             "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    TGLFreeForm mesh;
    mesh.LoadFromStream("cube.obj", cube);
    EXPECT_THROW((void)mesh.OctreePointInMesh({0, 0, 0, 1}), foundation::EAssertionFailed);
    mesh.BuildOctree(2);
    // The origin is a demanding point: a ray along an axis leaves the cube through the middle of a
    // face, right on the diagonal its two triangles share.
    EXPECT_TRUE(mesh.OctreePointInMesh({0, 0, 0, 1}));
    EXPECT_TRUE(mesh.OctreePointInMesh({0.9f, -0.8f, 0.7f, 1}));
    EXPECT_FALSE(mesh.OctreePointInMesh({3, 0, 0, 1}));
    TVector4f point{}, normal{};
    // From z = 3 with radius 0.5 the sphere meets the top face at z = 1 after 1.5 units. The
    // normal comes back with the radius as its length.
    ASSERT_TRUE(mesh.OctreeSphereSweepIntersect({0, 0, 3, 1}, {0, 0, -1, 0}, 2, 0.5f, &point, &normal));
    EXPECT_NEAR(point.Z, 1.0f, 1e-6f);
    EXPECT_NEAR(normal.Z, 0.5f, 1e-6f);
}

} // namespace
} // namespace tl::mesh
