/*
 * Keeps the library materials that displayed objects link to by name, and applies, un-applies,
 * shares and archives them. A collection owns the materials, and each material keeps an unowned
 * list of its users (materials, or library materials using it as second texture) through which
 * changes spread outwards. Drawing goes through Apply and then UnApply, repeated while UnApply
 * answers true; the shader's style decides whether the material's own state is loaded before it,
 * after it or not at all. Archives are parsed completely into plain records before the library is
 * touched, so a damaged one throws and leaves the materials as they were.
 */
#include "render/MaterialLibrary.h"

#include "foundation/ApplicationFileIO.h"
#include "foundation/Assert.h"
#include "foundation/Classes.h"
#include "foundation/TextExcerpt.h"
#include "render/GLContext.h"
#include "render/MultitextureCoordinator.h"
#include "render/RenderLog.h"

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <set>

namespace tl::render {

using namespace tl::foundation;

namespace {

// Unit name passed to the assertions raised here.
constexpr const char* cUnit = "GLMaterial";

// Strips blanks, tabs and line ends from both ends; inner ones stay, so " my maps " gives "my
// maps".
std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks must leave here, because substr with npos as its start would
    // throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Compares bit patterns, not values: 0.0 and -0.0 count as different, which at worst makes a
// caller build a matrix it could have skipped.
bool SameBytes(TVector4f a, TVector4f b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// Starts from the length and doubles before adding each character, wrapping at 32 bits. For "ab":
// 2, then 2*2+97=101, then 2*101+98=300. "b`" also gives 300, so equal hashes do not prove equal
// names and a look-up still has to compare the text.
std::int32_t NameHashOf(std::string_view name)
{
    auto hash = std::uint32_t(name.size());
    // The cast to an unsigned byte keeps characters above 127 from being added as negative numbers
    // where char is signed.
    for (const char c : name)
        hash = 2 * hash + std::uint8_t(c);
    return std::int32_t(hash);
}

// ---- TGLAbstractLibMaterial -----------------------------------------------------------------------

TGLAbstractLibMaterial::~TGLAbstractLibMaterial() = default;

// Null for a library material that stands outside a collection, so callers have to test the
// answer.
TGLAbstractMaterialLibrary* TGLAbstractLibMaterial::MaterialLibrary() const
{
    return FCollection ? FCollection->Owner() : nullptr;
}

// Stores the name, changed if need be: if another material of the collection already has it,
// "Stone" becomes "Stone1". Callers that need the final name must read it back.
void TGLAbstractLibMaterial::SetName(const std::string& value)
{
    if (value == FName)
        return;
    TGLAbstractMaterialLibrary* library = MaterialLibrary();
    // While the library is loading, or without a collection, the name is taken exactly as given,
    // so duplicates are possible then.
    if (FCollection && !(library && library->Loading())) {
        TGLLibMaterial* other = FCollection->GetLibMaterialByName(value);
        FName = other && other != this ? FCollection->MakeUniqueName(value) : value;
    } else {
        FName = value;
    }
    // The key must follow every change of FName; GetLibMaterialByName compares it first and would
    // miss the material if it were stale.
    FNameHashKey = NameHashOf(FName);
    if (FCollection)
        FCollection->IncRevision();
}

// Each user may stand in the list once. A second entry would be notified twice and would survive a
// single UnregisterUser.
void TGLAbstractLibMaterial::RegisterUser(TObject* user)
{
    TL_ASSERT_IN(cUnit, std::find(FUserList.begin(), FUserList.end(), user) == FUserList.end(),
                 "User already registered");
    FUserList.push_back(user);
}

// Unlike registering, removing a user that is not in the list is allowed and does nothing.
void TGLAbstractLibMaterial::UnregisterUser(TObject* user)
{
    const auto it = std::find(FUserList.begin(), FUserList.end(), user);
    if (it != FUserList.end())
        FUserList.erase(it);
}

// Tells the users that something changed. A library material in the list does not react itself but
// passes the notice to its own users, so a change of a second texture reaches the objects drawn
// with the first.
void TGLAbstractLibMaterial::NotifyUsers()
{
    // Stops endless recursion when library materials use each other: if A and B are each other's
    // second texture, the notice coming back to A ends here.
    if (FNotifying)
        return;
    FNotifying = true;
    // Clears the flag on leaving by an exception too; left set, it would silence this material for
    // good.
    struct TGuard
    {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FNotifying};
    // A copy is walked because a notified user may register or unregister, which would invalidate
    // iterators into FUserList.
    const std::vector<TObject*> users = FUserList;
    for (TObject* user : users) {
        if (auto* lib = dynamic_cast<TGLAbstractLibMaterial*>(user))
            lib->NotifyUsers();
        else if (auto* object = dynamic_cast<TGLUpdateAbleObject*>(user))
            object->NotifyChange(this);
        else if (auto* component = dynamic_cast<TGLUpdateAbleComponent*>(user))
            component->NotifyChange(this);
        else
            TL_ASSERT_IN(cUnit, false, "Unknown kind of library material user");
    }
}

// ---- TGLLibMaterial -------------------------------------------------------------------------------

TGLLibMaterial::TGLLibMaterial(TGLLibMaterials* collection)
    : TGLAbstractLibMaterial(collection), FMaterial(std::make_unique<TGLMaterial>(this))
{
    // The handler keeps a bare pointer to this library material. That holds because the texture
    // belongs to FMaterial, which this object owns.
    FMaterial->Texture().SetOnTextureNeeded(
        [this](TObject& sender, std::string& name) { ForwardTextureNeeded(sender, name); });
}

// Lets go in both directions: first of what this material uses, the shader and the second texture,
// then of those using it. Without the second half, linked materials would keep a dangling pointer.
TGLLibMaterial::~TGLLibMaterial()
{
    // Done while the user list is still filled, since dropping a shader notifies the users.
    SetShader(nullptr);
    if (libMatTexture2)
        libMatTexture2->UnregisterUser(this);
    libMatTexture2 = nullptr;
    FTexture2Name.clear();
    for (TObject* user : TakeUsers()) {
        if (auto* material = dynamic_cast<TGLMaterial*>(user))
            material->DropLibraryLink();
        else if (auto* lib = dynamic_cast<TGLLibMaterial*>(user))
            lib->ForgetSecondTexture();
    }
}

// Called by the second texture's library material from its own destructor, so there is no
// UnregisterUser here: that list is already being dismantled.
void TGLLibMaterial::ForgetSecondTexture()
{
    libMatTexture2 = nullptr;
    FTexture2Name.clear();
}

void TGLLibMaterial::Assign(const TPersistent* source)
{
    auto* other = dynamic_cast<const TGLLibMaterial*>(source);
    if (!other) {
        TGLAbstractLibMaterial::Assign(source);
        return;
    }
    FMaterial->Assign(other->FMaterial.get());
    FTextureOffset = other->FTextureOffset;
    FTextureScale = other->FTextureScale;
    FTextureRotate = other->FTextureRotate;
    // SetTextureMatrix marks the matrix as explicitly set, so the source's own flag has to be
    // copied after it, not before.
    SetTextureMatrix(other->FTextureMatrix);
    FTextureOverride = other->FTextureOverride;
    FTexture2Name = other->FTexture2Name;
    // Goes through the setter so that the old shader loses this user and the new one gains it.
    SetShader(other->FShader);
    // Two materials of one collection must not share a name, so copying "Stone" within its own
    // library names the copy "Stone1".
    if (FCollection)
        SetName(FCollection->MakeUniqueName(other->FName));
}

void TGLLibMaterial::SetTextureOffset(TVector4f value)
{
    FTextureOffset = value;
    ComputeTextureMatrix();
}

void TGLLibMaterial::SetTextureScale(TVector4f value)
{
    FTextureScale = value;
    ComputeTextureMatrix();
}

void TGLLibMaterial::SetTextureRotate(float degrees)
{
    // Setting the same angle again costs no matrix and no notification, unlike the offset and
    // scale setters, which recompute each time.
    if (degrees != FTextureRotate) {
        FTextureRotate = degrees;
        ComputeTextureMatrix();
    }
}

// Rebuilds the matrix from offset, scale and rotation, and tells the users. An identity result is
// only flagged and FTextureMatrix keeps its former content, so readers must look at the flag
// before using the matrix.
void TGLLibMaterial::ComputeTextureMatrix()
{
    // The scale's fourth component has to be 0 to match. The archive reader keeps that 0 when it
    // reads three floats, so a saved default scale is recognised as identity again.
    if (SameBytes(FTextureOffset, {0, 0, 0, 0}) && SameBytes(FTextureScale, {1, 1, 1, 0}) &&
        std::fabs(FTextureRotate) <= 1e-40f) {
        FTextureMatrixIsIdentity = true;
    } else {
        FTextureMatrixIsIdentity = false;
        FTextureMatrix = ScaleTranslationMatrix(FTextureScale, FTextureOffset);
        // The stored angle is in degrees and the rotation takes radians: 90 becomes about 1.5708.
        // Rotation is skipped for an angle that is practically zero.
        if (std::fabs(FTextureRotate) > 1e-40f)
            FTextureMatrix = MultiplyMatrix4f(
                FTextureMatrix,
                RotationMatrixZFromAngle(FTextureRotate * std::numbers::pi_v<float> / 180.0f));
    }
    // From here on the matrix is derived again, so changing offset, scale or rotation discards a
    // matrix given through SetTextureMatrix.
    FTextureOverride = false;
    NotifyUsers();
}

// Sets the matrix directly, leaving offset, scale and rotation as they are. It lasts until
// ComputeTextureMatrix next runs.
void TGLLibMaterial::SetTextureMatrix(const TMatrix4f& value)
{
    FTextureMatrixIsIdentity = std::memcmp(&value, &cIdentityMatrix4f, sizeof value) == 0;
    FTextureMatrix = value;
    FTextureOverride = true;
    NotifyUsers();
}

// Only records the name; the link stays null until ResolveTexture2 looks it up while drawing. The
// name may therefore be set before the material it refers to exists, as happens when an archive
// lists them in that order.
void TGLLibMaterial::SetTexture2Name(const std::string& value)
{
    if (value == FTexture2Name)
        return;
    if (libMatTexture2)
        libMatTexture2->UnregisterUser(this);
    libMatTexture2 = nullptr;
    FTexture2Name = value;
    NotifyUsers();
}

// The shader is not owned. It keeps a list of the library materials using it, and this setter
// keeps that list in step with FShader.
void TGLLibMaterial::SetShader(TGLShader* value)
{
    if (value == FShader)
        return;
    if (FShader)
        FShader->RemoveLibMaterialUser(*this);
    FShader = value;
    if (FShader)
        FShader->AddLibMaterialUser(*this);
    NotifyUsers();
}

// Runs once the whole library is streamed in: derives the matrix from the loaded values, then lets
// the material finish its own loading.
void TGLLibMaterial::AfterLibraryStreamed()
{
    ComputeTextureMatrix();
    FMaterial->Loaded();
}

// Like NotifyUsers, but materials get the narrower texture map notice while other kinds of user
// get an ordinary change. It shares FNotifying with NotifyUsers, so while one runs on this
// material, a nested call of either returns at once.
void TGLLibMaterial::NotifyUsersOfTexMapChange()
{
    if (FNotifying)
        return;
    FNotifying = true;
    struct TGuard
    {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FNotifying};
    const std::vector<TObject*> users = FUserList;
    for (TObject* user : users) {
        // Must be tested before TGLUpdateAbleObject: a TGLMaterial is one too and would otherwise
        // receive the general notice.
        if (auto* material = dynamic_cast<TGLMaterial*>(user))
            material->NotifyTexMapChange(this);
        else if (auto* lib = dynamic_cast<TGLLibMaterial*>(user))
            lib->NotifyUsersOfTexMapChange();
        else if (auto* object = dynamic_cast<TGLUpdateAbleObject*>(user))
            object->NotifyChange(this);
        else if (auto* component = dynamic_cast<TGLUpdateAbleComponent*>(user))
            component->NotifyChange(this);
    }
}

// Turns the second texture's name into a link and registers as its user, so that the other
// material can break the link when it is destroyed.
void TGLLibMaterial::ResolveTexture2()
{
    if (libMatTexture2 || !FCollection)
        return;
    if (TGLLibMaterial* found = FCollection->GetLibMaterialByName(FTexture2Name)) {
        libMatTexture2 = found;
        found->RegisterUser(this);
    } else {
        // A name that finds nothing is forgotten, so the search is not repeated at each draw. A
        // material added later under that name needs SetTexture2Name again.
        FTexture2Name.clear();
    }
}

// Loads shader, texture matrix, material and second texture. A high-level shader goes first and a
// low-level one last, on top of the finished state; a replacing shader is the only thing applied.
void TGLLibMaterial::Apply(TRenderContextInfo& rci)
{
    TGLMultitextureCoordinator& coordinator = ThreadMultitextureCoordinator();
    coordinator.BeginUpdate();
    // Closes the coordinator's update on each way out, the early return for a replacing shader
    // included.
    struct TEndUpdate
    {
        TGLMultitextureCoordinator& C;
        ~TEndUpdate() { C.EndUpdate(); }
    } endUpdate{coordinator};
    if (FShader) {
        switch (FShader->ShaderStyle()) {
        case TGLShaderStyle::ssHighLevel:
            FShader->Apply(rci, this);
            break;
        case TGLShaderStyle::ssReplace:
            FShader->Apply(rci, this);
            return;
        case TGLShaderStyle::ssLowLevel:
            break;
        }
    } else {
        // Without a shader, a program left current by an earlier material would go on drawing, so
        // none is selected.
        rci.GLStates->SetCurrentProgram(0);
    }
    // The second texture takes part only if it is named, the context has multitexturing, the
    // coordinator does not forbid the unit, the name resolves and that texture is enabled.
    bool useTexture2 = false;
    if (!FTexture2Name.empty() && CurrentGL().ARB_multitexture && !coordinator.SecondTextureUnitForbidden()) {
        ResolveTexture2();
        useTexture2 = libMatTexture2 && libMatTexture2->Material().Texture().Enabled();
    }
    if (!FTextureMatrixIsIdentity)
        rci.GLStates->SetGLTextureMatrix(FTextureMatrix);
    FMaterial->Apply(rci);
    if (useTexture2) {
        TGLTexture& second = libMatTexture2->Material().Texture();
        // A null matrix stands for identity, since the stored one is not kept up to date in that
        // case.
        second.ApplyAsTexture2(
            rci, libMatTexture2->TextureMatrixIsIdentity() ? nullptr : &libMatTexture2->TextureMatrix());
        // In a mode other than tmmUser the second texture does not take the object's own texture
        // coordinates, which decides the routing below.
        const bool secondGenerated = second.MappingMode() != TGLTextureMappingMode::tmmUser;
        TGLTexture& own = FMaterial->Texture();
        // Here the own texture needs no user coordinates. A user-mapped second texture then gets
        // them alone (MapTexCoordToSecond); a generated one leaves the normal routing.
        if (own.Disabled() || own.MappingMode() != TGLTextureMappingMode::tmmUser) {
            if (secondGenerated)
                coordinator.MapTexCoordToMain();
            else
                coordinator.MapTexCoordToSecond();
        } else {
            // The own texture does need user coordinates. If the second one does as well, both
            // units are fed (MapTexCoordToDual); otherwise the main unit is enough.
            if (secondGenerated)
                coordinator.MapTexCoordToMain();
            else
                coordinator.MapTexCoordToDual();
        }
    }
    // A low-level shader works on top of the bound textures, so it has to wait until they are all
    // in place.
    if (FShader && FShader->ShaderStyle() == TGLShaderStyle::ssLowLevel)
        FShader->Apply(rci, this);
}

// Undoes Apply, asking the shader at the point its style calls for. True means draw again and call
// UnApply again.
bool TGLLibMaterial::UnApply(TRenderContextInfo& rci)
{
    if (FShader) {
        if (FShader->ShaderStyle() == TGLShaderStyle::ssLowLevel) {
            // Leaving here keeps the textures and matrix bound for the extra pass; they are undone
            // by the call in which the shader answers false.
            if (FShader->UnApply(rci))
                return true;
        } else if (FShader->ShaderStyle() == TGLShaderStyle::ssReplace) {
            // With a replacing shader Apply loaded nothing else, so nothing else has to be undone.
            return FShader->UnApply(rci);
        }
    }
    if (libMatTexture2 && CurrentGL().ARB_multitexture &&
        !ThreadMultitextureCoordinator().SecondTextureUnitForbidden()) {
        libMatTexture2->Material().Texture().UnApplyAsTexture2(rci,
                                                               !libMatTexture2->TextureMatrixIsIdentity());
        // Apply may have routed the coordinates to the second or to both units; the next object
        // expects them on the main one.
        ThreadMultitextureCoordinator().MapTexCoordToMain();
    }
    FMaterial->UnApply(rci);
    if (FMaterial->Texture().Enabled() && !FTextureMatrixIsIdentity)
        rci.GLStates->ResetGLTextureMatrix();
    if (FShader && FShader->ShaderStyle() == TGLShaderStyle::ssHighLevel)
        return FShader->UnApply(rci);
    return false;
}

// Frees the GL objects of this material and of those reached through second textures. It follows
// names, not links, so a second texture that has not yet been resolved by drawing is included.
void TGLLibMaterial::DestroyHandles()
{
    // Each library material of the second-texture chain once, so a chain that returns to itself ends.
    std::set<TGLLibMaterial*> visited;
    for (TGLLibMaterial* m = this; m && visited.insert(m).second;) {
        m->FMaterial->DestroyHandles();
        if (m->FTexture2Name.empty() || !m->FCollection)
            break;
        m = m->FCollection->GetLibMaterialByName(m->FTexture2Name);
    }
}

// Completes a texture's file name. The library's event may change it first; then a relative name
// is tried in the texture folders in order, and the first hit wins. With "maps/" and "skins/",
// "wood.png" may become "skins/wood.png". If no folder has it, the name stays as it was.
void TGLLibMaterial::ForwardTextureNeeded(TObject&, std::string& textureFileName)
{
    auto* library = dynamic_cast<TGLMaterialLibrary*>(MaterialLibrary());
    if (!library)
        return;
    if (library->OnTextureNeeded())
        library->OnTextureNeeded()(*library, textureFileName);
    // A colon (as in a drive letter) or a leading backslash marks a name that already has its
    // place, so no folder is put in front.
    if (textureFileName.find(':') != std::string::npos ||
        (!textureFileName.empty() && textureFileName[0] == '\\'))
        return;
    for (const std::string& folder : library->TexturePathList()) {
        const std::string candidate = folder + textureFileName;
        std::error_code error;
        // When file hooks are assigned they decide whether the file is there, since it may not
        // exist on disk. The error code keeps the disk test from throwing on an unreadable path.
        const bool exists =
            FileIOHooksAssigned() ? FileStreamExists(candidate) : std::filesystem::exists(candidate, error);
        if (exists) {
            textureFileName = candidate;
            return;
        }
    }
}

// ---- TGLLibMaterials ------------------------------------------------------------------------------

TGLLibMaterials::~TGLLibMaterials()
{
    Clear();
}

// Adds a material named "LibMaterial", "LibMaterial1" and so on. The collection owns it; the
// reference lasts until the material is deleted.
TGLLibMaterial& TGLLibMaterials::Add()
{
    auto material = std::make_unique<TGLLibMaterial>(this);
    TGLLibMaterial& result = *material;
    // Chosen here because SetName does not look for duplicates while the library is loading.
    const std::string name = MakeUniqueName("LibMaterial");
    FItems.push_back(std::move(material));
    IncRevision();
    result.SetName(name);
    return result;
}

void TGLLibMaterials::Delete(int index)
{
    TL_ASSERT(index >= 0 && index < Count(), "library material index");
    // Removed from the list first, so look-ups during its destruction do not find it.
    std::unique_ptr<TGLLibMaterial> material = std::move(FItems[std::size_t(index)]);
    FItems.erase(FItems.begin() + index);
    IncRevision();
    material.reset();
}

// Deletes from the end, so no remaining items have to move. Each goes through Delete, which has
// its users let go.
void TGLLibMaterials::Clear()
{
    while (!FItems.empty())
        Delete(Count() - 1);
}

// Answers the root itself if it is free, else the first free root plus number: with "Stone" and
// "Stone1" taken, "Stone2".
std::string TGLLibMaterials::MakeUniqueName(const std::string& root) const
{
    if (!GetLibMaterialByName(root))
        return root;
    for (int i = 1;; ++i) {
        std::string name = root + std::to_string(i);
        if (!GetLibMaterialByName(name))
            return name;
    }
}

// Walks the list and compares the hash before the text, which spares most string comparisons.
// Should a name occur twice, the first material in the list is found.
TGLLibMaterial* TGLLibMaterials::GetLibMaterialByName(const std::string& name) const
{
    const std::int32_t hash = NameHashOf(name);
    for (const auto& item : FItems)
        if (item->NameHashKey() == hash && item->Name() == name)
            return item.get();
    return nullptr;
}

int TGLLibMaterials::IndexOf(const TGLAbstractLibMaterial* material) const
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == material)
            return int(i);
    return -1;
}

// Finds the material by the address of its texture, so an equal copy of the texture is not found;
// -1 means none.
int TGLLibMaterials::GetTextureIndex(const TGLTexture* texture) const
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (&FItems[i]->Material().Texture() == texture)
            return int(i);
    return -1;
}

