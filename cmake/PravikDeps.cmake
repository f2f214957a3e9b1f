# The codec libraries libpravik links. Natively they come from Debian's -dev
# packages; for the Windows cross-build from the prefix that
# cmake/windows-deps.sh fills (PRAVIK_WINDEPS_PREFIX).
add_library(pravik_deps INTERFACE)

if(CMAKE_CROSSCOMPILING AND WIN32)
  set(PRAVIK_WINDEPS_PREFIX "$ENV{HOME}/.cache/pravik-windeps" CACHE PATH
      "Prefix holding the Windows builds of the codec libraries")
  list(PREPEND CMAKE_FIND_ROOT_PATH "${PRAVIK_WINDEPS_PREFIX}")
  list(PREPEND CMAKE_PREFIX_PATH "${PRAVIK_WINDEPS_PREFIX}")
  if(NOT EXISTS "${PRAVIK_WINDEPS_PREFIX}/stamps")
    message(FATAL_ERROR "No Windows codec libraries in ${PRAVIK_WINDEPS_PREFIX}: "
                        "run cmake/windows-deps.sh first")
  endif()
  # The prefix holds static builds only; openjpeg.h declares its functions
  # dllimport on Windows unless told the library is static.
  target_compile_definitions(pravik_deps INTERFACE OPJ_STATIC)
  # Their headers are third-party like /usr/include natively: no warnings from them.
  target_include_directories(pravik_deps SYSTEM INTERFACE "${PRAVIK_WINDEPS_PREFIX}/include")
endif()

find_package(ZLIB REQUIRED)
target_link_libraries(pravik_deps INTERFACE ZLIB::ZLIB)

# libjpeg (the 6.2 interface of libjpeg-turbo) and libpng 1.6. The Find modules
# honour CMAKE_FIND_ROOT_PATH, so the same lines find the Windows prefix's
# static builds.
find_package(JPEG REQUIRED)
find_package(PNG 1.6 REQUIRED)
target_link_libraries(pravik_deps INTERFACE PNG::PNG JPEG::JPEG)

