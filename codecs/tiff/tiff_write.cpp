// TIFF writer: one little-endian image, as a new file or a directory linked
// into an existing file's chain. Strips go out first, then the directory
// (its data blocks laid out by TTIFFDirWriter), then the header or the link
// that points at it.
#include <algorithm>
#include <cstring>
#include <set>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_dirwrite.h"
#include "codecs/tiff/tiff_exif.h"
#include "codecs/tiff/tiff_write_private.h"
#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/params.h"
#include "imageio/base/process.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

constexpr std::int64_t kMaxOffset = 0xFFFFFFFFll;

// Reads n bytes at a position relative to start; false when the stream ends first.
bool ReadAt(TStream& stream, std::int64_t start, std::int64_t at, void* dest, std::int64_t n) {
  if (at < 0 || stream.Seek(start + at, soBeginning) != start + at) return false;
  return stream.Read(dest, n) == n;
}

// Where the new directory goes in an existing file's chain.
struct TLink {
  std::int64_t Field = 4;     // position of the next-directory field to point at the new directory
  std::uint32_t Old = 0;      // what it held: the new directory's own link
  int Directories = 0;        // directories found
};

// Walks the chain of a little-endian classic TIFF. A chain that loops back,
// points outside the file or ends in a cut directory ends there: a new
// directory linked in at that place ends the chain.
bool FindLink(TStream& stream, std::int64_t start, int index, TLink& link, TProgressRec& progress) {
  std::uint8_t head[8] = {};
  const bool got = ReadAt(stream, start, 0, head, 8);
  if (!got || head[0] != 'I' || head[1] != 'I') {
    if (got && head[0] == 'M' && head[1] == 'M')
      progress.Fail("cannot add an image to a big-endian TIFF file");
    else
      progress.Fail("cannot add an image: not a little-endian TIFF file");
    return false;
  }
  if (IELE16(head + 2) != 42) {
    progress.Fail("cannot add an image: not a classic TIFF file");
    return false;
  }
  const std::int64_t size = stream.GetSize() - start;
  // links[k]: the field that points at directory k, and its value; the last
  // one ends the chain (value 0).
  std::vector<std::pair<std::int64_t, std::uint32_t>> links;
  std::set<std::uint32_t> seen;
  std::int64_t field = 4;
  std::uint32_t value = IELE32(head + 4);
  for (;;) {
    std::uint8_t n[2], l[4];
    const bool usable = value != 0 && seen.insert(value).second && ReadAt(stream, start, value, n, 2);
    const std::int64_t next = usable ? std::int64_t(value) + 2 + 12 * std::int64_t(IELE16(n)) : 0;
    if (!usable || next + 4 > size || !ReadAt(stream, start, next, l, 4)) {
      links.emplace_back(field, 0);
      break;
    }
    links.emplace_back(field, value);
    field = next;
    value = IELE32(l);
  }
  link.Directories = static_cast<int>(links.size()) - 1;
  const auto& chosen = links[static_cast<std::size_t>(std::clamp(index, 0, link.Directories))];
  link.Field = chosen.first;
  link.Old = chosen.second;
  return true;
}

// The resolution group of writing step 2.
void ResolutionTags(TTIFFDirWriter& dir, const TIOParamsVals& p) {
  if (p.EXIF_HASEXIF) {
    TIFFWriteExifTags(dir, p);
    return;
  }
  dir.Ascii(270, p.TIFF_IMAGEDESCRIPTION);
  const auto res = [](int dpi, int def) { return static_cast<std::uint32_t>(dpi >= 1 ? dpi : std::max(def, 1)); };
  dir.Rational(282, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{res(p.DPIX(), gDefaultDPIX), 1}});
  dir.Rational(283, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{res(p.DPIY(), gDefaultDPIY), 1}});
  dir.Short(296, {2});
}

// Position of the start-of-scan marker in a JPEG stream (-1 when absent).
std::int64_t FindSOS(const std::vector<std::uint8_t>& j) {
  std::size_t i = 2;
  while (i + 4 <= j.size()) {
    if (j[i] != 0xFF) return -1;
    const std::uint8_t m = j[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == 0xDA) return static_cast<std::int64_t>(i);
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i += 2;
      continue;
    }
    i += 2 + ((std::size_t(j[i + 2]) << 8) | j[i + 3]);
  }
  return -1;
}

