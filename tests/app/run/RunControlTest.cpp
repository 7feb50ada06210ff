// The run control on the real world: a 4 x 4 cloth over one collision item, progress events called
// directly, the window's seams recorded.
#include "app/run/DrapeScene.h"
#include "app/run/RunControl.h"
#include "app/run/RunPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "simulation/EngineRoutines.h"
#include "tests/support/FailingWorker.h"
#include "tests/simulation/MeshFixtures.h"

namespace tl::app {
namespace {

using namespace simulation;
using foundation::TVector3f;
namespace c = control;

struct TCalls
{
    int Repaints = 0, HandOvers = 0, Closes = 0, AviFrames = 0;
    std::vector<std::string> Messages, Statuses;
    std::vector<std::string> Questions; ///< title|text, "!" after the title for the exclamation icon
    std::vector<std::int32_t> Fetched; ///< host frames asked for
};

class TRunControlTest : public ::testing::Test
{
protected:
    TRunControlTest()
    {
        simulation::testing::WriteQuadGrid(FFolder.Path() / "body.obj", 5, 0.4f, 0.0f);
        simulation::testing::WriteQuadGrid(FFolder.Path() / "cloth.obj", 4, 0.1f, 0.05f);
        FScene = TDrapeScene::Load(FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj", TDrapeSettings{});
        FPanel.SetChecked(c::cUseMultithread, false);
        FPanel.SetChecked(c::cFastAnimation, false);
        TRunSeams seams;
        seams.Repaint = [this] { ++FCalls.Repaints; };
        seams.ShowMessage = [this](const std::string& m) { FCalls.Messages.push_back(m); };
        seams.ShowStatus = [this](const std::string& m) { FCalls.Statuses.push_back(m); };
        seams.HandOver = [this](bool, bool) { ++FCalls.HandOvers; };
        seams.CloseWindow = [this] { ++FCalls.Closes; };
        seams.AddAviFrame = [this] { ++FCalls.AviFrames; };
        seams.AskYesNo = [this](const std::string& title, const std::string& text, bool warning) {
            FCalls.Questions.push_back(title + (warning ? "!" : "") + "|" + text);
            return false;
        };
        FRun = std::make_unique<TRunControl>(World(), FPanel, std::move(seams));
    }

    [[nodiscard]] TSimulationWorld& World() const { return FScene->World(); }
    [[nodiscard]] TDynamicActor& Cloth() const { return FScene->Garment(); }

    /// Progress events until the cadencer stops (at most `limit`); returns how many ran.
    int RunToEnd(int limit = 2000)
    {
        int events = 0;
        while (FRun->CadencerEnabled() && events < limit) {
            FRun->CadencerProgress();
            ++events;
        }
        return events;
    }
    void Events(int n)
    {
        for (int i = 0; i < n; ++i)
            FRun->CadencerProgress();
    }
    /// The recording of a 30-frame scene: the dynamic reset writes the header and frame 0.
    void PrepareRecording(std::int32_t frames, std::int32_t subSamples)
    {
        FPanel.SetValue(c::cSubSamples, subSamples);
        FRun->SetSceneFrameCount(frames);
        FRun->SetTimelineMax(frames);
        FRun->ToggleDynamicSimulation(true);
        FPanel.SetChecked(c::cFastAnimation, false); // the reset checks it
    }
    [[nodiscard]] std::vector<TVector3f> ClothParticles() const
    {
        const auto& p = World().FParticles.FPos;
        return {p.begin() + Cloth().FParticleBase, p.begin() + Cloth().FParticleBase + Cloth().VertexCount()};
    }

    simulation::testing::TTempFolder FFolder; // a private folder per test, removed afterwards
    std::unique_ptr<TDrapeScene> FScene;
    TRunPanelValues FPanel;
    TCalls FCalls;
    std::unique_ptr<TRunControl> FRun;
};

bool SameBits(std::span<const TVector3f> a, std::span<const TVector3f> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

TEST_F(TRunControlTest, ButtonsCarryTheRunInTheirCaptionsAndSetTheIterations)
{
    FPanel.SetValue(c::cIterations, 2);
    FRun->ToggleStaticSimulation();
    EXPECT_EQ(FRun->StaticCaption(), caption::cStopStatic);
    EXPECT_EQ(World().FIterations, 6) << "a static run takes three times \"Nb iterations\"";
    EXPECT_TRUE(FRun->CadencerEnabled());
    EXPECT_FALSE(FPanel.Enabled(c::cDynamicButton));
    Events(3);
    FRun->ToggleStaticSimulation();
    EXPECT_EQ(FRun->StaticCaption(), caption::cStartStatic);
    EXPECT_TRUE(FRun->CadencerEnabled()) << "the stop waits for the next event";
    const float time = FRun->SimulationTime();
    FRun->CadencerProgress();
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_EQ(FRun->SimulationTime(), time) << "the event that honours the stop does not step";

    FRun->ToggleDynamicSimulation();
    EXPECT_EQ(FRun->DynamicCaption(), caption::cStopDynamic);
    EXPECT_EQ(World().FIterations, 2) << "a dynamic run takes \"Nb iterations\" itself";
    EXPECT_FALSE(FRun->TimelineEnabled());
}

TEST_F(TRunControlTest, WithoutAnActorNothingStarts)
{
    TRunEngineHost host;
    TSimulationWorld empty(host);
    TRunSeams seams;
    seams.ShowMessage = [this](const std::string& m) { FCalls.Messages.push_back(m); };
    TRunControl run(empty, FPanel, seams);
    run.ToggleStaticSimulation();
    run.ToggleDynamicSimulation();
    EXPECT_EQ(FCalls.Messages, (std::vector<std::string>{cNoActorMessage, cNoActorMessage}));
    EXPECT_FALSE(run.CadencerEnabled());
    EXPECT_EQ(run.StaticCaption(), caption::cStartStatic);
}

TEST_F(TRunControlTest, ThirtyFramesOfFourSubSamplesFillTheAnimationFileItsHeaderAnnounces)
{
    PrepareRecording(30, 4);
    FRun->ToggleDynamicSimulation();
    EXPECT_EQ(FRun->FrameCounterMax(), 119);
    RunToEnd();
    EXPECT_EQ(FRun->FrameCounter(), 119);
    EXPECT_EQ(FRun->DynamicCaption(), caption::cSendAnimation) << "\"Stop at end\" waits for the click";
    EXPECT_TRUE(FRun->PlaybackTimerEnabled());
    EXPECT_EQ(FCalls.HandOvers, 0);

    // Frame 0 of the reset, the host frames at 4, 8, ..., 116, and the last one of the end.
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    const std::filesystem::path file = Cloth().FAnimationFile->Path();
    EXPECT_EQ(std::int64_t(std::filesystem::file_size(file)), cAnimationHeaderSize + 31 * frameBytes);
    std::array<std::int32_t, 5> header{};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(header.data()), sizeof header);
    EXPECT_EQ(header, (std::array<std::int32_t, 5>{cAnimationFileMagic, 1, 31, 0, 30}));
    EXPECT_EQ(std::int64_t(std::filesystem::file_size(file)),
              cAnimationHeaderSize + std::int64_t(header[2]) * frameBytes)
        << "the file holds the frames its header announces";
}

/// The header's five integers and the whole frames after it.
std::pair<std::array<std::int32_t, 5>, std::int64_t> Recording(const std::filesystem::path& file, std::int64_t frameBytes)
{
    std::array<std::int32_t, 5> header{};
    std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(header.data()), sizeof header);
    const std::int64_t body = std::int64_t(std::filesystem::file_size(file)) - cAnimationHeaderSize;
    return {header, body % frameBytes == 0 ? body / frameBytes : -1};
}

// At every sub-sample count the control allows, with and without fast animation, for a DAZ Studio
// scene (the timeline's maximum is its frame count) and a Poser one (one less): the finished
// recording holds exactly the frames its header announces, one per timeline frame.
TEST_F(TRunControlTest, AFinishedRecordingHoldsOneFramePerTimelineFrameAtEverySubSampleCount)
{
    constexpr std::int32_t cFrames = 5;
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    for (const bool daz : {true, false})
        for (const std::int32_t subSamples : {1, 2, 3, 4, 16, 32})
            for (const bool fast : {false, true}) {
                SCOPED_TRACE(std::string(daz ? "DAZ Studio" : "Poser") + ", " + std::to_string(subSamples) +
                             " sub-sample(s)" + (fast ? ", fast animation" : ""));
                FRun->SetDazHost(daz);
                PrepareRecording(cFrames, subSamples);
                const std::int32_t maximum = daz ? cFrames : cFrames - 1;
                FRun->SetTimelineMax(maximum);
                FRun->ToggleDynamicSimulation(true); // the header for this timeline
                FPanel.SetChecked(c::cFastAnimation, fast);
                FPanel.SetValue(c::cFastAnimationRefinement, 1);
                FRun->ToggleDynamicSimulation();
                RunToEnd(5000);
                ASSERT_EQ(FRun->DynamicCaption(), caption::cSendAnimation);
                const auto [header, frames] = Recording(Cloth().FAnimationFile->Path(), frameBytes);
                EXPECT_EQ(header, (std::array<std::int32_t, 5>{cAnimationFileMagic, 1, maximum + 1, 0, maximum}));
                EXPECT_EQ(frames, maximum + 1);
            }
}

// A run stopped part-way, or still going, and then handed over (the Ctrl-click): the recording
// stands still, its header announces the frames it holds, and the message says which they are.
TEST_F(TRunControlTest, AHandOverBeforeTheEndAnnouncesTheFramesMadeAndSaysSo)
{
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped, then handed over" : "handed over while running");
        FCalls = {};
        TRunSeams seams;
        seams.ShowMessage = [this](const std::string& m) { FCalls.Messages.push_back(m); };
        seams.HandOver = [this](bool, bool) { ++FCalls.HandOvers; };
        seams.CloseWindow = [this] { ++FCalls.Closes; };
        FRun = std::make_unique<TRunControl>(World(), FPanel, seams);
        PrepareRecording(30, 4);
        FRun->ToggleDynamicSimulation();
        Events(4 * 7 + 2); // host frames 1 to 7 recorded
        if (stopFirst) {
            FRun->ToggleDynamicSimulation();
            FRun->CadencerProgress();
        }
        FRun->DynamicButtonMouseMove(true, false);
        FRun->ToggleDynamicSimulation();
        EXPECT_FALSE(FRun->CadencerEnabled());
        EXPECT_EQ(FCalls.HandOvers, 1);
        EXPECT_EQ(FCalls.Closes, 1);
        const auto [header, frames] = Recording(Cloth().FAnimationFile->Path(), frameBytes);
        EXPECT_EQ(header, (std::array<std::int32_t, 5>{cAnimationFileMagic, 1, 8, 0, 7}));
        EXPECT_EQ(frames, 8);
        ASSERT_EQ(FCalls.Messages.size(), 1u);
        EXPECT_NE(FCalls.Messages[0].find("frames 0 to 7 of 0 to 30"), std::string::npos) << FCalls.Messages[0];
        FRun->CadencerProgress(); // an event already on its way records nothing more
        EXPECT_EQ(Recording(Cloth().FAnimationFile->Path(), frameBytes).second, 8);
    }
}

/// Bytes appended at the recording's end, as a write that failed half-way leaves them.
void AppendPartOfAFrame(const std::filesystem::path& file)
{
    std::ofstream(file, std::ios::binary | std::ios::app).write("partial", 7);
}

// However a dynamic run stops, its recording says from then on the frames it holds: a frame cut short
// is cut off, and the header announces the whole frames, for every reader of the file.
TEST_F(TRunControlTest, AStoppedRunsRecordingSaysTheFramesItHoldsWhateverStopsIt)
{
    struct TEnd
    {
        const char* Name;
        void (*End)(TRunControl&);
        std::int64_t Frames; ///< frames the recording holds after it: 0, those the run made
    };
    const TEnd ends[] = {
        {"Escape", [](TRunControl& run) { run.RequestStop(), run.CadencerProgress(); }, 0},
        {"the stop click", [](TRunControl& run) { run.ToggleDynamicSimulation(), run.CadencerProgress(); }, 0},
        {"the reset", [](TRunControl& run) { run.ToggleDynamicSimulation(true); }, 1},
        {"the window's close", [](TRunControl& run) { run.EndForClose(); }, 0},
    };
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    for (const TEnd& end : ends) {
        SCOPED_TRACE(end.Name);
        FCalls = {};
        PrepareRecording(30, 2);
        FRun->ToggleDynamicSimulation();
        Events(2 * 5 + 1); // host frames 1 to 5 recorded
        const std::filesystem::path file = Cloth().FAnimationFile->Path();
        AppendPartOfAFrame(file);
        end.End(*FRun);
        EXPECT_FALSE(FRun->CadencerEnabled());
        EXPECT_EQ(FCalls.Messages, std::vector<std::string>{});
        const std::int64_t held = end.Frames > 0 ? end.Frames : 6;
        const auto [header, frames] = Recording(file, frameBytes);
        EXPECT_EQ(frames, held) << "whole frames only";
        EXPECT_EQ(header, (std::array<std::int32_t, 5>{cAnimationFileMagic, 1, std::int32_t(held), 0,
                                                        std::int32_t(held - 1)}));
    }
    // A stopped run that goes on appends after its frames, and its next stop counts them all.
    PrepareRecording(30, 1);
    FRun->ToggleDynamicSimulation();
    Events(3);
    FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
    FRun->ToggleDynamicSimulation();
    Events(3);
    FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
    const auto [header, frames] = Recording(Cloth().FAnimationFile->Path(), frameBytes);
    EXPECT_EQ(frames, 7);
    EXPECT_EQ(header, (std::array<std::int32_t, 5>{cAnimationFileMagic, 1, 7, 0, 6}));
}

// After the stop, the name of the recording may lead elsewhere: a link to a file of the user's,
// another file renamed over it, or nothing. Neither the hand-over nor the Shift deformation's write
// cuts or rewrites what the name leads to; each writes nothing there and says why.
TEST_F(TRunControlTest, AHandOverRefusesANameThatNoLongerHoldsTheRunsRecording)
{
    struct TChange
    {
        const char* Name;
        void (*Change)(const std::filesystem::path& recording, const std::filesystem::path& users);
    };
    const TChange changes[] = {
        {"a link to the user's file",
         [](const std::filesystem::path& recording, const std::filesystem::path& users) {
             std::filesystem::remove(recording);
             std::filesystem::create_symlink(users, recording);
         }},
        {"the user's file renamed over it",
         [](const std::filesystem::path& recording, const std::filesystem::path& users) {
             std::filesystem::copy_file(users, users.string() + ".moved");
             std::filesystem::rename(users.string() + ".moved", recording);
         }},
        {"the recording renamed away",
         [](const std::filesystem::path& recording, const std::filesystem::path&) {
             std::filesystem::rename(recording, recording.string() + ".away");
         }},
    };
    const std::string bytes(1000, 'u');
    for (const bool handOver : {true, false})
        for (const TChange& change : changes) {
            SCOPED_TRACE(std::string(handOver ? "hand-over, " : "Shift deformation, ") + change.Name);
            FCalls = {};
            const std::filesystem::path users = FFolder.Path() / "users.bin";
            std::filesystem::remove(users);
            std::ofstream(users, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            PrepareRecording(30, 4);
            FRun->ToggleDynamicSimulation();
            Events(4 * 3 + 2);
            FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
            const std::filesystem::path recording = Cloth().FAnimationFile->Path();
            change.Change(recording, users);
            std::string refused = "Nothing was handed over: ";
            if (handOver) {
                FRun->DynamicButtonMouseMove(true, false);
                FRun->ToggleDynamicSimulation();
                EXPECT_EQ(FCalls.HandOvers, 0);
                EXPECT_EQ(FCalls.Closes, 0);
            } else {
                refused = "The deformation was not written: ";
                FRun->SetTimelinePosition(0);
                FRun->StartDeformation(false);
                ASSERT_TRUE(FRun->Deforming());
                FRun->CommitDeformation(false);
            }
            ASSERT_EQ(FCalls.Messages.size(), 1u);
            EXPECT_TRUE(FCalls.Messages[0].starts_with(refused)) << FCalls.Messages[0];
            EXPECT_NE(FCalls.Messages[0].find("is no longer the run's recording"), std::string::npos)
                << FCalls.Messages[0];
            std::ifstream in(std::filesystem::exists(recording) ? recording : users, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "the user's file is as it was";
            std::filesystem::remove(recording);
            std::filesystem::remove(recording.string() + ".away");
        }
}

/// The file's bytes, whole.
std::string Bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// The header a recording of `frames` whole frames carries.
std::array<std::int32_t, 5> HeaderOf(std::int64_t frames)
{
    return {cAnimationFileMagic, 1, std::int32_t(frames), 0, std::int32_t(frames - 1)};
}

// A run that never reaches a stop (the program killed, a crash): at every moment another process
// reads a header that says the whole frames the file holds, not only after a stop.
TEST_F(TRunControlTest, ARunEndedWithoutAStopLeavesAHeaderSayingItsWholeFrames)
{
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    PrepareRecording(30, 2);
    const std::filesystem::path file = Cloth().FAnimationFile->Path();
    FRun->ToggleDynamicSimulation();
    for (int event = 1; event <= 2 * 5; ++event) {
        FRun->CadencerProgress();
        const auto [header, frames] = Recording(file, frameBytes);
        ASSERT_GE(frames, 1) << "after event " << event;
        EXPECT_EQ(header, HeaderOf(frames)) << "after event " << event;
    }
    // A real process killed mid-run once its file holds ten frames: no stop, no close, no destructor.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(300); // a safety net only: a child that hangs ends, and the test fails
        for (int event = 0; event < 10000; ++event) {
            FRun->CadencerProgress();
            if (Recording(file, frameBytes).second >= 10)
                ::raise(SIGKILL);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const auto [header, frames] = Recording(file, frameBytes);
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(header, HeaderOf(10));
}

// A recording with a second name (a hard link the user made during the run, or after its stop) is
// treated by one rule wherever the program would write it: the run's frames go to a file of the
// run's own at the recording's name, the status line says so, and the user's link keeps its bytes.
TEST_F(TRunControlTest, ARecordingWithASecondNameIsNeverWrittenThroughIt)
{
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    const auto stop = [this] { FRun->ToggleDynamicSimulation(), FRun->CadencerProgress(); };
    struct TWrite
    {
        const char* Name;
        std::function<void()> Write; ///< what writes the recording after the link was made
    };
    const TWrite writes[] = {
        {"the Shift deformation",
         [this] {
             FRun->SetTimelinePosition(0);
             FRun->StartDeformation(false);
             ASSERT_TRUE(FRun->Deforming());
             Events(4);
             FRun->CommitDeformation(false);
         }},
        {"the stop", [&] { FRun->ToggleDynamicSimulation(), Events(2 * 2), stop(); }},
        {"the hand-over",
         [this] {
             FRun->DynamicButtonMouseMove(true, false);
             FRun->ToggleDynamicSimulation();
             EXPECT_EQ(FCalls.HandOvers, 1);
         }},
    };
    for (const bool duringTheRun : {true, false})
        for (const TWrite& write : writes) {
            SCOPED_TRACE(std::string(write.Name) + (duringTheRun ? ", the link made during the run" : ", the link made after the stop"));
            FCalls = {};
            TRunSeams seams; // a run control of its own each time: a hand-over closes the window
            seams.ShowMessage = [this](const std::string& m) { FCalls.Messages.push_back(m); };
            seams.ShowStatus = [this](const std::string& m) { FCalls.Statuses.push_back(m); };
            seams.HandOver = [this](bool, bool) { ++FCalls.HandOvers; };
            FRun = std::make_unique<TRunControl>(World(), FPanel, std::move(seams));
            PrepareRecording(30, 2);
            FRun->ToggleDynamicSimulation();
            Events(2 * 3 + 1);
            const std::filesystem::path recording = Cloth().FAnimationFile->Path();
            const std::filesystem::path users = FFolder.Path() / "users-backup.dyn";
            std::filesystem::remove(users);
            if (!duringTheRun)
                stop();
            std::filesystem::create_hard_link(recording, users);
            const std::string kept = Bytes(users);
            if (duringTheRun)
                Events(2 * 2), stop();
            write.Write();

            EXPECT_EQ(Bytes(users), kept) << "the user's link keeps its bytes";
            struct stat named{}, link{};
            ASSERT_EQ(::stat(recording.c_str(), &named), 0);
            ASSERT_EQ(::stat(users.c_str(), &link), 0);
            EXPECT_EQ(named.st_nlink, 1u);
            EXPECT_NE(named.st_ino, link.st_ino);
            const auto [header, frames] = Recording(recording, frameBytes);
            EXPECT_GE(frames, 4);
            EXPECT_EQ(header, HeaderOf(frames));
            EXPECT_TRUE(std::ranges::any_of(FCalls.Statuses, [](const std::string& m) {
                return m.find("had a second name (a hard link)") != std::string::npos;
            }));
            for (const std::string& m : FCalls.Messages)
                EXPECT_EQ(m.find("no longer the run's recording"), std::string::npos) << m;
            if (std::string(write.Name) == "the Shift deformation") {
                // Frame 0 at the name holds the relaxed positions, in the file's units.
                std::vector<TVector3f> frame(std::size_t(Cloth().VertexCount()));
                std::ifstream in(recording, std::ios::binary);
                in.seekg(cAnimationHeaderSize);
                in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size() * sizeof(TVector3f)));
                const std::vector<TVector3f> relaxed = ClothParticles();
                for (std::size_t v = 0; v < relaxed.size(); ++v)
                    EXPECT_FLOAT_EQ(frame[v].Y, relaxed[v].Y * 0.01f) << v;
            }
            std::filesystem::remove(users);
        }
}

// The hand-over's settle reads the header from the file itself: one written over on disk after the
// stop (whose own settle read the file) is seen and repaired.
TEST_F(TRunControlTest, AHandOverRepairsAHeaderWrittenOverAfterTheStop)
{
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    PrepareRecording(30, 4);
    FRun->ToggleDynamicSimulation();
    Events(4 * 3 + 2); // host frames 1 to 3 recorded
    FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
    const std::filesystem::path file = Cloth().FAnimationFile->Path();
    {
        const std::array<std::int32_t, 5> other = HeaderOf(1);
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(other.data()), sizeof other);
    }
    FRun->DynamicButtonMouseMove(true, false);
    FRun->ToggleDynamicSimulation();
    EXPECT_EQ(FCalls.HandOvers, 1);
    const auto [header, frames] = Recording(file, frameBytes);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(header, HeaderOf(4));
    ASSERT_EQ(FCalls.Messages.size(), 1u);
    EXPECT_NE(FCalls.Messages[0].find("frames 0 to 3 of 0 to 30"), std::string::npos) << FCalls.Messages[0];
}

// The stop settles the file the run holds, through its descriptor, never what its name leads to:
// with the name another file's just at the stop, that file stays as it was and the stop says why it
// settled nothing; the name given back, the run goes on right after its whole frames.
TEST_F(TRunControlTest, TheStopSettlesTheFileTheRunHoldsNotItsName)
{
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    const std::string theirs(1000, 'u');
    std::filesystem::path recording, aside, users = FFolder.Path() / "users.bin";
    bool atTheStop = false;
    TRunSeams seams;
    seams.ShowMessage = [this](const std::string& m) { FCalls.Messages.push_back(m); };
    seams.CaptionsChanged = [&] {
        if (!std::exchange(atTheStop, false))
            return;
        std::filesystem::rename(recording, aside);
        std::ofstream(recording, std::ios::binary).write(theirs.data(), std::streamsize(theirs.size()));
    };
    FRun = std::make_unique<TRunControl>(World(), FPanel, std::move(seams));
    PrepareRecording(30, 1);
    FRun->ToggleDynamicSimulation();
    Events(3);
    recording = Cloth().FAnimationFile->Path();
    aside = recording.string() + ".aside";
    AppendPartOfAFrame(recording);
    atTheStop = true;
    FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
    // The name given back: the other file and the run's own file each as they were.
    std::filesystem::rename(recording, users);
    std::filesystem::rename(aside, recording);
    EXPECT_EQ(Bytes(users), theirs);
    ASSERT_EQ(FCalls.Messages.size(), 1u);
    EXPECT_TRUE(FCalls.Messages[0].starts_with("The recording could not be made to say the frames it holds"))
        << FCalls.Messages[0];
    EXPECT_NE(FCalls.Messages[0].find("is no longer the run's recording"), std::string::npos) << FCalls.Messages[0];
    EXPECT_EQ(Recording(recording, frameBytes).second, -1) << "the partial frame is still there";

    // The run that goes on appends right after the whole frames, and its stop counts them all.
    FCalls = {};
    FRun->ToggleDynamicSimulation();
    Events(2);
    FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
    const auto [header, frames] = Recording(recording, frameBytes);
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(header, HeaderOf(6));
    EXPECT_EQ(FCalls.Messages, std::vector<std::string>{});
}

TEST_F(TRunControlTest, ShiftDeformsTheShownFrameAndItsReleaseWritesItBack)
{
    PrepareRecording(3, 2); // frame 0 recorded, timeline at 0
    FRun->StartDeformation(true); // the selection points shown: the key is down, nothing else
    EXPECT_FALSE(FRun->CadencerEnabled());
    FRun->StartDeformation(false); // its repeat changes nothing
    EXPECT_FALSE(FRun->CadencerEnabled());
    FRun->CommitDeformation(true);
    EXPECT_FALSE(FRun->Deforming());
    FRun->StartDeformation(false);
    ASSERT_TRUE(FRun->Deforming());
    EXPECT_TRUE(FRun->CadencerEnabled());
    EXPECT_EQ(FRun->RunMode(), 1);
    EXPECT_EQ(World().FIterations, 6);
    Events(12); // the cloth relaxes onto the body
    FRun->CommitDeformation(false);
    EXPECT_FALSE(FRun->Deforming());
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_EQ(FRun->StaticCaption(), caption::cStartStatic);

    // Frame 0 of the recording now holds the relaxed positions, in the file's units.
    const std::vector<TVector3f> relaxed = ClothParticles();
    std::vector<TVector3f> frame(relaxed.size());
    std::ifstream in(Cloth().FAnimationFile->Path(), std::ios::binary);
    in.seekg(cAnimationHeaderSize);
    in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size() * sizeof(TVector3f)));
    for (std::size_t v = 0; v < relaxed.size(); ++v) {
        EXPECT_FLOAT_EQ(frame[v].Y, relaxed[v].Y * 0.01f) << v;
        EXPECT_FLOAT_EQ(frame[v].X, relaxed[v].X * 0.01f) << v;
    }

    // After a recorded run the change needs a Yes (the box answers No): nothing starts.
    FRun->ToggleDynamicSimulation();
    RunToEnd();
    ASSERT_EQ(FRun->DynamicCaption(), caption::cSendAnimation);
    FRun->StartDeformation(false);
    EXPECT_FALSE(FRun->Deforming());
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_EQ(FCalls.Questions,
              std::vector<std::string>{
                  "Tressloom!|This action will modify your animation! Do you want to continue?"});
}

