// The wind files: the preset round trip, damaged files refused whole, the generated wind.
#include "app/run/WindControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <sys/stat.h>

#include "app/run/RunPanel.h"
#include "simulation/EngineHost.h"
#include "simulation/SimulationWorld.h"
#include "tests/simulation/MeshFixtures.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/CaseNames.h"
#include "tests/support/FifoSwap.h"

namespace tl::app {
namespace {

namespace c = control;
using testsupport::PrintTo;

// Each test gets its own headless world, panel and empty temporary folder, with one wind control
// wired to them. The parameterised fixtures below derive from this one, so damaged, unreadable and
// swapped files all meet the same set-up.
class TWindControlTest : public ::testing::Test
{
protected:
    TWindControlTest() : FWorld(FHost), FWind(FPanel, FWorld), FFolder(FTemp.Path())
    {
        // The tests read and write through FAirResistance without a null check, so it has to exist
        // before the first test body runs. The force field is not made here; the one test that
        // needs it creates its own.
        FWorld.FAirResistance = std::make_unique<simulation::TAirResistance>();
        // Messages are collected in FMessages, so a test can compare the text the user would have
        // been shown.
        FWind.FShowMessage = [this](const std::string& m) { FMessages.push_back(m); };
    }
    void Write(const char* name, const std::string& text) const { (void)FTemp.Write(name, text); }

