#pragma once
// Typed value lists: one contiguous block of fixed-size items that grows by GrowthDelta, a Revision
// counter that caches compare for equality, and an archive (version, count, item size, raw items)
// whose stored item size must match the class's. Invariant: 0 <= Count <= Capacity, and the
// block holds exactly Capacity items. Item access is unchecked: callers keep indexes in range.
#include "foundation/Classes.h"
#include "foundation/PersistentClasses.h"
#include "foundation/VectorGeometry.h"

#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tl::foundation {

enum class TBaseListOption : std::uint8_t
{
    bloExternalMemory,
    bloSetCountResetsMemory
};
using TBaseListOptions = std::bitset<2>; // indexed by TBaseListOption

class TBaseList : public TPersistentObject
{
public:
    explicit TBaseList(std::int32_t itemSize);
    ~TBaseList() override;
    [[nodiscard]] const char* ClassName() const override { return "TBaseList"; }

    /// nil clears; any list gives Count, GrowthDelta and TagString; the same class also its items
    /// (another class's items come out zero).
    void Assign(const TPersistent* src) override;

    [[nodiscard]] std::int32_t Count() const { return FCount; }
    void SetCount(std::int32_t value);
    [[nodiscard]] std::int32_t Capacity() const { return FCapacity; }
    /// Reallocates to exactly value items; a value below Count cuts Count to it.
    virtual void SetCapacity(std::int32_t value);
    [[nodiscard]] std::int32_t GrowthDelta() const { return FGrowthDelta; }
    void SetGrowthDelta(std::int32_t value) { FGrowthDelta = value; }
    [[nodiscard]] std::uint32_t Revision() const { return FRevision; }
    void SetRevision(std::uint32_t value) { FRevision = value; }
    [[nodiscard]] const std::string& TagString() const { return FTagString; }
    void SetTagString(std::string value) { FTagString = std::move(value); }
    [[nodiscard]] bool SetCountResetsMemory() const;
    void SetSetCountResetsMemory(bool value);
    [[nodiscard]] TBaseListOptions Options() const { return FOptions; }
    [[nodiscard]] std::int32_t ItemSize() const { return FItemSize; }
    [[nodiscard]] std::int32_t DataSize() const { return FCount * FItemSize; }
    [[nodiscard]] void* BaseList() const { return FBaseList; }

    void AddNulls(std::uint32_t nbVals);
    void InsertNulls(std::int32_t index, std::uint32_t nbVals);
    void AdjustCapacityToAtLeast(std::int32_t size);
    /// Moves the items into caller memory of rangeCapacity bytes, which the list never frees.
    void UseMemory(void* rangeStart, std::int32_t rangeCapacity);
    void Flush();
    void Clear();
    void Delete(std::int32_t index);
    void DeleteItems(std::int32_t index, std::uint32_t nbVals);
    void Exchange(std::int32_t index1, std::int32_t index2);
    void Move(std::int32_t curIndex, std::int32_t newIndex);
    void Reverse();

    void WriteToFiler(TVirtualWriter& writer) const override;
    /// Validates the whole archive before changing anything: a damaged one leaves the list as it was.
    void ReadFromFiler(TVirtualReader& reader) override;

    /// The "Items" text property: the archive as upper-case hexadecimal.
    void WriteItemsProperty(TWriter& writer) const;
    void ReadItemsProperty(TReader& reader);

protected:
    // What follows the common archive (vector lists add a second version Integer).
    virtual void WriteArchiveExtra(TVirtualWriter& /*writer*/) const {}
    virtual void ReadArchiveExtra(TVirtualReader& /*reader*/) {}

