/*
 * Routes texture-coordinate calls to no unit, unit 0, unit 1, both, or a chosen list of units by
 * swapping a block of function pointers. A mode request goes through the MapTexCoordTo methods,
 * which record it while an update is open and otherwise store the mode and install the matching
 * set. The installed wrappers are static and carry no object, so they find the GL table, the state
 * cache and the unit list through the calling thread's current context. That context must
 * therefore be the coordinator's own whenever pointers are installed or called. BeginUpdate and
 * EndUpdate must pair up, and PushState and PopState belong outside them.
 */
#include "render/MultitextureCoordinator.h"

#include "foundation/Assert.h"
#include "render/GLContext.h"
#include "render/GLState.h"

namespace tl::render {

namespace {

constexpr const char* cUnit = "XOpenGL";

TGLExtensionsAndEntryPoints& GL()
{
    return CurrentGL();
}
TGLStateCache& States()
{
    return CurrentGLStates();
}
// Fetched at each call instead of being stored at installation, which is why a new unit list takes
// effect without reinstalling the arbitrary set. The reference points into the coordinator, so the
// list must not change while a loop runs over it.
const std::vector<std::uint32_t>& Mapping()
{
    return ThreadMultitextureCoordinator().ComplexMapping();
}

// ---- null set: nothing ----
struct TNullSet
{
    // Empty bodies let geometry code go on sending coordinates when no unit wants them. The slots
    // need real functions, since callers invoke the pointers without testing them for null.
    static void APIENTRY TexCoord2f(GLfloat, GLfloat) {}
    static void APIENTRY TexCoord2fv(const GLfloat*) {}
    static void APIENTRY TexCoord3f(GLfloat, GLfloat, GLfloat) {}
    static void APIENTRY TexCoord3fv(const GLfloat*) {}
    static void APIENTRY TexCoord4f(GLfloat, GLfloat, GLfloat, GLfloat) {}
    static void APIENTRY TexCoord4fv(const GLfloat*) {}
    static void APIENTRY TexGenf(GLenum, GLenum, GLfloat) {}
    static void APIENTRY TexGenfv(GLenum, GLenum, const GLfloat*) {}
    static void APIENTRY TexGeni(GLenum, GLenum, GLint) {}
    static void APIENTRY TexGeniv(GLenum, GLenum, const GLint*) {}
    static void APIENTRY TexCoordPointer(GLint, GLenum, GLsizei, const void*) {}
    static void APIENTRY EnableClientState(GLenum) {}
    static void APIENTRY DisableClientState(GLenum) {}
    static void APIENTRY Enable(GLenum) {}
    static void APIENTRY Disable(GLenum) {}
};

// ---- second set: unit 1 only ----
struct TSecondSet
{
    // glMultiTexCoord names its unit in the call, so the immediate-mode functions of this set
    // leave the active texture unit alone.
    static void APIENTRY TexCoord2f(GLfloat s, GLfloat t) { GL().MultiTexCoord2f(GL_TEXTURE1, s, t); }
    static void APIENTRY TexCoord2fv(const GLfloat* v) { GL().MultiTexCoord2fv(GL_TEXTURE1, v); }
    static void APIENTRY TexCoord3f(GLfloat s, GLfloat t, GLfloat r)
    {
        GL().MultiTexCoord3f(GL_TEXTURE1, s, t, r);
    }
    static void APIENTRY TexCoord3fv(const GLfloat* v) { GL().MultiTexCoord3fv(GL_TEXTURE1, v); }
    static void APIENTRY TexCoord4f(GLfloat s, GLfloat t, GLfloat r, GLfloat q)
    {
        GL().MultiTexCoord4f(GL_TEXTURE1, s, t, r, q);
    }
    static void APIENTRY TexCoord4fv(const GLfloat* v) { GL().MultiTexCoord4fv(GL_TEXTURE1, v); }
    static void APIENTRY TexGenf(GLenum c, GLenum p, GLfloat v)
    {
        // glTexGen acts on the active unit, so unit 1 has to be selected first. The selection goes
        // through the state cache to keep it in step with GL, and unit 1 stays selected
        // afterwards.
        States().SetActiveTexture(1);
        GL().TexGenf(c, p, v);
    }
    static void APIENTRY TexGenfv(GLenum c, GLenum p, const GLfloat* v)
    {
        States().SetActiveTexture(1);
        GL().TexGenfv(c, p, v);
    }
    static void APIENTRY TexGeni(GLenum c, GLenum p, GLint v)
    {
        States().SetActiveTexture(1);
        GL().TexGeni(c, p, v);
    }
    static void APIENTRY TexGeniv(GLenum c, GLenum p, const GLint* v)
    {
        States().SetActiveTexture(1);
        GL().TexGeniv(c, p, v);
    }
    static void APIENTRY TexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* p)
    {
        // Array state follows the client-active unit, a selector separate from the active texture
        // unit. It goes back to unit 0 because the main set and the first half of the dual set
        // call the plain client functions without selecting a unit.
        GL().ClientActiveTexture(GL_TEXTURE1);
        GL().TexCoordPointer(size, type, stride, p);
        GL().ClientActiveTexture(GL_TEXTURE0);
    }
    static void APIENTRY EnableClientState(GLenum a)
    {
        GL().ClientActiveTexture(GL_TEXTURE1);
        GL().EnableClientState(a);
        GL().ClientActiveTexture(GL_TEXTURE0);
    }
    static void APIENTRY DisableClientState(GLenum a)
    {
        GL().ClientActiveTexture(GL_TEXTURE1);
        GL().DisableClientState(a);
        GL().ClientActiveTexture(GL_TEXTURE0);
    }
    static void APIENTRY Enable(GLenum cap)
    {
        // Texture enables such as GL_TEXTURE_2D are held per unit, so the unit has to be chosen
        // before the call.
        States().SetActiveTexture(1);
        GL().Enable(cap);
    }
    static void APIENTRY Disable(GLenum cap)
    {
        States().SetActiveTexture(1);
        GL().Disable(cap);
    }
};

// ---- dual set: unit 0 through the plain call, then unit 1 ----
struct TDualSet
{
    static void APIENTRY TexCoord2f(GLfloat s, GLfloat t)
    {
        // glTexCoord addresses unit 0 whatever unit is active, so neither of the two calls needs a
        // selection.
        GL().TexCoord2f(s, t);
        GL().MultiTexCoord2f(GL_TEXTURE1, s, t);
    }
    static void APIENTRY TexCoord2fv(const GLfloat* v)
    {
        GL().TexCoord2fv(v);
        GL().MultiTexCoord2fv(GL_TEXTURE1, v);
    }
    static void APIENTRY TexCoord3f(GLfloat s, GLfloat t, GLfloat r)
    {
        GL().TexCoord3f(s, t, r);
        GL().MultiTexCoord3f(GL_TEXTURE1, s, t, r);
    }
    static void APIENTRY TexCoord3fv(const GLfloat* v)
    {
        GL().TexCoord3fv(v);
        GL().MultiTexCoord3fv(GL_TEXTURE1, v);
    }
    static void APIENTRY TexCoord4f(GLfloat s, GLfloat t, GLfloat r, GLfloat q)
    {
        GL().TexCoord4f(s, t, r, q);
        GL().MultiTexCoord4f(GL_TEXTURE1, s, t, r, q);
    }
    static void APIENTRY TexCoord4fv(const GLfloat* v)
    {
        GL().TexCoord4fv(v);
        GL().MultiTexCoord4fv(GL_TEXTURE1, v);
    }
    // Repeats one call with the same arguments, first with unit 0 active and then with unit 1.
    // Unit 0 is selected explicitly because an earlier call may have left another unit active, as
    // this function itself does with unit 1.
    template <typename TCall> static void BothUnits(TCall call)
    {
        States().SetActiveTexture(0);
        call();
        States().SetActiveTexture(1);
        call();
    }
    static void APIENTRY TexGenf(GLenum c, GLenum p, GLfloat v)
    {
        BothUnits([&] { GL().TexGenf(c, p, v); });
    }
    static void APIENTRY TexGenfv(GLenum c, GLenum p, const GLfloat* v)
    {
        BothUnits([&] { GL().TexGenfv(c, p, v); });
    }
    static void APIENTRY TexGeni(GLenum c, GLenum p, GLint v)
    {
        BothUnits([&] { GL().TexGeni(c, p, v); });
    }
    static void APIENTRY TexGeniv(GLenum c, GLenum p, const GLint* v)
    {
        BothUnits([&] { GL().TexGeniv(c, p, v); });
    }
    static void APIENTRY Enable(GLenum cap)
    {
        BothUnits([&] { GL().Enable(cap); });
    }
    static void APIENTRY Disable(GLenum cap)
    {
        BothUnits([&] { GL().Disable(cap); });
    }
    // Relies on unit 0 being client-active on entry, since the first call selects nothing. The
    // last line restores that condition: without it, a second TexCoordPointer would set unit 1
    // twice and leave unit 0 with its old pointer.
    template <typename TCall> static void BothClientUnits(TCall call)
    {
        call();
        GL().ClientActiveTexture(GL_TEXTURE1);
        call();
        GL().ClientActiveTexture(GL_TEXTURE0);
    }
    static void APIENTRY TexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* p)
    {
        BothClientUnits([&] { GL().TexCoordPointer(size, type, stride, p); });
    }
    static void APIENTRY EnableClientState(GLenum a)
    {
        BothClientUnits([&] { GL().EnableClientState(a); });
    }
    static void APIENTRY DisableClientState(GLenum a)
    {
        BothClientUnits([&] { GL().DisableClientState(a); });
    }
};