    // Members are built in this order: the host before the world that takes it, the panel and
    // world before the control that takes both, and the temporary folder before FFolder copies its
    // path. Moving one changes what the constructor hands on.
    simulation::THeadlessEngineHost FHost;
    simulation::TSimulationWorld FWorld;
    TRunPanelValues FPanel;
    TWindControl FWind;
    simulation::testing::TTempFolder FTemp;
    std::filesystem::path FFolder;
    std::vector<std::string> FMessages;
};

// Saves one set of values, overwrites panel and world with the defaults, then loads the preset.
// Without the overwrite in between, the checks would pass even if the load did nothing.
TEST_F(TWindControlTest, PresetReadsBackExactly)
{
    TWindValues v;
    v.Turn = 30;
    v.Pitch = -20;
    // Nine significant digits are what a float needs to survive a trip through decimal text; a
    // file written with fewer would fail the bit comparison below.
    v.Direction = {0.123456791f, -0.5f, 0.862729967f};
    v.Strength = 12.3;
    v.Random = 0.7;
    v.DeltaStrength = 2.5;
    v.DeltaTurn = 40;
    v.DeltaPitch = 10;
    v.DeltaTime = 12;
    FWind.ApplyValues(v);
    FWind.SavePreset(FFolder, "Breeze");
    FWind.ApplyValues(TWindValues{});
    FWind.SelectPreset(FFolder, "Breeze");
    EXPECT_EQ(FPanel.Value(c::cWindTurn), 30);
    EXPECT_EQ(FPanel.Value(c::cWindPitch), -20);
    const auto& d = FWorld.FAirResistance->FWindDirection;
    // memcmp is stricter than comparing with ==, which would accept -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(&d, &v.Direction, sizeof d), 0) << "the direction comes back bit for bit";
    EXPECT_EQ(FPanel.Value(c::cWindStrength), 12.3);
    EXPECT_EQ(FPanel.Value(c::cDeltaTime), 12);
    // The panel keeps 12.3 as a double, the world as a float. The expected value is therefore
    // 12.3f: the float widened to double is not equal to 12.3.
    EXPECT_EQ(FWorld.FAirResistance->FWindStrength, 12.3f);
    // A preset name becomes a file name inside the folder. One that climbs out of it or starts
    // with a dot is refused by an exception.
    EXPECT_THROW(FWind.SavePreset(FFolder, "../escape"), EWindFileError);
    EXPECT_THROW(FWind.SavePreset(FFolder, ".hidden"), EWindFileError);
}

struct TDamagedCase
{
    // Becomes the last part of the test's name, so it must be unique in its list and hold only
    // letters, digits or underscores.
    const char* Name;
    // The whole content of the file. It passes through a C string, so a case cannot contain a zero
    // byte: the text would end there.
    const char* Text;
    const char* Says; ///< a piece of the message
};

class TDamagedWindTest : public TWindControlTest, public ::testing::WithParamInterface<TDamagedCase>
{
};

// The panel is first set to 4.0 and 11, values found in none of the damaged texts. If the load
// applied even the good values ahead of the bad one, such as Turn 30, the last two checks would
// show it.
TEST_P(TDamagedWindTest, IsRefusedAndNothingChanges)
{
    const TDamagedCase& p = GetParam();
    Write("Bad.wnd", p.Text);
    FPanel.SetValue(c::cWindStrength, 4.0);
    FPanel.SetValue(c::cWindTurn, 11);
    try {
        FWind.SelectPreset(FFolder, "Bad");
        // FAIL leaves the test body by returning, so the handler below does not catch it. An
        // exception of another type is not caught here either and fails the test.
        FAIL() << "accepted";
    } catch (const EWindFileError& e) {
        EXPECT_NE(std::string(e.what()).find(p.Says), std::string::npos) << e.what();
    }
    EXPECT_EQ(FPanel.Value(c::cWindStrength), 4.0);
    EXPECT_EQ(FPanel.Value(c::cWindTurn), 11);
}

// One line with all eleven values in the order of the file. Its Turn of 30 differs from the
// panel's starting 0, which lets other tests tell whether it was applied.
constexpr const char* cGood = "Turn:30;Pitch:-20;X Direction:0;Y Direction:0;Z Direction:1;Strength:2;Random:0.5;"
                              "Delta Strength:1;Delta Turn:10;Delta Pitch:5;Delta Time:10";

// The first three texts lack values; the others have all eleven with a single one spoiled, so the
// message must name the right cause. "1,234.500" must not be read as 1 or as 1234.5. 1e300 is a
// valid double but far above the largest float, about 3.4e38, so a range check has to stop it
// rather than the number parser.
INSTANTIATE_TEST_SUITE_P(
    Files, TDamagedWindTest,
    ::testing::Values(
        TDamagedCase{"Empty", "", "0 of the 11 values"},
        TDamagedCase{"Garbage", "\x01\xff garbage line without pairs", "of the 11 values"},
        TDamagedCase{"Truncated", "Turn:30;Pitch:-20;X Direction:0;Y Dir", "of the 11 values"},
        TDamagedCase{"TurnNotWhole", "Turn:30.5;Pitch:-20;X Direction:0;Y Direction:0;Z Direction:1;Strength:2;"
                                     "Random:0.5;Delta Strength:1;Delta Turn:10;Delta Pitch:5;Delta Time:10",
                     "Turn is not a whole number"},
        TDamagedCase{"GroupedThousands", "Turn:30;Pitch:-20;X Direction:0;Y Direction:0;Z Direction:1;"
                                         "Strength:1,234.500;Random:0.5;Delta Strength:1;Delta Turn:10;"
                                         "Delta Pitch:5;Delta Time:10",
                     "not a number"},
        TDamagedCase{"NotANumber", "Turn:30;Pitch:-20;X Direction:NAN;Y Direction:0;Z Direction:1;Strength:2;"
                                   "Random:0.5;Delta Strength:1;Delta Turn:10;Delta Pitch:5;Delta Time:10",
                     "X Direction is not a number"},
        TDamagedCase{"PitchBeyondRange", "Turn:30;Pitch:-200;X Direction:0;Y Direction:0;Z Direction:1;Strength:2;"
                                         "Random:0.5;Delta Strength:1;Delta Turn:10;Delta Pitch:5;Delta Time:10",
                     "Pitch is outside"},
        TDamagedCase{"StrengthBeyondRange", "Turn:30;Pitch:-20;X Direction:0;Y Direction:0;Z Direction:1;"
                                            "Strength:1e300;Random:0.5;Delta Strength:1;Delta Turn:10;"
                                            "Delta Pitch:5;Delta Time:10",
                     "Strength is outside"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The load takes two files, and neither may take effect unless both are good. Here the saved wind
// is fine and the frame file is damaged, so the panel must stay untouched.
TEST_F(TWindControlTest, ADamagedFrameFileIsRefusedWhole)
{
    Write(cSavedWindFile, cGood);
    // The first frame line is good and the second has a letter for its strength. The good line
    // must not be kept either.
    Write(cAnimatedWindFile, "Strength:1.000;Random:0.000;Turn:0;Pitch:0\r\nStrength:x;Random:0;Turn:0;Pitch:0\r\n");
    EXPECT_THROW(FWind.LoadLastDynamicWind(FFolder), EWindFileError);
    EXPECT_TRUE(FWind.FrameLines().empty());
    EXPECT_EQ(FPanel.Value(c::cWindTurn), 0) << "the saved wind was not applied either";
    // With the saved wind gone the result is different in kind: a missing file gives false and a
    // message, while a damaged one throws. The damaged frame file is still there and must not turn
    // this into an exception.
    std::filesystem::remove(FFolder / cSavedWindFile);
    EXPECT_FALSE(FWind.LoadLastDynamicWind(FFolder));
    EXPECT_EQ(FMessages.back(), "Warning, no saved wind file found (Saved wind.rwd).");
}

// What is not a wind file is refused with a message before it is read: a fifo would block the window
// for ever, and a file larger than the format can hold would be read whole into memory.
struct TUnreadableCase
{
    const char* Name;
    const char* File; ///< the file made in place of a wind file
    // Tells the test how to build the thing found under the file's name.
    enum TKind : std::uint8_t
    {
        kFifo,
        kFolder,
        kPadded, ///< a good first line, then more bytes than such a file can hold
        kSparse, ///< 3 GB of zeros (a sparse file: no disk is used)
    } Kind;
    const char* Says;
};

class TUnreadableWindTest : public TWindControlTest, public ::testing::WithParamInterface<TUnreadableCase>
{
};

TEST_P(TUnreadableWindTest, IsRefusedAndNothingChanges)
{
    const TUnreadableCase& p = GetParam();
    const std::filesystem::path file = FFolder / p.File;
    // The frame cases need a good saved wind beside them, or the load would stop at the missing
    // file and never reach the frames. When the saved wind is itself the case it is not written
    // first, since mkfifo fails on a name that exists.
    if (p.File != std::string(cSavedWindFile))
        Write(cSavedWindFile, cGood);
    switch (p.Kind) {
    case TUnreadableCase::kFifo:
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
    case TUnreadableCase::kFolder:
        std::filesystem::create_directory(file);
        break;
    case TUnreadableCase::kPadded:
        // The first line would parse, so only the size of a little over 5000 bytes can get this
        // file refused.
        Write(p.File, std::string(cGood) + "\r\n" + std::string(5000, ' '));
        break;
    case TUnreadableCase::kSparse:
        Write(p.File, "");
        // The cast comes before the shift because 3 << 30 is 3,221,225,472, more than a 32-bit int
        // can hold.
        std::filesystem::resize_file(file, std::uintmax_t(3) << 30);
        break;
    }
    FPanel.SetValue(c::cWindStrength, 4.0);
    try {
        // Presets are selected by name without the extension, so "Fifo.wnd" is asked for as
        // "Fifo". The saved wind and the frames have fixed names and are loaded together.
        if (std::string(p.File).ends_with(cWindPresetExtension))
            FWind.SelectPreset(FFolder, std::string(p.File).substr(0, std::string(p.File).find('.')));
        else
            (void)FWind.LoadLastDynamicWind(FFolder);
        FAIL() << "accepted";
    } catch (const EWindFileError& e) {
        EXPECT_NE(std::string(e.what()).find(p.Says), std::string::npos) << e.what();
        // The load of the last wind involves two files, so the message must also say which one was
        // refused.
        EXPECT_NE(std::string(e.what()).find(p.File), std::string::npos) << e.what();
    }
    EXPECT_EQ(FPanel.Value(c::cWindStrength), 4.0);
    EXPECT_TRUE(FWind.FrameLines().empty());
}

// Presets, saved wind and frames each meet a FIFO and an oversized file, because each kind is
// opened on its own path through the control. The frame file may be much longer than the others,
// hence the 3 GB case for it.
INSTANTIATE_TEST_SUITE_P(
    Files, TUnreadableWindTest,
    ::testing::Values(
        TUnreadableCase{"FifoPreset", "Fifo.wnd", TUnreadableCase::kFifo, "not a regular file"},
        TUnreadableCase{"FolderPreset", "Folder.wnd", TUnreadableCase::kFolder, "not a regular file"},
        TUnreadableCase{"PaddedPreset", "Padded.wnd", TUnreadableCase::kPadded, "more than such a file can"},
        TUnreadableCase{"FifoSavedWind", cSavedWindFile, TUnreadableCase::kFifo, "not a regular file"},
        TUnreadableCase{"PaddedSavedWind", cSavedWindFile, TUnreadableCase::kPadded,
                        "more than such a file can"},
        TUnreadableCase{"FifoFrames", cAnimatedWindFile, TUnreadableCase::kFifo, "not a regular file"},
        TUnreadableCase{"HugeFrames", cAnimatedWindFile, TUnreadableCase::kSparse,
                        "more than such a file can"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Two valid frames with CR LF line ends, 88 bytes in all.
constexpr const char* cFrames = "Strength:1.000;Random:0.000;Turn:0;Pitch:0\r\n"
                                "Strength:2.000;Random:0.000;Turn:5;Pitch:0\r\n";

// Each wind file is opened once and checked as opened: a FIFO put at its name at any moment, even
// between a look at the name and the open, is refused at once and never waited on.
struct TSwappedCase
{
    const char* Name;
    const char* File;  ///< the name a FIFO comes and goes under
    const char* Bytes; ///< what the regular file there holds
};

class TSwappedWindTest : public TWindControlTest, public ::testing::WithParamInterface<TSwappedCase>
{
};

// Which of the two a read meets, file or FIFO, is a matter of timing, so both a normal load and a
// refusal count as correct. What fails the test is a read that never returns or an error of
// another kind.
TEST_P(TSwappedWindTest, AFifoSwappedInNeverHoldsTheWindow)
{
    const TSwappedCase& p = GetParam();
    Write(cSavedWindFile, cGood);
    Write(cAnimatedWindFile, cFrames);
    const bool preset = std::string(p.File).ends_with(cWindPresetExtension);
    const bool returned = testsupport::ReadsReturnWhileAFifoSwapsIn(FFolder / p.File, p.Bytes, [&] {
        // The exception is handled inside the callback so that a refusal ends just this read and
        // the helper can go on with the next.
        try {
            if (preset)
                FWind.SelectPreset(FFolder, "Swapped");
            else
                (void)FWind.LoadLastDynamicWind(FFolder);
        } catch (const EWindFileError& e) {
            if (std::string(e.what()).find("is not a regular file") == std::string::npos)
                ADD_FAILURE() << e.what();
        }
    });
    EXPECT_TRUE(returned) << "a read of " << p.File << " stayed blocked at the FIFO";
}

// The bytes are valid for each file, so a read that meets the regular file has no reason to throw.
INSTANTIATE_TEST_SUITE_P(Files, TSwappedWindTest,
                         ::testing::Values(TSwappedCase{"Preset", "Swapped.wnd", cGood},
                                           TSwappedCase{"SavedWind", cSavedWindFile, cGood},
                                           TSwappedCase{"Frames", cAnimatedWindFile, cFrames}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A wind file takes memory for what it holds: two frame lines are not read into room for a million.
TEST_F(TWindControlTest, ReadingTakesTheMemoryOfTheFilesNotOfTheirBounds)
{
    Write(cSavedWindFile, cGood);
    Write(cAnimatedWindFile, cFrames);
    bool loaded = false;
    // Looks at the largest single allocation during the load. The limit is 64 << 10, or 65,536
    // bytes: ample for these short files, but far too little for a buffer sized by the greatest
    // permitted number of lines.
    const std::size_t largest =
        testsupport::LargestAllocationDuring([&] { loaded = FWind.LoadLastDynamicWind(FFolder); });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(FWind.FrameLines().size(), 2u);
    EXPECT_LT(largest, std::size_t(64) << 10);
}

// Generates a wind into the folder, clears the values, loads the files again and replays one
// frame. The clearing makes sure that Turn 30 comes from the saved wind.
TEST_F(TWindControlTest, GeneratedWindReadsBackAndReplaysFrameByFrame)
{
    FWind.ApplyValues(ParseWindLine(cGood, "test"));
    // A fixed seed makes the engine yield the same numbers on each run.
    std::mt19937 random(7);
    FWind.GenerateDynamicWind(FFolder, 30, random);
    ASSERT_GT(FWind.FrameLines().size(), 30u);
    FWind.ApplyValues(TWindValues{});
    ASSERT_TRUE(FWind.LoadLastDynamicWind(FFolder));
    EXPECT_EQ(FPanel.Value(c::cWindTurn), 30);
    EXPECT_GT(FWind.FrameLines().size(), 30u);
    // The frame's values are random, so the expected ones are parsed from the loaded line itself,
    // then compared with what ApplyFrame puts on the panel.
    const TWindFrame f = ParseWindFrameLine(FWind.FrameLines()[5], "test");
    FWind.ApplyFrame(5);
    EXPECT_EQ(FPanel.Value(c::cWindTurn), f.Turn);
    EXPECT_EQ(FPanel.Value(c::cWindStrength), f.Strength);
    FWind.ApplyFrame(100000); // past the lines: unchanged
    EXPECT_EQ(FPanel.Value(c::cWindTurn), f.Turn);
}

TEST_F(TWindControlTest, ArrowAndForceFieldMoveTheWorldsForces)
{
    int changes = 0;
    FWind.FWindChanged = [&] { ++changes; };
    // The two directions part ways. The first goes to the world at unit length: {0, 3, 4} has
    // length 5 and becomes {0, 0.6, 0.8}. The second is kept as given, so its Y stays 4.
    FWind.SetArrowDirection({0.0f, 3.0f, 4.0f}, {0.0f, 4.0f, 3.0f});
    EXPECT_FLOAT_EQ(FWorld.FAirResistance->FWindDirection.Y, 0.6f);
    EXPECT_FLOAT_EQ(FWorld.FAirResistance->FWindDirection.Z, 0.8f);
    EXPECT_EQ(FWind.Values().Direction.Y, 4.0f) << "the files keep the arrow's own direction";
    FWorld.FForceField = std::make_unique<simulation::TForceField>();
    // X at 100: 25 units to the camera's right of the base.
    const foundation::TVector3f centre = ForceFieldCentre({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, 100, 0);
    FWind.SetForceFieldCentre(centre);
    // The shift runs along the second argument, {0, 0, -1}: Z is 3 + 25 * -1 = -22, and X stays at
    // the base's 1.
    EXPECT_EQ(FWorld.FForceField->FCentre.Z, -22.0f);
    EXPECT_EQ(FWorld.FForceField->FCentre.X, 1.0f);
    // Panel and world are both set by hand, so the zero afterwards can only come from ResetWind.
    FPanel.SetValue(c::cWindStrength, 5.0);
    FWorld.FAirResistance->FWindStrength = 5.0f;
    FWind.ResetWind();
    EXPECT_EQ(FWorld.FAirResistance->FWindStrength, 0.0f);
    // One call each from the arrow, the force field centre and the reset. Writing to the panel or
    // the world directly, as above, is not counted.
    EXPECT_EQ(changes, 3) << "each change reaches the device in GPU mode";
}

TEST(TWindFramesTest, GustsFollowTheirRules)
{
    std::mt19937 random(11);
    TWindValues v;
    v.Strength = 3.0;
    v.Turn = 170;
    v.Pitch = 80;
    // The random ranges are wide on purpose: with so short a gust they must still leave the base
    // values untouched.
    v.DeltaTime = 1;
    v.DeltaTurn = 30;
    v.DeltaPitch = 45;
    // Delta time 1: two lines per gust, both at the base values.
    for (const std::string& line : GenerateWindFrames(v, 9, random))
        EXPECT_EQ(line, "Strength:3.000;Random:0.000;Turn:170;Pitch:80");

    // Turns past 180 wrap, pitches stay within 90; the last gust is written whole.
    v.DeltaTime = 10;
    // The count is a minimum. For 30 lines the result has at least 31, and since the number is
    // even, at least 32.
    const std::vector<std::string> lines = GenerateWindFrames(v, 30, random);
    EXPECT_GE(lines.size(), 31u);
    EXPECT_EQ(lines.size() % 2, 0u) << "each gust rises and falls";
    bool wrapped = false;
    for (const std::string& line : lines) {
        const TWindFrame f = ParseWindFrameLine(line, "test");
        // The base turn is 170 and may change by up to 30. A negative turn can thus only come from
        // wrapping: 185, for instance, becomes -175.
        wrapped |= f.Turn < 0;
        // Without the limit, 80 plus a change of up to 45 could reach 125.
        EXPECT_LE(f.Pitch, 90);
    }
    EXPECT_TRUE(wrapped);
}

TEST(TWindFramesTest, NumbersStayReadableAndFinite)
{
    // 12345.678 is first rounded to five significant digits, 12346, and then written with three
    // decimals. 1234.5 has five digits already and only gains zeros.
    EXPECT_EQ(FormatWindFrameLine({1234.5, 12345.678, -5, 3}), "Strength:1234.500;Random:12346.000;Turn:-5;Pitch:3")
        << "no digit grouping, 5 significant digits";
    std::mt19937 random(3);
    TWindValues v;
    // With a base strength of zero, anything computed relative to it risks a division by zero. The
    // lines must still parse to finite numbers.
    v.Strength = 0.0; // the form's default
    v.Random = 2.0;
    v.DeltaStrength = 5.0;
    v.DeltaTime = 4;
    for (const std::string& line : GenerateWindFrames(v, 20, random)) {
        const TWindFrame f = ParseWindFrameLine(line, "test");
        EXPECT_TRUE(std::isfinite(f.Random)) << line;
        EXPECT_TRUE(std::isfinite(f.Strength)) << line;
    }
}

} // namespace
} // namespace tl::app
