// The cloth and hair assistants driven through their pages on the headless window, on the shared
// casual suit (with the female body as collision item) and on the bob hair: the controls they set
// and the commands they run (recorded by fakes, each with the selection it saw), per choice, and
// their refusals.
#include "tests/app/WindowTestSupport.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/assistants/AssistantPageWidgets.h"
#include "app/assistants/ClothAssistant.h"
#include "app/assistants/HairAssistant.h"
#include "app/editing/selection/SelectionPoints.h"
#include "scene/objects/Objects.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "tests/support/TestData.h"

namespace tl::app::testing {
namespace {

using assistants::AddAssistantPageWidgets;
using assistants::HairStiffening;
using assistants::MaterialRigidity;
using assistants::TAssistantCommands;
using assistants::TAssistantPage;
using assistants::TClothAssistant;
using assistants::THairAssistant;
using Calls = std::vector<std::string>;

/// A form with the suit or the hair as its cloth actor (the active item, one selection point per
/// vertex) and commands that record their name and how many points were selected when they ran.
class TAssistantFixture : public TFormFixture
{
protected:
    // Runs before the Page member of the derived fixtures is built, so the form has started and
    // the command fakes are in place when a page first sees them. ImportCloth is left alone here:
    // the two import tests assign it themselves.
    TAssistantFixture()
    {
        // Cleared ahead of Start, so the form has no settings loader to call while it starts.
        Form->FLoadSettings = nullptr;
        Start();
        // The fake logs the iteration count in force at the moment of the call and spreads
        // nothing. The selection keeps its size, so a command logged after "ApplySoftSelection 30"
        // still reports the two vertices of its group, not a grown selection.
        Form->FApplySoftSelection = [this](TMainForm& f) {
            Log.push_back("ApplySoftSelection " +
                          std::to_string(std::int32_t(f.Control("Soft selection iterations").Value())));
        };
        // Makes one recorder per command. The inner lambda keeps the bare pointer, which stays
        // valid because the names passed below are string literals.
        const auto record = [this](const char* name) { return [this, name] { Record(name); }; };
        Commands.BuildSelfCollisionForSelection = record("BuildSelfCollisionForSelection");
        Commands.RigidifyByExtension = record("RigidifyByExtension");
        Commands.RigidifyByNeighborhood = record("RigidifyByNeighborhood");
        Commands.NailToCollision = record("NailToCollision");
        Commands.AddLayer = record("AddLayer");
        Commands.SetAnimatedByHost = record("SetAnimatedByHost");
        Commands.SelectNeighbors = record("SelectNeighbors");
        Commands.LoadLastDynamicWind = record("LoadLastDynamicWind");
        Commands.GenerateDynamicWind = record("GenerateDynamicWind");
        Commands.ToggleStaticSimulation = record("ToggleStaticSimulation");
        Commands.ToggleDynamicSimulation = record("ToggleDynamicSimulation");
        // Selection commands such as "M1R" or "INV" are logged by name, without a count, and do
        // not touch the points. The count logged by the next command is therefore the one left by
        // the page's own selecting, not the result of the selection command.
        Commands.RunSelectionCommand = [this](const std::string& name) { Log.push_back(name); };
    }

    /// The shared mesh, in host units, as the cloth actor; false when the assets are missing.
    bool LoadCloth(const char* asset)
    {
        // An empty text means the asset could not be read, and the method returns before it
        // changes the form.
        const std::string text = testsupport::SharedAssetInHostUnits(asset);
        if (text.empty())
            return false;
        // The mesh is written under the test's own root because LoadObj reads from a path.
        const fs::path file = Root.Path() / asset;
        WriteFile(file, text);
        auto actor = std::make_unique<simulation::TDynamicActor>();
        actor->SetHost(*Form);
        actor->LoadObj(file);
        // The world takes ownership of the actor. Cloth only observes it, so it must not be used
        // after a test replaces the cloth actor.
        Cloth = &Form->World().SetClothActor(std::move(actor));
        Form->FActiveSceneItem = Cloth;
        // Positions and colors are parallel lists: point i is vertex i, and both must grow
        // together. The points are appended without clearing, so a second call in one test would
        // leave more points than the mesh has vertices.
        auto& points = Form->SelectionPoints();
        for (const TVector3f& p : Cloth->FVertexPositions) {
            points.Positions().Add(p);
            points.Colors().Add(editing::cNormalColor);
        }
        return true;
    }
    // Adds the female body as a collision item with its host set. As with the cloth, false means
    // that the asset text was empty and that the world is unchanged.
    bool LoadBody()
    {
        const std::string text = testsupport::SharedAssetInHostUnits("female_generic.obj");
        if (text.empty())
            return false;
        WriteFile(Root.Path() / "body.obj", text);
        auto& item = Form->World().AddCollisionItem(std::make_unique<simulation::TCollisionItem>());
        item.SetHost(*Form);
        item.LoadObj(Root.Path() / "body.obj");
        return true;
    }

    // Counts the selection while the command runs, which is how the expected logs can check both
    // the order of the commands and what each would have acted on.
    void Record(const std::string& name) { Log.push_back(name + " (" + std::to_string(Selected()) + ")"); }
    // A point is selected when its color equals the selected color, so the count is found by
    // comparing colors. Anything that repaints a point also changes the result.
    [[nodiscard]] std::int32_t Selected() const
    {
        std::int32_t n = 0;
        const auto& colors = Form->SelectionPoints().Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i)
            n += editing::SameColor(colors[i], editing::cSelectedColor) ? 1 : 0;
        return n;
    }
    [[nodiscard]] double Value(std::string_view id) { return Form->Control(id).Value(); }
    [[nodiscard]] const std::vector<std::string>& Messages() const { return Services.ScriptedGui.Messages; }
    /// Picks the page's choices: each id checked.
    static void Choose(TAssistantPage& page, const std::vector<const char*>& ids)
    {
        for (const char* id : ids)
            page.Control(id).SetChecked(true);
    }
    // Appends to the list and does not clear it, so a loop that reuses a list has to clear it
    // first.
    static void Fill(foundation::TIntegerList& list, std::initializer_list<std::int32_t> vertices)
    {
        for (std::int32_t v : vertices)
            list.Add(v);
    }

