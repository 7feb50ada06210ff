/*
 * Turns property values into stream data and back, with the checks that keep a bad count or number
 * from reaching the scene. WriteBlob and ReadBlob are the base: colours, nodes and sampling scales
 * travel as byte strings through them, and PackSingles and UnpackSingles convert between such
 * strings and floats. Fields carry no names here, so a reader must take them in the order they
 * were written.
 */
#include "scene/StreamHelpers.h"

#include "render/Color.h"
#include "scene/objects/Grids.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tl::scene {

using namespace tl::foundation;

std::string PackSingles(std::initializer_list<float> values)
{
    // The floats are copied in host byte order, which matches the stored order only on a
    // little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    std::string bytes(values.size() * 4, '\0');
    std::size_t i = 0;
    for (float v : values)
        std::memcpy(bytes.data() + 4 * i++, &v, 4);
    return bytes;
}

std::vector<float> UnpackSingles(const std::string& bytes, std::size_t count, const char* property)
{
    if (bytes.size() != count * 4)
        throw EReadError(std::string(property) + ": " + std::to_string(bytes.size()) + " bytes where " +
                         std::to_string(count * 4) + " were expected");
    std::vector<float> values(count);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

namespace stream {

void WriteBlob(TVirtualWriter& writer, const std::string& bytes)
{
    if (dynamic_cast<TTextFormWriter*>(&writer)) {
        const auto tag = TValueType::vaBinary;
        // The head is the tag and then the length, lowest byte first: 300 bytes give 2C 01 00 00
        // after the tag.
        std::uint8_t head[5] = {std::uint8_t(tag)};
        for (int k = 0; k < 4; ++k)
            head[1 + k] = std::uint8_t(std::uint32_t(bytes.size()) >> (8 * k));
        writer.Write(head, sizeof head);
    } else {
        writer.WriteInteger(std::int32_t(bytes.size()));
    }
    writer.Write(bytes.data(), std::int64_t(bytes.size()));
}

std::string ReadBlob(TVirtualReader& reader)
{
    std::int64_t size = 0;
    // The value kind is looked at without being consumed, since the five-byte head read next still
    // includes the tag.
    if (reader.NextValue() == TValueType::vaBinary) {
        std::uint8_t head[5];
        reader.Read(head, sizeof head);
        // Widened before shifting, so a top length byte of 80 or more gives a large positive size,
        // not a negative one, and fails the check below.
        for (int k = 0; k < 4; ++k)
            size |= std::int64_t(head[1 + k]) << (8 * k);
    } else {
        size = reader.ReadInteger();
    }
    // Comes before the allocation, so a damaged length cannot ask for more memory than the stream
    // has bytes.
    if (size < 0 || size > reader.Stream().Remaining())
        throw EReadError("Scene stream: a binary property of " + std::to_string(size) +
                         " bytes does not fit in the stream");
    std::string bytes(std::size_t(size), '\0');
    reader.Read(bytes.data(), size);
    return bytes;
}

void WriteColor(TVirtualWriter& writer, const tl::render::TGLColor& color)
{
    // The colour is first written to memory because its length has to precede it.
    WriteBlob(writer, BytesOf([&color](TWriter& w) { color.WriteColorProperty(w); }));
}

void ReadColor(TVirtualReader& reader, tl::render::TGLColor& color)
{
    ReadBlobWith(reader, "Color", [&color](TReader& r) { color.ReadColorProperty(r); });
}

void ReadVersion(TVirtualReader& reader, const char* className)
{
    if (const std::int32_t version = reader.ReadInteger(); version != 0)
        TPersistentObject::RaiseUnknownArchiveVersion(className, version);
}

// Both bounds are allowed; ReadEnum and ReadSet rely on this for their last value and full set.
std::int32_t ReadRange(TVirtualReader& reader, std::int32_t lo, std::int32_t hi, const char* what)
{
    const std::int32_t value = reader.ReadInteger();
    if (value < lo || value > hi)
        throw EReadError(std::string("Scene stream: ") + what + " " + std::to_string(value) +
                         " is out of range");
    return value;
}

float ReadSingle(TVirtualReader& reader, const char* what)
{
    // Tested after narrowing, so a number too large for a single is refused as infinite.
    const auto value = float(reader.ReadFloat());
    if (!std::isfinite(value))
        throw EReadError(std::string("Scene stream: ") + what + " is not a finite number");
    return value;
}

std::vector<std::vector<float>> ReadNodeRecords(TVirtualReader& reader, std::size_t singles)
{
    const std::int32_t count = reader.ReadInteger();
    // Bounds the count by payload alone: with 3 singles per node, 120 remaining bytes allow at
    // most 10 nodes. The length prefixes are left out, so ReadBlob still checks each record.
    // singles must not be 0.
    if (count < 0 || count > reader.Stream().Remaining() / std::int64_t(4 * singles))
        throw EReadError("Scene stream: a node count of " + std::to_string(count) +
                         " does not fit in the stream");
    std::vector<std::vector<float>> nodes;
    for (std::int32_t i = 0; i < count; ++i) {
        nodes.push_back(UnpackSingles(ReadBlob(reader), singles, "Nodes"));
        for (float f : nodes.back())
            if (!std::isfinite(f))
                throw EReadError("Scene stream: a node holds a value that is not a finite number");
    }
    return nodes;
}

std::int32_t ReadTessellation(TVirtualReader& reader, const char* what, std::int32_t least)
{
    const std::int32_t value = reader.ReadInteger();
    if (value > cMaxTessellation)
        throw EReadError(std::string("Scene stream: ") + what + " " + std::to_string(value) + " is above " +
                         std::to_string(cMaxTessellation));
    if (value < least)
        throw EReadError(std::string("Scene stream: ") + what + " " + std::to_string(value) + " is below " +
                         std::to_string(least));
    return value;
}

// Doubles keep the product from overflowing an integer. 4096 x 256 is exactly the limit and
// passes; 4096 x 257 is refused.
void CheckTessellationProduct(double a, double b, const char* what)
{
    if (a * b > double(cMaxTessellationProduct))
        throw EReadError(std::string("Scene stream: ") + what + " ask for " +
                         std::to_string(std::llround(a)) + " x " + std::to_string(std::llround(b)) +
                         " units, more than " + std::to_string(cMaxTessellationProduct) + " can be drawn");
}

TSamplingValues ReadSamplingScale(TVirtualReader& reader, const char* what)
{
    const std::vector<float> read = UnpackSingles(ReadBlob(reader), 4, what);
    const TSamplingValues v{read[0], read[1], read[2], read[3]};
    for (float f : v)
        if (!std::isfinite(f))
            throw EReadError(std::string(what) + ": a value is not a finite number");
    // Must precede the sample test, which divides by the step.
    if (v[3] <= 0)
        throw EReadError(std::string(what) + ": the step must be above 0");
    // Every step is a sample drawn each frame.
    if (v[1] > v[0] &&
        (double(v[1]) - double(v[0])) / double(v[3]) > double(cMaxTessellation) * cMaxTessellation)
        throw EReadError(std::string(what) + ": the step gives more samples than a grid can draw");
    return v;
}

void WriteSamplingScale(TVirtualWriter& writer, const TGLSamplingScale& s)
{
    WriteBlob(writer, PackSingles({s.Min(), s.Max(), s.Origin(), s.Step()}));
}

// The indices follow WriteSamplingScale: minimum, maximum, origin, step.
void ApplySamplingScale(TGLSamplingScale& scale, const TSamplingValues& v)
{
    scale.BeginUpdate();
    scale.SetMin(v[0]);
    scale.SetMax(v[1]);
    scale.SetOrigin(v[2]);
    scale.SetStep(v[3]);
    scale.EndUpdate();
}

// Needs a step above 0, as ReadSamplingScale ensures. From 0 to 1 by 0.25 the result is 4 + 2 = 6;
// a maximum below the minimum gives 1.
double SampleCount(const TSamplingValues& v, bool sampled)
{
    if (!sampled || v[1] < v[0])
        return 1;
    // The first sample lies within one step above the minimum: one more for it and one for rounding.
    return std::floor((double(v[1]) - double(v[0])) / double(v[3])) + 2;
}

} // namespace stream

} // namespace tl::scene
