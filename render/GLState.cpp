/*
 * Mirrors OpenGL state in memory and skips GL calls that would set a value the mirror already
 * holds. Setters follow one of two patterns: that of ListAware, which inside a display list notes
 * the touched state group, leaves the mirror alone and lets the call be compiled, and that of
 * Binding, which compares and updates whether or not a list is open. CallList wraps a list in an
 * attribute push and pop covering the noted groups, so GL still matches the mirrors afterwards.
 * Light setters also feed a packed copy for shaders, rebuilt on demand. GL state changed behind
 * the cache makes its mirrors stale; ResetAll resends a few groups without comparing.
 */
#include "render/GLState.h"

#include "foundation/Assert.h"
#include "foundation/GLCrossPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tl::render {

namespace {

// Indexed by the ordinal of TGLState, which is also the bit number in FStates. The order here, in
// cStateDeprecated and in the enum must stay the same; an entry inserted in one place alone would
// switch the wrong capability.
constexpr GLenum cStateCaps[cGLStateCount] = {
    GL_ALPHA_TEST,           GL_AUTO_NORMAL,         GL_BLEND,          GL_COLOR_MATERIAL,     GL_CULL_FACE,
    GL_DEPTH_TEST,           GL_DITHER,              GL_FOG,            GL_LIGHTING,           GL_LINE_SMOOTH,
    GL_LINE_STIPPLE,         GL_INDEX_LOGIC_OP,      GL_COLOR_LOGIC_OP, GL_NORMALIZE,          GL_POINT_SMOOTH,
    GL_POINT_SPRITE,         GL_POLYGON_SMOOTH,      GL_POLYGON_STIPPLE, GL_SCISSOR_TEST,      GL_STENCIL_TEST,
    GL_POLYGON_OFFSET_POINT, GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_FILL, GL_DEPTH_CLAMP};
// Parallel to cStateCaps: true marks a capability that a forward context is not asked for. Enable,
// Disable and their Perform variants return early on it, leaving both GL and FStates unchanged.
constexpr bool cStateDeprecated[cGLStateCount] = {true,  true,  false, true,  false, false, false, true,
                                                  true,  true,  true,  true,  false, true,  true,  true,
                                                  true,  true,  false, false, false, false, false, false};
// Indexed by the ordinal of TGLStateType, the same number StateTypeBit turns into a mask bit.
// AttribBits translates such masks for glPushAttrib, so a misplaced entry would save the wrong
// group around a display list.
constexpr GLbitfield cAttribBits[cGLStateTypeCount] = {
    GL_CURRENT_BIT,  GL_POINT_BIT,   GL_LINE_BIT,     GL_POLYGON_BIT,     GL_POLYGON_STIPPLE_BIT, GL_PIXEL_MODE_BIT,
    GL_LIGHTING_BIT, GL_FOG_BIT,     GL_DEPTH_BUFFER_BIT, GL_ACCUM_BUFFER_BIT, GL_STENCIL_BUFFER_BIT,
    GL_VIEWPORT_BIT, GL_TRANSFORM_BIT, GL_ENABLE_BIT,  GL_COLOR_BUFFER_BIT, GL_HINT_BIT,         GL_EVAL_BIT,
    GL_LIST_BIT,     GL_TEXTURE_BIT, GL_SCISSOR_BIT,  GL_MULTISAMPLE_BIT};
// GL targets of the texture targets, by ordinal; 0 for ttNoShape.
constexpr GLenum cTargetEnums[cTextureTargetCountOfCache] = {
    0, GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_1D_ARRAY, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_RECTANGLE,
    GL_TEXTURE_BUFFER, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_2D_MULTISAMPLE_ARRAY,
    GL_TEXTURE_CUBE_MAP_ARRAY};
// Targets that glEnable accepts in the fixed-function pipeline.
constexpr bool cTargetEnableable[cTextureTargetCountOfCache] = {false, true,  true,  true,  false, false,
                                                               true,  false, true,  false, false, false};

// Exact comparison, component by component. A NaN component equals nothing, itself included, so
// such a value counts as a change at each request and is sent again. 0 and -0 count as equal.
bool Same(const TVector4f& a, const TVector4f& b)
{
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}
bool Same(const TVector4i& a, const TVector4i& b)
{
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}
// Fallback for types with their own operator==, such as enums, numbers, bools and std::array. The
// two vector overloads above win for their types because a non-template match is preferred.
template <typename T>
bool Same(const T& a, const T& b)
{
    return a == b;
}

// Maps whatever is not cmFront to GL_BACK, cmFrontAndBack included. The material setters pass the
// face through FaceIndex first, whose assertion refuses anything but a single face.
GLenum FaceGL(TCullFaceMode face)
{
    return face == TCullFaceMode::cmFront ? GL_FRONT : GL_BACK;
}

// Asks CurrentGL at each use instead of holding a pointer, so the calls go to whatever that
// returns at the time. The mirrors are valid for one context's state, so that context must be the
// current one when a setter runs.
TGLExtensionsAndEntryPoints& gl()
{
    return CurrentGL();
}

// Ordinal of a target as an array index, without a range check. Index 0 is ttNoShape, which has no
// GL target; loops over real targets therefore start at 1.
std::size_t T(TGLTextureTarget target)
{
    return std::size_t(target);
}

} // namespace

// Bit i of the mask selects entry i of the table. With bits 0 and 2 set (value 5) the result is
// GL_CURRENT_BIT | GL_LINE_BIT; an empty mask gives 0.
GLbitfield AttribBits(TGLStateTypes types)
{
    GLbitfield bits = 0;
    for (int i = 0; i < cGLStateTypeCount; ++i)
        if (types & (1u << unsigned(i)))
            bits |= cAttribBits[i];
    return bits;
}

GLenum GLStateCapability(TGLState state)
{
    return cStateCaps[int(state)];
}

// Table lookup by ordinal, like the converters after it: the enum must list its members in this
// order, and the ordinal is not range checked. GL_ALWAYS comes second here, unlike in GL's own
// numbering, so adding the ordinal to GL_NEVER would not work.
GLenum ComparisonFunctionToGL(TComparisonFunction f)
{
    constexpr GLenum v[] = {GL_NEVER, GL_ALWAYS, GL_LESS, GL_LEQUAL, GL_EQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};
    return v[int(f)];
}

