#include "app/window/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include "app/controls/WindowControls.h"
#include "app/window/ControlWidgets.h"
#include "app/window/commands/RunCommands.h"
#include "app/window/panels/DynamicMorphsFields.h"
#include "app/window/panels/DynamicMorphsPage.h"
#include "app/window/panels/HairPresetBox.h"
#include "app/window/panels/SelectionPanel.h"
#include "app/window/panels/WindPresetBox.h"
#include "foundation/LogSession.h"
#include "platform/gui/WindowManagerFrame.h"
#include "scene/view/AVIRecorder.h"
#include "scene/view/SceneViewer.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace tl::app {

namespace {

constexpr int cColumnWidth = 185;
constexpr int cPanelWidth = 181;
constexpr int cHeaderWidth = 179;
constexpr int cHeaderHeight = 25;
constexpr int cStatusBarHeight = 20;
constexpr int cWheelLine = 8;                  ///< pixels the column scrolls per wheel notch
constexpr int cHintStaysMs = 24 * 3600 * 1000; ///< a hint stays until the mouse leaves its control

/// The focused combo box that keeps the wheel for itself while it has the focus (the recorded
/// imports and the selection by material), or null.
QComboBox* WheelKeepingCombo()
{
    QWidget* focus = QApplication::focusWidget();
    auto* combo = qobject_cast<QComboBox*>(focus);
    if (combo == nullptr && focus != nullptr)
        combo = qobject_cast<QComboBox*>(focus->parentWidget()); // an editable box's line edit
    for (QWidget* w = combo; w != nullptr; w = w->parentWidget())
        if (w->objectName() == "Recorded imports" || w->objectName() == "Selection by material")
            return combo;
    return nullptr;
}

/// The style's margins round a button's caption: the frame and padding of a push or tool button, the
/// indicator and its spacing of a check box or radio button. A push button's are measured without
/// its caption, so the style's minimum width for captioned buttons does not count as room needed.
int CaptionMargins(const QAbstractButton& button, const QFontMetrics& metrics)
{
    QStyle& style = *button.style();
    const QSize none(0, metrics.height());
    if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
        return style.sizeFromContents(QStyle::CT_PushButton, &option, none, push).width();
    }
    if (qobject_cast<const QToolButton*>(&button) != nullptr) {
        QStyleOptionToolButton option;
        option.initFrom(&button);
        option.text = button.text();
        option.toolButtonStyle = Qt::ToolButtonTextOnly;
        return style.sizeFromContents(QStyle::CT_ToolButton, &option, none, &button).width();
    }
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const bool radio = qobject_cast<const QRadioButton*>(&button) != nullptr;
    return style
        .sizeFromContents(radio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox, &option, none, &button)
        .width();
}

/// Keeps a button's caption whole: where the font the window asks for is missing and a wider one
/// stands in, a caption that does not fit the column is drawn narrower (the font's stretch), never cut.
void FitCaption(QAbstractButton& button)
{
    constexpr int cLeastStretch = 50; ///< per cent of the natural width
    if (button.text().isEmpty())
        return;
    QFont natural = button.font();
    natural.setStretch(QFont::AnyStretch);
    const QFontMetrics metrics(natural);
    const int room = button.width() - CaptionMargins(button, metrics);
    const int advance = metrics.horizontalAdvance(button.text());
    int stretch = QFont::AnyStretch;
    if (advance > room && advance > 0) {
        stretch = std::max(cLeastStretch, 100 * std::max(room, 0) / advance);
        QFont narrow = natural;
        for (;; --stretch) {
            narrow.setStretch(stretch);
            if (stretch <= cLeastStretch || QFontMetrics(narrow).horizontalAdvance(button.text()) <= room)
                break;
        }
    }
    if (button.font().stretch() != stretch) {
        QFont fitted = button.font();
        fitted.setStretch(stretch);
        button.setFont(fitted);
    }
}

/// The real viewer as the form sees it.
class TSceneViewerPort final : public TViewerPort
{
public:
    explicit TSceneViewerPort(scene::TGLSceneViewer& viewer) : FViewer(viewer) {}
    void Repaint() override { FViewer.update(); }
    void PaintNow() override { FViewer.PaintNow(); } // a failed drawing goes to the run
    [[nodiscard]] bool PaintsNow() const override { return true; }
    void HoldDrawingFailures(bool hold) override { FViewer.HoldDrawingFailures(hold); }
    [[nodiscard]] std::exception_ptr TakeDrawingFailure() override { return FViewer.TakeDrawingFailure(); }
    [[nodiscard]] scene::TGLSceneBuffer* Buffer() override { return &FViewer.Buffer(); }
    [[nodiscard]] std::int32_t Width() const override { return FViewer.width(); }
    [[nodiscard]] std::int32_t Height() const override { return FViewer.height(); }

private:
    scene::TGLSceneViewer& FViewer;
};

