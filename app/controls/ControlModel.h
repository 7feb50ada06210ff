#pragma once
// The window's parameter controls without widgets: one TControl per control (kind, value, range,
// enabled, caption, checked, combo items), made from a row of the control table. Setting a value
// clamps it to the range, then puts it through the control's rule (a value the rule refuses is
// replaced), and runs the change handler only when the value changed, whoever set it; a check box
// runs its click handler when its state changes, a radio button when it becomes checked.
// Widgets bind to a control through its observers and never hold a value of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::app {

enum class TControlKind : std::uint8_t
{
    ckButton,
    ckCheckBox,
    ckRadioButton,
    ckFloatSpin, ///< single-precision value
    ckIntSpin,
    ckComboBox,
    ckToggleButton
};

/// How a reset value is found when it is not a plain number.
enum class TResetRule : std::uint8_t
{
    rrNone,             ///< the control has no reset of this kind
    rrValue,            ///< Value: a spin value, a combo index, or 1/0 for checked/unchecked
    rrProcessors,       ///< the processor count, which also becomes the maximum
    rrHairPending,      ///< HairValue while a hair import is pending, else Value
    rrTwiceSelfDistance ///< twice the self-collision distance, at least 1
};

struct TResetValue
{
    TResetRule Rule = TResetRule::rrNone;
    double Value = 0;
    double HairValue = 0;
    [[nodiscard]] constexpr bool Has() const { return Rule != TResetRule::rrNone; }
};

inline constexpr std::uint8_t cNoPanel = 0xFF;

/// One control as the window describes it. A spin range of 0..0 means unbounded.
struct TControlRow
{
    std::string_view Id; ///< the control's name in code and for the settings file's table
    TControlKind Kind;
    std::string_view Caption; ///< the text on the control; empty for spin edits and lists
    double Start = 0;         ///< spin value or combo index at start
    double Min = 0;
    double Max = 0;
    double Step = 1;
    bool Checked = false; ///< boxes, radio buttons and toggle buttons
    bool Enabled = true;
    std::string_view Group; ///< radio buttons of one group exclude each other
    std::string_view Hint;
    std::uint8_t Panel = cNoPanel; ///< the panel (TPanelId) the control sits on
    TResetValue AltReset{};        ///< Alt + right click on the control
    TResetValue HeaderReset{};     ///< Alt + right click on the panel's header
    TResetValue Default{};         ///< "Restore default parameters"
    /// Reset with the control by its Alt + right click (the box that enables a value, or the value a
    /// box enables), to the companion's own Alt reset (its header reset when it has none).
    std::string_view Companion{};
    /// The caption of the group box the control sits in on its panel; empty for none.
    std::string_view GroupCaption{};

    [[nodiscard]] constexpr TControlRow Alt(TResetValue value, std::string_view companion = {}) const
    {
        TControlRow row = *this;
        row.AltReset = value;
        row.Companion = companion;
        return row;
    }
    [[nodiscard]] constexpr TControlRow Head(TResetValue value) const
    {
        TControlRow row = *this;
        row.HeaderReset = value;
        return row;
    }
    [[nodiscard]] constexpr TControlRow Def(TResetValue value) const
    {
        TControlRow row = *this;
        row.Default = value;
        return row;
    }
    /// The same row in the group box of this caption.
    [[nodiscard]] constexpr TControlRow Boxed(std::string_view caption) const
    {
        TControlRow row = *this;
        row.GroupCaption = caption;
        return row;
    }
    /// The same value for the three resets.
    [[nodiscard]] constexpr TControlRow All(TResetValue value, std::string_view companion = {}) const
    {
        return Alt(value, companion).Head(value).Def(value);
    }
};

class TControlModel;

/// What a number control makes of a value in its range that it does not keep: the value it holds in
/// its place. Every value given is judged, by code or by a step at once; a field being typed keeps
/// its text as typed until the typing ends and then shows the value held, so a refused value is
/// replaced whole and the keys typed after it never add to the replacement.
struct TValueRule
{
    std::function<double(double value)> Take; ///< the value held for this one (the same when kept)
    std::string Wants;                        ///< what the rule asks of a value, for messages
};

class TControl
{
public:
    using TNotify = std::function<void(TControl& sender)>;

