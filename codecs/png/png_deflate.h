// The image data of a PNG file (the zlib stream its IDAT chunks carry), made
// from rows in pieces of about 2 MB. Each piece is filtered and compressed
// on its own and ends as a sync flush ends (an empty stored block that
// byte-aligns it), so pieces can be made on several threads at once and
// joined in order into one stream; the Adler-32 of the whole is combined
// from the pieces' sums. The piece layout depends only on the image, and a
// row's filter only on the row and the one above, so the bytes are the same
// for any number of threads.
//
// libdeflate does the full matching: it is several times faster than zlib
// and, at the levels kFastLevel maps to, its files are smaller, on photos,
// drawings and text. It only compresses whole buffers and marks its last
// block final, which deflate_walk.h reopens. On grainy images run-length
// matching alone (zlib's Z_RLE) is smaller still and faster: each piece
// compresses three small samples both ways and takes run-length matching
// where it wins on each. Level 9 compresses every piece both ways and with
// zlib's full search, and keeps the smallest; level 0 writes stored blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pravik::pngio {

// The filter every row gets (the PNG filter type numbers), or kAdaptive:
// each row the filter whose bytes, taken as signed, add up to the least.
enum class TPNGRowFilter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4, kAdaptive = 5 };

// About 2 MB: the dictionary and sync flush cost nothing measurable at this
// size, and a 100-megapixel image still makes over a hundred pieces to share.
inline constexpr std::size_t kPNGPieceBytes = std::size_t(2) << 20;

struct TPNGDeflateJob {
  int height = 0;
  std::size_t rowBytes = 0;     // one file row without its filter byte
  std::size_t rowBuffer = 0;    // room the row function may use (at least rowBytes)
  int pixelBytes = 1;           // how far back the filters look (1 to 8)
  TPNGRowFilter filter = TPNGRowFilter::kNone;
  int level = 6;                // zlib level 0 (stored) .. 9
  int threads = 1;              // threads that may work on this image, the caller's included
  std::size_t pieceBytes = kPNGPieceBytes;  // filtered bytes per piece, at least one row
  // Writes file row y, unfiltered, into out (rowBuffer bytes). With
  // threads > 1 it is called from several threads at once.
  std::function<void(int y, std::uint8_t* out)> row;
  // Rows that come in order from a reader (null: row may be asked for any
  // row at any time). fetch(n) makes rows below n ready, called on the
  // caller's thread, and row() is then asked only for rows from the first of
  // the piece being handed out less one up to n: PNGFetchWindow rows, so a
  // ring of that many rows holds them. false stops the work.
  std::function<bool(int rows)> fetch;
  // Takes the next part of the zlib stream and how many rows it completes;
  // called in order on the caller's thread. false stops the work.
  std::function<bool(const std::uint8_t* data, std::size_t size, int rowsDone)> emit;
};

// Makes and hands out the whole zlib stream. false when emit stopped it or
// when zlib or memory failed (reason then says which).
bool PNGDeflateRows(const TPNGDeflateJob& job, std::string& reason);

// Rows that may be in use at once when the rows come through fetch.
int PNGFetchWindow(const TPNGDeflateJob& job);

// Rows in each piece: about pieceBytes of filtered rows, at least one row.
int PNGPieceRows(std::size_t rowBytes, std::size_t pieceBytes = kPNGPieceBytes);

// The same zlib stream as PNGDeflateRows makes for the job, from rows pushed
// in order instead of asked for (job.row and job.fetch are not used): each
// piece is made once its rows are in, on up to job.threads threads, and
// handed to job.emit in order from Push and Finish. Holds the rows of the
// pieces being made only, so that several codings of one picture can be
// fed at once as its rows come from a reader.
class TPNGDeflateFeed {
 public:
  explicit TPNGDeflateFeed(const TPNGDeflateJob& job);
  ~TPNGDeflateFeed();
  TPNGDeflateFeed(const TPNGDeflateFeed&) = delete;
  TPNGDeflateFeed& operator=(const TPNGDeflateFeed&) = delete;

  // The next row, rowBytes bytes unfiltered. false once compressing failed
  // or emit stopped the work (reason then says why).
  bool Push(const std::uint8_t* row, std::string& reason);
  // After the last row: the pieces still being made, handed out.
  bool Finish(std::string& reason);
  // The rows pushed so far, in order, for a stream given up on before its
  // end: every piece being made is handed out, then emitted (the parts emit
  // has taken, now all of them) is inflated and its rows' filters undone,
  // then the rows of the piece still filling follow as pushed. take(row)
  // false stops. The feed takes no rows after.
  bool Replay(const std::vector<std::vector<std::uint8_t>>& emitted,
              const std::function<bool(const std::uint8_t* row)>& take, std::string& reason);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace pravik::pngio
