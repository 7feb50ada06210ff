/*
 * Defines every window control as one row of a compile-time table and turns those rows into live
 * controls. Small constexpr builders make the rows; calls chained on a row attach its reset values
 * and its box, and the panel wrapper stamps the panel on it before everything is joined into one
 * array. AddWindowControls copies that table into a TControlModel, then ties the detection
 * distance to the self-collision distance by a rule. FollowAsTheWindow needs those controls to be
 * there, so it comes after; from then on a change of the self-collision distance rewrites the
 * detection distance. The ids are the only link between rows, reset partners and lookups, so they
 * must agree letter for letter.
 */
#include "app/controls/WindowControls.h"

#include <algorithm>
#include <array>

#include "app/controls/Panels.h"
#include "foundation/FloatText.h"

namespace tl::app {

namespace {

using K = TControlKind;

// The one place where a row's fields are filled; the shorter builders below pass fixed values for
// what their kind does not use. Four doubles and several string views stand side by side, so two
// swapped arguments still compile: the numbers go start, min, max, step, and the id comes before
// the kind.
constexpr TControlRow MakeRow(std::string_view id, TControlKind kind, std::string_view caption, double start,
                              double min, double max, double step, bool checked, bool enabled,
                              std::string_view group, std::string_view hint)
{
    // The braces give the fields not assigned below, such as the panel, their default values.
    // Without them the table could not be a constant, since a constexpr object may not hold
    // uninitialised members.
    TControlRow row{};
    row.Id = id;
    row.Kind = kind;
    row.Caption = caption;
    // The numbers are held as doubles for whole-number and real controls alike, so one row type
    // serves both; the whole numbers used in the table are exact in a double.
    row.Start = start;
    row.Min = min;
    row.Max = max;
    row.Step = step;
    row.Checked = checked;
    row.Enabled = enabled;
    row.Group = group;
    row.Hint = hint;
    return row;
}

// A check box keeps its initial state in Checked, not in Start, which stays 0. Its resets are
// still given as numbers, through cOn and cOff, so a changed default has to be edited in both
// places. The enabled flag comes last so that it can be left out; "Tetra meshing" is a row that
// passes false.
constexpr TControlRow Box(std::string_view id, std::string_view caption, bool checked, std::string_view hint,
                          bool enabled = true)
{
    return MakeRow(id, K::ckCheckBox, caption, 0, 0, 0, 1, checked, enabled, {}, hint);
}
// Radio buttons that exclude one another carry the same group string, and one of them starts
// checked: in "DragMode" it is "Nailed", in "ScaleSoftness" it is "Scale per cent". A new button
// in a group must repeat the string exactly and start unchecked. The group comes before the
// checked flag here.
constexpr TControlRow Radio(std::string_view id, std::string_view caption, std::string_view group,
                            bool checked, std::string_view hint)
{
    return MakeRow(id, K::ckRadioButton, caption, 0, 0, 0, 1, checked, true, group, hint);
}
// The caption stays empty, which leaves the id to serve as the label unless Labelled sets another
// one. The order is start, min, max, step: "Sphere size" with 2, 0.1, 10, 0.1 starts at 2, runs
// from 0.1 to 10 and moves by 0.1.
constexpr TControlRow Real(std::string_view id, double start, double min, double max, double step,
                           std::string_view hint, bool enabled = true)
{
    return MakeRow(id, K::ckFloatSpin, {}, start, min, max, step, false, enabled, {}, hint);
}
// The step is fixed at 1, so the number before the hint is the maximum and not a step as in Real.
// A whole-number row with another step has to call MakeRow itself, as "Head vertex count" does for
// its step of 10.
constexpr TControlRow Int(std::string_view id, double start, double min, double max, std::string_view hint,
                          bool enabled = true)
{
    return MakeRow(id, K::ckIntSpin, {}, start, min, max, 1, false, enabled, {}, hint);
}
// A list has no limits, only a start value: -1 for lists such as the host items, the recorded
// imports and the wind presets, 0 and 2 for the self-collision method and direction. Those last
// two repeat the same numbers in their resets, V(0) and V(2).
constexpr TControlRow Combo(std::string_view id, double start, std::string_view hint, bool enabled = true)
{
    return MakeRow(id, K::ckComboBox, {}, start, 0, 0, 1, false, enabled, {}, hint);
}
// A button holds no value, so start and limits are 0, and the button rows of the table attach no
// reset. The caption may differ from the id, as with "Static run", shown as "Start static
// simulation"; code that looks the button up needs the id.
constexpr TControlRow Button(std::string_view id, std::string_view caption, std::string_view hint,
                             bool enabled = true)
{
    return MakeRow(id, K::ckButton, caption, 0, 0, 0, 1, false, enabled, {}, hint);
}

// A reset to a fixed number. The last member, the number for hair, stays 0 because this rule
// carries a single value; V(0.02) gives {rrValue, 0.02, 0}.
constexpr TResetValue V(double value)
{
    return {TResetRule::rrValue, value, 0};
}
// Check boxes and radio buttons reset through the same numeric type as the spin edits, with 1 for
// checked and 0 for unchecked.
constexpr TResetValue cOn = V(1), cOff = V(0);
// Carries a rule and no number of its own. "Thread count" uses it because its reset depends on the
// machine and cannot be written into a constant table.
constexpr TResetValue cProcessors{TResetRule::rrProcessors, 0, 0};
// Also a rule without a number: it is used for the Alt reset of "Detection distance", while the
// Head and Def resets of that row are the fixed V(1).
constexpr TResetValue cTwiceSelfDistance{TResetRule::rrTwiceSelfDistance, 0, 0};
constexpr TResetValue HairPending(double hair, double otherwise)
{
    return {TResetRule::rrHairPending, otherwise, hair};
}
// A toggle always starts up and enabled, since neither state is a parameter here. The captions
// used are single letters, so the hint is what tells the user the meaning.
constexpr TControlRow Toggle(std::string_view id, std::string_view caption, std::string_view hint)
{
    return MakeRow(id, K::ckToggleButton, caption, 0, 0, 0, 1, false, true, {}, hint);
}

/// A spin edit or list with the label shown on its left (the id serves when there is none).
constexpr TControlRow Labelled(std::string_view caption, TControlRow row)
{
    // Only the caption changes; the id stays the key for lookups. That lets several rows show the
    // same label: "Neighborhood distance" and "Rigidify neighborhood distance" both read
    // "Distance" on screen, yet remain separate controls.
    row.Caption = caption;
    return row;
}

// Stamps one panel on a whole block of rows, so that no row has to name its panel. N is deduced
// from the array, which means a row can be added to or removed from a block without a count to
// keep up to date. The rows come in by value and the changed copy is returned.
template <std::size_t N>
constexpr std::array<TControlRow, N> In(TPanelId panel, std::array<TControlRow, N> rows)
{
    // Every row is overwritten, whatever panel it held before. The panel is stored in 8 bits, so
    // the values of TPanelId must stay within 0 to 255.
    for (TControlRow& row : rows)
        row.Panel = std::uint8_t(panel);
    return rows;
}

// Concatenates the panel blocks into one flat array whose size is the sum of theirs, worked out at
// compile time. It needs at least one block, because a fold over + has no value for an empty pack.
template <std::size_t... N> constexpr auto Join(const std::array<TControlRow, N>&... parts)
{
    // The array is initialised first and then overwritten row by row, since a constant evaluation
    // may not leave elements without a value.
    std::array<TControlRow, (N + ...)> all{};
    // The position where the next block starts. The comma fold below runs strictly from left to
    // right, copying a block and then advancing by its size, so the blocks keep their order: the
    // 12 import rows fill 0 to 11, the 32 simulation rows 12 to 43, and the wind rows begin at 44.
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + std::ptrdiff_t(i)), i += N), ...);
    return all;
}

