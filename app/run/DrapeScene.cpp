// The headless drape scene: the imports' order and defaults, the run control around the step, and
// the measures of a drape.
#include "app/run/DrapeScene.h"
#include "app/run/StateHash.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"
#include "foundation/GLUtils.h"
#include "foundation/ObjText.h"
#include "foundation/SafeFiles.h"

namespace tl::app {

using namespace simulation;
using foundation::TVector3f;

namespace {

/// Multiplies the coordinates read from the file; refused when one leaves the float range.
void ScalePositions(TSimMesh& mesh, float scale, const std::filesystem::path& file)
{
    if (scale == 1.0f)
        return;
    for (TVector3f& p : mesh.FVertexPositions) {
        p = {p.X * scale, p.Y * scale, p.Z * scale};
        if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z))
            throw EObjFileError(file, 0,
                                "a coordinate times the scale " + foundation::FormatGeneralFloat(scale, 6) +
                                    " is beyond the single-precision range");
    }
}

/// The summed area of the mesh's faces (program units squared).
double SurfaceArea(const TSimMesh& mesh)
{
    double area = 0.0;
    for (std::size_t f = 0; f + 2 < mesh.FTriangles.size(); f += 3) {
        const TVector3f a = mesh.FVertexPositions[std::size_t(mesh.FTriangles[f])];
        const TVector3f b = mesh.FVertexPositions[std::size_t(mesh.FTriangles[f + 1])];
        const TVector3f c = mesh.FVertexPositions[std::size_t(mesh.FTriangles[f + 2])];
        area += 0.5 * double(foundation::LengthVector3f(
                          foundation::CrossVector3f(foundation::SubtractVector3f(b, a),
                                                    foundation::SubtractVector3f(c, a))));
    }
    return area;
}

/// A mesh with nothing to drape or nothing to collide with is refused, not "draped".
void CheckHasArea(const TSimMesh& mesh, const std::filesystem::path& file, const char* role)
{
    if (mesh.FTriangles.empty())
        throw EObjFileError(file, 0, std::string("the ") + role + " has no faces");
    if (!(SurfaceArea(mesh) > 0.0))
        throw EObjFileError(file, 0, std::string("the ") + role + "'s faces have no area");
}

} // namespace

TNearest NearestItemVertex(const TCollisionItem& item, TVector3f p)
{
    // Over all of the item's vertices with a normal: the measure must not depend on the grid it checks.
    TNearest best;
    for (const std::int32_t v : item.FNormalVertices) {
        const float d = foundation::DistanceVector3f(p, item.FVertexPositions[v]);
        if (d < best.Distance)
            best = {v, d};
    }
    return best;
}

TDrapeScene::~TDrapeScene()
{
    FRun.reset();
    FWorld.reset();
    FProgramFolder.reset();
}

std::unique_ptr<TDrapeScene> TDrapeScene::Load(const std::filesystem::path& itemFile,
                                               const std::filesystem::path& garmentFile,
                                               const TDrapeSettings& settings)
{
    std::unique_ptr<TDrapeScene> scene(new TDrapeScene());
    scene->FSettings = settings;
    auto host = std::make_unique<TRunEngineHost>();
    // A new folder of its own, removed with the scene: no cache of an earlier run, here or
    // elsewhere, stands in for the lists and springs this import builds. The run keeps its undo
    // meshes in its exchange folder.
    scene->FProgramFolder = std::make_unique<foundation::TPrivateFolder>(cDrapeFolderStem);
    if (scene->FProgramFolder->Path().empty())
        throw std::runtime_error("cannot make a temporary folder for the drape: " +
                                 scene->FProgramFolder->Fault());
    host->SetProgramFolder(scene->FProgramFolder->Path());
    std::filesystem::create_directories(host->ExchangeFolder());
    host->FPanel = &scene->FPanel;
    if (settings.GarmentSubdivideLength > 0.0f)
        host->FSubdivideLength = settings.GarmentSubdivideLength;
    scene->FHost = std::move(host);
    scene->FWorld = std::make_unique<TSimulationWorld>(*scene->FHost);
    TSimulationWorld& world = *scene->FWorld;
    // The force objects as the main window makes them, with the scene settings' values.
    world.FGravity = std::make_unique<TGravityForce>();
    world.FGravity->FGravity = {0.0f, -40.0f * settings.GravityValue, 0.0f};
    world.FAirResistance = std::make_unique<TAirResistance>();
    world.FAirResistance->FDrag = settings.AirResistance / 100.0f;
    world.FInflate = std::make_unique<TInflateForce>();
    world.FForceField = std::make_unique<TForceField>();
    world.FIterations = settings.Iterations;
    world.FKeepInertia = true;

    scene->ImportItem(itemFile);
    scene->ImportGarment(garmentFile);
    scene->SetPanel();
    TRunSeams seams;
    seams.ShowMessage = [s = scene.get()](const std::string& text) { s->FMessages.push_back(text); };
    scene->FRun = std::make_unique<TRunControl>(world, scene->FPanel, std::move(seams));
    // No host animation: the dynamic run goes on as long as it is stepped.
    scene->FRun->SetSceneFrameCount(1 << 24);
    return scene;
}

