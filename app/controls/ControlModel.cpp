/*
 * Holds each control's state and decides which changes reach its observers and which also run its
 * handler. A number goes through Judge, is stored, shown to the observers and then handed to Fire,
 * which runs the model's hook first; handlers therefore see state that is already updated. Setters
 * that stop on an unchanged value keep a handler or widget that writes the same value back from
 * looping. Combo indexes and radio unchecking stay silent towards handlers.
 */
#include "app/controls/ControlModel.h"

#include <algorithm>
#include <cmath>

#include "foundation/Assert.h"

namespace tl::app {

TControl::TControl(TControlModel& owner, const TControlRow& row)
    : FOwner(owner), FRow(row), FId(row.Id), FKind(row.Kind), FCaption(row.Caption), FHint(row.Hint),
      FMin(row.Min), FMax(row.Max), FChecked(row.Checked), FEnabled(row.Enabled)
{
    // Set here and not in the initializer list: FValue is declared before FMin and FMax, so Clamp
    // would read them uninitialized there.
    FValue = Clamp(row.Start);
}

double TControl::Clamp(double value) const
{
    if (!std::isfinite(value))
        value = FMin; // what an unreadable value reads as
    if (FKind == TControlKind::ckIntSpin || FKind == TControlKind::ckComboBox)
        value = std::round(value);
    if (FKind == TControlKind::ckIntSpin || FKind == TControlKind::ckFloatSpin) {
        if (Bounded())
            value = std::clamp(value, FMin, FMax);
    }
    // 0.1 and 0.1f end up as the same stored number, so giving one after the other is no change.
    if (FKind == TControlKind::ckFloatSpin)
        value = double(float(value));
    return value;
}

void TControl::Fire()
{
    // A control without a handler skips the hook too.
    if (!FOnChange)
        return;
    if (FOwner.FBeforeHandlers)
        FOwner.FBeforeHandlers();
    FOnChange(*this);
}

void TControl::Notify()
{
    for (const TNotify& observer : FObservers)
        observer(*this);
}

double TControl::Judge(double value) const
{
    const double clamped = Clamp(value);
    // The rule's answer is clamped again because it may leave the range: with 0..10 and a doubling
    // rule, 6 becomes 12 and is held as 10.
    return FRule.Take ? Clamp(FRule.Take(clamped)) : clamped;
}

void TControl::SetRule(TValueRule rule)
{
    FRule = std::move(rule);
    SetValue(FValue);
}

void TControl::SetValue(double value)
{
    const double judged = Judge(value);
    // The judged value is compared, so asking for 15 when 0..10 already holds 10 does nothing.
    if (judged == FValue)
        return;
    FValue = judged;
    Notify();
    if (FKind != TControlKind::ckComboBox)
        Fire();
}

void TControl::SetRange(double min, double max)
{
    FMin = min;
    FMax = max;
    // Observers learn the new limits before a value inside them arrives, and also when the value
    // stays the same.
    Notify();
    SetValue(FValue);
}

void TControl::SetChecked(bool value)
{
    if (value == FChecked)
        return;
    FChecked = value;
    // The others are unchecked before this button's own handler runs, so it finds one checked
    // button in the group. An empty group name excludes nobody.
    if (FKind == TControlKind::ckRadioButton && value && !FRow.Group.empty()) {
        for (const auto& other : FOwner.FControls)
            if (other.get() != this && other->FKind == TControlKind::ckRadioButton &&
                other->FRow.Group == FRow.Group && other->FChecked) {
                other->FChecked = false;
                other->Notify();
            }
    }
    Notify();
    if (FKind != TControlKind::ckRadioButton || value)
        Fire();
}

void TControl::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    Notify();
}

void TControl::SetVisible(bool value)
{
    if (value == FVisible)
        return;
    FVisible = value;
    Notify();
}

void TControl::SetCaption(std::string value)
{
    if (value == FCaption)
        return;
    FCaption = std::move(value);
    Notify();
}

void TControl::SetItems(std::vector<std::string> items)
{
    FItems = std::move(items);
    // An index that still fits is kept, even if its text is now different; with 3 items, 2 stays
    // and 3 becomes -1, without a handler call.
    if (FValue >= double(FItems.size()))
        FValue = -1;
    Notify();
}

void TControl::SetItemIndex(std::int32_t index)
{
    // Fill the list first: on an empty one every index becomes -1, no selection.
    if (index < -1 || index >= std::int32_t(FItems.size()))
        index = -1;
    if (double(index) == FValue)
        return;
    FValue = index;
    Notify();
}

void TControl::UserActivate(std::int32_t index)
{
    if (FKind == TControlKind::ckComboBox)
        SetItemIndex(index);
    // SetItemIndex runs no handler, so a choice fires once, here.
    Fire();
}

void TControl::ResetToStart()
{
    // Restored before the value, so that a handler run below can still disable the control and
    // have the last word.
    SetEnabled(FRow.Enabled);
    if (FKind == TControlKind::ckCheckBox || FKind == TControlKind::ckRadioButton ||
        FKind == TControlKind::ckToggleButton)
        SetChecked(FRow.Checked);
    else if (FKind == TControlKind::ckComboBox)
        SetItemIndex(std::int32_t(FRow.Start));
    else if (FKind != TControlKind::ckButton)
        SetValue(FRow.Start);
}

TControl& TControlModel::Add(const TControlRow& row)
{
    TL_ASSERT(Find(row.Id) == nullptr, "control id used twice");
    // Controls are held by pointer, so references handed out stay valid as the list grows.
    FControls.push_back(std::make_unique<TControl>(*this, row));
    return *FControls.back();
}

TControl* TControlModel::Find(std::string_view id) const
{
    for (const auto& control : FControls)
        if (control->Id() == id)
            return control.get();
    return nullptr;
}

TControl& TControlModel::operator[](std::string_view id) const
{
    TControl* control = Find(id);
    TL_ASSERT(control != nullptr, "no control with this id");
    return *control;
}

} // namespace tl::app
