#include "app/window/WindPresetBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "app/window/MainForm.h"
#include "app/window/WindPanel.h"

namespace tl::app {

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

} // namespace tl::app