GLenum StencilOpToGL(TStencilOp op)
{
    constexpr GLenum v[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return v[int(op)];
}

// Serves source and destination factors alike. The table has 15 entries in enum order, with
// GL_SRC_ALPHA_SATURATE last.
GLenum BlendFunctionToGL(TBlendFunction f)
{
    constexpr GLenum v[] = {GL_ZERO,
                            GL_ONE,
                            GL_SRC_COLOR,
                            GL_ONE_MINUS_SRC_COLOR,
                            GL_DST_COLOR,
                            GL_ONE_MINUS_DST_COLOR,
                            GL_SRC_ALPHA,
                            GL_ONE_MINUS_SRC_ALPHA,
                            GL_DST_ALPHA,
                            GL_ONE_MINUS_DST_ALPHA,
                            GL_CONSTANT_COLOR,
                            GL_ONE_MINUS_CONSTANT_COLOR,
                            GL_CONSTANT_ALPHA,
                            GL_ONE_MINUS_CONSTANT_ALPHA,
                            GL_SRC_ALPHA_SATURATE};
    return v[int(f)];
}

GLenum BlendEquationToGL(TBlendEquation e)
{
    constexpr GLenum v[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    return v[int(e)];
}

// Works by addition, so TLogicOp must keep GL's own order without gaps. Ordinal 3, for example,
// gives GL_CLEAR + 3, which is GL_COPY.
GLenum LogicOpToGL(TLogicOp op)
{
    return GLenum(GL_CLEAR + int(op)); // the sixteen logic operations are consecutive from GL_CLEAR
}

GLenum HintToGL(THintType h)
{
    constexpr GLenum v[] = {GL_DONT_CARE, GL_FASTEST, GL_NICEST};
    return v[int(h)];
}

GLenum PolygonModeToGL(TPolygonMode m)
{
    constexpr GLenum v[] = {GL_FILL, GL_LINE, GL_POINT};
    return v[int(m)];
}

// Unlike FaceGL this one knows cmFrontAndBack, which the culling mode and the separate stencil
// calls need.
GLenum CullFaceModeToGL(TCullFaceMode m)
{
    constexpr GLenum v[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
    return v[int(m)];
}

// Gives 0 for ttNoShape, which is no valid GL target, so a caller has to rule that case out before
// passing the result to GL.
GLenum TextureTargetGLEnum(TGLTextureTarget target)
{
    TL_ASSERT(T(target) < std::size_t(cTextureTargetCountOfCache), "texture target");
    return cTargetEnums[T(target)];
}

// Sets the mirrors to starting values without making a GL call, so it needs no current context.
// FListStates begins with 128 zeroed entries; it must not be empty, because NewList and CallList
// grow it by doubling and a size of 0 would stay 0 forever.
TGLStateCache::TGLStateCache() : FListStates(128, 0)
{
    // All 32 bits set lets each sample through.
    FSampleMaskValue.fill(0xFFFFFFFFu);
    FColorWriteMask.fill(cColorMaskAll);
    // False means "not known to be identity", so the first ResetAllGLTextureMatrix loads the
    // identity into the units it covers instead of trusting what GL holds.
    FTextureMatrixIsIdentity.fill(false);
    for (auto& p : FLightStates.Position)
        p = {0, 0, 1, 0};
    for (int i = 0; i < cMaxLights; ++i) {
        const std::size_t k = std::size_t(i);
        FLightStates.Position[k] = {0, 0, 0, 0};
        FLightStates.Ambient[k] = {0, 0, 0, 1};
        // Light 0 starts with white diffuse and specular, the others with black, as GL's own
        // initial state has it. If these differed from GL, the first request for the mirrored
        // value would be skipped though GL holds another one.
        FLightStates.Diffuse[k] = i == 0 ? TVector4f{1, 1, 1, 1} : TVector4f{0, 0, 0, 1};
        FLightStates.Specular[k] = i == 0 ? TVector4f{1, 1, 1, 1} : TVector4f{0, 0, 0, 1};
        FLightStates.SpotDirection[k] = {0, 0, -1, 0};
        // X holds the cosine of the cutoff angle and Y the spot exponent. -1 is cos 180 degrees
        // and so agrees with the cutoff of 180 stored in FSpotCutoff below; the two must be
        // changed together.
        FLightStates.SpotCosCutoffExponent[k] = {-1, 0, 0, 0};
        FLightStates.Attenuation[k] = {0, 0, 0, 0};
        FSpotCutoff[k] = 180;
    }
}

// Index of a face in the per-face arrays: 0 front, 1 back. cmFrontAndBack names no single entry
// and is refused, so callers that accept it must test for it first.
std::size_t TGLStateCache::FaceIndex(TCullFaceMode face)
{
    TL_ASSERT(face == TCullFaceMode::cmFront || face == TCullFaceMode::cmBack, "Only cmFront or cmBack supported");
    return face == TCullFaceMode::cmFront ? 0 : 1;
}

// Notes that the list being compiled touches this group. Valid between NewList and EndList:
// NewList has set FCurrentList and made FListStates large enough for it.
void TGLStateCache::Record(TGLStateType group)
{
    FListStates[FCurrentList] |= StateTypeBit(group);
}

// Decides whether the caller must send its GL call: true means send. Outside a list it compares,
// stores and reports a change. Inside a list it records the group and reports true even for an
// equal value, because the list may later run when GL holds something else. The mirror stays as it
// was then, since compiling does not change GL's current state.
template <typename T>
bool TGLStateCache::ListAware(T& mirror, const T& value, TGLStateType group)
{
    if (FInsideList) {
        Record(group);
        return true;
    }
    if (Same(mirror, value))
        return false;
    mirror = value;
    return true;
}

// Like ListAware but blind to display lists: an equal value is skipped and a new one is mirrored
// even while a list is being compiled. That suits calls GL carries out at once instead of
// compiling, such as glBindBuffer and glPixelStore. Nothing is recorded for CallList, so a value
// set this way is not covered by its attribute push.
template <typename T>
bool TGLStateCache::Binding(T& mirror, const T& value)
{
    if (Same(mirror, value))
        return false;
    mirror = value;
    return true;
}

// Capabilities ----------------------------------------------------------------------------------------

void TGLStateCache::Enable(TGLState state)
{
    if (FForwardContext && cStateDeprecated[int(state)])
        return;
    const std::uint32_t bit = 1u << unsigned(state);
    // Already on and no list open: nothing to do. Inside a list the call goes through regardless,
    // as the state at the time the list is run is unknown.
    if ((FStates & bit) && !FInsideList)
        return;
    if (FInsideList)
        Record(TGLStateType::sttEnable);
    else
        FStates |= bit;
    gl().Enable(cStateCaps[int(state)]);
}

// The counterpart of Enable with the same skipping rules, plus one extra duty: switching off
// stColorMaterial makes GL's material agree with the mirror again.
void TGLStateCache::Disable(TGLState state)
{
    if (FForwardContext && cStateDeprecated[int(state)])
        return;
    const std::uint32_t bit = 1u << unsigned(state);
    if (!(FStates & bit) && !FInsideList)
        return;
    if (FInsideList)
        Record(TGLStateType::sttEnable);
    else
        FStates &= ~bit;
    gl().Disable(cStateCaps[int(state)]);
    if (state == TGLState::stColorMaterial) {
        // While a list is compiled the materials are not resent; the lighting group is recorded
        // instead, so CallList saves and restores the lighting state, materials included, around
        // the list.
        if (FInsideList) {
            Record(TGLStateType::sttLighting);
            return;
        }
        // Colour tracking has overwritten the material: give GL the mirrored values back.
        const GLenum faces[2] = {GL_FRONT, GL_BACK};
        // Goes to GL directly rather than through SetGLMaterialColors: there the requested values
        // would equal the mirror and be skipped, leaving the tracked colour in place. Index 0 is
        // the front face and 1 the back, as FaceIndex assigns them.
        for (std::size_t f = 0; f < 2; ++f) {
            gl().Materialfv(faces[f], GL_EMISSION, &FFrontBackColors[f].Emission.X);
            gl().Materialfv(faces[f], GL_AMBIENT, &FFrontBackColors[f].Ambient.X);
            gl().Materialfv(faces[f], GL_DIFFUSE, &FFrontBackColors[f].Diffuse.X);
            gl().Materialfv(faces[f], GL_SPECULAR, &FFrontBackColors[f].Specular.X);
            gl().Materiali(faces[f], GL_SHININESS, FFrontBackShininess[f]);
        }
    }
}

// Sends the call even when the mirror says the state is on, and updates the mirror without looking
// at an open list. Use it when GL may have been changed behind the cache; Enable would trust the
// mirror and skip.
void TGLStateCache::PerformEnable(TGLState state)
{
    if (FForwardContext && cStateDeprecated[int(state)])
        return;
    FStates |= 1u << unsigned(state);
    gl().Enable(cStateCaps[int(state)]);
}

// The unconditional form of Disable. It does not send the mirrored materials back after
// stColorMaterial as Disable does.
void TGLStateCache::PerformDisable(TGLState state)
{
    if (FForwardContext && cStateDeprecated[int(state)])
        return;
    FStates &= ~(1u << unsigned(state));
    gl().Disable(cStateCaps[int(state)]);
}

// Textures --------------------------------------------------------------------------------------------

void TGLStateCache::SetActiveTexture(int unit)
{
    TL_ASSERT(unit >= 0 && unit < cMaxTextureUnits, "texture unit");
    if (!gl().ARB_multitexture && !gl().VERSION_1_3)
        return;
    if (ListAware(FActiveTexture, unit, TGLStateType::sttTexture))
        gl().ActiveTexture(GLenum(GL_TEXTURE0 + unit));
}

// Binds on the given unit and leaves the active unit as it found it. ttNoShape is ignored; a name
// already mirrored for that unit and target costs no GL call.
void TGLStateCache::SetTextureBinding(int unit, TGLTextureTarget target, GLuint name)
{
    if (T(target) == 0)
        return;
    TL_ASSERT(unit >= 0 && unit < cMaxTextureUnits && T(target) < std::size_t(cTextureTargetCountOfCache),
              "texture unit or target");
    const std::size_t u = std::size_t(unit);
    // Stamped before the comparison, so the time tells when the binding was last requested, not
    // when GL was last called.
    FTextureBindingTime[u][T(target)] = tl::foundation::ElapsedMilliseconds();
    GLuint& mirror = FTextureBinding[u][T(target)];
    if (!FInsideList && mirror == name)
        return;
    if (FInsideList)
        Record(TGLStateType::sttTexture);
    else
        mirror = name;
    // SetActiveTexture skips both switches when the unit is already active. Inside a list
    // FActiveTexture does not move, so both switches are compiled and the list puts back the unit
    // that was active when it was built.
    const int previous = FActiveTexture;
    SetActiveTexture(unit);
    gl().BindTexture(cTargetEnums[T(target)], name);
    SetActiveTexture(previous);
}

GLuint TGLStateCache::TextureBinding(int unit, TGLTextureTarget target) const
{
    return FTextureBinding[std::size_t(unit)][T(target)];
}

double TGLStateCache::TextureBindingTime(int unit, TGLTextureTarget target) const
{
    return FTextureBindingTime[std::size_t(unit)][T(target)];
}

// To be used when a texture name goes away. GL can hand out a deleted name again; if the mirror
// still held it, binding the new texture would look like a repeat and be skipped.
void TGLStateCache::ForgetTextureName(GLuint name)
{
    // Every unit the cache mirrors, whatever the context reports: a binding anywhere must go.
    for (auto& unit : FTextureBinding)
        for (GLuint& bound : unit)
            if (bound == name)
                bound = 0;
}

// Switches fixed-function texturing for the active unit. Targets that glEnable does not accept,
// such as arrays and buffers, are ignored, and so is the whole request in a forward context.
void TGLStateCache::SetActiveTextureEnabled(TGLTextureTarget target, bool on)
{
    if (FForwardContext || !cTargetEnableable[T(target)])
        return;
    // The mirror is kept per unit, since GL holds these switches separately for each texture unit.
    // FActiveTexture must therefore be right before this is called.
    bool& mirror = FActiveTextureEnabling[std::size_t(FActiveTexture)][T(target)];
    if (!ListAware(mirror, on, TGLStateType::sttEnable))
        return;
    if (on)
        gl().Enable(cTargetEnums[T(target)]);
    else
        gl().Disable(cTargetEnums[T(target)]);
}

bool TGLStateCache::ActiveTextureEnabled(TGLTextureTarget target) const
{
    return FActiveTextureEnabling[std::size_t(FActiveTexture)][T(target)];
}

// Takes the unit as an argument of the GL call, so the active unit plays no part. A unit out of
// range is ignored here, whereas SetTextureBinding asserts.
void TGLStateCache::SetSamplerBinding(int unit, GLuint sampler)
{
    if (unit < 0 || unit >= cMaxTextureUnits)
        return;
    if (ListAware(FSamplerBinding[std::size_t(unit)], sampler, TGLStateType::sttTexture))
        gl().BindSampler(GLuint(unit), sampler);
}

// Loads the matrix for the active unit without comparing; only the fact that it may no longer be
// the identity is mirrored. The sixteen floats are read from matrix.X.X onward, so TMatrix4f must
// store its rows without gaps.
void TGLStateCache::SetGLTextureMatrix(const TMatrix4f& matrix)
{
    if (FForwardContext)
        return;
    if (FInsideList)
        Record(TGLStateType::sttTransform);
    else
        FTextureMatrixIsIdentity[std::size_t(FActiveTexture)] = false;
    gl().MatrixMode(GL_TEXTURE);
    gl().LoadMatrixf(&matrix.X.X);
    // The code here leaves GL in modelview mode between calls; a texture mode left behind would
    // send later matrix calls to the texture matrix.
    gl().MatrixMode(GL_MODELVIEW);
}

void TGLStateCache::ResetGLTextureMatrix()
{
    if (FForwardContext)
        return;
    gl().MatrixMode(GL_TEXTURE);
    gl().LoadIdentity();
    // Lets ResetAllGLTextureMatrix pass over this unit until SetGLTextureMatrix clears the flag
    // again.
    FTextureMatrixIsIdentity[std::size_t(FActiveTexture)] = true;
    gl().MatrixMode(GL_MODELVIEW);
}

// Loads the identity into the units whose flag is not set. With 4 units of which unit 2 alone was
// given a matrix, GL sees one switch to unit 2, one matrix mode change, one load, and the way
// back. If no unit needs it, no matrix call is made.
void TGLStateCache::ResetAllGLTextureMatrix()
{
    if (FForwardContext)
        return;
    const int previous = FActiveTexture;
    const int units = std::max(1, int(MaxTextureUnits()));
    bool touched = false;
    for (int unit = units - 1; unit >= 0; --unit) {
        if (FTextureMatrixIsIdentity[std::size_t(unit)])
            continue;
        SetActiveTexture(unit);
        // The matrix mode is shared by the units, so setting it once before the first load is
        // enough; switching units does not alter it.
        if (!touched)
            gl().MatrixMode(GL_TEXTURE);
        touched = true;
        gl().LoadIdentity();
        FTextureMatrixIsIdentity[std::size_t(unit)] = true;
    }
    if (touched) {
        gl().MatrixMode(GL_MODELVIEW);
        SetActiveTexture(previous);
    }
}

// Colour buffer ---------------------------------------------------------------------------------------

void TGLStateCache::SetBlendColor(TVector4f color)
{
    if (ListAware(FBlendColor, color, TGLStateType::sttColorBuffer))
        gl().BlendColor(color.X, color.Y, color.Z, color.W);
}

// Sets both the colour and the alpha equation, so both mirrors must match before the call may be
// skipped. After SetBlendEquationSeparate with two different equations it is sent even if one half
// already agrees.
void TGLStateCache::SetBlendEquation(TBlendEquation eq)
{
    if (!FInsideList && FBlendEquationRGB == eq && FBlendEquationAlpha == eq)
        return;
    if (FInsideList)
        Record(TGLStateType::sttColorBuffer);
    else
        FBlendEquationRGB = FBlendEquationAlpha = eq;
    gl().BlendEquation(BlendEquationToGL(eq));
}

void TGLStateCache::SetBlendEquationSeparate(TBlendEquation rgb, TBlendEquation alpha)
{
    if (!FInsideList && FBlendEquationRGB == rgb && FBlendEquationAlpha == alpha)
        return;
    if (FInsideList)
        Record(TGLStateType::sttColorBuffer);
    else {
        FBlendEquationRGB = rgb;
        FBlendEquationAlpha = alpha;
    }
    gl().BlendEquationSeparate(BlendEquationToGL(rgb), BlendEquationToGL(alpha));
}

// One call sets four mirrored factors: the source for colour and alpha, and the destination for
// both. The test needs all four to agree, because SetBlendFuncSeparate writes the same mirrors and
// may have split them.
void TGLStateCache::SetBlendFunc(TBlendFunction src, TDstBlendFunction dst)
{
    if (!FInsideList && FBlendSrcRGB == src && FBlendSrcAlpha == src && FBlendDstRGB == dst && FBlendDstAlpha == dst)
        return;
    if (FInsideList)
        Record(TGLStateType::sttColorBuffer);
    else {
        FBlendSrcRGB = FBlendSrcAlpha = src;
        FBlendDstRGB = FBlendDstAlpha = dst;
    }
    gl().BlendFunc(BlendFunctionToGL(src), BlendFunctionToGL(dst));
}

void TGLStateCache::SetBlendFuncSeparate(TBlendFunction srcRGB, TDstBlendFunction dstRGB, TBlendFunction srcAlpha,
                                         TDstBlendFunction dstAlpha)
{
    if (!FInsideList && FBlendSrcRGB == srcRGB && FBlendSrcAlpha == srcAlpha && FBlendDstRGB == dstRGB &&
        FBlendDstAlpha == dstAlpha)
        return;
    if (FInsideList)
        Record(TGLStateType::sttColorBuffer);
    else {
        FBlendSrcRGB = srcRGB;
        FBlendDstRGB = dstRGB;
        FBlendSrcAlpha = srcAlpha;
        FBlendDstAlpha = dstAlpha;
    }
    gl().BlendFuncSeparate(BlendFunctionToGL(srcRGB), BlendFunctionToGL(dstRGB), BlendFunctionToGL(srcAlpha),
                           BlendFunctionToGL(dstAlpha));
}

void TGLStateCache::SetClampReadColor(GLenum value)
{
    if (ListAware(FClampReadColor, value, TGLStateType::sttColorBuffer))
        gl().ClampColor(GL_CLAMP_READ_COLOR, value);
}

void TGLStateCache::SetLogicOpMode(TLogicOp op)
{
    if (ListAware(FLogicOpMode, op, TGLStateType::sttColorBuffer))
        gl().LogicOp(LogicOpToGL(op));
}

void TGLStateCache::SetColorClearValue(TVector4f color)
{
    if (ListAware(FColorClearValue, color, TGLStateType::sttColorBuffer))
        gl().ClearColor(color.X, color.Y, color.Z, color.W);
}

// Switches the four channels together and mirrors that as a single bool, apart from the per-buffer
// masks that SetColorMask and SetColorWriteMask keep.
void TGLStateCache::SetGLColorWriting(bool on)
{
    if (FForwardContext)
        return;
    if (ListAware(FColorWriting, on, TGLStateType::sttColorBuffer))
        gl().ColorMask(on, on, on, on);
}

// Function and reference value travel in one GL call, so a change of either sends both. The float
// reference is compared exactly.
void TGLStateCache::SetGLAlphaFunction(TComparisonFunction func, float ref)
{
    if (FForwardContext)
        return;
    if (!FInsideList && FAlphaFunc == func && FAlphaRef == ref)
        return;
    if (FInsideList)
        Record(TGLStateType::sttColorBuffer);
    else {
        FAlphaFunc = func;
        FAlphaRef = ref;
    }
    gl().AlphaFunc(ComparisonFunctionToGL(func), ref);
}

// Sent at each call without comparing. glColorMask acts on all draw buffers, hence the mask is
// filled into each per-buffer mirror that SetColorWriteMask compares against.
void TGLStateCache::SetColorMask(TColorMask mask)
{
    if (FInsideList)
        Record(TGLStateType::sttColorBuffer);
    else
        FColorWriteMask.fill(mask);
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha. A mask of 7 writes the three
    // colours and leaves the stored alpha alone.
    gl().ColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
}

// Depth and viewport ----------------------------------------------------------------------------------

void TGLStateCache::SetDepthClearValue(double value)
{
    if (ListAware(FDepthClearValue, value, TGLStateType::sttDepthBuffer))
        gl().ClearDepth(value);
}

void TGLStateCache::SetDepthFunc(TComparisonFunction func)
{
    if (ListAware(FDepthFunc, func, TGLStateType::sttDepthBuffer))
        gl().DepthFunc(ComparisonFunctionToGL(func));
}

void TGLStateCache::SetDepthWriteMask(bool on)
{
    if (ListAware(FDepthWriteMask, on, TGLStateType::sttDepthBuffer))
        gl().DepthMask(on);
}

void TGLStateCache::SetDepthRange(double zNear, double zFar)
{
    // Packed into one array so that a single comparison covers both ends; a change of either
    // resends the pair. The range belongs to the viewport group, the one glPushAttrib saves it
    // with.
    const std::array<double, 2> value{zNear, zFar};
    if (ListAware(FDepthRange, value, TGLStateType::sttViewport))
        gl().DepthRange(zNear, zFar);
}

void TGLStateCache::SetViewPort(TVector4i viewport)
{
    if (ListAware(FViewPort, viewport, TGLStateType::sttViewport))
        gl().Viewport(viewport.X, viewport.Y, viewport.Z, viewport.W);
}

// Polygons, lines, points -----------------------------------------------------------------------------

void TGLStateCache::SetCullFaceMode(TCullFaceMode mode)
{
    if (ListAware(FCullFaceMode, mode, TGLStateType::sttPolygon))
        gl().CullFace(CullFaceModeToGL(mode));
}

void TGLStateCache::SetFrontFace(TFaceWinding winding)
{
    if (ListAware(FFrontFace, winding, TGLStateType::sttPolygon))
        gl().FrontFace(winding == TFaceWinding::fwCounterClockWise ? GL_CCW : GL_CW);
}

void TGLStateCache::SetPolygonMode(TPolygonMode mode)
{
    if (ListAware(FPolygonMode, mode, TGLStateType::sttPolygon))
        gl().PolygonMode(GL_FRONT_AND_BACK, PolygonModeToGL(mode));
}

void TGLStateCache::SetPolygonOffset(float factor, float units)
{
    if (!FInsideList && FPolygonOffsetFactor == factor && FPolygonOffsetUnits == units)
        return;
    if (FInsideList)
        Record(TGLStateType::sttPolygon);
    else {
        FPolygonOffsetFactor = factor;
        FPolygonOffsetUnits = units;
    }
    gl().PolygonOffset(factor, units);
}

void TGLStateCache::SetLineWidth(float width)
{
    if (ListAware(FLineWidth, width, TGLStateType::sttLine))
        gl().LineWidth(width);
}

// GL takes factor and pattern in one call while the cache mirrors them separately, so each setter
// sends its own new value along with the other's mirrored one.
void TGLStateCache::SetLineStippleFactor(GLint factor)
{
    // Outside a list ListAware has just stored the factor; inside one the mirror still holds the
    // old value, so the argument has to be passed instead.
    if (ListAware(FLineStippleFactor, factor, TGLStateType::sttLine))
        gl().LineStipple(FInsideList ? factor : FLineStippleFactor, FLineStipplePattern);
}

void TGLStateCache::SetLineStipplePattern(GLushort pattern)
{
    if (ListAware(FLineStipplePattern, pattern, TGLStateType::sttLine))
        gl().LineStipple(FLineStippleFactor, FInsideList ? pattern : FLineStipplePattern);
}

void TGLStateCache::SetPointSize(float size)
{
    if (ListAware(FPointSize, size, TGLStateType::sttPoint))
        gl().PointSize(size);
}

void TGLStateCache::SetPointFadeThresholdSize(float size)
{
    if (ListAware(FPointFadeThresholdSize, size, TGLStateType::sttPoint))
        gl().PointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, size);
}

void TGLStateCache::SetPointSpriteCoordOrigin(GLenum origin)
{
    if (ListAware(FPointSpriteCoordOrigin, origin, TGLStateType::sttPoint))
        gl().PointParameterf(GL_POINT_SPRITE_COORD_ORIGIN, float(origin));
}

// Flips whatever winding the mirror holds and sends it through SetFrontFace. Outside a list, two
// calls in a row restore the first winding.
void TGLStateCache::InvertGLFrontFace()
{
    SetFrontFace(FFrontFace == TFaceWinding::fwCounterClockWise ? TFaceWinding::fwClockWise
                                                               : TFaceWinding::fwCounterClockWise);
}

void TGLStateCache::SetGLFrontFaceCW()
{
    if (FFrontFace == TFaceWinding::fwCounterClockWise) {
        gl().FrontFace(GL_CW);
        FFrontFace = TFaceWinding::fwClockWise;
    }
}

// Sends without comparing, so GL and mirror agree afterwards even if other code changed the
// winding. Counter-clockwise is GL's default.
void TGLStateCache::ResetGLFrontFace()
{
    gl().FrontFace(GL_CCW);
    FFrontFace = TFaceWinding::fwCounterClockWise;
}

void TGLStateCache::ResetGLPolygonMode()
{
    gl().PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    FPolygonMode = TPolygonMode::pmFill;
}

// Hints, multisampling, scissor, stencil --------------------------------------------------------------

void TGLStateCache::SetLineSmoothHint(THintType hint)
{
    if (ListAware(FLineSmoothHint, hint, TGLStateType::sttHint))
        gl().Hint(GL_LINE_SMOOTH_HINT, HintToGL(hint));
}

void TGLStateCache::SetPolygonSmoothHint(THintType hint)
{
    if (ListAware(FPolygonSmoothHint, hint, TGLStateType::sttHint))
        gl().Hint(GL_POLYGON_SMOOTH_HINT, HintToGL(hint));
}

void TGLStateCache::SetTextureCompressionHint(THintType hint)
{
    if (ListAware(FTextureCompressionHint, hint, TGLStateType::sttHint))
        gl().Hint(GL_TEXTURE_COMPRESSION_HINT, HintToGL(hint));
}

void TGLStateCache::SetFragmentShaderDerivitiveHint(THintType hint)
{
    if (ListAware(FFragmentShaderDerivitiveHint, hint, TGLStateType::sttHint))
        gl().Hint(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, HintToGL(hint));
}

void TGLStateCache::SetMultisampleFilterHint(THintType hint)
{
    // The filter hint exists only with the NVIDIA extension; elsewhere it is mirrored and not sent.
    if (ListAware(FMultisampleFilterHint, hint, TGLStateType::sttHint) && gl().NV_multisample_filter_hint)
        gl().Hint(0x8534, HintToGL(hint)); // GL_MULTISAMPLE_FILTER_HINT_NV
}

// Both values go out in one call, so the skip needs both to match. SetEnableSampleCoverage holds
// the switch that makes GL use them.
void TGLStateCache::SetSampleCoverage(float value, bool invert)
{
    if (!FInsideList && FSampleCoverageValue == value && FSampleCoverageInvert == invert)
        return;
    if (FInsideList)
        Record(TGLStateType::sttMultisample);
    else {
        FSampleCoverageValue = value;
        FSampleCoverageInvert = invert;
    }
    gl().SampleCoverage(value, invert);
}

// Each index is a separate 32-bit word of the mask: sample 40, for instance, is bit 8 of word 1.
void TGLStateCache::SetSampleMaskValue(int index, GLbitfield mask)
{
    TL_ASSERT(index >= 0 && index < 16, "sample mask index");
    if (ListAware(FSampleMaskValue[std::size_t(index)], mask, TGLStateType::sttMultisample))
        gl().SampleMaski(GLuint(index), mask);
}

void TGLStateCache::SetScissorBox(TVector4i box)
{
    if (ListAware(FScissorBox, box, TGLStateType::sttScissor))
        gl().Scissor(box.X, box.Y, box.Z, box.W);
}

void TGLStateCache::SetStencilFunc(TComparisonFunction func, GLint ref, GLuint mask)
{
    TStencilFace& f = FStencil[0];
    if (!FInsideList && f.Func == func && f.Ref == ref && f.ValueMask == mask)
        return;
    if (FInsideList)
        Record(TGLStateType::sttStencilBuffer);
    else {
        f.Func = func;
        f.Ref = ref;
        f.ValueMask = mask;
    }
    gl().StencilFunc(ComparisonFunctionToGL(func), ref, mask);
}

void TGLStateCache::SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass)
{
    TStencilFace& f = FStencil[0];
    if (!FInsideList && f.Fail == fail && f.ZFail == zFail && f.ZPass == zPass)
        return;
    if (FInsideList)
        Record(TGLStateType::sttStencilBuffer);
    else {
        f.Fail = fail;
        f.ZFail = zFail;
        f.ZPass = zPass;
    }
    gl().StencilOp(StencilOpToGL(fail), StencilOpToGL(zFail), StencilOpToGL(zPass));
}

// Front face only; the back face has its own mirror and setter below, so setting both takes two
// calls.
void TGLStateCache::SetStencilWriteMask(GLuint mask)
{
    if (ListAware(FStencilWriteMask, mask, TGLStateType::sttStencilBuffer))
        gl().StencilMaskSeparate(GL_FRONT, mask);
}

void TGLStateCache::SetStencilBackWriteMask(GLuint mask)
{
    if (ListAware(FStencilBackWriteMask, mask, TGLStateType::sttStencilBuffer))
        gl().StencilMaskSeparate(GL_BACK, mask);
}

void TGLStateCache::SetStencilClearValue(GLint value)
{
    if (ListAware(FStencilClearValue, value, TGLStateType::sttStencilBuffer))
        gl().ClearStencil(value);
}

// Sent at each call, with no comparison. cmFrontAndBack updates both mirrored faces, a single face
// just its own entry.
void TGLStateCache::SetStencilFuncSeparate(TCullFaceMode face, TComparisonFunction func, GLint ref, GLuint mask)
{
    if (FInsideList)
        Record(TGLStateType::sttStencilBuffer);
    else
        for (std::size_t i = 0; i < 2; ++i)
            if (face == TCullFaceMode::cmFrontAndBack || FaceIndex(face) == i) {
                FStencil[i].Func = func;
                FStencil[i].Ref = ref;
                FStencil[i].ValueMask = mask;
            }
    gl().StencilFuncSeparate(CullFaceModeToGL(face), ComparisonFunctionToGL(func), ref, mask);
}

// Same scheme as SetStencilFuncSeparate: mirrors of the chosen face or faces are written outside a
// list, and the GL call is made either way.
void TGLStateCache::SetStencilOpSeparate(TCullFaceMode face, TStencilOp fail, TStencilOp zFail, TStencilOp zPass)
{
    if (FInsideList)
        Record(TGLStateType::sttStencilBuffer);
    else
        for (std::size_t i = 0; i < 2; ++i)
            if (face == TCullFaceMode::cmFrontAndBack || FaceIndex(face) == i) {
                FStencil[i].Fail = fail;
                FStencil[i].ZFail = zFail;
                FStencil[i].ZPass = zPass;
            }
    gl().StencilOpSeparate(CullFaceModeToGL(face), StencilOpToGL(fail), StencilOpToGL(zFail), StencilOpToGL(zPass));
}

// Materials -------------------------------------------------------------------------------------------

void TGLStateCache::SetGLMaterialColors(TCullFaceMode face, TVector4f emission, TVector4f ambient, TVector4f diffuse,
                                        TVector4f specular, GLint shininess)
{
    if (FForwardContext)
        return;
    const std::size_t i = FaceIndex(face);
    const GLenum f = FaceGL(face);
    TFaceColors& c = FFrontBackColors[i];
    if (ListAware(FFrontBackShininess[i], shininess, TGLStateType::sttLighting))
        gl().Materiali(f, GL_SHININESS, shininess);
    if (ListAware(c.Emission, emission, TGLStateType::sttLighting))
        gl().Materialfv(f, GL_EMISSION, &emission.X);
    if (ListAware(c.Ambient, ambient, TGLStateType::sttLighting))
        gl().Materialfv(f, GL_AMBIENT, &ambient.X);
    if (ListAware(c.Diffuse, diffuse, TGLStateType::sttLighting))
        gl().Materialfv(f, GL_DIFFUSE, &diffuse.X);
    if (ListAware(c.Specular, specular, TGLStateType::sttLighting))
        gl().Materialfv(f, GL_SPECULAR, &specular.X);
}

// With lighting off GL draws with the current colour instead of the material, so the colour goes
// to glColor. That path leaves the material mirror alone and is not compared, hence it is sent at
// each call.
void TGLStateCache::SetGLMaterialDiffuseColor(TCullFaceMode face, TVector4f diffuse)
{
    if (FForwardContext)
        return;
    if (!IsEnabled(TGLState::stLighting)) {
        gl().Color4fv(&diffuse.X);
        return;
    }
    if (ListAware(FFrontBackColors[FaceIndex(face)].Diffuse, diffuse, TGLStateType::sttLighting))
        gl().Materialfv(FaceGL(face), GL_DIFFUSE, &diffuse.X);
}

// Changes the alpha of the diffuse colour and keeps its red, green and blue. Which colour that is
// depends on lighting, as in SetGLMaterialDiffuseColor.
void TGLStateCache::SetGLMaterialAlphaChannel(TCullFaceMode face, float alpha)
{
    if (FForwardContext)
        return;
    if (!IsEnabled(TGLState::stLighting)) {
        TVector4f color{};
        // The current colour is not mirrored, so it has to be read back from GL, which is slower
        // than the lit path and may make the CPU wait.
        gl().GetFloatv(GL_CURRENT_COLOR, &color.X);
        color.W = alpha;
        gl().Color4fv(&color.X);
        return;
    }
    TVector4f& mirror = FFrontBackColors[FaceIndex(face)].Diffuse;
    // GL accepts only the whole colour, so a full copy is built while just W is compared. With a
    // mirror of (0.8, 0.8, 0.8, 1) and alpha 0.5, (0.8, 0.8, 0.8, 0.5) is sent. The copy is needed
    // because inside a list ListAware leaves mirror.W at its old value.
    TVector4f wanted = mirror;
    wanted.W = alpha;
    if (ListAware(mirror.W, alpha, TGLStateType::sttLighting))
        gl().Materialfv(FaceGL(face), GL_DIFFUSE, &wanted.X);
}

// Sends GL's default material for both faces without comparing, then invalidates the colour
// mirrors rather than storing the defaults in them.
void TGLStateCache::ResetGLMaterialColors()
{
    const TVector4f ambient{0.2f, 0.2f, 0.2f, 1}, diffuse{0.8f, 0.8f, 0.8f, 1}, black{0, 0, 0, 1};
    gl().Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &ambient.X);
    gl().Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &diffuse.X);
    gl().Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, &black.X);
    gl().Materialfv(GL_FRONT_AND_BACK, GL_EMISSION, &black.X);
    gl().Materiali(GL_FRONT_AND_BACK, GL_SHININESS, 0);
    // A value no request can equal, so that the next request of any colour is sent.
    for (TFaceColors& c : FFrontBackColors)
        std::memset(static_cast<void*>(&c), 0x7F, sizeof c);
    // The shininess mirror gets the value just sent, so asking for 0 next is skipped. The colours
    // above read as about 3.4e38 per component: finite, unlike NaN, yet far outside the range of
    // real colours.
    FFrontBackShininess = {0, 0};
}

