#pragma once
// Fixtures of the scene-import tests: the display meshes as the controller sees them, and the bed
// every test starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exchange/SceneImport.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "tests/exchange/ExchangeFixtures.h"

namespace tl::exchange::testing {

/// The display as the controller sees it: which meshes are shown, and how.
class TFakeDisplay : public TImportDisplay
{
public:
    void AddDisplay(const simulation::TSimMesh& mesh, const std::filesystem::path& objFile,
                    const std::string& name, bool actor) override
    {
        ASSERT_TRUE(std::filesystem::exists(objFile));
        FShown[&mesh] = {name, actor, true, false};
    }
    void RemoveDisplay(const simulation::TSimMesh& mesh) override { FShown.erase(&mesh); }
    void ScaleDisplay(const simulation::TSimMesh& mesh) override { FShown.at(&mesh).Scaled = true; }
    void TargetDisplay(const simulation::TSimMesh& mesh) override { FTarget = &mesh; }
    void ShowDisplay(const simulation::TSimMesh& mesh, bool visible) override
    {
        FShown.at(&mesh).Visible = visible;
    }
    void FlashDisplay(const simulation::TSimMesh& mesh) override { FFlashed = &mesh; }

    struct TShown
    {
        std::string Name;
        bool Actor = false;
        bool Visible = true;
        bool Scaled = false;
    };
    std::map<const simulation::TSimMesh*, TShown> FShown;
    const simulation::TSimMesh* FTarget = nullptr;
    const simulation::TSimMesh* FFlashed = nullptr;
};

/// The engine's host with the "Direct springs" flag the window keeps.
class TBedEngineHost : public simulation::THeadlessEngineHost
{
public:
    [[nodiscard]] bool UseCachedSprings() const override { return FUseCachedSprings; }
    void ClearUseCachedSprings() override { FUseCachedSprings = false; }
    bool FUseCachedSprings = false;
};

/// A program folder with its exchange folder, an engine world, the display and the controller. TPort
/// is the window's port: the fake clock, or the real one beside a stand-in; TEngine the engine's host.
template <class TPort, class TEngine = TBedEngineHost> class TSceneImportBed
{
public:
    TSceneImportBed()
        : FFolders(TExchangeFolders::Under(FDir.Path())), FExchange(FPort, FFolders), FWorld(FEngineHost),
          FImport(FExchange, FPort, FWorld, FDisplay)
    {
        FFolders.CreateAll();
        FEngineHost.SetProgramFolder(FDir.Path());
    }

    [[nodiscard]] std::filesystem::path E(const std::string& name) const
    {
        return FFolders.FExchangeFolder / name;
    }
    /// A click on the entry with this text; false when the list has none.
    bool SelectEntry(const std::string& text)
    {
        const std::vector<std::string>& e = FImport.SceneList().Entries();
        const auto it = std::find(e.begin(), e.end(), text);
        if (it == e.end())
            return false;
        FImport.SelectSceneItem(static_cast<std::int32_t>(it - e.begin()), TClickModifier::cmNone);
        return true;
    }

    TTempFolder FDir;
    TExchangeFolders FFolders;
    TPort FPort;
    THostExchange FExchange;
    TEngine FEngineHost;
    simulation::TSimulationWorld FWorld;
    TFakeDisplay FDisplay;
    TSceneImport FImport;
    TImportParameters FParameters;
};

} // namespace tl::exchange::testing
