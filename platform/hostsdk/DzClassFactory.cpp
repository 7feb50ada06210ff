#include "platform/hostsdk/DzClassFactory.h"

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
} // namespace

QJSValue dzNewScriptFunction(QJSEngine* engine, DzScriptFunction fn)
{
    auto* host = new DzScriptFunctionHost(engine, fn);
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    // A plain function, so that "new F" works; returning an object from it makes that object the result.
    QJSValue maker = engine->evaluate(QStringLiteral("(function (host) { return function () { return host.call(); }; })"));
    return maker.call({engine->newQObject(host)});
}

DzClassFactory::DzClassFactory(const QMetaObject& metaObject, const DzGuid& guid,
                               QJSEngine::ObjectOwnership ownership)
    : FMetaObject(&metaObject), FGuid(guid), FOwnership(ownership)
{
}

QObject* DzClassFactory::createInstance(QJSEngine* /*context*/)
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
    return separator < 0 ? name : name.mid(separator + 2);
}

void DzClassFactory::registerEnumsOnClass(QJSEngine* /*engine*/, const QMetaObject& metaObject, QJSValue& wrapped)
{
    for (int e = metaObject.enumeratorOffset(); e < metaObject.enumeratorCount(); ++e) {
        const QMetaEnum enumerator = metaObject.enumerator(e);
        for (int k = 0; k < enumerator.keyCount(); ++k)
            wrapped.setProperty(QString::fromLatin1(enumerator.key(k)), enumerator.value(k));
    }
}

} // namespace tl::platform

#include "DzClassFactory.moc"
