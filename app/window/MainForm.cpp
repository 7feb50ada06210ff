#include "app/window/MainForm.h"

#include <algorithm>
#include <utility>

#include "app/controls/WindowControls.h"
#include "app/editing/history/HistoryList.h"
#include "app/editing/selection/CommandFrame.h"
#include "app/editing/selection/SelectionEditor.h"
#include "app/window/commands/HostSeams.h"
#include "app/window/commands/ImportCommands.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/commands/SendCommands.h"
#include "app/window/commands/VertexCommands.h"
#include "app/window/panels/MorphWireDisplays.h"
#include "app/window/panels/WindPanel.h"
#include "exchange/ExchangeFiles.h"
#include "exchange/SavedScene.h"
#include "foundation/ApplicationFileIO.h"
#include "foundation/LogSession.h"
#include "foundation/SafeFiles.h"
#include "mesh/BaseMesh.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/objects/Grids.h"
#include "scene/objects/Objects.h"
#include "scene/objects/Quadrics.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/Cadencer.h"
#include "scene/view/SceneBuffer.h"

namespace tl::app {

namespace fs = std::filesystem;

namespace {

/// Removes what an earlier session left under one of the program's names by the one rule of every
/// clean-up: never a file the user made read-only (the user keeps it; a recording refuses it with a
/// message), a folder, a FIFO or a device, and what stays is said in the log.
void DeleteQuietly(const fs::path& file)
{
    (void)foundation::RemoveOwnedFileOrSayWhy(file, "The start's clean-up");
}

constexpr TPanelId cSelectionCollapsedByMouseAndShortcuts[] = {
    TPanelId::piCollisionParameters, TPanelId::piDynamicParameters, TPanelId::piHairAttachment,
    TPanelId::piVerticesSelection, TPanelId::piForcesAndSprings};

} // namespace

TMainForm::TMainForm(TWindowServices& services) : FServices(services)
{
    AddWindowControls(FControls);
    AddVertexCommandControls(FControls); // the per-vertex command buttons
    FRestoreTimer.setSingleShot(true);
    FRestoreTimer.setInterval(100);
    FPlaybackTimer.setInterval(33);
    QObject::connect(&FRestoreTimer, &QTimer::timeout, [this] {
        if (FOnRestore) {
            const TBusyGuard busy(*this); // the panels wait while the replay runs, on every way out
            FOnRestore(*this);
        }
    });
}

TMainForm::~TMainForm()
{
    if (!FDestroyed)
        FormDestroy();
}

// ---- Start-up ----------------------------------------------------------------------------------

void TMainForm::DockWindow()
{
    const TScreenArea screen = FServices.Screen();
    FWindowRect.Left = screen.ScreenWidth - cDockOffset;
    FWindowRect.Top = 4;
    FWindowRect.Width = cWindowWidth;
    FWindowRect.Height = screen.ScreenHeight - 8;
    FWindowRect.Height = screen.WorkAreaHeight - 8;
    FMaximized = false;
}

TCreatedForm TMainForm::FormCreate()
{
    // Numbers are written and read with '.' whatever the locale: the foundation's number text never
    // looks at it, so there is nothing to set here.
    FSelectionShape = 1;
    DockWindow();

    const fs::path root = FServices.ProgramRoot();
    const exchange::TExchangeFolders folders = exchange::TExchangeFolders::Under(root);
    FProgramFolder = folders.FProgramFolder;
    FExchangeFolder = folders.FExchangeFolder;
    FSceneFolder = folders.FSceneFolder;
    FHairVerticesFolder = folders.FHairVerticesFolder;
    FDynamicMorphsFolder = folders.FDynamicMorphsFolder;
    FRecordedImportsFolder = folders.FRecordedImportsFolder;
    FRecordedWindFolder = folders.FRecordedWindFolder;
    FSpringsCacheFolder = folders.FSpringsCacheFolder;
    FDazAnimationFolder = folders.FDazAnimationFolder;
    FSelfCollisionCacheFolder = folders.FSelfCollisionCacheFolder;
    SetProgramFolder(FProgramFolder);
    // Said once, here, with each folder and why: a later write in a missing folder names its file.
    if (const std::string failed = folders.MakeAll(); !failed.empty())
        ShowMessage(failed);
    // A saved scene that a crash left mixed is settled before a host can open it, not at the next
    // save; what cannot be settled is named. A save running in another instance keeps its locks.
    if (const std::vector<fs::path> kept = exchange::CleanCrashedSaves(folders.FSceneFolder); !kept.empty())
        ShowMessage(exchange::KeptFilesMessage(kept));
    FHostExchange = std::make_unique<exchange::THostExchange>(*this, folders);

    FMemoryLimit = cMemoryLimit;
    SetMemoryLimit(FMemoryLimit);
    FWorld = std::make_unique<simulation::TSimulationWorld>(*this);
    FWorld->FGravity = std::make_unique<simulation::TGravityForce>();
    FWorld->FGravity->FGravity = {0, -10, 0};
    FWorld->FAirResistance = std::make_unique<simulation::TAirResistance>();
    FWorld->FInflate = std::make_unique<simulation::TInflateForce>();
    FWorld->FForceField = std::make_unique<simulation::TForceField>();
    FWorld->FKeepInertia = true;

    // The scene: camera, the floor grid, the point objects.
    FScene = std::make_unique<scene::TGLScene>();
    FCameraTarget = &FScene->Objects().AddNewChild<scene::TGLDummyCube>();
    FCamera = &FScene->Objects().AddNewChild<scene::TGLCamera>();
    FCamera->Position().SetPoint(200, 200, 200);
    FCamera->SetCameraStyle(scene::TGLCameraStyle::csPerspectiveKeepFOV);
    FCamera->SetTargetObject(FCameraTarget);
    // Imported figures stand about 70 units tall: the form's depth of view, and its light riding on
    // the camera so that the items' colours show from wherever they are seen.
    FCamera->SetDepthOfView(10000);
    FCamera->AddNewChild<scene::TGLLightSource>().SetLightStyle(scene::TLightStyle::lsOmni);
    FFloorGrid = &FScene->Objects().AddNewChild<scene::TGLXYZGrid>();
    FFloorGrid->XSamplingScale().SetMin(-50);
    FFloorGrid->XSamplingScale().SetMax(50);
    FFloorGrid->XSamplingScale().SetStep(5);
    FFloorGrid->ZSamplingScale().SetMin(-50);
    FFloorGrid->ZSamplingScale().SetMax(50);
    FFloorGrid->ZSamplingScale().SetStep(5);
    FFloorGrid->SetParts({scene::TXYZGridPart::gpX, scene::TXYZGridPart::gpZ});
    FFloorGrid->LineColor().SetColor(1, 1, 1, 1);
    FFloorGrid->SetPickable(false); // a middle click on the floor re-centres on the active mesh
    FDragSphere = &FScene->Objects().AddNewChild<scene::TGLSphere>();
    FDragSphere->SetVisible(false);
    FSelectionPoints = &FScene->Objects().AddNewChild<scene::TGLPoints>();
    FSelectionPoints->SetVisible(false); // until a selection panel opens: Shift deforms before that
    FStressPoints = &FScene->Objects().AddNewChild<scene::TGLPoints>();
    FStressPoints->SetVisible(false);
    FDragMarker = &FScene->Objects().AddNewChild<scene::TGLPoints>();
    FCadencer = std::make_unique<scene::TGLCadencer>();
    FCadencer->SetScene(FScene.get());
    FCadencer->SetEnabled(false);
    FAviRecorder = std::make_unique<scene::TAVIRecorder>();
    FAviRecorder->SetFPS(30);
    FAviRecorder->SetWidth(320);
    FAviRecorder->SetHeight(200);
    FAviRecorder->SetImageRetrievalMode(scene::TAVIImageRetrievalMode::irmSnapShot);
    FWireDisplays = std::make_unique<TMorphWireDisplays>(*this);

    WireControls();
    // The scene settings from the controls as they start; the settings file comes later.
    FSceneSettings.FSceneFrameCount = 30;
    FSceneSettings.FSubSamples = std::int32_t(Control("Nb Sub Samples").Value());
    FSceneSettings.FSearchExtent = 2;
    FSceneSettings.FAirResistance = float(Control("Air resistance value").Value()) / 100;
    FWorld->FAirResistance->FDrag = FSceneSettings.FAirResistance;
    FSceneSettings.FIterationCount = std::int32_t(Control("Nb iterations").Value());
    FWorld->FIterations = FSceneSettings.FIterationCount;
    FSceneSettings.FGravity = {0, -float(Control("Gravity value").Value()) * 40, 0};
    FWorld->FGravity->FGravity = FSceneSettings.FGravity;
    SetFloor(Control("Floor collision in Y").Checked());
    FDragSphere->SetRadius(float(Control("Sphere size").Value()));

    FSubStep = 0;
    FHandedOver = FHandOverSent = FWorkerPoolsCreated = FStopRequested = FReplaying = FSpringsChanged = false;
    FHistory.clear();
    FRipVerticesLines.clear();
    FSimulationStarted = false;

    FAviFileName = FProgramFolder / "Recorded simulation.avi";
    DeleteQuietly(FAviFileName);
    DeleteQuietly(FExchangeFolder / "undo.jyx");
    DeleteQuietly(FExchangeFolder / "undo_hair.jyx"); // the hair's own undo mesh of that run

    FCtrlDown = FShiftDown = FAltDown = false;
    FSafeNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    FGrabbedVertex = -1;
    FDragMarker->Positions().Add(TVector3f{0, 0, 0});
    FDragMarker->Colors().Add(TVector4f{1, 1, 0, 1});
    FDragMarker->StructureChanged();
    FNailCursor = FWheelTicks = 0;
    FEditConfirmed = true;

    FRandomSeed = FServices.RandomSeed();
    FImports = std::make_unique<TImportCommands>(*this);
    if (FLoadSettings)
        FLoadSettings(*this);

    FSolverSetupPending = true;
    FStressColors = {41.0f / 255, 0.8f, 23.0f / 255, 230.0f / 255};
    FSoftThreshold1 = 1.0f / 3;
    FSoftThreshold2 = 2.0f / 3;
    FSoftSelectionOn = false;
    FSendCommands = std::make_unique<TSendCommands>(*this);
    FRunCommands = std::make_unique<TRunCommands>(*this);
    ConnectHostSeams(*FRunCommands, *FSendCommands); // the runs reach the host through the sends
    return TCreatedForm(*this);
}

void TMainForm::FormShow()
{
    TControl& threads = Control("Thread count");
    const std::int32_t processors = FServices.ProcessorCount();
    threads.SetRange(1, std::max(1, processors));
    threads.SetValue(processors);

    FRecordedImports = RecordedImportNames(FRecordedImportsFolder);
    Control("Recorded imports").SetItems(FRecordedImports);
    FWindPresets = foundation::ListFileStems(FRecordedWindFolder, ".wnd");
    Control("Wind presets").SetItems(FWindPresets);

    // Command scripts and the object list an earlier run left ("jyx.py" under its real name).
    exchange::CleanExchangeAtStart(FHostExchange->Folders());
    FDazHost = exchange::DetectDazHost(FHostExchange->Folders());
    FHostExchange->SetDazHost(FDazHost);
    if (FDazHost) // DAZ Studio's loop marks the folder as it starts: a host is there
        FHostExchange->SetHostThere();

    if (FHostList.Entries.empty()) {
        exchange::THostObjectList list;
        if (FHostExchange->RequestHostList(list) == exchange::TRequestStatus::rsReplied && !FClosing)
            FImports->TakeHostList(std::move(list));
    }
    if (FClosing)
        return; // closed while the host was asked: nothing more to start

    if (FServices.Arguments().size() == 1)
        FRestoreTimer.start();

    const std::vector<simulation::TComputeDevice> devices = FServices.InitGpuSolver();
    FGpuProbed = true;
    TControl& gpuBox = Control("Use GPU");
    TControl& gpuList = Control("GPU list");
    std::vector<std::string> names;
    for (const simulation::TComputeDevice& device : devices)
        names.push_back(device.Name);
    gpuList.SetItems(names);
    const auto gpu = std::find_if(devices.begin(), devices.end(),
                                  [](const simulation::TComputeDevice& device) { return !device.Processor; });
    if (devices.empty()) {
        // Whatever the settings said: without a device GPU mode cannot be chosen. When they chose
        // it (the defaults do), the processor's threads take its place, not a single thread.
        if (gpuBox.Checked())
            Control("Use Multithread").SetChecked(true);
        gpuBox.SetChecked(false);
        gpuBox.SetEnabled(false);
        gpuList.SetEnabled(false);
    } else if (gpu == devices.end()) {
        // Only devices of the processor type: they would share the cores the worker threads use, and
        // run slower there. The threads (all of them) are the start-up choice; the devices stay in the
        // list for a user to pick.
        gpuBox.SetEnabled(true);
        gpuBox.SetChecked(false);
        gpuList.SetItemIndex(0);
        gpuList.SetEnabled(false); // as the box's handler leaves it unticked: ticking it enables the list
        Control("Use Multithread").SetChecked(true);
    } else {
        // A graphics or accelerator device: GPU mode is the start-up choice, whatever the settings
        // held (its box's handler enables the list and unticks "Use Multithread"), on the first such
        // device.
        gpuBox.SetEnabled(true);
        gpuBox.SetChecked(true);
        gpuList.SetItemIndex(std::int32_t(gpu - devices.begin()));
    }
    exchange::RemoveDazHostMark(FHostExchange->Folders());
}

// ---- Shut-down ---------------------------------------------------------------------------------

bool TMainForm::FormCloseQuery()
{
    // A close already asked for was answered then (or needed no answer).
    if (FClosing || FHandedOver || !FSimulationStarted || FCloseWithoutQuestion)
        return true;
    return FServices.Gui().AskYesNoMessageBox(cExitQuestion, cProductName, false);
}

void TMainForm::SaveHistory(const fs::path& file) const
{
    std::string text;
    for (const std::string& line : FHistory)
        text += line + "\r\n";
    exchange::WriteFileThenRename(file, text);
}

void TMainForm::StopWorkerPools()
{
    if (FWorld)
        FWorld->FreeWorkerPools();
    FWorkerPoolsCreated = false;
}

void TMainForm::AskClose()
{
    foundation::TLogSession& log = foundation::DefaultLogSession();
    const bool first = !FCloseAsked;
    if (FClosed)
        log.LogInfo("Close asked again while the close runs: the host keeps its time");
    else if (first)
        log.LogInfo("Close asked: the work under way stops, no request goes to the host");
    FCloseAsked = FClosing = true;
    if (first && FOnCloseAsked)
        FOnCloseAsked(*this);
}

void TMainForm::FormClose()
{
    if (FClosed || !FWorld) // closed already, or never created
        return;
    FClosed = true;
    FClosing = true;
    FCadencer->SetEnabled(false);
    FRestoreTimer.stop();
    // A restore asked for by the command line that the close came before still reports its end.
    if (FServices.Arguments().size() == 1 && FOnRestore)
        FOnRestore(*this);
    // Closes asked for together (a signal sent twice at once, a click and a signal) are this one
    // close: what they queued is taken now.
    ProcessMessages();

    simulation::TDynamicActor* actor = FWorld->ClothActor();
    if (FWorld->HairActor())
        actor = FWorld->HairActor();
    const std::string label = actor ? actor->FLabel : std::string();

    // Each step reports its own failure and the close goes on: one unwritable file loses nothing else.
    std::vector<std::string> failed;
    const auto attempt = [this, &failed](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            failed.emplace_back(e.what());
            ShowMessage(e.what());
        }
    };
    if (FRunCommands)
        attempt([&] { FRunCommands->Run().EndForClose(); });
    attempt([&] { SaveHistory(FRecordedImportsFolder / "Last.rip"); });
    if (!FReplaying) {
        attempt([&] {
            if (FRecordSimulationParameters)
                FRecordSimulationParameters(*this);
        });
        // Without an actor the label is empty: a file named ".rip" would be hidden and never listed.
        if (!label.empty())
            attempt([&] {
                const std::optional<fs::path> file = LabelledHistoryPath(FRecordedImportsFolder, label);
                if (!file)
                    throw std::runtime_error(
                        "\"" + label + "\" cannot name a history file: the history is in \"Last.rip\".");
                SaveHistory(*file);
            });
        if (FSpringsChanged && actor)
            attempt([&] { FWorld->SaveSpringsCache(*actor); });
    }
    if (simulation::TDynamicActor* cloth = FWorld->ClothActor(); cloth && cloth->FSelfCollision)
        attempt([&] { cloth->SaveSelfCollisionCache(); });

