/*
 * Implements growable arrays of fixed-size items, with typed lists of vectors, texture points,
 * quaternions, integers, reals and 4-byte cells built on one untyped base. The base keeps the raw
 * block, its Count and Capacity, and a revision number that rises as the list is edited. Adding
 * reserves slots first, which may move the block, and then writes through a freshly fetched
 * pointer. The generic vector operations reach items through their first twelve bytes, while typed
 * lists override some of them with whole-array routines. Searches by bisection rely on the caller
 * having kept the list sorted.
 */
#include "foundation/VectorLists.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <typeinfo>

namespace tl::foundation {

// ---- TBaseList --------------------------------------------------------------------------------

TBaseList::TBaseList(std::int32_t itemSize) : FItemSize(itemSize)
{
    // By default, slots gained through SetCount start out zeroed.
    FOptions.set(std::size_t(TBaseListOption::bloSetCountResetsMemory));
}

TBaseList::~TBaseList()
{
    // Releases the list's own block; a block lent through UseMemory is only let go of, since
    // SetCapacity never frees caller memory.
    Clear();
}

bool TBaseList::SetCountResetsMemory() const
{
    return FOptions.test(std::size_t(TBaseListOption::bloSetCountResetsMemory));
}

void TBaseList::SetSetCountResetsMemory(bool value)
{
    FOptions.set(std::size_t(TBaseListOption::bloSetCountResetsMemory), value);
}

// Resizes the block to exactly value items, dropping items that no longer fit. The block may move,
// so a pointer into the items must be fetched again after any call that can get here.
void TBaseList::SetCapacity(std::int32_t value)
{
    TL_ASSERT_IN("VectorLists", value >= 0, "Negative capacity");
    if (value == FCapacity)
        return;
    // Keeping Count <= Capacity means no item is ever addressed outside the block.
    if (value < FCount)
        FCount = value;
    const std::size_t bytes = std::size_t(value) * std::size_t(FItemSize);
    if (FOptions.test(std::size_t(TBaseListOption::bloExternalMemory))) {
        // Leaving caller memory: the items come along, the caller's block is never touched again.
        auto* block = static_cast<std::uint8_t*>(bytes ? std::malloc(bytes) : nullptr);
        if (bytes && !block)
            throw std::bad_alloc();
        // Count has already been cut to the new capacity, so this copy fits even when the list
        // shrinks.
        if (FCount > 0 && block && FBaseList)
            std::memcpy(block, FBaseList, std::size_t(FCount) * std::size_t(FItemSize));
        // The flag changes only once allocation and copy have succeeded; if the allocation throws,
        // the list still refers to the caller's block and still knows not to free it.
        FOptions.reset(std::size_t(TBaseListOption::bloExternalMemory));
        FBaseList = block;
    } else if (bytes == 0) {
        // Freed explicitly because the result of realloc with a size of zero depends on the C
        // library.
        std::free(FBaseList);
        FBaseList = nullptr;
    } else {
        // The result goes to a local first: when realloc fails the old block is still valid, and
        // overwriting FBaseList with null would lose it.
        auto* block = static_cast<std::uint8_t*>(std::realloc(FBaseList, bytes));
        if (!block)
            throw std::bad_alloc();
        FBaseList = block;
    }
    FCapacity = value;
    ++FRevision;
}

// Grows to exactly value, without rounding up to a growth step. Lowering the count keeps the
// memory, so a later raise can reuse it.
void TBaseList::SetCount(std::int32_t value)
{
    TL_ASSERT_IN("VectorLists", value >= 0, "");
    if (value > FCapacity)
        SetCapacity(value);
    // Without this option the new slots hold whatever the block contained. With 12-byte items,
    // going from 3 to 5 clears 24 bytes starting at offset 36.
    if (value > FCount && SetCountResetsMemory())
        std::memset(FBaseList + std::size_t(FCount) * FItemSize, 0, std::size_t(value - FCount) * FItemSize);
    FCount = value;
    ++FRevision;
}

// Makes room for one more item but leaves Count alone; the caller stores the item and counts it.
void TBaseList::GrowStep()
{
    if (FCount >= FCapacity)
        SetCapacity(FCapacity + Step());
}

// Reserves n slots at the end and returns the index of the first. The slots are not initialised,
// so the caller must fill all of them, and Revision rises only if the block is resized, so callers
// that track changes raise it themselves. With Count 7, Capacity 8 and a step of 8, n = 3 gives
// Capacity 16, Count 10 and the result 7.
std::int32_t TBaseList::GrowCountFirst(std::int32_t n)
{
    const std::int32_t first = FCount;
    // Computed in 64 bits so that the sum cannot wrap before the limit check. The loop below ends
    // only because Step() is expected to be positive.
    const std::int64_t needed = std::int64_t(FCount) + n;
    std::int64_t capacity = FCapacity;
    while (capacity < needed)
        capacity += Step();
    TL_ASSERT_IN("VectorLists", capacity <= std::numeric_limits<std::int32_t>::max(), "List too large");
    if (capacity != FCapacity)
        SetCapacity(std::int32_t(capacity));
    FCount = std::int32_t(needed);
    return first;
}

// Grows to just the needed size, with no spare room, so repeated small calls reallocate each time.
// It never shrinks the block.
void TBaseList::GrowExact(std::int64_t needed)
{
    TL_ASSERT_IN("VectorLists", needed <= std::numeric_limits<std::int32_t>::max(), "List too large");
    if (needed > FCapacity)
        SetCapacity(std::int32_t(needed));
}

// A null source empties the list, and a source that is not a TBaseList is left to the inherited
// Assign. Otherwise the count, growth delta and tag string are taken over, and the items too if
// both lists have the same class.
void TBaseList::Assign(const TPersistent* src)
{
    if (!src) {
        Clear();
        return;
    }
    const auto* source = dynamic_cast<const TBaseList*>(src);
    if (!source) {
        TPersistentObject::Assign(src);
        return;
    }
    // Assigning a list to itself must stop here; it counts as a change but leaves the items alone.
    if (source == this) {
        ++FRevision;
        return;
    }
    // Capacity is set to the source's Count, not its Capacity, so spare room is not copied and the
    // next line can take Count from it.
    SetCapacity(source->FCount);
    FGrowthDelta = source->FGrowthDelta;
    FCount = FCapacity;
    FTagString = source->FTagString;
    ++FRevision;
    if (FCount == 0)
        return;
    // Raw bytes make sense only between identical classes, since item layouts can differ. Any
    // other list class yields the same number of zeroed items.
    if (typeid(*source) == typeid(*this))
        std::memcpy(FBaseList, source->FBaseList, std::size_t(FCount) * FItemSize);
    else
        std::memset(FBaseList, 0, std::size_t(FCount) * FItemSize);
}

// Unlike SetCount, this zeroes the new items whatever the memory option says.
void TBaseList::AddNulls(std::uint32_t nbVals)
{
    const std::int64_t needed = std::int64_t(FCount) + nbVals;
    GrowExact(needed);
    // With nothing to add, the block may still be null, so memset is not called.
    if (nbVals > 0)
        std::memset(FBaseList + std::size_t(FCount) * FItemSize, 0, std::size_t(nbVals) * FItemSize);
    FCount = std::int32_t(needed);
    ++FRevision;
}

// Opens a gap at index and zeroes it; index must lie between 0 and Count. With 5 items, inserting
// 3 at index 2 moves items 2 to 4 up to 5 to 7 and leaves slots 2 to 4 zero.
void TBaseList::InsertNulls(std::int32_t index, std::uint32_t nbVals)
{
    if (nbVals == 0)
        return;
    GrowExact(std::int64_t(FCount) + nbVals);
    // Taken after GrowExact, which may have moved the block.
    std::uint8_t* at = FBaseList + std::size_t(index) * FItemSize;
    if (index < FCount)
        std::memmove(at + std::size_t(nbVals) * FItemSize, at, std::size_t(FCount - index) * FItemSize);
    std::memset(at, 0, std::size_t(nbVals) * FItemSize);
    FCount += std::int32_t(nbVals);
    ++FRevision;
}

void TBaseList::AdjustCapacityToAtLeast(std::int32_t size)
{
    if (FCapacity < size)
        SetCapacity(size);
}

// Makes the list work inside a caller's block, with rangeCapacity in bytes: 50 bytes hold four
// 12-byte items. The caller keeps ownership and must keep the block alive until the list is
// cleared or resized, as SetCapacity then moves to memory of its own. A block too small for the
// present items is ignored without an error.
void TBaseList::UseMemory(void* rangeStart, std::int32_t rangeCapacity)
{
    const std::int32_t capacity = rangeCapacity / FItemSize;
    if (capacity < FCount)
        return;
    if (FCount > 0)
        std::memmove(rangeStart, FBaseList, std::size_t(FCount) * FItemSize);
    // The old block may be freed only after its items have been moved, and only if the list owned
    // it.
    if (!FOptions.test(std::size_t(TBaseListOption::bloExternalMemory)))
        std::free(FBaseList);
    FOptions.set(std::size_t(TBaseListOption::bloExternalMemory));
    FBaseList = static_cast<std::uint8_t*>(rangeStart);
    FCapacity = capacity;
}

// Empties the list but keeps the block for refilling, whereas Clear gives the memory back too.
void TBaseList::Flush()
{
    SetCount(0);
}

void TBaseList::Clear()
{
    SetCount(0);
    SetCapacity(0);
}

// Closes the gap by moving the tail down and keeps Capacity. The index is not checked, so it must
// lie in 0 to Count - 1.
void TBaseList::Delete(std::int32_t index)
{
    // Lowered first so that FCount - index is the number of items behind the deleted one: with 5
    // items and index 1, Count becomes 4 and 3 items move.
    --FCount;
    if (index < FCount)
        std::memmove(FBaseList + std::size_t(index) * FItemSize,
                     FBaseList + std::size_t(index + 1) * FItemSize, std::size_t(FCount - index) * FItemSize);
    ++FRevision;
}

void TBaseList::DeleteItems(std::int32_t index, std::uint32_t nbVals)
{
    // A range past the end is cut at Count rather than running Count below zero.
    nbVals = std::uint32_t(std::clamp<std::int64_t>(nbVals, 0, std::max(0, FCount - index)));
    if (nbVals == 0)
        return;
    // With 10 items, deleting 5 from index 8 has been cut to 2, so tail is 10, nothing needs
    // moving and Count drops to 8.
    const std::int64_t tail = std::int64_t(index) + nbVals;
    if (tail < FCount)
        std::memmove(FBaseList + std::size_t(index) * FItemSize, FBaseList + std::size_t(tail) * FItemSize,
                     std::size_t(FCount - tail) * FItemSize);
    FCount -= std::int32_t(nbVals);
    ++FRevision;
}

// Swaps the raw bytes of two items. Neither index is checked against Count.
void TBaseList::Exchange(std::int32_t index1, std::int32_t index2)
{
    std::uint8_t* a = FBaseList + std::size_t(index1) * FItemSize;
    std::uint8_t* b = FBaseList + std::size_t(index2) * FItemSize;
    // Four-byte items are swapped through two locals, which avoids the scratch buffer; memcpy
    // keeps this valid whatever type the item really has.
    if (FItemSize == 4) {
        std::uint32_t t, u;
        std::memcpy(&t, a, 4);
        std::memcpy(&u, b, 4);
        std::memcpy(a, &u, 4);
        std::memcpy(b, &t, 4);
    } else {
        // FBufferItem is scratch space shared with Move and kept between calls, so repeated swaps
        // do not allocate each time.
        FBufferItem.resize(std::size_t(FItemSize));
        std::memcpy(FBufferItem.data(), a, std::size_t(FItemSize));
        // memmove rather than memcpy because index1 may equal index2, and then the two ranges are
        // the same.
        std::memmove(a, b, std::size_t(FItemSize));
        std::memcpy(b, FBufferItem.data(), std::size_t(FItemSize));
    }
    ++FRevision;
}

// Lifts one item out, shifts those in between by one place and drops it at newIndex: moving 1 to 3
// in A B C D E gives A C D B E.
void TBaseList::Move(std::int32_t curIndex, std::int32_t newIndex)
{
    if (curIndex == newIndex)
        return;
    FBufferItem.resize(std::size_t(FItemSize));
    const std::size_t size = std::size_t(FItemSize);
    std::memcpy(FBufferItem.data(), FBaseList + curIndex * size, size);
    if (curIndex < newIndex)
        std::memmove(FBaseList + curIndex * size, FBaseList + (curIndex + 1) * size,
                     std::size_t(newIndex - curIndex) * size);
    else
        std::memmove(FBaseList + (newIndex + 1) * size, FBaseList + newIndex * size,
                     std::size_t(curIndex - newIndex) * size);
    std::memcpy(FBaseList + newIndex * size, FBufferItem.data(), size);
    ++FRevision;
}

// Swaps from both ends towards the middle. With 5 items it swaps 0 with 4 and 1 with 3, and the
// middle one stays.
void TBaseList::Reverse()
{
    for (std::int32_t i = 0; i < FCount - 1 - i; ++i)
        Exchange(i, FCount - 1 - i);
    ++FRevision;
}

// The order written here is a format: inherited data, version, count, item size, raw item bytes,
// then the subclass's extra data. ReadFromFiler must consume the same sequence, and the items are
// in this machine's byte order.
void TBaseList::WriteToFiler(TVirtualWriter& writer) const
{
    TPersistentObject::WriteToFiler(writer);
    writer.WriteInteger(0); // archive version
    writer.WriteInteger(FCount);
    writer.WriteInteger(FItemSize);
    if (FCount > 0)
        writer.Write(FBaseList, std::int64_t(FCount) * FItemSize);
    WriteArchiveExtra(writer);
}

// Reads and checks everything before touching the items, so a bad archive that throws leaves the
// present items in place.
void TBaseList::ReadFromFiler(TVirtualReader& reader)
{
    TPersistentObject::ReadFromFiler(reader);
    const std::int32_t archiveVersion = reader.ReadInteger();
    if (archiveVersion != 0)
        RaiseUnknownArchiveVersion(archiveVersion);
    const std::int32_t count = reader.ReadInteger();
    const std::int32_t itemSize = reader.ReadInteger();
    // The stored size must be the class's: typed access strides by the class's item size.
    if (itemSize != FItemSize)
        throw EReadError(std::string(ClassName()) + ": stored item size " + std::to_string(itemSize) +
                         " instead of " + std::to_string(FItemSize));
    if (count < 0)
        throw EReadError(std::string(ClassName()) + ": negative item count " + std::to_string(count));
    // The product is formed in 64 bits and compared with what the stream still holds before
    // anything is allocated, so a corrupt count fails with a message instead of requesting a huge
    // buffer.
    const std::int64_t bytes = std::int64_t(count) * itemSize;
    if (const std::int64_t remaining = reader.Stream().Remaining(); bytes > remaining)
        throw EReadError(std::string(ClassName()) + ": " + std::to_string(count) + " items need " +
                         std::to_string(bytes) + " bytes, the stream holds " + std::to_string(remaining));
    std::vector<std::uint8_t> items(static_cast<std::size_t>(bytes));
    if (bytes > 0)
        reader.Read(items.data(), bytes);
    // Still ahead of any change to the list, because the extra data can also throw.
    ReadArchiveExtra(reader);

    SetCapacity(count);
    if (bytes > 0)
        std::memcpy(FBaseList, items.data(), std::size_t(bytes));
    // Set after SetCapacity, which would otherwise try to preserve or cut the old items by this
    // count.
    FCount = count;
    ++FRevision;
}

// Stores the whole archive as text with two hexadecimal digits per byte, high digit first: the
// byte 63 is written as 3F.
void TBaseList::WriteItemsProperty(TWriter& writer) const
{
    static constexpr char cDigits[] = "0123456789ABCDEF";
    const std::string archive = SaveToString();
    std::string text;
    text.reserve(archive.size() * 2);
    // The casts to an unsigned byte matter: a negative char would otherwise index outside the
    // digit table.
    for (const char c : archive) {
        text += cDigits[std::uint8_t(c) >> 4];
        text += cDigits[std::uint8_t(c) & 15];
    }
    writer.WriteString(text);
}

// Reverses WriteItemsProperty and accepts digits in either case. Decoding stops at the first pair
// that is not hexadecimal, and an odd last digit is dropped, so whatever was decoded up to there
// goes to LoadFromString.
void TBaseList::ReadItemsProperty(TReader& reader)
{
    const std::string text = reader.ReadString();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string archive;
    archive.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        archive += char(hi * 16 + lo);
    }
    LoadFromString(archive);
}

