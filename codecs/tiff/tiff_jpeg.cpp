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
#include "image/convert.h"
#include "imageio/base/limits.h"
#include "imageio/base/stream.h"

namespace pravik {

std::int64_t TIFFDecodeJPEGChunk(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& tables,
                                 int photometric, TIEBitmap& image, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                 std::int64_t h, TIOParamsVals& params, std::string& reason) {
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
  const TIEColorSpace inkSpace = c.saw_Adobe_marker ? iecmsCMYK : iecmsCMYK6;
  std::int64_t done = 0;
  for (; done < rows; ++done) {
    JSAMPROW target = buffer.get();
    JDIMENSION got = 0;
    if (!JpegGuarded(d.err, [&] { got = jpeg_read_scanlines(&c, &target, 1); }) || got != 1) {
      reason = std::string("bad JPEG data in the TIFF file: ") + d.err.message;
      break;
    }
    TRGB* dest = reinterpret_cast<TRGB*>(image.GetScanLine(static_cast<int>(y0 + done))) + x0;
    if (cmyk) IEConvertColorFunction(buffer.get(), inkSpace, dest, iecmsBGR, static_cast<int>(cols), &params);
    else std::memcpy(dest, buffer.get(), static_cast<std::size_t>(cols) * 3);
  }
  if (done == rows && rows < h) reason = "JPEG strip holds fewer rows than the TIFF file says";
  return done;
}

}  // namespace pravik
