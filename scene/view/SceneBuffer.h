#pragma once
// TGLSceneBuffer: one rendering target of a scene. It owns the rendering context, the viewport and the
// per-target switches, and runs the frame (clear, camera, lights and fog, the tree, swap), the picking
// pass, the conversions between the window and the world, snapshots and renders into pictures.
// TGLMemoryViewer renders a buffer into an off-screen context of its own size.
#include "scene/ShadeModel.h"
#include "foundation/BaseClasses.h"
#include "foundation/GLCrossPlatform.h"
#include "foundation/VectorGeometry.h"
#include "render/Color.h"
#include "render/GLContext.h"
#include "render/RenderContextInfo.h"
#include "scene/Camera.h"
#include "scene/FreeNotification.h"
#include "scene/LightSource.h"
#include "scene/Scene.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tl::render {
class TGLImage;
class TGLTexture;
}

namespace tl::scene {

using tl::foundation::TRect;
using tl::render::TColor;
using tl::render::TDrawState;

enum class TContextOption : std::uint8_t
{
    roSoftwareMode,
    roDoubleBuffer,
    roStencilBuffer,
    roRenderToWindow,
    roTwoSideLighting,
    roStereo,
    roDestinationAlpha,
    roNoColorBuffer,
    roNoColorBufferClear,
    roNoSwapBuffers,
    roNoDepthBufferClear,
    roDebugContext,
    roForwardContext,
    roOpenGL_ES2_Context
};

/// A set of context options; its value is the bit set (bit n for option n).
class TContextOptions
{
public:
    constexpr TContextOptions() = default;
    constexpr TContextOptions(std::initializer_list<TContextOption> options)
    {
        for (TContextOption o : options)
            FBits = std::uint16_t(FBits | Bit(o));
    }
    [[nodiscard]] constexpr bool Contains(TContextOption o) const { return (FBits & Bit(o)) != 0; }
    [[nodiscard]] constexpr std::uint16_t Value() const { return FBits; }
    constexpr TContextOptions With(TContextOption o) const { TContextOptions r = *this; r.FBits |= Bit(o); return r; }
    constexpr TContextOptions Without(TContextOption o) const
    {
        TContextOptions r = *this;
        r.FBits = std::uint16_t(r.FBits & ~Bit(o));
        return r;
    }
    constexpr bool operator==(const TContextOptions&) const = default;

private:
    static constexpr std::uint16_t Bit(TContextOption o) { return std::uint16_t(1u << unsigned(o)); }
    std::uint16_t FBits = 0;
};

enum class TGLDepthPrecision : std::uint8_t { dpDefault, dp16bits, dp24bits, dp32bits };
enum class TGLColorDepth : std::uint8_t { cdDefault, cd8bits, cd16bits, cd24bits, cdFloat64bits, cdFloat128bits };
enum class TLimitType : std::uint8_t
{
    limClipPlanes, limEvalOrder, limLights, limListNesting, limModelViewStack, limNameStack, limPixelMapTable,
    limProjectionStack, limTextureSize, limTextureStack, limViewportDims, limAccumAlphaBits, limAccumBlueBits,
    limAccumGreenBits, limAccumRedBits, limAlphaBits, limAuxBuffers, limBlueBits, limGreenBits, limRedBits,
    limIndexBits, limStereo, limDoubleBuffer, limSubpixelBits, limDepthBits, limStencilBits, limNbTextureUnits
};
enum class TPickSortType : std::uint8_t { psDefault, psName, psMinDepth, psMaxDepth };

using TBufferNotifyEvent = std::function<void(tl::foundation::TObject& sender)>;
using TBufferRenderEvent = std::function<void(tl::foundation::TObject& sender, TRenderContextInfo& rci)>;

inline constexpr TColor clBtnFace = TColor(0xFF00000F);

/// One hit of a picking pass.
struct TPickRecord
{
    TGLBaseSceneObject* AObject = nullptr;
    std::vector<std::int32_t> SubObjects; ///< the selection names after the first
    float ZMin = 0;
    float ZMax = 0;
};

/// A frame kept by a buffer's capture: RGBA bytes, rows from the bottom up as GL counts them.
struct TCapturedFrame
{
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;
};

/// Hits of a picking pass, kept in the order of its sort type.
class TGLPickList
{
public:
    explicit TGLPickList(TPickSortType sortType);
    void AddHit(TGLBaseSceneObject* obj, std::vector<std::int32_t> subObj, float zMin, float zMax);
    void Clear() { FItems.clear(); }
    [[nodiscard]] int Count() const { return int(FItems.size()); }
    /// Index of the first hit of the object; -1 when absent or null.
    [[nodiscard]] int FindObject(const TGLBaseSceneObject* object) const;
    [[nodiscard]] TGLBaseSceneObject* Hit(int index) const { return FItems.at(std::size_t(index)).AObject; }
    [[nodiscard]] float Near(int index) const { return FItems.at(std::size_t(index)).ZMin; }
    [[nodiscard]] float Far(int index) const { return FItems.at(std::size_t(index)).ZMax; }
    [[nodiscard]] std::vector<std::int32_t> SubObjects(int index) const { return FItems.at(std::size_t(index)).SubObjects; }
    [[nodiscard]] TPickSortType SortType() const { return FSortType; }

private:
    TPickSortType FSortType;
    std::vector<TPickRecord> FItems;
};

/// Picking by OpenGL's selection mode: each pickable object drawn gets its own selection name.
class TGLSelectRenderModeTechnique : public tl::render::IGLSelectTechnique
{
public:
    [[nodiscard]] tl::foundation::TObject* CurrentObject() const override;
    void SetCurrentObject(tl::foundation::TObject* object) override;
    [[nodiscard]] int ObjectCountGuess() const { return FObjectCountGuess; }
    /// Values below 8 become 8.
    void SetObjectCountGuess(int value) { FObjectCountGuess = value < 8 ? 8 : value; }
    [[nodiscard]] int Hits() const { return FHits; }
    void SetHits(int value) { FHits = value; }
    void Start();
    /// False when the select buffer overflowed: the guess grew by one and the pass must be repeated.
    bool Stop();
    void FillPickingList(TGLPickList& list);

private:
    std::vector<tl::foundation::TObject*> FObjectStack;
    std::vector<std::uint32_t> FBuffer;
    std::uint32_t FCurrentName = 0;
    int FObjectCountGuess = 8;
    int FHits = 0;
};

class TGLSceneBuffer : public tl::foundation::TGLUpdateAbleObject, public IGLSceneViewer, public TFreeNotifier
{
public:
    explicit TGLSceneBuffer(tl::foundation::TPersistent* owner = nullptr);
    ~TGLSceneBuffer() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLSceneBuffer"; }

