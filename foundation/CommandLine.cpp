#include "foundation/CommandLine.h"

#include "foundation/FloatText.h"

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

} // namespace tl::foundation
