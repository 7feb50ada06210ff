#include "plugin/JYXPluginExchangeLib.h"

#include "foundation/RecordedFrames.h"
#include "platform/hostsdk/DzApp.h"

#include <QFile>
#include <QMetaType>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spanlink {

using tl::platform::DzObject;
using tl::platform::DzShape;
using tl::platform::DzVec3;
using tl::platform::DzVertexMesh;

namespace {

constexpr qint64 cRecordBytes = 12;  ///< three float32 per vertex

JYXPluginExchangeLibFactory*& FactoryPointer()
{
    static JYXPluginExchangeLibFactory* factory = nullptr;
    return factory;
}

QString Quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString NodeName(const DzNode& node)
{
    return QStringLiteral("node ") + Quoted(node.getLabel());
}

void AppendFloat(QByteArray& data, float value)
{
    char bytes[4];
    qToLittleEndian(std::bit_cast<std::uint32_t>(value), bytes);
    data.append(bytes, sizeof bytes);
}

float ReadFloat(const char* bytes)
{
    return std::bit_cast<float>(qFromLittleEndian<std::uint32_t>(bytes));
}

/// The recording's header the file opens with, as it stands, when it is read behind a header of a
/// recording's size (a callback's frame); nothing for any other header size (a pose's vertex file).
std::optional<tl::foundation::TRecordingHeader> RecordingHeader(QFile& file, int headerSize)
{
    if (headerSize != tl::foundation::cRecordingHeaderSize)
        return std::nullopt;
    tl::foundation::TRecordingHeader header{};
    const QByteArray bytes = file.read(tl::foundation::cRecordingHeaderSize);
    if (bytes.size() != tl::foundation::cRecordingHeaderSize)
        return std::nullopt;
    for (std::size_t i = 0; i < header.size(); ++i)
        header[i] = qFromLittleEndian<std::int32_t>(bytes.constData() + 4 * i);
    return header;
}

// To-script conversion of the pointer type: the instance wrapped with the factory's ownership, so the
// engine's collector never deletes it, and the class's enumerations set on the wrapper; null for null.
QJSValue InstanceToScript(QJSEngine* engine, const void* cell)
{
    JYXPluginExchangeLib* instance = *static_cast<JYXPluginExchangeLib* const*>(cell);
    if (!instance)
        return QJSValue(QJSValue::NullValue);
    const JYXPluginExchangeLibFactory* factory = JYXPluginExchangeLibFactory::instance();
    QJSEngine::setObjectOwnership(instance, factory ? factory->scriptOwnership() : QJSEngine::CppOwnership);
    QJSValue wrapped = engine->newQObject(instance);
    tl::platform::DzClassFactory::registerEnumsOnClass(engine, JYXPluginExchangeLib::staticMetaObject, wrapped);
    return wrapped;
}

// From-script conversion: the wrapped object when it is one of ours, else null.
void InstanceFromScript(const QJSValue& value, void* cell)
{
    *static_cast<JYXPluginExchangeLib**>(cell) =
        static_cast<JYXPluginExchangeLib*>(JYXPluginExchangeLib::staticMetaObject.cast(value.toQObject()));
}

// The script constructor: a new instance from the factory, converted as every instance is.
QJSValue ConstructInstance(QJSEngine* engine)
{
    JYXPluginExchangeLibFactory* factory = JYXPluginExchangeLibFactory::instance();
    if (!factory)
        return QJSValue();
    auto* instance = static_cast<JYXPluginExchangeLib*>(
        JYXPluginExchangeLib::staticMetaObject.cast(factory->createInstance(engine)));
    if (!instance)
        return QJSValue();
    // The engine itself deletes it when it goes, so scripts that make one per request do not leave
    // one behind each time.
    instance->setParent(engine);
    return InstanceToScript(engine, &instance);
}

} // namespace

