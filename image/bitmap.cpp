// TIEBitmap storage, rows, pixels, palette, alpha channel and whole-image copies.
#include "image/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "image/colour.h"
#include "image/os.h"

namespace pravik {

// Each bitmap copies the threshold into its own FileStorageThreshold when constructed, so a change
// reaches only bitmaps made afterwards.
std::int64_t IEDefMinFileSize = -1;
char iegDefTempPath[1024] = "";
// AllocBlock refuses any request above this, the 128-byte slack of a one-block store included, so
// a limit just under rowLen*height sends allocation to the fragment path.
std::int64_t iegMaxMemoryBlock = 0;

namespace {

constexpr std::int64_t kHeapLimit = 1'048'576;        // iemaAuto: heap below this size
// FragmentStore::Create gives up once a round of more than four fragments would make each smaller
// than this; four fragments are tried whatever their size.
constexpr std::int64_t kMinFragment = 10'485'760;     // fragments smaller than this are not worth it
// Covers the up to 63 bytes BlockStore skips to align its base, so the last row still fits in the
// block.
constexpr std::int64_t kBlockSlack = 128;             // one-block store over-allocation
constexpr std::int64_t kBlockAlign = 64;
// Chunk size for CopyFrom; its buffer shrinks to the file size when the file is smaller.
constexpr std::int64_t kFileCopyBlock = 1'048'576;

// Every block is zero-filled: rows a reader never reaches must not carry old
// memory contents into an output file.
struct FreeDeleter {
  // Blocks come from calloc, so they go back through free, not delete.
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, FreeDeleter>;

// Returns null rather than throwing: for a non-positive size, a size above iegMaxMemoryBlock when
// that limit is set, a size that does not fit size_t, or a failed calloc. Callers treat null as
// the cue to try the next kind of store.
Block AllocBlock(std::int64_t size) {
  if (size <= 0 || (iegMaxMemoryBlock > 0 && size > iegMaxMemoryBlock)) return nullptr;
  if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max()) return nullptr;
  return Block(static_cast<std::uint8_t*>(std::calloc(1, static_cast<std::size_t>(size))));
}

// A set IEDefMinFileSize wins on every call; otherwise the memory-derived value is computed once
// per process and cached. Example: 16 GiB of physical memory gives about 12.3 GiB; a total of 0 or
// less gives 32 MiB.
std::int64_t DefaultFileStorageThreshold() {
  if (IEDefMinFileSize != -1) return IEDefMinFileSize;
  static const std::int64_t fromMemory = [] {
    const std::int64_t total = IETotalPhysicalMemory();
    return total > 0 ? static_cast<std::int64_t>(static_cast<double>(total) / 1.3) : std::int64_t{33'554'432};
  }();
  return fromMemory;
}

}  // namespace

// Where the rows live. ScanLine is the working row (valid until the next
// ScanLine); Hold/Release keep several rows of a file-backed store at once.
class RowStore {
 public:
  virtual ~RowStore() = default;
  virtual std::uint8_t* ScanLine(int row) = 0;
  // Default for stores whose rows stay in place: holding a row is just its pointer, and Release
  // has nothing to write back.
  virtual std::uint8_t* Hold(int row) { return ScanLine(row); }
  virtual void Release(int row) {}
  // Writes the working row back (file store); nothing to do in memory.
  virtual void Flush() {}
  // FileStore overrides this with ieFile; the memory stores keep this default.
  virtual TIELocation Location() const { return ieMemory; }
  // Every row at once at one stride: row 0 and the stride, else false.
  virtual bool Span(std::uint8_t*&, std::int64_t&) { return false; }
};

namespace {

// One block, rows bottom-up, base aligned to 64 bytes.
class BlockStore final : public RowStore {
 public:
  // Rounds base_ up to the next multiple of 64. Example: a block at address 0x1010 is 16 past a
  // boundary, so the offset is (64-16)%64 = 48 and base_ is 0x1040; an aligned block gets offset
  // 0.
  BlockStore(Block block, std::int64_t rowLen, int height) : block_(std::move(block)), rowLen_(rowLen), height_(height) {
    const auto addr = reinterpret_cast<std::uintptr_t>(block_.get());
    base_ = block_.get() + ((kBlockAlign - addr % kBlockAlign) % kBlockAlign);
  }
  // Row 0 sits last in memory. Example: height 3, rowLen 12: row 0 at base+24, row 2 at base+0.
  std::uint8_t* ScanLine(int row) override { return base_ + (height_ - 1 - row) * rowLen_; }
  // row0 + r*stride reaches row r because the stride is negative for these bottom-up rows.
  bool Span(std::uint8_t*& row0, std::int64_t& stride) override {
    row0 = ScanLine(0);
    stride = -rowLen_;
    return true;
  }

