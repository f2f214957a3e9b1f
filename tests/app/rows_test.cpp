// The row pipeline writes what the whole-picture path writes: every corpus
// file of the formats whose readers give rows, and files made here (JPEG
// grey, CMYK with its profile, an RGB profile, progressive; BMP, TGA and PCX
// in both row orders; HEIC and AVIF as their encoders write them; PSD;
// tiled JPEG 2000; AVI; each cut short and cut before any row) converted both
// ways to each target that takes rows, byte for byte, with the same outcome;
// PNG also the same on one thread and on two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <zlib.h>

#include "app/main.h"
#include "app/targets.h"
#include "fakes.h"
#include "image/bitmap.h"
#include "imageio/base/process.h"
#include "imageio/imageio.h"
#include "photo_like.h"

namespace pravik::testing {
namespace {

namespace fs = std::filesystem;

struct Converted {
  TFileResult Result;
  std::string Bytes;
  bool Streamed = false;  // the picture never reached the converter's bitmap
};

// One file through a fresh converter, as the command line runs it.
Converted Convert(const std::string& folder, const std::string& name, int formatIndex, bool rows, int threads,
                  const std::string& outFolder, const std::optional<TResizeGeometry>& resize = std::nullopt,
                  TFrameChoice frames = TFrameChoice::Auto) {
  TFakeWindow w;
  TmainDlg dlg(w.Ports());
  TBatchSettings settings;
  settings.FormatIndex = formatIndex;
  settings.Frames = frames;
  settings.Target.Quality = std::nullopt;
  settings.Picture.Resize = resize;
  if (TargetFormat(formatIndex)->FileType == ioJPEG) {
    // Coded anew: without a quality the source's own coding is carried over.
    settings.Target.Quality = 90;
    settings.Target.ReuseCoding = false;
  }
  dlg.Settings = [settings] { return settings; };
  dlg.FreshRecordPerFile = true;
  dlg.ConfirmReplace = [](const std::string&) { return true; };
  dlg.RowPipeline = rows;
  const int threadsBefore = iegCodecThreads.load();
  iegCodecThreads = threads;
  Converted c;
  c.Result = dlg.ConvertFile(folder, name, outFolder);
  iegCodecThreads = threadsBefore;
  c.Streamed = dlg.imgCvt.IEBitmap().IsEmpty();
  if (c.Result.Status == TFileStatus::Converted) {
    std::ifstream in(c.Result.Target, std::ios::binary);
    c.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return c;
}

// A document's creation date blanked (same width): two conversions may fall
// in different seconds.
std::string Undated(std::string bytes) {
  for (const auto& [key, len] : {std::pair<std::string, std::size_t>{"/CreationDate (D:", 14}, {"%%CreationDate: ", 24}}) {
    const std::size_t at = bytes.find(key);
    if (at != std::string::npos) bytes.replace(at + key.size(), len, len, '#');
  }
  return bytes;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Rows : public ::testing::Test {
 protected:
  // Compares the two paths for one source and target; true when it streamed.
  bool Same(const std::string& folder, const std::string& name, const char* target) {
    SCOPED_TRACE(name + " to " + target);
    const int index = FindTargetFormat(target);
    const std::string whole = out_.Folder() + "whole/", rows = out_.Folder() + "rows/";
    fs::create_directories(whole);
    fs::create_directories(rows);
    const Converted a = Convert(folder, name, index, false, 1, whole, resize_, frames_);
    const Converted b = Convert(folder, name, index, true, 1, rows, resize_, frames_);
    // (A load that failed leaves no picture either way.)
    if (a.Result.Status != TFileStatus::ReadFailed) {
      EXPECT_FALSE(a.Streamed);
    }
    EXPECT_EQ(static_cast<int>(a.Result.Status), static_cast<int>(b.Result.Status));
    EXPECT_EQ(a.Result.Reason, b.Result.Reason);
    EXPECT_EQ(a.Result.Warning, b.Result.Warning);
    EXPECT_EQ(fs::path(a.Result.Target).filename(), fs::path(b.Result.Target).filename());
    EXPECT_TRUE(Undated(a.Bytes) == Undated(b.Bytes)) << "the outputs differ (" << a.Bytes.size() << " and " << b.Bytes.size()
                                    << " bytes)";
    if (b.Streamed && std::string(target) == "png") {
      const Converted two = Convert(folder, name, index, true, 2, rows, resize_, frames_);
      EXPECT_TRUE(two.Streamed);
      EXPECT_TRUE(two.Bytes == b.Bytes) << "two threads wrote another file";
    }
    last_ = b.Result;
    return b.Streamed;
  }

  TScratchDir out_;
  std::optional<TResizeGeometry> resize_;  // the batch's --resize
  TFrameChoice frames_ = TFrameChoice::Auto;  // the batch's --frames (--frame=1 for One)
  TFileResult last_;                          // the row pipeline's result in the last Same
};

constexpr const char* kTargets[] = {"png", "bmp", "ppm", "jpg", "tiff", "tga", "pcx"};

// Every corpus file of the formats whose readers give rows, through every
// target; per format, how many of its runs must have streamed at least
// (turned, grey, palette, alpha and broken ones need not).
TEST_F(Rows, CorpusFilesAreTheSameBothWays) {
  const fs::path corpus = fs::path(PRAVIK_SHARED_DIR) / "corpus";
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
  const struct {
    std::vector<std::string> Extensions;
    double MinStreamed;
  } formats[] = {{{".jpg", ".jpeg"}, 0.5}, {{".png"}, 0.3}, {{".tif", ".tiff"}, 0.4},
                 {{".ppm", ".pgm", ".pbm", ".pnm"}, 0.1}, {{".bmp"}, 0.4}, {{".tga"}, 0.2},
                 {{".pcx"}, 0.5}, {{".psd"}, 0.7}, {{".jp2", ".j2k"}, 0.25}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.Extensions.front());
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
      std::string ext = e.path().extension().string();
      for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (e.is_regular_file() && std::find(f.Extensions.begin(), f.Extensions.end(), ext) != f.Extensions.end())
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int streamed = 0, runs = 0;
    for (const fs::path& p : files)
      for (const char* target : kTargets) {
        ++runs;
        streamed += Same(p.parent_path().string() + "/", p.filename().string(), target) ? 1 : 0;
      }
    EXPECT_GE(streamed, runs * f.MinStreamed) << streamed << " of " << runs;
  }
}

// Fixtures made in code: the JPEG file written from a photo-like picture with
// the record's settings set by `set`.
class RowsMade : public Rows {
 protected:
  template <typename Set>
  std::string Make(const std::string& name, Set set, int w = 301, int h = 203) {
    TImageIO io;
    EXPECT_TRUE(MakePhotoLike(io.IEBitmap(), w, h));
    io.IOParams().JPEG_QUALITY = 90;
    set(io.IOParams());
    io.SaveToFile(src_.Path(name));
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    return name;
  }
  void Cut(const std::string& from, const std::string& to, double keep) {
    const std::string bytes = FileBytes(src_.Path(from));
    src_.Write(to, bytes.substr(0, static_cast<std::size_t>(bytes.size() * keep)));
  }
  // Cut a few bytes into the coded data: not one row comes through.
  void CutAfterScanHeader(const std::string& from, const std::string& to) {
    const std::string bytes = FileBytes(src_.Path(from));
    const std::size_t sos = bytes.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    src_.Write(to, bytes.substr(0, sos + 20));
  }
  static std::vector<std::uint8_t> Profile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TScratchDir src_;
};

TEST_F(RowsMade, MadeJpegsAreTheSameBothWays) {
  Make("colour.jpg", [](TIOParamsVals&) {});
  Make("progressive.jpg", [](TIOParamsVals& p) { p.JPEG_PROGRESSIVE = true; });
  Make("grey.jpg", [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_GRAYLEV; });
  Make("cmyk.jpg", [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_CMYK; });
  // A wide-gamut profile: BMP and Netpbm get the pixels turned into sRGB
  // band by band, PNG carries it.
  const std::vector<std::uint8_t> adobe = Profile("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  const bool withProfile = !adobe.empty() && adobe.size() < 65000;
  if (withProfile)
    Make("adobe.jpg", [&adobe](TIOParamsVals& p) {
      std::vector<std::uint8_t> app2(reinterpret_cast<const std::uint8_t*>("ICC_PROFILE"),
                                     reinterpret_cast<const std::uint8_t*>("ICC_PROFILE") + 12);
      app2.push_back(1);
      app2.push_back(1);
      app2.insert(app2.end(), adobe.begin(), adobe.end());
      p.JPEG_MARKERLIST.AddMarker(0xE2, app2.data(), static_cast<int>(app2.size()));
    });
  // Taller than libjpeg's buffers, so that the cut falls among the rows.
  Make("tall.jpg", [](TIOParamsVals&) {}, 160, 900);
  Cut("tall.jpg", "cut.jpg", 0.5);
  Cut("progressive.jpg", "cutprogressive.jpg", 0.6);
  CutAfterScanHeader("colour.jpg", "norows.jpg");

  // name, the targets that take it row by row
  constexpr const char* kAll = " png bmp ppm jpg tiff tga pcx ";
  const struct {
    const char* Name;
    const char* Streams;
  } cases[] = {
      {"colour.jpg", kAll}, {"progressive.jpg", kAll}, {"cmyk.jpg", kAll}, {"tall.jpg", kAll},
      {"cut.jpg", kAll},    {"cutprogressive.jpg", kAll},
      // A grey source's rows are grey: PNG, Netpbm and TIFF write them as
      // grey rows, BMP and TGA as indexes into the grey ramp any grey
      // picture's palette is; the converter writes PCX at 24 bits whatever
      // the record says.
      {"grey.jpg", kAll},
      {"norows.jpg", kAll},  // no row comes: fails as the load fails
  };
  for (const auto& c : cases)
    for (const char* target : kTargets) {
      const bool expected = std::string(c.Streams).find(std::string(" ") + target + " ") != std::string::npos;
      EXPECT_EQ(Same(src_.Folder(), c.Name, target), expected) << c.Name << " " << target;
    }
  if (withProfile) {
    for (const char* target : kTargets) EXPECT_TRUE(Same(src_.Folder(), "adobe.jpg", target)) << target;
  }
}

// What the cut files give: the rows decoded, the rest missing, with the
// load's own warning; nothing written when no row came.
TEST_F(RowsMade, DamageIsReportedAsTheLoadReportsIt) {
  Make("tall.jpg", [](TIOParamsVals&) {}, 160, 900);
  Cut("tall.jpg", "cut.jpg", 0.5);
  CutAfterScanHeader("tall.jpg", "norows.jpg");
  fs::create_directories(out_.Folder() + "o");
  const Converted cut = Convert(src_.Folder(), "cut.jpg", FindTargetFormat("bmp"), true, 1, out_.Folder() + "o/");
  EXPECT_TRUE(cut.Streamed);
  EXPECT_EQ(cut.Result.Status, TFileStatus::Converted);
  EXPECT_EQ(cut.Result.Warning.rfind("truncated JPEG data, rows ", 0), 0u) << cut.Result.Warning;
  const Converted none = Convert(src_.Folder(), "norows.jpg", FindTargetFormat("png"), true, 1, out_.Folder() + "o/");
  EXPECT_EQ(none.Result.Status, TFileStatus::ReadFailed);
  EXPECT_FALSE(none.Result.Reason.empty());
  EXPECT_FALSE(fs::exists(out_.Folder() + "o/norows.png"));
  // Nothing left behind either: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.Folder() + "o"), fs::directory_iterator()), 1);
}

// Cancel while the rows are being written: the file stops, and neither the
// target nor a temporary file is left.
TEST_F(RowsMade, StopWhileWritingLeavesNothing) {
  // PNG reports its progress per 2 MB piece: a few of them.
  Make("tall.jpg", [](TIOParamsVals&) {}, 600, 2400);
  for (const char* target : kTargets) {
    SCOPED_TRACE(target);
    const std::string out = out_.Folder() + "stop-" + target + "/";
    fs::create_directories(out);
    TFakeWindow w;
    TmainDlg dlg(w.Ports());
    TBatchSettings settings;
    settings.FormatIndex = FindTargetFormat(target);
    settings.Target.Quality = 90;
    settings.Target.ReuseCoding = false;
    dlg.Settings = [settings] { return settings; };
    dlg.FreshRecordPerFile = true;
    int saving = 0;
    w.application.OnProcessMessages = [&] {
      if (!dlg.isLoading && ++saving == 2) dlg.btnCancelClick(nullptr);
    };
    const TFileResult r = dlg.ConvertFile(src_.Folder(), "tall.jpg", out);
    EXPECT_TRUE(dlg.imgCvt.IEBitmap().IsEmpty()) << "not streamed";
    EXPECT_EQ(r.Status, TFileStatus::Stopped);
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// A resize goes band by band (libjpeg's shrink by 2, 4 or 8 first where it
// reaches, then the resampler over a window of rows) and gives the bytes of
// the whole-picture resize; so does the profile step after it. Sizes that
// leave the picture as it is, enlargements and sizes in pixels too.
TEST_F(RowsMade, ResizedJpegsAreTheSameBothWays) {
  Make("colour.jpg", [](TIOParamsVals&) {}, 403, 301);
  Make("tall.jpg", [](TIOParamsVals&) {}, 160, 900);
  Make("cmyk.jpg", [](TIOParamsVals& p) { p.JPEG_COLORSPACE = ioJPEG_CMYK; }, 403, 301);
  Cut("tall.jpg", "cut.jpg", 0.5);
  const char* geometries[] = {"50%", "30%", "12.5%", "5%", "80%", "150%", "200x", "90x90!", "1x1!",
                              "5000x5000>"};
  for (const char* g : geometries) {
    resize_ = ParseGeometry(g);
    ASSERT_TRUE(resize_) << g;
    for (const char* name : {"colour.jpg", "tall.jpg", "cmyk.jpg", "cut.jpg"})
      for (const char* target : kTargets) EXPECT_TRUE(Same(src_.Folder(), name, target)) << g << " " << name << " " << target;
  }
}

// Netpbm sources made here: every layout whose rows are colour, whole, cut
// short (in a row, between rows) and with garbage in the raster, converted
// both ways; the colour ones stream.
TEST_F(RowsMade, NetpbmSourcesAreTheSameBothWays) {
  const int w = 37, h = 23;
  auto raster = [&](int channels, int maxval, bool plain) {
    std::string out;
    for (int i = 0; i < w * h * channels; ++i) {
      const int v = (i * 37 + i / 7) % (maxval + 1);
      if (plain) out += std::to_string(v) + (i % 12 == 11 ? "\n" : " ");
      else if (maxval > 255) out += std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
      else out += static_cast<char>(v);
    }
    return out;
  };
  const std::string head = " " + std::to_string(w) + " " + std::to_string(h) + "\n# a comment\n";
  const std::string p6 = "P6" + head + "255\n" + raster(3, 255, false);
  const std::string p6deep = "P6" + head + "65535\n" + raster(3, 65535, false);
  const std::string p6odd = "P6" + head + "1000\n" + raster(3, 1000, false);
  const std::string p3 = "P3" + head + "15\n" + raster(3, 15, true);
  src_.Write("p6.ppm", p6);
  src_.Write("deep.ppm", p6deep);
  src_.Write("odd.ppm", p6odd);
  src_.Write("plain.ppm", p3);
  src_.Write("cutrow.ppm", p6.substr(0, p6.size() / 2 + 5));
  src_.Write("cutdeep.ppm", p6deep.substr(0, p6deep.size() * 2 / 3));
  src_.Write("cutplain.ppm", p3.substr(0, p3.size() / 2));
  src_.Write("garbage.ppm", p3.substr(0, p3.size() / 3) + " x7 " + p3.substr(p3.size() / 3));
  const std::string p5 = "P5" + head + "255\n" + raster(1, 255, false);
  src_.Write("grey.pgm", p5);
  src_.Write("cutgrey.pgm", p5.substr(0, p5.size() * 2 / 3));
  src_.Write("plaingrey.pgm", "P2" + head + "255\n" + raster(1, 255, true));
  src_.Write("deepgrey.pgm", "P5" + head + "65535\n" + raster(1, 65535, false));
  src_.Write("bits.pbm", "P4" + head + std::string(static_cast<std::size_t>((w + 7) / 8 * h), '\x5A'));
  // name, the targets that take it row by row (at least)
  constexpr const char* kAll = " png bmp ppm jpg tiff tga pcx ";
  // 8-bit grey rows go as grey rows to every target; 16-bit grey asks PNG,
  // Netpbm and TIFF for 16-bit levels, which they take whole.
  constexpr const char* kGrey = kAll;
  const struct {
    const char* Name;
    const char* Streams;
  } cases[] = {{"p6.ppm", kAll},       {"deep.ppm", kAll},      {"odd.ppm", kAll},          {"plain.ppm", kAll},
               {"cutrow.ppm", kAll},   {"cutdeep.ppm", kAll},   {"cutplain.ppm", kAll},     {"garbage.ppm", kAll},
               {"grey.pgm", kGrey},    {"cutgrey.pgm", kGrey},  {"plaingrey.pgm", kGrey},   {"deepgrey.pgm", " bmp jpg pcx "},
               {"bits.pbm", ""}};
  for (const auto& c : cases)
    for (const char* target : kTargets) {
      const bool streamed = Same(src_.Folder(), c.Name, target);
      if (std::string(c.Streams).find(std::string(" ") + target + " ") != std::string::npos) {
        EXPECT_TRUE(streamed) << c.Name << " " << target;
      }
    }
  // A grey TIFF of ours (min-is-black, LZW strips) likewise.
  {
    TImageIO io;
    io.LoadFromFile(src_.Path("grey.pgm"));
    io.IOParams().TIFF_COMPRESSION = ioTIFF_LZW;
    io.SaveToFileFormat(src_.Path("grey.tif"), ioTIFF);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  for (const char* target : {"png", "bmp", "ppm", "tiff"}) EXPECT_TRUE(Same(src_.Folder(), "grey.tif", target)) << target;
  // Resized, grey stays grey.
  resize_ = TResizeGeometry{};
  resize_->Percent = 50;
  for (const char* target : {"png", "bmp", "ppm", "tiff"}) EXPECT_TRUE(Same(src_.Folder(), "grey.pgm", target)) << target;
}

// PDF and PostScript pages from sources made here: a photo (RGB Flate,
// run-length), all grey (grey Flate), palette files of few and of exactly 256
// colours (indexed at the least depth; resized, more than 256: RGB), two
// levels (group 4), 16 bits, odd sizes: each streams, with the same bytes.
TEST_F(RowsMade, PdfAndPostScriptPagesAreTheSameBothWays) {
  auto save = [&](const std::string& name, int fileType, int w, int h,
                  const std::function<void(TIEBitmap&, TIOParamsVals&)>& set) {
    TImageIO io;
    EXPECT_TRUE(MakePhotoLike(io.IEBitmap(), w, h));
    set(io.IEBitmap(), io.IOParams());
    io.SaveToFileFormat(src_.Path(name), fileType);
    EXPECT_FALSE(io.AbortFlag) << name << ": " << io.AbortReason;
  };
  const auto asIs = [](TIEBitmap&, TIOParamsVals&) {};
  // colours picked from the photo's pixels, written as an 8-bit palette.
  const auto palette = [](int colours) {
    return [colours](TIEBitmap& b, TIOParamsVals& p) {
      for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
          const int k = (x / 3 + y * 7) % colours;
          b.SetPixels_ie24RGB(x, y, CreateRGB(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 3),
                                              static_cast<std::uint8_t>(200 - k / 2)));
        }
      p.BITSPERSAMPLE = 8;
      p.SAMPLESPERPIXEL = 1;
    };
  };
  save("photo.ppm", ioPXM, 203, 151, asIs);
  save("photo.png", ioPNG, 203, 151, [](TIEBitmap&, TIOParamsVals& p) { p.SAMPLESPERPIXEL = 3; });
  save("dot.ppm", ioPXM, 1, 1, asIs);
  save("tall.ppm", ioPXM, 3, 1001, asIs);
  save("deep.png", ioPNG, 61, 37, [](TIEBitmap& b, TIOParamsVals& p) {
    b.ConvertToPixelFormat(ie48RGB);
    p.BITSPERSAMPLE = 16;
    p.SAMPLESPERPIXEL = 3;
  });
  save("grey.pgm", ioPXM, 203, 151, [](TIEBitmap& b, TIOParamsVals& p) {
    b.ConvertToPixelFormat(ie8g);
    p.BITSPERSAMPLE = 8;
    p.SAMPLESPERPIXEL = 1;
  });
  save("bits.pbm", ioPXM, 203, 151, [](TIEBitmap& b, TIOParamsVals& p) {
    b.ConvertToPixelFormat(ie1g);
    p.BITSPERSAMPLE = 1;
    p.SAMPLESPERPIXEL = 1;
  });
  save("five.pcx", ioPCX, 203, 151, palette(5));
  save("all256.pcx", ioPCX, 203, 151, palette(256));
  for (const char* name : {"photo.ppm", "photo.png", "dot.ppm", "tall.ppm", "deep.png", "grey.pgm", "bits.pbm",
                           "five.pcx", "all256.pcx"})
    for (const char* target : {"pdf", "ps"}) EXPECT_TRUE(Same(src_.Folder(), name, target)) << name << " " << target;
  // Resized, the 256 colours become thousands: RGB after all.
  resize_ = TResizeGeometry{};
  resize_->Width = 150;
  for (const char* target : {"pdf", "ps"}) EXPECT_TRUE(Same(src_.Folder(), "all256.pcx", target)) << target;
}

// BMP, TGA and PCX sources made here from a photo-like picture: the
// layouts their writers make, the other row order (rows turned over in the
// file), each cut short; converted both ways to every target.
TEST_F(RowsMade, BmpTgaPcxSourcesAreTheSameBothWays) {
  const int w = 203, h = 151;
  auto save = [&](const std::string& name, int fileType, const std::function<void(TIOParamsVals&)>& set) {
    TImageIO io;
    EXPECT_TRUE(MakePhotoLike(io.IEBitmap(), w, h));
    set(io.IOParams());
    io.SaveToFileFormat(src_.Path(name), fileType);
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    return FileBytes(src_.Path(name));
  };
  // The same rows stored in the other order, from rowBytes-byte rows at start.
  auto turned = [&](std::string bytes, std::size_t start, std::size_t rowBytes) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) rows.push_back(bytes.substr(start + y * rowBytes, rowBytes));
    for (int y = 0; y < h; ++y) bytes.replace(start + y * rowBytes, rowBytes, rows[std::size_t(h - 1 - y)]);
    return bytes;
  };
  const std::string bmp = save("up.bmp", ioBMP, [](TIOParamsVals&) {});
  std::string down = turned(bmp, 54, (w * 3 + 3) / 4 * 4);
  const std::int32_t negative = -h;
  down.replace(22, 4, reinterpret_cast<const char*>(&negative), 4);  // little-endian hosts
  src_.Write("down.bmp", down);
  const std::string tga = save("top.tga", ioTGA, [](TIOParamsVals& p) { p.TGA_COMPRESSED = false; });
  std::string bottom = turned(tga, 18 + 1, std::size_t(w) * 3);  // after the one-byte identification field
  bottom[17] = static_cast<char>(bottom[17] & ~0x20);
  src_.Write("bottom.tga", bottom);
  std::string rle = save("rle.tga", ioTGA, [](TIOParamsVals& p) { p.TGA_COMPRESSED = true; });
  rle[17] = static_cast<char>(rle[17] & ~0x20);  // the same rows, read bottom first
  src_.Write("rlebottom.tga", rle);
  save("colour.pcx", ioPCX, [](TIOParamsVals&) {});
  Cut("up.bmp", "cutup.bmp", 0.6);
  Cut("down.bmp", "cutdown.bmp", 0.6);
  Cut("bottom.tga", "cutbottom.tga", 0.6);
  Cut("rle.tga", "cutrle.tga", 0.5);
  Cut("colour.pcx", "cut.pcx", 0.5);
  Cut("up.bmp", "norows.bmp", 0.003);

  const struct {
    const char* Name;
    bool Streams;
  } cases[] = {{"up.bmp", true},     {"down.bmp", true},      {"top.tga", true},       {"bottom.tga", true},
               {"rle.tga", true},    {"rlebottom.tga", false}, {"colour.pcx", true},    {"cutup.bmp", true},
               {"cutdown.bmp", true}, {"cutbottom.tga", true}, {"cutrle.tga", true},    {"cut.pcx", true},
               {"norows.bmp", true}};  // fails at once, as the load fails
  for (const auto& c : cases)
    for (const char* target : kTargets) EXPECT_EQ(Same(src_.Folder(), c.Name, target), c.Streams) << c.Name << " " << target;
}

// DICOM made by DCMTK's and GDCM's tools from a photo-like JPEG and BMP: one
// frame of JPEG baseline in YBR (in one fragment and in many), the same
// decoded to native YBR_FULL, native RGB (small, and past 16 MB), each cut
// short, and JPEG cut before any row. The JPEG is our JPEG reader's and the native rows are read
// where they lie, both ways; the other DICOM files go whole.
TEST_F(RowsMade, DicomSourcesAreTheSameBothWays) {
#if PRAVIK_HAVE_DICOM
  if (std::system("command -v img2dcm >/dev/null && command -v dcmcjpeg >/dev/null && command -v gdcmconv >/dev/null") != 0)
    GTEST_SKIP() << "DCMTK's or GDCM's tools missing";
  Make("tall.jpg", [](TIOParamsVals&) {}, 160, 900);
  {
    TImageIO io;
    ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), 203, 151));  // an odd width: padded bitmap rows
    io.SaveToFileFormat(src_.Path("photo.bmp"), ioBMP);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  const std::string in = "cd '" + src_.Folder() + "' && ";
  ASSERT_EQ(std::system((in + "img2dcm tall.jpg jpeg.dcm && gdcmconv --raw jpeg.dcm ybr.dcm && img2dcm -i BMP photo.bmp rgb.dcm && "
                              "dcmcjpeg +eb +fs 1 rgb.dcm fragments.dcm && gdcmconv --raw --planar-configuration 1 ybr.dcm planar.dcm")
                             .c_str()),
            0);
  Cut("jpeg.dcm", "cutjpeg.dcm", 0.5);
  Cut("ybr.dcm", "cutybr.dcm", 0.6);
  Cut("rgb.dcm", "cutrgb.dcm", 0.7);
  CutAfterScanHeader("jpeg.dcm", "norows.dcm");
  const struct {
    const char* Name;
    bool Streams;
  } cases[] = {{"jpeg.dcm", true},    {"fragments.dcm", true}, {"ybr.dcm", true},    {"rgb.dcm", true},
               {"planar.dcm", false}, {"cutjpeg.dcm", true},   {"cutybr.dcm", true}, {"cutrgb.dcm", true},
               {"norows.dcm", true}};  // fails at once, as the load fails
  for (const auto& c : cases)
    for (const char* target : kTargets) EXPECT_EQ(Same(src_.Folder(), c.Name, target), c.Streams) << c.Name << " " << target;
  // Past 16 MB a native frame's bytes are not read before its rows, either way.
  {
    TImageIO io;
    ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), 2501, 2400));
    io.SaveToFileFormat(src_.Path("big.bmp"), ioBMP);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  ASSERT_EQ(std::system((in + "img2dcm -i BMP big.bmp big.dcm").c_str()), 0);
  Cut("big.dcm", "cutbig.dcm", 0.7);
  for (const char* name : {"big.dcm", "cutbig.dcm"})
    for (const char* target : {"png", "bmp"}) EXPECT_TRUE(Same(src_.Folder(), name, target)) << name << " " << target;
