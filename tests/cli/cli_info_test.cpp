// What --info says a file is (its format's variant and compression, for
// people and for scripts) and what --list-formats says this build reads.
// Fixtures come from our own writers, from bytes built here, or from the
// formats' own tools (a row whose tool is missing is left out).
#include <functional>

#include "cli/cli_fixture.h"
#include "imageio/codec_table.h"
#include "imageio/registry.h"
#include "interop/interop.h"

namespace pravik::clitest {
namespace {

namespace ip = ::pravik::interop;

// ---- fixtures ----------------------------------------------------------------------------------

void Put16(std::string& s, unsigned v) { s.append({char(v & 0xFF), char(v >> 8 & 0xFF)}); }
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A 16 x 8 gradient saved by our own writer for the extension, the record set up by `setup`.
bool Save(const fs::path& path, TIEPixelFormat format, const std::function<void(TIOParamsVals&)>& setup = {}) {
  TImageIO io;
  TIEBitmap& b = io.IEBitmap();
  b.Allocate(16, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      std::uint8_t* p = b.GetScanLine(y) + x * 3;
      p[0] = static_cast<std::uint8_t>(x * 16);
      p[1] = static_cast<std::uint8_t>(y * 32);
      p[2] = static_cast<std::uint8_t>(255 - x * 16);
    }
  if (format != ie24RGB) b.SetPixelFormat(format);
  if (setup) setup(io.IOParams());
  io.SaveToFileFormat(path.string(), IEExtToFileFormat(path.extension().string()));
  EXPECT_FALSE(io.AbortFlag) << path << ": " << io.AbortReason;
  return !io.AbortFlag;
}

bool Bytes(const fs::path& path, const std::string& bytes) {
  WriteAll(path, bytes);
  return true;
}

// SOI, one frame header of the given marker for a 2 x 2 grey image, EOI: the
// coding process is all a describer needs.
std::string JpegFrameOnly(std::uint8_t sof) {
  return std::string("\xFF\xD8\xFF", 3) + char(sof) + std::string("\x00\x0B\x08\x00\x02\x00\x02\x01\x01\x11\x00", 11) +
         "\xFF\xD9";
}

// An icon of one entry that holds a whole PNG file.
std::string IconWithPng(const fs::path& scratch) {
  if (!Save(scratch / "entry.png", ie24RGB)) return {};
  const std::string png = ReadAll(scratch / "entry.png");
  std::string s;
  Put16(s, 0), Put16(s, 1), Put16(s, 1);  // reserved, icon, one entry
  s += std::string("\x10\x08\x00\x00", 4);
  Put16(s, 1), Put16(s, 32);
  Put32(s, static_cast<std::uint32_t>(png.size())), Put32(s, 22);
  return s + png;
}

// A cursor: our icon writer's file with the cursor type.
bool Cursor(const fs::path& path) {
  const fs::path ico = path.parent_path() / "for-cursor.ico";
  if (!Save(ico, ie24RGB)) return false;
  std::string bytes = ReadAll(ico);
  bytes[2] = 2;
  return Bytes(path, bytes);
}

constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";

// A DICOM file of a 2 x 2 grey image: the meta group, then a data set in the
// given transfer syntax whose photometric interpretation comes after a
// sequence of undefined length (the walk must step over it).
// Without the meta group the file is the bare data set.
std::string Dicom(const std::string& uid, bool withMeta = true) {
  const bool explicitVR = uid != kImplicitLE;
  const auto element = [&](std::string& s, unsigned group, unsigned elem, const char* vr, const std::string& value,
                           bool explicitHere) {
    Put16(s, group), Put16(s, elem);
    const std::string v = vr;
    if (!explicitHere) {
      Put32(s, static_cast<std::uint32_t>(value.size()));
    } else if (v == "OB" || v == "OW" || v == "SQ") {
      s += v + std::string(2, '\0');
      Put32(s, static_cast<std::uint32_t>(value.size()));
    } else {
      s += v;
      Put16(s, static_cast<unsigned>(value.size()));
    }
    s += value;
  };
  const std::string sopClass = std::string("1.2.840.10008.5.1.4.1.1.7") + '\0', instance = "1.2.3.4";
  const std::string syntax = uid + std::string(uid.size() % 2, '\0');
  std::string meta;
  element(meta, 2, 1, "OB", std::string("\x00\x01", 2), true);
  element(meta, 2, 2, "UI", sopClass, true);
  element(meta, 2, 3, "UI", instance, true);
  element(meta, 2, 0x10, "UI", syntax, true);
  std::string s(128, '\0');
  s += "DICM";
  std::string length;
  Put32(length, static_cast<std::uint32_t>(meta.size()));
  element(s, 2, 0, "UL", length, true);
  s += meta;
  if (!withMeta) s.clear();
  const auto us = [](unsigned v) {
    std::string b;
    Put16(b, v);
    return b;
  };
  element(s, 8, 0x16, "UI", sopClass, explicitVR);
  element(s, 8, 0x18, "UI", instance, explicitVR);
  // (0008,1140): a sequence of undefined length holding one item of undefined length.
  Put16(s, 8), Put16(s, 0x1140);
  if (explicitVR) s += std::string("SQ\0\0", 4);
  Put32(s, 0xFFFFFFFFu);
  Put16(s, 0xFFFE), Put16(s, 0xE000), Put32(s, 0xFFFFFFFFu);
  element(s, 8, 0x1150, "UI", sopClass, explicitVR);
  Put16(s, 0xFFFE), Put16(s, 0xE00D), Put32(s, 0);
  Put16(s, 0xFFFE), Put16(s, 0xE0DD), Put32(s, 0);
  element(s, 0x28, 2, "US", us(1), explicitVR);
  element(s, 0x28, 4, "CS", "MONOCHROME2 ", explicitVR);
  element(s, 0x28, 0x10, "US", us(2), explicitVR);
  element(s, 0x28, 0x11, "US", us(2), explicitVR);
  element(s, 0x28, 0x100, "US", us(8), explicitVR);
  element(s, 0x28, 0x101, "US", us(8), explicitVR);
  element(s, 0x28, 0x102, "US", us(7), explicitVR);
  element(s, 0x28, 0x103, "US", us(0), explicitVR);
  element(s, 0x7FE0, 0x10, "OW", std::string("\x00\x40\x80\xFF", 4), explicitVR);
  return s;
}

// A placeable metafile header and the end record.
std::string PlaceableWmf() {
  std::string s;
  Put32(s, 0x9AC6CDD7u), Put16(s, 0);
  Put16(s, 0), Put16(s, 0), Put16(s, 16), Put16(s, 8), Put16(s, 1440), Put32(s, 0);
  Put16(s, 0);  // checksum (not checked here)
  Put16(s, 1), Put16(s, 9), Put16(s, 0x0300), Put32(s, 12), Put16(s, 0), Put32(s, 3), Put16(s, 0);
  Put32(s, 3), Put16(s, 0);  // the end record
  return s;
}

// A tool run over the source picture, or no fixture when the tool is missing.
std::function<bool(const fs::path&)> Tool(const char* tool, std::string command) {
  return [tool, command](const fs::path& out) {
    if (!ip::HaveTool(tool)) return false;
    const fs::path src = out.parent_path() / "source.png";
    if (!fs::exists(src) && !Save(src, ie24RGB)) return false;
    std::string cmd = command;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"SRC", Quote(src.string())},
                                     {"OUT", Quote(out.string())}})
      for (std::size_t at = cmd.find(key); at != std::string::npos; at = cmd.find(key, at + value.size()))
        cmd.replace(at, key.size(), value);
    return ip::Run(cmd + " 2>/dev/null") && fs::exists(out);
  };
}

