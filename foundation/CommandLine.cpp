#include "foundation/CommandLine.h"

#include "foundation/FloatText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace tl::foundation {

bool IsOptionName(std::string_view text)
{
    return text.starts_with("--");
}

std::optional<std::int64_t> WholeNumberIn(std::string_view text, std::int64_t least, std::int64_t most)
{
    const std::optional<std::int64_t> number = TryParseInteger(text);
    if (!number || *number < least || *number > most)
        return std::nullopt;
    return number;
}

int RunToolMain(std::string_view tool, const std::function<int()>& run, int failure)
{
    const std::string name(tool);
    try {
        const int status = run();
        if (status != 0)
            return status;
        // The report on standard output is the tool's work: one lost to a full disk or a closed pipe
        // is a failure, not a success said to no one.
        errno = 0;
        const bool flushed = std::fflush(stdout) == 0;
        if (flushed && !std::ferror(stdout))
            return 0;
        const int error = errno;
        std::fprintf(stderr, "%s: the report could not be written to standard output: %s\n", name.c_str(),
                     error != 0 ? std::strerror(error) : "an earlier write failed");
        std::fflush(stderr);
        return failure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: an unknown error\n", name.c_str());
    }
    std::fflush(stderr);
    return failure;
}

} // namespace tl::foundation