 private:
  Block block_;
  // Points into block_, at most 63 bytes in, and is valid only while block_ is held.
  std::uint8_t* base_;
  std::int64_t rowLen_;
  int height_;
};

// Rows spread over several blocks, top-down.
class FragmentStore final : public RowStore {
 public:
  // Tries 4, 8, 16 ... fragments while the count stays below the height, each holding
  // ceil(height/count) rows; a round that cannot allocate every fragment is discarded and the
  // count doubles. Example: 1000 rows of 40000 bytes: 4 fragments of 250 rows (10,000,000 bytes
  // each); if that fails, 8 fragments of 5,000,000 bytes fall under kMinFragment, so null is
  // returned.
  static std::unique_ptr<FragmentStore> Create(std::int64_t rowLen, int height) {
    // A height of 4 or less never enters the loop, so such a bitmap gets no fragment store.
    for (std::int64_t count = 4; count < height; count *= 2) {
      const std::int64_t rowsPer = (height + count - 1) / count;
      const std::int64_t fragSize = rowsPer * rowLen;
      if (fragSize < kMinFragment && count > 4) return nullptr;
      std::unique_ptr<FragmentStore> store(new FragmentStore(rowLen, rowsPer));
      bool ok = true;
      for (std::int64_t i = 0; i < count && ok; ++i) {
        store->frags_.push_back(AllocBlock(fragSize));
        ok = store->frags_.back() != nullptr;
      }
      if (ok) return store;
    }
    return nullptr;
  }
  // Example: rowsPer 250: row 600 is in fragment 2, at 100*rowLen. The last fragment can hold
  // fewer real rows than rowsPer.
  std::uint8_t* ScanLine(int row) override {
    return frags_[row / rowsPer_].get() + (row % rowsPer_) * rowLen_;
  }

 private:
  FragmentStore(std::int64_t rowLen, std::int64_t rowsPer) : rowLen_(rowLen), rowsPer_(rowsPer) {}
  std::vector<Block> frags_;
  std::int64_t rowLen_, rowsPer_;
};

// Rows a decoder allocated, top-down at its stride; its release frees them.
class ForeignStore final : public RowStore {
 public:
  ForeignStore(std::uint8_t* rows, std::int64_t stride, std::function<void()> release)
      : rows_(rows), stride_(stride), release_(std::move(release)) {}
  // The release callback runs once, when the store is destroyed; copying is deleted so two stores
  // cannot both run it.
  ~ForeignStore() override {
    if (release_) release_();
  }
  ForeignStore(const ForeignStore&) = delete;
  ForeignStore& operator=(const ForeignStore&) = delete;
  // stride_ may be larger than the bitmap's row length; the bytes between rows are never touched.
  std::uint8_t* ScanLine(int row) override { return rows_ + row * stride_; }
  bool Span(std::uint8_t*& row0, std::int64_t& stride) override {
    row0 = rows_;
    stride = stride_;
    return true;
  }

 private:
  std::uint8_t* rows_;
  std::int64_t stride_;
  std::function<void()> release_;
};

// Rows in a temporary file, top-down, fetched one at a time.
class FileStore final : public RowStore {
 public:
  // access points at the owner's RowAccess field rather than copying it, so that field must
  // outlive the store unless BindAccess moves it.
  FileStore(std::unique_ptr<TIETempFile> file, std::int64_t rowLen, const std::uint8_t& access)
      : file_(std::move(file)), rowLen_(rowLen), access_(&access), work_(static_cast<std::size_t>(rowLen)) {}
  // The store follows its owner's RowAccess; a new owner rebinds it.
  void BindAccess(const std::uint8_t& access) { access_ = &access; }
  // Writes back the working row and every row still held, so rows never passed to FreeRow still
  // reach the file when RowAccess allows writing.
  ~FileStore() override {
    FlushWork();
    for (auto& [row, buf] : held_) WriteBack(row, buf);
  }
  // Every call returns the same buffer, so a pointer from an earlier call now shows the new row.
  std::uint8_t* ScanLine(int row) override {
    if (row == workRow_) {
      // Fetched read-only before and now wanted for writing: write it back later.
      workAccess_ |= (*access_ & iedWrite);
      return work_.data();
    }
    // FlushWork must come before Fetch: both use work_, and fetching first would overwrite unsaved
    // edits.
    FlushWork();
    Fetch(row, work_);
    workRow_ = row;
    // The access in force at fetch time decides whether FlushWork later writes this row back.
    workAccess_ = *access_;
    return work_.data();
  }
  // Each held row has its own buffer, kept in place by std::map while other rows are held, so
  // earlier pointers stay valid until Release. Holding the same row again refetches into that
  // buffer, dropping unreleased edits.
  std::uint8_t* Hold(int row) override {
    auto& buf = held_[row];
    buf.assign(static_cast<std::size_t>(rowLen_), 0);
    Fetch(row, buf);
    return buf.data();
  }
  // A row never held is ignored; a held one is written back only if RowAccess includes iedWrite at
  // release time.
  void Release(int row) override {
    auto it = held_.find(row);
    if (it == held_.end()) return;
    WriteBack(row, it->second);
    held_.erase(it);
  }
  TIELocation Location() const override { return ieFile; }
  void Flush() override { FlushWork(); }

