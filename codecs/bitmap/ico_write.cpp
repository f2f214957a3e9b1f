// Windows icon writer: one entry per requested size, resampled from the full
// image and reduced to the entry's depth, each with an AND mask that matches
// its transparency.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/bitmap/bmp_common.h"
#include "codecs/bitmap/ico.h"
#include "image/bitmap.h"
#include "image/quantize.h"
#include "image/resample.h"
#include "imageio/base/kit.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// Directory data for one written entry. Offset and Size are measured from the start of the icon,
// not from the start of the stream.
struct TEntryInfo {
  int Width = 0, Height = 0, Bits = 0;
  std::uint32_t Offset = 0, Size = 0;
};

// Depth of one entry. 1, 4, 8 and 32 are kept, and 0 is taken from the record's samples and bits.
// For example, 3 samples of 8 bits gives 24, and 1 sample of 8 bits falls through to 8. Every
// other request, 24 included, gives 24.
int EntryDepth(std::int32_t requested, const TIOParamsVals& params) {
  switch (requested) {
    case 1: case 4: case 8: case 32:
      return requested;
    case 0: {
      const int spp = params.SAMPLESPERPIXEL, bps = params.BITSPERSAMPLE;
      if (spp == 3 && bps == 8) return 24;
      if (spp == 4 && bps == 8) return 32;
      if (spp == 1 && bps == 1) return 1;
      if (spp == 1 && bps == 4) return 4;
      return 8;
    }
    default:
      return 24;
  }
}