// ---- TBaseVectorList --------------------------------------------------------------------------

void TBaseVectorList::CheckXYZItems() const
{
    // Twelve bytes are three floats, the least that XYZ and SetXYZ touch. Callers check only when
    // there are items, so an empty list passes whatever its item size.
    TL_ASSERT_IN("VectorLists", ItemSize() >= 12, "List items have no X, Y, Z");
}

// Copies the first twelve bytes of an item, because the real item type may be wider than
// TVector3f.
TVector3f TBaseVectorList::XYZ(std::int32_t index) const
{
    TVector3f v;
    std::memcpy(&v, GetItemAddress(index), sizeof v);
    return v;
}

// Bytes of the item beyond the first twelve, such as a fourth component, keep their value.
void TBaseVectorList::SetXYZ(std::int32_t index, TVector3f v)
{
    std::memcpy(GetItemAddress(index), &v, sizeof v);
}

// A version number of this class's own, placed after the items. ReadArchiveExtra must read it back
// even though no further data follows.
void TBaseVectorList::WriteArchiveExtra(TVirtualWriter& writer) const
{
    writer.WriteInteger(0);
}

void TBaseVectorList::ReadArchiveExtra(TVirtualReader& reader)
{
    if (const std::int32_t archiveVersion = reader.ReadInteger(); archiveVersion != 0)
        RaiseUnknownArchiveVersion(archiveVersion);
}

