// Files of several images in TImageIO: the three-step PostScript and PDF
// documents (one open file of each kind at a time), documents of any format
// that holds several images written page by page, and the walk over every
// frame of a file.
#include <algorithm>
#include <filesystem>

#include "codecs/gif/gif.h"
#if PRAVIK_HAVE_AVIFS
#include "codecs/avifs/avifs.h"
#endif
#if PRAVIK_HAVE_WEBP
#include "codecs/webp/webp.h"
#endif
#if PRAVIK_HAVE_VIDEO
#include "codecs/video/video.h"
#endif
#include "codecs/pdf/pdf.h"
#include "codecs/postscript/ps.h"
#include "codecs/tiff/tiff.h"
#include "imageio/codec_table.h"
#include "imageio/imageio.h"
#include "imageio/registry.h"
#include "imageio/safe_target.h"

namespace pravik {

struct TImageIO::TMultiPageDoc {
  std::string FileName;
  // The three-step documents write the file itself; BeginDocument's write a
  // temporary file (Target) that is put in place at the end.
  std::unique_ptr<TFileStream> Stream;
  std::unique_ptr<TIEPostScriptDoc> PS;
  std::unique_ptr<TIEPDFDoc> PDF;
  bool Finished = false;
  int FileType = 0;
  int Pages = 0;
  std::unique_ptr<TIESafeTarget> Target;
  std::unique_ptr<TGIFAnimation> GIF;

  TStream& Out() { return Target ? static_cast<TStream&>(Target->Stream()) : *Stream; }

