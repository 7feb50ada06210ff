#include "foundation/GLCrossPlatform.h"
#include "foundation/GuiServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace tl::foundation;

TEST(TElapsedClockTest, SameMillisecondGivesTenthSteps)
{
    std::int64_t now = 5000;
    TElapsedClock clock([&now] { return now; });
    now = 5007;
    EXPECT_DOUBLE_EQ(clock.Read(), 7.0);
    EXPECT_DOUBLE_EQ(clock.Read(), 7.1);
    EXPECT_DOUBLE_EQ(clock.Read(), 7.2);
    now = 5008;
    EXPECT_DOUBLE_EQ(clock.Read(), 8.0);
    EXPECT_DOUBLE_EQ(clock.Read(), 8.1);
}

TEST(TElapsedClockTest, ProcessClockNeverGoesBack)
{
    // Monotonic sources: no reading is ever below an earlier one.
    std::uint64_t previousTick = TickCountMilliseconds();
    std::int64_t previousCounter = ReadPerformanceCounter();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t tick = TickCountMilliseconds();
        const std::int64_t counter = ReadPerformanceCounter();
        ASSERT_GE(tick, previousTick);
        ASSERT_GE(counter, previousCounter);
        previousTick = tick;
        previousCounter = counter;
    }
    EXPECT_GE(ElapsedMilliseconds(), 0.0);
    EXPECT_TRUE(ReadPerformanceFrequency().Available);
    EXPECT_EQ(ReadPerformanceFrequency().Frequency, 1'000'000'000);
}

TEST(TPlatformTest, ProcessFacts)
{
    EXPECT_EQ(ProgramFilePath().filename(), "test_foundation");
    EXPECT_GE(ProcessorCount(), 1);
    const std::uint64_t before = WorkingSetBytes();
    EXPECT_GT(before, 0u);
    // Touching 64 MiB raises the resident size by about that much (and it does not wrap in 32 bits).
    std::vector<char> block(64u << 20, 1);
    EXPECT_GT(WorkingSetBytes(), before + (48u << 20));
    EXPECT_EQ(block[12345], 1);
}

TEST(TPlatformTest, WorkingDirectoryAndDecimalSeparator)
{
    const auto old = std::filesystem::current_path();
    SetWorkingDirToExeDir();
    EXPECT_EQ(std::filesystem::current_path(), ProgramFilePath().parent_path());
    std::filesystem::current_path(old);

    EXPECT_EQ(GetDecimalSeparator(), '.');
    SetDecimalSeparator(',');
    EXPECT_EQ(GetDecimalSeparator(), ',');
    SetDecimalSeparator('.');
}

TEST(TPlatformTest, SystemErrorText)
{
    errno = ENOENT;
    try {
        RaiseSystemErrorException();
        FAIL() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_STREQ(e.what(), "OS Error : No such file or directory");
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
}

TEST(TPlatformTest, ColoursRectanglesAndPixelFormats)
{
    EXPECT_EQ(MakeRGBColor(0x12, 0x34, 0x56), 0x563412);
    const TRect rect{10, 20, 30, 40};
    EXPECT_TRUE(PointInRect(rect, {10, 20}));
    EXPECT_TRUE(PointInRect(rect, {29, 39}));
    EXPECT_FALSE(PointInRect(rect, {30, 25}));
    EXPECT_FALSE(PointInRect(rect, {15, 40}));
    EXPECT_FALSE(PointInRect(rect, {9, 25}));

    // Device and custom formats follow the screen the services report.
    struct TFakeScreen final : TGuiServices
    {
        TScreenDeviceCaps ReadScreenDeviceCaps() override { return {120, 110, 16, -1}; }
        void ShowOkMessageBox(const std::string&, const std::string&) override {}
        void ShowInformationBox(const std::string&) override {}
        bool AskYesNoQuestion(const std::string&) override { return true; }
        std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
        {
            return std::nullopt;
        }
        bool KeyIsPressed(int key) override { return key == cVkEscape; }
    } fake;
    SetGuiServices(&fake);
    EXPECT_EQ(ScreenPixelsPerInchX(), 120);
    EXPECT_TRUE(KeyIsPressed(cVkEscape));
    EXPECT_TRUE(AskYesNoQuestion("?"));
    const std::pair<TPixelFormat, int> depths[] = {
        {TPixelFormat::pfDevice, 16}, {TPixelFormat::pf1bit, 1},   {TPixelFormat::pf4bit, 4},
        {TPixelFormat::pf8bit, 8},    {TPixelFormat::pf15bit, 15}, {TPixelFormat::pf16bit, 16},
        {TPixelFormat::pf24bit, 24},  {TPixelFormat::pf32bit, 32}, {TPixelFormat::pfCustom, 16}};
    for (auto [format, bits] : depths)
        EXPECT_EQ(PixelFormatDepthBits(format), bits) << int(format);
    SetGuiServices(nullptr);
    // Headless: questions are answered No, keys are up.
    EXPECT_FALSE(AskYesNoQuestion("Continue?"));
    EXPECT_FALSE(KeyIsPressed(cVkEscape));
    EXPECT_EQ(ScreenColorDepth(), 32);
}
