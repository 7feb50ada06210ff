/*
 * Keeps a CPU-side copy of one context's OpenGL state and turns the renderer's own enums into GL
 * constants. Setters take those enums, compare with the stored fields through private helpers such
 * as ListAware and Binding, and leave the new value for the inline getters, which read fields and
 * make no GL call. Sets of capabilities, attribute groups and colour components are plain integers
 * in which an enumerator's value is its bit number, so enum order is part of the contract. NewList
 * and EndList bracket the recording of a display list, and PushAttrib pairs with PopAttrib. Limits
 * are asked of the driver through non-const getters that keep the answer.
 */
#pragma once
// Each context's mirror of the OpenGL state the renderer changes. A setter whose value is already
// mirrored makes no GL call. While a display list is compiled every change is sent (so the list holds
// it) without touching the mirror, and the attribute groups the list changes are recorded, so that
// calling the list brackets it with a push and pop of exactly those groups and the mirror stays true.
// In a forward (core) context the fixed-function calls are skipped. All calls go through the calling
// thread's current table, so the owning context must be current.
#include "foundation/VectorGeometry.h"
#include "render/OpenGLAdapter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tl::render {

using tl::foundation::TMatrix4f;
using tl::foundation::TVector3f;
using tl::foundation::TVector4f;
using tl::foundation::TVector4i;

/// The texture targets, in the order of the texture format table (ttNoShape first, 12 in all).
enum class TGLTextureTarget : std::uint8_t;
// Second dimension of the binding, binding-time and enabling arrays. The enum is only forward
// declared here, so this number cannot be derived from it and has to be changed by hand together
// with it.
inline constexpr int cTextureTargetCountOfCache = 12;

// An enumerator's value is its bit number in FStates: stBlend is 2, so its mask is 4. Inserting or
// moving an entry shifts the later bits and must be matched in GLStateCapability. The set is held
// in 32 bits, which leaves room for eight more states.
enum class TGLState : std::uint8_t
{
    stAlphaTest, stAutoNormal, stBlend, stColorMaterial, stCullFace, stDepthTest, stDither, stFog, stLighting,
    stLineSmooth, stLineStipple, stIndexLogicOp, stColorLogicOp, stNormalize, stPointSmooth, stPointSprite,
    stPolygonSmooth, stPolygonStipple, stScissorTest, stStencilTest, stPolygonOffsetPoint, stPolygonOffsetLine,
    stPolygonOffsetFill, stDepthClamp
};
inline constexpr int cGLStateCount = 24;

// The order follows OpenGL's attribute bits up to sttScissor: sttEnable is 13, and 1 << 13 is
// 0x2000, the value of GL_ENABLE_BIT. sttMultisample breaks the pattern, being bit 20 here but bit
// 29 in GL. A set of groups is therefore not itself a glPushAttrib mask and has to go through
// AttribBits.
enum class TGLStateType : std::uint8_t
{
    sttCurrent, sttPoint, sttLine, sttPolygon, sttPolygonStipple, sttPixelMode, sttLighting, sttFog,
    sttDepthBuffer, sttAccumBuffer, sttStencilBuffer, sttViewport, sttTransform, sttEnable, sttColorBuffer,
    sttHint, sttEval, sttList, sttTexture, sttScissor, sttMultisample
};
inline constexpr int cGLStateTypeCount = 21;
/// A set of attribute groups: bit n is group n.
using TGLStateTypes = std::uint32_t;
[[nodiscard]] constexpr TGLStateTypes StateTypeBit(TGLStateType t)
{
    // The one is made 32 bits wide and unsigned before the shift, so the highest group, 20, yields
    // 0x100000 without overflow.
    return TGLStateTypes(1u) << unsigned(t);
}
/// The glPushAttrib mask of a set of groups.
[[nodiscard]] GLbitfield AttribBits(TGLStateTypes types);
/// GL capability of a state.
[[nodiscard]] GLenum GLStateCapability(TGLState state);