struct Case {
  const char* File;
  int FileType;  // a row whose reader this build lacks is left out
  std::function<bool(const fs::path&)> Make;
  const char* Format;
  const char* Variant;
  const char* Compression;
};

std::vector<Case> Cases(const fs::path& dir) {
  using P = TIOParamsVals;
  return {
      {"rle.bmp", ioBMP,
       [](auto& f) {
         return Save(f, ie8p, [](P& p) {
           p.BMP_COMPRESSION = ioBMP_RLE;
           p.BITSPERSAMPLE = 8, p.SAMPLESPERPIXEL = 1;
         });
       },
       "BMP", "Windows 3", "RLE8"},
      {"png-entry.ico", ioICO, [&](auto& f) { return Bytes(f, IconWithPng(dir)); }, "ICO", "PNG entry",
       "deflate (PNG)"},
      {"plain.cur", ioCUR, Cursor, "CUR", "bitmap entry", "none"},
      {"plain.pgm", ioPXM, [](auto& f) { return Bytes(f, "P2\n2 1\n255\n0 255\n"); }, "PXM", "plain PGM", "none"},
      {"raw.pbm", ioPXM, [](auto& f) { return Bytes(f, "P4\n8 1\n\xAA"); }, "PXM", "raw PBM", "none"},
      {"w.wbmp", ioWBMP, [](auto& f) { return Save(f, ie1g); }, "WBMP", "type 0", "none"},
      {"p.pcx", ioPCX, [](auto& f) { return Save(f, ie24RGB); }, "PCX", "version 5, 3 planes of 8 bits", "RLE"},
      {"d.dcx", ioDCX, [](auto& f) { return Save(f, ie24RGB); }, "DCX", "PCX version 5", "RLE"},
      {"t.tga", ioTGA, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.TGA_COMPRESSED = true; }); }, "TGA",
       "true-colour", "RLE"},
      {"i.gif", ioGIF, [](auto& f) { return Save(f, ie8p, [](P& p) { p.GIF_INTERLACED = true; }); }, "GIF",
       "GIF89a, interlaced", "LZW"},
      {"lzw.tif", ioTIFF, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.TIFF_COMPRESSION = ioTIFF_LZW; }); },
       "TIFF", "RGB, contiguous, strips", "LZW"},
      {"tiles.tif", ioTIFF,
       Tool("tiffcp", "convert SRC -depth 8 OUT.strips.tif && tiffcp -t -c zip OUT.strips.tif OUT"),
       "TIFF", "RGB, contiguous, tiles", "deflate"},
      // The record has no value for LZMA; the directory names it, and the
      // file still shows though its data cannot be read.
      {"lzma.tif", ioTIFF, Tool("tiffcp", "convert SRC -depth 8 OUT.strips.tif && tiffcp -c lzma OUT.strips.tif OUT"),
       "TIFF", "RGB, contiguous, strips", "LZMA"},
      {"p.psd", ioPSD, [](auto& f) { return Save(f, ie24RGB); }, "PSD", "PSD, RGB, 8 bits", "PackBits"},
      {"prog.jpg", ioJPEG, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.JPEG_PROGRESSIVE = true; }); }, "JPEG",
       "progressive, YCbCr", "DCT"},
      {"lossless.jpg", ioJPEG, [](auto& f) { return Bytes(f, JpegFrameOnly(0xC3)); }, "JPEG", "lossless, grey",
       "lossless JPEG"},
      {"arith.jpg", ioJPEG, [](auto& f) { return Bytes(f, JpegFrameOnly(0xC9)); }, "JPEG", "arithmetic, grey", "DCT"},
      {"i.png", ioPNG, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.PNG_INTERLACED = true; }); }, "PNG",
       "RGB, 8 bits, interlaced", "deflate"},
      {"g.png", ioPNG, [](auto& f) { return Save(f, ie8g, [](P& p) { p.BITSPERSAMPLE = 8, p.SAMPLESPERPIXEL = 1; }); },
       "PNG", "greyscale, 8 bits", "deflate"},
      {"r.j2k", ioJ2K, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.J2000_RATE = 1; }); },
       "JPEG 2000 code stream", "J2K, reversible", "wavelet 5/3"},
      {"l.jp2", ioJP2, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.J2000_RATE = 0.1; }); }, "JPEG 2000",
       "JP2, lossy", "wavelet 9/7"},
      {"lossless.webp", ioWEBP, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.WEBP_QUALITY = 100; }); }, "WebP",
       "lossless", "VP8L"},
      {"lossy.webp", ioWEBP, [](auto& f) { return Save(f, ie24RGB, [](P& p) { p.WEBP_QUALITY = 60; }); }, "WebP",
       "lossy", "VP8"},
      {"anim.webp", ioWEBP,
       Tool("img2webp", "convert SRC -flip OUT.2.png && img2webp -loop 0 -lossy SRC -d 100 OUT.2.png -o OUT"), "WebP",
       "animated, lossy", "VP8"},
      {"a.avif", ioAVIF, [](auto& f) { return Save(f, ie24RGB); }, "AVIF", "brand avif, 8 bits", "AV1"},
      {"h.heic", ioHEIF, Tool("heif-enc", "convert SRC -depth 8 OUT.8.png && heif-enc -q 50 OUT.8.png -o OUT"), "HEIF",
       "brand heic, 8 bits", "HEVC"},
      {"c.jxl", ioJXL, [](auto& f) { return Save(f, ie24RGB); }, "JPEG XL", "code stream", "JPEG XL"},
      {"box.jxl", ioJXL, Tool("cjxl", "convert SRC -depth 8 OUT.8.png && cjxl --container=1 OUT.8.png OUT"), "JPEG XL",
       "container", "JPEG XL"},
      {"e.dcm", ioDICOM, [](auto& f) { return Bytes(f, Dicom(kExplicitLE)); }, "DICOM",
       "Explicit VR Little Endian, MONOCHROME2", "none"},
      {"i.dcm", ioDICOM, [](auto& f) { return Bytes(f, Dicom(kImplicitLE)); }, "DICOM",
       "Implicit VR Little Endian, MONOCHROME2", "none"},
      {"bare.dcm", ioDICOM, [](auto& f) { return Bytes(f, Dicom(kImplicitLE, false)); }, "DICOM",
       "Implicit VR Little Endian, MONOCHROME2", "none"},
      {"v.avi", ioAVI,
       Tool("ffmpeg", "ffmpeg -loglevel error -f lavfi -i testsrc=size=32x16:rate=5 -t 1 -c:v mjpeg OUT"), "AVI",
       "Motion JPEG video", "MJPG"},
      {"p.wmf", ioWMF, [](auto& f) { return Bytes(f, PlaceableWmf()); }, "WMF", "placeable", "none"},
  };
}

