#include "foundation/PersistentClasses.h"

#include "foundation/ApplicationFileIO.h"
#include "foundation/Assert.h"
#include "foundation/TextExcerpt.h"
#include "foundation/VectorLists.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <typeinfo>

namespace tl::foundation {

// ---- TVirtualReader / TVirtualWriter ----------------------------------------------------------

void TVirtualReader::ReadTypeError()
{
    throw EReadError(std::string(ClassName()) + ", read type error");
}

void TVirtualReader::ReadTStrings(TStrings& aStrings)
{
    TStrings entries;
    const bool storeObjects = ReadBoolean();
    const std::int32_t count = ReadInteger();
    if (count < 0)
        throw EReadError("Negative string count " + std::to_string(count));
    for (std::int32_t i = 0; i < count; ++i) {
        TStringsItem item;
        item.Text = ReadString();
        if (storeObjects)
            item.Object = ReadInteger();
        entries.push_back(std::move(item));
    }
    aStrings = std::move(entries);
}

void TVirtualWriter::WriteTStrings(const TStrings* aStrings, bool storeObjects)
{
    WriteBoolean(storeObjects);
    WriteInteger(aStrings ? std::int32_t(aStrings->size()) : 0);
    if (!aStrings)
        return;
    for (const TStringsItem& item : *aStrings) {
        WriteString(item.Text);
        if (storeObjects)
            WriteInteger(item.Object);
    }
}

// ---- TBinaryReader ----------------------------------------------------------------------------

void TBinaryReader::Read(void* buffer, std::int64_t count)
{
    Stream().ReadBuffer(buffer, count);
}

std::uint8_t TBinaryReader::ReadTag()
{
    std::uint8_t tag = 0;
    Stream().ReadBuffer(&tag, 1);
    return tag;
}

TValueType TBinaryReader::NextValue()
{
    const std::int64_t position = Stream().Position();
    const std::uint8_t tag = ReadTag();
    Stream().SetPosition(position);
    return TValueType(tag);
}

std::int32_t TBinaryReader::ReadInteger()
{
    const auto tag = TValueType(ReadTag());
    if (!IsIntegerTag(tag))
        ReadTypeError();
    return ReadIntegerPayload(Stream(), tag);
}

bool TBinaryReader::ReadBoolean()
{
    const auto tag = TValueType(ReadTag());
    if (tag != TValueType::vaFalse && tag != TValueType::vaTrue)
        ReadTypeError();
    return tag == TValueType::vaTrue;
}

std::string TBinaryReader::ReadString()
{
    const auto tag = TValueType(ReadTag());
    if (!IsStringTag(tag))
        ReadTypeError();
    return ReadStringPayload(Stream(), tag);
}

TExtended TBinaryReader::ReadFloat()
{
    if (TValueType(ReadTag()) != TValueType::vaExtended)
        ReadTypeError();
    TExtended value = 0;
    std::uint8_t bytes[sizeof(TExtended)] = {};
    Read(bytes, 10);
    std::memcpy(&value, bytes, sizeof(TExtended));
    return value;
}

void TBinaryReader::ReadListBegin()
{
    if (TValueType(ReadTag()) != TValueType::vaList)
        ReadTypeError();
}

void TBinaryReader::ReadListEnd()
{
    if (TValueType(ReadTag()) != TValueType::vaNull)
        ReadTypeError();
}

bool TBinaryReader::EndOfList()
{
    return NextValue() == TValueType::vaNull;
}

// ---- TBinaryWriter ----------------------------------------------------------------------------

void TBinaryWriter::Write(const void* buffer, std::int64_t count)
{
    Stream().WriteBuffer(buffer, count);
}

void TBinaryWriter::WriteInteger(std::int32_t anInteger)
{
    WriteTaggedInteger(Stream(), anInteger);
}

void TBinaryWriter::WriteBoolean(bool aBoolean)
{
    const auto tag = std::uint8_t(aBoolean ? TValueType::vaTrue : TValueType::vaFalse);
    Write(&tag, 1);
}

void TBinaryWriter::WriteString(std::string_view aString)
{
    WriteUtf16String(Utf8ToWide(aString));
}

void TBinaryWriter::WriteUtf16String(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(5 + 2 * text.size());
    const auto n = std::uint32_t(text.size());
    bytes += char(TValueType::vaWString);
    for (int k = 0; k < 4; ++k)
        bytes += char(std::uint8_t(n >> (8 * k)));
    for (const char16_t c : text) {
        bytes += char(std::uint8_t(c));
        bytes += char(std::uint8_t(c >> 8));
    }
    Write(bytes.data(), std::int64_t(bytes.size()));
}

void TBinaryWriter::WriteAnsiString(std::string_view bytes)
{
    std::string head;
    if (bytes.size() <= 255) {
        head += char(TValueType::vaString);
        head += char(std::uint8_t(bytes.size()));
    } else {
        const auto n = std::uint32_t(bytes.size());
        head += char(TValueType::vaLString);
        for (int k = 0; k < 4; ++k)
            head += char(std::uint8_t(n >> (8 * k)));
    }
    Write(head.data(), std::int64_t(head.size()));
    Write(bytes.data(), std::int64_t(bytes.size()));
}

void TBinaryWriter::WriteFloat(TExtended aFloat)
{
    std::uint8_t bytes[sizeof(TExtended)];
    std::memcpy(bytes, &aFloat, sizeof(TExtended));
    const auto tag = std::uint8_t(TValueType::vaExtended);
    Write(&tag, 1);
    Write(bytes, 10);
}

void TBinaryWriter::WriteListBegin()
{
    const auto tag = std::uint8_t(TValueType::vaList);
    Write(&tag, 1);
}

void TBinaryWriter::WriteListEnd()
{
    const auto tag = std::uint8_t(TValueType::vaNull);
    Write(&tag, 1);
}

// ---- Class registry ---------------------------------------------------------------------------

namespace {

struct TClassRegistry
{
    std::mutex Lock;
    std::map<std::string, TPersistentObjectFactory, std::less<>> Classes;
};

TClassRegistry& Registry()
{
    // Built on first use, so no registration depends on the order of static initialisation.
    static TClassRegistry* registry = [] {
        auto* r = new TClassRegistry; // lives for the whole run, as the classes it names do
        r->Classes.emplace("TPersistentObjectList", &CreatePersistent<TPersistentObjectList>);
        RegisterVectorListClasses([r](std::string_view name, TPersistentObjectFactory factory) {
            r->Classes.insert_or_assign(std::string(name), factory);
        });
        return r;
    }();
    return *registry;
}

} // namespace

void RegisterPersistentClass(std::string_view className, TPersistentObjectFactory factory)
{
    TClassRegistry& r = Registry();
    std::scoped_lock lock(r.Lock);
    r.Classes.insert_or_assign(std::string(className), factory);
}

TPersistentObjectFactory FindPersistentClass(std::string_view className)
{
    TClassRegistry& r = Registry();
    std::scoped_lock lock(r.Lock);
    const auto it = r.Classes.find(className);
    return it == r.Classes.end() ? nullptr : it->second;
}

// ---- TPersistentObject ------------------------------------------------------------------------

std::unique_ptr<TPersistentObject> TPersistentObject::NewInstance() const
{
    return std::make_unique<TPersistentObject>();
}

void TPersistentObject::Assign(const TPersistent* source)
{
    if (source && typeid(*source) == typeid(*this)) {
        TMemoryStream stream;
        static_cast<const TPersistentObject*>(source)->SaveToStream(stream);
        stream.SetPosition(0);
        LoadFromStream(stream);
        return;
    }
    TPersistent::Assign(source);
}

std::unique_ptr<TPersistentObject> TPersistentObject::CreateClone() const
{
    auto clone = NewInstance();
    clone->Assign(this);
    return clone;
}

void TPersistentObject::WriteToFiler(TVirtualWriter& /*writer*/) const {}

void TPersistentObject::ReadFromFiler(TVirtualReader& /*reader*/) {}

void TPersistentObject::SaveToStream(TStream& stream, TVirtualWriterClass writerClass) const
{
    const auto writer = (writerClass ? writerClass : &CreateWriter<TBinaryWriter>)(stream);
    if (const std::string signature = Utf8ToAnsi(FileSignature()); !signature.empty())
        writer->Write(signature.data(), std::int64_t(signature.size()));
    WriteToFiler(*writer);
}

void TPersistentObject::LoadFromStream(TStream& stream, TVirtualReaderClass readerClass)
{
    const auto reader = (readerClass ? readerClass : &CreateReader<TBinaryReader>)(stream);
    if (const std::string signature = Utf8ToAnsi(FileSignature()); !signature.empty()) {
        std::string found(signature.size(), '\0');
        if (stream.Read(found.data(), std::int64_t(found.size())) != std::int64_t(found.size()) ||
            found != signature)
            throw EInvalidFileSignature("Invalid file signature");
    }
    ReadFromFiler(*reader);
}

void TPersistentObject::SaveToFile(const std::string& fileName, TVirtualWriterClass writerClass) const
{
    const auto stream = OpenFileStream(fileName, fmCreate);
    SaveToStream(*stream, writerClass ? writerClass : FileVirtualWriter());
}

void TPersistentObject::LoadFromFile(const std::string& fileName, TVirtualReaderClass readerClass)
{
    const auto stream = OpenFileStream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(*stream, readerClass ? readerClass : FileVirtualReader());
}

std::string TPersistentObject::SaveToString(TVirtualWriterClass writerClass) const
{
    TMemoryStream stream;
    SaveToStream(stream, writerClass);
    return stream.DataString();
}

void TPersistentObject::LoadFromString(const std::string& data, TVirtualReaderClass readerClass)
{
    TMemoryStream stream(data);
    LoadFromStream(stream, readerClass);
}

void TPersistentObject::RaiseUnknownArchiveVersion(std::int32_t archiveVersion) const
{
    RaiseUnknownArchiveVersion(ClassName(), archiveVersion);
}

void TPersistentObject::RaiseUnknownArchiveVersion(std::string_view className, std::int32_t archiveVersion)
{
    throw EFilerException(std::string(className) + " : unknown archive version " +
                          std::to_string(archiveVersion));
}

// ---- TPersistentObjectList --------------------------------------------------------------------

std::unique_ptr<TPersistentObject> TPersistentObjectList::NewInstance() const
{
    return std::make_unique<TPersistentObjectList>();
}

void TPersistentObjectList::SetCapacity(std::int32_t value)
{
    TL_ASSERT_IN("PersistentClasses", value >= 0, "Negative capacity");
    if (value == FCapacity)
        return;
    if (value < FCount)
        FCount = value;
    FList.resize(std::size_t(value), nullptr);
    FList.shrink_to_fit();
    FCapacity = value;
}

void TPersistentObjectList::RequiredCapacity(std::int32_t aCapacity)
{
    if (aCapacity > FCapacity)
        SetCapacity(aCapacity);
}

void TPersistentObjectList::SetCount(std::int32_t value)
{
    TL_ASSERT_IN("PersistentClasses", value >= 0, "Negative count");
    RequiredCapacity(value);
    for (std::int32_t i = FCount; i < value; ++i)
        FList[std::size_t(i)] = nullptr;
    FCount = value;
}

TPersistentObjectList& TPersistentObjectList::Expand()
{
    if (FCount == FCapacity)
        SetCapacity(FCapacity + FGrowthDelta);
    return *this;
}

std::int32_t TPersistentObjectList::Add(TObject* item)
{
    Expand();
    FList[std::size_t(FCount)] = item;
    return FCount++;
}

void TPersistentObjectList::AddNils(std::uint32_t nbVals)
{
    SetCount(FCount + std::int32_t(nbVals));
}

std::int32_t TPersistentObjectList::AddObjects(const TPersistentObjectList* objectList)
{
    if (!objectList)
        return 0;
    const std::int32_t first = FCount;
    const std::int32_t n = objectList->FCount;
    RequiredCapacity(first + n);
    for (std::int32_t i = 0; i < n; ++i)
        FList[std::size_t(first + i)] = objectList->FList[std::size_t(i)];
    FCount = first + n;
    return first;
}

void TPersistentObjectList::RemoveObjects(const TPersistentObjectList& objectList)
{
    for (std::int32_t i = 0; i < objectList.FCount; ++i)
        Remove(objectList.FList[std::size_t(i)]);
}

void TPersistentObjectList::Clear()
{
    FCount = 0;
    SetCapacity(0);
}

void TPersistentObjectList::Delete(std::int32_t index)
{
    DeleteItems(index, 1);
}

void TPersistentObjectList::DeleteItems(std::int32_t index, std::uint32_t nbVals)
{
    nbVals = std::uint32_t(std::clamp<std::int64_t>(nbVals, 0, std::max(0, FCount - index)));
    if (nbVals == 0)
        return;
    const auto first = FList.begin() + index;
    std::move(first + std::int64_t(nbVals), FList.begin() + FCount, first);
    FCount -= std::int32_t(nbVals);
}

void TPersistentObjectList::Exchange(std::int32_t index1, std::int32_t index2)
{
    std::swap(FList[std::size_t(index1)], FList[std::size_t(index2)]);
}

std::int32_t TPersistentObjectList::IndexOf(const TObject* item) const
{
    for (std::int32_t i = 0; i < FCount; ++i)
        if (FList[std::size_t(i)] == item)
            return i;
    return -1;
}

void TPersistentObjectList::Insert(std::int32_t index, TObject* item)
{
    Expand();
    std::move_backward(FList.begin() + index, FList.begin() + FCount, FList.begin() + FCount + 1);
    FList[std::size_t(index)] = item;
    ++FCount;
}

void TPersistentObjectList::InsertNils(std::int32_t index, std::uint32_t nbVals)
{
    if (nbVals == 0)
        return;
    const auto n = std::int32_t(nbVals);
    RequiredCapacity(FCount + n);
    std::move_backward(FList.begin() + index, FList.begin() + FCount, FList.begin() + FCount + n);
    std::fill(FList.begin() + index, FList.begin() + index + n, nullptr);
    FCount += n;
}

void TPersistentObjectList::Move(std::int32_t curIndex, std::int32_t newIndex)
{
    if (curIndex == newIndex)
        return;
    TObject* item = FList[std::size_t(curIndex)];
    if (curIndex < newIndex)
        std::move(FList.begin() + curIndex + 1, FList.begin() + newIndex + 1, FList.begin() + curIndex);
    else
        std::move_backward(FList.begin() + newIndex, FList.begin() + curIndex, FList.begin() + curIndex + 1);
    FList[std::size_t(newIndex)] = item;
}

std::int32_t TPersistentObjectList::Remove(TObject* item)
{
    const std::int32_t index = IndexOf(item);
    if (index >= 0)
        Delete(index);
    return index;
}

void TPersistentObjectList::Pack()
{
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < FCount; ++i)
        if (FList[std::size_t(i)])
            FList[std::size_t(kept++)] = FList[std::size_t(i)];
    FCount = kept;
}

