// A value changed in the window during a run on the device reaches the device: the run goes on as
// the processor's run with the same change does.
#include "tests/app/WindowTestSupport.h"
#include "tests/simulation/MeshFixtures.h"

#include "app/editing/commands/ConstraintCommands.h"
#include "app/editing/commands/LayerCommands.h"
#include "app/run/DrapeScene.h"
#include "app/window/commands/RunCommands.h"
#include "foundation/VectorGeometry.h"
#include "scene/view/Cadencer.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::app::testing {
namespace {

namespace c = control;
using foundation::TVector3f;

// The cloth's grid spacing in program units (2 m over 9 cells). It falls free above the body over
// these events: no spring acts and nothing touches, so the device's run is the processor's to the
// last bit (measured: 0 on PoCL), and the tolerances leave room for rounding only. The stronger
// gravity moves the cloth by most of a spacing, so a device left with the old gravity is far
// outside, and so is a run a step ahead or behind (several thousandths of a spacing and more).
constexpr float cSpacing = 200.0f / 9.0f;
constexpr float cMeanTolerance = 1e-4f * cSpacing;
constexpr float cMaxTolerance = 1e-3f * cSpacing;

/// A form of its own, a cloth falling from above a body, static run started on the processor or
/// on the device.
struct TRunForm
{
    explicit TRunForm(bool gpu) : Services(Root.Path())
    {
        (void)TestApp();
        Services.GpuDevices = {simulation::TComputeDevice("pocl")};
        Form = std::make_unique<TMainForm>(Services);
        UseSettingsFile(*Form);
        Form->FormCreate();
        Form->FormShow();
        // The run steps at the test's events only: left in its ASAP mode, this form's cadencer
        // would also step while Qt handles the events of the other form's set-up.
        Form->Cadencer().SetMode(scene::TGLCadencerMode::cmManual);
        Form->Control(c::cFastAnimation).SetChecked(false);
        Form->Control(c::cUseMultithread).SetChecked(false);
        Form->Control(c::cUseGpu).SetChecked(gpu);
        simulation::testing::WriteQuadGrid(Root.Path() / "body.obj", 5, 4.0f, 0.0f);
        simulation::testing::WriteQuadGrid(Root.Path() / "cloth.obj", 10, 2.0f, 3.0f);
        Meshes = ImportDrapeMeshes(Form->World(), *Form, Root.Path() / "body.obj", Root.Path() / "cloth.obj",
                                   TDrapeSettings{});
        Form->Control(c::cStaticButton).UserActivate();
    }
    void Events(int n)
    {
        for (int i = 0; i < n; ++i)
            Form->RunCommands()->Progress();
    }
    /// The static run stopped: the stop takes effect at the next event.
    void Stop()
    {
        Form->Control(c::cStaticButton).UserActivate();
        Events(1);
    }
    [[nodiscard]] simulation::TGpuExecutor* Device() { return Form->RunCommands()->Run().Gpu(); }