int TGLLibMaterials::GetMaterialIndex(const TGLMaterial* material) const
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (&FItems[i]->Material() == material)
            return int(i);
    return -1;
}

// Null, or a texture from outside this collection, gives an empty name.
std::string TGLLibMaterials::GetNameOfTexture(const TGLTexture* texture) const
{
    const int i = texture ? GetTextureIndex(texture) : -1;
    return i >= 0 ? FItems[std::size_t(i)]->Name() : std::string();
}

std::string TGLLibMaterials::GetNameOfLibMaterial(const TGLLibMaterial* material) const
{
    const int i = material ? IndexOf(material) : -1;
    return i >= 0 ? FItems[std::size_t(i)]->Name() : std::string();
}

void TGLLibMaterials::PrepareBuildList()
{
    for (const auto& item : FItems)
        item->PrepareBuildList();
}

// Repeats until a round frees nothing, because deleting one material can release another. If A is
// unused and is the only user of B as its second texture, the first round deletes A, whose
// destructor unregisters from B, and the next deletes B.
void TGLLibMaterials::DeleteUnusedMaterials()
{
    bool freed = true;
    while (freed) {
        freed = false;
        for (int i = Count() - 1; i >= 0; --i) {
            if (i < Count() && !FItems[std::size_t(i)]->IsUsed()) {
                Delete(i);
                freed = true;
            }
        }
    }
}

