#include "app/settings/SettingsFile.h"

#include "tests/app/settings/SettingsTestFolder.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace tl::app;
using namespace tl::app::test;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using tl::testsupport::PrintTo;

using TStoredValue = std::variant<bool, std::int32_t, float, std::string>;

// The controls as a map; the log shows the order in which the loader set them.
class TFakeTarget : public TSettingsTarget
{
public:
    // The getters are what SaveSettings reads from. A control has to be read as the kind it was
    // last set with: std::get throws std::bad_variant_access for another kind, so a float row read
    // as an integer fails the test instead of converting quietly.
    bool GetBool(std::string_view control) const override { return Get<bool>(control); }
    std::int32_t GetInteger(std::string_view control) const override { return Get<std::int32_t>(control); }
    float GetFloat(std::string_view control) const override { return Get<float>(control); }
    std::string GetString(std::string_view control) const override { return Get<std::string>(control); }
    void SetBool(std::string_view control, bool value) override { Set(control, value); }
    void SetInteger(std::string_view control, std::int32_t value) override { Set(control, value); }
    void SetFloat(std::string_view control, float value) override { Set(control, value); }
    void SetString(std::string_view control, std::string_view value) override
    {
        // The text is copied, as the view may point into a buffer that ends with the call. The
        // explicit std::string is needed too: a string_view does not convert to the variant by
        // itself.
        Set(control, std::string(value));
    }
    void SetEnabled(std::string_view control, bool enabled) override
    {
        FEnabled[std::string(control)] = enabled;
    }

    // A control that nobody enabled or disabled counts as enabled, so a test sees false only after
    // an explicit SetEnabled(control, false).
    bool Enabled(std::string_view control) const
    {
        const auto found = FEnabled.find(std::string(control));
        return found == FEnabled.end() || found->second;
    }
    // Stricter than Get: at() throws std::out_of_range for a control that was never set, so a
    // loader that skips a control cannot pass as one that set it to zero.
    TStoredValue Value(std::string_view control) const { return FValues.at(std::string(control)); }

    // Holds each set in call order, repeats included, where FValues keeps just the last one. That
    // is how a test sees a value that was set and then replaced.
    std::vector<std::pair<std::string, TStoredValue>> FLog;

private:
    // Gives the zero value of T (false, 0, 0.0f or an empty text) for a control that was never
    // set, so a save does not throw when some controls were left alone.
    template <typename T> T Get(std::string_view control) const
    {
        const auto found = FValues.find(std::string(control));
        return found == FValues.end() ? T{} : std::get<T>(found->second);
    }
    void Set(std::string_view control, TStoredValue value)
    {
        // The log takes its copy first, because the next line moves the value away. Swapped, the
        // log would record moved-from texts.
        FLog.emplace_back(std::string(control), value);
        FValues[std::string(control)] = std::move(value);
    }
    // Keyed by owned strings. The map has the default comparator, which takes no string_view,
    // hence the std::string built for each lookup.
    std::map<std::string, TStoredValue> FValues;
    std::map<std::string, bool> FEnabled;
};

// Turns a table default into the variant the fake stores, so that the two can be compared with ==.
// The kind is kept: an int32 default stays an int32 and does not equal the float of the same
// number.
TStoredValue Stored(const TSettingValue& value)
{
    return std::visit(
        [](auto v) -> TStoredValue {
            // Text in the table is a view and needs an explicit copy; the other kinds are
            // alternatives of TStoredValue already and convert as they are.
            if constexpr (std::is_same_v<decltype(v), std::string_view>)
                return std::string(v);
            else
                return v;
        },
        value);
}

