/*
 * Exercises the growable lists of integers, floats, vectors and quaternions through their shared
 * base: how blocks grow, when the revision counter moves, how items are moved, and how archives
 * are written and read back. Many tests walk a table of named actions, running each on fresh lists
 * and comparing the outcome with numbers in the row. The revision counter does not move with every
 * change, so the tests fix its exact steps for each operation. Refused calls are followed by a
 * check that the list still holds what it held before.
 */
#include "foundation/VectorLists.h"
#include "foundation/Assert.h"
#include "tests/foundation/FilerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace tl::foundation;
using tl::testsupport::Bytes;
using tl::testsupport::Hex;

namespace {

// Copies the items out, so the result stays valid when the list later grows or moves its block.
std::vector<std::int32_t> Items(const TIntegerList& list)
{
    return {list.List(), list.List() + list.Count()};
}

// Clear also gives up the block, so each call starts growing again from capacity 0.
void Fill(TIntegerList& list, std::initializer_list<std::int32_t> items)
{
    list.Clear();
    for (const std::int32_t i : items)
        list.Add(i);
}

} // namespace

// ---- Growth ------------------------------------------------------------------------------------

struct TGrowthCase
{
    const char* Name;
    // Runs on a new, empty list, so Count and Capacity below are final totals and not differences.
    std::function<void(TIntegerList&)> Action;
    std::int32_t Count;
    std::int32_t Capacity;
};

TEST(TBaseListTest, GrowthFollowsTheStepCountFirstAndExactRules)
{
    // Single adds grow the block in steps of 16, so the seventeenth item takes it to 32. Calls
    // that know their final count reserve just that: AddNulls(20) gives a capacity of 20, not 32.
    const TGrowthCase cases[] = {
        {"one add", [](TIntegerList& l) { l.Add(1); }, 1, 16},
        {"sixteen adds",
         [](TIntegerList& l) {
             for (int i = 0; i < 16; ++i)
                 l.Add(i);
         },
         16, 16},
        {"seventeen adds",
         [](TIntegerList& l) {
             for (int i = 0; i < 17; ++i)
                 l.Add(i);
         },
         17, 32},
        {"two-value add at 15 of 16",
         [](TIntegerList& l) {
             for (int i = 0; i < 15; ++i)
                 l.Add(i);
             // Adds two values at once: 15 + 2 = 17 no longer fits into 16, so one more step is
             // taken.
             l.Add(1, 2);
         },
         17, 32},
        {"AddNulls", [](TIntegerList& l) { l.AddNulls(20); }, 20, 20},
        {"AddSerie", [](TIntegerList& l) { l.AddSerie(0, 1, 5); }, 5, 5},
        {"Count setter", [](TIntegerList& l) { l.SetCount(5); }, 5, 5},
        {"Flush keeps the block",
         [](TIntegerList& l) {
             l.AddNulls(20);
             l.Flush();
         },
         0, 20},
        {"Clear releases it",
         [](TIntegerList& l) {
             l.AddNulls(20);
             l.Clear();
         },
         0, 0},
        {"Capacity below Count cuts Count",
         [](TIntegerList& l) {
             l.AddNulls(5);
             l.SetCapacity(2);
         },
         2, 2},
        {"AdjustCapacityToAtLeast",
         [](TIntegerList& l) {
             l.AdjustCapacityToAtLeast(7);
             // Asking for less than the 7 already there changes nothing.
             l.AdjustCapacityToAtLeast(3);
         },
         0, 7},
        {"Delete never shrinks",
         [](TIntegerList& l) {
             l.AddNulls(3);
             l.Delete(0);
             // Two items are left after the first deletion; removing both empties the list while
             // its block of 3 stays.
             l.DeleteItems(0, 2);
         },
         0, 3},
    };
    for (const TGrowthCase& c : cases) {
        TIntegerList list;
        c.Action(list);
        EXPECT_EQ(list.Count(), c.Count) << c.Name;
        EXPECT_EQ(list.Capacity(), c.Capacity) << c.Name;
    }
}

TEST(TBaseListTest, SingleValueGrowsOneItemEarlierInFourByteLists)
{
    T4ByteList list;
    for (int i = 0; i < 15; ++i)
        list.Add(std::int32_t(i));
    // Fifteen items still fit with one slot to spare. The integer list in the growth table holds
    // sixteen at this capacity, whereas here the sixteenth single value already triggers the next
    // step.
    EXPECT_EQ(list.Capacity(), 16);
    list.Add(1.5f); // Count reaches Capacity: one more step
    EXPECT_EQ(list.Count(), 16);
    EXPECT_EQ(list.Capacity(), 32);
    // One list mixes integers and floats: a cell is read back in the form it was added in.
    EXPECT_EQ(list.Get(15).Float(), 1.5f);
}

TEST(TBaseListTest, CountSetterZeroFillsUnlessTold)
{
    TIntegerList list;
    // Leaves four sevens in the block, because Flush resets only the count. The zeros checked
    // below must therefore come from SetCount.
    list.AddSerie(7, 0, 4);
    list.Flush();
    list.SetCount(4);
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{0, 0, 0, 0}));
    // The negative count is refused before anything is changed, as the next check shows.
    EXPECT_THROW(list.SetCount(-1), EAssertionFailed);
    EXPECT_EQ(list.Count(), 4);
}

// ---- Revision ----------------------------------------------------------------------------------

