#pragma once
// Owned objects that tell their owner when they change, with an update counter that batches
// changes into one notice, and the component bases that receive time progress and change notices.
#include "foundation/Classes.h"

#include <cstdint>

namespace tl::foundation {

/// Time step given to components that follow the cadencer.
struct TProgressTimes
{
    double deltaTime;
    double newTime;
};

class IGLNotifyAble
{
public:
    virtual void NotifyChange(TObject* sender) = 0;

protected:
    ~IGLNotifyAble() = default;
};

class IGLProgessAble
{
public:
    virtual void DoProgress(const TProgressTimes& progressTime) = 0;

protected:
    ~IGLProgessAble() = default;
};

/// A persistent object that answers interface queries (dynamic_cast) without reference counting:
/// its owner frees it, never an interface reference.
class TGLInterfacedPersistent : public TPersistent
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TGLInterfacedPersistent"; }
    int AddRef() { return -1; }
    int Release() { return -1; }
};

class TGLUpdateAbleObject : public TGLInterfacedPersistent, public IGLNotifyAble
{
public:
    explicit TGLUpdateAbleObject(TPersistent* owner) : FOwner(owner) {}
    TGLUpdateAbleObject(const TGLUpdateAbleObject&) = delete;
    TGLUpdateAbleObject& operator=(const TGLUpdateAbleObject&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TGLUpdateAbleObject"; }

    /// Tells the owner (when it listens) and the handler, unless inside BeginUpdate/EndUpdate.
    void NotifyChange(TObject* sender) override;
    virtual void Notification(TObject* sender, TOperation operation);
    [[nodiscard]] TPersistent* GetOwner() const override { return FOwner; }
    [[nodiscard]] TPersistent* Owner() const { return FOwner; }
    [[nodiscard]] int Updating() const { return FUpdating; }
    void BeginUpdate() { ++FUpdating; }
    /// Closing the outermost update issues exactly one notice.
    void EndUpdate();
    void SetOnNotifyChange(TNotifyEvent handler) { FOnNotifyChange = std::move(handler); }

private:
    TPersistent* FOwner; ///< not owned; may be null
    int FUpdating = 0;
    TNotifyEvent FOnNotifyChange;
};

class TGLComponent : public TComponent
{
public:
    using TComponent::TComponent;
    [[nodiscard]] const char* ClassName() const override { return "TGLComponent"; }
};

class TGLCadenceAbleComponent : public TGLComponent, public IGLProgessAble
{
public:
    using TGLComponent::TGLComponent;
    [[nodiscard]] const char* ClassName() const override { return "TGLCadenceAbleComponent"; }
    void DoProgress(const TProgressTimes&) override {}
};

class TGLUpdateAbleComponent : public TGLCadenceAbleComponent, public IGLNotifyAble
{
public:
    using TGLCadenceAbleComponent::TGLCadenceAbleComponent;
    [[nodiscard]] const char* ClassName() const override { return "TGLUpdateAbleComponent"; }
    /// Passes the notice up to an owner of the same kind, with this component as sender.
    void NotifyChange(TObject* sender) override;
};

} // namespace tl::foundation
