#include "platform/avi/AviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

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

/// One encoder with its own picture conversion: frames of one slot are encoded one after another.
struct TEncoderSlot
{
    AVCodecContext* Codec = nullptr;
    SwsContext* Scaler = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;

    TEncoderSlot() = default;
    TEncoderSlot(const TEncoderSlot&) = delete;
    TEncoderSlot& operator=(const TEncoderSlot&) = delete;
    ~TEncoderSlot()
    {
        if (Scaler)
            sws_freeContext(Scaler);
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        avcodec_free_context(&Codec);
    }
};

/// A frame waiting for an encoder: its rows packed, bottom row first.
struct TFrameJob
{
    std::int64_t Index;
    std::vector<std::uint8_t> Pixels;
};

// Encoding is the costly part of recording (tens of milliseconds a frame for Microsoft Video 1), so it
// runs beside the caller: WriteFrame copies the frame and returns, encoder threads take the frames,
// and the packets are written in frame order. Every frame is a key frame, so frames of an encoder
// without delay are independent and several encoders run at once; an encoder that may hold frames
// back gets one thread, which keeps its order. A failure is kept and raised by the next call.
struct TAviWriter::TImpl
{
    AVFormatContext* Format = nullptr;
    AVStream* Stream = nullptr;
    std::vector<std::unique_ptr<TEncoderSlot>> Slots;
    std::string FileName;
    int Width = 0, Height = 0;
    AVRational CodecTimeBase{1, 25};

    std::mutex Mutex;
    std::condition_variable JobReady, SpaceFree, Finished;
    std::deque<TFrameJob> Jobs;
    std::size_t Capacity = 2;
    std::map<std::int64_t, std::vector<AVPacket*>> Encoded; ///< by frame index, until their turn
    std::int64_t Accepted = 0;                              ///< frames handed in
    std::int64_t NextToWrite = 0;
    std::string Error; ///< the first failure, raised by the next call
    std::vector<std::vector<std::uint8_t>> SpareBlocks; ///< pixel blocks of encoded frames, for reuse
    bool Stopping = false;
    std::vector<std::thread> Workers;

    ~TImpl() { Free(); }