void JYXPluginExchangeLib::writeTransformedVectors(DzNode* node, const QString& nomfic)
{
    const QString refused = QStringLiteral("writeTransformedVectors: %1; no file written");
    if (!node)
        return tl::platform::dzWarning(refused.arg(QStringLiteral("no node given (is the label right?)")));
    if (nomfic.isEmpty())
        return tl::platform::dzWarning(refused.arg(QStringLiteral("no file name given")));
    DzObject* obj = node->getObject();
    if (!obj)
        return tl::platform::dzWarning(refused.arg(NodeName(*node) + QStringLiteral(" has no object")));

    QByteArray data;
    if (DzVertexMesh* mesh = obj->getCachedGeom()) {
        const int count = mesh->getNumVertices();
        data.reserve(qsizetype(count) * cRecordBytes);
        for (int i = 0; i < count; ++i) {
            const DzVec3 v = mesh->getVertex(i) / cHostUnitsPerFileUnit;
            AppendFloat(data, v.x);
            AppendFloat(data, v.y);
            AppendFloat(data, v.z);
        }
    } else {
        // The empty file still answers the request at once; its reader sees that it fits no mesh.
        tl::platform::dzWarning(QStringLiteral("writeTransformedVectors: %1 has no vertex mesh; %2 is written empty")
                                    .arg(NodeName(*node), Quoted(nomfic)));
    }

    // Complete before visible: the reader polls for nomfic, so it appears only once it holds every byte.
    // The bytes go to a new file under a name no file had (made exclusively), so no file of anyone's
    // under a like name is ever emptied, written through or renamed; it goes unless it takes nomfic.
    QTemporaryFile file(nomfic + QStringLiteral(".XXXXXX_tmp"));
    if (!file.open())
        return tl::platform::dzWarning(refused.arg(
            QStringLiteral("cannot create %1: %2").arg(Quoted(file.fileTemplate()), file.errorString())));
    const QString tmp = file.fileName();
    const bool written = file.write(data) == data.size() && file.flush();
    const QString writeError = file.errorString();
    if (!written)
        return tl::platform::dzWarning(refused.arg(
            QStringLiteral("cannot write %1 bytes to %2: %3").arg(data.size()).arg(Quoted(tmp), writeError)));
    // A rename that never replaces: an older reply nobody took stays for its reader.
    file.close();
    if (!file.rename(nomfic)) {
        tl::platform::dzWarning(refused.arg(
            QStringLiteral("cannot rename %1 to %2 (an older file of that name is still there?)").arg(Quoted(tmp), Quoted(nomfic))));
        return;
    }
    file.setAutoRemove(false);
}

