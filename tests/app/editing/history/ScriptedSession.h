#pragma once
// The history's scripted sessions, made as a user makes them with the window's widgets: a first
// program imports through the DAZ Studio stand-in, makes its selections with the "Vertices
// selection" panel (vertices painted with Shift, then the panel's tools, the material box and the
// memories) and runs every editing command the history records with its button. The cloth session
// covers every record but the hair's; the hair session ties a hair to the body with soft springs.
// The end-to-end tests close the program as its close button does and replay what the close wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/editing/history/Replay.h"
#include "simulation/SimulationWorld.h"
#include "tests/app/WindowSession.h"
#include "tests/support/ReplayNodes.h"

namespace tl::app::testing {

inline constexpr const char* cMaterialTool = "Material:"; ///< a tool entry choosing a material

/// One scripted step: the item clicked in the scene list, the values of the controls, the selection
/// made with the panel, then the buttons.
struct TStep
{
    const char* Item;
    std::vector<std::pair<const char*, double>> Values; ///< a check box takes 0 or 1
    std::vector<std::int32_t> Picked;                   ///< painted with Shift on the active actor
    std::vector<std::string> Tools;                     ///< then these panel buttons, or "Material:<name>"
    std::vector<const char*> Buttons;
    bool Ctrl = false; ///< the buttons clicked with Ctrl held, showing their Ctrl caption
    /// Before the buttons: no point selected; or, with a vertex, Shift held with the mouse over it
    /// (the hover paints it, the others normal) until the buttons were clicked; or Ctrl and Shift
    /// held with the mouse over it (the hover paints it over the selection, which stays).
    enum class TPointing : std::uint8_t
    {
        ptAsPicked,
        ptNothing,
        ptHover,
        ptCtrlHover
    };
    TPointing Pointing = TPointing::ptAsPicked;
    std::int32_t Hovered = 0;
};

struct TScript
{
    const char* Name;
    std::vector<TStep> Steps;
    bool MayRefuse = false; ///< the commands' refusals are part of the script: their messages are expected
};

inline constexpr std::pair<const char*, double> cSoftOn{"Soft selection extension iterations", 1};

/// The grid is 12 x 12, row by row from the top: vertex = 12 x row + column.
inline const TScript& ClothScript()
{
    using testsupport::cDressLabel;
    static const TScript script{
        "Cloth",
        {
            {"Body", {{"Collision distance", 0.1}}, {}, {}, {"Collision", "Collision"}},
            {cDressLabel, {{"Stretch", 0.02}, {"Use vertices extension", 1}}, {}, {}, {"Cloth", "Cloth"}},
            {cDressLabel, {}, {0, 1}, {"Linear"}, {"Apply fixed vertices"}}, // the top row
            // The command's selection back from the second memory, one ring wider.
            {cDressLabel, {}, {}, {"M1R", "Simple"}, {"Apply inflate"}},
            {cDressLabel,
             {{"Group node weight", 2.5}, {"Soft selection iterations", 10}, cSoftOn},
             {66},
             {},
             {"Apply node weight"}},
            {cDressLabel,
             {{"Group collision distance", 0.05}, {"Soft selection iterations", 2}, cSoftOn},
             {100, 101},
             {},
             {"Apply collision distance"}},
            {cDressLabel,
             {{"Group soft", 0.3}, {"Soft selection iterations", 3}, cSoftOn},
             {130},
             {"Simple"},
             {"Nail to collision"}},
            {cDressLabel,
             {{"Spring reduction", 0},
              {"Rigidify extension count", 2},
              {"Rigidify extension softness", 0.02}},
             {40, 41},
             {},
             {"Rigidify by extension"}},
            {cDressLabel,
             {{"Spring reduction", 1}, {"Soft selection iterations", 3}, cSoftOn},
             {52},
             {},
             {"Rigidify by extension"}},
            {cDressLabel,
             {{"Spring reduction", 0},
              {"Rigidify neighborhood distance", 0.1},
              {"Rigidify neighborhood softness", 0.05},
              {"Rigidify distance min", 1},
              {"Rigidify minimum distance", 0.02},
              {"Rigidify selection", 1},
              {"Soft selection iterations", 2},
              cSoftOn},
             {71},
             {"Simple"},
             {"Rigidify by neighborhood"}},
            {cDressLabel,
             {{"Per cent value", 90}, {"Scale per cent", 1}, {"Scale horizontal", 1}},
             {25},
             {"Simple"},
             {"Apply scale and softness"}},
            {cDressLabel,
             {{"Per cent value", 150},
              {"Softness per cent", 1},
              {"Scale horizontal", 0},
              {"Scale vertical", 1}},
             {},
             {"Free edges"},
             {"Apply scale and softness"}},
            // The first memory keeps the vertex for the body's exclusion below.
            {cDressLabel, {}, {13}, {"M+"}, {"Apply inflate"}, true},
            {cDressLabel, {}, {120, 121}, {"Linear"}, {"Animated by Host"}},
            {cDressLabel, {{"Detection distance", 1.5}}, {73}, {"Simple"}, {"Self collision by extension"}},
            {cDressLabel,
             {{"Detection distance", 1.2}},
             {97},
             {"Simple"},
             {"Self collision by extension"},
             true},
            {cDressLabel, {{"Layer collision distance", 0.05}}, {100}, {"Simple"}, {"Add layer"}},
            {cDressLabel, {}, {143}, {}, {"No collide for current cloth"}},
            {cDressLabel, {}, {142}, {}, {"No self collide for current cloth"}},
            {"Body", {}, {}, {"MR"}, {"No collide for current collision"}},
            {cDressLabel, {}, {}, {}, {"Vertices interactions"}},
            {cDressLabel, {}, {28, 29}, {}, {"Cloth vertices selection"}},
            {"Body", {}, {}, {"Material:Skin", "1/2", "1/2", "1/2"}, {"Collision vertices selection"}},
            {cDressLabel, {{"Interaction soft", 0.2}}, {}, {}, {"Nail interaction vertices"}},
            {cDressLabel, {{"Nb iterations", 5}}, {}, {}, {}},
        }};
    return script;
}

/// The hair strip tied to the round body's top: its head vertices chosen on the body, its vertices
/// near them shown, then the springs made on a soft selection.
inline const TScript& HairScript()
{
    static const TScript script{"Hair",
                                {
                                    {"Body", {}, {}, {}, {"Collision", "Collision"}},
                                    {"Hair", {}, {}, {}, {"Hair", "Hair"}},
                                    {nullptr,
                                     {},
                                     {},
                                     {"Material:Skin", "1/2", "1/2"},
                                     {"Compute head vertices", "Show hair vertices"}},
                                    {nullptr,
                                     {{"Hair softness", 0.2}, {"Soft selection iterations", 2}, cSoftOn},
                                     {1},
                                     {},
                                     {"Generate springs and Finish"}},
                                    {nullptr, {{"Nb Sub Samples", 6}}, {}, {}, {}},
                                }};
    return script;
}

/// Clicks the first scene entry that names the item (with or without its kind tag).
inline void On(TWindowSession& s, const std::string& item)
{
    const std::vector<std::string> entries = s.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == item || entries[i].starts_with(item + "[")) {
            s.Select(std::int32_t(i));
            return;
        }
    ADD_FAILURE() << "no entry for " << item;
}

