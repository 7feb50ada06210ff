// Helpers shared by every kernel of the solver. Every float3 array lives in 16-byte float4 slots
// whose fourth float is zero; kernels read the first three floats and write the fourth as zero.
// Products and sums are never fused, so the device evaluates each formula in the order written,
// as the processor path does.
#pragma OPENCL FP_CONTRACT OFF

inline float3 load3(__global const float4* a, int i)
{
    return a[i].xyz;
}

inline void store3(__global float4* a, int i, float3 v)
{
    a[i] = (float4)(v, 0.0f);
}

inline float dot3(float3 a, float3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline float length3(float3 v)
{
    return sqrt(dot3(v, v));
}

inline float distance3(float3 a, float3 b)
{
    return length3(a - b);
}

// A zero vector stays zero instead of becoming a vector of NaNs.
inline float3 normalize3(float3 v)
{
    float s = dot3(v, v);
    float f = (s != 0.0f) ? 1.0f / sqrt(s) : 0.0f;
    return v * f;
}

inline float3 add_scaled(float3 a, float3 b, float s)
{
    return a + b * s;
}

inline float plane_distance(float3 p, float3 q, float3 n)
{
    return (p.x - q.x) * n.x + (p.y - q.y) * n.y + (p.z - q.z) * n.z;
}

inline bool is_neighbour(int i, int j, __global const int* list, __global const int* starts)
{
    int last = starts[i + 1];
    for (int e = starts[i]; e < last; ++e) {
        if (list[e] == j)
            return true;
    }
    return false;
}

inline float3 face_normal(float3 a, float3 b, float3 c)
{
    return normalize3(cross(b - a, c - a));
}

// Contact friction after a push by p along the unit normal n: part of the tangential motion of
// the step is taken out of the previous position. Below the friction radius the friction ramps
// up with the square root of the penetration.
inline void apply_friction(__global float4* x, __global float4* xp, int i, float3 n, float p, float mu,
                           float factor, float radius)
{
    if (mu <= 0.0f || p <= 0.0f)
        return;
    float f = factor * mu;
    if (f <= 0.0f)
        return;
    float3 m = load3(x, i) - load3(xp, i);
    float3 t = m - n * dot3(m, n);
    if (p > radius)
        t = t * f;
    else
        t = t * (f * sqrt(p / radius));
    store3(xp, i, load3(xp, i) + t);
}

// Grid cell of a coordinate: rounded half away from zero, minus the grid minimum. Computed in
// 64 bits so that far-away or non-finite points land outside the grid instead of wrapping.
inline long grid_cell(float v, int minimum)
{
    return (long)convert_int_sat(round(v)) - (long)minimum;
}

inline bool cell_searchable(long cx, long cy, long cz, int sx, int sy, int sz)
{
    return cx >= 1 && cx <= (long)sx - 2 && cy >= 1 && cy <= (long)sy - 2 && cz >= 1 && cz <= (long)sz - 2;
}
