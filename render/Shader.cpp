/*
 * Runs a shader's life cycle around a draw. Apply calls InitForContext while the virtual handle is
 * marked stale, then runs the pass hook; the caller repeats UnApply until it answers false.
 * NotifyChange tells the library materials first, then marks the handle stale, so the next enabled
 * Apply initialises again. An open BeginUpdate holds these notifications back.
 */
#include "render/Shader.h"

#include "foundation/Assert.h"
#include "render/MaterialLibrary.h"

#include <algorithm>

namespace tl::render {

using namespace tl::foundation;

namespace {
constexpr const char* cUnit = "GLMaterial";
}

TGLShader::TGLShader(TComponent* owner) : TGLUpdateAbleComponent(owner)
{
    // No GL object stands behind this handle: name 1 means allocated and 0 means free, and the
    // handle is there to carry the stale flag.
    FVirtualHandle.FOnAllocate = [](TGLVirtualHandle&, GLuint& name) { name = 1; };
    FVirtualHandle.FOnDestroy = [](TGLVirtualHandle&, GLuint& name) { name = 0; };
}

TGLShader::~TGLShader()
{
    FVirtualHandle.DestroyHandle();
    // During destruction this reaches only the FinishForContext of this class, so a derived class
    // has to release its own state in its own destructor.
    ResetContextState();
    // Moving the list out first lets a material call RemoveLibMaterialUser from ShaderDestroyed
    // without disturbing the loop.
    std::vector<TGLLibMaterial*> users = std::move(FLibMatUsers);
    for (auto it = users.rbegin(); it != users.rend(); ++it)
        (*it)->ShaderDestroyed();
}

void TGLShader::Assign(const TPersistent* source)
{
    if (auto* other = dynamic_cast<const TGLShader*>(source)) {
        FShaderStyle = other->FShaderStyle;
        FFailedInitAction = other->FFailedInitAction;
        SetEnabled(other->FEnabled);
        return;
    }
    TGLUpdateAbleComponent::Assign(source);
}

void TGLShader::SetEnabled(bool value)
{
    TL_ASSERT_IN(cUnit, !FShaderActive, "Shader is active.");
    if (value != FEnabled) {
        FEnabled = value;
        NotifyChange(this);
    }
}

void TGLShader::Apply(TRenderContextInfo& rci, TObject* sender)
{
    TL_ASSERT_IN(cUnit, !FShaderActive, "Unbalanced shader application.");
    if (FEnabled && FVirtualHandle.IsDataNeedUpdate()) {
        if (FVirtualHandle.Handle() == 0)
            (void)FVirtualHandle.AllocateHandle();
        if (FVirtualHandle.IsDataNeedUpdate()) {
            InitForContext(rci, sender);
            FVirtualHandle.NotifyDataUpdated();
        }
    }
    if (FEnabled)
        ApplyShaderPass(rci, sender);
    FShaderActive = true;
}

bool TGLShader::UnApply(TRenderContextInfo& rci)
{
    TL_ASSERT_IN(cUnit, FShaderActive, "Unbalanced shader application.");
    // FShaderActive stays true while another pass is wanted, so the repeated UnApply still meets
    // the assertion above.
    if (FEnabled && UnApplyShaderPass(rci))
        return true;
    FShaderActive = false;
    return false;
}

void TGLShader::EndUpdate()
{
    // With two nested BeginUpdate calls the count goes 2, 1, 0 and only the last step notifies.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        NotifyChange(this);
}

void TGLShader::NotifyChange(TObject*)
{
    if (FUpdateCount > 0)
        return;
    for (auto it = FLibMatUsers.rbegin(); it != FLibMatUsers.rend(); ++it)
        (*it)->NotifyUsers();
    ResetContextState();
}

void TGLShader::ResetContextState()
{
    FVirtualHandle.NotifyChangesOfData();
    FinishForContext();
}

void TGLShader::AddLibMaterialUser(TGLLibMaterial& material)
{
    FLibMatUsers.push_back(&material);
}

void TGLShader::RemoveLibMaterialUser(TGLLibMaterial& material)
{
    const auto it = std::find(FLibMatUsers.begin(), FLibMatUsers.end(), &material);
    if (it != FLibMatUsers.end())
        FLibMatUsers.erase(it);
}

std::string TGLShader::NotSupportedMessage() const
{
    return "Your hardware/driver doesn't support shader \"" +
           (FName.empty() ? std::string(ClassName()) : FName) + "\"!";
}

void TGLShader::HandleInitFailure(const std::string& lastErrorMessage)
{
    switch (FFailedInitAction) {
    case TGLShaderFailedInitAction::fiaSilentDisable:
        break;
    case TGLShaderFailedInitAction::fiaRaiseStandardException:
        throw EGLShaderException(NotSupportedMessage());
    case TGLShaderFailedInitAction::fiaRaiseHandledException:
        // Thrown and caught on the spot, so the caller carries on as with fiaSilentDisable.
        try {
            throw EGLShaderException(NotSupportedMessage());
        } catch (const EGLShaderException&) {
        }
        break;
    case TGLShaderFailedInitAction::fiaReRaiseException:
        throw EGLShaderException(lastErrorMessage.empty() ? NotSupportedMessage() : lastErrorMessage);
    }
}

} // namespace tl::render
