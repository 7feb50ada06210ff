// A stand-in OpenCL library for the failure paths a real driver cannot be made to take. Its
// behaviour is chosen by the TL_FAKE_OPENCL environment variable at each call:
//   "noplatform"  no platform is installed;
//   "nodevice"    the platform has no device;
//   "readfail"    reads from buffers fail;
//   "writefail"   writes to buffers fail;
//   anything else everything works, on two devices named "Fake, first" and "" (empty).
// Buffers hold real memory; kernels do nothing.
#include <CL/cl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The memory behind a cl_mem handle, which is simply a pointer to this object. clCreateBuffer
// allocates it and clReleaseMemObject deletes it; there is no reference count, so a buffer must be
// released exactly once.
struct TFakeBuffer
{
    std::vector<unsigned char> Bytes;
};

// Only the addresses of these objects matter, as handles; their values are not read. With one
// object per kind, all contexts, queues, programs or kernels created here share the same handle.
int gPlatform, gContext, gQueue, gProgram, gKernel;
// Two separate objects, so that the devices have different handles and a selection can be told
// from the default.
int gDevices[2];
const char* const cDeviceNames[2] = {"Fake, first", ""};

// Reads the environment afresh at each call, which lets a test start up normally and switch to a
// failure later. An unset variable gives an empty mode, in which everything works.
std::string Mode()
{
    const char* mode = std::getenv("TL_FAKE_OPENCL");
    return mode != nullptr ? mode : "";
}

// OpenCL handles are pointers to types the caller cannot see into, so the address of a plain int
// serves as one as long as it is never dereferenced as T.
template <typename T> T Handle(int& object)
{
    return reinterpret_cast<T>(&object);
}

// OpenCL lets callers pass null when they do not want the status.
void SetStatus(cl_int* status, cl_int value)
{
    if (status != nullptr)
        *status = value;
}

// Serves the usual pair of queries: first with a null buffer to learn the size, then with a buffer
// of that size to get the data. The size is written even when the buffer turns out too small, and
// in that case nothing is copied.
cl_int CopyInfo(const void* value, size_t size, size_t bufferSize, void* buffer, size_t* sizeReturned)
{
    if (sizeReturned != nullptr)
        *sizeReturned = size;
    if (buffer != nullptr) {
        if (bufferSize < size)
            return CL_INVALID_VALUE;
        std::memcpy(buffer, value, size);
    }
    return CL_SUCCESS;
}

} // namespace

extern "C" {

// The capacity argument is ignored, so a non-null array must have room for one platform.
CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint, cl_platform_id* platforms, cl_uint* count)
{
    if (Mode() == "noplatform")
        return -1001; // what the loader answers without drivers
    if (platforms != nullptr)
        platforms[0] = Handle<cl_platform_id>(gPlatform);
    if (count != nullptr)
        *count = 1;
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id, cl_platform_info, size_t size, void* value,
                                                  size_t* sizeReturned)
{
    // The length 5 is four letters and the terminating zero. The same text answers whatever
    // property is asked for.
    return CopyInfo("Fake", 5, size, value, sizeReturned);
}

CL_API_ENTRY cl_context CL_API_CALL clCreateContextFromType(const cl_context_properties*, cl_device_type,
                                                            void(CL_CALLBACK*)(const char*, const void*,
                                                                               size_t, void*),
                                                            void*, cl_int* status)
{
    // In this mode the platform is still found; the absence of a device shows only when a context
    // is requested.
    if (Mode() == "nodevice") {
        SetStatus(status, CL_DEVICE_NOT_FOUND);
        return nullptr;
    }
    SetStatus(status, CL_SUCCESS);
    return Handle<cl_context>(gContext);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseContext(cl_context)
{
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetContextInfo(cl_context, cl_context_info, size_t size, void* value,
                                                 size_t* sizeReturned)
{
    // Any context query gets both handles, so a caller that divides the returned size by
    // sizeof(cl_device_id) counts two devices.
    const cl_device_id devices[2] = {Handle<cl_device_id>(gDevices[0]), Handle<cl_device_id>(gDevices[1])};
    return CopyInfo(devices, sizeof(devices), size, value, sizeReturned);
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info, size_t size, void* value,
                                                size_t* sizeReturned)
{
    // Any handle other than the first device's gets the second name. That name is empty but still
    // reports a size of 1 for its terminator, so it differs from a query that returned nothing.
    const char* name = cDeviceNames[device == Handle<cl_device_id>(gDevices[0]) ? 0 : 1];
    return CopyInfo(name, std::strlen(name) + 1, size, value, sizeReturned);
}

CL_API_ENTRY cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context, cl_device_id,
                                                               cl_command_queue_properties, cl_int* status)
{
    SetStatus(status, CL_SUCCESS);
    return Handle<cl_command_queue>(gQueue);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue)
{
    return CL_SUCCESS;
}

// Nothing is ever pending, because reads and writes are complete when their enqueue calls return.
CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue)
{
    return CL_SUCCESS;
}

