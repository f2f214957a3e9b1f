#include "codecs/dicom/dicom_module.h"

#include <gdcmImageReader.h>
#include <gdcmPixmapReader.h>
#include <gdcmTrace.h>

#include "imageio/base/quiet_library.h"

#if !defined(_WIN32)
#include <pthread.h>

#include <csetjmp>
#include <csignal>
#endif

#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

// What GDCM leaves behind when it gives up is not a leak of ours: the leak
// checker of sanitizer builds is told so.
#if defined(__SANITIZE_ADDRESS__)
#define PRAVIK_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRAVIK_LSAN 1
#endif
#endif
#if PRAVIK_LSAN
#include <sanitizer/lsan_interface.h>
#define PRAVIK_LSAN_IGNORE(p) __lsan_ignore_object(p)
#define PRAVIK_LSAN_DISABLE() __lsan_disable()
#define PRAVIK_LSAN_ENABLE() __lsan_enable()
#else
#define PRAVIK_LSAN_IGNORE(p) ((void)(p))
#define PRAVIK_LSAN_DISABLE() ((void)0)
#define PRAVIK_LSAN_ENABLE() ((void)0)
#endif

struct pravik::TDicomFile {
  std::istringstream In;
  gdcm::PixmapReader Reader;
  bool Abandoned = false;  // GDCM aborted half-way: left as it is
};

namespace pravik {

namespace {

// How a call into GDCM ended.
enum class Ended { kReturned, kThrew, kAborted };

// GDCM throws on some damage that its reader does not catch itself (and its
// release builds throw where an assertion would abort): a failure of the
// file, like any other.
template <class F>
Ended Caught(F& call) {
  try {
    call();
    return Ended::kReturned;
  } catch (...) {
    return Ended::kThrew;
  }
}

#if defined(_WIN32)
// The Windows edition's GDCM is a release build (NDEBUG, see
// cmake/windows-deps.sh): its assertions are compiled out, so there is no
// abort to turn into a failure.
template <class F>
Ended Guarded(F&& call) {
  return Caught(call);
}
#else
// GDCM as Debian builds it keeps its assertions, and a damaged file can trip
// one: abort() in the middle of a conversion. While GDCM runs on a thread,
// an abort on that thread returns here instead, and the file fails with a
// reason. What GDCM had built is left behind (never destroyed half-made);
// aborts anywhere else keep their usual effect.
// Where this thread's call into GDCM returns to on an abort. A pthread key
// rather than thread_local: a module's dynamic TLS trips LeakSanitizer's
// scan at exit in the sanitizer builds.
pthread_key_t EscapeKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, nullptr);
    return k;
  }();
  return key;
}
sigjmp_buf* Escape() { return static_cast<sigjmp_buf*>(pthread_getspecific(EscapeKey())); }
void SetEscape(sigjmp_buf* escape) { pthread_setspecific(EscapeKey(), escape); }

struct sigaction previousAbort = {};

extern "C" void OnAbort(int signal) {
  if (sigjmp_buf* escape = Escape(); escape != nullptr) siglongjmp(*escape, 1);
  sigaction(SIGABRT, &previousAbort, nullptr);  // whoever handled aborts before (a crash reporter) does again
  std::raise(signal);
}

template <class F>
Ended Guarded(F&& call) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action = {};
    action.sa_handler = OnAbort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(SIGABRT, &action, &previousAbort);
  });
  sigjmp_buf escape;
  EscapeKey();  // made before the handler can need it
  PRAVIK_LSAN_DISABLE();
  if (sigsetjmp(escape, 1) != 0) {
    SetEscape(nullptr);
    PRAVIK_LSAN_ENABLE();
    return Ended::kAborted;
  }
  SetEscape(&escape);
  const Ended ended = Caught(call);
  SetEscape(nullptr);
  PRAVIK_LSAN_ENABLE();
  return ended;
}
#endif

// The first value of a decimal-string element ("40\\400" holds two), or NaN.
double FirstDecimal(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element) {
  const gdcm::Tag tag(group, element);
  if (!ds.FindDataElement(tag)) return std::nan("");
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  if (bv == nullptr || bv->GetLength() == 0) return std::nan("");
  std::string text(bv->GetPointer(), bv->GetLength());
  text = text.substr(0, text.find('\\'));
  try {
    return std::stod(text);
  } catch (...) {
    return std::nan("");
  }
}