    // The page must see changes made here after it is built: the import tests assign ImportCloth
    // on this object once Page already exists and then count its calls. As a base class member it
    // is built before the page and destroyed after it.
    TAssistantCommands Commands;
    // Commands and soft-selection spreads in the order they ran. Choosing a control can add
    // entries too, so tests clear the log before pressing Simulate when they want the run alone.
    Calls Log;
    // Null until LoadCloth succeeds. The refusal tests rely on a form without a cloth actor and
    // never go through this pointer.
    simulation::TDynamicActor* Cloth = nullptr;
};

// ---- The material and the hair tables ------------------------------------------------------------

TEST(TMaterialRigidityTest, CountAndSoftnessFollowTheRoundedExtension)
{
    // Expected values are compared exactly as floats, so each one is written with the f suffix or
    // as a number that a float holds exactly.
    struct TCase
    {
        const char* Material;
        float MeanEdge;
        std::int32_t Count;
        float Softness;
        float Gravity; ///< 0: none
    };
    // e is the material's factor times 0.3 / mean edge, Count is e rounded, and d is Count - e.
    // The cotton row gives 3 * 0.3 / 0.1 = 9. Writing the edge as 0.9 / 2.6 with a factor of 3
    // makes e = 2.6, so Count is 3 and d is 0.4. "Very Stiff" has a factor of 5: 0.3 gives 5 and
    // 0.001 gives 1500. The three "Very fluid" rows show that the softness depends on d: 0.15 for
    // 0.4, but 0.05 for -0.4 and -0.5.
    const TCase cases[] = {
        {"Reference (Cotton)", 0.1f, 9, 0.01f, 0},   // e = 9, d = 0
        {"Very fluid", 0.9f / 2.6f, 3, 0.15f, 0.5f}, // d = 0.4
        {"Very fluid", 0.9f / 3.4f, 3, 0.05f, 0.5f}, // d = -0.4
        {"Very fluid", 0.9f / 2.5f, 2, 0.05f, 0.5f}, // ties to even: d = -0.5
        {"Fluid", 0.9f / 4.1f, 4, 0.05f, 0.75f},
        {"Stiff", 0.3f, 4, 0.01f, 1.5f},
        {"Very Stiff", 0.3f, 5, 0.01f, 2},
        {"Very Stiff", 0.001f, 1500, 0.01f, 2}, // a fine mesh: the count control clamps it
    };
    for (const TCase& c : cases) {
        const auto r = MaterialRigidity(c.Material, c.MeanEdge);
        // Must be fatal, because the lines below dereference the optional.
        ASSERT_TRUE(r) << c.Material;
        EXPECT_EQ(r->Count, c.Count) << c.Material << " " << c.MeanEdge;
        EXPECT_EQ(r->Softness, c.Softness) << c.Material << " " << c.MeanEdge;
        // A material without a gravity of its own yields an empty optional, which the table writes
        // as 0. In these rows that is cotton.
        EXPECT_EQ(r->Gravity.value_or(0), c.Gravity) << c.Material;
    }
    // Mean edges that allow no count give an empty result instead of a number. The last value,
    // 1e-45f, is positive and finite, but 0.3 divided by it is about 2e44, far beyond the largest
    // float of about 3.4e38.
    for (const float degenerate : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(), 1e-45f})
        EXPECT_FALSE(MaterialRigidity("Stiff", degenerate)) << degenerate;
    // A name that is not in the material table is refused even though the mean edge is usable.
    EXPECT_FALSE(MaterialRigidity("Silk", 0.1f));
}

// The three choices feed different results. The kind sets the count (5, 6 and 7 for Straight, Wavy
// and Curly), and the fluidity sets the neighborhood distance (0.1, 0.05 and 0.025 for Sticky,
// Soft and Fluid). The extension softness needs kind and length together: Short gives 0.1 for
// Straight but 0.04 for Curly.
TEST(THairStiffeningTest, KindLengthAndFluidityGiveTheStiffening)
{
    struct TCase
    {
        const char *Kind, *Length, *Fluidity;
        std::int32_t Count;
        float Softness, Distance;
    };
    const TCase cases[] = {
        {"Straight", "Long", "Sticky", 5, 0.01f, 0.1f},  {"Straight", "Medium", "Soft", 5, 0.05f, 0.05f},
        {"Straight", "Short", "Fluid", 5, 0.1f, 0.025f}, {"Wavy", "Long", "Soft", 6, 0.02f, 0.05f},
        {"Curly", "Short", "Sticky", 7, 0.04f, 0.1f},
    };
    for (const TCase& c : cases) {
        const auto s = HairStiffening(c.Kind, c.Length, c.Fluidity);
        // Fatal for the same reason as in the material test: an empty result must not be
        // dereferenced.
        ASSERT_TRUE(s) << c.Kind << c.Length;
        EXPECT_EQ(s->Count, c.Count) << c.Kind << c.Length;
        EXPECT_EQ(s->ExtensionSoftness, c.Softness) << c.Kind << c.Length;
        EXPECT_EQ(s->NeighborhoodDistance, c.Distance) << c.Fluidity;
    }
}

// ---- Cloth assistant -----------------------------------------------------------------------------

class TClothAssistantTest : public TAssistantFixture
{
protected:
    // Opens the panel up front, so that a refusal can be seen to leave it open and a completed run
    // can be seen to close it.
    TClothAssistantTest() : Page(*Form, Commands)
    {
        Form->Panels().SetVisible(TPanelId::piClothAssistant, true);
    }
    TClothAssistant Page;
};

// Each case supplies what the earlier checks ask for and stops one step short, so the message
// shown tells which check came first. The expected order is simulation kind, self-collision,
// material, cloth actor, then edge length.
TEST_F(TClothAssistantTest, RefusalsComeInTheirOrderAndChangeNothing)
{
    struct TCase
    {
        std::vector<const char*> Choices;
        bool Cloth;
        const char* Message;
    };
    // The order of the rows matters. The last row puts an actor into the world and nothing removes
    // it, so a row that expects the missing-actor message has to come before it.
    const TCase cases[] = {
        {{}, false, "Please choose Static or Dynamic simulation!"},
        {{"Static"}, false, "Please check Yes or No for Self-Collision!"},
        {{"Dynamic", "Yes"}, false, "Please choose a material!"},
        {{"Static", "No", "Stiff"}, false, "The cloth-actor does not exist!"},
        // A degenerate mesh: every vertex at one place.
        {{"Static", "No", "Stiff"},
         true,
         "The cloth-actor's edges have no length: no material can be fitted to it."},
    };
    for (const TCase& c : cases) {
        TMainForm& f = *Form;
        if (c.Cloth) {
            // Three vertices at (1, 1, 1) form one triangle whose edges all have length 0. The
            // mean edge is then 0, for which MaterialRigidity gives no result.
            auto actor = std::make_unique<simulation::TDynamicActor>();
            actor->FVertexPositions = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
            actor->FTriangles = {0, 1, 2};
            f.World().SetClothActor(std::move(actor));
        }
        // Choices survive from one case to the next, and checking one button of a group cannot
        // bring back the state where none is chosen. Every id used in the table has to be listed
        // here.
        for (const char* id : {"Static", "Dynamic", "No", "Yes", "Stiff"})
            Page.Control(id).SetChecked(false);
        Choose(Page, c.Choices);
        // Six sub samples and an unchecked gravity serve as markers. The completed runs in the
        // choice table end at 4 or 8 sub samples, so a 6 that is still there shows that the
        // refusal came before any control was written.
        f.Control("Nb Sub Samples").SetValue(6);
        f.Control("Gravity").SetChecked(false);
        Services.ScriptedGui.Messages.clear();
        Page.Control("Simulate").UserActivate();
        // Compares the whole list, so a second message after the first refusal would fail as well.
        EXPECT_EQ(Messages(), Calls{c.Message});
        EXPECT_TRUE(Log.empty()) << c.Message;
        EXPECT_EQ(Value("Nb Sub Samples"), 6) << c.Message;
        EXPECT_FALSE(f.Control("Gravity").Checked()) << c.Message;
        EXPECT_TRUE(f.Panels().Visible(TPanelId::piClothAssistant)) << c.Message;
    }
}