#else
  GTEST_SKIP() << "built without GDCM";
#endif
}

// HEIC and AVIF sources made by libheif's and libavif's own encoders from a
// photo-like PNG: the layouts of 8, 10 and 12 bits taken from the decoder as
// it stands stream, at any matrix libheif's turn is matched for and turned,
// mirrored or cropped; the others (alpha, YCgCo, HEVC past Main 10) go
// whole; a cut file fails the same way both ways.
TEST_F(RowsMade, HeifSourcesAreTheSameBothWays) {
#if PRAVIK_HAVE_HEIF
  if (std::system("command -v heif-enc >/dev/null && command -v avifenc >/dev/null") != 0)
    GTEST_SKIP() << "heif-enc or avifenc missing";
  // AV1 codes an odd size as it is (the chroma planes cover a pixel more);
  // heif-enc codes it even and crops it back with a property.
  // deep.png: 16-bit samples, for pictures coded in 10 and 12 bits.
  // alpha.png: odd.png with an alpha gradient.
  for (const auto& [name, w, h] : {std::tuple{"odd.png", 203, 151}, std::tuple{"even.png", 204, 152},
                                   std::tuple{"deep.png", 203, 151}, std::tuple{"alpha.png", 203, 151}}) {
    TImageIO io;
    ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), w, h));
    if (std::string(name) == "alpha.png") {
      TIEBitmap& alpha = *io.IEBitmap().GetAlphaChannel();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha.GetScanLine(y)[x] = std::uint8_t(x * 255 / (w - 1));
      alpha.AllSet = false;
    }
    if (std::string(name) == "deep.png") {
      io.IEBitmap().ConvertToPixelFormat(ie48RGB);
      io.IOParams().BITSPERSAMPLE = 16;
    }
    io.SaveToFileFormat(src_.Path(name), ioPNG);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  }
  const std::string grid = std::string("/usr/bin/python3 '") + PRAVIK_SOURCE_DIR + "/tests/interop/heif_grid.py' {in} 64 {out} -q 60";
  const std::string props = std::string("/usr/bin/python3 '") + PRAVIK_SOURCE_DIR + "/tests/interop/heif_props.py' ";
  const struct {
    const char* Name;
    std::string Encode;  // {in} and {out} stand for the files
    const char* Source;
    bool Streams;
  } cases[] = {
      {"plain.heic", "heif-enc -q 60 {in} -o {out}", "even.png", true},
      {"full.heic", "heif-enc -q 60 -p chroma=444 {in} -o {out}", "even.png", true},
      {"half.heic", "heif-enc -q 60 -p chroma=422 {in} -o {out}", "even.png", true},
      {"cropped.heic", "heif-enc -q 60 {in} -o {out}", "odd.png", true},  // a grid of one tile, cropped
      {"grid.heic", grid, "odd.png", true},                               // 4 x 3 tiles as phones write them
      {"plain.avif", "avifenc -s 10 {in} {out}", "odd.png", true},
      {"small.avif", "avifenc -s 10 -y 420 {in} {out}", "odd.png", true},
      {"turned.avif", "avifenc -s 10 -y 420 --irot 1 {in} {out}", "odd.png", true},
      {"limited.avif", "avifenc -s 10 -y 420 -r limited {in} {out}", "odd.png", true},
      {"wide.avif", "avifenc -s 10 -y 444 --cicp 1/13/1 {in} {out}", "odd.png", true},  // BT.709
      {"mirrored.avif", "avifenc -s 10 -y 422 --imir 1 --crop 4,5,180,120 {in} {out}", "odd.png", true},
      {"alpha.avif", "avifenc -s 10 {in} {out}", "alpha.png", false},  // alpha goes whole
      // colour records and turns heif-enc does not write, written in
      {"limited.heic", "heif-enc -q 60 {in} -o {out}.coded && " + props + "{out}.coded {out} nclx:1:0", "even.png", true},
      {"turned.heic", "heif-enc -q 60 {in} -o {out}.coded && " + props + "{out}.coded {out} irot:3 imir:0", "odd.png", true},
      {"turnedgrid.heic", grid + " && " + props + "{out} {out}.turned irot:1 && mv {out}.turned {out}", "odd.png", true},
      {"ycgco.heic", "heif-enc -q 60 {in} -o {out}.coded && " + props + "{out}.coded {out} nclx:8:1", "even.png", false},
      {"grey.avif", "avifenc -s 10 -y 400 {in} {out}", "odd.png", false},
      {"deep.heic", "heif-enc -q 60 {in} -o {out}", "deep.png", true},
      {"deepturned.heic", "heif-enc -q 60 {in} -o {out}.coded && " + props + "{out}.coded {out} nclx:9:0:9 irot:1", "deep.png", true},
      {"deep12.heic", "heif-enc -q 60 -b 12 -p chroma=422 {in} -o {out}", "deep.png", false},  // HEVC past Main 10: libheif
      {"deep.avif", "avifenc -s 10 -d 10 -y 420 {in} {out}", "deep.png", true},
      {"deep12.avif", "avifenc -s 10 -d 12 -y 444 {in} {out}", "deep.png", true},
  };
  for (const auto& c : cases) {
    std::string command = c.Encode;
    command.replace(command.find("{in}"), 4, "'" + src_.Path(c.Source) + "'");
    for (std::size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, "'" + src_.Path(c.Name) + "'");
    command += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  Cut("plain.heic", "cut.heic", 0.6);
  Cut("grid.heic", "cutgrid.heic", 0.7);  // the last tiles missing
  Cut("plain.avif", "cut.avif", 0.6);
  Cut("deep.heic", "cutdeep.heic", 0.6);
  // (Rows of 16-bit samples go to the writers of 8-bit samples narrowed.)
  for (const auto& c : cases)
    for (const char* target : kTargets) EXPECT_EQ(Same(src_.Folder(), c.Name, target), c.Streams) << c.Name << " " << target;
  for (const char* name : {"cut.heic", "cutgrid.heic", "cut.avif", "cutdeep.heic"})
    for (const char* target : {"png", "jpg"}) Same(src_.Folder(), name, target);
#else
  GTEST_SKIP() << "built without libheif";
#endif
}

