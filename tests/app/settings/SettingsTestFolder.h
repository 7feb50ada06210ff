#pragma once
// A private folder per test for the settings files (the process id keeps parallel runs of the same
// test apart), and whole-file reads and writes of raw bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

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
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_'); // a case of a parameterised test
        FFolder = std::filesystem::temp_directory_path() /
                  ("tl_settings_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder);
    }
    // Read-only files go too: removing needs only the folder's rights.
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    std::filesystem::path FFolder;
};

} // namespace tl::app::test
