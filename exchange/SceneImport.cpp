/*
 * Turns entries of the host's scene into simulation items: it fills the scene list from the host's
 * reply, reacts to clicks on it and imports the selected entry as a collision item, a cloth or a
 * hair. An import checks the selection, waits for an idle exchange, sends a script, waits for the
 * OBJ that answers it, rewrites that OBJ and loads it. A collision item joins the world once
 * complete; an actor is staged there, then committed or rolled back. The list's selection, the
 * active item and the button flags are shared by these methods, and the history records carry the
 * selection at the time they are made.
 */
#include "exchange/SceneImport.h"

#include <algorithm>
#include <system_error>

#include "exchange/ObjTools.h"
#include "foundation/ApplicationFileIO.h"
#include "foundation/ObjText.h"
#include "foundation/SafeFiles.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "simulation/EngineHost.h"
#include "simulation/EngineRoutines.h"
#include "simulation/SimMesh.h"
#include "simulation/SimulationWorld.h"
#include "simulation/TetraMesher.h"

namespace tl::exchange {

namespace fs = std::filesystem;
using simulation::TCollisionItem;
using simulation::TDynamicActor;
using simulation::THairActor;
using simulation::TSimMesh;

// With "SubDivide" the engine reads the host's export itself, before the exchange rewrites it: it
// takes what the exchange's own readers of a host OBJ take, and refuses more unread.
static_assert(simulation::cMaxObjTextBytes == cMaxObjFileBytes, "one bound for a host's OBJ export");

namespace {

bool Holds(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

} // namespace

// ---- The scene list ----------------------------------------------------------------------------

std::string StripKindTag(std::string_view entry)
{
    // A tag counts only at the very end of the entry, and the cut is made at the last "[":
    // "Dress[a][b]" gives "Dress[a]". An entry ending in "]" without a "[" is returned whole.
    if (!entry.empty() && entry.back() == ']') {
        const std::size_t open = entry.rfind('[');
        if (open != std::string_view::npos)
            return std::string(entry.substr(0, open));
    }
    return std::string(entry);
}

void TSceneList::SetItemIndex(std::int32_t index)
{
    // An index outside the list is ignored and the earlier selection stays; -1 is accepted and
    // means that nothing is selected. The unguarded FEntries accesses further down rely on this
    // range.
    if (index >= -1 && index < static_cast<std::int32_t>(FEntries.size()))
        FItemIndex = index;
}

void TSceneList::Replace(std::vector<std::string> entries)
{
    FEntries = std::move(entries);
    // The old index would point at an unrelated entry of the new list, or past its end.
    FItemIndex = -1;
}

bool TSceneList::Contains(std::string_view text) const
{
    // Compares whole entries, tag included: looking for "Dress" does not find an entry that has
    // become "Dress" plus a tag.
    return std::find(FEntries.begin(), FEntries.end(), text) != FEntries.end();
}

std::string TSceneList::SelectedItemName() const
{
    // Gives an empty string when nothing is selected. The index needs no upper check here because
    // SetItemIndex, Replace and RemoveAt keep it within the list.
    return FItemIndex < 0 ? std::string() : StripKindTag(FEntries[std::size_t(FItemIndex)]);
}

void TSceneList::TagSelected(std::string_view tag)
{
    if (FItemIndex < 0)
        return;
    std::string& entry = FEntries[std::size_t(FItemIndex)];
    // The old tag is stripped first, so tagging twice replaces the tag instead of adding a second
    // one.
    entry = StripKindTag(entry) + std::string(tag);
}

void TSceneList::RemoveAt(std::int32_t index)
{
    if (index < 0 || index >= static_cast<std::int32_t>(FEntries.size()))
        return;
    FEntries.erase(FEntries.begin() + index);
    // The selection follows its entry, not its position: with entry 4 selected, removing entry 2
    // makes the selection 3. Removing the selected entry itself leaves nothing selected.
    if (FItemIndex == index)
        FItemIndex = -1;
    else if (FItemIndex > index)
        --FItemIndex;
}

// ---- The controller ----------------------------------------------------------------------------

TSceneImport::TSceneImport(THostExchange& exchange, THostExchangePort& port,
                           simulation::TSimulationWorld& world, TImportDisplay& display)
    : FExchange(exchange), FPort(port), FWorld(world), FDisplay(display)
{
}

TSceneImport::~TSceneImport() = default;

fs::path TSceneImport::E(const std::string& fileName) const
{
    return ExchangeFilePath(FExchange.Folders().FExchangeFolder, fileName);
}

std::string TSceneImport::Place(const std::string& name) const
{
    // DAZ Studio labels are whole names (a ":" is part of the label); Poser's "figure:actor" entries
    // export under their actor part.
    return Daz() ? name : ItemPlace(name);
}

std::vector<std::string> TSceneImport::ActiveMaterialNames() const
{
    // Without an active item the list is empty, which a caller cannot tell from an item without
    // groups.
    std::vector<std::string> names;
    if (FActiveItem != nullptr)
        for (const auto& group : FActiveItem->FMaterialGroups)
            names.push_back(group.FGroupName);
    return names;
}

THistoryTakeBack TSceneImport::Record(THistoryRecord::TKind kind, const std::string& name, bool tetrasBuilt)
{
    // The selection is read at this moment, so a caller that changes it must do so before
    // recording. Without a history callback an empty take-back is returned and nothing is
    // recorded.
    return FHistory ? FHistory({kind, FSceneList.ItemIndex(), name, tetrasBuilt}) : THistoryTakeBack();
}

void TSceneImport::SetActive(TSimMesh* item)
{
    FActiveItem = item;
}

bool TSceneImport::HostIdle()
{
    return FExchange.WaitUntilIdle(FIdleTries);
}

void TSceneImport::WithdrawRequest()
{
    (void)FExchange.WithdrawUnanswered();
}

bool TSceneImport::Ask(const TScriptLines& script, const std::string& replyFile, std::int32_t tries)
{
    // Blocks until the reply file comes or the tries run out. An unanswered script is withdrawn,
    // so that the host does not carry it out later, when this import has already been given up.
    const TRequestStatus status = FExchange.Request(script, replyFile, tries);
    if (status == TRequestStatus::rsNoReply)
        WithdrawRequest();
    return status == TRequestStatus::rsReplied;
}

bool TSceneImport::RequestHostList()
{
    // Tested before the busy phase begins, so a call that comes in while another request is still
    // waiting changes nothing.
    if (FExchange.Waiting())
        return false;
    TBusyPhase busy(FPort);
    if (!HostIdle())
        return false;
    THostObjectList list;
    const TRequestStatus status = FExchange.RequestHostList(list);
    if (status == TRequestStatus::rsNoReply)
        WithdrawRequest();
    if (status != TRequestStatus::rsReplied)
        return false;
    TakeHostList(std::move(list));
    return true;
}

void TSceneImport::TakeHostList(THostObjectList list)
{
    FScene.FSceneFileName = list.FSceneFileName;
    // A reply may come without timeline values; the frame count, timeline end and time step known
    // from before then stay as they are. The scene name is replaced in either case.
    if (list.HasFrameCount) {
        FScene.FSceneFrameCount = list.FSceneFrameCount;
        FScene.TimelineMax = list.TimelineMax;
    }
    if (list.HasTimeStep)
        FScene.FSceneTimeStep = list.FSceneTimeStep;
    FSceneList.Replace(std::move(list.Entries));
    // The first entry is selected before the record is made, because Record reads the selected
    // index. An empty list leaves the selection at -1 and records nothing.
    if (!FSceneList.Empty()) {
        FSceneList.SetItemIndex(0);
        Record(THistoryRecord::TKind::hkChangeItemIndex, FSceneList.SelectedItemName());
    }
}

// Handles a click on a list entry in one of three ways. Ctrl changes only what is displayed, Alt
// deletes a simulated copy in the host, and both return early without a history record. A plain
// click records the selection, sets the import buttons and makes a mesh active. An index outside
// the list does nothing.
void TSceneImport::SelectSceneItem(std::int32_t index, TClickModifier modifier)
{
    if (index < 0 || index >= static_cast<std::int32_t>(FSceneList.Entries().size()))
        return;
    FSceneList.SetItemIndex(index);
    const std::string name = FSceneList.SelectedItemName();

    if (modifier == TClickModifier::cmCtrl) {
        // Isolate the item of that name.
        for (const auto& item : FWorld.CollisionItems())
            if (item->FNodeName != simulation::cLayerItemName)
                FDisplay.ShowDisplay(*item, item->FNodeName == name);
        // The cast gives both elements of the braced list one pointer type, which the loop needs.
        // Either actor may be null.
        for (TDynamicActor* actor : {FWorld.ClothActor(), static_cast<TDynamicActor*>(FWorld.HairActor())})
            if (actor != nullptr)
                FDisplay.ShowDisplay(*actor, actor->FNodeName == name);
        return;
    }

    if (modifier == TClickModifier::cmAlt) {
        // Removes a simulated copy from the host and shows its sources again.
        if (!Holds(name, cExchangeSuffix))
            return;
        // Outside DAZ Studio the entry carries one character in front of the copy's actor name,
        // which is dropped; the last four characters are the "_JYX" ending. So "Dress_JYX" in DAZ
        // Studio and ":Dress_JYX" in Poser both give the base "Dress". The size tests keep substr
        // within range for short names.
        const std::string copy = Daz() ? name : name.substr(std::min<std::size_t>(1, name.size()));
        const std::string base = copy.substr(0, copy.size() >= 4 ? copy.size() - 4 : 0);
        TScriptLines script;
        std::vector<std::string> shown;
        if (Daz()) {
            const std::string lookup = "Scene.findNodeByLabel(" + QuoteScriptString(copy, true) + ")";
            script.push_back("var JYX_copie = " + lookup +
                             "; if (JYX_copie != null) Scene.removeNode(JYX_copie);");
        } else {
            script.emplace_back("scene = poser.Scene()");
            script.push_back("scene.Actor(" + QuoteScriptString(copy, false) + ").Delete()");
        }
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(FSceneList.Entries().size()); ++i) {
            const std::string other = StripKindTag(FSceneList.Entries()[std::size_t(i)]);
            // Sources are matched by containing the base, not by equalling it, because a copy is
            // named after the place alone while the whole entry is made into a safe name here,
            // figure part included. More than one entry can therefore match, and each match is
            // shown again.
            if (i == index || !Holds(MakeSafeName(other), base))
                continue;
            shown.push_back(other);
            if (Daz()) {
                script.push_back("var JYX_source = Scene.findNodeByLabel(" + QuoteScriptString(other, true) +
                                 "); if (JYX_source != null) JYX_source.setVisible(true);");
            } else if (Holds(other, ":")) {
                const std::string figure = ItemFigurePart(other);
                // Skips the figure part and its ":". For "Figure 1:Shirt" the figure part has 8
                // characters, so the actor name starts at position 9 and is cut at 200 characters.
                const std::string actor = other.substr(figure.size() + 1, 200);
                script.push_back((figure.empty() ? std::string("scene")
                                                 : "scene.Figure(" + QuoteScriptString(figure, false) + ")") +
                                 ".Actor(" + QuoteScriptString(actor, false) + ").SetOnOff(1)");
            } else {
                script.push_back("scene.Figure(" + QuoteScriptString(other, false) + ").SetOnOff(1)");
            }
        }
        // Sent as every script is, held as this session's: the close takes it back if no host runs it.
        if (!FExchange.SendScript(script, FIdleTries))
            return;
        // The marks are cleared only after the script was sent, so a failed send leaves them and
        // the list untouched. ImportCollisionItem reads these marks to explain an export without
        // vertices.
        for (const std::string& source : shown)
            FExchange.SetHiddenInHost(source, false);
        // Comes last because the loop above compares positions with index, which removal would
        // shift. The selection then moves to the first remaining entry, or to none.
        FSceneList.RemoveAt(index);
        FSceneList.SetItemIndex(FSceneList.Empty() ? -1 : 0);
        return;
    }

