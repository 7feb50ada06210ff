#pragma once
// The OpenCL library, loaded at run time so that the program starts (on the processor) on machines
// without one. Holds the table of the entry points the solver calls, resolved by name.
#include <CL/cl.h>

#include <string>

namespace tl::simulation {

/// Name of the OpenCL installable-client-driver loader.
inline constexpr const char* cOpenCLLibraryName = "libOpenCL.so.1";

struct TClEntryPoints
{
    decltype(&::clGetPlatformIDs) GetPlatformIDs = nullptr;
    decltype(&::clGetPlatformInfo) GetPlatformInfo = nullptr;
    decltype(&::clCreateContextFromType) CreateContextFromType = nullptr;
    decltype(&::clReleaseContext) ReleaseContext = nullptr;
    decltype(&::clGetContextInfo) GetContextInfo = nullptr;
    decltype(&::clGetDeviceInfo) GetDeviceInfo = nullptr;
    decltype(&::clCreateCommandQueue) CreateCommandQueue = nullptr;
    decltype(&::clReleaseCommandQueue) ReleaseCommandQueue = nullptr;
    decltype(&::clFinish) Finish = nullptr;
    decltype(&::clCreateBuffer) CreateBuffer = nullptr;
    decltype(&::clReleaseMemObject) ReleaseMemObject = nullptr;
    decltype(&::clEnqueueWriteBuffer) EnqueueWriteBuffer = nullptr;
    decltype(&::clEnqueueReadBuffer) EnqueueReadBuffer = nullptr;
    decltype(&::clCreateProgramWithSource) CreateProgramWithSource = nullptr;
    decltype(&::clBuildProgram) BuildProgram = nullptr;
    decltype(&::clGetProgramBuildInfo) GetProgramBuildInfo = nullptr;
    decltype(&::clReleaseProgram) ReleaseProgram = nullptr;
    decltype(&::clCreateKernel) CreateKernel = nullptr;
    decltype(&::clReleaseKernel) ReleaseKernel = nullptr;
    decltype(&::clSetKernelArg) SetKernelArg = nullptr;
    decltype(&::clEnqueueNDRangeKernel) EnqueueNDRangeKernel = nullptr;
};

class TClLibrary
{
public:
    TClLibrary() = default;
    ~TClLibrary();
    TClLibrary(const TClLibrary&) = delete;
    TClLibrary& operator=(const TClLibrary&) = delete;

    /// Loads the library and resolves every entry point. Returns an empty text on success, else
    /// why it failed; a library that lacks an entry point counts as not loaded.
    [[nodiscard]] std::string Load(const char* libraryName);
    [[nodiscard]] bool Loaded() const { return FHandle != nullptr; }
    /// The entry points; only valid while Loaded().
    [[nodiscard]] const TClEntryPoints& Cl() const { return FEntryPoints; }

private:
    void* FHandle = nullptr;
    TClEntryPoints FEntryPoints;
};

/// The symbolic name of an OpenCL status ("CL_OUT_OF_RESOURCES"), or its number when unknown.
[[nodiscard]] std::string ClStatusName(cl_int status);

} // namespace tl::simulation
