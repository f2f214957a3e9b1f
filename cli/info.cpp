#include "cli/info.h"

#include <cstdio>

#include "app/targets.h"
#include "cli/convert.h"
#include "cli/describe.h"
#include "cli/terminal.h"
#include "imageio/codec_table.h"
#include "imageio/imageio.h"
#include "imageio/registry.h"
#include "imageio/base/stream.h"
#include "imageio/versions.h"

namespace pravik {

namespace {

constexpr const char* kProgram = "pravik-convert: ";

// What a user asks of a file, as found by loading it.
struct TFileInfo {
  std::string Format, FormatName, Variant, PixelFormat, Compression, Warning;
  int Width = 0, Height = 0, BitsPerSample = 0, SamplesPerPixel = 0, Frames = 1, DpiX = 0, DpiY = 0;
  bool Alpha = false;
  std::vector<std::string> Metadata;  // "EXIF", "ICC", "XMP", "IPTC", "comments"
};

constexpr const char* kPixelFormats[] = {"none",      "1-bit black and white", "8-bit palette",   "8-bit grey",
                                         "16-bit grey", "24-bit RGB",          "32-bit float grey", "CMYK",
                                         "48-bit RGB", "CIE Lab",              "32-bit RGB"};

bool HasComments(const TIOParamsVals& p) {
  return !p.GIF_COMMENTS.empty() || !p.PXM_COMMENTS.empty() || !p.PNG_TEXTKEYS.empty() ||
         !p.TGA_DESCRIPTOR.empty() || p.JPEG_MARKERLIST.IndexOf(0xFE) >= 0;
}

// "" when the file loaded (info filled), else why not.
std::string Inspect(TImageIO& io, const std::string& path, TFileInfo& info) {
  if (!IEFileExists(path)) return IEDirectoryExists(path) ? "is a folder" : "no such file";
  try {
    TIOParamsVals& p = io.IOParams();
    p.SetDefaultParams();
    p.SetImageCount(0);
    io.LoadFromFileAuto(path);
    if (p.FILETYPE == 0)
      return "not an image file" + (io.AbortReason.empty() ? std::string() : " (" + io.AbortReason + ")");
    // A format this build recognises only to refuse (a metafile away from
    // Windows) is no damaged file to describe from its header.
    if (io.AbortFlag && !IECodecReads(p.FILETYPE)) return io.AbortReason;
    TIEBitmap& b = io.IEBitmap();
    info.Format = IECodecFor(p.FILETYPE).Name;
    info.FormatName = p.GetFileTypeStr();
    // A recognised file that does not read to its end is still described by
    // its header, with what went wrong.
    const bool damaged = io.AbortFlag;
    info.Width = damaged ? p.WIDTH : b.GetWidth();
    info.Height = damaged ? p.HEIGHT : b.GetHeight();
    info.PixelFormat = kPixelFormats[b.GetPixelFormat() < IEPixelFormatCount ? b.GetPixelFormat() : 0];
    info.BitsPerSample = p.BITSPERSAMPLE;
    info.SamplesPerPixel = p.SAMPLESPERPIXEL;
    info.Frames = std::max(p.IMAGECOUNT(), 1);
    info.DpiX = p.DPIX();
    info.DpiY = p.DPIY();
    info.Alpha = b.GetHasAlphaChannel();
    info.Warning = damaged ? "could not be read: " + io.AbortReason : io.Warning;
    TFormatVariant kind = DescribeVariant(p, path);
    info.Variant = std::move(kind.Variant);
    info.Compression = std::move(kind.Compression);
    const std::pair<bool, const char*> metadata[] = {
        {p.EXIF_HASEXIF, "EXIF"},
        {p.INPUTICC && !p.INPUTICC->IsEmpty(), "ICC"},
        {!p.XMP_INFO.empty(), "XMP"},
        {!p.IPTC_INFO.Items.empty(), "IPTC"},
        {HasComments(p), "comments"},
    };
    for (const auto& [has, name] : metadata)
      if (has) info.Metadata.push_back(name);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string Line(const std::string& path, const TFileInfo& i) {
  std::string s = Printable(path) + ": " + i.Format;
  // Both come from the file's own header at times (a DICOM UID, a camera's name).
  if (!i.Variant.empty()) s += " (" + Printable(i.Variant) + ")";
  s += ", " + std::to_string(i.Width) + "x" + std::to_string(i.Height) + ", " + i.PixelFormat + " (" +
       std::to_string(i.BitsPerSample) + " bits x " + std::to_string(i.SamplesPerPixel) + " samples), " +
       std::to_string(i.Frames) + (i.Frames == 1 ? " frame, " : " frames, ") + std::to_string(i.DpiX) + "x" +
       std::to_string(i.DpiY) + " dpi, " + (i.Alpha ? "alpha" : "no alpha");
  if (!i.Compression.empty()) s += ", compression " + Printable(i.Compression);
  std::string meta;
  for (const std::string& m : i.Metadata) meta += (meta.empty() ? "" : ", ") + m;
  s += ", metadata: " + (meta.empty() ? std::string("none") : meta);
  if (!i.Warning.empty()) s += "; warning: " + Printable(i.Warning);
  return s;
}

std::string Json(const std::string& text) { return JsonString(text); }

std::string JsonObject(const std::string& path, const TFileInfo& i) {
  std::string meta;
  for (const std::string& m : i.Metadata) meta.append(meta.empty() ? "" : ",").append(Json(m));
  std::string s = "{\"file\":" + Json(path) + ",\"format\":" + Json(i.Format) + ",\"format_name\":" +
                  Json(i.FormatName) + ",\"variant\":" + Json(i.Variant) + ",\"width\":" + std::to_string(i.Width) +
                  ",\"height\":" + std::to_string(i.Height) + ",\"pixel_format\":" + Json(i.PixelFormat) +
                  ",\"bits_per_sample\":" + std::to_string(i.BitsPerSample) +
                  ",\"samples_per_pixel\":" + std::to_string(i.SamplesPerPixel) +
                  ",\"frames\":" + std::to_string(i.Frames) + ",\"dpi_x\":" + std::to_string(i.DpiX) +
                  ",\"dpi_y\":" + std::to_string(i.DpiY) + ",\"alpha\":" + (i.Alpha ? "true" : "false") +
                  ",\"compression\":" + Json(i.Compression) + ",\"metadata\":[" + meta + "]";
  if (!i.Warning.empty()) s += ",\"warning\":" + Json(i.Warning);
  return s + "}";
}

}  // namespace

int RunInfo(const std::vector<std::string>& files, bool json) {
  int status = kExitConverted;
  for (const std::string& path : files) {
    // Each file on its own: the record keeps the last image's size across
    // loads, which a file that fails early would show as its own.
    TImageIO io;
    TFileInfo info;
    const std::string failure = Inspect(io, path, info);
    if (!failure.empty()) {
      if (json) std::printf("{\"file\":%s,\"error\":%s}\n", Json(path).c_str(), Json(failure).c_str());
      std::fflush(stdout);
      std::fprintf(stderr, "%s%s: %s\n", kProgram, Printable(path).c_str(), Printable(failure).c_str());
      status = kExitSomeFailed;
      continue;
    }
    std::printf("%s\n", (json ? JsonObject(path, info) : Line(path, info)).c_str());
  }
  std::fflush(stdout);
  return status;
}

int RunListFormats() {
  const auto row = [](std::string name, bool read, bool write, std::string extensions, const std::string& fullName) {
    for (std::string* text : {&name, &extensions})
      for (char& c : *text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::printf("%-10s %-5s %-5s %s  (%s)\n", name.c_str(), read ? "yes" : "no", write ? "yes" : "no",
                extensions.c_str(), fullName.c_str());
  };
  std::printf("%-10s %-5s %-5s %s\n", "FORMAT", "READ", "WRITE", "EXTENSIONS");
  for (int i = 0; i < IEFileFormatCount(); ++i) {
    const TIEFileFormatInfo* e = IEFileFormatAt(i);
    // Written means: a -f target whose writer is in this build.
    std::string name = IEFileFormatGetExt(e->FileType, 0);
    bool write = false;
    for (int t = 0; t < kTargetFormatCount; ++t) {
      if (TargetFormat(t)->FileType != e->FileType) continue;
      name = TargetFormat(t)->Name;
      write = IECodecFor(e->FileType).Write != nullptr;
    }
    std::string extensions;
    for (int k = 0; k < IEFileFormatGetExtCount(e->FileType); ++k)
      extensions.append(k == 0 ? "" : ",").append(IEFileFormatGetExt(e->FileType, k));
    // Read means: this build has a reader that can succeed (our own codec, or
    // one registered at run time); a metafile on Linux is recognised only to
    // be refused.
    const bool read = e->ReadFunction != nullptr && (!e->InternalFormat || IECodecReads(e->FileType));
    row(name, read, write, extensions, e->FullName);
  }
  // The loader reads video files by content and by their extension, though
  // the registry has no entry for them.
  row("avi", IECodecReads(ioAVI), false, "avi", "Video for Windows");
  return kExitConverted;
}

int RunVersion(const char* version) {
  std::printf("pravik-convert %s\n", version);
  for (const TIELibraryVersion& v : IELibraryVersions()) std::printf("%s %s\n", v.Name.c_str(), v.Version.c_str());
  return kExitConverted;
}

}  // namespace pravik