/// "Windows": the toolkit's Windows style where it is offered, else Fusion with a light palette;
/// "Carbon": Fusion with a dark palette and dark panel headers.
void ApplyQtStyle(const std::string& name)
{
    const bool carbon = name == "Carbon";
    QStyle* style = carbon ? nullptr : QStyleFactory::create("Windows");
    if (style == nullptr)
        style = QStyleFactory::create("Fusion");
    QApplication::setStyle(style);
    QPalette palette = QApplication::style()->standardPalette();
    if (carbon) {
        const QColor window(0x44, 0x44, 0x44), base(0x33, 0x33, 0x33), text(0xE0, 0xE0, 0xE0);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::Button, window);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::ToolTipBase, base);
        palette.setColor(QPalette::ToolTipText, text);
    }
    QApplication::setPalette(palette);
    qApp->setStyleSheet(carbon ? "QLabel#PanelHeader { background: #5a5a5a; color: #f0f0f0; }" : "");
}

/// Where a control goes: its panel's body, or the group box of its caption, which is made where the
/// group's first control stands (inside its enclosing box, if any); later controls of the group join it.
QBoxLayout& ControlLayout(QVBoxLayout& body, std::string_view caption)
{
    if (caption.empty())
        return body;
    if (QGroupBox* box = FindGroupBox(*body.parentWidget(), caption))
        return *static_cast<QBoxLayout*>(box->layout());
    return AddGroupBox(ControlLayout(body, EnclosingGroup(caption)), caption);
}

} // namespace

const std::vector<std::string>& MouseAndShortcutsText()
{
    static const std::vector<std::string> lines = {" Mouse actions ",
                                                   " No buttons ",
                                                   "With SHIFT key and vertices visible:",
                                                   "Vertex selection on the fly",
                                                   "With CTRL key: ",
                                                   "Add to selection",
                                                   "With ALT key: ",
                                                   "Substract to select",
                                                   " Left button ",
                                                   "Vertices selection",
                                                   "With CTRL key: ",
                                                   "Add to selection",
                                                   "With ALT key: ",
                                                   "Substract to select",
                                                   " Right button ",
                                                   "Rotation around the center ",
                                                   "of rotation",
                                                   "With CTRL key:  ",
                                                   "Pan view",
                                                   "With ALT key on a header :",
                                                   "Reset the default settings in tab.",
                                                   " Middle button ",
                                                   "In a free zone in the screen:",
                                                   "Center of rotation on the ",
                                                   "of the current object",
                                                   "On the current object:",
                                                   "Center of rotation on the vertex ",
                                                   "the closest to the mouse.",
                                                   " wheel ",
                                                   "Zoom",
                                                   "With ALT key: ",
                                                   "Slow zoom",
                                                   "With CTRL key: ",
                                                   "Center of rotation on the vertex ",
                                                   "the closest to the mouse.",
                                                   " Shortcuts ",
                                                   "T\tVertices Tools tab",
                                                   "S\tSimulation tab",
                                                   "G\tGravity (on/off)",
                                                   "I\tInertia (on/off)",
                                                   "L\tLasso selection (on/off)",
                                                   "V\tVisible selection (on/off)",
                                                   "F\tFollow (on/off)",
                                                   "H\tHidden lines (on/off)",
                                                   "A\tlines displAy mode (on/off)",
                                                   "O\tOpacity (on/off)",
                                                   "X\tFiXed vertices",
                                                   "C\tClear fixed vertices",
                                                   "R\tRestore default parameters",
                                                   "+\tAdd to first memory",
                                                   "-\tRemove from first memory",
                                                   "8\t\u2191\tFront view",
                                                   "2\t\u2193\tBack view",
                                                   "4\t\u2190\tRight view",
                                                   "6\t\u2192\tLeft view",
                                                   "5\tTop view",
                                                   "Space\tStart/Stop animation",
                                                   "Left\tPrevious frame",
                                                   "Right\tNext frame",
                                                   "Up\tBeginning of animation",
                                                   "Down\tEnd of animation"};
    return lines;
}

