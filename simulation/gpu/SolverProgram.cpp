/*
 * Keeps a table that gives each kernel its device function and the ordered list of buffers it
 * takes, and uses it to build the program, bind arguments and launch. A build creates one kernel
 * object per table entry and binds its arguments from the buffer table. Later launches use those
 * bindings until a replaced buffer is bound again. Each launch is first measured against the
 * capacity of the buffer it runs over. Failed OpenCL calls go through the solver's Check and then
 * Fail, which turns GPU mode off, while launching without a program only answers false.
 */
#include "simulation/gpu/SolverProgram.h"

#include <optional>
#include <vector>

#include "foundation/Assert.h"
#include "simulation/gpu/GpuSolver.h"

namespace tl::simulation {

// The kernel text of kernels/*.cl, embedded by the build.
extern const char cSolverKernelText[];

namespace {

using B = TGpuBuffer;

// The bindings hold spans into the argument vectors beside them, so the vectors must not change
// once the spans are taken, and a copied table would still point into the original.
struct TKernelTable
{
    // Owns the argument lists, indexed by kernel number. The position in a list is the argument
    // index given to OpenCL, so reordering a list changes what the device function receives.
    std::array<std::vector<TGpuBuffer>, cGpuKernelCount> Arguments;
    std::array<TGpuKernelBinding, cGpuKernelCount> Bindings;
};

TGpuBuffer Slot(int slot, TGpuItemStem stem)
{
    return ItemSlotBuffer(slot, stem);
}

// Fills the table by kernel number, so the order of the calls is free, but each enumerator needs
// exactly one entry. A repeated entry would silently replace the earlier one.
TKernelTable MakeKernelTable()
{
    using S = TGpuItemStem;
    TKernelTable t;
    std::array<const char*, cGpuKernelCount> names{};
    auto set = [&t, &names](TGpuKernel k, const char* name, std::vector<TGpuBuffer> arguments) {
        const auto i = static_cast<std::size_t>(k);
        names[i] = name;
        t.Arguments[i] = std::move(arguments);
    };
    set(TGpuKernel::gkIntegrateParticles, "integrate_particles",
        {B::gbParticlePositions, B::gbPreviousPositions, B::gbParticleForces, B::gbPinnedFlags,
         B::gbInverseMasses, B::gbTimeStepSquared, B::gbDamping, B::gbKeepInertiaFlag});
    set(TGpuKernel::gkAccumulateForces, "accumulate_forces",
        {B::gbParticleForces,    B::gbParticlePositions,  B::gbPreviousPositions, B::gbFrictionRadii,
         B::gbParticleMasses,    B::gbWindFlags,          B::gbGravity,           B::gbTimeStep,
         B::gbInflateFlags,      B::gbActorNormals,       B::gbInflateStrength,   B::gbWindStrength,
         B::gbWindTurbulence,    B::gbWindDirection,      B::gbAirDrag,           B::gbForceFieldFlags,
         B::gbForceFieldCentre,  B::gbForceFieldStrength, B::gbRandomPhases,      B::gbActorParticleBase,
         B::gbActorParticleCount, B::gbInverseMasses,     B::gbDamping});
    set(TGpuKernel::gkSatisfySprings, "satisfy_springs",
        {B::gbParticlePositions, B::gbSpringFirstParticles, B::gbSpringSecondParticles, B::gbInverseMasses,
         B::gbPinnedFlags, B::gbSpringSlacks, B::gbSpringRestLengths, B::gbSpringActiveFlags});
    // The second spring order runs the same code on its own buffers.
    set(TGpuKernel::gkSatisfySpringsAgain, "satisfy_springs",
        {B::gbParticlePositions, B::gbSpringFirstParticles2, B::gbSpringSecondParticles2, B::gbInverseMasses,
         B::gbPinnedFlags, B::gbSpringSlacks2, B::gbSpringRestLengths2, B::gbSpringActiveFlags2});
    set(TGpuKernel::gkSatisfyAnchors, "satisfy_anchors",
        {B::gbParticlePositions, B::gbAnchorParticles, B::gbItemVertices0, B::gbItemVertices1,
         B::gbItemVertices2, B::gbItemVertices3, B::gbItemVertices4, B::gbAnchorTargetItems,
         B::gbAnchorTargetVertices, B::gbInverseMasses, B::gbPinnedFlags, B::gbAnchorSlacks,
         B::gbAnchorRestLengths, B::gbAnchorActiveFlags});
    set(TGpuKernel::gkCollideFloor, "collide_floor",
        {B::gbParticlePositions, B::gbPreviousPositions, B::gbFrictionRadii, B::gbFloorFrictionFactors,
         B::gbFloorCollisionDistance, B::gbFloorFriction, B::gbFloorHeight});
    // Each slot fills four entries: one collision kernel and three normal kernels. Slot 2, for
    // example, fills kernel 8 and kernels 18 to 20. With the five slots of the enumeration that
    // makes 20 entries, and the ten set outside the loop complete the 30.
    for (int s = 0; s < cGpuItemSlots; ++s) {
        set(CollideItemKernel(s), "collide_item",
            {B::gbParticlePositions,         B::gbPreviousPositions,          Slot(s, S::isNormals),
             Slot(s, S::isGridItems),        Slot(s, S::isGridCellStarts),    B::gbFrictionRadii,
             Slot(s, S::isGridMinX),         Slot(s, S::isGridMinY),          Slot(s, S::isGridMinZ),
             Slot(s, S::isGridSizeX),        Slot(s, S::isGridSizeY),         Slot(s, S::isGridSizeZ),
             Slot(s, S::isActiveFlag),       B::gbItemExclusionFlags,         B::gbPinnedFlags,
             Slot(s, S::isSearchExtent),     Slot(s, S::isInvertNormals),     Slot(s, S::isFriction),
             B::gbItemFrictionFactors,       Slot(s, S::isCollisionDistance), Slot(s, S::isVertices),
             B::gbCollisionDistanceOverrides});
        // The three normal kernels of a slot are reached by adding 1 and 2, which relies on their
        // being neighbours in the enumeration.
        const auto clear = static_cast<int>(ClearNormalsKernel(s));
        set(static_cast<TGpuKernel>(clear), "clear_normals", {Slot(s, S::isNormals)});
        set(static_cast<TGpuKernel>(clear + 1), "accumulate_face_normals",
            {Slot(s, S::isVertices), Slot(s, S::isVertexFaces), Slot(s, S::isVertexFaceStarts),
             Slot(s, S::isTriangles), Slot(s, S::isNormals)});
        set(static_cast<TGpuKernel>(clear + 2), "normalize_normals", {Slot(s, S::isNormals)});
    }
    set(TGpuKernel::gkCollideSelf, "collide_self",
        {B::gbParticlePositions,    B::gbActorNormals,          B::gbActorGridItems,
         B::gbActorGridCellStarts,  B::gbActorVertices,         B::gbActorGridMinX,
         B::gbActorGridMinY,        B::gbActorGridMinZ,         B::gbActorGridSizeX,
         B::gbActorGridSizeY,       B::gbActorGridSizeZ,        B::gbActorSearchExtent,
         B::gbActorParticleIndices, B::gbSelfCollisionDistance, B::gbSelfCollisionSide,
         B::gbSelfCollisionMethod,  B::gbSelfCollisionList,     B::gbSelfCollisionStarts,
         B::gbNoSelfCollisionFlags, B::gbActorParticleCount});
    set(TGpuKernel::gkClearActorNormals, "clear_normals", {B::gbActorNormals});
    set(TGpuKernel::gkAccumulateActorFaceNormals, "accumulate_actor_face_normals",
        {B::gbParticlePositions, B::gbActorVertexFaces, B::gbActorVertexFaceStarts, B::gbActorTriangles,
         B::gbActorNormals, B::gbActorParticleBase});
    set(TGpuKernel::gkNormalizeActorNormals, "normalize_normals", {B::gbActorNormals});
    // Runs after the last list is stored, because a span taken earlier would refer to a vector
    // that a later assignment replaces.
    for (std::size_t i = 0; i < t.Bindings.size(); ++i) {
        // Catches a kernel added to the enumeration without an entry above; its name would still
        // be null.
        TL_ASSERT(names[i] != nullptr, "every kernel has a binding");
        t.Bindings[i] = {names[i], t.Arguments[i]};
    }
    // Returning by value keeps the spans valid: even when the table is moved, the vectors hand
    // over their storage and the elements stay at the same address.
    return t;
}

// The buffer that holds one element per work item of a kernel: a launch over more work items than
// it holds would run past the device arrays. Self-collision checks its own range on the device.
std::optional<TGpuBuffer> CountedBufferOf(TGpuKernel kernel)
{
    const int k = static_cast<int>(kernel);
    // The actor normal kernels must be picked out here. They are numbered after the slot kernels,
    // so the division below would turn gkClearActorNormals into (27 - 12) / 3 = 5, one past the
    // last slot.
    switch (kernel) {
    case TGpuKernel::gkSatisfySprings:
        return B::gbSpringFirstParticles;
    case TGpuKernel::gkSatisfySpringsAgain:
        return B::gbSpringFirstParticles2;
    case TGpuKernel::gkSatisfyAnchors:
        return B::gbAnchorParticles;
    case TGpuKernel::gkCollideSelf:
        return std::nullopt;
    case TGpuKernel::gkClearActorNormals:
    case TGpuKernel::gkAccumulateActorFaceNormals:
    case TGpuKernel::gkNormalizeActorNormals:
        return B::gbActorNormals;
    default:
        break;
    }
    // Three consecutive kernels share a slot, so the integer division finds it:
    // gkNormalizeNormals2 is kernel 20, and (20 - 12) / 3 gives slot 2.
    if (k >= static_cast<int>(TGpuKernel::gkClearNormals0))
        return ItemSlotBuffer((k - static_cast<int>(TGpuKernel::gkClearNormals0)) / 3,
                              TGpuItemStem::isNormals);
    // What remains is integration, forces, the floor and the item collisions, whose launches are
    // limited by the particle positions.
    return B::gbParticlePositions;
}

const TKernelTable& KernelTable()
{
    // Made at the first call and kept until the process ends, so references and spans taken from
    // it can be held by callers.
    static const TKernelTable table = MakeKernelTable();
    return table;
}

} // namespace

TGpuKernel CollideItemKernel(int slot)
{
    TL_ASSERT(slot >= 0 && slot < cGpuItemSlots, "collision item slot");
    return static_cast<TGpuKernel>(static_cast<int>(TGpuKernel::gkCollideItem0) + slot);
}

// The stride of three matches the clear, accumulate, normalize groups of the enumeration: slot 4
// gives 12 + 3 * 4 = 24, gkClearNormals4.
TGpuKernel ClearNormalsKernel(int slot)
{
    TL_ASSERT(slot >= 0 && slot < cGpuItemSlots, "collision item slot");
    return static_cast<TGpuKernel>(static_cast<int>(TGpuKernel::gkClearNormals0) + 3 * slot);
}

const TGpuKernelBinding& KernelBindingOf(TGpuKernel kernel)
{
    const auto index = static_cast<std::size_t>(kernel);
    TL_ASSERT(index < static_cast<std::size_t>(cGpuKernelCount), "kernel index");
    return KernelTable().Bindings[index];
}

std::string BuildKernelSource()
{
    return cSolverKernelText;
}

// Only stores the reference, so the solver must outlive this object.
TSolverProgram::TSolverProgram(TGpuSolver& solver) : FSolver(solver) {}

// Releases no OpenCL object. The owner has to call Release while the solver's entry points can
// still be used, or leave the objects to the end of the process.
TSolverProgram::~TSolverProgram() = default;

// Can be called repeatedly and on a half-built program: null handles are skipped and released ones
// are set to null. A failed release is reported but does not stop the rest.
void TSolverProgram::Release()
{
    for (cl_kernel& kernel : FKernels) {
        if (kernel != nullptr)
            FSolver.Check(FSolver.Cl().ReleaseKernel(kernel), "clReleaseKernel");
        kernel = nullptr;
    }
    if (FProgram != nullptr)
        FSolver.Check(FSolver.Cl().ReleaseProgram(FProgram), "clReleaseProgram");
    FProgram = nullptr;
}

// Any earlier program is given up first, so a failed build leaves none to fall back on. On each
// failure path FProgram ends as null and Built() answers false.
bool TSolverProgram::BuildSolverProgram(std::string_view source, const TDeviceBuffers& buffers)
{
    Release();
    FBuildLog.clear();
    if (FSolver.Context() == nullptr) {
        FSolver.Fail("The GPU is not available; the simulation runs on the processor.");
        return false;
    }
    const char* text = source.data();
    // The length is passed explicitly because a string_view need not end in a null character.
    const std::size_t length = source.size();
    cl_int status = CL_SUCCESS;
    cl_program program = FSolver.Cl().CreateProgramWithSource(FSolver.Context(), 1, &text, &length, &status);
    if (!FSolver.Check(status, "clCreateProgramWithSource") || program == nullptr) {
        FSolver.Fail("Cannot create the GPU solver program; the simulation goes on on the processor.");
        return false;
    }
    // No device list means every device of the context is built for. The status is kept and judged
    // only after the log has been read, so that the failure message can include the log.
    const cl_int buildStatus = FSolver.Cl().BuildProgram(program, 0, nullptr, "", nullptr, nullptr);
    std::size_t logSize = 0;
    if (FSolver.Check(FSolver.Cl().GetProgramBuildInfo(program, FSolver.Device(), CL_PROGRAM_BUILD_LOG, 0,
                                                       nullptr, &logSize),
                      "clGetProgramBuildInfo") &&
        logSize > 1) {
        // The reported size counts the terminating null, so a size of 1 is an empty log. A log of
        // "ok", a newline and the null has size 4; it is cut to 3 at the null and then trimmed to
        // "ok".
        std::string log(logSize, '\0');
        if (FSolver.Check(FSolver.Cl().GetProgramBuildInfo(program, FSolver.Device(), CL_PROGRAM_BUILD_LOG,
                                                           log.size(), log.data(), nullptr),
                          "clGetProgramBuildInfo")) {
            log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
            while (!log.empty() && (log.back() == '\n' || log.back() == ' ' || log.back() == '\r'))
                log.pop_back();
            FBuildLog = log;
        }
    }
    if (!FSolver.Check(buildStatus, "clBuildProgram")) {
        // The program is not yet in FProgram, so Release would not reach it and it has to be given
        // back here.
        FSolver.Check(FSolver.Cl().ReleaseProgram(program), "clReleaseProgram");
        FSolver.Fail("The GPU solver program does not build; the simulation goes on on the processor.\n" +
                     FBuildLog);
        return false;
    }
    if (!FBuildLog.empty())
        FSolver.Report(TGpuReportLevel::grInfo, "OpenCL build log:\n" + FBuildLog);
    // Stored before the kernels are made, so that Release frees the program and the kernels
    // created so far if a later step fails.
    FProgram = program;

    for (int k = 0; k < cGpuKernelCount; ++k) {
        const auto kernel = static_cast<TGpuKernel>(k);
        const TGpuKernelBinding& binding = KernelBindingOf(kernel);
        cl_int kernelStatus = CL_SUCCESS;
        // Each entry gets its own kernel object even where function names repeat. Arguments belong
        // to the object, so the two satisfy_springs kernels keep separate buffers.
        FKernels[static_cast<std::size_t>(k)] =
            FSolver.Cl().CreateKernel(FProgram, binding.FunctionName, &kernelStatus);
        if (!FSolver.Check(kernelStatus, "clCreateKernel") ||
            FKernels[static_cast<std::size_t>(k)] == nullptr) {
            Release();
            FSolver.Fail(std::string("The GPU solver has no kernel ") + binding.FunctionName +
                         "; the simulation goes on on the processor.");
            return false;
        }
        for (std::size_t a = 0; a < binding.Arguments.size(); ++a) {
            // BindArgument has already called Fail, so only the cleanup is left to do.
            if (!BindArgument(kernel, a, buffers.Handle(binding.Arguments[a]))) {
                Release();
                return false;
            }
        }
    }
    return true;
}

bool TSolverProgram::BindArgument(TGpuKernel kernel, std::size_t argument, cl_mem handle)
{
    // A buffer of an absent part of the set-up is bound as null; its kernel is not launched.
    const cl_int status = FSolver.Cl().SetKernelArg(FKernels[static_cast<std::size_t>(kernel)],
                                                    static_cast<cl_uint>(argument), sizeof(cl_mem), &handle);
    if (!FSolver.Check(status, "clSetKernelArg")) {
        FSolver.Fail(std::string("Cannot bind the arguments of the GPU kernel ") +
                     KernelBindingOf(kernel).FunctionName + "; the simulation goes on on the processor.");
        return false;
    }
    return true;
}

// A kernel object keeps the handle it was last given, so a recreated buffer must pass through here
// before the next launch that uses it. Without a program there is nothing to do: the next build
// binds the current handles. On failure the kernels stay, and arguments already bound again keep
// the new handle.
bool TSolverProgram::Rebind(TGpuBuffer buffer, const TDeviceBuffers& buffers)
{
    if (!Built())
        return true;
    for (int k = 0; k < cGpuKernelCount; ++k) {
        const auto kernel = static_cast<TGpuKernel>(k);
        const TGpuKernelBinding& binding = KernelBindingOf(kernel);
        for (std::size_t a = 0; a < binding.Arguments.size(); ++a)
            if (binding.Arguments[a] == buffer && !BindArgument(kernel, a, buffers.Handle(buffer)))
                return false;
    }
    return true;
}

// True means the launch was queued or there was nothing to launch, not that the work has finished.
// A missing program or queue answers false without calling Fail.
bool TSolverProgram::EnqueueSolverKernel(TGpuKernel kernel, std::size_t count)
{
    if (!Built() || FSolver.Queue() == nullptr)
        return false;
    if (count == 0)
        return true;
    const std::optional<TGpuBuffer> counted = CountedBufferOf(kernel);
    // The limit itself is allowed: with a capacity of 2500, a count of 2500 is launched and 2501
    // fails. The capacity comes from the solver's own buffer table, so the program must have been
    // bound to that same table.
    if (counted && count > FSolver.Buffers().Capacity(*counted)) {
        FSolver.Fail(std::string("The GPU kernel ") + KernelBindingOf(kernel).FunctionName +
                     " was asked for more " +
                     "elements than its buffers hold; the simulation goes on on the processor.");
        return false;
    }
    const std::size_t globalSize = count;
    // One dimension with no offset, so work items are numbered from 0 to count - 1. The work-group
    // size is left to the OpenCL runtime.
    const cl_int status =
        FSolver.Cl().EnqueueNDRangeKernel(FSolver.Queue(), FKernels[static_cast<std::size_t>(kernel)], 1,
                                          nullptr, &globalSize, nullptr, 0, nullptr, nullptr);
    if (!FSolver.Check(status, "clEnqueueNDRangeKernel")) {
        FSolver.Fail(std::string("Cannot launch the GPU kernel ") + KernelBindingOf(kernel).FunctionName +
                     "; the simulation goes on on the processor.");
        return false;
    }
    return true;
}

} // namespace tl::simulation
