// The FFmpeg functions the video reader calls, as a module table (see
// imageio/base/codec_module.h).
#pragma once

#include <cstddef>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "imageio/base/codec_module.h"

// Each X(name) names one FFmpeg function; every FF().name call in video.cpp uses a name from this
// list. The same list goes to PRAVIK_MODULE_TABLE below and to PRAVIK_MODULE_DEFINE in
// video_module.cpp, so both see the same set.
#define PRAVIK_FFMPEG_FUNCTIONS(X)                                                                           \
  X(av_buffer_create) X(av_dict_free) X(av_dict_set) X(av_find_best_stream) X(av_find_input_format)          \
  X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_free) X(av_freep) X(av_log_set_level)            \
  X(av_malloc) X(av_opt_set) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_read_frame)        \
  X(av_strerror) X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_free_context)                   \
  X(avcodec_get_name) X(avcodec_open2) X(avcodec_parameters_to_context) X(avcodec_receive_frame)             \
  X(avcodec_send_packet) X(avformat_alloc_context) X(avformat_close_input) X(avformat_open_input)            \
  X(avio_alloc_context) X(avio_context_free) X(sws_frame_end) X(sws_frame_start) X(sws_freeContext)          \
  X(sws_getCachedContext) X(sws_receive_slice) X(sws_receive_slice_alignment) X(sws_send_slice)

// TFFmpeg is the type that video.cpp's TModuleTable<TFFmpeg> FF loads when the first video is
// opened. FF().name calls go through it.
PRAVIK_MODULE_TABLE(TFFmpeg, video, PRAVIK_FFMPEG_FUNCTIONS)
