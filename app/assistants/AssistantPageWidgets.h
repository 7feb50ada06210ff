#pragma once
// The assistants' pages as widgets: one widget per page control (check boxes, radio buttons,
// buttons), each following its control and turning clicks into calls on it; the group buttons
// switch to "See selection" while Ctrl is held over them; the hair page's "Search" distance edit.
class QBoxLayout;

namespace tl::app::assistants {

class TAssistantPage;

/// Adds the page's widgets to the layout (the page's panel body in the window).
void AddAssistantPageWidgets(TAssistantPage& page, QBoxLayout& layout);

} // namespace tl::app::assistants
