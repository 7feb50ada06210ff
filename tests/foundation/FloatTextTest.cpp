#include "foundation/FloatText.h"
#include "foundation/GLUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <optional>
#include <string>

using namespace tl::foundation;

namespace {

struct TWriteCase
{
    double Value;
    int Precision;
    int ExponentDigits;
    const char* Text;
};

// Singles are written widened, as every file writer does.
const TWriteCase cWriteCases[] = {
    {0.0, 15, 0, "0"},
    {-0.0, 15, 0, "0"},
    {1.0, 15, 0, "1"},
    {10.0, 15, 0, "10"},
    {-2.5, 15, 0, "-2.5"},
    {double(0.2f), 15, 0, "0.200000002980232"},
    {double(0.1f), 15, 0, "0.100000001490116"},
    {double(0.02f), 15, 0, "0.0199999995529652"},
    {double(0.05f), 15, 0, "0.0500000007450581"},
    {double(1e-5f), 15, 0, "9.99999974737875E-6"},
    {0.00001, 15, 0, "0.00001"},
    {0.0000123, 15, 0, "0.0000123"},
    {123456789012345.0, 15, 0, "123456789012345"},
    {1234567890123456.0, 15, 0, "1.23456789012346E15"},
    {999999999999999.9, 15, 0, "1E15"}, // rounding adds the sixteenth integer digit
    {1e300, 15, 0, "1E300"},
    {-1.5e-300, 15, 0, "-1.5E-300"},
    {double(0.01f), 7, 4, "0.01"},
    {double(0.2f), 7, 4, "0.2"},
    {10.0, 7, 4, "10"},
    {1234567.0, 7, 4, "1234567"},
    {12345678.0, 7, 4, "1.234568E0007"},
    {double(1e-6f), 7, 4, "1E-0006"},
    {std::numeric_limits<double>::infinity(), 15, 0, "INF"},
    {-std::numeric_limits<double>::infinity(), 15, 0, "-INF"},
    {std::numeric_limits<double>::quiet_NaN(), 15, 0, "NAN"},
};

struct TParseCase
{
    const char* Text;
    std::optional<double> Value;
};

const TParseCase cStrictCases[] = {
    {"1.5", 1.5},
    {"-1.5e2", -150.0},
    {"+2E3", 2000.0},
    {"  7\t", 7.0},
    {".5", 0.5},
    {"5.", 5.0},
    {"9.99999974737875E-6", 9.99999974737875E-6},
    {"1e-400", 0.0},                 // below every double: zero
    {"1e999999999999999999999", {}}, // huge exponent: refused, never wrapped
    {"1e-999999999999999999999", 0.0},
    {"1e309", {}},
    {"inf", std::numeric_limits<double>::infinity()},
    {"-INF", -std::numeric_limits<double>::infinity()},
    {"1,5", {}},
    {"1.2.3", {}},
    {"1e", {}},
    {"1e+", {}},
    {"e5", {}},
    {"", {}},
    {"+", {}},
    {"5 5", {}},
    {"1x", {}},
    {"0x10", {}},
    {"infinity", {}},
};

struct TLenientCase
{
    const char* Text;
    std::optional<long double> Value;
};

const TLenientCase cLenientCases[] = {
    {"1.5", 1.5L},
    {"1,5", 1.5L},
    {"-1.5e2", -150.0L},
    {"2e3", 2000.0L},
    {"  7  ", 7.0L},
    {"+", 0.0L},
    {"12.50", 12.5L},
    {"-.5", -0.5L},
    {"1e+", 1.0L},
    {"0 5", 5.0L}, // blanks are allowed while the value is still zero
    {"1.2.3", {}},
    {"1e", {}},
    {"5 5", {}},
    {"1x", {}},
    {" -5", {}}, // the sign is allowed only first
    {"1e5x", {}},
    {"", {}},
    {"   ", {}},
    {"1e99999999999999999999", std::numeric_limits<long double>::infinity()},
    {"-1e99999999999999999999", -std::numeric_limits<long double>::infinity()},
    {"1e-99999999999999999999", 0.0L},
    {"1e5000", std::numeric_limits<long double>::infinity()},
};

void CheckNumberTables()
{
    for (const TWriteCase& c : cWriteCases)
        EXPECT_EQ(FormatGeneralFloat(c.Value, c.Precision, c.ExponentDigits), c.Text)
            << "precision " << c.Precision << " of " << c.Text;
    for (const TParseCase& c : cStrictCases) {
        const std::optional<double> value = TryParseFloat(c.Text);
        ASSERT_EQ(value.has_value(), c.Value.has_value()) << "'" << c.Text << "'";
        if (value) {
            EXPECT_EQ(*value, *c.Value) << "'" << c.Text << "'";
        }
    }
    for (const TLenientCase& c : cLenientCases) {
        const std::optional<long double> value = LocaleFreeFloatParse(c.Text);
        ASSERT_EQ(value.has_value(), c.Value.has_value()) << "'" << c.Text << "'";
        if (value) {
            EXPECT_EQ(*value, *c.Value) << "'" << c.Text << "'";
        }
    }
}

// A comma-decimal process: the C locale (strtod, printf) and the global C++ locale (streams).
class TCommaLocale
{
public:
    TCommaLocale() : FOldLocale(std::setlocale(LC_ALL, nullptr)), FOldGlobal(std::locale())
    {
        FActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        struct TCommaPunct : std::numpunct<char>
        {
            char do_decimal_point() const override { return ','; }
        };
        std::locale::global(std::locale(std::locale::classic(), new TCommaPunct));
    }
    ~TCommaLocale()
    {
        std::locale::global(FOldGlobal);
        std::setlocale(LC_ALL, FOldLocale.c_str());
    }
    bool Active() const { return FActive; }

private:
    std::string FOldLocale;
    std::locale FOldGlobal;
    bool FActive = false;
};

} // namespace

