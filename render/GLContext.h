#pragma once
// The platform-independent side of one OpenGL context: the format it asks for, its capability table,
// state cache and transformation stack, the contexts it shares names with, and its activations. A
// context is held by one thread at a time, from its first activation to its last deactivation. Each
// thread keeps its own stack of activated contexts: activating another context makes it current, and
// its last deactivation makes the one below current again, so a failed or finished activation always
// leaves the previous context current.
#include "render/OpenGLAdapter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tl::render {

class TGLContextManager;
class TGLStateCache;
class TGLTransformation;
class TGLMultitextureCoordinator;

enum class TGLAntiAliasing : std::uint8_t
{
    aaDefault,
    aaNone,
    aa2x,
    aa2xHQ,
    aa4x,
    aa4xHQ,
    aa6x,
    aa8x,
    aa16x,
    csa8x,
    csa8xHQ,
    csa16x,
    csa16xHQ
};
inline constexpr int cAntiAliasingCount = 13;

enum class TGLRCOption : std::uint8_t
{
    rcoDoubleBuffered,
    rcoStereo,
    rcoDebug,
    rcoOGL_ES
};

/// A set of context options.
class TGLRCOptions
{
public:
    constexpr TGLRCOptions() = default;
    constexpr TGLRCOptions(std::initializer_list<TGLRCOption> options)
    {
        for (TGLRCOption o : options)
            FBits = std::uint8_t(FBits | Bit(o));
    }
    [[nodiscard]] constexpr bool Contains(TGLRCOption o) const { return (FBits & Bit(o)) != 0; }
    [[nodiscard]] constexpr TGLRCOptions With(TGLRCOption o) const
    {
        TGLRCOptions r = *this;
        r.FBits = std::uint8_t(r.FBits | Bit(o));
        return r;
    }
    constexpr bool operator==(const TGLRCOptions&) const = default;

private:
    static constexpr std::uint8_t Bit(TGLRCOption o) { return std::uint8_t(1u << unsigned(o)); }
    std::uint8_t FBits = 0;
};

enum class TGLContextAcceleration : std::uint8_t
{
    chaUnknown,
    chaHardware,
    chaSoftware
};

enum class TGLContextLayer : std::uint8_t
{
    clUnderlay2,
    clUnderlay1,
    clMainPlane,
    clOverlay1,
    clOverlay2
};

/// A native device: an X11 window id for window contexts, unused (0) for memory contexts.
using TNativeDevice = std::uintptr_t;

/// A memory (off-screen) context could not be made.
class EPBuffer : public EGLContext
{
public:
    using EGLContext::EGLContext;
};

using TGLContextNotifyEvent = std::function<void(class TGLContext& sender)>;

class TGLContext
{
public:
    /// Registers the context with the process's manager.
    TGLContext();
    /// Destroys the platform context when there is one and leaves the manager.
    virtual ~TGLContext();
    TGLContext(const TGLContext&) = delete;
    TGLContext& operator=(const TGLContext&) = delete;

    // Requested format; each setter raises "Cannot alter an active context" while active and takes
    // effect at the next creation.
    [[nodiscard]] int ColorBits() const { return FColorBits; }
    void SetColorBits(int value);
    [[nodiscard]] int AlphaBits() const { return FAlphaBits; }
    void SetAlphaBits(int value);
    [[nodiscard]] int DepthBits() const { return FDepthBits; }
    void SetDepthBits(int value);
    [[nodiscard]] int StencilBits() const { return FStencilBits; }
    void SetStencilBits(int value);
    [[nodiscard]] int AccumBits() const { return FAccumBits; }
    void SetAccumBits(int value);
    [[nodiscard]] int AuxBuffers() const { return FAuxBuffers; }
    void SetAuxBuffers(int value);
    [[nodiscard]] TGLAntiAliasing AntiAliasing() const { return FAntiAliasing; }
    void SetAntiAliasing(TGLAntiAliasing value);
    [[nodiscard]] TGLContextLayer Layer() const { return FLayer; }
    void SetLayer(TGLContextLayer value);
    [[nodiscard]] TGLRCOptions Options() const { return FOptions; }
    void SetOptions(TGLRCOptions value);
    [[nodiscard]] TGLContextAcceleration Acceleration() const { return FAcceleration; }
    void SetAcceleration(TGLContextAcceleration value);

