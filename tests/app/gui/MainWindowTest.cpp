// The main window on a real X server (run under Xvfb): it opens docked at its size with the viewer
// drawing the scene (a morph wire too), routes the wheel by focus, and the built program closes in
// order on SIGTERM.
#include "tests/app/gui/GuiTestSupport.h"

#include "app/window/MainWindow.h"
#include "scene/Camera.h"
#include "scene/objects/Objects.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/SceneViewer.h"
#include "simulation/CollisionItem.h"
#include "tests/simulation/MeshFixtures.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QWheelEvent>

#include "app/controls/SpinEditWidget.h"
#include "app/window/panels/SelectionBinding.h"
#include <QWindow>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>

namespace tl::app::testing {
namespace {

/// The width a button needs to show the whole caption: the caption's advance in the button's font and
/// the style's margins round it. A push button's margins are measured without a caption, so the
/// style's minimum width for captioned buttons, which is no room the caption needs, does not count.
int CaptionRoom(const QAbstractButton& button, const QString& caption)
{
    const QFontMetrics metrics(button.font());
    const QSize text(metrics.horizontalAdvance(caption), metrics.height());
    QStyle& style = *button.style();
    if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
        return text.width() +
               style.sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, text.height()), push).width();
    }
    if (qobject_cast<const QToolButton*>(&button) != nullptr) {
        QStyleOptionToolButton option;
        option.initFrom(&button);
        option.text = caption;
        option.toolButtonStyle = Qt::ToolButtonTextOnly;
        return style.sizeFromContents(QStyle::CT_ToolButton, &option, text, &button).width();
    }
    QStyleOptionButton option; // a check box or a radio button: the indicator and its spacing
    option.initFrom(&button);
    option.text = caption;
    const bool radio = qobject_cast<const QRadioButton*>(&button) != nullptr;
    return style
        .sizeFromContents(radio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox, &option, text, &button)
        .width();
}

class TMainWindowTest : public ::testing::Test
{
protected:
    TMainWindowTest() : Services(Root.Path())
    {
        (void)GuiApp();
        Program = OpenProgram(Services);
        Form = &Program->Form();
        Window = &Program->Window();
        Viewer = static_cast<scene::TGLSceneViewer*>(&Window->ViewerWidget());
    }

    TTempRoot Root;
    TScriptedServices Services;
    std::unique_ptr<TProgram> Program;
    TMainForm* Form = nullptr;
    TMainWindow* Window = nullptr;
    scene::TGLSceneViewer* Viewer = nullptr;
};

TEST_F(TMainWindowTest, OpensDockedAtItsSizeWithTheViewerDrawing)
{
    // The window's size comes back from the X server: judged once it is the docked size (bounded).
    const auto docked = [&] {
        return Window->width() == 186 && Window->height() == Services.ScreenArea.WorkAreaHeight - 8;
    };
    SpinUntil([&] { return Viewer->isVisible() && Viewer->IsRenderingContextAvailable() && docked(); });
    ASSERT_TRUE(Viewer->isVisible() && Viewer->IsRenderingContextAvailable());
    EXPECT_EQ(Window->width(), 186);
    EXPECT_EQ(Window->height(), Services.ScreenArea.WorkAreaHeight - 8);
    EXPECT_EQ(Window->windowTitle(), "Tressloom V2.2");
    EXPECT_EQ(Window->Panel(TPanelId::piSceneViewer).height(), 183);
    EXPECT_EQ(Window->Panel(TPanelId::piSimulate).height(), 27);
    EXPECT_EQ(Window->Panel(TPanelId::piSceneImport).height(), 333);
    EXPECT_FALSE(Window->Panel(TPanelId::piMouseAndShortcuts).isVisible());

    // Not blank: the floor grid's white lines cross the button-face background.
    std::set<QRgb> colours;
    const QImage grab = GrabViewerWhen(*Viewer, [&](const QImage& picture) {
        colours.clear();
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2)
                colours.insert(picture.pixel(x, y) & 0xFFFFFF);
        return colours.count(0xFFFFFF) > 0;
    });
    ASSERT_FALSE(grab.isNull());
    EXPECT_GE(colours.size(), 2u);
    EXPECT_TRUE(colours.count(0xFFFFFF)) << "no grid line drawn";
    EXPECT_TRUE(Window->Panel(TPanelId::piSimulate).isEnabled());
    EXPECT_TRUE(Window->Header(TPanelId::piSimulate).isEnabled());
}

