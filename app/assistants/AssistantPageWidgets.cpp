#include "app/assistants/AssistantPageWidgets.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "app/assistants/AssistantPage.h"
#include "app/assistants/HairAssistant.h"
#include "app/window/MainForm.h"
#include "app/window/SelectionPanel.h"

namespace tl::app::assistants {

namespace {

QWidget* MakeWidget(TAssistantPage& page, TControl& control)
{
    const QString caption = QString::fromStdString(control.Caption());
    QAbstractButton* button = nullptr;
    if (control.Kind() == TControlKind::ckButton) {
        button = new QPushButton(caption);
        QObject::connect(button, &QPushButton::clicked, button, [&control] { control.UserActivate(); });
        for (const TVertexGroup& group : page.Groups())
            if (group.AddButton == control.Id())
                button->setMouseTracking(true); // its caption follows Ctrl while the mouse is over it
    } else {
        if (control.Kind() == TControlKind::ckRadioButton)
            button = new QRadioButton(caption);
        else
            button = new QCheckBox(caption);
        button->setAutoExclusive(false); // the page's model keeps a group's radio buttons exclusive
        button->setChecked(control.Checked());
        QObject::connect(button, &QAbstractButton::toggled, button,
                         [&control](bool on) { control.SetChecked(on); });
    }
    const auto follow = [button = QPointer<QAbstractButton>(button)](TControl& c) {
        if (!button)
            return;
        if (button->isCheckable() && button->isChecked() != c.Checked())
            button->setChecked(c.Checked());
        button->setText(QString::fromStdString(c.Caption()));
        button->setEnabled(c.Enabled());
    };
    follow(control);
    control.AddObserver(follow);
    button->setObjectName(QString::fromStdString(control.Id()));
    return button;
}

} // namespace

void AddAssistantPageWidgets(TAssistantPage& page, QBoxLayout& layout)
{
    // The group buttons read "See selection" while Ctrl is held over them, and "Add selection"
    // again once it is released, the mouse leaves or the focus goes elsewhere.
    QObject* owner = layout.parentWidget();
    if (owner == nullptr)
        owner = &layout;
    new TCtrlCaptions(
        [&page](QWidget& widget, bool ctrl, bool) {
            const std::string id = widget.objectName().toStdString();
            for (const TVertexGroup& group : page.Groups())
                if (group.AddButton == id) {
                    page.GroupButtonMouseMove(group.AddButton, ctrl);
                    return true;
                }
            return false;
        },
        [&page] { return page.Form().Services().Gui().KeyIsPressed(foundation::cVkControl); }, owner);
    for (const auto& control : page.Controls().Controls()) {
        layout.addWidget(MakeWidget(page, *control));
        if (control->Id() != "Search")
            continue;
        if (auto* hair = dynamic_cast<THairAssistant*>(&page)) {
            auto* distance = new QLineEdit(QString::fromStdString(hair->FSearchDistanceText));
            distance->setObjectName("Search distance");
            QObject::connect(distance, &QLineEdit::textChanged, distance,
                             [hair](const QString& text) { hair->FSearchDistanceText = text.toStdString(); });
            layout.addWidget(distance);
        }
    }
}

} // namespace tl::app::assistants