// Writes one entry (header, palette, XOR bitmap, AND mask) of image, which
// is already at the entry's size.
void WriteEntry(TIEWriter& w, TIEBitmap& image, int bits, const TIOParamsVals& params, std::vector<TRGB>& lastPalette) {
  const int width = image.GetWidth(), height = image.GetHeight();
  // Transparency first: the pixel-format change below does not keep alpha.
  std::vector<std::uint8_t> clear;  // 1 where the pixel is (partly) transparent
  std::vector<std::uint8_t> alpha;
  if (image.GetHasAlphaChannel()) {
    TIEBitmap* a = image.GetAlphaChannel();
    // One byte per pixel, row-major and top row first, indexed as y * width + x.
    clear.resize(std::size_t(width) * height);
    alpha.resize(clear.size());
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = a->GetScanLine(y);
      for (int x = 0; x < width; ++x) {
        alpha[std::size_t(y) * width + x] = row[x];
        // Any alpha below 255 counts as clear, so half-transparent pixels are masked out
        // completely in 1, 4, 8 and 24-bit entries.
        clear[std::size_t(y) * width + x] = row[x] < 255;
      }
    }
  }
  auto isClear = [&](int x, int y) { return !clear.empty() && clear[std::size_t(y) * width + x] != 0; };
  const TIEPixelFormat wanted = bits == 1 ? ie1g : ie24RGB;
  if (image.GetPixelFormat() != wanted) image.ConvertToPixelFormat(wanted);

  const std::int64_t xorRow = IEBitmapRowLen(width, bits, 32);
  const std::int64_t andRow = IEBitmapRowLen(width, 1, 32);
  w.U32LE(40);
  w.U32LE(static_cast<std::uint32_t>(width));
  // The header height covers the colour rows and the AND mask together, so it is twice the image
  // height.
  w.U32LE(static_cast<std::uint32_t>(height * 2));
  w.U16LE(1);
  w.U16LE(static_cast<std::uint16_t>(bits));
  w.U32LE(0);
  w.U32LE(bits <= 8 ? static_cast<std::uint32_t>(xorRow * height + std::int64_t(width) * height / 8) : 0u);
  w.U32LE(static_cast<std::uint32_t>(BMPPPMFromDpi(params.DPIX())));
  w.U32LE(static_cast<std::uint32_t>(BMPPPMFromDpi(params.DPIY())));
  w.U32LE(0);
  w.U32LE(0);

  // Palette entries: blue, green, red, 0.
  const auto putEntry = [&w](TRGB c) {
    w.U8(c.b);
    w.U8(c.g);
    w.U8(c.r);
    w.U8(0);
  };
  std::vector<std::uint8_t> row(static_cast<std::size_t>(xorRow));
  // Palette black then white, so a set bit in the ie1g row is written out as white.
  if (bits == 1) {
    for (TRGB c : {TRGB{0, 0, 0}, TRGB{255, 255, 255}}) putEntry(c);
    for (int y = height - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      // Copies only the bytes the row's pixels fill. The rest of the 32-bit padded row stays zero
      // from the fill.
      std::memcpy(row.data(), image.GetScanLine(y), (std::size_t(width) + 7) / 8);
      for (int x = 0; x < width; ++x)  // black under the mask: transparent, not inverting
        if (isClear(x, y)) row[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
      // Clears the unused bits of the last byte. For width 10, width & 7 is 2, 0xFF00 >> 2 is
      // 0x3FC0, and its low byte 0xC0 keeps the two used bits.
      if (width & 7) row[(width - 1) >> 3] &= static_cast<std::uint8_t>(0xFF00 >> (width & 7));
      w.Write(row.data(), xorRow);
    }
  } else if (bits == 4 || bits == 8) {
    // One index is held back for the black transparent entry. This gives 255 + 1 = 256 entries for
    // 8 bits and 15 + 1 = 16 for 4 bits, and every quantizer index is shifted up by one.
    const int n = bits == 8 ? 255 : 15;
    std::vector<TRGB> palette(static_cast<std::size_t>(n));
    TIEQuantizer q(image, palette.data(), 255, n);
    // Only the palette of the last paletted entry is kept. It goes back into the record after all
    // entries are written.
    lastPalette = palette;
    // Entry 0 is black and marks the transparent pixels.
    w.Fill(0, 4);
    for (const TRGB& c : palette) putEntry(c);
    for (int y = height - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      const auto* px = reinterpret_cast<const TRGB*>(image.GetScanLine(y));
      for (int x = 0; x < width; ++x) {
        // For 4 bits, even x fills the high nibble. For example, indexes 3 then 5 give the byte
        // 0x35.
        const int v = isClear(x, y) ? 0 : q.GetRGBIndex(px[x]) + 1;
        if (bits == 8) row[x] = static_cast<std::uint8_t>(v);
        else row[x >> 1] |= static_cast<std::uint8_t>(v << ((x & 1) ? 0 : 4));
      }
      w.Write(row.data(), xorRow);
    }
  } else {
    for (int y = height - 1; y >= 0; --y) {
      const auto* px = reinterpret_cast<const TRGB*>(image.GetScanLine(y));
      for (int x = 0; x < width; ++x) {
        std::uint8_t* d = row.data() + std::size_t(x) * (bits / 8);
        if (bits == 32) {
          std::memcpy(d, &px[x], 3);
          // 32-bit entries keep the real alpha byte. The AND mask after them is still written from
          // the clear flags.
          d[3] = alpha.empty() ? 255 : alpha[std::size_t(y) * width + x];
        } else if (isClear(x, y)) {
          std::memset(d, 0, 3);  // black under the mask: the screen shows through
        } else {
          std::memcpy(d, &px[x], 3);
        }
      }
      w.Write(row.data(), xorRow);
    }
  }
  // AND mask: 1 where the pixel is transparent.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(andRow));
  for (int y = height - 1; y >= 0; --y) {
    std::fill(mask.begin(), mask.end(), 0);
    for (int x = 0; x < width; ++x)
      if (isClear(x, y)) mask[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    w.Write(mask.data(), andRow);
  }
}

}  // namespace

void ICOWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                    const TIOICOSize* sizes, const std::int32_t* bitCounts, int count) {
  if (bitmap.IsEmpty()) return progress.Fail("there is no image to save");
  // Clamped so that sizes and bitCounts are only read within the directory's limit.
  count = std::clamp(count, 0, IEMaxICOImages);
  // The directory stores each side in one byte (0 meaning 256).
  for (int i = 0; i < count; ++i)
    if (sizes[i].Width < 1 || sizes[i].Width > 256 || sizes[i].Height < 1 || sizes[i].Height > 256)
      return progress.Fail("icon sizes must be 1 to 256 pixels");

  TIEWriter w(stream, progress);
  const std::int64_t start = w.Position();
  w.U16LE(0);
  w.U16LE(1);
  w.U16LE(static_cast<std::uint16_t>(count));
  // Zeroed directory slots hold the place. Offsets and sizes are only known after each entry is
  // written, and the slots are filled in at the end.
  w.Fill(0, std::int64_t(count) * 16);
  TIERowProgress entriesDone(progress, count);
  params.FreeColorMap();
  // Any source that is not 24-bit RGB is recorded as 1 bit, 1 sample. EntryDepth then reads that
  // record for entries requested with depth 0.
  if (bitmap.GetPixelFormat() != ie24RGB) {
    params.BITSPERSAMPLE = 1;
    params.SAMPLESPERPIXEL = 1;
  }

  std::vector<TEntryInfo> entries(static_cast<std::size_t>(count));
  std::vector<TRGB> lastPalette;
  for (int i = 0; i < count; ++i) {
    // Reports progress per entry and stops as soon as the writer has aborted or the progress asks
    // to stop.
    if (!entriesDone.Done(i) || w.Aborted()) return;
    TIEBitmap scratch;
    // Each entry is resampled from a fresh copy of the full image, so smaller sizes are not built
    // from earlier reduced ones.
    scratch.Assign(bitmap);
    TImageProc proc;
    proc.SetAttachedIEBitmap(&scratch);
    // 1-bit images are resampled without filtering, so they stay pure black and white.
    proc.Resample(sizes[i].Width, sizes[i].Height, bitmap.GetPixelFormat() == ie1g ? rfNone : rfFastLinear);
    // A size different from the one asked for is the only sign that resampling failed.
    if (scratch.GetWidth() != sizes[i].Width || scratch.GetHeight() != sizes[i].Height)
      return progress.Fail("not enough memory to resample the icon");
    TEntryInfo& e = entries[static_cast<std::size_t>(i)];
    e.Width = sizes[i].Width;
    e.Height = sizes[i].Height;
    e.Bits = EntryDepth(bitCounts[i], params);
    e.Offset = static_cast<std::uint32_t>(w.Position() - start);
    WriteEntry(w, scratch, e.Bits, params, lastPalette);
    e.Size = static_cast<std::uint32_t>(w.Position() - start - e.Offset);
  }
  if (w.Aborted()) return;
  if (!lastPalette.empty()) params.SetColorMap(lastPalette.data(), static_cast<int>(lastPalette.size()));

  const std::int64_t end = w.Position();
  // Returns to just past the 6-byte header to fill in the directory, then goes back to the end of
  // the data.
  w.Seek(start + 6);
  for (const TEntryInfo& e : entries) {
    const bool paletted = e.Bits <= 8;
    w.U8(static_cast<std::uint8_t>(e.Width));
    w.U8(static_cast<std::uint8_t>(e.Height));
    // The colour count byte is 2 for 1 bit and 16 for 4 bits. For 8 bits it is capped at 255,
    // because the byte cannot hold 256.
    w.U8(paletted ? static_cast<std::uint8_t>(std::min(1 << e.Bits, 255)) : 0);
    w.U8(0);
    // Paletted entries leave planes and bit count at 0, and their depth is carried only by the
    // bitmap header.
    w.U16LE(paletted ? 0 : 1);
    w.U16LE(paletted ? 0 : static_cast<std::uint16_t>(e.Bits));
    w.U32LE(e.Size);
    w.U32LE(e.Offset);
  }
  w.Seek(end);
}

}  // namespace pravik
