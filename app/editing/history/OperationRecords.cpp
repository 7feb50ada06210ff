/*
 * Converts editing operations to one-line text records of the form Name(key:value;key:value) and
 * back. Both directions are driven by one constant table that gives each operation its name and
 * its ordered pairs of key and value kind. The Record functions line up their arguments in table
 * order and end in WriteRecord, which checks count and kinds before it formats. ReadRecord finds
 * the schema by name, cuts out the text of each pair by its key, and only then parses the values
 * by kind. Values therefore sit at the same index as their pairs, which the accessors of TRecord
 * rely on.
 */
#include "app/editing/history/OperationRecords.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/Assert.h"
#include "foundation/FloatText.h"

namespace tl::app {
namespace {

using K = TRecordValueKind;
constexpr K cReal = K::rvReal, cInt = K::rvInteger, cBool = K::rvBoolean, cLabel = K::rvLabel,
            cList = K::rvVertexList;

// The pair order in these tables is the text format itself: the writer emits it and the reader
// insists on it. Reordering, renaming or inserting a pair makes lines that were already saved
// unreadable.
constexpr TRecordPair cChangeItemIndex[] = {{"Index", cLabel}};
constexpr TRecordPair cImportCollision[] = {
    {"Collision distance", cReal}, {"Friction", cReal}, {"Use animation", cBool}, {"Make it compatible", cBool}};
// "Detection distance" stands here twice, as a real in sixth place and as a boolean at the end.
// That works because pairs are matched by position; a lookup by key alone would find only the
// first.
constexpr TRecordPair cImportCloth[] = {
    {"Stretch", cReal}, {"Stiffness", cReal}, {"Node weight", cReal}, {"Self collision", cBool},
    {"Self collision value", cReal}, {"Detection distance", cReal}, {"Self collision method", cInt},
    {"Self collision direction", cInt}, {"Make compatible", cBool}, {"Make compatible value", cReal},
    {"Use vertices extension", cBool}, {"Extension count", cInt}, {"Slack", cReal},
    {"Use vertices neighborhood", cBool}, {"Distance", cReal}, {"Slack distance", cReal},
    {"Use distance min", cBool}, {"Distance min", cReal}, {"Use springs reduction", cBool}, {"Tetras", cBool},
    {"Tetras slack", cReal}, {"Detection distance", cBool}};
// "Slack" occurs twice here: the first belongs to the vertices extension, the second to the
// neighbourhood, whose counterpart in the cloth table is called "Slack distance". The position
// tells them apart.
constexpr TRecordPair cImportHair[] = {
    {"Stretch", cReal}, {"Stiffness", cReal}, {"Node weight", cReal}, {"Self collision", cBool},
    {"Self collision value", cReal}, {"Self collision method", cInt}, {"Self collision direction", cInt},
    {"Make compatible", cBool}, {"Make compatible value", cReal}, {"Use vertices extension", cBool},
    {"Extension count", cInt}, {"Slack", cReal}, {"Use vertices neighborhood", cBool}, {"Distance", cReal},
    {"Slack", cReal}, {"Use distance min", cBool}, {"Distance min", cReal}, {"Use springs reduction", cBool}};
constexpr TRecordPair cSimulationParameters[] = {
    {"Inertia", cBool}, {"Use floor collision", cBool}, {"Use gravity", cBool}, {"Gravity", cReal},
    {"Use air resistance", cBool}, {"Air resistance", cReal}, {"Use inflate", cBool}, {"Inflate", cReal},
    {"Nb Sub Samples", cInt}, {"Nb iterations", cInt}, {"Use fast move", cBool}, {"Fast move", cInt}};
constexpr TRecordPair cGenerateSprings[] = {
    {"Slack", cReal}, {"Current collision", cLabel}, {"Soft selection", cBool}, {"Extension iterations", cInt},
    {"Selected vertices", cList}, {"Head vertices", cList}};
constexpr TRecordPair cNail[] = {
    {"Slack", cReal}, {"Soft selection", cBool}, {"Extension iterations", cInt}, {"Selected vertices", cList}};
constexpr TRecordPair cCollisionDistance[] = {
    {"Distance", cReal}, {"Soft selection", cBool}, {"Extension iterations", cInt}, {"Selected vertices", cList}};
constexpr TRecordPair cNodeWeight[] = {
    {"Weight", cReal}, {"Soft selection", cBool}, {"Extension iterations", cInt}, {"Selected vertices", cList}};
constexpr TRecordPair cElastic[] = {
    {"Per cent", cInt}, {"Horizontal", cBool}, {"Vertical", cBool}, {"Soft selection", cBool},
    {"Extension iterations", cInt}, {"Selected vertices", cList}};
constexpr TRecordPair cRigidityExtension[] = {
    {"Count", cInt}, {"Slack", cReal}, {"Use springs reduction", cBool}, {"Soft selection", cBool},
    {"Extension iterations", cInt}, {"Selected vertices", cList}};
constexpr TRecordPair cRigidityNeighborhood[] = {
    {"Distance", cReal}, {"Slack", cReal}, {"Use distance min", cBool}, {"Distance min", cReal},
    {"On selection only", cBool}, {"On neighbors only", cBool}, {"Use springs reduction", cBool},
    {"Soft selection", cBool}, {"Extension iterations", cInt}, {"Selected vertices", cList}};
// The true flag lets the vertex list be empty, so "Selected vertices:[]" reads back for the two
// self collision operations. In the other tables an empty list is refused.
constexpr TRecordPair cSelfCollisionList[] = {{"Detection distance", cReal}, {"Selected vertices", cList, true}};
constexpr TRecordPair cAddLayer[] = {{"Collision distance", cReal}, {"Selected vertices", cList}};
constexpr TRecordPair cVertexList[] = {{"Selected vertices", cList}};
constexpr TRecordPair cInteraction[] = {{"Slack", cReal}};
constexpr TRecordPair cSelfCollision[] = {{"Self collision", cReal}};

using enum TOperation;
// Each row must stand at the index of its TOperation value, since OperationSchema indexes the
// table with the enumerator. Several operations may share one pair table; the name alone then
// distinguishes their lines.
constexpr std::array<TOperationSchema, cOperationCount> cSchemas{{
    {opChangeItemIndex, "Change item index", cChangeItemIndex},
    {opImportCollision, "Import collision", cImportCollision},
    {opImportCloth, "Import cloth", cImportCloth},
    {opImportHair, "Import hair", cImportHair},
    {opSimulationParameters, "Simulation parameters", cSimulationParameters},
    {opGenerateSprings, "Generate springs", cGenerateSprings},
    {opNailToCollision, "Nail to collision", cNail},
    {opApplyCollisionDistance, "Apply collision distance", cCollisionDistance},
    {opChangeNodeWeight, "Change node weight", cNodeWeight},
    {opCreateElastic, "Create elastic", cElastic},
    {opCreateSoftnessPourCent, "Create softness pour cent", cElastic},
    {opRigidityVerticesExtension, "Rigidity vertices extension", cRigidityExtension},
    {opRigidityVerticesNeighborhood, "Rigidity vertices neighborhood", cRigidityNeighborhood},
    {opSelfCollisionByExtension, "Self collision by extension", cSelfCollisionList},
    {opSelfCollisionByNeighborhood, "Self collision by neighborhood", cSelfCollisionList},
    {opAddLayer, "Add layer", cAddLayer},
    {opFixedVertices, "Fixed vertices", cVertexList},
    {opAnimatedByHost, "Animated by Host", cVertexList},
    {opReactToInflate, "React to inflate", cVertexList},
    {opNoInflate, "No inflate", cVertexList},
    {opNoCollideForCurrentCollision, "No collide for current collision", cVertexList},
    {opNoCollideForCurrentCloth, "No collide for current cloth", cVertexList},
    {opNoSelfCollideForCurrentCloth, "No self collide for current cloth", cVertexList},
    {opCollisionVerticesSelection, "Collision vertices selection", cVertexList},
    {opClothVerticesSelection, "Cloth vertices selection", cVertexList},
    {opVerticesInteraction, "Vertices interaction", cInteraction},
    {opSelfCollision, "Self collision", cSelfCollision, false},
}};

// Evaluated at compile time for the assertion below, so a row added in the wrong place stops the
// build instead of giving an operation the schema of its neighbour.
constexpr bool SchemasInOrder()
{
    for (std::size_t i = 0; i < cSchemas.size(); ++i)
        if (static_cast<std::size_t>(cSchemas[i].Operation) != i)
            return false;
    return true;
}
static_assert(SchemasInOrder(), "the schema table follows TOperation");

constexpr bool IsSeparator(char c) { return c == '(' || c == ')' || c == ';' || c == ':'; }

// Moves to the next character of UTF-8 text; a stray byte counts as one character.
std::size_t NextCharacter(std::string_view text, std::size_t at)
{
    // The first step is unconditional, so the caller must pass a position inside the text. After
    // it, bytes of the form 10xxxxxx are skipped as the rest of the same character: a two-byte
    // letter at 0 leads to 2.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

void AppendValue(std::string& line, const TRecordValue& value)
{
    // The cast relies on the alternatives of TRecordValue standing in the same order as the kinds
    // of TRecordValueKind. WriteRecord's assertion and the std::get calls rest on the same order.
    switch (static_cast<TRecordValueKind>(value.index())) {
    case K::rvReal: line += FormatRecordReal(std::get<float>(value)); break;
    case K::rvInteger: line += std::to_string(std::get<std::int32_t>(value)); break;
    case K::rvBoolean: line += std::get<bool>(value) ? "true" : "false"; break;
    case K::rvLabel:
        // A record must stay on one line, because the history file splits at line ends. Each CR or
        // LF in a label becomes a blank; separators are left as they are, and ReadRecord copes
        // with them.
        for (char c : std::get<std::string>(value))
            line += (c == '\r' || c == '\n') ? ' ' : c;
        break;
    case K::rvVertexList: {
        const auto& list = std::get<TVertexList>(value);
        line += '[';
        // The longest 32-bit index, "-2147483648", takes 11 characters. std::to_chars writes no
        // terminating zero, so the text is appended by its end pointer. No blank follows the
        // comma, as ParseVertexList accepts none.
        char digits[16];
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0)
                line += ',';
            auto end = std::to_chars(digits, digits + sizeof digits, list[i]).ptr;
            line.append(digits, end);
        }
        line += ']';
        break;
    }
    }
}

std::optional<TRecordValue> ParseValue(const TRecordPair& pair, std::string_view text, std::string& reason)
{
    // Sets the reason and returns an empty value in one step, so each case can refuse in a single
    // return. The reason stays untouched when the value parses.
    auto refuse = [&](std::string_view what) -> std::optional<TRecordValue> {
        reason = "the value of \"" + std::string(pair.Key) + "\" is not " + std::string(what);
        return std::nullopt;
    };
    switch (pair.Kind) {
    case K::rvReal:
        if (auto real = ParseRecordReal(text))
            return *real;
        return refuse("a number within the single range");
    case K::rvInteger: {
        auto integer = foundation::TryParseInteger(text);
        // The range is tested on the parsed integer before the cast, so 2147483648 is refused and
        // does not wrap to a negative number.
        if (integer && *integer >= std::numeric_limits<std::int32_t>::min() &&
            *integer <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(*integer);
        return refuse("an integer within 32 bits");
    }
    case K::rvBoolean:
        // Only the exact lower-case words that AppendValue writes are accepted; "True" or "1" is
        // an error.
        if (text == "true" || text == "false")
            return text == "true";
        return refuse("\"true\" or \"false\"");
    case K::rvLabel: return std::string(text);
    case K::rvVertexList: {
        auto list = ParseVertexList(text);
        if (!list)
            return refuse("a list of vertex indexes");
        // The emptiness test belongs to the pair and not to the list parser, which takes "[]" as a
        // valid empty list.
        if (list->empty() && !pair.MayBeEmpty)
            return refuse("a non-empty list of vertex indexes");
        return std::move(*list);
    }
    }
    return refuse("readable");
}

// The end of a value that holds no separator: the next ";" or ")".
std::size_t ValueEnd(std::string_view line, std::size_t from)
{
    // Commas and brackets do not stop the scan, so a list such as "[3,7]" comes out whole. Without
    // a stop character the result is the line's length, which callers must expect.
    std::size_t at = from;
    while (at < line.size() && line[at] != ';' && line[at] != ')')
        ++at;
    return at;
}

} // namespace

int TOperationSchema::SelectedVerticesPair() const
{
    // The key is compared exactly, so the "Head vertices" list of "Generate springs" is not
    // mistaken for the selection. The result is an index into Pairs, and -1 means the operation
    // has no selection.
    for (std::size_t i = 0; i < Pairs.size(); ++i)
        if (Pairs[i].Key == "Selected vertices")
            return static_cast<int>(i);
    return -1;
}

std::span<const TOperationSchema> OperationSchemas() { return cSchemas; }

const TOperationSchema& OperationSchema(TOperation operation)
{
    // The checked access throws std::out_of_range for a value that is no enumerator of the table,
    // where plain indexing would read past it.
    return cSchemas.at(static_cast<std::size_t>(operation));
}

// Names match exactly, including case. The pointer refers to the constant table, so a TRecord can
// keep it for as long as it lives.
const TOperationSchema* FindOperation(std::string_view name)
{
    for (const auto& schema : cSchemas)
        if (schema.Name == name)
            return &schema;
    return nullptr;
}

// Without a "(" the find gives npos and the whole line is returned, which then matches no
// operation unless the line is just a bare name. The view points into the argument and must not
// outlive it.
std::string_view RecordOperationName(std::string_view line) { return line.substr(0, line.find('(')); }

std::string FormatRecordReal(double value)
{
    return foundation::FormatGeneralFloat(value, foundation::cGeneralFloatPrecision, 0);
}

std::optional<float> ParseRecordReal(std::string_view text)
{
    auto value = foundation::TryParseFloat(text);
    // Infinity, NaN and magnitudes above the largest float are refused here, before the cast: 1e39
    // is a readable number but has no finite float. Values read from a record are therefore
    // finite.
    if (!value || !std::isfinite(*value) || std::fabs(*value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(*value);
}

std::string RecordedItemName(std::string_view entryText)
{
    // At most one tag is taken off, and only at the very end. "2:Dress[Cloth]" becomes "2:Dress"
    // here and "Dress" after the colon step.
    for (std::string_view tag : {"[Collision]", "[Cloth]", "[Hair]"})
        if (entryText.ends_with(tag)) {
            entryText.remove_suffix(tag.size());
            break;
        }
    auto colon = entryText.find(':');
    if (colon == std::string_view::npos)
        return std::string(entryText); // a name without ":" is taken whole
    entryText.remove_prefix(colon + 1);
    // The limit counts characters, not bytes. Moving by NextCharacter keeps the cut from falling
    // inside a multi-byte character, which would leave a label that fails the UTF-8 check when the
    // history is read.
    std::size_t end = 0;
    for (std::size_t count = 0; end < entryText.size() && count < cRecordedItemNameLength; ++count)
        end = NextCharacter(entryText, end);
    return std::string(entryText.substr(0, end));
}

std::string WriteRecord(TOperation operation, std::span<const TRecordValue> values)
{
    const auto& schema = OperationSchema(operation);
    // The assertions cover the number and the kinds of the values, not their meaning. Two reals
    // passed in the wrong order get through and are written under each other's keys.
    TL_ASSERT(values.size() == schema.Pairs.size(), "record values do not match the operation's pairs");
    std::size_t reserve = schema.Name.size() + 2;
    for (std::size_t i = 0; i < values.size(); ++i) {
        TL_ASSERT(values[i].index() == static_cast<std::size_t>(schema.Pairs[i].Kind),
                  "record value of the wrong kind");
        reserve += schema.Pairs[i].Key.size() + 24;
        // The sizes are estimates: eight bytes hold an index of seven digits and its comma. Longer
        // text only costs another allocation, while a large selection is normally written without
        // repeated growth.
        if (const auto* list = std::get_if<TVertexList>(&values[i]))
            reserve += list->size() * 8;
    }
    std::string line;
    line.reserve(reserve);
    line += schema.Name;
    // A single list pair gives, for example, "Fixed vertices(Selected vertices:[3,7])".
    line += '(';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += ';';
        line += schema.Pairs[i].Key;
        line += ':';
        AppendValue(line, values[i]);
    }
    line += ')';
    return line;
}

std::vector<std::string_view> SplitRecord(std::string_view line)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The loop runs one step past the end so that a piece not followed by a separator is also
    // taken. Empty pieces are dropped: the example "Fixed vertices(Selected vertices:[3,7])" gives
    // three, and without its value only two. The views point into the line.
    for (std::size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || IsSeparator(line[i])) {
            if (i > start)
                pieces.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    return pieces;
}

std::optional<TVertexList> ParseVertexList(std::string_view text)
{
    // The length test must come first, as front() and back() are undefined on empty text.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    TVertexList list;
    text = text.substr(1, text.size() - 2);
    if (text.empty())
        return list;
    list.reserve(text.size() / 4 + 1);
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        // std::from_chars would accept a minus sign, so a digit is demanded first. The same test
        // refuses blanks, doubled commas and a comma at the end: after "1," the position equals
        // the end.
        if (at == end || *at < '0' || *at > '9')
            return std::nullopt;
        std::int32_t index = 0;
        auto [next, error] = std::from_chars(at, end, index);
        // An index that does not fit 32 bits ends here, as std::from_chars reports it as out of
        // range.
        if (error != std::errc())
            return std::nullopt;
        list.push_back(index);
        if (next == end)
            return list;
        if (*next != ',')
            return std::nullopt;
        at = next + 1;
    }
}

const TVertexList* TRecord::SelectedVertices() const
{
    // A record without a schema, or an operation without a selection, gives null. Otherwise the
    // pointer leads into Values and is valid only while the record is alive and its values are not
    // changed.
    int pair = Schema ? Schema->SelectedVerticesPair() : -1;
    return pair < 0 ? nullptr : &std::get<TVertexList>(Values[static_cast<std::size_t>(pair)]);
}

std::optional<bool> TRecord::SoftSelection() const
{
    // The schema test in the loop condition makes an empty record fall through to nullopt. That
    // also stands for operations without the pair, and it differs from a recorded false.
    for (std::size_t i = 0; Schema && i < Schema->Pairs.size(); ++i)
        if (Schema->Pairs[i].Key == "Soft selection")
            return std::get<bool>(Values[i]);
    return std::nullopt;
}

TRecordReadResult ReadRecord(std::string_view line)
{
    TRecordReadResult result;
    auto open = line.find('(');
    if (open == std::string_view::npos || line.empty() || line.back() != ')') {
        result.Reason = "it is not a record \"Name(key:value;...)\"";
        return result;
    }
    const auto* schema = FindOperation(line.substr(0, open));
    if (!schema) {
        result.Reason = "\"" + std::string(line.substr(0, open)) + "\" is no known operation";
        return result;
    }
    const auto& pairs = schema->Pairs;
    // The size of the pair list serves as the mark for "no label". The tables hold at most one
    // label each, and the parsing depends on it: with two, the border between them could not be
    // found.
    std::size_t labelPair = pairs.size();
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].Kind == K::rvLabel)
            labelPair = i;
    if (labelPair == pairs.size()) {
        // Without a label the cut of the readers gives the piece count of the table exactly.
        auto pieces = SplitRecord(line).size();
        // A missing value, a missing pair or an extra one changes the count, so the reason can
        // name both numbers. With a label the test is left out, because separators inside the
        // label would add pieces.
        if (pieces != schema->PieceCount()) {
            result.Reason = std::to_string(pieces) + " pieces where \"" + std::string(schema->Name) +
                            "\" has " + std::to_string(schema->PieceCount());
            return result;
        }
    }
    // These are views into the line, filled for every pair before a value is parsed. A misplaced
    // key is therefore reported ahead of a bad value in an earlier pair.
    std::vector<std::string_view> texts(pairs.size());
    auto keyMismatch = [&](std::size_t pair) {
        result.Reason = "the key \"" + std::string(pairs[pair].Key) + "\" of \"" + std::string(schema->Name) +
                        "\" is missing or out of place";
        return result;
    };
    // Pairs before the label, from the front.
    std::size_t at = open + 1;
    // After each round the position stands on the ";" or ")" behind the value, or at the line's
    // end. It never passes the line's length, which keeps substr from throwing. In "Fixed
    // vertices(Selected vertices:[3,7])" it goes from 15 to 33 behind the key and to 38, the final
    // ")".
    for (std::size_t i = 0; i < labelPair; ++i) {
        if (i > 0) {
            if (at >= line.size() || line[at] != ';')
                return keyMismatch(i);
            ++at;
        }
        if (line.substr(at, pairs[i].Key.size() + 1) != std::string(pairs[i].Key) + ":")
            return keyMismatch(i);
        at += pairs[i].Key.size() + 1;
        auto end = ValueEnd(line, at);
        texts[i] = line.substr(at, end - at);
        at = end;
    }
    if (labelPair < pairs.size()) {
        // Pairs after the label, from the back; what lies between is the label, whatever it holds.
        std::size_t back = line.size() - 1; // the final ")"
        // The values behind the label hold no separators, so scanning back to the nearest one
        // finds where a value starts, and its key must stand right before it. With "Current
        // collision:a;b;Soft selection:true" and the later pairs intact, the label comes out as
        // "a;b".
        for (std::size_t i = pairs.size(); i-- > labelPair + 1;) {
            std::size_t start = back;
            while (start > at && !IsSeparator(line[start - 1]))
                --start;
            std::string key = ";" + std::string(pairs[i].Key) + ":";
            // The comparison comes before the subtraction, which would wrap on an unsigned size.
            // It also keeps a key found from the back from overlapping the part already read from
            // the front.
            if (start < at + key.size() || line.substr(start - key.size(), key.size()) != key)
                return keyMismatch(i);
            texts[i] = line.substr(start, back - start);
            back = start - key.size();
        }
        // When pairs come before the label, the position still stands on the ";" behind the last
        // of them, so the key is matched with it. A label in first place follows the "(" directly.
        std::string key = (labelPair > 0 ? ";" : "") + std::string(pairs[labelPair].Key) + ":";
        if (back < at + key.size() || line.substr(at, key.size()) != key)
            return keyMismatch(labelPair);
        at += key.size();
        // For "Change item index(Index:a;b)" the position is 24 and the back is 27, so the label
        // is "a;b". When both are equal the label is empty, which is allowed.
        texts[labelPair] = line.substr(at, back - at);
    } else if (at != line.size() - 1) {
        // The piece count cannot see a doubled ")": "Vertices interaction(Slack:1))" still has
        // three pieces, but its value ends before the last character.
        result.Reason = "text follows the last pair of \"" + std::string(schema->Name) + "\"";
        return result;
    }
    TRecord record{schema, {}};
    record.Values.reserve(pairs.size());
    // On a bad value the record built so far is dropped and only the reason is returned. A caller
    // thus gets either all values of the schema or none.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto value = ParseValue(pairs[i], texts[i], result.Reason);
        if (!value)
            return result;
        record.Values.push_back(std::move(*value));
    }
    result.Record = std::move(record);
    return result;
}

