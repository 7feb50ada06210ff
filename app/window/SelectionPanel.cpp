/*
 * Builds the vertex selection buttons, the memory count and the material list, and joins them to
 * the selection logic of the form. The widgets exist from construction, but the binding and the
 * viewport mouse are made later by Bind, once the form is ready. Button, "N" and material handlers
 * therefore call Bind first and do nothing while it returns false. After that, clicks go to the
 * binding, and its callbacks bring the shown state back to the widgets. Handler errors end up as
 * form messages.
 */
#include "app/window/SelectionPanel.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/window/MainForm.h"
#include "foundation/Assert.h"
#include "simulation/SimMesh.h"

namespace tl::app {

namespace {

QString Text(std::string_view s)
{
    // A string_view need not end in a zero byte, so the length is passed along.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool CtrlHeld()
{
    // Asks for the keyboard's present state; keyboardModifiers() would give the state as of the
    // last event Qt received.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

/// Runs a handler; an error becomes a message, never an exception through Qt.
template <typename F> void Guarded(TMainForm& form, F&& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        form.ShowMessage(e.what());
    }
}

} // namespace

TSelectionPanel::TSelectionPanel(TMainForm& form, QVBoxLayout& body, scene::TGLSceneViewer* viewer)
    : FForm(form), FViewer(viewer)
{
    auto* grid = new QGridLayout;
    grid->setSpacing(1);
    int at = 0;
    for (std::string_view caption : cSelectionButtons) {
        // Three buttons to a row: at = 4 gives row 1, column 1, counted from zero.
        auto* button = new QPushButton(Text(caption));
        // The object name keeps the resting caption, so lookups by name still work while the shown
        // text follows Ctrl.
        button->setObjectName(Text(caption));
        // Without tracking, Qt sends move events only while a mouse button is down, and
        // eventFilter could not update the caption during a plain hover.
        button->setMouseTracking(true);
        button->installEventFilter(this);
        grid->addWidget(button, at / 3, at % 3);
        ++at;
        // Only the view is stored, here and in the click handler, so the characters behind
        // cSelectionButtons must outlive the panel.
        FButtons.emplace_back(caption, button);
        QObject::connect(button, &QPushButton::clicked, this, [this, caption, button] {
            Guarded(FForm, [&] {
                // The caption the button shows decides; it follows Ctrl while the mouse is over it.
                const bool ctrl = CtrlHeld();
                // Ctrl may have changed since the last mouse event; the caption and the action
                // both use this one reading.
                button->setText(Text(SelectionButtonCaption(caption, ctrl)));
                if (Bind())
                    FBinding->Click(caption, ctrl);
            });
        });
    }
    // "N" takes the next free cell but stays out of FButtons: it is a toggle and its caption
    // ignores Ctrl.
    FNormalsButton = new QPushButton("N");
    FNormalsButton->setObjectName("N");
    FNormalsButton->setCheckable(true);
    grid->addWidget(FNormalsButton, at / 3, at % 3);
    QObject::connect(FNormalsButton, &QPushButton::toggled, this, [this](bool down) {
        Guarded(FForm, [&] {
            if (Bind())
                FBinding->SetNormalsShown(down);
        });
    });
    body.addLayout(grid);

    FMemoryCount = new QLabel("0");
    FMemoryCount->setObjectName("Memory count");
    body.addWidget(FMemoryCount);

    body.addWidget(new QLabel("[ Selection by material ]"));
    FMaterials = new QComboBox;
    FMaterials->setObjectName("Selection by material");
    body.addWidget(FMaterials);
    // activated fires only for a user's choice, so refilling the list in Bind selects nothing.
    QObject::connect(FMaterials, &QComboBox::activated, this, [this](int index) {
        Guarded(FForm, [&] {
            if (Bind())
                FBinding->SelectByMaterial(FMaterials->itemText(index).toStdString());
        });
    });
    // The program makes the window before the form's scene: then bind at the first event after that.
    if (!Bind())
        QTimer::singleShot(0, this, [this] { Bind(); });
}

bool TSelectionPanel::Bind()
{
    // Repeated calls are cheap and never replace the binding or its callbacks.
    if (FBinding)
        return true;
    if (FForm.FExchangeFolder.empty())
        return false; // the form is not created yet
    // The binding comes first because the mouse is built on it. Without a viewer the mouse still
    // exists, just not attached.
    FBinding = std::make_unique<TSelectionBinding>(FForm);
    FMouse = std::make_unique<TViewportMouse>(FForm, *FBinding);
    if (FViewer != nullptr)
        FMouse->Attach(*FViewer);
    FBinding->FOnNormalsShown = [this](bool down) {
        // Blocks toggled, which would otherwise send the same state back through SetNormalsShown.
        const QSignalBlocker quiet(FNormalsButton);
        FNormalsButton->setChecked(down);
    };
    FBinding->FOnMemoryCount = [this](std::int32_t count) { FMemoryCount->setText(QString::number(count)); };
    // A panel filled for a new active item: the model follows and the material list is its groups.
    FForm.FOnSelectionPointsFilled = [this](TMainForm&) {
        FBinding->PointsFilled();
        FMaterials->clear();
        if (const simulation::TSimMesh* mesh = FBinding->Editor().ActiveMesh())
            for (const simulation::TMaterialGroup& group : mesh->FMaterialGroups)
                FMaterials->addItem(QString::fromStdString(group.FGroupName));
    };
    return true;
}

TSelectionBinding& TSelectionPanel::Binding()
{
    TL_ASSERT(Bind(), "the selection is bound once the form is created");
    return *FBinding;
}

TViewportMouse& TSelectionPanel::Mouse()
{
    TL_ASSERT(Bind(), "the selection is bound once the form is created");
    return *FMouse;
}

TSelectionPanel::~TSelectionPanel()
{
    // The viewer's handlers are emptied before the mouse goes, then the mouse before the binding
    // it was given.
    if (FViewer != nullptr && FMouse) {
        FViewer->OnMouseDown = FViewer->OnMouseMove = FViewer->OnMouseUp = nullptr;
        FViewer->OnMouseWheel = FViewer->OnDblClick = nullptr;
    }
    FMouse.reset();
    FBinding.reset();
}

QPushButton& TSelectionPanel::Button(std::string_view caption)
{
    for (auto& [name, button] : FButtons)
        if (name == caption)
            return *button;
    // "N" is not in FButtons and is found here, as is any caption that matches no entry.
    return *FNormalsButton;
}

bool TSelectionPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter ||
        event->type() == QEvent::Leave) {
        // Leaving restores the resting caption even with Ctrl still down.
        const bool ctrl = event->type() != QEvent::Leave && CtrlHeld();
        for (auto& [caption, button] : FButtons)
            if (button == watched)
                button->setText(Text(SelectionButtonCaption(caption, ctrl)));
    }
    // The event is only observed; the base filter returns false, so the button still handles it.
    return QObject::eventFilter(watched, event);
}

} // namespace tl::app