void TDrapeScene::SetPanel()
{
    namespace c = control;
    const TDrapeSettings& s = FSettings;
    FPanel.SetChecked(c::cInertia, true);
    FPanel.SetChecked(c::cFastAnimation, false);
    FPanel.SetChecked(c::cUseMultithread, !s.Gpu && s.Threads > 1);
    FPanel.SetValue(c::cThreadCount, s.Threads);
    FPanel.SetChecked(c::cUseGpu, s.Gpu);
    FPanel.SetChecked(c::cDoubleSticks, false);
    FPanel.SetChecked(c::cFloorCollision, s.Floor);
    FPanel.SetValue(c::cFloorHeight, s.FloorHeight);
    FPanel.SetValue(c::cSubSamples, s.SubSamples);
    FPanel.SetValue(c::cIterations, s.Iterations);
}

TDrapeMeshes ImportDrapeMeshes(TSimulationWorld& world, TEngineHost& host, const std::filesystem::path& itemFile,
                                const std::filesystem::path& garmentFile, const TDrapeSettings& settings)
{
    TDrapeMeshes meshes;
    meshes.Item = &ImportDrapeItem(world, host, itemFile, settings);
    meshes.Garment = &ImportDrapeGarment(world, host, garmentFile, settings);
    return meshes;
}

TCollisionItem& ImportDrapeItem(TSimulationWorld& world, TEngineHost& host, const std::filesystem::path& file,
                                const TDrapeSettings& settings)
{
    auto item = std::make_unique<TCollisionItem>();
    item->SetHost(host);
    item->FNodeName = file.stem().string();
    item->FObjBaseName = item->FNodeName;
    // Read before the item joins the world, so a bad file leaves the world as it was.
    item->LoadObj(file);
    ScalePositions(*item, settings.ItemScale, file);
    CheckHasArea(*item, file, "body");
    item->ComputeNormals();
    item->ListNormalVertices();
    item->FCollisionDistance = settings.CollisionDistance;
    item->FFriction = settings.Friction;
    item->FFrameA.resize(std::size_t(item->VertexCount()));
    item->FFrameB.resize(std::size_t(item->VertexCount()));
    item->BuildGrid();
    item->ComputeNormals();
    item->FSearchExtent = settings.SearchExtent;
    item->FIsActive = true;
    item->FAnimated = false; // no host animation headless
    return world.AddCollisionItem(std::move(item));
}

TDynamicActor& ImportDrapeGarment(TSimulationWorld& world, TEngineHost& host, const std::filesystem::path& file,
                                  const TDrapeSettings& settings)
{
    auto actor = std::make_unique<TDynamicActor>();
    actor->SetHost(host);
    actor->LoadObj(file);
    ScalePositions(*actor, settings.GarmentScale, file);
    CheckHasArea(*actor, file, "garment");

    // A subdivided garment is imported from its subdivided file, as the program's subdivision
    // writes the exchange file back before reading it: the neighbours come from that file too.
    std::filesystem::path source = file;
    std::unique_ptr<foundation::TPrivateFolder> subdivided;
    if (settings.GarmentSubdivideLength > 0.0f) {
        actor->SubdivideLongEdges();
        subdivided = std::make_unique<foundation::TPrivateFolder>(cGarmentFolderStem);
        if (subdivided->Path().empty())
            throw std::runtime_error("cannot make a temporary folder for the subdivided garment: " +
                                     subdivided->Fault());
        source = subdivided->Path() / "garment.obj";
        actor->SaveObj(source);
        actor->LoadObj(source);
    }

    actor->FNodeName = file.stem().string();
    actor->FLabel = actor->FNodeName;
    actor->FObjBaseName = actor->FNodeName;
    actor->FExchangeName = actor->FNodeName + "_JYX";
    actor->FStartVertices = actor->FVertexPositions;
    actor->ComputeNormals();
    actor->FStretchSlack = settings.StretchSlack;
    actor->FSoftnessSlack = settings.SoftnessSlack;
    actor->FCollisionDistance = settings.SelfCollisionDistance;
    actor->FSelfSearchDistance = settings.SelfSearchDistance;
    actor->FSelfCollision = settings.SelfCollision;
    actor->FSelfCollisionMethod = settings.SelfCollisionMethod;
    actor->FSelfCollisionSide = settings.SelfCollisionSide;

    TDynamicActor& garment = world.SetClothActor(std::move(actor));
    garment.CreateParticlesAndSprings(world);
    garment.BuildGrid();
    garment.LoadNeighboursFromObj(source);
    garment.MeasureEdges();
    garment.ComputeNormals();
    garment.FSearchExtent = settings.SearchExtent;
    // The import's self-collision lists: the surface neighbours each particle must never collide with.
    // The scene is set up before any close can be asked, so the builds always finish.
    if (garment.FSelfCollision) {
        if (settings.SelfCollisionByExtension)
            (void)garment.BuildSelfCollisionByExtension();
        else
            (void)garment.BuildSelfCollisionByNeighbourhood();
    }
    garment.FMeshVertexCount = garment.VertexCount();
    world.FSpringCount = world.FSprings.Count();
    return garment;
}