    TTempRoot Root;
    TScriptedServices Services;
    std::unique_ptr<TMainForm> Form;
    TDrapeMeshes Meshes;
};

/// Mean and largest distance between the device run's cloth (pulled from the device) and the
/// processor run's.
void ExpectSamePlace(TRunForm& gpu, TRunForm& cpu, float meanTolerance = cMeanTolerance,
                     float maxTolerance = cMaxTolerance)
{
    ASSERT_TRUE(gpu.Device()->PullParticlePositions(*gpu.Form->World().ClothActor()));
    EXPECT_TRUE(gpu.Form->World().FUseGpu);
    const auto& g = gpu.Form->World().FParticles.FPos;
    const auto& p = cpu.Form->World().FParticles.FPos;
    ASSERT_EQ(g.size(), p.size());
    double sum = 0.0;
    float worst = 0.0f;
    for (std::size_t i = 0; i < g.size(); ++i) {
        sum += foundation::DistanceVector3f(g[i], p[i]);
        worst = std::max(worst, foundation::DistanceVector3f(g[i], p[i]));
    }
    EXPECT_LT(sum / double(g.size()), meanTolerance);
    EXPECT_LT(worst, maxTolerance);
}

TEST(TDeviceUploadTest, GravityChangedMidRunReachesTheDevice)
{
    TRunForm cpu(false);
    TRunForm gpu(true);
    ASSERT_NE(gpu.Device(), nullptr);
    ASSERT_TRUE(gpu.Device()->Ready());
    ASSERT_TRUE(gpu.Form->World().FUseGpu);
    cpu.Events(10);
    gpu.Events(10);

    for (TRunForm* run : {&cpu, &gpu}) {
        run->Form->Control("Gravity value").SetValue(5 * run->Form->Control("Gravity value").Value());
        ASSERT_TRUE(run->Form->World().FGravity);
        EXPECT_LT(run->Form->World().FGravity->FGravity.Y, 0.0f);
    }
    EXPECT_EQ(gpu.Services.Uploads.back(), simulation::TGpuBuffer::gbGravity);
    cpu.Events(30);
    gpu.Events(30);
    ExpectSamePlace(gpu, cpu);
}

// A run on the processor between two device runs moves the cloth and the gravity with the device
// idle: the next device run starts from the world as it is, not from what the device held.
TEST(TDeviceUploadTest, ADeviceRunAfterAProcessorRunStartsFromTheWorld)
{
    TRunForm cpu(false);
    TRunForm gpu(true);
    ASSERT_NE(gpu.Device(), nullptr);
    for (TRunForm* run : {&cpu, &gpu}) {
        run->Events(10);
        run->Stop();
        run->Form->Control(c::cUseGpu).SetChecked(false);
        run->Form->Control(c::cStaticButton).UserActivate();
        run->Form->Control("Gravity value").SetValue(5);
        run->Events(15);
        run->Stop();
    }
    gpu.Form->Control(c::cUseGpu).SetChecked(true);
    for (TRunForm* run : {&cpu, &gpu}) {
        run->Form->Control(c::cStaticButton).UserActivate();
        run->Events(10);
    }
    ASSERT_TRUE(gpu.Device()->Ready());
    ExpectSamePlace(gpu, cpu);
}

// Connection springs shorten at every event of a run. The device's run must pull with the lengths
// the processor's run pulls with: its copy of the rest lengths follows the world's at every event,
// and the cloth ends where the processor's does (within the device solver's own spread: its springs
// are solved in parallel).
TEST(TDeviceUploadTest, ConnectionSpringsShortenOnTheDeviceAsOnTheProcessor)
{
    TRunForm cpu(false);
    TRunForm gpu(true);
    ASSERT_NE(gpu.Device(), nullptr);
    for (TRunForm* run : {&cpu, &gpu}) {
        // The cloth's first row of points tied to its last.
        editing::TInteractionSets sets;
        sets.Actor = run->Form->World().ClothActor();
        for (std::int32_t k = 0; k < 10; ++k) {
            sets.ConnectionSet1.push_back(k);
            sets.ConnectionSet2.push_back(90 + k);
        }
        editing::TCommandContext context(run->Form->World());
        ASSERT_TRUE(editing::AttachConnectionSets(context, sets).Done);
        run->Events(40);
    }
    ASSERT_TRUE(gpu.Device()->Ready());
    const auto& host = gpu.Form->World().FSprings.FRestLength;
    EXPECT_EQ(host, cpu.Form->World().FSprings.FRestLength);
    std::vector<float> device(host.size());
    ASSERT_TRUE(simulation::GpuSolver().Buffers().ReadRaw(simulation::TGpuBuffer::gbSpringRestLengths,
                                                          std::as_writable_bytes(std::span(device))));
    EXPECT_EQ(device, host);

    // Measured on PoCL: a mean of 0.06 and a largest of 0.2 spacings; with the device's lengths
    // left as they were, 0.9 and 3.4.
    ExpectSamePlace(gpu, cpu, 0.25f * cSpacing, cSpacing);
}

// "Attach connection-sets" during a device run with "Double sticks": the second spring pass keeps
// running, its set holding the new springs too.
TEST(TDeviceUploadTest, ConnectionSetsAttachedMidRunReachTheSecondSpringSet)
{
    TRunForm gpu(true);
    ASSERT_NE(gpu.Device(), nullptr);
    gpu.Stop();
    gpu.Form->Control(c::cDoubleSticks).SetChecked(true);
    gpu.Form->Control(c::cStaticButton).UserActivate();
    gpu.Events(5);
    simulation::TSimulationWorld& world = gpu.Form->World();
    ASSERT_TRUE(world.FSecondSpringPass);
    const std::int32_t before = world.FSprings.Count();
    gpu.Form->FInteractionActor = world.ClothActor();
    gpu.Form->FConnectionSet1.AddSerie(0, 1, 10);
    gpu.Form->FConnectionSet2.AddSerie(90, 1, 10);
    gpu.Form->Control("Attach connection-sets").UserActivate();
    ASSERT_EQ(world.FSprings.Count(), before + 10);
    gpu.Events(1);
    ASSERT_TRUE(gpu.Device()->Ready());
    EXPECT_TRUE(simulation::GpuSolver().Buffers().SecondSpringSetCurrent(gpu.Device()->HostData()));
}

} // namespace
} // namespace tl::app::testing
