// The Utilities panel's commands on the headless core (the mesher's path, the exchange purge, the
// style switch, item colours, the OBJ file tools and the length statistics) and the dynamic-morph
// presets as the window saves and loads them.
#include "tests/app/WindowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/window/panels/DynamicMorphsFields.h"
#include "app/window/panels/DynamicMorphsPage.h"
#include "app/window/panels/MorphWireDisplays.h"
#include "app/window/commands/RunCommands.h"
#include "exchange/ObjTools.h"
#include "foundation/LogSession.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Lines.h"
#include "scene/Scene.h"
#include "scene/view/Cadencer.h"
#include "scene/objects/Objects.h"
#include "simulation/EngineRoutines.h"
#include "simulation/MorphWire.h"
#include "tests/simulation/MeshFixtures.h"

namespace tl::app::testing {
namespace {

class TUtilityCommandsTest : public TFormFixture
{
protected:
    // The form has to exist when this constructor returns: the derived fixtures fill its world and
    // selection in their own constructors, which run before googletest calls any `SetUp`.
    TUtilityCommandsTest() { Start(); }
    TControl& C(std::string_view id) { return Form->Control(id); }
    // The live list, not a copy. Messages add up over a test, so a comparison covers everything
    // told so far unless the test clears the list first.
    const std::vector<std::string>& Messages() { return Services.ScriptedGui.Messages; }
};

TEST_F(TUtilityCommandsTest, DeleteExchangeFilesKeepsSubfoldersAndOpenFiles)
{
    const fs::path scene = Exchange() / "Scene";
    fs::create_directories(scene / "Saved scene");
    // The files cover the folder itself, the "Scene" folder, a saved scene one level below it, and
    // two recording folders beside the exchange files. Only the saved scene and the file opened
    // below are expected to survive.
    for (const fs::path& file :
         {Exchange() / "Temp.obj", Exchange() / "cache.dat", scene / "a.obj",
          scene / "Saved scene" / "kept.obj", Root.Path() / "Recorded Springs" / "Dress.rsp",
          Root.Path() / "Recorded Self Collision" / "Dress.rsc"})
        WriteFile(file, "x");
    auto& item = Form->World().AddCollisionItem(std::make_unique<simulation::TCollisionItem>());
    item.FAnimationFileName = Exchange() / "cache.dat";
    // The open handle is what marks cache.dat as in use. The item sits in the world, so the
    // command can find the handle there, and the file stays while Temp.obj next to it goes.
    item.FAnimationFile = std::make_unique<simulation::TUntypedFile>(
        item.FAnimationFileName, simulation::TUntypedFile::TOpenMode::omReadWrite);
    C("Delete Exchange files").UserActivate();
    EXPECT_EQ(Form->StatusText(), "\"Exchange\" files deleted");
    EXPECT_TRUE(fs::exists(Exchange() / "cache.dat")); // held open by the item
    EXPECT_TRUE(fs::exists(scene / "Saved scene" / "kept.obj"));
    for (const fs::path& gone :
         {Exchange() / "Temp.obj", scene / "a.obj", Root.Path() / "Recorded Springs" / "Dress.rsp",
          Root.Path() / "Recorded Self Collision" / "Dress.rsc"})
        EXPECT_FALSE(fs::exists(gone)) << gone;

    // A file the user made read-only stays, whoever the program runs as, and the status and the log
    // say so; a link goes, never what it names.
    WriteFile(scene / "mine.obj", "mine");
    // On POSIX systems deleting a file depends on the rights of its folder, not of the file, so a
    // plain remove would succeed here. Keeping the file takes a check of its own in the command.
    fs::permissions(scene / "mine.obj", fs::perms::owner_read | fs::perms::group_read);
    WriteFile(Root.Path() / "notes.txt", "the user's notes");
    fs::create_symlink(Root.Path() / "notes.txt", Exchange() / "notes link.txt");
    C("Delete Exchange files").UserActivate();
    // The count covers read-only files only. The first run kept cache.dat because it was open and
    // its status named no kept file, so the 1 here is mine.obj.
    EXPECT_EQ(Form->StatusText(), "\"Exchange\" files deleted; 1 read-only file(s) kept");
    EXPECT_EQ(ReadFile(scene / "mine.obj"), "mine");
    // `symlink_status` looks at the link itself. A plain `exists` on the path would follow the
    // link and answer for notes.txt, which is meant to be there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Exchange() / "notes link.txt")));
    EXPECT_EQ(ReadFile(Root.Path() / "notes.txt"), "the user's notes");
    const std::string log = ReadFile(foundation::DefaultLogSession().CurrentLogFileName());
    EXPECT_NE(log.find("\"Delete Exchange files\": kept \"" + (scene / "mine.obj").string() + "\", which is read-only"),
              std::string::npos)
        << log;
}

TEST_F(TUtilityCommandsTest, StyleSwitchTwiceGivesTheSameColours)
{
    const std::string style = Form->InterfaceStyle();
    const TVector4f grid = Form->FloorGrid().LineColor().Color();
    C("Change Interface").UserActivate();
    EXPECT_NE(Form->InterfaceStyle(), style);
    const TVector4f dark = Form->FloorGrid().LineColor().Color();
    // 0x80 / 255 is about 0.502, so the comparison allows for float rounding. The round trip below
    // is compared exactly instead.
    EXPECT_FLOAT_EQ(dark.X, float(0x80) / 255);
    C("Change Interface").UserActivate();
    EXPECT_EQ(Form->InterfaceStyle(), style);
    const TVector4f again = Form->FloorGrid().LineColor().Color();
    // Exact equality on all four channels: a switch that worked the new colour out from the
    // current one could drift by a rounding step each time, and that would show here.
    EXPECT_EQ(std::vector<float>({again.X, again.Y, again.Z, again.W}),
              std::vector<float>({grid.X, grid.Y, grid.Z, grid.W}));
}

TEST_F(TUtilityCommandsTest, FindGmshStartsOnThePathAndEnablesTetraMeshing)
{
    const fs::path bin = Root.Path() / "bin";
    fs::create_directories(bin);
    WriteFile(bin / "gmsh", "#!/bin/sh\n");
    fs::permissions(bin / "gmsh", fs::perms::owner_all);
    // The first entry does not exist, so the search has to pass over it and go on to the second.
    // The file was given execute rights above, as a real program on the path has.
    Services.PathVariable = "/nonexistent:" + bin.string();
    // An empty answer stands for a cancelled dialog. The program found on the path is only where
    // the dialog starts; the form takes a path, and enables the tetra controls, once the dialog
    // returns one.
    Services.OpenAnswer.reset();
    C("Find GMSH program").UserActivate(); // cancelled: nothing changes
    EXPECT_EQ(Services.DialogInitial, std::vector<fs::path>{bin / "gmsh"});
    EXPECT_FALSE(C("Tetra meshing").Enabled());
    Services.OpenAnswer = bin / "gmsh";
    C("Find GMSH program").UserActivate();
    EXPECT_EQ(Form->FGmshPath, (bin / "gmsh").string());
    EXPECT_TRUE(C("Tetra meshing").Enabled());
    EXPECT_TRUE(C("Tetra softness").Enabled());
}

TEST_F(TUtilityCommandsTest, UvMapAndWeldReportTheirStatusOrTheFault)
{
    const fs::path obj = Root.Path() / "shirt.obj";
    // One triangle whose faces name texture indices 1 to 3 although the file has no vt lines. The
    // coordinates are to come from the matching _UV file, which is written only after the first
    // attempt has failed.
    WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n");
    Services.OpenAnswer = obj;
    C("Modif UVMap").UserActivate();
    EXPECT_EQ(Messages(), std::vector<std::string>{"The _UV file does not exist!"});
    // The companion's name is built from the chosen file: shirt.obj gives shirt_UV.OBJ, and the
    // results are shirt_Modif.OBJ and shirt_Weld.OBJ. The capital extension matters where file
    // names are case-sensitive.
    WriteFile(Root.Path() / "shirt_UV.OBJ", "v 0 0 0\nv 100 0 0\nv 0 0 100\n");
    C("Modif UVMap").UserActivate();
    EXPECT_EQ(Form->StatusText(), "UVMap modification done!");
    EXPECT_TRUE(fs::exists(Root.Path() / "shirt_Modif.OBJ"));
    C("Weld vertices").UserActivate();
    EXPECT_EQ(Form->StatusText(), "Vertices welded!");
    EXPECT_TRUE(fs::exists(Root.Path() / "shirt_Weld.OBJ"));
}

TEST_F(TUtilityCommandsTest, SpringLengthsRefuseACollisionItemAndMeasureTwoVertices)
{
    simulation::TCollisionItem item;
    Form->FActiveSceneItem = &item;
    C("Compute springs").UserActivate();
    EXPECT_EQ(Messages(), std::vector<std::string>{cClothActorRequiredDot});
    // The refusal leaves early, and the busy count must still be back at 0. The same check follows
    // the successful runs at the end.
    EXPECT_EQ(Form->BusyDepth(), 0);

    simulation::TDynamicActor actor;
    // The distances are 5 from 0 to 1, 5 from 1 to 2, and 8 from 0 to 2. The particles are added
    // in the same order, so vertex and particle indices agree, and the springs join 0-1 and 1-2
    // but not 0-2.
    actor.FVertexPositions = {{0, 0, 0}, {3, 4, 0}, {0, 8, 0}};
    for (const TVector3f& p : actor.FVertexPositions)
        (void)Form->World().AddParticle(p);
    (void)Form->World().AddSpring(0, 1, 0.1f);
    (void)Form->World().AddSpring(1, 2, 0.1f);
    Form->FActiveSceneItem = &actor;
    std::vector<std::int32_t> selection = {2, 0};
    Form->FReadSelectedVertices = [&](TMainForm&) { return selection; };
    std::vector<std::string> commands;
    // Stands in for the selection command: it records the command and then selects all three
    // vertices, so the caller has to read the selection again to see the change.
    Form->FRunSelectionCommand = [&](TMainForm&, const std::string& command) {
        commands.push_back(command);
        selection = {0, 1, 2};
    };
    C("Compute springs").UserActivate();
    // Exactly two vertices give the straight distance between them, 8, though no spring joins 0
    // and 2. It goes into the average field, and the minimum stays empty because there is nothing
    // to compare.
    EXPECT_EQ(Form->FSpringLengths.Avg, exchange::FormatLengthField(8.0f));
    EXPECT_TRUE(Form->FSpringLengths.Min.empty());
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piVerticesSelection));

