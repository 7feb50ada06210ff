// Pixel conversion, block decoding and resampling rates, with Qt's smooth scaling of the same
// picture beside the resampling figures. Counters are megapixels per second of the source picture
// (src_MPix/s) and of the result (dst_MPix/s); the label is a hash of the result. Both resamplers
// share their work among threads: their CPU column is the time of every thread of the process.
#include "render/GLImageEnums.h"
#include "render/ImageUtils.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace tl::render;

namespace {

// A multiple of 4, so the picture divides into whole 4x4 blocks; one pass covers 1024 * 1024 =
// 1,048,576 pixels.
constexpr int cSide = 1024;

// Folds each byte in by xor and then a multiply that wraps at 64 bits, so the order of the bytes
// counts as well as their values. Equal results give equal labels from run to run.
std::string Hash(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    // Sixteen hex digits, zero-padded, plus the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

/// A smooth pattern with some detail, RGBA bytes.
std::vector<std::uint8_t> Picture(int side)
{
    std::vector<std::uint8_t> bytes(std::size_t(side) * std::size_t(side) * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Rows are tightly packed at 4 bytes a pixel: x = 1, y = 2 starts at (2 * 1024 + 1) *
            // 4 = 8196.
            std::uint8_t* p = &bytes[(std::size_t(y) * std::size_t(side) + std::size_t(x)) * 4];
            // The casts keep the low byte, so the ramps repeat: x = 300 gives 44, and y = 100
            // gives 300, also 44.
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y * 3);
            p[2] = std::uint8_t((x ^ y) & 0xFF);
            // Opaque everywhere, so the premultiplied format in the Qt benchmark leaves the
            // colours unchanged.
            p[3] = 255;
        }
    return bytes;
}

/// Blocks with varied end points and indices.
std::vector<std::uint8_t> Blocks(int side, int blockBytes)
{
    // One block covers 4x4 pixels: side 1024 gives 256 * 256 = 65,536 blocks, which is 524,288
    // bytes at 8 bytes a block. A side that is not a multiple of 4 would lose its partial blocks
    // in the division.
    std::vector<std::uint8_t> bytes(std::size_t(side / 4) * std::size_t(side / 4) * std::size_t(blockBytes));
    // A fixed seed makes the same blocks on every run, which keeps the hash labels comparable.
    std::uint32_t state = 12345;
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo a power of two repeat
        // after short periods.
        b = std::uint8_t(state >> 24);
    }
    return bytes;
}

void SetRates(benchmark::State& state, double sourcePixels, double resultPixels)
{
    // kIsRate divides the total by the elapsed time: 100 passes over 1024 * 1024 pixels are about
    // 104.9 megapixels, so 0.5 s gives about 210.
    state.counters["src_MPix/s"] =
        benchmark::Counter(sourcePixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["dst_MPix/s"] =
        benchmark::Counter(resultPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BenchRGBA8ToFloat(benchmark::State& state)
{
    const std::vector<std::uint8_t> source = Picture(cSide);
    // Each one-byte channel becomes a four-byte float, so 4 MiB of source needs 16 MiB here.
    std::vector<std::uint8_t> out(source.size() * 4);
    for (auto _ : state) {
        ConvertPixelData(source, out, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_FLOAT, cSide, cSide);
        benchmark::DoNotOptimize(out.data());
    }
    SetRates(state, double(cSide) * cSide, double(cSide) * cSide);
    state.SetLabel(Hash(out.data(), out.size()));
}
BENCHMARK(BenchRGBA8ToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BenchFloatToRGBA8(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes = Picture(cSide);
    std::vector<std::uint8_t> source(bytes.size() * 4), out(bytes.size());
    // The float input is made outside the timed loop from known bytes, which lets the label
    // compare the way back with them.
    ConvertPixelData(bytes, source, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_FLOAT, cSide, cSide);
    for (auto _ : state) {
        ConvertPixelData(source, out, GL_RGBA, GL_RGBA, GL_FLOAT, GL_UNSIGNED_BYTE, cSide, cSide);
        benchmark::DoNotOptimize(out.data());
    }
    SetRates(state, double(cSide) * cSide, double(cSide) * cSide);
    // A mismatch shows only in the label; the benchmark still reports its rates.
    state.SetLabel(out == bytes ? "round trip exact" : "ROUND TRIP DIFFERS");
}
BENCHMARK(BenchFloatToRGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The compressed format goes in as both source format and source data type; blockBytes must match
// it, since it alone sizes the input.
void BenchDecode(benchmark::State& state, std::uint32_t type, int blockBytes)
{
    const std::vector<std::uint8_t> blocks = Blocks(cSide, blockBytes);
    std::vector<std::uint8_t> out(std::size_t(cSide) * cSide * 4);
    for (auto _ : state) {
        ConvertPixelData(blocks, out, type, GL_RGBA, type, GL_UNSIGNED_BYTE, cSide, cSide);
        benchmark::DoNotOptimize(out.data());
    }
    SetRates(state, double(cSide) * cSide, double(cSide) * cSide);
    state.SetLabel(Hash(out.data(), out.size()));
}
BENCHMARK_CAPTURE(BenchDecode, DXT1, std::uint32_t(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT), 8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BenchDecode, DXT5, std::uint32_t(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT), 16)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

/// Argument: the destination side.
void BenchResample(benchmark::State& state, TImageFilterFunction kernel)
{
    const int side = int(state.range(0));
    const std::vector<std::uint8_t> source = Picture(cSide);
    std::vector<std::uint8_t> out(std::size_t(side) * std::size_t(side) * 4);
    RescaleImageFiltered(source, out, GL_RGBA, GL_UNSIGNED_BYTE, kernel, cSide, cSide, side, side); // warm-up
    for (auto _ : state) {
        RescaleImageFiltered(source, out, GL_RGBA, GL_UNSIGNED_BYTE, kernel, cSide, cSide, side, side);
        benchmark::DoNotOptimize(out.data());
    }
    // The two rates differ by the area ratio: side 512 writes a quarter of the source pixels, side
    // 1536 writes 2.25 times as many.
    SetRates(state, double(cSide) * cSide, double(side) * side);
    state.SetLabel(Hash(out.data(), out.size()));
}
BENCHMARK_CAPTURE(BenchResample, Triangle, &TriangleKernel)
    ->Arg(512)->Arg(1536)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BenchResample, Lanczos3, &Lanczos3Kernel)
    ->Arg(512)->Arg(1536)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

/// The same picture through QImage::scaled with smooth filtering, in Qt's own fastest format.
void BenchQtSmoothScaled(benchmark::State& state)
{
    const int side = int(state.range(0));
    const std::vector<std::uint8_t> bytes = Picture(cSide);
    // The first QImage only wraps the vector's memory; the conversion to another format gives the
    // picture its own pixels before timing starts.
    const QImage picture =
        QImage(bytes.data(), cSide, cSide, cSide * 4, QImage::Format_RGBA8888)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (auto _ : state) {
        // Each call returns a new image, so its allocation is timed too, whereas the resamplers
        // above write into one reused buffer.
        out = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
    SetRates(state, double(cSide) * cSide, double(side) * side);
    // These bytes are in Qt's premultiplied ARGB layout, not RGBA, so this label cannot be
    // compared with those of the resamplers.
    state.SetLabel(Hash(out.constBits(), std::size_t(out.sizeInBytes())));
}
BENCHMARK(BenchQtSmoothScaled)->Arg(512)->Arg(1536)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
