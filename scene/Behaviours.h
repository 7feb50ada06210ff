#pragma once
// Behaviours and effects: ordered, owned collections of pluggable items on a scene object.
// Behaviours take part in the progress pass; effects in the progress pass and around the object's
// drawing. Only the framework lives here: the concrete kinds are descendants.
#include "foundation/BaseClasses.h"
#include "foundation/XCollection.h"
#include "render/RenderContextInfo.h"

#include <cstdint>

namespace tl::scene {

class TGLBaseSceneObject;
using tl::render::TRenderContextInfo;

class TGLBaseBehaviour : public tl::foundation::TXCollectionItem
{
public:
    [[nodiscard]] static tl::foundation::TXCollectionItemClass StaticClass();
    [[nodiscard]] tl::foundation::TXCollectionItemClass ClassType() const override { return StaticClass(); }
    /// The scene object whose collection holds the item, or none.
    [[nodiscard]] TGLBaseSceneObject* OwnerBaseSceneObject() const;
    /// The item part (integer 0, name), then integer 0.
    void WriteToFiler(tl::foundation::TWriter& writer) const override;
    /// Reads the item part only from streams of version 1 or later; a trailing integer other than
    /// 0 is refused with EReadError.
    void ReadFromFiler(tl::foundation::TReader& reader) override;
    virtual void DoProgress(const tl::foundation::TProgressTimes&) {}
};

class TGLBehaviour : public TGLBaseBehaviour
{
public:
    [[nodiscard]] static tl::foundation::TXCollectionItemClass StaticClass();
    [[nodiscard]] tl::foundation::TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

/// Where an effect runs around its object's drawing.
enum class TGLEffectKind : std::uint8_t
{
    ekNone,  ///< progress only
    ekPre,   ///< before the object, under its own pushed transformation
    ekPost,  ///< after the object and its children
    ekAfter  ///< after the whole scene (collected by the post pass)
};

class TGLObjectEffect : public TGLBaseBehaviour
{
public:
    [[nodiscard]] static tl::foundation::TXCollectionItemClass StaticClass();
    [[nodiscard]] tl::foundation::TXCollectionItemClass ClassType() const override { return StaticClass(); }
    void WriteToFiler(tl::foundation::TWriter& writer) const override;
    void ReadFromFiler(tl::foundation::TReader& reader) override;
    [[nodiscard]] virtual TGLEffectKind Kind() const { return TGLEffectKind::ekNone; }
    virtual void Render(TRenderContextInfo&) {}
};

class TGLBehaviours : public tl::foundation::TXCollection
{
public:
    /// The owner must be a scene object.
    explicit TGLBehaviours(tl::foundation::TPersistent* aOwner);
    [[nodiscard]] const char* ClassName() const override { return "TGLBehaviours"; }
    [[nodiscard]] std::string GetNamePath() const override;
    [[nodiscard]] tl::foundation::TXCollectionItemClass ItemsClass() const override
    {
        return TGLBehaviour::StaticClass();
    }
    [[nodiscard]] bool CanAdd(tl::foundation::TXCollectionItemClass aClass) const override;
    [[nodiscard]] TGLBehaviour& GetBehaviour(std::int32_t index) const;
    void DoProgress(const tl::foundation::TProgressTimes& progressTimes);
};

class TGLObjectEffects : public tl::foundation::TXCollection
{
public:
    /// The owner must be a scene object.
    explicit TGLObjectEffects(tl::foundation::TPersistent* aOwner);
    [[nodiscard]] const char* ClassName() const override { return "TGLObjectEffects"; }
    [[nodiscard]] std::string GetNamePath() const override;
    [[nodiscard]] tl::foundation::TXCollectionItemClass ItemsClass() const override
    {
        return TGLObjectEffect::StaticClass();
    }
    [[nodiscard]] bool CanAdd(tl::foundation::TXCollectionItemClass aClass) const override;
    [[nodiscard]] TGLObjectEffect& GetEffect(std::int32_t index) const;
    void DoProgress(const tl::foundation::TProgressTimes& progressTimes);
    void RenderPreEffects(TRenderContextInfo& rci);
    void RenderPostEffects(TRenderContextInfo& rci);
};

} // namespace tl::scene
