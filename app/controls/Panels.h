#pragma once
// The column's panels as states: the eleven panels of the stack and the eight pages, each visible or
// hidden, enabled or disabled, open or collapsed, with the extra pixels it takes on opening. A
// collapsed panel is 27 pixels high, which is how callers tell collapsed from open; the model answers
// that from the state, and the widgets take their heights from it. The window's layout mode (normal,
// reduced, mini viewer) and whether the viewer is full screen are states too.
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tl::app {

enum class TPanelId : std::uint8_t
{
    // The stack, top to bottom, in the order ShowAllPanels restores.
    piSceneImport,
    piSceneViewer,
    piSimulate,
    piWindAndForceField,
    piCollisionParameters,
    piDynamicParameters,
    piHairAttachment,
    piVerticesSelection,
    piForcesAndSprings,
    piUtilities,
    piAbout,
    // The pages, below the stack, hidden at start.
    piVerticesByRipFiles,
    piSimulationHistory,
    piSelectCollisionItem,
    piVerticesInteractions,
    piMouseAndShortcuts,
    piDynamicMorphs,
    piClothAssistant,
    piHairAssistant
};
inline constexpr int cStackPanelCount = 11;
inline constexpr int cPanelCount = 19;
static_assert(int(TPanelId::piHairAssistant) + 1 == cPanelCount);

inline constexpr std::int32_t cCollapsedHeight = 27; ///< header and borders
inline constexpr std::int32_t cViewerPanelHeight = 183;
inline constexpr std::int32_t cSceneImportStartHeight = 333;
inline constexpr std::int32_t cNoExtraPixels = -1; ///< opening by auto-size only

struct TPanelRow
{
    TPanelId Id;
    std::string_view Caption;
    std::int32_t ExtraPixels; ///< added after the auto-size on opening; cNoExtraPixels: none
};

/// Captions and extra pixels, in TPanelId order.
[[nodiscard]] const std::array<TPanelRow, cPanelCount>& PanelRows();
[[nodiscard]] constexpr bool IsPage(TPanelId id)
{
    return int(id) >= cStackPanelCount;
}

enum class TLayoutMode : std::uint8_t
{
    lmNormal,
    lmReduced,
    lmMiniViewer
};

class TPanelModel
{
public:
    /// Measures an open panel: the height of its content (what the toolkit's auto-size gives).
    using TContentHeight = std::function<std::int32_t(TPanelId id)>;
    /// Called after any change, so that widgets follow.
    using TChanged = std::function<void()>;

    TPanelModel();

    [[nodiscard]] bool Visible(TPanelId id) const { return Get(id).Visible; }
    void SetVisible(TPanelId id, bool value);
    [[nodiscard]] bool Enabled(TPanelId id) const { return Get(id).Enabled; }
    void SetEnabled(TPanelId id, bool value);
    [[nodiscard]] bool Collapsed(TPanelId id) const { return Get(id).Height == cCollapsedHeight; }
    [[nodiscard]] std::int32_t Height(TPanelId id) const { return Get(id).Height; }
    /// Opens by auto-size: the content's height plus the panel's extra pixels.
    void Open(TPanelId id) { OpenWithExtra(id, PanelRows()[std::size_t(id)].ExtraPixels); }
    void OpenWithExtra(TPanelId id, std::int32_t extraPixels);
    void Collapse(TPanelId id) { SetHeight(id, cCollapsedHeight); }
    void SetHeight(TPanelId id, std::int32_t height);

    /// Shows the eleven panels in their stack order; heights and pages stay as they are.
    void ShowAllPanels();
    /// Visible panels and pages, top to bottom.
    [[nodiscard]] std::array<TPanelId, cPanelCount> StackOrder() const { return FOrder; }
    /// Moves a panel to the end of the stack (what hiding and showing may do to it).
    void MoveToEnd(TPanelId id);

    [[nodiscard]] TLayoutMode Layout() const { return FLayout; }
    void SetLayout(TLayoutMode mode);
    /// The status bar is visible only in the normal layout.
    [[nodiscard]] bool StatusBarVisible() const { return FLayout == TLayoutMode::lmNormal; }
    /// The viewer's container sits in the window instead of its panel (the panel is collapsed).
    [[nodiscard]] bool ViewerFullScreen() const { return FViewerFullScreen; }
    void SetViewerFullScreen(bool value);

    void SetContentHeight(TContentHeight measure) { FContentHeight = std::move(measure); }
    void SetOnChanged(TChanged handler) { FOnChanged = std::move(handler); }

private:
    struct TState
    {
        bool Visible = true;
        bool Enabled = true;
        std::int32_t Height = cCollapsedHeight;
    };
    [[nodiscard]] const TState& Get(TPanelId id) const { return FStates[std::size_t(id)]; }
    void Changed();

    std::array<TState, cPanelCount> FStates;
    std::array<TPanelId, cPanelCount> FOrder;
    TLayoutMode FLayout = TLayoutMode::lmNormal;
    bool FViewerFullScreen = false;
    TContentHeight FContentHeight;
    TChanged FOnChanged;
};

} // namespace tl::app
