// TGA reading and writing of a 4096 x 4096 photo-like 24-bit image in memory:
// run-length coded (the converter's default) and raw.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_common.h"
#include "codecs/tga/tga.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"

namespace pravik::bench {
namespace {

// Eight bits times three samples gives the 24-bit layout; only the compression flag differs
// between the run-length and raw benchmarks.
void Settings(TIOParamsVals& params, bool compressed) {
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = 3;
  params.TGA_COMPRESSED = compressed;
}

void Write(benchmark::State& state, bool compressed) {
  TIEBitmap& photo = MildPhoto();
  // The parameter record is rebuilt inside every iteration, and the byte count WriteLoop returns
  // is reported in MiB (divided by 1 << 20) as file_MB.
  const std::int64_t bytes = WriteLoop(state, [&](TStream& out, TProgressRec& progress) {
    TIOParamsVals params;
    Settings(params, compressed);
    WriteTGAStream(out, photo, params, progress, nullptr);
  });
  state.counters["file_MB"] = double(bytes) / (1 << 20);
  // Bytes processed count the source pixels, kSide * kSide * 3 (50,331,648 at a 4096 side), not
  // the file, so RLE and raw runs compare per input byte.
  state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 3);
}

// The file is encoded once with the same settings the reader is then timed on; the bitmap outlives
// the loop and is reused each pass, while a new mask holder is passed every time.
void Read(benchmark::State& state, bool compressed) {
  TIOParamsVals settings;
  Settings(settings, compressed);
  const std::vector<std::uint8_t> file = EncodeToMemory([&](TStream& out, TProgressRec& progress) {
    WriteTGAStream(out, MildPhoto(), settings, progress, nullptr);
  });
  TIEBitmap bmp;
  ReadLoop(state, file, [&](TStream& in, TProgressRec& progress) {
    TIOParamsVals params;
    std::unique_ptr<TIEMask> mask;
    ReadTGAStream(in, bmp, params, progress, false, mask, false);
    benchmark::DoNotOptimize(bmp.GetScanLine(kSide - 1));
  });
  state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 3);
}

// Thin wrappers pick RLE (true) or raw (false) for the shared bodies.
void BM_TGAWrite24RLE(benchmark::State& s) { Write(s, true); }
void BM_TGAWrite24Raw(benchmark::State& s) { Write(s, false); }
void BM_TGARead24RLE(benchmark::State& s) { Read(s, true); }
void BM_TGARead24Raw(benchmark::State& s) { Read(s, false); }
BENCHMARK(BM_TGAWrite24RLE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TGAWrite24Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TGARead24RLE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TGARead24Raw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravik::bench
