#pragma once
// The script object of the bridge ("new JYXPluginExchangeLib" in a host script) and its class factory.
// The object keeps no state: each slot reads or writes one vertex file for one node and returns.
// Vertex files hold consecutive little-endian float32 (x, y, z) records, one per vertex in mesh order,
// optionally behind a header and, for animations, one block of records per frame.
#include "platform/hostsdk/DzClassFactory.h"
#include "platform/hostsdk/DzNode.h"

#include <QObject>
#include <QString>

namespace spanlink {

using tl::platform::DzNode;

constexpr float cHostUnitsPerFileUnit = 2.4384f;  ///< host units per unit of the vertex files the bridge writes

class JYXPluginExchangeLib : public QObject
{
    Q_OBJECT
public:
    JYXPluginExchangeLib() = default;

public Q_SLOTS:
    /// Writes the node's vertex positions, divided by 2.4384, to nomfic. The file appears under its name
    /// only when complete (written as nomfic + "_tmp", then renamed); an existing nomfic is not replaced.
    void writeTransformedVectors(DzNode* node, const QString& nomfic);
    /// Sets the node's vertices to echelle times the records of frame number frame of nomfic, whose first
    /// tailleEntete bytes are a header. Anything that does not fit the mesh is refused with a warning in
    /// the host's log, and the mesh is left as it was.
    void affectVertices(DzNode* node, const QString& nomfic, int frame, int tailleEntete, float echelle);
};

class JYXPluginExchangeLibFactory final : public tl::platform::DzTCustomClassFactory<JYXPluginExchangeLib>
{
public:
    explicit JYXPluginExchangeLibFactory(const tl::platform::DzGuid& guid);
    ~JYXPluginExchangeLibFactory() override;

    using DzTCustomClassFactory::createInstance;
    [[nodiscard]] QObject* createInstance() override;
    /// The second creation entry: the same instance as createInstance(), the arguments unused.
    [[nodiscard]] QObject* createInstance(const QVariantList& arguments) override;
    /// Registers the pointer type (once per process), its conversions into and out of scripts on the
    /// engine (the factory's ownership and the class's enumerations going in; null for anything but
    /// an instance coming out), and sets the global constructor on the engine.
    void registerClass(QJSEngine* engine) override;

    /// The one factory of the library while it is loaded, else null.
    [[nodiscard]] static JYXPluginExchangeLibFactory* instance();

private:
    int FPointerTypeId = 0;
};

} // namespace spanlink
