#pragma once
// A stand-in for DAZ Studio running its command-script loop, for tests and the demo. One persistent
// QJSEngine global context runs every "JYX.dsa" of the exchange folder against stub host objects
// backed by OBJ files. It offers only the host calls of exchange/HostCalls.txt. Plug-ins add their
// script classes through RegisterScriptClass.
#include <optional>
#include <string>
#include <string_view>

#include <QElapsedTimer>
#include <QFile>
#include <QJSEngine>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <memory>

#include "platform/hostsdk/DzApp.h"
#include "platform/hostsdk/DzNode.h"

namespace tl::tools {

/// The stem of the stand-in's scratch folders for its playback file (foundation::TPrivateFolder).
inline constexpr std::string_view cPlaybackFolderStem = "tl-dazhost-play";

class TStubMaterial : public QObject
{
    Q_OBJECT
public:
    TStubMaterial(QString name, QString origin, QObject* parent)
        : QObject(parent), FName(std::move(name)), FOrigin(std::move(origin)) {}
    Q_INVOKABLE QString getName() const { return FName; }
    QString FName;
    QString FOrigin; ///< label of the node the material was made for
};

struct TStubVec
{
    float X = 0, Y = 0, Z = 0;
};

/// A polygon mesh with one material per face, in host units.
struct TStubMesh
{
    struct TCorner
    {
        int V = -1, T = -1, N = -1;
    };
    struct TFace
    {
        QVector<TCorner> Corners;
        int Material = 0;
    };
    QVector<TStubVec> Positions;
    QVector<TStubVec> TexCoords;
    QVector<TStubVec> Normals;
    QVector<TFace> Faces;
    QStringList MaterialNames;
};

/// A shape: its materials, and its object's positions as the vertex mesh plug-ins read and edit.
class TStubShape : public platform::DzShape
{
    Q_OBJECT
public:
    explicit TStubShape(QObject* parent);
    /// The mesh filled from the object's positions; an edit finished on it writes them back.
    [[nodiscard]] platform::DzVertexMesh* getGeometry() const override;
    Q_INVOKABLE int getNumMaterials() const { return int(FMaterials.size()); }
    Q_INVOKABLE QObject* getMaterial(int index) const;
    Q_INVOKABLE QObject* findMaterial(const QString& name) const;
    Q_INVOKABLE bool replaceMaterial(QObject* found, QObject* material);
    QList<TStubMaterial*> FMaterials;
};

class TStubObject : public platform::DzObject
{
    Q_OBJECT
public:
    explicit TStubObject(QObject* parent) : DzObject(parent), FShape(new TStubShape(this)) { setCurrentShape(FShape); }
    Q_INVOKABLE QObject* getCurrentShape() const { return FShape; }
    /// The host's animation of the node: every position moves by this much per frame.
    [[nodiscard]] TStubVec Offset() const;
    TStubShape* FShape;
    TStubMesh FMesh;
    TStubVec FMotion;
};

class TStubNode : public platform::DzNode
{
    Q_OBJECT
public:
    TStubNode(QString label, QObject* parent) : DzNode({}, parent), FLabel(std::move(label)) {}
    Q_INVOKABLE QString getLabel() const override { return FLabel; }
    Q_INVOKABLE void setLabel(const QString& label) override { FLabel = label; }
    Q_INVOKABLE platform::DzObject* getObject() const override { return FObject; }
    Q_INVOKABLE void select(bool on) { FSelected = on; }
    Q_INVOKABLE void setVisible(bool on) { FVisible = on; }
    Q_INVOKABLE bool isVisible() const { return FVisible; }
    QString FLabel;
    TStubObject* FObject = nullptr; ///< null: a node without geometry
    bool FSelected = false;
    bool FVisible = true;
};

class TStubScene : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString getFilename() const { return FFileName; }
    Q_INVOKABLE double getTimeStep() const { return FTimeStep; }
    Q_INVOKABLE QVariantMap getPlayRange() const;
    Q_INVOKABLE QJSValue getNodeList() const;
    Q_INVOKABLE QObject* findNodeByLabel(const QString& label) const;
    Q_INVOKABLE void selectAllNodes(bool on);
    Q_INVOKABLE void removeNode(QObject* node);
    /// A time change: the callbacks connected to it run.
    Q_INVOKABLE void setFrame(int frame);
    Q_INVOKABLE double getTime() const { return FFrame * FTimeStep; }
    Q_INVOKABLE void invalidate() {}
    Q_INVOKABLE void setAnimRange(const QVariantMap& range);
    Q_INVOKABLE QObject* getPrimarySelection() const { return PrimarySelection(); }

