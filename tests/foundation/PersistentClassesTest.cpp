/*
 * Pins the exact bytes of the binary filer and what the persistent classes do with such bytes. The
 * filer tests write through a TBinaryWriter into a memory stream, compare the result with bytes
 * spelled out by hand and read them back through a TBinaryReader. The object tests work on whole
 * archives held in strings, which makes it easy to expect, alter or cut one short. The list tests
 * also watch ownership: a static counter in TCountedObject shows which objects a list has freed
 * and which it has left alone.
 */
#include "foundation/PersistentClasses.h"
#include "foundation/VectorLists.h"
#include "tests/foundation/FilerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace tl::foundation;
using tl::testsupport::Bytes;
using tl::testsupport::Hex;
using tl::testsupport::WideString;

namespace {

// Runs write on a fresh stream and returns what reached it. The string is taken while the writer
// still exists, so bytes held back until its destruction would be missing here.
std::string Written(const std::function<void(TBinaryWriter&)>& write)
{
    TMemoryStream stream;
    TBinaryWriter writer(stream);
    write(writer);
    return stream.DataString();
}

} // namespace

// ---- Binary writer and reader ------------------------------------------------------------------

struct TIntegerCase
{
    std::int32_t Value;
    std::string Bytes;
};

TEST(TBinaryFilerTest, IntegersTakeTheSmallestFormAndReadBackSignExtended)
{
    // Each pair sits on both sides of a width limit. 128 needs the two-byte form because a lone
    // 0x80 already means -128; the payload is little-endian, so 32768 is 00 80 00 00.
    const TIntegerCase cases[] = {
        {0, Bytes({0x02, 0x00})},
        {127, Bytes({0x02, 0x7F})},
        {-128, Bytes({0x02, 0x80})},
        {128, Bytes({0x03, 0x80, 0x00})},
        {-129, Bytes({0x03, 0x7F, 0xFF})},
        {32767, Bytes({0x03, 0xFF, 0x7F})},
        {32768, Bytes({0x04, 0x00, 0x80, 0x00, 0x00})},
        {-32769, Bytes({0x04, 0xFF, 0x7F, 0xFF, 0xFF})},
        {INT32_MIN, Bytes({0x04, 0x00, 0x00, 0x00, 0x80})},
    };
    for (const TIntegerCase& c : cases) {
        const std::string bytes = Written([&](TBinaryWriter& w) { w.WriteInteger(c.Value); });
        EXPECT_EQ(Hex(bytes), Hex(c.Bytes)) << c.Value;
        TMemoryStream stream(bytes);
        TBinaryReader reader(stream);
        EXPECT_EQ(reader.ReadInteger(), c.Value);
    }
    // The same -1 in one byte and in two, the second wider than the writer would choose. The
    // reader must extend the sign from the width the tag gives: unsigned, these would read as 255
    // and 65535.
    TMemoryStream minusOne(Bytes({0x02, 0xFF, 0x03, 0xFF, 0xFF}));
    TBinaryReader reader(minusOne);
    EXPECT_EQ(reader.ReadInteger(), -1);
    EXPECT_EQ(reader.ReadInteger(), -1);
}

TEST(TBinaryFilerTest, StringsBooleansListsAndFloatsHaveTheirExactBytes)
{
    // The count after 0x12 is in 16-bit units, not bytes: 3 for "abc", which takes six bytes.
    EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteString("abc"); })),
              Hex(Bytes({0x12, 3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0})));
    EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteString(""); })), Hex(Bytes({0x12, 0, 0, 0, 0})));
    EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteAnsiString("ab"); })),
              Hex(Bytes({0x06, 2, 'a', 'b'})));
    // A length of 256 no longer fits the one-byte count of the short form, so the tag changes and
    // the count takes four bytes, 00 01 00 00. Only this head is compared.
    EXPECT_EQ(Written([](TBinaryWriter& w) { w.WriteAnsiString(std::string(256, 'x')); }).substr(0, 5),
              Bytes({0x0C, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Hex(Written([](TBinaryWriter& w) {
                  w.WriteBoolean(false);
                  w.WriteBoolean(true);
                  w.WriteListBegin();
                  w.WriteListEnd();
              })),
              Hex(Bytes({0x08, 0x09, 0x01, 0x00})));
    // The payload is the ten-byte extended format: a 64-bit mantissa whose top bit is the explicit
    // leading 1, then the exponent 0x3FFF, which is the bias and so stands for 2^0.
    EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteFloat(1.0L); })),
              Hex(Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F})));

    // A double's 53 mantissa bits fit in the 64 stored, so the values must come back exactly
    // equal, without a tolerance. The fixed seed repeats the same values on each run.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> values(-1e30, 1e30);
    for (int i = 0; i < 200; ++i) {
        const TExtended x = values(random);
        TMemoryStream stream(Written([&](TBinaryWriter& w) { w.WriteFloat(x); }));
        TBinaryReader reader(stream);
        EXPECT_EQ(reader.ReadFloat(), x);
    }
}

