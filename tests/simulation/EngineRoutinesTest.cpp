// The shared engine routines: vertex block files, OBJ corners, splitting, key sorting,
// interpolation and hidden processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "simulation/EngineRoutines.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestFolder.h"

namespace tl::simulation {
namespace {

using testsupport::PrintTo;

namespace fs = std::filesystem;

class TVectorBlocksTest : public ::testing::Test
{
protected:
    // Builds n vectors that differ from one another in all three components, so a vector read from
    // the wrong place shows up. Index 4 gives (4, -5, 0.2).
    static std::vector<TVector3f> Ramp(std::size_t n)
    {
        std::vector<TVector3f> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = {static_cast<float>(i), static_cast<float>(i) * 0.5f - 7.0f,
                    1.0f / static_cast<float>(i + 1)};
        return v;
    }

    // Declared before FDir, which is a reference to the path this member holds; members are
    // initialised in declaration order, so swapping the two would call Path() on an unbuilt
    // folder.
    testsupport::TTestFolder FOwnFolder{"tl-blocks"};
    const fs::path& FDir = FOwnFolder.Path();
};

/// Counts the size of every write it passes on.
class TRecordingFile : public TUntypedFile
{
public:
    using TUntypedFile::TUntypedFile;
    void Write(const void* buffer, std::size_t bytes) override
    {
        FWrites.push_back(bytes);
        TUntypedFile::Write(buffer, bytes);
    }
    std::vector<std::size_t> FWrites;
};

// One vector count and the sizes in bytes of the writes it must cause. A vector takes 12 bytes, so
// 5460 vectors make one write of 65520.
struct TBlockCase
{
    const char* Name;
    std::size_t Count;
    float Scale;
    std::vector<std::size_t> ExpectedWrites;
};

class TBlockWritesTest : public TVectorBlocksTest, public ::testing::WithParamInterface<TBlockCase>
{
};

TEST_P(TBlockWritesTest, WholeBlocksThenTheRemainder)
{
    const auto source = Ramp(GetParam().Count);
    TRecordingFile file(FDir / "frames.bin", TUntypedFile::TOpenMode::omCreate);
    // The second argument is the index of the last vector, not the count. For the case with no
    // vectors it is -1, and no write at all is expected.
    WriteVectorBlocks(source, static_cast<std::int32_t>(source.size()) - 1, file, GetParam().Scale, 0);
    EXPECT_EQ(file.FWrites, GetParam().ExpectedWrites);
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(GetParam().Count * 12));
}

// A block holds 5460 vectors. 5461 leave one over, written as 12 bytes on its own, while 10920
// fill two blocks exactly with no empty write after them. Scaling must not change the split.
INSTANTIATE_TEST_SUITE_P(Cases, TBlockWritesTest,
                         ::testing::Values(TBlockCase{"OneBlock", 5460, 1.0f, {65520}},
                                           TBlockCase{"BlockAndOneVector", 5461, 1.0f, {65520, 12}},
                                           TBlockCase{"ScaledBlockAndOneVector", 5461, 0.01f, {65520, 12}},
                                           TBlockCase{"TwoBlocks", 10920, 1.0f, {65520, 65520}},
                                           TBlockCase{"OnlyARemainder", 3, 0.01f, {36}},
                                           TBlockCase{"Nothing", 0, 1.0f, {}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TVectorBlocksTest, ScaledWriteAndReadBackRestoresTheValues)
{
    // 6000 vectors are one full block of 5460 and a remainder of 540, so the scaling is checked in
    // both parts.
    const auto source = Ramp(6000);
    const auto original = source;
    {
        TUntypedFile file(FDir / "anim.bin", TUntypedFile::TOpenMode::omCreate);
        WriteVectorBlocks(source, 5999, file, 0.01f, 0);
    }
    for (std::size_t i = 0; i < source.size(); ++i) // the source is never scaled in place
        ASSERT_EQ(source[i].Y, original[i].Y);
    std::vector<TVector3f> back(6000);
    TUntypedFile file(FDir / "anim.bin", TUntypedFile::TOpenMode::omRead);
    ReadVectorBlocks(back, 5999, file, 100.0f, 0);
    for (std::size_t i = 0; i < back.size(); ++i) {
        // 0.01 has no exact binary form, so values are rounded on the way out and back. The
        // tolerance is 4e-6, relative above 1 and absolute below it; Z does not exceed 1.
        ASSERT_NEAR(back[i].X, source[i].X, 1e-6f * std::max(1.0f, std::abs(source[i].X)) * 4);
        ASSERT_NEAR(back[i].Y, source[i].Y, 1e-6f * std::max(1.0f, std::abs(source[i].Y)) * 4);
        ASSERT_NEAR(back[i].Z, source[i].Z, 1e-6f * 4);
    }
}

TEST_F(TVectorBlocksTest, RecordMinusOneReadsAfterTheHeaderAlreadyPassed)
{
    const auto frame0 = Ramp(5);
    std::vector<TVector3f> frame1 = Ramp(5);
    frame1[0].X = 99.0f;
    {
        TUntypedFile file(FDir / "anim.bin", TUntypedFile::TOpenMode::omCreate);
        const char header[20] = "header of 20 bytes.";
        file.Write(header, sizeof header);
        // Record -1 writes at the current position. The header takes bytes 0 to 19, the first
        // frame 20 to 79 and the second 80 to 139.
        WriteVectorBlocks(frame0, 4, file, 1.0f, -1); // appended frame after frame
        WriteVectorBlocks(frame1, 4, file, 1.0f, -1);
    }
    TUntypedFile file(FDir / "anim.bin", TUntypedFile::TOpenMode::omRead);
    char header[20];
    // Reading the header moves the position to byte 20, which is where the read with record -1
    // must start.
    file.Read(header, sizeof header);
    std::vector<TVector3f> read(5);
    ReadVectorBlocks(read, 4, file, 1.0f, -1);
    EXPECT_EQ(read[4].Z, frame0[4].Z);
    EXPECT_EQ(read[0].X, frame0[0].X);
    ReadVectorBlocks(read, 4, file, 1.0f, 20 + 60); // a record is a byte offset
    EXPECT_EQ(read[0].X, 99.0f);
}

TEST_F(TVectorBlocksTest, ShortFileIsAnErrorAndLeavesTheDestinationAlone)
{
    {
        TUntypedFile file(FDir / "short.bin", TUntypedFile::TOpenMode::omCreate);
        WriteVectorBlocks(Ramp(5), 4, file, 1.0f, 0);
    }
    // The file holds five vectors, 60 bytes, and the read below asks for six, 72 bytes. The -1 in
    // each place makes even a partial copy visible.
    std::vector<TVector3f> destination(6, TVector3f{-1.0f, -1.0f, -1.0f});
    TUntypedFile file(FDir / "short.bin", TUntypedFile::TOpenMode::omRead);
    try {
        ReadVectorBlocks(destination, 5, file, 1.0f, 0);
        FAIL() << "a read past the end was accepted";
    } catch (const EInOutError& error) {
        EXPECT_NE(std::string(error.what()).find("short.bin"), std::string::npos) << error.what();
    }
    for (const TVector3f& v : destination)
        EXPECT_EQ(v.X, -1.0f);
    // Offset 60 is the file's length, so not even one vector is left to read.
    EXPECT_THROW(ReadVectorBlocks(destination, 0, file, 1.0f, 60), EInOutError); // at the very end
}

TEST_F(TVectorBlocksTest, FileErrorsAreInputOutputErrors)
{
    EXPECT_THROW(TUntypedFile(FDir / "missing.bin", TUntypedFile::TOpenMode::omRead), EInOutError);
    {
        TUntypedFile file(FDir / "one.bin", TUntypedFile::TOpenMode::omCreate);
        WriteVectorBlocks(Ramp(1), 0, file, 1.0f, 0);
    }
    TUntypedFile readOnly(FDir / "one.bin", TUntypedFile::TOpenMode::omRead);
    EXPECT_THROW(WriteVectorBlocks(Ramp(1), 0, readOnly, 1.0f, 0), EInOutError);
}

// The caches and animation files live in folders the host writes into: a link left under the name
// is replaced by the program's own file (the linked file keeps its bytes), a reopen for writing
// refuses a link, and no open waits on a FIFO.
TEST_F(TVectorBlocksTest, OpensNeitherThroughLinksNorIntoFifos)
{
    const fs::path user = FDir / "user.bin";
    const fs::path fifo = FDir / "fifo.bin";
    // Nothing opens the other end of this FIFO, so an ordinary blocking open would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct TCase
    {
        const char* Name;
        fs::path Path;
        TUntypedFile::TOpenMode Mode;
        bool Opens;
    };
    const TCase cases[] = {
        {"CreateOverALink", FDir / "cache.jyx", TUntypedFile::TOpenMode::omCreate, true},
        {"CreateOverADanglingLink", FDir / "dangling.jyx", TUntypedFile::TOpenMode::omCreate, true},
        {"ReopenALink", FDir / "anim.dyn", TUntypedFile::TOpenMode::omReadWrite, false},
        {"ReadAFifo", fifo, TUntypedFile::TOpenMode::omRead, false},
        {"CreateOverAFifo", fifo, TUntypedFile::TOpenMode::omCreate, false},
        {"ReadAFolder", FDir, TUntypedFile::TOpenMode::omRead, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The temporary stream is closed at the end of the statement, so the nine bytes are in the
        // file before the case opens anything.
        std::ofstream(user, std::ios::binary) << "user data";
        if (c.Path != fifo && c.Path != FDir) {
            fs::remove(c.Path);
            // The dangling link points to a name that does not exist. A create that followed it
            // would make nowhere.bin, which is checked below.
            fs::create_symlink(c.Path.filename() == "dangling.jyx" ? FDir / "nowhere.bin" : user, c.Path);
        }
        if (c.Opens) {
            TUntypedFile file(c.Path, c.Mode);
            WriteVectorBlocks(Ramp(2), 1, file, 1.0f, 0);
            EXPECT_FALSE(fs::is_symlink(c.Path));
            // Two vectors of 12 bytes. file_size follows links, so the check above is needed to
            // show that these bytes belong to the path itself.
            EXPECT_EQ(fs::file_size(c.Path), 24u);
        } else {
            EXPECT_THROW(TUntypedFile(c.Path, c.Mode), EInOutError);
        }
        EXPECT_EQ(fs::file_size(user), 9u) << "the linked file keeps its bytes";
        EXPECT_FALSE(fs::exists(FDir / "nowhere.bin"));
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

// The caches of the program folder are written under a fresh name and renamed: a link someone left
// at a name beside the file, where a writer could have picked its temporary, is never written through.
TEST_F(TVectorBlocksTest, WholeFileWritesGoThroughNoLinkBesideTheFile)
{
    const fs::path user = FDir / "user.bin";
    std::ofstream(user, std::ios::binary) << "user data";
    const fs::path path = FDir / "Shirt.spr";
    fs::create_symlink(user, fs::path(path.string() + ".part" + std::to_string(::getpid())));
    ASSERT_TRUE(WriteFileWhole(path, "springs"));
    EXPECT_EQ(fs::file_size(user), 9u) << "the linked file keeps its bytes";
    EXPECT_EQ(fs::file_size(path), 7u);
}

// ---- Text --------------------------------------------------------------------------------------

TEST(TEngineRoutinesTest, ObjVertexFieldIsTheTextBeforeTheFirstSlash)
{
    // With no slash the whole text is the field; with a slash in first place the field is empty.
    const std::vector<std::pair<std::string, std::string>> cases{{"12/7/3", "12"}, {"7", "7"}, {"7//3", "7"},
                                                                 {"7/", "7"},      {"/5", ""}, {"", ""}};
    for (const auto& [corner, expected] : cases)
        EXPECT_EQ(ObjVertexField(corner), expected) << corner;
}

struct TSplitCase
{
    const char* Name;
    const char* Text;
    const char* Separators;
    std::vector<std::string> Expected;
};

class TSplitTest : public ::testing::TestWithParam<TSplitCase>
{
};

TEST_P(TSplitTest, PiecesBetweenSeparatorsWithoutEmptyOnes)
{
    EXPECT_EQ(SplitToSharedList(GetParam().Text, GetParam().Separators), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TSplitTest,
                         ::testing::Values(TSplitCase{"EdgeAndDoubleSeparators", ",a,,b,", ",", {"a", "b"}},
                                           TSplitCase{"SeveralSeparatorCharacters",
                                                      "key:value;key:value",
                                                      ":;",
                                                      {"key", "value", "key", "value"}},
                                           TSplitCase{"NoSeparatorInText", "one piece", ",", {"one piece"}},
                                           TSplitCase{"BlanksAreKept", " a , b ", ",", {" a ", " b "}},
                                           TSplitCase{"OnlySeparators", ",,,", ",", {}},
                                           TSplitCase{"Empty", "", ",", {}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TEngineRoutinesTest, InterpolateValueReachesBothEnds)
{
    EXPECT_EQ(InterpolateValue(3.0f, 7.0f, 0.0f), 3.0f);
    EXPECT_EQ(InterpolateValue(3.0f, 7.0f, 1.0f), 7.0f);
    // The steps are exact in binary, so plain equality holds: 3 + (7 - 3) * 0.25 is 4.
    EXPECT_EQ(InterpolateValue(3.0f, 7.0f, 0.25f), 4.0f);
    // A fraction above 1 runs past the end instead of being clamped: -2 + 4 * 1.5 is 4.
    EXPECT_EQ(InterpolateValue(-2.0f, 2.0f, 1.5f), 4.0f);
}

// ---- Sorting -----------------------------------------------------------------------------------

TEST(TEngineRoutinesTest, KeysSortAscendingAsSignedNumbers)
{
    // The extremes would overflow a comparison made by subtraction, 1 << 40 would be lost in 32
    // bits, and -3 occurs twice to check that duplicates stay.
    std::vector<std::int64_t> keys{5, -3, INT64_MAX, 0, -3, INT64_MIN, 1ll << 40};
    SortInt64Keys(keys, static_cast<std::int64_t>(keys.size()) - 1);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{INT64_MIN, -3, -3, 0, 5, 1ll << 40, INT64_MAX}));
}

TEST(TEngineRoutinesTest, SortingARangeLeavesTheRestAlone)
{
    std::vector<std::int64_t> keys{9, 4, 3, 2, 1, 0};
    // Both bounds are inclusive: positions 1 to 4 are sorted, while 9 and 0 stay at the ends
    // although a full sort would move both.
    QuickSortInt64Keys(keys, 1, 4);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{9, 1, 2, 3, 4, 0}));
}

TEST(TEngineRoutinesTest, SortingNothingIsHarmless)
{
    std::vector<std::int64_t> keys;
    // -1 is the last index of an empty list. The 0 in the next call lies beyond the list, and the
    // sort must not touch an element there either.
    SortInt64Keys(keys, -1);
    SortInt64Keys(keys, 0);
    EXPECT_TRUE(keys.empty());
    std::vector<std::int64_t> one{42};
    SortInt64Keys(one, 0);
    EXPECT_EQ(one, std::vector<std::int64_t>{42});
}

// ---- Processes ---------------------------------------------------------------------------------

TEST(TEngineRoutinesTest, HiddenProcessIsWaitedForAndAMissingOneReturns)
{
    // The exit code can be known only after the shell has ended, so a 3 here shows that the call
    // waited.
    const auto ran = RunHiddenProcessAndWait({"sh", "-c", "exit 3"});
    EXPECT_TRUE(ran.Started);
    EXPECT_EQ(ran.ExitCode, 3);
    // A program that cannot be found is reported through Started, without an exception, and so is
    // an empty command.
    EXPECT_FALSE(RunHiddenProcessAndWait({"tl-no-such-program-here"}).Started);
    EXPECT_FALSE(RunHiddenProcessAndWait({}).Started);
    EXPECT_FALSE(StartHiddenProcess({"tl-no-such-program-here"}));
}

} // namespace
} // namespace tl::simulation
