/*
 * Draws a scene through one OpenGL context and answers questions about the drawn picture: what
 * lies in a rectangle, the colour or depth of a pixel, where a screen point is in the world.
 * Render applies the states, clears, runs RenderFrameBody (camera matrices, lights, fog, objects)
 * and takes requested captures before the swap; snapshots and bitmap output reuse that body in
 * their own setting. CreateRC has to succeed before drawing or reading has an effect. FRendering
 * marks work in progress: it blocks nested frames and mutes OnChange. Most conversions rely on the
 * matrices the last SetupCameraProjection stored, so picking puts them back afterwards. The
 * viewers at the end own a buffer with a memory context and copy its picture into textures.
 */
#include "scene/view/SceneBuffer.h"

#include "foundation/Assert.h"
#include "foundation/GuiServices.h"
#include "foundation/SafeFiles.h"
#include "render/GLContextManager.h"
#include "render/GLImage.h"
#include "render/GLState.h"
#include "render/MultitextureCoordinator.h"
#include "render/OpenGLAdapter.h"
#include "render/PipelineTransformation.h"
#include "render/Texture.h"
#include "render/TextureImage.h"
#include "scene/view/ReplaceFile.h"

#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tl::scene {

using namespace tl::foundation;
using namespace tl::render;

namespace {

constexpr const char* cUnit = "GLSceneViewer";

// The function-local static is shared by the whole process. A new list with another order
// therefore also changes how older lists sort, starting with their next AddHit; hits already in a
// list are not rearranged until then.
TPickSortType& SortSetting()
{
    // The most recently created pick list decides the order of every list.
    static TPickSortType value = TPickSortType::psDefault;
    return value;
}

// Counter ticks per second, read once on the first call and kept, so the frame timing in Render
// does not query it again.
std::int64_t CounterFrequency()
{
    static const std::int64_t f = ReadPerformanceFrequency().Frequency;
    return f;
}

/// Undoes a flag on every way out.
class TFlagGuard
{
public:
    // Sets the flag to true whatever it was, and the destructor sets it to false rather than to
    // the earlier value. Two guards on one flag must not nest: the inner one would clear it while
    // the outer scope is still working.
    explicit TFlagGuard(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = false; }

private:
    bool& FFlag;
};

// Keeps a context current for the length of a scope. The CurrentGL() calls below need a current
// context, and the destructor pairs Deactivate with Activate on early returns and exceptions too.
class TActivation
{
public:
    explicit TActivation(TGLContext& context) : FContext(context) { FContext.Activate(); }
    ~TActivation() { FContext.Deactivate(); }

private:
    // A reference, so the context object has to outlive the guard. This is why contexts are
    // destroyed after the activation scope has closed, as RenderToBitmap does.
    TGLContext& FContext;
};

// Three-way comparison by the sign of the difference: 0.25 against 0.5 gives -0.25 and so -1,
// equal values give 0. AddHit turns it into the strict "less than" that sorting needs by testing
// for a negative result.
int CompareFloats(float a, float b)
{
    const float d = a - b;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

} // namespace

// ---- Pick list -----------------------------------------------------------------------------------

TGLPickList::TGLPickList(TPickSortType sortType) : FSortType(sortType)
{
    SortSetting() = sortType;
}

// Appends the hit and then sorts the whole list again, so the list is in order after each call and
// Hit(0) is the first by the shared order. A null object is accepted and kept as a hit.
void TGLPickList::AddHit(TGLBaseSceneObject* obj, std::vector<std::int32_t> subObj, float zMin, float zMax)
{
    FItems.push_back({obj, std::move(subObj), zMin, zMax});
    const TPickSortType sort = SortSetting();
    // The default order is the order of arrival, which for picking is the order of the hit records
    // in the selection buffer.
    if (sort == TPickSortType::psDefault)
        return;
    // A stable sort keeps hits with equal keys in their order of arrival, so two objects at the
    // same depth do not change places when a later hit is added.
    std::stable_sort(FItems.begin(), FItems.end(), [sort](const TPickRecord& a, const TPickRecord& b) {
        switch (sort) {
        case TPickSortType::psName: {
            // A hit without an object is compared by an empty name and therefore comes before the
            // named ones.
            std::string x = a.AObject ? a.AObject->Name() : std::string(), y = b.AObject ? b.AObject->Name() : std::string();
            // Lowers the letters A to Z and leaves other bytes alone, so the order does not depend
            // on the locale: "Cube" and "cube" compare equal and keep their order of arrival.
            auto lower = [](std::string s) {
                for (char& c : s)
                    if (c >= 'A' && c <= 'Z')
                        c = char(c - 'A' + 'a');
                return s;
            };
            return lower(x) < lower(y);
        }
        case TPickSortType::psMinDepth:
            return CompareFloats(a.ZMin, b.ZMin) < 0;
        case TPickSortType::psMaxDepth:
            return CompareFloats(a.ZMax, b.ZMax) < 0;
        // Any other order treats the hits as equal, which under a stable sort leaves the list as
        // it is.
        default:
            return false;
        }
    });
}

// Returns the first index that holds the object, or -1. An object hit through several records is
// found at its foremost place in the current order.
int TGLPickList::FindObject(const TGLBaseSceneObject* object) const
{
    // A null argument means "not found", although the list may hold hits whose object is null.
    if (!object)
        return -1;
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].AObject == object)
            return int(i);
    return -1;
}

// ---- Selection technique -------------------------------------------------------------------------

TObject* TGLSelectRenderModeTechnique::CurrentObject() const
{
    return FCurrentName < FObjectStack.size() ? FObjectStack[FCurrentName] : nullptr;
}

// Hands out selection names as running numbers: the object goes into the slot FCurrentName, and
// the same number is loaded as the GL name. FillPickingList later turns the name of a hit record
// back into the object by using it as an index here.
void TGLSelectRenderModeTechnique::SetCurrentObject(TObject* object)
{
    // Doubling keeps growth rare: with 512 slots, name 512 makes 1024. The second argument of max
    // covers an empty stack, where doubling 0 would give no slot. New slots are null.
    if (FCurrentName >= FObjectStack.size())
        FObjectStack.resize(std::max<std::size_t>(FObjectStack.size() * 2, FCurrentName + 1));
    FObjectStack[FCurrentName] = object;
    // LoadName replaces the top of the GL name stack and fails on an empty one; the PushName(0) in
    // Start provides the entry it replaces.
    CurrentGL().LoadName(FCurrentName);
    ++FCurrentName;
}

// Opens a selection pass. The order of the calls matters: GL wants its selection buffer before it
// enters select mode, and the name stack calls have an effect only within that mode.
void TGLSelectRenderModeTechnique::Start()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // Four values per guessed object fit one record with a single name: the name count, the two
    // depths and the name. The 32 extra values are not announced to GL. A guess of 64 makes 288
    // values here, of which GL may fill 256.
    FBuffer.assign(std::size_t(FObjectCountGuess) * 4 + 32, 0);
    gl.SelectBuffer(GLsizei(FObjectCountGuess * 4), FBuffer.data());
    gl.RenderMode(GL_SELECT);
    gl.InitNames();
    FCurrentName = 0;
    // The names restart at 0 with each pass, so a repeated pass gives out the same numbers again
    // and must begin with an empty table.
    FObjectStack.assign(512, nullptr);
    gl.PushName(0);
}

// Leaves select mode, which makes GL return the number of hit records, or a negative number when
// they did not fit. In that case the guess is raised and false returned, and PickObjects draws the
// scene once more with the larger buffer.
bool TGLSelectRenderModeTechnique::Stop()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    gl.Flush();
    FHits = gl.RenderMode(GL_RENDER);
    if (FHits < 0) {
        SetObjectCountGuess(FObjectCountGuess + 1);
        return false;
    }
    return true;
}

// Decodes the hit records into the list. A record is the name count n, the nearest and farthest
// depth, then n names; the first name identifies the object and the others are its sub-object
// numbers. Names 7, 2, 5 give the object in slot 7 with the sub-objects 2 and 5.
void TGLSelectRenderModeTechnique::FillPickingList(TGLPickList& list)
{
    // Emptied before the result is looked at, so a pass without a valid result gives an empty list
    // and not the hits of an earlier pick.
    list.Clear();
    if (FHits >= 0) {
        // Only the part of the buffer GL was given holds hits; a record never runs past it.
        const std::size_t limit = std::size_t(FObjectCountGuess) * 4;
        std::size_t index = 0;
        for (int i = 0; i < FHits && index + 3 <= limit; ++i) {
            const std::uint32_t n = FBuffer[index];
            // A record without a name has no object to look up, and one that claims to reach past
            // the limit cannot be decoded. Either ends the reading, since the start of the next
            // record would be unknown or useless.
            if (n == 0 || index + 3 + n > limit)
                break;
            // GL scales depth to the full 32-bit range. Dropping the lowest bit and dividing by
            // 0x7FFFFFFF brings it back to 0..1: 0xFFFFFFFF becomes 1, 0x80000000 becomes about
            // 0.5.
            const float zMin = float(FBuffer[index + 1] >> 1) / float(0x7FFFFFFF);
            const float zMax = float(FBuffer[index + 2] >> 1) / float(0x7FFFFFFF);
            std::vector<std::int32_t> subs;
            for (std::uint32_t k = 1; k < n; ++k)
                subs.push_back(std::int32_t(FBuffer[index + 3 + k]));
            const std::uint32_t name = FBuffer[index + 3];
            TObject* object = name < FObjectStack.size() ? FObjectStack[name] : nullptr;
            // The table holds general objects; one that is not a scene object becomes null through
            // the cast and still enters the list as a hit, so readers of the list must expect
            // null.
            list.AddHit(dynamic_cast<TGLBaseSceneObject*>(object), std::move(subs), zMin, zMax);
            // Steps over the three leading values and the n names: a record with 3 names at index
            // 0 puts the next one at index 6.
            index += n + 3;
        }
    }
    // Drops the object pointers once they are decoded, so none is left behind for an object
    // destroyed after the pick.
    FObjectStack.assign(512, nullptr);
}

// ---- Buffer: construction and context ------------------------------------------------------------

TGLSceneBuffer::TGLSceneBuffer(TPersistent* owner) : TGLUpdateAbleObject(owner)
{
    FFogEnvironment = std::make_unique<TGLFogEnvironment>(*this);
    FAmbientColor = std::make_unique<TGLColor>(this, TVector4f{0.2f, 0.2f, 0.2f, 1}, nullptr);
    // When the camera is destroyed, the scene it led to is no longer known through it, so the
    // buffer leaves the registered scene here. The callback captures this buffer, which owns the
    // link.
    FCamera.SetOnFreed([this] {
        if (FRegisteredScene)
            FRegisteredScene->RemoveBuffer(*this);
        FRegisteredScene = nullptr;
    });
    ResetPerformanceMonitor();
}