// One row per material with the count, softness and gravity that the controls must show after a
// run on the suit.
struct TMaterialCase
{
    const char* Material;
    std::int32_t Count;
    float Softness, Gravity;
};

class TClothMaterialTest : public TClothAssistantTest, public ::testing::WithParamInterface<TMaterialCase>
{
};

// Runs the page on the real suit and follows the material from the choice to the controls: the
// mesh gives the mean edge, the edge and the material give count and softness, and the whole suit
// is selected when RigidifyByExtension runs.
TEST_P(TClothMaterialTest, RealDataTheMaterialStiffensTheWholeSuit)
{
    const TMaterialCase& c = GetParam();
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("female_casualsuit01.obj"));
    ASSERT_TRUE(LoadCloth("female_casualsuit01.obj"));
    ASSERT_TRUE(LoadBody());
    Cloth->MeasureEdges();
    // The expected counts and softnesses are worked out for this mean edge. If the mesh or its
    // unit scale changes, the test stops here instead of reporting wrong materials.
    ASSERT_NEAR(Cloth->FMeanEdge, 1.0917f, 0.001f) << "the suit's mean edge moved";
    // Three is the gravity of none of the materials, so the value read after the run must have
    // been written by it. Cotton, for which MaterialRigidity gives no gravity, has to end at 1 and
    // not keep the 3.
    Form->Control("Gravity value").SetValue(3);
    Choose(Page, {"Static", "No", c.Material});
    Page.Control("Simulate").UserActivate();
    EXPECT_EQ(Value("Rigidify extension count"), c.Count);
    // The control's value is a float widened to double. 0.1f widens to about 0.1000000015, so
    // comparing with the double literal 0.1 would fail.
    EXPECT_EQ(Value("Rigidify extension softness"), double(c.Softness));
    EXPECT_EQ(Value("Gravity value"), double(c.Gravity));
    // Every vertex is stiffened; closing the Vertices selection panel then clears the points.
    EXPECT_EQ(Log, (Calls{"RigidifyByExtension (" + std::to_string(Cloth->VertexCount()) + ")",
                          "ToggleStaticSimulation (0)"}));
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piClothAssistant));
    EXPECT_TRUE(Messages().empty());
}

// The suit's mean edge in program units is 1.0917: e = 0.3 / 1.0917 = 0.2748 times the factor, so
// every material rounds to one ring; "Very Stiff" (1.374, d = -0.374) takes its low softness.
INSTANTIATE_TEST_SUITE_P(Materials, TClothMaterialTest,
                         ::testing::Values(TMaterialCase{"Very fluid", 1, 0.1f, 0.5f},
                                           TMaterialCase{"Fluid", 1, 0.05f, 0.75f},
                                           TMaterialCase{"Reference (Cotton)", 1, 0.01f, 1},
                                           TMaterialCase{"Stiff", 1, 0.01f, 1.5f},
                                           TMaterialCase{"Very Stiff", 1, 0.005f, 2}),
                         [](const auto& info) {
                             // GoogleTest accepts no spaces or brackets in a parameter name, so
                             // only letters are kept: "Reference (Cotton)" becomes
                             // "ReferenceCotton". The cast is needed because isalpha is undefined
                             // for a negative char.
                             std::string name;
                             for (const char ch : std::string(info.param.Material))
                                 if (std::isalpha(static_cast<unsigned char>(ch)))
                                     name += ch;
                             return name;
                         });

// One full run of the page. In Log, "ALL" stands for the suit's vertex count, which is known once
// the mesh is loaded. Controls lists what must be in the controls after the run, so a control
// written several times shows its last value.
struct TClothChoiceCase
{
    const char* Name;
    std::vector<const char*> Choices;
    bool Groups; ///< every group holds two vertices
    Calls Log;
    std::vector<std::pair<const char*, double>> Controls;
};

class TClothChoiceTest : public TClothAssistantTest, public ::testing::WithParamInterface<TClothChoiceCase>
{
};

// Checks the complete command log, not just that certain commands occur, because the order is part
// of the result: each command works on the selection the page made just before it.
TEST_P(TClothChoiceTest, RealDataTheChoicesSetTheControlsAndRunTheCommandsInOrder)
{
    const TClothChoiceCase& c = GetParam();
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("female_casualsuit01.obj"));
    ASSERT_TRUE(LoadCloth("female_casualsuit01.obj"));
    // Radio buttons are chosen, boxes switched from their start.
    for (const char* id : c.Choices) {
        // Listing a box in Choices flips it, while listing a radio button selects it. "Start"
        // begins checked, so naming it in a case turns it off and no simulation is toggled at the
        // end.
        TControl& choice = Page.Control(id);
        choice.SetChecked(choice.Kind() == TControlKind::ckRadioButton || !choice.Checked());
    }
    // Every group gets the same two vertices, 10 and 20, so each group command has to log "(2)". A
    // group left empty has no command in the expected log.
    if (c.Groups)
        for (foundation::TIntegerList* list :
             {&Form->FAssistantSelfCollisionVertices, &Form->FAssistantTiedVertices,
              &Form->FAssistantRigidVertices, &Form->FAssistantLayerVertices, &Form->FAssistantHostVertices})
            Fill(*list, {10, 20});
    Log.clear(); // the soft-selection choices spread at once
    Page.Control("Simulate").UserActivate();
    const std::string all = std::to_string(Cloth->VertexCount());
    Calls expected;
    // Takes a copy of each line because the parameter is const and shared. The search is
    // case-sensitive, so it finds the placeholder and nothing inside the command names;
    // "RigidifyByExtension (ALL)" becomes the name followed by the suit's vertex count.
    for (std::string line : c.Log) {
        if (const auto at = line.find("ALL"); at != std::string::npos)
            line.replace(at, 3, all);
        expected.push_back(line);
    }
    EXPECT_EQ(Log, expected);
    // The table holds double literals and the controls hold floats, so the expectation is first
    // rounded to float: 0.85 is compared as double(0.85f).
    for (const auto& [id, value] : c.Controls)
        EXPECT_DOUBLE_EQ(Value(id), double(float(value))) << id;
    EXPECT_TRUE(Messages().empty());
}

