#include "app/window/WindPresetBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "app/window/MainForm.h"
#include "app/window/WindPanel.h"

namespace tl::app {

void BindWindPresetBox(TMainForm& form, QWidget& panel)
{
    auto* box = panel.findChild<QWidget*>("Wind presets");
    auto* combo = box ? box->findChild<QComboBox*>() : nullptr;
    if (combo == nullptr)
        return;
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert); // the list is the one found at the window's show
    QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, combo,
                     [&form, combo] { form.WindPanel().SaveWindPreset(combo->currentText().toStdString()); });
}

} // namespace tl::app