// Not in GL's numeric order: cfAlways is 1 here, while GL_ALWAYS is the last of the eight GL
// constants. Adding an offset to GL_NEVER would give wrong functions, so convert with
// ComparisonFunctionToGL.
enum class TComparisonFunction : std::uint8_t { cfNever, cfAlways, cfLess, cfLEqual, cfEqual, cfGreater, cfNotEqual, cfGEqual };
// soIncr and soDecr stop at the ends of the range, the Wrap forms go round. In an 8-bit stencil
// buffer, 255 stays 255 under soIncr and becomes 0 under soIncrWrap.
enum class TStencilOp : std::uint8_t { soKeep, soZero, soReplace, soIncr, soDecr, soInvert, soIncrWrap, soDecrWrap };
// The four bfConstant factors take their value from the colour given to SetBlendColor; the others
// come from the source or destination pixel, or are fixed.
enum class TBlendFunction : std::uint8_t
{
    bfZero, bfOne, bfSrcColor, bfOneMinusSrcColor, bfDstColor, bfOneMinusDstColor, bfSrcAlpha, bfOneMinusSrcAlpha,
    bfDstAlpha, bfOneMinusDstAlpha, bfConstantColor, bfOneMinusConstantColor, bfConstantAlpha,
    bfOneMinusConstantAlpha, bfSrcAlphaSat
};
using TDstBlendFunction = TBlendFunction; // every factor but bfSrcAlphaSat
// beSubtract is source minus destination and beReverseSubtract the opposite. beMin and beMax
// compare the unweighted colours, so the blend factors have no effect with them.
enum class TBlendEquation : std::uint8_t { beAdd, beSubtract, beReverseSubtract, beMin, beMax };
enum class TLogicOp : std::uint8_t
{
    loClear, loAnd, loAndReverse, loCopy, loAndInverted, loNoOp, loXOr, loOr, loNor, loEquiv, loInvert,
    loOrReverse, loCopyInverted, loOrInverted, loNAnd, loSet
};
enum class THintType : std::uint8_t { hintDontCare, hintFastest, hintNicest };
enum class TPolygonMode : std::uint8_t { pmFill, pmLines, pmPoints };
enum class TCullFaceMode : std::uint8_t { cmFront, cmBack, cmFrontAndBack };
enum class TFaceWinding : std::uint8_t { fwCounterClockWise, fwClockWise };
enum class TColorComponent : std::uint8_t { ccRed, ccGreen, ccBlue, ccAlpha };
/// A set of colour components: bit n is component n.
using TColorMask = std::uint8_t;
// Bits 0 to 3 for red, green, blue and alpha. A mask of 0x07 writes colour and leaves the stored
// alpha alone.
inline constexpr TColorMask cColorMaskAll = 0x0F;
// The numeric value indexes FCurrentQuery, which has five slots, so a new query type needs a
// larger array as well.
enum class TQueryType : std::uint8_t
{
    qrySamplesPassed, qryPrimitivesGenerated, qryTransformFeedbackPrimitivesWritten, qryTimeElapsed,
    qryAnySamplesPassed
};
enum class TGLBufferBindingTarget : std::uint8_t { bbtUniform, bbtTransformFeedBack };

[[nodiscard]] GLenum ComparisonFunctionToGL(TComparisonFunction f);
[[nodiscard]] GLenum StencilOpToGL(TStencilOp op);
[[nodiscard]] GLenum BlendFunctionToGL(TBlendFunction f);
[[nodiscard]] GLenum BlendEquationToGL(TBlendEquation e);
[[nodiscard]] GLenum LogicOpToGL(TLogicOp op);
[[nodiscard]] GLenum HintToGL(THintType h);
[[nodiscard]] GLenum PolygonModeToGL(TPolygonMode m);
[[nodiscard]] GLenum CullFaceModeToGL(TCullFaceMode m);
[[nodiscard]] GLenum TextureTargetGLEnum(TGLTextureTarget target);

inline constexpr int cMaxLights = 16;
// Half of cMaxLights: the cache can hold sixteen lights, but the packed block for shaders has room
// for only eight.
inline constexpr int cMaxShaderLights = 8;
inline constexpr int cMaxTextureUnits = 48;
inline constexpr int cMaxDrawBuffers = 16;
inline constexpr int cMaxVertexAttribs = 16;
inline constexpr int cMaxClipDistances = 8;

/// The per-light values in the layout a shader reads (light slot k of the enabled lights).
struct TShaderLightStates
{
    // Each array holds one property for all slots, so the member order is the memory layout and
    // must agree with the shader's declaration. The index is a slot, not a light number: if lights
    // 2 and 5 are the enabled ones, they occupy slots 0 and 1.
    std::array<TVector4f, cMaxShaderLights> Position, Ambient, Diffuse, Specular, SpotDirection,
        SpotCosCutoffExponent, Attenuation;
};

// Declared ahead so that the callback type can name the class before its definition.
class TGLStateCache;
using TOnLightsChanged = std::function<void(TGLStateCache& sender)>;

// The mirror is only true while changes to this state go through the cache. A direct GL call
// elsewhere leaves an old value here, and a later setter given that old value would skip the call
// that was needed. The class holds no lock, so it must not be used from two threads at once.
class TGLStateCache
{
public:
    TGLStateCache();

