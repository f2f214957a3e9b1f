// Each JPEG strip or tile is decoded with the JPEG codec's libjpeg glue:
// the JPEGTables stream is read first as an abbreviated tables-only stream,
// then the strip's own abbreviated stream. libjpeg guesses the colour space
// from JFIF and Adobe markers, which TIFF strips rarely carry, so the
// photometric tag sets it. libjpeg calls run inside JpegGuarded frames only.
#include "codecs/tiff/tiff_jpeg.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg_lib.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "imageio/base/limits.h"
#include "imageio/base/stream.h"

namespace pravik {

std::int64_t TIFFDecodeJPEGChunk(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& tables,
                                 int photometric, TIEBitmap& image, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                 std::int64_t h, const TIECMYKProfileTransform& inks, std::string& reason) {
  using jpegio::JpegGuarded;
  jpegio::Decompressor d;
  if (!d.Create()) {
    reason = "cannot start the JPEG decoder";
    return 0;
  }
  jpeg_decompress_struct& c = d.cinfo;
  TReadOnlyMemoryStream tableStream(tables.data(), static_cast<std::int64_t>(tables.size()));
  if (!tables.empty()) {
    d.AttachSource(tableStream);
    if (!JpegGuarded(d.err, [&c] { jpeg_read_header(&c, FALSE); })) {
      reason = "bad JPEG tables in the TIFF file";
      return 0;
    }
  }
  TReadOnlyMemoryStream stripStream(data.data(), static_cast<std::int64_t>(data.size()));
  d.AttachSource(stripStream);
  if (!JpegGuarded(d.err, [&c] { jpeg_read_header(&c, TRUE); })) {
    reason = std::string("bad JPEG data in the TIFF file: ") + d.err.message;
    return 0;
  }
  // The colour space the samples are in, from the photometric tag.
  switch (photometric) {
    case 2:
      if (c.num_components == 3) c.jpeg_color_space = JCS_RGB;
      break;
    case 6:
      if (c.num_components == 3) c.jpeg_color_space = JCS_YCbCr;
      break;
    case 5:
      if (c.num_components == 4) c.jpeg_color_space = JCS_CMYK;
      break;
    case 0:
    case 1:
      if (c.num_components == 1) c.jpeg_color_space = JCS_GRAYSCALE;
      break;
    default:
      break;  // old-style JPEG: libjpeg's own reading
  }
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  if (!cmyk && c.jpeg_color_space != JCS_RGB && c.jpeg_color_space != JCS_YCbCr &&
      c.jpeg_color_space != JCS_GRAYSCALE) {
    reason = "JPEG data in the TIFF file in an unknown colour space";
    return 0;
  }
  c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  // libtiff hands old-style JPEG's subsampled chroma over as it is and
  // repeats it over its block; the same here, so these files look as there.
  if (photometric < 0) c.do_fancy_upsampling = FALSE;
  if (!JpegGuarded(d.err, [&c] { jpeg_start_decompress(&c); })) {
    reason = std::string("bad JPEG data in the TIFF file: ") + d.err.message;
    return 0;
  }
  const std::int64_t outW = c.output_width, outH = c.output_height;
  if (!IEImageSizeAllowed(outW, 1, 8 * c.out_color_components)) {
    reason = "JPEG strip too large";
    return 0;
  }
  const std::int64_t rows = std::min(h, outH), cols = std::min(w, outW);
  auto buffer = std::make_unique<JSAMPLE[]>(static_cast<std::size_t>(outW) * c.out_color_components);
  // TIFF writers store ink amounts; Adobe's JPEG writers store their complement.
  const bool inkAmounts = !c.saw_Adobe_marker;
  std::int64_t done = 0;
  // The row from which libjpeg's flat fill may stand for data that ended
  // early (it decodes a band of rows ahead of the one returned).
  std::int64_t intact = -1;
  for (; done < rows; ++done) {
    JSAMPROW target = buffer.get();
    JDIMENSION got = 0;
    const bool shortBefore = d.err.insufficientData;
    if (!JpegGuarded(d.err, [&] { got = jpeg_read_scanlines(&c, &target, 1); }) || got != 1) {
      reason = std::string("bad JPEG data in the TIFF file: ") + d.err.message;
      break;
    }
    if (!shortBefore && d.err.insufficientData) intact = done;
    TRGB* dest = reinterpret_cast<TRGB*>(image.GetScanLine(static_cast<int>(y0 + done))) + x0;
    if (cmyk) {
      if (inkAmounts)
        for (std::int64_t i = 0; i < 4 * cols; ++i) buffer[i] = static_cast<JSAMPLE>(255 - buffer[i]);
      inks.ToRGB(reinterpret_cast<const TCMYK*>(buffer.get()), dest, static_cast<int>(cols));
    } else std::memcpy(dest, buffer.get(), static_cast<std::size_t>(cols) * 3);
  }
  if (done == rows && intact >= 0) {
    reason = "JPEG data in the TIFF file cut short";
    return intact;
  }
  if (done == rows && rows < h) reason = "JPEG strip holds fewer rows than the TIFF file says";
  return done;
}

void TIFFJPEGPutSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
  const std::size_t len = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
  out.insert(out.end(), body.begin(), body.end());
}

