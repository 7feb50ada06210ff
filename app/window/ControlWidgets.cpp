#include "app/window/ControlWidgets.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/controls/SpinEditWidget.h"
#include "app/controls/WindowControls.h"
#include "app/window/MainForm.h"

namespace tl::app {

namespace {

constexpr int cHintStaysMs = 24 * 3600 * 1000;

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

/// Right mouse-downs on a control's widgets go to the form; a Ctrl-click on "Detection distance" too.
class TControlMouse final : public QObject
{
public:
    TControlMouse(TMainForm& form, std::string id, QObject* parent)
        : QObject(parent), FForm(form), FId(std::move(id))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return QObject::eventFilter(watched, event);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            FForm.ControlRightClick(FId, mouse->modifiers().testFlag(Qt::AltModifier));
            return true;
        }
        FForm.ControlMouseDown(FId);
        if (mouse->button() == Qt::LeftButton && FId == "Detection distance" &&
            mouse->modifiers().testFlag(Qt::ControlModifier))
            FForm.DetectionDistanceClick(true);
        return QObject::eventFilter(watched, event);
    }

private:
    TMainForm& FForm;
    std::string FId;
};

void WatchMouse(TMainForm& form, TControl& control, QWidget* root)
{
    auto* filter = new TControlMouse(form, control.Id(), root);
    root->installEventFilter(filter);
    root->setContextMenuPolicy(Qt::NoContextMenu);
    for (QWidget* child : root->findChildren<QWidget*>()) {
        child->installEventFilter(filter);
        child->setContextMenuPolicy(Qt::NoContextMenu);
    }
}

template <typename T> QWidget* MakeSpin(TMainForm& form, TControl& control, QWidget* parent)
{
    auto* spin = new TNumberSpinEdit<T>(parent);
    auto syncing = std::make_shared<bool>(false);
    auto typing = std::make_shared<bool>(false);
    // Observers outlive the widgets (the form outlives its window): they check the widget is there.
    const auto follow = [spin = QPointer<TNumberSpinEdit<T>>(spin), syncing, typing](TControl& c) {
        if (!spin)
            return;
        // A typed value the control only judged (clamped to its range, or replaced by its rule)
        // stays as typed until the typing ends: "0" on the way to "0.1" in a field whose minimum is
        // 0.01 must not become "0.01" under the caret, where the next keys would add to it.
        if (*typing && c.Value() == c.Judge(double(spin->Value())))
            return;
        *syncing = true;
        spin->SetMinValue(T(c.Min()));
        spin->SetMaxValue(T(c.Max()));
        spin->SetValue(T(c.Value()));
        *syncing = false;
    };
    spin->SetIncrement(T(control.Row().Step));
    follow(control);
    spin->SetOnChange([spin, syncing, typing, &control] {
        if (*syncing)
            return;
        *typing = spin->Typing(); // a step shows what the control made of it at once
        control.SetValue(double(spin->Value()));
        *typing = false;
    });
    // The typing has ended: the field shows the value the control holds, whole. Once a close is asked
    // the window changes no more: the field the close hides or leaves keeps its text.
    spin->SetOnEditingFinished([spin, follow, &control, &form] {
        if (!form.Closing() && T(control.Value()) != spin->Value())
            follow(control);
    });
    control.AddObserver(follow);
    return spin;
}

/// The field's tooltip: the hint, after the whole chosen entry of a list (its narrow box cuts it).
QString FieldToolTip(const TControl& control)
{
    const QString hint = QString::fromStdString(HintText(control));
    const std::int32_t index = control.ItemIndex();
    if (control.Kind() != TControlKind::ckComboBox || index < 0 ||
        std::size_t(index) >= control.Items().size())
        return hint;
    const QString entry = QString::fromStdString(control.Items()[std::size_t(index)]);
    return hint.isEmpty() ? entry : entry + "\n" + hint;
}

/// The drop-down as wide as its longest entry, each entry's whole text as its tooltip.
void FitDropDown(QComboBox& combo)
{
    QAbstractItemView& view = *combo.view();
    for (int i = 0; i < combo.count(); ++i)
        combo.setItemData(i, combo.itemText(i), Qt::ToolTipRole);
    const int scrollBar = combo.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view);
    view.setMinimumWidth(view.sizeHintForColumn(0) + 2 * view.frameWidth() + scrollBar);
}

