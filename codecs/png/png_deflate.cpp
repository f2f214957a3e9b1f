#include "codecs/png/png_deflate.h"

#include "codecs/png/deflate_walk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace pravik::pngio {

namespace {

constexpr std::size_t kSampleBytes = 16384;  // each of the samples that choose a piece's matching
// libdeflate's level for each zlib level 1 to 9: the lowest whose files were
// no larger than zlib's at that level on photos, drawings, text and
// gradients (libdeflate's low levels lose to zlib's on text).
constexpr int kFastLevel[10] = {0, 5, 5, 6, 6, 6, 6, 8, 8, 9};
constexpr int kAheadPerThread = 2;           // pieces made ahead of the writer, per thread: bounds memory

// ---- filters ------------------------------------------------------------------

// Row buffers keep kLead zero bytes before the row: the missing left
// neighbours of the first pixel (at most 8 bytes back), so no filter needs a
// first-pixel case.
constexpr std::size_t kLead = 8;
constexpr int kFilterCount = 5;

// The predictor nearest to left + up - upper-left; ties prefer left, then up.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The byte's distance from 0 taken as a signed byte: what the row choice adds up.
inline unsigned SignedMagnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Each filter of byte x from its left (a), upper (b) and upper-left (c)
// neighbours, indexed by the filter type.
inline void FilteredBytes(int x, int a, int b, int c, std::uint8_t (&out)[kFilterCount]) {
  out[0] = static_cast<std::uint8_t>(x);
  out[1] = static_cast<std::uint8_t>(x - a);
  out[2] = static_cast<std::uint8_t>(x - b);
  out[3] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
  out[4] = static_cast<std::uint8_t>(x - PaethPredictor(a, b, c));
}

// Bytes [from, n) of the row with every filter: into rows[f] (where not
// null) and their magnitudes into sums[f].
void FilterTail(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t n, std::size_t bpp,
                std::uint8_t* const* rows, std::uint64_t* sums) {
  std::uint8_t f[kFilterCount];
  for (std::size_t i = from; i < n; ++i) {
    // The pixel to the left may be in the zeros before the row: step back
    // from the byte itself (i - bpp would wrap below zero).
    const std::uint8_t* x = cur + i;
    const std::uint8_t* b = prev + i;
    FilteredBytes(*x, *(x - bpp), *b, *(b - bpp), f);
    for (int k = 0; k < kFilterCount; ++k) {
      if (rows[k] != nullptr) rows[k][i] = f[k];
      sums[k] += SignedMagnitude(f[k]);
    }
  }
}

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen bytes at a time: the four predicting filters stored, the five
// magnitudes added up (min(v, -v) as unsigned bytes is the signed magnitude;
// the sum of absolute differences against zero adds 8 of them at once).
// Paeth's distances need 16-bit lanes; its choice is made back in bytes.
std::size_t FilterBlocks(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                         std::uint8_t* const* rows, std::uint64_t* sums) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i acc[kFilterCount] = {zero, zero, zero, zero, zero};
  auto add = [&](int k, __m128i v) {
    acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  };
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
    // The rounded-up mean less the odd bit: floor((a + b) / 2).
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    __m128i left[2], upLeft[2];  // pa <= pb && pa <= pc; pb <= pc, low and high halves
    for (int h = 0; h < 2; ++h) {
      const __m128i a16 = h == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
      const __m128i b16 = h == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
      const __m128i c16 = h == 0 ? _mm_unpacklo_epi8(c, zero) : _mm_unpackhi_epi8(c, zero);
      const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
      const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
      left[h] = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));  // not left
      upLeft[h] = _mm_cmpgt_epi16(pb, pc);                                       // not up
    }
    const __m128i notLeft = _mm_packs_epi16(left[0], left[1]), notUp = _mm_packs_epi16(upLeft[0], upLeft[1]);
    const __m128i upOrC = _mm_or_si128(_mm_andnot_si128(notUp, b), _mm_and_si128(notUp, c));
    const __m128i pred = _mm_or_si128(_mm_andnot_si128(notLeft, a), _mm_and_si128(notLeft, upOrC));
    const __m128i f[kFilterCount] = {x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, mean),
                                     _mm_sub_epi8(x, pred)};
    for (int k = 0; k < kFilterCount; ++k) {
      if (rows[k] != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[k] + i), f[k]);
      add(k, f[k]);
    }
  }
  for (int k = 0; k < kFilterCount; ++k) {
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), acc[k]);
    sums[k] += halves[0] + halves[1];
  }
  return i;
}
#else
std::size_t FilterBlocks(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t, std::uint8_t* const*,
                         std::uint64_t*) {
  return 0;
}
#endif

