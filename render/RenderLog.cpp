/*
 * Passes log lines to one replaceable sink, or to the default log session while the sink is empty,
 * with a single mutex serialising both.
 */
#include "render/RenderLog.h"

#include <mutex>
#include <string>

namespace tl::render {

namespace {
std::mutex& SinkLock()
{
    // Built on first use, so logging already works during static initialisation.
    static std::mutex lock;
    return lock;
}
TRenderLogSink& Sink()
{
    static TRenderLogSink sink;
    return sink;
}
} // namespace

void RenderLog(tl::foundation::TLogLevel level, std::string_view text)
{
    // Held while the sink runs, so a sink must not call RenderLog or SetRenderLogSink: the mutex
    // is not recursive.
    const std::lock_guard lock(SinkLock());
    if (Sink())
        Sink()(level, text);
    else
        tl::foundation::DefaultLogSession().Log(text, level);
}

TRenderLogSink SetRenderLogSink(TRenderLogSink sink)
{
    const std::lock_guard lock(SinkLock());
    TRenderLogSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

} // namespace tl::render
