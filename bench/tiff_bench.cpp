// The TIFF coders on a 4096 x 4096 photo-like image: LZW on the palette
// indexes the GIF benchmark uses (so the two decoders compare per pixel), and
// G4 on the photo thresholded to black and white.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_common.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_lzw.h"
#include "image/bitmap.h"

namespace pravik::bench {
namespace {

// The photo's green channel reduced to 3 bits, one byte per pixel: LZW data
// about as compressible as the GIF benchmark's palette indexes.
const std::vector<std::uint8_t>& Samples() {
  static std::vector<std::uint8_t> v = [] {
    std::vector<std::uint8_t> s(std::size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(Photo().GetScanLine(y));
      for (int x = 0; x < kSide; ++x) s[std::size_t(y) * kSide + x] = row[x].g >> 5;
    }
    return s;
  }();
  return v;
}

// One bit per pixel, 1 = black: the photo's green channel below 128.
const std::vector<std::uint8_t>& Bilevel() {
  static std::vector<std::uint8_t> v = [] {
    const int rowLen = kSide / 8;
    std::vector<std::uint8_t> b(std::size_t(rowLen) * kSide, 0);
    for (int y = 0; y < kSide; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(Photo().GetScanLine(y));
      for (int x = 0; x < kSide; ++x)
        if (row[x].g < 128) b[std::size_t(y) * rowLen + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    }
    return b;
  }();
  return v;
}

void BM_TiffLzwEncode(benchmark::State& state) {
  const auto& s = Samples();
  for (auto _ : state) {
    TMemoryStream out;
    bool abort = false;
    TTIFFLZWEncoder e(out, abort);
    e.Encode(s.data(), std::int64_t(s.size()));
    e.Finish();
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kSide) * kSide);
}

void BM_TiffLzwDecode(benchmark::State& state) {
  const auto& s = Samples();
  TMemoryStream out;
  bool abort = false;
  {
    TTIFFLZWEncoder e(out, abort);
    e.Encode(s.data(), std::int64_t(s.size()));
  }
  std::vector<std::uint8_t> dest(s.size());
  for (auto _ : state) {
    TTIFFLZWDecoder d(out.Bytes().data(), std::int64_t(out.Bytes().size()));
    d.Decode(dest.data(), std::int64_t(dest.size()));
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kSide) * kSide);
}

void BM_G4Encode(benchmark::State& state) {
  const auto& b = Bilevel();
  for (auto _ : state) {
    TMemoryStream out;
    bool abort = false;
    TCCITTEncoder e(out, abort, kSide, TCCITTScheme::T6);
    for (int y = 0; y < kSide; ++y) e.EncodeRow(b.data() + std::size_t(y) * (kSide / 8));
    e.Finish();
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kSide) * kSide);
}

void BM_G4Decode(benchmark::State& state) {
  const auto& b = Bilevel();
  TMemoryStream out;
  bool abort = false;
  {
    TCCITTEncoder e(out, abort, kSide, TCCITTScheme::T6);
    for (int y = 0; y < kSide; ++y) e.EncodeRow(b.data() + std::size_t(y) * (kSide / 8));
  }
  std::vector<std::uint8_t> row(kSide / 8);
  for (auto _ : state) {
    TCCITTDecoder d(out.Bytes().data(), std::int64_t(out.Bytes().size()), kSide, TCCITTScheme::T6);
    for (int y = 0; y < kSide; ++y) d.DecodeRow(row.data());
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kSide) * kSide);
}

BENCHMARK(BM_TiffLzwEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4Decode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravik::bench
