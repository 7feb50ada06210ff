#include "app/window/panels/WindPresetBox.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <initializer_list>

#include "app/controls/WindowControls.h"
#include "app/window/ControlWidgets.h"
#include "app/window/MainForm.h"
#include "app/window/panels/WindPanel.h"

namespace tl::app {

namespace {

/// Re-bases the force field when the mouse moves over the object it watches.
class TForceFieldRebase final : public QObject
{
public:
    TForceFieldRebase(TMainForm& form, QObject* parent) : QObject(parent), FForm(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove && FForm.FWindPanel)
            FForm.WindPanel().RebaseForceField();
        return QObject::eventFilter(watched, event);
    }

private:
    TMainForm& FForm;
};

/// The control's number field in its labelled box becomes a horizontal track bar over its range,
/// bound both ways to the control.
void MakeTrackBar(QWidget& panel, TControl& control)
{
    auto* box = panel.findChild<QWidget*>(QString::fromStdString(control.Id()));
    auto* layout = box ? qobject_cast<QBoxLayout*>(box->layout()) : nullptr;
    if (layout == nullptr || layout->count() < 2)
        return;
    QWidget* field = layout->itemAt(layout->count() - 1)->widget();
    if (field == nullptr)
        return;
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setRange(int(control.Min()), int(control.Max()));
    slider->setValue(int(control.Value()));
    slider->setToolTip(field->toolTip());
    slider->setToolTipDuration(field->toolTipDuration());
    slider->setFixedWidth(field->width());
    delete layout->replaceWidget(field, slider); // the field's layout item is ours to free
    delete field;                                  // its observer finds it gone
    QObject::connect(slider, &QSlider::valueChanged, slider, [&control](int value) {
        if (int(control.Value()) != value)
            control.SetValue(value);
    });
    control.AddObserver([slider = QPointer<QSlider>(slider)](TControl& c) {
        if (slider && slider->value() != int(c.Value()))
            slider->setValue(int(c.Value()));
        if (slider)
            slider->setEnabled(c.Enabled());
    });
}

} // namespace

void BindEditablePresetBox(QWidget& panel, const char* id, std::function<void(const std::string&)> save)
{
    auto* box = panel.findChild<QWidget*>(id);
    auto* combo = box ? box->findChild<QComboBox*>() : nullptr;
    if (combo == nullptr)
        return;
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert); // the list is the one its owner found
    // A typed name that is also in the list must not choose that entry when the field is left or
    // Enter saves under it: only a pick from the list chooses.
    QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
    QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, combo,
                     [combo, save = std::move(save)] { save(combo->currentText().toStdString()); });
}

void BindWindPresetBox(TMainForm& form, QWidget& panel)
{
    BindEditablePresetBox(panel, "Wind presets",
                          [&form](const std::string& name) { form.WindPanel().SaveWindPreset(name); });
}

void GroupWindPanel(TMainForm& form, QWidget& panel)
{
    for (const std::string_view id : cTrackBarControls)
        if (TControl* control = form.Controls().Find(id))
            MakeTrackBar(panel, *control);
    QGroupBox* field = FindGroupBox(panel, cForceField);
    auto* rebase = new TForceFieldRebase(form, &panel);
    for (QWidget* watched : {static_cast<QWidget*>(field), panel.findChild<QWidget*>("Center Force Field")})
        if (watched != nullptr) {
            watched->setMouseTracking(true); // moves without a button held reach it
            watched->installEventFilter(rebase);
        }
}

} // namespace tl::app
