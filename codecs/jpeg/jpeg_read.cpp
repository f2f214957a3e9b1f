// JPEG decoding: libjpeg decodes straight into the bitmap's rows (blue,
// green, red order through libjpeg-turbo's extended colour spaces); only CMYK
// into an RGB image and unusual component counts go through one row buffer.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/jpeg/jpeg_private.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/kit.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using namespace jpegio;

namespace {

// How decoded rows reach the bitmap.
enum class RowPath : std::uint8_t {
  kDirect,       // libjpeg's output has the bitmap's layout
  kCMYKToRGB,    // CMYK samples into ie24RGB through the file's profile or the press one
  kFirstToGrey,  // an unknown colour space: the first component as grey
};

struct ColourChoice {
  TIOJPEGColorspace Param;
  int Samples;
};

class JpegReader {
 public:
  JpegReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress) {}

  int Run(TStream* tablesStream, bool headerOnly, bool rawYCbCr, bool invertCMYK, bool dropICCMarkers, int lines,
          bool nativePixelFormat);

  // The row pipeline's steps: Open reads the header and starts the decoder
  // (the record filled as Run fills it, the bitmap left alone), then the
  // rows come one at a time, and Close ends as Run ends.
  // storedColour: three components of 8 bits delivered as stored, no colour
  // transform whatever the markers say (false, nothing failed, for any other
  // picture).
  bool Open(bool nativePixelFormat, bool storedColour = false);
  // The next row into dest (the pixel format's row, unpadded). A row past
  // where libjpeg gave up is 0. False when the user stopped the decoding.
  bool NextRow(std::uint8_t* dest);
  void Close();
  // The end of the data complained (bytes where the end marker belongs, a
  // marker libjpeg does not know): the picture decoded, but from damaged data.
  bool EndComplained() const { return endComplained_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  TIEPixelFormat Format() const { return format_; }
  // ie24RGB rows of one grey component.
  bool Grey() const {
    return format_ == ie24RGB && (path_ == RowPath::kFirstToGrey || d_.cinfo.jpeg_color_space == JCS_GRAYSCALE);
  }

 private:
  bool ReadHeader(TStream* tablesStream);
  void FillParams(bool rawYCbCr, bool nativePixelFormat);
  bool Begin(bool invertCMYK, bool nativePixelFormat);
  bool DecodeRow(std::uint8_t* dest);
  void End(int wanted);
  int Decode(bool invertCMYK, int lines, bool nativePixelFormat);
  void CollectMarkers(bool dropICCMarkers);
  void Finish();
  bool Fail(const char* fallback);
  const char* Reason(const char* fallback) const { return d_.err.message[0] != '\0' ? d_.err.message : fallback; }

  TStream& stream_;
  TIEBitmap& bitmap_;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  Decompressor d_;
  bool started_ = false;
  bool broken_ = false;  // libjpeg stopped with an error while rows were decoded
  bool endComplained_ = false;
  // What Begin chose for the rows.
  int width_ = 0, height_ = 0, components_ = 0;
  TIEPixelFormat format_ = ie24RGB;
  RowPath path_ = RowPath::kDirect;
  bool invertCMYK_ = false;
  std::unique_ptr<JSAMPLE[]> buffer_;
  std::unique_ptr<TIECMYKProfileTransform> cmyk_;
  std::unique_ptr<TIERowProgress> progressRows_;
  int decoded_ = 0;
  // Rows complete before the data ran dry. Multi-scan files read all their
  // data before the first row, so there no row can be named.
  bool dryBeforeRows_ = false;
  int rowsBeforeDry_ = 0;
};

bool JpegReader::Fail(const char* fallback) {
  progress_.Fail(Reason(fallback));
  return false;
}

bool JpegReader::ReadHeader(TStream* tablesStream) {
  if (!d_.Create()) return Fail("cannot start the JPEG decoder");
  jpeg_decompress_struct& c = d_.cinfo;
  if (tablesStream != nullptr && tablesStream != &stream_) {
    d_.AttachSource(*tablesStream);
    if (!JpegGuarded(d_.err, [&c] { jpeg_read_header(&c, FALSE); })) return Fail("bad JPEG tables");
  }
  d_.AttachSource(stream_);
  const bool ok = JpegGuarded(d_.err, [&c] {
    jpeg_save_markers(&c, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&c, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&c, TRUE);
  });
  if (!ok) return Fail("bad JPEG header");
  if (d_.src.emptyAtStart) return Fail("empty JPEG stream");
  return true;
}

void JpegReader::FillParams(bool rawYCbCr, bool nativePixelFormat) {
  jpeg_decompress_struct& c = d_.cinfo;
  params_.BITSPERSAMPLE = 8;
  // The file's colour space: how the record names it, its samples, and what
  // libjpeg is asked to deliver (blue-green-red rows straight into ie24RGB).
  static constexpr struct {
    J_COLOR_SPACE File;
    TIOJPEGColorspace Record;
    int Samples;
    J_COLOR_SPACE Out;
  } kSpaces[] = {
      {JCS_GRAYSCALE, ioJPEG_GRAYLEV, 1, JCS_EXT_BGR},  // libjpeg-turbo spreads grey to three channels itself
      {JCS_RGB, ioJPEG_RGB, 3, JCS_EXT_BGR},
      {JCS_YCbCr, ioJPEG_YCbCr, 3, JCS_EXT_BGR},
      {JCS_CMYK, ioJPEG_CMYK, 4, JCS_CMYK},
      {JCS_YCCK, ioJPEG_YCbCrK, 4, JCS_CMYK},
  };
  c.out_color_space = JCS_UNKNOWN;  // other spaces: the components as stored
  for (const auto& space : kSpaces)
    if (space.File == c.jpeg_color_space) {
      params_.JPEG_COLORSPACE = space.Record;
      params_.SAMPLESPERPIXEL = space.Samples;
      c.out_color_space = space.Out;
    }
  if (c.jpeg_color_space == JCS_GRAYSCALE && nativePixelFormat) c.out_color_space = JCS_GRAYSCALE;
  if (c.jpeg_color_space == JCS_YCbCr && rawYCbCr) c.out_color_space = JCS_YCbCr;
  c.dct_method = JpegDctMethod(params_.JPEG_DCTMETHOD);

  // Resolution: unit 0 gives the aspect numbers (usually 1 x 1; the front
  // replaces values below 2 with its default), unit 2 dots per centimetre.
  if (c.density_unit == 2) {
    params_.SetDpiX(static_cast<int>(c.X_density * 2.54));
    params_.SetDpiY(static_cast<int>(c.Y_density * 2.54));
  } else {
    params_.SetDpiX(c.X_density);
    params_.SetDpiY(c.Y_density);
  }

  params_.FreeColorMap();
  params_.JPEG_PROGRESSIVE = c.progressive_mode != 0;
  params_.ORIGINALWIDTH = static_cast<std::int32_t>(c.image_width);
  params_.ORIGINALHEIGHT = static_cast<std::int32_t>(c.image_height);

  int denom = 1;
  switch (params_.JPEG_SCALE) {
    case ioJPEG_HALF: denom = 2; break;
    case ioJPEG_QUARTER: denom = 4; break;
    case ioJPEG_EIGHTH: denom = 8; break;
    case ioJPEG_AUTOCALC:
      if (params_.WIDTH > 0 && params_.HEIGHT > 0) {
        for (int d : {8, 4, 2, 1}) {
          if (static_cast<std::int64_t>(c.image_width / d) >= params_.WIDTH &&
              static_cast<std::int64_t>(c.image_height / d) >= params_.HEIGHT) {
            denom = d;
            break;
          }
        }
      }
      break;
    default: break;
  }
  c.scale_num = 1;
  c.scale_denom = static_cast<unsigned>(denom);
  params_.JPEG_SCALE_USED = denom;
}

bool JpegReader::Begin(bool invertCMYK, bool nativePixelFormat) {
  jpeg_decompress_struct& c = d_.cinfo;
  if (!JpegGuarded(d_.err, [&c] { jpeg_calc_output_dimensions(&c); })) return Fail("bad JPEG header");
  width_ = static_cast<int>(c.output_width);
  height_ = static_cast<int>(c.output_height);
  components_ = c.out_color_components;
  invertCMYK_ = invertCMYK;

  if (c.out_color_space == JCS_GRAYSCALE) {
    format_ = ie8g;
  } else if (c.out_color_space == JCS_CMYK) {
    if (nativePixelFormat) format_ = ieCMYK;
    else path_ = RowPath::kCMYKToRGB;
  } else if (c.out_color_space == JCS_UNKNOWN) {
    format_ = nativePixelFormat ? ie8g : ie24RGB;
    path_ = RowPath::kFirstToGrey;
  }
  // A header must not make us reserve more than the cap allows.
  if (!IEImageSizeAllowed(width_, height_, std::max(IEPixelFormatBits[format_], 8 * components_)))
    return Fail("JPEG image too large");
  // Huffman-coded data spends at least a bit on every 8 x 8 block of its first
  // scan, so a few hundred bytes cannot hold a huge image: refuse before the
  // pixels are reserved (arithmetic coding can be denser and is let through).
  // Shortest coding: a bit per 8 x 8 block. Images up to 32 M pixels always pass.
  const std::int64_t pixels = std::int64_t(c.image_width) * c.image_height;
  if (!c.arith_code && !IEDataCanHold(stream_.GetSize(), pixels / 512, pixels, std::int64_t(32) << 20))
    return Fail("JPEG data far too short for the image size");

  if (!JpegGuarded(d_.err, [&c] { jpeg_start_decompress(&c); })) return Fail("bad JPEG data");
  started_ = true;
  params_.WIDTH = width_;
  params_.HEIGHT = height_;
  if (path_ != RowPath::kDirect) buffer_ = std::make_unique<JSAMPLE[]>(static_cast<std::size_t>(width_) * components_);
  if (path_ == RowPath::kCMYKToRGB) cmyk_ = IECMYKToSRGB(params_);
  progressRows_ = std::make_unique<TIERowProgress>(progress_, height_);
  dryBeforeRows_ = d_.err.insufficientData;
  rowsBeforeDry_ = height_;
  return true;
}

bool JpegReader::DecodeRow(std::uint8_t* dest) {
  jpeg_decompress_struct& c = d_.cinfo;
  JSAMPROW target = path_ == RowPath::kDirect ? dest : buffer_.get();
  JDIMENSION got = 0;
  const bool dryBefore = d_.err.insufficientData;
  if (!JpegGuarded(d_.err, [&] { got = jpeg_read_scanlines(&c, &target, 1); }) || got != 1) {
    broken_ = true;
    return false;
  }
  // libjpeg decodes a band of rows ahead of the one returned: the rows from
  // here on may hold the flat fill.
  if (!dryBefore && d_.err.insufficientData && !dryBeforeRows_) rowsBeforeDry_ = decoded_;
  const int width = width_, components = components_;
  switch (path_) {
    case RowPath::kDirect:
      if (invertCMYK_ && format_ == ieCMYK)
        for (int i = 0; i < 4 * width; ++i) dest[i] = static_cast<std::uint8_t>(255 - dest[i]);
      break;
    case RowPath::kCMYKToRGB:
      if (invertCMYK_)
        for (int i = 0; i < 4 * width; ++i) buffer_[i] = static_cast<JSAMPLE>(255 - buffer_[i]);
      cmyk_->ToRGB(reinterpret_cast<const TCMYK*>(buffer_.get()), reinterpret_cast<TRGB*>(dest), width);
      break;
    case RowPath::kFirstToGrey:
      if (format_ == ie8g) {
        for (int x = 0; x < width; ++x) dest[x] = buffer_[static_cast<std::size_t>(x) * components];
      } else {
        for (int x = 0; x < width; ++x) std::memset(dest + 3 * x, buffer_[static_cast<std::size_t>(x) * components], 3);
      }
      break;
  }
  ++decoded_;
  return true;
}

void JpegReader::End(int wanted) {
  if (broken_) {
    // The rows decoded before libjpeg gave up are kept; the rest stay 0.
    progress_.RowsMissing(Reason("bad JPEG data"), decoded_, height_);
  } else if (decoded_ < wanted) {
    progress_.Fail("JPEG decoding stopped");
  } else if (d_.src.ranDry && d_.err.insufficientData) {
    // The data ended before the image did: what was there is kept, the rest
    // is libjpeg's flat fill, and the caller learns the file is incomplete.
    progress_.RowsMissing("truncated JPEG data", rowsBeforeDry_, height_);
  }
}

int JpegReader::Decode(bool invertCMYK, int lines, bool nativePixelFormat) {
  if (!Begin(invertCMYK, nativePixelFormat)) return 0;
  bitmap_.ForceReallocate = true;  // rows the decoder does not reach stay 0
  if (!bitmap_.Allocate(width_, height_, format_)) return Fail("not enough memory for the JPEG image"), 0;
  const int wanted = lines < 0 ? height_ : std::min(lines, height_);
  while (decoded_ < wanted) {
    if (!DecodeRow(bitmap_.GetScanLine(decoded_))) break;
    if (!progressRows_->Done(decoded_)) break;
  }
  End(wanted);
  return decoded_;
}

bool JpegReader::Open(bool nativePixelFormat, bool storedColour) {
  if (!ReadHeader(nullptr)) return false;
  FillParams(false, nativePixelFormat);
  if (storedColour) {
    jpeg_decompress_struct& c = d_.cinfo;
    if (c.num_components != 3 || c.data_precision != 8) return false;
    // YCbCr to YCbCr is libjpeg's plain copy of the upsampled components.
    c.jpeg_color_space = c.out_color_space = JCS_YCbCr;
    // Chroma halved only vertically: the containers' usual decoders (IJG's
    // 6b, inside GDCM and DCMTK) repeat its rows where libjpeg-turbo
    // interpolates them; without any other upsampling to keep smooth, it is
    // repeated here too.
    bool onlyVertical = true;
    for (int i = 0; i < c.num_components; ++i) {
      const jpeg_component_info& k = c.comp_info[i];
      if (k.h_samp_factor != c.max_h_samp_factor || (k.v_samp_factor != c.max_v_samp_factor && 2 * k.v_samp_factor != c.max_v_samp_factor))
        onlyVertical = false;
    }
    if (onlyVertical) c.do_fancy_upsampling = FALSE;
  }
  if (!Begin(false, nativePixelFormat)) return false;
  // The writer takes the record before the first row: the markers are all
  // read by now (a multi-scan file's with its data), as Run finds them.
  CollectMarkers(true);
  return true;
}

bool JpegReader::NextRow(std::uint8_t* dest) {
  if (broken_ || !DecodeRow(dest)) {
    std::memset(dest, 0, static_cast<std::size_t>(IEBitmapRowLen(width_, IEPixelFormatBits[format_], 8)));
    return true;
  }
  return progressRows_->Done(decoded_);
}

void JpegReader::Close() {
  End(height_);
  Finish();
}

void JpegReader::CollectMarkers(bool dropICCMarkers) {
  TIEMarkerList& list = params_.JPEG_MARKERLIST;
  list.Clear();
  bool firstAPP0 = true;
  for (jpeg_saved_marker_ptr m = d_.cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 && firstAPP0) {
      firstAPP0 = false;
      // The JFIF header is the writer's own; any other APP0 is data we keep.
      if (m->data_length >= 5 && std::memcmp(m->data, "JFIF\0", 5) == 0) continue;
    }
    list.AddMarker(static_cast<std::uint8_t>(m->marker), m->data, static_cast<int>(m->data_length));
  }
  // A profile already applied to the pixels must not travel on with them.
  if (dropICCMarkers && params_.INPUTICC && params_.INPUTICC->Applied) {
    for (int i = list.GetCount() - 1; i >= 0; --i)
      if (list.GetMarkerType(i) == JPEG_APP0 + 2) list.DeleteMarker(i);
  }
}