    void IncRevision() { ++FRevision; }
    [[nodiscard]] std::uint8_t* Bytes() const { return FBaseList; }
    void SetCountField(std::int32_t value) { FCount = value; }
    /// Step rule: one GrowthDelta when full.
    void GrowStep();
    /// Count-first rule: Count rises by n, then the block grows in steps until it fits; returns the
    /// index of the first new item.
    [[nodiscard]] std::int32_t GrowCountFirst(std::int32_t n);
    /// Exact rule.
    void GrowExact(std::int64_t needed);
    [[nodiscard]] std::int32_t Step() const { return FGrowthDelta > 0 ? FGrowthDelta : 1; }

private:
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    std::int32_t FGrowthDelta = 16;
    std::vector<std::uint8_t> FBufferItem; ///< one-item scratch of Exchange and Move
    TBaseListOptions FOptions;
    std::uint32_t FRevision = 0; ///< wraps around; compared only for equality
    std::string FTagString;
    std::uint8_t* FBaseList = nullptr; ///< Capacity * ItemSize bytes; null when Capacity is 0
    std::int32_t FItemSize;
};

/// Typed view of the block plus the shared add paths.
template <class TItem, class TBase> class TTypedList : public TBase
{
public:
    TTypedList() : TBase(std::int32_t(sizeof(TItem))) {}
    [[nodiscard]] TItem* List() { return reinterpret_cast<TItem*>(this->Bytes()); }
    [[nodiscard]] const TItem* List() const { return reinterpret_cast<const TItem*>(this->Bytes()); }
    [[nodiscard]] TItem Get(std::int32_t index) const { return List()[index]; }
    [[nodiscard]] TItem operator[](std::int32_t index) const { return List()[index]; }

protected:
    std::int32_t AddItem(const TItem& item)
    {
        this->GrowStep();
        const std::int32_t index = this->Count();
        List()[index] = item;
        this->SetCountField(index + 1);
        return index;
    }
    std::int32_t AddItemNC(const TItem& item)
    {
        const std::int32_t index = this->Count();
        List()[index] = item;
        this->SetCountField(index + 1);
        return index;
    }
    void InsertItem(std::int32_t index, const TItem& item)
    {
        this->GrowStep();
        TItem* items = List();
        if (index < this->Count())
            std::memmove(items + index + 1, items + index,
                         std::size_t(this->Count() - index) * sizeof(TItem));
        items[index] = item;
        this->SetCountField(this->Count() + 1);
    }
    void AppendItems(const TItem* items, std::int32_t n)
    {
        if (n <= 0)
            return;
        // The items may be this list's own: find them again after the block moves.
        const TItem* block = List();
        const std::less<const TItem*> before;
        const bool own = block && !before(items, block) && before(items, block + this->Capacity());
        const std::ptrdiff_t offset = own ? items - block : 0;
        const std::int32_t first = this->Count();
        this->GrowExact(std::int64_t(first) + n);
        std::memmove(List() + first, own ? List() + offset : items, std::size_t(n) * sizeof(TItem));
        this->SetCountField(first + n);
    }
    /// Exact rule: n more items at the end, left for the caller to fill.
    TItem* AppendUninitialized(std::int32_t n)
    {
        const std::int32_t first = this->Count();
        this->GrowExact(std::int64_t(first) + n);
        this->SetCountField(first + n);
        return List() + first;
    }
    TItem PopItem(TItem empty)
    {
        if (this->Count() == 0)
            return empty;
        const TItem item = List()[this->Count() - 1];
        this->Delete(this->Count() - 1);
        return item;
    }
};

// ---- Vector-valued lists ----------------------------------------------------------------------

/// Base of the vector-valued lists: its geometry sees the first three Singles of every item.
class TBaseVectorList : public TBaseList
{
public:
    using TBaseList::TBaseList;
    [[nodiscard]] const char* ClassName() const override { return "TBaseVectorList"; }

