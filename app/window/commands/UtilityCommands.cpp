// The "Utilities" panel's commands (the mesher's path, the exchange purge, the style switch, item
// colours, the defaults, the OBJ file tools and the length statistics) and the dynamic-morph presets.
#include <algorithm>
#include <cmath>
#include <set>

#include "app/presets/MorphPresets.h"
#include "app/window/MainForm.h"
#include "app/window/panels/DynamicMorphsPage.h"
#include "exchange/ExchangeFiles.h"
#include "exchange/ObjTools.h"
#include "foundation/LogSession.h"
#include "foundation/SafeFiles.h"
#include "scene/objects/Objects.h"
#include "simulation/MorphWire.h"

namespace tl::app {

namespace fs = std::filesystem;

void TMainForm::WireUtilityControls()
{
    const auto command = [this](const char* id, void (TMainForm::*run)()) {
        Control(id).SetOnChange([this, run](TControl&) { (this->*run)(); });
    };
    command("Find GMSH program", &TMainForm::FindGmshProgram);
    command("Delete Exchange files", &TMainForm::DeleteExchangeFiles);
    command("Change Interface", &TMainForm::ChangeInterfaceStyle);
    command("Change item color", &TMainForm::ChangeItemColor);
    command("Restore default parameters", &TMainForm::RestoreDefaultParameters);
    command("Modif UVMap", &TMainForm::ModifyObjUVMap);
    command("Weld vertices", &TMainForm::WeldVertices);
    command("Compute segments", &TMainForm::ComputeSegmentLengths);
    command("Compute springs", &TMainForm::ComputeSpringLengths);
}

void TMainForm::FindGmshProgram()
{
    // Debian installs the mesher on the PATH: the dialog starts there.
    fs::path initial = FindProgramInPath("gmsh", FServices.SearchPath());
    if (initial.empty())
        initial = FGmshPath.empty() ? FProgramFolder : fs::path(FGmshPath);
    const std::optional<fs::path> chosen =
        FServices.ChooseOpenFile("Find GMSH program", "gmsh (gmsh*);;All files (*)", initial);
    if (!chosen)
        return;
    FGmshPath = fs::absolute(*chosen).string();
    Control("Tetra meshing").SetEnabled(true);
    Control("Tetra softness").SetEnabled(true);
}

void TMainForm::DeleteExchangeFiles()
{
    // Files the program holds open (animation caches and frame files) stay: deleting them would leave
    // the program writing to a file nobody can read again.
    std::set<fs::path> open;
    const auto holdOpen = [&](const simulation::TSimMesh* mesh) {
        if (mesh != nullptr && mesh->FAnimationFile != nullptr)
            open.insert(fs::weakly_canonical(mesh->FAnimationFileName));
    };
    for (const auto& item : FWorld->CollisionItems())
        holdOpen(item.get());
    holdOpen(FWorld->ClothActor());
    holdOpen(FWorld->HairActor());
    // A file made read-only is the user's to keep: it stays, and the status says how many stayed.
    std::int32_t readOnly = 0;
    for (const fs::path* folder :
         {&FExchangeFolder, &FSceneFolder, &FSpringsCacheFolder, &FSelfCollisionCacheFolder}) {
        std::error_code error;
        for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code fileError;
            // Its files and links only (a link goes, never what it names): a folder, a FIFO or a device
            // in it is none of the program's files.
            const fs::file_status status = it->symlink_status(fileError);
            if (!fs::is_regular_file(status) && !fs::is_symlink(status))
                continue;
            if (open.contains(fs::weakly_canonical(it->path(), fileError)))
                continue;
            if (!foundation::RemoveOwnedFileOrSayWhy(it->path(), "\"Delete Exchange files\""))
                ++readOnly;
        }
    }
    SetStatus(readOnly == 0
                  ? std::string("\"Exchange\" files deleted")
                  : "\"Exchange\" files deleted; " + std::to_string(readOnly) + " read-only file(s) kept");
}

void TMainForm::ChangeInterfaceStyle()
{
    SetInterfaceStyle(FInterfaceStyle != "Windows" ? "Windows" : "Carbon");
}

