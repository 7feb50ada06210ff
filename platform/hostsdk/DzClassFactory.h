#pragma once
// Class factories: how a plug-in makes its scriptable classes known to the host. The host calls
// registerClass once for every script engine it creates; a factory then sets a global constructor there.
#include "platform/hostsdk/DzVersion.h"

#include <QJSEngine>
#include <QJSValue>
#include <QMetaObject>
#include <QObject>
#include <QVariantList>

namespace tl::platform {

/// A native function a script can call, as the host's engine offers them: it receives the engine.
using DzScriptFunction = QJSValue (*)(QJSEngine* engine);

/// A script function object that calls fn; usable with "new", where the object fn returns is the result.
/// The function lives as long as the engine.
[[nodiscard]] QJSValue dzNewScriptFunction(QJSEngine* engine, DzScriptFunction fn);

/// A type's conversion into a script value: the cell holds one value of the type.
using DzToScriptFunction = QJSValue (*)(QJSEngine* engine, const void* cell);
/// A type's conversion out of a script value into the cell; a value that is not of the type gives
/// the type's empty value (a null pointer).
using DzFromScriptFunction = void (*)(const QJSValue& value, void* cell);

/// Registers the conversions of a type with one engine, as a custom script type; a second
/// registration of the type on the same engine replaces the first. They go with the engine.
void dzScriptRegisterMetaType(QJSEngine* engine, QMetaType type, DzToScriptFunction toScript,
                              DzFromScriptFunction fromScript);
/// The value in the cell as a script value through the engine's registered conversion; an
/// undefined value when the type has none on that engine.
[[nodiscard]] QJSValue dzToScriptValue(QJSEngine* engine, QMetaType type, const void* cell);
/// The script value converted into the cell through the engine's registered conversion; false, the
/// cell untouched, when the type has none on that engine.
bool dzFromScriptValue(QJSEngine* engine, const QJSValue& value, QMetaType type, void* cell);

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
    /// A new instance for a host that passes constructor arguments; by default the same as
    /// createInstance(), the arguments unused.
    [[nodiscard]] virtual QObject* createInstance(const QVariantList& arguments);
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