    selection = {1}; // fewer than two: the selection is inverted first
    C("Compute springs").UserActivate();
    EXPECT_EQ(commands, std::vector<std::string>{"INV"});
    // With all three vertices selected the two springs count, 5 and 5, so average and minimum are
    // both 5. Had the pair 0-2 been included, the average would be (5 + 5 + 8) / 3 = 6.
    EXPECT_EQ(Form->FSpringLengths.Avg, exchange::FormatLengthField(5.0f));
    EXPECT_EQ(Form->FSpringLengths.Min, exchange::FormatLengthField(5.0f));
    EXPECT_EQ(Form->BusyDepth(), 0);
    // Both items live on this test's stack while the form outlives the test body, so the pointer
    // must not be left pointing at them.
    Form->FActiveSceneItem = nullptr;
}

TEST_F(TUtilityCommandsTest, SegmentLengthsOfTheClothAndTheItemColourSeam)
{
    C("Compute segments").UserActivate(); // no cloth: nothing
    EXPECT_TRUE(Form->FSegmentLengths.Avg.empty());
    auto& cloth = Form->World().SetClothActor(std::make_unique<simulation::TDynamicActor>());
    // A right triangle with edges 3, 4 and 5: the minimum is 3, the maximum 5 and the average (3 +
    // 4 + 5) / 3 = 4.
    cloth.FVertexPositions = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}};
    cloth.FTriangles = {0, 1, 2};
    C("Compute segments").UserActivate();
    EXPECT_EQ(Form->FSegmentLengths.Min, exchange::FormatLengthField(3.0f));
    EXPECT_EQ(Form->FSegmentLengths.Max, exchange::FormatLengthField(5.0f));
    EXPECT_EQ(Form->FSegmentLengths.Avg, exchange::FormatLengthField(4.0f));

    std::vector<const simulation::TSimMesh*> coloured;
    Form->FSetItemColor = [&](TMainForm&, simulation::TSimMesh& mesh) { coloured.push_back(&mesh); };
    C("Change item color").UserActivate(); // no active item
    Form->FActiveSceneItem = &cloth;
    C("Change item color").UserActivate();
    // One entry after two activations: without an active item the hook is not called at all.
    EXPECT_EQ(coloured, std::vector<const simulation::TSimMesh*>{&cloth});
    Form->FActiveSceneItem = nullptr;
}

