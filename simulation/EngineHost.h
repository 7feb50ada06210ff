#pragma once
// What the engine needs of the program around it (the main window, its controls, the scene and the
// editing tools), reached through one narrow interface so the engine runs headless. The defaults
// here are the controls' default values and no status line; the display has none (see below).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {

class TSimMesh;

class TEngineHost
{
public:
    TEngineHost() = default;
    virtual ~TEngineHost() = default;
    TEngineHost(const TEngineHost&) = delete;
    TEngineHost& operator=(const TEngineHost&) = delete;

    // Control values the engine reads.
    [[nodiscard]] virtual float NodeWeight() const { return 1.0f; }        ///< mass of a new particle
    [[nodiscard]] virtual float SubdivideLength() const { return 1.5f; }   ///< item units
    [[nodiscard]] virtual float SelectionAngle() const { return 30.0f; }   ///< degrees
    [[nodiscard]] virtual bool SpringReduction() const { return false; }
    [[nodiscard]] virtual bool ShowStress() const { return false; }
    [[nodiscard]] virtual bool UseCachedSprings() const { return false; }
    /// An import found no springs cache to load: the springs it makes are not the cache's.
    virtual void ClearUseCachedSprings() {}
    [[nodiscard]] virtual bool InertiaBox() const { return true; }         ///< "Inertia"

    // Status and progress of long operations.
    virtual void ShowStatus(const std::string& text) { (void)text; }
    /// The one pump of every long computation: the program handles its pending events, then says
    /// whether its close has been asked (by these events or before). True: the computation stops
    /// here and leaves the world as it found it, opening no box and recording nothing.
    [[nodiscard]] bool PumpMessages()
    {
        ProcessMessages();
        return CloseAsked();
    }
    /// The program's close has been asked: no computation goes on.
    [[nodiscard]] virtual bool CloseAsked() const { return false; }
    [[nodiscard]] virtual bool EscapeHeld() const { return false; }

    // Memory: the process working set against the limit (1,342,177,280 bytes by default).
    [[nodiscard]] virtual std::uint64_t MemoryUsage() const;
    [[nodiscard]] virtual std::uint64_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(std::uint64_t bytes) { FMemoryLimit = bytes; }
    virtual void SetSpringsGenerated() { FSpringsGenerated = true; }
    [[nodiscard]] bool SpringsGenerated() const { return FSpringsGenerated; }

    // Folders (each ends without a separator; made by the program at start-up).
    [[nodiscard]] virtual std::filesystem::path ExchangeFolder() const { return FProgramFolder / "Exchange"; }
    [[nodiscard]] virtual std::filesystem::path SpringsCacheFolder() const { return FProgramFolder / "Recorded Springs"; }
    [[nodiscard]] virtual std::filesystem::path SelfCollisionCacheFolder() const
    {
        return FProgramFolder / "Recorded Self Collision";
    }
    [[nodiscard]] virtual std::string GmshPath() const { return {}; }      ///< empty: "gmsh" from PATH
    void SetProgramFolder(std::filesystem::path folder) { FProgramFolder = std::move(folder); }
    [[nodiscard]] const std::filesystem::path& ProgramFolder() const { return FProgramFolder; }

    // Display: every change the engine makes to a mesh's vertices or normals, the stress colours, the
    // layer item's sync. They have no default: each host says what it does with them, since a host
    // that left them to a do-nothing default would show a cloth that never moves.
    virtual void UpdateDisplayMesh(const TSimMesh& mesh, std::span<const foundation::TVector3f> vertices,
                                   std::span<const foundation::TVector3f> normals) = 0;
    virtual void ShowStressColors() = 0;
    virtual void SyncLayerItem(std::int32_t itemIndex) = 0;

protected:
    /// Handles the pending events; computations reach it only through PumpMessages, so none can
    /// pump without hearing of the close.
    virtual void ProcessMessages() {}

private:
    std::filesystem::path FProgramFolder = std::filesystem::current_path();
    std::uint64_t FMemoryLimit = 1'342'177'280;
    bool FSpringsGenerated = false;
};

/// The host of an engine with nothing to show: the headless tools, the tests and the benchmarks.
class THeadlessEngineHost : public TEngineHost
{
public:
    void UpdateDisplayMesh(const TSimMesh& mesh, std::span<const foundation::TVector3f> vertices,
                           std::span<const foundation::TVector3f> normals) override
    {
        (void)mesh, (void)vertices, (void)normals;
    }
    void ShowStressColors() override {}
    /// Without the editing tools there is no layer item to follow its cloth.
    void SyncLayerItem(std::int32_t itemIndex) override { (void)itemIndex; }
};

} // namespace tl::simulation
