#pragma once
// One program run for the replay tests and benchmark, headless: a program folder of its own, the
// DAZ Studio stand-in inside the process (its loop turned in the message pump), the host exchange,
// the world, the scene import, the parameter controls, the selection and the history, all bound by
// the replay binding. Its fingerprint is the world's (WorldFingerprint). Links tl_app and
// tl_dazhost_core.
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/controls/ControlModel.h"
#include "app/controls/WindowControls.h"
#include "app/editing/history/Replay.h"
#include "app/editing/history/SceneReplay.h"
#include "app/editing/selection/SelectionEditor.h"
#include "exchange/HostExchange.h"
#include "exchange/SceneImport.h"
#include "foundation/SafeFiles.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "tests/support/ReplayNodes.h"
#include "tests/support/WorldFingerprint.h"
#include "tools/dazhost/DazHost.h"

namespace tl::testsupport {

/// The window's port: messages kept, busy phases counted, the host's loop run at each pump.
class TReplayPort final : public exchange::THostExchangePort, public app::editing::TSelectionServices
{
public:
    void BeginBusy() override { ++FBusyDepth; }
    void EndBusy() override { --FBusyDepth; }
    void ShowStatus(const std::string&) override {}
    void ShowMessage(const std::string& text) override { FMessages.push_back(text); }
    bool AskYesNo(const std::string& text) override
    {
        FMessages.push_back(text);
        return true;
    }
    void ProcessMessages() override
    {
        if (FOnPump)
            FOnPump();
        if (FHost && !FClosing)
            FHost->RunPendingScript();
    }
    void Sleep(std::int32_t) override {}
    bool StopWaiting() const override { return FClosing; }

    tools::TDazHost* FHost = nullptr;
    /// At each pump, before the host's turn: a test asks for the close there.
    std::function<void()> FOnPump;
    /// The program closes: no wait goes on, and the host never answers the script it holds.
    bool FClosing = false;
    std::int32_t FBusyDepth = 0;
    std::vector<std::string> FMessages;
};

/// The engine reads the node weight and the spring reduction from the controls, as in the window.
class TControlsEngineHost final : public simulation::THeadlessEngineHost
{
public:
    explicit TControlsEngineHost(app::TControlModel& controls) : FControls(controls) {}
    float NodeWeight() const override { return float(FControls["Node weight"].Value()); }
    bool SpringReduction() const override { return FControls["Spring reduction"].Checked(); }
    bool UseCachedSprings() const override { return FControls["Direct springs"].Checked(); }
    /// An import without a usable cache made its springs: the replay passes no spring record over.
    /// The window clears its copy of the box; here, where the replay reads the box, the box goes.
    void ClearUseCachedSprings() override { FControls["Direct springs"].SetChecked(false); }
    [[nodiscard]] std::string GmshPath() const override { return FGmshPath; }