/// A collapsible panel: a header strip that takes the mouse, and a body.
class TPanelWidget final : public QFrame
{
public:
    TPanelWidget(TMainForm& form, TPanelId id, QWidget* parent) : QFrame(parent), FForm(form), FId(id)
    {
        setFrameShape(QFrame::Box);
        // As wide as the column leaves: 181 pixels, less the scroll bar while it shows, so that
        // nothing of the panel hides under the bar.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        resize(cPanelWidth, cCollapsedHeight);
        FHeader = new QLabel(QString::fromUtf8(PanelRows()[std::size_t(id)].Caption.data(),
                                               qsizetype(PanelRows()[std::size_t(id)].Caption.size())),
                             this);
        FHeader->setObjectName("PanelHeader");
        FHeader->setGeometry(1, 1, cHeaderWidth,
                             id == TPanelId::piSceneViewer ? cCollapsedHeight : cHeaderHeight);
        FHeader->setAutoFillBackground(true);
        QPalette palette = FHeader->palette();
        palette.setColor(QPalette::Window, QColor(192, 192, 192));
        FHeader->setPalette(palette);
        QFont font = FHeader->font();
        font.setBold(true);
        font.setPointSize(8);
        FHeader->setFont(font);
        FHeader->setAlignment(Qt::AlignCenter);
        FHeader->installEventFilter(this);
        if (id == TPanelId::piSceneImport)
            FHeader->setToolTip(
                "Right-click: reduces the whole interface.\nClick on an imported item: it becomes "
                "the active item.\nCtrl-click on an item: hides the other items (\"Show all\" "
                "shows them again).");
        else if (id == TPanelId::piSceneViewer)
            FHeader->setToolTip("Click: full-screen viewport and back.\nRight-click: mini-viewport mode.");
        FHeader->setToolTipDuration(cHintStaysMs);
        FBody = new QWidget(this);
        FBody->setMinimumHeight(40);
        FBodyLayout = new QVBoxLayout(FBody);
        FBodyLayout->setContentsMargins(2, 2, 2, 2);
        FBodyLayout->setSpacing(2);
        FBody->setGeometry(1, cCollapsedHeight, cHeaderWidth, FBody->height());
    }
    [[nodiscard]] QLabel& Header() { return *FHeader; }
    [[nodiscard]] QWidget& Body() { return *FBody; }
    [[nodiscard]] QVBoxLayout& BodyLayout() { return *FBodyLayout; }
    /// The height auto-size gives: the header strip and the body's content, laid out at bodyWidth
    /// (captions that wrap take the lines they need at that width).
    [[nodiscard]] int ContentHeight(int bodyWidth) const
    {
        const int content = FBody->hasHeightForWidth() ? FBody->heightForWidth(bodyWidth) : -1;
        return cCollapsedHeight + std::max(FBody->sizeHint().height(), content) + 2;
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QFrame::resizeEvent(e);
        const int inner = std::max(0, width() - (cPanelWidth - cHeaderWidth));
        FHeader->resize(inner, FHeader->height());
        FBody->resize(inner, std::max(0, height() - cCollapsedHeight - 1));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FHeader && event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                FForm.HeaderClick(FId);
            else if (mouse->button() == Qt::RightButton)
                FForm.HeaderRightClick(FId, mouse->modifiers().testFlag(Qt::AltModifier));
            return true;
        }
        return QFrame::eventFilter(watched, event);
    }

private:
    TMainForm& FForm;
    TPanelId FId;
    QLabel* FHeader;
    QWidget* FBody;
    QVBoxLayout* FBodyLayout;
};