// ---- arbitrary set: every mapped unit in order ----
struct TArbitrarySet
{
    static void APIENTRY TexCoord2f(GLfloat s, GLfloat t)
    {
        // The list holds full GL unit names, so an entry is passed on unchanged. An empty list
        // sends nothing, which makes this set behave like the null set.
        for (std::uint32_t u : Mapping())
            GL().MultiTexCoord2f(u, s, t);
    }
    static void APIENTRY TexCoord2fv(const GLfloat* v)
    {
        for (std::uint32_t u : Mapping())
            GL().MultiTexCoord2fv(u, v);
    }
    static void APIENTRY TexCoord3f(GLfloat s, GLfloat t, GLfloat r)
    {
        for (std::uint32_t u : Mapping())
            GL().MultiTexCoord3f(u, s, t, r);
    }
    static void APIENTRY TexCoord3fv(const GLfloat* v)
    {
        for (std::uint32_t u : Mapping())
            GL().MultiTexCoord3fv(u, v);
    }
    static void APIENTRY TexCoord4f(GLfloat s, GLfloat t, GLfloat r, GLfloat q)
    {
        for (std::uint32_t u : Mapping())
            GL().MultiTexCoord4f(u, s, t, r, q);
    }
    static void APIENTRY TexCoord4fv(const GLfloat* v)
    {
        for (std::uint32_t u : Mapping())
            GL().MultiTexCoord4fv(u, v);
    }
    // SetActiveTexture takes an index while the list holds GL names, hence the subtraction: an
    // entry of GL_TEXTURE0 + 2 selects unit 2. The last listed unit stays active afterwards.
    template <typename TCall> static void EachUnit(TCall call)
    {
        for (std::uint32_t u : Mapping()) {
            States().SetActiveTexture(int(u - GL_TEXTURE0));
            call();
        }
    }
    static void APIENTRY TexGenf(GLenum c, GLenum p, GLfloat v)
    {
        EachUnit([&] { GL().TexGenf(c, p, v); });
    }
    static void APIENTRY TexGenfv(GLenum c, GLenum p, const GLfloat* v)
    {
        EachUnit([&] { GL().TexGenfv(c, p, v); });
    }
    static void APIENTRY TexGeni(GLenum c, GLenum p, GLint v)
    {
        EachUnit([&] { GL().TexGeni(c, p, v); });
    }
    static void APIENTRY TexGeniv(GLenum c, GLenum p, const GLint* v)
    {
        EachUnit([&] { GL().TexGeniv(c, p, v); });
    }
    static void APIENTRY Enable(GLenum cap)
    {
        EachUnit([&] { GL().Enable(cap); });
    }
    static void APIENTRY Disable(GLenum cap)
    {
        EachUnit([&] { GL().Disable(cap); });
    }
    template <typename TCall> static void EachClientUnit(TCall call)
    {
        for (std::uint32_t u : Mapping()) {
            // glClientActiveTexture takes the GL name itself, so nothing is subtracted here,
            // unlike in EachUnit.
            GL().ClientActiveTexture(u);
            call();
        }
    }
    static void APIENTRY TexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* p)
    {
        EachClientUnit([&] { GL().TexCoordPointer(size, type, stride, p); });
    }
    static void APIENTRY EnableClientState(GLenum a)
    {
        EachClientUnit([&] { GL().EnableClientState(a); });
    }
    static void APIENTRY DisableClientState(GLenum a)
    {
        EachClientUnit([&] { GL().DisableClientState(a); });
    }
};