// A fan of four faces around vertex 0 (see the morph wire's own tests).
constexpr std::string_view cFanObj = "v 0 0.1 0\nv 0.01 0.1 0\nv 0 0.1 0.01\nv -0.01 0.1 0\nv 0 0.1 -0.01\n"
                                     "v 0.05 0.05 0.05\nf 1 3 2\nf 1 2 5\nf 1 5 4\nf 1 4 3\n";

// Gives the form one collision item with six vertices, numbered 0 to 5, and a simple wire maker in
// place of the window's own. Preset saving and loading can then be tested without the window's
// checks on the active item and the names.
class TMorphPresetWindowTest : public TUtilityCommandsTest
{
protected:
    TMorphPresetWindowTest()
    {
        auto& item = Form->World().AddCollisionItem(std::make_unique<simulation::TCollisionItem>());
        item.SetHost(*Form);
        simulation::testing::LoadCollisionItem(item, Folder, cFanObj);
        // One selection point for each vertex, so a point's index is the vertex number. Blue means
        // not selected; a red channel of exactly 1 means selected, which is what the wire maker
        // below looks for.
        for (std::int32_t i = 0; i < item.VertexCount(); ++i) {
            Form->SelectionPoints().Positions().Add(TVector3f{0, 0, 0});
            Form->SelectionPoints().Colors().Add(TVector4f{0, 0, 1, 1});
        }
        // Carries the page's values into the engine's settings. Morph names and ranges share one
        // index order: 0 up, 1 down, 2 left, 3 right. `Create` returns a reference, so it cannot
        // signal failure by its result; an exception from it passes straight through to the
        // caller.
        Form->FGenerateMorphWire = [](TMainForm& f) {
            simulation::TMorphWireSettings settings;
            for (std::int32_t i = 0; i < f.SelectionPoints().Colors().Count(); ++i)
                if (f.SelectionPoints().Colors()[i].X == 1)
                    settings.SelectedVertices.push_back(i);
            settings.SideVertexText = f.FMorphPage.LeftVertex;
            settings.UpVertexText = f.FMorphPage.UpVertex;
            settings.UpMorph = f.FMorphPage.Morphs[0];
            settings.DownMorph = f.FMorphPage.Morphs[1];
            settings.LeftMorph = f.FMorphPage.Morphs[2];
            settings.RightMorph = f.FMorphPage.Morphs[3];
            settings.UpRange = f.FMorphPage.MaximumDeformations[0];
            settings.DownRange = f.FMorphPage.MaximumDeformations[1];
            settings.LeftRange = f.FMorphPage.MaximumDeformations[2];
            settings.RightRange = f.FMorphPage.MaximumDeformations[3];
            (void)simulation::TMorphWire::Create(f.World(), settings, f.FMorphPage.WireSoftness);
            // Mirrors the window's real wire maker, which also leaves 2 here. A preset's own
            // iteration count is therefore overwritten as soon as a wire is made.
            f.Control("Nb iterations").SetValue(2);
            return true;
        };
    }
    // Makes a wire on vertex 0, the hub of the fan, with fixed values for all but the up name,
    // which lets a test tell its wires apart. The assert inside ends only this helper, not the
    // test that calls it.
    void MakeWire(const std::string& up)
    {
        Form->FMorphPage.Morphs = {up, "Down", "Left", "Right"};
        Form->FMorphPage.MaximumDeformations = {1, -0.5f, 2, 0.25f};
        Form->FMorphPage.WireSoftness = 0.05f;
        Form->SelectionPoints().Colors().Put(0, TVector4f{1, 0, 0, 1});
        ASSERT_TRUE(Form->FGenerateMorphWire(*Form));
    }
    /// Each wire's vertices, up name, a range and its softness.
    [[nodiscard]] std::vector<std::string> Wires() const
    {
        // Each wire becomes text, so the list can still be compared after the wires are freed.
        // `std::to_string` writes six decimals; a value that went through the preset file only has
        // to agree that far.
        std::vector<std::string> wires;
        for (const auto& wire : Form->World().FMorphWires)
            wires.push_back(std::to_string(wire->FSeedVertex) + " " + std::to_string(wire->FUpVertex) + " " +
                            std::to_string(wire->FRightVertex) + " " + wire->FUpMorph + " " +
                            std::to_string(wire->FDownRange) + " " + std::to_string(wire->FWireSlack));
        return wires;
    }
    [[nodiscard]] fs::path Preset(const std::string& name) const
    {
        return Root.Path() / "Dynamic Morphs" / (name + ".dmo");
    }

