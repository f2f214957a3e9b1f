// Reopening a finished deflate stream: whatever block kinds it ends with and
// wherever in a byte its final block ends, what follows it inflates as part
// of the same stream; malformed streams are refused and left as they were.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/png/deflate_walk.h"

namespace pravik::pngio {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Data(std::size_t n, int kind) {
  Bytes d(n);
  std::uint32_t h = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    h = h * 1103515245u + 12345u;
    d[i] = kind == 0 ? static_cast<std::uint8_t>("the quick brown fox; "[i % 21]) : static_cast<std::uint8_t>(h >> 24);
  }
  return d;
}

// A raw deflate stream of data from zlib with a level and strategy.
Bytes Zlib(const Bytes& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes Libdeflate(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Raw inflate of the whole buffer; ok only when the stream ends exactly at its end.
bool Inflate(const Bytes& stream, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.assign(1 << 20, 0);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  const bool ok = ret == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

TEST(DeflateWalk, WhatFollowsAReopenedStreamInflatesWithIt) {
  struct Maker {
    const char* name;
    Bytes (*make)(const Bytes&);
  };
  const Maker makers[] = {
      {"zlib stored", [](const Bytes& d) { return Zlib(d, 0, Z_DEFAULT_STRATEGY); }},
      {"zlib fixed", [](const Bytes& d) { return Zlib(d, 6, Z_FIXED); }},
      {"zlib dynamic", [](const Bytes& d) { return Zlib(d, 9, Z_DEFAULT_STRATEGY); }},
      {"zlib Huffman only", [](const Bytes& d) { return Zlib(d, 6, Z_HUFFMAN_ONLY); }},
      {"libdeflate 1", [](const Bytes& d) { return Libdeflate(d, 1); }},
      {"libdeflate 6", [](const Bytes& d) { return Libdeflate(d, 6); }},
      {"libdeflate 12", [](const Bytes& d) { return Libdeflate(d, 12); }},
  };
  const Bytes tail = Data(300, 0);
  for (const Maker& m : makers)
    for (int kind : {0, 1})
      // Sizes from empty to several blocks, so the final block ends at every
      // bit position of its last byte.
      for (std::size_t n : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 70000, 400000}) {
        SCOPED_TRACE(std::string(m.name) + ", kind " + std::to_string(kind) + ", " + std::to_string(n) + " bytes");
        const Bytes data = Data(n, kind);
        Bytes stream = {0xAB, 0xCD};  // bytes before the stream stay as they are
        const Bytes piece = m.make(data);
        stream.insert(stream.end(), piece.begin(), piece.end());
        ASSERT_TRUE(DeflateReopen(stream, 2));
        EXPECT_EQ(stream[0], 0xAB);
        EXPECT_EQ(stream[1], 0xCD);
        const Bytes next = Zlib(tail, 6, Z_DEFAULT_STRATEGY);
        Bytes joined(stream.begin() + 2, stream.end());
        // Reopened, the stream alone does not end...
        Bytes out;
        EXPECT_FALSE(Inflate(joined, out));
        // ...and goes on into the next piece, byte-aligned.
        joined.insert(joined.end(), next.begin(), next.end());
        ASSERT_TRUE(Inflate(joined, out));
        Bytes expected = data;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(out, expected);
      }
}

TEST(DeflateWalk, MalformedStreamsAreRefusedUntouched) {
  const Bytes good = Zlib(Data(5000, 0), 6, Z_DEFAULT_STRATEGY);
  Bytes cut(good.begin(), good.end() - 3);
  Bytes reserved = {0x07};  // final block of the reserved type 3
  Bytes badStored = {0x01, 0x05, 0x00, 0x00, 0x00};  // LEN and NLEN disagree
  Bytes shortStored = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a'};  // five bytes claimed, one there
  // A dynamic block whose code-length code gives three symbols one bit each.
  Bytes oversubscribed = {0x05, 0x00, 0x92, 0x00, 0x00, 0x00};
  Bytes notFinal = Zlib(Data(100, 0), 6, Z_DEFAULT_STRATEGY);
  ASSERT_TRUE(DeflateReopen(notFinal, 0));  // reopened once: no final block left
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {{"cut short", cut},         {"reserved block type", reserved}, {"stored lengths", badStored},
                        {"stored data short", shortStored}, {"over-subscribed code", oversubscribed},
                        {"no final block", notFinal}, {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.data;
    EXPECT_FALSE(DeflateReopen(data, 0));
    EXPECT_EQ(data, c.data);
  }
  Bytes any = good;
  EXPECT_FALSE(DeflateReopen(any, good.size() + 1));  // start past the end
}

}  // namespace
}  // namespace pravik::pngio
