// The JPEG content test, the embedded ICC profile, the metadata blocks the
// front keeps in the record (IPTC, XMP, the Photoshop resolution block) and
// the load and save steps of the front.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_private.h"
#include "codecs/tiff/tiff_exif.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

// ---- content test ---------------------------------------------------------------------------

std::int64_t JpegTryStream(TStream& stream) {
  // At most 150 start positions are tested. The buffer holds two bytes more, so a start at offset
  // 149 can still be checked with the two bytes after it.
  constexpr int kWindow = 150;
  const std::int64_t pos = stream.GetPosition();
  // Without a position there is nothing to restore and no offset to return.
  if (pos < 0) return -1;
  std::uint8_t buf[kWindow + 2];
  std::int64_t got = 0;
  try {
    // Read may return fewer bytes than asked for, so reading repeats until the buffer is full or
    // the stream ends.
    while (got < static_cast<std::int64_t>(sizeof buf)) {
      const std::int64_t n = stream.Read(buf + got, static_cast<std::int64_t>(sizeof buf) - got);
      if (n <= 0) break;
      got += n;
    }
  } catch (const EStreamError&) {
  }
  // Restored even when a read error ended the loop.
  stream.Seek(pos, soBeginning);
  // i + 2 < got keeps all three bytes inside what was read. Example: with got = 3, only offset 0
  // is tested.
  for (int i = 0; i < kWindow && i + 2 < got; ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return pos + i;
  return -1;
}

bool IEJpegContentTest(TStream& stream) { return JpegTryStream(stream) >= 0; }

// ---- ICC profile ------------------------------------------------------------------------------

namespace {

// C0 to CF are frame headers except C4 (DHT), C8 (JPG) and CC (DAC).
bool IsStartOfFrame(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The profile chunks of the APP2 segments before the frame header, joined in
// sequence order; empty when none, or when a chunk is missing (a partial
// profile describes no colour space).
std::vector<std::uint8_t> ReadICCChunks(TStream& stream) {
  TIEReader r(stream, 8192);
  // Anything not opening with SOI yields no profile.
  if (r.U8() != 0xFF || r.U8() != 0xD8) return {};
  std::array<std::vector<std::uint8_t>, 256> chunks;
  std::array<bool, 256> seen{};
  int announced = 0, found = 0;
  while (r.Ok()) {
    // Bytes outside a marker are skipped one at a time until the next FF.
    if (r.U8() != 0xFF) continue;  // not at a marker: look for the next one
    std::uint8_t m = r.U8();
    while (m == 0xFF && r.Ok()) m = r.U8();
    // Only segments before the frame header, scan or EOI are searched.
    if (!r.Ok() || m == 0xD9 || m == 0xDA || IsStartOfFrame(m)) break;
    // 00 (a stuffed byte), TEM and RST0 to RST7 carry no length field.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length field
    const int length = r.U16BE();
    // The length counts its own two bytes, so a value below 2 cannot be valid.
    if (!r.Ok() || length < 2) break;
    const int dataLength = length - 2;
    // A chunk needs the 12-byte identifier, a sequence byte, a count byte and at least one byte of
    // profile.
    if (m == 0xE2 && dataLength > 14) {
      std::vector<std::uint8_t> data(static_cast<std::size_t>(dataLength));
      if (!r.Read(data.data(), dataLength)) break;
      if (std::memcmp(data.data(), "ICC_PROFILE\0", 12) != 0) continue;
      const int seq = data[12], count = data[13];
      // The first chunk fixes the total; the counts in later chunks are not read.
      if (announced == 0) announced = count;
      // Sequence numbers start at 1. Numbers above the total and repeated ones are skipped, so the
      // first copy of each chunk is the one kept.
      if (seq < 1 || seq > announced || seen[static_cast<std::size_t>(seq)]) continue;
      seen[static_cast<std::size_t>(seq)] = true;
      chunks[static_cast<std::size_t>(seq)].assign(data.begin() + 14, data.end());
      // Stops reading once every announced chunk is held.
      if (++found == announced) break;
    } else if (!r.Skip(dataLength)) {
      break;
    }
  }
  // Example: a count of 3 with only chunks 1 and 3 found gives found = 2, so no profile is loaded.
  if (announced == 0 || found != announced) return {};
  std::vector<std::uint8_t> profile;
  // Joined in sequence order, whatever order the segments had in the file.
  for (int i = 1; i <= announced; ++i) {
    const auto& chunk = chunks[static_cast<std::size_t>(i)];
    profile.insert(profile.end(), chunk.begin(), chunk.end());
  }
  return profile;
}

}  // namespace

void IEGetJpegICC(TStream& stream, TIOParamsVals& params) {
  const std::int64_t pos = stream.GetPosition();
  const std::vector<std::uint8_t> profile = ReadICCChunks(stream);
  // The position is restored before loading, so a failing load still leaves the stream where it
  // was.
  stream.Seek(pos, soBeginning);
  if (!profile.empty())
    params.GetInputICC().LoadFromBuffer(profile.data(), static_cast<std::int64_t>(profile.size()));
}

// ---- metadata blocks ----------------------------------------------------------------------------

bool jpegio::IsXMPMarker(const std::uint8_t* data, int length) {
  // At least 30 bytes, of which the first 24 must match kXMPHeader.
  return length >= 30 && std::memcmp(data, kXMPHeader, 24) == 0;
}

void JpegLoadMetadata(TIOParamsVals& params) {
  const TIEMarkerList& list = params.JPEG_MARKERLIST;
  for (int i = 0; i < list.GetCount(); ++i) {
    // Only the first APP1 segment that loads as EXIF is used.
    if (list.GetMarkerType(i) == 0xE1 &&
        LoadEXIFFromStandardBuffer(list.GetMarkerData(i), list.GetMarkerLength(i), params)) {
      // The JFIF header's 1 x 1 is an aspect, not a resolution: the EXIF
      // block's own says more.
      double x = 0, y = 0;
      // The bounds keep the values within int before the cast. Example: EXIF 300 x 300 with a JFIF
      // 1 x 1 gives 300 dpi.
      if (params.DPIX() == 1 && params.DPIY() == 1 && ExifBlockResolution(params, x, y) && x >= 1 && y >= 1 &&
          x < 2147483647.0 && y < 2147483647.0) {
        params.SetDpiX(static_cast<int>(x));
        params.SetDpiY(static_cast<int>(y));
      } else {
        params.SetDpiX(params.DPIX());
        params.SetDpiY(params.DPIY());
      }
      break;
    }
  }
  for (int i = 0; i < list.GetCount(); ++i) {
    // Only the first APP13 segment that loads as IPTC is used.
    if (list.GetMarkerType(i) == 0xED &&
        params.IPTC_INFO.LoadFromStandardBuffer(list.GetMarkerData(i), list.GetMarkerLength(i)))
      break;
  }
  for (int i = 0; i < list.GetCount(); ++i) {
    const std::uint8_t* data = list.GetMarkerData(i);
    const int length = list.GetMarkerLength(i);
    if (list.GetMarkerType(i) != 0xE1 || !jpegio::IsXMPMarker(data, length)) continue;
    // The XMP text starts after the first zero byte. With no zero, XMP_INFO stays as it was.
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, static_cast<std::size_t>(length)));
    if (zero != nullptr)
      params.XMP_INFO.assign(reinterpret_cast<const char*>(zero + 1), static_cast<std::size_t>(data + length - zero - 1));
    break;
  }
}