// Gives the first offending index in list order, so the message can name it. With four vertices, 0
// to 3 are inside and 4 is reported; an empty list has nothing outside.
std::optional<std::int32_t> FirstIndexOutside(const TVertexList& list, std::size_t vertexCount)
{
    for (auto index : list)
        if (index < 0 || static_cast<std::size_t>(index) >= vertexCount)
            return index;
    return std::nullopt;
}

std::string RecordChangeItemIndex(std::string_view entryText)
{
    // The scene entry is cut down here, so callers pass its full text with index and tag.
    // FindSceneEntry applies the same cut when it looks the label up again.
    TRecordValue value = RecordedItemName(entryText);
    return WriteRecord(opChangeItemIndex, {&value, 1});
}

std::string RecordImportCollision(const TImportCollisionValues& v)
{
    const TRecordValue values[] = {v.CollisionDistance, v.Friction, v.UseAnimation, v.MakeItCompatible};
    return WriteRecord(opImportCollision, values);
}

std::string RecordImportCloth(const TDynamicParameterValues& v)
{
    // The order follows cImportCloth. DetectionDistance is the real in sixth place and
    // DetectionByExtension the boolean written last under the same key.
    const TRecordValue values[] = {
        v.Stretch, v.Stiffness, v.NodeWeight, v.SelfCollision, v.SelfCollisionValue, v.DetectionDistance,
        v.SelfCollisionMethod, v.SelfCollisionDirection, v.MakeCompatible, v.MakeCompatibleValue,
        v.UseVerticesExtension, v.ExtensionCount, v.ExtensionSlack, v.UseVerticesNeighborhood, v.Distance,
        v.NeighborhoodSlack, v.UseDistanceMin, v.DistanceMin, v.UseSpringsReduction, v.Tetras, v.TetrasSlack,
        v.DetectionByExtension};
    return WriteRecord(opImportCloth, values);
}