// A recording open for reading only (as a restore leaves it) takes the deformation through its own
// descriptor; one the user made read-only keeps its bytes, and the message says why.
TEST_F(TRunControlTest, TheDeformationWritesARecordingOpenForReadingThroughItsOwnFile)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "made read-only" : "open for reading");
        FCalls = {};
        PrepareRecording(3, 2);
        const std::filesystem::path file = Cloth().FAnimationFile->Path();
        Cloth().FAnimationFile = std::make_unique<TUntypedFile>(file, TUntypedFile::TOpenMode::omRead);
        if (readOnly)
            std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        const std::string before = Bytes(file);
        FRun->StartDeformation(false);
        ASSERT_TRUE(FRun->Deforming());
        Events(12);
        FRun->CommitDeformation(false);
        if (readOnly) {
            ASSERT_EQ(FCalls.Messages.size(), 1u);
            EXPECT_TRUE(FCalls.Messages[0].starts_with("The deformation was not written: ")) << FCalls.Messages[0];
            EXPECT_NE(FCalls.Messages[0].find("read-only"), std::string::npos) << FCalls.Messages[0];
            EXPECT_EQ(Bytes(file), before);
            std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            continue;
        }
        EXPECT_EQ(FCalls.Messages, std::vector<std::string>{});
        std::vector<TVector3f> frame(std::size_t(Cloth().VertexCount()));
        std::ifstream in(file, std::ios::binary);
        in.seekg(cAnimationHeaderSize);
        in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size() * sizeof(TVector3f)));
        const std::vector<TVector3f> relaxed = ClothParticles();
        for (std::size_t v = 0; v < relaxed.size(); ++v)
            EXPECT_FLOAT_EQ(frame[v].Y, relaxed[v].Y * 0.01f) << v;
    }
}

