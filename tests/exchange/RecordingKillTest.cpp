// A dynamic run's recording killed at any moment, then read by every reader of the program: a real
// process runs the run and is killed when a write reaches a byte (its file size limit), at every
// write call of the first frames and inside them; the run's own playback, the readers that know the
// mesh (the hand-over, a restore of an imported copy) and those that do not (a fresh session's
// restore, the saved scene) then play whole frames only.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/run/DrapeScene.h"
#include "app/run/RunControl.h"
#include "exchange/ExchangeFiles.h"
#include "exchange/SendResults.h"
#include "foundation/RecordedFrames.h"
#include "tests/simulation/MeshFixtures.h"

namespace tl::exchange {
namespace {

namespace fs = std::filesystem;
using foundation::TVector3f;
namespace c = app::control;

struct TKillSize
{
    const char* Name;
    int Grid;          ///< the garment is Grid x Grid vertices
    int Frames;        ///< frames written before the last kill point
};

/// The header and the size of a recording.
struct TKilledFile
{
    foundation::TRecordingHeader Header{};
    std::int64_t Body = 0;
};

TKilledFile ReadKilled(const fs::path& file)
{
    TKilledFile killed;
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(killed.Header.data()), sizeof killed.Header);
    killed.Body = std::int64_t(fs::file_size(file)) - foundation::cRecordingHeaderSize;
    return killed;
}

/// The last frame a reader of the program plays, -1 when it plays nothing.
std::int32_t LastPlayed(const fs::path& file, std::int64_t vertexCount)
{
    try {
        return RecordedLastFrame(file, vertexCount);
    } catch (const std::exception&) {
        return -1;
    }
}

/// Why a reader of the program plays none of the file: "" when it plays, or holds no whole frame.
std::string Refusal(const fs::path& file, std::int64_t vertexCount)
{
    try {
        (void)RecordedLastFrame(file, vertexCount);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

/// The byte limits at which the run's process is killed: every write call of the first frames
/// (the header's, and the frame's, split at 4 KiB pages and at the 65,520-byte blocks), a byte into
/// each and a byte short of each frame's end.
std::set<std::int64_t> KillPoints(std::int64_t frameBytes, int frames)
{
    std::set<std::int64_t> points = {foundation::cRecordingHeaderSize};
    const std::int64_t end = foundation::cRecordingHeaderSize + frames * frameBytes;
    for (int f = 0; f < frames; ++f) {
        const std::int64_t start = foundation::cRecordingHeaderSize + f * frameBytes;
        points.insert({start + 1, start + 12, start + frameBytes / 2, start + frameBytes - 1, start + frameBytes});
        for (std::int64_t block = start + 65520; block < start + frameBytes; block += 65520)
            points.insert(block);
    }
    for (std::int64_t page = 4096; page < end; page += 4096)
        points.insert(page);
    return points;
}

class TRecordingKillTest : public ::testing::TestWithParam<TKillSize>
{
protected:
    simulation::testing::TTempFolder FFolder;
};

TEST_P(TRecordingKillTest, EveryReaderPlaysWholeFramesOnly)
{
    const TKillSize& size = GetParam();
    simulation::testing::WriteQuadGrid(FFolder.Path() / "body.obj", 5, 0.4f, 0.0f);
    simulation::testing::WriteQuadGrid(FFolder.Path() / "cloth.obj", size.Grid, 0.1f, 0.05f);
    const auto scene = app::TDrapeScene::Load(FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj",
                                              app::TDrapeSettings{});
    app::TRunControl& run = scene->Run();
    simulation::TDynamicActor& cloth = scene->Garment();
    const std::int64_t n = cloth.VertexCount();
    ASSERT_EQ(n, std::int64_t(size.Grid) * size.Grid);
    const std::int64_t frameBytes = n * 12;
    scene->Panel().SetChecked(c::cUseMultithread, false);
    scene->Panel().SetValue(c::cSubSamples, 1);
    run.SetSceneFrameCount(30);
    run.SetTimelineMax(30);
    const fs::path file = scene->Host().ExchangeFolder() / (cloth.FExchangeName + ".anim");

    for (const std::int64_t limit : KillPoints(frameBytes, size.Frames)) {
        SCOPED_TRACE("killed at byte " + std::to_string(limit));
        fs::remove(file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(300); // a safety net only: a child that hangs ends, and the test fails
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit bytes{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &bytes);
            run.ToggleDynamicSimulation(true); // the reset: the recording anew, with frame 0
            scene->Panel().SetChecked(c::cFastAnimation, false);
            run.ToggleDynamicSimulation();
            for (int event = 0; event < size.Frames + 2; ++event)
                run.CadencerProgress();
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
        ASSERT_EQ(std::int64_t(fs::file_size(file)), limit) << "the process was killed at that byte";

        // As the kill left it, as a kill between the last whole frame and its header leaves it, and
        // under a damaged header.
        const TKilledFile killed = ReadKilled(file);
        const std::int64_t whole = killed.Body / frameBytes;
        const bool endsWhole = killed.Body % frameBytes == 0;
        enum class THeader
        {
            hAsKilled,
            hBehind,
            hDamaged
        };
        std::vector<THeader> headers = {THeader::hAsKilled};
        if (endsWhole && whole >= 1)
            headers.push_back(THeader::hBehind);
        headers.push_back(THeader::hDamaged);
        for (const THeader kind : headers) {
            SCOPED_TRACE(kind == THeader::hBehind    ? "its header one frame behind"
                         : kind == THeader::hDamaged ? "its header damaged"
                                                     : "as the kill left it");
            if (kind != THeader::hAsKilled) {
                foundation::TRecordingHeader header = foundation::RecordingHeader(whole - 1);
                if (kind == THeader::hDamaged)
                    header = {killed.Header[0], 7, killed.Header[2], killed.Header[3], killed.Header[4]};
                std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
                out.write(reinterpret_cast<const char*>(header.data()), sizeof header);
            }
            const TKilledFile read = ReadKilled(file);
            const std::optional<std::int64_t> announced = foundation::AnnouncedFrames(read.Header);
            const std::int32_t blind = LastPlayed(file, 0);
            const std::string why = Refusal(file, 0);
            if (kind == THeader::hDamaged) {
                // One rule for every reader: nothing of it plays, the mesh known or not.
                for (const std::int64_t known : {n, std::int64_t(0)})
                    EXPECT_NE(Refusal(file, known).find("has a damaged header"), std::string::npos)
                        << Refusal(file, known);
            } else {
                ASSERT_TRUE(announced.has_value()) << "the header is a recording's";
                EXPECT_LE(*announced, whole) << "the header says no more than the file holds";
                EXPECT_GE(*announced, whole - 1);

                EXPECT_EQ(LastPlayed(file, n), whole - 1)
                    << "a reader that knows the mesh plays every whole frame";
                EXPECT_LE(blind, whole - 1) << "a reader without the mesh plays no part of a frame";
                if (endsWhole && *announced >= 1) {
                    EXPECT_EQ(blind, *announced - 1)
                        << "a reader without the mesh plays the frames the header says";
                } else if (blind < 0 && read.Body > 0) {
                    // What it plays nothing of, it says why, and truly: never that the file does not
                    // hold the frames its header announces, which it does.
                    EXPECT_NE(why.find(*announced == 0
                                           ? "has a header that announces no frame"
                                           : "without the mesh the size of a frame cannot be told"),
                              std::string::npos)
                        << why;
                } else {
                    EXPECT_EQ(blind, *announced - 1) << why;
                }
            }

            // The run's own playback of the file, opened as a restore opens it.
            cloth.FAnimationFile = std::make_unique<simulation::TUntypedFile>(file, simulation::TUntypedFile::TOpenMode::omRead);
            cloth.FAnimationFileName = file;
            run.SetTimelineEnabled(true);
            for (std::int32_t f = 0; f <= std::int32_t(whole); ++f) {
                run.SetTimelinePosition(f == 0 ? 1 : 0); // the timeline moves, so the frame is shown again
                const std::vector<TVector3f> before = cloth.FVertexPositions;
                run.SetTimelinePosition(f);
                if (f == 0 && whole == 0)
                    continue; // nothing recorded at all
                std::vector<TVector3f> expected = before;
                if (f < whole && kind != THeader::hDamaged) {
                    simulation::TUntypedFile in(file, simulation::TUntypedFile::TOpenMode::omRead);
                    simulation::ReadVectorBlocks(expected, std::int32_t(n) - 1, in, 100.0f,
                                                 std::int32_t(foundation::cRecordingHeaderSize + f * frameBytes));
                }
                ASSERT_EQ(cloth.FVertexPositions.size(), expected.size());
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cloth.FVertexPositions.begin(),
                                       [](const TVector3f& a, const TVector3f& b) {
                                           return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
                                       }))
                    << "the playback at frame " << f
                    << (kind == THeader::hDamaged ? " shows nothing of a file with a damaged header"
                        : f < whole               ? " shows that frame"
                                                  : " keeps the last whole one");
            }
            cloth.FAnimationFile.reset();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TRecordingKillTest,
                         ::testing::Values(TKillSize{"Small64VerticesCrossingAPage", 8, 8},
                                           TKillSize{"Large10000Vertices", 100, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::exchange
