/*
 * Each OBJ file is read once into a TMeshData, and the scene's mesh objects only point at that
 * data. TBodyAndSuitScene holds both the data and the scene that draws it, so it has to stay at
 * one address while in use. The arrays reach OpenGL as raw pointers when an object's list is
 * built.
 */
#pragma once
// The shared female body and casual suit as the viewer benchmarks draw them: positions (scaled from
// centimetres to metres) and smoothed normals, drawn from client arrays into a scene object's display
// list.
#include "render/OpenGLAdapter.h"
#include "scene/SceneObjects.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "simulation/SimMesh.h"
#include "tests/support/TestData.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tl::bench {

using tl::render::CurrentGL;
using tl::render::TGLExtensionsAndEntryPoints;
using tl::scene::TGLSceneObject;
using tl::scene::TRenderContextInfo;

struct TMeshData
{
    // The 24-byte stride in BuildList depends on this layout, so change both together.
    std::vector<float> Interleaved; ///< position and normal per corner, 6 floats
    std::vector<std::uint32_t> Indices;
    std::int32_t VertexCount = 0;
};

inline TMeshData LoadMesh(const std::filesystem::path& file)
{
    const tl::simulation::TObjData obj = tl::simulation::ReadObjFile(file);
    TMeshData m;
    m.VertexCount = std::int32_t(obj.Positions.size());
    std::vector<tl::foundation::TVector3f> normals(obj.Positions.size(), {0, 0, 0});
    // Indices are used as they come, so they must be zero-based and within Positions; one or two
    // left over at the end are ignored here.
    for (std::size_t t = 0; t + 2 < obj.Triangles.size(); t += 3) {
        const auto& a = obj.Positions[std::size_t(obj.Triangles[t])];
        const auto& b = obj.Positions[std::size_t(obj.Triangles[t + 1])];
        const auto& c = obj.Positions[std::size_t(obj.Triangles[t + 2])];
        // Left unnormalized on purpose of weighting: its length is twice the triangle's area, so
        // legs of 3 and 4 at a right angle give 12, and large faces pull a shared corner's normal
        // harder.
        const auto n = tl::foundation::CrossVector3f(tl::foundation::SubtractVector3f(b, a),
                                                     tl::foundation::SubtractVector3f(c, a));
        for (int k = 0; k < 3; ++k) {
            auto& v = normals[std::size_t(obj.Triangles[t + std::size_t(k)])];
            v = tl::foundation::AddVector3f(v, n);
        }
    }
    for (std::size_t i = 0; i < obj.Positions.size(); ++i) {
        const auto n = tl::foundation::NormalizeVector3f(normals[i]);
        const auto& p = obj.Positions[i];
        m.Interleaved.insert(m.Interleaved.end(), {p.X / 100, p.Y / 100, p.Z / 100, n.X, n.Y, n.Z});
    }
    for (std::int32_t i : obj.Triangles)
        m.Indices.push_back(std::uint32_t(i));
    return m;
}

/// A mesh drawn from client arrays into the object's display list.
class TTriangleMesh : public TGLSceneObject
{
public:
    using TGLSceneObject::TGLSceneObject;
    // Not owned; must be set before the list is built, since BuildList dereferences it unchecked.
    const TMeshData* Mesh = nullptr;
    void BuildList(TRenderContextInfo&) override
    {
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        gl.EnableClientState(GL_VERTEX_ARRAY);
        gl.EnableClientState(GL_NORMAL_ARRAY);
        // Six 4-byte floats make the 24-byte stride, and the normal starts three floats in.
        gl.VertexPointer(3, GL_FLOAT, 24, Mesh->Interleaved.data());
        gl.NormalPointer(GL_FLOAT, 24, Mesh->Interleaved.data() + 3);
        gl.DrawElements(GL_TRIANGLES, GLsizei(Mesh->Indices.size()), GL_UNSIGNED_INT, Mesh->Indices.data());
        // Client array state is not recorded in a display list, so leaving it enabled would affect
        // whatever draws next.
        gl.DisableClientState(GL_NORMAL_ARRAY);
        gl.DisableClientState(GL_VERTEX_ARRAY);
    }
};

/// The body and the suit in a scene, looked at by a camera that carries a light.
struct TBodyAndSuitScene
{
    TBodyAndSuitScene()
        : Body(LoadMesh(tl::testsupport::SharedAsset("female_generic.obj"))),
          Suit(LoadMesh(tl::testsupport::SharedAsset("female_casualsuit01.obj")))
    {
        Camera = &Scene.Objects().AddNewChild<tl::scene::TGLCamera>();
        tl::scene::TGLLightSource& light = Camera->AddNewChild<tl::scene::TGLLightSource>();
        light.SetLightStyle(tl::scene::TLightStyle::lsOmni);
        for (const TMeshData* m : {&Body, &Suit}) {
            TTriangleMesh& o = Scene.Objects().AddNewChild<TTriangleMesh>();
            o.Mesh = m;
            o.Material().FrontProperties().Diffuse().SetColor(0.8f, 0.6f, 0.5f, 1);
            Meshes.push_back(&o);
        }
        Camera->Position().SetPoint(0, 0.5f, 30);
        // The loop above adds the body first, so the camera aims at the body.
        Camera->SetTargetObject(Meshes[0]);
        Camera->SetFocalLength(120);
    }

    // Declared before Scene so that the scene, destroyed first, never outlives the arrays its
    // objects point to.
    TMeshData Body, Suit;
    tl::scene::TGLScene Scene;
    tl::scene::TGLCamera* Camera = nullptr;
    std::vector<TTriangleMesh*> Meshes;
};

} // namespace tl::bench
