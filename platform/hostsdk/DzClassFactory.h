#pragma once
// Class factories: how a plug-in makes its scriptable classes known to the host. The host calls
// registerClass once for every script engine it creates; a factory then sets a global constructor there.
#include "platform/hostsdk/DzVersion.h"

#include <QJSEngine>
#include <QJSValue>
#include <QMetaObject>
#include <QObject>

namespace tl::platform {

/// A native function a script can call, as the host's engine offers them: it receives the engine.
using DzScriptFunction = QJSValue (*)(QJSEngine* engine);

/// A script function object that calls fn; usable with "new", where the object fn returns is the result.
/// The function lives as long as the engine.
[[nodiscard]] QJSValue dzNewScriptFunction(QJSEngine* engine, DzScriptFunction fn);

class DzClassFactory
{
public:
    DzClassFactory(const QMetaObject& metaObject, const DzGuid& guid,
                   QJSEngine::ObjectOwnership ownership = QJSEngine::CppOwnership);
    virtual ~DzClassFactory() = default;
    DzClassFactory(const DzClassFactory&) = delete;
    DzClassFactory& operator=(const DzClassFactory&) = delete;

    /// A new instance for a script constructor call; by default the same as createInstance().
    [[nodiscard]] virtual QObject* createInstance(QJSEngine* context);
    [[nodiscard]] virtual QObject* createInstance() = 0;
    /// Makes the class known to a script engine. The base registration exposes nothing by itself; a
    /// factory that offers a script constructor sets it here.
    virtual void registerClass(QJSEngine* engine);

    /// The name scripts know the class by: the class name without its C++ namespace.
    [[nodiscard]] QString className() const;
    [[nodiscard]] const QMetaObject* metaObject() const { return FMetaObject; }
    [[nodiscard]] DzGuid guid() const { return FGuid; }
    /// Who deletes the instances a script creates: CppOwnership leaves them to the application side.
    [[nodiscard]] QJSEngine::ObjectOwnership scriptOwnership() const { return FOwnership; }

    /// Copies the enumerations of a class onto a wrapped instance, as read-only numbers by key name.
    static void registerEnumsOnClass(QJSEngine* engine, const QMetaObject& metaObject, QJSValue& wrapped);

private:
    const QMetaObject* FMetaObject;
    DzGuid FGuid;
    QJSEngine::ObjectOwnership FOwnership;
};

template <class T> class DzTClassFactory : public DzClassFactory
{
public:
    explicit DzTClassFactory(const DzGuid& guid, QJSEngine::ObjectOwnership ownership = QJSEngine::CppOwnership)
        : DzClassFactory(T::staticMetaObject, guid, ownership)
    {
    }
    using DzClassFactory::createInstance;
    [[nodiscard]] QObject* createInstance() override { return new T; }
};

/// A factory whose class registers itself in its own way (registerClass overridden).
template <class T> class DzTCustomClassFactory : public DzTClassFactory<T>
{
public:
    using DzTClassFactory<T>::DzTClassFactory;
};

} // namespace tl::platform
