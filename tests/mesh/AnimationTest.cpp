#include <gtest/gtest.h>

#include "foundation/Assert.h"
#include "mesh/ActorAnimation.h"
#include "mesh/MorphMesh.h"
#include "mesh/Skeleton.h"

namespace tl::mesh {
namespace {

using foundation::cIdentityMatrix4f;

TEST(TSkeletonTest, BonesFramesAndRootMotion)
{
    TSkeleton skeleton;
    TSkeletonBone& root = skeleton.RootBones().AddBone(0, "hip");
    root.AddBone(1, "thigh");
    EXPECT_EQ(skeleton.BoneCount(), 3);
    EXPECT_EQ(skeleton.BoneByID(1)->FName, "thigh");
    EXPECT_EQ(skeleton.BoneByID(5), nullptr);

    for (int f = 0; f <= 4; ++f) { // the hip walks 2 along X per frame, the thigh sits 1 below it
        TSkeletonFrame& frame = skeleton.AddFrame();
        frame.FPosition.Add(float(2 * f), 0.0f, 0.0f);
        frame.FPosition.Add(0.0f, -1.0f, 0.0f);
        frame.FRotation.Add(0.0f, 0.0f, 0.0f);
        frame.FRotation.Add(0.0f, 0.0f, 0.0f);
    }
    const TMatrix4f local = skeleton.Frames()[1]->LocalMatrixList()[0];
    EXPECT_EQ(local.X.X, 1.0f);
    EXPECT_EQ(local.W.X, 2.0f);
    EXPECT_EQ(local.W.W, 1.0f);

    skeleton.MorphTo(3);
    skeleton.RootBones().PrepareGlobalMatrices();
    EXPECT_EQ(skeleton.BoneByID(1)->GlobalMatrix().W.X, 6.0f); // child = local x parent
    EXPECT_EQ(skeleton.BoneByID(1)->GlobalMatrix().W.Y, -1.0f);

    skeleton.MakeSkeletalTranslationStatic(3, 3);
    EXPECT_EQ(skeleton.Frames()[3]->FPosition[0].X, 6.0f);
    skeleton.MakeSkeletalTranslationStatic(0, 4);
    EXPECT_EQ(skeleton.Frames()[0]->FPosition[0].X, 0.0f);
    EXPECT_EQ(skeleton.Frames()[2]->FPosition[0].X, 0.0f); // 4 - 8 x 2/4
    EXPECT_EQ(skeleton.Frames()[4]->FPosition[0].X, 0.0f);
}

TEST(TMorphableMeshObjectTest, TargetsAndBlends)
{
    TMorphableMeshObject mo;
    mo.Vertices().Add(5.0f, 0.0f, 0.0f);
    mo.MorphTo(0); // no targets: nothing
    EXPECT_EQ(mo.Vertices()[0].X, 5.0f);
    for (float x : {0.0f, 4.0f}) {
        TMeshMorphTarget& target = mo.MorphTargets().Add();
        target.Vertices().Add(x, 0.0f, 0.0f);
        target.Normals().Add(0.0f, 0.0f, x + 1);
    }
    mo.Lerp(0, 1, 0.25f);
    EXPECT_EQ(mo.Vertices()[0].X, 1.0f);
    EXPECT_NEAR(mo.Normals()[0].Z, 1.0f, 1e-6f);
    mo.Lerp(0, 1, 1.0f);
    EXPECT_EQ(mo.Vertices()[0].X, 4.0f);
    EXPECT_EQ(mo.Normals()[0].Z, 5.0f); // shown as stored
    EXPECT_THROW(mo.MorphTo(2), foundation::EAssertionFailed);
}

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
    EXPECT_EQ(mo.FindOrAdd(0, {1, 1, 1}, {0, 0, 1}), 0);
    EXPECT_EQ(mo.FindOrAdd(0, {1, 1, 1}, {0, 0, 1}), 0);
    EXPECT_EQ(mo.FindOrAdd(0, {-0.0f, 1, 1}, {0, 0, 1}), 1); // -0 is another vertex
    EXPECT_EQ(mo.VerticeBoneWeightCapacity(), 17);
    const TVertexBoneWeight half[2] = {{0, 0.5f}, {1, 0.5f}};
    EXPECT_EQ(mo.FindOrAdd(std::span<const TVertexBoneWeight>(half), {0, 0, 0}, {1, 0, 0}), 2);

    skeleton.MorphTo(0);
    skeleton.RootBones().PrepareGlobalMatrices();
    mo.PrepareBoneMatrixInvertedMeshes();
    skeleton.MorphTo(1);
    skeleton.MorphMesh(true);
    EXPECT_EQ(mo.Vertices()[0].X, 2.0f); // one bone: moved with it
    EXPECT_EQ(mo.Vertices()[0].Y, 1.0f);
    EXPECT_EQ(mo.Normals()[0].Z, 1.0f);  // a translation keeps the normal
    EXPECT_EQ(mo.Vertices()[2].X, 0.5f); // two bones at half weight each: half of each move
    EXPECT_EQ(mo.Vertices()[2].Y, 1.5f);
    EXPECT_EQ(mo.GetExtents().Max.X, 2.0f);
}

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
    TGLActor actor;
    TenFrames(actor);
    actor.SetEndFrame(9);
    actor.FAnimationMode = TActorAnimationMode::aamLoop;
    actor.DoProgress(0.25);
    EXPECT_EQ(actor.CurrentFrame(), 2);
    EXPECT_FLOAT_EQ(actor.CurrentFrameDelta(), 0.5f);
    actor.PoseMesh();
    EXPECT_FLOAT_EQ(actor.MeshObjects()[0].Vertices()[0].X, 2.5f);
}

TEST(TGLAnimationControlerTest, BlendEntriesFollowTheRatio)
{
    TGLAnimationControler controler;
    {
        TGLActor actor;
        TActorAnimation& wave = actor.Animations().Add();
        wave.SetAsString("\"wave\",2,7,skeleton");
        controler.SetActor(&actor);
        controler.SetAnimationName("WAVE");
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
    walk.SetAsString("\"walk\",10,20,Skeleton");
    EXPECT_EQ(walk.Reference(), TActorAnimationReference::aarSkeleton);
    EXPECT_EQ(walk.AsString(), "\"walk\",10,20,skeleton");
    EXPECT_THROW(walk.SetAsString("\"walk\",10,20,bones"), EActorAnimationError);
    EXPECT_THROW(walk.SetAsString("\"walk\",10"), EActorAnimationError);
    EXPECT_EQ(walk.AsString(), "\"walk\",10,20,skeleton");

    TActorAnimations read(&actor);
    read.LoadFromText("AAF\n1\n\"run fast\",1,5\n");
    EXPECT_EQ(read[0].FName, "run fast");
    EXPECT_EQ(read[0].Reference(), TActorAnimationReference::aarMorph);
    EXPECT_EQ(read.FindName("RUN FAST"), &read[0]);
    const std::string saved = actor.Animations().SaveToText();
    EXPECT_EQ(saved, "AAF\r\n1\r\n\"walk\",10,20,skeleton\r\n");
    for (const char* bad : {"AAX\r\n0\r\n", "AAF\r\nmany\r\n", "AAF\r\n2\r\n\"a\",1,2\r\n", "AAF\r\n1\r\n\"a\",x,2\r\n"})
        EXPECT_THROW(read.LoadFromText(bad), EActorAnimationError) << bad;
    EXPECT_EQ(read.Count(), 1); // a refused file changes nothing
}

} // namespace
} // namespace tl::mesh
