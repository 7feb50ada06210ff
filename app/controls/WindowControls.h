#pragma once
// The rows of the window's parameter controls: one row per control, holding its caption, kind, start
// value, range and hint. The panels, the settings file and the resets read these rows, so a range or
// a start value is written only here.
#include <span>
#include <string>
#include <string_view>

#include "app/controls/ControlModel.h"

namespace tl::app {

// The captions of the panels' group boxes, exactly as shown.
inline constexpr std::string_view cImportAs = "[  Import as  ]";
inline constexpr std::string_view cRecordedImports = "[ Recorded imports ]";
inline constexpr std::string_view cUseGpu = "[ Use GPU ]";
inline constexpr std::string_view cDynamicDeformation = "[ Dynamic deformation ]";
inline constexpr std::string_view cPresets = "[ Presets ]";
inline constexpr std::string_view cDynamicWind = "[ Dynamic Wind ]";
inline constexpr std::string_view cForceField = "[ Force Field ]";
inline constexpr std::string_view cAnimation = " Animation ";
inline constexpr std::string_view cSelfCollision = "[ Self Collision ]";
inline constexpr std::string_view cExtendedStiffness = "[ Extended stiffness ]";
inline constexpr std::string_view cSpringsParameters = "[ Springs parameters ]";
inline constexpr std::string_view cHeadVertices = "[ Head vertices selection ]";
inline constexpr std::string_view cVerticesExtension = "[ Vertices Extension ]";
inline constexpr std::string_view cSoftSelection = "[ Soft selection ]";
inline constexpr std::string_view cScaleSoftness = "[ Scale and Softness (%) ]";
inline constexpr std::string_view cRigidifyExtension = "[ Use vertices extension ]";
inline constexpr std::string_view cRigidifyNeighborhood = "[ Use vertices neighborhood ]";
inline constexpr std::string_view cSegmentsLength = "[ Segments length ]";
inline constexpr std::string_view cSpringsLength = "[ Springs length ]";
inline constexpr std::string_view cRigidify = "[ Rigidify Cloth or Hair ]";

/// The group box that holds the box of this caption (the two rigidify boxes sit in
/// "[ Rigidify Cloth or Hair ]"); empty for a box that sits on its panel.
[[nodiscard]] std::string_view EnclosingGroup(std::string_view caption);

/// Every row, in panel order.
[[nodiscard]] std::span<const TControlRow> WindowControlRows();
/// A model holding one control per row.
void AddWindowControls(TControlModel& model);
/// Sets the number fields that follow the changed one in the window: "Detection distance" takes
/// twice "Self collision distance" whenever that changes. The window's change handler calls it, and
/// so does a model of the window's controls that judges values before the window has them.
void SetFollowingFields(const TControl& changed, const TControlModel& model);
/// Gives each field that others follow SetFollowingFields as its change handler, so that a model of
/// the window's controls without the window changes as the window's do.
void FollowAsTheWindow(TControlModel& model);
/// The hint shown on a control: its purpose, and for a bounded spin edit its range.
[[nodiscard]] std::string HintText(const TControl& control);

} // namespace tl::app