    Record(THistoryRecord::TKind::hkChangeItemIndex, name);
    // A simulated copy cannot become an actor again. For another entry the two flags are turned on
    // only while the world has no actor; with one present they keep their earlier values.
    if (Holds(name, cExchangeSuffix)) {
        FButtons.Cloth = FButtons.Hair = false;
    } else if (FWorld.ClothActor() == nullptr && FWorld.HairActor() == nullptr) {
        FButtons.Cloth = FButtons.Hair = true;
    }
    FButtons.Collision = true;
    TSimMesh* active = nullptr;
    // An entry that is already a collision item turns the three buttons off and becomes active
    // itself. For other entries the cloth becomes active, or the hair when there is no cloth,
    // whichever entry was clicked.
    if (TCollisionItem* item = FWorld.FindCollisionItem(name)) {
        FButtons = {false, false, false};
        active = item;
    } else if (FWorld.ClothActor() != nullptr) {
        active = FWorld.ClothActor();
    } else {
        active = FWorld.HairActor();
    }
    if (active == nullptr)
        return;
    SetActive(active);
    FDisplay.FlashDisplay(*active);
}

void TSceneImport::ShowAllItems(bool altHeld)
{
    TBusyPhase busy(FPort);
    // Despite the name, Alt turns this into hiding. The layer item is left as it is when hiding,
    // but is shown along with the others when showing.
    for (const auto& item : FWorld.CollisionItems())
        if (!altHeld || item->FNodeName != simulation::cLayerItemName)
            FDisplay.ShowDisplay(*item, !altHeld);
    for (TDynamicActor* actor : {FWorld.ClothActor(), static_cast<TDynamicActor*>(FWorld.HairActor())})
        if (actor != nullptr)
            FDisplay.ShowDisplay(*actor, !altHeld);
}

// ---- Collision items ---------------------------------------------------------------------------

bool TSceneImport::CanImportCollisionItem()
{
    // The tests run from the most basic to the most specific and the first that applies gives the
    // message, so the user is told the next step to take.
    const char* refusal = nullptr;
    if (FSceneList.Empty())
        refusal = "Please press Host List first!";
    else if (FSceneList.ItemIndex() < 0)
        refusal = "Please select an item first!";
    else if (FWorld.CollisionItems().size() >= cMaxCollisionItems)
        refusal = "Cannot create more than 5 collision-items!";
    if (refusal != nullptr)
        FPort.ShowMessage(refusal);
    return refusal == nullptr;
}

// Imports the selected entry as an obstacle for the simulation. The item is built outside the
// world and handed over only when complete, so the early returns and the catch below just drop it.
// The history record made ahead of the request is kept only at the end. Returns false when the
// import did not take place, in some cases without a message.
bool TSceneImport::ImportCollisionItem(const TImportParameters& parameters)
{
    if (FExchange.Waiting())
        return false;
    TBusyPhase busy(FPort);
    if (!CanImportCollisionItem())
        return false;
    // Remembered because the selection may change while the host is working; the tag at the end is
    // set only if this entry is still the selected one.
    const std::int32_t entryIndex = FSceneList.ItemIndex();
    const std::string name = FSceneList.SelectedItemName();
    const std::string place = Place(name);
    // The place becomes a file name in the exchange folder, so it is checked before a script is
    // sent or a path is built from it.
    if (const std::string refusal = CheckHostItemName(place + ".obj"); !refusal.empty()) {
        FPort.ShowMessage(refusal);
        return false;
    }
    FPort.ShowStatus("Preparing collision-item...");
    // Replay relies on the order of the records: the import is recorded before the request, and
    // taken back again on every way out that leaves the world without the item.
    TRecordedAhead recorded(Record(THistoryRecord::TKind::hkImportCollision, name));
    if (!HostIdle())
        return false;

    TScriptLines script;
    if (Daz()) {
        if (parameters.StartAtZero)
            script.emplace_back("Scene.setFrame(0);");
        // The collision request line is written without a closing ";".
        script.push_back("creer_obj(" + QuoteScriptString(name, true) + ")");
    } else {
        if (parameters.StartAtZero)
            script.emplace_back("JYX_scene.SetFrame(0)");
        script.emplace_back("JYX_Options[poser.kExOptCodeWELDSEAMS] = 0");
        const TScriptLines select = PoserSelectionLines(name);
        script.insert(script.end(), select.begin(), select.end());
        if (!Holds(name, ":"))
            script.emplace_back("CacheGenesis(JYX_scene.CurrentFigure())");
        script.emplace_back("creer_obj()");
    }
    if (!Ask(script, place + ".obj", cLongReplyTries))
        return false;
    // Compared by the entry name without its tag. Returning here also takes back the history
    // record made before the request.
    if (FWorld.FindCollisionItem(name) != nullptr)
        return false; // the same item twice: the first stays
    // The host exports nothing of a hidden item: an empty export of a source that a cloth import
    // hid is no damaged file, and the user is told what to do.
    if (FExchange.HiddenInHost(name) && !ObjHoldsVertices(E(place + ".obj"))) {
        FPort.ShowMessage(
            "The file " + ShownFileName(place + ".obj") + " holds no vertices: the host item " +
            ShownFileName(name) +
            " is hidden (a cloth or hair import hid it). Show it in the host, then import it again.");
        return false;
    }

    const fs::path obj = E(place + ".obj");
    auto item = std::make_unique<TCollisionItem>();
    item->SetHost(FWorld.Host());
    item->FNodeName = name;
    item->FObjBaseName = place;
    // Tells the catch below whether a display was made and has to be removed.
    bool shown = false;
    try {
        FPort.ShowStatus("Reading OBJ file...");
        // Subdividing is a round trip through the file: load, split the long edges, save over the
        // export. The display is built from the same file, so it gets the subdivided mesh too.
        if (parameters.Collision.SubDivide) {
            item->LoadObj(obj);
            FPort.ShowStatus("Making compatible...");
            item->SubdivideLongEdges();
            item->SaveObj(obj);
            // The item is read again from the rewritten file below, so the vertices and triangles
            // of this first reading are dropped.
            item->FVertexPositions.clear();
            item->FTriangles.clear();
        }
        // Must come after SaveObj, which writes the same file, and before LoadObj and AddDisplay,
        // so that engine and display work from the same rewritten text.
        SimplifyObjNormals(obj);
        item->LoadObj(obj);
        if (item->VertexCount() == 0)
            throw EExchangeError("The file " + ShownFileName(place + ".obj") + " holds no vertices.");
        item->ComputeNormals();
        item->ListNormalVertices();
        FDisplay.AddDisplay(*item, obj, MakeSafeName(place), false);
        shown = true;

        const TCollisionImportParameters& c = parameters.Collision;
        item->FCollisionDistance = c.CollisionDistance;
        item->FFrictionOn = c.FrictionOn;
        // With friction switched off the coefficient is stored as zero as well, so the flag and
        // the value cannot disagree.
        item->FFriction = c.FrictionOn ? c.Friction : 0.0f;
        // Both frame buffers get one slot for each vertex, counted after the subdivision; sizing
        // them before the final LoadObj could give the wrong length.
        item->FFrameA.assign(std::size_t(item->VertexCount()), {});
        item->FFrameB.assign(std::size_t(item->VertexCount()), {});
        FPort.ShowStatus("Preparing collision-item...");
        item->FInvertNormals = c.InvertNormals;
        item->BuildGrid();
        // The normals were first computed before FInvertNormals and the grid were set, so they are
        // computed once more with both in place.
        item->ComputeNormals();
        item->FSearchExtent = parameters.SearchExtent;
        item->FIsActive = true;
        item->FAnimated = c.UseAnimation;

        // The animation cache: used only at exactly the size of the scene's frames; an own
        // recording that cannot be used is emptied, ready for the next recording.
        TCacheLayout layout = CacheLayoutFor(name, FExchange.Folders());
        // The own recording is named after the place the OBJ came under: a DAZ Studio label holding
        // ":" is a whole label, and two such labels ending alike must not share one recording.
        if (layout.Kind == TCacheKind::ckOwnRecording)
            layout.FAnimationFileName = E(place + std::string(cRecordingExtension));
        item->FAnimationFileName = layout.FAnimationFileName;
        item->FCacheHeaderSize = static_cast<std::int32_t>(layout.FCacheHeaderSize);
        item->FCacheScale = layout.FCacheScale;
        // A simulated copy plays the recording its simulation made, so that file is wanted even
        // when the user asks for a new animation. An item's own recording is read only when no new
        // animation was asked for.
        const bool copy = layout.Kind == TCacheKind::ckCopy;
        const bool wanted = copy || !parameters.NewAnimation;
        std::error_code error;
        const bool exists = fs::exists(layout.FAnimationFileName, error);
        // When the recording is not wanted it is not examined at all; cfOtherSize simply leads to
        // the branch that does not open it.
        const TCacheFit fit =
            wanted ? CacheFit(layout, item->VertexCount(), FScene.TimelineMax) : TCacheFit::cfOtherSize;
        if (fit == TCacheFit::cfUsable) {
            item->FAnimationFile = std::make_unique<simulation::TUntypedFile>(
                layout.FAnimationFileName, simulation::TUntypedFile::TOpenMode::omRead);
        } else {
            // A cache of another mesh or another scene length is never read: its frames would be
            // another item's. The item then follows the host frame by frame.
            if (wanted && exists)
                FPort.ShowStatus("The animation cache " +
                                 ShownFileName(layout.FAnimationFileName.filename().string()) +
                                 (fit == TCacheFit::cfDamagedHeader
                                      ? " " + std::string(cCacheDamagedHeader)
                                      : " does not fit " + ShownFileName(name) + " and this scene") +
                                 "; it is not used.");
            // The temporary creates or empties the file and closes it at the end of the statement.
            // A copy's recording is left alone, because it is the result of a simulation and not
            // this item's to overwrite.
            if (!copy)
                simulation::TUntypedFile(layout.FAnimationFileName,
                                         simulation::TUntypedFile::TOpenMode::omCreate);
        }
    } catch (const std::exception& e) {
        // The display was given a reference to the item, so it is removed while the item still
        // exists; the item itself goes when this function returns.
        if (shown)
            FDisplay.RemoveDisplay(*item);
        FPort.ShowMessage(e.what());
        return false;
    }

    // Ownership passes to the world here and item is empty afterwards; the lines below use the
    // returned reference.
    TCollisionItem& added = FWorld.AddCollisionItem(std::move(item));
    // From here the history record stands. Keeping it before the item was added would let a replay
    // repeat an import that had failed.
    recorded.Keep();
    FDisplay.ScaleDisplay(added);
    FDisplay.TargetDisplay(added);
    // The tag says what the entry became: only now, and in place of any earlier one.
    if (FSceneList.ItemIndex() == entryIndex)
        FSceneList.TagSelected(cCollisionTag);
    FButtons = {false, false, false};
    SetActive(&added);
    // The shift divides by 1048576: a usage of 52428800 is shown as 50M.
    FPort.ShowStatus("Memory usage : " + std::to_string(FWorld.Host().MemoryUsage() >> 20) + "M");
    return true;
}

bool TSceneImport::FetchItemVertices(const TCollisionItem& item, std::int32_t frame,
                                     std::vector<foundation::TVector3f>& destination)
{
    // The destination gets the item's vertex count before anything can fail, so its size is right
    // even when false is returned.
    if (destination.size() != std::size_t(item.VertexCount()))
        destination.assign(std::size_t(item.VertexCount()), {});
    if (!HostIdle())
        return false;
    // The host's answer is collected in a buffer of its own and moved over only after a complete
    // reply. A failed fetch therefore leaves the positions in destination as they were, provided
    // its size already fitted.
    std::vector<foundation::TVector3f> fetched(destination.size());
    const std::string frameText = std::to_string(frame);
    TRequestStatus status = TRequestStatus::rsRefused;
    if (Daz()) {
        // The frame is set and the host's events are processed before the vertices are written, so
        // that the positions belong to the requested frame.
        const TScriptLines script = {
            "  Scene.setFrame(" + frameText + ");", "  processEvents();",
            "  var noeud = Scene.findNodeByLabel(" + QuoteScriptString(item.FNodeName, true) + ");",
            "  support.writeTransformedVectors(noeud, JYX_echange + \"verts.pts\");"};
        status = FExchange.RequestVertices(script, cDazVertices, cShortReplyTries, 1.0f, fetched);
    } else {
        TScriptLines script = {"JYX_scene.SetFrame(" + frameText + ")", "JYX_scene.DrawAll()"};
        const TScriptLines select = PoserSelectionLines(item.FNodeName);
        script.insert(script.end(), select.begin(), select.end());
        script.emplace_back("modif_verts()");
        // The Poser reply is named after FObjBaseName, the place the OBJ was exported under, not
        // after the full entry name. The DAZ Studio reply has one fixed name for all items.
        status = FExchange.RequestVertices(script, item.FObjBaseName + std::string(cVertexFileExtension),
                                           cShortReplyTries, 100.0f, fetched);
    }
    if (status == TRequestStatus::rsNoReply)
        WithdrawRequest();
    if (status != TRequestStatus::rsReplied)
        return false;
    destination = std::move(fetched);
    return true;
}

// ---- Cloth and hair ----------------------------------------------------------------------------

std::vector<std::string> TSceneImport::HairPresetNames() const
{
    return foundation::ListFileStems(FExchange.Folders().FHairVerticesFolder, ".hrv");
}

bool TSceneImport::ImportCloth(const TImportParameters& parameters)
{
    return ImportActor(TActorKind::akCloth, parameters);
}

bool TSceneImport::ImportHair(const TImportParameters& parameters)
{
    return ImportActor(TActorKind::akHair, parameters);
}

bool TSceneImport::CanImportActor(TActorKind kind, bool sameNameTest)
{
    const bool cloth = kind == TActorKind::akCloth;
    const auto refuse = [this](const char* text) {
        FPort.ShowMessage(text);
        return false;
    };
    // ImportActor ties a hair to the first collision item without testing that there is one, so it
    // depends on this refusal.
    if (!cloth && FWorld.CollisionItems().empty())
        return refuse("You must import a collision-item before importing a hair-actor!");
    if (FSceneList.Empty())
        return refuse(cloth ? "Please press the Host List button first!" : "Please press Host List first!");
    if (FSceneList.ItemIndex() < 0)
        return refuse("Please select an item first!");
    const std::string name = FSceneList.SelectedItemName();
    if (Holds(name, cExchangeSuffix))
        return refuse(cloth ? "Cannot import this item as a cloth-actor for this simulation!"
                            : "Cannot import previously simulated items as dynamic-actors!");
    // Applies to cloth alone: a hair may be made from an entry that is also a collision item. The
    // caller can switch the test off.
    if (sameNameTest && cloth && FWorld.FindCollisionItem(name) != nullptr)
        return refuse("An item with the same name already exists as collision-item.");
    return true;
}

// Imports the selected entry as the cloth or the hair, replacing the earlier one of its kind. The
// host exports the mesh and makes the simulated copy; the actor is then loaded, staged in the
// world and given its springs. The previous actor stays until all of this has succeeded, so a
// failure can be rolled back to it. Stopping for a program close takes the same way out as a
// failure.
bool TSceneImport::ImportActor(TActorKind kind, const TImportParameters& parameters)
{
    // Cleared before the first way out, so that after a false return it is true only if this
    // import failed for having too many springs.
    FSpringsRejected = false;
    if (FExchange.Waiting())
        return false;
    const bool cloth = kind == TActorKind::akCloth;
    TBusyPhase busy(FPort);
    if (!CanImportActor(kind))
        return false;
    const std::int32_t entryIndex = FSceneList.ItemIndex();
    const std::string name = FSceneList.SelectedItemName();
    const std::string place = Place(name);
    // Checked with "_cut.obj", the longer of the two endings this place receives; ".obj" is the
    // other.
    if (const std::string refusal = CheckHostItemName(place + "_cut.obj"); !refusal.empty()) {
        FPort.ShowMessage(refusal);
        return false;
    }
    // Built from the place, not from the whole entry: in Poser "Figure 1:Shirt" has the place
    // "Shirt" and its copy is called "Shirt_JYX".
    const std::string safe = MakeSafeName(place);
    const std::string exchangeName = safe + std::string(cExchangeSuffix);
    FPort.ShowStatus(cloth ? "Preparing cloth-actor..." : "Preparing hair-actor...");
    const TImportButtons buttonsBefore = FButtons;
    FButtons = {false, false, false};
    // Puts the button flags back when the function returns, by whichever way, unless Keep was set.
    // The many early returns below rely on it and do not restore the buttons themselves.
    struct TRestoreButtons
    {
        TImportButtons& Buttons;
        TImportButtons Before;
        bool Keep = false;
        ~TRestoreButtons()
        {
            if (!Keep)
                Buttons = Before;
        }
    } restoreButtons{FButtons, buttonsBefore};
    if (!HostIdle())
        return false;

    // The request: the host exports the item and puts its simulated copy in its scene.
    const TDynamicImportParameters& d = parameters.Dynamic;
    // A reference into the scene list, not a copy: it is read only while the script is being put
    // together, before the request during which the list could change.
    const std::vector<std::string>& entries = FSceneList.Entries();
    if (Daz()) {
        TScriptLines script;
        // A copy left by an earlier import is removed first, otherwise the lookup by label could
        // find the old one. It is looked for in the list as an exact entry, so it is known only if
        // the last host list contained it.
        if (std::find(entries.begin(), entries.end(), exchangeName) != entries.end())
            script.push_back("var JYX_ancienne = Scene.findNodeByLabel(" +
                             QuoteScriptString(exchangeName, true) +
                             "); if (JYX_ancienne != null) Scene.removeNode(JYX_ancienne);");
        // An earlier import may have hidden the source, and the host exports nothing of a hidden
        // item.
        script.push_back("var JYX_origine = Scene.findNodeByLabel(" + QuoteScriptString(name, true) +
                         "); if (JYX_origine != null) JYX_origine.setVisible(true);");
        script.push_back(ScriptCall("creer_obj_cloth", {name, exchangeName}, true));
        if (!Ask(script, place + ".obj", cClothReplyTries))
            return false;
        // The copy for the cut tools is replaced whole, by the rule of every file the program writes:
        // a copy the user made read-only, a link or a second name at its name keeps its bytes.
        const fs::path cut = E(place + std::string(cCutSuffix));
        const foundation::TBoundedRead exported =
            foundation::ReadFileBounded(E(place + ".obj"), cMaxObjFileBytes);
        // Holds the reason why the cut copy could not be made. It is shown as a status and the
        // import goes on, since the actor is read from the export itself and not from this copy.
        std::optional<std::string> fault;
        if (!exported.Fault.empty())
            fault = "the export " + place + ".obj " + exported.Fault;
        else if (const std::optional<std::string> written =
                     foundation::ReplaceFileWith(cut, exported.Bytes, false))
            fault = "the file " + *written;
        if (fault)
            FPort.ShowStatus("The copy " + ShownFileName(cut.filename().string()) +
                             " for the cut tools was not made: " + *fault + ".");
    } else {
        TScriptLines script;
        if (HasExchangeCopy(entries, name))
            script.push_back("JYX_scene.Actor(" + QuoteScriptString(exchangeName, false) + ").Delete()");
        script.emplace_back("JYX_Options[poser.kExOptCodeWELDSEAMS] = 1");
        const TScriptLines select = PoserSelectionLines(name, 1);
        script.insert(script.end(), select.begin(), select.end());
        // Subdividing takes two requests here: the host exports a compatible OBJ, the file is
        // subdivided on this side, and the host reads it back and exports the place's OBJ. Both
        // ways end with the same reply file, so the code below does not depend on the choice.
        if (d.SubDivide) {
            FPort.ShowStatus("Making compatible...");
            script.push_back(ScriptCall("creer_obj_cloth_compatible", {exchangeName}, false));
            if (!Ask(script, std::string(cCompatibleObj), cLongReplyTries))
                return false;
            try {
                SubdivideObjFile(E(std::string(cCompatibleObj)), d.SubdivideLength);
            } catch (const std::exception& e) {
                FPort.ShowMessage(e.what());
                return false;
            }
            if (!Ask({ScriptCall("relire_obj_cloth_compatible", {exchangeName}, false)}, place + ".obj",
                     cLongReplyTries))
                return false;
        } else {
            script.push_back(ScriptCall("creer_obj_cloth", {exchangeName}, false));
            if (!Ask(script, place + ".obj", cLongReplyTries))
                return false;
        }
    }

    // The host hides the source once it has made its copy.
    FExchange.SetHiddenInHost(name, true);

    // The actor, read and checked before it joins the world.
    const fs::path obj = E(place + ".obj");
    std::unique_ptr<TDynamicActor> made;
    if (cloth)
        made = std::make_unique<TDynamicActor>();
    else
        made = std::make_unique<THairActor>();
    // Stays valid when ownership moves from made to the world, because the object itself does not
    // move. It must not be used after fail has run.
    TDynamicActor* actor = made.get();
    actor->SetHost(FWorld.Host());
    actor->FNodeName = name;
    // The shortened label also names the springs cache file looked up below, so places that differ
    // only beyond cMaxPlaceLength share that name.
    actor->FLabel = place.substr(0, cMaxPlaceLength);
    actor->FObjBaseName = place;
    actor->FExchangeName = exchangeName;
    bool shown = false;
    bool staged = false;
    bool tetrasBuilt = false; // the record says what was built, not what the box asked
    // Fetched before the new actor is staged, so it still means the old one when its display is
    // removed after acceptance.
    TDynamicActor* previous = cloth ? FWorld.ClothActor() : static_cast<TDynamicActor*>(FWorld.HairActor());
    // Every failure from here on leaves the world, the display and the list as they were.
    const auto fail = [&](const std::string& message) {
        // The display goes first because it needs the actor, which the rollback takes out of the
        // world. The flags make this usable at any stage: before staging, made still owns the
        // actor and releases it on return.
        if (shown)
            FDisplay.RemoveDisplay(*actor);
        if (staged)
            FWorld.RollBackStagedActor();
        FPort.ShowMessage(message);
        return false;
    };
    // The engine's computations stop at the pump that brings the close, undone; the import then
    // goes as a whole.
    const auto stoppedForClose = [&] {
        return fail("The import was stopped and undone: the program closes.");
    };
    try {
        FPort.ShowStatus("Reading OBJ file...");
        SimplifyObjNormals(obj);
        actor->LoadObj(obj);
        if (actor->VertexCount() == 0)
            throw EExchangeError("The file " + ShownFileName(place + ".obj") + " holds no vertices.");
        // Keeps the imported pose apart from FVertexPositions.
        actor->FStartVertices = actor->FVertexPositions;
        actor->ComputeNormals();
        FDisplay.AddDisplay(*actor, obj, safe, true);
        shown = true;
        actor->FStretchSlack = d.StretchSlack;
        actor->FSoftnessSlack = d.SoftnessSlack;
        actor->FCollisionDistance = d.CollisionDistance;
        if (cloth) {
            actor->FSelfSearchDistance = d.SelfSearchDistance;
            actor->FSelfCollision = d.ApplyDistance;
            actor->FSelfCollisionMethod = d.SelfCollisionMethod;
            actor->FSelfCollisionSide = d.SelfCollisionSide;
        }
        actor->FSearchExtent = parameters.SearchExtent;
        actor->FAnimationFileName = FExchange.Folders().FSceneFolder / ActorAnimationFileName(exchangeName);

        // The world takes ownership from here, so a failure now needs RollBackStagedActor. The
        // cast to THairActor is valid because made was created as one whenever the kind is not
        // cloth.
        if (cloth)
            FWorld.StageClothActor(std::move(made));
        else
            FWorld.StageHairActor(std::unique_ptr<THairActor>(static_cast<THairActor*>(made.release())));
        staged = true;

        bool cachedSprings =
            FWorld.Host().UseCachedSprings() && fs::exists(FWorld.SpringsCacheFile(actor->FLabel));
        // Without a cache the springs come from the generators, so a replay must not skip the
        // rigidity records that the cache would have held.
        if (!cachedSprings)
            FWorld.Host().ClearUseCachedSprings();
        // False has two meanings, told apart by CloseAsked: the program is closing, or there were
        // too many springs. The second case is not handled here but carried in springsMade to the
        // common test further down.
        bool springsMade = actor->CreateParticlesAndSprings(FWorld);
        if (!springsMade && FWorld.Host().CloseAsked())
            return stoppedForClose();
        cachedSprings = cachedSprings && FWorld.Host().UseCachedSprings(); // false: the cache was ignored
        actor->BuildGrid();
        actor->LoadNeighboursFromObj(obj);
        if (cloth) {
            actor->MeasureEdges();
            // The builders run only when self-collision distance is applied, and the choice
            // between them is made by DetectionByExtension. A false result means the computation
            // was stopped, not that no pairs were found.
            if (d.ApplyDistance && !(d.DetectionByExtension ? actor->BuildSelfCollisionByExtension()
                                                            : actor->BuildSelfCollisionByNeighbourhood()))
                return stoppedForClose();
        }
        // The generators are chained through springsMade: once one fails, the next is skipped.
        // They are skipped as well when the springs came from the cache, which would otherwise be
        // extended with springs it already holds.
        if (springsMade && !cachedSprings && d.UseNeighbourhood)
            springsMade = actor->GenerateSpringsByNeighbourhood(
                FWorld, d.NeighbourhoodUseMinimum, d.NeighbourhoodDistance, d.NeighbourhoodSoftness,
                d.NeighbourhoodMinimum);
        if (springsMade && !cachedSprings && d.UseExtension)
            springsMade = actor->GenerateSpringsByExtension(FWorld, d.ExtensionRings, d.ExtensionSoftness);
        if (!springsMade && FWorld.Host().CloseAsked())
            return stoppedForClose();
        if (!springsMade) {
            FSpringsRejected = true;
            // The result of fail is not returned directly, because the memory status should be
            // shown after the rollback and not count the rejected actor.
            fail("Too many springs generated, you must change the parameters!");
            FPort.ShowStatus("Memory usage : " + std::to_string(FWorld.Host().MemoryUsage() >> 20) + "M");
            return false;
        }
        actor->ComputeNormals();

        // The animation file, with the imported pose as its one frame; its header announces just that
        // (a run rewrites it with each frame it adds), so no reader, in this session or a later one,
        // asks for more.
        using simulation::TUntypedFile;
        // Keeping the animation opens the existing recording and moves to its end, so new frames
        // follow the old ones. A hair, or a cloth without a recording, starts a new file.
        if (cloth && d.KeepAnimation && fs::exists(actor->FAnimationFileName)) {
            actor->FAnimationFile = std::make_unique<TUntypedFile>(actor->FAnimationFileName,
                                                                   TUntypedFile::TOpenMode::omReadWrite);
            actor->FAnimationFile->Seek(actor->FAnimationFile->Size());
        } else {
            actor->StartAnimationFile(actor->FAnimationFileName);
        }
        // Taken before the tetra meshing below, so it is the number of vertices of the imported
        // mesh whatever the meshing adds.
        actor->FMeshVertexCount = actor->VertexCount();

        if (cloth && d.TetraMeshing) {
            // A mesh with free edges encloses no volume to fill. The user is told and the cloth is
            // still imported, only without tetra elements.
            actor->FindBoundaryEdges();
            if (!actor->FBoundaryEdges.empty()) {
                FPort.ShowMessage("Cannot generate tetra elements, the initial mesh has free edges.");
            } else {
                FPort.ShowStatus("Creating tetra meshing...");
                const simulation::TTetraResult tetra =
                    actor->GenerateTetraSprings(FWorld, obj, d.TetraSoftness);
                if (tetra.Stopped)
                    return stoppedForClose();
                // A failed meshing is reported but does not end the import; only a stop for the
                // program's close does. tetrasBuilt then stays false and goes into the history
                // record that way.
                if (!tetra.Succeeded)
                    FPort.ShowMessage(tetra.Error);
                tetrasBuilt = tetra.Succeeded;
            }
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    // Accepted: the previous actor and its display go, the new one stays.
    if (previous != nullptr) {
        FDisplay.RemoveDisplay(*previous);
        // Cleared before the commit, after which the previous actor can no longer be counted on to
        // exist.
        if (FActiveItem == previous)
            FActiveItem = nullptr;
    }
    FWorld.CommitStagedActor();
    FWorld.AcceptSprings();
    FDisplay.ScaleDisplay(*actor);
    FDisplay.TargetDisplay(*actor);
    // Recorded after acceptance, unlike a collision import, since only now is it known whether the
    // tetra elements were built. A failed import thus leaves no record to take back.
    Record(cloth ? THistoryRecord::TKind::hkImportCloth : THistoryRecord::TKind::hkImportHair, name,
           tetrasBuilt);
    if (FSceneList.ItemIndex() == entryIndex)
        FSceneList.TagSelected(cloth ? cClothTag : cHairTag);
    // The import has succeeded, so the three buttons stay off instead of going back to their
    // earlier state.
    restoreButtons.Keep = true;
    FPort.ShowStatus("Memory usage : " + std::to_string(FWorld.Host().MemoryUsage() >> 20) + "M");
    if (cloth) {
        SetActive(actor);
        return true;
    }
    // The hair is tied to the first collision item, which alone stays in view.
    auto& hair = static_cast<THairActor&>(*actor);
    // A plain pointer to an item the world owns; the hair does not keep it alive. CanImportActor
    // made sure that a collision item was there when the import began.
    TCollisionItem* base = FWorld.CollisionItems().front().get();
    hair.FBaseItem = base;
    for (const auto& item : FWorld.CollisionItems())
        if (item->FNodeName != simulation::cLayerItemName)
            FDisplay.ShowDisplay(*item, false);
    for (TDynamicActor* each : {FWorld.ClothActor(), static_cast<TDynamicActor*>(FWorld.HairActor())})
        if (each != nullptr)
            FDisplay.ShowDisplay(*each, false);
    // Comes after the loops that hide the items and actors, the base among them. The base also
    // becomes the active item here, not the hair.
    FDisplay.ShowDisplay(*base, true);
    SetActive(base);
    return true;
}

// ---- The exchange OBJ for both readers ---------------------------------------------------------

bool TSceneImport::ObjHoldsVertices(const fs::path& path)
{
    std::string text;
    try {
        text = ReadWholeFile(path, cMaxObjFileBytes);
    } catch (const EExchangeError&) {
        return true; // not for this test to say: the reader tells what is wrong with the file
    }
    // Without this a byte order mark would hide a vertex on the very first line. The search stops
    // at the first vertex line, so a normal export is decided after a few lines.
    const std::string_view body = foundation::WithoutByteOrderMark(text);
    std::string_view line;
    for (std::size_t pos = 0; foundation::NextTextLine(body, pos, line);)
        if (foundation::IsObjVertexLine(line))
            return true;
    return false;
}

// Rewrites an OBJ so that each vertex has one placeholder normal with the same number, dropping
// the texture coordinates and the original normals. Three vertices and "f 1/4/7 2/5/8 3/6/9"
// become three vertices, three "vn 1 0 0" lines and "f 1//1 2//2 3//3". The file is replaced in
// place, so a reader must come after this call.
void TSceneImport::SimplifyObjNormals(const fs::path& path)
{
    const std::string text = ReadWholeFile(path, cMaxObjFileBytes);
    std::string out;
    out.reserve(text.size());
    std::int64_t count = 0;
    bool inFaces = false;
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a line break gives npos, which the minimum turns into the text's
        // end; start then lies past it and the loop ends.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pieces = simulation::SplitToSharedList(line, " \t");
        if (pieces.empty())
            continue;
        const std::string& head = pieces[0];
        if (head == "v") {
            out += line;
            out += '\n';
            ++count;
            inFaces = false;
        } else if (head == "vt" || head == "vn") {
            continue;
        } else if (head == "f") {
            // The normals are written once, ahead of the first face after a block of vertices, and
            // count then starts again. With blocks of 3 and 2 vertices, 3 normals come before the
            // first faces and 2 before the second, so normal 4 still belongs to vertex 4.
            if (!inFaces) {
                for (std::int64_t i = 0; i < count; ++i)
                    out += "vn 1 0 0\n";
                inFaces = true;
                count = 0;
            }
            out += "f ";
            for (std::size_t k = 1; k < pieces.size(); ++k) {
                // Keeps the vertex number in front of the first "/", or the whole piece when there
                // is none: "12/7/3", "12//3" and "12" all become "12//12".
                const std::string index = pieces[k].substr(0, pieces[k].find('/'));
                out += index + "//" + index + " ";
            }
            out += '\n';
        } else {
            // Other lines, such as group and material names, keep their place between the faces,
            // so the faces stay in their groups.
            out += line;
            out += '\n';
        }
    }
    WriteFileThenRename(path, out);
}

} // namespace tl::exchange