void TGLLibMaterials::DestroyHandles()
{
    for (const auto& item : FItems)
        item->DestroyHandles();
}

// ---- Libraries ------------------------------------------------------------------------------------

TGLAbstractMaterialLibrary::TGLAbstractMaterialLibrary(TComponent* owner)
    : TGLCadenceAbleComponent(owner), FMaterials(std::make_unique<TGLLibMaterials>(this))
{
}

TGLAbstractMaterialLibrary::~TGLAbstractMaterialLibrary()
{
    NotifyFree(); // the users let go while the materials still stand
    // A destructor cannot refuse: an unbalanced application is logged, and the materials go anyway.
    if (FLastAppliedMaterial)
        RenderLogError("Unbalanced material application");
    FMaterials.reset();
}

// Splits the text at semicolons into folders that end in a slash, ready to have a file name
// appended: "maps; skins/;" gives "maps/" and "skins/". Blank pieces are dropped.
void TGLAbstractMaterialLibrary::SetTexturePaths(const std::string& value)
{
    FTexturePaths = value;
    FTexturePathList.clear();
    std::size_t start = 0;
    // The bound includes the size itself, so the empty piece after a closing semicolon is visited
    // and skipped, and adding 1 to the end finishes the loop.
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string::npos)
            end = value.size();
        std::string piece = Trim(std::string_view(value).substr(start, end - start));
        if (!piece.empty()) {
            if (piece.back() != '/')
                piece += '/';
            FTexturePathList.push_back(piece);
        }
        start = end + 1;
    }
}