    // The settings are saved after a hand-over too: it is the normal end of a session.
    Control("Soft selection extension iterations").SetChecked(false);
    attempt([&] {
        if (FSaveSettings)
            FSaveSettings(*this);
    });
    // With the rest of the session's files: a logout's kill that follows its signal loses none.
    attempt([&] {
        FMemoriesSaved = true;
        if (const std::string failed = SaveMemories(); !failed.empty())
            throw std::runtime_error(failed);
    });
    // The log says what failed too: a failure is never written down as success.
    std::string written = "Close: the session's files are written";
    for (std::size_t i = 0; i < failed.size(); ++i)
        written += (i == 0 ? ", except what failed: " : "; ") + failed[i];
    foundation::DefaultLogSession().LogInfo(written);
    if (FOnFilesWritten)
        FOnFilesWritten(*this);

    // A second close changes nothing here: a host that answers gets its time whatever comes, and
    // one that never answered gets none.
    const auto poll = [this] {
        FServices.ProcessMessages();
        FServices.Sleep(FHostExchange->PollInterval());
        if (FOnCloseMovesOn)
            FOnCloseMovesOn(*this);
        return true;
    };
    bool lastScriptSent = FHandOverSent;
    if (!FHandOverSent) {
        // The hand-over script has already ended the host loop (a hand-over the close cut short sent
        // none); otherwise tell it to stop. The host
        // may still run a request of a wait the close cut short, and removes that script when done:
        // a stop script put in its place before then would go unrun, and one taken away would be
        // pulled from under the host. A host that does not finish in the close's time cannot be
        // told; what it holds stays (a host loop started later removes it unrun). A request that no
        // host ever answered in the session is taken back: no host may be there to run it.
        lastScriptSent = FHostExchange->WaitForScriptInHand(exchange::cCloseHandTries, poll);
        if (lastScriptSent)
            FHostExchange->SendCloseScript(!FHostList.Entries.empty());
        else if (!FHostExchange->HostAnswered())
            (void)FHostExchange->WithdrawScript();
    }
    // The stop or hand-over script is the host's for a few polls; a host that died leaves it to no
    // one, and the next host loop would run it at its start: it goes (that very script alone, never
    // a newer session's request under the same name).
    foundation::TLogSession& log = foundation::DefaultLogSession();
    if (lastScriptSent && !FHostExchange->WithdrawUntakenScript(exchange::cCloseTakeTries, poll))
        log.LogInfo("Close: the host did not take its last script; taken back");
    else if (!lastScriptSent)
        log.LogInfo("Close: the host did not finish the script in hand; no stop script");
    StopWorkerPools();
    if (FOnCloseMovesOn)
        FOnCloseMovesOn(*this);
}

