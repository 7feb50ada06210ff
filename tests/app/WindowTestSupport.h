#pragma once
// The main window's core under test: an offscreen application, a temporary program root, scripted
// boxes and answers, a fake host that answers the host-list request, and a form made with them.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/Application.h"
#include "app/window/MainForm.h"
#include "app/window/SettingsTarget.h"
#include "foundation/GuiServices.h"
#include "tests/support/EventWait.h"

namespace tl::app::testing {

namespace fs = std::filesystem;

/// The application of the test process: offscreen unless a platform was chosen (gui tests).
inline TApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static TApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new TApplication(argc, argv);
    }();
    return *app;
}

/// Lets Qt handle events until the condition holds (bounded by the safety net of the waits).
template <typename F> bool SpinUntil(F condition, int seconds = testsupport::cEventWaitSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

/// Whether the output read so far holds a whole line that starts with `prefix`: a process's output
/// comes in pieces, and a line is judged only once its end has come too.
inline bool HoldsWholeLine(const std::string& output, std::string_view prefix)
{
    const std::size_t at = output.find(prefix);
    return at != std::string::npos && output.find('\n', at + prefix.size()) != std::string::npos;
}

/// SIGHUP as a session started from a terminal has it, before the test's program catches the signals:
/// under nohup the test process would ignore it, and the program leaves an ignored hang-up ignored.
inline void HangUpAsFromATerminal()
{
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN)
        std::signal(SIGHUP, SIG_DFL);
}

/// The imports as the user clicks them: "Host List", then the list's first item as the collision
/// item and its second as the cloth (each button twice: its parameters, then the import).
inline void ImportCollisionAndCloth(TMainForm& form)
{
    const auto click = [&](std::string_view id) { form.Control(id).UserActivate(); };
    click("Host List");
    form.Control("Host item list").UserActivate(0);
    click("Collision");
    click("Collision");
    form.Control("Host item list").UserActivate(1);
    click("Cloth");
    click("Cloth");
}