// Comparing the rows isolates the choices: "Fast" doubles the sub samples from 4 to 8, and the row
// with "Complex" has 4 iterations where the others that check them have 2. With "use" flipped, no
// ApplySoftSelection comes before the tie's NailToCollision. In the row with every group, the
// iterations go from 30 for the tie to 10 ahead of RigidifyByNeighborhood, so the control ends at
// 10. Commands after the last group log 0 selected points.
INSTANTIATE_TEST_SUITE_P(
    Choices, TClothChoiceTest,
    ::testing::Values(
        // Start unchecked: the user is left on the Simulate panel.
        TClothChoiceCase{"StaticNoStart",
                         {"Static", "No", "Stiff", "Start"},
                         false,
                         {"RigidifyByExtension (ALL)"},
                         {{"Nb Sub Samples", 4}, {"Nb iterations", 2}, {"Gravity value", 1.5}}},
        TClothChoiceCase{"FastAlone",
                         {"Dynamic", "No", "Fluid", "Fast"},
                         false,
                         {"RigidifyByExtension (ALL)", "ToggleDynamicSimulation (0)"},
                         {{"Nb Sub Samples", 8}, {"Nb iterations", 2}}},
        TClothChoiceCase{"EveryGroupAndSelfCollision",
                         {"Dynamic", "Yes", "Complex", "Fast", "Reference (Cotton)",
                          "Tie all vertices to collision", "Soft", "30", "Use last", "Recalculate Dyn"},
                         true,
                         {"BuildSelfCollisionForSelection (2)", "RigidifyByExtension (ALL)",
                          "NailToCollision (ALL)", "ApplySoftSelection 30", "NailToCollision (2)",
                          "ApplySoftSelection 10", "RigidifyByNeighborhood (2)", "AddLayer (2)",
                          "SetAnimatedByHost (2)", "LoadLastDynamicWind (0)", "GenerateDynamicWind (0)",
                          "ToggleDynamicSimulation (0)"},
                         {{"Nb Sub Samples", 8},
                          {"Nb iterations", 4},
                          {"Self collision distance", 0.5},
                          {"Self collision apply distance", 0},
                          {"Group soft", 0.85},
                          {"Rigidify neighborhood distance", 0.3},
                          {"Rigidify neighborhood softness", 0.01},
                          {"Soft selection iterations", 10},
                          {"Gravity value", 1},
                          {"Air resistance value", 0.02},
                          {"Floor height", 0}}},
        TClothChoiceCase{"StaticSelfCollisionHardTie",
                         {"Static", "Yes", "Very Stiff", "use"},
                         true,
                         {"BuildSelfCollisionForSelection (2)", "RigidifyByExtension (ALL)",
                          "NailToCollision (2)", "ApplySoftSelection 10", "RigidifyByNeighborhood (2)",
                          "AddLayer (2)", "SetAnimatedByHost (2)", "ToggleStaticSimulation (0)"},
                         {{"Self collision distance", 0.3}, {"Group soft", 0.1}, {"Gravity value", 2}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The distance is 1.2 times the longest edge, held between 1 and the control's maximum of 2. The
// suit tests the upper bound (1.2 * 3.17 is about 3.8) and a small triangle the lower one.
TEST_F(TClothAssistantTest, RealDataDetectionDistanceComesFromTheLongestEdgeAtLeastOne)
{
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("female_casualsuit01.obj"));
    ASSERT_TRUE(LoadCloth("female_casualsuit01.obj"));
    Choose(Page, {"Static", "Yes", "Stiff"});
    // With "Start" off, both runs set the controls without toggling a simulation.
    Page.Control("Start").SetChecked(false);
    Page.Control("Simulate").UserActivate();
    // 1.2 times the suit's longest edge (3.17) is past the control's maximum, 2.
    EXPECT_FLOAT_EQ(float(Value("Detection distance")), 2.0f);
    // A short longest edge gives 1, not 1.2 times it.
    Cloth->FVertexPositions = {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.4f, 0}};
    // The triangle's sides are 0.5, 0.4 and about 0.64, and 1.2 * 0.64 is about 0.77, below the
    // lower bound. MeasureEdges is not called here, so the second run has to measure the changed
    // mesh itself to reach 1.
    Cloth->FTriangles = {0, 1, 2};
    // Starts from 2, so that the 1 read afterwards must come from the second run.
    Form->Control("Detection distance").SetValue(2);
    // The first run closed the panel. The choices on the page are still set, so pressing Simulate
    // again is enough.
    Form->Panels().SetVisible(TPanelId::piClothAssistant, true);
    Page.Control("Simulate").UserActivate();
    EXPECT_FLOAT_EQ(float(Value("Detection distance")), 1.0f);
}

// The add button has two actions, and its caption decides which one a click runs: append the
// selected points to the group, or select the group's vertices.
TEST_F(TClothAssistantTest, GroupButtonsAddShowAndResetTheirVertices)
{
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("female_casualsuit01.obj"));
    ASSERT_TRUE(LoadCloth("female_casualsuit01.obj"));
    auto& colors = Form->SelectionPoints().Colors();
    // Has to be called again before each add, because an add ends with every point back to normal.
    const auto select = [&] {
        for (std::int32_t v : {3, 7})
            colors.Put(v, editing::cSelectedColor);
    };
    // Switched on beforehand to show that adding to a group turns it off.
    Form->Control("Soft selection extension iterations").SetChecked(true);
    select();
    Page.Control("Rigid add").UserActivate();
    EXPECT_FALSE(Form->Control("Soft selection extension iterations").Checked());
    EXPECT_EQ(Selected(), 0); // the flash ends with every point normal
    select();
    Page.Control("Rigid add").UserActivate();
    std::vector<std::int32_t> listed;
    for (std::int32_t i = 0; i < Form->FAssistantRigidVertices.Count(); ++i)
        listed.push_back(Form->FAssistantRigidVertices[i]);
    // The list gets the vertices in point order on each add, so two adds of 3 and 7 give four
    // entries.
    EXPECT_EQ(listed, (std::vector<std::int32_t>{3, 7, 3, 7})); // no check for duplicates
    Page.GroupButtonMouseMove("Rigid add", true);
    EXPECT_EQ(Page.Control("Rigid add").Caption(), "See selection");
    Page.Control("Rigid add").UserActivate();
    // Four entries name two different vertices, and Selected counts points, so the answer is 2 and
    // not 4.
    EXPECT_EQ(Selected(), 2);
    EXPECT_EQ(Form->FAssistantRigidVertices.Count(), 4); // showing changes nothing
    Page.GroupButtonMouseMove("Rigid add", false);
    EXPECT_EQ(Page.Control("Rigid add").Caption(), "Add selection");
    // Reset empties the group's list; the selection is not what it works on.
    Page.Control("Rigid reset").UserActivate();
    EXPECT_EQ(Form->FAssistantRigidVertices.Count(), 0);
}

TEST_F(TClothAssistantTest, SoftSelectionChoicesAndTheDynamicWindBoxes)
{
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("female_casualsuit01.obj"));
    ASSERT_TRUE(LoadCloth("female_casualsuit01.obj"));
    Page.Control("20").SetChecked(true);
    // Choosing a number writes the iterations and spreads at once, without waiting for Simulate.
    // This is why other tests clear the log after making their choices.
    EXPECT_EQ(Value("Soft selection iterations"), 20);
    EXPECT_TRUE(Form->Control("Soft selection extension iterations").Checked());
    Page.Control("use").SetChecked(false);
    EXPECT_FALSE(Form->Control("Soft selection extension iterations").Checked());
    // One entry in total: switching "use" off turns the extension off but runs no spread of its
    // own.
    EXPECT_EQ(Log, (Calls{"ApplySoftSelection 20"}));

    EXPECT_FALSE(Page.Control("Recalculate Dyn").Enabled());
    Page.Control("Use last").SetChecked(true);
    EXPECT_TRUE(Page.Control("Recalculate Dyn").Enabled());
    // Checked first, so that the last two expectations prove that switching "Use last" off both
    // disables this box and clears it. A box that was merely disabled would keep its check.
    Page.Control("Recalculate Dyn").SetChecked(true);
    Page.Control("Use last").SetChecked(false);
    EXPECT_FALSE(Page.Control("Recalculate Dyn").Enabled());
    EXPECT_FALSE(Page.Control("Recalculate Dyn").Checked());
}

