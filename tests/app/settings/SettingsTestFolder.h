#pragma once
// A private folder per test for the settings files (made by mkdtemp: parallel runs of the same test
// never meet), and whole-file reads and writes of raw bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/TestFolder.h"

namespace tl::app::test {

inline std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

class TSettingsTestFolder : public ::testing::Test
{
protected:
    // Removed with the test, read-only files too: removing needs only the folder's rights.
    testsupport::TTestFolder FOwnFolder{"tl-settings"};
    std::filesystem::path FFolder = FOwnFolder.Path();
};

} // namespace tl::app::test
