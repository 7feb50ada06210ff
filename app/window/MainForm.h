#pragma once
// TMainForm: the main window's core, without widgets. It owns the window's state (the fields the
// panels and tools share, the folders, the scene settings), the parameter controls, the panel model,
// the simulation world, the scene and the host exchange, and runs the window's start-up and shut-down
// (create, show, close query, close, destroy) and the panel and page operations. The widgets of
// MainWindow bind to it; tests drive it with a null viewer and scripted services.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

#include "app/controls/ControlModel.h"
#include "app/controls/Panels.h"
#include "app/window/WindowServices.h"
#include "exchange/HostExchange.h"
#include "foundation/FloatText.h"
#include "foundation/VectorLists.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"

namespace tl::scene {
class TGLScene;
class TGLCamera;
class TGLDummyCube;
class TGLPoints;
class TGLXYZGrid;
class TGLCadencer;
class TAVIRecorder;
class TGLSphere;
} // namespace tl::scene
namespace tl::mesh {
class TGLFreeForm;
}

namespace tl::app {

class TImportCommands;
class TSendCommands;
class TWindPanel;
class TRunCommands;
class TMorphWireDisplays;

using foundation::TVector3f;
using foundation::TVector4f;

/// Scene and run settings held by the window.
class TSceneSettings
{
public:
    std::int32_t FSceneFrameCount = 30; ///< frames of the host scene
    std::int32_t FFrameRate = 0;        ///< time step per frame reported by DAZ Studio
    std::string FSceneFileName;
    std::int32_t FSubSamples = 4;     ///< steps per animation frame
    float FAirResistance = 0;         ///< air-resistance coefficient
    std::int32_t FIterationCount = 2; ///< constraint iterations per step
    std::int32_t FSearchExtent = 2;   ///< grid search extent handed to imported actors
    TVector3f FGravity{0, 0, 0};
};

struct TWindowRect
{
    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

inline constexpr const char* cWindowCaption = "Tressloom V2.2";
inline constexpr const char* cProductName = "Tressloom";
inline constexpr const char* cVersionLine = "Version 2.2.924.6464";
inline constexpr std::int32_t cClientWidth = 186;
inline constexpr std::int32_t cClientHeight = 985;
inline constexpr std::int32_t cWindowWidth = 191;
inline constexpr std::int32_t cDockOffset = 195; ///< left = screen width - this
inline constexpr std::int32_t cReducedHeight = 60;
inline constexpr std::int32_t cMiniViewerHeight = 215;
inline constexpr std::uint64_t cMemoryLimit = 1'342'177'280; ///< bytes (1280 MiB)
inline constexpr const char* cExitQuestion = "Do you want to exit the program?";
inline constexpr const char* cStopStaticCaption = "Stop static simulation";
inline constexpr const char* cStopDynamicCaption = "Stop dynamic simulation";
inline constexpr const char* cSendAnimationCaption = "Send animation to Host";

/// The import whose button was clicked once (its parameter panel open) and not yet run.
enum class TImportKind : std::uint8_t
{
    ikNone,
    ikCollision,
    ikCloth,
    ikHair
};

/// The "Dynamic Morphs" page's values of one wire. Directions in the order up, down, left, right.
struct TMorphWirePage
{
    std::string LeftVertex = "-1", UpVertex = "-1";
    float WireSoftness = 0.05f;
    std::array<std::string, 4> Morphs;
    std::array<float, 4> MaximumDeformations{1, 1, 1, 1};
    bool WireVisible = true; ///< the lines of the wires made and to be made
};

/// What the "Min:", "Max:" and "Avg:" fields of a length box show.
struct TLengthFields
{
    std::string Min, Max, Avg;
};

inline constexpr const char* cCollisionItemRequired = "The active-item must be a collision-item!";
inline constexpr const char* cClothActorRequired = "The active-item must be cloth-actor!";
inline constexpr const char* cClothActorRequiredDot = "The active-item must be a cloth-actor.";

using foundation::FormatThousands;

class TMainForm;

/// A form whose create step has run: only it can be given to the window, whose widgets and viewer
/// need the camera, the scene and the controls that the create step makes.
class TCreatedForm
{
public:
    [[nodiscard]] TMainForm& Form() const { return FForm; }

private:
    friend class TMainForm;
    explicit TCreatedForm(TMainForm& form) : FForm(form) {}
    TMainForm& FForm;
};

class TMainForm final : public simulation::TEngineHost, public exchange::THostExchangePort
{
public:
    /// The services must outlive the form.
    explicit TMainForm(TWindowServices& services);
    ~TMainForm() override;

