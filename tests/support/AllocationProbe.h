#pragma once
// The largest single allocation made while a piece of code runs, to show that a reader takes memory
// in proportion to what it reads rather than to the most it could read. Linking this probe replaces
// the program's global operator new (it is its own library, linked only by the suites that use it).
#include <cstddef>
#include <functional>

namespace tl::testsupport {

/// The largest block (bytes) that operator new gave, on any thread, while `body` ran.
[[nodiscard]] std::size_t LargestAllocationDuring(const std::function<void()>& body);

} // namespace tl::testsupport
