// The main window under a window manager (openbox on Xvfb), read from outside through X as the user
// sees it: the docked column with its frame and status bar on the screen, before and after a
// full-screen viewer, and the exit question readable on the screen over each layout.
#include "tests/app/gui/WindowManager.h"
#include "tests/app/gui/GuiTestSupport.h"
#include "tests/app/gui/WindowManagerRoundTrip.h"
#include "tests/app/gui/XReader.h"

#include "app/window/MainWindow.h"
#include "app/window/panels/HistoryPage.h"
#include "platform/gui/QtGuiServices.h"
#include "scene/view/SceneViewer.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace tl::app::testing {
namespace {

/// The most frequent colour of the picture.
QRgb MostFrequent(const QImage& picture)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y) & 0xFFFFFF];
    return std::max_element(counts.begin(), counts.end(),
                            [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
}

/// Pixels plainly darker than the background: the question's text and the buttons' edges.
int DarkPixels(const QImage& picture, QRgb background)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            count += qGray(picture.pixel(x, y)) + 80 < qGray(background) ? 1 : 0;
    return count;
}

class TMainWindowUnderAWindowManagerTest : public ::testing::Test
{
protected:
    TMainWindowUnderAWindowManagerTest() : Services(Root.Path()) { (void)GuiApp(); }
    void SetUp() override
    {
        ASSERT_TRUE(X.Open()) << "no X server";
        ASSERT_TRUE(WindowManager.Start());
        Program = OpenProgram(Services);
        ASSERT_FALSE(HasFailure());
        Form = &Program->Form();
        Window = &Program->Window();
        Viewer = static_cast<scene::TGLSceneViewer*>(&Window->ViewerWidget());
    }
    void TearDown() override { Program.reset(); }

    /// The window's frame on the screen as the window manager drew it, read through X; empty until
    /// the window manager has framed the window.
    QRect Frame()
    {
        const TXReader::TFrameExtents extents = X.FrameExtents(Window->winId());
        if (!extents.Known)
            return {};
        return X.Geometry(Window->winId())
            .adjusted(-extents.Left, -extents.Top, extents.Right, extents.Bottom);
    }

    /// The docked layout once the window manager and the program have done with it: the window
    /// manager frames and places the window in steps, and under load it takes the program's requests
    /// late, one after another (the full-screen viewer's return brings a burst of them), so a look
    /// between two of them can show the layout right (or the frame read apart from the place) just
    /// before an older request moves the window again. The layout is judged once it stays the same
    /// across two round trips through the window manager: after the first, the window manager has
    /// handled each request made before it and the program each event until then; the second takes
    /// in any fit the program asked in answer. The wait follows the window manager's progress alone;
    /// the time is only the tests' safety net.
    void ExpectDocked(const char* when)
    {
        const QRect area = Window->screen()->availableGeometry();
        QWidget& statusBar = *Window->StatusLabel().parentWidget();
        struct TLook
        {
            QRect Frame, Client;
            int StatusBottom = 0;
            bool Maximised = false, StatusBar = false;
            bool operator==(const TLook&) const = default;
        };
        const auto look = [&] {
            TLook now{Frame(), X.Geometry(Window->winId()), 0, Window->isMaximized(), statusBar.isVisible()};
            // The status bar's bottom on the screen, as the X server places the client.
            now.StatusBottom = now.Client.top() + statusBar.mapTo(Window, QPoint(0, statusBar.height())).y();
            return now;
        };
        TLook last = look();
        int unchanged = 0;
        bool answered = true;
        const auto safetyNet = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
        while (unchanged < 2 && answered && std::chrono::steady_clock::now() < safetyNet) {
            const TLook before = last;
            answered = RoundTrip.Run();
            last = look();
            unchanged = last == before ? unchanged + 1 : 0;
        }
        ASSERT_TRUE(answered) << when << ": the window manager answered no round trip";
        ASSERT_EQ(unchanged, 2) << when << ": the window kept changing";
        EXPECT_TRUE(!last.Frame.isEmpty() && !last.Maximised && last.Client.width() == cClientWidth &&
                    area.contains(last.Frame) && last.Frame.top() == area.top() + 4 &&
                    last.Frame.bottom() <= area.bottom() - 4 && last.StatusBar &&
                    last.StatusBottom <= area.bottom() + 1)
            << when << ": the frame " << last.Frame.top() << ".." << last.Frame.bottom() << " (client width "
            << last.Client.width() << ", status bar " << (last.StatusBar ? "shown" : "hidden") << " down to "
            << last.StatusBottom << ") against the work area " << area.top() << ".." << area.bottom()
            << ": the frame's top belongs 4 below the area's and its bottom at least 4 above the area's, the "
               "status bar's bottom within the area";
    }

