// Pieces shared by the JPEG reader, writer and metadata steps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "imageio/base/paramtypes.h"

namespace pravik {

class TIOParamsVals;
class TIEMarkerList;
class TIEBitmap;
class TStream;
struct TProgressRec;

namespace jpegio {

class Compressor;

J_DCT_METHOD JpegDctMethod(TIOJPEGDctMethod method);

// The XMP packet header in an APP1 marker: the namespace identifier and a zero.
inline constexpr char kXMPHeader[] = "http://ns.adobe.com/xap/1.0/";  // + its terminating zero
inline constexpr int kXMPHeaderLength = 29;

// True when an APP1 marker's data holds an XMP packet.
bool IsXMPMarker(const std::uint8_t* data, int length);

// The record's resolution as the JFIF header carries it (dots per inch).
void SetDensity(jpeg_compress_struct& ci, const TIOParamsVals& params);

// The list's application and comment markers in its order (not the Adobe
// marker, which libjpeg writes itself; not the list's profile chunks when
// profile holds the ones to write), then the profile's APP2 chunks. False on
// a libjpeg error (its text in c.err).
bool WriteMarkers(Compressor& c, const TIEMarkerList& markers, const std::vector<std::vector<std::uint8_t>>& profile);

}  // namespace jpegio

// The EXIF fields from the first APP1 marker holding an EXIF block (DPIX and
// DPIY from it when the JFIF header gave only an aspect), IPTC_INFO from the
// first APP13 marker that parses, XMP_INFO from the first APP1 marker holding
// XMP.
void JpegLoadMetadata(TIOParamsVals& params);

// The marker updates the save sequence makes before the writer: the
// resolution in the Photoshop APP13 block, the IPTC block, the EXIF block
// (rebuilt from the record in place of the one read), the XMP block.
void JpegUpdateResolutionBlock(TIOParamsVals& params);
void JpegStoreIPTC(TIOParamsVals& params);
void JpegStoreEXIF(TIOParamsVals& params);
void JpegStoreXMP(TIOParamsVals& params);
// All four, for a picture of width x height (the EXIF size fields).
void JpegStoreRecordMarkers(TIOParamsVals& params, int width, int height);


}  // namespace pravik
