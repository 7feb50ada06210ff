// The config chain over a fake chooser: which request finds a config, and which mode the context
// reports, when the driver refuses deep depth buffers, 24-bit colour or multisampling.
#include "render/platform/EglContext.h"
#include "tests/support/CaseNames.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using namespace tl::render;
using namespace tl::render::platform;

namespace {

using tl::testsupport::PrintTo;

// Feeds ChooseConfig a callback in the driver's place: it receives each TEglConfigRequest the
// chain builds and answers with candidates, an empty list meaning refusal. The table cases check
// the request and mode at which the chain stops, one test records every step of a chain that finds
// nothing, and another checks which candidate is picked from a longer list. The handles made here
// are only compared, so any distinct numbers will do. ForwardContextVersion is tested separately,
// on a recording GL table built from a version string.
void* Config(int n)
{
    return reinterpret_cast<void*>(std::uintptr_t(n));
}

// The table fills this struct by position, so a field added or moved here shifts the values of
// every row.
struct TChainCase
{
    // Becomes the test name's suffix, so it must be unique in the table and hold only characters
    // googletest allows in a name.
    const char* Name;
    int ColorBits;
    int DepthBits;
    TGLAntiAliasing AntiAliasing;
    std::function<bool(const TEglConfigRequest&)> Accepts; ///< the driver's answer to one request
    // Compared with the request that went through, not with attributes read from a config.
    int ExpectedColor;
    int ExpectedDepth;
    TGLAntiAliasing ExpectedMode;
    // False only where the chain had to drop the acceleration attribute to get a config.
    bool ExpectedAccelerationKept;
};

class TConfigChainTest : public ::testing::TestWithParam<TChainCase>
{
};

TEST_P(TConfigChainTest, EndsAtTheFirstRequestTheDriverAccepts)
{
    const TChainCase& c = GetParam();
    // With chaHardware the first request carries the acceleration attribute, which gives the chain
    // something to drop in the last case.
    const TEglConfigRequest first = InitialConfigRequest(c.ColorBits, 0, c.DepthBits, 0, c.AntiAliasing,
                                                         TGLContextAcceleration::chaHardware, false, false);
    // The single candidate repeats the SampleBuffers of the request, so the offered config agrees
    // with the mode being tried.
    const TEglConfigChoice choice = ChooseConfig(first, [&](const TEglConfigRequest& r) {
        return c.Accepts(r) ? std::vector<TEglConfigCandidate>{{Config(1), r.SampleBuffers}}
                            : std::vector<TEglConfigCandidate>{};
    });
    ASSERT_TRUE(choice.Found);
    EXPECT_EQ(choice.Obtained.ColorBits, c.ExpectedColor);
    EXPECT_EQ(choice.Obtained.DepthBits, c.ExpectedDepth);
    EXPECT_EQ(choice.AntiAliasing, c.ExpectedMode);
    EXPECT_EQ(choice.Obtained.AccelerationAttribute, c.ExpectedAccelerationKept);
}

const auto cDepthAtMost24 = [](const TEglConfigRequest& r) { return r.DepthBits <= 24; };
const auto cDepthAtMost16 = [](const TEglConfigRequest& r) { return r.DepthBits <= 16; };
// From 32/24 this ends at 16/16: depth is lowered before colour and is still at 16 when the colour
// drops.
const auto cColour16 = [](const TEglConfigRequest& r) { return r.ColorBits <= 16; };
// A request without sample attributes passes whatever its Samples field holds; the two predicates
// below follow the same rule.
const auto cSamplesAtMost2 = [](const TEglConfigRequest& r) { return !r.SampleAttributes || r.Samples <= 2; };
const auto cNoSamples = [](const TEglConfigRequest& r) { return !r.SampleAttributes || r.SampleBuffers == 0; };
const auto cNoColourSamplesAbove8 = [](const TEglConfigRequest& r) { return !r.SampleAttributes || r.Samples <= 8; };
const auto cAnyAcceleration = [](const TEglConfigRequest& r) { return !r.AccelerationAttribute; };

// Example for FourSamplesStepDownToTwo: 32/24, 32/16 and 16/16 are refused with four samples, then
// 16/24 is refused with four as well. The next mode, aa2xHQ, asks for two and is accepted, hence
// colour 16 with depth back at 24. AccelerationDroppedLast ends at 32/24 because the asked colour
// and depth return once the attribute is dropped.
INSTANTIATE_TEST_SUITE_P(
    Drivers, TConfigChainTest,
    ::testing::Values(
        TChainCase{"AllAccepted", 32, 24, TGLAntiAliasing::aaDefault, [](auto&) { return true; }, 32, 24,
                   TGLAntiAliasing::aaDefault, true},
        TChainCase{"Depth32To24", 32, 32, TGLAntiAliasing::aaDefault, cDepthAtMost24, 32, 24,
                   TGLAntiAliasing::aaDefault, true},
        TChainCase{"Depth32To16", 32, 32, TGLAntiAliasing::aaDefault, cDepthAtMost16, 32, 16,
                   TGLAntiAliasing::aaDefault, true},
        TChainCase{"ColourTo16", 32, 24, TGLAntiAliasing::aaDefault, cColour16, 16, 16, TGLAntiAliasing::aaDefault,
                   true},
        TChainCase{"FourSamplesStepDownToTwo", 32, 24, TGLAntiAliasing::aa4x, cSamplesAtMost2, 16, 24,
                   TGLAntiAliasing::aa2xHQ, true},
        TChainCase{"FourSamplesStepDownToNone", 32, 24, TGLAntiAliasing::aa4x, cNoSamples, 16, 24,
                   TGLAntiAliasing::aaNone, true},
        TChainCase{"CoverageSixteenBecomesEight", 32, 24, TGLAntiAliasing::csa16xHQ, cNoColourSamplesAbove8, 16, 24,
                   TGLAntiAliasing::aa8x, true},
        TChainCase{"AccelerationDroppedLast", 32, 24, TGLAntiAliasing::aaDefault, cAnyAcceleration, 32, 24,
                   TGLAntiAliasing::aaDefault, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A plain test, so it runs as TConfigChainTest, while the table cases run as
// Drivers/TConfigChainTest; a filter has to name both to run all.
TEST(TConfigChainTest, StepsDownOneModeAtATime)
{
    const TEglConfigRequest first = InitialConfigRequest(32, 0, 24, 0, TGLAntiAliasing::aa4x,
                                                         TGLContextAcceleration::chaUnknown, false, false);
    std::vector<int> samplesAsked;
    const TEglConfigChoice choice = ChooseConfig(first, [&](const TEglConfigRequest& r) {
        // Requests without sample attributes are noted as 0, whatever Samples holds.
        samplesAsked.push_back(r.SampleAttributes ? r.Samples : 0);
        return std::vector<TEglConfigCandidate>{};
    });
    EXPECT_FALSE(choice.Found);
    // As asked, 16-bit depth, 16-bit colour; the mode at full depth, then aa2xHQ, aa2x, none; lower
    // depth and colour again, and any acceleration, all at the mode reached.
    const std::vector<int> expected{4, 4, 4, 4, 2, 2, 0, 0, 0, 0};
    // Comparing whole vectors checks the number of requests as well as their order, so any step
    // added to the chain must be added to the list too.
    EXPECT_EQ(samplesAsked, expected);
}

TEST(TConfigChainTest, WithoutAntiAliasingAskedTheFirstPlainConfigIsTaken)
{
    const TEglConfigRequest first = InitialConfigRequest(32, 0, 24, 0, TGLAntiAliasing::aaDefault,
                                                         TGLContextAcceleration::chaUnknown, false, false);
    // The returned lambda keeps its own copy of the list, since the braced argument is gone by the
    // time ChooseConfig calls it. Every request gets the same answer.
    const auto offer = [](std::vector<TEglConfigCandidate> configs) {
        return [configs](const TEglConfigRequest&) { return configs; };
    };
    // Config 1 has a sample buffer and is passed over; 2 and 3 are both plain, and the earlier one
    // wins.
    EXPECT_EQ(ChooseConfig(first, offer({{Config(1), 1}, {Config(2), 0}, {Config(3), 0}})).Config, Config(2));
    EXPECT_EQ(ChooseConfig(first, offer({{Config(1), 1}, {Config(2), 1}})).Config, Config(2))
        << "all multisampled: the last";
    const TEglConfigRequest asked = InitialConfigRequest(32, 0, 24, 0, TGLAntiAliasing::aa2x,
                                                         TGLContextAcceleration::chaUnknown, false, false);
    // Once a multisampled mode is asked for, the first candidate is taken and a plain one after it
    // is not preferred.
    EXPECT_EQ(ChooseConfig(asked, offer({{Config(1), 1}, {Config(2), 0}})).Config, Config(1));
}

struct TForwardCase
{
    const char* Name;
    const char* Version;
    // Empty when the version is too low for any forward context flag.
    std::optional<TGLVersion> Expected;
};

class TForwardContextVersionTest : public ::testing::TestWithParam<TForwardCase>
{
};

TEST_P(TForwardContextVersionTest, IsTheHighestVersionFlagFromThreeZeroUp)
{
    tl::testsupport::TRecordingGL gl(GetParam().Version, {});
    EXPECT_EQ(ForwardContextVersion(gl.Table()), GetParam().Expected);
}

// 4.6 gives 4.2 because the result stops at the highest flag, while 3.3 and 3.0 give themselves.
INSTANTIATE_TEST_SUITE_P(Versions, TForwardContextVersionTest,
                         ::testing::Values(TForwardCase{"AboveTheFlags", "4.6 Recording", TGLVersion{4, 2}},
                                           TForwardCase{"ThreeThree", "3.3 Recording", TGLVersion{3, 3}},
                                           TForwardCase{"ThreeZero", "3.0 Recording", TGLVersion{3, 0}},
                                           TForwardCase{"BelowThreeZero", "2.1 Recording", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
