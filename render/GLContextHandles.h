#pragma once
// A GL object as the program sees it: one logical object (a display list, a texture, a buffer) with a
// GL name per context that uses it, or one name shared by contexts that share names. Names are made
// lazily in the current context; each context's record says whether the object's data still has to be
// uploaded there. Every handle is known to the manager, so a context that goes releases its names.
#include "render/GLContext.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace tl::render {

enum class TGLTextureTarget : std::uint8_t;

struct TGLRCHandle
{
    TGLContext* FRenderingContext = nullptr;
    GLuint FHandle = 0;
    bool FChanged = true;
};

class TGLContextHandle
{
public:
    TGLContextHandle();
    virtual ~TGLContextHandle();
    TGLContextHandle(const TGLContextHandle&) = delete;
    TGLContextHandle& operator=(const TGLContextHandle&) = delete;

    /// The name in the calling thread's current context, 0 when it has none.
    [[nodiscard]] GLuint Handle();
    GLuint AllocateHandle();
    /// AllocateHandle; raises "Auto-allocation failed" when asked and no name came.
    void CreateAndAllocate(bool failIfAllocationFailed);
    [[nodiscard]] bool IsAllocatedForContext(const TGLContext* context = nullptr);
    [[nodiscard]] TGLContext* RenderingContext();
    [[nodiscard]] bool IsDataNeedUpdate();
    [[nodiscard]] bool IsDataComplitelyUpdated();
    void NotifyDataUpdated();
    void NotifyChangesOfData();
    [[nodiscard]] bool IsShared();
    /// Frees the object's names in every context that holds one (activating each in turn).
    void DestroyHandle();
    /// Frees the name of the current context, unless a sharing context still holds it.
    void ReleaseForCurrentContext();

    [[nodiscard]] virtual bool NamesShareable() const { return true; }
    [[nodiscard]] virtual bool IsSupported() const { return true; }

    std::function<void(TGLContext& context)> FOnPrepare;

protected:
    [[nodiscard]] virtual bool NameStillValid(GLuint) { return true; }
    [[nodiscard]] virtual GLuint NewGLName() = 0;
    virtual void FreeGLName(GLuint name) = 0;
    /// The name is already gone in the current context (a sharing context deleted it): drop what the
    /// context still remembers of it.
    virtual void NameGone(GLuint) {}
    /// Whether the context of the record being freed may take GL calls.
    [[nodiscard]] static bool MayCallGL(const TGLContext* context);

    std::recursive_mutex FLock; ///< guards the records
    std::vector<TGLRCHandle> FHandles;
    std::size_t FLastHandle = 0;

private:
    std::size_t RecordFor(const TGLContext* context);
    TGLContextManager* FManager;
};

/// A handle whose name comes from its events; never shared.
class TGLVirtualHandle : public TGLContextHandle
{
public:
    ~TGLVirtualHandle() override;
    [[nodiscard]] bool NamesShareable() const override { return false; }
    std::function<void(TGLVirtualHandle& sender, GLuint& name)> FOnAllocate;
    std::function<void(TGLVirtualHandle& sender, GLuint& name)> FOnDestroy;
    int FTag = 0;

protected:
    GLuint NewGLName() override;
    void FreeGLName(GLuint name) override;
};

/// A display list, compiled and called through the current context's state cache.
class TGLListHandle : public TGLContextHandle
{
public:
    ~TGLListHandle() override;
    void NewList(GLenum mode);
    void EndList();
    void CallList();

protected:
    bool NameStillValid(GLuint name) override;
    GLuint NewGLName() override;
    void FreeGLName(GLuint name) override;
};

class TGLTextureHandle : public TGLContextHandle
{
public:
    ~TGLTextureHandle() override;
    [[nodiscard]] TGLTextureTarget Target() const { return FTarget; }
    /// Written only while the target is still ttNoShape.
    void SetTarget(TGLTextureTarget target);

protected:
    bool NameStillValid(GLuint name) override;
    GLuint NewGLName() override;
    /// Forgets every binding of the name the current context's cache holds, then deletes it.
    void FreeGLName(GLuint name) override;
    void NameGone(GLuint name) override;

private:
    TGLTextureTarget FTarget{};
};

class TGLBufferObjectHandle : public TGLContextHandle
{
public:
    ~TGLBufferObjectHandle() override;
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] virtual GLenum Target() const = 0;
    virtual void Bind() = 0;
    virtual void UnBind() = 0;
    /// Indexed bindings belong to uniform and transform-feedback buffers alone: every other buffer
    /// fails an assertion ("BindRange only XBO and UBO") and binds nothing.
    virtual void BindRange(GLuint index, GLintptr offset, GLsizeiptr size);
    virtual void BindBase(GLuint index);
    virtual void UnBindBase(GLuint index);
    void CreateFromData(const void* p, GLsizeiptr size, GLenum bufferUsage);
    void BufferData(const void* p, GLsizeiptr size, GLenum bufferUsage);
    void BindBufferData(const void* p, GLsizeiptr size, GLenum bufferUsage);
    void BufferSubData(GLintptr offset, GLsizeiptr size, const void* p);
    [[nodiscard]] void* MapBuffer(GLenum access);
    [[nodiscard]] void* MapBufferRange(GLintptr offset, GLsizeiptr length, GLbitfield access);
    void Flush(GLintptr offset, GLsizeiptr length);
    bool UnmapBuffer();
    [[nodiscard]] GLsizeiptr BufferSize() const { return FSize; }

protected:
    bool NameStillValid(GLuint name) override;
    GLuint NewGLName() override;
    void FreeGLName(GLuint name) override;
    GLsizeiptr FSize = 0;
};

class TGLVBOHandle : public TGLBufferObjectHandle
{
public:
    [[nodiscard]] GLenum VBOTarget() const { return Target(); }
};

class TGLVBOArrayBufferHandle : public TGLVBOHandle
{
public:
    [[nodiscard]] GLenum Target() const override { return GL_ARRAY_BUFFER; }
    void Bind() override;
    void UnBind() override;
};

class TGLVBOElementArrayHandle : public TGLVBOHandle
{
public:
    [[nodiscard]] GLenum Target() const override { return GL_ELEMENT_ARRAY_BUFFER; }
    void Bind() override;
    void UnBind() override;
};

class TGLUnpackPBOHandle : public TGLBufferObjectHandle
{
public:
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] GLenum Target() const override { return GL_PIXEL_UNPACK_BUFFER; }
    void Bind() override;
    void UnBind() override;
};

} // namespace tl::render