// Every file a run writes (the actor's recording, an animated item's cache recorded frame by frame)
// keeps to one rule: a second name the user made (a hard link) keeps its bytes while the run goes on
// in a file of its own at the name, and a file the user made read-only is refused with a message, at
// the run's frames and header as at the Shift deformation after the stop.
TEST_F(TRunControlTest, EveryFileARunWritesKeepsTheUsersLinksAndReadOnlyFiles)
{
    struct TCase
    {
        const char* Name;
        bool Cache;     ///< the item's cache, else the actor's recording
        bool ReadOnly;  ///< made read-only, else given a second name
        bool AfterStop; ///< changed after the stop, then written by the Shift deformation
    };
    const TCase cases[] = {
        {"the item's cache linked during the run", true, false, false},
        {"the item's cache made read-only during the run", true, true, false},
        {"the recording made read-only during the run", false, true, false},
        {"the recording made read-only after the stop, then Shift", false, true, true},
    };
    TCollisionItem& item = FScene->Item();
    const std::filesystem::path cache = FFolder.Path() / "body.cache";
    const std::filesystem::path users = FFolder.Path() / "users-backup";
    const auto stop = [this] { FRun->ToggleDynamicSimulation(), FRun->CadencerProgress(); };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FCalls = {};
        item.FAnimated = c.Cache;
        item.FAnimationFile.reset();
        item.FAnimationFileName = c.Cache ? cache : std::filesystem::path();
        std::filesystem::remove(users);
        PrepareRecording(30, 2);
        FRun->ToggleDynamicSimulation();
        Events(2 * 3 + 1);
        const std::filesystem::path file = c.Cache ? cache : Cloth().FAnimationFile->Path();
        if (c.AfterStop)
            stop();
        const std::string kept = Bytes(file);
        if (c.ReadOnly)
            std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        else
            std::filesystem::create_hard_link(file, users);
        if (c.AfterStop) {
            FRun->SetTimelinePosition(0);
            FRun->StartDeformation(false);
            ASSERT_TRUE(FRun->Deforming());
            Events(4);
            FRun->CommitDeformation(false);
        } else {
            Events(2 * 2);
            if (FRun->CadencerEnabled()) // a refused file has stopped the run already
                stop();
        }
        EXPECT_FALSE(FRun->CadencerEnabled());
        if (c.ReadOnly) {
            EXPECT_TRUE(Bytes(file) == kept) << "the read-only file keeps its bytes";
            EXPECT_TRUE(std::ranges::any_of(FCalls.Messages, [](const std::string& m) {
                return m.find("read-only") != std::string::npos;
            })) << (FCalls.Messages.empty() ? std::string("no message") : FCalls.Messages.front());
            std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            continue;
        }
        EXPECT_TRUE(Bytes(users) == kept) << "the user's link keeps its bytes";
        struct stat named{}, link{};
        ASSERT_EQ(::stat(file.c_str(), &named), 0);
        ASSERT_EQ(::stat(users.c_str(), &link), 0);
        EXPECT_NE(named.st_ino, link.st_ino);
        EXPECT_GT(std::int64_t(named.st_size), std::int64_t(kept.size())) << "the run went on at the name";
        EXPECT_TRUE(std::ranges::any_of(FCalls.Statuses, [](const std::string& m) {
            return m.find("had a second name (a hard link)") != std::string::npos;
        }));
        EXPECT_EQ(FCalls.Messages, std::vector<std::string>{});
    }
    item.FAnimated = false;
}

