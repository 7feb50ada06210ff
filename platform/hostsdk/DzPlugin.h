#pragma once
// A plug-in's definition: what the host shows about it and the class factories it brings. The plug-in
// owns its definition and factories; the definition only lists the factories.
#include "platform/hostsdk/DzVersion.h"

#include <QString>

#include <vector>

namespace tl::platform {

class DzClassFactory;

class DzPlugin
{
public:
    explicit DzPlugin(const QString& name) : FName(name) {}
    DzPlugin(const DzPlugin&) = delete;
    DzPlugin& operator=(const DzPlugin&) = delete;

    [[nodiscard]] QString getName() const { return FName; }
    [[nodiscard]] QString getAuthor() const { return FAuthor; }
    void setAuthor(const QString& author) { FAuthor = author; }
    [[nodiscard]] DzVersion getVersion() const { return FVersion; }
    void setVersion(const DzVersion& version) { FVersion = version; }
    /// Rich text the host shows in its plug-in list.
    [[nodiscard]] QString getDescription() const { return FDescription; }
    void setDescription(const QString& description) { FDescription = description; }

    void addClassFactory(DzClassFactory* factory) { FFactories.push_back(factory); }
    [[nodiscard]] int getNumClassFactories() const { return int(FFactories.size()); }
    [[nodiscard]] DzClassFactory* getClassFactory(int index) const { return FFactories.at(std::size_t(index)); }

private:
    QString FName;
    QString FAuthor;
    DzVersion FVersion;
    QString FDescription;
    std::vector<DzClassFactory*> FFactories;
};

/// The two entry points every plug-in library exports under these plain names.
using DzGetPluginDefinitionFn = DzPlugin* (*)();
using DzGetSDKVersionFn = DzVersion (*)();
inline constexpr const char* cDzGetPluginDefinitionName = "getPluginDefinition";
inline constexpr const char* cDzGetSDKVersionName = "getSDKVersion";

} // namespace tl::platform