int JpegReader::Run(TStream* tablesStream, bool headerOnly, bool rawYCbCr, bool invertCMYK, bool dropICCMarkers,
                    int lines, bool nativePixelFormat) {
  int rows = 0;
  if (ReadHeader(tablesStream)) {
    FillParams(rawYCbCr, nativePixelFormat);
    if (headerOnly) {
      params_.WIDTH = params_.ORIGINALWIDTH;
      params_.HEIGHT = params_.ORIGINALHEIGHT;
    } else {
      rows = Decode(invertCMYK, lines, nativePixelFormat);
    }
  }
  CollectMarkers(dropICCMarkers);
  Finish();
  return rows;
}

void JpegReader::Finish() {
  if (started_ && !broken_ && !progress_.Aborted()) {
    jpeg_decompress_struct& c = d_.cinfo;
    const int warningsBefore = d_.err.warnings;
    // Reads on to the end marker; its complaints (a missing EOI, say) are
    // warnings at most and change nothing about the image.
    if (!JpegGuarded(d_.err, [&c] { jpeg_finish_decompress(&c); })) {
      endComplained_ = true;
      d_.err.warnings = warningsBefore;
    }
    endComplained_ = endComplained_ || d_.err.warnings > warningsBefore;
  }
  if (d_.err.warnings > 0) {
    params_.JPEG_WARNINGTOT = d_.err.warnings;
    params_.JPEG_WARNINGCODE = d_.err.lastWarning;
  }
}

}  // namespace