// The line of `file` in --info's output, or "".
std::string LineOf(const std::string& out, const std::string& start) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) return line;
  return {};
}

TEST_F(Cli, InfoNamesEachFormatsVariantAndCompression) {
  std::vector<const Case*> made;
  std::vector<std::string> args = {"--info"};
  const std::vector<Case> cases = Cases(dir_);
  for (const Case& c : cases) {
    if (!IECodecReads(c.FileType)) continue;
    if (!c.Make(dir_ / c.File)) {
      std::printf("no fixture for %s\n", c.File);
      continue;
    }
    made.push_back(&c);
    args.push_back((dir_ / c.File).string());
  }
  ASSERT_FALSE(made.empty());
  RunResult text = Run(args);
  args.insert(args.begin() + 1, "--json");
  RunResult json = Run(args);
  EXPECT_EQ(text.Err, "");
  for (const Case* c : made) {
    const std::string file = (dir_ / c->File).string();
    const std::string line = LineOf(text.Out, file + ": ");
    EXPECT_EQ(line.rfind(file + ": " + c->Format + " (" + c->Variant + "), ", 0), 0u) << line;
    EXPECT_TRUE(Has(line, ", compression " + std::string(c->Compression) + ", ")) << line;
    const std::string object = LineOf(json.Out, "{\"file\":\"" + file + "\"");
    EXPECT_TRUE(Has(object, "\"variant\":\"" + std::string(c->Variant) + "\"")) << object;
    EXPECT_TRUE(Has(object, "\"compression\":\"" + std::string(c->Compression) + "\"")) << object;
  }
}

