// A JPEG source carried into a page as it is: the marker walk that decides
// whether a page's DCT decoder takes it and what the page must declare, and
// the matrix that shows the stored picture upright.
#include <algorithm>
#include <cstring>
#include <utility>

#include "codecs/postscript/page_data.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

using u8 = std::uint8_t;
using i64 = std::int64_t;

namespace {

// What the walk has seen besides the kept byte ranges.
struct TJPEGWalk {
  std::vector<std::pair<i64, i64>> Kept;  // [from, to) of the file
  bool SawFrame = false, SawScan = false, JFIF = false, Adobe = false;
  u8 Ids[4] = {};
  int ICCCount = 0;
  std::vector<std::vector<u8>> ICCChunks;  // by sequence number - 1
  bool ICCBroken = false;
};

enum class TMarker : std::uint8_t { Keep, Drop, Refuse };

// Baseline, extended and progressive Huffman frames only; the arithmetic,
// lossless and hierarchical ones (and DAC, DHP, EXP) are not for a page.
TMarker MarkerKind(u8 m) {
  if (m == 0xC0 || m == 0xC1 || m == 0xC2) return TMarker::Keep;
  if ((m >= 0xC3 && m <= 0xCF && m != 0xC4) || m == 0xDE || m == 0xDF) return TMarker::Refuse;
  if (m == 0xEE) return TMarker::Keep;  // Adobe's APP14 says how the colours are coded
  if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) return TMarker::Drop;
  if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m < 0xC0) return TMarker::Refuse;
  return TMarker::Keep;  // DQT, DHT, DRI, DNL, SOS and the reserved JPGn
}

bool Frame(const std::vector<u8>& body, TIEJPEGPage& page, TJPEGWalk& walk) {
  if (walk.SawFrame || body.size() < 6) return false;
  const int n = body[5];
  if (body[0] != 8 || (n != 1 && n != 3 && n != 4) || body.size() != 6 + 3 * std::size_t(n)) return false;
  page.Height = body[1] << 8 | body[2];
  page.Width = body[3] << 8 | body[4];
  page.Components = n;
  for (int c = 0; c < n; ++c) walk.Ids[c] = body[6 + 3 * c];
  walk.SawFrame = true;
  return page.Width > 0 && page.Height > 0;  // a height of 0 waits for DNL
}

void ICCChunk(const std::vector<u8>& body, TJPEGWalk& walk) {
  static const char kTag[] = "ICC_PROFILE";
  if (body.size() < 14 || std::memcmp(body.data(), kTag, sizeof kTag) != 0) return;
  const int seq = body[12], count = body[13];
  if (walk.ICCCount == 0 && count > 0) {
    walk.ICCCount = count;
    walk.ICCChunks.resize(std::size_t(count));
  }
  if (count != walk.ICCCount || seq < 1 || seq > count || !walk.ICCChunks[std::size_t(seq - 1)].empty() ||
      body.size() == 14) {
    walk.ICCBroken = true;
    return;
  }
  walk.ICCChunks[std::size_t(seq - 1)].assign(body.begin() + 14, body.end());
}

// The joined profile when every chunk came and its colour space has the
// frame's components.
std::vector<u8> JoinedICC(const TJPEGWalk& walk, int components) {
  std::vector<u8> icc;
  if (walk.ICCBroken || walk.ICCCount == 0) return icc;
  for (const std::vector<u8>& chunk : walk.ICCChunks) {
    if (chunk.empty()) return {};
    icc.insert(icc.end(), chunk.begin(), chunk.end());
  }
  static const char* const kSpace[] = {nullptr, "GRAY", nullptr, "RGB ", "CMYK"};
  if (icc.size() < 128 || std::memcmp(icc.data() + 16, kSpace[components], 4) != 0) icc.clear();
  return icc;
}

// The entropy-coded data of a scan, from the reader's position to the next
// marker that is not a restart; returns that marker (0 when the file ends
// first).
u8 SkipScanData(TIEReader& r) {
  while (r.Ok() && !r.AtEnd()) {
    if (r.U8() != 0xFF) continue;
    u8 m = r.U8();
    while (m == 0xFF && r.Ok()) m = r.U8();
    if (m != 0x00 && (m < 0xD0 || m > 0xD7)) return r.Ok() ? m : 0;
  }
  return 0;
}

}  // namespace

