// EXIF in TIFF form: the camera tags of a main directory with its EXIF, GPS
// and interoperability sub-directories, read into the record and written from
// it, and the EXIF block of JPEG files ("Exif", 0, 0, then a little TIFF).
//
// Every tag read is kept in EXIF_TAGS as it was (little-endian values; the id
// is the directory's number << 16 | the tag), so tags without a field of
// their own, signed values and maker notes travel unchanged. The record's
// fields are filled too; on writing, a field that still holds what its stored
// tag says writes the stored tag, a changed field writes the new value, and a
// cleared field writes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "imageio/base/params.h"

namespace pravik {

class TIEBitmap;
class TTIFFDirWriter;
class TTIFFEnv;

// Directory numbers in EXIF_TAGS ids.
enum TExifDir : std::uint32_t {
  edMain = 0, edExif = 1, edGps = 2, edInterop = 3, edThumbnail = TIOParamsVals::kStoredThumbnailDir
};
constexpr std::uint32_t ExifTagId(TExifDir dir, std::uint16_t tag) { return std::uint32_t(dir) << 16 | tag; }

// Reads the camera tags of main directory `dir` and its sub-directories into
// the record (the resolution group only as stored tags and
// EXIF_RESOLUTIONUNIT: DPIX and DPIY are the reader's). Sets EXIF_HASEXIF when
// there is an EXIF or GPS sub-directory.
void TIFFReadExifTags(TTIFFEnv& dir, TIOParamsVals& params);

// Adds the record's EXIF tags to a main directory being written: description,
// resolution group (from DPIX / DPIY, inches), camera tags, and the EXIF and
// GPS sub-directories. Used when EXIF_HASEXIF is set, in place of the plain
// description and resolution tags.
void TIFFWriteExifTags(TTIFFDirWriter& dir, const TIOParamsVals& params);

// The EXIF block of the record (empty without EXIF_HASEXIF), at most
// maxBytes long: the thumbnail, then the bulkiest stored tags, are left out
// until it fits.
std::vector<std::uint8_t> SaveEXIFToStandardBuffer(const TIOParamsVals& params, std::int64_t maxBytes);

// Parses an EXIF block into the record: fields, stored tags, EXIF_HASEXIF,
// the thumbnail into EXIF_THUMBNAIL (as stored), and EXIF_RESOLUTIONUNIT with
// the block's own resolutions. False, record unchanged, when data is not an
// EXIF block.
bool LoadEXIFFromStandardBuffer(const std::uint8_t* data, std::int64_t size, TIOParamsVals& params);

// The same for the bare TIFF form that WebP, HEIF and JPEG XL files carry
// (a leading "Exif", 0, 0 is taken too).
bool LoadEXIFFromTIFFData(const std::uint8_t* data, std::int64_t size, TIOParamsVals& params);

// What a picture file carries besides its pixels, in the forms the formats
// that keep them as blobs use (WebP chunks, HEIF items, JPEG XL boxes): EXIF
// as a bare TIFF, XMP text, the ICC profile.
struct TIECarried {
  std::vector<std::uint8_t> Exif, Xmp, Icc;
};
// For a writer: the record's EXIF (when EXIF_HASEXIF), XMP, and the profile
// when it is valid and not already in the pixels.
TIECarried IECarriedOf(const TIOParamsVals& params);
// For a reader: into the record (any part may be empty).
void IETakeCarried(TIOParamsVals& params, const TIECarried& carried);
// The bare TIFF of a HEIF Exif item or a JPEG XL Exif box, which start with
// the offset of the TIFF header (big-endian, 4 bytes); empty when it points
// outside.
std::vector<std::uint8_t> IEExifAfterOffset(const std::vector<std::uint8_t>& item);

// The block's resolution in dots per inch (unit 3 counts centimetres), or
// false when it has none.
bool ExifBlockResolution(const TIOParamsVals& params, double& dpiX, double& dpiY);

}  // namespace pravik
