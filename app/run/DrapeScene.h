#pragma once
// A headless drape scene: one collision item and one cloth actor read from OBJ files in the order
// and with the default values of the program's imports, run by the program's run control (a static
// or a dynamic run without a host). Tests, the benchmarks and the drape command share it, so a
// benchmark measures only a scene a test has checked.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/RunControl.h"
#include "foundation/SafeFiles.h"
#include "app/run/RunPanel.h"
#include "simulation/EngineHost.h"
#include "simulation/GpuExecutor.h"
#include "simulation/SimulationWorld.h"

namespace tl::app {

/// The stems of a drape's scratch folders (foundation::TPrivateFolder): the scene's own and the
/// subdivided garment's.
inline constexpr std::string_view cDrapeFolderStem = "tl-drape", cGarmentFolderStem = "tl-drape-garment";

/// Host OBJ files are in units of 243.84 cm; the shared meshes are in decimetres.
inline constexpr float cDecimetresToHostUnits = 10.0f / 243.84f;

/// The import panels' and the run panel's values, at their defaults.
struct TDrapeSettings
{
    float ItemScale = 1.0f;    ///< multiplies the item OBJ's coordinates on reading
    float GarmentScale = 1.0f; ///< multiplies the garment OBJ's coordinates on reading
    /// Garment edges longer than this are split after reading (program units); 0 keeps the mesh.
    float GarmentSubdivideLength = 0.0f;
    float CollisionDistance = 0.2f; ///< program units
    float Friction = 0.6f;          ///< 0: "Friction" unticked
    std::int32_t SearchExtent = 2;
    float StretchSlack = 0.01f;
    float SoftnessSlack = 0.01f;
    float GravityValue = 1.0f;   ///< gravity (0, -40 x value, 0)
    float AirResistance = 0.02f; ///< the spin edit's value; the drag is a hundredth of it
    std::int32_t Iterations = 2; ///< "Nb iterations"; a static run uses three times as many
    std::int32_t SubSamples = 4; ///< steps per host frame
    bool Static = true;
    bool Floor = true;
    float FloorHeight = 0.0f;
    /// Threads of the step, the calling thread included; above 1 the run uses the worker pools.
    std::int32_t Threads = 1;
    /// "Use GPU": the step runs on the OpenCL device (the machine's first), the pools stay off.
    bool Gpu = false;
    bool SelfCollision = false;
    float SelfCollisionDistance = 0.5f;
    float SelfSearchDistance = 1.0f; ///< "Detection distance": twice the self-collision distance
    /// "Detection by extension": on while "Use vertices neighborhood" is off, as here.
    bool SelfCollisionByExtension = true;
    std::uint8_t SelfCollisionMethod = 0; ///< 0 "By distance", 1 "By normals"
    std::uint8_t SelfCollisionSide = 2;   ///< 0 "Interior", 1 "Exterior", 2 "Both directions"
};

/// A body vertex nearest to a point, and how far it is.
struct TNearest
{
    std::int32_t Vertex = -1; ///< -1: the item has no vertex with a normal
    float Distance = std::numeric_limits<float>::max();
};

/// The item's vertex with a normal nearest to the point, over all of them.
[[nodiscard]] TNearest NearestItemVertex(const simulation::TCollisionItem& item, foundation::TVector3f p);

/// What a drape leaves, for the checks and the figures.
struct TDrapeMeasures
{
    /// Smallest signed distance of a garment particle to the tangent plane of its nearest body
    /// vertex (program units); the collision keeps it at the collision distance or above.
    float MinPlaneDistance = 0.0f;
    /// Largest (|length - rest| / length) - slack over the active springs that are longer than
    /// their rest length: the stretch the dead band did not absorb.
    float MaxOverStretch = 0.0f;
    /// The same over the springs shorter than their rest length.
    float MaxOverCompression = 0.0f;
    /// Share of the garment particles within cNearBody of their nearest body vertex.
    float ShareNearBody = 0.0f;
    /// Largest distance of a garment particle to its nearest body vertex.
    float MaxBodyDistance = 0.0f;
    foundation::TVector3f GarmentCentre{0.0f, 0.0f, 0.0f}; ///< centre of the bounding box
    float GarmentTop = 0.0f;                               ///< highest particle's y
    float GarmentBottom = 0.0f;                            ///< lowest particle's y
    /// Garment particles whose position is no longer a finite number (a diverged run); the other
    /// measures leave them out.
    std::int32_t NonFiniteParticles = 0;
    /// Share of the active springs stretched more than cStretchTolerance beyond their slack.
    float ShareOverStretched = 0.0f;
};

struct TDrapeMeshes
{
    simulation::TCollisionItem* Item = nullptr;
    simulation::TDynamicActor* Garment = nullptr;
};

/// The body as a collision item of the world, as the import makes it. Throws EObjFileError (the
/// world unchanged) for a bad file.
simulation::TCollisionItem& ImportDrapeItem(simulation::TSimulationWorld& world, simulation::TEngineHost& host,
                                            const std::filesystem::path& file, const TDrapeSettings& settings);
/// The garment as the world's cloth actor, with its particles, springs and neighbours.
simulation::TDynamicActor& ImportDrapeGarment(simulation::TSimulationWorld& world, simulation::TEngineHost& host,
                                              const std::filesystem::path& file, const TDrapeSettings& settings);
/// Both, into a world of the caller's (the window's): the body, then the garment.
TDrapeMeshes ImportDrapeMeshes(simulation::TSimulationWorld& world, simulation::TEngineHost& host,
                               const std::filesystem::path& itemFile, const std::filesystem::path& garmentFile,
                               const TDrapeSettings& settings);

class TDrapeScene
{
public:
    static constexpr float cNearBody = 4.0f;          ///< program units, about 10 cm
    static constexpr float cStretchTolerance = 0.05f; ///< relative, beyond the slack

