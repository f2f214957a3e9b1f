/*
 * Implements the directory builder. Each typed setter encodes its values into a little-endian byte
 * vector held in a TEntry, and Put replaces any entry with the same tag, so the last setter for a
 * tag wins. Layout then turns the collected entries into bytes in three steps: every value longer
 * than 4 bytes and every sub-directory (recursively, with a next link of 0), then the 12-byte
 * entries sorted by tag, then the link field. Offsets are checked against the 32-bit limit as the
 * output grows. The rational helpers turn doubles into fractions with a power-of-ten denominator.
 */
#include "codecs/tiff/tiff_dirwrite.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pravik {

namespace {

// Low byte first; any bits above the low 16 are dropped.
void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The largest offset a classic TIFF LONG field can hold; Layout fails rather than pass it.
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFull;

// The largest denominator (a power of ten up to 1,000,000) that keeps
// value x denominator within the signed 32-bit range; at least 1.
std::int64_t Denominator(double magnitude) {
  // Example: magnitude 5000 gives 5e9 at 1,000,000, which is too big, so one division leaves
  // 100,000 (5e8 fits).
  std::int64_t d = 1000000;
  while (d > 1 && magnitude * static_cast<double>(d) > 2147483640.0) d /= 10;
  return d;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> TIFFRational(double value) {
  // NaN, infinities, zero and negatives all become 0/1, since the unsigned type has no room for
  // them.
  if (!std::isfinite(value) || value <= 0) return {0, 1};
  const std::int64_t d = Denominator(value);
  // Example: 72 gives 72000000/1000000. Above 2,147,483,640 the denominator stays 1, and the min
  // caps the numerator at the LONG maximum.
  const double n = std::min(std::round(value * static_cast<double>(d)), 4294967295.0);
  return {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(d)};
}

std::pair<std::int32_t, std::int32_t> TIFFSRational(double value) {
  if (!std::isfinite(value)) return {0, 1};
  const std::int64_t d = Denominator(std::fabs(value));
  // Example: -3.5 gives -3500000/1000000; the clamp keeps the numerator within ±2147483647.
  const double n = std::clamp(std::round(value * static_cast<double>(d)), -2147483647.0, 2147483647.0);
  return {static_cast<std::int32_t>(n), static_cast<std::int32_t>(d)};
}

// Any entry with the same tag is dropped first, so each tag appears once. Appending out of order
// is harmless because Layout sorts.
void TTIFFDirWriter::Put(TEntry entry) {
  Remove(entry.Tag);
  entries_.push_back(std::move(entry));
}

void TTIFFDirWriter::Bytes(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint8_t>& values) {
  // An empty vector writes nothing and also leaves an earlier entry for the tag in place, because
  // Put is never reached.
  if (values.empty()) return;
  Put({tag, type, static_cast<std::uint32_t>(values.size()), values, nullptr});
}

void TTIFFDirWriter::Raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                         const std::vector<std::uint8_t>& data) {
  // The count is taken as given and is not compared with the data's length.
  if (count == 0 || data.empty()) return;
  Put({tag, type, count, data, nullptr});
}

void TTIFFDirWriter::Short(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  if (values.empty()) return;
  TEntry e{tag, 3, static_cast<std::uint32_t>(values.size()), {}, nullptr};
  // Values above 65535 saturate at 0xFFFF instead of wrapping.
  for (std::uint32_t v : values) Put16(e.Data, std::min<std::uint32_t>(v, 0xFFFF));
  Put(std::move(e));
}

void TTIFFDirWriter::Long(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  if (values.empty()) return;
  TEntry e{tag, 4, static_cast<std::uint32_t>(values.size()), {}, nullptr};
  for (std::uint32_t v : values) Put32(e.Data, v);
  Put(std::move(e));
}

void TTIFFDirWriter::Rational(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) {
  if (values.empty()) return;
  TEntry e{tag, 5, static_cast<std::uint32_t>(values.size()), {}, nullptr};
  for (const auto& [n, d] : values) {
    Put32(e.Data, n);
    Put32(e.Data, d);
  }
  Put(std::move(e));
}

void TTIFFDirWriter::SRational(std::uint16_t tag, const std::vector<std::pair<std::int32_t, std::int32_t>>& values) {
  if (values.empty()) return;
  TEntry e{tag, 10, static_cast<std::uint32_t>(values.size()), {}, nullptr};
  for (const auto& [n, d] : values) {
    // The two's-complement bit pattern of each signed value is written unchanged.
    Put32(e.Data, static_cast<std::uint32_t>(n));
    Put32(e.Data, static_cast<std::uint32_t>(d));
  }
  Put(std::move(e));
}

// Each double is converted on its own; an empty list reaches Rational's empty check and writes
// nothing.
void TTIFFDirWriter::Rational(std::uint16_t tag, const std::vector<double>& values) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> r;
  for (double v : values) r.push_back(TIFFRational(v));
  Rational(tag, r);
}

