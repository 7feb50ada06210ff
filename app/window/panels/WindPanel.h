#pragma once
// The "Wind and Force Field" panel bound to the window: its controls drive the run control's wind
// (TWindControl) and the world's force field, its two indicators live in the scene, and in GPU mode
// every value that changes is uploaded at once.
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "app/run/WindControl.h"
#include "simulation/gpu/DeviceBuffers.h"

namespace tl::scene {
class TGLDummyCube;
class TGLArrowLine;
class TGLDodecahedron;
} // namespace tl::scene

namespace tl::app {

class TMainForm;

class TWindPanel
{
public:
    /// Makes the two indicators in the form's scene and binds the panel's controls to their handlers.
    explicit TWindPanel(TMainForm& form);
    ~TWindPanel();
    TWindPanel(const TWindPanel&) = delete;
    TWindPanel& operator=(const TWindPanel&) = delete;

    [[nodiscard]] TWindControl& Wind() { return *FWind; }
    [[nodiscard]] scene::TGLDummyCube& WindIndicator() { return *FWindIndicator; }
    [[nodiscard]] scene::TGLArrowLine& WindArrow() { return *FWindArrow; }
    /// The force field's indicator (a sphere stands in for the dodecahedron).
    [[nodiscard]] scene::TGLDodecahedron& ForceFieldIndicator() { return *FForceFieldIndicator; }

    /// The turn and pitch track bars moved: the indicator turns, the arrow pitches, the wind follows.
    void WindTurnChange();
    void WindPitchChange();
    void ShowWindClick();
    void ResetWindRotation();
    void ResetWind();
    /// The wind's indicator moves by a step of the view to the left or right.
    void MoveWindIndicatorLeft() { MoveWindIndicator(false); }
    void MoveWindIndicatorRight() { MoveWindIndicator(true); }
    void CenterWind();
    /// A preset chosen in the box: "Recorded Wind/<name>.wnd" applied; a damaged file changes nothing.
    void SelectWindPreset(const std::string& name);
    /// Enter in the preset box: the panel's wind written as "Recorded Wind/<name>.wnd".
    void SaveWindPreset(const std::string& name);
    void GenerateDynamicWind();
    void LoadLastDynamicWind();
    /// The timeline's frame of the generated wind.
    void ApplyWindFrame(std::int32_t frame);
    /// The mouse over the "[ Force Field ]" group: the indicator's place becomes the base of the
    /// X and Y track bars, which go back to 0.
    void RebaseForceField();
    /// The X or Y track bar moved: the indicator and the field's centre leave the base by X / 4 and
    /// Y / 4 in the view's plane.
    void ForceFieldXChange() { ForceFieldMoved(); }
    void ForceFieldYChange() { ForceFieldMoved(); }
    void CenterForceField();
    void ShowForceFieldClick();

private:
    class TControlsPanel;
    void WireControls();
    /// The world's wind blows along the arrow's absolute direction (unit length); GPU upload.
    void DirectionChanged();
    void MoveWindIndicator(bool right);
    void ForceFieldMoved();
    void Upload(simulation::TGpuBuffer buffer);
    void UploadWind();
    /// Runs a wind file operation; its error is shown and nothing else happens.
    template <class F> void Guarded(F&& operation);

    TMainForm& FForm;
    std::unique_ptr<TControlsPanel> FPanel;
    std::unique_ptr<TWindControl> FWind;
    scene::TGLDummyCube* FWindIndicator = nullptr;
    scene::TGLArrowLine* FWindArrow = nullptr;
    scene::TGLDodecahedron* FForceFieldIndicator = nullptr;
    std::mt19937 FRandom;
};

} // namespace tl::app