// A run that goes on after its stop appends right after the recording's whole frames, wherever its
// file stood and whatever lies past them: here the Shift deformation left it at the end of part of a
// frame another writer appended.
TEST_F(TRunControlTest, ARunThatGoesOnAppendsRightAfterTheWholeFrames)
{
    const std::int64_t frameBytes = std::int64_t(Cloth().VertexCount()) * 12;
    PrepareRecording(30, 1);
    FRun->ToggleDynamicSimulation();
    Events(4);
    FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
    const std::filesystem::path file = Cloth().FAnimationFile->Path();
    ASSERT_EQ(Recording(file, frameBytes).second, 5);
    AppendPartOfAFrame(file);
    FRun->SetTimelinePosition(0);
    FRun->StartDeformation(false);
    ASSERT_TRUE(FRun->Deforming());
    Events(2);
    FRun->CommitDeformation(false);
    ASSERT_EQ(FCalls.Messages, std::vector<std::string>{});
    const std::string deformed = Bytes(file);
    FRun->ToggleDynamicSimulation();
    Events(2);
    FRun->ToggleDynamicSimulation(), FRun->CadencerProgress();
    const auto [header, frames] = Recording(file, frameBytes);
    EXPECT_EQ(frames, 7) << "no part of a frame in between";
    EXPECT_EQ(header, HeaderOf(7));
    const std::size_t kept = std::size_t(cAnimationHeaderSize + 5 * frameBytes);
    EXPECT_TRUE(Bytes(file).substr(cAnimationHeaderSize, kept - cAnimationHeaderSize) ==
                deformed.substr(cAnimationHeaderSize, kept - cAnimationHeaderSize))
        << "the stopped run's frames are kept";
    // The last frame, where a frame starts, holds the positions the run ended with, in the file's units.
    std::vector<TVector3f> last(std::size_t(Cloth().VertexCount()));
    std::ifstream in(file, std::ios::binary);
    in.seekg(cAnimationHeaderSize + 6 * frameBytes);
    in.read(reinterpret_cast<char*>(last.data()), std::streamsize(frameBytes));
    for (std::size_t v = 0; v < last.size(); ++v)
        ASSERT_FLOAT_EQ(last[v].X, Cloth().FVertexPositions[v].X * 0.01f) << "vertex " << v;
}

