#pragma once
// The widgets of the "Simulation history" and "Vertices by RIP files" pages, bound to the history
// page's core: each click or key becomes one call on THistoryPage, and the lists follow its entries.
namespace tl::app {

class TMainWindow;
class THistoryPage;

/// Fills the two pages of the window's column; the page core must outlive the window.
void AddHistoryWidgets(TMainWindow& window, THistoryPage& page);

} // namespace tl::app
