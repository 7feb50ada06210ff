/*
 * Keeps one process-wide atomic pointer to an installed wrapper; while it is null, calls go to a
 * static default built on first use.
 */
#include "render/GLUWrapper.h"

#include <atomic>

namespace tl::render {

namespace {
std::atomic<TGLUWrapper*>& Installed()
{
    static std::atomic<TGLUWrapper*> wrapper{nullptr};
    return wrapper;
}
} // namespace

TGLUWrapper& GLU()
{
    static TGLUWrapper system;
    TGLUWrapper* w = Installed().load();
    return w ? *w : system;
}

TGLUWrapper* SetGLUWrapper(TGLUWrapper* wrapper)
{
    return Installed().exchange(wrapper);
}

} // namespace tl::render