TMainWindow::TMainWindow(TCreatedForm created, bool realViewer) : FForm(created.Form())
{
    TMainForm& form = FForm;
    setWindowTitle(cWindowCaption);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    FScroll = new QScrollArea(this);
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FScroll->setFocusPolicy(Qt::StrongFocus);
    FScroll->setFrameShape(QFrame::NoFrame);
    FColumnBody = new QWidget;
    FColumnLayout = new QVBoxLayout(FColumnBody);
    FColumnLayout->setContentsMargins((cColumnWidth - cPanelWidth) / 2, 0, (cColumnWidth - cPanelWidth) / 2,
                                      0);
    FColumnLayout->setSpacing(0);
    FColumnLayout->setAlignment(Qt::AlignTop);
    for (int i = 0; i < cPanelCount; ++i) {
        FPanels[std::size_t(i)] = new TPanelWidget(form, TPanelId(i), FColumnBody);
        FColumnLayout->addWidget(FPanels[std::size_t(i)]);
    }
    FColumnLayout->addStretch(1);
    FScroll->setWidget(FColumnBody);
    FScroll->setWidgetResizable(true);

    FStatusBar = new QFrame(this);
    FStatusBar->setFixedHeight(cStatusBarHeight);
    FStatusLabel = new QLabel(FStatusBar);
    FStatusLabel->setGeometry(3, 2, 179, 16);

    // The viewer panel's body: the viewer and the timeline below it.
    FViewerContainer = new QWidget;
    auto* viewerLayout = new QVBoxLayout(FViewerContainer);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    viewerLayout->setSpacing(0);
    if (realViewer) {
        scene::PrepareViewerPlatform();
        auto* viewer = new scene::TGLSceneViewer(FViewerContainer);
        viewer->SetCamera(&form.Camera());
        // Shown after the paint: a box's own event loop must not run while a run's steps go on
        // beside the drawing.
        viewer->OnError = [](const std::string& message) {
            QMetaObject::invokeMethod(
                qApp, [message] { foundation::ShowInformationBox(message); }, Qt::QueuedConnection);
        };
        FViewerWidget = viewer;
        FViewerPort = std::make_unique<TSceneViewerPort>(*viewer);
        form.SetViewer(FViewerPort.get());
    } else {
        FViewerWidget = new QWidget(FViewerContainer);
        FViewerWidget->setFocusPolicy(Qt::StrongFocus);
    }
    FViewerWidget->setObjectName("Viewer");
    FViewerWidget->setMinimumHeight(130);
    viewerLayout->addWidget(FViewerWidget, 1);
    FTimeline = new QSlider(Qt::Horizontal, FViewerContainer);
    viewerLayout->addWidget(FTimeline);
    auto& viewerPanel = *FPanels[std::size_t(TPanelId::piSceneViewer)];
    viewerPanel.BodyLayout().setContentsMargins(0, 0, 0, 0);
    viewerPanel.BodyLayout().addWidget(FViewerContainer);

    // The parameter controls, each on its panel (in its group box) in the order of the rows.
    for (const auto& control : form.Controls().Controls())
        if (control->Row().Panel < cPanelCount) {
            TPanelWidget& panel = *FPanels[control->Row().Panel];
            ControlLayout(panel.BodyLayout(), control->Row().GroupCaption)
                .addWidget(MakeControlWidget(form, *control, &panel.Body()));
        }
    AddLengthFields();
    AddMorphPresets();
    AddMorphWireFields(form, FPanels[std::size_t(TPanelId::piDynamicMorphs)]->BodyLayout());
    BindWindPresetBox(form, *FPanels[std::size_t(TPanelId::piWindAndForceField)]);
    GroupWindPanel(form, *FPanels[std::size_t(TPanelId::piWindAndForceField)]);
    BindHairPresetBox(form, *FPanels[std::size_t(TPanelId::piHairAttachment)]);
    FSelection = std::make_unique<TSelectionPanel>(
        form, FPanels[std::size_t(TPanelId::piVerticesSelection)]->BodyLayout(),
        realViewer ? static_cast<scene::TGLSceneViewer*>(FViewerWidget) : nullptr);

    auto& about = *FPanels[std::size_t(TPanelId::piAbout)];
    about.BodyLayout().addWidget(new QLabel(cProductName));
    about.BodyLayout().addWidget(new QLabel(cVersionLine));

    auto& shortcuts = *FPanels[std::size_t(TPanelId::piMouseAndShortcuts)];
    QString text;
    for (const std::string& line : MouseAndShortcutsText())
        text += QString::fromStdString(line) + "\n";
    auto* textLabel = new QLabel(text);
    textLabel->setWordWrap(true);
    shortcuts.BodyLayout().addWidget(textLabel);
    auto* exitShortcuts = new QPushButton("Exit");
    shortcuts.BodyLayout().addWidget(exitShortcuts);
    connect(exitShortcuts, &QPushButton::clicked, this, [this] { FForm.CloseMouseAndShortcuts(); });

    auto& choose = *FPanels[std::size_t(TPanelId::piSelectCollisionItem)];
    FCollisionItemList = new QListWidget;
    choose.BodyLayout().addWidget(FCollisionItemList);
    auto* validate = new QPushButton("Validate");
    validate->setObjectName("Validate");
    choose.BodyLayout().addWidget(validate);
    connect(validate, &QPushButton::clicked, this,
            [this] { FForm.ValidateItemChoice(FCollisionItemList->currentRow()); });

    // Measured at the narrowest the panels get, with the column's scroll bar showing: an open panel
    // keeps its height when the bar comes or goes, and its wrapped captions still have their lines.
    form.Panels().SetContentHeight([this](TPanelId id) {
        const int narrowest = cHeaderWidth - FScroll->verticalScrollBar()->sizeHint().width();
        return FPanels[std::size_t(id)]->ContentHeight(narrowest);
    });
    form.Panels().SetOnChanged([this] { SyncFromModel(); });
    form.FOnStatus = [this](const std::string& text) { FStatusLabel->setText(QString::fromStdString(text)); };
    form.FOnBusyChanged = [](TMainForm& f) {
        if (f.BusyDepth() > 0)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    form.FOnStyleChanged = [](TMainForm& f) { ApplyQtStyle(f.InterfaceStyle()); };
    form.FSetStayOnTop = [this](bool on) {
        if (QWindow* native = windowHandle())
            native->setFlag(Qt::WindowStaysOnTopHint, on);
    };
    ApplyQtStyle(form.InterfaceStyle());
    form.FOnCloseAsked = [this](TMainForm&) {
        FCloseAsked = true;
        ClosePopups();
        FreezeFocus();
    };
    qApp->installEventFilter(this);
    if (TRunCommands* runs = form.RunCommands())
        runs->BindWindow(*this, *FTimeline); // the timeline, the recorder's viewer, the run keys
    SyncFromModel();
}

TMainWindow::~TMainWindow()
{
    FSelection.reset(); // hands the memories back to the form before it closes
    qApp->removeEventFilter(this);
    FForm.Panels().SetOnChanged(nullptr);
    FForm.Panels().SetContentHeight(nullptr);
    FForm.FOnStatus = nullptr;
    FForm.FOnStyleChanged = nullptr;
    FForm.FSetStayOnTop = nullptr;
    FForm.FOnCloseAsked = nullptr;
    FForm.FOnBusyChanged = nullptr;
    FForm.SetViewer(nullptr);
}

void TMainWindow::AddLengthFields()
{
    auto& utilities = *FPanels[std::size_t(TPanelId::piUtilities)];
    const auto fields = [&](const char* buttonId, const char* name, TLengthFields TMainForm::*source) {
        auto* label = new QLabel;
        label->setObjectName(name);
        auto* button = utilities.findChild<QWidget*>(buttonId);
        auto* layout = static_cast<QBoxLayout*>(button->parentWidget()->layout()); // the button's box
        layout->insertWidget(layout->indexOf(button) + 1, label);
        // Connected after the control's own slot: the command has run when this refreshes the fields.
        connect(static_cast<QPushButton*>(button), &QPushButton::clicked, label, [this, label, source] {
            const TLengthFields& f = FForm.*source;
            label->setText(QString::fromStdString("Min: " + f.Min + "  Max: " + f.Max + "\nAvg: " + f.Avg));
        });
        label->setText("Min:   Max:\nAvg:");
    };
    fields("Compute segments", "Segments length", &TMainForm::FSegmentLengths);
    fields("Compute springs", "Springs length", &TMainForm::FSpringLengths);
}

void TMainWindow::AddMorphPresets()
{
    auto& page = *FPanels[std::size_t(TPanelId::piDynamicMorphs)];
    FMorphPresets = new QComboBox;
    FMorphPresets->setObjectName("Presets");
    FMorphPresets->setEditable(true);
    FMorphPresets->setInsertPolicy(QComboBox::NoInsert);
    const auto list = [this] {
        FMorphPresets->clear();
        for (const std::string& name : DynamicMorphPresetNames(FForm.FDynamicMorphsFolder))
            FMorphPresets->addItem(QString::fromStdString(name));
        FMorphPresets->setCurrentText("New morph");
    };
    list();
    // Opening the page lists the presets again; connected after the button's own command.
    if (auto* open = FPanels[std::size_t(TPanelId::piUtilities)]->findChild<QPushButton*>("Dynamic Morphs"))
        connect(open, &QPushButton::clicked, FMorphPresets, list);
    AddGroupBox(page.BodyLayout(), cPresets).addWidget(FMorphPresets);
    connect(FMorphPresets, &QComboBox::activated, this, [this](int index) {
        FForm.LoadDynamicMorphPreset(FMorphPresets->itemText(index).toStdString());
    });
    FMorphPresets->lineEdit()->installEventFilter(this);
}

QWidget& TMainWindow::Panel(TPanelId id)
{
    return *FPanels[std::size_t(id)];
}

QWidget& TMainWindow::Header(TPanelId id)
{
    return FPanels[std::size_t(id)]->Header();
}

void TMainWindow::ApplyWindowRect()
{
    // Once a close is asked the window is going: work that unwinds under the close (a restore's last
    // import) must not show it again, or the program would stay open with its close done.
    if (FForm.Closing())
        return;
    if (FForm.Maximized()) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Without a window manager nobody answers the request to maximise, and the docked window's
        // width would leave the viewer a pixel: the window takes the screen's work area itself first
        // (a window manager then maximises it as it always does).
        if (!isMaximized())
            if (const QScreen* area = screen())
                setGeometry(area->availableGeometry());
        showMaximized();
        return;
    }
    if (isMaximized())
        showNormal();
    FRefused.clear();
    FitToTheFrame();
}