TEST(TBinaryFilerTest, ReaderAcceptsEveryStringFormAndPeeksWithoutConsuming)
{
    // ReadString returns UTF-8 whatever form was stored, so the single byte E9 and the pair C3 A9
    // give the same text. The unit of the count follows the tag: 2 means two bytes for UTF-8, but
    // two 16-bit units for D83D DE00, which is U+1F600.
    const std::string bytes = Bytes({0x06, 3, 'a',  'b', 'c',             // short 8-bit
                                     0x0C, 1, 0,    0,   0,   0xE9,       // long 8-bit, Windows-1252 e-acute
                                     0x06, 1, 0x80,                       // the euro sign of the code page
                                     0x14, 2, 0,    0,   0,   0xC3, 0xA9, // UTF-8
                                     0x12, 2, 0,    0,   0,   0x3D, 0xD8, 0x00, 0xDE, // UTF-16 pair
                                     0x00});
    TMemoryStream stream(bytes);
    TBinaryReader reader(stream);
    EXPECT_EQ(reader.ReadString(), "abc");
    EXPECT_EQ(reader.ReadString(), "\xC3\xA9");
    EXPECT_EQ(reader.ReadString(), "\xE2\x82\xAC");
    EXPECT_EQ(reader.ReadString(), "\xC3\xA9");
    EXPECT_EQ(reader.ReadString(), "\xF0\x9F\x98\x80");
    // Asked twice on purpose: had the first call consumed the 0x00, neither the second nor
    // ReadListEnd would find it.
    EXPECT_TRUE(reader.EndOfList());
    EXPECT_TRUE(reader.EndOfList());
    reader.ReadListEnd();
}

TEST(TBinaryFilerTest, WrongTagRaisesTheReadTypeErrorPastTheTag)
{
    TMemoryStream stream(Bytes({0x02, 0x05}));
    TBinaryReader reader(stream);
    try {
        (void)reader.ReadBoolean();
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "TBinaryReader, read type error");
    }
    // The tag is consumed before its type is judged, and the payload 05 is still unread. A caller
    // that catches the error cannot simply read the same value again as another type.
    EXPECT_EQ(stream.Position(), 1);
}

struct TUtf8Case
{
    const char* Name;
    std::string Bytes;
    std::u16string Wide;
};

TEST(Utf8BytesToWideTest, DecodesValidTextAndReplacesWhatCannotBeText)
{
    // A broken sequence becomes one U+FFFD as a whole, not one for each byte: the two bytes left
    // of a cut three-byte form give one, and so do all six of the longest form. F7 BF BF BF would
    // be 1FFFFF, above the limit 10FFFF.
    const TUtf8Case cases[] = {
        {"two bytes", Bytes({0xC3, 0xA9}), u"\u00E9"},
        {"four bytes", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
        {"ascii", "Az", u"Az"},
        {"cut short", Bytes({'a', 0xE2, 0x82}), u"a\uFFFD"},
        {"beyond Unicode", Bytes({0xF7, 0xBF, 0xBF, 0xBF}), u"\uFFFD"},
        {"six bytes", Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), u"\uFFFD"},
    };
    for (const TUtf8Case& c : cases)
        EXPECT_EQ(Utf8BytesToWide(c.Bytes), c.Wide) << c.Name;
}

