#pragma once
// The tagged binary filer (a one-byte type tag before every value), persistent objects that save
// and load themselves through it, and the persistent object list whose archive records each
// element's class by its registered name. Readers trust nothing they read: a damaged stream raises
// EReadError (or another EFilerException) and leaves the object being loaded as it was.
#include "foundation/Classes.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::foundation {

/// The 80-bit x87 extended type of the stored floats; on x86-64 long double is that exact format.
using TExtended = long double;
static_assert(std::numeric_limits<TExtended>::digits == 64,
              "the stored floats need the 80-bit extended type");

/// A string list entry with its attached 32-bit value.
struct TStringsItem
{
    std::string Text;
    std::int32_t Object = 0;
};
using TStrings = std::vector<TStringsItem>;

// ---- Filer ------------------------------------------------------------------------------------

class TVirtualReader : public TObject
{
public:
    explicit TVirtualReader(TStream& stream) : FStream(stream) {}
    TVirtualReader(const TVirtualReader&) = delete;
    TVirtualReader& operator=(const TVirtualReader&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TVirtualReader"; }
    [[nodiscard]] TStream& Stream() const { return FStream; }

    virtual void Read(void* buffer, std::int64_t count) = 0;
    [[nodiscard]] virtual TValueType NextValue() = 0;
    [[nodiscard]] virtual std::int32_t ReadInteger() = 0;
    [[nodiscard]] virtual bool ReadBoolean() = 0;
    [[nodiscard]] virtual std::string ReadString() = 0;
    [[nodiscard]] virtual TExtended ReadFloat() = 0;
    virtual void ReadListBegin() = 0;
    virtual void ReadListEnd() = 0;
    [[nodiscard]] virtual bool EndOfList() = 0;

    [[noreturn]] void ReadTypeError();
    /// Replaces aStrings with the entries read; on a damaged stream aStrings is left as it was.
    void ReadTStrings(TStrings& aStrings);

private:
    TStream& FStream; ///< not owned
};

class TVirtualWriter : public TObject
{
public:
    explicit TVirtualWriter(TStream& stream) : FStream(stream) {}
    TVirtualWriter(const TVirtualWriter&) = delete;
    TVirtualWriter& operator=(const TVirtualWriter&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TVirtualWriter"; }
    [[nodiscard]] TStream& Stream() const { return FStream; }

    virtual void Write(const void* buffer, std::int64_t count) = 0;
    virtual void WriteInteger(std::int32_t anInteger) = 0;
    virtual void WriteBoolean(bool aBoolean) = 0;
    virtual void WriteString(std::string_view aString) = 0;
    virtual void WriteFloat(TExtended aFloat) = 0;
    virtual void WriteListBegin() = 0;
    virtual void WriteListEnd() = 0;

    void WriteTStrings(const TStrings* aStrings, bool storeObjects);

private:
    TStream& FStream; ///< not owned
};

class TBinaryReader : public TVirtualReader
{
public:
    using TVirtualReader::TVirtualReader;
    [[nodiscard]] const char* ClassName() const override { return "TBinaryReader"; }

    void Read(void* buffer, std::int64_t count) override;
    [[nodiscard]] std::uint8_t ReadTag();
    [[nodiscard]] TValueType NextValue() override;
    [[nodiscard]] std::int32_t ReadInteger() override;
    [[nodiscard]] bool ReadBoolean() override;
    [[nodiscard]] std::string ReadString() override;
    [[nodiscard]] TExtended ReadFloat() override;
    void ReadListBegin() override;
    void ReadListEnd() override;
    [[nodiscard]] bool EndOfList() override;
};

class TBinaryWriter : public TVirtualWriter
{
public:
    using TVirtualWriter::TVirtualWriter;
    [[nodiscard]] const char* ClassName() const override { return "TBinaryWriter"; }

