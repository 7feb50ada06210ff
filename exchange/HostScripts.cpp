/*
 * Builds the command scripts for the two kinds of host as lists of text lines and saves them as
 * one file. The dazHost flag chooses between DAZ Script and Poser's Python: the library text, the
 * escapes, the closing semicolon and the script's file name. Item names enter the script lines
 * through QuoteScriptString, which turns them into ASCII string literals. The finished lines go to
 * SaveCommandScript, which joins them and hands the whole text over to be written and renamed into
 * place.
 */
#include "exchange/HostScripts.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "exchange/ExchangeFiles.h"
#include "foundation/SafeFiles.h"

namespace tl::exchange {

// The array sizes are unknown here, so a view made from one of them ends at its first null
// character.
extern const char cDazScriptLibraryText[];
extern const char cPoserScriptLibraryText[];
extern const char cHostCallsText[];

namespace {

// Compares ASCII ranges, so the answer does not depend on the locale and a byte of an accented
// UTF-8 letter is no letter.
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void AddLines(TScriptLines& lines, std::string_view text)
{
    // The texts end with a line break; it ends the last line and starts none.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    // "a\nb\n" gives the lines "a" and "b". Only one final break was cut, so "a\n\n" gives "a" and
    // an empty line, and an empty text still adds one empty line.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

} // namespace

// Works byte by byte, so a UTF-8 character outside the allowed set leaves one underscore for each
// of its bytes. Different names can end up the same, so the result is no unique key.
std::string MakeSafeName(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
        result += FSafeNameChars.find(c) != std::string_view::npos ? c : '_';
    const auto firstLetter = std::find_if(result.begin(), result.end(), IsLetter);
    // Drops everything before the first letter: "_7ab" becomes "ab" and then "Ab". Without a
    // letter nothing remains and the fallback is returned.
    result.erase(result.begin(), firstLetter);
    if (result.empty())
        return std::string(cSafeNameFallback);
    if (result[0] >= 'a' && result[0] <= 'z')
        result[0] = static_cast<char>(result[0] - 'a' + 'A');
    return result;
}

// Doubles backslashes and leaves quotes and control characters alone. A second pass would double
// them again.
std::string EscapeBackslashes(std::string_view text)
{
    std::string result;
    for (const char c : text) {
        result += c;
        if (c == '\\')
            result += '\\';
    }
    return result;
}

namespace {

/// The code point of the UTF-8 sequence at text[at] and its length; a byte that starts no valid
/// sequence (a stray continuation, an overlong form, a surrogate, a cut sequence) is read alone as
/// the Latin-1 character of that value.
std::pair<char32_t, std::size_t> NextCodePoint(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    // ASCII and continuation bytes (below 0xC0) get length 0 and fall through to the single-byte
    // return.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // The size test comes before the following bytes are read, so a sequence cut off at the end of
    // the text is not read past it.
    if (length > 0 && lead < 0xF5 && at + length <= text.size()) {
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
        // C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9.
        char32_t code = lead & (0x7F >> length);
        bool whole = true;
        for (std::size_t k = 1; k < length && whole; ++k) {
            whole = (byte(at + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(at + k) & 0x3F);
        }
        // The least value that needs this length; a smaller one is an overlong form, such as C0 80
        // for 0.
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (whole && code >= smallest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
            return {code, length};
    }
    // Steps over one byte only, so the caller moves on and the next byte is examined afresh.
    return {lead, 1};
}

// Writes the highest digit first with leading zeros: 0xE9 with 4 digits gives "00e9". Bits above
// the requested digits are dropped, so callers pick a width that holds the value.
void AppendHex(std::string& out, std::uint32_t value, int digits)
{
    static constexpr char cHex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += cHex[(value >> shift) & 15];
}

} // namespace

std::string QuoteScriptString(std::string_view text, bool dazHost)
{
    std::string result = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // Names past ASCII: their characters by number, so the script text stays ASCII whatever
            // the host reads it as. DAZ Script strings count UTF-16 units (a pair beyond U+FFFF);
            // Python has an eight-digit escape for those.
            const auto [code, length] = NextCodePoint(text, at);
            at += length;
            if (code < 0x10000) {
                result += "\\u";
                AppendHex(result, code, 4);
            } else if (dazHost) {
                // Splits the code into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
                // 0x3D give d83d and whose lower ten bits 0x200 give de00.
                const char32_t v = code - 0x10000;
                result += "\\u";
                AppendHex(result, 0xD800 + (v >> 10), 4);
                result += "\\u";
                AppendHex(result, 0xDC00 + (v & 0x3FF), 4);
            } else {
                result += "\\U";
                AppendHex(result, code, 8);
            }
            continue;
        }
        ++at;
        // Unescaped, a quote in a name would end the literal early, and a backslash would change
        // the character after it.
        if (c == '\\' || c == '"') {
            result += '\\';
            result += c;
        } else if (c == '\n') {
            // A raw line break would split the literal over two script lines.
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            // The escape takes exactly two digits, so a hex digit that follows in the name stays a
            // character of its own.
            result += "\\x";
            AppendHex(result, u, 2);
        } else {
            result += c;
        }
    }
    return result + "\"";
}

// Each argument becomes a string literal, so a number passed here reaches the function as text.
// Arguments "a" and "b" to f give f("a", "b"), with a semicolon for DAZ Studio only.
std::string ScriptCall(std::string_view function, std::initializer_list<std::string_view> arguments,
                       bool dazHost)
{
    std::string call(function);
    call += '(';
    bool first = true;
    for (const std::string_view argument : arguments) {
        if (!first)
            call += ", ";
        call += QuoteScriptString(argument, dazHost);
        first = false;
    }
    call += ')';
    if (dazHost)
        call += ';';
    return call;
}

std::string MakeExchangeName(std::string_view name)
{
    // One place rule for every use of the copy's label, so the label made at import and the
    // labels looked up later always agree.
    return ItemExchangeName(name);
}

bool HasExchangeCopy(const std::vector<std::string>& sceneList, std::string_view name)
{
    // The whole entry must equal a colon followed by the exchange name; an entry that merely
    // contains the name does not count.
    std::string entry(":");
    entry += MakeExchangeName(name);
    return std::find(sceneList.begin(), sceneList.end(), entry) != sceneList.end();
}

std::string_view DazScriptLibraryText()
{
    return cDazScriptLibraryText;
}

std::string_view PoserScriptLibraryText()
{
    return cPoserScriptLibraryText;
}

std::string_view HostCallsText()
{
    return cHostCallsText;
}

void AddDazScriptLibrary(TScriptLines& lines)
{
    AddLines(lines, DazScriptLibraryText());
}

void AddPoserScriptLibrary(TScriptLines& lines)
{
    AddLines(lines, PoserScriptLibraryText());
}

TScriptLines PoserSelectionLines(std::string_view name, std::optional<int> visibility)
{
    TScriptLines lines;
    std::string figure;
    std::string actor;
    // Without a colon the whole name is taken as a figure and its "Body" actor is selected. With
    // one, an empty figure part leaves out the figure lines, and only the actor is selected.
    if (name.find(':') != std::string_view::npos) {
        figure = ItemFigurePart(name);
        actor = ItemPlace(name);
    } else {
        figure = std::string(name);
        actor = "Body";
    }
    if (!figure.empty()) {
        // The selection has to come before SetOnOff, which acts on whatever figure is current; the
        // actor lines below follow the same order.
        lines.push_back("JYX_scene.SelectFigure(JYX_scene.Figure(" + QuoteScriptString(figure, false) + "))");
        if (visibility)
            lines.push_back("JYX_scene.CurrentFigure().SetOnOff(" + std::to_string(*visibility) + ")");
    }
    lines.push_back("JYX_scene.SelectActor(JYX_scene.Actor(" + QuoteScriptString(actor, false) + "))");
    if (visibility)
        lines.push_back("JYX_scene.CurrentActor().SetOnOff(" + std::to_string(*visibility) + ")");
    return lines;
}

TScriptLines HostListScript(bool dazHost)
{
    // The whole library text goes along with each list request, and the call is the last line.
    TScriptLines lines;
    if (dazHost) {
        AddDazScriptLibrary(lines);
        lines.emplace_back("ecrit_objects();");
    } else {
        AddPoserScriptLibrary(lines);
        lines.emplace_back("ecrit_objects()");
    }
    return lines;
}

// Unlike HostListScript these lines do not bring the library, so they run only where the JYX names
// already exist. The frame is set and events are processed before the export, and the selection is
// cleared first so that only the wanted node is selected. If JYX_nouveau returns an empty name,
// nothing is exported.
TScriptLines DazObjFetchScript(std::string_view name, std::int32_t frame)
{
    // The export goes to a new file of the library's own, renamed without replacing: a link put at a
    // fixed temporary's name would lead the export into another file.
    return {"  Scene.setFrame(" + std::to_string(frame) + ");",
            "  processEvents();",
            "  var noeud_tmp = Scene.findNodeByLabel(" + QuoteScriptString(name, true) + ");",
            "  Scene.selectAllNodes(false);",
            "  noeud_tmp.select(true);",
            "  var JYX_tmp = JYX_nouveau(\"tmpTmp\", \".obj\", \"\");",
            "  if (JYX_tmp != \"\") {",
            "    JYX_exporter.writeFile(JYX_echange + JYX_tmp, JYX_export_settings);",
            "    JYX_place(JYX_tmp + \".obj\", \"" + std::string(cFetchObj) + "\");",
            "  }"};
}

TScriptLines CloseHostScript(bool dazHost, bool sceneListHasEntries)
{
    if (dazHost)
        return {"JYX = false;"};
    // For Poser, MontreTousGenesis has to stand before the line that sets JYX to 0; the DAZ form
    // ignores sceneListHasEntries.
    TScriptLines lines;
    if (sceneListHasEntries)
        lines.emplace_back("MontreTousGenesis()");
    lines.emplace_back("JYX = 0");
    return lines;
}

std::string_view CommandScriptName(bool dazHost)
{
    return dazHost ? cDazCommandScript : cPoserCommandScript;
}

void SaveCommandScript(const TScriptLines& lines, const std::filesystem::path& path)
{
    // For callers that will not withdraw the script: the record of the written file is dropped on
    // return.
    foundation::THeldFile ignored;
    SaveCommandScript(lines, path, ignored);
}

void SaveCommandScript(const TScriptLines& lines, const std::filesystem::path& path,
                       foundation::THeldFile& written)
{
    // The text is complete before any file is touched. The last line gets a break too, and an
    // empty list gives an empty text.
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    WriteFileThenRename(path, text, written);
}

} // namespace tl::exchange
