// tressloom-restart <process id> <program> <argument>: waits, at most 60 s, for the process to end,
// then starts the program with the one argument, without a shell. Exit status: 0 started, 1 bad
// arguments, 2 the process did not end in time, 3 the program could not be started.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace {

/// True while the process exists and has not ended; a process that ended but was not yet collected
/// by its parent (state Z in /proc) has ended.
bool Running(long pid)
{
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* stat = std::fopen(path, "r");
    if (!stat)
        return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* close = read ? std::strrchr(line, ')') : nullptr; // the name may hold blanks
    return !(close && close[1] == ' ' && close[2] == 'Z');
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tressloom-restart <process id> <program> <argument>\n");
        return 1;
    }
    const std::string_view pidText = argv[1];
    long pid = 0;
    const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (error != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) {
        std::fprintf(stderr, "tressloom-restart: not a process id: %s\n", argv[1]);
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "tressloom-restart: process %ld did not end within 60 s\n", pid);
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    char* arguments[] = {argv[2], argv[3], nullptr};
    pid_t child = 0;
    const int failed = posix_spawn(&child, argv[2], nullptr, nullptr, arguments, environ);
    if (failed != 0) {
        std::fprintf(stderr, "tressloom-restart: cannot start %s: %s\n", argv[2], std::strerror(failed));
        return 3;
    }
    return 0;
}