J_DCT_METHOD jpegio::JpegDctMethod(TIOJPEGDctMethod method) {
  switch (method) {
    case ioJPEG_IFAST: return JDCT_IFAST;
    case ioJPEG_FLOAT: return JDCT_FLOAT;
    default: return JDCT_ISLOW;
  }
}

int ReadJPegStream(TStream& stream, TStream* tablesStream, TIEBitmap& bitmap, TIOParamsVals& params,
                   TProgressRec& progress, bool headerOnly, bool rawYCbCr, bool loadMetadata, bool invertCMYK,
                   bool dropICCMarkers, bool readICC, int lines, bool nativePixelFormat) {
  if (params.JPEG_GETEXIFTHUMBNAIL() && !headerOnly) {
    // Thumbnail mode: the EXIF thumbnail when the file has one, else the
    // picture itself.
    const std::int64_t pos = stream.GetPosition();
    const int width = params.WIDTH, height = params.HEIGHT;
    params.EXIF_THUMBNAIL = nullptr;
    params.SetJPEG_GetExifThumbnail(false);
    TIEBitmap header;
    TProgressRec quiet;
    ReadJPegStream(stream, nullptr, header, params, quiet, true, false, true, false, dropICCMarkers, false, -1, false);
    params.SetJPEG_GetExifThumbnail(true);
    stream.Seek(pos, soBeginning);
    if (params.EXIF_THUMBNAIL && !params.EXIF_THUMBNAIL->IsEmpty()) {
      bitmap.Assign(*params.EXIF_THUMBNAIL);
      return 0;
    }
    params.WIDTH = width;
    params.HEIGHT = height;
    params.ORIGINALWIDTH = width;
    params.ORIGINALHEIGHT = height;
  }
  params.JPEG_WARNINGTOT = 0;
  params.JPEG_WARNINGCODE = 0;
  const std::int64_t start = JpegTryStream(stream);
  if (start < 0) {
    progress.Fail("not a JPEG file");
    return 0;
  }
  stream.Seek(start, soBeginning);
  if (readICC) IEGetJpegICC(stream, params);

  int rows = 0;
  {
    JpegReader reader(stream, bitmap, params, progress);
    rows = reader.Run(tablesStream, headerOnly, rawYCbCr, invertCMYK, dropICCMarkers, lines, nativePixelFormat);
  }
  if (loadMetadata) JpegLoadMetadata(params);
  return rows;
}