void TMainForm::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    FClosing = true;
    StopWorkerPools(); // on every path, whatever the close did or did not do
    FSelectedVertices.Clear();
    FSoftSelectedVertices.Clear();
    if (!FExchangeFolder.empty() && !FMemoriesSaved)
        if (const std::string failed = SaveMemories(); !failed.empty())
            ShowMessage(failed);
    FHistory.clear();
    FRipVerticesLines.clear();
    if (FWorld) {
        for (const auto& item : FWorld->CollisionItems())
            if (item->FNodeName != "Layer")
                item->FAnimationFile.reset();
        if (simulation::TDynamicActor* cloth = FWorld->ClothActor())
            cloth->FAnimationFile.reset();
    }
    if (FAviRecorder && !FAviFileName.empty() && FAviRecorder->Filename() == FAviFileName.string() &&
        FAviRecorder->Recording()) {
        try {
            FAviRecorder->CloseAVIFile(false);
        } catch (const std::exception& e) {
            ShowMessage(e.what());
        }
    }
    FDragNails.Clear();
    FDragGroup.Clear();
}

std::string TMainForm::SaveMemories() const
{
    const auto items = [](const foundation::TIntegerList& list) {
        return std::span<const std::int32_t>(list.List(), std::size_t(list.Count()));
    };
    return editing::WriteMemoryFiles(FExchangeFolder, items(FMemory1), items(FMemory2));
}

