#include "foundation/CommandLine.h"

#include "foundation/FloatText.h"

#include <cstdio>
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
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: an unknown error\n", name.c_str());
    }
    std::fflush(stderr);
    return failure;
}

} // namespace tl::foundation
