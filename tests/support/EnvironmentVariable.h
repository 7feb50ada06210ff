#pragma once
// An environment variable set for the programs a test starts, put back at the end; and the set that
// runs them on a file system like NFS or FUSE's (tests/support/FuseLike.c).
#include <cstdlib>
#include <optional>
#include <string>

namespace tl::testsupport {

class TVariable
{
public:
    TVariable(const char* name, const std::string& value) : FName(name)
    {
        if (const char* old = std::getenv(name))
            FOld = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TVariable()
    {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

private:
    const char* FName;
    std::optional<std::string> FOld;
};

/// The programs started meanwhile lock files below the folder as the file system named by `locks`
/// does: "nfs" locks a file exclusively only through a descriptor open for writing (EBADF otherwise),
/// "none" refuses every lock (ENOLCK). They get the FUSE-like library's other traits too.
struct TPreloadedLocks
{
    TPreloadedLocks(const char* preload, const char* locks, const std::string& under)
        : Preload("LD_PRELOAD", preload), Locks("TL_LOCKS", locks), Under("TL_LOCKS_UNDER", under)
    {
    }
    static std::string AsanOptions()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        return std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
    }
    TVariable Preload;
    TVariable Asan{"ASAN_OPTIONS", AsanOptions()};
    TVariable Locks, Under;
};

} // namespace tl::testsupport
