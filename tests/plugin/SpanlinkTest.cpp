// The library as the host finds it: its definition and entry points, the host's refusals, and the
// script constructor on every engine.
#include "tests/plugin/SpanlinkHost.h"

#include "platform/hostsdk/DzClassFactory.h"

#include <QJSEngine>
#include <QMetaMethod>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::tests {
namespace {

using platform::DzVec3;

// Pins what the host and its scripts can read from the loaded library without creating an
// instance: versions, texts, the factory and the slot signatures.
TEST(SpanlinkDefinitionTest, DescribesTheBridgeAndItsOneFactory)
{
    const platform::DzLoadedPlugin& plugin = SpanlinkHost().Plugin;
    // These two checks stop the test, because the lines below dereference the definition.
    ASSERT_TRUE(plugin.Error.isEmpty()) << plugin.Error.toStdString();
    ASSERT_NE(plugin.Definition, nullptr);
    EXPECT_EQ(plugin.SdkVersion, (platform::DzVersion{4, 5, 0, 100}));

    const platform::DzPlugin& definition = *plugin.Definition;
    EXPECT_EQ(definition.getName(), "Tressloom Bridge");
    EXPECT_EQ(definition.getAuthor(), "Brindlemoor");
    EXPECT_EQ(definition.getVersion(), (platform::DzVersion{1, 4, 0, 114}));
    const QString description = definition.getDescription();
    // The path is the one SpanlinkHost gave to DzApp, so this also shows that the plug-in found
    // the application object.
    EXPECT_TRUE(description.startsWith(QStringLiteral("<!--%1--><a href=").arg(cDocumentationPath))) << description.toStdString();
    EXPECT_TRUE(description.endsWith(">Support</a><br>Communications bridge between DS and Tressloom V2.x"))
        << description.toStdString();

    // Must hold before factory 0 is fetched and dereferenced.
    ASSERT_EQ(definition.getNumClassFactories(), 1);
    const platform::DzClassFactory& factory = *definition.getClassFactory(0);
    EXPECT_EQ(factory.guid(), platform::DzGuid::fromString("1CE912E5-BB07-4865-977A-14C6F70B0913"));
    EXPECT_FALSE(factory.guid().isNull());
    EXPECT_EQ(factory.className(), "JYXPluginExchangeLib");
    EXPECT_EQ(factory.scriptOwnership(), QJSEngine::CppOwnership);

    // Scripts see exactly these two slots, in this order, with these parameter names.
    const QMetaObject& meta = *factory.metaObject();
    // methodOffset skips the methods inherited from base classes, so the difference counts what
    // the class itself declares.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 2);
    const QMetaMethod write = meta.method(meta.methodOffset());
    const QMetaMethod affect = meta.method(meta.methodOffset() + 1);
    EXPECT_EQ(write.methodSignature(), "writeTransformedVectors(DzNode*,QString)");
    EXPECT_EQ(write.parameterNames().join(','), "node,nomfic");
    EXPECT_EQ(affect.methodSignature(), "affectVertices(DzNode*,QString,int,int,float)");
    EXPECT_EQ(affect.parameterNames().join(','), "node,nomfic,frame,tailleEntete,echelle");
    for (const QMetaMethod& m : {write, affect}) {
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot);
        EXPECT_EQ(m.access(), QMetaMethod::Public);
        EXPECT_EQ(m.returnMetaType(), QMetaType::fromType<void>());
    }
}

// A library the loader must turn down, with a part of the error text it must report.
struct TLoadCase
{
    const char* Name;
    const char* Path;
    const char* Message;
    // Found by GoogleTest through argument-dependent lookup, so a failure shows the case name
    // instead of raw bytes.
    friend void PrintTo(const TLoadCase& c, std::ostream* os) { *os << c.Name; }
};

class DzPluginLoaderTest : public ::testing::TestWithParam<TLoadCase> {};

