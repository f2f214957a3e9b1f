#include "codecs/dicom/dicom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codecs/dicom/dicom_module.h"
#include "image/bitmap.h"
#include "imageio/base/allocation_cap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// GDCM, loaded by the first DICOM file.
const TModuleTable<TGdcm> Gdcm("dicom", PRAVIK_LINKED(pravik_dicom_module), "The DICOM reader");

struct TDicomCloser {
  void operator()(TDicomFile* file) const { Gdcm().Close(file); }
};

// One stored grey sample: container of bitsAllocated bits, bitsStored of
// them used, signed when the pixel representation says so.
double Sample(const std::uint8_t* frame, std::size_t i, int bitsAllocated, int bitsStored, bool isSigned) {
  std::uint32_t raw = 0;
  switch (bitsAllocated) {
    case 1: raw = (frame[i / 8] >> (i % 8)) & 1; break;  // segmentations: bits packed from the low end
    case 8: raw = frame[i]; break;
    case 16: raw = frame[2 * i] | frame[2 * i + 1] << 8; break;
    default: std::memcpy(&raw, frame + 4 * i, 4); break;
  }
  const int bits = std::clamp(bitsStored, 1, bitsAllocated);
  if (bits < 32) raw &= (1u << bits) - 1;
  if (isSigned && bits < 32 && (raw >> (bits - 1)) & 1) return static_cast<double>(static_cast<std::int64_t>(raw) - (std::int64_t(1) << bits));
  return isSigned ? static_cast<double>(static_cast<std::int32_t>(raw)) : static_cast<double>(raw);
}

void GreyFrame(const TDicomInfo& info, const std::uint8_t* frame, int w, int h, TIEBitmap& bitmap) {
  const int bitsAllocated = info.BitsAllocated, bitsStored = info.BitsStored;
  const bool isSigned = info.Signed;
  double slope = info.Slope, intercept = info.Intercept;
  if (!std::isfinite(slope) || slope == 0) slope = 1.0;
  if (!std::isfinite(intercept)) intercept = 0.0;
  const std::size_t n = std::size_t(w) * h;
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = Sample(frame, i, bitsAllocated, bitsStored, isSigned) * slope + intercept;
  // The file's first window, else the frame's own range.
  double center = info.Center, width = info.WindowWidth;
  if (!std::isfinite(center) || !std::isfinite(width) || width < 1) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    width = std::max(1.0, *hi - *lo + 1);
    center = *lo + width / 2;
  }
  const bool invert = info.Colour == TDicomInfo::TColour::Monochrome1;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bitmap.GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      // The linear VOI function of the standard.
      const double v = ((values[std::size_t(y) * w + x] - (center - 0.5)) / (width - 1) + 0.5) * 255.0;
      const auto g = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      row[x] = invert ? static_cast<std::uint8_t>(255 - g) : g;
    }
  }
}

