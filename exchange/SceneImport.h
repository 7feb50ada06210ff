#pragma once
// The "Scene import" panel without its widgets: the scene list filled by "Host List", its clicks,
// "Show all", and the imports of a host item as a collision item, a cloth actor or a hair actor,
// each with its display mesh. The window binds its list box, its buttons and its parameter controls
// to this class; the display meshes are reached through TImportDisplay and the history through one
// writer. Every host reply is checked before the world, the scene list or the display changes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/HostExchange.h"

namespace tl::simulation {
class TSimMesh;
class TSimulationWorld;
class TCollisionItem;
class TDynamicActor;
} // namespace tl::simulation

namespace tl::exchange {

inline constexpr std::string_view cCollisionTag = "[Collision]";
inline constexpr std::string_view cClothTag = "[Cloth]";
inline constexpr std::string_view cHairTag = "[Hair]";
inline constexpr std::size_t cMaxCollisionItems = 5;

/// The entry's text without its kind tag: when it ends with "]", everything from its last "[".
[[nodiscard]] std::string StripKindTag(std::string_view entry);

/// The scene list: entries in the host object list's order, one selected or none.
class TSceneList
{
public:
    [[nodiscard]] const std::vector<std::string>& Entries() const { return FEntries; }
    [[nodiscard]] bool Empty() const { return FEntries.empty(); }
    [[nodiscard]] std::int32_t ItemIndex() const { return FItemIndex; }
    /// -1 selects nothing; an index outside the list is refused (nothing changes).
    void SetItemIndex(std::int32_t index);
    /// The entries of a new reply (tags and selection gone).
    void Replace(std::vector<std::string> entries);
    [[nodiscard]] bool Contains(std::string_view text) const;
    /// The selected entry without its tag; empty without a selection.
    [[nodiscard]] std::string SelectedItemName() const;
    /// The selected entry ends with this tag afterwards, and with no other: a tag is never doubled.
    void TagSelected(std::string_view tag);
    void RemoveAt(std::int32_t index);

private:
    std::vector<std::string> FEntries;
    std::int32_t FItemIndex = -1;
};

/// The "Collision parameters" panel's values.
struct TCollisionImportParameters
{
    float CollisionDistance = 0.2f; ///< 0.01 .. 1
    bool FrictionOn = true;
    float Friction = 0.6f; ///< 0 .. 1.2
    bool InvertNormals = false;
    bool UseAnimation = false; ///< " Use animation"
    bool SubDivide = false;    ///< " SubDivide": long edges split (the engine host's length)
};

/// The "Dynamic parameters" panel's values.
struct TDynamicImportParameters
{
    float StretchSlack = 0.01f;  ///< "Overall Stretch"
    float SoftnessSlack = 0.01f; ///< "Overall Softness"
    bool ApplyDistance = false;  ///< cloth self-collision
    float CollisionDistance = 0.5f;
    float SelfSearchDistance = 1.0f; ///< "Vertices within this distance"
    bool DetectionByExtension = true;
    std::uint8_t SelfCollisionMethod = 0; ///< 0 "By distance", 1 "By normals"
    std::uint8_t SelfCollisionSide = 2;   ///< 0 "Interior", 1 "Exterior", 2 "Both directions"
    bool UseNeighbourhood = false;        ///< "Use vertices neighborhood"
    float NeighbourhoodDistance = 1.0f;
    float NeighbourhoodSoftness = 0.01f;
    bool NeighbourhoodUseMinimum = false; ///< "Distance min"
    float NeighbourhoodMinimum = 0.0f;
    bool UseExtension = false; ///< "Use vertices extension"
    std::int32_t ExtensionRings = 2;
    float ExtensionSoftness = 0.01f;
    bool TetraMeshing = false;
    float TetraSoftness = 0.01f;
    /// "SubDivide": the Poser compatible path (the copy made from the subdivided export).
    bool SubDivide = false;
    float SubdivideLength = 1.5f; ///< program units
    /// The cloth's start button no longer reads "Start dynamic simulation": the frames recorded so
    /// far are kept and the animation file reopened.
    bool KeepAnimation = false;
};

/// Every value an import reads from the window, as plain values the controls fill.
struct TImportParameters
{
    TCollisionImportParameters Collision;
    TDynamicImportParameters Dynamic;
    bool StartAtZero = true;   ///< "Start at 0"
    bool NewAnimation = false; ///< "New animation"
    std::int32_t SearchExtent = 2;
};

/// The scene values the host object list gives.
struct TSceneSettings
{
    std::string FSceneFileName;
    std::int32_t FSceneFrameCount = 0;
    std::int32_t FSceneTimeStep = 0;
    std::int32_t TimelineMax = 0;
};

/// What a history record of this panel names.
struct THistoryRecord
{
    enum class TKind : std::uint8_t
    {
        hkChangeItemIndex,
        hkImportCollision,
        hkImportCloth,
        hkImportHair
    };
    TKind Kind = TKind::hkChangeItemIndex;
    std::int32_t ItemIndex = -1;
    std::string ItemName;
    /// A cloth import built its tetrahedral filling: its record says "Tetras" by this, not by the
    /// box, since the filling is skipped on a surface with free edges and may fail in the mesher.
    bool TetrasBuilt = false;
};
/// Takes back the line a writer wrote; empty when the writer wrote none.
using THistoryTakeBack = std::function<void()>;
/// Writes the record's line and gives the way to take that very line back.
using THistoryWriter = std::function<THistoryTakeBack(const THistoryRecord&)>;

/// A line written before the work it records, because replay relies on that order: taken back on
/// every way out of the work unless Keep() says the work made what the line records. So a work that
/// made nothing (cut by the close, a host that failed, a reply refused) leaves no line behind.
class TRecordedAhead
{
public:
    explicit TRecordedAhead(THistoryTakeBack takeBack) : FTakeBack(std::move(takeBack)) {}
    ~TRecordedAhead()
    {
        if (FTakeBack)
            FTakeBack();
    }
    TRecordedAhead(const TRecordedAhead&) = delete;
    TRecordedAhead& operator=(const TRecordedAhead&) = delete;
    /// The work made what the line records: the line stays.
    void Keep() { FTakeBack = nullptr; }

private:
    THistoryTakeBack FTakeBack;
};

/// The display meshes of host items, as the window's scene holds them.
class TImportDisplay
{
public:
    TImportDisplay() = default;
    virtual ~TImportDisplay() = default;
    TImportDisplay(const TImportDisplay&) = delete;
    TImportDisplay& operator=(const TImportDisplay&) = delete;