TGLSceneBuffer::~TGLSceneBuffer()
{
    NotifyFree(); // a recorder taking frames from this buffer lets go of it
    // DestroyRC melts as well, but returns early when there is no context; this call covers that
    // case.
    Melt();
    DestroyRC();
    // Reached with a scene still registered when the buffer had no context, since DestroyRC then
    // leaves the registration alone.
    if (FRegisteredScene)
        FRegisteredScene->RemoveBuffer(*this);
}

// Keeps the buffer registered with one scene at a time: another scene is left before the new one
// is joined. Null is ignored and does not undo a registration. AddBuffer is called even for the
// scene already registered, as happens with each Render.
void TGLSceneBuffer::Register(TGLScene* scene)
{
    if (!scene)
        return;
    if (FRegisteredScene && FRegisteredScene != scene)
        FRegisteredScene->RemoveBuffer(*this);
    FRegisteredScene = scene;
    scene->AddBuffer(*this);
}

// Passes a scene change on as a request to redraw. NotifyChange drops it while a frame is being
// drawn, so a scene altered by its own drawing does not ask for another frame from here.
void TGLSceneBuffer::SceneChanged(TGLScene& /*scene*/)
{
    NotifyChange(this);
}

TGLContextAcceleration TGLSceneBuffer::Acceleration() const
{
    return FRenderingContext ? FRenderingContext->Acceleration() : TGLContextAcceleration::chaUnknown;
}

// Translates the buffer's settings into requests on a context that does not exist in GL yet. It
// has to run before CreateContext or CreateMemoryContext, because the pixel format is chosen from
// these values.
void TGLSceneBuffer::MapContextOptions(TGLContext& context)
{
    const TContextOptions o = FContextOptions;
    context.SetAcceleration(o.Contains(TContextOption::roSoftwareMode) ? TGLContextAcceleration::chaSoftware
                                                                        : TGLContextAcceleration::chaHardware);
    TGLRCOptions rc;
    if (o.Contains(TContextOption::roDoubleBuffer))
        rc = rc.With(TGLRCOption::rcoDoubleBuffered);
    if (o.Contains(TContextOption::roStereo))
        rc = rc.With(TGLRCOption::rcoStereo);
    if (o.Contains(TContextOption::roDebugContext))
        rc = rc.With(TGLRCOption::rcoDebug);
    if (o.Contains(TContextOption::roOpenGL_ES2_Context))
        rc = rc.With(TGLRCOption::rcoOGL_ES);
    context.SetOptions(rc);
    // The colour bits follow the colour depth setting and fall back to 24; a buffer without colour
    // asks for 0 bits whatever the depth setting says.
    int colorBits = 24;
    if (o.Contains(TContextOption::roNoColorBuffer))
        colorBits = 0;
    else
        switch (FColorDepth) {
        case TGLColorDepth::cd8bits: colorBits = 8; break;
        case TGLColorDepth::cd16bits: colorBits = 16; break;
        case TGLColorDepth::cdFloat64bits: colorBits = 64; break;
        case TGLColorDepth::cdFloat128bits: colorBits = 128; break;
        default: colorBits = 24; break;
        }
    context.SetColorBits(colorBits);
    switch (FDepthPrecision) {
    case TGLDepthPrecision::dp16bits: context.SetDepthBits(16); break;
    case TGLDepthPrecision::dp32bits: context.SetDepthBits(32); break;
    default: context.SetDepthBits(24); break;
    }
    context.SetStencilBits(o.Contains(TContextOption::roStencilBuffer) ? 8 : 0);
    context.SetAlphaBits(o.Contains(TContextOption::roDestinationAlpha) ? 8 : 0);
    context.SetAccumBits(FAccumBufferBits);
    context.SetAuxBuffers(0);
    context.SetAntiAliasing(FAntiAliasing);
    context.SetLayer(FLayer);
    // Recorded in the state cache, where RenderFrameBody later reads it to leave out the
    // multitexture and fog steps.
    context.GLStates().SetForwardContext(o.Contains(TContextOption::roForwardContext));
    // Called once the settings are mapped and before the context is created, which is the last
    // point at which a handler can prepare for it.
    if (OnPrepareGLContext)
        OnPrepareGLContext(*this);
}

// Replaces the context with a new one made from the current settings. The new context stays in a
// local pointer until it has proved usable, so an exception leaves the buffer without a context
// and not with a broken one. For a memory context the size comes from the viewport, so Resize must
// come first.
void TGLSceneBuffer::CreateRC(TNativeDevice window, bool memoryContext, int bufferCount)
{
    DestroyRC();
    // Mutes OnChange while the context is set up; a handler reacting to it could otherwise try to
    // draw with a half-made context.
    TFlagGuard rendering(FRendering);
    std::unique_ptr<TGLContext> context = GLContextManager().CreateContext();
    if (!context)
        throw std::runtime_error("Failed to create RenderingContext.");
    MapContextOptions(*context);
    Register(CameraScene());
    if (memoryContext)
        context->CreateMemoryContext(window, FViewPort.Width, FViewPort.Height, bufferCount);
    else
        context->CreateContext(window);
    {
        TActivation active(*context);
        if (!context->GL().VERSION_1_1)
            // Reported as a failure instead of leaving a context that cannot draw in place.
            throw std::runtime_error("Need at least OpenGL version 1.1");
        // The move hands over the pointer but not the object, so the reference that the activation
        // guard holds stays valid until the end of this block.
        FRenderingContext = std::move(context);
        FRenderingContext->GLStates().SetViewPort({FViewPort.Left, FViewPort.Top, FViewPort.Width, FViewPort.Height});
        ApplyRenderStates();
        FRenderingContext->GLStates().SetColorClearValue(WinColorToVector(FBackgroundColor, 1.0f));
    }
    // The scene shares display lists with its first viewer's context.
    if (FRegisteredScene) {
        // Register above ran before FRenderingContext was set. Leaving and joining again presents
        // the buffer to the scene with its context in place.
        FRegisteredScene->RemoveBuffer(*this);
        FRegisteredScene->AddBuffer(*this);
    }
}

// Takes the context down and leaves the scene; calling it without a context does nothing. The
// registration is gone afterwards and comes back through CreateRC or the next Render with a camera
// in a scene.
void TGLSceneBuffer::DestroyRC()
{
    if (!FRenderingContext)
        return;
    Melt();
    // The next pick creates a new selector, which then starts again from its initial object guess.
    FSelector.reset();
    // Taken out of the member first, so code that runs during the teardown finds no context and
    // returns early instead of using one that is going away.
    std::unique_ptr<TGLContext> context = std::move(FRenderingContext);
    // The buffer leaves the scene while the context still exists, before the GL side is destroyed
    // below.
    if (FRegisteredScene) {
        FRegisteredScene->RemoveBuffer(*this);
        FRegisteredScene = nullptr;
    }
    // The scene's handles keep names in this context: they go with it.
    if (context->IsValid())
        context->DestroyContext();
    context.reset();
}

// Brings the current context in line with the buffer's settings. It needs the context active and
// runs at the start of each live frame, so a setting changed between frames, or a state left over
// by drawing, is put right there.
void TGLSceneBuffer::ApplyRenderStates()
{
    TGLStateCache& states = FRenderingContext->GLStates();
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    const bool forward = FContextOptions.Contains(TContextOption::roForwardContext);
    // Forward-compatible contexts have no fixed-function lighting model, shade model or
    // perspective hint, so these calls are left out for them.
    if (!forward) {
        const TVector4f ambient = FAmbientColor->Color();
        // GL reads four floats from this address, which relies on X, Y, Z and W lying one after
        // the other in the vector.
        gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, &ambient.X);
        gl.LightModeli(GL_LIGHT_MODEL_TWO_SIDE, FContextOptions.Contains(TContextOption::roTwoSideLighting) ? 1 : 0);
        gl.Hint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
        gl.ShadeModel(FShadeModel == TGLShadeModel::smFlat ? GL_FLAT : GL_SMOOTH);
    }
    states.Enable(TGLState::stNormalize);
    auto force = [&](TGLState s, bool on) { on ? states.PerformEnable(s) : states.PerformDisable(s); };
    force(TGLState::stDepthTest, FDepthTest);
    force(TGLState::stCullFace, FFaceCulling);
    force(TGLState::stLighting, FLighting);
    force(TGLState::stFog, FFogEnable);
    // The state exists only with the extension; without it even switching it off would raise a GL
    // error.
    if (gl.ARB_depth_clamp)
        states.Disable(TGLState::stDepthClamp);
    if (!forward) {
        // Dithering helps when blue has fewer than 8 bits, as in a 16-bit format with 5. The
        // starting value 8 leaves dithering off if the query writes nothing.
        GLint blueBits = 8;
        gl.GetIntegerv(GL_BLUE_BITS, &blueBits);
        force(TGLState::stDither, blueBits < 8);
    }
    states.ResetAllGLTextureMatrix();
}

// Keeps the viewport at least 1 by 1, so a collapsed window does not lead to a zero size in
// projections and contexts. Without a context the rectangle is just remembered, and CreateRC
// applies it. No change is announced.
void TGLSceneBuffer::Resize(int newLeft, int newTop, int newWidth, int newHeight)
{
    FViewPort = {newLeft, newTop, std::max(newWidth, 1), std::max(newHeight, 1)};
    if (FRenderingContext) {
        TActivation active(*FRenderingContext);
        FRenderingContext->GLStates().SetViewPort({FViewPort.Left, FViewPort.Top, FViewPort.Width, FViewPort.Height});
    }
}

// Stores the rectangle as given and asks for a redraw, whereas Resize clamps the size, tells the
// context at once and sends no notice.
void TGLSceneBuffer::SetViewPort(int x, int y, int w, int h)
{
    FViewPort = {x, y, w, h};
    NotifyChange(this);
}

// ---- Settings ------------------------------------------------------------------------------------

void TGLSceneBuffer::NotifyChange(TObject* /*sender*/)
{
    // The check on FRendering stops a loop: drawing may touch the camera or the settings, and each
    // such change would otherwise request the next frame.
    if (!FRendering && OnChange)
        OnChange(*this);
}

// Reports a change that needs a new context. The buffer does not rebuild it here; the listener has
// to destroy or recreate it. Unlike NotifyChange, this notice also goes out while a frame is
// drawn.
void TGLSceneBuffer::StructuralChange()
{
    if (OnStructuralChange)
        OnStructuralChange(*this);
}

