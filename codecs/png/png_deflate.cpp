#include "codecs/png/png_deflate.h"

#include "codecs/png/deflate_walk.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pravik::pngio {

namespace {

constexpr std::size_t kSampleBytes = 16384;  // each of the samples that choose a piece's matching
// libdeflate's level for each zlib level 1 to 9: the lowest whose files were
// no larger than zlib's at that level on photos, drawings, text and
// gradients (libdeflate's low levels lose to zlib's on text).
constexpr int kFastLevel[10] = {0, 5, 5, 6, 6, 6, 6, 8, 8, 9};
constexpr int kAheadPerThread = 2;           // pieces made ahead of the writer, per thread: bounds memory

// ---- filters ------------------------------------------------------------------

using TFilterFunc = void (*)(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
                             std::size_t bpp);

void FilterNone(const std::uint8_t* cur, const std::uint8_t*, std::uint8_t* out, std::size_t n, std::size_t) {
  std::memcpy(out, cur, n);
}

void FilterSub(const std::uint8_t* cur, const std::uint8_t*, std::uint8_t* out, std::size_t n, std::size_t bpp) {
  const std::size_t lead = std::min(bpp, n);
  std::memcpy(out, cur, lead);
  for (std::size_t i = lead; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
}

// The predictor nearest to left + up - upper-left; ties prefer left, then up.
inline std::uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void FilterPaeth(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
                 std::size_t bpp) {
  const std::size_t lead = std::min(bpp, n);
  for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);  // left is 0: up wins
  for (std::size_t i = lead; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(cur[i] - PaethPredictor(cur[i - bpp], prev[i], prev[i - bpp]));
}

TFilterFunc FilterFor(TPNGRowFilter f) {
  struct Entry {
    TPNGRowFilter filter;
    TFilterFunc func;
  };
  static constexpr Entry kTable[] = {
      {TPNGRowFilter::kNone, FilterNone}, {TPNGRowFilter::kSub, FilterSub}, {TPNGRowFilter::kPaeth, FilterPaeth}};
  for (const Entry& e : kTable)
    if (e.filter == f) return e.func;
  return FilterNone;
}

// ---- one compressor -------------------------------------------------------------

// A raw deflate stream (no zlib wrapper: the pieces share one) for a strategy.
class TDeflater {
 public:
  TDeflater(int level, int strategy) {
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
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
        filter_(FilterFor(job.filter)),
        pieceRows_(PNGPieceRows(job.rowBytes, job.pieceBytes)),
        cur_(std::max(job.rowBuffer, job.rowBytes)),
        prev_(std::max(job.rowBuffer, job.rowBytes)) {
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
      job_.row(r0 - 1, prev_.data());  // the row above, for Paeth
    } else {
      std::fill(prev_.begin(), prev_.end(), std::uint8_t{0});
    }
    for (int y = r0; y < r1; ++y) {
      job_.row(y, cur_.data());
      std::uint8_t* out = filtered_.data() + static_cast<std::size_t>(y - r0) * line;
      out[0] = static_cast<std::uint8_t>(job_.filter);
      filter_(cur_.data(), prev_.data(), out + 1, job_.rowBytes, static_cast<std::size_t>(job_.pixelBytes));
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
  TFilterFunc filter_;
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
    ahead_ = std::max(1, job.threads) * kAheadPerThread;
  }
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
  TPieceQueue queue(job, count);
  queue.StartHelpers(std::clamp(job.threads, 1, count) - 1);
  uLong adler = 1;
  for (int k = 0; k < count; ++k) {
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

}  // namespace pravik::pngio