void TMainForm::SetInterfaceStyle(const std::string& name)
{
    const bool carbon = name == "Carbon";
    FInterfaceStyle = carbon ? "Carbon" : "Windows";
    const float grid = carbon ? float(0x80) / 255 : 1.0f;
    if (FFloorGrid)
        FFloorGrid->LineColor().SetColor(grid, grid, grid, 1);
    if (scene::TGLSceneBuffer* buffer = FViewer->Buffer())
        buffer->SetBackgroundColor(carbon ? render::TColor(0x44444444) : scene::clBtnFace);
    if (FOnStyleChanged)
        FOnStyleChanged(*this);
}

// ---- Services the engine and the exchange use ----------------------------------------------------

void TMainForm::SetStatus(const std::string& text)
{
    FStatusText = text;
    if (FOnStatus)
        FOnStatus(text);
}

void TMainForm::ShowStatus(const std::string& text)
{
    SetStatus(text);
}

bool TMainForm::QuietWhileClosing(const std::string& text) const
{
    // A wait that the window's close cut short ends without a box over a closed window; the work
    // that unwinds before the close runs opens none either (its box would hold the close up). The
    // close's own failures are shown.
    const bool cutShort = FClosing && FHostExchange && FHostExchange->Waiting();
    if (!cutShort && !(FCloseAsked && !FClosed))
        return false;
    foundation::DefaultLogSession().LogInfo("Not shown (the program is closing): " + text);
    return true;
}