void TMainForm::ChangeItemColor()
{
    if (FActiveSceneItem == nullptr || !FSetItemColor)
        return;
    FSetItemColor(*this, *FActiveSceneItem); // the display draws the colour as a new import's
    FViewer->Repaint();
}

namespace {

/// An OBJ file tool on the file chosen in the open dialog: its status when done, its fault in a box.
void RunObjTool(TMainForm& form, const std::string& title, const std::function<void(const fs::path&)>& tool,
                const std::string& status)
{
    const std::optional<fs::path> file =
        form.Services().ChooseOpenFile(title, "OBJ files (*.obj *.OBJ)", form.FProgramFolder);
    if (!file)
        return;
    try {
        tool(*file);
        form.ShowStatus(status);
    } catch (const std::exception& e) {
        form.ShowMessage(e.what());
    }
}

} // namespace

void TMainForm::ModifyObjUVMap()
{
    RunObjTool(
        *this, "Modif UVMap in OBJ file", [](const fs::path& file) { (void)exchange::ModifyObjUVMap(file); },
        "UVMap modification done!");
}

void TMainForm::WeldVertices()
{
    const float distance = float(Control("Weld distance").Value());
    RunObjTool(
        *this, "Weld vertices",
        [distance](const fs::path& file) { (void)exchange::WeldObjFile(file, distance); },
        "Vertices welded!");
}

std::vector<std::int32_t> TMainForm::ReadSelectedVertices()
{
    std::vector<std::int32_t> selected;
    if (FReadSelectedVertices)
        selected = FReadSelectedVertices(*this);
    FSelectedVertices.Clear();
    for (const std::int32_t v : selected)
        FSelectedVertices.Add(v);
    return selected;
}

void TMainForm::ComputeSegmentLengths()
{
    simulation::TDynamicActor* cloth = FWorld->ClothActor();
    if (cloth == nullptr)
        return;
    std::vector<std::int32_t> selected = ReadSelectedVertices();
    const std::int32_t vertices = cloth->VertexCount();
    std::erase_if(selected, [vertices](std::int32_t v) { return v < 0 || v >= vertices; });
    const exchange::TLengthStatistics stats = exchange::SegmentLengthStatistics(*cloth, selected);
    const auto field = [&stats](float value) {
        return exchange::FormatLengthField(stats.Empty() ? std::nullopt : std::optional<float>(value));
    };
    FSegmentLengths = {field(stats.Min), field(stats.Max), field(stats.Mean)};
}

void TMainForm::ComputeSpringLengths()
{
    TBusyGuard busy(*this);
    auto* actor = dynamic_cast<simulation::TDynamicActor*>(FActiveSceneItem);
    if (actor == nullptr) {
        ShowMessage(cClothActorRequiredDot);
        return;
    }
    std::vector<std::int32_t> selected = ReadSelectedVertices();
    if (FPanels.Collapsed(TPanelId::piVerticesSelection))
        ToggleVerticesSelectionPanel();
    if (selected.size() < 2 && FRunSelectionCommand) {
        FRunSelectionCommand(*this, "INV");
        selected = ReadSelectedVertices();
    }
    // Selected vertices are the actor's; the springs join world particles (base + vertex).
    const std::int32_t vertices = actor->VertexCount();
    std::erase_if(selected, [vertices](std::int32_t v) { return v < 0 || v >= vertices; });
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    const simulation::TParticleArrays& particles = FWorld->FParticles;
    const std::int32_t base = actor->FParticleBase;
    if (selected.size() == 2) {
        const std::int32_t a = base + selected[0], b = base + selected[1];
        if (b >= particles.Count())
            return;
        const TVector3f pa = particles.FPos[std::size_t(a)], pb = particles.FPos[std::size_t(b)];
        const float dx = pb.X - pa.X, dy = pb.Y - pa.Y, dz = pb.Z - pa.Z;
        FSpringLengths = {{}, {}, exchange::FormatLengthField(std::sqrt(dx * dx + dy * dy + dz * dz))};
        return;
    }
    std::vector<std::int32_t> world(selected.size());
    std::transform(selected.begin(), selected.end(), world.begin(),
                   [base](std::int32_t v) { return base + v; });
    const simulation::TSpringArrays& springs = FWorld->FSprings;
    const exchange::TLengthStatistics stats = exchange::SpringLengthStatistics(
        springs.FParticleA, springs.FParticleB, springs.FRestLength, world,
        std::int32_t(selected.size()) == vertices, [this](std::int64_t i, std::int64_t last) {
            SetStatus("Springs " + std::to_string(i) + " / " + std::to_string(last));
            return !PumpMessages(); // the close stops the walk; the fields keep what they showed
        });
    if (stats.Stopped)
        return;
    const auto field = [&stats](float value) {
        return exchange::FormatLengthField(stats.Empty() ? std::nullopt : std::optional<float>(value));
    };
    FSpringLengths = {field(stats.Min), field(stats.Max), field(stats.Mean)};
}

