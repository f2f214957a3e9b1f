#include "codecs/heif/heif.h"

#include "codecs/heif/heif_direct.h"
#include "codecs/heif/heif_item.h"
#include "codecs/heif/heif_module.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_exif.h"
#include "image/bitmap.h"
#include "imageio/base/allocation_cap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// libheif, loaded by the first HEIF or AVIF file.
const TModuleTable<THeifLib> Heif("heif", PRAVIK_LINKED(pravik_heif_module), "The HEIF and AVIF codec");

struct TContextDeleter {
  void operator()(heif_context* c) const { Heif().heif_context_free(c); }
};
struct THandleDeleter {
  void operator()(heif_image_handle* h) const { Heif().heif_image_handle_release(h); }
};
struct TImageDeleter {
  void operator()(heif_image* i) const { Heif().heif_image_release(i); }
};
struct TEncoderDeleter {
  void operator()(heif_encoder* e) const { Heif().heif_encoder_release(e); }
};
using TContext = std::unique_ptr<heif_context, TContextDeleter>;
using THandle = std::unique_ptr<heif_image_handle, THandleDeleter>;
using TImage = std::unique_ptr<heif_image, TImageDeleter>;

// ---- reading ----------------------------------------------------------------------------------

// libheif's message as the rest of the reason's one line (some of its
// messages end with a newline).
std::string Why(const heif_error& e, const char* what) {
  std::string message = e.message != nullptr ? e.message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return std::string(what) + (message.empty() ? "" : ": " + message);
}

std::vector<std::uint8_t> Metadata(const heif_image_handle* h, const char* type, const char* contentType) {
  const int n = Heif().heif_image_handle_get_number_of_metadata_blocks(h, type);
  if (n <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
  Heif().heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), n);
  for (heif_item_id id : ids) {
    if (contentType != nullptr) {
      const char* ct = Heif().heif_image_handle_get_metadata_content_type(h, id);
      if (ct == nullptr || std::strcmp(ct, contentType) != 0) continue;
    }
    std::vector<std::uint8_t> data(Heif().heif_image_handle_get_metadata_size(h, id));
    if (data.empty() || Heif().heif_image_handle_get_metadata(h, id, data.data()).code != heif_error_Ok) continue;
    return data;
  }
  return {};
}

// The picture a read chose, the file it lies in and libheif's view of it.
// The file is declared first: the context reads it in place and must go
// before it.
struct TPicture {
  std::vector<std::uint8_t> file;
  TContext ctx;
  THandle handle;
  heif_item_id item = 0;
  bool primary = false;
  int width = 0, height = 0, bits = 8;
  bool alpha = false;

  // Once decoded, the picture needs none of them.
  void Release() {
    handle.reset();
    ctx.reset();
    IEReleaseMemory(file);
  }
};

