// Vertex normals from the face topology: clear, sum the unit normals of the faces around each
// vertex, normalize. A removed face (any corner below zero) adds nothing; a vertex whose sum is
// zero keeps a zero normal.

__kernel void clear_normals(__global float4* normals)
{
    int i = (int)get_global_id(0);
    normals[i] = (float4)(0.0f, 0.0f, 0.0f, 0.0f);
}

inline float3 vertex_face_sum(int i, __global const float4* vertices, int base, __global const int* faces,
                              __global const int* starts, __global const int* triangles)
{
    float3 sum = (float3)(0.0f, 0.0f, 0.0f);
    int last = starts[i + 1];
    for (int e = starts[i]; e < last; ++e) {
        int g = faces[e];
        if (g < 0)
            continue;
        int a = triangles[3 * g], b = triangles[3 * g + 1], c = triangles[3 * g + 2];
        if (a < 0 || b < 0 || c < 0)
            continue;
        sum = sum + face_normal(load3(vertices, base + a), load3(vertices, base + b), load3(vertices, base + c));
    }
    return sum;
}

__kernel void accumulate_face_normals(__global const float4* vertices, __global const int* faces,
                                      __global const int* starts, __global const int* triangles,
                                      __global float4* normals)
{
    int i = (int)get_global_id(0);
    store3(normals, i, load3(normals, i) + vertex_face_sum(i, vertices, 0, faces, starts, triangles));
}

// The actor's vertices are its particles' positions, which start at the actor's base particle.
__kernel void accumulate_actor_face_normals(__global const float4* positions, __global const int* faces,
                                            __global const int* starts, __global const int* triangles,
                                            __global float4* normals, __global const int* actorBase)
{
    int i = (int)get_global_id(0);
    store3(normals, i,
           load3(normals, i) + vertex_face_sum(i, positions, actorBase[0], faces, starts, triangles));
}

__kernel void normalize_normals(__global float4* normals)
{
    int i = (int)get_global_id(0);
    store3(normals, i, normalize3(load3(normals, i)));
}
