/*
 * Checks that settings text survives reading, editing and writing with nothing changed but the key
 * that was set. The first tests work in memory: text goes in through FromText, is queried or
 * edited, and is compared byte for byte with what Text gives back. The TIniFolder tests add the
 * disk, where ReadIniFile yields a state, a message and the parsed file, and WriteIniFile puts an
 * edited one back. They share only a temporary folder, which is also searched for files a write
 * should have cleaned up.
 */
#include "app/settings/IniFile.h"

#include "tests/app/settings/SettingsTestFolder.h"
#include "tests/support/CaseNames.h"
#include "tests/support/FifoSwap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace tl::app;
using namespace tl::app::test;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using tl::testsupport::PrintTo;

struct TLineEndCase
{
    const char* Name;
    std::string Text;
};

// Each text holds the same two entries, x=1 in A and y in B, so one set of checks serves them all.
// The blank after "two words" is dropped from the value when read, yet must still be there when
// the text is written back.
const TLineEndCase cLineEndCases[] = {
    {"Lf", "[A]\nx=1\n[B]\ny = two words \n"},
    {"CrLf", "[A]\r\nx=1\r\n[B]\r\ny = two words \r\n"},
    {"CrOnly", "[A]\rx=1\r[B]\ry = two words \r"},
    {"NoFinalLineEnd", "[A]\nx=1\n[B]\ny = two words "},
    {"ByteOrderMark", "\xEF\xBB\xBF[A]\nx=1\n[B]\ny = two words \n"},
    {"BlanksAndTabs", "  [ A ]  \n\tx\t=\t1\n[B]\ny = two words \n"},
};

class TIniLineEndTest : public ::testing::TestWithParam<TLineEndCase>
{
};

class TIniFolder : public TSettingsTestFolder
{
protected:
    // Everything in the folder but `keep`: a temporary file left behind shows up here.
    std::vector<std::string> Leftovers(const std::set<std::string>& keep) const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(FFolder))
            if (!keep.contains(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        return names;
    }
};

} // namespace

