/*
 * Connects native classes and functions to script engines. Type conversions sit in a table that is
 * a child of the engine, made on the first registration and looked up again by each conversion, so
 * every engine has its own set. Native functions are wrapped in a script closure over a host
 * object, also a child of the engine. The factory base supplies fallbacks that derived factories
 * override.
 */
#include "platform/hostsdk/DzClassFactory.h"

#include <QHash>
#include <QMetaEnum>

namespace tl::platform {

namespace {
// Holds a native function for the script side; a child of its engine, so it lives as long as the engine.
class DzScriptFunctionHost : public QObject
{
    Q_OBJECT
public:
    DzScriptFunctionHost(QJSEngine* engine, DzScriptFunction fn) : QObject(engine), FEngine(engine), FFunction(fn) {}
    Q_INVOKABLE QJSValue call() { return FFunction(FEngine); }

private:
    QJSEngine* FEngine;
    DzScriptFunction FFunction;
};
// The custom script types of one engine; a child of the engine, so the table goes with it.
class DzScriptTypeTable : public QObject
{
    Q_OBJECT
public:
    explicit DzScriptTypeTable(QJSEngine* engine) : QObject(engine) {}

    struct TConversions
    {
        DzToScriptFunction ToScript = nullptr;
        DzFromScriptFunction FromScript = nullptr;
    };
    QHash<int, TConversions> FTypes;

    static DzScriptTypeTable* of(QJSEngine* engine, bool create)
    {
        if (!engine)
            return nullptr;
        // The engine's direct children are searched by type, so no separate map from engine to
        // table has to be kept or cleaned up.
        auto* table = engine->findChild<DzScriptTypeTable*>(QString(), Qt::FindDirectChildrenOnly);
        if (!table && create)
            table = new DzScriptTypeTable(engine);
        return table;
    }
};

} // namespace

void dzScriptRegisterMetaType(QJSEngine* engine, QMetaType type, DzToScriptFunction toScript,
                              DzFromScriptFunction fromScript)
{
    // A null engine yields no table, and an invalid type is dropped; neither is reported.
    if (DzScriptTypeTable* table = DzScriptTypeTable::of(engine, true); table && type.isValid())
        table->FTypes.insert(type.id(), {toScript, fromScript});
}

namespace {
// The result points into the hash, and a later registration may move the entries, so use it at
// once and do not keep it.
const DzScriptTypeTable::TConversions* FindConversions(QJSEngine* engine, QMetaType type)
{
    const DzScriptTypeTable* table = DzScriptTypeTable::of(engine, false);
    if (!table)
        return nullptr;
    const auto found = table->FTypes.constFind(type.id());
    return found == table->FTypes.constEnd() ? nullptr : &*found;
}
} // namespace

QJSValue dzToScriptValue(QJSEngine* engine, QMetaType type, const void* cell)
{
    const DzScriptTypeTable::TConversions* conversions = FindConversions(engine, type);
    // Either conversion may have been registered as null; that direction then acts as if the type
    // were unregistered.
    if (!conversions || !conversions->ToScript || !cell)
        return QJSValue();
    return conversions->ToScript(engine, cell);
}

bool dzFromScriptValue(QJSEngine* engine, const QJSValue& value, QMetaType type, void* cell)
{
    const DzScriptTypeTable::TConversions* conversions = FindConversions(engine, type);
    if (!conversions || !conversions->FromScript || !cell)
        return false;
    conversions->FromScript(value, cell);
    return true;
}

QJSValue dzNewScriptFunction(QJSEngine* engine, DzScriptFunction fn)
{
    auto* host = new DzScriptFunctionHost(engine, fn);
    // The host object already belongs to the engine as its QObject parent, so the script garbage
    // collector must not delete it as well.
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    // A plain function, so that "new F" works; returning an object from it makes that object the result.
    QJSValue maker = engine->evaluate(QStringLiteral("(function (host) { return function () { return host.call(); }; })"));
    // The outer function runs once, here, to bind the host object; the inner one it returns is
    // what scripts get. Its closure keeps the wrapper reachable.
    return maker.call({engine->newQObject(host)});
}

DzClassFactory::DzClassFactory(const QMetaObject& metaObject, const DzGuid& guid,
                               QJSEngine::ObjectOwnership ownership)
    : FMetaObject(&metaObject), FGuid(guid), FOwnership(ownership)
{
}

// The engine is dropped here; a factory whose instances depend on it overrides this overload.
QObject* DzClassFactory::createInstance(QJSEngine* /*context*/)
{
    return createInstance();
}

QObject* DzClassFactory::createInstance(const QVariantList& /*arguments*/)
{
    return createInstance();
}

void DzClassFactory::registerClass(QJSEngine* /*engine*/)
{
}

QString DzClassFactory::className() const
{
    const QString name = QString::fromLatin1(FMetaObject->className());
    const qsizetype separator = name.lastIndexOf(QLatin1String("::"));
    // For "tl::platform::DzNode" the last separator is at 12, so the name starts at 14 and
    // "DzNode" remains.
    return separator < 0 ? name : name.mid(separator + 2);
}

void DzClassFactory::registerEnumsOnClass(QJSEngine* /*engine*/, const QMetaObject& metaObject, QJSValue& wrapped)
{
    // Starting at the offset skips inherited enumerations: with two inherited and three in total,
    // only index 2 is copied. All keys land on the same object, so a key that occurs in two
    // enumerations ends with the later value.
    for (int e = metaObject.enumeratorOffset(); e < metaObject.enumeratorCount(); ++e) {
        const QMetaEnum enumerator = metaObject.enumerator(e);
        for (int k = 0; k < enumerator.keyCount(); ++k)
            wrapped.setProperty(QString::fromLatin1(enumerator.key(k)), enumerator.value(k));
    }
}

} // namespace tl::platform

#include "DzClassFactory.moc"
