#include "codecs/heif/heif_direct.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <vector>

#include "codecs/heif/heif_item.h"
#include "codecs/heif/heif_module.h"

namespace pravik {

namespace {

// The item's data in one piece: in place when it is one extent, else
// gathered into spare.
const std::uint8_t* ItemData(const std::uint8_t* file, const THEIFItem& item, std::vector<std::uint8_t>& spare,
                             std::size_t& size) {
  if (item.Extents.size() == 1) {
    size = static_cast<std::size_t>(item.Extents[0].second);
    return file + item.Extents[0].first;
  }
  for (const auto& [offset, length] : item.Extents) spare.insert(spare.end(), file + offset, file + offset + length);
  size = spare.size();
  return spare.data();
}

// subX and subY of -1: monochrome.
bool TakeLayout(int subX, int subY, int bits, bool lumaOnly, THEIFPlanes& out) {
  out.Mono = subX < 0;
  out.ShiftX = std::max(subX, 0);
  out.ShiftY = std::max(subY, 0);
  out.Bits = bits;
  return (!out.Mono || lumaOnly) && subX >= subY && (bits == 8 || bits == 10 || bits == 12);  // 4:2:0, 4:2:2, 4:4:4
}

// The planes a picture is made of, each present.
bool HavePlanes(const THEIFPlanes& p) {
  for (int c = 0; c < (p.Mono ? 1 : 3); ++c)
    if (p.Plane[c] == nullptr || p.Stride[c] <= 0) return false;
  return true;
}

// ---- HEVC ---------------------------------------------------------------------------------

bool DecodeHevc(const THeifLib& lib, const std::uint8_t* data, std::size_t size, const THEIFItem& item, bool lumaOnly,
                THEIFPlanes& out) {
  std::shared_ptr<de265_decoder_context> decoder(lib.de265_new_decoder(),
                                                 [free = lib.de265_free_decoder](de265_decoder_context* d) { free(d); });
  if (!decoder) return false;
  for (const std::vector<std::uint8_t>& set : item.ParameterSets)
    if (lib.de265_push_NAL(decoder.get(), set.data(), static_cast<int>(set.size()), 0, nullptr) != DE265_OK) return false;
  const std::size_t lengthSize = static_cast<std::size_t>(item.NalLengthSize);
  for (std::size_t at = 0; size - at > lengthSize;) {
    std::size_t length = 0;
    for (std::size_t k = 0; k < lengthSize; ++k) length = length << 8 | data[at + k];
    at += lengthSize;
    if (length > size - at || length > std::size_t(INT32_MAX)) return false;
    if (lib.de265_push_NAL(decoder.get(), data + at, static_cast<int>(length), 0, nullptr) != DE265_OK) return false;
    at += length;
  }
  if (lib.de265_flush_data(decoder.get()) != DE265_OK) return false;
  const de265_image* image = nullptr;
  for (int more = 1; more != 0 && image == nullptr;) {
    if (lib.de265_decode(decoder.get(), &more) != DE265_OK) return false;
    image = lib.de265_get_next_picture(decoder.get());
  }
  // Damage the decoder worked around (it may then read samples it never
  // wrote): libheif's decoding says what it makes of the file.
  if (image == nullptr || lib.de265_get_warning(decoder.get()) != DE265_OK) return false;
  static constexpr struct {
    de265_chroma chroma;
    int subX, subY;
  } kLayouts[] = {{de265_chroma_420, 1, 1}, {de265_chroma_422, 1, 0}, {de265_chroma_444, 0, 0}, {de265_chroma_mono, -1, -1}};
  const de265_chroma chroma = lib.de265_get_chroma_format(image);
  const auto* layout = std::find_if(std::begin(kLayouts), std::end(kLayouts), [&](const auto& l) { return l.chroma == chroma; });
  // Beyond 8 bits only Main 10's 4:2:0: libde265 decodes some damaged
  // 12-bit and 4:2:2 streams without a warning, leaving blocks unwritten.
  const int bits = lib.de265_get_bits_per_pixel(image, 0);
  if (bits > 8 && (bits != 10 || chroma != de265_chroma_420)) return false;
  if (layout == std::end(kLayouts) || !TakeLayout(layout->subX, layout->subY, bits, lumaOnly, out)) return false;
  out.Coded = {true, lib.de265_get_image_colour_primaries(image), 2, lib.de265_get_image_matrix_coefficients(image),
               lib.de265_get_image_full_range_flag(image) != 0};
  out.Width = lib.de265_get_image_width(image, 0);
  out.Height = lib.de265_get_image_height(image, 0);
  for (int c = 0; c < (out.Mono ? 1 : 3); ++c) {
    out.Plane[c] = lib.de265_get_image_plane(image, c, &out.Stride[c]);
    if (lib.de265_get_bits_per_pixel(image, c) != bits) return false;
  }
  if (!HavePlanes(out)) return false;
  out.Owner = std::move(decoder);  // the picture lives in its decoder
  return true;
}

// ---- AV1 ----------------------------------------------------------------------------------

struct TDav1d {
  explicit TDav1d(const THeifLib& l) : lib(l) {}
  ~TDav1d() {
    lib.dav1d_picture_unref(&picture);
    if (context != nullptr) lib.dav1d_close(&context);
  }
  const THeifLib& lib;
  Dav1dContext* context = nullptr;
  Dav1dPicture picture{};
};

bool DecodeAv1(const THeifLib& lib, const std::uint8_t* data, std::size_t size, std::uint32_t declared, bool lumaOnly,
               THEIFPlanes& out) {
  auto d = std::make_shared<TDav1d>(lib);
  Dav1dSettings settings;
  lib.dav1d_default_settings(&settings);
  settings.n_threads = 2;
  settings.max_frame_delay = 1;
  settings.all_layers = 0;
  // No frame larger than the item says it is (its size was checked): the
  // coded data cannot make dav1d allocate more.
  settings.frame_size_limit = declared;
  if (lib.dav1d_open(&d->context, &settings) != 0) return false;
  Dav1dData input{};
  // The data stays the file's (no copy); dav1d frees nothing of it.
  if (lib.dav1d_data_wrap(&input, data, size, [](const std::uint8_t*, void*) {}, nullptr) != 0) return false;
  int got = -1;
  for (int round = 0; round < 64 && got != 0; ++round) {
    if (input.sz > 0) {
      const int sent = lib.dav1d_send_data(d->context, &input);
      if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) break;
    }
    got = lib.dav1d_get_picture(d->context, &d->picture);
    if (got < 0 && (got != DAV1D_ERR(EAGAIN) || input.sz == 0)) break;
  }
  lib.dav1d_data_unref(&input);
  if (got != 0) return false;
  // The picture holds its own reference to its buffers: the decoder's
  // other state (reference frames, per-frame buffers) goes now, not when
  // the picture does.
  lib.dav1d_close(&d->context);
  const Dav1dPicture& p = d->picture;
  static constexpr struct {
    Dav1dPixelLayout layout;
    int subX, subY;
  } kLayouts[] = {{DAV1D_PIXEL_LAYOUT_I420, 1, 1},
                  {DAV1D_PIXEL_LAYOUT_I422, 1, 0},
                  {DAV1D_PIXEL_LAYOUT_I444, 0, 0},
                  {DAV1D_PIXEL_LAYOUT_I400, -1, -1}};
  const auto* layout = std::find_if(std::begin(kLayouts), std::end(kLayouts), [&](const auto& l) { return l.layout == p.p.layout; });
  if (layout == std::end(kLayouts) || !TakeLayout(layout->subX, layout->subY, p.p.bpc, lumaOnly, out)) return false;
  if (p.seq_hdr == nullptr) return false;
  out.Coded = {true, int(p.seq_hdr->pri), int(p.seq_hdr->trc), int(p.seq_hdr->mtrx), p.seq_hdr->color_range != 0};
  out.Width = p.p.w;
  out.Height = p.p.h;
  for (int c = 0; c < (out.Mono ? 1 : 3); ++c) {
    out.Plane[c] = static_cast<const std::uint8_t*>(p.data[c]);
    const std::ptrdiff_t stride = p.stride[c == 0 ? 0 : 1];
    if (stride <= 0 || stride > INT32_MAX) return false;
    out.Stride[c] = static_cast<int>(stride);
  }
  if (!HavePlanes(out)) return false;
  out.Owner = std::move(d);
  return true;
}

}  // namespace