TEST(TBinaryFilerTest, StringListsRoundTripWithTheirAttachedValues)
{
    const TStrings strings = {{"one", 1}, {"deux", -7}, {"", 100000}};
    const std::string bytes = Written([&](TBinaryWriter& w) { w.WriteTStrings(&strings, true); });
    TMemoryStream stream(bytes);
    TBinaryReader reader(stream);
    // The old entry must vanish: reading replaces the content, and appending would give four
    // entries.
    TStrings read = {{"old", 0}};
    reader.ReadTStrings(read);
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].Text, strings[i].Text);
        EXPECT_EQ(read[i].Object, strings[i].Object);
    }
    // A null list is accepted and written as the boolean false and the integer 0.
    EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteTStrings(nullptr, false); })),
              Hex(Bytes({0x08, 0x02, 0x00})));
}

// ---- Persistent objects ------------------------------------------------------------------------

namespace {

// Counts live instances, so that a test can see which objects a list freed.
class TCountedObject : public TPersistentObject
{
public:
    TCountedObject() { ++Alive; }
    ~TCountedObject() override { --Alive; }
    const char* ClassName() const override { return "TCountedObject"; }
    std::unique_ptr<TPersistentObject> NewInstance() const override
    {
        return std::make_unique<TCountedObject>();
    }
    void WriteToFiler(TVirtualWriter& writer) const override { writer.WriteInteger(FValue); }
    void ReadFromFiler(TVirtualReader& reader) override { FValue = reader.ReadInteger(); }
    std::int32_t FValue = 0;
    // Shared by all tests of the program. Some compare it with absolute numbers, so a test that
    // leaks an instance can make another one fail.
    static inline int Alive = 0;
};

// Saving writes a constant 5 and loading stores into FRead, so a changed FRead can only come from
// a load.
class TSignedObject : public TPersistentObject
{
public:
    std::string FileSignature() const override { return "abc"; }
    void WriteToFiler(TVirtualWriter& writer) const override { writer.WriteInteger(5); }
    void ReadFromFiler(TVirtualReader& reader) override { FRead = reader.ReadInteger(); }
    std::int32_t FRead = 0;
};

// The new list has no owner yet; the tests add it to a TPersistentObjectList, whose Clean frees
// it.
TAffineVectorList* AffineList(std::initializer_list<TVector3f> items)
{
    auto* list = new TAffineVectorList;
    for (const TVector3f& v : items)
        list->Add(v);
    return list;
}

// Builds the expected archive by hand, so that it does not depend on the writer under test. The
// item count goes into a one-byte integer, which limits it to 127 items; the vectors are copied as
// they lie in memory.
std::string AffineArchive(std::initializer_list<TVector3f> items)
{
    std::string s = Bytes({0x02, 0x00, 0x02, int(items.size()), 0x02, 0x0C});
    for (const TVector3f& v : items)
        s.append(reinterpret_cast<const char*>(&v), sizeof v);
    return s + Bytes({0x02, 0x00});
}

} // namespace

TEST(TPersistentObjectTest, SignatureLeadsTheArchiveAndAMismatchIsRefused)
{
    TSignedObject object;
    // The signature stands as bare characters, with neither tag nor length before the first value.
    EXPECT_EQ(Hex(object.SaveToString()), Hex(Bytes({'a', 'b', 'c', 0x02, 0x05})));
    object.LoadFromString(Bytes({'a', 'b', 'c', 0x02, 0x09}));
    EXPECT_EQ(object.FRead, 9);
    try {
        object.LoadFromString(Bytes({'x', 'b', 'c', 0x02, 0x01}));
        FAIL() << "no exception";
    } catch (const EInvalidFileSignature& e) {
        EXPECT_STREQ(e.what(), "Invalid file signature");
    }
    // Still 9 and not 1: the signature is checked before any value reaches the object.
    EXPECT_EQ(object.FRead, 9);
    EXPECT_THROW(object.LoadFromString("ab"), EInvalidFileSignature);
}