// The memory starts zeroed. The flags and host pointer are ignored, so data gets in only through
// clEnqueueWriteBuffer.
CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context, cl_mem_flags, size_t size, void*, cl_int* status)
{
    SetStatus(status, CL_SUCCESS);
    return reinterpret_cast<cl_mem>(new TFakeBuffer{std::vector<unsigned char>(size)});
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseMemObject(cl_mem buffer)
{
    delete reinterpret_cast<TFakeBuffer*>(buffer);
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue, cl_mem buffer, cl_bool, size_t offset,
                                                     size_t size, const void* data, cl_uint, const cl_event*,
                                                     cl_event*)
{
    auto& bytes = reinterpret_cast<TFakeBuffer*>(buffer)->Bytes;
    // The range must end within the buffer: writing 8 bytes at offset 12 of a 16-byte buffer
    // fails, as 20 exceeds 16. A refused write leaves the old bytes in place.
    if (Mode() == "writefail" || offset + size > bytes.size())
        return CL_OUT_OF_RESOURCES;
    std::memcpy(bytes.data() + offset, data, size);
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue, cl_mem buffer, cl_bool, size_t offset,
                                                    size_t size, void* data, cl_uint, const cl_event*,
                                                    cl_event*)
{
    const auto& bytes = reinterpret_cast<TFakeBuffer*>(buffer)->Bytes;
    // Returns before the copy, so the caller's memory is unchanged after a failure.
    if (Mode() == "readfail" || offset + size > bytes.size())
        return CL_OUT_OF_RESOURCES;
    std::memcpy(data, bytes.data() + offset, size);
    return CL_SUCCESS;
}

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context, cl_uint, const char**,
                                                              const size_t*, cl_int* status)
{
    SetStatus(status, CL_SUCCESS);
    return Handle<cl_program>(gProgram);
}

// The source was discarded at creation and any program builds, so compile errors have to be tested
// on a real driver.
CL_API_ENTRY cl_int CL_API_CALL clBuildProgram(cl_program, cl_uint, const cl_device_id*, const char*,
                                               void(CL_CALLBACK*)(cl_program, void*), void*)
{
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clGetProgramBuildInfo(cl_program, cl_device_id, cl_program_build_info,
                                                      size_t size, void* value, size_t* sizeReturned)
{
    // One byte, the terminator alone, makes an empty build log.
    return CopyInfo("", 1, size, value, sizeReturned);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseProgram(cl_program)
{
    return CL_SUCCESS;
}

// Any kernel name is accepted, so a missing function goes unnoticed here.
CL_API_ENTRY cl_kernel CL_API_CALL clCreateKernel(cl_program, const char*, cl_int* status)
{
    SetStatus(status, CL_SUCCESS);
    return Handle<cl_kernel>(gKernel);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseKernel(cl_kernel)
{
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clSetKernelArg(cl_kernel, cl_uint, size_t, const void*)
{
    return CL_SUCCESS;
}

// Launches succeed without looking at sizes or arguments, and buffers keep what was last written
// to them.
CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint, const size_t*,
                                                       const size_t*, const size_t*, cl_uint, const cl_event*,
                                                       cl_event*)
{
    return CL_SUCCESS;
}

} // extern "C"