TEST_F(TRunControlTest, StopThenStartGoesOnFromTheFrameReached)
{
    PrepareRecording(30, 4);
    FRun->ToggleDynamicSimulation();
    Events(10);
    FRun->ToggleDynamicSimulation();
    EXPECT_EQ(FRun->DynamicCaption(), caption::cStartDynamic);
    FRun->CadencerProgress();
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_EQ(FRun->FrameCounter(), 10);
    const float time = FRun->SimulationTime();
    FRun->ToggleDynamicSimulation();
    FRun->CadencerProgress();
    EXPECT_EQ(FRun->FrameCounter(), 11);
    EXPECT_GT(FRun->SimulationTime(), time);
}

TEST_F(TRunControlTest, AltResetsRestoreTheImportPositionsExactly)
{
    const std::vector<TVector3f> start = Cloth().FStartVertices;
    FPanel.SetChecked(c::cVideo, true);
    FRun->ToggleStaticSimulation();
    Events(12);
    ASSERT_FALSE(SameBits(ClothParticles(), start)) << "the cloth moved";
    FRun->ToggleStaticSimulation(true);
    EXPECT_TRUE(SameBits(ClothParticles(), start));
    EXPECT_TRUE(SameBits(Cloth().FVertexPositions, start));
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_FALSE(FPanel.Checked(c::cVideo)) << "a reset never starts a recording";
    EXPECT_TRUE(FPanel.Enabled(c::cVideo));

    PrepareRecording(30, 4);
    FRun->ToggleDynamicSimulation();
    Events(9);
    FRun->ToggleDynamicSimulation(true);
    EXPECT_TRUE(SameBits(ClothParticles(), start));
    EXPECT_EQ(FRun->FrameCounter(), 0);
    EXPECT_FALSE(FPanel.Checked(c::cVideo));
    const auto& p = World().FParticles;
    EXPECT_TRUE(SameBits(p.FPrevPos, p.FPos));
}

TEST_F(TRunControlTest, StopAtEndThenTheClickHandsOverOnceAndClosesOnce)
{
    PrepareRecording(3, 2);
    FRun->ToggleDynamicSimulation();
    RunToEnd();
    ASSERT_EQ(FRun->DynamicCaption(), caption::cSendAnimation);
    EXPECT_EQ(FCalls.Closes, 0);
    FRun->ToggleDynamicSimulation();
    FRun->ToggleDynamicSimulation();
    EXPECT_EQ(FCalls.HandOvers, 1);
    EXPECT_EQ(FCalls.Closes, 1);
    EXPECT_TRUE(FRun->HandedOver());
}

TEST_F(TRunControlTest, WithoutStopAtEndClothAndHairAreBothFinishedBeforeOneHandOver)
{
    auto hair = std::make_unique<THairActor>();
    hair->SetHost(World().Host());
    hair->LoadObj(FFolder.Path() / "cloth.obj");
    hair->FNodeName = "Hair";
    hair->FExchangeName = "Hair_JYX";
    hair->FStartVertices = hair->FVertexPositions;
    hair->ComputeNormals();
    THairActor& h = World().SetHairActor(std::move(hair));
    h.CreateParticlesAndSprings(World());
    h.BuildGrid();
    h.MeasureEdges();
    // The hand-over sees both recordings finished: the files reopened for reading, the last frame in.
    std::vector<bool> finished;
    TRunSeams seams;
    seams.HandOver = [&](bool, bool) {
        ++FCalls.HandOvers;
        for (TDynamicActor* a : {&Cloth(), static_cast<TDynamicActor*>(&h)})
            finished.push_back(a->FAnimationFile->Size() == cAnimationHeaderSize + 4 * a->VertexCount() * 12);
    };
    seams.CloseWindow = [this] { ++FCalls.Closes; };
    FRun = std::make_unique<TRunControl>(World(), FPanel, seams);
    FPanel.SetChecked(c::cStopAtEnd, false);
    PrepareRecording(3, 2);
    FRun->ToggleDynamicSimulation();
    RunToEnd();
    EXPECT_EQ(FCalls.HandOvers, 1);
    EXPECT_EQ(FCalls.Closes, 1);
    EXPECT_EQ(finished, (std::vector<bool>{true, true}));
}

TEST_F(TRunControlTest, FastAnimationRelaxesWithoutGravityBetweenFrames)
{
    PrepareRecording(30, 1);
    FPanel.SetChecked(c::cFastAnimation, true);
    FPanel.SetValue(c::cFastAnimationRefinement, 1);
    FRun->ToggleDynamicSimulation();
    std::string trace; // frame counter and running box after each event
    for (int e = 0; e < 6; ++e) {
        FRun->CadencerProgress();
        trace += std::to_string(FRun->FrameCounter()) + (FRun->Running() ? "R " : "- ");
        if (!FRun->Running()) {
            EXPECT_EQ(World().FGravity->FGravity.Y, 0.0f);
        }
    }
    EXPECT_EQ(trace, "1- 1- 1R 2- 2- 2R ");
}

// A fast-animation pause runs its course whatever unchecks the box meanwhile ("Inertia" does, also
// during a run): the run then goes on to its end, the frames advancing with gravity back on.
TEST_F(TRunControlTest, AFastAnimationPauseEndsWhenItsBoxIsUncheckedDuringIt)
{
    PrepareRecording(4, 1); // frame counter 0 .. 3, each frame a host frame
    FPanel.SetChecked(c::cFastAnimation, true);
    FPanel.SetValue(c::cFastAnimationRefinement, 1);
    const TVector3f gravity = World().FGravity->FGravity;
    FRun->ToggleDynamicSimulation();
    FRun->CadencerProgress(); // frame 1: the pause begins
    ASSERT_FALSE(FRun->Running());
    FPanel.SetChecked(c::cFastAnimation, false);
    EXPECT_LE(RunToEnd(100), 10);
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_EQ(FRun->FrameCounter(), 3);
    EXPECT_EQ(FRun->DynamicCaption(), caption::cSendAnimation);
    EXPECT_TRUE(FRun->Running());
    EXPECT_EQ(World().FGravity->FGravity.Y, gravity.Y);
}

// A dynamic run stopped within a pause leaves the running box unchecked; the static run started next
// (which unchecks "Fast animation") ends that pause and shows the cloth where the world has it.
TEST_F(TRunControlTest, AStaticRunAfterARunStoppedInAPauseFollowsTheWorld)
{
    PrepareRecording(30, 1);
    FPanel.SetChecked(c::cFastAnimation, true);
    FPanel.SetValue(c::cFastAnimationRefinement, 1);
    FRun->ToggleDynamicSimulation();
    FRun->CadencerProgress(); // the pause begins
    FRun->ToggleDynamicSimulation();
    FRun->CadencerProgress(); // the stop
    ASSERT_FALSE(FRun->CadencerEnabled());
    ASSERT_FALSE(FRun->Running());
    FRun->ToggleStaticSimulation();
    Events(4);
    EXPECT_TRUE(FRun->Running());
    EXPECT_NE(World().FGravity->FGravity.Y, 0.0f);
    EXPECT_TRUE(SameBits(Cloth().FVertexPositions, ClothParticles())) << "the display stands still";
}

TEST_F(TRunControlTest, StaticStartClearsTheSubStepAndAStaleStop)
{
    PrepareRecording(30, 4);
    FRun->ToggleDynamicSimulation();
    Events(6);
    FRun->ToggleDynamicSimulation();
    FRun->CadencerProgress();
    ASSERT_NE(FRun->SubStep(), 0) << "stopped between two host frames";
    FRun->RequestStop(); // Escape while nothing runs
    FRun->ToggleStaticSimulation();
    EXPECT_EQ(FRun->SubStep(), 0);
    const int repaints = FCalls.Repaints;
    const float time = FRun->SimulationTime();
    FRun->CadencerProgress();
    EXPECT_GT(FRun->SimulationTime(), time) << "the stale stop did not end the new run";
    EXPECT_EQ(FCalls.Repaints, repaints + 1) << "the first event shows the cloth";
}

TEST_F(TRunControlTest, TheDisplayFollowsTheWorldOnHostFramesOnly)
{
    FPanel.SetValue(c::cSubSamples, 4);
    FRun->ToggleStaticSimulation();
    const int repaints = FCalls.Repaints;
    Events(12);
    EXPECT_EQ(FCalls.Repaints - repaints, 3);
}

// Drawn by a viewer that paints before returning, a static run's host frame is shown while a worker
// runs the steps up to the next host frame: the world goes exactly as without it, and a stop asked
// meanwhile still ends the run at the next event, keeping the steps that ran before it was asked.
class TStepsAheadTest : public TRunControlTest, public ::testing::WithParamInterface<int>
{
protected:
    /// The panel of a second run on a scene of its own, four events per host frame.
    static TRunPanelValues DrawnPanel(int threads)
    {
        TRunPanelValues panel;
        panel.SetChecked(c::cUseMultithread, threads > 1);
        panel.SetValue(c::cThreadCount, threads);
        panel.SetChecked(c::cFastAnimation, false);
        panel.SetValue(c::cSubSamples, 4);
        return panel;
    }
};

