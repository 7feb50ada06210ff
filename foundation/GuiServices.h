#pragma once
// What the library asks of the desktop: screen properties, message and question boxes, the
// save-picture dialog and the key state. The foundation only knows this interface; the program
// installs a toolkit implementation at start-up. Until then (tools, tests, batch runs) a headless
// one answers: boxes go to standard error, questions are answered No and keys are up.
#include <cstdint>
#include <optional>
#include <string>

namespace tl::foundation {

struct TScreenDeviceCaps
{
    std::int32_t PixelsPerInchX;
    std::int32_t PixelsPerInchY;
    std::int32_t BitsPerPixel;
    std::int32_t NumColors; ///< -1 above 8 bits per pixel
};

/// The keys the program asks about, with their usual virtual-key codes.
inline constexpr int cVkShift = 0x10;
inline constexpr int cVkControl = 0x11;
inline constexpr int cVkAlt = 0x12;
inline constexpr int cVkEscape = 0x1B;

class TGuiServices
{
public:
    virtual ~TGuiServices() = default;
    [[nodiscard]] virtual TScreenDeviceCaps ReadScreenDeviceCaps() = 0;
    /// A message box with one OK button.
    virtual void ShowOkMessageBox(const std::string& text, const std::string& caption) = 0;
    /// The plain message dialog.
    virtual void ShowInformationBox(const std::string& text) = 0;
    /// The message dialog with the warning icon. Services without one show the plain dialog.
    virtual void ShowWarningBox(const std::string& text) { ShowInformationBox(text); }
    /// A confirmation with Yes and No; true when Yes was chosen.
    [[nodiscard]] virtual bool AskYesNoQuestion(const std::string& text) = 0;
    /// A message box with the caption as its title, Yes and No, and the exclamation icon when
    /// `warning`; true when Yes was chosen. Services without such a box ask the confirmation.
    [[nodiscard]] virtual bool AskYesNoMessageBox(const std::string& text, const std::string& caption,
                                                  bool warning)
    {
        (void)caption;
        (void)warning;
        return AskYesNoQuestion(text);
    }
    /// A save-picture dialog with the given name preselected (and the title when not empty); read-only
    /// files are refused. The chosen name, or nothing when cancelled.
    [[nodiscard]] virtual std::optional<std::string> ExecuteSavePictureDialog(const std::string& fileName,
                                                                            const std::string& title) = 0;
    /// True when the key is down at the moment of the call.
    [[nodiscard]] virtual bool KeyIsPressed(int virtualKey) = 0;
};

/// The services in use: the installed ones, or the headless answers.
[[nodiscard]] TGuiServices& GuiServices();
/// Installs services (not owned; they must outlive their use). nullptr restores the headless ones.
void SetGuiServices(TGuiServices* services);

// Shorthands through the services in use, as the library calls them.
[[nodiscard]] TScreenDeviceCaps ReadScreenDeviceCaps();
[[nodiscard]] std::int32_t ScreenPixelsPerInchX();
[[nodiscard]] std::int32_t ScreenColorDepth();
void ShowOkMessageBox(const std::string& text, const std::string& caption);
void ShowInformationBox(const std::string& text);
[[nodiscard]] bool AskYesNoQuestion(const std::string& text);
[[nodiscard]] std::optional<std::string> ExecuteSavePictureDialog(const std::string& fileName,
                                                                const std::string& title = {});
[[nodiscard]] bool KeyIsPressed(int virtualKey);

/// Pixel formats of bitmaps, in their stored order.
enum class TPixelFormat : std::uint8_t
{
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};
/// Bits per pixel of a format; device and custom formats take the screen's depth.
[[nodiscard]] std::int32_t PixelFormatDepthBits(TPixelFormat format);

} // namespace tl::foundation