using P = TPanelId;

// The whole table is evaluated at compile time. A start value and the reset values of a row are
// independent arguments: "Sphere size" states 2 as its start and again in V(2). The text in a
// reset call is the id of a partner row, and most such pairs name each other, as "Gravity" and
// "Gravity value" do, while "On the fly" names "Nailed" without being named back. Renaming an id
// therefore means changing its partner's text too, as well as the lookups further down.
constexpr auto cRows = Join(
    In(P::piSceneImport,
       std::to_array<TControlRow>({
           Combo("Host item list", -1,
                 "The items of the host scene; a click makes an imported item the active one"),
           Button("Host List", "Host List", "Asks the host for the items of its scene"),
           Button("Show all", "Show all", "Shows every imported item in the viewer (Alt-click: hides them)"),
           Button("Collision", "Collision",
                  "Imports the selected item as a collision item: the first click opens its parameters, "
                  "the second imports (Alt-click: closes them)")
               .Boxed(cImportAs),
           Button("Cloth", "Cloth",
                  "Imports the selected item as the cloth: the first click opens its parameters, the "
                  "second imports (Alt-click: closes them)")
               .Boxed(cImportAs),
           Button("Hair", "Hair",
                  "Imports the selected item as the hair: the first click opens its parameters, the "
                  "second imports (Alt-click: closes them)")
               .Boxed(cImportAs),
           Combo("Recorded imports", -1, "The recorded imports (history files) of the program folder")
               .Boxed(cRecordedImports),
           Box("Spring reduction", "Spring reduction", false,
               "Merges the springs of an import into one per pair")
               .All(cOff),
           Box("Start at 0", "Start at 0", true, "Runs and playback start at frame 0"),
           Box("Direct springs", "Direct springs", false, "Uses the springs cache of an earlier import")
               .Boxed(cRecordedImports),
           Box("No collisions", "No collisions", false, "Imports without collisions").Boxed(cRecordedImports),
           Box("With assistant", "With assistant", false, "Imports through the cloth or hair assistant"),
       })),
    In(P::piSimulate,
       std::to_array<TControlRow>({
           Box("Inertia", "Inertia", true, "Keeps the particles' speed from step to step").All(cOn),
           Box("Show stress", "Show stress", false,
               "Colours the actor's vertices by the stretch of their springs")
               .All(cOff),
           Box("Floor collision in Y", "Floor collision in Y", true,
               "A floor plane the particles cannot pass")
               .All(cOn, "Floor height"),
           Real("Floor height", 0, -50, 50, 0.1, "Height of the floor").All(V(0), "Floor collision in Y"),
           Box("Gravity", "Gravity", true, "Gravity on the particles").All(cOn, "Gravity value"),
           Real("Gravity value", 1, -5, 5, 0.1, "Gravity in units of the earth's").All(V(1), "Gravity"),
           Box("Air resistance", "Air resistance", true, "Drag of the air on the particles")
               .All(cOn, "Air resistance value"),
           Real("Air resistance value", 0.02, 0, 1, 0.01, "Air resistance").All(V(0.02), "Air resistance"),
           Box("Inflate", "Inflate", false, "Pushes the cloth along its normals").All(cOff, "Inflate value"),
           Real("Inflate value", 10, -200, 200, 1, "Inflation strength", false).All(V(10), "Inflate"),
           Int("Nb Sub Samples", 4, 1, 32, "Nb Sub Samples: simulation steps per animation frame").All(V(4)),
           Int("Nb iterations", 2, 1, 32, "Nb iterations: constraint iterations per step").All(V(2)),
           Box("Fast animation", "Fast animation", true, "Pauses the simulation after fast host movements")
               .All(cOn, "Fast animation refinement"),
           Int("Fast animation refinement", 1, 1, 3, "Refinement of the fast animation")
               .All(V(1), "Fast animation"),
           Box("Use Multithread", "Use Multithread", true, "Runs the simulation on several threads")
               .All(cOn, "Thread count"),
           // At least one thread: the pools divide the particles by it. Start-up sets the maximum.
           Int("Thread count", 1, 1, 1, "Number of threads (at most the number of processors)")
               .All(cProcessors, "Use Multithread"),
           Box("Use GPU", "", false, "Runs the simulation on the OpenCL device").Boxed(cUseGpu),
           Combo("GPU list", -1, "The OpenCL devices", false).Boxed(cUseGpu),
           Box("Double sticks", "Double sticks", false, "A second spring pass per iteration").Head(cOff),
           Box("Sticks CPU", "Sticks CPU", false, "Springs on the processor while the rest runs on the GPU"),
           Box("Video", "Video", false, "Records the playback as \"Recorded simulation.avi\"").All(cOff),
           Box("Show dialog box", "Show dialog box", false, "Chooses the video encoder in a dialog")
               .All(cOff),
           Box("Stop at end", "Stop at end", true, "Stops the dynamic run at the last frame").All(cOn),
           Box("Follow", "Follow", false, "The view follows the actor").All(cOff),
           Radio("On the fly", "On the fly", "DragMode", false, "Dragged vertices move freely")
               .Alt(cOff, "Nailed")
               .Boxed(cDynamicDeformation),
           Radio("Nailed", "Nailed", "DragMode", true, "Dragged vertices stay where they are released")
               .Head(cOn)
               .Def(cOn)
               .Boxed(cDynamicDeformation),
           Box("Free nail at end", "Free nail at end", true, "Frees the nails when the drag ends")
               .All(cOn)
               .Boxed(cDynamicDeformation),
           Box("Extended selection", "Extended selection", false, "Drags the vertices within a sphere")
               .Head(cOff)
               .Def(cOff)
               .Boxed(cDynamicDeformation),
           Real("Sphere size", 2, 0.1, 10, 0.1, "Size of the drag sphere")
               .Head(V(2))
               .Def(V(2))
               .Boxed(cDynamicDeformation),
           Button("Static run", "Start static simulation",
                  "Runs the simulation without the host's animation"),
           Button("Dynamic run", "Start dynamic simulation",
                  "Runs the simulation along the host's animation"),
           Button("Send pose to Host", "Send pose to Host",
                  "Sends the actor's positions to its copy in the host"),
       })),
    In(P::piWindAndForceField,
       std::to_array<TControlRow>({
           Int("Wind turn", 0, -180, 180, "Turn of the wind around the vertical axis, in degrees"),
           Int("Wind pitch", 0, -90, 90, "Pitch of the wind, in degrees"),
           Box("Show wind", "Show wind", false, "Shows the wind's arrow").Alt(cOff).Head(cOff).Def(cOff),
           Button("Reset wind", "Reset wind", "Strength, random part and deltas to 0"),
           Button("Reset rotation", "Reset rotation", "The wind blows along the depth axis again"),
           Button("Center wind", "Center wind", "Puts the wind's arrow on the camera's target"),
           Button("Move wind left", "<", "Moves the wind's arrow to the left of the view"),
           Button("Move wind right", ">", "Moves the wind's arrow to the right of the view"),
           Combo("Wind presets", -1, "[ Presets ]: a choice applies the wind; Enter saves it under the text")
               .Boxed(cPresets),
           Real("Strength", 0, 0, 50, 0.1, "Strength of the wind. Can be adjusted during simulation")
               .All(V(0)),
           Real("Random", 0, 0, 3, 0.1, "Random part of the wind. Can be adjusted during simulation")
               .All(V(0)),
           Real("Delta strength", 0.1, 0.1, 30, 0.1, "Dynamic wind: strength change of a gust")
               .Boxed(cDynamicWind),
           Int("Delta turn", 1, 1, 150, "Dynamic wind: turn change of a gust, in degrees")
               .Boxed(cDynamicWind),
           Int("Delta pitch", 1, 1, 45, "Dynamic wind: pitch change of a gust, in degrees")
               .Boxed(cDynamicWind),
           Int("Delta time", 1, 1, 60, "Dynamic wind: frames of a gust").Boxed(cDynamicWind),
           Button("Generate dynamic wind", "Generate dynamic wind", "Gusts for every frame of the timeline")
               .Boxed(cDynamicWind),
           Button("Load last dynamic wind", "Load last dynamic wind", "The dynamic wind generated last")
               .Boxed(cDynamicWind),
           Int("Force field X", 0, -100, 100, "Moves the force field along the view's horizontal")
               .Boxed(cForceField),
           Int("Force field Y", 0, -100, 100, "Moves the force field along the view's vertical")
               .Boxed(cForceField),
           Button("Center Force Field", "Center Force Field", "Puts the force field on the camera's target")
               .Boxed(cForceField),
           Box("Show Force Field", "Show Force Field", false, "Shows the force field")
               .Alt(cOff)
               .Head(cOff)
               .Def(cOff)
               .Boxed(cForceField),
           Real("Force", 0, -200, 200, 1, "Strength of the force field (negative: it attracts)")
               .All(V(0))
               .Boxed(cForceField),
           Labelled("Scale", Int("Force field scale", 5, 1, 9, "Size of the force field's indicator"))
               .All(V(5))
               .Boxed(cForceField),
       })),
    In(P::piCollisionParameters,
       std::to_array<TControlRow>({
           Real("Collision distance", 0.2, 0.01, 1, 0.01, "Collision distance of the active collision item")
               .All(V(0.2)),
           Box("Friction", " Friction", true, "Friction on the collision item").All(cOn, "Friction value"),
           Real("Friction value", 0.6, 0, 1.2, 0.1, "Friction of the active collision item")
               .All(V(0.6), "Friction"),
           Box("Collision SubDivide", " SubDivide", false, "Subdivides the collision item at import")
               .All(cOff, "Collision subdivision length"),
           Real("Collision subdivision length", 1.5, 0.5, 3, 0.1, "Edge length of the subdivision")
               .All(V(1.5), "Collision SubDivide"),
           Box("Invert normals", "Invert normals", false,
               "Inverts the normals of the collision item at import")
               .Head(cOff),
           Box("Use animation", " Use animation", true, "The collision item follows the host's animation")
               .All(cOn)
               .Boxed(cAnimation),
           Box("Import with Obj files", "Import with Obj files", false,
               "Fetches the host's animation frames as OBJ files")
               .Boxed(cAnimation),
           Box("New animation", "New animation", false,
               "Regenerates the animation cache file of the current collision item instead of reusing a "
               "compatible one")
               .Alt(cOff)
               .Def(cOff)
               .Boxed(cAnimation),
           Button("Record current animation", "Record current animation",
                  "Records the host's current animation of the collision item", false)
               .Boxed(cAnimation),
           Button("Apply collision parameters", "Apply parameters and generate",
                  "Imports the collision item with these parameters"),
       })),
    In(P::piDynamicParameters,
       std::to_array<TControlRow>({
           Real("Stretch", 0.01, 0.0001, 1, 0.01, "Stretch of the springs").All(V(0.01)),
           Real("Softness", 0.01, 0.0001, 1, 0.01, "Softness of the springs").All(V(0.01)),
           Real("Node weight", 1, 0.01, 100, 0.1, "Mass of a particle").All(V(1)),
           Box("Self collision apply distance", " Apply distance", false, "Self collision of the cloth")
               .All(cOff, "Self collision distance")
               .Boxed(cSelfCollision),
           Real("Self collision distance", 0.5, 0.1, 1, 0.1, "Self-collision distance")
               .All(V(0.5), "Self collision apply distance")
               .Boxed(cSelfCollision),
           Real("Detection distance", 1, 0.2, 2, 0.1,
                "Detection distance of the self collision (Ctrl-click: from the longest edge)")
               .Alt(cTwiceSelfDistance)
               .Head(V(1))
               .Def(V(1))
               .Boxed(cSelfCollision),
           Box("Detection by extension", "Detection by extension", true,
               "Self-collision neighbours by ring extension")
               .Head(cOn)
               .Boxed(cSelfCollision),
           Labelled("Method", Combo("Self collision method", 0, "Method of the self collision"))
               .Head(V(0))
               .Def(V(0))
               .Boxed(cSelfCollision),
           Labelled("Direction", Combo("Self collision direction", 2, "Direction of the self collision"))
               .Head(V(2))
               .Def(V(2))
               .Boxed(cSelfCollision),
           Box("Dynamic SubDivide", " SubDivide", false, "Subdivides the actor at import")
               .All(cOff, "Dynamic subdivision length"),
           Real("Dynamic subdivision length", 1, 0.5, 2, 0.1, "Segment length of the subdivision", false)
               .All(V(1), "Dynamic SubDivide"),
           Box("Use vertices extension", "Use vertices extension", false, "Springs by extension rings")
               .All(cOff)
               .Boxed(cExtendedStiffness),
           Int("Extension count", 3, 1, 12, "Extension count", false).All(V(3)).Boxed(cExtendedStiffness),
           Real("Extension softness", 0.01, 0.0001, 1, 0.01, "Softness of the extension springs", false)
               .All(V(0.1))
               .Boxed(cExtendedStiffness),
           Box("Use vertices neighborhood", "Use vertices neighborhood", true, "Springs by neighbourhood")
               .All(cOn)
               .Boxed(cExtendedStiffness),
           Labelled("Distance",
                    Real("Neighborhood distance", 1, 0.01, 2, 0.01, "Distance of the neighbourhood"))
               .All(HairPending(0.5, 1))
               .Boxed(cExtendedStiffness),
           Real("Neighborhood softness", 0.1, 0.0001, 1, 0.01, "Softness of the neighbourhood springs")
               .All(V(0.1))
               .Boxed(cExtendedStiffness),
           Box("Distance min", "Distance min", false, "A minimum distance for the neighbourhood")
               .All(cOff)
               .Boxed(cExtendedStiffness),
           Real("Minimum distance", 0.5, 0.001, 2, 0.001, "Minimum distance of the neighbourhood", false)
               .All(HairPending(0.25, 0.5))
               .Boxed(cExtendedStiffness),
           Box("Tetra meshing", "Tetra meshing", false, "Springs from tetrahedra of the external mesher",
               false)
               .Head(cOff),
           Real("Tetra softness", 0.01, 0.0001, 1, 0.01, "Softness of the tetra springs", false)
               .Head(V(0.01)),
           Button("Apply dynamic parameters", "Apply parameters and generate",
                  "Imports the cloth or the hair with these parameters"),
       })),
    In(P::piHairAttachment,
       std::to_array<TControlRow>({
           Labelled("Selection distance", Real("Hair selection distance", 0.5, 0.1, 5, 0.1,
                                               "Selection distance of the hair roots", false))
               .All(V(0.5))
               .Boxed(cSpringsParameters),
           Labelled("Softness",
                    Real("Hair softness", 0.1, 0.01, 0.5, 0.01, "Softness of the hair springs", false))
               .All(V(0.1))
               .Boxed(cSpringsParameters),
           MakeRow("Head vertex count", K::ckIntSpin, {}, 800, 200, 2000, 10, false, true, {},
                   "Using this many vertices of the head")
               .All(V(800))
               .Boxed(cHeadVertices),
       })),
    In(P::piVerticesSelection,
       std::to_array<TControlRow>({
           Real("Angle", 30, 1, 60, 1, "Angle of the linear and planar extension")
               .Head(V(30))
               .Def(V(30))
               .Boxed(cVerticesExtension),
           Real("Neighbor distance", 0.5, 0.01, 2, 0.1, "Distance of the neighbours")
               .Head(V(0.5))
               .Def(V(0.5))
               .Boxed(cVerticesExtension),
           Box("Soft selection extension iterations", "Extension iterations", false,
               "Soft selection around the selected vertices")
               .Head(cOff)
               .Boxed(cSoftSelection),
           Int("Soft selection iterations", 10, 1, 99, "Iterations of the soft selection")
               .Head(V(10))
               .Boxed(cSoftSelection),
           Toggle("Lasso", "L", "Lasso selection"),
           Toggle("Visible only", "V", "Selects the visible vertices only"),
       })),
    In(P::piForcesAndSprings,
       std::to_array<TControlRow>({
           Labelled("Soft", Real("Group soft", 0.1, 0.01, 1, 0.01, "Soft: stiffness of the nails"))
               .All(V(0.1)),
           Labelled("Collision dist", Real("Group collision distance", 0.4, 0.01, 1, 0.01,
                                           "Collision dist of the selected vertices"))
               .All(V(0.4)),
           Labelled("Node weight",
                    Real("Group node weight", 1, 0.01, 100, 0.01, "Node weight of the selected vertices"))
               .All(V(1)),
           Radio("Scale per cent", "Scale", "ScaleSoftness", true, "Scales the selected springs")
               .Head(cOn)
               .Def(cOn)
               .Boxed(cScaleSoftness),
           Radio("Softness per cent", "Softness", "ScaleSoftness", false,
                 "Scales the softness of the selected springs")
               .Boxed(cScaleSoftness),
           Labelled("Value", Int("Per cent value", 90, 10, 1000, "Value in per cent"))
               .All(V(90))
               .Boxed(cScaleSoftness),
           Box("Scale horizontal", "Horizontal", false, "Only the horizontal springs")
               .All(cOff, "Scale vertical")
               .Boxed(cScaleSoftness),
           Box("Scale vertical", "Vertical", false, "Only the vertical springs")
               .All(cOff, "Scale horizontal")
               .Boxed(cScaleSoftness),
           Labelled("Count", Int("Rigidify extension count", 3, 1, 12, "Count of the extension rings"))
               .All(V(3))
               .Boxed(cRigidifyExtension),
           Real("Rigidify extension softness", 0.01, 0.0001, 1, 0.01, "Softness of the extension springs")
               .All(V(0.1))
               .Boxed(cRigidifyExtension),
           Labelled("Distance",
                    Real("Rigidify neighborhood distance", 1, 0.01, 2, 0.01, "Distance of the neighbourhood"))
               .All(V(1))
               .Boxed(cRigidifyNeighborhood),
           Real("Rigidify neighborhood softness", 0.1, 0.0001, 1, 0.01,
                "Softness of the neighbourhood springs")
               .All(V(0.1))
               .Boxed(cRigidifyNeighborhood),
           Box("Rigidify distance min", "Distance min", false, "A minimum distance for the neighbourhood")
               .All(cOff)
               .Boxed(cRigidifyNeighborhood),
           Real("Rigidify minimum distance", 0.5, 0.01, 2, 0.01, "Minimum distance of the neighbourhood",
                false)
               .All(V(0.5))
               .Boxed(cRigidifyNeighborhood),
           Box("Rigidify selection", "Selection", false, "Rigidifies between the selected vertices")
               .Boxed(cRigidifyNeighborhood),
           Box("Rigidify neighbors", "Neighbors", false, "Rigidifies towards the neighbours")
               .Boxed(cRigidifyNeighborhood),
           Labelled("Col Dist", Real("Layer collision distance", 0.2, 0.01, 1, 0.1,
                                     "Col Dist: collision distance of a new layer")),
       })),
    In(P::piUtilities,
       std::to_array<TControlRow>({
           Labelled("Iterations count",
                    Int("Calculation iterations", 16, 4, 64, "Iterations count of the animation correction"))
               .Head(V(16)),
           Box("Automatically transfer to Host", "Automatically transfer to Host", true,
               "Sends the corrected animation to the host")
               .Head(cOn),
           Button("Apply the correction", "Apply the correction",
                  "Relaxes the recorded garment through the cloth's springs into its animation"),
           Button("Restore DAZ Mats + Anims", "Restore DAZ Mats + Anims",
                  "Gives the simulated copies their materials and animations again in DAZ Studio"),
           Button("Save full JYX Daz Scene", "Save full JYX Daz Scene",
                  "Saves the DAZ Studio scene with its animations and a script that restores them"),
           Button("Find GMSH program", "Find GMSH program", "Locates the external mesher (gmsh)"),
           Button("Delete Exchange files", "Delete all \"Exchange\" files",
                  "Deletes the files of the exchange, scene and cache folders"),
           Button("Change Interface", "Change Interface", "Switches between the light and the dark style"),
           Button("Change item color", "Change color for current", "Gives the active item a new colour"),
           Button("Restore default parameters", "Restore default parameters",
                  "Sets every parameter back to its default"),
           Button("Modif UVMap", "Modif UVMap in OBJ file", "Takes the UV map of a _UV.OBJ file"),
           Button("Weld vertices", "Weld vertices",
                  "Welds the vertices of an OBJ file closer than the distance"),
           Real("Weld distance", 0.01, 0, 0, 0.01, "Weld distance", false),
           Button("Pose to animation", "Pose to animation",
                  "Makes the DAZ Studio figure move into its pose over the frame count"),
           Int("Frame count", 30, 0, 0, "Frames of the animation made from the pose", false),
           Button("Dynamic Morphs", "Dynamic Morphs",
                  "Opens the page of the morph wires that key DAZ Studio morphs"),
           Button("Compute segments", "Compute", "Segments length of the cloth actor").Boxed(cSegmentsLength),
           Button("Compute springs", "Compute", "Springs length of the active actor").Boxed(cSpringsLength),
       })));

} // namespace

