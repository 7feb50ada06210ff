#pragma once
// The material library: named library materials that scene objects' materials link to by name. A
// library material adds a texture matrix, a second texture taken from another library material and
// an optional shader placed before, after or instead of its material. The library finds texture files
// along its folder list, applies materials by name, and archives its materials (versions 0 to 4). A
// damaged archive is refused with a message and leaves the library as it was.
#include "foundation/BaseClasses.h"
#include "foundation/FreeNotification.h"
#include "foundation/PersistentClasses.h"
#include "render/Material.h"
#include "render/Shader.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace tl::render {

class TGLLibMaterials;
class TGLMaterialLibrary;

/// The hash of a name: its length, then 2 x hash + the low byte of each character, in 32 bits.
[[nodiscard]] std::int32_t NameHashOf(std::string_view name);

class TGLAbstractLibMaterial : public tl::foundation::TPersistent,
                               public tl::foundation::IGLNotifyAble,
                               public IGLMaterialLibrarySupported
{
public:
    explicit TGLAbstractLibMaterial(TGLLibMaterials* collection) : FCollection(collection) {}
    ~TGLAbstractLibMaterial() override;
    TGLAbstractLibMaterial(const TGLAbstractLibMaterial&) = delete;
    TGLAbstractLibMaterial& operator=(const TGLAbstractLibMaterial&) = delete;
    [[nodiscard]] const char* ClassName() const override { return "TGLAbstractLibMaterial"; }

    [[nodiscard]] const std::string& Name() const { return FName; }
    /// Made unique within the collection (unless the library is loading).
    void SetName(const std::string& value);
    [[nodiscard]] std::int32_t NameHashKey() const { return FNameHashKey; }
    [[nodiscard]] std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t value) { FTag = value; }
    [[nodiscard]] TGLLibMaterials* Collection() const { return FCollection; }
    [[nodiscard]] TGLAbstractMaterialLibrary* MaterialLibrary() const;
    TGLAbstractMaterialLibrary* QueryMaterialLibrary() override { return MaterialLibrary(); }

    /// A user registers once; a second registration fails an assertion.
    void RegisterUser(tl::foundation::TObject* user);
    void UnregisterUser(tl::foundation::TObject* user);
    [[nodiscard]] bool IsUsed() const { return !FUserList.empty(); }
    [[nodiscard]] const std::vector<tl::foundation::TObject*>& Users() const { return FUserList; }
    void NotifyUsers();
    void NotifyChange(tl::foundation::TObject* sender) override
    {
        (void)sender;
        NotifyUsers();
    }

    virtual void AfterLibraryStreamed() {}
    virtual void Apply(TRenderContextInfo&) {}
    virtual bool UnApply(TRenderContextInfo&) { return false; }
    [[nodiscard]] virtual bool Blended() const { return false; }

protected:
    /// Forgets every user without telling them (destruction).
    std::vector<tl::foundation::TObject*> TakeUsers() { return std::move(FUserList); }

    std::vector<tl::foundation::TObject*> FUserList; ///< not owned
    std::string FName;
    std::int32_t FNameHashKey = 0;
    std::int32_t FTag = 0;
    bool FNotifying = false;
    TGLLibMaterials* FCollection; ///< not owned; null for a material outside a library
};

class TGLLibMaterial : public TGLAbstractLibMaterial, public IGLTextureNotifyAble
{
public:
    explicit TGLLibMaterial(TGLLibMaterials* collection);
    ~TGLLibMaterial() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLLibMaterial"; }
    void Assign(const tl::foundation::TPersistent* source) override;

