// The PNG image data made in pieces: one valid zlib stream whatever the
// piece layout and thread count, rows that unfilter to what went in, each
// row's own filter where rows choose, the levels' promises (0 stored, 9
// smallest, none larger than zlib made them), the choice between run-length
// and full matching, and stopping part way.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/png/png_deflate.h"

namespace pravik::pngio {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t Hash(std::uint32_t y, std::uint32_t i) {
  std::uint32_t h = y * 2654435761u ^ i * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return static_cast<std::uint8_t>(h >> 15);
}

// Rows of a test image: kind 0 noisy like a photo, 1 a short pattern
// repeated (text, drawings), 2 both in bands, 3 bands that each suit another
// filter: blank rows, one random row repeated down the band (smooth
// vertically), ramps far from the row above (smooth across), photo rows.
struct Image {
  int height;
  std::size_t rowBytes;
  int kind;
  std::size_t bpp = 3;
  std::uint8_t At(int y, std::size_t i) const {
    const auto uy = static_cast<std::uint32_t>(y), ui = static_cast<std::uint32_t>(i);
    int k = kind == 2 ? (y / 5) % 2 : kind;
    if (k == 3) {
      switch ((y / 4) % 4) {
        case 0: return 0;
        case 1: return Hash(uy / 4, ui);
        case 2: return static_cast<std::uint8_t>(i * 5 + uy * 128);
        default: k = 0; break;
      }
    }
    if (k == 1) return static_cast<std::uint8_t>("drawing: AB  CD\n"[(i + static_cast<std::size_t>(y) * 3) % 16]);
    return static_cast<std::uint8_t>(i / 3 + static_cast<std::size_t>(y) * 2 + (Hash(uy, ui) & 7));  // smooth plus grain
  }
};

// Byte i of row y under each filter type (0 to 4).
int Predicted(int type, int a, int b, int c) {
  switch (type) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default: return 0;
  }
}

// The filter a row should get when each row chooses: the smallest sum of
// the filtered bytes taken as signed, the lower type on a tie.
int ExpectedChoice(const Image& img, int y) {
  long best = -1;
  int chosen = 0;
  for (int type = 0; type < 5; ++type) {
    long sum = 0;
    for (std::size_t i = 0; i < img.rowBytes; ++i) {
      const int a = i >= img.bpp ? img.At(y, i - img.bpp) : 0, b = y > 0 ? img.At(y - 1, i) : 0;
      const int c = i >= img.bpp && y > 0 ? img.At(y - 1, i - img.bpp) : 0;
      const int v = static_cast<std::uint8_t>(img.At(y, i) - Predicted(type, a, b, c));
      sum += v < 128 ? v : 256 - v;
    }
    if (best < 0 || sum < best) {
      best = sum;
      chosen = type;
    }
  }
  return chosen;
}

struct Result {
  bool ok = false;
  std::string reason;
  Bytes stream;
  std::vector<int> rowsDone;  // one entry per emit
};

Result Deflate(const Image& img, TPNGRowFilter filter, int level, int threads, std::size_t pieceBytes,
               int stopAfter = -1) {
  Result r;
  TPNGDeflateJob job;
  job.height = img.height;
  job.rowBytes = img.rowBytes;
  job.rowBuffer = img.rowBytes;
  job.pixelBytes = static_cast<int>(img.bpp);
  job.filter = filter;
  job.level = level;
  job.threads = threads;
  job.pieceBytes = pieceBytes;
  job.row = [&img](int y, std::uint8_t* out) {
    for (std::size_t i = 0; i < img.rowBytes; ++i) out[i] = img.At(y, i);
  };
  job.emit = [&](const std::uint8_t* data, std::size_t size, int rowsDone) {
    r.stream.insert(r.stream.end(), data, data + size);
    r.rowsDone.push_back(rowsDone);
    return stopAfter < 0 || static_cast<int>(r.rowsDone.size()) < stopAfter;
  };
  r.ok = PNGDeflateRows(job, r.reason);
  return r;
}