// Replaces all the pointers together, so functions of two modes are never mixed. A new entry point
// needs a function in each of the four sets, a line here and a line in InstallMain; a set that
// lacks it fails to compile.
template <class TSet> void InstallSet(TGLMultitextureCoordinator& c)
{
    c.TexCoord2f = &TSet::TexCoord2f;
    c.TexCoord2fv = &TSet::TexCoord2fv;
    c.TexCoord3f = &TSet::TexCoord3f;
    c.TexCoord3fv = &TSet::TexCoord3fv;
    c.TexCoord4f = &TSet::TexCoord4f;
    c.TexCoord4fv = &TSet::TexCoord4fv;
    c.TexGenf = &TSet::TexGenf;
    c.TexGenfv = &TSet::TexGenfv;
    c.TexGeni = &TSet::TexGeni;
    c.TexGeniv = &TSet::TexGeniv;
    c.TexCoordPointer = &TSet::TexCoordPointer;
    c.EnableClientState = &TSet::EnableClientState;
    c.DisableClientState = &TSet::DisableClientState;
    c.Enable = &TSet::Enable;
    c.Disable = &TSet::Disable;
}

} // namespace

TGLMultitextureCoordinator::TGLMultitextureCoordinator(TGLContext& owner)
    : TAbstractMultitextureCoordinator(owner)
{
    // The pointer members have no initializers of their own, so they are filled before anything
    // else happens.
    InstallSet<TNullSet>(*this);
    // MapTexCoordToNull returns early when the mode is already null. Starting from undefined makes
    // it record the mode, so that mode and pointers begin in step.
    FMapTexCoordMode = TMapTexCoordMode::mtcmUndefined;
    MapTexCoordToNull();
}