    // Capabilities.
    void Enable(TGLState state);
    void Disable(TGLState state);
    void PerformEnable(TGLState state);
    void PerformDisable(TGLState state);
    // SetGLState and UnSetGLState are second names for Enable and Disable and follow the same
    // rules.
    void SetGLState(TGLState state) { Enable(state); }
    void UnSetGLState(TGLState state) { Disable(state); }
    // With FStates at 0x24 (bits 2 and 5), stBlend gives 0x24 >> 2 = 9, whose low bit is 1, so it
    // is on. stCullFace gives 0x24 >> 4 = 2, whose low bit is 0, so it is off. Changes compiled
    // into a list do not show here, since they leave the mirror alone.
    [[nodiscard]] bool IsEnabled(TGLState state) const { return (FStates >> unsigned(state)) & 1u; }
    [[nodiscard]] std::uint32_t States() const { return FStates; }

    // Textures.
    [[nodiscard]] int ActiveTexture() const { return FActiveTexture; }
    void SetActiveTexture(int unit);
    void SetTextureBinding(int unit, TGLTextureTarget target, GLuint name);
    [[nodiscard]] GLuint TextureBinding(int unit, TGLTextureTarget target) const;
    [[nodiscard]] double TextureBindingTime(int unit, TGLTextureTarget target) const;
    /// Zeroes every mirrored binding of `name` on every unit and target (the name is being deleted).
    void ForgetTextureName(GLuint name);
    // No unit is passed, unlike SetTextureBinding, so the wanted unit must be made active first.
    void SetActiveTextureEnabled(TGLTextureTarget target, bool on);
    [[nodiscard]] bool ActiveTextureEnabled(TGLTextureTarget target) const;
    // There is no target argument because a sampler object applies to the whole unit. Name 0
    // returns control to the texture's own filtering and wrapping parameters.
    void SetSamplerBinding(int unit, GLuint sampler);
    void SetGLTextureMatrix(const TMatrix4f& matrix);
    void ResetGLTextureMatrix();
    /// Loads the identity into the texture matrix of every unit whose matrix is not known to be one.
    void ResetAllGLTextureMatrix();
    // False means "not known to be the identity", which is also how units start. The unit is not
    // range checked and must be 0 to 47.
    [[nodiscard]] bool TextureMatrixIsIdentity(int unit) const { return FTextureMatrixIsIdentity[std::size_t(unit)]; }

    // Colour buffer.
    void SetBlendColor(TVector4f color);
    void SetBlendEquation(TBlendEquation eq);
    void SetBlendEquationSeparate(TBlendEquation rgb, TBlendEquation alpha);
    // The result is source times src plus destination times dst under beAdd. With bfSrcAlpha and
    // bfOneMinusSrcAlpha, a source alpha of 0.25 gives a quarter of the new colour and three
    // quarters of the old.
    void SetBlendFunc(TBlendFunction src, TDstBlendFunction dst);
    void SetBlendFuncSeparate(TBlendFunction srcRGB, TDstBlendFunction dstRGB, TBlendFunction srcAlpha,
                              TDstBlendFunction dstAlpha);
    void SetClampReadColor(GLenum value);
    void SetLogicOpMode(TLogicOp op);
    void SetColorClearValue(TVector4f color);
    void SetGLColorWriting(bool on);
    void SetGLAlphaFunction(TComparisonFunction func, float ref);
    void SetColorMask(TColorMask mask);
    [[nodiscard]] TBlendFunction BlendSrcRGB() const { return FBlendSrcRGB; }
    [[nodiscard]] TBlendFunction BlendSrcAlpha() const { return FBlendSrcAlpha; }
    [[nodiscard]] TDstBlendFunction BlendDstRGB() const { return FBlendDstRGB; }
    [[nodiscard]] TDstBlendFunction BlendDstAlpha() const { return FBlendDstAlpha; }
    [[nodiscard]] TVector4f ColorClearValue() const { return FColorClearValue; }
    // Answers for one draw buffer, the first by default. The index is unchecked and must be 0 to
    // 15.
    [[nodiscard]] TColorMask ColorWriteMask(int buffer = 0) const { return FColorWriteMask[std::size_t(buffer)]; }
    [[nodiscard]] TLogicOp LogicOpMode() const { return FLogicOpMode; }

    // Depth buffer and viewport.
    void SetDepthClearValue(double value);
    void SetDepthFunc(TComparisonFunction func);
    void SetDepthWriteMask(bool on);
    void SetDepthRange(double zNear, double zFar);
    /// One end of the depth range; the other keeps its mirrored value.
    void SetDepthRangeNear(double zNear) { SetDepthRange(zNear, FDepthRange[1]); }
    // OpenGL sets both ends in one call, so the missing end is filled in from the mirror. From the
    // starting range of 0 to 1, SetDepthRangeFar(0.5) becomes SetDepthRange(0, 0.5).
    void SetDepthRangeFar(double zFar) { SetDepthRange(FDepthRange[0], zFar); }
    [[nodiscard]] double DepthRangeNear() const { return FDepthRange[0]; }
    [[nodiscard]] double DepthRangeFar() const { return FDepthRange[1]; }
    void SetViewPort(TVector4i viewport);
    [[nodiscard]] TComparisonFunction DepthFunc() const { return FDepthFunc; }
    [[nodiscard]] bool DepthWriteMask() const { return FDepthWriteMask; }
    [[nodiscard]] TVector4i ViewPort() const { return FViewPort; }
    [[nodiscard]] double DepthClearValue() const { return FDepthClearValue; }

