// The save folder's browse dialog: the shell's folder dialog with the status
// text "Select folder" and a "New folder..." button that asks, under the
// prompt "Create folder in", for the name of a folder to create in the one
// selected.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace pravik::win32 {

// Starts at start (when it names a folder); returns the folder chosen, or
// nothing when the user cancelled.
std::optional<std::wstring> BrowseForFolder(HWND owner, const std::wstring& start);

// Ids of the dialog's own controls, for tests that drive it.
inline constexpr int kNewFolderButtonId = 0x5A01;
inline constexpr int kNewFolderEditId = 0x5A02;

}  // namespace pravik::win32