void TMainForm::ShowMessage(const std::string& text)
{
    ++FToldCount;
    FLastTold = text;
    if (!QuietWhileClosing(text)) {
        // The log keeps what the box said once the box is gone (a mesher's time limit, a silent host).
        foundation::DefaultLogSession().LogInfo("Shown: " + text);
        FServices.Gui().ShowInformationBox(text);
    }
}

void TMainForm::ShowWarning(const std::string& text)
{
    ++FToldCount;
    FLastTold = text;
    if (!QuietWhileClosing(text)) {
        foundation::DefaultLogSession().LogWarning("Shown: " + text);
        FServices.Gui().ShowWarningBox(text);
    }
}

void TMainForm::Sleep(std::int32_t milliseconds)
{
    if (!FClosing) // once closing, the remaining polls of a wait run out at once
        FServices.Sleep(milliseconds);
}

bool TMainForm::AskYesNo(const std::string& text)
{
    // The host-side questions ("Pose to animation", the saved scene) carry the program's name.
    return FServices.Gui().AskYesNoMessageBox(text, cProductName, false);
}

namespace {

/// Sets a value for a scope and gives it back on every way out.
template <class T> class TScopedValue
{
public:
    TScopedValue(T& value, T scoped) : FValue(value), FBefore(value) { FValue = scoped; }
    ~TScopedValue() { FValue = FBefore; }
    TScopedValue(const TScopedValue&) = delete;
    TScopedValue& operator=(const TScopedValue&) = delete;

private:
    T& FValue;
    T FBefore;
};

} // namespace

void TMainForm::ProcessMessages()
{
    // Whatever the user does while the work pumps would run inside it, on the world it works on (a
    // Shift would start a run that moves the positions the mesher was given): the window refuses it.
    Pump(TPumpInput::piNone);
}

void TMainForm::ProcessMessagesForChoice()
{
    // The command that asks waits beneath, on the world it works on: only the chooser's own panel
    // answers, even beneath a pump that refuses everything.
    Pump(TPumpInput::piChooser);
}

void TMainForm::Pump(TPumpInput input)
{
    {
        const TScopedValue pumping(FPumpDepth, FPumpDepth + 1);
        const TScopedValue taking(FPumpInput, input);
        FServices.ProcessMessages();
    }
    // A Shift or Alt let go during the wait would stay held after it: a deformation would go on, the
    // next run start would be a reset. The outermost turn that refused a release reads the keys
    // again, so however the wait ends (its answer, an error, Escape, its time) the held state is the
    // keyboard's. The close ends whatever runs its own way.
    if (FPumpDepth == 0 && !FClosing && std::exchange(FKeyReleaseRefused, false))
        ModifiersLetGoUnseen(true);
}

void TMainForm::ModifiersLetGoUnseen(bool readKeyboard)
{
    const auto held = [&](int key) { return readKeyboard && FServices.Gui().KeyIsPressed(key); };
    FCtrlDown = held(foundation::cVkControl);
    FAltDown = held(foundation::cVkAlt);
    if (FRunCommands && FShiftDown && !held(foundation::cVkShift))
        FRunCommands->FormKeyUp(Qt::Key_Shift, Qt::NoModifier, false);
}

float TMainForm::NodeWeight() const
{
    return float(FControls["Node weight"].Value());
}

float TMainForm::SelectionAngle() const
{
    return float(FControls["Angle"].Value());
}

float TMainForm::SubdivideLength() const
{
    return float(FControls["Collision subdivision length"].Value());
}

bool TMainForm::SpringReduction() const
{
    return FControls["Spring reduction"].Checked();
}

bool TMainForm::ShowStress() const
{
    return FControls["Show stress"].Checked();
}

bool TMainForm::InertiaBox() const
{
    return FControls["Inertia"].Checked();
}

