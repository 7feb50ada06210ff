#pragma once
// The "Hair assistant" page: a length, a kind of hair, a fluidity and two vertex groups (the
// vertices tied to the head, extra rigid vertices) turned into the stiffening, tying and nailing
// commands, run in a fixed order, and the run started.
#include <cstdint>
#include <optional>
#include <string>

#include "app/assistants/AssistantPage.h"

namespace tl::app::assistants {

/// Extension rings and softness of a kind and a length ("Straight" depends on the length), and
/// the neighbourhood distance of a fluidity.
struct THairStiffening
{
    std::int32_t Count = 0;
    float ExtensionSoftness = 0;
    float NeighborhoodDistance = 0;
};
[[nodiscard]] std::optional<THairStiffening>
HairStiffening(const std::string& kind, const std::string& length, const std::string& fluidity);

class THairAssistant final : public TAssistantPage
{
public:
    THairAssistant(TMainForm& form, TAssistantCommands& commands);
    /// "Simulate": validation (nothing changes when it fails), then the set-up and the run.
    void SimulateHairAssistant();
    /// "Search": the cap (or scalp, or base) group's vertices and those within the distance.
    void SearchHeadVertices();
    /// The distance edit of "Search" (text, read locale-free).
    std::string FSearchDistanceText = "1.0";
};

} // namespace tl::app::assistants