// Opens the picture params.HEIF_IMAGEINDEX names and describes it in params
// (size, samples, image count, profile and metadata). False when that failed
// (progress says why).
bool OpenPicture(TStream& stream, TIOParamsVals& params, TProgressRec& progress, TPicture& picture) {
  if (!IEReadRest(stream, picture.file, progress)) return false;
  if (!HEIFDerivedInputsArePictures(picture.file.data(), picture.file.size())) {
    progress.Fail("bad HEIF file: a picture is made of items that are no pictures");
    return false;
  }
  picture.ctx.reset(Heif().heif_context_alloc());
  heif_context* ctx = picture.ctx.get();
  if (ctx == nullptr) {
    progress.Fail("cannot start the HEIF decoder");
    return false;
  }
  // Grid tiles decode on this thread, where the decode's allocation cap
  // (below) holds; on libheif's own threads nothing would bound them.
  Heif().heif_context_set_max_decoding_threads(ctx, 0);
  heif_error e = Heif().heif_context_read_from_memory_without_copy(ctx, picture.file.data(), picture.file.size(), nullptr);
  if (e.code != heif_error_Ok) {
    progress.Fail(Why(e, "bad HEIF file"));
    return false;
  }
  const int count = Heif().heif_context_get_number_of_top_level_images(ctx);
  params.SetImageCount(std::max(0, count));
  const int index = params.HEIF_IMAGEINDEX;
  if (index >= count && index > 0) {
    progress.Fail("HEIF image " + std::to_string(index) + " not found (the file has " + std::to_string(count) + ")");
    return false;
  }
  heif_item_id primary = 0;
  const bool hasPrimary = Heif().heif_context_get_primary_image_ID(ctx, &primary).code == heif_error_Ok;
  heif_image_handle* raw = nullptr;
  if (index <= 0) {
    e = Heif().heif_context_get_primary_image_handle(ctx, &raw);
    picture.item = primary;
    picture.primary = hasPrimary;
  } else {
    // Index 0 is the primary image: the others follow in file order, so that
    // indexes 0 to count - 1 name every image once.
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    Heif().heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), count);
    if (hasPrimary) {
      const auto at = std::find(ids.begin(), ids.end(), primary);
      if (at != ids.end()) std::rotate(ids.begin(), at, at + 1);
    }
    picture.item = ids[static_cast<std::size_t>(index)];
    picture.primary = hasPrimary && picture.item == primary;
    e = Heif().heif_context_get_image_handle(ctx, picture.item, &raw);
  }
  picture.handle.reset(raw);
  const heif_image_handle* handle = picture.handle.get();
  if (e.code != heif_error_Ok || handle == nullptr) {
    progress.Fail(Why(e, "bad HEIF file"));
    return false;
  }
  // The size after the file's rotation and crop: what the decoder delivers.
  picture.width = Heif().heif_image_handle_get_width(handle);
  picture.height = Heif().heif_image_handle_get_height(handle);
  picture.alpha = Heif().heif_image_handle_has_alpha_channel(handle) != 0;
  picture.bits = std::max(8, Heif().heif_image_handle_get_luma_bits_per_pixel(handle));
  params.WIDTH = params.ORIGINALWIDTH = picture.width;
  params.HEIGHT = params.ORIGINALHEIGHT = picture.height;
  params.BITSPERSAMPLE = picture.bits > 8 ? 16 : 8;
  params.SAMPLESPERPIXEL = picture.alpha ? 4 : 3;
  params.FreeColorMap();
  TIECarried carried;
  carried.Exif = IEExifAfterOffset(Metadata(handle, "Exif", nullptr));
  carried.Xmp = Metadata(handle, "mime", "application/rdf+xml");
  const heif_color_profile_type profile = Heif().heif_image_handle_get_color_profile_type(handle);
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    carried.Icc.resize(Heif().heif_image_handle_get_raw_color_profile_size(handle));
    if (carried.Icc.empty() || Heif().heif_image_handle_get_raw_color_profile(handle, carried.Icc.data()).code != heif_error_Ok)
      carried.Icc.clear();
  }
  IETakeCarried(params, carried);
  // The decoder turns and crops the picture as the file says; the EXIF
  // orientation of a HEIF file only repeats that, and must not turn it again.
  if (params.EXIF_HASEXIF) params.SetEXIF_Orientation(1);
  return true;
}

// The picture decoded into RGB of this chroma; null with progress.Fail when
// that failed.
TImage Decode(const TPicture& picture, heif_chroma chroma, TProgressRec& progress) {
  if (!IEImageSizeAllowed(picture.width, picture.height, picture.bits > 8 ? 64 : 32)) {
    progress.Fail("HEIF image too large");
    return nullptr;
  }
  heif_image* decoded = nullptr;
  heif_error e{};
  {
    // libheif sizes an overlay's canvas from the overlay's own record, not
    // from the image's size checked above (a 64x48 image asked for 2.4 GB):
    // no single allocation of a decode needs more than a plane of the
    // picture (8 bytes a pixel at most) and some leeway for tiles and the
    // decoders' buffers.
    constexpr std::size_t kLeeway = std::size_t(64) << 20;
    const TAllocationCap cap(kLeeway + std::size_t(picture.width) * std::size_t(picture.height) * 8);
    try {
      e = Heif().heif_decode_image(picture.handle.get(), &decoded, heif_colorspace_RGB, chroma, nullptr);
    } catch (const std::bad_alloc&) {
      progress.Fail("HEIF image too large");
      return nullptr;
    }
  }
  TImage image(decoded);
  if (e.code != heif_error_Ok || !image) {
    const bool noCodec = e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype;
    progress.Fail(Why(e, noCodec ? "this HEIF file's coding is not supported" : "bad HEIF data"));
    return nullptr;
  }
  return image;
}

