/*
 * Keeps the pointer behind instance() and routes warnings to the application's log and sink, or to
 * Qt's message handler while no application object exists.
 */
#include "platform/hostsdk/DzApp.h"

#include <QtGlobal>

namespace tl::platform {

namespace {
DzApp*& CurrentApp()
{
    static DzApp* app = nullptr;
    return app;
}
} // namespace

DzApp::DzApp(const QString& documentationPath, QObject* parent)
    : QObject(parent), FDocumentationPath(documentationPath)
{
    CurrentApp() = this;
}

DzApp::~DzApp()
{
    // A newer instance may have taken the slot since; destroying the older one must not clear it.
    if (CurrentApp() == this)
        CurrentApp() = nullptr;
}

DzApp* DzApp::instance()
{
    return CurrentApp();
}

void DzApp::warning(const QString& message)
{
    const QString line = QStringLiteral("WARNING: ") + message;
    FLog.append(line);
    if (FLogSink)
        FLogSink(line);
}

void dzWarning(const QString& message)
{
    if (DzApp* app = DzApp::instance())
        app->warning(message);
    else
        qWarning("%s", qUtf8Printable(message));
}

} // namespace tl::platform
