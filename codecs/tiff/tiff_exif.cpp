#include "codecs/tiff/tiff_exif.h"

#include "codecs/tiff/tiff_dirwrite.h"
#include "imageio/base/params.h"

namespace pravik {

void TIFFWriteExifTags(TTIFFDirWriter& dir, const TIOParamsVals& params) {
  dir.Ascii(270, params.EXIF_IMAGEDESCRIPTION);
  if (params.EXIF_XRESOLUTION() > 0) dir.Rational(282, std::vector<double>{params.EXIF_XRESOLUTION()});
  if (params.EXIF_YRESOLUTION() > 0) dir.Rational(283, std::vector<double>{params.EXIF_YRESOLUTION()});
  dir.Short(296, {2});
}

}  // namespace pravik