  // Whole-file copy between two file stores of the same size.
  bool CopyFrom(FileStore& src) {
    // The source's pending working-row edits must reach its file before the raw copy; this store's
    // own working row is dropped unwritten because the copy replaces every byte.
    src.FlushWork();
    workRow_ = -1;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(kFileCopyBlock, file_->Size())));
    for (std::int64_t off = 0; off < file_->Size(); off += kFileCopyBlock) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kFileCopyBlock, file_->Size() - off));
      // Example: a 2.5 MiB file copies as 1, 1 and 0.5 MiB chunks; the first failed read or write
      // returns false, leaving the destination partly copied.
      if (!src.file_->ReadAt(off, buf.data(), n) || !file_->WriteAt(off, buf.data(), n)) return false;
    }
    return true;
  }
  std::int64_t FileSize() const { return file_->Size(); }

 private:
  // Without iedRead the row comes back zeroed without reading; a failed read also leaves zeros, so
  // the buffer never keeps another row's bytes.
  void Fetch(int row, std::vector<std::uint8_t>& buf) {
    if (*access_ & iedRead) {
      if (!file_->ReadAt(row * rowLen_, buf.data(), buf.size())) std::fill(buf.begin(), buf.end(), 0);
    } else {
      std::fill(buf.begin(), buf.end(), 0);
    }
  }
  void WriteBack(int row, const std::vector<std::uint8_t>& buf) {
    if (*access_ & iedWrite) file_->WriteAt(row * rowLen_, buf.data(), buf.size());
  }
  // Clears workRow_ even when nothing is written, so the next ScanLine refetches.
  void FlushWork() {
    if (workRow_ >= 0 && (workAccess_ & iedWrite)) file_->WriteAt(workRow_ * rowLen_, work_.data(), work_.size());
    workRow_ = -1;
  }

  std::unique_ptr<TIETempFile> file_;
  std::int64_t rowLen_;
  const std::uint8_t* access_;  // the owner's RowAccess, read at each fetch and release
  std::vector<std::uint8_t> work_;
  // -1 means no working row.
  int workRow_ = -1;
  // Access recorded when the working row was fetched, widened by later writable ScanLine calls for
  // the same row.
  std::uint8_t workAccess_ = iedReadWrite;
  std::map<int, std::vector<std::uint8_t>> held_;
};

}  // namespace

// ---- construction -----------------------------------------------------------

// Copies rows from src to dst, fetching src read-only and dst write-only so a
// file-backed store never reads rows it is about to overwrite.
void TIEBitmap::CopyRows(TIEBitmap& src, TIEBitmap& dst, int rows, std::size_t bytes) {
  // The original settings are restored afterwards. Flushing first clears both working rows, so the
  // last destination row reaches its file now and later ScanLine calls refetch under the restored
  // access.
  const std::uint8_t srcAccess = src.RowAccess, dstAccess = dst.RowAccess;
  src.RowAccess = iedRead;
  dst.RowAccess = iedWrite;
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* s = src.GetScanLine(r);
    // Both callers pass the shorter of the two row lengths, so neither row is overrun.
    std::memcpy(dst.GetScanLine(r), s, bytes);
  }
  if (src.store_) src.store_->Flush();
  if (dst.store_) dst.store_->Flush();
  src.RowAccess = srcAccess;
  dst.RowAccess = dstAccess;
}

TIEBitmap::TIEBitmap() : FileStorageThreshold(DefaultFileStorageThreshold()) {}

TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format) : TIEBitmap() { Allocate(width, height, format); }

// ieTBitmap is kept as memory; if allocation fails the bitmap stays empty and is not filled.
TIEBitmap::TIEBitmap(int width, int height, TIELocation location) : TIEBitmap() {
  servesAsAlpha_ = true;
  location_ = location == ieTBitmap ? ieMemory : location;
  if (Allocate(width, height, ie8g)) Fill(255);
}

TIEBitmap::~TIEBitmap() = default;

bool TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
  // Keeps the current rows, unchanged and uncleared, when size and format match and
  // ForceReallocate is clear; any other call frees the image and its alpha channel first.
  if (!ForceReallocate && width == width_ && height == height_ && format == pixelFormat_ && !IsEmpty()) return true;
  FreeImage(true);
  width_ = width;
  height_ = height;
  pixelFormat_ = format;
  const bool ok = AllocateStore();
  // On failure the bitmap ends empty, with width, height and row length zeroed.
  if (!ok) FreeImage(true);
  // Cleared after every attempt, successful or not, so it forces only one reallocation.
  ForceReallocate = false;
  return ok;
}

// Only ie8p gets a fresh 256-entry palette here; row length comes from IEBitmapRowLen at the
// current bit alignment.
bool TIEBitmap::SetLayout() {
  if (width_ < 1 || height_ < 1 || pixelFormat_ == ienull || pixelFormat_ >= IEPixelFormatCount) return false;
  if (pixelFormat_ == ie8p) {
    palette_ = std::make_unique<TRGB[]>(256);
    paletteLen_ = 256;
  }
  bitCount_ = IEPixelFormatBits[pixelFormat_];
  channelCount_ = IEPixelFormatChannels[pixelFormat_];
  const std::int64_t rowLen = IEBitmapRowLen(width_, bitCount_, bitAlignment_);
  // rowLen_ is an int, so a longer row is refused rather than truncated.
  if (rowLen <= 0 || rowLen > std::numeric_limits<std::int32_t>::max()) return false;
  rowLen_ = static_cast<int>(rowLen);
  return true;
}

