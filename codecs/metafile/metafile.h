// Windows metafiles (WMF, EMF): drawing records that only Windows draws
// faithfully. Recognised everywhere; the Windows edition plays them with GDI
// (platform/win32 fills the read slots at start-up), other builds fail them
// with a reason that says so.
#pragma once

#include <cstdint>
#include <vector>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Content tests: a placeable WMF (key 9AC6CDD7) or a plain one (header of 9
// words, type 1 or 2); an EMF header record with its " EMF" signature. The
// position is kept.
bool IEWMFTryStream(TStream& stream);
bool IEEMFTryStream(TStream& stream);

// The load step of builds that cannot draw metafiles.
void MetafileNotDrawnHere(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                          bool preview);

// A metafile as the system's player may be handed it. The player trusts the
// record sizes and the header's size fields, and it draws a placeable WMF
// that sets no window at one logical unit per pixel; so Bits holds whole
// records only, ending with an end record, a header whose sizes agree with
// them, and, in a placeable WMF that sets no window extent, the window of its
// bounding box.
struct TMetafilePlay {
  bool Enhanced = false;            // EMF; else a plain WMF (the placeable header taken off)
  std::vector<std::uint8_t> Bits;
  bool Placeable = false;           // the bounding box below, in the file's logical units
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int UnitsPerInch = 0;
  bool WindowAdded = false;         // the bounding box set the window
  const char* Damage = nullptr;     // records left out (the file is cut short or broken there); null when whole
};

// Null when the file can be played (what was left out is in play.Damage),
// else the reason it cannot.
const char* IEMetafileForPlay(std::vector<std::uint8_t> file, TMetafilePlay& play);

}  // namespace pravik
