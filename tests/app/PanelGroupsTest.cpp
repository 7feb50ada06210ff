// The panels' captioned group boxes in the window, offscreen: each box holds the controls of its
// group (nested boxes inside their enclosing one), and a control outside the group stays outside.
#include "tests/app/WindowTestSupport.h"

#include <QGroupBox>

#include <vector>

#include "app/window/MainWindow.h"

namespace tl::app::testing {
namespace {

// One row per box: Panel and Caption pick the box, and Inside, Outside and Enclosing say where it
// has to stand. The ids are Qt object names, which is what findChild compares, so a renamed
// control needs its row changed too.
struct TGroupCase
{
    TPanelId Panel;
    const char* Caption;
    std::vector<const char*> Inside;
    const char* Outside;        ///< a control of the same panel that no box of this caption holds
    const char* Enclosing = ""; ///< the box this one sits in, if any
};

/// The box of the panel with exactly this title; null when there is none or more than one.
QGroupBox* FindGroup(QWidget& panel, const QString& title)
{
    QGroupBox* found = nullptr;
    // findChildren goes down through all levels, so a box nested in another one is found as well,
    // and two equal captions at different depths count as two.
    for (QGroupBox* box : panel.findChildren<QGroupBox*>())
        if (box->title() == title) {
            // A second match gives null instead of the first box, so a duplicated caption stops
            // the test rather than letting it check whichever box happened to come first.
            if (found != nullptr)
                return nullptr;
            found = box;
        }
    return found;
}

class TPanelGroupsTest : public TFormFixture
{
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Form->FormDestroy(); }
};

TEST_F(TPanelGroupsTest, EachGroupBoxHoldsItsControls)
{
    using P = TPanelId;
    // Captions are compared character by character, brackets and spaces included: "[  Import as
    // ]" has two spaces on each side and " Animation " has no brackets.
    const TGroupCase cases[] = {
        {P::piSceneImport, "[  Import as  ]", {"Collision", "Cloth", "Hair"}, "Host List"},
        {P::piSceneImport,
         "[ Recorded imports ]",
         {"Recorded imports", "Direct springs", "No collisions"},
         "Start at 0"},
        {P::piSimulate, "[ Use GPU ]", {"Use GPU", "GPU list"}, "Use Multithread"},
        {P::piSimulate,
         "[ Dynamic deformation ]",
         {"On the fly", "Nailed", "Free nail at end", "Extended selection", "Sphere size"},
         "Follow"},
        {P::piWindAndForceField,
         "[ Force Field ]",
         {"Force field X", "Center Force Field", "Force"},
         "Strength"},
        {P::piCollisionParameters,
         " Animation ",
         {"Use animation", "New animation", "Record current animation"},
         "Collision SubDivide"},
        {P::piDynamicParameters,
         "[ Self Collision ]",
         {"Self collision apply distance", "Self collision distance", "Detection distance",
          "Self collision direction"},
         "Dynamic SubDivide"},
        {P::piDynamicParameters,
         "[ Extended stiffness ]",
         {"Use vertices extension", "Extension count", "Use vertices neighborhood", "Minimum distance"},
         "Tetra meshing"},
        {P::piHairAttachment,
         "[ Springs parameters ]",
         {"Hair selection distance", "Hair softness"},
         "Show hair vertices"},
        {P::piHairAttachment,
         "[ Head vertices selection ]",
         {"Head vertex count", "Compute head vertices"},
         "Hair selection distance"},
        {P::piVerticesSelection,
         "[ Vertices Extension ]",
         {"Angle", "Neighbor distance", "Simple", "Planar", "1/2"},
         "INV"},
        {P::piVerticesSelection,
         "[ Soft selection ]",
         {"Soft selection extension iterations", "Soft selection iterations"},
         "Lasso"},
        {P::piVerticesSelection, "[ Selection by material ]", {"Selection by material"}, "Memory count"},
        {P::piDynamicMorphs, "[ Presets ]", {"Presets"}, "Generate the wire"},
        {P::piForcesAndSprings,
         "[ Scale and Softness (%) ]",
         {"Scale per cent", "Softness per cent", "Per cent value", "Scale vertical",
          "Apply scale and softness"},
         "Group soft"},
        {P::piForcesAndSprings,
         "[ Rigidify Cloth or Hair ]",
         {"Rigidify extension count", "Rigidify by extension", "Rigidify neighbors"},
         "Layer collision distance"},
        {P::piForcesAndSprings,
         "[ Use vertices extension ]",
         {"Rigidify extension count", "Rigidify extension softness", "Rigidify by extension"},
         "Rigidify neighborhood distance",
         "[ Rigidify Cloth or Hair ]"},
        {P::piForcesAndSprings,
         "[ Use vertices neighborhood ]",
         {"Rigidify neighborhood distance", "Rigidify minimum distance", "Rigidify selection",
          "Rigidify by neighborhood"},
         "Rigidify by extension",
         "[ Rigidify Cloth or Hair ]"},
        {P::piUtilities, "[ Segments length ]", {"Compute segments", "Segments length"}, "Compute springs"},
        {P::piUtilities, "[ Springs length ]", {"Compute springs", "Springs length"}, "Weld vertices"},
    };
    // The window is local to the test body, so it is gone before TearDown calls FormDestroy on the
    // form it shows.
    TMainWindow window(*Created);
    for (const TGroupCase& c : cases) {
        SCOPED_TRACE(c.Caption);
        QWidget& panel = window.Panel(c.Panel);
        QGroupBox* box = FindGroup(panel, c.Caption);
        // Fatal, because the lines below dereference the box. The checks on single controls are
        // not fatal, so one run names each control that is out of place.
        ASSERT_NE(box, nullptr) << "one box of this caption on its panel";
        // The search goes below the box's direct children: "Rigidify extension count" is found in
        // "[ Rigidify Cloth or Hair ]" although it sits in the nested "[ Use vertices extension
        // ]".
        for (const char* id : c.Inside)
            EXPECT_NE(box->findChild<QWidget*>(id), nullptr) << id;
        // The outside control must first exist on the panel. Without this check a misspelled id
        // would be missing from the box too, and the next line would pass without proving
        // anything.
        EXPECT_NE(panel.findChild<QWidget*>(c.Outside), nullptr) << c.Outside;
        EXPECT_EQ(box->findChild<QWidget*>(c.Outside), nullptr) << c.Outside;
        // A nested box must be the direct child of its enclosing box, not merely lie somewhere
        // below it. A row with no enclosing caption demands the opposite: the parent is no group
        // box at all. If the enclosing caption is not found, FindGroup gives null and the
        // comparison fails, since a box found on the panel has a parent.
        if (*c.Enclosing != '\0')
            EXPECT_EQ(box->parentWidget(), FindGroup(panel, c.Enclosing));
        else
            EXPECT_EQ(qobject_cast<QGroupBox*>(box->parentWidget()), nullptr);
    }
}

} // namespace
} // namespace tl::app::testing
