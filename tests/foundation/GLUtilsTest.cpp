#include "foundation/GLUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/Classes.h"
#include "tests/support/FifoSwap.h"
#include "tests/support/TestFolder.h"

using namespace tl::foundation;

TEST(THalfFloatTest, EveryPatternConvertsExactlyAndRoundTrips)
{
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const auto half = std::uint16_t(h);
        const float single = HalfBitsToSingle(half);
        const int exponent = (h >> 10) & 0x1F;
        const int mantissa = h & 0x3FF;
        const float sign = (h & 0x8000) ? -1.0f : 1.0f;
        if (exponent == 31) {
            ASSERT_EQ(std::isnan(single), mantissa != 0) << std::hex << h;
            ASSERT_TRUE(std::isnan(single) || std::isinf(single)) << std::hex << h;
        } else {
            const double expected = exponent == 0 ? std::ldexp(double(mantissa), -24)
                                                  : std::ldexp(double(1024 + mantissa), exponent - 25);
            ASSERT_EQ(single, float(sign * expected)) << std::hex << h;
            ASSERT_EQ(std::signbit(single), (h & 0x8000) != 0) << std::hex << h;
        }
        // Back to the same bits, NaN payloads included; only -0 comes back as +0.
        const std::uint16_t expectedBack = h == 0x8000 ? 0 : half;
        ASSERT_EQ(SingleToHalfBits(single), expectedBack) << std::hex << h;
    }
}

