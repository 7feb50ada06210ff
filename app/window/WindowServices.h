#pragma once
// What the window asks of the world outside it, behind one interface that tests replace: boxes and
// questions and the key state (the foundation's GUI services), the program root, the memory probe,
// the process launcher, the random seed, the processor count, the event pump and the clock, the
// OpenCL start-up, the screen, and the viewer (a null one runs without any display).
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/GuiServices.h"
#include "foundation/SafeFiles.h"
#include "simulation/gpu/DeviceBuffers.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::scene {
class TGLSceneBuffer;
}

namespace tl::app {

struct TScreenArea
{
    std::int32_t ScreenWidth = 1920;
    std::int32_t ScreenHeight = 1080;
    std::int32_t WorkAreaHeight = 1080;
};

/// The view of the scene as the window uses it: the real viewer widget or a null one.
class TViewerPort
{
public:
    virtual ~TViewerPort() = default;
    /// Paints a frame now (or as soon as the viewer can).
    virtual void Repaint() = 0;
    /// Paints a frame before returning, where the viewer can; a drawing that fails throws its
    /// reason to the caller (a run then stops with it) rather than showing a box.
    virtual void PaintNow() { Repaint(); }
    /// Whether PaintNow draws a picture that costs time: only then do a run's steps go on beside it.
    [[nodiscard]] virtual bool PaintsNow() const { return false; }
    /// While held (a run is going), a drawing that fails, whichever paint drew it, is kept for the
    /// run instead of shown in a box; released, one nobody took is shown as any other.
    virtual void HoldDrawingFailures(bool hold) { (void)hold; }
    /// The drawing failure kept since the last take; null when none.
    [[nodiscard]] virtual std::exception_ptr TakeDrawingFailure() { return nullptr; }
    /// The real viewer's buffer; null for the null viewer.
    [[nodiscard]] virtual scene::TGLSceneBuffer* Buffer() { return nullptr; }
    [[nodiscard]] virtual std::int32_t Width() const = 0;
    [[nodiscard]] virtual std::int32_t Height() const = 0;
};

/// A viewer that draws nothing and counts the repaints asked of it.
class TNullViewer final : public TViewerPort
{
public:
    void Repaint() override { ++FRepaints; }
    [[nodiscard]] std::int32_t Width() const override { return 181; }
    [[nodiscard]] std::int32_t Height() const override { return 150; }
    std::int32_t FRepaints = 0;
};

class TWindowServices
{
public:
    virtual ~TWindowServices() = default;
    /// Message boxes, questions and the key state.
    [[nodiscard]] virtual foundation::TGuiServices& Gui() { return foundation::GuiServices(); }
    /// The folder the program's folders and files live in.
    [[nodiscard]] virtual std::filesystem::path ProgramRoot() = 0;
    /// The settings file: named after the program, in the program root.
    [[nodiscard]] virtual std::filesystem::path SettingsFile() { return ProgramRoot() / "tressloom.ini"; }
    /// The process's resident set, in bytes.
    [[nodiscard]] virtual std::uint64_t MemoryUsage();
    /// Starts a program and returns at once; false with the reason when it cannot be started.
    virtual bool StartProgram(const std::vector<std::string>& commandLine, std::string& error);
    [[nodiscard]] virtual std::uint32_t RandomSeed();
    [[nodiscard]] virtual std::int32_t ProcessorCount();
    /// Lets the window handle its pending events (waits keep the window alive).
    virtual void ProcessMessages();
    virtual void Sleep(std::int32_t milliseconds);
    /// The clock the window's own time bounds are measured on (how long a close may be put off).
    [[nodiscard]] virtual std::chrono::steady_clock::time_point Now()
    {
        return std::chrono::steady_clock::now();
    }
    /// Starts OpenCL; the devices for the GPU list (name and type), empty without OpenCL.
    [[nodiscard]] virtual std::vector<simulation::TComputeDevice> InitGpuSolver() { return {}; }
    [[nodiscard]] virtual TScreenArea Screen() { return {}; }
    /// The command-line arguments after the program name, as Qt leaves them.
    [[nodiscard]] virtual std::vector<std::string> Arguments() { return {}; }
    /// Sends a value the world holds to its device buffer (GPU mode). No device: nothing.
    virtual void UploadToDevice(simulation::TGpuBuffer buffer) { (void)buffer; }
    /// Makes the OpenCL device of that index the one the simulation runs on; false when it cannot.
    virtual bool SelectComputeDevice(std::int32_t index)
    {
        (void)index;
        return false;
    }
    /// The open dialog: the chosen file, or none when the user cancels.
    [[nodiscard]] virtual std::optional<std::filesystem::path>
    ChooseOpenFile(const std::string& title, const std::string& filter, const std::filesystem::path& initial);
    /// The PATH variable, where programs are looked for.
    [[nodiscard]] virtual std::string SearchPath();
};

/// The first executable file named `name` in the folders of a PATH-like list (':' separated); empty
/// when there is none.
[[nodiscard]] std::filesystem::path FindProgramInPath(std::string_view name, std::string_view path);

/// The resident set of this process from /proc/self/statm, in bytes (0 when it cannot be read).
[[nodiscard]] std::uint64_t ResidentSetBytes();

/// The stem of the session folder a start without a home makes in the temporary folder.
inline constexpr std::string_view cSessionFolderStem = "tressloom";

struct TProgramRootChoice
{
    std::filesystem::path Root;
    std::string Message; ///< empty, or what the user is told once at start
    std::string Fault;   ///< empty, or why no folder could be had (Root is then empty): the start fails
    /// Without a home: the session's own folder (Root), removed with everything in it when this goes.
    std::unique_ptr<foundation::TPrivateFolder> Session;
};
/// The program root: `overrideRoot` (the TRESSLOOM_ROOT variable) when given, else the program's
/// folder; when that folder cannot be written, the data folder ($XDG_DATA_HOME/tressloom, or
/// ~/.local/share/tressloom) and a message saying so. Without a home, the root is a new folder of the
/// session's own in the temporary folder (foundation::TPrivateFolder, "tressloom-XXXXXX"): no later
/// start can find it again, so it goes when the choice goes (at the program's end; a killed
/// session's is swept by the next such start), and the message says that nothing of the session is
/// kept. A temporary folder where no new folder can be made gives no root at all, only the fault.
[[nodiscard]] TProgramRootChoice ChooseProgramRoot(const std::filesystem::path& programFolder,
                                                   const std::optional<std::string>& overrideRoot,
                                                   const std::optional<std::string>& xdgDataHome,
                                                   const std::optional<std::string>& home);

} // namespace tl::app
