// Kernels of the step: Verlet integration, forces, spring and anchor projections, the floor.

__kernel void integrate_particles(__global float4* x, __global float4* xp, __global const float4* force,
                                  __global const uchar* pinned, __global const float* invMass,
                                  __global const float* timeStepSq, __global const float* damping,
                                  __global const uchar* keepInertia)
{
    int i = (int)get_global_id(0);
    if (pinned[i]) {
        xp[i] = x[i];
        return;
    }
    float3 p = load3(x, i);
    float3 f = load3(force, i);
    if (keepInertia[0]) {
        float3 v = (p - load3(xp, i)) * (1.0f - damping[0]);
        float3 n = p + v;
        n = n + f * (timeStepSq[0] * invMass[i]);
        store3(x, i, n);
        store3(xp, i, p);
    } else {
        float3 n = p + f * (timeStepSq[0] * invMass[i]);
        store3(x, i, n);
        store3(xp, i, n);
    }
}

// Inflate reads the active actor's normal of the particle's own vertex; particles of other
// actors have no normal there and get no inflate force.
__kernel void accumulate_forces(__global float4* force, __global const float4* x, __global const float4* xp,
                                __global const float* frictionRadii, __global const float* masses,
                                __global const uchar* windFlags, __global const float4* gravity,
                                __global const float* timeStep, __global const uchar* inflateFlags,
                                __global const float4* actorNormals, __global const float* inflateStrength,
                                __global const float* windStrength, __global const float* windTurbulence,
                                __global const float4* windDirection, __global const float* airDrag,
                                __global const uchar* fieldFlags, __global const float4* fieldCentre,
                                __global const float* fieldStrength, __global const float* randomPhases,
                                __global const int* actorBase, __global const int* actorCount,
                                __global const float* invMass, __global const float* damping)
{
    int i = (int)get_global_id(0);
    float3 p = load3(x, i);
    float3 f = (float3)(0.0f, 0.0f, 0.0f);
    f = add_scaled(f, gravity[0].xyz, masses[i]);
    float3 v = (p - load3(xp, i)) * (1.0f / timeStep[0]);
    float s = windStrength[0];
    if (s != 0.0f && windFlags[i]) {
        float g = s * windTurbulence[0];
        float r = (randomPhases[i] - 0.5f) * 2.0f;
        float gr = g * r;
        float3 w = windDirection[0].xyz * s + (float3)(gr, gr, gr);
        v = v - w;
    }
    float l = length3(v);
    float k = frictionRadii[i] + 1.0f;
    if (l != 0.0f) {
        // As on the processor (cMostDragShare): air takes at most half of the relative motion
        // within the step, so the factor is held to -0.5 (1 - damping) m / h; a particle thrown
        // far in one step, or held where the constraints undo its motion, is not thrown back,
        // step after step, to NaN.
        float factor = -(l * l) * (k * k) * 3.1416f * airDrag[0];
        if (invMass[i] > 0.0f)
            factor = fmax(factor, -0.5f * (1.0f - damping[0]) / (timeStep[0] * invMass[i]));
        f = f + v * factor;
    }
    if (inflateFlags[i]) {
        int a = i - actorBase[0];
        if (a >= 0 && a < actorCount[0])
            f = add_scaled(f, load3(actorNormals, a), inflateStrength[0]);
    }
    if (fieldFlags[i])
        f = add_scaled(f, normalize3(p - fieldCentre[0].xyz), fieldStrength[0]);
    store3(force, i, f);
}

// Used for both spring orders. Springs that share a particle race on its position; a correction
// lost that way is made up by the next iterations. Inactive springs are skipped.
__kernel void satisfy_springs(__global float4* x, __global const int* first, __global const int* second,
                              __global const float* invMass, __global const uchar* pinned,
                              __global const float* slacks, __global const float* restLengths,
                              __global const uchar* active)
{
    int i = (int)get_global_id(0);
    if (!active[i])
        return;
    int a = first[i];
    int b = second[i];
    float3 e = load3(x, b) - load3(x, a);
    float l = length3(e);
    if (l < 0.001f) {
        e = (float3)(0.001f, 0.0f, 0.0f);
        l = 0.001f;
    }
    float s = (l - restLengths[i]) / l;
    float slack = slacks[i];
    if (fabs(s) <= slack)
        return;
    float c = 1.0f / (invMass[a] + invMass[b]);
    float k = (s < 0.0f) ? (s + slack) * c : (s - slack) * c;
    if (!pinned[a])
        store3(x, a, add_scaled(load3(x, a), e, k * invMass[a]));
    if (!pinned[b])
        store3(x, b, add_scaled(load3(x, b), e, -k * invMass[b]));
}

// An anchor aimed at a slot without vertices on the device, or inactive, does nothing.
__kernel void satisfy_anchors(__global float4* x, __global const int* particles,
                              __global const float4* vertices0, __global const float4* vertices1,
                              __global const float4* vertices2, __global const float4* vertices3,
                              __global const float4* vertices4, __global const int* targetItems,
                              __global const int* targetVertices, __global const float* invMass,
                              __global const uchar* pinned, __global const float* slacks,
                              __global const float* restLengths, __global const uchar* active)
{
    int i = (int)get_global_id(0);
    if (!active[i])
        return;
    __global const float4* vertices = 0;
    switch (targetItems[i]) {
    case 0: vertices = vertices0; break;
    case 1: vertices = vertices1; break;
    case 2: vertices = vertices2; break;
    case 3: vertices = vertices3; break;
    case 4: vertices = vertices4; break;
    default: return;
    }
    if (vertices == 0)
        return;
    int p = particles[i];
    float3 e = load3(vertices, targetVertices[i]) - load3(x, p);
    float l = length3(e);
    if (l < 0.001f) {
        e = (float3)(0.01f, 0.0f, 0.0f);
        l = 0.01f;
    }
    float s = (l - restLengths[i]) / l;
    float slack = slacks[i];
    if (fabs(s) <= slack)
        return;
    float c = 1.0f / (invMass[p] + 1.0f);
    float k = (s < 0.0f) ? (s + slack) * c : (s - slack) * c;
    if (!pinned[p])
        store3(x, p, add_scaled(load3(x, p), e, k * invMass[p]));
}

// The floor lifts every particle, pinned or not, to the collision distance above its height.
__kernel void collide_floor(__global float4* x, __global float4* xp, __global const float* frictionRadii,
                            __global const float* frictionFactors, __global const float* collisionDistance,
                            __global const float* friction, __global const float* height)
{
    int i = (int)get_global_id(0);
    float3 n = (float3)(0.0f, 1.0f, 0.0f);
    float3 q = (float3)(0.0f, height[0], 0.0f);
    float p = collisionDistance[0] - plane_distance(load3(x, i), q, n);
    if (p < 0.0f)
        return;
    store3(x, i, load3(x, i) + n * p);
    apply_friction(x, xp, i, n, p, friction[0], frictionFactors[i], frictionRadii[i]);
}
