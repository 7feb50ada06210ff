// The draped scene on llvmpipe: the casual suit on the female body drawn through free forms, probed
// at pixels found by projecting known vertices, and the display following a step of the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/DrapeView.h"
#include "app/run/DrapeScene.h"
#include "tests/support/TestData.h"

namespace tl::app {
namespace {

using foundation::TVector3f;

constexpr foundation::TVector4f cSkin{0.86f, 0.70f, 0.60f, 1.0f};
constexpr foundation::TVector4f cCloth{0.20f, 0.38f, 0.72f, 1.0f};

struct TPixel
{
    int R, G, B;
};

class TDrapeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Body = testsupport::SharedAsset("female_generic.obj");
        Suit = testsupport::SharedAsset("female_casualsuit01.obj");
        TL_REQUIRE_SHARED_ASSET(Body);
        app::TDrapeSettings settings;
        settings.ItemScale = settings.GarmentScale = 0.0410105f;
        settings.Floor = false;
        Scene = app::TDrapeScene::Load(Body, Suit, settings);
        View = std::make_unique<TDrapeView>(96, 160);
        View->Show(Scene->Item(), Body, "Body", cSkin);
        View->Show(Scene->Garment(), Suit, "Suit", cCloth);
        Scene->SetDisplay([this](const simulation::TSimMesh& m, std::span<const TVector3f> v,
                                 std::span<const TVector3f> n) { View->Update(m, v, n); });
        View->FrameCamera();
    }
    void TearDown() override
    {
        if (Scene)
            Scene->SetDisplay(nullptr);
        View.reset();
        Scene.reset();
    }
    /// The snapshot's pixel where the world point shows.
    TPixel PixelAt(render::TGLImage& image, TVector3f world)
    {
        const TVector3f s = View->Buffer().WorldToScreen(world);
        const int x = std::clamp(int(s.X), 0, image.Width() - 1), y = std::clamp(int(s.Y), 0, image.Height() - 1);
        const std::uint8_t* p = image.GetScanLine(y) + x * 4;
        return {p[0], p[1], p[2]};
    }
    /// The frontmost (largest z) vertex of the positions whose height passes the test.
    template <typename Pred>
    static TVector3f Frontmost(const std::vector<TVector3f>& positions, Pred keep)
    {
        TVector3f best{0, 0, -1e30f};
        for (const TVector3f& p : positions)
            if (keep(p) && p.Z > best.Z)
                best = p;
        return best;
    }

    std::filesystem::path Body, Suit;
    std::unique_ptr<app::TDrapeScene> Scene;
    std::unique_ptr<TDrapeView> View;
};

TEST_F(TDrapeViewTest, SuitOnTheBodyShowsAtKnownPixels)
{
    View->Render();
    std::unique_ptr<render::TGLImage> image = View->Snapshot();
    ASSERT_EQ(image->Width(), 96);
    ASSERT_EQ(image->Height(), 160);

    // The corners are the background; the framing leaves a margin around the figure.
    for (const auto& [x, y] : {std::pair{0, 0}, {95, 0}, {0, 159}, {95, 159}}) {
        const std::uint8_t* p = image->GetScanLine(y) + x * 4;
        EXPECT_EQ(p[0], 0xD0) << x << "," << y;
        EXPECT_EQ(p[1], 0xD8) << x << "," << y;
        EXPECT_EQ(p[2], 0xE0) << x << "," << y;
    }
    const auto& suit = Scene->Garment().FVertexPositions;
    const auto& body = Scene->Item().FVertexPositions;
    const float suitTop = std::max_element(suit.begin(), suit.end(), [](auto a, auto b) { return a.Y < b.Y; })->Y;
    const float bodyTop = std::max_element(body.begin(), body.end(), [](auto a, auto b) { return a.Y < b.Y; })->Y;
    ASSERT_LT(suitTop, bodyTop);

    // The face: the frontmost body vertex well above the suit is skin (red over blue), lit.
    const float faceHeight = suitTop + 0.6f * (bodyTop - suitTop);
    const TPixel face = PixelAt(*image, Frontmost(body, [&](TVector3f p) { return p.Y > faceHeight - 0.5f && p.Y < faceHeight + 0.5f; }));
    EXPECT_GT(face.R, face.B + 20);
    EXPECT_GT(face.R, 40);
    // The belly: the frontmost suit vertex a quarter of the way down the suit is cloth (blue over red).
    const float suitBottom = std::min_element(suit.begin(), suit.end(), [](auto a, auto b) { return a.Y < b.Y; })->Y;
    const float bellyHeight = suitTop - 0.25f * (suitTop - suitBottom);
    const TPixel chest = PixelAt(*image, Frontmost(suit, [&](TVector3f p) { return std::abs(p.Y - bellyHeight) < 0.5f; }));
    EXPECT_GT(chest.B, chest.R + 20);
    EXPECT_GT(chest.B, 40);
}

TEST_F(TDrapeViewTest, StepOfTheWorldMovesTheDisplayedVertices)
{
    const mesh::TGLFreeForm& shown = *View->Meshes().Find(Scene->Garment());
    const mesh::TMeshObject& mo = shown.MeshObjects()[0];
    ASSERT_EQ(std::size_t(mo.Vertices().Count()), Scene->Garment().FVertexPositions.size());
    const std::vector<TVector3f> before(mo.Vertices().List(), mo.Vertices().List() + mo.Vertices().Count());

    Scene->Start();
    Scene->HostFrame();
    const auto& now = Scene->Garment().FVertexPositions;
    int moved = 0;
    for (std::int32_t i = 0; i < mo.Vertices().Count(); ++i) {
        ASSERT_EQ(mo.Vertices()[i].X, now[std::size_t(i)].X) << i;
        ASSERT_EQ(mo.Vertices()[i].Y, now[std::size_t(i)].Y) << i;
        ASSERT_EQ(mo.Vertices()[i].Z, now[std::size_t(i)].Z) << i;
        moved += before[std::size_t(i)].Y != now[std::size_t(i)].Y;
    }
    EXPECT_GT(moved, mo.Vertices().Count() / 2); // gravity pulls the suit down
    View->Render(); // the moved mesh draws
}

} // namespace
} // namespace tl::app
