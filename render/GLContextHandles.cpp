/*
 * Keeps the OpenGL names of one object, with a record for each rendering context that uses it.
 * AllocateHandle copies the name of a sharing context or asks the derived class for a new one
 * through NewGLName, and Handle then looks up the name for the calling thread's current context.
 * FChanged in each record tells whether that context's data is out of date. Names leave either
 * context by context, through ReleaseForCurrentContext, or all together, through DestroyHandle.
 * The derived classes supply the GL calls and route bindings through the context's state cache.
 */
#include "render/GLContextHandles.h"

#include "foundation/Assert.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/RenderLog.h"

#include <algorithm>

namespace tl::render {

// Entry 0 of FHandles is a placeholder for "no context". No method here gives it a name, so index
// 0 means "no record" and loops over the records stop short of it.
TGLContextHandle::TGLContextHandle() : FHandles(1), FManager(&GLContextManager())
{
    FManager->AddHandle(*this);
}

TGLContextHandle::~TGLContextHandle()
{
    // The derived class has released its names (its FreeGLName is gone by now).
    FManager->RemoveHandle(*this);
}

// After a failed activation the previous context may still be bound, and a delete sent then could
// hit an unrelated object with the same number.
bool TGLContextHandle::MayCallGL(const TGLContext* context)
{
    return context && !context->ActivationFailed();
}

// Tries the last record used before searching, and answers 0 when the context has none. Callers
// hold FLock, since the index is good only until the records change.
std::size_t TGLContextHandle::RecordFor(const TGLContext* context)
{
    if (FLastHandle < FHandles.size() && FHandles[FLastHandle].FRenderingContext == context)
        return FLastHandle;
    for (std::size_t i = 1; i < FHandles.size(); ++i)
        if (FHandles[i].FRenderingContext == context)
            return i;
    return 0;
}

// Gives the name for the calling thread's current context and allocates nothing: the result is 0
// without a context, without a record, or when the record has no name.
GLuint TGLContextHandle::Handle()
{
    // Methods such as AllocateHandle and IsDataNeedUpdate call this with FLock already held, so
    // the lock must stay recursive.
    const std::lock_guard lock(FLock);
    TGLContext* current = ThreadCurrentContext();
    // FLastHandle is shared by all threads, so it may point to another thread's context and is
    // checked on each call.
    if (FLastHandle >= FHandles.size() || FHandles[FLastHandle].FRenderingContext != current)
        FLastHandle = current ? RecordFor(current) : 0;
    return FHandles[FLastHandle].FHandle;
}

GLuint TGLContextHandle::AllocateHandle()
{
    const std::lock_guard lock(FLock);
    if (const GLuint name = Handle())
        return name;
    TGLContext* current = ThreadCurrentContext();
    if (!current) {
        RenderLogError("Failed to allocate OpenGL identifier - no active rendering context!");
        return 0;
    }
    // A record for this context may exist without a name (it got 0 from the driver): reuse it.
    std::size_t index = RecordFor(current);
    if (index == 0) {
        FHandles.push_back({current, 0, true});
        index = FHandles.size() - 1;
    }
    FLastHandle = index;
    bool found = false;
    // Example: A and B share names and A holds 7. Allocating in B adds a record for B, finds A's
    // and copies 7 with A's FChanged, so B does not reload data that is already current. B's own
    // record still has 0 and is passed over.
    if (NamesShareable()) {
        const std::vector<TGLContext*> shared = current->SharedContexts();
        for (auto it = shared.rbegin(); it != shared.rend() && !found; ++it) {
            const std::size_t other = RecordFor(*it);
            if (other != 0 && FHandles[other].FHandle != 0) {
                FHandles[index].FHandle = FHandles[other].FHandle;
                FHandles[index].FChanged = FHandles[other].FChanged;
                current->AddOwnedHandles(1);
                found = true;
            }
        }
    }
    if (!found) {
        // A driver answer of 0 leaves the record in place without a name and uncounted, so the
        // next call tries again.
        const GLuint name = NewGLName();
        FHandles[index].FHandle = name;
        FHandles[index].FChanged = name != 0;
        if (name != 0) {
            found = true;
            current->AddOwnedHandles(1);
        }
    }
    if (!found)
        RenderLogError("No active rendering context");
    else if (FOnPrepare)
        FManager->NotifyPreparationNeed();
    return FHandles[index].FHandle;
}

// Without the flag a failure passes quietly and the caller has to test Handle itself.
void TGLContextHandle::CreateAndAllocate(bool failIfAllocationFailed)
{
    AllocateHandle();
    if (failIfAllocationFailed && Handle() == 0)
        throw EGLContext("Auto-allocation failed");
}

bool TGLContextHandle::IsAllocatedForContext(const TGLContext* context)
{
    const std::lock_guard lock(FLock);
    if (!context)
        context = ThreadCurrentContext();
    // With no context given and none current this looks up null, which ends at entry 0 and so
    // answers false.
    const std::size_t i = RecordFor(context);
    return i != 0 && FHandles[i].FHandle != 0;
}

// Prefers the current context when it has a name, then the earliest record with one; null means
// that no context holds a name.
TGLContext* TGLContextHandle::RenderingContext()
{
    const std::lock_guard lock(FLock);
    if (Handle() != 0)
        return ThreadCurrentContext();
    for (std::size_t i = 1; i < FHandles.size(); ++i)
        if (FHandles[i].FHandle != 0)
            return FHandles[i].FRenderingContext;
    return nullptr;
}

bool TGLContextHandle::IsDataNeedUpdate()
{
    const std::lock_guard lock(FLock);
    if (Handle() == 0)
        return true;
    // Handle has just moved FLastHandle to the current context's record, so this must come after
    // that call and under the same lock.
    return FHandles[FLastHandle].FChanged;
}

bool TGLContextHandle::IsDataComplitelyUpdated()
{
    const std::lock_guard lock(FLock);
    // Records without a name do not count, so a handle that was never allocated answers true.
    for (std::size_t i = 1; i < FHandles.size(); ++i)
        if (FHandles[i].FRenderingContext && FHandles[i].FHandle != 0 && FHandles[i].FChanged)
            return false;
    return true;
}

void TGLContextHandle::NotifyDataUpdated()
{
    const std::lock_guard lock(FLock);
    TGLContext* current = ThreadCurrentContext();
    if (!current) {
        RenderLogError("No active rendering context");
        return;
    }
    // Sharing contexts see the same GL object, so one upload serves the whole group. Names that
    // cannot be shared are separate objects, and only the current context's copy is up to date.
    if (NamesShareable()) {
        for (TGLContext* c : current->SharedContexts()) {
            const std::size_t i = RecordFor(c);
            if (i != 0 && FHandles[i].FHandle != 0)
                FHandles[i].FChanged = false;
        }
    } else {
        const std::size_t i = RecordFor(current);
        if (i != 0 && FHandles[i].FHandle != 0)
            FHandles[i].FChanged = false;
    }
}

void TGLContextHandle::NotifyChangesOfData()
{
    {
        const std::lock_guard lock(FLock);
        for (std::size_t i = 1; i < FHandles.size(); ++i)
            FHandles[i].FChanged = true;
    }
    if (FOnPrepare)
        FManager->NotifyPreparationNeed();
}

bool TGLContextHandle::IsShared()
{
    const std::lock_guard lock(FLock);
    TGLContext* current = ThreadCurrentContext();
    if (!current || !NamesShareable())
        return false;
    for (TGLContext* c : current->SharedContexts()) {
        if (c == current)
            continue;
        const std::size_t i = RecordFor(c);
        if (i != 0 && FHandles[i].FHandle != 0)
            return true;
    }
    return false;
}

// Drops only the current context's record; the GL object goes with its last holder. If A and B
// share 7, releasing in A keeps the object alive for B, and a later release in B deletes it. This
// needs the sharing group intact, which is why DestroyContext releases handles before it dissolves
// the group.
void TGLContextHandle::ReleaseForCurrentContext()
{
    const std::lock_guard lock(FLock);
    TGLContext* current = ThreadCurrentContext();
    if (!current)
        return;
    bool shared = false;
    if (NamesShareable()) {
        for (std::size_t i = FHandles.size(); i-- > 1 && !shared;)
            if (FHandles[i].FRenderingContext != current && FHandles[i].FHandle != 0 &&
                current->SharesWith(*FHandles[i].FRenderingContext))
                shared = true;
    }
    // The test comes before the decrement: with three entries i takes 2, then 1, and never reaches
    // the placeholder.
    for (std::size_t i = FHandles.size(); i-- > 1;) {
        if (FHandles[i].FRenderingContext != current || FHandles[i].FHandle == 0)
            continue;
        const GLuint name = FHandles[i].FHandle;
        if (!shared && MayCallGL(current) && NameStillValid(name))
            FreeGLName(name);
        current->AddOwnedHandles(-1);
        FHandles.erase(FHandles.begin() + std::ptrdiff_t(i));
        // Erasing shifts the later records down, so the remembered index could now name another
        // context's record.
        FLastHandle = 0;
        break;
    }
}

void TGLContextHandle::DestroyHandle()
{
    // Take the records out first: activating a context while holding the handle's lock would invert
    // the order every other path takes (the context first, then the handle).
    std::vector<TGLRCHandle> records;
    {
        const std::lock_guard lock(FLock);
        records.assign(FHandles.begin() + 1, FHandles.end());
        FHandles.resize(1);
        FLastHandle = 0;
    }
    // Each holder is made current in turn, wherever it sits among the thread's activations; the
    // thread's current context is current again afterwards. Nothing here may raise: handles are
    // destroyed from destructors.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const TGLRCHandle& record = *it;
        if (record.FHandle == 0 || !record.FRenderingContext || !record.FRenderingContext->IsValid())
            continue;
        TGLContext& context = *record.FRenderingContext;
        try {
            // For a name shared by A and B, the later record's context deletes it. In the other
            // one the name is no longer valid, so NameGone lets that context drop its own traces
            // of it.
            context.RunCurrent([&] {
                try {
                    if (MayCallGL(&context)) {
                        if (NameStillValid(record.FHandle))
                            FreeGLName(record.FHandle);
                        else
                            NameGone(record.FHandle);
                    }
                } catch (const ESilentAbort&) {
                }
            });
        } catch (const std::exception&) {
            RenderLogError("Failed to release an OpenGL identifier: its context could not be activated");
        }
        // The record is already gone, so the count falls even when the release failed.
        context.AddOwnedHandles(-1);
    }
}