// A refused library must give both a null definition and an error that tells the user why.
TEST_P(DzPluginLoaderTest, RefusesWhatIsNoPlugin)
{
    // Called for its effect: the application objects must exist before any plug-in library is
    // loaded.
    SpanlinkHost();
    const platform::DzLoadedPlugin loaded = platform::dzLoadPlugin(QString::fromLocal8Bit(GetParam().Path));
    EXPECT_EQ(loaded.Definition, nullptr);
    EXPECT_TRUE(loaded.Error.contains(GetParam().Message)) << loaded.Error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Libraries, DzPluginLoaderTest, ::testing::Values(
    TLoadCase{"Missing", "/nonexistent/libspanlink.so", "Cannot load the plug-in \"/nonexistent/libspanlink.so\""},
    TLoadCase{"NoEntryPoints", TL_HOSTSDK_LIBRARY, "is not a plug-in: it does not export getPluginDefinition and getSDKVersion"},
    TLoadCase{"NewerSdk", TL_NEWERSDK_PLUGIN, "was built for SDK 4.6.0.0; this host offers SDK 4.5.0.100"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Runs a real script on two engines in turn, checking that the class can be constructed on each,
// that its slot changes the mesh, and how long the instance lives.
TEST(JYXPluginExchangeLibRegistrationTest, EveryEngineConstructsWorkingInstances)
{
    const platform::DzPlugin& plugin = *SpanlinkHost().Plugin.Definition;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two frames of two vertices make 24 bytes per frame, so frame 1 starts at byte 24 of the
    // file, which has no header.
    const std::vector<DzVec3> frames[2] = {{FrameVertex(0, 0), FrameVertex(0, 1)}, {FrameVertex(1, 0), FrameVertex(1, 1)}};
    WriteFile(dir.filePath("two.pts"), Records(frames[0]) + Records(frames[1]));

    // Two engines, as a host that makes a second one: the class registers on each, its pointer type
    // once for the process.
    QMetaType pointerType;
    for (int engineIndex = 0; engineIndex < 2; ++engineIndex) {
        SCOPED_TRACE(engineIndex);
        // Declared outside the engine's block so that it can still be asked after the engine is
        // gone; QPointer turns null when its object is deleted.
        QPointer<QObject> made;
        {
            QJSEngine engine;
            platform::dzRegisterPluginClasses(plugin, engine);
            const QMetaType registered = QMetaType::fromName("JYXPluginExchangeLib*");
            ASSERT_TRUE(registered.isValid());
            // The first round has no earlier type to compare with.
            if (engineIndex > 0) {
                EXPECT_EQ(registered, pointerType);
            }
            pointerType = registered;
            auto node = MakeNode(TNodeKind::nkMesh, {{}, {}});
            // The unique_ptr owns the node. A parentless object handed to newQObject would
            // otherwise belong to the engine as well and could be deleted twice.
            QJSEngine::setObjectOwnership(node.get(), QJSEngine::CppOwnership);
            engine.globalObject().setProperty("fig", engine.newQObject(node.get()));
            // The script appends the bare file name, so the separator has to be part of this
            // property.
            engine.globalObject().setProperty("JYX_echange", dir.path() + '/');

            // A fractional frame is cut to an integer, as the host's conversion to int does.
            const QJSValue result = engine.evaluate(
                "support = new JYXPluginExchangeLib;\n"
                "support.affectVertices(fig, JYX_echange + \"two.pts\", 1.7, 0, 2);\n"
                "typeof support.writeTransformedVectors;");
            // evaluate returns a script exception as an error value, and its text explains the
            // failure. On success the result is the script's last expression, the typeof string.
            ASSERT_FALSE(result.isError()) << result.toString().toStdString();
            EXPECT_EQ(result.toString(), "function");
            QObject* instance = engine.globalObject().property("support").toQObject();
            ASSERT_NE(instance, nullptr);
            // The C++ class name carries its namespace, while scripts construct the class by the
            // bare name.
            EXPECT_STREQ(instance->metaObject()->className(), "spanlink::JYXPluginExchangeLib");
            const auto vertices = node->getObject()->getCachedGeom()->vertices();
            // Frame 1.7 becomes 1 and the scale is 2, so vertex 0, stored as {1, -0.75, -3}, must
            // arrive as {2, -1.5, -6}.
            EXPECT_EQ(vertices[0], frames[1][0] * 2.0f);
            EXPECT_EQ(vertices[1], frames[1][1] * 2.0f);
            // The collector leaves what scripts create alone, even with no script reference left...
            made = instance;
            // Drops the global that held the instance, so that the collection below would be free
            // to take it if scripts owned it.
            engine.evaluate("support = null;");
            engine.collectGarbage();
            EXPECT_FALSE(made.isNull());
        }
        // ...and the engine takes it with it when it goes.
        EXPECT_TRUE(made.isNull());
    }
}

// The second creation entry, and the pointer type's conversions each engine gets: instances go in
// wrapped with the factory's ownership (the collector leaves them), only instances come back out.
TEST(JYXPluginExchangeLibRegistrationTest, ScriptTypeConvertsInstancesAndNothingElse)
{
    platform::DzClassFactory& factory = *SpanlinkHost().Plugin.Definition->getClassFactory(0);
    // This instance belongs to the test, which deletes it at the end.
    QPointer<QObject> made = factory.createInstance(QVariantList{1, QStringLiteral("x")});
    ASSERT_FALSE(made.isNull());
    EXPECT_STREQ(made->metaObject()->className(), "spanlink::JYXPluginExchangeLib");

    QJSEngine engine;
    platform::dzRegisterPluginClasses(*SpanlinkHost().Plugin.Definition, engine);
    const QMetaType type = QMetaType::fromName("JYXPluginExchangeLib*");
    ASSERT_TRUE(type.isValid());
    // The conversions take the address of a variable holding the pointer, not the pointer itself.
    QObject* cell = made.data();
    {
        // The type is known to the whole process by now, but its conversions belong to the engine
        // they were registered on: here one yields undefined and the other reports false.
        QJSEngine unregistered;
        EXPECT_TRUE(platform::dzToScriptValue(&unregistered, type, &cell).isUndefined()) << "not on other engines";
        EXPECT_FALSE(platform::dzFromScriptValue(&unregistered, QJSValue(1), type, &cell));
    }
    {
        const QJSValue wrapped = platform::dzToScriptValue(&engine, type, &cell);
        ASSERT_TRUE(wrapped.isQObject());
        EXPECT_EQ(wrapped.toQObject(), made.data());
        engine.globalObject().setProperty("handed", wrapped);
        EXPECT_EQ(engine.evaluate("typeof handed.affectVertices").toString(), "function");
        EXPECT_EQ(QJSEngine::objectOwnership(made.data()), QJSEngine::CppOwnership);

        // Starts null, so the match below shows that the conversion wrote the pointer.
        QObject* back = nullptr;
        EXPECT_TRUE(platform::dzFromScriptValue(&engine, wrapped, type, &back));
        EXPECT_EQ(back, made.data());
    }
    QObject* none = nullptr;
    EXPECT_TRUE(platform::dzToScriptValue(&engine, type, &none).isNull());
    auto node = MakeNode(TNodeKind::nkMesh, {{}, {}});
    QJSEngine::setObjectOwnership(node.get(), QJSEngine::CppOwnership);
    // A different QObject, a number and null all convert with success, but to a null pointer.
    for (const QJSValue& other : {engine.newQObject(node.get()), QJSValue(2.5), QJSValue(QJSValue::NullValue)}) {
        // Starts as a valid instance, so a conversion that left it untouched would be noticed.
        QObject* out = made.data();
        EXPECT_TRUE(platform::dzFromScriptValue(&engine, other, type, &out));
        EXPECT_EQ(out, nullptr) << other.toString().toStdString();
    }
    // The wrapper made above has left its scope, so this global is the last script reference.
    engine.evaluate("handed = null;");
    engine.collectGarbage();
    ASSERT_FALSE(made.isNull()) << "the collector deleted an instance the application owns";
    delete made.data();
}

} // namespace
} // namespace tl::tests
