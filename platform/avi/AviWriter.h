#pragma once
// Writing video into AVI files through FFmpeg's libraries: the AVI container (with the OpenDML
// extension past 1 GB) and a few encoders. Frames come as 24-bit BGR pictures, bottom row first, rows
// padded to 4 bytes, as a bitmap holds them.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tl::platform::avi {

enum class TAviEncoder : std::uint8_t
{
    aeUncompressed, ///< 24-bit frames as they are
    aeMSVideo1,     ///< Microsoft Video 1, 'MSVC'
    aeMPEG4,        ///< MPEG-4 part 2, tagged 'DIVX'
    aeMJPEG,        ///< motion JPEG, 'MJPG'
    aeFFV1          ///< lossless FFV1
};

struct TAviEncoderInfo
{
    TAviEncoder Encoder;
    std::string Caption;
    std::uint32_t FourCC; ///< the tag written into the stream header
};

/// The encoders this build of FFmpeg offers, in the order above.
[[nodiscard]] std::vector<TAviEncoderInfo> OfferedEncoders();
[[nodiscard]] std::uint32_t EncoderFourCC(TAviEncoder encoder);

/// What went wrong, so that callers can word it their own way.
enum class TAviErrorKind : std::uint8_t
{
    akCreateFile,   ///< the file cannot be created
    akCreateStream, ///< the frame size or the container refused the stream
    akNoCompressor, ///< the encoder does not exist
    akSetFormat,    ///< the encoder refused the format
    akWriteFrame    ///< encoding or writing a frame failed
};

class EAviError : public std::runtime_error
{
public:
    EAviError(TAviErrorKind kind, const std::string& detail) : std::runtime_error(detail), Kind(kind) {}
    TAviErrorKind Kind;
};

/// Bytes of one 24-bit frame of the given size: height x ((width x 24 + 31) div 32 x 4).
[[nodiscard]] std::uint32_t FrameImageSize(int width, int height);

class TAviWriter
{
public:
    TAviWriter();
    ~TAviWriter(); ///< an open file is aborted (deleted)
    TAviWriter(const TAviWriter&) = delete;
    TAviWriter& operator=(const TAviWriter&) = delete;

    /// Creates the file and starts the stream; on failure nothing is left behind and EAviError is
    /// raised.
    void Open(const std::string& fileName, int width, int height, int fps, TAviEncoder encoder);
    /// Takes one frame (bottom row first, `stride` bytes per row) as the next one: it is copied and
    /// encoded on the writer's own threads, so a failure while encoding or writing it is raised with
    /// akWriteFrame by the next call or by Close. A stride shorter than a row, or a frame that does
    /// not hold every row of the picture, is refused at once and nothing is read.
    void WriteFrame(std::span<const std::uint8_t> bgrBottomUp, int stride);
    /// Waits for the frames handed in and completes the file.
    void Close();
    /// Ends without completing and deletes the file.
    void Abort();
    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] std::int64_t FramesWritten() const;

    /// Test seam: the frame write that fails (0 = none), counted from 1.
    void SetFailAtFrame(std::int64_t frame) { FFailAtFrame = frame; }

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::int64_t FFailAtFrame = 0;
};

} // namespace tl::platform::avi