// A picture of coded YCbCr pictures of 8, 10 or 12 bits (one, or a grid's
// tiles) made into RGB rows here, one row when it is wanted, from the planes their
// decoder left (heif_direct.h): a big picture is held once, as it was
// decoded (at 4:2:0 half the size of its RGB rows), a grid one row of tiles
// at a time (all of them when it is turned a quarter). The turn into RGB is
// libheif's for the coded pictures' colour record (HEIFPlanesRow), the
// rotation, mirroring and crop libheif's too (HEIFPlace).
class TYCbCrRows {
 public:
  // Whether item's coded picture may be taken from its decoder as its
  // property describes it (it is checked again once decoded): HEVC beyond
  // 8 bits only at 10 bits 4:2:0 (see HEIFDecodeDirect). Others go to
  // libheif before any decoding here.
  static bool Decodable(const THEIFItem& item) {
    return item.Av1 || item.Bits <= 8 || (item.Bits == 10 && item.Chroma == THEIFChroma::C420);
  }

  // The rows (the first row of tiles decoded), or null when the picture is
  // not one taken this way (other depths, a matrix not matched, a
  // transform libheif would fail on, tiles of another kind, damage the
  // decoder stopped at): libheif decodes it and makes its RGB then, and
  // says what is wrong with it. On success the file moves here; the
  // picture's context is not needed afterwards (Release it).
  // withAlpha: a picture with alpha is taken too (its alpha is Alpha()'s);
  // its file stays where libheif's context reads it, which may be needed
  // after all.
  static std::unique_ptr<TYCbCrRows> Open(TPicture& picture, bool withAlpha = false) {
    // Too large a picture is refused by libheif's way (before any decoding).
    const bool wide = picture.bits > 8;
    if ((picture.alpha && !withAlpha) || !IEImageSizeAllowed(picture.width, picture.height, wide ? 64 : 32)) return nullptr;
    static constexpr struct {
      THEIFChroma coded;
      int shiftX, shiftY;
    } kLayouts[] = {{THEIFChroma::C420, 1, 1}, {THEIFChroma::C422, 1, 0}, {THEIFChroma::C444, 0, 0}};
    const std::vector<std::uint8_t>& file = picture.file;
    const THEIFItem item = HEIFDescribeItem(file.data(), file.size(), picture.item);
    const auto* layout =
        std::find_if(std::begin(kLayouts), std::end(kLayouts), [&](const auto& l) { return l.coded == item.Chroma; });
    // Alpha comes after libheif's transforms, untransformed: not matched.
    if (layout == std::end(kLayouts) || (item.Transformed && (item.Transforms.empty() || picture.alpha))) return nullptr;
    auto rows = std::unique_ptr<TYCbCrRows>(new TYCbCrRows);
    rows->shiftX_ = layout->shiftX;
    rows->shiftY_ = layout->shiftY;
    rows->bits_ = picture.bits;
    if (item.IsGrid) {
      rows->columns_ = item.Grid.Columns;
      // The tiles are placed by their declared size, which every one of
      // them must have.
      for (std::uint32_t id : item.Grid.Tiles) {
        THEIFItem tile = HEIFDescribeItem(file.data(), file.size(), id);
        if (!tile.Single || tile.Transformed || !Decodable(tile) || tile.Chroma != item.Chroma || tile.Av1 != item.Av1 ||
            tile.Width == 0 ||
            (!rows->tiles_.empty() && (tile.Width != rows->tiles_[0].Width || tile.Height != rows->tiles_[0].Height)))
          return nullptr;
        rows->tiles_.push_back(std::move(tile));
      }
    } else if (item.Single && Decodable(item)) {
      rows->tiles_.push_back(item);
    } else {
      return nullptr;
    }
    if (picture.alpha) {
      // One coded picture of the whole picture's size, as libheif takes
      // alpha.
      std::uint32_t alpha = 0;
      if (!HEIFAlphaOf(file.data(), file.size(), picture.item, alpha) || alpha == 0) return nullptr;
      rows->alpha_ = HEIFDescribeItem(file.data(), file.size(), alpha);
      if (!rows->alpha_.Single || rows->alpha_.Transformed || !Decodable(rows->alpha_)) return nullptr;
    }
    if (!rows->DecodeBand(file.data(), 0)) return nullptr;
    // The tiles cover the picture, and chroma samples never straddle two.
    const int across = rows->tileWidth_ * rows->columns_, down = rows->tileHeight_ * rows->Bands();
    const int sourceWidth = item.IsGrid ? static_cast<int>(item.Grid.Width) : across;
    const int sourceHeight = item.IsGrid ? static_cast<int>(item.Grid.Height) : down;
    // (A grid's own size is checked as the picture's was: the file's
    // rotation makes that one another.)
    if (across < sourceWidth || down < sourceHeight || !IEImageSizeAllowed(sourceWidth, sourceHeight, wide ? 64 : 32) ||
        (item.IsGrid && (rows->tileWidth_ % (1 << rows->shiftX_) != 0 || rows->tileHeight_ % (1 << rows->shiftY_) != 0)))
      return nullptr;
    if (!HEIFPlace(sourceWidth, sourceHeight, item.Transforms, wide, rows->place_)) return nullptr;
    // A row of the result that runs down the decoded picture needs every
    // row of tiles, which then must all lie in the picture: a grid naming
    // one tile many times outside it would be held many times over.
    if (rows->place_.Right[1] != 0 && rows->Bands() > 1 &&
        (std::int64_t(rows->Bands() - 1) * rows->tileHeight_ >= sourceHeight ||
         std::int64_t(rows->columns_ - 1) * rows->tileWidth_ >= sourceWidth || !rows->DecodeAll(file.data())))
      return nullptr;
    rows->file_ = std::move(picture.file);
    return rows;
  }

