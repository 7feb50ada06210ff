#pragma once
// The two-pass shader that draws a mesh's edges as lines: a filled (lit or background-coloured)
// surface with its visible edges over it, or a wireframe whose hidden and visible edges have their
// own line styles.
#include "scene/ShadeModel.h"
#include "render/Color.h"
#include "render/RenderContextInfo.h"
#include "render/Shader.h"

#include <cstdint>

namespace tl::scene {

using tl::render::TGLColor;
using tl::render::TRenderContextInfo;

class TGLLineSettings : public tl::foundation::TGLUpdateAbleObject
{
public:
    explicit TGLLineSettings(tl::foundation::TPersistent* owner);
    [[nodiscard]] const char* ClassName() const override { return "TGLLineSettings"; }
    [[nodiscard]] TGLColor& Color() { return FColor; }
    /// Copies the value and notifies, always.
    void SetColor(const TGLColor& value);
    [[nodiscard]] float Width() const { return FWidth; }
    /// Stores and notifies, always.
    void SetWidth(float value);
    [[nodiscard]] std::uint16_t Pattern() const { return FPattern; }
    void SetPattern(std::uint16_t value);
    [[nodiscard]] bool ForceMaterial() const { return FForceMaterial; }
    void SetForceMaterial(bool value);
    void Apply(TRenderContextInfo& rci);
    void UnApply(TRenderContextInfo& rci);

private:
    TGLColor FColor;
    float FWidth = 2.0f;
    std::uint16_t FPattern = 0xFFFF;
    bool FForceMaterial = false;
    bool FSavedIgnoreMaterials = false; ///< each setting keeps its own, so the two never share one
};

class TGLHiddenLineShader : public tl::render::TGLShader
{
public:
    explicit TGLHiddenLineShader(tl::foundation::TComponent* owner = nullptr);
    [[nodiscard]] const char* ClassName() const override { return "TGLHiddenLineShader"; }
    [[nodiscard]] bool LineSmooth() const { return FLineSmooth; }
    void SetLineSmooth(bool value);
    [[nodiscard]] bool Solid() const { return FSolid; }
    void SetSolid(bool value);
    [[nodiscard]] bool SurfaceLit() const { return FLighting; }
    void SetSurfaceLit(bool value);
    [[nodiscard]] TGLShadeModel ShadeModel() const { return FShadeModel; }
    void SetShadeModel(TGLShadeModel value);
    [[nodiscard]] TGLColor& BackgroundColor() { return FBackGroundColor; }
    void SetBackgroundColor(const TGLColor& value);
    [[nodiscard]] TGLLineSettings& FrontLine() { return FFrontLine; }
    [[nodiscard]] TGLLineSettings& BackLine() { return FBackLine; }
    [[nodiscard]] std::int32_t PassCount() const { return FPassCount; }

protected:
    /// Before the first drawing of the geometry.
    void ApplyShaderPass(TRenderContextInfo& rci, tl::foundation::TObject* sender) override;
    /// After each drawing: true asks for the geometry once more.
    bool UnApplyShaderPass(TRenderContextInfo& rci) override;

private:
    std::int32_t FPassCount = 0;
    bool FLineSmooth = false;
    bool FSolid = false;
    TGLColor FBackGroundColor;
    TGLLineSettings FFrontLine;
    TGLLineSettings FBackLine;
    bool FLighting = true;
    TGLShadeModel FShadeModel = TGLShadeModel::smDefault;
};

} // namespace tl::scene
