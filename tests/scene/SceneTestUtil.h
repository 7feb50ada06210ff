#pragma once
// Helpers of the scene suites: near-equality of vectors and matrices, assertion messages, and a
// viewer that counts the scene's change notices.
#include "foundation/Assert.h"
#include "foundation/Classes.h"
#include "scene/objects/Grids.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tl::scene::testing {

inline void ExpectNear(TVector4f a, TVector4f b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
    EXPECT_NEAR(a.W, b.W, tolerance);
}

inline void ExpectNear(TVector3f a, TVector3f b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
}

inline void ExpectNear(const TMatrix4f& a, const TMatrix4f& b, float tolerance = 1e-5f)
{
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ExpectNear(a[i], b[i], tolerance);
    }
}

/// Expects an assertion failure whose text starts with the message.
inline void ExpectAssertion(const std::function<void()>& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no assertion failure";
    } catch (const tl::foundation::EAssertionFailed& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
    }
}

/// A viewer that counts the notices its scene sends.
class TCountingViewer : public IGLSceneViewer
{
public:
    explicit TCountingViewer(TGLScene& scene) : FScene(scene) { scene.AddBuffer(*this); }
    ~TCountingViewer() { FScene.RemoveBuffer(*this); }
    void SceneChanged(TGLScene&) override { ++Notices; }
    int Notices = 0;

private:
    TGLScene& FScene;
};

/// The program's floor grid under the parent: lines every 5 units from -50 to 50, along X and along Z.
inline TGLXYZGrid& AddFloorGrid(TGLBaseSceneObject& parent)
{
    TGLXYZGrid& grid = parent.AddNewChild<TGLXYZGrid>();
    for (TGLSamplingScale* s : {&grid.XSamplingScale(), &grid.YSamplingScale(), &grid.ZSamplingScale()}) {
        s->SetMin(-50);
        s->SetMax(50);
        s->SetStep(5);
    }
    grid.SetParts({TXYZGridPart::gpX, TXYZGridPart::gpZ});
    return grid;
}

/// The scene's stream bytes.
inline std::string Saved(const TGLScene& scene)
{
    tl::foundation::TMemoryStream stream;
    scene.SaveToStream(stream);
    return stream.DataString();
}

} // namespace tl::scene::testing
