/*
 * Builds the Qt widgets of an assistant page from its control model and keeps both sides in step.
 * User clicks go from widget to control, and each control's observer writes caption, check state
 * and enabled state back, so the model stays the one source of truth. Nested sections are built
 * recursively inside their parent box, and a set of placed ids lets leftover controls be added
 * after the boxes. Widgets hold references to the page and its controls, so the page must outlive
 * them.
 */
#include "app/assistants/AssistantPageWidgets.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <set>
#include <string>

#include "app/assistants/AssistantPage.h"
#include "app/assistants/HairAssistant.h"
#include "app/controls/CtrlCaptions.h"
#include "app/window/MainForm.h"

namespace tl::app::assistants {

namespace {

QWidget* MakeWidget(TAssistantPage& page, TControl& control)
{
    // The button is created without a parent; adding it to the layout hands it over to Qt's
    // ownership.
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
        // Set before the signal is connected, so the starting state is not sent back to the
        // control as a change.
        button->setChecked(control.Checked());
        QObject::connect(button, &QAbstractButton::toggled, button,
                         [&control](bool on) { control.SetChecked(on); });
    }
    // The observer stays registered with the control after the button is gone, so it holds a
    // QPointer, which turns null when Qt deletes the button.
    const auto follow = [button = QPointer<QAbstractButton>(button)](TControl& c) {
        if (!button)
            return;
        // The toggled signal raised here passes the control the value it already has, so the round
        // trip ends.
        if (button->isCheckable() && button->isChecked() != c.Checked())
            button->setChecked(c.Checked());
        button->setText(QString::fromStdString(c.Caption()));
        button->setEnabled(c.Enabled());
    };
    // Run once by hand, because observers hear only later changes: "Recalculate Dyn", for example,
    // starts disabled.
    follow(control);
    control.AddObserver(follow);
    // The Ctrl caption callback finds a button's vertex group by this name, so it must equal the
    // control's id.
    button->setObjectName(QString::fromStdString(control.Id()));
    return button;
}

/// The control's widget, and the hair page's distance edit after "Search".
void AddControl(TAssistantPage& page, TControl& control, QBoxLayout& layout)
{
    layout.addWidget(MakeWidget(page, control));
    if (control.Id() != "Search")
        return;
    if (auto* hair = dynamic_cast<THairAssistant*>(&page)) {
        auto* distance = new QLineEdit(QString::fromStdString(hair->FSearchDistanceText));
        distance->setObjectName("Search distance");
        // The text is stored unparsed on each edit; SearchHeadVertices checks that it is a number.
        QObject::connect(distance, &QLineEdit::textChanged, distance,
                         [hair](const QString& text) { hair->FSearchDistanceText = text.toStdString(); });
        layout.addWidget(distance);
    }
}

/// A section's group box with its controls and nested boxes.
QGroupBox* MakeSection(TAssistantPage& page, const TPageSection& section, std::set<std::string>& placed)
{
    auto* box = new QGroupBox(QString::fromStdString(std::string(section.Caption)));
    auto* layout = new QVBoxLayout(box);
    for (std::string_view item : section.Items) {
        // Nested sections are looked up before controls, so a nested caption must not equal a
        // control id. An item that matches neither is skipped silently.
        const auto nested =
            std::find_if(page.Sections().begin(), page.Sections().end(),
                         [item](const TPageSection& s) { return s.Nested && s.Caption == item; });
        if (nested != page.Sections().end()) {
            layout->addWidget(MakeSection(page, *nested, placed));
        } else if (TControl* control = page.Controls().Find(item)) {
            AddControl(page, *control, *layout);
            placed.insert(control->Id());
        }
    }
    return box;
}

} // namespace

void AddAssistantPageWidgets(TAssistantPage& page, QBoxLayout& layout)
{
    // The group buttons read "See selection" while Ctrl is held over them, and "Add selection"
    // again once it is released, the mouse leaves or the focus goes elsewhere.
    QObject* owner = layout.parentWidget();
    // A layout that is not yet installed on a widget has no parent widget; the layout itself then
    // serves as owner.
    if (owner == nullptr)
        owner = &layout;
    new TCtrlCaptions(
        [&page](QWidget& widget, bool ctrl, bool) {
            // Returns true just for the "Add selection" buttons of the page's groups; other
            // widgets are left alone.
            const std::string id = widget.objectName().toStdString();
            for (const TVertexGroup& group : page.Groups())
                if (group.AddButton == id) {
                    page.GroupButtonMouseMove(group.AddButton, ctrl);
                    return true;
                }
            return false;
        },
        [&page] { return page.Form().Services().Gui().KeyIsPressed(foundation::cVkControl); }, owner);
    // The page's group boxes, then any control that no box holds.
    std::set<std::string> placed;
    for (const TPageSection& section : page.Sections())
        if (!section.Nested)
            layout.addWidget(MakeSection(page, section, placed));
    for (const auto& control : page.Controls().Controls())
        if (!placed.contains(control->Id()))
            AddControl(page, *control, layout);
}

} // namespace tl::app::assistants
