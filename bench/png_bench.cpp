// PNG reading and writing of a 4096 x 4096 photo-like image in memory with the
// converter's settings (each row its own filter) at levels 1, 6 and 9, writing
// on one thread and on two; and Paeth on every row, what the rows' choice costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_common.h"
#include "codecs/png/png_codec.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"

namespace pravik::bench {
namespace {

void Encode(TIOParamsVals& params, TMemoryStream& out) {
  BenchProgress progress;
  out.Clear();
  WritePNGStream(out, Photo(), params, nullptr, progress.rec);
}

void Settings(TIOParamsVals& params, int level, TIOPNGFilter filter = ioPNG_FILTER_ADAPTIVE) {
  params.PNG_FILTER = filter;
  params.PNG_COMPRESSION = level;
}

// The writer's threads: 2 is what the command line gives a one-file batch at -j 2.
void BM_PngWrite(benchmark::State& state) {
  TIOParamsVals params;
  Settings(params, static_cast<int>(state.range(0)), static_cast<TIOPNGFilter>(state.range(2)));
  const int saved = iegCodecThreads;
  iegCodecThreads = static_cast<int>(state.range(1));
  TMemoryStream out;
  for (auto _ : state) Encode(params, out);
  iegCodecThreads = saved;
  state.counters["bytes"] = static_cast<double>(out.GetSize());
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PngWrite)
    ->ArgNames({"level", "threads", "filter"})
    ->Args({1, 1, ioPNG_FILTER_ADAPTIVE})
    ->Args({6, 1, ioPNG_FILTER_ADAPTIVE})
    ->Args({6, 1, ioPNG_FILTER_PAETH})
    ->Args({6, 2, ioPNG_FILTER_ADAPTIVE})
    ->Args({9, 1, ioPNG_FILTER_ADAPTIVE})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PngRead(benchmark::State& state) {
  TIOParamsVals params;
  Settings(params, static_cast<int>(state.range(0)));
  TMemoryStream file;
  Encode(params, file);
  TIEBitmap out;
  ReadLoop(state, file.Bytes(), [&](TStream& in, TProgressRec& progress) {
    TIOParamsVals rp;
    ReadPNGStream(in, out, rp, false, progress);
  });
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PngRead)->ArgName("level")->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravik::bench