TEST(TPersistentObjectTest, UnknownArchiveVersionNamesTheClass)
{
    TAffineVectorList list;
    try {
        // These are the bytes of AffineArchive({}) with the first integer changed from 0 to 1, so
        // only the version can be refused.
        list.LoadFromString(Bytes({0x02, 0x01, 0x02, 0x00, 0x02, 0x0C, 0x02, 0x00}));
        FAIL() << "no exception";
    } catch (const EFilerException& e) {
        EXPECT_STREQ(e.what(), "TAffineVectorList : unknown archive version 1");
    }
}

TEST(TPersistentObjectListTest, ArchiveOfNilAndTwoListsHasTheExactBytesAndReadsBack)
{
    TPersistentObjectList list;
    list.Add(nullptr);
    list.Add(AffineList({{1, 2, 3}}));
    list.Add(AffineList({}));
    // The nil entry is a false followed by the integer 0. The first vector list is preceded by its
    // class name in full, the second only by index 0, which refers back to that name.
    const std::string expected = Bytes({0x02, 0x00, 0x01, 0x08, 0x02, 0x00}) +
                                 WideString("TAffineVectorList") + AffineArchive({{1, 2, 3}}) +
                                 Bytes({0x02, 0x00}) + AffineArchive({}) + Bytes({0x00});
    const std::string archive = list.SaveToString();
    EXPECT_EQ(Hex(archive), Hex(expected));

    TPersistentObjectList read;
    read.Add(new TCountedObject);
    read.Add(new TCountedObject);
    ASSERT_EQ(TCountedObject::Alive, 2);
    read.LoadFromString(archive);
    EXPECT_EQ(TCountedObject::Alive, 0); // what the list held was freed first
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read[0], nullptr);
    const auto* first = dynamic_cast<TAffineVectorList*>(read[1]);
    const auto* second = dynamic_cast<TAffineVectorList*>(read[2]);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->Count(), 1);
    EXPECT_TRUE(IdenticalVector3f(first->Get(0), {1, 2, 3}));
    EXPECT_EQ(second->Count(), 0);
    read.Clean();
    list.Clean();
}

TEST(TPersistentObjectListTest, StoredAddressesComeBackAsEmptyEntries)
{
    TPersistentObjectList list;
    // The true tag is followed by the integer 0x12345678, an address that means nothing to the
    // reading process. The value is dropped but the entry stays, so later entries would keep their
    // positions.
    list.LoadFromString(Bytes({0x02, 0x00, 0x01, 0x09, 0x04, 0x78, 0x56, 0x34, 0x12, 0x00}));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], nullptr);
}

TEST(TPersistentObjectListTest, FailedReadLeavesTheListAsItWas)
{
    // Without this the last two archives would already fail at the class lookup, like the third,
    // and never reach the fault they are there for.
    RegisterPersistentClass("TCountedObject", &CreatePersistent<TCountedObject>);
    TPersistentObjectList list;
    auto* kept = new TCountedObject;
    list.Add(kept);
    // In the last two, an object has already been created and has read its value 1 when the fault
    // appears, so the failed load has to free it.
    const std::string cases[] = {
        Bytes({0x02, 0x00, 0x01, 0x02, 0x00, 0x00}), // class index before any class
        Bytes({0x02, 0x00, 0x01, 0x05}),             // a tag no entry starts with
        Bytes({0x02, 0x00, 0x01}) + WideString("TNoSuchClass") + Bytes({0x00}),
        Bytes({0x02, 0x00, 0x01}) + WideString("TCountedObject") + Bytes({0x02, 0x01, 0x02, 0x03}), // index 3
        Bytes({0x02, 0x00, 0x01}) + WideString("TCountedObject") + Bytes({0x02, 0x01}), // no list end
    };
    for (const std::string& archive : cases) {
        EXPECT_THROW(list.LoadFromString(archive), EFilerException) << Hex(archive);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list[0], kept);
        EXPECT_EQ(TCountedObject::Alive, 1);
    }
    // The loop above has shown that these archives throw, so only the messages are left to check
    // and no FAIL is needed.
    try {
        list.LoadFromString(cases[1]);
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Broken ObjectList archive");
    }
    try {
        list.LoadFromString(cases[2]);
    } catch (const EClassNotFound& e) {
        EXPECT_STREQ(e.what(), "Class 'TNoSuchClass' not found");
    }
    list.Clean();
}