void TDrapeScene::ImportItem(const std::filesystem::path& file)
{
    FItem = &ImportDrapeItem(*FWorld, *FHost, file, FSettings);
}

void TDrapeScene::ImportGarment(const std::filesystem::path& file)
{
    FGarmentFile = file;
    FGarment = &ImportDrapeGarment(*FWorld, *FHost, file, FSettings);
}

void TDrapeScene::Start()
{
    TRunControl& run = *FRun;
    if (run.CadencerEnabled()) {
        // A run going on stops first, at the event that honours the stop (no step).
        if (run.RunMode() == 1)
            run.ToggleStaticSimulation();
        else
            run.ToggleDynamicSimulation();
        run.CadencerProgress();
    }
    if (!FSettings.Floor)
        FWorld->FFloor.reset();
    FMessages.clear();
    if (FSettings.Static)
        run.ToggleStaticSimulation();
    else
        run.ToggleDynamicSimulation();
    if (!FMessages.empty())
        throw std::runtime_error(FMessages.front());
}

void TDrapeScene::Step()
{
    FRun->CadencerProgress();
    if (!FMessages.empty())
        throw std::runtime_error(FMessages.front());
}

void TDrapeScene::SetDisplay(TDisplayCall display)
{
    FHost->FDisplay = std::move(display);
    FItem->RefreshMesh();
    FGarment->RefreshMesh();
}

void TDrapeScene::HostFrame()
{
    for (std::int32_t s = 0; s < FSettings.SubSamples; ++s)
        Step();
}

void TDrapeScene::Drape(std::int32_t frames)
{
    Start();
    for (std::int32_t f = 0; f < frames; ++f)
        HostFrame();
}

TDrapeMeasures TDrapeScene::Measure() const
{
    const TParticleArrays& p = FWorld->FParticles;
    const TSpringArrays& springs = FWorld->FSprings;
    const TCollisionItem& item = *FItem;
    TDrapeMeasures m;
    m.MinPlaneDistance = std::numeric_limits<float>::max();
    TVector3f lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    std::int32_t near = 0;
    const std::int32_t first = FGarment->FParticleBase;
    const std::int32_t count = FGarment->VertexCount();
    for (std::int32_t i = first; i < first + count; ++i) {
        const TVector3f x = p.FPos[i];
        if (!std::isfinite(x.X) || !std::isfinite(x.Y) || !std::isfinite(x.Z)) {
            ++m.NonFiniteParticles;
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], x[a]);
            hi[a] = std::max(hi[a], x[a]);
        }
        const TNearest nearest = NearestItemVertex(item, x);
        if (nearest.Vertex < 0)
            continue;
        TVector3f n = item.FVertexNormals[nearest.Vertex];
        if (item.FInvertNormals)
            n = foundation::NegateVector3f(n);
        const float s = foundation::DotVector3f(
            foundation::SubtractVector3f(x, item.FVertexPositions[nearest.Vertex]), n);
        m.MinPlaneDistance = std::min(m.MinPlaneDistance, s);
        m.MaxBodyDistance = std::max(m.MaxBodyDistance, nearest.Distance);
        if (nearest.Distance <= cNearBody)
            ++near;
    }
    m.ShareNearBody = count > 0 ? float(near) / float(count) : 0.0f;
    m.GarmentCentre = {(lo.X + hi.X) * 0.5f, (lo.Y + hi.Y) * 0.5f, (lo.Z + hi.Z) * 0.5f};
    m.GarmentTop = hi.Y;
    m.GarmentBottom = lo.Y;

    std::int32_t active = 0, overStretched = 0;
    for (std::int32_t s = 0; s < springs.Count(); ++s) {
        if (!springs.FIsActive[s])
            continue;
        ++active;
        const float length =
            foundation::DistanceVector3f(p.FPos[springs.FParticleA[s]], p.FPos[springs.FParticleB[s]]);
        if (!(length > 0.0f))
            continue;
        // The step's own measure of stretch, relative to the current length.
        const float stretch = (length - springs.FRestLength[s]) / length;
        const float beyond = std::fabs(stretch) - springs.FSlack[s];
        if (stretch > 0.0f) {
            m.MaxOverStretch = std::max(m.MaxOverStretch, beyond);
            overStretched += beyond > cStretchTolerance ? 1 : 0;
        } else {
            m.MaxOverCompression = std::max(m.MaxOverCompression, beyond);
        }
    }
    m.ShareOverStretched = active > 0 ? float(overStretched) / float(active) : 0.0f;
    return m;
}

