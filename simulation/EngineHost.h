#pragma once
// What the engine needs of the program around it (the main window, its controls, the scene and the
// editing tools), reached through one narrow interface so the engine runs headless. The defaults
// here are the headless program: the controls' default values, no display, no status line.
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
    virtual void ProcessMessages() {}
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

    // Display: a mesh's vertices or normals changed; the stress colours; the layer item's sync.
    virtual void UpdateDisplayMesh(const TSimMesh& mesh, std::span<const foundation::TVector3f> vertices,
                                   std::span<const foundation::TVector3f> normals)
    {
        (void)mesh, (void)vertices, (void)normals;
    }
    virtual void ShowStressColors() {}
    virtual void SyncLayerItem(std::int32_t itemIndex) { (void)itemIndex; }

private:
    std::filesystem::path FProgramFolder = std::filesystem::current_path();
    std::uint64_t FMemoryLimit = 1'342'177'280;
    bool FSpringsGenerated = false;
};

} // namespace tl::simulation
