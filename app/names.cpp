/*
 * Path and name helpers for the batch: splitting paths at the platform's folder delimiters,
 * trimming, stripping extensions and building output stems from a rename pattern. ExtractFileName
 * and ExtractFilePath cut at the same index, so the two pieces always concatenate back to the
 * original path.
 */
#include "app/names.h"

#include "imageio/base/stream.h"

namespace pravik {

bool IsPathDelimiter(char c) {
#ifdef _WIN32
  // Windows also treats a drive colon as a delimiter, so "C:a.jpg" splits into "C:" and "a.jpg".
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

std::string Trim(std::string_view text) {
  // The unsigned cast keeps bytes above 127 (UTF-8 or code-page letters) from counting as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

namespace {

// The index just past the last delimiter, or 0 when there is none; for "d/a.jpg" it is 2.
std::size_t AfterLastDelimiter(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1])) return i;
  return 0;
}

}  // namespace

std::string ExtractFileName(std::string_view path) { return std::string(path.substr(AfterLastDelimiter(path))); }

std::string ExtractFilePath(std::string_view path) { return std::string(path.substr(0, AfterLastDelimiter(path))); }

std::string WithTrailingDelimiter(std::string folder) {
  // Only a separator ends a folder here: "C:" names the drive's current
  // folder, so "C:" + name would land there instead of in the root.
  if (!folder.empty() && folder.back() != kPathDelimiter && folder.back() != '/') folder += kPathDelimiter;
  return folder;
}

std::string StripExtension(std::string_view name) {
  const std::string ext = IEExtractFileExt(std::string(name));
  return std::string(name.substr(0, name.size() - ext.size()));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  // An empty from skips the loop and returns text unchanged. Searching resumes after each hit, so
  // ReplaceAll("**", "*", "a*") gives "a*a*".
  for (std::size_t hit; !from.empty() && (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string ApplyRenamePattern(std::string_view pattern, std::string_view stem) {
  // Only the pattern is trimmed, not the stem: a pattern of " *_x " with stem "a" gives "a_x".
  return ReplaceAll(Trim(pattern), "*", stem);
}

}  // namespace pravik