TEST_F(TMainWindowTest, HeaderClicksGoThroughTheCoreAndTheWidgetsFollow)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&Window->Header(TPanelId::piAbout), &press);
    EXPECT_FALSE(Form->Panels().Collapsed(TPanelId::piAbout));
    EXPECT_EQ(Window->Panel(TPanelId::piAbout).height(), Form->Panels().Height(TPanelId::piAbout));
    EXPECT_GT(Window->Panel(TPanelId::piAbout).height(), 27);
}

TEST_F(TMainWindowTest, EachParameterPanelOpensWithItsControlsBoundToTheModel)
{
    for (TPanelId id : {TPanelId::piSimulate, TPanelId::piCollisionParameters, TPanelId::piDynamicParameters,
                        TPanelId::piHairAttachment, TPanelId::piVerticesSelection,
                        TPanelId::piForcesAndSprings, TPanelId::piUtilities}) {
        Form->Panels().Collapse(id);
        Form->HeaderClick(id);
        ASSERT_FALSE(Form->Panels().Collapsed(id)) << int(id);
        QWidget& panel = Window->Panel(id);
        EXPECT_TRUE(SpinUntil([&] { return panel.isVisible() && panel.height() > 100; })) << int(id);
        for (const auto& control : Form->Controls().Controls()) {
            if (control->Row().Panel == std::uint8_t(id)) {
                EXPECT_NE(panel.findChild<QWidget*>(QString::fromStdString(control->Id())), nullptr)
                    << control->Id();
            }
        }
        Form->HeaderClick(id);
    }
    // A user's click on a widget reaches the world; a change in the model reaches the widget.
    auto* gravity = Window->findChild<QCheckBox*>("Gravity");
    ASSERT_NE(gravity, nullptr);
    gravity->click();
    EXPECT_EQ(Form->World().FGravity->FGravity.Y, 0.0f);
    Form->Control("Gravity").SetChecked(true);
    EXPECT_TRUE(gravity->isChecked());
    // Alt + right click on the widget resets its control.
    Form->Control("Group collision distance").SetValue(0.9);
    QWidget* spin = Window->findChild<QWidget*>("Group collision distance")->findChild<TSpinTextField*>();
    ASSERT_NE(spin, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), spin->mapToGlobal(QPointF(2, 2)),
                      Qt::RightButton, Qt::RightButton, Qt::AltModifier);
    QApplication::sendEvent(spin, &press);
    EXPECT_FLOAT_EQ(float(Form->Control("Group collision distance").Value()), 0.4f);
}