void TMainForm::SetBusyPanelsEnabled(bool enabled)
{
    // The eleven panels and the two working pages, as the exchange's busy phase names them.
    for (std::string_view caption : exchange::cBusyPanels)
        for (const TPanelRow& row : PanelRows())
            if (row.Caption == caption)
                FPanels.SetEnabled(row.Id, enabled);
    if (FOnBusyChanged)
        FOnBusyChanged(*this);
}

void TMainForm::BeginBusy()
{
    if (FBusyDepth++ == 0)
        SetBusyPanelsEnabled(false);
}

void TMainForm::EndBusy()
{
    if (FBusyDepth > 0 && --FBusyDepth == 0)
        SetBusyPanelsEnabled(true);
}

// ---- Panels ------------------------------------------------------------------------------------

void TMainForm::ResetPlayback()
{
    FPlaybackTimer.stop();
    if (Control("Start at 0").Checked())
        SetTimelinePosition(0);
}

void TMainForm::HeaderClick(TPanelId id)
{
    switch (id) {
    case TPanelId::piSceneImport:
        ToggleScenePanel();
        break;
    case TPanelId::piSceneViewer:
        ToggleFullScreenViewer();
        break;
    case TPanelId::piSimulate:
        ToggleSimulatePanel();
        break;
    case TPanelId::piWindAndForceField:
        ToggleWindPanel();
        break;
    case TPanelId::piCollisionParameters:
        ToggleCollisionParametersPanel();
        break;
    case TPanelId::piDynamicParameters:
        ToggleDynamicParametersPanel();
        break;
    case TPanelId::piHairAttachment:
        ToggleHairAttachmentPanel();
        break;
    case TPanelId::piVerticesSelection:
        ToggleVerticesSelectionPanel();
        break;
    case TPanelId::piForcesAndSprings:
        ToggleForcesAndSpringsPanel();
        break;
    case TPanelId::piUtilities:
        ToggleUtilitiesPanel();
        break;
    case TPanelId::piAbout:
        ToggleAboutPanel();
        break;
    default:
        break; // pages have no header gesture
    }
}

void TMainForm::HeaderRightClick(TPanelId id, bool alt)
{
    if (id == TPanelId::piSceneImport) {
        SceneImportHeaderMouseDown(alt);
        return;
    }
    if (id == TPanelId::piSceneViewer) {
        ToggleMiniViewer();
        return;
    }
    if (!alt || id == TPanelId::piAbout || IsPage(id))
        return;
    ResetPanel(id);
}

bool TMainForm::OpenOrCollapse(TPanelId id)
{
    if (!FPanels.Collapsed(id)) {
        FPanels.Collapse(id);
        return false;
    }
    FPanels.Open(id);
    return true;
}

void TMainForm::TogglePlainPanel(TPanelId id, bool playbackReset)
{
    if (playbackReset)
        ResetPlayback();
    OpenOrCollapse(id);
}

void TMainForm::ToggleScenePanel()
{
    ResetPlayback();
    if (FPanels.Layout() == TLayoutMode::lmReduced)
        return;
    TogglePlainPanel(TPanelId::piSceneImport, false);
}

void TMainForm::ToggleSimulatePanel()
{
    ResetPlayback();
    if (!OpenOrCollapse(TPanelId::piSimulate))
        return;
    for (TPanelId id :
         {TPanelId::piSceneImport, TPanelId::piVerticesSelection, TPanelId::piForcesAndSprings,
          TPanelId::piCollisionParameters, TPanelId::piDynamicParameters, TPanelId::piHairAttachment})
        FPanels.Collapse(id);
    FSelectionPoints->SetVisible(false);
    const std::int64_t springs = FWorld->FSprings.Count();
    SetStatus("Spring count : " + FormatThousands(springs));
    Control("Double sticks").SetEnabled(springs < 2'000'000);
    Control("Sticks CPU").SetEnabled(springs < 1'000'000);
    Control("Dynamic run").SetEnabled(Control("Start at 0").Checked());
}

void TMainForm::OpenSelectionPanel(TPanelId id, bool cadencerAndRepaint)
{
    ResetPlayback();
    FSelectionPoints->Positions().Clear();
    FSelectionPoints->Colors().Clear();
    FSelectionPoints->StructureChanged();
    if (FPanels.Collapsed(id)) {
        FPanels.Open(id);
        Control("Show stress").SetChecked(false);
        FSelectionPoints->SetVisible(true);
        if (FOnSelectionPointsFilled) // the selection model takes the active item
            FOnSelectionPointsFilled(*this);
        if (cadencerAndRepaint)
            FCadencer->SetEnabled(false);
        if (FActiveItemMesh == nullptr)
            return;
        if (FActiveItemMesh->MeshObjects().Count() > 0) {
            const auto& vertices = FActiveItemMesh->MeshObjects()[0].Vertices();
            for (std::int32_t i = 0; i < vertices.Count(); ++i) {
                FSelectionPoints->Positions().Add(vertices[i]);
                FSelectionPoints->Colors().Add(TVector4f{0, 0, 1, 1});
            }
            FSelectionPoints->StructureChanged();
        }
    } else {
        FPanels.Collapse(id);
        FSelectionPoints->SetVisible(false);
    }
    if (cadencerAndRepaint)
        FViewer->Repaint();
}

