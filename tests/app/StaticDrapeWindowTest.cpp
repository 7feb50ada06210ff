// The shared casual suit's static run in the window's core with the window's default controls, the
// body and suit brought in through the DAZ Studio stand-in inside the test's process and standing on
// the default floor as a host's figure does.
#include "tests/app/SuitOnBodyHost.h"

#include "app/window/commands/RunCommands.h"
#include "simulation/DynamicActor.h"

#include <algorithm>
#include <cmath>

namespace tl::app::testing {
namespace {

namespace c = control;
using foundation::TVector3f;

TEST(TStaticDrapeWindowTest, RealDataCasualSuitOnTheFloorSettlesWithTheDefaultControls)
{
    (void)TestApp();
    TTempRoot root;
    TScriptedServices services(root.Path());
    const TSuitOnBodyHost host(root.Path(), services);
    TL_REQUIRE_SHARED_ASSET(fs::path(host.Host || !host.Error.empty() ? "assets" : ""));
    ASSERT_NE(host.Host, nullptr) << host.Error;
    TMainForm form(services);
    UseSettingsFile(form);
    form.FormCreate();
    form.FormShow();
    // One thread: the same steps on every machine.
    form.Control(c::cUseMultithread).SetChecked(false);
    ASSERT_TRUE(form.Control(c::cFloorCollision).Checked());
    ASSERT_EQ(form.Control(c::cFloorHeight).Value(), 0.0);
    for (int click = 0; click < 2; ++click)
        form.Control("Collision").UserActivate();
    ASSERT_EQ(form.World().CollisionItems().size(), 1u);
    form.Control("Host item list").UserActivate(1);
    for (int click = 0; click < 2; ++click)
        form.Control("Cloth").UserActivate();
    const simulation::TDynamicActor* cloth = form.World().ClothActor();
    ASSERT_NE(cloth, nullptr);

    form.Control(c::cStaticButton).UserActivate();
    ASSERT_NE(form.World().FFloor, nullptr);
    const auto& pos = form.World().FParticles.FPos;
    const auto first = pos.begin() + cloth->FParticleBase;
    std::vector<TVector3f> last(first, first + cloth->VertexCount());
    float move = 0.0f;
    // 20 events are a host frame's worth of half a second; the suit is about 53 units tall.
    for (int frame = 0; frame < 20; ++frame) {
        for (int e = 0; e < 20; ++e)
            form.RunCommands()->Progress();
        move = 0.0f;
        for (std::size_t i = 0; i < last.size(); ++i) {
            const TVector3f p = first[std::ptrdiff_t(i)];
            ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z))
                << "vertex " << i << " after " << (frame + 1) * 20 << " events";
            move = std::max(move, std::hypot(p.X - last[i].X, p.Y - last[i].Y, p.Z - last[i].Z));
            last[i] = p;
        }
        EXPECT_LT(move, 2.0f) << "a vertex jumped in the 20 events up to " << (frame + 1) * 20;
    }
    EXPECT_LT(move, 0.2f) << "the suit is still moving";
    form.FormDestroy();
}

} // namespace
} // namespace tl::app::testing
