#include "codecs/video/video_module.h"

namespace {
const pravik::TFFmpeg kFFmpeg = {PRAVIK_FFMPEG_FUNCTIONS(PRAVIK_MODULE_ADDRESS)};
}

PRAVIK_MODULE_ENTRY(video, kFFmpeg)
