#pragma once
// Where the rendering core writes its diagnostics: the process-wide log session, or a sink that a
// test installs to read the lines back. Any thread may log.
#include "foundation/LogSession.h"

#include <functional>
#include <string_view>

namespace tl::render {

using TRenderLogSink = std::function<void(tl::foundation::TLogLevel level, std::string_view text)>;

void RenderLog(tl::foundation::TLogLevel level, std::string_view text);
/// Replaces the destination of RenderLog; an empty sink restores the process-wide log session.
/// Returns the sink that was installed before.
TRenderLogSink SetRenderLogSink(TRenderLogSink sink);

inline void RenderLogError(std::string_view text) { RenderLog(tl::foundation::TLogLevel::lkError, text); }
inline void RenderLogWarning(std::string_view text) { RenderLog(tl::foundation::TLogLevel::lkWarning, text); }
inline void RenderLogNotice(std::string_view text) { RenderLog(tl::foundation::TLogLevel::lkNotice, text); }
inline void RenderLogInfo(std::string_view text) { RenderLog(tl::foundation::TLogLevel::lkInfo, text); }
inline void RenderLogDebug(std::string_view text) { RenderLog(tl::foundation::TLogLevel::lkDebug, text); }

} // namespace tl::render
