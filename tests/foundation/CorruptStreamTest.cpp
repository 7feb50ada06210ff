// Damaged archives: every stream cut short, every byte replaced by a tag value, and lengths far
// beyond the stream. Each read must end in the filer's error (or, for a replaced byte that still
// makes a valid archive, in a clean read), never in a crash, a hang or a huge allocation; a failed
// read leaves the object as it was. The sanitizer build runs this table too.
#include "foundation/PersistentClasses.h"
#include "foundation/VectorLists.h"
#include "foundation/XCollection.h"
#include "tests/foundation/FilerTestSupport.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

using namespace tl::foundation;
using tl::testsupport::Bytes;
using tl::testsupport::DeepClean;
using tl::testsupport::Hex;
using tl::testsupport::TArchiveTestItem;

namespace {

using tl::testsupport::PrintTo;

// Writes and reads one value of every kind the binary filer knows.
class TValueBag : public TPersistentObject
{
public:
    const char* ClassName() const override { return "TValueBag"; }
    std::unique_ptr<TPersistentObject> NewInstance() const override { return std::make_unique<TValueBag>(); }
    void WriteToFiler(TVirtualWriter& writer) const override
    {
        auto& binary = dynamic_cast<TBinaryWriter&>(writer);
        writer.WriteInteger(0);
        writer.WriteInteger(FNumber);
        writer.WriteBoolean(FFlag);
        writer.WriteString(FText);
        binary.WriteAnsiString("short");
        binary.WriteAnsiString(std::string(300, 'L'));
        writer.WriteFloat(FValue);
        writer.WriteListBegin();
        writer.WriteTStrings(&FStrings, true);
        writer.WriteListEnd();
    }
    void ReadFromFiler(TVirtualReader& reader) override
    {
        if (const std::int32_t version = reader.ReadInteger(); version != 0)
            RaiseUnknownArchiveVersion(version);
        const std::int32_t number = reader.ReadInteger();
        const bool flag = reader.ReadBoolean();
        std::string text = reader.ReadString();
        (void)reader.ReadString();
        (void)reader.ReadString();
        const TExtended value = reader.ReadFloat();
        reader.ReadListBegin();
        TStrings strings;
        reader.ReadTStrings(strings);
        reader.ReadListEnd();
        FNumber = number;
        FFlag = flag;
        FText = std::move(text);
        FValue = value;
        FStrings = std::move(strings);
    }
    std::int32_t FNumber = 100000;
    bool FFlag = true;
    std::string FText = "caf\xC3\xA9";
    TExtended FValue = 0.1L;
    TStrings FStrings = {{"one", 1}, {"two", -2}};
};

template <class TList> std::unique_ptr<TList> Filled(std::int32_t count)
{
    auto list = std::make_unique<TList>();
    list->AddNulls(std::uint32_t(count));
    auto* bytes = static_cast<std::uint8_t*>(list->BaseList());
    for (std::int32_t i = 0; i < list->DataSize(); ++i)
        bytes[i] = std::uint8_t(i * 7 + 1);
    return list;
}

// A mixed object list: nil, several list classes (some twice, so class indexes appear) and a
// nested object list.
std::unique_ptr<TPersistentObjectList> MixedList()
{
    auto list = std::make_unique<TPersistentObjectList>();
    list->Add(nullptr);
    list->Add(Filled<TAffineVectorList>(3).release());
    list->Add(Filled<TSingleList>(2).release());
    list->Add(Filled<TAffineVectorList>(1).release());
    list->Add(Filled<TTexPointList>(2).release());
    list->Add(Filled<TVectorList>(1).release());
    auto nested = std::make_unique<TPersistentObjectList>();
    nested->Add(Filled<T4ByteList>(2).release());
    nested->Add(Filled<TDoubleList>(1).release());
    nested->Add(Filled<TLongWordList>(1).release());
    list->Add(nested.release());
    return list;
}

using TLoader = std::function<void(const std::string& bytes, std::string& stateAfter)>;

struct TSource
{
    const char* Name;
    std::function<std::string()> Archive;
    TLoader Load; // reads into an object that already holds something; reports its state after
    std::size_t AcceptedPrefix = 0; // prefixes shorter than this read cleanly (a header that reads as empty)
};

template <class T> TLoader PersistentLoader(std::function<std::unique_ptr<T>()> make)
{
    return [make](const std::string& bytes, std::string& state) {
        auto object = make();
        const std::string before = object->SaveToString();
        try {
            object->LoadFromString(bytes);
        } catch (...) {
            state = object->SaveToString() == before ? "unchanged" : "changed";
            if (auto* list = dynamic_cast<TPersistentObjectList*>(object.get()))
                DeepClean(*list);
            throw;
        }
        if (auto* list = dynamic_cast<TPersistentObjectList*>(object.get()))
            DeepClean(*list);
        state = "read";
    };
}

std::string CollectionArchive()
{
    TXCollection collection(nullptr);
    collection.CreateItem(TArchiveTestItem::StaticClass()).SetName("first");
    collection.CreateItem(TArchiveTestItem::StaticClass())
        .SetName("s\xC3\xA9"
                 "cond");
    collection.CreateItem(TArchiveTestItem::StaticClass()).SetName(std::string(300, 'n'));
    TMemoryStream stream;
    TWriter writer(stream);
    collection.WriteToFiler(writer);
    return stream.DataString();
}

void LoadCollection(const std::string& bytes, std::string& state)
{
    TXCollection collection(nullptr);
    TXCollectionItem& kept = collection.CreateItem(TArchiveTestItem::StaticClass());
    TMemoryStream stream(bytes);
    TReader reader(stream);
    try {
        collection.ReadFromFiler(reader);
    } catch (...) {
        state = collection.Count() == 1 && &collection[0] == &kept ? "unchanged" : "changed";
        throw;
    }
    state = "read";
}

std::vector<TSource> Sources()
{
    RegisterPersistentClass("TValueBag", &CreatePersistent<TValueBag>);
    RegisterXCollectionItemClass(TArchiveTestItem::StaticClass());
    auto held = [] { return Filled<TAffineVectorList>(2); };
    return {
        {"FilerValues", [] { return TValueBag().SaveToString(); },
         PersistentLoader<TValueBag>([] { return std::make_unique<TValueBag>(); })},
        {"ObjectList",
         [] {
             auto l = MixedList();
             auto s = l->SaveToString();
             DeepClean(*l);
             return s;
         },
         PersistentLoader<TPersistentObjectList>([] {
             auto l = std::make_unique<TPersistentObjectList>();
             l->Add(Filled<TSingleList>(1).release());
             return l;
         })},
        {"AffineList", [] { return Filled<TAffineVectorList>(4)->SaveToString(); },
         PersistentLoader<TAffineVectorList>(held)},
        {"TexPointList", [] { return Filled<TTexPointList>(3)->SaveToString(); },
         PersistentLoader<TTexPointList>([] { return Filled<TTexPointList>(1); })},
        {"IntegerList", [] { return Filled<TIntegerList>(5)->SaveToString(); },
         PersistentLoader<TIntegerList>([] { return Filled<TIntegerList>(2); })},
        {"Int64List", [] { return Filled<TInt64List>(3)->SaveToString(); },
         PersistentLoader<TInt64List>([] { return Filled<TInt64List>(2); })},
        {"ByteList", [] { return Filled<TByteList>(200)->SaveToString(); },
         PersistentLoader<TByteList>([] { return Filled<TByteList>(2); })},
        {"ItemCollection", CollectionArchive, LoadCollection, 5},
    };
}

class TCorruptStreamTest : public ::testing::TestWithParam<TSource>
{
protected:
    // Runs one damaged archive; true when it was refused with the filer's error and nothing changed.
    static bool Refused(const TSource& source, const std::string& bytes)
    {
        std::string state;
        try {
            source.Load(bytes, state);
        } catch (const EFilerException& e) {
            EXPECT_EQ(state, "unchanged") << e.what() << " | " << Hex(bytes);
            EXPECT_STRNE(e.what(), "");
            return true;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the filer's error: " << e.what() << " | " << Hex(bytes);
            return false;
        }
        return false;
    }
};

} // namespace

