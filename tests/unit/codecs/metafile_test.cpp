// Windows metafiles are recognised by content; a build that cannot draw them
// says so instead of calling them "not an image file". What GDI is handed
// (whole records, header sizes that agree, the window of a placeable file) is
// checked everywhere; under Windows the drawings themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/metafile/metafile.h"
#include "imageio/base/formats.h"
#include "imageio/imageio.h"
#include "unit/codecs/codec_test_util.h"

#ifdef _WIN32
#include <utility>

#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/stream.h"
#include "platform/win32/readers.h"
#endif

namespace pravik {
namespace {

using codectest::Bytes;
using codectest::Get16;
using codectest::Get32;
using codectest::Put16;
using codectest::Put32;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Cut(Bytes b, std::size_t bytes) {
  b.resize(b.size() - bytes);
  return b;
}
Bytes With32(Bytes b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  return b;
}
Bytes With16(Bytes b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
  return b;
}

// ---- WMF fixtures ---------------------------------------------------------------------------

// One record; the parameters in the order the record stores them.
Bytes Record(std::uint16_t function, std::initializer_list<int> params) {
  Bytes b;
  Put32(b, std::uint32_t(3 + params.size()));
  Put16(b, function);
  for (int p : params) Put16(b, std::uint16_t(p));
  return b;
}
Bytes SetWindowOrg(int x, int y) { return Record(0x020B, {y, x}); }
Bytes SetWindowExt(int x, int y) { return Record(0x020C, {y, x}); }
Bytes Rectangle(int left, int top, int right, int bottom) { return Record(0x041B, {bottom, right, top, left}); }
const Bytes kEof = Record(0x0000, {});
// A solid brush (a COLORREF: red in the low byte), made and selected.
Bytes Brush(std::uint32_t colorref, int index) {
  return Record(0x02FC, {0, int(colorref & 0xFFFF), int(colorref >> 16), 0}) + Record(0x012D, {index});
}

// A plain WMF of the records and an end record, its header sizes right.
Bytes Wmf(const Bytes& records) {
  const Bytes body = records + kEof;
  std::uint32_t largest = 0;
  for (std::size_t at = 0; at + 6 <= body.size() && Get32(body, at) >= 3; at += Get32(body, at) * 2)
    largest = std::max(largest, Get32(body, at));
  Bytes b;
  for (int v : {1, 9, 0x0300}) Put16(b, std::uint16_t(v));
  Put32(b, std::uint32_t((18 + body.size()) / 2));
  Put16(b, 2);  // objects
  Put32(b, largest);
  Put16(b, 0);
  return b + body;
}

struct Box {
  int left, top, right, bottom;
};

// The placeable header (its checksum right) before a plain WMF.
Bytes Placeable(Box box, const Bytes& wmf, int unitsPerInch = 1000) {
  Bytes b;
  Put32(b, 0x9AC6CDD7u);
  Put16(b, 0);
  for (int v : {box.left, box.top, box.right, box.bottom, unitsPerInch}) Put16(b, std::uint16_t(v));
  Put32(b, 0);
  std::uint16_t sum = 0;
  for (std::size_t at = 0; at < b.size(); at += 2) sum ^= Get16(b, at);
  Put16(b, sum);
  return b + wmf;
}

// 1000 x 500 units at 1000 per inch: red over the left half, a blue
// rectangle on the right.
constexpr Box kBox = {0, 0, 1000, 500};
const Bytes kLeftHalf = Brush(0x0000FF, 0) + Rectangle(0, 0, 500, 500);
const Bytes kAllButTheLast = kLeftHalf + Brush(0xFF0000, 1);
const Bytes kDrawing = kAllButTheLast + Rectangle(600, 100, 900, 400);

// ---- EMF fixtures ---------------------------------------------------------------------------

Bytes EmfRecord(std::uint32_t type, std::initializer_list<std::uint32_t> params) {
  Bytes b;
  Put32(b, type);
  Put32(b, std::uint32_t(8 + 4 * params.size()));
  for (std::uint32_t p : params) Put32(b, p);
  return b;
}
const Bytes kEmfEof = EmfRecord(14, {0, 16, 20});
Bytes EmfRectangle(int left, int top, int right, int bottom) {
  return EmfRecord(43, {std::uint32_t(left), std::uint32_t(top), std::uint32_t(right), std::uint32_t(bottom)});
}

// An EMF header (2 x 1 inches on a 1024 x 768 screen of 320 x 240 mm), the
// records, and its counts right.
Bytes Emf(const Bytes& records) {
  Bytes b;
  Put32(b, 1);
  Put32(b, 88);
  for (std::uint32_t v : {0u, 0u, 160u, 80u, 0u, 0u, 5080u, 2540u}) Put32(b, v);  // bounds, frame
  b.insert(b.end(), {' ', 'E', 'M', 'F'});
  Put32(b, 0x10000);
  Put32(b, std::uint32_t(88 + records.size()));
  std::uint32_t count = 1;
  for (std::size_t at = 0; at + 8 <= records.size() && Get32(records, at + 4) >= 8; at += Get32(records, at + 4)) ++count;
  Put32(b, count);
  Put16(b, 2);  // handles
  Put16(b, 0);
  for (std::uint32_t v : {0u, 0u, 0u, 1024u, 768u, 320u, 240u}) Put32(b, v);  // description, palette, device sizes
  return b + records;
}

// A red brush as handle 1, and two rectangles: the left half of the frame
// and one on the right.
const Bytes kEmfAllButTheLast = EmfRecord(39, {1, 0, 0x0000FF, 0}) + EmfRecord(37, {1}) + EmfRectangle(0, 0, 80, 80);
const Bytes kEmfDrawing = kEmfAllButTheLast + EmfRectangle(100, 10, 150, 70);

TMetafilePlay ForPlay(const Bytes& file) {
  TMetafilePlay play;
  const char* reason = IEMetafileForPlay(file, play);
  EXPECT_EQ(reason, nullptr) << reason;
  return play;
}

// ---- recognised everywhere, drawn only by the Windows edition ----------------------------------

TEST(Metafile, RecognisedAndRefusedWithAReason) {
  const Bytes plain = Wmf(kDrawing);
  const struct {
    Bytes File;
    int Format;
  } cases[] = {{Placeable(kBox, plain), ioWMF}, {plain, ioWMF}, {Emf(kEmfDrawing + kEmfEof), ioEMF}};
  for (const auto& c : cases) {
    TImageIO io;
    const auto r = codectest::LoadBytes(io, c.File);
    EXPECT_EQ(io.IOParams().FILETYPE, c.Format);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.reason, "Windows metafiles are read by the Windows edition");
  }
}

// ---- what GDI is handed ---------------------------------------------------------------------

// A placeable file that sets no window extent draws in the window of its
// bounding box, exactly as if it set that window itself; a window the file
// sets is its own.
TEST(MetafileForPlay, BoundingBoxSetsTheWindowWhereTheFileSetsNone) {
  const struct {
    const char* name;
    Box box;
    Bytes records;
    Bytes expected;  // the plain WMF GDI is handed
    bool added;
  } cases[] = {
      {"no window", kBox, kDrawing, Wmf(SetWindowOrg(0, 0) + SetWindowExt(1000, 500) + kDrawing), true},
      {"box away from the origin", {100, -200, 1100, 300}, kDrawing,
       Wmf(SetWindowOrg(100, -200) + SetWindowExt(1000, 500) + kDrawing), true},
      {"window origin only", kBox, SetWindowOrg(50, 50) + kDrawing,
       Wmf(SetWindowOrg(0, 0) + SetWindowExt(1000, 500) + SetWindowOrg(50, 50) + kDrawing), true},
      {"the box as the file's window", kBox, SetWindowOrg(0, 0) + SetWindowExt(1000, 500) + kDrawing,
       Wmf(SetWindowOrg(0, 0) + SetWindowExt(1000, 500) + kDrawing), false},
      {"a window of the file's own", kBox, SetWindowExt(2000, 1000) + kDrawing, Wmf(SetWindowExt(2000, 1000) + kDrawing),
       false},
  };
  for (const auto& c : cases) {
    const TMetafilePlay play = ForPlay(Placeable(c.box, Wmf(c.records)));
    EXPECT_FALSE(play.Enhanced) << c.name;
    EXPECT_TRUE(play.Placeable) << c.name;
    EXPECT_EQ(play.Damage, nullptr) << c.name;
    EXPECT_EQ(play.WindowAdded, c.added) << c.name;
    EXPECT_EQ(play.Bits, c.expected) << c.name;
    EXPECT_EQ(std::vector<int>({play.Left, play.Top, play.Right, play.Bottom}),
              std::vector<int>({c.box.left, c.box.top, c.box.right, c.box.bottom}))
        << c.name;
  }
  // A plain WMF has no box: it is handed over as it is.
  const TMetafilePlay plain = ForPlay(Wmf(kDrawing));
  EXPECT_FALSE(plain.Placeable);
  EXPECT_EQ(plain.Bits, Wmf(kDrawing));
}

// A file cut short or broken inside keeps its whole records before the break
// and says what was left out; header size fields that lie and a wrong
// checksum lose nothing.
TEST(MetafileForPlay, DamageKeepsTheWholeRecordsBeforeIt) {
  const Bytes sound = Wmf(kDrawing), allButTheLast = Wmf(kAllButTheLast), firstHalf = Wmf(kLeftHalf);
  const Bytes placeable = Placeable(kBox, sound);
  Bytes tooLong = Rectangle(600, 100, 900, 400);
  tooLong = With32(tooLong, 0, 1000);
  const struct {
    const char* name;
    Bytes file;
    const char* damage;
    Bytes expected;  // the file GDI is handed a sound one of
  } cases[] = {
      {"cut inside a record", Cut(sound, kEof.size() + 4), "WMF cut short", allButTheLast},
      {"cut at an odd length", Cut(sound, kEof.size() + 5), "WMF cut short", allButTheLast},
      {"cut before the end record", Cut(sound, kEof.size()), "WMF cut short", sound},
      {"cut inside the end record", Cut(sound, 2), "WMF cut short", sound},
      {"a record of no size", Wmf(kLeftHalf + Bytes{0, 0, 0, 0, 0x1B, 0x04} + kDrawing), "bad WMF record size", firstHalf},
      {"a record longer than the file", Wmf(kLeftHalf + tooLong), "WMF cut short", firstHalf},
      {"placeable, cut inside a record", Cut(placeable, kEof.size() + 4), "WMF cut short",
       Placeable(kBox, allButTheLast)},
      {"file size too large", With32(sound, 6, 100000), nullptr, sound},
      {"file size too small", With32(sound, 6, 9), nullptr, sound},
      {"largest record 0", With32(sound, 12, 0), nullptr, sound},
      {"disk metafile of version 1", With16(With16(sound, 0, 2), 4, 0x0100), nullptr, sound},
      {"bytes after the end record", sound + Bytes(7, 0xEE), nullptr, sound},
      {"placeable, wrong checksum", With16(placeable, 20, Get16(placeable, 20) ^ 0x5A5A), nullptr, placeable},
      {"placeable, file size too large", With32(placeable, 22 + 6, 100000), nullptr, placeable},
  };
  for (const auto& c : cases) {
    const TMetafilePlay play = ForPlay(c.file);
    if (c.damage == nullptr) EXPECT_EQ(play.Damage, nullptr) << c.name;
    else EXPECT_STREQ(play.Damage, c.damage) << c.name;
    EXPECT_EQ(play.Bits, ForPlay(c.expected).Bits) << c.name;
  }
}

TEST(MetafileForPlay, EmfCutShortKeepsItsWholeRecords) {
  const Bytes sound = Emf(kEmfDrawing + kEmfEof), first = Emf(kEmfAllButTheLast + kEmfEof);
  const struct {
    const char* name;
    Bytes file;
    const char* damage;
    Bytes expected;
  } cases[] = {
      {"whole", sound, nullptr, sound},
      {"cut inside a record", Cut(sound, kEmfEof.size() + 4), "EMF cut short", first},
      {"cut before the end record", Cut(sound, kEmfEof.size()), "EMF cut short", sound},
      {"cut inside the end record", Cut(sound, 4), "EMF cut short", sound},
      {"a record of a size not in whole words", Emf(kEmfAllButTheLast + With32(EmfRecord(43, {1}), 4, 10) + kEmfEof),
       "bad EMF record size", first},
      {"byte count too large", With32(sound, 48, 1 << 20), nullptr, sound},
      {"byte count 0", With32(sound, 48, 0), nullptr, sound},
      {"record count wrong", With32(sound, 52, 77), nullptr, sound},
      {"bytes after the end record", sound + Bytes(12, 0xEE), nullptr, sound},
  };
  for (const auto& c : cases) {
    const TMetafilePlay play = ForPlay(c.file);
    EXPECT_TRUE(play.Enhanced) << c.name;
    if (c.damage == nullptr) EXPECT_EQ(play.Damage, nullptr) << c.name;
    else EXPECT_STREQ(play.Damage, c.damage) << c.name;
    EXPECT_EQ(play.Bits, c.expected) << c.name;
  }
}

TEST(MetafileForPlay, WhatCannotBePlayedIsRefused) {
  const Bytes sound = Wmf(kDrawing);
  const Bytes emf = Emf(kEmfDrawing + kEmfEof);
  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"placeable header cut", Cut(Placeable(kBox, sound), sound.size() + 8), "truncated WMF placeable header"},
      {"plain header cut", Cut(Placeable(kBox, Bytes(sound.begin(), sound.begin() + 18)), 4), "truncated WMF header"},
      {"empty bounding box", Placeable({0, 0, 0, 500}, sound), "empty WMF bounding box"},
      {"box wider than a window can be", Placeable({-20000, 0, 20000, 500}, sound), "WMF bounding box too large"},
      {"header of the wrong size", Placeable(kBox, With16(sound, 2, 5)), "bad WMF header"},
      {"EMF header cut", Bytes(emf.begin(), emf.begin() + 60), "truncated EMF header"},
      {"EMF header longer than the file", With32(Bytes(emf.begin(), emf.begin() + 96), 4, 200), "truncated EMF header"},
      {"EMF header too short", With32(emf, 4, 40), "bad EMF header"},
  };
  for (const auto& c : cases) {
    TMetafilePlay play;
    const char* reason = IEMetafileForPlay(c.file, play);
    ASSERT_NE(reason, nullptr) << c.name;
    EXPECT_STREQ(reason, c.reason) << c.name;
  }
}

