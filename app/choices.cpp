/*
 * Converts the window's choices to and from the text a settings store keeps, and turns the Size
 * page into a resize. LoadChoices starts from the given defaults and replaces a value only when
 * its stored text parses and lies in range, so one damaged key affects only its own control.
 * SaveChoices writes each key in the form the loader reads back: decimal integers, "1" or "0", a
 * comma list of icon sides, and a mode name from the shared kModes table.
 */
#include "app/choices.h"

#include <algorithm>
#include <charconv>

#include "app/targets.h"

namespace pravik {

namespace {

// Accepts only text that from_chars consumes whole and that lies in lo..hi, so "12x", " 5", "+5"
// and a number too large for int all give none, as does absent or empty text.
std::optional<int> IntIn(const std::optional<std::string>& text, int lo, int hi) {
  if (!text || text->empty()) return std::nullopt;
  int value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end || value < lo || value > hi) return std::nullopt;
  return value;
}

// Only the exact texts "1" and "0" count; anything else, including an absent key, leaves the
// caller's default.
std::optional<bool> BoolOf(const std::optional<std::string>& text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

// Load and save both read this table, so the name written for a mode is the one read back.
constexpr std::pair<TSizeMode, const char*> kModes[] = {
    {TSizeMode::Original, "original"}, {TSizeMode::Fit, "fit"}, {TSizeMode::Percent, "percent"}};

// "64,32,16": the ticked icon sizes, in any order; "" for none.
std::string IconText(const std::array<bool, 3>& boxes) {
  static constexpr const char* kSides[3] = {"64", "32", "16"};
  std::string text;
  for (std::size_t i = 0; i < 3; ++i)
    if (boxes[i]) text += (text.empty() ? "" : ",") + std::string(kSides[i]);
  return text;
}

// An empty text gives three unticked boxes. Any piece other than 64, 32 or 16 rejects the whole
// text: "64,,32" fails on its empty middle piece, while a trailing comma in "64," ends the loop
// and is accepted.
std::optional<std::array<bool, 3>> IconsOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::array<bool, 3> boxes{false, false, false};
  std::size_t start = 0;
  while (start < text->size()) {
    // When no comma remains, find gives npos, and min turns that into the text's end so the last
    // piece is taken whole.
    const std::size_t comma = std::min(text->find(',', start), text->size());
    const std::string side = text->substr(start, comma - start);
    if (side == "64") boxes[0] = true;
    else if (side == "32") boxes[1] = true;
    else if (side == "16") boxes[2] = true;
    else return std::nullopt;
    start = comma + 1;
  }
  return boxes;
}

}  // namespace

// Width and height must both match, in order: 1080 x 1920 gives 3 (Phone), but 1920 x 1080 gives 2
// (Large).
int SizePresetFor(int width, int height) {
  for (int i = 0; i < kSizePresetCount; ++i)
    if (kSizePresets[i].Width == width && kSizePresets[i].Height == height) return i;
  return kSizePresetCount;
}

std::optional<TResizeGeometry> SizeGeometry(const TSizeChoice& choice) {
  TResizeGeometry g;
  switch (choice.Mode) {
    case TSizeMode::Original: return std::nullopt;
    case TSizeMode::Fit:
      g.Width = std::clamp(choice.Width, 1, kMaxFitSide);
      g.Height = std::clamp(choice.Height, 1, kMaxFitSide);
      g.Flag = choice.OnlyShrink ? '>' : 0;
      return g;
    case TSizeMode::Percent:
      g.Percent = std::clamp(choice.Percent, 1, kMaxPercent);
      return g;
  }
  // Reached only for a Mode value outside the three enumerators.
  return std::nullopt;
}

TWindowChoices LoadChoices(ISettingsStore& store, const TWindowChoices& defaults) {
  TWindowChoices c = defaults;
  c.FormatIndex = IntIn(store.Read("Format"), 0, kTargetFormatCount - 1).value_or(defaults.FormatIndex);
  c.Quality = IntIn(store.Read("Quality"), 0, 100).value_or(defaults.Quality);
  c.IconSizes = IconsOf(store.Read("IconSizes")).value_or(defaults.IconSizes);
  // A pattern that names a path would be refused at the first batch: it is not restored.
  if (const auto pattern = store.Read("Pattern"); pattern && !pattern->empty() && pattern->size() < 260 &&
                                                  pattern->find_first_of("/\\") == std::string::npos)
    c.Pattern = *pattern;
  // A missing or unknown mode name matches no entry and leaves the default's mode, since c starts
  // as a copy of defaults.
  const auto mode = store.Read("SizeMode");
  for (const auto& [m, name] : kModes)
    if (mode == name) c.Size.Mode = m;
  // These ranges are the ones SizeGeometry clamps to, so a restored value is never changed by
  // clamping.
  c.Size.Width = IntIn(store.Read("Width"), 1, kMaxFitSide).value_or(defaults.Size.Width);
  c.Size.Height = IntIn(store.Read("Height"), 1, kMaxFitSide).value_or(defaults.Size.Height);
  c.Size.Percent = IntIn(store.Read("Percent"), 1, kMaxPercent).value_or(defaults.Size.Percent);
  c.Size.OnlyShrink = BoolOf(store.Read("OnlyShrink")).value_or(defaults.Size.OnlyShrink);
  c.Strip = BoolOf(store.Read("Strip")).value_or(defaults.Strip);
  c.Combine = BoolOf(store.Read("Combine")).value_or(defaults.Combine);
  return c;
}

void SaveChoices(ISettingsStore& store, const TWindowChoices& c) {
  store.Write("Format", std::to_string(c.FormatIndex));
  store.Write("Quality", std::to_string(c.Quality));
  store.Write("IconSizes", IconText(c.IconSizes));
  store.Write("Pattern", c.Pattern);
  for (const auto& [m, name] : kModes)
    if (m == c.Size.Mode) store.Write("SizeMode", name);
  store.Write("Width", std::to_string(c.Size.Width));
  store.Write("Height", std::to_string(c.Size.Height));
  store.Write("Percent", std::to_string(c.Size.Percent));
  store.Write("OnlyShrink", c.Size.OnlyShrink ? "1" : "0");
  store.Write("Strip", c.Strip ? "1" : "0");
  store.Write("Combine", c.Combine ? "1" : "0");
}

}  // namespace pravik
