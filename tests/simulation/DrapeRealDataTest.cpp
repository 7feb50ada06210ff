// The casual suit of the shared assets draped statically on the female body, both in host units.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/FloatText.h"
#include "app/run/DrapeScene.h"
#include "tests/support/TestData.h"

namespace tl::simulation {
namespace {

using app::TDrapeMeasures;
using app::TDrapeScene;
using app::TDrapeSettings;

constexpr std::int32_t cSettleFrames = 40; ///< the suit is still after about 25
constexpr float cPlaneTolerance = 0.05f;   ///< program units, about 1 mm

TDrapeSettings RealSettings()
{
    TDrapeSettings settings;
    settings.ItemScale = settings.GarmentScale = app::cDecimetresToHostUnits;
    // The shared meshes stand centred on y = 0, feet far below it: a floor at 0 would cut the body at
    // the hips and throw the trouser legs up through it.
    settings.Floor = false;
    return settings;
}

void Record(const char* name, float value)
{
    ::testing::Test::RecordProperty(name, foundation::FormatGeneralFloat(value, 4));
}

TEST(TDrapeRealDataTest, CasualSuitSettlesOnTheFemaleBody)
{
    const auto body = testsupport::SharedAsset("female_generic.obj");
    const auto suit = testsupport::SharedAsset("female_casualsuit01.obj");
    TL_REQUIRE_SHARED_ASSET(body);
    TL_REQUIRE_SHARED_ASSET(suit);
    const TDrapeSettings settings = RealSettings();
    const auto scene = TDrapeScene::Load(body, suit, settings);
    const float startCentreY = scene->Measure().GarmentCentre.Y;

    // The suit is fitted a little inside the body in places; the first step's collision pass pushes
    // those particles out, and the stretch that costs is the body's doing, not the drape's.
    scene->Start();
    scene->Step();
    const float imposedStretch = scene->Measure().MaxOverStretch;
    for (std::int32_t f = 0; f < cSettleFrames; ++f)
        scene->HostFrame();
    const TDrapeMeasures m = scene->Measure();
    Record("MinPlaneDistance", m.MinPlaneDistance);
    Record("ImposedStretch", imposedStretch);
    Record("MaxOverStretch", m.MaxOverStretch);
    Record("ShareOverStretched", m.ShareOverStretched);
    Record("ShareNearBody", m.ShareNearBody);

    ASSERT_EQ(m.NonFiniteParticles, 0);
    // (a) No particle nearer the body than the collision distance.
    EXPECT_GE(m.MinPlaneDistance, settings.CollisionDistance - cPlaneTolerance);
    // (b) The springs hold: the drape never stretches a spring beyond what the body imposed at the
    // start, and that imposed stretch relaxes rather than grows.
    EXPECT_LE(m.MaxOverStretch, imposedStretch + 0.01f);
    // (c) The suit stays on the body: every particle close to it, and the suit has not slid down.
    EXPECT_GE(m.ShareNearBody, 0.99f);
    EXPECT_GT(m.GarmentCentre.Y, startCentreY - 1.0f);
}

TEST(TDrapeRealDataTest, SelfCollisionKeepsTheSuitAsCloseAndAsLittleStretched)
{
    const auto body = testsupport::SharedAsset("female_generic.obj");
    const auto suit = testsupport::SharedAsset("female_casualsuit01.obj");
    TL_REQUIRE_SHARED_ASSET(body);
    TL_REQUIRE_SHARED_ASSET(suit);
    TDrapeSettings settings = RealSettings();
    const auto plain = TDrapeScene::Load(body, suit, settings);
    settings.SelfCollision = true;
    const auto self = TDrapeScene::Load(body, suit, settings);
    plain->Drape(cSettleFrames);
    self->Drape(cSettleFrames);

    // The lists were built at import and packed at the start: nearly every particle still collides
    // with the rest of the suit, and never with a vertex of its own faces within the search distance.
    const TDynamicActor& garment = self->Garment();
    ASSERT_EQ(garment.FSelfCollisionStarts.size(), std::size_t(garment.VertexCount()) + 1);
    std::int32_t colliding = 0;
    for (std::int32_t v = 0; v < garment.VertexCount(); ++v)
        colliding += self->World().FParticles.FNoSelfCollision[std::size_t(garment.FParticleBase + v)] ? 0 : 1;
    EXPECT_GE(colliding, garment.VertexCount() * 9 / 10);
    for (std::size_t f = 0; f < garment.FTriangles.size(); f += 3)
        for (int c = 0; c < 3; ++c) {
            const std::int32_t a = garment.FTriangles[f + c], b = garment.FTriangles[f + (c + 1) % 3];
            const bool excluded = self->World().FParticles.FNoSelfCollision[std::size_t(garment.FParticleBase + a)];
            const bool near = foundation::DistanceVector3f(garment.FStartVertices[std::size_t(a)],
                                                           garment.FStartVertices[std::size_t(b)]) <
                              settings.SelfSearchDistance;
            ASSERT_TRUE(excluded || !near || garment.IsNeighbour(a, b)) << "face " << f / 3;
        }

    const TDrapeMeasures off = plain->Measure();
    const TDrapeMeasures on = self->Measure();
    Record("SelfMinPlaneDistance", on.MinPlaneDistance);
    Record("SelfMaxOverStretch", on.MaxOverStretch);
    Record("SelfShareOverStretched", on.ShareOverStretched);
    ASSERT_EQ(on.NonFiniteParticles, 0);
    EXPECT_GE(on.MinPlaneDistance, settings.CollisionDistance - cPlaneTolerance);
    EXPECT_GE(on.ShareNearBody, off.ShareNearBody - 0.005f);
    EXPECT_LE(on.MaxBodyDistance, off.MaxBodyDistance + 0.5f);
    EXPECT_LE(on.MaxOverStretch, off.MaxOverStretch + 0.01f);
    EXPECT_LE(on.ShareOverStretched, off.ShareOverStretched + 0.005f);
}

} // namespace
} // namespace tl::simulation
