#pragma once
// The few vector operations the step needs, inline and in single precision, so every pass rounds
// the same way on the CPU paths (no fused multiply-add: the build turns contraction off).
#include <cmath>

#include "foundation/VectorGeometry.h"

namespace tl::simulation {

using foundation::TVector3f;

inline TVector3f Add(TVector3f a, TVector3f b)
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
inline TVector3f Sub(TVector3f a, TVector3f b)
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline TVector3f Scale(TVector3f a, float s)
{
    return {a.X * s, a.Y * s, a.Z * s};
}
inline float Dot(TVector3f a, TVector3f b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
inline float Length(TVector3f a)
{
    return std::sqrt(Dot(a, a));
}

} // namespace tl::simulation
