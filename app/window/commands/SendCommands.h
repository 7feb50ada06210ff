#pragma once
// The window's side of the results going back to the host: the buttons "Send pose to Host",
// "Pose to animation", "Record current animation", "Apply the correction", "Restore DAZ Mats +
// Anims" and "Save full JYX Daz Scene", and the host's side of the runs (frame fetches, hiding the
// sources, the hand-over) for the run control's seams. The work itself is the exchange's; this
// class reads the controls, the form's host list and its fields, and keeps FHandedOver.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "exchange/HostAnimation.h"
#include "exchange/SavedScene.h"
#include "exchange/SendResults.h"

namespace tl::app {

class TMainForm;

class TSendCommands
{
public:
    /// Made once the form holds its world, its exchange and its controls; wires the buttons.
    explicit TSendCommands(TMainForm& form);

    [[nodiscard]] exchange::THostAnimation& HostAnimation() { return FAnimation; }
    [[nodiscard]] exchange::TResultSender& Sender() { return FSender; }
    [[nodiscard]] exchange::TSavedScene& SavedScene() { return FSaved; }

    // ---- The run control's seams ----------------------------------------------------------------
    /// Host frame `frame` of the node, by the route "Import with Obj files" chooses.
    bool FetchHostFrame(const std::string& node, std::int32_t frame, std::span<foundation::TVector3f> into);
    void HideSourceInHost();
    /// The item of the name shown again in the host, which then delivers its frames during the run.
    void ShowSourceInHost(const std::string& name);
    /// The end of a dynamic run: the morph keys and the animation in one script.
    void HandOver(bool morphs, bool animation);

    // ---- The buttons -----------------------------------------------------------------------------
    void SendPoseToHost();
    void PoseToAnimation();
    void RecordHostAnimation();
    void ApplyAnimationCorrection();
    void RestoreDazMaterialsAndAnimations();
    void SaveFullDazScene();

    // ---- What the run glue fills in (defaults work on the form's own fields) ----------------------
    std::function<void(std::int32_t)> FSetTimelinePosition; ///< the timeline moves and shows its frame
    std::function<void(bool)> FSetTimelineEnabled;
    std::function<std::int32_t()> FTimelineMax;
    /// After a correction: the start button becomes "Send animation to Host" and, with `transfer`,
    /// runs (the hand-over).
    std::function<void(bool transfer)> FCorrectionDone;
    /// Closes the window (queued); "Pose to animation" ends the session.
    std::function<void()> FCloseWindow;

    /// The selected entry of the host item list, without its kind tag; empty without one.
    [[nodiscard]] std::string SelectedItemName() const;

private:
    void WireButtons();

    TMainForm& FForm;
    exchange::THostAnimation FAnimation;
    exchange::TResultSender FSender;
    exchange::TSavedScene FSaved;
};

} // namespace tl::app