    simulation::testing::TTempFolder Folder;
};

TEST_F(TMorphPresetWindowTest, SavedWiresAreMadeAgainByTheirPreset)
{
    MakeWire("Belly Up");
    MakeWire("Chest Up");
    // Chosen to differ from the 2 that making a wire sets, so the check after loading can tell
    // which of the two was written last.
    C("Nb iterations").SetValue(5);
    Form->SaveDynamicMorphPreset("Belly");
    ASSERT_TRUE(fs::exists(Preset("Belly")));
    const std::vector<std::string> before = Wires();
    Form->World().FMorphWires.clear();
    // The page is shown, "Simulate" collapsed and "Double sticks" switched on so that each is the
    // opposite of what loading should leave. Without this the checks below could pass with nothing
    // having happened.
    Form->Panels().SetVisible(TPanelId::piDynamicMorphs, true);
    Form->Panels().Collapse(TPanelId::piSimulate);
    C("Double sticks").SetChecked(true);
    Form->LoadDynamicMorphPreset("Belly");
    EXPECT_EQ(Wires(), before);
    EXPECT_EQ(C("Nb iterations").Value(), 2); // making a wire sets it
    // The page closes as its "Exit" closes it.
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piDynamicMorphs));
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piSimulate));
    EXPECT_FALSE(C("Double sticks").Checked());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TMorphPresetWindowTest, ALineWhoseWireCannotBeMadeIsToldAndTheNextLinesGoOn)
{
    const std::string line =
        "Reference Node:0;Left Node:1;Up Node:4;Softness:0.05;Up Morph:U;Maximum Deformation:1;Down Morph:D;"
        "Maximum Deformation:1;Left Morph:L;Maximum Deformation:1;Right Morph:R;Maximum Deformation:1;"
        "Gravity:1;Iterations:3;\r\n";
    std::string broken = line;
    // The item's vertices end at 5. A bad up node is found only when its wire is made, so it costs
    // just that line; a reference node out of range, by contrast, rejects the whole file, as
    // `DamagedOrForeignPresetsApplyNothing` shows.
    broken.replace(broken.find("Up Node:4"), 9, "Up Node:77"); // no such vertex on the item
    WriteFile(Preset("Two"), broken + line);
    Form->LoadDynamicMorphPreset("Two");
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Form->World().FMorphWires.size(), 1u);
}

TEST_F(TMorphPresetWindowTest, NamesWithSeparatorsAreNotSaved)
{
    // In a preset line ':' parts a key from its value and ';' ends the pair, so this name could
    // not be read back as one piece. The save is refused with a message and no file is written.
    MakeWire("Belly:Up");
    Form->SaveDynamicMorphPreset("Belly");
    EXPECT_FALSE(fs::exists(Preset("Belly")));
    ASSERT_EQ(Messages().size(), 1u);
    Form->SaveDynamicMorphPreset("../outside");
    EXPECT_FALSE(fs::exists(Root.Path() / "outside.dmo"));
}