// Each control is first set to something other than the expected result, so every expectation
// below shows a value written by the import and not one that was there already.
TEST_F(TClothAssistantTest, RealDataTheAssistantImportSetsItsDefaultsAndOpensThePage)
{
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("female_casualsuit01.obj"));
    Form->Panels().SetVisible(TPanelId::piClothAssistant, false);
    Form->Control("With assistant").SetChecked(true);
    // With "Start at 0" off, the page must open with "Static" checked and "Dynamic" disabled. The
    // hair import test covers the other case, where the box is checked and "Dynamic" stays
    // enabled.
    Form->Control("Start at 0").SetChecked(false);
    Form->Control("Use vertices neighborhood").SetChecked(true);
    Form->Control("Nb Sub Samples").SetValue(12);
    Form->Control("Stretch").SetValue(0.5);
    int clicks = 0;
    Commands.ImportCloth = [&] {
        // ImportWithAssistant runs the import command twice, and the fake delivers the suit on the
        // second call. A page opened after the first call would find no actor. A failed ASSERT in
        // here leaves the lambda and not the test, but the failure is still recorded.
        if (++clicks == 2) {
            ASSERT_TRUE(LoadCloth("female_casualsuit01.obj"));
        }
    };
    ASSERT_TRUE(Page.ImportWithAssistant());
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(Form->Control("With assistant").Checked());
    EXPECT_EQ(Value("Nb Sub Samples"), 4);
    EXPECT_FLOAT_EQ(float(Value("Stretch")), 0.01f);
    EXPECT_FALSE(Form->Control("Use vertices neighborhood").Checked());
    EXPECT_TRUE(Form->Control("Spring reduction").Checked());
    // The cloth import selects entry 1 as the self collision method. The hair import has to leave
    // this control alone.
    EXPECT_EQ(Form->Control("Self collision method").ItemIndex(), 1);
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piClothAssistant));
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piSimulate));
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piSceneImport));
    EXPECT_TRUE(Page.Control("Static").Checked());
    EXPECT_FALSE(Page.Control("Dynamic").Enabled());
    EXPECT_TRUE(Messages().empty());
}

// ---- Hair assistant ------------------------------------------------------------------------------

class THairAssistantTest : public TAssistantFixture
{
protected:
    // Opens the hair panel first, for the same reason as the cloth fixture: the tests look at
    // whether it is still open after Simulate.
    THairAssistantTest() : Page(*Form, Commands)
    {
        Form->Panels().SetVisible(TPanelId::piHairAssistant, true);
    }
    THairAssistant Page;
};

// The expected order is simulation kind, length, hair type, fluidity, then the tied vertices. No
// cloth actor exists in this test, so all five checks have to come before the page needs one.
TEST_F(THairAssistantTest, RefusalsComeInTheirOrderAndChangeNothing)
{
    struct TCase
    {
        std::vector<const char*> Choices;
        bool Head;
        const char* Message;
    };
    const TCase cases[] = {
        {{"Long", "Straight", "Fluid"}, true, "Please choose a Static or Dynamic simulation!"},
        {{"Static"}, true, "Please check Long, Medium, or Short for the hair length!"},
        {{"Static", "Short"}, true, "Please check Straight, Wavy, or Curly for the hair type!"},
        {{"Dynamic", "Short", "Wavy"}, true, "Please check Fluid, Soft, or Sticky for the hair fluidity!"},
        {{"Dynamic", "Short", "Wavy", "Soft"}, false, "You must define some vertices to tie to the head!"},
    };
    for (const TCase& c : cases) {
        // Lists the ids that the table uses. A new case that chooses another id, such as "Curly",
        // must add it here, or the choice would carry over into the next case.
        for (const char* id : {"Static", "Dynamic", "Long", "Short", "Straight", "Wavy", "Fluid", "Soft"})
            Page.Control(id).SetChecked(false);
        Choose(Page, c.Choices);
        // Fill appends, so the list is emptied before each case. Rows with Head set get vertex 1
        // and thereby pass the tied-vertices check; the last row leaves the list empty to reach
        // it.
        Form->FAssistantTiedVertices.Clear();
        if (c.Head)
            Fill(Form->FAssistantTiedVertices, {1});
        // Eleven is the marker here. The hair kinds give 5, 6 or 7, so an 11 that is still there
        // shows that nothing was written before the refusal.
        Form->Control("Rigidify extension count").SetValue(11);
        Services.ScriptedGui.Messages.clear();
        Page.Control("Simulate").UserActivate();
        EXPECT_EQ(Messages(), Calls{c.Message});
        EXPECT_TRUE(Log.empty()) << c.Message;
        EXPECT_EQ(Value("Rigidify extension count"), 11) << c.Message;
        EXPECT_TRUE(Form->Panels().Visible(TPanelId::piHairAssistant)) << c.Message;
    }
    Services.ScriptedGui.Messages.clear();
    // Search has its own check for the actor, separate from the one chain that Simulate goes
    // through.
    Page.Control("Search").UserActivate();
    EXPECT_EQ(Messages(), Calls{"The cloth-actor does not exist!"});
}