// Unlike AllocateStore, the adopted rows are placed in memory whatever FileStorageThreshold says.
bool TIEBitmap::AdoptRows(int width, int height, TIEPixelFormat format, std::uint8_t* rows, std::int64_t stride,
                          std::function<void()> release) {
  // The old image goes before the new size is set, so any failure below leaves the bitmap empty.
  FreeImage(true);
  width_ = width;
  height_ = height;
  pixelFormat_ = format;
  // Rows are read and written rowLen_ bytes at a time, padding included.
  if (rows == nullptr || !SetLayout() || stride < rowLen_) {
    FreeImage(true);
    if (release) release();
    return false;
  }
  store_ = std::make_unique<ForeignStore>(rows, stride, std::move(release));
  location_ = ieMemory;
  ForceReallocate = false;
  // Nothing is known of the adopted pixels, so AllSet is cleared.
  AllSet = false;
  return true;
}

// A file request below FileStorageThreshold becomes memory and a memory request above it becomes
// file; a size equal to it keeps what was asked. Memory tries one block, then fragments, then a
// file; a file that cannot be created falls back to memory. Example: threshold 32 MiB, 2000 rows
// of 8000 bytes (16,000,000) stay in memory even when ieFile was asked.
bool TIEBitmap::AllocateStore() {
  if (!SetLayout()) return false;
  const std::int64_t rowLen = rowLen_;
  // Computed in 64 bits, so rowLen*height cannot overflow.
  const std::int64_t size = rowLen * height_;

  if (location_ == ieTBitmap) location_ = ieMemory;
  if (location_ == ieFile && size < FileStorageThreshold) location_ = ieMemory;
  else if (location_ == ieMemory && size > FileStorageThreshold) location_ = ieFile;

  auto makeFile = [&]() -> bool {
    auto file = TIETempFile::Create(iegDefTempPath, size);
    if (!file) return false;
    // The store reads this bitmap's RowAccess by reference; SwitchTo rebinds it when the store
    // changes owner.
    store_ = std::make_unique<FileStore>(std::move(file), rowLen, RowAccess);
    location_ = ieFile;
    return true;
  };
  if (location_ == ieFile && !makeFile()) location_ = ieMemory;
  if (location_ == ieMemory) {
    // iemaAuto and iemaVCL take small blocks from the heap, the rest zero-filled
    // from the system; both are calloc here.
    if (Block block = AllocBlock(size + kBlockSlack)) {
      store_ = std::make_unique<BlockStore>(std::move(block), rowLen, height_);
    } else if (auto frags = FragmentStore::Create(rowLen, height_)) {
      store_ = std::move(frags);
    } else if (!makeFile()) {
      return false;
    }
  }
  // New storage holds no known pixel values, so AllSet is cleared.
  AllSet = false;
  return true;
}

void TIEBitmap::FreeStore() { store_.reset(); }

// Pixel format, bit alignment and location are kept for the next allocation; freeAlpha false
// leaves alpha_ as it is.
void TIEBitmap::FreeImage(bool freeAlpha) {
  FreeStore();
  palette_.reset();
  paletteLen_ = 0;
  width_ = height_ = rowLen_ = bitCount_ = channelCount_ = 0;
  AllSet = false;
  if (freeAlpha) alpha_.reset();
}

// A bitmap with no store counts as empty even when width and height are set, as Reshape leaves an
// empty one.
bool TIEBitmap::IsEmpty() const { return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitCount_ == 0 || !store_; }

// An empty bitmap only records the new size and alignment. Otherwise the old store and palette are
// set aside until the new store exists.
void TIEBitmap::Reshape(int width, int height, int alignment) {
  if (IsEmpty()) {
    width_ = width;
    height_ = height;
    bitAlignment_ = alignment;
    return;
  }
  auto oldStore = std::move(store_);
  auto oldPalette = std::move(palette_);
  const int oldWidth = width_, oldHeight = height_, oldRowLen = rowLen_, oldAlign = bitAlignment_;
  width_ = width;
  height_ = height;
  bitAlignment_ = alignment;
  // SetLayout inside AllocateStore may already have changed rowLen_ and, for ie8p, palette_, so
  // each of these is restored.
  if (!AllocateStore()) {
    // Keep the old image rather than lose it.
    store_ = std::move(oldStore);
    palette_ = std::move(oldPalette);
    width_ = oldWidth;
    height_ = oldHeight;
    rowLen_ = oldRowLen;
    bitAlignment_ = oldAlign;
    return;
  }
  // SetLayout gave ie8p a fresh palette; the old colours replace it.
  if (oldPalette) palette_ = std::move(oldPalette);
  // Only the overlap is copied. Example: 100x50 to 80x60 copies 50 rows at the shorter row length;
  // the 10 new rows keep the new store's contents.
  const int rows = std::min(oldHeight, height_);
  const auto bytes = static_cast<std::size_t>(std::min(oldRowLen, rowLen_));
  for (int r = 0; r < rows; ++r) std::memcpy(store_->ScanLine(r), oldStore->ScanLine(r), bytes);
  // Writes the last copied row to a file store before oldStore is destroyed.
  store_->Flush();
}

