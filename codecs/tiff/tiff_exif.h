// EXIF in TIFF form: the camera tags of a main directory with its EXIF and
// GPS sub-directories, read into the record and written from it, and the
// EXIF block of JPEG files ("Exif", 0, 0, then a little TIFF file).
#pragma once

#include <cstdint>
#include <vector>

namespace pravik {

class TIOParamsVals;
class TTIFFDirWriter;

// Adds the record's EXIF tags to a main directory being written: the
// description, resolution group and camera tags of the main directory, and
// the EXIF and GPS sub-directories. Used when EXIF_HASEXIF is set, in place of
// the plain ImageDescription and resolution tags.
void TIFFWriteExifTags(TTIFFDirWriter& dir, const TIOParamsVals& params);

}  // namespace pravik
