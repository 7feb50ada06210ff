#pragma once
// A rendering context without a driver: its platform side only counts calls, and its capability table
// records into the recording table installed on the thread. For tests of contexts, handles and the
// manager that check GL call sequences.
#include "render/GLContext.h"
#include "tests/support/RecordingGL.h"

namespace tl::testsupport {

class TFakeContext : public render::TGLContext
{
public:
    /// A context created at once, its table filled by `gl`.
    explicit TFakeContext(TRecordingGL& gl, bool created = true)
    {
        gl.InitializeTable(GL());
        if (created)
            CreateContext(0);
    }
    ~TFakeContext() override
    {
        if (IsValid())
            DestroyContext();
    }

    [[nodiscard]] bool IsValid() const override { return FCreated; }
    void SwapBuffers() override {}
    [[nodiscard]] render::TNativeDevice RenderOutputDevice() const override { return 0; }

    int FPlatformActivations = 0;
    int FPlatformDeactivations = 0;
    bool FFailActivation = false;
    bool FShareAnswer = true;

protected:
    void DoCreateContext(render::TNativeDevice) override { FCreated = true; }
    void PlatformCreateMemoryContext(render::TNativeDevice, int, int, int) override { FCreated = true; }
    bool PlatformShareLists(render::TGLContext&) override { return FShareAnswer; }
    void PlatformDestroyContext() override { FCreated = false; }
    void PlatformActivate() override
    {
        if (FFailActivation)
            throw render::ESilentAbort();
        ++FPlatformActivations;
    }
    void PlatformDeactivate() override { ++FPlatformDeactivations; }

private:
    bool FCreated = false;
};

/// A context with no platform and no table of its own behind it: activation only makes it current,
/// and the GL calls go to whatever table the test installs.
class TStandInContext : public render::TGLContext
{
public:
    [[nodiscard]] bool IsValid() const override { return FValid; }
    void SwapBuffers() override {}
    [[nodiscard]] render::TNativeDevice RenderOutputDevice() const override { return 0; }

protected:
    void DoCreateContext(render::TNativeDevice) override { FValid = true; }
    void PlatformCreateMemoryContext(render::TNativeDevice, int, int, int) override { FValid = true; }
    bool PlatformShareLists(render::TGLContext&) override { return true; }
    void PlatformDestroyContext() override { FValid = false; }
    void PlatformActivate() override {}
    void PlatformDeactivate() override {}

private:
    bool FValid = false;
};

} // namespace tl::testsupport