void TMainForm::ToggleVerticesSelectionPanel()
{
    OpenSelectionPanel(TPanelId::piVerticesSelection, true);
}

void TMainForm::ToggleHairAttachmentPanel()
{
    OpenSelectionPanel(TPanelId::piHairAttachment, false);
}

void TMainForm::ToggleForcesAndSpringsPanel()
{
    ResetPlayback();
    if (!OpenOrCollapse(TPanelId::piForcesAndSprings))
        return;
    FPanels.Collapse(TPanelId::piSimulate);
    FPanels.Collapse(TPanelId::piSceneImport);
    if (!FPanels.Collapsed(TPanelId::piSceneViewer))
        ToggleFullScreenViewer();
    if (Control("Static run").Caption() == cStopStaticCaption)
        Control("Static run").UserActivate();
    if (Control("Dynamic run").Caption() == cStopDynamicCaption)
        Control("Dynamic run").UserActivate();
    if (FPanels.Collapsed(TPanelId::piVerticesSelection))
        ToggleVerticesSelectionPanel();
}

void TMainForm::ToggleFullScreenViewer()
{
    // The window state first: the widgets follow the panel model's changes at once.
    if (FPanels.Collapsed(TPanelId::piSceneViewer)) {
        FMaximized = false;
        FPanels.SetHeight(TPanelId::piSceneViewer, cViewerPanelHeight);
        FPanels.SetViewerFullScreen(false);
    } else {
        FMaximized = true;
        FPanels.Collapse(TPanelId::piSceneViewer);
        FPanels.SetViewerFullScreen(true);
        FAviRecorder->SetWidth(std::max(FAviRecorder->Width(), FViewer->Width()));
        FAviRecorder->SetHeight(std::max(FAviRecorder->Height(), FViewer->Height()));
    }
}

void TMainForm::RestoreNormalLayout(bool openSceneImport)
{
    FPanels.SetHeight(TPanelId::piSceneViewer, cViewerPanelHeight);
    DockWindow();
    FPanels.SetLayout(TLayoutMode::lmNormal);
    if (openSceneImport)
        ToggleScenePanel();
    FPanels.ShowAllPanels();
}

void TMainForm::SceneImportHeaderMouseDown(bool alt)
{
    if (alt) {
        Control("Spring reduction").SetChecked(false);
        return;
    }
    if (FPanels.Layout() == TLayoutMode::lmNormal) {
        if (FPanels.Height(TPanelId::piSceneViewer) != cViewerPanelHeight)
            ToggleFullScreenViewer();
        FWindowRect.Height = cReducedHeight;
        FWindowRect.Width = cWindowWidth;
        FWindowRect.Left = FServices.Screen().ScreenWidth - cDockOffset;
        FPanels.SetLayout(TLayoutMode::lmReduced);
        FPanels.Collapse(TPanelId::piSceneImport);
        for (int i = 1; i < cStackPanelCount; ++i)
            FPanels.SetVisible(TPanelId(i), false);
    } else {
        RestoreNormalLayout(true);
    }
}

void TMainForm::ToggleMiniViewer()
{
    if (FPanels.Layout() == TLayoutMode::lmNormal) {
        FMaximized = false;
        FPanels.SetHeight(TPanelId::piSceneViewer, cViewerPanelHeight);
        FPanels.SetViewerFullScreen(false);
        FWindowRect.Height = cMiniViewerHeight;
        FWindowRect.Width = cWindowWidth;
        FWindowRect.Left = FServices.Screen().ScreenWidth - cDockOffset;
        FPanels.SetLayout(TLayoutMode::lmMiniViewer);
        for (int i = 0; i < cStackPanelCount; ++i)
            if (TPanelId(i) != TPanelId::piSceneViewer)
                FPanels.SetVisible(TPanelId(i), false);
    } else {
        RestoreNormalLayout(false);
    }
}

// ---- Pages -------------------------------------------------------------------------------------

void TMainForm::ShowMouseAndShortcuts()
{
    for (int i = 0; i < cStackPanelCount; ++i)
        if (TPanelId(i) != TPanelId::piSceneViewer)
            FPanels.SetVisible(TPanelId(i), false);
    FInteractionItem = nullptr;
    FInteractionActor = nullptr;
    FPanels.SetVisible(TPanelId::piMouseAndShortcuts, true);
    FPanels.Open(TPanelId::piMouseAndShortcuts);
}

void TMainForm::ClosePage(TPanelId page)
{
    FSelectionPoints->SetVisible(false);
    for (int i = 0; i < cStackPanelCount; ++i)
        if (TPanelId(i) != TPanelId::piSceneViewer)
            FPanels.SetEnabled(TPanelId(i), true);
    for (TPanelId id : cSelectionCollapsedByMouseAndShortcuts)
        FPanels.Collapse(id);
    FPanels.Collapse(page);
    FPanels.SetVisible(page, false);
    FPanels.Collapse(TPanelId::piUtilities);
    FPanels.ShowAllPanels();
}

void TMainForm::CloseSimulationHistory()
{
    editing::EnableEditButtons(FControls, FDisabledEditButtons);
    ClosePage(TPanelId::piSimulationHistory);
}