    TStubNode* PrimarySelection() const;
    TStubNode* AddNode(const QString& label);

    QString FFileName;
    double FTimeStep = 160.0;  ///< ticks per frame at 30 frames per second
    int FFrameCount = 30;      ///< the play range ends at FFrameCount * FTimeStep
    int FFrame = 0;
    QList<TStubNode*> FNodes;
    QString FAnimRange; ///< "start end" once a script set it
    std::function<void()> FOnTimeChanged;
};

/// A property found by the scene helper; its keys are kept by the scene host.
class TStubProperty : public QObject
{
    Q_OBJECT
public:
    TStubProperty(QString name, QStringList* keys, QObject* parent)
        : QObject(parent), FName(std::move(name)), FKeys(keys) {}
    Q_INVOKABLE void setValue(double time, double value);
    QString FName;
    QStringList* FKeys;
};

class TStubSceneHelper : public QObject
{
    Q_OBJECT
public:
    TStubSceneHelper(QStringList* keys, QObject* parent) : QObject(parent), FKeys(keys) {}
    /// Every named property of a node exists in the stand-in; null without a node or a name.
    Q_INVOKABLE QObject* findControlProperty(const QString& name, QObject* node, int a, int b);
    QStringList* FKeys;
};

class TStubAction : public QObject
{
    Q_OBJECT
public:
    TStubAction(QString name, QStringList* log, QObject* parent) : QObject(parent), FName(std::move(name)), FLog(log) {}
    Q_INVOKABLE void trigger() { FLog->push_back(FName); }
    QString FName;
    QStringList* FLog;
};

class TStubActionMgr : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QObject* findAction(const QString& name) { return new TStubAction(name, &FTriggered, this); }
    Q_INVOKABLE QObject* getAction(int index) { return new TStubAction(QString::number(index), &FTriggered, this); }
    QStringList FTriggered;
};

class TStubMainWindow : public QObject
{
    Q_OBJECT
public:
    explicit TStubMainWindow(QObject* parent) : QObject(parent), FActions(new TStubActionMgr(this)) {}
    Q_INVOKABLE QObject* getActionMgr() const { return FActions; }
    TStubActionMgr* FActions;
};

class TStubCallBack : public QObject
{
    Q_OBJECT
public:
    TStubCallBack(QString name, QString script, QObject* parent)
        : QObject(parent), FName(std::move(name)), FScript(std::move(script)) {}
    /// Connects the script to the scene's time changes (the only signal the stand-in has).
    Q_INVOKABLE bool setConnection(QObject* sender, const QString& signal);
    QString FName;
    QString FScript;
    bool FConnected = false;
};

class TStubCallBackMgr : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    /// A callback of a name already registered is added beside the earlier one, with a warning.
    Q_INVOKABLE QObject* createCallBack(const QString& name, const QString& script, bool once);
    QList<TStubCallBack*> FCallBacks;
};

class TStubContentMgr : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    /// Opens a stand-in scene file: "node<TAB>label<TAB>OBJ file" lines, the OBJ beside the scene.
    Q_INVOKABLE bool openFile(const QString& path);
    std::function<bool(const QString&)> FOpen;
};

class TStubSettings : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE TStubSettings() = default;
    Q_INVOKABLE void setFloatValue(const QString& key, double value) { FValues[key] = value; }
    Q_INVOKABLE void setStringValue(const QString& key, const QString& value) { FValues[key] = value; }
    Q_INVOKABLE void setBoolValue(const QString& key, bool value) { FValues[key] = value; }
    Q_INVOKABLE void setIntValue(const QString& key, int value) { FValues[key] = value; }
    QVariantMap FValues;
};

