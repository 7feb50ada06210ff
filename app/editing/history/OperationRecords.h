#pragma once
// The operation records of the history: one line of text per operation that changed the scene,
// "Name(key:value;key:value...)". One table holds every operation's name and pairs; the writers,
// the reader and the history page all work from it. Numbers are written locale-free in the general
// 15-digit form and read back in any form; labels are written unchanged and read back from both
// ends of the line, so a label holding "(", ")", ";" or ":" survives the round trip.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tl::app {

enum class TRecordValueKind : std::uint8_t { rvReal, rvInteger, rvBoolean, rvLabel, rvVertexList };

enum class TOperation : std::uint8_t {
    opChangeItemIndex, opImportCollision, opImportCloth, opImportHair, opSimulationParameters,
    opGenerateSprings, opNailToCollision, opApplyCollisionDistance, opChangeNodeWeight, opCreateElastic,
    opCreateSoftnessPourCent, opRigidityVerticesExtension, opRigidityVerticesNeighborhood,
    opSelfCollisionByExtension, opSelfCollisionByNeighborhood, opAddLayer, opFixedVertices,
    opAnimatedByHost, opReactToInflate, opNoInflate, opNoCollideForCurrentCollision,
    opNoCollideForCurrentCloth, opNoSelfCollideForCurrentCloth, opCollisionVerticesSelection,
    opClothVerticesSelection, opVerticesInteraction, opSelfCollision
};
inline constexpr std::size_t cOperationCount = 27;

struct TRecordPair
{
    std::string_view Key;
    TRecordValueKind Kind;
    bool MayBeEmpty = false; ///< a vertex list that may be "[]" (the self-collision records)
};

struct TOperationSchema
{
    TOperation Operation;
    std::string_view Name;
    std::span<const TRecordPair> Pairs;
    bool Written = true; ///< false for "Self collision", which only the replay reads

    /// Pieces of the line cut at "(", ")", ";" and ":": the name, then a key and a value per pair.
    [[nodiscard]] std::size_t PieceCount() const { return 1 + 2 * Pairs.size(); }
    /// Position of the first "Selected vertices" pair, or -1.
    [[nodiscard]] int SelectedVerticesPair() const;
};

[[nodiscard]] std::span<const TOperationSchema> OperationSchemas();
[[nodiscard]] const TOperationSchema& OperationSchema(TOperation operation);
/// The operation of that exact name (never a prefix), or nullptr.
[[nodiscard]] const TOperationSchema* FindOperation(std::string_view name);
/// The text before the first "(" (the whole line when it has none).
[[nodiscard]] std::string_view RecordOperationName(std::string_view line);

using TVertexList = std::vector<std::int32_t>;
/// One value of a record; the alternatives are in the order of TRecordValueKind.
using TRecordValue = std::variant<float, std::int32_t, bool, std::string, TVertexList>;

/// Reals are the controls' singles, widened: "0.200000002980232", "1", "10", "1E-6".
[[nodiscard]] std::string FormatRecordReal(double value);
/// Any decimal or exponent form; refused when not finite or beyond the single range.
[[nodiscard]] std::optional<float> ParseRecordReal(std::string_view text);

/// The label under which a scene-list entry is recorded and matched: the entry without its kind
/// tag ("[Collision]", "[Cloth]", "[Hair]"); when it holds ":", only the part after the first ":",
/// cut to 100 characters.
[[nodiscard]] std::string RecordedItemName(std::string_view entryText);
inline constexpr std::size_t cRecordedItemNameLength = 100;

/// The record line of an operation from its values in pair order. The values must be of the pairs'
/// kinds (an assertion otherwise); a line break in a label is written as a blank, so that a record
/// is always one line of a history file.
[[nodiscard]] std::string WriteRecord(TOperation operation, std::span<const TRecordValue> values);

/// The reader's cut: the line split at every "(", ")", ";" and ":", empty pieces dropped.
[[nodiscard]] std::vector<std::string_view> SplitRecord(std::string_view line);
/// "[i,j,...]" back into indexes; nullopt for anything else (blanks, signs, values beyond 32 bits).
[[nodiscard]] std::optional<TVertexList> ParseVertexList(std::string_view text);

struct TRecord
{
    const TOperationSchema* Schema = nullptr;
    std::vector<TRecordValue> Values;

    [[nodiscard]] float Real(std::size_t pair) const { return std::get<float>(Values.at(pair)); }
    [[nodiscard]] std::int32_t Integer(std::size_t pair) const { return std::get<std::int32_t>(Values.at(pair)); }
    [[nodiscard]] bool Boolean(std::size_t pair) const { return std::get<bool>(Values.at(pair)); }
    [[nodiscard]] const std::string& Label(std::size_t pair) const { return std::get<std::string>(Values.at(pair)); }
    [[nodiscard]] const TVertexList& Vertices(std::size_t pair) const { return std::get<TVertexList>(Values.at(pair)); }
    /// The value of the "Soft selection" pair, when the record has one.
    [[nodiscard]] std::optional<bool> SoftSelection() const;
    /// The list of the first "Selected vertices" pair, or nullptr.
    [[nodiscard]] const TVertexList* SelectedVertices() const;
};

