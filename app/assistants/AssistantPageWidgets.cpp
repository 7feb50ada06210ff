#include "app/assistants/AssistantPageWidgets.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "app/assistants/AssistantPage.h"
#include "app/assistants/HairAssistant.h"

namespace tl::app::assistants {

namespace {

/// The mouse over a group's "Add selection" button: its caption follows the Ctrl key.
class TGroupButtonWatch final : public QObject
{
public:
    TGroupButtonWatch(TAssistantPage& page, std::string_view id, QObject* parent)
        : QObject(parent), FPage(page), FId(id)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove ||
            event->type() == QEvent::HoverMove)
            FPage.GroupButtonMouseMove(FId, QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
        return QObject::eventFilter(watched, event);
    }

private:
    TAssistantPage& FPage;
    std::string_view FId;
};

QWidget* MakeWidget(TAssistantPage& page, TControl& control)
{
    const QString caption = QString::fromStdString(control.Caption());
    QAbstractButton* button = nullptr;
    if (control.Kind() == TControlKind::ckButton) {
        button = new QPushButton(caption);
        QObject::connect(button, &QPushButton::clicked, button, [&control] { control.UserActivate(); });
        for (const TVertexGroup& group : page.Groups())
            if (group.AddButton == control.Id()) {
                button->setMouseTracking(true);
                button->installEventFilter(new TGroupButtonWatch(page, group.AddButton, button));
            }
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
