// PravikConvert.exe driven from another process as a user would: the handoff
// on the clipboard, the window found by its caption, controls clicked, message
// boxes read and answered, converted files checked.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "app/targets.h"
#include "platform/win32/folder_dialog.h"
#include "tests/windows/converter_test.h"

namespace pravik {
namespace {

using namespace wintest;
using namespace win32;

std::string ConverterPath() { return NativePath(PRAVIK_CONVERT_EXE); }

constexpr char kChoicesKey[] = "Software\\Pravik\\Image Converter";

class Converter : public ::testing::Test {
 protected:
  // Every test starts as at a first start: nothing remembered.
  void SetUp() override { DeleteKeyTree(HKEY_CURRENT_USER, kChoicesKey); }

  void TearDown() override {
    // Whatever a failed test left running.
    for (Process& p : started_)
      if (p.handle != nullptr) WaitForExit(p, 0);
  }

  // Puts the handoff on the clipboard and starts the converter.
  Process& Start(const std::string& handoff) {
    SetClipboardText(handoff);
    started_.push_back(StartProgram(ConverterPath()));
    EXPECT_NE(started_.back().handle, nullptr) << "cannot start " << ConverterPath();
    return started_.back();
  }

  // Starts the converter on files of a folder and waits for its window.
  HWND Open(const std::string& folder, const std::vector<std::string>& names, Process** process = nullptr) {
    std::string handoff;
    for (const std::string& n : names) handoff += n + "|";
    Process& p = Start(handoff + folder + "|?STARTUP?");
    if (process != nullptr) *process = &p;
    HWND window = WaitForConverterWindow(p.id);
    EXPECT_NE(window, nullptr) << "no window";
    return window;
  }

  static void ChooseFormat(HWND window, const char* item) {
    for (int i = 0; i < kTargetFormatCount; ++i) {
      HWND radio = FindControl(window, idFormatFirst + i);
      if (WindowText(radio) == item) {
        Send(radio, BM_CLICK);
        return;
      }
    }
    ADD_FAILURE() << "no format " << item;
  }

  // The next message box of the process, read and then answered.
  static MessageBoxSeen Answer(const Process& p, int button) {
    HWND box = WaitForDialog(p.id);
    if (box == nullptr) return {};
    MessageBoxSeen seen = ReadMessageBox(box);
    PressDialogButton(box, button);
    WaitFor([&] { return !IsWindow(box); }, 10000);
    return seen;
  }

  std::deque<Process> started_;  // references to its elements stay valid as it grows
};

// The converter's window as a test artifact: the test script's watcher takes
// the screenshot when asked through a file.
// NAME.request asks for NAME.png.
void KeepScreenshot(const std::string& name = "window") {
  const char* dir = std::getenv("PRAVIK_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == 0) return;
  const std::string folder = NativePath(dir) + "\\";
  DeleteFileA((folder + name + ".png").c_str());
  Sleep(500);  // let the window finish painting
  WriteFile(folder + name + ".request", "");
  EXPECT_TRUE(WaitFor([&] { return FileExists(folder + name + ".png"); }, 20000)) << "no screenshot taken";
}

struct ControlPlace {
  int id;
  const char* text;
  int x, y, w, h;  // in the parent's client area; w or h of 0: not checked (labels fit their text)
};

TEST_F(Converter, WindowShowsEveryControlInPlace) {
  const std::string src = FreshFolder("layout");
  WriteBmp(src + "a.bmp", Pattern(8, 8, 1));
  SetCursorPos(10, 10);
  Process* p = nullptr;
  HWND window = Open(src, {"a.bmp"}, &p);
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(WindowText(window), "Pravik Image Converter");
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 243);
  EXPECT_EQ(client.bottom, 501);
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);

  const ControlPlace places[] = {
      {idGroupFormat, "Image Formats", 8, 40, 228, 249},
      {idPageControl, "", 8, 300, 227, 77},
      {idConvert, "Convert", 26, 383, 80, 28},
      {idCancel, "Cancel", 136, 383, 80, 28},
      {idLabelCurrent, "Current :", 10, 418, 0, 13},
      {idBarConversion, "", 54, 419, 181, 13},
      {idLabelTotal, "Total :", 19, 436, 0, 13},
      {idBarTotal, "", 54, 438, 181, 12},
      {idLabelStatus, "Status :", 13, 455, 0, 13},
      {idStatus, "Ready", 54, 455, 0, 13},
      {idLink, nullptr, 8, 480, 225, 13},
      // on the tab sheets
      {idTrackBar, "", 11, 18, 166, 21},
      {idQualityPer, "100 %", 182, 22, 0, 13},
      {idName, "*", 6, 16, 208, 21},
      {idSave, src.c_str(), 6, 16, 153, 21},
      {idBrowse, "browse...", 159, 16, 56, 21},
      {idStrip, "Remove camera data and GPS", 6, 0, 208, 15},
  };
  for (const ControlPlace& c : places) {
    SCOPED_TRACE(testing::Message() << "control " << c.id);
    HWND control = FindControl(window, c.id);
    ASSERT_NE(control, nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(WindowText(control), c.text);
    }
    RECT rc = PlaceInParent(control);
    EXPECT_EQ(rc.left, c.x);
    EXPECT_EQ(rc.top, c.y);
    if (c.w != 0) {
      EXPECT_EQ(rc.right - rc.left, c.w);
    }
    if (c.h != 0) {
      EXPECT_EQ(rc.bottom - rc.top, c.h);
    }
  }
  EXPECT_NE(GetWindowLongW(FindControl(window, idConvert), GWL_STYLE) & BS_DEFPUSHBUTTON, 0);
  // Labels that show a value are static texts: a screen reader reads them as they show.
  for (auto [id, text] : {std::pair{idQualityPer, "100 %"}, std::pair{idStatus, "Ready"}}) {
    EXPECT_EQ(ClassName(FindControl(window, id)), "Static");
    EXPECT_EQ(AccessibleName(FindControl(window, id)), text);
  }