struct TRevisionCase
{
    const char* Name;
    // Gets one list of each kind and works on just one of them, which lets a single table cover
    // four classes.
    std::function<void(TIntegerList&, T4ByteList&, TAffineVectorList&, TVectorList&)> Action;
    std::uint32_t Bumps; // on whichever list the action touches
};

TEST(TBaseListTest, RevisionMovesExactlyWithTheOperationsThatChangeIt)
{
    using I = TIntegerList;
    using B = T4ByteList;
    using A = TAffineVectorList;
    using V = TVectorList;
    // The classes differ: storing an item with Put moves the revision of a four-byte list but not
    // of an integer or vector list. A cache that watches Revision alone would miss an integer Add,
    // Insert, Put, Sort or Remove. The counts are exact, so an extra step in an operation fails
    // its row just as a missing one does.
    const TRevisionCase cases[] = {
        {"Integer Add", [](I& i, B&, A&, V&) { i.Add(9); }, 0},
        {"Integer Insert", [](I& i, B&, A&, V&) { i.Insert(1, 9); }, 0},
        {"Integer Put", [](I& i, B&, A&, V&) { i.Put(1, 9); }, 0},
        {"Integer Sort", [](I& i, B&, A&, V&) { i.Sort(); }, 0},
        {"Integer Remove", [](I& i, B&, A&, V&) { i.Remove(3); }, 0},
        {"Integer Pop", [](I& i, B&, A&, V&) { (void)i.Pop(); }, 1},
        {"Delete", [](I& i, B&, A&, V&) { i.Delete(0); }, 1},
        {"DeleteItems", [](I& i, B&, A&, V&) { i.DeleteItems(0, 2); }, 1},
        {"DeleteItems none", [](I& i, B&, A&, V&) { i.DeleteItems(0, 0); }, 0},
        {"Exchange", [](I& i, B&, A&, V&) { i.Exchange(0, 1); }, 1},
        {"Move", [](I& i, B&, A&, V&) { i.Move(0, 3); }, 1},
        {"Reverse of five", [](I& i, B&, A&, V&) { i.Reverse(); }, 3}, // two exchanges and one more
        {"Count setter", [](I& i, B&, A&, V&) { i.SetCount(3); }, 1},
        {"Capacity change", [](I& i, B&, A&, V&) { i.SetCapacity(40); }, 1},
        {"Capacity unchanged", [](I& i, B&, A&, V&) { i.SetCapacity(32); }, 0},
        {"AddNulls", [](I& i, B&, A&, V&) { i.AddNulls(2); }, 1},
        {"InsertNulls", [](I& i, B&, A&, V&) { i.InsertNulls(1, 2); }, 1},
        {"Assign",
         [](I& i, B&, A&, V&) {
             TIntegerList o;
             o.SetCapacity(5);
             o.Add(1);
             i.Assign(&o);
         },
         2},
        {"4Byte Add", [](I&, B& b, A&, V&) { b.Add(std::int32_t(1), 2, 3, 4); }, 1},
        {"4Byte Put", [](I&, B& b, A&, V&) { b.Put(0, T4ByteData::FromInt(1)); }, 1},
        {"Affine Add",
         [](I&, B&, A& a, V&) {
             a.Add(TVector3f{1, 2, 3});
         },
         1},
        {"Affine Add of nil", [](I&, B&, A& a, V&) { a.Add(static_cast<const TAffineVectorList*>(nullptr)); },
         1},
        {"Affine Pop", [](I&, B&, A& a, V&) { (void)a.Pop(); }, 2},
        {"Affine FindOrAdd new",
         [](I&, B&, A& a, V&) {
             a.FindOrAdd({7, 7, 7});
         },
         2},
        {"Affine Scale 1", [](I&, B&, A& a, V&) { a.Scale(1.0f); }, 0},
        {"Affine Scale 2", [](I&, B&, A& a, V&) { a.Scale(2.0f); }, 1},
        {"Affine Translate",
         [](I&, B&, A& a, V&) {
             a.Translate(TVector3f{1, 0, 0});
         },
         1},
        {"Vector Add", [](I&, B&, A&, V& v) { v.Add(1, 2, 3, 4); }, 0},
        {"Vector Put",
         [](I&, B&, A&, V& v) {
             v.Put(0, {1, 2, 3, 4});
         },
         0},
    };
    for (const TRevisionCase& c : cases) {
        TIntegerList i;
        T4ByteList b;
        TAffineVectorList a;
        TVectorList v;
        // Room for 32 items is made beforehand, so no action has to grow a block and the steps
        // counted belong to the operation itself. The "Capacity unchanged" row also relies on this
        // number.
        i.SetCapacity(32);
        b.SetCapacity(32);
        a.SetCapacity(32);
        v.SetCapacity(32);
        // Five items give every index in the table something to act on, and give Reverse a middle
        // item that stays in place.
        for (int k = 0; k < 5; ++k) {
            i.Add(k);
            b.Add(T4ByteData::FromInt(k));
            a.Add(TVector3f{float(k), 0, 0});
            v.Add(float(k), 0, 0, 0);
        }
        // Taken after the setup, which moves some counters itself. As an action touches one list,
        // the change of the sum is the change of that list.
        const std::uint32_t before = i.Revision() + b.Revision() + a.Revision() + v.Revision();
        c.Action(i, b, a, v);
        EXPECT_EQ(i.Revision() + b.Revision() + a.Revision() + v.Revision() - before, c.Bumps) << c.Name;
    }
    TIntegerList empty;
    // Even with nothing to exchange, Reverse takes its one closing step.
    empty.Reverse();
    EXPECT_EQ(empty.Revision(), 1u);
}