// Virtual handle --------------------------------------------------------------------------------------

TGLVirtualHandle::~TGLVirtualHandle()
{
    // Must run in this destructor: once it ends, virtual calls no longer reach this class's
    // FreeGLName. A repeated call finds no records and does nothing.
    DestroyHandle();
}

GLuint TGLVirtualHandle::NewGLName()
{
    GLuint name = 0;
    // Without a callback the name stays 0, which AllocateHandle treats as a failed allocation.
    if (FOnAllocate)
        FOnAllocate(*this, name);
    return name;
}

void TGLVirtualHandle::FreeGLName(GLuint name)
{
    // Earlier errors are cleared first so that the final check speaks for FOnDestroy alone.
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    if (gl.FInitialized)
        gl.ClearError();
    if (FOnDestroy)
        FOnDestroy(*this, name);
    gl.CheckError();
}

// Display lists ---------------------------------------------------------------------------------------

TGLListHandle::~TGLListHandle()
{
    DestroyHandle();
}

bool TGLListHandle::NameStillValid(GLuint name)
{
    return CurrentGL().IsList(name);
}

GLuint TGLListHandle::NewGLName()
{
    return CurrentGL().GenLists(1);
}

void TGLListHandle::FreeGLName(GLuint name)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.ClearError();
    gl.DeleteLists(name, 1);
    gl.CheckError();
}