void TMainWindow::FitToTheFrame()
{
    // The docked heights are the whole window's, the window manager's title bar and borders included:
    // the client area is what the frame leaves of them, so the status bar stays on the screen. The
    // client's place is worked out here from the frame as the window manager says it now (a move()
    // would use the frame Qt saw at the last move, the maximised one just after the full screen).
    const TWindowRect& rect = FForm.WindowRect();
    FFrameMargins = GivenPlace().Frame;
    const QSize size(cClientWidth,
                     std::max(rect.Height, cReducedHeight) - FFrameMargins.top() - FFrameMargins.bottom());
    FFitAsked = QRect(QPoint(rect.Left + FFrameMargins.left(), rect.Top + FFrameMargins.top()), size);
    setFixedSize(size);
    setGeometry(FFitAsked);
    // Qt asks nothing for what it holds as given already, and its copy may be older than what the
    // window manager did since: the whole place is asked of the window manager itself.
    if (isVisible() && internalWinId() != 0)
        platform::AskPlace(internalWinId(), FFitAsked);
}

platform::TServerPlace TMainWindow::GivenPlace() const
{
    if (internalWinId() != 0)
        if (const std::optional<platform::TServerPlace> place = platform::ServerPlace(internalWinId()))
            return *place;
    const QWindow* handle = windowHandle();
    return {geometry(), handle != nullptr ? handle->frameMargins() : QMargins()};
}

void TMainWindow::QueueRefit()
{
    if (FRefitQueued)
        return;
    FRefitQueued = true;
    QTimer::singleShot(0, this, [this] { RefitToTheFrame(); });
}

