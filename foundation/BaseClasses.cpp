#include "foundation/BaseClasses.h"

#include "foundation/Assert.h"

namespace tl::foundation {

void TGLUpdateAbleObject::NotifyChange(TObject* /*sender*/)
{
    if (FUpdating != 0)
        return;
    if (auto* owner = dynamic_cast<TGLUpdateAbleObject*>(FOwner))
        owner->NotifyChange(this);
    else if (auto* component = dynamic_cast<TGLUpdateAbleComponent*>(FOwner))
        component->NotifyChange(this);
    if (FOnNotifyChange)
        FOnNotifyChange(*this);
}

void TGLUpdateAbleObject::Notification(TObject* /*sender*/, TOperation /*operation*/) {}

void TGLUpdateAbleObject::EndUpdate()
{
    // An unmatched call is refused before the counter moves, so later notices still go out.
    TL_ASSERT_IN("BaseClasses", FUpdating > 0, "");
    if (--FUpdating == 0)
        NotifyChange(this);
}

void TGLUpdateAbleComponent::NotifyChange(TObject* /*sender*/)
{
    if (auto* owner = dynamic_cast<TGLUpdateAbleComponent*>(Owner()))
        owner->NotifyChange(this);
}

} // namespace tl::foundation
