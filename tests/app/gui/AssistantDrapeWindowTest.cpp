// The cloth assistant in the real window (run under Xvfb) on the shared female body and casual suit,
// brought in from the DAZ Studio stand-in inside the test's process: "With assistant" and "Cloth", a
// fast static drape from its page until the suit settles, and the independent drape checker passes it.
#include "tests/app/gui/GuiTestSupport.h"
#include "tests/app/SuitOnBodyHost.h"

#include "app/program/WindowWiring.h"
#include "app/run/DrapeQuality.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/HistoryPage.h"
#include "foundation/ProcessRunner.h"
#include "scene/view/Cadencer.h"

#include <QAbstractButton>
#include <QComboBox>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace tl::app::testing {
namespace {

// About five simulated seconds between two looks, what half a second of wall time held on an idle
// machine; 300 simulated seconds at the most.
constexpr int cLookEvents = 150; ///< the run's events between two looks at the suit
constexpr int cMostLooks = 60;   ///< the looks before the suit is called unsettled

/// The mesh as OBJ: the given positions with the mesh's own triangles.
void WriteObj(const fs::path& file, const std::vector<foundation::TVector3f>& positions,
              const std::vector<std::int32_t>& triangles)
{
    std::ofstream out(file);
    for (const foundation::TVector3f& p : positions)
        out << "v " << p.X << ' ' << p.Y << ' ' << p.Z << '\n';
    for (std::size_t f = 0; f + 2 < triangles.size(); f += 3)
        if (triangles[f] >= 0)
            out << "f " << triangles[f] + 1 << ' ' << triangles[f + 1] + 1 << ' ' << triangles[f + 2] + 1 << '\n';
}

// The figure stands on the floor the assistant ticks, as in a host: the assets are centred on the
// origin, and a floor through the hips fights the body and throws the suit apart.
// The suit is cut close to the body: 13 % of its vertices start inside it and the others lie a median
// 0.19 units off it. Pushed out to the collision import's default distance of 0.2, 1.7 % of its edges
// stretch beyond 10 % with no gravity at all (the checker allows 1 %), and the cotton reference's
// gravity adds the rest of the 3.1 % it leaves (its rigidity adds no spring here: a mean edge of 1.09
// gives one ring, whose pairs are the suit's own edges, merged by the spring reduction the assistant's
// import ticks). So the body is imported at 0.1, set in the Collision parameters panel, and the page
// is asked for "Fast": its eight sub-samples quarter the gravity of each static step.
TEST(TAssistantDrapeWindowTest, RealDataCasualSuitDrapedStaticallyThroughTheClothAssistantPassesTheDrapeChecker)
{
    (void)GuiApp();
    TTempRoot root;
    TScriptedServices services(root.Path());
    const TSuitOnBodyHost host(root.Path(), services);
    TL_REQUIRE_SHARED_ASSET(fs::path(host.Host || !host.Error.empty() ? "assets" : ""));
    ASSERT_NE(host.Host, nullptr) << host.Error;

    // The program as its executable starts it: the assistants' pages and their import route.
    std::unique_ptr<TProgram> program = OpenProgram(services);
    ASSERT_FALSE(HasFailure());
    TMainForm& form = program->Form();
    TMainWindow* window = &program->Window();
    const auto button = [&](QWidget& in, const char* id) {
        auto* found = in.findChild<QAbstractButton*>(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    };
    const auto lastMessage = [&] {
        return services.ScriptedGui.Messages.empty() ? std::string() : services.ScriptedGui.Messages.back();
    };
    button(*window, "Host List")->click();
    auto* list = window->findChild<QComboBox*>();
    ASSERT_TRUE(list != nullptr && list->count() == 2);
    button(*window, "Collision")->click();
    ASSERT_TRUE(SpinUntil([&] { return window->Panel(TPanelId::piCollisionParameters).height() > 27; }));
    form.Control("Collision distance").SetValue(0.1);
    button(*window, "Collision")->click();
    ASSERT_EQ(form.World().CollisionItems().size(), 1u) << lastMessage();
    list->setCurrentIndex(1);
    emit list->activated(1);
    button(*window, "With assistant")->click();
    button(*window, "Cloth")->click();
    ASSERT_NE(form.World().ClothActor(), nullptr) << lastMessage();
    simulation::TDynamicActor& cloth = *form.World().ClothActor();
    const std::vector<foundation::TVector3f> rest = cloth.FVertexPositions;

    // The page: a fast static drape without self collision, of cotton, started by its own button.
    QWidget& page = window->Panel(TPanelId::piClothAssistant);
    ASSERT_TRUE(SpinUntil([&] { return page.isVisible(); }));
    for (const char* choice : {"Static", "Fast", "No", "Reference (Cotton)", "Start"})
        if (QAbstractButton* b = button(page, choice); b != nullptr && !b->isChecked())
            b->click();
    button(page, "Simulate")->click();
    ASSERT_TRUE(form.Cadencer().Enabled()) << lastMessage();

    // Settled: no vertex moves more than 0.2 % of the suit's height over a look's stretch of the run's
    // simulated time, twice running. Judged by the run's own time, not the wall clock's: a busy machine
    // only takes longer to get there, and never looks settled for having simulated little in between.
    const TRunControl& run = form.RunCommands()->Run();
    float low = rest.front().Y, high = low;
    for (const auto& p : rest)
        low = std::min(low, p.Y), high = std::max(high, p.Y);
    std::vector<foundation::TVector3f> last = cloth.FVertexPositions;
    int quiet = 0;
    for (int look = 0; look < cMostLooks && quiet < 2; ++look) {
        const float until = run.SimulationTime() + cLookEvents * cProgressTime;
        ASSERT_TRUE(SpinUntil([&] { return run.SimulationTime() >= until || !form.Cadencer().Enabled(); }))
            << "the run made no progress";
        ASSERT_TRUE(form.Cadencer().Enabled()) << "the run stopped by itself: " << lastMessage();
        float move = 0;
        for (std::size_t i = 0; i < last.size(); ++i)
            move = std::max(move, std::hypot(cloth.FVertexPositions[i].X - last[i].X,
                                             cloth.FVertexPositions[i].Y - last[i].Y,
                                             cloth.FVertexPositions[i].Z - last[i].Z));
        last = cloth.FVertexPositions;
        const bool finite = std::all_of(last.begin(), last.end(), [](const auto& p) {
            return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
        });
        ASSERT_TRUE(finite) << "the drape diverged after " << run.SimulationTime() << " simulated s";
        quiet = move < 0.002f * (high - low) ? quiet + 1 : 0;
    }
    EXPECT_EQ(quiet, 2) << "the suit did not settle in " << run.SimulationTime() << " simulated s";
    button(*window, "Static run")->click();
    ASSERT_TRUE(SpinUntil([&] { return !form.Cadencer().Enabled(); }));

    const simulation::TCollisionItem& item = *form.World().CollisionItems().front();
    WriteObj(root.Path() / "item.obj", item.FVertexPositions, item.FTriangles);
    WriteObj(root.Path() / "rest.obj", rest, cloth.FTriangles);
    WriteObj(root.Path() / "draped.obj", cloth.FVertexPositions, cloth.FTriangles);
    foundation::TProgramRun check;
    check.Program = "/usr/bin/python3";
    check.Arguments = {DefaultDrapeChecker().string(), (root.Path() / "item.obj").string(),
                       (root.Path() / "draped.obj").string(), "--rest", (root.Path() / "rest.obj").string()};
    check.TimeLimitMs = 120000;
    check.OutputFile = root.Path() / "check.txt";
    const foundation::TProgramResult result = foundation::RunProgram(check);
    const std::string report = ReadFile(check.OutputFile);
    EXPECT_EQ(result.ExitCode, 0) << report;
    EXPECT_NE(report.find("verdict: PASS"), std::string::npos) << report;
    program.reset();
}

} // namespace
} // namespace tl::app::testing