void TMainWindow::RefitToTheFrame()
{
    FRefitQueued = false;
    // Qt's own window state is not asked: it follows the window manager's late (a state it read
    // while the full-screen viewer was leaving may still say maximised once the window manager has
    // let go), and no later event would look again.
    if (FForm.Closing() || FForm.Maximized() || !isVisible())
        return;
    const platform::TServerPlace place = GivenPlace();
    const bool newFrame = place.Frame != FFrameMargins;
    const QRect& given = place.Client;
    if (!newFrame && given == FFitAsked) {
        FRefused.clear();
        return;
    }
    // While the window manager still holds the window maximised (just after the full-screen viewer)
    // its frame and place are the maximised ones: the fit waits for it to say the normal ones. A
    // new frame is always fitted. A place or size other than the one asked (the window manager
    // putting back what the window had before it was maximised, late on a busy machine) is asked
    // away each time the window manager gives a new one, until it gives the one asked; one that it
    // gives again without having agreed in between is its refusal, and is left (never fought).
    if (platform::HeldMaximised(winId()))
        return;
    if (!newFrame) {
        if (std::find(FRefused.begin(), FRefused.end(), given) != FRefused.end())
            return;
        FRefused.push_back(given);
    }
    FitToTheFrame();
}

bool TMainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The fit is looked at again in answer to the window manager's own events alone: its place for
    // the window, and the frame it changes (leaving the maximised state, its decorations) without a
    // move or a resize Qt would report (a docked window fitted to the old frame would stand a pixel
    // off and its status bar below the work area). Looked at once the events in hand are handled.
    if (platform::IsFrameOrStateChange(eventType, message, winId()))
        QueueRefit();
    return QWidget::nativeEvent(eventType, message, result);
}

void TMainWindow::SyncFromModel()
{
    if (FSyncing)
        return;
    FSyncing = true;
    TPanelModel& model = FForm.Panels();
    for (int i = 0; i < cPanelCount; ++i) {
        TPanelWidget& panel = *FPanels[std::size_t(i)];
        panel.setFixedHeight(model.Height(TPanelId(i)));
        panel.setVisible(model.Visible(TPanelId(i)));
        panel.setEnabled(model.Enabled(TPanelId(i)));
    }
    const auto order = model.StackOrder();
    for (int i = 0; i < cPanelCount; ++i) {
        QWidget* panel = FPanels[std::size_t(order[std::size_t(i)])];
        if (FColumnLayout->indexOf(panel) != i) {
            FColumnLayout->removeWidget(panel);
            FColumnLayout->insertWidget(i, panel);
        }
    }
    // Full screen: the viewer fills the window left of the column; otherwise it is in its panel.
    auto& viewerPanel = *FPanels[std::size_t(TPanelId::piSceneViewer)];
    if (model.ViewerFullScreen() && FViewerContainer->parentWidget() == &viewerPanel.Body()) {
        FViewerContainer->setParent(this);
        FViewerContainer->show();
    } else if (!model.ViewerFullScreen() && FViewerContainer->parentWidget() != &viewerPanel.Body()) {
        viewerPanel.BodyLayout().addWidget(FViewerContainer);
        FViewerContainer->show();
    }
    FStatusBar->setVisible(model.StatusBarVisible());
    // The chooser lists the items a command offers, the first one selected; hidden, it lists none.
    QStringList names, shown;
    if (model.Visible(TPanelId::piSelectCollisionItem))
        for (const std::string& name : FForm.CollisionItemChoices())
            names << QString::fromStdString(name);
    for (int i = 0; i < FCollisionItemList->count(); ++i)
        shown << FCollisionItemList->item(i)->text();
    if (shown != names) {
        FCollisionItemList->clear();
        FCollisionItemList->addItems(names);
        FCollisionItemList->setCurrentRow(names.isEmpty() ? -1 : 0);
    }
    FSyncing = false;
    ApplyWindowRect();
    PlaceColumn();
}

void TMainWindow::PlaceColumn()
{
    if (FScroll == nullptr || FStatusBar == nullptr || FViewerContainer == nullptr ||
        FViewerWidget == nullptr)
        return; // still being built
    // The column sits at the right edge; below it the status bar.
    const int statusHeight = FStatusBar->isVisible() ? cStatusBarHeight : 0;
    FScroll->setGeometry(width() - cColumnWidth, 0, cColumnWidth, height() - statusHeight);
    FStatusBar->setGeometry(width() - cColumnWidth, height() - statusHeight, cColumnWidth, statusHeight);
    if (FViewerContainer->parentWidget() == this) {
        FViewerContainer->setGeometry(0, 0, std::max(0, width() - cColumnWidth), height());
        // The maximised window gives the viewer its size only now.
        scene::TAVIRecorder& recorder = FForm.AviRecorder();
        recorder.SetWidth(std::max(recorder.Width(), FViewerWidget->width()));
        recorder.SetHeight(std::max(recorder.Height(), FViewerWidget->height()));
    }
}

void TMainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceColumn();
}

bool TMainWindow::InColumn(QObject* object) const
{
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget())
        if (widget == FScroll)
            return true;
    return false;
}

