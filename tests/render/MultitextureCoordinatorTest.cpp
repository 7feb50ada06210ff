// The texture-coordinate dispatcher against the recording table: which units each mode feeds, the
// forbidden second unit, updates folded into one switch, and saved modes.
#include "render/MultitextureCoordinator.h"
#include "render/GLContext.h"
#include "tests/render/RecordingPass.h"
#include "tests/support/CaseNames.h"

#include "foundation/Assert.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tl::render;

namespace {

using tl::testsupport::PrintTo;
using TCalls = std::vector<std::string>;

// Recording and Context come from the base fixture. Each test switches the mode through C() and
// then judges it by the GL calls that Dispatch() provokes, so a mode is checked by its effect as
// well as by its name.
class TCoordinatorTest : public tl::testsupport::TRecordingPass
{
protected:
    // The lookup is repeated on each use instead of being cached, so the helper follows whichever
    // context is current at that moment.
    TGLMultitextureCoordinator& C() { return ThreadMultitextureCoordinator(); }
    /// The calls of one TexCoord2f and one TexGeni through the installed set.
    TCalls Dispatch()
    {
        // Clearing first drops whatever the mode switch itself recorded, so the result holds just
        // the calls caused by the next two lines.
        Recording.Clear();
        C().TexCoord2f(0.5f, 1);
        C().TexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        return Recording.Calls();
    }
};

TEST_F(TCoordinatorTest, NewCoordinatorDoesNothing)
{
    EXPECT_EQ(C().MapTexCoordMode(), TMapTexCoordMode::mtcmNull);
    EXPECT_TRUE(Dispatch().empty());
    // With no mode set the mapping is an assertion failure, not 0, so callers must check for
    // mtcmNull before asking for it.
    EXPECT_THROW((void)C().GetBitWiseMapping(), tl::foundation::EAssertionFailed);
}

// One row of the mode table: an optional ban on the second unit, the switch to make, and the mode,
// unit mask and GL calls that must follow.
struct TModeCase
{
    const char* Name;
    bool Forbid;
    std::function<void(TGLMultitextureCoordinator&)> Switch;
    TMapTexCoordMode Mode;
    // Bit n stands for texture unit n, so 5 (binary 101) means units 0 and 2. That row passes in
    // 0x100 as well, and bit 8 does not appear in the mapping. The value is not compared when Mode
    // is mtcmNull.
    std::uint32_t Bits;
    TCalls Calls;
};

class TCoordinatorModeTest : public TCoordinatorTest, public ::testing::WithParamInterface<TModeCase>
{
};

TEST_P(TCoordinatorModeTest, FeedsTheUnitsOfTheMode)
{
    const TModeCase& c = GetParam();
    // The ban has to come before the switch, because it only takes effect when a mode is next
    // chosen.
    if (c.Forbid)
        C().ForbidSecondTextureUnit();
    c.Switch(C());
    EXPECT_EQ(C().MapTexCoordMode(), c.Mode);
    // GetBitWiseMapping asserts in the null mode, so the mask is compared only for the other
    // modes.
    if (c.Mode != TMapTexCoordMode::mtcmNull) {
        EXPECT_EQ(C().GetBitWiseMapping(), c.Bits);
    }
    // The comparison is exact in order and number. In the dual row TexGeni first goes to unit 0
    // without an ActiveTexture call, since that unit is already active, and then unit 1 is
    // selected for the second TexGeni.
    EXPECT_EQ(Dispatch(), c.Calls);
}

// 33984 is GL_TEXTURE0; 9472 GL_TEXTURE_GEN_MODE, 8192 GL_S, 9218 GL_SPHERE_MAP.
INSTANTIATE_TEST_SUITE_P(
    Modes, TCoordinatorModeTest,
    ::testing::Values(
        TModeCase{"Main",
                  false,
                  [](auto& c) { c.MapTexCoordToMain(); },
                  TMapTexCoordMode::mtcmMain,
                  1,
                  {"TexCoord2f(0.5, 1)", "TexGeni(8192, 9472, 9218)"}},
        TModeCase{"Second",
                  false,
                  [](auto& c) { c.MapTexCoordToSecond(); },
                  TMapTexCoordMode::mtcmSecond,
                  2,
                  {"MultiTexCoord2f(33985, 0.5, 1)", "ActiveTexture(33985)", "TexGeni(8192, 9472, 9218)"}},
        TModeCase{"Dual",
                  false,
                  [](auto& c) { c.MapTexCoordToDual(); },
                  TMapTexCoordMode::mtcmDual,
                  3,
                  {"TexCoord2f(0.5, 1)", "MultiTexCoord2f(33985, 0.5, 1)", "TexGeni(8192, 9472, 9218)",
                   "ActiveTexture(33985)", "TexGeni(8192, 9472, 9218)"}},
        TModeCase{"ArbitraryFiveIsUnitsZeroAndTwo",
                  false,
                  [](auto& c) { c.MapTexCoordToArbitrary(5u | 0x100u); },
                  TMapTexCoordMode::mtcmArbitrary,
                  5,
                  {"MultiTexCoord2f(33984, 0.5, 1)", "MultiTexCoord2f(33986, 0.5, 1)",
                   "TexGeni(8192, 9472, 9218)", "ActiveTexture(33986)", "TexGeni(8192, 9472, 9218)"}},
        TModeCase{"ForbiddenSecondGivesNull",
                  true,
                  [](auto& c) { c.MapTexCoordToSecond(); },
                  TMapTexCoordMode::mtcmNull,
                  0,
                  {}},
        TModeCase{"ForbiddenDualGivesMain",
                  true,
                  [](auto& c) { c.MapTexCoordToDual(); },
                  TMapTexCoordMode::mtcmMain,
                  1,
                  {"TexCoord2f(0.5, 1)", "TexGeni(8192, 9472, 9218)"}},
        TModeCase{"ForbiddenArbitraryDropsUnitOne",
                  true,
                  [](auto& c) { c.MapTexCoordToArbitrary(3); },
                  TMapTexCoordMode::mtcmArbitrary,
                  1,
                  {"MultiTexCoord2f(33984, 0.5, 1)", "TexGeni(8192, 9472, 9218)"}},
        TModeCase{"ForbiddenArbitraryOfUnitOneIsEmpty",
                  true,
                  [](auto& c) { c.MapTexCoordToArbitrary(2); },
                  TMapTexCoordMode::mtcmArbitrary,
                  0,
                  {}},
        TModeCase{"DualPlusUnitTwo",
                  false,
                  [](auto& c) {
                      // Dual contributes mask 3, and adding 4 gives 7, which is units 0 to 2. The
                      // result is an arbitrary mode, so unit 0 is now fed by
                      // MultiTexCoord2f(33984) and no longer by plain TexCoord2f.
                      c.MapTexCoordToDual();
                      c.MapTexCoordToArbitraryAdd(4);
                  },
                  TMapTexCoordMode::mtcmArbitrary,
                  7,
                  {"MultiTexCoord2f(33984, 0.5, 1)", "MultiTexCoord2f(33985, 0.5, 1)",
                   "MultiTexCoord2f(33986, 0.5, 1)", "TexGeni(8192, 9472, 9218)", "ActiveTexture(33985)",
                   "TexGeni(8192, 9472, 9218)", "ActiveTexture(33986)", "TexGeni(8192, 9472, 9218)"}}));

TEST_F(TCoordinatorTest, ArbitrarySetLeavesTheLastUnitActive)
{
    // This overload takes GL unit names (GL_TEXTURE0 + n), whereas the integer overload used in
    // the table takes a bit mask.
    C().MapTexCoordToArbitrary(std::vector<std::uint32_t>{GL_TEXTURE0 + 2, GL_TEXTURE0 + 3});
    (void)Dispatch();
    // TexGeni selects each unit in turn and does not go back to the first, so code that runs
    // afterwards must select the unit it needs. The state cache reports an index counted from 0,
    // hence 3 and not GL_TEXTURE0 + 3.
    EXPECT_EQ(Context.GLStates().ActiveTexture(), 3);
}

TEST_F(TCoordinatorTest, ForbiddingKeepsTheInstalledSetUntilTheNextSwitch)
{
    C().MapTexCoordToDual();
    C().ForbidSecondTextureUnit();
    EXPECT_EQ(C().MapTexCoordMode(), TMapTexCoordMode::mtcmDual);
    // Five calls are the full dual set: two for the coordinates, then TexGeni, ActiveTexture and
    // TexGeni. The ban has not touched the installed functions.
    EXPECT_EQ(Dispatch().size(), 5u);
    // Going through main makes the following request for dual a real change of mode, and that is
    // where the ban turns dual into main.
    C().MapTexCoordToMain();
    C().MapTexCoordToDual();
    EXPECT_EQ(C().MapTexCoordMode(), TMapTexCoordMode::mtcmMain);
}

TEST_F(TCoordinatorTest, UpdatesFoldIntoOneSwitch)
{
    C().MapTexCoordToMain();
    C().BeginUpdate();
    C().MapTexCoordToSecond();
    // During an update the two getters differ: GetBitWiseMapping answers for the pending mode
    // (second, mask 2), while MapTexCoordMode still answers for the installed one.
    EXPECT_EQ(C().GetBitWiseMapping(), 2u) << "the pending mode is reported";
    C().BeginUpdate();
    C().MapTexCoordToDual();
    C().EndUpdate();
    EXPECT_EQ(C().MapTexCoordMode(), TMapTexCoordMode::mtcmMain) << "only the outermost end switches";
    // The last request before the outermost end wins. The pending second and dual modes are
    // dropped without being installed, and the two calls counted below are those of main; dual
    // would give five.
    C().MapTexCoordToMain();
    C().EndUpdate();
    EXPECT_EQ(C().MapTexCoordMode(), TMapTexCoordMode::mtcmMain);
    EXPECT_EQ(Dispatch().size(), 2u);
}

TEST_F(TCoordinatorTest, PopRestoresThePushedMode)
{
    C().MapTexCoordToDual();
    C().PushState();
    C().MapTexCoordToMain();
    C().PopState();
    EXPECT_EQ(C().MapTexCoordMode(), TMapTexCoordMode::mtcmDual);
    EXPECT_EQ(Dispatch().size(), 5u);
    // The one saved mode was consumed above, so each PopState needs a PushState of its own.
    EXPECT_THROW(C().PopState(), tl::foundation::EAssertionFailed) << "the stack is empty";
    C().BeginUpdate();
    // Saving is refused while an update is open. The refusal leaves that update open, so the
    // EndUpdate below is still needed to balance BeginUpdate.
    EXPECT_THROW(C().PushState(), tl::foundation::EAssertionFailed);
    C().EndUpdate();
}

TEST_F(TCoordinatorTest, MultitextureModesNeedTheExtension)
{
    // Version 1.1 with no extensions offers no multitexture functions, neither from the core nor
    // from GL_ARB_multitexture.
    tl::testsupport::TRecordingGL plain("1.1 Recording", {});
    tl::testsupport::TFakeContext context(plain);
    context.Activate();
    plain.Install();
    // The dispatcher must be fetched after Activate, so that it belongs to this plain context and
    // not to the one of the fixture.
    TGLMultitextureCoordinator& c = ThreadMultitextureCoordinator();
    EXPECT_THROW(c.MapTexCoordToDual(), tl::foundation::EAssertionFailed);
    plain.Uninstall();
    context.Deactivate();
}

} // namespace

namespace {

// The dispatcher is asked of the current context at every call, so one made for a context that is
// gone is never reached from another one.
TEST(TCoordinatorLifetimeTest, EachContextReachesItsOwnDispatcher)
{
    // The recording is declared outside the loop because each context is built on it and must not
    // outlive it.
    tl::testsupport::TRecordingGL gl;
    for (int round = 0; round < 3; ++round) {
        auto context = std::make_unique<tl::testsupport::TFakeContext>(gl);
        context->Activate();
        // The addresses are compared, so the owner has to be this very context object and not
        // merely one like it.
        EXPECT_EQ(&ThreadMultitextureCoordinator().Owner(), context.get());
        // The context is released as current before the unique_ptr destroys it at the end of the
        // round.
        context->Deactivate();
    }
}

} // namespace