    // ---- IGLSceneViewer ----
    void SceneChanged(TGLScene& scene) override;
    [[nodiscard]] tl::render::TGLContext* RenderingContext() override { return FRenderingContext.get(); }
    [[nodiscard]] TGLCamera* Camera() override { return FCamera.Get(); }
    void SetCamera(TGLCamera* camera) override;

    // ---- Context ----
    /// Creates the context on a native window (its X11 id), or an off-screen one of the viewport's
    /// size. Raises "Failed to create RenderingContext." when no context class exists, and passes
    /// on the platform's error with nothing left behind.
    void CreateRC(tl::render::TNativeDevice window, bool memoryContext, int bufferCount = 1);
    void DestroyRC();
    [[nodiscard]] bool RCInstantiated() const { return FRenderingContext != nullptr; }
    [[nodiscard]] tl::render::TGLContextAcceleration Acceleration() const;

    // ---- Viewport ----
    void Resize(int newLeft, int newTop, int newWidth, int newHeight);
    void SetViewPort(int x, int y, int w, int h);
    [[nodiscard]] const TRectangle& ViewPort() const { return FViewPort; }
    [[nodiscard]] int Width() const { return FViewPort.Width; }
    [[nodiscard]] int Height() const { return FViewPort.Height; }

    // ---- Frame ----
    void Render(TGLBaseSceneObject* baseObject = nullptr);
    void RenderScene(TGLScene& scene, int viewPortSizeX, int viewPortSizeY, TDrawState drawState,
                     TGLBaseSceneObject* baseObject);
    void ClearBuffers();
    void Freeze();
    void Melt();
    [[nodiscard]] bool Freezed() const { return FFreezed; }
    [[nodiscard]] bool Rendering() const { return FRendering; }
    void ResetPerformanceMonitor();
    /// The scene information window, with the context active; nothing without a context.
    void ShowInfo(bool modal = false);
    [[nodiscard]] float LastFrameTime() const { return FLastFrameTime; }
    [[nodiscard]] float FramesPerSecond() const { return FFramesPerSecond; }
    [[nodiscard]] int FrameCount() const { return FFrameCount; }
    void PushViewMatrix(const TMatrix4f& newMatrix);
    void PopViewMatrix();
    void PushProjectionMatrix(const TMatrix4f& newMatrix);
    void PopProjectionMatrix();
    [[nodiscard]] const TMatrix4f& BaseProjectionMatrix() const { return FBaseProjectionMatrix; }
    /// The current matrices of the context's transformation stack (identity without a context).
    [[nodiscard]] TMatrix4f ViewMatrix() const;
    [[nodiscard]] TMatrix4f ProjectionMatrix() const;
    [[nodiscard]] TMatrix4f ModelMatrix() const;
    /// The viewer's mouse moves reach the buffer here; it has nothing to do with them.
    void NotifyMouseMove(Qt::KeyboardModifiers /*shift*/, int /*x*/, int /*y*/) {}

