/*
 * Translates between named settings and the live window. Most names are looked up as controls,
 * while the interface style and the mesher path are read from and written to the form itself.
 * UseSettingsFile installs the load and save hooks, each of which builds a short-lived target
 * around the form it receives and hands it to the settings code.
 */
#include "app/window/SettingsTarget.h"

#include <stdexcept>

#include "app/window/MainForm.h"

namespace tl::app {

namespace {

// The kinds on which SetBool acts; on any other kind it leaves the control unchanged and raises no
// error.
bool IsChoice(const TControl& control)
{
    return control.Kind() == TControlKind::ckCheckBox || control.Kind() == TControlKind::ckRadioButton ||
           control.Kind() == TControlKind::ckToggleButton;
}

} // namespace

bool TFormSettingsTarget::GetBool(std::string_view control) const
{
    return FForm.Control(control).Checked();
}

std::int32_t TFormSettingsTarget::GetInteger(std::string_view control) const
{
    const TControl& c = FForm.Control(control);
    // A combo box is stored as the index of its entry, not its text; for other kinds the cast
    // drops any fraction.
    return c.Kind() == TControlKind::ckComboBox ? c.ItemIndex() : std::int32_t(c.Value());
}

float TFormSettingsTarget::GetFloat(std::string_view control) const
{
    return float(FForm.Control(control).Value());
}

std::string TFormSettingsTarget::GetString(std::string_view control) const
{
    // These two names are tested directly and never reach Control(), since no control stands
    // behind them.
    if (control == cStyleControl)
        return FForm.InterfaceStyle();
    if (control == cGmshPathControl)
        return FForm.FGmshPath;
    // An unknown name is a mistake in the settings rows, not in the user's file, hence
    // logic_error.
    throw std::logic_error("no text setting named " + std::string(control));
}

void TFormSettingsTarget::SetBool(std::string_view control, bool value)
{
    TControl& c = FForm.Control(control);
    if (IsChoice(c))
        c.SetChecked(value);
}

void TFormSettingsTarget::SetInteger(std::string_view control, std::int32_t value)
{
    TControl& c = FForm.Control(control);
    if (c.Kind() == TControlKind::ckComboBox)
        c.SetItemIndex(value); // the list may still be empty: the show steps select its entry
    else
        c.SetValue(value);
}

void TFormSettingsTarget::SetFloat(std::string_view control, float value)
{
    FForm.Control(control).SetValue(value);
}

void TFormSettingsTarget::SetString(std::string_view control, std::string_view value)
{
    // The style goes through its setter, whereas the path is simply stored in the form's field.
    if (control == cStyleControl)
        FForm.SetInterfaceStyle(std::string(value));
    else if (control == cGmshPathControl)
        FForm.FGmshPath = std::string(value);
    else
        throw std::logic_error("no text setting named " + std::string(control));
}

void TFormSettingsTarget::SetEnabled(std::string_view control, bool enabled)
{
    FForm.Control(control).SetEnabled(enabled);
}

void UseSettingsFile(TMainForm& form)
{
    form.FLoadSettings = [](TMainForm& f) {
        TFormSettingsTarget target(f);
        // OpenCL starts only when the window is shown, which then settles "Use GPU".
        (void)LoadSettings(target, f.SettingsFile(), true);
    };
    form.FSaveSettings = [](TMainForm& f) {
        // Const, so saving can use only the getters and cannot alter the window.
        const TFormSettingsTarget target(f);
        const TSettingsSaveResult result = SaveSettings(target, f.SettingsFile());
        // A message counts as a failure even when Saved is true, and its text is thrown. The fixed
        // sentence serves only when Saved is false and the message is empty.
        if (!result.Saved || !result.Message.empty())
            throw std::runtime_error(result.Message.empty() ? "The settings file cannot be written."
                                                            : result.Message);
    };
}

} // namespace tl::app