TEST_F(TMainWindowTest, FullScreenViewerMovesIntoTheWindowAndBackStillDrawing)
{
    ASSERT_TRUE(SpinUntil([&] { return Viewer->IsRenderingContextAvailable(); }));
    QWidget& panel = Window->Panel(TPanelId::piSceneViewer);
    const auto drawsIn = [&](bool inPanel) {
        const bool placed = panel.isAncestorOf(Viewer) == inPanel;
        const int frames = Viewer->Buffer().FrameCount();
        Viewer->Refresh();
        return placed && Viewer->IsRenderingContextAvailable() && Viewer->Buffer().FrameCount() > frames;
    };
    Form->HeaderClick(TPanelId::piSceneViewer);
    EXPECT_EQ(panel.height(), 27);
    EXPECT_TRUE(SpinUntil([&] { return Viewer->isVisible() && drawsIn(false); }));
    // The window maximised (the window manager's resize, made here by hand): the viewer fills it
    // left of the column, and the recording is at least as large as the viewer.
    Window->resize(1200, 800);
    // Judged once the layout has followed the resize: the column, the viewer and the recording.
    SpinUntil([&] {
        return Window->width() == 1200 && Window->Column().geometry().left() == 1200 - 185 &&
               Viewer->width() > 900 && Form->AviRecorder().Width() >= Viewer->width() - 7 &&
               Form->AviRecorder().Height() >= Viewer->height() - 7;
    });
    ASSERT_EQ(Window->width(), 1200);
    EXPECT_EQ(Window->Column().geometry().left(), 1200 - 185);
    EXPECT_GT(Viewer->width(), 900);
    EXPECT_GE(Form->AviRecorder().Width(), Viewer->width() - 7); // rounded down to whole 8 x 8 blocks
    EXPECT_GE(Form->AviRecorder().Height(), Viewer->height() - 7);
    Form->HeaderClick(TPanelId::piSceneViewer);
    EXPECT_EQ(panel.height(), 183);
    EXPECT_TRUE(SpinUntil([&] { return Viewer->isVisible() && drawsIn(true) && Window->width() == 186; }));
    EXPECT_EQ(Window->width(), 186);
}

// Xvfb has no window manager to answer the request to maximise: the full-screen viewer's window takes
// the screen's work area itself, and docks at its own width again afterwards.
TEST_F(TMainWindowTest, FullScreenViewerFillsTheScreenWithoutAWindowManager)
{
    const QRect area = Window->screen()->availableGeometry();
    for (int round = 0; round < 2; ++round) {
        Form->HeaderClick(TPanelId::piSceneViewer);
        EXPECT_TRUE(SpinUntil([&] { return Window->width() == area.width(); })) << Window->width();
        EXPECT_TRUE(SpinUntil([&] { return Viewer->width() == area.width() - 185; })) << Viewer->width();
        Form->HeaderClick(TPanelId::piSceneViewer);
        EXPECT_TRUE(SpinUntil([&] { return Window->width() == 186; })) << Window->width();
    }
}

// Work that unwinds under a close (a restore whose last import the close cut short, whose end turns
// the viewer full screen) must not lay the window out or show it again: the program would stay open
// with its close done.
TEST_F(TMainWindowTest, NothingShowsTheWindowAgainOnceACloseIsAsked)
{
    ASSERT_TRUE(SpinUntil([&] { return Window->isVisible(); }));
    Form->AskClose();
    Window->hide(); // as the close leaves it
    Form->ToggleFullScreenViewer();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Window->isMaximized());
}

// A drop-down's open list is a window of its own. The close closes it as it begins, and a list open
// all the same takes no click and no key: nothing picks another host item or loads a recorded history
// into the world the close writes.
TEST_F(TMainWindowTest, OnceACloseIsAskedNoDropDownListTakesAClickOrAKey)
{
    ASSERT_TRUE(SpinUntil([&] { return Window->isVisible(); }));
    std::map<std::string, QComboBox*> combos;
    for (const char* name : {"Host item list", "Recorded imports"}) {
        Form->Control(name).SetItems({"First", "Second", "Third"});
        Form->Control(name).SetItemIndex(0);
        QWidget* box = Window->findChild<QWidget*>(name);
        ASSERT_NE(box, nullptr) << name;
        auto* combo = qobject_cast<QComboBox*>(box);
        combos[name] = combo != nullptr ? combo : box->findChild<QComboBox*>();
        ASSERT_NE(combos[name], nullptr) << name;
    }
    const auto listShown = [](QComboBox& combo) {
        combo.showPopup();
        return SpinUntil([&] { return QApplication::activePopupWidget() != nullptr && combo.view()->isVisible(); });
    };
    QComboBox& first = *combos["Host item list"];
    ASSERT_TRUE(listShown(first));
    Form->AskClose();
    EXPECT_TRUE(SpinUntil([&] { return QApplication::activePopupWidget() == nullptr; }))
        << "the list stays open under the close";
    EXPECT_FALSE(first.view()->isVisible());

    for (const auto& [name, combo] : combos) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(listShown(*combo));
        QAbstractItemView& view = *combo->view();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(view.model()->index(2, 0)).center());
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(Form->Control(name).ItemIndex(), 0);
        combo->hidePopup();
    }
}