    void GetExtents(TVector3f& min, TVector3f& max) const;
    [[nodiscard]] TVector3f Sum() const;
    virtual void Normalize();
    [[nodiscard]] float MaxSpacing(const TBaseVectorList& list2) const;
    virtual void Translate(TVector3f delta);
    void Translate(const TBaseVectorList& delta);
    void TranslateInv(const TBaseVectorList& delta);
    virtual void Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor);
    /// Items as rotation angles (radians about X, Y, Z), interpolated through quaternions; the list
    /// becomes a copy of list1 at 0 (or when both are the same list) and of list2 at 1.
    void AngleLerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor);
    void AngleCombine(const TBaseVectorList& list1, float intensity);
    virtual void Combine(const TBaseVectorList& list2, float factor);
    [[nodiscard]] void* GetItemAddress(std::int32_t index) const
    {
        return Bytes() + std::size_t(index) * ItemSize();
    }

protected:
    void WriteArchiveExtra(TVirtualWriter& writer) const override;
    void ReadArchiveExtra(TVirtualReader& reader) override;
    [[nodiscard]] TVector3f XYZ(std::int32_t index) const;
    void SetXYZ(std::int32_t index, TVector3f v);
    /// The whole-list geometry needs three Singles per item.
    void CheckXYZItems() const;
};

class TAffineVectorList : public TTypedList<TVector3f, TBaseVectorList>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TAffineVectorList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    std::int32_t Add(TVector3f item);
    std::int32_t Add(TVector4f item);
    std::int32_t Add(TVector2f item);
    std::int32_t Add(TTexPoint item);
    std::int32_t Add(float x, float y);
    std::int32_t Add(float x, float y, float z);
    std::int32_t Add(std::int32_t x, std::int32_t y, std::int32_t z);
    std::int32_t AddNC(std::int32_t x, std::int32_t y, std::int32_t z);
    std::int32_t Add(const std::int32_t* xy, std::int32_t z);
    std::int32_t AddNC(const std::int32_t* xy, std::int32_t z);
    void Add(TVector3f i1, TVector3f i2);
    void Add(TVector3f i1, TVector3f i2, TVector3f i3);
    void Add(const TAffineVectorList* list);
    void Push(TVector3f val) { Add(val); }
    TVector3f Pop();
    void Insert(std::int32_t index, TVector3f item);
    [[nodiscard]] std::int32_t IndexOf(TVector3f item) const;
    std::int32_t FindOrAdd(TVector3f item);
    void Put(std::int32_t index, TVector3f item);

    using TBaseVectorList::Translate;
    void Translate(TVector3f delta) override;
    void Translate(TVector3f delta, std::int32_t base, std::int32_t nb);
    void TranslateItem(std::int32_t index, TVector3f delta);
    void TranslateItems(std::int32_t index, TVector3f delta, std::int32_t nb);
    void CombineItem(std::int32_t index, TVector3f vector, float f);
    /// Every item as a point (w = 1) times the matrix, without division by w.
    void TransformAsPoints(const TMatrix4f& matrix);
    /// Every item as a direction times the matrix's upper-left 3x3 block (translation ignored).
    void TransformAsVectors(const TMatrix4f& matrix);
    void TransformAsVectors(const TMatrix3f& matrix);
    void Normalize() override;
    void Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor) override;
    void Scale(float factor);
    void Scale(TVector3f factors);
};

class TVectorList : public TTypedList<TVector4f, TBaseVectorList>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TVectorList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    std::int32_t Add(TVector4f item) { return AddItem(item); }
    std::int32_t Add(TVector3f item, float w) { return AddItem({item.X, item.Y, item.Z, w}); }
    std::int32_t Add(float x, float y, float z, float w) { return AddItem({x, y, z, w}); }
    void Add(TVector3f i1, TVector3f i2, TVector3f i3, float w);
    std::int32_t AddVector(TVector3f item) { return AddItem({item.X, item.Y, item.Z, 0.0f}); }
    std::int32_t AddPoint(TVector3f item) { return AddItem({item.X, item.Y, item.Z, 1.0f}); }
    std::int32_t AddPoint(float x, float y, float z) { return AddItem({x, y, z, 1.0f}); }
    void Push(TVector4f val) { AddItem(val); }
    TVector4f Pop() { return PopItem({0.0f, 0.0f, 0.0f, 0.0f}); }
    void Insert(std::int32_t index, TVector4f item) { InsertItem(index, item); }
    void Put(std::int32_t index, TVector4f item) { List()[index] = item; }
    [[nodiscard]] std::int32_t IndexOf(TVector4f item) const;
    std::int32_t FindOrAdd(TVector4f item);
    std::int32_t FindOrAddPoint(TVector3f item);
    void Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor) override;
};