// ---- Dynamic-morph presets ---------------------------------------------------------------------

void TMainForm::SaveDynamicMorphPreset(const std::string& name)
{
    if (const std::string error = PresetNameError(name); !error.empty()) {
        ShowMessage(error);
        return;
    }
    std::vector<TMorphPresetLine> lines;
    for (const auto& wire : FWorld->FMorphWires) {
        TMorphPresetLine line;
        line.ReferenceNode = wire->FSeedVertex;
        line.LeftNode = wire->FRightVertex;
        line.UpNode = wire->FUpVertex;
        line.Softness = wire->FWireSlack;
        line.Morphs = {wire->FUpMorph, wire->FDownMorph, wire->FLeftMorph, wire->FRightMorph};
        line.MaximumDeformations = {wire->FUpRange, wire->FDownRange, wire->FLeftRange, wire->FRightRange};
        line.Gravity = float(Control("Gravity value").Value());
        line.Iterations = std::int32_t(Control("Nb iterations").Value());
        lines.push_back(std::move(line));
    }
    try {
        exchange::WriteFileThenRename(FDynamicMorphsFolder / (name + ".dmo"), FormatMorphPreset(lines));
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
}

void TMainForm::LoadDynamicMorphPreset(const std::string& name)
{
    if (const std::string error = PresetNameError(name); !error.empty()) {
        ShowMessage(error);
        return;
    }
    const std::string fileName = name + ".dmo";
    const TMorphPresetParse preset = ReadMorphPresetFile(FDynamicMorphsFolder / fileName);
    if (!preset.Ok()) {
        ShowMessage(preset.Error);
        return;
    }
    // Every reference node must be a vertex of the active item before any wire is made.
    const std::int32_t points = FSelectionPoints->Positions().Count();
    for (std::size_t i = 0; i < preset.Lines.size(); ++i)
        if (preset.Lines[i].ReferenceNode >= points) {
            ShowMessage(fileName + ": Line " + std::to_string(i + 1) + ": the reference node " +
                        std::to_string(preset.Lines[i].ReferenceNode) +
                        " is not a vertex of the active item.");
            return;
        }
    const bool fillOnly = preset.Lines.size() == 1 && FServices.Gui().KeyIsPressed(foundation::cVkControl);
    for (const TMorphPresetLine& line : preset.Lines) {
        Control("Gravity value").SetValue(line.Gravity);
        Control("Nb iterations").SetValue(line.Iterations);
        auto& colors = FSelectionPoints->Colors();
        for (std::int32_t i = 0; i < colors.Count(); ++i)
            colors.Put(i, i == line.ReferenceNode ? TVector4f{1, 0, 0, 1} : TVector4f{0, 0, 1, 1});
        FSelectionPoints->StructureChanged();
        FMorphPage.LeftVertex = std::to_string(line.LeftNode);
        FMorphPage.UpVertex = std::to_string(line.UpNode);
        FMorphPage.WireSoftness = line.Softness;
        FMorphPage.Morphs = line.Morphs;
        FMorphPage.MaximumDeformations = line.MaximumDeformations;
        if (fillOnly)
            return; // the page stays open with the values in it
        // A line whose wire cannot be made is told and skipped; the next lines still make theirs.
        try {
            if (FGenerateMorphWire)
                (void)FGenerateMorphWire(*this);
        } catch (const std::exception& e) {
            ShowMessage(e.what());
        }
    }
    // Closed as its "Exit" closes it: the Simulate panel opens and "Double sticks" is unchecked.
    CloseDynamicMorphs(*this);
}

} // namespace tl::app