class TStubExporter : public QObject
{
    Q_OBJECT
public:
    TStubExporter(TStubScene* scene, QObject* parent) : QObject(parent), FScene(scene) {}
    Q_INVOKABLE bool writeFile(const QString& path, QObject* settings);
    TStubScene* FScene;
};

class TStubImporter : public QObject
{
    Q_OBJECT
public:
    TStubImporter(TStubScene* scene, QObject* parent) : QObject(parent), FScene(scene) {}
    Q_INVOKABLE bool readFile(const QString& path, QObject* settings);
    TStubScene* FScene;
};

class TStubExportMgr : public QObject
{
    Q_OBJECT
public:
    TStubExportMgr(TStubExporter* exporter, QObject* parent) : QObject(parent), FExporter(exporter) {}
    Q_INVOKABLE QObject* findExporterByClassName(const QString& name) const;
    TStubExporter* FExporter;
};

class TStubImportMgr : public QObject
{
    Q_OBJECT
public:
    TStubImportMgr(TStubImporter* importer, QObject* parent) : QObject(parent), FImporter(importer) {}
    Q_INVOKABLE QObject* findImporterByClassName(const QString& name) const;
    TStubImporter* FImporter;
};

class TStubApp : public QObject
{
    Q_OBJECT
public:
    TStubApp(TStubScene* scene, QObject* parent);
    Q_INVOKABLE QObject* getExportMgr() const { return FExportMgr; }
    Q_INVOKABLE QObject* getImportMgr() const { return FImportMgr; }
    Q_INVOKABLE QObject* getCallBackMgr() const { return FCallBackMgr; }
    Q_INVOKABLE QObject* getContentMgr() const { return FContentMgr; }
    TStubExportMgr* FExportMgr;
    TStubImportMgr* FImportMgr;
    TStubCallBackMgr* FCallBackMgr;
    TStubContentMgr* FContentMgr;
};

/// The file object's open mode that writes a new file only (write 2 + new only 64).
constexpr int cDzFileWriteNewOnly = 66;

class TStubFile : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TStubFile(const QString& path) : FPath(path) {}
    Q_INVOKABLE bool open(int mode);
    Q_INVOKABLE bool write(const QString& text);
    Q_INVOKABLE void close();
    QString FPath;
    std::unique_ptr<QFile> FFile;
    ~TStubFile() override;
};

class TStubDir : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TStubDir(const QString& path) : FPath(path) {}
    Q_INVOKABLE bool remove(const QString& name) const;
    Q_INVOKABLE bool rename(const QString& from, const QString& to) const;
    QString Resolve(const QString& name) const;
    QString FPath;
};

/// What a path names, as the host's file info tells a script. isSymLink looks at the entry itself;
/// the others follow a link. isWritable is false for a file made read-only whoever the process runs
/// as (no write right for anyone), as the program's clean-up judges it.
class TStubFileInfo : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TStubFileInfo(const QString& path) : FPath(path) {}
    Q_INVOKABLE bool exists() const;
    Q_INVOKABLE bool isSymLink() const;
    Q_INVOKABLE bool isFile() const;
    Q_INVOKABLE bool isDir() const;
    Q_INVOKABLE bool isWritable() const;
    QString FPath;
};

/// Reads an OBJ file (v, vt, vn, usemtl, f) with every position times the scale; false with the
/// reason in `error` when the file cannot be read or a face refers to a missing vertex.
bool ReadStubMesh(const QString& path, float scale, TStubMesh& mesh, QString& error);

class TDazHost
{
public:
    struct TOptions
    {
        QString ExchangeFolder;
        int PollMs = 100;
        int TimeLimitMs = 0; ///< 0: none
        bool Once = false;   ///< run one script, then end
        /// Run a script that already waits as the loop starts (a test that hands its script over
        /// before the start); otherwise such a script is an earlier session's and is removed unrun.
        bool RunWaiting = false;
        /// While this file exists, each script taken (only script #N when the file holds the number
        /// N) is held under its name before it runs, as a script the host takes long over; a script
        /// put in its place meanwhile is removed unrun.
        QString HoldFile;
        /// Each script taken is kept under its name this long before it runs, as a slow host takes
        /// its time over every script; a script put in its place or removed meanwhile is told.
        int SlowMs = 0;
        QString DumpFile;    ///< the scene's state at the end, one line per node
        QString PlaybackFile; ///< every node's positions at every frame, played at the end
    };