// An empty list gives an inverted box, min at plus infinity and max at minus infinity, so merging
// it with another box by minimum and maximum changes nothing.
void TBaseVectorList::GetExtents(TVector3f& min, TVector3f& max) const
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    min = {inf, inf, inf};
    max = {-inf, -inf, -inf};
    if (Count() == 0)
        return;
    CheckXYZItems();
    for (std::int32_t i = 0; i < Count(); ++i) {
        const TVector3f v = XYZ(i);
        for (int k = 0; k < 3; ++k) {
            // Two separate tests, not an else: the first item has to set both bounds. A NaN fails
            // both comparisons and is passed over.
            if (v[k] < min[k])
                min[k] = v[k];
            if (v[k] > max[k])
                max[k] = v[k];
        }
    }
}

TVector3f TBaseVectorList::Sum() const
{
    TVector3f sum = {0.0f, 0.0f, 0.0f};
    if (Count() > 0)
        CheckXYZItems();
    for (std::int32_t i = 0; i < Count(); ++i)
        AddVector3fInPlace(sum, XYZ(i));
    return sum;
}

// Works on the first three components only, so any further component of a wider item is not
// rescaled.
void TBaseVectorList::Normalize()
{
    if (Count() > 0)
        CheckXYZItems();
    for (std::int32_t i = 0; i < Count(); ++i) {
        TVector3f v = XYZ(i);
        NormalizeVector3fInPlace(v);
        SetXYZ(i, v);
    }
    IncRevision();
}

// Returns the largest Manhattan distance between items at the same index: (0,0,0) against (1,2,3)
// counts as 6. Both lists must have the same Count; two empty lists give 0.
float TBaseVectorList::MaxSpacing(const TBaseVectorList& list2) const
{
    TL_ASSERT_IN("VectorLists", list2.Count() == Count(), "");
    float result = 0.0f;
    if (Count() > 0) {
        CheckXYZItems();
        list2.CheckXYZItems();
    }
    for (std::int32_t i = 0; i < Count(); ++i)
        result = std::max(result, ManhattanDistanceVector3f(XYZ(i), list2.XYZ(i)));
    return result;
}

void TBaseVectorList::Translate(TVector3f delta)
{
    if (Count() > 0)
        CheckXYZItems();
    for (std::int32_t i = 0; i < Count(); ++i)
        SetXYZ(i, AddVector3f(XYZ(i), delta));
    IncRevision();
}

// Moves item i by delta's item i. A longer delta is allowed and its surplus is ignored; a shorter
// one is not.
void TBaseVectorList::Translate(const TBaseVectorList& delta)
{
    TL_ASSERT_IN("VectorLists", delta.Count() >= Count(), "");
    if (Count() > 0) {
        CheckXYZItems();
        delta.CheckXYZItems();
    }
    for (std::int32_t i = 0; i < Count(); ++i)
        SetXYZ(i, AddVector3f(XYZ(i), delta.XYZ(i)));
    IncRevision();
}

// Undoes Translate with the same delta list, apart from rounding.
void TBaseVectorList::TranslateInv(const TBaseVectorList& delta)
{
    TL_ASSERT_IN("VectorLists", delta.Count() >= Count(), "");
    if (Count() > 0) {
        CheckXYZItems();
        delta.CheckXYZItems();
    }
    for (std::int32_t i = 0; i < Count(); ++i)
        SetXYZ(i, SubtractVector3f(XYZ(i), delta.XYZ(i)));
    IncRevision();
}

