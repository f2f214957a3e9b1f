/*
 * Converts EXIF metadata between TIFF directories and the TIOParamsVals record. Reading stores
 * each kept entry as a little-endian TIETag in EXIF_TAGS and, for tags listed in the NamedFields
 * table, also fills the matching record field through the row's Set. Writing builds TTIFFDirWriter
 * directories. A stored tag is copied as is while its named field still reads back the same;
 * otherwise the field's current value is encoded through Get. The resolution group and the
 * required tags are added last. The same builder serves TIFF files and the "Exif" block, which
 * also carries an IFD1 thumbnail and sheds the thumbnail, then the largest stored tags, until it
 * fits maxBytes.
 */
#include "codecs/tiff/tiff_exif.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff_dirwrite.h"
#include "codecs/tiff/tiff_ifd.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

using P = TIOParamsVals;

// Entries that point at sub-directories: reading skips them as values, and writing rebuilds them
// from the sub-directory writers.
constexpr std::uint16_t kExifIFD = 34665, kGpsIFD = 34853, kInteropIFD = 40965;
constexpr std::uint16_t kXRes = 282, kYRes = 283, kResUnit = 296;
constexpr std::uint16_t kThumbOffset = 513, kThumbLength = 514;
// One stored tag larger than this is left behind (no camera tag is near it).
constexpr std::uint64_t kMaxTagBytes = 4u << 20;

// ---- values ---------------------------------------------------------------------------------

// A field's value in neutral form: text, or numbers. Empty: nothing to write.
struct TValue {
  // Equality of two TValues decides, in BuildDirectories, whether a stored tag is reused.
  std::string Text;
  std::vector<double> Numbers;
  bool Empty() const { return Text.empty() && Numbers.empty(); }
  bool operator==(const TValue&) const = default;
};

// How a tag's bytes are read: Ascii up to the first zero, Undefined as every byte, Wide as
// UTF-16LE, Numbers by numeric type.
enum class TKind : std::uint8_t { Ascii, Undefined, Wide, Numbers };

std::uint32_t LE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The numbers of a stored (little-endian) tag of any numeric type.
std::vector<double> NumbersOf(const TIETag& t) {
  std::vector<double> v;
  const std::uint8_t* p = t.Data.data();
  const int size = TIFFTypeSize(t.Type);
  // TIFFTypeSize gives 0 for a type it does not know, so such a tag yields no numbers.
  if (size == 0) return v;
  // The smaller of the stated count and what the data holds, so short data is never read past its
  // end.
  const std::size_t n = std::min<std::size_t>(t.Count, t.Data.size() / static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < n; ++i, p += size) {
    switch (t.Type) {
      case ttByte: case ttUndefined: v.push_back(p[0]); break;
      case ttSByte: v.push_back(static_cast<std::int8_t>(p[0])); break;
      case ttShort: v.push_back(p[0] | p[1] << 8); break;
      case ttSShort: v.push_back(static_cast<std::int16_t>(p[0] | p[1] << 8)); break;
      case ttLong: case ttIFD: v.push_back(LE32(p)); break;
      case ttSLong: v.push_back(static_cast<std::int32_t>(LE32(p))); break;
      case ttRational: {
        const std::uint32_t d = LE32(p + 4);
        // A zero denominator divides by 1 instead, so 7/0 reads as 7.
        v.push_back(static_cast<double>(LE32(p)) / (d == 0 ? 1 : d));
        break;
      }
      case ttSRational: {
        const std::int32_t d = static_cast<std::int32_t>(LE32(p + 4));
        v.push_back(static_cast<double>(static_cast<std::int32_t>(LE32(p))) / (d == 0 ? 1 : d));
        break;
      }
      case ttFloat: {
        float f;
        const std::uint32_t bits = LE32(p);
        // memcpy reinterprets the bit pattern as a float without breaking aliasing rules.
        std::memcpy(&f, &bits, 4);
        v.push_back(f);
        break;
      }
      case ttDouble: {
        std::uint64_t bits = std::uint64_t(LE32(p)) | std::uint64_t(LE32(p + 4)) << 32;
        double d;
        std::memcpy(&d, &bits, 8);
        v.push_back(d);
        break;
      }
      // A type with a known size but no case here yields no numbers at all, including any already
      // read.
      default: return {};
    }
  }
  return v;
}

// UTF-16LE (the XP tags) to UTF-8 and back.
std::string FromWide(const std::vector<std::uint8_t>& b) {
  std::string s;
  // Reads 2-byte units, ignoring an odd trailing byte, and stops at the first zero unit.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    std::uint32_t c = b[i] | b[i + 1] << 8;
    if (c == 0) break;
    // A high surrogate followed by a low one is combined: D83D DE00 gives 0x1F600. A lone
    // surrogate is encoded as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
      const std::uint32_t lo = b[i + 2] | b[i + 3] << 8;
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    // UTF-8 by code point range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4.
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 63));
      s += static_cast<char>(0x80 | (c & 63));
    } else {
      s += static_cast<char>(0xF0 | c >> 18);
      s += static_cast<char>(0x80 | (c >> 12 & 63));
      s += static_cast<char>(0x80 | (c >> 6 & 63));
      s += static_cast<char>(0x80 | (c & 63));
    }
  }
  return s;
}