// Filters rows for one filter, or chooses each row's filter: the one whose
// bytes, taken as signed, add up to the least (libpng's heuristic; ties go to
// the lower type). The choice sees only the row and the one above, so it does
// not depend on how rows are split among threads.
class TRowFilter {
 public:
  TRowFilter(TPNGRowFilter filter, std::size_t rowBytes, std::size_t bpp)
      : filter_(filter), n_(rowBytes), bpp_(bpp) {
    if (filter_ == TPNGRowFilter::kAdaptive)
      for (auto& row : trial_) row.resize(n_);
  }

  // Writes the filter type and the filtered row to out (n + 1 bytes). cur
  // and prev have kLead readable zero bytes before them.
  void Run(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out) {
    if (filter_ == TPNGRowFilter::kNone) {
      out[0] = 0;
      std::memcpy(out + 1, cur, n_);
      return;
    }
    std::uint8_t* rows[kFilterCount] = {};
    std::uint64_t sums[kFilterCount] = {};
    int chosen = static_cast<int>(filter_);
    if (filter_ == TPNGRowFilter::kAdaptive) {
      for (int k = 1; k < kFilterCount; ++k) rows[k] = trial_[k].data();
    } else {
      rows[chosen] = out + 1;  // the one filter asked for, straight into place
    }
    FilterTail(cur, prev, FilterBlocks(cur, prev, n_, bpp_, rows, sums), n_, bpp_, rows, sums);
    if (filter_ == TPNGRowFilter::kAdaptive) {
      chosen = static_cast<int>(std::min_element(std::begin(sums), std::end(sums)) - std::begin(sums));
      std::memcpy(out + 1, chosen == 0 ? cur : trial_[chosen].data(), n_);
    }
    out[0] = static_cast<std::uint8_t>(chosen);
  }

 private:
  TPNGRowFilter filter_;
  std::size_t n_, bpp_;
  std::vector<std::uint8_t> trial_[kFilterCount];  // each filter's row, for the choice (0 unused: cur)
};

// ---- one compressor -------------------------------------------------------------