void TMainForm::ShowVerticesInteractions()
{
    for (TPanelId id : {TPanelId::piSimulate, TPanelId::piWindAndForceField, TPanelId::piCollisionParameters,
                        TPanelId::piDynamicParameters, TPanelId::piHairAttachment,
                        TPanelId::piForcesAndSprings, TPanelId::piUtilities, TPanelId::piAbout})
        FPanels.SetVisible(id, false);
    FInteractionItem = nullptr;
    FInteractionActor = nullptr;
    FPanels.SetVisible(TPanelId::piVerticesInteractions, true);
    FPanels.Open(TPanelId::piVerticesInteractions);
    FCollisionItemChoices.clear();
    FPanels.Collapse(TPanelId::piVerticesSelection);
    ToggleVerticesSelectionPanel();
}

void TMainForm::CloseVerticesInteractions()
{
    FPanels.Collapse(TPanelId::piVerticesInteractions);
    FPanels.SetVisible(TPanelId::piVerticesInteractions, false);
    FPanels.Collapse(TPanelId::piVerticesSelection);
    FSelectionPoints->SetVisible(false);
    FPanels.ShowAllPanels();
}

std::optional<std::int32_t> TMainForm::ChooseCollisionItem(const std::vector<std::string>& names)
{
    FCollisionItemChoices = names;
    FCollisionItemChoice.reset();
    FItemChosen = false;
    for (int i = 0; i < cStackPanelCount; ++i) // the ten main panels; the viewer stays
        if (TPanelId(i) != TPanelId::piSceneViewer)
            FPanels.SetVisible(TPanelId(i), false);
    FPanels.SetVisible(TPanelId::piSelectCollisionItem, true);
    FPanels.SetEnabled(TPanelId::piSelectCollisionItem, true); // the command's busy phase disabled it
    FPanels.Open(TPanelId::piSelectCollisionItem);
    // Only "Validate" chooses; a close of the window or Escape ends the wait with nothing chosen.
    while (!FItemChosen && !FClosing && !EscapeHeld()) {
        ProcessMessagesForChoice(); // the choice is the user's, made in the chooser's panel
        if (!FItemChosen && !FClosing)
            FServices.Sleep(10);
    }
    FPanels.Collapse(TPanelId::piSelectCollisionItem);
    FPanels.SetVisible(TPanelId::piSelectCollisionItem, false);
    FPanels.SetEnabled(TPanelId::piSelectCollisionItem, FBusyDepth == 0);
    FPanels.ShowAllPanels();
    return FItemChosen ? FCollisionItemChoice : std::nullopt;
}

void TMainForm::ValidateItemChoice(std::int32_t index)
{
    if (index < 0 || index >= std::int32_t(FCollisionItemChoices.size()))
        return; // nothing selected: the page stays
    FCollisionItemChoice = index;
    FItemChosen = true;
}

// ---- Display routines --------------------------------------------------------------------------

TVector4f TMainForm::SpringStressColor(float stress) const
{
    const float lo = FStressColors[0], hi = FStressColors[1], yellowLo = FStressColors[2],
                yellowHi = FStressColors[3];
    const TVector4f green{lo, hi, lo, 1};
    const TVector4f yellow{yellowHi, yellowHi, yellowLo, 1};
    const TVector4f red{hi, lo, lo, 1};
    const auto mix = [](const TVector4f& a, const TVector4f& b, float t) {
        return TVector4f{a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t, a.Z + (b.Z - a.Z) * t, 1};
    };
    if (!(stress > 1.0f))
        return green;
    if (stress >= 1.2f)
        return red;
    if (stress <= 1.1f)
        return mix(green, yellow, (stress - 1.0f) * 10);
    return mix(yellow, red, (stress - 1.1f) * 10);
}

void TMainForm::ShowStressColors()
{
    FStressPoints->Positions().Clear();
    FStressPoints->Colors().Clear();
    if (FActiveActorMesh != nullptr && FActiveActorMesh->MeshObjects().Count() > 0) {
        const auto& vertices = FActiveActorMesh->MeshObjects()[0].Vertices();
        const simulation::TParticleArrays& particles = FWorld->FParticles;
        // Vertex i is the particle at the actor's base + i; a vertex with no particle gets no point.
        const std::int32_t base = FActorOfFreeForm ? FActorOfFreeForm->FParticleBase : 0;
        const std::int32_t count = std::min(vertices.Count(), particles.Count() - base);
        for (std::int32_t i = 0; i < count; ++i) {
            FStressPoints->Positions().Add(vertices[i]);
            FStressPoints->Colors().Add(SpringStressColor(particles.FStress[std::size_t(base + i)]));
        }
    }
    FStressPoints->StructureChanged();
}

std::int32_t TMainForm::NearestVertex(const mesh::TGLFreeForm& mesh, TVector3f point)
{
    if (mesh.MeshObjects().Count() == 0)
        return -1;
    const auto& vertices = mesh.MeshObjects()[0].Vertices();
    float best = 999999.0f;
    std::int32_t nearest = -1;
    for (std::int32_t i = 0; i < vertices.Count(); ++i) {
        const TVector3f v = vertices[i];
        const float dx = v.X - point.X, dy = v.Y - point.Y, dz = v.Z - point.Z;
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

} // namespace tl::app
