/*
 * Brings up OpenCL at run time and owns the context and command queue that the device buffers and
 * the solver program work through. InitOpenCL loads the library, makes a context on the first
 * platform and a queue on its first device; SelectComputeDevice can later swap the queue to
 * another device of that context. PrepareSolver needs that set-up done, then creates buffers,
 * builds the program and uploads, after which kernels can be enqueued and waited for with Finish.
 * OpenCL statuses pass through Check, which only reports, while Fail also marks the solver as
 * failed.
 */
#include "simulation/gpu/GpuSolver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace tl::simulation {

namespace {

// What the loader answers when no driver is installed (cl_khr_icd).
constexpr cl_int cPlatformNotFound = -1001;

std::string NumberText(long long value)
{
    // The longest 64-bit value, with its sign, takes 20 characters. to_chars writes no terminating
    // zero, so the string is built from the end pointer.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    return std::string(text, end);
}

} // namespace

TGpuSolver::TGpuSolver(bool releaseAtEnd) : FReleaseAtEnd(releaseAtEnd), FBuffers(*this), FProgram(*this)
{
    FBuffers.SetOnBufferChanged([this](TGpuBuffer buffer) {
        // Before the program is built there are no kernel arguments to renew; the build itself is
        // handed the buffers.
        if (FProgram.Built())
            FProgram.Rebind(buffer, FBuffers);
    });
}

TGpuSolver::~TGpuSolver()
{
    if (FReleaseAtEnd)
        ReleaseAll();
}

// Does nothing without a loaded library, as the release calls come from it. The queue and context
// are cleared even when a release reports an error, so a second call skips them and InitOpenCL can
// start afresh. FFailed keeps its value.
void TGpuSolver::ReleaseAll()
{
    if (!FLibrary.Loaded())
        return;
    FProgram.Release();
    FBuffers.Release();
    if (FQueue != nullptr)
        Check(Cl().ReleaseCommandQueue(FQueue), "clReleaseCommandQueue");
    if (FContext != nullptr)
        Check(Cl().ReleaseContext(FContext), "clReleaseContext");
    FQueue = nullptr;
    FContext = nullptr;
}

void TGpuSolver::Report(TGpuReportLevel level, const std::string& text) const
{
    if (FOnReport)
        FOnReport(level, text);
}

bool TGpuSolver::Check(cl_int status, const char* call) const
{
    if (status == CL_SUCCESS)
        return true;
    Report(TGpuReportLevel::grError, std::string("OpenCL: ") + call + " failed with " + ClStatusName(status));
    return false;
}

// Reports every time but calls the failure handler only the first time. FFailed is set before the
// handler runs, so a Fail from inside it cannot call it again.
void TGpuSolver::Fail(const std::string& message)
{
    Report(TGpuReportLevel::grError, message);
    const bool first = !FFailed;
    FFailed = true;
    if (first && FOnFailure)
        FOnFailure(message);
}

