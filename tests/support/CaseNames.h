#pragma once
// Case tables print as their names in test output. A test file brings this in with
// `using testsupport::PrintTo;` inside its anonymous namespace, next to its case structs, where
// the test framework's argument-dependent lookup finds it (a using-directive would not be found).
#include <ostream>

namespace tl::testsupport {

template <typename TCase>
requires requires(const TCase& c, std::ostream& os)
{
    os << c.Name;
}
void PrintTo(const TCase& c, std::ostream* os)
{
    *os << c.Name;
}

} // namespace tl::testsupport
