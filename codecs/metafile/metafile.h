// Windows metafiles (WMF, EMF): drawing records that only Windows draws
// faithfully. Recognised everywhere; the Windows edition plays them with GDI
// (platform/win32 fills the read slots at start-up), other builds fail them
// with a reason that says so.
#pragma once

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

}  // namespace pravik