std::vector<std::uint8_t> ToWide(const std::string& s) {
  std::vector<std::uint8_t> b;
  auto unit = [&](std::uint32_t u) {
    b.push_back(static_cast<std::uint8_t>(u));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c0 = static_cast<std::uint8_t>(s[i]);
    // The lead byte sets the number of continuation bytes, and the mask keeps its payload bits:
    // 0xE2 has 2 extra, so 0x3F >> 2 keeps 0x02.
    int extra = c0 >= 0xF0 ? 3 : c0 >= 0xE0 ? 2 : c0 >= 0xC0 ? 1 : 0;
    std::uint32_t c = extra == 0 ? c0 : c0 & (0x3F >> extra);
    ++i;
    for (; extra > 0 && i < s.size(); --extra, ++i) c = c << 6 | (static_cast<std::uint8_t>(s[i]) & 63);
    // Code points above the BMP are split into a surrogate pair: 0x1F600 gives D83D DE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  // A zero unit always ends the data.
  unit(0);
  return b;
}

TValue ValueOf(const TIETag& t, TKind kind) {
  TValue v;
  switch (kind) {
    case TKind::Ascii:
      v.Text.assign(t.Data.begin(), t.Data.end());
      // ASCII text ends at its first zero byte; anything after it is dropped.
      v.Text.erase(std::find(v.Text.begin(), v.Text.end(), '\0'), v.Text.end());
      break;
    // UNDEFINED data keeps every byte, zeros included.
    case TKind::Undefined: v.Text.assign(t.Data.begin(), t.Data.end()); break;
    case TKind::Wide: v.Text = FromWide(t.Data); break;
    case TKind::Numbers: v.Numbers = NumbersOf(t); break;
  }
  return v;
}

// ---- the fields that have a place in the record --------------------------------------------

struct TNamed {
  // One table row: the directory and tag, the type used when writing, how stored bytes are read,
  // and Get/Set between the record field and a neutral TValue. Get returns an empty value when
  // nothing should be written.
  TExifDir Dir;
  std::uint16_t Tag;
  std::uint16_t Type;  // written as
  TKind Kind;
  TValue (*Get)(const P&);
  void (*Set)(P&, const TValue&);
};

// An empty string gives an empty TValue, so nothing is written for it.
template <std::string P::*M>
TNamed Text(TExifDir d, std::uint16_t tag, std::uint16_t type = ttAscii, TKind kind = TKind::Ascii) {
  return {d, tag, type, kind, [](const P& p) { return TValue{p.*M, {}}; },
          [](P& p, const TValue& v) { p.*M = v.Text; }};
}

// A field equal to Default counts as not set. With Default -1, as for EXIF_XPRATING, a value of 0
// is still written.
template <std::int32_t P::*M, int Default = 0>
TNamed Int(TExifDir d, std::uint16_t tag, std::uint16_t type = ttShort) {
  return {d, tag, type, TKind::Numbers,
          [](const P& p) { return p.*M == Default ? TValue{} : TValue{{}, {static_cast<double>(p.*M)}}; },
          [](P& p, const TValue& v) {
            // A fraction of 0/0 is NaN, which no clamp turns into an int.
            if (!v.Numbers.empty() && !std::isnan(v.Numbers[0]))
              p.*M = static_cast<std::int32_t>(std::clamp(v.Numbers[0], -2147483648.0, 2147483647.0));
          }};
}

// A non-finite value from the file is ignored, and the field keeps what it held.
template <double P::*M, int Default = 0>
TNamed Real(TExifDir d, std::uint16_t tag, std::uint16_t type = ttRational) {
  return {d, tag, type, TKind::Numbers,
          [](const P& p) { return p.*M == Default ? TValue{} : TValue{{}, {p.*M}}; },
          [](P& p, const TValue& v) {
            if (!v.Numbers.empty() && std::isfinite(v.Numbers[0])) p.*M = v.Numbers[0];
          }};
}

// For a fixed-size array member. Get writes nothing when every element is zero and trims trailing
// zeros, so {3, 2, 0} is written as 3, 2.
template <auto M>
TNamed Array(TExifDir d, std::uint16_t tag, std::uint16_t type) {
  return {d, tag, type, TKind::Numbers,
          [](const P& p) {
            TValue v;
            for (auto x : p.*M) v.Numbers.push_back(static_cast<double>(x));
            if (std::all_of(v.Numbers.begin(), v.Numbers.end(), [](double x) { return x == 0; })) return TValue{};
            while (v.Numbers.size() > 1 && v.Numbers.back() == 0) v.Numbers.pop_back();
            return v;
          },
          [](P& p, const TValue& v) {
            auto& a = p.*M;
            using T = std::remove_reference_t<decltype(a[0])>;
            // Each element is filled in; missing numbers become 0, and extra numbers are ignored.
            for (std::size_t i = 0; i < a.size(); ++i) {
              const double x = i < v.Numbers.size() ? v.Numbers[i] : 0;
              if constexpr (std::is_integral_v<T>)  // a file may store any number (NaN too) where an int belongs
                a[i] = std::isfinite(x) ? static_cast<T>(std::clamp(x, -2147483648.0, 2147483647.0)) : 0;
              else
                a[i] = static_cast<T>(x);
            }
          }};
}

// Degrees, minutes, seconds (GPS positions and the time stamp).
template <double P::*A, double P::*B, double P::*C>
TNamed Triple(std::uint16_t tag) {
  // All three parts zero means not set, so a position of exactly 0° 0' 0" is not written. Set
  // makes missing parts 0.
  return {edGps, tag, ttRational, TKind::Numbers,
          [](const P& p) {
            return p.*A == 0 && p.*B == 0 && p.*C == 0 ? TValue{} : TValue{{}, {p.*A, p.*B, p.*C}};
          },
          [](P& p, const TValue& v) {
            double* f[] = {&(p.*A), &(p.*B), &(p.*C)};
            for (std::size_t i = 0; i < 3; ++i) *f[i] = i < v.Numbers.size() ? v.Numbers[i] : 0;
          }};
}

// BYTE values shown as text: "2.2.0.0" for the GPS version, "0" / "1" for
// the altitude reference.
template <std::string P::*M>
TNamed ByteText(std::uint16_t tag) {
  return {edGps, tag, ttByte, TKind::Numbers,
          [](const P& p) {
            TValue v;
            std::size_t at = 0;
            const std::string& s = p.*M;
            while (at < s.size()) {
              const std::size_t dot = s.find('.', at);
              const std::string part = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
              v.Numbers.push_back(std::clamp(std::atoi(part.c_str()), 0, 255));
              if (dot == std::string::npos) break;
              at = dot + 1;
            }
            return v;
          },
          [](P& p, const TValue& v) {
            std::string s;
            for (double x : v.Numbers) {
              if (!s.empty()) s += '.';
              // Each part is a byte; a file may store anything in its place (NaN too).
              s += std::to_string(x >= 0 && x <= 255 ? static_cast<int>(x) : 0);
            }
            p.*M = s;
          }};
}

TNamed Orientation() {
  // Only orientations 1 to 8 are written or taken; any other value leaves the field unchanged.
  return {edMain, 274, ttShort, TKind::Numbers,
          [](const P& p) {
            const int o = p.EXIF_ORIENTATION();
            return o >= 1 && o <= 8 ? TValue{{}, {static_cast<double>(o)}} : TValue{};
          },
          [](P& p, const TValue& v) {
            if (!v.Numbers.empty() && v.Numbers[0] >= 1 && v.Numbers[0] <= 8)
              p.SetEXIF_Orientation(static_cast<int>(v.Numbers[0]));
          }};
}

// UserComment: an 8-byte character code, then the text.
TNamed UserComment() {
  return {edExif, 37510, ttUndefined, TKind::Undefined,
          [](const P& p) {
            if (p.EXIF_USERCOMMENT.empty() && p.EXIF_USERCOMMENTCODE.empty()) return TValue{};
            // A missing code defaults to "ASCII" padded with zeros; a given code is cut or padded
            // to exactly 8 bytes.
            std::string code = p.EXIF_USERCOMMENTCODE.empty() ? std::string("ASCII\0\0\0", 8) : p.EXIF_USERCOMMENTCODE;
            code.resize(8, '\0');
            return TValue{code + p.EXIF_USERCOMMENT, {}};
          },
          [](P& p, const TValue& v) {
            // The first 8 bytes become the code and the rest the comment; data of 8 bytes or fewer
            // leaves the comment empty.
            p.EXIF_USERCOMMENTCODE = v.Text.substr(0, 8);
            p.EXIF_USERCOMMENT = v.Text.size() > 8 ? v.Text.substr(8) : std::string();
          }};
}

const std::vector<TNamed>& NamedFields() {
  // Built once, on the first call. The writing loop in BuildDirectories visits the fields in this
  // order.
  static const std::vector<TNamed> table = {
      // main directory (the resolution group is handled on its own)
      Text<&P::EXIF_IMAGEDESCRIPTION>(edMain, 270), Text<&P::EXIF_MAKE>(edMain, 271),
      Text<&P::EXIF_MODEL>(edMain, 272), Orientation(), Text<&P::EXIF_SOFTWARE>(edMain, 305),
      Text<&P::EXIF_DATETIME>(edMain, 306), Text<&P::EXIF_ARTIST>(edMain, 315),
      Array<&P::EXIF_WHITEPOINT>(edMain, 318, ttRational), Array<&P::EXIF_PRIMARYCHROMATICITIES>(edMain, 319, ttRational),
      Array<&P::EXIF_YCBCRCOEFFICIENTS>(edMain, 529, ttRational), Int<&P::EXIF_YCBCRPOSITIONING>(edMain, 531),
      Array<&P::EXIF_REFERENCEBLACKWHITE>(edMain, 532, ttRational), Text<&P::EXIF_COPYRIGHT>(edMain, 33432),
      Int<&P::EXIF_XPRATING, -1>(edMain, 18246),
      Text<&P::EXIF_XPTITLE>(edMain, 40091, ttByte, TKind::Wide), Text<&P::EXIF_XPCOMMENT>(edMain, 40092, ttByte, TKind::Wide),
      Text<&P::EXIF_XPAUTHOR>(edMain, 40093, ttByte, TKind::Wide), Text<&P::EXIF_XPKEYWORDS>(edMain, 40094, ttByte, TKind::Wide),
      Text<&P::EXIF_XPSUBJECT>(edMain, 40095, ttByte, TKind::Wide),
      // EXIF sub-directory
      Real<&P::EXIF_EXPOSURETIME>(edExif, 33434), Real<&P::EXIF_FNUMBER>(edExif, 33437),
      Int<&P::EXIF_EXPOSUREPROGRAM>(edExif, 34850), Array<&P::EXIF_ISOSPEEDRATINGS>(edExif, 34855, ttShort),
      Text<&P::EXIF_EXIFVERSION>(edExif, 36864, ttUndefined, TKind::Undefined),
      Text<&P::EXIF_DATETIMEORIGINAL>(edExif, 36867), Text<&P::EXIF_DATETIMEDIGITIZED>(edExif, 36868),
      Real<&P::EXIF_COMPRESSEDBITSPERPIXEL>(edExif, 37122), Real<&P::EXIF_SHUTTERSPEEDVALUE>(edExif, 37377, ttSRational),
      Real<&P::EXIF_APERTUREVALUE>(edExif, 37378), Real<&P::EXIF_BRIGHTNESSVALUE>(edExif, 37379, ttSRational),
      Real<&P::EXIF_EXPOSUREBIASVALUE>(edExif, 37380, ttSRational), Real<&P::EXIF_MAXAPERTUREVALUE>(edExif, 37381),
      Real<&P::EXIF_SUBJECTDISTANCE>(edExif, 37382), Int<&P::EXIF_METERINGMODE>(edExif, 37383),
      Int<&P::EXIF_LIGHTSOURCE>(edExif, 37384), Int<&P::EXIF_FLASH>(edExif, 37385),
      Real<&P::EXIF_FOCALLENGTH>(edExif, 37386), UserComment(),
      Text<&P::EXIF_SUBSECTIME>(edExif, 37520), Text<&P::EXIF_SUBSECTIMEORIGINAL>(edExif, 37521),
      Text<&P::EXIF_SUBSECTIMEDIGITIZED>(edExif, 37522),
      Text<&P::EXIF_FLASHPIXVERSION>(edExif, 40960, ttUndefined, TKind::Undefined),
      Int<&P::EXIF_COLORSPACE>(edExif, 40961), Int<&P::EXIF_EXIFIMAGEWIDTH>(edExif, 40962, ttLong),
      Int<&P::EXIF_EXIFIMAGEHEIGHT>(edExif, 40963, ttLong), Text<&P::EXIF_RELATEDSOUNDFILE>(edExif, 40964),
      Real<&P::EXIF_FOCALPLANEXRESOLUTION>(edExif, 41486), Real<&P::EXIF_FOCALPLANEYRESOLUTION>(edExif, 41487),
      Int<&P::EXIF_FOCALPLANERESOLUTIONUNIT>(edExif, 41488), Real<&P::EXIF_EXPOSUREINDEX>(edExif, 41493),
      Int<&P::EXIF_SENSINGMETHOD>(edExif, 41495), Int<&P::EXIF_FILESOURCE>(edExif, 41728, ttUndefined),
      Int<&P::EXIF_SCENETYPE>(edExif, 41729, ttUndefined), Int<&P::EXIF_EXPOSUREMODE, -1>(edExif, 41986),
      Int<&P::EXIF_WHITEBALANCE, -1>(edExif, 41987), Real<&P::EXIF_DIGITALZOOMRATIO, -1>(edExif, 41988),
      Int<&P::EXIF_FOCALLENGTHIN35MMFILM, -1>(edExif, 41989), Int<&P::EXIF_SCENECAPTURETYPE, -1>(edExif, 41990),
      Int<&P::EXIF_GAINCONTROL, -1>(edExif, 41991), Int<&P::EXIF_CONTRAST, -1>(edExif, 41992),
      Int<&P::EXIF_SATURATION, -1>(edExif, 41993), Int<&P::EXIF_SHARPNESS, -1>(edExif, 41994),
      Int<&P::EXIF_SUBJECTDISTANCERANGE, -1>(edExif, 41996), Text<&P::EXIF_IMAGEUNIQUEID>(edExif, 42016),
      // GPS sub-directory
      ByteText<&P::EXIF_GPSVERSIONID>(0), Text<&P::EXIF_GPSLATITUDEREF>(edGps, 1),
      Triple<&P::EXIF_GPSLATITUDEDEGREES, &P::EXIF_GPSLATITUDEMINUTES, &P::EXIF_GPSLATITUDESECONDS>(2),
      Text<&P::EXIF_GPSLONGITUDEREF>(edGps, 3),
      Triple<&P::EXIF_GPSLONGITUDEDEGREES, &P::EXIF_GPSLONGITUDEMINUTES, &P::EXIF_GPSLONGITUDESECONDS>(4),
      ByteText<&P::EXIF_GPSALTITUDEREF>(5), Real<&P::EXIF_GPSALTITUDE>(edGps, 6),
      Triple<&P::EXIF_GPSTIMESTAMPHOUR, &P::EXIF_GPSTIMESTAMPMINUTE, &P::EXIF_GPSTIMESTAMPSECOND>(7),
      Text<&P::EXIF_GPSSATELLITES>(edGps, 8), Text<&P::EXIF_GPSSTATUS>(edGps, 9),
      Text<&P::EXIF_GPSMEASUREMODE>(edGps, 10), Real<&P::EXIF_GPSDOP>(edGps, 11),
      Text<&P::EXIF_GPSSPEEDREF>(edGps, 12), Real<&P::EXIF_GPSSPEED>(edGps, 13),
      Text<&P::EXIF_GPSTRACKREF>(edGps, 14), Real<&P::EXIF_GPSTRACK>(edGps, 15),
      Text<&P::EXIF_GPSIMGDIRECTIONREF>(edGps, 16), Real<&P::EXIF_GPSIMGDIRECTION>(edGps, 17),
      Text<&P::EXIF_GPSMAPDATUM>(edGps, 18), Text<&P::EXIF_GPSDESTLATITUDEREF>(edGps, 19),
      Triple<&P::EXIF_GPSDESTLATITUDEDEGREES, &P::EXIF_GPSDESTLATITUDEMINUTES, &P::EXIF_GPSDESTLATITUDESECONDS>(20),
      Text<&P::EXIF_GPSDESTLONGITUDEREF>(edGps, 21),
      Triple<&P::EXIF_GPSDESTLONGITUDEDEGREES, &P::EXIF_GPSDESTLONGITUDEMINUTES, &P::EXIF_GPSDESTLONGITUDESECONDS>(22),
      Text<&P::EXIF_GPSDESTBEARINGREF>(edGps, 23), Real<&P::EXIF_GPSDESTBEARING>(edGps, 24),
      Text<&P::EXIF_GPSDESTDISTANCEREF>(edGps, 25), Real<&P::EXIF_GPSDESTDISTANCE>(edGps, 26),
      Text<&P::EXIF_GPSDATESTAMP>(edGps, 29),
  };
  return table;
}

const TNamed* FindNamed(std::uint32_t id) {
  // Linear search; ExifTagId combines the directory and the tag number into one id.
  for (const TNamed& n : NamedFields())
    if (ExifTagId(n.Dir, n.Tag) == id) return &n;
  return nullptr;
}

// Main-directory tags that are camera data rather than the image's layout:
// the named ones, the resolution group, and these.
bool KeptMainTag(std::uint16_t tag) {
  // Resolution tags and three extra tags are kept; any other main-directory tag not in the table,
  // such as the image layout, is not stored.
  static constexpr std::uint16_t kOthers[] = {kXRes, kYRes, kResUnit, 18249 /* rating per cent */,
                                              50341 /* print image matching */, 50735 /* camera serial number */};
  return FindNamed(ExifTagId(edMain, tag)) != nullptr ||
         std::find(std::begin(kOthers), std::end(kOthers), tag) != std::end(kOthers);
}

// ---- reading --------------------------------------------------------------------------------

// The entry's values as little-endian bytes.
bool StoreTag(const TTIFFEnv& env, const TTIFFEntry& e, TExifDir dir, TIETagStore& store) {
  const int size = TIFFTypeSize(e.Type);
  // Rejects unknown types, a zero count, and any tag over kMaxTagBytes. Dividing the limit avoids
  // overflow in count × size.
  if (size == 0 || e.Count == 0 || e.Count > kMaxTagBytes / static_cast<std::uint64_t>(size)) return false;
  TIETag t;
  t.Id = ExifTagId(dir, e.Tag);
  t.Type = e.Type;
  t.Count = static_cast<std::uint32_t>(e.Count);
  t.Data = env.Raw(e.Tag, e.Count * static_cast<std::uint64_t>(size));
  // A read that returns fewer bytes than expected drops the tag.
  if (t.Data.size() != e.Count * static_cast<std::uint64_t>(size)) return false;
  // Maker notes and other UNDEFINED data keep their bytes; numbers are
  // turned to little-endian element by element (a rational is two LONGs).
  const int unit = e.Type == ttRational || e.Type == ttSRational ? 4 : size;
  if (!env.LittleEndian() && unit > 1)
    for (std::size_t i = 0; i + unit <= t.Data.size(); i += static_cast<std::size_t>(unit))
      std::reverse(t.Data.begin() + static_cast<std::ptrdiff_t>(i), t.Data.begin() + static_cast<std::ptrdiff_t>(i) + unit);
  // A tag with the same id replaces the earlier one, so reading a directory again adds no
  // duplicate.
  const int existing = store.IndexOf(t.Id);
  if (existing >= 0) store.Tags[static_cast<std::size_t>(existing)] = std::move(t);
  else store.Tags.push_back(std::move(t));
  return true;
}

void ReadDirectory(const TTIFFEnv& env, TExifDir dir, TIOParamsVals& params) {
  for (const TTIFFEntry& e : env.Entries) {
    if (e.Tag == kExifIFD || e.Tag == kGpsIFD || e.Tag == kInteropIFD) continue;
    // In the main directory only camera data is kept; see KeptMainTag.
    if (dir == edMain && !KeptMainTag(e.Tag)) continue;
    if (!StoreTag(env, e, dir, params.EXIF_TAGS)) continue;
    // StoreTag has just stored this id, so the lookup finds it.
    const TIETag& t = params.EXIF_TAGS.Tags[static_cast<std::size_t>(params.EXIF_TAGS.IndexOf(ExifTagId(dir, e.Tag)))];
    if (const TNamed* n = FindNamed(t.Id)) n->Set(params, ValueOf(t, n->Kind));
  }
}

// A sub-directory that the entry `tag` of env points at.
bool LoadSub(const TTIFFEnv& env, std::uint16_t tag, TTIFFEnv& sub) {
  // Single gives 0 when the entry is absent, and only a positive offset is followed.
  const std::int64_t at = env.Single(tag, 0);
  std::uint64_t next;
  // One directory at a given offset: no chain to follow, so no loop to fear.
  return at > 0 && sub.Load(static_cast<std::uint64_t>(at), next) && !sub.Entries.empty();
}

const TIETag* Stored(const TIOParamsVals& params, TExifDir dir, std::uint16_t tag) {
  const int i = params.EXIF_TAGS.IndexOf(ExifTagId(dir, tag));
  return i < 0 ? nullptr : &params.EXIF_TAGS.Tags[static_cast<std::size_t>(i)];
}

// ---- writing --------------------------------------------------------------------------------

void PutStored(TTIFFDirWriter& dir, const TIETag& t) {
  // The low 16 bits of a tag's id are its tag number.
  dir.Raw(static_cast<std::uint16_t>(t.Id & 0xFFFF), t.Type, t.Count, t.Data);
}

void PutNamed(TTIFFDirWriter& dir, const TNamed& n, const TValue& v) {
  switch (n.Kind) {
    case TKind::Ascii: dir.Ascii(n.Tag, v.Text); return;
    case TKind::Undefined: dir.Undefined(n.Tag, std::vector<std::uint8_t>(v.Text.begin(), v.Text.end())); return;
    case TKind::Wide: dir.Byte(n.Tag, ToWide(v.Text)); return;
    case TKind::Numbers: break;
  }
  std::vector<std::uint32_t> ints;
  // Integer forms are rounded and clamped to 0 to 4294967295, so negatives become 0.
  for (double x : v.Numbers) ints.push_back(static_cast<std::uint32_t>(std::clamp(std::round(x), 0.0, 4294967295.0)));
  switch (n.Type) {
    // Rationals are built from the doubles themselves, keeping their fractions.
    case ttRational: dir.Rational(n.Tag, v.Numbers); break;
    case ttSRational: dir.SRational(n.Tag, v.Numbers); break;
    case ttLong: dir.Long(n.Tag, ints); break;
    case ttByte: case ttUndefined: {
      std::vector<std::uint8_t> bytes;
      // Byte values above 255 saturate at 255.
      for (std::uint32_t x : ints) bytes.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(x, 255)));
      dir.Bytes(n.Tag, n.Type, bytes);
      break;
    }
    // SHORT and any other type; Short saturates values at 65535.
    default: dir.Short(n.Tag, ints); break;
  }
}

