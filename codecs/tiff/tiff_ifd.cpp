/*
 * Reads the structure of classic TIFF and BigTIFF files. TIFFReadHeader finds the byte order, the
 * format and the first directory offset. TTIFFEnv::Load reads one directory's entries and its
 * next-directory offset. Lookups by tag go through Find and Locate, then Raw, which Integers,
 * Numbers and Text decode in the file's byte order. TIFFWalkChain follows the next offsets, counts
 * the directories and keeps one of them in Entries.
 */
#include "codecs/tiff/tiff_ifd.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace pravik {

namespace {

// No file this reader meets has more; a chain longer than this is a trap.
constexpr int kMaxDirectories = 65536;

}  // namespace

// Bytes per value of a field type; 0 for a type it does not know, which Locate and Raw then treat
// as unreadable.
int TIFFTypeSize(int type) {
  switch (type) {
    case ttByte: case ttAscii: case ttSByte: case ttUndefined: return 1;
    case ttShort: case ttSShort: return 2;
    case ttLong: case ttSLong: case ttFloat: case ttIFD: return 4;
    case ttRational: case ttSRational: case ttDouble: case ttLong8: case ttSLong8: case ttIFD8: return 8;
    default: return 0;
  }
}

bool TIFFReadHeader(TIEReader& r, TTIFFHeader& h, const char*& reason) {
  std::uint8_t mark[2];
  r.SeekOffset(0);
  r.Read(mark, 2);
  // Only "II" or "MM" pass; a mixed pair such as "IM" fails because the two bytes differ.
  if (!r.Ok() || mark[0] != mark[1] || (mark[0] != 'I' && mark[0] != 'M')) {
    reason = "not a TIFF file (byte order mark)";
    return false;
  }
  h.LittleEndian = mark[0] == 'I';
  const int version = r.U16(h.LittleEndian);
  if (version == 42) {
    h.BigTIFF = false;
    h.FirstIFD = r.U32(h.LittleEndian);
  } else if (version == 43) {
    // BigTIFF: offset size 8, a reserved 0, then the 8-byte first offset.
    const int offsetSize = r.U16(h.LittleEndian);
    const int zero = r.U16(h.LittleEndian);
    if (offsetSize != 8 || zero != 0) {
      reason = "BigTIFF header with an offset size other than 8";
      return false;
    }
    h.BigTIFF = true;
    h.FirstIFD = h.LittleEndian ? r.U64LE() : r.U64BE();
  } else {
    reason = "TIFF version other than 42 (classic) or 43 (BigTIFF)";
    return false;
  }
  if (!r.Ok()) {
    reason = "TIFF header cut short";
    return false;
  }
  return true;
}

// Entries and next are cleared first, so every false return leaves an empty directory and a zero
// next offset. Classic uses a 2-byte count, 12-byte entries and a 4-byte next offset; BigTIFF uses
// 8, 20 and 8.
bool TTIFFEnv::Load(std::uint64_t offset, std::uint64_t& next) {
  Entries.clear();
  next = 0;
  const std::int64_t size = r_.Size();
  const int countSize = big_ ? 8 : 2, entrySize = big_ ? 20 : 12, nextSize = big_ ? 8 : 4;
  if (offset < 8 || offset > static_cast<std::uint64_t>(size) || size - static_cast<std::int64_t>(offset) < countSize)
    return false;
  r_.SeekOffset(static_cast<std::int64_t>(offset));
  std::uint64_t n = big_ ? (little_ ? r_.U64LE() : r_.U64BE()) : r_.U16(little_);
  if (!r_.Ok()) return false;
  // A count larger than the file can hold (a BigTIFF read as classic, a bad
  // offset) keeps only the entries that are there, and ends the chain.
  const std::uint64_t fit = static_cast<std::uint64_t>(r_.Remaining()) / entrySize;
  const bool cut = n > fit;
  n = std::min(n, fit);
  Entries.resize(static_cast<std::size_t>(n));
  for (TTIFFEntry& e : Entries) {
    e.Tag = r_.U16(little_);
    e.Type = r_.U16(little_);
    e.Count = big_ ? (little_ ? r_.U64LE() : r_.U64BE()) : r_.U32(little_);
    // Field keeps the value bytes as they are in the file, 4 or 8 of them; Locate decides later
    // whether they are the values or an offset to them.
    r_.Read(e.Field, big_ ? 8 : 4);
  }
  if (!r_.Ok()) return false;
  // When the file ends before the next offset, next stays 0 and the chain ends here.
  if (!cut && r_.Remaining() >= nextSize)
    next = big_ ? (little_ ? r_.U64LE() : r_.U64BE()) : r_.U32(little_);
  // Tags are meant to be sorted; lookups do not rely on it.
  return true;
}