// Applies a material by name and remembers it for UnApplyMaterial. Only one is remembered, so
// calls cannot be nested. False means the name is unknown; nothing was applied then.
bool TGLAbstractMaterialLibrary::ApplyMaterial(const std::string& name, TRenderContextInfo& rci)
{
    FLastAppliedMaterial = FMaterials->GetLibMaterialByName(name);
    if (!FLastAppliedMaterial)
        return false;
    FLastAppliedMaterial->Apply(rci);
    return true;
}

bool TGLAbstractMaterialLibrary::UnApplyMaterial(TRenderContextInfo& rci)
{
    if (!FLastAppliedMaterial)
        return false;
    const bool again = FLastAppliedMaterial->UnApply(rci);
    // Kept while another pass is wanted, so the next call reaches the same material. Stopping
    // before false comes back leaves it set, and the destructor logs that.
    if (!again)
        FLastAppliedMaterial = nullptr;
    return again;
}

std::vector<std::string> TGLAbstractMaterialLibrary::SetNamesToTStrings() const
{
    std::vector<std::string> names;
    for (int i = 0; i < FMaterials->Count(); ++i)
        names.push_back(FMaterials->Items(i).Name());
    return names;
}

void TGLAbstractMaterialLibrary::Loaded()
{
    for (int i = FMaterials->Count() - 1; i >= 0; --i)
        FMaterials->Items(i).AfterLibraryStreamed();
}