// Writes the image as one JPEG stream (compressions 6 and 7).
bool WriteJPEGStrip(TIEWriter& out, std::int64_t start, TTIFFWritePlan& plan, TIOParamsVals& p, TTIFFDirWriter& dir,
                    std::vector<std::uint32_t>& offsets, std::vector<std::uint32_t>& counts, TProgressRec& progress) {
  TIOParamsVals jp;
  jp.JPEG_QUALITY = std::clamp(p.TIFF_JPEGQUALITY, 0, 100);
  jp.JPEG_COLORSPACE = plan.Mode == TTIFFMode::Grey    ? ioJPEG_GRAYLEV
                       : plan.Mode == TTIFFMode::CMYK  ? ioJPEG_CMYK
                       : plan.Mode == TTIFFMode::YCbCr ? ioJPEG_YCbCr
                                                       : ioJPEG_RGB;
  jp.JPEG_CROMASUBSAMPLING = p.JPEG_CROMASUBSAMPLING;
  jp.JPEG_DCTMETHOD = p.JPEG_DCTMETHOD;
  jp.SetDpiX(p.DPIX());
  jp.SetDpiY(p.DPIY());
  TMemoryStream mem;
  if (plan.Mode == TTIFFMode::CMYK) {
    if (!TIFFWriteInkJPEG(mem, plan, p, jp.JPEG_QUALITY, progress)) return false;
  } else {
    try {
      WriteJPegStream(mem, *plan.Image, jp, progress);
    } catch (const EIEJpegException&) {
      return false;
    }
  }
  if (progress.Aborted()) return false;
  const std::vector<std::uint8_t>& j = mem.Bytes();
  if (((out.Position() - start) & 1) != 0) out.U8(0);
  const std::int64_t at = out.Position() - start;
  if (at + static_cast<std::int64_t>(j.size()) > kMaxOffset) {
    progress.Fail("the TIFF file would pass 4 GB");
    return false;
  }
  out.Write(j.data(), static_cast<std::int64_t>(j.size()));
  if (out.Aborted()) return false;
  if (plan.Compression == 6) {
    const std::int64_t sos = FindSOS(j);
    if (sos < 0) {
      progress.Fail("the JPEG stream for the TIFF file has no scan");
      return false;
    }
    offsets.push_back(static_cast<std::uint32_t>(at + sos));
    counts.push_back(static_cast<std::uint32_t>(static_cast<std::int64_t>(j.size()) - sos));
    dir.Short(512, {1});
    dir.Long(513, {static_cast<std::uint32_t>(at)});
    dir.Long(514, {static_cast<std::uint32_t>(j.size())});
  } else {
    offsets.push_back(static_cast<std::uint32_t>(at));
    counts.push_back(static_cast<std::uint32_t>(j.size()));
  }
  if (plan.Mode == TTIFFMode::YCbCr) {
    // Readers check the tag against the stream's sampling: they must agree.
    const std::uint32_t h = jp.JPEG_CROMASUBSAMPLING == ioJPEG_NONE ? 1 : 2;
    const std::uint32_t v = jp.JPEG_CROMASUBSAMPLING == ioJPEG_HIGH ? 2 : 1;
    dir.Short(530, {h, v});
  }
  return true;
}

int PhotometricTag(TTIFFMode mode) {
  switch (mode) {
    case TTIFFMode::Grey: return 1;
    case TTIFFMode::CCITT: return 0;
    case TTIFFMode::Palette: return 3;
    case TTIFFMode::CMYK: return 5;
    case TTIFFMode::YCbCr: return 6;
    case TTIFFMode::Lab: return 8;
    default: return 2;
  }
}

// A position as a rational: value x 10000 / 10000, or value / 1 where the
// product would not fit.
std::pair<std::uint32_t, std::uint32_t> Position(std::int32_t v) {
  const std::int64_t n = std::int64_t(v) * 10000;
  if (n > kMaxOffset) return {static_cast<std::uint32_t>(v), 1};
  return {static_cast<std::uint32_t>(n), 10000};
}

