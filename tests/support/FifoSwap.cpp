/*
 * Runs two threads against one name. The swapper links the FIFO or the regular file to a spare
 * name and renames that over the path, while the reader repeats the callback and fulfils a promise
 * when its loop ends. The calling thread waits on that promise for a limited time, stops both
 * loops, and frees a reader still held in an open before joining it. The path itself stays behind,
 * as whichever of the two came last.
 */
#include "tests/support/FifoSwap.h"
#include "tests/support/EventWait.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tl::testsupport {

namespace fs = std::filesystem;

namespace {

constexpr auto cReadsLimit = cEventWaitLimit;   ///< a few hundred small reads take far less
constexpr auto cReleaseLimit = cEventWaitLimit; ///< a released reader goes on at once

void RemoveQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

bool ReadsReturnWhileAFifoSwapsIn(const fs::path& path, std::string_view bytes,
                                  const std::function<void()>& read, std::int32_t reads)
{
    const fs::path folder = path.parent_path();
    const fs::path fifo = folder / ".swap-fifo";
    const fs::path file = folder / ".swap-file";
    const fs::path next = folder / ".swap-next";
    // Leftovers of an earlier run have to go first, since mkfifo and link both fail on a name that
    // exists.
    for (const fs::path& p : {fifo, file, next, path})
        RemoveQuietly(p);
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("no FIFO can be made at " + fifo.string());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the file gets its second name.
    std::ofstream(file, std::ios::binary) << bytes;
    if (::link(file.c_str(), path.c_str()) != 0)
        throw std::runtime_error("no link can be made at " + path.string());

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // The FIFO comes first because the path starts as the regular file: renaming one link over
        // another of the same file does nothing, so the spare name would stay and block later
        // links.
        while (!stop.load(std::memory_order_relaxed))
            for (const fs::path* source : {&fifo, &file})
                if (::link(source->c_str(), next.c_str()) == 0)
                    ::rename(next.c_str(), path.c_str());
    });

    std::atomic<bool> abandon{false};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread reader([&] {
        for (std::int32_t i = 0; i < reads && !abandon.load(); ++i) {
            // An exception leaving the thread's function would end the whole program.
            try {
                read();
            } catch (...) {
            }
        }
        finished.set_value();
    });

    // Taken before the release below, so a reader that had to be freed still counts as blocked.
    const bool returned = done.wait_for(cReadsLimit) == std::future_status::ready;
    abandon = true;
    stop = true;
    swapper.join();
    // A reader held at the FIFO's open goes on, to an empty read, once a writer has come and gone.
    const auto until = std::chrono::steady_clock::now() + cReleaseLimit;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > until) {
            std::fputs("a reader blocked at a FIFO cannot be released\n", stderr);
            std::_Exit(EXIT_FAILURE);
        }
        // Without blocking, this open fails when nobody has the FIFO open for reading, and the
        // loop simply tries again.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    reader.join();
    for (const fs::path& p : {fifo, file, next})
        RemoveQuietly(p);
    return returned;
}

} // namespace tl::testsupport