    // Polygons, lines, points.
    void SetCullFaceMode(TCullFaceMode mode);
    void SetFrontFace(TFaceWinding winding);
    void SetPolygonMode(TPolygonMode mode);
    // The depth shift is factor times the polygon's depth slope plus units times the smallest
    // resolvable depth step. It acts only where the matching stPolygonOffset state is enabled.
    void SetPolygonOffset(float factor, float units);
    void SetLineWidth(float width);
    // Factor and pattern share a single GL call, so setting either also needs the mirrored value
    // of the other. The factor repeats each pattern bit: pattern 0x00FF with factor 2 draws 16
    // pixels and then skips 16.
    void SetLineStippleFactor(GLint factor);
    void SetLineStipplePattern(GLushort pattern);
    void SetPointSize(float size);
    void SetPointFadeThresholdSize(float size);
    void SetPointSpriteCoordOrigin(GLenum origin);
    void InvertGLFrontFace();
    void SetGLFrontFaceCW();
    void ResetGLFrontFace();
    void ResetGLPolygonMode();
    [[nodiscard]] TCullFaceMode CullFaceMode() const { return FCullFaceMode; }
    [[nodiscard]] TFaceWinding FrontFace() const { return FFrontFace; }
    [[nodiscard]] TPolygonMode PolygonMode() const { return FPolygonMode; }
    [[nodiscard]] float LineWidth() const { return FLineWidth; }
    [[nodiscard]] float PointSize() const { return FPointSize; }