TEST_F(TMorphPresetWindowTest, DamagedOrForeignPresetsApplyNothing)
{
    // The presets below carry gravity 1, so a 2 that is still there at the end shows that none of
    // them was applied even in part.
    C("Gravity value").SetValue(2);
    Form->LoadDynamicMorphPreset("Missing");
    const std::string good =
        "Reference Node:0;Left Node:1;Up Node:4;Softness:0.05;Up Morph:U;Maximum Deformation:1;Down Morph:D;"
        "Maximum Deformation:1;Left Morph:L;Maximum Deformation:1;Right Morph:R;Maximum Deformation:1;"
        "Gravity:1;Iterations:3;\r\n";
    // A full line has 14 pairs of key and value, which makes 28 pieces; the second line has two
    // pairs, so 4 are found.
    WriteFile(Preset("Damaged"), good + "Reference Node:0;Left Node:1\r\n");
    Form->LoadDynamicMorphPreset("Damaged");
    std::string beyond = good;
    // The first "Node:0" in the line belongs to "Reference Node", so only that value becomes 60.
    beyond.replace(beyond.find("Node:0"), 6, "Node:60");
    WriteFile(Preset("Beyond"), good + beyond);
    Form->LoadDynamicMorphPreset("Beyond");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "The file Missing.dmo cannot be read.", "Damaged.dmo: Line 2: 28 pieces expected, 4 found.",
                  "Beyond.dmo: Line 2: the reference node 60 is not a vertex of the active item."}));
    // Both bad files begin with a good line, and still no wire exists: the whole file is checked
    // before anything is made from it.
    EXPECT_TRUE(Form->World().FMorphWires.empty());
    EXPECT_FLOAT_EQ(float(C("Gravity value").Value()), 2.0f);

    // One line with Ctrl held: the page is filled and no wire is made.
    WriteFile(Preset("Single"), good);
    Services.ScriptedGui.CtrlDown = true;
    Form->LoadDynamicMorphPreset("Single");
    EXPECT_TRUE(Form->World().FMorphWires.empty());
    EXPECT_EQ(Form->FMorphPage.UpVertex, "4");
    EXPECT_EQ(Form->FMorphPage.Morphs[3], "R");
    // The file's own 3 stays, because no wire was made to set the control to 2 afterwards.
    EXPECT_EQ(C("Nb iterations").Value(), 3);
}

/// "Generate the wire" as the window makes it (the fixture's stand-in replaced by the real one).
class TMorphWireWindowTest : public TMorphPresetWindowTest
{
protected:
    TMorphWireWindowTest()
    {
        Form->FGenerateMorphWire = [](TMainForm& f) { return GenerateMorphWire(f); };
        Form->FActiveSceneItem = Form->World().CollisionItems()[0].get();
        Form->FMorphPage.Morphs = {"Up", "Down", "Left", "Right"};
        Form->SelectionPoints().Colors().Put(2, TVector4f{1, 0, 0, 1});
    }
};

TEST_F(TMorphWireWindowTest, RefusalsComeInTheirOrderAndMakeNothing)
{
    struct TCase
    {
        const char* Message;
        // Breaks one condition on a form that is otherwise ready to make a wire, so the message
        // must come from that condition.
        std::function<void(TMainForm&)> Spoil;
    };
    const TCase cases[] = {
        {"The active-item must be a collision-item.", [](TMainForm& f) { f.FActiveSceneItem = nullptr; }},
        {"Exactly one (1) vertex must be selected.",
         [](TMainForm& f) {
             f.SelectionPoints().Colors().Put(2, TVector4f{0, 0, 1, 1});
         }},
        {"Exactly one (1) vertex must be selected.",
         [](TMainForm& f) {
             f.SelectionPoints().Colors().Put(3, TVector4f{1, 0, 0, 1});
         }},
        {"The up morph-controller must have a name.",
         [](TMainForm& f) {
             // All four names are empty and only the up name is reported: the names are checked in
             // order and the first failure ends the attempt.
             f.FMorphPage.Morphs = {"", "", "", ""};
         }},
        {"The left morph-controller must have a name.", [](TMainForm& f) { f.FMorphPage.Morphs[2].clear(); }},
        {"The right morph-controller's name cannot hold ':' or ';'.",
         [](TMainForm& f) { f.FMorphPage.Morphs[3] = "Right;Side"; }},
        {"The up morph-controller's name cannot hold ':' or ';'.",
         [](TMainForm& f) { f.FMorphPage.Morphs[0] = "Up:1"; }},
        {"The morph wire stands on the first collision-item: make it the active item.",
         [](TMainForm& f) {
             // The added item stays in the world, since the loop restores only the active item,
             // the names and the colours. Keep this case last, or the cases after it run with two
             // collision items.
             f.FActiveSceneItem = &f.World().AddCollisionItem(std::make_unique<simulation::TCollisionItem>());
         }},
    };
    // A successful run would set this to 4, so an 8 that remains shows the refusal came before any
    // control was touched.
    C("Nb Sub Samples").SetValue(8);
    for (const TCase& c : cases) {
        TMainForm& f = *Form;
        const auto active = f.FActiveSceneItem;
        const auto morphs = f.FMorphPage.Morphs;
        c.Spoil(f);
        Services.ScriptedGui.Messages.clear();
        EXPECT_FALSE(f.FGenerateMorphWire(f)) << c.Message;
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
        EXPECT_TRUE(f.World().FMorphWires.empty());
        EXPECT_EQ(C("Nb Sub Samples").Value(), 8) << "nothing is set before the checks pass";
        f.FActiveSceneItem = active;
        f.FMorphPage.Morphs = morphs;
        // Puts every point back to blue and vertex 2 to red, undoing the cases that clear the
        // selection or add vertex 3 to it.
        for (std::int32_t i = 0; i < f.SelectionPoints().Colors().Count(); ++i)
            f.SelectionPoints().Colors().Put(i, TVector4f{0, 0, std::int32_t(i) == 2 ? 0.0f : 1.0f, 1});
        f.SelectionPoints().Colors().Put(2, TVector4f{1, 0, 0, 1});
    }
}