void TGLMultitextureCoordinator::InstallNull()
{
    InstallSet<TNullSet>(*this);
}
void TGLMultitextureCoordinator::InstallSecond()
{
    InstallSet<TSecondSet>(*this);
}
void TGLMultitextureCoordinator::InstallDual()
{
    InstallSet<TDualSet>(*this);
}
void TGLMultitextureCoordinator::InstallArbitrary()
{
    InstallSet<TArbitrarySet>(*this);
}

// Copies addresses, so the pointers stay as they are now even if the table is resolved again
// later; the wrapper sets read the table at each call instead. A function the table could not
// resolve is copied as its trap.
void TGLMultitextureCoordinator::InstallMain()
{
    // Straight at the GL functions of the thread's current table.
    TGLExtensionsAndEntryPoints& gl = CurrentGL();
    TexCoord2f = gl.TexCoord2f;
    TexCoord2fv = gl.TexCoord2fv;
    TexCoord3f = gl.TexCoord3f;
    TexCoord3fv = gl.TexCoord3fv;
    TexCoord4f = gl.TexCoord4f;
    TexCoord4fv = gl.TexCoord4fv;
    TexGenf = gl.TexGenf;
    TexGenfv = gl.TexGenfv;
    TexGeni = gl.TexGeni;
    TexGeniv = gl.TexGeniv;
    TexCoordPointer = gl.TexCoordPointer;
    EnableClientState = gl.EnableClientState;
    DisableClientState = gl.DisableClientState;
    Enable = gl.Enable;
    Disable = gl.Disable;
}

// The second, dual and arbitrary sets depend on glMultiTexCoord and glClientActiveTexture, so
// their mapping methods check for the extension before installing.
void TGLMultitextureCoordinator::AssertMultitexture() const
{
    TL_ASSERT_IN(cUnit, CurrentGL().ARB_multitexture, "Multitexturing is not supported");
}

