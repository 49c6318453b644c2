// The functions of FFmpeg's libraries (libavformat, libavcodec, libavutil,
// libswresample) that voc2tape's reader of MP3, AAC and the other
// recordings that phones make uses. Like libsndfile's, they are loaded
// when a run first needs them where the libraries are shared, and linked
// in where they are static (Windows).
#ifndef COMMON_FFMPEG_API_H
#define COMMON_FFMPEG_API_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

struct ffmpeg_api {
    // libavutil
    decltype(&av_log_set_level) log_set_level;
    decltype(&av_log_set_callback) log_set_callback;
    decltype(&av_strerror) strerror;
    decltype(&av_malloc) malloc;
    decltype(&av_free) free;
    decltype(&av_frame_alloc) frame_alloc;
    decltype(&av_frame_free) frame_free;
    // libavcodec
    decltype(&avcodec_alloc_context3) codec_alloc;
    decltype(&avcodec_free_context) codec_free;
    decltype(&avcodec_parameters_to_context) codec_parameters;
    decltype(&avcodec_open2) codec_open;
    decltype(&avcodec_send_packet) send_packet;
    decltype(&avcodec_receive_frame) receive_frame;
    decltype(&av_packet_alloc) packet_alloc;
    decltype(&av_packet_free) packet_free;
    decltype(&av_packet_unref) packet_unref;
    decltype(&av_packet_get_side_data) packet_side_data;
    // libavformat
    decltype(&avformat_alloc_context) format_alloc;
    decltype(&av_probe_input_buffer2) probe_input;
    decltype(&avformat_open_input) open_input;
    decltype(&avformat_find_stream_info) find_stream_info;
    decltype(&av_find_best_stream) find_best_stream;
    decltype(&av_read_frame) read_frame;
    decltype(&avformat_close_input) close_input;
    decltype(&avio_alloc_context) io_alloc;
    decltype(&avio_context_free) io_free;
    // libswresample
    decltype(&swr_alloc_set_opts2) resampler_alloc;
    decltype(&swr_init) resampler_init;
    decltype(&swr_convert) resampler_convert;
    decltype(&swr_free) resampler_free;
};

#endif
