#pragma once
// The host application as plug-ins see it: its documentation folder and its log. The host creates the
// one instance before it loads any plug-in; plug-ins reach it through instance().
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tl::platform {

class DzApp : public QObject
{
    Q_OBJECT
public:
    using TLogSink = std::function<void(const QString& line)>;

    explicit DzApp(const QString& documentationPath, QObject* parent = nullptr);
    ~DzApp() override;
    DzApp(const DzApp&) = delete;
    DzApp& operator=(const DzApp&) = delete;

    /// The running host's application object, or null before the host made it.
    [[nodiscard]] static DzApp* instance();

    [[nodiscard]] Q_INVOKABLE QString getDocumentationPath() const { return FDocumentationPath; }

    /// Adds a warning to the host's log: kept for log(), and passed on to the sink when one is set.
    Q_INVOKABLE void warning(const QString& message);
    [[nodiscard]] QStringList log() const { return FLog; }
    void clearLog() { FLog.clear(); }
    void setLogSink(TLogSink sink) { FLogSink = std::move(sink); }

private:
    QString FDocumentationPath;
    QStringList FLog;
    TLogSink FLogSink;
};

/// Warns through the host's log when there is a host application, else through Qt's message handler.
void dzWarning(const QString& message);

} // namespace tl::platform