// A non-null FQueue marks a finished set-up, so repeated calls return at once. A missing library,
// platform or device is reported as information, other failures as errors. After a failure the
// library stays loaded and a retry goes on from the platform query.
bool TGpuSolver::InitOpenCL(const char* libraryName)
{
    if (FQueue != nullptr)
        return true;
    if (!FLibrary.Loaded()) {
        const std::string why = FLibrary.Load(libraryName);
        if (!why.empty()) {
            Report(TGpuReportLevel::grInfo, "OpenCL not available: " + why);
            return false;
        }
    }
    cl_uint platformCount = 0;
    cl_platform_id platform = nullptr;
    const cl_int status = Cl().GetPlatformIDs(1, &platform, &platformCount);
    if (status == cPlatformNotFound || (status == CL_SUCCESS && platformCount == 0)) {
        Report(TGpuReportLevel::grInfo, "OpenCL not available: no platform");
        return false;
    }
    if (!Check(status, "clGetPlatformIDs"))
        return false;
    std::array<char, 1024> name{};
    // The last byte is held back so that the zero-filled array always ends the text. A failure
    // here costs only the report line.
    if (Check(Cl().GetPlatformInfo(platform, CL_PLATFORM_NAME, name.size() - 1, name.data(), nullptr),
              "clGetPlatformInfo"))
        Report(TGpuReportLevel::grInfo, std::string("OpenCL platform: ") + name.data());

    const std::array<cl_context_properties, 3> properties{
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform), 0};
    cl_int contextStatus = CL_SUCCESS;
    cl_context context =
        Cl().CreateContextFromType(properties.data(), CL_DEVICE_TYPE_ALL, nullptr, nullptr, &contextStatus);
    // Tested before Check, which would report a machine without devices as an error.
    if (contextStatus == CL_DEVICE_NOT_FOUND) {
        Report(TGpuReportLevel::grInfo, "OpenCL not available: the platform has no device");
        return false;
    }
    if (!Check(contextStatus, "clCreateContextFromType") || context == nullptr) {
        if (contextStatus == CL_SUCCESS)
            Report(TGpuReportLevel::grError, "OpenCL: clCreateContextFromType gave no context");
        return false;
    }
    const cl_device_id device = FirstContextDevice(context);
    if (device == nullptr) {
        Report(TGpuReportLevel::grInfo, "OpenCL not available: the platform has no device");
        Check(Cl().ReleaseContext(context), "clReleaseContext");
        return false;
    }
    cl_int queueStatus = CL_SUCCESS;
    cl_command_queue queue = Cl().CreateCommandQueue(context, device, 0, &queueStatus);
    if (!Check(queueStatus, "clCreateCommandQueue") || queue == nullptr) {
        // The context is still held only by a local here, so ReleaseAll could not free it later.
        Check(Cl().ReleaseContext(context), "clReleaseContext");
        return false;
    }
    // Members are set only once every step has succeeded, so a failure leaves no half-made state.
    // Index 0 matches the device taken by FirstContextDevice.
    FPlatform = platform;
    FContext = context;
    FDevice = device;
    FQueue = queue;
    FSelectedDevice = 0;
    return true;
}

std::vector<std::string> TGpuSolver::InitGpuSolver(const char* libraryName)
{
    if (!InitOpenCL(libraryName))
        return {};
    std::vector<std::string> names = ListDeviceNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        Report(TGpuReportLevel::grInfo,
               "OpenCL device " + NumberText(static_cast<long long>(i)) + ": " + names[i]);
    return names;
}

// Asks first for the size in bytes, then for the handles: 16 bytes with 8-byte handles give two
// devices. The order of this list defines the indices used by SelectComputeDevice. Any failure
// gives an empty list.
std::vector<cl_device_id> TGpuSolver::ContextDevices(cl_context context) const
{
    if (context == nullptr || !FLibrary.Loaded())
        return {};
    std::size_t bytes = 0;
    if (!Check(Cl().GetContextInfo(context, CL_CONTEXT_DEVICES, 0, nullptr, &bytes), "clGetContextInfo"))
        return {};
    std::vector<cl_device_id> devices(bytes / sizeof(cl_device_id));
    if (devices.empty())
        return {};
    if (!Check(Cl().GetContextInfo(context, CL_CONTEXT_DEVICES, devices.size() * sizeof(cl_device_id),
                                   devices.data(), nullptr),
               "clGetContextInfo"))
        return {};
    return devices;
}

cl_device_id TGpuSolver::FirstContextDevice(cl_context context) const
{
    return ContextDeviceAt(context, 0);
}

cl_device_id TGpuSolver::ContextDeviceAt(cl_context context, int index) const
{
    const std::vector<cl_device_id> devices = ContextDevices(context);
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size())
        return nullptr;
    return devices[static_cast<std::size_t>(index)];
}