    /// The display mesh of a new item (under the items' cube) or actor (the actors' cube): the
    /// exchange OBJ in file units, named, with a material of its own, the engine's normals copied
    /// when the counts agree. A file the display refuses throws with the message; nothing is added.
    virtual void AddDisplay(const simulation::TSimMesh& mesh, const std::filesystem::path& objFile,
                            const std::string& name, bool actor) = 0;
    /// Takes the mesh's display out of the scene with its material; nothing without one.
    virtual void RemoveDisplay(const simulation::TSimMesh& mesh) = 0;
    /// Every vertex of the display times 100, as the engine reads its OBJ.
    virtual void ScaleDisplay(const simulation::TSimMesh& mesh) = 0;
    /// The viewer's target to the barycentre of the display.
    virtual void TargetDisplay(const simulation::TSimMesh& mesh) = 0;
    virtual void ShowDisplay(const simulation::TSimMesh& mesh, bool visible) = 0;
    /// The display flashed red for a moment.
    virtual void FlashDisplay(const simulation::TSimMesh& mesh) = 0;
};

/// Which import buttons the panel enables.
struct TImportButtons
{
    bool Collision = true;
    bool Cloth = true;
    bool Hair = true;
};

enum class TClickModifier : std::uint8_t
{
    cmNone,
    cmCtrl,
    cmAlt
};

class TSceneImport
{
public:
    TSceneImport(THostExchange& exchange, THostExchangePort& port, simulation::TSimulationWorld& world,
                 TImportDisplay& display);
    ~TSceneImport();
    TSceneImport(const TSceneImport&) = delete;
    TSceneImport& operator=(const TSceneImport&) = delete;

    void SetHistoryWriter(THistoryWriter writer) { FHistory = std::move(writer); }
    /// How long a request waits for the host to take the previous command script (tries of the
    /// poll interval) before it tells the user.
    void SetIdleTries(std::int32_t tries) { FIdleTries = tries; }

    [[nodiscard]] TSceneList& SceneList() { return FSceneList; }
    [[nodiscard]] const TSceneSettings& Scene() const { return FScene; }
    [[nodiscard]] const TImportButtons& Buttons() const { return FButtons; }
    /// The active item (a collision item or an actor) and its material group names.
    [[nodiscard]] simulation::TSimMesh* ActiveItem() const { return FActiveItem; }
    [[nodiscard]] std::vector<std::string> ActiveMaterialNames() const;