TDicomInfo::TColour ColourOf(gdcm::PhotometricInterpretation::PIType pi) {
  using P = gdcm::PhotometricInterpretation;
  using C = TDicomInfo::TColour;
  switch (pi) {
    case P::MONOCHROME1: return C::Monochrome1;
    case P::MONOCHROME2: return C::Monochrome2;
    case P::PALETTE_COLOR: return C::Palette;
    case P::RGB: return C::RGB;
    case P::YBR_FULL: return C::YBRFull;
    case P::YBR_FULL_422: return C::YBRFull422;
    default: return C::Other;
  }
}

TDicomEnd Ending(Ended ended, bool result, TDicomFile& file) {
  if (ended == Ended::kAborted) file.Abandoned = true;
  if (ended != Ended::kReturned) return TDicomEnd::kGaveUp;
  return result ? TDicomEnd::kDone : TDicomEnd::kFailed;
}

// What the pixmap says of its image. GDCM asserts on some values it has
// read (a sample count above 4, an unknown scalar type), so this runs guarded
// too.
void Describe(const gdcm::PixmapReader& reader, TDicomInfo& info) {
  const gdcm::Pixmap& image = reader.GetPixmap();
  const gdcm::DataSet& ds = reader.GetFile().GetDataSet();
  const unsigned int* dims = image.GetDimensions();
  info.Width = static_cast<int>(dims[0]);
  info.Height = static_cast<int>(dims[1]);
  info.Frames = image.GetNumberOfDimensions() >= 3 ? static_cast<int>(dims[2]) : 1;
  const gdcm::PixelFormat pf = image.GetPixelFormat();
  info.Samples = pf.GetSamplesPerPixel();
  info.BitsAllocated = pf.GetBitsAllocated();
  info.BitsStored = pf.GetBitsStored();
  info.HighBit = pf.GetHighBit();
  info.Signed = pf.GetPixelRepresentation() == 1;
  info.Planar = image.GetPlanarConfiguration() == 1;
  info.Encapsulated = image.GetTransferSyntax().IsEncapsulated();
  info.Rle = image.GetTransferSyntax() == gdcm::TransferSyntax::RLELossless;
  const gdcm::TransferSyntax ts = image.GetTransferSyntax();
  info.Jpeg2000 = ts == gdcm::TransferSyntax::JPEG2000Lossless || ts == gdcm::TransferSyntax::JPEG2000 ||
                  ts == gdcm::TransferSyntax::JPEG2000Part2Lossless || ts == gdcm::TransferSyntax::JPEG2000Part2;
  info.JpegBaseline = ts == gdcm::TransferSyntax::JPEGBaselineProcess1 || ts == gdcm::TransferSyntax::JPEGExtendedProcess2_4;
  info.NativeLittle = ts == gdcm::TransferSyntax::ImplicitVRLittleEndian || ts == gdcm::TransferSyntax::ExplicitVRLittleEndian;
  info.Colour = ColourOf(image.GetPhotometricInterpretation());
  // Read here: GDCM's image reader, which would give the rescale, aborts on
  // some valid files while working out the spacing, so its pixmap reader is
  // used.
  info.Slope = FirstDecimal(ds, 0x0028, 0x1053);
  info.Intercept = FirstDecimal(ds, 0x0028, 0x1052);
  info.Center = FirstDecimal(ds, 0x0028, 0x1050);
  info.WindowWidth = FirstDecimal(ds, 0x0028, 0x1051);
  info.BufferLength = image.GetBufferLength();
  const gdcm::ByteValue* native = image.GetDataElement().GetByteValue();
  info.NativeBytes = native != nullptr ? static_cast<std::size_t>(native->GetLength()) : 0;
}