void TIEBitmap::SetWidth(int width) {
  if (width == width_) return;
  // The alpha channel is reshaped first so both keep the same width.
  if (alpha_) alpha_->SetWidth(width);
  Reshape(width, height_, bitAlignment_);
}

void TIEBitmap::SetHeight(int height) {
  if (height == height_) return;
  if (alpha_) alpha_->SetHeight(height);
  Reshape(width_, height, bitAlignment_);
}

void TIEBitmap::SetBitAlignment(int bits) {
  // Any other alignment is ignored.
  if (bits != 8 && bits != 16 && bits != 32) return;
  // Only a non-empty memory bitmap is rebuilt now; a file-backed or empty one just records the
  // alignment, and ForceReallocate makes the next Allocate use it.
  if (location_ == ieMemory && !IsEmpty() && bits != bitAlignment_) {
    Reshape(width_, height_, bits);
    if (alpha_) alpha_->SetBitAlignment(bits);
  } else {
    bitAlignment_ = bits;
  }
  ForceReallocate = true;
}

// The alpha channel moves first. If the new store cannot be made, the image stays where it was and
// location_ is unchanged.
void TIEBitmap::SetLocation(TIELocation location) {
  if (location == ieTBitmap) location = ieMemory;
  if (alpha_) alpha_->SetLocation(location);
  if (IsEmpty()) {
    location_ = location;
    return;
  }
  if (store_->Location() == location) return;
  auto oldStore = std::move(store_);
  const std::int64_t size = std::int64_t(rowLen_) * height_;
  if (location == ieFile) {
    auto file = TIETempFile::Create(iegDefTempPath, size);
    if (!file) {
      store_ = std::move(oldStore);
      return;
    }
    store_ = std::make_unique<FileStore>(std::move(file), rowLen_, RowAccess);
  } else if (Block block = AllocBlock(size + kBlockSlack)) {
    store_ = std::make_unique<BlockStore>(std::move(block), rowLen_, height_);
  } else if (auto frags = FragmentStore::Create(rowLen_, height_)) {
    store_ = std::move(frags);
  } else {
    store_ = std::move(oldStore);
    return;
  }
  location_ = location;
  // Rows go one at a time through ScanLine, so a file store on either side is read or written row
  // by row; oldStore is destroyed on return, after the Flush.
  for (int r = 0; r < height_; ++r) std::memcpy(store_->ScanLine(r), oldStore->ScanLine(r), static_cast<std::size_t>(rowLen_));
  store_->Flush();
}

// ---- rows and pixels ----------------------------------------------------------

std::uint8_t* TIEBitmap::GetScanLine(int row) {
  // The pixel accessors below do not check the null this returns, so their x and y must be in
  // range.
  if (!store_ || row < 0 || row >= height_) return nullptr;
  return store_->ScanLine(row);
}

// True for one-block and adopted stores; fragments and files give false and leave row0 and stride
// unset.
bool TIEBitmap::GetRowSpan(std::uint8_t*& row0, std::int64_t& stride) {
  return store_ && store_->Span(row0, stride);
}

std::uint8_t* TIEBitmap::GetRow(int row) {
  if (!store_ || row < 0 || row >= height_) return nullptr;
  // For a file store the pointer stays valid until FreeRow; memory stores return the row in place
  // and FreeRow does nothing.
  return store_->Hold(row);
}

void TIEBitmap::FreeRow(int row) {
  if (store_) store_->Release(row);
}

