#include "simulation/gpu/ClLibrary.h"

#include <dlfcn.h>

#include <charconv>

namespace tl::simulation {

namespace {

template <typename TFunction>
bool Resolve(void* handle, const char* name, TFunction& target, std::string& missing)
{
    target = reinterpret_cast<TFunction>(dlsym(handle, name));
    if (target == nullptr) {
        if (!missing.empty())
            missing += ", ";
        missing += name;
    }
    return target != nullptr;
}

} // namespace

TClLibrary::~TClLibrary()
{
    // The library stays mapped: OpenCL drivers keep threads and exit handlers of their own, and
    // unloading them while the process runs is not safe.
}

std::string TClLibrary::Load(const char* libraryName)
{
    if (FHandle != nullptr)
        return {};
    void* handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return std::string("cannot load ") + libraryName + (why != nullptr ? std::string(": ") + why : "");
    }
    TClEntryPoints e;
    std::string missing;
    Resolve(handle, "clGetPlatformIDs", e.GetPlatformIDs, missing);
    Resolve(handle, "clGetPlatformInfo", e.GetPlatformInfo, missing);
    Resolve(handle, "clCreateContextFromType", e.CreateContextFromType, missing);
    Resolve(handle, "clReleaseContext", e.ReleaseContext, missing);
    Resolve(handle, "clGetContextInfo", e.GetContextInfo, missing);
    Resolve(handle, "clGetDeviceInfo", e.GetDeviceInfo, missing);
    Resolve(handle, "clCreateCommandQueue", e.CreateCommandQueue, missing);
    Resolve(handle, "clReleaseCommandQueue", e.ReleaseCommandQueue, missing);
    Resolve(handle, "clFinish", e.Finish, missing);
    Resolve(handle, "clCreateBuffer", e.CreateBuffer, missing);
    Resolve(handle, "clReleaseMemObject", e.ReleaseMemObject, missing);
    Resolve(handle, "clEnqueueWriteBuffer", e.EnqueueWriteBuffer, missing);
    Resolve(handle, "clEnqueueReadBuffer", e.EnqueueReadBuffer, missing);
    Resolve(handle, "clCreateProgramWithSource", e.CreateProgramWithSource, missing);
    Resolve(handle, "clBuildProgram", e.BuildProgram, missing);
    Resolve(handle, "clGetProgramBuildInfo", e.GetProgramBuildInfo, missing);
    Resolve(handle, "clReleaseProgram", e.ReleaseProgram, missing);
    Resolve(handle, "clCreateKernel", e.CreateKernel, missing);
    Resolve(handle, "clReleaseKernel", e.ReleaseKernel, missing);
    Resolve(handle, "clSetKernelArg", e.SetKernelArg, missing);
    Resolve(handle, "clEnqueueNDRangeKernel", e.EnqueueNDRangeKernel, missing);
    if (!missing.empty()) {
        dlclose(handle);
        return std::string(libraryName) + " lacks " + missing;
    }
    FHandle = handle;
    FEntryPoints = e;
    return {};
}