TEST_F(TMorphWireWindowTest, AWireIsMadeOnTheSelectedVertexAndSetsTheRunForIt)
{
    // All three controls start away from the values a wire needs, so the checks see real changes:
    // 8 to 4, 6 to 2 and 3 to 1.
    C("Nb Sub Samples").SetValue(8);
    C("Nb iterations").SetValue(6);
    C("Fast animation refinement").SetValue(3);
    Form->FMorphPage.WireSoftness = 0.2f;
    Form->FMorphPage.MaximumDeformations = {1, -0.5f, 2, 0.25f};
    ASSERT_TRUE(Form->FGenerateMorphWire(*Form));
    ASSERT_EQ(Form->World().FMorphWires.size(), 1u);
    const simulation::TMorphWire& wire = *Form->World().FMorphWires[0];
    EXPECT_EQ(wire.FSeedVertex, 2);
    EXPECT_EQ(wire.FWireSlack, 0.2f);
    EXPECT_EQ(wire.FLeftMorph, "Left");
    EXPECT_EQ(wire.FDownRange, -0.5f);
    EXPECT_FALSE(C("Use Multithread").Checked());
    EXPECT_FALSE(C("Use GPU").Checked());
    EXPECT_EQ(C("Nb Sub Samples").Value(), 4);
    EXPECT_EQ(C("Nb iterations").Value(), 2);
    EXPECT_EQ(C("Fast animation refinement").Value(), 1);
    EXPECT_FALSE(C("Fast animation").Checked());
    EXPECT_TRUE(Messages().empty());
    // A reference vertex text the engine cannot use is told, and no wire is made.
    Form->FMorphPage.UpVertex = "x";
    Form->FMorphPage.LeftVertex = "1";
    EXPECT_FALSE(Form->FGenerateMorphWire(*Form));
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Form->World().FMorphWires.size(), 1u);
}

TEST_F(TMorphWireWindowTest, PageFieldsEditTheValuesReadNumbersLocaleFreeAndGenerateTheWire)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* presets = new QComboBox(&page);
    presets->setObjectName("Presets");
    presets->addItem("Belly");
    layout->addWidget(presets);
    // The preset list has to be in the page before this call. The fields refresh when that list is
    // activated, and this is where they get connected to it.
    AddMorphWireFields(*Form, *layout);
    const auto edit = [&](const char* name) {
        auto* field = page.findChild<QLineEdit*>(name);
        EXPECT_NE(field, nullptr) << name;
        return field;
    };
    const auto type = [&](const char* name, const char* text) {
        edit(name)->setText(text);
        // `setText` does not send `editingFinished`; Qt sends it when the user presses Enter or
        // leaves the field. Without this line the typed text would never reach the page's values.
        emit edit(name)->editingFinished();
    };
    EXPECT_EQ(edit("Left morph")->text(), "Left");
    EXPECT_EQ(edit("Wire softness")->text(), "0.05");
    type("Up morph", "Belly Up");
    type("Down maximum deformation", "-0.5");
    // A decimal comma, an empty text, a word and an infinity are all refused. The field then shows
    // the last good value again, and the stored softness stays as it was.
    for (const char* bad : {"0,25", "", "x", "INF"}) {
        type("Wire softness", bad);
        EXPECT_EQ(edit("Wire softness")->text(), "0.05") << bad;
        EXPECT_EQ(Form->FMorphPage.WireSoftness, 0.05f) << bad;
    }
    type("Wire softness", "0.25");
    page.findChild<QPushButton*>("Generate the wire")->click();
    ASSERT_EQ(Form->World().FMorphWires.size(), 1u);
    EXPECT_EQ(Form->World().FMorphWires[0]->FUpMorph, "Belly Up");
    EXPECT_EQ(Form->World().FMorphWires[0]->FWireSlack, 0.25f);
    EXPECT_EQ(Form->World().FMorphWires[0]->FDownRange, -0.5f);
    // A preset fills the page's values: the fields show them.
    Form->FMorphPage.UpVertex = "4";
    // Qt sends `activated` only when a user picks an entry, so it is sent by hand. Changing the
    // page's values from code does not redraw the fields by itself.
    emit presets->activated(0);
    EXPECT_EQ(edit("Up vertex")->text(), "4");
}

