#pragma once
// A minimal host for the bridge: the application object, the plug-in loaded from its built library once
// per process, and small builders for nodes and vertex files.
#include "platform/hostsdk/DzApp.h"
#include "platform/hostsdk/DzNode.h"
#include "platform/hostsdk/DzPluginLoader.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace tl::tests {

constexpr const char* cDocumentationPath = "/opt/host/docs";

struct TSpanlinkHost
{
    platform::DzApp* App;
    platform::DzLoadedPlugin Plugin;
};

/// The host, loading the plug-in on first use; the library stays loaded until the process ends.
TSpanlinkHost& SpanlinkHost();

enum class TNodeKind : int { nkNull, nkNoObject, nkNoShape, nkNoMesh, nkMesh };

/// A node of the given kind; for nkMesh its mesh holds the vertices.
std::unique_ptr<platform::DzNode> MakeNode(TNodeKind kind, std::vector<platform::DzVec3> vertices = {});
/// Vertex i of frame f of a small animation: distinct in every frame and component.
platform::DzVec3 FrameVertex(int frame, int i);
/// Little-endian float32 records of the values.
QByteArray Records(const std::vector<platform::DzVec3>& values);
/// The header a program writes in front of an animation of frameCount frames.
QByteArray AnimationHeader(int frameCount);
[[nodiscard]] std::vector<platform::DzVec3> ReadRecords(const QByteArray& bytes);
[[nodiscard]] QByteArray ReadFile(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);

} // namespace tl::tests