// The resolution group from DPIX / DPIY; the stored group when it says the
// same (a file in centimetres keeps them).
void PutResolution(TTIFFDirWriter& dir, const TIOParamsVals& params) {
  double sx = 0, sy = 0;
  // The stored group is reused only when, converted to dpi and truncated, it matches DPIX and
  // DPIY. For example, 120 per centimetre reads as 304.8 dpi and matches a DPIX of 304.
  if (ExifBlockResolution(params, sx, sy) && std::trunc(sx) == params.DPIX() && std::trunc(sy) == params.DPIY()) {
    for (std::uint16_t tag : {kXRes, kYRes, kResUnit})
      if (const TIETag* t = Stored(params, edMain, tag)) PutStored(dir, *t);
    return;
  }
  // Otherwise each dpi is written as a whole number over 1. The unit tag (2, inch) is written even
  // when both dpi are 0.
  if (params.DPIX() > 0) dir.Rational(kXRes, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{static_cast<std::uint32_t>(params.DPIX()), 1}});
  if (params.DPIY() > 0) dir.Rational(kYRes, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{static_cast<std::uint32_t>(params.DPIY()), 1}});
  dir.Short(kResUnit, {2});
}

// The tags that readers require of an EXIF directory (and, in a JPEG file,
// of its YCbCr data), when the record has none: what a fresh file of ours is.
void PutRequired(const TIOParamsVals& params, TTIFFDirWriter& main, TTIFFDirWriter& exif, bool forJpeg) {
  // Each default is added only when the record gave the EXIF directory no such tag: version "0230"
  // and FlashPix version "0100".
  if (!exif.Has(36864)) exif.Undefined(36864, {'0', '2', '3', '0'});
  if (!exif.Has(40960)) exif.Undefined(40960, {'0', '1', '0', '0'});
  if (!exif.Has(40961)) {
    // 1 is sRGB; a picture with a profile of its own is "uncalibrated".
    const bool ownProfile = params.INPUTICC && !params.INPUTICC->IsEmpty() && !params.INPUTICC->IsSRGB;
    // 0xFFFF is written for "uncalibrated".
    exif.Short(40961, {ownProfile ? 0xFFFFu : 1u});
  }
  if (!forJpeg) return;
  // Tags 37121 and 531 are added only for a JPEG block.
  if (!exif.Has(37121)) exif.Undefined(37121, {1, 2, 3, 0});
  if (!main.Has(531)) main.Short(531, {1});
}

