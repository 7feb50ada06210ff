#include "foundation/SafeFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/AllocationProbe.h"
#include "tests/support/CaseNames.h"
#include "tests/support/FifoSwap.h"
#include "tests/support/TestFolder.h"

namespace tl::foundation {
namespace {

namespace fs = std::filesystem;
using testsupport::PrintTo;

constexpr std::uintmax_t cLargeBound = std::uintmax_t(64) << 20; ///< far above every file made here

class TBoundedReadTest : public ::testing::Test
{
protected:
    fs::path Write(const char* name, const std::string& bytes) const
    {
        const fs::path path = FFolder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    testsupport::TTestFolder FOwnFolder{"tl-bounded-read"};
    fs::path FFolder = FOwnFolder.Path();
};

// A short file under a large bound takes about its own size in memory, not the bound's, nor a
// fixed slice on top.
TEST_F(TBoundedReadTest, TakesTheMemoryOfTheFileNotOfTheBound)
{
    for (const std::size_t size : {std::size_t(100), std::size_t(5000), std::size_t(300'000)}) {
        const fs::path file = Write("sized.txt", std::string(size, 'x'));
        TBoundedRead read;
        const std::size_t largest =
            testsupport::LargestAllocationDuring([&] { read = ReadFileBounded(file, cLargeBound); });
        EXPECT_EQ(read.Kind, TReadFault::rfNone) << read.Fault;
        EXPECT_EQ(read.Bytes, std::string(size, 'x'));
        EXPECT_LE(largest, size + 64) << "a file of " << size << " bytes";
    }
}

// The kernel's own files show a size of 0 and hold more: such a file is read to its end, and a bound
// it passes while read refuses it without taking more than the bound.
TEST_F(TBoundedReadTest, AFileHoldingMoreThanItShowsIsReadToItsEndWithinTheBound)
{
    const TBoundedRead whole = ReadFileBounded("/proc/self/status", cLargeBound);
    EXPECT_EQ(whole.Kind, TReadFault::rfNone) << whole.Fault;
    EXPECT_NE(whole.Bytes.find("\nPid:"), std::string::npos) << whole.Bytes;

    constexpr std::uintmax_t cSmallBound = 16;
    TBoundedRead cut;
    const std::size_t largest = testsupport::LargestAllocationDuring(
        [&] { cut = ReadFileBounded("/proc/self/status", cSmallBound); });
    EXPECT_EQ(cut.Kind, TReadFault::rfGrew);
    EXPECT_EQ(cut.Fault, "grew past the 16 bytes such a file can hold while it was read");
    EXPECT_TRUE(cut.Bytes.empty());
    EXPECT_LE(largest, 256u);
}

struct TRefusalCase
{
    const char* Name;
    enum TMake : std::uint8_t
    {
        mNothing,
        mFolder,
        mFifo,
        mSparse, ///< one byte past the bound, with no disk used
    } Make;
    TReadFault Kind;
    const char* Fault;
};

class TBoundedReadRefusalTest : public TBoundedReadTest, public ::testing::WithParamInterface<TRefusalCase>
{
};

TEST_P(TBoundedReadRefusalTest, SaysWhatTheNameHoldsAndReadsNothing)
{
    constexpr std::uintmax_t cBound = std::uintmax_t(1) << 30;
    const fs::path path = FFolder / "file";
    switch (GetParam().Make) {
    case TRefusalCase::mNothing:
        break;
    case TRefusalCase::mFolder:
        fs::create_directory(path);
        break;
    case TRefusalCase::mFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case TRefusalCase::mSparse:
        Write("file", "");
        fs::resize_file(path, cBound + 1);
        break;
    }
    const TBoundedRead read = ReadFileBounded(path, cBound);
    EXPECT_EQ(read.Kind, GetParam().Kind);
    EXPECT_EQ(read.Fault, GetParam().Fault);
    EXPECT_TRUE(read.Bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, TBoundedReadRefusalTest,
    ::testing::Values(
        TRefusalCase{"Missing", TRefusalCase::mNothing, TReadFault::rfMissing, "does not exist"},
        TRefusalCase{"Folder", TRefusalCase::mFolder, TReadFault::rfFolder,
                     "is a folder, not a regular file"},
        TRefusalCase{"Fifo", TRefusalCase::mFifo, TReadFault::rfNotRegular, "is not a regular file"},
        TRefusalCase{"LargerThanTheBound", TRefusalCase::mSparse, TReadFault::rfTooLarge,
                     "holds 1073741825 bytes, more than the 1073741824 such a file can hold"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The name is opened once and what was opened is checked: a FIFO put at the name at any moment is
// refused at once, and a file there is read whole.
TEST_F(TBoundedReadTest, AFifoSwappedInAtTheNameNeverHoldsTheReader)
{
    const fs::path path = FFolder / "swapped.txt";
    const bool returned = testsupport::ReadsReturnWhileAFifoSwapsIn(path, "two\nlines\n", [&] {
        const TBoundedRead read = ReadFileBounded(path, cLargeBound);
        const bool file = read.Kind == TReadFault::rfNone && read.Bytes == "two\nlines\n";
        if (!file && read.Kind != TReadFault::rfNotRegular)
            ADD_FAILURE() << read.Fault;
    });
    EXPECT_TRUE(returned) << "a read stayed blocked at the FIFO";
}

} // namespace
} // namespace tl::foundation
