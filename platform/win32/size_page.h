// The window's "Size" sheet: original size, fit within a box (with presets
// and "Only shrink"), or a per cent, over the same resize step as the command
// line's --resize.
#pragma once

#include <windows.h>

#include "app/choices.h"

namespace pravik::win32 {

class TSizePage {
 public:
  // Makes the controls on the sheet, in the order Tab visits them.
  void Create(HWND sheet, HINSTANCE instance, HFONT font);

  TSizeChoice Choice() const;
  void SetChoice(const TSizeChoice& choice);
  // Greys every control (the page means nothing for icons).
  void SetEnabled(bool enabled);
  // Shows the values in use where a box holds a half-typed one (before a
  // batch starts: what it shows is what the batch does).
  void ShowValues();
  // A command from one of its controls; false for any other control's.
  bool OnCommand(int id, int code);

 private:
  struct TSpin {  // a spin box: its edit, its range's top and the value it last held
    int edit, max, value;
  };
  HWND Item(int id) const { return GetDlgItem(sheet_, id); }
  TSpin* SpinOf(int edit);
  void ChooseMode(int radio);
  void ShowValue(const TSpin& spin);
  // The preset item that names the box now shown, or "Custom".
  void ShowPreset();

  HWND sheet_ = nullptr;
  bool setting_ = false;  // the page's own changes do not choose a mode
  TSpin width_{0, kMaxFitSide, 1920}, height_{0, kMaxFitSide, 1080}, percent_{0, kMaxPercent, 50};
};

}  // namespace pravik::win32
