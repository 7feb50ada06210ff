#pragma once
// Assertions that stay active in every build: a failed one throws EAssertionFailed whose text is
// the message followed by " (" unit ", line " N ")", the unit being the source file's stem.
#include <stdexcept>
#include <string>

namespace tl::foundation {

class EAssertionFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* cDefaultAssertMessage = "Echec de l'assertion";

/// Throws EAssertionFailed; message may be null or empty for the default text.
[[noreturn]] void AssertionFailed(const char* message, const char* unit, int line);

/// The unit name of a source path: its file name without folders or extension.
[[nodiscard]] std::string UnitNameOf(const char* path);

} // namespace tl::foundation

#define TL_ASSERT_IN(unit, cond, message)                                                               \
    do {                                                                                               \
        if (!(cond))                                                                                   \
            ::tl::foundation::AssertionFailed((message), (unit), __LINE__);                            \
    } while (false)

#define TL_ASSERT(cond, message)                                                                       \
    do {                                                                                               \
        if (!(cond))                                                                                   \
            ::tl::foundation::AssertionFailed((message),                                               \
                                              ::tl::foundation::UnitNameOf(__FILE__).c_str(), __LINE__); \
    } while (false)
