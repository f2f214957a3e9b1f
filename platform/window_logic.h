// Toolkit-free rules of the converter window: where it opens, and which tabs
// each target format shows. Every platform's window uses them.
#pragma once

#include <array>

#include "app/choices.h"
#include "app/targets.h"
#include "imageio/codec_table.h"

namespace pravik {

struct TWindowPlace {
  int Left = 0;
  int Top = 0;
};

// The window's vertical centre at the pointer (px, py) and its left edge at
// the pointer, moved up or left to stay on a screen of sw x sh pixels; w and h
// are the window's outer size. Nothing moves it right or down again, so a
// window taller than the screen, or a pointer near the bottom, can end with a
// negative top.
constexpr TWindowPlace PlaceAtPointer(int px, int py, int sw, int sh, int w, int h) {
  const int half = h / 2;
  int top = py - half;
  if (top < 0) top = 0;
  if (py + half > sh) top -= py + half - sh;
  const int left = px + w > sw ? sw - w : px;
  return {left, top};
}

struct TFormatTabs {
  bool Quality = false;
  bool IconSize = false;
  TFormatPage Active = pgRename;
  bool Combine = false;  // "Combine into one file" is enabled
  bool Size = false;     // the "Size" page is enabled (icons keep their icon sizes)
};

// The tabs of an r_Format index 0..13 from the target table ("Rename" and
// "Save" always show); the caller hides the whole page control for any other
// index.
inline TFormatTabs FormatTabs(int index) {
  const TTargetFormat* t = TargetFormat(index);
  if (t == nullptr) return {};
  return {t->QualityTab, t->IconSizeTab, t->FirstPage, TargetHoldsSeveral(index), !t->IconSizeTab};
}

// Whether this build writes the target at index: a window offers only those
// (a target it cannot write would fail every file).
inline bool TargetWritable(int index) {
  const TTargetFormat* t = TargetFormat(index);
  return t != nullptr && IECodecFor(t->FileType).Write != nullptr;
}

// The choices of a first start: the first target this build writes.
inline TWindowChoices DefaultWindowChoices() {
  TWindowChoices c;
  for (int i = 0; i < kTargetFormatCount; ++i)
    if (TargetWritable(i)) {
      c.FormatIndex = i;
      break;
    }
  return c;
}

static_assert(PlaceAtPointer(10, 10, 1024, 768, 250, 500).Top == 0);
static_assert(PlaceAtPointer(1000, 700, 1024, 768, 250, 500).Top == 268);
static_assert(PlaceAtPointer(1000, 700, 1024, 768, 250, 500).Left == 774);

}  // namespace pravik