// Works like the cloth case, with two differences: Choices are all set to checked and never
// flipped, and Log is compared as written, without a placeholder for the vertex count.
struct THairChoiceCase
{
    const char* Name;
    std::vector<const char*> Choices;
    bool Rigid; ///< the rigid group holds two vertices
    Calls Log;
    std::vector<std::pair<const char*, double>> Controls;
};

class THairChoiceTest : public THairAssistantTest, public ::testing::WithParamInterface<THairChoiceCase>
{
};

// Runs the page on the bob hair with three tied vertices. Since the selection commands are fakes
// that only log their names, the count of 3 carries over "M1R" and "INV" to the stiffening
// commands that follow them.
TEST_P(THairChoiceTest, RealDataTheChoicesSetTheControlsAndRunTheCommandsInOrder)
{
    const THairChoiceCase& c = GetParam();
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("bob02.obj"));
    ASSERT_TRUE(LoadCloth("bob02.obj"));
    Choose(Page, c.Choices);
    Fill(Form->FAssistantTiedVertices, {0, 1, 2});
    if (c.Rigid)
        Fill(Form->FAssistantRigidVertices, {100, 101});
    // Filled by hand, because the faked selection commands store nothing in the form's memory
    // lists.
    Fill(Form->FMemory2, {0, 1, 2});
    // Three is a marker for the check after the run: unlike the cloth page, which writes a gravity
    // for each material, this page must leave the value as it is.
    Form->Control("Gravity value").SetValue(3);
    Log.clear(); // the soft-selection choices spread at once
    Page.Control("Simulate").UserActivate();
    EXPECT_EQ(Log, c.Log);
    for (const auto& [id, value] : c.Controls)
        EXPECT_DOUBLE_EQ(Value(id), double(float(value))) << id;
    EXPECT_EQ(Value("Gravity value"), 3); // the hair leaves it
    EXPECT_TRUE(Form->Control("Floor collision in Y").Checked());
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piHairAssistant));
    EXPECT_TRUE(Messages().empty());
}

// The first row ends with the values HairStiffening gives for Curly, Short and Sticky: 7, 0.04 and
// 0.1. In the second row Fluid alone would give a neighborhood distance of 0.025, but a later step
// of the run overwrites it and the control ends at 0.2. The 1653 for NailToCollision is a fixed
// number tied to this mesh. The last commands still see the last selection, 3 or 2 points, where
// the cloth page logs 0.
INSTANTIATE_TEST_SUITE_P(
    Choices, THairChoiceTest,
    ::testing::Values(THairChoiceCase{"CurlyShortAlone",
                                      {"Dynamic", "Short", "Curly", "Sticky"},
                                      false,
                                      {"SetAnimatedByHost (3)", "M1R", "INV", "RigidifyByExtension (3)",
                                       "M1R", "INV", "RigidifyByNeighborhood (3)",
                                       "ToggleDynamicSimulation (3)"},
                                      {{"Rigidify extension count", 7},
                                       {"Rigidify extension softness", 0.04},
                                       {"Rigidify neighborhood distance", 0.1},
                                       {"Rigidify neighborhood softness", 0.1},
                                       {"Nb Sub Samples", 4}}},
                      THairChoiceCase{"RingTieAllRigidFast",
                                      {"Static", "Long", "Straight", "Fluid", "use", "20", "Hard",
                                       "Tie all vertices to collision", "Fast", "Use last"},
                                      true,
                                      {"SetAnimatedByHost (3)",
                                       "M1R",
                                       "INV",
                                       "RigidifyByExtension (3)",
                                       "M1R",
                                       "INV",
                                       "RigidifyByNeighborhood (3)",
                                       "M1R",
                                       "SelectNeighbors (3)",
                                       "MC",
                                       "M+",
                                       "M1R",
                                       "M-",
                                       "MR",
                                       "ApplySoftSelection 20",
                                       "RigidifyByNeighborhood (0)",
                                       "NailToCollision (1653)",
                                       "RigidifyByNeighborhood (2)",
                                       "LoadLastDynamicWind (2)",
                                       "ToggleStaticSimulation (2)"},
                                      {{"Rigidify extension count", 5},
                                       {"Rigidify extension softness", 0.01},
                                       {"Rigidify neighborhood distance", 0.2},
                                       {"Rigidify neighborhood softness", 0.01},
                                       {"Rigidify minimum distance", 0.2},
                                       {"Neighbor distance", 0.2},
                                       {"Group soft", 0.6},
                                       {"Soft selection iterations", 20},
                                       {"Nb Sub Samples", 8}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Search picks one material group by its name, selects its vertices and runs SelectNeighbors with
// the distance typed on the page.
TEST_F(THairAssistantTest, RealDataSearchFindsTheCapGroupOrRefuses)
{
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("bob02.obj"));
    ASSERT_TRUE(LoadCloth("bob02.obj"));
    // The bob has no material groups.
    Page.Control("Search").UserActivate();
    EXPECT_EQ(Messages(), Calls{"Cannot find the Cap vertices!"});

    struct TCase
    {
        std::vector<std::string> Groups;
        std::vector<std::int32_t> Found; ///< the first vertex of the group taken
    };
    // The group to be found is at index 1, 0 and 1. In the middle case both names could match, and
    // "Cap", the first one, is taken. "Scalp_01" shows that a name does not have to match in full.
    for (const TCase& c :
         {TCase{{"Hair", "Scalp_01"}, {1}}, TCase{{"Cap", "scalp"}, {0}}, TCase{{"Hair", "BASE"}, {1}}}) {
        Cloth->FMaterialGroups.clear();
        // Group g holds the vertices g, g and 40. The repeated vertex is one point, so the
        // selection has two points and the log shows "(2)".
        for (std::size_t g = 0; g < c.Groups.size(); ++g)
            Cloth->FMaterialGroups.push_back({c.Groups[g], {std::int32_t(g), std::int32_t(g), 40}});
        Log.clear();
        Page.FSearchDistanceText = "0.75";
        Page.Control("Search").UserActivate();
        // The selection of the previous case must be gone by now. If vertices 1 and 40 from the
        // first case were still selected, adding vertex 0 in the second would log 3.
        EXPECT_EQ(Log, Calls{"SelectNeighbors (2)"}) << c.Groups[1];
        EXPECT_TRUE(editing::SameColor(Form->SelectionPoints().Colors()[c.Found[0]], editing::cSelectedColor))
            << c.Groups[1];
        EXPECT_FLOAT_EQ(float(Value("Neighbor distance")), 0.75f);
    }
}

// The distance has to be parsed before anything else is touched. A search that cleared the
// selection or the extension box first and then refused would lose the user's state.
TEST_F(THairAssistantTest, RealDataASearchDistanceThatDoesNotParseChangesNothing)
{
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("bob02.obj"));
    ASSERT_TRUE(LoadCloth("bob02.obj"));
    // Gives the mesh a group that Search can find, so the distance text is the one thing left to
    // refuse. A search that went through would select 5, 6 and 7 in place of point 9.
    Cloth->FMaterialGroups.push_back({"Cap", {5, 6, 7}});
    Form->Control("Soft selection extension iterations").SetChecked(true);
    Form->SelectionPoints().Colors().Put(9, editing::cSelectedColor);
    Log.clear();
    // The comma shows that "1,5" is not read as 1.5 or as 1, and "1.0.0" that trailing text is not
    // ignored. "NAN" needs its own case because common number parsers accept it as a value.
    for (const char* text : {"1,5", "", "abc", "1.0.0", "NAN"}) {
        Services.ScriptedGui.Messages.clear();
        Page.FSearchDistanceText = text;
        Page.Control("Search").UserActivate();
        EXPECT_EQ(Messages().size(), 1u) << text;
        EXPECT_TRUE(Log.empty()) << text;
        EXPECT_TRUE(Form->Control("Soft selection extension iterations").Checked()) << text;
        // Point 9 is still the one selected point. One is also a count that the group of three
        // could not produce.
        EXPECT_EQ(Selected(), 1) << text;
        EXPECT_FLOAT_EQ(float(Value("Neighbor distance")), 0.5f) << text;
    }
}

TEST_F(THairAssistantTest, RealDataTheAssistantImportKeepsSceneImportCollapsedAndNeedsAnActor)
{
    TL_REQUIRE_SHARED_ASSET(testsupport::SharedAsset("bob02.obj"));
    Form->Panels().SetVisible(TPanelId::piHairAssistant, false);
    Form->Control("Self collision method").SetItemIndex(0);
    // ImportCloth has not been assigned at this point, so the call also covers a command that
    // creates nothing.
    EXPECT_FALSE(Page.ImportWithAssistant()); // the import made no actor: no page
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piHairAssistant));
    int clicks = 0;
    Commands.ImportCloth = [&] {
        // As in the cloth import, the actor appears on the second call, so the page may look for
        // it only after both.
        if (++clicks == 2) {
            ASSERT_TRUE(LoadCloth("bob02.obj"));
        }
    };
    ASSERT_TRUE(Page.ImportWithAssistant());
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piHairAssistant));
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piSceneImport));
    // The hair import keeps the scene import panel visible but collapsed, while the cloth import
    // hides it.
    EXPECT_TRUE(Form->Panels().Collapsed(TPanelId::piSceneImport));
    EXPECT_EQ(Form->Control("Self collision method").ItemIndex(), 0); // the cloth's choice only
    EXPECT_TRUE(Page.Control("Dynamic").Enabled());                   // "Start at 0" is checked
    EXPECT_TRUE(Messages().empty());
}

