// Takes up the locale the environment names, as a Qt program does when its application object is
// built: a run under LC_ALL=de_DE.UTF-8 then proves that no number text follows the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

namespace {

class TProcessLocale : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::setlocale(LC_ALL, "");
        try {
            std::locale::global(std::locale(""));
        } catch (const std::runtime_error&) {
            // A locale the C++ library does not know: the C locale alone is taken up.
        }
    }
};

[[maybe_unused]] ::testing::Environment* const cProcessLocale =
    ::testing::AddGlobalTestEnvironment(new TProcessLocale);

} // namespace

// The run under de_DE must really have a comma decimal in force, or it would prove nothing.
TEST(TProcessLocaleTest, TheLocaleAskedForIsInForce)
{
    if (std::getenv("TL_EXPECT_COMMA_DECIMAL") == nullptr) {
        EXPECT_EQ(std::string(std::localeconv()->decimal_point), ".");
        return;
    }
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",")
        << "de_DE.UTF-8 locale missing: tools/install-deps.sh generates it";
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);
}