void TGLListHandle::NewList(GLenum mode)
{
    // The list must already be allocated in the current context, because Handle would otherwise
    // pass 0, which is not a valid list name.
    CurrentGLStates().NewList(Handle(), mode);
}

void TGLListHandle::EndList()
{
    CurrentGLStates().EndList();
}

void TGLListHandle::CallList()
{
    CurrentGLStates().CallList(Handle());
}

// Textures --------------------------------------------------------------------------------------------

TGLTextureHandle::~TGLTextureHandle()
{
    DestroyHandle();
}

// The first target set wins and later calls are ignored, as GL ties a texture to the target of its
// first binding. NewGLName resets it for a new texture; a name copied from a sharing context keeps
// it.
void TGLTextureHandle::SetTarget(TGLTextureTarget target)
{
    if (int(FTarget) == 0)
        FTarget = target;
}

bool TGLTextureHandle::NameStillValid(GLuint name)
{
    return CurrentGL().IsTexture(name);
}

GLuint TGLTextureHandle::NewGLName()
{
    GLuint name = 0;
    CurrentGL().GenTextures(1, &name);
    FTarget = TGLTextureTarget{};
    return name;
}

void TGLTextureHandle::FreeGLName(GLuint name)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    (void)gl.GetError();
    // GL may hand out the same number again, and a leftover cache entry would then pass for the
    // new texture.
    NameGone(name);
    gl.DeleteTextures(1, &name);
    gl.CheckError();
}

