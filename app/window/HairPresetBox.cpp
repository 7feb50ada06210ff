#include "app/window/HairPresetBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "app/window/MainForm.h"
#include "app/window/VertexCommands.h"

namespace tl::app {

void BindHairPresetBox(TMainForm& form, QWidget& panel)
{
    auto* box = panel.findChild<QWidget*>(cHairPresetsBox);
    auto* combo = box ? box->findChild<QComboBox*>() : nullptr;
    if (combo == nullptr)
        return;
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert); // the list is the one the hair import found
    QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, combo,
                     [&form, combo] { SaveHairPresetFromBox(form, combo->currentText().toStdString()); });
}

} // namespace tl::app
