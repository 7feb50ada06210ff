/*
 * Sends each desktop request through one process-wide pointer. GuiServices() returns the installed
 * implementation or, while the pointer is null, the headless one, and the free functions forward
 * to whatever it returns at that moment. The pointer is atomic, so one thread may ask while
 * another installs, but it does not keep the installed object alive. PixelFormatDepthBits uses the
 * same route for formats whose depth is the screen's.
 */
#include "foundation/GuiServices.h"

#include <atomic>
#include <cstdio>

namespace tl::foundation {

namespace {

class THeadlessGuiServices final : public TGuiServices
{
public:
    TScreenDeviceCaps ReadScreenDeviceCaps() override { return {96, 96, 32, -1}; }
    void ShowOkMessageBox(const std::string& text, const std::string& caption) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    void ShowInformationBox(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    bool AskYesNoQuestion(const std::string& text) override
    {
        std::fprintf(stderr, "%s [answered No: no desktop]\n", text.c_str());
        return false;
    }
    std::optional<std::string> ExecuteSavePictureDialog(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    bool KeyIsPressed(int) override { return false; }
};

THeadlessGuiServices& Headless()
{
    // Built on the first call that needs it; the language makes that construction happen once even
    // with several threads.
    static THeadlessGuiServices services;
    return services;
}

std::atomic<TGuiServices*>& Installed()
{
    static std::atomic<TGuiServices*> services{nullptr};
    return services;
}

} // namespace

TGuiServices& GuiServices()
{
    // Loaded once, so the value tested is the value dereferenced; a second load could already see
    // the null of a concurrent SetGuiServices(nullptr).
    TGuiServices* services = Installed().load();
    return services ? *services : Headless();
}

void SetGuiServices(TGuiServices* services)
{
    Installed().store(services);
}

TScreenDeviceCaps ReadScreenDeviceCaps()
{
    return GuiServices().ReadScreenDeviceCaps();
}

std::int32_t ScreenPixelsPerInchX()
{
    return ReadScreenDeviceCaps().PixelsPerInchX;
}

std::int32_t ScreenColorDepth()
{
    return ReadScreenDeviceCaps().BitsPerPixel;
}

void ShowOkMessageBox(const std::string& text, const std::string& caption)
{
    GuiServices().ShowOkMessageBox(text, caption);
}

void ShowInformationBox(const std::string& text)
{
    GuiServices().ShowInformationBox(text);
}

bool AskYesNoQuestion(const std::string& text)
{
    return GuiServices().AskYesNoQuestion(text);
}

std::optional<std::string> ExecuteSavePictureDialog(const std::string& fileName, const std::string& title)
{
    return GuiServices().ExecuteSavePictureDialog(fileName, title);
}

bool KeyIsPressed(int virtualKey)
{
    return GuiServices().KeyIsPressed(virtualKey);
}

std::int32_t PixelFormatDepthBits(TPixelFormat format)
{
    switch (format) {
    case TPixelFormat::pfDevice:
    case TPixelFormat::pfCustom:
        return ScreenColorDepth();
    case TPixelFormat::pf1bit:
        return 1;
    case TPixelFormat::pf4bit:
        return 4;
    case TPixelFormat::pf8bit:
        return 8;
    case TPixelFormat::pf15bit:
        return 15;
    case TPixelFormat::pf16bit:
        return 16;
    case TPixelFormat::pf32bit:
        return 32;
    // Takes pf24bit, and also a stored value that matches no enumerator.
    default:
        return 24;
    }
}

} // namespace tl::foundation
