// A run for the tests to kill: it starts what a program starts (a waited-for program, a detached
// one, a private folder) and then waits until it is killed.
//   tl_killed_run_helper wait <script>      runs /bin/sh -c <script> and waits for its end
//   tl_killed_run_helper detached <script>  starts /bin/sh -c <script> detached
//   tl_killed_run_helper folder <stem> <file>  makes a private folder and writes its path to the file
//   tl_killed_run_helper ended <stem>  makes a private folder, fills it and ends (the folder removed)
//   tl_killed_run_helper log <log> <report> <release> [backup|trim]  opens a log session on <log> (backing
//       up the old logs, or with a size limit, which deletes them), writes its lines, puts the log it
//       writes in <report>, then ends once <release> exists (or is killed)
//   tl_killed_run_helper save <stem> <file>  removes the stem's folders killed runs left and saves the file
//   tl_killed_run_helper late <folder>  logs a line in the default log in <folder> and ends, a static
//       object made before main logging a last line at its end
#include "foundation/LogSession.h"
#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

using namespace tl::foundation;

namespace {

/// As the render's service context, whose thread logs its last lines as it ends: a static object
/// made before the log's first use (before main, even), ending after the program's own code.
struct TLateService
{
    bool Armed = false;
    ~TLateService()
    {
        if (Armed)
            DefaultLogSession().LogInfo("the late service's last line");
    }
} gLateService;

[[noreturn]] void WaitForTheKill()
{
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "wait" && argc == 3) {
        const TProgramResult result = RunProgram({"/bin/sh", {"-c", argv[2]}, {}, 0, {}});
        std::fprintf(stderr, "tl_killed_run_helper: the program ended: %s\n", result.Error.c_str());
        return 1;
    }
    if (mode == "detached" && argc == 3) {
        std::string error;
        if (!StartDetachedProgram({"/bin/sh", "-c", argv[2]}, error)) {
            std::fprintf(stderr, "tl_killed_run_helper: %s\n", error.c_str());
            return 1;
        }
        WaitForTheKill();
    }
    if (mode == "folder" && argc == 4) {
        const TPrivateFolder folder(argv[2]);
        if (folder.Path().empty()) {
            std::fprintf(stderr, "tl_killed_run_helper: %s\n", folder.Fault().c_str());
            return 1;
        }
        if (const auto fault = ReplaceFileWith(argv[3], folder.Path().string() + "\n")) {
            std::fprintf(stderr, "tl_killed_run_helper: %s %s\n", argv[3], fault->c_str());
            return 1;
        }
        WaitForTheKill();
    }
    if (mode == "ended" && argc == 3) {
        const TPrivateFolder folder(argv[2]);
        std::error_code error;
        std::filesystem::create_directory(folder.Path() / "Exchange", error);
        for (const char* name : {"scratch.obj", "Exchange/undo.jyx"})
            if (folder.Path().empty() || ReplaceFileWith(folder.Path() / name, "scratch\n"))
                return 1;
        return 0;
    }
    if (mode == "log" && (argc == 5 || argc == 6)) {
        const std::string option = argc == 6 ? argv[5] : "";
        TLogSession session(argv[2], TLogTimeFormat::lfNone, TLogLevels::All(), false, false,
                            option == "trim" ? 1'000'000 : 0, option == "backup", true, true);
        session.SetOnDisplayLog({});
        const std::string process = "process " + std::to_string(::getpid());
        for (int line = 1; line <= 50; ++line)
            session.LogInfo(process + " line " + std::to_string(line));
        if (ReplaceFileWith(argv[3], session.CurrentLogFileName().string() + "\n"))
            return 1;
        while (!std::filesystem::exists(argv[4]))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        session.LogInfo(process + " released");
        return 0;
    }
    if (mode == "save" && argc == 4) {
        RemoveLeftPrivateFolders({argv[2]});
        if (const auto fault = ReplaceFileWith(argv[3], "saved\n")) {
            std::fprintf(stderr, "tl_killed_run_helper: %s %s\n", argv[3], fault->c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "late" && argc == 3) {
        std::filesystem::current_path(argv[2]);
        gLateService.Armed = true;
        DefaultLogSession().LogInfo("the run's line");
        return 0;
    }
    std::fprintf(stderr, "usage: tl_killed_run_helper wait|detached <script> | folder|ended <stem> [<file>] | "
                         "log <log> <report> <release> [backup|trim] | save <stem> <file> | late <folder>\n");
    return 2;
}