// "Dynamic Morphs" opens its page beside the open vertex selection; the page's "Exit" brings the
// panels back collapsed, opens "Simulate" and turns "Double sticks" off.
TEST_F(TUtilityCommandsTest, DynamicMorphsPageOpensAndItsExitRestoresThePanels)
{
    const fs::path folder = Root.Path() / "Dynamic Morphs";
    // Written out of order and with one foreign file: the list should keep only the .dmo files,
    // drop the extension and sort the names.
    for (const char* file : {"Belly.dmo", "Arms.dmo", "notes.txt"})
        WriteFile(folder / file, "x");
    EXPECT_EQ(DynamicMorphPresetNames(folder), (std::vector<std::string>{"Arms", "Belly"}));

    TPanelModel& panels = Form->Panels();
    panels.Collapse(TPanelId::piSimulate);
    C("Double sticks").SetChecked(true);
    C("Dynamic Morphs").UserActivate();
    EXPECT_TRUE(panels.Visible(TPanelId::piDynamicMorphs));
    EXPECT_FALSE(panels.Collapsed(TPanelId::piDynamicMorphs));
    EXPECT_TRUE(panels.Visible(TPanelId::piVerticesSelection));
    EXPECT_FALSE(panels.Collapsed(TPanelId::piVerticesSelection));
    for (TPanelId id :
         {TPanelId::piSceneImport, TPanelId::piSimulate, TPanelId::piUtilities, TPanelId::piAbout})
        EXPECT_FALSE(panels.Visible(id)) << int(id);

    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    AddMorphWireFields(*Form, *layout);
    page.findChild<QPushButton*>("Dynamic Morphs exit")->click();
    EXPECT_FALSE(panels.Visible(TPanelId::piDynamicMorphs));
    // The exit brings back every panel of the stack, including the four that opening the page had
    // hidden. Which of them are open or collapsed is checked separately below.
    for (int i = 0; i < cStackPanelCount; ++i)
        EXPECT_TRUE(panels.Visible(TPanelId(i))) << i;
    EXPECT_TRUE(panels.Collapsed(TPanelId::piVerticesSelection));
    EXPECT_TRUE(panels.Collapsed(TPanelId::piUtilities));
    EXPECT_FALSE(panels.Collapsed(TPanelId::piSimulate));
    EXPECT_FALSE(C("Double sticks").Checked());
    EXPECT_FALSE(Form->SelectionPoints().Visible());
}

// ---- The wires in the scene ----------------------------------------------------------------------

constexpr TVector4f cOrange{1, 0.5f, 0, 1};

/// The wires' lines, in the order they were made.
std::vector<scene::TGLLines*> WireLines(TMainForm& form)
{
    // The pointers are borrowed from the scene and go stale once a wire is freed, so ask again
    // after any change to the wires. The cast to a reference throws if the cube ever holds
    // something other than lines.
    std::vector<scene::TGLLines*> lines;
    scene::TGLDummyCube& cube = form.WireDisplays()->WiresCube();
    for (std::int32_t i = 0; i < cube.Count(); ++i)
        lines.push_back(&dynamic_cast<scene::TGLLines&>(cube.Children(i)));
    return lines;
}

/// Each node of the lines against the wire's particles, bit for bit.
void ExpectNodesOnParticles(scene::TGLLines& lines, const simulation::TMorphWire& wire)
{
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.Nodes().Count(), std::int32_t(wire.FWireParticles.size()));
    for (std::int32_t k = 0; k < lines.Nodes().Count(); ++k) {
        const TVector4f node = lines.Nodes()[k].AsVector();
        const TVector3f p = wire.FWireParticles[std::size_t(k)].Pos();
        EXPECT_EQ(std::vector<float>({node.X, node.Y, node.Z}), std::vector<float>({p.X, p.Y, p.Z})) << k;
    }
}

TEST_F(TMorphWireWindowTest, TheWireIsDrawnWithItsReferencePointsAndFollowsTheRun)
{
    // With both reference vertices named, the engine has nothing to choose, so the test can say in
    // advance that points 4 and 1 turn orange.
    Form->FMorphPage.UpVertex = "4";
    Form->FMorphPage.LeftVertex = "1";
    ASSERT_TRUE(Form->FGenerateMorphWire(*Form));
    const simulation::TMorphWire& wire = *Form->World().FMorphWires[0];
    const std::vector<scene::TGLLines*> lines = WireLines(*Form);
    ASSERT_EQ(lines.size(), 1u);
    scene::TGLLines& shown = *lines[0];
    ExpectNodesOnParticles(shown, wire);
    EXPECT_EQ(shown.LineWidth(), 5.0f);
    const TVector4f red = shown.LineColor().Color();
    EXPECT_EQ(std::vector<float>({red.X, red.Y, red.Z, red.W}), std::vector<float>({1, 0, 0, 1}));
    EXPECT_EQ(shown.NodesAspect(), scene::TLineNodesAspect::lnaInvisible);
    EXPECT_TRUE(shown.Visible());
    const auto colour = [&](std::int32_t i) {
        const TVector4f c = Form->SelectionPoints().Colors()[i];
        return std::vector<float>({c.X, c.Y, c.Z, c.W});
    };
    const std::vector<float> orange({cOrange.X, cOrange.Y, cOrange.Z, cOrange.W});
    EXPECT_EQ(colour(4), orange);
    EXPECT_EQ(colour(1), orange);
    EXPECT_EQ(colour(2), std::vector<float>({1, 0, 0, 1})); // the seed stays selected
    EXPECT_EQ(colour(3), std::vector<float>({0, 0, 1, 1}));

    // A dynamic run moves the free particles; every host frame brings the lines along.
    Form->Control(control::cUseMultithread).SetChecked(false);
    Form->Control(control::cDynamicButton).UserActivate();
    ASSERT_TRUE(Form->Cadencer().Enabled());
    // A copy taken before the run. The tip must really move in Y below; otherwise lines that were
    // never updated would still match the particles.
    const TVector3f tip = wire.FWireParticles.back().Pos();
    for (int i = 0; i < 8; ++i)
        Form->RunCommands()->Progress();
    EXPECT_NE(wire.FWireParticles.back().Pos().Y, tip.Y);
    ExpectNodesOnParticles(shown, wire);
}

