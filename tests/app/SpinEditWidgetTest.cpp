/*
 * Drives the float and integer spin edits through simulated keys, clicks and focus events on Qt's
 * offscreen platform, checking the text shown, the value held and the change callbacks. A table of
 * key strings runs through one parameterized test, which reads the text once after the keys and
 * again after focus leaves, because the range is enforced on typed text only at that point. A
 * second test follows one edit through code, buttons and typing, then an integer edit. Both rest
 * on a fixture that owns the application object and turns characters into key presses.
 */
#include "app/controls/SpinEditWidget.h"

#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QToolButton>

using namespace tl::app;

namespace {

using tl::testsupport::PrintTo;

class TSpinEditWidgetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // No display: Qt's offscreen platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        // An application that already exists is used as it is; FApp then stays null and the
        // teardown deletes nothing.
        if (QApplication::instance() == nullptr)
            FApp = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete FApp;
        // The pointer is shared by the plain and the parameterized suite, so it is cleared for the
        // next setup, which creates a new application.
        FApp = nullptr;
    }
    static void SendFocus(QWidget& widget, QEvent::Type type)
    {
        // The Tab reason matters on the way in: a line edit selects its whole text when focus
        // arrives by Tab.
        QFocusEvent event(type, Qt::TabFocusReason);
        QApplication::sendEvent(&widget, &event);
    }
    // Keys as a user types them: '<' Backspace, '#' Delete, '^' Up, '_' Down, '!' Ctrl+V; the rest
    // are typed characters.
    static void Type(QWidget& field, std::string_view keys)
    {
        for (const char key : keys) {
            switch (key) {
            case '<':
                QTest::keyClick(&field, Qt::Key_Backspace);
                break;
            case '#':
                QTest::keyClick(&field, Qt::Key_Delete);
                break;
            case '^':
                QTest::keyClick(&field, Qt::Key_Up);
                break;
            case '_':
                QTest::keyClick(&field, Qt::Key_Down);
                break;
            case '!':
                QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
                break;
            default:
                QTest::keyClick(&field, key);
            }
        }
    }

    static QApplication* FApp;
};
QApplication* TSpinEditWidgetTest::FApp = nullptr;

struct TKeyCase
{
    const char* Name;
    bool EditorEnabled;
    bool ReadOnly;
    const char* Keys;
    // May lie outside the range: "<<<5" empties "0.5" and leaves "5", which becomes the maximum
    // "1" only on exit.
    const char* Text;          ///< after the keys
    const char* TextAfterExit; ///< after focus leaves
};

const TKeyCase cKeyCases[] = {
    {"TypedOutOfRangeClampsOnExit", true, false, "<<<5", "5", "1"},
    {"LettersAndCommaRefused", true, false, "<<<a0,x.3", "0.3", "0.3"},
    {"EnterRefused", true, false, "\r", "0.5", "0.5"},
    {"ArrowsStep", true, false, "^^_^", "0.7", "0.7"},
    {"ArrowsStopAtTheMaximum", true, false, "^^^^^^^", "1", "1"},
    {"EmptyShowsTheLastValueTypedOnExit", true, false, "<<<", "", "0.01"}, // "0" came last, clamped
    {"Paste", true, false, "<<<!", "0.9", "0.9"},
    {"NotEditableRefusesTypingAndPaste", false, false, "<7#.!", "0.5", "0.5"},
    {"NotEditableStillSteps", false, false, "<^", "0.6", "0.6"},
    {"ReadOnlyNeitherStepsNorTypes", true, true, "^_5<", "0.5", "0.5"},
};

class TSpinEditKeyTest : public TSpinEditWidgetTest, public ::testing::WithParamInterface<TKeyCase>
{
};

} // namespace

TEST_P(TSpinEditKeyTest, KeysStepAndFilter)
{
    const TKeyCase& c = GetParam();
    QApplication::clipboard()->setText("0.9");
    TFloatSpinEdit edit;
    edit.SetMinValue(0.01f);
    edit.SetMaxValue(1.0f);
    edit.SetIncrement(0.1f);
    edit.SetValue(0.5f);
    edit.SetEditorEnabled(c.EditorEnabled);
    edit.SetReadOnly(c.ReadOnly);
    // Puts the cursor at the end with nothing selected, so each '<' removes the last character:
    // "0.5", "0.", "0", then empty.
    edit.Field().end(false);
    int changes = 0;
    // Attached after the setup, so setting 0.5 above is not counted as a change.
    edit.SetOnChange([&] { ++changes; });

    Type(edit.Field(), c.Keys);
    EXPECT_EQ(edit.Field().text().toStdString(), c.Text);
    // Works because no row changes the text and then comes back to "0.5"; a row that did would
    // need its own expectation.
    EXPECT_EQ(changes > 0, std::string(c.Text) != "0.5");
    SendFocus(edit.Field(), QEvent::FocusOut);
    EXPECT_EQ(edit.Field().text().toStdString(), c.TextAfterExit);
}

INSTANTIATE_TEST_SUITE_P(Keys, TSpinEditKeyTest, ::testing::ValuesIn(cKeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TSpinEditWidgetTest, ButtonsFocusAndCodeGoThroughTheSameValue)
{
    TFloatSpinEdit edit;
    edit.SetIncrement(0.01f);
    int changes = 0;
    edit.SetOnChange([&] { ++changes; });
    edit.SetValue(0.01f);
    EXPECT_EQ(edit.Field().text(), "0.01");
    EXPECT_EQ(changes, 1);
    edit.SetValue(0.01f);
    EXPECT_EQ(changes, 1) << "the same text again is no change";

    edit.show();
    QTest::mouseClick(&edit.UpButton(), Qt::LeftButton);
    EXPECT_EQ(edit.Field().text(), "0.02");
    QTest::mouseClick(&edit.DownButton(), Qt::LeftButton);
    QTest::mouseClick(&edit.DownButton(), Qt::LeftButton);
    QTest::mouseClick(&edit.DownButton(), Qt::LeftButton);
    EXPECT_EQ(edit.Field().text(), "-0.01") << "0..0 is unbounded";
    // One from SetValue and four from the clicks: 0.02, 0.01, 0, -0.01.
    EXPECT_EQ(changes, 5);

    // Coming in by the keyboard selects the number, so typing replaces it.
    SendFocus(edit.Field(), QEvent::FocusIn);
    EXPECT_EQ(edit.Field().selectedText(), "-0.01");
    Type(edit.Field(), "3");
    EXPECT_EQ(edit.Value(), 3.0f);

    TSpinEdit whole;
    whole.SetMinValue(1);
    whole.SetMaxValue(32);
    whole.SetValue(4);
    whole.Field().end(false);
    // Backspace empties "4", "9" is typed, two steps up give 11, and the point is then accepted as
    // text.
    Type(whole.Field(), "<9^^.");
    EXPECT_EQ(whole.Field().text(), "11.");
    EXPECT_EQ(whole.Value(), 11) << "an unparsable text keeps the last value that parsed";
    // Three Backspaces clear "11."; 40 then stands above the maximum until the exit brings it to
    // 32.
    Type(whole.Field(), "<<<40");
    SendFocus(whole.Field(), QEvent::FocusOut);
    EXPECT_EQ(whole.Field().text(), "32");
}