    // ---- Picking ----
    void PickObjects(const TRect& rect, TGLPickList& pickList, int objectCountGuess);
    [[nodiscard]] std::unique_ptr<TGLPickList> GetPickedObjects(const TRect& rect, int objectCountGuess = 64);
    /// The nearest object under the pixel (mouse coordinates, y down); null when none or outside.
    [[nodiscard]] TGLBaseSceneObject* GetPickedObject(int x, int y);
    /// One pixel of the colour buffer in mouse coordinates (row 0 the top row); 0 without a camera
    /// or outside the viewport.
    [[nodiscard]] TColor GetPixelColor(int x, int y);
    /// The depth buffer's value (0..1) of one pixel in mouse coordinates; 0 as above.
    [[nodiscard]] float GetPixelDepth(int x, int y);
    [[nodiscard]] float PixelDepthToDistance(float aDepth);
    [[nodiscard]] float PixelToDistance(int x, int y);

    // ---- Conversions (window coordinates: y up, depth 0..1) ----
    [[nodiscard]] TVector3f ScreenToWorld(TVector3f screenPoint);
    /// The same on X, Y, Z; W of the result 1.
    [[nodiscard]] TVector4f ScreenToWorld(TVector4f screenPoint);
    /// Mouse coordinates (y down) at depth 0.
    [[nodiscard]] TVector3f ScreenToWorld(int x, int y);
    [[nodiscard]] TVector3f WorldToScreen(TVector3f worldPoint);
    /// The same on X, Y, Z; W of the result 0.
    [[nodiscard]] TVector4f WorldToScreen(TVector4f worldPoint);
    /// Projects each point in place (X, Y, Z; W kept) with the matrices of the last camera set-up:
    /// no activation, no new set-up; nothing without a camera. A point that cannot be projected
    /// stays as it was.
    void WorldToScreen(std::span<TVector4f> points);
    [[nodiscard]] TVector3f ScreenToVector(TVector3f screenPoint);
    [[nodiscard]] TVector4f ScreenToVector(TVector4f screenPoint);
    [[nodiscard]] TVector4f ScreenToVector(int x, int y);
    [[nodiscard]] TVector3f VectorToScreen(TVector3f worldVector);
    [[nodiscard]] TVector3f VectorToScreen(TVector4f worldVector);
    [[nodiscard]] bool ScreenVectorIntersectWithPlane(TVector4f screenPoint, TVector4f planePoint,
                                                      TVector4f planeNormal, TVector4f& intersectPoint);
    [[nodiscard]] bool ScreenVectorIntersectWithPlaneXY(TVector4f screenPoint, float z, TVector4f& intersectPoint);
    [[nodiscard]] bool ScreenVectorIntersectWithPlaneYZ(TVector4f screenPoint, float x, TVector4f& intersectPoint);
    [[nodiscard]] bool ScreenVectorIntersectWithPlaneXZ(TVector4f screenPoint, float y, TVector4f& intersectPoint);
    /// The world point seen at the pixel (mouse coordinates), from the depth buffer.
    [[nodiscard]] TVector4f PixelRayToWorld(int x, int y);
    /// For an orthogonal view: the point on the plane through the camera; zero without a camera.
    [[nodiscard]] TVector4f OrthoScreenToWorld(int screenX, int screenY);
    /// One implementation limit of the context (0 without one).
    [[nodiscard]] int GetLimit(TLimitType which);