bool HEIFDecodeDirect(const THeifLib& lib, const std::uint8_t* file, const THEIFItem& item, THEIFPlanes& out,
                      bool lumaOnly) {
  const std::uint64_t declared = std::uint64_t(item.Width) * item.Height;
  if (!item.Single || file == nullptr || declared == 0 || declared > UINT32_MAX) return false;
  std::vector<std::uint8_t> spare;
  std::size_t size = 0;
  const std::uint8_t* data = ItemData(file, item, spare, size);
  THEIFPlanes planes;
  const bool ok = item.Av1 ? DecodeAv1(lib, data, size, static_cast<std::uint32_t>(declared), lumaOnly, planes)
                           : DecodeHevc(lib, data, size, item, lumaOnly, planes);
  if (!ok) return false;
  out = std::move(planes);
  return true;
}

namespace {

// libheif's rounding of a sum: lroundf's (half away from zero), clipped to
// 0..top. The half is added in double, where the sum is exact: in single
// precision it would round some sums a hair below a half up.
int Clip(float v, int top) {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(top) - 0.5f) return top;
  return static_cast<int>(static_cast<double>(v) + 0.5);
}

// A sample of 0..top over the 16-bit range, as IEAdoptInterleaved widens
// libheif's deep RGB.
std::uint16_t Widen(int v, int top) {
  return static_cast<std::uint16_t>((std::uint32_t(v) * 65535u + std::uint32_t(top) / 2) / std::uint32_t(top));
}

