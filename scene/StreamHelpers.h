#pragma once
// What every class of the scene stream uses to write and read its properties: binary properties (a
// length and their exact bytes), versions, enumerations and sets, checked numbers and sizes, and the
// creation of an object by its registered class. Readers check everything they take: a damaged or
// undrawable value raises EReadError naming it.
#include "foundation/PersistentClasses.h"
#include "scene/BaseSceneObject.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tl::render {
class TGLColor;
}

namespace tl::scene {

class TGLSamplingScale;

/// Little-endian IEEE-754 singles, in order.
[[nodiscard]] std::string PackSingles(std::initializer_list<float> values);
/// Exactly `count` singles; any other size raises EReadError naming the property.
[[nodiscard]] std::vector<float> UnpackSingles(const std::string& bytes, std::size_t count,
                                               const char* property);

namespace stream {

/// The writer behind the text form: a binary property goes out as one tagged binary value, so that
/// the text form shows it as its bytes. The stored stream itself keeps the length and the bytes.
class TTextFormWriter : public tl::foundation::TBinaryWriter
{
public:
    using TBinaryWriter::TBinaryWriter;
    [[nodiscard]] const char* ClassName() const override { return "TTextFormWriter"; }
};

/// A binary property: its length, then its exact bytes (a tagged binary value for TTextFormWriter).
void WriteBlob(tl::foundation::TVirtualWriter& writer, const std::string& bytes);
/// Either form of a binary property; a length beyond the stream raises EReadError.
[[nodiscard]] std::string ReadBlob(tl::foundation::TVirtualReader& reader);

/// The bytes that `write` puts through a component writer.
template <typename F> [[nodiscard]] std::string BytesOf(F&& write)
{
    tl::foundation::TMemoryStream stream;
    tl::foundation::TWriter writer(stream);
    write(writer);
    return stream.DataString();
}

/// Reads a binary property with `read`, which must take exactly all of its bytes.
template <typename F> void ReadBlobWith(tl::foundation::TVirtualReader& reader, const char* what, F&& read)
{
    tl::foundation::TMemoryStream stream(ReadBlob(reader));
    tl::foundation::TReader propertyReader(stream);
    read(propertyReader);
    if (stream.Position() != stream.Size())
        throw tl::foundation::EReadError(std::string("Scene stream: the property ") + what +
                                         " has bytes left over");
}

void WriteColor(tl::foundation::TVirtualWriter& writer, const tl::render::TGLColor& color);
void ReadColor(tl::foundation::TVirtualReader& reader, tl::render::TGLColor& color);

/// The class's archive version, which must be 0.
void ReadVersion(tl::foundation::TVirtualReader& reader, const char* className);
/// An integer within lo..hi.
[[nodiscard]] std::int32_t ReadRange(tl::foundation::TVirtualReader& reader, std::int32_t lo, std::int32_t hi,
                                     const char* what);
template <typename E>
[[nodiscard]] E ReadEnum(tl::foundation::TVirtualReader& reader, E last, const char* what)
{
    return E(ReadRange(reader, 0, std::int32_t(last), what));
}
/// A set of an enumeration of `count` values, stored as its bits.
template <typename E>
[[nodiscard]] TSet<E> ReadSet(tl::foundation::TVirtualReader& reader, int count, const char* what)
{
    const std::int32_t bits = ReadRange(reader, 0, (1 << count) - 1, what);
    TSet<E> s;
    for (int i = 0; i < count; ++i)
        if (bits & (1 << i))
            s.Include(E(i));
    return s;
}
template <typename E> void WriteSet(tl::foundation::TVirtualWriter& writer, TSet<E> s)
{
    writer.WriteInteger(std::int32_t(s.Bits()));
}
/// A finite single.
[[nodiscard]] float ReadSingle(tl::foundation::TVirtualReader& reader, const char* what);

/// The nodes of a line or polygon: a count (no more than the stream can hold), then each node as a
/// binary property of `singles` finite singles.
[[nodiscard]] std::vector<std::vector<float>> ReadNodeRecords(tl::foundation::TVirtualReader& reader,
                                                              std::size_t singles);

/// Slices, stacks, loops, rings, tiles or a spline division: every unit is drawn each frame, so a
/// file may not ask for more than this many of one kind...
inline constexpr std::int32_t cMaxTessellation = 4096;
/// ...nor, for two that multiply (slices by stacks, rings by sides, samples by samples), for more
/// than this many units together.
inline constexpr std::int64_t cMaxTessellationProduct = 1 << 20;
/// At most cMaxTessellation, and at least `least`.
[[nodiscard]] std::int32_t ReadTessellation(tl::foundation::TVirtualReader& reader, const char* what,
                                            std::int32_t least = INT32_MIN);
/// Refuses counts whose product is above cMaxTessellationProduct.
void CheckTessellationProduct(double a, double b, const char* what);

/// Min, max, origin and step of a sampling scale, read and checked: finite, a step above 0 that gives
/// a drawable number of samples.
using TSamplingValues = std::array<float, 4>;
[[nodiscard]] TSamplingValues ReadSamplingScale(tl::foundation::TVirtualReader& reader, const char* what);
void WriteSamplingScale(tl::foundation::TVirtualWriter& writer, const TGLSamplingScale& scale);
void ApplySamplingScale(TGLSamplingScale& scale, const TSamplingValues& v);
/// How many samples the scale gives when its axis is sampled (at least 1: its origin otherwise).
[[nodiscard]] double SampleCount(const TSamplingValues& v, bool sampled);

template <class T> [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> MakeSceneObject()
{
    return std::make_unique<T>(nullptr);
}

} // namespace stream

} // namespace tl::scene