TEST_F(TMorphWireWindowTest, AnAutomaticWireGrowsTheWindowsSelectionByItsRing)
{
    ASSERT_TRUE(Form->FGenerateMorphWire(*Form));
    const simulation::TMorphWire& wire = *Form->World().FMorphWires[0];
    std::vector<std::int32_t> selected(Form->FSelectedVertices.List(),
                                       Form->FSelectedVertices.List() + Form->FSelectedVertices.Count());
    std::sort(selected.begin(), selected.end());
    // Vertex 2 lies in two of the fan's faces, 0-2-1 and 0-3-2, so its ring adds 0, 1 and 3.
    // Vertex 4 shares no face with it and stays out. The list is sorted first because its order is
    // not part of the check.
    EXPECT_EQ(selected, (std::vector<std::int32_t>{0, 1, 2, 3})); // the faces around vertex 2
    // The reference vertices were picked by the engine, so they are read back from the wire. Green
    // alone is enough to tell them: orange has 0.5 there, while red and blue both have 0.
    for (std::int32_t v : {wire.FUpVertex, wire.FRightVertex})
        EXPECT_EQ(Form->SelectionPoints().Colors()[v].Y, cOrange.Y) << v;
}

TEST_F(TMorphWireWindowTest, WireVisibleHidesAndShowsEveryWire)
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    AddMorphWireFields(*Form, *layout);
    auto* box = page.findChild<QCheckBox*>("Wire visible");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    auto* generate = page.findChild<QPushButton*>("Generate the wire");
    // This wire is made while wires are shown and has to be hidden by the box afterwards; the
    // second has to start hidden. The two take different paths to the same state.
    generate->click();
    box->setChecked(false);
    generate->click(); // made while the box is clear: hidden from the start
    ASSERT_EQ(WireLines(*Form).size(), 2u);
    for (scene::TGLLines* lines : WireLines(*Form))
        EXPECT_FALSE(lines->Visible());
    box->setChecked(true);
    for (scene::TGLLines* lines : WireLines(*Form))
        EXPECT_TRUE(lines->Visible());
}

TEST_F(TMorphWireWindowTest, WiresMadeAgainFromAPresetReplaceTheirLines)
{
    Form->FMorphPage.UpVertex = "4";
    Form->FMorphPage.LeftVertex = "1";
    ASSERT_TRUE(Form->FGenerateMorphWire(*Form));
    Form->SaveDynamicMorphPreset("Again");
    Form->World().FMorphWires.clear();
    EXPECT_TRUE(WireLines(*Form).empty()); // a freed wire takes its lines along
    Form->LoadDynamicMorphPreset("Again");
    ASSERT_EQ(Form->World().FMorphWires.size(), 1u);
    // Fetched again, since the lines from before the clear were freed with their wire.
    const std::vector<scene::TGLLines*> lines = WireLines(*Form);
    ASSERT_EQ(lines.size(), 1u);
    ExpectNodesOnParticles(*lines[0], *Form->World().FMorphWires[0]);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TMorphWireWindowTest, WiresThatOutliveTheirDisplayTouchNothing)
{
    // The world frees its wires after the scene: the displays going first leave the wires' lines
    // detached, so the later moves and frees reach nothing freed.
    auto displays = std::make_unique<TMorphWireDisplays>(*Form);
    // Counted with the new displays' cube already in the scene, so destroying the displays must
    // bring the number down by exactly one.
    const std::int32_t sceneObjects = Form->Scene().Objects().Count();
    simulation::TMorphWireSettings settings;
    settings.SelectedVertices = {2};
    settings.Display = displays.get();
    simulation::TMorphWire& wire = simulation::TMorphWire::Create(Form->World(), settings, 0.05f);
    ASSERT_EQ(displays->WiresCube().Count(), 1);
    displays.reset();
    EXPECT_EQ(Form->Scene().Objects().Count(), sceneObjects - 1);
    // Called on a wire whose display is gone, to show that it still works on its own. Clearing the
    // wires next runs their cleanup in the same state.
    EXPECT_TRUE(wire.RecordFrame(0));
    Form->World().FMorphWires.clear();
    // And the form closes with a wire of its own on the scene.
    ASSERT_TRUE(Form->FGenerateMorphWire(*Form));
    // Closing and freeing the form in the test body, with a wire still drawn, runs the whole
    // teardown here, where a crash would be charged to this test.
    Form->FormClose();
    Form.reset();
}

} // namespace
} // namespace tl::app::testing