// A header cut anywhere is described as far as it goes: one line per file,
// on stdout or stderr, never a crash or a hang, and nothing of the file
// described before it.
TEST_F(Cli, InfoOnCutHeadersSaysWhatItCan) {
  MakeImage(dir_ / "first.png", 10, 5, 3);
  std::vector<std::string> args = {"--info", (dir_ / "first.png").string()};
  for (const Case& c : Cases(dir_)) {
    if (!IECodecReads(c.FileType) || !c.Make(dir_ / c.File)) continue;
    const std::string whole = ReadAll(dir_ / c.File);
    for (std::size_t keep : {std::size_t(3), std::size_t(17), std::size_t(40), std::size_t(150), whole.size() / 2}) {
      if (keep >= whole.size()) continue;
      const fs::path cut = dir_ / ("cut" + std::to_string(keep) + "-" + c.File);
      WriteAll(cut, whole.substr(0, keep));
      args.push_back(cut.string());
    }
  }
  RunResult r = Run(args);
  EXPECT_TRUE(r.Status == 0 || r.Status == 1) << r.Status;
  int failed = 0;
  std::istringstream err(r.Err);
  for (std::string line; std::getline(err, line);) failed += line.rfind("pravik-convert: " + dir_.string(), 0) == 0;
  EXPECT_EQ(Lines(r.Out) + failed, static_cast<int>(args.size()) - 1) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "first.png: PNG (RGB, 8 bits), 5x3, ")) << r.Out;
  EXPECT_EQ(r.Out.find(", 5x3, "), r.Out.rfind(", 5x3, ")) << r.Out;
}

