// Kernels that search the uniform grids of the collision items and of the active actor. The
// search around a particle's cell is clamped to the grid, so a search extent above 2 never reads
// outside the cell-start list.

// One collision-item slot: push the particle out along the nearest vertex's normal.
__kernel void collide_item(__global float4* x, __global float4* xp, __global const float4* normals,
                           __global const int* gridItems, __global const int* cellStarts,
                           __global const float* frictionRadii, __global const int* minX,
                           __global const int* minY, __global const int* minZ, __global const int* sizeX,
                           __global const int* sizeY, __global const int* sizeZ, __global const uchar* itemActive,
                           __global const uchar* excluded, __global const uchar* pinned,
                           __global const int* searchExtent, __global const uchar* invertNormals,
                           __global const float* friction, __global const float* frictionFactors,
                           __global const float* collisionDistance, __global const float4* vertices,
                           __global const float* distanceOverrides)
{
    int i = (int)get_global_id(0);
    if (!itemActive[0] || excluded[i] || pinned[i])
        return;
    int sx = sizeX[0];
    int sy = sizeY[0];
    int sz = sizeZ[0];
    int r = searchExtent[0] - 1;
    float3 pos = load3(x, i);
    long cx = grid_cell(pos.x, minX[0]);
    long cy = grid_cell(pos.y, minY[0]);
    long cz = grid_cell(pos.z, minZ[0]);
    if (!cell_searchable(cx, cy, cz, sx, sy, sz))
        return;
    // Squared distances order the candidates as the distances do; the cells of one (x, y) column
    // are consecutive in the grid, so each column is one run of its vertex list.
    float best = 1.0e18f;
    int v = -1;
    int x0 = max((int)cx - r, 0), x1 = min((int)cx + r, sx - 1);
    int y0 = max((int)cy - r, 0), y1 = min((int)cy + r, sy - 1);
    int z0 = max((int)cz - r, 0), z1 = min((int)cz + r, sz - 1);
    if (z0 > z1)
        return;
    for (int gx = x0; gx <= x1; ++gx) {
        for (int gy = y0; gy <= y1; ++gy) {
            int column = gx * sy * sz + gy * sz;
            int last = cellStarts[column + z1 + 1];
            for (int e = cellStarts[column + z0]; e < last; ++e) {
                int u = gridItems[e];
                float3 d = pos - load3(vertices, u);
                float squared = d.x * d.x + d.y * d.y + d.z * d.z;
                if (squared < best) {
                    best = squared;
                    v = u;
                }
            }
        }
    }
    if (v == -1)
        return;
    float3 n = load3(normals, v);
    if (invertNormals[0])
        n = -n;
    float d = plane_distance(pos, load3(vertices, v), n);
    float dist = collisionDistance[0];
    if (distanceOverrides[i] > 0.0f)
        dist = distanceOverrides[i];
    if (d > dist)
        return;
    float p = dist - d;
    store3(x, i, pos + n * p);
    apply_friction(x, xp, i, n, p, friction[0], frictionFactors[i], frictionRadii[i]);
}

// Self-collision of the active actor: one work item per actor vertex i, whose particle is
// particleIndices[i]. The obstacle is the actor's vertex buffer as last uploaded, not the
// positions that other work items are moving. Work items beyond the actor's particle count do
// nothing, so a launch counted from another actor cannot read past the actor's buffers. The
// skip lists are indexed by actor vertex and hold world particle indices.
__kernel void collide_self(__global float4* x, __global const float4* normals, __global const int* gridItems,
                           __global const int* cellStarts, __global const float4* vertices,
                           __global const int* minX, __global const int* minY, __global const int* minZ,
                           __global const int* sizeX, __global const int* sizeY, __global const int* sizeZ,
                           __global const int* searchExtent, __global const int* particleIndices,
                           __global const float* collisionDistance, __global const int* side,
                           __global const int* method, __global const int* skipList,
                           __global const int* skipStarts, __global const uchar* noSelfCollision,
                           __global const int* actorCount)
{
    int i = (int)get_global_id(0);
    if (i >= actorCount[0] || noSelfCollision[i])
        return;
    int sx = sizeX[0];
    int sy = sizeY[0];
    int sz = sizeZ[0];
    int r = searchExtent[0] - 1;
    int pi = particleIndices[i];
    float D = collisionDistance[0];
    float3 pos = load3(x, pi);
    long cx = grid_cell(pos.x, minX[0]);
    long cy = grid_cell(pos.y, minY[0]);
    long cz = grid_cell(pos.z, minZ[0]);
    if (!cell_searchable(cx, cy, cz, sx, sy, sz))
        return;
    float bestIn = 1.0e18f, bestOut = 1.0e18f; // squared distances, as on the processor
    int vIn = -1, vOut = -1;
    int x0 = max((int)cx - r, 0), x1 = min((int)cx + r, sx - 1);
    int y0 = max((int)cy - r, 0), y1 = min((int)cy + r, sy - 1);
    int z0 = max((int)cz - r, 0), z1 = min((int)cz + r, sz - 1);
    for (int gx = x0; gx <= x1; ++gx) {
        for (int gy = y0; gy <= y1; ++gy) {
            for (int gz = z0; gz <= z1; ++gz) {
                int cell = gx * sy * sz + gy * sz + gz;
                int last = cellStarts[cell + 1];
                for (int e = cellStarts[cell]; e < last; ++e) {
                    int u = gridItems[e];
                    if (u == i)
                        continue;
                    float3 w = load3(normals, u) * D;
                    float3 q = load3(vertices, u);
                    float3 toIn = pos - (q - w);
                    float dIn = toIn.x * toIn.x + toIn.y * toIn.y + toIn.z * toIn.z;
                    if (dIn < bestIn) {
                        bestIn = dIn;
                        vIn = u;
                    }
                    float3 toOut = pos - (q + w);
                    float dOut = toOut.x * toOut.x + toOut.y * toOut.y + toOut.z * toOut.z;
                    if (dOut < bestOut) {
                        bestOut = dOut;
                        vOut = u;
                    }
                }
            }
        }
    }
    if (vIn == -1 && vOut == -1)
        return;
    int v;
    bool inside;
    if (bestIn < bestOut) {
        v = vIn;
        inside = true;
    } else {
        v = vOut;
        inside = false;
    }
    if (noSelfCollision[v])
        return;
    if (side[0] == 0)
        inside = true;
    else if (side[0] == 1)
        inside = false;
    if (is_neighbour(i, particleIndices[v], skipList, skipStarts))
        return;
    float3 q = load3(vertices, v);
    float3 n = (float3)(0.0f, 0.0f, 0.0f);
    float d = 1e9f;
    if (method[0] == 0) {
        n = normalize3(pos - q);
        d = distance3(q, pos);
    } else if (method[0] == 1) {
        n = load3(normals, v);
        if (inside)
            n = -n;
        d = plane_distance(pos, q, n);
    }
    if (d > D)
        return;
    store3(x, pi, pos + n * (D - d));
}
