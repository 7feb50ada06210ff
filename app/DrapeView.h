#pragma once
// A headless view of the engine's meshes: the free forms under one parent in a scene of their own,
// lit, seen from a camera that frames them, drawn by a scene buffer on an off-screen context and
// saved as a picture. The engine's display call reaches the free forms through Update.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app/DisplayMeshes.h"
#include "render/GLImage.h"
#include "scene/Camera.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"
#include "scene/view/SceneBuffer.h"
#include "scene/SceneObjects.h"

namespace tl::app {

/// Registers the off-screen context class on EGL's surfaceless platform and starts the service
/// context, once per process. A machine without EGL raises the platform's error.
void PrepareHeadlessRendering();

class TDrapeView
{
public:
    /// A picture of width x height pixels (each from 16 to 8192); other sizes throw.
    TDrapeView(int width, int height);
    ~TDrapeView();
    TDrapeView(const TDrapeView&) = delete;
    TDrapeView& operator=(const TDrapeView&) = delete;

    /// The free form of an engine mesh in its colour, showing the engine's current positions.
    mesh::TGLFreeForm& Show(const simulation::TSimMesh& item, const std::filesystem::path& objFile,
                            const std::string& name, foundation::TVector4f colour);
    /// The engine's display call.
    void Update(const simulation::TSimMesh& item, std::span<const foundation::TVector3f> vertices,
                std::span<const foundation::TVector3f> normals)
    {
        FMeshes.Update(item, vertices, normals);
    }
    [[nodiscard]] TDisplayMeshes& Meshes() { return FMeshes; }

    /// Places the camera in front of (+Z) the box of everything shown so that the box fills most of
    /// the picture, and the light above and beside it. Nothing shown: the camera stays.
    void FrameCamera();
    void Render();
    [[nodiscard]] std::unique_ptr<render::TGLImage> Snapshot();
    /// Renders and writes the snapshot as PNG, replacing the file whole (foundation::ReplaceFileWith):
    /// a failed write leaves no partial picture and a read-only file is kept; a failure throws with
    /// the reason.
    void SavePicture(const std::filesystem::path& pngFile);

    [[nodiscard]] scene::TGLSceneBuffer& Buffer() { return FViewer->Buffer(); }
    [[nodiscard]] scene::TGLCamera& Camera() { return *FCamera; }
    [[nodiscard]] int Width() const { return FViewer->Width(); }
    [[nodiscard]] int Height() const { return FViewer->Height(); }

private:
    std::unique_ptr<scene::TGLScene> FScene;
    scene::TGLCamera* FCamera = nullptr;
    scene::TGLLightSource* FLight = nullptr;
    scene::TGLSceneObject* FParent = nullptr;
    std::unique_ptr<scene::TGLMemoryViewer> FViewer;
    TDisplayMeshes FMeshes;
};

} // namespace tl::app