// Bits are packed most significant first: pixel x is in byte x/8 under mask 0x80>>(x%8). Example:
// x=10 reads byte 1, mask 0x20.
bool TIEBitmap::GetPixels_ie1g(int x, int y) { return (GetScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

void TIEBitmap::SetPixels_ie1g(int x, int y, bool value) {
  std::uint8_t& b = GetScanLine(y)[x >> 3];
  if (value) {
    b |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  } else {
    b &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
    // Only clearing a bit can break the all-set state; setting one leaves AllSet as it was, since
    // other pixels may still be clear.
    AllSet = false;
  }
}

std::uint8_t TIEBitmap::GetPixels_ie8(int x, int y) { return GetScanLine(y)[x]; }

void TIEBitmap::SetPixels_ie8(int x, int y, std::uint8_t value) {
  GetScanLine(y)[x] = value;
  if (value != 255) AllSet = false;
}

std::uint16_t TIEBitmap::GetPixels_ie16g(int x, int y) {
  std::uint16_t v;
  // memcpy avoids an unaligned 16-bit access; the value is in host byte order.
  std::memcpy(&v, GetScanLine(y) + 2 * std::int64_t(x), 2);
  return v;
}

void TIEBitmap::SetPixels_ie16g(int x, int y, std::uint16_t value) {
  std::memcpy(GetScanLine(y) + 2 * std::int64_t(x), &value, 2);
  if (value != 65535) AllSet = false;
}

float TIEBitmap::GetPixels_ie32f(int x, int y) {
  float v;
  std::memcpy(&v, GetScanLine(y) + 4 * std::int64_t(x), 4);
  return v;
}

void TIEBitmap::SetPixels_ie32f(int x, int y, float value) {
  std::memcpy(GetScanLine(y) + 4 * std::int64_t(x), &value, 4);
  // Values of 1.0 or more count as fully set.
  if (value < 1.0f) AllSet = false;
}

TCMYK TIEBitmap::GetPixels_ieCMYK(int x, int y) {
  TCMYK v;
  std::memcpy(&v, GetScanLine(y) + 4 * std::int64_t(x), 4);
  return v;
}

void TIEBitmap::SetPixels_ieCMYK(int x, int y, TCMYK value) { std::memcpy(GetScanLine(y) + 4 * std::int64_t(x), &value, 4); }

TCIELab TIEBitmap::GetPixels_ieCIELab(int x, int y) {
  TCIELab v;
  std::memcpy(&v, GetScanLine(y) + 3 * std::int64_t(x), 3);
  return v;
}

void TIEBitmap::SetPixels_ieCIELab(int x, int y, TCIELab value) {
  std::memcpy(GetScanLine(y) + 3 * std::int64_t(x), &value, 3);
}

TRGB TIEBitmap::GetPixels_ie24RGB(int x, int y) { return *GetPPixels_ie24RGB(x, y); }

void TIEBitmap::SetPixels_ie24RGB(int x, int y, TRGB value) {
  *GetPPixels_ie24RGB(x, y) = value;
  if (!(value.r == 255 && value.g == 255 && value.b == 255)) AllSet = false;
}

TRGB48 TIEBitmap::GetPixels_ie48RGB(int x, int y) { return *GetPPixels_ie48RGB(x, y); }

void TIEBitmap::SetPixels_ie48RGB(int x, int y, TRGB48 value) {
  *GetPPixels_ie48RGB(x, y) = value;
  if (!(value.r == 65535 && value.g == 65535 && value.b == 65535)) AllSet = false;
}

TRGB* TIEBitmap::GetPPixels_ie24RGB(int x, int y) {
  return reinterpret_cast<TRGB*>(GetScanLine(y) + 3 * std::int64_t(x));
}

TRGB48* TIEBitmap::GetPPixels_ie48RGB(int x, int y) {
  return reinterpret_cast<TRGB48*>(GetScanLine(y) + 6 * std::int64_t(x));
}

// Converts one pixel to 8-bit RGB by format; a null row or an unknown format gives a zeroed TRGB.
TRGB TIEBitmap::GetPixels(int x, int y) {
  const std::uint8_t* row = GetScanLine(y);
  if (!row) return TRGB{};
  switch (pixelFormat_) {
    case ie1g: {
      const std::uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case ie8p: return GetPalette(row[x]);
    case ie8g: return TRGB{row[x], row[x], row[x]};
    case ie16g: {
      // Takes the byte at offset 1 of the 16-bit value, its high byte on a little-endian host.
      const std::uint8_t v = row[2 * std::int64_t(x) + 1];
      return TRGB{v, v, v};
    }
    case ie24RGB: return *reinterpret_cast<const TRGB*>(row + 3 * std::int64_t(x));
    // The fourth byte of each pixel is skipped.
    case ie32RGB: return *reinterpret_cast<const TRGB*>(row + 4 * std::int64_t(x));
    case ie32f: {
      float f;
      std::memcpy(&f, row + 4 * std::int64_t(x), 4);
      // Scales 0..1 to 0..255 and truncates; the clamp keeps the int64 cast defined for huge
      // values and the uint8 cast keeps the low 8 bits. Example: 0.5 gives 127; 2.0 gives 510,
      // whose low byte is 254.
      const double scaled = std::clamp<double>(f * 255.0, -1e9, 1e9);
      const auto v = static_cast<std::uint8_t>(static_cast<std::int64_t>(scaled));
      return TRGB{v, v, v};
    }
    case ieCMYK: return IECMYK2RGB(*reinterpret_cast<const TCMYK*>(row + 4 * std::int64_t(x)));
    case ieCIELab: return IECIELAB2RGB(*reinterpret_cast<const TCIELab*>(row + 3 * std::int64_t(x)));
    case ie48RGB: {
      const TRGB48 p = *reinterpret_cast<const TRGB48*>(row + 6 * std::int64_t(x));
      // Keeps the high byte of each channel: 0xABCD becomes 0xAB.
      return CreateRGB(p.r >> 8, p.g >> 8, p.b >> 8);
    }
    default: return TRGB{};
  }
}

// An alpha bitmap reads its own pixels; any other bitmap reads its alpha channel, created all 255
// on first call, so the result is 255 until alpha is written.
std::uint8_t TIEBitmap::GetAlpha(int x, int y) {
  if (servesAsAlpha_) return GetPixels_ie8(x, y);
  TIEBitmap* a = GetAlphaChannel();
  return a && !a->IsEmpty() ? a->GetPixels_ie8(x, y) : 255;
}

// Creates the alpha channel if missing; a value below 255 clears AllSet on this bitmap as well as
// on the channel.
void TIEBitmap::SetAlpha(int x, int y, std::uint8_t value) {
  if (servesAsAlpha_) {
    SetPixels_ie8(x, y, value);
    return;
  }
  TIEBitmap* a = GetAlphaChannel();
  if (!a || a->IsEmpty()) return;
  a->SetPixels_ie8(x, y, value);
  if (value != 255) AllSet = false;
}

// ---- palette ------------------------------------------------------------------

TRGB TIEBitmap::GetPalette(int index) const {
  // An out-of-range index or a missing palette gives a zeroed colour.
  if (!palette_ || index < 0 || index >= paletteLen_) return TRGB{};
  return palette_[index];
}

void TIEBitmap::SetPalette(int index, TRGB colour) {
  if (!palette_ || index < 0 || index >= paletteLen_) return;
  palette_[index] = colour;
}

// Replaces dest's palette entirely: none, with the count reset to 256, when this bitmap has no
// palette; otherwise a 256-entry buffer holding this palette's entries.
void TIEBitmap::CopyPaletteTo(TIEBitmap& dest) const {
  if (&dest == this) return;
  dest.palette_.reset();
  dest.paletteLen_ = 0;
  dest.PaletteColorCount = 256;
  if (!palette_) return;
  dest.palette_ = std::make_unique<TRGB[]>(256);
  std::copy(palette_.get(), palette_.get() + paletteLen_, dest.palette_.get());
  dest.paletteLen_ = paletteLen_;
  dest.PaletteColorCount = PaletteColorCount;
}

// ---- alpha channel ------------------------------------------------------------

TIEBitmap* TIEBitmap::GetAlphaChannel() {
  // An alpha bitmap has no alpha of its own. Otherwise the channel is made on first use at the
  // current size, all 255, in a file when this bitmap's location is ieFile.
  if (servesAsAlpha_) return nullptr;
  if (!alpha_) alpha_ = std::make_unique<TIEBitmap>(width_, height_, location_ == ieFile ? ieFile : ieMemory);
  return alpha_.get();
}

// Deletes any previous channel and marks the new one as alpha; null removes the channel.
void TIEBitmap::SetAlphaChannel(TIEBitmap* bitmap) {
  if (servesAsAlpha_ || bitmap == alpha_.get()) return;
  alpha_.reset(bitmap);
  if (bitmap) bitmap->servesAsAlpha_ = true;
}

// Merging applies only to ie24RGB with a non-empty channel, and only over the area both share;
// other formats just lose the channel.
void TIEBitmap::RemoveAlphaChannel(bool merge, TColor background) {
  if (servesAsAlpha_ || !alpha_) return;
  if (merge && pixelFormat_ == ie24RGB && !alpha_->IsEmpty()) {
    const TRGB bg = TColor2TRGB(background);
    const int w = std::min(width_, alpha_->GetWidth()), h = std::min(height_, alpha_->GetHeight());
    // Blend as c' = b + floor((c - b) * a / 256); the shift floors negative values too.
    auto blend = [](int c, int b, int a) { return static_cast<std::uint8_t>(b + (((c - b) * a) >> 8)); };
    // Example: c 200, background 255, alpha 128: 255 + ((-55*128)>>8) = 255 - 28 = 227.
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* a = alpha_->GetScanLine(y);
      auto* p = reinterpret_cast<TRGB*>(GetScanLine(y));
      for (int x = 0; x < w; ++x) {
        p[x].b = blend(p[x].b, bg.b, a[x]);
        p[x].g = blend(p[x].g, bg.g, a[x]);
        p[x].r = blend(p[x].r, bg.r, a[x]);
      }
    }
  }
  alpha_.reset();
}

// Copies each ie32RGB pixel's fourth byte into the channel (toAlpha) or back from it, creating the
// channel if missing; only the toAlpha direction recomputes the channel's AllSet.
void TIEBitmap::SynchronizeRGBA(bool toAlpha) {
  if (pixelFormat_ != ie32RGB || IsEmpty()) return;
  TIEBitmap* a = GetAlphaChannel();
  if (!a || a->IsEmpty()) return;
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* p = GetScanLine(y);
    std::uint8_t* q = a->GetScanLine(y);
    for (int x = 0; x < width_; ++x) {
      if (toAlpha) q[x] = p[4 * x + 3];
      else p[4 * x + 3] = q[x];
    }
  }
  if (toAlpha) a->SyncFull();
}

// Sets AllSet only when every pixel is at its maximum; the first pixel that is not returns with
// AllSet false.
void TIEBitmap::SyncFull() {
  AllSet = false;
  if (IsEmpty()) return;
  if (pixelFormat_ == ie32f) {
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* row = GetScanLine(y);
      for (int x = 0; x < width_; ++x) {
        float f;
        std::memcpy(&f, row + 4 * x, 4);
        // The negated test also rejects NaN.
        if (!(f >= 1.0f)) return;
      }
    }
    AllSet = true;
    return;
  }
  // Whole bytes must be 255; a 1-bit row's trailing pixels are checked alone so
  // padding bits do not count.
  const std::int64_t bits = std::int64_t(width_) * bitCount_;
  const std::size_t fullBytes = static_cast<std::size_t>(bits / 8);
  const int tailBits = static_cast<int>(bits % 8);
  const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFF00 >> tailBits);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* row = GetScanLine(y);
    for (std::size_t i = 0; i < fullBytes; ++i)
      if (row[i] != 255) return;
    if (tailBits && (row[fullBytes] & tailMask) != tailMask) return;
  }
  AllSet = true;
}

