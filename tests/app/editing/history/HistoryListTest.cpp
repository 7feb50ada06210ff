/*
 * Checks the command history as text: records are built as single lines, gathered in a
 * THistoryList, then listed, loaded, replaced or deleted by line index, and written to and read
 * from .rip files. The list holds "Change item index" lines beside the command lines, and loading
 * a command looks back through them for the item it worked on, so the order of lines carries
 * meaning. Most tests start from the seven lines of SessionHistory and rely on their exact
 * indexes. Functions that return an optional message give an empty one on success, so EXPECT_FALSE
 * there means that the call went through.
 */
#include "app/editing/history/HistoryList.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <unistd.h>

#include "tests/support/TestFolder.h"

namespace tl::app {
namespace {

using enum TOperation;

// Collects each entry's LineIndex, which is its place in Lines() and not its place in Entries().
// The two differ as soon as a "Change item index" line stands before an entry.
std::vector<std::size_t> EntryIndexes(const THistoryList& history)
{
    std::vector<std::size_t> indexes;
    for (const auto& entry : history.Entries())
        indexes.push_back(entry.LineIndex);
    return indexes;
}

// A folder for one test's files, held as a member so that it lasts as long as the test's local
// variable.
class TFolder
{
public:
    [[nodiscard]] const std::filesystem::path& Path() const { return FOwn.Path(); }
    // The stream is a temporary, so the file is written and closed before Touch returns and a
    // directory scan straight after it finds the file.
    void Touch(const std::string& name) const { std::ofstream(FOwn / name) << "x"; }

private:
    testsupport::TTestFolder FOwn{"tl-history"};
};

// A history of a short session: imports, then commands on the cloth.
THistoryList SessionHistory()
{
    // The number behind each line is its index in Lines(). The tests below use these numbers
    // directly, so a line put in between shifts their expectations.
    THistoryList history;
    history.Add(RecordChangeItemIndex("Figure:Body"));                         // 0
    history.Add(RecordImportCollision({0.2f, 0.6f, false, false}));           // 1
    history.Add(RecordChangeItemIndex("Dress (2)"));                           // 2
    history.Add(RecordImportCloth({}));                                       // 3
    history.Add(RecordVertexOperation(opFixedVertices, {1, 2}));              // 4
    history.Add(RecordChangeItemIndex("Body[Collision]"));                     // 5
    history.Add(RecordVertexOperation(opNoInflate, {3}));                     // 6
    return history;
}

TEST(HistoryListTest, EntriesLeaveOutChangeItemIndexLines)
{
    auto history = SessionHistory();
    auto entries = history.Entries();
    // Seven lines less the three "Change item index" lines at 0, 2 and 5 leave the entries 1, 3, 4
    // and 6. The caption shows the line index, so the third entry reads "4:" and not "2:".
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].Caption(), "1:Import collision");
    EXPECT_EQ(entries[2].Caption(), "4:Fixed vertices");
    EXPECT_EQ(entries[3].Caption(), "6:No inflate");

    THistoryList onlyItems;
    onlyItems.Add(RecordChangeItemIndex("Dress"));
    onlyItems.Add(RecordChangeItemIndex("Body"));
    EXPECT_TRUE(onlyItems.Entries().empty());
}

TEST(HistoryListTest, DeletingRenumbersTheEntries)
{
    THistoryList history;
    history.Add(RecordVertexOperation(opFixedVertices, {0}));   // 0
    history.Add(RecordChangeItemIndex("Dress"));                // 1
    history.Add(RecordVertexOperation(opNoInflate, {1}));       // 2
    history.Add(RecordChangeItemIndex("Body"));                 // 3
    history.Add(RecordChangeItemIndex("Dress"));                // 4
    history.Add(RecordVerticesInteraction(0.5f));               // 5
    EXPECT_EQ(EntryIndexes(history), (std::vector<std::size_t>{0, 2, 5}));
    EXPECT_TRUE(history.DeleteLine(2));
    EXPECT_EQ(EntryIndexes(history), (std::vector<std::size_t>{0, 4}));
    // Index 5 was valid before the deletion. With five lines left the last index is 4, so the call
    // is refused and the list stays as it is.
    EXPECT_FALSE(history.DeleteLine(5));
    EXPECT_EQ(history.Lines().size(), 5u);
}