    // ---- Pictures ----
    /// The colour buffer as it stands after the last frame's drawing, read before any swap.
    [[nodiscard]] std::unique_ptr<tl::render::TGLImage> CreateSnapShot();
    /// CreateSnapShot as a 32-bit picture, top row first.
    [[nodiscard]] QImage CreateSnapShotBitmap();
    /// While at least one caller asks (each Begin matched by an End), every frame's colour buffer is
    /// kept as drawn, read before its swap; snapshots then copy it instead of drawing again.
    void BeginFrameCapture();
    void EndFrameCapture();
    /// The last frame kept by the capture; null when there is none of the present viewport's size
    /// (its width rounded down to a multiple of 4, as a snapshot's).
    [[nodiscard]] const TCapturedFrame* CapturedFrame() const;
    /// Renders the scene into the picture through a temporary off-screen context of its size.
    void RenderToBitmap(QImage& bitmap, int dpi = 0);
    /// Renders at the viewport's size into a picture file of the type its extension names (".bmp",
    /// ".png", ".jpg" or ".jpeg"); any other name is refused before anything is drawn or written. An
    /// unwritable path raises with its reason and leaves no file, an old file stays until the new one
    /// is complete; the file dialog and the overwrite question go through the foundation's GUI
    /// services.
    void RenderToFile(const std::string& fileName, int dpi = 0) { SavePicture(fileName, FViewPort.Width, FViewPort.Height, dpi); }
    /// The same at the given size, with the DPI scaled by the width ratio (a viewport of width 0
    /// counts as 1).
    void RenderToFile(const std::string& fileName, int bmpWidth, int bmpHeight);
    void SaveAsFloatToFile(const std::string& fileName);
    /// Copies the colour buffer's rectangle (xSrc, ySrc, width, height) into level 0 of the texture at
    /// (xDest, yDest); the texture's image becomes a blank image of that size (a cube map when
    /// glCubeFace, a GL_TEXTURE_CUBE_MAP_* face, is not 0). Nothing without a context.
    void CopyToTexture(tl::render::TGLTexture& texture);
    void CopyToTexture(tl::render::TGLTexture& texture, int xSrc, int ySrc, int width, int height, int xDest,
                       int yDest, GLenum glCubeFace = 0);