  // The format radio group: the classic fourteen, then today's formats this
  // build writes (no AVIF or JPEG XL writer here: their buttons are not
  // made), in two columns, the first chosen.
  const char* items[] = {"JPEG", "JPEG 2000", "GIF", "PSD", "TIFF", "BMP", "PNG", "ICO", "PCX",
                         "TGA",  "PXM", "WBMP", "PostScript (PS)", "PDF", "WebP"};
  constexpr int shown = static_cast<int>(std::size(items));
  static_assert(shown == kTargetFormatCount - 2);
  for (int i = shown; i < kTargetFormatCount; ++i) EXPECT_EQ(FindControl(window, idFormatFirst + i), nullptr) << i;
  constexpr int perColumn = (shown + 1) / 2;
  RECT group = PlaceInParent(FindControl(window, idGroupFormat));
  for (int i = 0; i < shown; ++i) {
    HWND radio = FindControl(window, idFormatFirst + i);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(WindowText(radio), items[i]);
    EXPECT_EQ(Send(radio, BM_GETCHECK), i == 0 ? BST_CHECKED : BST_UNCHECKED) << items[i];
    RECT rc = PlaceInParent(radio);
    EXPECT_TRUE(rc.left >= group.left && rc.right <= group.right && rc.top >= group.top && rc.bottom <= group.bottom)
        << items[i] << " outside the group";
    RECT first = PlaceInParent(FindControl(window, idFormatFirst + (i < perColumn ? 0 : perColumn)));
    EXPECT_EQ(rc.left, first.left) << items[i] << " not in its column";
  }
  EXPECT_LT(PlaceInParent(FindControl(window, idFormatFirst)).left,
            PlaceInParent(FindControl(window, idFormatFirst + perColumn)).left);
  // Quality label, bars and icon boxes as the window starts.
  EXPECT_EQ(Send(FindControl(window, idTrackBar), TBM_GETPOS), 100);
  EXPECT_EQ(Send(FindControl(window, idTrackBar), TBM_GETRANGEMAX), 100);
  EXPECT_EQ(Send(FindControl(window, idBarConversion), PBM_GETPOS), 0);
  EXPECT_EQ(Send(FindControl(window, idBarTotal), PBM_GETPOS), 0);
  const char* sizes[] = {"64x64", "32x32", "16x16"};
  for (int i = 0; i < 3; ++i) {
    HWND box = FindControl(window, idIconFirst + i);
    EXPECT_EQ(WindowText(box), sizes[i]);
    EXPECT_EQ(Send(box, BM_GETCHECK), BST_CHECKED);
  }
  // Tabs as for JPEG: "Quality", "Rename", "Save", "Size", the first one showing.
  HWND tabs = FindControl(window, idPageControl);
  EXPECT_EQ(TabCaptions(tabs), (std::vector<std::string>{"Quality", "Rename", "Save", "Size"}));
  EXPECT_EQ(Send(tabs, TCM_GETCURSEL), 0);
  EXPECT_TRUE(IsWindowVisible(FindControl(window, idTrackBar)));
  EXPECT_EQ(WindowText(FindControl(window, idOnTop)), "Always on top");
  EXPECT_EQ(Send(FindControl(window, idOnTop), BM_GETCHECK), BST_CHECKED);

  // Placed at the pointer (10, 10): the top clamped to the screen, the left at the pointer.
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 10);
  EXPECT_EQ(outer.top, 0);

  KeepScreenshot();

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(*p), 0);
}

TEST_F(Converter, OpensAtThePointerMovedOntoTheScreen) {
  const std::string src = FreshFolder("place");
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  const POINT pointers[] = {{10, 10}, {sw - 24, sh - 68}, {sw / 2, sh / 2}};
  for (POINT pointer : pointers) {
    SCOPED_TRACE(testing::Message() << "pointer " << pointer.x << ", " << pointer.y);
    SetCursorPos(pointer.x, pointer.y);
    Process* p = nullptr;
    HWND window = Open(src, {"a.bmp"}, &p);
    ASSERT_NE(window, nullptr);
    RECT rc;
    GetWindowRect(window, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    int top = std::max<int>(pointer.y - h / 2, 0);
    if (pointer.y + h / 2 > sh) top -= pointer.y + h / 2 - sh;
    const int left = pointer.x + w > sw ? sw - w : pointer.x;
    EXPECT_EQ(rc.left, left);
    EXPECT_EQ(rc.top, top);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(*p), 0);
  }
}

