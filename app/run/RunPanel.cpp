// The headless store of the run's control values, at the form's defaults.
#include "app/run/RunPanel.h"

#include <thread>

namespace tl::app {

TRunPanelValues::TRunPanelValues()
{
    using namespace control;
    // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the
    // default thread count usable.
    const double processors = double(std::max(1u, std::thread::hardware_concurrency()));
    for (const auto& [name, value] : std::initializer_list<std::pair<std::string_view, double>>{
             {cInertia, 1}, {cFastAnimation, 1}, {cFastAnimationRefinement, 1}, {cStopAtEnd, 1}, {cVideo, 0},
             {cShowDialogBox, 0}, {cFollow, 0}, {cShowStress, 0}, {cUseMultithread, 1},
             {cThreadCount, processors}, {cUseGpu, 0}, {cDoubleSticks, 0}, {cFloorCollision, 1},
             {cFloorHeight, 0}, {cSubSamples, 4}, {cIterations, 2}, {cStartAtZero, 1}, {cNewAnimation, 0}})
        FValues.emplace(std::string(name), value);
}

// A name with no entry reads as 0 and is not added; searching by string_view needs a map that
// compares without building a string.
double TRunPanelValues::Value(std::string_view control) const
{
    const auto it = FValues.find(control);
    return it == FValues.end() ? 0.0 : it->second;
}

void TRunPanelValues::SetValue(std::string_view control, double value)
{
    FValues.insert_or_assign(std::string(control), value);
}

// Only explicit settings are stored, so a control nobody has touched counts as enabled.
bool TRunPanelValues::Enabled(std::string_view control) const
{
    const auto it = FEnabled.find(control);
    return it == FEnabled.end() || it->second;
}

// The value is kept apart, so disabling a control leaves what Value returns unchanged.
void TRunPanelValues::SetEnabled(std::string_view control, bool enabled)
{
    FEnabled.insert_or_assign(std::string(control), enabled);
}

} // namespace tl::app