// Qt gives a click its focus before any filter sees the click, and a field left is judged. Once a
// close is asked a click or Tab moves the focus no more, and a half-typed value stays as typed.
TEST_F(TMainWindowTest, OnceACloseIsAskedTheFocusStaysAndAHalfTypedFieldKeepsItsText)
{
    ASSERT_TRUE(SpinUntil([&] { return Window->isVisible(); }));
    Form->Control("Self collision apply distance").SetChecked(true); // the field is enabled with it
    Form->Panels().SetVisible(TPanelId::piDynamicParameters, true);
    Form->Panels().Open(TPanelId::piDynamicParameters);
    auto* spin = Window->findChild<QWidget*>("Detection distance");
    ASSERT_NE(spin, nullptr);
    auto* field = spin->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    auto* direct = Window->findChild<QCheckBox*>("Direct springs");
    ASSERT_NE(direct, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return field->isVisible() && field->isEnabled() && direct->isVisible(); }))
        << field->isVisible() << field->isEnabled() << direct->isVisible();
    Window->activateWindow();
    ASSERT_TRUE(SpinUntil([&] { return Window->isActiveWindow(); }));
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == field; }));
    field->selectAll();
    QTest::keyClicks(field, "0.3"); // "Self collision distance" 0.5 makes it 1 once the field is left
    ASSERT_EQ(field->text(), "0.3");

    Form->AskClose();
    QTest::mouseClick(direct, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), field)
        << "the focus moved to "
        << (QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName().toStdString()
                                                   : std::string("none"));
    EXPECT_FALSE(direct->isChecked());
    EXPECT_EQ(field->text(), "0.3");
    // The close takes the window away: the field loses its focus, and keeps its text.
    Window->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), "0.3");
}

TEST_F(TMainWindowTest, WheelOverTheColumnZoomsTheFocusedViewerOrScrollsTheColumn)
{
    ASSERT_TRUE(SpinUntil([&] { return Viewer->isVisible(); }));
    Window->activateWindow();
    ASSERT_TRUE(SpinUntil([&] { return Window->isActiveWindow(); }));
    int zooms = 0;
    Viewer->OnMouseWheel = [&](scene::TGLSceneViewer&, const scene::TViewerMouseEvent&) { ++zooms; };
    QWidget& about = Window->Panel(TPanelId::piAbout);
    QScrollBar* bar = Window->Column().verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    const auto turn = [&] {
        QWheelEvent wheel(QPointF(10, 10), about.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&about, &wheel);
    };
    Viewer->setFocus();
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == Viewer; }));
    turn();
    EXPECT_EQ(zooms, 1);
    EXPECT_EQ(bar->value(), before);

    // Moving the mouse over a panel hands the wheel to the column; over the viewer's header it does not.
    const auto moveOver = [](QWidget& widget) {
        QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), widget.mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &move);
    };
    moveOver(Window->Header(TPanelId::piSceneViewer));
    EXPECT_EQ(QApplication::focusWidget(), Viewer);
    moveOver(Window->Header(TPanelId::piAbout));
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == &Window->Column(); }));
    turn();
    EXPECT_EQ(zooms, 1);
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), before + 8));
    // Moving back over the view gives it the wheel again: the next turn zooms.
    moveOver(*Viewer);
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == Viewer; }));
    turn();
    EXPECT_EQ(zooms, 2);

    // The focused recorded-imports box keeps the wheel: it steps through its entries.
    Form->Control("Recorded imports").SetItems({"First", "Second"});
    Form->Control("Recorded imports").SetItemIndex(0);
    QWidget* box = Window->findChild<QWidget*>("Recorded imports");
    ASSERT_NE(box, nullptr);
    auto* combo = qobject_cast<QComboBox*>(box);
    if (combo == nullptr)
        combo = box->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == combo; }));
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    turn();
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(zooms, 2);
    EXPECT_EQ(combo->currentIndex(), 1);
}

