#pragma once
// TGLShader: the base of components that take over or extend the drawing of the objects whose library
// material names them. It runs its per-context initialisation once per context until the next change,
// keeps apply and unapply balanced, and lets a pass ask for another draw of the same geometry.
#include "foundation/BaseClasses.h"
#include "render/GLContextHandles.h"
#include "render/RenderContextInfo.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tl::render {

class TGLLibMaterial;

enum class TGLShaderStyle : std::uint8_t
{
    ssHighLevel,
    ssLowLevel,
    ssReplace
};
enum class TGLShaderFailedInitAction : std::uint8_t
{
    fiaSilentDisable,
    fiaRaiseStandardException,
    fiaRaiseHandledException,
    fiaReRaiseException
};

class EGLShaderException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TGLShader : public tl::foundation::TGLUpdateAbleComponent
{
public:
    explicit TGLShader(tl::foundation::TComponent* owner);
    ~TGLShader() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLShader"; }
    void Assign(const tl::foundation::TPersistent* source) override;

    [[nodiscard]] const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    [[nodiscard]] bool Enabled() const { return FEnabled; }
    /// Refused with an assertion during a pass.
    void SetEnabled(bool value);
    [[nodiscard]] TGLShaderStyle ShaderStyle() const { return FShaderStyle; }
    void SetShaderStyle(TGLShaderStyle value) { FShaderStyle = value; }
    [[nodiscard]] TGLShaderFailedInitAction FailedInitAction() const { return FFailedInitAction; }
    void SetFailedInitAction(TGLShaderFailedInitAction value) { FFailedInitAction = value; }
    [[nodiscard]] bool ShaderActive() const { return FShaderActive; }

    void Apply(TRenderContextInfo& rci, tl::foundation::TObject* sender);
    /// True: draw the geometry again and call UnApply again.
    bool UnApply(TRenderContextInfo& rci);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    void NotifyChange(tl::foundation::TObject* sender) override;
    void AddLibMaterialUser(TGLLibMaterial& material);
    void RemoveLibMaterialUser(TGLLibMaterial& material);
    [[nodiscard]] virtual bool ShaderSupported() { return true; }
    [[nodiscard]] virtual std::string NotSupportedMessage() const;

protected:
    virtual void ApplyShaderPass(TRenderContextInfo&, tl::foundation::TObject*) {}
    /// Answers false after the last pass. The base has one pass.
    virtual bool UnApplyShaderPass(TRenderContextInfo&) { return false; }
    virtual void InitForContext(TRenderContextInfo&, tl::foundation::TObject*) {}
    virtual void FinishForContext() {}
    virtual void HandleInitFailure(const std::string& lastErrorMessage = {});

private:
    void ResetContextState();

    bool FEnabled = true;
    std::vector<TGLLibMaterial*> FLibMatUsers; ///< not owned
    TGLVirtualHandle FVirtualHandle;
    TGLShaderStyle FShaderStyle = TGLShaderStyle::ssLowLevel;
    int FUpdateCount = 0;
    bool FShaderActive = false;
    TGLShaderFailedInitAction FFailedInitAction = TGLShaderFailedInitAction::fiaRaiseStandardException;
    std::string FName;
};

} // namespace tl::render
