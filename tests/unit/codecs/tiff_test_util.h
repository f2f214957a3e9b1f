// TIFF fixtures for the TIFF tests: small files built in code, libtiff's
// tiffcp run on them, and a minimal look into what it wrote (tags, strips).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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
  if (!has(273) && !has(324)) tags.push_back({273, 4, {0}});
  if (!has(279) && !has(325)) tags.push_back({279, 4, {static_cast<std::uint32_t>(strip.size())}});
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

// As MakeTIFF with `data` as the file's last block; the values of the tags
// in `relative` are offsets into data and become offsets in the file.
inline Bytes MakeTIFFWithData(std::vector<Tag> tags, const Bytes& data, const std::vector<std::uint16_t>& relative) {
  const std::uint32_t at = static_cast<std::uint32_t>(MakeTIFF(tags, data).size() - data.size());
  for (Tag& g : tags)
    if (std::find(relative.begin(), relative.end(), g.tag) != relative.end())
      for (std::uint32_t& v : g.values) v += at;
  return MakeTIFF(tags, data);
}

// Old-style JPEG (compression 6) the ways files carry it, made from one
// baseline JPEG per tile or strip, all written with the same tables.
enum class OldJpeg {
  HeaderAndData,  // JPEGInterchangeFormat: tables, a frame as tall as all chunks, the scan; chunks: coded data
  TablesInTags,   // JPEGQTables, JPEGDCTables, JPEGACTables; chunks: coded data
  WholeStreams,   // each chunk a complete JPEG stream
};

struct JpegParts {
  Bytes dqt, dht, sof, sos, data;  // whole segments, and the coded data after the scan header
};

inline JpegParts SplitJpeg(const Bytes& j) {
  JpegParts p;
  std::size_t at = 2;
  while (at + 4 <= j.size() && j[at] == 0xFF) {
    const std::uint8_t m = j[at + 1];
    const std::size_t len = std::size_t(j[at + 2] << 8 | j[at + 3]);
    const Bytes seg(j.begin() + std::ptrdiff_t(at), j.begin() + std::ptrdiff_t(at + 2 + len));
    Bytes* into = m == 0xDB ? &p.dqt : m == 0xC4 ? &p.dht : m == 0xC0 ? &p.sof : m == 0xDA ? &p.sos : nullptr;
    if (into != nullptr) into->insert(into->end(), seg.begin(), seg.end());
    at += 2 + len;
    if (m == 0xDA) {
      p.data.assign(j.begin() + std::ptrdiff_t(at), j.end() - 2);  // up to EOI
      break;
    }
  }
  return p;
}

// One segment's tables (DQT or DHT bodies) by their id byte: the bytes after it.
inline std::map<int, Bytes> SegmentTables(const Bytes& segs, bool huffman) {
  std::map<int, Bytes> t;
  for (std::size_t at = 0; at + 4 <= segs.size();) {
    const std::size_t len = std::size_t(segs[at + 2] << 8 | segs[at + 3]), end = at + 2 + len;
    for (std::size_t k = at + 4; k < end;) {
      std::size_t n = 64;
      if (huffman) {
        n = 16;
        for (int i = 1; i <= 16; ++i) n += segs[k + i];
      }
      t[segs[k]] = Bytes(segs.begin() + std::ptrdiff_t(k + 1), segs.begin() + std::ptrdiff_t(k + 1 + n));
      k += 1 + n;
    }
    at = end;
  }
  return t;
}

// A w x h YCbCr image of chunks cw x ch (tiles, or strips when cw is 0),
// chunk k coded as jpegs[k]; subH x subV is the chroma subsampling they use.
inline Bytes MakeOldJpegTIFF(OldJpeg how, int w, int h, int cw, int ch, int subH, int subV, const std::vector<Bytes>& jpegs) {
  const bool tiled = cw > 0;
  std::vector<Tag> tags = {{256, 4, {std::uint32_t(w)}}, {257, 4, {std::uint32_t(h)}}, {258, 3, {8, 8, 8}},
                           {259, 3, {6}}, {262, 3, {6}}, {277, 3, {3}}, {512, 3, {1}},
                           {530, 3, {std::uint32_t(subH), std::uint32_t(subV)}}};
  if (tiled) tags.insert(tags.end(), {{322, 3, {std::uint32_t(cw)}}, {323, 3, {std::uint32_t(ch)}}});
  else tags.push_back({278, 4, {std::uint32_t(ch)}});
  Bytes data;
  std::vector<std::uint16_t> relative = {std::uint16_t(tiled ? 324 : 273)};
  const JpegParts first = SplitJpeg(jpegs.at(0));
  if (how == OldJpeg::HeaderAndData) {
    Bytes sof = first.sof;  // height at 5, width at 7: the chunks one above the other
    const std::uint32_t fw = std::uint32_t(tiled ? cw : w), fh = std::uint32_t(ch * jpegs.size());
    sof[5] = std::uint8_t(fh >> 8), sof[6] = std::uint8_t(fh), sof[7] = std::uint8_t(fw >> 8), sof[8] = std::uint8_t(fw);
    data = {0xFF, 0xD8};
    for (const Bytes* b : std::initializer_list<const Bytes*>{&first.dqt, &first.dht, &sof, &first.sos}) data.insert(data.end(), b->begin(), b->end());
    tags.push_back({513, 4, {0}});
    tags.push_back({514, 4, {std::uint32_t(data.size())}});
    relative.push_back(513);
  } else if (how == OldJpeg::TablesInTags) {
    // Per component (in the frame's order) its quantisation table and the
    // DC and AC tables its scan selects.
    const std::map<int, Bytes> q = SegmentTables(first.dqt, false), huff = SegmentTables(first.dht, true);
    std::vector<std::uint32_t> qo, dco, aco;
    for (int k = 0; k < 3; ++k) {
      qo.push_back(std::uint32_t(data.size()));
      const Bytes& t = q.at(first.sof[10 + 3 * k + 2]);
      data.insert(data.end(), t.begin(), t.end());
    }
    for (int cls = 0; cls < 2; ++cls)
      for (int k = 0; k < 3; ++k) {
        (cls == 0 ? dco : aco).push_back(std::uint32_t(data.size()));
        const int sel = first.sos[5 + 2 * k + 1];
        const Bytes& t = huff.at(cls == 0 ? sel >> 4 : 0x10 | (sel & 15));
        data.insert(data.end(), t.begin(), t.end());
      }
    tags.insert(tags.end(), {{519, 4, qo}, {520, 4, dco}, {521, 4, aco}});
    relative.insert(relative.end(), {519, 520, 521});
  }
  std::vector<std::uint32_t> offsets, counts;
  for (const Bytes& j : jpegs) {
    const Bytes chunk = how == OldJpeg::WholeStreams ? j : SplitJpeg(j).data;
    offsets.push_back(std::uint32_t(data.size()));
    counts.push_back(std::uint32_t(chunk.size()));
    data.insert(data.end(), chunk.begin(), chunk.end());
  }
  tags.push_back({std::uint16_t(tiled ? 324 : 273), 4, offsets});
  tags.push_back({std::uint16_t(tiled ? 325 : 279), 4, counts});
  return MakeTIFFWithData(tags, data, relative);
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