// ---- Raw item operations -----------------------------------------------------------------------

TEST(TBaseListTest, MoveExchangeAndReverseKeepEveryItemOnce)
{
    TIntegerList list;
    Fill(list, {'a', 'b', 'c', 'd', 'e'});
    // The second index is where the item ends up: 'a' lands at index 3, and the three items it
    // passes shift down by one.
    list.Move(0, 3);
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{'b', 'c', 'd', 'a', 'e'}));
    Fill(list, {'a', 'b', 'c', 'd', 'e'});
    // In the other direction the passed items shift up by one.
    list.Move(3, 0);
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{'d', 'a', 'b', 'c', 'e'}));
    list.Reverse();
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{'e', 'c', 'b', 'a', 'd'}));

    TAffineVectorList vectors; // 12-byte items go through the scratch item
    vectors.Add(1.0f, 0.0f, 0.0f);
    vectors.Add(2.0f, 0.0f, 0.0f);
    vectors.Add(3.0f, 0.0f, 0.0f);
    // 1, 2, 3 becomes 3, 1, 2 here, and the exchange of the last two then gives 3, 2, 1.
    vectors.Move(2, 0);
    vectors.Exchange(1, 2);
    EXPECT_EQ(vectors.Get(0).X, 3.0f);
    EXPECT_EQ(vectors.Get(1).X, 2.0f);
    EXPECT_EQ(vectors.Get(2).X, 1.0f);
}

TEST(TBaseListTest, UseMemoryMovesItemsAndGivesThemBackOnGrowth)
{
    TIntegerList list;
    Fill(list, {1, 2, 3});
    std::int32_t small[2];
    // Two slots cannot hold three items, so the list keeps its own block and the option stays
    // clear.
    list.UseMemory(small, sizeof small);
    EXPECT_FALSE(list.Options().test(std::size_t(TBaseListOption::bloExternalMemory)));
    std::int32_t range[8] = {};
    // The size is passed in bytes: eight integers of 4 bytes give a capacity of 8.
    list.UseMemory(range, sizeof range);
    EXPECT_TRUE(list.Options().test(std::size_t(TBaseListOption::bloExternalMemory)));
    EXPECT_EQ(list.Capacity(), 8);
    // The list now works directly in the caller's array, so that array must outlive this use.
    EXPECT_EQ(list.BaseList(), range);
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 2, 3}));
    for (int i = 4; i <= 9; ++i)
        list.Add(i); // the ninth item leaves the caller's memory
    EXPECT_NE(list.BaseList(), range);
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(range[7], 8); // caller memory is left as it was
}

TEST(TBaseListTest, AppendingAListToItselfDoublesIt)
{
    TIntegerList list;
    list.AddSerie(0, 1, 16); // full: appending moves the block
    list.Add(&list);
    // Stops before the loop if the count is wrong, since the loop reads all 32 indices.
    ASSERT_EQ(list.Count(), 32);
    for (std::int32_t i = 0; i < 32; ++i)
        ASSERT_EQ(list.Get(i), i % 16);
    // Starting at 30 with 32 items, only two of the five asked for exist.
    list.DeleteItems(30, 5); // a range past the end stops at Count
    EXPECT_EQ(list.Count(), 30);
}

TEST(TBaseListTest, AssignCopiesItemsOnlyFromTheSameClass)
{
    TIntegerList source;
    Fill(source, {5, 6});
    source.SetTagString("tag");
    TIntegerList same;
    // The class matches, so the items come along, and so does the tag string.
    same.Assign(&source);
    EXPECT_EQ(Items(same), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(same.TagString(), "tag");
    TSingleList other;
    // Three non-zero values, so that neither an untouched count nor leftover items can pass for
    // the result.
    other.Add(9.0f);
    other.Add(9.0f);
    other.Add(9.0f);
    other.Assign(&source);
    // From another class only the count is taken over. The items become zeros, because their bytes
    // would mean something else here.
    ASSERT_EQ(other.Count(), 2);
    EXPECT_EQ(other.Get(0), 0.0f);
    EXPECT_EQ(other.Get(1), 0.0f);
    // Assigning nullptr empties the list and releases its block too.
    other.Assign(nullptr);
    EXPECT_EQ(other.Capacity(), 0);
}

// ---- Archives ----------------------------------------------------------------------------------

TEST(TBaseListTest, ArchivesHaveTheirExactBytesAndReadBack)
{
    struct TCase
    {
        const char* Name;
        // Called twice per row: once for the list to save, and once for a target of the same class
        // to load into.
        std::function<std::unique_ptr<TBaseList>()> Make;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"integers 1 2",
         [] {
             auto l = std::make_unique<TIntegerList>();
             l->Add(1);
             l->Add(2);
             return l;
         },
         Bytes({0x02, 0x00, 0x02, 0x02, 0x02, 0x04, 1, 0, 0, 0, 2, 0, 0, 0})},
        {"empty integers", [] { return std::make_unique<TIntegerList>(); },
         Bytes({0x02, 0x00, 0x02, 0x00, 0x02, 0x04})},
        {"empty affine", [] { return std::make_unique<TAffineVectorList>(); },
         Bytes({0x02, 0x00, 0x02, 0x00, 0x02, 0x0C, 0x02, 0x00})},
        {"one texture point",
         [] {
             auto l = std::make_unique<TTexPointList>();
             l->Add(0.5f, 0.25f);
             return l;
         },
         Bytes({0x02, 0x00, 0x02, 0x01, 0x02, 0x08, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E})},
        {"bytes",
         [] {
             auto l = std::make_unique<TByteList>();
             l->Add(7);
             return l;
         },
         Bytes({0x02, 0x00, 0x02, 0x01, 0x02, 0x01, 7})},
    };
    for (const TCase& c : cases) {
        const auto list = c.Make();
        const std::string archive = list->SaveToString();
        // Compared as hex, so that a mismatch prints as readable text and not as raw control
        // bytes.
        EXPECT_EQ(Hex(archive), Hex(c.Bytes)) << c.Name;
        const auto read = c.Make();
        // Emptied so that whatever is found after loading comes from the archive and not from
        // Make.
        read->Clear();
        // Read after Clear, so that the change seen below is owed to loading alone.
        const std::uint32_t revision = read->Revision();
        read->LoadFromString(archive);
        EXPECT_NE(read->Revision(), revision) << c.Name;
        // Saving again has to give the same bytes, which checks count, items and item size in one
        // comparison.
        EXPECT_EQ(read->SaveToString(), archive) << c.Name;
    }
}

