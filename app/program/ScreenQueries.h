#pragma once
// Answers, on standard output, where the window shows a control or the viewer, for a program that
// drives the window from outside as a user would (a test clicking through the X server). Asked on
// standard input, one question a line:
//   "where <caption>" -> "where <caption>: X Y W H" (the visible button, check box or radio button
//                        of that caption, in screen pixels) or "where <caption>: none"
//   "where viewer"    -> "where viewer: X Y W H window ID" (the viewer's native window)
// Only the program started with TRESSLOOM_ANSWER_QUERIES set listens.
#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;
class QWidget;

namespace tl::app {

class TScreenQueries final : public QObject
{
public:
    /// viewer: the widget that carries the viewer's native window now.
    explicit TScreenQueries(std::function<QWidget&()> viewer, QObject* parent = nullptr);

    /// The answer to one question (without its line end).
    [[nodiscard]] std::string Answer(const std::string& question) const;

private:
    void ReadQuestions();

    std::function<QWidget&()> FViewer;
    QSocketNotifier* FNotifier = nullptr;
    std::string FPending; ///< the start of a line not yet ended
};

} // namespace tl::app