namespace {

void PutU32BE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

void JpegUpdateResolutionBlock(TIOParamsVals& params) {
  TIEMarkerList& list = params.JPEG_MARKERLIST;
  // Only the first APP13 segment is updated.
  const int index = list.IndexOf(0xED);
  if (index < 0) return;
  std::vector<std::uint8_t> data(list.GetMarkerData(index), list.GetMarkerData(index) + list.GetMarkerLength(index));
  // The 8BIM signature followed by resource ID 0x03ED marks the resource whose first 16 data bytes
  // are overwritten below.
  static constexpr std::uint8_t kResource[] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  const auto it = std::search(data.begin(), data.end(), std::begin(kResource), std::end(kResource));
  if (it == data.end()) return;
  std::size_t pos = static_cast<std::size_t>(it - data.begin()) + sizeof kResource;
  if (pos + 2 > data.size()) return;
  pos += 2 + ((std::size_t(data[pos]) << 8) | data[pos + 1]);  // the resource name
  if (pos + 4 > data.size()) return;
  const std::uint32_t size = (std::uint32_t(data[pos]) << 24) | (std::uint32_t(data[pos + 1]) << 16) |
                             (std::uint32_t(data[pos + 2]) << 8) | data[pos + 3];
  pos += 4;
  // The resource must hold at least the 16 bytes written, and they must lie inside the segment.
  if (size < 16 || pos + 16 > data.size()) return;
  // Fixed-point dots per inch, unit 1 (inches) for the resolution and the size.
  std::uint8_t* p = data.data() + pos;
  // 16.16 fixed point: 300 dpi becomes 300 << 16 = 0x012C0000. The clamp to 32767 keeps the
  // shifted value within 32 bits.
  PutU32BE(p, static_cast<std::uint32_t>(std::clamp(params.DPIX(), 0, 32767)) << 16);
  PutU32BE(p + 4, 0x00010001);
  PutU32BE(p + 8, static_cast<std::uint32_t>(std::clamp(params.DPIY(), 0, 32767)) << 16);
  PutU32BE(p + 12, 0x00010001);
  // The segment is replaced by the edited copy; nothing else in it changes.
  list.SetMarker(index, 0xED, data.data(), static_cast<int>(data.size()));
}

void JpegStoreIPTC(TIOParamsVals& params) {
  TIEMarkerList& list = params.JPEG_MARKERLIST;
  const TIEIPTCInfoList& iptc = params.IPTC_INFO;
  // Rebuilt only when the user changed the IPTC data, or when there is IPTC data and the list
  // holds no markers. Unchanged IPTC from a loaded file keeps its marker as read.
  if (!iptc.UserChanged && (iptc.IsEmpty() || list.GetCount() > 0)) return;
  const std::vector<std::uint8_t> block = iptc.SaveToStandardBuffer(true);
  const int index = list.IndexOf(0xED);
  // An empty block means the IPTC data was cleared, so the old marker goes.
  if (block.empty()) {
    if (index >= 0) list.DeleteMarker(index);
  } else if (block.size() <= static_cast<std::size_t>(TIEMarkerList::MaxMarkerLength)) {
    if (index >= 0) list.SetMarker(index, 0xED, block.data(), static_cast<int>(block.size()));
    else list.AddMarker(0xED, block.data(), static_cast<int>(block.size()));
  }
  // A block too long for one marker is not written cut short: the file keeps
  // the marker it had.
}

void JpegStoreEXIF(TIOParamsVals& params) {
  if (!params.EXIF_HASEXIF) return;
  const std::vector<std::uint8_t> block = SaveEXIFToStandardBuffer(params, TIEMarkerList::MaxMarkerLength);
  if (block.empty()) return;  // nothing could be built: the marker read stays
  TIEMarkerList& list = params.JPEG_MARKERLIST;
  // Only the first EXIF segment is removed; the new one is appended at the end of the list.
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetMarkerType(i) == 0xE1 && IEIsEXIFBlock(list.GetMarkerData(i), list.GetMarkerLength(i))) {
      list.DeleteMarker(i);
      break;
    }
  }
  list.AddMarker(0xE1, block.data(), static_cast<int>(block.size()));
}