/// A label on the left of a spin edit or list: the id names the value when the row has no caption.
QWidget* Labelled(TControl& control, QWidget* field, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* label =
        new QLabel(Text(control.Caption().empty() ? std::string_view(control.Id()) : control.Caption()));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    field->setParent(box);
    field->setFixedWidth(70);
    layout->addWidget(field);
    return box;
}

} // namespace

QWidget* MakeControlWidget(TMainForm& form, TControl& control, QWidget* parent)
{
    QWidget* widget = nullptr;
    QWidget* field = nullptr;
    switch (control.Kind()) {
    case TControlKind::ckCheckBox:
    case TControlKind::ckRadioButton:
    case TControlKind::ckToggleButton: {
        QAbstractButton* button = nullptr;
        if (control.Kind() == TControlKind::ckCheckBox)
            button = new QCheckBox(Text(control.Caption()), parent);
        else if (control.Kind() == TControlKind::ckRadioButton)
            button = new QRadioButton(Text(control.Caption()), parent);
        else
            button = new QToolButton(parent);
        button->setText(Text(control.Caption()));
        button->setCheckable(true);
        button->setAutoExclusive(false); // the control model keeps a group's radio buttons exclusive
        button->setChecked(control.Checked());
        QObject::connect(button, &QAbstractButton::toggled, button,
                         [&control](bool on) { control.SetChecked(on); });
        control.AddObserver([button = QPointer<QAbstractButton>(button)](TControl& c) {
            if (!button)
                return;
            if (button->isChecked() != c.Checked())
                button->setChecked(c.Checked());
            button->setText(QString::fromStdString(c.Caption()));
        });
        widget = field = button;
        break;
    }
    case TControlKind::ckButton: {
        auto* button = new QPushButton(Text(control.Caption()), parent);
        QObject::connect(button, &QPushButton::clicked, button, [&control] { control.UserActivate(); });
        control.AddObserver([button = QPointer<QPushButton>(button)](TControl& c) {
            if (button)
                button->setText(QString::fromStdString(c.Caption()));
        });
        widget = field = button;
        break;
    }
    case TControlKind::ckFloatSpin:
        field = MakeSpin<float>(form, control, parent);
        widget = Labelled(control, field, parent);
        break;
    case TControlKind::ckIntSpin:
        field = MakeSpin<std::int32_t>(form, control, parent);
        widget = Labelled(control, field, parent);
        break;
    case TControlKind::ckComboBox: {
        auto* combo = new QComboBox(parent);
        const auto follow = [combo = QPointer<QComboBox>(combo)](TControl& c) {
            if (!combo)
                return;
            QStringList items;
            for (const std::string& item : c.Items())
                items << QString::fromStdString(item);
            QStringList now;
            for (int i = 0; i < combo->count(); ++i)
                now << combo->itemText(i);
            if (now != items) {
                const QSignalBlocker block(combo);
                combo->clear();
                combo->addItems(items);
                FitDropDown(*combo);
            }
            if (combo->currentIndex() != c.ItemIndex()) {
                const QSignalBlocker block(combo);
                combo->setCurrentIndex(c.ItemIndex());
            }
        };
        follow(control);
        QObject::connect(combo, &QComboBox::activated, combo,
                         [&control](int index) { control.UserActivate(index); });
        control.AddObserver(follow);
        field = combo;
        widget = Labelled(control, field, parent);
        break;
    }
    }
    widget->setObjectName(QString::fromStdString(control.Id()));
    field->setToolTip(FieldToolTip(control));
    field->setToolTipDuration(cHintStaysMs);
    const auto state = [widget = QPointer<QWidget>(widget), field = QPointer<QWidget>(field)](TControl& c) {
        if (!widget || !field)
            return;
        widget->setEnabled(c.Enabled());
        widget->setVisible(c.Visible());
        field->setToolTip(FieldToolTip(c));
    };
    state(control);
    control.AddObserver(state);
    WatchMouse(form, control, widget);
    return widget;
}

QVBoxLayout& AddGroupBox(QBoxLayout& outer, std::string_view caption)
{
    auto* box = new QGroupBox(QString::fromUtf8(caption.data(), qsizetype(caption.size())));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(2, 2, 2, 2);
    inner->setSpacing(2);
    outer.addWidget(box);
    return *inner;
}

QGroupBox* FindGroupBox(QWidget& panel, std::string_view caption)
{
    const QString title = QString::fromUtf8(caption.data(), qsizetype(caption.size()));
    for (auto* box : panel.findChildren<QGroupBox*>())
        if (box->title() == title)
            return box;
    return nullptr;
}

} // namespace tl::app
