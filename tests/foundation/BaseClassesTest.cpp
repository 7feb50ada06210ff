/*
 * Exercises change notices between owned objects, opening and listing files on disk, and loading
 * of data files. The notice tests build small owner chains whose counting classes record what
 * arrives, so a test can tell a held notice from a delivered one. The file tests work in one
 * temporary folder shared by the whole process, and each removes what it created there. Failed
 * assertions are matched by the start of their message, which leaves the source line number open.
 */
#include "foundation/BaseClasses.h"
#include "foundation/ApplicationFileIO.h"
#include "foundation/Assert.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tl::foundation;

namespace {

// An owner that counts the notices it receives from its children.
class TCountingOwner : public TGLUpdateAbleObject
{
public:
    TCountingOwner() : TGLUpdateAbleObject(nullptr) {}
    void NotifyChange(TObject* sender) override
    {
        ++FNotices;
        FLastSender = sender;
    }
    int FNotices = 0;
    TObject* FLastSender = nullptr;
};

// Counts first and then calls the inherited method, which carries the notice on to the owner;
// without that call the root in the chain test would stay at zero.
class TCountingComponent : public TGLUpdateAbleComponent
{
public:
    using TGLUpdateAbleComponent::TGLUpdateAbleComponent;
    void NotifyChange(TObject* sender) override
    {
        ++FNotices;
        TGLUpdateAbleComponent::NotifyChange(sender);
    }
    int FNotices = 0;
};

std::filesystem::path TempPath(const char* name)
{
    // Being static, the folder is made on the first call and serves every later one, so tests must
    // use distinct names or clean up.
    static const tl::testsupport::TTestFolder folder("tl-data"); // the process's own
    return folder / name;
}

} // namespace

TEST(TGLUpdateAbleObjectTest, UpdateBracketsGiveOneNoticeAfterTheLastEndUpdate)
{
    TCountingOwner owner;
    TGLUpdateAbleObject child(&owner);
    int handled = 0;
    child.SetOnNotifyChange([&](TObject& sender) {
        EXPECT_EQ(&sender, &child);
        ++handled;
    });
    child.BeginUpdate();
    child.BeginUpdate();
    // Two nested brackets are open here, so both notices are held. The first EndUpdate brings the
    // depth from 2 to 1 and the owner still has 0; the second brings it to 0 and the owner gets 1
    // notice, not 2.
    child.NotifyChange(nullptr);
    child.NotifyChange(nullptr);
    child.EndUpdate();
    EXPECT_EQ(owner.FNotices, 0);
    child.EndUpdate();
    EXPECT_EQ(owner.FNotices, 1);
    EXPECT_EQ(owner.FLastSender, &child); // the child, not the incoming sender
    EXPECT_EQ(handled, 1);
}

TEST(TGLUpdateAbleObjectTest, OwnersThatDoNotListenLeaveOnlyTheHandler)
{
    TPersistent plain;
    TGLUpdateAbleObject child(&plain);
    int handled = 0;
    child.SetOnNotifyChange([&](TObject&) { ++handled; });
    child.NotifyChange(&plain);
    EXPECT_EQ(handled, 1);

    TCountingComponent root(nullptr);
    TCountingComponent leaf(&root);
    // The notice travels from part to leaf to root, so a single call raises both counters to 1.
    TGLUpdateAbleObject part(&leaf);
    part.NotifyChange(nullptr);
    EXPECT_EQ(leaf.FNotices, 1);
    EXPECT_EQ(root.FNotices, 1); // components pass notices up their owner chain
}

TEST(TGLUpdateAbleObjectTest, UnmatchedEndUpdateFailsWithoutSilencingLaterNotices)
{
    TCountingOwner owner;
    TGLUpdateAbleObject child(&owner);
    try {
        child.EndUpdate();
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Echec de l'assertion (BaseClasses, line ", 0), 0u) << e.what();
    }
    // The refused call must leave the depth at zero, so that the next notice goes straight to the
    // owner.
    EXPECT_EQ(child.Updating(), 0);
    child.NotifyChange(nullptr);
    EXPECT_EQ(owner.FNotices, 1);
}