TGLLibMaterial* TGLMaterialLibrary::LibMaterialByName(const std::string& name) const
{
    return FMaterials->GetLibMaterialByName(name);
}

// An empty name means no texture and gives null, but a name that is not in the library throws
// ETexture.
TGLTexture* TGLMaterialLibrary::TextureByName(const std::string& name)
{
    if (name.empty())
        return nullptr;
    TGLLibMaterial* material = LibMaterialByName(name);
    if (!material)
        throw ETexture("Error: Material \"" + name + "\" not found in current Material Library!");
    return &material->Material().Texture();
}

std::string TGLMaterialLibrary::GetNameOfTexture(const TGLTexture* texture) const
{
    return FMaterials->GetNameOfTexture(texture);
}

std::string TGLMaterialLibrary::GetNameOfLibMaterial(const TGLLibMaterial* material) const
{
    return FMaterials->GetNameOfLibMaterial(material);
}

namespace {
// Common start for new texture materials: trilinear minifying, linear magnifying, modulated with
// the lighting colour, and switched on.
void SetUpTextureMaterial(TGLTexture& texture)
{
    texture.SetMinFilter(TGLMinFilter::miLinearMipmapLinear);
    texture.SetMagFilter(TGLMagFilter::maLinear);
    texture.SetTextureMode(TGLTextureMode::tmModulate);
    texture.SetDisabled(false);
}
} // namespace

// A persistent texture loads the picture now and holds it, which also lets it travel in the
// archive; otherwise only the file name is stored in the image.
TGLLibMaterial& TGLMaterialLibrary::AddTextureMaterial(const std::string& materialName,
                                                       const std::string& fileName, bool persistent)
{
    TGLLibMaterial& material = FMaterials->Add();
    // SetName may add a number if the name is taken, so callers should read the name from the
    // returned material.
    material.SetName(materialName);
    TGLTexture& texture = material.Material().Texture();
    SetUpTextureMaterial(texture);
    if (persistent) {
        texture.SetImageClassName("TGLPersistentImage");
        if (!fileName.empty())
            texture.Image().LoadFromFile(fileName);
    } else {
        texture.SetImageClassName("TGLPicFileImage");
        // The cast relies on the image class set on the line before; the two must be changed
        // together.
        static_cast<TGLPicFileImage&>(texture.Image()).SetPictureFileName(fileName);
    }
    return material;
}

TGLLibMaterial& TGLMaterialLibrary::AddTextureMaterial(const std::string& materialName, const QImage& graphic)
{
    TGLLibMaterial& material = FMaterials->Add();
    material.SetName(materialName);
    TGLTexture& texture = material.Material().Texture();
    SetUpTextureMaterial(texture);
    texture.AssignPicture(graphic);
    return material;
}

// ---- Archive --------------------------------------------------------------------------------------

namespace {

std::string BmpBytes(const QImage& picture)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return std::string(data.constData(), std::size_t(data.size()));
}

/// The texture's picture when the archive carries it: an enabled texture with a held picture.
const QImage* ArchivedPicture(TGLTexture& texture)
{
    auto* image = dynamic_cast<TGLPersistentImage*>(&texture.Image());
    if (!texture.Enabled() || !image || image->Picture().isNull())
        return nullptr;
    return &image->Picture();
}

// Writes only X, Y and Z, 12 of the 16 bytes. W is not stored, and the reader fills it from a
// default.
void WriteRaw3(TVirtualWriter& w, TVector4f v)
{
    w.Write(&v, 12);
}
void WriteRaw4(TVirtualWriter& w, TVector4f v)
{
    w.Write(&v, 16);
}

// One face is 53 bytes: ambient 12, diffuse 16, emission 12, specular 12 and shininess 1. Only
// diffuse keeps its alpha. TArchiveParser::Face reads in this same order.
void WriteFace(TVirtualWriter& w, TGLFaceProperties& face)
{
    WriteRaw3(w, face.Ambient().Color());
    WriteRaw4(w, face.Diffuse().Color());
    WriteRaw3(w, face.Emission().Color());
    WriteRaw3(w, face.Specular().Color());
    const auto shininess = std::uint8_t(face.Shininess());
    w.Write(&shininess, 1);
}

[[noreturn]] void Damaged(const std::string& what)
{
    throw EFilerException("Material library archive is damaged: " + what);
}

/// What one library material holds in the archive, read in full before anything changes.
struct TTextureRecord
{
    // Set only when the archive has texture settings, that is a picture in version 3 or later;
    // otherwise the values here are not applied.
    bool HasParams = false;
    TVector4f Border{}, Env{}, S{}, T{}, R{}, Q{};
    int Compression = 0, DepthTextureMode = 0, FilteringQuality = 0, ImageAlpha = 0, MagFilter = 0,
        MappingMode = 0, MinFilter = 0, CompareFunc = 0, CompareMode = 0, Format = 0, Mode = 0, Wrap = 0,
        WrapR = 0, WrapS = 0, WrapT = 0;
    float Brightness = 1, Gamma = 1, NormalMapScale = 0.125f;
};
// The alpha of 1 in ambient, emission and specular stays in force after reading, because the
// archive holds just three floats for them.
struct TFaceRecord
{
    TVector4f Ambient{0.2f, 0.2f, 0.2f, 1}, Diffuse{0.8f, 0.8f, 0.8f, 1}, Emission{0, 0, 0, 1},
        Specular{0, 0, 0, 1};
    int Shininess = 0;
};
struct TExtraRecord
{
    std::optional<QImage> Picture;
    int Index = 0;
    TVector4f Offset{0, 0, 0, 0}, Scale{1, 1, 1, 0};
};
struct TMaterialRecord
{
    std::string Name;
    std::optional<QImage> Picture;
    TTextureRecord Texture;
    TFaceRecord Front, Back;
    // Mark which groups of fields the archive's version contains, so that ReadFromFiler leaves
    // settings alone that an older archive says nothing about.
    bool HasV1 = false, HasV3 = false, HasV4 = false;
    int PolygonMode = 0, BlendingMode = 0, FaceCulling = 0;
    bool CustomBlending = false;
    float AlphaFuncRef = 0;
    int AlphaFunctType = 0, BlendDFactor = 0, BlendSFactor = 0;
    bool UseAlphaFunc = false, UseBlendFunc = false;
    std::uint8_t Options = 0;
    TVector4f Offset{0, 0, 0, 0}, Scale{1, 1, 1, 0};
    std::string Texture2Name;
    float Rotate = 0;
    std::vector<TExtraRecord> Extras;
};