// How items blend depends on their type, so the base has no implementation to offer and the typed
// lists override this.
void TBaseVectorList::Lerp(const TBaseVectorList&, const TBaseVectorList&, float)
{
    throw EAbstractError("Abstract Error");
}

// Blends Euler angles item by item. Factors of exactly 0 or 1, or the same list given twice,
// become a plain Assign, which also copies the tag string and growth delta.
void TBaseVectorList::AngleLerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor)
{
    TL_ASSERT_IN("VectorLists", list1.Count() == list2.Count(), "");
    if (&list1 == &list2 || lerpFactor == 0.0f)
        Assign(&list1);
    else if (lerpFactor == 1.0f)
        Assign(&list2);
    else {
        const std::int32_t n = list1.Count();
        if (n > 0) {
            CheckXYZItems();
            list1.CheckXYZItems();
            list2.CheckXYZItems();
        }
        // Trims or grows the block to exactly n. If this list is also a source its Count is
        // already n, so no item is lost.
        SetCapacity(n);
        SetCount(n);
        // Item i of either source is read before item i of this list is written, so this list may
        // be one of them.
        for (std::int32_t i = 0; i < n; ++i)
            SetXYZ(i, LerpEulerAngles(list1.XYZ(i), list2.XYZ(i), lerpFactor));
    }
    IncRevision();
}

// Adds intensity times the other list's angles, component by component, without wrapping the sums
// into a range. Unlike Combine, it insists on equal counts.
void TBaseVectorList::AngleCombine(const TBaseVectorList& list1, float intensity)
{
    TL_ASSERT_IN("VectorLists", list1.Count() == Count(), "");
    if (Count() > 0) {
        CheckXYZItems();
        list1.CheckXYZItems();
    }
    for (std::int32_t i = 0; i < Count(); ++i) {
        TVector3f v = XYZ(i);
        AddScaledVector3fInPlace(v, list1.XYZ(i), intensity);
        SetXYZ(i, v);
    }
    IncRevision();
}

// Adds factor times list2's item to each item, for example 1 + 0.5 * 4 = 3 in one component. list2
// may be longer than this list. TQuaternionList replaces this with a composition of rotations.
void TBaseVectorList::Combine(const TBaseVectorList& list2, float factor)
{
    TL_ASSERT_IN("VectorLists", list2.Count() >= Count(), "");
    if (Count() > 0) {
        CheckXYZItems();
        list2.CheckXYZItems();
    }
    for (std::int32_t i = 0; i < Count(); ++i) {
        TVector3f v = XYZ(i);
        AddScaledVector3fInPlace(v, list2.XYZ(i), factor);
        SetXYZ(i, v);
    }
    IncRevision();
}

// ---- Typed interpolation ----------------------------------------------------------------------

namespace {

/// The typed lists interpolate only between two lists of their own class: the list takes their
/// count and item i becomes lerpArray's blend of their items i. False (nothing done) otherwise.
template <class TList, class TLerpArray>
bool LerpOwnClass(TList& target, const TBaseVectorList& list1, const TBaseVectorList& list2,
                  TLerpArray lerpArray)
{
    // A derived class also passes this cast. If either list fails it, the caller's list keeps its
    // size and contents.
    const auto* a = dynamic_cast<const TList*>(&list1);
    const auto* b = dynamic_cast<const TList*>(&list2);
    if (!a || !b)
        return false;
    TL_ASSERT_IN("VectorLists", a->Count() == b->Count(), "");
    const std::int32_t n = a->Count();
    // Safe for a target that is also a source only because the counts were found equal above, so
    // no item is cut off.
    target.SetCapacity(n);
    target.SetCount(n);
    // The pointers are fetched after the resize: if the target is one of the sources, its block
    // may just have moved.
    lerpArray(a->List(), b->List(), n, target.List());
    return true;
}

} // namespace

// ---- TAffineVectorList ------------------------------------------------------------------------

std::unique_ptr<TPersistentObject> TAffineVectorList::NewInstance() const
{
    return std::make_unique<TAffineVectorList>();
}

std::int32_t TAffineVectorList::Add(TVector3f item)
{
    const std::int32_t index = AddItem(item);
    IncRevision();
    return index;
}

// W is dropped without dividing by it.
std::int32_t TAffineVectorList::Add(TVector4f item)
{
    return Add(TVector3f{item.X, item.Y, item.Z});
}

std::int32_t TAffineVectorList::Add(TVector2f item)
{
    return Add(TVector3f{item.X, item.Y, 0.0f});
}

std::int32_t TAffineVectorList::Add(TTexPoint item)
{
    return Add(TVector3f{item.S, item.T, 0.0f});
}

std::int32_t TAffineVectorList::Add(float x, float y)
{
    return Add(x, y, 0.0f);
}

// Writes straight into the reserved slot; List() is called after GrowCountFirst because the block
// may have moved.
std::int32_t TAffineVectorList::Add(float x, float y, float z)
{
    const std::int32_t index = GrowCountFirst(1);
    List()[index] = {x, y, z};
    IncRevision();
    return index;
}

// A float represents whole numbers exactly only up to 16777216, so larger coordinates may be
// rounded.
std::int32_t TAffineVectorList::Add(std::int32_t x, std::int32_t y, std::int32_t z)
{
    return Add(TVector3f{float(x), float(y), float(z)});
}

std::int32_t TAffineVectorList::AddNC(std::int32_t x, std::int32_t y, std::int32_t z)
{
    const std::int32_t index = AddItemNC({float(x), float(y), float(z)});
    IncRevision();
    return index;
}

// xy must point to at least two integers, taken as X and Y.
std::int32_t TAffineVectorList::Add(const std::int32_t* xy, std::int32_t z)
{
    return Add(TVector3f{float(xy[0]), float(xy[1]), float(z)});
}

std::int32_t TAffineVectorList::AddNC(const std::int32_t* xy, std::int32_t z)
{
    return AddNC(xy[0], xy[1], z);
}

// Reserves both slots at once, so the block is resized at most once. The vectors arrive by value
// and may therefore be copies of items in this very list.
void TAffineVectorList::Add(TVector3f i1, TVector3f i2)
{
    const std::int32_t first = GrowCountFirst(2);
    List()[first] = i1;
    List()[first + 1] = i2;
    IncRevision();
}

void TAffineVectorList::Add(TVector3f i1, TVector3f i2, TVector3f i3)
{
    const std::int32_t first = GrowCountFirst(3);
    List()[first] = i1;
    List()[first + 1] = i2;
    List()[first + 2] = i3;
    IncRevision();
}

// A null or empty list adds nothing, yet Revision still rises.
void TAffineVectorList::Add(const TAffineVectorList* list)
{
    if (list && list->Count() > 0)
        AppendItems(list->List(), list->Count());
    IncRevision();
}

// An empty list returns the zero vector and keeps its Revision, so callers that need to tell this
// from a stored zero must check Count first.
TVector3f TAffineVectorList::Pop()
{
    if (Count() == 0)
        return {0.0f, 0.0f, 0.0f};
    const TVector3f item = PopItem({});
    IncRevision();
    return item;
}

void TAffineVectorList::Insert(std::int32_t index, TVector3f item)
{
    InsertItem(index, item);
    IncRevision();
}