TEST(HistoryListTest, LoadingALineTakesTheItemOfTheNearestChangeItemIndexLine)
{
    auto history = SessionHistory();
    // The search runs backwards from the loaded line: from 4 it passes the import at 3 and stops
    // at 2, which names "Dress (2)". The earlier item at 0 is not reached.
    auto fixed = history.LoadLine(4);
    ASSERT_TRUE(fixed.Record) << fixed.Message;
    EXPECT_EQ(*fixed.Record->SelectedVertices(), (TVertexList{1, 2}));
    EXPECT_EQ(fixed.ItemLabel, "Dress (2)");

    auto noInflate = history.LoadLine(6);
    ASSERT_TRUE(noInflate.Record);
    EXPECT_EQ(noInflate.ItemLabel, "Body");

    // No selection, no item; the import's values are all there.
    auto cloth = history.LoadLine(3);
    ASSERT_TRUE(cloth.Record);
    EXPECT_EQ(cloth.Record->Values.size(), 22u);
    EXPECT_FALSE(cloth.ItemLabel);

    // Scene entries carry their kind tag once imported; the label still names them.
    const std::vector<std::string> scene = {"Figure:Body[Collision]", "Dress (2)[Cloth]", "Hair"};
    // The label must equal the whole name once the figure prefix and the kind tag are set aside:
    // "Body" finds "Figure:Body[Collision]" at 0, while "Hai" does not find "Hair".
    EXPECT_EQ(FindSceneEntry(scene, *fixed.ItemLabel), 1u);
    EXPECT_EQ(FindSceneEntry(scene, *noInflate.ItemLabel), 0u);
    EXPECT_EQ(FindSceneEntry(scene, "Hair"), 2u);
    EXPECT_EQ(FindSceneEntry(scene, "Hai"), std::nullopt);
    EXPECT_EQ(FindSceneEntry({}, "Hair"), std::nullopt);

    // Before any "Change item index" line there is no item.
    THistoryList bare;
    bare.Add(RecordVertexOperation(opFixedVertices, {0}));
    auto bareLoad = bare.LoadLine(0);
    ASSERT_TRUE(bareLoad.Record);
    EXPECT_FALSE(bareLoad.ItemLabel);
}

TEST(HistoryListTest, LoadedLinesOpenTheirPanelAndRememberTheSoftSelection)
{
    THistoryList history;
    history.Add(RecordChangeItemIndex("Dress"));
    history.Add(RecordNailToCollision(0.5f, {true, 10}, {1}));
    history.Add(RecordImportCloth({}));
    history.Add(RecordVertexOperation(opFixedVertices, {2}));
    auto nail = history.LoadLine(1);
    ASSERT_TRUE(nail.Record);
    EXPECT_EQ(HistoryLoadPanel(nail.Record->Schema->Operation), TPanelId::piForcesAndSprings);
    EXPECT_EQ(nail.Record->SoftSelection(), true);
    // The soft selection given as {true, 10} is stored among the record's values, and its number
    // is read back at value index 2.
    EXPECT_EQ(nail.Record->Integer(2), 10);
    EXPECT_EQ(HistoryLoadPanel(history.LoadLine(2).Record->Schema->Operation), TPanelId::piDynamicParameters);
    EXPECT_FALSE(history.LoadLine(2).Record->SoftSelection());
    EXPECT_EQ(HistoryLoadPanel(opImportHair), TPanelId::piDynamicParameters);
    EXPECT_EQ(HistoryLoadPanel(opImportCollision), TPanelId::piCollisionParameters);
    EXPECT_EQ(HistoryLoadPanel(opSimulationParameters), TPanelId::piSimulate);
    EXPECT_EQ(HistoryLoadPanel(opCreateSoftnessPourCent), TPanelId::piForcesAndSprings);
    // A "Fixed vertices" line sets no control; it only selects.
    EXPECT_FALSE(HistoryLoadPanel(opFixedVertices));
    EXPECT_FALSE(HistoryLoadPanel(opChangeNodeWeight));
    // The nearest item line may be far back: from 3 the search passes the import and the nail
    // before it finds "Dress" at 0.
    EXPECT_EQ(history.LoadLine(3).ItemLabel, "Dress");
}