// A raw deflate stream (no zlib wrapper: the pieces share one) for a strategy.
// zlib's largest memory level: its blocks twice as long, so half the Huffman
// tables to send, which on grainy photos (nearly all literals) is 0.15 %.
class TDeflater {
 public:
  TDeflater(int level, int strategy) {
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 9, strategy) == Z_OK;
  }
  ~TDeflater() {
    if (ok_) deflateEnd(&z_);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
  bool Ok() const { return ok_; }

  // Compresses in[0..n) into out from offset `at` on; the last piece ends
  // the stream, the others end with a sync flush.
  bool Run(const std::uint8_t* in, std::size_t n, bool last, std::vector<std::uint8_t>& out, std::size_t at) {
    if (deflateReset(&z_) != Z_OK) return false;
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(n);
    out.resize(at + deflateBound(&z_, static_cast<uLong>(n)) + 64);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      z_.next_out = out.data() + at;
      z_.avail_out = static_cast<uInt>(out.size() - at);
      const int ret = deflate(&z_, flush);
      at = out.size() - z_.avail_out;
      if (ret == Z_STREAM_END) break;
      if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
      if (z_.avail_out > 0) {
        // Room left over: a sync flush is complete (a repeated one reports
        // Z_BUF_ERROR); anything else made no progress and never will.
        if (!last && z_.avail_in == 0) break;
        return false;
      }
      out.resize(out.size() + out.size() / 2 + 1024);  // the bound was short: more room, go on
    }
    out.resize(at);
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// libdeflate at a level: whole buffers only, its last block always final,
// which the walk reopens for every piece but the last.
class TFastDeflater {
 public:
  explicit TFastDeflater(int level) : c_(libdeflate_alloc_compressor(level)) {}
  bool Ok() const { return c_ != nullptr; }

  bool Run(const std::uint8_t* in, std::size_t n, bool last, std::vector<std::uint8_t>& out, std::size_t at) {
    out.resize(at + libdeflate_deflate_compress_bound(c_.get(), n));
    const std::size_t size = libdeflate_deflate_compress(c_.get(), in, n, out.data() + at, out.size() - at);
    if (size == 0) return false;
    out.resize(at + size);
    return last || DeflateReopen(out, at);
  }

 private:
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, Free> c_;
};

// ---- the pieces -------------------------------------------------------------------

struct TPiece {
  enum class State : std::uint8_t { kFree, kClaimed, kDone, kFailed };
  std::vector<std::uint8_t> data;  // compressed; the first piece starts with the zlib header
  uLong adler = 1;
  std::size_t size = 0;  // uncompressed bytes
  State state = State::kFree;
};

std::uint8_t LevelFlag(int level) {
  // FLEVEL of the zlib header: informative only, set as zlib itself sets it.
  return static_cast<std::uint8_t>(level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3);
}

// What one thread needs to make pieces: its row buffers and compressors.
class TPieceMaker {
 public:
  explicit TPieceMaker(const TPNGDeflateJob& job)
      : job_(job),
        filter_(job.filter, job.rowBytes, static_cast<std::size_t>(std::clamp(job.pixelBytes, 1, 8))),
        pieceRows_(PNGPieceRows(job.rowBytes, job.pieceBytes)),
        cur_(kLead + std::max(job.rowBuffer, job.rowBytes)),
        prev_(kLead + std::max(job.rowBuffer, job.rowBytes)) {
    if (job.level == 0) {
      stored_ = std::make_unique<TDeflater>(0, Z_DEFAULT_STRATEGY);
    } else {
      fast_ = std::make_unique<TFastDeflater>(kFastLevel[job.level]);
      runs_ = std::make_unique<TDeflater>(job.level, Z_RLE);
      // zlib's own search as the writer used it before (libpng's strategy):
      // level 9 files are never larger than they were.
      if (job.level == 9)
        zlib_ = std::make_unique<TDeflater>(9, job.filter == TPNGRowFilter::kNone ? Z_DEFAULT_STRATEGY : Z_FILTERED);
    }
  }

  bool Ok() const { return stored_ ? stored_->Ok() : fast_->Ok() && runs_->Ok() && (!zlib_ || zlib_->Ok()); }

  bool Make(int k, int count, TPiece& piece) {
    const int r0 = k * pieceRows_;
    const int r1 = static_cast<int>(std::min<std::int64_t>(job_.height, std::int64_t{r0} + pieceRows_));
    const std::size_t line = job_.rowBytes + 1;
    filtered_.resize(static_cast<std::size_t>(r1 - r0) * line);
    if (r0 > 0) {
      job_.row(r0 - 1, prev_.data() + kLead);  // the row above, for Up, Average and Paeth
    } else {
      std::fill(prev_.begin(), prev_.end(), std::uint8_t{0});
    }
    for (int y = r0; y < r1; ++y) {
      job_.row(y, cur_.data() + kLead);
      filter_.Run(cur_.data() + kLead, prev_.data() + kLead, filtered_.data() + static_cast<std::size_t>(y - r0) * line);
      cur_.swap(prev_);
    }
    const std::uint8_t* in = filtered_.data();
    const std::size_t n = filtered_.size();
    piece.size = n;
    piece.adler = adler32(1, in, static_cast<uInt>(n));

    std::size_t at = 0;
    if (k == 0) {
      const std::uint8_t cmf = 0x78;  // deflate, 32 KB window
      std::uint8_t flg = static_cast<std::uint8_t>(LevelFlag(job_.level) << 6);
      flg = static_cast<std::uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
      piece.data = {cmf, flg};
      at = 2;
    }
    const bool last = k == count - 1;
    if (stored_) return stored_->Run(in, n, last, piece.data, at);
    if (zlib_) {
      if (!fast_->Run(in, n, last, piece.data, at)) return false;
      for (TDeflater* other : {runs_.get(), zlib_.get()}) {
        if (!other->Run(in, n, last, other_, 0)) return false;
        if (other_.size() < piece.data.size() - at) {
          piece.data.resize(at);
          piece.data.insert(piece.data.end(), other_.begin(), other_.end());
        }
      }
      return true;
    }
    bool runsSmaller = false;
    if (!RunsSmaller(in, n, runsSmaller)) return false;
    return runsSmaller ? runs_->Run(in, n, last, piece.data, at) : fast_->Run(in, n, last, piece.data, at);
  }

 private:
  // Run-length matching must win on each of three samples (start, middle,
  // three quarters): a blank margin or a flat patch favours it where the
  // rest of the piece does not.
  bool RunsSmaller(const std::uint8_t* in, std::size_t n, bool& smaller) {
    const std::size_t len = std::min(kSampleBytes, n);
    smaller = true;
    for (const std::size_t at : {std::size_t{0}, (n - len) / 2, (n - len) / 4 * 3}) {
      if (!runs_->Run(in + at, len, true, sample_, 0)) return false;
      const std::size_t withRuns = sample_.size();
      if (!fast_->Run(in + at, len, true, sample_, 0)) return false;
      if (withRuns >= sample_.size()) {
        smaller = false;
        return true;
      }
    }
    return true;
  }

  const TPNGDeflateJob& job_;
  TRowFilter filter_;
  int pieceRows_;
  std::vector<std::uint8_t> cur_, prev_, filtered_, other_, sample_;
  std::unique_ptr<TDeflater> stored_;     // level 0: stored blocks only
  std::unique_ptr<TFastDeflater> fast_;   // full matching
  std::unique_ptr<TDeflater> runs_;       // run-length matching
  std::unique_ptr<TDeflater> zlib_;       // level 9: zlib's full search too
};

// The pieces of one image and the threads helping to make them. Pieces are
// claimed in order and handed out in order; a thread runs at most
// kAheadPerThread pieces per thread ahead of the one being written.
class TPieceQueue {
 public:
  TPieceQueue(const TPNGDeflateJob& job, int count) : job_(job), pieces_(static_cast<std::size_t>(count)) {
    ahead_ = PiecesAhead(job);
  }
  static int PiecesAhead(const TPNGDeflateJob& job) { return std::max(1, job.threads) * kAheadPerThread; }
  ~TPieceQueue() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  TPieceQueue(const TPieceQueue&) = delete;
  TPieceQueue& operator=(const TPieceQueue&) = delete;

  void StartHelpers(int n) {
    for (int i = 0; i < n; ++i) helpers_.emplace_back([this] { Help(); });
  }

  // Waits for piece k, making pieces on this thread meanwhile. null when a
  // piece failed.
  TPiece* Wait(int k, TPieceMaker& maker) {
    std::unique_lock<std::mutex> lock(m_);
    written_ = k;
    cv_.notify_all();
    while (pieces_[k].state != TPiece::State::kDone) {
      if (pieces_[k].state == TPiece::State::kFailed || failed_) return nullptr;
      if (Claimable()) {
        MakeOne(lock, maker);
      } else {
        cv_.wait(lock);
      }
    }
    return &pieces_[k];
  }

 private:
  bool Claimable() const { return next_ < static_cast<int>(pieces_.size()) && next_ < written_ + ahead_; }

  // Claims the next piece and makes it with the lock released.
  void MakeOne(std::unique_lock<std::mutex>& lock, TPieceMaker& maker) {
    const int k = next_++;
    TPiece& piece = pieces_[k];
    piece.state = TPiece::State::kClaimed;
    lock.unlock();
    bool ok = false;
    try {
      ok = maker.Make(k, static_cast<int>(pieces_.size()), piece);
    } catch (...) {
      ok = false;  // out of memory in a row buffer
    }
    lock.lock();
    piece.state = ok ? TPiece::State::kDone : TPiece::State::kFailed;
    if (!ok) failed_ = true;
    cv_.notify_all();
  }

  void Help() {
    std::unique_ptr<TPieceMaker> maker;
    try {
      maker = std::make_unique<TPieceMaker>(job_);
    } catch (...) {
      return;  // the caller's thread makes the pieces alone
    }
    if (!maker->Ok()) return;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || failed_ || Claimable() || next_ >= static_cast<int>(pieces_.size()); });
      if (stop_ || failed_ || next_ >= static_cast<int>(pieces_.size())) return;
      MakeOne(lock, *maker);
    }
  }

  const TPNGDeflateJob& job_;
  std::vector<TPiece> pieces_;
  std::vector<std::thread> helpers_;
  std::mutex m_;
  std::condition_variable cv_;
  int next_ = 0, written_ = 0, ahead_ = 2;
  bool stop_ = false, failed_ = false;
};

}  // namespace