void TPersistentObjectList::DeleteAndFree(std::int32_t index)
{
    TObject* item = FList[std::size_t(index)];
    Delete(index);
    delete item; // the list's Free operations are the one place it disposes of what it holds
}

void TPersistentObjectList::DeleteAndFreeItems(std::int32_t index, std::uint32_t nbVals)
{
    for (std::int64_t i = index; i < std::int64_t(index) + nbVals && i < FCount; ++i) {
        delete FList[std::size_t(i)];
        FList[std::size_t(i)] = nullptr;
    }
    DeleteItems(index, nbVals);
}

std::int32_t TPersistentObjectList::RemoveAndFree(TObject* item)
{
    const std::int32_t index = IndexOf(item);
    if (index >= 0) {
        Delete(index);
        delete item;
    }
    return index;
}

void TPersistentObjectList::FreeAllItems()
{
    // Count is read again before each one: an object may take itself out while being freed.
    for (std::int32_t i = FCount - 1; i >= 0; --i) {
        if (i >= FCount)
            continue;
        TObject* item = FList[std::size_t(i)];
        FList[std::size_t(i)] = nullptr;
        delete item;
    }
}

void TPersistentObjectList::Clean()
{
    FreeAllItems();
    Clear();
}

TObject* TPersistentObjectList::Pop()
{
    if (FCount == 0)
        return nullptr;
    return FList[std::size_t(--FCount)];
}