// Setter for a value that the drawing reads at each frame, so a redraw is enough to show it.
// Setting the present value again does nothing, which also ends a loop in which a listener writes
// the same value back.
#define TL_PLAIN_SETTER(Name, Field)                                                                   \
    void TGLSceneBuffer::Set##Name(decltype(Field) value)                                              \
    {                                                                                                  \
        if (Field == value)                                                                            \
            return;                                                                                    \
        Field = value;                                                                                 \
        NotifyChange(this);                                                                            \
    }
// Setter for a value that MapContextOptions reads when a context is made: the new value is stored
// at once, but the pixel format follows with the next context.
#define TL_STRUCTURAL_SETTER(Name, Field)                                                              \
    void TGLSceneBuffer::Set##Name(decltype(Field) value)                                              \
    {                                                                                                  \
        if (Field == value)                                                                            \
            return;                                                                                    \
        Field = value;                                                                                 \
        StructuralChange();                                                                            \
    }
TL_PLAIN_SETTER(BackgroundColor, FBackgroundColor)
TL_PLAIN_SETTER(BackgroundAlpha, FBackgroundAlpha)
TL_PLAIN_SETTER(DepthTest, FDepthTest)
TL_PLAIN_SETTER(FaceCulling, FFaceCulling)
TL_PLAIN_SETTER(Lighting, FLighting)
TL_PLAIN_SETTER(FogEnable, FFogEnable)
TL_PLAIN_SETTER(ShadeModel, FShadeModel)
TL_STRUCTURAL_SETTER(ContextOptions, FContextOptions)
TL_STRUCTURAL_SETTER(AntiAliasing, FAntiAliasing)
TL_STRUCTURAL_SETTER(DepthPrecision, FDepthPrecision)
TL_STRUCTURAL_SETTER(ColorDepth, FColorDepth)
TL_STRUCTURAL_SETTER(AccumBufferBits, FAccumBufferBits)
TL_STRUCTURAL_SETTER(Layer, FLayer)
#undef TL_PLAIN_SETTER
#undef TL_STRUCTURAL_SETTER

void TGLSceneBuffer::SetCamera(TGLCamera* camera)
{
    // Setting the present camera again neither leaves the scene nor asks for a redraw.
    if (camera == FCamera.Get())
        return;
    // The buffer was registered with the scene of the old camera. It leaves now, and the next
    // Render or CreateRC registers it with the scene of the new one.
    if (FCamera && FRegisteredScene) {
        FRegisteredScene->RemoveBuffer(*this);
        FRegisteredScene = nullptr;
    }
    FCamera.Set(nullptr);
    // A camera outside a scene is not taken: the buffer is then left without one, since there
    // would be nothing to draw through it.
    if (camera && camera->Scene()) {
        FCamera.Set(camera);
        camera->TransformationChanged();
    }
    NotifyChange(this);
}

// ---- Frame ---------------------------------------------------------------------------------------

void TGLSceneBuffer::ResetPerformanceMonitor()
{
    FFramesPerSecond = 0;
    FFrameCount = 0;
    FFirstPerfCounter = 0;
}