// Inflates with zlib (which checks the header and the Adler-32) and undoes
// the filters; the rows as they went in, or a message. filters gets each
// row's filter type.
::testing::AssertionResult Unfiltered(const Bytes& stream, const Image& img, std::vector<int>* filters = nullptr) {
  const std::size_t line = img.rowBytes + 1;
  Bytes raw(line * static_cast<std::size_t>(img.height) + 1);
  uLongf len = static_cast<uLongf>(raw.size());
  const int ret = uncompress(raw.data(), &len, stream.data(), static_cast<uLong>(stream.size()));
  if (ret != Z_OK) return ::testing::AssertionFailure() << "zlib says " << ret;
  if (len != raw.size() - 1) return ::testing::AssertionFailure() << "inflated to " << len << " bytes";
  Bytes prev(img.rowBytes, 0), cur(img.rowBytes);
  const std::size_t bpp = img.bpp;
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* in = &raw[static_cast<std::size_t>(y) * line];
    if (in[0] > 4) return ::testing::AssertionFailure() << "row " << y << " has filter " << int(in[0]);
    if (filters != nullptr) filters->push_back(in[0]);
    for (std::size_t i = 0; i < img.rowBytes; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      cur[i] = static_cast<std::uint8_t>(in[1 + i] + Predicted(in[0], a, b, c));
      if (cur[i] != img.At(y, i)) return ::testing::AssertionFailure() << "row " << y << " byte " << i;
    }
    prev.swap(cur);
  }
  return ::testing::AssertionSuccess();
}

TEST(PngDeflate, PiecesJoinIntoOneStreamOfTheRows) {
  struct Case {
    const char* name;
    Image img;
    std::size_t pieceBytes;
  };
  const Case cases[] = {
      {"one piece", {40, 301, 2}, kPNGPieceBytes},
      {"many pieces", {120, 301, 2}, 2000},
      {"a row longer than the window, a row a piece", {6, 40000, 2}, 100},
      {"one row", {1, 9, 0}, 100},
      {"rows narrower than a pixel", {50, 2, 2}, 10},
  };
  for (const Case& c : cases)
    for (TPNGRowFilter filter :
         {TPNGRowFilter::kNone, TPNGRowFilter::kSub, TPNGRowFilter::kPaeth, TPNGRowFilter::kAdaptive})
      for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(std::string(c.name) + ", filter " + std::to_string(int(filter)) + ", level " +
                     std::to_string(level));
        const Result one = Deflate(c.img, filter, level, 1, c.pieceBytes);
        ASSERT_TRUE(one.ok) << one.reason;
        EXPECT_TRUE(Unfiltered(one.stream, c.img));
        // Progress rises to the last row.
        ASSERT_FALSE(one.rowsDone.empty());
        for (std::size_t i = 1; i < one.rowsDone.size(); ++i) EXPECT_LT(one.rowsDone[i - 1], one.rowsDone[i]);
        EXPECT_EQ(one.rowsDone.back(), c.img.height);
        // More threads, the same bytes.
        for (int threads : {2, 5}) {
          const Result more = Deflate(c.img, filter, level, threads, c.pieceBytes);
          ASSERT_TRUE(more.ok) << more.reason;
          EXPECT_EQ(more.stream, one.stream) << threads << " threads";
        }
      }
}

// zlib's own output for the filtered rows in one stream: what libpng made
// before (strategy as libpng picks it for filtered rows), and run-length only.
std::size_t ZlibWhole(const Image& img, int level, int strategy) {
  const Result filtered = Deflate(img, TPNGRowFilter::kPaeth, 0, 1, kPNGPieceBytes);
  Bytes raw(img.rowBytes * 2 * static_cast<std::size_t>(img.height) + 64);
  uLongf len = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &len, filtered.stream.data(), static_cast<uLong>(filtered.stream.size())), Z_OK);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, len));
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(len);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

