// End to end in the DAZ Studio stand-in: the host loop loads the built plug-in, and the program's own
// script lines create the script object and call its slots on a node read from an OBJ file.
#include "tests/plugin/SpanlinkHost.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::tests {
namespace {

using platform::DzVec3;

constexpr float cObjScale = 243.84f;  ///< host units per OBJ unit in the host's OBJ exchange

struct THostRun
{
    int ExitCode = -1;
    QString Errors;  ///< the host's log on its error stream
};

// Runs one command script in a fresh host with the plug-in loaded and one node read from cape.obj.
THostRun RunHostOnce(const QTemporaryDir& exchange, const QString& script)
{
    WriteFile(exchange.filePath("JYX.dsa"), script.toUtf8());
    QProcess host;
    host.start(QStringLiteral(TL_DAZHOST_PROGRAM),
               {"--exchange", exchange.path(), "--plugin", QStringLiteral(TL_SPANLINK_LIBRARY), "--node",
                "Cape=" + exchange.filePath("cape.obj"), "--once", "--run-waiting", "--poll-ms", "10", "--time-limit-ms", "60000"});
    THostRun run;
    if (!host.waitForFinished(120000) || host.exitStatus() != QProcess::NormalExit)
        return run;
    run.ExitCode = host.exitCode();
    run.Errors = QString::fromLocal8Bit(host.readAllStandardError());
    return run;
}

std::vector<DzVec3> ObjVertices(const QByteArray& text)
{
    std::vector<DzVec3> vertices;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() == 4 && f[0] == "v")
            vertices.push_back({f[1].toFloat(), f[2].toFloat(), f[3].toFloat()});
    }
    return vertices;
}

void ExpectNear(const std::vector<DzVec3>& actual, const std::vector<DzVec3>& expected, float relative)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        for (auto [a, b] : {std::pair{actual[i].x, expected[i].x}, {actual[i].y, expected[i].y}, {actual[i].z, expected[i].z}})
            EXPECT_NEAR(a, b, relative * std::max(1.0f, std::abs(b))) << "vertex " << i;
}

TEST(DazHostSpanlinkTest, ProgramLinesWriteAndApplyVertexFiles)
{
    SpanlinkHost();
    QTemporaryDir exchange;
    ASSERT_TRUE(exchange.isValid());
    const std::vector<DzVec3> obj = {{0.125f, 0.7f, -0.05f}, {-0.3f, 0.66f, 0.021f}, {0.0f, 0.31f, 0.2f}, {0.2f, 0.0f, -0.19f}};
    QByteArray objText;
    for (const DzVec3& v : obj)
        objText += QByteArray("v ") + QByteArray::number(v.x, 'g', 9) + ' ' + QByteArray::number(v.y, 'g', 9) + ' '
                   + QByteArray::number(v.z, 'g', 9) + '\n';
    objText += "f 1 2 3\nf 1 3 4\n";
    WriteFile(exchange.filePath("cape.obj"), objText);
    // A pose in program units, as the program writes "send_verts.pts".
    std::vector<DzVec3> pose;
    for (int i = 0; i < 4; ++i)
        pose.push_back(FrameVertex(3, i) * 10.0f);
    WriteFile(exchange.filePath("send_verts.pts"), Records(pose));

    const THostRun run = RunHostOnce(exchange,
        "noeud = Scene.findNodeByLabel(\"Cape\");\n"
        "support.writeTransformedVectors(noeud, JYX_echange + \"verts.pts\");\n"
        "support = new JYXPluginExchangeLib;\n"
        "fig = Scene.findNodeByLabel(\"Cape\");\n"
        "support.affectVertices(fig, JYX_echange + \"send_verts.pts\", 0, 0, 2.4384);\n"
        // A label that matches no node: the slot refuses it and the host carries on.
        "gone = Scene.findNodeByLabel(\"Cape 2\");\n"
        "support.affectVertices(gone, JYX_echange + \"send_verts.pts\", 0, 0, 2.4384);\n"
        // The host's own export of the node shows what the slot left in its mesh.
        "Scene.selectAllNodes(false);\n"
        "fig.select(true);\n"
        "var reglages = new DzFileIOSettings;\n"
        "reglages.setFloatValue(\"Scale\", 243.84);\n"
        "App.getExportMgr().findExporterByClassName(\"DzObjExporter\").writeFile(JYX_echange + \"after\", reglages);\n");
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    EXPECT_FALSE(run.Errors.contains("JYX.dsa line")) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains("affectVertices: no node given (is the label right?); no vertices changed"))
        << run.Errors.toStdString();

    // The node's vertices in program units: OBJ x 243.84 in the host, / 2.4384 by the slot.
    std::vector<DzVec3> programUnits;
    for (const DzVec3& v : obj)
        programUnits.push_back(v * 100.0f);
    ExpectNear(ReadRecords(ReadFile(exchange.filePath("verts.pts"))), programUnits, 1e-6f);
    EXPECT_FALSE(QFile::exists(exchange.filePath("verts.pts_tmp")));

    // The pose applied x 2.4384 in host units, exported / 243.84: the pose / 100.
    std::vector<DzVec3> exported;
    for (const DzVec3& v : pose)
        exported.push_back(v * 0.01f);
    ExpectNear(ObjVertices(ReadFile(exchange.filePath("after.obj"))), exported, 1e-6f);
}

} // namespace
} // namespace tl::tests
