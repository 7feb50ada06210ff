/*
 * Builds the wire fields of the page as widgets that edit the form's FMorphPage in place. Each
 * text edit is tied to one page field by a pair of closures, one reading and one writing, and its
 * refresh step also goes into a shared list. Choosing a preset runs that list, so the edits show
 * the page's new values. The buttons only pass the click on to the form's wire maker or to the
 * page's closing.
 */
#include "app/window/panels/DynamicMorphsFields.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/window/panels/DynamicMorphsPage.h"
#include "app/window/MainForm.h"
#include "app/window/panels/MorphWireDisplays.h"
#include "foundation/FloatText.h"

namespace tl::app {

namespace {

/// Shows the page's values again (after a preset filled them).
using TRefreshers = std::vector<std::function<void()>>;

/// A text edit bound to one field of the page: `read` gives the field's text, `write` takes an
/// edited text and answers false when it cannot be used (the field's text then comes back).
QLineEdit* BoundEdit(QWidget* parent, const char* name, TRefreshers& refreshers,
                     std::function<std::string()> read, std::function<bool(const std::string&)> write)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    const auto refresh = [edit, read] { edit->setText(QString::fromStdString(read())); };
    refresh();
    refreshers.push_back(refresh);
    // Qt sends this on Enter and when the edit loses focus. The refresh follows an accepted and a
    // refused text alike: "abc" typed over a number fails to parse, the field keeps its value and
    // the edit shows that value again.
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, write, refresh] {
        (void)write(edit->text().toStdString());
        // A text set from code does not send editingFinished, so this cannot call the writer
        // again.
        refresh();
    });
    return edit;
}

} // namespace

void AddMorphWireFields(TMainForm& form, QBoxLayout& layout)
{
    // The closures below keep references into this page object, so the form must outlive the
    // widgets.
    TMorphWirePage& page = form.FMorphPage;
    // Shared with the preset handler at the end, which still needs the list after this function
    // has returned.
    auto refreshers = std::make_shared<TRefreshers>();
    auto* box = new QWidget;
    box->setObjectName("Wire fields");
    auto* fields = new QFormLayout(box);
    fields->setContentsMargins(0, 0, 0, 0);
    // Accepts whatever is typed, an empty text included; the names are judged later, when the wire
    // is asked for.
    const auto text = [&](const char* caption, std::string& field) {
        fields->addRow(caption, BoundEdit(
                                    box, caption, *refreshers, [&field] { return field; },
                                    [&field](const std::string& value) {
                                        field = value;
                                        return true;
                                    }));
    };
    // The object name is separate from the caption because four rows share the caption "Maximum
    // deformation" and could not be told apart by it.
    const auto number = [&](const char* caption, float& field, const char* name) {
        fields->addRow(caption, BoundEdit(
                                    box, name, *refreshers,
                                    [&field] { return foundation::FormatGeneralFloat(field, 7); },
                                    [&field](const std::string& value) {
                                        const std::optional<float> parsed = foundation::TryParseSingle(value);
                                        // A text that parses to an infinity or a NaN is refused
                                        // too, so an edit cannot put one in the page.
                                        if (!parsed || !std::isfinite(*parsed))
                                            return false;
                                        field = *parsed;
                                        return true;
                                    }));
    };
    text("Left vertex", page.LeftVertex);
    text("Up vertex", page.UpVertex);
    number("Wire softness", page.WireSoftness, "Wire softness");
    auto* visible = new QCheckBox("Wire visible", box);
    visible->setObjectName("Wire visible");
    visible->setChecked(page.WireVisible);
    fields->addRow(visible);
    // Connected after setChecked, so filling in the first state does not count as a click. The
    // page value serves the next wire, the displays show the change at once.
    QObject::connect(visible, &QCheckBox::toggled, box, [&form](bool checked) {
        form.FMorphPage.WireVisible = checked;
        if (TMorphWireDisplays* displays = form.WireDisplays())
            displays->SetWireVisible(checked);
    });
    static constexpr std::array<const char*, 4> cMorphs{"Up morph", "Down morph", "Left morph",
                                                        "Right morph"};
    static constexpr std::array<const char*, 4> cRanges{"Up maximum deformation", "Down maximum deformation",
                                                        "Left maximum deformation",
                                                        "Right maximum deformation"};
    // The positions run up, down, left, right in both arrays; GenerateMorphWire reads the page by
    // these same indexes.
    for (std::size_t i = 0; i < cMorphs.size(); ++i) {
        text(cMorphs[i], page.Morphs[i]);
        number("Maximum deformation", page.MaximumDeformations[i], cRanges[i]); // below its morph
    }
    layout.addWidget(box);
    auto* generate = new QPushButton("Generate the wire");
    generate->setObjectName("Generate the wire");
    layout.addWidget(generate);
    QObject::connect(generate, &QPushButton::clicked, box, [&form] {
        if (form.FGenerateMorphWire)
            (void)form.FGenerateMorphWire(form);
    });
    auto* exit = new QPushButton("Exit");
    exit->setObjectName("Dynamic Morphs exit");
    layout.addWidget(exit);
    QObject::connect(exit, &QPushButton::clicked, box, [&form] { CloseDynamicMorphs(form); });
    // Needs a layout already set on its widget. Qt runs slots in the order they were connected, so
    // the handler that loads the preset into the page must be connected before this one, or the
    // edits would show the earlier values.
    if (QWidget* parent = layout.parentWidget())
        if (auto* presets = parent->findChild<QComboBox*>("Presets"))
            QObject::connect(presets, &QComboBox::activated, box, [refreshers] {
                for (const auto& refresh : *refreshers)
                    refresh();
            });
}

} // namespace tl::app
