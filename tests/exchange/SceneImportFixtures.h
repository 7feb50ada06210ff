#pragma once
// Fixtures of the scene-import tests: the display meshes as the controller sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "exchange/SceneImport.h"

namespace tl::exchange::testing {

/// The display as the controller sees it: which meshes are shown, and how.
class TFakeDisplay : public TImportDisplay
{
public:
    void AddDisplay(const simulation::TSimMesh& mesh, const std::filesystem::path& objFile,
                    const std::string& name, bool actor) override
    {
        ASSERT_TRUE(std::filesystem::exists(objFile));
        FShown[&mesh] = {name, actor, true, false};
    }
    void RemoveDisplay(const simulation::TSimMesh& mesh) override { FShown.erase(&mesh); }
    void ScaleDisplay(const simulation::TSimMesh& mesh) override { FShown.at(&mesh).Scaled = true; }
    void TargetDisplay(const simulation::TSimMesh& mesh) override { FTarget = &mesh; }
    void ShowDisplay(const simulation::TSimMesh& mesh, bool visible) override
    {
        FShown.at(&mesh).Visible = visible;
    }
    void FlashDisplay(const simulation::TSimMesh& mesh) override { FFlashed = &mesh; }

    struct TShown
    {
        std::string Name;
        bool Actor = false;
        bool Visible = true;
        bool Scaled = false;
    };
    std::map<const simulation::TSimMesh*, TShown> FShown;
    const simulation::TSimMesh* FTarget = nullptr;
    const simulation::TSimMesh* FFlashed = nullptr;
};

} // namespace tl::exchange::testing
