// Dynamic-morph preset text: a round trip keeps every field, numbers are written with '.' and the
// single value's 15 digits, names that would shift the fields are refused, and a damaged file gives
// its line's number and no wire at all.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/presets/MorphPresets.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/CaseNames.h"
#include "tests/support/FifoSwap.h"
#include "tests/support/TestFolder.h"

namespace tl::app {
namespace {

using testsupport::PrintTo;

TMorphPresetLine Wire(std::int32_t reference, std::string upMorph)
{
    TMorphPresetLine line;
    line.ReferenceNode = reference;
    line.LeftNode = reference + 1;
    line.UpNode = reference + 2;
    line.Softness = 0.05f;
    line.Morphs = {std::move(upMorph), "Belly Down", "Belly-L", "Belly_R"};
    line.MaximumDeformations = {1.0f, -0.5f, 2.25f, 0.1f};
    line.Gravity = 1.0f;
    line.Iterations = 3;
    return line;
}

TEST(TMorphPresetsTest, RoundTripKeepsEveryFieldAndWritesTheKnownText)
{
    // Under a comma-decimal locale too, when the system has one.
    (void)std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::vector<TMorphPresetLine> wires = {Wire(12, "Belly Up"), Wire(40, "Chest Up")};
    const std::string text = FormatMorphPreset(wires);
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "Reference Node:12;Left Node:13;Up Node:14;Softness:0.0500000007450581;Up Morph:Belly Up;"
              "Maximum Deformation:1;Down Morph:Belly Down;Maximum Deformation:-0.5;Left Morph:Belly-L;"
              "Maximum Deformation:2.25;Right Morph:Belly_R;Maximum Deformation:0.100000001490116;"
              "Gravity:1;Iterations:3;");
    const TMorphPresetParse read = ParseMorphPreset(text);
    ASSERT_TRUE(read.Ok()) << read.Error;
    EXPECT_EQ(read.Lines, wires);
    EXPECT_TRUE(FormatMorphPreset({}).empty());
    EXPECT_TRUE(ParseMorphPreset("").Ok());
    (void)std::setlocale(LC_ALL, "C");
}

TEST(TMorphPresetsTest, NamesThatWouldShiftTheFieldsAreRefused)
{
    for (const char* bad : {"Up:Left", "Up;", ";", "two\nlines", "tab\there", "Bauch\xfc"})
        EXPECT_FALSE(MorphNameError(bad).empty()) << bad;
    EXPECT_TRUE(MorphNameError("Belly Up (2)").empty());
    EXPECT_TRUE(MorphNameError("Bäuchlein ↑").empty());
    EXPECT_THROW((void)FormatMorphPreset({Wire(1, "Up;Down")}), std::invalid_argument);
    for (const char* bad : {"", "..", "a/b", "a\\b", "tab\there"})
        EXPECT_FALSE(PresetNameError(bad).empty()) << bad;
    EXPECT_TRUE(PresetNameError("Belly wires").empty());
}

struct TDamageCase
{
    const char* Name;
    std::string Text;
    const char* Error;
};

class TMorphPresetDamageTest : public ::testing::TestWithParam<TDamageCase>
{
};

TEST_P(TMorphPresetDamageTest, ReportsTheLineAndKeepsNoWire)
{
    const TMorphPresetParse read = ParseMorphPreset(GetParam().Text);
    EXPECT_TRUE(read.Lines.empty());
    EXPECT_EQ(read.Error, GetParam().Error);
}

std::string Good()
{
    return FormatMorphPresetLine(Wire(3, "Up")) + "\r\n";
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TMorphPresetDamageTest,
    ::testing::Values(
        TDamageCase{"Truncated", Good() + Good().substr(0, 60), "Line 2: 28 pieces expected, 8 found."},
        TDamageCase{"EmptyName", Replace(Good(), "Up Morph:Up", "Up Morph:"),
                    "Line 1: 28 pieces expected, 27 found."},
        TDamageCase{"NameWithColon", Replace(Good(), "Up Morph:Up", "Up Morph:U:p"),
                    "Line 1: 28 pieces expected, 29 found."},
        TDamageCase{"NotANumber", Good() + Replace(Good(), "Softness:", "Softness:x"),
                    "Line 2: a value is not a number."},
        TDamageCase{"CommaDecimal", Replace(Good(), "Softness:0.05", "Softness:0,05"),
                    "Line 1: a value is not a number."},
        TDamageCase{"NotFinite", Replace(Good(), "Gravity:1", "Gravity:NAN"),
                    "Line 1: a value is not a number."},
        TDamageCase{"IndexBeyond32Bits", Replace(Good(), "Reference Node:3", "Reference Node:99999999999"),
                    "Line 1: a value is not a number."},
        TDamageCase{"NegativeReference", Replace(Good(), "Reference Node:3", "Reference Node:-3"),
                    "Line 1: the reference node is negative."},
        TDamageCase{"WrongKey", "\r\n" + Replace(Good(), "Gravity:", "Gravité:"),
                    "Line 2: \"Gravity\" expected, \"Gravité\" found."},
        // Names the writer refuses are refused on reading too, or the next save of the wires would fail.
        TDamageCase{"NameWithCarriageReturn", Good() + Replace(Good(), "Up Morph:Up", "Up Morph:U\rp"),
                    "Line 2: A morph-controller name must hold one line."},
        TDamageCase{"NameWithNul",
                    Replace(Good(), "Down Morph:Belly Down", std::string("Down Morph:Bel\0ly", 17)),
                    "Line 1: The morph-controller name 'Bel\\x00ly' must not contain control characters."},
        TDamageCase{"NameWithEscape", Replace(Good(), "Left Morph:Belly-L", "Left Morph:\x1b[2J"),
                    "Line 1: The morph-controller name '\\x1B[2J' must not contain control characters."},
        TDamageCase{"NameWithDelete", Replace(Good(), "Right Morph:Belly_R", "Right Morph:R\x7f"),
                    "Line 1: The morph-controller name 'R\\x7F' must not contain control characters."},
        TDamageCase{"NameNotUtf8", Replace(Good(), "Up Morph:Up", "Up Morph:Bauch\xfc"),
                    "Line 1: The morph-controller name 'Bauch\\xFC' is not UTF-8 text."}),
    [](const auto& info) { return std::string(info.param.Name); });

// What is no preset file is refused by its name before it is read: a fifo would block the window for
// ever at its open, and a file larger than a preset can be would be read whole into memory.
TEST(TMorphPresetFileTest, WhatIsNoPresetFileIsRefusedBeforeItIsRead)
{
    const testsupport::TTestFolder ownFolder("tl-dmo");
    const std::filesystem::path& folder = ownFolder.Path();
    std::ofstream(folder / "Good.dmo", std::ios::binary) << Good();
    ASSERT_EQ(::mkfifo((folder / "Fifo.dmo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "Folder.dmo");
    std::ofstream(folder / "Huge.dmo", std::ios::binary) << Good();
    std::filesystem::resize_file(folder / "Huge.dmo", std::uintmax_t(3) << 30); // sparse: no disk used
    const std::pair<const char*, const char*> cases[] = {
        {"Fifo.dmo", "The file Fifo.dmo cannot be read: it is not a regular file."},
        {"Folder.dmo", "The file Folder.dmo cannot be read: it is a folder, not a regular file."},
        {"Huge.dmo",
         "The file Huge.dmo holds 3221225472 bytes, more than a dynamic-morph preset can (4194304)."},
        {"Missing.dmo", "The file Missing.dmo cannot be read."}};
    for (const auto& [name, error] : cases) {
        const TMorphPresetParse read = ReadMorphPresetFile(folder / name);
        EXPECT_EQ(read.Error, error);
        EXPECT_TRUE(read.Lines.empty()) << name;
    }
    const TMorphPresetParse good = ReadMorphPresetFile(folder / "Good.dmo");
    EXPECT_TRUE(good.Ok()) << good.Error;
    EXPECT_EQ(good.Lines, std::vector<TMorphPresetLine>{Wire(3, "Up")});
}

// A refusal shows what it quotes of a file or a typed name escaped: no raw control byte (an escape
// sequence, a carriage return) reaches the message box.
TEST(TMorphPresetFileTest, RefusalsShowControlBytesEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {ParseMorphPreset(Replace(Good(), "Gravity:", "Grav\x1b[2J\rity:")).Error,
         "Line 1: \"Gravity\" expected, 'Grav\\x1B[2J\\rity' found."},
        {MorphNameError("Up:\x1b[2J"),
         "The morph-controller name 'Up:\\x1B[2J' must not contain ':' or ';'."},
        {PresetNameError("a/\x1b[2J"), "The preset name 'a/\\x1B[2J' must not contain '/' or '\\'."}};
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(error, expected);
}

class TMorphPresetFolderTest : public ::testing::Test
{
protected:
    testsupport::TTestFolder FOwnFolder{"tl-dmo"};
    std::filesystem::path FFolder = FOwnFolder.Path();
};

// The preset is opened once and checked as opened: a FIFO put at its name at any moment, even between
// a look at the name and the open, is refused at once and never waited on.
TEST_F(TMorphPresetFolderTest, AFifoSwappedInNeverHoldsTheWindow)
{
    const std::filesystem::path path = FFolder / "Swapped.dmo";
    const bool returned = testsupport::ReadsReturnWhileAFifoSwapsIn(path, Good(), [&] {
        const TMorphPresetParse read = ReadMorphPresetFile(path);
        const bool file = read.Ok() && read.Lines == std::vector<TMorphPresetLine>{Wire(3, "Up")};
        if (!file && read.Error != "The file Swapped.dmo cannot be read: it is not a regular file.")
            ADD_FAILURE() << read.Error;
    });
    EXPECT_TRUE(returned) << "a read stayed blocked at the FIFO";
}

// A preset takes memory for what it holds, not for the largest preset there could be.
TEST_F(TMorphPresetFolderTest, ReadingTakesTheMemoryOfTheFileNotOfItsBound)
{
    const std::filesystem::path path = FFolder / "Small.dmo";
    std::ofstream(path, std::ios::binary) << Good();
    TMorphPresetParse read;
    const std::size_t largest =
        testsupport::LargestAllocationDuring([&] { read = ReadMorphPresetFile(path); });
    EXPECT_TRUE(read.Ok()) << read.Error;
    EXPECT_LT(largest, std::size_t(64) << 10);
}

} // namespace
} // namespace tl::app
