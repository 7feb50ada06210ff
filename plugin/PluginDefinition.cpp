// The library's definition and its two exported entry points. The definition and the factory are made
// when the host loads the library and go, the factory first, when it is unloaded.
#include "plugin/JYXPluginExchangeLib.h"

#include "platform/hostsdk/DzApp.h"
#include "platform/hostsdk/DzPlugin.h"

#include <optional>

namespace spanlink {

namespace {

using tl::platform::DzApp;
using tl::platform::DzGuid;
using tl::platform::DzPlugin;
using tl::platform::DzVersion;

constexpr DzVersion cPluginVersion{1, 4, 0, 114};
constexpr const char* cFactoryGuid = "1CE912E5-BB07-4865-977A-14C6F70B0913";

QString Description()
{
    const DzApp* app = DzApp::instance();
    // The comment carries the host's documentation folder for the host's plug-in page.
    return QStringLiteral("<!--%1-->").arg(app ? app->getDocumentationPath() : QString())
        + QStringLiteral("<a href=\"https://brindlemoor.example/tressloom/support\">Support</a>")
        + QStringLiteral("<br>Communications bridge between DS and Tressloom V2.x");
}

struct TPluginStatics
{
    DzPlugin Definition{QStringLiteral("Tressloom Bridge")};
    std::optional<JYXPluginExchangeLibFactory> Factory;

    TPluginStatics()
    {
        Definition.setAuthor(QStringLiteral("Brindlemoor"));
        Definition.setVersion(cPluginVersion);
        Definition.setDescription(Description());
        Factory.emplace(DzGuid::fromString(QLatin1String(cFactoryGuid)));
        Definition.addClassFactory(&*Factory);
    }
    ~TPluginStatics() { Factory.reset(); }  // the factory goes before the definition that lists it
    TPluginStatics(const TPluginStatics&) = delete;
    TPluginStatics& operator=(const TPluginStatics&) = delete;
};

TPluginStatics gPlugin;

} // namespace

} // namespace spanlink

extern "C" [[gnu::visibility("default")]] tl::platform::DzPlugin* getPluginDefinition()
{
    return &spanlink::gPlugin.Definition;
}

extern "C" [[gnu::visibility("default")]] tl::platform::DzVersion getSDKVersion()
{
    return tl::platform::cDzSdkVersion;
}
