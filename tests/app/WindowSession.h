#pragma once
// One program as the tressloom executable makes it, headless: the form, its history page and the
// wiring, with the DAZ Studio stand-in in process (its loop turned at every pump) on the nodes given.
// Links tl_app, tl_window_wiring and tl_dazhost_core; TL_SPANLINK_LIBRARY names the bridge plug-in.
#include "tests/app/WindowTestSupport.h"

#include <optional>
#include <utility>

#include <QComboBox>
#include <QPushButton>

#include "app/program/WindowWiring.h"
#include "app/window/panels/HistoryPage.h"
#include "app/window/panels/HistoryPageWidgets.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/SelectionPanel.h"
#include "scene/objects/Objects.h"
#include "tools/dazhost/DazHost.h"

namespace tl::app::testing {

struct TSessionOptions
{
    std::int32_t Frames = 30;
    std::vector<std::string> Arguments; ///< the command line ("restore" after a restart)
    fs::path Root;                      ///< empty: a root of its own; else shared, outliving the session
    bool Window = false;                ///< the window's widgets too (without the real viewer)
};

struct TWindowSession
{
    std::optional<TTempRoot> OwnRoot;
    fs::path RootPath;
    TScriptedServices Services;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<tools::TDazHost> Host;
    std::unique_ptr<THistoryPage> History;
    std::unique_ptr<TWindowWiring> Wiring;
    std::unique_ptr<TMainWindow> Window;
    std::optional<TCreatedForm> Created;

    /// The host holds the nodes (label, OBJ file in host units).
    explicit TWindowSession(const std::vector<std::pair<std::string, fs::path>>& nodes,
                            const TSessionOptions& options = {})
        : RootPath(options.Root.empty() ? OwnRoot.emplace().Path() : options.Root), Services(RootPath)
    {
        (void)TestApp();
        const fs::path exchange = RootPath / "Exchange";
        fs::create_directories(exchange);
        tools::TDazHost::TOptions host;
        host.ExchangeFolder = QString::fromStdString(exchange.string());
        Host = std::make_unique<tools::TDazHost>(host);
        QString error;
        EXPECT_TRUE(Host->LoadPlugin(TL_SPANLINK_LIBRARY, error)) << error.toStdString();
        for (const auto& [label, file] : nodes)
            EXPECT_TRUE(
                Host->AddObjNode(QString::fromStdString(label), QString::fromStdString(file.string()), error))
                << error.toStdString();
        Host->Scene().FFrameCount = options.Frames;
        Host->Prepare();
        Services.HostListReply.clear();
        Services.Args = options.Arguments;
        Services.OnPump = [this] { Host->RunPendingScript(); };
        Form = std::make_unique<TMainForm>(Services);
        UseSettingsFile(*Form);
        History = std::make_unique<THistoryPage>(*Form);
        History->FEndProcess = [this] { ++Ended; };
        Wiring = std::make_unique<TWindowWiring>(*Form, *History);
        Created.emplace(Form->FormCreate());
        if (options.Window) { // the window's widgets on the created form, as the program makes them
            Window = std::make_unique<TMainWindow>(*Created);
            AddHistoryWidgets(*Window, *History);
            Wiring->AddWidgets(*Window);
        }
        Wiring->Attach();
        if (Window)
            Window->SyncFromModel();
        Form->FormShow();
    }
    ~TWindowSession()
    {
        Window.reset();
        Wiring.reset();
        History.reset();
        Form->FormDestroy();
    }
    TWindowSession(const TWindowSession&) = delete;
    TWindowSession& operator=(const TWindowSession&) = delete;

    [[nodiscard]] QString Path(const std::string& file) const
    {
        return QString::fromStdString((RootPath / file).string());
    }
    void Click(const char* id) { Form->Control(id).UserActivate(); }
    /// The lines replayed on this program's own history page, its history empty before.
    TReplayResult Replay(const std::vector<std::string>& lines)
    {
        Form->FHistory.clear();
        return History->Dispatcher().Replay(*History, lines);
    }
    void Select(std::int32_t index) { Form->Control("Host item list").UserActivate(index); }
    [[nodiscard]] std::vector<std::string> Entries() { return Form->Control("Host item list").Items(); }
    // ---- The selection as the user makes it (a session with the window's widgets) ----------------
    /// Vertices of the active actor painted with Shift held over the view: the first replaces the
    /// selection, the others join it (Ctrl), and Shift's release selects them. The hover pick needs a
    /// drawn frame: the shown drag marker keeps the vertex under the mouse instead.
    void Pick(const std::vector<std::int32_t>& vertices)
    {
        TRunCommands& runs = *Form->RunCommands();
        runs.FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
        bool first = true;
        for (std::int32_t v : vertices) {
            Form->DragMarker().SetVisible(true);
            Form->FGrabbedVertex = v;
            Window->Selection().Mouse().ViewerMouseMove(
                {10, 10, Qt::NoButton, {}, first ? Qt::NoModifier : Qt::ControlModifier, 0});
            first = false;
        }
        runs.FormKeyUp(Qt::Key_Shift, {}, false);
    }
    /// A click on a button of the "Vertices selection" panel ("Simple", "INV", "M+", "MR" ...).
    void Tool(const char* caption) { Window->Selection().Button(caption).click(); }
    /// The material's vertices, chosen in the panel's "[ Selection by material ]" box.
    void Material(const std::string& name)
    {
        auto* box = Window->findChild<QComboBox*>("Selection by material");
        ASSERT_NE(box, nullptr);
        const int index = box->findText(QString::fromStdString(name));
        ASSERT_GE(index, 0) << name;
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    /// The window's close button: the close query, then the close handler saves the histories.
    bool Close() { return Window->close(); }

    [[nodiscard]] std::string LastMessage() const
    {
        return Services.ScriptedGui.Messages.empty() ? "" : Services.ScriptedGui.Messages.back();
    }

    std::int32_t Ended = 0; ///< the restart ended the process this often
};

/// The short history a user keeps, as the window's buttons record it: Host List, the figure imported
/// as the collision item, then the cape as cloth (two exports, each a wait on the host). The
/// program's restore replays it.
inline std::vector<std::string> FigureThenCapeHistory(const fs::path& figure, const fs::path& cape)
{
    TWindowSession session({{"Figure", figure}, {"Cape", cape}});
    session.Click("Host List");
    session.Select(0);
    session.Click("Collision");
    session.Click("Collision");
    session.Select(1);
    session.Click("Cloth");
    session.Click("Cloth");
    EXPECT_NE(session.Form->World().ClothActor(), nullptr) << session.LastMessage();
    return session.Form->FHistory;
}

} // namespace tl::app::testing
