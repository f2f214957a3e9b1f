// What a batch may write. Before anything is converted the batch knows every
// source; while it runs it learns which targets it wrote. A file may not
// write over another source of the batch (it would be lost, or converted from
// the wrong picture), nor over a target that an earlier file of the batch
// wrote (two sources would become one output); converting a file onto itself
// is the user's explicit request and stays allowed.
//
// The rename pattern names a file, never a path: CheckRenamePattern refuses
// separators up front, CheckOutputName the names that come out empty or as
// dots only.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pravik {

class TBatchPlan {
 public:
  TBatchPlan() = default;
  // sources: the paths the batch reads, as it names them.
  explicit TBatchPlan(const std::vector<std::string>& sources);

  // "" when source may write target; otherwise why not, naming the other file
  // ("out/a.bmp is also the target of a.png").
  std::string Clash(const std::string& source, const std::string& target) const;
  // Records that source wrote target.
  void Wrote(const std::string& source, const std::string& target);

 private:
  mutable std::mutex mutex_;  // command-line jobs share one plan
  std::map<std::string, std::string> sources_;  // identity -> source as named
  std::map<std::string, std::string> written_;  // identity -> the source that wrote it
};

// "" when the pattern may name files; otherwise why not.
std::string CheckRenamePattern(const std::string& pattern);
// "" when name (pattern applied, no extension yet) is a usable file name.
std::string CheckOutputName(const std::string& name);

// How the file at path exists: not at all, as a file, as a symbolic link
// (dangling or not: replacing it replaces the link), or as a folder.
enum class TTargetKind { None, File, Link, Folder };
TTargetKind TargetKind(const std::string& path);

}  // namespace pravik
