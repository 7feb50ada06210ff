#include "scene/view/ReplaceFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/SafeFiles.h"

namespace tl::scene {

namespace {

/// The process's file creation mask, read without changing it.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

/// At most `limit` bytes of the name, cut between UTF-8 characters.
std::string ShortenedName(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return name;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

} // namespace

std::string CreateTemporaryBeside(const std::string& target)
{
    const std::filesystem::path path(target);
    // Short enough that the temporary name fits wherever the target's name fits.
    std::string pattern = ShortenedName(path.filename().string(), 64) + ".XXXXXX.part";
    if (path.has_parent_path())
        pattern = (path.parent_path() / pattern).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), 5);
    if (fd < 0)
        throw std::runtime_error("Cannot create a file beside " + target + ": " + std::strerror(errno));
    // mkstemps makes the file private; the completed file gets a new file's usual permissions.
    ::fchmod(fd, 0666 & ~CurrentUmask());
    ::close(fd);
    return std::string(name.data());
}

void ReplaceWithTemporary(const std::string& temporary, const std::string& target,
                          const foundation::TJudgedName& judged)
{
    // The rule of every file the program writes: a file made read-only (or a folder) at the name is
    // kept, as is anything put at the name since it was judged, and the completed temporary goes.
    if (const std::optional<std::string> fault = foundation::NotReplaceable(target)) {
        DiscardTemporary(temporary);
        throw std::runtime_error("Cannot replace " + target + ": the file " + *fault);
    }
    if (const std::optional<std::string> fault = foundation::RenameOverJudged(temporary, target, judged)) {
        DiscardTemporary(temporary);
        throw std::runtime_error("Cannot replace " + target + ": the file " + *fault);
    }
}

void DiscardTemporary(const std::string& temporary)
{
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
}

} // namespace tl::scene
