#include "app/plan.h"

#include <filesystem>

#include "app/names.h"
#include "image/os.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// The identity of an existing file (a link is itself), else a spelling of the
// path that two names of one place share: the real folder plus the name.
std::string Identity(const std::string& path) {
  const std::filesystem::path p = IEPathFromUTF8(path);
  std::string id = IEFileIdentity(p);
  if (!id.empty()) return id;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec).parent_path(), ec);
  std::string key = "path:" + IEPathToUTF8((folder / p.filename()).lexically_normal());
#ifdef _WIN32
  // Windows names ignore letter case.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return key;
}

// The file a link leads to, when it exists.
std::string ResolvedIdentity(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(IEPathFromUTF8(path), ec);
  return ec ? std::string() : IEFileIdentity(real);
}

}  // namespace

TBatchPlan::TBatchPlan(const std::vector<std::string>& sources) {
  for (const std::string& s : sources) {
    sources_.emplace(Identity(s), s);
    const std::string real = ResolvedIdentity(s);
    if (!real.empty()) sources_.emplace(real, s);
  }
}

std::string TBatchPlan::Clash(const std::string& source, const std::string& target) const {
  const std::string id = Identity(target);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto w = written_.find(id); w != written_.end()) return target + " is also the target of " + w->second;
  if (id == Identity(source) || id == ResolvedIdentity(source)) return {};  // onto itself: asked for
  // A link at the target is replaced itself, so only the link counts here.
  if (sources_.count(id) != 0) return target + " is one of the files being converted";
  return {};
}

void TBatchPlan::Wrote(const std::string& source, const std::string& target) {
  const std::string id = Identity(target);
  const std::lock_guard<std::mutex> lock(mutex_);
  written_.emplace(id, source);
}

std::string CheckRenamePattern(const std::string& pattern) {
  const std::string p = Trim(pattern);
  for (char c : p) {
    if (c == '/' || c == '\\' || (kPathDelimiter == '\\' && c == ':'))
      return "the name pattern \"" + p + "\" must be a file name, not a path";
    if (static_cast<unsigned char>(c) < 32) return "the name pattern contains a control character";
  }
  if (p.find('*') == std::string::npos) return CheckOutputName(p);
  return {};
}

std::string CheckOutputName(const std::string& name) {
  if (name.find_first_not_of('.') == std::string::npos)
    return name.empty() ? "the output name is empty" : "the output name \"" + name + "\" is not a file name";
  return {};
}

TTargetKind TargetKind(const std::string& path) {
  if (path.empty()) return TTargetKind::None;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(IEPathFromUTF8(path), ec);
  if (ec || !std::filesystem::exists(status)) return TTargetKind::None;
  if (std::filesystem::is_symlink(status)) return TTargetKind::Link;
  if (std::filesystem::is_directory(status)) return TTargetKind::Folder;
  return TTargetKind::File;
}

}  // namespace pravik