void TGLTextureHandle::NameGone(GLuint name)
{
    // Every unit the cache mirrors, not only those the driver reports: no binding of a dead name stays.
    if (TGLContext* current = ThreadCurrentContext())
        current->GLStates().ForgetTextureName(name);
}

// Buffer objects --------------------------------------------------------------------------------------

TGLBufferObjectHandle::~TGLBufferObjectHandle()
{
    // DestroyHandle needs UnBind, which the derived classes have lost by now: each destroys here with
    // the base's own unbinding through the state cache.
    DestroyHandle();
}

bool TGLBufferObjectHandle::IsSupported() const
{
    return CurrentGL().ARB_vertex_buffer_object || CurrentGL().VERSION_1_5;
}

bool TGLBufferObjectHandle::NameStillValid(GLuint name)
{
    return CurrentGL().IsBuffer(name);
}

GLuint TGLBufferObjectHandle::NewGLName()
{
    GLuint name = 0;
    CurrentGL().GenBuffers(1, &name);
    return name;
}

void TGLBufferObjectHandle::FreeGLName(GLuint name)
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    (void)gl.GetError();
    if (TGLContext* current = ThreadCurrentContext()) {
        TGLStateCache& states = current->GLStates();
        // Unbind from the cache wherever the name is bound, so the mirror never names a dead buffer.
        if (states.ArrayBufferBinding() == name)
            states.SetArrayBufferBinding(0);
        // Separate tests, because one buffer can be bound to several targets at once, for example
        // written as a pixel pack buffer and then read as an array buffer.
        if (states.ElementBufferBinding() == name)
            states.SetElementBufferBinding(0);
        if (states.PixelUnpackBufferBinding() == name)
            states.SetPixelUnpackBufferBinding(0);
        if (states.PixelPackBufferBinding() == name)
            states.SetPixelPackBufferBinding(0);
    }
    gl.DeleteBuffers(1, &name);
    gl.CheckError();
}

