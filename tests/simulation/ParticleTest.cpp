// A particle's near-vertex query and the force objects' terms on single particles.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "simulation/StepMath.h"
#include "tests/support/SmallWorld.h"

namespace tl::simulation {
namespace {

using testsupport::TSmallWorld;

TEST(TParticleTest, IsNearVertexLooksInItsOwnNearList)
{
    TSmallWorld scene;
    const auto listed = scene.AddFree({0.0f, 0.0f, 0.0f});
    const auto other = scene.AddFree({1.0f, 0.0f, 0.0f});
    TParticle particle(scene.Particles(), listed);
    particle.NearVertices() = {4, 7};
    EXPECT_TRUE(particle.IsNearVertex(7));
    EXPECT_FALSE(particle.IsNearVertex(5));
    EXPECT_FALSE(TParticle(scene.Particles(), other).IsNearVertex(7));
}

TEST(TForceProviderTest, TermsOnSingleParticlesAddUpToTheForcePass)
{
    // Gravity, drag with a steady wind, inflate and the field on particles moving at different
    // speeds (one fast enough for the drag to be held back), with the cloth's normals as displayed.
    TSmallWorld scene;
    TSimulationWorld& world = scene.World();
    world.FAirResistance->FDrag = 0.01f;
    world.FAirResistance->FWindDirection = {0.0f, 0.0f, 1.0f};
    world.FAirResistance->FWindStrength = 3.0f;
    world.FInflate->FStrength = 2.0f;
    world.FForceField->FCentre = {0.0f, -1.0f, 0.0f};
    world.FForceField->FStrength = 0.5f;
    const auto wire = scene.AddFree({0.0f, 0.0f, 0.0f}); // of no actor: no inflate
    for (int v = 0; v < 3; ++v)
        scene.AddFree({float(v), 1.0f, 0.0f});
    auto cloth = std::make_unique<TDynamicActor>();
    cloth->FVertexPositions.resize(3);
    cloth->FVertexNormals = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    cloth->FParticleBase = 1;
    TDynamicActor& actor = world.SetClothActor(std::move(cloth));
    TParticleArrays& p = scene.Particles();
    const std::vector<TVector3f> velocities{{0.5f, 0, 0}, {0, -2.0f, 0}, {0, 0, 0}, {40.0f, 0, 30.0f}};
    for (std::int32_t i = 0; i < p.Count(); ++i) {
        if (i != wire)
            p.FOwnerActor[i] = &actor;
        p.FPrevPos[i] = Sub(p.FPos[i], Scale(velocities[std::size_t(i)], world.FTimeStep));
        p.FReactsToInflate[i] = p.FInForceField[i] = 1;
    }
    p.FReactsToWind[2] = 0;
    p.FMass[1] = 4.0f, p.FInvMass[1] = 0.25f;
    world.AccumulateForces();

    std::mt19937 random(7);
    for (std::int32_t i = 0; i < p.Count(); ++i) {
        const TVector3f pass = p.FForce[i];
        TParticle particle(p, i);
        particle.Force() = {0.0f, 0.0f, 0.0f};
        world.FGravity->ApplyTo(particle);
        world.FAirResistance->ApplyTo(world, particle, random);
        world.FInflate->ApplyTo(particle, actor.FVertexNormals);
        world.FForceField->ApplyTo(particle);
        EXPECT_FLOAT_EQ(particle.Force().X, pass.X) << i;
        EXPECT_FLOAT_EQ(particle.Force().Y, pass.Y) << i;
        EXPECT_FLOAT_EQ(particle.Force().Z, pass.Z) << i;
    }
}

TEST(TForceProviderTest, AirDrawsAFreshGustForEachComponentAndCall)
{
    TSmallWorld scene;
    scene.NoForces();
    TAirResistance& air = *scene.World().FAirResistance;
    air.FDrag = 0.01f;
    air.FWindStrength = 1.0f; // no direction: only the turbulence term blows
    air.FTurbulence = 0.5f;
    TParticle particle(scene.Particles(), scene.AddFree({0.0f, 0.0f, 0.0f}));
    std::mt19937 random(11);
    air.ApplyTo(scene.World(), particle, random);
    const TVector3f first = particle.Force();
    particle.Force() = {0.0f, 0.0f, 0.0f};
    air.ApplyTo(scene.World(), particle, random);
    const TVector3f second = particle.Force();
    EXPECT_FALSE(first.X == first.Y && first.Y == first.Z);
    EXPECT_NE(first.X, second.X);
    // A gust of at most 0.5 on each axis: the drag it gives is at most |g|^3 pi drag.
    const float most = 0.75f * std::sqrt(0.75f) * 3.14159265f * 0.01f;
    for (const TVector3f f : {first, second})
        EXPECT_LE(Length(f), most);
}

} // namespace
} // namespace tl::simulation