TEST(HistoryListTest, LoadingADamagedLineSaysItIsNotCompatible)
{
    THistoryList history;
    // Add takes raw text as it stands, so a damaged line can sit in the list and is only found out
    // when it is loaded.
    history.Add("Import cloth(Stretch:1)");
    history.Add("Unknown(Selected vertices:[1])");
    for (std::size_t line : {0u, 1u, 2u}) {
        auto load = history.LoadLine(line);
        EXPECT_FALSE(load.Record);
        EXPECT_TRUE(load.Message.starts_with(cNotCompatibleMessage)) << load.Message;
    }
    // The count takes the operation name as one piece and each value as two, its name and its
    // content: "Import cloth(Stretch:1)" has 1 + 2 = 3, and the full 22 values make 1 + 44 = 45.
    EXPECT_NE(history.LoadLine(0).Message.find("3 pieces where \"Import cloth\" has 45"), std::string::npos);

    // Every index is checked against the mesh before it colours a point.
    EXPECT_FALSE(CheckSelectionIndexes({0, 9}, 10));
    // With 10 vertices the valid indexes are 0 to 9, so 10 is the first one refused, and the
    // message names it.
    auto outside = CheckSelectionIndexes({0, 10}, 10);
    ASSERT_TRUE(outside);
    EXPECT_NE(outside->find("vertex 10"), std::string::npos);
}

TEST(HistoryListTest, ModifyingReplacesTheLineInPlace)
{
    auto history = SessionHistory();
    EXPECT_FALSE(history.IsModifiableLine(6)); // "No inflate" is left as it was
    EXPECT_FALSE(history.IsModifiableLine(0)); // "Change item index"
    // Seven lines end at index 6, so 7 is one past the end and gives false.
    EXPECT_FALSE(history.IsModifiableLine(7));
    ASSERT_TRUE(history.IsModifiableLine(4));
    for (auto operation : {opChangeNodeWeight, opSelfCollisionByNeighborhood, opReactToInflate, opSelfCollision})
        EXPECT_FALSE(THistoryList::IsModifiable(operation));

    const std::string fixed = RecordVertexOperation(opFixedVertices, {7, 8});
    // ReplaceLine takes a run of lines, since one command may be recorded as more than one. Here
    // the run is the single string fixed, so the count stays at seven.
    ASSERT_TRUE(history.ReplaceLine(4, {&fixed, 1}));
    EXPECT_EQ(history.Lines()[4], fixed);
    EXPECT_EQ(history.Lines().size(), 7u);

    // "Generate springs" takes the place; its "Change item index" line stays at the end.
    THistoryList springs;
    springs.Add(RecordChangeItemIndex("Hair"));
    // RecordGenerateSprings gives two lines: the "Change item index" line at [0] and the springs
    // line at [1]. Only the second is added here.
    auto first = RecordGenerateSprings("Hair", 0.5f, "Body", {}, {1}, {2});
    springs.Add(first[1]);
    springs.Add(RecordVertexOperation(opFixedVertices, {0}));
    auto written = RecordGenerateSprings("Hair", 0.7f, "Body", {}, {3}, {2});
    // The list grows from three lines to four: written[1] takes index 1, the "Fixed vertices" line
    // keeps index 2, and written[0] is appended at 3.
    ASSERT_TRUE(springs.ReplaceLine(1, written));
    EXPECT_EQ(springs.Lines(), (std::vector<std::string>{springs.Lines()[0], written[1],
                                                         RecordVertexOperation(opFixedVertices, {0}), written[0]}));
    EXPECT_FALSE(springs.ReplaceLine(9, written));
    EXPECT_FALSE(springs.ReplaceLine(0, {}));
    EXPECT_EQ(springs.Lines().size(), 4u);
}