// ---- rows in order ---------------------------------------------------------------------------
namespace {

class JpegRowSource final : public TIERowSource {
 public:
  // params null: the reader fills a record of its own.
  JpegRowSource(std::unique_ptr<TStream> stream, TIOParamsVals* params, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress), reader_(*stream_, unused_, params != nullptr ? *params : own_, progress_) {}

  bool Open(bool nativePixelFormat, bool storedColour = false) {
    if (!reader_.Open(nativePixelFormat, storedColour)) return false;
    stored_ = storedColour;
    SetShape(reader_.Width(), reader_.Height(), reader_.Format());
    SetGrey(reader_.Grey());
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i)
      if (!reader_.NextRow(rows[i])) return progress_.Fail("JPEG decoding stopped"), false;
    // After the last row the reader says what was missing; a file from which
    // no row came fails as the whole-picture reader fails it. A frame stored
    // in another format's file (a DICOM frame) also says when the decoder
    // met damaged data on the way, as that format's own decoders do.
    if (Position() + count == Height()) {
      reader_.Close();
      if (stored_ && (own_.JPEG_WARNINGTOT > 0 || reader_.EndComplained()) && !progress_.Aborted())
        progress_.Warn("damaged JPEG data");
    }
    return !progress_.Aborted();
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TIEBitmap unused_;  // the reader's bitmap, never allocated here
  TIOParamsVals own_;
  JpegReader reader_;
  bool stored_ = false;
};

}  // namespace