TEST_F(Converter, TabsQualityLabelStayOnTopAndFolderDialogRespond) {
  const std::string src = FreshFolder("controls");
  Process* p = nullptr;
  HWND window = Open(src, {"a.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  HWND tabs = FindControl(window, idPageControl);
  struct TabCase {
    const char* format;
    int tabs;
    int visiblePage;  // the sheet that shows
  } cases[] = {{"ICO", 4, 1}, {"PNG", 4, 0}, {"BMP", 3, 2}, {"PDF", 3, 2}, {"JPEG 2000", 4, 0}};
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.format);
    ChooseFormat(window, c.format);
    EXPECT_EQ(Send(tabs, TCM_GETITEMCOUNT), c.tabs);
    EXPECT_EQ(Send(tabs, TCM_GETCURSEL), 0);
    for (int page = 0; page < 5; ++page)
      EXPECT_EQ(IsWindowVisible(FindControl(window, idPageFirst + page)) != 0, page == c.visiblePage) << page;
  }

  // The quality label follows the track bar as the user moves it.
  HWND track = FindControl(window, idTrackBar);
  Send(track, TBM_SETPOS, TRUE, 38);
  Send(track, WM_KEYDOWN, VK_LEFT, 0);
  Send(track, WM_KEYUP, VK_LEFT, 0);
  EXPECT_EQ(Send(track, TBM_GETPOS), 37);
  EXPECT_EQ(WindowText(FindControl(window, idQualityPer)), "37 %");

  // Stay on top: the system menu command and the switch both toggle it.
  Send(window, WM_SYSCOMMAND, kSysCmdOnTop, 0);
  EXPECT_FALSE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(Send(FindControl(window, idOnTop), BM_GETCHECK), BST_UNCHECKED);
  Send(FindControl(window, idOnTop), BM_CLICK);
  EXPECT_EQ(Send(FindControl(window, idOnTop), BM_GETCHECK), BST_CHECKED);
  EXPECT_TRUE(WaitFor([&] { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }, 3000));

  // Browse, then Cancel in the dialog: the save folder stays.
  const std::string before = WindowText(FindControl(window, idSave));
  Click(FindControl(window, idBrowse));
  HWND dialog = WaitForDialog(p->id);
  ASSERT_NE(dialog, nullptr) << "no folder dialog";
  bool prompt = false, newFolder = false;
  std::string texts;
  for (HWND child : Children(dialog)) {
    texts += "[" + ClassName(child) + ":" + WindowText(child) + "]";
    prompt = prompt || WindowText(child) == "Select folder";
    newFolder = newFolder || WindowText(child) == "New folder...";
  }
  EXPECT_TRUE(prompt) << texts;
  EXPECT_TRUE(newFolder) << texts;
  PressDialogButton(dialog, IDCANCEL);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));
  EXPECT_EQ(WindowText(FindControl(window, idSave)), before);

  // "New folder..." asks for a name under "Create folder in", creates the
  // folder in the one selected and selects it; OK takes it to the save edit.
  Click(FindControl(window, idBrowse));
  dialog = WaitForDialog(p->id);
  ASSERT_NE(dialog, nullptr) << "no folder dialog";
  HWND newFolderButton = GetDlgItem(dialog, win32::kNewFolderButtonId);
  ASSERT_NE(newFolderButton, nullptr);
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(newFolderButton) != 0; }));
  Click(newFolderButton);
  HWND namePrompt = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (HWND w : TopWindowsOf(p->id))
      if (w != dialog && ClassName(w) == "#32770" && IsWindowVisible(w)) namePrompt = w;
    return namePrompt != nullptr;
  }));
  EXPECT_EQ(WindowText(GetDlgItem(namePrompt, 100)).rfind("Create folder in ", 0), 0u)
      << WindowText(GetDlgItem(namePrompt, 100));
  SetText(GetDlgItem(namePrompt, win32::kNewFolderEditId), "made here");
  PressDialogButton(namePrompt, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(namePrompt); }));
  PressDialogButton(dialog, IDOK);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog); }));
  const std::string chosen = WindowText(FindControl(window, idSave));
  EXPECT_EQ(chosen.substr(chosen.size() - std::min<size_t>(chosen.size(), 10)), "\\made here") << chosen;
  EXPECT_TRUE(GetFileAttributesA(chosen.c_str()) != INVALID_FILE_ATTRIBUTES) << chosen;

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(*p), 0);
}

