/*
 * Builds the controls of two panels and wires them in both directions. Going in, clicks and the
 * Delete key turn the list's current row into an index and pass it to the page core, which does
 * the work. Coming back, the core calls FOnEntriesChanged and the matching list is refilled from
 * its entries. The link rests on row N of a list showing entry N, so nothing else may add, sort or
 * remove rows.
 */
#include "app/window/panels/HistoryPageWidgets.h"

#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <functional>

#include "app/window/panels/HistoryPage.h"
#include "app/window/MainWindow.h"
#include "app/window/panels/SelectionPanel.h"
#include "app/window/panels/WindPresetBox.h"

namespace tl::app {
namespace {

/// The body of a page: the child of the panel that holds the layout (the other one is its header).
QLayout& PageLayout(QWidget& panel)
{
    for (QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->layout() != nullptr)
            return *child->layout();
    // A panel with no such child must have a layout of its own, since the result is dereferenced
    // unchecked.
    return *panel.layout();
}

/// Key presses of one widget handed to a function.
class TKeyFilter final : public QObject
{
public:
    TKeyFilter(QObject* parent, std::function<void(int key)> onKey)
        : QObject(parent), FOnKey(std::move(onKey))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only Delete is translated, from Qt's key code to the 46 the page core compares with;
        // other keys keep the list's normal handling, such as moving with the arrows.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            FOnKey(cDeleteKey);
            // True consumes the key, so the list does not handle it as well.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int key)> FOnKey;
};

// The object name is separate from the caption because captions repeat: both pages have an "Exit",
// told apart as "History exit" and "RIP exit". The layout's widget becomes the button's parent and
// frees it.
QPushButton* AddButton(QLayout& layout, const char* caption, const char* name)
{
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    layout.addWidget(button);
    return button;
}

void Fill(QListWidget& list, const std::vector<THistoryEntry>& entries)
{
    // Clearing also drops the current row, so currentRow() is -1 until a row is chosen again.
    list.clear();
    for (const THistoryEntry& entry : entries)
        list.addItem(QString::fromStdString(entry.Caption()));
}

} // namespace

// Call it once per window: a second call would add every widget again and leave the callbacks on
// the newer lists.
void AddHistoryWidgets(TMainWindow& window, THistoryPage& page)
{
    TMainForm& form = window.Form();
    QLayout& history = PageLayout(window.Panel(TPanelId::piSimulationHistory));
    auto* list = new QListWidget;
    list->setObjectName("History list");
    history.addWidget(list);
    QObject::connect(list, &QListWidget::itemClicked, list, [&page, list](QListWidgetItem*) {
        page.ApplyHistoryLine(std::size_t(list->currentRow()));
    });
    // The list owns the filter. The row is checked first because -1 cast to std::size_t would
    // become a huge index.
    list->installEventFilter(new TKeyFilter(list, [&page, list](int key) {
        if (list->currentRow() >= 0)
            page.EditHistoryLine(std::size_t(list->currentRow()), key);
    }));
    QObject::connect(AddButton(history, "Exit", "History exit"), &QPushButton::clicked, list,
                     [&form] { form.CloseSimulationHistory(); });
    QObject::connect(AddButton(history, "Restart the entire scene", "Restart the entire scene"),
                     &QPushButton::clicked, list, [&page] { page.RestartScene(); });
    QObject::connect(AddButton(history, "Modify the line", "Modify the line"), &QPushButton::clicked, list,
                     [&page, list] {
                         // The button can be pressed with no row chosen; then nothing is
                         // rewritten.
                         if (list->currentRow() >= 0)
                             page.ModifyHistoryLine(std::size_t(list->currentRow()));
                     });
    auto* name = new QLineEdit;
    name->setObjectName("History file name");
    history.addWidget(name);
    QObject::connect(AddButton(history, "Save", "History save"), &QPushButton::clicked, list,
                     [&page, name] { page.SaveHistory(name->text().toStdString()); });

    QLayout& rip = PageLayout(window.Panel(TPanelId::piVerticesByRipFiles));
    auto* ripList = new QListWidget;
    ripList->setObjectName("RIP list");
    rip.addWidget(ripList);
    QObject::connect(ripList, &QListWidget::itemClicked, ripList, [&page, ripList](QListWidgetItem*) {
        page.SelectRipVertices(std::size_t(ripList->currentRow()));
    });
    QObject::connect(AddButton(rip, "Exit", "RIP exit"), &QPushButton::clicked, ripList,
                     [&page] { page.CloseRipVerticesPanel(); });
    QObject::connect(AddButton(rip, "To memory 1", "To memory 1"), &QPushButton::clicked, ripList,
                     [&page] { page.RipSelectionToMemory(); });
    QObject::connect(AddButton(rip, "To memory 2", "To memory 2"), &QPushButton::clicked, ripList,
                     [&page] { page.RipSelectionToSecondMemory(); });

    // The recorded-imports box takes a typed name: Enter saves the history under it.
    BindEditablePresetBox(
        window.Panel(TPanelId::piSceneImport), "Recorded imports",
        [&page](const std::string& name) { page.SaveOrLoadRecordedImports(name, cEnterKey); });

    page.FRaiseNormals = [&window] {
        // Binding() is used only once Bind() has returned true.
        if (window.Selection().Bind())
            window.Selection().Binding().RaiseNormals();
    };
    // The page outlives the window, so both callbacks are emptied when the list goes; otherwise
    // the page could call into freed widgets or a destroyed window.
    QObject::connect(list, &QObject::destroyed, [&page] {
        page.FOnEntriesChanged = nullptr;
        page.FRaiseNormals = nullptr;
    });
    // Nothing is filled here: each list stays empty until the core first reports a change for its
    // page.
    page.FOnEntriesChanged = [&page, list, ripList](bool ripPage) {
        if (ripPage)
            Fill(*ripList, page.RipVertices().Entries());
        else
            Fill(*list, page.Entries());
    };
}

} // namespace tl::app