TEST(THalfFloatTest, RoundingOverflowAndSpecialValues)
{
    struct TCase
    {
        float Value;
        std::uint16_t Half;
    };
    const TCase cases[] = {
        {1.0f, 0x3C00},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {1.9999999f, 0x4000},
        {-0.0f, 0x0000},
        {-2.0f, 0xC000},
        {1e-9f, 0x0000},
        {std::ldexp(1.0f, -24), 0x0001},
        {1e10f, 0x7C00},
        {-1e10f, 0xFC00},
        {-INFINITY, 0xFC00},
        {std::ldexp(1.5f, -24), 0x0002},
        {std::bit_cast<float>(0x7F800001u), 0x7E00}, // a NaN stays a NaN, even with a low payload
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SingleToHalfBits(c.Value), c.Half) << c.Value;
    EXPECT_EQ(HalfBitsToSingle(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(HalfBitsToSingle(0x7C00), INFINITY);
    EXPECT_EQ(HalfBitsToSingle(0xFC00), -INFINITY);
}

TEST(TTextUtilsTest, PowerOfTwoCeilingAndSqrtAlphaTable)
{
    const std::pair<int, int> cases[] = {{-5, 1}, {0, 1}, {1, 1},       {2, 2},
                                         {5, 8},  {8, 8}, {1000, 1024}, {1 << 30, 1 << 30}};
    for (auto [n, expected] : cases)
        EXPECT_EQ(PowerOfTwoCeiling(n), expected) << n;
    const auto& table = SqrtAlphaTable();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[64], 127);
    EXPECT_EQ(table[255], 255);
    EXPECT_EQ(&table, &SqrtAlphaTable());
}

TEST(TTextUtilsTest, CRLFLinesRoundTripAndStopAtEndOfStream)
{
    TMemoryStream stream;
    WriteCRLFLine(stream, "first");
    WriteCRLFLine(stream, "");
    WriteCRLFLine(stream, "a\rb\nc"); // lone CR and LF belong to the text
    stream.WriteBuffer("tail without end", 16);
    EXPECT_EQ(stream.DataString(), "first\r\n\r\na\rb\nc\r\ntail without end");
    stream.SetPosition(0);
    EXPECT_EQ(ReadCRLFLine(stream), "first");
    EXPECT_EQ(ReadCRLFLine(stream), "");
    EXPECT_EQ(ReadCRLFLine(stream), "a\rb\nc");
    EXPECT_GT(stream.Remaining(), 0);
    EXPECT_EQ(ReadCRLFLine(stream), "tail without end");
    EXPECT_EQ(stream.Remaining(), 0);
    EXPECT_EQ(ReadCRLFLine(stream), "");

    TMemoryStream endsWithCR("half\r");
    EXPECT_EQ(ReadCRLFLine(endsWithCR), "half\r");
    EXPECT_EQ(endsWithCR.Remaining(), 0);
}

TEST(TTextUtilsTest, ByteFilesAndSizes)
{
    char pattern[] = "/tmp/tl-bytes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::filesystem::path file = dir / "bytes.bin";

    EXPECT_EQ(LoadByteStringFromFile(file), "");
    EXPECT_EQ(FileSizeByName(file), 0);
    const std::string bytes("a\0b\r\n\xff", 6);
    SaveByteStringToFile(file, bytes);
    EXPECT_EQ(LoadByteStringFromFile(file), bytes);
    EXPECT_EQ(FileSizeByName(file), 6);
    SaveByteStringToFile(file, ""); // truncates
    EXPECT_EQ(FileSizeByName(file), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_THROW(SaveByteStringToFile(dir / "missing" / "x.bin", "x"), EFOpenError);
    std::filesystem::remove_all(dir);
}

// The foundation's writers (the whole-file save, the file stream's writing modes) follow the rule of
// every file the program writes, whoever the process runs as: a file made read-only is refused and
// kept, a second name (hard link) and a link's target keep their bytes, a FIFO is never opened.
TEST(TTextUtilsTest, WritersKeepTheUsersFiles)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tl-writers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path file = dir / "file.bin", other = dir / "other.bin";
    using TWrite = std::function<void()>;
    const auto stream = [&](std::uint16_t mode) {
        return [&, mode] {
            TFileStream out(file.string(), mode);
            out.WriteBuffer("new", 3);
        };
    };
    const struct TWriter
    {
        const char* Name;
        TWrite Write;
        std::string Written; ///< what the name holds after a write over "mine"
    } writers[] = {
        {"SaveByteStringToFile", [&] { SaveByteStringToFile(file, "new"); }, "new"},
        {"fmCreate", stream(fmCreate), "new"},
        {"fmOpenReadWrite", stream(fmOpenReadWrite), "newe"},
    };
    enum class TAt : std::uint8_t
    {
        aReadOnly,
        aHardLink,
        aLink,
        aFifo
    };
    for (const TWriter& w : writers)
        for (const TAt at : {TAt::aReadOnly, TAt::aHardLink, TAt::aLink, TAt::aFifo}) {
            SCOPED_TRACE(std::string(w.Name) + " " + std::to_string(int(at)));
            fs::remove(file);
            fs::remove(other);
            const fs::path mine = at == TAt::aReadOnly ? file : other;
            if (at != TAt::aFifo)
                SaveByteStringToFile(mine, "mine");
            if (at == TAt::aReadOnly)
                fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
            if (at == TAt::aHardLink)
                fs::create_hard_link(other, file);
            if (at == TAt::aLink)
                fs::create_symlink(other, file);
            if (at == TAt::aFifo) {
                if (std::string(w.Name) == "SaveByteStringToFile")
                    continue; // a whole-file replace takes the name itself, never opening what is there
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            }
            // A link is refused by the in-place writer; every other writer makes a file of its own.
            const bool refused = at == TAt::aReadOnly || at == TAt::aFifo ||
                                 (at == TAt::aLink && std::string(w.Name) == "fmOpenReadWrite");
            if (refused) {
                EXPECT_THROW(w.Write(), EFOpenError);
            } else {
                EXPECT_NO_THROW(w.Write());
                EXPECT_EQ(LoadByteStringFromFile(file), at == TAt::aLink ? "new" : w.Written);
            }
            if (at == TAt::aFifo) {
                EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
            } else {
                EXPECT_EQ(LoadByteStringFromFile(mine), "mine") << "the user's bytes";
            }
        }
    fs::remove_all(dir);
}

// The stream's reading mode (textures, scenes, materials) opens a regular file only: a FIFO at the
// name, there from the start or put in the file's place at any moment, is refused at once, naming the
// file, and never holds the reader.
TEST(TTextUtilsTest, TheStreamsReaderNeverWaitsAtAFifo)
{
    namespace fs = std::filesystem;
    const tl::testsupport::TTestFolder dir("tl-reader");
    const fs::path path = dir / "texture.png";
    const auto read = [&] {
        TFileStream in(path.string(), fmOpenRead | fmShareDenyNone);
        std::string bytes(64, '\0');
        bytes.resize(std::size_t(in.Read(bytes.data(), std::int64_t(bytes.size()))));
        return bytes;
    };
    const bool returned = tl::testsupport::ReadsReturnWhileAFifoSwapsIn(path, "two\nlines\n", [&] {
        try {
            EXPECT_EQ(read(), "two\nlines\n");
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file \"" + path.string() + "\": the file is not a regular file.");
        }
    });
    EXPECT_TRUE(returned) << "a read stayed blocked at the FIFO";
}

// A save that fails half-way (here the file-size limit stops its write after four bytes) leaves the
// old file whole: the bytes go to a new file, which takes the name only once it is complete.
TEST(TTextUtilsTest, AFailedSaveLeavesTheOldFileWhole)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tl-failed-save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path file = dir / "Shirt.jyx";
    const std::string old = "the old scene, every byte of it";
    SaveByteStringToFile(file, old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
        const rlimit fourBytes{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &fourBytes);
        try {
            SaveByteStringToFile(file, std::string(100, 'x'));
        } catch (const EFOpenError&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the failure is reported: " << status;
    EXPECT_EQ(LoadByteStringFromFile(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";
    fs::remove_all(dir);
}
