/*
 * Backs the engine's ports with Win32 calls: clipboard text is read and cleared through an open
 * that retries, message boxes get the window as owner only while it is visible, and the message
 * loops let the main window handle dialog keys and stop on WM_QUIT or on a termination request.
 * Remembered choices are kept as strings under the current user's key.
 */
#include "platform/win32/ports.h"

#include <cstring>
#include <cwchar>

#include "platform/win32/text.h"

namespace pravik::win32 {

namespace {

// The extension that wrote the handoff may hold the clipboard a moment longer.
bool OpenClipboardSoon() {
  // Up to 50 tries 10 ms apart, so about half a second before giving up.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

std::string TClipboard::GetTextBlock() {
  if (!OpenClipboardSoon()) return {};
  std::string text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (auto block = static_cast<const char*>(GlobalLock(data))) {
      size_t size = GlobalSize(data);
      // strnlen stops at GlobalSize, so a block without a zero byte is not read past its end; the
      // ANSI bytes go through wide characters to the ports' UTF-8.
      text = Narrow(Widen(std::string_view(block, strnlen(block, size)), CP_ACP));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void TClipboard::Clear() {
  if (!OpenClipboardSoon()) return;
  EmptyClipboard();
  CloseClipboard();
}

int TMessageBoxes::ShowMessage(const std::string& text, const std::string& caption, int flags) {
  HWND owner = owner_ != nullptr && IsWindowVisible(owner_) ? owner_ : nullptr;
  return ::MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), static_cast<UINT>(flags));
}

bool TApplication::Dispatch(MSG& msg) {
  if (msg.message == WM_QUIT) return false;
  // IsDialogMessageW takes keys such as Tab for the main window; only what it does not take is
  // translated and dispatched.
  if (main_ == nullptr || !IsDialogMessageW(main_, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  // Empties the queue without waiting; a WM_QUIT met here stops the drain and marks termination,
  // so Run stops too.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!Dispatch(msg)) {
      terminated_ = true;
      break;
    }
  }
}

void TApplication::Run() {
  MSG msg;
  while (!terminated_) {
    // 0 means WM_QUIT and -1 an error; both end the loop.
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    Dispatch(msg);
  }
}

void TApplication::OnException() {
  // The handler itself must not raise: that would end the program without
  // its finishing steps.
  try {
    if (onException_) {
      onException_();
      return;
    }
  } catch (...) {
  }
  // Reached when no handler is set or when the handler threw.
  terminated_ = true;
}


std::optional<std::string> TRegistrySettings::Read(const std::string& key) {
  const std::wstring name = Widen(key);
  // Our values are short: a longer one is not ours and is not read whole.
  constexpr DWORD kMaxBytes = 4096;
  DWORD bytes = 0;
  // The first call only asks for the size in bytes, terminating zero included.
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes > kMaxBytes)
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // Trims at the first zero, dropping the terminator and the spare element.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return Narrow(text);
}

void TRegistrySettings::Write(const std::string& key, const std::string& value) {
  const std::wstring name = Widen(key), text = Widen(value);
  // The size counts the terminating zero.
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name.c_str(), REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace pravik::win32