TEST(TBaseListTest, ItemsPropertyIsTheArchiveInHex)
{
    TIntegerList list;
    Fill(list, {1, 2});
    TMemoryStream stream;
    TWriter writer(stream);
    list.WriteItemsProperty(writer);
    // The same archive as in the "integers 1 2" row above. Its 14 bytes become 28 hex digits, and
    // 28 is the length written in front of the text.
    EXPECT_EQ(stream.DataString(), Bytes({0x06, 28}) + "0200020202040100000002000000");

    TMemoryStream lower(Bytes({0x06, 28}) + "0200020202040300000004000000");
    TReader reader(lower);
    list.ReadItemsProperty(reader);
    // Reading replaces the items 1 and 2 instead of adding to them.
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{3, 4}));

    // Damaged text: a wrong item size, and hex that stops early (the archive is cut short there).
    for (const std::string text : {"02000202020C0100000002000000", "02000202020401000000020000zz"}) {
        // The length is taken from the text itself, so the damage lies in the content and not in
        // the framing.
        TMemoryStream damaged(Bytes({0x06, int(text.size())}) + text);
        TReader damagedReader(damaged);
        EXPECT_THROW(list.ReadItemsProperty(damagedReader), EReadError) << text;
        // A failed read must leave the earlier items in place, so nothing may be dropped before
        // the text has been accepted.
        EXPECT_EQ(Items(list), (std::vector<std::int32_t>{3, 4}));
    }
}

// ---- Scalar lists ------------------------------------------------------------------------------

TEST(TIntegerListTest, SortedSetOperations)
{
    TIntegerList list;
    Fill(list, {5, 3, 5, 1, 3});
    const std::int32_t capacity = list.Capacity();
    // Sorts to 1, 3, 3, 5, 5 and then keeps one of each. The spare capacity is not given back.
    list.SortAndRemoveDuplicates();
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 3, 5}));
    EXPECT_EQ(list.Capacity(), capacity);

    bool found = true;
    // 4 is missing from 1, 3, 5. With the second argument true the search returns the nearest
    // smaller item, the 3 at index 1, so only found tells a hit from a neighbour.
    EXPECT_EQ(list.BinarySearch(4, true, found), 1);
    EXPECT_FALSE(found);
    // The short form wants an exact match and gives -1 without one.
    EXPECT_EQ(list.BinarySearch(4), -1);
    EXPECT_EQ(list.BinarySearch(5, false, found), 2);
    EXPECT_TRUE(found);
    TIntegerList high;
    Fill(high, {5, 7});
    // Nothing in 5, 7 is smaller than 4, so even the nearest search has no index to give.
    EXPECT_EQ(high.BinarySearch(4, true, found), -1);

    // With the last argument true a value already present is not added again, and -1 says so.
    EXPECT_EQ(list.AddSorted(3, true), -1);
    // Otherwise the value goes in where it keeps the order, and its index is returned: 4 comes
    // after 1 and 3.
    EXPECT_EQ(list.AddSorted(4, false), 2);
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 3, 4, 5}));
    list.RemoveSorted(3);
    EXPECT_EQ(Items(list), (std::vector<std::int32_t>{1, 4, 5}));
}

