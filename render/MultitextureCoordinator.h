#pragma once
// TGLMultitextureCoordinator: one per context. Geometry code issues its texture-coordinate calls
// through the coordinator's entry points without knowing which texture units the current material set
// up; materials and textures switch the mode, which swaps the whole set of entry points at once. The
// main set points straight at the context's GL functions, so the common case adds no layer.
#include "render/OpenGLAdapter.h"

#include <cstdint>
#include <vector>

namespace tl::render {

class TGLContext;

enum class TMapTexCoordMode : std::uint8_t
{
    mtcmUndefined,
    mtcmNull,
    mtcmMain,
    mtcmDual,
    mtcmSecond,
    mtcmArbitrary
};

class TAbstractMultitextureCoordinator
{
public:
    explicit TAbstractMultitextureCoordinator(TGLContext& owner) : FOwner(&owner) {}
    virtual ~TAbstractMultitextureCoordinator() = default;
    TAbstractMultitextureCoordinator(const TAbstractMultitextureCoordinator&) = delete;
    TAbstractMultitextureCoordinator& operator=(const TAbstractMultitextureCoordinator&) = delete;
    [[nodiscard]] TGLContext& Owner() const { return *FOwner; }

protected:
    TGLContext* FOwner; ///< never null; the context owns the coordinator
};

class TGLMultitextureCoordinator : public TAbstractMultitextureCoordinator
{
public:
    /// Starts with the null set installed.
    explicit TGLMultitextureCoordinator(TGLContext& owner);

    void MapTexCoordToNull();
    void MapTexCoordToMain();
    void MapTexCoordToSecond();
    void MapTexCoordToDual();
    /// Texture-unit names (GL_TEXTURE0 + i) in call order.
    void MapTexCoordToArbitrary(const std::vector<std::uint32_t>& units);
    /// Bit i (0..7) gives unit i; higher bits are ignored.
    void MapTexCoordToArbitrary(std::uint32_t bitWiseUnits);
    void MapTexCoordToArbitraryAdd(std::uint32_t bitWiseUnits);
    /// Bit i set when unit i receives coordinates in the current (or pending) mode.
    [[nodiscard]] std::uint32_t GetBitWiseMapping() const;

    void BeginUpdate();
    void EndUpdate();
    void PushState();
    void PopState();
    void ForbidSecondTextureUnit() { FSecondTextureUnitForbidden = true; }
    void AllowSecondTextureUnit() { FSecondTextureUnitForbidden = false; }

    [[nodiscard]] TMapTexCoordMode MapTexCoordMode() const { return FMapTexCoordMode; }
    /// Writes the field only: installs nothing.
    void SetMapTexCoordMode(TMapTexCoordMode mode) { FMapTexCoordMode = mode; }
    [[nodiscard]] bool SecondTextureUnitForbidden() const { return FSecondTextureUnitForbidden; }
    [[nodiscard]] const std::vector<std::uint32_t>& ComplexMapping() const { return FComplexMapping; }

    // The installed entry points, with the argument lists of their GL functions.
    decltype(&::glTexCoord2f) TexCoord2f;
    decltype(&::glTexCoord2fv) TexCoord2fv;
    decltype(&::glTexCoord3f) TexCoord3f;
    decltype(&::glTexCoord3fv) TexCoord3fv;
    decltype(&::glTexCoord4f) TexCoord4f;
    decltype(&::glTexCoord4fv) TexCoord4fv;
    decltype(&::glTexGenf) TexGenf;
    decltype(&::glTexGenfv) TexGenfv;
    decltype(&::glTexGeni) TexGeni;
    decltype(&::glTexGeniv) TexGeniv;
    decltype(&::glTexCoordPointer) TexCoordPointer;
    decltype(&::glEnableClientState) EnableClientState;
    decltype(&::glDisableClientState) DisableClientState;
    decltype(&::glEnable) Enable;
    decltype(&::glDisable) Disable;

private:
    /// The switch of a stored mode (EndUpdate, PopState); mtcmUndefined fails an assertion.
    void SwitchTo(TMapTexCoordMode mode);
    void InstallNull();
    void InstallMain();
    void InstallSecond();
    void InstallDual();
    void InstallArbitrary();
    void AssertMultitexture() const;

    TMapTexCoordMode FMapTexCoordMode = TMapTexCoordMode::mtcmUndefined;
    bool FSecondTextureUnitForbidden = false;
    std::int32_t FUpdCount = 0;
    TMapTexCoordMode FUpdNewMode = TMapTexCoordMode::mtcmUndefined;
    std::vector<TMapTexCoordMode> FStateStack;
    std::vector<std::uint32_t> FComplexMapping;
    std::int32_t FComplexMappingN = -1;
};

/// The coordinator of the calling thread's current context (created on first use). It is asked of
/// the current context at every call, so a destroyed context's coordinator is never reached again.
[[nodiscard]] TGLMultitextureCoordinator& ThreadMultitextureCoordinator();

} // namespace tl::render