template <typename Sample>
void PlanesRow(const THEIFPlanes& p, const THEIFMatrix& m, int x, int y, int dx, int dy, int count, Sample* out) {
  const auto at = [&](int c, int px, int py) {
    return reinterpret_cast<const Sample*>(p.Plane[c] + std::int64_t(p.Stride[c]) * py)[px];
  };
  const int top = (1 << p.Bits) - 1, half = 1 << (p.Bits - 1), offset = 16 << (p.Bits - 8);
  const auto put = [&](Sample* to, int red, int green, int blue) {
    if constexpr (sizeof(Sample) > 1) {
      to[0] = Widen(red, top);
      to[1] = Widen(green, top);
      to[2] = Widen(blue, top);
    } else {
      to[0] = static_cast<Sample>(blue);
      to[1] = static_cast<Sample>(green);
      to[2] = static_cast<Sample>(red);
    }
  };
  const float yOffset = static_cast<float>(offset);
  for (int i = 0; i < count; ++i, x += dx, y += dy, out += 3) {
    const int cx = x >> p.ShiftX, cy = y >> p.ShiftY;
    const int luma = at(0, x, y), cb = at(1, cx, cy), cr = at(2, cx, cy);
    if (m.Identity) {
      // Limited range is squeezed into it, not stretched out of it:
      // libheif's way, kept for its bytes (the result stays within top).
      const auto take = [&](int v) { return m.FullRange ? v : ((v * 219 + 128) >> 8) + offset; };
      put(out, take(cr), take(luma), take(cb));
      continue;
    }
    float v = static_cast<float>(luma);
    float b = static_cast<float>(cb - half), r = static_cast<float>(cr - half);
    if (!m.FullRange) {
      v = (v - yOffset) * 1.1689f;
      b = b * 1.1429f;
      r = r * 1.1429f;
    }
    put(out, Clip(v + m.RCr * r, top), Clip(v + m.GCb * b + m.GCr * r, top), Clip(v + m.BCb * b, top));
  }
}