TEST(TIntegerListTest, SortMatchesTheStandardSortOnManyDuplicates)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 random(11);
    TIntegerList ints;
    TInt64List longs;
    std::vector<std::int32_t> expectedInts;
    std::vector<std::int64_t> expectedLongs;
    for (int i = 0; i < 10000; ++i) {
        // Ten thousand draws from the 500 values -250 to 249 make about twenty copies of each.
        const auto v = std::int32_t(random() % 500) - 250;
        ints.Add(v);
        expectedInts.push_back(v);
        // Values from one v lie at most 2 apart, and those from different v lie about 2^33 apart.
        // Sorting them rightly therefore needs all 64 bits, sign included.
        const std::int64_t w = (std::int64_t(v) << 33) - std::int64_t(random() % 3); // negative high words
        longs.Add(w);
        expectedLongs.push_back(w);
    }
    std::sort(expectedInts.begin(), expectedInts.end());
    std::sort(expectedLongs.begin(), expectedLongs.end());
    TIntegerList sorted;
    // A separate list is sorted, so that SortAndRemoveDuplicates below still starts from unsorted
    // input.
    sorted.Assign(&ints);
    sorted.Sort();
    EXPECT_EQ(Items(sorted), expectedInts);
    ints.SortAndRemoveDuplicates();
    // std::unique drops only neighbours that are equal, so it depends on the sort above.
    expectedInts.erase(std::unique(expectedInts.begin(), expectedInts.end()), expectedInts.end());
    EXPECT_EQ(Items(ints), expectedInts);
    longs.SortAndRemoveDuplicates();
    expectedLongs.erase(std::unique(expectedLongs.begin(), expectedLongs.end()), expectedLongs.end());
    EXPECT_EQ(std::vector<std::int64_t>(longs.List(), longs.List() + longs.Count()), expectedLongs);
    // The first probe is certainly present; the second may or may not be, and the expected index
    // follows found either way.
    for (const std::int64_t probe : {expectedLongs[10], expectedLongs[10] + 1}) {
        bool found = false;
        const std::int32_t index = longs.BinarySearch(probe, true, found);
        const auto lower =
            std::lower_bound(expectedLongs.begin(), expectedLongs.end(), probe) - expectedLongs.begin();
        // lower_bound gives the first item that is not smaller than the probe. For a missing
        // probe, the nearest smaller item stands one place before it.
        EXPECT_EQ(index, found ? lower : lower - 1);
    }
}

TEST(TScalarListTest, ExtrasFromTheirEdges)
{
    TIntegerList ints;
    EXPECT_EQ(ints.MinInteger(), 0);
    // Popping an empty list gives 0, and the count stays at 0 instead of going negative.
    EXPECT_EQ(ints.Pop(), 0);
    EXPECT_EQ(ints.Count(), 0);
    // The arguments are start, step and count: 10, 10 - 3, and so on down to 1.
    ints.AddSerie(10, -3, 4);
    EXPECT_EQ(Items(ints), (std::vector<std::int32_t>{10, 7, 4, 1}));
    ints.AddSerie(10, -3, 0);
    EXPECT_EQ(ints.Count(), 4);
    // Only one item from index 0 is shifted: 10 + INT32_MAX passes the top by 10 and lands on
    // INT32_MIN + 9.
    ints.Offset(INT32_MAX, 0, 1); // wraps around
    EXPECT_EQ(ints.Get(0), INT32_MIN + 9);

    TSingleList singles;
    singles.Add(1.0f, 2.0f);
    singles.Add(3.0f);
    EXPECT_EQ(singles.Sum(), 6.0f);
    EXPECT_EQ(singles.Min(), 1.0f);
    EXPECT_EQ(singles.Max(), 3.0f);
    TSingleList two;
    two.Add(2.0f);
    try {
        singles.Offset(two);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SingleList count do not match");
    }
    // The counts are compared before any item is added, so both lists are unchanged after the
    // exception.
    EXPECT_EQ(singles.Get(0), 1.0f);
    EXPECT_EQ(two.Sum(), 2.0f);

    TDoubleList doubles;
    // 1 + 2^-30 needs more digits than a Single has, so it rounds to exactly 1.
    doubles.Add(1.0 + std::ldexp(1.0, -30));
    EXPECT_EQ(doubles.Max(), 1.0f); // the extreme is kept as a Single
    TDoubleList other;
    EXPECT_THROW(doubles.Offset(other), std::runtime_error);

    TLongWordList words;
    words.Add(5u);
    // The index is unsigned here, so "not found" is the largest value and not -1. A test for a
    // negative result would never see it.
    EXPECT_EQ(words.IndexOf(6), 0xFFFFFFFFu);
    EXPECT_EQ(words.IndexOf(5), 0u);

    T4ByteList cells;
    const std::uint32_t revision = cells.Revision();
    cells.SetCapacity(8);
    cells.Add(std::int32_t(1), 2, 3, 4);
    EXPECT_EQ(cells.Revision() - revision, 2u); // the capacity change and the add
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(cells.Get(i).Int(), i + 1);
    // The values of a multiple add are stored in argument order, so the last one comes off first.
    EXPECT_EQ(cells.Pop().Int(), 4);
}

TEST(TScalarListTest, IntegerKeyedQuickSortMovesObjectsWithTheirKeys)
{
    TPersistentObjectList objects;
    TPersistentObject p, q, r;
    objects.Add(&p);
    objects.Add(&q);
    objects.Add(&r);
    TSingleList keys;
    keys.Add(3.0f, 1.0f);
    keys.Add(2.0f);
    const std::uint32_t revision = keys.Revision();
    // Both bounds are inclusive, so 0 to 2 covers all three. The keys 3, 1, 2 belong to p, q, r,
    // which puts the objects in the order q, r, p.
    IntegerKeyedQuickSort(0, 2, keys, objects);
    EXPECT_EQ(keys.Get(0), 1.0f);
    EXPECT_EQ(keys.Get(1), 2.0f);
    EXPECT_EQ(keys.Get(2), 3.0f);
    EXPECT_EQ(objects[0], &q);
    EXPECT_EQ(objects[1], &r);
    EXPECT_EQ(objects[2], &p);
    // The keys have moved, yet the revision has not: whoever watches it does not notice this sort.
    EXPECT_EQ(keys.Revision(), revision);
}

// ---- Vector lists ------------------------------------------------------------------------------

