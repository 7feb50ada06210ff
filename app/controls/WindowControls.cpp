#include "app/controls/WindowControls.h"

#include <array>

#include "foundation/FloatText.h"

namespace tl::app {

namespace {

using K = TControlKind;

constexpr TControlRow Box(std::string_view id, std::string_view caption, bool checked, std::string_view hint,
                          bool enabled = true)
{
    return {id, K::ckCheckBox, caption, 0, 0, 0, 1, checked, enabled, {}, hint};
}
constexpr TControlRow Radio(std::string_view id, std::string_view caption, std::string_view group, bool checked,
                            std::string_view hint)
{
    return {id, K::ckRadioButton, caption, 0, 0, 0, 1, checked, true, group, hint};
}
constexpr TControlRow Real(std::string_view id, double start, double min, double max, double step,
                           std::string_view hint, bool enabled = true)
{
    return {id, K::ckFloatSpin, {}, start, min, max, step, false, enabled, {}, hint};
}
constexpr TControlRow Int(std::string_view id, double start, double min, double max, std::string_view hint,
                          bool enabled = true)
{
    return {id, K::ckIntSpin, {}, start, min, max, 1, false, enabled, {}, hint};
}
constexpr TControlRow Combo(std::string_view id, double start, std::string_view hint, bool enabled = true)
{
    return {id, K::ckComboBox, {}, start, 0, 0, 1, false, enabled, {}, hint};
}
constexpr TControlRow Button(std::string_view id, std::string_view caption, std::string_view hint,
                             bool enabled = true)
{
    return {id, K::ckButton, caption, 0, 0, 0, 1, false, enabled, {}, hint};
}

constexpr auto cRows = std::to_array<TControlRow>({
    // Scene import
    Combo("HostItemList", -1, "The items of the host scene; a click makes an imported item the active one"),
    Combo("RecordedImportsBox", -1, "The recorded imports (history files) of the program folder"),
    Box("SpringReductionBox", "Spring reduction", false, "Merges the springs of an import into one per pair"),
    Box("StartAtZeroBox", "Start at 0", true, "Runs and playback start at frame 0"),
    Box("DirectSpringsBox", "Direct springs", false, "Uses the springs cache of an earlier import"),
    Box("NoCollisionsBox", "No collisions", false, "Imports without collisions"),
    Box("WithAssistantBox", "With assistant", false, "Imports through the cloth or hair assistant"),
    // Simulate
    Box("InertiaBox", "Inertia", true, "Keeps the particles' speed from step to step"),
    Box("ShowStressBox", "Show stress", false, "Colours the actor's vertices by the stretch of their springs"),
    Box("FloorCollisionBox", "Floor collision in Y", true, "A floor plane the particles cannot pass"),
    Real("FloorHeightEdit", 0, -50, 50, 0.1, "Height of the floor"),
    Box("GravityBox", "Gravity", true, "Gravity on the particles"),
    Real("GravityEdit", 1, -5, 5, 0.1, "Gravity in units of the earth's"),
    Box("AirResistanceBox", "Air resistance", true, "Drag of the air on the particles"),
    Real("AirResistanceEdit", 0.02, 0, 1, 0.01, "Air resistance"),
    Box("InflateBox", "Inflate", false, "Pushes the cloth along its normals"),
    Real("InflateEdit", 10, -200, 200, 1, "Inflation strength", false),
    Int("SubSamplesEdit", 4, 1, 32, "Nb Sub Samples: simulation steps per animation frame"),
    Int("IterationsEdit", 2, 1, 32, "Nb iterations: constraint iterations per step"),
    Box("FastAnimationBox", "Fast animation", true, "Pauses the simulation after fast host movements"),
    Int("FastAnimationEdit", 1, 1, 3, "Refinement of the fast animation"),
    Box("MultithreadBox", "Use Multithread", true, "Runs the simulation on several threads"),
    Int("ThreadCountEdit", 0, 0, 0, "Number of threads (at most the number of processors)"),
    Box("UseGpuBox", "", false, "Runs the simulation on the OpenCL device"),
    Combo("GpuList", -1, "The OpenCL devices", false),
    Box("DoubleSticksBox", "Double sticks", false, "A second spring pass per iteration"),
    Box("SticksCpuBox", "Sticks CPU", false, "Springs on the processor while the rest runs on the GPU"),
    Box("VideoBox", "Video", false, "Records the playback as \"Recorded simulation.avi\""),
    Box("ShowDialogBox", "Show dialog box", false, "Chooses the video encoder in a dialog"),
    Box("StopAtEndBox", "Stop at end", true, "Stops the dynamic run at the last frame"),
    Box("FollowBox", "Follow", false, "The view follows the actor"),
    Radio("OnTheFlyRadio", "On the fly", "DragMode", false, "Dragged vertices move freely"),
    Radio("NailedRadio", "Nailed", "DragMode", true, "Dragged vertices stay where they are released"),
    Box("FreeNailAtEndBox", "Free nail at end", true, "Frees the nails when the drag ends"),
    Box("ExtendedSelectionBox", "Extended selection", false, "Drags the vertices within a sphere"),
    Real("SphereSizeEdit", 2, 0.1, 10, 0.1, "Size of the drag sphere"),
    Button("StaticRunButton", "Start static simulation", "Runs the simulation without the host's animation"),
    Button("DynamicRunButton", "Start dynamic simulation", "Runs the simulation along the host's animation"),
    // Collision parameters
    Real("CollisionDistanceEdit", 0.2, 0.01, 1, 0.01, "Collision distance of the active collision item"),
    Box("FrictionBox", " Friction", true, "Friction on the collision item"),
    Real("FrictionEdit", 0.6, 0, 1.2, 0.1, "Friction of the active collision item"),
    Box("ItemSubDivideBox", " SubDivide", false, "Subdivides the collision item at import"),
    Real("ItemSubDivideEdit", 1.5, 0.5, 3, 0.1, "Edge length of the subdivision"),
    Box("UseAnimationBox", " Use animation", true, "The collision item follows the host's animation"),
    Box("NewAnimationBox", "New animation", false, "Fetches the host's animation again"),
    // Dynamic parameters
    Real("StretchEdit", 0.01, 0.0001, 1, 0.01, "Stretch of the springs"),
    Real("SoftnessEdit", 0.01, 0.0001, 1, 0.01, "Softness of the springs"),
    Real("NodeWeightEdit", 1, 0.01, 100, 0.1, "Mass of a particle"),
    Box("SelfCollisionBox", " Apply distance", false, "Self collision of the cloth"),
    Real("SelfCollisionEdit", 0.5, 0.1, 1, 0.1, "Self-collision distance"),
    Real("DetectionDistanceEdit", 1, 0.2, 2, 0.1, "Detection distance of the self collision"),
    Combo("SelfCollisionMethodBox", 0, "Method of the self collision"),
    Combo("SelfCollisionDirectionBox", 2, "Direction of the self collision"),
    Box("ActorSubDivideBox", " SubDivide", false, "Subdivides the actor at import"),
    Real("ActorSubDivideEdit", 1, 0.5, 2, 0.1, "Segment length of the subdivision", false),
    Box("UseExtensionBox", "Use vertices extension", false, "Springs by extension rings"),
    Int("ExtensionCountEdit", 3, 1, 12, "Extension count", false),
    Real("ExtensionSoftnessEdit", 0.01, 0.0001, 1, 0.01, "Softness of the extension springs", false),
    Box("UseNeighborhoodBox", "Use vertices neighborhood", true, "Springs by neighbourhood"),
    Real("NeighborhoodDistanceEdit", 1, 0.01, 2, 0.01, "Distance of the neighbourhood"),
    Real("NeighborhoodSoftnessEdit", 0.1, 0.0001, 1, 0.01, "Softness of the neighbourhood springs"),
    Box("DistanceMinBox", "Distance min", false, "A minimum distance for the neighbourhood"),
    Real("DistanceMinEdit", 0.5, 0.001, 2, 0.001, "Minimum distance of the neighbourhood", false),
    Box("TetraMeshingBox", "Tetra meshing", false, "Springs from tetrahedra of the external mesher", false),
    Real("TetraSoftnessEdit", 0.01, 0.0001, 1, 0.01, "Softness of the tetra springs", false),
    // Hair attachment
    Real("HairSelectionDistanceEdit", 0.5, 0.1, 5, 0.1, "Selection distance of the hair roots", false),
    Real("HairSoftnessEdit", 0.1, 0.01, 0.5, 0.01, "Softness of the hair springs", false),
    // Vertices selection
    Box("SoftSelectionBox", "Extension iterations", false, "Soft selection around the selected vertices"),
    Int("SoftSelectionEdit", 10, 1, 99, "Iterations of the soft selection"),
    // Forces and Springs
    Real("NailSoftEdit", 0.1, 0.01, 1, 0.01, "Soft: stiffness of the nails"),
    Real("GroupCollisionDistanceEdit", 0.4, 0.01, 1, 0.01, "Collision dist of the selected vertices"),
    Real("GroupNodeWeightEdit", 1, 0.01, 100, 0.01, "Node weight of the selected vertices"),
    Radio("ScalePercentRadio", "Scale", "ScaleSoftness", true, "Scales the selected springs"),
    Radio("SoftnessPercentRadio", "Softness", "ScaleSoftness", false, "Scales the softness of the selected springs"),
    Int("ScalePercentEdit", 90, 10, 1000, "Value in per cent"),
    Box("ScaleHorizontalBox", "Horizontal", false, "Only the horizontal springs"),
    Box("ScaleVerticalBox", "Vertical", false, "Only the vertical springs"),
    Int("RigidExtensionCountEdit", 3, 1, 12, "Count of the extension rings"),
    Real("RigidExtensionSoftnessEdit", 0.01, 0.0001, 1, 0.01, "Softness of the extension springs"),
    Real("RigidDistanceEdit", 1, 0.01, 2, 0.01, "Distance of the neighbourhood"),
    Real("RigidSoftnessEdit", 0.1, 0.0001, 1, 0.01, "Softness of the neighbourhood springs"),
    Box("RigidDistanceMinBox", "Distance min", false, "A minimum distance for the neighbourhood"),
    Real("RigidDistanceMinEdit", 0.5, 0.01, 2, 0.01, "Minimum distance of the neighbourhood", false),
});

} // namespace

std::span<const TControlRow> WindowControlRows()
{
    return cRows;
}

void AddWindowControls(TControlModel& model)
{
    for (const TControlRow& row : cRows)
        model.Add(row);
}

std::string HintText(const TControl& control)
{
    std::string text = control.Hint();
    const bool spin = control.Kind() == TControlKind::ckFloatSpin || control.Kind() == TControlKind::ckIntSpin;
    if (spin && control.Bounded())
        text += "\nFrom " + foundation::FormatGeneralFloat(double(float(control.Min())), 7) + " to " +
                foundation::FormatGeneralFloat(double(float(control.Max())), 7);
    return text;
}

} // namespace tl::app