// Gives read access to the table in panel order without copying it. The array has static storage,
// so the span stays valid for the life of the program.
std::span<const TControlRow> WindowControlRows()
{
    return cRows;
}

// Two of the boxes sit inside a larger one, and this gives the caption of that outer box. The
// comparison is by content and exact, so callers must pass the same caption constants that the
// rows use in Boxed.
std::string_view EnclosingGroup(std::string_view caption)
{
    // Any other caption, the empty one included, gives an empty view, which callers can test with
    // empty() to learn that no box encloses it.
    return caption == cRigidifyExtension || caption == cRigidifyNeighborhood ? cRigidify : std::string_view{};
}

// Fills the model with all rows and then adds the one dependency that a row cannot express,
// because it needs the current value of another control. The model must outlive the rule, which
// reads that control whenever it runs.
void AddWindowControls(TControlModel& model)
{
    // All rows go in before the first lookup by id, since the two distances used below are found
    // only once their rows have been added.
    for (const TControlRow& row : cRows)
        model.Add(row);
    // The self collision searches its neighbours at least one and a half times as far as it pushes
    // them away: a detection distance not above that becomes twice the self-collision distance.
    const TControl& self = model["Self collision distance"];
    // The lambda holds a reference to the self-collision control itself, not its value, so that
    // control must stay at its address while the rule can run. At a distance of 0.5 the threshold
    // is 0.75: 0.8 is kept, while 0.75 and 0.6 both become 1. The row limits fit this: doubling
    // the self-collision range of 0.1 to 1 gives 0.2 to 2, exactly the range of "Detection
    // distance", so a change to one range calls for the other.
    model["Detection distance"].SetRule(
        {[&self](double value) { return value > 1.5 * self.Value() ? value : 2 * self.Value(); },
         "above 1.5 times \"Self collision distance\""});
}

