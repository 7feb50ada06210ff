// The questions of a driving program, cut from standard input as it comes: lines over any pieces,
// CR LF line ends, and a line too long to be a question dropped up to its end while the questions
// after it are still answered, however long it runs on.
#include "app/program/ScreenQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/CaseNames.h"

namespace tl::app {
namespace {

using testsupport::PrintTo;

struct TLinesCase
{
    const char* Name;
    std::function<std::string()> Input;
    std::size_t Piece; ///< bytes per read
    std::vector<std::string> Questions;
    std::size_t Dropped;
};

class TQuestionLinesTest : public ::testing::TestWithParam<TLinesCase>
{
};

TEST_P(TQuestionLinesTest, CutsQuestionsAndDropsLinesTooLongForOne)
{
    const std::string input = GetParam().Input();
    TQuestionLines lines;
    std::vector<std::string> questions;
    std::size_t dropped = 0;
    for (std::size_t at = 0; at < input.size(); at += GetParam().Piece) {
        TQuestionLines::TTaken taken =
            lines.Take(std::string_view(input).substr(at, std::min(GetParam().Piece, input.size() - at)));
        questions.insert(questions.end(), taken.Questions.begin(), taken.Questions.end());
        dropped += taken.Dropped;
    }
    EXPECT_EQ(questions, GetParam().Questions);
    EXPECT_EQ(dropped, GetParam().Dropped);
}

std::string Longest()
{
    return std::string(cMaxQuestionLength, 'a');
}

INSTANTIATE_TEST_SUITE_P(
    Input, TQuestionLinesTest,
    ::testing::Values(
        TLinesCase{"SeveralInOneRead", [] { return std::string("where viewer\nwhere Cloth\n"); }, 512,
                   {"where viewer", "where Cloth"}, 0},
        TLinesCase{"OneOverManyReads", [] { return std::string("where viewer\r\n\r\nwhere"); }, 3,
                   {"where viewer", ""}, 0},
        TLinesCase{"TheLongestQuestion", [] { return Longest() + "\r\nwhere viewer\n"; }, 512,
                   {Longest(), "where viewer"}, 0},
        TLinesCase{"OneByteTooLong", [] { return Longest() + "b\nwhere viewer\n"; }, 512, {"where viewer"},
                   1},
        TLinesCase{"OneByteTooLongBeforeItsCr", [] { return Longest() + "b\r\nwhere viewer\n"; }, 7,
                   {"where viewer"}, 1},
        // 30 MB without a line end, read as the program reads standard input.
        TLinesCase{"ThirtyMegabytesOnOneLine",
                   [] { return std::string(30u << 20, 'x') + "\nwhere viewer\n" + Longest() + "\n"; }, 512,
                   {"where viewer", Longest()}, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::app
