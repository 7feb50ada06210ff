#include "scene/view/AVIRecorder.h"

#include "foundation/GuiServices.h"
#include "render/GLImage.h"
#include "scene/view/SceneBuffer.h"
#include "scene/view/SceneViewer.h"

#include <QApplication>
#include <QInputDialog>
#include <QStringList>

#include <cstring>
#include <filesystem>

namespace tl::scene {

using namespace tl::foundation;
namespace avi = tl::platform::avi;

namespace {

std::optional<avi::TAviEncoder> DialogChooser(const std::vector<avi::TAviEncoderInfo>& offered)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || offered.empty())
        return std::nullopt;
    QStringList items;
    for (const avi::TAviEncoderInfo& e : offered)
        items << QString::fromStdString(e.Caption);
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(nullptr, QStringLiteral("Video compression"), QStringLiteral("Compressor:"), items, 0,
                              false, &ok);
    if (!ok)
        return std::nullopt;
    const int index = int(items.indexOf(chosen));
    return index >= 0 ? std::optional(offered[std::size_t(index)].Encoder) : std::nullopt;
}

} // namespace

int RoundToSizeRestriction(TAVISizeRestriction restriction, int value)
{
    switch (restriction) {
    case TAVISizeRestriction::srForceBlock2x2: return value / 2 * 2;
    case TAVISizeRestriction::srForceBlock4x4: return value / 4 * 4;
    case TAVISizeRestriction::srForceBlock8x8: return value / 8 * 8;
    default: return value;
    }
}

TAVIRecorder::TAVIRecorder(TComponent* owner) : TComponent(owner), EncoderChooser(DialogChooser) {}

TAVIRecorder::~TAVIRecorder()
{
    if (Recording()) {
        try {
            CloseAVIFile(true);
        } catch (...) {
        }
    }
}

void TAVIRecorder::SetWidth(int value)
{
    if (Recording() || value == FWidth || value <= 0)
        return;
    // A size that rounds to nothing keeps the old one: a frame needs at least one block.
    if (const int rounded = RoundToSizeRestriction(FSizeRestriction, value); rounded > 0)
        FWidth = rounded;
}

void TAVIRecorder::SetHeight(int value)
{
    if (Recording() || value == FHeight || value <= 0)
        return;
    if (const int rounded = RoundToSizeRestriction(FSizeRestriction, value); rounded > 0)
        FHeight = rounded;
}

void TAVIRecorder::SetSizeRestriction(TAVISizeRestriction value)
{
    if (value == FSizeRestriction)
        return;
    FSizeRestriction = value;
    if (const int h = RoundToSizeRestriction(value, FHeight); h > 0)
        FHeight = h;
    if (const int w = RoundToSizeRestriction(value, FWidth); w > 0)
        FWidth = w;
}

void TAVIRecorder::SetSceneViewer(TGLSceneViewer* viewer)
{
    FBuffer.Set(viewer ? &viewer->Buffer() : nullptr);
}

void TAVIRecorder::SetNonVisualViewer(TGLMemoryViewer* viewer)
{
    FBuffer.Set(viewer ? &viewer->Buffer() : nullptr);
}

TGLSceneBuffer* TAVIRecorder::SourceBuffer() const
{
    return FBuffer.Get();
}

bool TAVIRecorder::CreateAVIFile(int dpi)
{
    std::string name = FAVIFilename;
    if (name.empty()) {
        std::optional<std::string> chosen = ExecuteSavePictureDialog("", "AVI Files (*.avi)");
        if (!chosen || chosen->empty())
            return false;
        name = *chosen;
        if (std::filesystem::path(name).extension().empty())
            name += ".avi";
    }
    // The encoder first: a cancelled choice writes nothing and leaves an old file alone.
    avi::TAviEncoder encoder = avi::TAviEncoder::aeMSVideo1;
    switch (FCompressor) {
    case TAVICompressor::acDefault: encoder = avi::TAviEncoder::aeMSVideo1; break;
    case TAVICompressor::acDivX: encoder = avi::TAviEncoder::aeMPEG4; break;
    case TAVICompressor::acShowDialog: {
        std::optional<avi::TAviEncoder> chosen = EncoderChooser ? EncoderChooser(avi::OfferedEncoders()) : std::nullopt;
        if (!chosen)
            return false;
        encoder = *chosen;
        break;
    }
    }
    if (std::filesystem::exists(name)) {
        if (!AskYesNoQuestion("Overwrite file " + name + "?"))
            return false;
        std::error_code ec;
        std::filesystem::remove(name, ec);
    }
    AVIBitmap = QImage(FWidth, FHeight, QImage::Format_RGB888);
    AVIBitmap.fill(Qt::black);
    AVIFrameIndex = 0;
    FRecorderState = TAVIRecorderState::rsRecording;
    try {
        FBitmapSize = avi::FrameImageSize(FWidth, FHeight);
        FBitmapBits.assign(FBitmapSize, 0);
        // Written under a temporary name: only a completed file carries the name asked for.
        FTempName = name + ".part";
        FTargetName = name;
        try {
            FWriter.Open(FTempName, FWidth, FHeight, FFPS, encoder);
        } catch (const avi::EAviError& e) {
            switch (e.Kind) {
            case avi::TAviErrorKind::akCreateFile: throw EAVIRecorder("Cannot create AVI file. Disk full or file in use?");
            case avi::TAviErrorKind::akNoCompressor:
                throw EAVIRecorder("Cannot make compressed stream. No such compressor found");
            case avi::TAviErrorKind::akSetFormat: throw EAVIRecorder("AVIStreamSetFormat Error");
            default: throw EAVIRecorder("Cannot create AVI stream.");
            }
        }
        AVI_DPI = dpi;
    } catch (...) {
        CloseAVIFile(true);
        throw;
    }
    return true;
}