TEST_P(TCorruptStreamTest, IntactArchiveReads)
{
    std::string state;
    GetParam().Load(GetParam().Archive(), state);
    EXPECT_EQ(state, "read");
}

TEST_P(TCorruptStreamTest, EveryTruncationIsRefused)
{
    const std::string archive = GetParam().Archive();
    for (std::size_t length = 0; length < archive.size(); ++length) {
        const std::string cut = archive.substr(0, length);
        if (length < GetParam().AcceptedPrefix) {
            std::string state;
            GetParam().Load(cut, state);
            EXPECT_EQ(state, "read");
            continue;
        }
        EXPECT_TRUE(Refused(GetParam(), cut)) << "cut at " << length;
    }
}

TEST_P(TCorruptStreamTest, EveryByteReplacedByATagReadsOrIsRefused)
{
    const std::string archive = GetParam().Archive();
    const int replacements[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0C, 0x12, 0x14, 0x7F, 0x80, 0xFF};
    for (std::size_t at = 0; at < archive.size(); ++at)
        for (const int value : replacements) {
            std::string damaged = archive;
            damaged[at] = char(value);
            std::string state;
            try {
                GetParam().Load(damaged, state);
            } catch (const EFilerException&) {
                EXPECT_EQ(state, "unchanged") << Hex(damaged);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not the filer's error: " << e.what() << " | " << Hex(damaged);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Archives, TCorruptStreamTest, ::testing::ValuesIn(Sources()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Lengths and counts far beyond the stream are refused before anything is allocated.
TEST(TCorruptStreamTableTest, HugeLengthsAndCountsAreRefused)
{
    struct TCase
    {
        const char* Name;
        std::function<void(const std::string&)> Load;
        std::string Bytes;
    };
    auto readString = [](const std::string& bytes) {
        TMemoryStream stream(bytes);
        TBinaryReader reader(stream);
        (void)reader.ReadString();
    };
    auto readStrings = [](const std::string& bytes) {
        TMemoryStream stream(bytes);
        TBinaryReader reader(stream);
        TStrings strings;
        reader.ReadTStrings(strings);
    };
    auto readAffine = [](const std::string& bytes) { TAffineVectorList().LoadFromString(bytes); };
    auto readIntegers = [](const std::string& bytes) { TIntegerList().LoadFromString(bytes); };
    const TCase cases[] = {
        {"long 8-bit string", readString, Bytes({0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"UTF-16 string", readString, Bytes({0x12, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0})},
        {"UTF-16 string one unit short", readString, Bytes({0x12, 0x02, 0x00, 0x00, 0x00, 'a', 0})},
        {"UTF-8 string", readString, Bytes({0x14, 0x00, 0x00, 0x00, 0x80, 'a'})},
        {"short string", readString, Bytes({0x06, 0xFF, 'a'})},
        {"string count", readStrings, Bytes({0x08, 0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0x06, 0x00})},
        {"negative string count", readStrings, Bytes({0x08, 0x04, 0x00, 0x00, 0x00, 0x80})},
        {"item count", readAffine, Bytes({0x02, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0x02, 0x0C, 0, 0, 0})},
        {"negative item count", readAffine, Bytes({0x02, 0x00, 0x02, 0xFF, 0x02, 0x0C, 0x02, 0x00})},
        {"smaller stored item size", readAffine,
         Bytes({0x02, 0x00, 0x02, 0x03, 0x02, 0x04, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x02, 0x00})},
        {"larger stored item size", readIntegers, Bytes({0x02, 0x00, 0x02, 0x01, 0x02, 0x10, 1, 2, 3, 4})},
        {"zero item size", readIntegers, Bytes({0x02, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0x02, 0x00})},
        {"second version", readAffine, Bytes({0x02, 0x00, 0x02, 0x00, 0x02, 0x0C, 0x02, 0x07})},
    };
    for (const TCase& c : cases)
        EXPECT_THROW(c.Load(c.Bytes), EFilerException) << c.Name;
}

// Object lists nest; a stream that nests them without end is refused, not followed off the stack.
TEST(TCorruptStreamTableTest, EndlesslyNestedObjectListsAreRefused)
{
    const std::string level =
        Bytes({0x02, 0x00, 0x01}) + tl::testsupport::WideString("TPersistentObjectList");
    std::string archive;
    for (int i = 0; i < 100000; ++i)
        archive += level;
    TPersistentObjectList list;
    try {
        list.LoadFromString(archive);
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Object list archive nested too deeply");
    }
    EXPECT_EQ(list.Count(), 0);
}
