/*
 * A popup converter window built directly on Win32. Create registers the window and sheet classes,
 * builds the controls, then gives the batch engine (TmainDlg) a set of port objects that read and
 * write those controls. It then restores the remembered choices from the registry and places the
 * window at the pointer; ReadHandoff needs dlg_ and so only works after Create. Messages reach
 * Handle through WindowProc, which finds the object in GWLP_USERDATA and runs the handler inside
 * the application's Guard. The tab sheets pass their controls' messages up, so one OnCommand
 * serves every control, and Control looks a control up by id first on the window and then on each
 * sheet, so ids must be unique across sheets.
 */
#include "platform/win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <uxtheme.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/control_ids.h"
#include "platform/win32/folder_dialog.h"
#include "platform/win32/single_instance.h"
#include "platform/win32/text.h"
#include "platform/window_logic.h"

namespace pravik::win32 {

namespace {

// Client area in pixels; Create turns it into the outer size with AdjustWindowRectEx.
constexpr int kClientWidth = 243;
constexpr int kClientHeight = 501;
// A captioned popup with no parent and no size or maximize box; WS_CLIPCHILDREN stops the window's
// own erase from painting over its controls.
constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// WS_EX_CONTROLPARENT lets Tab move into the sheets, which carry the same style; the topmost state
// is set again by SetStayOnTop once the window exists.
constexpr DWORD kWindowExStyle = WS_EX_TOPMOST | WS_EX_CONTROLPARENT;
// Class of the tab sheets, registered in Create with PageProc as its procedure.
constexpr wchar_t kPageClass[] = L"PravikConvertPage";
// Opened with ShellExecuteW when the link label is clicked.
constexpr wchar_t kWebSite[] = L"https://example.org/pravik/";  // the product's page, to be set before release
constexpr wchar_t kLinkText[] = L"Pravik Image Converter on the web";

// The Size sheet is the window's own, after the format's sheets (whose
// captions the batch shares).
constexpr int kSizeSheet = kFormatPageCount;
// Sheet p gets the child id idPageFirst + p in CreateControls, so the Size sheet has to land on
// idPageSize.
static_assert(idPageFirst + kSizeSheet == idPageSize);
constexpr wchar_t kSizeCaption[] = L"Size";

// Captions in the index order used by the Checks port and by TWindowChoices::IconSizes, so index 0
// is 64x64.
constexpr std::array<const wchar_t*, 3> kIconItems = {L"64x64", L"32x32", L"16x16"};

// One control: its id, window class, caption, place and size in its parent
// (the window's client area, or a tab sheet), style, and the sheet it is on
// (-1: the window itself). Labels with a width of 0 take the width of their text.
struct TControlSpec {
  // Child id: CreateControls passes it as the HMENU, and Control and OnCommand find the control by
  // it.
  int id;
  const wchar_t* cls;
  const wchar_t* text;
  // Position relative to the parent given by page.
  int x, y, w, h;
  DWORD style;
  // Index into pages_; sheet controls are made only after every sheet exists.
  int page;
};

// Every control is a visible child; entries add only their own class styles.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Controls are created in table order within each parent, and that order is also their Tab order.
const TControlSpec kControls[] = {
    {idOnTop, WC_BUTTONW, L"Always on top", 8, 12, 110, 17, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, -1},
    {idGroupFormat, WC_BUTTONW, L"Image Formats", 8, 40, 228, 249, kChild | BS_GROUPBOX, -1},
    {idPageControl, WC_TABCONTROLW, L"", 8, 300, 227, 77, kChild | WS_TABSTOP | WS_CLIPSIBLINGS, -1},
    {idTrackBar, TRACKBAR_CLASSW, L"", 11, 18, 166, 21, kChild | WS_TABSTOP | TBS_HORZ | TBS_NOTICKS, pgQuality},
    {idQualityPer, WC_STATICW, L"100 %", 182, 22, 0, 13, kChild | SS_LEFTNOWORDWRAP, pgQuality},
    // Above the pattern that names the document ("*": the first file's name).
    {idCombine, WC_BUTTONW, L"Combine into one file", 6, 0, 208, 15, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, pgRename},
    {idName, WC_EDITW, L"", 6, 16, 208, 21, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, pgRename},
    {idStrip, WC_BUTTONW, L"Remove camera data and GPS", 6, 0, 208, 15, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, pgSave},
    {idSave, WC_EDITW, L"", 6, 16, 153, 21, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, pgSave},
    {idBrowse, WC_BUTTONW, L"browse...", 159, 16, 56, 21, kChild | WS_TABSTOP | BS_PUSHBUTTON, pgSave},
    {idConvert, WC_BUTTONW, L"Convert", 26, 383, 80, 28, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, -1},
    {idCancel, WC_BUTTONW, L"Cancel", 136, 383, 80, 28, kChild | WS_TABSTOP | BS_PUSHBUTTON, -1},
    {idLabelCurrent, WC_STATICW, L"Current :", 10, 418, 0, 13, kChild | SS_LEFTNOWORDWRAP, -1},
    {idBarConversion, PROGRESS_CLASSW, L"", 54, 419, 181, 13, kChild | PBS_SMOOTH, -1},
    {idLabelTotal, WC_STATICW, L"Total :", 19, 436, 0, 13, kChild | SS_LEFTNOWORDWRAP, -1},
    {idBarTotal, PROGRESS_CLASSW, L"", 54, 438, 181, 12, kChild | PBS_SMOOTH, -1},
    {idLabelStatus, WC_STATICW, L"Status :", 13, 455, 0, 13, kChild | SS_LEFTNOWORDWRAP, -1},
    {idStatus, WC_STATICW, L"", 54, 455, 181, 13, kChild | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS, -1},
    {idLink, WC_STATICW, kLinkText, 8, 480, 225, 13, kChild | SS_CENTER | SS_NOTIFY, -1},
};

// r_Format inside groupFormat: 209 x 230 at (8, 11) of the group, two columns
// filled top to bottom.
constexpr int kFormatLeft = 8 + 8, kFormatTop = 40 + 11, kFormatWidth = 209, kFormatHeight = 230;
// chkIcon on the "Icon Size" sheet: 217 x 49 at (11, -1), three columns.
constexpr int kIconLeft = 11, kIconTop = -1, kIconWidth = 217, kIconHeight = 49;

// ---- progress bars that show their value as text --------------------------------------------

LRESULT CALLBACK ProgressTextProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR font) {
  // Erasing is skipped because WM_PAINT covers the whole client area, and a separate erase would
  // flicker.
  if (message == WM_ERASEBKGND) return 1;
  if (message != WM_PAINT) return DefSubclassProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc;
  GetClientRect(hwnd, &rc);
  // Drawn off screen first: the bar, then its value over it, without flicker.
  HDC memory = CreateCompatibleDC(dc);
  // GetClientRect gives left and top of 0, so right and bottom are the width and height.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  FillRect(memory, &rc, GetSysColorBrush(COLOR_BTNFACE));
  // The stock progress bar draws itself into the memory DC, over the face-coloured fill.
  DefSubclassProc(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
  PBRANGE range = {};
  SendMessageW(hwnd, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  const int position = static_cast<int>(SendMessageW(hwnd, PBM_GETPOS, 0, 0));
  const int span = range.iHigh - range.iLow;
  // Percent of the range, e.g. range 0..250 at position 50 gives 50 * 100 / 250 = 20; an empty
  // range shows 0 instead of dividing by zero, and the clamp holds positions outside the range to
  // 0..100.
  const int percent = span > 0 ? std::clamp((position - range.iLow) * 100 / span, 0, 100) : 0;
  const std::wstring text = std::to_wstring(percent) + L"%";
  // The reference data is the window's font_, given in CreateControls.
  HGDIOBJ oldFont = SelectObject(memory, reinterpret_cast<HFONT>(font));
  SetBkMode(memory, TRANSPARENT);
  SetTextColor(memory, RGB(0, 0, 0));
  DrawTextW(memory, text.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(memory, oldFont);
  // One copy to the screen, so the bar and its text appear together.
  BitBlt(dc, 0, 0, rc.right, rc.bottom, memory, 0, 0, SRCCOPY);
  // The bitmap is deselected before it is deleted, since GDI does not free an object that is still
  // selected into a DC.
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(hwnd, &ps);
  return 0;
}

// ---- the link label: hand pointer, underline while the pointer is on it -----------------------

LRESULT CALLBACK LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR hover) {
  // The reference data points at TMainWindow::linkHover_, which Handle reads for WM_APP.
  bool* isHover = reinterpret_cast<bool*>(hover);
  switch (message) {
    // Returning TRUE keeps the default handling from resetting the pointer to the arrow.
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return TRUE;
    case WM_MOUSEMOVE:
      // Only on the first move after entering: TME_LEAVE is armed once, and because the system
      // drops the tracking after it sends WM_MOUSELEAVE, the next entry arms it again.
      if (!*isHover) {
        *isHover = true;
        TRACKMOUSEEVENT track = {};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd;
        TrackMouseEvent(&track);
        // The flag is set before this send because Handle picks linkFont_ or font_ from it.
        SendMessageW(GetParent(hwnd), WM_APP, 0, 0);  // the window swaps the font
      }
      break;
    case WM_MOUSELEAVE:
      *isHover = false;
      SendMessageW(GetParent(hwnd), WM_APP, 0, 0);
      break;
  }
  // Every message still reaches the static control's own handling, so SS_NOTIFY clicks still
  // arrive as STN_CLICKED.
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The format group box paints only its frame and caption; its inside is
// filled here with the group's grey.
LRESULT CALLBACK GroupProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR brush) {
  // The brush is groupBrush_, the same grey that OnColour gives the group's radio buttons.
  if (message == WM_ERASEBKGND) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(reinterpret_cast<HDC>(wParam), &rc, reinterpret_cast<HBRUSH>(brush));
    return 1;
  }
  if (message == WM_PAINT) {
    // Some group boxes never erase: do it before they paint.
    RECT rc;
    // FALSE leaves the erase flag alone; only the invalid part is filled, and the default paint
    // then draws the frame and caption over it.
    if (GetUpdateRect(hwnd, &rc, FALSE)) {
      HDC dc = GetDC(hwnd);
      FillRect(dc, &rc, reinterpret_cast<HBRUSH>(brush));
      ReleaseDC(hwnd, dc);
    }
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

// ---- widget ports -----------------------------------------------------------------------------

struct TMainWindow::TPorts {
  // The engine's view of the whole window: it shows and raises it, or hides it.
  struct Form final : IForm {
    TMainWindow* w;
    void Show() override {
      ShowWindow(w->hwnd_, SW_SHOW);
      SetForegroundWindow(w->hwnd_);
    }
    void Hide() override { ShowWindow(w->hwnd_, SW_HIDE); }
  };
  struct Radio final : IRadioGroup {
    TMainWindow* w;
    // Returns the lowest target index whose radio button is checked, or -1 when none is.
    int GetItemIndex() const override {
      for (int i = 0; i < kTargetFormatCount; ++i)
        if (SendMessageW(w->Control(idFormatFirst + i), BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
      return -1;
    }
  };
  struct Track final : ITrackBar {
    TMainWindow* w;
    int GetPosition() const override { return static_cast<int>(SendMessageW(w->Control(idTrackBar), TBM_GETPOS, 0, 0)); }
  };
  struct Checks final : ICheckGroup {
    TMainWindow* w;
    // Indexes outside 0..2 read as unchecked and are ignored on set, matching the three boxes made
    // from kIconItems.
    bool GetChecked(int index) const override {
      return index >= 0 && index < 3 &&
             SendMessageW(w->Control(idIconFirst + index), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    void SetChecked(int index, bool checked) override {
      if (index >= 0 && index < 3)
        SendMessageW(w->Control(idIconFirst + index), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  };
  // A check box that counts only while it is enabled.
  struct Check final : ICheckBox {
    // The box id is fixed here; w is filled in by Create.
    explicit Check(int box) : id(box) {}
    TMainWindow* w = nullptr;
    int id;
    bool GetChecked() const override {
      HWND box = w->Control(id);
      // A box greyed by ShowFormatTabs reads as unchecked to the engine, while Choices saves its
      // raw check state.
      return IsWindowEnabled(box) && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
  };
  struct Size final : ISizePage {
    TMainWindow* w;
    // Reads the size page member directly rather than through a control.
    TSizeChoice GetChoice() const override { return w->sizePage_.Choice(); }
  };
  struct Edit final : IEdit {
    HWND hwnd = nullptr;
    // The edit holds UTF-16; Narrow and Widen convert to and from the engine's std::string.
    std::string GetText() const override { return Narrow(win32::GetText(hwnd)); }
    void SetText(const std::string& text) override { SetWindowTextW(hwnd, Widen(text).c_str()); }
  };
  struct Label final : ILabel {
    HWND hwnd = nullptr;
    void SetCaption(const std::string& caption) override { SetWindowTextW(hwnd, Widen(caption).c_str()); }
  };
  struct Bar final : IProgressBar {
    HWND hwnd = nullptr;
    // A negative maximum becomes 0; the lower end of the range is always 0.
    void SetMax(int max) override { SendMessageW(hwnd, PBM_SETRANGE32, 0, std::max(max, 0)); }
    void SetPosition(int position) override { SendMessageW(hwnd, PBM_SETPOS, position, 0); }
  };
  struct Button final : IButton {
    HWND hwnd = nullptr;
    void SetEnabled(bool enabled) override { EnableWindow(hwnd, enabled); }
  };

  // One port per engine-facing widget; Create sets w on the ones that look controls up and hwnd on
  // the ones bound to a single control.
  Form form;
  Radio radio;
  Track track;
  Checks checks;
  Check combine{idCombine}, strip{idStrip};
  Size size;
  Edit name, save;
  Label status;
  Bar conversion, total;
  Button convert;
};

// ---- creation ---------------------------------------------------------------------------------

TMainWindow::TMainWindow(HINSTANCE instance, TApplication& application, TMessageBoxes& messages, TClipboard& clipboard)
    : instance_(instance), application_(application), messages_(messages), clipboard_(clipboard) {}

// The tooltip has no owner, so destroying the window would not take it along; it has to be
// destroyed on its own.
TMainWindow::~TMainWindow() {
  if (tooltip_ != nullptr) DestroyWindow(tooltip_);
  if (hwnd_ != nullptr) {
    // The messages of its destruction find no handlers any more.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  dlg_.reset();
  // The fonts and brushes are deleted only after the controls that use them are gone.
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(linkFont_),
                         static_cast<HGDIOBJ>(groupBrush_), static_cast<HGDIOBJ>(pageBrush_)})
    if (object != nullptr) DeleteObject(object);
}

// Returns nullptr when no window or sheet has the id, e.g. for a target that got no radio button.
HWND TMainWindow::Control(int id) const {
  if (HWND direct = GetDlgItem(hwnd_, id)) return direct;
  for (HWND page : pages_)
    if (HWND onPage = GetDlgItem(page, id)) return onPage;
  return nullptr;
}

// Throws std::runtime_error when the window cannot be made; the ports and engine are built only
// after every control exists.
void TMainWindow::Create() {
  WNDCLASSEXW cls = {};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = instance_;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  // Icon resource 1 at the large and small sizes.
  cls.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  cls.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  cls.lpszClassName = kWindowClass;
  RegisterClassExW(&cls);
  WNDCLASSEXW page = {};
  page.cbSize = sizeof page;
  page.lpfnWndProc = PageProc;
  page.hInstance = instance_;
  page.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  page.lpszClassName = kPageClass;
  RegisterClassExW(&page);

  // The wanted client size grows here into the outer size that includes the caption and frame.
  RECT outer = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&outer, kWindowStyle, FALSE, kWindowExStyle);
  // this travels in lpCreateParams so WindowProc can bind the object at WM_NCCREATE; the window is
  // created at (0, 0) and PlaceAtPointer moves it afterwards.
  hwnd_ = CreateWindowExW(kWindowExStyle, kWindowClass, kWindowCaption, kWindowStyle, 0, 0, outer.right - outer.left,
                          outer.bottom - outer.top, nullptr, nullptr, instance_, this);
  if (hwnd_ == nullptr) throw std::runtime_error("the window cannot be created");
  // The application and the message boxes both refer to this window from here on.
  application_.SetMainWindow(hwnd_);
  messages_.SetOwner(hwnd_);

  // Controls must exist before the ports, which store handles found through Control.
  CreateControls();

  // The batch engine over the controls.
  ports_ = std::make_unique<TPorts>();
  // These ports read through the window, so each one keeps a pointer back to it.
  ports_->form.w = ports_->radio.w = ports_->track.w = ports_->checks.w = ports_->combine.w = ports_->strip.w =
      ports_->size.w = this;
  ports_->name.hwnd = Control(idName);
  ports_->save.hwnd = Control(idSave);
  ports_->status.hwnd = Control(idStatus);
  ports_->conversion.hwnd = Control(idBarConversion);
  ports_->total.hwnd = Control(idBarTotal);
  ports_->convert.hwnd = Control(idConvert);
  // The engine's port set is built from ports_, and the shared services are added to it.
  TMainDlgPorts ports = WidgetPorts(*ports_);
  ports.clipboard = &clipboard_;
  ports.messages = &messages_;
  ports.application = &application_;
  ports.sizePage = &ports_->size;
  ports.chkStrip = &ports_->strip;
  // The engine is made last, once every port refers to a live control.
  dlg_ = std::make_unique<TmainDlg>(ports);

  // First states.
  ports_->status.SetCaption("Ready");
  // Starting states; ShowChoices below overwrites those the registry remembers.
  SendMessageW(Control(idTrackBar), TBM_SETPOS, TRUE, 100);
  ports_->conversion.SetPosition(0);
  ports_->total.SetPosition(0);
  TRegistrySettings store;
  // The defaults are passed along with the store for LoadChoices to use.
  restored_ = LoadChoices(store, DefaultWindowChoices());
  // A remembered target this build cannot write has no radio button, so the default target is used
  // to keep one button checked.
  if (!TargetWritable(restored_.FormatIndex)) restored_.FormatIndex = DefaultWindowChoices().FormatIndex;
  ShowChoices(restored_);
  // The window always starts on top, whatever was remembered.
  SetStayOnTop(true);
  // Placement comes last, because it uses the finished window rectangle.
  PlaceAtPointer();
}

void TMainWindow::CreateControls() {
  // "MS Sans Serif" 8 point, in pixels of the screen's resolution.
  HDC screen = GetDC(nullptr);
  // Points to pixels, e.g. at 96 dpi MulDiv(8, 96, 72) rounds 10.67 to 11, giving -11; the
  // negative value asks for character height rather than cell height.
  const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  font_ = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  // The same font with underline, swapped in while the pointer is on the link.
  linkFont_ = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, TRUE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  // The grey inside the format group; OnColour and the window's erase use the same RGB.
  groupBrush_ = CreateSolidBrush(RGB(228, 228, 228));
  // Themed tab sheets are white; classic ones have the dialog colour.
  pageColour_ = IsAppThemed() ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNFACE);
  pageBrush_ = CreateSolidBrush(pageColour_);

  // font_ is selected so that the labels are measured in the font they will use.
  HDC dc = GetDC(hwnd_);
  HGDIOBJ oldFont = SelectObject(dc, font_);
  auto make = [&](HWND parent, const wchar_t* cls, const wchar_t* text, int id, int x, int y, int w, int h,
                  DWORD style) {
    if (w == 0) {  // a label as wide as its text
      SIZE size = {};
      GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
      // Two pixels wider than the measured text, e.g. text 40 pixels wide gives a 42-pixel label.
      w = size.cx + 2;
    }
    HWND control = CreateWindowExW(0, cls, text, style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    // FALSE skips the redraw, since nothing is on screen yet.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };

  // The window's own controls, then the tab sheets over the page control's
  // display area, then what is on each sheet.
  for (const TControlSpec& c : kControls)
    if (c.page < 0) make(hwnd_, c.cls, c.text, c.id, c.x, c.y, c.w, c.h, c.style);
  tabs_ = GetDlgItem(hwnd_, idPageControl);
  // Only the targets this build writes: the others get no button, and the
  // columns close up (each button keeps its format's id).
  std::vector<int> writable;
  for (int i = 0; i < kTargetFormatCount; ++i)
    if (TargetWritable(i)) writable.push_back(i);
  const int shownCount = static_cast<int>(writable.size());
  for (int shown = 0; shown < shownCount; ++shown) {
    const int i = writable[static_cast<size_t>(shown)];
    // Rows as tall as with every target shown.
    const int perColumn = (shownCount + 1) / 2;
    const int column = shown / perColumn, row = shown % perColumn;
    // Row height comes from the full target count, so hidden targets leave space at the bottom
    // rather than spreading the rows, e.g. 10 targets give 230 / 5 = 46 and a button offset of (46
    // - 17) / 2 = 14.
    const int rowHeight = kFormatHeight / ((kTargetFormatCount + 1) / 2);
    // Only the first button starts a group and takes a tab stop, so Tab enters the group once and
    // the arrow keys move inside it.
    DWORD style = kChild | BS_AUTORADIOBUTTON | (shown == 0 ? WS_GROUP | WS_TABSTOP : 0);
    // The id follows the format index i rather than the shown position, so GetItemIndex and
    // ShowChoices address formats directly; columns are 209 / 2 = 104 pixels apart and the buttons
    // 102 wide.
    make(hwnd_, WC_BUTTONW, Widen(TargetFormat(i)->Item).c_str(), idFormatFirst + i,
         kFormatLeft + 4 + column * (kFormatWidth / 2), kFormatTop + row * rowHeight + (rowHeight - 17) / 2,
         kFormatWidth / 2 - 2, 17, style);
  }

  // A temporary tab lets TCM_ADJUSTRECT allow for a row of tabs when it measures the display area;
  // it is deleted right after.
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<wchar_t*>(L"Quality");
  SendMessageW(tabs_, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  RECT display;
  GetClientRect(tabs_, &display);
  SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  SendMessageW(tabs_, TCM_DELETEALLITEMS, 0, 0);
  // kSizeSheet + 1 sheets: the format sheets, then Size. The display rectangle is in the tab
  // control's coordinates, so the control's (8, 300) origin is added.
  for (int p = 0; p <= kSizeSheet; ++p) {
    const std::wstring caption = p == kSizeSheet ? kSizeCaption : Widen(kFormatPageCaptions[static_cast<size_t>(p)]);
    pages_[static_cast<size_t>(p)] =
        CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, caption.c_str(),
                        WS_CHILD | WS_CLIPSIBLINGS, 8 + display.left, 300 + display.top, display.right - display.left,
                        display.bottom - display.top, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(idPageFirst + p)), instance_, this);
    // Above the page control, which would otherwise paint over the sheet.
    SetWindowPos(pages_[static_cast<size_t>(p)], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // Sheet controls can be made only now that every sheet exists.
  for (const TControlSpec& c : kControls)
    if (c.page >= 0) make(pages_[static_cast<size_t>(c.page)], c.cls, c.text, c.id, c.x, c.y, c.w, c.h, c.style);
  // Three boxes 217 / 3 = 72 pixels apart, starting at x 19, each 62 wide, at y -1 + 16 = 15.
  for (int i = 0; i < 3; ++i)
    make(pages_[pgIconSize], WC_BUTTONW, kIconItems[static_cast<size_t>(i)], idIconFirst + i,
         kIconLeft + 8 + i * (kIconWidth / 3), kIconTop + (kIconHeight - 17) / 2, kIconWidth / 3 - 10, 17,
         kChild | WS_TABSTOP | BS_AUTOCHECKBOX);
  // The old font goes back into the DC before the DC is released.
  SelectObject(dc, oldFont);
  ReleaseDC(hwnd_, dc);
  // The size page builds its own controls on the last sheet.
  sizePage_.Create(pages_[kSizeSheet], instance_, font_);

  HWND track = Control(idTrackBar);
  // Quality 0..100; arrow keys move by 1, Page keys by 2.
  SendMessageW(track, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
  SendMessageW(track, TBM_SETLINESIZE, 0, 1);
  SendMessageW(track, TBM_SETPAGESIZE, 0, 2);
  for (int id : {idBarConversion, idBarTotal}) {
    // The range starts at 0..100 until the engine sets its own through Bar::SetMax; the subclass
    // gets font_ to draw the percentage.
    SendMessageW(Control(id), PBM_SETRANGE32, 0, 100);
    SetWindowSubclass(Control(id), ProgressTextProc, 1, reinterpret_cast<DWORD_PTR>(font_));
  }
  SetWindowSubclass(Control(idGroupFormat), GroupProc, 1, reinterpret_cast<DWORD_PTR>(groupBrush_));
  // The reference data is the address of linkHover_, which LinkProc writes and Handle reads.
  SetWindowSubclass(Control(idLink), LinkProc, 1, reinterpret_cast<DWORD_PTR>(&linkHover_));
  // The pattern is limited to 1024 characters and the save folder to MAX_PATH * 4.
  SendMessageW(Control(idName), EM_SETLIMITTEXT, 1024, 0);
  SendMessageW(Control(idSave), EM_SETLIMITTEXT, MAX_PATH * 4, 0);

  // The stay-on-top switch: the check box with its hint, and the system menu item.
  // The hint window has no owner: the system moves a window's owned popups
  // along with it in the z-order, and some systems then lose the window's own
  // stay-on-top state.
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance_, nullptr);
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  // TTF_SUBCLASS lets the tooltip see the check box's mouse messages itself; with TTF_IDISHWND,
  // uId is the box's handle.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(idOnTop));
  tool.lpszText = const_cast<wchar_t*>(L"Always on top");
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  HMENU system = GetSystemMenu(hwnd_, FALSE);
  // A separator and the item at positions 6 and 7; Handle answers kSysCmdOnTop and SetStayOnTop
  // keeps its check mark.
  InsertMenuW(system, 6, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  InsertMenuW(system, 7, MF_BYPOSITION | MF_STRING, kSysCmdOnTop, L"Always on &top");
}

void TMainWindow::ReadHandoff() {
  // The engine starts with every icon size and "*": the remembered ones again.
  if (dlg_->ReadHandoff()) ShowChoices(restored_);
}

// ---- remembered choices ---------------------------------------------------------------------

TWindowChoices TMainWindow::Choices() const {
  // A snapshot of the controls, saved to the registry each time Convert starts.
  TWindowChoices c;
  c.FormatIndex = ports_->radio.GetItemIndex();
  c.Quality = ports_->track.GetPosition();
  for (int i = 0; i < 3; ++i) c.IconSizes[static_cast<size_t>(i)] = ports_->checks.GetChecked(i);
  c.Pattern = ports_->name.GetText();
  c.Size = sizePage_.Choice();
  auto ticked = [this](int id) { return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
  // Raw check state, unlike the Check port, so a greyed box still saves what is ticked.
  c.Strip = ticked(idStrip);
  c.Combine = ticked(idCombine);  // as ticked, also where the target cannot combine
  return c;
}

// An out-of-range FormatIndex checks no radio button, and ShowFormatTabs then hides every tab.
void TMainWindow::ShowChoices(const TWindowChoices& c) {
  for (int i = 0; i < kTargetFormatCount; ++i)
    if (HWND radio = Control(idFormatFirst + i))
      SendMessageW(radio, BM_SETCHECK, i == c.FormatIndex ? BST_CHECKED : BST_UNCHECKED, 0);
  ShowFormatTabs(c.FormatIndex);
  SendMessageW(Control(idTrackBar), TBM_SETPOS, TRUE, c.Quality);
  // TBM_SETPOS sends no WM_HSCROLL, so the percent label is updated here.
  imgTrackBarChange();
  for (int i = 0; i < 3; ++i) ports_->checks.SetChecked(i, c.IconSizes[static_cast<size_t>(i)]);
  ports_->name.SetText(c.Pattern);
  sizePage_.SetChoice(c.Size);
  SendMessageW(Control(idStrip), BM_SETCHECK, c.Strip ? BST_CHECKED : BST_UNCHECKED, 0);
  // Only the check state is set; the enabled state was set by ShowFormatTabs above.
  SendMessageW(Control(idCombine), BM_SETCHECK, c.Combine ? BST_CHECKED : BST_UNCHECKED, 0);
}

// ---- placement and the window's own handlers -------------------------------------------------

void TMainWindow::PlaceAtPointer() {
  POINT pointer = {};
  GetCursorPos(&pointer);
  RECT rc;
  GetWindowRect(hwnd_, &rc);
  // The placement is computed from the pointer, the screen size and the window size, and its
  // top-left corner is used.
  const TWindowPlace place = pravik::PlaceAtPointer(pointer.x, pointer.y, GetSystemMetrics(SM_CXSCREEN),
                                                    GetSystemMetrics(SM_CYSCREEN), rc.right - rc.left,
                                                    rc.bottom - rc.top);
  // SWP_NOZORDER keeps the topmost state SetStayOnTop set.
  SetWindowPos(hwnd_, nullptr, place.Left, place.Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainWindow::ShowFormatTabs(int index) {
  ShowWindow(tabs_, SW_SHOW);
  // With no valid target, the tab control and every sheet are hidden.
  if (index < 0 || index >= kTargetFormatCount) {
    ShowWindow(tabs_, SW_HIDE);
    for (HWND page : pages_) ShowWindow(page, SW_HIDE);
    return;
  }
  ShowWindow(tabs_, SW_HIDE);
  const TFormatTabs shown = FormatTabs(index);
  // Quality and Icon Size depend on the target; the two sheets after them always show.
  const bool visible[kFormatPageCount] = {shown.Quality, shown.IconSize, true, true};
  // A tab control has no hidden tabs: the visible ones are its items, each
  // remembering its sheet.
  SendMessageW(tabs_, TCM_DELETEALLITEMS, 0, 0);
  int activeItem = 0;
  for (int p = 0, item = 0; p < kFormatPageCount; ++p) {
    if (!visible[p]) continue;
    std::wstring caption = Widen(kFormatPageCaptions[static_cast<size_t>(p)]);
    TCITEMW tab = {};
    tab.mask = TCIF_TEXT | TCIF_PARAM;
    tab.pszText = caption.data();
    // lParam keeps the sheet index because item positions shift when sheets are hidden, e.g. with
    // Quality hidden, item 0 carries sheet 1; Handle reads it back on TCN_SELCHANGE.
    tab.lParam = p;
    SendMessageW(tabs_, TCM_INSERTITEMW, item, reinterpret_cast<LPARAM>(&tab));
    // When Active names no visible sheet, the first item stays selected.
    if (p == shown.Active) activeItem = item;
    ++item;
  }
  // The Size tab always shows (a tab control has no disabled tabs); its
  // controls are greyed where the target ignores them.
  TCITEMW sizeTab = {};
  sizeTab.mask = TCIF_TEXT | TCIF_PARAM;
  sizeTab.pszText = const_cast<wchar_t*>(kSizeCaption);
  sizeTab.lParam = kSizeSheet;
  // The Size tab is always appended after the format tabs.
  SendMessageW(tabs_, TCM_INSERTITEMW, SendMessageW(tabs_, TCM_GETITEMCOUNT, 0, 0), reinterpret_cast<LPARAM>(&sizeTab));
  sizePage_.SetEnabled(shown.Size);
  SendMessageW(tabs_, TCM_SETCURSEL, activeItem, 0);
  // A greyed Combine box reads as unchecked through the Check port.
  EnableWindow(Control(idCombine), shown.Combine);
  SelectPage(shown.Active);
  ShowWindow(tabs_, SW_SHOW);
}

void TMainWindow::SelectPage(int page) {
  // Shows exactly the given sheet; a page outside 0..kSizeSheet hides them all.
  for (int p = 0; p <= kSizeSheet; ++p) ShowWindow(pages_[static_cast<size_t>(p)], p == page ? SW_SHOW : SW_HIDE);
}

void TMainWindow::imgTrackBarChange() {
  // Before the ports exist, the label shows 100.
  const int position = ports_ ? ports_->track.GetPosition() : 100;
  SetWindowTextW(Control(idQualityPer), (std::to_wstring(position) + L" %").c_str());
}

void TMainWindow::btnBrowseClick() {
  // The dialog starts at the folder now in the edit; a cancel leaves the edit unchanged.
  if (const auto chosen = BrowseForFolder(hwnd_, GetText(Control(idSave)))) SetWindowTextW(Control(idSave), chosen->c_str());
}

// Keeps the flag, the z-order, the system menu check and the check box in step; it is called from
// the box, the menu item and Create.
void TMainWindow::SetStayOnTop(bool on) {
  stayOnTop_ = on;
  SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  CheckMenuItem(GetSystemMenu(hwnd_, FALSE), kSysCmdOnTop, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  SendMessageW(Control(idOnTop), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TMainWindow::BringToFront() {
  if (!IsWindowVisible(hwnd_)) return;  // still starting, or already ending
  // A minimized window is restored first; otherwise raising it would show nothing.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  BringWindowToTop(hwnd_);
  SetForegroundWindow(hwnd_);
}

// ---- messages ---------------------------------------------------------------------------------

LRESULT CALLBACK TMainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE binds the object, so the messages sent during creation already reach Handle;
  // anything earlier falls to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  bool handled = false;
  // What escapes a handler goes to the application's exception handler.
  self->application_.Guard([&] {
    result = self->Handle(message, wParam, lParam);
    handled = true;
  });
  // A message whose handler threw returns 0.
  return handled ? result : 0;
}

LRESULT CALLBACK TMainWindow::PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Each sheet keeps the window pointer from lpCreateParams, for its colours.
  if (message == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
      // The sheets are containers only: their controls report to the window.
      return SendMessageW(GetParent(hwnd), message, wParam, lParam);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (self != nullptr) {
        // Labels and boxes on a sheet are drawn in the sheet's colour, white when themed.
        SetBkColor(reinterpret_cast<HDC>(wParam), self->pageColour_);
        return reinterpret_cast<LRESULT>(self->pageBrush_);
      }
      break;
    case WM_ERASEBKGND:
      if (self != nullptr) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, self->pageBrush_);
        return 1;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The group box and the radio buttons inside it get the group's grey, the link gets grey text, and
// everything else gets the dialog face colour.
LRESULT TMainWindow::OnColour(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  if (id == idGroupFormat || (id >= idFormatFirst && id < idFormatFirst + kTargetFormatCount)) {
    SetBkColor(dc, RGB(228, 228, 228));
    return reinterpret_cast<LRESULT>(groupBrush_);
  }
  if (id == idLink) SetTextColor(dc, RGB(128, 128, 128));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void TMainWindow::OnCommand(int id, int code) {
  // The size page gets the first chance, and its handler stops the dispatch when it reports the
  // command as handled.
  if (sizePage_.OnCommand(id, code)) return;
  if (id >= idFormatFirst && id < idFormatFirst + kTargetFormatCount) {
    // Only BN_CLICKED changes the sheets shown for the new target.
    if (code == BN_CLICKED) ShowFormatTabs(ports_->radio.GetItemIndex());  // r_FormatClick
    return;
  }
  switch (id) {
    case idConvert:
      // Enter reaches here too; a running batch has Convert disabled.
      if (IsWindowEnabled(Control(idConvert))) {
        // The size page shows its values, then the choices are saved, and only then does the batch
        // start.
        sizePage_.ShowValues();
        TRegistrySettings store;
        SaveChoices(store, Choices());
        dlg_->btnConvertClick(this);
      }
      break;
    case idCancel:
      dlg_->btnCancelClick(this);
      break;
    case idBrowse:
      btnBrowseClick();
      break;
    case idOnTop:
      // Auto check boxes toggle before notifying, so the state read here is the new one.
      SetStayOnTop(SendMessageW(Control(idOnTop), BM_GETCHECK, 0, 0) == BST_CHECKED);
      break;
    case idLink:
      // SS_NOTIFY is what makes the label send STN_CLICKED.
      if (code == STN_CLICKED) ShellExecuteW(hwnd_, L"open", kWebSite, nullptr, nullptr, SW_SHOWNORMAL);
      break;
  }
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  // Checked before the switch because its message id is returned by a call, not a constant.
  if (message == ActivateMessage()) {
    BringToFront();
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      // The current tab's lParam names the sheet to show.
      if (header->hwndFrom == tabs_ && header->code == TCN_SELCHANGE) {
        TCITEMW tab = {};
        tab.mask = TCIF_PARAM;
        const int item = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
        if (SendMessageW(tabs_, TCM_GETITEMW, item, reinterpret_cast<LPARAM>(&tab))) SelectPage(static_cast<int>(tab.lParam));
      }
      return 0;
    }
    case WM_HSCROLL:
      // Only the quality trackbar updates its label; other scroll messages are ignored.
      if (reinterpret_cast<HWND>(lParam) == Control(idTrackBar)) imgTrackBarChange();
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return OnColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT rc;
      GetClientRect(hwnd_, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
      // The same rectangle as the idGroupFormat entry in kControls.
      RECT group = {8, 40, 8 + 228, 40 + 249};
      FillRect(dc, &group, groupBrush_);
      return 1;
    }
    case WM_APP:  // the link label's pointer came or went
      // TRUE redraws the label at once in the swapped font.
      SendMessageW(Control(idLink), WM_SETFONT, reinterpret_cast<WPARAM>(linkHover_ ? linkFont_ : font_), TRUE);
      return 0;
    case DM_GETDEFID:
      // Reports Convert as the default button, so Enter arrives as an idConvert command.
      return MAKELRESULT(idConvert, DC_HASDEFID);
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a command, so they are masked off before comparing.
      if ((wParam & 0xFFF0) == kSysCmdOnTop) {
        SetStayOnTop(!stayOnTop_);
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closing goes through the engine; returning 0 keeps DefWindowProcW from destroying the
      // window here.
      dlg_->FormClose(this);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace pravik::win32
