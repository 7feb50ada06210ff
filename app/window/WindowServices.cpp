#include "app/window/WindowServices.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <QCoreApplication>
#include <QFileDialog>
#include <unistd.h>

#include "foundation/ProcessRunner.h"
#include "foundation/SafeFiles.h"

namespace tl::app {

namespace fs = std::filesystem;

std::uint64_t ResidentSetBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return resident * std::uint64_t(page > 0 ? page : 4096);
}

std::optional<fs::path> TWindowServices::ChooseOpenFile(const std::string& title, const std::string& filter,
                                                        const fs::path& initial)
{
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QString::fromStdString(title),
                                                        QString::fromStdString(initial.string()),
                                                        QString::fromStdString(filter));
    if (chosen.isEmpty())
        return std::nullopt;
    return fs::path(chosen.toStdString());
}

std::string TWindowServices::SearchPath()
{
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

fs::path FindProgramInPath(std::string_view name, std::string_view path)
{
    while (!path.empty()) {
        const std::size_t colon = path.find(':');
        const std::string_view folder = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
        if (folder.empty())
            continue;
        const fs::path candidate = fs::path(folder) / name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::uint64_t TWindowServices::MemoryUsage()
{
    return ResidentSetBytes();
}

bool TWindowServices::StartProgram(const std::vector<std::string>& commandLine, std::string& error)
{
    return foundation::StartDetachedProgram(commandLine, error);
}

std::uint32_t TWindowServices::RandomSeed()
{
    return std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::int32_t TWindowServices::ProcessorCount()
{
    return std::max(1, std::int32_t(std::thread::hardware_concurrency()));
}

void TWindowServices::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TWindowServices::Sleep(std::int32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

/// Makes the folder and writes and removes a probe file in it.
bool FolderWritable(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    // Made as the program makes its files there: a link left under the name is never written through.
    const fs::path probe = folder / ".tressloom-write-probe";
    foundation::THeldFile written;
    if (foundation::ReplaceFileWith(probe, "x", false, written))
        return false;
    // Only the probe written goes: a file put under its name meanwhile stays.
    (void)foundation::RemoveHeldFile(probe, written);
    return true;
}

} // namespace

TProgramRootChoice ChooseProgramRoot(const fs::path& programFolder,
                                     const std::optional<std::string>& overrideRoot,
                                     const std::optional<std::string>& xdgDataHome,
                                     const std::optional<std::string>& home)
{
    const fs::path wanted = overrideRoot && !overrideRoot->empty() ? fs::path(*overrideRoot) : programFolder;
    if (FolderWritable(wanted))
        return {wanted, {}, {}, {}};
    fs::path data;
    if (xdgDataHome && !xdgDataHome->empty())
        data = fs::path(*xdgDataHome) / "tressloom";
    else if (home && !home->empty())
        data = fs::path(*home) / ".local" / "share" / "tressloom";
    else {
        // No home: a new folder of the session's own in the temporary folder, for this user alone. A
        // name known beforehand ("tressloom") could be a folder or a link another user put there, so
        // when none can be made the start fails rather than fall back on any fixed name. No later start
        // finds it again: it goes at the end, and the user is told that nothing is kept.
        auto session = std::make_unique<foundation::TPrivateFolder>(cSessionFolderStem);
        if (session->Path().empty())
            return {{},
                    {},
                    "Tressloom cannot start: the folder " + wanted.string() +
                        " cannot be written, there is no home folder, and " + session->Fault() + ".",
                    {}};
        data = session->Path();
        return {data,
                "The folder " + wanted.string() +
                    " cannot be written and there is no home folder: Tressloom keeps "
                    "this session's files in " +
                    data.string() +
                    " and removes them when it ends. Nothing of this "
                    "session (settings, history, recordings) is kept.",
                {},
                std::move(session)};
    }
    return {data,
            "The folder " + wanted.string() + " cannot be written; Tressloom keeps its files in " +
                data.string() + ".",
            {},
            {}};
}

} // namespace tl::app