// What a header says reaches the terminal escaped, as names do.
TEST_F(Cli, InfoPrintsHeaderTextEscaped) {
  if (!IECodecReads(ioDICOM)) GTEST_SKIP() << "no DICOM reader in this build";
  WriteAll(dir_ / "odd.dcm", Dicom("1.2.3\x1b[2J"));
  RunResult r = Run({"--info", (dir_ / "odd.dcm").string()});
  EXPECT_TRUE(Has(r.Out, "odd.dcm: DICOM (1.2.3\\x1b[2J")) << r.Out << r.Err;
  EXPECT_FALSE(Has(r.Out + r.Err, "\x1b")) << r.Out;
}

// The list says "read" where this build has a reader that can succeed, and a
// file of each kind behaves as the list says.
TEST_F(Cli, ListFormatsTellsWhatThisBuildReads) {
  RunResult list = Run({"--list-formats"});
  ASSERT_EQ(list.Status, 0);
  const auto read = [&](const std::string& name) {
    const std::string row = LineOf(list.Out, name + " ");
    return row.empty() ? std::string("missing") : row.substr(11, 3);
  };
  // The formats this build's table has readers for, and the ones it only writes.
  for (const auto& [name, id] : {std::pair<const char*, int>{"png", ioPNG}, {"dcm", ioDICOM}, {"crw", ioRAW},
                                 {"heic", ioHEIF}, {"avif", ioAVIF}, {"jxl", ioJXL}, {"webp", ioWEBP}, {"avi", ioAVI},
                                 {"wmf", ioWMF}, {"emf", ioEMF}, {"ps", ioPS}, {"pdf", ioPDF}})
    EXPECT_EQ(read(name), IECodecReads(id) ? "yes" : "no ") << name;
  EXPECT_EQ(read("ps"), "no ");
  EXPECT_EQ(read("pdf"), "no ");

  // A metafile: refused with its reason wherever the list says no.
  WriteAll(dir_ / "p.wmf", PlaceableWmf());
  const std::string wmf = (dir_ / "p.wmf").string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", "png", wmf},
                                               std::vector<std::string>{"--info", wmf},
                                               std::vector<std::string>{"--info", "--json", wmf}}) {
    RunResult r = Run(args);
    if (IECodecReads(ioWMF)) {
      EXPECT_EQ(r.Status, 0) << r.Err;
      continue;
    }
    EXPECT_EQ(r.Status, 1) << r.Out;
    EXPECT_TRUE(Has(r.Err, "p.wmf: ") && Has(r.Err, "Windows edition")) << r.Err;
    if (args[1] == "--json") {
      EXPECT_TRUE(Has(r.Out, "\"error\":\"Windows metafiles")) << r.Out;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "p.png"));

  // A video: converted wherever the list says yes.
  if (!IECodecReads(ioAVI) || !ip::HaveTool("ffmpeg")) return;
  ASSERT_TRUE(ip::Run("ffmpeg -loglevel error -f lavfi -i testsrc=size=32x16:rate=5 -t 1 -c:v mjpeg " +
                      Quote((dir_ / "v.avi").string())));
  RunResult r = Run({"-f", "png", (dir_ / "v.avi").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(dir_ / "v.png"));
}

}  // namespace
}  // namespace pravik::clitest
