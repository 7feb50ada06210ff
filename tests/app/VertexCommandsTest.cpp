// The per-vertex command buttons on the headless window: a click reads the selection points and
// the control rows, changes the world, records itself, keeps the selection, and ends its busy
// phase on every path (a chooser answered by "Validate", a memory-limit stop).
#include "tests/app/WindowTestSupport.h"

#include "app/window/SelectionBinding.h"
#include "scene/objects/Objects.h"
#include "tests/support/GpuScenes.h"

namespace tl::app::testing {
namespace {

class TVertexCommandsTest : public TFormFixture
{
protected:
    TVertexCommandsTest()
    {
        Start();
        simulation::TSimulationWorld& world = Form->World();
        world.AddCollisionItem(testsupport::MakeSphereItem({1, -2, 1}, 1.0f, 0.7f));
        auto actor = std::make_unique<simulation::TDynamicActor>();
        const std::int32_t base = world.FParticles.Count();
        for (std::int32_t v = 0; v < 9; ++v) {
            const simulation::TVector3f p{float(v % 3), 0.0f, float(v / 3)};
            actor->FVertexPositions.push_back(p);
            world.AddParticle(p);
        }
        actor->AttachParticles(world.FParticles, base);
        Cloth = &world.SetClothActor(std::move(actor));
        Form->FActiveSceneItem = Cloth;
        auto& points = Form->SelectionPoints();
        for (const auto& p : Cloth->FVertexPositions) {
            points.Positions().Add(p);
            points.Colors().Add(TVector4f{0, 0, 1, 1});
        }
    }
    void Select(std::initializer_list<std::int32_t> vertices)
    {
        for (std::int32_t v : vertices)
            Form->SelectionPoints().Colors().Put(v, TVector4f{1, 0, 0, 1});
    }
    const std::vector<std::string>& Messages() { return Services.ScriptedGui.Messages; }

    simulation::TDynamicActor* Cloth = nullptr;
};

TEST_F(TVertexCommandsTest, FixedVerticesAreAppliedOrRemovedWithCtrlAndRecorded)
{
    Select({1, 4});
    Form->Control("Apply fixed vertices").UserActivate();
    const auto& p = Form->World().FParticles;
    EXPECT_EQ(p.FIsPinned[1], 1);
    EXPECT_EQ(p.FIsPinned[4], 1);
    EXPECT_EQ(p.FIsPinned[0], 0);
    ASSERT_FALSE(Form->FHistory.empty());
    EXPECT_EQ(Form->FHistory.back(), "Fixed vertices(Selected vertices:[1,4])");
    EXPECT_EQ(Form->FMemory2.Count(), 2);
    EXPECT_EQ(Form->SelectionPoints().Colors()[1].X, 0.0f); // the flash ends with every point blue
    EXPECT_EQ(Form->BusyDepth(), 0);

    Select({4});
    Services.ScriptedGui.CtrlDown = true;
    Form->Control("Apply fixed vertices").UserActivate();
    EXPECT_EQ(p.FIsPinned[4], 0);
    EXPECT_EQ(p.FNoSelfCollision[4], 1);
}

TEST_F(TVertexCommandsTest, NothingSelectedIsRefusedWithTheMessage)
{
    Form->Control("Nail to collision").UserActivate();
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "Some vertices must be selected before using this function!");
    EXPECT_EQ(Form->World().FAnchorSprings.Count(), 0);
    EXPECT_EQ(Form->BusyDepth(), 0);
}

TEST_F(TVertexCommandsTest, NailAsksForTheItemAndTakesTheValidatedOne)
{
    auto hat = std::make_unique<simulation::TCollisionItem>();
    hat->FNodeName = "Hat";
    hat->FVertexPositions = {{0, 5, 0}, {0, 1, 0}};
    Form->World().AddCollisionItem(std::move(hat));
    Services.OnPump = [this] { Form->ValidateCollisionItem(1); };
    Select({0});
    Form->Control("Nail to collision").UserActivate();
    EXPECT_EQ(Form->CollisionItemChoices(), (std::vector<std::string>{"Sphere", "Hat"}));
    const auto& a = Form->World().FAnchorSprings;
    ASSERT_EQ(a.Count(), 1);
    EXPECT_EQ(a.FTargetItem[0], 1);
    EXPECT_EQ(a.FTargetVertex[0], 1);
    EXPECT_EQ(Form->BusyDepth(), 0);
}

TEST_F(TVertexCommandsTest, TheMemoryLimitStopsTheNailAndOpensTheHistoryPage)
{
    Services.Memory = Form->FMemoryLimit + 1;
    Select({0, 1, 2});
    Form->Control("Nail to collision").UserActivate();
    EXPECT_EQ(Form->World().FAnchorSprings.Count(), 0);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "Too many springs generated, you must change the parameters!");
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piSimulationHistory));
    EXPECT_EQ(Form->BusyDepth(), 0);
}

TEST_F(TVertexCommandsTest, AnAddedLayerFollowsItsClothWhenTheEngineSyncsIt)
{
    Select({4});
    Form->Control("Add layer").UserActivate();
    ASSERT_EQ(Form->World().CollisionItems().size(), 2u);
    EXPECT_TRUE(Form->World().FLayerMode);
    EXPECT_EQ(Form->FMemory1.Count(), 1); // no neighbour lists here: the vertex has no border
    for (auto& p : Cloth->FVertexPositions)
        p.Y += 2.0f;
    Form->SyncLayerItem(1);
    EXPECT_EQ(Form->World().CollisionItems()[1]->FVertexPositions[4].Y, 2.0f);
    EXPECT_TRUE(fs::exists(Exchange() / "Memory1.verts"));
}

TEST_F(TVertexCommandsTest, WithTheSelectionBoundTheMemoriesAndColoursAreTheSelectionModels)
{
    TSelectionBinding binding(*Form);
    binding.PointsFilled();
    editing::TSelectionEditor& editor = binding.Editor();
    editor.Points().PaintIndices(std::vector<std::int32_t>{2, 5}, editing::cSelectedColor);
    binding.Repaint(); // the scene's points mirror the model
    Form->Control("Apply fixed vertices").UserActivate();
    EXPECT_EQ(Form->World().FParticles.FIsPinned[5], 1);
    EXPECT_EQ(editor.FMemory2, (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(editor.Points().CountSelectedVertices(), 0); // the flash ends with every point blue
    EXPECT_EQ(Form->BusyDepth(), 0);
}

} // namespace
} // namespace tl::app::testing
