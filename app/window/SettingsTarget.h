#pragma once
// The settings file's view of the window: its rows name controls of the control model, and two
// values that are no control (the interface style and the mesher's path) are fields of the window.
// UseSettingsFile makes the window read the file at start-up and write it at close.
#include "app/settings/SettingsFile.h"

namespace tl::app {

class TMainForm;

class TFormSettingsTarget final : public TSettingsTarget
{
public:
    explicit TFormSettingsTarget(TMainForm& form) : FForm(form) {}
    [[nodiscard]] bool GetBool(std::string_view control) const override;
    [[nodiscard]] std::int32_t GetInteger(std::string_view control) const override;
    [[nodiscard]] float GetFloat(std::string_view control) const override;
    [[nodiscard]] std::string GetString(std::string_view control) const override;
    void SetBool(std::string_view control, bool value) override;
    void SetInteger(std::string_view control, std::int32_t value) override;
    void SetFloat(std::string_view control, float value) override;
    void SetString(std::string_view control, std::string_view value) override;
    void SetEnabled(std::string_view control, bool enabled) override;

private:
    TMainForm& FForm;
};

/// The window's settings come from and go to its settings file; a file that cannot be written is
/// reported by the close.
void UseSettingsFile(TMainForm& form);

} // namespace tl::app