// ---- whole-image copies -------------------------------------------------------

void TIEBitmap::Assign(TIEBitmap& source) {
  // Copies pixels, palette, alignment, dither method, AllSet and the alpha channel; an empty
  // source frees this image.
  if (&source == this) return;
  if (source.IsEmpty()) {
    FreeImage(!servesAsAlpha_);
    return;
  }
  bitAlignment_ = source.bitAlignment_;
  DefaultDitherMethod = source.DefaultDitherMethod;
  // Makes Allocate build a fresh store even at the same size, so the copied alignment takes
  // effect.
  ForceReallocate = true;
  // On allocation failure the bitmap is left empty and nothing is copied.
  if (!Allocate(source.width_, source.height_, source.pixelFormat_)) return;
  auto* dstFile = dynamic_cast<FileStore*>(store_.get());
  auto* srcFile = dynamic_cast<FileStore*>(source.store_.get());
  // Two file stores of equal size are copied file to file in large chunks; any other pair row by
  // row.
  if (dstFile && srcFile && dstFile->FileSize() == srcFile->FileSize()) {
    dstFile->CopyFrom(*srcFile);
  } else {
    CopyRows(source, *this, height_, static_cast<std::size_t>(std::min(rowLen_, source.rowLen_)));
  }
  source.CopyPaletteTo(*this);
  AllSet = source.AllSet;
  if (!servesAsAlpha_) {
    // The source's alpha is copied into this bitmap's channel, created if missing; a source
    // without one drops any channel here.
    if (source.alpha_) GetAlphaChannel()->Assign(*source.alpha_);
    else alpha_.reset();
  }
}

