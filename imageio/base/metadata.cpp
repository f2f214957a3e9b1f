/*
 * Stores and orders metadata byte blocks, and reads and writes the IPTC record buffer. Markers are
 * typed byte blocks kept in a vector and capped in length on entry. Sort groups them by type and
 * moves an EXIF block to the front of the 0xE1 run. IPTC items round-trip through a buffer of
 * 0x1C-led records, with an optional "Photoshop 3.0" wrapper. ICC profiles get a structural check,
 * and tag stores get an id lookup.
 */
#include "imageio/base/metadata.h"

#include <algorithm>
#include <cstring>

namespace pravik {

// ---- TIEMarkerList -----------------------------------------------------------------

namespace {

TIEMarker MakeMarker(std::uint8_t type, const void* data, int length) {
  TIEMarker m;
  m.Type = type;
  // Lengths are clamped to 0..MaxMarkerLength, so longer data is truncated. A negative length, or
  // null data, gives an empty marker.
  length = std::clamp(length, 0, TIEMarkerList::MaxMarkerLength);
  if (data != nullptr && length > 0) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m.Data.assign(p, p + length);
  }
  return m;
}

bool IsICCChunk(const TIEMarker& m) {
  // Size above 13 guarantees byte 12 exists for the chunk ordering in Sort. Only the first 11
  // bytes are compared.
  return m.Type == 0xE2 && m.Data.size() > 13 && std::memcmp(m.Data.data(), "ICC_PROFILE", 11) == 0;
}

}  // namespace

int TIEMarkerList::AddMarker(std::uint8_t type, const void* data, int length) {
  markers_.push_back(MakeMarker(type, data, length));
  return GetCount() - 1;
}

void TIEMarkerList::InsertMarker(int index, std::uint8_t type, const void* data, int length) {
  // An out-of-range index is clamped, so the insert happens at the front or the end. SetMarker and
  // DeleteMarker ignore such an index instead.
  index = std::clamp(index, 0, GetCount());
  markers_.insert(markers_.begin() + index, MakeMarker(type, data, length));
}

void TIEMarkerList::SetMarker(int index, std::uint8_t type, const void* data, int length) {
  if (index < 0 || index >= GetCount()) return;
  markers_[static_cast<std::size_t>(index)] = MakeMarker(type, data, length);
}

void TIEMarkerList::DeleteMarker(int index) {
  if (index < 0 || index >= GetCount()) return;
  markers_.erase(markers_.begin() + index);
}

int TIEMarkerList::IndexOf(std::uint8_t type) const {
  for (int i = 0; i < GetCount(); ++i)
    if (markers_[static_cast<std::size_t>(i)].Type == type) return i;
  return -1;
}

void TIEMarkerList::Sort() {
  // Stable, so markers with equal codes keep the order they were read in.
  std::stable_sort(markers_.begin(), markers_.end(), [](const TIEMarker& a, const TIEMarker& b) {
    // Within one type, two ICC chunks are ordered by their byte 12. Every other pair compares
    // equal, so the stable sort keeps its read order.
    if (a.Type != b.Type) return a.Type < b.Type;
    if (IsICCChunk(a) && IsICCChunk(b)) return a.Data[12] < b.Data[12];
    return false;
  });
  const int firstApp1 = IndexOf(0xE1);
  if (firstApp1 < 0) return;
  // Scans only the run of 0xE1 markers that follows the first one. The first later marker that is
  // an EXIF block trades places with the first 0xE1 marker.
  for (int i = firstApp1 + 1; i < GetCount() && markers_[static_cast<std::size_t>(i)].Type == 0xE1; ++i) {
    const TIEMarker& m = markers_[static_cast<std::size_t>(i)];
    if (IEIsEXIFBlock(m.Data.data(), static_cast<std::int64_t>(m.Data.size()))) {
      std::swap(markers_[static_cast<std::size_t>(firstApp1)], markers_[static_cast<std::size_t>(i)]);
      break;
    }
  }
}

bool IEIsEXIFBlock(const std::uint8_t* data, std::int64_t length) {
  return data != nullptr && length >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0;
}

// ---- TIEIPTCInfoList -------------------------------------------------------------------