    /// Reads both files as the imports do. Throws EObjFileError (nothing built) for a bad file.
    [[nodiscard]] static std::unique_ptr<TDrapeScene> Load(const std::filesystem::path& itemFile,
                                                           const std::filesystem::path& garmentFile,
                                                           const TDrapeSettings& settings);
    ~TDrapeScene();
    TDrapeScene(const TDrapeScene&) = delete;
    TDrapeScene& operator=(const TDrapeScene&) = delete;

    [[nodiscard]] simulation::TSimulationWorld& World() const { return *FWorld; }
    [[nodiscard]] simulation::TCollisionItem& Item() const { return *FItem; }
    [[nodiscard]] simulation::TDynamicActor& Garment() const { return *FGarment; }
    [[nodiscard]] const TDrapeSettings& Settings() const { return FSettings; }
    /// The device solver of a GPU run, null until the first GPU start.
    [[nodiscard]] simulation::TGpuExecutor* Gpu() const { return FRun->Gpu(); }
    [[nodiscard]] TRunControl& Run() const { return *FRun; }
    [[nodiscard]] TRunEngineHost& Host() const { return *FHost; }
    [[nodiscard]] TRunPanelValues& Panel() { return FPanel; }

    /// The start of a run through the run button (a run going on is stopped first): worker pools,
    /// floor, iterations, spring shuffle, first step without inertia. Throws when the run control
    /// had to say something (no device, no threads).
    void Start();
    /// One progress event of the run control.
    void Step();
    /// SubSamples steps.
    void HostFrame();
    /// Start, then the host frames.
    void Drape(std::int32_t frames);

    /// Where the engine's display call goes (a view of the meshes); the item and the garment are
    /// shown at once, then the garment at the end of every host frame. Empty: no display.
    using TDisplayCall = std::function<void(const simulation::TSimMesh&, std::span<const foundation::TVector3f>,
                                            std::span<const foundation::TVector3f>)>;
    void SetDisplay(TDisplayCall display);

    [[nodiscard]] TDrapeMeasures Measure() const;
    /// A hash of every position and previous position.
    [[nodiscard]] std::string StateHash() const;
    /// Writes the garment at its particle positions in the units of the garment file it was read
    /// from: that file with only its vertex coordinates changed (faces, groups, texture coordinates
    /// and the rest kept), or, for a subdivided garment, the subdivided vertices and triangles. The
    /// file is replaced whole (foundation::ReplaceFileWith); a fault throws std::runtime_error.
    void SaveGarment(const std::filesystem::path& fileName) const;

private:
    TDrapeScene() = default;
    void SetPanel();
    void ImportItem(const std::filesystem::path& file);
    void ImportGarment(const std::filesystem::path& file);

    TDrapeSettings FSettings;
    std::filesystem::path FGarmentFile;
    std::unique_ptr<foundation::TPrivateFolder> FProgramFolder; ///< the scene's own, removed with it
    std::unique_ptr<TRunEngineHost> FHost;
    std::unique_ptr<simulation::TSimulationWorld> FWorld;
    simulation::TCollisionItem* FItem = nullptr;
    simulation::TDynamicActor* FGarment = nullptr;
    TRunPanelValues FPanel;
    std::vector<std::string> FMessages; ///< what the run control said
    std::unique_ptr<TRunControl> FRun;
};

} // namespace tl::app