    TTempRoot Root;
    TScriptedServices Services;
    TXReader X;
    TWindowManager WindowManager;
    TWindowManagerRoundTrip RoundTrip;
    std::unique_ptr<TProgram> Program;
    TMainForm* Form = nullptr;
    TMainWindow* Window = nullptr;
    scene::TGLSceneViewer* Viewer = nullptr;
};

// The window manager's title bar and borders are part of the docked column's height: its frame stays
// within the work area and the status bar (memory, spring count, selection, frame) can be read, at
// start and after the viewer has been full screen and back.
TEST_F(TMainWindowUnderAWindowManagerTest, TheDockedFrameFitsTheWorkAreaWithTheStatusBarOnScreen)
{
    ExpectDocked("at start");
    const QRect area = Window->screen()->availableGeometry();
    Form->HeaderClick(TPanelId::piSceneViewer);
    ASSERT_TRUE(SpinUntil([&] { return Window->isMaximized() && Viewer->width() > area.width() / 2; }));
    Form->HeaderClick(TPanelId::piSceneViewer);
    ExpectDocked("after the full-screen viewer");
}

/// Records the heights the widget is given, in order.
class THeightLog : public QObject
{
public:
    explicit THeightLog(QWidget& widget) { widget.installEventFilter(this); }
    std::vector<int> Heights;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            Heights.push_back(static_cast<QResizeEvent*>(event)->size().height());
        return false;
    }
};

// A window manager changes the frame without moving or resizing the window (leaving the maximised
// state after the full-screen viewer, new decorations): the docked window hears of the new frame by
// its extents alone and fits its height to it.
TEST_F(TMainWindowUnderAWindowManagerTest, ANewFrameSaidByTheWindowManagerAloneFitsTheDockedWindowToIt)
{
    ExpectDocked("at start");
    const TXReader::TFrameExtents real = X.FrameExtents(Window->winId());
    const int height = Window->height();
    THeightLog log(*Window);
    X.SetFrameExtents(Window->winId(), {real.Left + 2, real.Right + 2, real.Top + 20, real.Bottom + 2, true});
    const int fitted = height - 22;
    EXPECT_TRUE(SpinUntil([&] {
        return std::find(log.Heights.begin(), log.Heights.end(), fitted) != log.Heights.end();
    })) << "the window stayed "
        << height << " high under a frame 22 higher";
    // The window manager frames the resized window with its own decorations again: the docked window
    // fits back to them.
    ExpectDocked("after the window manager's frame again");
}

// The window manager puts the docked window elsewhere, again and again (as one that gives back the
// place the window had before does, late, on a busy machine): each time the docked window is fitted
// back to its place, however often it comes.
TEST_F(TMainWindowUnderAWindowManagerTest, ThePlaceTheWindowManagerGivesElsewhereIsFittedBackEachTime)
{
    ExpectDocked("at start");
    ASSERT_FALSE(HasFailure()) << "not docked: no place to move it from";
    const QRect fitted = X.Geometry(Window->winId());
    for (int time = 1; time <= 8; ++time) {
        SCOPED_TRACE(time);
        X.Move(Window->winId(), fitted.topLeft() + QPoint(3 * time, 5 * time));
        // Seen moved on the server before the program hears of it: its events wait meanwhile. The
        // window manager is given an event on the root at each look, as at its start.
        ASSERT_TRUE(testsupport::WaitUntil([&] { X.TouchRoot(); return X.Geometry(Window->winId()) != fitted; },
                                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }))
            << "the window manager did not move the window";
        QRect now;
        EXPECT_TRUE(SpinUntil([&] {
            now = X.Geometry(Window->winId());
            return now == fitted && Window->geometry() == fitted;
        })) << "the window stayed at " << now.x() << "," << now.y() << " " << now.width() << "x"
            << now.height() << ", fitted at " << fitted.x() << "," << fitted.y();
    }
    ExpectDocked("after the window manager's places");
}