// Copies pixels, palette and dither method but keeps this bitmap's own alpha channel, which
// Allocate would otherwise free; alignment is not copied and AllSet is cleared.
void TIEBitmap::AssignImage(TIEBitmap& source) {
  if (&source == this || source.IsEmpty()) return;
  std::unique_ptr<TIEBitmap> ownAlpha = std::move(alpha_);
  ForceReallocate = true;
  const bool ok = Allocate(source.width_, source.height_, source.pixelFormat_);
  alpha_ = std::move(ownAlpha);
  if (!ok) return;
  CopyRows(source, *this, height_, static_cast<std::size_t>(std::min(rowLen_, source.rowLen_)));
  source.CopyPaletteTo(*this);
  DefaultDitherMethod = source.DefaultDitherMethod;
  AllSet = false;
}

// Moves image, palette, alpha channel and settings into dest without copying pixels; dest's
// previous image and alpha are freed first, and this bitmap is left empty with ForceReallocate
// set.
void TIEBitmap::SwitchTo(TIEBitmap& dest) {
  if (&dest == this) return;
  dest.FreeImage(true);
  dest.width_ = width_;
  dest.height_ = height_;
  dest.pixelFormat_ = pixelFormat_;
  dest.bitCount_ = bitCount_;
  dest.channelCount_ = channelCount_;
  dest.rowLen_ = rowLen_;
  dest.bitAlignment_ = bitAlignment_;
  dest.palette_ = std::move(palette_);
  dest.paletteLen_ = paletteLen_;
  dest.PaletteColorCount = PaletteColorCount;
  dest.alpha_ = std::move(alpha_);
  dest.location_ = location_;
  dest.AllSet = AllSet;
  dest.MemoryAllocator = MemoryAllocator;
  dest.DefaultDitherMethod = DefaultDitherMethod;
  dest.FileStorageThreshold = FileStorageThreshold;
  // A file store reads the owner's RowAccess by reference: hand it over with the
  // same setting, rebound to the new owner.
  if (auto* fs = dynamic_cast<FileStore*>(store_.get())) {
    dest.RowAccess = RowAccess;
    fs->BindAccess(dest.RowAccess);
  }
  dest.store_ = std::move(store_);
  dest.ForceReallocate = false;
  // The moves left store_, palette_ and alpha_ null; only the counters need resetting.
  paletteLen_ = 0;
  width_ = height_ = rowLen_ = bitCount_ = channelCount_ = 0;
  AllSet = false;
  ForceReallocate = true;
}

}  // namespace pravik
