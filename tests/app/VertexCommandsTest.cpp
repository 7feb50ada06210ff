// The per-vertex command buttons on the headless window: a click reads the selection points and
// the control rows, changes the world, records itself, keeps the selection, and ends its busy
// phase on every path (a chooser answered by "Validate", a memory-limit stop).
#include "tests/app/WindowTestSupport.h"

#include "app/ItemDisplays.h"
#include "app/window/panels/HistoryPage.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/panels/SelectionBinding.h"
#include "app/window/commands/VertexCommands.h"
#include "render/Material.h"
#include "render/MaterialLibrary.h"
#include "scene/objects/Objects.h"
#include "tests/support/GpuScenes.h"

namespace tl::app::testing {
namespace {

// Fixture with one sphere as collision item 0 and a flat 3 by 3 cloth sheet at y 0 as the active
// item. Selection is expressed purely by point colour, red for selected and blue for not, so the
// tests paint points and then activate a button.
class TVertexCommandsTest : public TFormFixture
{
protected:
    TVertexCommandsTest()
    {
        // Form exists only once Start has run, so the world cannot be filled earlier.
        Start();
        simulation::TSimulationWorld& world = Form->World();
        world.AddCollisionItem(testsupport::MakeSphereItem({1, -2, 1}, 1.0f, 0.7f));
        auto actor = std::make_unique<simulation::TDynamicActor>();
        // Taken before the particles are added, so that vertex v becomes particle base + v. The
        // tests index particle arrays directly by cloth vertex, which holds only while the cloth's
        // particles are the first in the world.
        const std::int32_t base = world.FParticles.Count();
        for (std::int32_t v = 0; v < 9; ++v) {
            // Vertices run along x first, then z: vertex 4 gives (1, 0, 1), the middle of the
            // sheet right above the sphere's centre, and vertex 5 gives (2, 0, 1).
            const simulation::TVector3f p{float(v % 3), 0.0f, float(v / 3)};
            actor->FVertexPositions.push_back(p);
            world.AddParticle(p);
        }
        actor->AttachParticles(world.FParticles, base);
        // Ownership moves to the world here; Cloth is a plain pointer that stays usable while the
        // world keeps this actor.
        Cloth = &world.SetClothActor(std::move(actor));
        Form->FActiveSceneItem = Cloth;
        auto& points = Form->SelectionPoints();
        for (const auto& p : Cloth->FVertexPositions) {
            // Points are added in vertex order, so a point's index is also its vertex number. Both
            // lists must grow together, since Select writes a colour by that index.
            points.Positions().Add(p);
            points.Colors().Add(TVector4f{0, 0, 1, 1});
        }
    }
    // Adds to what is already red and clears nothing, so a second call extends the selection
    // unless a command has turned the points blue in between. The indices must lie within the nine
    // points.
    void Select(std::initializer_list<std::int32_t> vertices)
    {
        for (std::int32_t v : vertices)
            Form->SelectionPoints().Colors().Put(v, TVector4f{1, 0, 0, 1});
    }
    const std::vector<std::string>& Messages() { return Services.ScriptedGui.Messages; }

    /// A three-vertex hair strip near the sphere, tied to it, with its display mesh.
    simulation::THairActor& AddHairStrip()
    {
        simulation::TSimulationWorld& world = Form->World();
        auto strip = std::make_unique<simulation::THairActor>();
        // The cloth's nine particles are already there, so the strip's vertices 0 to 2 get
        // particles 9 to 11.
        const std::int32_t base = world.FParticles.Count();
        for (const simulation::TVector3f p :
             {simulation::TVector3f{1, -1, 1}, {1.2f, -0.9f, 1}, {1, -0.9f, 1.2f}}) {
            strip->FVertexPositions.push_back(p);
            world.AddParticle(p);
        }
        strip->FTriangles = {0, 1, 2};
        strip->AttachParticles(world.FParticles, base);
        strip->BuildVertexFaces();
        strip->ComputeNormals();
        strip->BuildGrid();
        // Points at the sphere without owning it; the world holds the item. The tests later expect
        // the hair's springs to target this same item, index 0.
        strip->FBaseItem = world.CollisionItems()[0].get();
        simulation::THairActor& hair = world.SetHairActor(std::move(strip));
        const fs::path obj = Root.Path() / "hair.obj";
        // The file repeats the strip's three vertices. OBJ counts vertices from 1, so the face 1 2
        // 3 is the triangle 0, 1, 2 set above, and mesh and actor agree.
        WriteFile(obj, "v 1 -1 1\nv 1.2 -0.9 1\nv 1 -0.9 1.2\nf 1 2 3\n");
        // Registers the display that the tests look up with Find and MaterialOf; it is keyed by
        // the actor, so the actor must be in the world first.
        Form->Imports()->Displays().AddDisplay(hair, obj, "Hair", true);
        return hair;
    }