// GDCM takes an element's length on trust and allocates it whole, so a few
// hostile bytes can ask for gigabytes. Every length the file states is
// checked against the bytes that follow it first (a file cut short still
// loads what it holds: the house rule of a sixteenth), in a linear walk that
// steps into sequences and items and over encapsulated fragments. GDCM's RLE
// decoder also trusts each fragment's header (its segment count and
// offsets) and reads past the fragment when they lie, so those are checked
// too. The reason the file is refused, or empty; deflated: the data set is
// deflated (GDCM inflates it, and the walk ends there). A walk that loses its
// way stops there and leaves the file to GDCM.
std::string UnsafeForTheLibrary(const std::vector<std::uint8_t>& f, bool& deflated) {
  deflated = false;
  const std::string tooLong = "bad DICOM file: an element claims far more than the file holds";
  const std::size_t n = f.size();
  std::size_t pos = n >= 132 && std::memcmp(f.data() + 128, "DICM", 4) == 0 ? 132 : 0;
  auto u16 = [&](std::size_t at, bool big) { return big ? std::uint32_t(f[at]) << 8 | f[at + 1] : std::uint32_t(f[at + 1]) << 8 | f[at]; };
  auto u32 = [&](std::size_t at, bool big) {
    return big ? u16(at, true) << 16 | u16(at + 2, true) : u16(at + 2, false) << 16 | u16(at, false);
  };
  // A value representation GDCM knows; any other two bytes it reads as the
  // start of an implicit element's 4-byte length, and so does the walk.
  auto letters = [&](std::size_t at) {
    static const char* kVRs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV",
                                 "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    return std::any_of(std::begin(kVRs), std::end(kVRs), [&](const char* v) { return f[at] == v[0] && f[at + 1] == v[1]; });
  };
  // The meta group is explicit little endian; the transfer syntax says what follows.
  bool explicitVR = pos + 6 <= n && letters(pos + 4), big = false, fragments = false, rle = false;
  int fragment = 0;  // items seen in the encapsulated pixel data (the first is the offset table)
  // An RLE fragment's header: 1 to 15 segments, the first right after the
  // 64-byte header, each after the one before and inside the fragment.
  auto rleHeaderSound = [&](std::size_t at, std::uint32_t length) {
    if (length < 64 || at + 64 > n) return false;
    const std::uint32_t segments = u32(at, false);
    if (segments < 1 || segments > 15 || u32(at + 4, false) != 64) return false;
    for (std::uint32_t i = 1; i < segments; ++i) {
      const std::uint32_t offset = u32(at + 4 + 4 * i, false);
      if (offset < u32(at + 4 * i, false) || offset > length) return false;
    }
    return true;
  };
  std::string syntax;
  // What comes first: the meta group (0002), or a data set without one
  // (0008, or 0800: ACR-NEMA's big-endian files). GDCM guesses at anything
  // else, byte order included, and a guess can read a length as gigabytes.
  if (pos + 8 <= n) {
    const std::uint32_t first = u16(pos, false);
    if (first == 0x0800) {
      big = true;
    } else if (first != 0x0002 && first != 0x0008) {
      return "bad DICOM file: neither a meta header nor a data set where one begins";
    }
  }
  while (pos + 8 <= n) {
    const std::uint32_t group = u16(pos, big && !(pos + 2 <= n && f[pos] == 0x02 && f[pos + 1] == 0)), element = u16(pos + 2, big);
    if (group != 0x0002 && !syntax.empty()) {
      // Leaving the meta group: the data set's encoding.
      if (syntax.rfind("1.2.840.10008.1.2.1.99", 0) == 0) {
        deflated = true;
        return {};
      }
      rle = syntax == "1.2.840.10008.1.2.5";
      explicitVR = syntax != "1.2.840.10008.1.2" && syntax.rfind("1.2.840.113619.5.2", 0) != 0;
      // GE's private syntax keeps little-endian headers (only its pixels are big-endian).
      big = syntax.rfind("1.2.840.10008.1.2.2", 0) == 0;
      syntax.clear();
      continue;
    }
    if (u16(pos, big) == 0xFFFE) {  // items and delimiters: tag and a 4-byte length, no VR
      const std::uint32_t length = u32(pos + 4, big);
      pos += 8;
      if (element == 0xE0DD) fragments = false;
      if (element == 0xE000 && length != 0xFFFFFFFFu) {
        if (length > n - pos && !IEDataCanHold(static_cast<std::int64_t>(n - pos), length)) return tooLong;
        if (fragments && rle && fragment++ > 0 && !rleHeaderSound(pos, length))
          return "bad DICOM file: an RLE fragment's header is damaged";
        if (fragments) pos += length;  // a fragment of encapsulated pixel data
      }
      continue;
    }
    std::uint32_t length = 0;
    std::size_t header = 8;
    bool sequence = false;
    // An element without a VR in an explicit data set is read as implicit,
    // as GDCM reads it.
    if ((explicitVR || group == 0x0002) && letters(pos + 4)) {
      const char vr[3] = {static_cast<char>(f[pos + 4]), static_cast<char>(f[pos + 5]), 0};
      static const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
      const bool longForm = std::any_of(std::begin(kLong), std::end(kLong), [&](const char* v) { return std::strcmp(v, vr) == 0; });
      if (longForm) {
        if (pos + 12 > n) return {};
        length = u32(pos + 8, big);
        header = 12;
      } else {
        length = u16(pos + 6, big);
      }
      sequence = std::strcmp(vr, "SQ") == 0;
    } else {
      length = u32(pos + 4, big);
    }
    pos += header;
    if (length == 0xFFFFFFFFu) {
      // Undefined length: a sequence, or encapsulated pixel data.
      if (u16(pos - header, big) == 0x7FE0 && element == 0x0010) {
        fragments = true;
        fragment = 0;
      }
      continue;
    }
    if (length > n - pos && !IEDataCanHold(static_cast<std::int64_t>(n - pos), length)) return tooLong;
    if (sequence) continue;  // its items follow
    if (group == 0x0002 && element == 0x0010) {
      // What the file holds of it (a file cut short may end inside it).
      syntax.assign(reinterpret_cast<const char*>(f.data() + pos), std::min<std::size_t>(length, n - pos));
      syntax.erase(std::find(syntax.begin(), syntax.end(), '\0'), syntax.end());
      while (!syntax.empty() && syntax.back() == ' ') syntax.pop_back();
      if (syntax.empty()) syntax = "1.2.840.10008.1.2.1";
    }
    pos += length;
  }
  return {};
}

}  // namespace