class TTexPointList : public TTypedList<TTexPoint, TBaseVectorList>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TTexPointList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    std::int32_t Add(TTexPoint item) { return AddItem(item); }
    std::int32_t Add(TVector2f item) { return AddItem({item.X, item.Y}); }
    std::int32_t Add(float texS, float texT) { return AddItem({texS, texT}); }
    std::int32_t Add(std::int32_t texS, std::int32_t texT) { return AddItem({float(texS), float(texT)}); }
    std::int32_t Add(const std::int32_t* texST) { return AddItem({float(texST[0]), float(texST[1])}); }
    std::int32_t AddNC(std::int32_t texS, std::int32_t texT) { return AddItemNC({float(texS), float(texT)}); }
    std::int32_t AddNC(const std::int32_t* texST) { return AddItemNC({float(texST[0]), float(texST[1])}); }
    void Push(TTexPoint val) { AddItem(val); }
    TTexPoint Pop() { return PopItem({0.0f, 0.0f}); }
    void Insert(std::int32_t index, TTexPoint item) { InsertItem(index, item); }
    void Put(std::int32_t index, TTexPoint item) { List()[index] = item; }
    [[nodiscard]] std::int32_t IndexOf(TTexPoint item) const;
    std::int32_t FindOrAdd(TTexPoint item);
    using TBaseVectorList::Translate;
    void Translate(TTexPoint delta);
    void ScaleAndTranslate(TTexPoint scale, TTexPoint delta);
    void ScaleAndTranslate(TTexPoint scale, TTexPoint delta, std::int32_t base, std::int32_t nb);
    void Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor) override;

protected:
    // Texture-point archives carry no second version Integer.
    void WriteArchiveExtra(TVirtualWriter&) const override {}
    void ReadArchiveExtra(TVirtualReader&) override {}
};

/// Rotations; the whole-list geometry of the base sees their imaginary parts.
class TQuaternionList : public TTypedList<TQuaternion, TBaseVectorList>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TQuaternionList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    std::int32_t Add(const TQuaternion& item) { return AddItem(item); }
    std::int32_t Add(TVector3f item, float w) { return AddItem({item, w}); }
    std::int32_t Add(float x, float y, float z, float w) { return AddItem({{x, y, z}, w}); }
    void Push(const TQuaternion& val) { AddItem(val); }
    /// The identity quaternion when the list is empty.
    TQuaternion Pop() { return PopItem(cIdentityQuaternion); }
    void Insert(std::int32_t index, const TQuaternion& item) { InsertItem(index, item); }
    void Put(std::int32_t index, const TQuaternion& item) { List()[index] = item; }
    /// The real parts compare as values, the imaginary parts by their bit patterns.
    [[nodiscard]] std::int32_t IndexOf(const TQuaternion& item) const;
    std::int32_t FindOrAdd(const TQuaternion& item);
    /// Spherical interpolation item by item, for two quaternion lists only.
    void Lerp(const TBaseVectorList& list1, const TBaseVectorList& list2, float lerpFactor) override;
    /// Every item followed by factor of list2's rotation (a slerp from the identity); any other
    /// kind of list combines the imaginary parts as the base does.
    void Combine(const TBaseVectorList& list2, float factor) override;
};

// ---- Scalar lists -----------------------------------------------------------------------------