    // Not owned; set in the constructor from the actor handed to the world.
    simulation::TDynamicActor* Cloth = nullptr;
};

// Goes through three clicks on one button: a pin, a removal with Ctrl held, and a removal chosen
// by the caption alone.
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
    // The two selected vertices are also left in this memory, so its count follows the selection
    // of the click.
    EXPECT_EQ(Form->FMemory2.Count(), 2);
    EXPECT_EQ(Form->SelectionPoints().Colors()[1].X, 0.0f); // the flash ends with every point blue
    EXPECT_EQ(Form->BusyDepth(), 0);

    // The flash turned vertices 1 and 4 blue, so this selects vertex 4 alone and vertex 1 keeps
    // its pin for the last step.
    Select({4});
    Services.ScriptedGui.CtrlDown = true;
    Form->Control("Apply fixed vertices").UserActivate();
    EXPECT_EQ(p.FIsPinned[4], 0);
    // Losing the pin does not bring self collision back: the particle ends unpinned with this flag
    // still at 1.
    EXPECT_EQ(p.FNoSelfCollision[4], 1);

    // The caption shown decides, whatever the keyboard holds at the click.
    Services.ScriptedGui.CtrlDown = false;
    Select({1});
    // Returns true when the button has a second caption to show. The nail button below has none,
    // so the same call returns false and leaves its text alone.
    ASSERT_TRUE(ShowVertexCommandCaption(*Form, "Apply fixed vertices", true));
    EXPECT_EQ(Form->Control("Apply fixed vertices").Caption(), "Remove fixed vertices");
    Form->Control("Apply fixed vertices").UserActivate();
    EXPECT_EQ(p.FIsPinned[1], 0);
    EXPECT_FALSE(ShowVertexCommandCaption(*Form, "Nail to collision", true));
    EXPECT_EQ(Form->Control("Nail to collision").Caption(), "Nail to collision");
}

// The refusal must leave no trace: no spring is made and the busy depth returns to 0, or the
// window would stay locked after the message.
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
    // Cloth vertex 0 lies at the origin, 5 away from the hat's vertex 0 and 1 away from its vertex
    // 1, so the nearest target is vertex 1.
    hat->FVertexPositions = {{0, 5, 0}, {0, 1, 0}};
    Form->World().AddCollisionItem(std::move(hat));
    // With two collision items the click waits for a choice while pumping events. This hook
    // answers from inside that wait with index 1, the hat; without an answer the click would not
    // get past the chooser.
    Services.OnPump = [this] { Form->ValidateItemChoice(1); };
    Select({0});
    Form->Control("Nail to collision").UserActivate();
    EXPECT_EQ(Form->CollisionItemChoices(), (std::vector<std::string>{"Sphere", "Hat"}));
    const auto& a = Form->World().FAnchorSprings;
    ASSERT_EQ(a.Count(), 1);
    // Index 1 is the hat, as the sphere from the fixture came first.
    EXPECT_EQ(a.FTargetItem[0], 1);
    EXPECT_EQ(a.FTargetVertex[0], 1);
    EXPECT_EQ(Form->BusyDepth(), 0);
}

TEST_F(TVertexCommandsTest, TheMemoryLimitStopsTheNailAndOpensTheHistoryPage)
{
    // The page is built before the click so that it is there to be filled when the stop opens it.
    THistoryPage page(*Form);
    Form->FHistory = {"Fixed vertices(Selected vertices:[1])"};
    // One unit above the limit is enough to trigger the stop, whatever the limit is set to.
    Services.Memory = Form->FMemoryLimit + 1;
    Select({0, 1, 2});
    Form->Control("Nail to collision").UserActivate();
    // The stop leaves no partial result, although three vertices were selected.
    EXPECT_EQ(Form->World().FAnchorSprings.Count(), 0);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "Too many springs generated, you must change the parameters!");
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piSimulationHistory));
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piForcesAndSprings)) << "the page in place of the panels";
    ASSERT_EQ(page.Entries().size(), 1u) << "the page lists the history";
    // An entry's caption is its index, a colon and the record's text up to the bracket. One entry
    // also means that the stopped nail is not listed.
    EXPECT_EQ(page.Entries()[0].Caption(), "0:Fixed vertices");
    EXPECT_EQ(Form->BusyDepth(), 0);
}

