// The Windows edition's readers over the system's own drawing and imaging:
// HEIC and AVIF through the Windows Imaging Component (present when the
// system has its HEIF Image Extensions and AV1 Video Extension; without them
// a file fails with a reason naming what to install), and Windows metafiles
// (WMF, EMF) played with GDI.
#pragma once

namespace pravik {
class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
}  // namespace pravik

namespace pravik::win32 {

// Fills the codec table's read slots for HEIC and AVIF (where this build has
// no reader of its own) and for WMF and EMF. Call once at start-up, before
// any file is read.
void InstallWindowsReaders();

// The read steps themselves (codec table signature).
void WicRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void GdiMetafileRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);

}  // namespace pravik::win32
