#include "render/GLContext.h"
#include "render/MultitextureCoordinator.h"

#include "foundation/Assert.h"
#include "render/GLContextHandles.h"
#include "render/GLContextManager.h"
#include "render/GLState.h"
#include "render/PipelineTransformation.h"
#include "render/RenderLog.h"

#include <algorithm>

namespace tl::render {

namespace {
// The contexts activated on this thread, in the order of their first activation; the last is current.
thread_local std::vector<TGLContext*> vContextStack;

// One lock for every sharing group: groups change rarely, and one lock cannot be taken in two orders.
std::recursive_mutex& SharingLock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool OnThisThread(const TGLContext* context)
{
    return std::find(vContextStack.begin(), vContextStack.end(), context) != vContextStack.end();
}

[[noreturn]] void RaiseActivationFailed(const std::exception& cause)
{
    if (dynamic_cast<const ESilentAbort*>(&cause))
        throw EGLContext("Context activation failed");
    throw EGLContext(std::string("Context activation failed: ") + cause.what());
}
} // namespace

TGLContext* ThreadCurrentContext()
{
    return vContextStack.empty() ? nullptr : vContextStack.back();
}

TGLContext& ThreadCurrentContextOrAbort()
{
    TGLContext* context = ThreadCurrentContext();
    if (!context) {
        RenderLogError("No active rendering context");
        throw ESilentAbort();
    }
    return *context;
}

TGLStateCache& CurrentGLStates()
{
    return ThreadCurrentContextOrAbort().GLStates();
}

TGLContext::TGLContext()
    : FManager(&GLContextManager()), FGLStates(std::make_unique<TGLStateCache>()),
      FTransformation(std::make_unique<TGLTransformation>())
{
    FSharedContexts.push_back(this);
    FManager->AddContext(*this);
}

TGLContext::~TGLContext()
{
    // A derived class destroys its platform context in its own destructor (the platform calls are
    // gone by now); here only the bookkeeping is left.
    FManager->RemoveContext(*this);
}

TGLMultitextureCoordinator& TGLContext::MultitextureCoordinator()
{
    if (!FMultitextureCoordinator)
        FMultitextureCoordinator = std::make_unique<TGLMultitextureCoordinator>(*this);
    return *FMultitextureCoordinator;
}

void TGLContext::CheckNotActive() const
{
    if (Active())
        throw EGLContext("Cannot alter an active context");
}

void TGLContext::SetColorBits(int value) { CheckNotActive(); FColorBits = value; }
void TGLContext::SetAlphaBits(int value) { CheckNotActive(); FAlphaBits = value; }
void TGLContext::SetDepthBits(int value) { CheckNotActive(); FDepthBits = value; }
void TGLContext::SetStencilBits(int value) { CheckNotActive(); FStencilBits = value; }
void TGLContext::SetAccumBits(int value) { CheckNotActive(); FAccumBits = value; }
void TGLContext::SetAuxBuffers(int value) { CheckNotActive(); FAuxBuffers = value; }
void TGLContext::SetAntiAliasing(TGLAntiAliasing value) { CheckNotActive(); FAntiAliasing = value; }
void TGLContext::SetLayer(TGLContextLayer value) { CheckNotActive(); FLayer = value; }
void TGLContext::SetOptions(TGLRCOptions value) { CheckNotActive(); FOptions = value; }
void TGLContext::SetAcceleration(TGLContextAcceleration value) { CheckNotActive(); FAcceleration = value; }

void TGLContext::CreateContext(TNativeDevice device)
{
    if (IsValid())
        throw EGLContext("Context already created");
    DoCreateContext(device);
    FManager->ContextCreated();
}

void TGLContext::CreateMemoryContext(TNativeDevice outputDevice, int width, int height, int bufferCount)
{
    if (IsValid())
        throw EGLContext("Context already created");
    PlatformCreateMemoryContext(outputDevice, width, height, bufferCount);
    FManager->ContextCreated();
}

void TGLContext::Activate()
{
    if (OnThisThread(this)) {
        TL_ASSERT(ThreadCurrentContext() == this, "vCurrentGLContext <> Self");
        FActivationCount.fetch_add(1);
        return;
    }
    std::unique_lock lock(FLock);
    if (!IsValid())
        throw EGLContext("Context not created");
    try {
        PlatformActivate();
    } catch (const std::exception& e) {
        FActivationFailed.store(true);
        // The platform has left the previous binding in place; the thread's records are unchanged.
        RaiseActivationFailed(e);
    }
    FActivationFailed.store(false);
    lock.release(); // held until the last deactivation
    vContextStack.push_back(this);
    SetThreadCurrentGL(&FGL);
    FActivationCount.store(1);
}

void TGLContext::Deactivate()
{
    if (!OnThisThread(this))
        throw EGLContext("Unbalanced context activations");
    TL_ASSERT(ThreadCurrentContext() == this, nullptr);
    if (FActivationCount.fetch_sub(1) > 1)
        return;
    vContextStack.pop_back();
    TGLContext* previous = ThreadCurrentContext();
    try {
        if (IsValid())
            PlatformDeactivate();
        if (previous)
            previous->PlatformActivate();
    } catch (const std::exception&) {
        // The failure is logged by the platform; the thread's records still move on.
    }
    SetThreadCurrentGL(previous ? &previous->FGL : &NoContextGL());
    FLock.unlock();
}

void TGLContext::SetActive(bool value)
{
    while (Active() != value) {
        if (value)
            Activate();
        else
            Deactivate();
    }
}

void TGLContext::RunCurrent(const std::function<void()>& work)
{
    if (!OnThisThread(this) || ThreadCurrentContext() == this) {
        Activate();
        try {
            work();
        } catch (...) {
            Deactivate();
            throw;
        }
        Deactivate();
        return;
    }
    // Held by this thread under other activations: its lock is already ours. It becomes current for
    // the work alone, then the thread's current context gets its binding back.
    TGLContext* top = ThreadCurrentContext();
    auto restore = [this, top] {
        vContextStack.pop_back();
        SetThreadCurrentGL(&top->FGL);
        try {
            top->PlatformActivate();
        } catch (const std::exception&) {
            // Logged by the platform; the thread's records are right whatever the driver says.
        }
    };
    vContextStack.push_back(this);
    SetThreadCurrentGL(&FGL);
    try {
        PlatformActivate();
    } catch (const std::exception& e) {
        restore();
        RaiseActivationFailed(e);
    }
    try {
        work();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TGLContext::DropActivations()
{
    if (!OnThisThread(this))
        return;
    if (ThreadCurrentContext() == this) {
        SetActive(false);
        return;
    }
    // Under other activations: it is not bound to the thread, so only the records change.
    std::erase(vContextStack, this);
    FActivationCount.store(0);
    FLock.unlock();
}

void TGLContext::DestroyContext()
{
    if (!IsValid())
        return;
    bool told = false;
    auto tellAndDissolve = [this, &told] {
        told = true;
        FManager->ContextDestroyed();
        const std::lock_guard lock(SharingLock());
        for (TGLContext* other : FSharedContexts)
            if (other != this)
                std::erase(other->FSharedContexts, this);
        FSharedContexts.assign(1, this);
    };
    try {
        RunCurrent([&] {
            // A handle that fails to release its name keeps neither the others nor the context alive.
            const std::vector<TGLContextHandle*> handles = FManager->Handles();
            for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
                try {
                    (*it)->ReleaseForCurrentContext();
                } catch (const std::exception&) {
                    RenderLogError("Failed to release an OpenGL identifier of a destroyed context");
                }
            }
            tellAndDissolve();
            // Debug output is switched off while the context is still current.
            FGL.Close();
        });
    } catch (const std::exception&) {
        RenderLogError("Failed to release the OpenGL identifiers of a destroyed context");
    }
    if (!told)
        tellAndDissolve();
    if (FGL.FInitialized) {
        FGL.FDebug = false; // not current here: no GL call may go out through the table
        FGL.Close();
    }
    DropActivations();
    PlatformDestroyContext();
    FAcceleration = TGLContextAcceleration::chaUnknown;
}

bool TGLContext::ShareLists(TGLContext& other)
{
    const std::lock_guard lock(SharingLock());
    if (std::find(FSharedContexts.begin(), FSharedContexts.end(), &other) != FSharedContexts.end())
        return true;
    if (!PlatformShareLists(other))
        return false;
    AddSharedContext(other);
    return true;
}

void TGLContext::AddSharedContext(TGLContext& partner)
{
    // The whole group: this context's partners, the new partner and all of its partners.
    std::vector<TGLContext*> group = SharedContexts();
    for (TGLContext* c : partner.SharedContexts())
        if (std::find(group.begin(), group.end(), c) == group.end())
            group.push_back(c);
    const std::lock_guard lock(SharingLock());
    for (TGLContext* member : group) {
        for (TGLContext* c : group)
            if (std::find(member->FSharedContexts.begin(), member->FSharedContexts.end(), c) ==
                member->FSharedContexts.end())
                member->FSharedContexts.push_back(c);
    }
}

std::vector<TGLContext*> TGLContext::SharedContexts() const
{
    const std::lock_guard lock(SharingLock());
    return FSharedContexts;
}

bool TGLContext::SharesWith(const TGLContext& other) const
{
    const std::lock_guard lock(SharingLock());
    return std::find(FSharedContexts.begin(), FSharedContexts.end(), &other) != FSharedContexts.end();
}

TGLContext* TGLContext::FindCompatibleContext()
{
    const std::lock_guard lock(SharingLock());
    for (TGLContext* c : FSharedContexts)
        if (c != this)
            return c;
    return nullptr;
}

void TGLContext::DestroyAllHandles()
{
    RunCurrent([this] {
        const std::vector<TGLContextHandle*> handles = FManager->Handles();
        for (auto it = handles.rbegin(); it != handles.rend(); ++it)
            (*it)->ReleaseForCurrentContext();
    });
}

void TGLContext::PrepareHandlesData()
{
    if (ThreadCurrentContext() != this)
        return;
    const std::vector<TGLContextHandle*> handles = FManager->Handles();
    for (auto it = handles.rbegin(); it != handles.rend(); ++it)
        if ((*it)->FOnPrepare)
            (*it)->FOnPrepare(*this);
    FIsPreparationNeed.store(false);
}

void TGLContext::MakeGLCurrent()
{
    SetThreadCurrentGL(&FGL);
}

} // namespace tl::render