    [[nodiscard]] TGLMaterial& Material() { return *FMaterial; }
    void SetMaterial(const TGLMaterial& value) { FMaterial->Assign(&value); }
    [[nodiscard]] TVector4f TextureOffset() const { return FTextureOffset; }
    void SetTextureOffset(TVector4f value);
    [[nodiscard]] TVector4f TextureScale() const { return FTextureScale; }
    void SetTextureScale(TVector4f value);
    [[nodiscard]] float TextureRotate() const { return FTextureRotate; }
    void SetTextureRotate(float degrees);
    /// Writes offset and scale without recalculating (archive reading recalculates once).
    void SetOffsetScaleDirect(TVector4f offset, TVector4f scale)
    {
        FTextureOffset = offset;
        FTextureScale = scale;
    }
    [[nodiscard]] bool TextureMatrixIsIdentity() const { return FTextureMatrixIsIdentity; }
    [[nodiscard]] const TMatrix4f& TextureMatrix() const { return FTextureMatrix; }
    void SetTextureMatrix(const TMatrix4f& value);
    void ComputeTextureMatrix();
    [[nodiscard]] const std::string& Texture2Name() const { return FTexture2Name; }
    void SetTexture2Name(const std::string& value);
    [[nodiscard]] TGLShader* Shader() const { return FShader; }
    void SetShader(TGLShader* value);
    [[nodiscard]] TGLLibMaterial* SecondTextureMaterial() const { return libMatTexture2; }

    void Apply(TRenderContextInfo& rci) override;
    bool UnApply(TRenderContextInfo& rci) override;
    [[nodiscard]] bool Blended() const override { return FMaterial->Blended(); }
    void AfterLibraryStreamed() override;
    void NotifyTexMapChange(tl::foundation::TObject* sender) override
    {
        (void)sender;
        NotifyUsersOfTexMapChange();
    }
    void NotifyUsersOfTexMapChange();
    void PrepareBuildList() { FMaterial->PrepareBuildList(); }
    /// The material's GL objects, and those of the second-texture chain (each library material once).
    void DestroyHandles();
    /// The shader is being destroyed: drop it without calling back.
    void ShaderDestroyed() { FShader = nullptr; }
    /// The second-texture material is being destroyed.
    void ForgetSecondTexture();

private:
    void ForwardTextureNeeded(tl::foundation::TObject& sender, std::string& textureFileName);
    void ResolveTexture2();

    std::unique_ptr<TGLMaterial> FMaterial;
    TVector4f FTextureOffset{0, 0, 0, 0};
    TVector4f FTextureScale{1, 1, 1, 0};
    float FTextureRotate = 0.0f;
    bool FTextureMatrixIsIdentity = true;
    bool FTextureOverride = false;
    TMatrix4f FTextureMatrix = tl::foundation::cIdentityMatrix4f;
    std::string FTexture2Name;
    TGLShader* FShader = nullptr;             ///< not owned
    TGLLibMaterial* libMatTexture2 = nullptr; ///< not owned; registered as its user
};

/// The library materials of one library, in order.
class TGLLibMaterials
{
public:
    explicit TGLLibMaterials(TGLAbstractMaterialLibrary* owner) : FOwner(owner) {}
    ~TGLLibMaterials();
    TGLLibMaterials(const TGLLibMaterials&) = delete;
    TGLLibMaterials& operator=(const TGLLibMaterials&) = delete;

    [[nodiscard]] TGLAbstractMaterialLibrary* Owner() const { return FOwner; }
    /// A new library material named MakeUniqueName("LibMaterial").
    TGLLibMaterial& Add();
    [[nodiscard]] int Count() const { return int(FItems.size()); }
    [[nodiscard]] TGLLibMaterial& Items(int index) { return *FItems.at(std::size_t(index)); }
    void Delete(int index);
    void Clear();
    [[nodiscard]] std::string MakeUniqueName(const std::string& root) const;
    [[nodiscard]] TGLLibMaterial* GetLibMaterialByName(const std::string& name) const;
    [[nodiscard]] int IndexOf(const TGLAbstractLibMaterial* material) const;
    [[nodiscard]] int GetTextureIndex(const TGLTexture* texture) const;
    [[nodiscard]] int GetMaterialIndex(const TGLMaterial* material) const;
    [[nodiscard]] std::string GetNameOfTexture(const TGLTexture* texture) const;
    [[nodiscard]] std::string GetNameOfLibMaterial(const TGLLibMaterial* material) const;
    void PrepareBuildList();
    /// Frees library materials without users until a walk frees none.
    void DeleteUnusedMaterials();
    void DestroyHandles();
    /// Changes whenever a material is added, deleted or renamed: whoever keeps materials found by
    /// name finds them again when it differs.
    [[nodiscard]] std::uint32_t Revision() const { return FRevision; }
    void IncRevision() { ++FRevision; }

private:
    TGLAbstractMaterialLibrary* FOwner; ///< not owned
    std::vector<std::unique_ptr<TGLLibMaterial>> FItems;
    std::uint32_t FRevision = 0; ///< wraps around; compared only for equality
};

