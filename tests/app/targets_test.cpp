// Output names, rename patterns, and the parameters each target format sets.
#include <gtest/gtest.h>

#include "app/names.h"
#include "app/plan.h"
#include "app/targets.h"
#include "platform/window_logic.h"
#include "imageio/imageio.h"

namespace pravik {
namespace {

// Settings with a quality position and icon boxes, the rest as the window leaves them.
TTargetSettings Settings(int quality, std::array<bool, 3> icons = {true, true, true}) {
  TTargetSettings s;
  s.Quality = quality;
  s.IconSizes = icons;
  return s;
}

TEST(Names, StripExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.jpg", "a"},         {"a.b.jpg", "a.b"}, {"photo.old.bmp", "photo.old"},
      {"noext", "noext"},     {".hidden", ""},    {"trailing.", "trailing"},
      {"", ""},               {"A.JPEG", "A"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(StripExtension(name), stem) << name;
}

TEST(Names, ApplyRenamePattern) {
  struct Case {
    const char* Pattern;
    const char* Stem;
    const char* Out;
  };
  const Case cases[] = {
      {"*", "a", "a"},
      {"new_*", "a", "new_a"},
      {"pic", "a", "pic"},
      {"x_*", "photo.old", "x_photo.old"},
      {"  *_small \t", "a", "a_small"},  // the pattern is trimmed
      {"*-*", "a", "a-a"},
      {"*", "st*r", "st*r"},  // the stem is not searched again
      {"", "a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyRenamePattern(c.Pattern, c.Stem), c.Out) << c.Pattern;
}

TEST(Names, TrimAndPathPieces) {
  EXPECT_EQ(Trim(" \t\r\n a b \x01\x1f "), "a b");
  EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0");  // 8-bit characters are not blanks
  EXPECT_EQ(ExtractFileName("/pics/a.png"), "a.png");
  EXPECT_EQ(ExtractFilePath("/pics/a.png"), "/pics/");
  EXPECT_EQ(ExtractFilePath("a.png"), "");
  EXPECT_EQ(WithTrailingDelimiter("/out"), std::string("/out") + kPathDelimiter);
  EXPECT_EQ(WithTrailingDelimiter("/out/"), "/out/");
  EXPECT_EQ(WithTrailingDelimiter(""), "");
}

#ifdef _WIN32
// A folder typed as "C:" is the drive's root: "C:name" would be relative to
// that drive's current folder. ":" still ends a folder for name pieces.
TEST(Names, WindowsFolders) {
  EXPECT_EQ(WithTrailingDelimiter("C:"), "C:\\");
  EXPECT_EQ(WithTrailingDelimiter("C:\\out"), "C:\\out\\");
  EXPECT_EQ(WithTrailingDelimiter("C:\\out\\"), "C:\\out\\");
  EXPECT_EQ(WithTrailingDelimiter("C:/out/"), "C:/out/");
  EXPECT_EQ(ExtractFileName("C:a.png"), "a.png");
  EXPECT_EQ(ExtractFilePath("C:\\pics\\a.png"), "C:\\pics\\");
}
#endif

TEST(Names, RenamePatternsAndOutputNames) {
  for (const char* ok : {"*", "x_*", "pic", "a.b*", "*..*"}) EXPECT_EQ(CheckRenamePattern(ok), "") << ok;
  for (const char* bad : {"../*", "sub/*", "a\\*", "..", ".", "...", "x\ny"})
    EXPECT_NE(CheckRenamePattern(bad), "") << bad;
  EXPECT_NE(CheckOutputName(""), "");
  EXPECT_NE(CheckOutputName(".."), "");
  EXPECT_EQ(CheckOutputName(".hidden"), "");
}

// The window shows a format's tabs from the same table the batch reads.
TEST(Targets, TabsPerFormat) {
  for (int i = 0; i < kTargetFormatCount; ++i) {
    const std::string item = TargetFormat(i)->Item;
    const TFormatTabs tabs = FormatTabs(i);
    const bool quality = item == "JPEG" || item == "JPEG 2000" || item == "PNG" || item == "WebP" || item == "AVIF" ||
                         item == "JPEG XL";
    EXPECT_EQ(tabs.Quality, quality) << item;
    EXPECT_EQ(tabs.IconSize, item == "ICO") << item;
    EXPECT_EQ(tabs.Active, quality ? pgQuality : item == "ICO" ? pgIconSize : pgRename) << item;
    // Only the formats whose parameters read it show the quality tab.
    EXPECT_EQ(TargetFormat(i)->Quality != nullptr, quality) << item;
  }
  EXPECT_FALSE(FormatTabs(-1).Quality);
  EXPECT_FALSE(FormatTabs(kTargetFormatCount).IconSize);
}

TEST(Targets, TableMatchesTheWindowItems) {
  const char* items[] = {"JPEG", "JPEG 2000", "GIF", "PSD",  "TIFF", "BMP", "PNG", "ICO", "PCX",
                         "TGA",  "PXM",       "WBMP", "PostScript (PS)", "PDF", "WebP", "AVIF", "JPEG XL"};
  const char* exts[] = {".jpg", ".jp2", ".gif", ".psd", ".tiff", ".bmp", ".png",  ".ico", ".pcx",
                        ".tga", ".pnm", ".wbmp", ".ps", ".pdf",  ".webp", ".avif", ".jxl"};
  const int ids[] = {ioJPEG, ioJP2, ioGIF, ioPSD, ioTIFF, ioBMP, ioPNG, ioICO, ioPCX,
                     ioTGA,  ioPXM, ioWBMP, ioPS, ioPDF, ioWEBP, ioAVIF, ioJXL};
  static_assert(std::size(items) == kTargetFormatCount);
  for (int i = 0; i < kTargetFormatCount; ++i) {
    const TTargetFormat* t = TargetFormat(i);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->Item, items[i]);
    EXPECT_STREQ(t->Extension, exts[i]);
    EXPECT_EQ(t->FileType, ids[i]) << items[i];
    EXPECT_EQ(t->LoadedExtension != nullptr, ids[i] == ioPXM) << items[i];
  }
  EXPECT_EQ(TargetFormat(-1), nullptr);
  EXPECT_EQ(TargetFormat(kTargetFormatCount), nullptr);
}

TEST(Targets, FindByName) {
  const std::pair<const char*, int> cases[] = {
      {"JPEG", 0},  {"jpeg", 0},     {"jpg", 0},  {"JPEG2000", 1}, {"JPEG 2000", 1}, {"jp2", 1},
      {"Gif", 2},   {"PSD", 3},      {"tiff", 4}, {"TIF", 4},      {".bmp", 5},      {" png ", 6},
      {"ico", 7},   {"PCX", 8},      {"tga", 9},  {"PXM", 10},     {"wbmp", 11},     {"PS", 12},
      {"PostScript (PS)", 12},       {"postscript", 12}, {"pdf", 13},
      // The extensions files of each target go by, in any case.
      {"pnm", 10},  {"PBM", 10},     {"pgm", 10}, {"Ppm", 10},     {"j2k", 1},       {"JPC", 1},
      {"dib", 5},   {"EPS", 12},     {"Tif", 4},  {".jpe", 0},
      // Today's formats; HEIC is read only.
      {"webp", 14}, {"WebP", 14},    {"avif", 15}, {"jxl", 16},    {"JPEG XL", 16},  {"jpegxl", 16},
      {"", -1},     {"bpg", -1},     {"JPEG2", -1}, {"pxm2", -1},  {"ps2", -1},      {"heic", -1},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(FindTargetFormat(name), index) << name;
}

TEST(Targets, PNGCompressionByTrackBar) {
  const std::pair<int, int> cases[] = {{0, 9},  {11, 9}, {12, 8}, {22, 8}, {23, 7}, {33, 7}, {34, 6},
                                       {44, 6}, {45, 5}, {55, 5}, {56, 4}, {66, 4}, {67, 3}, {77, 3},
                                       {78, 2}, {88, 2}, {89, 1}, {99, 1}, {100, 0}};
  for (const auto& [pos, level] : cases) {
    EXPECT_EQ(PNGCompressionFor(pos), level) << pos;
    TIOParamsVals p;
    ApplyTargetParams(6, p, Settings(pos));
    EXPECT_EQ(p.PNG_COMPRESSION, level) << pos;
    EXPECT_EQ(p.PNG_FILTER, ioPNG_FILTER_ADAPTIVE);
  }
}

// Every row's settings as they land in the record, and nothing else: the
// rows without settings leave a record alone.
TEST(Targets, ParametersPerFormat) {
  const TTargetSettings s = Settings(37);
  for (int i = 0; i < kTargetFormatCount; ++i) {
    SCOPED_TRACE(TargetFormat(i)->Item);
    TIOParamsVals p, untouched;
    p.BITSPERSAMPLE = untouched.BITSPERSAMPLE = 4;
    p.SAMPLESPERPIXEL = untouched.SAMPLESPERPIXEL = 1;
    p.TIFF_COMPRESSION = untouched.TIFF_COMPRESSION = ioTIFF_LZW;
    p.GIF_XPOS = p.GIF_YPOS = 7;  // as a GIF frame's offset leaves them
    ApplyTargetParams(i, p, s);
    auto same = [&](auto member) { return p.*member == untouched.*member; };
    switch (i) {
      case 0:
        EXPECT_EQ(p.JPEG_QUALITY, 37);
        break;
      case 1:
        EXPECT_DOUBLE_EQ(p.J2000_RATE, 0.37);
        break;
      case 2:
        EXPECT_EQ(p.BITSPERSAMPLE, 8);
        EXPECT_TRUE(p.GIF_TRANSPARENT);
        EXPECT_TRUE(p.GIF_INTERLACED);
        EXPECT_EQ(p.GIF_XPOS, 0);
        EXPECT_EQ(p.GIF_YPOS, 0);
        break;
      case 4:
        EXPECT_EQ(p.TIFF_COMPRESSION, ioTIFF_UNCOMPRESSED);
        break;
      case 6:
        EXPECT_EQ(p.PNG_COMPRESSION, 6);
        break;
      case 7:
        EXPECT_EQ(p.ICO_BITCOUNT[0], 32);
        EXPECT_EQ(p.ICO_BITCOUNT[1], untouched.ICO_BITCOUNT[1]);
        break;
      case 8:
        EXPECT_EQ(p.BITSPERSAMPLE, 8);
        EXPECT_EQ(p.SAMPLESPERPIXEL, 3);
        break;
      case 12:
        EXPECT_EQ(p.PS_COMPRESSION, ioPS_AUTO);
        break;
      case 13:
        EXPECT_EQ(p.PDF_COMPRESSION, ioPDF_AUTO);
        break;
      case 14:
        EXPECT_EQ(p.WEBP_QUALITY, 37);
        break;
      case 15:
        EXPECT_EQ(p.AVIF_QUALITY, 37);
        break;
      case 16:
        EXPECT_EQ(p.JXL_QUALITY, 37);
        break;
      default:
        break;
    }
    if (i != 2 && i != 8) {
      EXPECT_TRUE(same(&TIOParamsVals::BITSPERSAMPLE));
      EXPECT_TRUE(same(&TIOParamsVals::SAMPLESPERPIXEL));
    }
    const std::pair<int, bool> others[] = {
        {4, same(&TIOParamsVals::TIFF_COMPRESSION)}, {0, same(&TIOParamsVals::JPEG_QUALITY)},
        {1, same(&TIOParamsVals::J2000_RATE)},       {6, same(&TIOParamsVals::PNG_COMPRESSION)},
        {7, same(&TIOParamsVals::ICO_SIZES)},        {14, same(&TIOParamsVals::WEBP_QUALITY)},
        {15, same(&TIOParamsVals::AVIF_QUALITY)},    {16, same(&TIOParamsVals::JXL_QUALITY)},
    };
    for (const auto& [owner, unchanged] : others) EXPECT_TRUE(owner == i || unchanged) << "field of row " << owner;
  }
}

// --compress: each format's methods, its default first; the method lands in
// the record, -q is the quality of jpeg only; the window names none and
// keeps what BMP and TGA records say.
TEST(Targets, CompressionMethods) {
  const struct {
    int index;
    std::vector<std::string> methods;
  } lists[] = {
      {4, {"none", "lzw", "deflate", "packbits", "jpeg", "g3", "g4"}},
      {13, {"auto", "none", "flate", "lzw", "rle", "jpeg", "g4", "g3"}},
      {12, {"auto", "rle", "jpeg", "g4", "g3"}},
      {5, {"none", "rle"}},
      {9, {"none", "rle"}},
      {0, {}},
      {6, {}},
  };
  for (const auto& l : lists) EXPECT_EQ(TargetCompressions(l.index), l.methods) << l.index;

  TTargetSettings s;
  s.Quality = 55;
  s.Compression = "jpeg";
  TIOParamsVals p;
  ApplyTargetParams(4, p, s);
  EXPECT_EQ(p.TIFF_COMPRESSION, ioTIFF_JPEG);
  EXPECT_EQ(p.TIFF_JPEGQUALITY, 55);
  ApplyTargetParams(13, p, s);
  EXPECT_EQ(p.PDF_COMPRESSION, ioPDF_JPEG);
  EXPECT_EQ(p.JPEG_QUALITY, 55);
  s.Compression = "g4";
  ApplyTargetParams(4, p, s);
  EXPECT_EQ(p.TIFF_COMPRESSION, ioTIFF_G4FAX);
  s.Compression = "rle";
  ApplyTargetParams(9, p, s);
  EXPECT_TRUE(p.TGA_COMPRESSED);
  s.Compression = "none";
  ApplyTargetParams(9, p, s);
  EXPECT_FALSE(p.TGA_COMPRESSED);

  TTargetSettings window;  // no method named
  TIOParamsVals w;
  w.TGA_COMPRESSED = true;
  w.BMP_COMPRESSION = ioBMP_RLE;
  for (int i = 0; i < kTargetFormatCount; ++i) ApplyTargetParams(i, w, window);
  EXPECT_TRUE(w.TGA_COMPRESSED);
  EXPECT_EQ(w.BMP_COMPRESSION, ioBMP_RLE);
  EXPECT_EQ(w.TIFF_COMPRESSION, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(w.PDF_COMPRESSION, ioPDF_AUTO);
  EXPECT_EQ(w.PS_COMPRESSION, ioPS_AUTO);
}

// Which targets are handed the source's coded data.
TEST(Targets, ReuseOfTheSourcesCoding) {
  TTargetSettings plain;  // the command line without -q
  plain.Quality.reset();
  TTargetSettings q80 = plain, lossless = plain, flate = plain;
  q80.Quality = 80, q80.ReuseCoding = false;
  lossless.Quality = 100, lossless.ReuseCoding = false;
  flate.Compression = "flate";
  const struct {
    int index, source;
    const TTargetSettings& settings;
    bool reuses;
  } cases[] = {
      {0, ioJPEG, plain, true},   {0, ioJXL, plain, true},      {0, ioPNG, plain, false}, {0, ioJPEG, q80, false},
      {16, ioJPEG, lossless, true}, {16, ioJPEG, plain, false}, {16, ioPNG, lossless, false},
      {13, ioJPEG, plain, true},  {13, ioJPEG, q80, true},      {13, ioJPEG, flate, false}, {12, ioJPEG, plain, true},
      {4, ioJPEG, plain, false},  {6, ioJPEG, plain, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TargetReusesCoding(c.index, c.source, c.settings), c.reuses) << c.index << " from " << c.source;
}

// Without a position (the command line without -q) each format uses its
// conventional default, not the window's bar at 100 (PNG level 0).
TEST(Targets, ConventionalDefaultsWithoutAQuality) {
  TTargetSettings none;
  none.Quality.reset();
  TIOParamsVals p;
  p.J2000_RATE = 0.25;  // a reader's or the user's rate stands
  for (int i = 0; i < kTargetFormatCount; ++i) ApplyTargetParams(i, p, none);
  EXPECT_EQ(p.JPEG_QUALITY, kDefaultJpegQuality);
  EXPECT_EQ(p.JPEG_QUALITY, 90);
  EXPECT_EQ(p.PNG_COMPRESSION, 6);
  EXPECT_DOUBLE_EQ(p.J2000_RATE, 0.25);
  // The libraries' own tools: cwebp -q 75, heif-enc -q 50, cjxl -d 1.
  EXPECT_EQ(p.WEBP_QUALITY, 75);
  EXPECT_EQ(p.AVIF_QUALITY, 50);
  EXPECT_EQ(p.JXL_QUALITY, 90);
  // Every format the position steers says so for the help.
  for (int i = 0; i < kTargetFormatCount; ++i)
    EXPECT_EQ(TargetFormat(i)->Quality != nullptr, i == 0 || i == 1 || i == 6 || i >= 14) << TargetFormat(i)->Item;
}

TEST(Targets, AliasesListedPerFormat) {
  EXPECT_EQ(TargetFormatAliases(10), "pnm, pbm, pgm, ppm");
  EXPECT_EQ(TargetFormatAliases(0), "jpg, jpe");
  EXPECT_EQ(TargetFormatAliases(6), "");
  EXPECT_EQ(TargetFormatAliases(14), "");
}

TEST(Targets, JPEG2000RateIsAFraction) {
  for (const auto& [pos, rate] : {std::pair{100, 1.0}, {80, 0.8}, {50, 0.5}, {0, 0.0}}) {
    TIOParamsVals p;
    ApplyTargetParams(1, p, Settings(pos));
    EXPECT_DOUBLE_EQ(p.J2000_RATE, rate) << pos;
  }
}

TEST(Targets, IconSizesFromTheCheckBoxes) {
  using Sizes = std::vector<TIOICOSize>;
  auto listed = [](const TIOParamsVals& p) {  // the writer takes entries up to the first of zero width
    Sizes out;
    for (const TIOICOSize& s : p.ICO_SIZES) {
      if (s.Width == 0) break;
      out.push_back(s);
    }
    return out;
  };
  struct Case {
    std::array<bool, 3> Boxes;
    Sizes Expected;
  };
  const Case fresh[] = {
      {{true, true, true}, {{64, 64}, {32, 32}, {16, 16}}},
      {{false, true, true}, {{32, 32}, {16, 16}}},
      {{false, false, true}, {{16, 16}}},
      {{true, false, true}, {{64, 64}, {16, 16}}},
      {{false, false, false}, {{64, 64}}},  // the record's first entry as it starts
  };
  for (const Case& c : fresh) {
    TIOParamsVals p;
    ApplyTargetParams(7, p, Settings(100, c.Boxes));
    EXPECT_EQ(listed(p), c.Expected);
  }
  // Pairs from an earlier batch or a loaded icon never add images to the ticked ones.
  TIOParamsVals p;
  ApplyTargetParams(7, p, Settings(100, {true, true, true}));
  ApplyTargetParams(7, p, Settings(100, {false, false, true}));
  EXPECT_EQ(listed(p), (Sizes{{16, 16}}));
  for (std::size_t i = 0; i < p.ICO_SIZES.size(); ++i) p.ICO_SIZES[i] = TIOICOSize{48, 48};
  ApplyTargetParams(7, p, Settings(100, {false, true, false}));
  EXPECT_EQ(listed(p), (Sizes{{32, 32}}));
}

}  // namespace
}  // namespace pravik
