// The capability table without a driver: version and extension texts, entry points decided by flags
// over an injected lookup, the traps of a closed table, and the error checks against a recording table.
#include "render/OpenGLAdapter.h"
#include "render/RenderLog.h"
#include "tests/support/CaseNames.h"
#include "tests/support/RecordingGL.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tl::render;
using tl::testsupport::TRecordingGL;

namespace {

using tl::testsupport::PrintTo;

struct TLogLines
{
    TLogLines()
    {
        FPrevious = SetRenderLogSink([this](tl::foundation::TLogLevel, std::string_view t) { FLines.emplace_back(t); });
    }
    ~TLogLines() { SetRenderLogSink(FPrevious); }
    std::vector<std::string> FLines;
    TRenderLogSink FPrevious;
};

struct TVersionCase
{
    const char* Name;
    const char* Text;
    TGLVersion Expected;
};

class TParseGLVersionTest : public ::testing::TestWithParam<TVersionCase>
{
};

TEST_P(TParseGLVersionTest, GivesMajorAndMinorOrZero)
{
    EXPECT_EQ(ParseGLVersion(GetParam().Text), GetParam().Expected);
}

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

TEST_P(TExtensionPresentTest, MatchesWholeWordsOnly)
{
    EXPECT_EQ(ExtensionPresent(GetParam().Text, GetParam().Extension), GetParam().Expected);
}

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
    TRecordingGL gl33("3.3.0 Recording", {});
    EXPECT_TRUE(gl33.Table().VERSION_1_0 && gl33.Table().VERSION_2_1 && gl33.Table().VERSION_3_3);
    EXPECT_FALSE(gl33.Table().VERSION_4_0 || gl33.Table().VERSION_4_2);
    TRecordingGL garbled("garbled", {});
    EXPECT_TRUE(garbled.Table().VERSION_1_0);
    EXPECT_FALSE(garbled.Table().VERSION_1_1);
    EXPECT_FALSE(garbled.Table().Available(TGLSlot::BindTexture)) << "a 1.1 function needs version 1.1";
}

TEST(TGLExtensionsAndEntryPointsTest, ExtensionFlagsComeFromTheIndexedStringsOfAThreeZeroContext)
{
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
    std::vector<std::string> FAsked;
    std::map<std::string, void*> FAddresses;
    void* Lookup(const char* name)
    {
        FAsked.emplace_back(name);
        if (!FExported.count(name))
            return nullptr;
        void*& address = FAddresses[name];
        if (!address)
            address = reinterpret_cast<void*>(std::uintptr_t(0x1000 + 16 * FAddresses.size()));
        return address;
    }
};

TEST(TGLExtensionsAndEntryPointsTest, EntryPointsAreBoundByRequirementNotByAddress)
{
    // A 1.4 context with the buffer-object extension: the buffer functions are reached by their ARB
    // names; the 2.0 shader functions stay traps although the loader answers every name.
    TRecordingGL versionSource("1.4 Recording", {"GL_ARB_vertex_buffer_object"});
    TFakeDriver driver;
    for (const char* n : {"glGenBuffersARB", "glBindBufferARB", "glBindTexture", "glCreateShader", "glGetString"})
        driver.FExported.insert(n);
    TGLExtensionsAndEntryPoints& table = versionSource.Table();
    versionSource.Install();
    // Re-resolve through the fake driver, keeping the recording queries for the version text.
    TGLExtensionsAndEntryPoints probe;
    auto query = [&](const std::string& n) -> void* {
        if (n == "glGetString")
            return reinterpret_cast<void*>(table.GetString);
        if (n == "glGetError")
            return reinterpret_cast<void*>(table.GetError);
        if (n == "glGetIntegerv")
            return reinterpret_cast<void*>(table.GetIntegerv);
        return nullptr;
    };
    probe.Initialize(false, "", [&](const char* name) -> void* {
        if (void* q = query(name))
            return q;
        return driver.Lookup(name);
    });
    versionSource.Uninstall();
    EXPECT_EQ(reinterpret_cast<void*>(probe.GenBuffers), driver.FAddresses["glGenBuffersARB"]);
    EXPECT_TRUE(probe.Available(TGLSlot::BindBuffer));
    EXPECT_EQ(reinterpret_cast<void*>(probe.BindTexture), driver.FAddresses["glBindTexture"]);
    EXPECT_FALSE(probe.Available(TGLSlot::CreateShader)) << "exported, but a 1.4 context has no shaders";
    EXPECT_FALSE(probe.Available(TGLSlot::DeleteBuffers)) << "required, but the driver answered null";
    EXPECT_TRUE(TGLExtensionsAndEntryPoints::IsTrap(probe.DeleteBuffers));
}

TEST(TGLExtensionsAndEntryPointsTest, CloseBindsEveryGLSlotToItsTrapAndKeepsPlatformFlags)
{
    TRecordingGL gl;
    TGLExtensionsAndEntryPoints& table = gl.Table();
    table.E_KHR_surfaceless_context = true;
    table.Close();
    EXPECT_FALSE(table.FInitialized);
    EXPECT_FALSE(table.VERSION_1_0 || table.ARB_multitexture);
    EXPECT_TRUE(table.E_KHR_surfaceless_context);
    for (int s = 0; s < cGLSlotCount; ++s)
        EXPECT_FALSE(table.Available(TGLSlot(s))) << GLSlotName(TGLSlot(s));
}

TEST(TGLExtensionsAndEntryPointsTest, ACallThroughTheTrapLogsAndAbortsSilently)
{
    TLogLines log;
    EXPECT_THROW(NoContextGL().Enable(GL_BLEND), ESilentAbort);
    ASSERT_EQ(log.FLines.size(), 1u);
    EXPECT_EQ(log.FLines[0], "Call OpenGL function with undefined entry point");
}

struct TErrorCase
{
    const char* Name;
    std::vector<GLenum> Pending;
    const char* Logged; // null: nothing logged
};

class TCheckErrorTest : public ::testing::TestWithParam<TErrorCase>
{
};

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
    TRecordingGL gl;
    gl.Install();
    TGLExtensionsAndEntryPoints empty;
    empty.CheckError(); // would trap if it called GetError
    EXPECT_TRUE(gl.Calls().empty());
}

TEST(TGLExtensionsAndEntryPointsTest, ClearErrorReadsAtMostSevenTimes)
{
    TRecordingGL gl;
    gl.Install();
    gl.FErrors.assign(10, GL_INVALID_ENUM);
    gl.Table().ClearError();
    EXPECT_EQ(gl.CallsOf("GetError").size(), 7u);
    EXPECT_EQ(gl.FErrors.size(), 3u);
}

} // namespace
