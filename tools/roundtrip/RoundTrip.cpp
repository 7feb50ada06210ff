// tl_roundtrip: the product's whole job on the demo scene, in the real window (an X server such as
// Xvfb is needed), driven through the window's own buttons. The DAZ Studio stand-in runs inside the
// process with the Spanlink plug-in and the figure and cape as host nodes; the window lists them,
// imports the figure as the collision item and the cape as cloth, drapes the cape in a static run
// until it settles, sends the pose back, then hands a short dynamic run over as an animation.
//
//   tl_roundtrip --spanlink LIB --figure OBJ --cape OBJ --out DIR [--frames N] [--settle-s S]
//                [--settle-sim-s T] [--set NAME=VALUE]... [--checker PY] [--stall-at T]
// (--help says what each does.) The drape has settled when no vertex moves more than 0.2 % of the
// cape's size in half a simulated second, twice running (TSettleWatch). The waits on the runs give up
// by the runs' own progress (TProgressWatch), never after a total wall time, so a slow machine only
// waits longer: when a run's simulated time stands still for --settle-s seconds of wall time, or the
// drape has not settled after --settle-sim-s simulated seconds. The other waits (the start, the
// viewer's pictures, the pose's script, the hand-over) give up by the same limit, when their step has
// passed no further stage for --settle-s seconds. A watchdog ends the process when the window's thread
// does not come back from one event for long, which no wait can see.
// Writes DIR/roundtrip_scene_dump.txt, DIR/roundtrip_playback.txt, DIR/roundtrip_window.png,
// DIR/roundtrip_dynamic.avi and DIR/roundtrip_draped.obj. Exit status 0 when every step did its job.
#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "app/program/Program.h"
#include "app/run/DrapeQuality.h"
#include "app/run/ProgressWatch.h"
#include "app/run/RunPanel.h"
#include "app/run/SettleWatch.h"
#include "app/window/Application.h"
#include "app/window/MainForm.h"
#include "app/window/MainWindow.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/WindPresetBox.h"
#include "app/window/SettingsTarget.h"
#include "app/controls/SpinEditWidget.h"
#include "app/controls/WindowControls.h"
#include "foundation/CommandLine.h"
#include "foundation/FloatText.h"
#include "foundation/GuiServices.h"
#include "foundation/LogSession.h"
#include "foundation/SafeFiles.h"
#include "foundation/ProcessRunner.h"
#include "mesh/BaseMesh.h"
#include "render/Material.h"
#include "render/MaterialLibrary.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/Cadencer.h"
#include "scene/view/SceneViewer.h"
#include "simulation/DynamicActor.h"
#include "simulation/SimMesh.h"
#include "tools/dazhost/DazHost.h"

namespace {

namespace fs = std::filesystem;
using namespace tl;
using namespace tl::app;
using foundation::TVector3f;
using Clock = std::chrono::steady_clock;

constexpr float cDazPoseScale = 2.4384f; ///< host units per program unit

/// The mean picture row of the pixels of the colour's hue (shading changes the value, not the hue);
/// -1 when there are none.
double MeanRowOfHue(const QImage& picture, const QColor& colour)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const int d = std::abs(pixel.hsvHue() - colour.hsvHue());
            if (pixel.hsvSaturationF() >= 0.5f && std::min(d, 360 - d) <= 12) {
                sum += y;
                ++count;
            }
        }
    return count > 0 ? sum / count : -1;
}

void Say(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

/// Milliseconds of the steady clock when the window's thread last came back from its events.
std::atomic<std::int64_t> gLastTurn{0};

void NoteTurn()
{
    gLastTurn = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

/// Ends the process with a failure when the window's thread has not come back from its events for
/// the limit: a hang inside one event stops every wait of the round trip with it, and would
/// otherwise wait without end.
class TWatchdog
{
public:
    explicit TWatchdog(double seconds)
        : FThread([seconds](std::stop_token stop) {
              NoteTurn();
              std::mutex mutex;
              std::unique_lock lock(mutex);
              std::condition_variable_any wake;
              while (!wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }) &&
                     !stop.stop_requested()) {
                  const std::int64_t now =
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
                  if (double(now - gLastTurn) / 1000.0 < seconds)
                      continue;
                  Say("FAILED: the window's thread has not come back from its events for " + std::to_string(int(seconds)) +
                      " s of wall time: the round trip hangs and gives up");
                  Say("round trip: FAILED");
                  std::_Exit(1);
              }
          })
    {
    }

private:
    std::jthread FThread;
};

/// Messages are printed and questions answered yes: nobody sits at this window.
class TPrintingGui final : public foundation::TGuiServices
{
public:
    foundation::TScreenDeviceCaps ReadScreenDeviceCaps() override { return {96, 96, 32, -1}; }
    void ShowOkMessageBox(const std::string& text, const std::string&) override { Note(text); }
    void ShowInformationBox(const std::string& text) override { Note(text); }
    bool AskYesNoQuestion(const std::string& text) override
    {
        Say("  question (answered yes): " + text);
        return true;
    }
    std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    bool KeyIsPressed(int key) override { return key == foundation::cVkAlt && AltDown; }
    std::vector<std::string> Messages;
    bool AltDown = false; ///< an Alt-click on the next button

private:
    void Note(const std::string& text)
    {
        Messages.push_back(text);
        Say("  message: " + text);
    }
};

class TDriverServices final : public TWindowServices
{
public:
    TDriverServices(fs::path root, tools::TDazHost& host) : FRoot(std::move(root)), FHost(host) {}
    foundation::TGuiServices& Gui() override { return FGui; }
    fs::path ProgramRoot() override { return FRoot; }
    void ProcessMessages() override
    {
        NoteTurn();
        QCoreApplication::processEvents();
        FHost.RunPendingScript(); // the host's loop turns while the window waits for it
    }
    TScreenArea Screen() override
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return {};
        return {screen->geometry().width(), screen->geometry().height(), screen->availableGeometry().height()};
    }
    TPrintingGui FGui;

private:
    fs::path FRoot;
    tools::TDazHost& FHost;
};

/// Pumps events and the host until the condition holds or the seconds are up.
template <typename F> bool SpinUntil(tools::TDazHost& host, F condition, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition() && Clock::now() < end) {
        NoteTurn();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        host.RunPendingScript();
    }
    return condition();
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

