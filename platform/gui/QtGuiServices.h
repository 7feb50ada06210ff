#pragma once
// The foundation's GUI services on Qt Widgets. Create it after the QApplication, on the GUI thread,
// and install it with tl::foundation::SetGuiServices; every call must come from the GUI thread.
#include "foundation/GuiServices.h"

#include <memory>

class QWidget;

namespace tl::platform {

class TQtGuiServices final : public foundation::TGuiServices
{
public:
    TQtGuiServices();
    ~TQtGuiServices() override;
    TQtGuiServices(const TQtGuiServices&) = delete;
    TQtGuiServices& operator=(const TQtGuiServices&) = delete;

    [[nodiscard]] foundation::TScreenDeviceCaps ReadScreenDeviceCaps() override;
    void ShowOkMessageBox(const std::string& text, const std::string& caption) override;
    void ShowInformationBox(const std::string& text) override;
    void ShowWarningBox(const std::string& text) override;
    [[nodiscard]] bool AskYesNoQuestion(const std::string& text) override;
    [[nodiscard]] bool AskYesNoMessageBox(const std::string& text, const std::string& caption,
                                          bool warning) override;
    [[nodiscard]] std::optional<std::string> ExecuteSavePictureDialog(const std::string& fileName,
                                                                    const std::string& title) override;
    /// Control, Alt and Shift from the keyboard's modifier state; Escape from the key events the
    /// application has received (the loops that poll it keep processing events).
    [[nodiscard]] bool KeyIsPressed(int virtualKey) override;

private:
    class TEscapeTracker;
    std::unique_ptr<TEscapeTracker> FEscapeTracker;
};

} // namespace tl::platform