class TSettingsFileTest : public TSettingsTestFolder
{
protected:
    // Only names the file and does not create it, so a test that loads without writing first gets
    // the missing-file path. FFolder is a member initialised with the fixture, so it is ready
    // here.
    void SetUp() override
    {
        TSettingsTestFolder::SetUp();
        FIni = FFolder / "tressloom.ini";
    }
    // Loads `bytes` as the settings file with an OpenCL device present.
    TSettingsLoadResult Load(TFakeTarget& target, std::string_view bytes)
    {
        // Opening the stream truncates, so a second Load in the same test replaces the former file
        // completely.
        WriteBytes(FIni, bytes);
        return LoadSettings(target, FIni, true);
    }
    // Gives the controls that are saved but not loaded their defaults, as the program's own form
    // would hold them. Without this they would be saved from Get's zero values, and a default such
    // as 0.5 would appear in the file as 0.
    static void SetWriteOnlyControls(TFakeTarget& target)
    {
        for (const TSettingsKey& row : WriteOnlySettings())
            std::visit(
                [&](auto v) {
                    // Handles bool and float rows. A row of another kind would be passed over
                    // without a word and its control left unset, so a new kind among the
                    // write-only settings needs a branch here.
                    if constexpr (std::is_same_v<decltype(v), bool>)
                        target.SetBool(row.Control, v);
                    else if constexpr (std::is_same_v<decltype(v), float>)
                        target.SetFloat(row.Control, v);
                },
                row.Default);
    }

    // The settings file of the running test, inside its private folder.
    fs::path FIni;
};

// What a first run writes: every key in the save order with the defaults' exact texts.
const std::string cDefaultFile = "[Scene]\n"
                                 "style=Windows\n"
                                 "Use springs reduction=0\n"
                                 "[Simulation parameters]\n"
                                 "Inertia=1\n"
                                 "Floor collision=1\n"
                                 "Floor collision Value=0\n"
                                 "Gravity=1\n"
                                 "Gravity Value=1\n"
                                 "Air resistance=1\n"
                                 "Air resistance Value=0.0199999995529652\n"
                                 "Inflate=0\n"
                                 "Inflate Value=10\n"
                                 "Nb Sub Samples Value=4\n"
                                 "Nb iterations Value=2\n"
                                 "Fast move=1\n"
                                 "Fast move Value=1\n"
                                 "Stop at end=1\n"
                                 "Use Multithread=1\n"
                                 "Use Multithread Value=4\n"
                                 "Use GPU=1\n"
                                 "Carte GPU=0\n"
                                 "Use double stick=0\n"
                                 "[Collision parameters]\n"
                                 "Collision distance=0.200000002980232\n"
                                 "Friction=1\n"
                                 "Friction Value=0.600000023841858\n"
                                 "Use animation=0\n"
                                 "SubDivide=0\n"
                                 "SubDivide Value=1\n"
                                 "New animation=0\n"
                                 "[Dynamic parameters]\n"
                                 "Stretch=0.100000001490116\n"
                                 "Softness=0.00999999977648258\n"
                                 "Node weight=1\n"
                                 "Self collision=0\n"
                                 "Self collision Value=0.5\n"
                                 "Detection distance Value=1\n"
                                 "Self collision Method=0\n"
                                 "Self collision Direction=2\n"
                                 "SubDivide=0\n"
                                 "SubDivide Value=1\n"
                                 "Use vertices extension=0\n"
                                 "Extension count Value=3\n"
                                 "Extension Softness Value=0.100000001490116\n"
                                 "Use vertices neighborhood=1\n"
                                 "Distance Value=1\n"
                                 "Softness Value=0.100000001490116\n"
                                 "Distance min=0\n"
                                 "Distance min Value=0.5\n"
                                 "Tetras meshing=0\n"
                                 "Tetras meshing Value=0.00999999977648258\n"
                                 "Programme GMSH=\n"
                                 "[Hair parameters]\n"
                                 "Selection distance Value=0.5\n"
                                 "Softness Value=0.100000001490116\n"
                                 "[Vertices tools]\n"
                                 "Extension iterations=0\n"
                                 "Extension iterations value=10\n"
                                 "[Vertices groups]\n"
                                 "Soft Value=0.100000001490116\n"
                                 "Collision distance Value=0.400000005960464\n"
                                 "Node weight Value=1\n"
                                 "Scale pour cent=0\n"
                                 "Softness pour cent=0\n"
                                 "Scale Value=90\n"
                                 "Scale Horizontal=0\n"
                                 "Scale Vertical=0\n"
                                 "Extension count Value=3\n"
                                 "Extension Softness Value=0.100000001490116\n"
                                 "Distance Value=1\n"
                                 "Softness Value=0.100000001490116\n"
                                 "Distance min=0\n"
                                 "Distance min Value=0.5\n";

} // namespace

