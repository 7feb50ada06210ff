// The shared casual suit's static run in the window's core with the window's default controls, the
// body and suit brought in through the DAZ Studio stand-in inside the test's process and standing on
// the default floor as a host's figure does.
#include "tests/app/WindowTestSupport.h"

#include "app/window/RunCommands.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "tests/support/TestData.h"
#include "tools/dazhost/DazHost.h"

#include <algorithm>
#include <cmath>

namespace tl::app::testing {
namespace {

namespace c = control;
using foundation::TVector3f;

TEST(TStaticDrapeWindowTest, RealDataCasualSuitOnTheFloorSettlesWithTheDefaultControls)
{
    const float lift = testsupport::SharedAssetFloorLift("female_generic.obj");
    const std::string body = testsupport::SharedAssetInHostUnits("female_generic.obj", lift);
    const std::string suit = testsupport::SharedAssetInHostUnits("female_casualsuit01.obj", lift);
    TL_REQUIRE_SHARED_ASSET(fs::path(body.empty() || suit.empty() ? "" : "assets"));
    (void)TestApp();
    TTempRoot root;
    TScriptedServices services(root.Path());
    WriteFile(root.Path() / "body.obj", body);
    WriteFile(root.Path() / "suit.obj", suit);
    fs::create_directories(root.Path() / "Exchange");
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = QString::fromStdString((root.Path() / "Exchange").string());
    tools::TDazHost host(options);
    QString error;
    ASSERT_TRUE(host.LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    ASSERT_TRUE(host.AddObjNode("Body", QString::fromStdString((root.Path() / "body.obj").string()), error));
    ASSERT_TRUE(host.AddObjNode("Suit", QString::fromStdString((root.Path() / "suit.obj").string()), error));
    host.Prepare();
    services.HostListReply.clear();
    services.OnPump = [&] { host.RunPendingScript(); };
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
