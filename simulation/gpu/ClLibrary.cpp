/*
 * Opens an OpenCL library with dlopen while the program runs and hands out its functions as a
 * table of typed pointers. Load() looks up each symbol through Resolve() into a local table, and
 * stores handle and table in the object only when no symbol is missing, so a loaded library has a
 * complete table. Callers need an empty text from Load() before they use the pointers. A separate
 * lookup turns status codes into names for messages and works without a loaded library.
 */
#include "simulation/gpu/ClLibrary.h"

#include <dlfcn.h>

#include <charconv>

namespace tl::simulation {

namespace {

// The pointer type is deduced from the table member passed in, so each symbol takes the signature
// that the OpenCL header declares. A missing symbol does not end the search: its name joins the
// list, and Load() judges success by that list being empty.
template <typename TFunction>
bool Resolve(void* handle, const char* name, TFunction& target, std::string& missing)
{
    // dlsym returns a plain object pointer; POSIX systems allow this cast to a function pointer.
    target = reinterpret_cast<TFunction>(dlsym(handle, name));
    if (target == nullptr) {
        // The separator goes in front of the second and later names only, giving "clFinish,
        // clCreateKernel".
        if (!missing.empty())
            missing += ", ";
        missing += name;
    }
    return target != nullptr;
}

struct TStatusName
{
    cl_int Status;
    const char* Name;
};

// Searched from the top by ClStatusName(); a code without a row here is still reported, by its
// number.
constexpr TStatusName cStatusNames[] = {
    {CL_SUCCESS, "CL_SUCCESS"},
    {CL_DEVICE_NOT_FOUND, "CL_DEVICE_NOT_FOUND"},
    {CL_DEVICE_NOT_AVAILABLE, "CL_DEVICE_NOT_AVAILABLE"},
    {CL_COMPILER_NOT_AVAILABLE, "CL_COMPILER_NOT_AVAILABLE"},
    {CL_MEM_OBJECT_ALLOCATION_FAILURE, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
    {CL_OUT_OF_RESOURCES, "CL_OUT_OF_RESOURCES"},
    {CL_OUT_OF_HOST_MEMORY, "CL_OUT_OF_HOST_MEMORY"},
    {CL_PROFILING_INFO_NOT_AVAILABLE, "CL_PROFILING_INFO_NOT_AVAILABLE"},
    {CL_MEM_COPY_OVERLAP, "CL_MEM_COPY_OVERLAP"},
    {CL_IMAGE_FORMAT_MISMATCH, "CL_IMAGE_FORMAT_MISMATCH"},
    {CL_IMAGE_FORMAT_NOT_SUPPORTED, "CL_IMAGE_FORMAT_NOT_SUPPORTED"},
    {CL_BUILD_PROGRAM_FAILURE, "CL_BUILD_PROGRAM_FAILURE"},
    {CL_MAP_FAILURE, "CL_MAP_FAILURE"},
    {CL_MISALIGNED_SUB_BUFFER_OFFSET, "CL_MISALIGNED_SUB_BUFFER_OFFSET"},
    {CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST, "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
    {CL_COMPILE_PROGRAM_FAILURE, "CL_COMPILE_PROGRAM_FAILURE"},
    {CL_LINKER_NOT_AVAILABLE, "CL_LINKER_NOT_AVAILABLE"},
    {CL_LINK_PROGRAM_FAILURE, "CL_LINK_PROGRAM_FAILURE"},
    {CL_DEVICE_PARTITION_FAILED, "CL_DEVICE_PARTITION_FAILED"},
    {CL_KERNEL_ARG_INFO_NOT_AVAILABLE, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
    {CL_INVALID_VALUE, "CL_INVALID_VALUE"},
    {CL_INVALID_DEVICE_TYPE, "CL_INVALID_DEVICE_TYPE"},
    {CL_INVALID_PLATFORM, "CL_INVALID_PLATFORM"},
    {CL_INVALID_DEVICE, "CL_INVALID_DEVICE"},
    {CL_INVALID_CONTEXT, "CL_INVALID_CONTEXT"},
    {CL_INVALID_QUEUE_PROPERTIES, "CL_INVALID_QUEUE_PROPERTIES"},
    {CL_INVALID_COMMAND_QUEUE, "CL_INVALID_COMMAND_QUEUE"},
    {CL_INVALID_HOST_PTR, "CL_INVALID_HOST_PTR"},
    {CL_INVALID_MEM_OBJECT, "CL_INVALID_MEM_OBJECT"},
    {CL_INVALID_IMAGE_FORMAT_DESCRIPTOR, "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR"},
    {CL_INVALID_IMAGE_SIZE, "CL_INVALID_IMAGE_SIZE"},
    {CL_INVALID_SAMPLER, "CL_INVALID_SAMPLER"},
    {CL_INVALID_BINARY, "CL_INVALID_BINARY"},
    {CL_INVALID_BUILD_OPTIONS, "CL_INVALID_BUILD_OPTIONS"},
    {CL_INVALID_PROGRAM, "CL_INVALID_PROGRAM"},
    {CL_INVALID_PROGRAM_EXECUTABLE, "CL_INVALID_PROGRAM_EXECUTABLE"},
    {CL_INVALID_KERNEL_NAME, "CL_INVALID_KERNEL_NAME"},
    {CL_INVALID_KERNEL_DEFINITION, "CL_INVALID_KERNEL_DEFINITION"},
    {CL_INVALID_KERNEL, "CL_INVALID_KERNEL"},
    {CL_INVALID_ARG_INDEX, "CL_INVALID_ARG_INDEX"},
    {CL_INVALID_ARG_VALUE, "CL_INVALID_ARG_VALUE"},
    {CL_INVALID_ARG_SIZE, "CL_INVALID_ARG_SIZE"},
    {CL_INVALID_KERNEL_ARGS, "CL_INVALID_KERNEL_ARGS"},
    {CL_INVALID_WORK_DIMENSION, "CL_INVALID_WORK_DIMENSION"},
    {CL_INVALID_WORK_GROUP_SIZE, "CL_INVALID_WORK_GROUP_SIZE"},
    {CL_INVALID_WORK_ITEM_SIZE, "CL_INVALID_WORK_ITEM_SIZE"},
    {CL_INVALID_GLOBAL_OFFSET, "CL_INVALID_GLOBAL_OFFSET"},
    {CL_INVALID_EVENT_WAIT_LIST, "CL_INVALID_EVENT_WAIT_LIST"},
    {CL_INVALID_EVENT, "CL_INVALID_EVENT"},
    {CL_INVALID_OPERATION, "CL_INVALID_OPERATION"},
    {CL_INVALID_GL_OBJECT, "CL_INVALID_GL_OBJECT"},
    {CL_INVALID_BUFFER_SIZE, "CL_INVALID_BUFFER_SIZE"},
    {CL_INVALID_MIP_LEVEL, "CL_INVALID_MIP_LEVEL"},
    {CL_INVALID_GLOBAL_WORK_SIZE, "CL_INVALID_GLOBAL_WORK_SIZE"},
    {CL_INVALID_PROPERTY, "CL_INVALID_PROPERTY"},
    {CL_INVALID_IMAGE_DESCRIPTOR, "CL_INVALID_IMAGE_DESCRIPTOR"},
    {CL_INVALID_COMPILER_OPTIONS, "CL_INVALID_COMPILER_OPTIONS"},
    {CL_INVALID_LINKER_OPTIONS, "CL_INVALID_LINKER_OPTIONS"},
    {CL_INVALID_DEVICE_PARTITION_COUNT, "CL_INVALID_DEVICE_PARTITION_COUNT"},
};

} // namespace

TClLibrary::~TClLibrary()
{
    // The library stays mapped: OpenCL drivers keep threads and exit handlers of their own, and
    // unloading them while the process runs is not safe.
}

// Once a library is loaded, further calls succeed at once without looking at the name, even if it
// is a different one. After a failure the object is unchanged, so another name can be tried.
std::string TClLibrary::Load(const char* libraryName)
{
    if (FHandle != nullptr)
        return {};
    // RTLD_NOW binds the library's own undefined symbols here, so a broken installation fails at
    // this call and not at the first OpenCL call. RTLD_LOCAL keeps its symbols out of the lookup
    // of libraries loaded later.
    void* handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read and may return null, so it is read once and tested
        // before it joins the text.
        const char* why = dlerror();
        return std::string("cannot load ") + libraryName + (why != nullptr ? std::string(": ") + why : "");
    }
    // Filled apart from FEntryPoints, so that a library lacking a symbol leaves the object as it
    // was.
    TClEntryPoints e;
    std::string missing;
    // The cast in Resolve() accepts any symbol, so the compiler cannot notice a name paired with
    // the wrong member; the two must be kept in step by hand.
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
    // Tested after all lookups, so one message names everything that is absent, such as
    // "libOpenCL.so.1 lacks clFinish, clCreateKernel".
    if (!missing.empty()) {
        // None of the library's entry points has been called through the table yet, unlike at
        // destruction, where the handle is kept.
        dlclose(handle);
        return std::string(libraryName) + " lacks " + missing;
    }
    // From here on Loaded() is true; the table follows at once, with no failure possible between
    // the two.
    FHandle = handle;
    FEntryPoints = e;
    return {};
}

std::string ClStatusName(cl_int status)
{
    for (const TStatusName& entry : cStatusNames)
        if (entry.Status == status)
            return entry.Name;
    // The longest 32-bit value, -2147483648, takes 11 characters, so the conversion always fits.
    char text[16];
    // to_chars writes no terminating zero, hence the text is built from the range up to its end
    // pointer.
    const auto end = std::to_chars(text, text + sizeof(text), status).ptr;
    return "OpenCL status " + std::string(text, end);
}

} // namespace tl::simulation