    /// Creates the platform context on a native device; "Context already created" when it exists.
    void CreateContext(TNativeDevice device);
    /// Creates an off-screen platform context of the given size.
    void CreateMemoryContext(TNativeDevice outputDevice, int width, int height, int bufferCount);
    /// Nested activation on the calling thread. The first one takes the context's lock (blocking while
    /// another thread holds it) and makes the platform context current; when that fails the error is
    /// logged, nothing changes (the previous context stays current) and EGLContext is raised.
    void Activate();
    void Deactivate();
    [[nodiscard]] bool Active() const { return FActivationCount.load() > 0; }
    /// Activates or deactivates until Active() equals `value`.
    void SetActive(bool value);
    /// Releases every handle's names in this context, dissolves sharing and destroys the platform
    /// context. Every activation of this context on the calling thread ends with it, wherever it sits
    /// among the thread's activations; the thread's other current context stays current.
    void DestroyContext();
    /// Runs `work` with this context current on the calling thread, whatever the thread's activations
    /// hold: also when it was activated there earlier and other contexts were activated on top of it
    /// (where Activate would refuse). The thread's current context is the same afterwards. Raises
    /// EGLContext when the context cannot be made current; `work`'s exceptions pass through.
    void RunCurrent(const std::function<void()>& work);
    /// Shares GL names with `other`; on platforms that share only at creation this answers false for
    /// a context that exists and records the partner for the next creation.
    bool ShareLists(TGLContext& other);
    [[nodiscard]] TGLContext* FindCompatibleContext();
    /// The contexts sharing names with this one; entry 0 is the context itself.
    [[nodiscard]] std::vector<TGLContext*> SharedContexts() const;
    [[nodiscard]] bool SharesWith(const TGLContext& other) const;
    void DestroyAllHandles();
    void PrepareHandlesData();
    /// Makes this context's table the thread's table without making the context current.
    void MakeGLCurrent();

    [[nodiscard]] virtual bool IsValid() const = 0;
    virtual void SwapBuffers() = 0;
    [[nodiscard]] virtual TNativeDevice RenderOutputDevice() const = 0;

    [[nodiscard]] TGLExtensionsAndEntryPoints& GL() { return FGL; }
    [[nodiscard]] TGLStateCache& GLStates() { return *FGLStates; }
    [[nodiscard]] TGLTransformation& PipelineTransformation() { return *FTransformation; }
    /// The texture-coordinate dispatcher of this context, made on first use.
    [[nodiscard]] TGLMultitextureCoordinator& MultitextureCoordinator();
    [[nodiscard]] TGLContextManager* Manager() const { return FManager; }
    /// Set by a failed platform activation of this context, cleared by its next successful one.
    [[nodiscard]] bool ActivationFailed() const { return FActivationFailed.load(); }
    [[nodiscard]] bool IsPreparationNeed() const { return FIsPreparationNeed.load(); }
    void SetPreparationNeed() { FIsPreparationNeed.store(true); }
    [[nodiscard]] int OwnedHandlesCount() const { return FOwnedHandlesCount.load(); }
    void AddOwnedHandles(int delta) { FOwnedHandlesCount.fetch_add(delta); }

    TGLContextNotifyEvent FOnDestroyContext; ///< kept for users; not fired here

protected:
    virtual void DoCreateContext(TNativeDevice device) = 0;
    virtual void PlatformCreateMemoryContext(TNativeDevice outputDevice, int width, int height,
                                             int bufferCount) = 0;
    virtual bool PlatformShareLists(TGLContext& other) = 0;
    virtual void PlatformDestroyContext() = 0;
    virtual void PlatformActivate() = 0;
    virtual void PlatformDeactivate() = 0;

    /// Adds `partner` (and everything it shares with) to the sharing group of this context.
    void AddSharedContext(TGLContext& partner);
    void SetAchievedAcceleration(TGLContextAcceleration value) { FAcceleration = value; }
    void SetAchievedAntiAliasing(TGLAntiAliasing value) { FAntiAliasing = value; }

private:
    void CheckNotActive() const;
    /// Ends every activation of this context on the calling thread.
    void DropActivations();

    int FColorBits = 32;
    int FAlphaBits = 0;
    int FDepthBits = 0;
    int FStencilBits = 0;
    int FAccumBits = 0;
    int FAuxBuffers = 0;
    TGLAntiAliasing FAntiAliasing = TGLAntiAliasing::aaDefault;
    TGLRCOptions FOptions;
    TGLContextManager* FManager;
    std::atomic<int> FActivationCount{0};
    std::atomic<int> FOwnedHandlesCount{0};
    std::atomic<bool> FIsPreparationNeed{true};
    std::atomic<bool> FActivationFailed{false};
    TGLExtensionsAndEntryPoints FGL;
    std::unique_ptr<TGLStateCache> FGLStates;
    std::unique_ptr<TGLTransformation> FTransformation;
    std::unique_ptr<TGLMultitextureCoordinator> FMultitextureCoordinator;
    TGLContextAcceleration FAcceleration = TGLContextAcceleration::chaUnknown;
    TGLContextLayer FLayer = TGLContextLayer::clMainPlane;
    std::vector<TGLContext*> FSharedContexts; ///< guarded by the process's sharing lock
    std::mutex FLock; ///< held from the first activation to the last deactivation
};

/// The calling thread's current context, or null.
[[nodiscard]] TGLContext* ThreadCurrentContext();
/// The current context; without one logs "No active rendering context" and raises ESilentAbort.
[[nodiscard]] TGLContext& ThreadCurrentContextOrAbort();
/// The current context's state cache (aborts silently without a current context).
[[nodiscard]] TGLStateCache& CurrentGLStates();

} // namespace tl::render