    // ---- Settings ----
    [[nodiscard]] TColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(TColor value);
    [[nodiscard]] float BackgroundAlpha() const { return FBackgroundAlpha; }
    void SetBackgroundAlpha(float value);
    [[nodiscard]] tl::render::TGLColor& AmbientColor() { return *FAmbientColor; }
    [[nodiscard]] TContextOptions ContextOptions() const { return FContextOptions; }
    void SetContextOptions(TContextOptions value);
    [[nodiscard]] tl::render::TGLAntiAliasing AntiAliasing() const { return FAntiAliasing; }
    void SetAntiAliasing(tl::render::TGLAntiAliasing value);
    [[nodiscard]] TGLDepthPrecision DepthPrecision() const { return FDepthPrecision; }
    void SetDepthPrecision(TGLDepthPrecision value);
    [[nodiscard]] TGLColorDepth ColorDepth() const { return FColorDepth; }
    void SetColorDepth(TGLColorDepth value);
    [[nodiscard]] int AccumBufferBits() const { return FAccumBufferBits; }
    void SetAccumBufferBits(int value);
    [[nodiscard]] tl::render::TGLContextLayer Layer() const { return FLayer; }
    void SetLayer(tl::render::TGLContextLayer value);
    [[nodiscard]] bool DepthTest() const { return FDepthTest; }
    void SetDepthTest(bool value);
    [[nodiscard]] bool FaceCulling() const { return FFaceCulling; }
    void SetFaceCulling(bool value);
    [[nodiscard]] bool Lighting() const { return FLighting; }
    void SetLighting(bool value);
    [[nodiscard]] bool FogEnable() const { return FFogEnable; }
    void SetFogEnable(bool value);
    [[nodiscard]] TGLShadeModel ShadeModel() const { return FShadeModel; }
    void SetShadeModel(TGLShadeModel value);
    [[nodiscard]] TGLFogEnvironment& FogEnvironment() { return *FFogEnvironment; }
    [[nodiscard]] int RenderDPI() const { return FRenderDPI; }

    void NotifyChange(tl::foundation::TObject* sender) override;

    // ---- Events ----
    TBufferNotifyEvent OnChange, OnStructuralChange, OnPrepareGLContext, BeforeRender, ViewerBeforeRender, PostRender,
        AfterRender;
    TBufferRenderEvent InitiateRendering, WrapUpRendering;
    /// Called with the back buffer of each frame before it is swapped (the recorder's capture).
    TBufferNotifyEvent BeforeSwap;

private:
    void MapContextOptions(tl::render::TGLContext& context);
    void SavePicture(const std::string& fileName, int width, int height, int dpi);
    void ApplyRenderStates();
    void SetupCameraProjection(const TRectangle& viewport, int dpi, const TRect* pickRect);
    void RenderFrameBody(const TRectangle& viewport, int dpi, TGLBaseSceneObject* baseObject, TDrawState drawState);
    void StructuralChange();
    void DrawFrozenImage();
    /// The frame's last step before its swap: the captures that want the frame as drawn.
    void CaptureBeforeSwap();
    [[nodiscard]] TGLScene* CameraScene() const { return FCamera ? FCamera->Scene() : nullptr; }
    void Register(TGLScene* scene);

    bool FRendering = false;
    std::unique_ptr<tl::render::TGLContext> FRenderingContext;
    std::vector<tl::foundation::TObject*> FAfterRenderEffects;
    std::vector<TMatrix4f> FViewMatrixStack, FProjectionMatrixStack;
    TMatrix4f FBaseProjectionMatrix = tl::foundation::cIdentityMatrix4f;
    TVector4f FCameraAbsolutePosition{0, 0, 0, 1};
    TMatrix4f FLastViewMatrix = tl::foundation::cIdentityMatrix4f;
    TMatrix4f FLastProjectionMatrix = tl::foundation::cIdentityMatrix4f;
    TRectangle FViewPort{0, 0, 1, 1};
    std::unique_ptr<TGLSelectRenderModeTechnique> FSelector;
    bool FFaceCulling = true, FFogEnable = false, FLighting = true, FDepthTest = true;
    TColor FBackgroundColor = clBtnFace;
    float FBackgroundAlpha = 1.0f;
    std::unique_ptr<tl::render::TGLColor> FAmbientColor;
    tl::render::TGLAntiAliasing FAntiAliasing = tl::render::TGLAntiAliasing::aaDefault;
    TGLDepthPrecision FDepthPrecision = TGLDepthPrecision::dpDefault;
    TGLColorDepth FColorDepth = TGLColorDepth::cdDefault;
    TContextOptions FContextOptions{TContextOption::roDoubleBuffer, TContextOption::roRenderToWindow,
                                    TContextOption::roDebugContext};
    TGLShadeModel FShadeModel = TGLShadeModel::smDefault;
    int FRenderDPI = 96;
    std::unique_ptr<TGLFogEnvironment> FFogEnvironment;
    TObjectLink<TGLCamera> FCamera;
    TGLScene* FRegisteredScene = nullptr; ///< the scene whose buffer list holds this buffer
    int FAccumBufferBits = 0;
    tl::render::TGLContextLayer FLayer = tl::render::TGLContextLayer::clMainPlane;
    std::vector<std::uint8_t> FFreezeBuffer;
    bool FFreezed = false;
    bool FFreezeRequested = false; ///< the frame being drawn is the one to freeze
    int FCaptureRequests = 0;
    TCapturedFrame FCapturedFrame; ///< its pixels are kept from frame to frame: no new block each time
    TRectangle FFreezedViewPort{0, 0, 0, 0};
    int FFrameCount = 0;
    float FFramesPerSecond = 0;
    std::int64_t FFirstPerfCounter = 0;
    float FLastFrameTime = 0;
};

/// Base of the viewers without a window: owns a buffer that renders off-screen at Width x Height,
/// copies its pictures into textures and renders the six faces of a cube map.
class TGLNonVisualViewer
{
public:
    TGLNonVisualViewer();
    virtual ~TGLNonVisualViewer();
    TGLNonVisualViewer(const TGLNonVisualViewer&) = delete;
    TGLNonVisualViewer& operator=(const TGLNonVisualViewer&) = delete;