    std::string FGmshPath; ///< the mesher's path setting; empty: "gmsh" from PATH

private:
    app::TControlModel& FControls;
};

class TNoDisplay final : public exchange::TImportDisplay
{
public:
    void AddDisplay(const simulation::TSimMesh&, const std::filesystem::path&, const std::string&,
                    bool) override
    {
    }
    void RemoveDisplay(const simulation::TSimMesh&) override {}
    void ScaleDisplay(const simulation::TSimMesh&) override {}
    void TargetDisplay(const simulation::TSimMesh&) override {}
    void ShowDisplay(const simulation::TSimMesh&, bool) override {}
    void FlashDisplay(const simulation::TSimMesh&) override {}
};

/// A fresh program folder of the run's own under the temporary folder (made new, never at a name
/// another can know or has taken), removed with the run.
class TRunFolder
{
public:
    TRunFolder()
    {
        if (FFolder.Path().empty())
            throw std::runtime_error("no folder of the run's own could be made in the temporary folder");
    }
    TRunFolder(const TRunFolder&) = delete;
    TRunFolder& operator=(const TRunFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return FFolder.Path(); }

private:
    foundation::TPrivateFolder FFolder{"tl-replay"};
};

inline void EnsureCoreApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "tl_replay";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

/// One program run on a new root; the host holds the nodes given (label, OBJ file in host units).
class TReplayRun
{
public:
    explicit TReplayRun(const std::vector<std::pair<std::string, std::filesystem::path>>& nodes)
        : FFolders((EnsureCoreApplication(), exchange::TExchangeFolders::Under(FRoot.Path()))),
          FHost(HostOptions(FFolders)), FExchange(FPort, FFolders), FEngineHost(FControls),
          FWorld(FEngineHost), FImport(FExchange, FPort, FWorld, FDisplay),
          FSelection(FPort, FFolders.FExchangeFolder),
          FBinding(FControls, FImport, FSelection, FPort, FHistory)
    {
        app::AddWindowControls(FControls);
        // The window fills these lists when it wires its controls.
        FControls["Self collision method"].SetItems({"By distance", "By normals"});
        FControls["Self collision method"].SetItemIndex(0);
        FControls["Self collision direction"].SetItems({"Interior", "Exterior", "Both directions"});
        FControls["Self collision direction"].SetItemIndex(2);
        FFolders.CreateAll();
        FEngineHost.SetProgramFolder(FRoot.Path());
        for (const auto& [label, file] : nodes) {
            QString error;
            if (!FHost.AddObjNode(QString::fromStdString(label), QString::fromStdString(file.string()),
                                  error))
                FPort.FMessages.push_back("host node: " + error.toStdString());
        }
        FHost.Prepare();
        FExchange.Start();
        FPort.FHost = &FHost;
        FBinding.WireHistory();
        FBinding.WireSoftSelection();
        FBinding.RegisterCommands(FDispatcher);
    }

    [[nodiscard]] const std::filesystem::path& Root() const { return FRoot.Path(); }
    [[nodiscard]] std::filesystem::path RecordedImports() const { return FRoot.Path() / "Recorded Imports"; }
    [[nodiscard]] app::TControl& Control(std::string_view id) { return FControls[id]; }
    /// The click on the entry whose text is this; false when there is none.
    bool Click(const std::string& entry)
    {
        const auto& e = FImport.SceneList().Entries();
        const auto it = std::find(e.begin(), e.end(), entry);
        if (it == e.end())
            return false;
        FBinding.ClickSceneItem(std::int32_t(it - e.begin()));
        return true;
    }
    /// The close's "Simulation parameters" record.
    void RecordSimulationParameters()
    {
        FHistory.push_back(app::RecordFromControls(app::TOperation::opSimulationParameters, FControls));
    }
    /// The history without its "Change item index" lines.
    [[nodiscard]] std::vector<std::string> Operations() const
    {
        std::vector<std::string> lines;
        for (const auto& line : FHistory)
            if (app::RecordOperationName(line) != "Change item index")
                lines.push_back(line);
        return lines;
    }

    /// Section name to a canonical text of it.
    [[nodiscard]] std::map<std::string, std::string> Fingerprint() const
    {
        return WorldFingerprint(FWorld, FControls);
    }

    TRunFolder FRoot;
    exchange::TExchangeFolders FFolders;
    TReplayPort FPort;
    tools::TDazHost FHost;
    exchange::THostExchange FExchange;
    app::TControlModel FControls;
    TControlsEngineHost FEngineHost;
    simulation::TSimulationWorld FWorld;
    TNoDisplay FDisplay;
    exchange::TSceneImport FImport;
    app::editing::TSelectionEditor FSelection;
    std::vector<std::string> FHistory;
    app::TSceneReplay FBinding;
    app::TReplayDispatcher FDispatcher;

private:
    static tools::TDazHost::TOptions HostOptions(const exchange::TExchangeFolders& folders)
    {
        tools::TDazHost::TOptions options;
        options.ExchangeFolder = QString::fromStdString(folders.FExchangeFolder.string());
        return options;
    }
};

} // namespace tl::testsupport