// AVI sources as FFmpeg writes them: the first frame goes as rows to a
// target of one picture, with the note the whole path adds for a video of
// several (none for a frame asked for by number); a TIFF target takes every
// frame the whole way. A video cut in its header fails, one cut inside its
// first frame warns, as the load does.
TEST_F(RowsMade, VideoSourcesAreTheSameBothWays) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* Name;
    const char* Make;  // the source, frame count and coding
    int Frames;
  } cases[] = {
      {"one.avi", "testsrc=size=160x150:rate=5 -frames:v 1 -c:v mjpeg -pix_fmt yuvj422p", 1},
      {"three.avi", "testsrc=size=67x131:rate=5 -frames:v 3 -c:v mjpeg -pix_fmt yuvj420p", 3},
      {"full.avi", "testsrc=size=65x70:rate=5 -frames:v 2 -c:v ffv1 -pix_fmt yuv444p", 2},
      {"raw.avi", "testsrc=size=66x67:rate=5 -frames:v 2 -c:v rawvideo -pix_fmt bgr24", 2},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("ffmpeg -v quiet -y -f lavfi -i ") + c.Make + " '" + src_.Path(c.Name) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  Cut("three.avi", "cut.avi", 0.2);   // in its header
  Cut("three.avi", "short.avi", 0.45);  // in its first frame: decoded, with a warning
  for (const auto& c : cases)
    for (const char* target : kTargets) {
      SCOPED_TRACE(std::string(c.Name) + " to " + target);
      const bool document = std::string(target) == "tiff" && c.Frames > 1;
      EXPECT_EQ(Same(src_.Folder(), c.Name, target), !document);
      const std::string note = "only frame 1 of " + std::to_string(c.Frames) + " written";
      EXPECT_EQ(last_.Warning, c.Frames > 1 && !document ? note : "");
    }
  frames_ = TFrameChoice::One;
  for (const char* target : {"png", "jpg", "tiff"}) {
    EXPECT_TRUE(Same(src_.Folder(), "three.avi", target)) << target;
    EXPECT_EQ(last_.Warning, "") << target;
  }
  frames_ = TFrameChoice::Auto;
  for (const char* target : {"png", "jpg"}) {
    Same(src_.Folder(), "cut.avi", target);
    EXPECT_EQ(static_cast<int>(last_.Status), static_cast<int>(TFileStatus::ReadFailed)) << target;
    EXPECT_TRUE(Same(src_.Folder(), "short.avi", target));
    EXPECT_EQ(last_.Warning, "damaged AVI frame data; only frame 1 of 3 written") << target;
  }
}