// The record's tags, sorted into their directories; skip leaves stored tags
// out (the block's size limit).
void BuildDirectories(const TIOParamsVals& params, TTIFFDirWriter& main, std::vector<std::uint32_t> skip,
                      bool forJpeg) {
  // Tags that describe a compressed (JPEG) picture have no place in a TIFF.
  if (!forJpeg)
    for (std::uint16_t tag : {37121, 37122, 40962, 40963}) skip.push_back(ExifTagId(edExif, tag));
  // Writers indexed by TExifDir; the edMain slot is never used, because main entries go to the
  // caller's writer.
  std::array<TTIFFDirWriter, 4> dirs;  // main's own entries go to `main`
  auto target = [&](TExifDir d) -> TTIFFDirWriter& { return d == edMain ? main : dirs[d]; };
  for (const TIETag& t : params.EXIF_TAGS.Tags) {
    // The directory is in the id's high 16 bits. Directories past edInterop, and any id in skip,
    // are left out.
    const TExifDir d = static_cast<TExifDir>(t.Id >> 16);
    if (d > edInterop || std::find(skip.begin(), skip.end(), t.Id) != skip.end()) continue;
    const std::uint16_t tag = t.Id & 0xFFFF;
    // The resolution group is left to PutResolution.
    if (d == edMain && (tag == kXRes || tag == kYRes || tag == kResUnit)) continue;
    const TNamed* n = FindNamed(t.Id);
    if (n == nullptr) {
      PutStored(target(d), t);
      continue;
    }
    // The stored tag when the field still says what it says.
    TIOParamsVals scratch;
    // The stored tag is decoded into an empty record and compared with the live field. If they
    // match, the original bytes keep their type and precision: an exposure of 1/125 stays 1/125
    // instead of becoming 8000/1000000. If not, the second loop writes the field's value.
    n->Set(scratch, ValueOf(t, n->Kind));
    if (n->Get(scratch) == n->Get(params)) PutStored(target(d), t);
  }
  for (const TNamed& n : NamedFields()) {
    TTIFFDirWriter& dir = target(n.Dir);
    // A tag already written from its stored copy, or listed in skip, is not written a second time.
    if (dir.Has(n.Tag) || std::find(skip.begin(), skip.end(), ExifTagId(n.Dir, n.Tag)) != skip.end()) continue;
    const TValue v = n.Get(params);
    if (!v.Empty()) PutNamed(dir, n, v);
  }
  PutResolution(main, params);
  PutRequired(params, main, dirs[edExif], forJpeg);
  // SubDirectory drops empty writers, so a sub-directory appears only when it has entries. Interop
  // must go into exif before exif is moved into main.
  dirs[edExif].SubDirectory(kInteropIFD, std::move(dirs[edInterop]));
  main.SubDirectory(kExifIFD, std::move(dirs[edExif]));
  main.SubDirectory(kGpsIFD, std::move(dirs[edGps]));
}