// The image's tags (writing steps 3 to 5), strips written.
// image or rows: the picture whole, or its rows in order.
bool ImageTags(TIEWriter& out, std::int64_t start, TIEBitmap* image, TIERowSource* rows, TIOParamsVals& p,
               TTIFFDirWriter& dir, TProgressRec& progress) {
  TTIFFWritePlan plan;
  if (rows != nullptr ? !TIFFPlanWriteRows(*rows, p, plan, progress) : !TIFFPlanWrite(*image, p, plan, progress))
    return false;
  const int c = plan.Compression;
  const bool ccitt = c >= 2 && c <= 4;
  dir.Long(256, {static_cast<std::uint32_t>(plan.Width)});
  dir.Long(257, {static_cast<std::uint32_t>(plan.Height)});
  dir.Short(258, plan.BitsTag);
  dir.Short(259, {static_cast<std::uint32_t>(c)});
  dir.Short(262, {static_cast<std::uint32_t>(PhotometricTag(plan.Mode))});
  dir.Ascii(269, p.TIFF_DOCUMENTNAME);
  if (ccitt) {
    dir.Short(266, {p.TIFF_FILLORDER == 2 ? 2u : 1u});
    dir.Short(284, {1});
    dir.Short(327, {0});
  }

  std::vector<std::uint32_t> offsets, counts;
  std::int64_t rowsPerStrip = plan.Height;
  bool ok;
  if (c == 6 || c == 7) {
    ok = WriteJPEGStrip(out, start, plan, p, dir, offsets, counts, progress);
  } else {
    // Strips as the picture held in memory measures its rows (a grey
    // source's picture is held in colour: see TIEGreyRowSource).
    const TIEPixelFormat rows = plan.Rows != nullptr ? plan.Rows->PixelFormat() : ienull;
    const TIEPixelFormat held = rows == ie8g ? ie24RGB : rows;
    const std::int64_t rowLen =
        plan.Image != nullptr ? plan.Image->GetRowLen() : IEBitmapRowLen(plan.Width, IEPixelFormatBits[held], 32);
    const TTIFFStrips strips = TIFFStripLayout(plan.Height, rowLen, c == 32946);
    rowsPerStrip = strips.RowsPerStrip;
    ok = TIFFWriteStrips(out, start, plan, strips, p, progress, offsets, counts);
  }
  if (!ok || out.Aborted()) return false;
  dir.Long(278, {static_cast<std::uint32_t>(rowsPerStrip)});
  dir.Long(273, offsets);
  dir.Long(279, counts);

  dir.Short(277, {static_cast<std::uint32_t>(plan.Samples)});
  // Our alpha is straight, not premultiplied: unassociated.
  if (plan.Alpha != nullptr) dir.Short(338, {2});
  if (plan.Predictor) dir.Short(317, {2});
  dir.Ascii(285, p.TIFF_PAGENAME);
  if (p.TIFF_XPOS > 0) dir.Rational(286, std::vector<std::pair<std::uint32_t, std::uint32_t>>{Position(p.TIFF_XPOS)});
  if (p.TIFF_YPOS > 0) dir.Rational(287, std::vector<std::pair<std::uint32_t, std::uint32_t>>{Position(p.TIFF_YPOS)});
  // Each option tag belongs to its own coder; readers take the other as unknown.
  if (c == 3) dir.Long(292, {static_cast<std::uint32_t>(plan.T4Options)});
  if (c == 4) dir.Long(293, {0});
  dir.Long(254, {0});
  if (p.TIFF_PAGENUMBER >= 0 || p.TIFF_PAGECOUNT >= 0)
    dir.Short(297, {static_cast<std::uint32_t>(std::max(p.TIFF_PAGENUMBER, 0)),
                    static_cast<std::uint32_t>(std::max(p.TIFF_PAGECOUNT, 0))});
  if (!p.IPTC_INFO.IsEmpty()) {
    std::vector<std::uint8_t> iptc = p.IPTC_INFO.SaveToStandardBuffer(false);
    // Counted in LONGs: the block is padded with zeros to the counted size.
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    std::vector<std::uint32_t> longs(iptc.size() / 4);
    for (std::size_t i = 0; i < longs.size(); ++i) longs[i] = IELE32(iptc.data() + 4 * i);
    dir.Long(33723, longs);
  }
  if (!p.XMP_INFO.empty()) dir.Byte(700, std::vector<std::uint8_t>(p.XMP_INFO.begin(), p.XMP_INFO.end()));
  if (p.IMAGINGANNOT && !p.IMAGINGANNOT->IsEmpty()) dir.Byte(32932, p.IMAGINGANNOT->Raw);
  if (p.INPUTICC && !p.INPUTICC->Raw.empty() && p.INPUTICC->IsValid() && !p.INPUTICC->Applied)
    dir.Undefined(34675, p.INPUTICC->Raw);
  if (plan.Mode == TTIFFMode::Palette) {
    const std::size_t n = std::size_t(1) << plan.Bits;
    std::vector<std::uint32_t> map(3 * n, 0);
    for (std::size_t i = 0; i < n && i < 256; ++i) {
      map[i] = plan.Palette[i].r * 257u;
      map[n + i] = plan.Palette[i].g * 257u;
      map[2 * n + i] = plan.Palette[i].b * 257u;
    }
    dir.Short(320, map);
  }
  return true;
}

}  // namespace