// PSD sources: what the writer makes (PackBits, the picture as its one
// layer; 8 and 16 bits), the same merged image stored raw, each cut short,
// one cut before any row; converted both ways to every target.
TEST_F(RowsMade, PsdSourcesAreTheSameBothWays) {
  const int w = 203, h = 151;
  auto save = [&](const std::string& name, TIEPixelFormat format) {
    TImageIO io;
    EXPECT_TRUE(MakePhotoLike(io.IEBitmap(), w, h));
    if (format != ie24RGB) io.IEBitmap().ConvertToPixelFormat(format);
    io.SaveToFileFormat(src_.Path(name), ioPSD);
    EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
    return FileBytes(src_.Path(name));
  };
  const std::string packed = save("colour.psd", ie24RGB);
  save("deep.psd", ie48RGB);
  // The merged image raw, without the layer: planar rows after the header
  // and three empty sections.
  {
    TImageIO io;
    EXPECT_TRUE(MakePhotoLike(io.IEBitmap(), w, h));
    std::string raw = std::string("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
    for (std::uint32_t v : {std::uint32_t(h), std::uint32_t(w)})
      for (int shift = 24; shift >= 0; shift -= 8) raw += static_cast<char>((v >> shift) & 0xFF);
    raw += std::string("\0\x08\0\x03", 4) + std::string(12, '\0') + std::string("\0\0", 2);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = io.IEBitmap().GetScanLine(y);
        for (int x = 0; x < w; ++x) raw += static_cast<char>(row[3 * x + 2 - c]);  // stored BGR
      }
    src_.Write("raw.psd", raw);
  }
  Cut("colour.psd", "cut.psd", 0.8);
  Cut("deep.psd", "cutdeep.psd", 0.9);
  Cut("raw.psd", "cutraw.psd", 0.5);
  // The layer's channels whole, the merged image's first row not: nothing came.
  {
    auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(packed[at + std::size_t(i)]);
      return std::size_t(v);
    };
    std::size_t merged = 26;
    for (int section = 0; section < 3; ++section) merged += 4 + be32(merged);
    src_.Write("norows.psd", packed.substr(0, merged + 2 + std::size_t(3) * h * 2 + 10));
  }
  for (const char* name : {"colour.psd", "deep.psd", "raw.psd", "cut.psd", "cutdeep.psd", "cutraw.psd", "norows.psd"})
    for (const char* target : kTargets) EXPECT_TRUE(Same(src_.Folder(), name, target)) << name << " " << target;
}