// Scans from the front, so the first of several equal items is found; -1 means none.
std::int32_t TAffineVectorList::IndexOf(TVector3f item) const
{
    for (std::int32_t i = 0; i < Count(); ++i)
        if (IdenticalVector3f(List()[i], item))
            return i;
    return -1;
}

// Each call scans the list, so building a list of n distinct vectors this way costs on the order
// of n * n comparisons. Revision rises even if the item was already there.
std::int32_t TAffineVectorList::FindOrAdd(TVector3f item)
{
    std::int32_t index = IndexOf(item);
    if (index < 0)
        index = Add(item);
    IncRevision();
    return index;
}

void TAffineVectorList::Put(std::int32_t index, TVector3f item)
{
    List()[index] = item;
    IncRevision();
}

void TAffineVectorList::Translate(TVector3f delta)
{
    TranslateVector3fArray(List(), delta, Count(), List());
    IncRevision();
}

// Moves items base to base + nb - 1, for instance 2, 3 and 4 for base 2 and nb 3. The range is not
// checked, and a count of zero or less moves nothing.
void TAffineVectorList::Translate(TVector3f delta, std::int32_t base, std::int32_t nb)
{
    if (nb > 0)
        TranslateVector3fArray(List() + base, delta, nb, List() + base);
    IncRevision();
}

void TAffineVectorList::TranslateItem(std::int32_t index, TVector3f delta)
{
    AddVector3fInPlace(List()[index], delta);
    IncRevision();
}

void TAffineVectorList::TranslateItems(std::int32_t index, TVector3f delta, std::int32_t nb)
{
    Translate(delta, index, nb);
}

void TAffineVectorList::CombineItem(std::int32_t index, TVector3f vector, float f)
{
    AddScaledVector3fInPlace(List()[index], vector, f);
    IncRevision();
}

void TAffineVectorList::TransformAsPoints(const TMatrix4f& matrix)
{
    for (std::int32_t i = 0; i < Count(); ++i)
        List()[i] = TransformPoint3f(List()[i], matrix);
    IncRevision();
}

// Converts to a 3x3 matrix once for the whole list. That drops the translation, which must not
// affect directions.
void TAffineVectorList::TransformAsVectors(const TMatrix4f& matrix)
{
    if (Count() > 0)
        TransformAsVectors(Matrix3fFromMatrix4f(matrix));
}

void TAffineVectorList::TransformAsVectors(const TMatrix3f& matrix)
{
    for (std::int32_t i = 0; i < Count(); ++i)
        List()[i] = TransformVector3fByMatrix3f(List()[i], matrix);
    IncRevision();
}

void TAffineVectorList::Normalize()
{
    NormalizeVector3fArray(List(), Count());
    IncRevision();
}

// Revision is raised again after the blend, and only if it took place; lists of another class are
// ignored without an error.
void TAffineVectorList::Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor)
{
    const auto lerp = [lerpFactor](const TVector3f* a, const TVector3f* b, std::int32_t n, TVector3f* dst) {
        LerpVector3fArray(a, b, n, dst, lerpFactor);
    };
    if (LerpOwnClass(*this, list1, list2, lerp))
        IncRevision();
}

// A factor of exactly 1 returns early and leaves Revision alone, so anything depending on it is
// not refreshed needlessly. The overload with three factors has no such shortcut.
void TAffineVectorList::Scale(float factor)
{
    if (Count() == 0 || factor == 1.0f)
        return;
    for (std::int32_t i = 0; i < Count(); ++i)
        ScaleVector3fInPlace(List()[i], factor);
    IncRevision();
}

void TAffineVectorList::Scale(TVector3f factors)
{
    for (std::int32_t i = 0; i < Count(); ++i)
        MultiplyVector3fInPlace(List()[i], factors);
    IncRevision();
}

// ---- TVectorList ------------------------------------------------------------------------------

std::unique_ptr<TPersistentObject> TVectorList::NewInstance() const
{
    return std::make_unique<TVectorList>();
}

// All three items share one w; by the usual homogeneous convention that is 1 for points and 0 for
// directions.
void TVectorList::Add(TVector3f i1, TVector3f i2, TVector3f i3, float w)
{
    const std::int32_t first = GrowCountFirst(3);
    List()[first] = {i1.X, i1.Y, i1.Z, w};
    List()[first + 1] = {i2.X, i2.Y, i2.Z, w};
    List()[first + 2] = {i3.X, i3.Y, i3.Z, w};
}

std::int32_t TVectorList::IndexOf(TVector4f item) const
{
    for (std::int32_t i = 0; i < Count(); ++i)
        if (IdenticalVector4f(List()[i], item))
            return i;
    return -1;
}

std::int32_t TVectorList::FindOrAdd(TVector4f item)
{
    const std::int32_t index = IndexOf(item);
    return index >= 0 ? index : Add(item);
}

// Matches only items stored with W equal to 1, so a direction with the same X, Y, Z is not
// mistaken for the point.
std::int32_t TVectorList::FindOrAddPoint(TVector3f item)
{
    return FindOrAdd({item.X, item.Y, item.Z, 1.0f});
}

void TVectorList::Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor)
{
    LerpOwnClass(*this, list1, list2,
                 [lerpFactor](const TVector4f* a, const TVector4f* b, std::int32_t n, TVector4f* dst) {
                     LerpVector4fArray(a, b, n, dst, lerpFactor);
                 });
}

// ---- TTexPointList ----------------------------------------------------------------------------

std::unique_ptr<TPersistentObject> TTexPointList::NewInstance() const
{
    return std::make_unique<TTexPointList>();
}

// Compares exactly, with no tolerance: coordinates that differ by rounding count as different, and
// a NaN never matches.
std::int32_t TTexPointList::IndexOf(TTexPoint item) const
{
    for (std::int32_t i = 0; i < Count(); ++i)
        if (List()[i].S == item.S && List()[i].T == item.T)
            return i;
    return -1;
}

std::int32_t TTexPointList::FindOrAdd(TTexPoint item)
{
    const std::int32_t index = IndexOf(item);
    return index >= 0 ? index : Add(item);
}

void TTexPointList::Translate(TTexPoint delta)
{
    TranslateTexPointArray(List(), delta, Count(), List());
}

void TTexPointList::ScaleAndTranslate(TTexPoint scale, TTexPoint delta)
{
    ScaleTranslateTexPointArray(List(), delta, Count(), scale, List());
}

// Changes items base to base + nb - 1 in place, and nothing if nb is zero or less. The caller
// keeps the range inside the list.
void TTexPointList::ScaleAndTranslate(TTexPoint scale, TTexPoint delta, std::int32_t base, std::int32_t nb)
{
    if (nb > 0)
        ScaleTranslateTexPointArray(List() + base, delta, nb, scale, List() + base);
}

void TTexPointList::Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor)
{
    LerpOwnClass(*this, list1, list2,
                 [lerpFactor](const TTexPoint* a, const TTexPoint* b, std::int32_t n, TTexPoint* dst) {
                     LerpTexPointArray(a, b, n, dst, lerpFactor);
                 });
}

// ---- TQuaternionList --------------------------------------------------------------------------

std::unique_ptr<TPersistentObject> TQuaternionList::NewInstance() const
{
    return std::make_unique<TQuaternionList>();
}

