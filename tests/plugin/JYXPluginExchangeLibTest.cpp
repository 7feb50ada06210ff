// The two slots of the script object, called from a script engine as the host's scripts call them:
// vertex files written and applied, and every bad input refused with a warning and the mesh untouched.
#include "tests/plugin/SpanlinkHost.h"
#include "tests/support/EventWait.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tl::tests {
namespace {

using platform::DzNode;
using platform::DzVec3;

// An engine with the class registered and one instance, "support", made by the script constructor.
class TScriptHost
{
public:
    TScriptHost()
    {
        platform::dzRegisterPluginClasses(*FSpanlink.Plugin.Definition, FEngine);
        FSupport = FEngine.evaluate("new JYXPluginExchangeLib");
        FSpanlink.App->clearLog();
    }
    TScriptHost(const TScriptHost&) = delete;
    TScriptHost& operator=(const TScriptHost&) = delete;

    void Write(DzNode* node, const QString& path) { Call("writeTransformedVectors", {Node(node), path}); }
    void Affect(DzNode* node, const QString& path, int frame, int header, float scale)
    {
        Call("affectVertices", {Node(node), path, frame, header, double(scale)});
    }

private:
    QJSValue Node(DzNode* node)
    {
        if (!node)
            return QJSValue(QJSValue::NullValue);
        QJSEngine::setObjectOwnership(node, QJSEngine::CppOwnership);
        return FEngine.newQObject(node);
    }
    void Call(const char* slot, const QJSValueList& args)
    {
        const QJSValue result = FSupport.property(slot).callWithInstance(FSupport, args);
        ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    }

