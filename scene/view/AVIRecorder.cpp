#include "scene/view/AVIRecorder.h"

#include "foundation/GuiServices.h"
#include "foundation/SafeFiles.h"
#include "render/GLImage.h"
#include "scene/view/ReplaceFile.h"
#include "scene/view/SceneBuffer.h"
#include "scene/view/SceneViewer.h"

#include <QApplication>
#include <QInputDialog>
#include <QStringList>

#include <cstring>
#include <filesystem>
#include <utility>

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
    SetSource(viewer ? &viewer->Buffer() : nullptr);
}

void TAVIRecorder::SetNonVisualViewer(TGLMemoryViewer* viewer)
{
    SetSource(viewer ? &viewer->Buffer() : nullptr);
}

void TAVIRecorder::SetSource(TGLSceneBuffer* buffer)
{
    if (buffer == FBuffer.Get())
        return;
    FBuffer.Set(buffer);
    if (Recording()) {
        StopCapture();
        StartCapture();
    }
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
    // Yes replaces the file once a complete new one exists: until then it stays as it is.
    if (std::filesystem::exists(name) && !AskYesNoQuestion("Overwrite file " + name + "?"))
        return false;
    // A file the recording could not replace at its end is refused before any frame is made.
    if (const std::optional<std::string> fault = foundation::NotReplaceable(name))
        throw EAVIRecorder("Cannot create AVI file: " + name + " " + *fault + ".");
    // What the name holds now is what the completed file may replace, and nothing put there later.
    FTargetJudged = foundation::JudgeName(name);
    AVIBitmap = QImage(FWidth, FHeight, QImage::Format_RGB888);
    AVIBitmap.fill(Qt::black);
    AVIFrameIndex = 0;
    FRecorderState = TAVIRecorderState::rsRecording;
    try {
        FBitmapSize = avi::FrameImageSize(FWidth, FHeight);
        FBitmapBits.assign(FBitmapSize, 0);
        // Written under a new temporary name: only a completed file carries the name asked for.
        FTargetName = name;
        FTempName.clear();
        try {
            FTempName = CreateTemporaryBeside(name);
        } catch (const std::runtime_error&) {
            throw EAVIRecorder("Cannot create AVI file. Disk full or file in use?");
        }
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
    StartCapture();
    return true;
}

void TAVIRecorder::StartCapture()
{
    if (TGLSceneBuffer* buffer = FBuffer.Get()) {
        buffer->BeginFrameCapture();
        FCapturing.Set(buffer);
    }
}

void TAVIRecorder::StopCapture()
{
    if (TGLSceneBuffer* buffer = FCapturing.Get())
        buffer->EndFrameCapture();
    FCapturing.Set(nullptr);
}

void TAVIRecorder::DrawOnFrame(const QImage& picture)
{
    const QImage source = picture.convertToFormat(QImage::Format_RGB888);
    const int w = std::min(source.width(), AVIBitmap.width());
    const int h = std::min(source.height(), AVIBitmap.height());
    for (int y = 0; y < h; ++y)
        std::memcpy(AVIBitmap.scanLine(y), source.constScanLine(y), std::size_t(w) * 3);
}

void TAVIRecorder::DrawCapturedFrame(const TCapturedFrame& frame)
{
    // RGBA rows from the bottom up, drawn at the frame's top left like any picture.
    const std::uint8_t* pixels = frame.Pixels.data();
    const int w = std::min(frame.Width, AVIBitmap.width());
    const int h = std::min(frame.Height, AVIBitmap.height());
    const std::size_t sourceStride = std::size_t(frame.Width) * 4;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = pixels + std::size_t(frame.Height - 1 - y) * sourceStride;
        std::uint8_t* dst = AVIBitmap.scanLine(y);
        for (int x = 0; x < w; ++x) {
            dst[x * 3] = src[x * 4];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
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
            // Both take the buffer's colour buffer as read before its swap (a copy from the window
            // after the swap would be undefined): the frame the viewer has just drawn, kept while
            // recording, or else a snapshot.
            if (const TCapturedFrame* frame = buffer->CapturedFrame()) {
                if (!OnPostProcessEvent) {
                    // Nobody draws on the frame: straight from the GL rows to the encoder's, one pass.
                    WriteCapturedFrame(*frame);
                    return;
                }
                DrawCapturedFrame(*frame);
            } else {
                std::unique_ptr<tl::render::TGLImage> image = buffer->CreateSnapShot();
                DrawOnFrame(image->Create32BitsBitmap());
            }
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

void TAVIRecorder::WriteCapturedFrame(const TCapturedFrame& frame)
{
    // GL's rows already come bottom row first, as the file wants them: RGBA becomes BGR in place of
    // the two conversions through the frame picture. Parts of the frame the capture lacks stay black,
    // as they would in the picture.
    const std::size_t stride = (std::size_t(FWidth) * 24 + 31) / 32 * 4;
    const int w = std::min(frame.Width, FWidth);
    const std::size_t sourceStride = std::size_t(frame.Width) * 4;
    if (w < FWidth || frame.Height < FHeight)
        std::fill(FBitmapBits.begin(), FBitmapBits.end(), std::uint8_t(0));
    for (int y = 0; y < FHeight; ++y) {
        // Row y of the file is row FHeight - 1 - y of the picture, that is row frame.Height - FHeight + y
        // of the capture counted from its bottom, when the capture is the taller.
        const int sourceRow = frame.Height - FHeight + y;
        if (sourceRow < 0)
            continue;
        const std::uint8_t* src = frame.Pixels.data() + std::size_t(sourceRow) * sourceStride;
        std::uint8_t* dst = FBitmapBits.data() + std::size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            dst[x * 3] = src[x * 4 + 2];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4];
        }
    }
    EncodeBitmapBits(stride);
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
    EncodeBitmapBits(stride);
}

void TAVIRecorder::EncodeBitmapBits(std::size_t stride)
{
    try {
        FWriter.WriteFrame(FBitmapBits, int(stride));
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
    StopCapture();
    AVIBitmap = QImage();
    FBitmapBits.clear();
    FBitmapBits.shrink_to_fit();
    // Only the temporary file goes; a file of the name asked for is replaced by a complete one or
    // not at all.
    if (userAbort) {
        FWriter.Abort();
        if (!FTempName.empty())
            DiscardTemporary(FTempName);
        return;
    }
    try {
        FWriter.Close();
    } catch (const avi::EAviError&) {
        DiscardTemporary(FTempName);
        throw EAVIRecorder("Cannot create AVI file. Disk full or file in use?");
    }
    try {
        ReplaceWithTemporary(FTempName, FTargetName, std::exchange(FTargetJudged, {}));
    } catch (const std::runtime_error& e) {
        throw EAVIRecorder(std::string("Cannot create AVI file: ") + e.what() + ".");
    }
}

} // namespace tl::scene