TEST(TPersistentObjectListTest, EntryOperationsKeepOrderAndFreeOnlyWhenAsked)
{
    // These live on the stack, so the list holding them may be emptied with Clear but not with
    // Clean, which would delete them.
    TCountedObject p, q, r, s;
    TPersistentObjectList list;
    for (TObject* o : {(TObject*)nullptr, (TObject*)&p, (TObject*)nullptr, (TObject*)&q, (TObject*)nullptr})
        list.Add(o);
    list.Pack();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], &p);
    EXPECT_EQ(list[1], &q);

    TPersistentObjectList nils;
    nils.AddNils(2);
    nils.Pack();
    EXPECT_EQ(nils.Count(), 0);

    EXPECT_EQ(list.AddObjects(nullptr), 0);
    EXPECT_EQ(list.Count(), 2);

    list.Add(&r);
    // A capacity below the count cuts the list from its end: of p, q and r only p stays.
    list.SetCapacity(1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], &p);

    list.Clear();
    for (TObject* o : {(TObject*)&p, (TObject*)&q, (TObject*)&r, (TObject*)&s})
        list.Add(o);
    // Move takes the entry out and puts it back at the target index, shifting those between: p q r
    // s becomes q r s p.
    list.Move(0, 3);
    EXPECT_EQ(list[0], &q);
    EXPECT_EQ(list[3], &p);
    list.Move(3, 0);
    EXPECT_EQ(list[0], &p);
    EXPECT_EQ(list.Remove(&r), 2);
    EXPECT_EQ(list.Remove(&r), -1);
    EXPECT_EQ(list.Pop(), &s);
    list.Clear();
    EXPECT_EQ(list.Pop(), nullptr);

    // The four objects on the stack are counted too, so the checks are relative to this number.
    const int alive = TCountedObject::Alive;
    for (int i = 0; i < 4; ++i)
        list.Add(new TCountedObject);
    TObject* first = list[0];
    TObject* last = list[3];
    // Both indices are inclusive: entries 1 and 2 are freed and the last one closes up to index 1.
    list.DeleteAndFreeItems(1, 2);
    EXPECT_EQ(TCountedObject::Alive, alive + 2);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[1], last);
    list.Clean();
    EXPECT_EQ(TCountedObject::Alive, alive);
}

TEST(TPersistentObjectListTest, SortOrdersLikeTheStandardSort)
{
    std::mt19937 random(3);
    // Owns the objects; the list only borrows them, and its destruction leaves them alone.
    std::vector<std::unique_ptr<TCountedObject>> objects;
    TPersistentObjectList list;
    std::vector<std::int32_t> expected;
    for (int i = 0; i < 1000; ++i) {
        objects.push_back(std::make_unique<TCountedObject>());
        // With 1000 objects and only 200 possible values, many are equal. The check compares
        // values alone, so the order among equal objects is left open.
        objects.back()->FValue = std::int32_t(random() % 200);
        expected.push_back(objects.back()->FValue);
        list.Add(objects.back().get());
    }
    list.Sort([](TObject* a, TObject* b) {
        const auto x = static_cast<TCountedObject*>(a)->FValue;
        const auto y = static_cast<TCountedObject*>(b)->FValue;
        return x < y ? -1 : x > y ? 1 : 0;
    });
    std::sort(expected.begin(), expected.end());
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(static_cast<TCountedObject*>(list[i])->FValue, expected[std::size_t(i)]);
}

TEST(TPersistentObjectTest, AssignAndCloneCopyThroughAnArchive)
{
    TAffineVectorList source;
    source.Add(1.0f, 2.0f, 3.0f);
    const auto clone = source.CreateClone();
    const auto* copy = dynamic_cast<TAffineVectorList*>(clone.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->Count(), 1);
    EXPECT_TRUE(IdenticalVector3f(copy->Get(0), {1, 2, 3}));
    // The source is of another class, and Assign refuses it with an exception.
    TSignedObject other;
    EXPECT_THROW(other.Assign(&source), EConvertError);
}