// The thumbnail's JPEG bytes: as stored, or encoded from EXIF_THUMBNAIL.
std::vector<std::uint8_t> ThumbnailBytes(const TIOParamsVals& params) {
  // No thumbnail bitmap means no thumbnail, even when stored JPEG bytes exist.
  if (!params.EXIF_THUMBNAIL || params.EXIF_THUMBNAIL->IsEmpty()) return {};
  // Stored JPEG bytes are reused as they are, without encoding again.
  if (const TIETag* t = Stored(params, edThumbnail, kThumbOffset)) return t->Data;
  TIEBitmap thumb;
  thumb.Assign(*params.EXIF_THUMBNAIL);
  // Any format other than 24-bit RGB or 8-bit grey is converted to 24-bit RGB before encoding.
  if (thumb.GetPixelFormat() != ie24RGB && thumb.GetPixelFormat() != ie8g) thumb.SetPixelFormat(ie24RGB);
  TMemoryStream out;
  TIOParamsVals p;
  TProgressRec progress;
  // A failed or aborted encode gives an empty result, so the block is written without a thumbnail.
  try {
    WriteJPegStream(out, thumb, p, progress);
  } catch (const std::exception&) {
    return {};
  }
  if (progress.Aborted()) return {};
  return out.Bytes();
}