int PNGPieceRows(std::size_t rowBytes, std::size_t pieceBytes) {
  return static_cast<int>(std::clamp<std::size_t>(pieceBytes / (rowBytes + 1), 1, 1u << 30));
}

int PNGFetchWindow(const TPNGDeflateJob& job) {
  const std::int64_t pieceRows = PNGPieceRows(job.rowBytes, job.pieceBytes);
  const std::int64_t rows = std::int64_t{TPieceQueue::PiecesAhead(job)} * pieceRows + 1;
  return static_cast<int>(std::min<std::int64_t>(rows, std::max(job.height, 1)));
}

bool PNGDeflateRows(const TPNGDeflateJob& job, std::string& reason) {
  if (job.height <= 0 || job.rowBytes == 0) {
    reason = "no rows to compress";
    return false;
  }
  const int pieceRows = PNGPieceRows(job.rowBytes, job.pieceBytes);
  const int count = static_cast<int>((std::int64_t{job.height} + pieceRows - 1) / pieceRows);
  TPieceMaker maker(job);
  if (!maker.Ok()) {
    reason = "zlib could not start";
    return false;
  }
  // Rows from a reader: a piece may be claimed once Wait has reached the
  // piece PiecesAhead before it, so its rows are fetched just before then.
  // The pieces being made meanwhile use only rows from the one above the
  // piece being handed out: the window the ring holds.
  const int ahead = TPieceQueue::PiecesAhead(job);
  auto fetchThrough = [&](int piece) {
    if (!job.fetch || piece >= count) return true;
    const std::int64_t through = std::min<std::int64_t>(job.height, std::int64_t{piece + 1} * pieceRows);
    if (job.fetch(static_cast<int>(through))) return true;
    reason = "reading the image failed";
    return false;
  };
  if (!fetchThrough(std::min(ahead, count) - 1)) return false;
  TPieceQueue queue(job, count);
  queue.StartHelpers(std::clamp(job.threads, 1, count) - 1);
  uLong adler = 1;
  for (int k = 0; k < count; ++k) {
    if (k > 0 && !fetchThrough(k + ahead - 1)) return false;
    TPiece* piece = queue.Wait(k, maker);
    if (piece == nullptr) {
      reason = "compressing the image data failed";
      return false;
    }
    adler = k == 0 ? piece->adler : adler32_combine(adler, piece->adler, static_cast<z_off_t>(piece->size));
    if (k == count - 1)
      for (int shift = 24; shift >= 0; shift -= 8) piece->data.push_back(static_cast<std::uint8_t>(adler >> shift));
    const int rowsDone = static_cast<int>(std::min<std::int64_t>(job.height, std::int64_t{k + 1} * pieceRows));
    if (!job.emit(piece->data.data(), piece->data.size(), rowsDone)) return false;
    std::vector<std::uint8_t>().swap(piece->data);
  }
  return true;
}