std::string TDrapeScene::StateHash() const
{
    return app::StateHash(FWorld->FParticles);
}

namespace {

/// A coordinate of the engine back in the units of the file it was read from.
std::string FileCoordinate(float value, double engineUnitsPerFileUnit)
{
    return foundation::FormatGeneralFloat(double(value) / engineUnitsPerFileUnit, 9);
}

/// The OBJ text with the coordinates of its n-th vertex line replaced by the n-th position; every
/// other byte (faces, groups, texture coordinates, comments, line ends, what follows the three
/// coordinates) stays as it is. The vertex lines are those the engine's reader counts.
std::string WithVertexPositions(std::string_view text, std::span<const TVector3f> positions,
                                double engineUnitsPerFileUnit, const std::filesystem::path& file)
{
    const std::string_view body = foundation::WithoutByteOrderMark(text);
    std::string out(text.substr(0, text.size() - body.size()));
    out.reserve(text.size() + text.size() / 4);
    std::size_t vertex = 0;
    std::vector<std::string_view> pieces;
    std::string_view line;
    for (std::size_t pos = 0, start = 0; foundation::NextTextLine(body, pos, line); start = pos) {
        const std::string_view end = body.substr(start + line.size(), pos - start - line.size());
        if (!foundation::IsObjVertexLine(line)) {
            out += line;
            out += end;
            continue;
        }
        SplitPieces(line, " \t", pieces);
        if (vertex >= positions.size() || pieces.size() < 4)
            throw EObjFileError(file, 0, "the garment file changed since it was read; the drape is not written over it");
        const TVector3f p = positions[vertex++];
        const std::size_t rest = std::size_t(pieces[3].data() + pieces[3].size() - line.data());
        out += "v " + FileCoordinate(p.X, engineUnitsPerFileUnit) + " " + FileCoordinate(p.Y, engineUnitsPerFileUnit) +
               " " + FileCoordinate(p.Z, engineUnitsPerFileUnit);
        out += line.substr(rest);
        out += end;
    }
    if (vertex != positions.size())
        throw EObjFileError(file, 0, "the garment file changed since it was read; the drape is not written over it");
    return out;
}

} // namespace

void TDrapeScene::SaveGarment(const std::filesystem::path& fileName) const
{
    FGarment->PullParticlePositions();
    // Back in the garment file's own units: the engine reads OBJ coordinates x 100, then the scale.
    const double engineUnitsPerFileUnit = 100.0 * double(FSettings.GarmentScale);
    std::string text;
    if (FSettings.GarmentSubdivideLength > 0.0f) {
        // The subdivision made vertices and faces the garment file does not have: its faces are written.
        for (const TVector3f& p : FGarment->FVertexPositions)
            text += "v " + FileCoordinate(p.X, engineUnitsPerFileUnit) + " " +
                    FileCoordinate(p.Y, engineUnitsPerFileUnit) + " " + FileCoordinate(p.Z, engineUnitsPerFileUnit) +
                    "\n";
        for (std::size_t i = 0; i + 2 < FGarment->FTriangles.size(); i += 3)
            if (FGarment->FTriangles[i] >= 0)
                text += "f " + std::to_string(FGarment->FTriangles[i] + 1) + " " +
                        std::to_string(FGarment->FTriangles[i + 1] + 1) + " " +
                        std::to_string(FGarment->FTriangles[i + 2] + 1) + "\n";
    } else {
        // Only the positions change, as a round trip through a host gives the garment back.
        text = WithVertexPositions(foundation::LoadByteStringFromFile(FGarmentFile), FGarment->FVertexPositions,
                                   engineUnitsPerFileUnit, FGarmentFile);
    }
    // Replaced whole, never written through a second name, and a file made read-only is kept.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(fileName, text))
        throw std::runtime_error("the draped garment \"" + fileName.string() + "\" " + *fault);
}

} // namespace tl::app