TEST(HistoryListTest, HistoryFilesReadBackByteExact)
{
    TFolder folder;
    auto history = SessionHistory();
    // The label holds the characters that the line format itself uses as separators, so the round
    // trip below also shows that such a name does not split the line.
    history.Add(RecordGenerateSprings("Hair", 0.5f, "Scalp: (2);x", {true, 4}, {1}, {2})[1]);
    auto path = folder.Path() / "Session.rip";
    ASSERT_FALSE(WriteHistoryFile(path, history.Lines()));
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, HistoryFileText(history.Lines()));
    EXPECT_TRUE(bytes.starts_with("Change item index(Index:Body)\r\nImport collision("));
    EXPECT_TRUE(bytes.ends_with(")\r\n"));
    // The temporary file beside the target must be gone once the write has succeeded.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Session.rip.tmp"));

    auto read = ReadHistoryFile(path);
    ASSERT_TRUE(read.Ok()) << read.Fault;
    EXPECT_EQ(read.Lines, history.Lines());
    // LF line ends and a last line without an end read the same.
    EXPECT_EQ(ReadHistoryText("Fixed vertices(Selected vertices:[1])\nNo inflate(Selected vertices:[2])").Lines,
              (std::vector<std::string>{"Fixed vertices(Selected vertices:[1])", "No inflate(Selected vertices:[2])"}));
    EXPECT_TRUE(ReadHistoryText("").Ok());
    EXPECT_TRUE(ReadHistoryText("").Lines.empty());

    auto missing = ReadHistoryFile(folder.Path() / "Missing.rip");
    EXPECT_FALSE(missing.Ok());
    // Lines in a file count from 1, so 0 marks a fault of the file as a whole and not of one line.
    EXPECT_EQ(missing.FaultLine, 0u);
    // The write does not create a missing parent folder; it returns a message instead.
    EXPECT_TRUE(WriteHistoryFile(folder.Path() / "no folder" / "x.rip", history.Lines()));
}

TEST(HistoryListTest, DamagedHistoryFilesAreRefusedAtTheirFirstBadLine)
{
    const std::string good = "Fixed vertices(Selected vertices:[1])\r\n";
    // Line is the 1-based number of the first bad line, and Reason is a part of the expected
    // message, not all of it.
    struct TCase
    {
        std::string Text;
        std::size_t Line;
        const char* Reason;
    };
    // The text with a zero byte gives its length, 36, because a string built from the bare literal
    // would end before that byte. 1e400 is beyond what a float can hold, 99999999999 is beyond 32
    // bits, and \xC3 opens a two-byte UTF-8 character that the ")" after it cannot complete.
    const std::vector<TCase> cases = {
        {good + "Fixed vertices(Selected verti", 2, "not a record"}, // truncated
        {good + good + "Import cloth(Stretch:1;Stiffness:2)\r\n" + good, 3,
         "5 pieces where \"Import cloth\" has 45"},
        {good + std::string("Fixed vertices(Selected vertices:[1\0", 36) + "])\r\n", 2, "binary bytes"},
        {"\x89PNG\r\n\x1a\n", 1, "not UTF-8"},
        {good + "\r\n" + good, 2, "empty"},
        {good + "Vertices interaction(Slack:1e400)\r\n", 2, "single range"},
        {good + "Fixed vertices(Selected vertices:[99999999999])\r\n", 2, "list of vertex indexes"},
        {good + "Fixed vertices(Selected vertices:[1])\r\r\n", 2, "binary bytes"},
        {good + "Change item index(Index:Dr\xC3)\r\n", 2, "not UTF-8"},
        {good + "Teleport(Selected vertices:[1])\r\n", 2, "no known operation"},
        {"Fixed vertices(Selected vertices:[1])\rNo inflate(Selected vertices:[2])\r", 1,
         "CR-only line ends"},
    };
    for (const auto& c : cases) {
        auto read = ReadHistoryText(c.Text);
        EXPECT_FALSE(read.Ok()) << c.Text;
        EXPECT_EQ(read.FaultLine, c.Line) << c.Text;
        EXPECT_NE(read.Fault.find(c.Reason), std::string::npos) << c.Text << " -> " << read.Fault;
        // The lines before the fault are kept, as they stand.
        EXPECT_EQ(read.Lines.size(), c.Line - 1) << c.Text;
        for (const auto& line : read.Lines)
            EXPECT_EQ(line + "\r\n", good);
    }
}

