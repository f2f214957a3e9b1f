// BMP reading and writing of a 4096 x 4096 photo-like image in memory: the
// 24-bit rows go straight between stream and image; 8-bit RLE adds the
// quantizer and the run-length coder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench_common.h"
#include "codecs/bitmap/bmp.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"

namespace pravik::bench {
namespace {

// Write and Read share these values, so Read decodes the same kind of file Write times: 3 samples
// uncompressed gives 24-bit rows, and 1 sample with RLE gives 8-bit run-length coded rows.
void Settings(TIOParamsVals& params, int samplesPerPixel, TIOBMPCompression compression) {
  params.SAMPLESPERPIXEL = samplesPerPixel;
  params.BMP_COMPRESSION = compression;
}

void Write(benchmark::State& state, int samplesPerPixel, TIOBMPCompression compression) {
  TIOParamsVals params;
  Settings(params, samplesPerPixel, compression);
  TIEBitmap& photo = Photo();
  const std::int64_t bytes = WriteLoop(state, [&](TStream& out, TProgressRec& progress) {
    BMPWriteStream(out, photo, params, progress, false);
  });
  // Throughput counts source bytes, 4096 * 4096 * 3 = 50,331,648 per iteration, whatever the
  // file's size, so 24-bit and 8-bit RLE runs compare by the image they handle.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kSide * kSide * 3);
  // The size of the last file written, in MiB (bytes / 1,048,576).
  state.counters["file_MB"] = double(bytes) / (1 << 20);
}

void Read(benchmark::State& state, int samplesPerPixel, TIOBMPCompression compression) {
  TIOParamsVals params;
  Settings(params, samplesPerPixel, compression);
  // The file is encoded once, before timing begins, so only decoding is measured.
  const std::vector<std::uint8_t> file = EncodeToMemory([&](TStream& out, TProgressRec& progress) {
    BMPWriteStream(out, Photo(), params, progress, false);
  });
  ReadLoop(state, file, [](TStream& in, TProgressRec& progress) {
    // A fresh bitmap, params and mask each iteration, so their setup counts toward the read time.
    TIEBitmap bitmap;
    TIOParamsVals p;
    std::unique_ptr<TIEMask> alpha;
    BMPReadStream(in, bitmap, 0, p, progress, false, false, alpha, true);
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
  });
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kSide * kSide * 3);
}

// Each format has a write and a read benchmark with matching settings.
void BM_BmpWrite24(benchmark::State& s) { Write(s, 3, ioBMP_UNCOMPRESSED); }
void BM_BmpRead24(benchmark::State& s) { Read(s, 3, ioBMP_UNCOMPRESSED); }
void BM_BmpWrite8RLE(benchmark::State& s) { Write(s, 1, ioBMP_RLE); }
void BM_BmpRead8RLE(benchmark::State& s) { Read(s, 1, ioBMP_RLE); }

BENCHMARK(BM_BmpWrite24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRead24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWrite8RLE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRead8RLE)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravik::bench