TEST(TVectorListsTest, AddFormsAndLookups)
{
    TAffineVectorList affine;
    // The form with two coordinates sets Z to 0.
    affine.Add(1.0f, 2.0f);
    EXPECT_TRUE(IdenticalVector3f(affine.Get(0), {1, 2, 0}));
    affine.Add(std::int32_t(4), 5, 6);
    EXPECT_TRUE(IdenticalVector3f(affine.Get(1), {4, 5, 6}));
    TAffineVectorList negativeZero;
    negativeZero.Add(TVector3f{-0.0f, 0.0f, 0.0f});
    EXPECT_EQ(negativeZero.IndexOf({0, 0, 0}), -1); // bit patterns differ
    // The sign of the zero survives storing and popping.
    EXPECT_TRUE(IdenticalVector3f(negativeZero.Pop(), {-0.0f, 0, 0}));
    // The list is empty by now, and an empty list pops the zero vector.
    EXPECT_TRUE(IdenticalVector3f(negativeZero.Pop(), {0, 0, 0}));

    TVectorList vectors;
    vectors.AddVector({1, 2, 3});
    EXPECT_EQ(vectors.Get(0).W, 0.0f);
    // The vector stored above has W 0 and a point has W 1, so the same coordinates do not match
    // and a second item is added at index 1. The repeated call then finds that item.
    EXPECT_EQ(vectors.FindOrAddPoint({1, 2, 3}), 1);
    EXPECT_EQ(vectors.Get(1).W, 1.0f);
    EXPECT_EQ(vectors.FindOrAddPoint({1, 2, 3}), 1);

    TTexPointList points;
    points.Add(-0.0f, 0.0f);
    EXPECT_EQ(points.IndexOf({0, 0}), 0); // texture points compare as values
}

TEST(TVectorListsTest, WholeListGeometry)
{
    TAffineVectorList list;
    TVector3f min, max;
    list.GetExtents(min, max);
    // An empty list gives inverted bounds, +infinity as minimum and -infinity as maximum, so any
    // finite item replaces both. Callers can tell from min > max that there was nothing to
    // measure.
    EXPECT_TRUE(std::isinf(min.X) && min.X > 0 && std::isinf(max.Z) && max.Z < 0);
    list.Add(1.0f, -2.0f, 3.0f);
    list.Add(-1.0f, 4.0f, 0.0f);
    list.GetExtents(min, max);
    EXPECT_TRUE(IdenticalVector3f(min, {-1, -2, 0}));
    EXPECT_TRUE(IdenticalVector3f(max, {1, 4, 3}));
    EXPECT_TRUE(IdenticalVector3f(list.Sum(), {0, 2, 3}));
    list.Scale(2.0f);
    EXPECT_TRUE(IdenticalVector3f(list.Get(0), {2, -4, 6}));

    TAffineVectorList other;
    other.Add(2.0f, -4.0f, 5.0f);
    other.Add(-2.0f, 8.0f, 0.0f);
    // After scaling, the items are (2, -4, 6) and (-2, 8, 0). Only the first Z differs from the
    // other list, 6 against 5.
    EXPECT_EQ(list.MaxSpacing(other), 1.0f);
    // Subtracts item by item, not one offset for all: the first item keeps just the Z difference
    // of 1.
    list.TranslateInv(other);
    EXPECT_TRUE(IdenticalVector3f(list.Get(0), {0, 0, 1}));

    TVectorList wrongClass;
    const std::uint32_t revision = list.Revision();
    list.Lerp(wrongClass, other, 0.5f); // another class: nothing happens
    EXPECT_EQ(list.Revision(), revision);
    TAffineVectorList three;
    three.AddNulls(3);
    // Two items against three: the two sources must agree in count.
    EXPECT_THROW(list.Lerp(other, three, 0.5f), EAssertionFailed);
    TAffineVectorList half;
    TAffineVectorList zero;
    zero.AddNulls(2);
    // The target starts empty and takes its count from the sources. Halfway from zero to (-2, 8,
    // 0) is (-1, 4, 0).
    half.Lerp(zero, other, 0.5f);
    ASSERT_EQ(half.Count(), 2);
    EXPECT_TRUE(IdenticalVector3f(half.Get(1), {-1, 4, 0}));

    TVectorList four;
    four.Add(3, 0, 4, 7);
    four.Normalize();
    // The length is taken from 3, 0, 4 alone, which is 5, so X becomes 3 / 5.
    EXPECT_EQ(four.Get(0).X, 0.6f);
    EXPECT_EQ(four.Get(0).W, 7.0f); // W is not part of the geometry
    TTexPointList points;
    points.Add(1.0f, 1.0f);
    EXPECT_THROW(points.Normalize(), EAssertionFailed); // two Singles per item: no X, Y, Z
}