void JpegStoreXMP(TIOParamsVals& params) {
  const std::string& xmp = params.XMP_INFO;
  if (xmp.empty()) return;
  // The limit counts the header together with the packet.
  const std::size_t total = jpegio::kXMPHeaderLength + xmp.size();
  if (total > static_cast<std::size_t>(TIEMarkerList::MaxMarkerLength)) return;  // as for IPTC above
  TIEMarkerList& list = params.JPEG_MARKERLIST;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetMarkerType(i) == 0xE1 && jpegio::IsXMPMarker(list.GetMarkerData(i), list.GetMarkerLength(i))) {
      list.DeleteMarker(i);
      break;
    }
  }
  std::vector<std::uint8_t> block(jpegio::kXMPHeader, jpegio::kXMPHeader + jpegio::kXMPHeaderLength);
  block.insert(block.end(), xmp.begin(), xmp.end());
  list.AddMarker(0xE1, block.data(), static_cast<int>(block.size()));
}

// ---- front steps ---------------------------------------------------------------------------------

void JpegStoreRecordMarkers(TIOParamsVals& params, int width, int height) {
  // Edits APP13 as it stands, before JpegStoreIPTC may replace or delete it.
  JpegUpdateResolutionBlock(params);
  JpegStoreIPTC(params);
  if (params.EXIF_HASEXIF) {
    // The EXIF size fields describe this file's picture.
    params.EXIF_EXIFIMAGEWIDTH = width;
    params.EXIF_EXIFIMAGEHEIGHT = height;
  }
  JpegStoreEXIF(params);
  JpegStoreXMP(params);
}

}  // namespace pravik
