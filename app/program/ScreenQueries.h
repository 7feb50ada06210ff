#pragma once
// Answers, on standard output, where the window shows a control or the viewer, for a program that
// drives the window from outside as a user would (a test clicking through the X server). Asked on
// standard input, one question a line:
//   "where <caption>" -> "where <caption>: X Y W H" (the visible button, check box or radio button
//                        of that caption, else the label of that text, such as a panel's header, in
//                        screen pixels; scrolled into sight first when the column's scrolling hid
//                        it) or "where <caption>: none"
//   "where viewer"    -> "where viewer: X Y W H window ID" (the viewer's native window)
// Only the program started with TRESSLOOM_ANSWER_QUERIES set listens. A question longer than
// cMaxQuestionLength is no question: it is dropped up to its line end, with a note on standard error.
#include <QObject>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;
class QWidget;

namespace tl::app {

inline constexpr std::size_t cMaxQuestionLength = 4096; ///< bytes of a question, without its line end

/// Standard input cut into questions as it comes, whatever the pieces it comes in. Only the start of
/// an unended line is kept, at most cMaxQuestionLength bytes of it, and only the new bytes are looked
/// through for a line end.
class TQuestionLines
{
public:
    struct TTaken
    {
        std::vector<std::string> Questions; ///< the lines the bytes ended, without their line ends
        std::size_t Dropped = 0;            ///< lines that grew too long in these bytes
    };
    [[nodiscard]] TTaken Take(std::string_view bytes);

private:
    std::string FPending;  ///< the start of a line not yet ended
    bool FTooLong = false; ///< the line under way is longer than a question: dropped up to its end
};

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
    TQuestionLines FLines;
};

} // namespace tl::app
