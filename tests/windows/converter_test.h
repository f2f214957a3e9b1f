// Driving PravikConvert.exe from another process: starting it, finding its
// window and controls, making bitmaps to convert and reading them back.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/control_ids.h"
#include "tests/windows/win_test.h"

namespace pravik::wintest {

// A null handle and an id of 0 mean the program was not started; WaitForExit closes the handle and
// sets it back to null.
struct Process {
  HANDLE handle = nullptr;
  DWORD id = 0;
};

// The path is quoted so that spaces in it keep it one argument. CreateProcessA may write into its
// command line, so a mutable buffer is passed. The thread handle is closed at once and the process
// handle is kept for WaitForExit; on failure the returned Process is empty.
inline Process StartProgram(const std::string& path) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::string commandLine = "\"" + path + "\"";
  Process p;
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    p.handle = info.hProcess;
    p.id = info.dwProcessId;
  }
  return p;
}

// The exit code, or -1 when the process still runs after the time (it is then ended).
inline int WaitForExit(Process& p, int milliseconds = 20000) {
  // -2 means never started, which a caller can tell apart from the -1 of a timeout.
  if (p.handle == nullptr) return -2;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(p.handle, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0) {
    GetExitCodeProcess(p.handle, &code);
  } else {
    // The 99 is not returned: code is still -1 here because GetExitCodeProcess was not called.
    TerminateProcess(p.handle, 99);
    WaitForSingleObject(p.handle, 5000);
  }
  // Closed and nulled, so a second call on the same Process returns -2.
  CloseHandle(p.handle);
  p.handle = nullptr;
  return static_cast<int>(code);
}

// Walks every top-level window with the converter's class and caption, each FindWindowExW call
// continuing after the previous match, and keeps the last one that passes. A process of 0 accepts
// any owner, and visible false also accepts hidden windows.
inline HWND FindConverterWindow(DWORD process, bool visible = true) {
  HWND found = nullptr;
  for (HWND hwnd = FindWindowW(win32::kWindowClass, win32::kWindowCaption); hwnd != nullptr;
       hwnd = FindWindowExW(nullptr, hwnd, win32::kWindowClass, win32::kWindowCaption)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if ((process == 0 || pid == process) && (!visible || IsWindowVisible(hwnd))) found = hwnd;
  }
  return found;
}

inline HWND WaitForConverterWindow(DWORD process, int milliseconds = 20000) {
  HWND found = nullptr;
  // The predicate stores each lookup in found, so the result of the last poll is returned, or
  // nullptr if no window appeared in time.
  WaitFor([&] { return (found = FindConverterWindow(process)) != nullptr; }, milliseconds);
  return found;
}

// A control anywhere below the window (tab sheets hold some of them).
inline HWND FindControl(HWND window, int id) {
  for (HWND child : Children(window))
    if (GetDlgCtrlID(child) == id) return child;
  return nullptr;
}

// A control's place and size in its parent's client area.
inline RECT PlaceInParent(HWND control) {
  RECT rc;
  GetWindowRect(control, &rc);
  // Treats the RECT as two POINTs and maps both corners from screen coordinates to the parent's
  // client coordinates.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

inline LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  // If the call times out or the target hangs, result stays 0, so a stuck converter yields 0 after
  // at most 10 seconds instead of blocking the test.
  SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, &result);
  return static_cast<LRESULT>(result);
}

// Presses a button without waiting for what it starts (a batch, a modal box).
inline void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

inline void SetText(HWND control, const std::string& text) {
  // Sent as ANSI text; the system converts WM_SETTEXT text for a Unicode window.
  SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 10000,
                      nullptr);
}

// The captions of a tab control in another process: read through a buffer
// made in that process.
inline std::vector<std::string> TabCaptions(HWND tabs) {
  std::vector<std::string> captions;
  DWORD pid = 0;
  GetWindowThreadProcessId(tabs, &pid);
  // TCM_GETITEMW writes through pointers that must be valid in the control's own process, so the
  // item and its buffer are placed there. If the process can't be opened, the single "<not
  // opened>" entry stands in for the list.
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (process == nullptr) return {"<not opened>"};
  struct Remote {
    TCITEMW item;
    wchar_t text[64];
  };
  // One block holds both the item and its text, so pszText can name remote->text, an address in
  // the other process that is never dereferenced here.
  auto* remote = static_cast<Remote*>(VirtualAllocEx(process, nullptr, sizeof(Remote), MEM_COMMIT, PAGE_READWRITE));
  const int count = static_cast<int>(Send(tabs, TCM_GETITEMCOUNT));
  for (int i = 0; remote != nullptr && i < count; ++i) {
    Remote local = {};
    local.item.mask = TCIF_TEXT;
    local.item.pszText = remote->text;
    local.item.cchTextMax = 64;
    // Rewritten each round so that the mask, text pointer and buffer size are fresh before every
    // query.
    WriteProcessMemory(process, remote, &local, sizeof local, nullptr);
    Send(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote));
    ReadProcessMemory(process, remote, &local, sizeof local, nullptr);
    // Forces a terminator in case a caption fills all 64 characters.
    local.text[63] = 0;
    char narrow[256] = {};
    // At most 63 wide characters, at up to 3 UTF-8 bytes each, is 189 bytes plus the null, which
    // fits in 256.
    WideCharToMultiByte(CP_UTF8, 0, local.text, -1, narrow, sizeof narrow, nullptr, nullptr);
    captions.push_back(narrow);
  }
  if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return captions;
}

