// The window's own choices beyond the batch's ports: its Size page (over the
// same resize step as the command line's --resize) and what it remembers
// between runs. Toolkit-free: each platform stores the values where its
// users expect them (the registry, QSettings) through ISettingsStore.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/picture.h"

namespace pravik {

enum class TSizeMode { Original, Fit, Percent };

// The Size page.
struct TSizeChoice {
  TSizeMode Mode = TSizeMode::Original;
  int Width = 1920, Height = 1080;  // "Fit within", 1..65535 each
  int Percent = 50;                 // 1..1000
  bool OnlyShrink = true;           // a picture already inside the box keeps its size
};

inline constexpr int kMaxFitSide = 65535;
inline constexpr int kMaxPercent = 1000;

struct TSizePreset {
  const char* Name;
  int Width, Height;
};
// The "Preset" box's items, "Custom" after them.
inline constexpr TSizePreset kSizePresets[] = {
    {"Small (854 \xC3\x97 480)", 854, 480},
    {"Medium (1366 \xC3\x97 768)", 1366, 768},
    {"Large (1920 \xC3\x97 1080)", 1920, 1080},
    {"Phone (1080 \xC3\x97 1920)", 1080, 1920},
};
inline constexpr int kSizePresetCount = static_cast<int>(sizeof kSizePresets / sizeof kSizePresets[0]);
inline constexpr const char* kCustomPreset = "Custom";

// The preset item showing for a box of width x height: its index, or
// kSizePresetCount ("Custom").
int SizePresetFor(int width, int height);

// The resize the page asks for: none for "Original size", WxH (WxH> with
// "Only shrink") for "Fit within", N% for "Per cent" (N% is never limited to
// shrinking, as with --resize). Values out of range are clamped.
std::optional<TResizeGeometry> SizeGeometry(const TSizeChoice& choice);

// Everything the window restores at its next start. The save folder is not
// among them: it follows the selection.
struct TWindowChoices {
  int FormatIndex = 0;
  int Quality = 100;
  std::array<bool, 3> IconSizes{true, true, true};
  std::string Pattern = "*";
  TSizeChoice Size;
  bool Strip = false;  // "Remove camera data and GPS"
  bool Combine = false;
};

// Where a platform keeps the values: text under short keys.
class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // The stored text, or none when the key is absent or unreadable.
  virtual std::optional<std::string> Read(const std::string& key) = 0;
  virtual void Write(const std::string& key, const std::string& value) = 0;
};

// The stored choices; a value that is missing, damaged or out of range
// gives that control its value in defaults.
TWindowChoices LoadChoices(ISettingsStore& store, const TWindowChoices& defaults);
void SaveChoices(ISettingsStore& store, const TWindowChoices& choices);

}  // namespace pravik