// libheif's fractions (of a crop): 32-bit, halved until both parts are
// within 0x10000, each step rounded toward zero. Any value past 32 bits
// marks the result unmatched (libheif's own would have overflowed).
struct TFraction {
  std::int64_t num = 0, den = 1;
  bool bad = false;
  static TFraction Of(std::int64_t n, std::int64_t d, bool bad = false) {
    TFraction f{n, d, bad || n < INT32_MIN || n > INT32_MAX || d < INT32_MIN || d > INT32_MAX};
    while (f.den > 0x10000 || f.den < -0x10000) f.num /= 2, f.den /= 2;
    while (f.num > 0x10000 || f.num < -0x10000) f.num /= 2, f.den /= 2;
    return f;
  }
  TFraction operator+(const TFraction& b) const {
    if (den == b.den) return Of(num + b.num, den, bad || b.bad);
    return Of(num * b.den + b.num * den, den * b.den, bad || b.bad);
  }
  TFraction operator-(const TFraction& b) const {
    if (den == b.den) return Of(num - b.num, den, bad || b.bad);
    return Of(num * b.den - b.num * den, den * b.den, bad || b.bad);
  }
  TFraction operator+(std::int64_t v) const { return Of(num + v * den, den, bad); }
  TFraction operator-(std::int64_t v) const { return Of(num - v * den, den, bad); }
  TFraction operator/(std::int64_t v) const { return Of(num, den * v, bad); }
  bool Usable() const { return !bad && den != 0; }
  std::int64_t RoundDown() const { return num / den; }
  std::int64_t Round() const { return (num + den / 2) / den; }
};

}  // namespace

bool HEIFPlace(int width, int height, const std::vector<THEIFTransform>& transforms, bool deep, THEIFPlacement& out) {
  out = THEIFPlacement{};
  int w = width, h = height;
  int* right = out.Right;
  int* down = out.Down;
  // Moves the origin by k steps of v.
  const auto move = [&](const int* v, int k) {
    out.X0 += v[0] * k;
    out.Y0 += v[1] * k;
  };
  for (const THEIFTransform& t : transforms) {
    if (t.Kind == THEIFTransform::TKind::Turn) {
      const int r[2] = {right[0], right[1]}, d[2] = {down[0], down[1]};
      if (t.Quarters == 1) {  // new (x, y) is old (w - 1 - y, x)
        move(r, w - 1);
        right[0] = d[0], right[1] = d[1], down[0] = -r[0], down[1] = -r[1];
      } else if (t.Quarters == 2) {  // old (w - 1 - x, h - 1 - y)
        move(r, w - 1);
        move(d, h - 1);
        right[0] = -r[0], right[1] = -r[1], down[0] = -d[0], down[1] = -d[1];
      } else if (t.Quarters == 3) {  // old (y, h - 1 - x)
        move(d, h - 1);
        right[0] = -d[0], right[1] = -d[1], down[0] = r[0], down[1] = r[1];
      }
      if (t.Quarters % 2 == 1) std::swap(w, h);
    } else if (t.Kind == THEIFTransform::TKind::Mirror) {
      if (deep) return false;  // libheif mirrors 8-bit samples only
      int* axis = t.Horizontal ? right : down;
      move(axis, (t.Horizontal ? w : h) - 1);
      axis[0] = -axis[0], axis[1] = -axis[1];
    } else {
      const std::int64_t* c = t.Clap;
      // Coded unsigned, the offsets signed; libheif refuses the file
      // when a part other than those is past 31 bits.
      const auto part = [](std::int64_t v) { return v > INT32_MAX ? v - (std::int64_t(1) << 32) : v; };
      if (c[0] > INT32_MAX || c[1] > INT32_MAX || c[2] > INT32_MAX || c[3] > INT32_MAX || c[5] > INT32_MAX ||
          c[7] > INT32_MAX)
        return false;
      const TFraction cw = TFraction::Of(c[0], c[1]), ch = TFraction::Of(c[2], c[3]);
      const TFraction ho = TFraction::Of(part(c[4]), c[5]), vo = TFraction::Of(part(c[6]), c[7]);
      if (!cw.Usable() || !ch.Usable() || !ho.Usable() || !vo.Usable()) return false;
      const TFraction leftF = ho + TFraction::Of(w - 1, 2) - (cw - 1) / 2;
      const TFraction topF = vo + TFraction::Of(h - 1, 2) - (ch - 1) / 2;
      if (!leftF.Usable() || !topF.Usable()) return false;
      std::int64_t left = leftF.RoundDown(), top = topF.Round();
      const TFraction rightF = cw - 1 + left, bottomF = ch - 1 + top;
      if (!rightF.Usable() || !bottomF.Usable()) return false;
      std::int64_t r = rightF.Round(), b = bottomF.Round();
      left = std::max<std::int64_t>(left, 0);
      top = std::max<std::int64_t>(top, 0);
      r = std::min<std::int64_t>(r, w - 1);
      b = std::min<std::int64_t>(b, h - 1);
      if (left > r || top > b) return false;
      move(right, static_cast<int>(left));
      move(down, static_cast<int>(top));
      w = static_cast<int>(r - left + 1);
      h = static_cast<int>(b - top + 1);
    }
  }
  out.Width = w;
  out.Height = h;
  return true;
}

