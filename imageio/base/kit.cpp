#include "imageio/base/kit.h"

#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/params.h"

namespace pravik {

bool IEDataCanHold(std::int64_t available, std::int64_t shortestCoding) {
  // available * 16 >= shortestCoding, without overflowing either side.
  return available >= shortestCoding / 16 + (shortestCoding % 16 > 0 ? 1 : 0);
}

bool IEDataCanHold(std::int64_t available, std::int64_t shortestCoding, std::int64_t claim, std::int64_t alwaysUpTo) {
  return claim <= alwaysUpTo || IEDataCanHold(available, shortestCoding);
}

TIEAlphaCollector::TIEAlphaCollector(std::unique_ptr<TIEMask>& mask, bool active, int width, int height,
                                     TIEAlphaDrop drop)
    : mask_(mask), active_(active), drop_(drop) {
  if (!active_) return;
  if (!mask_) mask_ = std::make_unique<TIEMask>();
  mask_->AllocateBits(width, height, 8);
  mask_->Fill(255);
  mask_->AllSet = false;
}

std::uint8_t* TIEAlphaCollector::Row(int imageRow) { return active_ ? mask_->GetScanLine(imageRow) : nullptr; }

void TIEAlphaCollector::Note(int imageRow) {
  if (!active_) return;
  const std::uint8_t* a = mask_->GetScanLine(imageRow);
  const int width = mask_->Width();
  noted_ = true;
  for (int x = 0; x < width; ++x) {
    anyVisible_ |= a[x] != 0;
    allOpaque_ &= a[x] == 255;
  }
}

void TIEAlphaCollector::Finish() {
  if (!active_ || !mask_) return;
  bool anyVisible = anyVisible_, allOpaque = allOpaque_;
  if (!noted_) {
    for (int y = 0; y < mask_->Height(); ++y) {
      const std::uint8_t* a = mask_->GetScanLine(y);
      for (int x = 0; x < mask_->Width(); ++x) {
        anyVisible |= a[x] != 0;
        allOpaque &= a[x] == 255;
      }
    }
  }
  switch (drop_) {
    case TIEAlphaDrop::Uniform:
      if (!anyVisible || allOpaque) mask_.reset();
      else mask_->SyncFull();
      break;
    case TIEAlphaDrop::Clear:
      if (!anyVisible) mask_.reset();  // a kept mask stays "not all set": the file said it has alpha
      break;
    case TIEAlphaDrop::Opaque:
      mask_->SyncFull();
      if (mask_->AllSet) mask_.reset();
      break;
    case TIEAlphaDrop::Never:
      break;
  }
  active_ = false;
}

TIERowProgress::TIERowProgress(TProgressRec& progress, std::int64_t rows) : progress_(progress) {
  progress_.PerCentFactor = rows > 0 ? 100.0 / static_cast<double>(rows) : 0.0;
}

bool TIERowProgress::Done(std::int64_t done) {
  const int per = static_cast<int>(static_cast<double>(done) * progress_.PerCentFactor);
  if (per != last_) {
    last_ = per;
    progress_.Report(per);
  }
  return !progress_.Aborted();
}

void IETurnUpright(TIEBitmap& bitmap, TIOParamsVals& params, int orientation) {
  if (orientation <= 1 || orientation > 8) return;
  IEAdjustEXIFOrientation(bitmap, orientation);
  params.WIDTH = bitmap.GetWidth();
  params.HEIGHT = bitmap.GetHeight();
  if (orientation >= 5) {
    const int x = params.DPIX(), y = params.DPIY();
    params.SetDpiX(y);
    params.SetDpiY(x);
  }
  params.DropStoredEXIFThumbnail();
  if (params.EXIF_THUMBNAIL && !params.EXIF_THUMBNAIL->IsEmpty()) IEAdjustEXIFOrientation(*params.EXIF_THUMBNAIL, orientation);
  params.SetEXIF_Orientation(1);
}

}  // namespace pravik