// The TIFF stream of the block: IFD0 (with sub-directories), then the
// thumbnail's directory and its JPEG data.
std::vector<std::uint8_t> BuildTIFF(const TIOParamsVals& params, const std::vector<std::uint8_t>& thumb,
                                    const std::vector<std::uint32_t>& skip) {
  TTIFFDirWriter main;
  BuildDirectories(params, main, skip, true);
  // Little-endian header; the first-IFD offset in bytes 4 to 7 is filled in after layout.
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::uint32_t dir = 0, link = 0;
  // Laid out from offset 8, so every offset is relative to out[0], the header's first byte.
  if (!main.Layout(8, 0, out, dir, link)) return {};
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(dir >> (8 * i));
  if (thumb.empty()) return out;
  // The thumbnail data starts at an even offset.
  if (out.size() & 1) out.push_back(0);
  const auto at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), thumb.begin(), thumb.end());
  TTIFFDirWriter ifd1;
  // IFD1: JPEG compression (6) at 72 dpi, with offset and length pointing at the thumbnail bytes
  // already appended.
  ifd1.Short(259, {6});
  ifd1.Rational(kXRes, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{72, 1}});
  ifd1.Rational(kYRes, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{72, 1}});
  ifd1.Short(kResUnit, {2});
  ifd1.Long(kThumbOffset, {at});
  ifd1.Long(kThumbLength, {static_cast<std::uint32_t>(thumb.size())});
  std::uint32_t dir1 = 0, link1 = 0;
  // IFD1 follows the thumbnail, and its offset is patched into IFD0's next-directory field.
  if (!ifd1.Layout(out.size(), 0, out, dir1, link1)) return {};
  for (int i = 0; i < 4; ++i) out[link + i] = static_cast<std::uint8_t>(dir1 >> (8 * i));
  return out;
}

}  // namespace

