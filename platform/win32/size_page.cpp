#include "platform/win32/size_page.h"

#include <commctrl.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>

#include "platform/win32/control_ids.h"
#include "platform/win32/text.h"

namespace pravik::win32 {

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr int kSpinWidth = 46;  // edit and arrows

// Three rows in the sheet's 50 pixels: the per cent beside "Original size",
// the box ("Fit within 1920 × 1080"), then its preset and "Only shrink". The
// label of each spin box and of the preset box comes right before it, as
// screen readers name an edit or combo box by it; the labels are hidden where
// the page says it already (a radio beside it, "×" between width and height)
// and where the row has no room.
// The last row sits on the sheet's bottom edge (how tall the closed preset
// box is depends on the font).
constexpr int kRowTop[] = {0, 15, 31};
constexpr int kLastRow = 2;
constexpr int kListHeight = 160;  // a drop-down list's height includes its open list

// One control, left to right along its row. A width of 0: as wide as the
// text (plus the box of a radio or check box); hidden labels take no room.
struct TItem {
  int row;
  int id;
  const wchar_t* cls;
  const wchar_t* text;
  int w;
  DWORD style;
  int gap = 3;  // before it
};
constexpr DWORD kHiddenLabel = WS_CHILD | SS_LEFTNOWORDWRAP;
const TItem kItems[] = {
    {0, idSizeOriginal, WC_BUTTONW, L"Original size", 0, kChild | WS_TABSTOP | BS_RADIOBUTTON, 2},
    {0, idSizePercent, WC_BUTTONW, L"Per cent", 0, kChild | WS_TABSTOP | BS_RADIOBUTTON, 12},
    {0, idPercentLabel, WC_STATICW, L"Per cent", 0, kHiddenLabel, 0},
    {0, idPercent, WC_EDITW, L"", kSpinWidth, kChild | WS_TABSTOP | WS_BORDER | ES_NUMBER, 0},
    {1, idSizeFit, WC_BUTTONW, L"Fit within", 0, kChild | WS_TABSTOP | BS_RADIOBUTTON, 2},
    {1, idWidthLabel, WC_STATICW, L"Width", 0, kHiddenLabel, 0},
    {1, idWidth, WC_EDITW, L"", kSpinWidth, kChild | WS_TABSTOP | WS_BORDER | ES_NUMBER, 0},
    {1, idSizeTimes, WC_STATICW, L"\u00d7", 0, kChild | SS_LEFTNOWORDWRAP, 4},
    {1, idHeightLabel, WC_STATICW, L"Height", 0, kHiddenLabel, 0},
    {1, idHeight, WC_EDITW, L"", kSpinWidth, kChild | WS_TABSTOP | WS_BORDER | ES_NUMBER, 2},
    {2, idPresetLabel, WC_STATICW, L"Preset", 0, kHiddenLabel, 0},
    {2, idPreset, WC_COMBOBOXW, L"", 112, kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 15},
    {2, idOnlyShrink, WC_BUTTONW, L"Only shrink", 0, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 6},
};

// The edit's number, brought down to max; none for an empty box, 0 or
// anything but digits.
std::optional<int> NumberIn(HWND edit, int max) {
  const std::string text = Narrow(GetText(edit));
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > max)) return max;
  if (ec != std::errc() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

void TSizePage::Create(HWND sheet, HINSTANCE instance, HFONT font) {
  sheet_ = sheet;
  width_.edit = idWidth;
  height_.edit = idHeight;
  percent_.edit = idPercent;
  HDC dc = GetDC(sheet);
  HGDIOBJ oldFont = SelectObject(dc, font);
  int x = 0;
  for (std::size_t i = 0; i < std::size(kItems); ++i) {
    const TItem& item = kItems[i];
    if (i == 0 || kItems[i - 1].row != item.row) x = 0;
    int w = item.w;
    if (w == 0) {
      SIZE size = {};
      GetTextExtentPoint32W(dc, item.text, static_cast<int>(wcslen(item.text)), &size);
      const bool boxed = item.cls == std::wstring_view(WC_BUTTONW);
      w = size.cx + (boxed ? 20 : 2);
    }
    x += item.gap;
    const int place = (item.style & WS_VISIBLE) ? w : 0;
    const bool label = item.cls == std::wstring_view(WC_STATICW);
    const int h = label ? 13 : item.cls == std::wstring_view(WC_COMBOBOXW) ? kListHeight : 16;
    const int y = kRowTop[item.row] + (label ? 2 : 0);
    HWND control = CreateWindowExW(0, item.cls, item.text, item.style, x, y, place, h, sheet,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    x += place;
    // An edit's arrows come right after it, inside its right edge.
    for (TSpin* spin : {&width_, &height_, &percent_}) {
      if (spin->edit != item.id) continue;
      HWND arrows = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                                    kChild | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0, 0,
                                    0, 0, sheet, reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id + 1)), instance,
                                    nullptr);
      SendMessageW(arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(control), 0);
      SendMessageW(arrows, UDM_SETRANGE32, 1, spin->max);
      SendMessageW(control, EM_SETLIMITTEXT, std::to_string(spin->max).size(), 0);
    }
  }
  SelectObject(dc, oldFont);
  ReleaseDC(sheet, dc);

  HWND preset = Item(idPreset);
  SendMessageW(preset, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 12);  // as low as the font lets it be
  RECT inside;
  GetClientRect(sheet, &inside);
  const int closed = static_cast<int>(SendMessageW(preset, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)) + 6;
  const int down = std::min<int>(inside.bottom - closed - kRowTop[kLastRow], 4);
  for (const TItem& item : kItems) {
    if (item.row != kLastRow) continue;
    RECT rc;
    GetWindowRect(Item(item.id), &rc);
    MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&rc), 2);
    const int centre = item.id == idPreset ? 0 : (closed - 16) / 2;
    SetWindowPos(Item(item.id), nullptr, rc.left, rc.top + down + centre, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (const TSizePreset& p : kSizePresets) SendMessageW(preset, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(p.Name).c_str()));
  SendMessageW(preset, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(kCustomPreset).c_str()));
  SetChoice(TSizeChoice{});
}