std::string ClStatusName(cl_int status)
{
    switch (status) {
#define TL_CL_STATUS(name) \
    case name:             \
        return #name;
        TL_CL_STATUS(CL_SUCCESS)
        TL_CL_STATUS(CL_DEVICE_NOT_FOUND)
        TL_CL_STATUS(CL_DEVICE_NOT_AVAILABLE)
        TL_CL_STATUS(CL_COMPILER_NOT_AVAILABLE)
        TL_CL_STATUS(CL_MEM_OBJECT_ALLOCATION_FAILURE)
        TL_CL_STATUS(CL_OUT_OF_RESOURCES)
        TL_CL_STATUS(CL_OUT_OF_HOST_MEMORY)
        TL_CL_STATUS(CL_PROFILING_INFO_NOT_AVAILABLE)
        TL_CL_STATUS(CL_MEM_COPY_OVERLAP)
        TL_CL_STATUS(CL_IMAGE_FORMAT_MISMATCH)
        TL_CL_STATUS(CL_IMAGE_FORMAT_NOT_SUPPORTED)
        TL_CL_STATUS(CL_BUILD_PROGRAM_FAILURE)
        TL_CL_STATUS(CL_MAP_FAILURE)
        TL_CL_STATUS(CL_MISALIGNED_SUB_BUFFER_OFFSET)
        TL_CL_STATUS(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
        TL_CL_STATUS(CL_COMPILE_PROGRAM_FAILURE)
        TL_CL_STATUS(CL_LINKER_NOT_AVAILABLE)
        TL_CL_STATUS(CL_LINK_PROGRAM_FAILURE)
        TL_CL_STATUS(CL_DEVICE_PARTITION_FAILED)
        TL_CL_STATUS(CL_KERNEL_ARG_INFO_NOT_AVAILABLE)
        TL_CL_STATUS(CL_INVALID_VALUE)
        TL_CL_STATUS(CL_INVALID_DEVICE_TYPE)
        TL_CL_STATUS(CL_INVALID_PLATFORM)
        TL_CL_STATUS(CL_INVALID_DEVICE)
        TL_CL_STATUS(CL_INVALID_CONTEXT)
        TL_CL_STATUS(CL_INVALID_QUEUE_PROPERTIES)
        TL_CL_STATUS(CL_INVALID_COMMAND_QUEUE)
        TL_CL_STATUS(CL_INVALID_HOST_PTR)
        TL_CL_STATUS(CL_INVALID_MEM_OBJECT)
        TL_CL_STATUS(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR)
        TL_CL_STATUS(CL_INVALID_IMAGE_SIZE)
        TL_CL_STATUS(CL_INVALID_SAMPLER)
        TL_CL_STATUS(CL_INVALID_BINARY)
        TL_CL_STATUS(CL_INVALID_BUILD_OPTIONS)
        TL_CL_STATUS(CL_INVALID_PROGRAM)
        TL_CL_STATUS(CL_INVALID_PROGRAM_EXECUTABLE)
        TL_CL_STATUS(CL_INVALID_KERNEL_NAME)
        TL_CL_STATUS(CL_INVALID_KERNEL_DEFINITION)
        TL_CL_STATUS(CL_INVALID_KERNEL)
        TL_CL_STATUS(CL_INVALID_ARG_INDEX)
        TL_CL_STATUS(CL_INVALID_ARG_VALUE)
        TL_CL_STATUS(CL_INVALID_ARG_SIZE)
        TL_CL_STATUS(CL_INVALID_KERNEL_ARGS)
        TL_CL_STATUS(CL_INVALID_WORK_DIMENSION)
        TL_CL_STATUS(CL_INVALID_WORK_GROUP_SIZE)
        TL_CL_STATUS(CL_INVALID_WORK_ITEM_SIZE)
        TL_CL_STATUS(CL_INVALID_GLOBAL_OFFSET)
        TL_CL_STATUS(CL_INVALID_EVENT_WAIT_LIST)
        TL_CL_STATUS(CL_INVALID_EVENT)
        TL_CL_STATUS(CL_INVALID_OPERATION)
        TL_CL_STATUS(CL_INVALID_GL_OBJECT)
        TL_CL_STATUS(CL_INVALID_BUFFER_SIZE)
        TL_CL_STATUS(CL_INVALID_MIP_LEVEL)
        TL_CL_STATUS(CL_INVALID_GLOBAL_WORK_SIZE)
        TL_CL_STATUS(CL_INVALID_PROPERTY)
        TL_CL_STATUS(CL_INVALID_IMAGE_DESCRIPTOR)
        TL_CL_STATUS(CL_INVALID_COMPILER_OPTIONS)
        TL_CL_STATUS(CL_INVALID_LINKER_OPTIONS)
        TL_CL_STATUS(CL_INVALID_DEVICE_PARTITION_COUNT)
#undef TL_CL_STATUS
    default: {
        char text[16];
        const auto end = std::to_chars(text, text + sizeof(text), status).ptr;
        return "OpenCL status " + std::string(text, end);
    }
    }
}

} // namespace tl::simulation
