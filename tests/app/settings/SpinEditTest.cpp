/*
 * Checks the state behind the float and integer spin editors without any window: how numbers
 * become text, how typed text becomes a number, and when limits apply. Typing through SetText
 * takes values outside the limits, while SetValue, the step calls and FocusExit bring them into
 * range. Callbacks for changes and beeps are counted to show when the editor reacts.
 */
#include "app/controls/SpinEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tl::app;

TEST(TSpinEditStateTest, FloatTextIsGeneralSevenDigitsFourExponentDigits)
{
    struct TCase
    {
        float Value;
        const char* Text;
    };
    const TCase cases[] = {
        {0.0f, "0"},
        {0.01f, "0.01"},
        {0.2f, "0.2"},
        {10.0f, "10"},
        {-3.5f, "-3.5"},
        {1234567.0f, "1234567"},
        {12345678.0f, "1.234568E0007"},
        {-98765432.0f, "-9.876543E0007"},
        {1e20f, "1E0020"},
        {1e-5f, "0.00001"},
        {9.9e-6f, "9.9E-0006"},
        {-1.25e-7f, "-1.25E-0007"},
        {0.1f + 0.2f, "0.3"},
        {1.0f / 3.0f, "0.3333333"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FloatSpinText(c.Value), c.Text) << c.Value;
}

// Text that does not parse keeps the last good value: a half-typed or pasted text never reaches
// the world as another number.
TEST(TSpinEditStateTest, TextParsesWholeOrKeepsTheLastGoodValue)
{
    struct TCase
    {
        const char* Text;
        float Value;
    };
    // Inside the limits set below, so SetValue stores it unchanged and a refused text is seen to
    // return to it.
    const float good = 0.5f;
    const TCase cases[] = {
        {"", good},         {"-", good},      {"+", good},      {"1.2.3", good},    {"1e40", good},
        {"1,5", good},      {"INF", good},    {"nan", good},    {"5x", good},       {"5", 5.0f},
        {".5", 0.5f},       {"-.5", -0.5f},   {"+7", 7.0f},     {"1e3", 1000.0f},   {"0.01", 0.01f},
        {"1E-0005", 1e-5f}, {"-3", -3.0f}, // no clamping while typing
    };
    for (const TCase& c : cases) {
        TFloatSpinEditState edit;
        // The limits are 0.25 to 1, yet "5" and "-3" are expected to come through as typed.
        edit.FMinValue = 0.25f;
        edit.FMaxValue = 1.0f;
        edit.SetValue(good);
        edit.SetText(c.Text);
        EXPECT_EQ(edit.Value(), c.Value) << "'" << c.Text << "'";
    }

    struct TIntCase
    {
        const char* Text;
        std::int32_t Value;
    };
    // Stricter than the float editor: "1e2" and "1.5" are refused, though spaces around the number
    // are accepted. The range is checked to the last unit: 2147483648 is one too many and keeps 5,
    // while -2147483648 just fits.
    const TIntCase intCases[] = {
        {"12", 12}, {"+7", 7},  {"-7", -7}, {"1.5", 5},  {"2147483648", 5}, {"-2147483648", -2147483648},
        {"", 5},    {"+-1", 5}, {"1e2", 5}, {"0x10", 5}, {" 42 ", 42},
    };
    for (const TIntCase& c : intCases) {
        TIntSpinEditState whole;
        whole.FMinValue = 3;
        whole.FMaxValue = 9;
        whole.SetValue(5);
        whole.SetText(c.Text);
        EXPECT_EQ(whole.Value(), c.Value) << "'" << c.Text << "'";
    }
}

// Limits of 0 and 0 mean no limits, so -5 passes. NaN becomes the minimum, or 0 without limits,
// and infinity becomes the largest finite single, so the text is always a finite number.
TEST(TSpinEditStateTest, SetterClampsUnlessUnbounded)
{
    struct TCase
    {
        float Min, Max, Value;
        const char* Text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TCase cases[] = {
        {0.0f, 0.0f, -5.0f, "-5"},
        {0.0f, 0.0f, 3e9f, "3E0009"},
        {0.0f, 0.0f, nan, "0"},
        {0.01f, 1.0f, 5.0f, "1"},
        {0.01f, 1.0f, -1.0f, "0.01"},
        {0.01f, 1.0f, 0.5f, "0.5"},
        {0.01f, 1.0f, nan, "0.01"},
        {-50.0f, 50.0f, -50.0f, "-50"},
        {0.0f, 0.0f, std::numeric_limits<float>::infinity(), "3.402823E0038"},
    };
    for (const TCase& c : cases) {
        TFloatSpinEditState edit;
        edit.FMinValue = c.Min;
        edit.FMaxValue = c.Max;
        edit.SetValue(c.Value);
        EXPECT_EQ(edit.Text(), c.Text) << c.Min << ".." << c.Max << " <- " << c.Value;
    }
    TIntSpinEditState whole;
    whole.SetValue(-12);
    EXPECT_EQ(whole.Text(), "-12");
    whole.FMinValue = 1;
    whole.FMaxValue = 32;
    whole.SetValue(40);
    EXPECT_EQ(whole.Text(), "32");
}

// Each step adds the increment and rounds to a single, so the text shows no drift; the fifth step
// up stays at the maximum of 0.05.
TEST(TSpinEditStateTest, StepsRoundToSingleAndClamp)
{
    TFloatSpinEditState edit;
    edit.FMinValue = 0.0f;
    edit.FMaxValue = 0.05f;
    edit.FIncrement = 0.01f;
    int beeps = 0;
    edit.SetOnBeep([&] { ++beeps; });
    edit.SetValue(0.01f);
    const char* upTexts[] = {"0.02", "0.03", "0.04", "0.05", "0.05"};
    for (const char* text : upTexts) {
        edit.StepUp();
        EXPECT_EQ(edit.Text(), text);
    }
    edit.StepDown();
    EXPECT_EQ(edit.Text(), "0.04");
    edit.FReadOnly = true;
    edit.StepUp();
    EXPECT_EQ(edit.Text(), "0.04");
    // One beep in all: the refused step on the read-only editor beeps, the step stopped at the
    // maximum did not.
    EXPECT_EQ(beeps, 1);

    TIntSpinEditState whole;
    // Without limits the integer type is the only bound: the maximum plus 5 has to stay at the
    // maximum.
    whole.SetValue(std::numeric_limits<std::int32_t>::max());
    whole.FIncrement = 5;
    whole.StepUp();
    EXPECT_EQ(whole.Text(), "2147483647") << "a step must not wrap around";
}

// Leaving the editor clamps what was typed, so "5" becomes "1", and replaces text that does not
// parse with the last good value. Text already in range is not reformatted: "0.50" stays "0.50".
TEST(TSpinEditStateTest, FocusExitBringsTypedValuesIntoRange)
{
    struct TCase
    {
        const char* Typed;
        const char* AfterExit;
    };
    const TCase cases[] = {{"5", "1"},     {"", "0.25"},   {"abc", "0.25"},
                           {"0.5", "0.5"}, {"-2", "0.01"}, {"0.50", "0.50"}};
    for (const TCase& c : cases) {
        TFloatSpinEditState edit;
        edit.FMinValue = 0.01f;
        edit.FMaxValue = 1.0f;
        edit.SetValue(0.25f);
        edit.SetText(c.Typed);
        edit.FocusExit();
        EXPECT_EQ(edit.Text(), c.AfterExit) << "'" << c.Typed << "'";
    }
}

// The comparison is on text, not on value. Two neighbouring singles that both read 0.01 count as
// one change, while "0.010" counts as another although the number is the same.
TEST(TSpinEditStateTest, ChangeFiresOnlyWhenTheTextChanges)
{
    TFloatSpinEditState edit;
    int changes = 0;
    edit.SetOnChange([&] { ++changes; });
    edit.SetValue(0.0f); // already "0"
    EXPECT_EQ(changes, 0);
    edit.SetValue(0.01f);
    edit.SetValue(0.0100000007f); // a different single, the same seven digits
    EXPECT_EQ(changes, 1);
    edit.SetText("0.010");
    EXPECT_EQ(changes, 2);
}

TEST(TSpinEditStateTest, KeyFilter)
{
    struct TCase
    {
        char32_t Key;
        bool Editable;    ///< accepted while the editor is enabled
        bool NotEditable; ///< accepted with the editor disabled
    };
    // 'E' is refused as a key even though SetText accepts "1e3". 0x10035 would turn into '5' if
    // cut to 16 bits, so the filter has to look at the whole code.
    const TCase cases[] = {
        {U'5', true, false},  {U'0', true, false},  {U'.', true, false},    {U'+', true, false},
        {U'-', true, false},  {U'a', false, false}, {U',', false, false},   {U' ', false, false},
        {U'E', false, false}, {8, true, false},     {13, false, false},     {3, true, true},
        {22, true, true},     {27, true, true},     {0x0665, false, false}, {0x10035, false, false},
    };
    TFloatSpinEditState edit;
    int beeps = 0;
    edit.SetOnBeep([&] { ++beeps; });
    for (const TCase& c : cases) {
        edit.FEditorEnabled = true;
        EXPECT_EQ(edit.KeyPress(c.Key), c.Editable) << std::uint32_t(c.Key);
        edit.FEditorEnabled = false;
        EXPECT_EQ(edit.KeyPress(c.Key), c.NotEditable) << std::uint32_t(c.Key);
    }
    // Each case is pressed twice, so it adds 0, 1 or 2 refusals: '5' adds one, 'a' two and 3 none.
    int rejected = 0;
    for (const TCase& c : cases)
        rejected += !c.Editable + !c.NotEditable;
    EXPECT_EQ(beeps, rejected) << "every rejected key beeps";
}