TSizeChoice TSizePage::Choice() const {
  TSizeChoice c;
  c.Mode = IsDlgButtonChecked(sheet_, idSizeFit) == BST_CHECKED       ? TSizeMode::Fit
           : IsDlgButtonChecked(sheet_, idSizePercent) == BST_CHECKED ? TSizeMode::Percent
                                                                       : TSizeMode::Original;
  c.Width = width_.value;
  c.Height = height_.value;
  c.Percent = percent_.value;
  c.OnlyShrink = IsDlgButtonChecked(sheet_, idOnlyShrink) == BST_CHECKED;
  return c;
}

void TSizePage::SetChoice(const TSizeChoice& c) {
  width_.value = std::clamp(c.Width, 1, kMaxFitSide);
  height_.value = std::clamp(c.Height, 1, kMaxFitSide);
  percent_.value = std::clamp(c.Percent, 1, kMaxPercent);
  ShowValues();
  CheckDlgButton(sheet_, idOnlyShrink, c.OnlyShrink ? BST_CHECKED : BST_UNCHECKED);
  // The mode last: showing the values must not choose theirs.
  ChooseMode(c.Mode == TSizeMode::Fit ? idSizeFit : c.Mode == TSizeMode::Percent ? idSizePercent : idSizeOriginal);
}

void TSizePage::SetEnabled(bool enabled) {
  for (const TItem& item : kItems) EnableWindow(Item(item.id), enabled);
  for (const TSpin* spin : {&width_, &height_, &percent_}) EnableWindow(Item(spin->edit + 1), enabled);
}

TSizePage::TSpin* TSizePage::SpinOf(int edit) {
  for (TSpin* spin : {&width_, &height_, &percent_})
    if (spin->edit == edit) return spin;
  return nullptr;
}

void TSizePage::ChooseMode(int radio) { CheckRadioButton(sheet_, idSizeOriginal, idSizePercent, radio); }

void TSizePage::ShowValues() {
  setting_ = true;
  for (const TSpin* spin : {&width_, &height_, &percent_}) ShowValue(*spin);
  setting_ = false;
  ShowPreset();
}

void TSizePage::ShowValue(const TSpin& spin) { SetDlgItemInt(sheet_, spin.edit, static_cast<UINT>(spin.value), FALSE); }

void TSizePage::ShowPreset() {
  SendMessageW(Item(idPreset), CB_SETCURSEL, SizePresetFor(width_.value, height_.value), 0);
}

bool TSizePage::OnCommand(int id, int code) {
  if (id >= idSizeOriginal && id <= idSizePercent) {
    if (code == BN_CLICKED) ChooseMode(id);
    return true;
  }
  if (TSpin* spin = SpinOf(id)) {
    if (setting_) return true;
    if (code == EN_CHANGE) {
      // Typing a value chooses the mode it belongs to: nobody types a width
      // meaning to keep the original size. A half-typed value (empty, 0) is
      // not taken, one too big is the largest; leaving the box, or starting
      // a batch, shows the value in use again.
      if (const auto value = NumberIn(Item(id), spin->max)) spin->value = *value;
      ChooseMode(spin == &percent_ ? idSizePercent : idSizeFit);
      if (spin != &percent_) ShowPreset();
    } else if (code == EN_KILLFOCUS) {
      ShowValues();
    }
    return true;
  }
  if (id == idPreset) {
    const int index = static_cast<int>(SendMessageW(Item(idPreset), CB_GETCURSEL, 0, 0));
    if (code == CBN_SELCHANGE && index >= 0 && index < kSizePresetCount) {  // "Custom" keeps the values
      width_.value = kSizePresets[index].Width;
      height_.value = kSizePresets[index].Height;
      ShowValues();
      ChooseMode(idSizeFit);
    }
    return true;
  }
  return id >= idSizeOriginal && id <= idSizeTimes;
}

}  // namespace pravik::win32