    void StopWorkers()
    {
        {
            std::lock_guard lock(Mutex);
            Stopping = true;
        }
        JobReady.notify_all();
        SpaceFree.notify_all();
        for (std::thread& t : Workers)
            t.join();
        Workers.clear();
    }
    void Free()
    {
        StopWorkers();
        for (auto& [index, packets] : Encoded)
            for (AVPacket*& p : packets)
                av_packet_free(&p);
        Encoded.clear();
        Jobs.clear();
        Slots.clear();
        if (Format) {
            if (Format->pb)
                avio_closep(&Format->pb);
            avformat_free_context(Format);
        }
        Format = nullptr;
        Stream = nullptr;
    }
    void Start()
    {
        Capacity = Slots.size() * 2;
        for (std::size_t i = 0; i < Slots.size(); ++i)
            Workers.emplace_back([this, slot = Slots[i].get()] { Work(*slot); });
    }
    /// Converts and encodes one frame; the packets it gives, or the error.
    std::string Encode(TEncoderSlot& slot, const TFrameJob& job, std::vector<AVPacket*>& packets)
    {
        if (av_frame_make_writable(slot.Frame) < 0)
            return "out of memory";
        // The last row first with a negative stride: the encoder sees the picture top down.
        const int stride = Width * 3;
        const std::uint8_t* src[1] = {job.Pixels.data() + std::ptrdiff_t(Height - 1) * stride};
        const int srcStride[1] = {-stride};
        sws_scale(slot.Scaler, src, srcStride, 0, Height, slot.Frame->data, slot.Frame->linesize);
        slot.Frame->pts = job.Index;
        if (const int r = avcodec_send_frame(slot.Codec, slot.Frame); r < 0)
            return AvErrorText(r);
        return Receive(slot, packets);
    }
    std::string Receive(TEncoderSlot& slot, std::vector<AVPacket*>& packets)
    {
        for (;;) {
            const int r = avcodec_receive_packet(slot.Codec, slot.Packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return {};
            if (r < 0)
                return AvErrorText(r);
            AVPacket* p = av_packet_alloc();
            if (!p)
                return "out of memory";
            av_packet_move_ref(p, slot.Packet);
            packets.push_back(p);
        }
    }
    /// Writes the packets whose turn has come; the caller holds the lock.
    void WriteInOrder()
    {
        for (auto it = Encoded.find(NextToWrite); it != Encoded.end(); it = Encoded.find(NextToWrite)) {
            for (AVPacket*& p : it->second) {
                if (Error.empty()) {
                    av_packet_rescale_ts(p, CodecTimeBase, Stream->time_base);
                    p->stream_index = Stream->index;
                    if (const int w = av_interleaved_write_frame(Format, p); w < 0)
                        Error = AvErrorText(w);
                }
                av_packet_free(&p);
            }
            Encoded.erase(it);
            ++NextToWrite;
        }
    }
    void Work(TEncoderSlot& slot)
    {
        for (;;) {
            TFrameJob job;
            {
                std::unique_lock lock(Mutex);
                JobReady.wait(lock, [&] { return Stopping || !Jobs.empty(); });
                if (Stopping)
                    return;
                job = std::move(Jobs.front());
                Jobs.pop_front();
            }
            SpaceFree.notify_one();
            std::vector<AVPacket*> packets;
            const std::string error = Encode(slot, job, packets);
            {
                std::lock_guard lock(Mutex);
                if (!error.empty() && Error.empty())
                    Error = error;
                Encoded[job.Index] = std::move(packets);
                WriteInOrder();
                SpareBlocks.push_back(std::move(job.Pixels));
            }
            Finished.notify_all();
            SpaceFree.notify_all();
        }
    }
    /// Waits until every frame handed in is written; raises a failure met on the way.
    void WaitForAll()
    {
        std::unique_lock lock(Mutex);
        Finished.wait(lock, [&] { return NextToWrite == Accepted; });
        if (!Error.empty())
            throw EAviError(TAviErrorKind::akWriteFrame, Error);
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
    if (!FImpl)
        return 0;
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Accepted;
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
    if (!impl->Stream)
        fail(TAviErrorKind::akCreateStream, "out of memory");
    // Independent frames from an encoder that never holds one back may be encoded side by side.
    const bool parallel = !(codec->capabilities & AV_CODEC_CAP_DELAY);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t slotCount = parallel ? std::clamp<std::size_t>(cores / 2, 1, 4) : 1;
    for (std::size_t i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<TEncoderSlot>();
        slot->Codec = avcodec_alloc_context3(codec);
        if (!slot->Codec)
            fail(TAviErrorKind::akCreateStream, "out of memory");
        AVCodecContext* c = slot->Codec;
        c->width = width;
        c->height = height;
        c->time_base = AVRational{1, fps};
        c->framerate = AVRational{fps, 1};
        c->pix_fmt = spec.PixelFormat;
        // Every frame a key frame, as the recorder flags them (Microsoft Video 1 decides by
        // keyint_min, the others by the group size).
        c->gop_size = 1;
        c->keyint_min = 0;
        if (encoder == TAviEncoder::aeMPEG4 || encoder == TAviEncoder::aeMJPEG) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = FF_QP2LAMBDA * 2;
        }
        if (impl->Format->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int r = avcodec_open2(c, codec, nullptr); r < 0) {
            impl->Slots.push_back(std::move(slot));
            fail(TAviErrorKind::akSetFormat, AvErrorText(r));
        }
        slot->Frame = av_frame_alloc();
        slot->Packet = av_packet_alloc();
        impl->Slots.push_back(std::move(slot));
        TEncoderSlot& s = *impl->Slots.back();
        if (!s.Frame || !s.Packet)
            fail(TAviErrorKind::akCreateStream, "out of memory");
        s.Frame->format = c->pix_fmt;
        s.Frame->width = width;
        s.Frame->height = height;
        if (av_frame_get_buffer(s.Frame, 0) < 0)
            fail(TAviErrorKind::akCreateStream, "out of memory");
        s.Scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, c->pix_fmt,
                                  SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!s.Scaler)
            fail(TAviErrorKind::akSetFormat, "no conversion to the encoder's pixels");
    }
    AVCodecContext* first = impl->Slots.front()->Codec;
    if (avcodec_parameters_from_context(impl->Stream->codecpar, first) < 0)
        fail(TAviErrorKind::akSetFormat, "cannot take the encoder's parameters");
    impl->Stream->codecpar->codec_tag = spec.FourCC;
    impl->Stream->time_base = first->time_base;
    impl->Stream->avg_frame_rate = first->framerate;
    impl->CodecTimeBase = first->time_base;
    if (const int r = avio_open(&impl->Format->pb, fileName.c_str(), AVIO_FLAG_WRITE); r < 0)
        fail(TAviErrorKind::akCreateFile, AvErrorText(r));
    fileCreated = true;
    if (const int r = avformat_write_header(impl->Format, nullptr); r < 0)
        fail(TAviErrorKind::akCreateStream, AvErrorText(r));
    impl->Start();
    FImpl = std::move(impl);
}

