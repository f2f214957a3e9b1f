// JPEG to JPEG without a generation lost: the source file as it is, or its
// DCT coefficients turned upright block by block. A turn is exact on the
// coefficients: mirroring an 8 x 8 block negates its odd frequencies along
// that axis, transposing it swaps the two frequency axes; whole blocks move
// to their new places. Edge blocks that only partly hold the picture cannot
// move to the far side (the decoder would show their padding), so along a
// mirrored axis the picture loses them, as `jpegtran -trim` does.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/jpeg/jpeg_private.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"

namespace pravik {

using namespace jpegio;

namespace {

// How the turned picture takes its pixels from the stored one: out(x, y) is
// stored(y, x) when Transpose, else stored(x, y), each stored coordinate
// counted from the far edge along a mirrored axis. Indexed by the EXIF
// orientation the reader turned the pixels by.
struct TTurn {
  bool Transpose, MirrorX, MirrorY;
};
constexpr std::array<TTurn, 9> kTurns = {{
    {false, false, false},  // (no orientation 0)
    {false, false, false},  // 1: as stored
    {false, true, false},   // 2: mirrored left to right
    {false, true, true},    // 3: half a turn
    {false, false, true},   // 4: mirrored top to bottom
    {true, false, false},   // 5: transposed
    {true, false, true},    // 6: a quarter turn clockwise
    {true, true, true},     // 7: transversed
    {true, true, false},    // 8: a quarter turn anticlockwise
}};

// Where each coefficient of a turned block comes from (natural order, row =
// vertical frequency) and whether it changes sign.
struct TBlockMap {
  std::array<std::uint8_t, DCTSIZE2> From{};
  std::array<bool, DCTSIZE2> Negate{};
};

TBlockMap BlockMapFor(const TTurn& t) {
  TBlockMap map;
  for (int v = 0; v < DCTSIZE; ++v)
    for (int u = 0; u < DCTSIZE; ++u) {
      const int su = t.Transpose ? v : u, sv = t.Transpose ? u : v;  // the stored block's frequencies
      map.From[v * DCTSIZE + u] = static_cast<std::uint8_t>(sv * DCTSIZE + su);
      map.Negate[v * DCTSIZE + u] = (t.MirrorX && (su & 1)) != (t.MirrorY && (sv & 1));
    }
  return map;
}

int RoundUp(int n, int step) { return (n + step - 1) / step * step; }

// One component's blocks: those of the stored picture that stay, and the
// turned component's.
struct TPlane {
  int KeptWidth = 0, KeptHeight = 0;  // stored blocks kept
  int Width = 0, Height = 0;          // turned
  jvirt_barray_ptr Turned = nullptr;
};

// The source's APP2 ICC profile chunks as saved by libjpeg: they describe the
// coefficients carried over, whatever the record's profile became.
std::vector<std::vector<std::uint8_t>> SourceProfile(const jpeg_decompress_struct& s) {
  std::vector<std::vector<std::uint8_t>> chunks;
  for (jpeg_saved_marker_ptr m = s.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= 14 && std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0)
      chunks.emplace_back(m->data, m->data + m->data_length);
  return chunks;
}

void TransposeQuantTables(jpeg_compress_struct& o) {
  for (JQUANT_TBL* q : o.quant_tbl_ptrs) {
    if (q == nullptr) continue;
    for (int r = 0; r < DCTSIZE; ++r)
      for (int c = r + 1; c < DCTSIZE; ++c) std::swap(q->quantval[r * DCTSIZE + c], q->quantval[c * DCTSIZE + r]);
  }
}

// Copies every kept block of each stored component to its turned place.
// Both arrays are wholly in memory (libjpeg-turbo has no backing store), so
// row pointers taken one at a time stay valid. rows holds a pointer for each
// kept row of the tallest component; it is the caller's, as libjpeg may jump
// out of this frame.
void TurnBlocks(jpeg_decompress_struct& s, jvirt_barray_ptr* stored, const std::vector<TPlane>& planes,
                const TTurn& t, JBLOCKROW* rows) {
  const TBlockMap map = BlockMapFor(t);
  auto* common = reinterpret_cast<j_common_ptr>(&s);
  for (std::size_t ci = 0; ci < planes.size(); ++ci) {
    const TPlane& p = planes[ci];
    for (int y = 0; y < p.KeptHeight; ++y)
      rows[y] = s.mem->access_virt_barray(common, stored[ci], static_cast<JDIMENSION>(y), 1, FALSE)[0];
    for (int y = 0; y < p.Height; ++y) {
      JBLOCKROW out = s.mem->access_virt_barray(common, p.Turned, static_cast<JDIMENSION>(y), 1, TRUE)[0];
      for (int x = 0; x < p.Width; ++x) {
        int sx = t.Transpose ? y : x, sy = t.Transpose ? x : y;
        if (t.MirrorX) sx = p.KeptWidth - 1 - sx;
        if (t.MirrorY) sy = p.KeptHeight - 1 - sy;
        const JCOEF* from = rows[sy][sx];
        JCOEF* to = out[x];
        for (int k = 0; k < DCTSIZE2; ++k) {
          const JCOEF c = from[map.From[static_cast<std::size_t>(k)]];
          to[k] = map.Negate[static_cast<std::size_t>(k)] ? static_cast<JCOEF>(-c) : c;
        }
      }
    }
  }
}

// Reads the whole of a source kept as it stands, to learn whether its data
// is sound: at an eighth of its size, a row at a time (the entropy decoder
// reads every block either way; keeping every coefficient, as a turn must,
// would hold twice a 4:4:4 picture for nothing).
bool ReadsSoundly(Decompressor& d) {
  jpeg_decompress_struct& s = d.cinfo;
  std::vector<JSAMPLE> row;
  const bool read = JpegGuarded(d.err, [&] {
    s.scale_num = 1;
    s.scale_denom = 8;
    s.out_color_space = s.jpeg_color_space;
    s.dct_method = JDCT_IFAST;
    s.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&s);
    row.resize(std::size_t(s.output_width) * std::size_t(s.output_components));
    JSAMPROW at = row.data();
    while (s.output_scanline < s.output_height)
      if (jpeg_read_scanlines(&s, &at, 1) != 1) break;
    if (s.output_scanline == s.output_height) jpeg_finish_decompress(&s);
  });
  return read && s.output_scanline == s.output_height && d.err.warnings == 0 && !d.src.ranDry;
}

}  // namespace