/// A figure as short as it goes ("3", "0.25").
std::string Plain(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::vector<TVector3f> HostPositions(tools::TDazHost& host, const QString& label)
{
    std::vector<TVector3f> v;
    const auto* node = qobject_cast<tools::TStubNode*>(host.Scene().findNodeByLabel(label));
    if (node == nullptr || node->FObject == nullptr)
        return v;
    const tools::TStubVec o = node->FObject->Offset();
    for (const tools::TStubVec& p : node->FObject->FMesh.Positions)
        v.push_back({(p.X + o.X) / cDazPoseScale, (p.Y + o.Y) / cDazPoseScale, (p.Z + o.Z) / cDazPoseScale});
    return v;
}

// Every file the round trip writes is replaced whole (never through a second name; a read-only file is
// kept), and a fault, worded to follow the file's name, fails the step.

std::optional<std::string> WritePicture(const fs::path& file, const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "PNG"))
        return "cannot be written: the picture has no pixels";
    return foundation::ReplaceFileWith(file, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

/// The cape file with its positions replaced (same vertex order and faces); false when the counts
/// differ, and the fault when the file could not be written.
std::optional<std::string> WriteWithPositions(const fs::path& source, const std::vector<TVector3f>& positions,
                                              const fs::path& out, bool& matched)
{
    matched = false;
    std::ifstream in(source);
    std::ostringstream text;
    std::string line;
    std::size_t next = 0;
    while (std::getline(in, line)) {
        if (line.rfind("v ", 0) == 0) {
            if (next >= positions.size())
                return std::nullopt;
            const TVector3f& p = positions[next++];
            text << "v " << p.X << ' ' << p.Y << ' ' << p.Z << '\n';
        } else {
            text << line << '\n';
        }
    }
    if (next != positions.size())
        return std::nullopt;
    matched = true;
    return foundation::ReplaceFileWith(out, text.str());
}

/// The checker's report is a few lines a vertex count long at most: more is not its report.
constexpr std::uintmax_t cMostCheckerReport = 1 << 20;

/// Lines of the independent checker's output, indented; its exit status (-1 when it did not run to its
/// end). The paths go to it as arguments, never through a shell, so any character in them is taken as is.
/// Its report lives in a folder of the round trip's own, gone with it: no name another user can know or
/// place something at (a FIFO that would hold the read, a user's file that the clean-up would remove).
constexpr std::string_view cCheckerFolderStem = "tl-roundtrip-checker";

int RunChecker(const fs::path& checker, const fs::path& body, const fs::path& draped, const fs::path& rest)
{
    const foundation::TPrivateFolder folder(cCheckerFolderStem);
    if (folder.Path().empty()) {
        Say("    no folder of the round trip's own could be made for the checker's report: " + folder.Fault());
        return -1;
    }
    const fs::path report = folder.Path() / "report.txt";
    foundation::TProgramRun run;
    run.Program = "/usr/bin/python3";
    run.Arguments = {checker.string(), body.string(), draped.string(), "--rest", rest.string()};
    run.TimeLimitMs = 300000; // a net: the checker judges a few thousand vertices in seconds
    run.OutputFile = report;
    const foundation::TProgramResult result = foundation::RunProgram(run);
    const foundation::TBoundedRead read = foundation::ReadFileBounded(report, cMostCheckerReport);
    std::istringstream in(read.Bytes);
    std::string line;
    while (std::getline(in, line))
        std::printf("    %s\n", line.c_str());
    if (!read.Fault.empty())
        std::printf("    the checker's report %s\n", read.Fault.c_str());
    if (!result.Error.empty())
        std::printf("    %s\n", result.Error.c_str());
    std::fflush(stdout);
    return result.Started && !result.TimedOut && result.Signal == 0 ? result.ExitCode : -1;
}

/// The host plays the handed-over animation: every frame 0 .. frames holds the cape's copy, and its
/// last frame is where the run ended.
bool CheckPlayback(const fs::path& playback, int frames, const std::vector<TVector3f>& last)
{
    std::ifstream in(playback);
    std::string line;
    int played = 0;
    float worst = -1;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int frame = -1;
        std::string label;
        if (!(fields >> frame) || !(fields >> label) || label != "Cape_JYX")
            continue;
        ++played;
        if (frame != frames)
            continue;
        std::vector<TVector3f> v;
        float x = 0, y = 0, z = 0;
        while (fields >> x >> y >> z)
            v.push_back({x / cDazPoseScale, y / cDazPoseScale, z / cDazPoseScale});
        if (v.size() != last.size())
            break;
        worst = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            worst = std::max({worst, std::fabs(v[i].X - last[i].X), std::fabs(v[i].Y - last[i].Y),
                              std::fabs(v[i].Z - last[i].Z)});
    }
    Say("the host played " + std::to_string(played) + " frames of \"Cape_JYX\"; its frame " + std::to_string(frames) +
        " differs from the run's last frame by " + (worst < 0 ? std::string("(missing)") : Fixed(worst, 6)) +
        " program units");
    if (played != frames + 1 || worst < 0 || worst > 1e-3f) {
        Say("FAILED: the animation in the host is not the run's");
        return false;
    }
    return true;
}

/// The files the round trip leaves in --out, each removed as it starts.
constexpr const char* cOutputs[] = {"roundtrip_dynamic.avi",  "roundtrip_window.png",     "roundtrip_viewer.png",
                                    "roundtrip_draped.obj",   "roundtrip_scene_dump.txt", "roundtrip_playback.txt"};

/// The file the round trip puts in the roundtrip_root folder it makes: a folder under that name
/// without it is not the round trip's own, and is never removed.
constexpr const char* cRootMark = ".tl_roundtrip-own-folder";

/// Why the round trip may not remove what --out's roundtrip_root holds now, worded to follow the
/// folder's name; none when nothing is there or the folder is the round trip's own from an earlier run.
std::optional<std::string> NotOwnRoot(const fs::path& root)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    if (!fs::exists(status))
        return std::nullopt;
    if (!fs::is_directory(status))
        return std::string(fs::is_symlink(status) ? "is a link" : "is a file") +
               ", not the round trip's folder: it is left as it is";
    if (!fs::is_regular_file(fs::symlink_status(root / cRootMark, error)))
        return "is a folder the round trip did not make (it lacks the round trip's mark " +
               std::string(cRootMark) + "): it is left as it is, with what it holds; remove it or choose "
               "another --out";
    return std::nullopt;
}

/// --frames' range. At least two, so that the animation handed over has a frame between its start and
/// its last one, which the run made and the host must play too. At most a thousand (half a minute of
/// animation): the host's playback of every frame of both meshes is text built in memory, about 0.3 MB
/// a frame, the run records a picture of each, and a frame takes about half a second of wall time.
constexpr int cLeastFrames = 2;
constexpr int cMostFrames = 1000;

/// A number typed into one of the window's number fields.
struct TSetting
{
    std::string Name; ///< the control's name
    std::string Text; ///< typed as it is
    double Value = 0; ///< what the control holds once the text is typed
};

struct TOptions
{
    fs::path Plugin, Figure, Cape, Out, Checker;
    int Frames = 30;
    std::vector<TSetting> Settings; ///< typed into the window's controls first
    double StallSeconds = 120;          ///< wall seconds a run's simulated time may stand still (--settle-s)
    double SettleSimulatedSeconds = 300; ///< simulated seconds the drape may take to settle (--settle-sim-s)
    double StallAt = -1;                ///< simulated seconds of the static run its passes are held back at; < 0 never
};

/// Holds the cadencer's passes back while on: the static run's simulated time stands still while the
/// run is still under way, as in a stalled run (--stall-at tries the round trip's giving up on it).
class TPassHold final : public QObject
{
public:
    bool FOn = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return FOn && scene::IsCadencerDrive(watched) && event->type() != QEvent::DeferredDelete;
    }
};