void TAviWriter::WriteFrame(std::span<const std::uint8_t> bgrBottomUp, int stride)
{
    if (!FImpl)
        throw EAviError(TAviErrorKind::akWriteFrame, "no file is open");
    TImpl& m = *FImpl;
    // The rows are read Width x 3 bytes each, `stride` apart, from the first byte: nothing else
    // guards them.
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
    std::unique_lock lock(m.Mutex);
    if (FFailAtFrame > 0 && m.Accepted + 1 == FFailAtFrame)
        throw EAviError(TAviErrorKind::akWriteFrame, "the encoder failed");
    m.SpaceFree.wait(lock, [&] { return m.Jobs.size() < m.Capacity || !m.Error.empty(); });
    if (!m.Error.empty())
        throw EAviError(TAviErrorKind::akWriteFrame, m.Error);
    TFrameJob job{0, {}};
    if (!m.SpareBlocks.empty()) {
        job.Pixels = std::move(m.SpareBlocks.back());
        m.SpareBlocks.pop_back();
    }
    lock.unlock();
    job.Pixels.resize(std::size_t(row) * std::size_t(m.Height));
    for (int y = 0; y < m.Height; ++y)
        std::memcpy(job.Pixels.data() + std::size_t(y) * std::size_t(row),
                    bgrBottomUp.data() + std::ptrdiff_t(y) * stride, std::size_t(row));
    lock.lock();
    job.Index = m.Accepted++;
    m.Jobs.push_back(std::move(job));
    lock.unlock();
    m.JobReady.notify_one();
}

void TAviWriter::Close()
{
    if (!FImpl)
        return;
    TImpl& m = *FImpl;
    std::string error;
    try {
        m.WaitForAll();
    } catch (const EAviError& e) {
        error = e.what();
    }
    m.StopWorkers();
    int r = 0;
    if (error.empty()) {
        // An encoder that held frames back gives them now (one slot: in order).
        for (auto& slot : m.Slots) {
            std::vector<AVPacket*> packets;
            r = avcodec_send_frame(slot->Codec, nullptr);
            if (r >= 0 || r == AVERROR_EOF) {
                r = 0;
                error = m.Receive(*slot, packets);
            }
            std::lock_guard lock(m.Mutex);
            m.Encoded[m.NextToWrite] = std::move(packets);
            m.WriteInOrder();
            if (error.empty())
                error = m.Error;
        }
    }
    if (error.empty() && r >= 0)
        r = av_write_trailer(m.Format);
    int closed = 0;
    if (m.Format && m.Format->pb)
        closed = avio_closep(&m.Format->pb);
    const std::string name = m.FileName;
    FImpl.reset();
    if (!error.empty() || r < 0 || closed < 0) {
        std::error_code ec;
        std::filesystem::remove(name, ec);
        throw EAviError(TAviErrorKind::akWriteFrame, !error.empty() ? error : AvErrorText(r < 0 ? r : closed));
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