// Compares the four components, so a quaternion and its negation are different items although they
// describe the same rotation.
std::int32_t TQuaternionList::IndexOf(const TQuaternion& item) const
{
    for (std::int32_t i = 0; i < Count(); ++i)
        if (List()[i].RealPart == item.RealPart && IdenticalVector3f(List()[i].ImagPart, item.ImagPart))
            return i;
    return -1;
}

std::int32_t TQuaternionList::FindOrAdd(const TQuaternion& item)
{
    const std::int32_t index = IndexOf(item);
    return index >= 0 ? index : Add(item);
}

// Uses spherical interpolation for each pair, since blending the components linearly would not
// keep unit length.
void TQuaternionList::Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor)
{
    LerpOwnClass(*this, list1, list2,
                 [lerpFactor](const TQuaternion* a, const TQuaternion* b, std::int32_t n, TQuaternion* dst) {
                     for (std::int32_t i = 0; i < n; ++i)
                         dst[i] = SlerpQuaternion(a[i], b[i], lerpFactor);
                 });
}

void TQuaternionList::Combine(const TBaseVectorList& list2, float factor)
{
    TL_ASSERT_IN("VectorLists", list2.Count() >= Count(), "");
    const auto* rotations = dynamic_cast<const TQuaternionList*>(&list2);
    if (!rotations) {
        TBaseVectorList::Combine(list2, factor);
        return;
    }
    // Multiplication order matters for rotations: the partial rotation is the second operand.
    for (std::int32_t i = 0; i < Count(); ++i)
        List()[i] =
            MultiplyQuaternion(List()[i], SlerpQuaternion(cIdentityQuaternion, rotations->List()[i], factor));
}

// ---- Sorting and searching shared by the integer lists ----------------------------------------

