/*
 * Builds and reads the "|"-separated handoff text, and builds a selection from command-line paths.
 * ParseHandoff passes each piece that ends in "|" through Trim, takes the last piece as the folder
 * and the earlier ones as files. MakeHandoff writes the same layout, ending in the marker, so its
 * text parses back into the given files and folder.
 */
#include "app/handoff.h"

#include "app/names.h"

namespace pravik {

std::optional<THandoff> ParseHandoff(std::string_view block) {
  // With no zero byte, find gives npos and substr keeps the whole block.
  const std::string_view text = block.substr(0, block.find('\0'));
  if (text.find(kHandoffMarker) == std::string_view::npos) return std::nullopt;
  std::vector<std::string> pieces;
  std::string_view rest = text;
  // What follows the last "|" (the marker and anything after it) is dropped.
  for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1))
    pieces.push_back(Trim(rest.substr(0, bar)));
  // A text without any "|", such as the marker alone, gives no pieces and so no handoff.
  if (pieces.empty()) return std::nullopt;
  THandoff handoff;
  handoff.Folder = std::move(pieces.back());
  pieces.pop_back();
  handoff.Files = std::move(pieces);
  return handoff;
}

TFileSelection SelectionFromPaths(const std::vector<std::string>& paths) {
  TFileSelection selection;
  std::vector<std::string> given;
  for (const std::string& p : paths)
    if (!p.empty()) given.push_back(p);
  if (given.empty()) return selection;
  const std::string first = ExtractFilePath(given.front());
  bool oneFolder = true;
  // One file from a different folder makes every file keep its whole path.
  for (const std::string& p : given) oneFolder = oneFolder && ExtractFilePath(p) == first;
  for (const std::string& p : given) selection.Files.push_back(oneFolder ? ExtractFileName(p) : p);
  if (oneFolder) selection.SourceFolder = first;
  // Shown without its last delimiter, as a user types a folder; the root stays "/".
  selection.SaveFolder = first.size() > 1 && IsPathDelimiter(first.back()) ? first.substr(0, first.size() - 1) : first;
  return selection;
}

std::string MakeHandoff(const std::vector<std::string>& files, std::string_view folder) {
  std::string text;
  for (const std::string& f : files) text += f + "|";
  text += folder;
  text += "|";
  text += kHandoffMarker;
  return text;
}

}  // namespace pravik