TEST(TFloatTextTest, NumberTables)
{
    CheckNumberTables();
}

TEST(TFloatTextTest, NumberTablesUnderCommaDecimalLocale)
{
    TCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "de_DE.UTF-8 locale missing: tools/install-deps.sh generates it";
    // The locale really is in force: the C library now reads ',' as the separator.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);
    CheckNumberTables();
}

TEST(TFloatTextTest, SinglesRoundTripThroughFifteenDigits)
{
    // Every file writes singles widened to 15 digits; reading the text back must give the same bits.
    for (std::uint32_t bits = 0x00000001u; bits < 0x7F800000u; bits += 0x00012345u) {
        const float value = std::bit_cast<float>(bits);
        const float back = ParseSingle(FormatGeneralFloat(double(value)));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << FormatGeneralFloat(double(value));
        ASSERT_EQ(ParseFloat(FormatGeneralFloat(double(value), 17)), double(value));
    }
}

TEST(TFloatTextTest, SingleParseRangeAndConversionError)
{
    EXPECT_EQ(TryParseSingle("3.4028234e38"), std::numeric_limits<float>::max());
    EXPECT_FALSE(TryParseSingle("3.5e38").has_value());
    EXPECT_EQ(TryParseSingle("1e-50"), 0.0f);
    EXPECT_EQ(TryParseSingle("1e-45"), std::numeric_limits<float>::denorm_min());
    try {
        (void)ParseSingle("0,25");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'0,25' is not a valid floating point value");
    }
    try {
        (void)ParseSingle(std::string("1\r\x1B\0", 4));
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'1\\r\\x1B\\x00' is not a valid floating point value");
    }
}

TEST(TFloatTextTest, IntegerParseTakesWholeDecimalTextsOnly)
{
    struct TCase
    {
        const char* Text;
        std::optional<std::int64_t> Expected;
    };
    const TCase cases[] = {{"12", 12},          {"-7", -7},    {"0", 0},          {"", std::nullopt},
                           {"12a", std::nullopt}, {"1.5", std::nullopt}, {" 3", std::nullopt},
                           {"+3", std::nullopt},  {"9223372036854775807", INT64_MAX},
                           {"9223372036854775808", std::nullopt}};
    for (const TCase& c : cases)
        EXPECT_EQ(TryParseInteger(c.Text), c.Expected) << '"' << c.Text << '"';
}

TEST(TFloatTextTest, ThousandsGroupsOfThree)
{
    for (const auto& [value, text] : {std::pair<std::int64_t, const char*>{0, "0"}, {999, "999"}, {1000, "1,000"},
                                      {1234567, "1,234,567"}, {-1000, "-1,000"},
                                      {INT64_MIN, "-9,223,372,036,854,775,808"}})
        EXPECT_EQ(FormatThousands(value), text) << value;
}