// Lights ----------------------------------------------------------------------------------------------

void TGLStateCache::LightsChanged()
{
    FShaderLightStatesChanged = true;
    if (FOnLightsChanged)
        FOnLightsChanged(*this);
}

// Switches a light and renews the list of enabled ones. GL itself is told only while FFFPLight is
// set; otherwise the mirror alone carries the change to the shaders.
void TGLStateCache::SetLightEnabling(int i, bool on)
{
    TL_ASSERT(i >= 0 && i < cMaxLights, "light index");
    if (ListAware(FLightEnabling[std::size_t(i)], on, TGLStateType::sttLighting) && FFFPLight) {
        if (on)
            gl().Enable(GLenum(GL_LIGHT0 + i));
        else
            gl().Disable(GLenum(GL_LIGHT0 + i));
    }
    // Rebuilt from scratch in ascending order. With lights 0, 3 and 5 on, FLightNumber becomes 3
    // and FLightIndices starts with 0, 3, 5; entries past the count are leftovers and must not be
    // read.
    FLightNumber = 0;
    for (int k = 0; k < cMaxLights; ++k)
        if (FLightEnabling[std::size_t(k)])
            FLightIndices[std::size_t(FLightNumber++)] = k;
    LightsChanged();
}

// Produces the setters for one four-component light property: Array is the member of FLightStates,
// Pname the GL parameter. The mirror is updated whether or not the fixed pipeline is in use.
// LightsChanged runs at each call, even for an equal value, so the handler may be called without a
// real change.
#define TL_LIGHT_SETTER(Name, Array, Pname)                                                                    \
    void TGLStateCache::Name(int i, TVector4f value)                                                           \
    {                                                                                                          \
        TL_ASSERT(i >= 0 && i < cMaxLights, "light index");                                                     \
        if (ListAware(FLightStates.Array[std::size_t(i)], value, TGLStateType::sttLighting) && FFFPLight)      \
            gl().Lightfv(GLenum(GL_LIGHT0 + i), Pname, &value.X);                                              \
        LightsChanged();                                                                                       \
    }