bool IEDICOMTryStream(TStream& stream) {
  std::uint8_t head[136] = {};
  const std::int64_t got = IEPeek(stream, head, sizeof head);
  if (got >= 132 && std::memcmp(head + 128, "DICM", 4) == 0) return true;
  // No preamble: a first element of group 0002 or 0008 with an explicit VR
  // (two capital letters) or a small implicit length.
  if (got < 8 || !((head[0] == 0x02 || head[0] == 0x08) && head[1] == 0)) return false;
  const bool vr = head[4] >= 'A' && head[4] <= 'Z' && head[5] >= 'A' && head[5] <= 'Z';
  const std::uint32_t length = head[4] | head[5] << 8 | head[6] << 16 | std::uint32_t(head[7]) << 24;
  return vr || length < 1024;
}

void DICOMFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  std::vector<std::uint8_t> file;
  if (!IEReadRest(stream, file, progress)) return;
  bool deflated = false;
  if (const std::string unsafe = UnsafeForTheLibrary(file, deflated); !unsafe.empty()) {
    progress.Fail(unsafe);
    return;
  }
  const auto fileBytes = static_cast<std::int64_t>(file.size());
  const TGdcm* gdcm = Gdcm.Load(progress);
  if (gdcm == nullptr) return;
  TDicomFile* opened = nullptr;
  TDicomInfo info;
  // GDCM allocates what an element claims, and its recovery paths re-read a
  // damaged data set in other encodings: no single value of a legible file
  // needs more than the house rule lets a file cut short claim (a deflated
  // one: what the decoded-size limit allows, since deflate shrinks a plain
  // image a thousandfold).
  constexpr std::size_t kLeeway = std::size_t(64) << 20;
  TDicomEnd end;
  {
    const std::size_t claimable = kLeeway + 16 * file.size();
    const TAllocationCap cap(deflated ? std::max<std::size_t>(claimable, static_cast<std::size_t>(iegMaxDecodedBytes)) : claimable);
    end = gdcm->Read(std::string(file.begin(), file.end()), &opened, info);
  }
  const std::unique_ptr<TDicomFile, TDicomCloser> owned(opened);
  file = {};
  if (end != TDicomEnd::kDone) {
    progress.Fail(end == TDicomEnd::kGaveUp ? "bad DICOM file (its parser gave up)" : "bad DICOM file, or no image in it");
    return;
  }
  const int w = info.Width, h = info.Height, frames = info.Frames, samples = info.Samples;
  const bool palette = info.Colour == TDicomInfo::TColour::Palette;
  const bool colour = samples == 3 || palette;
  params.WIDTH = params.ORIGINALWIDTH = w;
  params.HEIGHT = params.ORIGINALHEIGHT = h;
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = colour ? 3 : 1;
  params.FreeColorMap();
  params.SetImageCount(std::max(1, frames));
  if (preview) return;
  const int bitsAllocated = info.BitsAllocated;
  if (w < 1 || h < 1 || (samples != 1 && samples != 3) ||
      (bitsAllocated != 1 && bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32) ||
      (bitsAllocated == 1 && samples != 1)) {
    progress.Fail("unsupported DICOM image");
    return;
  }
  if (!IEImageSizeAllowed(w, h, 24) || !IEImageSizeAllowed(w, std::int64_t(h) * std::max(1, frames), 32LL * samples) ||
      info.BufferLength > static_cast<unsigned long>(std::min<std::int64_t>(iegMaxDecodedBytes, std::numeric_limits<long>::max()))) {
    progress.Fail("DICOM image too large");
    return;
  }
  // Frames the file cannot hold are not decoded into a buffer of their size:
  // raw data needs its bytes, compressed data a fraction of them (a deflated
  // data set: deflate's best, 1032 to 1).
  const std::int64_t raw = std::int64_t(w) * h * std::max(1, frames) * samples * std::max(1, bitsAllocated) / 8;
  const std::int64_t shortest = info.Encapsulated ? raw / 1024 : deflated ? raw / 1032 : raw;
  if (!IEDataCanHold(fileBytes, shortest, raw, std::int64_t(64) << 20)) {
    progress.Fail("DICOM file too short for the image it claims");
    return;
  }
  progress.Report(10);
  // GDCM sizes the buffer of subsampled YBR data as stored, but its decoders
  // may deliver full RGB frames: room for those, whatever it says.
  const std::size_t full = std::size_t(w) * h * std::max(1, frames) * std::max(3, samples) * std::max(1, bitsAllocated / 8);
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(info.BufferLength, full));
  TDicomEnd decoded = TDicomEnd::kFailed;
  if (!buffer.empty()) {
    // Its decoders' buffers: a frame's or the whole image's, a copy or two.
    const TAllocationCap cap(kLeeway + 2 * (buffer.size() + static_cast<std::size_t>(fileBytes)));
    decoded = gdcm->Decode(owned.get(), buffer.data());
  }
  if (decoded == TDicomEnd::kGaveUp) {
    progress.Fail("DICOM pixel data could not be decoded (its decoder gave up)");
    return;
  }
  // Native pixel data cut short was padded with black for the decoder.
  if (!info.Encapsulated && info.NativeBytes > 0 && info.NativeBytes < info.BufferLength)
    progress.Warn("DICOM pixel data cut short (" + std::to_string(info.NativeBytes) + " of " +
                  std::to_string(info.BufferLength) + " bytes); the rest is black");
  if (decoded != TDicomEnd::kDone) {
    progress.Fail("DICOM pixel data could not be decoded");
    return;
  }
  progress.Report(80);
  const std::size_t n = std::size_t(w) * h, step = std::max(1, bitsAllocated / 8);
  // The buffer holds every frame one after the other: the record's index
  // picks one (frame 0 when it is out of range).
  const int frameIndex = params.IMAGEINDEX() > 0 && params.IMAGEINDEX() < std::max(1, frames) ? params.IMAGEINDEX() : 0;
  const std::size_t frameBytes = info.BufferLength / static_cast<std::size_t>(std::max(1, frames));
  const std::size_t offset = frameBytes * static_cast<std::size_t>(frameIndex);
  if (offset + frameBytes > buffer.size()) {
    progress.Fail("DICOM frame outside the decoded data");
    return;
  }
  const std::uint8_t* const px = buffer.data() + offset;
  if (samples == 1 && !palette) {
    if (!bitmap.Allocate(w, h, ie8g)) {
      progress.Fail("not enough memory for the DICOM image");
      return;
    }
    GreyFrame(info, px, w, h, bitmap);
    progress.Report(100);
    return;
  }
  std::vector<std::uint8_t> rgb(n * 3);
  if (palette) {
    // Palette colour through its table, to 8-bit RGB.
    if (!gdcm->Palette(owned.get(), rgb.data(), rgb.size(), px, n * step)) {
      progress.Fail("bad DICOM palette");
      return;
    }
  } else {
    // Interleaved or planar, 8 bits (16 shown by their high byte).
    const bool planar = info.Planar;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t at = (planar ? c * n + i : i * 3 + c) * step;
        rgb[i * 3 + c] = px[at + step - 1];
      }
    // YBR stored as such (the JPEG decoders already deliver RGB).
    const bool ybr = info.Colour == TDicomInfo::TColour::YBRFull || info.Colour == TDicomInfo::TColour::YBRFull422;
    if (ybr && !info.Encapsulated) {
      if (info.Colour == TDicomInfo::TColour::YBRFull422 && !planar && step == 1) {
        // Two pixels share their chroma: Y1 Y2 Cb Cr.
        for (std::size_t i = 0; i + 1 < n; i += 2) {
          const std::uint8_t* q = px + i * 2;
          const std::uint8_t y1 = q[0], y2 = q[1], cb = q[2], cr = q[3];
          rgb[i * 3] = y1, rgb[i * 3 + 1] = cb, rgb[i * 3 + 2] = cr;
          rgb[i * 3 + 3] = y2, rgb[i * 3 + 4] = cb, rgb[i * 3 + 5] = cr;
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        const double y = rgb[i * 3], cb = rgb[i * 3 + 1] - 128.0, cr = rgb[i * 3 + 2] - 128.0;
        auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        rgb[i * 3] = clamp(y + 1.402 * cr);
        rgb[i * 3 + 1] = clamp(y - 0.344136 * cb - 0.714136 * cr);
        rgb[i * 3 + 2] = clamp(y + 1.772 * cb);
      }
    }
  }
  if (!IEFromInterleaved(bitmap, rgb.data(), w, h, std::int64_t(w) * 3, 3, 8)) {
    progress.Fail("not enough memory for the DICOM image");
    return;
  }
  progress.Report(100);
}

}  // namespace pravik