#ifdef _WIN32
// ---- drawn with GDI -------------------------------------------------------------------------

struct Drawn {
  bool aborted = false;
  std::string reason, warning;
  int width = 0, height = 0;
  std::vector<TRGB> pixels;
  TRGB At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

Drawn Draw(const Bytes& file) {
  codectest::Outcome outcome;
  TProgressRec progress = outcome.Progress();
  TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
  TIEBitmap bitmap;
  TIOParamsVals params;
  win32::GdiMetafileRead(stream, bitmap, params, progress, false);
  Drawn d{outcome.abort, outcome.reason, outcome.warning, bitmap.GetWidth(), bitmap.GetHeight(), {}};
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) d.pixels.push_back(bitmap.GetPixels(x, y));
  return d;
}

// The picture of a placeable file without a window is the picture of the
// same file with its bounding box as the window.
TEST(MetafileDrawn, PlaceableWithoutWindowDrawsInItsBoundingBox) {
  const Drawn reference = Draw(Placeable(kBox, Wmf(SetWindowOrg(0, 0) + SetWindowExt(1000, 500) + kDrawing)));
  ASSERT_FALSE(reference.aborted) << reference.reason;
  EXPECT_EQ(reference.width, 96);  // 1 x 0.5 inches at 96 dots per inch
  EXPECT_EQ(reference.height, 48);
  EXPECT_EQ(reference.At(24, 24), CreateRGB(255, 0, 0));
  EXPECT_EQ(reference.At(53, 24), CreateRGB(255, 255, 255));
  EXPECT_EQ(reference.At(72, 24), CreateRGB(0, 0, 255));
  EXPECT_EQ(reference.At(94, 24), CreateRGB(255, 255, 255));
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"no window", Placeable(kBox, Wmf(kDrawing))},
      {"wrong checksum", With16(Placeable(kBox, Wmf(kDrawing)), 20, 0x1234)},
      {"disk metafile of version 1", Placeable(kBox, With16(With16(Wmf(kDrawing), 0, 2), 4, 0x0100))},
  };
  for (const auto& c : cases) {
    const Drawn d = Draw(c.file);
    ASSERT_FALSE(d.aborted) << c.name << ": " << d.reason;
    EXPECT_EQ(d.warning, "") << c.name;
    EXPECT_EQ(d.width, reference.width) << c.name;
    EXPECT_EQ(d.height, reference.height) << c.name;
    EXPECT_TRUE(d.pixels == reference.pixels) << c.name;
  }
}