TEST_F(TMainWindowTest, KeyPreviewSeesEveryKeyFirstAndSkipsRepeatReleases)
{
    std::vector<std::string> seen;
    Window->FOnKeyPreview = [&](int key, Qt::KeyboardModifiers, bool pressed) {
        seen.push_back(QKeySequence(key).toString().toStdString() + (pressed ? "+" : "-"));
        return key == Qt::Key_G;
    };
    const auto send = [&](QWidget& to, QEvent::Type type, int key, bool repeat) {
        QKeyEvent e(type, key, Qt::ControlModifier, QString(), repeat);
        QApplication::sendEvent(&to, &e);
        return e.isAccepted();
    };
    send(Window->Column(), QEvent::KeyPress, Qt::Key_G, false);
    send(Window->ViewerWidget(), QEvent::KeyPress, Qt::Key_Tab, false);
    send(Window->ViewerWidget(), QEvent::KeyRelease, Qt::Key_Tab, true);
    send(Window->ViewerWidget(), QEvent::KeyRelease, Qt::Key_Tab, false);
    EXPECT_EQ(seen, (std::vector<std::string>{"G+", "Tab+", "Tab-"}));
    EXPECT_TRUE(Form->FCtrlDown);
}

TEST_F(TMainWindowTest, AGeneratedWireIsDrawnInTheViewerUntilItsBoxIsCleared)
{
    // A fan of four faces round vertex 0, standing in a plane of constant height.
    simulation::testing::TTempFolder folder;
    auto& item = Form->World().AddCollisionItem(std::make_unique<simulation::TCollisionItem>());
    item.SetHost(*Form);
    simulation::testing::LoadCollisionItem(item, folder,
                                           "v 0 0 0\nv 0.1 0 0\nv 0 0 0.1\nv -0.1 0 0\nv 0 0 -0.1\n"
                                           "f 1 3 2\nf 1 2 5\nf 1 5 4\nf 1 4 3\n");
    for (std::int32_t i = 0; i < item.VertexCount(); ++i) {
        Form->SelectionPoints().Positions().Add(item.FVertexPositions[std::size_t(i)]);
        Form->SelectionPoints().Colors().Add(TVector4f{i == 0 ? 1.0f : 0.0f, 0, i == 0 ? 0.0f : 1.0f, 1});
    }
    Form->FActiveSceneItem = &item;
    Form->FMorphPage.Morphs = {"Up", "Down", "Left", "Right"};
    auto* generate = Window->findChild<QPushButton*>("Generate the wire");
    auto* visible = Window->findChild<QCheckBox*>("Wire visible");
    ASSERT_TRUE(generate && visible);
    generate->click();
    ASSERT_EQ(Form->World().FMorphWires.size(), 1u);
    Form->SelectionPoints().SetVisible(false); // only the wire may draw in red
    Form->Camera().Position().SetPoint(0, 1, 8);
    ASSERT_TRUE(SpinUntil([&] { return Viewer->isVisible() && Viewer->IsRenderingContextAvailable(); }));

    int red = -1;
    const auto redPixelsBecome = [&](const std::function<bool(int)>& wanted) {
        const QImage grab = GrabViewerWhen(*Viewer, [&](const QImage& picture) {
            red = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
                }
            return wanted(red);
        });
        return !grab.isNull() && wanted(red);
    };
    EXPECT_TRUE(redPixelsBecome([](int n) { return n > 100; })) << "the wire is not drawn: " << red;
    visible->click();
    EXPECT_FALSE(Form->FMorphPage.WireVisible);
    EXPECT_TRUE(redPixelsBecome([](int n) { return n == 0; })) << "the hidden wire is still drawn: " << red;
}

