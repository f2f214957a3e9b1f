#include "codecs/heif/heif.h"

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

void Read(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  std::vector<std::uint8_t> file;
  if (!IEReadRest(stream, file, progress)) return;
  TContext ctx(Heif().heif_context_alloc());
  if (!ctx) {
    progress.Fail("cannot start the HEIF decoder");
    return;
  }
  // Grid tiles decode on this thread, where the decode's allocation cap
  // (below) holds; on libheif's own threads nothing would bound them.
  Heif().heif_context_set_max_decoding_threads(ctx.get(), 0);
  heif_error e = Heif().heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
  if (e.code != heif_error_Ok) {
    progress.Fail(Why(e, "bad HEIF file"));
    return;
  }
  const int count = Heif().heif_context_get_number_of_top_level_images(ctx.get());
  params.SetImageCount(std::max(0, count));
  heif_image_handle* raw = nullptr;
  const int index = params.HEIF_IMAGEINDEX;
  if (index <= 0) {
    e = Heif().heif_context_get_primary_image_handle(ctx.get(), &raw);
  } else if (index < count) {
    // Index 0 is the primary image: the others follow in file order, so that
    // indexes 0 to count - 1 name every image once.
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    Heif().heif_context_get_list_of_top_level_image_IDs(ctx.get(), ids.data(), count);
    heif_item_id primary = 0;
    if (Heif().heif_context_get_primary_image_ID(ctx.get(), &primary).code == heif_error_Ok) {
      const auto at = std::find(ids.begin(), ids.end(), primary);
      if (at != ids.end()) std::rotate(ids.begin(), at, at + 1);
    }
    e = Heif().heif_context_get_image_handle(ctx.get(), ids[static_cast<std::size_t>(index)], &raw);
  } else {
    progress.Fail("HEIF image " + std::to_string(index) + " not found (the file has " + std::to_string(count) + ")");
    return;
  }
  THandle handle(raw);
  if (e.code != heif_error_Ok || !handle) {
    progress.Fail(Why(e, "bad HEIF file"));
    return;
  }
  // The size after the file's rotation and crop: what the decoder delivers.
  const int width = Heif().heif_image_handle_get_width(handle.get()), height = Heif().heif_image_handle_get_height(handle.get());
  const bool alpha = Heif().heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int bits = std::max(8, Heif().heif_image_handle_get_luma_bits_per_pixel(handle.get()));
  params.WIDTH = params.ORIGINALWIDTH = width;
  params.HEIGHT = params.ORIGINALHEIGHT = height;
  params.BITSPERSAMPLE = bits > 8 ? 16 : 8;
  params.SAMPLESPERPIXEL = alpha ? 4 : 3;
  params.FreeColorMap();
  TIECarried carried;
  carried.Exif = IEExifAfterOffset(Metadata(handle.get(), "Exif", nullptr));
  carried.Xmp = Metadata(handle.get(), "mime", "application/rdf+xml");
  const heif_color_profile_type profile = Heif().heif_image_handle_get_color_profile_type(handle.get());
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    carried.Icc.resize(Heif().heif_image_handle_get_raw_color_profile_size(handle.get()));
    if (carried.Icc.empty() || Heif().heif_image_handle_get_raw_color_profile(handle.get(), carried.Icc.data()).code != heif_error_Ok)
      carried.Icc.clear();
  }
  IETakeCarried(params, carried);
  // The decoder turns and crops the picture as the file says; the EXIF
  // orientation of a HEIF file only repeats that, and must not turn it again.
  if (params.EXIF_HASEXIF) params.SetEXIF_Orientation(1);
  if (preview) return;
  if (!IEImageSizeAllowed(width, height, bits > 8 ? 64 : 32)) {
    progress.Fail("HEIF image too large");
    return;
  }
  const heif_chroma chroma = bits > 8 ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                      : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* decoded = nullptr;
  {
    // libheif sizes an overlay's canvas from the overlay's own record, not
    // from the image's size checked above (a 64x48 image asked for 2.4 GB):
    // no single allocation of a decode needs more than a plane of the
    // picture (8 bytes a pixel at most) and some leeway for tiles and the
    // decoders' buffers.
    constexpr std::size_t kLeeway = std::size_t(64) << 20;
    const TAllocationCap cap(kLeeway + std::size_t(width) * std::size_t(height) * 8);
    try {
      e = Heif().heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, nullptr);
    } catch (const std::bad_alloc&) {
      progress.Fail("HEIF image too large");
      return;
    }
  }
  TImage image(decoded);
  if (e.code != heif_error_Ok || !image) {
    const bool noCodec = e.code == heif_error_Unsupported_feature || e.code == heif_error_Unsupported_filetype;
    progress.Fail(Why(e, noCodec ? "this HEIF file's coding is not supported" : "bad HEIF data"));
    return;
  }
  int stride = 0;
  std::uint8_t* plane = Heif().heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const int w = Heif().heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = Heif().heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || w < 1 || h < 1) {
    progress.Fail("bad HEIF data");
    return;
  }
  // The decoded picture becomes the bitmap's rows (10 and 12 bits widened to
  // the full 16-bit range in place): a large picture is held once.
  const int sampleBits = bits > 8 ? std::max(9, Heif().heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved)) : 8;
  heif_image* owned = image.release();
  if (!IEAdoptInterleaved(bitmap, plane, w, h, stride, alpha ? 4 : 3, sampleBits, [owned] { TImageDeleter()(owned); }))
    progress.Fail("not enough memory for the HEIF image");
  params.WIDTH = w;
  params.HEIGHT = h;
  if (!progress.Aborted()) progress.Report(100);
}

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

void AVIFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (Heif.Load(progress) == nullptr) return;
  Write(stream, bitmap, params, progress);
}

}  // namespace pravik