namespace {

int WriteDirectory(TStream& stream, bool append, TIEBitmap* bitmap, TIERowSource* rows, TIOParamsVals& params,
                   TProgressRec& progress) {
  const std::int64_t start = stream.GetPosition();
  TLink link;
  if (append) {
    if (!FindLink(stream, start, params.TIFF_IMAGEINDEX, link, progress)) return 0;
    stream.Seek(0, soEnd);
  }
  // Write errors have a flag of their own: a stop by the user is no failure
  // with a reason.
  bool writeFailed = false;
  TIEWriter out(stream, writeFailed);
  const auto failed = [&] {
    if (writeFailed) progress.Fail("the TIFF data could not be written (disk full?)");
    return writeFailed || progress.Aborted();
  };
  if (!append) out.Fill(0, 8);  // the header, written last

  TTIFFDirWriter dir;
  ResolutionTags(dir, params);
  const bool picture = rows != nullptr || (bitmap != nullptr && !bitmap->IsEmpty());
  if (picture && !ImageTags(out, start, bitmap, rows, params, dir, progress)) {
    failed();
    return 0;
  }
  if (failed()) return 0;

  std::vector<std::uint8_t> block;
  std::uint32_t dirOffset = 0, linkOffset = 0;
  if (!dir.Layout(static_cast<std::uint64_t>(out.Position() - start), link.Old, block, dirOffset, linkOffset)) {
    progress.Fail("the TIFF file would pass 4 GB");
    return 0;
  }
  out.Write(block.data(), static_cast<std::int64_t>(block.size()));
  if (append) {
    out.Seek(start + link.Field);
    out.U32LE(dirOffset);
  } else {
    out.Seek(start);
    out.Text("II");
    out.U16LE(42);
    out.U32LE(dirOffset);
  }
  out.Flush();
  if (failed()) return 0;
  out.Seek(stream.GetSize());
  return append ? link.Directories + 1 : 1;
}

}  // namespace

int TIFFWriteStream(TStream& stream, bool append, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  return WriteDirectory(stream, append, bitmap, nullptr, params, progress);
}

void TIFFWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress) {
  WriteDirectory(stream, false, nullptr, &source, params, progress);
}

bool TIFFUnlinkDirectory(TStream& stream, int index, TProgressRec& progress) {
  const std::int64_t start = stream.GetPosition();
  TLink link;
  const bool found = FindLink(stream, start, index, link, progress);
  // The directory the field points at, when the chain reaches that far (the
  // walk checked that its link can be read).
  std::uint8_t n[2], l[4];
  const bool there = found && link.Old != 0 && ReadAt(stream, start, link.Old, n, 2) &&
                     ReadAt(stream, start, std::int64_t(link.Old) + 2 + 12 * std::int64_t(IELE16(n)), l, 4);
  stream.Seek(start, soBeginning);
  if (!there) return found;
  bool writeFailed = false;
  TIEWriter out(stream, writeFailed);
  out.Seek(start + link.Field);
  out.U32LE(IELE32(l));
  out.Flush();
  out.Seek(start);
  if (writeFailed) progress.Fail("the TIFF directory chain could not be written");
  return !writeFailed;
}

void TIFFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TIFFWriteStream(stream, false, &bitmap, params, progress);
}

void TIFFFrameInsert(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TIFFWriteStream(stream, true, &bitmap, params, progress);
}

}  // namespace pravik
