#pragma once
// The per-vertex commands' real scene, shared by their realdata test and their benchmark: the
// female body as the collision item, the casual suit subdivided to about 10,000 vertices as the
// cloth, and the bob haircut as the hair tied to the body, all read as the imports read them.
// Null when the shared assets are missing.
#include <algorithm>
#include <memory>
#include <vector>

#include "app/run/DrapeScene.h"
#include "simulation/DynamicActor.h"
#include "tests/support/TestData.h"

namespace tl::testsupport {

struct TRealCommandScene
{
    std::unique_ptr<app::TDrapeScene> Drape;
    simulation::THairActor* Hair = nullptr;

    [[nodiscard]] simulation::TSimulationWorld& World() const { return Drape->World(); }
    [[nodiscard]] simulation::TCollisionItem& Body() const { return Drape->Item(); }
    [[nodiscard]] simulation::TDynamicActor& Suit() const { return Drape->Garment(); }

    /// The body's vertices above the hair's lowest point: the head region a user would select.
    [[nodiscard]] std::vector<std::int32_t> HeadVertices() const
    {
        float lowest = 1e30f;
        for (const auto& p : Hair->FVertexPositions)
            lowest = std::min(lowest, p.Y);
        std::vector<std::int32_t> head;
        for (std::int32_t v = 0; v < Body().VertexCount(); ++v)
            if (Body().FVertexPositions[std::size_t(v)].Y > lowest)
                head.push_back(v);
        return head;
    }

    [[nodiscard]] static std::unique_ptr<TRealCommandScene> Load()
    {
        const std::filesystem::path body = SharedAsset("female_generic.obj");
        const std::filesystem::path suit = SharedAsset("female_casualsuit01.obj");
        const std::filesystem::path bob = SharedAsset("bob02.obj");
        for (const auto* file : {&body, &suit, &bob})
            if (file->empty() || !std::filesystem::exists(*file))
                return nullptr;
        auto scene = std::make_unique<TRealCommandScene>();
        app::TDrapeSettings settings;
        settings.ItemScale = settings.GarmentScale = app::cDecimetresToHostUnits;
        settings.GarmentSubdivideLength = 1.05f;
        settings.Floor = false;
        scene->Drape = app::TDrapeScene::Load(body, suit, settings);

        simulation::TSimulationWorld& world = scene->World();
        auto hair = std::make_unique<simulation::THairActor>();
        hair->SetHost(world.Host());
        hair->LoadObj(bob);
        for (auto& p : hair->FVertexPositions)
            p = {p.X * app::cDecimetresToHostUnits, p.Y * app::cDecimetresToHostUnits,
                 p.Z * app::cDecimetresToHostUnits};
        hair->FNodeName = hair->FLabel = "bob02";
        hair->FExchangeName = "bob02_JYX";
        hair->FStretchSlack = hair->FSoftnessSlack = 0.01f;
        hair->ComputeNormals();
        simulation::THairActor& added = world.SetHairActor(std::move(hair));
        added.CreateParticlesAndSprings(world);
        added.BuildGrid();
        added.LoadNeighboursFromObj(bob);
        world.FSpringCount = world.FSprings.Count();
        world.SetActiveActor(&scene->Suit());
        scene->Hair = &added;
        return scene;
    }
};

} // namespace tl::testsupport
