/*
 * Pins the text of the exceptions thrown by the assertion macros, with the unit given explicitly
 * or taken from the source file's name.
 */
#include "foundation/Assert.h"

#include <gtest/gtest.h>

using namespace tl::foundation;

TEST(TAssertTest, MessageNamesUnitAndLine)
{
    try {
        TL_ASSERT_IN("VectorLists", false, "Index out of range");
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        // The macro sits three lines above this one, so inserting a line between them breaks the
        // subtraction.
        EXPECT_EQ(std::string(e.what()), "Index out of range (VectorLists, line " + std::to_string(__LINE__ - 3) + ")");
    }
}

TEST(TAssertTest, EmptyMessageGivesDefaultTextAndFileUnit)
{
    try {
        TL_ASSERT(1 + 1 == 3, "");
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Echec de l'assertion (AssertTest, line ", 0), 0u) << e.what();
    }
}