TEST(TVectorListsTest, TransformsTreatItemsAsPointsOrDirections)
{
    // A quarter turn about Z, then a move by (10, 20, 30).
    const TMatrix4f matrix =
        MultiplyMatrix4f(RotationMatrixZFromSinCos(1.0f, 0.0f), TranslationMatrixFromVector3f({10, 20, 30}));
    // The upper 3x3 part carries the turn without the move, so it must treat directions as the
    // whole matrix does.
    const TMatrix3f rotation = Matrix3fFromMatrix4f(matrix);
    struct TCase
    {
        const char* Name;
        std::function<void(TAffineVectorList&)> Transform;
        TVector3f Expected; // of the item (1, 2, 3)
    };
    // The turn takes (1, 2, 3) to (-2, 1, 3). Points then also get the move and reach (8, 21, 33),
    // while directions leave it out.
    const TCase cases[] = {
        {"points", [&](TAffineVectorList& l) { l.TransformAsPoints(matrix); }, {8, 21, 33}},
        {"vectors by 4x4", [&](TAffineVectorList& l) { l.TransformAsVectors(matrix); }, {-2, 1, 3}},
        {"vectors by 3x3", [&](TAffineVectorList& l) { l.TransformAsVectors(rotation); }, {-2, 1, 3}},
    };
    for (const TCase& c : cases) {
        TAffineVectorList list;
        list.Add(1.0f, 2.0f, 3.0f);
        list.Add(0.0f, 0.0f, 0.0f);
        const std::uint32_t revision = list.Revision();
        c.Transform(list);
        // One step for the whole list and not one per item, although there are two items.
        EXPECT_EQ(list.Revision(), revision + 1) << c.Name;
        EXPECT_NEAR(list.Get(0).X, c.Expected.X, 1e-5f) << c.Name;
        EXPECT_NEAR(list.Get(0).Y, c.Expected.Y, 1e-5f) << c.Name;
        EXPECT_NEAR(list.Get(0).Z, c.Expected.Z, 1e-5f) << c.Name;
        EXPECT_EQ(list.Count(), 2) << c.Name;
    }
    TAffineVectorList empty;
    empty.TransformAsVectors(matrix);
    EXPECT_EQ(empty.Revision(), 0u); // nothing to transform, nothing changed
}

TEST(TVectorListsTest, AngleLerpInterpolatesRotationAngles)
{
    // The first pair differs about Z alone, so half of 0 to 1 can be checked as a plain angle. The
    // second pair is equal in both lists.
    TAffineVectorList a, b;
    a.Add(0.0f, 0.0f, 0.0f);
    a.Add(0.3f, -0.2f, 0.1f);
    b.Add(0.0f, 0.0f, 1.0f);
    b.Add(0.3f, -0.2f, 0.1f);

    TVectorList result; // another class of vector list takes the angles into its X, Y, Z
    // An old item, to show that the result is replaced and takes the count of its sources instead
    // of growing behind what was there.
    result.Add(9, 9, 9, 9);
    std::uint32_t revision = result.Revision();
    result.AngleLerp(a, b, 0.5f);
    EXPECT_GT(result.Revision(), revision);
    ASSERT_EQ(result.Count(), 2);
    EXPECT_NEAR(result.Get(0).X, 0.0f, 1e-5f);
    EXPECT_NEAR(result.Get(0).Y, 0.0f, 1e-5f);
    EXPECT_NEAR(result.Get(0).Z, 0.5f, 1e-5f);
    EXPECT_TRUE(IdenticalVector4f(result.Get(1), {0.3f, -0.2f, 0.1f, 0})); // equal triples stay as they are

    struct TCase
    {
        const char* Name;
        // The rows refer to a and b instead of copying them, so both must outlive the table.
        const TAffineVectorList& List1;
        const TAffineVectorList& List2;
        float Factor;
        const TAffineVectorList& Expected;
    };
    const TCase copies[] = {
        {"same list", a, a, 0.3f, a}, {"factor 0", a, b, 0.0f, a}, {"factor 1", a, b, 1.0f, b}};
    for (const TCase& c : copies) {
        TAffineVectorList list;
        revision = list.Revision();
        list.AngleLerp(c.List1, c.List2, c.Factor);
        EXPECT_GT(list.Revision(), revision) << c.Name;
        // Equal archives mean equal bytes in the items, so these cases have to copy exactly and
        // not merely come close after a trip through quaternions.
        EXPECT_EQ(list.SaveToString(), c.Expected.SaveToString()) << c.Name;
    }

    TAffineVectorList three;
    three.AddNulls(3);
    const std::string before = a.SaveToString();
    // The list is its own target here, so a count mismatch has to be found before its items are
    // overwritten.
    EXPECT_THROW(a.AngleLerp(b, three, 0.5f), EAssertionFailed);
    EXPECT_EQ(a.SaveToString(), before);
}

namespace {

// Turns about one axis simply add their angles, which lets the expected values below be written as
// degrees.
TQuaternion ZTurn(float degrees)
{
    return QuaternionFromAxisAngle({0, 0, 1}, degrees);
}

void ExpectSameRotation(const TQuaternion& a, const TQuaternion& b, const char* name)
{
    // q and -q are the same rotation.
    const float sign = (a.RealPart * b.RealPart + DotVector3f(a.ImagPart, b.ImagPart)) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(a.ImagPart.X, sign * b.ImagPart.X, 1e-5f) << name;
    EXPECT_NEAR(a.ImagPart.Y, sign * b.ImagPart.Y, 1e-5f) << name;
    EXPECT_NEAR(a.ImagPart.Z, sign * b.ImagPart.Z, 1e-5f) << name;
    EXPECT_NEAR(a.RealPart, sign * b.RealPart, 1e-5f) << name;
}

} // namespace