// ---- public -----------------------------------------------------------------------------------

void TIFFReadExifTags(TTIFFEnv& dir, TIOParamsVals& params) {
  // The main directory is read first; the checks below use the tags it stored.
  ReadDirectory(dir, edMain, params);
  // A file without an EXIF directory may still name its camera, author and
  // date: they travel as EXIF too, or a JPEG made from it would lose them.
  for (std::uint16_t tag : {271, 272, 306, 315, 33432})
    if (const TIETag* t = Stored(params, edMain, tag); t != nullptr && !ValueOf(*t, TKind::Ascii).Text.empty())
      params.EXIF_HASEXIF = true;
  // The unit is also copied to EXIF_RESOLUTIONUNIT when it holds a usable number.
  if (const TIETag* unit = Stored(params, edMain, kResUnit)) {
    const std::vector<double> v = NumbersOf(*unit);
    // A unit stored as a fraction or a float may be anything; only a number
    // an int holds is taken.
    if (!v.empty() && std::isfinite(v[0]) && std::fabs(v[0]) < INT32_MAX)
      params.EXIF_RESOLUTIONUNIT = static_cast<std::int32_t>(v[0]);
  }
  // Sub-directories share the parent's reader and byte order.
  TTIFFEnv exif(dir.Reader(), dir.LittleEndian(), dir.BigTIFF());
  if (LoadSub(dir, kExifIFD, exif)) {
    params.EXIF_HASEXIF = true;
    ReadDirectory(exif, edExif, params);
    TTIFFEnv interop(dir.Reader(), dir.LittleEndian(), dir.BigTIFF());
    // The interoperability directory hangs from the EXIF directory, so it is read only when that
    // directory was found.
    if (LoadSub(exif, kInteropIFD, interop)) ReadDirectory(interop, edInterop, params);
  }
  TTIFFEnv gps(dir.Reader(), dir.LittleEndian(), dir.BigTIFF());
  if (LoadSub(dir, kGpsIFD, gps)) {
    params.EXIF_HASEXIF = true;
    ReadDirectory(gps, edGps, params);
  }
}

// For a TIFF file: nothing is skipped, and forJpeg false drops the JPEG-only tags and the YCbCr
// defaults; no thumbnail is added.
void TIFFWriteExifTags(TTIFFDirWriter& dir, const TIOParamsVals& params) { BuildDirectories(params, dir, {}, false); }

bool LoadEXIFFromTIFFData(const std::uint8_t* data, std::int64_t size, TIOParamsVals& params) {
  if (data == nullptr || size < 8) return false;
  // Data that already starts with the "Exif" prefix is passed through; otherwise the prefix is
  // added in front.
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) return LoadEXIFFromStandardBuffer(data, size, params);
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), data, data + size);
  return LoadEXIFFromStandardBuffer(block.data(), static_cast<std::int64_t>(block.size()), params);
}

TIECarried IECarriedOf(const TIOParamsVals& params) {
  TIECarried c;
  // Limited to 1 GB; the 6-byte prefix is removed, leaving the bare TIFF stream.
  const std::vector<std::uint8_t> block = SaveEXIFToStandardBuffer(params, std::int64_t(1) << 30);
  if (block.size() > 6) c.Exif.assign(block.begin() + 6, block.end());
  c.Xmp.assign(params.XMP_INFO.begin(), params.XMP_INFO.end());
  const TIEICC* icc = params.INPUTICC.get();
  // A profile is carried only when it has not been applied and is valid.
  if (icc != nullptr && !icc->Applied && icc->IsValid()) c.Icc = icc->Raw;
  return c;
}

std::vector<std::uint8_t> IEExifAfterOffset(const std::vector<std::uint8_t>& item) {
  if (item.size() < 4) return {};
  // A big-endian count of bytes to skip after this 4-byte field; the check keeps the skip within
  // the item.
  const std::uint32_t skip = std::uint32_t(item[0]) << 24 | std::uint32_t(item[1]) << 16 | std::uint32_t(item[2]) << 8 | item[3];
  if (skip > item.size() - 4) return {};
  return std::vector<std::uint8_t>(item.begin() + 4 + skip, item.end());
}

