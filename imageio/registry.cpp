/*
 * Keeps one process-wide list of format entries, built on first use from the built-in format table
 * and then searched by id, by extension or by position. Every search walks the list in order and
 * returns the first match, so a later entry that shares an id or an extension with an earlier one
 * is never found. Each entry stores its extensions as one ";"-separated string, which is split
 * again on every query. Building the list also installs RegistryFileTypeName as the name hook, and
 * that hook reads back through the same lookups.
 */
#include "imageio/registry.h"

#include <algorithm>
#include <vector>

#include "codecs/gif/gif_lzw.h"
#include "imageio/base/formats.h"
#include "imageio/base/paramtypes.h"
#include "imageio/base/process.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// Internal formats are dispatched by the front itself; these only mark an
// entry as readable or writable.
void InternalRead(TStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec&) {}
void InternalWrite(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec&) {}
bool InternalTry(TStream&, int) { return false; }

using Registry = std::vector<std::unique_ptr<TIEFileFormatInfo>>;

std::string RegistryFileTypeName(int fileType);

Registry& TheRegistry() {
  // A function-local static, so the lambda runs once, on the first call of any lookup below, and
  // C++ makes that first build thread-safe.
  static Registry registry = [] {
    Registry r;
    for (const TIEBuiltinFormat& s : IEBuiltinFormats()) {
      auto e = std::make_unique<TIEFileFormatInfo>();
      e->FileType = s.FileType;
      e->FullName = s.FullName;
      e->Extensions = s.Extensions;
      e->InternalFormat = true;
      // A page number becomes a one-bit mask: Page 2 gives 0x0004, and a negative Page gives no
      // pages at all.
      e->DialogPages = s.Page >= 0 ? static_cast<std::uint16_t>(1u << s.Page) : 0;
      e->ReadFunction = s.Read ? InternalRead : nullptr;
      e->WriteFunction = s.Write ? InternalWrite : nullptr;
      e->TryFunction = InternalTry;
      r.push_back(std::move(e));
    }
    // From now on the record names formats from the registry, entries added
    // at run time included.
    iegFileTypeName.store(RegistryFileTypeName);
    return r;
  }();
  return registry;
}

// Only ASCII A–Z are changed, whatever the locale; every other byte passes through as it is.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The entry's extensions, split at ";".
std::vector<std::string_view> SplitExtensions(const std::string& list) {
  // The views point into list, so list must outlive them. For example, "tif;tiff" gives
  // {"tif","tiff"}, "a;;b" keeps the empty middle piece, and a trailing ";" adds no empty last
  // piece because the loop stops once rest is empty.
  std::vector<std::string_view> out;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    out.push_back(rest.substr(0, semi));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return out;
}

// For example, FullName "TIFF Bitmap" with extensions "tif;tiff" gives "TIFF Bitmap (TIF)"; an
// unknown id gives "".
std::string RegistryFileTypeName(int fileType) {
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(fileType);
  if (info == nullptr) return {};
  std::string ext = IEFileFormatGetExt(fileType, 0);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return info->FullName + " (" + ext + ")";
}

}  // namespace

TIEFileFormatInfo* IEFileFormatGetInfo(int fileType) {
  for (auto& e : TheRegistry())
    if (e->FileType == fileType) return e.get();
  return nullptr;
}

TIEFileFormatInfo* IEFileFormatGetInfo2(std::string_view extension) {
  std::string ext = Lower(extension);
  // Only one dot is dropped: ".PNG" looks up "png", a lone "." ends up empty and gives null, and
  // "..png" looks up ".png".
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto& e : TheRegistry())
    for (std::string_view candidate : SplitExtensions(e->Extensions))
      if (Lower(candidate) == ext) return e.get();
  return nullptr;
}

int IEFileFormatGetExtCount(int fileType) {
  const TIEFileFormatInfo* e = IEFileFormatGetInfo(fileType);
  // An empty Extensions string splits into no pieces, so the count is 0.
  return e == nullptr ? 0 : static_cast<int>(SplitExtensions(e->Extensions).size());
}

std::string IEFileFormatGetExt(int fileType, int index) {
  const TIEFileFormatInfo* e = IEFileFormatGetInfo(fileType);
  if (e == nullptr || index < 0) return {};
  const auto exts = SplitExtensions(e->Extensions);
  return index < static_cast<int>(exts.size()) ? std::string(exts[static_cast<std::size_t>(index)]) : std::string();
}

void IEFileFormatAdd(std::unique_ptr<TIEFileFormatInfo> entry) {
  // A null entry is ignored. The id is not checked, so an entry whose id already exists is
  // shadowed by the earlier one.
  if (entry) TheRegistry().push_back(std::move(entry));
}

void IEFileFormatRemove(int fileType) {
  Registry& r = TheRegistry();
  const auto it = std::find_if(r.begin(), r.end(), [&](const auto& e) { return e->FileType == fileType; });
  // Only the first match is removed, and it is destroyed, so pointers to it from earlier lookups
  // must not be used afterwards; a later entry with the same id then becomes the one that is
  // found.
  if (it != r.end()) r.erase(it);
}

void IEUpdateGIFStatus() {
  if (TIEFileFormatInfo* e = IEFileFormatGetInfo(ioGIF)) {
    // Call this after installing or clearing the LZW routines; IsKnownFormat on ".gif" follows the
    // ReadFunction set here.
    e->ReadFunction = DefGIF_LZWDECOMPFUNC != nullptr ? InternalRead : nullptr;
    e->WriteFunction = DefGIF_LZWCOMPFUNC != nullptr ? InternalWrite : nullptr;
  }
}

int IEFileFormatCount() { return static_cast<int>(TheRegistry().size()); }

TIEFileFormatInfo* IEFileFormatAt(int index) {
  Registry& r = TheRegistry();
  // An index out of range gives null instead of failing.
  return index >= 0 && index < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(index)].get() : nullptr;
}

int IEExtToFileFormat(std::string_view extension) {
  const TIEFileFormatInfo* e = IEFileFormatGetInfo2(extension);
  return e == nullptr ? 0 : e->FileType;
}

bool IEIsInternalFormat(std::string_view extension) {
  const TIEFileFormatInfo* e = IEFileFormatGetInfo2(extension);
  return e != nullptr && e->InternalFormat;
}

bool IsKnownFormat(std::string_view fileName) {
  const TIEFileFormatInfo* e = IEFileFormatGetInfo2(IEExtractFileExt(std::string(fileName)));
  // The entry must also have a ReadFunction, so a format that is known but cannot be read counts
  // as unknown.
  return e != nullptr && e->ReadFunction != nullptr;
}

}  // namespace pravik
