#pragma once
// What a user may have put at a name the program is about to write: the writers' tests place each in
// turn and check that the user's bytes stay.
#include <filesystem>
#include <fstream>
#include <string_view>

namespace tl::testing {

/// The cases a writer meets at its file's name.
inline constexpr const char* cUsersFileCases[] = {"read-only", "hard link", "link"};

/// Puts the case at `file`: "read-only" makes `file` itself, read-only; "hard link" and "link" make
/// `other` and put a second name or a link to it at `file`. Both names are cleared first. The user's
/// bytes are `bytes`. True for the read-only case, which a writer refuses.
inline bool PlaceUsersFile(std::string_view at, const std::filesystem::path& file,
                           const std::filesystem::path& other, std::string_view bytes)
{
    namespace fs = std::filesystem;
    fs::remove(file);
    fs::remove(other);
    const bool readOnly = at == "read-only";
    std::ofstream(readOnly ? file : other, std::ios::binary) << bytes;
    if (readOnly)
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    else if (at == "hard link")
        fs::create_hard_link(other, file);
    else
        fs::create_symlink(other, file);
    return readOnly;
}

} // namespace tl::testing
