/*
 * Bytes on standard input wake a socket notifier in the event loop; ReadQuestions takes one chunk,
 * TQuestionLines cuts it into whole lines, and each line gets one flushed line on standard output.
 * An unended line stays in FLines until a later read completes it. Widgets are looked up afresh
 * for each question, so no pointer to one is kept between questions. Answer is const, yet it may
 * scroll a column to bring a widget into sight.
 */
#include "app/program/ScreenQueries.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tl::app {

namespace {

std::string Rectangle(const QWidget& widget)
{
    const QPoint at = widget.mapToGlobal(QPoint(0, 0));
    return std::to_string(at.x()) + " " + std::to_string(at.y()) + " " + std::to_string(widget.width()) + " " +
           std::to_string(widget.height());
}

/// Whether the widget can be seen and clicked: shown with all its parents, and not scrolled away.
bool Clickable(const QWidget& widget)
{
    // isVisible stays true for a widget scrolled out of its area; visibleRegion, clipped by the
    // parents, is what turns empty then.
    return widget.isVisible() && widget.isEnabled() && !widget.visibleRegion().isEmpty();
}

} // namespace

TScreenQueries::TScreenQueries(std::function<QWidget&()> viewer, QObject* parent)
    : QObject(parent), FViewer(std::move(viewer))
{
    FNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { ReadQuestions(); });
}

std::string TScreenQueries::Answer(const std::string& question) const
{
    constexpr std::string_view cWhere = "where ";
    if (question.rfind(cWhere, 0) != 0)
        return "unknown question: " + question;
    const std::string subject = question.substr(cWhere.size());
    if (subject == "viewer") {
        QWidget& viewer = FViewer();
        return question + ": " + Rectangle(viewer) + " window " +
               std::to_string(static_cast<unsigned long long>(viewer.winId()));
    }
    const QString caption = QString::fromStdString(subject);
    // A panel's header is a label that opens and closes its panel on a click.
    std::vector<QWidget*> named;
    // Mnemonic marks are taken out before comparing, so "&Hair" answers to "Hair". Buttons are
    // gathered before labels and so win over a label of the same text.
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QAbstractButton* button : top->findChildren<QAbstractButton*>())
            if (QString(button->text()).remove('&') == caption)
                named.push_back(button);
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QLabel* label : top->findChildren<QLabel*>())
            if (label->text() == caption)
                named.push_back(label);
    for (QWidget* widget : named)
        if (Clickable(*widget))
            return question + ": " + Rectangle(*widget);
    // One the column's scrolling has taken out of sight is scrolled into it, as a user would.
    for (QWidget* widget : named)
        if (widget->isVisible() && widget->isEnabled())
            for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(up)) {
                    // Only the nearest scroll area is tried; if the widget is still out of sight,
                    // the next one of that caption gets its turn.
                    area->ensureWidgetVisible(widget);
                    if (Clickable(*widget))
                        return question + ": " + Rectangle(*widget);
                    break;
                }
    return question + ": none";
}

TQuestionLines::TTaken TQuestionLines::Take(std::string_view bytes)
{
    TTaken taken;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // One byte more than a question is kept: it may be the '\r' of a line end still to come.
        if (!FTooLong && FPending.size() + piece.size() > cMaxQuestionLength + 1) {
            // Counted when the line overflows, not at its end, so a line spread over several reads
            // counts once.
            FTooLong = true;
            FPending.clear();
            ++taken.Dropped;
        }
        if (!FTooLong)
            FPending.append(piece);
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
        if (!FPending.empty() && FPending.back() == '\r')
            FPending.pop_back();
        // With a limit of 4096, a line of 4096 bytes and "\r\n" is held as 4097 bytes, loses its
        // '\r' and passes; 4097 other bytes are dropped here.
        if (!FTooLong && FPending.size() <= cMaxQuestionLength)
            taken.Questions.push_back(std::move(FPending));
        else if (!FTooLong)
            ++taken.Dropped; // the last byte was not a '\r'
        // A moved-from string has no specified content, so it is cleared before the next line is
        // appended.
        FPending.clear();
        FTooLong = false;
    }
    return taken;
}

void TScreenQueries::ReadQuestions()
{
    char buffer[512];
    // Read from the descriptor, not through stdio, whose buffer could hold lines the notifier
    // can't see. Bytes beyond 512 make it fire again.
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // At end of file the descriptor stays readable, and an enabled notifier would fire without
        // pause.
        if (got == 0 || (errno != EINTR && errno != EAGAIN))
            FNotifier->setEnabled(false); // the asker has gone
        return;
    }
    const TQuestionLines::TTaken taken = FLines.Take(std::string_view(buffer, std::size_t(got)));
    for (std::size_t k = 0; k < taken.Dropped; ++k)
        std::fprintf(stderr, "tressloom: a question longer than %zu bytes is ignored\n", cMaxQuestionLength);
    for (const std::string& question : taken.Questions) {
        const std::string answer = Answer(question);
        std::printf("%s\n", answer.c_str());
        // Standard output to a pipe is block buffered: without the flush the asker would wait for
        // an answer still held here.
        std::fflush(stdout);
    }
}

} // namespace tl::app
