// libFuzzer target over the archive readers: the first byte picks the reader, the rest is the
// stream. Any outcome but a clean read or the filer's error is a finding.
#include "foundation/PersistentClasses.h"
#include "foundation/VectorLists.h"
#include "foundation/XCollection.h"
#include "tests/foundation/FilerTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tl::foundation;
using tl::testsupport::DeepClean;
using tl::testsupport::TArchiveTestItem;

namespace {

// Reads whatever values the tags announce, as a generic archive walker would.
void ReadValues(const std::string& bytes)
{
    TMemoryStream stream(bytes);
    TBinaryReader reader(stream);
    while (stream.Remaining() > 0) {
        switch (reader.NextValue()) {
        case TValueType::vaInt8:
        case TValueType::vaInt16:
        case TValueType::vaInt32:
            (void)reader.ReadInteger();
            break;
        case TValueType::vaFalse: {
            TStrings strings;
            reader.ReadTStrings(strings);
            break;
        }
        case TValueType::vaTrue:
            (void)reader.ReadBoolean();
            break;
        case TValueType::vaExtended:
            (void)reader.ReadFloat();
            break;
        case TValueType::vaList:
            reader.ReadListBegin();
            break;
        case TValueType::vaNull:
            reader.ReadListEnd();
            break;
        default:
            (void)reader.ReadString();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const bool registered = [] {
        RegisterXCollectionItemClass(TArchiveTestItem::StaticClass());
        return true;
    }();
    (void)registered;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 6) {
        case 0: {
            TPersistentObjectList list;
            list.LoadFromString(bytes);
            DeepClean(list);
            break;
        }
        case 1:
            TAffineVectorList().LoadFromString(bytes);
            break;
        case 2:
            TTexPointList().LoadFromString(bytes);
            break;
        case 3:
            TIntegerList().LoadFromString(bytes);
            break;
        case 4: {
            TXCollection collection(nullptr);
            TMemoryStream stream(bytes);
            TReader reader(stream);
            collection.ReadFromFiler(reader);
            break;
        }
        default:
            ReadValues(bytes);
            break;
        }
    } catch (const EFilerException&) {
        // refused: the expected outcome for most inputs
    }
    return 0;
}