void TTIFFDirWriter::SRational(std::uint16_t tag, const std::vector<double>& values) {
  std::vector<std::pair<std::int32_t, std::int32_t>> r;
  for (double v : values) r.push_back(TIFFSRational(v));
  SRational(tag, r);
}

void TTIFFDirWriter::Ascii(std::uint16_t tag, const std::string& text) {
  // Up to the first zero: a text is one string here.
  const std::string t = text.substr(0, text.find('\0'));
  if (t.empty()) return;
  std::vector<std::uint8_t> data(t.begin(), t.end());
  // The count includes the terminator: "Hi" becomes 3 bytes and fits inline.
  data.push_back(0);
  Bytes(tag, 2, data);
}

void TTIFFDirWriter::SubDirectory(std::uint16_t tag, TTIFFDirWriter sub) {
  if (sub.Empty()) return;
  // The four zero bytes are a placeholder; Layout writes the sub-directory's offset in their place
  // because Sub is set. The shared_ptr keeps the moved writer alive while entries are copied.
  Put({tag, 4, 1, {0, 0, 0, 0}, std::make_shared<TTIFFDirWriter>(std::move(sub))});
}

// Erase-remove drops every entry with this tag.
void TTIFFDirWriter::Remove(std::uint16_t tag) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.Tag == tag; }),
                 entries_.end());
}

bool TTIFFDirWriter::Has(std::uint16_t tag) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.Tag == tag; });
}

bool TTIFFDirWriter::Layout(std::uint64_t at, std::uint32_t next, std::vector<std::uint8_t>& out,
                            std::uint32_t& dirOffset, std::uint32_t& linkOffset) const {
  std::vector<const TEntry*> sorted;
  for (const TEntry& e : entries_) sorted.push_back(&e);
  // Sorted by tag ascending, as TIFF requires. Pointers are sorted, so the entries themselves are
  // not copied.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TEntry* a, const TEntry* b) { return a->Tag < b->Tag; });

  const std::size_t start = out.size();
  // The offset from the TIFF header of the next byte to be appended. out may already hold earlier
  // bytes, such as the header.
  auto here = [&] { return at + (out.size() - start); };
  auto align = [&] {
    // An odd offset gets one zero byte, so blocks and the directory begin on even offsets.
    if (here() & 1) out.push_back(0);
  };
  // Value fields: inline values, or the offsets of the blocks written now.
  std::vector<std::uint32_t> field(sorted.size(), 0);
  std::vector<bool> inlined(sorted.size(), false);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const TEntry& e = *sorted[i];
    // A sub-directory is laid out before this directory, its own blocks first, and its link of 0
    // ends its chain. Its directory offset becomes this entry's value. A failure returns false and
    // leaves partial bytes in out.
    if (e.Sub) {
      std::uint32_t subDir = 0, subLink = 0;
      align();
      if (!e.Sub->Layout(here(), 0, out, subDir, subLink)) return false;
      field[i] = subDir;
    } else if (e.Data.size() > 4) {
      align();
      if (here() + e.Data.size() > kMaxOffset) return false;
      field[i] = static_cast<std::uint32_t>(here());
      out.insert(out.end(), e.Data.begin(), e.Data.end());
    } else {
      // Values of 4 bytes or fewer go into the entry's own value field.
      inlined[i] = true;
    }
  }
  align();
  // Directory size: a 2-byte count, 12 bytes per entry and a 4-byte link; for example, 10 entries
  // take 126 bytes.
  if (here() + 2 + 12 * sorted.size() + 4 > kMaxOffset) return false;
  dirOffset = static_cast<std::uint32_t>(here());
  Put16(out, static_cast<std::uint32_t>(sorted.size()));
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const TEntry& e = *sorted[i];
    Put16(out, e.Tag);
    Put16(out, e.Type);
    Put32(out, e.Count);
    if (inlined[i]) {
      // The value is left-justified and zero-padded: a single SHORT 3 becomes 03 00 00 00.
      std::uint8_t v[4] = {};
      std::copy(e.Data.begin(), e.Data.end(), v);
      out.insert(out.end(), v, v + 4);
    } else {
      Put32(out, field[i]);
    }
  }
  // Reported so a caller can patch the link after laying out the next directory, as BuildTIFF does
  // for IFD1.
  linkOffset = static_cast<std::uint32_t>(here());
  Put32(out, next);
  return true;
}

}  // namespace pravik