TEST_P(TStepsAheadTest, StepsRunWhileTheHostFrameIsDrawnAndTheRunEndsTheSame)
{
    const int threads = GetParam(); // above 1 the worker drives the step's own pools
    FPanel.SetValue(c::cSubSamples, 4);
    FPanel.SetChecked(c::cUseMultithread, threads > 1);
    FPanel.SetValue(c::cThreadCount, threads);
    auto scene = TDrapeScene::Load(FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj", TDrapeSettings{});
    TRunPanelValues panel = DrawnPanel(threads);
    int paints = 0, repaints = 0;
    std::int32_t aheadWhileDrawn = 0;
    std::unique_ptr<TRunControl> drawn;
    TRunSeams seams;
    seams.Repaint = [&] { ++repaints; };
    // The drawing lasts until the worker has run a step beside it (bounded by the waits' safety net).
    seams.PaintNow = [&] {
        ++paints;
        const auto until = std::chrono::steady_clock::now() + testsupport::cEventWaitLimit;
        while (drawn->StepsDoneAhead() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        aheadWhileDrawn = std::max(aheadWhileDrawn, drawn->StepsDoneAhead());
    };
    bool ahead = true; // nothing else reaches the world here
    seams.MayStepAhead = [&] { return ahead; };
    drawn = std::make_unique<TRunControl>(scene->World(), panel, std::move(seams));

    FRun->ToggleStaticSimulation();
    drawn->ToggleStaticSimulation();
    const auto both = [&](int events) {
        Events(events);
        for (int i = 0; i < events; ++i)
            drawn->CadencerProgress();
    };
    both(1); // the first step keeps its event: it sets the inertia
    both(7);
    EXPECT_EQ(paints, 2);
    both(1); // a host frame: the steps up to the next one's run while it is drawn
    EXPECT_EQ(paints, 3);
    EXPECT_GE(aheadWhileDrawn, 1) << "no step ran beside the drawing";
    EXPECT_EQ(paints + repaints, FCalls.Repaints) << "one picture per host frame either way";
    // The next events take the steps that ran ahead and run the rest themselves, none further ahead:
    // the run then stands where the other stands, step for step.
    ahead = false;
    both(4);
    drawn->RequestStop();
    drawn->CadencerProgress();
    EXPECT_FALSE(drawn->CadencerEnabled());
    FRun->RequestStop();
    FRun->CadencerProgress();
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_EQ(drawn->SimulationTime(), FRun->SimulationTime());
    const auto& p = scene->World().FParticles.FPos;
    const TDynamicActor& cloth = scene->Garment();
    const std::vector<TVector3f> drawnCloth(p.begin() + cloth.FParticleBase,
                                            p.begin() + cloth.FParticleBase + cloth.VertexCount());
    EXPECT_TRUE(SameBits(drawnCloth, ClothParticles())) << "the steps ahead are the steps of their events";
}

// Where the window cannot hold its events off (no fence), every step keeps its event.
TEST_P(TStepsAheadTest, NoStepRunsAheadWhereEventsCouldMeetIt)
{
    auto scene = TDrapeScene::Load(FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj", TDrapeSettings{});
    TRunPanelValues panel = DrawnPanel(GetParam());
    bool fenced = false;
    int paints = 0, repaints = 0;
    TRunSeams seams;
    seams.Repaint = [&] { ++repaints; };
    seams.PaintNow = [&] { ++paints; };
    seams.MayStepAhead = [&] { return fenced; };
    TRunControl drawn(scene->World(), panel, std::move(seams));
    drawn.ToggleStaticSimulation();
    for (int i = 0; i < 9; ++i)
        drawn.CadencerProgress();
    EXPECT_EQ(paints, 0);
    EXPECT_GE(repaints, 3) << "one repaint per host frame";
    fenced = true;
    for (int i = 0; i < 4; ++i)
        drawn.CadencerProgress();
    EXPECT_EQ(paints, 1);
}

// A drawing that fails ends the run with its reason once the steps beside it are done, and the
// next run draws beside its steps again.
TEST_P(TStepsAheadTest, AFailedDrawingWaitsForTheStepsAndStopsTheRun)
{
    const int threads = GetParam();
    auto scene = TDrapeScene::Load(FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj", TDrapeSettings{});
    TRunPanelValues panel = DrawnPanel(threads);
    bool fail = true;
    int paints = 0;
    std::string message;
    TRunSeams seams;
    seams.PaintNow = [&] {
        ++paints;
        if (fail)
            throw std::runtime_error("no surface");
    };
    seams.ShowMessage = [&](const std::string& text) { message = text; };
    seams.MayStepAhead = [] { return true; };
    TRunControl drawn(scene->World(), panel, std::move(seams));
    drawn.ToggleStaticSimulation();
    for (int i = 0; i < 5 && drawn.CadencerEnabled(); ++i)
        drawn.CadencerProgress();
    EXPECT_EQ(paints, 1);
    EXPECT_FALSE(drawn.CadencerEnabled());
    EXPECT_EQ(message, "The simulation stopped: no surface");

    fail = false;
    drawn.ToggleStaticSimulation();
    const float start = drawn.SimulationTime();
    for (int i = 0; i < 9; ++i)
        drawn.CadencerProgress();
    EXPECT_TRUE(drawn.CadencerEnabled());
    EXPECT_EQ(paints, 4);
    EXPECT_NEAR(drawn.SimulationTime() - start, 9 * cProgressTime, 1e-4f) << "each event counts its own step";
}

// A layer-mode step has the window move the layer item with its cloth: each step keeps its event,
// on the thread of the events, fenced window or not.
TEST_P(TStepsAheadTest, ALayerModeRunKeepsEveryStepInItsEvent)
{
    /// Notes every layer sync made on another thread than the test's.
    class TLayerHost final : public TRunEngineHost
    {
    public:
        void SyncLayerItem(std::int32_t itemIndex) override
        {
            (void)itemIndex;
            ++FSyncs;
            if (std::this_thread::get_id() != FEventThread)
                ++FOffThread;
        }
        const std::thread::id FEventThread = std::this_thread::get_id();
        std::atomic<int> FSyncs{0}, FOffThread{0};
    };
    TLayerHost host;
    host.SetProgramFolder(FFolder.Path() / "layer");
    std::filesystem::create_directories(host.ExchangeFolder());
    TSimulationWorld world(host);
    (void)ImportDrapeMeshes(world, host, FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj",
                            TDrapeSettings{});
    TCollisionItem& layer = ImportDrapeItem(world, host, FFolder.Path() / "cloth.obj", TDrapeSettings{});
    layer.FNodeName = cLayerItemName;
    layer.FCollideFlags.assign(std::size_t(world.FParticles.Count()), 1);
    world.FLayerMode = true;

    TRunPanelValues panel = DrawnPanel(GetParam());
    int paints = 0;
    TRunSeams seams;
    seams.PaintNow = [&] { ++paints; };
    seams.MayStepAhead = [] { return true; };
    TRunControl drawn(world, panel, std::move(seams));
    drawn.ToggleStaticSimulation();
    for (int i = 0; i < 9; ++i)
        drawn.CadencerProgress();
    EXPECT_TRUE(drawn.CadencerEnabled());
    EXPECT_EQ(paints, 0) << "a host frame was drawn beside steps of the coming events";
    EXPECT_GE(host.FSyncs.load(), 9);
    EXPECT_EQ(host.FOffThread.load(), 0) << "the layer item was synced on another thread";
}

using testsupport::TWorkerFails;

// A step ahead that fails before the event that would take it ends the run with its reason, whatever
// comes first: Escape, the stop click, an Alt-click reset or the window's close.
TEST_P(TStepsAheadTest, AFailedStepAheadIsReportedWhateverEndsTheRun)
{
    struct TEnd
    {
        const char* Name;
        void (*End)(TRunControl&);
    };
    const TEnd ends[] = {
        {"Escape", [](TRunControl& run) { run.RequestStop(), run.CadencerProgress(); }},
        {"the stop click", [](TRunControl& run) { run.ToggleStaticSimulation(), run.CadencerProgress(); }},
        {"the reset", [](TRunControl& run) { run.ToggleStaticSimulation(true); }},
        {"the window's close", [](TRunControl& run) { run.EndForClose(); }},
    };
    for (const TEnd& end : ends) {
        SCOPED_TRACE(end.Name);
        auto scene =
            TDrapeScene::Load(FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj", TDrapeSettings{});
        TRunPanelValues panel = DrawnPanel(GetParam());
        std::vector<std::string> messages;
        TWorkerFails failing;
        TRunSeams seams;
        seams.PaintNow = [&] { failing.WaitForTheFailure(); }; // the drawing lasts until the step has failed
        seams.MayStepAhead = [] { return true; };
        seams.ShowMessage = [&](const std::string& text) { messages.push_back(text); };
        TRunControl drawn(scene->World(), panel, std::move(seams));
        drawn.ToggleStaticSimulation();
        scene->World().FMultiThreaded = true;
        scene->World().SetPoolExecutor(&failing);
        drawn.CadencerProgress(); // a host frame: the steps of the next events go to the worker
        ASSERT_TRUE(failing.FFailed) << "no step ran on the worker";
        end.End(drawn);
        scene->World().SetPoolExecutor(nullptr);
        EXPECT_FALSE(drawn.CadencerEnabled());
        EXPECT_EQ(messages, std::vector<std::string>{"The simulation stopped: a step on the worker failed"});
    }
}

// A host frame whose drawing fails while a step of a coming event fails on the worker beside it: the
// run ends with one message, the drawing's, which names the step's failure as well (its own event
// never comes).
TEST_P(TStepsAheadTest, AStepAheadAndADrawingThatFailInOneEventGiveOneMessage)
{
    auto scene =
        TDrapeScene::Load(FFolder.Path() / "body.obj", FFolder.Path() / "cloth.obj", TDrapeSettings{});
    TRunPanelValues panel = DrawnPanel(GetParam());
    std::vector<std::string> messages;
    TWorkerFails failing;
    TRunSeams seams;
    seams.PaintNow = [&] { // the drawing fails once the worker's step has failed
        failing.WaitForTheFailure();
        throw std::runtime_error("no surface");
    };
    seams.MayStepAhead = [] { return true; };
    seams.ShowMessage = [&](const std::string& text) { messages.push_back(text); };
    TRunControl drawn(scene->World(), panel, std::move(seams));
    drawn.ToggleStaticSimulation();
    scene->World().FMultiThreaded = true;
    scene->World().SetPoolExecutor(&failing);
    drawn.CadencerProgress(); // a host frame: the steps of the next events go to the worker
    scene->World().SetPoolExecutor(nullptr);
    EXPECT_TRUE(failing.FFailed) << "no step ran on the worker";
    EXPECT_FALSE(drawn.CadencerEnabled());
    EXPECT_EQ(messages, std::vector<std::string>{
                            "The simulation stopped: no surface (also: a step on the worker failed)"});
}

INSTANTIATE_TEST_SUITE_P(Threads, TStepsAheadTest, ::testing::Values(1, 2));

// A drawing that failed between two events, which the viewer kept while the run held its failures,
// ends the run with its reason in one message whatever comes first: the next event, Escape, the stop
// click, an Alt-click reset or the window's close. The hold lasts as long as the run's events do.
TEST_F(TRunControlTest, ADrawingThatFailedBetweenEventsEndsTheRunWithOneMessage)
{
    struct TEnd
    {
        const char* Name;
        void (*End)(TRunControl&);
    };
    const TEnd ends[] = {
        {"the next event", [](TRunControl& run) { run.CadencerProgress(); }},
        {"Escape", [](TRunControl& run) { run.RequestStop(), run.CadencerProgress(); }},
        {"the stop click", [](TRunControl& run) { run.ToggleStaticSimulation(), run.CadencerProgress(); }},
        {"the reset", [](TRunControl& run) { run.ToggleStaticSimulation(true); }},
        {"the window's close", [](TRunControl& run) { run.EndForClose(); }},
    };
    for (const TEnd& end : ends) {
        SCOPED_TRACE(end.Name);
        std::vector<bool> holds;
        std::exception_ptr kept;
        std::vector<std::string> messages;
        TRunSeams seams;
        seams.HoldDrawingFailures = [&](bool hold) { holds.push_back(hold); };
        seams.TakeDrawingFailure = [&] { return std::exchange(kept, nullptr); };
        seams.ShowMessage = [&](const std::string& text) { messages.push_back(text); };
        TRunControl run(World(), FPanel, std::move(seams));
        run.ToggleStaticSimulation();
        EXPECT_EQ(holds, std::vector<bool>{true});
        run.CadencerProgress();
        run.CadencerProgress();
        const float time = run.SimulationTime();
        kept = std::make_exception_ptr(std::runtime_error("no surface"));
        end.End(run);
        EXPECT_FALSE(run.CadencerEnabled());
        EXPECT_EQ(run.SimulationTime(), time) << "a step ran after the failed drawing";
        EXPECT_FALSE(kept) << "the failure was not taken";
        EXPECT_EQ(messages, std::vector<std::string>{"The simulation stopped: no surface"});
        ASSERT_FALSE(holds.empty());
        EXPECT_FALSE(holds.back()) << "the viewer still keeps its failures for a run that ended";
    }
}

TEST_F(TRunControlTest, TheMemoryRuleStopsAnOperationPastTheLimit)
{
    std::uint64_t resident = 100u << 20;
    FScene->Host().FMemoryProbe = [&] { return resident; };
    const std::int32_t springs = World().FSprings.Count();
    resident = 1'342'177'281;
    EXPECT_FALSE(Cloth().GenerateSpringsByNeighbourhood(World(), false, 5.0f, 0.01f, 0.0f));
    EXPECT_EQ(World().FSprings.Count(), springs) << "nothing half-applied";
    resident = 1'342'177'280;
    EXPECT_TRUE(Cloth().GenerateSpringsByNeighbourhood(World(), false, 5.0f, 0.01f, 0.0f));
}

struct TPlaybackCase
{
    const char* Name;
    bool StartAtZero;
    std::vector<std::int32_t> Positions; ///< after each tick, from frame 28 of 30
};

class TPlaybackTest : public TRunControlTest, public ::testing::WithParamInterface<TPlaybackCase>
{
};

TEST_P(TPlaybackTest, WrapsOrHoldsAtTheLastFrame)
{
    const TPlaybackCase& p = GetParam();
    FRun->SetTimelineMax(30);
    FRun->SetTimelinePosition(28);
    FPanel.SetChecked(c::cStartAtZero, p.StartAtZero);
    FPanel.SetChecked(c::cVideo, true);
    std::vector<std::int32_t> seen;
    for (std::size_t i = 0; i < p.Positions.size(); ++i) {
        FRun->AdvancePlayback();
        seen.push_back(FRun->TimelinePosition());
    }
    EXPECT_EQ(seen, p.Positions);
    EXPECT_FALSE(FPanel.Checked(c::cVideo)) << "a recording of the playback covers one pass";
    FRun->SetTimelineEnabled(false);
    FRun->AdvancePlayback();
    EXPECT_EQ(FRun->TimelinePosition(), p.Positions.back()) << "a disabled timeline does not move";
    FRun->SetTimelinePosition(3);
    EXPECT_EQ(FCalls.Statuses.back(), "Simulation 3 / 30");
}

INSTANTIATE_TEST_SUITE_P(Playback, TPlaybackTest,
                         ::testing::Values(TPlaybackCase{"StartAtZero", true, {29, 30, 0, 1}},
                                           TPlaybackCase{"HoldsAtTheEnd", false, {29, 30, 30, 30}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TRunControlTest, HostFramesAreFetchedInOrderAndInterpolated)
{
    TCollisionItem& item = FScene->Item();
    item.FAnimated = true;
    const std::vector<TVector3f> base = item.FVertexPositions;
    std::vector<std::int32_t> fetched;
    // Host frame k lifts the body by k units.
    const auto frameOf = [&](std::int32_t k, std::span<TVector3f> into) {
        for (std::size_t j = 0; j < into.size(); ++j)
            into[j] = {base[j].X, base[j].Y + float(k), base[j].Z};
    };
    TRunSeams seams;
    seams.FetchHostFrame = [&](const std::string&, std::int32_t k, std::span<TVector3f> into) {
        fetched.push_back(k);
        frameOf(k, into);
        return true;
    };
    FRun = std::make_unique<TRunControl>(World(), FPanel, seams);
    PrepareRecording(30, 4);
    fetched.clear(); // the reset showed frame 0
    FRun->ToggleDynamicSimulation();
    Events(1);
    EXPECT_EQ(FRun->HostFrame(), 2);
    Events(4); // p = 5
    EXPECT_EQ(fetched, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_FLOAT_EQ(item.FVertexPositions[0].Y, base[0].Y + 0.75f * 1.0f + 0.25f * 2.0f);
    Events(3); // p = 8
    EXPECT_EQ(fetched.back(), 3);
    EXPECT_EQ(FRun->TimelinePosition(), 2);
}

// The cloth's host-driven vertices take host frame h at host frame h, fetched from the host or read
// frame after frame from its host animation file; the other vertices are left to the step.
TEST_F(TRunControlTest, HostDrivenClothVerticesFollowTheHostFrames)
{
    TDynamicActor& cloth = Cloth();
    const std::size_t n = std::size_t(cloth.VertexCount());
    const auto frameOf = [&](std::int32_t k) {
        std::vector<TVector3f> frame(n);
        for (std::size_t j = 0; j < n; ++j)
            frame[j] = {float(j), 100.0f + float(k), 0.0f};
        return frame;
    };
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "host animation file" : "host fetches");
        std::vector<std::pair<std::string, std::int32_t>> fetched;
        TRunSeams seams;
        seams.FetchHostFrame = [&](const std::string& node, std::int32_t k, std::span<TVector3f> into) {
            fetched.emplace_back(node, k);
            const std::vector<TVector3f> frame = frameOf(k);
            std::copy_n(frame.begin(), std::min(into.size(), frame.size()), into.begin());
            return true;
        };
        FRun = std::make_unique<TRunControl>(World(), FPanel, seams);
        PrepareRecording(30, 4);
        fetched.clear();
        cloth.FAnimatedByHost = true;
        cloth.FHostAnimated = fromFile;
        cloth.FHostAnimationFile.reset();
        if (fromFile) {
            const std::filesystem::path file = FFolder.Path() / "cloth host frames";
            std::ofstream out(file, std::ios::binary);
            for (std::int32_t k = 0; k < 4; ++k) {
                const std::vector<TVector3f> frame = frameOf(k);
                out.write(reinterpret_cast<const char*>(frame.data()),
                          std::streamsize(n * sizeof(TVector3f)));
            }
            out.close();
            cloth.FHostAnimationFile = std::make_unique<TUntypedFile>(file, TUntypedFile::TOpenMode::omRead);
        }
        auto& flags = World().FParticles.FAnimatedByHost;
        std::fill(flags.begin(), flags.end(), std::uint8_t(0));
        flags[std::size_t(cloth.FParticleBase)] = 1;
        FRun->ToggleDynamicSimulation();
        Events(4); // p = 4: host frame 1
        const std::vector<TVector3f> particles = ClothParticles();
        EXPECT_EQ(particles[0].Y, 101.0f);
        EXPECT_NE(particles[1].Y, 101.0f);
        Events(4); // host frame 2
        EXPECT_EQ(ClothParticles()[0].Y, 102.0f);
        if (fromFile)
            EXPECT_TRUE(fetched.empty());
        else
            EXPECT_EQ(fetched, (std::vector<std::pair<std::string, std::int32_t>>{
                                   {cloth.FNodeName, 0}, {cloth.FNodeName, 1}, {cloth.FNodeName, 2}}));
        FRun->ToggleDynamicSimulation(); // stop
        RunToEnd();
    }
}

TEST_F(TRunControlTest, TheHostFramesOfTheFirstRunAreReadFromTheItemsCacheAfterwards)
{
    TCollisionItem& item = FScene->Item();
    item.FAnimated = true;
    const std::vector<TVector3f> base = item.FVertexPositions;
    int fetches = 0;
    TRunSeams seams;
    seams.FetchHostFrame = [&](const std::string&, std::int32_t k, std::span<TVector3f> into) {
        ++fetches;
        for (std::size_t j = 0; j < into.size(); ++j)
            into[j] = {base[j].X, base[j].Y + float(k), base[j].Z};
        return true;
    };
    FRun = std::make_unique<TRunControl>(World(), FPanel, seams);
    PrepareRecording(4, 2);
    FRun->ToggleDynamicSimulation();
    RunToEnd();
    ASSERT_TRUE(item.AnimationFileOpen()) << "the cache written during the run is open for reading";
    EXPECT_EQ(item.FCacheHeaderSize, 0);
    EXPECT_EQ(item.FCacheScale, 1.0f);
    const float last = item.FVertexPositions[0].Y;
    EXPECT_EQ(last, base[0].Y + 3.5f) << "the run ends half-way from host frame 3 to 4";

    // The playback and a second run read the cache; the host is not asked again.
    fetches = 0;
    FRun->SetTimelinePosition(2);
    EXPECT_EQ(item.FVertexPositions[0].Y, base[0].Y + 2.0f);
    PrepareRecording(4, 2);
    FRun->ToggleDynamicSimulation();
    RunToEnd();
    EXPECT_EQ(fetches, 0);
    EXPECT_EQ(item.FVertexPositions[0].Y, last);
}

TEST_F(TRunControlTest, AShortAnimationFileKeepsTheLastGoodFrameAndSaysSo)
{
    FRun->SetTimelineMax(30);
    const std::filesystem::path file = FFolder.Path() / "cloth.anim";
    FRun->StartAnimationFile(Cloth(), file); // frame 0
    for (TVector3f& v : Cloth().FVertexPositions)
        v.Y += 1.0f;
    Cloth().AppendAnimationFrame(); // frame 1
    Cloth().FAnimationFile = std::make_unique<TUntypedFile>(file, TUntypedFile::TOpenMode::omRead);
    FRun->SetTimelinePosition(1);
    const std::vector<TVector3f> frame1 = Cloth().FVertexPositions;
    FRun->SetTimelinePosition(7);
    EXPECT_TRUE(SameBits(Cloth().FVertexPositions, frame1));
    EXPECT_NE(FCalls.Statuses.back().find("the last good frame is kept"), std::string::npos) << FCalls.Statuses.back();

    // An item cache written for a shorter range.
    TCollisionItem& item = FScene->Item();
    item.FAnimated = true;
    const std::filesystem::path cache = FFolder.Path() / "body.cache";
    {
        TUntypedFile out(cache, TUntypedFile::TOpenMode::omCreate);
        WriteVectorBlocks(item.FVertexPositions, item.VertexCount() - 1, out, 1.0f, 0);
    }
    item.FAnimationFile = std::make_unique<TUntypedFile>(cache, TUntypedFile::TOpenMode::omRead);
    item.FCacheScale = 1.0f;
    const std::vector<TVector3f> held = item.FVertexPositions;
    FCalls.Statuses.clear();
    FRun->SetTimelinePosition(9);
    EXPECT_TRUE(SameBits(item.FVertexPositions, held));
    EXPECT_TRUE(std::ranges::any_of(FCalls.Statuses, [](const std::string& m) {
        return m.starts_with("The animation of \"body\"") && m.ends_with("the last good frame is kept");
    }));
}

TEST_F(TRunControlTest, AFailedRecordingStopsTheRunWithItsReason)
{
    PrepareRecording(30, 1);
    // The animation file can no longer be written: every frame's write fails.
    Cloth().FAnimationFile = std::make_unique<TUntypedFile>(Cloth().FAnimationFile->Path(), TUntypedFile::TOpenMode::omRead);
    FRun->ToggleDynamicSimulation();
    Events(3);
    EXPECT_FALSE(FRun->CadencerEnabled());
    EXPECT_EQ(FRun->DynamicCaption(), caption::cStartDynamic);
    ASSERT_EQ(FCalls.Messages.size(), 1u) << "one message, not one per event";
    EXPECT_TRUE(FCalls.Messages[0].starts_with("The simulation stopped: ")) << FCalls.Messages[0];
}

TEST_F(TRunControlTest, TheDynamicButtonOffersInertiaAndFastAnimation)
{
    std::vector<std::string> asked;
    TRunSeams seams;
    seams.AskYesNo = [&](const std::string& title, const std::string& text, bool) {
        asked.push_back(title + "|" + text);
        return true;
    };
    FRun = std::make_unique<TRunControl>(World(), FPanel, seams);
    FPanel.SetChecked(c::cInertia, false);
    FPanel.SetChecked(c::cFastAnimation, false);
    FRun->ToggleDynamicSimulation();
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "Tressloom|The Inertia and Fastmove parameters are unchecked.\r\nDo you want to check them?"}));
    EXPECT_TRUE(FPanel.Checked(c::cInertia));
    EXPECT_TRUE(FPanel.Checked(c::cFastAnimation));
    FRun->DynamicButtonMouseMove(true, false);
    EXPECT_EQ(FRun->DynamicCaption(), caption::cSendAnimation) << "Ctrl offers the hand-over of the recording";
}

TEST_F(TRunControlTest, ConnectionSpringsShrinkDownToTheLimit)
{
    TSpringArrays& s = World().FSprings;
    ASSERT_GE(s.Count(), 3);
    s.FIsActive[0] = 2, s.FRestLength[0] = 1.0f;
    s.FIsActive[1] = 2, s.FRestLength[1] = 0.05f;
    s.FIsActive[2] = 1, s.FRestLength[2] = 1.0f;
    FRun->DecayItemValues(0.05f);
    EXPECT_FLOAT_EQ(s.FRestLength[0], 0.99f);
    EXPECT_EQ(s.FRestLength[1], 0.05f);
    EXPECT_EQ(s.FRestLength[2], 1.0f);
}

} // namespace
} // namespace tl::app