int TGpuSolver::DeviceCount() const
{
    return static_cast<int>(ContextDevices(FContext).size());
}

std::vector<std::string> TGpuSolver::ListDeviceNames() const
{
    std::vector<std::string> names;
    for (cl_device_id device : ContextDevices(FContext)) {
        std::array<char, 1024> name{};
        // A failed query still adds an empty name, which keeps names and device indices in step.
        if (!Check(Cl().GetDeviceInfo(device, CL_DEVICE_NAME, name.size(), name.data(), nullptr),
                   "clGetDeviceInfo"))
            name[0] = '\0';
        names.emplace_back(name.data(), strnlen(name.data(), name.size()));
    }
    return names;
}

std::vector<TComputeDevice> TGpuSolver::ListDevices() const
{
    std::vector<TComputeDevice> devices;
    const std::vector<cl_device_id> ids = ContextDevices(FContext);
    const std::vector<std::string> names = ListDeviceNames();
    // The names come from a second device query, which may fail and return fewer entries.
    for (std::size_t i = 0; i < ids.size() && i < names.size(); ++i) {
        cl_device_type type = 0;
        if (!Check(Cl().GetDeviceInfo(ids[i], CL_DEVICE_TYPE, sizeof type, &type, nullptr), "clGetDeviceInfo"))
            type = 0; // unknown: offered as a device of its own kind
        // Counts as a processor only if no GPU or accelerator bit is set as well; CPU and GPU
        // together give false, and so does an unknown type of 0.
        devices.emplace_back(names[i], (type & CL_DEVICE_TYPE_CPU) != 0 &&
                                           (type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR)) == 0);
    }
    return devices;
}

bool TGpuSolver::SelectComputeDevice(int index)
{
    const cl_device_id device = ContextDeviceAt(FContext, index);
    if (device == nullptr)
        return false;
    // The new queue is made before the old one goes, so a failure keeps a working queue.
    cl_int status = CL_SUCCESS;
    cl_command_queue queue = Cl().CreateCommandQueue(FContext, device, 0, &status);
    if (!Check(status, "clCreateCommandQueue") || queue == nullptr)
        return false;
    if (FQueue != nullptr) {
        // Work already queued is completed before the switch, since separate queues give no order
        // between their commands. An error here is reported but does not stop the switch.
        Check(Cl().Finish(FQueue), "clFinish");
        Check(Cl().ReleaseCommandQueue(FQueue), "clReleaseCommandQueue");
    }
    FQueue = queue;
    FDevice = device;
    FSelectedDevice = index;
    return true;
}

// Buffers come first because the build receives them. An already built program is kept, so the
// source is ignored on later calls, while buffers and uploads are gone through each time.
bool TGpuSolver::PrepareSolver(const TGpuHostData& host, const std::string& source)
{
    if (!GpuAvailable()) {
        Fail("The GPU is not available; the simulation runs on the processor.");
        return false;
    }
    if (!FBuffers.CreateDeviceBuffers(host))
        return false;
    if (!FProgram.Built() && !FProgram.BuildSolverProgram(source, FBuffers))
        return false;
    return FBuffers.UploadAllBuffers(host);
}

bool TGpuSolver::EnqueueSolverKernel(TGpuKernel kernel, std::size_t count)
{
    return FProgram.EnqueueSolverKernel(kernel, count);
}

// Blocks until the queued work is done. A missing queue just returns false; a failed wait marks
// the solver as failed.
bool TGpuSolver::Finish()
{
    if (FQueue == nullptr)
        return false;
    if (!Check(Cl().Finish(FQueue), "clFinish")) {
        Fail("The GPU stopped working; the simulation goes on on the processor.");
        return false;
    }
    return true;
}

TGpuSolver& GpuSolver()
{
    // Made on first use. With false, its destructor makes no OpenCL release calls at program exit;
    // only an explicit ReleaseAll does.
    static TGpuSolver solver(false);
    return solver;
}

} // namespace tl::simulation
