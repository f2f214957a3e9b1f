#include "platform/win32/folder_dialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include <vector>

namespace pravik::win32 {

namespace {

constexpr wchar_t kStatusText[] = L"Select folder";
constexpr wchar_t kNewFolderCaption[] = L"New folder...";
constexpr wchar_t kPrompt[] = L"Create folder in";

struct TBrowseState {
  std::wstring start;
  std::wstring current;  // the folder selected now ("" for a place that is not one)
  std::wstring created;  // the folder last made with "New folder...", in the folder parent
  std::wstring parent;
  HWND newFolder = nullptr;
};

// ---- the name prompt: a small dialog built in memory ----------------------------------------

// Appends the pieces of an in-memory dialog template (words, aligned as the
// format asks).
class TTemplate {
 public:
  void Dialog(DWORD style, short items, short cx, short cy, const wchar_t* title) {
    Dword(style);
    Dword(0);  // extended style
    Word(static_cast<WORD>(items));
    Word(0), Word(0), Word(static_cast<WORD>(cx)), Word(static_cast<WORD>(cy));
    Word(0), Word(0);  // no menu, the standard class
    Text(title);
    Word(8);  // DS_SETFONT: point size, then the face
    Text(L"MS Shell Dlg");
  }
  void Item(WORD cls, DWORD style, short x, short y, short cx, short cy, WORD id, const wchar_t* text) {
    while (words_.size() % 2 != 0) words_.push_back(0);  // items start on a DWORD
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<WORD>(x)), Word(static_cast<WORD>(y)), Word(static_cast<WORD>(cx)), Word(static_cast<WORD>(cy));
    Word(id);
    Word(0xFFFF), Word(cls);
    Text(text);
    Word(0);  // no creation data
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Word(WORD w) { words_.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void Text(const wchar_t* s) {
    for (; *s != 0; ++s) Word(static_cast<WORD>(*s));
    Word(0);
  }
  std::vector<WORD> words_;
};

constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

struct TPrompt {
  std::wstring folder;  // where the new folder goes
  std::wstring name;    // what the user typed
};

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* prompt = reinterpret_cast<TPrompt*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      prompt = reinterpret_cast<TPrompt*>(lParam);
      SetDlgItemTextW(dialog, 100, (std::wstring(kPrompt) + L" " + prompt->folder).c_str());
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        wchar_t text[MAX_PATH] = {};
        GetDlgItemTextW(dialog, kNewFolderEditId, text, MAX_PATH);
        prompt->name = text;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// Asks for a name and creates that folder in the one selected, then selects it.
void CreateFolderHere(HWND dialog, TBrowseState& state) {
  if (state.current.empty()) return;
  TTemplate t;
  t.Dialog(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 4, 220, 70,
           kNewFolderCaption);
  t.Item(kStatic, SS_LEFT | SS_PATHELLIPSIS, 7, 7, 206, 10, 100, kPrompt);
  t.Item(kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 22, 206, 14, kNewFolderEditId, L"");
  t.Item(kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 109, 47, 50, 14, IDOK, L"OK");
  t.Item(kButton, BS_PUSHBUTTON | WS_TABSTOP, 163, 47, 50, 14, IDCANCEL, L"Cancel");
  TPrompt prompt{state.current, L""};
  if (DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), dialog, PromptProc,
                              reinterpret_cast<LPARAM>(&prompt)) != IDOK)
    return;
  // A name, not a path: a separator would create the folder somewhere else.
  if (prompt.name.empty() || prompt.name.find_first_of(L"\\/:") != std::wstring::npos) return;
  std::wstring path = state.current;
  if (path.back() != L'\\') path += L'\\';
  path += prompt.name;
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    MessageBoxW(dialog, (L"Cannot create folder " + path).c_str(), L"Error", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Tell the tree, then select the new folder. A tree that does not show it
  // yet leaves the selection where it was: the dialog's result then still
  // takes the new folder (see BrowseForFolder).
  SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr);
  state.parent = state.current;
  state.created = path;
  SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
}

LRESULT CALLBACK DialogSubclass(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                DWORD_PTR data) {
  if (message == WM_COMMAND && LOWORD(wParam) == kNewFolderButtonId && HIWORD(wParam) == BN_CLICKED) {
    CreateFolderHere(dialog, *reinterpret_cast<TBrowseState*>(data));
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(dialog, DialogSubclass, id);
  return DefSubclassProc(dialog, message, wParam, lParam);
}

// The button sits at the left of the dialog's OK button, as tall as it.
void AddNewFolderButton(HWND dialog, TBrowseState& state) {
  HWND ok = GetDlgItem(dialog, IDOK);
  RECT r{};
  GetWindowRect(ok, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  RECT client{};
  GetClientRect(dialog, &client);
  const int width = (r.right - r.left) + 16;
  state.newFolder = CreateWindowExW(0, WC_BUTTONW, kNewFolderCaption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                    client.left + 8, r.top, width, r.bottom - r.top,
                                    dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNewFolderButtonId)),
                                    GetModuleHandleW(nullptr), nullptr);
  SendMessageW(state.newFolder, WM_SETFONT, SendMessageW(ok, WM_GETFONT, 0, 0), TRUE);
  EnableWindow(state.newFolder, !state.current.empty());
}

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM lParam, LPARAM data) {
  auto& state = *reinterpret_cast<TBrowseState*>(data);
  switch (message) {
    case BFFM_INITIALIZED:
      SendMessageW(dialog, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(kStatusText));
      AddNewFolderButton(dialog, state);
      SetWindowSubclass(dialog, DialogSubclass, 1, reinterpret_cast<DWORD_PTR>(&state));
      if (!state.start.empty()) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(state.start.c_str()));
      break;
    case BFFM_SELCHANGED: {
      wchar_t path[MAX_PATH] = {};
      state.current = SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path) ? path : L"";
      if (state.newFolder != nullptr) EnableWindow(state.newFolder, !state.current.empty());
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace

std::optional<std::wstring> BrowseForFolder(HWND owner, const std::wstring& start) {
  TBrowseState state;
  state.start = start;
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  // The status line carries the text; the classic dialog has one (the newer
  // style has none) and takes our own new-folder button.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&state);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen == nullptr) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(chosen, path) != 0;
  CoTaskMemFree(chosen);
  if (!ok) return std::nullopt;
  // OK right after "New folder...", with the selection still on the folder
  // it was made in: the user means the new one.
  if (!state.created.empty() && _wcsicmp(path, state.parent.c_str()) == 0) return state.created;
  return std::wstring(path);
}

}  // namespace pravik::win32