TEST(OpenFileStreamTest, MissingFileInOpenModeIsNotFoundAndCreateModeMakesIt)
{
    const std::filesystem::path path = TempPath("missing.bin");
    // Removing an absent file is not an error, so the test starts from a missing file on repeated
    // runs too.
    std::filesystem::remove(path);
    EXPECT_FALSE(FileIOHooksAssigned());
    EXPECT_FALSE(FileStreamExists(path.string()));
    try {
        (void)OpenFileStream(path.string(), fmOpenRead | fmShareDenyNone);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "File not found: \"" + path.string() + "\"");
    }
    {
        // The inner scope destroys the writing stream before the file is looked up and reopened
        // with writers denied.
        auto stream = OpenFileStream(path.string(), fmCreate);
        stream->WriteBuffer("abc", 3);
    }
    EXPECT_TRUE(FileStreamExists(path.string()));
    auto stream = OpenFileStream(path.string(), fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(stream->Size(), 3);
    // Releases the file before it is deleted, since some platforms refuse to remove an open one.
    stream.reset();
    std::filesystem::remove(path);
}

// A listed name is opened as folder / (name + extension): only names that end in exactly the
// extension are listed, regular files only, sorted; a missing folder lists nothing.
TEST(ListFileStemsTest, ListsWhatCanBeOpenedBackUnderItsName)
{
    const std::filesystem::path folder = TempPath("stems");
    // A directory with a matching name, to show that the extension alone is not enough.
    std::filesystem::create_directories(folder / "Folder.rip");
    // Only the first two names qualify: the others differ in case, have nothing before the
    // extension, or carry further characters after it. Writing b before a keeps creation order
    // from passing for sorted order.
    for (const char* name : {"b.rip", "a.rip", "Upper.RIP", ".rip", "c.rip.bak", "d.ripx"})
        std::ofstream(folder / name) << "x";
    EXPECT_EQ(ListFileStems(folder, ".rip"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(ListFileStems(folder / "missing", ".rip").empty());
    std::filesystem::remove_all(folder);
}

namespace {

class TTextFile : public TDataFile
{
public:
    using TDataFile::TDataFile;
    const char* ClassName() const override { return "TTextFile"; }
    void LoadFromStream(TStream& stream) override
    {
        // The buffer must have its full size before the read fills it, 5 bytes for "hello". The
        // read takes the whole size, so the stream has to stand at its start.
        FText.assign(std::size_t(stream.Size()), '\0');
        stream.ReadBuffer(FText.data(), stream.Size());
    }
    std::string FText;

protected:
    // Gives the base class a way to create an object of the derived type; the new object starts
    // with empty text.
    std::unique_ptr<TDataFile> NewInstance(TPersistent* owner) const override
    {
        return std::make_unique<TTextFile>(owner);
    }
};

} // namespace

TEST(TDataFileTest, LoadFromFileNamesTheResourceAndCopiesAreEmptyOfTheSameClass)
{
    const std::filesystem::path path = TempPath("resource.txt");
    std::ofstream(path) << "hello";
    TTextFile file(nullptr);
    file.LoadFromFile(path.string());
    EXPECT_EQ(file.ResourceName(), path.filename().string());
    EXPECT_EQ(file.FText, "hello");
    std::filesystem::remove(path);

    const auto copy = file.CreateCopy(nullptr);
    // A fatal check, so a null or differently typed copy ends the test before the cast below is
    // dereferenced.
    ASSERT_NE(dynamic_cast<TTextFile*>(copy.get()), nullptr);
    EXPECT_TRUE(static_cast<TTextFile*>(copy.get())->FText.empty());
    // TTextFile does not override Capabilities, so these are the inherited defaults: reading yes,
    // writing no.
    EXPECT_TRUE(file.Capabilities().test(std::size_t(TDataFileCapability::dfcRead)));
    EXPECT_FALSE(file.Capabilities().test(std::size_t(TDataFileCapability::dfcWrite)));
}

// The plain base class supports neither direction, and both messages must name the class of the
// file and that of the stream.
TEST(TDataFileTest, BaseStreamOperationsNameTheMissingFormat)
{
    TDataFile file(nullptr);
    TMemoryStream stream;
    try {
        file.LoadFromStream(stream);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Imaport for TDataFile to TMemoryStream not available. (", 0),
                  0u);
    }
    try {
        file.SaveToStream(stream);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Export for TDataFile to TMemoryStream not available. (", 0),
                  0u);
    }
}
