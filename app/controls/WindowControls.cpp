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
constexpr TControlRow Radio(std::string_view id, std::string_view caption, std::string_view group,
                            bool checked, std::string_view hint)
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
    Combo("Host item list", -1, "The items of the host scene; a click makes an imported item the active one"),
    Combo("Recorded imports", -1, "The recorded imports (history files) of the program folder"),
    Box("Spring reduction", "Spring reduction", false, "Merges the springs of an import into one per pair"),
    Box("Start at 0", "Start at 0", true, "Runs and playback start at frame 0"),
    Box("Direct springs", "Direct springs", false, "Uses the springs cache of an earlier import"),
    Box("No collisions", "No collisions", false, "Imports without collisions"),
    Box("With assistant", "With assistant", false, "Imports through the cloth or hair assistant"),
    // Simulate
    Box("Inertia", "Inertia", true, "Keeps the particles' speed from step to step"),
    Box("Show stress", "Show stress", false, "Colours the actor's vertices by the stretch of their springs"),
    Box("Floor collision in Y", "Floor collision in Y", true, "A floor plane the particles cannot pass"),
    Real("Floor height", 0, -50, 50, 0.1, "Height of the floor"),
    Box("Gravity", "Gravity", true, "Gravity on the particles"),
    Real("Gravity value", 1, -5, 5, 0.1, "Gravity in units of the earth's"),
    Box("Air resistance", "Air resistance", true, "Drag of the air on the particles"),
    Real("Air resistance value", 0.02, 0, 1, 0.01, "Air resistance"),
    Box("Inflate", "Inflate", false, "Pushes the cloth along its normals"),
    Real("Inflate value", 10, -200, 200, 1, "Inflation strength", false),
    Int("Nb Sub Samples", 4, 1, 32, "Nb Sub Samples: simulation steps per animation frame"),
    Int("Nb iterations", 2, 1, 32, "Nb iterations: constraint iterations per step"),
    Box("Fast animation", "Fast animation", true, "Pauses the simulation after fast host movements"),
    Int("Fast animation refinement", 1, 1, 3, "Refinement of the fast animation"),
    Box("Use Multithread", "Use Multithread", true, "Runs the simulation on several threads"),
    Int("Thread count", 0, 0, 0, "Number of threads (at most the number of processors)"),
    Box("Use GPU", "", false, "Runs the simulation on the OpenCL device"),
    Combo("GPU list", -1, "The OpenCL devices", false),
    Box("Double sticks", "Double sticks", false, "A second spring pass per iteration"),
    Box("Sticks CPU", "Sticks CPU", false, "Springs on the processor while the rest runs on the GPU"),
    Box("Video", "Video", false, "Records the playback as \"Recorded simulation.avi\""),
    Box("Show dialog box", "Show dialog box", false, "Chooses the video encoder in a dialog"),
    Box("Stop at end", "Stop at end", true, "Stops the dynamic run at the last frame"),
    Box("Follow", "Follow", false, "The view follows the actor"),
    Radio("On the fly", "On the fly", "DragMode", false, "Dragged vertices move freely"),
    Radio("Nailed", "Nailed", "DragMode", true, "Dragged vertices stay where they are released"),
    Box("Free nail at end", "Free nail at end", true, "Frees the nails when the drag ends"),
    Box("Extended selection", "Extended selection", false, "Drags the vertices within a sphere"),
    Real("Sphere size", 2, 0.1, 10, 0.1, "Size of the drag sphere"),
    Button("Static run", "Start static simulation", "Runs the simulation without the host's animation"),
    Button("Dynamic run", "Start dynamic simulation", "Runs the simulation along the host's animation"),
    // Collision parameters
    Real("Collision distance", 0.2, 0.01, 1, 0.01, "Collision distance of the active collision item"),
    Box("Friction", " Friction", true, "Friction on the collision item"),
    Real("Friction value", 0.6, 0, 1.2, 0.1, "Friction of the active collision item"),
    Box("Collision SubDivide", " SubDivide", false, "Subdivides the collision item at import"),
    Real("Collision subdivision length", 1.5, 0.5, 3, 0.1, "Edge length of the subdivision"),
    Box("Use animation", " Use animation", true, "The collision item follows the host's animation"),
    Box("New animation", "New animation", false, "Fetches the host's animation again"),
    // Dynamic parameters
    Real("Stretch", 0.01, 0.0001, 1, 0.01, "Stretch of the springs"),
    Real("Softness", 0.01, 0.0001, 1, 0.01, "Softness of the springs"),
    Real("Node weight", 1, 0.01, 100, 0.1, "Mass of a particle"),
    Box("Self collision apply distance", " Apply distance", false, "Self collision of the cloth"),
    Real("Self collision distance", 0.5, 0.1, 1, 0.1, "Self-collision distance"),
    Real("Detection distance", 1, 0.2, 2, 0.1, "Detection distance of the self collision"),
    Combo("Self collision method", 0, "Method of the self collision"),
    Combo("Self collision direction", 2, "Direction of the self collision"),
    Box("Dynamic SubDivide", " SubDivide", false, "Subdivides the actor at import"),
    Real("Dynamic subdivision length", 1, 0.5, 2, 0.1, "Segment length of the subdivision", false),
    Box("Use vertices extension", "Use vertices extension", false, "Springs by extension rings"),
    Int("Extension count", 3, 1, 12, "Extension count", false),
    Real("Extension softness", 0.01, 0.0001, 1, 0.01, "Softness of the extension springs", false),
    Box("Use vertices neighborhood", "Use vertices neighborhood", true, "Springs by neighbourhood"),
    Real("Neighborhood distance", 1, 0.01, 2, 0.01, "Distance of the neighbourhood"),
    Real("Neighborhood softness", 0.1, 0.0001, 1, 0.01, "Softness of the neighbourhood springs"),
    Box("Distance min", "Distance min", false, "A minimum distance for the neighbourhood"),
    Real("Minimum distance", 0.5, 0.001, 2, 0.001, "Minimum distance of the neighbourhood", false),
    Box("Tetra meshing", "Tetra meshing", false, "Springs from tetrahedra of the external mesher", false),
    Real("Tetra softness", 0.01, 0.0001, 1, 0.01, "Softness of the tetra springs", false),
    // Hair attachment
    Real("Hair selection distance", 0.5, 0.1, 5, 0.1, "Selection distance of the hair roots", false),
    Real("Hair softness", 0.1, 0.01, 0.5, 0.01, "Softness of the hair springs", false),
    // Vertices selection
    Box("Soft selection extension iterations", "Extension iterations", false,
        "Soft selection around the selected vertices"),
    Int("Soft selection iterations", 10, 1, 99, "Iterations of the soft selection"),
    // Forces and Springs
    Real("Group soft", 0.1, 0.01, 1, 0.01, "Soft: stiffness of the nails"),
    Real("Group collision distance", 0.4, 0.01, 1, 0.01, "Collision dist of the selected vertices"),
    Real("Group node weight", 1, 0.01, 100, 0.01, "Node weight of the selected vertices"),
    Radio("Scale per cent", "Scale", "ScaleSoftness", true, "Scales the selected springs"),
    Radio("Softness per cent", "Softness", "ScaleSoftness", false,
          "Scales the softness of the selected springs"),
    Int("Per cent value", 90, 10, 1000, "Value in per cent"),
    Box("Scale horizontal", "Horizontal", false, "Only the horizontal springs"),
    Box("Scale vertical", "Vertical", false, "Only the vertical springs"),
    Int("Rigidify extension count", 3, 1, 12, "Count of the extension rings"),
    Real("Rigidify extension softness", 0.01, 0.0001, 1, 0.01, "Softness of the extension springs"),
    Real("Rigidify neighborhood distance", 1, 0.01, 2, 0.01, "Distance of the neighbourhood"),
    Real("Rigidify neighborhood softness", 0.1, 0.0001, 1, 0.01, "Softness of the neighbourhood springs"),
    Box("Rigidify distance min", "Distance min", false, "A minimum distance for the neighbourhood"),
    Real("Rigidify minimum distance", 0.5, 0.01, 2, 0.01, "Minimum distance of the neighbourhood", false),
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
    const bool spin =
        control.Kind() == TControlKind::ckFloatSpin || control.Kind() == TControlKind::ckIntSpin;
    if (spin && control.Bounded())
        text += "\nFrom " + foundation::FormatGeneralFloat(double(float(control.Min())), 7) + " to " +
                foundation::FormatGeneralFloat(double(float(control.Max())), 7);
    return text;
}

} // namespace tl::app