// Reads an archive into records in exactly the order WriteToFiler writes, checking each range on
// the way. It never touches the library, so it may throw at any point.
class TArchiveParser
{
public:
    explicit TArchiveParser(TVirtualReader& reader) : R(reader) {}

    // Bytes left in the stream, used as an upper bound for counts read from it.
    std::int64_t Remaining() { return R.Stream().Size() - R.Stream().Position(); }

    // Reads an integer that must lie in 0..last, which lets the records be cast to enumerations
    // later. The bound has to follow the enumeration: 6 for the blending mode is bmCustom.
    int Enum(const char* what, int last)
    {
        const std::int32_t v = R.ReadInteger();
        if (v < 0 || v > last)
            Damaged(std::string(what) + " " + std::to_string(v) + " is out of range");
        return v;
    }
    float Float(const char* what)
    {
        const TExtended v = R.ReadFloat();
        // The limit lies just below the largest float, about 3.4e38, so narrowing the wider value
        // cannot turn it into infinity.
        if (!std::isfinite(v) || std::fabs(v) > 3.0e38L)
            Damaged(std::string(what) + " is not a usable number");
        return float(v);
    }
    // Reads the first count components and takes the others from keep: Raw(3, {1,1,1,0}) on 2, 2,
    // 2 gives {2,2,2,0}. Infinities and NaN are refused.
    TVector4f Raw(int count, TVector4f keep)
    {
        float values[4] = {keep.X, keep.Y, keep.Z, keep.W};
        R.Read(values, 4 * count);
        for (int i = 0; i < count; ++i)
            if (!std::isfinite(values[i]))
                Damaged("a colour or coordinate is not a number");
        return {values[0], values[1], values[2], values[3]};
    }
    std::optional<QImage> Picture(const std::string& owner)
    {
        // The picture's bytes were stored as a string through AnsiToUtf8; this turns them back
        // before decoding.
        const std::string bytes = Utf8ToAnsi(R.ReadString());
        try {
            return DecodeCheckedPicture(QByteArray(bytes.data(), qsizetype(bytes.size())), "bmp", owner);
        } catch (const EInvalidGraphic&) {
            Damaged("the picture of " + QuotedExcerpt(owner) + " cannot be read");
        }
    }
    // Shininess is optional because version 0 has none for the front face, whose byte Parse reads
    // itself from version 1 on.
    void Face(TFaceRecord& f, bool withShininess)
    {
        f.Ambient = Raw(3, f.Ambient);
        f.Diffuse = Raw(4, f.Diffuse);
        f.Emission = Raw(3, f.Emission);
        f.Specular = Raw(3, f.Specular);
        if (withShininess) {
            std::uint8_t s = 0;
            R.Read(&s, 1);
            if (s > 128)
                Damaged("shininess " + std::to_string(s) + " is above 128");
            f.Shininess = s;
        }
    }

    // Version 0 holds name, picture and front colours. Version 1 adds shininess, back face, modes,
    // options, offset, scale and second texture; 2 the extra textures; 3 the texture settings,
    // custom blending and culling; 4 the rotation. A new field needs a higher version and a test
    // here, or older archives would be read out of step.
    std::vector<TMaterialRecord> Parse()
    {
        const std::int32_t version = R.ReadInteger();
        if (version < 0 || version > TGLMaterialLibrary::cArchiveVersion)
            TPersistentObject::RaiseUnknownArchiveVersion("TGLMaterialLibrary", version);
        const std::int32_t count = R.ReadInteger();
        // Every material takes several bytes, so a count above the bytes left cannot be true.
        if (count < 0 || count > Remaining())
            Damaged("material count " + std::to_string(count) + " does not fit the archive");
        // Grown as the materials are read, so a false count ends at the archive's end, not in memory.
        std::vector<TMaterialRecord> records;
        for (std::int32_t k = 0; k < count; ++k) {
            // The reference stays valid for this round only, since the next emplace_back may move
            // the records.
            TMaterialRecord& m = records.emplace_back();
            m.Name = R.ReadString();
            if (R.ReadBoolean()) {
                m.Picture = Picture(m.Name);
                if (version >= 3) {
                    TTextureRecord& t = m.Texture;
                    t.HasParams = true;
                    t.Border = Raw(4, {});
                    t.Compression = Enum("Compression", 4);
                    t.DepthTextureMode = Enum("DepthTextureMode", 2);
                    t.Env = Raw(4, {});
                    t.FilteringQuality = Enum("FilteringQuality", 1);
                    t.ImageAlpha = Enum("ImageAlpha", 9);
                    t.Brightness = Float("ImageBrightness");
                    t.Gamma = Float("ImageGamma");
                    t.MagFilter = Enum("MagFilter", 1);
                    t.MappingMode = Enum("MappingMode", 7);
                    t.S = Raw(4, {});
                    t.T = Raw(4, {});
                    t.R = Raw(4, {});
                    t.Q = Raw(4, {});
                    t.MinFilter = Enum("MinFilter", 5);
                    t.NormalMapScale = Float("NormalMapScale");
                    t.CompareFunc = Enum("TextureCompareFunc", 7);
                    t.CompareMode = Enum("TextureCompareMode", 1);
                    t.Format = Enum("TextureFormat", 12);
                    t.Mode = Enum("TextureMode", 4);
                    t.Wrap = Enum("TextureWrap", 4);
                    t.WrapR = Enum("TextureWrapR", 5);
                    t.WrapS = Enum("TextureWrapS", 5);
                    t.WrapT = Enum("TextureWrapT", 5);
                }
            }
            Face(m.Front, false);
            if (version >= 1) {
                m.HasV1 = true;
                std::uint8_t s = 0;
                R.Read(&s, 1);
                if (s > 128)
                    Damaged("shininess " + std::to_string(s) + " is above 128");
                m.Front.Shininess = s;
                m.PolygonMode = Enum("PolygonMode", 2);
                Face(m.Back, true);
                (void)Enum("PolygonMode", 2);
                m.BlendingMode = Enum("BlendingMode", 6);
                if (version >= 3) {
                    m.HasV3 = true;
                    m.CustomBlending = R.ReadBoolean();
                    if (m.CustomBlending) {
                        m.AlphaFuncRef = Float("AlphaFuncRef");
                        m.AlphaFunctType = Enum("AlphaFunctType", 7);
                        m.BlendDFactor = Enum("BlendFuncDFactor", 14);
                        m.BlendSFactor = Enum("BlendFuncSFactor", 14);
                        m.UseAlphaFunc = R.ReadBoolean();
                        m.UseBlendFunc = R.ReadBoolean();
                    }
                    m.FaceCulling = Enum("FaceCulling", 2);
                }
                // The options are preceded by their size in bytes. Up to four are read to stay in
                // step with the stream, but only the two low bits of the first count: 1 is
                // moIgnoreFog, 3 both options.
                const std::int32_t optionBytes = R.ReadInteger();
                if (optionBytes < 1 || optionBytes > 4)
                    Damaged("the options take " + std::to_string(optionBytes) + " bytes");
                std::uint8_t options[4] = {};
                R.Read(options, optionBytes);
                m.Options = std::uint8_t(options[0] & 3u);
                m.Offset = Raw(3, {0, 0, 0, 0});
                m.Scale = Raw(3, {1, 1, 1, 0});
                m.Texture2Name = R.ReadString();
                if (version >= 4) {
                    m.HasV4 = true;
                    m.Rotate = Float("TextureRotate");
                }
            }
            if (version >= 2) {
                const std::int32_t extras = R.ReadInteger();
                // Each extra texture takes more than one byte, so a count above the bytes left is
                // refused before the loop.
                if (extras < 0 || extras > Remaining())
                    Damaged("extra texture count " + std::to_string(extras) + " does not fit the archive");
                for (std::int32_t k = 0; k < extras; ++k) {
                    TExtraRecord& e = m.Extras.emplace_back();
                    if (R.ReadBoolean())
                        e.Picture = Picture(m.Name);
                    e.Index = R.ReadInteger();
                    if (e.Index < 0 || e.Index > 31)
                        Damaged("texture unit " + std::to_string(e.Index) + " is out of range");
                    e.Offset = Raw(3, {0, 0, 0, 0});
                    e.Scale = Raw(3, {1, 1, 1, 0});
                }
            }
        }
        return records;
    }

private:
    TVirtualReader& R;
};