TEST(PngDeflate, LevelsKeepTheirMeaningAndTheMatchingFitsTheContent) {
  // Two pieces each, at the writer's piece size.
  const Image photo{2400, 900, 0}, drawing{2400, 900, 1};
  const std::size_t raw = (photo.rowBytes + 1) * static_cast<std::size_t>(photo.height);
  for (const Image* img : {&photo, &drawing}) {
    SCOPED_TRACE(img == &photo ? "photo" : "drawing");
    const auto size = [img](int level) {
      return Deflate(*img, TPNGRowFilter::kPaeth, level, 2, kPNGPieceBytes).stream.size();
    };
    const std::size_t stored = size(0), one = size(1), six = size(6), nine = size(9);
    EXPECT_GT(stored, raw);  // stored blocks only
    EXPECT_LE(nine, six);
    // No larger than one zlib stream over the whole image at the same level
    // (what the writer made before), give or take what a piece costs: its
    // flush and its own first block.
    const std::size_t slack = 256;
    EXPECT_LE(one, ZlibWhole(*img, 1, Z_FILTERED) + slack);
    EXPECT_LE(six, ZlibWhole(*img, 6, Z_FILTERED) + slack);
    EXPECT_LE(nine, ZlibWhole(*img, 9, Z_FILTERED) + slack);
  }
  // The drawing needs full matching: run-length alone is far larger.
  EXPECT_LT(Deflate(drawing, TPNGRowFilter::kPaeth, 6, 1, kPNGPieceBytes).stream.size() * 4,
            ZlibWhole(drawing, 6, Z_RLE));
}

// Each row's own filter, across pixel sizes and widths around the 16 bytes
// filtered at once; the row above is the one of the piece before at a piece's
// first row, so the choice is the same for any thread count.
TEST(PngDeflate, EachRowTakesTheFilterWithTheSmallestSum) {
  struct Case {
    const char* name;
    Image img;
  };
  const Case cases[] = {
      {"RGB bands", {64, 301, 3, 3}},        {"grey bands, whole blocks", {64, 64, 3, 1}},
      {"grey-alpha photo", {24, 47, 0, 2}},  {"RGBA bands", {64, 400, 3, 4}},
      {"16-bit RGB bands", {64, 606, 3, 6}}, {"16-bit RGBA photo", {24, 17, 0, 8}},
      {"narrower than a block", {40, 15, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result one = Deflate(c.img, TPNGRowFilter::kAdaptive, 6, 1, 700);
    ASSERT_TRUE(one.ok) << one.reason;
    std::vector<int> filters;
    ASSERT_TRUE(Unfiltered(one.stream, c.img, &filters));
    for (int y = 0; y < c.img.height; ++y) EXPECT_EQ(filters[static_cast<std::size_t>(y)], ExpectedChoice(c.img, y)) << y;
    EXPECT_EQ(Deflate(c.img, TPNGRowFilter::kAdaptive, 6, 3, 700).stream, one.stream);
  }
  // The bands ask for different filters: none for blank rows, Up down a
  // repeated row, Sub along a ramp.
  std::vector<int> filters;
  const Image bands{64, 301, 3};
  ASSERT_TRUE(Unfiltered(Deflate(bands, TPNGRowFilter::kAdaptive, 6, 1, kPNGPieceBytes).stream, bands, &filters));
  EXPECT_EQ(filters[17], 0);
  EXPECT_EQ(filters[5], 2);
  EXPECT_EQ(filters[9], 1);
}

TEST(PngDeflate, EmitStoppingEndsTheWorkOnEveryThread) {
  const Image img{400, 301, 2};
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const Result r = Deflate(img, TPNGRowFilter::kSub, 6, threads, 3000, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.rowsDone.size(), 2u);  // nothing handed out after the stop
  }
  std::string reason;
  TPNGDeflateJob empty;
  EXPECT_FALSE(PNGDeflateRows(empty, reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
}  // namespace pravik::pngio
