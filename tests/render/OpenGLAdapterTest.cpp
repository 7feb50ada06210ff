// The capability table without a driver: version and extension texts, entry points decided by flags
// over an injected lookup, the traps of a closed table, and the error checks against a recording table.
#include "render/OpenGLAdapter.h"
#include "render/RenderLog.h"
#include "tests/support/CaseNames.h"
#include "tests/support/RecordingGL.h"

#include "foundation/Assert.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tl::render;
using tl::testsupport::TRecordingGL;

namespace {

using tl::testsupport::PrintTo;

// Captures render log texts for the length of a scope. The installed sink holds a pointer to this
// object, so the object must stay where it was built until its destructor puts the previous sink
// back. Nested captures unwind correctly because scopes end in reverse order.
struct TLogLines
{
    TLogLines()
    {
        // The text is copied into a string because a view need not outlive the sink call. The
        // level is ignored, so tests can only judge the wording and the number of lines.
        FPrevious = SetRenderLogSink([this](tl::foundation::TLogLevel, std::string_view t) { FLines.emplace_back(t); });
    }
    ~TLogLines() { SetRenderLogSink(FPrevious); }
    std::vector<std::string> FLines;
    TRenderLogSink FPrevious;
};

// One version text and the pair it must give; {0, 0} is the answer for a text that cannot be
// parsed.
struct TVersionCase
{
    const char* Name;
    const char* Text;
    TGLVersion Expected;
};

class TParseGLVersionTest : public ::testing::TestWithParam<TVersionCase>
{
};

// The number pair around the first point counts, wherever it stands: "OpenGL ES 3.2 Mesa 20.0"
// gives 3.2, and the later 20.0 is ignored. A third part, as in "4.6.0", is ignored too.
TEST_P(TParseGLVersionTest, GivesMajorAndMinorOrZero)
{
    EXPECT_EQ(ParseGLVersion(GetParam().Text), GetParam().Expected);
}

// The last five rows fail as a whole instead of giving half a version. "4." and ".6" lack digits
// on one side of the point, and 99999999999 does not fit 32 bits, so its row gives {0, 0} and not
// {0, 1} or a clamped number.
INSTANTIATE_TEST_SUITE_P(Texts, TParseGLVersionTest,
                         ::testing::Values(TVersionCase{"Vendor", "4.6.0 NVIDIA 452.06", {4, 6}},
                                           TVersionCase{"EsPrefix", "OpenGL ES 3.2 Mesa 20.0", {3, 2}},
                                           TVersionCase{"ThreeParts", "1.1.0", {1, 1}},
                                           TVersionCase{"TwoParts", "2.1", {2, 1}},
                                           TVersionCase{"Llvmpipe", "4.5 (Compatibility Profile) Mesa 22.3.6", {4, 5}},
                                           TVersionCase{"Empty", "", {0, 0}},
                                           TVersionCase{"NoPoint", "4", {0, 0}},
                                           TVersionCase{"PointAtEnd", "4.", {0, 0}},
                                           TVersionCase{"PointAtStart", ".6", {0, 0}},
                                           TVersionCase{"HugeNumber", "99999999999.1", {0, 0}}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TExtensionCase
{
    const char* Name;
    const char* Text;
    const char* Extension;
    bool Expected;
};

class TExtensionPresentTest : public ::testing::TestWithParam<TExtensionCase>
{
};

// What matters is where the name ends: GL_ARB_multitexture is not found in GL_ARB_multitextureX.
// The start is looser, so EXT_direct_state_access is found inside the word that carries the GL_
// prefix.
TEST_P(TExtensionPresentTest, MatchesWholeWordsOnly)
{
    EXPECT_EQ(ExtensionPresent(GetParam().Text, GetParam().Extension), GetParam().Expected);
}

// In the row with the two occlusion queries the first textual hit lies inside
// GL_ARB_occlusion_query2 and is followed by "2". The search must go on from there, since giving
// up at the first hit would report the extension as absent.
INSTANTIATE_TEST_SUITE_P(
    Texts, TExtensionPresentTest,
    ::testing::Values(
        TExtensionCase{"FirstOfTwo", "GL_ARB_multitexture GL_EXT_abgr", "GL_ARB_multitexture", true},
        TExtensionCase{"LastWithoutSpace", "GL_ARB_multitexture GL_EXT_abgr", "GL_EXT_abgr", true},
        TExtensionCase{"LastWithTrailingSpace", "GL_ARB_multitexture GL_EXT_abgr ", "GL_EXT_abgr", true},
        TExtensionCase{"LongerNameOnly", "GL_ARB_multitextureX", "GL_ARB_multitexture", false},
        // The longer name comes first: the shorter one listed after it must still be found.
        TExtensionCase{"PrefixListedAfterLongerName", "GL_ARB_occlusion_query2 GL_ARB_occlusion_query",
                       "GL_ARB_occlusion_query", true},
        TExtensionCase{"BareNameInsideGlName", "GL_EXT_direct_state_access", "EXT_direct_state_access", true},
        TExtensionCase{"EmptyText", "", "GL_EXT_abgr", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TGLExtensionsAndEntryPointsTest, VersionFlagsFollowTheVersionText)
{
    // Version flags are cumulative: 3.3 sets those of the older versions as well, and none above
    // it.
    TRecordingGL gl33("3.3.0 Recording", {});
    EXPECT_TRUE(gl33.Table().VERSION_1_0 && gl33.Table().VERSION_2_1 && gl33.Table().VERSION_3_3);
    EXPECT_FALSE(gl33.Table().VERSION_4_0 || gl33.Table().VERSION_4_2);
    // An unreadable version text still leaves VERSION_1_0 set, so the table falls back to the
    // smallest function set instead of failing.
    TRecordingGL garbled("garbled", {});
    EXPECT_TRUE(garbled.Table().VERSION_1_0);
    EXPECT_FALSE(garbled.Table().VERSION_1_1);
    EXPECT_FALSE(garbled.Table().Available(TGLSlot::BindTexture)) << "a 1.1 function needs version 1.1";
}

TEST(TGLExtensionsAndEntryPointsTest, ExtensionFlagsComeFromTheIndexedStringsOfAThreeZeroContext)
{
    // The longer name is listed first here too, and both flags must come out set independently.
    // From 3.0 on the extensions can be read one by one through glGetStringi, so no joined text
    // has to be searched.
    TRecordingGL gl("3.0 Recording", {"GL_ARB_occlusion_query2", "GL_ARB_occlusion_query", "GL_EXT_abgr"});
    EXPECT_TRUE(gl.Table().ARB_occlusion_query);
    EXPECT_TRUE(gl.Table().ARB_occlusion_query2);
    EXPECT_TRUE(gl.Table().EXT_abgr);
    EXPECT_FALSE(gl.Table().ARB_multitexture);
}

// A driver that exports exactly the given names: who is asked for what, and what is bound.
struct TFakeDriver
{
    std::set<std::string> FExported;
    // Names are noted in the order of asking, including those that are then refused.
    std::vector<std::string> FAsked;
    std::map<std::string, void*> FAddresses;
    void* Lookup(const char* name)
    {
        FAsked.emplace_back(name);
        if (!FExported.count(name))
            return nullptr;
        // The same name gives the same address on each lookup. The [] adds the entry before the
        // size is read, so the first name gets 0x1000 + 16 = 0x1010 and the next 0x1020. These
        // values are distinct and not null, but they are only for comparing and must not be
        // called.
        void*& address = FAddresses[name];
        if (!address)
            address = reinterpret_cast<void*>(std::uintptr_t(0x1000 + 16 * FAddresses.size()));
        return address;
    }
    /// This driver, answering the version queries through `versions` (a recording table).
    TGLProcLookup WithQueriesOf(TGLExtensionsAndEntryPoints& versions)
    {
        // The lambda keeps a pointer to this driver and a reference to the table, so both must
        // outlive the returned lookup. The three queries get callable functions from the table,
        // because the made-up addresses cannot be run; they bypass Lookup and so leave no trace in
        // FAsked.
        return [this, &versions](const char* name) -> void* {
            const std::string n(name);
            if (n == "glGetString")
                return reinterpret_cast<void*>(versions.GetString);
            if (n == "glGetError")
                return reinterpret_cast<void*>(versions.GetError);
            if (n == "glGetIntegerv")
                return reinterpret_cast<void*>(versions.GetIntegerv);
            return Lookup(name);
        };
    }
};

TEST(TGLExtensionsAndEntryPointsTest, EntryPointsAreBoundByRequirementNotByAddress)
{
    // A 1.4 context with the buffer-object extension: the buffer functions are reached by their ARB
    // names; the 2.0 shader functions stay traps although the loader answers every name.
    TRecordingGL versionSource("1.4 Recording", {"GL_ARB_vertex_buffer_object"});
    TFakeDriver driver;
    // glCreateShader is exported on purpose, to show that a non-null address is not enough.
    // glDeleteBuffersARB is left out, to show that a permitted function can still be missing.
    for (const char* n : {"glGenBuffersARB", "glBindBufferARB", "glBindTexture", "glCreateShader", "glGetString"})
        driver.FExported.insert(n);
    TGLExtensionsAndEntryPoints& table = versionSource.Table();
    // The recording stays installed while Initialize runs, because the version queries are
    // answered by its functions.
    versionSource.Install();
    // Re-resolve through the fake driver, keeping the recording queries for the version text.
    TGLExtensionsAndEntryPoints probe;
    probe.Initialize(false, "", driver.WithQueriesOf(table));
    versionSource.Uninstall();
    // Buffer objects entered the core in 1.5, so a 1.4 context may use only the ARB form. Had that
    // name not been asked for, the [] would yield null and the comparison would fail, as the slot
    // would then hold its trap.
    EXPECT_EQ(reinterpret_cast<void*>(probe.GenBuffers), driver.FAddresses["glGenBuffersARB"]);
    EXPECT_TRUE(probe.Available(TGLSlot::BindBuffer));
    EXPECT_EQ(reinterpret_cast<void*>(probe.BindTexture), driver.FAddresses["glBindTexture"]);
    EXPECT_FALSE(probe.Available(TGLSlot::CreateShader)) << "exported, but a 1.4 context has no shaders";
    EXPECT_FALSE(probe.Available(TGLSlot::DeleteBuffers)) << "required, but the driver answered null";
    // An unresolved slot holds a trap function and not null, so code must ask Available or IsTrap
    // instead of testing the pointer.
    EXPECT_TRUE(TGLExtensionsAndEntryPoints::IsTrap(probe.DeleteBuffers));
}

// The forms of one function, tried in the order plain, ARB, the library's plain, EXT, NV, ATI, OES,
// each only when the version or its extension flag says the context has it.
struct TResolveCase
{
    const char* Name;
    const char* Version;
    std::vector<std::string> Extensions;
    std::set<std::string> Platform; ///< what the platform lookup answers
    std::set<std::string> Library;  ///< what the library lookup answers
    const char* Function;
    const char* Second; ///< the pair's second name, or null
    // Selects the vendor resolver, which takes the name with its suffix and asks the platform
    // lookup alone; Second and Library play no part then.
    bool Vendor;
    const char* Expected; ///< the name found ("library " for the library's), or null for the trap
};

class TResolveGLEntryPointTest : public ::testing::TestWithParam<TResolveCase>
{
};

TEST_P(TResolveGLEntryPointTest, TakesTheFirstFormTheContextHas)
{
    const TResolveCase& c = GetParam();
    // Supplies only the version and extension flags. The addresses come from the two lookups
    // below.
    TRecordingGL versionSource(c.Version, c.Extensions);
    const TGLExtensionsAndEntryPoints& table = versionSource.Table();
    // The address of the string inside its set serves as the entry point, so a result tells both
    // the name found and the set it came from. The sets must stay unchanged until the check is
    // done.
    std::set<std::string> platform = c.Platform, library = c.Library;
    const TGLProcLookup platformLookup = [&](const char* n) -> void* {
        const auto it = platform.find(n);
        return it == platform.end() ? nullptr : const_cast<std::string*>(&*it);
    };
    const TGLProcLookup libraryLookup = [&](const char* n) -> void* {
        const auto it = library.find(n);
        return it == library.end() ? nullptr : const_cast<std::string*>(&*it);
    };
    // Vendor is tested first, then the presence of a second name, so each row runs exactly one of
    // the three resolvers.
    void* found = c.Vendor   ? ResolveVendorEntryPoint(table, c.Function, platformLookup)
                  : c.Second ? ResolveGLEntryPointPair(table, c.Function, c.Second, platformLookup, libraryLookup)
                             : ResolveGLEntryPoint(table, c.Function, platformLookup, libraryLookup);
    // The resolvers themselves return null for a missing function; the trap appears only once
    // Initialize fills the table.
    if (!c.Expected) {
        EXPECT_EQ(found, nullptr);
        return;
    }
    // This has to stop the test on failure, because the pointer is read as a string next.
    ASSERT_NE(found, nullptr);
    const auto* name = static_cast<const std::string*>(found);
    // The name alone does not settle it, since both sets may contain glBindTexture. Only comparing
    // addresses shows which lookup answered.
    const bool fromLibrary = library.count(*name) && &*library.find(*name) == name;
    EXPECT_EQ((fromLibrary ? "library " : "") + *name, c.Expected);
}

// Several rows export a form that the context does not permit. With 1.4 and the ARB extension the
// exported glGenBuffers is passed over for glGenBuffersARB, and with only the NV flag
// glBindBufferBaseEXT is passed over for the NV name. In the pair rows version 1.5 lacks
// glCreateShader, so the second name is used with its suffix, as glCreateShaderObjectARB; version
// 2.0 takes the first name.
INSTANTIATE_TEST_SUITE_P(
    Forms, TResolveGLEntryPointTest,
    ::testing::Values(
        TResolveCase{"ArbFormOfACoreFunction", "1.4", {"GL_ARB_vertex_buffer_object"},
                     {"glGenBuffers", "glGenBuffersARB"}, {}, "GenBuffers", nullptr, false, "glGenBuffersARB"},
        TResolveCase{"NoFormExported", "1.4", {"GL_ARB_vertex_buffer_object"}, {}, {}, "GenBuffers", nullptr, false,
                     nullptr},
        TResolveCase{"CoreFromTheLibrary", "4.5", {}, {}, {"glBindTexture"}, "BindTexture", nullptr, false,
                     "library glBindTexture"},
        TResolveCase{"PlatformBeforeLibrary", "4.5", {}, {"glBindTexture"}, {"glBindTexture"}, "BindTexture",
                     nullptr, false, "glBindTexture"},
        TResolveCase{"NoLibraryFormAboveTheVersion", "1.4", {}, {}, {"glGenBuffers"}, "GenBuffers", nullptr, false,
                     nullptr},
        TResolveCase{"CreateShaderFallsBackToTheShaderObject", "1.5", {"GL_ARB_shader_objects"},
                     {"glCreateShader", "glCreateShaderObjectARB"}, {}, "CreateShader", "CreateShaderObject", false,
                     "glCreateShaderObjectARB"},
        TResolveCase{"CreateShaderOfATwoZeroContext", "2.0", {"GL_ARB_shader_objects"},
                     {"glCreateShader", "glCreateShaderObjectARB"}, {}, "CreateShader", "CreateShaderObject", false,
                     "glCreateShader"},
        TResolveCase{"ExtBeforeNv", "2.1", {"GL_EXT_transform_feedback", "GL_NV_transform_feedback"},
                     {"glBindBufferBaseNV", "glBindBufferBaseEXT"}, {}, "BindBufferBase", nullptr, false,
                     "glBindBufferBaseEXT"},
        TResolveCase{"NvWhenOnlyNv", "2.1", {"GL_NV_transform_feedback"}, {"glBindBufferBaseNV", "glBindBufferBaseEXT"},
                     {}, "BindBufferBase", nullptr, false, "glBindBufferBaseNV"},
        TResolveCase{"ExtFormOfAnArbExtension", "2.1", {"GL_EXT_framebuffer_object"},
                     {"glGenFramebuffers", "glGenFramebuffersEXT"}, {}, "GenFramebuffers", nullptr, false,
                     "glGenFramebuffersEXT"},
        TResolveCase{"VendorWithItsExtension", "4.5", {"GL_EXT_compiled_vertex_array"}, {"glLockArraysEXT"}, {},
                     "LockArraysEXT", nullptr, true, "glLockArraysEXT"},
        TResolveCase{"VendorWithoutItsExtension", "4.5", {}, {"glLockArraysEXT"}, {}, "LockArraysEXT", nullptr, true,
                     nullptr},
        TResolveCase{"AmdxDebugOutputUnderItsOwnName", "4.5", {"AMDX_debug_output"},
                     {"glDebugMessageCallbackAMDX", "glDebugMessageCallbackAMD"}, {}, "DebugMessageCallbackAMDX",
                     nullptr, true, "glDebugMessageCallbackAMDX"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Checks the wiring inside Initialize, where the rows above call the resolvers directly: each slot
// must be passed to the right resolver with the right pair of names.
TEST(TGLExtensionsAndEntryPointsTest, InitializeResolvesThePairsAndTheVendorSlots)
{
    TRecordingGL versionSource("1.5 Recording", {"GL_ARB_shader_objects", "AMDX_debug_output"});
    TGLExtensionsAndEntryPoints& table = versionSource.Table();
    TFakeDriver driver;
    for (const char* n : {"glCreateShaderObjectARB", "glGetObjectParameterivARB", "glDebugMessageEnableAMDX"})
        driver.FExported.insert(n);
    TGLExtensionsAndEntryPoints probe;
    versionSource.Install();
    probe.Initialize(false, "", driver.WithQueriesOf(table));
    versionSource.Uninstall();
    EXPECT_EQ(reinterpret_cast<void*>(probe.CreateShader), driver.FAddresses["glCreateShaderObjectARB"]);
    EXPECT_EQ(reinterpret_cast<void*>(probe.GetShaderiv), driver.FAddresses["glGetObjectParameterivARB"]);
    // Shader objects have one query function for shaders and programs alike, so both slots hold
    // the same address.
    EXPECT_EQ(reinterpret_cast<void*>(probe.GetProgramiv), driver.FAddresses["glGetObjectParameterivARB"]);
    EXPECT_EQ(reinterpret_cast<void*>(probe.DebugMessageEnableAMDX), driver.FAddresses["glDebugMessageEnableAMDX"]);
    // The AMDX flag is set here, but the driver does not export this one function. Each slot is
    // decided by itself, so one function of an extension may be present and another absent.
    EXPECT_FALSE(probe.Available(TGLSlot::DebugMessageCallbackAMDX)) << "not exported";
}

struct TMesaCase
{
    const char* Name;
    const char* Version;
    std::vector<std::string> Extensions;
    bool Expected;
};

class TDriverIsMesaTest : public ::testing::TestWithParam<TMesaCase>
{
};

// The first row has no "Mesa" in its version text and the last has no extension, so either sign is
// enough without the other.
TEST_P(TDriverIsMesaTest, AsksForTheMesaFunctionThenTheVersionText)
{
    TRecordingGL gl(GetParam().Version, GetParam().Extensions);
    // DriverIsMesa takes no table and works on the installed one, so the recording must be in
    // place before the call.
    gl.Install();
    EXPECT_EQ(DriverIsMesa(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Drivers, TDriverIsMesaTest,
                         ::testing::Values(TMesaCase{"ResizeBuffersFunction", "4.6.0 Vendor", {"GL_MESA_resize_buffers"}, true},
                                           TMesaCase{"OtherVendor", "4.6.0 NVIDIA 452.06", {}, false},
                                           TMesaCase{"MesaVersionText", "4.5 (Compatibility Profile) Mesa 22.3.6", {}, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TFloatingPointStateTest, TheDefaultStatePassesAndAnUnmaskedExceptionOrFlushToZeroFails)
{
    EXPECT_NO_THROW(AssertFloatingPointState());
    // This unmasks the exception without raising it. No division by zero takes place, so the
    // assertion reacts to the control state alone.
    feenableexcept(FE_DIVBYZERO);
    EXPECT_THROW(AssertFloatingPointState(), tl::foundation::EAssertionFailed);
    fedisableexcept(FE_DIVBYZERO);
    // The register is read only after the exception has been masked again, so the value restored
    // below is the clean starting state.
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | 0x8000u); // flush to zero
    // EXPECT_THROW lets the test go on after a failure, so the register is still restored. An
    // ASSERT here could return early and leave flush-to-zero on for later tests in the same
    // thread.
    EXPECT_THROW(AssertFloatingPointState(), tl::foundation::EAssertionFailed);
    _mm_setcsr(csr);
    EXPECT_NO_THROW(AssertFloatingPointState());
}

TEST(TGLExtensionsAndEntryPointsTest, CloseBindsEveryGLSlotToItsTrapAndKeepsPlatformFlags)
{
    TRecordingGL gl;
    TGLExtensionsAndEntryPoints& table = gl.Table();
    // Set by hand so that there is a platform flag for Close to preserve. It describes the
    // platform and not the GL context being closed.
    table.E_KHR_surfaceless_context = true;
    table.Close();
    EXPECT_FALSE(table.FInitialized);
    EXPECT_FALSE(table.VERSION_1_0 || table.ARB_multitexture);
    EXPECT_TRUE(table.E_KHR_surfaceless_context);
    // Goes through the whole slot range, so a newly added slot is covered as well; the slot name
    // in the message tells which one stayed bound.
    for (int s = 0; s < cGLSlotCount; ++s)
        EXPECT_FALSE(table.Available(TGLSlot(s))) << GLSlotName(TGLSlot(s));
}

TEST(TGLExtensionsAndEntryPointsTest, ACallThroughTheTrapLogsAndAbortsSilently)
{
    // The capture must exist before the call, because the trap logs first and then throws.
    TLogLines log;
    EXPECT_THROW(NoContextGL().Enable(GL_BLEND), ESilentAbort);
    // Stops the test if nothing was logged, since the next line reads the first entry.
    ASSERT_EQ(log.FLines.size(), 1u);
    EXPECT_EQ(log.FLines[0], "Call OpenGL function with undefined entry point");
}

// Pending lists the errors in the order in which GetError will hand them out.
struct TErrorCase
{
    const char* Name;
    std::vector<GLenum> Pending;
    const char* Logged; // null: nothing logged
};

class TCheckErrorTest : public ::testing::TestWithParam<TErrorCase>
{
};

// Only one line is logged however many errors wait: for invalid enum, invalid value and out of
// memory it names the invalid enum. A stack overflow is taken from the queue without a line of its
// own.
TEST_P(TCheckErrorTest, LogsTheFirstKnownErrorAndDrainsTheQueue)
{
    TRecordingGL gl;
    gl.Install();
    gl.FErrors.assign(GetParam().Pending.begin(), GetParam().Pending.end());
    TLogLines log;
    gl.Table().CheckError();
    if (GetParam().Logged) {
        ASSERT_EQ(log.FLines.size(), 1u);
        EXPECT_EQ(log.FLines[0], GetParam().Logged);
    } else {
        EXPECT_TRUE(log.FLines.empty());
    }
    // The queue must be empty in each case, so that old errors are not blamed on a later call. The
    // row with eight errors shows that CheckError reads further than the seven reads at which
    // ClearError stops.
    EXPECT_TRUE(gl.FErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TCheckErrorTest,
    ::testing::Values(TErrorCase{"None", {}, nullptr},
                      TErrorCase{"InvalidOperation", {GL_INVALID_OPERATION}, "OpenGL error - Invalid Operation"},
                      TErrorCase{"FirstOfSeveral", {GL_INVALID_ENUM, GL_INVALID_VALUE, GL_OUT_OF_MEMORY},
                                 "OpenGL error - Invalid enum"},
                      TErrorCase{"StackOverflowUnreported", {GL_STACK_OVERFLOW}, nullptr},
                      TErrorCase{"EightPending", std::vector<GLenum>(8, GL_INVALID_VALUE), "OpenGL error - Invalid value"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TGLExtensionsAndEntryPointsTest, CheckErrorOnAnEmptyTableCallsNothing)
{
    // The recording is installed only as a witness: any GL call that reached it would show up in
    // its list.
    TRecordingGL gl;
    gl.Install();
    // Without Initialize the GetError slot has no real function behind it, so CheckError must
    // notice the empty table before it starts reading errors.
    TGLExtensionsAndEntryPoints empty;
    empty.CheckError(); // would trap if it called GetError
    EXPECT_TRUE(gl.Calls().empty());
}

TEST(TGLExtensionsAndEntryPointsTest, ClearErrorReadsAtMostSevenTimes)
{
    TRecordingGL gl;
    gl.Install();
    // More errors than the limit are queued, so the count shows the limit itself and not the end
    // of the queue: 10 pending less 7 reads leaves 3. The limit keeps the loop finite when
    // GetError goes on returning errors, but callers cannot count on an empty queue afterwards.
    gl.FErrors.assign(10, GL_INVALID_ENUM);
    gl.Table().ClearError();
    EXPECT_EQ(gl.CallsOf("GetError").size(), 7u);
    EXPECT_EQ(gl.FErrors.size(), 3u);
}

} // namespace