/// Objects that keep a library without owning it (meshes) hold a free-notification link to it.
class TGLAbstractMaterialLibrary : public tl::foundation::TGLCadenceAbleComponent,
                                   public tl::foundation::TFreeNotifier
{
public:
    explicit TGLAbstractMaterialLibrary(tl::foundation::TComponent* owner);
    ~TGLAbstractMaterialLibrary() override;
    [[nodiscard]] const char* ClassName() const override { return "TGLAbstractMaterialLibrary"; }

    [[nodiscard]] const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    [[nodiscard]] TGLLibMaterials& Materials() { return *FMaterials; }
    [[nodiscard]] const std::string& TexturePaths() const { return FTexturePaths; }
    /// Folders separated by ";", each trimmed and given a trailing delimiter; empty pieces dropped.
    void SetTexturePaths(const std::string& value);
    [[nodiscard]] const std::vector<std::string>& TexturePathList() const { return FTexturePathList; }
    /// Applies the named material; false (nothing applied) when none has that name.
    virtual bool ApplyMaterial(const std::string& name, TRenderContextInfo& rci);
    virtual bool UnApplyMaterial(TRenderContextInfo& rci);
    /// Every material's name in order.
    [[nodiscard]] std::vector<std::string> SetNamesToTStrings() const;
    /// Runs after the library was read: recomputes the texture matrices.
    virtual void Loaded();
    [[nodiscard]] bool Loading() const { return FLoading; }

protected:
    std::unique_ptr<TGLLibMaterials> FMaterials;
    TGLAbstractLibMaterial* FLastAppliedMaterial = nullptr;
    std::string FTexturePaths;
    std::vector<std::string> FTexturePathList;
    std::string FName;
    bool FLoading = false;
};

class TGLMaterialLibrary : public TGLAbstractMaterialLibrary
{
public:
    static constexpr std::int32_t cArchiveVersion = 4;

    explicit TGLMaterialLibrary(tl::foundation::TComponent* owner = nullptr)
        : TGLAbstractMaterialLibrary(owner)
    {
    }
    [[nodiscard]] const char* ClassName() const override { return "TGLMaterialLibrary"; }

    void SetOnTextureNeeded(TTextureNeededEvent handler) { FOnTextureNeeded = std::move(handler); }
    [[nodiscard]] const TTextureNeededEvent& OnTextureNeeded() const { return FOnTextureNeeded; }

    [[nodiscard]] TGLLibMaterial* LibMaterialByName(const std::string& name) const;
    /// Raises ETexture when the name is not empty and no material has it; null for an empty name.
    [[nodiscard]] TGLTexture* TextureByName(const std::string& name);
    [[nodiscard]] std::string GetNameOfTexture(const TGLTexture* texture) const;
    [[nodiscard]] std::string GetNameOfLibMaterial(const TGLLibMaterial* material) const;
    TGLLibMaterial& AddTextureMaterial(const std::string& materialName, const std::string& fileName,
                                       bool persistent = true);
    TGLLibMaterial& AddTextureMaterial(const std::string& materialName, const QImage& graphic);
    void DestroyHandles() { FMaterials->DestroyHandles(); }

    // ---- Archive ----
    void WriteToFiler(tl::foundation::TVirtualWriter& writer);
    /// Reads the whole archive before anything changes; a damaged one raises EFilerException and
    /// leaves the library as it was.
    void ReadFromFiler(tl::foundation::TVirtualReader& reader);
    void SaveToStream(tl::foundation::TStream& stream);
    void LoadFromStream(tl::foundation::TStream& stream);
    /// Keeps the materials there are; a material of the same name is reused.
    void AddMaterialsFromStream(tl::foundation::TStream& stream);
    void SaveToFile(const std::string& fileName);
    void LoadFromFile(const std::string& fileName);
    void AddMaterialsFromFile(const std::string& fileName);

private:
    bool FDoNotClearMaterialsOnLoad = false;
    TTextureNeededEvent FOnTextureNeeded;
};

} // namespace tl::render
