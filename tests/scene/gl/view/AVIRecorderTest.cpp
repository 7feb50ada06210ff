// The AVI recorder: its size rules and states, its failures, and 30 frames of a moving scene written
// with each encoder and read back with libavformat.
#include "scene/view/AVIRecorder.h"
#include "scene/view/SceneBuffer.h"
#include "scene/SceneObjects.h"
#include "render/OpenGLAdapter.h"
#include "tests/scene/gl/view/AnsweringGuiServices.h"
#include "tests/support/EglFixture.h"
#include "tests/support/VideoReadBack.h"
#include "tests/support/TestFolder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace tl::scene;
using namespace tl::render;
namespace avi = tl::platform::avi;
namespace fs = std::filesystem;

namespace {

fs::path TempDir()
{
    // Inside a private folder of the process's own: a test removes it at its end, the next makes it anew.
    static const tl::testsupport::TTestFolder own("tl-avi");
    fs::create_directories(own.Path());
    return own.Path();
}

/// The recorder's message of a failed call.
template <typename F>
std::string MessageOf(F action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(AVIRecorderRules, SizesRoundToTheRestrictionAndNeverToZero)
{
    TAVIRecorder r;
    EXPECT_EQ(r.FPS(), 25);
    struct Case { TAVISizeRestriction restriction; int value, expected; };
    for (const Case& c : {Case{TAVISizeRestriction::srForceBlock8x8, 325, 320},
                          Case{TAVISizeRestriction::srForceBlock8x8, 7, 320}, // would round to 0: kept
                          Case{TAVISizeRestriction::srForceBlock2x2, 333, 332},
                          Case{TAVISizeRestriction::srNoRestriction, 0, 332}}) {
        r.SetSizeRestriction(c.restriction);
        r.SetWidth(c.value);
        EXPECT_EQ(r.Width(), c.expected) << c.value;
    }
    r.SetSizeRestriction(TAVISizeRestriction::srNoRestriction);
    r.SetWidth(322);
    r.SetHeight(202);
    r.SetSizeRestriction(TAVISizeRestriction::srForceBlock4x4);
    EXPECT_EQ(r.Width(), 320);
    EXPECT_EQ(r.Height(), 200);
    EXPECT_EQ(PackFourCC('d', 'i', 'v', 'x'), 0x78766964u);
    EXPECT_EQ(avi::FrameImageSize(322, 2), 2u * 968u);
}

TEST(AVIRecorderRules, BadCallsAndUnwritablePlacesLeaveNoFile)
{
    const fs::path dir = TempDir();
    TAVIRecorder r;
    EXPECT_EQ(MessageOf([&] { r.AddAVIFrame(); }), "Cannot add frame to AVI. AVI file not created.");
    EXPECT_EQ(MessageOf([&] { r.CloseAVIFile(); }), "Cannot close AVI file. AVI file not created.");

    r.SetFilename((dir / "missing-folder" / "out.avi").string());
    EXPECT_EQ(MessageOf([&] { (void)r.CreateAVIFile(); }), "Cannot create AVI file. Disk full or file in use?");
    EXPECT_FALSE(r.Recording());
    EXPECT_FALSE(fs::exists(dir / "missing-folder"));

    // An existing file and the question answered No (the headless answer): untouched.
    const fs::path existing = dir / "existing.avi";
    std::ofstream(existing) << "keep";
    r.SetFilename(existing.string());
    EXPECT_FALSE(r.CreateAVIFile());
    EXPECT_EQ(fs::file_size(existing), 4u);
    EXPECT_FALSE(r.Recording());

    // A start refused for its frame size leaves the bytes of a file already there as they were.
    avi::TAviWriter writer;
    try {
        writer.Open(existing.string(), 0, 200, 25, avi::TAviEncoder::aeUncompressed);
        ADD_FAILURE() << "a width of 0 was taken";
    } catch (const avi::EAviError& e) {
        EXPECT_EQ(e.Kind, avi::TAviErrorKind::akCreateStream) << e.what();
    }
    EXPECT_FALSE(writer.IsOpen());
    std::string kept;
    std::getline(std::ifstream(existing, std::ios::binary), kept, '\0');
    EXPECT_EQ(kept, "keep");

    // A cancelled encoder dialog writes nothing.
    const fs::path cancelled = dir / "cancelled.avi";
    r.SetFilename(cancelled.string());
    r.SetCompressor(TAVICompressor::acShowDialog);
    r.EncoderChooser = [](const std::vector<avi::TAviEncoderInfo>&) { return std::nullopt; };
    EXPECT_FALSE(r.CreateAVIFile());
    EXPECT_FALSE(fs::exists(cancelled));
    fs::remove_all(dir);
}

TEST(AVIRecorderRules, AbortsAndEncoderFailuresRemoveTheFile)
{
    const fs::path dir = TempDir();
    QImage frame(320, 200, QImage::Format_RGB888);
    frame.fill(Qt::green);
    {
        TAVIRecorder r;
        r.SetFilename((dir / "destroyed.avi").string());
        ASSERT_TRUE(r.CreateAVIFile());
        r.AddAVIFrame(frame);
    } // destroyed while recording
    EXPECT_TRUE(fs::is_empty(dir));

    TAVIRecorder r;
    r.SetFilename((dir / "failing.avi").string());
    ASSERT_TRUE(r.CreateAVIFile());
    r.AddAVIFrame(frame);
    r.Writer().SetFailAtFrame(2);
    EXPECT_EQ(MessageOf([&] { r.AddAVIFrame(frame); }), "Add Frame Error");
    EXPECT_FALSE(r.Recording()) << "recording stops";
    EXPECT_TRUE(fs::is_empty(dir));

    r.Writer().SetFailAtFrame(0);
    r.SetFilename((dir / "kept.avi").string());
    ASSERT_TRUE(r.CreateAVIFile());
    r.AddAVIFrame(frame);
    // Frames without pixels, with rows shorter than the width, or too small for their rows at the
    // stride given are refused before a byte is read; the file goes on.
    const std::vector<std::uint8_t> pixels(320 * 3 * 200);
    const std::span<const std::uint8_t> all(pixels);
    struct Case
    {
        std::span<const std::uint8_t> frame;
        int stride;
    };
    for (const Case& c : {Case{{}, 960}, Case{all, 959}, Case{all, 961}, Case{all.first(all.size() - 1), 960},
                          Case{all, -960}}) {
        try {
            r.Writer().WriteFrame(c.frame, c.stride);
            ADD_FAILURE() << "stride " << c.stride << " with " << c.frame.size() << " bytes taken";
        } catch (const avi::EAviError& e) {
            EXPECT_EQ(e.Kind, avi::TAviErrorKind::akWriteFrame) << e.what();
        }
    }
    EXPECT_EQ(r.Writer().FramesWritten(), 1);
    r.CloseAVIFile(false);
    EXPECT_TRUE(fs::exists(dir / "kept.avi"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A 5 x 3 frame needs 2 x 17 + 15 = 49 bytes at stride 17: 48 are refused, 49 taken.
    avi::TAviWriter small;
    small.Open((dir / "small.avi").string(), 5, 3, 25, avi::TAviEncoder::aeUncompressed);
    const std::vector<std::uint8_t> tight(48, 0x80), enough(49, 0x80);
    EXPECT_THROW(small.WriteFrame(tight, 17), avi::EAviError);
    small.WriteFrame(enough, 17);
    EXPECT_EQ(small.FramesWritten(), 1);
    small.Close();
    fs::remove_all(dir);
}

/// The file's bytes as text.
std::string Contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AVIRecorderRules, AnOldFileStaysUntilANewOneIsComplete)
{
    const fs::path dir = TempDir();
    tl::testsupport::TAnsweringGuiServices yes(true);
    const fs::path movie = dir / "movie.avi";
    const fs::path users = dir / "movie.avi.part"; // the user's own file, not the recorder's
    std::ofstream(movie) << "old";
    std::ofstream(users) << "mine";
    QImage frame(64, 48, QImage::Format_RGB888);
    frame.fill(Qt::green);
    const auto usersFilesAsTheyWere = [&] {
        EXPECT_EQ(Contents(movie), "old");
        EXPECT_EQ(Contents(users), "mine");
    };
    const auto onlyTheUsersFiles = [&] {
        usersFilesAsTheyWere();
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    };

    TAVIRecorder r;
    r.SetSizeRestriction(TAVISizeRestriction::srNoRestriction);
    r.SetWidth(64);
    r.SetHeight(48);
    r.SetFilename(movie.string());
    ASSERT_TRUE(r.CreateAVIFile());
    EXPECT_EQ(yes.Questions, std::vector<std::string>{"Overwrite file " + movie.string() + "?"});
    r.AddAVIFrame(frame);
    usersFilesAsTheyWere();
    r.CloseAVIFile(true); // cancelled
    onlyTheUsersFiles();

    // An encoder that refuses the start.
    r.SetCompressor(TAVICompressor::acDivX);
    r.SetWidth(65535);
    r.SetHeight(200);
    EXPECT_EQ(MessageOf([&] { (void)r.CreateAVIFile(); }), "AVIStreamSetFormat Error");
    EXPECT_FALSE(r.Recording());
    onlyTheUsersFiles();

    // A complete recording replaces the old file and leaves the user's alone.
    r.SetCompressor(TAVICompressor::acDefault);
    r.SetWidth(64);
    r.SetHeight(48);
    ASSERT_TRUE(r.CreateAVIFile());
    r.AddAVIFrame(frame);
    r.CloseAVIFile();
    EXPECT_EQ(Contents(movie).substr(0, 4), "RIFF");
    EXPECT_EQ(Contents(users), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // A name that fits only without a suffix still records over its old file.
    const fs::path longName = dir / (std::string(250, 'n') + ".avi");
    std::ofstream(longName) << "old";
    r.SetFilename(longName.string());
    ASSERT_TRUE(r.CreateAVIFile());
    r.AddAVIFrame(frame);
    r.CloseAVIFile();
    EXPECT_EQ(Contents(longName).substr(0, 4), "RIFF");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    fs::remove_all(dir);
}

// A movie the user made read-only is never replaced, whoever the process runs as: refused before any
// frame when it is read-only at the start, and at the end when it was made read-only meanwhile. The
// completed movie takes the name only while the name holds what it held when the recording began: a
// file put there meanwhile (renamed over the old movie, or where none was) is kept, and the recording
// says why. The recorder's temporary goes either way.
TEST(AVIRecorderRules, AReadOnlyMovieIsKept)
{
    const fs::path dir = TempDir();
    tl::testsupport::TAnsweringGuiServices yes(true);
    const fs::path movie = dir / "movie.avi";
    const auto readOnly = [&] { fs::permissions(movie, fs::perms::owner_read | fs::perms::group_read); };
    const auto renamedOver = [&] {
        std::ofstream(dir / "users") << "the user's";
        fs::rename(dir / "users", movie);
    };
    QImage frame(64, 48, QImage::Format_RGB888);
    frame.fill(Qt::green);
    TAVIRecorder r;
    r.SetSizeRestriction(TAVISizeRestriction::srNoRestriction);
    r.SetWidth(64);
    r.SetHeight(48);
    r.SetFilename(movie.string());
    const struct
    {
        const char* Name;
        bool Held;               ///< an old movie at the name
        std::function<void()> Before; ///< null: nothing
        std::function<void()> During; ///< null: nothing
        const char* Said;
        const char* Left;
    } cases[] = {
        {"read-only before", true, readOnly, nullptr, "is read-only", "old"},
        {"made read-only during", true, nullptr, readOnly, "is read-only", "old"},
        {"renamed over during", true, nullptr, renamedOver, "was replaced while it was written", "the user's"},
        {"put where none was", false, nullptr, renamedOver, "while it was written", "the user's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(movie);
        if (c.Held)
            std::ofstream(movie) << "old";
        if (c.Before) {
            c.Before();
            EXPECT_NE(MessageOf([&] { (void)r.CreateAVIFile(); }).find(c.Said), std::string::npos);
            EXPECT_FALSE(r.Recording());
        } else {
            ASSERT_TRUE(r.CreateAVIFile());
            r.AddAVIFrame(frame);
            c.During();
            EXPECT_NE(MessageOf([&] { r.CloseAVIFile(); }).find(c.Said), std::string::npos);
        }
        EXPECT_EQ(Contents(movie), c.Left);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "no temporary left";
    }
    fs::remove_all(dir);
}

TEST(AVIRecorderRules, RecorderLetsGoOfAFreedViewer)
{
    const fs::path dir = TempDir();
    TAVIRecorder r;
    auto viewer = std::make_unique<TGLMemoryViewer>();
    r.SetNonVisualViewer(viewer.get());
    EXPECT_EQ(r.SourceBuffer(), &viewer->Buffer());
    viewer.reset();
    EXPECT_EQ(r.SourceBuffer(), nullptr);
    r.SetFilename((dir / "no-source.avi").string());
    ASSERT_TRUE(r.CreateAVIFile());
    r.AddAVIFrame(); // no source: the frame keeps its content
    r.CloseAVIFile();
    EXPECT_TRUE(fs::exists(dir / "no-source.avi"));
    fs::remove_all(dir);
}

class TFlatSquare : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    void BuildList(TRenderContextInfo&) override
    {
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        gl.Begin(GL_QUADS);
        gl.Normal3f(0, 0, 1);
        gl.Vertex3f(-0.3f, -0.3f, 0);
        gl.Vertex3f(0.3f, -0.3f, 0);
        gl.Vertex3f(0.3f, 0.3f, 0);
        gl.Vertex3f(-0.3f, 0.3f, 0);
        gl.End();
    }
};

TEST(AVIRecorderFrames, MovingSceneReadsBackWithEveryEncoder)
{
    tl::testsupport::EnsureServiceContext();
    TGLScene scene;
    TGLCamera& camera = scene.Objects().AddNewChild<TGLCamera>();
    camera.Position().SetPoint(0, 0, 10);
    TFlatSquare& square = scene.Objects().AddNewChild<TFlatSquare>();
    square.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
    square.Material().FrontProperties().Diffuse().SetColor(1, 0, 0, 1);
    TGLMemoryViewer viewer;
    viewer.SetWidth(96);
    viewer.SetHeight(64);
    viewer.SetCamera(&camera);
    viewer.Buffer().SetBackgroundColor(0x00FF0000); // blue
    viewer.Render();
    const float left = -0.8f, right = 0.8f;
    const int leftX = int(viewer.Buffer().WorldToScreen(TVector3f{left, 0, 0}).X);
    const int rightX = int(viewer.Buffer().WorldToScreen(TVector3f{right, 0, 0}).X);
    ASSERT_GT(rightX - leftX, 30);

    const fs::path dir = TempDir();
    const std::vector<avi::TAviEncoderInfo> encoders = avi::OfferedEncoders();
    ASSERT_EQ(encoders.size(), 5u) << "FFmpeg lacks an encoder";
    for (const avi::TAviEncoderInfo& encoder : encoders) {
        SCOPED_TRACE(encoder.Caption);
        TAVIRecorder recorder;
        recorder.SetFPS(30);
        recorder.SetWidth(96);
        recorder.SetHeight(64);
        recorder.SetImageRetrievalMode(TAVIImageRetrievalMode::irmSnapShot);
        recorder.SetNonVisualViewer(&viewer);
        recorder.SetCompressor(TAVICompressor::acShowDialog);
        recorder.EncoderChooser = [&](const std::vector<avi::TAviEncoderInfo>&) { return encoder.Encoder; };
        int postProcessed = 0;
        recorder.OnPostProcessEvent = [&](tl::foundation::TObject&, QImage&) { ++postProcessed; };
        const fs::path file = dir / "moving.avi";
        recorder.SetFilename(file.string());
        ASSERT_TRUE(recorder.CreateAVIFile());
        for (int i = 0; i < 30; ++i) {
            square.Position().SetPoint(left + (right - left) * float(i) / 29.0f, 0, 0);
            viewer.Render();
            recorder.AddAVIFrame();
        }
        recorder.CloseAVIFile();
        EXPECT_EQ(postProcessed, 30);

        const tl::testsupport::TReadBack back = tl::testsupport::ReadBack(file.string());
        EXPECT_EQ(back.Frames, 30);
        EXPECT_EQ(back.Width, 96);
        EXPECT_EQ(back.Height, 64);
        EXPECT_EQ(back.Tag, encoder.FourCC);
        ASSERT_EQ(back.RGB.size(), 2u);
        auto near = [](const std::vector<std::uint8_t>& rgb, int x, int y, int r, int g, int b) {
            const std::uint8_t* p = rgb.data() + (std::size_t(y) * 96 + std::size_t(x)) * 3;
            const int tolerance = 40;
            return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
        };
        // First frame: the square on the left; last frame: on the right. Row 28 crosses it.
        EXPECT_TRUE(near(back.RGB[0], leftX, 28, 255, 0, 0));
        EXPECT_TRUE(near(back.RGB[0], rightX, 28, 0, 0, 255));
        EXPECT_TRUE(near(back.RGB[1], rightX, 28, 255, 0, 0));
        EXPECT_TRUE(near(back.RGB[1], leftX, 28, 0, 0, 255));
        EXPECT_TRUE(near(back.RGB[1], 2, 2, 0, 0, 255));
        fs::remove(file);
    }
    fs::remove_all(dir);
}

} // namespace