// Brings a tab forward as a click does (the control tells its window).
inline void ChooseTab(HWND tabs, const std::string& caption) {
  // Every tab with a matching caption is sent the message, so with duplicate captions the last one
  // ends up chosen.
  const std::vector<std::string> captions = TabCaptions(tabs);
  for (size_t i = 0; i < captions.size(); ++i)
    if (captions[i] == caption) Send(tabs, TCM_SETCURFOCUS, i);
}

// The name a screen reader gets for a control without text of its own: the
// static right before it in z-order.
inline std::string LabelOf(HWND control) {
  // Falls back to "<no label>" when the control is first among its siblings or the one before it
  // is not a Static.
  HWND before = GetWindow(control, GW_HWNDPREV);
  return before != nullptr && ClassName(before) == "Static" ? WindowText(before) : "<no label>";
}

// The name MSAA gives a window's client object.
inline std::string AccessibleName(HWND hwnd) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&object))))
    return "<no object>";
  // CHILDID_SELF asks for the name of the object itself rather than one of its children.
  VARIANT self = {};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::string text = "<no name>";
  if (object->get_accName(self, &name) == S_OK && name != nullptr) {
    char narrow[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
    text = narrow;
    SysFreeString(name);
  }
  object->Release();
  return text;
}

inline std::vector<std::string> ComboItems(HWND combo) {
  std::vector<std::string> items;
  const int count = static_cast<int>(Send(combo, CB_GETCOUNT));
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    // CB_GETLBTEXT takes no buffer size, so the length is checked first. Any item of 128 or more
    // characters replaces the whole result with the one "<too long>" marker.
    if (Send(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i)) >= 128) return {"<too long>"};
    Send(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    char narrow[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    items.push_back(narrow);
  }
  return items;
}

// ---- 24-bit bitmaps --------------------------------------------------------------------------

struct Pixels {
  // The defaulted == compares size and every byte, so a read-back bitmap can be checked directly
  // against the Pattern it came from.
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgr;  // rows top-down, 3 bytes a pixel
  bool operator==(const Pixels&) const = default;
};

// Each channel is a different function of x, y and seed, wrapped to 8 bits. For x=1, y=2, seed=1:
// blue 8, green 13, red (1^2)+11=14.
inline Pixels Pattern(int width, int height, int seed) {
  Pixels p{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &p.bgr[(static_cast<size_t>(y) * width + x) * 3];
      px[0] = static_cast<std::uint8_t>(x * 7 + seed);
      px[1] = static_cast<std::uint8_t>(y * 5 + seed * 3);
      px[2] = static_cast<std::uint8_t>((x ^ y) + seed * 11);
    }
  return p;
}

inline void WriteBmp(const std::string& path, const Pixels& p) {
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, and (15+3)&~3 = 16.
  const int stride = (p.width * 3 + 3) & ~3;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(stride) * p.height;
  // 54 bytes is the 14-byte file header plus the 40-byte info header. Fields left unwritten stay
  // zero, including compression at 30 (uncompressed) and the row padding.
  std::string data(54 + imageSize, '\0');
  auto put16 = [&](size_t at, std::uint16_t v) { memcpy(&data[at], &v, 2); };
  auto put32 = [&](size_t at, std::uint32_t v) { memcpy(&data[at], &v, 4); };
  data[0] = 'B';
  data[1] = 'M';
  put32(2, static_cast<std::uint32_t>(data.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(p.width));
  put32(22, static_cast<std::uint32_t>(p.height));
  put16(26, 1);
  put16(28, 24);
  put32(34, imageSize);
  // A positive height means bottom-up storage, so top-down row y is written to stored row
  // height-1-y.
  for (int y = 0; y < p.height; ++y)
    memcpy(&data[54 + static_cast<size_t>(p.height - 1 - y) * stride], &p.bgr[static_cast<size_t>(y) * p.width * 3],
           static_cast<size_t>(p.width) * 3);
  WriteFile(path, data);
}

// Reads an uncompressed 24-bit bitmap (either row order); empty for anything else.
inline Pixels ReadBmp24(const std::string& path) {
  const std::string data = ReadFile(path);
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return {};
  auto get16 = [&](size_t at) {
    std::uint16_t v;
    memcpy(&v, &data[at], 2);
    return v;
  };
  auto get32 = [&](size_t at) {
    std::int32_t v;
    memcpy(&v, &data[at], 4);
    return v;
  };
  const std::int32_t offset = get32(10), width = get32(18), rawHeight = get32(22);
  // Accepts only 24 bits per pixel, compression 0, a positive width and a non-zero height; a
  // negative height marks top-down rows.
  if (get16(28) != 24 || get32(30) != 0 || width <= 0 || rawHeight == 0) return {};
  const int height = rawHeight < 0 ? -rawHeight : rawHeight;
  const int stride = (width * 3 + 3) & ~3;
  // Makes sure the padded pixel rows fit in the file before copying: width 5 and height 2 need
  // offset + 32 bytes.
  if (data.size() < static_cast<size_t>(offset) + static_cast<size_t>(stride) * height) return {};
  Pixels p{width, height, std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    // Maps output row y to the stored row for either order, so Pixels always comes out top-down.
    const int stored = rawHeight > 0 ? height - 1 - y : y;
    memcpy(&p.bgr[static_cast<size_t>(y) * width * 3], &data[offset + static_cast<size_t>(stored) * stride],
           static_cast<size_t>(width) * 3);
  }
  return p;
}

}  // namespace pravik::wintest