// Can be called with any control that changed; ids other than the self-collision distance leave
// the model alone. The model is const here, yet its controls can be written through the lookup, so
// the const does not mean that values stay as they are.
void SetFollowingFields(const TControl& changed, const TControlModel& model)
{
    // The detection distance is replaced even if a larger one had been chosen: going to 0.3 sets
    // it to 0.6, whatever it was. For a positive distance, twice is always above the 1.5 times
    // that the rule demands, so the new value already meets it. Nothing is written back to the
    // self-collision distance, so the two cannot trigger each other in a loop from here.
    if (changed.Id() == "Self collision distance")
        model["Detection distance"].SetValue(2 * changed.Value());
}

// Makes the model update the detection distance by itself. Call it after AddWindowControls,
// because the control is looked up by its id at once, and not only when a change arrives.
void FollowAsTheWindow(TControlModel& model)
{
    // The handler keeps a reference to the model, so the model must not be moved or destroyed
    // while the handler can still be called. It is attached to this one control, which means the
    // id test in SetFollowingFields always passes on this path.
    model["Self collision distance"].SetOnChange([&model](TControl& c) { SetFollowingFields(c, model); });
}

// Builds the hint to show for a control: its own text, plus a second line with the allowed range
// for a bounded spin edit. The "Sphere size" row gives "Size of the drag sphere" followed by "From
// 0.1 to 10".
std::string HintText(const TControl& control)
{
    // Works on a copy, so asking for the hint repeatedly does not pile up range lines in the
    // control's own text.
    std::string text = control.Hint();
    // The range line is meant for the two number kinds only; lists, boxes and buttons carry limits
    // of 0 in their rows, which would say nothing to the user.
    const bool spin =
        control.Kind() == TControlKind::ckFloatSpin || control.Kind() == TControlKind::ckIntSpin;
    // The limits are read from the control at each call and not from the constant table, so the
    // text does not depend on the row's original numbers. They pass through single precision and 7
    // significant digits, the same form the real spin edits use for their text, which keeps the
    // rounding noise of 0.1 as a single out of the hint. Whole-number limits take the same path;
    // the largest in the table, 2000, is exact in a single and fits well within the 7 digits.
    if (spin && control.Bounded())
        text += "\nFrom " + foundation::FormatGeneralFloat(double(float(control.Min())), 7) + " to " +
                foundation::FormatGeneralFloat(double(float(control.Max())), 7);
    return text;
}

} // namespace tl::app