// All three feed the lighting group, so a list that sets light colours has that group saved and
// restored by CallList.
TL_LIGHT_SETTER(SetLightAmbient, Ambient, GL_AMBIENT)
TL_LIGHT_SETTER(SetLightDiffuse, Diffuse, GL_DIFFUSE)
TL_LIGHT_SETTER(SetLightSpecular, Specular, GL_SPECULAR)
#undef TL_LIGHT_SETTER

void TGLStateCache::SetLightPosition(int i, TVector4f value)
{
    // The position is mirrored and not sent to GL; it reaches shaders through
    // GetLightStateAsAddress. Unlike the colour setters, LightsChanged runs here only when the
    // value differs.
    TL_ASSERT(i >= 0 && i < cMaxLights, "light index");
    if (Binding(FLightStates.Position[std::size_t(i)], value))
        LightsChanged();
}

// Stored with W = 0 to fill the four-component slot. As with the position, GL receives nothing and
// listeners hear of real changes only.
void TGLStateCache::SetLightSpotDirection(int i, TVector3f value)
{
    TL_ASSERT(i >= 0 && i < cMaxLights, "light index");
    if (Binding(FLightStates.SpotDirection[std::size_t(i)], TVector4f{value.X, value.Y, value.Z, 0}))
        LightsChanged();
}