TEST(HistoryListTest, TypedNamesMustStayInTheFolder)
{
    EXPECT_EQ(CheckHistoryFileName(""), cEnterFileNameMessage);
    // Two dots are refused even inside a name, as in "x..y", while the single dot of "a.b" passes
    // below.
    for (const char* name : {"../x", "a/b", "a\\b", "..", "x..y", "/etc/passwd", "a\nb"})
        EXPECT_TRUE(CheckHistoryFileName(name)) << name;
    for (const char* name : {"Test", "Dress (2)", "a.b", "Veste_1_2", "Ünï"})
        EXPECT_FALSE(CheckHistoryFileName(name)) << name;

    TFolder folder;
    const std::vector<std::string> lines = {RecordVertexOperation(opFixedVertices, {1})};
    EXPECT_EQ(SaveHistory(folder.Path(), "", lines), cEnterFileNameMessage);
    EXPECT_TRUE(SaveHistory(folder.Path(), "../Escaped", lines));
    // "../Escaped" would land in the parent folder, so the test looks there to see that the
    // refusal came before any write.
    EXPECT_FALSE(std::filesystem::exists(folder.Path().parent_path() / "Escaped.rip"));
    EXPECT_FALSE(SaveHistory(folder.Path(), "Test", lines));
    EXPECT_EQ(ReadHistoryFile(folder.Path() / "Test.rip").Lines, lines);

    // The labelled file takes the host's label, which may be anything.
    EXPECT_EQ(LabelledHistoryPath(folder.Path(), ""), folder.Path() / ".rip");
    EXPECT_EQ(LabelledHistoryPath(folder.Path(), "Dress (2)"), folder.Path() / "Dress (2).rip");
    EXPECT_FALSE(LabelledHistoryPath(folder.Path(), "../../Dress"));
    EXPECT_FALSE(LabelledHistoryPath(folder.Path(), "a/b"));
}

TEST(HistoryListTest, KeepLastKeepsTheGreatestNameOfEachStem)
{
    TFolder folder;
    for (const char* name : {"a_b_c.rip", "a_b_d.rip", "a_b_e.rip", "x.rip", "Last.rip", "Restore.rip", "y_1.rip",
                             "y_2.rip", "q_r_s_t.rip", "q_r_u_v.rip", "notes.txt"})
        folder.Touch(name);
    auto remaining = KeepLastRecordedImports(folder.Path());
    // The stem is the first two parts between underscores: the three a_b names leave a_b_e, and
    // q_r_s_t gives way to q_r_u_v. y_1 and y_2 are two different stems, so both stay. The result
    // has no extensions and is sorted by character code, capitals first.
    EXPECT_EQ(remaining, (std::vector<std::string>{"Last", "Restore", "a_b_e", "q_r_u_v", "x", "y_1", "y_2"}));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "notes.txt"));
    // A missing folder gives an empty list and no exception.
    EXPECT_TRUE(KeepLastRecordedImports(folder.Path() / "missing").empty());

    // An older record the user made read-only stays, whoever the program runs as.
    for (const char* name : {"k_1_2.rip", "k_1_3.rip"})
        folder.Touch(name);
    // k_1_2 shares the stem k_1 with the greater k_1_3 and would otherwise be removed. On POSIX
    // systems deleting a file needs write permission on its folder, not on the file, so the file's
    // own mode has to be looked at for it to stay.
    std::filesystem::permissions(folder.Path() / "k_1_2.rip",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    remaining = KeepLastRecordedImports(folder.Path());
    // The kept older record is also reported, so the returned list matches what is still in the
    // folder.
    EXPECT_NE(std::find(remaining.begin(), remaining.end(), "k_1_2"), remaining.end());
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "k_1_2.rip"));
}

} // namespace
} // namespace tl::app