// A file cut short draws what its whole records hold, with a warning.
TEST(MetafileDrawn, CutShortDrawsItsWholeRecordsWithAWarning) {
  const Bytes emf = Emf(kEmfDrawing + kEmfEof);
  const struct {
    const char* name;
    Bytes file;
    Bytes whole;  // what the picture is
    const char* warning;
  } cases[] = {
      {"WMF cut inside a record", Cut(Placeable(kBox, Wmf(kDrawing)), kEof.size() + 4), Placeable(kBox, Wmf(kAllButTheLast)),
       "WMF cut short"},
      {"WMF at an odd length", Cut(Placeable(kBox, Wmf(kDrawing)), kEof.size() + 5), Placeable(kBox, Wmf(kAllButTheLast)),
       "WMF cut short"},
      {"WMF size field too large", With32(Placeable(kBox, Wmf(kDrawing)), 22 + 6, 100000), Placeable(kBox, Wmf(kDrawing)),
       ""},
      {"EMF without its end record", Cut(emf, 20), emf, "EMF cut short"},
      {"EMF byte count too large", With32(emf, 48, std::uint32_t(emf.size() + 64)), emf, ""},
  };
  for (const auto& c : cases) {
    const Drawn whole = Draw(c.whole), d = Draw(c.file);
    ASSERT_FALSE(whole.aborted) << c.name << ": " << whole.reason;
    ASSERT_FALSE(d.aborted) << c.name << ": " << d.reason;
    EXPECT_EQ(d.warning, c.warning) << c.name;
    EXPECT_EQ(d.width, whole.width) << c.name;
    EXPECT_EQ(d.height, whole.height) << c.name;
    EXPECT_TRUE(d.pixels == whole.pixels) << c.name;
  }
  // The whole drawings are what they should be.
  const Drawn half = Draw(Placeable(kBox, Wmf(kLeftHalf)));
  EXPECT_EQ(half.At(24, 24), CreateRGB(255, 0, 0));
  EXPECT_EQ(half.At(72, 24), CreateRGB(255, 255, 255));
  const Drawn enhanced = Draw(emf);
  EXPECT_EQ(enhanced.width, 192);  // 2 x 1 inches
  EXPECT_EQ(enhanced.height, 96);
  for (const auto& [x, colour] : {std::pair{48, CreateRGB(255, 0, 0)}, std::pair{108, CreateRGB(255, 255, 255)},
                                  std::pair{144, CreateRGB(255, 0, 0)}})
    EXPECT_EQ(enhanced.At(x, 48), colour) << x;
}
#endif

}  // namespace
}  // namespace pravik