std::string RecordImportHair(const TDynamicParameterValues& v)
{
    // Hair takes the same value set as cloth but writes 18 of the 22 pairs: both "Detection
    // distance" pairs and the two for tetras have no place in its table.
    const TRecordValue values[] = {
        v.Stretch, v.Stiffness, v.NodeWeight, v.SelfCollision, v.SelfCollisionValue, v.SelfCollisionMethod,
        v.SelfCollisionDirection, v.MakeCompatible, v.MakeCompatibleValue, v.UseVerticesExtension,
        v.ExtensionCount, v.ExtensionSlack, v.UseVerticesNeighborhood, v.Distance, v.NeighborhoodSlack,
        v.UseDistanceMin, v.DistanceMin, v.UseSpringsReduction};
    return WriteRecord(opImportHair, values);
}

std::string RecordSimulationParameters(const TSimulationParameterValues& v)
{
    const TRecordValue values[] = {v.Inertia,    v.UseFloorCollision, v.UseGravity,   v.Gravity,
                                   v.UseAirResistance, v.AirResistance, v.UseInflate, v.Inflate,
                                   v.NbSubSamples, v.NbIterations,  v.UseFastMove,  v.FastMove};
    return WriteRecord(opSimulationParameters, values);
}

std::vector<std::string> RecordGenerateSprings(std::string_view hairExchangeName, float slack,
                                               std::string_view currentCollision, TSoftSelection soft,
                                               const TVertexList& selected, const TVertexList& headVertices)
{
    TRecordValue index = std::string(hairExchangeName);
    const TRecordValue values[] = {slack, std::string(currentCollision), soft.Enabled, soft.Iterations,
                                   selected, headVertices};
    // The item line comes first because LoadLine searches backwards from a record for its item.
    // THistoryList::ReplaceLine in turn takes the last line as the replacement, so the springs
    // record must stay at the end. The hair name is written whole, without the cut of
    // RecordedItemName.
    return {WriteRecord(opChangeItemIndex, {&index, 1}), WriteRecord(opGenerateSprings, values)};
}

