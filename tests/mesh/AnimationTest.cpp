/*
 * Exercises skeletons, skinned and morphing meshes, actors and the archives that store them,
 * comparing results with small numbers that can be worked out by hand. Skinning follows one path:
 * bones and frames are added, vertices get bone weights, a bind pose is set and its inverse
 * prepared, then MorphTo picks a frame and MorphMesh moves the vertices. Actor tests drive frame
 * numbers through modes, ranges and scene time, then pose morph targets whose X equals the frame
 * number. Archive tests save to a string, load into another object and compare, or damage the
 * bytes and expect an exception with the target unchanged.
 */
#include <gtest/gtest.h>

#include "foundation/Assert.h"
#include "mesh/ActorAnimation.h"
#include "mesh/BaseMesh.h"
#include "mesh/MeshArchive.h"
#include "render/RenderContextInfo.h"
#include "tests/support/RecordingGL.h"
#include "scene/Scene.h"
#include "mesh/MorphMesh.h"
#include "mesh/Skeleton.h"

namespace tl::mesh {
namespace {

using foundation::cIdentityMatrix4f;

// Traces bone positions from frame tracks to local matrices, then to global matrices, and last
// removes the root motion. The expected BoneCount is one more than the two bones added, so it
// cannot be used as the number of bones with a track.
TEST(TSkeletonTest, BonesFramesAndRootMotion)
{
    TSkeleton skeleton;
    TSkeletonBone& root = skeleton.RootBones().AddBone(0, "hip");
    root.AddBone(1, "thigh");
    EXPECT_EQ(skeleton.BoneCount(), 3);
    EXPECT_EQ(skeleton.BoneByID(1)->FName, "thigh");
    EXPECT_EQ(skeleton.BoneByID(5), nullptr);

    // The order of the Add calls matters: entry 0 of each list belongs to bone 0 (the hip) and
    // entry 1 to bone 1 (the thigh). Each bone needs a position and a rotation entry in the frame.
    for (int f = 0; f <= 4; ++f) { // the hip walks 2 along X per frame, the thigh sits 1 below it
        TSkeletonFrame& frame = skeleton.AddFrame();
        frame.FPosition.Add(float(2 * f), 0.0f, 0.0f);
        frame.FPosition.Add(0.0f, -1.0f, 0.0f);
        frame.FRotation.Add(0.0f, 0.0f, 0.0f);
        frame.FRotation.Add(0.0f, 0.0f, 0.0f);
    }
    // The translation sits in the W row, so frame 1 with its hip at 2 x 1 gives W.X = 2, while a
    // zero rotation leaves X.X at 1.
    const TMatrix4f local = skeleton.Frames()[1]->LocalMatrixList()[0];
    EXPECT_EQ(local.X.X, 1.0f);
    EXPECT_EQ(local.W.X, 2.0f);
    EXPECT_EQ(local.W.W, 1.0f);

    // MorphTo selects the frame and PrepareGlobalMatrices then combines the bones down the tree,
    // so the global matrices are read after both. In frame 3 the hip is at (6, 0, 0) and the
    // thigh's own (0, -1, 0) lands at (6, -1, 0).
    skeleton.MorphTo(3);
    skeleton.RootBones().PrepareGlobalMatrices();
    EXPECT_EQ(skeleton.BoneByID(1)->GlobalMatrix().W.X, 6.0f); // child = local x parent
    EXPECT_EQ(skeleton.BoneByID(1)->GlobalMatrix().W.Y, -1.0f);

    // A range whose first and last frame are the same has no length to spread a drift over, so the
    // hip keeps its 6. The range 0 to 4 has a drift of 8, taken off in proportion to the distance
    // from the first frame.
    skeleton.MakeSkeletalTranslationStatic(3, 3);
    EXPECT_EQ(skeleton.Frames()[3]->FPosition[0].X, 6.0f);
    skeleton.MakeSkeletalTranslationStatic(0, 4);
    EXPECT_EQ(skeleton.Frames()[0]->FPosition[0].X, 0.0f);
    EXPECT_EQ(skeleton.Frames()[2]->FPosition[0].X, 0.0f); // 4 - 8 x 2/4
    EXPECT_EQ(skeleton.Frames()[4]->FPosition[0].X, 0.0f);
}

/// A free form at (10, 0, 0) whose skeleton has a hip bone that stands at (2 x frame, 0, 0), and a
/// skinned mesh object with one vertex on the hip, at (2, 0, 0) in the bind pose (frame 1).
struct TRiggedMesh
{
    // Builds the rig in the order skinning needs: bones and frames, then the vertex with its
    // weight, then the bind pose, then the inverted meshes made from that pose.
    TRiggedMesh()
    {
        // The offset of 10 lets a test tell world coordinates from mesh coordinates: a hip at 4 in
        // the mesh is at 14 in the world.
        mesh.Position().SetPoint(10, 0, 0);
        TSkeleton& skeleton = mesh.Skeleton();
        // AddBone returns the new bone, so the chained call makes the thigh a child of the hip and
        // not a second root.
        skeleton.RootBones().AddBone(0, "hip").AddBone(1, "thigh");
        for (int f = 0; f < 3; ++f) {
            TSkeletonFrame& frame = skeleton.AddFrame();
            frame.FPosition.Add(float(2 * f), 0.0f, 0.0f);
            frame.FPosition.Add(0.0f, -1.0f, 0.0f);
            frame.FRotation.Add(0.0f, 0.0f, 0.0f);
            frame.FRotation.Add(0.0f, 0.0f, 0.0f);
        }
        auto owned = std::make_unique<TSkeletonMeshObject>();
        owned->SetSkeleton(&skeleton);
        // The list takes ownership and the pointer is taken from the reference Add returns, since
        // owned is empty after the move.
        skin = &dynamic_cast<TSkeletonMeshObject&>(mesh.MeshObjects().Add(std::move(owned)));
        skin->FindOrAdd(0, {2, 0, 0}, {0, 0, 1});
        // The bind pose must stand before the inverted meshes are prepared. With the hip at 2 and
        // the vertex at 2, the vertex has offset 0 from its bone, so in any later pose its X
        // equals that of the hip.
        skeleton.MorphTo(1);
        skeleton.RootBones().PrepareGlobalMatrices();
        skin->PrepareBoneMatrixInvertedMeshes();
    }
    TGLFreeForm mesh;
    // Points into the object list of mesh and does not own the object, so it is valid only while
    // mesh keeps that object.
    TSkeletonMeshObject* skin;
};

// Checks that a skinned object read into a mesh with a posed skeleton can be skinned at once,
// without a further call to prepare its bind pose.
TEST(TSkeletonMeshObjectTest, SkinnedObjectsReadFromAnArchivePoseLikeTheOnesWritten)
{
    TRiggedMesh rig;
    std::string archive;
    rig.mesh.SaveToStream("rig.glsm", archive);
    // Another mesh with the same skeleton, standing in the bind pose, takes the archive in.
    TGLFreeForm copy;
    // The archive written above is a mesh archive, so the skeleton travels separately through its
    // own string and must be in place, posed at frame 1, before the mesh data is added.
    LoadSkeletonFromString(SaveSkeletonToString(rig.mesh.Skeleton()), copy.Skeleton());
    copy.Skeleton().MorphTo(1);
    copy.Skeleton().RootBones().PrepareGlobalMatrices();
    copy.AddDataFromStream("rig.glsm", archive);
    ASSERT_EQ(copy.MeshObjects().Count(), 1);
    ASSERT_NE(dynamic_cast<TSkeletonMeshObject*>(&copy.MeshObjects()[0]), nullptr);

    // Both meshes go to frame 2 the same way. The stored vertex at 2 has offset 0 from the hip at
    // 2, so with the hip at 4 both should show 4.
    for (TGLFreeForm* mesh : {&rig.mesh, &copy}) {
        mesh->Skeleton().MorphTo(2);
        mesh->Skeleton().MorphMesh(true);
    }
    EXPECT_EQ(rig.skin->Vertices()[0].X, 4.0f); // the hip moved from 2 to 4
    EXPECT_EQ(copy.MeshObjects()[0].Vertices()[0].X, 4.0f);
    EXPECT_EQ(copy.MeshObjects()[0].Normals()[0].Z, 1.0f);

    // Loaded on its own the mesh has no bones yet: the bind pose is the vertices as stored, and
    // posing an empty skeleton leaves them there.
    TGLFreeForm alone;
    alone.LoadFromStream("rig.glsm", archive);
    alone.Skeleton().MorphMesh(true);
    EXPECT_EQ(alone.MeshObjects()[0].Vertices()[0].X, 2.0f);
}

// A collider's global matrix combines its local matrix, the bone and the placement of the mesh.
// Three colliders cover a bone, no bone, and automatic updating switched off.
TEST(TSkeletonTest, CollidersFollowTheirBonesInTheWorld)
{
    TRiggedMesh rig;
    TSkeleton& skeleton = rig.mesh.Skeleton();
    const auto add = [&](TSkeletonBone* bone, float y) -> TSkeletonCollider& {
        // The skeleton owns its colliders through unique pointers, so the returned reference stays
        // good when the vector grows with the next add.
        auto& c = *skeleton.Colliders().emplace_back(std::make_unique<TSkeletonCollider>(&skeleton));
        c.SetBone(bone);
        c.SetLocalMatrix(foundation::TranslationMatrixFromVector3f({0, y, 0}));
        return c;
    };
    TSkeletonCollider& onHip = add(skeleton.BoneByID(0), 1);
    TSkeletonCollider& loose = add(nullptr, 4);
    TSkeletonCollider& still = add(skeleton.BoneByID(0), 1);
    // Without automatic updating MorphMesh leaves this collider's matrix alone, so its X stays 0
    // where its twin on the same bone reaches 14.
    still.FAutoUpdate = false;
    skeleton.MorphTo(2);
    skeleton.MorphMesh(true);
    EXPECT_EQ(onHip.GlobalMatrix().W.X, 14.0f); // hip at 4, mesh at 10
    EXPECT_EQ(onHip.GlobalMatrix().W.Y, 1.0f);
    // With no bone the local matrix is used without a bone's share, so Y stays at the 4 it was
    // given.
    EXPECT_EQ(loose.GlobalMatrix().W.Y, 4.0f);
    EXPECT_EQ(still.GlobalMatrix().W.X, 0.0f);
    // Clear destroys the colliders too, so onHip, loose and still must not be used after this.
    skeleton.Clear();
    EXPECT_TRUE(skeleton.Colliders().empty());
}

// Follows one vertex through normal posing, ragdoll control and back. While the ragdoll runs,
// MorphTo has no effect on the skin and the bones take their matrices from
// SetGlobalMatrixForRagDoll.
TEST(TSkeletonTest, RagDollBonesComeFromOutsideUntilStopped)
{
    TRiggedMesh rig;
    TSkeleton& skeleton = rig.mesh.Skeleton();
    skeleton.MorphTo(2);
    skeleton.MorphMesh(true);
    EXPECT_EQ(rig.skin->Vertices()[0].X, 4.0f);

    // The present pose (hip at 4) becomes the bind pose; the frames no longer move the bones.
    skeleton.StartRagdoll();
    skeleton.MorphTo(0);
    skeleton.MorphMesh(true);
    EXPECT_EQ(rig.skin->Vertices()[0].X, 4.0f);
    // A world matrix for the hip: (17, 0, 0) in the world is 7 in the mesh at 10, 3 past the pose.
    skeleton.BoneByID(0)->SetGlobalMatrixForRagDoll(foundation::TranslationMatrixFromVector3f({17, 0, 0}));
    skeleton.MorphMesh(true);
    EXPECT_EQ(skeleton.BoneByID(0)->GlobalMatrix().W.X, 7.0f);
    EXPECT_EQ(rig.skin->Vertices()[0].X, 7.0f);

    // After the stop the frames drive the bones again: frame 0 puts the hip at 0, and the vertex,
    // with offset 0 from it, follows to 0.
    skeleton.StopRagdoll();
    skeleton.MorphTo(0);
    skeleton.MorphMesh(true);
    EXPECT_EQ(rig.skin->Vertices()[0].X, 0.0f); // the original bind pose again
}

// Begin(0) is GL_POINTS and Begin(1) is GL_LINES. Two bones give two points of one vertex each and
// the thigh gives one line of two vertices, so four vertices in all; the hip has no parent bone to
// draw a line to.
TEST(TSkeletonTest, DrawsAPointPerBoneAndALineToEachParent)
{
    TRiggedMesh rig;
    testsupport::TRecordingGL recording;
    // The recorder has to be installed before BuildList draws and is removed again before the
    // calls are examined, so that it does not stay in place for other tests.
    recording.Install();
    render::TRenderContextInfo rci;
    rig.mesh.Skeleton().BuildList(rci);
    recording.Uninstall();
    EXPECT_EQ(recording.CallsOf("Begin"), (std::vector<std::string>{"Begin(0)", "Begin(0)", "Begin(1)"}));
    EXPECT_EQ(recording.CallsOf("Vertex3fv").size(), 4u);
}

TEST(TMorphableMeshObjectTest, TargetsAndBlends)
{
    TMorphableMeshObject mo;
    mo.Vertices().Add(5.0f, 0.0f, 0.0f);
    // With an empty target list even index 0 is accepted and the vertices stay as they are. Once
    // targets exist, an index past the last one raises an assertion, as the end of this test
    // shows.
    mo.MorphTo(0); // no targets: nothing
    EXPECT_EQ(mo.Vertices()[0].X, 5.0f);
    for (float x : {0.0f, 4.0f}) {
        TMeshMorphTarget& target = mo.MorphTargets().Add();
        target.Vertices().Add(x, 0.0f, 0.0f);
        target.Normals().Add(0.0f, 0.0f, x + 1);
    }
    // The vertex becomes 0 + (4 - 0) x 0.25 = 1. The normals blend from Z = 1 and Z = 5 to 2,
    // which is normalised to 1.
    mo.Lerp(0, 1, 0.25f);
    EXPECT_EQ(mo.Vertices()[0].X, 1.0f);
    EXPECT_NEAR(mo.Normals()[0].Z, 1.0f, 1e-6f);
    // At a factor of exactly 1 the second target is taken over without blending, so its normal
    // keeps the length 5 and is not normalised.
    mo.Lerp(0, 1, 1.0f);
    EXPECT_EQ(mo.Vertices()[0].X, 4.0f);
    EXPECT_EQ(mo.Normals()[0].Z, 5.0f); // shown as stored
    EXPECT_THROW(mo.MorphTo(2), foundation::EAssertionFailed);
}

// Checks how vertices are shared and how weighted bones add up. Both bones are roots, so neither
// passes its movement on to the other.
TEST(TSkeletonMeshObjectTest, SkinsVerticesWithTheirBones)
{
    TMeshObjectList list;
    TSkeleton skeleton(&list);
    skeleton.RootBones().AddBone(0, "a");
    skeleton.RootBones().AddBone(1, "b");
    TSkeletonFrame& bind = skeleton.AddFrame();
    TSkeletonFrame& pose = skeleton.AddFrame();
    for (TSkeletonFrame* f : {&bind, &pose})
        for (int b = 0; b < 2; ++b)
            f->FRotation.Add(0.0f, 0.0f, 0.0f);
    bind.FPosition.Add(0.0f, 0.0f, 0.0f);
    bind.FPosition.Add(0.0f, 0.0f, 0.0f);
    pose.FPosition.Add(1.0f, 0.0f, 0.0f); // bone a moves by (1, 0, 0)
    pose.FPosition.Add(0.0f, 3.0f, 0.0f); // bone b by (0, 3, 0)

    auto owned = std::make_unique<TSkeletonMeshObject>();
    TSkeletonMeshObject& mo = list.Add(std::move(owned));
    mo.SetSkeleton(&skeleton);
    // Asking twice for the same bone, position and normal returns index 0 both times: an existing
    // vertex is reused and not stored again.
    EXPECT_EQ(mo.FindOrAdd(0, {1, 1, 1}, {0, 0, 1}), 0);
    EXPECT_EQ(mo.FindOrAdd(0, {1, 1, 1}, {0, 0, 1}), 0);
    EXPECT_EQ(mo.FindOrAdd(0, {-0.0f, 1, 1}, {0, 0, 1}), 1); // -0 is another vertex
    // Capacity is the room set aside and runs ahead of the rows in use: two vertices are stored
    // here and there is room for 17.
    EXPECT_EQ(mo.VerticeBoneWeightCapacity(), 17);
    // The weights of a vertex add up to 1. If they did not, the sum of the moved positions would
    // be scaled as well as moved.
    const TVertexBoneWeight half[2] = {{0, 0.5f}, {1, 0.5f}};
    EXPECT_EQ(mo.FindOrAdd(std::span<const TVertexBoneWeight>(half), {0, 0, 0}, {1, 0, 0}), 2);

    // Frame 0 has to be posed and inverted before frame 1 is chosen. Preparing after MorphTo(1)
    // would make the moved pose the bind pose, and no vertex would move.
    skeleton.MorphTo(0);
    skeleton.RootBones().PrepareGlobalMatrices();
    mo.PrepareBoneMatrixInvertedMeshes();
    skeleton.MorphTo(1);
    skeleton.MorphMesh(true);
    EXPECT_EQ(mo.Vertices()[0].X, 2.0f); // one bone: moved with it
    EXPECT_EQ(mo.Vertices()[0].Y, 1.0f);
    EXPECT_EQ(mo.Normals()[0].Z, 1.0f);  // a translation keeps the normal
    // Bone a contributes 0.5 x (1, 0, 0) and bone b 0.5 x (0, 3, 0), which takes the vertex from
    // the origin to (0.5, 1.5, 0).
    EXPECT_EQ(mo.Vertices()[2].X, 0.5f); // two bones at half weight each: half of each move
    EXPECT_EQ(mo.Vertices()[2].Y, 1.5f);
    // The extents come from the posed vertices: their X values are 2, 1 and 0.5, so the largest is
    // 2, where the bind pose had 1.
    EXPECT_EQ(mo.GetExtents().Max.X, 2.0f);
}

// Bone IDs 3 and 7 have no bones behind them here. The weight table stores plain numbers, so it
// can be saved and loaded without a skeleton.
TEST(TMeshArchiveTest, SkinnedMeshObjectsKeepTheirBoneWeights)
{
    TMeshObjectList list;
    auto& mo = dynamic_cast<TSkeletonMeshObject&>(list.Add(std::make_unique<TSkeletonMeshObject>()));
    const TVertexBoneWeight half[2] = {{3, 0.25f}, {7, 0.75f}};
    EXPECT_EQ(mo.FindOrAdd(std::span<const TVertexBoneWeight>(half), {1, 2, 3}, {0, 0, 1}), 0);
    EXPECT_EQ(mo.FindOrAdd(std::span<const TVertexBoneWeight>(half), {4, 5, 6}, {0, 1, 0}), 1);
    const std::string bytes = SaveMeshObjectsToString(list);

    TMeshObjectList copy;
    LoadMeshObjectsFromString(bytes, copy);
    ASSERT_EQ(copy.Count(), 1);
    const auto* skin = dynamic_cast<const TSkeletonMeshObject*>(&copy[0]);
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->VerticeBoneWeightCount(), 2);
    ASSERT_EQ(skin->BonesPerVertex(), 2);
    // Weight takes the vertex first and the bone slot second: vertex 1, slot 1 is the {7, 0.75}
    // pair.
    EXPECT_EQ(skin->Weight(1, 1).BoneID, 7);
    EXPECT_EQ(skin->Weight(1, 0).Weight, 0.25f);
    EXPECT_EQ(skin->Vertices()[1].Z, 6.0f);
    // Cut inside the weight rows: refused, the target as it was.
    TMeshObjectList damaged;
    EXPECT_ANY_THROW(LoadMeshObjectsFromString(bytes.substr(0, bytes.size() - 6), damaged));
    EXPECT_EQ(damaged.Count(), 0);
}

/// An integer as the archive writes it: a tag, then the fewest bytes that hold it.
std::string TaggedInteger(std::int32_t value)
{
    foundation::TMemoryStream stream;
    {
        // The inner scope ends the writer's life before the stream is read, so nothing the writer
        // might still hold back can be lacking from the string.
        foundation::TBinaryWriter writer(stream);
        writer.WriteInteger(value);
    }
    return stream.DataString();
}

/// A skinned mesh object of two vertices with two bones each, its weight table header replaced by
/// count, bones per vertex and capacity.
std::string SkinWithWeightHeader(std::int32_t count, std::int32_t bonesPerVertex, std::int32_t capacity)
{
    // Starts from a well-formed archive so that the header numbers are the one thing wrong with
    // it. The two rows of two weights behind the header stay as they were written.
    TMeshObjectList list;
    auto& mo = dynamic_cast<TSkeletonMeshObject&>(list.Add(std::make_unique<TSkeletonMeshObject>()));
    const TVertexBoneWeight half[2] = {{3, 0.25f}, {7, 0.75f}};
    (void)mo.FindOrAdd(std::span<const TVertexBoneWeight>(half), {1, 2, 3}, {0, 0, 1});
    (void)mo.FindOrAdd(std::span<const TVertexBoneWeight>(half), {4, 5, 6}, {0, 1, 0});
    std::string bytes = SaveMeshObjectsToString(list);
    // Rebuilds the exact bytes the save wrote: 0, two rows, two bones per vertex and the present
    // capacity. It has to match the archive's own encoding and field order, or the search below
    // finds nothing.
    const std::string header =
        TaggedInteger(0) + TaggedInteger(2) + TaggedInteger(2) + TaggedInteger(mo.VerticeBoneWeightCapacity());
    // Searches from the end because the weight table lies at the tail of the archive, and the same
    // short run of small integers could also turn up earlier.
    const std::size_t at = bytes.rfind(header);
    TL_ASSERT(at != std::string::npos, "the weight table header in the archive");
    // The new header may differ in length, since an integer takes as few bytes as hold it: 2 fits
    // in one byte but 1 << 24 needs four. The string is therefore spliced and not overwritten in
    // place.
    bytes.replace(at, header.size(),
                  TaggedInteger(0) + TaggedInteger(count) + TaggedInteger(bonesPerVertex) + TaggedInteger(capacity));
    return bytes;
}

// Archives a one-vertex mesh with the given set indices. The setters accept values out of range,
// which is what lets the damaged numbers reach the archive and be checked on loading.
std::string MeshWithSetIndices(std::int32_t binormals, std::int32_t tangents)
{
    TMeshObjectList list;
    TMeshObject& mo = TMeshObject::CreateOwned(list);
    mo.Vertices().Add(0.0f, 0.0f, 0.0f);
    mo.SetBinormalsTexCoordIndex(binormals);
    mo.SetTangentsTexCoordIndex(tangents);
    return SaveMeshObjectsToString(list);
}

// Puts the given ID on a child of a valid root, so a loader must check IDs below the top level as
// well.
std::string SkeletonWithBoneID(std::int32_t id)
{
    TSkeleton skeleton;
    skeleton.RootBones().AddBone(0, "root").AddBone(id, "damaged");
    return SaveSkeletonToString(skeleton);
}

// One damaged archive and the error it should raise.
struct TDamagedArchiveCase
{
    const char* Name;
    // A plain function pointer, so the lambdas given for it cannot capture anything. The archive
    // is built when the test runs, not when the cases are registered.
    std::string (*Archive)();
    bool Skeleton;       ///< a skeleton archive, else mesh objects
    const char* Message; ///< found in the error
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TDamagedArchiveCase& c, std::ostream* os) { *os << c.Name; }

class TDamagedArchiveTest : public ::testing::TestWithParam<TDamagedArchiveCase>
{
};

// Each load sits in two nested try blocks: the inner one checks that the target is unchanged and
// rethrows, the outer one checks the type and the message. An exception other than EReadError
// leaves the test and fails it.
TEST_P(TDamagedArchiveTest, RefusedBeforeAnyTableIsMadeAndNothingChanged)
{
    const TDamagedArchiveCase& c = GetParam();
    const std::string bytes = c.Archive();
    try {
        if (c.Skeleton) {
            TSkeleton skeleton;
            // The skeleton starts with a bone of its own, so a loader that clears its target
            // before it has checked the archive is caught.
            skeleton.RootBones().AddBone(5, "kept");
            try {
                LoadSkeletonFromString(bytes, skeleton);
            } catch (...) {
                ASSERT_EQ(skeleton.RootBones().Count(), 1);
                EXPECT_EQ(skeleton.RootBones()[0].FName, "kept");
                throw;
            }
        } else {
            TMeshObjectList target;
            try {
                LoadMeshObjectsFromString(bytes, target);
            } catch (...) {
                EXPECT_EQ(target.Count(), 0);
                throw;
            }
        }
        // Reached only if the load returned normally, which for a damaged archive is the failure.
        FAIL() << "accepted";
    } catch (const foundation::EReadError& e) {
        EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
}

// The IDs lie at both ends: the largest 32-bit value and a negative one. In the tangent case the
// binormal index 2 is accepted and 64 is the one named. The last case claims 16777216 rows of four
// bones, 67108864 weights, where two rows of two follow.
INSTANTIATE_TEST_SUITE_P(
    Archives, TDamagedArchiveTest,
    ::testing::Values(
        TDamagedArchiveCase{"HugeBoneID", [] { return SkeletonWithBoneID(0x7FFFFFFF); }, true, "bone ID 2147483647"},
        TDamagedArchiveCase{"BoneIDBelowNone", [] { return SkeletonWithBoneID(-2); }, true, "bone ID -2"},
        TDamagedArchiveCase{"HugeBinormalSetIndex", [] { return MeshWithSetIndices(1000000, 1); }, false,
                            "texture coordinate set index 1000000"},
        TDamagedArchiveCase{"TangentSetIndexPastTheSets", [] { return MeshWithSetIndices(2, 64); }, false,
                            "texture coordinate set index 64"},
        TDamagedArchiveCase{"WeightRowsBeyondTheStream",
                            [] { return SkinWithWeightHeader(1 << 24, 4, 1 << 24); }, false,
                            "the stream holds"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TMeshArchiveTest, WeightTableIsSizedByItsRowsNotTheStoredRoom)
{
    // Room for 2^25 rows of two bones, two rows stored: the table holds the two.
    TMeshObjectList copy;
    // The capacity in the header is far larger than the data. Loading must succeed, with the row
    // count and not the capacity deciding how much is allocated, so the capacity read back is 2.
    LoadMeshObjectsFromString(SkinWithWeightHeader(2, 2, 1 << 25), copy);
    ASSERT_EQ(copy.Count(), 1);
    const auto& skin = dynamic_cast<const TSkeletonMeshObject&>(copy[0]);
    EXPECT_EQ(skin.VerticeBoneWeightCount(), 2);
    EXPECT_EQ(skin.VerticeBoneWeightCapacity(), 2);
    EXPECT_EQ(skin.Weight(1, 1).BoneID, 7);
    EXPECT_EQ(skin.Weight(1, 0).Weight, 0.25f);
}

/// A mesh object class of a program's own, created by name once registered.
class TTaggedMeshObject : public TMeshObject
{
public:
    // This name is what the archive writes and looks up again on loading, so it must equal the
    // name given to RegisterMeshObjectClass.
    [[nodiscard]] const char* ClassName() const override { return "TTaggedMeshObject"; }
};

TEST(TMeshArchiveTest, ClassesRegisteredByNameAreCreatedByTheArchive)
{
    // This must be asked before the registration further down: an unknown name yields null and not
    // an exception. The two checks after it show that built-in classes need no registration by the
    // program.
    EXPECT_EQ(CreateMeshObjectByName("TTaggedMeshObject"), nullptr);
    EXPECT_NE(CreateMeshObjectByName("TSkeletonMeshObject"), nullptr);
    EXPECT_NE(CreateFaceGroupByName("TOBJFGVertexNormalTexIndexList"), nullptr);
    TMeshObjectList list;
    list.Add(std::make_unique<TTaggedMeshObject>()).Vertices().Add(1.0f, 2.0f, 3.0f);
    RegisterMeshObjectClass("TTaggedMeshObject", [] { return std::make_unique<TTaggedMeshObject>(); });
    TMeshObjectList copy;
    LoadMeshObjectsFromString(SaveMeshObjectsToString(list), copy);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_STREQ(copy[0].ClassName(), "TTaggedMeshObject");
    EXPECT_EQ(copy[0].Vertices()[0].Y, 2.0f);
}

/// No byte of the message is a control byte, a DEL or above 126.
void ExpectPrintable(const std::string& message)
{
    // The double bound works whether char is signed or not: a byte above 127 is either negative
    // and fails the first test, or large and fails the second.
    for (const char ch : message)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "raw byte in " << message;
}

// Names and numbers from a file end up in error messages, so control bytes in them must be shown
// as escapes. Both the binary mesh archive and the text list of ranges are tried.
TEST(TMeshArchiveTest, MessagesQuoteWhatTheFilesHoldEscaped)
{
    TMeshObjectList list;
    list.Add(std::make_unique<TMeshObject>());
    std::string bytes = SaveMeshObjectsToString(list);
    // Adds a zero byte after each character, which is right for ASCII text only.
    const auto utf16 = [](std::string_view text) { // the archive's strings are UTF-16LE
        std::string out;
        for (const char c : text)
            out += {c, '\0'};
        return out;
    };
    const std::size_t at = bytes.find(utf16("TMeshObject"));
    ASSERT_NE(at, std::string::npos);
    // Both names have 11 characters, 22 bytes in UTF-16, so the stored length stays true and the
    // loader reads the whole name. The explicit 11 is needed because the text contains a zero
    // byte, at which a plain literal would end.
    bytes.replace(at, 22, utf16(std::string_view("T\x1B[31m\rXY\0!", 11))); // a name of the same length
    try {
        LoadMeshObjectsFromString(bytes, list);
        FAIL() << "accepted";
    } catch (const foundation::EFilerException& e) {
        // The doubled backslashes stand for single ones: the message holds the visible characters
        // \x1B, \r and \x00 in place of the bytes themselves.
        EXPECT_NE(std::string(e.what()).find("'T\\x1B[31m\\rXY\\x00!'"), std::string::npos) << e.what();
        ExpectPrintable(e.what());
    }
    TActorAnimations ranges(nullptr);
    // The first text has control bytes where the start frame belongs, the second where the kind of
    // range belongs, so two different checks of the parser produce the message.
    for (const char* bad : {"AAF\r\n1\r\n\"a\",\x7F\x1B,2\r\n", "AAF\r\n1\r\n\"a\",1,2,\x1B]0;x\x07\r\n"}) {
        try {
            ranges.LoadFromText(bad);
            FAIL() << "accepted";
        } catch (const EActorAnimationError& e) {
            ExpectPrintable(e.what());
        }
    }
}

TEST(TMeshArchiveTest, SceneFilesCreateTheMeshObjectsByClassName)
{
    for (const char* name : {"TGLFreeForm", "TGLActor"}) {
        // Looks up a factory by class name and creates an object from it; comparing ClassName
        // shows that the name leads to the right class.
        const scene::TSceneObjectFactory create = scene::FindSceneObjectClass(name);
        ASSERT_NE(create, nullptr) << name;
        EXPECT_STREQ(create()->ClassName(), name);
    }
}

// Saves a skeleton with nested bones, two roots, frames and a collider, reads it back and
// compares. The copy is then used as the target of truncated archives.
TEST(TMeshArchiveTest, SkeletonRoundTrip)
{
    TSkeleton skeleton;
    TSkeletonBone& hip = skeleton.RootBones().AddBone(0, "hip");
    hip.AddBone(1, "thigh").FColor = 0xFF00FF00u;
    skeleton.RootBones().AddBone(2, "prop");
    for (int f = 0; f < 2; ++f) {
        TSkeletonFrame& frame = skeleton.AddFrame();
        frame.FName = "frame" + std::to_string(f);
        frame.FPosition.Add(float(f), 0.0f, 0.0f);
        frame.FRotation.Add(0.0f, 0.5f, 0.0f);
        frame.FQuaternion.Add(foundation::TQuaternion{{0, 0, 0}, 1});
        frame.FTransformMode = TSkeletonFrameTransform::sftQuaternion;
    }
    auto& collider = *skeleton.Colliders().emplace_back(std::make_unique<TSkeletonCollider>(&skeleton));
    collider.SetBone(&hip);
    collider.SetLocalMatrix(foundation::TranslationMatrixFromVector3f({0, 2, 0}));
    const std::string bytes = SaveSkeletonToString(skeleton);

    TSkeleton copy;
    LoadSkeletonFromString(bytes, copy);
    EXPECT_EQ(copy.BoneCount(), skeleton.BoneCount());
    ASSERT_NE(copy.BoneByID(1), nullptr);
    EXPECT_EQ(copy.BoneByID(1)->FName, "thigh");
    EXPECT_EQ(copy.BoneByID(1)->FColor, 0xFF00FF00u);
    EXPECT_EQ(copy.BoneByID(1)->Owner(), copy.BoneByID(0)); // the child under its parent
    ASSERT_EQ(copy.Frames().size(), 2u);
    EXPECT_EQ(copy.Frames()[1]->FName, "frame1");
    EXPECT_EQ(copy.Frames()[1]->FPosition[0].X, 1.0f);
    EXPECT_EQ(copy.Frames()[1]->FRotation[0].Y, 0.5f);
    EXPECT_EQ(copy.Frames()[1]->FQuaternion.Count(), 1);
    EXPECT_EQ(copy.Frames()[1]->FTransformMode, TSkeletonFrameTransform::sftQuaternion);
    ASSERT_EQ(copy.Colliders().size(), 1u);
    // The link to the bone has to be made anew on loading: the collider must point at the copy's
    // own bone 0, not at hip in the first skeleton.
    EXPECT_EQ(copy.Colliders()[0]->Bone(), copy.BoneByID(0));
    EXPECT_EQ(copy.Colliders()[0]->LocalMatrix().W.Y, 2.0f);
    // Saving the copy must give the same bytes, which also covers stored values that are not
    // compared one by one above.
    EXPECT_EQ(SaveSkeletonToString(copy), bytes);

    // Cut short: refused, and the skeleton read before is left whole.
    for (std::size_t cut : {std::size_t(0), bytes.size() / 2, bytes.size() - 1}) {
        // Tries an empty archive, half of one and one short by a single byte. The last shows that
        // the target may be changed only after the archive has been read to its end.
        EXPECT_ANY_THROW(LoadSkeletonFromString(bytes.substr(0, cut), copy)) << cut;
        EXPECT_EQ(copy.BoneCount(), skeleton.BoneCount());
        EXPECT_EQ(copy.Frames().size(), 2u);
        EXPECT_EQ(copy.Colliders().size(), 1u);
    }
}

// The frame range, the mode and the current frame of an actor, with the frame that should follow.
struct TNextFrameCase
{
    const char* Name;
    TActorAnimationMode Mode;
    std::int32_t Start, End, Current, Next;
};

class TActorNextFrameTest : public ::testing::TestWithParam<TNextFrameCase>
{
};

/// An actor of 10 morph frames.
void TenFrames(TGLActor& actor)
{
    // The vertex of each target has its frame number as X, so a posed X tells which frame, or
    // which blend of two, is shown.
    auto& mo = actor.MeshObjects().Add(std::make_unique<TMorphableMeshObject>());
    for (int f = 0; f < 10; ++f)
        dynamic_cast<TMorphableMeshObject&>(mo).MorphTargets().Add().Vertices().Add(float(f), 0.0f, 0.0f);
}

TEST_P(TActorNextFrameTest, FollowsTheMode)
{
    const TNextFrameCase& c = GetParam();
    TGLActor actor;
    TenFrames(actor);
    actor.SetEndFrame(c.End);
    actor.SetStartFrame(c.Start);
    actor.SetCurrentFrame(c.Current);
    actor.FAnimationMode = c.Mode;
    EXPECT_EQ(actor.NextFrameIndex(), c.Next);
}

// At the end of 0 to 4 a loop goes back to 0, while playing once stays at 4. Backwards, frame 2 of
// 2 to 6 wraps to 6. Bouncing backwards steps from 4 to 3, and external control keeps 5 as it is.
INSTANTIATE_TEST_SUITE_P(
    Modes, TActorNextFrameTest,
    ::testing::Values(TNextFrameCase{"LoopWraps", TActorAnimationMode::aamLoop, 0, 4, 4, 0},
                      TNextFrameCase{"LoopBackwardWraps", TActorAnimationMode::aamLoopBackward, 2, 6, 2, 6},
                      TNextFrameCase{"PlayOnceStops", TActorAnimationMode::aamPlayOnce, 0, 4, 4, 4},
                      TNextFrameCase{"BounceBack", TActorAnimationMode::aamBounceBackward, 2, 6, 4, 3},
                      TNextFrameCase{"External", TActorAnimationMode::aamExternal, 0, 9, 5, 5}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TGLActorTest, TimeAdvancesWholeFramesAndPoses)
{
    // Time reaches the actor the way it reaches every object: through its scene.
    scene::TGLScene scene;
    TGLActor& actor = scene.Objects().AddNewChild<TGLActor>();
    TenFrames(actor);
    actor.SetEndFrame(9);
    actor.FAnimationMode = TActorAnimationMode::aamLoop;
    std::vector<std::int32_t> shown;
    actor.SetOnFrameChanged([&](TGLActor& sender) { shown.push_back(sender.CurrentFrame()); });
    double childTime = 0;
    TGLActor& rider = static_cast<TGLActor&>(actor.AddChild(std::make_unique<TGLActor>()));
    rider.SetOnProgress([&](foundation::TObject&, double deltaTime, double) { childTime += deltaTime; });
    // A quarter of a second moves the actor 2.5 frames: frame 2 with a remainder of 0.5. The
    // handler is called for each whole frame passed, so it reports 1 and then 2.
    scene.Progress(0.25, 0.25);
    EXPECT_EQ(actor.CurrentFrame(), 2);
    EXPECT_FLOAT_EQ(actor.CurrentFrameDelta(), 0.5f);
    EXPECT_EQ(shown, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(childTime, 0.25); // the scene object's progress still runs
    // Posing blends targets 2 and 3 by the remainder: 2 + (3 - 2) x 0.5 = 2.5.
    actor.PoseMesh();
    EXPECT_FLOAT_EQ(actor.MeshObjects()[0].Vertices()[0].X, 2.5f);
}

TEST(TGLActorTest, FrameEventsDirectFramesAndRangesByIndex)
{
    TGLActor actor;
    TenFrames(actor);
    actor.SetEndFrame(4);
    // The current frame is set before the handlers are attached, so this change is not in the
    // recorded events.
    actor.SetCurrentFrame(3);
    actor.FAnimationMode = TActorAnimationMode::aamLoop;
    std::string events;
    actor.SetOnFrameChanged([&](TGLActor& a) { events += "f" + std::to_string(a.CurrentFrame()); });
    actor.SetOnEndFrameReached([&](TGLActor&) { events += "E"; });
    actor.SetOnStartFrameReached([&](TGLActor&) { events += "S"; });
    // Two steps from frame 3 in the range 0 to 4: first to 4, reported as a change and then as the
    // end, then round to 0, reported as a change and then as the start.
    actor.NextFrame(2);
    EXPECT_EQ(events, "f4Ef0S");

    events.clear();
    actor.SetCurrentFrameDirect(7); // beyond the range, as it is, and quietly
    EXPECT_EQ(actor.CurrentFrame(), 7);
    EXPECT_EQ(events, "");

    actor.Animations().Add().SetAsString("\"walk\",1,3,morph");
    actor.Animations().Add().SetAsString("\"run\",5,8,morph");
    // Index 1 is the second range, "run", and switching to it sets the start, the end and the
    // current frame together.
    actor.SwitchToAnimation(1);
    EXPECT_EQ(actor.StartFrame(), 5);
    EXPECT_EQ(actor.EndFrame(), 8);
    EXPECT_EQ(actor.CurrentFrame(), 5);
    // An index on either side of the list is ignored without an exception, and play stays where it
    // was.
    for (const std::int32_t outside : {-1, 2})
        actor.SwitchToAnimation(outside);
    EXPECT_EQ(actor.CurrentFrame(), 5);

    // A pending switch to a range that goes is dropped with it.
    actor.SwitchToAnimation(0, true);
    // The second argument makes the switch wait and leaves the range now playing in force. Once
    // the list is cleared, play goes on in 5 to 8, so the next frame after 5 is 6.
    ASSERT_TRUE(actor.IsSwitchingAnimation());
    actor.Animations().Clear();
    EXPECT_FALSE(actor.IsSwitchingAnimation());
    EXPECT_EQ(actor.NextFrameIndex(), 6);
}

// Copies an actor indirectly, as the child of a group, so the copying of children is covered
// together with the actor's own state.
TEST(TGLActorTest, CopiesTakeTheMeshRangesAndPlay)
{
    scene::TGLScene scene;
    scene::TGLBaseSceneObject& group = scene.Objects().AddNewChild<scene::TGLBaseSceneObject>();
    TGLActor& actor = group.AddNewChild<TGLActor>();
    TenFrames(actor);
    actor.Animations().Add().SetAsString("\"walk\",2,6,morph");
    actor.SwitchToAnimation("walk");
    actor.SetCurrentFrame(4);
    actor.FAnimationMode = TActorAnimationMode::aamBounceForward;

    // CreateSameClass supplies an object of the group's class and Assign then fills it, children
    // included, which is why the copied actor is looked for among the children.
    const std::unique_ptr<scene::TGLBaseSceneObject> copy = group.CreateSameClass();
    copy->Assign(&group);
    ASSERT_EQ(copy->Count(), 1);
    auto* copied = dynamic_cast<TGLActor*>(&copy->Children(0));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->FrameCount(), 10);
    EXPECT_EQ(copied->Animations().Count(), 1);
    EXPECT_EQ(copied->Animations()[0].AsString(), "\"walk\",2,6,morph");
    EXPECT_EQ(copied->StartFrame(), 2);
    EXPECT_EQ(copied->EndFrame(), 6);
    EXPECT_EQ(copied->CurrentFrame(), 4);
    EXPECT_EQ(copied->FAnimationMode, TActorAnimationMode::aamBounceForward);
    EXPECT_TRUE(copied->ObjectStyle().Contains(scene::TGLObjectStyle::osDirectDraw));
    // Posing the copy at frame 4 must give X = 4, which shows that the morph targets came over and
    // not just the frame numbers.
    copied->PoseMesh();
    EXPECT_FLOAT_EQ(copied->MeshObjects()[0].Vertices()[0].X, 4.0f);
}

TEST(TGLActorTest, SynchronizeTakesTheReferencesPlayWhereTheFramesExist)
{
    TGLActor reference, follower, shorter;
    TenFrames(reference);
    TenFrames(follower);
    auto& mo = shorter.MeshObjects().Add(std::make_unique<TMorphableMeshObject>());
    for (int f = 0; f < 4; ++f)
        dynamic_cast<TMorphableMeshObject&>(mo).MorphTargets().Add().Vertices().Add(float(f), 0.0f, 0.0f);
    // The two names differ in case and the two ranges in extent: the follower matches the range by
    // name, ignoring case, and switches to the one in its own list.
    reference.Animations().Add().SetAsString("\"Walk\",1,8,morph");
    follower.Animations().Add().SetAsString("\"walk\",0,9,morph");
    reference.SetEndFrame(7);
    reference.SetStartFrame(2);
    reference.SetCurrentFrame(5);
    reference.FAnimationMode = TActorAnimationMode::aamLoop;
    reference.FFrameInterpolation = TActorFrameInterpolation::afpNone;
    // The waiting switch does not touch the range yet, so the follower still receives 2 to 7 with
    // frame 5.
    reference.SwitchToAnimation("Walk", true);

    follower.Synchronize(&reference);
    EXPECT_EQ(follower.StartFrame(), 2);
    EXPECT_EQ(follower.EndFrame(), 7);
    EXPECT_EQ(follower.CurrentFrame(), 5);
    EXPECT_EQ(follower.FAnimationMode, TActorAnimationMode::aamLoop);
    EXPECT_EQ(follower.FFrameInterpolation, TActorFrameInterpolation::afpNone);
    EXPECT_TRUE(follower.IsSwitchingAnimation()); // to its own range of that name

    shorter.Synchronize(&reference); // 4 frames: only the start is within them
    // With frames 0 to 3, the reference's start of 2 exists but its end of 7 and current frame of
    // 5 do not, so those two keep their own 0. There is no range called "walk" either, so no
    // switch is pending.
    EXPECT_EQ(shorter.StartFrame(), 2);
    EXPECT_EQ(shorter.EndFrame(), 0);
    EXPECT_EQ(shorter.CurrentFrame(), 0);
    EXPECT_FALSE(shorter.IsSwitchingAnimation());
    // A null reference is accepted and changes nothing.
    shorter.Synchronize(nullptr);
    EXPECT_EQ(shorter.StartFrame(), 2);
}

TEST(TSkeletonTest, SynchronizeTakesTheReferencesPose)
{
    TSkeleton reference, follower;
    for (TSkeleton* s : {&reference, &follower}) {
        s->RootBones().AddBone(0, "hip");
        for (int f = 0; f < 2; ++f) {
            TSkeletonFrame& frame = s->AddFrame();
            frame.FPosition.Add(float(3 * f), 0.0f, 0.0f);
            frame.FRotation.Add(0.0f, 0.0f, 0.0f);
        }
    }
    // Only the reference is moved to frame 1, where the hip is at 3. The follower's 3 must
    // therefore come from Synchronize, and the last check shows that the pose was copied and not
    // taken away.
    reference.MorphTo(1);
    follower.Synchronize(reference);
    EXPECT_EQ(follower.CurrentFrame()->FPosition[0].X, 3.0f);
    EXPECT_EQ(reference.CurrentFrame()->FPosition[0].X, 3.0f);
}

TEST(TGLAnimationControlerTest, BlendEntriesFollowTheRatio)
{
    // Declared outside the inner block so that it outlives the actor, whose destruction has to
    // clear the pointer back to it.
    TGLAnimationControler controler;
    {
        TGLActor actor;
        TActorAnimation& wave = actor.Animations().Add();
        wave.SetAsString("\"wave\",2,7,skeleton");
        controler.SetActor(&actor);
        // The name is matched without regard to case, so "WAVE" finds "wave".
        controler.SetAnimationName("WAVE");
        // The ratio is limited to 1. At 1 the position is the last frame, 7, and the second index
        // stays at 7 too, as 8 would lie outside the range.
        controler.SetRatio(1.5f);
        EXPECT_EQ(controler.Ratio(), 1.0f);
        TBlendedLerpInfo info;
        ASSERT_TRUE(controler.FillBlendEntry(info));
        EXPECT_EQ(info.frameIndex1, 7);
        EXPECT_EQ(info.frameIndex2, 7);
        controler.SetRatio(0.3f);
        ASSERT_TRUE(controler.FillBlendEntry(info));
        EXPECT_EQ(info.frameIndex1, 3); // 2 + 5 x 0.3 = 3.5
        EXPECT_EQ(info.frameIndex2, 4);
        EXPECT_FLOAT_EQ(info.lerpFactor, 0.5f);
        // A disabled controler returns false, so the caller must not use info, but it stays in the
        // actor's list.
        controler.SetEnabled(false);
        EXPECT_FALSE(controler.FillBlendEntry(info));
        EXPECT_EQ(actor.Controlers().size(), 1u);
    }
    EXPECT_EQ(controler.Actor(), nullptr); // the actor went and took the link with it
}

TEST(TActorAnimationsTest, RangesAndTheirFile)
{
    TGLActor actor;
    TActorAnimation& walk = actor.Animations().Add();
    // The kind is read without regard to case and written back in lower case.
    walk.SetAsString("\"walk\",10,20,Skeleton");
    EXPECT_EQ(walk.Reference(), TActorAnimationReference::aarSkeleton);
    EXPECT_EQ(walk.AsString(), "\"walk\",10,20,skeleton");
    // One text has an unknown kind and the other lacks the end frame. Both must be refused before
    // anything is assigned, so the range still reads as it did.
    EXPECT_THROW(walk.SetAsString("\"walk\",10,20,bones"), EActorAnimationError);
    EXPECT_THROW(walk.SetAsString("\"walk\",10"), EActorAnimationError);
    EXPECT_EQ(walk.AsString(), "\"walk\",10,20,skeleton");

    TActorAnimations read(&actor);
    // Reading accepts bare line feeds although saving writes CR LF. A range without a kind is
    // taken as a morph range.
    read.LoadFromText("AAF\n1\n\"run fast\",1,5\n");
    EXPECT_EQ(read[0].FName, "run fast");
    EXPECT_EQ(read[0].Reference(), TActorAnimationReference::aarMorph);
    EXPECT_EQ(read.FindName("RUN FAST"), &read[0]);
    const std::string saved = actor.Animations().SaveToText();
    EXPECT_EQ(saved, "AAF\r\n1\r\n\"walk\",10,20,skeleton\r\n");
    // In turn: a wrong first line, a count that is no number, fewer ranges than the count
    // promises, and a start frame that is no number.
    for (const char* bad : {"AAX\r\n0\r\n", "AAF\r\nmany\r\n", "AAF\r\n2\r\n\"a\",1,2\r\n", "AAF\r\n1\r\n\"a\",x,2\r\n"})
        EXPECT_THROW(read.LoadFromText(bad), EActorAnimationError) << bad;
    EXPECT_EQ(read.Count(), 1); // a refused file changes nothing
}

struct TFrameConversionCase
{
    const char* Name;
    foundation::TVector3f Rotation; ///< radians about X, Y, Z
    // Whether the list converted from is kept; if not, it is empty after the conversion.
    bool Keep;
};

class TSkeletonFrameConversionTest : public ::testing::TestWithParam<TFrameConversionCase>
{
};

TEST_P(TSkeletonFrameConversionTest, QuaternionsPoseAsTheRotationsAndConvertBack)
{
    const TFrameConversionCase& c = GetParam();
    TSkeleton skeleton;
    TSkeletonFrame& frame = skeleton.AddFrame();
    frame.FPosition.Add(1.0f, 2.0f, 3.0f);
    frame.FRotation.Add(c.Rotation);
    // Taken by value before the conversion, because the same frame later returns its matrices from
    // the quaternions.
    const TMatrix4f posed = frame.LocalMatrixList()[0];

    // The second argument also switches the frame's mode, so that it poses from the list just
    // made.
    skeleton.Frames().ConvertRotationsToQuaternions(c.Keep, true);
    TSkeletonFrame& converted = skeleton.Frames().GetSkeletonFrame(0);
    EXPECT_EQ(converted.FTransformMode, TSkeletonFrameTransform::sftQuaternion);
    EXPECT_EQ(converted.FRotation.Count(), c.Keep ? 1 : 0);
    const TMatrix4f fromQuaternion = converted.LocalMatrixList()[0];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(fromQuaternion[i][j], posed[i][j], 1e-5f) << i << ", " << j;

    // Converted still refers to the same frame here, since the conversion changes the frames in
    // place.
    skeleton.Frames().ConvertQuaternionsToRotations(c.Keep, true);
    EXPECT_EQ(converted.FTransformMode, TSkeletonFrameTransform::sftRotation);
    EXPECT_EQ(converted.FQuaternion.Count(), c.Keep ? 1 : 0);
    // When both lists are kept, the rotations are still there as the way back begins. A count of 1
    // shows that they are replaced and not appended to.
    ASSERT_EQ(converted.FRotation.Count(), 1);
    EXPECT_NEAR(converted.FRotation[0].X, c.Rotation.X, 1e-5f);
    EXPECT_NEAR(converted.FRotation[0].Y, c.Rotation.Y, 1e-5f);
    EXPECT_NEAR(converted.FRotation[0].Z, c.Rotation.Z, 1e-5f);
}

// The angles stay between -pi and pi, so that the same numbers can come back. An angle beyond that
// poses the same as one a full turn less, and a matrix or quaternion cannot tell the two apart.
INSTANTIATE_TEST_SUITE_P(Angles, TSkeletonFrameConversionTest,
                         ::testing::Values(TFrameConversionCase{"NoTurn", {0, 0, 0}, false},
                                           TFrameConversionCase{"EveryAxis", {0.3f, -0.2f, 0.5f}, false},
                                           TFrameConversionCase{
                                               "WideTurnsKeptBoth", {2.5f, 1.0f, -3.0f}, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TSkeletonFrameListTest, ConversionsLeaveTheModeUnlessAskedAndRefuseAnIndexOutside)
{
    TSkeleton skeleton;
    TSkeletonFrame& frame = skeleton.AddFrame();
    frame.FRotation.Add(0.0f, 0.0f, 0.5f);
    (void)frame.LocalMatrixList();
    // The matrices were asked for just before, so a cached list exists at this point. The
    // rotations are dropped and the mode still says rotation, so the frame must give an empty list
    // and not the cached one.
    skeleton.Frames().ConvertRotationsToQuaternions(false, false);
    EXPECT_EQ(frame.FTransformMode, TSkeletonFrameTransform::sftRotation);
    EXPECT_TRUE(frame.LocalMatrixList().empty()); // no rotations left to pose from: none stale
    // There is one frame, so 1 is the first index outside the list.
    EXPECT_THROW((void)skeleton.Frames().GetSkeletonFrame(1), foundation::EAssertionFailed);
}

TEST(TActorAnimationsTest, SetToStringsListsTheRangeNamesOnly)
{
    TGLActor actor;
    actor.Animations().Add().FName = "walk";
    actor.Animations().Add().FName = "run fast";
    // The entry already there must be gone afterwards: SetToStrings replaces the contents and does
    // not append.
    std::vector<std::string> names{"stale"};
    actor.Animations().SetToStrings(names);
    EXPECT_EQ(names, (std::vector<std::string>{"walk", "run fast"}));
}

} // namespace
} // namespace tl::mesh
