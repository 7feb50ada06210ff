/*
 * Draws four regular solids in immediate mode from constant geometry tables. A draw function
 * fetches its table, which is built on first use and then kept, and passes it to one shared
 * routine that sends face normals and triangles to the current GL context. The solids are centred
 * on the origin but differ in size: their corners lie about 0.52 (dodecahedron), 0.59
 * (icosahedron), 1 (octahedron) and 1.73 (tetrahedron) from it.
 */
#include "scene/Primitives.h"

#include "render/OpenGLAdapter.h"

#include <algorithm>

namespace tl::scene {

using namespace tl::foundation;
using tl::render::CurrentGL;

namespace {

// Golden-ratio measures: a / c and q / p are about 1.618, b / c about 0.618. Change them only
// together: a * a + b * b = 0.27 = 3 * c * c keeps the dodecahedron's corners on one sphere.
constexpr float a = 0.48541018f, b = 0.1854102f, c = 0.3f, p = 0.309017f, q = 0.5f;

/// Each face: its normal from its first three vertices, then its triangles as a fan.
void DrawTable(const TPolyhedronTable& t)
{
    tl::render::TGLExtensionsAndEntryPoints& gl = CurrentGL();
    for (const std::vector<int>& f : t.Faces) {
        const TVector3f n = TriangleNormal(t.Vertices[std::size_t(f[0])], t.Vertices[std::size_t(f[1])],
                                           t.Vertices[std::size_t(f[2])]);
        // One normal serves the whole face, which shades it flat. GL reads three floats from the
        // address of X, so Y and Z must follow it in memory; the vertices rely on the same layout.
        gl.Normal3fv(&n.X);
        gl.Begin(GL_TRIANGLES);
        // The pentagon {0, 12, 10, 11, 16} runs k from 1 to 3 and gives (0, 12, 10), (0, 10, 11)
        // and (0, 11, 16); a three-cornered face gives one triangle. The fan needs convex faces.
        for (std::size_t k = 1; k + 1 < f.size(); ++k)
            for (int i : {f[0], f[k], f[k + 1]})
                gl.Vertex3fv(&t.Vertices[std::size_t(i)].X);
        gl.End();
    }
}

} // namespace

const TPolyhedronTable& DodecahedronTable()
{
    static const TPolyhedronTable t{
        {{-a, 0, b}, {-a, 0, -b}, {a, 0, -b}, {a, 0, b}, {b, -a, 0}, {-b, -a, 0}, {-b, a, 0}, {b, a, 0},
         {0, b, -a}, {0, -b, -a}, {0, -b, a}, {0, b, a}, {-c, -c, c}, {-c, -c, -c}, {c, -c, -c}, {c, -c, c},
         {-c, c, c}, {-c, c, -c}, {c, c, -c}, {c, c, c}},
        {{0, 12, 10, 11, 16}, {1, 17, 8, 9, 13}, {2, 14, 9, 8, 18}, {3, 19, 11, 10, 15}, {4, 14, 2, 3, 15},
         {5, 12, 0, 1, 13}, {6, 17, 1, 0, 16}, {7, 19, 3, 2, 18}, {8, 17, 6, 7, 18}, {9, 14, 4, 5, 13},
         {10, 12, 5, 4, 15}, {11, 19, 7, 6, 16}}};
    return t;
}

const TPolyhedronTable& IcosahedronTable()
{
    static const TPolyhedronTable t{
        {{0, -p, -q}, {0, -p, q}, {0, p, -q}, {0, p, q}, {-q, 0, -p}, {-q, 0, p}, {q, 0, -p}, {q, 0, p},
         {-p, -q, 0}, {-p, q, 0}, {p, -q, 0}, {p, q, 0}},
        {{2, 9, 11}, {3, 11, 9}, {3, 5, 1}, {3, 1, 7}, {2, 6, 0}, {2, 0, 4}, {1, 8, 10}, {0, 10, 8}, {9, 4, 5},
         {8, 5, 4}, {11, 7, 6}, {10, 6, 7}, {3, 9, 5}, {3, 7, 11}, {2, 4, 9}, {2, 11, 6}, {0, 8, 4}, {0, 6, 10},
         {1, 5, 8}, {1, 10, 7}}};
    return t;
}

namespace {

/// The octahedron's and tetrahedron's faces as listed wind clockwise seen from outside, which would
/// give them inward normals and light them from inside: each is taken in reverse.
TPolyhedronTable Reversed(TPolyhedronTable t)
{
    // {0, 4, 2} becomes {2, 4, 0}: the same corners, opposite winding.
    for (std::vector<int>& f : t.Faces)
        std::reverse(f.begin(), f.end());
    return t;
}

} // namespace

const TPolyhedronTable& OctahedronTable()
{
    static const TPolyhedronTable t = Reversed({{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                                                {{0, 4, 2}, {1, 2, 4}, {0, 3, 4}, {1, 4, 3}, {0, 2, 5}, {1, 5, 2},
                                                 {0, 5, 3}, {1, 3, 5}}});
    return t;
}

const TPolyhedronTable& TetrahedronTable()
{
    static const TPolyhedronTable t = Reversed({{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}},
                                                {{0, 1, 3}, {2, 1, 0}, {3, 2, 0}, {1, 2, 3}}});
    return t;
}

void DrawDodecahedron()
{
    DrawTable(DodecahedronTable());
}
void DrawIcosahedron()
{
    DrawTable(IcosahedronTable());
}
void DrawOctahedron()
{
    DrawTable(OctahedronTable());
}
void DrawTetrahedron()
{
    DrawTable(TetrahedronTable());
}

} // namespace tl::scene
