#pragma once
// The history's scripted session: a first program imports the round body and the grid of the replay
// tests' scene through the DAZ Studio stand-in, then makes every editing command the history records
// with the window's buttons, on selections set from code, and appends its simulation parameters as
// the close does. The end-to-end tests replay what it recorded.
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

/// One scripted step: the item, the selection on it, the values of the controls, the button.
struct TStep
{
    const char* Item;
    std::vector<std::int32_t> Selection;
    std::vector<std::pair<const char*, double>> Values; ///< a check box takes 0 or 1
    const char* Button;
};

/// The grid is 12 x 12, row by row from the top.
inline const std::vector<TStep>& Script()
{
    static const std::vector<TStep> steps = {
        {testsupport::cDressLabel, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}, "Apply fixed vertices"},
        {testsupport::cDressLabel,
         {66},
         {{"Group node weight", 2.5},
          {"Soft selection iterations", 10},
          {"Soft selection extension iterations", 1}},
         "Apply node weight"},
        {testsupport::cDressLabel,
         {100, 101},
         {{"Group collision distance", 0.05}},
         "Apply collision distance"},
        {testsupport::cDressLabel, {130, 131}, {{"Group soft", 0.3}}, "Nail to collision"},
        {testsupport::cDressLabel,
         {40, 41},
         {{"Spring reduction", 0}, {"Rigidify extension count", 2}, {"Rigidify extension softness", 0.02}},
         "Rigidify by extension"},
        {testsupport::cDressLabel,
         {52},
         {{"Spring reduction", 1},
          {"Soft selection iterations", 3},
          {"Soft selection extension iterations", 1}},
         "Rigidify by extension"},
        {testsupport::cDressLabel,
         {70, 71, 82, 83},
         {{"Spring reduction", 0},
          {"Rigidify neighborhood distance", 0.1},
          {"Rigidify neighborhood softness", 0.05},
          {"Rigidify distance min", 1},
          {"Rigidify minimum distance", 0.02},
          {"Rigidify selection", 1}},
         "Rigidify by neighborhood"},
        {testsupport::cDressLabel,
         {24, 25, 26, 36, 37, 38},
         {{"Per cent value", 90}, {"Scale per cent", 1}, {"Scale horizontal", 1}},
         "Apply scale and softness"},
        {testsupport::cDressLabel,
         {72, 73, 74, 84, 85, 86},
         {{"Detection distance", 0.2}},
         "Self collision by extension"},
        {testsupport::cDressLabel,
         {87, 88, 89, 90, 99, 100, 101, 102, 111, 112, 113, 114, 123, 124, 125, 126},
         {{"Layer collision distance", 0.05}},
         "Add layer"},
        {testsupport::cDressLabel, {143}, {}, "No collide for current cloth"},
        {testsupport::cDressLabel, {142}, {}, "No self collide for current cloth"},
        {"Body", {0, 1}, {}, "No collide for current collision"},
        {testsupport::cDressLabel, {}, {}, "Vertices interactions"},
        {testsupport::cDressLabel, {5, 6}, {}, "Cloth vertices selection"},
        {"Body", {6, 7}, {}, "Collision vertices selection"},
        {testsupport::cDressLabel, {}, {{"Interaction soft", 0.2}}, "Nail interaction vertices"},
    };
    return steps;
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

/// The first run: the imports, then every step of the script with the window's buttons.
inline void RunScript(TWindowSession& s)
{
    On(s, "Body");
    s.Form->Control("Collision distance").SetValue(0.1);
    s.Click("Collision");
    s.Click("Collision");
    On(s, testsupport::cDressLabel);
    s.Form->Control("Stretch").SetValue(0.02);
    s.Form->Control("Use vertices extension").SetChecked(true);
    s.Click("Cloth");
    s.Click("Cloth");
    ASSERT_NE(s.Form->World().ClothActor(), nullptr) << s.LastMessage();
    for (const TStep& step : Script()) {
        SCOPED_TRACE(step.Button);
        On(s, step.Item);
        for (const auto& [id, value] : step.Values) {
            TControl& control = s.Form->Control(id);
            if (control.Kind() == TControlKind::ckCheckBox || control.Kind() == TControlKind::ckRadioButton)
                control.SetChecked(value != 0);
            else
                control.SetValue(value);
        }
        if (!step.Selection.empty())
            s.History->SelectVertices(step.Selection, true); // spread when the soft selection is on
        s.Click(step.Button);
    }
    s.Form->Control("Nb iterations").SetValue(5);
    s.Form->FRecordSimulationParameters(*s.Form);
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