namespace {

// Hoare's quicksort of items[lo..hi]; onSwap(i, j) follows every exchange, so that companion
// data can move in step.
template <class T, class TOnSwap> void QuickSort(T* items, std::int32_t lo, std::int32_t hi, TOnSwap onSwap)
{
    // Each pass splits the range around a pivot, recurses into one part and loops on the other.
    // For 3 1 2 the pivot is 1; swapping gives 1 3 2, and the next pass over the last two gives 1
    // 2 3. Equal items may change their relative order.
    do {
        std::int32_t i = lo;
        std::int32_t j = hi;
        // Copied by value, because the swaps below can move the pivot out of its slot.
        const T pivot = items[(lo + hi) / 2];
        do {
            // Both scans stop at items equal to the pivot, which keeps them inside the range
            // without a bounds test.
            while (items[i] < pivot)
                ++i;
            while (items[j] > pivot)
                --j;
            // Equality must pass too: when both meet on one item it is swapped with itself, and
            // both indices then step past it so that the loop ends. onSwap can thus receive the
            // same index twice.
            if (i <= j) {
                std::swap(items[i], items[j]);
                onSwap(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        // Recursing into the smaller part keeps the stack shallow whatever the data.
        if (j - lo < hi - i) {
            if (lo < j)
                QuickSort(items, lo, j, onSwap);
            lo = i;
        } else {
            if (i < hi)
                QuickSort(items, i, hi, onSwap);
            hi = j;
        }
    } while (lo < hi);
}

template <class T> void QuickSort(T* items, std::int32_t lo, std::int32_t hi)
{
    QuickSort(items, lo, hi, [](std::int32_t, std::int32_t) {});
}

// Needs at least one item, since kept starts at 1. 5 2 5 2 sorts to 2 2 5 5 and is compacted to 2
// 5 with the result 2; slots past that hold leftovers, so the caller must lower Count.
template <class T> std::int32_t SortedUnique(T* items, std::int32_t count)
{
    QuickSort(items, 0, count - 1);
    std::int32_t kept = 1;
    for (std::int32_t i = 1; i < count; ++i)
        if (items[i] != items[kept - 1])
            items[kept++] = items[i];
    return kept;
}

// Requires ascending items. Throughout, items up to lo are smaller than value and items from hi on
// are larger; the starting values -1 and count lie outside the array and are never read. In 10 20
// 30, searching 25 tries 20, then 30, and ends with lo = 1. Best fit returns that, the last
// smaller item, or -1 if there is none.
template <class T>
std::int32_t Bisect(const T* items, std::int32_t count, T value, bool returnBestFit, bool& found)
{
    found = false;
    if (count == 0)
        return -1;
    std::int32_t lo = -1;
    std::int32_t hi = count;
    while (lo + 1 != hi) {
        const std::int32_t mid = (lo + hi) / 2;
        // Stops at whichever equal item it meets first, not necessarily the first of a run of
        // duplicates.
        if (items[mid] == value) {
            found = true;
            return mid;
        }
        if (items[mid] < value)
            lo = mid;
        else
            hi = mid;
    }
    return returnBestFit ? lo : -1;
}

template <class T> std::int32_t FirstIndexOf(const T* items, std::int32_t count, T value)
{
    for (std::int32_t i = 0; i < count; ++i)
        if (items[i] == value)
            return i;
    return -1;
}

} // namespace

// ---- Integer lists ----------------------------------------------------------------------------

template <class TInt> void TIntegerValueList<TInt>::Add(TInt i1, TInt i2)
{
    const std::int32_t first = this->GrowCountFirst(2);
    this->List()[first] = i1;
    this->List()[first + 1] = i2;
}

template <class TInt> void TIntegerValueList<TInt>::Add(TInt i1, TInt i2, TInt i3)
{
    const std::int32_t first = this->GrowCountFirst(3);
    this->List()[first] = i1;
    this->List()[first + 1] = i2;
    this->List()[first + 2] = i3;
}

template <class TInt> void TIntegerValueList<TInt>::Add(const TIntegerValueList* aList)
{
    if (aList)
        this->AppendItems(aList->List(), aList->Count());
}

// Removes only the first occurrence and keeps the order of the rest; a value that is absent
// changes nothing.
template <class TInt> void TIntegerValueList<TInt>::Remove(TInt item)
{
    TInt* items = this->List();
    const std::int32_t count = this->Count();
    const std::int32_t index = FirstIndexOf(items, count, item);
    if (index < 0)
        return;
    std::memmove(items + index, items + index + 1, std::size_t(count - index - 1) * sizeof(TInt));
    this->SetCountField(count - 1);
}

// Lists with fewer than two items are already in order and are left alone.
template <class TInt> void TSortedIntegerValueList<TInt>::Sort()
{
    if (this->Bytes() && this->Count() > 1)
        QuickSort(this->List(), 0, this->Count() - 1);
}

// Leaves the list ascending with each value once. Capacity stays as it was, so the space of the
// removed items can be reused.
template <class TInt> void TSortedIntegerValueList<TInt>::SortAndRemoveDuplicates()
{
    if (this->Bytes() && this->Count() > 1)
        this->SetCountField(SortedUnique(this->List(), this->Count()));
}

template <class TInt> std::int32_t TSortedIntegerValueList<TInt>::BinarySearch(TInt value) const
{
    bool found = false;
    return BinarySearch(value, false, found);
}

template <class TInt>
std::int32_t TSortedIntegerValueList<TInt>::BinarySearch(TInt value, bool returnBestFit, bool& found) const
{
    return Bisect(this->List(), this->Count(), value, returnBestFit, found);
}

// Keeps an already sorted list sorted and returns the index used, or -1 if a duplicate was
// ignored. Adding 25 to 10 20 30 finds best fit 1 and inserts at 2; a value below all others gets
// -1 and goes to 0. An accepted duplicate lands right after the equal item found.
template <class TInt> std::int32_t TSortedIntegerValueList<TInt>::AddSorted(TInt value, bool ignoreDuplicates)
{
    bool found = false;
    const std::int32_t index = BinarySearch(value, true, found);
    if (ignoreDuplicates && found)
        return -1;
    this->Insert(index + 1, value);
    return index + 1;
}

// Deletes one matching item, not every duplicate, and finds it reliably only in a sorted list.
template <class TInt> void TSortedIntegerValueList<TInt>::RemoveSorted(TInt value)
{
    if (const std::int32_t index = BinarySearch(value); index >= 0)
        this->Delete(index);
}

// Scans every item, so it also works on an unsorted list. An empty list gives 0, which cannot be
// told from a stored 0.
template <class TInt> TInt TSortedIntegerValueList<TInt>::MinItem() const
{
    return this->Count() == 0 ? 0 : *std::min_element(this->List(), this->List() + this->Count());
}

template <class TInt> TInt TSortedIntegerValueList<TInt>::MaxItem() const
{
    return this->Count() == 0 ? 0 : *std::max_element(this->List(), this->List() + this->Count());
}

// The member definitions are in this source file, so each integer type has to be instantiated
// here; using another one would fail at link time. Unsigned 32-bit lists get no sorted variant.
template class TIntegerValueList<std::int32_t>;
template class TIntegerValueList<std::int64_t>;
template class TIntegerValueList<std::uint32_t>;
template class TSortedIntegerValueList<std::int32_t>;
template class TSortedIntegerValueList<std::int64_t>;

std::unique_ptr<TPersistentObject> TIntegerList::NewInstance() const
{
    return std::make_unique<TIntegerList>();
}

std::int32_t TIntegerList::IndexOf(std::int32_t item) const
{
    return FirstIndexOf(List(), Count(), item);
}

// Appends an arithmetic series: base 5, delta 3 and count 4 add 5, 8, 11, 14. Negative deltas work
// through the same wrapping addition.
void TIntegerList::AddSerie(std::int32_t aBase, std::int32_t aDelta, std::int32_t aCount)
{
    if (aCount <= 0)
        return;
    std::int32_t* items = AppendUninitialized(aCount);
    auto value = std::uint32_t(aBase); // wraps around as 32-bit arithmetic does
    for (std::int32_t i = 0; i < aCount; ++i, value += std::uint32_t(aDelta))
        items[i] = std::int32_t(value);
}

void TIntegerList::AddIntegers(const TIntegerList* aList)
{
    Add(aList);
}

void TIntegerList::Offset(std::int32_t delta)
{
    Offset(delta, 0, Count());
}

void TIntegerList::Offset(std::int32_t delta, std::int32_t base, std::int32_t nb)
{
    // Added as unsigned values because overflow of signed integers is undefined in C++, while
    // unsigned sums wrap.
    for (std::int32_t i = base; i < base + nb; ++i)
        List()[i] = std::int32_t(std::uint32_t(List()[i]) + std::uint32_t(delta));
}

std::unique_ptr<TPersistentObject> TInt64List::NewInstance() const
{
    return std::make_unique<TInt64List>();
}

std::unique_ptr<TPersistentObject> TLongWordList::NewInstance() const
{
    return std::make_unique<TLongWordList>();
}

// The result is unsigned, so a missing item is reported as 4294967295, the converted -1; a test
// for a negative result never succeeds. The argument converts likewise, and -1 searches for the
// item 4294967295.
std::uint32_t TLongWordList::IndexOf(std::int32_t item) const
{
    return std::uint32_t(FirstIndexOf(List(), Count(), std::uint32_t(item)));
}

void TLongWordList::AddLongWords(const TLongWordList* aList)
{
    Add(aList);
}

// ---- TSingleList / TDoubleList ----------------------------------------------------------------

template <class TReal> void TRealValueList<TReal>::AddSerie(TReal aBase, TReal aDelta, std::int32_t aCount)
{
    if (aCount <= 0)
        return;
    TReal* items = this->AppendUninitialized(aCount);
    TReal value = aBase;
    for (std::int32_t i = 0; i < aCount; ++i) {
        items[i] = value;
        // Each sum is computed in TExtended but narrowed before the next step, so rounding builds
        // up along the series and a late item can differ slightly from aBase + i * aDelta.
        value = TReal(TExtended(value) + aDelta);
    }
}

template <class TReal> void TRealValueList<TReal>::Offset(TReal delta)
{
    for (TReal& item : std::span(this->List(), std::size_t(this->Count())))
        item = TReal(TExtended(item) + delta);
}

// Counts must match exactly. The check comes before the loop, so a mismatch throws with no item
// changed.
template <class TReal> void TRealValueList<TReal>::Offset(const TRealValueList& delta)
{
    if (delta.Count() != this->Count())
        throw std::runtime_error(std::is_same_v<TReal, float> ? "SingleList count do not match"
                                                              : "DoubleList count do not match");
    for (std::int32_t i = 0; i < this->Count(); ++i)
        this->List()[i] = TReal(TExtended(this->List()[i]) + delta.List()[i]);
}

template <class TReal> void TRealValueList<TReal>::Scale(TReal factor)
{
    for (TReal& item : std::span(this->List(), std::size_t(this->Count())))
        item = TReal(TExtended(item) * factor);
}

template <class TReal> void TRealValueList<TReal>::Sqr()
{
    for (TReal& item : std::span(this->List(), std::size_t(this->Count())))
        item = TReal(TExtended(item) * item);
}

// A negative item becomes NaN, as std::sqrt defines it.
template <class TReal> void TRealValueList<TReal>::Sqrt()
{
    for (TReal& item : std::span(this->List(), std::size_t(this->Count())))
        item = TReal(std::sqrt(TExtended(item)));
}

// Keeps the running total in TExtended and narrows only the final result, so rounding to TReal
// happens once.
template <class TReal> TReal TRealValueList<TReal>::Sum() const
{
    TExtended sum = 0;
    for (const TReal item : std::span(this->List(), std::size_t(this->Count())))
        sum += item;
    return TReal(sum);
}

// Returns a float for double items as well, so their minimum is rounded to float precision. An
// empty list gives 0, and a NaN is skipped unless it is the first item, in which case it stays the
// result.
template <class TReal> float TRealValueList<TReal>::Min() const
{
    if (this->Count() == 0)
        return 0.0f;
    float result = float(this->List()[0]);
    for (std::int32_t i = 1; i < this->Count(); ++i)
        if (this->List()[i] < result)
            result = float(this->List()[i]);
    return result;
}

template <class TReal> float TRealValueList<TReal>::Max() const
{
    if (this->Count() == 0)
        return 0.0f;
    float result = float(this->List()[0]);
    for (std::int32_t i = 1; i < this->Count(); ++i)
        if (this->List()[i] > result)
            result = float(this->List()[i]);
    return result;
}

template class TRealValueList<float>;
template class TRealValueList<double>;

std::unique_ptr<TPersistentObject> TSingleList::NewInstance() const
{
    return std::make_unique<TSingleList>();
}

void TSingleList::Add(float i1, float i2)
{
    const std::int32_t first = GrowCountFirst(2);
    List()[first] = i1;
    List()[first + 1] = i2;
}

std::unique_ptr<TPersistentObject> TDoubleList::NewInstance() const
{
    return std::make_unique<TDoubleList>();
}

// ---- TByteList / T4ByteList -------------------------------------------------------------------

std::unique_ptr<TPersistentObject> TByteList::NewInstance() const
{
    return std::make_unique<TByteList>();
}

std::unique_ptr<TPersistentObject> T4ByteList::NewInstance() const
{
    return std::make_unique<T4ByteList>();
}

std::int32_t T4ByteList::Add(T4ByteData item)
{
    const std::int32_t index = AddItem(item);
    IncRevision();
    return index;
}

// The multi-value overloads for floats and integers all come through here, so each call reserves
// its cells in one step and raises Revision for the whole group.
void T4ByteList::AddCells(std::initializer_list<T4ByteData> cells)
{
    std::int32_t index = GrowCountFirst(std::int32_t(cells.size()));
    for (const T4ByteData& cell : cells)
        List()[index++] = cell;
    IncRevision();
}

void T4ByteList::Add(float i1)
{
    // One Single grows one item earlier than the other multi-value adds: when the new Count
    // reaches Capacity.
    const std::int32_t index = Count();
    // Count goes up before the capacity test: with Capacity 8 and Count 7 it becomes 8 and the
    // block grows, although slot 7 was still free. The item is written only afterwards, into the
    // possibly moved block.
    SetCountField(index + 1);
    if (Count() >= Capacity())
        SetCapacity(Capacity() + Step());
    List()[index] = T4ByteData::FromFloat(i1);
    IncRevision();
}

void T4ByteList::Add(float i1, float i2)
{
    AddCells({T4ByteData::FromFloat(i1), T4ByteData::FromFloat(i2)});
}

void T4ByteList::Add(float i1, float i2, float i3)
{
    AddCells({T4ByteData::FromFloat(i1), T4ByteData::FromFloat(i2), T4ByteData::FromFloat(i3)});
}

void T4ByteList::Add(float i1, float i2, float i3, float i4)
{
    AddCells({T4ByteData::FromFloat(i1), T4ByteData::FromFloat(i2), T4ByteData::FromFloat(i3),
              T4ByteData::FromFloat(i4)});
}

// The argument's type selects how the cell is made: Add(1) goes through FromInt, Add(1u) through
// FromUInt and Add(1.0f) through FromFloat, so a literal of the wrong type stores a different
// cell.
void T4ByteList::Add(std::int32_t i1)
{
    AddCells({T4ByteData::FromInt(i1)});
}

void T4ByteList::Add(std::int32_t i1, std::int32_t i2)
{
    AddCells({T4ByteData::FromInt(i1), T4ByteData::FromInt(i2)});
}

void T4ByteList::Add(std::int32_t i1, std::int32_t i2, std::int32_t i3)
{
    AddCells({T4ByteData::FromInt(i1), T4ByteData::FromInt(i2), T4ByteData::FromInt(i3)});
}

void T4ByteList::Add(std::int32_t i1, std::int32_t i2, std::int32_t i3, std::int32_t i4)
{
    AddCells(
        {T4ByteData::FromInt(i1), T4ByteData::FromInt(i2), T4ByteData::FromInt(i3), T4ByteData::FromInt(i4)});
}

void T4ByteList::Add(std::uint32_t i1)
{
    AddCells({T4ByteData::FromUInt(i1)});
}

void T4ByteList::Add(std::uint32_t i1, std::uint32_t i2)
{
    AddCells({T4ByteData::FromUInt(i1), T4ByteData::FromUInt(i2)});
}

void T4ByteList::Add(std::uint32_t i1, std::uint32_t i2, std::uint32_t i3)
{
    AddCells({T4ByteData::FromUInt(i1), T4ByteData::FromUInt(i2), T4ByteData::FromUInt(i3)});
}

void T4ByteList::Add(std::uint32_t i1, std::uint32_t i2, std::uint32_t i3, std::uint32_t i4)
{
    AddCells({T4ByteData::FromUInt(i1), T4ByteData::FromUInt(i2), T4ByteData::FromUInt(i3),
              T4ByteData::FromUInt(i4)});
}

// A null list is accepted and adds nothing.
void T4ByteList::Add(const T4ByteList* aList)
{
    if (aList)
        AppendItems(aList->List(), aList->Count());
}

void T4ByteList::Insert(std::int32_t index, T4ByteData item)
{
    InsertItem(index, item);
    IncRevision();
}

// Overwrites an existing cell; it does not extend the list, so index must be below Count.
void T4ByteList::Put(std::int32_t index, T4ByteData item)
{
    List()[index] = item;
    IncRevision();
}

// ---- Keyed sort and registration --------------------------------------------------------------

void IntegerKeyedQuickSort(std::int32_t minIndex, std::int32_t maxIndex, TSingleList& keys,
                           TPersistentObjectList& objects)
{
    // A range of fewer than two items needs no sorting.
    if (maxIndex - minIndex < 1)
        return;
    // Keys compare as their signed 32-bit patterns; they are sorted on a copy written back in
    // place, so neither list's Count, Capacity or Revision changes.
    std::vector<std::int32_t> bits(std::size_t(keys.Count()));
    // For keys that are not negative, the bit patterns order like the floats themselves. Negative
    // ones run the other way: -1.0 has the pattern BF800000 and -2.0 has C0000000, so -1.0 sorts
    // before -2.0.
    std::memcpy(bits.data(), keys.List(), bits.size() * sizeof(std::int32_t));
    if (maxIndex - minIndex == 1) {
        if (bits[std::size_t(maxIndex)] < bits[std::size_t(minIndex)]) {
            std::swap(bits[std::size_t(minIndex)], bits[std::size_t(maxIndex)]);
            objects.Exchange(minIndex, maxIndex);
        }
    } else {
        // Every swap of keys is repeated on the objects, so the object at each index still belongs
        // to the key there.
        QuickSort(bits.data(), minIndex, maxIndex,
                  [&objects](std::int32_t i, std::int32_t j) { objects.Exchange(i, j); });
    }
    // Copies all keys back, including those outside minIndex to maxIndex, which are unchanged.
    std::memcpy(keys.List(), bits.data(), bits.size() * sizeof(std::int32_t));
}

// Hands each class name and its factory to the callback, which decides where they are kept. A name
// has to match its class, as the factory creates exactly that type.
void RegisterVectorListClasses(const std::function<void(std::string_view, TPersistentObjectFactory)>& add)
{
    add("TAffineVectorList", &CreatePersistent<TAffineVectorList>);
    add("TVectorList", &CreatePersistent<TVectorList>);
    add("TTexPointList", &CreatePersistent<TTexPointList>);
    add("TQuaternionList", &CreatePersistent<TQuaternionList>);
    add("TSingleList", &CreatePersistent<TSingleList>);
    add("TDoubleList", &CreatePersistent<TDoubleList>);
    add("T4ByteList", &CreatePersistent<T4ByteList>);
    add("TLongWordList", &CreatePersistent<TLongWordList>);
}

} // namespace tl::foundation