  int Width() const { return place_.Width; }
  int Height() const { return place_.Height; }
  // ie24RGB for 8-bit pictures, ie48RGB (10 and 12 bits widened to 16, as
  // libheif's RGB is taken) for the others.
  TIEPixelFormat Format() const { return bits_ > 8 ? ie48RGB : ie24RGB; }
  bool HasAlpha() const { return alpha_.Single; }

  // After the last row: the alpha picture decoded into bitmap's alpha
  // channel (none when it is opaque throughout), the colour's planes let go
  // first. False when it could not be taken (its decoder failed, another
  // size or depth): libheif decodes the picture then.
  bool Alpha(TIEBitmap& bitmap) {
    tilePlanes_.clear();
    band_ = -1;
    THEIFPlanes p;
    if (!HEIFDecodeDirect(Heif(), file_.data(), alpha_, p, true) || p.Width != Width() || p.Height != Height() ||
        p.Bits != bits_)
      return false;
    TIEBitmap* mask = bitmap.GetAlphaChannel();
    if (mask == nullptr || mask->IsEmpty()) return false;
    bool opaque = true;
    for (int y = 0; y < Height(); ++y) {
      std::uint8_t* row = mask->GetScanLine(y);
      HEIFAlphaRow(p, y, Width(), row);
      opaque = opaque && std::all_of(row, row + Width(), [](std::uint8_t a) { return a == 255; });
    }
    if (opaque) bitmap.RemoveAlphaChannel();
    else mask->AllSet = false;
    return true;
  }

