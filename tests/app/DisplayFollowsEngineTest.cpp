// The window's display meshes follow what the engine does to its meshes: the demo figure and cape
// imported through the window's own buttons from the DAZ Studio stand-in, then each engine change the
// user can make (a static run's host frame, the undo mesh restored, the Shift deformation, a reset)
// reaches the cape's free form, which is what the viewer draws.
#include "tests/app/WindowSession.h"

#include <cstring>
#include <functional>
#include <ostream>
#include <span>
#include <vector>

#include "app/ItemDisplays.h"
#include "app/window/commands/ImportCommands.h"
#include "mesh/BaseMesh.h"
#include "scene/view/Cadencer.h"
#include "simulation/CollisionItem.h"
#include "simulation/DynamicActor.h"
#include "tools/dazhost/DazHost.h"

namespace tl::app::testing {
namespace {

namespace c = control;
using foundation::TVector3f;

const fs::path cFigure = fs::path(TL_SOURCE_DIR) / "assets" / "demo_figure.obj";
const fs::path cCape = fs::path(TL_SOURCE_DIR) / "assets" / "demo_cape.obj";

bool Same(std::span<const TVector3f> a, std::span<const TVector3f> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

/// The figure as collision item and the cape as cloth, imported with the window's two clicks each.
struct TImportedSession
{
    TWindowSession Session{{{"Figure", cFigure}, {"Cape", cCape}}};
    simulation::TDynamicActor* Cape = nullptr;

    TImportedSession()
    {
        TMainForm& form = *Session.Form;
        form.Control(c::cUseMultithread).SetChecked(false);
        form.Control(c::cFastAnimation).SetChecked(false);
        Session.Click("Host List");
        Session.Select(0);
        Session.Click("Collision");
        Session.Click("Collision");
        Session.Select(1);
        Session.Click("Cloth");
        Session.Click("Cloth");
        Cape = form.World().ClothActor();
    }
    [[nodiscard]] TRunCommands& Runs() const { return *Session.Form->RunCommands(); }
    void Static() const { Session.Form->Control(c::cStaticButton).UserActivate(); }
    /// What the viewer draws of the cape: mesh object 0 of its free form.
    [[nodiscard]] std::span<const TVector3f> Shown() const
    {
        mesh::TGLFreeForm* display = Session.Form->Imports()->Displays().Find(*Cape);
        if (display == nullptr || display->MeshObjects().Count() == 0)
            return {};
        const auto& vertices = display->MeshObjects()[0].Vertices();
        return {vertices.List(), std::size_t(vertices.Count())};
    }
    void HostFrames(int frames) const
    {
        const int events = frames * int(Session.Form->Control("Nb Sub Samples").Value());
        // Each event as the cadencer gives it: a host fetch that pumps events inside one does not
        // start the next.
        for (int i = 0; i < events; ++i)
            Session.Form->Cadencer().Progress();
    }
};

/// A static run of a few host frames, stopped: the cape lies draped.
void DrapeAndStop(TImportedSession& s)
{
    s.Static();
    s.HostFrames(3);
    s.Static();
    s.HostFrames(1);
}

struct TEngineChange
{
    const char* Name;
    friend void PrintTo(const TEngineChange& change, std::ostream* out) { *out << change.Name; }
    std::function<void(TImportedSession&)> Prepare;
    /// Changes the cape's mesh through the window; returns what its positions must be afterwards
    /// (empty: whatever the engine left in the actor).
    std::function<std::vector<TVector3f>(TImportedSession&)> Change;
};

class TDisplayFollowsEngineTest : public ::testing::TestWithParam<TEngineChange>
{
};

TEST_P(TDisplayFollowsEngineTest, TheCapesFreeFormShowsTheEnginesPositions)
{
    TImportedSession s;
    ASSERT_NE(s.Cape, nullptr) << s.Session.LastMessage();
    ASSERT_EQ(s.Shown().size(), s.Cape->FVertexPositions.size()) << "the import shows the cape";
    if (GetParam().Prepare)
        GetParam().Prepare(s);
    const std::vector<TVector3f> before(s.Shown().begin(), s.Shown().end());

    const std::vector<TVector3f> wanted = GetParam().Change(s);

    ASSERT_FALSE(s.Shown().empty());
    EXPECT_FALSE(Same(s.Shown(), before)) << "the viewer still draws the cape as it was";
    EXPECT_TRUE(Same(s.Shown(), s.Cape->FVertexPositions)) << "the viewer draws another cape than the engine's";
    if (!wanted.empty()) {
        EXPECT_TRUE(Same(s.Shown(), wanted));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TDisplayFollowsEngineTest,
    ::testing::Values(
        TEngineChange{"StaticRunHostFrames", nullptr,
                      [](TImportedSession& s) {
                          s.Static();
                          s.HostFrames(3);
                          return std::vector<TVector3f>{};
                      }},
        TEngineChange{"UndoMeshRestored", DrapeAndStop,
                      [](TImportedSession& s) {
                          // The run's start saved the undo mesh; Z brings it back after a Yes.
                          s.Session.Services.ScriptedGui.Answers.push_back(true);
                          s.Runs().FormKeyPress(U'Z');
                          return s.Cape->FStartVertices;
                      }},
        TEngineChange{"ShiftDeformation", nullptr,
                      [](TImportedSession& s) {
                          // Shift starts the relaxation on the shown frame; the drag moves a vertex
                          // and the relaxation's host frames carry the cape after it.
                          s.Runs().FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
                          simulation::TParticleArrays& p = s.Session.Form->World().FParticles;
                          p.FPos[std::size_t(s.Cape->FParticleBase)].Y += 20.0f;
                          s.HostFrames(2);
                          return std::vector<TVector3f>{}; // Shift still held: the drag goes on
                      }},
        TEngineChange{"StaticReset", DrapeAndStop,
                      [](TImportedSession& s) {
                          s.Session.Form->FAltDown = true;
                          s.Static();
                          s.Session.Form->FAltDown = false;
                          return s.Cape->FStartVertices;
                      }}),
    [](const auto& info) { return std::string(info.param.Name); });

// A dynamic run fetches the figure's frames from the host, which moves it sideways frame by frame:
// the figure's free form goes with it.
TEST(TDisplayFollowsHostTest, TheFiguresFreeFormFollowsTheHostsAnimationInADynamicRun)
{
    TImportedSession s;
    ASSERT_NE(s.Cape, nullptr) << s.Session.LastMessage();
    auto* figureNode = qobject_cast<tools::TStubNode*>(s.Session.Host->Scene().findNodeByLabel("Figure"));
    ASSERT_NE(figureNode, nullptr);
    figureNode->FObject->FMotion = {0.5f, 0, 0};
    simulation::TCollisionItem& figure = *s.Session.Form->World().CollisionItems().front();
    mesh::TGLFreeForm* display = s.Session.Form->Imports()->Displays().Find(figure);
    ASSERT_NE(display, nullptr);
    const auto meanX = [&] {
        const auto& vertices = display->MeshObjects()[0].Vertices();
        double sum = 0;
        for (std::int32_t i = 0; i < vertices.Count(); ++i)
            sum += vertices[i].X;
        return sum / vertices.Count();
    };
    const double before = meanX();
    s.Session.Form->Control(c::cDynamicButton).UserActivate();
    s.HostFrames(6);
    // Five frames on (a host frame shows the frame before it), half a unit a frame: 2.5 units aside.
    EXPECT_GT(meanX() - before, 2.0) << "the figure's free form stayed where it was";
    EXPECT_TRUE(Same({display->MeshObjects()[0].Vertices().List(), figure.FVertexPositions.size()},
                     figure.FVertexPositions));
}

} // namespace
} // namespace tl::app::testing