bool TMainWindow::FocusesColumn(QObject* object) const
{
    // Moving over a header or a body makes the column take the wheel, except over the viewer, the
    // "Scene import" body and the assistant pages, whose own controls use it.
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget()) {
        if (widget == FViewerContainer)
            return false;
        for (int i = 0; i < cPanelCount; ++i) {
            if (widget != FPanels[std::size_t(i)])
                continue;
            const TPanelId id = TPanelId(i);
            if (id == TPanelId::piSceneViewer || id == TPanelId::piClothAssistant ||
                id == TPanelId::piHairAssistant)
                return false;
            if (id == TPanelId::piSceneImport)
                return object == &FPanels[std::size_t(i)]->Header();
            return true;
        }
    }
    return false;
}

bool TMainWindow::RefusedInput(QObject* watched, const QEvent& event) const
{
    if (!FForm.RefusesInput())
        return false;
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        break;
    default:
        return false;
    }
    // Every window of the program, the main one and any other (a drop-down's open list, a menu, a
    // page of its own), except a box: one the work or the close shows of its failures, or one the
    // user's command had open (its command goes on once it is answered; a signal dismisses it).
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (widget == nullptr || qobject_cast<const QDialog*>(widget->window()) != nullptr)
        return false;
    // The wait for a collision item takes what goes to the chooser's list and "Validate" (a key goes
    // to the focus widget, so the list's arrows and Enter or Space on "Validate" are taken there);
    // its header (a click would fold the chooser away) and all else stay refused.
    return !(FForm.TakesInputOnlyForChooser() && InChooser(*widget));
}

bool TMainWindow::ActivatesRunStop(QObject* watched, const QEvent& event)
{
    auto* button = qobject_cast<QAbstractButton*>(watched);
    TRunCommands* runs = FForm.RunCommands();
    if (button == nullptr || runs == nullptr || !button->isEnabled() || !InColumn(button))
        return false;
    // The button is known by the control it shows, the one the running run is driven from.
    const std::string_view stop = runs->Run().StopButton();
    if (stop.empty() || button->objectName() != QString::fromUtf8(stop.data(), qsizetype(stop.size())))
        return false;
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent&>(event).button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease: {
        // The press came before the wait and the button took it: the click ends here, and the button
        // does not stay down.
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        if (mouse.button() != Qt::LeftButton || !button->isDown())
            return false;
        button->setDown(false);
        return button->rect().contains(mouse.position().toPoint());
    }
    case QEvent::KeyPress: // Space on the focused button clicks it
        return static_cast<const QKeyEvent&>(event).key() == Qt::Key_Space &&
               !static_cast<const QKeyEvent&>(event).isAutoRepeat();
    default:
        return false;
    }
}

bool TMainWindow::InChooser(const QWidget& widget) const
{
    const QWidget& body = FPanels[std::size_t(TPanelId::piSelectCollisionItem)]->Body();
    return &widget == &body || body.isAncestorOf(&widget);
}

void TMainWindow::EchoEscape(const QEvent& event)
{
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease)
        return;
    const auto& key = static_cast<const QKeyEvent&>(event);
    if (key.key() != Qt::Key_Escape)
        return;
    QKeyEvent echo(key.type(), key.key(), key.modifiers(), key.text(), key.isAutoRepeat(), key.count());
    QCoreApplication::sendEvent(&FEscapeEcho, &echo);
}

void TMainWindow::ClosePopups()
{
    // Innermost first (a menu opened from another); one that will not close is left to the filter,
    // which takes its input all the same.
    for (int left = 16; left > 0; --left) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr || !popup->close())
            return;
    }
}