  // Row y in Format(), rows asked for in order; false when a row of tiles
  // could not be decoded.
  bool Row(int y, std::uint8_t* out) {
    const std::size_t pixelBytes = bits_ > 8 ? 6 : 3;
    int x = place_.X0 + y * place_.Down[0], sy = place_.Y0 + y * place_.Down[1];
    const int dx = place_.Right[0], dy = place_.Right[1];
    // Runs of pixels within one tile each.
    for (int done = 0; done < Width();) {
      const int column = x / tileWidth_, band = sy / tileHeight_;
      if (band_ != kAllBands && band != band_ && !DecodeBand(file_.data(), band)) return false;
      const std::size_t at = std::size_t(band_ == kAllBands ? band : 0) * columns_ + std::size_t(column);
      const int tx = x - column * tileWidth_, ty = sy - band * tileHeight_;
      int run = Width() - done;
      if (dx > 0) run = std::min(run, tileWidth_ - tx);
      if (dx < 0) run = std::min(run, tx + 1);
      if (dy > 0) run = std::min(run, tileHeight_ - ty);
      if (dy < 0) run = std::min(run, ty + 1);
      HEIFPlanesRow(tilePlanes_[at], tileMatrices_[at], tx, ty, dx, dy, run, out + std::size_t(done) * pixelBytes);
      done += run;
      x += dx * run;
      sy += dy * run;
    }
    return true;
  }

 private:
  static constexpr int kAllBands = -2;

  TYCbCrRows() = default;

  int Bands() const { return static_cast<int>(tiles_.size()) / columns_; }

  // Decodes the tiles of row `band` (the previous row's planes go first).
  bool DecodeBand(const std::uint8_t* file, int band) {
    tilePlanes_.clear();
    tileMatrices_.clear();
    band_ = -1;
    if (band < 0 || band >= Bands() || !DecodeTiles(file, band)) return false;
    band_ = band;
    return true;
  }

  // Decodes every tile, kept until the picture has been read.
  bool DecodeAll(const std::uint8_t* file) {
    tilePlanes_.clear();
    tileMatrices_.clear();
    band_ = -1;
    for (int band = 0; band < Bands(); ++band)
      if (!DecodeTiles(file, band)) return false;
    band_ = kAllBands;
    return true;
  }

  // Appends the planes of the tiles of row `band`.
  bool DecodeTiles(const std::uint8_t* file, int band) {
    for (int c = 0; c < columns_; ++c) {
      THEIFPlanes p;
      const THEIFItem& tile = tiles_[std::size_t(band) * columns_ + c];
      if (!HEIFDecodeDirect(Heif(), file, tile, p) || p.ShiftX != shiftX_ || p.ShiftY != shiftY_ || p.Bits != bits_ ||
          (tile.Width != 0 && (std::uint32_t(p.Width) != tile.Width || std::uint32_t(p.Height) != tile.Height)) ||
          (!tilePlanes_.empty() && (p.Width != tileWidth_ || p.Height != tileHeight_)))
        return false;
      // libheif turns each coded picture by its own colour record (a
      // grid's tiles by theirs, whatever the grid's says).
      THEIFMatrix matrix;
      if (!HEIFMatrixOf(tile, p, matrix)) return false;
      tileWidth_ = p.Width;
      tileHeight_ = p.Height;
      tilePlanes_.push_back(std::move(p));
      tileMatrices_.push_back(matrix);
    }
    return true;
  }

  std::vector<std::uint8_t> file_;  // the tiles still to decode lie in it
  std::vector<THEIFItem> tiles_;     // row by row (one for a picture that is no grid)
  THEIFItem alpha_;                  // Single when the picture has alpha
  int columns_ = 1, shiftX_ = 0, shiftY_ = 0, bits_ = 8;
  int tileWidth_ = 0, tileHeight_ = 0, band_ = -1;
  THEIFPlacement place_;
  // The decoded row of tiles, or all of them (band_ kAllBands), row by row.
  std::vector<THEIFPlanes> tilePlanes_;
  std::vector<THEIFMatrix> tileMatrices_;
};

