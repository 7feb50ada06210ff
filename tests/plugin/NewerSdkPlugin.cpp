// A plug-in library built for a newer SDK than the host offers: the host must refuse it.
#include "platform/hostsdk/DzPlugin.h"

extern "C" [[gnu::visibility("default")]] tl::platform::DzPlugin* getPluginDefinition()
{
    static tl::platform::DzPlugin definition(QStringLiteral("From the future"));
    return &definition;
}

extern "C" [[gnu::visibility("default")]] tl::platform::DzVersion getSDKVersion()
{
    return {4, 6, 0, 0};
}