/// What the integer lists share: the multi-value adds, appending another list, removal by value.
template <class TInt> class TIntegerValueList : public TTypedList<TInt, TBaseList>
{
public:
    std::int32_t Add(TInt item) { return this->AddItem(item); }
    std::int32_t AddNC(TInt item) { return this->AddItemNC(item); }
    void Add(TInt i1, TInt i2);
    void Add(TInt i1, TInt i2, TInt i3);
    /// Nothing for nil.
    void Add(const TIntegerValueList* aList);
    void Insert(std::int32_t index, TInt item) { this->InsertItem(index, item); }
    void Put(std::int32_t index, TInt item) { this->List()[index] = item; }
    void Push(TInt val) { this->AddItem(val); }
    TInt Pop() { return this->PopItem(TInt(0)); }
    /// Removes the first item equal to item, if any.
    void Remove(TInt item);
};

/// Integer lists kept in ascending order: quicksort, duplicate removal, bisection.
template <class TInt> class TSortedIntegerValueList : public TIntegerValueList<TInt>
{
public:
    void Sort();
    void SortAndRemoveDuplicates();
    [[nodiscard]] std::int32_t BinarySearch(TInt value) const;
    /// With returnBestFit, a value that is absent gives the index of the last item below it.
    [[nodiscard]] std::int32_t BinarySearch(TInt value, bool returnBestFit, bool& found) const;
    /// Inserts after an equal item; -1 when ignoreDuplicates and the value is already there.
    std::int32_t AddSorted(TInt value, bool ignoreDuplicates);
    void RemoveSorted(TInt value);

protected:
    /// 0 for an empty list.
    [[nodiscard]] TInt MinItem() const;
    [[nodiscard]] TInt MaxItem() const;
};

class TIntegerList : public TSortedIntegerValueList<std::int32_t>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TIntegerList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    [[nodiscard]] std::int32_t IndexOf(std::int32_t item) const;
    void AddSerie(std::int32_t aBase, std::int32_t aDelta, std::int32_t aCount);
    void AddIntegers(const std::int32_t* first, std::int32_t n) { AppendItems(first, n); }
    void AddIntegers(const TIntegerList* aList);
    void AddIntegers(std::span<const std::int32_t> values)
    {
        AppendItems(values.data(), std::int32_t(values.size()));
    }
    [[nodiscard]] std::int32_t MinInteger() const { return MinItem(); }
    [[nodiscard]] std::int32_t MaxInteger() const { return MaxItem(); }
    void Offset(std::int32_t delta);
    void Offset(std::int32_t delta, std::int32_t base, std::int32_t nb);
};

class TInt64List : public TSortedIntegerValueList<std::int64_t>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TInt64List"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    [[nodiscard]] std::int64_t MinInt64() const { return MinItem(); }
    [[nodiscard]] std::int64_t MaxInt64() const { return MaxItem(); }
};

class TLongWordList : public TIntegerValueList<std::uint32_t>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TLongWordList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    /// All 32 bits set when absent.
    [[nodiscard]] std::uint32_t IndexOf(std::int32_t item) const;
    void AddLongWords(const std::uint32_t* first, std::int32_t n) { AppendItems(first, n); }
    void AddLongWords(const TLongWordList* aList);
    void AddLongWords(std::span<const std::uint32_t> values)
    {
        AppendItems(values.data(), std::int32_t(values.size()));
    }
};

/// What the Single and Double lists share: series, offsets, scaling and their sums and extremes.
/// Arithmetic runs in extended precision and each result is rounded to the item type.
template <class TReal> class TRealValueList : public TTypedList<TReal, TBaseList>
{
public:
    std::int32_t Add(TReal item) { return this->AddItem(item); }
    void Insert(std::int32_t index, TReal item) { this->InsertItem(index, item); }
    void Put(std::int32_t index, TReal item) { this->List()[index] = item; }
    void Push(TReal val) { this->AddItem(val); }
    TReal Pop() { return this->PopItem(TReal(0)); }
    void AddSerie(TReal aBase, TReal aDelta, std::int32_t aCount);
    void Offset(TReal delta);
    /// Raises "SingleList count do not match" (or "DoubleList ...") when the counts differ; the
    /// list is then unchanged.
    void Offset(const TRealValueList& delta);
    void Scale(TReal factor);
    void Sqr();
    void Sqrt();
    [[nodiscard]] TReal Sum() const;
    // The running extreme is kept as a Single: both lists answer a Single.
    [[nodiscard]] float Min() const;
    [[nodiscard]] float Max() const;
};

