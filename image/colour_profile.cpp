// An image's own RGB profile: turned into sRGB for targets that cannot carry
// it, with a transform made per image (lcms2 caches nothing between profiles).
//
// CMYK through the embedded press profile and lcms2's sRGB profile, with
// 16-bit channels. Created once, on the first conversion that wants it, and
// kept for the life of the process; the command line converts files on
// several threads, so creation goes through a function-local static.
// A file's own CMYK profile goes through the same row code, with a
// transform made for that image.
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/colour.h"

namespace pravik {

// Written at configure time (cmake/EmbedProfile.cmake); size 0 when the
// profile was not there.
extern const std::uint8_t IECMYKPROFILE[];
extern const std::size_t IECMYKPROFILE_SIZE;
extern const std::size_t IECMYKPROFILE_RAW_SIZE;

namespace {

// Pixels per cmsDoTransform call: big enough to amortise the call, small
// enough for the stack.
constexpr int kChunk = 1024;

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

class CMYKTransforms {
 public:
  CMYKTransforms() {
    if (IECMYKPROFILE_SIZE == 0 || IECMYKPROFILE_RAW_SIZE == 0) return;
    std::vector<std::uint8_t> raw(IECMYKPROFILE_RAW_SIZE);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, IECMYKPROFILE, static_cast<uLong>(IECMYKPROFILE_SIZE)) != Z_OK ||
        rawSize != raw.size())
      return;
    Profile cmyk(cmsOpenProfileFromMem(raw.data(), static_cast<cmsUInt32Number>(raw.size())));
    Profile srgb(cmsCreate_sRGBProfile());
    if (!cmyk || !srgb || cmsGetColorSpace(cmyk.get()) != cmsSigCmykData) return;
    // lcms2 keeps a private copy of the one-pixel cache per call, so one
    // transform may be used by several threads at once.
    toRGB_ = cmsCreateTransform(cmyk.get(), TYPE_CMYK_16, srgb.get(), TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    fromRGB_ = cmsCreateTransform(srgb.get(), TYPE_RGB_16, cmyk.get(), TYPE_CMYK_16, INTENT_PERCEPTUAL, 0);
    if (!toRGB_ || !fromRGB_)
      Release();
    else
      raw_ = std::move(raw);
  }
  ~CMYKTransforms() { Release(); }
  CMYKTransforms(const CMYKTransforms&) = delete;
  CMYKTransforms& operator=(const CMYKTransforms&) = delete;

  bool Ok() const { return toRGB_ != nullptr && fromRGB_ != nullptr; }
  cmsHTRANSFORM ToRGB() const { return toRGB_; }
  cmsHTRANSFORM FromRGB() const { return fromRGB_; }
  const std::vector<std::uint8_t>& Raw() const { return raw_; }

 private:
  void Release() {
    if (toRGB_) cmsDeleteTransform(toRGB_);
    if (fromRGB_) cmsDeleteTransform(fromRGB_);
    toRGB_ = fromRGB_ = nullptr;
  }
  cmsHTRANSFORM toRGB_ = nullptr;
  cmsHTRANSFORM fromRGB_ = nullptr;
  std::vector<std::uint8_t> raw_;  // the profile itself, for files made through it
};

const CMYKTransforms& Transforms() {
  static const CMYKTransforms transforms;
  return transforms;
}

// CMYK rows through a transform from a CMYK profile to sRGB (16-bit channels).
void CMYKToRGBRows(cmsHTRANSFORM transform, const TCMYK* src, TRGB* dst, int count) {
  std::uint16_t in[kChunk * 4], out[kChunk * 3];
  for (int done = 0; done < count;) {
    const int n = std::min(kChunk, count - done);
    // The whole chunk is read before any of it is written: src and dst may
    // share a buffer.
    for (int i = 0; i < n; ++i) {
      const TCMYK p = src[done + i];
      in[4 * i + 0] = static_cast<std::uint16_t>((255 - p.c) * 257);
      in[4 * i + 1] = static_cast<std::uint16_t>((255 - p.m) * 257);
      in[4 * i + 2] = static_cast<std::uint16_t>((255 - p.y) * 257);
      in[4 * i + 3] = static_cast<std::uint16_t>((255 - p.k) * 257);
    }
    cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(n));
    for (int i = 0; i < n; ++i)
      dst[done + i] = CreateRGB(static_cast<std::uint8_t>(out[3 * i] >> 8), static_cast<std::uint8_t>(out[3 * i + 1] >> 8),
                                static_cast<std::uint8_t>(out[3 * i + 2] >> 8));
    done += n;
  }
}

}  // namespace

bool IECMYKProfileAvailable() { return Transforms().Ok(); }

const std::vector<std::uint8_t>& IECMYKProfileBytes() { return Transforms().Raw(); }

bool IECMYKProfileToRGB(const TCMYK* src, TRGB* dst, int count) {
  const CMYKTransforms& t = Transforms();
  if (!t.Ok()) return false;
  CMYKToRGBRows(t.ToRGB(), src, dst, count);
  return true;
}

