/*
 * Tests colour conversion and the notifying colour object. The first part checks the plain
 * functions between float vectors, packed window colours and HSVA, including rounding, clamping
 * and hues outside one turn. The second part runs TGLColor against five kinds of owner, counting
 * owner notices and handler calls as differences since the last look, both for single changes and
 * inside BeginUpdate and EndUpdate. The last tests cover component access, the stored binary form
 * with damaged input, and when the property is stored at all.
 */
#include "render/Color.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace tl::render;
using tl::foundation::IdenticalVector4f;
using tl::foundation::TObject;
using tl::foundation::TPersistent;
using tl::testsupport::PrintTo; // for the case tables outside the anonymous namespaces

namespace {

// Compares each component on its own, so a failure names the one that is off.
void ExpectColorNear(TVector4f a, TVector4f b, float tolerance = 1e-6f)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
    EXPECT_NEAR(a.W, b.W, tolerance);
}

// Red sits in the lowest byte: Rgb(255, 128, 0) is 255 + 128 * 256 = 33023.
constexpr TColor Rgb(int r, int g, int b)
{
    return TColor(r | (g << 8) | (b << 16));
}

} // namespace

// A packed colour must survive the trip through floats unchanged, although dividing by 255 is
// inexact for most bytes.
TEST(TColorTest, WinColorRoundTrip)
{
    const TVector4f v = WinColorToVector(Rgb(255, 128, 0), 0.5f);
    EXPECT_TRUE(IdenticalVector4f(v, TVector4f{1, 128.0f / 255.0f, 0, 0.5f}));
    EXPECT_EQ(VectorToWinColor(v), Rgb(255, 128, 0));
    // Red takes all 256 byte values and green takes them in reverse; the differing channels would
    // expose a swap.
    for (int byte = 0; byte < 256; ++byte)
        ASSERT_EQ(VectorToWinColor(WinColorToVector(Rgb(byte, 255 - byte, byte / 2), 1)),
                  Rgb(byte, 255 - byte, byte / 2));
    EXPECT_EQ(WinColorRed(Rgb(1, 2, 3)), 1);
    EXPECT_EQ(WinColorGreen(Rgb(1, 2, 3)), 2);
    EXPECT_EQ(WinColorBlue(Rgb(1, 2, 3)), 3);
}

TEST(TColorTest, VectorToWinColorRoundsToEvenAndClamps)
{
    // Alpha has no place in a packed colour, so the 7 in the next check has no effect. There 0.25
    // * 255 = 63.75 rounds to 64.
    EXPECT_EQ(VectorToWinColor({0.5f, 0.5f, 0.5f, 1}), Rgb(128, 128, 128)); // 127.5 goes to the even 128
    // Out of range components stay at the nearest end instead of wrapping (1.2 would wrap to 50).
    EXPECT_EQ(VectorToWinColor({1.2f, -0.3f, 0.25f, 7}), Rgb(255, 0, 64));
    // A component that is not a number becomes 0 and leaves the other channels alone.
    EXPECT_EQ(VectorToWinColor({std::numeric_limits<float>::quiet_NaN(), 1, 1, 1}), Rgb(0, 255, 255));
}

// Checks that the table, the SystemColor function and the negative colour values all agree on the
// same colours.
TEST(TColorTest, SystemColoursResolveThroughTheTable)
{
    const TSystemColorVectors& table = SystemColorVectors();
    EXPECT_EQ(&table, &SystemColorVectors()); // built once
    for (int i = 0; i < cSystemColorCount; ++i) {
        // Table entries are opaque; a conversion takes the alpha it is given, as the 0.25 below
        // shows.
        EXPECT_EQ(table[std::size_t(i)].W, 1.0f);
        EXPECT_TRUE(IdenticalVector4f(table[std::size_t(i)], WinColorToVector(SystemColor(i), 1)));
        // A negative colour value names system colour by its low byte.
        EXPECT_TRUE(IdenticalVector4f(WinColorToVector(TColor(0xFF000000u + unsigned(i)), 0.25f),
                                      WinColorToVector(SystemColor(i), 0.25f)));
    }
    EXPECT_TRUE(IdenticalVector4f(WinColorToVector(TColor(0xFF000005u), 1), ColorWhite)); // window background
    // Low byte 0xC8 is 200, beyond the table, and must give black rather than read past its end.
    EXPECT_TRUE(IdenticalVector4f(WinColorToVector(TColor(0xFF0000C8u), 1), ColorBlack)); // no such index
}