void IETakeCarried(TIOParamsVals& params, const TIECarried& carried) {
  if (!carried.Exif.empty())
    LoadEXIFFromTIFFData(carried.Exif.data(), static_cast<std::int64_t>(carried.Exif.size()), params);
  // Existing XMP is replaced only when some was carried.
  if (!carried.Xmp.empty()) params.XMP_INFO.assign(carried.Xmp.begin(), carried.Xmp.end());
  if (!carried.Icc.empty())
    params.GetInputICC().LoadFromBuffer(carried.Icc.data(), static_cast<std::int64_t>(carried.Icc.size()));
}

bool ExifBlockResolution(const TIOParamsVals& params, double& dpiX, double& dpiY) {
  const TIETag* x = Stored(params, edMain, kXRes);
  const TIETag* y = Stored(params, edMain, kYRes);
  if (x == nullptr || y == nullptr) return false;
  const std::vector<double> vx = NumbersOf(*x), vy = NumbersOf(*y);
  if (vx.empty() || vy.empty() || !std::isfinite(vx[0]) || !std::isfinite(vy[0])) return false;
  const TIETag* unit = Stored(params, edMain, kResUnit);
  const std::vector<double> u = unit != nullptr ? NumbersOf(*unit) : std::vector<double>{};
  // Unit 3 (centimetres) is scaled by 2.54; any other unit, or none, is taken as per inch. For
  // example, 118 per centimetre gives 299.72 dpi.
  const double f = !u.empty() && u[0] == 3 ? 2.54 : 1.0;
  dpiX = vx[0] * f;
  dpiY = vy[0] * f;
  return true;
}

std::vector<std::uint8_t> SaveEXIFToStandardBuffer(const TIOParamsVals& params, std::int64_t maxBytes) {
  // Nothing is written unless the record is marked as having EXIF.
  if (!params.EXIF_HASEXIF) return {};
  std::vector<std::uint32_t> skip;
  std::vector<std::uint8_t> thumb = ThumbnailBytes(params);
  std::vector<std::uint8_t> tiff = BuildTIFF(params, thumb, skip);
  // Too big for its place: first the thumbnail, then the bulkiest stored tags.
  if (static_cast<std::int64_t>(tiff.size()) + 6 > maxBytes && !thumb.empty()) {
    thumb.clear();
    tiff = BuildTIFF(params, thumb, skip);
  }
  std::vector<const TIETag*> bulky;
  for (const TIETag& t : params.EXIF_TAGS.Tags)
    if (t.Data.size() > 64 && (t.Id >> 16) <= edInterop) bulky.push_back(&t);
  std::sort(bulky.begin(), bulky.end(), [](const TIETag* a, const TIETag* b) { return a->Data.size() > b->Data.size(); });
  for (const TIETag* t : bulky) {
    if (static_cast<std::int64_t>(tiff.size()) + 6 <= maxBytes) break;
    skip.push_back(t->Id);
    tiff = BuildTIFF(params, thumb, skip);
  }
  // An empty stream (a layout passed 4 GB) or one still too big gives no block.
  if (tiff.empty() || static_cast<std::int64_t>(tiff.size()) + 6 > maxBytes) return {};
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), tiff.begin(), tiff.end());
  return block;
}

bool LoadEXIFFromStandardBuffer(const std::uint8_t* data, std::int64_t size, TIOParamsVals& params) {
  // At least 6 prefix bytes plus the 8-byte TIFF header; only the first 5 prefix bytes are
  // compared.
  if (data == nullptr || size < 14 || std::memcmp(data, "Exif\0", 5) != 0) return false;
  TReadOnlyMemoryStream stream(data + 6, size - 6);
  TIEReader reader(stream);
  TTIFFHeader header;
  const char* reason = "";
  // Only classic TIFF is accepted; BigTIFF is refused.
  if (!TIFFReadHeader(reader, header, reason) || header.BigTIFF) return false;
  TTIFFEnv ifd0(reader, header.LittleEndian, false);
  std::uint64_t next = 0;
  if (!ifd0.Load(header.FirstIFD, next)) return false;

  // Cleared first, so tags and a thumbnail from an earlier load do not mix with this block's.
  params.EXIF_TAGS.Clear();
  params.EXIF_THUMBNAIL = nullptr;
  TIFFReadExifTags(ifd0, params);
  // Marked even when no tag was kept.
  params.EXIF_HASEXIF = true;

  // The thumbnail: IFD1's JPEG data, kept as stored and decoded for callers.
  TTIFFEnv ifd1(reader, header.LittleEndian, false);
  std::uint64_t after = 0;
  // With no IFD1, or one that points back at IFD0, the load still succeeds without a thumbnail.
  if (next == 0 || next == header.FirstIFD || !ifd1.Load(next, after)) return true;
  const std::int64_t at = ifd1.Single(kThumbOffset, 0), length = ifd1.Single(kThumbLength, 0);
  // Offsets are relative to the TIFF stream (data + 6). The checks are written as subtractions so
  // the sum cannot overflow.
  if (at <= 0 || length <= 0 || at > size - 6 || length > size - 6 - at) return true;
  auto thumb = std::make_unique<TIEBitmap>();
  TReadOnlyMemoryStream jpeg(data + 6 + at, length);
  TIOParamsVals scratch;
  TProgressRec progress;
  // The thumbnail's own parameters go into a scratch record, not into params.
  ReadJPegStream(jpeg, nullptr, *thumb, scratch, progress, false, false, false, false, true, false, -1, false);
  if (progress.Aborted() || thumb->IsEmpty()) return true;
  params.EXIF_THUMBNAIL = std::move(thumb);
  // The raw JPEG is stored under the thumbnail directory's id, so ThumbnailBytes can reuse it
  // unchanged.
  params.EXIF_TAGS.Tags.push_back(TIETag{ExifTagId(edThumbnail, kThumbOffset), ttUndefined,
                                         static_cast<std::uint32_t>(length),
                                         std::vector<std::uint8_t>(data + 6 + at, data + 6 + at + length)});
  return true;
}

}  // namespace pravik
