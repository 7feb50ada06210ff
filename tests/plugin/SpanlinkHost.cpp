/*
 * Sets up the one host that the plug-in tests share and gives them nodes, vertices and files to
 * work on. The first call of SpanlinkHost builds the application objects and then loads the
 * library; later calls return the same host. Records and ReadRecords undo each other, and
 * WriteFile and ReadFile carry such bytes to and from disk, throwing on failure.
 */
#include "tests/plugin/SpanlinkHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <bit>
#include <cstdint>
#include <stdexcept>

namespace tl::tests {

using platform::DzNode;
using platform::DzVec3;

TSpanlinkHost& SpanlinkHost()
{
    // QCoreApplication keeps referring to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "test_plugin";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    // The application object exists before the library loads: the plug-in reads it while it starts.
    static platform::DzApp app(QString::fromLatin1(cDocumentationPath));
    static TSpanlinkHost host{&app, platform::dzLoadPlugin(QStringLiteral(TL_SPANLINK_LIBRARY))};
    return host;
}

std::unique_ptr<DzNode> MakeNode(TNodeKind kind, std::vector<DzVec3> vertices)
{
    if (kind == TNodeKind::nkNull)
        return nullptr;
    // The remaining kinds start as a complete mesh node and then lose one link of the chain node,
    // object, shape, geometry.
    auto node = std::unique_ptr<DzNode>(DzNode::makeMeshNode(QStringLiteral("Figure"), std::move(vertices)));
    if (kind == TNodeKind::nkNoObject)
        node->setObject(nullptr);
    else if (kind == TNodeKind::nkNoShape)
        node->getObject()->setCurrentShape(nullptr);
    else if (kind == TNodeKind::nkNoMesh)
        node->getObject()->getCurrentShape()->setGeometry(nullptr);
    return node;
}

DzVec3 FrameVertex(int frame, int i)
{
    // Frame 1, vertex 1 gives about {1.01, -0.75, -2.9}.
    return {float(frame) + 0.01f * float(i), -0.5f * float(frame) - 0.25f, float(i) * 0.1f - 3.0f};
}

QByteArray Records(const std::vector<DzVec3>& values)
{
    QByteArray bytes;
    for (const DzVec3& v : values)
        for (float c : {v.x, v.y, v.z}) {
            char le[4];
            qToLittleEndian(std::bit_cast<std::uint32_t>(c), le);
            bytes.append(le, 4);
        }
    return bytes;
}

QByteArray AnimationHeader(int frameCount)
{
    QByteArray bytes;
    // Five 32-bit integers, 20 bytes in all; for three frames the last three are 3, 0 and 2.
    for (std::int32_t v : {64188, 1, frameCount, 0, frameCount - 1}) {
        char le[4];
        qToLittleEndian(v, le);
        bytes.append(le, 4);
    }
    return bytes;
}

std::vector<DzVec3> ReadRecords(const QByteArray& bytes)
{
    // A record is three 4-byte floats. Empty input passes and gives no values.
    if (bytes.size() % 12 != 0)
        throw std::runtime_error("not whole records");
    std::vector<DzVec3> values;
    for (qsizetype at = 0; at < bytes.size(); at += 12) {
        auto c = [&](int k) { return std::bit_cast<float>(qFromLittleEndian<std::uint32_t>(bytes.constData() + at + 4 * k)); };
        values.push_back({c(0), c(1), c(2)});
    }
    return values;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace tl::tests
