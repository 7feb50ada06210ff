/*
 * Tests a streamable collection of polymorphic items by comparing exact bytes, error messages and
 * object addresses. Five small item classes supply the variations: plain, unique, descendant of a
 * unique class, and refusing every collection. Each class publishes one static class info, whose
 * address serves as its identity. Written and Read pass a collection through an in-memory stream,
 * while Short helps build the expected or damaged bytes by hand. Tests that read items back
 * register the classes first, because a stream holds class names, and unregister them at the end
 * since the registry outlives a single test.
 */
#include "foundation/XCollection.h"
#include "foundation/Assert.h"
#include "tests/foundation/FilerTestSupport.h"

#include <gtest/gtest.h>

using namespace tl::foundation;
using tl::testsupport::Bytes;
using tl::testsupport::Hex;

namespace {

// Fills the class info for TSelf, which must be default constructible for the factory lambda.
// Leaving canAddTo empty means no extra condition: TNoteItem does so and is accepted, while
// TRefusingItem passes a predicate that is false for every collection.
template <class TSelf>
TXCollectionItemClassInfo ItemClass(const char* name, TXCollectionItemClass parent, bool unique = false,
                                    std::function<bool(const TXCollection&)> canAddTo = {})
{
    return {name, parent, [] { return std::make_unique<TSelf>(); }, "", "", "", unique, std::move(canAddTo)};
}

class TNoteItem : public TXCollectionItem
{
public:
    static TXCollectionItemClass StaticClass()
    {
        // A function-local static is built once and keeps its address, so class infos can be
        // compared by pointer, as the ClassType checks below do.
        static const auto info = ItemClass<TNoteItem>("TNoteItem", TXCollectionItem::StaticClass());
        return &info;
    }
    TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

class TTagItem : public TXCollectionItem
{
public:
    static TXCollectionItemClass StaticClass()
    {
        static const auto info = ItemClass<TTagItem>("TTagItem", TXCollectionItem::StaticClass());
        return &info;
    }
    TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

class TUniqueItem : public TXCollectionItem
{
public:
    static TXCollectionItemClass StaticClass()
    {
        static const auto info = ItemClass<TUniqueItem>("TUniqueItem", TXCollectionItem::StaticClass(), true);
        return &info;
    }
    TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

class TUniqueChild : public TUniqueItem
{
public:
    static TXCollectionItemClass StaticClass()
    {
        // Naming TUniqueItem as parent is what lets the collection see this class as a descendant;
        // C++ inheritance alone would not put that link in the class info.
        static const auto info = ItemClass<TUniqueChild>("TUniqueChild", TUniqueItem::StaticClass(), true);
        return &info;
    }
    TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

class TRefusingItem : public TXCollectionItem
{
public:
    static TXCollectionItemClass StaticClass()
    {
        static const auto info = ItemClass<TRefusingItem>("TRefusingItem", TXCollectionItem::StaticClass(),
                                                          false, [](const TXCollection&) { return false; });
        return &info;
    }
    TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

std::string Written(TXCollection& collection)
{
    TMemoryStream stream;
    TWriter writer(stream);
    collection.WriteToFiler(writer);
    return stream.DataString();
}

void Read(TXCollection& collection, const std::string& bytes)
{
    TMemoryStream stream(bytes);
    TReader reader(stream);
    collection.ReadFromFiler(reader);
}

// Encodes a short string as tag 0x06, one length byte and the characters, so "a" becomes 06 01 61.
// The text must stay within 255 bytes to fit that length.
std::string Short(const std::string& text)
{
    return Bytes({0x06, int(text.size())}) + text;
}

} // namespace

TEST(TXCollectionTest, EmptyCollectionStreamsAndBothHeaderFormsReadBack)
{
    TXCollection collection(nullptr);
    // Tag 0x04 starts a 32-bit integer whose four bytes spell XCOL; then come two one-byte
    // integers tagged 0x02, the archive version 1 and the item count 0.
    EXPECT_EQ(Hex(Written(collection)), Hex(Bytes({0x04, 0x58, 0x43, 0x4F, 0x4C, 0x02, 0x01, 0x02, 0x00})));
    TXCollection read(nullptr);
    Read(read, Written(collection));
    EXPECT_EQ(read.Count(), 0);
    EXPECT_EQ(read.ArchiveVersion(), 1);
    // Without the XCOL marker the first integer is already the item count, and the archive version
    // is reported as 0.
    Read(read, Bytes({0x02, 0x00}));
    EXPECT_EQ(read.ArchiveVersion(), 0);
    Read(read, ""); // an unreadable header is the older form with no items
    EXPECT_EQ(read.Count(), 0);
}

TEST(TXCollectionTest, ItemsStreamWithTheirClassesByNameThenByIndex)
{
    RegisterXCollectionItemClass(TNoteItem::StaticClass());
    RegisterXCollectionItemClass(TTagItem::StaticClass());
    TXCollection collection(nullptr);
    collection.CreateItem(TNoteItem::StaticClass()).SetName("a");
    collection.CreateItem(TTagItem::StaticClass()).SetName("b");
    collection.CreateItem(TNoteItem::StaticClass()).SetName("\xC3\xA9t\xC3\xA9");
    // A class is written by name at its first use and by zero-based index afterwards. The third
    // item therefore starts with 02 00, pointing back to TNoteItem, followed by its own archive
    // version 0. Its non-ASCII name uses tag 0x14 with a four-byte little-endian length, 5,
    // counting UTF-8 bytes rather than the three characters.
    const std::string expected = Bytes({0x04, 'X', 'C', 'O', 'L', 0x02, 0x01, 0x02, 0x03}) +
                                 Short("TNoteItem") + Bytes({0x02, 0x00}) + Short("a") + Short("TTagItem") +
                                 Bytes({0x02, 0x00}) + Short("b") +
                                 Bytes({0x02, 0x00, 0x02, 0x00, 0x14, 5, 0, 0, 0}) + "\xC3\xA9t\xC3\xA9";
    const std::string bytes = Written(collection);
    EXPECT_EQ(Hex(bytes), Hex(expected));

    TXCollection read(nullptr);
    // Reading replaces the contents: this item must be gone afterwards, giving a count of 3 and
    // not 4.
    read.CreateItem(TTagItem::StaticClass()).SetName("old");
    Read(read, bytes);
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read[0].ClassType(), TNoteItem::StaticClass());
    EXPECT_EQ(read[1].ClassType(), TTagItem::StaticClass());
    EXPECT_EQ(read[2].GetName(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(read[2].Owner(), &read);
    UnregisterXCollectionItemClass(TNoteItem::StaticClass());
    UnregisterXCollectionItemClass(TTagItem::StaticClass());
}

TEST(TXCollectionTest, DamagedStreamsAreRefusedAndKeepTheItems)
{
    RegisterXCollectionItemClass(TNoteItem::StaticClass());
    RegisterXCollectionItemClass(TUniqueItem::StaticClass());
    const std::string header = Bytes({0x04, 'X', 'C', 'O', 'L', 0x02, 0x01});
    struct TCase
    {
        std::string Bytes;
        const char* Message;
    };
    const TCase cases[] = {
        {header + Bytes({0x02, 0x01}) + Short("TGhost"),
         "Class 'TGhost' unknown. Add the relevant unit to your \"uses\"."},
        // Control bytes of the file are shown as escapes, and a NUL does not cut the message.
        {header + Bytes({0x02, 0x01}) + Short(std::string("T\x1B[2J\r\x7F\0x", 9)),
         "Class 'T\\x1B[2J\\r\\x7F\\x00x' unknown. Add the relevant unit to your \"uses\"."},
        {header + Bytes({0x02, 0x01, 0x02, 0x00}), "Invalid classlistIndex: 0"},
        {header + Bytes({0x02, 0x02}) + Short("TNoteItem") + Bytes({0x02, 0x00}) + Short("a") +
             Bytes({0x02, 0x05}),
         "Invalid classlistIndex: 5"},
        {header + Bytes({0x02, 0x01}) + Short("TNoteItem") + Bytes({0x02, 0x01}) + Short("a"),
         "TNoteItem : unknown archive version 1"},
        {header + Bytes({0x02, 0x02}) + Short("TUniqueItem") + Bytes({0x02, 0x00}) + Short("a") +
             Bytes({0x02, 0x00, 0x02, 0x00}) + Short("b"),
         "Addition of TUniqueItem to TXCollection rejected."},
        {header + Bytes({0x03, 0x00, 0x80}), "Invalid XCollection item count -32768"},
        {header + Bytes({0x02, 0x7F}) + Short("TNoteItem") + Bytes({0x02, 0x00}) + Short("a"),
         "Stream read error (1 bytes wanted, 0 left)"},
    };
    TXCollection collection(nullptr);
    TXCollectionItem& kept = collection.CreateItem(TNoteItem::StaticClass());
    for (const TCase& c : cases) {
        try {
            Read(collection, c.Bytes);
            ADD_FAILURE() << "no exception for " << Hex(c.Bytes);
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        ASSERT_EQ(collection.Count(), 1);
        // Comparing addresses proves the original object survived the failed read, not merely an
        // equal replacement.
        EXPECT_EQ(&collection[0], &kept);
    }
    UnregisterXCollectionItemClass(TNoteItem::StaticClass());
    UnregisterXCollectionItemClass(TUniqueItem::StaticClass());
}

TEST(TXCollectionTest, UniqueAndRefusingClassesAreKeptOut)
{
    TXCollection collection(nullptr);
    collection.CreateItem(TUniqueChild::StaticClass());
    EXPECT_FALSE(collection.CanAdd(TUniqueItem::StaticClass())); // a descendant is present
    EXPECT_FALSE(collection.CanAdd(TUniqueChild::StaticClass()));
    EXPECT_FALSE(collection.CanAdd(TRefusingItem::StaticClass()));
    EXPECT_TRUE(collection.CanAdd(TNoteItem::StaticClass()));
    try {
        collection.CreateItem(TRefusingItem::StaticClass());
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test that leaves the line number in the message free to change.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Addition of TRefusingItem to TXCollection rejected. (XCollection, line ", 0),
                  0u);
    }
    EXPECT_EQ(collection.Count(), 1);
    // The TUniqueChild already present satisfies a request for its parent class, so nothing new is
    // created.
    EXPECT_EQ(&collection.GetOrCreate(TUniqueItem::StaticClass()), &collection[0]);
}

TEST(TXCollectionTest, ItemsMoveNameAndIndexWithinAndAcrossCollections)
{
    TXCollection first(nullptr);
    TXCollection second(nullptr);
    TXCollectionItem& a = first.CreateItem(TNoteItem::StaticClass());
    TXCollectionItem& b = first.CreateItem(TNoteItem::StaticClass());
    a.SetName("Alpha");
    b.SetName("beta");
    // Moving the first item up or the last one down changes nothing and raises no error.
    a.MoveUp();
    b.MoveDown();
    EXPECT_EQ(a.Index(), 0);
    EXPECT_EQ(b.Index(), 1);
    b.MoveUp();
    EXPECT_EQ(b.Index(), 0);
    EXPECT_EQ(first.IndexOfName("alpha"), -1);
    EXPECT_EQ(first.IndexOfName("Alpha"), 1);
    EXPECT_EQ(a.GetNamePath(), "TXCollection[1]");

    // Adding an item that belongs to another collection moves it: it gets index 0 and a new owner
    // here, and the first collection drops from two items to one.
    EXPECT_EQ(second.Add(a), 0);
    EXPECT_EQ(a.Owner(), &second);
    EXPECT_EQ(first.Count(), 1);
    // Assign replaces the contents with copies, so "beta" takes the place of "Alpha" and is a
    // different object from b.
    second.Assign(&first);
    ASSERT_EQ(second.Count(), 1);
    EXPECT_EQ(second[0].GetName(), "beta");
    EXPECT_NE(&second[0], &b);
    second.Remove(&second[0]);
    EXPECT_EQ(second.Count(), 0);
    // On an empty collection the two calls fail differently: Delete raises an assertion, GetItems
    // a list error.
    EXPECT_THROW(second.Delete(0), EAssertionFailed);
    EXPECT_THROW((void)second.GetItems(0), EListError);
}