    // Hints, multisampling, scissor, stencil.
    void SetLineSmoothHint(THintType hint);
    void SetPolygonSmoothHint(THintType hint);
    void SetTextureCompressionHint(THintType hint);
    void SetFragmentShaderDerivitiveHint(THintType hint);
    void SetMultisampleFilterHint(THintType hint);
    [[nodiscard]] THintType LineSmoothHint() const { return FLineSmoothHint; }
    [[nodiscard]] THintType MultisampleFilterHint() const { return FMultisampleFilterHint; }
    void SetSampleCoverage(float value, bool invert);
    // One word covers 32 samples, so sample 40 is bit 8 of word 1. The mirror has sixteen words,
    // so index must be 0 to 15.
    void SetSampleMaskValue(int index, GLbitfield mask);
    void SetScissorBox(TVector4i box);
    // Both sides are masked before the comparison. With ref 1, mask 1 and a stored value of 3,
    // cfEqual compares 1 with 1 and passes.
    void SetStencilFunc(TComparisonFunction func, GLint ref, GLuint mask);
    // The arguments are the actions for a failed stencil test, for a passed stencil test with a
    // failed depth test, and for both passed, in that order.
    void SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass);
    void SetStencilWriteMask(GLuint mask);
    void SetStencilBackWriteMask(GLuint mask);
    void SetStencilClearValue(GLint value);
    void SetStencilFuncSeparate(TCullFaceMode face, TComparisonFunction func, GLint ref, GLuint mask);
    void SetStencilOpSeparate(TCullFaceMode face, TStencilOp fail, TStencilOp zFail, TStencilOp zPass);

    // Materials.
    void SetGLMaterialColors(TCullFaceMode face, TVector4f emission, TVector4f ambient, TVector4f diffuse,
                             TVector4f specular, GLint shininess);
    void SetGLMaterialDiffuseColor(TCullFaceMode face, TVector4f diffuse);
    void SetGLMaterialAlphaChannel(TCullFaceMode face, float alpha);
    void ResetGLMaterialColors();
    [[nodiscard]] TVector4f MaterialEmission(TCullFaceMode face) const { return Face(face).Emission; }
    [[nodiscard]] TVector4f MaterialAmbient(TCullFaceMode face) const { return Face(face).Ambient; }
    [[nodiscard]] TVector4f MaterialDiffuse(TCullFaceMode face) const { return Face(face).Diffuse; }
    [[nodiscard]] TVector4f MaterialSpecular(TCullFaceMode face) const { return Face(face).Specular; }
    [[nodiscard]] GLint MaterialShininess(TCullFaceMode face) const { return FFrontBackShininess[FaceIndex(face)]; }

    // Lights.
    void SetLightEnabling(int i, bool on);
    void SetLightAmbient(int i, TVector4f value);
    void SetLightDiffuse(int i, TVector4f value);
    void SetLightSpecular(int i, TVector4f value);
    // A fourth component of 0 makes the light directional: (0, 0, 1, 0) shines from infinitely far
    // along the z axis.
    void SetLightPosition(int i, TVector4f value);
    void SetLightSpotDirection(int i, TVector3f value);
    // OpenGL accepts 0 to 90 degrees, or exactly 180 for a light without a cone.
    void SetSpotCutoff(int i, float degrees);
    void SetSpotExponent(int i, float value);
    // The three attenuation terms divide the light by constant + linear * d + quadratic * d * d.
    // With 1, 0 and 0.25 at distance 2 that is 1 / (1 + 0 + 1), or half strength.
    void SetConstantAtten(int i, float value);
    void SetLinearAtten(int i, float value);
    void SetQuadAtten(int i, float value);
    [[nodiscard]] bool LightEnabling(int i) const { return FLightEnabling[std::size_t(i)]; }
    [[nodiscard]] int LightNumber() const { return FLightNumber; }
    // Returns a reference to the cache's own array, so a caller who needs the list to stay fixed
    // must copy it.
    [[nodiscard]] const std::array<int, cMaxLights>& LightIndices() const { return FLightIndices; }
    [[nodiscard]] TVector4f LightDiffuse(int i) const { return FLightStates.Diffuse[std::size_t(i)]; }
    [[nodiscard]] TVector4f LightPosition(int i) const { return FLightStates.Position[std::size_t(i)]; }
    [[nodiscard]] float SpotCutoff(int i) const { return FSpotCutoff[std::size_t(i)]; }
    /// The enabled lights packed into slots 0..n-1 (at most eight).
    [[nodiscard]] const TShaderLightStates& GetLightStateAsAddress();
    // Receives the cache itself, so one handler can serve several contexts.
    TOnLightsChanged FOnLightsChanged;
    [[nodiscard]] bool FixedFunctionPipeLight() const { return FFFPLight; }
    // A forward context has no fixed-function lighting, so a request for true is stored as false
    // there. The context flag is tested only at the moment of this call.
    void SetFixedFunctionPipeLight(bool value) { FFFPLight = value && !FForwardContext; }

    // Buffers, programs, framebuffers.
    void SetArrayBufferBinding(GLuint name);
    void SetElementBufferBinding(GLuint name);
    // OpenGL keeps the element buffer binding inside the vertex array object, so binding another
    // array also changes which element buffer is in force. The array buffer binding is not part of
    // that object.
    void SetVertexArrayBinding(GLuint name);
    void SetTextureBufferBinding(GLuint name);
    void SetCopyReadBufferBinding(GLuint name);
    void SetCopyWriteBufferBinding(GLuint name);
    void SetPixelPackBufferBinding(GLuint name);
    void SetPixelUnpackBufferBinding(GLuint name);
    void SetUniformBufferBinding(GLuint name);
    void SetTransformFeedbackBufferBinding(GLuint name);
    // Binding to an indexed slot also replaces the general binding of the same target in OpenGL,
    // so the two kinds of mirror are linked. A size of 0 is not a valid range for OpenGL.
    void SetBufferIndexedBinding(GLuint buffer, TGLBufferBindingTarget target, int index, GLintptr offset = 0,
                                 GLsizeiptr size = 0);
    void SetCurrentProgram(GLuint name);
    void SetDrawFrameBuffer(GLuint name);
    void SetReadFrameBuffer(GLuint name);
    void SetRenderBuffer(GLuint name);
    // There is no separate mirror field for this one: OpenGL's common framebuffer target stands
    // for both the draw and the read binding.
    void SetFrameBuffer(GLuint name);
    void SetCurrentVertexAttrib(int index, TVector4f value);
    void SetProvokingVertex(GLenum mode);
    [[nodiscard]] GLuint ArrayBufferBinding() const { return FArrayBufferBinding; }
    [[nodiscard]] GLuint ElementBufferBinding() const { return FElementBufferBinding; }
    [[nodiscard]] GLuint PixelUnpackBufferBinding() const { return FPixelUnpackBufferBinding; }
    [[nodiscard]] GLuint PixelPackBufferBinding() const { return FPixelPackBufferBinding; }
    [[nodiscard]] GLuint CurrentProgram() const { return FCurrentProgram; }
    [[nodiscard]] GLuint DrawFrameBuffer() const { return FDrawFrameBuffer; }

    // Blending per draw buffer is mirrored in FEnableBlend, apart from the stBlend bit that
    // IsEnabled reads.
    void SetEnableBlend(int buffer, bool on);
    void SetColorWriteMask(int buffer, TColorMask mask);
    void SetEnableClipDistance(int index, bool on);
    void SetEnablePrimitiveRestart(bool on);
    // The index value that ends one strip and starts the next while restart is enabled. With
    // 65535, the strip indices 0 1 2 65535 3 4 5 draw two separate triangles.
    void SetPrimitiveRestartIndex(GLuint index);
    // Multisample, program point size and seamless cube-map switches (bindings: no list recording).
    void SetEnableSampleAlphaToCoverage(bool on);
    void SetEnableSampleCoverage(bool on);
    void SetEnableSampleMask(bool on);
    void SetEnableSampleAlphaToOne(bool on);
    // When on, the point size comes from the shader's gl_PointSize and the value from SetPointSize
    // is not used.
    void SetEnableProgramPointSize(bool on);
    void SetEnableTextureCubeMapSeamless(bool on);
    [[nodiscard]] bool EnableSampleAlphaToCoverage() const { return FEnableSampleAlphaToCoverage; }
    [[nodiscard]] bool EnableSampleCoverage() const { return FEnableSampleCoverage; }
    [[nodiscard]] bool EnableSampleMask() const { return FEnableSampleMask; }
    [[nodiscard]] bool EnableSampleAlphaToOne() const { return FEnableSampleAlphaToOne; }
    [[nodiscard]] bool EnableProgramPointSize() const { return FEnableProgramPointSize; }
    [[nodiscard]] bool EnableTextureCubeMapSeamless() const { return FEnableTextureCubeMapSeamless; }

    // Pixel store (unpack and pack).
    struct TPixelStore
    {
        bool SwapBytes = false, LSBFirst = false;
        // The defaults are OpenGL's own. A RowLength or ImageHeight of 0 means "the same as the
        // transferred image", not an empty row or image.
        GLint ImageHeight = 0, SkipImages = 0, RowLength = 0, SkipRows = 0, SkipPixels = 0, Alignment = 4;
    };
    // Each row starts at a multiple of this many bytes; OpenGL accepts 1, 2, 4 and 8. Three RGB
    // byte pixels take 9 bytes, so with 4 the next row begins at byte 12.
    void SetUnpackAlignment(GLint value);
    void SetUnpackRowLength(GLint value);
    // Skips select a sub-rectangle of a larger image. With a row length of 100, 2 skipped rows and
    // 5 skipped pixels, reading starts at pixel 205.
    void SetUnpackSkipRows(GLint value);
    void SetUnpackSkipPixels(GLint value);
    void SetUnpackSwapBytes(bool value);
    void SetUnpackLSBFirst(bool value);
    void SetUnpackImageHeight(GLint value);
    void SetUnpackSkipImages(GLint value);
    // The pack values govern data OpenGL writes out, as in glReadPixels; the unpack values govern
    // data it reads in, as in texture uploads.
    void SetPackAlignment(GLint value);
    void SetPackRowLength(GLint value);
    void SetPackSkipRows(GLint value);
    void SetPackSkipPixels(GLint value);
    void SetPackSwapBytes(bool value);
    void SetPackLSBFirst(bool value);
    void SetPackImageHeight(GLint value);
    void SetPackSkipImages(GLint value);
    [[nodiscard]] const TPixelStore& Unpack() const { return FUnpack; }
    [[nodiscard]] const TPixelStore& Pack() const { return FPack; }

    // Attribute stack, queries, lists.
    void PushAttrib(TGLStateTypes types);
    // Each pop needs an earlier push, since OpenGL reports a stack underflow otherwise.
    void PopAttrib();
    void BeginQuery(TQueryType type, GLuint name);
    // Takes only the type, because OpenGL allows one active query per target and ends whichever is
    // running there.
    void EndQuery(TQueryType type);
    [[nodiscard]] GLuint CurrentQuery(TQueryType type) const { return FCurrentQuery[std::size_t(type)]; }
    // OpenGL does not allow a second list to be started before EndList. The mode decides whether
    // commands are only compiled or also executed at once.
    void NewList(GLuint name, GLenum mode);
    void EndList();
    void CallList(GLuint name);
    [[nodiscard]] bool InsideList() const { return FInsideList; }
    [[nodiscard]] std::size_t ListStatesLength() const { return FListStates.size(); }
    [[nodiscard]] TGLStateTypes ListStates(GLuint name) const;

    // Resets.
    void ResetGLTexture(int unit);
    void ResetGLCurrentTexture();
    void ResetAll();

    [[nodiscard]] bool ForwardContext() const { return FForwardContext; }
    void SetForwardContext(bool value);

    // Limits, queried once.
    [[nodiscard]] GLint MaxLights();
    // The limit getters are not const because they store the answer in a field. The first call
    // therefore needs the context current.
    [[nodiscard]] GLint MaxTextureSize();
    [[nodiscard]] GLint Max3DTextureSize();
    [[nodiscard]] GLint MaxCubeTextureSize();
    [[nodiscard]] GLint MaxArrayTextureSize();
    /// Texture image units, bounded by the cache's 48 units.
    [[nodiscard]] GLint MaxTextureImageUnits();
    /// Fixed-function texture units (coordinate sets and matrices), bounded by 48.
    [[nodiscard]] GLint MaxTextureUnits();
    [[nodiscard]] GLint MaxSamples();
    [[nodiscard]] float MaxTextureAnisotropy();

