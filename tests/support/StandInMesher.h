#pragma once
// A stand-in for the external mesher, written as a shell script whose path the tests give as the
// mesher's: it fills whatever closed surface it is given with one tetrahedron, its nodes the
// surface's as they came and one more at their centre. It can mark its start and wait for a release
// file first, so a test acts while the program waits on it.
#include <filesystem>
#include <fstream>
#include <string>

namespace tl::testsupport {

/// Writes the stand-in at `script`, runnable. With `started` it makes that file as it starts; with
/// `release` it writes its output only once that file exists.
inline void WriteStandInMesher(const std::filesystem::path& script, const std::filesystem::path& started = {},
                               const std::filesystem::path& release = {})
{
    std::string text = "#!/bin/sh\n";
    if (!started.empty())
        text += ": > \"" + started.string() + "\"\n";
    if (!release.empty())
        text += "while [ ! -e \"" + release.string() + "\" ]; do sleep 0.02; done\n";
    // The mesher's arguments end with the output file and the script; the surface is the script's
    // name without ".geo".
    text += R"(awk '/^\$Nodes/ { part = 1; next }
     part == 1 { count = $1; part = 2; next }
     part == 2 && /^\$EndNodes/ { part = 3; next }
     part == 2 { node[++k] = $0; x += $2; y += $3; z += $4; next }
     END {
         print "$MeshFormat"; print "2.2 0 8"; print "$EndMeshFormat"; print "$Nodes"; print count + 1
         for (i = 1; i <= k; ++i) print node[i]
         printf "%d %.17g %.17g %.17g\n", count + 1, x / k, y / k, z / k
         print "$EndNodes"; print "$Elements"; print 1; print "1 4 2 0 1 1 2 3 " count + 1
         print "$EndElements"
     }' "${11%.geo}" > "${10}"
)";
    std::ofstream(script, std::ios::binary) << text;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

} // namespace tl::testsupport
