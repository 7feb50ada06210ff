/*
 * Runs the Qt implementation of the GUI services against a real QApplication without a display.
 * The fixture installs a fresh TQtGuiServices for each test, and the tests mostly go through free
 * functions such as KeyIsPressed and AskYesNoQuestion, which reach it through the registered
 * pointer. Dialog calls block until answered, so a test first queues the answer with WhenShown and
 * then makes the call.
 */
#include "platform/gui/QtGuiServices.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace tl::foundation;
using tl::platform::TQtGuiServices;

class TQtGuiServicesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // No user and no display: Qt's offscreen platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static rather than locals of this function.
        static int argc = 1;
        static char name[] = "test_platform";
        static char* argv[] = {name, nullptr};
        FApp = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete FApp;
        FApp = nullptr;
    }
    void SetUp() override
    {
        FServices = std::make_unique<TQtGuiServices>();
        SetGuiServices(FServices.get());
    }
    void TearDown() override
    {
        // The registered pointer does not own the object, so it is cleared before the object is
        // destroyed and never dangles between tests.
        SetGuiServices(nullptr);
        FServices.reset();
    }

    // Runs `action` on the modal dialog once the event loop shows it, as a user would answer it.
    template <typename TDialog>
    static void WhenShown(std::function<void(TDialog&)> action)
    {
        // Must be queued before the blocking call: the zero timer can fire only when the dialog's
        // own event loop runs, and by then the dialog is the active modal widget. The action may
        // capture the test's locals by reference, because they outlive that blocking call.
        QTimer::singleShot(0, [action] {
            auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            action(*dialog);
        });
    }

    static QApplication* FApp;
    std::unique_ptr<TQtGuiServices> FServices;
};

QApplication* TQtGuiServicesTest::FApp = nullptr;

TEST_F(TQtGuiServicesTest, ScreenPropertiesComeFromThePrimaryScreen)
{
    const TScreenDeviceCaps caps = ReadScreenDeviceCaps();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_GT(caps.PixelsPerInchX, 0);
    EXPECT_GT(caps.PixelsPerInchY, 0);
    EXPECT_EQ(caps.BitsPerPixel, QGuiApplication::primaryScreen()->depth());
    // Up to 8 bits the count is a power of two, so depth 8 gives 1 << 8 = 256; deeper screens
    // report -1, as depth 24 or 32 does.
    EXPECT_EQ(caps.NumColors, caps.BitsPerPixel > 8 ? -1 : 1 << caps.BitsPerPixel);
    EXPECT_EQ(ScreenColorDepth(), caps.BitsPerPixel);
    EXPECT_EQ(PixelFormatDepthBits(TPixelFormat::pfDevice), caps.BitsPerPixel);
}

TEST_F(TQtGuiServicesTest, EscapeStateFollowsTheKeyEvents)
{
    QWidget widget;
    EXPECT_FALSE(KeyIsPressed(cVkEscape));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    EXPECT_TRUE(KeyIsPressed(cVkEscape));
    // Releasing a different key must not clear the Escape state.
    QKeyEvent other(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&widget, &other);
    EXPECT_TRUE(KeyIsPressed(cVkEscape));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
    EXPECT_FALSE(KeyIsPressed(cVkEscape));

    QApplication::sendEvent(&widget, &press);
    // Escape is down again here and no release follows; losing the application's focus must clear
    // it by itself, since the release could go to another program.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(FApp, &deactivate);
    EXPECT_FALSE(KeyIsPressed(cVkEscape));
    // Nobody holds a modifier on the offscreen keyboard.
    EXPECT_FALSE(KeyIsPressed(cVkControl));
    EXPECT_FALSE(KeyIsPressed(cVkAlt));
}

TEST_F(TQtGuiServicesTest, BoxesShowTheirTextAndReturnTheAnswer)
{
    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.text(), QStringLiteral("Save the cloth?"));
        box.button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(AskYesNoQuestion("Save the cloth?"));

    WhenShown<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
    EXPECT_FALSE(AskYesNoQuestion("Save the cloth?"));

    bool shown = false;
    WhenShown<QMessageBox>([&shown](QMessageBox& box) {
        shown = box.windowTitle() == QStringLiteral("Tressloom") && box.text() == QStringLiteral("Done: 3 items");
        box.button(QMessageBox::Ok)->click();
    });
    ShowOkMessageBox("Done: 3 items", "Tressloom");
    EXPECT_TRUE(shown);

    // The window's own questions: its title, and the exclamation icon where the change is risky.
    for (const bool warning : {false, true}) {
        QString title;
        // Starts as an icon that neither case expects, so the check fails if the action never ran.
        QMessageBox::Icon icon = QMessageBox::Question;
        WhenShown<QMessageBox>([&](QMessageBox& box) {
            title = box.windowTitle();
            icon = box.icon();
            box.button(QMessageBox::Yes)->click();
        });
        EXPECT_TRUE(GuiServices().AskYesNoMessageBox("Go on?", "Tressloom", warning));
        EXPECT_EQ(title, QStringLiteral("Tressloom"));
        EXPECT_EQ(icon, warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    }

    // A warning tells with the warning icon; the plain message has none.
    for (const bool warning : {false, true}) {
        QMessageBox::Icon icon = QMessageBox::Question;
        QString text;
        WhenShown<QMessageBox>([&](QMessageBox& box) {
            icon = box.icon();
            text = box.text();
            box.button(QMessageBox::Ok)->click();
        });
        if (warning)
            GuiServices().ShowWarningBox("No saved wind");
        else
            ShowInformationBox("No saved wind");
        EXPECT_EQ(text, QStringLiteral("No saved wind"));
        EXPECT_EQ(icon, warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    }
}

TEST_F(TQtGuiServicesTest, SavePictureDialogReturnsTheChosenName)
{
    // mkdtemp replaces the X characters in place, so from here on pattern holds the name of the
    // new folder.
    char pattern[] = "/tmp/tl-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string picture = std::string(pattern) + "/snapshot.png";

    WhenShown<QFileDialog>([](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save the view"));
        // QFileDialog::accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(&dialog, "accept"); // as the Save button does
    });
    EXPECT_EQ(ExecuteSavePictureDialog(picture, "Save the view"), picture);

    // Cancelling gives no value at all rather than an empty name.
    WhenShown<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(ExecuteSavePictureDialog(picture), std::nullopt);
    std::filesystem::remove_all(pattern);
}