    void Write(const void* buffer, std::int64_t count) override;
    void WriteInteger(std::int32_t anInteger) override;
    void WriteBoolean(bool aBoolean) override;
    /// Always the UTF-16 form ($12).
    void WriteString(std::string_view aString) override;
    void WriteFloat(TExtended aFloat) override;
    void WriteListBegin() override;
    void WriteListEnd() override;
    /// 8-bit string whose bytes are written as they are: $06 up to 255 bytes, else $0C.
    void WriteAnsiString(std::string_view bytes);
    void WriteUtf16String(std::u16string_view text);
};

/// Class references for choosing a reader or writer: a factory over the stream.
using TVirtualReaderClass = std::unique_ptr<TVirtualReader> (*)(TStream& stream);
using TVirtualWriterClass = std::unique_ptr<TVirtualWriter> (*)(TStream& stream);
template <class TReaderType> [[nodiscard]] std::unique_ptr<TVirtualReader> CreateReader(TStream& stream)
{
    return std::make_unique<TReaderType>(stream);
}
template <class TWriterType> [[nodiscard]] std::unique_ptr<TVirtualWriter> CreateWriter(TStream& stream)
{
    return std::make_unique<TWriterType>(stream);
}

// ---- Persistent objects -----------------------------------------------------------------------

class TPersistentObject : public TPersistent
{
public:
    TPersistentObject() = default;
    TPersistentObject(const TPersistentObject&) = delete;
    TPersistentObject& operator=(const TPersistentObject&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TPersistentObject"; }

    /// Virtual constructor: an empty object of this object's class.
    [[nodiscard]] virtual std::unique_ptr<TPersistentObject> NewInstance() const;
    [[nodiscard]] virtual std::string FileSignature() const { return {}; }
    [[nodiscard]] virtual TVirtualWriterClass FileVirtualWriter() const
    {
        return &CreateWriter<TBinaryWriter>;
    }
    [[nodiscard]] virtual TVirtualReaderClass FileVirtualReader() const
    {
        return &CreateReader<TBinaryReader>;
    }

    /// Same class exactly: copies through an archive round trip; otherwise the inherited rules.
    void Assign(const TPersistent* source) override;
    [[nodiscard]] std::unique_ptr<TPersistentObject> CreateClone() const;

    // Descendants call these first, then write or read their own version Integer and data.
    virtual void WriteToFiler(TVirtualWriter& writer) const;
    virtual void ReadFromFiler(TVirtualReader& reader);

    void SaveToStream(TStream& stream, TVirtualWriterClass writerClass = nullptr) const;
    void LoadFromStream(TStream& stream, TVirtualReaderClass readerClass = nullptr);
    void SaveToFile(const std::string& fileName, TVirtualWriterClass writerClass = nullptr) const;
    void LoadFromFile(const std::string& fileName, TVirtualReaderClass readerClass = nullptr);
    /// The archive bytes, one char per byte.
    [[nodiscard]] std::string SaveToString(TVirtualWriterClass writerClass = nullptr) const;
    void LoadFromString(const std::string& data, TVirtualReaderClass readerClass = nullptr);

    [[noreturn]] void RaiseUnknownArchiveVersion(std::int32_t archiveVersion) const;
    [[noreturn]] static void RaiseUnknownArchiveVersion(std::string_view className,
                                                        std::int32_t archiveVersion);
};

/// A new object of class T that reads itself from the filer.
template <class T> [[nodiscard]] std::unique_ptr<T> CreateFromFiler(TVirtualReader& reader)
{
    auto object = std::make_unique<T>();
    object->ReadFromFiler(reader);
    return object;
}

using TPersistentObjectFactory = std::unique_ptr<TPersistentObject> (*)();

/// Registers a class for creation by its name when archives are read; names are part of the file
/// format. Thread-safe; the foundation's own classes are registered on first use of the registry.
void RegisterPersistentClass(std::string_view className, TPersistentObjectFactory factory);
/// The factory registered under exactly that name, or null.
[[nodiscard]] TPersistentObjectFactory FindPersistentClass(std::string_view className);
template <class T> [[nodiscard]] std::unique_ptr<TPersistentObject> CreatePersistent()
{
    return std::make_unique<T>();
}

// ---- Persistent object list -------------------------------------------------------------------

using TObjectListSortCompare = std::function<int(TObject* item1, TObject* item2)>;

/// A growable list of object pointers that does not own its entries: only the operations named
/// Free (and Clean, PopAndFree) free objects. Index arguments are the caller's to keep in range.
class TPersistentObjectList : public TPersistentObject
{
public:
    TPersistentObjectList() = default;
    ~TPersistentObjectList() override = default;
    [[nodiscard]] const char* ClassName() const override { return "TPersistentObjectList"; }
    [[nodiscard]] std::unique_ptr<TPersistentObject> NewInstance() const override;

