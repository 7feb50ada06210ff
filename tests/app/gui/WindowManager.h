#pragma once
// A window manager (openbox) on the tests' X server, as a user runs one: it frames the windows, keeps
// the stay-on-top ones above the others, answers the requests to maximise, and sets the work area.
// Started by a test, ended with it, so the tests that need no window manager never see one.
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include "tests/app/WindowTestSupport.h"
#include "tests/app/gui/XReader.h"

namespace tl::app::testing {

class TWindowManager
{
public:
    TWindowManager() = default;
    ~TWindowManager()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(testsupport::cEventWaitMs)) {
            FProcess.kill();
            FProcess.waitForFinished(testsupport::cEventWaitMs);
        }
        // Its frames go with it: the windows are the root's children again.
        SpinUntil([&] { return FReader.WindowManagerName().empty(); });
    }
    TWindowManager(const TWindowManager&) = delete;
    TWindowManager& operator=(const TWindowManager&) = delete;

    /// Starts openbox on the display and waits until it manages the screen.
    ::testing::AssertionResult Start()
    {
        if (!FReader.Open())
            return ::testing::AssertionFailure()
                   << "no X server (DISPLAY=" << qgetenv("DISPLAY").toStdString() << ")";
        if (const std::string other = FReader.WindowManagerName(); !other.empty())
            return ::testing::AssertionFailure() << "another window manager runs already: " << other;
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start("openbox", {"--sm-disable"});
        if (!FProcess.waitForStarted(testsupport::cEventWaitMs))
            return ::testing::AssertionFailure()
                   << "openbox cannot be started (" << FProcess.errorString().toStdString()
                   << "): tools/install-deps.sh installs it";
        if (!SpinUntil([&] {
                return FReader.WindowManagerName() == "Openbox" || FProcess.state() == QProcess::NotRunning;
            }) ||
            FProcess.state() == QProcess::NotRunning)
            return ::testing::AssertionFailure()
                   << "openbox does not manage the screen: " << FProcess.readAll().toStdString();
        // Just after openbox has named itself, a window mapped at once can stay in its queue unlooked
        // at until another event reaches it (it sleeps with the request in hand): the window stays
        // unmapped and unframed for good. It counts as started once it has framed a window of our own,
        // given an event on the root to wake on at each look.
        const unsigned long probe = FReader.OpenWindow("window manager probe", QRect(0, 0, 16, 16));
        const bool framed = SpinUntil([&] {
            FReader.TouchRoot();
            return FReader.FrameExtents(probe).Known;
        });
        FReader.DestroyWindow(probe);
        if (!framed)
            return ::testing::AssertionFailure()
                   << "openbox frames no window: " << FProcess.readAll().toStdString();
        return ::testing::AssertionSuccess();
    }

private:
    TXReader FReader;
    QProcess FProcess;
};

} // namespace tl::app::testing
