#include "app/window/panels/SelectionPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/controls/WindowControls.h"
#include "app/window/ControlWidgets.h"
#include "app/window/MainForm.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/commands/VertexCommands.h"
#include "foundation/Assert.h"
#include "simulation/SimMesh.h"

namespace tl::app {

namespace {

QString Text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool CtrlHeld()
{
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

// ---- The panel -----------------------------------------------------------------------------------

TSelectionPanel::TSelectionPanel(TMainForm& form, QVBoxLayout& body, scene::TGLSceneViewer* viewer)
    : FForm(form), FViewer(viewer)
{
    // The extension tools ("Simple" to "1/2") sit in the "[ Vertices Extension ]" box with the angle
    // and the distance they read; the other buttons below it. Two to a row: three to a row leaves a
    // button less than its caption ("Free edges", "Neighbors") and the style's margins once the
    // column's scroll bar shows.
    constexpr int cExtensionTools = 7;
    constexpr int cPerRow = 2;
    auto* extension = new QGridLayout;
    extension->setSpacing(1);
    QGroupBox* extensionBox =
        body.parentWidget() ? FindGroupBox(*body.parentWidget(), cVerticesExtension) : nullptr;
    if (extensionBox != nullptr)
        static_cast<QBoxLayout*>(extensionBox->layout())->addLayout(extension);
    else
        body.addLayout(extension);
    auto* grid = new QGridLayout;
    grid->setSpacing(1);
    int at = 0;
    for (std::string_view caption : cSelectionButtons) {
        auto* button = new QPushButton(Text(caption));
        button->setObjectName(Text(caption));
        button->setMouseTracking(true);
        if (at < cExtensionTools)
            extension->addWidget(button, at / cPerRow, at % cPerRow);
        else
            grid->addWidget(button, (at - cExtensionTools) / cPerRow, (at - cExtensionTools) % cPerRow);
        ++at;
        FButtons.emplace_back(caption, button);
        QObject::connect(button, &QPushButton::clicked, this, [this, caption, button] {
            Guarded(FForm, [&] {
                // The caption the button shows decides; it follows Ctrl while the mouse is over it.
                const bool ctrl = button->text() != Text(caption) || CtrlHeld();
                button->setText(Text(SelectionButtonCaption(caption, ctrl)));
                if (Bind())
                    FBinding->Click(caption, ctrl);
            });
        });
    }
    FNormalsButton = new QPushButton("N");
    FNormalsButton->setObjectName("N");
    FNormalsButton->setCheckable(true);
    grid->addWidget(FNormalsButton, (at - cExtensionTools) / cPerRow, (at - cExtensionTools) % cPerRow);
    QObject::connect(FNormalsButton, &QPushButton::toggled, this, [this](bool down) {
        Guarded(FForm, [&] {
            if (Bind())
                FBinding->ShowSelectedNormals(down);
        });
    });
    body.addLayout(grid);

    FMemoryCount = new QLabel("0");
    FMemoryCount->setObjectName("Memory count");
    body.addWidget(FMemoryCount);

    FMaterials = new QComboBox;
    FMaterials->setObjectName("Selection by material");
    AddGroupBox(body, "[ Selection by material ]").addWidget(FMaterials);
    QObject::connect(FMaterials, &QComboBox::activated, this, [this](int index) {
        Guarded(FForm, [&] {
            if (Bind())
                FBinding->SelectByMaterial(FMaterials->itemText(index).toStdString());
        });
    });
    FCtrlCaptions = new TCtrlCaptions(
        [this](QWidget& widget, bool ctrl, bool over) {
            for (auto& [caption, button] : FButtons) {
                if (button != &widget)
                    continue;
                if (SelectionButtonCaption(caption, true) == caption)
                    return false;
                button->setText(Text(SelectionButtonCaption(caption, ctrl)));
                return true;
            }
            const std::string id = widget.objectName().toStdString();
            TRunCommands* runs = FForm.RunCommands();
            return ShowVertexCommandCaption(FForm, id, ctrl) ||
                   (runs != nullptr && runs->ShowCtrlCaption(id, ctrl, over));
        },
        [this] { return FForm.Services().Gui().KeyIsPressed(foundation::cVkControl); }, this);
    // Ctrl, Alt or Shift released in another window is never seen: held no longer (an Alt left "held"
    // by Alt-Tab would turn the next run start into a reset). A Shift deformation ends as at the key's
    // release, committed, rather than going on until Shift is pressed again.
    FCtrlCaptions->SetOnFocusLost([this] { FForm.ModifiersLetGoUnseen(false); });
    // The program makes the window before the form's scene: then bind at the first event after that.
    if (!Bind())
        QTimer::singleShot(0, this, [this] { Bind(); });
}

bool TSelectionPanel::Bind()
{
    if (FBinding)
        return true;
    if (FForm.FExchangeFolder.empty())
        return false; // the form is not created yet
    FBinding = std::make_unique<TSelectionBinding>(FForm);
    FMouse = std::make_unique<TViewportMouse>(FForm, *FBinding);
    if (FViewer != nullptr)
        FMouse->Attach(*FViewer);
    FBinding->FOnNormalsShown = [this](bool down) {
        const QSignalBlocker quiet(FNormalsButton);
        FNormalsButton->setChecked(down);
    };
    FBinding->FOnMemoryCount = [this](std::int32_t count) { FMemoryCount->setText(QString::number(count)); };
    // A panel filled for a new active item: the model follows and the material list is its groups.
    FForm.FOnSelectionPointsFilled = [this](TMainForm&) {
        FBinding->PointsFilled();
        FillMaterials(FBinding->Editor().ActiveMesh());
    };
    // A scene-list click fills the list with the new active item's groups, the panel open or not.
    FForm.FOnActiveItemSelected = [this](TMainForm& form) { FillMaterials(form.FActiveSceneItem); };
    return true;
}

void TSelectionPanel::FillMaterials(const simulation::TSimMesh* mesh)
{
    FMaterials->clear();
    if (mesh != nullptr)
        for (const simulation::TMaterialGroup& group : mesh->FMaterialGroups)
            FMaterials->addItem(QString::fromStdString(group.FGroupName));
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
    delete FCtrlCaptions; // its captions reach the buttons listed here
    if (FBinding)
        FForm.FOnActiveItemSelected = nullptr;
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
    return *FNormalsButton;
}

} // namespace tl::app
