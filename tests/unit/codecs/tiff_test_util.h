// TIFF fixtures for the TIFF tests: small files built in code, libtiff's
// tiffcp run on them, and a minimal look into what it wrote (tags, strips).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "imageio/base/stream.h"

namespace pravik::tifftest {

using Bytes = std::vector<std::uint8_t>;

struct Tag {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG, 2 ASCII, 5 RATIONAL, 1 BYTE ...
  std::vector<std::uint32_t> values;  // for RATIONAL: numerator, denominator pairs
};

// A little-endian classic TIFF: one directory with the given tags, and the
// image data in one strip (StripOffsets, StripByteCounts and RowsPerStrip are
// added unless present). Values that do not fit in the entry go after it.
inline Bytes MakeTIFF(std::vector<Tag> tags, const Bytes& strip) {
  auto has = [&](std::uint16_t t) {
    for (const Tag& g : tags)
      if (g.tag == t) return true;
    return false;
  };
  if (!has(273)) tags.push_back({273, 4, {0}});
  if (!has(279)) tags.push_back({279, 4, {static_cast<std::uint32_t>(strip.size())}});
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  auto typeSize = [](int type) { return type == 3 || type == 8 ? 2 : type == 4 || type == 9 || type == 11 ? 4 : type == 5 || type == 10 || type == 12 ? 8 : 1; };
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [](Bytes& b, std::uint32_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); };
  auto put32 = [&](Bytes& b, std::uint32_t v) { put16(b, v & 0xFFFF); put16(b, v >> 16); };
  const std::size_t ifdSize = 2 + 12 * tags.size() + 4;
  std::size_t extra = 8 + ifdSize;
  Bytes ifd, data;
  put16(ifd, static_cast<std::uint32_t>(tags.size()));
  std::vector<std::size_t> stripOffsetEntries;
  for (const Tag& g : tags) {
    const std::size_t count = g.type == 5 || g.type == 10 ? g.values.size() / 2 : g.values.size();
    Bytes value;
    for (std::uint32_t v : g.values) {
      const int sz = g.type == 5 || g.type == 10 ? 4 : typeSize(g.type);
      for (int i = 0; i < sz; ++i) value.push_back(std::uint8_t(v >> (8 * i)));
    }
    put16(ifd, g.tag);
    put16(ifd, g.type);
    put32(ifd, static_cast<std::uint32_t>(count));
    if (g.tag == 273) stripOffsetEntries.push_back(ifd.size());
    if (value.size() <= 4) {
      value.resize(4, 0);
      ifd.insert(ifd.end(), value.begin(), value.end());
    } else {
      put32(ifd, static_cast<std::uint32_t>(extra + data.size()));
      data.insert(data.end(), value.begin(), value.end());
      if (data.size() & 1) data.push_back(0);
    }
  }
  put32(ifd, 0);
  const std::uint32_t stripAt = static_cast<std::uint32_t>(extra + data.size());
  for (std::size_t at : stripOffsetEntries) {
    bool inline4 = true;
    for (const Tag& g : tags) if (g.tag == 273 && g.values.size() != 1) inline4 = false;
    if (inline4) for (int i = 0; i < 4; ++i) ifd[at + i] = std::uint8_t(stripAt >> (8 * i));
  }
  out.insert(out.end(), ifd.begin(), ifd.end());
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("pravik_tiff_" + std::to_string(::getpid()) + "_" + name)).string();
}

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs tiffcp with `options` on `in` and returns what it wrote (empty on failure).
inline Bytes Tiffcp(const Bytes& in, const std::string& options) {
  const std::string a = TempPath("in.tif"), b = TempPath("out.tif");
  WriteFile(a, in);
  std::filesystem::remove(b);
  const std::string cmd = "tiffcp " + options + " " + a + " " + b + " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  Bytes out = rc == 0 ? ReadFile(b) : Bytes{};
  std::filesystem::remove(a);
  std::filesystem::remove(b);
  return out;
}

// The first directory of a little-endian classic TIFF: each tag's values
// (SHORT, LONG and BYTE as numbers), and the strips' (or tiles') bytes.
struct Parsed {
  std::map<int, std::vector<std::uint32_t>> tags;
  std::vector<Bytes> strips;
  std::uint32_t Get(int tag, std::uint32_t def = 0) const {
    auto it = tags.find(tag);
    return it == tags.end() || it->second.empty() ? def : it->second[0];
  }
};

inline Parsed ParseTIFF(const Bytes& f) {
  Parsed p;
  auto g16 = [&](std::size_t at) { return std::uint32_t(f.at(at) | (f.at(at + 1) << 8)); };
  auto g32 = [&](std::size_t at) { return g16(at) | (g16(at + 2) << 16); };
  if (f.size() < 8 || f[0] != 'I') return p;
  const std::size_t ifd = g32(4);
  const std::uint32_t n = g16(ifd);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint32_t tag = g16(e), type = g16(e + 2), count = g32(e + 4);
    const int sz = type == 3 ? 2 : type == 4 ? 4 : 1;
    const std::size_t at = std::size_t(count) * sz <= 4 ? e + 8 : g32(e + 8);
    std::vector<std::uint32_t>& v = p.tags[int(tag)];
    for (std::uint32_t k = 0; k < count && (type == 1 || type == 3 || type == 4); ++k)
      v.push_back(sz == 2 ? g16(at + 2 * k) : sz == 4 ? g32(at + 4 * k) : f.at(at + k));
  }
  const int offTag = p.tags.count(324) ? 324 : 273, cntTag = p.tags.count(325) ? 325 : 279;
  for (std::size_t s = 0; s < p.tags[offTag].size(); ++s) {
    const std::uint32_t off = p.tags[offTag][s], len = p.tags[cntTag].at(s);
    p.strips.emplace_back(f.begin() + off, f.begin() + off + len);
  }
  return p;
}

// A stream that takes only the first `room` bytes written to it.
class TShortStream final : public TStream {
 public:
  explicit TShortStream(std::int64_t room) : room_(room) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    const std::int64_t n = std::min(count, room_ - size_);
    size_ += n;
    return n;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return origin == soBeginning ? offset : size_;
  }
  std::int64_t size_ = 0;

 private:
  std::int64_t room_;
};

}  // namespace pravik::tifftest