class TSingleList : public TRealValueList<float>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TSingleList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    using TRealValueList::Add;
    void Add(float i1, float i2);
    void AddSingles(const float* first, std::int32_t n) { AppendItems(first, n); }
    void AddSingles(std::span<const float> values)
    {
        AppendItems(values.data(), std::int32_t(values.size()));
    }
};

class TDoubleList : public TRealValueList<double>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TDoubleList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;
};

class TByteList : public TTypedList<std::uint8_t, TBaseList>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "TByteList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    std::int32_t Add(std::uint8_t item) { return AddItem(item); }
    void Insert(std::int32_t index, std::uint8_t item) { InsertItem(index, item); }
    void Put(std::int32_t index, std::uint8_t item) { List()[index] = item; }
};

/// A 4-byte cell viewed as bytes, Integer, Cardinal, Single or words.
struct T4ByteData
{
    std::uint8_t Bytes[4];

    [[nodiscard]] static T4ByteData FromInt(std::int32_t v) { return std::bit_cast<T4ByteData>(v); }
    [[nodiscard]] static T4ByteData FromUInt(std::uint32_t v) { return std::bit_cast<T4ByteData>(v); }
    [[nodiscard]] static T4ByteData FromFloat(float v) { return std::bit_cast<T4ByteData>(v); }
    [[nodiscard]] std::int32_t Int() const { return std::bit_cast<std::int32_t>(*this); }
    [[nodiscard]] std::uint32_t UInt() const { return std::bit_cast<std::uint32_t>(*this); }
    [[nodiscard]] float Float() const { return std::bit_cast<float>(*this); }
    [[nodiscard]] std::uint16_t Word(int i) const { return std::uint16_t(UInt() >> (16 * i)); }
};
static_assert(sizeof(T4ByteData) == 4);

class T4ByteList : public TTypedList<T4ByteData, TBaseList>
{
public:
    [[nodiscard]] const char* ClassName() const override { return "T4ByteList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    std::int32_t Add(T4ByteData item);
    void Add(float i1);
    void Add(float i1, float i2);
    void Add(float i1, float i2, float i3);
    void Add(float i1, float i2, float i3, float i4);
    void Add(std::int32_t i1);
    void Add(std::int32_t i1, std::int32_t i2);
    void Add(std::int32_t i1, std::int32_t i2, std::int32_t i3);
    void Add(std::int32_t i1, std::int32_t i2, std::int32_t i3, std::int32_t i4);
    void Add(std::uint32_t i1);
    void Add(std::uint32_t i1, std::uint32_t i2);
    void Add(std::uint32_t i1, std::uint32_t i2, std::uint32_t i3);
    void Add(std::uint32_t i1, std::uint32_t i2, std::uint32_t i3, std::uint32_t i4);
    void Add(const T4ByteList* aList);
    void Insert(std::int32_t index, T4ByteData item);
    void Put(std::int32_t index, T4ByteData item);
    void Push(T4ByteData val) { AddItem(val); }
    T4ByteData Pop() { return PopItem(T4ByteData{}); }

private:
    void AddCells(std::initializer_list<T4ByteData> cells);
};

/// Sorts keys[minIndex..maxIndex] ascending by their 32-bit patterns as signed integers (the order
/// of their values for non-negative keys), swapping objects' entries in step.
void IntegerKeyedQuickSort(std::int32_t minIndex, std::int32_t maxIndex, TSingleList& keys,
                           TPersistentObjectList& objects);

/// Registers the list classes that archives name (called once by the class registry).
void RegisterVectorListClasses(const std::function<void(std::string_view, TPersistentObjectFactory)>& add);

} // namespace tl::foundation
