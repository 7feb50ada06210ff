/*
 * Gives scene objects two ordered lists of pluggable items, behaviours and effects, and runs them.
 * Each item class has one static class record, and CanAdd compares against these records to keep
 * effects out of the behaviour list and other classes out of the effect list. The progress and
 * pre-render passes go through ForEachItem, which walks a copy of the list so that items may
 * change the collection while it runs. In streams each class level appends its own zero after what
 * its base wrote, and reading must follow the same order.
 */
#include "scene/Behaviours.h"

#include "foundation/Assert.h"
#include "scene/BaseSceneObject.h"

#include <vector>

namespace tl::scene {

using namespace tl::foundation;

namespace {

constexpr const char* cUnit = "SceneGraph";

// Consumes the integer that one class level wrote as its end mark. A level that skipped this call
// would leave the zero behind for the next read.
void ReadTrailingZero(TReader& reader, const char* className)
{
    if (const std::int32_t v = reader.ReadInteger(); v != 0)
        throw EReadError(std::string(className) + " : unknown archive version " + std::to_string(v));
}

/// Items run in index order; an item removed by an earlier one in the same pass is skipped.
template <typename Item, typename F>
void ForEachItem(const TXCollection& collection, F&& f)
{
    // The pointers are copied first because f may add or remove items, which would shift the
    // indexes of a direct walk. An item added during the pass is not in the copy and first runs in
    // the next pass.
    std::vector<Item*> items;
    items.reserve(std::size_t(collection.Count()));
    for (std::int32_t i = 0; i < collection.Count(); ++i)
        items.push_back(static_cast<Item*>(&collection.GetItems(i)));
    // Membership is tested by pointer before the item is used, as a removed item may already be
    // destroyed.
    for (Item* item : items)
        if (collection.IndexOf(item) >= 0)
            f(*item);
}

} // namespace

// The static local is built on the first call, after the parent's record it refers to, so no
// start-up order matters. Its address stays the same and identifies the class.
TXCollectionItemClass TGLBaseBehaviour::StaticClass()
{
    static const TXCollectionItemClassInfo info{"TGLBaseBehaviour", TXCollectionItem::StaticClass(),
                                                [] { return std::make_unique<TGLBaseBehaviour>(); },
                                                "", "", "", false, {}};
    return &info;
}

TXCollectionItemClass TGLBehaviour::StaticClass()
{
    static const TXCollectionItemClassInfo info{"TGLBehaviour", TGLBaseBehaviour::StaticClass(),
                                                [] { return std::make_unique<TGLBehaviour>(); },
                                                "", "", "", false, {}};
    return &info;
}

// The parent is TGLBaseBehaviour, not TGLBehaviour: effects and behaviours are siblings, and both
// CanAdd methods build on that split.
TXCollectionItemClass TGLObjectEffect::StaticClass()
{
    static const TXCollectionItemClassInfo info{"TGLObjectEffect", TGLBaseBehaviour::StaticClass(),
                                                [] { return std::make_unique<TGLObjectEffect>(); },
                                                "", "", "", false, {}};
    return &info;
}

TGLBaseSceneObject* TGLBaseBehaviour::OwnerBaseSceneObject() const
{
    // Goes up two levels: the item's owner is the collection, and the collection's owner is the
    // scene object.
    return Owner() ? dynamic_cast<TGLBaseSceneObject*>(Owner()->Owner()) : nullptr;
}

void TGLBaseBehaviour::WriteToFiler(TWriter& writer) const
{
    TXCollectionItem::WriteToFiler(writer);
    writer.WriteInteger(0);
}

void TGLBaseBehaviour::ReadFromFiler(TReader& reader)
{
    // A version 0 stream has no item part, so reading one there would swallow the zero that is
    // checked next.
    if (Owner() && Owner()->ArchiveVersion() > 0)
        TXCollectionItem::ReadFromFiler(reader);
    ReadTrailingZero(reader, ClassName());
}

// An effect is stored as the item part, the 0 of the base level and then a 0 of its own.
void TGLObjectEffect::WriteToFiler(TWriter& writer) const
{
    TGLBaseBehaviour::WriteToFiler(writer);
    writer.WriteInteger(0);
}

void TGLObjectEffect::ReadFromFiler(TReader& reader)
{
    TGLBaseBehaviour::ReadFromFiler(reader);
    ReadTrailingZero(reader, ClassName());
}

// ---- Collections ------------------------------------------------------------------------------

TGLBehaviours::TGLBehaviours(TPersistent* aOwner) : TXCollection(aOwner)
{
    // A null owner fails as well, since dynamic_cast of null yields null.
    TL_ASSERT_IN(cUnit, dynamic_cast<TGLBaseSceneObject*>(aOwner) != nullptr, nullptr);
}

// An owner path of "Cube" gives "Cube.Behaviours"; with no owner or an empty path the class name
// stands in.
std::string TGLBehaviours::GetNamePath() const
{
    if (Owner()) {
        const std::string path = Owner()->GetNamePath();
        if (!path.empty())
            return path + ".Behaviours";
    }
    return ClassName();
}

// Effects share the base class of behaviours, so they are refused here before the general check.
bool TGLBehaviours::CanAdd(TXCollectionItemClass aClass) const
{
    return !aClass->InheritsFrom(TGLObjectEffect::StaticClass()) && TXCollection::CanAdd(aClass);
}

TGLBehaviour& TGLBehaviours::GetBehaviour(std::int32_t index) const
{
    return static_cast<TGLBehaviour&>(GetItems(index));
}

void TGLBehaviours::DoProgress(const TProgressTimes& progressTimes)
{
    ForEachItem<TGLBaseBehaviour>(*this, [&](TGLBaseBehaviour& b) { b.DoProgress(progressTimes); });
}

TGLObjectEffects::TGLObjectEffects(TPersistent* aOwner) : TXCollection(aOwner)
{
    TL_ASSERT_IN(cUnit, dynamic_cast<TGLBaseSceneObject*>(aOwner) != nullptr, nullptr);
}

std::string TGLObjectEffects::GetNamePath() const
{
    if (Owner()) {
        const std::string path = Owner()->GetNamePath();
        if (!path.empty())
            return path + ".Effects";
    }
    return ClassName();
}

bool TGLObjectEffects::CanAdd(TXCollectionItemClass aClass) const
{
    return aClass->InheritsFrom(TGLObjectEffect::StaticClass()) && TXCollection::CanAdd(aClass);
}

TGLObjectEffect& TGLObjectEffects::GetEffect(std::int32_t index) const
{
    return static_cast<TGLObjectEffect&>(GetItems(index));
}

void TGLObjectEffects::DoProgress(const TProgressTimes& progressTimes)
{
    ForEachItem<TGLObjectEffect>(*this, [&](TGLObjectEffect& e) { e.DoProgress(progressTimes); });
}

void TGLObjectEffects::RenderPreEffects(TRenderContextInfo& rci)
{
    // Kind() is asked when the item's turn comes, so a change made by an earlier effect in the
    // pass counts.
    ForEachItem<TGLObjectEffect>(*this, [&](TGLObjectEffect& e) {
        if (e.Kind() == TGLEffectKind::ekPre)
            e.Render(rci);
    });
}

} // namespace tl::scene