// Keeps the cutoff twice: in degrees for comparing and for glLight, and as a cosine for shaders,
// which can test it against a dot product without a trigonometric call. 60 degrees is stored as
// 0.5, and the initial 180 as -1.
void TGLStateCache::SetSpotCutoff(int i, float degrees)
{
    TL_ASSERT(i >= 0 && i < cMaxLights, "light index");
    const bool inList = FInsideList;
    if (ListAware(FSpotCutoff[std::size_t(i)], degrees, TGLStateType::sttLighting)) {
        // The cosine must follow FSpotCutoff, which ListAware leaves alone inside a list; updating
        // it there would make the two disagree.
        if (!inList)
            FLightStates.SpotCosCutoffExponent[std::size_t(i)].X =
                float(std::cos(double(degrees) * std::numbers::pi / 180.0));
        if (FFFPLight)
            gl().Lightf(GLenum(GL_LIGHT0 + i), GL_SPOT_CUTOFF, degrees);
    }
    LightsChanged();
}

// The single-float counterpart of TL_LIGHT_SETTER. Field is pasted as an expression that uses the
// parameter i, so that parameter name is part of the macro's contract.
#define TL_LIGHT_SCALAR(Name, Field, Pname)                                                                    \
    void TGLStateCache::Name(int i, float value)                                                               \
    {                                                                                                          \
        TL_ASSERT(i >= 0 && i < cMaxLights, "light index");                                                     \
        if (ListAware(FLightStates.Field, value, TGLStateType::sttLighting) && FFFPLight)                      \
            gl().Lightf(GLenum(GL_LIGHT0 + i), Pname, value);                                                  \
        LightsChanged();                                                                                       \
    }