namespace {
// Serves the operations whose table is one real followed by the soft selection pair, the
// iterations and the list. An operation with another table fails the assertions in WriteRecord.
std::string SoftSelectionRecord(TOperation operation, TRecordValue first, TSoftSelection soft,
                                const TVertexList& selected)
{
    const TRecordValue values[] = {std::move(first), soft.Enabled, soft.Iterations, selected};
    return WriteRecord(operation, values);
}
} // namespace

std::string RecordNailToCollision(float slack, TSoftSelection soft, const TVertexList& selected)
{
    return SoftSelectionRecord(opNailToCollision, slack, soft, selected);
}

std::string RecordApplyCollisionDistance(float distance, TSoftSelection soft, const TVertexList& selected)
{
    return SoftSelectionRecord(opApplyCollisionDistance, distance, soft, selected);
}

std::string RecordChangeNodeWeight(float weight, TSoftSelection soft, const TVertexList& selected)
{
    return SoftSelectionRecord(opChangeNodeWeight, weight, soft, selected);
}

std::string RecordCreateElastic(bool scale, std::int32_t perCent, bool horizontal, bool vertical,
                                TSoftSelection soft, const TVertexList& selected)
{
    const TRecordValue values[] = {perCent, horizontal, vertical, soft.Enabled, soft.Iterations, selected};
    // Both operations share one pair table, so the flag changes only the name at the start of the
    // line.
    return WriteRecord(scale ? opCreateElastic : opCreateSoftnessPourCent, values);
}