/// Shift held with the mouse over the vertex of the active actor: the hover paints it and every
/// other point normal (with Ctrl held too, the other points keep their colours), and it is selected
/// only when Shift goes up. The hover pick needs a drawn frame: the shown drag marker keeps the
/// vertex under the mouse instead.
inline void Hover(TWindowSession& s, std::int32_t vertex, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (s.Form->Panels().Collapsed(TPanelId::piVerticesSelection))
        s.Form->HeaderClick(TPanelId::piVerticesSelection);
    s.Form->RunCommands()->FormKeyDown(Qt::Key_Shift, Qt::ShiftModifier, true, false);
    s.Form->DragMarker().SetVisible(true);
    s.Form->FGrabbedVertex = vertex;
    s.Window->Selection().Mouse().ViewerMouseMove({10, 10, Qt::NoButton, {}, modifiers, 0});
}

/// The first run: every step of the script with the window's widgets; the selection panel stays
/// open from the first selection on.
inline void RunScript(TWindowSession& s, const TScript& script)
{
    for (const TStep& step : script.Steps) {
        SCOPED_TRACE(step.Buttons.empty() ? "values" : step.Buttons.back());
        if (step.Item != nullptr)
            On(s, step.Item);
        for (const auto& [id, value] : step.Values) {
            TControl& control = s.Form->Control(id);
            if (control.Kind() == TControlKind::ckCheckBox || control.Kind() == TControlKind::ckRadioButton)
                control.SetChecked(value != 0);
            else
                control.SetValue(value);
        }
        if (!(step.Picked.empty() && step.Tools.empty()) &&
            s.Form->Panels().Collapsed(TPanelId::piVerticesSelection))
            s.Form->HeaderClick(TPanelId::piVerticesSelection);
        if (!step.Picked.empty())
            s.Pick(step.Picked);
        for (const std::string& tool : step.Tools)
            if (tool.starts_with(cMaterialTool))
                s.Material(tool.substr(std::string_view(cMaterialTool).size()));
            else
                s.Tool(tool.c_str());
        if (step.Pointing == TStep::TPointing::ptNothing)
            s.Form->FPaintSelection(*s.Form, {});
        if (step.Pointing == TStep::TPointing::ptHover)
            Hover(s, step.Hovered);
        if (step.Pointing == TStep::TPointing::ptCtrlHover)
            Hover(s, step.Hovered, Qt::ControlModifier);
        s.Services.ScriptedGui.CtrlDown = step.Ctrl;
        for (const char* button : step.Buttons)
            s.Click(button);
        s.Services.ScriptedGui.CtrlDown = false;
        if (step.Pointing == TStep::TPointing::ptHover || step.Pointing == TStep::TPointing::ptCtrlHover)
            s.Form->RunCommands()->FormKeyUp(Qt::Key_Shift, {}, false);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    if (!script.MayRefuse)
        for (const std::string& m : s.Services.ScriptedGui.Messages)
            ADD_FAILURE() << m;
}

/// The history without its "Change item index" lines.
inline std::vector<std::string> Operations(const std::vector<std::string>& history)
{
    std::vector<std::string> lines;
    for (const std::string& line : history)
        if (RecordOperationName(line) != "Change item index")
            lines.push_back(line);
    return lines;
}

} // namespace tl::app::testing