// Section and key are found whatever their case, as "b" and "Y" show. A key that exists only in
// another section counts as absent.
TEST_P(TIniLineEndTest, ReadsKeysAndWritesTheTextBack)
{
    const TIniFile file = TIniFile::FromText(GetParam().Text);
    EXPECT_EQ(file.ReadString("A", "x"), "1");
    EXPECT_EQ(file.ReadString("b", "Y"), "two words");
    EXPECT_FALSE(file.ReadString("A", "y").has_value());
    EXPECT_FALSE(file.ReadString("C", "x").has_value());
    // Nothing changed: the same bytes, a final line end added where there was none.
    std::string expected = GetParam().Text;
    // The name is turned into a std::string because comparing two char pointers would compare
    // addresses. The CR-only text needs no addition: its last CR is already a line end.
    if (GetParam().Name == std::string("NoFinalLineEnd"))
        expected += "\n";
    EXPECT_EQ(file.Text(), expected);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, TIniLineEndTest, ::testing::ValuesIn(cLineEndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TIniFileTest, FirstOfDuplicatesWinsAndDamagedLinesStay)
{
    // 1 << 20 is 1,048,576 characters on one line without an equals sign: it must neither be cut
    // nor dropped.
    const std::string hugeLine(1 << 20, 'x');
    // The s suffix keeps the zero byte and what follows it; a plain literal would end there. K and
    // [a] repeat k and [A] in another case, so they are duplicates, and reading must pass over
    // them.
    const std::string text = std::string("junk before any section\n[A]\nk=first\n[unclosed\n") + hugeLine +
                             "\n" + "bin\0\x01\xFF=zz\n"s + "=no key\nK=second\n[a]\nk=third\n";
    TIniFile file = TIniFile::FromText(text);
    EXPECT_EQ(file.ReadString("a", "K"), "first");
    EXPECT_EQ(file.Text(), text);

    // Writing changes the same entry that reading finds, the first one. The 7 is the length of
    // "k=first"; the damaged lines and later duplicates must stay as they were.
    ASSERT_TRUE(file.WriteString("A", "k", "new"));
    std::string expected = text;
    expected.replace(expected.find("k=first"), 7, "k=new");
    EXPECT_EQ(file.Text(), expected);
}

// The new z lands right behind x=1, ahead of the comment and blank line that close section A.
// Section C does not exist, so the first write adds it at the end and the second reuses it.
TEST(TIniFileTest, NewKeysGoAfterTheLastEntryOfTheirSection)
{
    TIniFile file = TIniFile::FromText("[A]\nx=1\n; end of A\n\n[B]\ny=2\n");
    ASSERT_TRUE(file.WriteString("a", "z", "3"));
    ASSERT_TRUE(file.WriteString("C", "w", "4"));
    ASSERT_TRUE(file.WriteString("C", "v", ""));
    EXPECT_EQ(file.Text(), "[A]\nx=1\nz=3\n; end of A\n\n[B]\ny=2\n[C]\nw=4\nv=\n");
    // An empty value is still a value: the key is found and gives "", not the absent result.
    EXPECT_EQ(file.ReadString("C", "v"), "");
}

TEST(TIniFileTest, RefusesWhatTheFileCannotHold)
{
    struct TCase
    {
        std::string Section, Key, Value;
    };
    // Each of these would read back as something else. A line end splits the entry, "k=v" would be
    // cut at its first equals sign, "[k" looks like a section and " k" loses its blank. The length
    // 4 keeps the zero byte in the string.
    const TCase cases[] = {
        {"A", "k", "two\nlines"}, {"A", "k", "cr\rhere"}, {"A", "k", std::string("nul\0", 4)},
        {"A", "k=v", "1"},        {"A", "[k", "1"},       {"A", "", "1"},
        {"A", " k", "1"},         {"A]", "k", "1"},       {"A\n", "k", "1"},
    };
    for (const TCase& c : cases) {
        // A fresh file for each case, so a refused write that did change something cannot affect
        // the next.
        TIniFile file = TIniFile::FromText("[A]\nk=old\n");
        EXPECT_FALSE(file.WriteString(c.Section, c.Key, c.Value))
            << c.Section << "/" << c.Key << "=" << c.Value;
        EXPECT_EQ(file.Text(), "[A]\nk=old\n");
    }
}

TEST_F(TIniFolder, ReadsWhatIsThereAndNothingElse)
{
    // A missing file has a state of its own, so a caller can tell a first start from a file that
    // exists but cannot be read.
    EXPECT_EQ(ReadIniFile(FFolder / "missing.ini").State, TIniFileState::ifsMissing);

    fs::create_directory(FFolder / "folder.ini");
    const TIniReadResult folder = ReadIniFile(FFolder / "folder.ini");
    EXPECT_EQ(folder.State, TIniFileState::ifsUnreadable);
    EXPECT_NE(folder.Message.find("is not a file"), std::string::npos) << folder.Message;

    // A sparse file past the limit: no settings file is that large.
    fs::path large = FFolder / "large.ini";
    WriteBytes(large, "[A]\nx=1\n");
    // The file begins with a valid entry and is one byte over the limit. The size alone must get
    // it refused, and the result must not carry the entry.
    fs::resize_file(large, cMaxIniFileSize + 1);
    const TIniReadResult tooLarge = ReadIniFile(large);
    EXPECT_EQ(tooLarge.State, TIniFileState::ifsUnreadable);
    EXPECT_FALSE(tooLarge.File.ReadString("A", "x").has_value());
}

// The settings file is opened once and checked as opened: a FIFO put at its name at any moment, even
// between a look at the name and the open, is refused at once and never waited on.
TEST_F(TIniFolder, AFifoSwappedInNeverHoldsTheReader)
{
    const fs::path path = FFolder / "swapped.ini";
    const bool returned = tl::testsupport::ReadsReturnWhileAFifoSwapsIn(path, "[A]\nx=1\n", [&] {
        const TIniReadResult read = ReadIniFile(path);
        // Either outcome is right, depending on what the read met: the whole file with its key, or
        // a refusal that names the reason. A missing state counts as a failure too.
        const bool file = read.State == TIniFileState::ifsLoaded && read.File.ReadString("A", "x") == "1";
        const bool refused = read.State == TIniFileState::ifsUnreadable &&
                             read.Message.find("is not a file") != std::string::npos;
        if (!file && !refused)
            ADD_FAILURE() << read.Message;
    });
    EXPECT_TRUE(returned) << "a read stayed blocked at the FIFO";
}

// Replacing a file by renaming a new one over it would, done carelessly, turn the link into a
// plain file and lose the old rights. Reading and writing both go through the link here, and the
// checks look at link and target separately.
TEST_F(TIniFolder, WritesThroughATemporaryFileKeepingRightsAndLinks)
{
    const fs::path path = FFolder / "a.ini";
    WriteBytes(path, "[A]\r\nx=1\r\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("a.ini", FFolder / "link.ini");

    TIniReadResult read = ReadIniFile(FFolder / "link.ini");
    ASSERT_EQ(read.State, TIniFileState::ifsLoaded);
    ASSERT_TRUE(read.File.WriteString("A", "y", "2"));
    const TIniWriteResult written = WriteIniFile(FFolder / "link.ini", read.File);
    ASSERT_TRUE(written.Written) << written.Message;

    // The added line takes the CR LF ending of the lines already there.
    EXPECT_EQ(FileBytes(path), "[A]\r\nx=1\r\ny=2\r\n");
    EXPECT_TRUE(fs::is_symlink(FFolder / "link.ini"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(Leftovers({"a.ini", "link.ini"}).empty());
}

// A link whose file is not there yet (a settings file kept elsewhere, not made so far) stays a
// link: the settings go to the file its text names.
TEST_F(TIniFolder, WritesThroughALinkWhoseFileIsNotThereYet)
{
    fs::create_directory(FFolder / "kept");
    // The link's text is relative, so it has to be resolved from the folder the link is in, not
    // from the working directory.
    fs::create_symlink("kept/a.ini", FFolder / "link.ini");
    const TIniWriteResult written = WriteIniFile(FFolder / "link.ini", TIniFile::FromText("[A]\nx=1\n"));
    ASSERT_TRUE(written.Written) << written.Message;
    EXPECT_TRUE(fs::is_symlink(FFolder / "link.ini"));
    EXPECT_EQ(FileBytes(FFolder / "kept" / "a.ini"), "[A]\nx=1\n");
}

// On POSIX systems a rename needs write permission for the folder, not for the file it replaces. A
// read-only file is therefore protected only if the writer checks for it.
TEST_F(TIniFolder, LeavesAReadOnlyFileAlone)
{
    const fs::path path = FFolder / "a.ini";
    WriteBytes(path, "[A]\nx=1\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const TIniWriteResult written = WriteIniFile(path, TIniFile::FromText("[A]\nx=2\n"));
    EXPECT_FALSE(written.Written);
    EXPECT_NE(written.Message.find("read-only"), std::string::npos) << written.Message;
    EXPECT_EQ(FileBytes(path), "[A]\nx=1\n");
    EXPECT_TRUE(Leftovers({"a.ini"}).empty());

    // A missing folder is not created; the write fails with a message that contains its name.
    const TIniWriteResult noFolder = WriteIniFile(FFolder / "gone" / "a.ini", TIniFile::FromText("[A]\n"));
    EXPECT_FALSE(noFolder.Written);
    EXPECT_NE(noFolder.Message.find("gone"), std::string::npos) << noFolder.Message;
}