// A missing file is a normal first run: the state says so, nothing is rejected and each control
// still gets its default. Saving that state must then give cDefaultFile byte for byte, which pins
// key order, section order, LF line ends and number texts in one comparison.
TEST_F(TSettingsFileTest, NoFileGivesTheDefaultsInTableOrder)
{
    TFakeTarget target;
    const TSettingsLoadResult loaded = LoadSettings(target, FIni, true);
    EXPECT_EQ(loaded.State, TIniFileState::ifsMissing);
    EXPECT_TRUE(loaded.Rejected.empty());

    // Every control set once, in table order, to its default; then tetra meshing switched off.
    const std::span<const TSettingsKey> table = SettingsTable();
    // At least as many sets as rows, not exactly as many, since the loader goes on to set controls
    // after the table is done. It is an ASSERT because the loop below indexes the log up to the
    // table's size.
    ASSERT_GE(target.FLog.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(target.FLog[i].first, table[i].Control);
        EXPECT_EQ(target.FLog[i].second, Stored(table[i].Default)) << table[i].Key;
    }
    EXPECT_EQ(target.Value(cStyleControl), TStoredValue("Windows"s));
    // Value gives the last set, so this sees the switching off after the table pass and not the
    // table's own default for the control.
    EXPECT_EQ(target.Value(cTetraMeshingControl), TStoredValue(false));
    EXPECT_FALSE(target.Enabled(cTetraMeshingControl));
    EXPECT_FALSE(target.Enabled(cTetraSoftnessControl));
    EXPECT_TRUE(target.Enabled(cUseGpuControl));

    // Saved, the defaults give the file of a first run.
    SetWriteOnlyControls(target);
    // The target has been loaded and its write-only controls filled in, so each key has a real
    // value to be written.
    const TSettingsSaveResult saved = SaveSettings(target, FIni);
    ASSERT_TRUE(saved.Saved) << saved.Message;
    EXPECT_EQ(FileBytes(FIni), cDefaultFile);
}

