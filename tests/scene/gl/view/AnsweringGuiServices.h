#pragma once
// Desktop services for tests that go past a question or a save dialog: questions get the set answer,
// the dialog returns the set name (none: cancelled); installed for the object's life.
#include "foundation/GuiServices.h"

#include <optional>
#include <string>
#include <vector>

namespace tl::testsupport {

class TAnsweringGuiServices : public tl::foundation::TGuiServices
{
public:
    explicit TAnsweringGuiServices(bool answer) : Answer(answer) { tl::foundation::SetGuiServices(this); }
    ~TAnsweringGuiServices() override { tl::foundation::SetGuiServices(nullptr); }
    TAnsweringGuiServices(const TAnsweringGuiServices&) = delete;
    TAnsweringGuiServices& operator=(const TAnsweringGuiServices&) = delete;

    tl::foundation::TScreenDeviceCaps ReadScreenDeviceCaps() override { return {96, 96, 32, -1}; }
    void ShowOkMessageBox(const std::string& text, const std::string&) override { Shown.push_back(text); }
    void ShowInformationBox(const std::string& text) override { Shown.push_back(text); }
    bool AskYesNoQuestion(const std::string& text) override
    {
        Questions.push_back(text);
        return Answer;
    }
    std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
    {
        return DialogName;
    }
    bool KeyIsPressed(int) override { return false; }

    bool Answer;
    std::optional<std::string> DialogName;
    std::vector<std::string> Questions, Shown;
};

} // namespace tl::testsupport