bool IECMYKProfileFromRGB(const TRGB* src, TCMYK* dst, int count) {
  const CMYKTransforms& t = Transforms();
  if (!t.Ok()) return false;
  std::uint16_t in[kChunk * 3], out[kChunk * 4];
  for (int done = 0; done < count;) {
    const int n = std::min(kChunk, count - done);
    for (int i = 0; i < n; ++i) {
      const TRGB p = src[done + i];
      in[3 * i + 0] = static_cast<std::uint16_t>(p.r * 257);
      in[3 * i + 1] = static_cast<std::uint16_t>(p.g * 257);
      in[3 * i + 2] = static_cast<std::uint16_t>(p.b * 257);
    }
    cmsDoTransform(t.FromRGB(), in, out, static_cast<cmsUInt32Number>(n));
    auto store = [](std::uint16_t ink) { return static_cast<std::uint8_t>((ink >> 8) ^ 255); };
    for (int i = 0; i < n; ++i)
      dst[done + i] = TCMYK{store(out[4 * i]), store(out[4 * i + 1]), store(out[4 * i + 2]), store(out[4 * i + 3])};
    done += n;
  }
  return true;
}

namespace {

// lcms2's default error handler prints nothing: a profile it cannot read is
// the caller's warning.
Profile OpenQuietly(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 128) return Profile();
  return Profile(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
}

bool DescribesSRGB(cmsHPROFILE profile) {
  char text[256] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return std::strstr(text, "sRGB") != nullptr;
}

struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};

}  // namespace

bool IEProfileIsUsable(const std::uint8_t* profile, std::size_t size) {
  // lcms2 reads tags only when a transform needs them: build one to know.
  const Profile source = OpenQuietly(profile, size);
  if (!source) return false;
  if (cmsGetColorSpace(source.get()) != cmsSigRgbData) return true;
  const Profile srgb(cmsCreate_sRGBProfile());
  const std::unique_ptr<void, TransformCloser> transform(
      cmsCreateTransform(source.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
  return static_cast<bool>(transform);
}

bool IEProfileIsSRGB(const std::uint8_t* profile, std::size_t size) {
  const Profile p = OpenQuietly(profile, size);
  return p && DescribesSRGB(p.get());
}

TIECMYKProfileTransform::TIECMYKProfileTransform(const std::uint8_t* profile, std::size_t size) {
  const Profile cmyk = OpenQuietly(profile, size);
  if (!cmyk || cmsGetColorSpace(cmyk.get()) != cmsSigCmykData) return;
  const Profile srgb(cmsCreate_sRGBProfile());
  // The same intent as the press profile's: a file's profile only changes
  // which device the inks are of.
  transform_ = cmsCreateTransform(cmyk.get(), TYPE_CMYK_16, srgb.get(), TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
}

TIECMYKProfileTransform::~TIECMYKProfileTransform() {
  if (transform_) cmsDeleteTransform(transform_);
}

void TIECMYKProfileTransform::ToRGB(const TCMYK* src, TRGB* dst, int count) const {
  if (transform_) CMYKToRGBRows(transform_, src, dst, count);
  else IECMYK2RGBRow(src, dst, count);
}

TIEProfileResult TIESRGBTransform::Open(const std::uint8_t* profile, std::size_t size, TIEPixelFormat format) {
  transform_.reset();
  format_ = format;
  if (format != ie24RGB && format != ie48RGB) return TIEProfileResult::NothingToDo;
  const Profile source = OpenQuietly(profile, size);
  if (!source) return TIEProfileResult::Rejected;
  if (cmsGetColorSpace(source.get()) != cmsSigRgbData || DescribesSRGB(source.get()))
    return TIEProfileResult::NothingToDo;
  const Profile srgb(cmsCreate_sRGBProfile());
  // Relative colorimetric keeps every colour sRGB can show exactly where it
  // was and clips the rest; most camera and phone profiles (Display P3, Adobe
  // RGB) are matrix profiles without perceptual tables, where lcms2 would use
  // the colorimetric mapping anyway. Black-point compensation keeps the
  // shadows of profiles whose black is not zero from going flat.
  const cmsUInt32Number type = format == ie24RGB ? TYPE_BGR_8 : TYPE_RGB_16;
  transform_.reset(cmsCreateTransform(source.get(), type, srgb.get(), type, INTENT_RELATIVE_COLORIMETRIC,
                                      cmsFLAGS_BLACKPOINTCOMPENSATION));
  return transform_ ? TIEProfileResult::Transformed : TIEProfileResult::Rejected;
}

void TIESRGBTransform::Row(const std::uint8_t* src, std::uint8_t* dst, int width) const {
  cmsDoTransform(transform_.get(), src, dst, static_cast<cmsUInt32Number>(width));
}

void TIESRGBTransform::Closer::operator()(void* t) const { cmsDeleteTransform(t); }

TIEProfileResult IEProfileToSRGB(const std::uint8_t* profile, std::size_t size, TIEBitmap& bitmap) {
  if (bitmap.IsEmpty()) return TIEProfileResult::NothingToDo;
  const TIEPixelFormat format = bitmap.GetPixelFormat();
  TIESRGBTransform transform;
  const TIEProfileResult result = transform.Open(profile, size, format);
  if (result != TIEProfileResult::Transformed) return result;
  const int width = bitmap.GetWidth();
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (format == ie24RGB ? 3 : 6);
  std::vector<std::uint8_t> row(rowBytes);
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    std::uint8_t* line = bitmap.GetScanLine(y);
    std::memcpy(row.data(), line, rowBytes);
    transform.Row(row.data(), line, width);
  }
  return TIEProfileResult::Transformed;
}

}  // namespace pravik
