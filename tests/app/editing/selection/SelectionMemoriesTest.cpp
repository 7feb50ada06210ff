// The two selection memories, their files, and the damaged or foreign files that must change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

#include "tests/app/editing/selection/SelectionFixtures.h"

namespace tl::app::editing::test {
namespace {

// Builds a file image from integers, one byte for each. Appending byte by byte keeps embedded
// zeros, which a C string would cut off. The conversion to char keeps the low eight bits, so -1
// and 0xFF give the same byte.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out += char(b);
    return out;
}

// Pins the layout: three tagged header numbers (0, the item count, the item size 4), then the
// indices. Tag 2 precedes a one-byte number, so an empty memory is six bytes long.
TEST(TMemoryFileTest, ImagesAreByteExact)
{
    EXPECT_EQ(MemoryFileImage({}), Bytes({2, 0, 2, 0, 2, 4}));
    const std::int32_t memory[] = {0, 200, 70000};
    // Items are 32-bit with the low byte first: 70000 is 0x00011170, stored as 0x70, 0x11, 1, 0.
    // 200 needs no sign handling here, as it fills only the lowest of its four bytes.
    EXPECT_EQ(MemoryFileImage(memory), Bytes({2, 0, 2, 3, 2, 4, 0, 0, 0, 0, 200, 0, 0, 0, 0x70, 0x11, 1, 0}));
    const std::int32_t negative[] = {-1};
    EXPECT_EQ(MemoryFileImage(negative), Bytes({2, 0, 2, 1, 2, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
}

class TSelectionMemoriesTest : public TSelectionEditorTest
{
protected:
    // Repaints everything first because Select only adds vertices; without that, an earlier step's
    // selection would leak into the next one.
    void SelectOnly(std::initializer_list<std::int32_t> vertices)
    {
        FEditor.Points().PaintAll(cNormalColor);
        Select(vertices);
    }
    // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
    // at the end of the statement, before the editor opens the file.
    void WriteFile(const char* name, const std::string& bytes)
    {
        std::ofstream(FFolder / name, std::ios::binary) << bytes;
    }
};

// A memory is a list, not a set: adding appends without looking for duplicates, while removing
// drops every copy of a selected index and keeps the order of the rest.
TEST_F(TSelectionMemoriesTest, AddTwiceDoublesAndRemoveTakesBothCopies)
{
    SelectOnly({4, 9});
    FEditor.AddSelectionToMemory();
    FEditor.AddSelectionToMemory();
    EXPECT_EQ(FEditor.FMemory1, (std::vector<std::int32_t>{4, 9, 4, 9}));
    SelectOnly({13});
    FEditor.AddSelectionToMemory();
    SelectOnly({9});
    FEditor.RemoveSelectionFromMemory();
    EXPECT_EQ(FEditor.FMemory1, (std::vector<std::int32_t>{4, 4, 13}));
    // One count is reported per command, taken after the change: 2, then 4, then 5 with vertex 13,
    // then 3 once both copies of 9 are gone.
    EXPECT_EQ(FServices.FMemoryCounts, (std::vector<std::int32_t>{2, 4, 5, 3}));
}

TEST_F(TSelectionMemoriesTest, RecallPaintsTheMemoryAndSwapLeavesTheLabel)
{
    SelectOnly({1});
    FEditor.RestoreMemory(); // an empty memory clears the selection
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 0);
    FEditor.FMemory1 = {5, 6};
    FEditor.FMemory2 = {30};
    // Taken before the swap, so the next check proves that swapping reports no count. Recalling
    // afterwards does report one, the 2 checked at the end.
    const std::size_t labels = FServices.FMemoryCounts.size();
    FEditor.SwapMemories();
    EXPECT_EQ(FServices.FMemoryCounts.size(), labels);
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 0);
    // The second memory now holds what was put in the first, so 5 and 6 are painted and not 30.
    FEditor.RestoreSecondMemory();
    EXPECT_EQ(FEditor.Points().SelectedIndices(), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(FServices.FMemoryCounts.back(), 2);
}

TEST_F(TSelectionMemoriesTest, SecondMemoryBringsBackTheLastCommand)
{
    SelectOnly({7, 8});
    TEditCommand command;
    // KeepSelection makes the command store its selection in the second memory. The command clears
    // the selection when it ends, so 7 and 8 can only come back through that memory.
    command.KeepSelection = true;
    ASSERT_TRUE(FEditor.RunCommand(command, false));
    FEditor.RestoreSecondMemory();
    EXPECT_EQ(FEditor.Points().SelectedIndices(), (std::vector<std::int32_t>{7, 8}));
}

TEST_F(TSelectionMemoriesTest, FilesRoundTrip)
{
    FEditor.FMemory1 = {3, 200, 3};
    FEditor.FMemory2 = {};
    ASSERT_TRUE(FEditor.SaveMemories());
    // Other values replace both memories after saving, so the checks below can pass only with what
    // was read from the files.
    FEditor.FMemory1 = {1};
    FEditor.FMemory2 = {2};
    FEditor.RestoreMemory(true);
    // The loaded memory keeps its duplicate and the index 200; the range check applies to
    // painting, not to the stored list.
    EXPECT_EQ(FEditor.FMemory1, (std::vector<std::int32_t>{3, 200, 3}));
    EXPECT_EQ(FEditor.Points().SelectedIndices(), std::vector<std::int32_t>{3}); // 200 lies beyond 49 points
    EXPECT_EQ(FServices.FStatus.back(), "1 memory indices outside the mesh were skipped");
    FEditor.RestoreSecondMemory(true);
    // A file with no items is valid: it replaces {2} by an empty memory and raises no message,
    // unlike a damaged or missing file.
    EXPECT_TRUE(FEditor.FMemory2.empty());
    EXPECT_TRUE(FServices.FMessages.empty());
}

TEST_F(TSelectionMemoriesTest, IndicesOfAnotherMeshAreSkippedAndCounted)
{
    // The 7 x 7 grid has the vertices 0 to 48. So 48 is the last one accepted and 49 the first
    // refused; with -5 and the largest 32-bit value, three are skipped.
    const std::int32_t foreign[] = {-5, 10, 49, 2147483647, 48};
    WriteFile(cMemory1FileName, MemoryFileImage(foreign));
    FEditor.RestoreMemory(true);
    EXPECT_EQ(FEditor.Points().SelectedIndices(), (std::vector<std::int32_t>{10, 48}));
    EXPECT_EQ(FServices.FStatus.back(), "3 memory indices outside the mesh were skipped");
}

struct TDamagedCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* Name;
    std::string Bytes;
};

class TDamagedMemoryFileTest : public TSelectionMemoriesTest,
                               public ::testing::WithParamInterface<TDamagedCase>
{
};

TEST_P(TDamagedMemoryFileTest, IsRefusedWithTheMemoryAndSelectionUnchanged)
{
    WriteFile(cMemory1FileName, GetParam().Bytes);
    // The memory and the selection differ from each other and from the file's contents, so a
    // partial load, or a repaint from the old memory, would show.
    FEditor.FMemory1 = {20, 21};
    SelectOnly({5});
    FEditor.RestoreMemory(true);
    EXPECT_EQ(FEditor.FMemory1, (std::vector<std::int32_t>{20, 21}));
    EXPECT_EQ(FEditor.Points().SelectedIndices(), std::vector<std::int32_t>{5});
    ASSERT_EQ(FServices.FMessages.size(), 1u);
    EXPECT_NE(FServices.FMessages[0].find("Memory1.verts"), std::string::npos) << FServices.FMessages[0];
}

// Each image breaks one rule. ItemSizeTwo is consistent in itself, so only the size 2 can refuse
// it. HugeCount claims 2147483647 items but carries one. Truncated claims three items, twelve
// bytes, and has seven. CutInATag ends one byte into a four-byte number.
INSTANTIATE_TEST_SUITE_P(
    Files, TDamagedMemoryFileTest,
    ::testing::Values(TDamagedCase{"Empty", ""}, TDamagedCase{"VersionOne", Bytes({2, 1, 2, 0, 2, 4})},
                      TDamagedCase{"ItemSizeTwo", Bytes({2, 0, 2, 1, 2, 2, 1, 0})},
                      TDamagedCase{"NegativeCount", Bytes({2, 0, 2, -1, 2, 4})},
                      TDamagedCase{"HugeCount", Bytes({2, 0, 4, 0xFF, 0xFF, 0xFF, 0x7F, 2, 4, 1, 0, 0, 0})},
                      TDamagedCase{"Truncated", Bytes({2, 0, 2, 3, 2, 4, 1, 0, 0, 0, 2, 0, 0})},
                      TDamagedCase{"TrailingBytes", Bytes({2, 0, 2, 1, 2, 4, 1, 0, 0, 0, 9})},
                      TDamagedCase{"CutInATag", Bytes({2, 0, 4, 1})},
                      TDamagedCase{"NotATag", Bytes({0x7E, 0, 2, 0, 2, 4})}),
    [](const auto& info) { return std::string(info.param.Name); });

// The file is loaded before the mesh is looked at, so the memory changes even with nothing to
// paint. The missing mesh is told as status text, not as a message.
TEST_F(TSelectionMemoriesTest, RecallWithoutAnActiveMeshOnlyLoadsTheMemory)
{
    const std::int32_t saved[] = {4, 5};
    WriteFile(cMemory1FileName, MemoryFileImage(saved));
    FEditor.SetActiveMesh(nullptr);
    FEditor.RestoreMemory(true);
    EXPECT_EQ(FEditor.FMemory1, (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(FServices.FStatus.back(), "No active mesh: there is nothing to select.");
    EXPECT_TRUE(FServices.FMessages.empty());
}

// "Fic" reads whatever the exchange folder holds under the memory's name: a folder, a FIFO or a
// file larger than any memory is refused at once, saying what is wrong, with the memory as it was.
TEST_F(TSelectionMemoriesTest, RecallRefusesWhatIsNoMemoryFile)
{
    const std::filesystem::path path = FFolder / cMemory1FileName;
    // Each entry pairs a step that creates the obstacle with a part of the message it must cause.
    // The steps run later, in the loop, so the folder stays untouched until then.
    const std::vector<std::pair<std::function<void()>, const char*>> cases = {
        {[&] { std::filesystem::create_directory(path); }, "is a folder"},
        {[&] { ::mkfifo(path.c_str(), 0600); }, "is not a regular file"},
        {[&] {
             // Starts from a valid empty image, so the header gives no reason for refusal before
             // the file grows one byte past the limit.
             WriteFile(cMemory1FileName, MemoryFileImage({}));
             std::filesystem::resize_file(path, cMaxMemoryFileBytes + 1); // sparse: no disk is written
         },
         "bytes, more than"},
    };
    for (const auto& [make, says] : cases) {
        // All cases share one path, and neither a folder nor a FIFO can be created where something
        // already exists.
        std::filesystem::remove_all(path);
        make();
        FEditor.FMemory1 = {20, 21};
        FServices.FMessages.clear();
        // Nobody writes to the FIFO, so an ordinary blocking open for reading would hang here
        // instead of returning with a message.
        FEditor.RestoreMemory(true);
        EXPECT_EQ(FEditor.FMemory1, (std::vector<std::int32_t>{20, 21}));
        ASSERT_EQ(FServices.FMessages.size(), 1u) << says;
        EXPECT_NE(FServices.FMessages[0].find(says), std::string::npos) << FServices.FMessages[0];
    }
}

// The memories are written at close into the host's folder: a link left under a memory's name
// gives way to the memory file, and the file it named keeps its bytes.
TEST_F(TSelectionMemoriesTest, SavingReplacesLinksInsteadOfWritingThroughThem)
{
    const std::filesystem::path user = FFolder / "user file";
    WriteFile("user file", "keep");
    std::filesystem::create_symlink(user, FFolder / cMemory1FileName);
    // This link dangles: writing through it would create "nowhere", which is checked below. The
    // first link covers a target that already exists.
    std::filesystem::create_symlink(FFolder / "nowhere", FFolder / cMemory2FileName);
    FEditor.FMemory1 = {3};
    FEditor.FMemory2 = {4};
    ASSERT_TRUE(FEditor.SaveMemories());
    std::ifstream in(user, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_FALSE(std::filesystem::exists(FFolder / "nowhere"));
    // Emptied so that the 3 read back must come from the file now standing under the link's name.
    FEditor.FMemory1.clear();
    FEditor.RestoreMemory(true);
    EXPECT_EQ(FEditor.FMemory1, std::vector<std::int32_t>{3});
}

TEST_F(TSelectionMemoriesTest, MissingFileLeavesTheMemory)
{
    FEditor.FMemory2 = {3};
    FEditor.RestoreSecondMemory(true);
    EXPECT_EQ(FEditor.FMemory2, std::vector<std::int32_t>{3});
    ASSERT_EQ(FServices.FMessages.size(), 1u);
    EXPECT_NE(FServices.FMessages[0].find("Memory2.verts"), std::string::npos);
    // Vertex 3 is still in the memory but is not painted: a failed load ends the recall instead of
    // falling back to the old contents.
    EXPECT_EQ(FEditor.Points().CountSelectedVertices(), 0);
}

} // namespace
} // namespace tl::app::editing::test