// Checks both directions of the binding: a click on a widget changes the page's control, and a
// change on the page shows in the widget.
TEST_F(THairAssistantTest, PageWidgetsFollowTheirControlsAndSetThem)
{
    // A local variable, so the widgets are destroyed before the fixture's page that they are bound
    // to.
    QWidget body;
    auto* layout = new QVBoxLayout(&body);
    AddAssistantPageWidgets(Page, *layout);
    // Widgets carry their control's id as object name, which is what makes these lookups work.
    auto* stat = body.findChild<QRadioButton*>("Static");
    auto* dynamic = body.findChild<QRadioButton*>("Dynamic");
    // Fatal, because both pointers are used right below.
    ASSERT_TRUE(stat && dynamic);
    stat->click();
    EXPECT_TRUE(Page.Control("Static").Checked());
    dynamic->click();
    EXPECT_TRUE(Page.Control("Dynamic").Checked());
    EXPECT_FALSE(stat->isChecked()); // the page's group keeps them exclusive
    // This box was never clicked itself. It changes because the page enables its control when "Use
    // last" is checked, and the widget has to follow.
    auto* recalculate = body.findChild<QCheckBox*>("Recalculate Dyn");
    EXPECT_FALSE(recalculate->isEnabled());
    body.findChild<QCheckBox*>("Use last")->click();
    EXPECT_TRUE(recalculate->isEnabled());
    Page.GroupButtonMouseMove("Tied add", true);
    EXPECT_EQ(body.findChild<QPushButton*>("Tied add")->text(), "See selection");
    Fill(Form->FAssistantRigidVertices, {4});
    body.findChild<QPushButton*>("Rigid reset")->click();
    EXPECT_EQ(Form->FAssistantRigidVertices.Count(), 0);
    // In Qt, setText emits textChanged but not textEdited, so the page's text has to follow
    // textChanged for this to hold.
    body.findChild<QLineEdit*>("Search distance")->setText("0.3");
    EXPECT_EQ(Page.FSearchDistanceText, "0.3");
}

// Each page's controls sit in its captioned group boxes, the soft-selection and wind boxes inside
// their groups; no control is left outside a box.
TEST_F(TAssistantFixture, PageControlsSitInTheirCaptionedGroups)
{
    // Both pages work on the same form and commands, and they are declared before the widget
    // bodies so that they outlive the widgets bound to them.
    TClothAssistant cloth(*Form, Commands);
    THairAssistant hair(*Form, Commands);
    struct TPlace
    {
        bool Hair;
        const char* Widget;
        std::vector<const char*> Boxes; ///< the enclosing group boxes, innermost first
    };
    // Titles are compared character by character, including the outer spaces and the double space
    // in "new  layer". The cloth page's soft-selection title has no brackets, while the hair
    // page's has.
    const TPlace places[] = {
        {false, "Fast", {"[ Simulation ]"}},
        {false, "Self collision add", {"[ Use self-collision ]"}},
        {false, "Very fluid", {"[ Kind of material ]"}},
        {false, "Rigid add", {"[ Rigid vertices ]"}},
        {false, "30", {" Extend with soft Selection ", "[ Vertices tied to the collision ]"}},
        {false, "Layer reset", {"[ Vertices for a new  layer ]"}},
        {false, "Host add", {"[ Vertices animated by Host ]"}},
        {false, "Recalculate Dyn", {"[ Dynamic wind ]", "[ Simulation ]"}},
        {true, "Medium", {"[ Hair length ]"}},
        {true, "Wavy", {"[ Kind of hair ]"}},
        {true, "Tie all vertices to collision", {"[ Fluidity ]"}},
        {true, "Search distance", {"[ Vertices tied on the head ]"}},
        {true, "Hard", {"[ Extend with soft Selection ]", "[ Vertices tied on the head ]"}},
        {true, "Rigid reset", {"[ Rigid vertices ]"}},
        {true, "Start", {"[ Simulation ]"}},
    };
    QWidget clothBody, hairBody;
    // The layout is created with the body as parent, which owns it from then on.
    AddAssistantPageWidgets(cloth, *new QVBoxLayout(&clothBody));
    AddAssistantPageWidgets(hair, *new QVBoxLayout(&hairBody));
    for (const TPlace& place : places) {
        QWidget* widget = (place.Hair ? hairBody : clothBody).findChild<QWidget*>(place.Widget);
        ASSERT_NE(widget, nullptr) << place.Widget;
        std::vector<std::string> boxes;
        // Climbs from the widget to the body, whose parent is null, and collects group boxes on
        // the way. This gives the innermost box first, as in the table: "Recalculate Dyn" yields
        // its wind box and then the simulation box.
        for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget())
            if (auto* box = qobject_cast<QGroupBox*>(w))
                boxes.push_back(box->title().toStdString());
        EXPECT_EQ(boxes, std::vector<std::string>(place.Boxes.begin(), place.Boxes.end())) << place.Widget;
    }
    // The casts give both list entries the same base type, without which the type of the braced
    // list could not be deduced.
    for (TAssistantPage* page : {static_cast<TAssistantPage*>(&cloth), static_cast<TAssistantPage*>(&hair)})
        for (const auto& control : page->Controls().Controls()) {
            QWidget* widget = (page == &cloth ? clothBody : hairBody)
                                  .findChild<QWidget*>(QString::fromStdString(control->Id()));
            ASSERT_NE(widget, nullptr) << control->Id();
            // Stricter than the walk above: the direct parent must be a group box, not just some
            // widget further up.
            EXPECT_NE(qobject_cast<QGroupBox*>(widget->parentWidget()), nullptr) << control->Id();
        }
}

