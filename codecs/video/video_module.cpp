/*
 * Instantiates the TFFmpeg module table over the header's FFmpeg function list.
 */
#include "codecs/video/video_module.h"

PRAVIK_MODULE_DEFINE(TFFmpeg, video, PRAVIK_FFMPEG_FUNCTIONS)
