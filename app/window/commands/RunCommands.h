#pragma once
// The window's side of the runs: the run control (app/run) bound to the form. The two run buttons,
// the cadencer's progress event, the playback timer and the timeline, the keys of the key preview,
// the AVI recorder and the viewer all reach the one run control that tl_drape, the benchmarks and
// the tests drive headless. The host's side (frame fetches, the hand-over) comes through seams.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <QMetaObject>
#include <QPointer>
#include <QSlider>

#include "app/run/RunControl.h"
#include "app/run/RunPanel.h"

namespace tl::app {

class TMainForm;

class TMainWindow;

/// The run panel on the form: the parameter controls by their row id, the panel headers by the
/// panel model, the timeline by the run control; the few controls no row holds yet ("Send pose to
/// Host", "Vertices interactions", the import button) keep their state here.
class TFormRunPanel final : public TRunPanel
{
public:
    explicit TFormRunPanel(TMainForm& form) : FForm(form) {}
    [[nodiscard]] double Value(std::string_view control) const override;
    void SetValue(std::string_view control, double value) override;
    [[nodiscard]] bool Enabled(std::string_view control) const override;
    void SetEnabled(std::string_view control, bool enabled) override;

private:
    TMainForm& FForm;
    std::map<std::string, double, std::less<>> FValues;
    std::map<std::string, bool, std::less<>> FEnabled;
};

class TRunCommands
{
public:
    /// Made by the form once its world and controls exist; the form outlives it.
    explicit TRunCommands(TMainForm& form);
    ~TRunCommands();
    TRunCommands(const TRunCommands&) = delete;
    TRunCommands& operator=(const TRunCommands&) = delete;

    [[nodiscard]] TRunControl& Run() { return *FRun; }
    [[nodiscard]] TRunPanel& Panel() { return FPanel; }

    /// The widgets: the timeline slider follows the run control and moves it, the recorder takes
    /// its pictures from the viewer, a hand-over closes the window.
    void BindWindow(TMainWindow& window, QSlider& timeline);

    /// One progress event: the step with the floor changes held back until it ends. A stop kept
    /// for the run (KeepStop) acts first.
    void Progress();
    /// A stop of the run going now that a wait refused: a click on the run's own button (escape
    /// false), or Escape pressed while the run's progress event waits (the host's frames). Made at
    /// the run's next progress event, as the click or the key makes it outside a wait; nothing runs
    /// inside the wait. Dropped once the run has ended or the run buttons are used again, so it never
    /// stops a later run. False, nothing kept, while no run goes.
    bool KeepStop(bool escape);
    /// The timeline moved (the slider, the keys, the form's playback reset).
    void SetTimelinePosition(std::int32_t position);
    /// The host's frame count: the timeline's maximum and the frames of a dynamic run.
    void SetSceneFrames(std::int32_t frames, bool poser);
    /// The host's kind, its frame count and the scene's gravity, from the form (read after the show).
    void SyncFromForm();
    /// The world's value of `buffer` to the run's device; nothing while no device is started.
    void UploadToDevice(simulation::TGpuBuffer buffer);
    /// The run's device takes a new second spring set of the world's springs; nothing while no
    /// device is started.
    void ShuffleSecondSpringSetOnDevice();

    /// Key down and up through the window's key preview; true when the key was used.
    /// viewerOrTimeline: the viewer or the timeline has the focus; textEntry: a text box has it.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers, bool viewerOrTimeline, bool textEntry);
    bool FormKeyUp(int key, Qt::KeyboardModifiers modifiers, bool textEntry);
    /// A character typed while the viewer has the focus.
    bool FormKeyPress(char32_t character);
    /// The mouse over the run button `button` with Ctrl held or not (`over` false: the mouse left or
    /// the focus went elsewhere): the dynamic button offers the hand-over of the recording with Ctrl
    /// and the start again with Alt, and keeps the caption once the keys are up or the mouse has
    /// left. False for a button whose caption the keys leave alone.
    bool ShowCtrlCaption(std::string_view button, bool ctrl, bool over);

    // ---- The host's side, filled by the exchange glue; empty: nothing fetched or handed over ----
    std::function<bool(const std::string& node, std::int32_t frame, std::span<foundation::TVector3f>)> FFetchHostFrame;
    std::function<void()> FHideSourceInHost;
    std::function<void(bool morphs, bool animation)> FHandOver;
    /// Closes the window (queued by the caller); empty headless.
    std::function<void()> FCloseWindow;
    /// The deformation's nail points: shown, refreshed from the nails still pinned; or emptied and
    /// hidden. Filled by the viewer's mouse; empty headless.
    std::function<void(bool shown)> FShowNailPoints;
    /// A key went up: the points painted with Shift become selected, or normal with Alt held.
    /// Filled by the viewer's mouse; empty headless.
    std::function<void(bool alt)> FCommitPainting;

private:
    [[nodiscard]] TRunSeams MakeSeams();
    void WireButtons();
    /// The form's fields that other parts read, from the run control's state.
    void MirrorState();
    void FollowCaptions();
    void FollowTimeline();
    [[nodiscard]] bool AltHeld() const;
    /// Views of the number keys: x and z times the camera's distance when scaled, y always.
    void CameraView(float x, float y, float z, bool scaled);
    /// Z: the actors back to the meshes saved at the last run start, after a Yes.
    void RestoreUndoMeshes();
    /// A deformation starts: the cloth's display mesh, then the hair's, becomes the active one.
    void ActivateActors();
    /// A, H, O: the active mesh's material between filled and lines, its hidden-line shader on and
    /// off, opaque and transparent. Nothing without an active mesh or its material.
    void ToggleActiveMaterial(char32_t key);

    TMainForm& FForm;
    TFormRunPanel FPanel;
    std::unique_ptr<TRunControl> FRun;
    QPointer<QSlider> FTimeline;
    QMetaObject::Connection FPlaybackConnection;
    bool FViewerBound = false;
    bool FSyncingTimeline = false;
    std::int32_t FSyncedFrames = -1, FSyncedMaximum = -1; ///< the form's frames as last given to the run
    /// The stops a wait kept for the run (KeepStop), not made yet.
    bool FKeptClick = false, FKeptEscape = false;
    /// Makes the kept stop, or drops it when no run goes any more.
    void MakeKeptStop();
    /// Cleared when this goes: a queued close made before then does nothing after.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

/// The timeline's maximum as the runs have it: the host's frame count for DAZ Studio, one less for
/// Poser, the scene's frame count until a host list gave one.
[[nodiscard]] std::int32_t TimelineMaximum(TMainForm& form);

} // namespace tl::app
