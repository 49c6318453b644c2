// FFmpeg's functions where its libraries are linked in (Windows): only the
// program that reads through them (voc2tape) links this file and hands them
// over (ffmpeg_linker), so that tape2voc carries none of FFmpeg.
#include "sound_libs.h"

#if TAPE_FFMPEG && !defined(TAPE_LOAD_SOUND_LIBS)
void link_ffmpeg(ffmpeg_api &api)
{
    api = {av_log_set_level,
           av_log_set_callback,
           av_strerror,
           av_malloc,
           av_free,
           av_frame_alloc,
           av_frame_free,
           avcodec_alloc_context3,
           avcodec_free_context,
           avcodec_parameters_to_context,
           avcodec_open2,
           avcodec_send_packet,
           avcodec_receive_frame,
           av_packet_alloc,
           av_packet_free,
           av_packet_unref,
           av_packet_get_side_data,
           avformat_alloc_context,
           av_probe_input_buffer2,
           avformat_open_input,
           avformat_find_stream_info,
           av_find_best_stream,
           av_read_frame,
           avformat_close_input,
           avio_alloc_context,
           avio_context_free,
           swr_alloc_set_opts2,
           swr_init,
           swr_convert,
           swr_free};
}
#endif