void TGLMultitextureCoordinator::MapTexCoordToNull()
{
    // While an update is open only the wish is kept: of several requests the last one counts, and
    // the pointers change at most once, when the outermost EndUpdate runs. The other mapping
    // methods follow the same pattern.
    if (FUpdCount != 0) {
        FUpdNewMode = TMapTexCoordMode::mtcmNull;
        return;
    }
    // A repeated request costs one comparison and rewrites no pointers.
    if (FMapTexCoordMode == TMapTexCoordMode::mtcmNull)
        return;
    FMapTexCoordMode = TMapTexCoordMode::mtcmNull;
    InstallNull();
}

void TGLMultitextureCoordinator::MapTexCoordToMain()
{
    if (FUpdCount != 0) {
        FUpdNewMode = TMapTexCoordMode::mtcmMain;
        return;
    }
    if (FMapTexCoordMode == TMapTexCoordMode::mtcmMain)
        return;
    FMapTexCoordMode = TMapTexCoordMode::mtcmMain;
    InstallMain();
}

void TGLMultitextureCoordinator::MapTexCoordToSecond()
{
    // Tested before the update counter, so the substitute is what gets recorded as pending. With
    // unit 1 forbidden nothing is left of this mode, hence null.
    if (FSecondTextureUnitForbidden) {
        MapTexCoordToNull();
        return;
    }
    if (FUpdCount != 0) {
        FUpdNewMode = TMapTexCoordMode::mtcmSecond;
        return;
    }
    if (FMapTexCoordMode == TMapTexCoordMode::mtcmSecond)
        return;
    FMapTexCoordMode = TMapTexCoordMode::mtcmSecond;
    AssertMultitexture();
    InstallSecond();
}

void TGLMultitextureCoordinator::MapTexCoordToDual()
{
    // Taking unit 1 away from the pair leaves unit 0 alone, which is exactly the main mode and
    // needs no multitexture support.
    if (FSecondTextureUnitForbidden) {
        MapTexCoordToMain();
        return;
    }
    if (FUpdCount != 0) {
        FUpdNewMode = TMapTexCoordMode::mtcmDual;
        return;
    }
    if (FMapTexCoordMode == TMapTexCoordMode::mtcmDual)
        return;
    FMapTexCoordMode = TMapTexCoordMode::mtcmDual;
    AssertMultitexture();
    InstallDual();
}

void TGLMultitextureCoordinator::MapTexCoordToArbitrary(const std::vector<std::uint32_t>& units)
{
    // The list is rebuilt before the mode tests because the early return for an already arbitrary
    // mode counts on the installed functions reading the new list. The argument must not be
    // FComplexMapping itself, as clearing would empty it too.
    FComplexMapping.clear();
    for (std::uint32_t u : units)
        if (!(FSecondTextureUnitForbidden && u == GL_TEXTURE1))
            FComplexMapping.push_back(u);
    // Index of the last entry, or -1 for an empty list. Units 0, 1 and 2 with unit 1 forbidden
    // leave two entries, so the value is 1.
    FComplexMappingN = std::int32_t(FComplexMapping.size()) - 1;
    if (FUpdCount != 0) {
        FUpdNewMode = TMapTexCoordMode::mtcmArbitrary;
        return;
    }
    if (FMapTexCoordMode == TMapTexCoordMode::mtcmArbitrary)
        return;
    FMapTexCoordMode = TMapTexCoordMode::mtcmArbitrary;
    AssertMultitexture();
    InstallArbitrary();
}

void TGLMultitextureCoordinator::MapTexCoordToArbitrary(std::uint32_t bitWiseUnits)
{
    std::vector<std::uint32_t> units;
    // Walks from the lowest bit up, so the units come out in ascending order: 5 (binary 101) gives
    // GL_TEXTURE0 and GL_TEXTURE0 + 2.
    for (std::uint32_t j = 0; j < 8; ++j)
        if (bitWiseUnits & (1u << j))
            units.push_back(GL_TEXTURE0 + j);
    MapTexCoordToArbitrary(units);
}