    // ---- Life cycle, in the order the program runs them ----------------------------------------
    /// Makes the folders, the world, the scene with its camera, the controls' handlers and the
    /// commands; what it returns is what the window is built on.
    TCreatedForm FormCreate();
    void FormShow();
    /// True when the window may close (asks when a run was started and not handed over, unless a
    /// close without the question was asked for).
    [[nodiscard]] bool FormCloseQuery();
    /// The next close asks nothing: a termination signal, where nobody is there to answer.
    void CloseWithoutQuestion() { FCloseWithoutQuestion = true; }
    /// A close asked for (the close button, a signal), whenever it comes: from now on every wait on
    /// the host ends, no request goes to the host and the work that waited unwinds. The close itself
    /// runs once no wait of the program pumps messages beneath it (CloseMayRunNow). Asked for again
    /// while the close runs, it changes nothing: a host that answers still gets its time.
    void AskClose();
    /// True when no wait of the program's own (a wait for the host, a choice) pumps messages beneath
    /// the caller: the close run here finds the work stopped.
    [[nodiscard]] bool CloseMayRunNow() const { return FPumpDepth == 0; }
    /// Writes the session's files (the selection memories among them), then ends the host loop: a
    /// host that answered in the session first finishes the script in hand (within the close's
    /// bound), then gets the stop script; a script it does not finish stays, since it may be running
    /// it. Runs once.
    void FormClose();
    /// The close has written the session's files: what is left of the program may end it from now on.
    std::function<void(TMainForm&)> FOnFilesWritten;
    /// The close moves on after its files are written: each poll of the host's time, and its end.
    std::function<void(TMainForm&)> FOnCloseMovesOn;
    /// A close is asked for the first time (the window closes its open pop-ups).
    std::function<void(TMainForm&)> FOnCloseAsked;
    /// The close has run, or runs now.
    [[nodiscard]] bool Closed() const { return FClosed; }
    void FormDestroy();
    /// Writes both selection memories to their files in the exchange folder, each whatever became
    /// of the other; empty when both were written, otherwise the message naming each file that was not.
    [[nodiscard]] std::string SaveMemories() const;

    // ---- Seams for the parts other work fills in ------------------------------------------------
    std::function<void(TMainForm&)> FLoadSettings; ///< reads the settings file into the controls
    std::function<void(TMainForm&)> FSaveSettings; ///< writes the controls into it; throws on failure
    std::function<void(TMainForm&)> FRecordSimulationParameters; ///< appends the parameters' record
    std::function<void(TMainForm&)> FOnRestore;        ///< the restore timer fired (or the close came first)
    std::function<void(TMainForm&)> FShowSimulationHistory; ///< opens the history page, its list filled
    std::function<void(TMainForm&)> FOnBusyChanged;    ///< the busy state began or ended (cursor)
    std::function<void(const std::string&)> FOnStatus; ///< the status label's text changed

    // ---- Panels, pages and display routines -----------------------------------------------------
    void ToggleScenePanel();
    void ToggleFullScreenViewer();
    void ToggleSimulatePanel();
    void ToggleWindPanel() { TogglePlainPanel(TPanelId::piWindAndForceField, false); }
    void ToggleCollisionParametersPanel() { TogglePlainPanel(TPanelId::piCollisionParameters, true); }
    void ToggleDynamicParametersPanel() { TogglePlainPanel(TPanelId::piDynamicParameters, true); }
    void ToggleHairAttachmentPanel();
    void ToggleVerticesSelectionPanel();
    void ToggleForcesAndSpringsPanel();
    void ToggleUtilitiesPanel() { TogglePlainPanel(TPanelId::piUtilities, true); }
    void ToggleAboutPanel() { TogglePlainPanel(TPanelId::piAbout, true); }
    /// A left click on the header of the panel.
    void HeaderClick(TPanelId id);
    /// A right mouse-down on the header of the panel, Alt held or not.
    void HeaderRightClick(TPanelId id, bool alt);
    void SceneImportHeaderMouseDown(bool alt);
    void ToggleMiniViewer();
    void ShowAllPanels() { FPanels.ShowAllPanels(); }

