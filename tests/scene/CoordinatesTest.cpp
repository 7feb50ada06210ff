/*
 * Pins down how a coordinate object treats its four values: which setters its style permits, what
 * becomes of W, whom it tells about a change, and how it is compared, printed and stored. A table
 * of start values, operations and results covers the setters that the style allows, and a separate
 * test covers the refused ones. Coordinates have no owner except in the notification test, where
 * TLoggingOwner records the calls in order. The reading tests also check that damaged input leaves
 * the old values in place.
 */
#include "scene/Coordinates.h"
#include "tests/scene/SceneTestUtil.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace tl::scene;
using namespace tl::scene::testing;
using tl::foundation::IdenticalVector4f;
using tl::foundation::TMemoryStream;
using tl::foundation::TReader;
using tl::foundation::TWriter;
using tl::testsupport::PrintTo;

namespace {

/// An owner that logs what it hears: "C" for CoordinateChanged, "N" for the change notice.
class TLoggingOwner : public TGLCoordinatesUpdateAbleComponent
{
public:
    // The log is only appended to, so the expected strings in the test grow from step to step and
    // show the order of the two calls as well as their number.
    TLoggingOwner() : TGLCoordinatesUpdateAbleComponent(nullptr) {}
    void CoordinateChanged(TGLCustomCoordinates&) override { Log += "C"; }
    void NotifyChange(tl::foundation::TObject*) override { Log += "N"; }
    std::string Log;
};

// One row of the setter table: an object is built from Start and Style, Op is run on it once, and
// all four values must then match Expected. An empty Start means four zeros, so a W of 1 in the
// result was put there by the setter.
struct TStyleCase
{
    const char* Name;
    TGLCoordinatesStyle Style;
    TVector4f Start;
    std::function<void(TGLCustomCoordinates&)> Op;
    TVector4f Expected;
};

class TCoordinatesStyleTest : public ::testing::TestWithParam<TStyleCase>
{
};

TEST_P(TCoordinatesStyleTest, SetterFollowsStyle)
{
    const TStyleCase& c = GetParam();
    TGLCustomCoordinates coords(nullptr, c.Start, c.Style);
    c.Op(coords);
    EXPECT_TRUE(IdenticalVector4f(coords.AsVector(), c.Expected))
        << coords.X() << " " << coords.Y() << " " << coords.Z() << " " << coords.W();
}

// W is what tells many rows apart. SetAsVector ignores the given 7 and stores 1 for a point and 0
// for a vector; for a 2D point it clears Z too, while SetPoint2D with three values keeps Z at 3.
// Translate leaves W alone, but the four-value AddScaledVector includes it: 1 + 4 * 2 = 9.
// Normalize takes its length from X, Y and Z only, so {3, 0, 4, 1} is divided by 5, not by the
// root of 26, and W becomes 0. Invert negates W as well.
INSTANTIATE_TEST_SUITE_P(
    Styles, TCoordinatesStyleTest,
    ::testing::Values(
        TStyleCase{"ZeroPoint", TGLCoordinatesStyle::CsPoint, {4, 5, 6, 1}, [](auto& c) { c.SetToZero(); }, {0, 0, 0, 1}},
        TStyleCase{"ZeroVector", TGLCoordinatesStyle::CsVector, {4, 5, 6, 0}, [](auto& c) { c.SetToZero(); }, {0, 0, 0, 0}},
        TStyleCase{"AsVectorPoint", TGLCoordinatesStyle::CsPoint, {}, [](auto& c) { c.SetAsVector({1, 2, 3, 7}); }, {1, 2, 3, 1}},
        TStyleCase{"AsVectorVector", TGLCoordinatesStyle::CsVector, {}, [](auto& c) { c.SetAsVector({1, 2, 3, 7}); }, {1, 2, 3, 0}},
        TStyleCase{"AsVectorPoint2D", TGLCoordinatesStyle::CsPoint2D, {}, [](auto& c) { c.SetAsVector({1, 2, 3, 7}); }, {1, 2, 0, 0}},
        TStyleCase{"InvertPoint", TGLCoordinatesStyle::CsPoint, {1, 2, 3, 1}, [](auto& c) { c.Invert(); }, {-1, -2, -3, -1}},
        TStyleCase{"SetPointIgnoresW", TGLCoordinatesStyle::CsPoint, {}, [](auto& c) { c.SetPoint(TVector4f{1, 2, 3, 9}); }, {1, 2, 3, 1}},
        TStyleCase{"SetVectorThreeValues", TGLCoordinatesStyle::CsVector, {0, 0, 0, 5}, [](auto& c) { c.SetVector(1, 2, 3); }, {1, 2, 3, 0}},
        TStyleCase{"SetVectorFourValues", TGLCoordinatesStyle::CsVector, {}, [](auto& c) { c.SetVector(TVector4f{1, 2, 3, 4}); }, {1, 2, 3, 4}},
        TStyleCase{"AffinePoint", TGLCoordinatesStyle::CsPoint, {}, [](auto& c) { c.SetAsAffineVector({1, 2, 3}); }, {1, 2, 3, 1}},
        TStyleCase{"Point2DFromVector3", TGLCoordinatesStyle::CsPoint2D, {}, [](auto& c) { c.SetPoint2D(TVector3f{1, 2, 3}); }, {1, 2, 3, 0}},
        TStyleCase{"TranslateKeepsW", TGLCoordinatesStyle::CsPoint, {1, 1, 1, 1}, [](auto& c) { c.Translate(TVector4f{1, 2, 3, 4}); }, {2, 3, 4, 1}},
        TStyleCase{"AddScaled4ChangesW", TGLCoordinatesStyle::CsPoint, {1, 1, 1, 1}, [](auto& c) { c.AddScaledVector(TVector4f{1, 2, 3, 4}, 2); }, {3, 5, 7, 9}},
        TStyleCase{"NormalizeClearsW", TGLCoordinatesStyle::CsPoint, {3, 0, 4, 1}, [](auto& c) { c.Normalize(); }, {0.6f, 0, 0.8f, 0}},
        TStyleCase{"ScaleKeepsW", TGLCoordinatesStyle::CsPoint, {1, 2, 3, 1}, [](auto& c) { c.Scale(2); }, {2, 4, 6, 1}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TCoordinatesTest, WrongStyleIsRefusedAndLeavesValues)
{
    TGLCustomCoordinates point(nullptr, {1, 2, 3, 1}, TGLCoordinatesStyle::CsPoint);
    TGLCustomCoordinates vector(nullptr, {1, 2, 3, 0}, TGLCoordinatesStyle::CsVector);
    TGLCustomCoordinates unknown(nullptr, {1, 2, 3, 4}, TGLCoordinatesStyle::CsUnknown);
    // The arguments are all 5, a value none of the objects holds, so a setter that wrote anything
    // before checking the style would show up in the comparisons below.
    ExpectAssertion([&] { point.SetVector(5, 5, 5); },
                    "If you are getting assertions here, consider using the SetPoint procedure");
    ExpectAssertion([&] { vector.SetPoint(5, 5, 5); },
                    "If you are getting assertions here, consider using the SetVector procedure");
    ExpectAssertion([&] { point.SetPoint2D(5, 5); },
                    "If you are getting assertions here, consider using one of the SetVector or SetPoint procedures");
    // An unknown style has no rule for W, so the affine setter refuses it. The expected text stops
    // before the line number, which may then change freely.
    ExpectAssertion([&] { unknown.SetAsAffineVector({5, 5, 5}); }, "Echec de l'assertion (GLCoordinates, line");
    EXPECT_TRUE(IdenticalVector4f(point.AsVector(), {1, 2, 3, 1}));
    EXPECT_TRUE(IdenticalVector4f(vector.AsVector(), {1, 2, 3, 0}));
    EXPECT_TRUE(IdenticalVector4f(unknown.AsVector(), {1, 2, 3, 4}));
}

TEST(TCoordinatesTest, OwnerHearsCoordinateChangeFirstAndNothingFromDirectWrites)
{
    TLoggingOwner owner;
    TGLCustomCoordinates coords(&owner, {0, 0, 0, 1}, TGLCoordinatesStyle::CsPoint);
    // An ordinary setter reports twice: the owner first hears that a coordinate changed, then gets
    // the general change notice.
    coords.SetX(2);
    EXPECT_EQ(owner.Log, "CN");
    // Direct writes, including those through the raw address, bypass the owner. Code that uses
    // them has to announce the change itself if anyone needs to know.
    coords.SetDirectY(3);
    coords.SetDirectVector({1, 1, 1, 1});
    coords.AsAddress()[2] = 7;
    EXPECT_EQ(owner.Log, "CN");
    coords.BeginUpdate();
    coords.Translate(TVector3f{1, 0, 0});
    EXPECT_EQ(owner.Log, "CNC") << "inside an update only the coordinate change is heard";
    // Closing the update sends both calls once more, so "CNC" grows by "CN". The owner therefore
    // hears of the coordinate change twice for one Translate, but gets a single change notice.
    coords.EndUpdate();
    EXPECT_EQ(owner.Log, "CNCCN");
}

TEST(TCoordinatesTest, EqualsComparesBits)
{
    TGLCustomCoordinates coords(nullptr, {0, 0, 0, 0}, TGLCoordinatesStyle::CsVector);
    EXPECT_TRUE(coords.Equals({0, 0, 0, 0}));
    // As floats, 0 and -0 are equal, but their sign bits differ, so a bitwise comparison tells
    // them apart.
    EXPECT_FALSE(coords.Equals({-0.0f, 0, 0, 0}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    coords.SetDirectX(nan);
    // A NaN never equals itself as a float, so only a comparison of the stored bits can succeed
    // here.
    EXPECT_TRUE(coords.Equals({nan, 0, 0, 0}));
}

TEST(TCoordinatesTest, TextByStyle)
{
    // The same four values are printed in three styles: a 2D point shows two of them, a point
    // three, and a vector all four including W.
    EXPECT_EQ(TGLCustomCoordinates(nullptr, {1.5f, -2, 3, 1}, TGLCoordinatesStyle::CsPoint2D).AsString(), "(1.5; -2)");
    EXPECT_EQ(TGLCustomCoordinates(nullptr, {1.5f, -2, 3, 1}, TGLCoordinatesStyle::CsPoint).AsString(), "(1.5; -2; 3)");
    EXPECT_EQ(TGLCustomCoordinates(nullptr, {1.5f, -2, 3, 1}, TGLCoordinatesStyle::CsVector).AsString(),
              "(1.5; -2; 3; 1)");
}

TEST(TCoordinatesTest, BinaryPropertyBytesAndRoundTrip)
{
    TGLCoordinates3 coords(nullptr, {1, 2, 3, 1}, TGLCoordinatesStyle::CsPoint);
    TMemoryStream stream;
    TWriter writer(stream);
    coords.WriteCoordinatesProperty(writer);
    // Five leading bytes are followed by four floats of four bytes, 21 in all, with W stored even
    // for a point. The length is given explicitly because the data contains zero bytes, at which a
    // plain literal would end.
    const std::string expected("\x0A\x10\x00\x00\x00"
                               "\x00\x00\x80\x3F\x00\x00\x00\x40\x00\x00\x40\x40\x00\x00\x80\x3F",
                               21);
    EXPECT_EQ(stream.DataString(), expected);

    // The copy starts with W at 0 although its style is a point, so the 1 compared below has to
    // come from the stream.
    TGLCoordinates3 copy(nullptr, {}, TGLCoordinatesStyle::CsPoint);
    TMemoryStream in(stream.DataString());
    TReader reader(in);
    copy.ReadCoordinatesProperty(reader);
    EXPECT_TRUE(copy.Equals({1, 2, 3, 1}));
}

TEST(TCoordinatesTest, DamagedPropertyIsRefusedWithValuesKept)
{
    // The first entry is complete and consistent but has room for only three floats. The second
    // announces 16 bytes and delivers two. The third is a value of another kind altogether.
    const std::string cases[] = {
        std::string("\x0A\x0C\x00\x00\x00", 5) + std::string(12, '\0'), // 12 bytes instead of 16
        std::string("\x0A\x10\x00\x00\x00\x00\x00", 7),                  // truncated
        std::string("\x02\x05", 2),                                      // an integer
    };
    for (const std::string& bytes : cases) {
        TGLCoordinates3 coords(nullptr, {7, 8, 9, 1}, TGLCoordinatesStyle::CsPoint);
        TMemoryStream in(bytes);
        TReader reader(in);
        EXPECT_THROW(coords.ReadCoordinatesProperty(reader), tl::foundation::EReadError);
        // Keeping the old values means the whole block must be read and accepted before any of the
        // four is overwritten.
        EXPECT_TRUE(coords.Equals({7, 8, 9, 1}));
    }
}

TEST(TCoordinatesTest, ArchiveRoundTrip)
{
    // This goes through the filer pair of methods, not the property pair above. With the unknown
    // style nothing forces W to 0 or 1, so the 4 must survive as written.
    TGLCoordinates4 coords(nullptr, {1, -2, 3.25f, 4}, TGLCoordinatesStyle::CsUnknown);
    TMemoryStream stream;
    TWriter writer(stream);
    coords.WriteToFiler(writer);
    TGLCoordinates4 copy(nullptr, {}, TGLCoordinatesStyle::CsUnknown);
    TMemoryStream in(stream.DataString());
    TReader reader(in);
    copy.ReadFromFiler(reader);
    EXPECT_TRUE(copy.Equals({1, -2, 3.25f, 4}));
}

} // namespace