// libheif's own RGB, adopted as the bitmap's rows (10 and 12 bits widened to
// the full 16-bit range in place): the picture is held once.
void AdoptRGB(const TPicture& picture, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const bool alpha = picture.alpha, wide = picture.bits > 8;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  TImage image = Decode(picture, chroma, progress);
  if (!image) return;
  int stride = 0;
  std::uint8_t* plane = Heif().heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const int w = Heif().heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = Heif().heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || w < 1 || h < 1) {
    progress.Fail("bad HEIF data");
    return;
  }
  const int sampleBits = wide ? std::max(9, Heif().heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved)) : 8;
  heif_image* owned = image.release();
  if (!IEAdoptInterleaved(bitmap, plane, w, h, stride, alpha ? 4 : 3, sampleBits, [owned] { TImageDeleter()(owned); }))
    progress.Fail("not enough memory for the HEIF image");
  params.WIDTH = w;
  params.HEIGHT = h;
}

void Read(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  TPicture picture;
  if (!OpenPicture(stream, params, progress, picture) || preview) return;
  // A picture with alpha is held as its planes and the bitmap too; the
  // context stays (reading the file rows_ holds) in case its alpha cannot
  // be taken so.
  std::unique_ptr<TYCbCrRows> rows = TYCbCrRows::Open(picture, true);
  if (rows && !rows->HasAlpha()) picture.Release();
  bool whole = rows != nullptr;
  if (whole) {
    if (!bitmap.Allocate(rows->Width(), rows->Height(), rows->Format())) return progress.Fail("not enough memory for the HEIF image");
    for (int y = 0; y < rows->Height() && whole; ++y) whole = rows->Row(y, bitmap.GetScanLine(y));
    if (whole && rows->HasAlpha()) whole = rows->Alpha(bitmap);
    if (!whole && !rows->HasAlpha()) return progress.Fail("bad HEIF data");
    params.WIDTH = rows->Width();
    params.HEIGHT = rows->Height();
  }
  if (!whole) {
    bitmap.FreeImage();
    AdoptRGB(picture, bitmap, params, progress);
  }
  picture.Release();  // before the file rows_ may hold
  if (!progress.Aborted()) progress.Report(100);
}

// The rows of a picture TYCbCrRows turns.
class THEIFRowSource final : public TIERowSource {
 public:
  THEIFRowSource(std::unique_ptr<TYCbCrRows> rows, const TProgressRec& progress)
      : rows_(std::move(rows)), progress_(progress) {
    SetShape(rows_->Width(), rows_->Height(), rows_->Format());
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i)
      if (!rows_->Row(Position() + i, rows[i])) {
        progress_.Fail("bad HEIF data");
        return false;
      }
    return !progress_.Aborted();
  }
  std::unique_ptr<TYCbCrRows> rows_;
  TProgressRec progress_;
};

// ---- writing ----------------------------------------------------------------------------------

heif_error Collect(heif_context*, const void* data, std::size_t size, void* user) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