void TPersistentObjectList::PopAndFree()
{
    delete Pop();
}

namespace {

void ObjectListQuickSort(std::vector<TObject*>& entries, std::int32_t lo, std::int32_t hi,
                         const TObjectListSortCompare& compare)
{
    do {
        std::int32_t i = lo;
        std::int32_t j = hi;
        TObject* pivot = entries[std::size_t((lo + hi) / 2)];
        do {
            while (compare(entries[std::size_t(i)], pivot) < 0)
                ++i;
            while (compare(entries[std::size_t(j)], pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(entries[std::size_t(i)], entries[std::size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Recursing into the smaller part keeps the stack shallow whatever the data.
        if (j - lo < hi - i) {
            if (lo < j)
                ObjectListQuickSort(entries, lo, j, compare);
            lo = i;
        } else {
            if (i < hi)
                ObjectListQuickSort(entries, i, hi, compare);
            hi = j;
        }
    } while (lo < hi);
}

// Object lists may hold object lists; an archive nested deeper than any the program writes is
// refused before the recursion can exhaust the stack.
constexpr int cMaxObjectListNesting = 256;
thread_local int gObjectListReadDepth = 0;

struct TNestingGuard
{
    TNestingGuard()
    {
        if (gObjectListReadDepth >= cMaxObjectListNesting)
            throw EReadError("Object list archive nested too deeply");
        ++gObjectListReadDepth;
    }
    ~TNestingGuard() { --gObjectListReadDepth; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// Frees an object made while reading an archive that turned out damaged. Object lists read from
// the same archive hold only objects the reader made, so those go too.
void FreeReadObject(TObject* object)
{
    if (auto* list = dynamic_cast<TPersistentObjectList*>(object)) {
        for (std::int32_t i = 0; i < list->Count(); ++i)
            FreeReadObject(list->Get(i));
        list->Clear();
    }
    delete object;
}

} // namespace

void TPersistentObjectList::Sort(const TObjectListSortCompare& compareFunc)
{
    if (FCount > 1)
        ObjectListQuickSort(FList, 0, FCount - 1, compareFunc);
}

void TPersistentObjectList::RaiseInvalidIndex() const
{
    throw EListError("Invalid list index");
}

void TPersistentObjectList::WriteToFiler(TVirtualWriter& writer) const
{
    TPersistentObject::WriteToFiler(writer);
    writer.WriteInteger(0); // archive version
    writer.WriteListBegin();
    std::vector<std::string> classes;
    for (std::int32_t i = 0; i < FCount; ++i) {
        TObject* entry = FList[std::size_t(i)];
        if (!entry) {
            writer.WriteBoolean(false);
            writer.WriteInteger(0);
            continue;
        }
        // An address means nothing to a later run, so only persistent objects may be archived.
        const auto* object = dynamic_cast<const TPersistentObject*>(entry);
        TL_ASSERT_IN("PersistentClasses", object != nullptr, "Only persistent objects can be archived");
        const std::string name = object->ClassName();
        const auto known = std::find(classes.begin(), classes.end(), name);
        if (known == classes.end()) {
            writer.WriteString(name);
            classes.push_back(name);
        } else {
            writer.WriteInteger(std::int32_t(known - classes.begin()));
        }
        object->WriteToFiler(writer);
    }
    writer.WriteListEnd();
}

void TPersistentObjectList::ReadFromFiler(TVirtualReader& reader)
{
    ReadFromFilerWithEvent(reader, [this](TObject& sender) { ItemCreatedWhileReading(sender); });
}

void TPersistentObjectList::ReadFromFilerWithEvent(TVirtualReader& reader,
                                                   const TNotifyEvent& afterSenderObjectCreated)
{
    const TNestingGuard nesting;
    TPersistentObject::ReadFromFiler(reader);
    // Everything is read into a side list first: a damaged archive leaves this list untouched.
    std::vector<std::unique_ptr<TObject>> entries;
    std::vector<TPersistentObjectFactory> classes;
    try {
        const std::int32_t archiveVersion = reader.ReadInteger();
        if (archiveVersion != 0)
            RaiseUnknownArchiveVersion(archiveVersion);
        reader.ReadListBegin();
        while (!reader.EndOfList()) {
            const TValueType tag = reader.NextValue();
            TPersistentObjectFactory factory = nullptr;
            if (IsIntegerTag(tag)) {
                const std::int32_t index = reader.ReadInteger();
                if (index < 0 || index >= std::int32_t(classes.size()))
                    throw EReadError("Broken ObjectList archive");
                factory = classes[std::size_t(index)];
            } else if (IsStringTag(tag)) {
                const std::string name = reader.ReadString();
                factory = FindPersistentClass(name);
                if (!factory)
                    throw EClassNotFound("Class " + QuotedExcerpt(name) + " not found");
                classes.push_back(factory);
            } else if (tag == TValueType::vaFalse || tag == TValueType::vaTrue) {
                // A stored address cannot point at anything in this run: the entry comes back empty.
                (void)reader.ReadBoolean();
                (void)reader.ReadInteger();
                entries.emplace_back();
                continue;
            } else {
                throw EReadError("Broken ObjectList archive");
            }
            std::unique_ptr<TPersistentObject> object = factory();
            if (afterSenderObjectCreated)
                afterSenderObjectCreated(*object);
            object->ReadFromFiler(reader);
            entries.push_back(std::move(object));
        }
        reader.ReadListEnd();
    } catch (...) {
        for (auto& entry : entries)
            FreeReadObject(entry.release());
        throw;
    }

    Clean();
    RequiredCapacity(std::int32_t(entries.size()));
    for (auto& entry : entries)
        Add(entry.release());
}

} // namespace tl::foundation
