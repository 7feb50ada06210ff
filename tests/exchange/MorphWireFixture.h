#pragma once
// The settings of a morph wire between fixed vertices of the first collision item, with the four
// controllers named "Up", "Down", "Left" and "Right".
#include <cstdint>
#include <string>

#include "simulation/MorphWire.h"

namespace tl::exchange::testing {

inline simulation::TMorphWireSettings FixedWireSettings(std::int32_t seed, std::int32_t up, std::int32_t side,
                                                        std::int32_t frames)
{
    simulation::TMorphWireSettings settings;
    settings.SelectedVertices = {seed};
    settings.UpVertexText = std::to_string(up);
    settings.SideVertexText = std::to_string(side);
    settings.UpMorph = "Up";
    settings.DownMorph = "Down";
    settings.LeftMorph = "Left";
    settings.RightMorph = "Right";
    settings.SceneFrameCount = frames;
    return settings;
}

} // namespace tl::exchange::testing
