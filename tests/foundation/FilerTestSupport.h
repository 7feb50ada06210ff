#pragma once
// Byte-string helpers and archive fixtures shared by the archive tests and the archive fuzzer.
#include "foundation/PersistentClasses.h"
#include "foundation/XCollection.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace tl::testsupport {

inline std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (const int b : bytes)
        s += char(std::uint8_t(b));
    return s;
}

/// The bytes of a UTF-16 $12 string of ASCII text.
inline std::string WideString(const std::string& ascii)
{
    std::string s = Bytes({0x12});
    const auto n = std::uint32_t(ascii.size());
    for (int k = 0; k < 4; ++k)
        s += char(std::uint8_t(n >> (8 * k)));
    for (const char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

inline std::string Hex(const std::string& bytes)
{
    static constexpr char cDigits[] = "0123456789ABCDEF";
    std::string s;
    for (const char c : bytes) {
        s += cDigits[std::uint8_t(c) >> 4];
        s += cDigits[std::uint8_t(c) & 15];
        s += ' ';
    }
    return s;
}

/// A plain collection item of its own registered class, for collection archives.
class TArchiveTestItem : public tl::foundation::TXCollectionItem
{
public:
    static tl::foundation::TXCollectionItemClass StaticClass()
    {
        static const tl::foundation::TXCollectionItemClassInfo info{
            "TArchiveTestItem",
            TXCollectionItem::StaticClass(),
            [] { return std::make_unique<TArchiveTestItem>(); },
            "",
            "",
            "",
            false,
            {}};
        return &info;
    }
    tl::foundation::TXCollectionItemClass ClassType() const override { return StaticClass(); }
};

/// Object lists do not own their entries: frees them, and those of nested lists, all the way down.
inline void DeepClean(tl::foundation::TPersistentObjectList& list)
{
    for (std::int32_t i = 0; i < list.Count(); ++i)
        if (auto* nested = dynamic_cast<tl::foundation::TPersistentObjectList*>(list[i]))
            DeepClean(*nested);
    list.Clean();
}

} // namespace tl::testsupport