std::string RecordRigidityExtension(std::int32_t count, float slack, bool useSpringsReduction,
                                    TSoftSelection soft, const TVertexList& selected)
{
    const TRecordValue values[] = {count, slack, useSpringsReduction, soft.Enabled, soft.Iterations, selected};
    return WriteRecord(opRigidityVerticesExtension, values);
}

std::string RecordRigidityNeighborhood(const TRigidityNeighborhoodValues& v, TSoftSelection soft,
                                       const TVertexList& selected)
{
    // The soft selection and the list are passed apart from the other values and must stay behind
    // them, as in the table. The four booleans among those values are alike in kind, so a swap
    // would go unnoticed.
    const TRecordValue values[] = {v.Distance,        v.Slack,           v.UseDistanceMin,
                                   v.DistanceMin,     v.OnSelectionOnly, v.OnNeighborsOnly,
                                   v.UseSpringsReduction, soft.Enabled,  soft.Iterations, selected};
    return WriteRecord(opRigidityVerticesNeighborhood, values);
}

namespace {
// Shared by both self collision records and the layer record. An empty selection reads back for
// the first two, but "Add layer" needs at least one index or ReadRecord refuses the line.
std::string RealAndListRecord(TOperation operation, float real, const TVertexList& selected)
{
    const TRecordValue values[] = {real, selected};
    return WriteRecord(operation, values);
}
} // namespace

std::string RecordSelfCollisionByExtension(float detectionDistance, const TVertexList& selected)
{
    return RealAndListRecord(opSelfCollisionByExtension, detectionDistance, selected);
}

std::string RecordSelfCollisionByNeighborhood(float detectionDistance, const TVertexList& selected)
{
    return RealAndListRecord(opSelfCollisionByNeighborhood, detectionDistance, selected);
}

std::string RecordAddLayer(float collisionDistance, const TVertexList& selected)
{
    return RealAndListRecord(opAddLayer, collisionDistance, selected);
}

std::string RecordVertexOperation(TOperation operation, const TVertexList& selected)
{
    const auto& schema = OperationSchema(operation);
    // Limits the call to operations that use cVertexList, before the single value is wrapped. The
    // list should not be empty: it would be written as "[]", which the reader refuses for these
    // operations.
    TL_ASSERT(schema.Pairs.size() == 1 && schema.Pairs[0].Kind == K::rvVertexList,
              "not an operation of one vertex list");
    TRecordValue value = selected;
    return WriteRecord(operation, {&value, 1});
}

std::string RecordVerticesInteraction(float slack)
{
    TRecordValue value = slack;
    return WriteRecord(opVerticesInteraction, {&value, 1});
}

} // namespace tl::app
