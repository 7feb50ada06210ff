#pragma once
// TAVIRecorder: writes what a viewer shows into an AVI file, one frame per call. The frame is taken
// from the viewer's buffer (the frame it has just drawn, kept before its swap while recording, or a
// render into the frame picture), handed to OnPostProcessEvent, and encoded by the chosen encoder.
// The recorder follows its viewer's buffer: when the viewer goes, the recorder has no source and
// keeps the last frame. The file is written under a new temporary name and takes the name asked for
// only when complete, so a file already there survives a failed or cancelled recording.
#include "foundation/Classes.h"
#include "foundation/SafeFiles.h"
#include "platform/avi/AviWriter.h"
#include "scene/FreeNotification.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tl::render {
class TGLImage;
}

namespace tl::scene {

class TGLSceneBuffer;
class TGLSceneViewer;
struct TCapturedFrame;
class TGLMemoryViewer;

enum class TAVICompressor : std::uint8_t
{
    acDefault,    ///< Microsoft Video 1
    acShowDialog, ///< the encoder chosen in a dialog
    acDivX        ///< MPEG-4 tagged 'DIVX'
};
enum class TAVISizeRestriction : std::uint8_t
{
    srNoRestriction,
    srForceBlock2x2,
    srForceBlock4x4,
    srForceBlock8x8
};
enum class TAVIImageRetrievalMode : std::uint8_t
{
    irmSnapShot,
    irmRenderToBitmap,
    irmBitBlt
};
enum class TAVIRecorderState : std::uint8_t
{
    rsNone,
    rsRecording
};

class EAVIRecorder : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using TAVIRecorderPostProcessEvent = std::function<void(tl::foundation::TObject& sender, QImage& frame)>;
/// Chooses one of the offered encoders; none when cancelled.
using TAVIEncoderChooser = std::function<std::optional<tl::platform::avi::TAviEncoder>(
    const std::vector<tl::platform::avi::TAviEncoderInfo>& offered)>;

/// The value rounded down to the block size of the restriction.
[[nodiscard]] int RoundToSizeRestriction(TAVISizeRestriction restriction, int value);
/// c1 in the lowest byte, c4 in the highest.
[[nodiscard]] constexpr std::uint32_t PackFourCC(std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4)
{
    return (c1 & 0xFF) | ((c2 & 0xFF) << 8) | ((c3 & 0xFF) << 16) | ((c4 & 0xFF) << 24);
}

class TAVIRecorder : public tl::foundation::TComponent
{
public:
    explicit TAVIRecorder(tl::foundation::TComponent* owner = nullptr);
    ~TAVIRecorder() override; ///< while recording, the unfinished file is deleted
    [[nodiscard]] const char* ClassName() const override { return "TAVIRecorder"; }

    [[nodiscard]] std::uint8_t FPS() const { return FFPS; }
    void SetFPS(std::uint8_t value) { FFPS = value; }
    [[nodiscard]] int Width() const { return FWidth; }
    void SetWidth(int value);
    [[nodiscard]] int Height() const { return FHeight; }
    void SetHeight(int value);
    [[nodiscard]] const std::string& Filename() const { return FAVIFilename; }
    void SetFilename(const std::string& value) { FAVIFilename = value; }
    [[nodiscard]] TAVICompressor Compressor() const { return FCompressor; }
    void SetCompressor(TAVICompressor value) { FCompressor = value; }
    [[nodiscard]] TAVISizeRestriction SizeRestriction() const { return FSizeRestriction; }
    void SetSizeRestriction(TAVISizeRestriction value);
    [[nodiscard]] TAVIImageRetrievalMode ImageRetrievalMode() const { return FImageRetrievalMode; }
    void SetImageRetrievalMode(TAVIImageRetrievalMode value) { FImageRetrievalMode = value; }
    void SetSceneViewer(TGLSceneViewer* viewer);
    void SetNonVisualViewer(TGLMemoryViewer* viewer);
    /// The buffer frames are taken from; null when none was set or its viewer is gone.
    [[nodiscard]] TGLSceneBuffer* SourceBuffer() const;

    [[nodiscard]] bool Recording() const { return FRecorderState == TAVIRecorderState::rsRecording; }
    /// Opens a new file; false when no name results, the overwrite is declined or the encoder dialog
    /// is cancelled (nothing is written then). Failures raise EAVIRecorder and leave no file.
    bool CreateAVIFile(int dpi = 0);
    /// Captures the source viewer and writes the next frame.
    void AddAVIFrame();
    /// Writes the picture (drawn at the top left of the frame) as the next frame.
    void AddAVIFrame(const QImage& bmp);
    /// Ends recording: the file is completed, or deleted when the user aborted.
    void CloseAVIFile(bool userAbort = false);

    /// The encoder's writer, for tests that make it fail.
    [[nodiscard]] tl::platform::avi::TAviWriter& Writer() { return FWriter; }

    TAVIRecorderPostProcessEvent OnPostProcessEvent;
    /// The dialog of acShowDialog; by default a list of the encoders in a Qt dialog, or a cancel
    /// when the program has no widgets.
    TAVIEncoderChooser EncoderChooser;

private:
    void WriteCurrentFrame();
    void DrawOnFrame(const QImage& picture);
    void DrawCapturedFrame(const TCapturedFrame& frame);
    void WriteCapturedFrame(const TCapturedFrame& frame);
    void EncodeBitmapBits(std::size_t stride);
    void SetSource(TGLSceneBuffer* buffer);
    /// While recording, the source buffer keeps each frame as drawn for the recorder to take.
    void StartCapture();
    void StopCapture();

    QImage AVIBitmap; ///< the frame being assembled, 24 bits, exists while recording
    std::int32_t AVIFrameIndex = 0;
    std::int32_t AVI_DPI = 0;
    std::vector<std::uint8_t> FBitmapBits;
    std::uint32_t FBitmapSize = 0;
    std::string FTempName;
    std::string FTargetName; ///< the name the completed file gets
    foundation::TJudgedName FTargetJudged; ///< what that name held when the recording began
    std::string FAVIFilename;
    std::uint8_t FFPS = 25;
    int FWidth = 320, FHeight = 200;
    TAVISizeRestriction FSizeRestriction = TAVISizeRestriction::srForceBlock8x8;
    TAVIImageRetrievalMode FImageRetrievalMode = TAVIImageRetrievalMode::irmBitBlt;
    TAVIRecorderState FRecorderState = TAVIRecorderState::rsNone;
    TObjectLink<TGLSceneBuffer> FBuffer;
    TObjectLink<TGLSceneBuffer> FCapturing; ///< the buffer asked to keep frames for this recording
    TAVICompressor FCompressor = TAVICompressor::acDefault;
    tl::platform::avi::TAviWriter FWriter;
};

} // namespace tl::scene