bool IEJPEGPageOf(const u8* data, std::size_t size, TIEJPEGPage& page) {
  page = TIEJPEGPage{};
  TReadOnlyMemoryStream stream(data, static_cast<i64>(size));
  TIEReader r(stream);
  if (r.U16BE() != 0xFFD8 || !r.Ok()) return false;
  TJPEGWalk walk;
  walk.Kept.emplace_back(0, 2);
  u8 pending = 0;  // a marker the scan data ended at
  bool ended = false;
  std::vector<u8> body;
  while (!ended) {
    u8 m = pending;
    if (m == 0) {
      if (r.U8() != 0xFF) return false;
      m = r.U8();
      while (m == 0xFF && r.Ok()) m = r.U8();
      if (!r.Ok()) return false;
    }
    pending = 0;
    const i64 at = r.Offset() - 2;
    if (m == 0xD9) {
      if (!walk.SawScan) return false;
      walk.Kept.emplace_back(at, at + 2);
      ended = true;
      break;
    }
    const TMarker kind = MarkerKind(m);
    if (kind == TMarker::Refuse) return false;
    const int length = r.U16BE();
    if (!r.Ok() || length < 2 || !r.Fits(length - 2)) return false;
    body.resize(std::size_t(length - 2));
    if (!r.Read(body.data(), length - 2)) return false;
    const i64 end = r.Offset();
    if (m >= 0xC0 && m <= 0xC2 && !Frame(body, page, walk)) return false;
    if (m == 0xE0 && body.size() >= 5 && std::memcmp(body.data(), "JFIF", 5) == 0) walk.JFIF = true;
    if (m == 0xE2) ICCChunk(body, walk);
    if (m == 0xEE && body.size() >= 12 && std::memcmp(body.data(), "Adobe", 5) == 0) walk.Adobe = true;
    if (kind == TMarker::Keep) walk.Kept.emplace_back(at, end);
    if (m == 0xDA) {
      if (!walk.SawFrame) return false;
      walk.SawScan = true;
      pending = SkipScanData(r);
      if (pending == 0) return false;  // cut short: no end marker
      walk.Kept.back().second = r.Offset() - 2;
    }
  }
  for (const auto& [from, to] : walk.Kept) page.Data.insert(page.Data.end(), data + from, data + to);
  page.InvertedInks = page.Components == 4 && walk.Adobe;
  page.RGBCoded = page.Components == 3 && !walk.Adobe && !walk.JFIF && walk.Ids[0] == 'R' && walk.Ids[1] == 'G' &&
                  walk.Ids[2] == 'B';
  page.ICC = JoinedICC(walk, page.Components);
  return true;
}

bool IEJPEGSourcePage(const TIOParamsVals& params, const TIEBitmap& bitmap, TIEJPEGPage& page, int& orientation) {
  const TIESourceCoding* coding = params.SOURCE_CODING.get();
  if (coding == nullptr || coding->FileType != ioJPEG || coding->Bytes.empty()) return false;
  if (!IEJPEGPageOf(coding->Bytes.data(), coding->Bytes.size(), page)) return false;
  orientation = coding->Orientation >= 1 && coding->Orientation <= 8 ? coding->Orientation : 1;
  const bool across = orientation >= 5;  // 5..8 swap the sides
  return (across ? page.Height : page.Width) == bitmap.GetWidth() &&
         (across ? page.Width : page.Height) == bitmap.GetHeight();
}

std::array<double, 6> IEOrientedPlacement(int orientation, double x, double y, double w, double h) {
  // a, b, c, d in units of w or h and the offsets e, f in the same units, by
  // orientation: the image's unit square (its first row at the top) lands
  // on the box mirrored or turned as the orientation undoes.
  struct TPlace {
    signed char A, B, C, D, E, F;
  };
  static constexpr TPlace kPlace[8] = {
      {1, 0, 0, 1, 0, 0},  {-1, 0, 0, 1, 1, 0},  {-1, 0, 0, -1, 1, 1}, {1, 0, 0, -1, 0, 1},
      {0, -1, -1, 0, 1, 1}, {0, -1, 1, 0, 0, 1}, {0, 1, 1, 0, 0, 0},   {0, 1, -1, 0, 1, 0},
  };
  const TPlace& p = kPlace[orientation >= 1 && orientation <= 8 ? orientation - 1 : 0];
  return {p.A * w, p.B * h, p.C * w, p.D * h, x + p.E * w, y + p.F * h};
}

}  // namespace pravik