    /// "Host List". True when the reply filled the list.
    bool RequestHostList();
    /// A host object list read elsewhere (the one asked for when the window shows) fills the list.
    void TakeHostList(THostObjectList list);
    /// A click on the entry.
    void SelectSceneItem(std::int32_t index, TClickModifier modifier);
    /// "Show all"; with Alt, hide all.
    void ShowAllItems(bool altHeld);

    /// The import of the selected entry (the second click, or "Apply parameters and generate").
    /// True when the world holds the new item or actor.
    bool ImportCollisionItem(const TImportParameters& parameters);
    /// The tests an import button makes before anything else, the first click included: false after
    /// telling the user why the import cannot be made.
    bool CanImportCollisionItem();
    bool CanImportCloth() { return CanImportActor(TActorKind::akCloth); }
    bool CanImportHair() { return CanImportActor(TActorKind::akHair); }
    /// The tests a cloth or hair click makes before it takes the assistant route (the cloth's
    /// same-name test comes after that route, so it is not made here).
    bool CanStartAssistant(bool hair)
    {
        return CanImportActor(hair ? TActorKind::akHair : TActorKind::akCloth, false);
    }
    bool ImportCloth(const TImportParameters& parameters);
    bool ImportHair(const TImportParameters& parameters);
    /// Whether the last cloth or hair import stopped because its spring generation reached the
    /// memory limit (the window then asks for the host list again and shows the history).
    [[nodiscard]] bool SpringsRejected() const { return FSpringsRejected; }

    /// The "Hair attachment" panel's figure presets: the "*.hrv" files of the hair vertices folder
    /// without their extension, sorted; a hair import's first click refills the list with them.
    [[nodiscard]] std::vector<std::string> HairPresetNames() const;

    /// The selected collision item's vertices fetched through the host's vertex file (the route
    /// the run control takes for items without a cache) into the destination, which holds the
    /// item's vertex count. False, with a message and the destination untouched, on any failure.
    bool FetchItemVertices(const simulation::TCollisionItem& item, std::int32_t frame,
                           std::vector<foundation::TVector3f>& destination);

    /// Rewrites an exchange OBJ for the engine's and the display's readers: texture and normal
    /// lines dropped, one "vn 1 0 0" per vertex before each face block, corners "i//i ".
    static void SimplifyObjNormals(const std::filesystem::path& path);
    /// True when the OBJ text holds a vertex line (or cannot be read: its reader says why).
    [[nodiscard]] static bool ObjHoldsVertices(const std::filesystem::path& path);

private:
    enum class TActorKind : std::uint8_t
    {
        akCloth,
        akHair
    };
    bool ImportActor(TActorKind kind, const TImportParameters& parameters);
    bool CanImportActor(TActorKind kind, bool sameNameTest = true);
    /// Waits (bounded) until the host has taken the previous command script; false with a message.
    bool HostIdle();
    /// A request the host never answered is taken back, so a host that starts later does not
    /// run it behind the user's back; only this session's own script, never one put under its name since.
    void WithdrawRequest();
    /// Sends the script and waits for the reply; false (told, request withdrawn) when none came.
    bool Ask(const TScriptLines& script, const std::string& replyFile, std::int32_t tries);
    /// Writes the record's line; the way to take it back (empty without a writer).
    THistoryTakeBack Record(THistoryRecord::TKind kind, const std::string& name, bool tetrasBuilt = false);
    void SetActive(simulation::TSimMesh* item);
    [[nodiscard]] std::filesystem::path E(const std::string& fileName) const;
    [[nodiscard]] std::string Place(const std::string& name) const;
    [[nodiscard]] bool Daz() const { return FExchange.FDazHost(); }

    THostExchange& FExchange;
    THostExchangePort& FPort;
    simulation::TSimulationWorld& FWorld;
    TImportDisplay& FDisplay;
    THistoryWriter FHistory;
    TSceneList FSceneList;
    TSceneSettings FScene;
    TImportButtons FButtons;
    simulation::TSimMesh* FActiveItem = nullptr;
    std::int32_t FIdleTries = cShortReplyTries;
    bool FSpringsRejected = false;
};

} // namespace tl::exchange