    [[nodiscard]] TGLSceneBuffer& Buffer() { return *FBuffer; }
    [[nodiscard]] int Width() const { return FWidth; }
    /// Values <= 0 become 1; a new size drops the context, so the next render makes one of that size.
    void SetWidth(int value);
    [[nodiscard]] int Height() const { return FHeight; }
    void SetHeight(int value);
    [[nodiscard]] TGLCamera* Camera() { return FBuffer->Camera(); }
    void SetCamera(TGLCamera* camera) { FBuffer->SetCamera(camera); }

    virtual void Render(TGLBaseSceneObject* baseObject = nullptr) = 0;
    virtual void CopyToTexture(tl::render::TGLTexture& texture);
    virtual void CopyToTextureMRT(tl::render::TGLTexture& texture, int bufferIndex);
    /// bufferIndex 0 is the front-left colour buffer, 1..3 the auxiliary buffers 0..2; a buffer the
    /// context lacks raises instead of copying another one.
    void CopyToTextureMRT(tl::render::TGLTexture& texture, int xSrc, int ySrc, int width, int height, int xDest,
                          int yDest, int bufferIndex);
    /// Renders the six faces around the camera's position into the cube map. zFar <= 0 takes the
    /// camera's depth of view, zNear <= 0 a thousandth of zFar.
    void RenderCubeMapTextures(tl::render::TGLTexture* cubeMapTexture, float zNear = 0, float zFar = 0);
    /// The view rotation of a cube face (0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z).
    [[nodiscard]] static TMatrix4f CubeFaceRotation(int face);
    [[nodiscard]] float CubeMapZNear() const { return FCubeMapZNear; }
    [[nodiscard]] float CubeMapZFar() const { return FCubeMapZFar; }

protected:
    virtual void DoBufferChange() {}
    virtual void DoBufferStructuralChange() { FBuffer->DestroyRC(); }
    virtual void PrepareGLContext() {}

private:
    void SetupCubeMapCamera();

    std::unique_ptr<TGLSceneBuffer> FBuffer;
    int FWidth = 256, FHeight = 256;
    int FCubeMapRotIdx = 0;
    float FCubeMapZNear = 0, FCubeMapZFar = 0;
    TVector3f FCubeMapTranslation{0, 0, 0};
};

/// A viewer rendering into an off-screen context of Width x Height, made at the first render and
/// remade after a change of size or buffer count.
class TGLMemoryViewer : public TGLNonVisualViewer
{
public:
    TGLMemoryViewer() = default;
    [[nodiscard]] int BufferCount() const { return FBufferCount; }
    /// Kept within 1..4.
    void SetBufferCount(int value);
    void InstantiateRenderingContext();
    void Render(TGLBaseSceneObject* baseObject = nullptr) override;

private:
    int FBufferCount = 1;
};

} // namespace tl::scene