// The exponent shares a vector with the cutoff cosine, and the three attenuation factors share
// another (X constant, Y linear, Z quadratic), matching how the shader copy is packed.
TL_LIGHT_SCALAR(SetSpotExponent, SpotCosCutoffExponent[std::size_t(i)].Y, GL_SPOT_EXPONENT)
TL_LIGHT_SCALAR(SetConstantAtten, Attenuation[std::size_t(i)].X, GL_CONSTANT_ATTENUATION)
TL_LIGHT_SCALAR(SetLinearAtten, Attenuation[std::size_t(i)].Y, GL_LINEAR_ATTENUATION)
TL_LIGHT_SCALAR(SetQuadAtten, Attenuation[std::size_t(i)].Z, GL_QUADRATIC_ATTENUATION)
#undef TL_LIGHT_SCALAR

const TShaderLightStates& TGLStateCache::GetLightStateAsAddress()
{
    if (FShaderLightStatesChanged) {
        // The enabled lights packed in ascending order, whatever the GL version: slot k is the k-th
        // enabled light, so a shader reading n lights reads the right ones.
        const int n = std::min(FLightNumber, cMaxShaderLights);
        // With lights 0, 3 and 5 on, slots 0, 1 and 2 receive them in that order. Beyond
        // cMaxShaderLights the highest-numbered lights are left out. Slots from n upward keep old
        // contents, so the reader must go by the light count.
        for (int k = 0; k < n; ++k) {
            const std::size_t src = std::size_t(FLightIndices[std::size_t(k)]);
            const std::size_t dst = std::size_t(k);
            FShaderLightStates.Position[dst] = FLightStates.Position[src];
            FShaderLightStates.Ambient[dst] = FLightStates.Ambient[src];
            FShaderLightStates.Diffuse[dst] = FLightStates.Diffuse[src];
            FShaderLightStates.Specular[dst] = FLightStates.Specular[src];
            FShaderLightStates.SpotDirection[dst] = FLightStates.SpotDirection[src];
            FShaderLightStates.SpotCosCutoffExponent[dst] = FLightStates.SpotCosCutoffExponent[src];
            FShaderLightStates.Attenuation[dst] = FLightStates.Attenuation[src];
        }
        FShaderLightStatesChanged = false;
    }
    return FShaderLightStates;
}

// Buffers, programs, framebuffers ---------------------------------------------------------------------

void TGLStateCache::SetArrayBufferBinding(GLuint name)
{
    if (Binding(FArrayBufferBinding, name) || FVertexArrayBinding != 0)
        gl().BindBuffer(GL_ARRAY_BUFFER, name);
}

void TGLStateCache::SetElementBufferBinding(GLuint name)
{
    // The element buffer binding belongs to the bound vertex array object, while the mirror holds
    // a single value for all of them. With an object bound the mirror cannot prove what GL has, so
    // the call is sent regardless.
    if (Binding(FElementBufferBinding, name) || FVertexArrayBinding != 0)
        gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
}

void TGLStateCache::SetVertexArrayBinding(GLuint name)
{
    if (Binding(FVertexArrayBinding, name))
        gl().BindVertexArray(name);
}

// Setters for buffer targets that need nothing beyond the compare-and-store of Binding. Each
// target has its own mirror, so one buffer may be bound to several of them at once.
#define TL_BUFFER_BINDING(Name, Field, Target)                                                                 \
    void TGLStateCache::Name(GLuint name)                                                                      \
    {                                                                                                          \
        if (Binding(Field, name))                                                                              \
            gl().BindBuffer(Target, name);                                                                     \
    }
TL_BUFFER_BINDING(SetTextureBufferBinding, FTextureBufferBinding, GL_TEXTURE_BUFFER)
TL_BUFFER_BINDING(SetCopyReadBufferBinding, FCopyReadBufferBinding, GL_COPY_READ_BUFFER)
TL_BUFFER_BINDING(SetCopyWriteBufferBinding, FCopyWriteBufferBinding, GL_COPY_WRITE_BUFFER)
TL_BUFFER_BINDING(SetPixelPackBufferBinding, FPixelPackBufferBinding, GL_PIXEL_PACK_BUFFER)
TL_BUFFER_BINDING(SetPixelUnpackBufferBinding, FPixelUnpackBufferBinding, GL_PIXEL_UNPACK_BUFFER)
#undef TL_BUFFER_BINDING

void TGLStateCache::SetUniformBufferBinding(GLuint name)
{
    // Asserted because Binding would change the mirror during compilation without recording
    // anything for CallList.
    TL_ASSERT(!FInsideList, "uniform buffer binding inside a display list");
    if (Binding(FUniformBufferBinding, name))
        gl().BindBuffer(GL_UNIFORM_BUFFER, name);
}

void TGLStateCache::SetTransformFeedbackBufferBinding(GLuint name)
{
    // Sent inside a list even when the mirror agrees; Binding comes first, so the mirror follows
    // in either case.
    if (Binding(FTransformFeedbackBufferBinding, name) || FInsideList)
        gl().BindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, name);
}

// Not filtered: each call reaches GL. A positive size binds that range of the buffer starting at
// offset; a size of 0 or less binds the whole buffer and ignores offset.
void TGLStateCache::SetBufferIndexedBinding(GLuint buffer, TGLBufferBindingTarget target, int index, GLintptr offset,
                                           GLsizeiptr size)
{
    TL_ASSERT(!FInsideList, "indexed buffer binding inside a display list");
    const GLenum t = target == TGLBufferBindingTarget::bbtUniform ? GL_UNIFORM_BUFFER : GL_TRANSFORM_FEEDBACK_BUFFER;
    if (size > 0)
        gl().BindBufferRange(t, GLuint(index), buffer, offset, size);
    else
        gl().BindBufferBase(t, GLuint(index), buffer);
}

void TGLStateCache::SetCurrentProgram(GLuint name)
{
    if (Binding(FCurrentProgram, name))
        gl().UseProgram(name);
}

void TGLStateCache::SetDrawFrameBuffer(GLuint name)
{
    if (Binding(FDrawFrameBuffer, name))
        gl().BindFramebuffer(GL_DRAW_FRAMEBUFFER, name);
}

void TGLStateCache::SetReadFrameBuffer(GLuint name)
{
    if (Binding(FReadFrameBuffer, name))
        gl().BindFramebuffer(GL_READ_FRAMEBUFFER, name);
}

void TGLStateCache::SetRenderBuffer(GLuint name)
{
    if (Binding(FRenderBuffer, name))
        gl().BindRenderbuffer(GL_RENDERBUFFER, name);
}

