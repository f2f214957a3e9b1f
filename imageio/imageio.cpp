/*
 * TImageIO loads and saves images through one shared state: the bitmap, the parameter record, and
 * the AbortFlag, AbortReason and Warning fields. Most entry points first call BeginOperation, then
 * pick a route: a built-in codec slot from IECodecFor, a reader or writer registered at run time
 * in the registry, or a failure with a reason. Load frames reset the record, run the reader with a
 * progress record that points at this object's abort and warning fields, fix the DPI, record the
 * file name and type, and end with DoFinishWork. Save frames convert the bitmap in place and run a
 * writer. File saves go through TIESafeTarget, whose Commit is told whether AbortFlag stayed
 * clear. The row pipeline lets a row reader feed a row writer, and keeps the reader's failure
 * reason apart in rowsReadReason_.
 */
#include "imageio/imageio.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

#include "image/os.h"
#include "image/resample.h"
#include "codecs/tiff/tiff.h"
#include "imageio/base/rows.h"
#include "imageio/codec_table.h"
#include "imageio/registry.h"
#include "imageio/safe_target.h"

namespace pravik {

namespace {

// Reason used when neither the codec table nor the registry knows the id or extension.
constexpr const char* kUnknownFormat = "unknown image format";

// Lowers only ASCII A to Z; every other byte, including multibyte UTF-8, passes through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Builds the message from the slot's Name field, e.g. "BMP support is not built".
std::string NotBuilt(int fileType) { return std::string(IECodecFor(fileType).Name) + " support is not built"; }

// Writers chosen by a file name's extension.
struct ExtWriter {
  const char* Ext;
  int FileType;
};
// Matched exactly against the lowercased extension, dot included. It is checked before the
// registry, so these extensions always go to the built-in slot through SaveFileWith, which fails
// with "not built" when that slot has no writer.
constexpr ExtWriter kSaveExtensions[] = {
    {".jpg", ioJPEG},  {".jpeg", ioJPEG}, {".jpe", ioJPEG},  {".jif", ioJPEG},  {".jp2", ioJP2},   {".j2k", ioJ2K},
    {".jpc", ioJ2K},   {".j2c", ioJ2K},   {".pcx", ioPCX},   {".dcx", ioDCX},   {".gif", ioGIF},   {".tif", ioTIFF},
    {".tiff", ioTIFF}, {".fax", ioTIFF},  {".g3f", ioTIFF},  {".g3n", ioTIFF},  {".png", ioPNG},   {".bmp", ioBMP},
    {".dib", ioBMP},   {".rle", ioBMP},   {".tga", ioTGA},   {".targa", ioTGA}, {".vda", ioTGA},   {".icb", ioTGA},
    {".vst", ioTGA},   {".win", ioTGA},   {".pxm", ioPXM},   {".pbm", ioPXM},   {".pgm", ioPXM},   {".ppm", ioPXM},
    {".ico", ioICO},   {".wbmp", ioWBMP}, {".ps", ioPS},     {".eps", ioPS},    {".pdf", ioPDF},   {".psd", ioPSD},
};

// Ids that have save operations of their own (the rest go through the registry).
bool HasSaveWrapper(int id) {
  // SaveToFileFormat and SaveToStream send these ids to the built-in path even when the slot's
  // writer is null, so a missing writer reports "not built" instead of falling through to a
  // registry writer.
  switch (id) {
    case ioTIFF: case ioGIF: case ioJPEG: case ioPCX: case ioBMP: case ioICO: case ioPNG: case ioTGA:
    case ioPXM: case ioJP2: case ioJ2K: case ioWBMP: case ioPS: case ioPDF: case ioPSD: case ioDCX:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- lifecycle --------------------------------------------------------------------------------

TImageIO::TImageIO() : bitmap_(std::make_unique<TIEBitmap>()), params_(std::make_unique<TIOParamsVals>(this)) {}

TImageIO::~TImageIO() = default;

// ---- frame pieces -------------------------------------------------------------------------------

TProgressRec TImageIO::MakeProgress(bool withCallback) {
  // The record points at this object's AbortFlag, AbortReason and Warning, so a reader's
  // progress.Fail lands directly in these fields. Without the callback, no percentages reach
  // OnProgress.
  TProgressRec progress;
  if (withCallback) {
    progress.Callback = [this](void* sender, int per) { DoIntProgress(sender, per); };
    progress.Sender = this;
  }
  progress.AbortFlag = &AbortFlag;
  progress.AbortReason = &AbortReason;
  progress.Warning = &Warning;
  return progress;
}

void TImageIO::BeginOperation() {
  // AbortFlag is not cleared here; each frame sets it itself before its reader or writer runs.
  AbortReason.clear();
  Warning.clear();
}

void TImageIO::DoIntProgress(void* sender, int per) {
  if (OnProgress) OnProgress(sender, per);
}

void TImageIO::DoFinishWork() {
  // Reports 100 percent before OnFinishWork, also when the operation failed.
  DoIntProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

bool TImageIO::MakeConsistentBitmap(TIEPixelFormatSet allowed) {
  // An allowed set of 0 accepts any pixel format; otherwise the bitmap's format bit must be in the
  // set. Nothing is converted here, and every caller in this file passes 0.
  return bitmap_ != nullptr && (allowed == 0 || (allowed & IEPixelFormatBit(bitmap_->GetPixelFormat())) != 0);
}

void TImageIO::FailNoReader(const std::string& reason) {
  AbortFlag = true;
  AbortReason = reason;
  // Clearing the type and name keeps the record from still describing a previously loaded file.
  params_->FILETYPE = 0;
  params_->FILENAME.clear();
  DoFinishWork();
}

void TImageIO::FailNoWriter(const std::string& reason) {
  AbortFlag = true;
  AbortReason = reason;
  DoFinishWork();
}

void TImageIO::NoteFailure(int fileType, bool saving) {
  // Fills a reason only when the flag was set without one, e.g. "the BMP reader stopped"; a reason
  // given through progress.Fail is kept.
  if (AbortFlag && AbortReason.empty())
    AbortReason = std::string("the ") + IECodecFor(fileType).Name + (saving ? " writer" : " reader") + " stopped";
}

void TImageIO::CheckDPI() {
  // A resolution below 2, including 0 and negative values, is replaced by the default.
  if (params_->DPIX() < 2) params_->SetDpiX(gDefaultDPIX);
  if (params_->DPIY() < 2) params_->SetDpiY(gDefaultDPIY);
}

// Makes pixels square by scaling one axis, then gives that axis the other axis's DPI. Example:
// 300x200 at 100x50 DPI has h < w, so nh = trunc(200/50*100) = 400; the image becomes 300x400 and
// the DPI becomes 100x100.
void TImageIO::AdjustDPI() {
  TIEBitmap& bmp = *bitmap_;
  const int dx = params_->DPIX(), dy = params_->DPIY();
  const int w = bmp.GetWidth(), h = bmp.GetHeight();
  // Nothing changes when the DPI is already square, when a value is not positive, or when the
  // bitmap is empty.
  if (bmp.IsEmpty() || dx == dy || dx < 1 || dy < 1 || w < 1 || h < 1) return;
  double nw = w, nh = h;
  if (h < w) {
    nh = std::trunc(static_cast<double>(h) / dy * dx);
  } else {
    nw = std::trunc(static_cast<double>(w) / dx * dy);
  }
  // A resolution pair from a file must not turn into an absurd allocation.
  constexpr double kMaxSide = 1 << 20;
  // The limit is 1048576 pixels per side; a larger result leaves the image unscaled.
  if (nw < 1 || nh < 1 || nw > kMaxSide || nh > kMaxSide) return;
  const int tw = static_cast<int>(nw), th = static_cast<int>(nh);
  TIEBitmap stretched;
  // The filtered path first converts the loaded image itself to ie24RGB. Only the unfiltered path
  // stretches the alpha channel as well.
  if (FilteredAdjustDPI) {
    if (bmp.GetPixelFormat() != ie24RGB) bmp.ConvertToPixelFormat(ie24RGB);
    // When allocation fails, the image keeps its size and its DPI pair stays unequal.
    if (!stretched.Allocate(tw, th, ie24RGB)) return;
    _IEResampleIEBitmap(bmp, stretched, rfFastLinear);
  } else {
    if (!stretched.Allocate(tw, th, bmp.GetPixelFormat())) return;
    IEBmpStretchEx(bmp, stretched);
    if (bmp.GetHasAlphaChannel()) {
      TIEBitmap* alpha = bmp.GetAlphaChannel();
      auto stretchedAlpha = std::make_unique<TIEBitmap>();
      // If the alpha buffer cannot be allocated, the stretched image has no alpha channel.
      if (stretchedAlpha->Allocate(tw, th, alpha->GetPixelFormat())) {
        IEBmpStretchEx(*alpha, *stretchedAlpha);
        // release hands ownership of the alpha buffer to the stretched bitmap.
        stretched.SetAlphaChannel(stretchedAlpha.release());
      }
    }
  }
  stretched.SwitchTo(bmp);
  // The DPI is changed only after the pixels were scaled, so both stay consistent.
  if (h < w) {
    params_->SetDpiY(dx);
  } else {
    params_->SetDpiX(dy);
  }
}

// Works in place, so the caller's image stays converted after the save. Example: ie8g with
// iescTo24RGB becomes ie24RGB. It always returns true, so RunSave's writer branch always runs.
bool TImageIO::ConvertForSave(std::uint8_t conversion) {
  const TIEPixelFormat pf = bitmap_->GetPixelFormat();
  const bool keep = conversion == iescNone || pf == ie24RGB || pf == ie1g ||
                    (conversion == iescTo24RGBor48 && pf == ie48RGB);
  if (keep) return true;
  bitmap_->ConvertToPixelFormat(ie24RGB);
  return true;
}

// ---- load frames ---------------------------------------------------------------------------------

void TImageIO::RunLoad(int fileType, TStream& stream, const std::string& fileName) {
  // Callers must already have checked that codec.Read is not null; it is called here without a
  // check.
  const TIECodec& codec = IECodecFor(fileType);
  try {
    AbortFlag = false;
    if (MakeConsistentBitmap(0)) {
      // The record is reset before the reader runs, so fields from the previous image do not carry
      // over.
      params_->ResetInfo();
      TProgressRec progress = MakeProgress(true);
      codec.Read(stream, *bitmap_, *params_, progress, false);
      CheckDPI();
      if (AutoAdjustDPI && !AbortFlag) AdjustDPI();
      // Recorded even when the reader failed: the format was recognised.
      params_->FILENAME = fileName;
      params_->FILETYPE = fileType;
      NoteFailure(fileType, false);
      Update();
    }
  } catch (...) {
    // On an exception, finish-work is still reported and the exception is rethrown; FILENAME and
    // FILETYPE stay unset.
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

void TImageIO::LoadFileWith(int fileType, const std::string& fileName) {
  BeginOperation();
  // The reader is checked before the file is opened, so a missing codec never touches the file.
  if (IECodecFor(fileType).Read == nullptr) return FailNoReader(NotBuilt(fileType));
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  RunLoad(fileType, stream, fileName);
}

void TImageIO::LoadStreamWith(int fileType, TStream& stream) {
  BeginOperation();
  if (IECodecFor(fileType).Read == nullptr) return FailNoReader(NotBuilt(fileType));
  RunLoad(fileType, stream, std::string());
}

// Runs a reader registered at run time. Its argument order differs from the codec slot's: preview
// comes before progress. The caller is expected to have called BeginOperation.
void TImageIO::LoadExternal(int fileType, TStream* stream, const std::string& fileName) {
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo(fileType);
  params_->FILENAME.clear();
  params_->FILETYPE = 0;
  params_->ResetInfo();
  if (entry == nullptr || entry->ReadFunction == nullptr) {
    AbortFlag = true;
    AbortReason = entry == nullptr ? kUnknownFormat : entry->FullName + " cannot be read";
    DoFinishWork();
    return;
  }
  // Set while the file is opened, so a throw from opening leaves the object marked as failed.
  AbortFlag = true;
  std::unique_ptr<TFileStream> file;
  if (stream == nullptr) {
    file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    stream = file.get();
  }
  AbortFlag = false;
  TProgressRec progress = MakeProgress(true);
  params_->FILENAME = fileName;
  params_->FILETYPE = fileType;
  try {
    entry->ReadFunction(*stream, *bitmap_, *params_, false, progress);
  } catch (const std::exception& e) {
    AbortFlag = true;
    // A reason the reader already gave takes precedence over the exception text.
    if (AbortReason.empty()) AbortReason = e.what();
  } catch (...) {
    AbortFlag = true;
  }
  if (!AbortFlag && AutoAdjustDPI) AdjustDPI();
  if (AbortFlag && AbortReason.empty()) AbortReason = "the " + entry->FullName + " reader stopped";
  Update();
  // The file is closed before DoFinishWork, so it is no longer open when OnFinishWork runs.
  file.reset();
  DoFinishWork();
}

// An entry found by extension or id: our codec, a run-time registered reader,
// or an internal format whose reader is not part of this build.
void TImageIO::LoadByEntry(int fileType, TStream* stream, const std::string& fileName) {
  // Checks run in order: AVI without an entry, an unknown id, a registry reader, a built-in codec
  // without a reader, and finally a built-in load from the stream or the file.
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo(fileType);
  // AVI has no registry entry: a video, read only where this build has its reader.
  if (entry == nullptr && fileType == ioAVI) {
    if (IECodecFor(ioAVI).Read == nullptr) return FailNoReader(NotBuilt(ioAVI));
    if (stream != nullptr) return LoadStreamWith(ioAVI, *stream);
    return LoadFileWith(ioAVI, fileName);
  }
  if (entry == nullptr) return FailNoReader(kUnknownFormat);
  if (!entry->InternalFormat) return LoadExternal(fileType, stream, fileName);
  if (IECodecFor(fileType).Read == nullptr) return FailNoReader(NotBuilt(fileType));
  if (stream != nullptr) return LoadStreamWith(fileType, *stream);
  LoadFileWith(fileType, fileName);
}

// Content detection without verification comes first. When it finds nothing, loading falls back to
// the extension through LoadFromFile.
void TImageIO::LoadFromFileAuto(const std::string& fileName) {
  BeginOperation();
  const int fileType = FindFileFormat(fileName, false);
  if (fileType != 0) {
    LoadFromFileFormat(fileName, fileType);
  } else {
    LoadFromFile(fileName);
  }
}

void TImageIO::LoadFromFile(const std::string& fileName) {
  BeginOperation();
  if (fileName.empty()) return FailNoReader("no file name");
  const std::string lower = Lower(fileName);
  // rfind(scheme, 0) == 0 is a starts-with test on the lowercased name.
  for (const char* scheme : {"http://", "https://", "ftp://"})
    if (lower.rfind(scheme, 0) == 0) return FailNoReader("loading from the network is not supported");
  const std::string ext = Lower(IEExtractFileExt(fileName));
  // AVI is handled before the registry lookup because it has no registry entry.
  if (ext == ".avi") return LoadByEntry(ioAVI, nullptr, fileName);
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo2(ext);
  if (entry == nullptr) return FailNoReader(kUnknownFormat);
  LoadByEntry(entry->FileType, nullptr, fileName);
}

void TImageIO::LoadFromFileFormat(const std::string& fileName, int fileType) {
  BeginOperation();
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo(fileType);
  if (entry == nullptr) return fileType == ioAVI ? LoadByEntry(ioAVI, nullptr, fileName) : FailNoReader(kUnknownFormat);
  // A forced internal type whose codec is missing falls back to loading by the file's extension.
  if (entry->InternalFormat && IECodecFor(fileType).Read == nullptr) return LoadFromFile(fileName);
  LoadByEntry(fileType, nullptr, fileName);
}

// FindStreamFormat puts the stream back at its start position, so the reader begins there.
void TImageIO::LoadFromStream(TStream& stream) { LoadFromStreamFormat(stream, FindStreamFormat(stream)); }

void TImageIO::LoadFromStreamFormat(TStream& stream, int fileType) {
  BeginOperation();
  LoadByEntry(fileType, &stream, std::string());
}

// ---- parameters only ------------------------------------------------------------------------------

void TImageIO::ParamsRun(int fileType, TStream* stream, const std::string& fileName) {
  // A preview-only read: readers called with preview set fill only the record. A built-in codec
  // slot wins over a registry entry.
  BeginOperation();
  params_->FILETYPE = fileType;
  params_->ResetInfo();
  // Set while the file is opened; a throw from opening escapes this function and is caught by the
  // ParamsFrom callers.
  AbortFlag = true;
  std::unique_ptr<TFileStream> file;
  if (stream == nullptr) {
    file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    stream = file.get();
  }
  TProgressRec progress = MakeProgress(false);
  AbortFlag = false;
  const TIECodec& codec = IECodecFor(fileType);
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo(fileType);
  try {
    if (codec.Read != nullptr) {
      codec.Read(*stream, *bitmap_, *params_, progress, true);
    } else if (entry != nullptr && !entry->InternalFormat && entry->ReadFunction != nullptr) {
      entry->ReadFunction(*stream, *bitmap_, *params_, true, progress);
    } else {
      AbortFlag = true;
      AbortReason = entry == nullptr ? kUnknownFormat : NotBuilt(fileType);
    }
  } catch (const std::exception& e) {
    AbortFlag = true;
    if (AbortReason.empty()) AbortReason = e.what();
  }
  // The type is cleared on failure. The name is set only when the file was opened here, also on
  // failure; stream calls leave FILENAME as it was.
  if (AbortFlag) params_->FILETYPE = 0;
  if (file) params_->FILENAME = fileName;
  file.reset();
  DoFinishWork();
}

void TImageIO::ParamsFromFile(const std::string& fileName) {
  try {
    // With verify set, a content type that disagrees with the extension yields 0; ICO and CUR take
    // the extension's type.
    ParamsRun(FindFileFormat(fileName, true), nullptr, fileName);
  } catch (const std::exception& e) {
    params_->FILETYPE = 0;
    AbortFlag = true;
    AbortReason = e.what();
  }
}

void TImageIO::ParamsFromFileFormat(const std::string& fileName, int fileType) {
  ParamsRun(fileType, nullptr, fileName);
}

void TImageIO::ParamsFromStream(TStream& stream) {
  try {
    ParamsRun(FindStreamFormat(stream), &stream, std::string());
  } catch (const std::exception& e) {
    params_->FILETYPE = 0;
    AbortFlag = true;
    AbortReason = e.what();
  }
}

void TImageIO::ParamsFromStreamFormat(TStream& stream, int fileType) { ParamsRun(fileType, &stream, std::string()); }

// ---- the row pipeline ---------------------------------------------------------------------------

std::unique_ptr<TIERowSource> TImageIO::OpenRowsFromFile(const std::string& fileName, int fileType) {
  BeginOperation();
  rowsReadReason_.clear();
  AbortFlag = false;
  const TIECodec& codec = IECodecFor(fileType);
  // No row reader: null is returned with AbortFlag clear, meaning the caller should load the whole
  // picture.
  if (codec.OpenRows == nullptr) return nullptr;
  std::unique_ptr<TIERowSource> rows;
  try {
    params_->ResetInfo();
    // The reader's reports go on while the writer runs: its failure is kept
    // apart from the writer's, its warnings join the save's.
    TProgressRec progress = MakeProgress(false);
    // The reader's failure reason goes to rowsReadReason_, not AbortReason; AbortFlag is still
    // shared with the later writer.
    progress.AbortReason = &rowsReadReason_;
    // The file stream's ownership moves to the reader, and through it to the returned source.
    rows = codec.OpenRows(std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead), *params_, progress);
    CheckDPI();
    params_->FILENAME = fileName;
    params_->FILETYPE = fileType;
    if (AbortFlag) {
      // On failure, the reader's reason is copied into AbortReason and the partly opened source is
      // dropped.
      AbortReason = rowsReadReason_;
      rows.reset();
    }
    NoteFailure(fileType, false);
  } catch (...) {
    DoFinishWork();
    throw;
  }
  // A picture left to the whole-picture load reports nothing here: that
  // load reports its own progress.
  if (rows || AbortFlag) DoFinishWork();
  return rows;
}

bool TImageIO::CanSaveRows(const TIERowSource& rows, int fileType) const {
  const TIECodec& codec = IECodecFor(fileType);
  const TIEPixelFormat pf = rows.PixelFormat();
  // The save frame would change nothing before the writer: see ConvertForSave.
  const bool kept = codec.SaveConversion == iescNone || pf == ie24RGB || pf == ie1g ||
                    (codec.SaveConversion == iescTo24RGBor48 && pf == ie48RGB) ||
                    // a writer that takes grey rows turns them as the frame would
                    (codec.SaveConversion != iescNone && pf == ie8g);
  return kept && codec.TakesRows != nullptr && codec.WriteRows != nullptr && codec.TakesRows(pf, *params_);
}

void TImageIO::CommitFileSave(TIESafeTarget& target, const std::string& fileName, int fileType) {
  // Commit is told whether the save succeeded. A non-empty result is the target's refusal, and it
  // becomes the failure reason.
  const std::string refused = target.Commit(!AbortFlag);
  if (!refused.empty()) {
    AbortFlag = true;
    AbortReason = refused;
  }
  // The name and type are recorded even when the save failed.
  params_->FILENAME = fileName;
  params_->FILETYPE = fileType;
}

void TImageIO::SaveRowsToFile(TIERowSource& rows, const std::string& fileName, int fileType) {
  BeginOperation();
  // The check runs before the target is created, so a refused row format never opens the output.
  if (!CanSaveRows(rows, fileType))
    return FailNoWriter(std::string(IECodecFor(fileType).Name) + " cannot take these rows");
  TIESafeTarget target(fileName, SaveReplaces);
  try {
    AbortFlag = false;
    TProgressRec progress = MakeProgress(true);
    IECodecFor(fileType).WriteRows(target.Stream(), rows, *params_, progress);
    // A failure reported by the row source during the write keeps the reader's reason over the
    // writer's.
    if (AbortFlag && !rowsReadReason_.empty()) AbortReason = rowsReadReason_;
    NoteFailure(fileType, true);
  } catch (...) {
    DoFinishWork();
    throw;
  }
  // Finish-work runs before the commit, so a commit refusal is set after the OnFinishWork handlers
  // have run.
  DoFinishWork();
  CommitFileSave(target, fileName, fileType);
}

// ---- save frames -------------------------------------------------------------------------------------

void TImageIO::RunSave(int fileType, TStream& stream, TIESaveWriter writer, std::uint8_t conversion) {
  try {
    AbortFlag = false;
    if (MakeConsistentBitmap(0)) {
      // An empty bitmap fails without calling the writer.
      if (bitmap_->IsEmpty()) {
        AbortFlag = true;
        AbortReason = "there is no image to save";
      } else if (ConvertForSave(conversion)) {
        TProgressRec progress = MakeProgress(true);
        writer(stream, *bitmap_, *params_, progress);
        NoteFailure(fileType, true);
      }
    }
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

void TImageIO::SaveFileThrough(int fileType, const std::string& fileName, TIESaveWriter writer,
                               std::uint8_t conversion) {
  TIESafeTarget target(fileName, SaveReplaces);
  RunSave(fileType, target.Stream(), writer, conversion);
  CommitFileSave(target, fileName, fileType);
}

namespace {

// Replace: the directory leaves the chain, then the image goes in at its place.
void TIFFReplaceStep(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // The image is inserted only when the directory at TIFF_IMAGEINDEX was unlinked.
  if (TIFFUnlinkDirectory(stream, params.TIFF_IMAGEINDEX, progress)) TIFFFrameInsert(stream, bitmap, params, progress);
}

}  // namespace

void TImageIO::ChangeTIFFStream(TStream& stream, bool replace) {
  BeginOperation();
  // Edits the given stream in place, without pixel conversion and without a safe target.
  RunSave(ioTIFF, stream, replace ? TIFFReplaceStep : TIFFFrameInsert, iescNone);
}

void TImageIO::ChangeTIFFFile(const std::string& fileName, bool replace) {
  BeginOperation();
  auto source = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
  TIESafeTarget target(fileName, true);
  // The copy is changed; the file itself only replaced when all went well.
  bool failed = false;  // SafeStreamWrite sets it on a short write
  // The file is copied into the target in 1 MiB chunks; a read of 0 or fewer bytes ends the copy.
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const std::int64_t got = source->Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    if (got <= 0) break;
    SafeStreamWrite(target.Stream(), failed, buf.data(), got);
    if (failed) break;
  }
  // The source is closed before the target is committed over the same file name.
  source.reset();
  if (failed) {
    AbortFlag = true;
    AbortReason = "could not copy \"" + fileName + "\" (disk full?)";
    // Commit(false) keeps the original file; its result is ignored because a reason is already
    // set.
    target.Commit(false);
    return;
  }
  // The copy is rewound so the TIFF steps read the file from its start.
  target.Stream().Seek(0, soBeginning);
  RunSave(ioTIFF, target.Stream(), replace ? TIFFReplaceStep : TIFFFrameInsert, iescNone);
  // Unlike CommitFileSave, this leaves FILENAME and FILETYPE unchanged.
  const std::string refused = target.Commit(!AbortFlag);
  if (!refused.empty()) {
    AbortFlag = true;
    AbortReason = refused;
  }
}

void TImageIO::SaveFileWith(int fileType, const std::string& fileName) {
  BeginOperation();
  const TIECodec& codec = IECodecFor(fileType);
  if (codec.Write == nullptr) return FailNoWriter(NotBuilt(fileType));
  SaveFileThrough(fileType, fileName, codec.Write, codec.SaveConversion);
}

void TImageIO::SaveStreamWith(int fileType, TStream& stream) {
  BeginOperation();
  const TIECodec& codec = IECodecFor(fileType);
  if (codec.Write == nullptr) return FailNoWriter(NotBuilt(fileType));
  RunSave(fileType, stream, codec.Write, codec.SaveConversion);
}

void TImageIO::SaveToFile(const std::string& fileName) {
  BeginOperation();
  // An empty name does nothing: no writer runs and no finish-work event fires.
  if (fileName.empty()) return;
  const std::string ext = Lower(IEExtractFileExt(fileName));
  for (const ExtWriter& w : kSaveExtensions)
    if (ext == w.Ext) return SaveFileWith(w.FileType, fileName);
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo2(ext);
  if (entry != nullptr && !entry->InternalFormat && entry->WriteFunction != nullptr) {
    params_->FILENAME = fileName;
    params_->FILETYPE = entry->FileType;
    // Registry writers always get iescTo24RGB, whatever pixel formats they take.
    return SaveFileThrough(entry->FileType, fileName, entry->WriteFunction, iescTo24RGB);
  }
  AbortFlag = true;
  // This failure ends without DoFinishWork.
  AbortReason = ext.empty() ? "the file name has no extension" : "no writer for \"" + ext + "\" files";
}

void TImageIO::SaveToFileFormat(const std::string& fileName, int fileType) {
  BeginOperation();
  // Ids with a save wrapper take the built-in path even when the slot's writer is null, and fail
  // there as "not built".
  if (IECodecFor(fileType).Write != nullptr || HasSaveWrapper(fileType)) return SaveFileWith(fileType, fileName);
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo(fileType);
  if (entry != nullptr && !entry->InternalFormat && entry->WriteFunction != nullptr)
    return SaveFileThrough(fileType, fileName, entry->WriteFunction, iescTo24RGB);
  AbortFlag = true;
  AbortReason = entry == nullptr ? kUnknownFormat : entry->FullName + " cannot be written";
}

void TImageIO::SaveToStream(TStream& stream, int fileType) {
  BeginOperation();
  if (IECodecFor(fileType).Write != nullptr || HasSaveWrapper(fileType)) return SaveStreamWith(fileType, stream);
  const TIEFileFormatInfo* entry = IEFileFormatGetInfo(fileType);
  if (entry != nullptr && !entry->InternalFormat && entry->WriteFunction != nullptr)
    return RunSave(fileType, stream, entry->WriteFunction, iescTo24RGB);
  AbortFlag = true;
  AbortReason = entry == nullptr ? kUnknownFormat : entry->FullName + " cannot be written";
}

}  // namespace pravik