// Extends the mapping in force or pending. In dual mode, adding 4 gives 4 | 3 = 7, that is units
// 0, 1 and 2. The null mode has no bits to extend and fails the assertion in GetBitWiseMapping.
void TGLMultitextureCoordinator::MapTexCoordToArbitraryAdd(std::uint32_t bitWiseUnits)
{
    MapTexCoordToArbitrary(bitWiseUnits | GetBitWiseMapping());
}

std::uint32_t TGLMultitextureCoordinator::GetBitWiseMapping() const
{
    // Inside an update the pending mode is the one that will apply, so additions made there build
    // on each other.
    const TMapTexCoordMode mode = FUpdCount > 0 ? FUpdNewMode : FMapTexCoordMode;
    switch (mode) {
    case TMapTexCoordMode::mtcmMain:
        return 1;
    case TMapTexCoordMode::mtcmSecond:
        return 2;
    case TMapTexCoordMode::mtcmDual:
        return 3;
    case TMapTexCoordMode::mtcmArbitrary: {
        std::uint32_t bits = 0;
        // Reverses the bit-to-name step: GL_TEXTURE0 + 2 sets bit 2. Order and duplicates in the
        // list are lost.
        for (std::uint32_t u : FComplexMapping)
            bits |= 1u << (u - GL_TEXTURE0);
        return bits;
    }
    default:
        TL_ASSERT_IN(cUnit, false, "No texture coordinate mapping in this mode");
        return 0;
    }
}

// Goes through the public mapping methods, so a stored mode is subject to the unit 1 ban in force
// now: a stored dual mode comes back as main if the unit has been forbidden since.
void TGLMultitextureCoordinator::SwitchTo(TMapTexCoordMode mode)
{
    switch (mode) {
    case TMapTexCoordMode::mtcmNull:
        MapTexCoordToNull();
        break;
    case TMapTexCoordMode::mtcmMain:
        MapTexCoordToMain();
        break;
    case TMapTexCoordMode::mtcmDual:
        MapTexCoordToDual();
        break;
    case TMapTexCoordMode::mtcmSecond:
        MapTexCoordToSecond();
        break;
    case TMapTexCoordMode::mtcmArbitrary: {
        // The copy is needed because MapTexCoordToArbitrary clears FComplexMapping before reading
        // its argument; passing the member directly would leave no units.
        const std::vector<std::uint32_t> mapping = FComplexMapping;
        MapTexCoordToArbitrary(mapping);
        break;
    }
    default:
        TL_ASSERT_IN(cUnit, false, "Undefined texture coordinate mode");
    }
}

void TGLMultitextureCoordinator::BeginUpdate()
{
    if (FUpdCount == 0) {
        FUpdCount = 1;
        // Seeding the pending mode with the current one means an update without any request leaves
        // EndUpdate nothing to do.
        FUpdNewMode = FMapTexCoordMode;
    } else {
        ++FUpdCount;
    }
}

void TGLMultitextureCoordinator::EndUpdate()
{
    --FUpdCount;
    // The counter is already zero here, so SwitchTo installs instead of deferring again. With two
    // nested updates the first EndUpdate leaves the count at 1 and changes nothing; the second one
    // switches.
    if (FUpdCount == 0 && FUpdNewMode != FMapTexCoordMode)
        SwitchTo(FUpdNewMode);
}

void TGLMultitextureCoordinator::PushState()
{
    // During an update the installed mode and the pending one can differ, so there would be no
    // single state to save.
    TL_ASSERT_IN(cUnit, FUpdCount == 0, "PushState inside an update");
    FStateStack.push_back(FMapTexCoordMode);
}

void TGLMultitextureCoordinator::PopState()
{
    TL_ASSERT_IN(cUnit, FUpdCount == 0, "PopState inside an update");
    TL_ASSERT_IN(cUnit, !FStateStack.empty(), "PopState on an empty stack");
    // Needs the update counter at zero as well, otherwise the restored mode would merely be
    // recorded as pending.
    SwitchTo(FStateStack.back());
    FStateStack.pop_back();
}

TGLMultitextureCoordinator& ThreadMultitextureCoordinator()
{
    return ThreadCurrentContextOrAbort().MultitextureCoordinator();
}

} // namespace tl::render