// ---- The group buttons' Ctrl caption on both pages ----------------------------------------------

// Over a group's button, Ctrl held shows "See selection"; Ctrl released, the mouse leaving or the
// focus going elsewhere bring "Add selection" back, and a click acts by the caption shown.
struct TGroupCaptionCase
{
    bool Hair;          ///< the hair assistant's page, else the cloth assistant's
    const char* Button; ///< the group's "Add selection" button
};

// Builds the widgets of one page, chosen by the parameter, and drives them with Qt events sent by
// hand.
class TGroupCaptionTest : public TAssistantFixture, public ::testing::WithParamInterface<TGroupCaptionCase>
{
protected:
    // The pages, the body and the layout have default initializers, so they exist when this code
    // uses them.
    TGroupCaptionTest()
    {
        TAssistantPage& page = GetParam().Hair ? static_cast<TAssistantPage&>(HairPage) : ClothPage;
        AddAssistantPageWidgets(page, *Layout);
        // Two points start out selected, so a click that took the add action would put two
        // vertices into a group. This is what gives the later check for 0 its meaning.
        for (float x : {0.0f, 1.0f}) {
            Form->SelectionPoints().Positions().Add(foundation::TVector3f{x, 0, 0});
            Form->SelectionPoints().Colors().Add(editing::cSelectedColor);
        }
    }
    // Sums all five groups, so an add that went to the wrong group would be noticed too.
    std::int32_t Listed()
    {
        return Form->FAssistantSelfCollisionVertices.Count() + Form->FAssistantRigidVertices.Count() +
               Form->FAssistantTiedVertices.Count() + Form->FAssistantLayerVertices.Count() +
               Form->FAssistantHostVertices.Count();
    }
    QPushButton& Button() { return *Body.findChild<QPushButton*>(GetParam().Button); }
    std::string Shown() { return Button().text().toStdString(); }
    // sendEvent delivers at once and does not take ownership, so the events can live on the stack
    // and the caption can be checked on the next line.
    void Send(QObject& to, QEvent& event) { QApplication::sendEvent(&to, &event); }
    // The key goes to the body and not to the button: the caption has to react without the button
    // having the keyboard focus.
    void Ctrl(bool down)
    {
        QKeyEvent key(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control,
                      down ? Qt::ControlModifier : Qt::NoModifier);
        Send(Body, key);
    }
    void Enter()
    {
        // The position is the same for the local, window and global coordinates.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        Send(Button(), enter);
    }
    void Leave()
    {
        QEvent leave(QEvent::Leave);
        Send(Button(), leave);
    }

    // Declaration order matters twice. Layout needs Body to exist, and Body with its widgets is
    // destroyed before the pages they are bound to.
    TClothAssistant ClothPage{*Form, Commands};
    THairAssistant HairPage{*Form, Commands};
    QWidget Body;
    QVBoxLayout* Layout = new QVBoxLayout(&Body);
};

// Goes through the combinations of key and mouse: the "See selection" caption needs both the Ctrl
// key and the mouse over the button, and losing either one brings "Add selection" back.
TEST_P(TGroupCaptionTest, CtrlOverTheButtonShowsTheGroupUntilReleased)
{
    ASSERT_NE(Body.findChild<QPushButton*>(GetParam().Button), nullptr);
    Ctrl(true); // not over the button yet
    EXPECT_EQ(Shown(), "Add selection");
    // Releases the key before entering, so that the next check sees the mouse alone.
    Ctrl(false);
    Enter();
    EXPECT_EQ(Shown(), "Add selection");
    Ctrl(true);
    EXPECT_EQ(Shown(), "See selection");
    Button().click(); // shows the group: the selected points are not added
    EXPECT_EQ(Listed(), 0);
    Ctrl(false);
    EXPECT_EQ(Shown(), "Add selection");

    // The mouse is still over the button from the earlier Enter, so this shows the group caption
    // again and Leave has something to undo.
    Ctrl(true);
    Leave();
    EXPECT_EQ(Shown(), "Add selection");

    // Sets the scripted state of the key without sending a key event, so Enter has to ask for the
    // state instead of waiting for a press.
    Services.ScriptedGui.CtrlDown = true; // Ctrl went down while another program had the keys
    Enter();
    EXPECT_EQ(Shown(), "See selection");
    QEvent deactivate(QEvent::WindowDeactivate);
    // Sent to the body, as the button itself gets no Leave in this case.
    Send(Body, deactivate);
    EXPECT_EQ(Shown(), "Add selection") << "a Ctrl released in another program is never seen";
}

INSTANTIATE_TEST_SUITE_P(Buttons, TGroupCaptionTest,
                         ::testing::Values(TGroupCaptionCase{false, "Self collision add"},
                                           TGroupCaptionCase{false, "Tied add"},
                                           TGroupCaptionCase{false, "Host add"},
                                           TGroupCaptionCase{true, "Tied add"},
                                           TGroupCaptionCase{true, "Rigid add"}),
                         [](const auto& info) {
                             // The page prefix keeps the two "Tied add" cases apart, and the
                             // spaces are removed because GoogleTest does not allow them: the
                             // results are "ClothTiedadd" and "HairTiedadd".
                             std::string name = info.param.Hair ? "Hair" : "Cloth";
                             name += info.param.Button;
                             std::erase(name, ' ');
                             return name;
                         });

} // namespace
} // namespace tl::app::testing
