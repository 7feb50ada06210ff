#include "foundation/VectorGeometry.h"

namespace tl::foundation {

void TranslateVector3fArray(const TVector3f* src, TVector3f delta, std::int32_t count, TVector3f* dst)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = AddVector3f(src[i], delta);
}

void NormalizeVector3fArray(TVector3f* items, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        NormalizeVector3fInPlace(items[i]);
}

void LerpVector3fArray(const TVector3f* a, const TVector3f* b, std::int32_t count, TVector3f* dst, float t)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {a[i].X + t * (b[i].X - a[i].X), a[i].Y + t * (b[i].Y - a[i].Y), a[i].Z + t * (b[i].Z - a[i].Z)};
}

void LerpVector4fArray(const TVector4f* a, const TVector4f* b, std::int32_t count, TVector4f* dst, float t)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {a[i].X + t * (b[i].X - a[i].X), a[i].Y + t * (b[i].Y - a[i].Y), a[i].Z + t * (b[i].Z - a[i].Z),
                  a[i].W + t * (b[i].W - a[i].W)};
}

void TranslateTexPointArray(const TTexPoint* src, TTexPoint delta, std::int32_t count, TTexPoint* dst)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {src[i].S + delta.S, src[i].T + delta.T};
}

void ScaleTranslateTexPointArray(const TTexPoint* src, TTexPoint delta, std::int32_t count, TTexPoint scale,
                                 TTexPoint* dst)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {src[i].S * scale.S + delta.S, src[i].T * scale.T + delta.T};
}

void LerpTexPointArray(const TTexPoint* a, const TTexPoint* b, std::int32_t count, TTexPoint* dst, float t)
{
    for (std::int32_t i = 0; i < count; ++i)
        dst[i] = {a[i].S + t * (b[i].S - a[i].S), a[i].T + t * (b[i].T - a[i].T)};
}

} // namespace tl::foundation
