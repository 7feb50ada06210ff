// The scene buffer on llvmpipe: a frame probed at known pixels, picking, the conversions between the
// window and the world, snapshots and renders into pictures.
#include "foundation/Assert.h"
#include "render/GLImage.h"
#include "render/OpenGLAdapter.h"
#include "render/Texture.h"
#include "scene/view/SceneBuffer.h"
#include "scene/objects/Primitives.h"
#include "scene/SceneObjects.h"
#include "tests/scene/gl/SceneGLFixture.h"
#include "tests/scene/gl/view/AnsweringGuiServices.h"
#include "tests/support/EglFixture.h"
#include "tests/support/PixelProbe.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace tl::scene;
using namespace tl::render;
using namespace tl::testsupport;

namespace {

constexpr TColor cBlueBackground = 0x00FF0000; // blue in a TColor: red in the low byte

// Each test gets its own scene, a camera 10 units out on +Z looking at the origin, and a 64 x 64
// off-screen viewer, so the origin lands on pixel (32, 32). SetUp renders nothing, and there is no
// rendering context before the first render: a test that reads pixels or uses RenderingContext()
// has to render first.
class TSceneBufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureServiceContext();
        Scene = std::make_unique<TGLScene>();
        Camera = &Scene->Objects().AddNewChild<TGLCamera>();
        Camera->Position().SetPoint(0, 0, 10);
        Viewer = std::make_unique<TGLMemoryViewer>();
        Viewer->SetWidth(64);
        Viewer->SetHeight(64);
        Viewer->SetCamera(Camera);
        Viewer->Buffer().SetBackgroundColor(cBlueBackground);
    }
    void TearDown() override
    {
        // The viewer goes first because it was given a pointer to the camera, which lives in the
        // scene.
        Viewer.reset();
        Scene.reset();
    }
    // Adds a cube under the scene's root and returns a reference to it; the scene keeps the
    // object, so the reference must not be used after TearDown.
    TUnitCube& AddCube(float r, float g, float b, float x, float y, float z, const char* name = "")
    {
        TUnitCube& cube = Scene->Objects().AddNewChild<TUnitCube>();
        cube.SetName(name);
        // Without lighting the diffuse colour reaches the pixel unchanged, so (1, 0, 0) reads back
        // as exactly 255, 0, 0 and the tests can compare for equality.
        cube.Material().SetMaterialOptions({tl::render::TMaterialOption::moNoLighting});
        cube.Material().FrontProperties().Diffuse().SetColor(r, g, b, 1);
        cube.Position().SetPoint(x, y, z);
        return cube;
    }
    /// The pixel (x, y) of the buffer's colour buffer, y counted from the bottom.
    TRGBA8 Pixel(int x, int y)
    {
        // The context is current only during the read, because a finished render leaves it
        // inactive. The pointer is not checked, so a render must have come before.
        TGLContext& context = *Viewer->Buffer().RenderingContext();
        context.Activate();
        const TRGBA8 p = ReadPixel(x, y);
        context.Deactivate();
        return p;
    }

    // Declared before Viewer: members are destroyed in reverse order, so the viewer goes before
    // the scene here too.
    std::unique_ptr<TGLScene> Scene;
    // Not owned: it points at a child of the scene's root and is valid from SetUp to TearDown.
    TGLCamera* Camera = nullptr;
    std::unique_ptr<TGLMemoryViewer> Viewer;
};

