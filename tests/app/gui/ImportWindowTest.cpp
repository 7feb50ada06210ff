// The imports in the real window (run under Xvfb): the DAZ Studio stand-in, inside the test's process,
// holds the shared female body and casual suit; Host List and the import buttons bring them in as a
// collision item and the cloth, and the viewer draws both, framed, each in its own colour.
#include "tests/app/gui/GuiTestSupport.h"

#include "app/window/commands/ImportCommands.h"
#include "app/window/MainWindow.h"
#include "mesh/BaseMesh.h"
#include "render/MaterialLibrary.h"
#include "scene/view/SceneViewer.h"
#include "tests/support/TestData.h"
#include "tools/dazhost/DazHost.h"

#include <QComboBox>
#include <QPushButton>

namespace tl::app::testing {
namespace {

/// The colour a display mesh's material gives its faces, as 0..255 components.
QColor DiffuseOf(mesh::TGLFreeForm& freeForm)
{
    auto* library = static_cast<render::TGLMaterialLibrary*>(freeForm.Material().MaterialLibrary());
    render::TGLLibMaterial* material = library->LibMaterialByName(freeForm.Material().LibMaterialName());
    const foundation::TVector4f c = material->Material().FrontProperties().Diffuse().Color();
    return QColor::fromRgbF(c.X, c.Y, c.Z);
}

/// Pixels whose hue is within a few degrees of the colour's and that are clearly coloured.
int PixelsOfHue(const QImage& image, const QColor& colour, QRect* bounds = nullptr)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.hsvSaturationF() < 0.08f)
                continue;
            const int d = std::abs(pixel.hsvHue() - colour.hsvHue());
            if (std::min(d, 360 - d) > 12)
                continue;
            ++count;
            if (bounds != nullptr)
                *bounds = bounds->united(QRect(x, y, 1, 1));
        }
    return count;
}

class TImportWindowTest : public ::testing::Test
{
protected:
    TImportWindowTest() : Services(Root.Path()) { (void)GuiApp(); }

    QPushButton& Button(const char* id) { return *Window->findChild<QPushButton*>(id); }

    TTempRoot Root;
    TScriptedServices Services;
    std::unique_ptr<tools::TDazHost> Host;
    std::unique_ptr<TProgram> Program;
    TMainForm* Form = nullptr;
    TMainWindow* Window = nullptr;
};

TEST_F(TImportWindowTest, BodyAndSuitImportedThroughTheDazStandInAreDrawnFramedInTheirColours)
{
    const std::string body = testsupport::SharedAssetInHostUnits("female_generic.obj");
    const std::string suit = testsupport::SharedAssetInHostUnits("female_casualsuit01.obj");
    TL_REQUIRE_SHARED_ASSET(fs::path(body.empty() ? "" : "body"));
    TL_REQUIRE_SHARED_ASSET(fs::path(suit.empty() ? "" : "suit"));
    WriteFile(Root.Path() / "body.obj", body);
    WriteFile(Root.Path() / "suit.obj", suit);

    fs::create_directories(Root.Path() / "Exchange");
    tools::TDazHost::TOptions options;
    options.ExchangeFolder = QString::fromStdString((Root.Path() / "Exchange").string());
    Host = std::make_unique<tools::TDazHost>(options);
    QString error;
    ASSERT_TRUE(Host->LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
    ASSERT_TRUE(Host->AddObjNode("Body", QString::fromStdString((Root.Path() / "body.obj").string()), error));
    ASSERT_TRUE(Host->AddObjNode("Suit", QString::fromStdString((Root.Path() / "suit.obj").string()), error));
    Host->Prepare();
    Services.HostListReply.clear();
    Services.OnPump = [this] { Host->RunPendingScript(); };

    Program = OpenProgram(Services);
    Form = &Program->Form();
    Window = &Program->Window();
    auto* viewer = static_cast<scene::TGLSceneViewer*>(&Window->ViewerWidget());

    Button("Host List").click();
    auto* list = Window->findChild<QComboBox*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentText(), "Body");
    Button("Collision").click();
    EXPECT_TRUE(SpinUntil([&] { return Window->Panel(TPanelId::piCollisionParameters).height() > 27; }));
    Button("Collision").click();
    ASSERT_EQ(Form->World().CollisionItems().size(), 1u) << Services.ScriptedGui.Messages.back();
    mesh::TGLFreeForm* bodyShown = Form->FActiveItemMesh;
    ASSERT_NE(bodyShown, nullptr);

    list->setCurrentIndex(1);
    emit list->activated(1);
    Button("Cloth").click();
    Button("Cloth").click();
    ASSERT_NE(Form->World().ClothActor(), nullptr) << Services.ScriptedGui.Messages.back();
    mesh::TGLFreeForm* suitShown = Form->FActiveActorMesh;
    ASSERT_NE(suitShown, nullptr);
    EXPECT_EQ(list->itemText(0), "Body[Collision]");
    EXPECT_EQ(list->itemText(1), "Suit[Cloth]");
    EXPECT_EQ(Form->BusyDepth(), 0);
    EXPECT_TRUE(Services.ScriptedGui.Messages.empty()) << Services.ScriptedGui.Messages.back();

    // The viewer aims at the last import; both meshes stand in the picture.
    const QColor bodyColour = DiffuseOf(*bodyShown), suitColour = DiffuseOf(*suitShown);
    const QImage grab = GrabViewerWhen(*viewer, [&](const QImage& picture) {
        const int least = picture.width() * picture.height() / 200;
        return PixelsOfHue(picture, bodyColour) > least && PixelsOfHue(picture, suitColour) > least;
    });
    ASSERT_FALSE(grab.isNull());
    QRect bodyBounds, suitBounds;
    const int area = grab.width() * grab.height();
    EXPECT_GT(PixelsOfHue(grab, bodyColour, &bodyBounds), area / 200) << "body not drawn in its colour";
    EXPECT_GT(PixelsOfHue(grab, suitColour, &suitBounds), area / 200) << "suit not drawn in its colour";
    // Framed: the figure is neither cut by the picture's edges nor lost in a corner.
    const QRect inner = grab.rect().adjusted(1, 1, -1, -1);
    EXPECT_TRUE(inner.contains(bodyBounds)) << "body cut at the edge";
    EXPECT_TRUE(bodyBounds.contains(grab.rect().center())) << "body off centre";
    EXPECT_GT(bodyBounds.height(), grab.height() / 3) << "body too small to see";
}

} // namespace
} // namespace tl::app::testing
