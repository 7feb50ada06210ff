#pragma once
// What the scene objects of this library share to write their properties to the scene stream: the
// exact bytes of a binary property, and the blobs, versions and enumerations around them.
#include "foundation/PersistentClasses.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tl::scene {

/// Little-endian IEEE-754 singles, in order.
[[nodiscard]] std::string PackSingles(std::initializer_list<float> values);
/// Exactly `count` singles; any other size raises EReadError naming the property.
[[nodiscard]] std::vector<float> UnpackSingles(const std::string& bytes, std::size_t count, const char* property);

namespace stream {
void WriteBlob(tl::foundation::TVirtualWriter& writer, const std::string& bytes);
[[nodiscard]] std::string ReadBlob(tl::foundation::TVirtualReader& reader);
void ReadVersion(tl::foundation::TVirtualReader& reader, const char* className);
[[nodiscard]] std::int32_t ReadEnumValue(tl::foundation::TVirtualReader& reader, std::int32_t last, const char* what);
template <typename E>
[[nodiscard]] E ReadEnum(tl::foundation::TVirtualReader& reader, E last, const char* what)
{
    return E(ReadEnumValue(reader, std::int32_t(last), what));
}
/// A finite single.
[[nodiscard]] float ReadSingle(tl::foundation::TVirtualReader& reader, const char* what);
/// Slices, stacks, loops or a spline division: every unit is drawn each frame, so a file may not ask
/// for more than this many.
inline constexpr std::int32_t cMaxTessellation = 4096;
[[nodiscard]] std::int32_t ReadTessellation(tl::foundation::TVirtualReader& reader, const char* what);
/// Min, max, origin, step of a sampling scale: finite, a step above 0 that gives a drawable number of
/// samples.
void CheckSamplingScale(const std::vector<float>& v);
} // namespace stream

} // namespace tl::scene