// Stands in for buffer kinds without indexed binding points; a class that has them must override
// this and the two methods below.
void TGLBufferObjectHandle::BindRange(GLuint, GLintptr, GLsizeiptr)
{
    TL_ASSERT(false, "BindRange only XBO and UBO");
}

void TGLBufferObjectHandle::BindBase(GLuint)
{
    TL_ASSERT(false, "BindRange only XBO and UBO");
}

void TGLBufferObjectHandle::UnBindBase(GLuint)
{
    TL_ASSERT(false, "BindRange only XBO and UBO");
}

// Needs a current context, and leaves the target with no buffer bound rather than restoring the
// earlier binding.
void TGLBufferObjectHandle::CreateFromData(const void* p, GLsizeiptr size, GLenum bufferUsage)
{
    AllocateHandle();
    Bind();
    BufferData(p, size, bufferUsage);
    UnBind();
}

void TGLBufferObjectHandle::BufferData(const void* p, GLsizeiptr size, GLenum bufferUsage)
{
    // Kept as the limit for BufferSubData. The buffer must be bound, since GL writes to whatever
    // the target holds; a null p reserves storage without filling it.
    FSize = size;
    CurrentGL().BufferData(Target(), size, p, bufferUsage);
}

// Unlike CreateFromData, this expects an allocated name and leaves the buffer bound.
void TGLBufferObjectHandle::BindBufferData(const void* p, GLsizeiptr size, GLenum bufferUsage)
{
    Bind();
    BufferData(p, size, bufferUsage);
}

void TGLBufferObjectHandle::BufferSubData(GLintptr offset, GLsizeiptr size, const void* p)
{
    // The end may touch the size but not pass it: with FSize 100, offset 80 and size 20 fit, while
    // size 21 fails.
    TL_ASSERT(offset >= 0 && size >= 0 && FSize >= offset + size, "buffer sub-data outside the buffer");
    CurrentGL().BufferSubData(Target(), offset, size, p);
}

void* TGLBufferObjectHandle::MapBuffer(GLenum access)
{
    return CurrentGL().MapBuffer(Target(), access);
}

void* TGLBufferObjectHandle::MapBufferRange(GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    return CurrentGL().MapBufferRange(Target(), offset, length, access);
}

// The offset counts from the start of the mapped range: after mapping from byte 256, a change at
// byte 300 is flushed with offset 44.
void TGLBufferObjectHandle::Flush(GLintptr offset, GLsizeiptr length)
{
    CurrentGL().FlushMappedBufferRange(Target(), offset, length);
}

// False means that GL lost the contents while they were mapped, and the data must be written
// again.
bool TGLBufferObjectHandle::UnmapBuffer()
{
    return CurrentGL().UnmapBuffer(Target()) != GL_FALSE;
}

void TGLVBOArrayBufferHandle::Bind()
{
    CurrentGLStates().SetArrayBufferBinding(Handle());
}
void TGLVBOArrayBufferHandle::UnBind()
{
    CurrentGLStates().SetArrayBufferBinding(0);
}
void TGLVBOElementArrayHandle::Bind()
{
    // While a vertex array object is bound, GL stores this binding in that object, so binding or
    // unbinding here changes it too.
    CurrentGLStates().SetElementBufferBinding(Handle());
}
void TGLVBOElementArrayHandle::UnBind()
{
    CurrentGLStates().SetElementBufferBinding(0);
}
bool TGLUnpackPBOHandle::IsSupported() const
{
    return CurrentGL().ARB_pixel_buffer_object || CurrentGL().VERSION_2_1;
}
void TGLUnpackPBOHandle::Bind()
{
    CurrentGLStates().SetPixelUnpackBufferBinding(Handle());
}
// Until this runs, GL reads the pointers given to texture uploads as offsets into the buffer, so
// uploads from client memory need it first.
void TGLUnpackPBOHandle::UnBind()
{
    CurrentGLStates().SetPixelUnpackBufferBinding(0);
}

} // namespace tl::render