TDicomEnd Read(std::string&& bytes, TDicomFile** opened, TDicomInfo& info) {
  auto* file = new TDicomFile;
  *opened = file;
  file->In.str(std::move(bytes));
  // GDCM reports on stderr what it tolerates; the reason for a failure is ours.
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetError(false);
  gdcm::PixmapReader& reader = file->Reader;
  reader.SetStream(file->In);
  bool read = false;
  const Ended ended = Guarded([&] {
    read = reader.Read();
    if (read) Describe(reader, info);
  });
  // The data set holds all it read: the file's bytes are not needed again.
  // (Setting an empty string would keep the buffer's capacity.)
  if (ended == Ended::kReturned) {
    std::istringstream drop;
    file->In.swap(drop);
  }
  return Ending(ended, read, *file);
}

// Native data cut short: zeros for what is missing, since GDCM's decoder
// copies the whole image's length from whatever it holds. YBR_FULL_422 is
// stored at two samples a pixel (which the decoder expands to three).
void PadNativePixels(gdcm::Pixmap& image) {
  gdcm::DataElement& pixels = image.GetDataElement();
  const gdcm::ByteValue* native = pixels.GetByteValue();
  const bool subsampled = image.GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::YBR_FULL_422;
  const std::size_t need = subsampled ? image.GetBufferLength() / 3 * 2 : image.GetBufferLength();
  if (native == nullptr || image.GetTransferSyntax().IsEncapsulated() || native->GetLength() >= need) return;
  std::vector<char> padded(native->GetPointer(), native->GetPointer() + native->GetLength());
  padded.resize(need, 0);
  pixels.SetByteValue(padded.data(), gdcm::VL(static_cast<std::uint32_t>(need)));
}

TDicomEnd Decode(TDicomFile* file, std::uint8_t* buffer, TDicomInfo::TColour& decodedAs) {
  bool decoded = false;
  gdcm::Pixmap& image = file->Reader.GetPixmap();
  const Ended ended = Guarded([&] {
    PadNativePixels(image);
    decoded = image.GetBuffer(reinterpret_cast<char*>(buffer));
    decodedAs = ColourOf(image.GetPhotometricInterpretation());
  });
  return Ending(ended, decoded, *file);
}

bool Palette(TDicomFile* file, std::uint8_t* rgb, std::size_t rgbSize, const std::uint8_t* px, std::size_t pxSize) {
  bool decoded = false;
  const Ended ended = Guarded([&] {
    decoded = file->Reader.GetPixmap().GetLUT().Decode8(reinterpret_cast<char*>(rgb), rgbSize,
                                                        reinterpret_cast<const char*>(px), pxSize);
  });
  return Ending(ended, decoded, *file) == TDicomEnd::kDone;
}

bool Element(TDicomFile* file, std::uint16_t group, std::uint16_t element, std::string& value) {
  const gdcm::DataSet& ds = file->Reader.GetFile().GetDataSet();
  const gdcm::Tag tag(group, element);
  if (!ds.FindDataElement(tag)) return false;
  const gdcm::ByteValue* bv = ds.GetDataElement(tag).GetByteValue();
  if (bv == nullptr) return false;
  value.assign(bv->GetPointer(), bv->GetLength());
  return true;
}

bool Fragments(TDicomFile* file, std::vector<std::string>& fragments) {
  const gdcm::SequenceOfFragments* sf = file->Reader.GetPixmap().GetDataElement().GetSequenceOfFragments();
  if (sf == nullptr) return false;
  for (unsigned int i = 0; i < sf->GetNumberOfFragments(); ++i) {
    const gdcm::ByteValue* bv = sf->GetFragment(i).GetByteValue();
    fragments.emplace_back(bv != nullptr ? std::string(bv->GetPointer(), bv->GetLength()) : std::string());
  }
  return true;
}

void Close(TDicomFile* file) {
  if (file == nullptr) return;
  if (file->Abandoned) {
    PRAVIK_LSAN_IGNORE(file);
    return;
  }
  delete file;
}

const TGdcm kGdcm = {Read, Decode, Palette, Element, Fragments, Close};

}  // namespace

}  // namespace pravik

// GDCM's own JPEG decoders print what they find damaged, and its assertions
// their text, to standard error: the file's reason says it instead.
PRAVIK_QUIET_MODULE_ENTRY(dicom, pravik::kGdcm, "libgdcm")
