#pragma once
// The record handed to every render, material apply and unapply call of one frame or picking pass:
// where the camera is, what the pass draws, the effective sorting and culling modes, the state cache
// and transformation stack of the context, and the switches the viewer sets for the whole pass.
#include "foundation/Classes.h"
#include "foundation/VectorGeometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tl::render {

class TGLStateCache;
class TGLMaterialLibrary;
class TGLTransformation;

enum class TDrawState : std::uint8_t
{
    dsRendering,
    dsPicking,
    dsPrinting
};
enum class TGLObjectsSorting : std::uint8_t
{
    osInherited,
    osNone,
    osRenderFarthestFirst,
    osRenderBlendedLast,
    osRenderNearestFirst
};
enum class TGLVisibilityCulling : std::uint8_t
{
    vcInherited,
    vcNone,
    vcObjectBased,
    vcHierarchical
};
static_assert(std::uint8_t(TGLObjectsSorting::osRenderNearestFirst) == 4);
static_assert(std::uint8_t(TGLVisibilityCulling::vcHierarchical) == 3);

/// What the view clips against.
struct TRenderContextClippingInfo
{
    tl::foundation::TVector4f origin{0, 0, 0, 1};
    tl::foundation::TVector4f clippingDirection{0, 0, -1, 0};
    float viewPortRadius = 1.0f;
    float nearClippingDistance = 0.1f;
    float farClippingDistance = 100.0f;
    tl::foundation::TFrustum frustum{};
};

/// What a pass offers of the scene it draws to textures that follow its lights.
class IGLSceneLights
{
public:
    /// The local-to-world matrix of light 0 (the light in the scene's first light slot), or none
    /// while that slot is free.
    [[nodiscard]] virtual std::optional<tl::foundation::TMatrix4f> Light0AbsoluteMatrix() = 0;

protected:
    ~IGLSceneLights() = default;
};

/// The picking pass's record of which object receives the next selection name.
class IGLSelectTechnique
{
public:
    [[nodiscard]] virtual tl::foundation::TObject* CurrentObject() const = 0;
    virtual void SetCurrentObject(tl::foundation::TObject* object) = 0;

protected:
    ~IGLSelectTechnique() = default;
};

/// The shading level a material is drawn at; mlAuto lets the material choose.
enum class TGLMaterialLevel : std::uint8_t { mlAuto, mlFixedFunction, mlMultitexturing, mlSM3, mlSM4, mlSM5 };

enum class TGLMeshPrimitive : std::uint8_t
{
    mpNOPRIMITIVE,
    mpTRIANGLES,
    mpTRIANGLE_STRIP,
    mpTRIANGLE_FAN,
    mpPOINTS,
    mpLINES,
    mpLINE_LOOP,
    mpLINE_STRIP,
    mpLINES_ADJACENCY,
    mpLINE_STRIP_ADJACENCY,
    mpTRIANGLES_ADJACENCY,
    mpTRIANGLE_STRIP_ADJACENCY,
    mpPATCHES
};

/// A set of mesh primitives: bit n for primitive n.
using TGLMeshPrimitives = std::uint16_t;
[[nodiscard]] constexpr TGLMeshPrimitives MeshPrimitiveBit(TGLMeshPrimitive p)
{
    return TGLMeshPrimitives(1u << unsigned(p));
}
/// Every primitive but mpNOPRIMITIVE.
inline constexpr TGLMeshPrimitives cAllMeshPrimitives = 0x1FFE;
static_assert(cAllMeshPrimitives == TGLMeshPrimitives(((MeshPrimitiveBit(TGLMeshPrimitive::mpPATCHES) << 1) - 1) &
                                                      ~MeshPrimitiveBit(TGLMeshPrimitive::mpNOPRIMITIVE)));

struct TRenderContextInfo
{
    tl::foundation::TObject* scene = nullptr;  ///< the scene drawn
    tl::foundation::TObject* buffer = nullptr; ///< the buffer drawing it
    std::int32_t viewPortSizeX = 0, viewPortSizeY = 0;
    std::int32_t renderDPI = 96;
    TGLMaterialLibrary* materialLibrary = nullptr;    ///< set by the objects that draw from a library
    std::int32_t fogDisabledCounter = 0;
    tl::foundation::TVector4f cameraPosition{0, 0, 0, 1};
    tl::foundation::TVector4f cameraDirection{0, 0, -1, 0};
    tl::foundation::TVector4f cameraUp{0, 1, 0, 0};
    TDrawState drawState = TDrawState::dsRendering;
    TGLObjectsSorting objectsSorting = TGLObjectsSorting::osRenderBlendedLast;
    TGLVisibilityCulling visibilityCulling = TGLVisibilityCulling::vcNone;
    TGLStateCache* GLStates = nullptr;                ///< of the context drawn into
    TGLTransformation* PipelineTransformation = nullptr;
    IGLSceneLights* sceneLights = nullptr;            ///< the lights of the scene drawn, when known
    TRenderContextClippingInfo rcci;
    tl::foundation::TVector4f sceneAmbientColor{0, 0, 0, 0};
    IGLSelectTechnique* selection = nullptr;          ///< picking passes only
    TGLMaterialLibrary* lightmapLibrary = nullptr;    ///< set by meshes drawn with light maps
    bool bufferFaceCull = false;
    bool bufferLighting = true;
    bool bufferFog = false;
    bool bufferDepthTest = true;
    bool proxySubObject = false;
    bool ignoreMaterials = false;
    bool ignoreBlendingRequests = false;
    bool ignoreDepthRequests = false;
    bool amalgamating = false;
    /// Effects to draw once the whole scene is drawn; none when the pass does not collect them.
    std::vector<tl::foundation::TObject*>* afterRenderEffects = nullptr;
    std::vector<tl::foundation::TObject*>* lights = nullptr;
    TGLMaterialLevel currentMaterialLevel = TGLMaterialLevel::mlAuto;
    TGLMeshPrimitives primitiveMask = cAllMeshPrimitives;
    std::int32_t orderCounter = 0;
};

} // namespace tl::render