// GL_FRAMEBUFFER binds for drawing and reading together, so both mirrors must match before the
// call is skipped, and both are written. Having drawn to 5 while reading from 0, a request for 5
// is therefore still sent.
void TGLStateCache::SetFrameBuffer(GLuint name)
{
    if (name == FDrawFrameBuffer && name == FReadFrameBuffer && !FInsideList)
        return;
    FDrawFrameBuffer = FReadFrameBuffer = name;
    gl().BindFramebuffer(GL_FRAMEBUFFER, name);
}

void TGLStateCache::SetCurrentVertexAttrib(int index, TVector4f value)
{
    TL_ASSERT(index >= 0 && index < cMaxVertexAttribs, "vertex attribute index");
    // Needs four consecutive floats starting at X, which is how the vector is handed to GL here
    // and in the light and material calls.
    if (Binding(FCurrentVertexAttrib[std::size_t(index)], value))
        gl().VertexAttrib4fv(GLuint(index), &value.X);
}

void TGLStateCache::SetProvokingVertex(GLenum mode)
{
    if (Binding(FProvokingVertex, mode))
        gl().ProvokingVertex(mode);
}

// Switches blending for a single draw buffer. Its mirror is separate from the stBlend bit that
// Enable and Disable keep for the context as a whole.
void TGLStateCache::SetEnableBlend(int buffer, bool on)
{
    TL_ASSERT(buffer >= 0 && buffer < cMaxDrawBuffers, "draw buffer index");
    if (!Binding(FEnableBlend[std::size_t(buffer)], on))
        return;
    if (on)
        gl().Enablei(GL_BLEND, GLuint(buffer));
    else
        gl().Disablei(GL_BLEND, GLuint(buffer));
}