    TSpanlinkHost& FSpanlink = SpanlinkHost();  // first: the engine needs the application object
    QJSEngine FEngine;
    QJSValue FSupport;
};

std::vector<DzVec3> Vertices(const DzNode& node)
{
    const auto v = node.getObject()->getCachedGeom()->vertices();
    return {v.begin(), v.end()};
}

QString Log()
{
    return SpanlinkHost().App->log().join('\n');
}

class JYXPluginExchangeLibTest : public ::testing::Test
{
protected:
    QString Path(const char* name) const { return FDir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir FDir;
    TScriptHost FHost;
};

// The reply is made in a file of its own before it takes its name: a file of the user's under a like
// name, and a second name it has, keep their bytes.
TEST_F(JYXPluginExchangeLibTest, AFileUnderALikeNameIsKept)
{
    WriteFile(Path("verts.pts_tmp"), "mine");
    ASSERT_EQ(::link(Path("verts.pts_tmp").toLocal8Bit().constData(),
                     Path("second name").toLocal8Bit().constData()),
              0);
    auto node = MakeNode(TNodeKind::nkMesh, {{1, 2, 3}});
    FHost.Write(node.get(), Path("verts.pts"));
    EXPECT_EQ(ReadFile(Path("verts.pts")).size(), 12);
    EXPECT_EQ(ReadFile(Path("verts.pts_tmp")), QByteArray("mine"));
    EXPECT_EQ(ReadFile(Path("second name")), QByteArray("mine"));
}

TEST_F(JYXPluginExchangeLibTest, WritesVerticesInFileUnits)
{
    constexpr float s = 2.4384f;
    auto node = MakeNode(TNodeKind::nkMesh, {{s, 0, 0}, {0, s, 0}, {0, 0, -s}});
    FHost.Write(node.get(), Path("verts.pts"));

    const QByteArray bytes = ReadFile(Path("verts.pts"));
    ASSERT_EQ(bytes.size(), 36);
    EXPECT_EQ(ReadRecords(bytes), (std::vector<DzVec3>{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}));
    EXPECT_FALSE(QFile::exists(Path("verts.pts_tmp")));
    EXPECT_TRUE(Log().isEmpty()) << Log().toStdString();
}

TEST_F(JYXPluginExchangeLibTest, WrittenVerticesAppliedBackLeaveTheNodeAsItWas)
{
    std::vector<DzVec3> original;
    for (int i = 0; i < 50; ++i)
        original.push_back({std::sin(float(i)) * 0.7f, 0.013f * float(i) - 0.2f, std::cos(float(i) * 0.3f) * 1.9f});
    auto node = MakeNode(TNodeKind::nkMesh, original);

    FHost.Write(node.get(), Path("verts.pts"));
    FHost.Affect(node.get(), Path("verts.pts"), 0, 0, 2.4384f);

    const std::vector<DzVec3> after = Vertices(*node);
    ASSERT_EQ(after.size(), original.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        for (auto [a, b] : {std::pair{after[i].x, original[i].x}, {after[i].y, original[i].y}, {after[i].z, original[i].z}})
            EXPECT_NEAR(a, b, 4e-7f * std::max(1.0f, std::abs(b))) << "vertex " << i;
    EXPECT_TRUE(Log().isEmpty()) << Log().toStdString();
}

TEST_F(JYXPluginExchangeLibTest, AppliesAnimationFramesBehindTheHeader)
{
    constexpr int cCount = 100;
    constexpr int cFrames = 3;
    QByteArray file = AnimationHeader(cFrames);
    std::vector<std::vector<DzVec3>> frames(cFrames);
    for (int f = 0; f < cFrames; ++f) {
        for (int i = 0; i < cCount; ++i)
            frames[f].push_back(FrameVertex(f, i));
        file += Records(frames[f]);
    }
    WriteFile(Path("anim.dyn"), file);
    auto node = MakeNode(TNodeKind::nkMesh, std::vector<DzVec3>(cCount));

    // Frame 2 starts at byte 20 + 2 x 100 x 12 = 2420; applied in any order, each frame is its own.
    for (int f : {2, 0, 1}) {
        SCOPED_TRACE(f);
        FHost.Affect(node.get(), Path("anim.dyn"), f, 20, 243.84f);
        const std::vector<DzVec3> vertices = Vertices(*node);
        for (int i = 0; i < cCount; ++i)
            ASSERT_EQ(vertices[i], frames[f][i] * 243.84f) << "vertex " << i;
    }
    EXPECT_TRUE(Log().isEmpty()) << Log().toStdString();
}

// A recording as a run killed at any moment leaves it: the header announces the whole frames before
// the cut, or one fewer (killed before it caught up: a header of no frame over the first one too),
// and part of the next frame may follow (64 vertices, a frame crossing the 4 KiB page). Every whole
// frame plays as it was written; the frame after them is refused, never played in part. The same
// file under a damaged header plays no frame, as for every reader of the program.
TEST_F(JYXPluginExchangeLibTest, ARecordingCutAnywherePlaysItsWholeFramesOnly)
{
    constexpr int cCount = 64;
    constexpr int cFrames = 6; // frame 5 spans bytes 3860 to 4628
    constexpr int cFrameBytes = cCount * 12;
    std::vector<std::vector<DzVec3>> frames(cFrames);
    QByteArray records;
    for (int f = 0; f < cFrames; ++f) {
        for (int i = 0; i < cCount; ++i)
            frames[f].push_back(FrameVertex(f, i));
        records += Records(frames[f]);
    }
    const std::vector<DzVec3> before(cCount, DzVec3{7, 7, 7});
    enum class THeader
    {
        hAsCut,
        hBehind,
        hDamaged
    };
    for (int whole = 0; whole < cFrames; ++whole)
        for (const int cut : {0, 1, 12, 4096 - 20 - whole * cFrameBytes, cFrameBytes - 1})
            for (const THeader kind : {THeader::hAsCut, THeader::hBehind, THeader::hDamaged}) {
                if (cut < 0 || cut >= cFrameBytes || (kind == THeader::hBehind && (whole == 0 || cut != 0)))
                    continue;
                SCOPED_TRACE(std::to_string(whole) + " whole frame(s), " + std::to_string(cut) + " byte(s) of the next" +
                             (kind == THeader::hBehind ? ", the header one behind" : "") +
                             (kind == THeader::hDamaged ? ", the header damaged" : ""));
                QByteArray header = AnimationHeader(kind == THeader::hBehind ? whole - 1 : whole);
                if (kind == THeader::hDamaged)
                    header[4] = 7;
                WriteFile(Path("cut.dyn"), header + records.left(whole * cFrameBytes + cut));
                for (int f = 0; f <= whole; ++f) {
                    auto node = MakeNode(TNodeKind::nkMesh, before);
                    SpanlinkHost().App->clearLog();
                    FHost.Affect(node.get(), Path("cut.dyn"), f, 20, 1.0f);
                    const std::vector<DzVec3> vertices = Vertices(*node);
                    if (kind == THeader::hDamaged) {
                        EXPECT_EQ(vertices, before) << "frame " << f;
                        EXPECT_TRUE(Log().contains("has a damaged header")) << Log().toStdString();
                    } else if (f < whole) {
                        EXPECT_EQ(vertices, frames[f]) << "frame " << f;
                        EXPECT_TRUE(Log().isEmpty()) << Log().toStdString();
                    } else {
                        EXPECT_EQ(vertices, before) << "the frame after the whole ones";
                        EXPECT_TRUE(Log().contains("is past its end")) << Log().toStdString();
                    }
                }
            }
}

// The slot reads from the exchange folder, where anyone can put a file: a FIFO at the pose's name is
// refused at once with a warning, the mesh as it was. A slot that waits there is let go by a writer
// after a generous time, and the test fails.
TEST_F(JYXPluginExchangeLibTest, AFifoAtThePosesNameIsRefusedWithoutWaiting)
{
    const QByteArray fifo = QFile::encodeName(Path("send_verts.pts"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const std::vector<DzVec3> before = {{9, 8, 7}, {6, 5, 4}};
    auto node = MakeNode(TNodeKind::nkMesh, before);
    std::atomic<bool> returned{false};
    std::atomic<bool> released{false};
    std::thread guard([&] {
        const auto until = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
        while (!returned && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A reader held at the FIFO's open goes on once a writer has come and gone.
        while (!returned) {
            released = true;
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    FHost.Affect(node.get(), Path("send_verts.pts"), 0, 0, 2.4384f);
    returned = true;
    guard.join();
    EXPECT_FALSE(released) << "the slot waited at the FIFO";
    EXPECT_EQ(Vertices(*node), before);
    EXPECT_TRUE(Log().contains("send_verts.pts\" is not a regular file; no vertices changed")) << Log().toStdString();
}

struct TWriteCase
{
    const char* Name;
    TNodeKind Node;
    const char* FileName;      ///< in the test folder
    const char* Existing;      ///< content already under the file name, or null
    const char* Expected;      ///< the file's content afterwards, or null for no file
    const char* Message;
    friend void PrintTo(const TWriteCase& c, std::ostream* os) { *os << c.Name; }
};

class JYXPluginExchangeLibWriteTest : public JYXPluginExchangeLibTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(JYXPluginExchangeLibWriteTest, WritesNothingItCannotWriteWhole)
{
    const TWriteCase& c = GetParam();
    const QString path = Path(c.FileName);
    if (c.Existing)
        WriteFile(path, c.Existing);
    auto node = MakeNode(c.Node, {{1, 2, 3}});

    FHost.Write(node.get(), path);

    if (c.Expected)
        EXPECT_EQ(ReadFile(path), QByteArray(c.Expected));
    else
        EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + "_tmp"));
    EXPECT_TRUE(Log().contains(c.Message)) << Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, JYXPluginExchangeLibWriteTest, ::testing::Values(
    TWriteCase{"NullNode", TNodeKind::nkNull, "verts.pts", nullptr, nullptr,
               "writeTransformedVectors: no node given (is the label right?); no file written"},
    TWriteCase{"NodeWithoutObject", TNodeKind::nkNoObject, "verts.pts", nullptr, nullptr,
               "writeTransformedVectors: node \"Figure\" has no object; no file written"},
    // Still answered, at once, with an empty file: the reader sees it fits no mesh.
    TWriteCase{"ObjectWithoutMesh", TNodeKind::nkNoShape, "verts.pts", nullptr, "",
               "node \"Figure\" has no vertex mesh; \""},
    TWriteCase{"OlderFileStillThere", TNodeKind::nkMesh, "verts.pts", "older reply", "older reply",
               "_tmp\" to \""},
    TWriteCase{"FolderMissing", TNodeKind::nkMesh, "missing/verts.pts", nullptr, nullptr, "cannot create \""}),
    [](const auto& info) { return std::string(info.param.Name); });

// Bad input for affectVertices, on a node of 4 vertices (48 bytes a frame).
struct TAffectCase
{
    const char* Name;
    TNodeKind Node;
    QByteArray File;  ///< written as "in.dyn" unless null
    int Frame;
    int Header;
    float Scale;
    const char* Message;
    friend void PrintTo(const TAffectCase& c, std::ostream* os) { *os << c.Name; }
};

std::vector<DzVec3> Frame(int f)
{
    return {FrameVertex(f, 0), FrameVertex(f, 1), FrameVertex(f, 2), FrameVertex(f, 3)};
}

QByteArray TwoFrames()
{
    return AnimationHeader(2) + Records(Frame(0)) + Records(Frame(1));
}

class JYXPluginExchangeLibRefusalTest : public JYXPluginExchangeLibTest, public ::testing::WithParamInterface<TAffectCase> {};

TEST_P(JYXPluginExchangeLibRefusalTest, LeavesTheMeshAsItWas)
{
    const TAffectCase& c = GetParam();
    if (!c.File.isNull())
        WriteFile(Path("in.dyn"), c.File);
    const std::vector<DzVec3> before = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}, {0, -1, -2}};
    auto node = MakeNode(c.Node, before);

    FHost.Affect(node.get(), Path("in.dyn"), c.Frame, c.Header, c.Scale);

    if (c.Node == TNodeKind::nkMesh) {
        EXPECT_EQ(Vertices(*node), before);
        EXPECT_FALSE(node->getObject()->getCachedGeom()->isEditing());
    }
    EXPECT_TRUE(Log().startsWith("WARNING: affectVertices: ")) << Log().toStdString();
    EXPECT_TRUE(Log().contains(c.Message)) << Log().toStdString();
    EXPECT_TRUE(Log().endsWith("; no vertices changed")) << Log().toStdString();
}

/// Two whole frames behind a header that is no recording's: its constant 1 written over.
QByteArray TwoFramesDamagedHeader()
{
    QByteArray file = TwoFrames();
    file[4] = 7;
    return file;
}

QByteArray WithValue(QByteArray file, qsizetype at, float value)
{
    const QByteArray one = Records({{value, 0, 0}});
    file.replace(at, 4, one.left(4));
    return file;
}

constexpr float cNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Cases, JYXPluginExchangeLibRefusalTest, ::testing::Values(
    TAffectCase{"NullNode", TNodeKind::nkNull, TwoFrames(), 0, 20, 243.84f, "no node given"},
    TAffectCase{"NodeWithoutObject", TNodeKind::nkNoObject, TwoFrames(), 0, 20, 243.84f, "node \"Figure\" has no object"},
    TAffectCase{"ObjectWithoutShape", TNodeKind::nkNoShape, TwoFrames(), 0, 20, 243.84f, "node \"Figure\" has no shape"},
    TAffectCase{"ShapeWithoutMesh", TNodeKind::nkNoMesh, TwoFrames(), 0, 20, 243.84f, "node \"Figure\" has no vertex mesh"},
    TAffectCase{"MissingFile", TNodeKind::nkMesh, QByteArray(), 0, 0, 2.4384f, "cannot open \""},
    TAffectCase{"NegativeFrame", TNodeKind::nkMesh, TwoFrames(), -1, 20, 243.84f, "frame -1 is negative"},
    TAffectCase{"NegativeHeader", TNodeKind::nkMesh, TwoFrames(), 0, -20, 243.84f, "header size -20 is negative"},
    TAffectCase{"ScaleNotANumber", TNodeKind::nkMesh, TwoFrames(), 0, 20, cNaN, "scale nan is not a finite number"},
    TAffectCase{"FileShorterThanHeader", TNodeKind::nkMesh, AnimationHeader(0).left(10), 0, 20, 243.84f,
                "holds 10 bytes, fewer than its 20-byte header"},
    TAffectCase{"HeaderPastAnyFile", TNodeKind::nkMesh, TwoFrames(), 0, INT_MAX, 243.84f, "fewer than its 2147483647-byte header"},
    TAffectCase{"FramePastTheEnd", TNodeKind::nkMesh, TwoFrames(), 2, 20, 243.84f,
                "holds 2 frame(s) of 4 vertices; frame 2 is past its end"},
    TAffectCase{"FrameFarPastTheEnd", TNodeKind::nkMesh, TwoFrames(), INT_MAX, 20, 243.84f, "frame 2147483647 is past its end"},
    TAffectCase{"EmptyFile", TNodeKind::nkMesh, QByteArray(""), 0, 0, 2.4384f, "holds 0 frame(s) of 4 vertices"},
    TAffectCase{"LastFrameCutShort", TNodeKind::nkMesh, TwoFrames().chopped(7), 0, 20, 243.84f,
                "holds 89 bytes after its 20-byte header, which is not a whole number of frames of 4 vertices (48 bytes each)"},
    TAffectCase{"WrittenForFewerVertices", TNodeKind::nkMesh, Records({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 0, 0, 2.4384f,
                "holds 36 bytes after its 0-byte header, which is not a whole number of frames of 4 vertices"},
    // The program's readers refuse it too: the one rule for every reader.
    TAffectCase{"DamagedHeaderOverWholeFrames", TNodeKind::nkMesh, TwoFramesDamagedHeader(), 0, 20, 243.84f,
                "in.dyn\" has a damaged header: it is not a recording's (64188, 1, frames, 0, frames - 1), "
                "so none of its frames can be trusted"},
    TAffectCase{"ValueNotANumber", TNodeKind::nkMesh, WithValue(TwoFrames(), 20 + 48 + 2 * 12 + 4, cNaN), 1, 20, 243.84f,
                "frame 1 of \""},
    TAffectCase{"ScaledPastFloatRange", TNodeKind::nkMesh, WithValue(TwoFrames(), 20, 1e30f), 0, 20, 1e10f,
                "gives vertex 0 a position that is not a finite number"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::tests