// Proves two things for each kind: the exact line in the file, and that reading this line returns
// the same value. Floats are written as the single widened to a double with 15 significant digits:
// 0.02f is really 0.01999999955296516..., which gives 0.0199999995529652.
TEST_F(TSettingsFileTest, EachKindRoundTripsWithItsExactText)
{
    struct TCase
    {
        // The control's name, which is not always the key: "Floor height" is stored under the key
        // "Floor collision Value".
        const char* Control;
        TStoredValue Value;
        // The whole expected line, key and value, without its line end.
        const char* Line;
    };
    // The rows take the edges of each kind: a negative and the largest int32, a single that needs
    // an exponent (1e-5f becomes 9.99999974737875E-6, with no padding), one that is exact
    // (-123456.5), and a path with a space and a two-byte UTF-8 character.
    const TCase cases[] = {
        {"Gravity", false, "Gravity=0"},
        {"Spring reduction", true, "Use springs reduction=1"},
        {"Nb iterations", std::int32_t(-7), "Nb iterations Value=-7"},
        {"Per cent value", std::int32_t(2147483647), "Scale Value=2147483647"},
        {"Air resistance value", 0.02f, "Air resistance Value=0.0199999995529652"},
        {"Floor height", 1e-5f, "Floor collision Value=9.99999974737875E-6"},
        {"Inflate value", -123456.5f, "Inflate Value=-123456.5"},
        {"Interface style", "Carbon"s, "style=Carbon"},
        {"GMSH path", "/opt/gm sh/\xC3\xBC/gmsh"s, "Programme GMSH=/opt/gm sh/\xC3\xBC/gmsh"},
    };
    TFakeTarget target;
    // There is no file yet, so this fills the target with defaults of the right kinds; the cases
    // then overwrite some of them.
    LoadSettings(target, FIni, true);
    for (const TCase& c : cases)
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The branches have to be if constexpr: the lambda is compiled for each kind, and
                // SetString would not compile for a bool.
                if constexpr (std::is_same_v<T, bool>)
                    target.SetBool(c.Control, v);
                else if constexpr (std::is_same_v<T, std::int32_t>)
                    target.SetInteger(c.Control, v);
                else if constexpr (std::is_same_v<T, float>)
                    target.SetFloat(c.Control, v);
                else
                    target.SetString(c.Control, v);
            },
            c.Value);
    // SetWriteOnlyControls is left out here. Controls that were never set are saved as zero
    // values, which does no harm because only the lines of the cases are examined.
    ASSERT_TRUE(SaveSettings(target, FIni).Saved);
    const std::string text = FileBytes(FIni);

    TFakeTarget back;
    const TSettingsLoadResult loaded = LoadSettings(back, FIni, true);
    EXPECT_TRUE(loaded.Rejected.empty());
    for (const TCase& c : cases) {
        // The line ends on both sides make it a whole-line match: "Gravity=0" must not be found in
        // "Gravity=0.5" or at the end of a longer key. The first line of the file is a section
        // header, so even the first key has a line end before it.
        EXPECT_NE(text.find("\n"s + c.Line + "\n"), std::string::npos) << c.Line;
        // Exact equality is right for the floats: nine significant digits are enough to bring back
        // the same single, and the file holds up to 15.
        EXPECT_EQ(back.Value(c.Control), c.Value) << c.Control;
    }
    // A path makes tetra meshing available again.
    EXPECT_TRUE(back.Enabled(cTetraMeshingControl));
}

// A save edits the existing file instead of writing a new one. A known key is rewritten where it
// stands, a missing one is added at the end of its section, and whatever the table does not know
// is left as it was.
TEST_F(TSettingsFileTest, UnknownKeysSectionsAndLinesStayInPlace)
{
    // Each line tries one liberty: keys and section names in another case, spaces around the
    // equals sign, a foreign key and section, a semicolon inside a value and a blank line. "STYLE
    // = Carbon" has to be read as the style and come back as "style=Carbon", while the header
    // "[simulation PARAMETERS]" keeps its spelling.
    const std::string before = "; written by hand\r\n"
                               "[Scene]\r\n"
                               "STYLE = Carbon\r\n"
                               "Window left=12\r\n"
                               "\r\n"
                               "[My plug-in]\r\n"
                               "Path=C:\\x\\y;z\r\n"
                               "[simulation PARAMETERS]\r\n"
                               "gravity value=2.5\r\n"
                               "Obsolete key=5\r\n";
    TFakeTarget target;
    Load(target, before);
    EXPECT_EQ(target.Value("Interface style"), TStoredValue("Carbon"s));
    EXPECT_EQ(target.Value("Gravity value"), TStoredValue(2.5f));
    SetWriteOnlyControls(target);
    ASSERT_TRUE(SaveSettings(target, FIni).Saved);

    // The missing "Use springs reduction" goes in before the blank line that closes [Scene], not
    // after it, and "Inertia" follows the last line of its section. "Gravity Value" stays ahead of
    // "Inertia" although the save order of a new file is the other way round.
    const std::string after = FileBytes(FIni);
    // Known keys rewritten where they stood, under their own spelling; the rest kept, CR LF kept.
    EXPECT_TRUE(after.starts_with("; written by hand\r\n"
                                  "[Scene]\r\n"
                                  "style=Carbon\r\n"
                                  "Window left=12\r\n"
                                  "Use springs reduction=0\r\n"
                                  "\r\n"
                                  "[My plug-in]\r\n"
                                  "Path=C:\\x\\y;z\r\n"
                                  "[simulation PARAMETERS]\r\n"
                                  "Gravity Value=2.5\r\n"
                                  "Obsolete key=5\r\n"
                                  "Inertia=1\r\n"))
        << after;
    // Equal counts show that the added lines end in CR LF as well, and not only the ones that were
    // there.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(after.begin(), after.end(), '\r'));
    // If section names were matched by case when saving, the table's spelling would be appended as
    // a new section and the old one left with stale values.
    EXPECT_EQ(after.find("[Simulation parameters]"), std::string::npos) << "a second section appeared";
}