std::vector<std::uint8_t> TIEIPTCInfoList::SaveToStandardBuffer(bool jpegForm) const {
  // With no items the result is empty, with no header either.
  std::vector<std::uint8_t> out;
  if (Items.empty()) return out;
  if (jpegForm) {
    static const std::uint8_t header[26] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                                            0,   '8', 'B', 'I', 'M', 4,   4,   0,   0,   0,   0,   0,   0};
    out.assign(header, header + 26);
  } else {
    static const std::uint8_t version[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
    out.assign(version, version + 7);
  }
  // In the 26-byte wrapper, bytes 22..25 receive the big-endian byte count of the records once
  // they are all written.
  const std::size_t recordsStart = jpegForm ? 26 : 0;
  for (const TIEIPTCItem& item : Items) {
    // Items with Recnum 2 and Dataset 0 are skipped, as are items with no data.
    if ((item.Recnum == 2 && item.Dataset == 0) || item.Data.empty()) continue;
    out.push_back(0x1C);
    out.push_back(item.Recnum);
    out.push_back(item.Dataset);
    const std::size_t n = item.Data.size();
    // Counts below 32768 take two big-endian bytes. Larger counts use the 0x80 0x04 form followed
    // by four bytes: 40000 gives 80 04 00 00 9C 40.
    if (n < 32768) {
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      const std::uint8_t ext[6] = {0x80, 0x04, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                   std::uint8_t(n)};
      out.insert(out.end(), ext, ext + 6);
    }
    out.insert(out.end(), item.Data.begin(), item.Data.end());
  }
  if (jpegForm) {
    const std::size_t size = out.size() - recordsStart;
    out[22] = static_cast<std::uint8_t>(size >> 24);
    out[23] = static_cast<std::uint8_t>(size >> 16);
    out[24] = static_cast<std::uint8_t>(size >> 8);
    out[25] = static_cast<std::uint8_t>(size);
  }
  // The buffer is padded to an even length.
  if (out.size() % 2 != 0) out.push_back(0);
  return out;
}

bool TIEIPTCInfoList::LoadFromStandardBuffer(const std::uint8_t* data, std::int64_t size) {
  Clear();
  if (data == nullptr || size <= 0) return false;
  std::int64_t pos = 0;
  static const char kPhotoshop[] = "Photoshop 3.0";
  // For a wrapped buffer, reading starts just after the first "8BIM" 4 4 sequence. If it is
  // missing, reading starts at offset 0.
  if (size >= 13 && std::memcmp(data, kPhotoshop, 13) == 0) {
    static const std::uint8_t kResource[6] = {'8', 'B', 'I', 'M', 4, 4};
    const std::uint8_t* hit = std::search(data, data + size, kResource, kResource + 6);
    if (hit != data + size) pos = (hit - data) + 6;
  }
  while (pos < size && data[pos] != 0x1C) ++pos;
  while (pos + 1 < size && data[pos + 1] == 0x1C) ++pos;
  // The unnumbered lines above move pos to the first 0x1C, then to the last 0x1C of a run of them.
  // Each record needs more than five bytes left.
  while (pos < size && data[pos] == 0x1C && size - pos > 5) {
    TIEIPTCItem item;
    item.Recnum = data[pos + 1];
    item.Dataset = data[pos + 2];
    std::int64_t length = (std::int64_t(data[pos + 3]) << 8) | data[pos + 4];
    std::int64_t start = pos + 5;
    // With the high bit of the count set, the next four bytes are taken as the length, as
    // SaveToStandardBuffer writes it.
    if (data[pos + 3] & 0x80) {
      if (size - start < 4) break;
      length = (std::int64_t(data[start]) << 24) | (std::int64_t(data[start + 1]) << 16) |
               (std::int64_t(data[start + 2]) << 8) | std::int64_t(data[start + 3]);
      start += 4;
    }
    // A record running past the end stops the loop, and the items read before it are kept.
    if (length > size - start) break;
    item.Data.assign(data + start, data + start + length);
    Items.push_back(std::move(item));
    pos = start + length;
  }
  UserChanged = false;
  // Returns true only when at least one item was read. UserChanged is cleared either way.
  return !Items.empty();
}

// ---- tags and profiles -------------------------------------------------------------------

int TIETagStore::IndexOf(std::uint32_t id) const {
  // A linear scan that returns the first tag with the id, or -1.
  for (std::size_t i = 0; i < Tags.size(); ++i)
    if (Tags[i].Id == id) return static_cast<int>(i);
  return -1;
}

bool TIEICC::IsValid() const {
  if (Raw.size() < 128) return false;
  const std::uint32_t declared = (std::uint32_t(Raw[0]) << 24) | (std::uint32_t(Raw[1]) << 16) |
                                 (std::uint32_t(Raw[2]) << 8) | std::uint32_t(Raw[3]);
  // Requires 128 or more bytes, a big-endian declared size in bytes 0..3 between 128 and the
  // buffer length, and "acsp" at offset 36. A declared 3144 in a 3000-byte buffer fails.
  return declared >= 128 && declared <= Raw.size() && std::memcmp(Raw.data() + 36, "acsp", 4) == 0;
}

void TIEICC::LoadFromBuffer(const std::uint8_t* data, std::int64_t size) {
  // Clearing first means null data or a size of 0 or less leaves an empty profile.
  Clear();
  if (data != nullptr && size > 0) Raw.assign(data, data + size);
}

}  // namespace pravik
