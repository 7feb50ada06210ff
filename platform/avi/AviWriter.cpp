#include "platform/avi/AviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <filesystem>

namespace tl::platform::avi {

namespace {

constexpr std::uint32_t Tag(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
           (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}

struct TEncoderSpec
{
    TAviEncoder Encoder;
    const char* Caption;
    const char* CodecName;
    AVPixelFormat PixelFormat;
    std::uint32_t FourCC;
};

const TEncoderSpec cEncoders[] = {
    {TAviEncoder::aeUncompressed, "Uncompressed 24-bit", "rawvideo", AV_PIX_FMT_BGR24, 0},
    {TAviEncoder::aeMSVideo1, "Microsoft Video 1", "msvideo1", AV_PIX_FMT_RGB555LE, Tag('M', 'S', 'V', 'C')},
    {TAviEncoder::aeMPEG4, "MPEG-4 (DivX)", "mpeg4", AV_PIX_FMT_YUV420P, Tag('D', 'I', 'V', 'X')},
    {TAviEncoder::aeMJPEG, "Motion JPEG", "mjpeg", AV_PIX_FMT_YUVJ420P, Tag('M', 'J', 'P', 'G')},
    {TAviEncoder::aeFFV1, "FFV1 (lossless)", "ffv1", AV_PIX_FMT_BGR0, Tag('F', 'F', 'V', '1')},
};

const TEncoderSpec& SpecOf(TAviEncoder encoder)
{
    for (const TEncoderSpec& s : cEncoders)
        if (s.Encoder == encoder)
            return s;
    return cEncoders[0];
}

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

std::vector<TAviEncoderInfo> OfferedEncoders()
{
    std::vector<TAviEncoderInfo> list;
    for (const TEncoderSpec& s : cEncoders)
        if (avcodec_find_encoder_by_name(s.CodecName))
            list.push_back({s.Encoder, s.Caption, s.FourCC});
    return list;
}

std::uint32_t EncoderFourCC(TAviEncoder encoder)
{
    return SpecOf(encoder).FourCC;
}

std::uint32_t FrameImageSize(int width, int height)
{
    return std::uint32_t(height) * ((std::uint32_t(width) * 24 + 31) / 32 * 4);
}

struct TAviWriter::TImpl
{
    AVFormatContext* Format = nullptr;
    AVStream* Stream = nullptr;
    AVCodecContext* Codec = nullptr;
    SwsContext* Scaler = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    std::string FileName;
    int Width = 0, Height = 0;
    std::int64_t Pts = 0;

    ~TImpl() { Free(); }
    void Free()
    {
        if (Scaler)
            sws_freeContext(Scaler);
        Scaler = nullptr;
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        avcodec_free_context(&Codec);
        if (Format) {
            if (Format->pb)
                avio_closep(&Format->pb);
            avformat_free_context(Format);
        }
        Format = nullptr;
        Stream = nullptr;
    }
    /// Writes what the encoder has ready; a negative result is an error.
    int Drain()
    {
        for (;;) {
            const int r = avcodec_receive_packet(Codec, Packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return 0;
            if (r < 0)
                return r;
            av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
            Packet->stream_index = Stream->index;
            const int w = av_interleaved_write_frame(Format, Packet);
            if (w < 0)
                return w;
        }
    }
};

TAviWriter::TAviWriter() = default;

TAviWriter::~TAviWriter()
{
    if (FImpl)
        Abort();
}

bool TAviWriter::IsOpen() const
{
    return FImpl != nullptr;
}

std::int64_t TAviWriter::FramesWritten() const
{
    return FImpl ? FImpl->Pts : 0;
}

void TAviWriter::Open(const std::string& fileName, int width, int height, int fps, TAviEncoder encoder)
{
    if (FImpl)
        Abort();
    // Errors reach the caller as exceptions; FFmpeg's own notes stay quiet.
    av_log_set_level(AV_LOG_ERROR);
    auto impl = std::make_unique<TImpl>();
    impl->FileName = fileName;
    impl->Width = width;
    impl->Height = height;
    const TEncoderSpec& spec = SpecOf(encoder);
    bool fileCreated = false;
    auto fail = [&](TAviErrorKind kind, const std::string& detail) {
        impl->Free();
        if (fileCreated) {
            std::error_code ec;
            std::filesystem::remove(fileName, ec);
        }
        throw EAviError(kind, detail);
    };
    // Every check and the whole set-up come before the file is opened: opening truncates a file
    // already there, which a refused start must leave as it was.
    if (width < 1 || height < 1 || fps < 1)
        fail(TAviErrorKind::akCreateStream, "invalid frame size or rate");
    if (avformat_alloc_output_context2(&impl->Format, nullptr, "avi", fileName.c_str()) < 0 || !impl->Format)
        fail(TAviErrorKind::akCreateStream, "the AVI container is not available");
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.CodecName);
    if (!codec)
        fail(TAviErrorKind::akNoCompressor, spec.CodecName);
    impl->Stream = avformat_new_stream(impl->Format, nullptr);
    impl->Codec = avcodec_alloc_context3(codec);
    if (!impl->Stream || !impl->Codec)
        fail(TAviErrorKind::akCreateStream, "out of memory");
    AVCodecContext* c = impl->Codec;
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->pix_fmt = spec.PixelFormat;
    c->gop_size = 1; // every frame a key frame
    if (encoder == TAviEncoder::aeMPEG4 || encoder == TAviEncoder::aeMJPEG) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 2;
    }
    if (impl->Format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int r = avcodec_open2(c, codec, nullptr); r < 0)
        fail(TAviErrorKind::akSetFormat, AvErrorText(r));
    if (avcodec_parameters_from_context(impl->Stream->codecpar, c) < 0)
        fail(TAviErrorKind::akSetFormat, "cannot take the encoder's parameters");
    impl->Stream->codecpar->codec_tag = spec.FourCC;
    impl->Stream->time_base = c->time_base;
    impl->Stream->avg_frame_rate = c->framerate;
    impl->Frame = av_frame_alloc();
    impl->Packet = av_packet_alloc();
    if (!impl->Frame || !impl->Packet)
        fail(TAviErrorKind::akCreateStream, "out of memory");
    impl->Frame->format = c->pix_fmt;
    impl->Frame->width = width;
    impl->Frame->height = height;
    if (av_frame_get_buffer(impl->Frame, 0) < 0)
        fail(TAviErrorKind::akCreateStream, "out of memory");
    impl->Scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, c->pix_fmt,
                                  SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!impl->Scaler)
        fail(TAviErrorKind::akSetFormat, "no conversion to the encoder's pixels");
    if (const int r = avio_open(&impl->Format->pb, fileName.c_str(), AVIO_FLAG_WRITE); r < 0)
        fail(TAviErrorKind::akCreateFile, AvErrorText(r));
    fileCreated = true;
    if (const int r = avformat_write_header(impl->Format, nullptr); r < 0)
        fail(TAviErrorKind::akCreateStream, AvErrorText(r));
    FImpl = std::move(impl);
}

void TAviWriter::WriteFrame(std::span<const std::uint8_t> bgrBottomUp, int stride)
{
    if (!FImpl)
        throw EAviError(TAviErrorKind::akWriteFrame, "no file is open");
    TImpl& m = *FImpl;
    // sws_scale reads Height rows of Width x 3 bytes, `stride` apart, from the first byte: nothing
    // else guards them.
    const std::int64_t row = std::int64_t(m.Width) * 3;
    if (bgrBottomUp.empty())
        throw EAviError(TAviErrorKind::akWriteFrame, "no frame pixels");
    if (std::int64_t(stride) < row)
        throw EAviError(TAviErrorKind::akWriteFrame,
                        "a row of " + std::to_string(stride) + " bytes is shorter than " + std::to_string(row));
    const std::int64_t needed = std::int64_t(m.Height - 1) * std::int64_t(stride) + row;
    if (std::int64_t(bgrBottomUp.size()) < needed)
        throw EAviError(TAviErrorKind::akWriteFrame,
                        "a frame of " + std::to_string(bgrBottomUp.size()) + " bytes does not hold " +
                            std::to_string(m.Height) + " rows " + std::to_string(stride) + " bytes apart (" +
                            std::to_string(needed) + " bytes)");
    if (FFailAtFrame > 0 && m.Pts + 1 == FFailAtFrame)
        throw EAviError(TAviErrorKind::akWriteFrame, "the encoder failed");
    if (av_frame_make_writable(m.Frame) < 0)
        throw EAviError(TAviErrorKind::akWriteFrame, "out of memory");
    // The last row first with a negative stride: the encoder sees the picture top down.
    const std::uint8_t* src[1] = {bgrBottomUp.data() + std::ptrdiff_t(m.Height - 1) * stride};
    const int srcStride[1] = {-stride};
    sws_scale(m.Scaler, src, srcStride, 0, m.Height, m.Frame->data, m.Frame->linesize);
    m.Frame->pts = m.Pts;
    if (const int r = avcodec_send_frame(m.Codec, m.Frame); r < 0)
        throw EAviError(TAviErrorKind::akWriteFrame, AvErrorText(r));
    if (const int r = m.Drain(); r < 0)
        throw EAviError(TAviErrorKind::akWriteFrame, AvErrorText(r));
    ++m.Pts;
}

void TAviWriter::Close()
{
    if (!FImpl)
        return;
    TImpl& m = *FImpl;
    int r = avcodec_send_frame(m.Codec, nullptr);
    if (r >= 0 || r == AVERROR_EOF)
        r = m.Drain();
    if (r >= 0)
        r = av_write_trailer(m.Format);
    int closed = 0;
    if (m.Format && m.Format->pb)
        closed = avio_closep(&m.Format->pb);
    const std::string name = m.FileName;
    FImpl.reset();
    if (r < 0 || closed < 0) {
        std::error_code ec;
        std::filesystem::remove(name, ec);
        throw EAviError(TAviErrorKind::akWriteFrame, AvErrorText(r < 0 ? r : closed));
    }
}

void TAviWriter::Abort()
{
    if (!FImpl)
        return;
    const std::string name = FImpl->FileName;
    FImpl.reset();
    std::error_code ec;
    std::filesystem::remove(name, ec);
}

} // namespace tl::platform::avi
