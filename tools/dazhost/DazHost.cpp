/*
 * Plays the part of the host application for its scripts: a QJSEngine gets globals backed by an
 * in-memory scene of labelled nodes with OBJ meshes, and a polling loop takes JYX.dsa from the
 * exchange folder, removes it and evaluates it. Scripts reach the scene through the exporter,
 * importer, file and callback objects, which share one TStubScene. Mesh positions are stored
 * without the motion of the current frame; code that reads them out adds Offset(), and code that
 * takes edits back subtracts it. A frame change travels from setFrame through FOnTimeChanged to
 * the callback scripts, put off while a script is running. Plugins have to be loaded before
 * Prepare runs, and the playback and the dump are written after the loop has ended.
 */
#include "tools/dazhost/DazHost.h"

#include "foundation/SafeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "foundation/FloatText.h"
#include "platform/hostsdk/DzApp.h"
#include "platform/hostsdk/DzPluginLoader.h"

namespace tl::tools {

namespace {

// AddObjNode reads with this factor, so an OBJ coordinate of 0.5 is stored as 121.92. The importer
// and the exporter take their factor from the script's settings instead.
constexpr float cObjScale = 243.84f; ///< host units per OBJ unit (the settings' "Scale")

QString Number(float value)
{
    return QString::fromStdString(foundation::FormatGeneralFloat(value, 9));
}

// Leaves value untouched when the text does not parse; the result has to be checked before the
// value is used.
bool ParseNumber(const QString& text, float& value)
{
    const std::optional<float> v = foundation::TryParseSingle(text.toStdString());
    if (!v)
        return false;
    value = *v;
    return true;
}

float SettingsScale(QObject* settings)
{
    auto* s = qobject_cast<TStubSettings*>(settings);
    return s != nullptr && s->FValues.contains("Scale") ? s->FValues["Scale"].toFloat() : 1.0f;
}

// The caller's default stands when the settings are null, of another type or lack the key. That is
// why each call names its own: an absent "WriteVT" still writes texture coordinates, an absent
// "TriangulateNgons" does not split.
bool SettingsFlag(QObject* settings, const char* key, bool otherwise)
{
    auto* s = qobject_cast<TStubSettings*>(settings);
    return s != nullptr && s->FValues.contains(key) ? s->FValues[key].toBool() : otherwise;
}

// Also handed to FDzApp as its log sink, so the lines of the platform layer come out with the same
// prefix and in order with the host's own.
void Log(const QString& text)
{
    std::fprintf(stderr, "dazhost: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

/// Replaces the file whole, as every file of the stand-in is written: never through a second name,
/// and a file made read-only is kept. The fault, worded to follow the file's name.
std::optional<std::string> WriteReplaced(const QString& path, const QByteArray& bytes)
{
    // An empty result means the file was written, which is why callers that answer true for
    // success return the negation. The length is passed along, so zero bytes in the content do not
    // cut it short.
    return foundation::ReplaceFileWith(path.toStdString(), std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                       false);
}

/// Opens the file for reading without waiting: a FIFO or a device someone put at the name (the
/// exchange folder is shared) would hold the host for ever. Only a regular file opens.
bool OpenRegularForReading(QFile& file)
{
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, and
    // O_CLOEXEC keeps the descriptor out of programs this process may start.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    // The type is asked of the open descriptor, not of the name, so a file exchanged between the
    // check and the read cannot slip past.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    // From here QFile owns the descriptor and closes it; on the refusal above it had to be closed
    // by hand.
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

} // namespace

// ---- OBJ meshes ----------------------------------------------------------------------------------

bool ReadStubMesh(const QString& path, float scale, TStubMesh& mesh, QString& error)
{
    // Everything is read into a local mesh that is moved out at the very end, so a failed read
    // leaves the caller's mesh as it was. Keywords other than v, vt, vn, usemtl and f are skipped,
    // and the scale applies to positions alone.
    QFile file(path);
    if (!OpenRegularForReading(file)) {
        error = "cannot open " + path;
        return false;
    }
    TStubMesh m;
    // -1 means that no material is in force yet.
    int material = -1;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const QStringList p = line.split(QRegularExpression("[ \t]+"), Qt::SkipEmptyParts);
        if (p.isEmpty())
            continue;
        // Reads the given count of numbers after the keyword. Components not asked for stay 0, so
        // "vt 0.25 0.5" gives 0.25, 0.5, 0; further numbers on the line are ignored, and too few
        // make the line bad.
        auto triple = [&](int needed, TStubVec& out) {
            float v[3] = {0, 0, 0};
            if (p.size() < needed + 1)
                return false;
            for (int k = 0; k < needed; ++k)
                if (!ParseNumber(p[k + 1], v[k]))
                    return false;
            out = TStubVec{v[0], v[1], v[2]};
            return true;
        };
        TStubVec v;
        if (p[0] == "v") {
            // The comma expression stores the message and then yields false, so the error is set
            // and the function left in one statement.
            if (!triple(3, v))
                return error = QString("%1 line %2: bad vertex").arg(path).arg(lineNumber), false;
            m.Positions.push_back(TStubVec{v.X * scale, v.Y * scale, v.Z * scale});
        } else if (p[0] == "vt") {
            if (!triple(2, v))
                return error = QString("%1 line %2: bad texture coordinate").arg(path).arg(lineNumber), false;
            m.TexCoords.push_back(v);
        } else if (p[0] == "vn") {
            if (!triple(3, v))
                return error = QString("%1 line %2: bad normal").arg(path).arg(lineNumber), false;
            m.Normals.push_back(v);
        } else if (p[0] == "usemtl") {
            const QString name = p.size() > 1 ? p[1] : QString("default");
            // A material named again gets its earlier index: usemtl lines Skin, Cloth, Skin give
            // 0, 1, 0. The face indexes therefore match the order in which names first appear, and
            // the shape's FMaterials list is later built in that same order.
            material = int(m.MaterialNames.indexOf(name));
            if (material < 0) {
                m.MaterialNames.push_back(name);
                material = int(m.MaterialNames.size()) - 1;
            }
        } else if (p[0] == "f") {
            // Faces that come before the first usemtl line share one "default" entry: it is added
            // for the first such face, and material is no longer negative for the next.
            if (material < 0) {
                m.MaterialNames.push_back("default");
                material = int(m.MaterialNames.size()) - 1;
            }
            TStubMesh::TFace face;
            face.Material = material;
            for (int k = 1; k < p.size(); ++k) {
                // OBJ counts from 1, the mesh from 0, and -1 stands for an absent index. "5/2/3"
                // becomes V 4, T 1, N 2, and "5//3" becomes V 4, T -1, N 2. A vertex field that is
                // no number reads as 0, becomes -1 and is refused by the check after the loop.
                const QStringList fields = p[k].split('/');
                TStubMesh::TCorner c;
                c.V = fields[0].toInt() - 1;
                c.T = fields.size() > 1 && !fields[1].isEmpty() ? fields[1].toInt() - 1 : -1;
                c.N = fields.size() > 2 && !fields[2].isEmpty() ? fields[2].toInt() - 1 : -1;
                face.Corners.push_back(c);
            }
            m.Faces.push_back(face);
        }
    }
    // Checked once the whole file is read, because a face may stand before the vertices it names.
    // A negative T or N passes as absent; a negative V does not.
    for (const TStubMesh::TFace& face : m.Faces)
        for (const TStubMesh::TCorner& c : face.Corners)
            if (c.V < 0 || c.V >= m.Positions.size() || c.T >= m.TexCoords.size() || c.N >= m.Normals.size())
                return error = path + ": a face refers to a missing vertex", false;
    mesh = std::move(m);
    return true;
}

// ---- Scene objects -------------------------------------------------------------------------------

TStubShape::TStubShape(QObject* parent) : DzShape(parent)
{
    auto* mesh = new platform::DzVertexMesh;
    setGeometry(mesh);
    // Takes an edit of the geometry back into the object's mesh, without the offset of the current
    // frame. With a motion of 2 along X at frame 3 the offset is 6, so a vertex edited to x = 10
    // is stored as 4 and comes out at 10 again while the frame stays the same.
    connect(mesh, &platform::DzVertexMesh::verticesChanged, this, [this, mesh] {
        auto* object = qobject_cast<TStubObject*>(this->parent());
        const auto vertices = mesh->vertices();
        // The faces index into FMesh.Positions, so an edit with another number of vertices is not
        // taken over.
        if (object == nullptr || qsizetype(vertices.size()) != object->FMesh.Positions.size())
            return;
        const TStubVec o = object->Offset();
        for (qsizetype i = 0; i < object->FMesh.Positions.size(); ++i)
            object->FMesh.Positions[i] = TStubVec{vertices[i].x - o.X, vertices[i].y - o.Y, vertices[i].z - o.Z};
    });
}

// Rebuilds the vertices from the stored mesh plus the frame's offset at each call, so the caller
// sees the current frame without anyone updating the geometry on a frame change. While an edit is
// open the mesh is handed out as it is, as a rebuild would overwrite the vertices being changed.
platform::DzVertexMesh* TStubShape::getGeometry() const
{
    platform::DzVertexMesh* mesh = DzShape::getGeometry();
    const auto* object = qobject_cast<const TStubObject*>(parent());
    if (mesh == nullptr || object == nullptr || mesh->isEditing())
        return mesh;
    std::vector<platform::DzVec3> vertices;
    vertices.reserve(std::size_t(object->FMesh.Positions.size()));
    const TStubVec o = object->Offset();
    for (const TStubVec& p : object->FMesh.Positions)
        vertices.push_back({p.X + o.X, p.Y + o.Y, p.Z + o.Z});
    mesh->setVertices(std::move(vertices));
    return mesh;
}

QObject* TStubShape::getMaterial(int index) const
{
    return index >= 0 && index < FMaterials.size() ? FMaterials[index] : nullptr;
}

QObject* TStubShape::findMaterial(const QString& name) const
{
    for (TStubMaterial* m : FMaterials)
        if (m->FName == name)
            return m;
    return nullptr;
}

// Copies name and origin into the material object already in the list instead of exchanging
// pointers, so face indexes and pointers to that object stay valid. Nothing changes when the
// source is no material or the found one does not belong to this shape.
bool TStubShape::replaceMaterial(QObject* found, QObject* material)
{
    auto* source = qobject_cast<TStubMaterial*>(material);
    const auto at = FMaterials.indexOf(qobject_cast<TStubMaterial*>(found));
    if (source == nullptr || at < 0)
        return false;
    // The shape now uses the source's material: same name and origin.
    FMaterials[at]->FName = source->FName;
    FMaterials[at]->FOrigin = source->FOrigin;
    return true;
}

// Walks up from the object to its node and the scene to find the frame; without either the offset
// is zero. The motion is per frame: 0.5 along X gives 5 at frame 10.
TStubVec TStubObject::Offset() const
{
    const auto* node = qobject_cast<const TStubNode*>(parent());
    const auto* scene = node ? qobject_cast<const TStubScene*>(node->parent()) : nullptr;
    const float f = scene ? float(scene->FFrame) : 0.0f;
    return {FMotion.X * f, FMotion.Y * f, FMotion.Z * f};
}

void TStubScene::setFrame(int frame)
{
    FFrame = frame;
    // Called after FFrame is set, so whatever the callbacks read through Offset() belongs to the
    // new frame. It is called for a repeated frame number too.
    if (FOnTimeChanged)
        FOnTimeChanged();
}

void TStubScene::setAnimRange(const QVariantMap& range)
{
    FAnimRange = range.value("start").toString() + " " + range.value("end").toString();
}

void TStubProperty::setValue(double time, double value)
{
    // The list belongs to TDazHost and is shared by way of the helper that made this property, so
    // keys outlive the property object and end up in the dump. Setting "Stretch" to 1 at time 0.5
    // adds the fields Stretch, 0.5 and 1 with tabs between.
    FKeys->push_back(FName + "\t" + QString::number(time) + "\t" + QString::number(value, 'g', 9));
}

QObject* TStubSceneHelper::findControlProperty(const QString& name, QObject* node, int, int)
{
    // A non-empty name on a non-null node always yields a new property; the node is not searched
    // for it. The two unnamed numbers play no part.
    if (node == nullptr || name.isEmpty())
        return nullptr;
    return new TStubProperty(name, FKeys, this);
}

bool TStubCallBack::setConnection(QObject* sender, const QString& signal)
{
    // Holds the outcome of the latest call, so a refused connection also undoes an earlier
    // accepted one. RunCallBacks passes over callbacks that are not connected.
    FConnected = qobject_cast<TStubScene*>(sender) != nullptr && signal == "timeChanged(DzTime)";
    return FConnected;
}

QObject* TStubCallBackMgr::createCallBack(const QString& name, const QString& script, bool)
{
    // As the host does, a second callback of a name joins the first and both run at each time change.
    for (const TStubCallBack* old : FCallBacks)
        if (old->FName == name) {
            tl::platform::dzWarning(QStringLiteral("createCallBack: a callback named \"%1\" is registered already "
                                                   "(with %2); both run at each time change")
                                        .arg(name, old->FScript));
            // One warning per registration is enough, however many callbacks carry the name
            // already.
            break;
        }
    auto* callBack = new TStubCallBack(name, script, this);
    // The list order is the order in which the callbacks run.
    FCallBacks.push_back(callBack);
    return callBack;
}

bool TStubContentMgr::openFile(const QString& path)
{
    return FOpen && FOpen(path);
}

QVariantMap TStubScene::getPlayRange() const
{
    // The end is the time of the last frame, not one step past it: 30 frames with a step of 160
    // end at 4800, and playback covers frames 0 to 30.
    return {{"start", 0.0}, {"end", FFrameCount * FTimeStep}};
}

QJSValue TStubScene::getNodeList() const
{
    // qjsEngine finds the engine through the wrapper made for this object, so the scene has to be
    // exposed with newQObject first, as the TDazHost constructor does. The nodes have the scene as
    // their parent, which keeps the script engine's garbage collector from deleting them.
    QJSEngine* engine = qjsEngine(this);
    QJSValue list = engine->newArray(static_cast<uint>(FNodes.size()));
    for (int i = 0; i < FNodes.size(); ++i)
        list.setProperty(static_cast<quint32>(i), engine->newQObject(FNodes[i]));
    return list;
}

QObject* TStubScene::findNodeByLabel(const QString& label) const
{
    for (TStubNode* node : FNodes)
        if (node->FLabel == label)
            return node;
    return nullptr;
}

void TStubScene::selectAllNodes(bool on)
{
    for (TStubNode* node : FNodes)
        node->FSelected = on;
}

void TStubScene::removeNode(QObject* node)
{
    auto* n = qobject_cast<TStubNode*>(node);
    // Removal from the list decides whether the node is deleted: null, an object of another type
    // or a node already removed changes nothing. Deletion is put off because the calling script
    // may still be using the node.
    if (FNodes.removeOne(n))
        n->deleteLater();
}

TStubNode* TStubScene::PrimarySelection() const
{
    // With several nodes selected, the first in scene order counts as primary, not the one
    // selected last.
    for (TStubNode* node : FNodes)
        if (node->FSelected)
            return node;
    return nullptr;
}

TStubNode* TStubScene::AddNode(const QString& label)
{
    auto* node = new TStubNode(label, this);
    FNodes.push_back(node);
    return node;
}

QObject* TStubExportMgr::findExporterByClassName(const QString& name) const
{
    return name == "DzObjExporter" ? FExporter : nullptr;
}

QObject* TStubImportMgr::findImporterByClassName(const QString& name) const
{
    return name == "DzObjImporter" ? FImporter : nullptr;
}

// The exporter and the importer get the same scene, so a mesh just imported is at once there to be
// exported.
TStubApp::TStubApp(TStubScene* scene, QObject* parent)
    : QObject(parent), FExportMgr(new TStubExportMgr(new TStubExporter(scene, this), this)),
      FImportMgr(new TStubImportMgr(new TStubImporter(scene, this), this)), FCallBackMgr(new TStubCallBackMgr(this)),
      FContentMgr(new TStubContentMgr(this))
{
}

bool TStubExporter::writeFile(const QString& path, QObject* settings)
{
    // The primary selected node with geometry; visible ones only when invisible ones are ignored.
    TStubNode* node = FScene->PrimarySelection();
    if (node == nullptr || node->FObject == nullptr)
        return false;
    if (!node->FVisible && SettingsFlag(settings, "IgnoreInvisible", false))
        return false;
    const float scale = SettingsScale(settings);
    const TStubMesh& mesh = node->FObject->FMesh;
    const bool writeVT = SettingsFlag(settings, "WriteVT", true);
    const bool writeVN = SettingsFlag(settings, "WriteVN", true);
    const bool triangulate = SettingsFlag(settings, "TriangulateNgons", false);
    QString text;
    const TStubVec o = node->FObject->Offset();
    // The reverse of reading with a scale: the offset is added in host units first, then the sum
    // is divided. With scale 243.84, a stored 121.92 at zero offset is written as 0.5.
    for (const TStubVec& p : mesh.Positions)
        text += "v " + Number((p.X + o.X) / scale) + " " + Number((p.Y + o.Y) / scale) + " " +
                Number((p.Z + o.Z) / scale) + "\n";
    if (writeVT)
        for (const TStubVec& t : mesh.TexCoords)
            text += "vt " + Number(t.X) + " " + Number(t.Y) + "\n";
    if (writeVN)
        for (const TStubVec& n : mesh.Normals)
            text += "vn " + Number(n.X) + " " + Number(n.Y) + " " + Number(n.Z) + "\n";
    if (SettingsFlag(settings, "WriteG", true))
        text += "g " + node->FLabel + "\n";
    const TStubShape* shape = node->FObject->FShape;
    int current = -1;
    // Builds one face corner in OBJ's 1-based form, leaving out what is switched off or absent. V
    // 4, T 1, N 2 gives "5/2/3", without T "5//3", without N "5/2", and with neither "5".
    auto corner = [&](const TStubMesh::TCorner& c) {
        QString s = QString::number(c.V + 1);
        const bool t = writeVT && c.T >= 0;
        const bool n = writeVN && c.N >= 0;
        if (t || n)
            s += "/" + (t ? QString::number(c.T + 1) : QString());
        if (n)
            s += "/" + QString::number(c.N + 1);
        return s;
    };
    for (const TStubMesh::TFace& face : mesh.Faces) {
        // A usemtl line is written when the material differs from that of the face before; current
        // starts at -1, so the first face gets one too. The name comes from the shape, not from
        // the mesh's MaterialNames, so a material changed by replaceMaterial is exported under its
        // new name.
        if (face.Material != current && SettingsFlag(settings, "WriteUsemtl", true)) {
            current = face.Material;
            const QString name = current < shape->FMaterials.size() ? shape->FMaterials[current]->FName : "default";
            text += "usemtl " + name + "\n";
        }
        const int n = int(face.Corners.size());
        // Faces of three or four corners are kept whole. A larger one becomes a fan around its
        // first corner: five corners give the triangles 0-1-2, 0-2-3 and 0-3-4.
        if (triangulate && n > 4) {
            for (int k = 1; k + 1 < n; ++k)
                text += "f " + corner(face.Corners[0]) + " " + corner(face.Corners[k]) + " " +
                        corner(face.Corners[k + 1]) + "\n";
            continue;
        }
        text += "f";
        for (const TStubMesh::TCorner& c : face.Corners)
            text += " " + corner(c);
        text += "\n";
    }
    // The extension is added to whatever path the script gives, so the script has to pass the name
    // without it.
    return !WriteReplaced(path + ".obj", text.toUtf8());
}

bool TStubImporter::readFile(const QString& path, QObject* settings)
{
    // The file is read before a node is made, so a failed import leaves the scene and its
    // selection as they were.
    TStubMesh mesh;
    QString error;
    if (!ReadStubMesh(path, SettingsScale(settings), mesh, error)) {
        Log("import failed: " + error);
        return false;
    }
    // Drops only the last extension, so "shirt.v2.obj" gives "shirt.v2". It serves both as the
    // node's label and as the origin of its materials.
    const QString label = QFileInfo(path).completeBaseName();
    TStubNode* node = FScene->AddNode(label);
    node->FObject = new TStubObject(node);
    for (const QString& name : mesh.MaterialNames)
        node->FObject->FShape->FMaterials.push_back(new TStubMaterial(name, label, node->FObject->FShape));
    // Moved after the loop above, which still needs the mesh's material names.
    node->FObject->FMesh = std::move(mesh);
    // The new node becomes the sole selection, so an export right after an import writes that
    // node.
    FScene->selectAllNodes(false);
    node->FSelected = true;
    return true;
}

// ---- Files ---------------------------------------------------------------------------------------

TStubFile::~TStubFile() = default;

bool TStubFile::open(int mode)
{
    // Opening again drops the earlier QFile, which closes it. Modes other than the two write modes
    // below are taken as Qt's own flags, so 1 opens for reading.
    FFile = std::make_unique<QFile>(FPath);
    // Write (2) truncates; write and new only (2 + 64) makes a new file, refused where the name holds
    // anything, a link or a dangling link included (O_CREAT | O_EXCL).
    const QIODevice::OpenMode m = mode == 2                     ? QIODevice::WriteOnly | QIODevice::Truncate
                                  : mode == cDzFileWriteNewOnly ? QIODevice::WriteOnly | QIODevice::NewOnly
                                                                : QIODevice::OpenMode(mode);
    return FFile->open(m);
}

bool TStubFile::write(const QString& text)
{
    if (!FFile || !FFile->isOpen())
        return false;
    const QByteArray bytes = text.toUtf8();
    // Flushed here: QFile holds small writes in its buffer, and a disk that refuses them would
    // only say so at the close, whose result the script never sees.
    return FFile->write(bytes) == bytes.size() && FFile->flush();
}

void TStubFile::close()
{
    if (!FFile || !FFile->isOpen())
        return;
    // The script's close() gives nothing back: what the write's flush left is said in the log.
    const bool flushed = FFile->flush();
    FFile->close();
    if (!flushed || FFile->error() != QFileDevice::NoError)
        Log("cannot write " + FPath + ": " + FFile->errorString());
}

QString TStubDir::Resolve(const QString& name) const
{
    // A relative name hangs on this object's folder, not on the process's working folder.
    return QFileInfo(name).isAbsolute() ? name : QDir(FPath).filePath(name);
}

bool TStubDir::remove(const QString& name) const
{
    return QFile::remove(Resolve(name));
}

bool TStubDir::rename(const QString& from, const QString& to) const
{
    // Never over anything at the new name, a link (even a dangling one) included.
    return foundation::MoveWithoutReplacing(Resolve(from).toStdString(), Resolve(to).toStdString()) == 0;
}

bool TStubFileInfo::exists() const
{
    // This follows links, so a dangling link does not exist here while isSymLink() still answers
    // true for it.
    return QFileInfo::exists(FPath);
}

bool TStubFileInfo::isSymLink() const
{
    return QFileInfo(FPath).isSymLink();
}

bool TStubFileInfo::isFile() const
{
    return QFileInfo(FPath).isFile();
}

bool TStubFileInfo::isDir() const
{
    return QFileInfo(FPath).isDir();
}

bool TStubFileInfo::isWritable() const
{
    // A write right for someone and for this process: the right alone passes any file for root.
    struct stat info
    {
    };
    const QByteArray path = QFile::encodeName(FPath);
    return ::stat(path.constData(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0;
}

// ---- The host loop -------------------------------------------------------------------------------

TDazHost::TDazHost(TOptions options)
    : FOptions(std::move(options)), FDzApp(QCoreApplication::applicationDirPath() + "/Documentation")
{
    FDzApp.setLogSink(Log);
    FEngine.installExtensions(QJSEngine::ConsoleExtension);
    // Objects placed under FRoot belong to the C++ side: the script engine does not collect an
    // object that has a parent, so the pointers kept in members stay valid even if a script
    // overwrites the global.
    FScene = new TStubScene(&FRoot);
    FApp = new TStubApp(FScene, &FRoot);
    QJSValue global = FEngine.globalObject();
    FMainWindow = new TStubMainWindow(&FRoot);
    global.setProperty("Scene", FEngine.newQObject(FScene));
    global.setProperty("App", FEngine.newQObject(FApp));
    global.setProperty("MainWindow", FEngine.newQObject(FMainWindow));
    global.setProperty("JYX_host_helper", FEngine.newQObject(new TStubSceneHelper(&FPropertyKeys, &FRoot)));
    global.setProperty("JYX_host_script", QString());
    // Closes the circle from the scene back to the host: setFrame calls this, and TimeChanged
    // decides whether the callbacks run now or after the current script.
    FScene->FOnTimeChanged = [this] { TimeChanged(); };
    FApp->FContentMgr->FOpen = [this](const QString& path) { return OpenSceneFile(path); };
    RegisterScriptClass(TStubSettings::staticMetaObject, "DzFileIOSettings");
    RegisterScriptClass(TStubFile::staticMetaObject, "DzFile");
    // DzDir is called with and without "new" in the host's own scripts.
    RegisterScriptClass(TStubDir::staticMetaObject, "JYX_host_DzDir");
    // A plain function can be called either way: under "new", JavaScript hands back the object the
    // function returns, so both forms give the same kind of DzDir.
    FEngine.evaluate("var DzDir = function(path) { return new JYX_host_DzDir(path); };");
    RegisterScriptClass(TStubFileInfo::staticMetaObject, "DzFileInfo");
    // The host pumps its events here; the stand-in has none pending.
    FEngine.evaluate("var processEvents = function() {};");
    // Callable without "new", as the host's own are.
    FEngine.evaluate("var DzTimeRange = function(a, b) { return {start: a, end: b}; };");
    FEngine.evaluate("var DzSceneHelper = function() { return JYX_host_helper; };");
    // Reads the global at each call, so it answers with the script running at that moment;
    // RunScript keeps the global up to date.
    FEngine.evaluate("var getScriptFileName = function() { return JYX_host_script; };");
}

TDazHost::~TDazHost() = default;

void TDazHost::RegisterScriptClass(const QMetaObject& metaObject, const QString& name)
{
    // Puts the class itself into the globals, so scripts can create objects of it with "new"
    // through its invokable constructors.
    FEngine.globalObject().setProperty(name, FEngine.newQMetaObject(&metaObject));
}

bool TDazHost::LoadPlugin(const QString& path, QString& error)
{
    // As the host does at start: the library must export both entry points and be built for this
    // SDK; then each of its class factories registers on the script engine.
    const platform::DzLoadedPlugin loaded = platform::dzLoadPlugin(path);
    if (loaded.Definition == nullptr) {
        error = loaded.Error;
        return false;
    }
    // Prepare looks for JYXPluginExchangeLib among the engine's globals just once, so a plugin
    // that brings that class has to be registered before the first Prepare.
    platform::dzRegisterPluginClasses(*loaded.Definition, FEngine);
    return true;
}

bool TDazHost::AddObjNode(const QString& label, const QString& objPath, QString& error)
{
    TStubNode* node = FScene->AddNode(label);
    // Without a path the node stays in the scene with no object. Exporter, playback and dump each
    // test for that.
    if (objPath.isEmpty())
        return true;
    TStubMesh mesh;
    if (!ReadStubMesh(objPath, cObjScale, mesh, error)) {
        // Taken out of the list and deleted at once, since the node was made a moment ago in this
        // call and no script has seen it.
        FScene->FNodes.removeOne(node);
        delete node;
        return false;
    }
    node->FObject = new TStubObject(node);
    for (const QString& name : mesh.MaterialNames)
        node->FObject->FShape->FMaterials.push_back(new TStubMaterial(name, label, node->FObject->FShape));
    node->FObject->FMesh = std::move(mesh);
    return true;
}

bool TDazHost::RunScript(const QString& text, const QString& fileName, QString& error)
{
    // FScriptFiles is a stack, and a non-empty one tells TimeChanged that a script is running. The
    // push has to come before evaluate and the pop right after it; the global with the script's
    // name then goes back to the outer script, or to empty.
    FScriptFiles.push_back(fileName);
    FEngine.globalObject().setProperty("JYX_host_script", fileName);
    const QJSValue result = FEngine.evaluate(text, fileName);
    FScriptFiles.pop_back();
    FEngine.globalObject().setProperty("JYX_host_script", FScriptFiles.isEmpty() ? QString() : FScriptFiles.back());
    const bool ok = !result.isError();
    if (!ok)
        error = QString("%1 line %2: %3")
                    .arg(fileName)
                    .arg(result.property("lineNumber").toInt())
                    .arg(result.toString());
    // Runs the put-off callbacks once the outermost script has ended, whether it failed or not. A
    // script that sets frames 1, 2 and 3 gets one round of callbacks, at frame 3.
    if (FScriptFiles.isEmpty() && FTimeChangePending)
        RunCallBacks();
    return ok;
}

bool TDazHost::RunScriptFile(const QString& path)
{
    // Relative names resolve against the working folder, as the host's own file dialogs do.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QFile file(absolute);
    if (!OpenRegularForReading(file)) {
        Log("cannot open script " + absolute);
        return false;
    }
    QString error;
    if (!RunScript(QString::fromUtf8(file.readAll()), absolute, error)) {
        Log(error);
        return false;
    }
    return true;
}

void TDazHost::TimeChanged()
{
    // A script that changes the time sees the callbacks run once it has ended, never inside it.
    FTimeChangePending = true;
    // With no script running, as when WritePlayback steps through the frames, the callbacks have
    // finished by the time setFrame returns.
    if (FScriptFiles.isEmpty())
        RunCallBacks();
}

void TDazHost::RunCallBacks()
{
    // Cleared before the callbacks run, so a time change made inside one is noted afresh and
    // brings another round when that callback's script ends.
    FTimeChangePending = false;
    // Works on a copy, because a callback script can register further callbacks while the loop
    // runs. Those take part from the next round on.
    const QList<TStubCallBack*> callBacks = FApp->FCallBackMgr->FCallBacks;
    for (const TStubCallBack* callBack : callBacks)
        if (callBack->FConnected)
            RunScriptFile(callBack->FScript);
}

bool TDazHost::OpenSceneFile(const QString& path)
{
    // A scene file holds one node per line: the word "node", the label and the OBJ path, with tabs
    // between, the path taken relative to the scene file's folder. The file is opened before the
    // old nodes go, so one that cannot be opened leaves the scene alone.
    QFile file(QFileInfo(path).absoluteFilePath());
    if (!OpenRegularForReading(file)) {
        Log("cannot open scene " + path);
        return false;
    }
    const QDir folder = QFileInfo(file.fileName()).absoluteDir();
    // The list is emptied now but the nodes are deleted later, as the script that called openFile
    // may still hold some of them.
    for (TStubNode* node : FScene->FNodes)
        node->deleteLater();
    FScene->FNodes.clear();
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.trimmed().split('\t');
        QString error;
        if (fields.size() != 3 || fields[0] != "node" ||
            !AddObjNode(fields[1], fields[2].isEmpty() ? QString() : folder.filePath(fields[2]), error)) {
            Log("bad scene line in " + path + ": " + line + " " + error);
            return false;
        }
    }
    // Set once all lines are in, so after a bad line the scene keeps its former file name along
    // with the nodes read before that line.
    FScene->FFileName = file.fileName();
    return true;
}

namespace {

/// The fault of a failed write, worded to follow the file's name.
std::string WriteFault(int error)
{
    return std::string("cannot be written (") + std::strerror(error) + ")";
}

/// A file of the stand-in's own that no other program can name, written as it goes and then handed
/// whole to the rule's writer through a read-only mapping: a long playback never sits in memory. It
/// has no name on the destination's file system (O_TMPFILE) or, where that has none, a name in a
/// private folder that is removed at once; either way nothing is left when the stand-in is killed.
class TUnnamedFile
{
public:
    explicit TUnnamedFile(const std::filesystem::path& beside)
    {
        // A bare file name has an empty parent path, which open() would refuse, so the current
        // folder is named instead.
        const std::filesystem::path folder = beside.parent_path().empty() ? "." : beside.parent_path();
        FFd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (FFd >= 0)
            return;
        const foundation::TPrivateFolder scratch(cPlaybackFolderStem);
        const std::filesystem::path named = scratch.Path() / "playback";
        FFd = scratch.Path().empty()
                  ? -1
                  : ::open(named.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        // The constructor does not throw: the fault is kept, Append then does nothing, and
        // ReplaceWithIt reports it. Once the name is removed, the open descriptor alone keeps the
        // file alive.
        if (FFd < 0)
            FFault = "cannot be written: no scratch file can be made for it";
        else
            ::unlink(named.c_str());
    }
    ~TUnnamedFile()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // The descriptor has one owner; a copy would close it a second time.
    TUnnamedFile(const TUnnamedFile&) = delete;
    TUnnamedFile& operator=(const TUnnamedFile&) = delete;

    /// Appends the bytes; false with the fault kept once a write fails (a full disk, the file size
    /// limit).
    bool Append(const QByteArray& bytes)
    {
        // write() may take fewer bytes than offered, so the loop goes on from where it stopped: of
        // 10 bytes with 6 taken, the next call offers the last 4. A call broken off by a signal is
        // simply made again, and a fault kept from earlier skips the loop.
        for (qsizetype at = 0; FFault.empty() && at < bytes.size();) {
            const ssize_t n = ::write(FFd, bytes.constData() + at, std::size_t(bytes.size() - at));
            if (n > 0)
                at += n;
            else if (n < 0 && errno != EINTR)
                FFault = WriteFault(errno);
        }
        return FFault.empty();
    }

    /// Replaces the path with what was appended, by the rule (foundation::ReplaceFileWith).
    std::optional<std::string> ReplaceWithIt(const std::filesystem::path& path) const
    {
        // After any fault the destination is not touched, so a playback cut short never replaces
        // an earlier whole one.
        if (!FFault.empty())
            return FFault;
        // Seeking to the end gives the size. The mapping below starts at offset 0 whatever the
        // file position is.
        const off_t size = ::lseek(FFd, 0, SEEK_END);
        if (size < 0)
            return WriteFault(errno);
        // mmap refuses a length of zero, so an empty playback is written without a mapping.
        if (size == 0)
            return foundation::ReplaceFileWith(path, {}, false);
        void* mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, FFd, 0);
        if (mapped == MAP_FAILED)
            return WriteFault(errno);
        // The view points into the mapping, so the replacement has to be complete before munmap.
        std::optional<std::string> fault = foundation::ReplaceFileWith(
            path, std::string_view(static_cast<const char*>(mapped), std::size_t(size)), false);
        ::munmap(mapped, std::size_t(size));
        return fault;
    }

private:
    int FFd = -1;
    // Empty as long as nothing has failed; the first fault is kept, since no further write is
    // tried after it.
    std::string FFault;
};

} // namespace

std::optional<std::string> TDazHost::WritePlayback(const QString& path)
{
    const std::filesystem::path file = path.toStdString();
    TUnnamedFile stream(file);
    // Both ends are included: a frame count of 30 writes 31 frames. setFrame runs the callback
    // scripts before the positions are read, so what they change shows in that same frame. The
    // scene is left at the last frame reached.
    for (int f = 0; f <= FScene->FFrameCount; ++f) {
        FScene->setFrame(f);
        QString text;
        for (TStubNode* node : FScene->FNodes) {
            if (node->FObject == nullptr)
                continue;
            // One line per node with geometry and frame: frame number, label, then x, y and z of
            // each vertex in host units, with the frame's offset added.
            text += QString::number(f) + "\t" + node->FLabel + "\t";
            const TStubVec o = node->FObject->Offset();
            for (const TStubVec& p : node->FObject->FMesh.Positions)
                text += Number(p.X + o.X) + " " + Number(p.Y + o.Y) + " " + Number(p.Z + o.Z) + " ";
            text += "\n";
        }
        // The stream remembers why the write failed, so it is enough to stop here; the call after
        // the loop returns the fault.
        if (!stream.Append(text.toUtf8()))
            break;
    }
    return stream.ReplaceWithIt(file);
}

namespace {

/// Interrupts the engine's running script once the time limit has passed, so a script that never
/// returns still ends the stand-in at its limit; stopped early when the loop ends first.
class TScriptWatchdog
{
public:
    TScriptWatchdog(QJSEngine& engine, int limitMs)
    {
        // Without a limit no thread is started, and Fired() stays false.
        if (limitMs <= 0)
            return;
        FThread = std::thread([this, &engine, limitMs] {
            std::unique_lock lock(FMutex);
            // False means the time ran out with FStopping still unset. The predicate also covers
            // waking without cause, and a stop that came before the wait began.
            if (!FStop.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return FStopping; })) {
                // Set before the interrupt, so a loop whose script was just broken off finds
                // Fired() already true and reports a time-out rather than a script error.
                FFired = true;
                engine.setInterrupted(true);
            }
        });
    }
    ~TScriptWatchdog()
    {
        {
            // The flag is changed under the mutex, so the thread cannot miss it between testing
            // the predicate and going to sleep.
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FStop.notify_all();
        // Waits for the thread, so it cannot touch the engine or these members after the watchdog
        // is gone.
        if (FThread.joinable())
            FThread.join();
    }
    TScriptWatchdog(const TScriptWatchdog&) = delete;
    TScriptWatchdog& operator=(const TScriptWatchdog&) = delete;

    [[nodiscard]] bool Fired() const { return FFired; }

private:
    std::mutex FMutex;
    std::condition_variable FStop;
    bool FStopping = false;
    // Atomic because Fired() reads it on the loop's thread without taking the mutex.
    std::atomic<bool> FFired{false};
    std::thread FThread;
};

} // namespace

void TDazHost::Prepare()
{
    // Run and RunPendingScript both call this. A second pass would remove a script that has
    // arrived since the first.
    if (FPrepared)
        return;
    FPrepared = true;
    const QDir exchange(FOptions.ExchangeFolder);
    QString folder = exchange.absolutePath();
    // The folder is handed to scripts with its closing slash, so that names can be put right
    // behind it, as is done for "Scene/" below.
    if (!folder.endsWith('/'))
        folder += '/';
    QJSValue global = FEngine.globalObject();
    global.setProperty("JYX_echange", folder);
    global.setProperty("JYX_anim", folder + "Scene/");
    // The loop in Run goes on while this global is true; a script ends the session by setting it
    // to false.
    global.setProperty("JYX", true);
    if (global.hasProperty("JYXPluginExchangeLib")) {
        QString error;
        if (!RunScript("support = new JYXPluginExchangeLib;", "loop", error))
            Log(error);
    }
    // The host loop starts before the program: a script waiting now was left by an earlier session
    // (a close whose host had died, a hand-over it never took). Run, a stop script would end this
    // session at once and a hand-over would play on nodes this scene may not have.
    if (!FOptions.RunWaiting)
        QFile::remove(exchange.filePath("JYX.dsa"));
    // Written after the waiting script was removed, so a program that waits for this mark before
    // it sends its first script does not lose that script to the removal. A failed write is logged
    // and the session goes on.
    if (const std::optional<std::string> fault = WriteReplaced(exchange.filePath("Daz Host.txt"), "DAZ Studio\n"))
        Log("the mark \"Daz Host.txt\" " + QString::fromStdString(*fault));
}

bool TDazHost::RunPendingScript()
{
    // One turn of the loop without waiting, holding or a time limit. True means that a script was
    // there and was taken; its own failure goes to the log only.
    Prepare();
    const QString scriptPath = QDir(FOptions.ExchangeFolder).filePath("JYX.dsa");
    QFile script(scriptPath);
    if (!OpenRegularForReading(script))
        return false;
    const QString text = QString::fromUtf8(script.readAll());
    script.close();
    QFile::remove(scriptPath);
    QString error;
    if (!RunScript(text, "JYX.dsa", error))
        Log(error);
    return true;
}

int TDazHost::Run()
{
    Prepare();
    const QDir exchange(FOptions.ExchangeFolder);
    const QString scriptPath = exchange.filePath("JYX.dsa");
    QElapsedTimer clock;
    clock.start();
    // Starts together with the clock and shares its limit: the watchdog breaks off a script that
    // is running, while the clock is checked between scripts and during a hold.
    TScriptWatchdog watchdog(FEngine, FOptions.TimeLimitMs);
    bool timedOut = false;
    // Counts the scripts from 1; this is the number a hold file can name.
    int taken = 0;
    for (;;) {
        QFile script(scriptPath);
        if (OpenRegularForReading(script)) {
            // The raw bytes are kept beside the text so HoldScript can tell whether the file was
            // exchanged in the meantime.
            const QByteArray bytes = script.readAll();
            const QString text = QString::fromUtf8(bytes);
            script.close();
            ++taken;
            if (HoldsScript(taken) || FOptions.SlowMs > 0)
                HoldScript(scriptPath, bytes, taken, clock);
            // Removed before it runs: a reply written by this script can bring the next request at
            // once, and that one must not be taken for this one and removed.
            QFile::remove(scriptPath);
            QString error;
            const bool ran = RunScript(text, "JYX.dsa", error);
            // Asked before the script's own result, since an interrupted script also comes back as
            // an error and would be logged as its fault.
            if (watchdog.Fired()) {
                timedOut = true;
                break;
            }
            if (!ran)
                Log(error);
            if (FOptions.Once || !FEngine.globalObject().property("JYX").toBool())
                break;
            // Looks for the next script without the pause below, so requests in quick succession
            // are not slowed by PollMs.
            continue;
        }
        if (watchdog.Fired() || (FOptions.TimeLimitMs > 0 && clock.elapsed() > FOptions.TimeLimitMs)) {
            timedOut = true;
            break;
        }
        QThread::msleep(static_cast<unsigned long>(FOptions.PollMs));
    }
    if (timedOut)
        Log("time limit reached");
    // An interrupt stays in force until it is cleared. The playback below runs callback scripts on
    // this engine, and they would be broken off at once.
    FEngine.setInterrupted(false);
    // A file that could not be written is said, and the run fails with status 1 however its loop
    // ended (the time limit included): its bytes are nowhere.
    bool written = true;
    // The entries are evaluated in order, so the playback is complete before the dump is taken,
    // and the dump then shows the frame and the state the playback ended with. A fault in the
    // first does not keep the second from being written.
    for (const auto& [option, file, fault] :
         {std::tuple{"--play", FOptions.PlaybackFile,
                     FOptions.PlaybackFile.isEmpty() ? std::nullopt : WritePlayback(FOptions.PlaybackFile)},
          std::tuple{"--dump", FOptions.DumpFile,
                     FOptions.DumpFile.isEmpty() ? std::nullopt : WriteDump(FOptions.DumpFile)}})
        if (fault) {
            Log(QString(option) + ": \"" + file + "\" " + QString::fromStdString(*fault));
            written = false;
        }
    // A failed write outranks the time limit: status 1 for the write, 3 for a time-out with its
    // files written, 0 otherwise.
    return !written ? 1 : timedOut ? 3 : 0;
}

// Reads the hold file afresh at each call, so deleting or changing it ends a hold in progress. A
// file holding "2" stops the second script alone; one that is empty or holds no number stops each
// script.
bool TDazHost::HoldsScript(int number) const
{
    QFile hold(FOptions.HoldFile);
    if (FOptions.HoldFile.isEmpty() || !hold.open(QIODevice::ReadOnly))
        return false;
    bool isNumber = false;
    const int only = QString::fromUtf8(hold.readAll()).trimmed().toInt(&isNumber);
    return !isNumber || only == number;
}

void TDazHost::HoldScript(const QString& scriptPath, const QByteArray& bytes, int number, const QElapsedTimer& clock)
{
    // The host keeps the script it runs under its name and removes it when done: a script renamed
    // over it in between is removed with it, never run, and one taken away meanwhile was not the
    // program's to take.
    const QString name = "JYX.dsa #" + QString::number(number);
    Log(name + " held");
    bool told = false;
    // Compares the file's content with what was read and speaks at the first difference only, so a
    // long hold does not repeat the message at each poll.
    const auto tellChanged = [&] {
        if (told)
            return;
        QFile now(scriptPath);
        if (!now.open(QIODevice::ReadOnly)) {
            Log(name + " disappeared while it was being run");
            told = true;
            return;
        }
        const QByteArray put = now.readAll();
        if (put == bytes)
            return;
        Log(name + " was replaced while it was being run (by \"" +
            QString::fromUtf8(put.left(put.indexOf('\n'))).trimmed() + "\")");
        told = true;
    };
    QElapsedTimer slow;
    slow.start();
    // The time limit ends a hold too: the loop then ends as at any other moment.
    while ((HoldsScript(number) || slow.elapsed() < FOptions.SlowMs) &&
           !(FOptions.TimeLimitMs > 0 && clock.elapsed() > FOptions.TimeLimitMs)) {
        tellChanged();
        // At least one millisecond, so a PollMs of 0 does not turn the hold into a busy loop.
        QThread::msleep(static_cast<unsigned long>(std::max(1, FOptions.PollMs)));
    }
    // One last look, for a change made during the final sleep or when the loop was not entered at
    // all.
    tellChanged();
    Log(name + " runs");
}

QStringList TDazHost::OfferedCalls()
{
    // The global names are listed by hand because no meta-object below contains them; the methods
    // are then gathered from the classes themselves.
    QStringList calls = {"App",           "Scene",       "MainWindow",        "DzFileIOSettings", "DzFile",
                         "DzDir",         "DzTimeRange", "DzSceneHelper",     "end",              "processEvents",
                         "getScriptFileName", "DzFileInfo"};
    // Counting starts at methodOffset, which leaves out what each class inherits, and the test for
    // Method leaves out signals and slots. A scriptable class added later has to be put in this
    // list to be reported.
    for (const QMetaObject* mo :
         {&TStubMaterial::staticMetaObject, &TStubShape::staticMetaObject, &TStubObject::staticMetaObject,
          &TStubNode::staticMetaObject, &TStubScene::staticMetaObject, &TStubSettings::staticMetaObject,
          &TStubExporter::staticMetaObject, &TStubImporter::staticMetaObject, &TStubExportMgr::staticMetaObject,
          &TStubImportMgr::staticMetaObject, &TStubApp::staticMetaObject, &TStubFile::staticMetaObject,
          &TStubDir::staticMetaObject, &TStubFileInfo::staticMetaObject, &TStubProperty::staticMetaObject,
          &TStubSceneHelper::staticMetaObject, &TStubAction::staticMetaObject, &TStubActionMgr::staticMetaObject,
          &TStubMainWindow::staticMetaObject, &TStubCallBack::staticMetaObject, &TStubCallBackMgr::staticMetaObject,
          &TStubContentMgr::staticMetaObject})
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
            if (mo->method(i).methodType() == QMetaMethod::Method)
                calls.push_back(QString::fromLatin1(mo->method(i).name()));
    calls.removeDuplicates();
    calls.sort();
    return calls;
}

std::optional<std::string> TDazHost::WriteDump(const QString& path) const
{
    // One line per node: label, visible, selected, vertex count, then each material as name@origin.
    QString text = QString("frame %1\n").arg(FScene->FFrame);
    for (const TStubNode* node : FScene->FNodes) {
        // A node without an object gets the count -1, which keeps it apart from one whose mesh has
        // no vertices.
        text += node->FLabel + "\t" + (node->FVisible ? "visible" : "hidden") + "\t" +
                (node->FSelected ? "selected" : "-") + "\t" +
                QString::number(node->FObject ? node->FObject->FMesh.Positions.size() : -1);
        if (node->FObject)
            for (const TStubMaterial* m : node->FObject->FShape->FMaterials)
                text += "\t" + m->FName + "@" + m->FOrigin;
        text += "\n";
    }
    // Keys, triggered actions and callbacks follow in the order they are stored, each line opening
    // with its kind, so a reader of the dump can tell them from the node lines.
    for (const QString& key : FPropertyKeys)
        text += "key\t" + key + "\n";
    for (const QString& action : FMainWindow->FActions->FTriggered)
        text += "action\t" + action + "\n";
    for (const TStubCallBack* callBack : FApp->FCallBackMgr->FCallBacks)
        text += "callback\t" + callBack->FName + "\t" + callBack->FScript + "\n";
    if (!FScene->FAnimRange.isEmpty())
        text += "range\t" + FScene->FAnimRange + "\n";
    return WriteReplaced(path, text.toUtf8());
}

} // namespace tl::tools