bool HEIFMatrixOf(const THEIFItem& item, const THEIFPlanes& planes, THEIFMatrix& out) {
  const THEIFColour& colour = item.Colour.Present ? item.Colour : planes.Coded;
  out = THEIFMatrix{};
  out.FullRange = !colour.Present || colour.FullRange;
  const int matrix = colour.Present ? colour.Matrix : 2;
  if (matrix == 0) {
    out.Identity = true;
    return true;
  }
  // YCgCo, and the matrices libheif derives from the primaries.
  if (matrix == 8 || matrix == 12 || matrix == 13) return false;
  // Kr and Kb of the matrices libheif knows; the others take its fixed
  // BT.601 coefficients (which differ from those derived from 0.299 and
  // 0.114 in the last bits).
  static constexpr struct {
    int matrix;
    float kr, kb;
  } kMatrices[] = {{1, 0.2126f, 0.0722f}, {4, 0.30f, 0.11f},     {5, 0.299f, 0.114f},   {6, 0.299f, 0.114f},
                   {7, 0.212f, 0.087f},   {9, 0.2627f, 0.0593f}, {10, 0.2627f, 0.0593f}};
  const auto* k = std::find_if(std::begin(kMatrices), std::end(kMatrices), [&](const auto& e) { return e.matrix == matrix; });
  if (k == std::end(kMatrices)) {
    out.RCr = 1.402f;
    out.GCb = -0.344136f;
    out.GCr = -0.714136f;
    out.BCb = 1.772f;
    return true;
  }
  // Evaluated in single precision in this order: libheif's coefficients to
  // the last bit.
  const float kr = k->kr, kb = k->kb;
  out.RCr = 2 * (-kr + 1);
  out.GCb = 2 * kb * (-kb + 1) / (kb + kr - 1);
  out.GCr = 2 * kr * (-kr + 1) / (kb + kr - 1);
  out.BCb = 2 * (-kb + 1);
  return true;
}

void HEIFAlphaRow(const THEIFPlanes& p, int y, int width, std::uint8_t* out) {
  const std::uint8_t* line = p.Plane[0] + std::int64_t(p.Stride[0]) * y;
  if (p.Bits <= 8) {
    std::copy(line, line + width, out);
    return;
  }
  const auto* samples = reinterpret_cast<const std::uint16_t*>(line);
  const int top = (1 << p.Bits) - 1;
  for (int x = 0; x < width; ++x)
    out[x] = static_cast<std::uint8_t>((Widen(std::min<int>(samples[x], top), top) * 255u + 32767u) / 65535u);
}

void HEIFPlanesRow(const THEIFPlanes& p, const THEIFMatrix& m, int x, int y, int dx, int dy, int count,
                   std::uint8_t* out) {
  if (p.Bits > 8)
    PlanesRow<std::uint16_t>(p, m, x, y, dx, dy, count, reinterpret_cast<std::uint16_t*>(out));
  else
    PlanesRow<std::uint8_t>(p, m, x, y, dx, dy, count, out);
}

}  // namespace pravik