void Write(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail("there is no image to save");
    return;
  }
  TContext ctx(Heif().heif_context_alloc());
  heif_encoder* rawEncoder = nullptr;
  if (!ctx || Heif().heif_context_get_encoder_for_format(ctx.get(), heif_compression_AV1, &rawEncoder).code != heif_error_Ok) {
    progress.Fail("no AV1 encoder: AVIF cannot be written");
    return;
  }
  std::unique_ptr<heif_encoder, TEncoderDeleter> encoder(rawEncoder);
  const int quality = std::clamp(params.AVIF_QUALITY, 0, 100);
  const bool lossless = quality >= 100;
  if (lossless) {
    Heif().heif_encoder_set_lossless(encoder.get(), 1);
  } else {
    Heif().heif_encoder_set_lossy_quality(encoder.get(), quality);
  }
  Heif().heif_encoder_set_parameter(encoder.get(), "chroma", lossless ? "444" : "420");
  // avifenc's default speed: a batch would wait minutes at the slowest.
  Heif().heif_encoder_set_parameter(encoder.get(), "speed", "6");
  Heif().heif_encoder_set_parameter(encoder.get(), "threads", "2");

  const bool alpha = bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet;
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight(), channels = alpha ? 4 : 3;
  heif_image* rawImage = nullptr;
  if (Heif().heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        &rawImage).code != heif_error_Ok) {
    progress.Fail("not enough memory for the AVIF image");
    return;
  }
  TImage image(rawImage);
  if (Heif().heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, 8).code != heif_error_Ok) {
    progress.Fail("not enough memory for the AVIF image");
    return;
  }
  {
    const std::vector<std::uint8_t> rgb = IEToInterleaved(bitmap, alpha);
    int stride = 0;
    std::uint8_t* plane = Heif().heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
      std::memcpy(plane + std::int64_t(stride) * y, rgb.data() + std::int64_t(y) * w * channels, std::size_t(w) * channels);
  }
  const TIECarried carried = IECarriedOf(params);
  if (!carried.Icc.empty()) Heif().heif_image_set_raw_color_profile(image.get(), "prof", carried.Icc.data(), carried.Icc.size());
  progress.Report(10);
  heif_encoding_options* options = Heif().heif_encoding_options_alloc();
  options->save_alpha_channel = alpha ? 1 : 0;
  // Lossless needs the colours coded as they are (no YCbCr matrix), full range.
  std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(
      lossless ? Heif().heif_nclx_color_profile_alloc() : nullptr, Heif().heif_nclx_color_profile_free);
  if (nclx) {
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
    nclx->full_range_flag = 1;
    Heif().heif_image_set_nclx_color_profile(image.get(), nclx.get());
    options->output_nclx_profile = nclx.get();
  }
  heif_image_handle* rawHandle = nullptr;
  const heif_error e = Heif().heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options, &rawHandle);
  Heif().heif_encoding_options_free(options);
  THandle handle(rawHandle);
  if (e.code != heif_error_Ok) {
    progress.Fail(Why(e, "AVIF encoding failed"));
    return;
  }
  if (!carried.Exif.empty())
    Heif().heif_context_add_exif_metadata(ctx.get(), handle.get(), carried.Exif.data(), static_cast<int>(carried.Exif.size()));
  if (!carried.Xmp.empty())
    Heif().heif_context_add_XMP_metadata(ctx.get(), handle.get(), carried.Xmp.data(), static_cast<int>(carried.Xmp.size()));
  std::vector<std::uint8_t> file;
  heif_writer writer{1, Collect};
  if (Heif().heif_context_write(ctx.get(), &writer, &file).code != heif_error_Ok || progress.Aborted()) {
    progress.Fail("AVIF file could not be assembled");
    return;
  }
  IEWriteAll(stream, file, progress, "AVIF");
}

}  // namespace

void HEIFFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  if (Heif.Load(progress) == nullptr) return;
  Read(stream, bitmap, params, progress, preview);
}

std::unique_ptr<TIERowSource> HEIFOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                           const TProgressRec& progress) {
  TProgressRec own = progress;
  if (Heif.Load(own) == nullptr) return nullptr;
  TPicture picture;
  // A file of several pictures goes whole (its target may hold them all).
  if (!OpenPicture(*stream, params, own, picture) || params.IMAGECOUNT() > 1) return nullptr;
  std::unique_ptr<TYCbCrRows> rows = TYCbCrRows::Open(picture);
  if (!rows) return nullptr;
  picture.Release();
  params.WIDTH = rows->Width();
  params.HEIGHT = rows->Height();
  return std::make_unique<THEIFRowSource>(std::move(rows), own);
}

void AVIFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (Heif.Load(progress) == nullptr) return;
  Write(stream, bitmap, params, progress);
}

}  // namespace pravik
