/*
 * Builds the text of a failed assertion and throws it, and reduces a source path to its unit name.
 */
#include "foundation/Assert.h"

#include <string_view>

namespace tl::foundation {

void AssertionFailed(const char* message, const char* unit, int line)
{
    std::string text = (message && *message) ? message : cDefaultAssertMessage;
    text += " (";
    text += unit ? unit : "";
    text += ", line ";
    text += std::to_string(line);
    text += ")";
    throw EAssertionFailed(text);
}

std::string UnitNameOf(const char* path)
{
    std::string_view p = path ? path : "";
    if (auto slash = p.find_last_of("/\\"); slash != std::string_view::npos)
        p.remove_prefix(slash + 1);
    // The first dot after the folders ends the name, so "src/Mesh.test.cpp" gives "Mesh".
    if (auto dot = p.find('.'); dot != std::string_view::npos)
        p = p.substr(0, dot);
    return std::string(p);
}

} // namespace tl::foundation