/// A fresh folder under the system's temporary folder, removed at the end.
class TTempRoot
{
public:
    TTempRoot()
    {
        std::random_device seed;
        FPath = fs::temp_directory_path() / ("tl-window-" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(FPath);
    }
    ~TTempRoot()
    {
        std::error_code error;
        fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(FPath, error);
    }
    TTempRoot(const TTempRoot&) = delete;
    TTempRoot& operator=(const TTempRoot&) = delete;
    [[nodiscard]] const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

inline std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

/// Boxes are recorded; questions take the scripted answers in order (No when none is left).
class TScriptedGui final : public foundation::TGuiServices
{
public:
    foundation::TScreenDeviceCaps ReadScreenDeviceCaps() override { return {96, 96, 32, -1}; }
    void ShowOkMessageBox(const std::string& text, const std::string&) override { Messages.push_back(text); }
    void ShowInformationBox(const std::string& text) override { Messages.push_back(text); }
    void ShowWarningBox(const std::string& text) override
    {
        Messages.push_back(text);
        Warnings.push_back(text);
    }
    bool AskYesNoQuestion(const std::string& text) override
    {
        Questions.push_back(text);
        if (Answers.empty())
            return false;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    bool AskYesNoMessageBox(const std::string& text, const std::string& caption, bool warning) override
    {
        QuestionTitles.push_back(caption + (warning ? " (exclamation)" : ""));
        return AskYesNoQuestion(text);
    }
    std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    bool KeyIsPressed(int key) override
    {
        return (key == foundation::cVkEscape && EscapeDown) || (key == foundation::cVkControl && CtrlDown) ||
               (key == foundation::cVkAlt && AltDown) || (key == foundation::cVkShift && ShiftDown);
    }

    std::vector<std::string> Messages; ///< every box, warnings too
    std::vector<std::string> Warnings; ///< the boxes with the warning icon
    std::vector<std::string> Questions;
    std::vector<std::string> QuestionTitles; ///< of the questions asked in a titled box, in order
    std::deque<bool> Answers;
    bool EscapeDown = false;
    bool CtrlDown = false;
    bool AltDown = false;
    bool ShiftDown = false;
};

/// The services of a test: the temporary root, 8 processors, no OpenCL device, a fixed seed, and a
/// host that answers the host-list request with HostListReply (no answer when empty).
class TScriptedServices final : public TWindowServices
{
public:
    explicit TScriptedServices(fs::path root) : Root(std::move(root)) {}
    foundation::TGuiServices& Gui() override { return ScriptedGui; }
    fs::path ProgramRoot() override { return Root; }
    std::uint64_t MemoryUsage() override { return Memory; }
    std::uint32_t RandomSeed() override { return 1234; }
    std::int32_t ProcessorCount() override { return Processors; }
    void ProcessMessages() override
    {
        QCoreApplication::processEvents();
        AnswerHost();
        if (OnPump)
            OnPump();
    }
    void Sleep(std::int32_t) override {}
    std::chrono::steady_clock::time_point Now() override
    {
        return std::chrono::steady_clock::now() + ClockAhead;
    }
    std::vector<simulation::TComputeDevice> InitGpuSolver() override { return GpuDevices; }
    TScreenArea Screen() override { return ScreenArea; }
    std::vector<std::string> Arguments() override { return Args; }
    void UploadToDevice(simulation::TGpuBuffer buffer) override { Uploads.push_back(buffer); }
    bool SelectComputeDevice(std::int32_t index) override
    {
        SelectedDevice = index;
        return true;
    }
    std::optional<fs::path> ChooseOpenFile(const std::string&, const std::string&,
                                           const fs::path& initial) override
    {
        DialogInitial.push_back(initial);
        return OpenAnswer;
    }
    std::string SearchPath() override { return PathVariable; }
    bool StartProgram(const std::vector<std::string>& commandLine, std::string& error) override
    {
        Started.push_back(commandLine);
        error = StartAnswer ? "" : "refused by the test";
        return StartAnswer;
    }

    /// The fake host: a waiting command script is consumed and the reply written.
    void AnswerHost()
    {
        if (HostListReply.empty())
            return;
        for (const char* script : {"JYX.dsa", "jyx.py"}) {
            const fs::path path = Root / "Exchange" / script;
            if (fs::exists(path)) {
                TakenScripts.push_back(ReadFile(path));
                fs::remove(path);
                WriteFile(Root / "Exchange" / "nom_objects.txt", HostListReply);
            }
        }
    }

    fs::path Root;
    TScriptedGui ScriptedGui;
    std::uint64_t Memory = 100u << 20;
    std::int32_t Processors = 8;
    std::vector<simulation::TComputeDevice> GpuDevices;
    std::vector<std::string> Args;
    std::string HostListReply = "NumFrames : 30\n";
    std::vector<std::string> TakenScripts; ///< every command script the fake host took, in order
    TScreenArea ScreenArea{1920, 1080, 1040};
    std::function<void()> OnPump;
    std::chrono::steady_clock::duration ClockAhead{}; ///< the window's clock is this far ahead
    std::vector<simulation::TGpuBuffer> Uploads;      ///< device uploads asked for, in order
    std::int32_t SelectedDevice = -1;
    std::optional<fs::path> OpenAnswer;  ///< what every open dialog returns
    std::vector<fs::path> DialogInitial; ///< where each open dialog started
    std::string PathVariable;
    std::vector<std::vector<std::string>> Started; ///< programs started, never run
    bool StartAnswer = true;
};

/// A form on scripted services in a temporary root; Start runs create and show.
class TFormFixture : public ::testing::Test
{
protected:
    TFormFixture() : Services(Root.Path())
    {
        (void)TestApp();
        Form = std::make_unique<TMainForm>(Services);
        UseSettingsFile(*Form);
    }
    void Start()
    {
        Created.emplace(Form->FormCreate());
        Form->FormShow();
    }
    [[nodiscard]] fs::path Exchange() const { return Root.Path() / "Exchange"; }

    TTempRoot Root;
    TScriptedServices Services;
    std::unique_ptr<TMainForm> Form;
    std::optional<TCreatedForm> Created; ///< after Start: what a window is built on
};

} // namespace tl::app::testing