# OpenJPEG 2.5 (its header folder is versioned; an older package may sit beside it).
find_path(OPENJPEG_INCLUDE_DIR openjpeg.h PATH_SUFFIXES openjpeg-2.5 REQUIRED)
find_library(OPENJPEG_LIBRARY NAMES openjp2 libopenjp2 REQUIRED)
target_include_directories(pravik_deps INTERFACE ${OPENJPEG_INCLUDE_DIR})
target_link_libraries(pravik_deps INTERFACE ${OPENJPEG_LIBRARY})
# libdeflate compresses the PNG image data; its library is libdeflate natively
# and in the Windows prefix (windows-deps.sh installs it under that name).
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY NAMES deflate libdeflate REQUIRED)
target_include_directories(pravik_deps INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(pravik_deps INTERFACE ${LIBDEFLATE_LIBRARY})

find_path(LCMS2_INCLUDE_DIR lcms2.h REQUIRED)
find_library(LCMS2_LIBRARY NAMES lcms2 liblcms2 REQUIRED)
target_include_directories(pravik_deps INTERFACE ${LCMS2_INCLUDE_DIR})
target_link_libraries(pravik_deps INTERFACE ${LCMS2_LIBRARY})

find_package(Threads REQUIRED)
target_link_libraries(pravik_deps INTERFACE Threads::Threads)

# Today's formats: libwebp (with its mux and demux parts), libheif (HEIC and
# AVIF), libavif (AVIF sequences) and libjxl. Natively every one is required;
# the Windows prefix may lack some, and those codecs are then left out of the
# build (their slots say "... support is not built"). PRAVIK_HAVE_<NAME> tells
# the code which are in.
function(pravik_optional_codec name header)
  set(libs ${ARGN})
  find_path(${name}_INCLUDE_DIR ${header} PATH_SUFFIXES gdcm-3.0)
  set(found ${name}_INCLUDE_DIR)
  set(paths)
  foreach(lib ${libs})
    find_library(${name}_${lib}_LIBRARY NAMES ${lib} lib${lib})
    if(NOT ${name}_${lib}_LIBRARY)
      set(found OFF)
    endif()
    list(APPEND paths ${${name}_${lib}_LIBRARY})
  endforeach()
  if(NOT ${name}_INCLUDE_DIR)
    set(found OFF)
  endif()
  if(found)
    target_include_directories(pravik_deps INTERFACE ${${name}_INCLUDE_DIR})
    # A library that loads on demand is linked by its module only.
    set(PRAVIK_LIBS_${name} ${paths} PARENT_SCOPE)
    if(NOT (PRAVIK_CODEC_MODULES AND name IN_LIST PRAVIK_MODULE_CODECS))
      target_link_libraries(pravik_deps INTERFACE ${paths})
    endif()
    target_compile_definitions(pravik_deps INTERFACE PRAVIK_HAVE_${name}=1)
    set(PRAVIK_HAVE_${name} ON PARENT_SCOPE)
  elseif(NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "${name} development files missing: run scripts/setup.sh")
  else()
    message(STATUS "${name}: not in the Windows prefix, its codec is left out")
    set(PRAVIK_HAVE_${name} OFF PARENT_SCOPE)
  endif()
endfunction()
# The ones large enough to load on demand (see CMakeLists.txt).
set(PRAVIK_MODULE_CODECS VIDEO HEIF AVIFS JXL RAW DICOM)
pravik_optional_codec(WEBP webp/encode.h webpmux webpdemux webp)
# libde265 and dav1d too: their pictures are taken straight from them.
pravik_optional_codec(HEIF libheif/heif.h heif de265 dav1d)
# AVIF image sequences, which libheif does not read: libavif (AV1 through
# dav1d). The Windows edition reads AVIF through the platform's
# codecs and has no libavif: a sequence fails there as a file libheif cannot
# read.
pravik_optional_codec(AVIFS avif/avif.h avif)
pravik_optional_codec(JXL jxl/decode.h jxl_threads jxl)
# Camera raw files: LibRaw's thread-safe library.
pravik_optional_codec(RAW libraw/libraw.h raw_r)
if(PRAVIK_HAVE_RAW AND WIN32)
  # The static library on Windows: no import declarations, and the socket
  # library it takes its byte-order functions from.
  target_compile_definitions(pravik_deps INTERFACE LIBRAW_NODLL)
  target_link_libraries(pravik_deps INTERFACE ws2_32)
endif()
# A frame of a video: FFmpeg's demuxers, decoders and scaler.
pravik_optional_codec(VIDEO libavformat/avformat.h avformat avcodec swscale avutil)
if(PRAVIK_HAVE_VIDEO AND WIN32)
  target_link_libraries(pravik_deps INTERFACE bcrypt)  # libavutil's random seed
endif()
# DICOM: GDCM (its headers sit in a versioned folder).
if(WIN32)
  # Static libraries: GDCM's own after the ones that use them, then the copies
  # of IJG JPEG (8, 12 and 16 bits), CharLS and expat that GDCM builds in.
  pravik_optional_codec(DICOM gdcmImageReader.h gdcmMSFF gdcmIOD gdcmDICT gdcmDSED gdcmCommon
                        gdcmjpeg8 gdcmjpeg12 gdcmjpeg16 gdcmcharls gdcmexpat)
  if(PRAVIK_HAVE_DICOM)
    # The prefix's OpenJPEG and zlib; UuidCreate (rpcrt4), the host name
    # (ws2_32) and CryptoAPI (crypt32) from Windows.
    target_link_libraries(pravik_deps INTERFACE ${OPENJPEG_LIBRARY} ZLIB::ZLIB rpcrt4 ws2_32 crypt32)
  endif()
else()
  pravik_optional_codec(DICOM gdcmImageReader.h gdcmMSFF gdcmDICT gdcmIOD gdcmDSED gdcmCommon)
endif()
