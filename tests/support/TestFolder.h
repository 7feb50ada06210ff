#pragma once
// A folder of the test's own under the temporary folder, removed with everything in it at the end.
// It sits in a private folder (made by mkdtemp: a name no other run, checkout or user can know or have
// taken, rights for this user alone), so two runs at once never remove or write through each other's
// files, and a link someone planted under a known name is never followed.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/SafeFiles.h"

namespace tl::testsupport {

class TTestFolder
{
public:
    /// The private folder's name starts with the stem; a test that cannot have one stops, saying why.
    explicit TTestFolder(std::string_view stem) : FOwn(stem)
    {
        if (FOwn.Path().empty())
            throw std::runtime_error("no folder of the test's own: " + FOwn.Fault());
        // Empty, unlike the private folder, which holds its owner's lock file.
        FPath = FOwn.Path() / "test";
        std::filesystem::create_directory(FPath);
    }
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    /// An empty folder when the test starts.
    [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return FPath / name; }

private:
    foundation::TPrivateFolder FOwn;
    std::filesystem::path FPath;
};

} // namespace tl::testsupport