// With every panel and page open the column scrolls: each button, check box and radio button still
// shows its whole caption (and the one it takes while Ctrl is held) within the part of the column the
// scroll bar leaves.
TEST_F(TMainWindowTest, EveryButtonShowsItsWholeCaptionInTheScrollingColumn)
{
    for (int i = 0; i < cPanelCount; ++i) {
        Form->Panels().SetVisible(TPanelId(i), true);
        Form->Panels().Open(TPanelId(i));
    }
    QScrollArea& column = Window->Column();
    ASSERT_TRUE(SpinUntil([&] { return column.verticalScrollBar()->isVisible(); }))
        << "the column does not scroll";
    EXPECT_EQ(column.width(), 185);
    // The panels' layouts settle at the narrower width after the scroll bar shows: the captions are
    // judged once none is cut, or as the layout stands at the wait's bound.
    const QWidget& viewport = *column.viewport();
    std::vector<std::string> cut;
    const auto noneCut = [&] {
        cut.clear();
        for (int i = 0; i < cPanelCount; ++i) {
            QWidget& panel = Window->Panel(TPanelId(i));
            for (QAbstractButton* button : panel.findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(&panel) || button->text().isEmpty())
                    continue;
                // What the column shows of the button.
                const int left = std::max(0, button->mapTo(&viewport, QPoint(0, 0)).x());
                const int right =
                    std::min(viewport.width(), button->mapTo(&viewport, QPoint(button->width(), 0)).x());
                QStringList captions{button->text()};
                const std::string caption = button->text().toStdString();
                const std::string_view ctrlCaption = SelectionButtonCaption(caption, true);
                if (TPanelId(i) == TPanelId::piVerticesSelection && ctrlCaption != caption)
                    captions << QString::fromUtf8(ctrlCaption.data(), qsizetype(ctrlCaption.size()));
                for (const QString& shown : captions)
                    if (CaptionRoom(*button, shown) > right - left)
                        cut.push_back(PanelRows()[std::size_t(i)].Caption.data() + std::string(": \"") +
                                      shown.toStdString() + "\" needs " +
                                      std::to_string(CaptionRoom(*button, shown)) + " px, shown in " +
                                      std::to_string(right - left));
            }
        }
        return cut.empty();
    };
    SpinUntil(noneCut);
    std::string list;
    for (const std::string& line : cut)
        list += "\n  " + line;
    EXPECT_TRUE(cut.empty()) << "captions cut:" << list;
}

// "Dynamic Morphs" opens its page with the presets listed as the folder holds them now; "Exit" closes it.
TEST_F(TMainWindowTest, DynamicMorphsOpensItsPageWithThePresetsListedAgain)
{
    std::ofstream(Form->FDynamicMorphsFolder / "Belly.dmo") << "x";
    auto* open = Window->findChild<QPushButton*>("Dynamic Morphs");
    QWidget& page = Window->Panel(TPanelId::piDynamicMorphs);
    auto* presets = page.findChild<QComboBox*>("Presets");
    auto* exit = page.findChild<QPushButton*>("Dynamic Morphs exit");
    ASSERT_TRUE(open && presets && exit);
    EXPECT_EQ(presets->findText("Belly"), -1);
    open->click();
    EXPECT_TRUE(Form->Panels().Visible(TPanelId::piDynamicMorphs));
    EXPECT_EQ(presets->findText("Belly"), 0);
    EXPECT_EQ(presets->currentText(), "New morph");
    exit->click();
    EXPECT_FALSE(Form->Panels().Visible(TPanelId::piDynamicMorphs));
}

