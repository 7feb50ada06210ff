#pragma once
// TMPDIR set for what a test runs (the code under test, the programs it starts), put back at the end.
#include <cstdlib>
#include <optional>
#include <string>

namespace tl::testsupport {

class TTemporaryFolderVariable
{
public:
    explicit TTemporaryFolderVariable(const std::string& value)
    {
        if (const char* old = std::getenv("TMPDIR"))
            FOld = old;
        Set(value);
    }
    ~TTemporaryFolderVariable()
    {
        if (FOld)
            ::setenv("TMPDIR", FOld->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TTemporaryFolderVariable(const TTemporaryFolderVariable&) = delete;
    TTemporaryFolderVariable& operator=(const TTemporaryFolderVariable&) = delete;

    /// Another value for the rest of the test.
    static void Set(const std::string& value) { ::setenv("TMPDIR", value.c_str(), 1); }

private:
    std::optional<std::string> FOld;
};

} // namespace tl::testsupport
