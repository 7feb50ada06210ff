#pragma once
// The GPU solver's connection to OpenCL: the library, the first platform, one context over all of
// its devices and one in-order queue on the selected device, with the buffer table and program made
// in that context. Every OpenCL status is checked and reported; a failure turns GPU mode off and
// the simulation carries on on the processor.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CL/cl.h>

#include "simulation/gpu/ClLibrary.h"
#include "simulation/gpu/DeviceBuffers.h"
#include "simulation/gpu/SolverProgram.h"

namespace tl::simulation {

enum class TGpuReportLevel : std::uint8_t
{
    grInfo,
    grError,
};

/// Where the solver's messages go (the log session).
using TGpuReportEvent = std::function<void(TGpuReportLevel level, const std::string& text)>;
/// Called once when a failure turns GPU mode off; the message is for the user.
using TGpuFailureEvent = std::function<void(const std::string& message)>;

/// One OpenCL device as the device list offers it.
struct TComputeDevice
{
    TComputeDevice(std::string name, bool processor = false) : Name(std::move(name)), Processor(processor) {}
    std::string Name;
    /// Of the processor type (CL_DEVICE_TYPE_CPU): it shares the cores the worker threads would use.
    bool Processor = false;
};

class TGpuSolver
{
public:
    /// releaseAtEnd false leaves every OpenCL object to the end of the process, for the
    /// process-wide solver whose destruction runs while the drivers shut down.
    explicit TGpuSolver(bool releaseAtEnd = true);
    ~TGpuSolver();
    TGpuSolver(const TGpuSolver&) = delete;
    TGpuSolver& operator=(const TGpuSolver&) = delete;

    void SetOnReport(TGpuReportEvent handler) { FOnReport = std::move(handler); }
    void SetOnFailure(TGpuFailureEvent handler) { FOnFailure = std::move(handler); }

    /// Loads the library and creates platform, context and queue on the first device. False, with
    /// nothing created, when any of them is missing.
    bool InitOpenCL(const char* libraryName = cOpenCLLibraryName);
    /// Start-up: InitOpenCL, then the names of the devices for the device list (empty without
    /// OpenCL). The queue is on the first device.
    std::vector<std::string> InitGpuSolver(const char* libraryName = cOpenCLLibraryName);
    /// One name per device of the context, in the context's order, unsplit and possibly empty, so
    /// that the list index is the device index.
    [[nodiscard]] std::vector<std::string> ListDeviceNames() const;
    /// The same list with each device's type.
    [[nodiscard]] std::vector<TComputeDevice> ListDevices() const;
    /// Moves the queue to the device at the index; false and nothing changed when no device has it
    /// or the new queue cannot be made.
    bool SelectComputeDevice(int index);
    [[nodiscard]] cl_device_id FirstContextDevice(cl_context context) const;
    /// The device at the index in the context's list, or null when the index names none.
    [[nodiscard]] cl_device_id ContextDeviceAt(cl_context context, int index) const;
    [[nodiscard]] int DeviceCount() const;
    [[nodiscard]] int SelectedDevice() const { return FSelectedDevice; }

    /// "Use GPU" may be offered: library, platform, context and queue exist.
    [[nodiscard]] bool GpuAvailable() const { return FQueue != nullptr; }
    /// A failure has turned GPU mode off since start-up (or since ClearFailure).
    [[nodiscard]] bool Failed() const { return FFailed; }
    void ClearFailure() { FFailed = false; }

    /// The first GPU start: creates the buffers, builds the program and uploads everything.
    bool PrepareSolver(const TGpuHostData& host, const std::string& source = BuildKernelSource());
    /// Queues a kernel; does nothing (and answers false) while the program is not built.
    bool EnqueueSolverKernel(TGpuKernel kernel, std::size_t count);
    /// Waits for every queued command.
    bool Finish();

    [[nodiscard]] TDeviceBuffers& Buffers() { return FBuffers; }
    [[nodiscard]] TSolverProgram& Program() { return FProgram; }

    [[nodiscard]] const TClEntryPoints& Cl() const { return FLibrary.Cl(); }
    [[nodiscard]] cl_platform_id Platform() const { return FPlatform; }
    [[nodiscard]] cl_context Context() const { return FContext; }
    [[nodiscard]] cl_device_id Device() const { return FDevice; }
    [[nodiscard]] cl_command_queue Queue() const { return FQueue; }

    /// Reports a failed status of the named call; true when the status is a success.
    bool Check(cl_int status, const char* call) const;
    void Report(TGpuReportLevel level, const std::string& text) const;
    /// Reports the failure and turns GPU mode off.
    void Fail(const std::string& message);

private:
    [[nodiscard]] std::vector<cl_device_id> ContextDevices(cl_context context) const;
    void ReleaseAll();

    bool FReleaseAtEnd;
    TClLibrary FLibrary;
    cl_platform_id FPlatform = nullptr;
    cl_context FContext = nullptr;
    cl_device_id FDevice = nullptr;
    cl_command_queue FQueue = nullptr;
    int FSelectedDevice = -1;
    bool FFailed = false;
    TGpuReportEvent FOnReport;
    TGpuFailureEvent FOnFailure;
    TDeviceBuffers FBuffers;
    TSolverProgram FProgram;
};

/// The process-wide solver; its OpenCL objects live until the process ends.
[[nodiscard]] TGpuSolver& GpuSolver();

} // namespace tl::simulation