// ---- The built program --------------------------------------------------------------------------

TEST(TProgramTest, StartsAndClosesInOrderOnSigterm)
{
    (void)GuiApp();
    TTempRoot root;
    const fs::path exchange = root.Path() / "Exchange";
    fs::create_directories(exchange);
    WriteFile(exchange / "Daz Host.txt", "");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TRESSLOOM_ROOT", QString::fromStdString(root.Path().string()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TL_LOG_DISPLAY", "0");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QString::fromStdString(root.Path().string()));
    program.start(TL_TRESSLOOM_EXE, {});
    ASSERT_TRUE(program.waitForStarted(testsupport::cEventWaitMs));

    // The host: answer the host-list request; the show steps end by deleting the host's mark.
    ASSERT_TRUE(SpinUntil([&] { return fs::exists(exchange / "JYX.dsa"); })) << "no host-list request";
    fs::remove(exchange / "JYX.dsa");
    WriteFile(exchange / "nom_objects.txt", "NumFrames : 30\nGenesis\n");
    ASSERT_TRUE(SpinUntil([&] { return !fs::exists(exchange / "Daz Host.txt"); })) << "start-up did not end";

    // The host takes the close's stop script, as its loop would.
    ::kill(pid_t(program.processId()), SIGTERM);
    std::string stop;
    EXPECT_TRUE(SpinUntil([&] {
        if (!stop.empty() || !fs::exists(exchange / "JYX.dsa"))
            return !stop.empty();
        stop = ReadFile(exchange / "JYX.dsa");
        fs::remove(exchange / "JYX.dsa");
        return true;
    })) << "no stop script";
    ASSERT_TRUE(program.waitForFinished(testsupport::cEventWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    for (const char* folder :
         {"Exchange/Scene", "Hair Vertices", "Dynamic Morphs", "Recorded Imports", "Recorded Wind",
          "Recorded Springs", "DAZ Animation", "Recorded Self Collision"})
        EXPECT_TRUE(fs::is_directory(root.Path() / folder)) << folder;
    EXPECT_EQ(stop, "JYX = false;\n");
    const std::string ini = ReadFile(root.Path() / "tressloom.ini");
    EXPECT_NE(ini.find("[Simulation parameters]"), std::string::npos);
    EXPECT_NE(ini.find("Extension iterations=0"), std::string::npos);
    EXPECT_TRUE(fs::exists(root.Path() / "Recorded Imports" / "Last.rip"));
    EXPECT_TRUE(fs::exists(exchange / "Memory1.verts"));
    EXPECT_TRUE(fs::exists(exchange / "Memory2.verts"));
}

TEST(TProgramTest, RestartHelperStartsTheProgramAgainOnceTheProcessEnded)
{
    TTempRoot root;
    const fs::path marker = root.Path() / "restarted";
    // A child that ended but was not yet collected counts as ended.
    QProcess waited;
    waited.start("/bin/sleep", {"0.3"});
    ASSERT_TRUE(waited.waitForStarted());
    QProcess helper;
    helper.start(TL_RESTART_EXE, {QString::number(waited.processId()), "/usr/bin/touch",
                                  QString::fromStdString(marker.string())});
    ASSERT_TRUE(helper.waitForFinished(testsupport::cEventWaitMs));
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_TRUE(SpinUntil([&] { return fs::exists(marker); }));
    waited.waitForFinished(testsupport::cEventWaitMs);
    EXPECT_EQ(waited.state(), QProcess::NotRunning);

    QProcess refused;
    refused.start(TL_RESTART_EXE, {"not-a-pid", "/usr/bin/touch", "x"});
    ASSERT_TRUE(refused.waitForFinished(testsupport::cEventWaitMs));
    EXPECT_EQ(refused.exitCode(), 1);
}

} // namespace
} // namespace tl::app::testing