    std::int32_t Add(TObject* item);
    void AddNils(std::uint32_t nbVals);
    std::int32_t AddObjects(const TPersistentObjectList* objectList);
    void RemoveObjects(const TPersistentObjectList& objectList);
    virtual void Clear();
    void Delete(std::int32_t index);
    void DeleteItems(std::int32_t index, std::uint32_t nbVals);
    void Exchange(std::int32_t index1, std::int32_t index2);
    TPersistentObjectList& Expand();
    [[nodiscard]] TObject* Get(std::int32_t index) const { return FList[std::size_t(index)]; }
    void Put(std::int32_t index, TObject* item) { FList[std::size_t(index)] = item; }
    [[nodiscard]] TObject* operator[](std::int32_t index) const { return Get(index); }
    [[nodiscard]] std::int32_t IndexOf(const TObject* item) const;
    void Insert(std::int32_t index, TObject* item);
    void InsertNils(std::int32_t index, std::uint32_t nbVals);
    void Move(std::int32_t curIndex, std::int32_t newIndex);
    std::int32_t Remove(TObject* item);
    void Pack();
    void RequiredCapacity(std::int32_t aCapacity);
    void DeleteAndFree(std::int32_t index);
    void DeleteAndFreeItems(std::int32_t index, std::uint32_t nbVals);
    std::int32_t RemoveAndFree(TObject* item);
    virtual void FreeAllItems();
    virtual void Clean();
    void Push(TObject* item) { Add(item); }
    TObject* Pop();
    void PopAndFree();
    void Sort(const TObjectListSortCompare& compareFunc);
    [[noreturn]] virtual void RaiseInvalidIndex() const;

    [[nodiscard]] std::int32_t Count() const { return FCount; }
    void SetCount(std::int32_t value);
    [[nodiscard]] std::int32_t Capacity() const { return FCapacity; }
    void SetCapacity(std::int32_t value);
    [[nodiscard]] std::int32_t GrowthDelta() const { return FGrowthDelta; }
    void SetGrowthDelta(std::int32_t value) { FGrowthDelta = value; }
    [[nodiscard]] TObject* First() const { return Get(0); }
    void SetFirst(TObject* item) { Put(0, item); }
    [[nodiscard]] TObject* Last() const { return Get(FCount - 1); }
    void SetLast(TObject* item) { Put(FCount - 1, item); }
    [[nodiscard]] TObject* const* List() const { return FList.data(); }

    void WriteToFiler(TVirtualWriter& writer) const override;
    void ReadFromFiler(TVirtualReader& reader) override;
    /// Reads the archive; afterSenderObjectCreated is called with each object created, before the
    /// object reads itself. On a damaged archive the list is left as it was.
    void ReadFromFilerWithEvent(TVirtualReader& reader, const TNotifyEvent& afterSenderObjectCreated);
    virtual void ItemCreatedWhileReading(TObject& /*sender*/) {}

private:
    std::vector<TObject*> FList; ///< FCapacity entries, FCount of them in use
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    std::int32_t FGrowthDelta = 16;
};

} // namespace tl::foundation
