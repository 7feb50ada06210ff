#pragma once
// What FFmpeg's own reader and decoder make of a video file: the tests of the AVI recorder and of
// the window's recorded runs check the files written against it, not against our writer.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace tl::testsupport {

/// What libavformat and libavcodec read back from a file.
struct TReadBack
{
    int Frames = 0, Width = 0, Height = 0;
    std::uint32_t Tag = 0;
    std::vector<std::vector<std::uint8_t>> RGB; ///< first and last decoded frame, top row first
};

inline TReadBack ReadBack(const std::string& file)
{
    TReadBack out;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return out;
    }
    AVCodecParameters* par = format->streams[index]->codecpar;
    out.Width = par->width;
    out.Height = par->height;
    out.Tag = par->codec_tag;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, par);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> last;
    auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::vector<std::uint8_t> rgb(std::size_t(frame->width) * std::size_t(frame->height) * 3);
            SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                             frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            std::uint8_t* dst[1] = {rgb.data()};
            const int dstStride[1] = {frame->width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            sws_freeContext(sws);
            if (out.Frames == 0)
                out.RGB.push_back(rgb);
            last = std::move(rgb);
            ++out.Frames;
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(ctx, packet) >= 0)
            take();
        av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    out.RGB.push_back(last);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return out;
}

} // namespace tl::testsupport