TEST_F(TVertexCommandsTest, AnAddedLayerFollowsItsClothWhenTheEngineSyncsIt)
{
    Select({4});
    Form->Control("Add layer").UserActivate();
    // The sphere is item 0 and the new layer item 1, the index passed to SyncLayerItem below.
    ASSERT_EQ(Form->World().CollisionItems().size(), 2u);
    EXPECT_TRUE(Form->World().FLayerMode);
    EXPECT_EQ(Form->FMemory1.Count(), 1); // no neighbour lists here: the vertex has no border
    // The button derives one control from the other: a layer collision distance of 2 would give a
    // neighbour distance of 3.
    EXPECT_NEAR(Form->Control("Neighbor distance").Value(),
                1.5 * Form->Control("Layer collision distance").Value(), 1e-6);
    // Moves the cloth alone. The layer catches up at the sync, when its vertex 4 takes the height
    // 0 + 2.
    for (auto& p : Cloth->FVertexPositions)
        p.Y += 2.0f;
    Form->SyncLayerItem(1);
    EXPECT_EQ(Form->World().CollisionItems()[1]->FVertexPositions[4].Y, 2.0f);
    EXPECT_TRUE(fs::exists(Exchange() / "Memory1.verts"));
}

TEST_F(TVertexCommandsTest, WithTheSelectionBoundTheMemoriesAndColoursAreTheSelectionModels)
{
    TSelectionBinding binding(*Form);
    // Hands the nine points filled by the fixture to the selection model, so that indices 2 and 5
    // exist when they are painted.
    binding.PointsFilled();
    editing::TSelectionEditor& editor = binding.Editor();
    editor.Points().PaintIndices(std::vector<std::int32_t>{2, 5}, editing::cSelectedColor);
    binding.Repaint(); // the scene's points mirror the model
    Form->Control("Apply fixed vertices").UserActivate();
    EXPECT_EQ(Form->World().FParticles.FIsPinned[5], 1);
    // With a binding the memory is read from the editor, not from the form's own FMemory2 that the
    // unbound test checks.
    EXPECT_EQ(editor.FMemory2, (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(editor.Points().CountSelectedVertices(), 0); // the flash ends with every point blue
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// "Show hair vertices" makes the hair the active mesh and flashes it: red, then after 200 ms the
// mesh's own emission again (none), by the displays' timer.
TEST_F(TVertexCommandsTest, ShowHairVerticesFlashesTheHairMeshRedThenBack)
{
    simulation::THairActor& hair = AddHairStrip();
    TItemDisplays& displays = Form->Imports()->Displays();
    // A live reference into the mesh's material: later reads through it show the current colours,
    // while the two copies below keep those from before the click.
    render::TGLFaceProperties& front = displays.MaterialOf(hair)->Material().FrontProperties();
    const TVector4f diffuse = front.Diffuse().Color();
    const TVector4f own = front.Emission().Color();
    std::vector<TVector4f> shown; // the emission at each repaint
    // Samples the emission at the moment of each repaint, which proves that the red was really
    // shown and not just set and reset between two draws.
    displays.SetRepaint([&] { shown.push_back(front.Emission().Color()); });
    std::int32_t delay = 0;
    std::function<void()> end;
    // Stands in for the timer: it keeps the delay and the callback and returns at once, so the
    // test decides when the flash ends and needs no real wait.
    displays.SetSingleShot([&](std::int32_t ms, std::function<void()> done) {
        delay = ms;
        end = std::move(done);
    });

    Select({0}); // the head vertex on the sphere
    Form->Control("Show hair vertices").UserActivate();
    ASSERT_TRUE(Messages().empty()) << Messages().back();
    EXPECT_EQ(Form->FActiveSceneItem, &hair);
    EXPECT_EQ(Form->FActiveItemMesh, displays.Find(hair));
    EXPECT_EQ(delay, 200);
    // Calling an empty std::function throws, so a missing callback has to stop the test here.
    ASSERT_TRUE(end);
    end();
    ASSERT_EQ(shown.size(), 2u);
    // Exact comparison is right because the colours are copied and put back, not calculated.
    const auto same = [](TVector4f a, TVector4f b) {
        return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
    };
    EXPECT_TRUE(same(shown[0], TVector4f{1, 0, 0, 1}));
    EXPECT_TRUE(same(shown[1], own));
    EXPECT_TRUE(same(front.Diffuse().Color(), diffuse));
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// "Generate springs and Finish" makes the hair the active item and mesh once the selection is
// there, before its springs (a memory-limit stop leaves it so, in the attachment mode).
struct THairSpringsCase
{
    // Becomes the end of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces.
    const char* Name;
    std::vector<std::int32_t> Selected; ///< hair vertices
    bool OverMemoryLimit;
    bool HairActive;
    // Springs expected in the world afterwards: one per selected vertex, or 0 when the command is
    // refused or stopped.
    std::int32_t Anchors;
    bool AttachmentLeft; ///< "Generate springs and Finish" disabled again
};

// TEST_P needs a parameter source, and the base fixture is a plain one, so the parameter interface
// is mixed in beside it.
class THairSpringsWindowTest : public TVertexCommandsTest,
                               public ::testing::WithParamInterface<THairSpringsCase>
{
};

TEST_P(THairSpringsWindowTest, TheHairIsActiveBeforeItsSpringsAreMade)
{
    const THairSpringsCase& c = GetParam();
    simulation::THairActor& hair = AddHairStrip();
    hair.FItemVertexLinks = {0, 5};
    // Kept to check that a refused click leaves the active mesh as it was.
    mesh::TGLFreeForm* const shown = Form->FActiveItemMesh;
    // Enabled by hand to put the window in the attachment mode without the steps that lead there.
    // Disabled after the click means that the mode was left.
    Form->Control("Generate springs and Finish").SetEnabled(true);
    for (std::int32_t v : c.Selected)
        Select({v});
    if (c.OverMemoryLimit)
        Services.Memory = Form->FMemoryLimit + 1;

    Form->Control("Generate springs and Finish").UserActivate();
    // The cast gives both branches a common type: the hair and cloth pointers are siblings that
    // convert only to their shared base.
    EXPECT_EQ(Form->FActiveSceneItem, c.HairActive ? static_cast<simulation::TSimMesh*>(&hair) : Cloth);
    EXPECT_EQ(Form->FActiveItemMesh, c.HairActive ? Form->Imports()->Displays().Find(hair) : shown);
    const auto& anchors = Form->World().FAnchorSprings;
    ASSERT_EQ(anchors.Count(), c.Anchors);
    for (std::size_t a = 0; a < std::size_t(anchors.Count()); ++a) {
        // Springs come in selection order and name world particles, not hair vertices: with the
        // hair's base at 9, the selection {0, 2} gives 9 and 11.
        EXPECT_EQ(anchors.FParticleA[a], hair.FParticleBase + c.Selected[a]);
        EXPECT_EQ(anchors.FTargetItem[a], 0);
    }
    EXPECT_EQ(Form->Control("Generate springs and Finish").Enabled(), !c.AttachmentLeft);
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// The limit case separates the two steps: the hair is already active, yet there are 0 springs and
// the button stays enabled, so a retry is possible.
INSTANTIATE_TEST_SUITE_P(
    Cases, THairSpringsWindowTest,
    ::testing::Values(THairSpringsCase{"NothingSelected", {}, false, false, 0, false},
                      THairSpringsCase{"Selected", {0, 2}, false, true, 2, true},
                      THairSpringsCase{"MemoryLimit", {0, 1, 2}, true, true, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Animated by Host in the window: the frames file of the selected entry, sized by the timeline --

struct THostFramesCase
{
    const char* Name;
    // Picks the host: true writes the marker file before the start. It also decides the length of
    // the timeline and the name of the script.
    bool Daz;
    const char* Entry;       ///< the selected Scene import entry
    const char* File;        ///< the frames file written in the exchange folder
    std::int32_t FileFrames; ///< frames it holds
    bool Adopted;
};

class TAnimatedByHostWindowTest : public TFormFixture, public ::testing::WithParamInterface<THostFramesCase>
{
protected:
    TAnimatedByHostWindowTest()
    {
        // Folder, marker file and host reply must be in place before Start, which is when the host
        // and its timeline are read.
        fs::create_directories(Exchange());
        if (GetParam().Daz)
            WriteFile(Exchange() / "Daz Host.txt", "");
        Services.HostListReply = "NumFrames : 12\n"; // DAZ Studio: timeline to 12; Poser: to 11
        Start();
        Services.HostListReply.clear(); // no host from here on: a script sent stays to be read
    }
};

TEST_P(TAnimatedByHostWindowTest, AdoptsTheFramesOfTheSelectedEntryWhenTheyFillTheTimeline)
{
    const THostFramesCase& c = GetParam();
    simulation::TSimulationWorld& world = Form->World();
    auto cloth = std::make_unique<simulation::TDynamicActor>();
    const std::int32_t base = world.FParticles.Count();
    for (std::int32_t v = 0; v < 4; ++v) {
        cloth->FVertexPositions.push_back({float(v), 0, 0});
        world.AddParticle({float(v), 0, 0});
    }
    cloth->AttachParticles(world.FParticles, base);
    // Differs from the entry's name on purpose, so a file found by the actor's name instead of the
    // entry's would show up.
    cloth->FNodeName = "Node name";
    simulation::TDynamicActor& actor = world.SetClothActor(std::move(cloth));
    Form->FActiveSceneItem = &actor;
    for (const auto& p : actor.FVertexPositions) {
        Form->SelectionPoints().Positions().Add(p);
        Form->SelectionPoints().Colors().Add(TVector4f{0, 0, 1, 1});
    }
    Form->SelectionPoints().Colors().Put(2, TVector4f{1, 0, 0, 1});
    // The wanted entry is second, so code that ignored the selected index would take the wrong
    // one.
    Form->FHostList.Entries = {"Other", c.Entry};
    Form->Control("Host item list").SetItems(Form->FHostList.Entries);
    Form->Control("Host item list").SetItemIndex(1);
    // The size alone tells how many frames are held: 4 vertices times 12 bytes per frame, so 14
    // frames make 672 bytes and 13 make 624. The contents are zeros.
    WriteFile(Exchange() / c.File, std::string(std::size_t(4 * c.FileFrames * 12), '\0'));

    Form->Control("Animated by Host").UserActivate();
    ASSERT_TRUE(Services.ScriptedGui.Messages.empty()) << Services.ScriptedGui.Messages.back();
    EXPECT_EQ(actor.FHostAnimated, c.Adopted);
    // The actor and its selected particle are marked whether or not a file was adopted; only
    // FHostAnimated depends on the frames.
    EXPECT_TRUE(actor.FAnimatedByHost);
    EXPECT_EQ(world.FParticles.FAnimatedByHost[std::size_t(base + 2)], 1);
    // Without usable frames the host is asked to show the item, by the entry's name.
    const fs::path script = Exchange() / (c.Daz ? "JYX.dsa" : "jyx.py");
    EXPECT_EQ(fs::exists(script), !c.Adopted);
    if (!c.Adopted) {
        std::string name = c.Entry;
        name.erase(name.rfind('['));
        // Drops the figure's part of the name. When there is no colon, find returns npos and
        // adding 1 wraps to 0, so the whole name is kept: "Skirt[Cloth]" gives "Skirt".
        EXPECT_NE(ReadFile(script).find(name.substr(name.find(':') + 1)), std::string::npos);
    }
    EXPECT_EQ(Form->BusyDepth(), 0);
}

// The cases keep bare pointers into these two strings, so they need to live as long as the program
// and must not become temporaries.
const std::string cLongEntry = "Figure 1:" + std::string(120, 'L') + "[Cloth]";
// The entry's 120 letters are cut to 100 before the extension is added.
const std::string cLongFile = std::string(100, 'L') + ".jyx";

// The file must hold exactly two frames more than the timeline's end: 12 + 2 = 14 for DAZ Studio
// and 11 + 2 = 13 for Poser. One frame short or one too many is not adopted.
INSTANTIATE_TEST_SUITE_P(
    Hosts, TAnimatedByHostWindowTest,
    ::testing::Values(
        THostFramesCase{"DazTimelinePlusTwo", true, "Skirt[Cloth]", "Skirt.jyx", 14, true},
        THostFramesCase{"DazOneFrameShort", true, "Skirt[Cloth]", "Skirt.jyx", 13, false},
        THostFramesCase{"PoserTimelinePlusTwo", false, "Skirt[Cloth]", "Skirt.jyx", 13, true},
        THostFramesCase{"PoserSceneFramesPlusTwo", false, "Skirt[Cloth]", "Skirt.jyx", 14, false},
        THostFramesCase{"PoserActorOfAFigure", false, "Figure 1:Skirt[Cloth]", "Skirt.jyx", 13, true},
        THostFramesCase{"NotTheActorsNodeName", true, "Skirt[Cloth]", "Node name.jyx", 14, false},
        THostFramesCase{"PlaceCutTo100", false, cLongEntry.c_str(), cLongFile.c_str(), 13, true}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app::testing
