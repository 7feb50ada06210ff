#pragma once
// TGLLightSource: one OpenGL light (spot, omni, parallel or parallel spot) with its colours,
// attenuation and spot cone. It draws nothing; the scene keeps a table of eight lights and loads
// them into the rendering state once per frame.
#include "render/Color.h"
#include "scene/BaseSceneObject.h"

namespace tl::scene {

using tl::render::TGLColor;

enum class TLightStyle : std::uint8_t
{
    lsSpot,
    lsOmni,
    lsParallel,
    lsParallelSpot
};
static_assert(std::uint8_t(TLightStyle::lsParallelSpot) == 3);

class TGLLightSource : public TGLBaseSceneObject
{
public:
    explicit TGLLightSource(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLLightSource"; }
    [[nodiscard]] std::unique_ptr<TGLBaseSceneObject> CreateSameClass() const override
    {
        return std::make_unique<TGLLightSource>(nullptr);
    }
    void CoordinateChanged(TGLCustomCoordinates& sender) override;
    [[nodiscard]] bool RayCastIntersect(TVector4f, TVector4f, TVector4f* = nullptr, TVector4f* = nullptr) override
    {
        return false;
    }
    [[nodiscard]] std::unique_ptr<TGLSilhouette> GenerateSilhouette(const TGLSilhouetteParameters&) override;
    /// A light has no display list.
    std::uint32_t GetHandle(TRenderContextInfo&) override { return 0; }
    /// A light draws nothing itself: only its children.
    void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

    /// The slot of the scene's light table, and so the OpenGL light number.
    [[nodiscard]] std::int32_t LightID() const { return FLightID; }
    [[nodiscard]] TGLCoordinates3& SpotDirection() { return FSpotDirection; }
    /// Copies the values, then W := 0.
    void SetSpotDirection(const TGLCustomCoordinates& value);
    [[nodiscard]] float SpotExponent() const { return FSpotExponent; }
    void SetSpotExponent(float value);
    [[nodiscard]] float SpotCutOff() const { return FSpotCutOff; }
    /// Only 0..90 and exactly 180 are taken; other values are ignored.
    void SetSpotCutOff(float value);
    [[nodiscard]] float ConstAttenuation() const { return FConstAttenuation; }
    void SetConstAttenuation(float value);
    [[nodiscard]] float LinearAttenuation() const { return FLinearAttenuation; }
    void SetLinearAttenuation(float value);
    [[nodiscard]] float QuadraticAttenuation() const { return FQuadraticAttenuation; }
    void SetQuadraticAttenuation(float value);
    [[nodiscard]] bool Shining() const { return FShining; }
    void SetShining(bool value);
    [[nodiscard]] TLightStyle LightStyle() const { return FLightStyle; }
    void SetLightStyle(TLightStyle value);
    [[nodiscard]] TGLColor& Ambient() { return FAmbient; }
    [[nodiscard]] TGLColor& Diffuse() { return FDiffuse; }
    [[nodiscard]] TGLColor& Specular() { return FSpecular; }
    void SetAmbient(const TGLColor& value);
    void SetDiffuse(const TGLColor& value);
    void SetSpecular(const TGLColor& value);
    [[nodiscard]] bool Attenuated() const;

    void WriteProperties(tl::foundation::TVirtualWriter& writer) const override;
    void ReadProperties(tl::foundation::TVirtualReader& reader) override;

private:
    friend class TGLScene;
    std::int32_t FLightID = 0;
    TGLCoordinates3 FSpotDirection;
    float FSpotExponent = 0.0f;
    float FSpotCutOff = 180.0f;
    float FConstAttenuation = 1.0f;
    float FLinearAttenuation = 0.0f;
    float FQuadraticAttenuation = 0.0f;
    bool FShining = true;
    TGLColor FAmbient;
    TGLColor FDiffuse;
    TGLColor FSpecular;
    TLightStyle FLightStyle = TLightStyle::lsSpot;
};

enum class TFogMode : std::uint8_t
{
    fmLinear,
    fmExp,
    fmExp2
};
enum class TFogDistance : std::uint8_t
{
    fdDefault,
    fdEyeRadial,
    fdEyePlane
};

class IGLSceneViewer;

/// The fog settings of a viewer, loaded into the viewer's rendering context by ApplyFog.
class TGLFogEnvironment : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLFogEnvironment(IGLSceneViewer& sceneBuffer);
    [[nodiscard]] const char* ClassName() const override { return "TGLFogEnvironment"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLColor& FogColor() { return FFogColor; }
    void SetFogColor(const TGLColor* value);
    [[nodiscard]] float FogStart() const { return FFogStart; }
    void SetFogStart(float value);
    [[nodiscard]] float FogEnd() const { return FFogEnd; }
    void SetFogEnd(float value);
    [[nodiscard]] TFogMode FogMode() const { return FFogMode; }
    void SetFogMode(TFogMode value);
    [[nodiscard]] TFogDistance FogDistance() const { return FFogDistance; }
    void SetFogDistance(TFogDistance value);
    /// The colour does not count.
    [[nodiscard]] bool IsAtDefaultValues() const;
    /// Loads the settings into the viewer's context; nothing when it has none.
    void ApplyFog();

private:
    IGLSceneViewer& FSceneBuffer;
    TGLColor FFogColor;
    float FFogStart = 10.0f;
    float FFogEnd = 1000.0f;
    TFogMode FFogMode = TFogMode::fmLinear;
    TFogDistance FFogDistance = TFogDistance::fdDefault;
};

} // namespace tl::scene