struct TRecordReadResult
{
    std::optional<TRecord> Record;
    std::string Reason; ///< why the line is refused, when Record is empty
};

/// Reads one record: the exact operation name, every key in its place, every value of its kind.
[[nodiscard]] TRecordReadResult ReadRecord(std::string_view line);

/// The first index of the list that is not below vertexCount, or nullopt when all are.
[[nodiscard]] std::optional<std::int32_t> FirstIndexOutside(const TVertexList& list, std::size_t vertexCount);

// The writers, one per operation, from plain values. The commands that record supply the values
// of their controls and of the selection.

[[nodiscard]] std::string RecordChangeItemIndex(std::string_view entryText);

struct TImportCollisionValues
{
    float CollisionDistance = 0, Friction = 0;
    bool UseAnimation = false, MakeItCompatible = false;
};
[[nodiscard]] std::string RecordImportCollision(const TImportCollisionValues& v);

/// The Dynamic parameters panel, from which both imports take their pairs.
struct TDynamicParameterValues
{
    float Stretch = 0, Stiffness = 0, NodeWeight = 0;
    bool SelfCollision = false;
    float SelfCollisionValue = 0, DetectionDistance = 0;
    std::int32_t SelfCollisionMethod = 0, SelfCollisionDirection = 0;
    bool MakeCompatible = false;
    float MakeCompatibleValue = 0;
    bool UseVerticesExtension = false;
    std::int32_t ExtensionCount = 0;
    float ExtensionSlack = 0;
    bool UseVerticesNeighborhood = false;
    float Distance = 0, NeighborhoodSlack = 0;
    bool UseDistanceMin = false;
    float DistanceMin = 0;
    bool UseSpringsReduction = false, Tetras = false;
    float TetrasSlack = 0;
    bool DetectionByExtension = false;
};
[[nodiscard]] std::string RecordImportCloth(const TDynamicParameterValues& v);
[[nodiscard]] std::string RecordImportHair(const TDynamicParameterValues& v);

struct TSimulationParameterValues
{
    bool Inertia = false, UseFloorCollision = false, UseGravity = false;
    float Gravity = 0;
    bool UseAirResistance = false;
    float AirResistance = 0;
    bool UseInflate = false;
    float Inflate = 0;
    std::int32_t NbSubSamples = 0, NbIterations = 0;
    bool UseFastMove = false;
    std::int32_t FastMove = 0;
};
[[nodiscard]] std::string RecordSimulationParameters(const TSimulationParameterValues& v);

/// The soft selection that the vertex commands record with their selection.
struct TSoftSelection
{
    bool Enabled = false;
    std::int32_t Iterations = 0;
};

/// Two lines: the "Change item index" of the hair actor's exchange name, then "Generate springs".
[[nodiscard]] std::vector<std::string> RecordGenerateSprings(std::string_view hairExchangeName, float slack,
                                                             std::string_view currentCollision,
                                                             TSoftSelection soft, const TVertexList& selected,
                                                             const TVertexList& headVertices);
[[nodiscard]] std::string RecordNailToCollision(float slack, TSoftSelection soft, const TVertexList& selected);
[[nodiscard]] std::string RecordApplyCollisionDistance(float distance, TSoftSelection soft,
                                                       const TVertexList& selected);
[[nodiscard]] std::string RecordChangeNodeWeight(float weight, TSoftSelection soft, const TVertexList& selected);
/// "Create elastic" while the "Scale" radio button is checked, else "Create softness pour cent".
[[nodiscard]] std::string RecordCreateElastic(bool scale, std::int32_t perCent, bool horizontal, bool vertical,
                                              TSoftSelection soft, const TVertexList& selected);
[[nodiscard]] std::string RecordRigidityExtension(std::int32_t count, float slack, bool useSpringsReduction,
                                                  TSoftSelection soft, const TVertexList& selected);

struct TRigidityNeighborhoodValues
{
    float Distance = 0, Slack = 0;
    bool UseDistanceMin = false;
    float DistanceMin = 0;
    bool OnSelectionOnly = false, OnNeighborsOnly = false, UseSpringsReduction = false;
};
[[nodiscard]] std::string RecordRigidityNeighborhood(const TRigidityNeighborhoodValues& v, TSoftSelection soft,
                                                     const TVertexList& selected);
[[nodiscard]] std::string RecordSelfCollisionByExtension(float detectionDistance, const TVertexList& selected);
[[nodiscard]] std::string RecordSelfCollisionByNeighborhood(float detectionDistance, const TVertexList& selected);
[[nodiscard]] std::string RecordAddLayer(float collisionDistance, const TVertexList& selected);
/// The nine records of one "Selected vertices" pair ("Fixed vertices" to "Cloth vertices selection").
[[nodiscard]] std::string RecordVertexOperation(TOperation operation, const TVertexList& selected);
[[nodiscard]] std::string RecordVerticesInteraction(float slack);

} // namespace tl::app