class TRoundTrip
{
public:
    TRoundTrip(const TOptions& options, tools::TDazHost& host) : O(options), Host(host) {}
    int Run();

private:
    QAbstractButton* Button(const char* id) { return Window->findChild<QAbstractButton*>(id); }
    bool Click(const char* id)
    {
        QAbstractButton* button = Button(id);
        if (button == nullptr || !button->isEnabled()) {
            Say("FAILED: the button \"" + std::string(id) + "\" is " + (button ? "disabled" : "missing"));
            return false;
        }
        button->click();
        return true;
    }
    void SetBox(const char* id, bool on)
    {
        if (QAbstractButton* box = Button(id); box != nullptr && box->isChecked() != on)
            box->click();
    }
    bool Fail(const std::string& why)
    {
        Say("FAILED: " + why);
        return false;
    }
    /// Says the step's start; a failure that escapes it is told with its name. The step whose number
    /// the environment's TL_ROUNDTRIP_THROW_AT gives throws as it starts: a test's way to a step that
    /// throws, which no input reaches once the options are checked.
    void Step(std::string name, const std::string& line)
    {
        FStep = std::move(name);
        Say(line);
        const char* throwAt = std::getenv("TL_ROUNDTRIP_THROW_AT");
        if (throwAt != nullptr && FStep.starts_with("step " + std::string(throwAt) + " "))
            throw std::runtime_error("thrown as asked (TL_ROUNDTRIP_THROW_AT=" + std::string(throwAt) + ")");
    }
    /// Pumps events and the host until `done` holds, or gives up by the step's progress as the runs'
    /// waits do: when the count `passed` (the stages the step has passed, the frames drawn) has not
    /// grown for the no-progress limit (--settle-s) of wall time. Done is judged after each turn, so a
    /// slow turn never counts against it. A step with no stage between its start and its end (a
    /// click's effect, a script the host takes at its next turn) has that limit as its bound: nothing
    /// there advances in between that a slow machine would make slower, only the turns.
    template <typename F, typename P> bool WaitFor(F done, P passed)
    {
        const auto start = Clock::now();
        TProgressWatch progress(0.0, double(passed()), {O.StallSeconds, std::numeric_limits<double>::max()});
        while (!done()) {
            SpinUntil(Host, done, std::clamp(progress.SecondsLeft(SecondsSince(start)), 0.01, 1.0));
            if (!done() && progress.Sample(SecondsSince(start), double(passed())) != TProgressWatch::TVerdict::pvWaiting)
                return false;
        }
        return true;
    }
    /// What a wait that gave up says about the no-progress limit.
    [[nodiscard]] std::string NoProgressFor() const
    {
        return "in " + Plain(O.StallSeconds) + " s of wall time without progress (--settle-s)";
    }
    /// Types the value into the control's text field and presses Enter, as a user does.
    bool TypeInto(const TSetting& setting)
    {
        const std::string& id = setting.Name;
        const std::string& value = setting.Text;
        QWidget* row = Window->findChild<QWidget*>(QString::fromStdString(id));
        auto* field = row != nullptr ? row->findChild<TSpinTextField*>() : nullptr;
        if (field == nullptr || !field->isEnabled())
            return Fail(std::string("the control \"") + id + "\" is " + (field ? "disabled" : "missing"));
        field->setFocus();
        field->selectAll();
        for (const QChar c : QString::fromStdString(value)) {
            QKeyEvent key(QEvent::KeyPress, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_Period, Qt::NoModifier,
                          QString(c));
            QApplication::sendEvent(field, &key);
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
        const double now = Form->Control(id).Value();
        const std::string shown = QString::number(now).toStdString();
        Say("  set \"" + id + "\" to " + shown + " in its control");
        return now == setting.Value || Fail("\"" + id + "\" did not take " + value);
    }
    /// The viewer's picture once it has drawn a frame after now.
    QImage ViewerPicture()
    {
        auto& viewer = static_cast<scene::TGLSceneViewer&>(Window->ViewerWidget());
        const std::int64_t frames = viewer.Buffer().FrameCount();
        viewer.Refresh();
        // A viewer that draws nothing new leaves the last picture, which the checks on it then refuse.
        (void)WaitFor([&] { return viewer.Buffer().FrameCount() > frames; },
                      [&] { return viewer.Buffer().FrameCount(); });
        return viewer.Buffer().CreateSnapShotBitmap();
    }
    /// The cape's display mesh is drawn in a plain orange, which neither the figure's random light
    /// colour nor the background comes near, so that its pixels can be told in the viewer's picture.
    [[nodiscard]] QColor PaintCape() const
    {
        constexpr foundation::TVector4f cOrange{1.0f, 0.45f, 0.0f, 0.5f};
        mesh::TGLFreeForm* cape = Form->FActiveActorMesh;
        render::TGLLibMaterial* entry = cape != nullptr ? cape->Material().GetLibMaterial() : nullptr;
        if (entry == nullptr)
            return {};
        entry->Material().FrontProperties().Diffuse().SetColor(cOrange);
        entry->Material().BackProperties().Diffuse().SetColor(cOrange);
        cape->StructureChanged();
        return QColor::fromRgbF(cOrange.X, cOrange.Y, cOrange.Z);
    }
    bool Start();
    bool ListAndImport();
    bool StaticDrape();
    bool SendPose();
    bool DynamicHandOver();

    const TOptions& O;
    tools::TDazHost& Host;
    std::unique_ptr<TDriverServices> Services;
    std::unique_ptr<TProgram> Program;
    TMainForm* Form = nullptr;
    TMainWindow* Window = nullptr;

    TPassHold FHold;
    std::string FStep; ///< the step under way, as a failure names it
    QImage FAtRest;     ///< the viewer's picture before the static run
    QColor FCapeColour; ///< what the cape is drawn in

public:
    std::vector<TVector3f> FLastFrame; ///< the cape at the dynamic run's last host frame
    bool FVideoWritten = false;        ///< the dynamic run's video was written whole and closed
};

bool TRoundTrip::ListAndImport()
{
    for (const TSetting& setting : O.Settings)
        if (!TypeInto(setting))
            return false;
    // Every field read back once all are typed: one that a later field changed holds what was not asked.
    for (const TSetting& setting : O.Settings)
        if (const double held = Form->Control(setting.Name).Value(); held != setting.Value)
            return Fail("\"" + setting.Name + "\" holds " + Plain(held) + ", not the " + setting.Text +
                        " typed: a field typed after it changed it");
    Step("step 1 (Host List)", "step 1: Host List");
    if (!Click("Host List"))
        return false;
    auto* list = Window->findChild<QComboBox*>("Host item list");
    if (list == nullptr)
        list = Window->findChild<QComboBox*>();
    if (list == nullptr || list->count() < 2)
        return Fail("the host list shows " + std::to_string(list ? list->count() : 0) + " nodes, not the two");
    for (int i = 0; i < list->count(); ++i)
        Say("  host node: " + list->itemText(i).toStdString());
    const auto select = [&](const QString& name) {
        const int index = list->findText(name);
        list->setCurrentIndex(index);
        emit list->activated(index);
        return index >= 0;
    };
    Step("step 2 (the figure's import)", "step 2: import the figure as the collision item");
    if (!select("Figure") || !Click("Collision") || !Click("Collision"))
        return false;
    if (Form->World().CollisionItems().size() != 1)
        return Fail("the figure did not come in as a collision item");
    Say("  collision item: " + std::to_string(Form->World().CollisionItems().front()->FVertexPositions.size()) +
        " vertices");
    Step("step 3 (the cape's import)", "step 3: import the cape as cloth");
    if (!select("Cape") || !Click("Cloth") || !Click("Cloth"))
        return false;
    if (Form->World().ClothActor() == nullptr)
        return Fail("the cape did not come in as cloth");
    Say("  cloth: " + std::to_string(Form->World().ClothActor()->FVertexPositions.size()) + " vertices");
    return true;
}

bool TRoundTrip::StaticDrape()
{
    Step("step 4 (the static run)",
         "step 4: static run until the drape settles (giving up when the run's simulated time stands still for " +
             Plain(O.StallSeconds) + " s of wall time, --settle-s, or the drape has not settled after " +
             Plain(O.SettleSimulatedSeconds) + " simulated s, --settle-sim-s)");
    simulation::TDynamicActor& cape = *Form->World().ClothActor();
    TRunControl& run = Form->RunCommands()->Run();
    const std::vector<TVector3f> imported = cape.FVertexPositions;
    FCapeColour = PaintCape();
    FAtRest = ViewerPicture();
    if (!Click("Static run"))
        return false;
    // Settled is judged in the run's simulated time, and the wait gives up by the run's progress, so
    // that a slow machine waits longer. The cape's vertices are those of the static run's last host
    // frame, SubStep() events back: the cape is looked at once a host frame, at that frame's time.
    const auto hostFrameTime = [&] { return run.SimulationTime() - float(run.SubStep()) * cProgressTime; };
    const TSettleWatch::TRule rule;
    TSettleWatch watch(imported, hostFrameTime(), rule);
    const auto start = Clock::now();
    TProgressWatch progress(0.0, run.SimulationTime(), {O.StallSeconds, O.SettleSimulatedSeconds});
    bool stopped = false;
    float looked = hostFrameTime();
    double nextNote = 10.0;
    while (!watch.Settled() && !watch.Exploded() && !stopped &&
           progress.Verdict() == TProgressWatch::TVerdict::pvWaiting) {
        if (O.StallAt >= 0 && progress.Advanced() >= O.StallAt && !FHold.FOn) {
            Say("  the run's passes are held back from here on (--stall-at)");
            FHold.FOn = true;
        }
        const auto moved = [&] { return std::fabs(hostFrameTime() - looked) > 0.5f * cProgressTime; };
        // Short slices, so that a run that stands still is seen to.
        SpinUntil(Host, [&] { return moved() || !Form->Cadencer().Enabled(); },
                  std::clamp(progress.SecondsLeft(SecondsSince(start)), 0.01, 1.0));
        stopped = !Form->Cadencer().Enabled();
        if (moved() || stopped) {
            looked = hostFrameTime();
            (void)watch.Look(looked, cape.FVertexPositions);
        }
        (void)progress.Sample(SecondsSince(start), run.SimulationTime());
        if (progress.Advanced() >= nextNote && !watch.Settled()) {
            // A slow machine shows its progress, not only a wait.
            Say("  " + Fixed(watch.Elapsed(), 1) + " simulated s (" + Fixed(SecondsSince(start), 1) +
                " s of wall time): the cape moved up to " + Fixed(100.0 * std::max(0.0f, watch.LastMoveFraction()), 3) +
                " % of its size in the last " + Fixed(rule.SpanSeconds, 1) + " simulated s");
            nextNote += 10.0;
        }
    }
    FHold.FOn = false;
    const double seconds = SecondsSince(start);
    if (watch.Exploded())
        return Fail("the drape exploded: " + std::to_string(watch.NonFiniteCount()) + " of " +
                    std::to_string(imported.size()) + " cape vertices are not finite numbers (NaN or infinite) " +
                    Fixed(watch.ExplodedAt(), 1) + " simulated s into the static run, the first of them vertex " +
                    std::to_string(watch.FirstNonFinite()) + "; a drape that blew up is not settled");
    if (stopped)
        return Fail("the static run stopped by itself before the drape settled");
    if (progress.Verdict() == TProgressWatch::TVerdict::pvStalled)
        return Fail("the static run made no progress: its simulated time stood still at " +
                    Fixed(progress.Simulated(), 2) + " s for " + Plain(O.StallSeconds) +
                    " s of wall time (--settle-s), " + Fixed(watch.Elapsed(), 1) +
                    " simulated s into the run, before the drape settled");
    if (!Click("Static run"))
        return false;
    if (!WaitFor([&] { return !Form->Cadencer().Enabled(); }, [] { return 0; }))
        return Fail("the static run did not stop " + NoProgressFor());
    const float size = watch.Size();
    float travel = 0;
    for (std::size_t i = 0; i < imported.size(); ++i)
        travel = std::max(travel, std::hypot(cape.FVertexPositions[i].X - imported[i].X,
                                             cape.FVertexPositions[i].Y - imported[i].Y,
                                             cape.FVertexPositions[i].Z - imported[i].Z));
    const std::string last = watch.LastMoveFraction() < 0
                                 ? std::string("no whole span run")
                                 : "in the last " + Fixed(rule.SpanSeconds, 1) + " simulated s up to " +
                                       Fixed(100.0 * watch.LastMoveFraction(), 3) + " %";
    Say(std::string("  ") + (watch.Settled() ? "settled" : "not settled") + " after " +
        Fixed(watch.Elapsed(), 1) + " simulated s (" + Fixed(seconds, 1) +
        " s of wall time); the cape moved up to " + Fixed(100.0 * travel / size, 1) + " % of its size, " +
        last);
    if (!watch.Settled())
        return Fail("the drape did not settle in " + Plain(O.SettleSimulatedSeconds) +
                    " simulated s (--settle-sim-s): no vertex may move more than " +
                    Fixed(100.0 * rule.MoveFraction, 1) + " % of the cape's size in " +
                    Fixed(rule.SpanSeconds, 1) + " simulated s, " + std::to_string(rule.QuietSpans) +
                    " times running");
    if (travel < 0.01f * size)
        return Fail("the cape did not move in the static run");
    return true;
}

bool TRoundTrip::SendPose()
{
    Step("step 5 (Send pose to Host)", "step 5: Send pose to Host");
    simulation::TDynamicActor& cape = *Form->World().ClothActor();
    if (!Click("Send pose to Host"))
        return false;
    const fs::path script = O.Out / "roundtrip_root" / "Exchange" / "JYX.dsa";
    if (!WaitFor([&] { return !fs::exists(script); }, [] { return 0; }))
        return Fail("the host did not run the pose's script " + NoProgressFor());
    const std::vector<TVector3f> received = HostPositions(Host, "Cape_JYX");
    if (received.size() != cape.FVertexPositions.size())
        return Fail("the host holds " + std::to_string(received.size()) + " cape vertices, the program " +
                    std::to_string(cape.FVertexPositions.size()));
    float worst = 0;
    for (std::size_t i = 0; i < received.size(); ++i)
        worst = std::max({worst, std::fabs(received[i].X - cape.FVertexPositions[i].X),
                          std::fabs(received[i].Y - cape.FVertexPositions[i].Y),
                          std::fabs(received[i].Z - cape.FVertexPositions[i].Z)});
    Say("  the host received " + std::to_string(received.size()) + " vertices on \"Cape_JYX\"; largest difference " +
        "from the program's own: " + Fixed(worst, 6) + " program units");
    if (worst > 1e-3f)
        return Fail("the pose in the host differs from the program's");

    // The picture of the window with the drape in its viewer, and the viewer's own picture.
    const QImage drawn = ViewerPicture();
    const QImage picture = Window->screen()->grabWindow(Window->winId()).toImage();
    const fs::path png = O.Out / "roundtrip_window.png", viewerPng = O.Out / "roundtrip_viewer.png";
    for (const auto& [file, image] : {std::pair{png, &picture}, std::pair{viewerPng, &drawn}})
        if (const std::optional<std::string> fault = WritePicture(file, *image))
            return Fail("the picture " + file.string() + " " + *fault);
    Say("  pictures of the window and of its viewer: " + png.string() + ", " + viewerPng.string());
    // What a user sees: the viewer shows the cape draped, hanging lower than it lay before the run.
    const double restRow = MeanRowOfHue(FAtRest, FCapeColour), drapedRow = MeanRowOfHue(drawn, FCapeColour);
    Say("  the viewer shows the cape around picture row " + Fixed(drapedRow, 1) + " of " +
        std::to_string(drawn.height()) + ", at rest around row " + Fixed(restRow, 1));
    if (restRow < 0 || drapedRow < 0)
        return Fail("the viewer does not show the cape");
    if (drapedRow < restRow + std::max(2.0, drawn.height() / 50.0))
        return Fail("the viewer shows the cape as it lay before the run, not draped");

    // The drape's figures by the independent checker, on what the host received (OBJ units: / 100).
    std::vector<TVector3f> obj(received.size());
    std::transform(received.begin(), received.end(), obj.begin(),
                   [](const TVector3f& p) { return TVector3f{p.X / 100, p.Y / 100, p.Z / 100}; });
    const fs::path draped = O.Out / "roundtrip_draped.obj";
    bool matched = false;
    if (const std::optional<std::string> fault = WriteWithPositions(O.Cape, obj, draped, matched))
        return Fail("the draped cape " + draped.string() + " " + *fault);
    if (!matched) {
        Say("  (the cloth's vertices are not the cape file's: the independent check is left out)");
        return true;
    }
    if (!O.Checker.empty() && fs::exists(O.Checker)) {
        Say("  judge: the independent checker (drape_check.py) on the pose the host received:");
        const int status = RunChecker(O.Checker, O.Figure, draped, O.Cape);
        Say("  checker exit status " + std::to_string(status) + (status == 0 ? " (PASS)" : ""));
        if (status != 0)
            return Fail("the drape checker did not pass the drape");
        return true;
    }
    // A clone without the shared tools beside it: the same figures and pass line, by our own measure.
    Say("  judge: the program's own measure (no independent checker at " + O.Checker.string() + ")");
    const TDrapeVerdict verdict = JudgeDrape(*Form->World().CollisionItems().front(), ReadObjFaces(O.Cape),
                                             cape.FStartVertices, received);
    Say("  " + verdict.Line);
    if (!verdict.Pass)
        return Fail("the program's own measure did not pass the drape");
    return true;
}

bool TRoundTrip::DynamicHandOver()
{
    // A static run leaves the dynamic button disabled until the static reset (Alt-click), which puts
    // the cape back where it was imported.
    Step("step 6 (the dynamic run recorded to video)",
         "step 6: static reset (Alt+click on \"Static run\"), then a dynamic run of " + std::to_string(O.Frames) +
             " host frames recorded to video");
    Services->FGui.AltDown = true;
    const bool reset = Click("Static run");
    Services->FGui.AltDown = false;
    if (!reset)
        return false;
    SetBox("Video", true);
    SetBox("Stop at end", true);
    TRunControl& run = Form->RunCommands()->Run();
    const auto start = Clock::now();
    if (!Click("Dynamic run"))
        return false;
    // As the static run's wait: given up by the run's progress, not after a total wall time. Its
    // host frames take frames x sub-samples events (and a fast-animation pause's events each); a run
    // going on ten times as long does not end.
    const double pause = Form->Control(control::cFastAnimation).Value() > 0.5
                             ? std::max(0.0, Form->Control(control::cFastAnimationRefinement).Value())
                             : 0.0;
    const double events = double(O.Frames) * std::max(1.0, Form->Control(control::cSubSamples).Value()) * (1.0 + pause);
    TProgressWatch progress(0.0, run.SimulationTime(), {O.StallSeconds, 10.0 * events * cProgressTime + 10.0});
    while (Form->Cadencer().Enabled() && progress.Verdict() == TProgressWatch::TVerdict::pvWaiting) {
        SpinUntil(Host, [&] { return !Form->Cadencer().Enabled(); },
                  std::clamp(progress.SecondsLeft(SecondsSince(start)), 0.01, 1.0));
        (void)progress.Sample(SecondsSince(start), run.SimulationTime());
    }
    if (Form->Cadencer().Enabled())
        return Fail(progress.Verdict() == TProgressWatch::TVerdict::pvStalled
                        ? "the dynamic run made no progress: its simulated time stood still at " +
                              Fixed(progress.Simulated(), 2) + " s for " + Plain(O.StallSeconds) +
                              " s of wall time (--settle-s)"
                        : "the dynamic run did not end after " + Fixed(progress.Advanced(), 1) +
                              " simulated s, ten times what its " + std::to_string(O.Frames) + " host frames take");
    const double seconds = SecondsSince(start);
    // A writer that failed during the run (a full disk) stopped the recording and the run, and said why
    // in a message; one that fails at the end throws its reason, which the step's failure carries.
    if (!Form->AviRecorder().Recording())
        return Fail(FStep + ": the video " + Form->FAviFileName.string() + " stopped during the run" +
                    (Services->FGui.Messages.empty() ? std::string() : ": " + Services->FGui.Messages.back()));
    if (run.DynamicCaption() != caption::cSendAnimation)
        return Fail("the dynamic run ended without its animation (\"" + run.DynamicCaption() + "\")");
    Say("  " + std::to_string(O.Frames) + " host frames in " + Fixed(seconds, 2) + " s: " +
        Fixed(1000.0 * seconds / O.Frames, 1) + " ms per host frame");
    Form->AviRecorder().CloseAVIFile();
    FVideoWritten = true;
    FLastFrame = Form->World().ClothActor()->FVertexPositions;

    Step("step 7 (the hand-over)", "step 7: Send animation to Host (the hand-over)");
    if (!Click("Dynamic run"))
        return false;
    const fs::path script = O.Out / "roundtrip_root" / "Exchange" / "JYX.dsa";
    if (!WaitFor([&] { return !Window->isVisible(); }, [&] { return int(!fs::exists(script)); }))
        return Fail("the window stayed open after the hand-over " + NoProgressFor());
    Say("  handed over; the window closed");
    return true;
}

int TRoundTrip::Run()
{
    // A step that throws (a full disk under the video's writer, memory running out, a reader's
    // refusal) fails as any step does: said with its name, and the outputs written after it all the same.
    bool ok = false;
    try {
        ok = Start() && ListAndImport() && StaticDrape() && SendPose() && DynamicHandOver();
    } catch (const std::exception& e) {
        ok = Fail(FStep + ": " + e.what());
    }
    try {
        FStep = "the window's close";
        if (Window != nullptr && Window->isVisible())
            Window->close();
        Program.reset();
    } catch (const std::exception& e) {
        ok = Fail(FStep + ": " + e.what());
    }
    return ok ? 0 : 1;
}

bool TRoundTrip::Start()
{
    FStep = "the window's start";
    const fs::path root = O.Out / "roundtrip_root";
    Services = std::make_unique<TDriverServices>(root, Host);
    Program = std::make_unique<TProgram>(*Services); // as the program starts itself
    Form = &Program->Form();
    Window = &Program->Window();
    Window->resize(1100, 800);
    Program->Show();
    auto& viewer = static_cast<scene::TGLSceneViewer&>(Window->ViewerWidget());
    // Started, shown, and with a drawing context: each counts as the start's progress.
    const auto stages = [&] {
        return int(Program->Started()) + int(viewer.isVisible()) + int(viewer.IsRenderingContextAvailable());
    };
    if (!WaitFor([&] { return stages() == 3; }, stages))
        return Fail("the program did not start, or its viewer has no drawing context, " + NoProgressFor());
    Form->FAviFileName = O.Out / "roundtrip_dynamic.avi";
    if (O.StallAt >= 0)
        QCoreApplication::instance()->installEventFilter(&FHold);
    FStep = "the settings typed into the window";
    return true;
}

constexpr const char* cUsage =
    "usage: tl_roundtrip --spanlink LIB --figure OBJ --cape OBJ --out DIR [--frames N] [--settle-s S]\n"
    "                    [--settle-sim-s T] [--set NAME=VALUE]... [--checker PY] [--stall-at T]\n";

constexpr const char* cHelp =
    "The demo's whole round trip in the real window, driven through its own buttons (an X server such\n"
    "as Xvfb is needed): Host List, the figure and the cape imported, a static run until the drape\n"
    "settles, \"Send pose to Host\", a dynamic run handed over as an animation.\n"
    "  --spanlink LIB     the Spanlink plug-in the DAZ Studio stand-in loads\n"
    "  --figure OBJ       the figure, imported as the collision item\n"
    "  --cape OBJ         the cape, imported as cloth\n"
    "  --out DIR          where the host's scene dump and playback, the window's pictures, the dynamic\n"
    "                     run's video and the draped cape are written\n"
    "  --frames N         host frames of the scene and of the dynamic run: a whole number from 2 (an\n"
    "                     animation with a frame between its start and its end) to 1000 (the host's\n"
    "                     playback of every frame, about 0.3 MB a frame, is built in memory, and the\n"
    "                     run records a picture of each); default 30\n"
    "  --set NAME=VALUE   types the number VALUE into the window's number field NAME (\"Stretch\",\n"
    "                     \"Nb iterations\") before the imports (repeatable, each field once, in order);\n"
    "                     a name the window lacks, a field disabled at its start, or a value the field\n"
    "                     would not take as typed (its keys are digits, '.' and a sign), out of its\n"
    "                     range, or replaced by its rule when the typing ends (\"Detection distance\"\n"
    "                     not above 1.5 times \"Self collision distance\") is refused\n"
    "  --checker PY       the drape checker, an existing file (default: drape_check.py beside the\n"
    "                     shared assets; without it the program's own measure judges)\n"
    "  --settle-s S       the no-progress limit: a run whose simulated time stands still for S seconds\n"
    "                     of wall time fails (default 120, at least 1), and so does any other step\n"
    "                     (the start, the viewer's picture, the pose's script, the hand-over) that\n"
    "                     passes no further stage for as long. There is no limit on the total wall\n"
    "                     time: a slow machine whose run advances waits as long as it takes.\n"
    "  --settle-sim-s T   a drape not settled after T simulated seconds of the static run fails\n"
    "                     (default 300, at least 2)\n"
    "  --stall-at T       holds the static run's passes back from T simulated seconds on, so that the\n"
    "                     run stands still: tries the no-progress limit\n"
    "The drape has settled when no vertex moves more than 0.2 % of the cape's size in half a simulated\n"
    "second, twice running, after 2 simulated seconds at least; a vertex that is NaN or infinite is an\n"
    "exploded drape, which fails. A hang inside one event of the window ends the process after the\n"
    "no-progress limit (at least 120 s) and 60 s more.\n"
    "Every option but --set is given once; LIB, OBJ and PY name existing files, DIR a folder or none.\n"
    "Exit status: 0 when every step did its job, 1 when one failed, 2 for bad options, files the host\n"
    "cannot read or no display (refused before anything is removed or started).\n";

/// The value as a finite number, written whole with nothing after it (read as every number text of
/// the program is, whatever the locale); nothing when it is not one.
std::optional<double> ParseNumber(const std::string& value)
{
    const std::optional<double> number = tl::foundation::TryParseFloat(value);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

/// Takes an option's value into the options; what the option wants ("a number of 1 or more") when
/// the value is not that, and then nothing was taken.
using TTakeValue = std::function<std::optional<std::string>(const std::string& value, TOptions& options)>;

/// What a path must name, checked before anything is removed or started.
enum class TPathKind : std::uint8_t
{
    pkFile,   ///< an existing file that is read
    pkMesh,   ///< an OBJ file the window imports: read as the engine reads it, with vertices
    pkFolder, ///< a folder that is written into: one that exists, or a path where none is yet, and
              ///< that takes new files
};

/// Why the folder (or the folder it will be made in) takes no new file; none when it does. A folder
/// without a write right is the user's wish, whoever the round trip runs as.
std::optional<std::string> FolderFault(const fs::path& folder)
{
    std::error_code error;
    fs::path existing = fs::absolute(folder, error);
    while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path())
        existing = existing.parent_path();
    if (!fs::is_directory(existing, error))
        return "a folder that can be made, and \"" + existing.string() + "\" is a file";
    const fs::perms rights = fs::status(existing, error).permissions();
    if ((rights & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) == fs::perms::none ||
        ::access(existing.c_str(), W_OK | X_OK) != 0)
        return "a folder it can write in, and \"" + existing.string() + "\" is read-only";
    return std::nullopt;
}

TTakeValue PathValue(fs::path TOptions::*field, TPathKind kind)
{
    return [field, kind](const std::string& value, TOptions& options) -> std::optional<std::string> {
        if (value.empty())
            return "a path";
        std::error_code error;
        const fs::file_status status = fs::status(value, error);
        if (kind != TPathKind::pkFolder && !fs::is_regular_file(status))
            return fs::exists(status) ? "a file, and this is not one" : "an existing file, and there is none";
        if (kind == TPathKind::pkFolder && fs::exists(status) && !fs::is_directory(status))
            return "a folder, and this is a file";
        if (kind == TPathKind::pkFolder)
            if (std::optional<std::string> fault = FolderFault(value))
                return fault;
        if (kind == TPathKind::pkMesh) {
            // Read as the window's import reads it, so that a file it cannot use is refused before the
            // last run's outputs go, not at the import.
            try {
                if (simulation::ReadObjFile(value).Positions.empty())
                    return "an OBJ file with vertices, and this holds none";
            } catch (const std::exception& e) {
                return "an OBJ file the import reads (" + std::string(e.what()) + ")";
            }
        }
        options.*field = value;
        return std::nullopt;
    };
}

TTakeValue NumberValue(double TOptions::*field, double least)
{
    return [field, least](const std::string& value, TOptions& options) -> std::optional<std::string> {
        const std::optional<double> number = ParseNumber(value);
        if (!number || *number < least)
            return "a number of " + Plain(least) + " or more";
        options.*field = *number;
        return std::nullopt;
    };
}

TTakeValue WholeNumberValue(int TOptions::*field, int least, int most)
{
    return [field, least, most](const std::string& value, TOptions& options) -> std::optional<std::string> {
        // Digits alone, as every tool reads a count: "+5", " 5" and "1e1" are refused, not read as 5 or 10.
        const std::optional<std::int64_t> number = foundation::WholeNumberIn(value, least, most);
        if (!number)
            return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
        options.*field = int(*number);
        return std::nullopt;
    };
}

/// The window's controls as it starts, from its own control table: what --set may type into.
TControlModel& StartControls()
{
    static TControlModel controls;
    if (controls.Controls().empty()) {
        AddWindowControls(controls);
        FollowAsTheWindow(controls); // a field that sets another sets it here too
        // The window's start takes the thread count up to the processor count.
        TControl& threads = controls[control::cThreadCount];
        threads.SetRange(threads.Min(), std::max(1U, std::thread::hardware_concurrency()));
    }
    return controls;
}

/// The number the field of type T holds when the text is typed into it and the field is left: only
/// keys it lets through, and a text it keeps as typed (one it cannot read shows its last value again).
template <typename T> std::optional<double> TypedIntoField(const std::string& text)
{
    TSpinEditState<T> field;
    if (!std::all_of(text.begin(), text.end(), [&](char c) {
            return static_cast<unsigned char>(c) >= ' ' && field.AcceptsKey(char32_t(static_cast<unsigned char>(c)));
        }))
        return std::nullopt;
    field.SetText(text);
    field.FocusExit();
    if (field.Text() != text)
        return std::nullopt;
    return double(field.Value());
}

/// NAME=VALUE: a number field of the window and a number it takes, judged as the window judges a
/// typed value (its range, then its own rule once the typing ends), so that a setting it would refuse
/// or replace is refused before anything is removed or started. The settings are typed in their
/// order, so a field's rule judges by the values typed before it; each field is typed once.
std::optional<std::string> TakeSetting(const std::string& value, TOptions& options)
{
    const std::size_t equals = value.find('=');
    if (equals == 0 || equals == std::string::npos || !ParseNumber(value.substr(equals + 1)))
        return "NAME=VALUE, a control's name and a number";
    const std::string name = value.substr(0, equals), text = value.substr(equals + 1);
    if (const auto earlier = std::find_if(options.Settings.begin(), options.Settings.end(),
                                          [&](const TSetting& s) { return s.Name == name; });
        earlier != options.Settings.end())
        return "each field once (\"" + name + "=" + earlier->Text + "\" is given already)";
    TControl* field = StartControls().Find(name);
    const bool real = field != nullptr && field->Kind() == TControlKind::ckFloatSpin;
    if (field == nullptr || (!real && field->Kind() != TControlKind::ckIntSpin) ||
        std::find(cTrackBarControls.begin(), cTrackBarControls.end(), name) != cTrackBarControls.end())
        return "NAME=VALUE with NAME one of the window's number fields (\"Stretch\", \"Nb iterations\", ...)";
    if (!field->Enabled())
        return "a number field that takes typing as the window starts (\"" + name + "\" is disabled then)";
    // The control clamps what the field reads into its range: a value it changes is not what was typed.
    const std::optional<double> typed = real ? TypedIntoField<float>(text) : TypedIntoField<std::int32_t>(text);
    const bool inRange = typed && field->Clamp(*typed) == *typed;
    if (inRange && field->Judge(*typed) != *typed)
        return "a value \"" + name + "\" keeps (it takes only values " + field->Rule().Wants +
               "): the window replaces " + Plain(*typed) + " by " + Plain(field->Judge(*typed)) + " as the typing ends";
    if (!inRange) {
        const std::string range =
            field->Bounded() ? " from " + foundation::FormatGeneralFloat(double(float(field->Min())), 7) + " to " +
                                   foundation::FormatGeneralFloat(double(float(field->Max())), 7)
                             : "";
        return std::string(real ? "a number" : "a whole number") + range + " for \"" + name +
               "\", typed as its field takes it (digits, " + (real ? "a '.' and a sign)" : "and a sign)");
    }
    field->SetValue(*typed); // as the window holds it for the settings typed after it
    // A field that sets another ("Self collision distance" sets "Detection distance" to twice its
    // value) would undo a setting typed before it: the window would not keep what was asked.
    for (const TSetting& earlier : options.Settings)
        if (const double held = StartControls()[earlier.Name].Value(); held != earlier.Value)
            return "settings the window keeps together (\"" + name + "\" sets \"" + earlier.Name + "\", typed " +
                   earlier.Text + " before it, to " + Plain(held) + "; give \"" + name + "\" first)";
    options.Settings.push_back({name, text, *typed});
    return std::nullopt;
}

struct TOptionRule
{
    std::string_view Name;
    TTakeValue Take;
};

/// Every option takes one value, by one rule: a value that is not what the option wants is refused,
/// with its reason, before anything runs.
const std::vector<TOptionRule>& OptionRules()
{
    static const std::vector<TOptionRule> rules{
        {"--spanlink", PathValue(&TOptions::Plugin, TPathKind::pkFile)},
        {"--figure", PathValue(&TOptions::Figure, TPathKind::pkMesh)},
        {"--cape", PathValue(&TOptions::Cape, TPathKind::pkMesh)},
        {"--out", PathValue(&TOptions::Out, TPathKind::pkFolder)},
        {"--checker", PathValue(&TOptions::Checker, TPathKind::pkFile)},
        {"--frames", WholeNumberValue(&TOptions::Frames, cLeastFrames, cMostFrames)},
        {"--set", TakeSetting},
        {"--settle-s", NumberValue(&TOptions::StallSeconds, 1.0)},
        {"--settle-sim-s", NumberValue(&TOptions::SettleSimulatedSeconds, TSettleWatch::TRule{}.MinimumSeconds)},
        {"--stall-at", NumberValue(&TOptions::StallAt, 0.0)},
    };
    return rules;
}

/// Qt ends the process when it cannot open its display (no X server, or none at $DISPLAY): said as
/// a bad start, before anything is removed or started.
void RefuseWithoutDisplay(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    // Qt's own text advises reinstalling; what is missing is the X server.
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "tl_roundtrip: the window cannot be shown: %s\n"
                 "tl_roundtrip needs an X server: run it with DISPLAY set to one, or under xvfb-run -a\n",
                 display == nullptr || *display == '\0'
                     ? "DISPLAY is not set"
                     : ("no X server answers at DISPLAY=" + std::string(display)).c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

/// The round trip from its options to its verdict; `stage` names what is under way, for a failure
/// that escapes it.
int RoundTripMain(int argc, char** argv, std::string& stage)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::printf("%s%s", cUsage, cHelp);
            return 0;
        }
    // Every option is judged before anything else happens: no window, no host, nothing removed.
    TOptions options;
    std::map<std::string, std::string> given; ///< each option's value, but --set's
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const auto rule = std::find_if(OptionRules().begin(), OptionRules().end(),
                                       [&](const TOptionRule& r) { return r.Name == a; });
        if (rule == OptionRules().end()) {
            std::fprintf(stderr, "tl_roundtrip: unknown option %s\n%s", a.c_str(), cUsage);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tl_roundtrip: %s needs a value\n%s", a.c_str(), cUsage);
            return 2;
        }
        const std::string v = argv[i + 1];
        // An option's value is never the next option: the value was left out ("--out --frames 30"
        // would otherwise make a folder "--frames").
        if (foundation::IsOptionName(v)) {
            std::fprintf(stderr, "tl_roundtrip: %s needs a value, not the option \"%s\"\n%s", a.c_str(), v.c_str(),
                         cUsage);
            return 2;
        }
        // Only --set adds up; any other option given twice would leave one of its values unused.
        if (a != "--set" && !given.emplace(a, v).second) {
            std::fprintf(stderr, "tl_roundtrip: %s is given twice (\"%s\", then \"%s\"): it takes one value\n%s",
                         a.c_str(), given[a].c_str(), v.c_str(), cUsage);
            return 2;
        }
        if (const std::optional<std::string> wants = rule->Take(v, options)) {
            std::fprintf(stderr, "tl_roundtrip: %s wants %s, not \"%s\"\n", a.c_str(), wants->c_str(), v.c_str());
            return 2;
        }
    }
    if (options.Checker.empty())
        options.Checker = DefaultDrapeChecker();
    std::string missing;
    for (const auto& [name, path] : {std::pair{"--spanlink", &options.Plugin}, std::pair{"--figure", &options.Figure},
                                     std::pair{"--cape", &options.Cape}, std::pair{"--out", &options.Out}})
        if (path->empty())
            missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) {
        std::fprintf(stderr, "tl_roundtrip: %s missing\n%s(--help says what each option does)\n", missing.c_str(),
                     cUsage);
        return 2;
    }

    // The outputs the round trip removes and writes: none of them may be one of its inputs, under any
    // name, nor a file made read-only, nor a folder; roundtrip_root is its own folder, and no input
    // lies in it.
    const std::vector<fs::path> inputs = {options.Plugin, options.Figure, options.Cape, options.Checker};
    std::error_code outError;
    for (const char* output : cOutputs)
        if (const std::optional<std::string> fault = fs::is_directory(options.Out, outError)
                                                          ? foundation::OutputFault(options.Out / output, inputs)
                                                          : std::nullopt) {
            std::fprintf(stderr, "tl_roundtrip: --out: the output %s %s: it is left as it is\n",
                         (options.Out / output).string().c_str(), fault->c_str());
            return 2;
        }
    {
        std::error_code error;
        const fs::path root = options.Out / "roundtrip_root";
        if (const std::optional<std::string> fault = NotOwnRoot(root)) {
            std::fprintf(stderr, "tl_roundtrip: --out: %s %s\n", root.string().c_str(), fault->c_str());
            return 2;
        }
        const fs::path rootPlace = fs::weakly_canonical(fs::absolute(root, error), error);
        for (const fs::path& input : inputs) {
            const fs::path place = fs::weakly_canonical(fs::absolute(input, error), error);
            const auto [end, at] = std::mismatch(rootPlace.begin(), rootPlace.end(), place.begin(), place.end());
            if (!input.empty() && end == rootPlace.end()) {
                std::fprintf(stderr, "tl_roundtrip: --out: %s lies in %s, which the round trip removes\n",
                             input.string().c_str(), root.string().c_str());
                return 2;
            }
        }
    }

    stage = "the host's set-up";
    const QtMessageHandler before = qInstallMessageHandler(RefuseWithoutDisplay);
    TApplication app(argc, argv);
    qInstallMessageHandler(before);
    // The host reads its plug-in and meshes before the last run's outputs go: a file it cannot use
    // leaves them as they were.
    const fs::path exchange = options.Out / "roundtrip_root" / "Exchange";
    tools::TDazHost::TOptions hostOptions;
    hostOptions.ExchangeFolder = QString::fromStdString(exchange.string());
    tools::TDazHost host(hostOptions);
    host.Scene().FFrameCount = options.Frames;
    QString why;
    if (!host.LoadPlugin(QString::fromStdString(options.Plugin.string()), why) ||
        !host.AddObjNode("Figure", QString::fromStdString(options.Figure.string()), why) ||
        !host.AddObjNode("Cape", QString::fromStdString(options.Cape.string()), why)) {
        std::fprintf(stderr, "tl_roundtrip: the host could not be set up: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    std::error_code error;
    if (fs::create_directories(options.Out, error); error) {
        std::fprintf(stderr, "tl_roundtrip: --out wants a folder that can be made, not \"%s\" (%s)\n",
                     options.Out.string().c_str(), error.message().c_str());
        return 2;
    }

    TWatchdog watchdog(std::max(options.StallSeconds, 120.0) + 60.0);
    stage = "the last run's outputs removed";
    // Looked at again right before the removal: the host's set-up took a while.
    const fs::path root = options.Out / "roundtrip_root";
    if (const std::optional<std::string> fault = NotOwnRoot(root)) {
        std::fprintf(stderr, "tl_roundtrip: --out: %s %s\n", root.string().c_str(), fault->c_str());
        return 2;
    }
    fs::remove_all(root, error);
    for (const char* old : cOutputs)
        (void)foundation::RemoveOwnedFileOrSayWhy(options.Out / old, "The clean-up of the earlier outputs");
    // Made anew and marked at once, before anything goes in it: the next run knows it for its own.
    if (!fs::create_directory(root, error) || foundation::ReplaceFileWith(root / cRootMark, "tl_roundtrip\n")) {
        std::fprintf(stderr, "tl_roundtrip: the folder %s cannot be made anew%s\n", root.string().c_str(),
                     error ? (": " + error.message()).c_str() : "");
        return 1;
    }
    if (fs::create_directories(exchange, error); error) {
        std::fprintf(stderr, "tl_roundtrip: the exchange folder %s cannot be made: %s\n", exchange.string().c_str(),
                     error.message().c_str());
        return 1;
    }
    host.Prepare();
    Say("DAZ Studio stand-in: nodes \"Figure\" and \"Cape\", " + std::to_string(options.Frames) + " frames");

    TRoundTrip trip(options, host);
    stage = "the round trip";
    int status = trip.Run();
    stage = "the host's scene dump and playback";
    const fs::path dump = options.Out / "roundtrip_scene_dump.txt";
    const fs::path playback = options.Out / "roundtrip_playback.txt";
    // A file not written fails the round trip: its bytes are nowhere. The report names only the files
    // this run wrote.
    std::vector<std::string> written;
    for (const auto& [file, fault, what] :
         {std::tuple{dump, host.WriteDump(QString::fromStdString(dump.string())), "host scene dump: "},
          std::tuple{playback, host.WritePlayback(QString::fromStdString(playback.string())),
                     "host playback of every frame: "}})
        if (fault) {
            Say("FAILED: " + file.string() + " " + *fault);
            status = 1;
        } else {
            written.push_back(what + file.string());
        }
    if (status == 0 && !CheckPlayback(playback, options.Frames, trip.FLastFrame))
        status = 1;
    if (trip.FVideoWritten)
        written.push_back("video of the dynamic run: " + (options.Out / "roundtrip_dynamic.avi").string());
    for (const std::string& line : written)
        Say(line);
    Say(status == 0 ? "round trip: OK" : "round trip: FAILED");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever escapes a step ends as every failure does, never in an abort; a report that could not
    // be written fails the run as other tools' do.
    // What killed round trips left goes now, not at the next check (the program and the tools it
    // starts sweep their own).
    tl::foundation::RemoveLeftPrivateFolders({cCheckerFolderStem});
    return tl::foundation::RunToolMain("tl_roundtrip", [&] {
        std::string stage = "the options";
        try {
            return RoundTripMain(argc, argv, stage);
        } catch (const std::exception& e) {
            Say("FAILED: " + stage + ": " + e.what());
        } catch (...) {
            Say("FAILED: " + stage + ": an unknown error");
        }
        Say("round trip: FAILED");
        return 1;
    });
}