TEST(TQuaternionListTest, AddFormsAndLookups)
{
    TQuaternionList list;
    // An empty quaternion list pops the identity rotation and not four zeros, which would be no
    // rotation at all.
    const TQuaternion q = list.Pop();
    EXPECT_TRUE(IdenticalVector3f(q.ImagPart, {0, 0, 0}));
    EXPECT_EQ(q.RealPart, 1.0f);
    EXPECT_EQ(list.Count(), 0);

    list.Add(TQuaternion{{1, 2, 3}, -0.0f});
    list.Add({-0.0f, 0, 0}, 1.0f);
    list.Add(4, 5, 6, 7);
    EXPECT_EQ(list.IndexOf({{1, 2, 3}, 0.0f}), 0);  // real parts compare as values
    EXPECT_EQ(list.IndexOf({{0, 0, 0}, 1.0f}), -1); // imaginary parts by their bits
    EXPECT_EQ(list.FindOrAdd({{4, 5, 6}, 7}), 2);
    // The item at index 1 has -0 in X, so it does not match, and a fourth item is added at index
    // 3.
    EXPECT_EQ(list.FindOrAdd({{0, 0, 0}, 1}), 3);
    list.Insert(0, {{8, 8, 8}, 8});
    // The insert at the front has pushed this item from index 2 to 3.
    EXPECT_EQ(list.IndexOf({{4, 5, 6}, 7}), 3);
    // The last item is the identity added by FindOrAdd, and five items become four.
    EXPECT_EQ(list.Pop().RealPart, 1.0f);
    EXPECT_EQ(list.Count(), 4);
}

TEST(TQuaternionListTest, LerpSlerpsItemByItem)
{
    TQuaternionList from, to, result;
    from.Add(cIdentityQuaternion);
    from.Add(ZTurn(170));
    to.Add(ZTurn(90));
    // From 170 to -170 it is 20 degrees through 180 but 340 the other way, so the middle is 180
    // and not 0.
    to.Add(ZTurn(-170)); // the shorter arc goes through 180
    result.Lerp(from, to, 0.5f);
    ASSERT_EQ(result.Count(), 2);
    ExpectSameRotation(result.Get(0), ZTurn(45), "quarter turn");
    ExpectSameRotation(result.Get(1), ZTurn(180), "across 180");

    TAffineVectorList affine;
    // As many items as the first source has, so that the class alone, and not a count mismatch,
    // makes the call do nothing.
    affine.AddNulls(2);
    result.Lerp(from, affine, 0.5f); // another class: nothing happens
    ExpectSameRotation(result.Get(0), ZTurn(45), "unchanged");
    TQuaternionList one;
    one.Add(cIdentityQuaternion);
    EXPECT_THROW(result.Lerp(from, one, 0.5f), EAssertionFailed);
}

TEST(TQuaternionListTest, CombineAppliesAFractionOfTheOtherRotation)
{
    struct TCase
    {
        const char* Name;
        float Factor;
        TQuaternion Expected; // of ZTurn(30) combined with ZTurn(90)
    };
    // The factor scales the angle of the second turn before it is added: 30 + 0.5 x 90 = 75.
    const TCase cases[] = {
        {"factor 0", 0.0f, ZTurn(30)}, {"factor 1", 1.0f, ZTurn(120)}, {"factor 0.5", 0.5f, ZTurn(75)}};
    for (const TCase& c : cases) {
        TQuaternionList list, other;
        list.Add(ZTurn(30));
        other.Add(ZTurn(90));
        other.Add(ZTurn(10)); // a longer second list is allowed
        const std::uint32_t revision = list.Revision();
        list.Combine(other, c.Factor);
        ExpectSameRotation(list.Get(0), c.Expected, c.Name);
        // Combining changes the items without moving the revision, so a watcher of the revision
        // does not see it.
        EXPECT_EQ(list.Revision(), revision) << c.Name;
    }

    // Combined with any other vector list, the imaginary parts add up as plain vectors.
    TQuaternionList list;
    list.Add(1, 2, 3, 4);
    TAffineVectorList offsets;
    offsets.Add(10.0f, 20.0f, 30.0f);
    list.Combine(offsets, 0.5f);
    // X is 1 + 0.5 x 10 = 6. The real part is left alone, so the result is in general no longer a
    // unit quaternion.
    EXPECT_TRUE(IdenticalVector3f(list.Get(0).ImagPart, {6, 12, 18}));
    EXPECT_EQ(list.Get(0).RealPart, 4.0f);
    TQuaternionList shorter;
    list.Add(cIdentityQuaternion);
    // Two items against an empty list: the second list may be longer but never shorter.
    EXPECT_THROW(list.Combine(shorter, 1.0f), EAssertionFailed);
}

TEST(TQuaternionListTest, ArchiveCarriesASecondVersionAndReadsBackByClassName)
{
    TQuaternionList list;
    list.Add(0.5f, 0.0f, 0.0f, 1.0f);
    const std::string archive = list.SaveToString();
    EXPECT_EQ(Hex(archive), Hex(Bytes({0x02, 0x00, 0x02, 0x01, 0x02, 0x10, 0, 0, 0,    0x3F, 0,    0,
                                       0,    0,    0,    0,    0,    0,    0, 0, 0x80, 0x3F, 0x02, 0x00})));
    const TPersistentObjectFactory factory = FindPersistentClass("TQuaternionList");
    // Checked first, because calling an empty factory would throw and hide that the class name was
    // not found.
    ASSERT_TRUE(factory);
    const std::unique_ptr<TPersistentObject> read = factory();
    read->LoadFromString(archive);
    EXPECT_EQ(read->SaveToString(), archive);

    std::string wrongVersion = archive;
    // Changes only the last byte, so everything before it is still a valid archive and the refusal
    // comes at the very end of reading.
    wrongVersion.back() = 1;
    EXPECT_ANY_THROW(read->LoadFromString(wrongVersion));
    EXPECT_EQ(read->SaveToString(), archive); // a refused archive changes nothing
}
