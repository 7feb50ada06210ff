/*
 * Offers each of four solids as a draw function, a geometry table and a scene object class. The
 * classes only route BuildList to their draw function; placement, culling and list compilation
 * come from the base classes. The draw functions issue GL commands directly, so a context must be
 * current.
 */
#pragma once
// Regular polyhedra drawn from fixed tables: the dodecahedron doubles as the node marker of line
// objects and as the force-field marker.
#include "scene/SceneObjects.h"

namespace tl::scene {

void DrawDodecahedron();
void DrawIcosahedron();
void DrawOctahedron();
void DrawTetrahedron();

/// A polyhedron's table, for tests of its geometry.
struct TPolyhedronTable
{
    std::vector<TVector3f> Vertices;
    // Indices into Vertices, at least three per face and all in range, counter-clockwise seen from
    // outside: drawing derives the outward normal from the first three.
    std::vector<std::vector<int>> Faces;
};
[[nodiscard]] const TPolyhedronTable& DodecahedronTable();
[[nodiscard]] const TPolyhedronTable& IcosahedronTable();
[[nodiscard]] const TPolyhedronTable& OctahedronTable();
[[nodiscard]] const TPolyhedronTable& TetrahedronTable();

// Name also becomes the ClassName text. CreateSameClass passes nullptr to the inherited
// constructor and copies no properties from the present object.
#define TL_POLYHEDRON_CLASS(Name, Draw)                                                                 \
    class Name : public TGLSceneObject                                                                  \
    {                                                                                                   \
    public:                                                                                             \
        using TGLSceneObject::TGLSceneObject;                                                           \
        [[nodiscard]] const char* ClassName() const override { return #Name; }                          \
        [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override              \
        {                                                                                               \
            return std::make_unique<Name>(nullptr);                                                     \
        }                                                                                               \
        void BuildList(TRenderContextInfo&) override { Draw(); }                                        \
    };
TL_POLYHEDRON_CLASS(TGLDodecahedron, DrawDodecahedron)
TL_POLYHEDRON_CLASS(TGLIcosahedron, DrawIcosahedron)
TL_POLYHEDRON_CLASS(TGLOctahedron, DrawOctahedron)
TL_POLYHEDRON_CLASS(TGLTetrahedron, DrawTetrahedron)
#undef TL_POLYHEDRON_CLASS

} // namespace tl::scene
