#pragma once
// The solver's device program: built from the embedded kernel text, turned into 30 kernel objects
// whose arguments are bound to the device buffer table and bound again when a buffer changes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <CL/cl.h>

#include "simulation/gpu/DeviceBuffers.h"

namespace tl::simulation {

enum class TGpuKernel : std::uint8_t
{
    gkIntegrateParticles,
    gkAccumulateForces,
    gkSatisfySprings,
    gkSatisfySpringsAgain,
    gkSatisfyAnchors,
    gkCollideFloor,
    gkCollideItem0,
    gkCollideItem1,
    gkCollideItem2,
    gkCollideItem3,
    gkCollideItem4,
    gkCollideSelf,
    gkClearNormals0,
    gkAccumulateFaceNormals0,
    gkNormalizeNormals0,
    gkClearNormals1,
    gkAccumulateFaceNormals1,
    gkNormalizeNormals1,
    gkClearNormals2,
    gkAccumulateFaceNormals2,
    gkNormalizeNormals2,
    gkClearNormals3,
    gkAccumulateFaceNormals3,
    gkNormalizeNormals3,
    gkClearNormals4,
    gkAccumulateFaceNormals4,
    gkNormalizeNormals4,
    gkClearActorNormals,
    gkAccumulateActorFaceNormals,
    gkNormalizeActorNormals,
};
inline constexpr int cGpuKernelCount = 30;
static_assert(static_cast<int>(TGpuKernel::gkNormalizeActorNormals) + 1 == cGpuKernelCount);

[[nodiscard]] TGpuKernel CollideItemKernel(int slot);
/// The first of the three normal kernels of a slot (clear, accumulate, normalize follow in order).
[[nodiscard]] TGpuKernel ClearNormalsKernel(int slot);

struct TGpuKernelBinding
{
    const char* FunctionName;
    std::span<const TGpuBuffer> Arguments;
};
[[nodiscard]] const TGpuKernelBinding& KernelBindingOf(TGpuKernel kernel);

/// The program text of the solver, as embedded at build time.
[[nodiscard]] std::string BuildKernelSource();

class TSolverProgram
{
public:
    explicit TSolverProgram(TGpuSolver& solver);
    ~TSolverProgram();
    TSolverProgram(const TSolverProgram&) = delete;
    TSolverProgram& operator=(const TSolverProgram&) = delete;

    /// Builds the program for every device of the context, creates the kernels and binds their
    /// arguments to the buffers. A failure is reported with the build log and turns GPU mode off.
    bool BuildSolverProgram(std::string_view source, const TDeviceBuffers& buffers);
    /// Binds again every argument that refers to the buffer.
    bool Rebind(TGpuBuffer buffer, const TDeviceBuffers& buffers);
    /// Queues kernel k over n work items; a count of zero queues nothing.
    bool EnqueueSolverKernel(TGpuKernel kernel, std::size_t count);

    [[nodiscard]] bool Built() const { return FProgram != nullptr; }
    /// The log of the last build on the current device.
    [[nodiscard]] const std::string& BuildLog() const { return FBuildLog; }
    void Release();

private:
    bool BindArgument(TGpuKernel kernel, std::size_t argument, cl_mem handle);

    TGpuSolver& FSolver;
    cl_program FProgram = nullptr;
    std::array<cl_kernel, cGpuKernelCount> FKernels{};
    std::string FBuildLog;
};

} // namespace tl::simulation