  // A document not finished (dropped after a failed write, or never closed)
  // does not stay behind as a file. The temporary file of a Target goes with
  // it.
  ~TMultiPageDoc() {
    if (Finished || !Stream) return;
    Stream.reset();
    std::error_code ignored;
    std::filesystem::remove(IEPathFromUTF8(FileName), ignored);
  }
};

void TImageIO::TMultiPageDocDeleter::operator()(TMultiPageDoc* doc) const { delete doc; }

void TImageIO::DropDoc(TMultiPageDocPtr& doc) { doc.reset(); }

bool TImageIO::PageReady(bool open, const char* what) {
  BeginOperation();
  AbortFlag = false;
  if (!open) {
    AbortFlag = true;
    AbortReason = std::string("no ") + what + " document is open";
    return false;
  }
  if (!MakeConsistentBitmap(0)) return false;
  if (bitmap_->IsEmpty()) {
    AbortFlag = true;
    AbortReason = "there is no image to save";
    return false;
  }
  if (bitmap_->GetPixelFormat() != ie24RGB && bitmap_->GetPixelFormat() != ie1g)
    bitmap_->ConvertToPixelFormat(ie24RGB);
  return true;
}

// ---- the three-step PostScript and PDF documents --------------------------------------------

TImageIO::TMultiPageDocPtr TImageIO::NewDocFile(const std::string& fileName) {
  TMultiPageDocPtr doc(new TMultiPageDoc{});
  doc->FileName = fileName;
  doc->Stream = std::make_unique<TFileStream>(fileName, TFileMode::fmCreate);
  return doc;
}

void TImageIO::CreatePSFile(const std::string& fileName) {
  BeginOperation();
  AbortFlag = false;
  DropDoc(psDoc_);
  TMultiPageDocPtr doc = NewDocFile(fileName);
  TProgressRec progress = MakeProgress(false);
  doc->PS = IEPostScriptCreate(*doc->Stream, *params_, progress);
  if (!doc->PS) return DropDoc(doc);
  psDoc_ = std::move(doc);
}

void TImageIO::SaveToPS() {
  if (!PageReady(psDoc_ != nullptr, "PostScript")) return;
  TProgressRec progress = MakeProgress(true);
  IEPostScriptSave(*psDoc_->PS, *psDoc_->Stream, *bitmap_, progress, *params_);
  if (psDoc_->PS->Broken) DropDoc(psDoc_);
}

void TImageIO::ClosePSFile() {
  if (!psDoc_) return;
  BeginOperation();
  AbortFlag = false;
  TProgressRec progress = MakeProgress(false);
  IEPostScriptClose(*psDoc_->PS, *psDoc_->Stream, progress);
  if (psDoc_->PS->Broken || !psDoc_->Stream->Close()) {
    progress.Fail("could not write the PostScript document");
    return DropDoc(psDoc_);
  }
  psDoc_->Finished = true;
  psDoc_.reset();
}

void TImageIO::CreatePDFFile(const std::string& fileName) {
  BeginOperation();
  AbortFlag = false;
  DropDoc(pdfDoc_);
  TMultiPageDocPtr doc = NewDocFile(fileName);
  TProgressRec progress = MakeProgress(false);
  doc->PDF = IEPDFCreate(*doc->Stream, *params_, progress);
  if (!doc->PDF) return DropDoc(doc);
  pdfDoc_ = std::move(doc);
}

void TImageIO::SaveToPDF() {
  if (!PageReady(pdfDoc_ != nullptr, "PDF")) return;
  TProgressRec progress = MakeProgress(true);
  IEPDFSave(*pdfDoc_->PDF, *pdfDoc_->Stream, *bitmap_, *params_, progress);
  if (pdfDoc_->PDF->Broken) DropDoc(pdfDoc_);
}

void TImageIO::ClosePDFFile() {
  if (!pdfDoc_) return;
  BeginOperation();
  AbortFlag = false;
  TProgressRec progress = MakeProgress(false);
  IEPDFClose(*pdfDoc_->PDF, *pdfDoc_->Stream, *params_, progress);
  if (AbortFlag || !pdfDoc_->Stream->Close()) {
    progress.Fail("could not write the PDF document");
    return DropDoc(pdfDoc_);
  }
  pdfDoc_->Finished = true;
  pdfDoc_.reset();
}

// ---- documents of several images ---------------------------------------------------------------

bool TImageIO::HoldsSeveralImages(int fileType) {
  return fileType == ioTIFF || fileType == ioGIF || fileType == ioPDF || fileType == ioPS;
}

bool TImageIO::DocumentOpen() const { return document_ != nullptr; }

int TImageIO::DocumentPages() const { return document_ ? document_->Pages : 0; }

void TImageIO::DropDocument() { DropDoc(document_); }

void TImageIO::BeginDocument(const std::string& fileName, int fileType) {
  BeginOperation();
  AbortFlag = false;
  DropDoc(document_);
  const TIECodec& codec = IECodecFor(fileType);
  if (!HoldsSeveralImages(fileType) || codec.Write == nullptr) {
    AbortFlag = true;
    const TIEFileFormatInfo* entry = IEFileFormatGetInfo(fileType);
    AbortReason = !HoldsSeveralImages(fileType)
                      ? (entry != nullptr ? entry->FullName : std::string("this format")) + " cannot hold several images"
                      : std::string(codec.Name) + " support is not built";
    return;
  }
  TMultiPageDocPtr doc(new TMultiPageDoc{});
  doc->FileName = fileName;
  doc->FileType = fileType;
  doc->Target = std::make_unique<TIESafeTarget>(fileName, SaveReplaces);
  TStream& out = doc->Out();
  TProgressRec progress = MakeProgress(false);
  switch (fileType) {
    case ioPS:
      doc->PS = IEPostScriptCreate(out, *params_, progress);
      if (!doc->PS) return DropDoc(doc);
      break;
    case ioPDF:
      doc->PDF = IEPDFCreate(out, *params_, progress);
      if (!doc->PDF) return DropDoc(doc);
      break;
    case ioGIF:
      doc->GIF = GIFAnimationCreate(out);
      break;
    default:  // TIFF: the first page writes the header
      break;
  }
  document_ = std::move(doc);
}

bool TImageIO::DocumentStep() {
  BeginOperation();
  AbortFlag = false;
  if (document_) return true;
  AbortFlag = true;
  AbortReason = "no document is open";
  return false;
}

void TImageIO::AddToDocument() {
  if (!DocumentStep()) return;
  TMultiPageDoc& doc = *document_;
  try {
    if (!MakeConsistentBitmap(0) || bitmap_->IsEmpty()) {
      AbortFlag = true;
      AbortReason = "there is no image to save";
    } else {
      ConvertForSave(IECodecFor(doc.FileType).SaveConversion);
      TProgressRec progress = MakeProgress(true);
      TStream& out = doc.Out();
      switch (doc.FileType) {
        case ioTIFF:
          out.Seek(0, soBeginning);  // the file starts at 0 of the temporary file
          if (doc.Pages == 0) {
            TIFFFrameWrite(out, *bitmap_, *params_, progress);
          } else {
            // Linked in after the last directory, in place: no copy of the file.
            const std::int32_t index = params_->TIFF_IMAGEINDEX;
            params_->TIFF_IMAGEINDEX = doc.Pages;
            TIFFFrameInsert(out, *bitmap_, *params_, progress);
            params_->TIFF_IMAGEINDEX = index;
          }
          break;
        case ioGIF:
          GIFAnimationAdd(*doc.GIF, out, *bitmap_, *params_, progress);
          break;
        case ioPDF:
          IEPDFSave(*doc.PDF, out, *bitmap_, *params_, progress);
          break;
        case ioPS:
          IEPostScriptSave(*doc.PS, out, *bitmap_, progress, *params_);
          break;
        default:
          break;
      }
      NoteFailure(doc.FileType, true);
    }
  } catch (...) {
    DropDoc(document_);
    DoFinishWork();
    throw;
  }
  // A page half-written (or stopped) leaves no sound document behind.
  if (AbortFlag) {
    DropDoc(document_);
  } else {
    ++doc.Pages;
  }
  DoFinishWork();
}

void TImageIO::EndDocument() {
  if (!DocumentStep()) return;
  TMultiPageDocPtr doc = std::move(document_);
  if (doc->Pages == 0) {
    AbortFlag = true;
    AbortReason = "the document has no pages";
    return DropDoc(doc);
  }
  TProgressRec progress = MakeProgress(false);
  TStream& out = doc->Out();
  switch (doc->FileType) {
    case ioPS:
      IEPostScriptClose(*doc->PS, out, progress);
      if (doc->PS->Broken) progress.Fail("could not write the PostScript document");
      break;
    case ioPDF:
      IEPDFClose(*doc->PDF, out, *params_, progress);
      break;
    case ioGIF:
      GIFAnimationClose(*doc->GIF, out, progress);
      break;
    default:  // TIFF: every page is complete as written
      break;
  }
  const std::string refused = doc->Target->Commit(!AbortFlag);
  if (!refused.empty()) {
    AbortFlag = true;
    AbortReason = refused;
  }
  if (!AbortFlag) {
    params_->FILENAME = doc->FileName;
    params_->FILETYPE = doc->FileType;
  }
}

// ---- every frame of a file -------------------------------------------------------------------------

namespace {

// Readers that load the frame the record's index selects. Others report
// frames they do not deliver one by one (video reads its first frame
// whatever the index; ICO/CUR images are sizes of one icon, not pages): the
// walk takes their one image.
bool ReadsFrameByIndex(int fileType) {
  switch (fileType) {
    case ioTIFF: case ioDCX: case ioDICOM: case ioHEIF: case ioAVIF: case ioWEBP:
      return true;
    default:
      return false;
  }
}

#if PRAVIK_HAVE_AVIFS
bool HasAVIFSequence(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  return AVIFSequenceOf(stream) != TAVIFSequence::None;
}
#endif

}  // namespace

void TImageIO::WalkFrames(const std::string& fileName, int fileType, const TFrameWalk& walk,
                          const std::function<bool(int index, int count)>& onFrame) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  params_->ResetInfo();
  // A walk that fails before its first frame read a file of this format all
  // the same: it could not be read, it is not "not an image".
  params_->FILENAME = fileName;
  params_->FILETYPE = fileType;
  TProgressRec progress = MakeProgress(true);
  try {
    walk(stream, progress, [&](TIEBitmap& frame, int index, int count) {
      frame.SwitchTo(*bitmap_);
      CheckDPI();
      params_->FILENAME = fileName;
      params_->FILETYPE = fileType;
      const bool more = onFrame(index, count);
      // What the callback did (saves that failed among it) is not the next
      // frame's outcome.
      AbortFlag = false;
      AbortReason.clear();
      Warning.clear();
      return more;
    });
  } catch (...) {
    DoFinishWork();
    throw;
  }
  // A damaged frame 0 was reported with it; the walk's closing warning repeats it.
  if (!AbortFlag) Warning.clear();
  NoteFailure(fileType, false);
  DoFinishWork();
}

