/*
 * Checks script texts against a list of permitted names by plain text scanning, with no real
 * parser. One step turns the list text into sets of names by section; another breaks a script into
 * its identifiers with their surroundings. The comparison runs that scan over the whole script,
 * and again over each parameter list, then returns the names that are neither defined in the
 * script nor in the sets its caller passes. Nothing is kept between calls.
 */
#pragma once
// Reads exchange/HostCalls.txt and finds the names a host text uses that the list does not hold.
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tl::exchange {

struct THostCallList
{
    // A section gets a key only with its first entry, so a header with nothing under it is absent
    // here and at() throws for it.
    std::map<std::string, std::set<std::string>> Sections; ///< "daz", "daz-language", "poser", ...
};

inline THostCallList ParseHostCallList(std::string_view text)
{
    THostCallList list;
    std::string section;
    std::size_t start = 0;
    // With <= a text ending in a newline gives one last empty line, which is skipped below; start
    // then becomes size + 1 and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        // Whatever follows the first colon is dropped, so "name: note" is stored as "name". The
        // blanks this leaves are trimmed next, before the header test looks at the last character.
        if (const auto colon = line.find(':'); colon != std::string::npos)
            line.erase(colon);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']')
            section = line.substr(1, line.size() - 2);
        else
            list.Sections[section].insert(line);
    }
    return list;
}

/// The identifiers of a script text outside string literals and comments, each with the text that
/// follows it up to the line end and the character that precedes it.
struct TScriptName
{
    std::string Name;
    // The last non-blank character before the name, even from an earlier line; 'a' stands for a
    // preceding name, and a space for the start of the text.
    char Before;
    std::string After;
};

inline std::vector<TScriptName> ScriptNames(std::string_view text, bool daz)
{
    std::vector<TScriptName> names;
    char before = ' ';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
            before = c;
        } else if ((daz && c == '/' && i + 1 < text.size() && text[i + 1] == '/') || (!daz && c == '#')) {
            // Without a further newline i becomes npos, which ends the loop.
            i = text.find('\n', i);
        } else if (daz && c == '/' && before != ')' && !std::isalnum(static_cast<unsigned char>(before))) {
            for (++i; i < text.size() && text[i] != '/'; ++i) // a regular expression literal
                if (text[i] == '\\')
                    ++i;
            // Skips the flags after the closing slash, so the "g" of /x/g is not taken for a name.
            for (++i; i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])); ++i) {
            }
            before = '/';
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
                ++j;
            const std::size_t lineEnd = std::min(text.find('\n', j), text.size());
            names.push_back(
                {std::string(text.substr(i, j - i)), before, std::string(text.substr(j, lineEnd - j))});
            // Marks that an operand came before, so the slash in "a / b" is read as division and
            // not as the start of a regular expression.
            before = 'a';
            i = j;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c)))
                before = c;
            ++i;
        }
    }
    return names;
}

/// Names the text uses that it does not define itself (assigned, declared, a parameter or a loop
/// variable), that are not loop globals, and that neither list holds.
inline std::set<std::string> UnlistedNames(std::string_view text, bool daz,
                                           const std::set<std::string>& calls,
                                           const std::set<std::string>& language,
                                           const std::set<std::string>& loop)
{
    const std::vector<TScriptName> names = ScriptNames(text, daz);
    // Scopes are ignored: a name defined anywhere in the text counts as defined throughout it.
    std::set<std::string> defined;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const TScriptName& n = names[k];
        const std::string_view after = n.After;
        const std::size_t first = after.find_first_not_of(" \t");
        // "x = 1" defines x, but "x == 1" and "x += 1" do not, nor does "a.x = 1": a member name
        // must be in a list.
        const bool assigned = first != std::string_view::npos && after[first] == '=' &&
                              (first + 1 >= after.size() || after[first + 1] != '=') && n.Before != '.';
        const bool declared = k > 0 && (names[k - 1].Name == "var" || names[k - 1].Name == "def" ||
                                        names[k - 1].Name == "for" || names[k - 1].Name == "global" ||
                                        names[k - 1].Name == "class" || names[k - 1].Name == "as");
        if (assigned || declared)
            defined.insert(n.Name);
        // Parameters: the names between the brackets after "function" or "def <name>".
        if ((n.Name == "function" || (k > 0 && names[k - 1].Name == "def")) && n.Before != '.') {
            // For "function f(a, b) {" the text between the brackets is "a, b", which is scanned
            // for names again. After stops at the line end, so only parameters on that same line
            // are found.
            const std::size_t open = after.find('(');
            const std::size_t close = after.find(')');
            if (open != std::string_view::npos && close != std::string_view::npos)
                for (const TScriptName& p : ScriptNames(after.substr(open + 1, close - open - 1), daz))
                    defined.insert(p.Name);
        }
    }
    std::set<std::string> unlisted;
    for (const TScriptName& n : names)
        if (!defined.contains(n.Name) && !loop.contains(n.Name) && !calls.contains(n.Name) &&
            !language.contains(n.Name))
            unlisted.insert(n.Name);
    return unlisted;
}

} // namespace tl::exchange