// Uses the same bits and the same mirrors as SetColorMask, so after a mask for all buffers a
// request for that same mask on one buffer is skipped.
void TGLStateCache::SetColorWriteMask(int buffer, TColorMask mask)
{
    TL_ASSERT(buffer >= 0 && buffer < cMaxDrawBuffers, "draw buffer index");
    if (Binding(FColorWriteMask[std::size_t(buffer)], mask))
        gl().ColorMaski(GLuint(buffer), (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
}

void TGLStateCache::SetEnableClipDistance(int index, bool on)
{
    TL_ASSERT(index >= 0 && index < cMaxClipDistances, "clip distance index");
    if (!Binding(FEnableClipDistance[std::size_t(index)], on))
        return;
    if (on)
        gl().Enable(GLenum(GL_CLIP_DISTANCE0 + index));
    else
        gl().Disable(GLenum(GL_CLIP_DISTANCE0 + index));
}

// Common path for switches that have a bool of their own instead of a bit in FStates. mirror must
// be the member belonging to capability; passing another one would make later requests be skipped
// wrongly.
void TGLStateCache::SetCapabilitySwitch(bool& mirror, bool on, GLenum capability)
{
    if (!Binding(mirror, on))
        return;
    if (on)
        gl().Enable(capability);
    else
        gl().Disable(capability);
}

void TGLStateCache::SetEnableSampleAlphaToCoverage(bool on)
{
    SetCapabilitySwitch(FEnableSampleAlphaToCoverage, on, GL_SAMPLE_ALPHA_TO_COVERAGE);
}

void TGLStateCache::SetEnableSampleCoverage(bool on)
{
    SetCapabilitySwitch(FEnableSampleCoverage, on, GL_SAMPLE_COVERAGE);
}

void TGLStateCache::SetEnableSampleMask(bool on)
{
    SetCapabilitySwitch(FEnableSampleMask, on, GL_SAMPLE_MASK);
}

void TGLStateCache::SetEnableSampleAlphaToOne(bool on)
{
    SetCapabilitySwitch(FEnableSampleAlphaToOne, on, GL_SAMPLE_ALPHA_TO_ONE);
}

void TGLStateCache::SetEnableProgramPointSize(bool on)
{
    SetCapabilitySwitch(FEnableProgramPointSize, on, GL_PROGRAM_POINT_SIZE);
}

void TGLStateCache::SetEnableTextureCubeMapSeamless(bool on)
{
    SetCapabilitySwitch(FEnableTextureCubeMapSeamless, on, GL_TEXTURE_CUBE_MAP_SEAMLESS);
}

// Primitive restart is reached in two ways: as a normal capability in a forward context, and as
// client state through the NVIDIA extension otherwise. With neither, the wish is mirrored and GL
// is not called.
void TGLStateCache::SetEnablePrimitiveRestart(bool on)
{
    if (!Binding(FEnablePrimitiveRestart, on))
        return;
    if (FForwardContext) {
        if (on)
            gl().Enable(GL_PRIMITIVE_RESTART);
        else
            gl().Disable(GL_PRIMITIVE_RESTART);
    } else if (gl().NV_primitive_restart) {
        if (on)
            gl().EnableClientState(GL_PRIMITIVE_RESTART_NV);
        else
            gl().DisableClientState(GL_PRIMITIVE_RESTART_NV);
    }
}

void TGLStateCache::SetPrimitiveRestartIndex(GLuint index)
{
    // Returns before Binding, so without support the mirror keeps its value and does not claim an
    // index GL never received.
    if (!gl().NV_primitive_restart && !FForwardContext)
        return;
    if (Binding(FPrimitiveRestartIndex, index))
        gl().PrimitiveRestartIndex(index);
}

// Pixel store -----------------------------------------------------------------------------------------

void TGLStateCache::SetPixelStore(GLint& mirror, GLint value, GLenum what)
{
    if (Binding(mirror, value))
        gl().PixelStoref(what, float(value));
}

void TGLStateCache::SetPixelStoreFlag(bool& mirror, bool value, GLenum what)
{
    if (Binding(mirror, value))
        gl().PixelStorei(what, value ? 1 : 0);
}

// The unpack group describes how GL reads pixels from memory on upload. Alignment pads rows: with
// 4, a row of three RGB byte pixels takes 12 bytes instead of 9. A setting stays until changed, so
// it also governs later uploads made elsewhere.
void TGLStateCache::SetUnpackAlignment(GLint v) { SetPixelStore(FUnpack.Alignment, v, GL_UNPACK_ALIGNMENT); }
void TGLStateCache::SetUnpackRowLength(GLint v) { SetPixelStore(FUnpack.RowLength, v, GL_UNPACK_ROW_LENGTH); }
void TGLStateCache::SetUnpackSkipRows(GLint v) { SetPixelStore(FUnpack.SkipRows, v, GL_UNPACK_SKIP_ROWS); }
void TGLStateCache::SetUnpackSkipPixels(GLint v) { SetPixelStore(FUnpack.SkipPixels, v, GL_UNPACK_SKIP_PIXELS); }
void TGLStateCache::SetUnpackImageHeight(GLint v) { SetPixelStore(FUnpack.ImageHeight, v, GL_UNPACK_IMAGE_HEIGHT); }
void TGLStateCache::SetUnpackSkipImages(GLint v) { SetPixelStore(FUnpack.SkipImages, v, GL_UNPACK_SKIP_IMAGES); }
void TGLStateCache::SetUnpackSwapBytes(bool v) { SetPixelStoreFlag(FUnpack.SwapBytes, v, GL_UNPACK_SWAP_BYTES); }
void TGLStateCache::SetUnpackLSBFirst(bool v) { SetPixelStoreFlag(FUnpack.LSBFirst, v, GL_UNPACK_LSB_FIRST); }
// The pack group is the same set for the other direction, pixels GL writes to memory on a read. It
// is mirrored separately, so changing one direction leaves the other alone.
void TGLStateCache::SetPackAlignment(GLint v) { SetPixelStore(FPack.Alignment, v, GL_PACK_ALIGNMENT); }
void TGLStateCache::SetPackRowLength(GLint v) { SetPixelStore(FPack.RowLength, v, GL_PACK_ROW_LENGTH); }
void TGLStateCache::SetPackSkipRows(GLint v) { SetPixelStore(FPack.SkipRows, v, GL_PACK_SKIP_ROWS); }
void TGLStateCache::SetPackSkipPixels(GLint v) { SetPixelStore(FPack.SkipPixels, v, GL_PACK_SKIP_PIXELS); }
void TGLStateCache::SetPackImageHeight(GLint v) { SetPixelStore(FPack.ImageHeight, v, GL_PACK_IMAGE_HEIGHT); }
void TGLStateCache::SetPackSkipImages(GLint v) { SetPixelStore(FPack.SkipImages, v, GL_PACK_SKIP_IMAGES); }
void TGLStateCache::SetPackSwapBytes(bool v) { SetPixelStoreFlag(FPack.SwapBytes, v, GL_PACK_SWAP_BYTES); }
void TGLStateCache::SetPackLSBFirst(bool v) { SetPixelStoreFlag(FPack.LSBFirst, v, GL_PACK_LSB_FIRST); }

// Attribute stack, queries, lists ---------------------------------------------------------------------

void TGLStateCache::PushAttrib(TGLStateTypes types)
{
    gl().PushAttrib(AttribBits(types));
}

void TGLStateCache::PopAttrib()
{
    gl().PopAttrib();
}

// Starts a query and marks its type as running. Name 0 stands for "none running", so a real query
// name is needed; queries of different types may overlap.
void TGLStateCache::BeginQuery(TQueryType type, GLuint name)
{
    GLuint& running = FCurrentQuery[std::size_t(type)];
    TL_ASSERT(running == 0, "Can only have one query (of each type) running at a time");
    running = name;
    // In the order of TQueryType, and repeated in EndQuery: both tables must change together, or a
    // query would be ended on another target than it was begun on.
    constexpr GLenum targets[] = {GL_SAMPLES_PASSED, GL_PRIMITIVES_GENERATED,
                                  GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, GL_TIME_ELAPSED, GL_ANY_SAMPLES_PASSED};
    gl().BeginQuery(targets[int(type)], name);
}

void TGLStateCache::EndQuery(TQueryType type)
{
    GLuint& running = FCurrentQuery[std::size_t(type)];
    TL_ASSERT(running != 0, "No query running");
    // Cleared so that the next BeginQuery of this type passes its assertion.
    running = 0;
    constexpr GLenum targets[] = {GL_SAMPLES_PASSED, GL_PRIMITIVES_GENERATED,
                                  GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, GL_TIME_ELAPSED, GL_ANY_SAMPLES_PASSED};
    gl().EndQuery(targets[int(type)]);
}

// Opens a list for compilation; until EndList the ListAware setters record groups instead of
// updating mirrors. Compile-and-execute is refused, since it would change GL at once while those
// mirrors stand still.
void TGLStateCache::NewList(GLuint name, GLenum mode)
{
    TL_ASSERT(mode == GL_COMPILE, "Compile & executing not supported by TGLStateCache");
    TL_ASSERT(name > 0, "display list name");
    // List names start at 1, entries at 0. For name 300 the index is 299 and the table doubles
    // from 128 to 256 to 512.
    FCurrentList = std::size_t(name) - 1;
    while (FListStates.size() <= FCurrentList)
        FListStates.resize(FListStates.size() * 2, 0);
    // A name may be compiled again, so the groups noted for its former contents are dropped.
    FListStates[FCurrentList] = 0;
    FInsideList = true;
    // Done before glNewList below, so these calls take effect now and are not part of the list:
    // compilation starts without bound vertex or index buffers and with the generic attribute
    // arrays off.
    if (gl().ARB_vertex_buffer_object) {
        SetArrayBufferBinding(0);
        SetElementBufferBinding(0);
        for (GLuint i = 0; i < GLuint(cMaxVertexAttribs); ++i)
            gl().DisableVertexAttribArray(i);
    }
    gl().NewList(name, mode);
}

void TGLStateCache::EndList()
{
    gl().EndList();
    // From here on setters compare and mirror again. The groups recorded for the list stay in
    // FListStates for CallList.
    FInsideList = false;
}

// Runs a list and undoes its effect on the recorded groups. A list that set the line width, say,
// has sttLine noted; GL_LINE_BIT is pushed, the list runs, and the pop brings back the width the
// mirror still shows. Without this the next request for that old width would be skipped wrongly.
void TGLStateCache::CallList(GLuint name)
{
    TL_ASSERT(name > 0, "display list name");
    // Grows the table for names not compiled through NewList; their entry is 0, so such a list
    // runs without a push and its state changes stay in GL.
    while (FListStates.size() < std::size_t(name))
        FListStates.resize(FListStates.size() * 2, 0);
    const TGLStateTypes touched = FListStates[std::size_t(name) - 1];
    if (touched != 0) {
        PushAttrib(touched);
        gl().CallList(name);
        PopAttrib();
    } else {
        gl().CallList(name);
    }
}

// Read-only lookup: name 0 and names beyond the table give 0, and the table is not enlarged.
TGLStateTypes TGLStateCache::ListStates(GLuint name) const
{
    return name > 0 && std::size_t(name) <= FListStates.size() ? FListStates[std::size_t(name) - 1] : 0;
}

// Resets ----------------------------------------------------------------------------------------------

void TGLStateCache::ResetGLTexture(int unit)
{
    TL_ASSERT(unit >= 0 && unit < cMaxTextureUnits, "texture unit");
    gl().ActiveTexture(GLenum(GL_TEXTURE0 + unit));
    // Starts at 1 because entry 0 belongs to ttNoShape and is no GL target.
    for (std::size_t t = 1; t < std::size_t(cTextureTargetCountOfCache); ++t) {
        gl().BindTexture(cTargetEnums[t], 0);
        FTextureBinding[std::size_t(unit)][t] = 0;
    }
    gl().ActiveTexture(GL_TEXTURE0);
    FActiveTexture = 0;
}

void TGLStateCache::ResetGLCurrentTexture()
{
    // MaxTextureImageUnits is capped at cMaxTextureUnits, which keeps the index into
    // FTextureBinding in range. At least one unit is handled even if the limit reads 0.
    const int units = gl().ARB_multitexture || gl().VERSION_1_3 ? std::max(1, int(MaxTextureImageUnits())) : 1;
    for (int unit = 0; unit < units; ++unit) {
        if (units > 1)
            gl().ActiveTexture(GLenum(GL_TEXTURE0 + unit));
        for (std::size_t t = 1; t < std::size_t(cTextureTargetCountOfCache); ++t) {
            gl().BindTexture(cTargetEnums[t], 0);
            FTextureBinding[std::size_t(unit)][t] = 0;
        }
    }
    if (units > 1)
        gl().ActiveTexture(GL_TEXTURE0);
    FActiveTexture = 0;
}

// Puts polygon mode, materials, texture bindings and winding back to defaults, for use after code
// that called GL directly. Blending, depth, stencil, buffers and the rest are not covered. Unit 0
// is active afterwards.
void TGLStateCache::ResetAll()
{
    ResetGLPolygonMode();
    ResetGLMaterialColors();
    ResetGLCurrentTexture();
    ResetGLFrontFace();
}

// Entering a forward context also stops the light setters from calling the fixed-function light
// functions, which do not exist there. Going back does not set FFFPLight again.
void TGLStateCache::SetForwardContext(bool value)
{
    if (FForwardContext == value)
        return;
    FForwardContext = value;
    if (value)
        FFFPLight = false;
}

// Limits ----------------------------------------------------------------------------------------------

GLint TGLStateCache::QueryLimit(GLint& cache, GLenum what)
{
    if (cache == 0)
        gl().GetIntegerv(what, &cache);
    return cache;
}

// A forward context has no fixed-function light limit to ask for, so the size of the cache's own
// arrays serves instead. The first non-zero answer is kept.
GLint TGLStateCache::MaxLights()
{
    if (FMaxLights == 0) {
        if (FForwardContext)
            FMaxLights = cMaxLights;
        else
            gl().GetIntegerv(GL_MAX_LIGHTS, &FMaxLights);
    }
    return FMaxLights;
}

GLint TGLStateCache::MaxTextureSize() { return QueryLimit(FMaxTextureSize, GL_MAX_TEXTURE_SIZE); }
GLint TGLStateCache::Max3DTextureSize() { return QueryLimit(FMax3DTextureSize, GL_MAX_3D_TEXTURE_SIZE); }
GLint TGLStateCache::MaxCubeTextureSize() { return QueryLimit(FMaxCubeTextureSize, GL_MAX_CUBE_MAP_TEXTURE_SIZE); }
// This one counts layers, not the length of a side.
GLint TGLStateCache::MaxArrayTextureSize() { return QueryLimit(FMaxArrayTextureSize, GL_MAX_ARRAY_TEXTURE_LAYERS); }
GLint TGLStateCache::MaxSamples() { return QueryLimit(FMaxSamples, GL_MAX_SAMPLES); }

// The cache keeps what GL reported; the cap is applied on return so that results can index the
// per-unit arrays. A driver reporting more units than cMaxTextureUnits gives cMaxTextureUnits.
GLint TGLStateCache::MaxTextureImageUnits()
{
    return std::min<GLint>(QueryLimit(FMaxTextureImageUnits, GL_MAX_TEXTURE_IMAGE_UNITS), cMaxTextureUnits);
}

// Counts the fixed-function units, which can be fewer than the image units shaders may sample.
// ResetAllGLTextureMatrix uses it because texture matrices exist for these units only.
GLint TGLStateCache::MaxTextureUnits()
{
    if (FForwardContext)
        return 1;
    return std::min<GLint>(QueryLimit(FMaxTextureUnits, GL_MAX_TEXTURE_UNITS), cMaxTextureUnits);
}

// Without the extension the result is 0, which callers can read as "not available"; GL is not
// asked in that case.
float TGLStateCache::MaxTextureAnisotropy()
{
    if (FMaxTextureAnisotropy == 0 && gl().EXT_texture_filter_anisotropic)
        gl().GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &FMaxTextureAnisotropy);
    return FMaxTextureAnisotropy;
}

} // namespace tl::render
