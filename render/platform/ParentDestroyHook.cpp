/*
 * Keeps one process-wide list of window entries and runs their events when Qt is about to take a
 * platform window away. Registering appends an entry under the lock and, on the GUI thread, puts
 * an event filter on the application. The filter turns a surface-about-to-be-destroyed event into
 * the native windows concerned and hands them to ParentDestroyHook, which calls the matching
 * events one by one with the lock released. Unregistering the last entry on the GUI thread takes
 * the filter off again.
 */
#include "render/platform/ParentDestroyHook.h"

#include "render/RenderLog.h"

#include <QCoreApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace tl::render::platform {

namespace {

struct TEntry
{
    TNativeDevice Window;
    std::function<void()> Event;
    const void* Context;
    std::uint64_t Serial;
};

struct THookState
{
    std::mutex Lock;
    std::vector<TEntry> Entries;
    // Grows with every registration and is never reset, so serials stay unique and the list stays
    // sorted by them even after entries are erased.
    std::uint64_t NextSerial = 0;
    QPointer<QObject> Watch; ///< GUI thread only
};

THookState& HookState()
{
    static THookState state;
    return state;
}

std::atomic<bool>& Enabled()
{
    static std::atomic<bool> enabled{true};
    return enabled;
}

/// Sees every native window of the application that is about to lose its platform window: Qt
/// destroys the windows inside a window first, and this runs before each one goes.
class TParentDestroyWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PlatformSurface && watched->isWindowType() &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            auto* window = static_cast<QWindow*>(watched);
            std::vector<TNativeDevice> going{TNativeDevice(window->winId())};
            // Children are found at every depth. One without a handle is skipped, because winId()
            // would create a platform window for it.
            for (QWindow* inside : window->findChildren<QWindow*>())
                if (inside->handle())
                    going.push_back(TNativeDevice(inside->winId()));
            ParentDestroyHook(going);
        }
        return false;
    }
};

bool OnGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

// Only stores the flag: neither registration nor the hook consults it here, so a caller has to ask
// ParentDestroyHookEnabled itself.
void SetParentDestroyHookEnabled(bool value)
{
    Enabled().store(value);
}

bool ParentDestroyHookEnabled()
{
    return Enabled().load();
}

void RegisterParentDestroyCallback(TNativeDevice window, std::function<void()> event, const void* context)
{
    if (window == 0)
        return;
    THookState& s = HookState();
    {
        const std::lock_guard lock(s.Lock);
        s.Entries.push_back({window, std::move(event), context, s.NextSerial++});
    }
    // The watch is a child of the application and the QPointer goes null with it, so a later
    // application gets a new one.
    if (OnGuiThread() && !s.Watch) {
        s.Watch = new TParentDestroyWatch(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(s.Watch);
    }
}

void UnregisterParentDestroyCallback(TNativeDevice window)
{
    if (window == 0)
        return;
    THookState& s = HookState();
    bool empty = false;
    {
        const std::lock_guard lock(s.Lock);
        std::erase_if(s.Entries, [window](const TEntry& e) { return e.Window == window; });
        empty = s.Entries.empty();
    }
    // The watch may be in its own filter call now: it is taken off at once and deleted later.
    if (empty && OnGuiThread() && s.Watch) {
        QCoreApplication::instance()->removeEventFilter(s.Watch);
        s.Watch->deleteLater();
        s.Watch = nullptr;
    }
}

// With matching serials 3, 5 and 8 the passes take 8, then 5, then 3. An entry added by an event
// gets a higher serial and is left out of this call.
void ParentDestroyHook(std::span<const TNativeDevice> goingWindows)
{
    THookState& s = HookState();
    std::uint64_t below = UINT64_MAX; // entries are visited last first, each once
    for (;;) {
        std::function<void()> event;
        {
            const std::lock_guard lock(s.Lock);
            const auto it = std::find_if(s.Entries.rbegin(), s.Entries.rend(), [&](const TEntry& e) {
                return e.Serial < below &&
                       std::find(goingWindows.begin(), goingWindows.end(), e.Window) != goingWindows.end();
            });
            if (it == s.Entries.rend())
                return;
            below = it->Serial;
            // Copied because the event may unregister its own entry, and called after the lock is
            // released because unregistering takes the same lock.
            event = it->Event;
        }
        // Called from the toolkit's event dispatch: nothing may leave it.
        try {
            if (event)
                event();
        } catch (const std::exception& e) {
            RenderLogError(std::string("Delete context failed: ") + e.what());
        } catch (...) {
            RenderLogError("Delete context failed");
        }
    }
}

} // namespace tl::render::platform