// ---- rows pushed in order -------------------------------------------------------

namespace {

// One piece on its way through a maker: the row above it (for the filters)
// and its own rows, which the maker's row function reads back.
struct TFeedSlot {
  TPNGDeflateJob job;
  std::vector<std::uint8_t> above, rows;
  int first = 0;  // the piece's first row
  TPiece piece;
  std::unique_ptr<TPieceMaker> maker;
  bool busy = false, made = false;  // made: the result of a piece made on the caller's thread
  std::future<bool> work;           // last: destroyed first, so a running piece ends before its buffers go
};

}  // namespace

struct TPNGDeflateFeed::TState {
  TPNGDeflateJob job;
  int pieceRows = 1, count = 0, pushed = 0;
  std::vector<std::unique_ptr<TFeedSlot>> slots;
  std::deque<int> pending;  // pieces being made or made, in order
  uLong adler = 1;
  bool failed = false;

  TFeedSlot& Slot(int k) { return *slots[static_cast<std::size_t>(k) % slots.size()]; }
  int RowsIn(int k) const { return static_cast<int>(std::min<std::int64_t>(pieceRows, job.height - std::int64_t{k} * pieceRows)); }

  bool Fail(std::string& reason, const char* why) {
    failed = true;
    reason = why;
    return false;
  }