// JPEG 2000 sources made by opj_compress from a photo-like picture: tiled
// 3 x 4 with partial edge tiles (RGB and grey, 8 and 16 bits, lossy and
// lossless, a JP2 file and a code stream) stream a row of tiles at a time;
// a tall picture of one tile (odd sizes; resolutions, precincts, code blocks,
// the irreversible transform) an area of rows at a time, a short one goes
// whole; cut files give the load's outcome both ways. The rows are
// opj_decompress's pixels too.
TEST_F(RowsMade, Jpeg2000SourcesAreTheSameBothWays) {
  if (std::system("command -v opj_compress >/dev/null && command -v opj_decompress >/dev/null") != 0)
    GTEST_SKIP() << "opj_compress or opj_decompress missing";
  const int w = 203, h = 301;
  // Binary Netpbm sources, as opj_compress reads them: RGB, grey, and 16 bits,
  // and a tall RGB picture in 8 and 16 bits.
  const auto sources = [this](int width, int height, const std::string& suffix) {
    TImageIO io;
    ASSERT_TRUE(MakePhotoLike(io.IEBitmap(), width, height));
    const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
    std::string rgb = "P6\n" + size + "255\n", grey = "P5\n" + size + "255\n", deep = "P6\n" + size + "65535\n";
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* bgr = io.IEBitmap().GetScanLine(y);
      for (int x = 0; x < width; ++x) {
        for (int c = 2; c >= 0; --c) {
          rgb += static_cast<char>(bgr[3 * x + c]);
          deep += {static_cast<char>(bgr[3 * x + c]), static_cast<char>(x * 7 + c)};
        }
        grey += static_cast<char>(bgr[3 * x + 1]);
      }
    }
    src_.Write("rgb" + suffix + ".ppm", rgb);
    src_.Write("grey" + suffix + ".pgm", grey);
    src_.Write("deep" + suffix + ".ppm", deep);
  };
  sources(w, h, "");
  sources(161, 2701, "tall");  // six areas of 512 rows as rows; loaded in one pass

  const struct {
    const char* Name;
    const char* Source;
    const char* Options;
    bool Streams;
  } cases[] = {
      {"tiled.jp2", "rgb.ppm", "-t 80,80", true},
      {"lossy.jp2", "rgb.ppm", "-t 80,80 -r 20", true},
      {"tiled.j2k", "rgb.ppm", "-t 80,80 -r 10", true},
      {"grey.jp2", "grey.pgm", "-t 80,80", true},
      {"deep.jp2", "deep.ppm", "-t 80,80 -r 5", true},
      {"small.jp2", "rgb.ppm", "-t 64,32 -n 3", true},  // 4 x 10 tiles, two tile rows to a band
      {"one.jp2", "rgb.ppm", "", false},  // one tile, a few areas high: read in one pass
      {"tall.jp2", "rgbtall.ppm", "", true},
      {"tall.j2k", "rgbtall.ppm", "-r 20 -n 1", true},
      {"resolutions.jp2", "rgbtall.ppm", "-r 30 -n 8", true},
      {"precincts.jp2", "rgbtall.ppm", "-r 20 -c [64,64],[64,64],[32,32]", true},
      {"blocks.j2k", "rgbtall.ppm", "-r 10 -b 32,16", true},
      {"irreversible.jp2", "rgbtall.ppm", "-r 20 -I", true},
      {"deeptall.jp2", "deeptall.ppm", "-r 5", true},
  };
  for (const auto& c : cases) {
    const std::string command = "opj_compress -i '" + src_.Path(c.Source) + "' -o '" + src_.Path(c.Name) + "' " +
                                c.Options + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  Cut("tiled.jp2", "cut.jp2", 0.6);
  Cut("tiled.j2k", "cut.j2k", 0.3);
  Cut("tall.jp2", "cuttall.jp2", 0.5);
  for (const auto& c : cases)
    for (const char* target : kTargets) {
      // A grey record asks PNG, BMP, Netpbm and TIFF for grey levels, TGA
      // for a palette: those go whole.
      const bool grey = std::string(c.Source) == "grey.pgm";
      const bool expected = c.Streams && (!grey || std::string(target) == "jpg" || std::string(target) == "pcx");
      EXPECT_EQ(Same(src_.Folder(), c.Name, target), expected) << c.Name << " " << target;
    }
  for (const char* name : {"cut.jp2", "cut.j2k"})
    for (const char* target : {"png", "jpg"}) {
      Same(src_.Folder(), name, target);
      const Converted cut = Convert(src_.Folder(), name, FindTargetFormat(target), true, 1, out_.Folder());
      EXPECT_EQ(cut.Result.Status, TFileStatus::ReadFailed) << name;
    }
  // A tile cut in half: the areas decode what is there, as the load does, and
  // carry its warning.
  for (const char* target : kTargets) EXPECT_TRUE(Same(src_.Folder(), "cuttall.jp2", target)) << target;

  // The rows streamed to PPM are opj_decompress's pixels.
  fs::create_directories(out_.Folder() + "opj");
  const struct {
    const char* Name;
    int Width, Height;
  } decoded[] = {{"tiled.jp2", w, h}, {"small.jp2", w, h}, {"irreversible.jp2", 161, 2701}};
  for (const auto& [name, width, height] : decoded) {
    const std::string theirs = out_.Folder() + "opj/" + name + ".ppm";
    const std::string command = "opj_decompress -i '" + src_.Path(name) + "' -o '" + theirs + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Converted ours = Convert(src_.Folder(), name, FindTargetFormat("ppm"), true, 1, out_.Folder());
    ASSERT_TRUE(ours.Streamed) << name;
    const std::string a = FileBytes(theirs);
    const std::size_t pixels = std::size_t(width) * height * 3;
    ASSERT_GE(a.size(), pixels);
    ASSERT_GE(ours.Bytes.size(), pixels);
    EXPECT_TRUE(a.substr(a.size() - pixels) == ours.Bytes.substr(ours.Bytes.size() - pixels)) << name;
  }
}