/// The exit question's box as the screen shows it, read from outside (the root window's pixels over
/// the box's client area) once it shows the style's background with text on it (bounded) and
/// again after ten more frames of the viewer; null when no box shows.
struct TQuestionPicture
{
    QImage Picture;
    QRgb Background = 0; ///< the style's
};
TQuestionPicture AskAndReadTheExitQuestion(TXReader& x, scene::TGLSceneViewer& viewer)
{
    platform::TQtGuiServices gui;
    TQuestionPicture read;
    QTimer::singleShot(0, [&] {
        QPointer<QWidget> box;
        unsigned long boxWindow = 0;
        const bool shown = SpinUntil([&] {
            box = QApplication::activeModalWidget();
            for (const TXReader::TTopLevel& window : x.TopLevels(QCoreApplication::applicationPid()))
                if (window.Title == cProductName)
                    boxWindow = window.Window;
            return box != nullptr && boxWindow != 0;
        });
        if (!shown)
            return;
        read.Background = box->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
        // The viewer goes on drawing, as during a run, while the box waits.
        const auto grab = [&] {
            viewer.Refresh();
            read.Picture = x.GrabScreen(x.Geometry(boxWindow));
        };
        const auto readable = [&] {
            grab();
            return !read.Picture.isNull() && MostFrequent(read.Picture) == read.Background &&
                   DarkPixels(read.Picture, read.Background) > 50;
        };
        if (SpinUntil(readable)) {
            for (int frame = 0; frame < 10; ++frame)
                viewer.Refresh();
            QApplication::processEvents();
            grab();
        }
        if (box)
            box->close(); // answers No
    });
    EXPECT_FALSE(gui.AskYesNoMessageBox(cExitQuestion, cProductName, false));
    return read;
}

// The question's box is on the screen, drawn, over each layout of the window: the docked column, the
// full-screen viewer, and the layout a restore leaves (the window maximised, the viewer filling it,
// "Simulate" open), with the window focused and while another program has the focus (the user closes
// the window from a task bar). The viewer's window stays on top and may fill the screen: what the
// screen shows where the box is must be the box's own picture, the style's background with the
// question's text on it.
TEST_F(TMainWindowUnderAWindowManagerTest, TheExitQuestionIsReadableOverEachLayout)
{
    struct TLayout
    {
        const char* Name;
        std::function<void()> Enter; ///< from the docked window
        bool Maximised;
    };
    const TLayout layouts[] = {
        {"the docked window", [] {}, false},
        {"the full-screen viewer", [&] { Form->HeaderClick(TPanelId::piSceneViewer); }, true},
        {"the layout a restore leaves", [&] { Program->History().FinishReplay(); }, true},
    };
    const QRect area = Window->screen()->availableGeometry();
    for (const TLayout& layout : layouts) {
        SCOPED_TRACE(layout.Name);
        layout.Enter();
        ASSERT_TRUE(SpinUntil([&] {
            const bool placed = layout.Maximised ? Window->isMaximized() && Viewer->width() > area.width() / 2
                                                 : !Window->isMaximized() && !Frame().isEmpty();
            return placed && Viewer->IsRenderingContextAvailable();
        }));
        for (const bool otherProgramFocused : {false, true}) {
            SCOPED_TRACE(otherProgramFocused ? "another program has the focus" : "the window has the focus");
            unsigned long other = 0;
            if (otherProgramFocused) {
                other = X.OpenWindow("Another program", QRect(10, 10, 200, 100));
                ASSERT_TRUE(SpinUntil([&] { return QApplication::activeWindow() == nullptr; }))
                    << "the window keeps the focus";
            } else {
                Window->activateWindow();
                ASSERT_TRUE(SpinUntil([&] { return Window->isActiveWindow(); }));
            }
            const TQuestionPicture read = AskAndReadTheExitQuestion(X, *Viewer);
            if (other != 0)
                X.DestroyWindow(other);
            ASSERT_FALSE(read.Picture.isNull()) << "no box titled \"" << cProductName << "\" can be read";
            EXPECT_EQ(MostFrequent(read.Picture), read.Background)
                << "the screen does not show the box in the style's background";
            EXPECT_GT(DarkPixels(read.Picture, read.Background), 50) << "no text on the box";
        }
        if (layout.Maximised)
            Form->HeaderClick(TPanelId::piSceneViewer); // docked again
    }
}

// The window manager the window tests start frames a window opened the moment it is started, each
// time it is started: the program's window shown at once is never left unmapped for good.
TEST(TWindowManagerStartTest, AWindowOpenedAsSoonAsItIsStartedIsFramed)
{
    (void)GuiApp();
    TXReader x;
    ASSERT_TRUE(x.Open()) << "no X server";
    for (int start = 1; start <= 8; ++start) {
        SCOPED_TRACE(start);
        TWindowManager windowManager;
        ASSERT_TRUE(windowManager.Start());
        const unsigned long window = x.OpenWindow("opened at once", QRect(40, 40, 120, 80));
        ASSERT_TRUE(SpinUntil([&] { return x.FrameExtents(window).Known; }))
            << "the window manager left the window unframed";
        x.DestroyWindow(window);
    }
}

} // namespace
} // namespace tl::app::testing