bool TIFFOldJPEGParseHeader(const std::vector<std::uint8_t>& jif, TTIFFOldJPEG& header) {
  const std::size_t n = jif.size();
  if (n < 4 || jif[0] != 0xFF || jif[1] != 0xD8) return false;
  std::size_t at = 2;
  while (at + 1 < n) {
    if (jif[at] != 0xFF) return false;
    const std::uint8_t marker = jif[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) break;
    if (at + 4 > n) return false;
    const std::size_t len = (static_cast<std::size_t>(jif[at + 2]) << 8) | jif[at + 3];
    if (len < 2 || at + 2 + len > n) return false;
    const std::uint8_t* body = jif.data() + at + 4;
    const std::size_t bodyLen = len - 2;
    if (marker == 0xDB || marker == 0xC4 || marker == 0xDD) {
      header.Tables.insert(header.Tables.end(), jif.begin() + static_cast<std::ptrdiff_t>(at),
                           jif.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (bodyLen < 6) return false;
      const std::size_t count = body[5];
      if (count < 1 || bodyLen < 6 + 3 * count) return false;
      header.FrameMarker = marker;
      header.FrameHeight = (body[1] << 8) | body[2];
      header.FrameWidth = (body[3] << 8) | body[4];
      header.Components.clear();
      for (std::size_t k = 0; k < count; ++k) {
        TTIFFOldJPEG::TComponent c;
        c.Id = body[6 + 3 * k];
        c.Sampling = body[7 + 3 * k];
        c.QTable = body[8 + 3 * k];
        header.Components.push_back(c);
      }
    } else if (marker == 0xDA) {
      if (bodyLen < 1 || bodyLen < 1 + 2 * static_cast<std::size_t>(body[0])) return false;
      for (std::size_t k = 0; k < body[0]; ++k)
        for (TTIFFOldJPEG::TComponent& c : header.Components)
          if (c.Id == body[1 + 2 * k]) c.HuffTables = body[2 + 2 * k];
      header.Scan = true;
      break;
    }
    at += 2 + len;
  }
  return true;
}

std::vector<std::uint8_t> TIFFOldJPEGChunkStream(const TTIFFOldJPEG& header, const std::vector<std::uint8_t>& chunk,
                                                 std::int64_t w, std::int64_t h) {
  std::vector<std::uint8_t> out;
  out.reserve(header.Tables.size() + chunk.size() + 64);
  out.push_back(0xFF);
  out.push_back(0xD8);
  out.insert(out.end(), header.Tables.begin(), header.Tables.end());
  if (chunk.size() >= 2 && chunk[0] == 0xFF && chunk[1] == 0xD8) {
    // A stream of its own: its tables, when it has any, come after ours and win.
    out.insert(out.end(), chunk.begin() + 2, chunk.end());
    return out;
  }
  const std::int64_t fw = std::clamp<std::int64_t>(w, 1, 65535), fh = std::clamp<std::int64_t>(h, 1, 65535);
  std::vector<std::uint8_t> frame = {8, static_cast<std::uint8_t>(fh >> 8), static_cast<std::uint8_t>(fh),
                                     static_cast<std::uint8_t>(fw >> 8), static_cast<std::uint8_t>(fw),
                                     static_cast<std::uint8_t>(header.Components.size())};
  std::vector<std::uint8_t> scan = {static_cast<std::uint8_t>(header.Components.size())};
  for (const TTIFFOldJPEG::TComponent& c : header.Components) {
    frame.insert(frame.end(), {c.Id, c.Sampling, c.QTable});
    scan.insert(scan.end(), {c.Id, c.HuffTables});
  }
  scan.insert(scan.end(), {0, 63, 0});
  TIFFJPEGPutSegment(out, header.FrameMarker, frame);
  TIFFJPEGPutSegment(out, 0xDA, scan);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace pravik