// Copies the settings into the texture through its setters. The casts are valid only because the
// parser has checked every number against its range.
void ApplyTextureRecord(TGLTexture& t, const TTextureRecord& r)
{
    t.SetBorderColor(r.Border);
    t.SetCompression(TGLInternalCompression(r.Compression));
    t.SetDepthTextureMode(TGLDepthTextureMode(r.DepthTextureMode));
    t.SetEnvColor(r.Env);
    t.SetFilteringQuality(TGLTextureFilteringQuality(r.FilteringQuality));
    t.SetImageAlpha(TGLTextureImageAlpha(r.ImageAlpha));
    t.SetImageBrightness(r.Brightness);
    t.SetImageGamma(r.Gamma);
    t.SetMagFilter(TGLMagFilter(r.MagFilter));
    t.SetMappingMode(TGLTextureMappingMode(r.MappingMode));
    t.MappingSCoordinates().SetAsVector(r.S);
    t.MappingTCoordinates().SetAsVector(r.T);
    t.MappingRCoordinates().SetAsVector(r.R);
    t.MappingQCoordinates().SetAsVector(r.Q);
    t.SetMinFilter(TGLMinFilter(r.MinFilter));
    t.SetNormalMapScale(r.NormalMapScale);
    t.SetTextureCompareFunc(TComparisonFunction(r.CompareFunc));
    t.SetTextureCompareMode(TGLTextureCompareMode(r.CompareMode));
    t.SetTextureFormat(TGLTextureFormat(r.Format));
    t.SetTextureMode(TGLTextureMode(r.Mode));
    t.SetTextureWrap(TGLTextureWrap(r.Wrap));
    t.SetTextureWrapR(TGLSeparateTextureWrap(r.WrapR));
    t.SetTextureWrapS(TGLSeparateTextureWrap(r.WrapS));
    t.SetTextureWrapT(TGLSeparateTextureWrap(r.WrapT));
}

void ApplyFace(TGLFaceProperties& face, const TFaceRecord& r)
{
    face.Ambient().SetDirectColor(r.Ambient);
    face.Diffuse().SetDirectColor(r.Diffuse);
    face.Emission().SetDirectColor(r.Emission);
    face.Specular().SetDirectColor(r.Specular);
    face.SetShininessDirect(r.Shininess);
}

} // namespace

// Writes the newest version. Order and widths have to match TArchiveParser::Parse field by field,
// as nothing in the stream tells one field from the next.
void TGLMaterialLibrary::WriteToFiler(TVirtualWriter& writer)
{
    writer.WriteInteger(cArchiveVersion);
    writer.WriteInteger(FMaterials->Count());
    for (int i = 0; i < FMaterials->Count(); ++i) {
        TGLLibMaterial& lib = FMaterials->Items(i);
        TGLMaterial& m = lib.Material();
        writer.WriteString(lib.Name());
        TGLTexture& t = m.Texture();
        // The texture settings follow only if there is a picture, so a disabled texture, or one
        // without a held picture, is saved as no texture at all.
        const QImage* picture = ArchivedPicture(t);
        writer.WriteBoolean(picture != nullptr);
        if (picture) {
            writer.WriteString(AnsiToUtf8(BmpBytes(*picture)));
            WriteRaw4(writer, t.BorderColor().Color());
            writer.WriteInteger(int(t.Compression()));
            writer.WriteInteger(int(t.DepthTextureMode()));
            WriteRaw4(writer, t.EnvColor().Color());
            writer.WriteInteger(int(t.FilteringQuality()));
            writer.WriteInteger(int(t.ImageAlpha()));
            writer.WriteFloat(t.ImageBrightness());
            writer.WriteFloat(t.ImageGamma());
            writer.WriteInteger(int(t.MagFilter()));
            writer.WriteInteger(int(t.MappingMode()));
            WriteRaw4(writer, t.MappingSCoordinates().AsVector());
            WriteRaw4(writer, t.MappingTCoordinates().AsVector());
            WriteRaw4(writer, t.MappingRCoordinates().AsVector());
            WriteRaw4(writer, t.MappingQCoordinates().AsVector());
            writer.WriteInteger(int(t.MinFilter()));
            writer.WriteFloat(t.NormalMapScale());
            writer.WriteInteger(int(t.TextureCompareFunc()));
            writer.WriteInteger(int(t.TextureCompareMode()));
            writer.WriteInteger(int(t.TextureFormat()));
            writer.WriteInteger(int(t.TextureMode()));
            writer.WriteInteger(int(t.TextureWrap()));
            writer.WriteInteger(int(t.TextureWrapR()));
            writer.WriteInteger(int(t.TextureWrapS()));
            writer.WriteInteger(int(t.TextureWrapT()));
        }
        WriteFace(writer, m.FrontProperties());
        writer.WriteInteger(int(m.PolygonMode()));
        WriteFace(writer, m.BackProperties());
        // The format has a polygon mode for each face, but a material has one for both; it is
        // written twice, and the parser checks the second and drops it.
        writer.WriteInteger(int(m.PolygonMode()));
        writer.WriteInteger(int(m.BlendingMode()));
        const bool custom = m.BlendingMode() == TBlendingMode::bmCustom;
        writer.WriteBoolean(custom);
        if (custom) {
            TGLBlendingParameters& b = m.BlendingParams();
            writer.WriteFloat(b.AlphaFuncRef());
            writer.WriteInteger(int(b.AlphaFunctType()));
            writer.WriteInteger(int(b.BlendFuncDFactor()));
            writer.WriteInteger(int(b.BlendFuncSFactor()));
            writer.WriteBoolean(b.UseAlphaFunc());
            writer.WriteBoolean(b.UseBlendFunc());
        }
        writer.WriteInteger(int(m.FaceCulling()));
        // Size of the option set in bytes, which the parser reads before the set itself.
        writer.WriteInteger(1);
        const std::uint8_t options = m.MaterialOptions().Bits();
        writer.Write(&options, 1);
        WriteRaw3(writer, lib.TextureOffset());
        WriteRaw3(writer, lib.TextureScale());
        writer.WriteString(lib.Texture2Name());
        writer.WriteFloat(lib.TextureRotate());
        TGLTextureEx& extras = m.TextureEx();
        writer.WriteInteger(extras.Count());
        for (int j = 0; j < extras.Count(); ++j) {
            TGLTextureExItem& item = extras.Items(j);
            const QImage* extraPicture = ArchivedPicture(item.Texture());
            writer.WriteBoolean(extraPicture != nullptr);
            if (extraPicture)
                writer.WriteString(AnsiToUtf8(BmpBytes(*extraPicture)));
            writer.WriteInteger(item.TextureIndex());
            WriteRaw3(writer, item.TextureOffset());
            WriteRaw3(writer, item.TextureScale());
        }
    }
}