    void ShowMouseAndShortcuts();
    void CloseMouseAndShortcuts() { ClosePage(TPanelId::piMouseAndShortcuts); }
    void CloseSimulationHistory();
    void ShowVerticesInteractions();
    void CloseVerticesInteractions();
    /// Shows the "Select a collision-item" page with the names and waits until "Validate" chose
    /// one. The wait also ends when the window closes or Escape is pressed: nothing is chosen then.
    [[nodiscard]] std::optional<std::int32_t> ChooseCollisionItem(const std::vector<std::string>& names);
    /// "Validate" on that page: the selected entry is the choice.
    void ValidateItemChoice(std::int32_t index);
    [[nodiscard]] const std::vector<std::string>& CollisionItemChoices() const
    {
        return FCollisionItemChoices;
    }

    /// The engine moved a mesh: its display mesh in the viewer takes the positions and normals
    /// (defined with the imports, whose displays they are).
    void UpdateDisplayMesh(const simulation::TSimMesh& mesh, std::span<const TVector3f> vertices,
                           std::span<const TVector3f> normals) override;
    void ShowStressColors() override;
    /// The layer item follows its cloth (defined with the vertex commands).
    void SyncLayerItem(std::int32_t itemIndex) override;
    [[nodiscard]] TVector4f SpringStressColor(float stress) const;
    /// The vertex of mesh object 0 nearest to the point; -1 when the mesh has no vertex (or every
    /// vertex is 999999 or more away).
    [[nodiscard]] static std::int32_t NearestVertex(const mesh::TGLFreeForm& mesh, TVector3f point);
    /// The playback stops; with "Start at 0" checked the timeline goes back to frame 0.
    void ResetPlayback();

    // ---- Busy state -----------------------------------------------------------------------------
    /// Disables the eleven panels and the two working pages on the first begin and enables them on
    /// the last end; nested phases count.
    void BeginBusy() override;
    void EndBusy() override;
    [[nodiscard]] std::int32_t BusyDepth() const { return FBusyDepth; }
    /// A busy phase: begun on construction, ended on every way out of its scope.
    using TBusyGuard = exchange::TBusyPhase;