  bool Start(int k, std::string& reason) {
    TFeedSlot& slot = Slot(k);
    slot.piece = TPiece{};
    slot.busy = true;
    pending.push_back(k);
    try {
      if (!slot.maker) slot.maker = std::make_unique<TPieceMaker>(slot.job);
    } catch (...) {
      return Fail(reason, "not enough memory to compress the image data");
    }
    if (!slot.maker->Ok()) return Fail(reason, "zlib could not start");
    auto make = [&slot, k, count = count] {
      try {
        return slot.maker->Make(k, count, slot.piece);
      } catch (...) {
        return false;  // out of memory in a buffer
      }
    };
    if (slots.size() == 1) {
      slot.made = make();
      return HandOut(reason);
    }
    slot.work = std::async(std::launch::async, make);
    return true;
  }

  // The oldest piece, once made, to emit.
  bool HandOut(std::string& reason) {
    const int k = pending.front();
    pending.pop_front();
    TFeedSlot& slot = Slot(k);
    const bool ok = slot.work.valid() ? slot.work.get() : slot.made;
    slot.busy = false;
    if (!ok) return Fail(reason, "compressing the image data failed");
    TPiece& piece = slot.piece;
    adler = k == 0 ? piece.adler : adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.size));
    if (k == count - 1)
      for (int shift = 24; shift >= 0; shift -= 8) piece.data.push_back(static_cast<std::uint8_t>(adler >> shift));
    const int rowsDone = static_cast<int>(std::min<std::int64_t>(job.height, std::int64_t{k + 1} * pieceRows));
    const bool go = job.emit(piece.data.data(), piece.data.size(), rowsDone);
    std::vector<std::uint8_t>().swap(piece.data);
    if (!go) failed = true;
    return go;
  }
};

TPNGDeflateFeed::TPNGDeflateFeed(const TPNGDeflateJob& job) : state_(std::make_unique<TState>()) {
  TState& s = *state_;
  s.job = job;
  s.job.row = nullptr;
  s.job.fetch = nullptr;
  s.pieceRows = PNGPieceRows(job.rowBytes, job.pieceBytes);
  s.count = job.height > 0 ? static_cast<int>((std::int64_t{job.height} + s.pieceRows - 1) / s.pieceRows) : 0;
  // A piece filling while the threads make the ones before it.
  const int slots = job.threads > 1 ? std::clamp(job.threads + 1, 1, std::max(s.count, 1)) : 1;
  for (int i = 0; i < slots; ++i) {
    auto slot = std::make_unique<TFeedSlot>();
    slot->job = s.job;
    TFeedSlot* raw = slot.get();
    slot->job.row = [raw, bytes = job.rowBytes](int y, std::uint8_t* out) {
      const std::uint8_t* src =
          y < raw->first ? raw->above.data() : raw->rows.data() + static_cast<std::size_t>(y - raw->first) * bytes;
      std::memcpy(out, src, bytes);
    };
    s.slots.push_back(std::move(slot));
  }
}

TPNGDeflateFeed::~TPNGDeflateFeed() = default;

