#pragma once
// What the tests read of other processes from /proc: whether one still runs, and a process's running
// children, for tests that check nothing a program started outlives it.
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace tl::testsupport {

/// A process's state letter and its parent, from /proc; state 0 when it is gone.
struct TProcessStat
{
    char State = 0;
    pid_t Parent = 0;
    std::string Name;
};

inline TProcessStat ReadProcessStat(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    TProcessStat s;
    const std::size_t open = line.find('('), close = line.rfind(')'); // the name may hold blanks and brackets
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
        return s;
    s.Name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> s.State >> s.Parent;
    return s;
}

/// Gone, or a zombie its new parent has not reaped yet: nothing of it runs.
inline bool Ended(pid_t pid)
{
    const char state = ReadProcessStat(pid).State;
    return state == 0 || state == 'Z' || state == 'X';
}

/// The processes running now whose parent is `parent`, with their names.
inline std::map<pid_t, std::string> RunningChildren(pid_t parent)
{
    namespace fs = std::filesystem;
    std::map<pid_t, std::string> children;
    std::error_code ec;
    for (fs::directory_iterator entry("/proc", ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            continue;
        const pid_t pid = pid_t(std::stol(name));
        if (const TProcessStat s = ReadProcessStat(pid); s.Parent == parent && !Ended(pid))
            children[pid] = s.Name;
    }
    return children;
}

} // namespace tl::testsupport
