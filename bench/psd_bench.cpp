// PSD reading and writing of a 4096 x 4096 photo-like 24-bit image in memory:
// the writer's one layer and merged image, both PackBits; the reader's
// merged image (layers skipped, as the converter reads).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_common.h"
#include "codecs/psd/psd.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"

namespace pravik::bench {
namespace {

void BM_PSDWrite24(benchmark::State& state) {
  TIEBitmap& photo = MildPhoto();
  const std::int64_t bytes = WriteLoop(state, [&](TStream& out, TProgressRec& progress) {
    TIOParamsVals params;
    IEWritePSD(out, params, progress, photo, nullptr);
  });
  state.counters["file_MB"] = double(bytes) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 3);
}

void BM_PSDRead24(benchmark::State& state) {
  const std::vector<std::uint8_t> file = EncodeToMemory([&](TStream& out, TProgressRec& progress) {
    TIOParamsVals params;
    IEWritePSD(out, params, progress, MildPhoto(), nullptr);
  });
  TIEBitmap bmp;
  ReadLoop(state, file, [&](TStream& in, TProgressRec& progress) {
    TIOParamsVals params;
    IEReadPSD(in, bmp, params, progress, false, false, nullptr);
    benchmark::DoNotOptimize(bmp.GetScanLine(kSide - 1));
  });
  state.SetBytesProcessed(state.iterations() * std::int64_t(kSide) * kSide * 3);
}

BENCHMARK(BM_PSDWrite24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSDRead24)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravik::bench