TEST_F(TSceneBufferTest, FrameClearsToTheBackgroundAndDrawsTheTree)
{
    AddCube(1, 0, 0, 0, 0, 0);
    int after = 0;
    Viewer->Buffer().AfterRender = [&](tl::foundation::TObject&) { ++after; };
    Viewer->Render();
    EXPECT_EQ(Pixel(32, 32), (TRGBA8{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(2, 2).B, 255);
    EXPECT_EQ(Pixel(2, 2).R, 0);
    EXPECT_EQ(Viewer->Buffer().FrameCount(), 1);
    EXPECT_EQ(after, 1);
    // The pass must have cleared its flag and released the context by the time Render returns;
    // Pixel and later renders count on that.
    EXPECT_FALSE(Viewer->Buffer().Rendering());
    EXPECT_FALSE(Viewer->Buffer().RenderingContext()->Active());

    // A render asked for from inside a pass does nothing and counts no frame.
    Viewer->Buffer().BeforeRender = [&](tl::foundation::TObject&) { Viewer->Buffer().Render(); };
    // BeforeRender runs inside the pass, so a nested Render that was not ignored would call the
    // handler again without end. Only the outer call counts: 1 becomes 2.
    Viewer->Render();
    EXPECT_EQ(Viewer->Buffer().FrameCount(), 2);
}

TEST_F(TSceneBufferTest, PassFillsTheRecordAndInitialisesWaitingObjectsOnce)
{
    // Logs its name when it is initialised, with a suffix only if a context is current on this
    // thread and the record carries the GL states, so one string checks both the order and the
    // conditions.
    struct TWaiting : IGLInitializable
    {
        std::vector<std::string>* Log;
        std::string Name;
        void InitializeWithContext(TGLScene&, TRenderContextInfo& rci) override
        {
            Log->push_back(Name + (ThreadCurrentContext() && rci.GLStates ? " with context" : ""));
        }
    };
    std::vector<std::string> log;
    TWaiting a, b;
    a.Log = b.Log = &log;
    a.Name = "a";
    b.Name = "b";
    Scene->InitializableObjects() = {&a, &b};
    TRenderContextInfo seen;
    // The record is copied because the checks read it after the passes have ended; the second
    // render overwrites the copy of the first.
    Viewer->Buffer().InitiateRendering = [&](tl::foundation::TObject&, TRenderContextInfo& rci) { seen = rci; };
    Viewer->Render();
    Viewer->Render();
    // The list was {a, b}, so it is worked off from its end. Two renders but two entries: an
    // object already initialised is not called again by the next pass.
    EXPECT_EQ(log, (std::vector<std::string>{"b with context", "a with context"}));
    EXPECT_EQ(seen.drawState, TDrawState::dsRendering);
    EXPECT_EQ(seen.viewPortSizeX, 64);
    EXPECT_EQ(seen.buffer, &Viewer->Buffer());
    EXPECT_EQ(seen.scene, Scene.get());
    EXPECT_FALSE(seen.ignoreMaterials);
    // The camera values are world ones: it stands at z = 10, looks along -Z and has +Y up.
    EXPECT_NEAR(seen.cameraPosition.Z, 10, 1e-5f);
    EXPECT_NEAR(seen.cameraDirection.Z, -1, 1e-5f);
    EXPECT_NEAR(seen.cameraUp.Y, 1, 1e-5f);
    const TVector4f ambient = Viewer->Buffer().AmbientColor().Color();
    EXPECT_EQ(seen.sceneAmbientColor.X, ambient.X);
    EXPECT_EQ(seen.sceneAmbientColor.W, ambient.W);
    EXPECT_EQ(seen.materialLibrary, nullptr);
    EXPECT_EQ(seen.lights, nullptr);
    EXPECT_EQ(seen.currentMaterialLevel, TGLMaterialLevel::mlAuto);
    EXPECT_EQ(seen.primitiveMask, 0x1FFE);
    EXPECT_EQ(seen.orderCounter, 0);
}

TEST_F(TSceneBufferTest, FailingPassLeavesTheBufferIdleAndDeactivated)
{
    AddCube(1, 0, 0, 0, 0, 0);
    // The handler throws inside the pass, when the rendering flag is already set. If the flag
    // stayed set, the next Render would count as nested and draw nothing; the second half of the
    // test would then miss the red cube.
    Viewer->Buffer().BeforeRender = [](tl::foundation::TObject&) { throw std::runtime_error("handler failed"); };
    EXPECT_ANY_THROW(Viewer->Render());
    EXPECT_FALSE(Viewer->Buffer().Rendering());
    EXPECT_FALSE(Viewer->Buffer().RenderingContext()->Active());
    Viewer->Buffer().BeforeRender = nullptr;
    Viewer->Render();
    EXPECT_EQ(Pixel(32, 32), (TRGBA8{255, 0, 0, 255}));
}

TEST_F(TSceneBufferTest, SnapshotHoldsThePixelsOfTheFrame)
{
    AddCube(0, 1, 0, 1, 0, 0);
    Viewer->Render();
    std::unique_ptr<TGLImage> image = Viewer->Buffer().CreateSnapShot();
    ASSERT_EQ(image->Width(), 64);
    ASSERT_EQ(image->Height(), 64);
    // The image is compared with direct reads of the same pixels, at the centre, beside it and
    // near two opposite corners.
    for (const auto& [x, y] : {std::pair{32, 32}, {45, 32}, {3, 60}, {60, 3}}) {
        const TRGBA8 expected = Pixel(x, y);
        // Both sides count rows from the bottom, so y needs no flip. A pixel takes four bytes: x =
        // 45 starts at byte 180 of its row.
        const std::uint8_t* p = image->GetScanLine(y) + x * 4;
        // Alpha is copied from the expected value, so only red, green and blue are compared.
        EXPECT_EQ((TRGBA8{p[0], p[1], p[2], expected.A}), expected) << x << "," << y;
    }
}

TEST_F(TSceneBufferTest, RenderToBitmapDrawsAtThePictureSize)
{
    AddCube(1, 1, 0, 0, 0, 0);
    Viewer->Render();
    // A picture larger than the view, of another shape: the scene is drawn at the picture's size.
    QImage picture(100, 80, QImage::Format_RGB888);
    // Black is neither the cube's colour nor the background's, so a pixel the render did not reach
    // shows up as a failure.
    picture.fill(Qt::black);
    Viewer->Buffer().RenderToBitmap(picture, 96);
    EXPECT_EQ(picture.pixel(50, 40), qRgb(255, 255, 0));
    // This pixel lies outside 64 x 64: drawing at the view's size instead of the picture's would
    // leave it black.
    EXPECT_EQ(picture.pixel(98, 78), qRgb(0, 0, 255));
    EXPECT_EQ(picture.pixel(1, 1), qRgb(0, 0, 255));
    // The window context and its viewport are back.
    EXPECT_EQ(Viewer->Buffer().Width(), 64);
    EXPECT_EQ(Viewer->Buffer().Height(), 64);
    Viewer->Render();
    EXPECT_EQ(Pixel(32, 32), (TRGBA8{255, 255, 0, 255}));
}

TEST_F(TSceneBufferTest, RenderToFileOnAnUnwritablePathRaisesAndWritesNothing)
{
    Viewer->Render();
    const std::string path = "/nonexistent-folder/picture.bmp";
    // The folder does not exist, so the file cannot be created; the error has to reach the caller
    // and still leave the buffer idle.
    EXPECT_ANY_THROW(Viewer->Buffer().RenderToFile(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(Viewer->Buffer().Rendering());
}

TEST_F(TSceneBufferTest, RenderToFileWritesTheTypeItsNameSays)
{
    namespace fs = std::filesystem;
    const tl::testsupport::TTestFolder ownFolder("tl-pictures");
    const fs::path& dir = ownFolder.Path();
    AddCube(1, 0, 0, 0, 0, 0);
    Viewer->Render();
    struct Case
    {
        const char* name;
        std::string signature; ///< the first bytes of the file; empty: refused
    };
    // The type follows the extension, whatever its case, and names with another extension or none
    // are refused. In "\x89PNG" the hex escape ends at the P, which is no hex digit.
    const Case cases[] = {{"shot.bmp", "BM"}, {"shot.png", "\x89PNG"}, {"shot.PNG", "\x89PNG"},
                          {"shot.jpg", "\xFF\xD8\xFF"}, {"shot.jpeg", "\xFF\xD8\xFF"}, {"shot.gif", ""},
                          {"shot.tiff", ""}, {"shot", ""}};
    for (const Case& c : cases) {
        const fs::path file = dir / c.name;
        if (c.signature.empty()) {
            // Counts the passes, to show that a refused name is turned down before anything is
            // drawn.
            int frames = 0;
            Viewer->Buffer().BeforeRender = [&](tl::foundation::TObject&) { ++frames; };
            EXPECT_THROW(Viewer->Buffer().RenderToFile(file.string()), std::invalid_argument) << c.name;
            // The handler refers to the local `frames`, so it must be removed before this block
            // ends; the next render would otherwise write to a dead variable.
            Viewer->Buffer().BeforeRender = nullptr;
            EXPECT_EQ(frames, 0) << "refused before drawing: " << c.name;
            EXPECT_FALSE(fs::exists(file)) << c.name;
            continue;
        }
        Viewer->Buffer().RenderToFile(file.string());
        std::ifstream in(file, std::ios::binary);
        // Filled with zero bytes to the length of the signature: a file that is too short leaves
        // some of them in place and fails the comparison.
        std::string head(c.signature.size(), '\0');
        in.read(head.data(), std::streamsize(head.size()));
        EXPECT_EQ(head, c.signature) << c.name;
        QImage back(QString::fromStdString(file.string()));
        ASSERT_FALSE(back.isNull()) << c.name;
        // Limits instead of exact values, because JPEG is lossy and the red may come back slightly
        // changed.
        EXPECT_GT(qRed(back.pixel(32, 32)), 200) << c.name;
        EXPECT_LT(qBlue(back.pixel(32, 32)), 60) << c.name;
    }
    // An old file is answered Yes and replaced; a user's own "shot.png.part" stays as it is.
    tl::testsupport::TAnsweringGuiServices yes(true);
    const fs::path old = dir / "shot.png", users = dir / "shot.png.part";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // render starts.
    std::ofstream(users) << "mine";
    Viewer->Buffer().RenderToFile(old.string());
    // Only this render meets an existing file. In the loop above each name was new, provided the
    // file system tells shot.png from shot.PNG.
    EXPECT_EQ(yes.Questions.size(), 1u);
    EXPECT_FALSE(QImage(QString::fromStdString(old.string())).isNull());
    std::string mine;
    std::getline(std::ifstream(users), mine);
    EXPECT_EQ(mine, "mine");
    // Five pictures (bmp, png, PNG, jpg, jpeg) and the user's shot.png.part make 6; a temporary
    // file left behind would make it 7.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6) << "no temporary file left";
    fs::remove_all(dir);
}

TEST_F(TSceneBufferTest, PickingReturnsTheNearestObjectFirst)
{
    // The far cube is added first, so the order of the tree cannot give the expected result by
    // chance. The front faces are 12.5 and 7.5 units from the camera.
    TUnitCube& far = AddCube(1, 0, 0, 0, 0, -3, "far");
    TUnitCube& near = AddCube(0, 1, 0, 0, 0, 2, "near");
    TUnitCube& aside = AddCube(0, 0, 1, 2.5f, 0, 0, "aside");
    std::vector<std::string> picked;
    for (TUnitCube* c : {&far, &near, &aside})
        c->SetOnPicked([&](TGLBaseSceneObject& o) { picked.push_back(o.Name()); });
    Viewer->Render();
    EXPECT_EQ(Viewer->Buffer().GetPickedObject(32, 32), &near);
    // One object is returned, but the handlers of both cubes under the pixel run, nearest first;
    // the cube hidden behind the other one is hit too.
    EXPECT_EQ(picked, (std::vector<std::string>{"near", "far"}));

    // An area of 8 x 8 pixels around the centre. It gives the same two cubes, sorted by distance,
    // and `aside` stays out of it.
    std::unique_ptr<TGLPickList> list = Viewer->Buffer().GetPickedObjects({28, 28, 36, 36});
    ASSERT_EQ(list->Count(), 2);
    EXPECT_LT(list->Near(0), list->Near(1));
    EXPECT_EQ(list->FindObject(&far), 1);
    // An object that is not in the list, here null, gives -1 instead of an error.
    EXPECT_EQ(list->FindObject(nullptr), -1);

    struct Case { int x, y; TGLBaseSceneObject* expected; };
    // An empty spot and two points outside the viewport: the answer is null and no handler may
    // run.
    for (const Case& c : {Case{2, 2, nullptr}, Case{-50, 10, nullptr}, Case{500, 500, nullptr}}) {
        picked.clear();
        EXPECT_EQ(Viewer->Buffer().GetPickedObject(c.x, c.y), c.expected) << c.x << "," << c.y;
        EXPECT_TRUE(picked.empty());
    }
    EXPECT_FALSE(Viewer->Buffer().Rendering());
}

TEST_F(TSceneBufferTest, PickingGrowsTheSelectBufferUntilAllHitsFit)
{
    std::vector<TUnitCube*> cubes;
    for (int i = 0; i < 20; ++i)
        cubes.push_back(&AddCube(1, 1, 1, 0, 0, -float(i)));
    Viewer->Render();
    // Twenty cubes stand one behind the other, while the last argument allows for 3 hits only. All
    // 20 must still come back, none cut off and none listed twice.
    std::unique_ptr<TGLPickList> list = Viewer->Buffer().GetPickedObjects({31, 31, 33, 33}, 3);
    ASSERT_EQ(list->Count(), 20);
    // Cube i stands at z = -i, so sorting by distance gives the order in which they were added.
    EXPECT_EQ(list->Hit(0), cubes[0]);
    EXPECT_EQ(list->Hit(19), cubes[19]);
}

TEST_F(TSceneBufferTest, ScreenAndWorldRoundTrip)
{
    // The conversions work with the matrices of the last frame, so one has to be drawn first.
    Viewer->Render();
    TGLSceneBuffer& buffer = Viewer->Buffer();
    for (const TVector3f& p : {TVector3f{0, 0, 0}, TVector3f{1.5f, -0.5f, 2}, TVector3f{-2, 1, -5}}) {
        const TVector3f s = buffer.WorldToScreen(p);
        const TVector3f w = buffer.ScreenToWorld(s);
        EXPECT_NEAR(w.X, p.X, 1e-3f);
        EXPECT_NEAR(w.Y, p.Y, 1e-3f);
        EXPECT_NEAR(w.Z, p.Z, 1e-3f);
    }
    // The origin is seen at the centre; mouse y runs downwards.
    const TVector3f centre = buffer.WorldToScreen(TVector3f{0, 0, 0});
    EXPECT_NEAR(centre.X, 32, 1e-3f);
    EXPECT_NEAR(centre.Y, 32, 1e-3f);
    const TVector3f up = buffer.WorldToScreen(TVector3f{0, 1, 0});
    // A point higher in the world gets a larger Y, so WorldToScreen counts rows from the bottom of
    // the view.
    EXPECT_GT(up.Y, centre.Y);
    TVector4f hit{};
    // The plane is z = 0, given by a point and a normal. The ray through the screen position of
    // (0, 1, 0) must meet it at that same point, hence Y = 1.
    ASSERT_TRUE(buffer.ScreenVectorIntersectWithPlane({up.X, up.Y, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, hit));
    EXPECT_NEAR(hit.Y, 1, 1e-3f);
    // The four-component forms: the same points, W 1 for a world point and 0 for a screen point.
    const TVector4f s4 = buffer.WorldToScreen(TVector4f{0, 1, 0, 1});
    EXPECT_NEAR(s4.Y, up.Y, 1e-3f);
    EXPECT_EQ(s4.W, 0);
    const TVector4f w4 = buffer.ScreenToWorld(s4);
    EXPECT_NEAR(w4.Y, 1, 1e-3f);
    EXPECT_EQ(w4.W, 1);
    // The overloads with three and four components must agree on the direction through a pixel,
    // and on the way back to the screen.
    const TVector3f v3 = buffer.ScreenToVector(TVector3f{up.X, up.Y, 0});
    const TVector4f v4 = buffer.ScreenToVector(TVector4f{up.X, up.Y, 0, 0});
    EXPECT_NEAR(v3.Y, v4.Y, 1e-6f);
    EXPECT_NEAR(buffer.VectorToScreen(v3).Y, buffer.VectorToScreen(v4).Y, 1e-3f);
}

TEST_F(TSceneBufferTest, PickingLeavesTheFramesConversionsAsTheyWere)
{
    AddCube(1, 0, 0, 0, 0, 0);
    Viewer->Render();
    TGLSceneBuffer& buffer = Viewer->Buffer();
    const TVector3f world = buffer.ScreenToWorld(50, 50);
    const TVector4f ray = buffer.ScreenToVector(50, 50);
    // A copy taken before the pick. If picking left a changed projection behind, the conversions
    // and this comparison would both differ afterwards.
    const TMatrix4f projection = buffer.ProjectionMatrix();
    // The translation is in the last row of the matrix, so [3][2] is the view-space Z of the
    // world's origin.
    EXPECT_FLOAT_EQ(buffer.ViewMatrix()[3][2], -10.0f) << "the camera 10 units out";
    EXPECT_TRUE(tl::foundation::IdenticalMatrix4f(buffer.ModelMatrix(), tl::foundation::cIdentityMatrix4f));
    // The pick has to hit the cube, otherwise the comparison below would prove nothing about a
    // real pick.
    ASSERT_NE(buffer.GetPickedObject(32, 32), nullptr);
    const TVector3f afterWorld = buffer.ScreenToWorld(50, 50);
    const TVector4f afterRay = buffer.ScreenToVector(50, 50);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(afterWorld[i], world[i]) << i;
        EXPECT_FLOAT_EQ(afterRay[i], ray[i]) << i;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(buffer.ProjectionMatrix()[r][c], projection[r][c]) << r << c;
}

TEST_F(TSceneBufferTest, PixelReadsCountMouseRowsFromTheTop)
{
    // A red cube fills the upper half exactly: mouse rows 0..31 show it, rows 32..63 the background.
    TUnitCube& cube = AddCube(1, 0, 0, 0, 1, 0);
    // Twice the size and centred at y = 1, the cube spans y from 0 to 2. Its underside lies in the
    // camera's horizontal plane and is seen edge-on, so the border falls exactly between rows 31
    // and 32.
    cube.Scale().SetVector(2, 2, 2);
    Viewer->Render();
    TGLSceneBuffer& buffer = Viewer->Buffer();
    const TColor red = 0x0000FF;
    struct Case
    {
        int y;
        TColor color;
        bool cube;
    };
    for (const Case& c : {Case{0, red, true}, Case{31, red, true}, Case{32, cBlueBackground, false},
                          Case{63, cBlueBackground, false}}) {
        // These reads count rows from the top, unlike Pixel: row 31 here is row 32 from the bottom
        // in a view 64 high.
        EXPECT_EQ(buffer.GetPixelColor(32, c.y), c.color) << c.y;
        // Where nothing was drawn the depth buffer still holds its clear value of 1, so a smaller
        // depth means the cube.
        const float depth = buffer.GetPixelDepth(32, c.y);
        if (c.cube)
            EXPECT_LT(depth, 1.0f) << c.y;
        else
            EXPECT_EQ(depth, 1.0f) << c.y;
    }
    // Rows run from 0 to 63, so 64 is the first one outside; the read gives 0 instead of failing.
    EXPECT_EQ(buffer.GetPixelColor(32, 64), TColor(0)) << "outside the viewport";
}

TEST_F(TSceneBufferTest, FrozenImageIsRedrawnWhateverTheSceneDoes)
{
    TUnitCube& cube = AddCube(1, 0, 0, 0, 0, 0);
    Viewer->Buffer().Freeze();
    EXPECT_FALSE(Viewer->Buffer().Freezed()) << "nothing to freeze without a context";
    Viewer->Render();
    Viewer->Buffer().Freeze();
    EXPECT_TRUE(Viewer->Buffer().Freezed());
    // Both the scene and the view size change while frozen; neither may reach the picture.
    cube.SetVisible(false);
    Viewer->Buffer().Resize(0, 0, 32, 32);
    Viewer->Render();
    // In a 32 x 32 view the last pixel is (31, 31), so red at (32, 32) can only come from the
    // frozen image at its old size.
    EXPECT_EQ(Pixel(32, 32), (TRGBA8{255, 0, 0, 255})) << "the frozen image keeps its size";
    // The first Render is one frame and the pass Freeze makes for its image is the other; the
    // Render after it adds none.
    EXPECT_EQ(Viewer->Buffer().FrameCount(), 2) << "redraws of a frozen image are not frames";
    Viewer->Buffer().Melt();
    Viewer->Buffer().Resize(0, 0, 64, 64);
    Viewer->Render();
    // After Melt the scene is drawn again, and with the cube hidden the centre shows the
    // background.
    EXPECT_EQ(Pixel(32, 32).B, 255);
}

TEST_F(TSceneBufferTest, FreezeKeepsTheFrameAsDrawnBeforeItsSwap)
{
    AddCube(1, 0, 0, 0, 0, 0);
    TGLSceneBuffer& buffer = Viewer->Buffer();
    // After its swap a frame's buffer is undefined: here it turns green.
    buffer.AfterRender = [&](tl::foundation::TObject&) {
        TGLContext& context = *buffer.RenderingContext();
        // The context is no longer current when AfterRender runs, so the handler has to activate
        // it and release it again.
        context.Activate();
        context.GLStates().SetColorClearValue({0, 1, 0, 1});
        CurrentGL().Clear(GL_COLOR_BUFFER_BIT);
        context.Deactivate();
    };
    Viewer->Render();
    buffer.Freeze();
    // With the handler still set, the next render could be painted green as well, and the pixels
    // would say nothing about the frozen image.
    buffer.AfterRender = nullptr;
    Viewer->Render();
    // An image taken after the handler's clear would be green at both pixels.
    EXPECT_EQ(Pixel(32, 32), (TRGBA8{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(2, 2), (TRGBA8{0, 0, 255, 255}));
}

TEST_F(TSceneBufferTest, CaptureKeepsEachFrameForSnapshotsWithoutDrawingAgain)
{
    AddCube(1, 0, 0, 0, 0, 0);
    TGLSceneBuffer& buffer = Viewer->Buffer();
    int frames = 0;
    buffer.BeforeRender = [&](tl::foundation::TObject&) { ++frames; };
    Viewer->Render();
    EXPECT_EQ(buffer.CapturedFrame(), nullptr) << "nobody asked";
    buffer.BeginFrameCapture();
    Viewer->Render();
    ASSERT_NE(buffer.CapturedFrame(), nullptr);
    // The snapshot has to come from the captured frame: the pass counter stays at 2, one for each
    // Render above.
    const QImage picture = buffer.CreateSnapShotBitmap();
    EXPECT_EQ(frames, 2);
    ASSERT_EQ(picture.size(), QSize(64, 64));
    // The mask drops alpha, which the snapshot need not set; what is left is red, green, blue from
    // the high byte down.
    EXPECT_EQ(picture.pixel(32, 32) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture.pixel(2, 2) & 0xFFFFFF, 0x0000FFu);
    // A resize throws the captured frame away, so a snapshot cannot return a picture of the old
    // size.
    buffer.Resize(0, 0, 32, 32);
    EXPECT_EQ(buffer.CapturedFrame(), nullptr) << "a frame of another size";
    buffer.EndFrameCapture();
    Viewer->Render();
    // Once capturing has ended, a render keeps no frame, just as before it began.
    EXPECT_EQ(buffer.CapturedFrame(), nullptr);
}

TEST_F(TSceneBufferTest, StructuralSettingsReachTheNewContext)
{
    Viewer->Render();
    // The buffer bits and the layer belong to the context itself and cannot be changed in place,
    // so the old context goes and the next Render creates one with the new values.
    Viewer->Buffer().SetAccumBufferBits(16);
    Viewer->Buffer().SetLayer(TGLContextLayer::clOverlay1);
    EXPECT_FALSE(Viewer->Buffer().RCInstantiated()) << "the memory viewer drops its context";
    Viewer->Render();
    ASSERT_TRUE(Viewer->Buffer().RCInstantiated());
    EXPECT_EQ(Viewer->Buffer().RenderingContext()->AccumBits(), 16);
    EXPECT_EQ(Viewer->Buffer().RenderingContext()->Layer(), TGLContextLayer::clMainPlane)
        << "EGL has only the main plane";
}

TEST_F(TSceneBufferTest, UnbalancedMatrixStacksFailTheirAssertions)
{
    Viewer->Render();
    TGLSceneBuffer& buffer = Viewer->Buffer();
    buffer.RenderingContext()->Activate();
    // Nothing has been pushed outside a pass, so each pop meets an empty stack and must raise
    // instead of reading below it.
    EXPECT_THROW(buffer.PopViewMatrix(), tl::foundation::EAssertionFailed);
    EXPECT_THROW(buffer.PopProjectionMatrix(), tl::foundation::EAssertionFailed);
    buffer.RenderingContext()->Deactivate();
    // Pushes without a matching pop inside the pass; the check at the end of the pass has to
    // notice it.
    buffer.PostRender = [&](tl::foundation::TObject&) { buffer.PushViewMatrix(tl::foundation::cIdentityMatrix4f); };
    try {
        Viewer->Render();
        ADD_FAILURE() << "no assertion";
    } catch (const tl::foundation::EAssertionFailed& e) {
        // rfind with position 0 matches at the start only: the message must begin with this text,
        // whatever follows it.
        EXPECT_EQ(std::string(e.what()).rfind("Unbalance Push/PopViewMatrix.", 0), 0u) << e.what();
    }
    EXPECT_FALSE(buffer.Rendering());
}

TEST_F(TSceneBufferTest, DepthGivesTheWorldPointUnderThePixel)
{
    AddCube(1, 0, 0, 0, 0, 0);
    Viewer->Render();
    TGLSceneBuffer& buffer = Viewer->Buffer();
    // Reads the depth under the pixel and converts it to a world point. The cube's front face is
    // at z = 0.5 and the camera at z = 10, which gives the distance 9.5 below.
    const TVector4f p = buffer.PixelRayToWorld(32, 32);
    EXPECT_NEAR(p.Z, 0.5f, 0.02f) << "the cube's front face";
    EXPECT_NEAR(buffer.PixelToDistance(32, 32), 9.5f, 0.05f);
    TVector4f hit{};
    // The plane is y = -1. Screen y counts from the bottom, so 24 is below the centre at 32 and
    // the ray runs downwards to meet it.
    ASSERT_TRUE(buffer.ScreenVectorIntersectWithPlaneXZ({32, 24, 0, 0}, -1, hit));
    EXPECT_NEAR(hit.Y, -1, 1e-3f);
    EXPECT_EQ(hit.W, 0);
    // OpenGL guarantees at least 8 fixed-function lights.
    EXPECT_GE(buffer.GetLimit(TLimitType::limLights), 8);
    EXPECT_EQ(buffer.GetLimit(TLimitType::limDepthBits), 24);
}

TEST(SceneBufferSettings, WritersCompareFirstAndClampTheViewport)
{
    TGLSceneBuffer buffer;
    int changes = 0, structural = 0;
    buffer.OnChange = [&](tl::foundation::TObject&) { ++changes; };
    buffer.OnStructuralChange = [&](tl::foundation::TObject&) { ++structural; };
    EXPECT_EQ(buffer.BackgroundColor(), TColor(0xFF00000F));
    EXPECT_EQ(buffer.ContextOptions().Value(), 2058);
    // Writing the value a property already has sends no notification; this holds for the
    // structural settings below as well.
    buffer.SetBackgroundColor(buffer.BackgroundColor());
    EXPECT_EQ(changes, 0);
    buffer.SetBackgroundColor(0x445566);
    EXPECT_EQ(changes, 1);
    buffer.SetContextOptions(buffer.ContextOptions().With(TContextOption::roStencilBuffer));
    EXPECT_EQ(structural, 1);
    EXPECT_EQ(buffer.AccumBufferBits(), 0);
    EXPECT_EQ(buffer.Layer(), TGLContextLayer::clMainPlane);
    buffer.SetAccumBufferBits(0);
    buffer.SetLayer(TGLContextLayer::clMainPlane);
    EXPECT_EQ(structural, 1);
    buffer.SetAccumBufferBits(32);
    buffer.SetLayer(TGLContextLayer::clOverlay1);
    // One from the context options and one each from the two real changes here. The writes of the
    // current values added none, and structural changes do not raise OnChange, which stays at 1.
    EXPECT_EQ(structural, 3);
    EXPECT_EQ(changes, 1);
    buffer.Resize(0, 0, 0, 0);
    // Resize raises a size of 0 to 1, while SetViewPort stores 0 as given.
    EXPECT_EQ(buffer.Width(), 1);
    buffer.SetViewPort(0, 0, 0, 0);
    EXPECT_EQ(buffer.Width(), 0);
    TGLScene scene;
    TGLCamera loose; // belongs to no scene: refused
    buffer.SetCamera(&loose);
    EXPECT_EQ(buffer.Camera(), nullptr);
    TGLCamera& camera = scene.Objects().AddNewChild<TGLCamera>();
    buffer.SetCamera(&camera);
    EXPECT_EQ(buffer.Camera(), &camera);
    TGLMemoryViewer viewer;
    viewer.SetBufferCount(7);
    // The count is kept within 1 to 4: 7 becomes 4, and 0 becomes 1.
    EXPECT_EQ(viewer.BufferCount(), 4);
    viewer.SetBufferCount(0);
    EXPECT_EQ(viewer.BufferCount(), 1);
    viewer.SetWidth(0);
    EXPECT_EQ(viewer.Width(), 1);
}

/// Level 0 of the texture (or of one cube face) read back as RGBA bytes, rows from the bottom.
std::vector<TRGBA8> ReadTexture(TGLContext& context, TGLTexture& texture, GLenum bindTarget, GLenum imageTarget,
                                int width, int height)
{
    // The texture's handle means something only in its context, so that one must be current. For a
    // flat texture both targets are the same; for a cube map the whole map is bound and
    // imageTarget names the face to read.
    context.Activate();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.BindTexture(bindTarget, texture.TextureHandle().Handle());
    std::vector<TRGBA8> pixels(std::size_t(width * height));
    // Rows follow each other without padding, so texel (x, y) is at index y * width + x.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTexImage(imageTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const GLenum error = gl.GetError();
    gl.BindTexture(bindTarget, 0);
    context.Deactivate();
    EXPECT_EQ(error, GLenum(GL_NO_ERROR));
    return pixels;
}

TEST_F(TSceneBufferTest, CopyToTextureTakesTheColourBufferRectangle)
{
    AddCube(1, 0, 0, 0, 0, 0);
    Viewer->Render();
    const TRGBA8 corner = Pixel(2, 2), centre = Pixel(32, 32);
    ASSERT_EQ(centre, (TRGBA8{255, 0, 0, 255}));
    // The two colours must differ, or the checks on the texels could not show a wrong offset.
    ASSERT_NE(corner, centre);

    TGLTexture texture(nullptr); // holds a picture image until the copy turns it into a blank one
    texture.SetMinFilter(TGLMinFilter::miLinear);
    // Copies the 40 x 40 pixels from (2, 2) on to texel (0, 0), so pixel (32, 32) becomes texel
    // (30, 30).
    Viewer->Buffer().CopyToTexture(texture, 2, 2, 40, 40, 0, 0);
    EXPECT_EQ(texture.ImageClassName(), "TGLBlankImage");
    EXPECT_EQ(texture.Image().Width(), 40);
    EXPECT_EQ(texture.Image().Height(), 40);
    const std::vector<TRGBA8> texels =
        ReadTexture(*Viewer->Buffer().RenderingContext(), texture, GL_TEXTURE_2D, GL_TEXTURE_2D, 40, 40);
    EXPECT_EQ(texels[0], corner);
    EXPECT_EQ(texels[30 * 40 + 30], centre);

    // Without a context nothing is copied and nothing fails.
    TGLMemoryViewer idle;
    // `idle` has never rendered and so has no context; its copy must leave the texture's picture
    // image alone.
    TGLTexture untouched(nullptr);
    idle.CopyToTexture(untouched);
    EXPECT_NE(untouched.ImageClassName(), "TGLBlankImage");
}

TEST_F(TSceneBufferTest, CopyToTextureMRTCreatesTheTextureFromTheColourBuffer)
{
    AddCube(0, 1, 0, 0, 0, 0);
    Viewer->Render();
    TGLTexture texture(nullptr);
    // This filter needs a full set of mipmaps, unlike miLinear in the test above; ReadTexture
    // looks at level 0 only.
    texture.SetMinFilter(TGLMinFilter::miLinearMipmapLinear);
    Viewer->CopyToTextureMRT(texture, 0);
    const std::vector<TRGBA8> texels =
        ReadTexture(*Viewer->Buffer().RenderingContext(), texture, GL_TEXTURE_2D, GL_TEXTURE_2D, 64, 64);
    EXPECT_EQ(texels[32 * 64 + 32], (TRGBA8{0, 255, 0, 255}));
    EXPECT_EQ(texels[2 * 64 + 2], Pixel(2, 2));

    // Once made, the texture takes later pictures in place.
    Viewer->Buffer().SetBackgroundColor(0x000000FF); // red
    Viewer->Render();
    // The same texture again: pixel (2, 2), index 130, must now show the new background and not
    // the first picture.
    Viewer->CopyToTextureMRT(texture, 0);
    EXPECT_EQ(ReadTexture(*Viewer->Buffer().RenderingContext(), texture, GL_TEXTURE_2D, GL_TEXTURE_2D, 64,
                          64)[2 * 64 + 2],
              (TRGBA8{255, 0, 0, 255}));

    // An auxiliary buffer this context lacks is refused rather than copying another buffer.
    EXPECT_THROW(Viewer->CopyToTextureMRT(texture, 2), std::runtime_error);
    // 2 is a possible index whose buffer is absent here; 4 is past the four buffers a viewer can
    // have. Hence the two kinds of exception.
    EXPECT_THROW(Viewer->CopyToTextureMRT(texture, 4), std::out_of_range);
}

TEST_F(TSceneBufferTest, RenderCubeMapTexturesRendersEachFaceAroundTheCamera)
{
    Camera->Position().SetPoint(5, 1, 0); // away from the origin: the faces turn around the camera
    Camera->SetDepthOfView(50);
    Viewer->Buffer().SetFaceCulling(false); // the cube's winding does not matter here
    // Three units from the camera at (5, 1, 0), straight along +X; the next cube is three units
    // along -Z. Faces drawn around the origin would not have them at their centres.
    AddCube(1, 0, 0, 8, 1, 0);  // +X
    AddCube(0, 1, 0, 5, 1, -3); // -Z
    TGLTexture texture(nullptr);
    texture.SetMinFilter(TGLMinFilter::miLinear);

    EXPECT_THROW(Viewer->RenderCubeMapTextures(nullptr), tl::foundation::EAssertionFailed);
    Viewer->SetHeight(32);
    // The faces of a cube map are square, so a 64 x 32 viewer is refused.
    EXPECT_THROW(Viewer->RenderCubeMapTextures(&texture), tl::foundation::EAssertionFailed);
    Viewer->SetHeight(64);

    Viewer->RenderCubeMapTextures(&texture, 0, 0);
    // With 0 passed for both planes, the far one is the camera's depth of view, 50, and the near
    // one comes out at a thousandth of it.
    EXPECT_FLOAT_EQ(Viewer->CubeMapZFar(), 50.0f);
    EXPECT_FLOAT_EQ(Viewer->CubeMapZNear(), 0.05f);
    EXPECT_FALSE(Camera->DeferredApply()); // the camera's own view set-up is back
    EXPECT_EQ(texture.Image().NativeTextureTarget(), TGLTextureTarget::ttTextureCube);

    // Fetched only now: no Render came before in this test, so the context was created by the cube
    // map call.
    TGLContext& context = *Viewer->Buffer().RenderingContext();
    const auto centre = [&](GLenum face) {
        return ReadTexture(context, texture, GL_TEXTURE_CUBE_MAP, face, 64, 64)[32 * 64 + 32];
    };
    const TRGBA8 red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    EXPECT_EQ(centre(GL_TEXTURE_CUBE_MAP_POSITIVE_X), red);
    EXPECT_EQ(centre(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z), green);
    for (GLenum face : {GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
                        GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Z})
        EXPECT_EQ(centre(face), blue) << face;

    // A face that fails gives the camera its own hook back.
    bool ownHook = false;
    // Rendering the faces borrows this hook of the camera. An exception from a face must not leave
    // the viewer's hook in its place.
    Camera->SetDeferredApply([&](TGLBaseSceneObject&) { ownHook = true; });
    Viewer->Buffer().BeforeRender = [](tl::foundation::TObject&) { throw std::runtime_error("face failed"); };
    EXPECT_THROW(Viewer->RenderCubeMapTextures(&texture), std::runtime_error);
    // Calling an empty function would throw, so the test stops here if the hook was lost.
    ASSERT_TRUE(Camera->DeferredApply());
    // Calling the hook directly shows that it is the one set above and not just any function.
    Camera->DeferredApply()(*Camera);
    EXPECT_TRUE(ownHook);
}

TEST_F(TSceneBufferTest, WorldToScreenOfManyPointsMatchesOnePointAtATime)
{
    AddCube(1, 0, 0, 0, 0, 0);
    Viewer->Render();
    // The last point has W = 7, to show that W takes no part in the conversion and comes back
    // unchanged.
    std::vector<TVector4f> points{{0, 0, 0, 1}, {1, -2, 3, 1}, {-0.5f, 0.25f, -4, 7}};
    // The points are overwritten in place, so the world positions are kept here for the
    // comparison.
    const std::vector<TVector4f> world = points;
    Viewer->Buffer().WorldToScreen(points); // the last frame's matrices, no new set-up
    for (std::size_t i = 0; i < points.size(); ++i) {
        const TVector3f one = Viewer->Buffer().WorldToScreen(TVector3f{world[i].X, world[i].Y, world[i].Z});
        EXPECT_NEAR(points[i].X, one.X, 1e-3f) << i;
        EXPECT_NEAR(points[i].Y, one.Y, 1e-3f) << i;
        EXPECT_NEAR(points[i].Z, one.Z, 1e-6f) << i;
        EXPECT_EQ(points[i].W, world[i].W) << i;
    }
    EXPECT_NEAR(points[0].X, 32, 1e-3f);
    EXPECT_NEAR(points[0].Y, 32, 1e-3f);

    // Without a camera nothing moves.
    Viewer->SetCamera(nullptr);
    std::vector<TVector4f> untouched = world;
    Viewer->Buffer().WorldToScreen(untouched);
    // The array must come back as it went in, with world coordinates and not zeros.
    EXPECT_EQ(untouched[1].Y, -2.0f);
}

TEST_F(TSceneBufferTest, PlaneScreenRectBoundsItsProjectedCorners)
{
    TGLPlane& plane = Scene->Objects().AddNewChild<TGLPlane>();
    plane.SetWidth(2);
    plane.SetHeight(1);
    // With width 2 and height 1 around (1, 0, 0), the plane spans x from 0 to 2 and y from -0.5 to
    // 0.5; these are the corners projected below.
    plane.Position().SetPoint(1, 0, 0);
    Viewer->Render();
    const tl::foundation::TRect rect = plane.ScreenRect(&Viewer->Buffer());
    const TVector3f lowLeft = Viewer->Buffer().WorldToScreen(TVector3f{0, -0.5f, 0});
    const TVector3f upRight = Viewer->Buffer().WorldToScreen(TVector3f{2, 0.5f, 0});
    EXPECT_EQ(rect.Left, tl::foundation::RoundToInteger(lowLeft.X));
    EXPECT_EQ(rect.Right, tl::foundation::RoundToInteger(upRight.X));
    // Top is the smaller screen Y and Bottom the larger one, whichever corner each comes from.
    EXPECT_EQ(rect.Top, tl::foundation::RoundToInteger(std::min(lowLeft.Y, upRight.Y)));
    EXPECT_EQ(rect.Bottom, tl::foundation::RoundToInteger(std::max(lowLeft.Y, upRight.Y)));
    EXPECT_GT(rect.Right, rect.Left);
    EXPECT_GT(rect.Bottom, rect.Top);
    const tl::foundation::TRect none = plane.ScreenRect(nullptr);
    // The bits of the four sides are joined, so the result is 0 only if each of them is 0.
    EXPECT_EQ(none.Left | none.Top | none.Right | none.Bottom, 0);
}

TEST(TCubeFaceRotation, MapsEachFaceDirectionOntoTheViewAxis)
{
    // Each face looks down its axis: the axis direction lands on the view's -Z.
    const TVector4f axes[6] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
    for (int face = 0; face < 6; ++face) {
        const TMatrix4f m = TGLNonVisualViewer::CubeFaceRotation(face);
        float z = 0;
        // Only the Z of the axis times the matrix, with the axis as a row vector. For face 0 the
        // axis is (1, 0, 0), so the sum is m[0][2], which must be -1.
        for (int i = 0; i < 3; ++i)
            z += m[i][2] * axes[face][i];
        EXPECT_FLOAT_EQ(z, -1.0f) << face;
        EXPECT_EQ(m[3][3], 1.0f);
        // A face only turns the view: moving to the camera's place is not part of this matrix, so
        // there is no translation in it.
        EXPECT_EQ(m[0][3] + m[1][3] + m[2][3] + m[3][0] + m[3][1] + m[3][2], 0.0f);
    }
}

} // namespace
