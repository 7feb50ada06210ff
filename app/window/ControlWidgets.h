#pragma once
// The widgets of the parameter controls, made from the control model: one widget per control, which
// follows its control (value, range, check mark, enabled, caption, items) and turns the user's
// edits, clicks and choices into calls on it. A right mouse-down on a control goes to the form
// (Alt held: the control's reset).
#include <QWidget>

#include <string_view>

#include "app/controls/ControlModel.h"

class QBoxLayout;
class QGroupBox;
class QVBoxLayout;

namespace tl::app {

class TMainForm;

/// The widget of the control (with its label for spin edits and lists), a child of parent. The
/// control's id is the widget's object name.
[[nodiscard]] QWidget* MakeControlWidget(TMainForm& form, TControl& control, QWidget* parent);

/// A new group box with this caption at the end of outer; the layout its widgets go in.
QVBoxLayout& AddGroupBox(QBoxLayout& outer, std::string_view caption);
/// The group box of the panel (its widget or any widget inside it) with this caption; null when none.
[[nodiscard]] QGroupBox* FindGroupBox(QWidget& panel, std::string_view caption);

} // namespace tl::app
