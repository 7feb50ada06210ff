/*
 * Loads a plug-in library, checks its entry points and SDK version before asking for its
 * definition, and registers its classes with a script engine. Failures come back as text in the
 * result's Error, with no definition set.
 */
#include "platform/hostsdk/DzPluginLoader.h"

#include "platform/hostsdk/DzClassFactory.h"

#include <dlfcn.h>

namespace tl::platform {

DzLoadedPlugin dzLoadPlugin(const QString& path)
{
    DzLoadedPlugin result;
    const QByteArray file = path.toLocal8Bit();
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the plug-ins' identically named exports apart.
    void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        result.Error = QStringLiteral("Cannot load the plug-in \"%1\": %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return result;
    }
    auto getDefinition = reinterpret_cast<DzGetPluginDefinitionFn>(dlsym(handle, cDzGetPluginDefinitionName));
    auto getSdkVersion = reinterpret_cast<DzGetSDKVersionFn>(dlsym(handle, cDzGetSDKVersionName));
    if (!getDefinition || !getSdkVersion) {
        result.Error = QStringLiteral("\"%1\" is not a plug-in: it does not export %2 and %3")
                           .arg(path, QLatin1String(cDzGetPluginDefinitionName), QLatin1String(cDzGetSDKVersionName));
        dlclose(handle);
        return result;
    }
    result.SdkVersion = getSdkVersion();
    // Another major version is refused in either direction; within the same one, only a plug-in
    // newer than the host is.
    if (result.SdkVersion.Major != cDzSdkVersion.Major || result.SdkVersion > cDzSdkVersion) {
        result.Error = QStringLiteral("The plug-in \"%1\" was built for SDK %2; this host offers SDK %3")
                           .arg(path, result.SdkVersion.toString(), cDzSdkVersion.toString());
        return result;  // its code has run (static initialisation); leave it loaded rather than unload it
    }
    // The handle is not closed from here on, so the definition and factories inside the library
    // stay valid.
    result.Definition = getDefinition();
    if (!result.Definition)
        result.Error = QStringLiteral("The plug-in \"%1\" gave no definition").arg(path);
    return result;
}

void dzRegisterPluginClasses(const DzPlugin& plugin, QJSEngine& engine)
{
    // Null entries in the plug-in's list are skipped.
    for (int i = 0; i < plugin.getNumClassFactories(); ++i)
        if (DzClassFactory* factory = plugin.getClassFactory(i))
            factory->registerClass(&engine);
}

} // namespace tl::platform