    explicit TDazHost(TOptions options);
    ~TDazHost();

    QJSEngine& Engine() { return FEngine; }
    TStubScene& Scene() { return *FScene; }
    /// Makes `new <name>(...)` create objects of the class in every script (a plug-in's script class).
    void RegisterScriptClass(const QMetaObject& metaObject, const QString& name);
    /// Loads a plug-in library and lets it register its script classes; false with the reason.
    bool LoadPlugin(const QString& path, QString& error);
    /// A node labelled so, backed by the OBJ file (host = OBJ x 243.84); an empty path makes a node
    /// without geometry. False with the reason in `error`.
    bool AddObjNode(const QString& label, const QString& objPath, QString& error);

    /// Writes "Daz Host.txt", defines the loop's globals and runs scripts until a script clears JYX
    /// (or, with Once, after the first script). Returns the process exit code: 0, or 3 at the time
    /// limit.
    int Run();
    /// The loop's start: removes a command script an earlier session left (unless RunWaiting),
    /// defines the loop's globals (the exchange folder, the plug-in's support object) and writes
    /// "Daz Host.txt"; Run does it first. Once is enough.
    void Prepare();
    /// One turn of the loop for a host run inside another program: runs the command script when
    /// there is one (removed before it runs); false when there was none. Script errors are logged.
    bool RunPendingScript();
    /// Runs the text in the global context; false with the message on a script error. The file name
    /// is what getScriptFileName() gives the script.
    bool RunScript(const QString& text, const QString& fileName, QString& error);
    /// Runs a script file as the host's "Execute script" does; errors are logged. False when it
    /// cannot be read or fails.
    bool RunScriptFile(const QString& path);
    /// Loads a stand-in scene file in place of the scene's nodes; false (logged) when it cannot.
    bool OpenSceneFile(const QString& path);
    /// Plays frames 0 .. the frame count (each a time change) and writes every node's positions at
    /// each: "frame<TAB>label<TAB>x y z ..." lines. The file is replaced whole
    /// (foundation::ReplaceFileWith); the fault, worded to follow the file's name, when it is not.
    std::optional<std::string> WritePlayback(const QString& path);
    /// Names of every host call the stand-in offers (for the check against HostCalls.txt).
    static QStringList OfferedCalls();
    /// The scene's state, one line per node, replaced whole as WritePlayback's file.
    std::optional<std::string> WriteDump(const QString& path) const;

private:
    /// Whether the script taken as `number` is held: the hold file exists and names no other number.
    [[nodiscard]] bool HoldsScript(int number) const;
    /// Keeps the taken script (`number`, counted from 1) under its name while the hold file holds it
    /// and, in slow mode, until its set time is up; standard error tells that it is held, whether
    /// another script was put in its place or it was removed, and when it runs. The time limit
    /// (measured on `clock`) ends the hold too.
    void HoldScript(const QString& scriptPath, const QByteArray& bytes, int number, const QElapsedTimer& clock);
    TOptions FOptions;
    platform::DzApp FDzApp;  ///< before any plug-in loads: plug-ins read it as they start
    QJSEngine FEngine;
    QObject FRoot;
    /// Runs the connected callbacks once the script that changed the time has ended.
    void TimeChanged();
    void RunCallBacks();

    TStubScene* FScene;
    TStubApp* FApp;
    TStubMainWindow* FMainWindow;
    QStringList FPropertyKeys; ///< "name<TAB>time<TAB>value", in the order they were set
    QStringList FScriptFiles;  ///< the scripts running, innermost last
    bool FTimeChangePending = false;
    bool FPrepared = false;
};

} // namespace tl::tools
