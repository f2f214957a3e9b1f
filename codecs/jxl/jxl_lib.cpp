/*
 * Wraps libjxl's event-driven decoder and encoder over whole files held in memory, reaching every
 * function through the table Jxl. Each entry point first calls Jxl.Load, which gives null with a
 * reason when the library cannot be loaded, so no helper here may call Jxl() before that.
 * Decoders, encoders and their two-thread runners are owned by unique_ptr deleters that call back
 * into the table. Decode loops over decoder events, filling TDecoded as they arrive. Encode and
 * EncodeJPEG set up an encoder and leave the output to Finish. ReconstructJPEG loops like Decode
 * but collects only the JPEG's bytes.
 */
#include "codecs/jxl/jxl_lib.h"

#include "codecs/jxl/jxl_module.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pravik::jxl {

namespace {

// libjxl, loaded by the first JPEG XL file.
const TModuleTable<TLibJxl> Jxl("jxl", PRAVIK_LINKED(pravik_jxl_module), "The JPEG XL codec");

// Used only after Jxl.Load has succeeded; unique_ptr never calls a deleter on null, so a failed
// create needs no guard.
struct TDecoderDeleter {
  void operator()(JxlDecoder* d) const { Jxl().JxlDecoderDestroy(d); }
};
struct TEncoderDeleter {
  void operator()(JxlEncoder* e) const { Jxl().JxlEncoderDestroy(e); }
};
struct TRunnerDeleter {
  void operator()(void* r) const { Jxl().JxlThreadParallelRunnerDestroy(r); }
};
using TRunner = std::unique_ptr<void, TRunnerDeleter>;

// A runner with libjxl's default memory manager and two worker threads; null on failure, which
// every caller tests.
TRunner MakeRunner() { return TRunner(Jxl().JxlThreadParallelRunnerCreate(nullptr, 2)); }

using TEncoder = std::unique_ptr<JxlEncoder, TEncoderDeleter>;

// On success enc and runner are both set and joined, and the caller keeps the runner alive for as
// long as it uses the encoder.
bool StartEncoder(TEncoder& enc, TRunner& runner, std::string& why) {
  if (Jxl.Load(why) == nullptr) return false;
  enc.reset(Jxl().JxlEncoderCreate(nullptr));
  runner = MakeRunner();
  if (!enc || !runner ||
      Jxl().JxlEncoderSetParallelRunner(enc.get(), Jxl().JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS) {
    why = "cannot start the JPEG XL encoder";
    return false;
  }
  return true;
}

// Closes the input and collects the whole file.
bool Finish(TEncoder& enc, std::vector<std::uint8_t>& out, std::string& why) {
  // Closing the input tells the encoder that no more frames or boxes follow, so ProcessOutput can
  // end with JXL_ENC_SUCCESS.
  Jxl().JxlEncoderCloseInput(enc.get());
  out.assign(65536, 0);
  std::uint8_t* next = out.data();
  std::size_t avail = out.size();
  for (;;) {
    const JxlEncoderStatus s = Jxl().JxlEncoderProcessOutput(enc.get(), &next, &avail);
    if (s == JXL_ENC_SUCCESS) break;
    if (s != JXL_ENC_NEED_MORE_OUTPUT) {
      why = "JPEG XL encoding failed";
      return false;
    }
    // The write position is kept as an offset, because resize may move the data; e.g. a full
    // 65536-byte buffer grows to 131072, next points 65536 bytes in, avail is 65536.
    const std::size_t used = static_cast<std::size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  // Trims the unwritten tail, so out holds exactly the file.
  out.resize(static_cast<std::size_t>(next - out.data()));
  return true;
}

// The orientation the file asks for. The decoder turns the picture by it
// and then reports the turned size with orientation 1, so the stored one is
// read from a second look at the header alone.
int StoredOrientation(const std::uint8_t* data, std::size_t size) {
  // A second decoder that keeps the stored orientation; any failure here gives 1, so a bad header
  // cannot stop Decode itself.
  std::unique_ptr<JxlDecoder, TDecoderDeleter> dec(Jxl().JxlDecoderCreate(nullptr));
  if (!dec || Jxl().JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      Jxl().JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS)
    return 1;
  Jxl().JxlDecoderSetInput(dec.get(), data, size);
  Jxl().JxlDecoderCloseInput(dec.get());
  JxlBasicInfo info;
  if (Jxl().JxlDecoderProcessInput(dec.get()) != JXL_DEC_BASIC_INFO ||
      Jxl().JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
    return 1;
  return static_cast<int>(info.orientation);
}

}  // namespace

bool Decode(const std::uint8_t* data, std::size_t size, bool headerOnly,
            const std::function<bool(int, int, int)>& sizeAllowed, TDecoded& out, std::string& why) {
  if (Jxl.Load(why) == nullptr) return false;
  std::unique_ptr<JxlDecoder, TDecoderDeleter> dec(Jxl().JxlDecoderCreate(nullptr));
  TRunner runner = MakeRunner();
  if (!dec || !runner || Jxl().JxlDecoderSetParallelRunner(dec.get(), Jxl().JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) {
    why = "cannot start the JPEG XL decoder";
    return false;
  }
  // Boxes are subscribed even for a header-only read, so EXIF and XMP are collected either way.
  int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX;
  if (!headerOnly) events |= JXL_DEC_FULL_IMAGE;
  if (Jxl().JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS) {
    why = "cannot start the JPEG XL decoder";
    return false;
  }
  // Compressed (brob) boxes come out decompressed, so the Exif and xml types and contents below
  // are the plain ones.
  Jxl().JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE);
  Jxl().JxlDecoderSetInput(dec.get(), data, size);
  Jxl().JxlDecoderCloseInput(dec.get());
  // Rows aligned to four bytes: the bitmap's own row length, so the
  // decoded rows can become the bitmap's without a copy.
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
  std::vector<std::uint8_t> box;
  std::vector<std::uint8_t>* boxTarget = nullptr;
  // The decoder reports only the unused bytes of a box buffer; trimming them leaves exactly the
  // box's contents, which are moved into the field chosen when the box began.
  auto finishBox = [&] {
    if (boxTarget == nullptr) return;
    const std::size_t left = Jxl().JxlDecoderReleaseBoxBuffer(dec.get());
    box.resize(box.size() - left);
    *boxTarget = std::move(box);
    boxTarget = nullptr;
  };
  bool sawInfo = false;
  for (;;) {
    // The input was closed above, so NEED_MORE_INPUT can only mean the file ended early.
    const JxlDecoderStatus s = Jxl().JxlDecoderProcessInput(dec.get());
    if (s == JXL_DEC_ERROR) {
      why = "bad JPEG XL data";
      return false;
    }
    if (s == JXL_DEC_NEED_MORE_INPUT) {
      finishBox();
      if (!sawInfo) {
        why = "JPEG XL file cut short";
        return false;
      }
      // Pixels of a file cut short: what was decoded stays, the rest is 0.
      if (!headerOnly && !out.Pixels.empty()) Jxl().JxlDecoderFlushImage(dec.get());
      why = "JPEG XL file cut short";
      // True with why set: Read in jxl.cpp keeps such a picture and turns why into a warning.
      // Without pixels, or for a header-only read, it is a failure.
      return !headerOnly && !out.Pixels.empty();
    }
    if (s == JXL_DEC_SUCCESS) {
      finishBox();
      return sawInfo;
    }
    if (s == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      if (Jxl().JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) {
        why = "bad JPEG XL header";
        return false;
      }
      sawInfo = true;
      out.Orientation = StoredOrientation(data, size);
      // Width and height are swapped for the orientations from JXL_ORIENT_TRANSPOSE up, the ones
      // that exchange the axes.
      const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
      out.Width = static_cast<int>(turned ? info.ysize : info.xsize);
      out.Height = static_cast<int>(turned ? info.xsize : info.ysize);
      out.Bits = info.bits_per_sample > 8 ? 16 : 8;
      out.Alpha = info.alpha_bits > 0;
      format.num_channels = out.Alpha ? 4 : 3;
      format.data_type = out.Bits == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
      // Checked before NEED_IMAGE_OUT_BUFFER allocates, so a huge header cannot force a huge
      // buffer; the callback in jxl.cpp allows 64 bits per pixel for 16-bit samples and 32
      // otherwise.
      if (!headerOnly && !sizeAllowed(out.Width, out.Height, out.Bits)) {
        why = "JPEG XL image too large";
        return false;
      }
    } else if (s == JXL_DEC_COLOR_ENCODING) {
      std::size_t n = 0;
      // The profile of the pixels as they are decoded, in the format chosen at BASIC_INFO; a
      // failed read leaves Icc empty instead of half filled.
      if (Jxl().JxlDecoderGetICCProfileSize(dec.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, &n) == JXL_DEC_SUCCESS && n > 0) {
        out.Icc.resize(n);
        if (Jxl().JxlDecoderGetColorAsICCProfile(dec.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, out.Icc.data(), n) !=
            JXL_DEC_SUCCESS)
          out.Icc.clear();
      }
    } else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t n = 0;
      if (Jxl().JxlDecoderImageOutBufferSize(dec.get(), &format, &n) != JXL_DEC_SUCCESS) {
        why = "bad JPEG XL data";
        return false;
      }
      // Zero filled, so the parts a cut-short file never reaches stay 0.
      out.Pixels.assign(n, 0);
      if (Jxl().JxlDecoderSetImageOutBuffer(dec.get(), &format, out.Pixels.data(), n) != JXL_DEC_SUCCESS) {
        why = "bad JPEG XL data";
        return false;
      }
    } else if (s == JXL_DEC_BOX) {
      finishBox();
      JxlBoxType type;
      // A box whose type cannot be read is skipped; only Exif and xml boxes get a buffer, so other
      // boxes are not collected.
      if (Jxl().JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) continue;
      if (std::memcmp(type, "Exif", 4) == 0) boxTarget = &out.Exif;
      else if (std::memcmp(type, "xml ", 4) == 0) boxTarget = &out.Xmp;
      if (boxTarget != nullptr) {
        box.assign(65536, 0);
        Jxl().JxlDecoderSetBoxBuffer(dec.get(), box.data(), box.size());
      }
    } else if (s == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
      // A box larger than the buffer: grow it (boxes of metadata are small,
      // but a hostile file gets no more than 16 MB).
      const std::size_t left = Jxl().JxlDecoderReleaseBoxBuffer(dec.get());
      // Bytes already written; the new buffer continues after them.
      const std::size_t used = box.size() - left;
      // At 16 MB the box stops being collected: with boxTarget null, finishBox stores nothing and
      // the field stays empty.
      if (box.size() >= (std::size_t(16) << 20)) {
        boxTarget = nullptr;
        continue;
      }
      box.resize(box.size() * 2);
      // E.g. a full 65536-byte buffer becomes 131072 bytes, handed over from offset 65536 with
      // 65536 bytes free.
      Jxl().JxlDecoderSetBoxBuffer(dec.get(), box.data() + used, box.size() - used);
    } else if (s == JXL_DEC_FULL_IMAGE) {
      // Only the first frame of an animation: the others come with
      // multi-frame loading.
      finishBox();
      return true;
    }
  }
}

bool Encode(const TToEncode& in, std::vector<std::uint8_t>& out, std::string& why) {
  TEncoder enc;
  TRunner runner;
  if (!StartEncoder(enc, runner, why)) return false;
  // Distance 0 or below is lossless, as JXLDistanceForQuality gives it for quality 100.
  const bool lossless = in.Distance <= 0;
  const bool boxes = !in.Exif.empty() || !in.Xmp.empty();
  // Boxes must be enabled before any is added; without metadata none are.
  if (boxes) Jxl().JxlEncoderUseBoxes(enc.get());
  JxlBasicInfo info;
  Jxl().JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(in.Width);
  info.ysize = static_cast<std::uint32_t>(in.Height);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.num_extra_channels = in.Alpha ? 1 : 0;
  info.alpha_bits = in.Alpha ? 8 : 0;
  // With an ICC profile or lossless coding the pixels are coded in their own colour space;
  // otherwise libjxl may convert them for lossy coding.
  info.uses_original_profile = lossless || !in.Icc.empty() ? JXL_TRUE : JXL_FALSE;
  if (Jxl().JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS) {
    why = "JPEG XL encoder refused the picture";
    return false;
  }
  if (in.Alpha) {
    JxlExtraChannelInfo alpha;
    Jxl().JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &alpha);
    alpha.bits_per_sample = 8;
    Jxl().JxlEncoderSetExtraChannelInfo(enc.get(), 0, &alpha);
  }
  bool colour = false;
  // A profile libjxl refuses is replaced by sRGB, as is a missing one.
  if (!in.Icc.empty()) colour = Jxl().JxlEncoderSetICCProfile(enc.get(), in.Icc.data(), in.Icc.size()) == JXL_ENC_SUCCESS;
  if (!colour) {
    JxlColorEncoding srgb;
    Jxl().JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    Jxl().JxlEncoderSetColorEncoding(enc.get(), &srgb);
  }
  JxlEncoderFrameSettings* settings = Jxl().JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (lossless) {
    Jxl().JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  } else {
    // E.g. quality 0 maps to 6.4 + 2.5^6 / 6.25, about 45.5, which is clamped to 25.
    Jxl().JxlEncoderSetFrameDistance(settings, static_cast<float>(std::clamp(in.Distance, 0.01, 25.0)));
  }
  auto addBox = [&](const char* type, const std::vector<std::uint8_t>& data) {
    if (!data.empty()) Jxl().JxlEncoderAddBox(enc.get(), type, data.data(), data.size(), JXL_FALSE);
  };
  if (boxes) {
    // The Exif box starts with the offset of the TIFF header (0 here).
    std::vector<std::uint8_t> exif;
    if (!in.Exif.empty()) {
      exif = {0, 0, 0, 0};
      exif.insert(exif.end(), in.Exif.begin(), in.Exif.end());
    }
    addBox("Exif", exif);
    addBox("xml ", in.Xmp);
    Jxl().JxlEncoderCloseBoxes(enc.get());
  }
  // Alignment 0: rows are taken as packed, with no padding.
  const JxlPixelFormat format{in.Alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // The packed size; e.g. 100 × 50 RGBA is 100 × 50 × 4 = 20000 bytes.
  const std::size_t bytes = std::size_t(in.Width) * in.Height * format.num_channels;
  if (Jxl().JxlEncoderAddImageFrame(settings, &format, in.Pixels, bytes) != JXL_ENC_SUCCESS) {
    why = "JPEG XL encoder refused the picture";
    return false;
  }
  return Finish(enc, out, why);
}

bool EncodeJPEG(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>& out, std::string& why) {
  TEncoder enc;
  TRunner runner;
  if (!StartEncoder(enc, runner, why)) return false;
  // The basic info, colour encoding and orientation come from the JPEG (its
  // EXIF orientation included), so that the picture shows as the JPEG did.
  JxlEncoderFrameSettings* settings = Jxl().JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  // The JPEG metadata must be stored before the frame is added, or the file holds no data to give
  // the JPEG back.
  if (Jxl().JxlEncoderStoreJPEGMetadata(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
      Jxl().JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS) {
    why = "JPEG XL encoder refused the JPEG's coefficients";
    return false;
  }
  return Finish(enc, out, why);
}

bool ReconstructJPEG(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& jpeg, std::string& why) {
  jpeg.clear();
  if (Jxl.Load(why) == nullptr) return false;
  std::unique_ptr<JxlDecoder, TDecoderDeleter> dec(Jxl().JxlDecoderCreate(nullptr));
  TRunner runner = MakeRunner();
  if (!dec || !runner ||
      Jxl().JxlDecoderSetParallelRunner(dec.get(), Jxl().JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
      Jxl().JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) {
    why = "cannot start the JPEG XL decoder";
    return false;
  }
  Jxl().JxlDecoderSetInput(dec.get(), data, size);
  Jxl().JxlDecoderCloseInput(dec.get());
  // The JPEG is about as large as the JPEG XL file; a hostile one gets no
  // more than this.
  const std::size_t budget = std::max<std::size_t>(std::size_t(64) << 20, size * 8);
  bool rebuilding = false;
  std::size_t used = 0;
  for (;;) {
    const JxlDecoderStatus s = Jxl().JxlDecoderProcessInput(dec.get());
    if (s == JXL_DEC_JPEG_RECONSTRUCTION) {
      rebuilding = true;
      // The first buffer is twice the file's size, at least 64 KiB.
      jpeg.assign(std::max<std::size_t>(size * 2, 65536), 0);
      if (Jxl().JxlDecoderSetJPEGBuffer(dec.get(), jpeg.data(), jpeg.size()) != JXL_DEC_SUCCESS) break;
    } else if (s == JXL_DEC_JPEG_NEED_MORE_OUTPUT && jpeg.size() < budget) {
      // The released size is the unwritten tail; writing continues after the used bytes.
      used = jpeg.size() - Jxl().JxlDecoderReleaseJPEGBuffer(dec.get());
      jpeg.resize(std::min(budget, jpeg.size() * 2));
      if (Jxl().JxlDecoderSetJPEGBuffer(dec.get(), jpeg.data() + used, jpeg.size() - used) != JXL_DEC_SUCCESS) break;
    } else if (s == JXL_DEC_FULL_IMAGE && rebuilding) {
      jpeg.resize(jpeg.size() - Jxl().JxlDecoderReleaseJPEGBuffer(dec.get()));
      return true;
    } else {
      // Pixels without reconstruction data, an error, a file cut short.
      break;
    }
  }
  jpeg.clear();
  // The reason tells whether reconstruction data was present at all.
  why = rebuilding ? "the JPEG could not be rebuilt from the JPEG XL file" : "the JPEG XL file holds no JPEG to rebuild";
  return false;
}

}  // namespace pravik::jxl