private:
    struct TFaceColors
    {
        // These are OpenGL's initial material values, so an untouched mirror agrees with a new
        // context.
        TVector4f Emission{0, 0, 0, 1}, Ambient{0.2f, 0.2f, 0.2f, 1}, Diffuse{0.8f, 0.8f, 0.8f, 1},
            Specular{0, 0, 0, 1};
    };
    // Chooses between two stored faces while the enum has three values. cmFrontAndBack is
    // numerically 2, past the end of the arrays, so a face must never be cast straight to an
    // index.
    static std::size_t FaceIndex(TCullFaceMode face);
    const TFaceColors& Face(TCullFaceMode face) const { return FFrontBackColors[FaceIndex(face)]; }
    /// Rule L: false when nothing is to be called; records the group inside a list, else stores.
    template <typename T>
    bool ListAware(T& mirror, const T& value, TGLStateType group);
    // Takes no group, unlike ListAware: OpenGL executes object bindings such as glBindBuffer
    // immediately instead of compiling them into a list, so there is nothing to bracket.
    template <typename T>
    bool Binding(T& mirror, const T& value);
    void Record(TGLStateType group);
    void LightsChanged();
    GLint QueryLimit(GLint& cache, GLenum what);
    // The mirror field is passed by reference so that the same helper can serve both FUnpack and
    // FPack.
    void SetPixelStore(GLint& mirror, GLint value, GLenum what);
    void SetPixelStoreFlag(bool& mirror, bool value, GLenum what);
    /// Rule B for a plain capability switch.
    void SetCapabilitySwitch(bool& mirror, bool on, GLenum capability);

    std::array<TFaceColors, 2> FFrontBackColors{};
    std::array<GLint, 2> FFrontBackShininess{0, 0};
    TComparisonFunction FAlphaFunc = TComparisonFunction::cfAlways;
    float FAlphaRef = 0;

    GLint FMaxLights = 0;
    std::array<bool, cMaxLights> FLightEnabling{};
    std::array<int, cMaxLights> FLightIndices{};
    int FLightNumber = 0;
    // Indexed by light number, with sixteen entries per property, whereas FShaderLightStates is
    // indexed by packed slot and has eight. The two indices are not interchangeable.
    struct TLightArrays
    {
        std::array<TVector4f, cMaxLights> Position, Ambient, Diffuse, Specular, SpotDirection, SpotCosCutoffExponent,
            Attenuation;
    } FLightStates;
    std::array<float, cMaxLights> FSpotCutoff{};
    TShaderLightStates FShaderLightStates{};
    // Starts true because FShaderLightStates has not yet been packed from FLightStates.
    bool FShaderLightStatesChanged = true;
    bool FFFPLight = true;

    std::uint32_t FStates = 0;
    bool FColorWriting = false;
    bool FForwardContext = false;
    bool FInsideList = false;
    // Each element is a set of attribute groups: 0x2004 has bits 2 and 13, so it stands for
    // sttLine and sttEnable.
    std::vector<TGLStateTypes> FListStates;
    std::size_t FCurrentList = 0;

    // Starts false throughout, so no unit is assumed to hold the identity.
    std::array<bool, cMaxTextureUnits> FTextureMatrixIsIdentity{};
    std::array<std::array<GLuint, cTextureTargetCountOfCache>, cMaxTextureUnits> FTextureBinding{};
    std::array<std::array<double, cTextureTargetCountOfCache>, cMaxTextureUnits> FTextureBindingTime{};
    std::array<GLuint, cMaxTextureUnits> FSamplerBinding{};
    int FActiveTexture = 0;
    std::array<std::array<bool, cTextureTargetCountOfCache>, cMaxTextureUnits> FActiveTextureEnabling{};

    GLuint FVertexArrayBinding = 0, FArrayBufferBinding = 0, FElementBufferBinding = 0, FTextureBufferBinding = 0,
           FCopyReadBufferBinding = 0, FCopyWriteBufferBinding = 0, FPixelPackBufferBinding = 0,
           FPixelUnpackBufferBinding = 0, FUniformBufferBinding = 0, FTransformFeedbackBufferBinding = 0;
    GLuint FCurrentProgram = 0, FDrawFrameBuffer = 0, FReadFrameBuffer = 0, FRenderBuffer = 0;
    std::array<TVector4f, cMaxVertexAttribs> FCurrentVertexAttrib{};
    std::array<GLuint, 5> FCurrentQuery{};

    bool FEnablePrimitiveRestart = false;
    bool FEnableSampleAlphaToCoverage = false, FEnableSampleCoverage = false, FEnableSampleMask = false,
         FEnableSampleAlphaToOne = false, FEnableProgramPointSize = false,
         FEnableTextureCubeMapSeamless = false;
    GLuint FPrimitiveRestartIndex = 0;
    // OpenGL's initial viewport is the size of the window, not these zeros, so read the mirror
    // only after a viewport has been set.
    TVector4i FViewPort{0, 0, 0, 0};
    std::array<double, 2> FDepthRange{0, 1};
    std::array<bool, cMaxClipDistances> FEnableClipDistance{};
    GLenum FClampReadColor = 0x891A; // GL_FIXED_ONLY
    GLenum FProvokingVertex = 0x8E4E; // GL_LAST_VERTEX_CONVENTION
    float FPointSize = 1, FPointFadeThresholdSize = 1;
    GLenum FPointSpriteCoordOrigin = 0x8CA2; // GL_UPPER_LEFT
    float FLineWidth = 1;
    GLint FLineStippleFactor = 1;
    GLushort FLineStipplePattern = 0xFFFF;
    TCullFaceMode FCullFaceMode = TCullFaceMode::cmBack;
    TFaceWinding FFrontFace = TFaceWinding::fwCounterClockWise;
    TPolygonMode FPolygonMode = TPolygonMode::pmFill;
    float FPolygonOffsetFactor = 0, FPolygonOffsetUnits = 0;
    float FSampleCoverageValue = 1;
    bool FSampleCoverageInvert = false;
    // Has no initialiser here, as with FColorWriteMask below, so its starting contents depend on
    // the constructor.
    std::array<GLbitfield, 16> FSampleMaskValue;

    TVector4i FScissorBox{0, 0, 0, 0};
    // Two copies are kept because OpenGL tests front and back faces separately. The defaults pass
    // every fragment and leave the stencil buffer unchanged.
    struct TStencilFace
    {
        TComparisonFunction Func = TComparisonFunction::cfAlways;
        GLuint ValueMask = 0xFFFFFFFFu;
        GLint Ref = 0;
        TStencilOp Fail = TStencilOp::soKeep, ZFail = TStencilOp::soKeep, ZPass = TStencilOp::soKeep;
    };
    std::array<TStencilFace, 2> FStencil{};
    TComparisonFunction FDepthFunc = TComparisonFunction::cfLess;
    std::array<bool, cMaxDrawBuffers> FEnableBlend{};
    // One for the source and zero for the destination: the new colour simply replaces the old,
    // even with blending enabled.
    TBlendFunction FBlendSrcRGB = TBlendFunction::bfOne, FBlendSrcAlpha = TBlendFunction::bfOne;
    TDstBlendFunction FBlendDstRGB = TBlendFunction::bfZero, FBlendDstAlpha = TBlendFunction::bfZero;
    TBlendEquation FBlendEquationRGB = TBlendEquation::beAdd, FBlendEquationAlpha = TBlendEquation::beAdd;
    TVector4f FBlendColor{0, 0, 0, 0};
    TLogicOp FLogicOpMode = TLogicOp::loCopy;
    std::array<TColorMask, cMaxDrawBuffers> FColorWriteMask;
    bool FDepthWriteMask = true;
    GLuint FStencilWriteMask = 0xFFFFFFFFu, FStencilBackWriteMask = 0xFFFFFFFFu;
    TVector4f FColorClearValue{0, 0, 0, 0};
    double FDepthClearValue = 1;
    GLint FStencilClearValue = 0;

    TPixelStore FUnpack, FPack;

    // Zero stands for "not asked yet", which works because a real limit here is expected to be
    // positive.
    GLint FMaxTextureSize = 0, FMax3DTextureSize = 0, FMaxCubeTextureSize = 0, FMaxArrayTextureSize = 0,
          FMaxTextureImageUnits = 0, FMaxSamples = 0, FMaxTextureUnits = 0;
    // A float, so it does not fit QueryLimit, whose cache argument is a GLint reference.
    float FMaxTextureAnisotropy = 0;

    THintType FTextureCompressionHint = THintType::hintDontCare, FPolygonSmoothHint = THintType::hintDontCare,
              FFragmentShaderDerivitiveHint = THintType::hintDontCare, FLineSmoothHint = THintType::hintDontCare,
              FMultisampleFilterHint = THintType::hintDontCare;
};

} // namespace tl::render