void TMainWindow::FreezeFocus()
{
    // The window's widgets and the windows they opened (a drop-down's list, a menu): the widgets of
    // the application that are not the program's (another window's, a box's) keep theirs.
    for (QWidget* widget : QApplication::allWidgets())
        for (QWidget* above = widget; above != nullptr; above = above->parentWidget())
            if (above == this) {
                if (qobject_cast<const QDialog*>(widget->window()) == nullptr)
                    widget->setFocusPolicy(Qt::NoFocus);
                break;
            }
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A widget made after the close was asked (a page's first show) takes no focus either.
    if (event->type() == QEvent::Polish && FCloseAsked)
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget != nullptr && qobject_cast<const QDialog*>(widget->window()) == nullptr)
            widget->setFocusPolicy(Qt::NoFocus);
    // Only the user's own close (from the window manager's frame) counts, not a queued close() of ours.
    if (event->type() == QEvent::Close && event->spontaneous() && watched == windowHandle() && FForm.Closed())
        FForm.AskClose();
    if (watched == &FEscapeEcho)
        return false; // a refused Escape on its way to the application's later filters
    // A key let go now never reaches the held state of Shift, Ctrl and Alt (the chooser's keys stay
    // its own): the form reads them again once the input is taken again.
    if (event->type() == QEvent::KeyRelease && FForm.RefusesInput())
        FForm.NoteRefusedKeyRelease();
    // A wait or a work asks for Escape after each turn of the pump: a short press, released within
    // the turn, is kept for it (a box's Escape is the box's). The run's progress event asks nothing
    // while it waits for the host's frames: Escape there is kept for the run, which stops at its next
    // event. Once the window takes the user's input again, a press no work took is dropped, so it
    // never stops the next work.
    if (const auto* widget = qobject_cast<const QWidget*>(watched);
        FForm.RefusesInput() && event->type() == QEvent::KeyPress &&
        static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape && widget != nullptr &&
        qobject_cast<const QDialog*>(widget->window()) == nullptr) {
        if (TRunCommands* runs = FForm.RunCommands(); !(FForm.FStepRunning && runs && runs->KeepStop(true)))
            FForm.KeepEscapePressedDuringWork();
    } else if (!FForm.RefusesInput() &&
               (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress))
        FForm.DropKeptEscape();
    if (RefusedInput(watched, *event)) {
        EchoEscape(*event);
        // The run's own button stops it whatever wait refuses the click (its handler runs nowhere
        // inside the wait): the stop is kept for the run's next event.
        if (ActivatesRunStop(watched, *event))
            (void)FForm.RunCommands()->KeepStop(false);
        return true;
    }
    if (FMorphPresets && watched == FMorphPresets->lineEdit() && event->type() == QEvent::KeyRelease &&
        (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
         static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter)) {
        FForm.SaveDynamicMorphPreset(FMorphPresets->currentText().toStdString());
        return true;
    }
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Paint:
        // Before the button is laid out anew or drawn, whatever changed its width or its caption.
        if (auto* button = qobject_cast<QAbstractButton*>(watched); button != nullptr && InColumn(button))
            FitCaption(*button);
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() && event->type() == QEvent::KeyRelease)
            return false; // X11 sends a release before each repeated press
        // A key the chooser takes is its own: the window's keys (Shift's deformation, a run's keys,
        // the letters) would act on the world the waiting command works on. The key state the work
        // reads still sees it (its filter comes after this one).
        if (FForm.RefusesInput())
            return false;
        const bool pressed = event->type() == QEvent::KeyPress;
        FForm.FCtrlDown = key->modifiers().testFlag(Qt::ControlModifier);
        FForm.FShiftDown = key->modifiers().testFlag(Qt::ShiftModifier);
        FForm.FAltDown = key->modifiers().testFlag(Qt::AltModifier);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (FOnKeyPreview && widget && widget->window() == this)
            return FOnKeyPreview(key->key(), key->modifiers(), pressed);
        return false;
    }
    case QEvent::MouseMove:
        if (InColumn(watched) && FocusesColumn(watched) && !FScroll->hasFocus())
            FScroll->setFocus(Qt::MouseFocusReason);
        return false;
    case QEvent::Wheel: {
        if (!InColumn(watched))
            return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        QWidget* keeper = QApplication::focusWidget() == FViewerWidget ? FViewerWidget : WheelKeepingCombo();
        if (keeper != nullptr) {
            // The viewer's own wheel use wins while it has the focus (it zooms), and so does the
            // focused combo box's (it steps through its entries).
            if (watched != keeper) {
                QWheelEvent copy(keeper->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                                 wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                                 wheel->modifiers(), wheel->phase(), wheel->inverted());
                QApplication::sendEvent(keeper, &copy);
                return true;
            }
            return false;
        }
        if (watched == FScroll->viewport() || watched == FScroll || InColumn(watched)) {
            QScrollBar* bar = FScroll->verticalScrollBar();
            const int notches = wheel->angleDelta().y() / 120;
            if (notches != 0) {
                bar->setValue(bar->value() - notches * cWheelLine);
                FForm.Viewer().Repaint();
            }
            return true; // spin edits, sliders and lists in the column do not take the wheel
        }
        return false;
    }
    default:
        return false;
    }
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    // Re-asked every 10 ms while the work beneath unwinds (each wait and long computation stops at its
    // next pump once a close is asked). The bound is a safety net for a wait that never unwinds, far
    // above any unwinding on a loaded machine: past it the close runs under that wait.
    constexpr int cCloseDeferMs = 10;
    constexpr std::chrono::seconds cCloseDeferLimit{60};
    if (FForm.Closed()) {
        event->accept();
        return;
    }
    if (!FForm.FormCloseQuery()) {
        event->ignore();
        return;
    }
    FForm.AskClose();
    if (!FForm.CloseMayRunNow()) {
        const auto now = FForm.Services().Now();
        if (!FCloseDeferredSince)
            FCloseDeferredSince = now;
        if (now - *FCloseDeferredSince < cCloseDeferLimit) {
            event->ignore();
            QTimer::singleShot(cCloseDeferMs, this, [this] { close(); });
            return;
        }
        foundation::DefaultLogSession().LogInfo("The close runs under work that did not unwind.");
    }
    // While the close runs, Qt delivers no other close to the window; one asked for at the window's
    // frame is still seen as the user's second close.
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    FForm.FormClose();
    event->accept();
}

} // namespace tl::app
