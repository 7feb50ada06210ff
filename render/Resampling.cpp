#include "foundation/ScalarHelpers.h"
#include "render/GLImageEnums.h"
#include "render/ImageUtils.h"
#include "render/WideVectors.h"
#include "render/TextureFormat.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <pthread.h>
#include <exception>

namespace tl::render {

using tl::foundation::CeilToInteger;
using tl::foundation::FloorToInteger;

float TriangleKernel(float x)
{
    const float a = std::fabs(x);
    return a < 1.0f ? 1.0f - a : 0.0f;
}

float Lanczos3Kernel(float x)
{
    if (x == 0.0f)
        return 1.0f;
    const float a = std::fabs(x);
    if (!(a < 3.0f))
        return 0.0f;
    const float b = std::numbers::pi_v<float> * a;
    return 3.0f * std::sin(b) * std::sin(b / 3.0f) / (b * b);
}

TContributors BuildContributors(int sourceCount, int destinationCount, TImageFilterFunction kernel,
                                bool forceMinify, float scale)
{
    TContributors result;
    const int n = sourceCount, m = destinationCount;
    if (n < 1 || m < 1)
        return result;
    // The end pixels of both rows coincide, so s = (m - 1) / (n - 1). A single destination pixel
    // has no such span: it takes the whole row around its middle.
    bool centred = false;
    float s = scale;
    if (s <= 0.0f) {
        if (m == 1 && n > 1) {
            s = 1.0f / float(n);
            centred = true;
        } else
            s = n != 1 ? float(m - 1) / float(n - 1) : float(m) / float(n);
    }
    const bool minify = forceMinify || s < 1.0f;
    const float halfWidth = minify ? cResampleWindow / s : cResampleWindow;
    const float footprint = minify ? 1.0f / s : 1.0f;

    result.First.reserve(std::size_t(m) + 1);
    for (int i = 0; i < m; ++i) {
        result.First.push_back(std::int32_t(result.Index.size()));
        const float c = centred ? float(n - 1) / 2.0f : float(i) / s;
        const int first = FloorToInteger(c - halfWidth), last = CeilToInteger(c + halfWidth);
        float sum = 0.0f;
        const std::size_t start = result.Weight.size();
        for (int j = first; j <= last; ++j) {
            const float w = minify ? kernel((c - float(j)) / footprint) / footprint : kernel(c - float(j));
            if (w == 0.0f)
                continue;
            // Mirror at the edges; a row narrower than the kernel's reach is clamped after that.
            int k = j < 0 ? -j : (j >= n ? std::max(2 * n - j - 1, 0) : j);
            k = std::clamp(k, 0, n - 1);
            result.Index.push_back(k);
            result.Weight.push_back(w);
            sum += w;
        }
        // Weights that do not sum to 1 would brighten or darken the picture (the Lanczos lobes, a
        // footprint that is not a whole number of pixels): a constant picture must stay constant.
        if (sum != 0.0f)
            for (std::size_t t = start; t < result.Weight.size(); ++t)
                result.Weight[t] /= sum;
    }
    result.First.push_back(std::int32_t(result.Index.size()));
    return result;
}

namespace {

// Four channels at once: one pixel is one vector.
using TV4 = float __attribute__((vector_size(16)));
static_assert(sizeof(TV4) == sizeof(FloatRGBAPixel));

TV4 LoadPixel(const FloatRGBAPixel* p)
{
    TV4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Contributors with the same number of taps for every destination pixel (zero weights pad the
/// short lists), so the inner loop has one length.
struct TPaddedTaps
{
    int Count = 0;
    std::vector<std::int32_t> Index;
    std::vector<float> Weight;
};

TPaddedTaps PadTaps(const TContributors& c)
{
    TPaddedTaps taps;
    const std::size_t m = c.First.empty() ? 0 : c.First.size() - 1;
    for (std::size_t i = 0; i < m; ++i)
        taps.Count = std::max(taps.Count, c.First[i + 1] - c.First[i]);
    taps.Index.assign(m * std::size_t(taps.Count), 0);
    taps.Weight.assign(m * std::size_t(taps.Count), 0.0f);
    for (std::size_t i = 0; i < m; ++i)
        for (std::int32_t t = c.First[i]; t < c.First[i + 1]; ++t) {
            taps.Index[i * std::size_t(taps.Count) + std::size_t(t - c.First[i])] = c.Index[std::size_t(t)];
            taps.Weight[i * std::size_t(taps.Count) + std::size_t(t - c.First[i])] = c.Weight[std::size_t(t)];
        }
    return taps;
}

/// One row through the taps: out[i] = sum of w * pixel(j) over the taps of column i, with
/// `load(j)` giving source pixel j as a vector.
template <typename TLoad>
void FilterRow(TLoad load, FloatRGBAPixel* dst, int outWidth, const TPaddedTaps& taps)
{
    const int count = taps.Count;
    const std::int32_t* index = taps.Index.data();
    const float* weight = taps.Weight.data();
    int i = 0;
    // Four destination pixels at a time: four independent sums keep the adder busy.
    for (; i + 4 <= outWidth; i += 4, index += 4 * count, weight += 4 * count) {
        TV4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
        for (int t = 0; t < count; ++t) {
            s0 += weight[t] * load(index[t]);
            s1 += weight[count + t] * load(index[count + t]);
            s2 += weight[2 * count + t] * load(index[2 * count + t]);
            s3 += weight[3 * count + t] * load(index[3 * count + t]);
        }
        std::memcpy(dst + i, &s0, sizeof s0);
        std::memcpy(dst + i + 1, &s1, sizeof s1);
        std::memcpy(dst + i + 2, &s2, sizeof s2);
        std::memcpy(dst + i + 3, &s3, sizeof s3);
    }
    for (; i < outWidth; ++i, index += count, weight += count) {
        TV4 sum = {0, 0, 0, 0};
        for (int t = 0; t < count; ++t)
            sum += weight[t] * load(index[t]);
        std::memcpy(dst + i, &sum, sizeof sum);
    }
}

/// out[row][i] = sum of w * in[row][j] over the taps of column i.
void HorizontalPass(const FloatRGBAPixel* in, int inWidth, FloatRGBAPixel* out, int outWidth, int firstRow,
                    int lastRow, const TPaddedTaps& taps)
{
    for (int row = firstRow; row < lastRow; ++row) {
        const FloatRGBAPixel* src = in + std::size_t(row) * std::size_t(inWidth);
        FilterRow([src](std::int32_t j) { return LoadPixel(src + j); }, out + std::size_t(row) * std::size_t(outWidth),
                  outWidth, taps);
    }
}

/// A row of RGBA bytes straight through the taps: each byte becomes a float as it is read, which
/// is what the byte unpacker gives.
void HorizontalPassBytes(const std::uint8_t* src, FloatRGBAPixel* out, int outWidth, const TPaddedTaps& taps)
{
    FilterRow(
        [src](std::int32_t j) {
#if defined(__SSE2__)
            // Four bytes widened to four 32-bit lanes and converted at once.
            std::int32_t word;
            std::memcpy(&word, src + 4 * std::size_t(j), sizeof word);
            const __m128i zero = _mm_setzero_si128();
            const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
            return TV4(_mm_cvtepi32_ps(lanes));
#else
            const std::uint8_t* p = src + 4 * std::size_t(j);
            return TV4{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
#endif
        },
        out, outWidth, taps);
}

/// dst[k] += w * src[k]; wider vectors where the processor has them (the same result either way).
TL_WIDE_VECTORS void Accumulate(float* dst, const float* src, float w,
                                                                  std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        dst[k] += w * src[k];
}

/// out[r] = sum of w * in[j] over the contributors of row r, whole rows at a time.
void VerticalPass(const FloatRGBAPixel* in, FloatRGBAPixel* out, int width, int firstRow, int lastRow,
                  const TContributors& c)
{
    const std::size_t floats = std::size_t(width) * 4;
    for (int r = firstRow; r < lastRow; ++r) {
        float* dst = &out[std::size_t(r) * std::size_t(width)].R;
        const std::int32_t begin = c.First[std::size_t(r)], end = c.First[std::size_t(r) + 1];
        if (begin == end) {
            std::fill(dst, dst + floats, 0.0f);
            continue;
        }
        {
            const float w = c.Weight[std::size_t(begin)];
            const float* src = &in[std::size_t(c.Index[std::size_t(begin)]) * std::size_t(width)].R;
            for (std::size_t k = 0; k < floats; ++k)
                dst[k] = w * src[k];
        }
        for (std::int32_t t = begin + 1; t < end; ++t) {
            const float w = c.Weight[std::size_t(t)];
            const float* src = &in[std::size_t(c.Index[std::size_t(t)]) * std::size_t(width)].R;
            for (std::size_t k = 0; k < floats; ++k)
                dst[k] += w * src[k];
        }
    }
}

void RequireSize(std::size_t have, std::size_t need, const char* what)
{
    if (have < need)
        throw EGLImageUtils(std::string(what) + " holds " + std::to_string(have) + " bytes where the picture needs " +
                            std::to_string(need));
}

} // namespace

namespace {

/// The horizontally filtered source rows one band of destination rows needs, each computed once:
/// a row lives in slot (row mod slots), and the rows of one destination row never share a slot.
class TFilteredRows
{
public:
    TFilteredRows(int slots, int width) : FSlots(slots), FWidth(width), FTags(std::size_t(slots), -1),
        FRows(std::size_t(slots) * std::size_t(width))
    {
    }
    /// The slot of a row, and whether it still has to be filled.
    std::pair<FloatRGBAPixel*, bool> Slot(int row)
    {
        const std::size_t slot = std::size_t(row % FSlots);
        FloatRGBAPixel* data = FRows.data() + slot * std::size_t(FWidth);
        const bool fill = FTags[slot] != row;
        FTags[slot] = row;
        return {data, fill};
    }

private:
    int FSlots;
    int FWidth;
    std::vector<int> FTags;
    std::vector<FloatRGBAPixel> FRows;
};

struct TRescaleJob
{
    const std::uint8_t* Source;
    std::uint8_t* Destination;
    std::uint32_t Format, Type;
    const FloatRGBAPixel* Unpacked; ///< the whole source when its rows cannot be read one by one
    int SourceWidth, SourceHeight, DestinationWidth;
    std::size_t SourceRowBytes, DestinationRowBytes;
    const TPaddedTaps* Horizontal;
    const TContributors* Vertical;
    int Slots;
    bool DirectBytes; ///< RGBA bytes: read straight from the source rows
    bool VerticalFirst; ///< the picture shrinks vertically: combine rows first
};

/// Destination rows [first, last): each source row is unpacked and filtered along x once, then the
/// rows are combined along y and the result packed straight into the destination.
/// dst[k] += w * bytes[k], the bytes widened to floats.
TL_WIDE_VECTORS void AccumulateBytes(float* dst, const std::uint8_t* src, float w,
                                                                       std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        dst[k] += w * float(src[k]);
}

/// Destination rows [first, last) when the picture shrinks vertically: the source rows of each
/// destination row are combined first (whole rows, wide vectors), then the one combined row is
/// filtered along x. The filter is separable, so the order changes only the rounding of the sums;
/// this one filters fewer rows along x, the costly direction.
void RescaleRowsVerticalFirst(const TRescaleJob& job, int first, int last)
{
    const TPixelConversion& conversion = FindPixelConversion(job.Type);
    std::vector<FloatRGBAPixel> line(std::size_t(job.SourceWidth)), combined(std::size_t(job.SourceWidth));
    std::vector<FloatRGBAPixel> out(std::size_t(job.DestinationWidth));
    const std::size_t floats = std::size_t(job.SourceWidth) * 4;
    for (int r = first; r < last; ++r) {
        float* acc = &combined[0].R;
        std::fill(acc, acc + floats, 0.0f);
        for (std::int32_t t = job.Vertical->First[std::size_t(r)]; t < job.Vertical->First[std::size_t(r) + 1]; ++t) {
            const int j = job.Vertical->Index[std::size_t(t)];
            const float w = job.Vertical->Weight[std::size_t(t)];
            if (job.DirectBytes)
                AccumulateBytes(acc, job.Source + std::size_t(j) * job.SourceRowBytes, w, floats);
            else {
                const FloatRGBAPixel* sourceRow = job.Unpacked + std::size_t(j) * std::size_t(job.SourceWidth);
                if (!job.Unpacked) {
                    conversion.Unpack(job.Source + std::size_t(j) * job.SourceRowBytes, line.data(), job.Format,
                                      job.SourceWidth, 1);
                    sourceRow = line.data();
                }
                Accumulate(acc, &sourceRow->R, w, floats);
            }
        }
        HorizontalPass(combined.data(), job.SourceWidth, out.data(), job.DestinationWidth, 0, 1, *job.Horizontal);
        conversion.Pack(out.data(), job.Destination + std::size_t(r) * job.DestinationRowBytes, job.Format,
                        job.DestinationWidth, 1);
    }
}

void RescaleRows(const TRescaleJob& job, int first, int last)
{
    if (job.VerticalFirst) {
        RescaleRowsVerticalFirst(job, first, last);
        return;
    }
    const TPixelConversion& conversion = FindPixelConversion(job.Type);
    TFilteredRows rows(job.Slots, job.DestinationWidth);
    std::vector<FloatRGBAPixel> line(job.Unpacked ? 0 : std::size_t(job.SourceWidth));
    std::vector<FloatRGBAPixel> out(std::size_t(job.DestinationWidth));
    for (int r = first; r < last; ++r) {
        const std::int32_t begin = job.Vertical->First[std::size_t(r)], end = job.Vertical->First[std::size_t(r) + 1];
        const std::size_t floats = std::size_t(job.DestinationWidth) * 4;
        float* dst = &out[0].R;
        std::fill(dst, dst + floats, 0.0f);
        for (std::int32_t t = begin; t < end; ++t) {
            const int j = job.Vertical->Index[std::size_t(t)];
            auto [filtered, fill] = rows.Slot(j);
            if (fill && job.DirectBytes)
                HorizontalPassBytes(job.Source + std::size_t(j) * job.SourceRowBytes, filtered, job.DestinationWidth,
                                    *job.Horizontal);
            else if (fill) {
                const FloatRGBAPixel* sourceRow;
                if (job.Unpacked)
                    sourceRow = job.Unpacked + std::size_t(j) * std::size_t(job.SourceWidth);
                else {
                    conversion.Unpack(job.Source + std::size_t(j) * job.SourceRowBytes, line.data(), job.Format,
                                      job.SourceWidth, 1);
                    sourceRow = line.data();
                }
                HorizontalPass(sourceRow, job.SourceWidth, filtered, job.DestinationWidth, 0, 1, *job.Horizontal);
            }
            Accumulate(dst, &filtered->R, job.Vertical->Weight[std::size_t(t)], floats);
        }
        conversion.Pack(out.data(), job.Destination + std::size_t(r) * job.DestinationRowBytes, job.Format,
                        job.DestinationWidth, 1);
    }
}

/// The threads that share the bands of large pictures, started with the first one and kept for the
/// process: starting threads for every picture costs more than its bands save on a busy machine.
/// One picture at a time; the calling thread takes bands too.
class TBandPool
{
public:
    static TBandPool& Instance()
    {
        static TBandPool pool;
        return pool;
    }
    [[nodiscard]] int Workers() const { return int(FThreads.size()); }

    /// work(band) for every band 0 .. bands - 1; returns when all are done and rethrows the first
    /// exception a band raised.
    void Run(int bands, const std::function<void(int)>& work)
    {
        const std::lock_guard picture(FRunLock);
        {
            std::unique_lock lock(FLock);
            FIdle.wait(lock, [this] { return FActive == 0; }); // no worker still holds the last picture
            FWork = &work;
            FBands = bands;
            FNext.store(0);
            FDone = 0;
            FError = nullptr;
            ++FGeneration;
        }
        FWake.notify_all();
        TakeBands(work, bands);
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [this, bands] { return FDone == bands && FActive == 0; });
        FWork = nullptr;
        if (FError)
            std::rethrow_exception(std::exchange(FError, nullptr));
    }

private:
    TBandPool()
    {
        const int workers = std::clamp(int(std::thread::hardware_concurrency()), 1, 8) - 1;
        for (int i = 0; i < workers; ++i)
            FThreads.emplace_back([this, i](std::stop_token stop) { Loop(stop, i); });
    }
    ~TBandPool()
    {
        for (std::jthread& thread : FThreads)
            thread.request_stop();
        FWake.notify_all();
    }

    void Loop(const std::stop_token& stop, int index)
    {
        const std::string name = "tl-image-" + std::to_string(index);
        pthread_setname_np(pthread_self(), name.c_str());
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock lock(FLock);
            if (!FWake.wait(lock, stop, [&] { return FGeneration != seen && FWork != nullptr; }))
                return;
            seen = FGeneration;
            const std::function<void(int)>& work = *FWork;
            const int bands = FBands;
            ++FActive;
            lock.unlock();
            TakeBands(work, bands);
            lock.lock();
            --FActive;
            FIdle.notify_all();
        }
    }

    void TakeBands(const std::function<void(int)>& work, int bands)
    {
        for (int band = FNext.fetch_add(1); band < bands; band = FNext.fetch_add(1)) {
            std::exception_ptr error;
            try {
                work(band);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(FLock);
            if (error && !FError)
                FError = error;
            if (++FDone == bands)
                FIdle.notify_all();
        }
    }

    std::mutex FRunLock; ///< one picture at a time
    std::mutex FLock;    ///< guards everything below but FNext
    std::condition_variable_any FWake;
    std::condition_variable FIdle;
    const std::function<void(int)>* FWork = nullptr;
    int FBands = 0;
    std::atomic<int> FNext{0};
    int FDone = 0;
    int FActive = 0; ///< workers inside TakeBands
    std::uint64_t FGeneration = 0;
    std::exception_ptr FError;
    std::vector<std::jthread> FThreads; ///< last: stopped and joined first
};

} // namespace

void RescaleImageFiltered(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                          std::uint32_t pixelFormat, std::uint32_t dataType, TImageFilterFunction kernel,
                          int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight)
{
    if (sourceWidth < 1 || destinationWidth < 1)
        return;
    sourceHeight = std::max(1, sourceHeight);
    destinationHeight = std::max(1, destinationHeight);
    RequireSize(source.size(), PixelDataSize(pixelFormat, dataType, sourceWidth, sourceHeight), "The source");
    RequireSize(destination.size(), PixelDataSize(pixelFormat, dataType, destinationWidth, destinationHeight),
                "The destination");
    const TPixelConversion& conversion = FindPixelConversion(dataType);
    // Both routines refuse a layout before touching a pixel: try them on one pixel first, so that
    // nothing reaches the destination unless the whole picture can be written.
    {
        FloatRGBAPixel probe{0, 0, 0, 0};
        std::vector<std::uint8_t> scratch(std::max<std::size_t>(16, PixelDataSize(pixelFormat, dataType, 1, 1)));
        if (CompressedBlockSize(dataType) == 0)
            conversion.Unpack(source.data(), &probe, pixelFormat, 1, 1);
        conversion.Pack(&probe, scratch.data(), pixelFormat, 1, 1);
    }

    // Compressed rows come in blocks of four: such a source is decoded whole first.
    std::vector<FloatRGBAPixel> unpacked;
    if (CompressedBlockSize(dataType) != 0) {
        unpacked.resize(std::size_t(sourceWidth) * std::size_t(sourceHeight));
        UnpackToFloatRGBA(source, unpacked, pixelFormat, dataType, sourceWidth, sourceHeight);
    }
    const TContributors horizontalList = BuildContributors(sourceWidth, destinationWidth, kernel);
    const TPaddedTaps horizontal = PadTaps(horizontalList);
    const TContributors vertical = BuildContributors(sourceHeight, destinationHeight, kernel);
    int span = 1;
    for (int r = 0; r < destinationHeight; ++r) {
        const auto begin = vertical.Index.begin() + vertical.First[std::size_t(r)];
        const auto end = vertical.Index.begin() + vertical.First[std::size_t(r) + 1];
        if (begin != end)
            span = std::max(span, *std::max_element(begin, end) - *std::min_element(begin, end) + 1);
    }
    const TRescaleJob job{source.data(),
                          destination.data(),
                          pixelFormat,
                          dataType,
                          unpacked.empty() ? nullptr : unpacked.data(),
                          sourceWidth,
                          sourceHeight,
                          destinationWidth,
                          PixelDataSize(pixelFormat, dataType, sourceWidth, 1),
                          PixelDataSize(pixelFormat, dataType, destinationWidth, 1),
                          &horizontal,
                          &vertical,
                          span,
                          pixelFormat == GL_RGBA && dataType == GL_UNSIGNED_BYTE,
                          destinationHeight < sourceHeight};

    // Bands of destination rows are independent: large pictures share them among threads.
    const double work = double(destinationWidth) * double(destinationHeight) *
                        (double(horizontal.Count) + double(vertical.Index.size()) / destinationHeight);
    // A band must be worth waking a thread for: about a millisecond of work each.
    const int threads = std::clamp(int(work / 1.0e6), 1, TBandPool::Instance().Workers() + 1);
    const int bands = std::min(threads, destinationHeight);
    if (bands <= 1) {
        RescaleRows(job, 0, destinationHeight);
        return;
    }
    TBandPool::Instance().Run(bands, [&](int band) {
        RescaleRows(job, destinationHeight * band / bands, destinationHeight * (band + 1) / bands);
    });
}

void BuildMipmapChainFiltered(std::span<const std::uint8_t> source,
                              std::span<const std::span<std::uint8_t>> destinations, std::uint32_t pixelFormat,
                              std::uint32_t dataType, TImageFilterFunction kernel, int width, int height)
{
    if (width < 1)
        return;
    height = std::max(1, height);
    RequireSize(source.size(), PixelDataSize(pixelFormat, dataType, width, height), "The source");
    {
        int w = width, h = height;
        for (const std::span<std::uint8_t>& level : destinations) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
            RequireSize(level.size(), PixelDataSize(pixelFormat, dataType, w, h), "A mipmap level");
        }
    }

    std::vector<FloatRGBAPixel> current(std::size_t(width) * std::size_t(height));
    UnpackToFloatRGBA(source, current, pixelFormat, dataType, width, height);
    std::vector<FloatRGBAPixel> work, next;
    int w = width, h = height;
    for (const std::span<std::uint8_t>& level : destinations) {
        const int w2 = std::max(1, w / 2), h2 = std::max(1, h / 2);
        const float scaleX = w > 1 ? std::max(0.25f, float(w2 - 1) / float(w - 1)) : 1.0f;
        const float scaleY = h > 1 ? std::max(0.25f, float(h2 - 1) / float(h - 1)) : 1.0f;
        const TContributors horizontal = BuildContributors(w, w2, kernel, true, scaleX);
        work.resize(std::size_t(w2) * std::size_t(h));
        HorizontalPass(current.data(), w, work.data(), w2, 0, h, PadTaps(horizontal));
        const TContributors vertical = BuildContributors(h, h2, kernel, true, scaleY);
        next.resize(std::size_t(w2) * std::size_t(h2));
        VerticalPass(work.data(), next.data(), w2, 0, h2, vertical);
        PackFromFloatRGBA(next, level, pixelFormat, dataType, w2, h2);
        current.swap(next);
        w = w2;
        h = h2;
    }
}

} // namespace tl::render