    TControl(TControlModel& owner, const TControlRow& row);
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    [[nodiscard]] const std::string& Id() const { return FId; }
    [[nodiscard]] TControlKind Kind() const { return FKind; }
    [[nodiscard]] const TControlRow& Row() const { return FRow; }

    [[nodiscard]] double Value() const { return FValue; }
    /// Stores Judge(value); the change handler runs when the stored value differs from the one before.
    void SetValue(double value);
    /// The value clamped to the range (integers rounded, single values rounded to single precision;
    /// an unreadable value reads as the minimum).
    [[nodiscard]] double Clamp(double value) const;
    /// The value the control holds once given this one: clamped, then replaced as the rule says.
    [[nodiscard]] double Judge(double value) const;
    [[nodiscard]] const TValueRule& Rule() const { return FRule; }
    /// A rule on top of the range; the value held now is judged by it at once.
    void SetRule(TValueRule rule);
    [[nodiscard]] double Min() const { return FMin; }
    [[nodiscard]] double Max() const { return FMax; }
    /// A new range; the value is clamped into it (and its handler runs if that changed it).
    void SetRange(double min, double max);
    [[nodiscard]] bool Bounded() const { return !(FMin == 0 && FMax == 0); }

    [[nodiscard]] bool Checked() const { return FChecked; }
    /// Boxes: the click handler runs when the state changes. Radio buttons: checking one unchecks
    /// the others of its group and runs its handler; unchecking from code runs none.
    void SetChecked(bool value);

    [[nodiscard]] bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    [[nodiscard]] bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    [[nodiscard]] const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string value);
    [[nodiscard]] const std::string& Hint() const { return FHint; }

    // Combo boxes: setting the index from code runs no handler; the user's choice does.
    [[nodiscard]] const std::vector<std::string>& Items() const { return FItems; }
    void SetItems(std::vector<std::string> items);
    [[nodiscard]] std::int32_t ItemIndex() const { return std::int32_t(FValue); }
    void SetItemIndex(std::int32_t index);
    /// The user picked an entry (or pressed a button): the handler runs whatever the value was.
    void UserActivate(std::int32_t index = 0);

    /// Sets the start value, check mark and enabled state of the row again, through the handlers.
    void ResetToStart();

    void SetOnChange(TNotify handler) { FOnChange = std::move(handler); }
    /// Widgets follow the control here; called after every change of any field.
    void AddObserver(TNotify observer) { FObservers.push_back(std::move(observer)); }

private:
    void Fire();
    void Notify();

    TControlModel& FOwner;
    const TControlRow FRow;
    const std::string FId;
    const TControlKind FKind;
    std::string FCaption;
    std::string FHint;
    double FValue = 0;
    double FMin = 0;
    double FMax = 0;
    bool FChecked = false;
    bool FEnabled = true;
    bool FVisible = true;
    std::vector<std::string> FItems;
    TValueRule FRule;
    TNotify FOnChange;
    std::vector<TNotify> FObservers;
};

/// Every control of the window, found by its id.
class TControlModel
{
public:
    TControlModel() = default;
    TControlModel(const TControlModel&) = delete;
    TControlModel& operator=(const TControlModel&) = delete;

    /// Adds a control made from the row; an id already there is a programming error.
    TControl& Add(const TControlRow& row);
    /// Runs before any control's change handler, whoever changed the control (the user or code):
    /// the work that must end before a handler may run (a run's steps running ahead). Empty: none.
    void SetBeforeHandlers(std::function<void()> before) { FBeforeHandlers = std::move(before); }
    [[nodiscard]] const std::function<void()>& BeforeHandlers() const { return FBeforeHandlers; }
    /// nullptr when no control has the id.
    [[nodiscard]] TControl* Find(std::string_view id) const;
    /// The control with the id; a missing id is a programming error (assertion).
    [[nodiscard]] TControl& operator[](std::string_view id) const;
    [[nodiscard]] const std::vector<std::unique_ptr<TControl>>& Controls() const { return FControls; }

private:
    friend class TControl;
    std::vector<std::unique_ptr<TControl>> FControls;
    std::function<void()> FBeforeHandlers;
};

} // namespace tl::app