void TAVIRecorder::DrawOnFrame(const QImage& picture)
{
    const QImage source = picture.convertToFormat(QImage::Format_RGB888);
    const int w = std::min(source.width(), AVIBitmap.width());
    const int h = std::min(source.height(), AVIBitmap.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(AVIBitmap.scanLine(y), source.constScanLine(y), std::size_t(w) * 3);
}

void TAVIRecorder::AddAVIFrame()
{
    if (!Recording())
        throw EAVIRecorder("Cannot add frame to AVI. AVI file not created.");
    if (TGLSceneBuffer* buffer = FBuffer.Get()) {
        switch (FImageRetrievalMode) {
        case TAVIImageRetrievalMode::irmRenderToBitmap:
            buffer->RenderToBitmap(AVIBitmap, AVI_DPI);
            break;
        case TAVIImageRetrievalMode::irmSnapShot:
        case TAVIImageRetrievalMode::irmBitBlt: {
            // Both read the buffer's colour buffer before its swap (a copy from the window after the
            // swap would be undefined).
            std::unique_ptr<tl::render::TGLImage> image = buffer->CreateSnapShot();
            DrawOnFrame(image->Create32BitsBitmap());
            break;
        }
        }
    }
    WriteCurrentFrame();
}

void TAVIRecorder::AddAVIFrame(const QImage& bmp)
{
    if (!Recording())
        throw EAVIRecorder("Cannot add frame to AVI. AVI file not created.");
    DrawOnFrame(bmp);
    WriteCurrentFrame();
}

void TAVIRecorder::WriteCurrentFrame()
{
    if (OnPostProcessEvent)
        OnPostProcessEvent(*this, AVIBitmap);
    // 24-bit B, G, R rows, bottom row first, padded to 4 bytes.
    const std::size_t stride = (std::size_t(FWidth) * 24 + 31) / 32 * 4;
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* src = AVIBitmap.constScanLine(FHeight - 1 - y);
        std::uint8_t* dst = FBitmapBits.data() + std::size_t(y) * stride;
        for (int x = 0; x < FWidth; ++x) {
            dst[x * 3] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    try {
        FWriter.WriteFrame(FBitmapBits.data(), int(stride));
    } catch (const avi::EAviError&) {
        // Recording stops: the file could only be left incomplete.
        CloseAVIFile(true);
        throw EAVIRecorder("Add Frame Error");
    }
    ++AVIFrameIndex;
}

void TAVIRecorder::CloseAVIFile(bool userAbort)
{
    if (!Recording()) {
        FRecorderState = TAVIRecorderState::rsNone;
        throw EAVIRecorder("Cannot close AVI file. AVI file not created.");
    }
    FRecorderState = TAVIRecorderState::rsNone;
    AVIBitmap = QImage();
    FBitmapBits.clear();
    FBitmapBits.shrink_to_fit();
    if (userAbort) {
        FWriter.Abort();
        return;
    }
    try {
        FWriter.Close();
    } catch (const avi::EAviError&) {
        throw EAVIRecorder("Cannot create AVI file. Disk full or file in use?");
    }
    std::error_code ec;
    std::filesystem::rename(FTempName, FTargetName, ec);
    if (ec) {
        std::filesystem::remove(FTempName, ec);
        throw EAVIRecorder("Cannot create AVI file. Disk full or file in use?");
    }
}

} // namespace tl::scene
