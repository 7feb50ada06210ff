#pragma once
// Free notification: a link to an object that another object does not own (a camera's target, a
// proxy's master, a mesh's material library). The link is cleared, and its handler called, when the
// linked object goes, and a link that goes first unregisters itself, so neither side ever holds a
// dangling pointer.
#include <functional>
#include <vector>

namespace tl::foundation {

class TFreeNotifier;

/// A non-owning reference that becomes null when its target is destroyed.
class TFreeLink
{
public:
    TFreeLink() = default;
    explicit TFreeLink(std::function<void()> onFreed) : FOnFreed(std::move(onFreed)) {}
    TFreeLink(const TFreeLink&) = delete;
    TFreeLink& operator=(const TFreeLink&) = delete;
    ~TFreeLink() { Reset(nullptr); }

    void Reset(TFreeNotifier* target);
    [[nodiscard]] TFreeNotifier* Target() const { return FTarget; }
    /// Called after the link was cleared by the target's destruction.
    void SetOnFreed(std::function<void()> handler) { FOnFreed = std::move(handler); }

private:
    friend class TFreeNotifier;
    TFreeNotifier* FTarget = nullptr;
    std::function<void()> FOnFreed;
};

/// Base of objects that links may point at.
class TFreeNotifier
{
public:
    TFreeNotifier() = default;
    TFreeNotifier(const TFreeNotifier&) = delete;
    TFreeNotifier& operator=(const TFreeNotifier&) = delete;

protected:
    /// Clears every link; derived destructors call it first, while the object is still whole.
    void NotifyFree();
    ~TFreeNotifier() { NotifyFree(); }

private:
    friend class TFreeLink;
    std::vector<TFreeLink*> FLinks;
};

/// A typed TFreeLink.
template <typename T>
class TObjectLink : public TFreeLink
{
public:
    using TFreeLink::TFreeLink;
    void Set(T* target) { Reset(target); }
    [[nodiscard]] T* Get() const { return static_cast<T*>(Target()); }
    [[nodiscard]] T* operator->() const { return Get(); }
    explicit operator bool() const { return Target() != nullptr; }
};

inline void TFreeLink::Reset(TFreeNotifier* target)
{
    if (target == FTarget)
        return;
    if (FTarget)
        std::erase(FTarget->FLinks, this);
    FTarget = target;
    if (FTarget)
        FTarget->FLinks.push_back(this);
}

inline void TFreeNotifier::NotifyFree()
{
    // A handler may reset other links to this object: take them one at a time.
    while (!FLinks.empty()) {
        TFreeLink* link = FLinks.back();
        FLinks.pop_back();
        link->FTarget = nullptr;
        if (link->FOnFreed)
            link->FOnFreed();
    }
}

} // namespace tl::foundation
