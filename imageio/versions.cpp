/*
 * Builds the list of codec libraries with their version strings, taken from each library's header
 * macros when this file is compiled. libjpeg-turbo is reported with its libjpeg interface level
 * when its macro is defined, and plain libjpeg otherwise.
 */
#include "imageio/versions.h"

#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

namespace pravik {

namespace {

// 2001005 -> "2.1.5", the way libjpeg-turbo numbers its releases.
std::string Dotted(long number, long major, long minor) {
  // Tracing Dotted(2001005, 1000000, 1000): 2001005/1000000 = 2, 2001005/1000 = 2001 and 2001 %
  // 1000 = 1, 2001005 % 1000 = 5, giving "2.1.5".
  return std::to_string(number / major) + "." + std::to_string(number / minor % (major / minor)) + "." +
         std::to_string(number % minor);
}

}  // namespace

std::vector<TIELibraryVersion> IELibraryVersions() {
  std::vector<TIELibraryVersion> v;
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  v.push_back({"libjpeg-turbo", Dotted(LIBJPEG_TURBO_VERSION_NUMBER, 1000000, 1000) + " (libjpeg " +
                                    std::to_string(JPEG_LIB_VERSION / 10) + "." +
                                    std::to_string(JPEG_LIB_VERSION % 10) + " interface)"});
#else
  // JPEG_LIB_VERSION 80 gives "8.0".
  v.push_back({"libjpeg", std::to_string(JPEG_LIB_VERSION / 10) + "." + std::to_string(JPEG_LIB_VERSION % 10)});
#endif
  v.push_back({"libpng", PNG_LIBPNG_VER_STRING});
  v.push_back({"zlib", ZLIB_VERSION});
  // LCMS_VERSION 2160 gives "2.16": 2160/1000 = 2, and 2160%1000 = 160, divided by 10, gives 16.
  v.push_back({"Little CMS", std::to_string(LCMS_VERSION / 1000) + "." + std::to_string(LCMS_VERSION % 1000 / 10)});
  return v;
}

}  // namespace pravik
