/*
 * Checks the text that goes to the two hosts, DAZ and Poser: names made safe for them, quoted
 * strings, the script lines for selecting, listing and closing, and the saved command script. Many
 * of the calls take a flag that is true for DAZ and false for Poser, so the same request is
 * compared in both dialects. The last test scans the two script libraries against a list of
 * permitted host calls. The tests share no state; the one that writes files uses its own temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "exchange/HostScripts.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/exchange/HostCallList.h"

namespace tl::exchange {
namespace {

using testing::ReadBytes;
using testing::TTempFolder;
namespace fs = std::filesystem;

TEST(TSafeNameTest, Rules)
{
    // Leading characters that are not letters are dropped, the first letter kept is capitalised,
    // and later characters outside the safe set become "_". So "3 shirt" loses "3 " and gives
    // "Shirt", while "123" has nothing left and falls back to "Item".
    const std::pair<const char*, const char*> cases[] = {
        {"Figure 8.1 Base", "Figure_8_1_Base"},
        {"3 shirt", "Shirt"},
        {"t-shirt", "T_shirt"},
        {"Body Suit.002", "Body_Suit_002"},
        {"__x", "X"},
        {"Été", "T__"}, // each byte of a UTF-8 letter becomes "_"
        {"123", "Item"},
        {"", "Item"},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(MakeSafeName(text), safe) << text;
    // 62 is 26 capitals, 26 small letters and 10 digits.
    EXPECT_EQ(FSafeNameChars.size(), 62u);
    // The part before the colon is dropped, the rest is made safe, and the suffix is added last.
    EXPECT_EQ(MakeExchangeName("Figure:Dress 1"), "Dress_1_JYX");
    EXPECT_EQ(EscapeBackslashes("D:\\A\\B\\"), "D:\\\\A\\\\B\\\\");
    EXPECT_EQ(EscapeBackslashes("plain/path"), "plain/path");
    // An entry counts only with its leading colon; the same name without it is no match.
    EXPECT_TRUE(HasExchangeCopy({"Vicky", ":Dress_1_JYX"}, "Figure:Dress 1"));
    EXPECT_FALSE(HasExchangeCopy({"Vicky", "Dress_1_JYX"}, "Figure:Dress 1"));
}

// A name with a quote, a backslash or a line break must stay one string literal in both hosts.
TEST(TSafeNameTest, ScriptStringsEscapeWhatWouldBreakTheScript)
{
    for (const bool daz : {true, false}) {
        EXPECT_EQ(QuoteScriptString("Shirt", daz), "\"Shirt\"");
        EXPECT_EQ(QuoteScriptString("a\"b\\c\nd", daz), "\"a\\\"b\\\\c\\nd\"");
        // A tab and byte 1 take the two-digit \x form, unlike the line break above with its short
        // \n.
        EXPECT_EQ(QuoteScriptString(std::string("t\tu\x01", 4), daz), "\"t\\x09u\\x01\"");
    }
}

// Names past ASCII reach the script as ASCII text, each character by number in the host's own form;
// bytes that are no UTF-8 stand for their Latin-1 characters.
TEST(TSafeNameTest, ScriptStringsWriteCharactersPastAsciiByNumber)
{
    struct
    {
        const char* Name;
        // A digit after a hex escape needs a literal of its own, as in the "ThreeBytes" row,
        // because \x takes in every hex digit that follows it.
        std::string Text;
        // This form has four hex digits, so U+1F600 needs a surrogate pair: 0xF600 remains after
        // subtracting 0x10000, giving D800 + 3D and DC00 + 200.
        const char* Daz;
        const char* Python;
    } cases[] = {
        {"Accents", "Robe \xC3\xA9t\xC3\xA9", "\"Robe \\u00e9t\\u00e9\"", "\"Robe \\u00e9t\\u00e9\""},
        {"ThreeBytes", "\xE2\x82\xAC" "1", "\"\\u20ac1\"", "\"\\u20ac1\""},
        {"BeyondTheFirstPlane", "\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\"", "\"\\U0001f600\""},
        {"LoneLatin1Byte", "Caf\xE9", "\"Caf\\u00e9\"", "\"Caf\\u00e9\""},
        {"CutSequence", "a\xC3", "\"a\\u00c3\"", "\"a\\u00c3\""},
        {"Overlong", "\xC0\xAF", "\"\\u00c0\\u00af\"", "\"\\u00c0\\u00af\""},
        {"Surrogate", "\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\"", "\"\\u00ed\\u00a0\\u0080\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteScriptString(c.Text, true), c.Daz) << c.Name;
        EXPECT_EQ(QuoteScriptString(c.Text, false), c.Python) << c.Name;
    }
}

TEST(TCommandScriptTest, LinesAsTheHostsRunThem)
{
    EXPECT_EQ(PoserSelectionLines("Vicky:Hat"),
              (TScriptLines{"JYX_scene.SelectFigure(JYX_scene.Figure(\"Vicky\"))",
                            "JYX_scene.SelectActor(JYX_scene.Actor(\"Hat\"))"}));
    // An empty figure part selects no figure. The optional second argument adds the on/off line,
    // which must follow the selection because it acts on the current actor.
    EXPECT_EQ(PoserSelectionLines(":Ball", 1),
              (TScriptLines{"JYX_scene.SelectActor(JYX_scene.Actor(\"Ball\"))",
                            "JYX_scene.CurrentActor().SetOnOff(1)"}));
    // A figure alone is switched twice, once as the figure and once through its "Body" actor.
    EXPECT_EQ(PoserSelectionLines("Vicky", 0),
              (TScriptLines{"JYX_scene.SelectFigure(JYX_scene.Figure(\"Vicky\"))",
                            "JYX_scene.CurrentFigure().SetOnOff(0)",
                            "JYX_scene.SelectActor(JYX_scene.Actor(\"Body\"))",
                            "JYX_scene.CurrentActor().SetOnOff(0)"}));
    EXPECT_EQ(HostListScript(true).back(), "ecrit_objects();");
    EXPECT_EQ(HostListScript(false).back(), "ecrit_objects()");
    EXPECT_EQ(HostListScript(true).front(),
              "JYX_exporter = App.getExportMgr().findExporterByClassName(\"DzObjExporter\");");
    // The listing script is the whole library plus one call.
    EXPECT_EQ(HostListScript(false).size(), [] {
        TScriptLines l;
        AddPoserScriptLibrary(l);
        return l.size() + 1;
    }());
    EXPECT_EQ(CloseHostScript(true, true), (TScriptLines{"JYX = false;"}));
    // The second flag adds a line only for Poser, ahead of the one that clears JYX.
    EXPECT_EQ(CloseHostScript(false, true), (TScriptLines{"MontreTousGenesis()", "JYX = 0"}));
    EXPECT_EQ(CloseHostScript(false, false), (TScriptLines{"JYX = 0"}));
    EXPECT_EQ(ScriptCall("creer_obj_cloth", {"Shirt", "Shirt_JYX"}, true),
              "creer_obj_cloth(\"Shirt\", \"Shirt_JYX\");");
    EXPECT_EQ(ScriptCall("creer_obj_cloth_compatible", {"Dress_JYX"}, false),
              "creer_obj_cloth_compatible(\"Dress_JYX\")");
    EXPECT_EQ(ScriptCall("creer_obj", {"Say \"hi\""}, true), "creer_obj(\"Say \\\"hi\\\"\");");
    EXPECT_EQ(CommandScriptName(true), "JYX.dsa");
    EXPECT_EQ(CommandScriptName(false), "jyx.py");
}

TEST(TCommandScriptTest, SavedWholeUnderItsFinalName)
{
    TTempFolder dir;
    const fs::path path = dir.Path() / "JYX.dsa";
    // The old text is longer than the new, so a write without truncation would leave a visible
    // tail.
    testing::WriteBytes(path, "an older, longer request that the new one replaces whole\n");
    SaveCommandScript({"creer_obj(\"Shirt\");", "JYX = false;"}, path);
    EXPECT_EQ(ReadBytes(path), "creer_obj(\"Shirt\");\nJYX = false;\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "JYX.dsa.tmp"));
    // A missing folder is reported, not created.
    EXPECT_THROW(SaveCommandScript({"x"}, dir.Path() / "missing" / "JYX.dsa"), EExchangeError);
}

// Both library texts stay within the host calls of HostCalls.txt: every name a text uses is defined
// by the text itself, is a loop global, or is listed for its host.
TEST(THostCallListTest, LibraryTextsUseOnlyListedCalls)
{
    const THostCallList list = ParseHostCallList(HostCallsText());
    const std::set<std::string> dazLoop = {"JYX_echange", "JYX_anim", "support", "JYX"};
    const std::set<std::string> poserLoop = {"JYX_dir", "JYX_scene", "JYX"};
    for (const auto& [name, host] :
         {std::pair{"daz", DazScriptLibraryText()}, std::pair{"poser", PoserScriptLibraryText()}}) {
        const bool daz = std::string(name) == "daz";
        const std::set<std::string> unlisted =
            UnlistedNames(host, daz, list.Sections.at(name),
                          list.Sections.at(std::string(name) + "-language"), daz ? dazLoop : poserLoop);
        // The leading :: is needed, since plain "testing" here finds tl::exchange::testing.
        EXPECT_TRUE(unlisted.empty())
            << name << " uses unlisted names: " << ::testing::PrintToString(unlisted);
    }
    // The check itself catches a call that is not listed.
    const std::set<std::string> caught =
        UnlistedNames("Scene.getSelectedNodeList();", true, list.Sections.at("daz"),
                      list.Sections.at("daz-language"), dazLoop);
    // "Scene" is absent from the result, so the exact set also shows that listed names pass.
    EXPECT_EQ(caught, (std::set<std::string>{"getSelectedNodeList"}));
}

} // namespace
} // namespace tl::exchange