std::unique_ptr<TIERowSource> JPEGOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                           const TProgressRec& progress) {
  if (params.JPEG_GETEXIFTHUMBNAIL()) return nullptr;  // the thumbnail is read whole
  params.JPEG_WARNINGTOT = 0;
  params.JPEG_WARNINGCODE = 0;
  const std::int64_t start = JpegTryStream(*stream);
  if (start < 0) return progress.Fail("not a JPEG file"), nullptr;
  stream->Seek(start, soBeginning);
  IEGetJpegICC(*stream, params);
  auto source = std::make_unique<JpegRowSource>(std::move(stream), &params, progress);
  if (!source->Open(params.ISNATIVEPIXELFORMAT)) return nullptr;
  JpegLoadMetadata(params);
  // A picture the reader would turn needs all of it first.
  const int orientation = params.EXIF_ORIENTATION();
  if (params.EXIF_HASEXIF && params.JPEG_ENABLEADJUSTORIENTATION && orientation > 1 && orientation <= 8)
    return nullptr;
  return source;
}

std::unique_ptr<TIERowSource> JPEGOpenStoredRows(std::unique_ptr<TStream> stream, const TProgressRec& progress) {
  const std::int64_t start = JpegTryStream(*stream);
  if (start < 0) return progress.Fail("not a JPEG file"), nullptr;
  stream->Seek(start, soBeginning);
  auto source = std::make_unique<JpegRowSource>(std::move(stream), nullptr, progress);
  if (!source->Open(false, true)) return nullptr;
  return source;
}

}  // namespace pravik
