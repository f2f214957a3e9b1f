// Command ids of the converter window's controls (also used by the tests that
// drive the window from another process).
#pragma once

namespace pravik::win32 {

enum TControlId : int {
  idOnTop = 100,      // the "Always on top" switch
  idGroupFormat = 101,
  idFormatFirst = 110,  // r_Format items: idFormatFirst + item index (17 items)
  idPageControl = 130,
  idPageFirst = 131,    // the tab sheets: idPageFirst + page index (the Size sheet last, idPageSize)
  idPageSize = 135,
  idTrackBar = 140,
  idQualityPer = 141,
  idIconFirst = 150,    // chkIcon boxes: idIconFirst + box index (3 boxes)
  idName = 160,
  idCombine = 161,      // "Combine into one file", on the Rename sheet
  idSave = 170,
  idBrowse = 171,
  idStrip = 172,        // "Remove camera data and GPS", on the Save sheet
  idConvert = 180,
  idCancel = 181,
  idLabelCurrent = 190,
  idLabelTotal = 191,
  idLabelStatus = 192,
  idBarConversion = 195,
  idBarTotal = 196,
  idStatus = 197,
  idLink = 198,
  // The Size sheet. A spin box is an edit with an up-down control after it;
  // the static before an edit or combo box in z-order is its name.
  idSizeOriginal = 200,  // the three mode radios: consecutive ids
  idSizeFit = 201,
  idSizePercent = 202,
  idWidthLabel = 203,
  idWidth = 204,
  idWidthSpin = 205,
  idHeightLabel = 206,
  idHeight = 207,
  idHeightSpin = 208,
  idPercentLabel = 209,
  idPercent = 210,
  idPercentSpin = 211,
  idPresetLabel = 212,
  idPreset = 213,
  idOnlyShrink = 214,
  idSizeTimes = 215,  // the "×" between width and height
};

// The system menu's "Always on top" command (system menu ids keep the low four bits free).
inline constexpr unsigned kSysCmdOnTop = 0x0010;

inline constexpr wchar_t kWindowCaption[] = L"Pravik Image Converter";
inline constexpr wchar_t kWindowClass[] = L"PravikConvertWindow";

}  // namespace pravik::win32