TEST_F(Converter, ConvertsToBmpAskingBeforeReplacing) {
  const std::string src = FreshFolder("convert-src");
  const std::string out = FreshFolder("convert-out");
  const Pixels a = Pattern(37, 21, 1), b = Pattern(16, 40, 2);
  WriteBmp(src + "a.bmp", a);
  WriteBmp(src + "b.bmp", b);
  WriteFile(out + "a.bmp", "an older file");
  Process* p = nullptr;
  HWND window = Open(src, {"a.bmp", "b.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  ChooseFormat(window, "BMP");
  SetText(FindControl(window, idSave), out.substr(0, out.size() - 1));  // no trailing "\": it is added
  Click(FindControl(window, idConvert));

  MessageBoxSeen replace = Answer(*p, IDYES);
  EXPECT_EQ(replace.caption, "Confirm File Replace");
  EXPECT_EQ(replace.text, "Would you like to replace existing a.bmp file?");
  EXPECT_EQ(replace.buttons, (std::vector<std::string>{"&Yes", "&No"}));
  EXPECT_TRUE(replace.hasIcon);
  MessageBoxSeen done = Answer(*p, IDOK);
  EXPECT_EQ(done.caption, "Successful!");
  EXPECT_EQ(done.text, "Successful convert file(s)!");
  EXPECT_EQ(WaitForExit(*p), 0);

  EXPECT_EQ(ReadBmp24(out + "a.bmp"), a);
  EXPECT_EQ(ReadBmp24(out + "b.bmp"), b);
  EXPECT_EQ(ReadBmp24(src + "a.bmp"), a);  // sources untouched
}

TEST_F(Converter, CombineIntoOneFileWritesOneDocument) {
  const std::string src = FreshFolder("combine-src");
  const Pixels a = Pattern(12, 9, 1), b = Pattern(7, 15, 2);
  WriteBmp(src + "b.bmp", b);
  WriteBmp(src + "a.bmp", a);
  Process* p = nullptr;
  HWND window = Open(src, {"b.bmp", "a.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  HWND combine = FindControl(window, idCombine);
  ASSERT_NE(combine, nullptr);
  EXPECT_EQ(WindowText(combine), "Combine into one file");
  for (const char* item : {"BMP", "GIF", "PNG", "TIFF", "JPEG", "PDF", "PostScript (PS)"}) {
    ChooseFormat(window, item);
    const std::string f = item;
    EXPECT_EQ(IsWindowEnabled(combine) != FALSE, f == "GIF" || f == "TIFF" || f == "PDF" || f == "PostScript (PS)")
        << item;
  }
  ChooseFormat(window, "TIFF");
  Click(combine);
  Click(FindControl(window, idConvert));
  MessageBoxSeen done = Answer(*p, IDOK);
  EXPECT_EQ(done.text, "Successful convert file(s)!");
  EXPECT_EQ(WaitForExit(*p), 0);
  EXPECT_TRUE(FileExists(src + "b.tiff"));
  EXPECT_FALSE(FileExists(src + "a.tiff"));
}

TEST_F(Converter, AnsweringNoKeepsTheFileAndTheWindowOpen) {
  const std::string src = FreshFolder("keep-src");
  WriteBmp(src + "a.bmp", Pattern(9, 9, 3));
  WriteBmp(src + "b.bmp", Pattern(9, 9, 4));
  Process* p = nullptr;
  HWND window = Open(src, {"a.bmp", "b.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  ChooseFormat(window, "BMP");
  SetText(FindControl(window, idName), "copy_*");
  WriteFile(src + "copy_a.bmp", "keep me");
  // Enter in the rename edit presses the default button, Convert.
  PostMessageW(FindControl(window, idName), WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(FindControl(window, idName), WM_KEYUP, VK_RETURN, 0);
  MessageBoxSeen replace = Answer(*p, IDNO);
  EXPECT_EQ(replace.text, "Would you like to replace existing copy_a.bmp file?");
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(FindControl(window, idConvert)) != 0; }));
  EXPECT_EQ(ReadFile(src + "copy_a.bmp"), "keep me");
  EXPECT_EQ(ReadBmp24(src + "copy_b.bmp"), Pattern(9, 9, 4));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(Send(FindControl(window, idBarTotal), PBM_GETPOS), 2);  // the skipped file did not advance it
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(*p), 0);
}

// Names travel as 8-bit text in the system code page; the files are opened by
// their wide names.
TEST_F(Converter, ConvertsFilesWithNamesOutsideAscii) {
  const std::string src = FreshFolder("names");
  const std::wstring wideSrc(src.begin(), src.end());
  const std::wstring name = L"caf\u00e9 \u00e0 la cr\u00e8me.bmp";
  const Pixels image = Pattern(5, 7, 6);
  {
    std::string data;
    WriteBmp(src + "plain.bmp", image);
    data = ReadFile(src + "plain.bmp");
    FILE* f = _wfopen((wideSrc + name).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  // What the extension puts on the clipboard: the names in the ANSI code page.
  auto ansi = [](const std::wstring& text) {
    std::string out(static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    out.pop_back();
    return out;
  };
  ASSERT_EQ(ansi(name).find('?'), std::string::npos) << "the name is not in this system's code page";
  SetClipboardText(ansi(name) + "|" + src + "|?STARTUP?");
  started_.push_back(StartProgram(ConverterPath()));
  Process& p = started_.back();
  HWND window = WaitForConverterWindow(p.id);
  ASSERT_NE(window, nullptr);
  ChooseFormat(window, "BMP");
  SetText(FindControl(window, idName), "out_*");
  Click(FindControl(window, idConvert));
  MessageBoxSeen done = Answer(p, IDOK);
  EXPECT_EQ(done.text, "Successful convert file(s)!");
  EXPECT_EQ(WaitForExit(p), 0);
  std::string converted;
  if (FILE* f = _wfopen((wideSrc + L"out_" + name).c_str(), L"rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) converted.append(buffer, n);
    fclose(f);
  }
  WriteFile(src + "check.bmp", converted);
  EXPECT_EQ(ReadBmp24(src + "check.bmp"), image);
}

TEST_F(Converter, ReportsAMissingFolderAndFilesThatAreNotImages) {
  const std::string src = FreshFolder("errors");
  WriteFile(src + "notes.txt", "not a picture");
  Process* p = nullptr;
  HWND window = Open(src, {"notes.txt"}, &p);
  ASSERT_NE(window, nullptr);
  ChooseFormat(window, "BMP");
  SetText(FindControl(window, idSave), "Z:\\no\\such\\folder");
  Click(FindControl(window, idConvert));
  MessageBoxSeen missing = Answer(*p, IDOK);
  EXPECT_EQ(missing.caption, "Error");
  EXPECT_EQ(missing.text, "Directory Z:\\no\\such\\folder is not exists.");
  EXPECT_TRUE(IsWindowEnabled(FindControl(window, idConvert)));

  SetText(FindControl(window, idSave), src);
  Click(FindControl(window, idConvert));
  MessageBoxSeen notImage = Answer(*p, IDOK);
  EXPECT_EQ(notImage.caption, "Error");
  EXPECT_EQ(notImage.text, "notes.txt is not an image file.");
  // A failed file is no success, but the batch ran to its end: an honest
  // summary instead of the success notice, then the program ends.
  MessageBoxSeen summary = Answer(*p, IDOK);
  EXPECT_EQ(summary.caption, "Finished");
  EXPECT_EQ(summary.text, "0 of 1 file(s) converted, 1 failed.");
  EXPECT_EQ(WaitForExit(*p), 0);
}

// A damaged picture still converts; the final box says what was wrong with it.
TEST_F(Converter, DamagedFileConvertsAndTheSummaryNamesIt) {
  const std::string src = FreshFolder("damaged");
  WriteBmp(src + "whole.bmp", Pattern(6, 4, 1));
  WriteBmp(src + "cut.bmp", Pattern(6, 4, 2));
  const std::string cut = ReadFile(src + "cut.bmp");
  WriteFile(src + "cut.bmp", cut.substr(0, cut.size() - 2 * 20));  // the last two rows of 18 + 2 bytes gone
  Process* p = nullptr;
  HWND window = Open(src, {"whole.bmp", "cut.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  ChooseFormat(window, "BMP");
  SetText(FindControl(window, idName), "out_*");
  Click(FindControl(window, idConvert));
  MessageBoxSeen summary = Answer(*p, IDOK);
  EXPECT_EQ(summary.caption, "Finished");
  EXPECT_EQ(summary.text.rfind("2 of 2 file(s) converted, 1 with a warning.\n\ncut.bmp: ", 0), 0u) << summary.text;
  EXPECT_EQ(WaitForExit(*p), 0);
  EXPECT_EQ(ReadBmp24(src + "out_whole.bmp"), Pattern(6, 4, 1));
  EXPECT_TRUE(FileExists(src + "out_cut.bmp"));
}

TEST_F(Converter, CancelStopsTheBatchBeforeTheNextFile) {
  const std::string src = FreshFolder("cancel-src");
  const std::string out = FreshFolder("cancel-out");
  const int files = 24;
  std::vector<std::string> names;
  const Pixels big = Pattern(900, 700, 5);
  for (int i = 0; i < files; ++i) {
    names.push_back("big" + std::to_string(i) + ".bmp");
    WriteBmp(src + names.back(), big);
  }
  Process* p = nullptr;
  HWND window = Open(src, names, &p);
  ASSERT_NE(window, nullptr);
  ChooseFormat(window, "BMP");
  SetText(FindControl(window, idSave), out);
  HWND total = FindControl(window, idBarTotal);
  Click(FindControl(window, idConvert));
  ASSERT_TRUE(WaitFor([&] { return Send(total, PBM_GETPOS) >= 1; }, 30000)) << "the batch did not start";
  Click(FindControl(window, idCancel));
  // The window goes at once; the program ends without a success notice.
  bool boxSeen = false;
  WaitFor([&] {
    boxSeen = boxSeen || WaitForDialog(p->id, 0) != nullptr;
    return WaitForSingleObject(p->handle, 0) == WAIT_OBJECT_0;
  });
  EXPECT_FALSE(boxSeen);
  EXPECT_EQ(WaitForExit(*p), 0);
  int written = 0;
  for (const std::string& n : names) written += FileExists(out + n) ? 1 : 0;
  EXPECT_GE(written, 1);
  EXPECT_LT(written, files);
  // What was written is whole; a stopped file leaves nothing behind.
  for (const std::string& n : names) {
    if (FileExists(out + n)) {
      EXPECT_EQ(ReadBmp24(out + n), big) << n;
    }
  }
}

TEST_F(Converter, WithoutTheHandoffMarkerNoWindowOpens) {
  Process& p = Start("a.bmp|C:\\pics\\|");
  bool windowSeen = false;
  WaitFor([&] {
    windowSeen = windowSeen || FindConverterWindow(p.id) != nullptr;
    return WaitForSingleObject(p.handle, 0) == WAIT_OBJECT_0;
  });
  EXPECT_EQ(WaitForExit(p), 0);
  EXPECT_FALSE(windowSeen);
  EXPECT_EQ(ClipboardText(), "<no text>");  // emptied all the same
}

TEST_F(Converter, SecondStartBringsTheFirstWindowForwardAndEnds) {
  const std::string first = FreshFolder("first");
  Process* p1 = nullptr;
  HWND window = Open(first, {"a.bmp"}, &p1);
  ASSERT_NE(window, nullptr);
  Send(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != 0; }));

  Process& p2 = Start("b.bmp|C:\\elsewhere\\|?STARTUP?");
  EXPECT_EQ(WaitForExit(p2), 0);
  EXPECT_EQ(ClipboardText(), "<no text>");  // the second handoff is dropped
  EXPECT_TRUE(WaitFor([&] { return !IsIconic(window) && GetForegroundWindow() == window; }, 10000));
  EXPECT_EQ(FindConverterWindow(0), window);  // still the only window
  EXPECT_EQ(WindowText(FindControl(window, idSave)), first);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(*p1), 0);
}

// ---- the Size page, the strip box, remembered choices ------------------------------------------

int Checked(HWND window, int id) { return static_cast<int>(Send(FindControl(window, id), BM_GETCHECK)); }

TEST_F(Converter, SizePageShowsItsControlsAndIsGreyedForIcons) {
  const std::string src = FreshFolder("size-page");
  Process* p = nullptr;
  HWND window = Open(src, {"a.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  HWND tabs = FindControl(window, idPageControl);
  ChooseTab(tabs, "Size");
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(FindControl(window, idPageSize)) != 0; }, 3000));
  EXPECT_FALSE(IsWindowVisible(FindControl(window, idTrackBar)));

  // Buttons by their text; edits and the combo box by the label before them.
  struct Named {
    int id;
    const char* name;
    int check;  // at a first start; -1: no check state
  } named[] = {{idSizeOriginal, "Original size", BST_CHECKED}, {idSizeFit, "Fit within", BST_UNCHECKED},
               {idSizePercent, "Per cent", BST_UNCHECKED},     {idOnlyShrink, "Only shrink", BST_CHECKED}};
  for (const Named& n : named) {
    HWND control = FindControl(window, n.id);
    ASSERT_NE(control, nullptr) << n.name;
    EXPECT_EQ(WindowText(control), n.name);
    EXPECT_EQ(Send(control, BM_GETCHECK), n.check) << n.name;
    EXPECT_TRUE(IsWindowVisible(control)) << n.name;
  }
  struct Spin {
    int id;
    const char* name;
    const char* value;
    int lo, hi;
  } spins[] = {{idWidth, "Width", "1920", 1, 65535}, {idHeight, "Height", "1080", 1, 65535},
               {idPercent, "Per cent", "50", 1, 1000}};
  for (const Spin& sp : spins) {
    HWND edit = FindControl(window, sp.id);
    ASSERT_NE(edit, nullptr) << sp.name;
    EXPECT_EQ(ClassName(edit), "Edit");
    EXPECT_EQ(LabelOf(edit), sp.name);
    EXPECT_EQ(AccessibleName(edit), sp.name);  // what a screen reader gets through MSAA
    EXPECT_EQ(WindowText(edit), sp.value);
    HWND arrows = FindControl(window, sp.id + 1);  // the up-down control after its edit
    ASSERT_NE(arrows, nullptr) << sp.name;
    EXPECT_EQ(ClassName(arrows), "msctls_updown32");
    EXPECT_EQ(reinterpret_cast<HWND>(Send(arrows, UDM_GETBUDDY)), edit) << sp.name;
    int lo = 0, hi = 0;
    const LRESULT range = Send(arrows, UDM_GETRANGE);  // 16-bit halves are enough for 1000; 65535 reads as -1
    lo = static_cast<short>(HIWORD(range));
    hi = static_cast<unsigned short>(LOWORD(range));
    EXPECT_EQ(lo, sp.lo) << sp.name;
    EXPECT_EQ(hi, sp.hi) << sp.name;
  }
  HWND preset = FindControl(window, idPreset);
  EXPECT_EQ(LabelOf(preset), "Preset");  // (Wine's MSAA names a combo box by its selection instead)
  // Everything shown lies whole on the sheet.
  HWND sheet = FindControl(window, idPageSize);
  RECT inside;
  GetClientRect(sheet, &inside);
  for (HWND child : Children(sheet)) {
    if (!IsWindowVisible(child)) continue;
    RECT rc = PlaceInParent(child);
    if (child == preset) rc.bottom = rc.top + static_cast<LONG>(Send(preset, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1))) + 6;
    EXPECT_TRUE(rc.left >= 0 && rc.top >= 0 && rc.right <= inside.right && rc.bottom <= inside.bottom)
        << "control " << GetDlgCtrlID(child) << " at " << rc.left << "," << rc.top << " to " << rc.right << ","
        << rc.bottom << " outside " << inside.right << " x " << inside.bottom;
  }
  EXPECT_EQ(ComboItems(preset), (std::vector<std::string>{"Small (854 \u00d7 480)", "Medium (1366 \u00d7 768)",
                                                           "Large (1920 \u00d7 1080)", "Phone (1080 \u00d7 1920)",
                                                           "Custom"}));
  EXPECT_EQ(Send(preset, CB_GETCURSEL), 2);  // 1920 x 1080

  // A preset fills the box and chooses "Fit within"; a box of its own shows "Custom".
  Send(preset, CB_SETCURSEL, 0);
  Send(FindControl(window, idPageSize), WM_COMMAND, MAKEWPARAM(idPreset, CBN_SELCHANGE), reinterpret_cast<LPARAM>(preset));
  EXPECT_EQ(WindowText(FindControl(window, idWidth)), "854");
  EXPECT_EQ(WindowText(FindControl(window, idHeight)), "480");
  EXPECT_EQ(Checked(window, idSizeFit), BST_CHECKED);
  EXPECT_EQ(Checked(window, idSizeOriginal), BST_UNCHECKED);
  SetText(FindControl(window, idHeight), "481");
  EXPECT_EQ(Send(preset, CB_GETCURSEL), 4);
  // Typing a per cent chooses "Per cent".
  SetText(FindControl(window, idPercent), "25");
  EXPECT_EQ(Checked(window, idSizePercent), BST_CHECKED);
  EXPECT_EQ(Checked(window, idSizeFit), BST_UNCHECKED);
  KeepScreenshot("size-page");

  // Icons keep their icon sizes: the page is greyed for ICO, and back for PNG.
  for (auto [format, enabled] : {std::pair{"ICO", false}, std::pair{"PNG", true}}) {
    ChooseFormat(window, format);
    EXPECT_EQ(TabCaptions(tabs).back(), "Size");
    for (int id : {idSizeOriginal, idSizeFit, idSizePercent, idWidth, idWidthSpin, idHeight, idPercent, idPreset,
                   idOnlyShrink})
      EXPECT_EQ(IsWindowEnabled(FindControl(window, id)) != 0, enabled) << format << " " << id;
  }

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(*p), 0);
}

// One batch from the window: its size page set by typing, as a user does.
struct SizeCase {
  int mode;  // idSizeOriginal, idSizeFit or idSizePercent
  const char* width;
  const char* height;
  const char* percent;
  bool onlyShrink;
  int sourceW, sourceH, expectW, expectH;
};

TEST_F(Converter, SizePageResizesAsTheCommandLineDoes) {
  const SizeCase cases[] = {
      {idSizeFit, "100", "100", nullptr, true, 640, 400, 100, 63},
      {idSizeFit, "100", "100", nullptr, true, 60, 40, 60, 40},     // already inside: kept
      {idSizeFit, "100", "100", nullptr, false, 60, 40, 100, 67},   // without "Only shrink": grown
      {idSizePercent, nullptr, nullptr, "50", true, 640, 400, 320, 200},
      {idSizeOriginal, "100", "100", nullptr, true, 64, 40, 64, 40},  // the mode counts, not the values
      {idSizePercent, nullptr, nullptr, "5000", true, 4, 3, 40, 30},   // more than the largest: the largest
  };
  int n = 0;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    const std::string src = FreshFolder("resize" + std::to_string(n++));
    WriteBmp(src + "a.bmp", Pattern(c.sourceW, c.sourceH, 3));
    Process* p = nullptr;
    HWND window = Open(src, {"a.bmp"}, &p);
    ASSERT_NE(window, nullptr);
    ChooseFormat(window, "BMP");
    SetText(FindControl(window, idName), "out_*");
    if (c.width != nullptr) SetText(FindControl(window, idWidth), c.width);
    if (c.height != nullptr) SetText(FindControl(window, idHeight), c.height);
    if (c.percent != nullptr) SetText(FindControl(window, idPercent), c.percent);
    if (Checked(window, idOnlyShrink) != (c.onlyShrink ? BST_CHECKED : BST_UNCHECKED)) Send(FindControl(window, idOnlyShrink), BM_CLICK);
    Send(FindControl(window, c.mode), BM_CLICK);
    Click(FindControl(window, idConvert));
    EXPECT_EQ(Answer(*p, IDOK).text, "Successful convert file(s)!");
    EXPECT_EQ(WaitForExit(*p), 0);
    const Pixels out = ReadBmp24(src + "out_a.bmp");
    EXPECT_EQ(out.width, c.expectW);
    EXPECT_EQ(out.height, c.expectH);
  }
}

// The camera data of a JPEG stays unless the strip box is ticked.
TEST_F(Converter, StripBoxLeavesNoExifInTheOutput) {
  const std::string source = NativePath(PRAVIK_SHARED_DIR) + "\\corpus\\pillow\\exif_gps.jpg";
  if (!FileExists(source)) GTEST_SKIP() << "no " << source;
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "keep");
    const std::string src = FreshFolder(strip ? "strip" : "keep");
    WriteFile(src + "photo.jpg", ReadFile(source));
    ASSERT_NE(ReadFile(src + "photo.jpg").find(std::string("Exif\0\0", 6)), std::string::npos);
    Process* p = nullptr;
    HWND window = Open(src, {"photo.jpg"}, &p);
    ASSERT_NE(window, nullptr);
    ChooseFormat(window, "JPEG");
    SetText(FindControl(window, idName), "out_*");
    HWND box = FindControl(window, idStrip);
    EXPECT_EQ(Send(box, BM_GETCHECK), BST_UNCHECKED);  // off at a first start
    if (strip) Send(box, BM_CLICK);
    Click(FindControl(window, idConvert));
    EXPECT_EQ(Answer(*p, IDOK).text, "Successful convert file(s)!");
    EXPECT_EQ(WaitForExit(*p), 0);
    const std::string out = ReadFile(src + "out_photo.jpg");
    ASSERT_GT(out.size(), 100u);
    EXPECT_EQ(out.find(std::string("Exif\0\0", 6)) == std::string::npos, strip);
  }
}