const TTIFFEntry* TTIFFEnv::Find(int tag) const {
  for (const TTIFFEntry& e : Entries)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// Assembles size bytes in the file's order. Bytes 01 02 give 0x0201 little-endian and 0x0102
// big-endian.
std::uint64_t TTIFFEnv::Unsigned(const std::uint8_t* p, int size) const {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= std::uint64_t(p[little_ ? i : size - 1 - i]) << (8 * i);
  return v;
}

// Classic example: SHORT with count 2 fits the 4-byte field (4 / 2 = 2) and is read inline; count
// 3 is at an offset. An 8-byte type in a classic file fits only with count 0. An offset is refused
// when it lies past the file, when count * size overflows, or when the bytes leave the reader's
// window.
bool TTIFFEnv::Locate(const TTIFFEntry& e, std::uint64_t maxCount, std::uint64_t& count,
                      const std::uint8_t*& inlineData, std::int64_t& offset) const {
  const int size = TIFFTypeSize(e.Type);
  if (size == 0) return false;
  const std::uint64_t fieldSize = big_ ? 8 : 4;
  // Whether the values sit in the entry depends on the count the file gives,
  // before any cap of ours.
  if (e.Count <= fieldSize / static_cast<std::uint64_t>(size)) {
    count = std::min(e.Count, maxCount);
    inlineData = e.Field;
    offset = -1;
    return true;
  }
  count = std::min(e.Count, maxCount);
  const std::uint64_t at = Unsigned(e.Field, static_cast<int>(fieldSize));
  std::int64_t bytes;
  if (at > static_cast<std::uint64_t>(r_.Size()) ||
      !IECheckedMul(static_cast<std::int64_t>(count), size, bytes) || !r_.InWindow(static_cast<std::int64_t>(at), bytes))
    return false;
  inlineData = nullptr;
  offset = static_cast<std::int64_t>(at);
  return true;
}

// maxBytes becomes a cap on whole values, so a partial value is never read; maxBytes 10 on a SHORT
// tag gives at most 5 values. A missing tag, an unknown type, a zero count or a failed read all
// give an empty vector.
std::vector<std::uint8_t> TTIFFEnv::Raw(int tag, std::uint64_t maxBytes) const {
  std::vector<std::uint8_t> out;
  const TTIFFEntry* e = Find(tag);
  if (e == nullptr) return out;
  const int size = TIFFTypeSize(e->Type);
  if (size == 0) return out;
  std::uint64_t count;
  const std::uint8_t* inl;
  std::int64_t offset;
  if (!Locate(*e, maxBytes / static_cast<std::uint64_t>(size), count, inl, offset) || count == 0) return out;
  out.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
  if (inl != nullptr) {
    std::memcpy(out.data(), inl, out.size());
  } else {
    r_.SeekOffset(offset);
    r_.Read(out.data(), static_cast<std::int64_t>(out.size()));
    if (!r_.Ok()) out.clear();
  }
  return out;
}

// UNDEFINED counts as a byte type here, while rational and floating types give an empty vector.
// Signed values are sign-extended: an SSHORT 0xFFFE becomes -2.
std::vector<std::int64_t> TTIFFEnv::Integers(int tag, std::uint64_t maxCount) const {
  std::vector<std::int64_t> v;
  const TTIFFEntry* e = Find(tag);
  if (e == nullptr) return v;
  const int t = e->Type;
  const bool isInt = t == ttByte || t == ttShort || t == ttLong || t == ttSByte || t == ttSShort || t == ttSLong ||
                     t == ttIFD || t == ttLong8 || t == ttSLong8 || t == ttIFD8 || t == ttUndefined;
  if (!isInt) return v;
  const int size = TIFFTypeSize(t);
  const std::vector<std::uint8_t> raw = Raw(tag, maxCount * static_cast<std::uint64_t>(size));
  const bool isSigned = t == ttSByte || t == ttSShort || t == ttSLong || t == ttSLong8;
  v.reserve(raw.size() / static_cast<std::size_t>(size));
  for (std::size_t i = 0; i + static_cast<std::size_t>(size) <= raw.size(); i += static_cast<std::size_t>(size)) {
    std::uint64_t u = Unsigned(raw.data() + i, size);
    if (isSigned && size < 8 && (u >> (8 * size - 1)) != 0) u |= ~std::uint64_t(0) << (8 * size);
    v.push_back(static_cast<std::int64_t>(u));
  }
  return v;
}

// Falls back to def when the tag is missing, is not an integer type, or cannot be read.
std::int64_t TTIFFEnv::Single(int tag, std::int64_t def) const {
  const std::vector<std::int64_t> v = Integers(tag, 1);
  return v.empty() ? def : v[0];
}

// Each rational half is read as 4 bytes; an SRATIONAL reinterprets each half as int32. A zero
// denominator yields the numerator alone: 72/1 gives 72.0 and 5/0 gives 5.0. Integer types fall
// through to Integers.
std::vector<double> TTIFFEnv::Numbers(int tag, std::uint64_t maxCount) const {
  std::vector<double> v;
  const TTIFFEntry* e = Find(tag);
  if (e == nullptr) return v;
  const int t = e->Type;
  if (t == ttRational || t == ttSRational || t == ttFloat || t == ttDouble) {
    const int size = TIFFTypeSize(t);
    const std::vector<std::uint8_t> raw = Raw(tag, maxCount * static_cast<std::uint64_t>(size));
    for (std::size_t i = 0; i + static_cast<std::size_t>(size) <= raw.size(); i += static_cast<std::size_t>(size)) {
      const std::uint8_t* p = raw.data() + i;
      if (t == ttRational || t == ttSRational) {
        std::uint64_t num = Unsigned(p, 4), den = Unsigned(p + 4, 4);
        double n = static_cast<double>(num), d = static_cast<double>(den);
        if (t == ttSRational) {
          n = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(num)));
          d = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(den)));
        }
        v.push_back(d == 0 ? n : n / d);
      } else if (t == ttFloat) {
        const std::uint32_t bits = static_cast<std::uint32_t>(Unsigned(p, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        v.push_back(f);
      } else {
        const std::uint64_t bits = Unsigned(p, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        v.push_back(d);
      }
    }
    return v;
  }
  for (std::int64_t i : Integers(tag, maxCount)) v.push_back(static_cast<double>(i));
  return v;
}