// A PNG file's chunks, each whole (length, type, data, CRC), and one made.
std::vector<std::string> PngChunks(const std::string& png) {
  std::vector<std::string> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t(std::uint8_t(png[at])) << 24) | (std::size_t(std::uint8_t(png[at + 1])) << 16) |
                               (std::size_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    chunks.push_back(png.substr(at, 12 + length));
    at += 12 + length;
  }
  return chunks;
}
std::string PngChunk(const std::string& type, const std::string& data) {
  std::string chunk;
  for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>((data.size() >> shift) & 0xFF);
  chunk += type + data;
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>((crc >> shift) & 0xFF);
  return chunk;
}
std::string Deflated(const std::string& text) {
  std::string out(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf size = out.size();
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
  out.resize(size);
  return out;
}

// PNG files whose texts follow the image data, as ImageMagick writes its
// dates: the texts are read ahead and the rows stream, the texts those of
// the whole read (tEXt, zTXt and iTXt, plain and compressed, before and
// after the image; one with a bad CRC, which libpng drops either way), also
// where damage in the image data stops the read before them. One whose text
// runs past the end of the file goes whole.
TEST_F(RowsMade, PngTextsAfterTheImageAreTheSameBothWays) {
  Make("texts.png", [](TIOParamsVals& p) {
    p.PNG_TEXTKEYS = {"Title"};
    p.PNG_TEXTVALUES = {"before the image"};
  });
  const std::vector<std::string> chunks = PngChunks(FileBytes(src_.Path("texts.png")));
  using namespace std::string_literals;
  const std::string after = PngChunk("tEXt", "date:create\0"s "2026-12-14T11:37:09+00:00") +
                            PngChunk("zTXt", "Comment\0\0"s + Deflated(std::string(3000, 'z'))) +
                            PngChunk("iTXt", "Description\0\1\0en\0Beschreibung\0"s + Deflated("\xC3\xA9t\xC3\xA9"));
  std::string badCrc = PngChunk("tEXt", "Author\0someone"s);
  badCrc.back() = static_cast<char>(badCrc.back() ^ 1);
  // The file's chunks with `extra` before IEND (or instead of it).
  auto with = [&](const std::string& name, const std::string& extra, bool end = true) {
    std::string png = "\x89PNG\r\n\x1A\n";
    for (const std::string& c : chunks) png += c.compare(4, 4, "IEND") != 0 ? c : extra + (end ? c : "");
    src_.Write(name, png);
  };
  with("after.png", after);
  with("badcrc.png", after + badCrc);
  // A text chunk that swallows the end of the file; one that runs past it.
  with("swallowed.png", after + PngChunk("tEXt", "Software\0x"s).substr(0, 10));
  with("pastend.png", after + PngChunk("tEXt", "Software\0x"s).substr(0, 14), false);
  // Damage in the image data: the texts after it are the file's either way.
  std::string damaged = FileBytes(src_.Path("after.png"));
  damaged[damaged.find("IDAT") + 200] ^= 0x55;
  src_.Write("damaged.png", damaged);
  const struct {
    const char* Name;
    bool Streams;
  } cases[] = {{"after.png", true}, {"badcrc.png", true}, {"swallowed.png", true}, {"pastend.png", false},
               {"damaged.png", true}};
  for (const auto& c : cases)
    for (const char* target : kTargets) EXPECT_EQ(Same(src_.Folder(), c.Name, target), c.Streams) << c.Name << " " << target;
  // The texts are the file's, all of them.
  ASSERT_TRUE(Same(src_.Folder(), "after.png", "png"));
  const std::string written = FileBytes(last_.Target);
  for (const char* key : {"Title", "date:create", "Comment", "Description"})
    EXPECT_NE(written.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace pravik::testing