// Replaces the library's content or, when called through AddMaterialsFromStream, merges into it: a
// material of the same name is then updated in place and others are added.
void TGLMaterialLibrary::ReadFromFiler(TVirtualReader& reader)
{
    const std::vector<TMaterialRecord> records = TArchiveParser(reader).Parse();
    // The whole archive is sound: now the library changes.
    if (!FDoNotClearMaterialsOnLoad)
        FMaterials->Clear();
    for (const TMaterialRecord& r : records) {
        TGLLibMaterial* lib = FDoNotClearMaterialsOnLoad ? LibMaterialByName(r.Name) : nullptr;
        if (r.Picture) {
            if (lib)
                lib->Material().Texture().AssignPicture(*r.Picture);
            else
                lib = &AddTextureMaterial(r.Name, *r.Picture);
            // Comes after the picture and overrides the defaults set by AddTextureMaterial.
            // Archives before version 3 keep those defaults.
            if (r.Texture.HasParams)
                ApplyTextureRecord(lib->Material().Texture(), r.Texture);
        } else if (!lib) {
            lib = &FMaterials->Add();
            lib->SetName(r.Name);
        }
        TGLMaterial& m = lib->Material();
        TFaceRecord front = r.Front;
        // Version 0 has no shininess, so the value the material already has is put back rather
        // than the record's 0.
        if (!r.HasV1)
            front.Shininess = m.FrontProperties().Shininess();
        ApplyFace(m.FrontProperties(), front);
        if (r.HasV1) {
            m.SetPolygonMode(TPolygonMode(r.PolygonMode));
            ApplyFace(m.BackProperties(), r.Back);
            m.SetBlendingMode(TBlendingMode(r.BlendingMode));
            if (r.HasV3) {
                if (r.CustomBlending) {
                    TGLBlendingParameters& b = m.BlendingParams();
                    b.SetAlphaFuncRef(r.AlphaFuncRef);
                    b.SetAlphaFunctType(TComparisonFunction(r.AlphaFunctType));
                    b.SetBlendFuncDFactor(TBlendFunction(r.BlendDFactor));
                    b.SetBlendFuncSFactor(TBlendFunction(r.BlendSFactor));
                    b.SetUseAlphaFunc(r.UseAlphaFunc);
                    b.SetUseBlendFunc(r.UseBlendFunc);
                }
                m.SetFaceCulling(TFaceCulling(r.FaceCulling));
            }
            m.SetMaterialOptions(TMaterialOptions::FromBits(r.Options));
            // Sets both values without deriving the matrix, which happens once at the end of the
            // round.
            lib->SetOffsetScaleDirect(r.Offset, r.Scale);
            lib->SetTexture2Name(r.Texture2Name);
            if (r.HasV4)
                lib->SetTextureRotate(r.Rotate);
        }
        for (const TExtraRecord& e : r.Extras) {
            TGLTextureExItem& item = m.TextureEx().Add();
            if (e.Picture) {
                item.Texture().AssignPicture(*e.Picture);
                // Only enabled extra textures are saved with a picture, so having one means the
                // texture was on.
                item.Texture().SetEnabled(true);
            }
            item.SetTextureIndex(e.Index);
            item.SetOffsetScaleDirect(e.Offset, e.Scale);
            item.ComputeTextureMatrix();
        }
        // A library material drawn with the offset and scale it was saved with.
        lib->ComputeTextureMatrix();
    }
}

void TGLMaterialLibrary::SaveToStream(TStream& stream)
{
    TBinaryWriter writer(stream);
    WriteToFiler(writer);
}

void TGLMaterialLibrary::LoadFromStream(TStream& stream)
{
    TBinaryReader reader(stream);
    ReadFromFiler(reader);
}

// Loads without clearing first. The guard resets the flag even when a damaged archive throws;
// otherwise the next plain load would merge instead of replace.
void TGLMaterialLibrary::AddMaterialsFromStream(TStream& stream)
{
    FDoNotClearMaterialsOnLoad = true;
    struct TReset
    {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FDoNotClearMaterialsOnLoad};
    LoadFromStream(stream);
}

// Builds the archive in memory before the file is created, so an error while writing the materials
// leaves an existing file untouched.
void TGLMaterialLibrary::SaveToFile(const std::string& fileName)
{
    TMemoryStream stream;
    SaveToStream(stream);
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(stream.DataString().data(), std::int64_t(stream.DataString().size()));
}

void TGLMaterialLibrary::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TGLMaterialLibrary::AddMaterialsFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    AddMaterialsFromStream(file);
}

} // namespace tl::render
