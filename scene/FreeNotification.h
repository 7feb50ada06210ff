#pragma once
// The scene's links to objects it does not own are the foundation's free-notification links.
#include "foundation/FreeNotification.h"

namespace tl::scene {

using tl::foundation::TFreeLink;
using tl::foundation::TFreeNotifier;
using tl::foundation::TObjectLink;

} // namespace tl::scene