// Gives the first value as a double, or def when Numbers gives none.
double TTIFFEnv::Number(int tag, double def) const {
  const std::vector<double> v = Numbers(tag, 1);
  return v.empty() ? def : v[0];
}

// Reads at most 1048575 bytes. Only trailing NULs are stripped; a NUL inside the string stays.
std::string TTIFFEnv::Text(int tag) const {
  const std::vector<std::uint8_t> raw = Raw(tag, 1048575);
  std::string s(raw.begin(), raw.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Stops at a zero offset, at a revisited offset, at a directory that fails to load or has no
// entries, or after kMaxDirectories. The result counts the directories read. Entries ends up
// holding the directory at the 0-based index, or stays empty with loaded false. Example: a chain
// of 3 with index 1 returns 3 and keeps the second directory.
int TIFFWalkChain(TTIFFEnv& env, std::uint64_t first, int index, bool& loaded) {
  loaded = false;
  std::unordered_set<std::uint64_t> visited;
  std::vector<TTIFFEntry> selected;
  int count = 0;
  std::uint64_t offset = first;
  while (offset != 0 && count < kMaxDirectories) {
    if (!visited.insert(offset).second) break;  // a loop back to a directory already seen
    std::uint64_t next = 0;
    if (!env.Load(offset, next) || env.Entries.empty()) break;
    if (count == index) {
      selected = std::move(env.Entries);
      loaded = true;
    }
    ++count;
    offset = next;
  }
  // Replaces whatever the last Load left, so Entries reflects only the chosen directory.
  env.Entries = std::move(selected);
  return count;
}

}  // namespace pravik
