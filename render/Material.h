#pragma once
// TGLMaterial: how a displayed object's faces look (front colours, blending, lighting). The owner
// applies it before drawing and un-applies it after; an un-apply that answers true asks for one more
// drawing pass.
#include "foundation/BaseClasses.h"
#include "render/Color.h"
#include "render/RenderContextInfo.h"

#include <cstdint>

namespace tl::render {

enum class TBlendingMode : std::uint8_t
{
    bmOpaque,
    bmTransparency,
    bmAdditive,
    bmAlphaTest50,
    bmAlphaTest100,
    bmModulate,
    bmCustom
};
enum class TMaterialOption : std::uint8_t
{
    moIgnoreFog,
    moNoLighting
};

/// The colours of one face side.
class TGLFaceProperties : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLFaceProperties(tl::foundation::TPersistent* owner);
    [[nodiscard]] const char* ClassName() const override { return "TGLFaceProperties"; }
    void Assign(const tl::foundation::TPersistent* source) override;
    [[nodiscard]] TGLColor& Ambient() { return FAmbient; }
    [[nodiscard]] TGLColor& Diffuse() { return FDiffuse; }
    [[nodiscard]] TGLColor& Specular() { return FSpecular; }
    [[nodiscard]] TGLColor& Emission() { return FEmission; }
    [[nodiscard]] std::int32_t Shininess() const { return FShininess; }
    void SetShininess(std::int32_t value);

private:
    TGLColor FAmbient, FDiffuse, FSpecular, FEmission;
    std::int32_t FShininess = 0;
};

class TGLMaterial : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLMaterial(tl::foundation::TPersistent* owner);
    [[nodiscard]] const char* ClassName() const override { return "TGLMaterial"; }
    void Assign(const tl::foundation::TPersistent* source) override;

    [[nodiscard]] TGLFaceProperties& FrontProperties() { return FFrontProperties; }
    [[nodiscard]] TBlendingMode BlendingMode() const { return FBlendingMode; }
    void SetBlendingMode(TBlendingMode value);
    [[nodiscard]] bool NoLighting() const { return FNoLighting; }
    void SetNoLighting(bool value);

    /// Loads the material into the pass's state cache.
    virtual void Apply(TRenderContextInfo& rci);
    /// Undoes what Apply set that others do not expect; true asks for another pass.
    virtual bool UnApply(TRenderContextInfo& rci);
    /// Drawn in the blended pass: transparency, additive and modulate.
    [[nodiscard]] virtual bool Blended() const;
    /// Frees the GL objects the material holds (none without textures).
    virtual void DestroyHandles() {}
    virtual void Loaded() {}

private:
    TGLFaceProperties FFrontProperties;
    TBlendingMode FBlendingMode = TBlendingMode::bmOpaque;
    bool FNoLighting = false;
};

} // namespace tl::render