namespace {

// Damaged and hostile files: what does not parse gives the default, everything else is read.
struct TDamageCase
{
    // Becomes the end of the test's name, so it has to be unique and made of letters and digits.
    const char* Name;
    // A std::string and not a C string, so that a case may contain NUL bytes.
    std::string File;
    const char* Control;
    // Must have the control's own kind, since variants of different kinds never compare equal;
    // hence the explicit std::int32_t and the s suffixes.
    TStoredValue Expected;
    bool Rejected; ///< the value was present but unusable
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TSettingsDamageTest : public TSettingsFileTest, public ::testing::WithParamInterface<TDamageCase>
{
};

// Follows each damaged text with a section header of its own, so it is found whatever section the
// damage left open. It has to stay above cDamageCases, which uses it: objects in one file are
// initialised in the order of their definitions.
const std::string cGoodKey = "[Hair parameters]\nSoftness Value=0.75\n";

// Some rows are told apart by Rejected alone. 4294967298 is 2^32 + 2 and would wrap to 2, the very
// default, so only the rejection shows that it was refused. An unknown style falls back without a
// rejection, and a bool takes any whole number, so 2 means true but "no" is refused. In NulInValue
// the literal is split because "\06" would be read as a single octal escape. HugeLine puts 4 MiB
// on one line and still expects the next key to be read.
const TDamageCase cDamageCases[] = {
    {"FloatWord", "[Simulation parameters]\nGravity Value=abc\n", "Gravity value", 1.0f, true},
    {"FloatComma", "[Simulation parameters]\nGravity Value=1,5\n", "Gravity value", 1.0f, true},
    {"FloatTwoPoints", "[Simulation parameters]\nGravity Value=1.5.2\n", "Gravity value", 1.0f, true},
    {"FloatOverflow", "[Simulation parameters]\nGravity Value=1e40\n", "Gravity value", 1.0f, true},
    {"FloatNan", "[Simulation parameters]\nGravity Value=NAN\n", "Gravity value", 1.0f, true},
    {"FloatEmpty", "[Simulation parameters]\nGravity Value=\n", "Gravity value", 1.0f, true},
    {"FloatLowerE", "[Simulation parameters]\nGravity Value=2.5e-06\n", "Gravity value", 2.5e-6f, false},
    {"IntFraction", "[Simulation parameters]\nNb iterations Value=3.5\n", "Nb iterations", std::int32_t(2),
     true},
    {"IntTooLarge", "[Simulation parameters]\nNb iterations Value=4294967298\n", "Nb iterations",
     std::int32_t(2), true},
    {"IntHex", "[Simulation parameters]\nNb iterations Value=0x10\n", "Nb iterations", std::int32_t(2), true},
    {"BoolWord", "[Simulation parameters]\nGravity=no\n", "Gravity", true, true},
    {"BoolTwo", "[Simulation parameters]\nInflate=2\n", "Inflate", true, false},
    {"BoolZero", "[Simulation parameters]\nGravity=0\n", "Gravity", false, false},
    {"StyleOtherCase", "[Scene]\nstyle=carbon\n", "Interface style", "Windows"s, false},
    {"StyleUnknown", "[Scene]\nstyle=Motif\n", "Interface style", "Windows"s, false},
    {"PathControlByte", "[Dynamic parameters]\nProgramme GMSH=/usr/bin/\x1b[31mgmsh\n", "GMSH path", ""s,
     true},
    {"PathBrokenUtf8", "[Dynamic parameters]\nProgramme GMSH=/usr/\xC3(/gmsh\n", "GMSH path", ""s, true},
    {"NulInValue",
     "[Simulation parameters]\nNb Sub Samples Value=1\0"
     "6\n"s,
     "Nb Sub Samples", std::int32_t(4), true},
    {"BinaryLines", "\x7F\x45LF\x02\x01\x01\0\0\0\n\xFF\xFE[\x01]\n"s + cGoodKey + "[Scene]\nstyle=Carbon\n",
     "Interface style", "Carbon"s, false},
    {"HugeLine", "[Simulation parameters]\n" + std::string(4 << 20, 'z') + "\nInflate Value=-3\n",
     "Inflate value", -3.0f, false},
    {"HugeValue", "[Simulation parameters]\nInflate Value=" + std::string(1 << 20, '7') + "\n",
     "Inflate value", 10.0f, true},
    {"CrOnly", "[Simulation parameters]\rNb Sub Samples Value=8\r", "Nb Sub Samples", std::int32_t(8), false},
    {"MissingSection", "[Simulation parameter]\nNb Sub Samples Value=8\n", "Nb Sub Samples", std::int32_t(4),
     false},
    {"KeyInWrongSection", "[Scene]\nGravity Value=3\n", "Gravity value", 1.0f, false},
    {"SectionWithoutBracket", "[Simulation parameters\nGravity Value=3\n", "Gravity value", 1.0f, false},
};

} // namespace

// Runs each case twice over: once to see the default or value that the damaged file gives, and
// once after a save, when the file must load with nothing rejected and the same result.
TEST_P(TSettingsDamageTest, GivesTheDefaultForWhatDoesNotParse)
{
    const TDamageCase& c = GetParam();
    TFakeTarget target;
    // The text of each case ends in a line end, so the header of cGoodKey starts a line of its
    // own.
    const TSettingsLoadResult loaded = Load(target, c.File + cGoodKey);
    EXPECT_EQ(target.Value(c.Control), c.Expected);
    // Compares whether anything at all was rejected, so a case that expects no rejection also
    // fails when some other key is refused.
    EXPECT_EQ(!loaded.Rejected.empty(), c.Rejected);
    EXPECT_EQ(target.Value("Hair softness"), TStoredValue(0.75f)) << "a good key after the damage was lost";

    // Saving keeps the damaged lines that are not ours and replaces the bad values.
    SetWriteOnlyControls(target);
    // For FloatWord, "Gravity Value=abc" is replaced by the value now in the control, "Gravity
    // Value=1", which is why the second load finds nothing to reject.
    const TSettingsSaveResult saved = SaveSettings(target, FIni);
    ASSERT_TRUE(saved.Saved) << saved.Message;
    TFakeTarget back;
    EXPECT_TRUE(LoadSettings(back, FIni, true).Rejected.empty());
    EXPECT_EQ(back.Value(c.Control), c.Expected);
}

// The lambda names each test after its case, so a failure reads .../FloatWord instead of .../0.
INSTANTIATE_TEST_SUITE_P(Damage, TSettingsDamageTest, ::testing::ValuesIn(cDamageCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The third argument of LoadSettings says whether a device is present. Without one it overrides
// the file: the control ends up false and disabled even though the file says 1.
TEST_F(TSettingsFileTest, UseGpuIsOffAndDisabledWithoutADevice)
{
    TFakeTarget target;
    WriteBytes(FIni, "[Simulation parameters]\nUse GPU=1\nUse Multithread=1\n");
    LoadSettings(target, FIni, false);
    EXPECT_EQ(target.Value(cUseGpuControl), TStoredValue(false));
    EXPECT_FALSE(target.Enabled(cUseGpuControl));
    // Never ticked on the way, so its handler never took the multithreading away.
    for (const auto& [control, value] : target.FLog) {
        // The final value alone would not show a true that was set and then taken back, so each
        // logged set of this control is checked.
        if (control == cUseGpuControl) {
            EXPECT_EQ(value, TStoredValue(false));
        }
    }

    // Devices probed after loading: the same rule.
    TFakeTarget later;
    // FIni still holds "Use GPU=1" from above, as nothing was saved since, so with a device the
    // control comes up true and ApplyGpuAvailability has something to switch off.
    LoadSettings(later, FIni, true);
    EXPECT_EQ(later.Value(cUseGpuControl), TStoredValue(true));
    ApplyGpuAvailability(later, false);
    EXPECT_EQ(later.Value(cUseGpuControl), TStoredValue(false));
    EXPECT_FALSE(later.Enabled(cUseGpuControl));
}

// Two reasons to refuse a save, each with its own message and with the file left alone: the file
// is read-only, or it is over the size limit.
TEST_F(TSettingsFileTest, AFileThatCannotBeWrittenIsReportedAndKept)
{
    const std::string before = "[Scene]\nstyle=Carbon\n[Mine]\nkept=1\n";
    TFakeTarget target;
    Load(target, before);
    SetWriteOnlyControls(target);

    // Replaces the whole mode, so no write bit is left for anyone.
    fs::permissions(FIni, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const TSettingsSaveResult readOnly = SaveSettings(target, FIni);
    EXPECT_FALSE(readOnly.Saved);
    EXPECT_NE(readOnly.Message.find("read-only"), std::string::npos) << readOnly.Message;
    EXPECT_EQ(FileBytes(FIni), before);

    // Too large to be a settings file: neither read nor overwritten.
    fs::permissions(FIni, fs::perms::owner_write, fs::perm_options::add);
    // One byte over the limit, the smallest size that must be refused. Write permission was given
    // back first, both for the resize and so that the next refusal can only come from the size.
    fs::resize_file(FIni, cMaxIniFileSize + 1);
    TFakeTarget fresh;
    EXPECT_EQ(LoadSettings(fresh, FIni, true).State, TIniFileState::ifsUnreadable);
    // The file still starts with "style=Carbon", so Windows shows that an oversized file is not
    // read even in part, and that the controls get their defaults all the same.
    EXPECT_EQ(fresh.Value(cStyleControl), TStoredValue("Windows"s));
    const TSettingsSaveResult tooLarge = SaveSettings(target, FIni);
    EXPECT_FALSE(tooLarge.Saved);
    EXPECT_NE(tooLarge.Message.find("too many"), std::string::npos) << tooLarge.Message;
    EXPECT_EQ(fs::file_size(FIni), cMaxIniFileSize + 1);
}

// A text with a line break cannot be stored on one line. The save leaves the old line for that
// key, writes the rest, and still reports Saved, with the key named in Message; so a Message does
// not by itself mean failure.
TEST_F(TSettingsFileTest, AStringThatWouldBreakTheFileKeepsItsFormerValue)
{
    TFakeTarget target;
    Load(target, "[Dynamic parameters]\nProgramme GMSH=/usr/bin/gmsh\n");
    SetWriteOnlyControls(target);
    // Written as it is, this would become three lines: a path, a [Scene] header and a style.
    target.SetString(cGmshPathControl, "/tmp/x\n[Scene]\nstyle=Carbon");
    const TSettingsSaveResult saved = SaveSettings(target, FIni);
    EXPECT_TRUE(saved.Saved);
    EXPECT_NE(saved.Message.find("\"Programme GMSH\""), std::string::npos) << saved.Message;
    TFakeTarget back;
    LoadSettings(back, FIni, true);
    EXPECT_EQ(back.Value(cGmshPathControl), TStoredValue("/usr/bin/gmsh"s));
    // The style was never in the loaded file, so its default was saved. Carbon here would mean
    // that part of the path had been read as a setting.
    EXPECT_EQ(back.Value(cStyleControl), TStoredValue("Windows"s));
}