TEST_F(Converter, ChoicesAreRememberedFromTheLastBatchStarted) {
  const std::string src = FreshFolder("remember");
  WriteBmp(src + "a.bmp", Pattern(20, 10, 1));
  Process* p = nullptr;
  HWND window = Open(src, {"a.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  ChooseFormat(window, "TIFF");
  SetText(FindControl(window, idName), "small_*");
  SetText(FindControl(window, idPercent), "30");
  Send(FindControl(window, idOnlyShrink), BM_CLICK);
  Send(FindControl(window, idStrip), BM_CLICK);
  Send(FindControl(window, idCombine), BM_CLICK);
  Click(FindControl(window, idConvert));
  EXPECT_EQ(Answer(*p, IDOK).text, "Successful convert file(s)!");
  EXPECT_EQ(WaitForExit(*p), 0);
  EXPECT_TRUE(FileExists(src + "small_a.tiff"));

  // In the registry as text, under the names the choices are stored by.
  const std::pair<const char*, const char*> stored[] = {
      {"Format", "4"},      {"Quality", "100"},   {"IconSizes", "64,32,16"}, {"Pattern", "small_*"},
      {"SizeMode", "percent"}, {"Width", "1920"}, {"Height", "1080"},        {"Percent", "30"},
      {"OnlyShrink", "0"},  {"Strip", "1"},       {"Combine", "1"}};
  for (const auto& [name, value] : stored) EXPECT_EQ(RegString(HKEY_CURRENT_USER, kChoicesKey, name), value) << name;
  EXPECT_EQ(RegString(HKEY_CURRENT_USER, kChoicesKey, "Save"), "<missing>");  // the save folder follows the files

  // A new window shows them (its save folder is its own files').
  const std::string other = FreshFolder("remember-again");
  window = Open(other, {"b.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Checked(window, idFormatFirst + 4), BST_CHECKED);
  EXPECT_EQ(Checked(window, idFormatFirst), BST_UNCHECKED);
  EXPECT_EQ(WindowText(FindControl(window, idName)), "small_*");
  EXPECT_EQ(WindowText(FindControl(window, idSave)), other);
  EXPECT_EQ(Checked(window, idSizePercent), BST_CHECKED);
  EXPECT_EQ(Checked(window, idSizeOriginal), BST_UNCHECKED);
  EXPECT_EQ(WindowText(FindControl(window, idPercent)), "30");
  EXPECT_EQ(Checked(window, idOnlyShrink), BST_UNCHECKED);
  EXPECT_EQ(Checked(window, idStrip), BST_CHECKED);
  EXPECT_EQ(Checked(window, idCombine), BST_CHECKED);
  EXPECT_TRUE(IsWindowEnabled(FindControl(window, idCombine)));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(*p), 0);
}

TEST_F(Converter, ADamagedRememberedValueGivesItsDefault) {
  SetRegString(HKEY_CURRENT_USER, kChoicesKey, "Width", "12x");      // garbage
  SetRegString(HKEY_CURRENT_USER, kChoicesKey, "Percent", "0");      // out of range
  SetRegString(HKEY_CURRENT_USER, kChoicesKey, "SizeMode", "fit");   // kept
  SetRegString(HKEY_CURRENT_USER, kChoicesKey, "IconSizes", "64,8"); // not an icon size
  const DWORD number = 40;
  RegSetKeyValueA(HKEY_CURRENT_USER, kChoicesKey, "Quality", REG_DWORD, &number, sizeof number);  // wrong type
  const char binary[] = "\x01\x02";
  RegSetKeyValueA(HKEY_CURRENT_USER, kChoicesKey, "Pattern", REG_BINARY, binary, 2);
  SetRegString(HKEY_CURRENT_USER, kChoicesKey, "Height", std::string(10000, '7'));  // far too long
  SetRegString(HKEY_CURRENT_USER, kChoicesKey, "Strip", "yes");
  SetRegString(HKEY_CURRENT_USER, kChoicesKey, "Format", "16");      // JPEG XL: not written by this build

  const std::string src = FreshFolder("damaged-choices");
  Process* p = nullptr;
  HWND window = Open(src, {"a.bmp"}, &p);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Checked(window, idFormatFirst), BST_CHECKED);  // the first target
  EXPECT_EQ(Send(FindControl(window, idTrackBar), TBM_GETPOS), 100);
  EXPECT_EQ(WindowText(FindControl(window, idQualityPer)), "100 %");
  EXPECT_EQ(WindowText(FindControl(window, idName)), "*");
  EXPECT_EQ(Checked(window, idSizeFit), BST_CHECKED);
  EXPECT_EQ(WindowText(FindControl(window, idWidth)), "1920");
  EXPECT_EQ(WindowText(FindControl(window, idHeight)), "1080");
  EXPECT_EQ(WindowText(FindControl(window, idPercent)), "50");
  EXPECT_EQ(Checked(window, idStrip), BST_UNCHECKED);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Checked(window, idIconFirst + i), BST_CHECKED);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(*p), 0);
}

}  // namespace
}  // namespace pravik
