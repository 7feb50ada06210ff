#include "foundation/ScalarHelpers.h"
#include "render/ImageUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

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

/// out[row][i] = sum of w * in[row][j] over the contributors of column i.
void HorizontalPass(const FloatRGBAPixel* in, int inWidth, FloatRGBAPixel* out, int outWidth, int rows,
                    const TContributors& c)
{
    for (int row = 0; row < rows; ++row) {
        const FloatRGBAPixel* src = in + std::size_t(row) * std::size_t(inWidth);
        FloatRGBAPixel* dst = out + std::size_t(row) * std::size_t(outWidth);
        for (int i = 0; i < outWidth; ++i) {
            float r = 0, g = 0, b = 0, a = 0;
            for (std::int32_t t = c.First[std::size_t(i)]; t < c.First[std::size_t(i) + 1]; ++t) {
                const float w = c.Weight[std::size_t(t)];
                const FloatRGBAPixel& p = src[c.Index[std::size_t(t)]];
                r += w * p.R;
                g += w * p.G;
                b += w * p.B;
                a += w * p.A;
            }
            dst[i] = {r, g, b, a};
        }
    }
}

/// out[r] = sum of w * in[j] over the contributors of row r, whole rows at a time.
void VerticalPass(const FloatRGBAPixel* in, FloatRGBAPixel* out, int width, int outHeight, const TContributors& c)
{
    const std::size_t floats = std::size_t(width) * 4;
    for (int r = 0; r < outHeight; ++r) {
        float* dst = &out[std::size_t(r) * std::size_t(width)].R;
        std::fill(dst, dst + floats, 0.0f);
        for (std::int32_t t = c.First[std::size_t(r)]; t < c.First[std::size_t(r) + 1]; ++t) {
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

    std::vector<FloatRGBAPixel> a(std::size_t(sourceWidth) * std::size_t(sourceHeight));
    UnpackToFloatRGBA(source, a, pixelFormat, dataType, sourceWidth, sourceHeight);

    const TContributors horizontal = BuildContributors(sourceWidth, destinationWidth, kernel);
    std::vector<FloatRGBAPixel> b(std::size_t(destinationWidth) * std::size_t(sourceHeight));
    HorizontalPass(a.data(), sourceWidth, b.data(), destinationWidth, sourceHeight, horizontal);

    const TContributors vertical = BuildContributors(sourceHeight, destinationHeight, kernel);
    a.resize(std::size_t(destinationWidth) * std::size_t(destinationHeight));
    VerticalPass(b.data(), a.data(), destinationWidth, destinationHeight, vertical);

    PackFromFloatRGBA(a, destination, pixelFormat, dataType, destinationWidth, destinationHeight);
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
        HorizontalPass(current.data(), w, work.data(), w2, h, horizontal);
        const TContributors vertical = BuildContributors(h, h2, kernel, true, scaleY);
        next.resize(std::size_t(w2) * std::size_t(h2));
        VerticalPass(work.data(), next.data(), w2, h2, vertical);
        PackFromFloatRGBA(next, level, pixelFormat, dataType, w2, h2);
        current.swap(next);
        w = w2;
        h = h2;
    }
}

} // namespace tl::render
