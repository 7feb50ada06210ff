#pragma once
// The "Cloth assistant" page: a few choices (static or dynamic, self collision, a material, five
// vertex groups) turned into the parameters and editing commands an expert would set, run in a fixed
// order, and the run started.
#include <cstdint>
#include <optional>
#include <string>

#include "app/assistants/AssistantPage.h"

namespace tl::app::assistants {

/// What a material makes of the cloth's mean edge: the extension rings and their softness.
struct TMaterialRigidity
{
    std::int32_t Count = 0; ///< unclamped: "Count" clamps it to its range
    float Softness = 0;
    std::optional<float> Gravity; ///< the gravity value the material sets, if any
};

/// The rigidity of a material ("Very Stiff" ... "Very fluid") for a mean edge length; none for an
/// unknown material or a mean edge that is not a positive finite length.
[[nodiscard]] std::optional<TMaterialRigidity> MaterialRigidity(const std::string& material, float meanEdge);

class TClothAssistant final : public TAssistantPage
{
public:
    TClothAssistant(TMainForm& form, TAssistantCommands& commands);
    /// "Simulate": validation (nothing changes when it fails), then the set-up and the run.
    void SimulateClothAssistant();

private:
    /// The first reason the choices or the mesh cannot be used; empty when they can.
    [[nodiscard]] std::string Refusal();
};

} // namespace tl::app::assistants