void TImageIO::LoadEveryFrame(const std::string& fileName, bool asStored,
                              const std::function<bool(int index, int count)>& onFrame) {
  BeginOperation();
  AbortFlag = false;
  const int index = params_->IMAGEINDEX();
  struct TRestoreIndex {
    TIOParamsVals& params;
    int index;
    ~TRestoreIndex() { params.SetImageIndex(index); }
  } restore{*params_, index};
  params_->SetImageIndex(0);
  // GIF frames are composed by walking the file, and a video's are decoded
  // one after the other: one walk for all frames.
  const int walked = FindFileFormat(fileName, false);
  if (walked == ioGIF && IECodecFor(ioGIF).Read != nullptr) {
    return WalkFrames(fileName, ioGIF, [&](TStream& stream, TProgressRec& progress, const TFrameSink& sink) {
      GIFReadEveryFrame(stream, *params_, progress, asStored, sink);
    }, onFrame);
  }
#if PRAVIK_HAVE_VIDEO
  if (walked == ioAVI) {
    return WalkFrames(fileName, ioAVI, [&](TStream& stream, TProgressRec& progress, const TFrameSink& sink) {
      AVIReadEveryFrame(stream, *params_, progress, [&](TIEBitmap& frame, int index, int count) {
        // An animation made of the frames keeps the video's pace (GIF counts hundredths).
        params_->GIF_DELAYTIME = (params_->AVI_FRAMEDELAYTIME + 5) / 10;
        return sink(frame, index, count);
      });
    }, onFrame);
  }
#endif
#if PRAVIK_HAVE_WEBP
  // An animated WebP's frames are composed on its canvas by one decoder.
  if (walked == ioWEBP) {
    return WalkFrames(fileName, ioWEBP, [&](TStream& stream, TProgressRec& progress, const TFrameSink& sink) {
      WEBPReadEveryFrame(stream, *params_, progress, sink);
    }, onFrame);
  }
#endif
#if PRAVIK_HAVE_AVIFS
  // An AVIF sequence's frames are decoded one after the other, from its track.
  if (walked == ioAVIF && HasAVIFSequence(fileName)) {
    return WalkFrames(fileName, ioAVIF, [&](TStream& stream, TProgressRec& progress, const TFrameSink& sink) {
      AVIFSReadEveryFrame(stream, *params_, progress, sink);
    }, onFrame);
  }
#endif

  params_->SetImageCount(0);  // a reader that says nothing holds one image
  LoadFromFileAuto(fileName);
  if (AbortFlag) return;
  const int fileType = params_->FILETYPE;
  const int count = ReadsFrameByIndex(fileType) ? std::max(1, params_->IMAGECOUNT()) : 1;
  for (int k = 0;;) {
    const bool more = onFrame(k, count);
    AbortFlag = false;  // a save the callback ran is not the walk's outcome
    AbortReason.clear();
    Warning.clear();
    if (!more || ++k >= count) return;
    params_->SetImageIndex(k);
    LoadFromFileFormat(fileName, fileType);
    if (AbortFlag) return;
  }
}

}  // namespace pravik
