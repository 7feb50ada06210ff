#pragma once
// The parent-destroy hook: a context on a native window is destroyed before that window goes, and
// before any window that holds it goes, so that its surface never outlives its window. Window
// contexts register their window; the hook watches every native window of the GUI toolkit that is
// about to be destroyed and calls the events of the contexts on it or on windows inside it.
#include "render/GLContext.h"

#include <functional>
#include <span>

namespace tl::render::platform {

/// Whether window contexts register themselves (on at start).
void SetParentDestroyHookEnabled(bool value);
[[nodiscard]] bool ParentDestroyHookEnabled();

/// Appends an entry for `window`; the first one installs the toolkit watch (on the GUI thread of a
/// running application; without one only ParentDestroyHook calls the events).
void RegisterParentDestroyCallback(TNativeDevice window, std::function<void()> event, const void* context);
/// Removes every entry of `window`; the last one removes the toolkit watch.
void UnregisterParentDestroyCallback(TNativeDevice window);
/// The hook's work for windows about to be destroyed (a window and every window inside it): calls,
/// last registered first, the event of every entry whose window is among them. An event may
/// unregister entries: the list is read again after each call.
void ParentDestroyHook(std::span<const TNativeDevice> goingWindows);

} // namespace tl::render::platform
