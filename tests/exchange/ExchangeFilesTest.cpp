#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>

#include "exchange/ExchangeFiles.h"
#include "foundation/LogSession.h"
#include "simulation/EngineRoutines.h"
#include "tests/exchange/ExchangeFixtures.h"
#include "tests/support/CaseNames.h"

namespace tl::exchange {
namespace {

using testing::ReadBytes;
using testing::TTempFolder;
using testing::WriteBytes;
using testsupport::PrintTo;
namespace fs = std::filesystem;

std::vector<TVector3f> Ramp(std::size_t n)
{
    std::vector<TVector3f> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = {float(i), float(i) * 0.5f, -float(i)};
    return v;
}

std::vector<std::int32_t> Ints(const std::string& bytes, std::size_t count)
{
    std::vector<std::int32_t> values(count);
    std::memcpy(values.data(), bytes.data(), count * 4);
    return values;
}

// Every binary layout that crosses to a host, as bytes on disk.
TEST(TExchangeFileLayoutTest, SizesAndHeadersOnDisk)
{
    TTempFolder dir;
    // "send_verts.pts" of a 10-vertex actor: 120 bytes, no header, values unscaled.
    WriteVertexFile(dir.Path() / "send_verts.pts", Ramp(10), 1.0f);
    const std::string pts = ReadBytes(dir.Path() / "send_verts.pts");
    ASSERT_EQ(pts.size(), 120u);
    float last[3];
    std::memcpy(last, pts.data() + 108, 12);
    EXPECT_EQ(last[0], 9.0f);
    EXPECT_EQ(last[1], 4.5f);
    EXPECT_EQ(last[2], -9.0f);

    // ".dyn" for timeline Max 30 and 1,000 vertices after a complete run.
    const fs::path dyn = dir.Path() / ActorAnimationFileName("Dress_JYX");
    EXPECT_EQ(dyn.filename(), "NewScene_SimDress_JYX_Dress_JYX.dyn");
    {
        TActorAnimationFile file(dyn, 30);
        const std::vector<TVector3f> frame = Ramp(1000);
        for (int f = 0; f <= 30; ++f)
            file.AppendFrame(frame);
    }
    const std::string bytes = ReadBytes(dyn);
    EXPECT_EQ(bytes.size(), 372'020u);
    EXPECT_EQ(ActorAnimationCompleteSize(30, 1000), 372'020);
    EXPECT_EQ(Ints(bytes, 5), (std::vector<std::int32_t>{64188, 1, 31, 0, 30}));
    float value = 0.0f;
    std::memcpy(&value, bytes.data() + ActorAnimationFrameOffset(2, 1000) + 12 * 999, 4);
    EXPECT_FLOAT_EQ(value, 9.99f); // frames hold actor units x 0.01
    EXPECT_EQ(ReadActorAnimationHeader(dyn), TActorAnimationHeader::ForTimeline(30));

    // The own-recording cache of the same item and timeline: frames 0 to Max + 1, no header.
    const TCacheLayout own = CacheLayoutFor("Figure:Chair", TExchangeFolders::Under(dir.Path()));
    EXPECT_EQ(own.UsableSize(1000, 30), 384'000);
    EXPECT_EQ(own.FAnimationFileName.filename(), "Chair.jyx");
    // Frame offsets are 64-bit: a long animation of a dense mesh passes 2 GB.
    EXPECT_EQ(ActorAnimationFrameOffset(1000, 200'000), 20 + 1000ll * 200'000 * 12);
}

struct TCacheSizeCase
{
    const char* Name;
    std::int64_t Delta; ///< bytes added to the usable size; INT64_MIN: an empty file
    bool Usable;
};

class TCacheUsableTest : public ::testing::TestWithParam<TCacheSizeCase>
{
};

TEST_P(TCacheUsableTest, OnlyTheExactSizeIsUsed)
{
    TTempFolder dir;
    const TExchangeFolders folders = TExchangeFolders::Under(dir.Path());
    folders.CreateAll();
    for (const char* item : {"Chair", ":Dress_JYX"}) {
        const TCacheLayout layout = CacheLayoutFor(item, folders);
        const std::int64_t size =
            GetParam().Delta == INT64_MIN ? 0 : layout.UsableSize(1000, 30) + GetParam().Delta;
        std::string bytes(std::size_t(size), '\0');
        if (layout.Kind == TCacheKind::ckCopy && size >= cAnimationHeaderSize) {
            // A copy's cache is its recording: behind a recording's header.
            const TActorAnimationHeader header = TActorAnimationHeader::ForTimeline(30);
            std::memcpy(bytes.data(), &header, sizeof header);
        }
        WriteBytes(layout.FAnimationFileName, bytes);
        EXPECT_EQ(CacheUsable(layout, 1000, 30), GetParam().Usable) << item;
        std::vector<TVector3f> frame(1000, TVector3f{7, 7, 7});
        if (!GetParam().Usable) {
            EXPECT_THROW(ReadCacheFrame(layout, 0, 30, frame), EExchangeError);
            EXPECT_EQ(frame[0].X, 7.0f) << "a refused cache changes nothing";
        } else {
            ReadCacheFrame(layout, int(layout.FramesStored(30)) - 1, 30, frame);
            EXPECT_EQ(frame[999].X, 0.0f);
            EXPECT_THROW(ReadCacheFrame(layout, int(layout.FramesStored(30)), 30, frame), EExchangeError);
        }
    }
    EXPECT_EQ(CacheLayoutFor(":Dress_JYX", folders).FAnimationFileName,
              folders.FSceneFolder / "NewScene_SimDress_JYX_Dress_JYX.dyn");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TCacheUsableTest,
                         ::testing::Values(TCacheSizeCase{"Exact", 0, true},
                                           TCacheSizeCase{"OneVertexMore", 12, false},
                                           TCacheSizeCase{"OneVertexLess", -12, false},
                                           TCacheSizeCase{"Empty", INT64_MIN, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A copy's recording of the usable size whose header is damaged is read by the one rule of every
// reader of a recording: none of its frames is used, and the reason is said.
TEST(TCacheUsableTest, ACopysRecordingWithADamagedHeaderIsNotUsed)
{
    TTempFolder dir;
    const TExchangeFolders folders = TExchangeFolders::Under(dir.Path());
    folders.CreateAll();
    const TCacheLayout layout = CacheLayoutFor(":Dress_JYX", folders);
    std::string bytes(std::size_t(layout.UsableSize(1000, 30)), '\0');
    TActorAnimationHeader header = TActorAnimationHeader::ForTimeline(30);
    header.One = 7;
    std::memcpy(bytes.data(), &header, sizeof header);
    WriteBytes(layout.FAnimationFileName, bytes);
    EXPECT_EQ(CacheFit(layout, 1000, 30), TCacheFit::cfDamagedHeader);
    EXPECT_FALSE(CacheUsable(layout, 1000, 30));
    std::vector<TVector3f> frame(1000, TVector3f{7, 7, 7});
    try {
        ReadCacheFrame(layout, 0, 30, frame);
        ADD_FAILURE() << "read";
    } catch (const EExchangeError& e) {
        EXPECT_NE(std::string(e.what()).find("has a damaged header: it is not a recording's"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(frame[0].X, 7.0f) << "a refused cache changes nothing";
}

// A fresh run over an animation file of a longer earlier run: the old frames must go, or the host
// plays them on past the end of the new run.
TEST(TActorAnimationFileTest, FreshRunCutsTheFileToItsHeader)
{
    TTempFolder dir;
    const fs::path dyn = dir.Path() / "a.dyn";
    {
        TActorAnimationFile file(dyn, 30);
        for (int f = 0; f <= 30; ++f)
            file.AppendFrame(Ramp(10));
    }
    TActorAnimationFile reopened(dyn); // the import that keeps the frames
    EXPECT_EQ(reopened.Size(), ActorAnimationCompleteSize(30, 10));
    reopened.StartRun(5);
    EXPECT_EQ(reopened.Size(), cAnimationHeaderSize);
    for (int f = 0; f <= 5; ++f)
        reopened.AppendFrame(Ramp(10));
    EXPECT_EQ(fs::file_size(dyn), std::uintmax_t(ActorAnimationCompleteSize(5, 10)));
    EXPECT_EQ(ReadActorAnimationHeader(dyn).LastFrame, 5);
}

struct TFreshRunCase
{
    const char* Name;
    /// What happens at the name after the import opened the file: the other file's path, if any.
    std::function<fs::path(const fs::path& dyn)> Change;
    bool Refused; ///< the fresh run is refused ("is read-only") and the file keeps its frames
};
class TFreshRunAtAChangedNameTest : public ::testing::TestWithParam<TFreshRunCase>
{
};

// A fresh run makes its file as the other writers of the host's folder do, never by the name alone:
// a link put at the name gives way and the file it named keeps its bytes, a second name of the file
// keeps the earlier run's frames, and a file made read-only is refused and kept whole.
TEST_P(TFreshRunAtAChangedNameTest, TheFileAtTheNameIsMadeAnewOrRefusedNothingElseIsWritten)
{
    TTempFolder dir;
    const fs::path dyn = dir.Path() / "a.dyn";
    {
        TActorAnimationFile file(dyn, 30);
        for (int f = 0; f <= 30; ++f)
            file.AppendFrame(Ramp(10));
    }
    const std::string earlier = ReadBytes(dyn);
    TActorAnimationFile reopened(dyn); // the import that keeps the frames
    const fs::path other = GetParam().Change(dyn);
    const std::string otherBytes = other.empty() ? std::string() : ReadBytes(other);
    if (GetParam().Refused) {
        try {
            reopened.StartRun(5);
            ADD_FAILURE() << "the fresh run was not refused";
        } catch (const simulation::EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find("is read-only"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(ReadBytes(dyn) == earlier) << "the read-only file was written";
        return;
    }
    reopened.StartRun(5);
    for (int f = 0; f <= 5; ++f)
        reopened.AppendFrame(Ramp(10));
    EXPECT_FALSE(fs::is_symlink(dyn));
    EXPECT_EQ(fs::hard_link_count(dyn), 1u);
    EXPECT_EQ(fs::file_size(dyn), std::uintmax_t(ActorAnimationCompleteSize(5, 10)));
    EXPECT_EQ(ReadActorAnimationHeader(dyn).LastFrame, 5);
    EXPECT_TRUE(ReadBytes(other) == otherBytes) << "the other file was written";
}

fs::path LinkToAUserFile(const fs::path& dyn)
{
    const fs::path user = dyn.parent_path() / "user file";
    WriteBytes(user, "the user's own bytes");
    fs::remove(dyn);
    fs::create_symlink(user, dyn);
    return user;
}

fs::path SecondName(const fs::path& dyn)
{
    const fs::path second = dyn.parent_path() / "kept.dyn";
    fs::create_hard_link(dyn, second);
    return second;
}

fs::path MadeReadOnly(const fs::path& dyn)
{
    fs::permissions(dyn, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return {};
}

INSTANTIATE_TEST_SUITE_P(Names, TFreshRunAtAChangedNameTest,
                         ::testing::Values(TFreshRunCase{"ALinkToAUserFile", LinkToAUserFile, false},
                                           TFreshRunCase{"ASecondName", SecondName, false},
                                           TFreshRunCase{"MadeReadOnly", MadeReadOnly, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TVertexFileTest, ReadRefusesAnyOtherSizeAndKeepsTheDestination)
{
    TTempFolder dir;
    const fs::path path = dir.Path() / "verts.pts";
    WriteVertexFile(path, Ramp(4), 1.0f);
    std::vector<TVector3f> dest(4, TVector3f{5, 5, 5});
    ReadVertexFile(path, dest, 100.0f);
    EXPECT_EQ(dest[3].X, 300.0f);
    EXPECT_EQ(dest[3].Z, -300.0f);
    std::vector<TVector3f> wrong(5, TVector3f{5, 5, 5});
    EXPECT_THROW(ReadVertexFile(path, wrong, 1.0f), EExchangeError);
    EXPECT_EQ(wrong[0].X, 5.0f);
}

// The program's own files in the host's folder are made without following a link left under their
// names: the link gives way to the file, and the file it named keeps its bytes.
TEST(TExchangeWritersTest, LinksUnderTheProgramsNamesAreReplacedNotFollowed)
{
    TTempFolder dir;
    const fs::path user = dir.Path() / "user file";
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> writers = {
        {"send_verts.pts", [](const fs::path& p) { WriteVertexFile(p, Ramp(2), 1.0f); }},
        {"Shirt.dyn", [](const fs::path& p) { TActorAnimationFile(p, 3).AppendFrame(Ramp(2)); }},
        {"JYX.dsa", [](const fs::path& p) { WriteFileThenRename(p, "JYX = false;\n"); }},
    };
    for (const auto& [name, write] : writers) {
        WriteBytes(user, "keep");
        const fs::path path = dir.Path() / name;
        fs::create_symlink(user, path);
        write(path);
        EXPECT_EQ(ReadBytes(user), "keep") << name;
        EXPECT_FALSE(fs::is_symlink(path)) << name;
        EXPECT_TRUE(fs::is_regular_file(path)) << name;
    }
}

// A reply that is there but is no file says what it is, not that it is missing.
TEST(TVertexFileTest, ReplyThatIsNoRegularFileSaysWhatItIs)
{
    TTempFolder dir;
    const fs::path folder = dir.Path() / "verts.pts";
    fs::create_directory(folder);
    const fs::path fifo = dir.Path() / "Shirt.pts";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<fs::path, const char*>> cases = {{folder, "is a folder"},
                                                                 {fifo, "is not a regular file"},
                                                                 {dir.Path() / "none.pts", "does not exist"}};
    for (const auto& [path, says] : cases) {
        std::vector<TVector3f> destination = Ramp(2);
        try {
            ReadVertexFile(path, destination, 1.0f);
            ADD_FAILURE() << path << " was read";
        } catch (const EExchangeError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
        EXPECT_EQ(destination[1].X, 1.0f);
        try {
            (void)ReadActorAnimationHeader(path);
            ADD_FAILURE() << path << " was read";
        } catch (const EExchangeError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

TEST(TExchangeFoldersTest, StartCleanupAndHostChoice)
{
    TTempFolder dir;
    const TExchangeFolders folders = TExchangeFolders::Under(dir.Path());
    folders.CreateAll();
    EXPECT_TRUE(fs::is_directory(dir.Path() / "Exchange" / "Scene"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "Recorded Self Collision"));
    for (const char* stale : {"JYX.dsa", "jyx.py", "JYX.py", "jyx.py.tmp", "nom_objects.txt"})
        WriteBytes(folders.FExchangeFolder / stale, "old");
    WriteBytes(folders.FExchangeFolder / "Chair.obj", "kept");
    EXPECT_FALSE(DetectDazHost(folders));
    WriteBytes(folders.FExchangeFolder / "Daz Host.txt", "");
    CleanExchangeAtStart(folders);
    for (const char* stale : {"JYX.dsa", "jyx.py", "JYX.py", "jyx.py.tmp", "nom_objects.txt"})
        EXPECT_FALSE(fs::exists(folders.FExchangeFolder / stale)) << stale;
    EXPECT_TRUE(fs::exists(folders.FExchangeFolder / "Chair.obj"));
    EXPECT_TRUE(DetectDazHost(folders));
    RemoveDazHostMark(folders);
    EXPECT_FALSE(DetectDazHost(folders));
}

// The start's clean-up follows the one rule of every clean-up: a file the user made read-only and a
// folder at a request's or a reply's name stay, and the log names each with why it stayed; a link
// goes, never what it names.
TEST(TExchangeFoldersTest, TheStartsCleanUpKeepsWhatTheUserProtectedAndSaysSo)
{
    enum class TAt : std::uint8_t { atReadOnly, atFolder, atLink };
    const struct
    {
        const char* Name;
        TAt At;
        const char* Said; ///< null: removed
    } cases[] = {
        {"JYX.dsa", TAt::atReadOnly, "which is read-only"},
        {"nom_objects.txt", TAt::atReadOnly, "which is read-only"},
        {"jyx.py", TAt::atFolder, "which is a folder, not a regular file"},
        {"JYX.py", TAt::atLink, nullptr},
    };
    TTempFolder dir;
    const TExchangeFolders folders = TExchangeFolders::Under(dir.Path());
    folders.CreateAll();
    const fs::path notes = dir.Path() / "notes.txt";
    WriteBytes(notes, "the user's notes");
    for (const auto& c : cases) {
        const fs::path at = folders.FExchangeFolder / c.Name;
        switch (c.At) {
        case TAt::atReadOnly:
            WriteBytes(at, "kept");
            fs::permissions(at, fs::perms::owner_read | fs::perms::group_read);
            break;
        case TAt::atFolder:
            fs::create_directory(at);
            break;
        case TAt::atLink:
            fs::create_symlink(notes, at);
            break;
        }
    }
    const fs::path log = foundation::DefaultLogSession().CurrentLogFileName();
    CleanExchangeAtStart(folders);
    const std::string logged = ReadBytes(log);
    for (const auto& c : cases) {
        const fs::path at = folders.FExchangeFolder / c.Name;
        const std::string line = "kept \"" + at.string() + "\", " + (c.Said ? c.Said : "");
        EXPECT_EQ(fs::exists(fs::symlink_status(at)), c.Said != nullptr) << c.Name;
        EXPECT_EQ(logged.find(line) != std::string::npos, c.Said != nullptr) << c.Name << "\n" << logged;
    }
    EXPECT_EQ(ReadBytes(folders.FExchangeFolder / "JYX.dsa"), "kept");
    EXPECT_EQ(ReadBytes(notes), "the user's notes");
}

// Animation files and caches from an earlier run or another item: each damaged one is refused with a
// message, and the frame being read keeps its values.
struct TDamagedFileCase
{
    const char* Name;
    std::string Bytes;
    bool Header; ///< read as an actor animation header; otherwise as frame 0 of a copy cache
};

class TDamagedAnimationFileTest : public ::testing::TestWithParam<TDamagedFileCase>
{
};

std::string HeaderBytes(std::vector<std::int32_t> values, std::size_t extra)
{
    std::string bytes(values.size() * 4 + extra, '\0');
    std::memcpy(bytes.data(), values.data(), values.size() * 4);
    return bytes;
}

TEST_P(TDamagedAnimationFileTest, RefusedWithNothingRead)
{
    TTempFolder dir;
    const TExchangeFolders folders = TExchangeFolders::Under(dir.Path());
    folders.CreateAll();
    const TCacheLayout layout = CacheLayoutFor(":Ball_JYX", folders);
    WriteBytes(layout.FAnimationFileName, GetParam().Bytes);
    std::vector<TVector3f> frame(2, TVector3f{7, 7, 7});
    if (GetParam().Header)
        EXPECT_THROW((void)ReadActorAnimationHeader(layout.FAnimationFileName), EExchangeError);
    else
        EXPECT_THROW(ReadCacheFrame(layout, 0, 1, frame), EExchangeError);
    EXPECT_EQ(frame[0].X, 7.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TDamagedAnimationFileTest,
    ::testing::Values(TDamagedFileCase{"Empty", "", true},
                      TDamagedFileCase{"ShortHeader", std::string(19, '\0'), true},
                      TDamagedFileCase{"WrongMagic", HeaderBytes({64189, 1, 2, 0, 1}, 48), true},
                      TDamagedFileCase{"CountDisagrees", HeaderBytes({64188, 1, 3, 0, 1}, 48), true},
                      TDamagedFileCase{"FrameMissing", HeaderBytes({64188, 1, 2, 0, 1}, 24), false},
                      TDamagedFileCase{"ExtraBytes", HeaderBytes({64188, 1, 2, 0, 1}, 49), false}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TNameCase
{
    const char* Name;
    const char* Item;
    const char* Place;
    const char* Figure;
    const char* Exchange;
};

TEST(TItemNamesTest, NamingWords)
{
    const TNameCase cases[] = {
        {"Figure", "Figure 8.1 Base", "Figure 8.1 Base", "", "Figure_8_1_Base_JYX"},
        {"FigureProp", "Figure:Dress 1", "Dress 1", "Figure", "Dress_1_JYX"},
        {"Prop", ":3 shirt", "3 shirt", "", "Shirt_JYX"},
        {"SecondColon", "A:b:c", "b:c", "A", "B_c_JYX"},
    };
    for (const TNameCase& c : cases) {
        EXPECT_EQ(ItemPlace(c.Item), c.Place) << c.Name;
        EXPECT_EQ(ItemFigurePart(c.Item), c.Figure) << c.Name;
        EXPECT_EQ(ItemExchangeName(c.Item), c.Exchange) << c.Name;
    }
    // The place is cut to 100 characters, and the copy's label follows it everywhere.
    const std::string longName = ":" + std::string(150, 'a');
    EXPECT_EQ(ItemPlace(longName).size(), 100u);
    EXPECT_EQ(ItemExchangeName(longName), "A" + std::string(99, 'a') + "_JYX");
}

TEST(TItemNamesTest, NamesThatWouldLeaveTheExchangeFolderAreRefused)
{
    for (const char* bad : {"../evil", "a/b", "..", ".", "x/../y", ""})
        EXPECT_FALSE(CheckHostItemName(bad).empty()) << bad;
    EXPECT_FALSE(CheckHostItemName(std::string("a\0b", 3)).empty());
    // Dots inside a name are only dots: one entry of the folder, whatever their number.
    for (const char* good : {"Shirt", "Figure:Dress 1", "G8F.Shape", "x..y", "Shirt.", "...", "..Shirt"})
        EXPECT_TRUE(CheckHostItemName(good).empty()) << good;
    EXPECT_THROW((void)ExchangeFilePath("/tmp/x", "../y.obj"), EExchangeError);
    EXPECT_THROW((void)ExchangeFilePath("/tmp/x", ".."), EExchangeError);
    EXPECT_EQ(ExchangeFilePath("/tmp/x", "y.obj"), fs::path("/tmp/x/y.obj"));
    EXPECT_EQ(ExchangeFilePath("/tmp/x", "Shirt..jyx"), fs::path("/tmp/x/Shirt..jyx"));
}

// An item whose name ends in a dot still gets its collision cache beside the others.
TEST(TItemNamesTest, ItemNamedWithATrailingDotHasACache)
{
    TTempFolder dir;
    const TExchangeFolders folders = TExchangeFolders::Under(dir.Path());
    TCacheLayout layout;
    ASSERT_NO_THROW(layout = CacheLayoutFor("Shirt.", folders));
    EXPECT_EQ(layout.FAnimationFileName, folders.FExchangeFolder / "Shirt..jyx");
    ASSERT_NO_THROW(layout = CacheLayoutFor("Shirt._JYX", folders));
    EXPECT_EQ(layout.FAnimationFileName.parent_path(), folders.FSceneFolder);
}

// Names from a host and bytes from its files reach messages only escaped: no raw control byte.
TEST(TItemNamesTest, MessagesEscapeTheControlBytesOfNames)
{
    TTempFolder dir;
    const std::string escape = "Red\x1B[31m\r";
    std::vector<std::string> messages;
    messages.push_back(CheckHostItemName("..\x1B[31m/x\r"));
    try {
        (void)ExchangeFilePath(dir.Path(), "a/\x1B[2J");
    } catch (const EExchangeError& e) {
        messages.emplace_back(e.what());
    }
    std::vector<TVector3f> vertices(2);
    for (const fs::path& path : {dir.Path() / escape, WriteBytes(dir.Path() / (escape + "2"), "short")}) {
        try {
            ReadVertexFile(path, vertices, 1.0f);
        } catch (const EExchangeError& e) {
            messages.emplace_back(e.what());
        }
    }
    try {
        (void)ReadWholeFile(dir.Path() / escape);
    } catch (const EExchangeError& e) {
        messages.emplace_back(e.what());
    }
    ASSERT_EQ(messages.size(), 5u);
    for (const std::string& m : messages) {
        EXPECT_EQ(m.find_first_of("\x1B\r"), std::string::npos) << m;
        EXPECT_NE(m.find("\\x1B"), std::string::npos) << m;
    }
    EXPECT_EQ(ShownFileName("nom_objects.txt"), "nom_objects.txt") << "plain names keep the messages' own form";
}

// A reply that is not a regular file is refused with a message: a folder under the reply's name,
// a fifo (opened, it would block), or a missing file.
TEST(THostObjectListFileTest, ReplyThatIsNoRegularFileIsRefused)
{
    TTempFolder dir;
    const fs::path folder = dir.Path() / "nom_objects.txt";
    fs::create_directory(folder);
    const fs::path fifo = dir.Path() / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {folder, fifo, dir.Path() / "missing.txt"}) {
        try {
            (void)ReadHostObjectList(path, true);
            ADD_FAILURE() << path << " was read";
        } catch (const EExchangeError& e) {
            EXPECT_NE(std::string(e.what()).find(path.filename().string()), std::string::npos) << e.what();
        }
    }
}

// A reply far larger than any scene's list is damaged: refused before it is read into memory.
TEST(THostObjectListFileTest, OversizedReplyIsRefusedUnread)
{
    TTempFolder dir;
    const fs::path path = dir.Path() / "nom_objects.txt";
    std::ofstream(path) << "NomScene=/s/a.duf\n";
    fs::resize_file(path, std::uintmax_t(64) << 20); // sparse: no disk is written
    EXPECT_THROW((void)ReadHostObjectList(path, true), EExchangeError);
}

struct THostListCase
{
    const char* Name;
    const char* Text;
    bool Daz;
    const char* SceneFile;
    std::int32_t Frames;
    std::int32_t Max;
    std::vector<std::string> Entries;
};

class THostObjectListTest : public ::testing::TestWithParam<THostListCase>
{
};

TEST_P(THostObjectListTest, Parses)
{
    const THostListCase& c = GetParam();
    const THostObjectList list = ParseHostObjectList(c.Text, c.Daz);
    EXPECT_EQ(list.FSceneFileName, c.SceneFile);
    EXPECT_EQ(list.FSceneFrameCount, c.Frames);
    EXPECT_EQ(list.TimelineMax, c.Max);
    EXPECT_EQ(list.Entries, c.Entries);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, THostObjectListTest,
    ::testing::Values(THostListCase{"Daz",
                                    "NomScene=/s/a.duf\nNumFrames : 30\nFrameRate : 160\nGenesis\nShirt\n",
                                    true,
                                    "/s/a.duf",
                                    30,
                                    30,
                                    {"Genesis", "Shirt"}},
                      THostListCase{"DazCrLfNoFinalBreak",
                                    "NomScene=/s/a.duf\r\nNumFrames : 30\r\nFrameRate : 160\r\nShirt",
                                    true,
                                    "/s/a.duf",
                                    30,
                                    30,
                                    {"Shirt"}},
                      // A legal path holding "=" is kept whole.
                      THostListCase{"SceneNameWithEquals",
                                    "NomScene=/s/a=b==.duf\nNumFrames : 30\nFrameRate : 160\n",
                                    true,
                                    "/s/a=b==.duf",
                                    30,
                                    30,
                                    {}},
                      // DAZ Studio's play range over its time step: a decimal, taken to the nearest frame.
                      THostListCase{"DazFramesNotWhole",
                                    "NomScene=\nNumFrames : 29.999999\nFrameRate : 160\nShirt\n",
                                    true,
                                    "",
                                    30,
                                    30,
                                    {"Shirt"}},
                      THostListCase{"PoserFramesDecimal",
                                    "NumFrames : 30.4\nVicky\n",
                                    false,
                                    "",
                                    30,
                                    29,
                                    {"Vicky"}},
                      THostListCase{"Poser",
                                    "NumFrames : 30\nVicky\n:Ball\nVicky:Hat\n:GROUND\nCenterOfMass\n",
                                    false,
                                    "",
                                    30,
                                    29,
                                    {"Vicky", ":Ball", "Vicky:Hat"}}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tl::exchange
