#pragma once
// Pixel blocks between any two OpenGL client layouts: every conversion unpacks into four floats per
// pixel (255 = full intensity) and packs from there. One unpacker and one packer per data type,
// chosen once per block, never per pixel; block decoders for the compressed types; separable
// resampling and mipmap chains with the triangle and Lanczos-3 kernels.
// Blocks are given as byte spans and checked against the size their layout needs before anything
// is read or written.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tl::render {

/// The intermediate pixel of every conversion; values are not clamped.
struct FloatRGBAPixel
{
    float R, G, B, A;
};
static_assert(sizeof(FloatRGBAPixel) == 16);

/// Every failure of the pixel conversion routines.
class EGLImageUtils : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* cUnimplementedConversion = "Unimplemented type of conversion";
inline constexpr const char* cInvalidDataType = "Invalid data type";

/// Reads width x height pixels of the layout into as many intermediate pixels.
using TUnpackProc = void (*)(const std::uint8_t* source, FloatRGBAPixel* destination, std::uint32_t pixelFormat,
                             int width, int height);
/// Writes width x height pixels of the layout from as many intermediate pixels.
using TPackProc = void (*)(const FloatRGBAPixel* source, std::uint8_t* destination, std::uint32_t pixelFormat,
                           int width, int height);

struct TPixelConversion
{
    std::uint32_t DataType;
    TUnpackProc Unpack;
    TPackProc Pack;
};

/// The table entry of a data type; a type the table lacks gets routines that raise
/// "Unimplemented type of conversion".
[[nodiscard]] const TPixelConversion& FindPixelConversion(std::uint32_t dataType);

/// Whether the data type has a packer (the compressed and packed types have none).
[[nodiscard]] bool PackerImplemented(std::uint32_t dataType);

/// Bytes a width x height block of the layout takes (whole 4 x 4 blocks for compressed types).
[[nodiscard]] std::size_t PixelDataSize(std::uint32_t pixelFormat, std::uint32_t dataType, int width, int height);

/// Unpacks after checking both sizes. Width or height below 1: nothing.
void UnpackToFloatRGBA(std::span<const std::uint8_t> source, std::span<FloatRGBAPixel> destination,
                       std::uint32_t pixelFormat, std::uint32_t dataType, int width, int height);
/// Packs after checking both sizes. Width or height below 1: nothing.
void PackFromFloatRGBA(std::span<const FloatRGBAPixel> source, std::span<std::uint8_t> destination,
                       std::uint32_t pixelFormat, std::uint32_t dataType, int width, int height);

/// Converts width x height pixels (height below 1 counts as one row). Nothing is written to the
/// destination unless the whole conversion succeeds.
void ConvertPixelData(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                      std::uint32_t sourceFormat, std::uint32_t destinationFormat, std::uint32_t sourceType,
                      std::uint32_t destinationType, int width, int height);

/// A filter kernel: weight of a tap at a distance in source pixels.
using TImageFilterFunction = float (*)(float distance);
/// 1 - |x| within one pixel, else 0.
[[nodiscard]] float TriangleKernel(float x);
/// 3 sin(b) sin(b / 3) / b^2 with b = pi |x|, within three pixels; 1 at 0.
[[nodiscard]] float Lanczos3Kernel(float x);

/// Half-width, in source pixels at scale 1, of the window searched for contributors.
inline constexpr float cResampleWindow = 5.0f;

/// The taps of every destination pixel along one axis: destination i takes the weights
/// Weight[First[i] .. First[i + 1] - 1] of the source pixels Index[...]. Weights sum to 1.
struct TContributors
{
    std::vector<std::int32_t> First;
    std::vector<std::int32_t> Index;
    std::vector<float> Weight;
};
/// Contributors from n source pixels to m destination pixels; `forceMinify` uses the minifying
/// rule at every scale (mipmap halving), `scale` 0 derives the scale from n and m.
[[nodiscard]] TContributors BuildContributors(int sourceCount, int destinationCount, TImageFilterFunction kernel,
                                              bool forceMinify = false, float scale = 0.0f);

/// Resamples a picture to another size; source and destination share the layout.
void RescaleImageFiltered(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                          std::uint32_t pixelFormat, std::uint32_t dataType, TImageFilterFunction kernel,
                          int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight);

/// Writes levels 1 .. n (n = destinations.size()) of the picture, each half the previous one.
void BuildMipmapChainFiltered(std::span<const std::uint8_t> source, std::span<const std::span<std::uint8_t>> destinations,
                              std::uint32_t pixelFormat, std::uint32_t dataType, TImageFilterFunction kernel,
                              int width, int height);

} // namespace tl::render