// The same colour in both forms. Hue is in degrees; saturation, value and alpha run from 0 to 1.
struct THsvCase
{
    const char* Name;
    TVector4f Rgba, Hsva;
};

class TColorHsvTest : public ::testing::TestWithParam<THsvCase>
{
};

TEST_P(TColorHsvTest, ConvertsBothWays)
{
    // Hue has a larger range than the other components, hence the wider tolerance. Between 128 and
    // 256 neighbouring floats are about 1.5e-5 apart, so even this one asks for the exact hue
    // there.
    ExpectColorNear(ColorVectorToHSVA(GetParam().Rgba), GetParam().Hsva, 1e-5f);
    // The second argument is the current colour, a grey that must not show in the result when the
    // hue is valid.
    ExpectColorNear(HSVAToColorVector(GetParam().Hsva, {0.3f, 0.3f, 0.3f, 0.3f}), GetParam().Rgba, 1e-6f);
}

// PaleTeal by hand: the largest component is 1 and the smallest 0.5, so value is 1 and saturation
// 0.5; green leads, so hue is 120 + 60 * (0.75 - 0.5) / 0.5 = 150. Grey has no spread, and its hue
// is given as 0.
INSTANTIATE_TEST_SUITE_P(Cases, TColorHsvTest,
                         ::testing::Values(THsvCase{"Red", {1, 0, 0, 1}, {0, 1, 1, 1}},
                                           THsvCase{"Blue", {0, 0, 1, 0.5f}, {240, 1, 1, 0.5f}},
                                           THsvCase{"Green", {0, 1, 0, 1}, {120, 1, 1, 1}},
                                           THsvCase{"Grey", {0.4f, 0.4f, 0.4f, 1}, {0, 0, 0.4f, 1}},
                                           THsvCase{"Magenta", {1, 0, 1, 1}, {300, 1, 1, 1}},
                                           THsvCase{"DarkOrange", {0.5f, 0.25f, 0, 1}, {30, 1, 0.5f, 1}},
                                           THsvCase{
                                               "PaleTeal", {0.5f, 1, 0.75f, 0.2f}, {150, 0.5f, 1, 0.2f}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TColorTest, HsvaHueWrapsByWholeTurns)
{
    // Four distinct values, so the last check can tell which components were kept.
    const TVector4f current{0.1f, 0.2f, 0.3f, 0.4f};
    ExpectColorNear(HSVAToColorVector({360, 1, 1, 1}, current), ColorRed);
    // 840 degrees less two turns is 120, pure green.
    ExpectColorNear(HSVAToColorVector({720 + 120, 1, 1, 1}, current), {0, 1, 0, 1});
    // A negative hue is the same colour as the hue one turn up: -60 is magenta.
    ExpectColorNear(HSVAToColorVector({-60, 1, 1, 1}, current), {1, 0, 1, 1});
    // A hue that is not a number changes only alpha.
    ExpectColorNear(HSVAToColorVector({std::numeric_limits<float>::quiet_NaN(), 1, 1, 0.9f}, current),
                    {0.1f, 0.2f, 0.3f, 0.9f});
}

TEST(TColorTest, NamedColours)
{
    EXPECT_EQ(VectorToWinColor(ColorOrange), Rgb(255, 128, 0));
    EXPECT_EQ(VectorToWinColor(ColorDarkGray), Rgb(51, 51, 51));
    EXPECT_EQ(VectorToWinColor(ColorLightGray), Rgb(204, 204, 204));
    EXPECT_EQ(VectorToWinColor(ColorYellow), Rgb(255, 255, 0));
    // Checked directly, since a packed colour would lose the alpha.
    EXPECT_EQ(ColorTransparent.W, 0.0f);
}

// ---- TGLColor ----------------------------------------------------------------------------------

namespace {

using tl::testsupport::PrintTo;

// Owners of each kind a colour meets, counting the notices they receive.
class TNotifyOwner : public TPersistent, public tl::foundation::IGLNotifyAble
{
public:
    void NotifyChange(TObject*) override { ++FNotices; }
    int FNotices = 0;
};

// Listens through the update-able base class; the case table expects two notices per change for it
// instead of one.
class TUpdateAbleOwner : public tl::foundation::TGLUpdateAbleObject
{
public:
    TUpdateAbleOwner() : TGLUpdateAbleObject(nullptr) {}
    void NotifyChange(TObject*) override { ++FNotices; }
    int FNotices = 0;
};

// The component counterpart, with the same expected counts as TUpdateAbleOwner.
class TComponentOwner : public tl::foundation::TGLUpdateAbleComponent
{
public:
    TComponentOwner() : TGLUpdateAbleComponent(nullptr) {}
    void NotifyChange(TObject*) override { ++FNotices; }
    int FNotices = 0;
};

// One kind of owner and what a single change must cause. Make may return null for a colour without
// an owner, and Notices stays empty where the owner counts nothing.
struct TOwnerCase
{
    const char* Name;
    std::function<std::unique_ptr<TPersistent>()> Make;
    std::function<int(TPersistent&)> Notices;
    int OwnerNoticesPerChange;
    int HandlerCallsPerChange;
};

template <class T> std::function<int(TPersistent&)> NoticesOf()
{
    // The cast is unchecked, so T must be the type that the same case's Make creates.
    return [](TPersistent& owner) { return static_cast<T&>(owner).FNotices; };
}

// The fixture passes a handler in every case, yet NoOwner expects no calls: a colour without an
// owner does not call its handler.
const TOwnerCase cOwnerCases[] = {
    {"NoOwner", [] { return std::unique_ptr<TPersistent>(); }, nullptr, 0, 0},
    {"PlainOwner", [] { return std::make_unique<TPersistent>(); }, nullptr, 0, 1},
    {"NotifyAbleOwner", [] { return std::make_unique<TNotifyOwner>(); }, NoticesOf<TNotifyOwner>(), 1, 1},
    {"UpdateAbleOwner", [] { return std::make_unique<TUpdateAbleOwner>(); }, NoticesOf<TUpdateAbleOwner>(), 2,
     1},
    {"ComponentOwner", [] { return std::make_unique<TComponentOwner>(); }, NoticesOf<TComponentOwner>(), 2,
     1},
};

// Holds an owner and a colour tied to it, and turns the running totals into counts per step.
class TGLColorOwnerTest : public ::testing::TestWithParam<TOwnerCase>
{
protected:
    void SetUp() override
    {
        FOwner = GetParam().Make();
        // The owner is made first because the colour is given its pointer. A handler call during
        // construction would fail the sender check, as FColor is still null then.
        FColor = std::make_unique<TGLColor>(FOwner.get(), TVector4f{0.1f, 0.2f, 0.3f, 0.4f},
                                            [this](TObject& sender) {
                                                EXPECT_EQ(&sender, FColor.get());
                                                ++FHandled;
                                            });
    }
    /// (owner notices, handler calls) since the last look.
    std::pair<int, int> Changes()
    {
        // Calling an empty std::function throws, and without an owner there is nothing to
        // dereference, so the count is taken only when the case supplies a counter.
        const int owner = GetParam().Notices ? GetParam().Notices(*FOwner) : 0;
        const std::pair<int, int> result{owner - FOwnerSeen, FHandled - FHandledSeen};
        // Remembering the totals makes the next call start from zero.
        FOwnerSeen = owner;
        FHandledSeen = FHandled;
        return result;
    }
    // Two changes with an update-able owner give {4, 2}.
    std::pair<int, int> Expected(int changes) const
    {
        return {changes * GetParam().OwnerNoticesPerChange, changes * GetParam().HandlerCallsPerChange};
    }

    // Declared before the colour, so it is destroyed after it and the colour's owner pointer stays
    // valid.
    std::unique_ptr<TPersistent> FOwner;
    std::unique_ptr<TGLColor> FColor;
    int FHandled = 0, FOwnerSeen = 0, FHandledSeen = 0;
};

} // namespace

TEST_P(TGLColorOwnerTest, EachChangeNotifiesOnceThroughEveryPath)
{
    EXPECT_EQ(Changes(), Expected(0)); // creating it tells nobody
    // The order matters: each step must leave a value different from the one before it, or no
    // notice would be due. The last one assigns a default colour, black, over the blue set by
    // SetHSVA.
    const std::function<void(TGLColor&)> changes[] = {
        [](TGLColor& c) {
            c.SetColor({1, 1, 1, 1});
        },
        [](TGLColor& c) { c.SetColor(0.5f, 0.5f, 0.5f, 0.5f); },
        [](TGLColor& c) { c.SetRed(0.25f); },
        [](TGLColor& c) { c.SetAlpha(0.75f); },
        [](TGLColor& c) { c.SetAsWinColor(Rgb(0, 255, 0)); },
        [](TGLColor& c) {
            c.SetHSVA({240, 1, 1, 0.5f});
        },
        [](TGLColor& c) {
            TGLColor other(nullptr);
            c.Assign(&other);
        },
    };
    for (const auto& change : changes) {
        change(*FColor);
        EXPECT_EQ(Changes(), Expected(1));
    }
    // No change, no notice.
    FColor->SetGreen(FColor->Green());
    // Sets the value without telling anyone; the check after the counts proves that it did change.
    FColor->SetDirectColor({0.9f, 0.9f, 0.9f, 0.9f});
    EXPECT_EQ(Changes(), Expected(0));
    EXPECT_TRUE(IdenticalVector4f(FColor->Color(), {0.9f, 0.9f, 0.9f, 0.9f}));
}

// Two changes between BeginUpdate and EndUpdate reach a listening owner directly, while the
// handler is called once at the end for both.
TEST_P(TGLColorOwnerTest, UpdatesHoldBackAllButTheDirectNoticeToTheOwner)
{
    const bool notifyAbleOwner = GetParam().OwnerNoticesPerChange > 0;
    FColor->BeginUpdate();
    FColor->SetRed(0.5f);
    FColor->SetGreen(0.5f);
    // An owner that listens hears of every change at once; the rest waits for EndUpdate.
    EXPECT_EQ(Changes(), std::make_pair(notifyAbleOwner ? 2 : 0, 0));
    FColor->EndUpdate();
    // For an update-able owner this is (2, 1), on top of the two direct notices already counted:
    // the same as a single change outside an update.
    const std::pair<int, int> atEnd = Changes();
    if (GetParam().Make() == nullptr)
        EXPECT_EQ(atEnd, std::make_pair(0, 0));
    else
        EXPECT_EQ(atEnd, Expected(1));
}

INSTANTIATE_TEST_SUITE_P(Owners, TGLColorOwnerTest, ::testing::ValuesIn(cOwnerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Walks one colour through its different views, each step building on the value the previous one
// left.
TEST(TGLColorTest, ComponentsWinColourAndHsvAccess)
{
    TGLColor color(nullptr);
    EXPECT_TRUE(IdenticalVector4f(color.Color(), ColorBlack));
    color.SetColor(1, 0.5f, 0, 0.3f);
    EXPECT_EQ(color.AsWinColor(), Rgb(255, 128, 0));
    EXPECT_TRUE(IdenticalVector4f(color.HSVA(), {30, 1, 1, 0.3f}));
    color.SetAsWinColor(Rgb(0, 255, 0));
    EXPECT_TRUE(IdenticalVector4f(color.Color(), {0, 1, 0, 1})); // alpha becomes 1
    color.SetHSVA({-60, 1, 1, 0.5f});
    ExpectColorNear(color.Color(), {1, 0, 1, 0.5f}); // a negative hue counts from 360
    EXPECT_EQ(color.AsAddress()[3], 0.5f);

    // Random values must lie in the range from 0 up to but not including 1, and the alpha of 0.5
    // set through SetHSVA must stay.
    for (int i = 0; i < 100; ++i) {
        color.RandomColor();
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(color.AsAddress()[k], 0.0f);
            EXPECT_LT(color.AsAddress()[k], 1.0f);
        }
        EXPECT_EQ(color.Alpha(), 0.5f);
    }

    // Assigning an object of an unsuitable type is reported by an exception rather than ignored.
    TPersistent notAColor;
    EXPECT_THROW(color.Assign(&notAColor), tl::foundation::EConvertError);
}

TEST(TGLColorTest, ColorPropertyIsSixteenBytesAndAlwaysStored)
{
    using namespace tl::foundation;
    TGLColor color(nullptr); // still holds its creation value, and is stored all the same
    EXPECT_TRUE(color.ColorPropertyStored());
    color.SetDirectColor({0.5f, 0.25f, 1, 0});
    TMemoryStream stream;
    TWriter writer(stream);
    color.WriteColorProperty(writer);
    // A type byte, the length 16 as a little-endian 32-bit number, then four floats; 0.5 is
    // 0x3F000000 and so ends in 3F. The explicit sizes are needed because the text contains zero
    // bytes, which would otherwise end it.
    const std::string expected =
        std::string("\x0A\x10\0\0\0", 5) + std::string("\0\0\0\x3F\0\0\x80\x3E\0\0\x80\x3F\0\0\0\0", 16);
    EXPECT_EQ(stream.DataString(), expected);

    int notices = 0;
    TPersistent owner;
    // The owner matters here: without one the handler would stay silent anyway, and a count of
    // zero would prove nothing.
    TGLColor read(&owner, ColorWhite, [&](TObject&) { ++notices; });
    TMemoryStream input(expected);
    TReader reader(input);
    read.ReadColorProperty(reader);
    EXPECT_TRUE(IdenticalVector4f(read.Color(), {0.5f, 0.25f, 1, 0}));
    EXPECT_EQ(notices, 0); // reading is not a change anyone made

    // The first entry keeps the 5 leading bytes but just 7 of the 16 data bytes. In the third the
    // literal is split because the C of Color would otherwise be read as another hex digit of the
    // escape.
    const std::string damaged[] = {
        expected.substr(0, 12),                                    // cut short
        std::string("\x0A\x0C\0\0\0", 5) + expected.substr(5, 12), // 12 bytes
        std::string("\x06\x05"
                    "Color",
                    7), // not binary data
        "",
    };
    for (const std::string& bytes : damaged) {
        // A fresh red colour for each input, to show that a failed read leaves the old value
        // whole.
        TGLColor target(nullptr, ColorRed, nullptr);
        TMemoryStream bad(bytes);
        TReader badReader(bad);
        // The size printed on failure identifies the input: 12, 17, 7 or 0 bytes.
        EXPECT_THROW(target.ReadColorProperty(badReader), EReadError) << bytes.size();
        EXPECT_TRUE(IdenticalVector4f(target.Color(), ColorRed));
    }
}

TEST(TGLColorTest, RecordedDefaultIsNotStored)
{
    // The switch is global and takes effect when a colour is created, so it is turned off again at
    // once to keep later colours and other tests unaffected.
    SetRecordDefaultColors(true);
    TGLColor color(nullptr, ColorOrange, nullptr);
    SetRecordDefaultColors(false);
    EXPECT_FALSE(color.ColorPropertyStored());
    // Orange has no blue, so this moves the colour away from its recorded default and it must be
    // stored again.
    color.SetBlue(0.5f);
    EXPECT_TRUE(color.ColorPropertyStored());
    // Created with the switch off, so there is no default to compare with and the colour is
    // stored.
    EXPECT_TRUE(TGLColor(nullptr).ColorPropertyStored());
}
