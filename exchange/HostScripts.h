#pragma once
// The text the program hands to a host: safe names, script string literals, the two fixed host
// libraries (kept as files beside this one and embedded at build time), the lines every request
// shares, and the command script itself, which reaches its final name only when whole.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::foundation {
class THeldFile;
}

namespace tl::exchange {

/// The characters a safe name keeps; the first 52 are the letters.
inline constexpr std::string_view FSafeNameChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
/// The name a text without any letter gets, so a safe name is never empty.
inline constexpr std::string_view cSafeNameFallback = "Item";

/// Every character outside FSafeNameChars becomes "_", leading non-letters go, a leading lower-case
/// letter is made upper case: "Figure 8.1 Base" gives "Figure_8_1_Base", "3 shirt" gives "Shirt".
[[nodiscard]] std::string MakeSafeName(std::string_view text);
/// Every "\" doubled (folder paths inside Python string literals).
[[nodiscard]] std::string EscapeBackslashes(std::string_view text);
/// The text as a double-quoted, pure ASCII string literal of the host's script language that reads
/// back as the text: backslash, quote and control characters escaped; a plain name gives
/// "\"" + name + "\"". Bytes above 0x7F are taken as UTF-8, as both hosts write their item lists,
/// and each character is written by number: "\u00e9" for both hosts, beyond U+FFFF a UTF-16 pair
/// "\ud83d\ude00" for DAZ Script and "\U0001f600" for Python. A byte that is not part of valid UTF-8
/// stands for the Latin-1 character of its value ("\u00e9" for a lone 0xE9).
[[nodiscard]] std::string QuoteScriptString(std::string_view text, bool dazHost);
/// A call of a host library function with text arguments, each a quoted script string:
/// "creer_obj(\"Shirt\");" for DAZ Studio, the same without the ";" for Poser.
[[nodiscard]] std::string ScriptCall(std::string_view function,
                                     std::initializer_list<std::string_view> arguments, bool dazHost);
/// MakeSafeName of the place of the name followed by "_JYX": the label of the simulated copy.
[[nodiscard]] std::string MakeExchangeName(std::string_view name);
/// True when the scene list holds ":" + the safe name + "_JYX" (the Poser prop of the copy).
[[nodiscard]] bool HasExchangeCopy(const std::vector<std::string>& sceneList, std::string_view name);

/// The library texts exactly as the files hold them.
[[nodiscard]] std::string_view DazScriptLibraryText();
[[nodiscard]] std::string_view PoserScriptLibraryText();
/// The host calls both library texts may use (HostCalls.txt).
[[nodiscard]] std::string_view HostCallsText();

using TScriptLines = std::vector<std::string>;

/// Appends the library, one element per line (empty lines included).
void AddDazScriptLibrary(TScriptLines& lines);
void AddPoserScriptLibrary(TScriptLines& lines);

/// Poser lines that select the host item by name; with a visibility they also switch it on or off.
[[nodiscard]] TScriptLines PoserSelectionLines(std::string_view name,
                                               std::optional<int> visibility = std::nullopt);
/// The Host List request: the host's library, then the call that writes the host object list.
[[nodiscard]] TScriptLines HostListScript(bool dazHost);
/// The DAZ Studio request for the item's mesh at the frame, exported as "Tmp.obj" through the
/// library's own new file (the library is in the host from the Host List).
[[nodiscard]] TScriptLines DazObjFetchScript(std::string_view name, std::int32_t frame);
/// The last request at window close: ends the host loop.
[[nodiscard]] TScriptLines CloseHostScript(bool dazHost, bool sceneListHasEntries);

/// The command script's file name for the host.
[[nodiscard]] std::string_view CommandScriptName(bool dazHost);
/// Saves the lines, each ended by "\n", under the temporary name and renames it to the path, so a
/// host loop polling for the path never runs half a script. Throws EExchangeError on failure.
void SaveCommandScript(const TScriptLines& lines, const std::filesystem::path& path);
/// SaveCommandScript that holds the saved script in `written`, so that this very script, and never
/// a later one under the same name, can be withdrawn.
void SaveCommandScript(const TScriptLines& lines, const std::filesystem::path& path,
                       foundation::THeldFile& written);

} // namespace tl::exchange
