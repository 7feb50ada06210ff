#pragma once
// The shading model a buffer or a hidden-line shader asks for: one type for both.
#include <cstdint>

namespace tl::scene {

enum class TGLShadeModel : std::uint8_t
{
    smDefault,
    smSmooth,
    smFlat
};

} // namespace tl::scene
