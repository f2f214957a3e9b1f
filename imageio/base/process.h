// The library's process-wide settings, in this one header. Every
// value here is constant-initialised: it is in place before any code runs, so
// start-up order cannot matter and no lock is needed to create it. Values a
// program or a test changes are changed at start-up, before the first load or
// save, never while conversions run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "imageio/base/paramtypes.h"

namespace pravik {

// Default resolution in dots per inch (never changed by the system).
inline constinit int gDefaultDPIX = 300;
inline constinit int gDefaultDPIY = 300;

// Largest decoded image (bytes of pixel data) a reader allocates from a
// header. Files can legitimately claim large images, so the cap is generous;
// the fuzz targets lower it to keep runs inside their memory limit.
inline constinit std::int64_t iegMaxDecodedBytes = std::int64_t(4) << 30;

// Threads one codec may use inside one image (OpenJPEG's decoder, the PNG
// writer's compression in pieces). The command line raises it when a batch
// has fewer files than jobs, so the spare jobs work inside the images.
inline constinit std::atomic<int> iegCodecThreads{1};

// Not here, though process-wide too: the default LZW coders are the GIF
// codec's (DefGIF_LZW*, codecs/gif/gif_lzw.h; constant-initialised to its
// own coders, which base files cannot name), and the format registry, codec
// slots and content tests are the front's (created on first use, thread-safely).

// Full name and first extension of a format id ("Windows Bitmap (BMP)"), or
// "" for an id without an entry: what the record's FILETYPESTR begins with.
// The registry (the front) installs its own lookup when it is created, so
// entries added at run time are named too; until then the built-in table in
// imageio/base/formats.h answers, which is what the registry starts from.
using TIEFileTypeNameFunc = std::string (*)(int fileType);
std::string IEBuiltinFileTypeName(int fileType);
inline constinit std::atomic<TIEFileTypeNameFunc> iegFileTypeName{IEBuiltinFileTypeName};

}  // namespace pravik