bool TPNGDeflateFeed::Push(const std::uint8_t* row, std::string& reason) {
  TState& s = *state_;
  if (s.failed) return false;
  if (s.pushed >= s.job.height || s.job.rowBytes == 0) return s.Fail(reason, "more rows than the image has");
  const std::size_t n = s.job.rowBytes;
  const int k = s.pushed / s.pieceRows, at = s.pushed - k * s.pieceRows;
  TFeedSlot& slot = s.Slot(k);
  if (at == 0) {
    // The slot is free once the piece it held last is handed out.
    while (slot.busy)
      if (!s.HandOut(reason)) return false;
    if (k > 0) {
      // The last row of the piece before (still in its slot, perhaps this one).
      const std::vector<std::uint8_t>& prev = s.Slot(k - 1).rows;
      slot.above.assign(prev.end() - static_cast<std::ptrdiff_t>(n), prev.end());
    }
    slot.first = s.pushed;
    slot.rows.resize(static_cast<std::size_t>(s.RowsIn(k)) * n);
  }
  std::memcpy(slot.rows.data() + static_cast<std::size_t>(at) * n, row, n);
  ++s.pushed;
  return at + 1 < s.RowsIn(k) || s.Start(k, reason);
}

bool TPNGDeflateFeed::Finish(std::string& reason) {
  TState& s = *state_;
  if (s.failed) return false;
  if (s.pushed != s.job.height || s.count == 0) return s.Fail(reason, "rows missing from the image");
  while (!s.pending.empty())
    if (!s.HandOut(reason)) return false;
  return true;
}

namespace {

// Undoes a row's filter in place (cur and prev with kLead zeros before them).
void Unfilter(int type, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = *(cur + i - bpp), b = prev[i], c = *(prev + i - bpp);
    const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) >> 1 : type == 4 ? PaethPredictor(a, b, c) : 0;
    cur[i] = static_cast<std::uint8_t>(cur[i] + predicted);
  }
}

}  // namespace

bool TPNGDeflateFeed::Replay(const std::vector<std::vector<std::uint8_t>>& emitted,
                             const std::function<bool(const std::uint8_t* row)>& take, std::string& reason) {
  TState& s = *state_;
  if (s.failed) return false;
  while (!s.pending.empty())
    if (!s.HandOut(reason)) return false;
  s.failed = true;  // no rows after
  const std::size_t n = s.job.rowBytes, bpp = static_cast<std::size_t>(std::clamp(s.job.pixelBytes, 1, 8));
  const int made = s.pushed / s.pieceRows * s.pieceRows;  // rows in the pieces handed out
  if (made > 0) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return s.Fail(reason, "zlib could not start");
    struct End {
      z_stream& z;
      ~End() { inflateEnd(&z); }
    } end{z};
    std::vector<std::uint8_t> line(n + 1), cur(kLead + n), prev(kLead + n);
    std::size_t part = 0, skip = 2;  // the zlib header before the first part
    z.avail_in = 0;
    for (int y = 0; y < made; ++y) {
      z.next_out = line.data();
      z.avail_out = static_cast<uInt>(line.size());
      while (z.avail_out > 0) {
        if (z.avail_in == 0) {
          if (part == emitted.size()) return s.Fail(reason, "the compressed rows end early");
          const std::vector<std::uint8_t>& in = emitted[part++];
          const std::size_t from = std::min(skip, in.size());
          skip -= from;
          z.next_in = const_cast<Bytef*>(in.data() + from);
          z.avail_in = static_cast<uInt>(in.size() - from);
          continue;
        }
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret != Z_OK && (ret != Z_BUF_ERROR || z.avail_in > 0))
          return s.Fail(reason, "the compressed rows do not inflate");
      }
      std::memcpy(cur.data() + kLead, line.data() + 1, n);
      Unfilter(line[0], cur.data() + kLead, prev.data() + kLead, n, bpp);
      if (!take(cur.data() + kLead)) return false;
      cur.swap(prev);
    }
  }
  if (s.pushed > made) {
    const TFeedSlot& slot = s.Slot(made / s.pieceRows);
    for (int y = made; y < s.pushed; ++y)
      if (!take(slot.rows.data() + static_cast<std::size_t>(y - made) * n)) return false;
  }
  return true;
}

}  // namespace pravik::pngio
