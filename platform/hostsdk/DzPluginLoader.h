#pragma once
// The host's side of plug-ins: load a library, check the SDK it was built for, and register its classes
// with a script engine. A loaded library stays loaded until the process ends, as in the host.
#include "platform/hostsdk/DzPlugin.h"

#include <QString>

class QJSEngine;

namespace tl::platform {

struct DzLoadedPlugin
{
    DzPlugin* Definition = nullptr;  ///< null when the load failed
    DzVersion SdkVersion;
    QString Error;                   ///< why the load failed; empty on success
};

/// Opens the library at path and checks that it exports both entry points and was built for an SDK this
/// host offers (same major version, not newer). A refused library is not used.
[[nodiscard]] DzLoadedPlugin dzLoadPlugin(const QString& path);

/// Calls registerClass of each of the plug-in's factories on the engine.
void dzRegisterPluginClasses(const DzPlugin& plugin, QJSEngine& engine);

} // namespace tl::platform