void JYXPluginExchangeLib::affectVertices(DzNode* node, const QString& nomfic, int frame, int tailleEntete, float echelle)
{
    const QString refused = QStringLiteral("affectVertices: %1; no vertices changed");
    auto refuse = [&](const QString& why) { tl::platform::dzWarning(refused.arg(why)); };
    if (!node)
        return refuse(QStringLiteral("no node given (is the label right?)"));
    DzObject* obj = node->getObject();
    DzShape* shape = obj ? obj->getCurrentShape() : nullptr;
    DzVertexMesh* mesh = shape ? shape->getGeometry() : nullptr;
    if (!obj)
        return refuse(NodeName(*node) + QStringLiteral(" has no object"));
    if (!shape)
        return refuse(NodeName(*node) + QStringLiteral(" has no shape"));
    if (!mesh)
        return refuse(NodeName(*node) + QStringLiteral(" has no vertex mesh"));
    if (frame < 0)
        return refuse(QStringLiteral("frame %1 is negative").arg(frame));
    if (tailleEntete < 0)
        return refuse(QStringLiteral("header size %1 is negative").arg(tailleEntete));
    if (!std::isfinite(echelle))
        return refuse(QStringLiteral("scale %1 is not a finite number").arg(double(echelle)));

    // The exchange folder is anyone's: opened without waiting and judged as opened, so a FIFO put at
    // the name never holds the host.
    const int fd = ::open(QFile::encodeName(nomfic).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(
            QStringLiteral("cannot open %1: %2").arg(Quoted(nomfic), QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(Quoted(nomfic) + (S_ISDIR(info.st_mode) ? QStringLiteral(" is a folder, not a regular file")
                                                              : QStringLiteral(" is not a regular file")));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(QStringLiteral("cannot open %1: %2").arg(Quoted(nomfic), file.errorString()));
    }

    // Every frame of the file must be one whole block of the mesh's vertices; anything else was written
    // for another mesh, or is cut short. Checked with divisions, so no product can overflow.
    const qint64 count = mesh->getNumVertices();
    const qint64 frameBytes = count * cRecordBytes;
    const qint64 size = file.size();
    if (size < tailleEntete)
        return refuse(QStringLiteral("%1 holds %2 bytes, fewer than its %3-byte header").arg(Quoted(nomfic)).arg(size).arg(tailleEntete));
    const qint64 body = size - tailleEntete;
    if (count == 0) {
        if (body != 0)
            refuse(QStringLiteral("%1 holds %2 bytes of vertices but %3 has none").arg(Quoted(nomfic)).arg(body).arg(NodeName(*node)));
        return;
    }
    // The program's one rule for every reader: part of a frame after the whole ones is a frame cut
    // during its write only when the recording's header does not announce it, and a recording whose
    // header is damaged plays nothing.
    const std::optional<tl::foundation::TRecordingHeader> header = RecordingHeader(file, tailleEntete);
    const tl::foundation::TRecordedPlay play = tl::foundation::RecordedFramesToPlay(header, body, count);
    if (play.Fault == tl::foundation::TRecordingFault::rfDamagedHeader)
        return refuse(
            QStringLiteral(
                "%1 has a damaged header: it is not a recording's (64188, 1, frames, 0, frames - 1), "
                "so none of its frames can be trusted")
                .arg(Quoted(nomfic)));
    if (play.Fault != tl::foundation::TRecordingFault::rfNone)
        return refuse(QStringLiteral("%1 holds %2 bytes after its %3-byte header, which is not a whole number of "
                                     "frames of %4 vertices (%5 bytes each): it was not written for %6")
                          .arg(Quoted(nomfic)).arg(body).arg(tailleEntete).arg(count).arg(frameBytes).arg(NodeName(*node)));
    const qint64 frames = play.Frames;
    if (frame >= frames)
        return refuse(QStringLiteral("%1 holds %2 frame(s) of %3 vertices; frame %4 is past its end")
                          .arg(Quoted(nomfic)).arg(frames).arg(count).arg(frame));

    if (!file.seek(tailleEntete + qint64(frame) * frameBytes))
        return refuse(QStringLiteral("cannot seek to frame %1 in %2: %3").arg(frame).arg(Quoted(nomfic), file.errorString()));
    const QByteArray data = file.read(frameBytes);
    if (data.size() != frameBytes)
        return refuse(QStringLiteral("read %1 of the %2 bytes of frame %3 from %4")
                          .arg(data.size()).arg(frameBytes).arg(frame).arg(Quoted(nomfic)));

    // Decode and check everything before the mesh is touched.
    std::vector<DzVec3> positions(static_cast<std::size_t>(count));
    for (qint64 i = 0; i < count; ++i) {
        const char* record = data.constData() + i * cRecordBytes;
        const DzVec3 p{echelle * ReadFloat(record), echelle * ReadFloat(record + 4), echelle * ReadFloat(record + 8)};
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return refuse(QStringLiteral("frame %1 of %2 gives vertex %3 a position that is not a finite number")
                              .arg(frame).arg(Quoted(nomfic)).arg(i));
        positions[std::size_t(i)] = p;
    }
    mesh->beginEdit(true);
    std::copy(positions.begin(), positions.end(), mesh->getVerticesPtr());
    mesh->finishEdit();
}

JYXPluginExchangeLibFactory::JYXPluginExchangeLibFactory(const tl::platform::DzGuid& guid)
    : DzTCustomClassFactory(guid, QJSEngine::CppOwnership)
{
    FactoryPointer() = this;
}

JYXPluginExchangeLibFactory::~JYXPluginExchangeLibFactory()
{
    if (FactoryPointer() == this)
        FactoryPointer() = nullptr;
}

JYXPluginExchangeLibFactory* JYXPluginExchangeLibFactory::instance()
{
    return FactoryPointer();
}

QObject* JYXPluginExchangeLibFactory::createInstance()
{
    return new JYXPluginExchangeLib;
}

QObject* JYXPluginExchangeLibFactory::createInstance(const QVariantList& /*arguments*/)
{
    return createInstance();
}

void JYXPluginExchangeLibFactory::registerClass(QJSEngine* engine)
{
    if (!engine)
        return;
    DzTCustomClassFactory::registerClass(engine);
    // Scripts hand instances back to slots and signals as this pointer type; one registration serves
    // every engine of the process.
    static const int pointerTypeId = qRegisterMetaType<JYXPluginExchangeLib*>("JYXPluginExchangeLib*");
    FPointerTypeId = pointerTypeId;
    tl::platform::dzScriptRegisterMetaType(engine, QMetaType(pointerTypeId), &InstanceToScript, &InstanceFromScript);
    engine->globalObject().setProperty(className(), tl::platform::dzNewScriptFunction(engine, &ConstructInstance));
}

} // namespace spanlink
