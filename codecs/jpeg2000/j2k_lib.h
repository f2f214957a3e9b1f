// The glue between OpenJPEG and this codec: our streams as OpenJPEG streams,
// owners of its objects, and its messages collected for the failure reason.
//
// OpenJPEG reports failures by return values, never by jumping, so no guard
// frame is needed as with libjpeg and libpng. What must not happen is a C++
// exception unwinding through its C frames: every callback catches
// everything and answers with OpenJPEG's own failure value.
#pragma once

#include <cstdint>
#include <string>

#include <openjpeg.h>

namespace pravik {

class TStream;

namespace j2kio {

// OpenJPEG's messages for one codec. The first error is the failure reason;
// warnings tell a damaged file that still decoded.
struct J2KMessages {
  std::string error;
  std::string warning;
};

// An OpenJPEG stream over one of ours, starting at the stream's position at
// creation: OpenJPEG's positions count from there.
class J2KStream {
 public:
  J2KStream(TStream& stream, bool input);
  ~J2KStream();
  J2KStream(const J2KStream&) = delete;
  J2KStream& operator=(const J2KStream&) = delete;

  opj_stream_t* Get() const { return stream_; }
  // A write or seek of ours failed (a full disk, not an encoder fault).
  bool Failed() const { return failed_; }

 private:
  static OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user);
  static OPJ_SIZE_T Write(void* buffer, OPJ_SIZE_T count, void* user);
  static OPJ_OFF_T Skip(OPJ_OFF_T count, void* user);
  static OPJ_BOOL Seek(OPJ_OFF_T position, void* user);

  TStream& s_;
  std::int64_t base_;
  bool failed_ = false;
  opj_stream_t* stream_ = nullptr;
};

// A codec with its message handlers routed to `messages`.
class J2KCodec {
 public:
  J2KCodec(OPJ_CODEC_FORMAT format, bool decoder, J2KMessages& messages);
  ~J2KCodec();
  J2KCodec(const J2KCodec&) = delete;
  J2KCodec& operator=(const J2KCodec&) = delete;

  opj_codec_t* Get() const { return codec_; }

 private:
  opj_codec_t* codec_ = nullptr;
};

struct J2KImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

struct J2KInfoDeleter {
  void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};

}  // namespace j2kio
}  // namespace pravik