// Builds one clear mask from the context options and clears with a single call. The background
// colour must have been set before; the callers do so just ahead of it.
void TGLSceneBuffer::ClearBuffers()
{
    TGLStateCache& states = FRenderingContext->GLStates();
    GLbitfield mask = 0;
    if (!FContextOptions.Contains(TContextOption::roNoDepthBufferClear)) {
        // GL leaves a buffer untouched by a clear while writing to it is masked. The mask may
        // still be off from the last drawn material, so it is opened first; the colour mask below
        // follows the same rule.
        states.SetDepthWriteMask(true);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (!FContextOptions.Contains(TContextOption::roNoColorBuffer) &&
        !FContextOptions.Contains(TContextOption::roNoColorBufferClear)) {
        states.SetGLColorWriting(true);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (FContextOptions.Contains(TContextOption::roStencilBuffer))
        mask |= GL_STENCIL_BUFFER_BIT;
    CurrentGL().Clear(mask);
}

// Shows the pixels kept by Freeze in place of the scene. With both matrices at identity, the
// raster position (-1, -1) is the lower left corner, and the rows go upwards from there, in the
// same bottom-up order in which they were read.
void TGLSceneBuffer::DrawFrozenImage()
{
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    FRenderingContext->GLStates().SetColorClearValue(WinColorToVector(FBackgroundColor, FBackgroundAlpha));
    ClearBuffers();
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.RasterPos2f(-1, -1);
    // The size is that of the viewport at the time of the freeze, which is what the pixel buffer
    // was filled for; the current viewport may differ after a resize.
    gl.DrawPixels(FFreezedViewPort.Width, FFreezedViewPort.Height, GL_RGBA, GL_UNSIGNED_BYTE, FFreezeBuffer.data());
}

// Draws one frame and shows it. A call from within a frame, or without a context, returns at once.
// With a base object that object is drawn in place of the scene's object tree.
void TGLSceneBuffer::Render(TGLBaseSceneObject* baseObject)
{
    if (FRendering || !FRenderingContext)
        return;
    // A frozen buffer repeats its kept picture and leaves before the frame count, the timing and
    // AfterRender. Captures are still served, so a recorder keeps receiving frames.
    if (FFreezed && !FFreezeBuffer.empty()) {
        TActivation active(*FRenderingContext);
        DrawFrozenImage();
        CaptureBeforeSwap();
        if (!FContextOptions.Contains(TContextOption::roNoSwapBuffers))
            FRenderingContext->SwapBuffers();
        return;
    }
    const std::int64_t start = ReadPerformanceCounter();
    // The matrix is asked for while FRendering is still false, so a change notice it may raise is
    // not muted. Registering at each frame follows a camera that has moved to another scene.
    if (TGLScene* scene = CameraScene()) {
        (void)FCamera->AbsoluteMatrix();
        Register(scene);
    }
    {
        TFlagGuard rendering(FRendering);
        TActivation active(*FRenderingContext);
        // The first frame after a reset marks the beginning of the period that the frame rate is
        // averaged over.
        if (FFrameCount == 0)
            FFirstPerfCounter = start;
        FRenderDPI = 96;
        TGLExtensionsAndEntryPoints& gl = CurrentGL();
        // Errors left by earlier GL calls are discarded, so the checks below report those of this
        // frame.
        gl.ClearError();
        ApplyRenderStates();
        FRenderingContext->GLStates().SetColorClearValue(WinColorToVector(FBackgroundColor, FBackgroundAlpha));
        ClearBuffers();
        gl.CheckError();
        RenderFrameBody(FViewPort, FRenderDPI, baseObject, TDrawState::dsRendering);
        // The back buffer is read before the swap: after it its content is undefined.
        CaptureBeforeSwap();
        if (!FContextOptions.Contains(TContextOption::roNoSwapBuffers))
            FRenderingContext->SwapBuffers();
        // Counted after the swap, so the time the swap takes is part of the frame time and of the
        // frame rate.
        ++FFrameCount;
        const std::int64_t end = ReadPerformanceCounter();
        const double frequency = double(CounterFrequency());
        FLastFrameTime = float(double(end - start) / frequency);
        // The average since the last reset: 30 frames in 500 000 000 ticks at 1 000 000 000 ticks
        // per second give 60. The test avoids dividing by zero when the counter has not moved.
        if (end - FFirstPerfCounter > 0)
            FFramesPerSecond = float(double(FFrameCount) * frequency / double(end - FFirstPerfCounter));
        gl.CheckError();
    }
    // Called once FRendering is cleared and the context released, so a handler may change
    // settings, with their notices, or draw again.
    if (AfterRender)
        AfterRender(*this);
}

// Serves whoever wants the finished picture: first Freeze, then frame recorders, then the
// BeforeSwap handler, which therefore finds the captured frame already up to date. The context
// must be active.
void TGLSceneBuffer::CaptureBeforeSwap()
{
    // The request is left standing here; the guard in Freeze withdraws it.
    if (FFreezeRequested) {
        FFreezeBuffer.assign(std::size_t(FViewPort.Width) * std::size_t(FViewPort.Height) * 4, 0);
        FRenderingContext->GLStates().SetPackAlignment(1);
        CurrentGL().ReadPixels(0, 0, FViewPort.Width, FViewPort.Height, GL_RGBA, GL_UNSIGNED_BYTE,
                               FFreezeBuffer.data());
        FFreezedViewPort = FViewPort;
    }
    if (FCaptureRequests > 0) {
        // The width is rounded down to a multiple of 4, so 1023 becomes 1020 and the last three
        // columns are left out. CapturedFrame compares with the same rounding.
        FCapturedFrame.Width = FViewPort.Width & ~3;
        FCapturedFrame.Height = FViewPort.Height;
        FCapturedFrame.Pixels.resize(std::size_t(FCapturedFrame.Width) * std::size_t(FCapturedFrame.Height) * 4);
        FRenderingContext->GLStates().SetPackAlignment(1);
        // A viewport narrower than 4 pixels rounds to a width of 0; there is then nothing to read,
        // and CapturedFrame returns null.
        if (!FCapturedFrame.Pixels.empty())
            CurrentGL().ReadPixels(0, 0, FCapturedFrame.Width, FCapturedFrame.Height, GL_RGBA, GL_UNSIGNED_BYTE,
                                   FCapturedFrame.Pixels.data());
    }
    if (BeforeSwap)
        BeforeSwap(*this);
}

// Loads the camera's matrices into the context's pipeline and keeps copies for the screen and
// world conversions. With a pick rectangle the projection first gets a matrix that spreads that
// small region over the whole viewport, so that just what lies in it survives clipping.
void TGLSceneBuffer::SetupCameraProjection(const TRectangle& viewport, int dpi, const TRect* pickRect)
{
    TGLTransformation& stack = FRenderingContext->PipelineTransformation();
    stack.IdentityAll();
    if (pickRect) {
        const int cx = (pickRect->Left + pickRect->Right) / 2;
        // The rectangle counts rows from the top, GL from the bottom: in a viewport 600 high, a
        // rectangle from 99 to 101 has its centre at 600 - 100 = 500.
        const int cy = viewport.Height - (pickRect->Top + pickRect->Bottom) / 2;
        const int w = std::abs(pickRect->Right - pickRect->Left);
        const int h = std::abs(pickRect->Bottom - pickRect->Top);
        stack.SetProjectionMatrix(PickRegionMatrix(float(cx), float(cy), float(w), float(h), viewport));
    }
    // Taken before the camera adds its perspective, so it holds the identity or the pick matrix.
    FBaseProjectionMatrix = stack.ProjectionMatrix();
    // Without a camera the stored matrices and position stay those of the last camera setup, which
    // is why the conversions test for a camera first.
    if (!FCamera)
        return;
    FCamera->ApplyPerspective(stack, viewport, viewport.Width, viewport.Height, dpi);
    FCamera->Apply(stack);
    FCameraAbsolutePosition = FCamera->AbsolutePosition();
    FLastViewMatrix = stack.ViewMatrix();
    FLastProjectionMatrix = stack.ProjectionMatrix();
}

// The part of a frame that window drawing, snapshots and bitmap output have in common. The caller
// has to activate the context, set FRendering, apply the states and clear the buffers beforehand,
// and to swap or read the pixels afterwards.
void TGLSceneBuffer::RenderFrameBody(const TRectangle& viewport, int dpi, TGLBaseSceneObject* baseObject,
                                     TDrawState drawState)
{
    SetupCameraProjection(viewport, dpi, nullptr);
    if (!FRenderingContext->GLStates().ForwardContext()) {
        // A pick leaves texture coordinates mapped to nothing; mapping to null and then to the
        // main unit returns to the normal state for drawing.
        TGLMultitextureCoordinator& coordinator = ThreadMultitextureCoordinator();
        coordinator.MapTexCoordToNull();
        coordinator.MapTexCoordToMain();
    }
    if (ViewerBeforeRender && drawState != TDrawState::dsPrinting)
        ViewerBeforeRender(*this);
    if (BeforeRender)
        BeforeRender(*this);
    if (TGLScene* scene = CameraScene()) {
        TGLStateCache& states = FRenderingContext->GLStates();
        // Done after the camera setup, because it is given the pipeline that now holds the view
        // matrix, and before the objects, which are lit by it.
        scene->SetupLights(states, FRenderingContext->PipelineTransformation(), states.MaxLights());
        if (!states.ForwardContext()) {
            if (FFogEnable) {
                states.Enable(TGLState::stFog);
                FFogEnvironment->ApplyFog();
            } else
                states.Disable(TGLState::stFog);
        }
        RenderScene(*scene, viewport.Width, viewport.Height, drawState, baseObject);
    }
    if (PostRender)
        PostRender(*this);
    // Handlers and objects may push matrices during the frame and must have popped them by now; a
    // leftover entry would otherwise be restored in some later frame.
    TL_ASSERT_IN(cUnit, FViewMatrixStack.empty(), "Unbalance Push/PopViewMatrix.");
    TL_ASSERT_IN(cUnit, FProjectionMatrixStack.empty(), "Unbalance Push/PopProjectionMatrix.");
}

// Fills the context record that objects receive, prepares what is still waiting for a context, and
// draws. Both frames and picks come through here; the draw state makes the difference. The
// matrices must be in place, since the frustum is taken from them.
void TGLSceneBuffer::RenderScene(TGLScene& scene, int viewPortSizeX, int viewPortSizeY, TDrawState drawState,
                                 TGLBaseSceneObject* baseObject)
{
    // Objects register effects in this list while they draw; entries of the previous pass must not
    // be run again.
    FAfterRenderEffects.clear();
    TGLStateCache& states = FRenderingContext->GLStates();
    TGLTransformation& stack = FRenderingContext->PipelineTransformation();
    TRenderContextInfo rci;
    rci.scene = &scene;
    rci.sceneLights = &scene;  // a cube-map texture aligned to light 0 reads it
    rci.buffer = this;
    rci.cameraPosition = FCameraAbsolutePosition;
    if (FCamera) {
        // W is set to 0 because this is a direction and translations must not move it.
        TVector4f d = FCamera->LastDirection();
        d.W = 0;
        d = NormalizeVector4f(d);
        rci.cameraDirection = d;
        TVector4f up = FCamera->AbsoluteUp();
        // The double cross product removes the part of up that lies along the view direction:
        // direction (0, 0, -1) with the tilted up (0, 1, 1) gives (1, 0, 0) and then (0, 1, 0), at
        // a right angle to the view.
        TVector4f u = CrossVector4f(CrossVector4f(d, up), d);
        u = NormalizeVector4f(u);
        u.W = 0;
        rci.cameraUp = u;
        rci.rcci.viewPortRadius = FCamera->ViewPortRadius();
        rci.rcci.nearClippingDistance = FCamera->NearPlane();
        // The far plane is measured from the near one: near 1 and a depth of view of 100 give 101.
        rci.rcci.farClippingDistance = FCamera->NearPlane() + FCamera->DepthOfView();
    }
    rci.viewPortSizeX = viewPortSizeX;
    rci.viewPortSizeY = viewPortSizeY;
    rci.renderDPI = FRenderDPI;
    rci.drawState = drawState;
    rci.objectsSorting = scene.ObjectsSorting();
    rci.visibilityCulling = scene.VisibilityCulling();
    rci.GLStates = &states;
    rci.PipelineTransformation = &stack;
    rci.rcci.origin = rci.cameraPosition;
    rci.rcci.clippingDirection = rci.cameraDirection;
    rci.rcci.frustum = stack.Frustum();
    rci.sceneAmbientColor = FAmbientColor->Color();
    rci.bufferFaceCull = FFaceCulling;
    rci.bufferLighting = FLighting;
    rci.bufferFog = FFogEnable;
    rci.bufferDepthTest = FDepthTest;
    // A pick needs hits and no colours, and a buffer without colour cannot show any, so materials
    // are skipped in both cases. The same flag switches colour writing off below, and it is
    // switched on again after the objects.
    rci.ignoreMaterials =
        FContextOptions.Contains(TContextOption::roNoColorBuffer) || drawState == TDrawState::dsPicking;
    rci.amalgamating = drawState == TDrawState::dsPicking;
    rci.afterRenderEffects = &FAfterRenderEffects;
    // Non-null during a pick: objects announce themselves to this selector, which gives them their
    // names.
    rci.selection = drawState == TDrawState::dsPicking ? FSelector.get() : nullptr;
    states.SetGLColorWriting(!rci.ignoreMaterials);
    if (InitiateRendering)
        InitiateRendering(*this, rci);
    TGLInitializableObjectList& waiting = scene.InitializableObjects();
    // Objects that need a context for their setup wait in this list. Each is removed before its
    // setup runs, so the loop also copes with a setup that adds further objects; the last one
    // added is served first.
    while (!waiting.empty()) {
        IGLInitializable* object = waiting.back();
        waiting.pop_back();
        object->InitializeWithContext(scene, rci);
    }
    if (FRenderingContext->IsPreparationNeed())
        FRenderingContext->PrepareHandlesData();
    if (baseObject)
        baseObject->Render(rci);
    else
        scene.Objects().Render(rci);
    states.SetGLColorWriting(true);
    if (WrapUpRendering)
        WrapUpRendering(*this, rci);
}

// Keeps the current picture so that Render repeats it until Melt. A live frame is drawn for this
// with the request flag set, and CaptureBeforeSwap fills the pixel buffer. Does nothing when
// already frozen or without a context.
void TGLSceneBuffer::Freeze()
{
    if (FFreezed || !FRenderingContext)
        return;
    // The frame is kept as drawn, read before its swap: the buffer is undefined after it.
    FFreezeBuffer.clear();
    {
        // Withdraws the request on leaving the block, also when Render throws; otherwise each
        // later frame would be read back for nothing.
        struct TRequest
        {
            bool& Flag;
            ~TRequest() { Flag = false; }
        } request{FFreezeRequested = true};
        Render();
    }
    if (FFreezeBuffer.empty()) {
        // No frame was drawn (one is in progress): the colour buffer as it stands, as drawn so far.
        TActivation active(*FRenderingContext);
        // Four bytes per pixel: 800 by 600 needs 1 920 000 bytes.
        FFreezeBuffer.assign(std::size_t(FViewPort.Width) * std::size_t(FViewPort.Height) * 4, 0);
        FRenderingContext->GLStates().SetPackAlignment(1);
        CurrentGL().ReadPixels(0, 0, FViewPort.Width, FViewPort.Height, GL_RGBA, GL_UNSIGNED_BYTE,
                               FFreezeBuffer.data());
        FFreezedViewPort = FViewPort;
    }
    // Set last: had it been set before the frame above was drawn, Render could have taken the
    // frozen path instead of drawing the scene.
    FFreezed = true;
}

// Releases the kept pixels and returns to live drawing. No redraw is requested, so the old picture
// stays visible until the next Render.
void TGLSceneBuffer::Melt()
{
    if (!FFreezed)
        return;
    FFreezeBuffer.clear();
    FFreezed = false;
}

// The pipeline's current matrix, or the identity without a context. It can differ from the stored
// copy of the last camera setup that the conversions use.
TMatrix4f TGLSceneBuffer::ViewMatrix() const
{
    return FRenderingContext ? FRenderingContext->PipelineTransformation().ViewMatrix() : cIdentityMatrix4f;
}

TMatrix4f TGLSceneBuffer::ProjectionMatrix() const
{
    return FRenderingContext ? FRenderingContext->PipelineTransformation().ProjectionMatrix() : cIdentityMatrix4f;
}

TMatrix4f TGLSceneBuffer::ModelMatrix() const
{
    return FRenderingContext ? FRenderingContext->PipelineTransformation().ModelMatrix() : cIdentityMatrix4f;
}

// Saves the current view matrix and replaces it. A context is required, and each push within a
// frame needs its pop before RenderFrameBody ends, where an assertion checks for leftovers.
void TGLSceneBuffer::PushViewMatrix(const TMatrix4f& newMatrix)
{
    TGLTransformation& stack = FRenderingContext->PipelineTransformation();
    FViewMatrixStack.push_back(stack.ViewMatrix());
    stack.SetViewMatrix(newMatrix);
}

void TGLSceneBuffer::PopViewMatrix()
{
    TL_ASSERT_IN(cUnit, !FViewMatrixStack.empty(), "Unbalanced PopViewMatrix");
    FRenderingContext->PipelineTransformation().SetViewMatrix(FViewMatrixStack.back());
    FViewMatrixStack.pop_back();
}

// Works like PushViewMatrix with a stack of its own, so view and projection pushes may be
// interleaved freely.
void TGLSceneBuffer::PushProjectionMatrix(const TMatrix4f& newMatrix)
{
    TGLTransformation& stack = FRenderingContext->PipelineTransformation();
    FProjectionMatrixStack.push_back(stack.ProjectionMatrix());
    stack.SetProjectionMatrix(newMatrix);
}

void TGLSceneBuffer::PopProjectionMatrix()
{
    TL_ASSERT_IN(cUnit, !FProjectionMatrixStack.empty(), "Unbalanced PopProjectionMatrix");
    FRenderingContext->PipelineTransformation().SetProjectionMatrix(FProjectionMatrixStack.back());
    FProjectionMatrixStack.pop_back();
}

// ---- Picking -------------------------------------------------------------------------------------

void TGLSceneBuffer::PickObjects(const TRect& rect, TGLPickList& pickList, int objectCountGuess)
{
    if (!FCamera || !FRenderingContext)
        return;
    TL_ASSERT_IN(cUnit, !FRendering, "Already rendering");
    TActivation active(*FRenderingContext);
    {
        // Blocks nested frames and mutes change notices while the scene is walked for the pick.
        TFlagGuard rendering(FRendering);
        // The pick narrows the projection to its rectangle; the conversions that callers use beside
        // picking keep seeing the frame's matrices.
        struct TRestoreFrameMatrices
        {
            // The members are filled by position in the initialiser below, so their order and the
            // order of the values there must stay in step. The destructor runs on exceptions too.
            TGLSceneBuffer& Buffer;
            TGLTransformation& Stack;
            TMatrix4f View, Projection, Model, Base, LastView, LastProjection;
            TVector4f CameraPosition;
            ~TRestoreFrameMatrices()
            {
                Stack.SetViewMatrix(View);
                Stack.SetProjectionMatrix(Projection);
                Stack.SetModelMatrix(Model);
                Buffer.FBaseProjectionMatrix = Base;
                Buffer.FLastViewMatrix = LastView;
                Buffer.FLastProjectionMatrix = LastProjection;
                Buffer.FCameraAbsolutePosition = CameraPosition;
            }
        };
        TGLTransformation& stack = FRenderingContext->PipelineTransformation();
        const TRestoreFrameMatrices restore{*this,
                                            stack,
                                            stack.ViewMatrix(),
                                            stack.ProjectionMatrix(),
                                            stack.ModelMatrix(),
                                            FBaseProjectionMatrix,
                                            FLastViewMatrix,
                                            FLastProjectionMatrix,
                                            FCameraAbsolutePosition};
        // Kept between picks, so a guess raised by an overflow is still in force for the next one.
        if (!FSelector)
            FSelector = std::make_unique<TGLSelectRenderModeTechnique>();
        // Texture coordinates are not sent while picking.
        ThreadMultitextureCoordinator().MapTexCoordToNull();
        SetupCameraProjection(FViewPort, 96, &rect);
        // Marks the result as missing until Stop delivers a count; FillPickingList treats a
        // negative value as no hits.
        FSelector->SetHits(-1);
        // Zero or less keeps the guess of the previous pick.
        if (objectCountGuess > 0)
            FSelector->SetObjectCountGuess(objectCountGuess);
        // Repeats the whole pass until the hits fit, because GL gives no complete list after an
        // overflow. The scene can therefore be walked several times for one pick.
        do {
            FSelector->Start();
            FRenderDPI = 96;
            if (TGLScene* scene = CameraScene())
                RenderScene(*scene, FViewPort.Width, FViewPort.Height, TDrawState::dsPicking, nullptr);
        } while (!FSelector->Stop());
        FSelector->FillPickingList(pickList);
    }
    // The handlers run after the inner block: FRendering is cleared and the frame's matrices are
    // back, so they may convert points or change settings with notices. Hits without an object are
    // passed over.
    for (int i = 0; i < pickList.Count(); ++i)
        if (TGLBaseSceneObject* hit = pickList.Hit(i); hit && hit->OnPicked())
            hit->OnPicked()(*hit);
}

// Creates the list with the order by nearest depth, so the foremost object comes first. This also
// makes that order the shared one. The list is empty when no camera or context exists.
std::unique_ptr<TGLPickList> TGLSceneBuffer::GetPickedObjects(const TRect& rect, int objectCountGuess)
{
    auto list = std::make_unique<TGLPickList>(TPickSortType::psMinDepth);
    PickObjects(rect, *list, objectCountGuess);
    return list;
}

// The foremost object near the pixel. The area is 2 by 2 around it: (100, 50) asks for 99..101 by
// 49..51, because a rectangle of no size would give the pick matrix nothing to spread. Null when
// nothing was hit.
TGLBaseSceneObject* TGLSceneBuffer::GetPickedObject(int x, int y)
{
    std::unique_ptr<TGLPickList> list = GetPickedObjects({x - 1, y - 1, x + 1, y + 1}, 64);
    return list->Count() > 0 ? list->Hit(0) : nullptr;
}

// Reads the colour back from the context. The point counts from the top left; without a camera or
// context the answer is 0, which is also the value of black.
TColor TGLSceneBuffer::GetPixelColor(int x, int y)
{
    if (!FCamera || !FRenderingContext)
        return 0;
    // A pixel outside the viewport has no colour to read.
    if (x < 0 || y < 0 || x >= FViewPort.Width || y >= FViewPort.Height)
        return 0;
    TActivation active(*FRenderingContext);
    std::uint8_t rgb[4] = {0, 0, 0, 0};
    // Mouse row 0 is the top row, GL's row Height - 1.
    CurrentGL().ReadPixels(x, FViewPort.Height - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return MakeRGBColor(rgb[0], rgb[1], rgb[2]);
}

// Reads the depth buffer at a point counted from the top left. The value runs from 0 at the near
// plane to 1 at the far plane; 0 is also returned when there is nothing to read.
float TGLSceneBuffer::GetPixelDepth(int x, int y)
{
    if (!FCamera || !FRenderingContext)
        return 0;
    if (x < 0 || y < 0 || x >= FViewPort.Width || y >= FViewPort.Height)
        return 0;
    TActivation active(*FRenderingContext);
    float depth = 0;
    CurrentGL().ReadPixels(x, FViewPort.Height - 1 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    return depth;
}

// Undoes the perspective depth mapping and gives the distance along the view axis. With near 1 and
// a depth of view of 99, so far 100, depth 0 gives 100 / 100 = 1, depth 0.5 gives 100 / 50.5 =
// 1.98, and depth 1 gives 100 / 1 = 100.
float TGLSceneBuffer::PixelDepthToDistance(float aDepth)
{
    const float n = FCamera ? FCamera->NearPlane() : 0.0f;
    const float d = !FCamera ? 0.0f : (FCamera->CameraStyle() == TGLCameraStyle::csOrtho2D ? 2.0f : FCamera->DepthOfView());
    const float f = n + d;
    return n * f / (f - d * aDepth);
}

// The depth measures along the view axis, but a pixel away from the centre is seen along a slanted
// ray. Dividing by the cosine between both gives the length of the ray: 10 along the axis with a
// cosine of 0.8 is 12.5.
float TGLSceneBuffer::PixelToDistance(int x, int y)
{
    const float distance = PixelDepthToDistance(GetPixelDepth(x, y));
    const TVector4f ray = ScreenToVector({float(x), float(y), 0, 0});
    const TVector4f centre = ScreenToVector({float(FViewPort.Width / 2), float(FViewPort.Height / 2), 0, 0});
    const float c = AngleCosineVector3f(Affine(ray), Affine(centre));
    return c != 0 ? distance / c : distance;
}

// ---- Conversions ---------------------------------------------------------------------------------

namespace {
// The view comes first and the projection second, matching the order in which a point passes
// through them.
TMatrix4f Combined(const TMatrix4f& view, const TMatrix4f& projection)
{
    return MultiplyMatrix4f(view, projection);
}
} // namespace

// Takes GL window coordinates: row 0 at the bottom, Z from 0 at the near plane to 1 at the far
// plane. It works from the stored matrices and needs no active context. When the matrices cannot
// be undone, or without a camera, the point comes back unchanged.
TVector3f TGLSceneBuffer::ScreenToWorld(TVector3f screenPoint)
{
    if (!FCamera)
        return screenPoint;
    const TWindowPoint w = UnprojectFromWindow({screenPoint.X, screenPoint.Y, screenPoint.Z, 1},
                                               Combined(FLastViewMatrix, FLastProjectionMatrix), FViewPort);
    return w.Success ? Affine(w.Point) : screenPoint;
}

TVector4f TGLSceneBuffer::ScreenToWorld(TVector4f screenPoint)
{
    return Point4(ScreenToWorld(Affine(screenPoint)));
}

// For mouse coordinates, which count from the top: the row is turned over, and Z 0 puts the result
// on the near plane. In a viewport 600 high, y 100 becomes 500.
TVector3f TGLSceneBuffer::ScreenToWorld(int x, int y)
{
    return ScreenToWorld(TVector3f{float(x), float(FViewPort.Height - y), 0});
}

// Converts the points in place with the stored matrices, so it suits many points of one frame. The
// overload for a single point renews the matrices first. W is not changed, and a point that cannot
// be projected keeps its world coordinates.
void TGLSceneBuffer::WorldToScreen(std::span<TVector4f> points)
{
    if (!FCamera)
        return;
    const TMatrix4f m = Combined(FLastViewMatrix, FLastProjectionMatrix);
    for (TVector4f& p : points) {
        const TWindowPoint w = ProjectToWindow({p.X, p.Y, p.Z, 1}, m, FViewPort);
        if (w.Success) {
            p.X = w.Point.X;
            p.Y = w.Point.Y;
            p.Z = w.Point.Z;
        }
    }
}

void TGLSceneBuffer::ShowInfo(bool modal)
{
    if (!FRenderingContext)
        return;
    TActivation active(*FRenderingContext);
    ShowSceneInfo(*this, modal);
}

// Sets up the camera again before projecting, so the result fits a camera moved since the last
// frame. As a side effect the stored matrices and camera position are renewed. Without a camera or
// context, or when the projection fails, the world point itself is returned.
TVector3f TGLSceneBuffer::WorldToScreen(TVector3f worldPoint)
{
    if (!FCamera || !FRenderingContext)
        return worldPoint;
    {
        TActivation active(*FRenderingContext);
        SetupCameraProjection(FViewPort, 96, nullptr);
    }
    const TWindowPoint w = ProjectToWindow({worldPoint.X, worldPoint.Y, worldPoint.Z, 1},
                                           Combined(FLastViewMatrix, FLastProjectionMatrix), FViewPort);
    return w.Success ? Affine(w.Point) : worldPoint;
}

TVector4f TGLSceneBuffer::WorldToScreen(TVector4f worldPoint)
{
    const TVector3f p = WorldToScreen(Affine(worldPoint));
    return {p.X, p.Y, p.Z, 0};
}

TVector3f TGLSceneBuffer::ScreenToVector(TVector3f screenPoint)
{
    return Affine(ScreenToVector(TVector4f{screenPoint.X, screenPoint.Y, screenPoint.Z, 0}));
}

// The vector from the camera to the point's place on the near plane; Z of the input is not used.
// It is not normalised, so callers that need a unit ray do that themselves. The point counts rows
// from the bottom.
TVector4f TGLSceneBuffer::ScreenToVector(TVector4f screenPoint)
{
    const TVector3f p = ScreenToWorld(TVector3f{screenPoint.X, screenPoint.Y, 0});
    TVector4f v = SubtractVector4f(Point4(p), FCameraAbsolutePosition);
    v.W = 0;
    return v;
}

TVector4f TGLSceneBuffer::ScreenToVector(int x, int y)
{
    return ScreenToVector(TVector4f{float(x), float(y), 0, 0});
}

TVector3f TGLSceneBuffer::VectorToScreen(TVector3f worldVector)
{
    return VectorToScreen(TVector4f{worldVector.X, worldVector.Y, worldVector.Z, 0});
}

// Treats the vector as an offset from the camera and projects the point it leads to; W of the
// input is ignored.
TVector3f TGLSceneBuffer::VectorToScreen(TVector4f worldVector)
{
    return WorldToScreen(Affine(AddVector4f(FCameraAbsolutePosition, TVector4f{worldVector.X, worldVector.Y, worldVector.Z, 0})));
}

// Sends a ray from the camera through the screen point and cuts it with the plane. Without a
// camera it returns false and leaves the output untouched.
bool TGLSceneBuffer::ScreenVectorIntersectWithPlane(TVector4f screenPoint, TVector4f planePoint,
                                                    TVector4f planeNormal, TVector4f& intersectPoint)
{
    if (!FCamera)
        return false;
    const TVector4f v = NormalizeVector4f(ScreenToVector(screenPoint));
    return RayPlaneHit(FCameraAbsolutePosition, v, planePoint, planeNormal, &intersectPoint);
}

// The plane parallel to X and Y at height z: a point (0, 0, z) and the normal (0, 0, 1).
bool TGLSceneBuffer::ScreenVectorIntersectWithPlaneXY(TVector4f screenPoint, float z, TVector4f& intersectPoint)
{
    const bool hit = ScreenVectorIntersectWithPlane(screenPoint, {0, 0, z, 1}, {0, 0, 1, 0}, intersectPoint);
    // W is cleared whether or not the plane was hit, so the output counts as valid just when the
    // result is true. The two variants below do the same.
    intersectPoint.W = 0;
    return hit;
}

// The same for the plane of constant x, with its normal along X.
bool TGLSceneBuffer::ScreenVectorIntersectWithPlaneYZ(TVector4f screenPoint, float x, TVector4f& intersectPoint)
{
    const bool hit = ScreenVectorIntersectWithPlane(screenPoint, {x, 0, 0, 1}, {1, 0, 0, 0}, intersectPoint);
    intersectPoint.W = 0;
    return hit;
}

// The same for the plane of constant y, with its normal along Y.
bool TGLSceneBuffer::ScreenVectorIntersectWithPlaneXZ(TVector4f screenPoint, float y, TVector4f& intersectPoint)
{
    const bool hit = ScreenVectorIntersectWithPlane(screenPoint, {0, y, 0, 1}, {0, 1, 0, 0}, intersectPoint);
    intersectPoint.W = 0;
    return hit;
}

// Finds the world point visible at a mouse position: it reads the depth, lengthens it along the
// slanted ray as PixelToDistance does, and walks that far from the camera. The depth is read with
// the row counted from the top, while the ray needs it from the bottom, hence the reversed y in
// just one of them.
TVector4f TGLSceneBuffer::PixelRayToWorld(int x, int y)
{
    const float distance = PixelDepthToDistance(GetPixelDepth(x, y));
    TVector4f ray = NormalizeVector4f(ScreenToVector(TVector4f{float(x), float(FViewPort.Height - y), 0, 0}));
    const TVector4f centre =
        NormalizeVector4f(ScreenToVector(TVector4f{float(FViewPort.Width) * 0.5f, float(FViewPort.Height) * 0.5f, 0, 0}));
    const float c = DotVector4f(ray, centre);
    // At a cosine of 0 the division is impossible, and the plain distance is used.
    const float along = c != 0 ? distance / c : distance;
    TVector4f p = AddVector4f(FCameraAbsolutePosition, ScaleVector4f(ray, along));
    p.W = 1;
    return p;
}

// Shifts the camera position within the plane of its right and up vectors, by the offset of the
// pixel from the viewport centre. screenY grows along up, so it counts from the bottom. Returns
// zeros without a camera.
TVector4f TGLSceneBuffer::OrthoScreenToWorld(int screenX, int screenY)
{
    if (!FCamera)
        return {0, 0, 0, 0};
    // A camera that follows a target takes its axes from the line to that target, not from its own
    // orientation.
    const TVector4f up = FCamera->TargetObject() ? FCamera->AbsoluteUpVectorToTarget() : FCamera->AbsoluteUp();
    const TVector4f right =
        FCamera->TargetObject() ? FCamera->AbsoluteRightVectorToTarget() : FCamera->AbsoluteRight();
    // World units per pixel. A bias of 1, a focal length of 50 and a scale of 1 give 2; over the
    // longer side of 800 pixels that is 0.0025, so a point 100 pixels right of the centre lies
    // 0.25 along right. The inner max keeps an empty viewport from dividing by zero.
    float factor = FCamera->NearPlaneBias() * 100.0f / (FCamera->FocalLength() * FCamera->SceneScale());
    factor /= float(std::max(std::max(FViewPort.Width, FViewPort.Height), 1));
    TVector4f p = FCamera->AbsolutePosition();
    p = AddVector4f(p, ScaleVector4f(up, float(screenY - FViewPort.Height / 2) * factor));
    p = AddVector4f(p, ScaleVector4f(right, float(screenX - FViewPort.Width / 2) * factor));
    return p;
}

int TGLSceneBuffer::GetLimit(TLimitType which)
{
    if (!FRenderingContext)
        return 0;
    // Indexed by the value of TLimitType, so the entries must stay in the order of its
    // enumerators, and a new one needs its entry at the same place.
    static const GLenum queries[] = {
        GL_MAX_CLIP_PLANES, GL_MAX_EVAL_ORDER, GL_MAX_LIGHTS, GL_MAX_LIST_NESTING, GL_MAX_MODELVIEW_STACK_DEPTH,
        GL_MAX_NAME_STACK_DEPTH, GL_MAX_PIXEL_MAP_TABLE, GL_MAX_PROJECTION_STACK_DEPTH, GL_MAX_TEXTURE_SIZE,
        GL_MAX_TEXTURE_STACK_DEPTH, GL_MAX_VIEWPORT_DIMS, GL_ACCUM_ALPHA_BITS, GL_ACCUM_BLUE_BITS,
        GL_ACCUM_GREEN_BITS, GL_ACCUM_RED_BITS, GL_ALPHA_BITS, GL_AUX_BUFFERS, GL_BLUE_BITS, GL_GREEN_BITS,
        GL_RED_BITS, GL_INDEX_BITS, GL_STEREO, GL_DOUBLEBUFFER, GL_SUBPIXEL_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS,
        GL_MAX_TEXTURE_UNITS};
    TActivation active(*FRenderingContext);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    // This query writes two numbers, width and height, and so cannot share the single integer used
    // below; the larger one is returned.
    if (which == TLimitType::limViewportDims) {
        double dims[2] = {0, 0};
        gl.GetDoublev(GL_MAX_VIEWPORT_DIMS, dims);
        return int(std::lround(std::max(dims[0], dims[1])));
    }
    // The query for texture units belongs to the extension; without it there is a single unit.
    if (which == TLimitType::limNbTextureUnits && !gl.ARB_multitexture)
        return 1;
    GLint value = 0;
    gl.GetIntegerv(queries[std::size_t(which)], &value);
    return value;
}

// ---- Pictures ------------------------------------------------------------------------------------

void TGLSceneBuffer::BeginFrameCapture()
{
    // Requests are counted, so several recorders can ask for frames at once. CaptureBeforeSwap
    // reads the pixels while the count is above zero.
    ++FCaptureRequests;
}

void TGLSceneBuffer::EndFrameCapture()
{
    // The last request to end releases the pixels. An end without a matching begin is ignored,
    // since the count stops at zero.
    if (FCaptureRequests > 0 && --FCaptureRequests == 0)
        FCapturedFrame = {};
}

// The last captured frame, or null when none was taken yet or the viewport size has changed since.
// The pointer refers to the buffer's own storage, which the next frame overwrites and the last
// EndFrameCapture empties.
const TCapturedFrame* TGLSceneBuffer::CapturedFrame() const
{
    if (FCapturedFrame.Pixels.empty() || FCapturedFrame.Width != (FViewPort.Width & ~3) ||
        FCapturedFrame.Height != FViewPort.Height)
        return nullptr;
    return &FCapturedFrame;
}

// Chooses the cheapest source that is valid: the captured frame if there is one, otherwise the
// context, with a fresh drawing where the swap has spoilt the back buffer. When neither is
// possible, as during a frame, the image returned has the viewport's size but no pixels read into
// it.
std::unique_ptr<TGLImage> TGLSceneBuffer::CreateSnapShot()
{
    auto image = std::make_unique<TGLImage>();
    image->SetWidth(FViewPort.Width);
    image->SetHeight(FViewPort.Height);
    if (const TCapturedFrame* captured = CameraScene() ? CapturedFrame() : nullptr) {
        // The picture's first scan line is GL's bottom row, which stays the image's row 0.
        const QImage rows(captured->Pixels.data(), captured->Width, captured->Height, captured->Width * 4,
                          QImage::Format_RGBA8888);
        image->SetVerticalReverseOnAssignFromBitmap(true);
        image->AssignFromBitmap(rows);
        image->SetVerticalReverseOnAssignFromBitmap(false);
        return image;
    }
    if (CameraScene() && FRenderingContext && !FRendering) {
        TActivation active(*FRenderingContext);
        // A window's back buffer is undefined after its swap: draw the frame again, unswapped.
        if (FRenderingContext->RenderOutputDevice() != 0 &&
            !FContextOptions.Contains(TContextOption::roNoSwapBuffers)) {
            // Drawing here bypasses Render, so the flag has to be set by hand; the frame count,
            // the captures and the swap are left out.
            TFlagGuard rendering(FRendering);
            ApplyRenderStates();
            FRenderingContext->GLStates().SetColorClearValue(WinColorToVector(FBackgroundColor, FBackgroundAlpha));
            ClearBuffers();
            RenderFrameBody(FViewPort, 96, nullptr, TDrawState::dsRendering);
        }
        image->ReadPixels({0, 0, FViewPort.Width, FViewPort.Height});
    }
    return image;
}

QImage TGLSceneBuffer::CreateSnapShotBitmap()
{
    return CreateSnapShot()->Create32BitsBitmap();
}

void TGLSceneBuffer::CopyToTexture(TGLTexture& texture)
{
    CopyToTexture(texture, 0, 0, FViewPort.Width, FViewPort.Height, 0, 0, 0);
}

// Copies a part of the colour buffer into the texture without a detour through main memory. The
// texture's image is first turned into a blank one of the wanted size, and glCubeFace 0 stands for
// an ordinary texture.
void TGLSceneBuffer::CopyToTexture(TGLTexture& texture, int xSrc, int ySrc, int width, int height, int xDest,
                                   int yDest, GLenum glCubeFace)
{
    if (!FRenderingContext)
        return;
    TActivation active(*FRenderingContext);
    if (texture.ImageClassName() != "TGLBlankImage")
        texture.SetImageClassName("TGLBlankImage");
    // The cast relies on the class name set just above.
    auto& blank = static_cast<TGLBlankImage&>(texture.Image());
    if (blank.Width() != width)
        blank.SetWidth(width);
    if (blank.Height() != height)
        blank.SetHeight(height);
    if (blank.Depth() != 0)
        blank.SetDepth(0);
    if (blank.CubeMap() != (glCubeFace != 0))
        blank.SetCubeMap(glCubeFace != 0);
    const TGLTextureTarget target = blank.NativeTextureTarget();
    TGLStateCache& states = FRenderingContext->GLStates();
    states.SetActiveTexture(0);
    // A cube map is bound as a whole, while the copy below names the single face; for other
    // textures both targets are the same.
    states.SetTextureBinding(0, target, texture.Handle());
    CurrentGL().CopyTexSubImage2D(glCubeFace != 0 ? glCubeFace : TextureTargetGLEnum(target), 0, xDest, yDest, xSrc,
                                  ySrc, width, height);
}

// Draws the scene into the bitmap through a temporary memory context of the bitmap's size. The
// window's context, selector and viewport are put aside meanwhile, and come back on success and on
// failure.
void TGLSceneBuffer::RenderToBitmap(QImage& bitmap, int dpi)
{
    TL_ASSERT_IN(cUnit, !FRendering, "Already rendering");
    if (bitmap.isNull() || bitmap.width() < 1 || bitmap.height() < 1)
        throw std::invalid_argument("RenderToBitmap: the picture has no pixels");
    const TRectangle savedViewPort = FViewPort;
    std::unique_ptr<TGLContext> windowContext = std::move(FRenderingContext);
    std::unique_ptr<TGLSelectRenderModeTechnique> savedSelector = std::move(FSelector);
    // The one way back for both exits. It also clears FRendering, which is why no flag guard is
    // used here.
    const auto restore = [&] {
        FRenderingContext = std::move(windowContext);
        FSelector = std::move(savedSelector);
        FViewPort = savedViewPort;
        FRendering = false;
    };
    FRendering = true;
    try {
        std::unique_ptr<TGLContext> temp = GLContextManager().CreateContext();
        if (!temp)
            throw std::runtime_error("Failed to create RenderingContext.");
        MapContextOptions(*temp);
        // Replaces the options just mapped with an empty set: the memory context needs no double
        // buffering or stereo, and nothing is swapped.
        temp->SetOptions({});
        temp->SetColorBits(std::max(bitmap.depth(), 8));
        temp->SetAntiAliasing(TGLAntiAliasing::aaNone);
        temp->SetAlphaBits(8);
        temp->CreateMemoryContext(0, bitmap.width(), bitmap.height(), 1);
        FRenderingContext = std::move(temp);
        {
            TActivation active(*FRenderingContext);
            ApplyRenderStates();
            FRenderingContext->GLStates().SetColorClearValue(WinColorToVector(FBackgroundColor, 1.0f));
            // RenderFrameBody takes its projection from this rectangle, so it must be the bitmap's
            // size before the drawing begins.
            FViewPort = {0, 0, bitmap.width(), bitmap.height()};
            FRenderingContext->GLStates().SetViewPort({0, 0, bitmap.width(), bitmap.height()});
            ClearBuffers();
            // A resolution of 0 stands for that of the screen.
            FRenderDPI = dpi != 0 ? dpi : ScreenPixelsPerInchX();
            RenderFrameBody(FViewPort, FRenderDPI, nullptr, TDrawState::dsPrinting);
            TGLExtensionsAndEntryPoints& gl = CurrentGL();
            gl.Finish();
            // Rows come bottom up from GL, the picture holds them top down.
            std::vector<std::uint8_t> rgba(std::size_t(bitmap.width()) * std::size_t(bitmap.height()) * 4);
            gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
            gl.ReadPixels(0, 0, bitmap.width(), bitmap.height(), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            for (int y = 0; y < bitmap.height(); ++y) {
                // Row 0 of the picture takes the last row read: with a height of 100 it starts at
                // row 99 of the GL data.
                const std::uint8_t* row = rgba.data() + std::size_t(bitmap.height() - 1 - y) * std::size_t(bitmap.width()) * 4;
                for (int x = 0; x < bitmap.width(); ++x)
                    bitmap.setPixel(x, y, qRgb(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]));
            }
        }
        // Destroyed after the inner block, where the activation has already ended.
        std::unique_ptr<TGLContext> done = std::move(FRenderingContext);
        done->DestroyContext();
    } catch (...) {
        // The member is filled here just when the failure came after the temporary context was
        // handed over. Before that point it is null, and the local pointer has already released
        // the context.
        if (FRenderingContext && FRenderingContext.get() != windowContext.get()) {
            std::unique_ptr<TGLContext> done = std::move(FRenderingContext);
            if (done->IsValid())
                done->DestroyContext();
        }
        restore();
        throw;
    }
    restore();
    // The viewport is read back from the window context's own state, so the member and GL agree
    // again after the detour.
    if (FRenderingContext) {
        const TVector4i v = FRenderingContext->GLStates().ViewPort();
        FViewPort = {v.X, v.Y, std::max(v.Z, 1), std::max(v.W, 1)};
    }
    if (AfterRender)
        AfterRender(*this);
}

// Scales the resolution with the picture, so sizes that depend on it keep their share: at 96 dpi,
// a picture 1600 wide from a viewport 800 wide is drawn with 192.
void TGLSceneBuffer::RenderToFile(const std::string& fileName, int bmpWidth, int bmpHeight)
{
    const int dpi = ScreenPixelsPerInchX() * bmpWidth / std::max(FViewPort.Width, 1);
    SavePicture(fileName, bmpWidth, bmpHeight, dpi);
}

namespace {

/// The Qt writer's name of the picture type the file name's extension names; raises for any other.
const char* PictureFormatOf(const std::string& fileName)
{
    // The extension is compared in lower case, so "Photo.JPG" is accepted and yields "JPEG".
    std::string extension = std::filesystem::path(fileName).extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const char* format = nullptr;
    if (extension == ".bmp")
        format = "BMP";
    else if (extension == ".png")
        format = "PNG";
    else if (extension == ".jpg" || extension == ".jpeg")
        format = "JPEG";
    if (!format)
        throw std::invalid_argument("Cannot save the picture " + fileName +
                                    ": its name must end in .bmp, .png, .jpg or .jpeg");
    // Qt lists its formats in lower case, hence the conversion. The list depends on the installed
    // plugins, so a known extension can still be refused.
    if (!QImageWriter::supportedImageFormats().contains(QByteArray(format).toLower()))
        throw std::invalid_argument("Cannot save the picture " + fileName + ": this system writes no " +
                                    format + " files");
    return format;
}

} // namespace

// Draws the picture and saves it under the name given or, for an empty name, one chosen in a
// dialog. Cancelling the dialog or declining to overwrite ends quietly without a file; a failure
// to write raises.
void TGLSceneBuffer::SavePicture(const std::string& fileName, int width, int height, int dpi)
{
    TL_ASSERT_IN(cUnit, !FRendering, "Already rendering");
    if (!fileName.empty())
        (void)PictureFormatOf(fileName); // refused before anything is drawn
    // At least 1 by 1, because RenderToBitmap refuses an empty picture.
    QImage bitmap(std::max(width, 1), std::max(height, 1), QImage::Format_RGB888);
    RenderToBitmap(bitmap, dpi);
    std::string name = fileName;
    if (name.empty()) {
        std::optional<std::string> chosen = ExecuteSavePictureDialog(name);
        if (!chosen)
            return;
        name = *chosen;
    }
    // Checked here for the name from the dialog too, which was not known at the first check.
    const char* format = PictureFormatOf(name);
    if (std::filesystem::exists(name) && !AskYesNoQuestion("Overwrite file " + name + "?"))
        return;
    // Written under a new temporary name first: a failed write leaves neither a partial file nor a
    // damaged old one.
    const foundation::TJudgedName judged = foundation::JudgeName(name);
    // Created after the target was judged, so that ReplaceWithTemporary can tell whether the
    // target changed while the picture was being written.
    const std::string temp = CreateTemporaryBeside(name);
    // The format is passed explicitly because the temporary name ends in .part, from which Qt
    // could not tell the type.
    if (!bitmap.save(QString::fromStdString(temp), format)) {
        DiscardTemporary(temp);
        throw std::runtime_error("Cannot write the picture " + name);
    }
    ReplaceWithTemporary(temp, name, judged);
}

// Writes the raw colour values without a header: four floats per pixel in the machine's byte
// order, bottom row first. A viewport of 800 by 600 gives 480 000 pixels of 16 bytes, 7 680 000
// bytes. Does nothing without a context or a scene.
void TGLSceneBuffer::SaveAsFloatToFile(const std::string& fileName)
{
    if (!CameraScene() || !FRenderingContext)
        return;
    std::vector<float> pixels(std::size_t(FViewPort.Width) * std::size_t(FViewPort.Height) * 4);
    {
        TActivation active(*FRenderingContext);
        CurrentGL().ReadPixels(0, 0, FViewPort.Width, FViewPort.Height, GL_RGBA, GL_FLOAT, pixels.data());
    }
    // Replaced whole: a file made read-only is refused, a link or a second name keeps its bytes.
    if (const std::optional<std::string> fault = foundation::ReplaceFileWith(
            fileName,
            std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(float))))
        throw std::runtime_error("Cannot write the file " + fileName + ": the file " + *fault);
}

// ---- Memory viewer -------------------------------------------------------------------------------

TGLNonVisualViewer::TGLNonVisualViewer() : FBuffer(std::make_unique<TGLSceneBuffer>())
{
    FBuffer->OnChange = [this](TObject&) { DoBufferChange(); };
    FBuffer->OnStructuralChange = [this](TObject&) { DoBufferStructuralChange(); };
    FBuffer->OnPrepareGLContext = [this](TObject&) { PrepareGLContext(); };
}

TGLNonVisualViewer::~TGLNonVisualViewer()
{
    // The buffer is destroyed after this body, and its teardown could still call the hooks. They
    // would then reach a viewer that is already partly gone, so they are removed first.
    FBuffer->OnChange = nullptr;
    FBuffer->OnStructuralChange = nullptr;
    FBuffer->OnPrepareGLContext = nullptr;
}

// A memory context has a fixed size, so a new width drops it; TGLMemoryViewer creates the next one
// when it renders. Zero and negative widths become 1.
void TGLNonVisualViewer::SetWidth(int value)
{
    if (value == FWidth)
        return;
    FWidth = value <= 0 ? 1 : value;
    FBuffer->DestroyRC();
}

// Follows the same rule as SetWidth: at least 1, and the context goes.
void TGLNonVisualViewer::SetHeight(int value)
{
    if (value == FHeight)
        return;
    FHeight = value <= 0 ? 1 : value;
    FBuffer->DestroyRC();
}

void TGLNonVisualViewer::CopyToTexture(TGLTexture& texture)
{
    FBuffer->CopyToTexture(texture, 0, 0, FWidth, FHeight, 0, 0, 0);
}

void TGLNonVisualViewer::CopyToTextureMRT(TGLTexture& texture, int bufferIndex)
{
    CopyToTextureMRT(texture, 0, 0, FWidth, FHeight, 0, 0, bufferIndex);
}

// Copies from one of up to four colour buffers: index 0 is the front left buffer, 1 to 3 are the
// auxiliary ones. A texture that has storage is updated in place; otherwise it is created from the
// pixels read. The read buffer selected before is restored at the end.
void TGLNonVisualViewer::CopyToTextureMRT(TGLTexture& texture, int xSrc, int ySrc, int width, int height,
                                          int xDest, int yDest, int bufferIndex)
{
    TGLContext* context = FBuffer->RenderingContext();
    if (!context)
        return;
    if (bufferIndex < 0 || bufferIndex > 3)
        throw std::out_of_range("CopyToTextureMRT: colour buffer index " + std::to_string(bufferIndex) +
                                " is outside 0..3");
    TActivation active(*context);
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TGLStateCache& states = context->GLStates();
    // Index 2 stands for the second auxiliary buffer, so the context must have at least two.
    if (bufferIndex > 0) {
        GLint auxBuffers = 0;
        gl.GetIntegerv(GL_AUX_BUFFERS, &auxBuffers);
        gl.ClearError();
        // Reading a buffer that is not there would copy whatever buffer was read before.
        if (bufferIndex > auxBuffers)
            throw std::runtime_error("CopyToTextureMRT: this context has no auxiliary colour buffer " +
                                     std::to_string(bufferIndex - 1));
    }
    TGLTextureTarget target = texture.Image().NativeTextureTarget();
    const bool cubeMap = target == TGLTextureTarget::ttTextureCube;
    // The first face of a cube map may allocate the texture; the later faces have to go into that
    // same one, so they reuse its handle.
    const bool useExisting = texture.IsFloatType() || (cubeMap && FCubeMapRotIdx > 0) || texture.IsHandleAllocated();
    const GLuint name = useExisting ? texture.Handle() : texture.AllocateHandle();

    GLint previousRead = 0;
    gl.GetIntegerv(GL_READ_BUFFER, &previousRead);
    static constexpr GLenum cReadBuffers[] = {GL_FRONT_LEFT, GL_AUX0, GL_AUX1, GL_AUX2};
    gl.ReadBuffer(cReadBuffers[bufferIndex]);
    if (gl.GetError() != GL_NO_ERROR && bufferIndex == 0)
        gl.ReadBuffer(GLenum(previousRead)); // an off-screen surface may keep only its back buffer

    states.SetActiveTexture(0);
    states.SetTextureBinding(0, target, name);
    GLenum glTarget = TextureTargetGLEnum(target);
    // GL numbers the six face targets consecutively, so index 2 gives the positive Y face.
    if (cubeMap)
        glTarget = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + FCubeMapRotIdx);
    if (!useExisting) {
        // Negative sizes count as 0; converted directly to an unsigned type they would become
        // huge.
        std::vector<std::uint8_t> pixels(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 4);
        gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const TGLMinFilter f = texture.MinFilter();
        // Filters other than nearest and linear read smaller levels, and a texture lacking those
        // would be incomplete.
        const bool mipmaps = f != TGLMinFilter::miNearest && f != TGLMinFilter::miLinear;
        const bool autoMipmaps = mipmaps && gl.SGIS_generate_mipmap && glTarget == GL_TEXTURE_2D;
        // This switch has to be set before the image is defined, since it acts on that upload. The
        // other way, GenerateMipmap, works on finished data and follows it.
        if (autoMipmaps)
            gl.TexParameteri(glTarget, GL_GENERATE_MIPMAP, GL_TRUE);
        gl.TexImage2D(glTarget, 0, GLint(texture.OpenGLTextureFormat()), width, height, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, pixels.data());
        if (mipmaps && !autoMipmaps && gl.GenerateMipmap)
            gl.GenerateMipmap(glTarget);
    } else {
        gl.CopyTexSubImage2D(glTarget, 0, xDest, yDest, xSrc, ySrc, width, height);
    }
    gl.ReadBuffer(GLenum(previousRead));
    // Errors raised by probing buffers here must not be blamed on the next frame, whose checks
    // would report them.
    gl.ClearError();
}

// The rotation that turns a cube face's direction towards the camera's forward axis -Z. Faces run
// +X, -X, +Y, -Y, +Z, -Z. For face 0 the X axis maps to its first row (0, 0, -1), and for face 3
// the direction (0, -1, 0) maps to minus the second row, again (0, 0, -1).
TMatrix4f TGLNonVisualViewer::CubeFaceRotation(int face)
{
    // Rows X, Y, Z; W is (0, 0, 0, 1).
    static constexpr float cRows[6][3][3] = {
        {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
    TMatrix4f m = cIdentityMatrix4f;
    // An index outside 0..5 takes the nearest face instead of reading past the table.
    const auto& r = cRows[std::clamp(face, 0, 5)];
    for (int i = 0; i < 3; ++i)
        m[i] = TVector4f{r[i][0], r[i][1], r[i][2], 0};
    return m;
}

// Loads the matrices for the face in FCubeMapRotIdx. An opening of 90 degrees with a square aspect
// lets the six faces meet at their edges without gap or overlap. The translation and the planes
// must have been set by RenderCubeMapTextures.
void TGLNonVisualViewer::SetupCubeMapCamera()
{
    TGLTransformation& stack = FBuffer->RenderingContext()->PipelineTransformation();
    stack.SetProjectionMatrix(PerspectiveProjectionMatrix(90.0f, 1.0f, FCubeMapZNear, FCubeMapZFar));
    // Points move to the camera first and turn after: turning first would look from the wrong place
    // whenever the camera is away from the origin.
    stack.SetViewMatrix(MultiplyMatrix4f(TranslationMatrixFromVector3f(FCubeMapTranslation),
                                         CubeFaceRotation(FCubeMapRotIdx)));
}

// Draws the surroundings of the camera six times, once per cube face, and copies each picture into
// that face of the texture. Width and height must be equal, because cube faces are square.
void TGLNonVisualViewer::RenderCubeMapTextures(TGLTexture* cubeMapTexture, float zNear, float zFar)
{
    TL_ASSERT_IN(cUnit, FWidth == FHeight, "Memory Viewer must render to a square!");
    TGLCamera* camera = FBuffer->Camera();
    TL_ASSERT_IN(cUnit, camera != nullptr, "Camera not specified");
    TL_ASSERT_IN(cUnit, cubeMapTexture != nullptr, "Texture not specified");
    // The far plane is settled first because a missing near plane is derived from it: far 500
    // gives near 0.5.
    if (zFar <= 0)
        zFar = camera->DepthOfView();
    if (zNear <= 0)
        zNear = zFar * 0.001f;
    FCubeMapZNear = zNear;
    FCubeMapZFar = zFar;
    // Gives the camera its former hook back on leaving, also when a face fails; otherwise it would
    // keep calling into this viewer.
    struct TRestoreHook
    {
        TGLCamera& Camera;
        TGLObjectNotifyEvent Saved;
        ~TRestoreHook() { Camera.SetDeferredApply(std::move(Saved)); }
    } restore{*camera, camera->DeferredApply()};
    camera->SetDeferredApply([this](TGLBaseSceneObject&) { SetupCubeMapCamera(); });
    const TVector4f p = camera->AbsolutePosition();
    // The negated position moves the camera to the origin, around which the faces are then turned.
    FCubeMapTranslation = TVector3f{-p[0], -p[1], -p[2]};
    for (int face = 0; face < 6; ++face) {
        // Set before the drawing, because SetupCubeMapCamera reads it to pick the rotation.
        FCubeMapRotIdx = face;
        Render(nullptr);
        FBuffer->CopyToTexture(*cubeMapTexture, 0, 0, FWidth, FHeight, 0, 0,
                               GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face));
    }
    // CopyToTextureMRT reads this index too, so it goes back to the first face.
    FCubeMapRotIdx = 0;
}

// The count is fixed when the memory context is made, so a new one drops the context. It is held
// within 1..4, matching the indices 0..3 that CopyToTextureMRT accepts.
void TGLMemoryViewer::SetBufferCount(int value)
{
    if (value == FBufferCount)
        return;
    FBufferCount = std::clamp(value, 1, 4);
    Buffer().DestroyRC();
}

// Creates the memory context on first use and after a size or count change has dropped it. Resize
// comes first, because CreateRC takes the size of the memory surface from the viewport.
void TGLMemoryViewer::InstantiateRenderingContext()
{
    if (Buffer().RCInstantiated())
        return;
    Buffer().Resize(0, 0, Width(), Height());
    Buffer().CreateRC(0, true, FBufferCount);
}

// Makes sure of a context first, since the buffer's Render returns without drawing when there is
// none.
void TGLMemoryViewer::Render(TGLBaseSceneObject* baseObject)
{
    InstantiateRenderingContext();
    Buffer().Render(baseObject);
}

} // namespace tl::scene