bool JpegCarriedCoding(int shownWidth, int shownHeight, TIOParamsVals& params, std::vector<std::uint8_t>& file) {
  const TIESourceCoding* source = params.SOURCE_CODING.get();
  if (source == nullptr || source->FileType != ioJPEG || source->Bytes.empty() || shownWidth < 1 || shownHeight < 1 ||
      source->Orientation < 1 || source->Orientation > 8)
    return false;
  const TTurn turn = kTurns[static_cast<std::size_t>(source->Orientation)];
  const bool asStored = source->Orientation == 1 && !source->Stripped;

  TReadOnlyMemoryStream in(source->Bytes.data(), static_cast<std::int64_t>(source->Bytes.size()));
  Decompressor d;
  if (!d.Create()) return false;
  d.AttachSource(in);
  jpeg_decompress_struct& s = d.cinfo;
  int header = 0;
  if (!JpegGuarded(d.err, [&] {
        jpeg_save_markers(&s, JPEG_APP0 + 2, 0xFFFF);
        header = jpeg_read_header(&s, TRUE);
      }) ||
      header != JPEG_HEADER_OK)
    return false;

  // The source must be the picture the bitmap shows, turned.
  const int width = static_cast<int>(s.image_width), height = static_cast<int>(s.image_height);
  if (shownWidth != (turn.Transpose ? height : width) || shownHeight != (turn.Transpose ? width : height))
    return false;
  const int mcuWidth = s.max_h_samp_factor * DCTSIZE, mcuHeight = s.max_v_samp_factor * DCTSIZE;
  const int keptWidth = turn.MirrorX ? width - width % mcuWidth : width;
  const int keptHeight = turn.MirrorY ? height - height % mcuHeight : height;
  // Trimming is for a few edge pixels, never the picture itself.
  if (keptWidth == 0 || keptHeight == 0 || width - keptWidth >= 16 || height - keptHeight >= 16) return false;

  // A damaged source is coded from the pixels the reader made of it.
  if (asStored) {
    if (!ReadsSoundly(d)) return false;
    file = source->Bytes;
    return true;
  }
  std::vector<TPlane> planes(static_cast<std::size_t>(s.num_components));
  const bool requested = JpegGuarded(d.err, [&] {
    for (int ci = 0; ci < s.num_components; ++ci) {
      const jpeg_component_info& comp = s.comp_info[ci];
      TPlane& p = planes[static_cast<std::size_t>(ci)];
      p.KeptWidth = turn.MirrorX ? keptWidth / mcuWidth * comp.h_samp_factor : static_cast<int>(comp.width_in_blocks);
      p.KeptHeight =
          turn.MirrorY ? keptHeight / mcuHeight * comp.v_samp_factor : static_cast<int>(comp.height_in_blocks);
      p.Width = turn.Transpose ? p.KeptHeight : p.KeptWidth;
      p.Height = turn.Transpose ? p.KeptWidth : p.KeptHeight;
      const int hSamp = turn.Transpose ? comp.v_samp_factor : comp.h_samp_factor;
      const int vSamp = turn.Transpose ? comp.h_samp_factor : comp.v_samp_factor;
      // Whole MCUs: the encoder reads the padding blocks of the last ones (zero).
      p.Turned = s.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&s), JPOOL_IMAGE, TRUE,
                                            static_cast<JDIMENSION>(RoundUp(p.Width, hSamp)),
                                            static_cast<JDIMENSION>(RoundUp(p.Height, vSamp)),
                                            static_cast<JDIMENSION>(vSamp));
    }
  });
  if (!requested) return false;
  jvirt_barray_ptr* stored = nullptr;
  if (!JpegGuarded(d.err, [&] { stored = jpeg_read_coefficients(&s); }) || stored == nullptr) return false;
  if (d.err.warnings > 0 || d.src.ranDry) return false;

  int tallest = 0;
  for (const TPlane& p : planes) tallest = std::max(tallest, p.KeptHeight);
  std::vector<JBLOCKROW> rows(static_cast<std::size_t>(tallest));
  if (!JpegGuarded(d.err, [&] { TurnBlocks(s, stored, planes, turn, rows.data()); })) return false;

  TMemoryStream out;
  bool shortWrite = false;
  Compressor c;
  if (!c.Create()) return false;
  c.AttachDestination(out, &shortWrite);
  jpeg_compress_struct& o = c.cinfo;
  std::vector<jvirt_barray_ptr> turned;
  for (const TPlane& p : planes) turned.push_back(p.Turned);
  const bool started = JpegGuarded(c.err, [&] {
    jpeg_copy_critical_parameters(&s, &o);
    o.image_width = static_cast<JDIMENSION>(turn.Transpose ? keptHeight : keptWidth);
    o.image_height = static_cast<JDIMENSION>(turn.Transpose ? keptWidth : keptHeight);
    if (turn.Transpose) {
      for (int ci = 0; ci < o.num_components; ++ci) std::swap(o.comp_info[ci].h_samp_factor, o.comp_info[ci].v_samp_factor);
      TransposeQuantTables(o);
    }
    SetDensity(o, params);
    // The source's entropy coding kind stays: arithmetic, progressive (in
    // libjpeg's standard scans), restart intervals; Huffman tables are made
    // for this picture.
    o.arith_code = s.arith_code;
    o.optimize_coding = s.arith_code ? FALSE : TRUE;
    o.restart_interval = s.restart_interval;
    if (s.progressive_mode) jpeg_simple_progression(&o);
    jpeg_write_coefficients(&o, turned.data());
  });
  if (!started) return false;
  JpegStoreRecordMarkers(params, static_cast<int>(o.image_width), static_cast<int>(o.image_height));
  params.JPEG_MARKERLIST.Sort();
  if (!WriteMarkers(c, params.JPEG_MARKERLIST, SourceProfile(s))) return false;
  if (!JpegGuarded(c.err, [&] { jpeg_finish_compress(&o); }) || shortWrite) return false;
  file = std::move(out.Bytes());
  return true;
}

}  // namespace pravik