    // ---- What the engine and the exchange ask of the window --------------------------------------
    void ShowStatus(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    /// The message with the warning icon.
    void ShowWarning(const std::string& text);
    /// How many messages and warnings the window has told (shown, or logged while it closes), and the
    /// last one: what a replayed line that made nothing reports as its reason.
    [[nodiscard]] std::size_t ToldCount() const { return FToldCount; }
    [[nodiscard]] const std::string& LastTold() const { return FLastTold; }
    [[nodiscard]] bool AskYesNo(const std::string& text) override;
    /// The one pump of the computations and the waits: the window refuses the user's input while it
    /// turns (RefusesInput).
    void ProcessMessages() override;
    void Sleep(std::int32_t milliseconds) override;
    [[nodiscard]] bool StopWaiting() const override { return FClosing; }
    /// Asked by the one pump of the long computations (PumpMessages).
    [[nodiscard]] bool CloseAsked() const override { return FClosing; }
    [[nodiscard]] std::uint64_t MemoryUsage() const override { return FServices.MemoryUsage(); }
    /// Escape is down, or was pressed while the window refused input and no work has taken it since:
    /// a press and its release handled within one turn of the pump still end the work. Taken here.
    [[nodiscard]] bool EscapeHeld() const override
    {
        return std::exchange(FEscapeKept, false) || FServices.Gui().KeyIsPressed(foundation::cVkEscape);
    }
    [[nodiscard]] float NodeWeight() const override;
    [[nodiscard]] float SelectionAngle() const override;
    [[nodiscard]] float SubdivideLength() const override;
    [[nodiscard]] bool SpringReduction() const override;
    [[nodiscard]] bool ShowStress() const override;
    [[nodiscard]] bool UseCachedSprings() const override { return FUseCachedSprings; }
    void ClearUseCachedSprings() override { FUseCachedSprings = false; }
    [[nodiscard]] bool InertiaBox() const override;
    [[nodiscard]] std::string GmshPath() const override { return FGmshPath; }

    // ---- Parts of the window ---------------------------------------------------------------------
    [[nodiscard]] TControlModel& Controls() { return FControls; }
    [[nodiscard]] TControl& Control(std::string_view id) { return FControls[id]; }
    [[nodiscard]] TPanelModel& Panels() { return FPanels; }
    [[nodiscard]] TWindowServices& Services() { return FServices; }
    [[nodiscard]] simulation::TSimulationWorld& World() { return *FWorld; }
    [[nodiscard]] exchange::THostExchange& HostExchange() { return *FHostExchange; }
    [[nodiscard]] scene::TGLScene& Scene() { return *FScene; }
    [[nodiscard]] scene::TGLCamera& Camera() { return *FCamera; }
    [[nodiscard]] scene::TGLPoints& SelectionPoints() { return *FSelectionPoints; }
    [[nodiscard]] scene::TGLPoints& StressPoints() { return *FStressPoints; }
    [[nodiscard]] scene::TGLPoints& DragMarker() { return *FDragMarker; }
    [[nodiscard]] scene::TGLXYZGrid& FloorGrid() { return *FFloorGrid; }
    [[nodiscard]] scene::TGLCadencer& Cadencer() { return *FCadencer; }
    [[nodiscard]] scene::TAVIRecorder& AviRecorder() { return *FAviRecorder; }
    [[nodiscard]] QTimer& RestoreTimer() { return FRestoreTimer; }
    [[nodiscard]] QTimer& PlaybackTimer() { return FPlaybackTimer; }
    /// The viewer in use (the null one until a real one is set).
    [[nodiscard]] TViewerPort& Viewer() { return *FViewer; }
    void SetViewer(TViewerPort* viewer) { FViewer = viewer ? viewer : &FNullViewer; }
    [[nodiscard]] const std::string& StatusText() const { return FStatusText; }
    [[nodiscard]] const TWindowRect& WindowRect() const { return FWindowRect; }
    [[nodiscard]] bool Maximized() const { return FMaximized; }
    [[nodiscard]] bool Closing() const { return FClosing; }
    /// While a computation or a wait of the program's pumps messages (ProcessMessages), and once the
    /// close is asked, the window takes no input of the user's but a box's: nothing the user does
    /// starts other work beneath the work under way or changes the world it works on. The pump still
    /// paints, runs the timers and hears the close and the signals.
    [[nodiscard]] bool RefusesInput() const { return FClosing || FPumpInput != TPumpInput::piAll; }
    /// Of the refused input, the wait for the choice of a collision item still takes the chooser's
    /// own (its list and "Validate"): the user makes the choice the command waits for there.
    [[nodiscard]] bool TakesInputOnlyForChooser() const
    {
        return !FClosing && FPumpInput == TPumpInput::piChooser;
    }
    /// A key let go while the input was refused never reached the held state of Shift, Ctrl and
    /// Alt: the pump reads them again from the keyboard once no wait refuses input any more.
    void NoteRefusedKeyRelease() { FKeyReleaseRefused = true; }
    /// An Escape pressed while the window refuses input is kept until a wait or a work takes it
    /// (EscapeHeld); one no work took is dropped once the window takes the user's input again. One
    /// pressed while a run's progress event waits is the run's stop instead (TRunCommands::KeepStop).
    void KeepEscapePressedDuringWork() { FEscapeKept = true; }
    void DropKeptEscape() { FEscapeKept = false; }
    /// Shift, Ctrl and Alt let go where the window did not see it: held as the keyboard has them now
    /// (readKeyboard), or all let go (the focus went elsewhere, where their release will come unseen).
    /// A Shift deformation no longer held ends as at the key's release, committed.
    void ModifiersLetGoUnseen(bool readKeyboard);
    [[nodiscard]] const std::vector<std::string>& RecordedImports() const { return FRecordedImports; }
    [[nodiscard]] const std::vector<std::string>& WindPresets() const { return FWindPresets; }
    /// The settings file's name ("Use GPU" and the GPU list are set at show time from the devices).
    [[nodiscard]] std::filesystem::path SettingsFile() { return FServices.SettingsFile(); }
    /// "Carbon" (dark) or "Windows"; the viewer's background and the floor grid follow it.
    [[nodiscard]] const std::string& InterfaceStyle() const { return FInterfaceStyle; }
    void SetInterfaceStyle(const std::string& name);
    std::function<void(TMainForm&)> FOnStyleChanged; ///< the widgets take the style

    // ---- Parameter controls: resets and the handlers' entry points -------------------------------
    /// A right mouse-down on a control: with Alt its reset (and its companion's). The "Gravity" and
    /// "Inflate" boxes upload their value on every right mouse-down in GPU mode.
    void ControlRightClick(std::string_view id, bool alt);
    /// Any mouse-down on a control: "Gravity", "Inflate" and the wind's "Strength" and "Random" upload
    /// their value in GPU mode.
    void ControlMouseDown(std::string_view id);
    /// The control's Alt + right click reset; nothing for a control without one.
    void ResetControl(std::string_view id);
    /// The header reset of a panel: every control of it that has one.
    void ResetPanel(TPanelId id);
    /// "Restore default parameters": every control of the defaults table.
    void RestoreDefaultParameters();
    /// The threads a run gives the pools: the thread count, never below 1.
    [[nodiscard]] std::int32_t ThreadCount() const;
    /// A click on "Detection distance"; with Ctrl held the value comes from the cloth's longest edge.
    void DetectionDistanceClick(bool ctrl);
    /// The self-collision controls enabled as " Apply distance" and the method say.
    void EnableSelfCollisionControls();
    /// A floor change asked for while a step ran, made now (the run control calls this between
    /// steps); nothing when none is waiting.
    void ApplyPendingFloor();
    [[nodiscard]] bool FloorChangePending() const { return FPendingFloor.has_value(); }
    /// Set by the run control while a step runs: floor changes then wait for ApplyPendingFloor.
    bool FStepRunning = false;
    TImportKind FPendingImport = TImportKind::ikNone;

    // ---- Utilities commands ----------------------------------------------------------------------
    void FindGmshProgram();
    void DeleteExchangeFiles();
    void ChangeInterfaceStyle();
    void ChangeItemColor();
    void ModifyObjUVMap();
    void WeldVertices();
    void ComputeSegmentLengths();
    void ComputeSpringLengths();
    TLengthFields FSegmentLengths, FSpringLengths;

    // ---- Dynamic-morph presets -------------------------------------------------------------------
    /// Enter in the preset box: the world's wires into "Dynamic Morphs"/name".dmo".
    void SaveDynamicMorphPreset(const std::string& name);
    /// A preset chosen in the box: its wires are made again (the whole file is checked first).
    void LoadDynamicMorphPreset(const std::string& name);
    TMorphWirePage FMorphPage;
    /// The morph wires' lines in the scene and the page's "Wire visible" box; null until create.
    [[nodiscard]] TMorphWireDisplays* WireDisplays() { return FWireDisplays.get(); }

    // ---- Seams to the tools that later work brings ----------------------------------------------
    /// Rebuilds the selected-vertex list from the selection display and returns it.
    std::function<std::vector<std::int32_t>(TMainForm&)> FReadSelectedVertices;
    /// Runs a selection command ("INV") on the selection display.
    std::function<void(TMainForm&, const std::string&)> FRunSelectionCommand;
    /// Applies the soft selection (its gradient) to the selection points.
    std::function<void(TMainForm&)> FApplySoftSelection;
    /// Paints the listed points selected and every other one normal (what a vertex command found).
    std::function<void(TMainForm&, const std::vector<std::int32_t>&)> FPaintSelection;
    /// Gives an item's display mesh a colour.
    std::function<void(TMainForm&, simulation::TSimMesh&)> FSetItemColor;
    /// "Generate the wire" with the page's values; false when its checks refused.
    std::function<bool(TMainForm&)> FGenerateMorphWire;
    /// The window stays on top of others (true) or not, without re-creating its native window.
    std::function<void(bool)> FSetStayOnTop;
    [[nodiscard]] scene::TGLSphere& DragSphere() { return *FDragSphere; }
    /// "Apply parameters and generate" of an import panel: runs that import (collision, cloth or hair).
    std::function<void(TMainForm&, TImportKind)> FRunImport;

    // ---- The "Wind and Force Field" panel (made with the controls' handlers) ---------------------
    [[nodiscard]] TWindPanel& WindPanel() { return *FWindPanel; }
    std::unique_ptr<TWindPanel> FWindPanel;
    /// A selection panel opened and filled the selection points for the active item.
    std::function<void(TMainForm&)> FOnSelectionPointsFilled;
    /// A scene-list click made an item the active one: the "Selection by material" list takes its groups.
    std::function<void(TMainForm&)> FOnActiveItemSelected;

    // ---- State shared by the panels and the tools (names as the window's other parts use them) ----
    TSceneSettings FSceneSettings;
    std::int32_t FSubStep = 0;
    float FSimulationTime = 0;
    std::int32_t FFastMoveCountdown = 0;
    std::filesystem::path FProgramFolder, FHairVerticesFolder, FRecordedImportsFolder, FRecordedWindFolder,
        FDynamicMorphsFolder, FSpringsCacheFolder, FDazAnimationFolder, FSelfCollisionCacheFolder;
    bool FCtrlDown = false, FShiftDown = false, FAltDown = false;
    std::int32_t FMouseButton = 0;
    std::int32_t FSelectionShape = 1; ///< 1 rectangle, any other value lasso
    std::int32_t FGrabbedVertex = -1;
    foundation::TIntegerList FSelectedVertices, FMemory1, FMemory2, FSoftSelectedVertices;
    foundation::TIntegerList FAssistantTiedVertices, FAssistantRigidVertices, FAssistantSelfCollisionVertices,
        FAssistantLayerVertices, FAssistantHostVertices, FAssistantHairVertices;
    foundation::TIntegerList FInteractionClothVertices, FInteractionItemVertices, FConnectionSet1,
        FConnectionSet2;
    std::vector<std::string> FDisabledEditButtons; ///< the editing buttons the history page disabled
    mesh::TGLFreeForm* FActiveItemMesh = nullptr; ///< display mesh of the active scene item
    std::int32_t FHostFrame = 0;
    simulation::TSimMesh* FActiveSceneItem = nullptr; ///< the active collision item or actor
    simulation::TCollisionItem* FInteractionItem = nullptr;
    simulation::TDynamicActor* FInteractionActor = nullptr;
    bool FItemChosen = false;
    std::int32_t FRunMode = 0; ///< 1 static, 2 dynamic
    bool FHandedOver = false;
    bool FHandOverSent = false; ///< a hand-over script went to the host: it ends the host loop
    bool FWorkerPoolsCreated = false;
    bool FStopRequested = false;
    std::vector<std::string> FHistory;
    std::vector<std::string> FRipVerticesLines;
    bool FReplaying = false;
    bool FSpringsChanged = false;
    bool FSimulationStarted = false;
    std::string FSafeNameChars;
    std::filesystem::path FAviFileName;
    foundation::TIntegerList FDragNails, FDragGroup;
    std::int32_t FNailCursor = 0, FWheelTicks = 0;
    bool FEditConfirmed = true;
    TVector3f FForceFieldBase{0, 0, 0};
    std::string FGmshPath;
    std::array<float, 4> FStressColors{41.0f / 255, 0.8f, 23.0f / 255, 230.0f / 255};
    float FSoftThreshold1 = 1.0f / 3, FSoftThreshold2 = 2.0f / 3;
    bool FSoftSelectionOn = false, FUseCachedSprings = false, FNoCollisions = false, FDazHost = false;
    std::uint64_t FMemoryLimit = cMemoryLimit;
    mesh::TGLFreeForm* FActiveActorMesh = nullptr;         ///< display mesh of the imported actor
    simulation::TDynamicActor* FActorOfFreeForm = nullptr; ///< the actor FActiveActorMesh shows
    std::filesystem::path FExchangeFolder, FSceneFolder;
    bool FSolverSetupPending = true;
    exchange::THostObjectList FHostList; ///< the "Scene import" panel's host item list
    std::int32_t FTimelinePosition = 0;
    std::uint32_t FRandomSeed = 0; ///< the seed of the program's random numbers, from the clock at start
    /// The "Scene import" panel's commands and the items' display meshes; null until create.
    [[nodiscard]] TImportCommands* Imports() { return FImports.get(); }
    /// The results back to the host (SendCommands.cpp); null until create.
    [[nodiscard]] TSendCommands* SendCommands() { return FSendCommands.get(); }

    // ---- Runs: the run control bound to the form (RunCommands.cpp); null before FormCreate ----
    [[nodiscard]] TRunCommands* RunCommands() { return FRunCommands.get(); }
    /// The timeline moves, and shows its frame.
    void SetTimelinePosition(std::int32_t position);
    /// GPU mode: the world's value of `buffer` goes to the device of a run (ParameterControls.cpp).
    void Upload(simulation::TGpuBuffer buffer);

private:
    /// Collapses an open panel (false) or opens a collapsed one (true).
    bool OpenOrCollapse(TPanelId id);
    void TogglePlainPanel(TPanelId id, bool playbackReset);
    void OpenSelectionPanel(TPanelId id, bool cadencerAndRepaint);
    void ClosePage(TPanelId page);
    /// True, the text logged, when a box must not open because the program closes.
    [[nodiscard]] bool QuietWhileClosing(const std::string& text) const;
    void RestoreNormalLayout(bool openSceneImport);
    void DockWindow();
    void WireControls();
    void WireSimulateControls();
    void WireImportControls();
    void WireToolControls();
    void WireUtilityControls();
    void ApplyReset(TControl& control, const TResetValue& reset);
    void ApplyInflate();
    void SetFloor(bool on);
    /// The active collision item, or null after telling why (nothing told when there is none or a
    /// collision import is pending).
    [[nodiscard]] simulation::TCollisionItem* GuardedCollisionItem();
    /// The active actor for the self-collision handlers, or null (the message shown when wrong).
    [[nodiscard]] simulation::TDynamicActor* GuardedClothActor(const char* message);
    [[nodiscard]] std::vector<std::int32_t> ReadSelectedVertices();
    void ApplyGravity();
    void ApplyAirResistance();
    void SetStatus(const std::string& text);
    void SetBusyPanelsEnabled(bool enabled);
    /// The pump of the wait for the choice of a collision item: only the chooser's panel takes input
    /// while it turns (TakesInputOnlyForChooser).
    void ProcessMessagesForChoice();
    void SaveHistory(const std::filesystem::path& file) const;
    void StopWorkerPools();

    TWindowServices& FServices;
    TControlModel FControls;
    TPanelModel FPanels;
    std::unique_ptr<simulation::TSimulationWorld> FWorld;
    std::unique_ptr<exchange::THostExchange> FHostExchange;
    std::unique_ptr<scene::TGLScene> FScene;
    scene::TGLCamera* FCamera = nullptr;
    scene::TGLDummyCube* FCameraTarget = nullptr;
    scene::TGLPoints* FSelectionPoints = nullptr;
    scene::TGLPoints* FStressPoints = nullptr;
    scene::TGLPoints* FDragMarker = nullptr;
    scene::TGLXYZGrid* FFloorGrid = nullptr;
    scene::TGLSphere* FDragSphere = nullptr;
    std::unique_ptr<TMorphWireDisplays> FWireDisplays; ///< after the scene: it goes first, detaching the wires
    std::optional<bool> FPendingFloor; ///< a floor change waiting for the end of a step
    bool FGpuProbed = false;           ///< the OpenCL devices are known (the window was shown)
    std::unique_ptr<scene::TGLCadencer> FCadencer;
    std::unique_ptr<scene::TAVIRecorder> FAviRecorder;
    QTimer FRestoreTimer;
    QTimer FPlaybackTimer;
    TNullViewer FNullViewer;
    TViewerPort* FViewer = &FNullViewer;
    std::string FStatusText;
    std::size_t FToldCount = 0;
    std::string FLastTold;
    std::string FInterfaceStyle = "Windows";
    TWindowRect FWindowRect;
    bool FMaximized = false;
    bool FClosing = false;
    bool FClosed = false;
    bool FCloseAsked = false;    ///< AskClose came: the work unwinds for the close
    bool FMemoriesSaved = false; ///< the close wrote the selection memories: the end writes them no more
    std::int32_t FPumpDepth = 0; ///< the program's own waits that pump messages, nested
    mutable bool FEscapeKept = false; ///< an Escape pressed during a wait or a work, not taken yet
    /// What the innermost of them takes of the user's input: all (none turns), the chooser's alone
    /// (the wait for a choice), or none (a computation's).
    enum class TPumpInput
    {
        piAll,
        piChooser,
        piNone
    };
    TPumpInput FPumpInput = TPumpInput::piAll;
    /// One turn of the pump taking `input` of the user's; the outermost turn's end reads the held keys
    /// again after a refused release.
    void Pump(TPumpInput input);
    bool FKeyReleaseRefused = false; ///< a key went up while the input was refused
    bool FCloseWithoutQuestion = false;
    bool FDestroyed = false;
    std::int32_t FBusyDepth = 0;
    std::vector<std::string> FRecordedImports, FWindPresets;
    std::vector<std::string> FCollisionItemChoices;
    std::optional<std::int32_t> FCollisionItemChoice;
    // Last: it goes first, while the scene and the world it shows are still there.
    std::unique_ptr<TImportCommands> FImports;
    std::unique_ptr<TSendCommands> FSendCommands; ///< last: it goes before the world and the exchange
    std::unique_ptr<TRunCommands> FRunCommands; ///< after the imports: it goes first of all
};

} // namespace tl::app
